// Hot kernels: typed array loops, interpolation and the modal frequency
// response over many modes and lines.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

constexpr int kModes = 200;
constexpr int kLines = 10000;

void typed_axpy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int type = static_cast<int>(state.range(1));
  std::vector<double> x(2 * n, 0.5), y(2 * n, 0.25);
  const float a = 1.0001f;
  int flag;
  void* px = x.data();
  void* py = y.data();
  for (auto _ : state) {
    DUAAXPY(px, px, px, px, py, py, py, py, &a, &n, &type, &flag);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(typed_axpy)->Args({100000, 2})->Args({100000, 5})->Args({100000, 6});

void typed_convert_in_place(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int from = 2, to = 6;
  std::vector<double> s(2 * n, 0.0);
  void* p = s.data();
  float* f = static_cast<float*>(p);
  for (int i = 0; i < n; ++i) f[i] = static_cast<float>(i);
  int flag;
  for (auto _ : state) {
    DUACONV(p, p, p, p, &from, &to, &n, &flag);
    DUACONV(p, p, p, p, &to, &from, &n, &flag);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(typed_convert_in_place)->Arg(100000);

void typed_dot(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int type = static_cast<int>(state.range(1));
  std::vector<double> x(2 * n, 0.5), r(2);
  void* px = x.data();
  void* pr = r.data();
  int flag;
  for (auto _ : state) {
    DUADOT(px, px, px, px, px, px, px, px, pr, pr, pr, pr, &n, &type, &flag);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(typed_dot)->Args({100000, 2})->Args({100000, 5});

void curve_interpolation(benchmark::State& state) {
  const int nc = 1000, nq = 100000;
  const int scheme = static_cast<int>(state.range(0)), type = 2;
  std::vector<float> x(nc), y(nc), xq(nq), yq(nq);
  for (int i = 0; i < nc; ++i) {
    x[i] = 1.0f + i;
    y[i] = 1.0f + 0.5f * i * i;
  }
  for (int q = 0; q < nq; ++q) xq[q] = 1.0f + (nc - 1) * (q + 0.5f) / nq;
  int status;
  for (auto _ : state) {
    DUINTP2(x.data(), y.data(), xq.data(), yq.data(), &nc, &nq, &type, &scheme, &status);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * nq);
}
BENCHMARK(curve_interpolation)->Arg(1)->Arg(2);

void complex_interpolation(benchmark::State& state) {
  const int n = 10000;
  const int scheme = static_cast<int>(state.range(0));
  const float x1 = 1, x2 = 1000, y1[2] = {1, 0.5f}, y2[2] = {30, -4};
  std::vector<float> xq(n), yq(2 * n);
  for (int q = 0; q < n; ++q) xq[q] = 1.0f + 999.0f * q / n;
  int status;
  for (auto _ : state) {
    DULINT5(&x1, &x2, y1, y2, xq.data(), yq.data(), &n, &scheme, &status);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(complex_interpolation)->Arg(1)->Arg(2);

// Modal data of kModes modes with 2 % damping and a structural term, and one
// list of kLines frequencies with a unit force, as the frequency stage passes
// them (one mode per call).
struct ModalCase {
  std::vector<float> m, c, d, k, f, F, out, work;
  ModalCase() : out(2 * kLines), work(2 * kLines) {
    for (int i = 0; i < kModes; ++i) {
      const float w = vorsk::kernels::kTwoPi * (5.0f + 2.5f * i);
      m.push_back(1.0f);
      k.push_back(w * w);
      c.push_back(0.04f * w);
      d.push_back(0.01f * w * w);
    }
    for (int j = 0; j < kLines; ++j) {
      f.push_back(0.05f * (j + 1));
      F.push_back(1.0f);
      F.push_back(0.0f);
    }
  }
};

void modal_frf(benchmark::State& state) {
  ModalCase mc;
  const int option = static_cast<int>(state.range(0));
  const bool structural = state.range(1) != 0;
  const int one = 1, nf = kLines - 1;
  int status;
  for (auto _ : state) {
    for (int i = 0; i < kModes; ++i) {
      if (structural)
        DUMFRSD(&one, &mc.m[i], &mc.c[i], &mc.d[i], &mc.k[i], &nf, mc.f.data(), mc.F.data(), &option, mc.out.data(),
                mc.work.data(), &status);
      else
        DUMFRVD(&one, &mc.m[i], &mc.c[i], &mc.k[i], &nf, mc.f.data(), mc.F.data(), &option, mc.out.data(),
                mc.work.data(), &status);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kModes * kLines);
}
BENCHMARK(modal_frf)->Args({1, 0})->Args({1, 1})->Args({2, 1})->Args({3, 1})->Unit(benchmark::kMillisecond);

// Plain reference loop for the displacement with a structural term:
// std::complex<float> division, written as one would without the kernels.
void modal_frf_reference(benchmark::State& state) {
  ModalCase mc;
  auto* out = reinterpret_cast<std::complex<float>*>(mc.out.data());
  for (auto _ : state) {
    for (int i = 0; i < kModes; ++i) {
      for (int j = 0; j < kLines; ++j) {
        const float w = mc.f[j] * vorsk::kernels::kTwoPi;
        const std::complex<float> force(mc.F[2 * j], mc.F[2 * j + 1]);
        out[j] = force / std::complex<float>(mc.k[i] - mc.m[i] * w * w, mc.c[i] * w + mc.d[i]);
      }
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kModes * kLines);
}
BENCHMARK(modal_frf_reference)->Unit(benchmark::kMillisecond);

// Plain scalar loop of the same arithmetic as the kernel, calling the
// division entry point line by line.
void modal_frf_scalar_divide(benchmark::State& state) {
  ModalCase mc;
  for (auto _ : state) {
    for (int i = 0; i < kModes; ++i) {
      for (int j = 0; j < kLines; ++j) {
        const float w = mc.f[j] * vorsk::kernels::kTwoPi;
        float r = mc.k[i] - mc.m[i] * w * w;
        if (std::fabs(r) < 1e-10f) r = 0.0f;
        const float s = mc.c[i] * w + mc.d[i];
        cplx_t h{0.0f, 0.0f};
        if (r != 0.0f || s != 0.0f) h = cplx_divide(cplx_t{mc.F[2 * j], mc.F[2 * j + 1]}, cplx_t{r, s});
        mc.out[2 * j] = h.re;
        mc.out[2 * j + 1] = h.im;
      }
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kModes * kLines);
}
BENCHMARK(modal_frf_scalar_divide)->Unit(benchmark::kMillisecond);

// Displacements of kModes modes over kLines lines, as the one-call routine
// takes them: each mode's lines and force, and its output, one after another.
struct ModalLists : ModalCase {
  std::vector<float> fl, Fl, result;
  ModalLists() : result(2 * std::size_t{kModes} * kLines) {
    for (int i = 0; i < kModes; ++i) {
      fl.insert(fl.end(), f.begin(), f.end());
      Fl.insert(Fl.end(), F.begin(), F.end());
    }
  }
  const float* f_of(int i) const { return fl.data() + std::size_t{kLines} * i; }
  const float* F_of(int i) const { return Fl.data() + 2 * std::size_t{kLines} * i; }
  float* out_of(int i) { return result.data() + 2 * std::size_t{kLines} * i; }
};

// One DUMFRV1 call per mode; argument 1 runs the kernels on the baseline
// instruction set instead of the one picked at load.
void modal_frf_single_mode_calls(benchmark::State& state) {
  ModalLists ml;
  const auto picked = vorsk::kernels::vector_isa();
  if (state.range(0) == 1) vorsk::kernels::use_vector_isa(vorsk::kernels::VectorIsa::kBaseline);
  const int nf = kLines - 1, displacement = 1;
  int status;
  for (auto _ : state) {
    for (int i = 0; i < kModes; ++i)
      DUMFRV1(&ml.m[i], &ml.c[i], &ml.k[i], &nf, ml.f_of(i), ml.F_of(i), &displacement, ml.out_of(i), nullptr,
              nullptr, &status);
    benchmark::ClobberMemory();
  }
  vorsk::kernels::use_vector_isa(picked);
  state.SetItemsProcessed(state.iterations() * kModes * kLines);
}
BENCHMARK(modal_frf_single_mode_calls)->Arg(0)->Arg(1)->ArgName("baseline")->Unit(benchmark::kMillisecond);

// The same by one DUMFRVD call for all modes.
void modal_frf_one_call(benchmark::State& state) {
  ModalLists ml;
  const int nf = kLines - 1, displacement = 1, modes = kModes;
  int status;
  for (auto _ : state) {
    DUMFRVD(&modes, ml.m.data(), ml.c.data(), ml.k.data(), &nf, ml.fl.data(), ml.Fl.data(), &displacement,
            ml.result.data(), ml.work.data(), &status);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kModes * kLines);
}
BENCHMARK(modal_frf_one_call)->Unit(benchmark::kMillisecond);

// References over the same data, compiled for the same instruction set as
// the kernels: F / (k - m w^2 + i c w) in complex64, argument 0 with the
// complex<float> division, 1 written out as F (re - i im) / (re^2 + im^2)
// in single precision (no scaling: it overflows where the kernels do not).
void modal_frf_multiply_divide(benchmark::State& state) {
  ModalLists ml;
  const bool expanded = state.range(0) == 1;
  for (auto _ : state) {
    for (int i = 0; i < kModes; ++i) {
      const float m = ml.m[i], c = ml.c[i], k = ml.k[i];
      const float* f = ml.f_of(i);
      const float* F = ml.F_of(i);
      float* out = ml.out_of(i);
      vorsk::kernels::run_vectorised([&] {
        if (!expanded) {
          auto* q = reinterpret_cast<std::complex<float>*>(out);
          for (int j = 0; j < kLines; ++j) {
            const float w = f[j] * vorsk::kernels::kTwoPi;
            q[j] = std::complex<float>(F[2 * j], F[2 * j + 1]) / std::complex<float>(k - m * w * w, c * w);
          }
          return;
        }
        for (int j = 0; j < kLines; ++j) {
          const float w = f[j] * vorsk::kernels::kTwoPi;
          const float re = k - m * w * w, im = c * w;
          const float inv = 1.0f / (re * re + im * im);
          const float fr = F[2 * j], fi = F[2 * j + 1];
          out[2 * j] = (fr * re + fi * im) * inv;
          out[2 * j + 1] = (fi * re - fr * im) * inv;
        }
      });
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kModes * kLines);
}
BENCHMARK(modal_frf_multiply_divide)->Arg(0)->Arg(1)->ArgName("expanded")->Unit(benchmark::kMillisecond);

}  // namespace
