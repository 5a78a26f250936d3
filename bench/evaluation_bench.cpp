// A whole frequency evaluation through the run host (set-up, participation,
// modal response, recovery, a displacement contour at every node at one line
// and the peaks over all lines) on a model written by our OP2 writer, beside
// a reference that reads the eigenvectors with the OP2 library and forms the
// same contour and peaks with CBLAS. The ratio of the two is the figure.
#ifdef VORSK_BENCH_RUN_HOST
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <map>
#include <numbers>
#include <vector>

#include "host.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"

namespace {

constexpr int kModes = 50;
constexpr int kLines = 1000;
constexpr double kFirst = 1.0, kLast = 1000.0, kZeta = 0.02, kContourHz = 500.0;

double mode_hz(int k) { return 8.0 + 19.0 * k; }

// A modal file of `grids` grids along x and kModes smooth modes (generalized
// mass 1), written once per size into a temporary folder.
// The folder of the written models, removed when the program ends.
struct Folder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("vorsk-bench-evaluation-" + std::to_string(getpid()));
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& model_file(int grids) {
  static Folder folder;
  static std::map<int, std::string> files;
  auto it = files.find(grids);
  if (it != files.end()) return it->second;
  const auto& dir = folder.path;
  std::filesystem::create_directories(dir);
  quillet::ModalModel m;
  m.label = "BENCH";
  for (int g = 1; g <= grids; ++g) m.grids.push_back({g, 0, 0, static_cast<double>(g) / grids, 0.0, 0.0});
  for (int k = 1; k <= kModes; ++k) {
    const float w = static_cast<float>(2.0 * std::numbers::pi * mode_hz(k));
    m.lama.push_back({static_cast<float>(k), static_cast<float>(k), w * w, w, static_cast<float>(mode_hz(k)), 1.0f, w * w});
    quillet::ModalModel::NodalRecord r{k, w * w, {}, {}};
    for (int g = 1; g <= grids; ++g) {
      const double x = static_cast<double>(g) / grids;
      const float s = static_cast<float>(std::sin(k * std::numbers::pi * x)), c = static_cast<float>(std::cos(k * x));
      r.grids.push_back(g);
      r.values.push_back({0.1f * c, s, c * s, 0.0f, 0.0f, 0.01f * s});
    }
    m.nodal[0].push_back(std::move(r));
  }
  const std::string path = (dir / ("model" + std::to_string(grids) + ".op2")).string();
  quillet::write_modal_file(path, m);
  return files.emplace(grids, path).first->second;
}

void BM_EvaluationThroughTheHost(benchmark::State& state) {
  const int grids = static_cast<int>(state.range(0));
  const std::string file = model_file(grids);
  vorsk::run::Event e;
  e.file = file;
  e.model = file;
  e.model_given = file;
  e.kind = vorsk::run::Kind::Frequency;
  e.kind_name = "frequency";
  e.start = kFirst;
  e.end = kLast;
  e.intervals = kLines - 1;
  e.spectral_lines = false;
  e.damping_ratio = kZeta;
  vorsk::run::Excitation force;
  force.grid = grids / 3;
  force.component = 2;
  force.key = "force[1]";
  e.forces.push_back(force);
  std::vector<int> all(static_cast<size_t>(grids));
  for (int g = 0; g < grids; ++g) all[static_cast<size_t>(g)] = g + 1;
  vorsk::run::Request contour;
  contour.what = vorsk::run::Request::What::Contour;
  contour.quantity = "displacement";
  contour.ids = all;
  contour.at = {kContourHz};
  contour.key = "request[1]";
  vorsk::run::Request peak = contour;
  peak.what = vorsk::run::Request::What::Peak;
  peak.components = {1, 2, 3, 4, 5, 6};
  peak.at.clear();
  peak.key = "request[2]";
  e.requests = {contour, peak};
  e.output_name = "bench";
  vorsk::run::RunOptions options;
  options.out_dir = std::filesystem::path(file).parent_path();
  options.quiet = true;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(vorsk::run::run_event(e, options));
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
}

void BM_EvaluationReferenceCblas(benchmark::State& state) {
  const int grids = static_cast<int>(state.range(0));
  const std::string file = model_file(grids);
  const int dofs = 6 * grids;
  const int driven = 6 * (grids / 3 - 1) + 1;  // T2 of the driven grid
  for (auto _ : state) {
    vorsk::run::ModalFile model(file, {});
    std::vector<float> shapes(static_cast<size_t>(dofs) * kModes);  // column k: mode k
    for (int k = 0; k < kModes; ++k)
      OP2_read_nodal_vector(model.control[0], 0, k + 1, shapes.data() + static_cast<size_t>(k) * dofs, grids);
    // Modal response q(f) = phi(driven) / (w_k^2 - w^2 + 2 i zeta w_k w), re and im columns per line.
    std::vector<float> q(static_cast<size_t>(kModes) * 2 * kLines);
    for (int l = 0; l < kLines; ++l) {
      const double w = 2 * std::numbers::pi * (kFirst + (kLast - kFirst) * l / (kLines - 1));
      for (int k = 0; k < kModes; ++k) {
        const double wk = 2 * std::numbers::pi * model.frequencies()[static_cast<size_t>(k)];
        const std::complex<double> h =
            static_cast<double>(shapes[static_cast<size_t>(k) * dofs + driven]) / std::complex<double>(wk * wk - w * w, 2 * kZeta * wk * w);
        q[(2 * static_cast<size_t>(l)) * kModes + k] = static_cast<float>(h.real());
        q[(2 * static_cast<size_t>(l) + 1) * kModes + k] = static_cast<float>(h.imag());
      }
    }
    // The contour at one line and the peaks over all lines, 100 lines at a time.
    const int line = static_cast<int>(std::lround((kContourHz - kFirst) / (kLast - kFirst) * (kLines - 1)));
    std::vector<float> contour(2 * static_cast<size_t>(dofs));
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, dofs, 2, kModes, 1.0f, shapes.data(), dofs,
                q.data() + 2 * static_cast<size_t>(line) * kModes, kModes, 0.0f, contour.data(), dofs);
    std::vector<float> peaks(static_cast<size_t>(dofs), 0.0f), block(static_cast<size_t>(dofs) * 200);
    for (int l0 = 0; l0 < kLines; l0 += 100) {
      cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, dofs, 200, kModes, 1.0f, shapes.data(), dofs,
                  q.data() + 2 * static_cast<size_t>(l0) * kModes, kModes, 0.0f, block.data(), dofs);
      for (int c = 0; c < 100; ++c) {
        const float* re = block.data() + 2 * static_cast<size_t>(c) * dofs;
        const float* im = re + dofs;
        for (int i = 0; i < dofs; ++i) peaks[static_cast<size_t>(i)] = std::max(peaks[static_cast<size_t>(i)], std::hypot(re[i], im[i]));
      }
    }
    benchmark::DoNotOptimize(contour.data());
    benchmark::DoNotOptimize(peaks.data());
  }
}

BENCHMARK(BM_EvaluationThroughTheHost)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EvaluationReferenceCblas)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
#endif
