// The plots of a frequency run as vorsk-run writes them: the run through the
// host (a unit force, the displacement of 50 grids in all six components at
// 1 000 lines: 300 function records), then what the program does after it:
// the function file read back, a summary line per record, each plot named
// among the run's outputs and written. The counters give the plots' share of
// the whole (run and plots), median and range over the iterations, the
// median times of the run, the plots and the commit that puts the outputs in
// place (over those of the iteration before, as a second run of an event
// does; not in the share), and the median time to write as many files of the
// plots' sizes from text already made, one after another.
#ifdef VORSK_BENCH_RUN_HOST
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "host.hpp"
#include "quillet/op2.hpp"
#include "report.hpp"

namespace {

constexpr int kGrids = 20000, kModes = 100, kLines = 1000, kPlotted = 50;

struct Folder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vorsk-bench-plots-" + std::to_string(getpid()));
  Folder() {
    std::filesystem::create_directories(path / "installation" / "pmstructures");
    // The toolkit of the library needs an installation folder, as the program
    // makes one when none is set (else the node systems are not read).
    if (std::getenv("PMRX_BASE_DIR") == nullptr) setenv("PMRX_BASE_DIR", (path / "installation").c_str(), 1);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string write_model(const std::filesystem::path& dir) {
  quillet::ModalModel m;
  m.label = "PLOTS";
  for (int g = 1; g <= kGrids; ++g) m.grids.push_back({g, 0, 0, static_cast<double>(g) / kGrids, 0.0, 0.0});
  for (int k = 1; k <= kModes; ++k) {
    const double hz = 8.0 + 19.0 * k;
    const float w = static_cast<float>(2.0 * std::numbers::pi * hz);
    m.lama.push_back({static_cast<float>(k), static_cast<float>(k), w * w, w, static_cast<float>(hz), 1.0f, w * w});
    quillet::ModalModel::NodalRecord r{k, w * w, {}, {}};
    for (int g = 1; g <= kGrids; ++g) {
      const double x = static_cast<double>(g) / kGrids;
      const float s = static_cast<float>(std::sin(k * std::numbers::pi * x)), c = static_cast<float>(std::cos(k * x));
      r.grids.push_back(g);
      r.values.push_back({0.1f * c, s, c * s, 0.01f * s, 0.02f * c, 0.01f * s});
    }
    m.nodal[0].push_back(std::move(r));
  }
  const std::string path = (dir / "plots.op2").string();
  quillet::write_modal_file(path, m);
  return path;
}

vorsk::run::Event plot_event(const std::string& file) {
  vorsk::run::Event e;
  e.file = file;
  e.model = file;
  e.model_given = file;
  e.kind = vorsk::run::Kind::Frequency;
  e.kind_name = "frequency";
  e.start = 1.0;
  e.end = 1000.0;
  e.intervals = kLines - 1;
  e.spectral_lines = false;
  vorsk::run::Excitation force;
  force.grid = kGrids / 3;
  force.component = 2;
  force.key = "force[1]";
  e.forces.push_back(force);
  vorsk::run::Request functions;
  functions.what = vorsk::run::Request::What::NodeFunction;
  functions.quantity = "displacement";
  for (int g = 1; g <= kPlotted; ++g) functions.ids.push_back(g * (kGrids / kPlotted));
  functions.components = {1, 2, 3, 4, 5, 6};
  functions.key = "request[1]";
  e.requests = {functions};
  e.output_name = "plots";
  return e;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FrequencyRunPlots(benchmark::State& state) {
  static Folder folder;
  const std::string file = write_model(folder.path);
  const vorsk::run::Event e = plot_event(file);
  vorsk::run::RunOptions options;
  options.out_dir = folder.path;
  options.quiet = true;
  std::vector<double> shares, files, runs, plottings, commits;
  const std::string text(1 << 20, 'x');
  size_t plots = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    vorsk::run::RunResult result;
    vorsk::run::OutputFiles outputs(e, options.out_dir, e.output_name);
    try {
      result = vorsk::run::run_event(e, options, outputs);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
    const double run = seconds_since(start);
    // What the program does after the run: the records read back, a summary
    // line each, each plot named among the run's outputs and written.
    start = std::chrono::steady_clock::now();
    std::string summary;
    std::vector<std::filesystem::path> svgs;
    const std::filesystem::path failed = vorsk::run::plot_records(result.afu, [&](vorsk::run::Curve& c) {
      const size_t i = c.peak_index();
      char line[160];
      std::snprintf(line, sizeof line, "  %-40s peak %.6g at %.6g Hz\n", c.name.c_str(), c.magnitude(i), c.x[i]);
      summary += line;
      svgs.push_back(outputs.add(e.output_name + "_" + std::to_string(c.record) + ".svg", "a plot"));
      return svgs.back();
    });
    if (!failed.empty()) {
      state.SkipWithError("a plot was not written");
      return;
    }
    const double plotting = seconds_since(start);
    benchmark::DoNotOptimize(summary);
    plots = svgs.size();
    // The floor of the files alone: as many files of the plots' sizes written
    // from text already made, beside them, one after another.
    start = std::chrono::steady_clock::now();
    for (const std::filesystem::path& made : svgs) {
      const std::string copy = made.string() + ".copy";
      const auto bytes = std::filesystem::file_size(made);
      std::filesystem::remove(copy);
      std::ofstream(copy, std::ios::binary).write(text.data(), static_cast<std::streamsize>(std::min<uintmax_t>(bytes, text.size())));
    }
    files.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    outputs.commit();
    const double commit = seconds_since(start);
    state.SetIterationTime(run + plotting);
    shares.push_back(plotting / (run + plotting));
    runs.push_back(run);
    plottings.push_back(plotting);
    commits.push_back(commit);
    if (std::getenv("VORSK_BENCH_TRACE") != nullptr)
      std::fprintf(stderr, "run %.4f s, plots %.4f s (commit %.4f s)\n", run, plotting, commit);
  }
  std::sort(shares.begin(), shares.end());
  if (!shares.empty()) {
    const size_t n = shares.size();
    state.counters["share"] = n % 2 == 1 ? shares[n / 2] : 0.5 * (shares[n / 2 - 1] + shares[n / 2]);
    state.counters["share_min"] = shares.front();
    state.counters["share_max"] = shares.back();
  }
  state.counters["plots"] = static_cast<double>(plots);
  const auto median_ms = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : 1e3 * v[v.size() / 2];
  };
  state.counters["files_alone_ms"] = median_ms(files);
  state.counters["run_ms"] = median_ms(runs);
  state.counters["plots_ms"] = median_ms(plottings);
  state.counters["commit_ms"] = median_ms(commits);
}
BENCHMARK(BM_FrequencyRunPlots)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
#endif
