// Peak over one cycle of a scalar derived from a harmonic (complex) vector or
// stress/strain tensor, with the phase angle at which it occurs.
//
// Modes 1 and 2 (vector magnitude, equivalent value) sweep the phase in
// 1-degree steps; their angle θ is the phase at which the real components are
// Re(z e^{iθ}).
//
// Modes 3-5 report the angle θ at which the real components are
// A cos(θ - φ) = re cos θ + im sin θ. Modes 3 and 4 report it in [0, 2π):
// the phase at which the largest principal value by magnitude is tensile, so
// that (peak cos θ, peak sin θ) keeps the sign of a compressive peak. The maximum shear in the plane (mode 5,
// dimension 1) has a closed form: its square is a constant plus a single
// harmonic in 2θ. The largest principal value by magnitude (mode 3, both
// dimensions) and the maximum shear in three dimensions are not single
// harmonics, so they are searched: a coarse sweep of half a cycle (the
// quantities repeat after π) followed by a refinement (Brent's method) of
// each promising bracket. Each quantity is the support function of a convex set on
// the unit circle of (cos θ, sin θ), so a sample at distance δ from the true
// peak M is at least M cos δ; brackets whose best sample is further below the
// best sample than that bound allows are skipped.
#include <algorithm>
#include <cmath>

#include "kernels/kernels.hpp"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kCoarse = 32;             // samples over half a cycle (5.625 degrees apart)
constexpr int kMaxBrackets = 3;

// The quantities of a real state at one phase.
struct State {
  double largest;  // largest principal value by magnitude
  double half;     // half the spread of the principal values (in the plane: the Mohr radius)
  double signed_largest;  // that principal value with its sign
};

// Principal quantities of the real tensor s (shears already halved for strains).
State plane_state(const double* s) {
  const double m = (s[0] + s[2]) / 2.0;
  const double r = std::hypot(s[1], (s[0] - s[2]) / 2.0);
  return {std::fabs(m) + r, r, m >= 0.0 ? m + r : m - r};
}

State solid_state(const double* s) {
  const double q = (s[0] + s[2] + s[5]) / 3.0;
  const double d0 = s[0] - q, d1 = s[2] - q, d2 = s[5] - q;
  const double off = s[1] * s[1] + s[3] * s[3] + s[4] * s[4];
  const double p2 = d0 * d0 + d1 * d1 + d2 * d2 + 2.0 * off;
  if (!(p2 > 0.0)) return {std::fabs(q), 0.0, q};  // three equal principal values
  const double p = std::sqrt(p2 / 6.0);
  const double b00 = d0 / p, b11 = d1 / p, b22 = d2 / p, b01 = s[1] / p, b02 = s[3] / p, b12 = s[4] / p;
  double r = (b00 * (b11 * b22 - b12 * b12) - b01 * (b01 * b22 - b12 * b02) + b02 * (b01 * b12 - b11 * b02)) / 2.0;
  r = std::clamp(r, -1.0, 1.0);
  const double phi = std::acos(r) / 3.0;
  const double top = q + 2.0 * p * std::cos(phi);
  const double bottom = q + 2.0 * p * std::cos(phi + 2.0 * kPi / 3.0);
  return {std::max(std::fabs(top), std::fabs(bottom)), (top - bottom) / 2.0,
          std::fabs(top) >= std::fabs(bottom) ? top : bottom};
}

// The complex tensor as real and imaginary parts, shears halved for strains.
struct Harmonic {
  double re[6], im[6];
  bool plane;

  State at(double theta) const {
    const double c = std::cos(theta), s = std::sin(theta);
    double x[6];
    for (int i = 0; i < 6; ++i) x[i] = re[i] * c + im[i] * s;
    return plane ? plane_state(x) : solid_state(x);
  }
};

// Brent's method (parabolic steps with golden-section fallback) for the
// largest value of `value(at(θ))` on [lo, hi], starting from the sample
// (mid, f_mid) that is at least as large as the values at lo and hi. Writes
// the phase of the best value found and returns that value.
template <class Value>
double refine(const Harmonic& h, Value value, double lo, double mid, double hi, double f_mid, double& best) {
  constexpr double kCGold = 0.3819660112501051;
  constexpr double kTol = 1e-7;  // radians
  constexpr int kMaxIterations = 60;
  double a = lo, b = hi;
  double x = mid, w = mid, v = mid;
  double fx = -f_mid, fw = fx, fv = fx;  // minimise -value
  double d = 0.0, e = 0.0;
  for (int it = 0; it < kMaxIterations; ++it) {
    const double xm = 0.5 * (a + b);
    const double tol1 = kTol, tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) break;
    bool golden = true;
    if (std::fabs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double previous = e;
      e = d;
      if (!(std::fabs(p) >= std::fabs(0.5 * q * previous) || p <= q * (a - x) || p >= q * (b - x))) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = xm >= x ? tol1 : -tol1;
        golden = false;
      }
    }
    if (golden) {
      e = x >= xm ? a - x : b - x;
      d = kCGold * e;
    }
    const double u = std::fabs(d) >= tol1 ? x + d : x + (d >= 0.0 ? tol1 : -tol1);
    const double fu = -value(h.at(u));
    if (fu <= fx) {
      if (u >= x) a = x; else b = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = u, fx = fu;
    } else {
      if (u < x) a = u; else b = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw;
        w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }
  best = x;
  return -fx;
}

// Phase in [0, π) of the largest value of `value(at(θ))`; writes the peak.
template <class Value>
double search(const Harmonic& h, Value value, double& peak) {
  const double step = kPi / kCoarse;
  double samples[kCoarse];
  int best = 0;
  for (int i = 0; i < kCoarse; ++i) {
    samples[i] = value(h.at(i * step));
    if (samples[i] > samples[best]) best = i;
  }
  peak = samples[best];
  double theta = best * step;
  if (!(peak > 0.0)) return theta;
  // Candidate brackets: local maxima of the samples (cyclic) close enough to
  // the best sample to hide the peak, the best first.
  const double reach = peak * std::cos(step);
  int candidates[kCoarse];
  int count = 0;
  for (int i = 0; i < kCoarse; ++i) {
    const double before = samples[(i + kCoarse - 1) % kCoarse], after = samples[(i + 1) % kCoarse];
    if ((i == best || (samples[i] > before && samples[i] >= after)) && samples[i] >= reach) candidates[count++] = i;
  }
  std::sort(candidates, candidates + count, [&](int a, int b) { return samples[a] > samples[b]; });
  count = std::min(count, kMaxBrackets);
  for (int n = 0; n < count; ++n) {
    const int i = candidates[n];
    double x = i * step;
    const double f = refine(h, value, x - step, x, x + step, samples[i], x);
    if (f > peak) {
      peak = f;
      theta = x;
    }
  }
  theta = std::fmod(theta, kPi);
  if (theta < 0.0) theta += kPi;
  return theta;
}

// Maximum shear in the plane: θ* = ½ atan2(S, C) maximises the Mohr radius,
// whose square is a constant plus Re(W e^{-2iθ}) with W = (z1 - z3)² + 4 z2²
// (the in-plane components only; z2 the tensor shear, so an engineering shear
// strain enters halved). Writes the peak and returns θ*.
float plane_shear_peak(const float* z, bool strain, float& peak) {
  double A[3], phi[3];
  for (int k = 0; k < 3; ++k) {
    const float re = z[2 * k], im = z[2 * k + 1];
    A[k] = std::sqrt(re * re + im * im);
    phi[k] = std::atan2(im, re);
  }
  const double a2 = strain ? A[1] / 2.0 : A[1];
  const double S = A[0] * A[0] * std::sin(2.0 * phi[0]) + A[2] * A[2] * std::sin(2.0 * phi[2]) -
                   2.0 * A[0] * A[2] * std::sin(phi[0] + phi[2]) + 4.0 * a2 * a2 * std::sin(2.0 * phi[1]);
  const double C = A[0] * A[0] * std::cos(2.0 * phi[0]) + A[2] * A[2] * std::cos(2.0 * phi[2]) -
                   2.0 * A[0] * A[2] * std::cos(phi[0] + phi[2]) + 4.0 * a2 * a2 * std::cos(2.0 * phi[1]);
  const float theta = static_cast<float>(0.5 * std::atan2(S, C));
  float s[3];
  for (int k = 0; k < 3; ++k) s[k] = static_cast<float>(A[k] * std::cos(theta - phi[k]));
  if (strain) s[1] /= 2.0f;
  const float half = (s[0] - s[2]) / 2.0f;
  const float r = static_cast<float>(std::sqrt(static_cast<double>(s[1]) * s[1] + static_cast<double>(half) * half));
  peak = strain ? 2.0f * r : r;
  return theta;
}

// Sweep of one cycle in 1-degree steps; the last of equal values wins.
template <class Value>
void sweep(const float* z, Value value, float& peak, float& angle) {
  for (int k = 0; k < 360; ++k) {
    const float theta = static_cast<float>(k) * 0.017453292f;
    const float c = std::cos(theta), s = std::sin(theta);
    float r[6];
    for (int i = 0; i < 6; ++i) r[i] = z[2 * i] * c - z[2 * i + 1] * s;
    const float v = value(r);
    if (v >= peak) {
      peak = v;
      angle = theta;
    }
  }
}

}  // namespace

extern "C" {

void DUSPHPK(int mode, int dimension, const int* code, const float* z, float* peak, float* angle, int* flag) {
  *flag = 0;
  if (mode < 1 || mode > 5) {
    *flag = 1;
    return;
  }
  *peak = 0.0f;
  *angle = 0.0f;
  if (mode == 1) {
    sweep(z, [](const float* r) { return std::sqrt(r[1] * r[1] + r[0] * r[0] + r[2] * r[2]); }, *peak, *angle);
    return;
  }
  if (mode == 2) {
    sweep(z, [code](const float* r) {
      float v = 0.0f;
      DUSVMIS(r, code, &v);
      return v;
    }, *peak, *angle);
    return;
  }
  const bool strain = DUSSTRN(code);
  const bool plane = dimension == 1;
  if (mode == 5 && plane) {
    *angle = plane_shear_peak(z, strain, *peak);
    return;
  }
  Harmonic h{};
  h.plane = plane;
  for (int i = 0; i < 6; ++i) {
    const bool shear = i == 1 || i == 3 || i == 4;
    const double scale = strain && shear ? 0.5 : 1.0;
    h.re[i] = z[2 * i] * scale;
    h.im[i] = z[2 * i + 1] * scale;
  }
  // Maximum shear T: half the spread for stresses, the full spread for strains.
  const double shear_factor = strain ? 2.0 : 1.0;
  double value = 0.0;
  double theta;
  if (mode == 5) {
    theta = search(h, [](const State& s) { return s.half; }, value);
    value *= shear_factor;
  } else {
    theta = search(h, [](const State& s) { return s.largest; }, value);
    // The phase half a cycle on, where that principal value is tensile, when
    // it is compressive at θ: (peak cos θ, peak sin θ) then keeps its sign.
    if (h.at(theta).signed_largest < 0.0) theta += kPi;
    if (mode == 4) {
      // V - 2T for stresses, V - T for strains: twice the half spread either way.
      value = value - 2.0 * h.at(theta).half;
    }
  }
  *peak = static_cast<float>(value);
  *angle = static_cast<float>(theta);
}

}  // extern "C"
