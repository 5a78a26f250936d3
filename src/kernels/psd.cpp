// PSD kernels: derivative order of a PSD, spectral moments and RMS values,
// level-crossing rates, coherent cross-spectra, modal cross-PSD terms and the
// quadratic forms that reduce a stress cross-spectral matrix.
#include <cmath>
#include <cstddef>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "vorsk/psd_area.h"

namespace {

constexpr float kTwoPiF = 6.2831855f;

// Complex single arithmetic on (re, im) pairs.
struct C {
  float re, im;
};
inline C at(const float* p, std::size_t i) { return {p[2 * i], p[2 * i + 1]}; }
inline C mul(C a, C b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline C conj(C a) { return {a.re, -a.im}; }

// Exponent of the weight (2 pi f)^e of a moment selector: 0, 2, 4.
int weight_exponent(int selector) { return selector == 1 ? 2 : selector == 2 ? 4 : 0; }

// Sum over the segments of the integral of (2 pi f)^e S(f) df, in double:
// each segment by the rule of vorsk/psd_area.h (VORSK_PSD_*).
double moment_sum(const float* f, const float* S, int n, int e, int rule) {
  double sum = 0.0;
  for (int i = 0; i + 1 < n; ++i) sum += VORSK_psd_interval_area(f[i], f[i + 1], S[i], S[i + 1], e, rule);
  return sum;
}

void report(const char* name, int kind, int code, int* status) { report_routine_error(name, &kind, &code, status); }

// Packed tensor index (xx, xy, yy, xz, yz, zz) of form index i (xx, yy, zz, xy, yz, xz).
constexpr int kFormOrder[6] = {0, 2, 5, 1, 4, 3};

}  // namespace

extern "C" {

void DUPORDR(const float* f, float* S, const int* n, const int* from, const int* to, int* status) {
  *status = 0;
  const float e = 2.0f * static_cast<float>(*to - *from);
  for (int i = 0; i < *n; ++i) S[i] *= std::pow(f[i] * kTwoPiF, e);
}

void DUPORDC(const float* f, float* S, const int* n, const int* from, const int* to, int* status) {
  *status = 0;
  const float e = 2.0f * static_cast<float>(*to - *from);
  for (int i = 0; i < *n; ++i) {
    const float factor = std::pow(f[i] * kTwoPiF, e);
    S[2 * i] *= factor;
    S[2 * i + 1] *= factor;
  }
}

void DUPRMS2(const float* f, const float* S, const int* n, const int* order, const int* scheme, float* result,
             int* status) {
  *status = 0;
  if (*scheme >= 2 && *scheme <= 5) {
    report("DUPRMS2", vorsk::status::kOwnCode, vorsk::status::kUnsupported, status);
    return;
  }
  if (*n < 2) {
    *result = 0.0f;
    return;
  }
  const double sum = moment_sum(f, S, *n, weight_exponent(*order), VORSK_PSD_POWER_LAW_NEAR_FLAT);
  *result = std::sqrt(static_cast<float>(sum));
}

void DUPMOM2(const float* f, const float* S, const int* n, const int* q, const int* curve, float* result,
             int* status) {
  *status = 0;
  if (*curve >= 3 && *curve <= 5) {
    report("DUPMOM2", vorsk::status::kOwnCode, vorsk::status::kUnsupported, status);
    return;
  }
  if (*n - 1 < 1) {
    *result = 0.0f;
    return;
  }
  const int rule = *curve == 2 ? VORSK_PSD_LINEAR : VORSK_PSD_POWER_LAW_EXACT_FLAT;
  *result = static_cast<float>(moment_sum(f, S, *n, weight_exponent(*q), rule));
}

void DUPLVX2(const float* f, const float* S, const int* n, const float* level, const int* option, float* result,
             int* status) {
  *status = 0;
  const int log_log = 1, order0 = 0, order1 = 1;
  float s0 = 0.0f, s2 = 0.0f;
  int st = 0;
  DUPRMS2(f, S, n, &order0, &log_log, &s0, &st);
  if (st == 0) DUPRMS2(f, S, n, &order1, &log_log, &s2, &st);
  if (st != 0) {
    report("DUPLVX2", vorsk::status::kCalleeCode, st, status);
    return;
  }
  // Levels and RMS values carry units: only 0 is treated as none.
  float x = 0.0f;
  if (*level > 0.0f) {
    if (s0 > 0.0f) {
      const float ratio = *level / s0;
      x = -0.5f * (ratio * ratio);
    } else {
      x = -5e11f;
    }
  }
  float rate = (s2 > 0.0f && s0 > 0.0f) ? std::exp(x) * s2 / s0 : 0.0f;
  if (*option == 1) rate *= 0.15915494f;
  *result = rate;
}

void DUCRSPC(const int* option, const float* f, const float* S1, const float* S2, float* out, const int* n,
             const float* param, int* status) {
  *status = 0;
  const bool delay = *option == 2;
  float c = 1.0f, s = 0.0f;
  if (!delay) {
    const float degrees = *param - 360.0f * std::trunc(*param / 360.0f);
    const float angle = degrees * (kTwoPiF / 360.0f);
    c = std::cos(angle);
    s = std::sin(angle);
  }
  vorsk::kernels::run_vectorised([&] {
    for (int i = 0; i < *n; ++i) {
      // The product in double: each density may lie anywhere in the range of
      // a float, their product not.
      const float m = static_cast<float>(std::sqrt(static_cast<double>(S1[2 * i]) * S2[2 * i]));
      if (delay) {
        const float angle = kTwoPiF * (f[i] * *param);
        c = std::cos(angle);
        s = std::sin(angle);
      }
      out[2 * i] = m * c;
      out[2 * i + 1] = -m * s;
    }
  });
}

void DUPCRMM(const float* A, const float* u, const float* z, const float* B, const float* w, float* out,
             const int* n, const int* flag, int* status) {
  *status = 0;
  const C a1 = at(A, 0), a2 = at(A, 1), b1 = at(B, 0), b2 = at(B, 1);
  const std::size_t count = *n > 0 ? static_cast<std::size_t>(*n) : 0;
  const bool both = *flag != 1;
  vorsk::kernels::run_vectorised([&] {
    for (std::size_t i = 0; i < count; ++i) {
      const C t = mul(mul(at(w, i), b1), mul(at(z, i), conj(mul(at(u, i), a1))));
      out[2 * i] += t.re;
      out[2 * i + 1] += t.im;
    }
    if (!both) return;
    for (std::size_t i = 0; i < count; ++i) {
      const C t = mul(mul(at(w, i), a2), conj(mul(mul(at(z, i), at(u, i)), b2)));
      out[2 * i] += t.re;
      out[2 * i + 1] += t.im;
    }
  });
}

void DUPCRME(const float* a, const float* u, const float* z, float* out, const int* n, const int* option,
             int* status) {
  *status = 0;
  const C factor = at(a, 0);
  const bool transposed = *option == 2;
  vorsk::kernels::run_vectorised([&] {
    for (int i = 0; i < *n; ++i) {
      const C t =
          transposed ? conj(mul(mul(at(z, i), at(u, i)), factor)) : mul(at(z, i), conj(mul(at(u, i), factor)));
      out[2 * i] -= t.re;
      out[2 * i + 1] -= t.im;
    }
  });
}

// The form holds at most six components; a larger n reads only the leading
// 6 x 6 block of M (M keeps its leading dimension n).
void DUPSDIR(const float* a, const float* M, const float* b, const int* n, float* result, int* status) {
  *status = 0;
  const int size = *n < 6 ? *n : 6;
  double sum = 0.0;
  for (int i = 0; i < size; ++i) {
    const float p = a[kFormOrder[i]];
    for (int j = 0; j < size; ++j) {
      const float q = b[kFormOrder[j]];
      sum += (p * M[i + static_cast<std::ptrdiff_t>(j) * *n]) * q;
    }
  }
  *result = static_cast<float>(sum);
}

void DUPSVMS(int form, const float* a, const float* b, float* result, int* status) {
  *status = 0;
  result[0] = result[1] = 0.0f;
  float scale = 1.0f, shear = 3.0f;
  if (form == 3) {
    scale = 4.0f * 0.11111111f;
    shear = 0.75f;
  } else if (form != 2) {
    return;
  }
  float Q[6][6] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) Q[i][j] = scale * (i == j ? 1.0f : -0.5f);
    Q[i + 3][i + 3] = scale * shear;
  }
  C sum{0.0f, 0.0f};
  for (int i = 0; i < 6; ++i) {
    const C ai = conj(at(a, static_cast<std::size_t>(kFormOrder[i])));
    for (int j = 0; j < 6; ++j) {
      if (Q[i][j] == 0.0f) continue;
      const C t = mul({ai.re * Q[i][j], ai.im * Q[i][j]}, at(b, static_cast<std::size_t>(kFormOrder[j])));
      sum.re += t.re;
      sum.im += t.im;
    }
  }
  result[0] = sum.re;
  result[1] = sum.im;
}

}  // extern "C"
