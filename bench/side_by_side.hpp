// A stage and its reference timed by turns in each iteration of one
// benchmark, so that both see the same load of the machine: the counters give
// the stage's time over the reference's, median and range over the iterations.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vorsk::bench {

// Seconds taken by f().
template <class F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class SideBySide {
 public:
  // One iteration: the stage's and the reference's seconds.
  void add(benchmark::State& state, double stage, double reference) {
    state.SetIterationTime(stage);
    ratios_.push_back(stage / reference);
    reference_ += reference;
    if (std::getenv("VORSK_BENCH_TRACE") != nullptr) std::fprintf(stderr, "stage %.6f s, reference %.6f s\n", stage, reference);
  }
  void report(benchmark::State& state) {
    if (ratios_.empty()) return;
    std::vector<double> r = ratios_;
    std::sort(r.begin(), r.end());
    const size_t n = r.size();
    state.counters["ratio"] = n % 2 == 1 ? r[n / 2] : 0.5 * (r[n / 2 - 1] + r[n / 2]);
    state.counters["ratio_min"] = r.front();
    state.counters["ratio_max"] = r.back();
    state.counters["reference_ms"] = 1e3 * reference_ / static_cast<double>(n);
  }

 private:
  std::vector<double> ratios_;
  double reference_ = 0.0;
};

}  // namespace vorsk::bench
