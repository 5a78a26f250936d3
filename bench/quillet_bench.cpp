// OP2 reading: opening and indexing a synthetic 100 000-grid, 50-mode
// eigenvector file written by our writer, and the nodal read loop.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quillet/op2.hpp"
#include "quillet/quillet.h"

namespace {

constexpr int kGrids = 100000;
constexpr int kModes = 50;

// The file is written once per process, record by record (small memory).
const std::string& synthetic_file() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / ("quillet-bench-" + std::to_string(::getpid()) + ".op2")).string();
    quillet::Writer w;
    w.open(p, false);
    w.header("BENCH");
    w.begin_table("GEOM1", {101, 0, 0, 8, 0, 0, 0});
    w.record(quillet::pack_text("GEOM1", 2));
    std::vector<int32_t> grids{4501, 45, 1};
    for (int g = 1; g <= kGrids; ++g) {
      const int32_t e[8] = {g, 0, quillet::as_word(static_cast<float>(g)), 0, 0, 0, 0, 0};
      grids.insert(grids.end(), e, e + 8);
    }
    w.record(grids);
    w.end_table();
    w.begin_table("OUGV1", {101, 0, 0, 0, 0, 0, 1});
    w.record(quillet::pack_text("OUGV1", 2));
    std::vector<int32_t> data(static_cast<size_t>(kGrids) * 8);
    for (int m = 1; m <= kModes; ++m) {
      std::array<int32_t, 146> ident{};
      ident[0] = 21;
      ident[1] = 7;
      ident[3] = 1;
      ident[4] = m;
      ident[5] = quillet::as_word(100.0f * static_cast<float>(m));
      ident[8] = 1;
      ident[9] = 8;
      w.record(ident);
      for (int g = 0; g < kGrids; ++g) {
        int32_t* e = &data[static_cast<size_t>(g) * 8];
        e[0] = 10 * (g + 1) + 1;
        e[1] = 1;
        for (int c = 0; c < 6; ++c) e[2 + c] = quillet::as_word(static_cast<float>(m + g + c));
      }
      w.record(data);
    }
    w.end_table();
    w.close();
    std::atexit([] { std::filesystem::remove(path); });
    return p;
  }();
  return path;
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Op2OpenEigenvectors(benchmark::State& state) {
  const std::string& path = synthetic_file();
  const double bytes = static_cast<double>(std::filesystem::file_size(path));
  const long rss_before = peak_rss_kb();
  // The first open takes fresh memory; later opens reuse the library's buffer.
  OP2_file_control_s* warm = nullptr;
  OP2_open_output2_file(path.c_str(), 1, &warm);
  OP2_close_output2_file(warm);
  for (auto _ : state) {
    OP2_file_control_s* c = nullptr;
    if (OP2_open_output2_file(path.c_str(), 1, &c) != 0) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(c);
    OP2_close_output2_file(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * static_cast<double>(state.iterations())));
  const double eigenvector_mb = static_cast<double>(kGrids) * kModes * 8 * 4 / 1e6;
  state.counters["eigenvector_MB"] = eigenvector_mb;
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_rss_kb() - rss_before) / 1e3;
}
BENCHMARK(BM_Op2OpenEigenvectors)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Op2NodalReads(benchmark::State& state) {
  OP2_file_control_s* c = nullptr;
  if (OP2_open_output2_file(synthetic_file().c_str(), 1, &c) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  float v[6];
  float sum = 0.0f;
  for (auto _ : state) {
    for (int m = 1; m <= kModes; ++m)
      for (int g = 0; g < kGrids; g += 97) {
        OP2_read_nodal_results(c, g, 0, m, v);
        sum += v[0];
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kModes * ((kGrids + 96) / 97));
  OP2_close_output2_file(c);
}
BENCHMARK(BM_Op2NodalReads);

}  // namespace
