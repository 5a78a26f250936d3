// The contour writer over many elements: quad stresses at a few steps, from
// the result matrix into the in-memory contour result.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "store/store.hpp"

namespace {

constexpr int kMatrix = 2005;
constexpr int kSteps = 4;
constexpr int kValues = 6;
constexpr int kNodes = 4;

void BM_ContourWriterQuadStress(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() / ("vorsk-bench-contour-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string permanent = (dir / "c.sef").string(), scratch = (dir / "c.spf").string();
  Xprmhm_name = permanent.data();
  Xscrhm_name = scratch.data();
  std::vector<int> memory(1 << 24, 0);
  int words = static_cast<int>(memory.size()), status = 0, mode = 0, method = 0, keep = 0, kind = 0;
  DUHINIT(memory.data(), &words, &status);
  DUHOPINI(memory.data(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);

  const int rows = kNodes * kSteps * kValues, type = vorsk::store::kRealSingle, form = vorsk::store::kForm;
  int number = kMatrix;
  DUHCRE(memory.data(), &number, &type, &form, &rows, &elements, &status);
  std::vector<float> column(static_cast<size_t>(rows), 1.5f);
  int column_mode = 2, start = 1, count = rows;
  for (int j = 1; j <= elements; ++j)
    DUHWRIT(memory.data(), &number, &column_mode, &j, &start, &count, &type, column.data(), &status);

  std::vector<OP2_ele_info_s> table(static_cast<size_t>(elements));
  std::vector<int> ids(static_cast<size_t>(elements));
  for (int e = 0; e < elements; ++e) {
    OP2_ele_info_s& info = table[static_cast<size_t>(e)];
    info.id = ids[static_cast<size_t>(e)] = e + 1;
    info.type = 33;
    info.dimension = 2;
    info.node_count = info.corner_count = kNodes;
    for (int k = 0; k < kNodes; ++k) info.nodes[k] = info.corners[k] = e + k + 1;
  }
  Xnmevlem = elements;
  const int in_memory = 1;
  tq_set_option_field(1, 300, &in_memory);
  tq_contour_result_create(&Xcontour_result);
  TQ_OP2_add_data_s* data = nullptr;
  op2_add_data_create(&data);
  data->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
  OP2_init_virtual_IDENT148(data->ident);
  const std::vector<float> steps = {0.0f, 1.0f, 2.0f, 3.0f};
  const int step_count = kSteps, analysis = 1, evaluation = 1, stress = 2;

  for (auto _ : state) {
    const int result = op2_write_result_datablocks(nullptr, nullptr, data, table.data(), steps.data(), &step_count,
                                                   memory.data(), &number, &analysis, &evaluation, &stress, &elements,
                                                   ids.data());
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * elements * kSteps);

  OP2_wrt_param_free(data);
  TQ_contour_result_free(Xcontour_result);
  Xcontour_result = nullptr;
  Xnmevlem = 0;
  const int off = 0;
  tq_set_option_field(1, 300, &off);
  int close_mode = 0;
  DUHCLOS(memory.data(), &close_mode, &status);
  Xprmhm_name = Xscrhm_name = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_ContourWriterQuadStress)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
