// A stage and its reference timed by turns in each iteration of one
// benchmark, so that both see the same load of the machine: the counters give
// the stage's time over the reference's, median and range over the iterations.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace vorsk::bench {

// Processor time of the calling thread, in seconds.
inline double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds taken by f(): wall clock, and the thread's processor time (which
// leaves out the time the thread waits for a processor on a loaded machine).
struct Seconds {
  double wall = 0.0, cpu = 0.0;
};
template <class F>
Seconds seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = thread_seconds();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), thread_seconds() - cpu};
}

class SideBySide {
 public:
  // One iteration: the stage's and the reference's seconds.
  void add(benchmark::State& state, Seconds stage, Seconds reference) {
    state.SetIterationTime(stage.wall);
    ratios_.push_back(stage.wall / reference.wall);
    cpu_ratios_.push_back(stage.cpu / reference.cpu);
    reference_ += reference.wall;
    if (std::getenv("VORSK_BENCH_TRACE") != nullptr)
      std::fprintf(stderr, "stage %.6f s (cpu %.6f), reference %.6f s (cpu %.6f)\n", stage.wall, stage.cpu,
                   reference.wall, reference.cpu);
  }
  void report(benchmark::State& state) {
    if (ratios_.empty()) return;
    put(state, "ratio", ratios_);
    put(state, "cpu_ratio", cpu_ratios_);
    state.counters["reference_ms"] = 1e3 * reference_ / static_cast<double>(ratios_.size());
  }

 private:
  static void put(benchmark::State& state, const std::string& name, std::vector<double> r) {
    std::sort(r.begin(), r.end());
    const size_t n = r.size();
    state.counters[name] = n % 2 == 1 ? r[n / 2] : 0.5 * (r[n / 2 - 1] + r[n / 2]);
    state.counters[name + "_min"] = r.front();
    state.counters[name + "_max"] = r.back();
  }

  std::vector<double> ratios_, cpu_ratios_;
  double reference_ = 0.0;
};

}  // namespace vorsk::bench
