// A whole frequency evaluation through the run host (set-up, participation,
// modal response, recovery, a displacement contour at every node at one line
// and the peaks over all lines) on a model written by our OP2 writer, beside
// a reference that reads the eigenvectors with the OP2 library and forms the
// same contour and peaks with CBLAS. The ratio of the two is the figure.
#ifdef VORSK_BENCH_RUN_HOST
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "korba/korba.h"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "vorsk/toolkit.h"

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
  // The toolkit of the library needs an installation folder, as the program
  // makes one when none is set (else the node systems are not read).
  if (std::getenv("PMRX_BASE_DIR") == nullptr) {
    std::filesystem::create_directories(folder.path / "installation" / "pmstructures");
    setenv("PMRX_BASE_DIR", (folder.path / "installation").c_str(), 1);
  }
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

// The event of the benchmark: a unit force at T2 of grid grids/3, the
// displacement contour of every grid at kContourHz and its peaks over all lines.
vorsk::run::Event bench_event(int grids, const std::string& file) {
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
  return e;
}

// Seconds by stage of the evaluations of one run, told by the progress steps:
// set-up (call to "Calculating Modal Response..."), modal (excitation,
// participation, modal response, request set-up: to the first "Evaluating"),
// requests (recovery, contours, peaks and their output: to the call's end).
struct StageClock {
  using Clock = std::chrono::steady_clock;
  double setup = 0.0, modal = 0.0, requests = 0.0;
  std::vector<double> evaluation_requests;  // the requests stage of each evaluation
  Clock::time_point mark;
  int stage = -1;  // 0 set-up, 1 modal, 2 requests

  StageClock() {
    TQ_SOLVE_add_callback_reasons();
    CALLBACK_register(TQ_SOLVE_begin_reason, &StageClock::on_begin, this);
    CALLBACK_register(TQ_SOLVE_update_reason, &StageClock::on_update, this);
    CALLBACK_register(TQ_SOLVE_end_reason, &StageClock::on_end, this);
  }
  ~StageClock() {
    CALLBACK_unregister(TQ_SOLVE_begin_reason, &StageClock::on_begin, this);
    CALLBACK_unregister(TQ_SOLVE_update_reason, &StageClock::on_update, this);
    CALLBACK_unregister(TQ_SOLVE_end_reason, &StageClock::on_end, this);
  }
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;
  double total() const { return setup + modal + requests; }

 private:
  void advance(int next) {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - mark).count();
    if (stage == 0) setup += seconds;
    if (stage == 1) modal += seconds;
    if (stage == 2) {
      requests += seconds;
      evaluation_requests.push_back(seconds);
    }
    mark = now;
    stage = next;
  }
  static int on_begin(int, void*, void* user) {
    auto* self = static_cast<StageClock*>(user);
    self->mark = Clock::now();
    self->stage = 0;
    return 0;
  }
  static int on_update(int, void* data, void* user) {
    auto* self = static_cast<StageClock*>(user);
    const char* message = static_cast<TQ_SOLVE_progress_callback_data_s*>(data)->message;
    if (message == nullptr) return 0;
    const std::string_view m(message);
    if (self->stage == 0 && m.starts_with("Calculating Modal Response")) self->advance(1);
    if (self->stage == 1 && m.starts_with("Evaluating")) self->advance(2);
    return 0;
  }
  static int on_end(int, void*, void* user) {
    static_cast<StageClock*>(user)->advance(-1);
    return 0;
  }
};

// Resident memory of the process in KiB: now, and the peak since the last reset.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}
// Restarts the peak at the current resident size; false where the system does not allow it.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Peak memory (MiB) that `run` adds to the resident size it starts from;
// negative when it cannot be measured.
// Memory the allocator keeps from earlier runs goes back first: else a run
// could reuse it unseen.
template <class Run>
double peak_added_mib(Run&& run) {
  malloc_trim(0);
  const bool measured = reset_peak_memory();
  const long before = status_kib("VmRSS:");
  run();
  const long peak = status_kib("VmHWM:");
  if (!measured || before < 0 || peak < 0) return -1.0;
  return static_cast<double>(peak - before) / 1024.0;
}

// One run of the program's host (which closes the toolkit's reader of the
// model at its end, so every run starts alike).
double run_host(const vorsk::run::Event& e, const vorsk::run::RunOptions& options) {
  const auto begin = std::chrono::steady_clock::now();
  vorsk::run::OutputFiles outputs(e, options.out_dir, e.output_name);
  benchmark::DoNotOptimize(vorsk::run::run_event(e, options, outputs));
  outputs.commit();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The reference: the eigenvectors read with the OP2 library, the modal
// response in closed form, the contour and the peaks by CBLAS.
double run_reference(int grids, const std::string& file) {
  const auto begin = std::chrono::steady_clock::now();
  const int dofs = 6 * grids;
  const int driven = 6 * (grids / 3 - 1) + 1;  // T2 of the driven grid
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
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

vorsk::run::RunOptions bench_options(const std::string& file) {
  vorsk::run::RunOptions options;
  options.out_dir = std::filesystem::path(file).parent_path();
  options.quiet = true;
  return options;
}

void BM_EvaluationThroughTheHost(benchmark::State& state) {
  const int grids = static_cast<int>(state.range(0));
  const std::string file = model_file(grids);
  const vorsk::run::Event e = bench_event(grids, file);
  const vorsk::run::RunOptions options = bench_options(file);
  double peak = 0.0;
  for (auto _ : state) {
    try {
      peak = std::max(peak, peak_added_mib([&] { run_host(e, options); }));
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
  state.counters["peak_MiB"] = peak;
}

void BM_EvaluationReferenceCblas(benchmark::State& state) {
  const int grids = static_cast<int>(state.range(0));
  const std::string file = model_file(grids);
  for (auto _ : state) run_reference(grids, file);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The figure: reference and evaluation interleaved (the order alternating),
// `range(1)` pairs; medians of the ratio, its range, the evaluation's split
// by stage, and the peak memory each adds against the target (the host's
// store memory array plus 1.5 times the eigenvector data).
void BM_EvaluationAgainstReference(benchmark::State& state) {
  const int grids = static_cast<int>(state.range(0));
  const int pairs = static_cast<int>(state.range(1));
  const std::string file = model_file(grids);
  const vorsk::run::Event e = bench_event(grids, file);
  const vorsk::run::RunOptions options = bench_options(file);
  std::vector<double> ours, reference, ratio, host, setup, modal, requests, contour, peaks, our_peak, reference_peak;
  for (auto _ : state) {
    for (int p = 0; p < pairs; ++p) {
      double t_ours = 0.0, t_reference = 0.0;
      auto evaluate = [&] {
        StageClock clock;
        our_peak.push_back(peak_added_mib([&] { t_ours = run_host(e, options); }));
        setup.push_back(clock.setup);
        modal.push_back(clock.modal);
        requests.push_back(clock.requests);
        // The event's requests run in order: the contour, then the peaks.
        if (clock.evaluation_requests.size() == 2) {
          contour.push_back(clock.evaluation_requests[0]);
          peaks.push_back(clock.evaluation_requests[1]);
        }
        host.push_back(t_ours - clock.total());
      };
      auto refer = [&] { reference_peak.push_back(peak_added_mib([&] { t_reference = run_reference(grids, file); })); };
      try {
        if (p % 2 == 0) {
          refer();
          evaluate();
        } else {
          evaluate();
          refer();
        }
      } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
      }
      ours.push_back(t_ours);
      reference.push_back(t_reference);
      ratio.push_back(t_ours / t_reference);
    }
  }
  const double eigenvector_mib = 6.0 * grids * kModes * sizeof(float) / (1024.0 * 1024.0);
  const double store_mib = static_cast<double>(vorsk::run::kHostMemoryWords) * sizeof(int) / (1024.0 * 1024.0);
  state.counters["ours_s"] = median(ours);
  state.counters["reference_s"] = median(reference);
  state.counters["ratio"] = median(ratio);
  state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
  state.counters["host_s"] = median(host);
  state.counters["setup_s"] = median(setup);
  state.counters["modal_s"] = median(modal);
  state.counters["requests_s"] = median(requests);
  state.counters["contour_s"] = median(contour);
  state.counters["peaks_s"] = median(peaks);
  state.counters["peak_MiB"] = median(our_peak);
  state.counters["ref_peak_MiB"] = median(reference_peak);
  state.counters["target_MiB"] = store_mib + 1.5 * eigenvector_mib;
}

BENCHMARK(BM_EvaluationThroughTheHost)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EvaluationReferenceCblas)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EvaluationAgainstReference)
    ->Args({10000, 5})
    ->Args({100000, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
#endif
