// Hot loops of the second kernel set: the modal transient recurrence, the PSD
// cross terms and quadratic forms, and the phase peak per output point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

// 200 modes x 100 000 steps, one quantity per mode; range(0) is the scheme.
void modal_transient(benchmark::State& state) {
  const int nmodes = 200, nt = 100000, selector = 1;
  const int scheme = static_cast<int>(state.range(0));
  const std::size_t len = nt + 1;
  std::vector<float> m(nmodes, 1.0f), c(nmodes), k(nmodes), F(nmodes * len), out(nmodes * len), work(len);
  for (int i = 0; i < nmodes; ++i) {
    const float w = 6.2831855f * (1.0f + i);
    k[i] = w * w;
    c[i] = 2.0f * 0.02f * w;
    for (std::size_t j = 0; j < len; ++j) F[i * len + j] = std::sin(0.001f * j) * (1.0f + i % 3);
  }
  const float h = 1e-4f;
  std::vector<float> xs(nmodes), vs(nmodes);
  int status = 0;
  for (auto _ : state) {
    DUMTRAN(&nmodes, m.data(), c.data(), k.data(), &h, &nt, F.data(), &selector, xs.data(), vs.data(), out.data(),
            &scheme, work.data(), &status);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nmodes) * nt);
}
BENCHMARK(modal_transient)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Modal cross-PSD terms of one mode pair over n frequency lines (both terms).
void modal_cross_psd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), flag = 2;
  std::vector<float> u(2 * n, 0.5f), z(2 * n, 0.25f), w(2 * n, 0.125f), out(2 * n, 0.0f);
  const float A[4] = {1.0f, 0.5f, 0.25f, -0.5f}, B[4] = {0.75f, -0.25f, 1.0f, 0.125f};
  int status = 0;
  for (auto _ : state) {
    DUPCRMM(A, u.data(), z.data(), B, w.data(), out.data(), &n, &flag, &status);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(modal_cross_psd)->Arg(10000);

// The von Mises PSD quadratic form, one call per frequency line.
void von_mises_psd_form(benchmark::State& state) {
  std::vector<float> a(12), b(12);
  for (int i = 0; i < 12; ++i) a[i] = 0.1f * i, b[i] = 1.0f - 0.05f * i;
  float r[2];
  int status = 0;
  for (auto _ : state) {
    DUPSVMS(2, a.data(), b.data(), r, &status);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(von_mises_psd_form);

// RMS value of a PSD curve of n points.
void psd_rms(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), order = 1, scheme = 1;
  std::vector<float> f(n), S(n);
  for (int i = 0; i < n; ++i) f[i] = 1.0f + i, S[i] = 1.0f / (1.0f + 0.01f * i);
  float r;
  int status = 0;
  for (auto _ : state) {
    DUPRMS2(f.data(), S.data(), &n, &order, &scheme, &r, &status);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(psd_rms)->Arg(4096);

// Peak over the phase of a random complex tensor; range(0) mode, range(1) dimension.
void phase_peak(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0)), dimension = static_cast<int>(state.range(1)), code = 1;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  std::vector<float> z(12 * 64);
  for (float& x : z) x = u(rng);
  float peak, angle;
  int flag, i = 0;
  for (auto _ : state) {
    DUSPHPK(mode, dimension, &code, &z[12 * (i++ & 63)], &peak, &angle, &flag);
    benchmark::DoNotOptimize(peak);
  }
}
BENCHMARK(phase_peak)->Args({2, 3})->Args({3, 3})->Args({4, 3})->Args({5, 3})->Args({3, 1})->Args({5, 1});

}  // namespace
