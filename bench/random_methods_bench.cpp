// Random events through the run host by the two ways of recovering their
// points, side by side in one program: method 0 (the default: mode-pair
// spectra formed once by the modal stage, the points recovered in blocks
// against them) against method 2 (transfer functions and the input spectra
// per point). Three uncorrelated forces; PSD functions of T1-T3 at 100 grids
// and their RMS contour. Two sizes: 15 modes over 2 500 grids at 20 000
// lines, and 100 modes over 100 000 grids at 1 000 lines. The figure is the
// ratio of method 0's run to method 2's, the two alternating in order.
#ifdef VORSK_BENCH_RUN_HOST
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "host.hpp"
#include "quillet/op2.hpp"

namespace {

constexpr double kFirst = 1.0, kLast = 2000.0, kZeta = 0.02;

double mode_hz(int k) { return 8.0 + 19.0 * k; }

// The folder of the written models, removed when the program ends.
struct Folder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vorsk-bench-random-" + std::to_string(getpid()));
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// A modal file of `grids` grids along x and `modes` smooth modes (generalized
// mass 1), written once per size.
const std::string& model_file(int grids, int modes) {
  static Folder folder;
  // The toolkit of the library needs an installation folder, as the program
  // makes one when none is set.
  if (std::getenv("PMRX_BASE_DIR") == nullptr) {
    std::filesystem::create_directories(folder.path / "installation" / "pmstructures");
    setenv("PMRX_BASE_DIR", (folder.path / "installation").c_str(), 1);
  }
  static std::map<std::pair<int, int>, std::string> files;
  const auto key = std::make_pair(grids, modes);
  if (auto it = files.find(key); it != files.end()) return it->second;
  std::filesystem::create_directories(folder.path);
  quillet::ModalModel m;
  m.label = "BENCH";
  for (int g = 1; g <= grids; ++g) m.grids.push_back({g, 0, 0, static_cast<double>(g) / grids, 0.0, 0.0});
  for (int k = 1; k <= modes; ++k) {
    const float w = static_cast<float>(2.0 * std::numbers::pi * mode_hz(k));
    m.lama.push_back({static_cast<float>(k), static_cast<float>(k), w * w, w, static_cast<float>(mode_hz(k)), 1.0f, w * w});
    quillet::ModalModel::NodalRecord r{k, w * w, {}, {}};
    r.grids.reserve(static_cast<size_t>(grids));
    r.values.reserve(static_cast<size_t>(grids));
    for (int g = 1; g <= grids; ++g) {
      const double x = static_cast<double>(g) / grids;
      const float s = static_cast<float>(std::sin(k * std::numbers::pi * x)), c = static_cast<float>(std::cos(k * x));
      r.grids.push_back(g);
      r.values.push_back({0.1f * c, s, c * s, 0.0f, 0.0f, 0.01f * s});
    }
    m.nodal[0].push_back(std::move(r));
  }
  const std::string path =
      (folder.path / ("model" + std::to_string(grids) + "x" + std::to_string(modes) + ".op2")).string();
  quillet::write_modal_file(path, m);
  return files.emplace(key, path).first->second;
}

vorsk::run::Event bench_event(int grids, int lines, int method, const std::string& file) {
  vorsk::run::Event e;
  e.file = file;
  e.model = file;
  e.model_given = file;
  e.kind = vorsk::run::Kind::Random;
  e.kind_name = "random";
  e.random_method = method;
  e.start = kFirst;
  e.end = kLast;
  e.intervals = lines - 1;
  e.spectral_lines = false;
  e.damping_ratio = kZeta;
  for (int k = 1; k <= 3; ++k) {
    vorsk::run::Excitation force;
    force.grid = k * grids / 4;
    force.component = k;
    force.key = "force[" + std::to_string(k) + "]";
    vorsk::run::Function psd;
    psd.x = {0.0, kLast};
    psd.y = {1.0 * k, 1.0 * k};
    force.function = psd;
    e.forces.push_back(force);
  }
  std::vector<int> ids;
  for (int g = 1; g <= 100; ++g) ids.push_back(g * grids / 101);
  vorsk::run::Request functions;
  functions.what = vorsk::run::Request::What::NodeFunction;
  functions.quantity = "displacement";
  functions.ids = ids;
  functions.components = {1, 2, 3};
  functions.key = "request[1]";
  vorsk::run::Request rms = functions;
  rms.what = vorsk::run::Request::What::Rms;
  rms.key = "request[2]";
  e.requests = {functions, rms};
  e.output_name = "random" + std::to_string(method);
  return e;
}

double run_host(const vorsk::run::Event& e, const vorsk::run::RunOptions& options) {
  const auto begin = std::chrono::steady_clock::now();
  vorsk::run::OutputFiles outputs(e, options.out_dir, e.output_name);
  benchmark::DoNotOptimize(vorsk::run::run_event(e, options, outputs));
  outputs.commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Arguments: grids, modes, lines, pairs of runs per iteration.
void BM_RandomMethodZeroAgainstTwo(benchmark::State& state) {
  const int grids = static_cast<int>(state.range(0)), modes = static_cast<int>(state.range(1));
  const int lines = static_cast<int>(state.range(2)), pairs = static_cast<int>(state.range(3));
  const std::string file = model_file(grids, modes);
  const vorsk::run::Event zero = bench_event(grids, lines, 0, file), two = bench_event(grids, lines, 2, file);
  vorsk::run::RunOptions options;
  options.out_dir = std::filesystem::path(file).parent_path();
  options.quiet = true;
  std::vector<double> t0, t2, ratio;
  for (auto _ : state) {
    for (int p = 0; p < pairs; ++p) {
      double a = 0.0, b = 0.0;
      try {
        if (p % 2 == 0) {
          b = run_host(two, options);
          a = run_host(zero, options);
        } else {
          a = run_host(zero, options);
          b = run_host(two, options);
        }
      } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
      }
      t0.push_back(a);
      t2.push_back(b);
      ratio.push_back(a / b);
    }
  }
  state.counters["method0_s"] = median(t0);
  state.counters["method2_s"] = median(t2);
  state.counters["ratio"] = median(ratio);
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  state.counters["target"] = lines > 10000 ? 1.5 : 1.3;
}
BENCHMARK(BM_RandomMethodZeroAgainstTwo)
    ->Args({2500, 15, 20000, 3})
    ->Args({100000, 100, 1000, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
#endif
