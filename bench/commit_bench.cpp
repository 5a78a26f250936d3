// The results of a run put in place over the earlier ones, through the
// program, beside its reference in the same program: 80 requests of the
// sample beam's 21 grids in 6 components (20 intervals) with --csv, 10 080
// records, each with its plot and CSV file (20 160 results). Each iteration
// the program writes the results into an empty folder (the reference) and
// replaces those it wrote the iteration before in another folder (a run of
// twice the force), the two taking turns at going first. The counter
// "ratio" is the median over the iterations of the replacing's time over the
// writing's (aim: at most 1.3), with "ratio_min" and "ratio_max" its range;
// the argument is the number of requests.
//
// A small run (one record, --csv) in a folder that holds 100 000 other
// files, replacing its results of the iteration before, beside the same run
// in a folder of its own plus two listings of the crowded folder (what a run
// may list of its output folder, each name read and nothing more): "ratio"
// the first's time over the second's (aim: at most 1.5, what the program
// does with each name it reads included; a run that lists the folder five
// times: about 2.5).
#ifdef VORSK_RUN_PROGRAM
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "side_by_side.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the program with `args`, its output dropped; its exit status (-1:
// it did not exit).
int run_program(std::vector<std::string> args) {
  args.insert(args.begin(), VORSK_RUN_PROGRAM);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int raw = 0;
  if (child < 0 || waitpid(child, &raw, 0) != child) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Processor time of the children waited for so far, in seconds.
double children_seconds() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

// Seconds taken by f(), a run of the program: wall clock, and the
// processor time of the program.
template <class F>
vorsk::bench::Seconds run_seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = children_seconds();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), children_seconds() - cpu};
}

// The event: `requests` requests of every grid's displacement in 6
// components under a tip force of `scale` newtons.
std::string event_text(int requests, const char* scale) {
  std::ostringstream text;
  text << "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 400.0\nintervals = 20\n"
       << "[damping]\nratio = 0.02\n[[force]]\ngrid = 21\ncomponent = 2\nscale = " << scale << "\n";
  for (int r = 0; r < requests; ++r)
    text << "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\n"
         << "grids = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]\n"
         << "components = [1, 2, 3, 4, 5, 6]\n";
  text << "[output]\nname = \"tip\"\n";
  return text.str();
}

// A folder with the sample beam, removed with what it holds.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / ("vorsk-bench-commit-" + std::to_string(getpid())) / name) {
    fs::create_directories(path);
    run_program({"--write-sample", path.string()});
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path.parent_path(), ignored);
  }
  // Removes the results of the event, leaving the model and the event file.
  void clear() const {
    for (const auto& entry : fs::directory_iterator(path)) {
      const std::string name = entry.path().filename().string();
      if (name != "beam.op2" && name != "tip.toml") fs::remove_all(entry.path());
    }
  }
};

void BM_CommitReplacing(benchmark::State& state) {
  const int requests = static_cast<int>(state.range(0));
  const Folder written("written"), replaced("replaced");
  std::ofstream(written.path / "tip.toml") << event_text(requests, "1.0");
  const auto run = [&](const Folder& f) { return run_program({(f.path / "tip.toml").string(), "--quiet", "--csv"}); };
  // The earlier results the first iteration replaces.
  std::ofstream(replaced.path / "tip.toml") << event_text(requests, "1.0");
  if (run(replaced) != 0) {
    state.SkipWithError("the first run failed");
    return;
  }
  vorsk::bench::SideBySide ratios;
  int iteration = 0, failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    written.clear();
    // Each run's results differ from the earlier ones.
    std::ofstream(replaced.path / "tip.toml") << event_text(requests, iteration % 2 == 0 ? "2.0" : "1.0");
    state.ResumeTiming();
    vorsk::bench::Seconds writing, replacing;
    if (iteration++ % 2 == 0) {
      writing = run_seconds([&] { failed += run(written) != 0; });
      replacing = run_seconds([&] { failed += run(replaced) != 0; });
    } else {
      replacing = run_seconds([&] { failed += run(replaced) != 0; });
      writing = run_seconds([&] { failed += run(written) != 0; });
    }
    ratios.add(state, replacing, writing);
  }
  if (failed != 0) state.SkipWithError("a run failed");
  ratios.report(state);
  state.counters["results"] = 2.0 * 21 * 6 * requests;
}
BENCHMARK(BM_CommitReplacing)->Arg(80)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The names of `folder` read once, as the program reads them.
size_t list_folder(const fs::path& folder) {
  size_t names = 0;
  for (const auto& entry : fs::directory_iterator(folder)) names += !entry.path().filename().string().empty();
  return names;
}

void BM_RunInACrowdedFolder(benchmark::State& state) {
  const Folder crowded("crowded"), alone("alone");
  constexpr int kOthers = 100000;
  for (int k = 0; k < kOthers; ++k) {
    std::ofstream file(crowded.path / ("other-" + std::to_string(k) + ".dat"));
    if (!file) {
      state.SkipWithError("the other files cannot be made");
      return;
    }
  }
  // One record: the tip's displacement along the force.
  for (const Folder* f : {&crowded, &alone})
    std::ofstream(f->path / "tip.toml")
        << "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 400.0\nintervals = 20\n"
           "[damping]\nratio = 0.02\n[[force]]\ngrid = 21\ncomponent = 2\n[[request]]\nkind = \"node_function\"\n"
           "quantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n[output]\nname = \"tip\"\n";
  const auto run = [&](const Folder& f) { return run_program({(f.path / "tip.toml").string(), "--quiet", "--csv"}); };
  if (run(crowded) != 0 || run(alone) != 0) {
    state.SkipWithError("the first run failed");
    return;
  }
  vorsk::bench::SideBySide ratios;
  int iteration = 0, failed = 0;
  size_t listed = 0;
  const auto reference = [&] {
    const vorsk::bench::Seconds r = run_seconds([&] { failed += run(alone) != 0; });
    const vorsk::bench::Seconds l =
        vorsk::bench::seconds_of([&] { listed += list_folder(crowded.path) + list_folder(crowded.path); });
    return vorsk::bench::Seconds{r.wall + l.wall, r.cpu + l.cpu};
  };
  for (auto _ : state) {
    vorsk::bench::Seconds stage, ref;
    if (iteration++ % 2 == 0) {
      stage = run_seconds([&] { failed += run(crowded) != 0; });
      ref = reference();
    } else {
      ref = reference();
      stage = run_seconds([&] { failed += run(crowded) != 0; });
    }
    ratios.add(state, stage, ref);
  }
  if (failed != 0) state.SkipWithError("a run failed");
  if (listed == 0) state.SkipWithError("the crowded folder was not listed");
  ratios.report(state);
  state.counters["other_files"] = kOthers;
}
BENCHMARK(BM_RunInACrowdedFolder)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
#endif
