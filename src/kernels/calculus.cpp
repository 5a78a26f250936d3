// Differentiation and integration of one sampled function, in the time domain
// (difference quotients, trapezoidal rule) and in the frequency domain
// (multiplication or division by i*2*pi*f).
//
// Layouts of n points: real values y[n] (uniform abscissa) or records (x, y);
// complex values (re, im) pairs or records (x, re, im). The time kernels write
// their input layout and lower n by one; the frequency kernels always write
// complex values, (re, im) pairs or (f, re, im) records, and keep n.
#include "kernels/kernels.hpp"

namespace {

using namespace vorsk::kernels;
using Index = std::ptrdiff_t;

// A point of a sampled function: its abscissa (when stored) and its value.
struct Real {
  static constexpr int kValues = 1;
  using Value = float;
  static Value get(const float* v) { return v[0]; }
  static void put(float* v, Value y) { v[0] = y; }
  static Value minus(Value a, Value b) { return a - b; }
  static Value over(Value a, float d) { return a / d; }
};

struct Complex {
  static constexpr int kValues = 2;
  using Value = cplx_t;
  static Value get(const float* v) { return {v[0], v[1]}; }
  static void put(float* v, Value y) {
    v[0] = y.re;
    v[1] = y.im;
  }
  static Value minus(Value a, Value b) { return subtract(a, b); }
  // Division by a real step through the complex division.
  static Value over(Value a, float d) { return divide(a, cplx_t{d, 0.0f}); }
};

// Difference quotients on a uniform abscissa.
template <class K>
void differentiate_uniform(int* n, float dt, const float* y, float* out) {
  if (dt == 0.0f) return;
  constexpr Index w = K::kValues;
  const Index count = *n;
  for (Index k = 0; k + 1 < count; ++k)
    K::put(out + k * w, K::over(K::minus(K::get(y + (k + 1) * w), K::get(y + k * w)), dt));
  *n -= 1;
}

// Difference quotients on an explicit abscissa. At a repeated abscissa the
// sample value is passed on and the next quotient spans from the sample
// before the repeat.
template <class K>
void differentiate_explicit(int* n, const float* y, float* out) {
  constexpr Index w = K::kValues + 1;
  const Index count = *n;
  if (count >= 1) {
    typename K::Value left = K::get(y + 1);
    for (Index k = 0; k + 1 < count; ++k) {
      const float* a = y + k * w;
      const float* b = a + w;
      float* o = out + k * w;
      o[0] = b[0];
      const float dx = b[0] - a[0];
      const typename K::Value value = K::get(b + 1);
      if (dx != 0.0f) {
        K::put(o + 1, K::over(K::minus(value, left), dx));
        left = value;
      } else {
        K::put(o + 1, value);
      }
    }
  }
  *n -= 1;
}

// Trapezoidal rule with a running sum in double precision; out[k] is the
// integral from the first abscissa to abscissa k + 1.
template <int Values, bool Explicit>
void integrate_time(int* n, float dt, const float* y, float* out) {
  constexpr Index w = Values + (Explicit ? 1 : 0);
  constexpr Index first = Explicit ? 1 : 0;
  double sum[Values] = {};
  const Index count = *n;
  for (Index k = 0; k + 1 < count; ++k) {
    const float* a = y + k * w;
    const float* b = a + w;
    float* o = out + k * w;
    const double step = Explicit ? static_cast<double>(b[0] - a[0]) : static_cast<double>(dt);
    if constexpr (Explicit) o[0] = b[0];
    for (int p = 0; p < Values; ++p) {
      sum[p] += (static_cast<double>(b[first + p]) + static_cast<double>(a[first + p])) * 0.5 * step;
      o[first + p] = static_cast<float>(sum[p]);
    }
  }
  *n -= 1;
}

// Frequency of point i of a uniform list.
float uniform_frequency(Index i, float df, float f0) { return static_cast<float>(i) * df + f0; }

// Multiplication by i*w (differentiate) or division by it (integrate) of n
// values; frequency(i) gives the frequency of point i. Output: (re, im)
// pairs, preceded by f when explicit.
template <class K, bool Explicit, bool Integrate, class Frequency>
void frequency_kernel(Index n, const float* y, float* out, Frequency frequency) {
  constexpr Index in_width = K::kValues + (Explicit ? 1 : 0);
  constexpr Index out_width = Explicit ? 3 : 2;
  for (Index i = 0; i < n; ++i) {
    const float f = frequency(i);
    const float w = f * kTwoPi;
    const float* in = y + i * in_width + (Explicit ? 1 : 0);
    float* o = out + i * out_width;
    if constexpr (Explicit) o[0] = f;
    cplx_t result;
    if constexpr (!Integrate) {
      if constexpr (K::kValues == 2) result = {-(w * in[1]), w * in[0]};
      else result = {0.0f, w * in[0]};
    } else if (f == 0.0f) {
      // Integration at zero frequency has no finite value: 0 is given, at
      // the first point and at any later point of frequency 0.
      result = {0.0f, 0.0f};
    } else {
      if constexpr (K::kValues == 2) result = divide(cplx_t{in[0], in[1]}, cplx_t{0.0f, w});
      else result = {0.0f, -(in[0] / w)};
    }
    o[out_width - 2] = result.re;
    o[out_width - 1] = result.im;
  }
}

template <class K, bool Integrate>
void frequency_uniform(const int* n, const float* df, const float* f0, const float* y, float* out) {
  const float step = *df, start = *f0;
  frequency_kernel<K, false, Integrate>(*n, y, out, [=](Index i) { return uniform_frequency(i, step, start); });
}

template <class K, bool Integrate>
void frequency_explicit(const int* n, const float* y, float* out) {
  constexpr Index width = K::kValues + 1;
  frequency_kernel<K, true, Integrate>(*n, y, out, [=](Index i) { return y[i * width]; });
}

}  // namespace

extern "C" {

void DUDTU2(int* n, const float* dt, const float* y, float* out) { differentiate_uniform<Real>(n, *dt, y, out); }
void DUDTU5(int* n, const float* dt, const float* y, float* out) { differentiate_uniform<Complex>(n, *dt, y, out); }
void DUDTP2(int* n, const float* y, float* out) { differentiate_explicit<Real>(n, y, out); }
void DUDTP5(int* n, const float* y, float* out) { differentiate_explicit<Complex>(n, y, out); }

void DUDFU2(const int* n, const float* df, const float* f0, const float* y, float* out) {
  frequency_uniform<Real, false>(n, df, f0, y, out);
}
void DUDFU5(const int* n, const float* df, const float* f0, const float* y, float* out) {
  frequency_uniform<Complex, false>(n, df, f0, y, out);
}
void DUDFP2(const int* n, const float* y, float* out) { frequency_explicit<Real, false>(n, y, out); }
void DUDFP5(const int* n, const float* y, float* out) { frequency_explicit<Complex, false>(n, y, out); }

void DUITU2(int* n, const float* dt, const float* y, float* out) {
  if (*dt != 0.0f) integrate_time<1, false>(n, *dt, y, out);
}
void DUITU5(int* n, const float* dt, const float* y, float* out) {
  if (*dt != 0.0f) integrate_time<2, false>(n, *dt, y, out);
}
void DUITP2(int* n, const float* y, float* out) { integrate_time<1, true>(n, 0.0f, y, out); }
void DUITP5(int* n, const float* y, float* out) { integrate_time<2, true>(n, 0.0f, y, out); }

void DUIFU2(const int* n, const float* df, const float* f0, const float* y, float* out) {
  frequency_uniform<Real, true>(n, df, f0, y, out);
}
void DUIFU5(const int* n, const float* df, const float* f0, const float* y, float* out) {
  frequency_uniform<Complex, true>(n, df, f0, y, out);
}
void DUIFP2(const int* n, const float* y, float* out) { frequency_explicit<Real, true>(n, y, out); }
void DUIFP5(const int* n, const float* y, float* out) { frequency_explicit<Complex, true>(n, y, out); }

void DUDIFFT(const int* type, const int* form, int* n, const float* dt, const float* y, float* out) {
  const bool uniform = *form == kUniformAbscissa, explicit_x = *form == kExplicitAbscissa;
  if (*type == kRealSingle) {
    if (uniform) DUDTU2(n, dt, y, out);
    else if (explicit_x) DUDTP2(n, y, out);
  } else if (*type == kComplexSingle) {
    if (uniform) DUDTU5(n, dt, y, out);
    else if (explicit_x) DUDTP5(n, y, out);
  }
}

void DUINTGT(const int* type, const int* form, int* n, const float* dt, const float* y, float* out) {
  const bool uniform = *form == kUniformAbscissa, explicit_x = *form == kExplicitAbscissa;
  if (*type == kRealSingle) {
    if (uniform) DUITU2(n, dt, y, out);
    else if (explicit_x) DUITP2(n, y, out);
  } else if (*type == kComplexSingle) {
    if (uniform) DUITU5(n, dt, y, out);
    else if (explicit_x) DUITP5(n, y, out);
  }
}

void DUDIFFF(const int* type, const int* form, int* n, const float* df, const float* f0, const float* y, float* out,
             int* status) {
  *status = 1;
  const bool uniform = *form == kUniformAbscissa, explicit_x = *form == kExplicitAbscissa;
  if (!(uniform || explicit_x) || !(*type == kRealSingle || *type == kComplexSingle)) return;
  if (*type == kRealSingle) uniform ? DUDFU2(n, df, f0, y, out) : DUDFP2(n, y, out);
  else uniform ? DUDFU5(n, df, f0, y, out) : DUDFP5(n, y, out);
  *status = 0;
}

void DUINTGF(const int* type, const int* form, int* n, const float* df, const float* f0, const float* y, float* out,
             int* status) {
  *status = 1;
  const bool uniform = *form == kUniformAbscissa, explicit_x = *form == kExplicitAbscissa;
  if (!(uniform || explicit_x) || !(*type == kRealSingle || *type == kComplexSingle)) return;
  if (*type == kRealSingle) uniform ? DUIFU2(n, df, f0, y, out) : DUIFP2(n, y, out);
  else uniform ? DUIFU5(n, df, f0, y, out) : DUIFP5(n, y, out);
  *status = 0;
}

}  // extern "C"
