// Unit conversion of long arrays and appending function records.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "model/model.hpp"

namespace {

void BM_UnitTransferFloat(benchmark::State& state) {
  // range(0) floats, each 1.5; the same array is converted on every iteration.
  std::vector<float> values(static_cast<size_t>(state.range(0)), 1.5f);
  GRAFEL_unit_info_s from;
  GRAFEL_unit_info_s to;
  GRAFEL_UNIT_init_unit_info(&from);
  GRAFEL_UNIT_init_unit_info(&to);
  // The quantity is the same on both sides and only the unit differs, so the call converts between
  // two units of one quantity.
  from.quantity = to.quantity = 1;
  from.unit = 2;
  to.unit = 3;
  for (auto _ : state) {
    // p is taken afresh from values on every iteration, because the call receives its address.
    float* p = values.data();
    benchmark::DoNotOptimize(op2_unit_transfer(&from, &to, static_cast<int>(values.size()), &p));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnitTransferFloat)->Arg(1 << 10)->Arg(1 << 20);

void BM_AppendFunctionRecords(benchmark::State& state) {
  const auto file = (std::filesystem::temp_directory_path() / "vorsk-bench-append.afu").string();
  std::vector<float> y(256, 1.0f);
  MRN_adf_header_s header;
  MRN_AFU_init_adf_header(&header);
  // The file starts empty and grows by one 256-value record on each iteration.
  MRN_AFU_create_empty_afu(file.c_str());
  int number = 0;
  for (auto _ : state) {
    // Each record gets the next number in turn: 1, 2, 3 and so on.
    header.ints[3] = ++number;
    benchmark::DoNotOptimize(MRN_AFU_add_record(file.c_str(), -1, &header, nullptr, y.data(), 256, 1, 0));
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_AppendFunctionRecords);

}  // namespace
