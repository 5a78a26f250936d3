// Modal transient integration: the uncoupled modal equations m q'' + c q' + k q = F
// over a uniform time grid, one mode at a time, in consecutive blocks.
//
// Arithmetic is double precision on single-precision inputs; every stored value
// is rounded to single precision. Divergence is tested on magnitudes (a
// response running off towards minus infinity, or turning into NaN, fails as
// surely as one running towards plus infinity).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "kernels/kernels.hpp"

namespace {

constexpr double kExpGuard = 25.0;     // exponents stay below e^25
constexpr double kOverflow = 1e25;     // exact recurrence and first-order scheme
constexpr double kNewmarkLimit = 1e31;

enum IntegratorStatus { kDone = 0, kNotApplicable = 1, kUnsafe = 2 };

// Which of displacement, velocity, acceleration an output selector asks for.
struct Selection {
  bool x = false, v = false, a = false;
};

bool select_outputs(int selector, Selection& s) {
  static constexpr Selection kTable[7] = {{true, false, false}, {false, true, false}, {false, false, true},
                                          {true, true, false},  {false, true, true},  {true, false, true},
                                          {true, true, true}};
  if (selector < 1 || selector > 7) return false;
  s = kTable[selector - 1];
  return true;
}

// True when |value| <= limit (false for NaN).
bool within(double value, double limit) { return std::fabs(value) <= limit; }

// phi_1..phi_3 of z: phi_k(z) = sum over j >= 0 of z^j / (j + k)!, that is
// phi_1 = (e^z - 1)/z, phi_2 = (phi_1 - 1)/z, phi_3 = (phi_2 - 1/2)/z. The
// series is used near 0 where the quotients cancel.
struct Phi {
  double p1, p2, p3;
};

Phi phi(double z) {
  if (std::fabs(z) < 0.5) {
    // Horner sums of z^j/(j+k)!; 20 terms reach double rounding for |z| < 0.5.
    double inv_fact[24];
    inv_fact[0] = 1.0;
    for (int i = 1; i < 24; ++i) inv_fact[i] = inv_fact[i - 1] / i;
    double p1 = 0.0, p2 = 0.0, p3 = 0.0;
    for (int j = 20; j >= 0; --j) {
      p1 = p1 * z + inv_fact[j + 1];
      p2 = p2 * z + inv_fact[j + 2];
      p3 = p3 * z + inv_fact[j + 3];
    }
    return {p1, p2, p3};
  }
  const double p1 = std::expm1(z) / z;
  const double p2 = (p1 - 1.0) / z;
  const double p3 = (p2 - 0.5) / z;
  return {p1, p2, p3};
}

// One step of the exact recurrence: x' = A x + B v + C F0 + D F1,
// v' = Bp x + Ap v + Cp F0 + Dp F1.
struct Step {
  double A, B, C, D, Ap, Bp, Cp, Dp;
};

// The exact step through the series of Z = h M, M = [[0, 1], [-k/m, -c/m]]
// the matrix of the state (x, v): with E = e^Z = sum Z^j/j!,
// P1 = sum Z^j/(j+1)! and P2 = sum Z^j/(j+2)!, the step from a load linear in
// the step is y1 = E y0 + h (P1 - P2) g0 + h P2 g1, g = (0, F/m). It gives the
// coefficients of the closed forms below without their cancellation, which
// grows like (step x frequency)^-3 and spoils slow damped modes; it is used
// while the spectral radius of Z is at most 1 (30 terms reach double rounding).
void series_coefficients(double m, double w2, double two_sigma, double h, Step& s) {
  using M2 = std::array<double, 4>;  // row-major 2 x 2
  const M2 z = {0.0, h, -w2 * h, -two_sigma * h};
  auto horner = [&](int k) {
    constexpr int kTerms = 30;
    double inv_fact[kTerms + 3];
    inv_fact[0] = 1.0;
    for (int i = 1; i < kTerms + 3; ++i) inv_fact[i] = inv_fact[i - 1] / i;
    M2 acc = {inv_fact[kTerms + k], 0.0, 0.0, inv_fact[kTerms + k]};
    for (int j = kTerms - 1; j >= 0; --j) {
      const M2 p = {acc[0] * z[0] + acc[1] * z[2], acc[0] * z[1] + acc[1] * z[3], acc[2] * z[0] + acc[3] * z[2],
                    acc[2] * z[1] + acc[3] * z[3]};
      acc = {p[0] + inv_fact[j + k], p[1], p[2], p[3] + inv_fact[j + k]};
    }
    return acc;
  };
  const M2 e = horner(0), p1 = horner(1), p2 = horner(2);
  s.A = e[0];
  s.B = e[1];
  s.Bp = e[2];
  s.Ap = e[3];
  s.C = h * (p1[1] - p2[1]) / m;
  s.D = h * p2[1] / m;
  s.Cp = h * (p1[3] - p2[3]) / m;
  s.Dp = h * p2[3] / m;
}

// Coefficients of the exact step for a load linear within the step, or a
// status of kUnsafe when an exponent would pass the guard.
int exact_coefficients(double m, double c, double k, double h, Step& s) {
  const double sigma = c / (2.0 * m);
  const double w2 = k / m;
  const double wd = std::sqrt(std::fabs(w2 - sigma * sigma));
  if (std::sqrt(wd * wd + sigma * sigma) * h < 1e-6) {
    // Small step: the free mass.
    s = {1.0, h, h * h / (3.0 * m), h * h / (6.0 * m), 1.0, 0.0, h / (2.0 * m), h / (2.0 * m)};
    return kDone;
  }
  if (std::fabs(w2) < 1e-6) {
    // No stiffness: v' + 2 sigma v = F/m. Written with phi functions of
    // z = -2 sigma h, which equal the closed-form quotients and stay exact as
    // the damping goes to 0 (the rigid body, where the quotients divide by 0).
    if (-2.0 * sigma * h > kExpGuard) return kUnsafe;
    const double z = -2.0 * sigma * h;
    const Phi p = phi(z);
    const double e = std::exp(z);
    s = {1.0, h * p.p1, h * h * (p.p2 - p.p3) / m, h * h * p.p3 / m,
         e,   0.0,      h * (p.p1 - p.p2) / m,     h * p.p2 / m};
    return kDone;
  }
  // Relative to |Ω²|: a negative stiffness has two real roots and takes the
  // real-exponential (overdamped) form with its guard, not the oscillating one.
  const double ratio = (w2 - sigma * sigma) / std::fabs(w2);
  const bool guarded = ratio <= -1e-8 ? ((wd - sigma) * h > kExpGuard || -(wd + sigma) * h > kExpGuard)
                                      : -sigma * h > kExpGuard;
  if (guarded) return kUnsafe;
  if ((std::fabs(sigma) + wd) * h <= 1.0) {
    series_coefficients(m, w2, 2.0 * sigma, h, s);
    return kDone;
  }
  if (ratio <= -1e-8) {
    // Overdamped.
    if ((wd - sigma) * h > kExpGuard || -(wd + sigma) * h > kExpGuard) return kUnsafe;
    const double e1 = std::exp(-(wd + sigma) * h);
    const double e2 = std::exp((wd - sigma) * h);
    const double n = 2.0 * h * k * wd;
    const double g = h * w2 + sigma;
    const double lo = (wd - sigma) * (wd - sigma) / w2;
    const double hi = (wd + sigma) * (wd + sigma) / w2;
    s.A = (e1 * (wd - sigma) + e2 * (wd + sigma)) / (2.0 * wd);
    s.B = (e2 - e1) / (2.0 * wd);
    s.C = ((lo - (wd - sigma) * h) * e1 - (hi + (wd + sigma) * h) * e2 + 4.0 * wd * sigma / w2) / n;
    s.D = (hi * e2 - lo * e1 + 2.0 * wd * h - 4.0 * sigma * wd / w2) / n;
    s.Ap = (e1 * (wd + sigma) + e2 * (wd - sigma)) / (2.0 * wd);
    s.Bp = -w2 * (e2 - e1) / (2.0 * wd);
    s.Cp = ((g + wd) * e2 - (g - wd) * e1 - 2.0 * wd) / n;
    s.Dp = ((sigma - wd) * e1 - (wd + sigma) * e2 + 2.0 * wd) / n;
    return kDone;
  }
  if (std::fabs(ratio) < 1e-8) {
    // Critically damped.
    if (-sigma * h > kExpGuard) return kUnsafe;
    const double e = std::exp(-sigma * h);
    const double n = h * k;
    const double sh = sigma * h;
    s.A = (1.0 + sh) * e;
    s.B = h * e;
    s.C = (2.0 / sigma - (2.0 * sh + 2.0 + sh * sh) * e / sigma) / n;
    s.D = ((sh + 2.0) * e + sh - 2.0) / (n * sigma);
    s.Ap = (1.0 - sh) * e;
    s.Bp = -sigma * sigma * h * e;
    s.Cp = ((sh * sh + sh + 1.0) * e - 1.0) / n;
    s.Dp = (1.0 - (1.0 + sh) * e) / n;
    return kDone;
  }
  // Underdamped.
  if (-sigma * h > kExpGuard) return kUnsafe;
  const double sn = std::sin(wd * h);
  const double o = std::cos(wd * h);
  const double e = std::exp(-sigma * h);
  const double q = (wd * wd - sigma * sigma) / w2;
  const double t = 2.0 * sigma * wd / w2;
  const double n = h * k * wd;
  s.A = (o + sigma * sn / wd) * e;
  s.B = sn * e / wd;
  s.C = (((q - sigma * h) * sn - (t + wd * h) * o) * e + t) / n;
  s.D = ((t * o - q * sn) * e + wd * h - t) / n;
  s.Ap = (o - sigma * sn / wd) * e;
  s.Bp = -(w2 / wd) * sn * e;
  s.Cp = (((h * w2 + sigma) * sn + wd * o) * e - wd) / n;
  s.Dp = (wd - (sigma * sn + wd * o) * e) / n;
  return kDone;
}

// The step loop of the exact recurrence, with the stores chosen at compile time.
template <bool X, bool V, bool A>
int exact_loop(const Step& s, double inv_m, double two_sigma, double w2, std::span<const float> F, double& x,
               double& v, float* xout, float* vout, float* aout) {
  double xc = x, vc = v;
  for (std::size_t j = 1; j < F.size(); ++j) {
    const double f0 = F[j - 1], f1 = F[j];
    const double xn = s.A * xc + s.B * vc + s.C * f0 + s.D * f1;
    const double vn = s.Bp * xc + s.Ap * vc + s.Cp * f0 + s.Dp * f1;
    if (!within(xn, kOverflow) || !within(vn, kOverflow)) return kUnsafe;
    xc = xn;
    vc = vn;
    if constexpr (X) xout[j] = static_cast<float>(xc);
    if constexpr (V) vout[j] = static_cast<float>(vc);
    if constexpr (A) aout[j] = static_cast<float>(f1 * inv_m - two_sigma * vc - w2 * xc);
  }
  x = xc;
  v = vc;
  return kDone;
}

template <bool X, bool V, bool A>
int newmark_loop(double m, double c, double k, double h, std::span<const float> F, double& x, double& v,
                 double& a, float* xout, float* vout, float* aout) {
  // The effective mass is inverted once: a multiplication in the step keeps
  // the division off the recurrence's critical path.
  const double inv_mass = 1.0 / (m + c * h / 2.0 + k * h * h / 4.0);
  double xc = x, vc = v, ac = a;
  for (std::size_t j = 1; j < F.size(); ++j) {
    const double an = (F[j] - c * (vc + (h / 2.0) * ac) - k * (xc + h * vc + (h * h / 4.0) * ac)) * inv_mass;
    if (!within(an, kNewmarkLimit)) return kUnsafe;
    const double xn = xc + h * vc + (h * h / 4.0) * (an + ac);
    const double vn = vc + (h / 2.0) * (an + ac);
    if constexpr (X) xout[j] = static_cast<float>(xn);
    if constexpr (V) vout[j] = static_cast<float>(vn);
    if constexpr (A) aout[j] = static_cast<float>(an);
    if (!within(xn, kNewmarkLimit) || !within(vn, kNewmarkLimit)) return kUnsafe;
    xc = xn;
    vc = vn;
    ac = an;
  }
  x = xc;
  v = vc;
  a = ac;
  return kDone;
}

// Runs `loop<X, V, A>` for the selection.
template <class Loop>
int dispatch(const Selection& s, Loop&& loop) {
  const int key = (s.x ? 4 : 0) | (s.v ? 2 : 0) | (s.a ? 1 : 0);
  switch (key) {
    case 4: return loop.template operator()<true, false, false>();
    case 2: return loop.template operator()<false, true, false>();
    case 1: return loop.template operator()<false, false, true>();
    case 6: return loop.template operator()<true, true, false>();
    case 3: return loop.template operator()<false, true, true>();
    case 5: return loop.template operator()<true, false, true>();
    default: return loop.template operator()<true, true, true>();
  }
}

// Checks the common inputs of the single-mode steppers: status := done (and
// nothing to do) without steps or with an unknown selector, not applicable
// without mass; true when stepping may start.
bool accept_single_mode(float mass, int steps, int selector, Selection& sel, int* status) {
  *status = kDone;
  if (steps < 1 || !select_outputs(selector, sel)) return false;
  if (!(std::fabs(static_cast<double>(mass)) > 0.0)) {
    *status = kNotApplicable;
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void DUMTEXA(const float* m, const float* c, const float* k, const float* h, const int* nt, const float* F,
             const int* selector, float* xs, float* vs, float* xout, float* vout, float* aout, int* status) {
  Selection sel;
  if (!accept_single_mode(*m, *nt, *selector, sel, status)) return;
  const double mass = *m;
  const double damping = *c, stiffness = *k, step = *h;
  Step s{};
  if (const int st = exact_coefficients(mass, damping, stiffness, step, s); st != kDone) {
    *status = st;
    return;
  }
  const double two_sigma = damping / mass;
  const double w2 = stiffness / mass;
  double x = *xs, v = *vs;
  if (sel.x) xout[0] = static_cast<float>(x);
  if (sel.v) vout[0] = static_cast<float>(v);
  if (sel.a) aout[0] = static_cast<float>(F[0] / mass - two_sigma * v - w2 * x);
  const std::span<const float> load(F, static_cast<std::size_t>(*nt) + 1);
  int st = kDone;
  vorsk::kernels::run_vectorised([&] {
    st = dispatch(sel, [&]<bool X, bool V, bool A>() {
      return exact_loop<X, V, A>(s, 1.0 / mass, two_sigma, w2, load, x, v, xout, vout, aout);
    });
  });
  if (st != kDone) {
    *status = st;
    return;
  }
  *xs = static_cast<float>(x);
  *vs = static_cast<float>(v);
}

void DUMTNEW(const float* m, const float* c, const float* k, const float* h, const int* nt, const float* F,
             const int* selector, float* xs, float* vs, float* xout, float* vout, float* aout, int* status) {
  Selection sel;
  if (!accept_single_mode(*m, *nt, *selector, sel, status)) return;
  const double mass = *m;
  const double damping = *c, stiffness = *k, step = *h;
  double x = *xs, v = *vs;
  double a = (F[0] - (damping * v + stiffness * x)) / mass;
  if (sel.x) xout[0] = static_cast<float>(x);
  if (sel.v) vout[0] = static_cast<float>(v);
  if (sel.a) aout[0] = static_cast<float>(a);
  const std::span<const float> load(F, static_cast<std::size_t>(*nt) + 1);
  int st = kDone;
  vorsk::kernels::run_vectorised([&] {
    st = dispatch(sel, [&]<bool X, bool V, bool A>() {
      return newmark_loop<X, V, A>(mass, damping, stiffness, step, load, x, v, a, xout, vout, aout);
    });
  });
  if (st != kDone) {
    *status = st;
    return;
  }
  *xs = static_cast<float>(x);
  *vs = static_cast<float>(v);
}

// Stepping rule: the exact solution of c q' + k q = F for a load linear within
// each step (the first-order counterpart of the exact recurrence). With
// lambda = k/c and z = -lambda h,
//   q_j = e^z q_{j-1} + (h/c) (F_{j-1} (phi_1(z) - phi_2(z)) + F_j phi_2(z)),
// unconditionally stable for k/c >= 0 and exact for any step; k = 0 gives the
// trapezoid rule q_j = q_{j-1} + h (F_{j-1} + F_j) / (2c). The rate written
// at each point is (F_j - k q_j)/c.
void DUMTFO1(const float* c, const float* k, const float* h, const int* nt, const float* F, const int* selector,
             float* xs, float* xout, float* rout, int* status) {
  *status = kDone;
  if (*selector < 1 || *selector > 3 || *nt < 1) return;
  const double damping = *c, stiffness = *k, step = *h;
  if (damping == 0.0 || (stiffness != 0.0 && std::fabs(damping / stiffness) < 1e-10)) {
    *status = kNotApplicable;
    return;
  }
  if (stiffness != 0.0 && -step * stiffness / damping > kExpGuard) {
    *status = kUnsafe;
    return;
  }
  const bool want_x = *selector != 2, want_rate = *selector != 1;
  const double z = -step * stiffness / damping;
  const Phi p = phi(z);
  const double e = std::exp(z);
  const double c0 = step * (p.p1 - p.p2) / damping, c1 = step * p.p2 / damping;
  double q = *xs;
  if (want_x) xout[0] = static_cast<float>(q);
  if (want_rate) rout[0] = static_cast<float>((F[0] - stiffness * q) / damping);
  bool safe = true;
  vorsk::kernels::run_vectorised([&] {
    for (int j = 1; j <= *nt; ++j) {
      q = e * q + c0 * F[j - 1] + c1 * F[j];
      if (!within(q, kOverflow)) {
        safe = false;
        return;
      }
      if (want_x) xout[j] = static_cast<float>(q);
      if (want_rate) rout[j] = static_cast<float>((F[j] - stiffness * q) / damping);
    }
  });
  if (!safe) {
    *status = kUnsafe;
    return;
  }
  *xs = static_cast<float>(q);
}

void DUMTSTA(const float* k, const float* /*h*/, const int* nt, const float* F, float* out, int* status) {
  *status = kDone;
  if (*nt < 1) return;
  if (*k == 0.0f) {
    *status = kNotApplicable;
    return;
  }
  const double stiffness = *k;
  vorsk::kernels::run_vectorised([&] {
    for (int j = 0; j <= *nt; ++j) out[j] = static_cast<float>(F[j] / stiffness);
  });
}

void DUTDER1(const float* h, const int* nt, float* y) {
  if (*nt < 1) return;
  const double step = *h;
  const int n = *nt + 1;
  if (n == 2) {
    const float d = static_cast<float>((static_cast<double>(y[1]) - y[0]) / step);
    y[0] = y[1] = d;
    return;
  }
  const double first = (-3.0 * y[0] + 4.0 * y[1] - y[2]) / (2.0 * step);
  const double last = (3.0 * y[n - 1] - 4.0 * y[n - 2] + y[n - 3]) / (2.0 * step);
  vorsk::kernels::run_vectorised([&] {
    double before = y[0];
    for (int i = 1; i < n - 1; ++i) {
      const double here = y[i];
      y[i] = static_cast<float>((static_cast<double>(y[i + 1]) - before) / (2.0 * step));
      before = here;
    }
  });
  y[0] = static_cast<float>(first);
  y[n - 1] = static_cast<float>(last);
}

void DUTDER2(const float* h, const int* nt, float* y) {
  if (*nt < 1) return;
  const double h2 = static_cast<double>(*h) * *h;
  const int n = *nt + 1;
  if (n == 2) {
    y[0] = y[1] = 0.0f;
    return;
  }
  if (n == 3) {
    const float d = static_cast<float>((static_cast<double>(y[0]) - 2.0 * y[1] + y[2]) / h2);
    y[0] = y[1] = y[2] = d;
    return;
  }
  const double first = (2.0 * y[0] - 5.0 * y[1] + 4.0 * y[2] - y[3]) / h2;
  const double last = (2.0 * y[n - 1] - 5.0 * y[n - 2] + 4.0 * y[n - 3] - y[n - 4]) / h2;
  vorsk::kernels::run_vectorised([&] {
    double before = y[0];
    for (int i = 1; i < n - 1; ++i) {
      const double here = y[i];
      y[i] = static_cast<float>((before - 2.0 * here + y[i + 1]) / h2);
      before = here;
    }
  });
  y[0] = static_cast<float>(first);
  y[n - 1] = static_cast<float>(last);
}

void DUMTRAN(const int* nmodes, const float* m, const float* c, const float* k, const float* h, const int* nt,
             const float* F, const int* selector, float* xs, float* vs, float* out, const int* scheme, float* work,
             int* status) {
  *status = 0;
  if (*nmodes < 1 || *nt < 1 || *selector < 1 || *selector > 3 || (*scheme != 1 && *scheme != 2)) return;
  const std::size_t len = static_cast<std::size_t>(*nt) + 1;
  const int rate_selector = *selector == 1 ? 1 : 2;
  for (int i = 0; i < *nmodes; ++i) {
    const float* load = F + static_cast<std::size_t>(i) * len;
    int st = kDone;
    if (*scheme == 1) {
      DUMTEXA(&m[i], &c[i], &k[i], h, nt, load, selector, &xs[i], &vs[i], work, work, work, &st);
    } else {
      DUMTNEW(&m[i], &c[i], &k[i], h, nt, load, selector, &xs[i], &vs[i], work, work, work, &st);
    }
    if (st == kNotApplicable) {
      DUMTFO1(&c[i], &k[i], h, nt, load, &rate_selector, &xs[i], work, work, &st);
      if (st == kDone && *selector == 3) DUTDER1(h, nt, work);
      if (st == kNotApplicable) {
        DUMTSTA(&k[i], h, nt, load, work, &st);
        if (st == kDone && *selector == 2) DUTDER1(h, nt, work);
        if (st == kDone && *selector == 3) DUTDER2(h, nt, work);
      }
    }
    if (st != kDone) {
      *status = i + 1;
      return;
    }
    const std::span<const float> result(work, len);
    std::copy(result.begin(), result.end(), out + static_cast<std::size_t>(i) * len);
  }
}

}  // extern "C"
