// Per-record reads of a modal file: the innermost call of participation and
// recovery (modes x grids, modes x element nodes).
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "model/model.hpp"
#include "quillet/op2.hpp"
#include "vorsk/state.h"

namespace {

// Times DURDOP2, the per-record read, over a synthetic modal file. A lazily built singleton writes
// kGrids grids, kRods rods and kModes mode records to a temporary file and opens it once, and both
// benchmarks reuse its control handle. One benchmark reads every grid of every mode. The other
// sets the global element-node state before each read of a rod end. If writing or opening fails,
// both benchmarks skip with an error.
constexpr int kGrids = 20000;
constexpr int kModes = 10;
constexpr int kRods = 5000;  // rods (g, g + 1)

// A synthetic modal file of kGrids grids in a line, rods between them, with
// mode shapes and rod forces; written once, opened once.
class SyntheticModes {
 public:
  SyntheticModes() {
    // The process id in the name keeps separate processes from writing the same temporary file.
    path_ = (std::filesystem::temp_directory_path() / ("vorsk-bench-" + std::to_string(::getpid()) + ".op2")).string();
    quillet::ModalModel m;
    for (int g = 1; g <= kGrids; ++g) m.grids.push_back({g, 0, 0, static_cast<double>(g), 0, 0});
    m.properties = {{1, 4, 1, -1, 0.5f}};
    std::vector<int32_t> mat1{1, quillet::as_word(2.1e11f), 0, quillet::as_word(0.3f), quillet::as_word(7850.0f)};
    m.materials = {{1, 2, mat1}};
    // Only the first kRods grids start a rod: element e joins grids e and e + 1.
    for (int e = 1; e <= kRods; ++e) m.elements.push_back({e, 1, 1, {e, e + 1}});
    for (int mode = 1; mode <= kModes; ++mode) {
      const float lambda = 100.0f * static_cast<float>(mode);
      m.lama.push_back({static_cast<float>(mode), static_cast<float>(mode), lambda, 10.0f, 1.6f, 1.0f, lambda});
      quillet::ModalModel::NodalRecord r{mode, lambda, {}, {}};
      for (int g = 1; g <= kGrids; ++g) {
        r.grids.push_back(g);
        // The first component equals the grid id and the last equals the mode number, so summed
        // reads depend on both.
        r.values.push_back({1.0f * g, 2.0f, 3.0f, 4.0f, 5.0f, static_cast<float>(mode)});
      }
      m.nodal[0].push_back(std::move(r));
      // Element code 27 is the code BM_RodForceReadsBothEnds passes to DURDOP2.
      quillet::ModalModel::ElementRecord forces{27, mode, lambda, 1, 3, {}};
      for (int e = 1; e <= kRods; ++e) {
        // Each rod adds three words; for example, rod 3 adds 31, then 3.0 and 2.0 as float words.
        forces.entries.insert(forces.entries.end(),
                              {10 * e + 1, quillet::as_word(1.0f * e), quillet::as_word(2.0f)});
      }
      m.element_results.push_back(std::move(forces));
    }
    // ok_ is true only if the write and the open both return 0.
    ok_ = quillet::write_modal_file(path_, m) == 0 && OP2_open_output2_file(path_.c_str(), 1, &control_) == 0;
  }
  ~SyntheticModes() {
    OP2_close_output2_file(control_);
    std::filesystem::remove(path_);
  }
  bool ok() const { return ok_; }
  OP2_file_control_s* control() const { return control_; }

 private:
  std::string path_;
  OP2_file_control_s* control_ = nullptr;
  bool ok_ = false;
};

SyntheticModes& modes() {
  // The function-local static builds the file on first use only, so its cost stays outside the
  // timed loops, and it lives until program exit.
  static SyntheticModes instance;
  return instance;
}

void BM_NodalReadsAllGrids(benchmark::State& state) {
  if (!modes().ok()) {
    state.SkipWithError("synthetic modal file not written");
    return;
  }
  OP2_file_control_s* control = modes().control();
  std::array<float, 16> values{};
  const int kind = 0, read_mode = 1, element = 0, data_type = 2;
  int count = 0, status = 0;
  for (auto _ : state) {
    double sum = 0.0;
    for (int record = 1; record <= kModes; ++record) {
      // grid is a zero-based position, while record counts from 1.
      for (int grid = 0; grid < kGrids; ++grid) {
        DURDOP2(control, &record, &kind, &read_mode, &grid, &element, &data_type, &count, values.data(), nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
        // Passing the sum to DoNotOptimize keeps the reads from being discarded.
        sum += values[0];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Each iteration makes 10 × 20 000 = 200 000 reads.
  state.SetItemsProcessed(state.iterations() * kModes * kGrids);
}
BENCHMARK(BM_NodalReadsAllGrids)->Unit(benchmark::kMillisecond);

void BM_RodForceReadsBothEnds(benchmark::State& state) {
  if (!modes().ok()) {
    state.SkipWithError("synthetic modal file not written");
    return;
  }
  OP2_file_control_s* control = modes().control();
  std::array<float, 16> values{};
  const int code = 27, read_mode = 3, data_type = 2;
  int count = 0, status = 0;
  // Element type and node count are set once. The node list and the node index change before each
  // read.
  Xelmtyp_NAS = 1;
  Xelemndcount = 2;
  for (auto _ : state) {
    double sum = 0.0;
    for (int record = 1; record <= kModes; ++record) {
      for (int position = 0; position < kRods; ++position) {
        // position is zero-based, so id runs 1 to kRods, as the rods were written.
        const int id = position + 1;  // rods are indexed by increasing id
        Xelemndlist[0] = id;
        Xelemndlist[1] = id + 1;
        for (int node = 0; node < 2; ++node) {
          Xelemndidx = node;
          DURDOP2(control, &record, &code, &read_mode, &Xelemndlist[node], &position, &data_type, &count,
                  values.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
          sum += values[0];
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  // Each iteration reads two ends of each rod: 10 × 5 000 × 2 = 100 000 reads.
  state.SetItemsProcessed(state.iterations() * kModes * kRods * 2);
}
BENCHMARK(BM_RodForceReadsBothEnds)->Unit(benchmark::kMillisecond);

}  // namespace
