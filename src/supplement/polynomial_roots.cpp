// Polynomial roots: Laguerre's method with deflation for the complex roots of
// a complex polynomial of degree up to 4, and closed-form solvers for the real
// roots of real quadratics, cubics and quartics that decide whether a quantity
// vanishes against the magnitudes of the terms it was summed from.
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "korba/korba.h"
#include "supplement/supplement.hpp"

extern "C" {
double cubic_coef_error = 0.0;
}

namespace {

namespace k = vorsk::kernels;

constexpr double kPi = 3.14159265358979323846;

// Sum of the terms by magnitude classes; e := the sum of their magnitudes,
// which is also added to acc.
double sum(std::initializer_list<double> terms, double& e, double& acc) {
  return sum_by_magnitude_bins(static_cast<int>(terms.size()), terms.begin(), &e, &acc);
}
double sum(std::initializer_list<double> terms, double& e) {
  double unused = 0.0;
  return sum(terms, e, unused);
}

double snap(double q, double tol, double magnitude) { return std::fabs(q) <= tol * magnitude ? 0.0 : q; }

cplx_t real(double x) { return {static_cast<float>(x), 0.0f}; }

// solve_cubic with cubic_coef_error set for this one call (it is 0 again after).
int cubic_with_error(const double* c, double* roots, double error) {
  cubic_coef_error = error;
  const int n = solve_cubic(c, roots);
  cubic_coef_error = 0.0;
  return n;
}

// ---- the check of a quartic's roots ----------------------------------------------

// Sorts a few values in place, ascending.
void sort_few(double* x, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && x[j] < x[j - 1]; --j) std::swap(x[j], x[j - 1]);
}

// p(x) and p'(x) of the quartic c0 + ... + c4 x^4, by Horner.
void horner(const double* c, double x, double& p, double& dp) {
  p = c[4];
  dp = 0.0;
  for (int i = 3; i >= 0; --i) {
    dp = dp * x + p;
    p = p * x + c[i];
  }
}

// Newton in double on the real quartic from x.
double newton(const double* c, double x) {
  for (int it = 0; it < 50; ++it) {
    double p = 0.0, dp = 0.0;
    horner(c, x, p, dp);
    if (p == 0.0 || dp == 0.0) break;
    const double step = p / dp;
    x -= step;
    if (std::fabs(step) <= 1e-15 * std::max(1.0, std::fabs(x))) break;
  }
  return x;
}

// The size of the quartic's roots, max |c_i / c_4|^(1 / (4 - i)): a bound
// within twice of which every root lies.
double root_scale(const double* c) {
  double scale = 0.0;
  for (int i = 0; i < 4; ++i) scale = std::max(scale, std::pow(std::fabs(c[i] / c[4]), 1.0 / (4 - i)));
  return scale;
}

// A root is accepted when the Newton step from it is within 1e-5 of its own
// size (the error of a simple root and, within its multiplicity, of a
// multiple one), or within 1e-13 of the roots' size for a root near 0: the
// check knows no unit of x.
bool accurate(const double* c, double x, double scale) {
  double p = 0.0, dp = 0.0;
  horner(c, x, p, dp);
  if (p == 0.0) return true;
  return std::fabs(p) <= 1e-5 * std::max(std::fabs(x), 1e-8 * scale) * std::fabs(dp);
}

// The number of real roots that the signs of the quartic at its critical
// points require (sign changes from -inf to +inf; a touching root counts none).
int real_root_count(const double* c) {
  const double d[4] = {c[1], 2.0 * c[2], 3.0 * c[3], 4.0 * c[4]};
  double critical[3];
  const double saved = cubic_coef_error;
  const int n = cubic_with_error(d, critical, 0.0);
  cubic_coef_error = saved;
  const double lead = c[4] > 0.0 ? 1.0 : -1.0;
  std::array<double, 5> signs{};
  int count = 0;
  signs[static_cast<size_t>(count++)] = lead;  // at -inf, for even degree
  sort_few(critical, n);
  for (int i = 0; i < n; ++i) {
    double p = 0.0, dp = 0.0;
    const double x = critical[i];
    horner(c, x, p, dp);
    double bound = 0.0, power = 1.0;
    for (int j = 0; j <= 4; ++j, power *= std::fabs(x)) bound += std::fabs(c[j]) * power;
    if (std::fabs(p) > 1e-12 * bound) signs[static_cast<size_t>(count++)] = p;
  }
  signs[static_cast<size_t>(count++)] = lead;
  int changes = 0;
  for (int i = 1; i < count; ++i)
    if ((signs[static_cast<size_t>(i)] > 0.0) != (signs[static_cast<size_t>(i - 1)] > 0.0)) ++changes;
  return changes;
}

// The real roots of the quartic from the iterative solver: all four complex
// roots, polished, and of them the `want` nearest the real axis, refined by
// Newton in double. Returns the count written.
int quartic_by_iteration(const double* c, int want, double* roots) {
  cplx_t a[5];
  for (int i = 0; i < 5; ++i) a[i] = real(c[i] / c[4]);
  cplx_t z[4];
  get_all_roots(4, a, z, 1);
  std::array<int, 4> order{0, 1, 2, 3};
  std::sort(order.begin(), order.end(), [&](int x, int y) { return std::fabs(z[x].im) < std::fabs(z[y].im); });
  for (int i = 0; i < want; ++i) roots[i] = newton(c, z[order[static_cast<size_t>(i)]].re);
  sort_few(roots, want);
  return want;
}

// The roots by the closed form (below), checked.
int quartic_closed_form(const double* c, double* roots);

}  // namespace

extern "C" {

cplx_t laguerre(int m, const cplx_t* a, cplx_t x, double eps, int polish) {
  const cplx_t order{static_cast<float>(m), 0.0f};
  double previous = k::modulus(x);
  const float lead = k::modulus(a[m]);
  for (int it = 1; it <= 100; ++it) {
    cplx_t b = a[m], d{0.0f, 0.0f}, f{0.0f, 0.0f};
    double err = lead;
    const double abx = k::modulus(x);
    for (int j = m - 1; j >= 0; --j) {
      f = k::add(k::multiply_ref(x, f), d);
      d = k::add(k::multiply_ref(x, d), b);
      b = k::add(k::multiply_ref(x, b), a[j]);
      err = k::modulus(b) + abx * err;
    }
    if (k::modulus(b) <= 5e-16 * err) return x;
    const cplx_t g = k::divide(d, b);
    const cplx_t g2 = k::multiply_ref(g, g);
    const cplx_t h = k::subtract(g2, k::divide(cplx_scale(2.0f, f), b));
    const cplx_t sq = k::complex_sqrt(
        cplx_scale(static_cast<float>(m - 1), k::subtract(cplx_scale(static_cast<float>(m), h), g2)));
    cplx_t gp = k::add(g, sq);
    const cplx_t gm = k::subtract(g, sq);
    if (k::modulus(gm) > k::modulus(gp)) gp = gm;
    // Where both denominators vanish (a start on the symmetry point of the
    // roots, as 0 for x^3 - 8) a step of fixed length in a turning direction
    // moves the iteration off it.
    const cplx_t dx = k::modulus(gp) > 0.0f ? k::divide(order, gp)
                                            : cplx_from_polar(static_cast<float>(1.0 + abx), static_cast<float>(it));
    const cplx_t x1 = k::subtract(x, dx);
    if (x1.re == x.re && x1.im == x.im) return x;
    const double step = k::modulus(dx);
    if (it >= 7 && !(step < previous)) return x;
    previous = step;
    x = x1;
    if (polish == 0 && step <= eps * k::modulus(x)) return x;
  }
  if (MACH__checking_level > 0) ERROR_internal(__FILE__, __LINE__, "Too many iterations in routine laguerre()!!!\n");
  return x;
}

void get_all_roots(int m, const cplx_t* a, cplx_t* roots, int polish) {
  if (m > 4) {
    if (MACH__checking_level > 0)
      ERROR_internal(__FILE__, __LINE__, "Degree is too large in routine get_all_roots())!!!\n");
    return;
  }
  if (m < 1) return;
  // Exact zeros at the top lower the degree; the slots above it get +inf.
  int degree = m;
  while (degree > 0 && a[degree].re == 0.0f && a[degree].im == 0.0f) --degree;
  for (int j = degree; j < m; ++j) roots[j] = {std::numeric_limits<float>::infinity(), 0.0f};
  cplx_t ad[5];
  for (int j = 0; j <= degree; ++j) ad[j] = a[j];
  for (int j = degree; j >= 1; --j) {
    cplx_t x = laguerre(j, ad, {0.0f, 0.0f}, 2e-5, 0);
    x = cplx_chop(x, 1e-4f);
    roots[j - 1] = x;
    cplx_t b = ad[j];
    for (int i = j - 1; i >= 0; --i) {
      const cplx_t c = ad[i];
      ad[i] = b;
      b = k::add(k::multiply_ref(x, b), c);
    }
  }
  if (polish != 0)
    for (int j = 0; j < degree; ++j) roots[j] = laguerre(degree, a, roots[j], 2e-5, 1);
}

int solve_quadratic(const double* c, double* roots) {
  if (c[2] == 0.0) {
    if (c[1] == 0.0) return 0;
    roots[0] = -c[0] / c[1];
    return 1;
  }
  double e = 0.0;
  const double D = sum({c[1] * c[1], -4.0 * c[0] * c[2]}, e);
  if (std::fabs(D) <= 5e-16 * e) {
    roots[0] = roots[1] = -c[1] / (2.0 * c[2]);
    return 2;
  }
  if (D <= 0.0) return 0;
  const double q = c[1] >= 0.0 ? -0.5 * (c[1] + std::sqrt(D)) : -0.5 * (c[1] - std::sqrt(D));
  roots[0] = q / c[2];
  roots[1] = c[0] / q;
  return 2;
}

int solve_cubic(const double* c, double* roots) {
  if (c[3] == 0.0) return solve_quadratic(c, roots);
  const double G = cubic_coef_error;
  const double eps = G > 0.0 ? 1e-13 : 5e-16;
  const double a0 = c[0] / c[3], a1 = c[1] / c[3], a2 = c[2] / c[3];
  const double s = a2 / 3.0;
  double eP = 0.0, eQ = 0.0, eD = 0.0;
  const double P = sum({a2 * a2, -3.0 * a1}, eP);
  const double Q = sum({2.0 * a2 * a2 * a2, -9.0 * a1 * a2, 27.0 * a0}, eQ);
  const double D = sum({a2 * a2 * a1 * a1, -4.0 * a1 * a1 * a1, -27.0 * a0 * a0, -4.0 * a2 * a2 * a2 * a0,
                        18.0 * a0 * a1 * a2},
                       eD);
  const double E1 = eP + G, E2 = eQ + G, E3 = eD + 2.5 * G;
  if (std::fabs(P) <= eps * E1 && std::fabs(Q) <= eps * E2) {
    roots[0] = roots[1] = roots[2] = -s;
    return 3;
  }
  if (D > 0.0 && P > 0.0) {
    const double p = P / 9.0, r = Q / 54.0;
    const double root_p3 = std::sqrt(p * p * p);
    const double cosine = std::fabs(r) < root_p3 ? r / root_p3 : r > 0.0 ? 1.0 : -1.0;
    const double theta = std::acos(cosine);
    const double mu = -2.0 * std::sqrt(p);
    roots[0] = mu * std::cos(theta / 3.0) - s;
    roots[1] = mu * std::cos((theta + 2.0 * kPi) / 3.0) - s;
    roots[2] = mu * std::cos((theta + 4.0 * kPi) / 3.0) - s;
    return 3;
  }
  if (std::fabs(D) <= eps * E3) {
    double v = std::sqrt(std::fabs(P) / 9.0);
    if (!(Q > 0.0)) v = -v;
    roots[0] = -2.0 * v - s;
    roots[1] = roots[2] = v - s;
    return 3;
  }
  const double w = std::sqrt(std::fabs(D) / 108.0);
  const double r = Q / 54.0, p = P / 9.0;
  const double A = std::cbrt(w + std::fabs(r));
  double x = A + p / A;
  if (r > 0.0) x = -x;
  roots[0] = x - s;
  return 1;
}

int solve_quartic(const double* c, double* roots) {
  if (c[4] == 0.0) return solve_cubic(c, roots);
  return quartic_closed_form(c, roots);
}

int quartic_zero_constant(double a1, double a2, double a3, double acc, double* roots) {
  double eq = 0.0, ep = 0.0;
  const double q = sum({a1, -a2 * a3 / 2.0, a3 * a3 * a3 / 8.0}, eq, acc);
  double p = sum({a2, -3.0 * a3 * a3 / 8.0}, ep, acc);
  p = snap(p, 1e-13, ep);
  if (std::fabs(q) <= 1e-13 * eq) {
    const double quadratic[3] = {p, 0.0, 1.0};
    const int n = solve_quadratic(quadratic, roots);
    roots[n] = 0.0;
    return n + 1;
  }
  const double cubic[4] = {q, p, 0.0, 1.0};
  return cubic_with_error(cubic, roots, acc);
}

double quartic_resolvent_root(double a0, double a1, double a2, double a3, double* error) {
  double eT = 0.0;
  const double T = sum({4.0 * a0 * a2, -a1 * a1, -a0 * a3 * a3}, eT);
  double local = eT;
  if (std::fabs(T) <= 1e-13 * eT) {
    *error = std::fabs(T);
    return 0.0;
  }
  const double h = a3 * a3 / 4.0 - a2;
  double eU = 0.0;
  double U = sum({a1 * a3, -4.0 * a0}, eU, local);
  U = snap(U, 1e-13, eU);
  const double cubic[4] = {T, U, -a2, 1.0};
  double candidates[3];
  const int n = cubic_with_error(cubic, candidates, local);
  int best = -1, closest = 0;
  double best_bound = 0.0, closest_residual = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = candidates[i];
    double b = 1.0, B = 1.0;
    b = b * x - a2;
    B = std::fabs(b) + std::fabs(x) * B;
    b = b * x + U;
    B = std::fabs(b) + std::fabs(x) * B;
    b = b * x + T;
    const double residual = std::fabs(b);
    const double E = residual + std::fabs(x) * B;
    if (residual <= 5e-16 * E && (best < 0 || x + h > candidates[best] + h)) {
      best = i;
      best_bound = 5e-16 * E;
    }
    if (i == 0 || residual < closest_residual) {
      closest = i;
      closest_residual = residual;
    }
  }
  if (best >= 0) {
    *error = best_bound;
    return candidates[best];
  }
  *error = closest_residual;
  return candidates[closest];
}

void quartic_factors_degenerate(double a0, double a2, double a3, double acc, double m, cplx_t* U, cplx_t* V) {
  double ed = 0.0, et = 0.0;
  const double d = sum({m * m, -4.0 * a0}, ed, acc);
  const cplx_t w = std::fabs(d) <= 1e-13 * acc ? cplx_t{0.0f, 0.0f} : cplx_scale(2.0f, k::complex_sqrt(real(d)));
  double t = sum({3.0 * a3 * a3 / 4.0, -2.0 * a2}, et, acc);
  t = snap(t, 1e-13, et);
  const double tol = 1e-13 * acc;
  *U = cplx_sqrt_chopped(k::add(real(t), w), tol);
  *V = cplx_sqrt_chopped(k::subtract(real(t), w), tol);
}

void quartic_factors_general(double a1, double a2, double a3, double acc, double m, cplx_t sq, cplx_t* U,
                             cplx_t* V) {
  double eA = 0.0, eB = 0.0;
  double A = sum({a3 * a3 / 2.0, -a2, -m}, eA, acc);
  A = snap(A, 1e-13, acc);
  double B = sum({a2 * a3, -2.0 * a1, -a3 * a3 * a3 / 4.0}, eB, acc);
  B = snap(B, 1e-13, eB);
  const double size = k::modulus(sq);
  if (size < 1.0) {
    const cplx_t P = cplx_scale(static_cast<float>(A), sq);
    const double tol = 1e-13 * acc;
    const cplx_t plus = k::add(P, real(B)), minus = k::subtract(P, real(B));
    *U = k::modulus(plus) <= tol ? cplx_t{0.0f, 0.0f} : cplx_sqrt_chopped(k::divide(plus, sq), tol);
    *V = k::modulus(minus) <= tol ? cplx_t{0.0f, 0.0f} : cplx_sqrt_chopped(k::divide(minus, sq), tol);
    return;
  }
  const cplx_t R = k::divide(real(B), sq);
  const double tol = 1e-13 * (acc - eB * (1.0 - 1.0 / size));
  *U = cplx_sqrt_chopped(k::add(real(A), R), tol);
  *V = cplx_sqrt_chopped(k::subtract(real(A), R), tol);
}

cplx_t cplx_sqrt_chopped(cplx_t z, double tol) {
  if (std::fabs(static_cast<double>(z.re)) <= tol) z.re = 0.0f;
  return k::complex_sqrt(z);
}

}  // extern "C"

namespace {

// The closed form: the depressed quartic's constant term decides between a
// root 0 with a cubic and the factorisation through the resolvent cubic.
int quartic_formula(const double* c, double* roots) {
  const double a0 = c[0] / c[4], a1 = c[1] / c[4], a2 = c[2] / c[4], a3 = c[3] / c[4];
  double acc = 0.0, er = 0.0;
  const double r = sum({a0, -a1 * a3 / 4.0, a2 * a3 * a3 / 16.0, -3.0 * a3 * a3 * a3 * a3 / 256.0}, er, acc);
  int n = 0;
  if (std::fabs(r) <= 1e-13 * er) {
    n = quartic_zero_constant(a1, a2, a3, acc, roots);
    roots[n++] = 0.0;
  } else {
    const double m = quartic_resolvent_root(a0, a1, a2, a3, &acc);
    double es = 0.0;
    const double s = sum({a3 * a3 / 4.0, -a2, m}, es, acc);
    cplx_t sq{0.0f, 0.0f}, U{}, V{};
    if (std::fabs(s) <= 1e-13 * acc) {
      quartic_factors_degenerate(a0, a2, a3, acc, m, &U, &V);
    } else {
      sq = k::complex_sqrt(real(s));
      quartic_factors_general(a1, a2, a3, acc, m, sq, &U, &V);
    }
    const cplx_t half_sq = cplx_scale(0.5f, sq), minus_half_sq = cplx_scale(-0.5f, sq);
    const cplx_t half_U = cplx_scale(0.5f, U), half_V = cplx_scale(0.5f, V);
    const cplx_t candidates[4] = {k::add(half_sq, half_U), k::subtract(half_sq, half_U),
                                  k::add(minus_half_sq, half_V), k::subtract(minus_half_sq, half_V)};
    n = cplx_collect_real(4, candidates, roots);
  }
  for (int i = 0; i < n; ++i) roots[i] -= a3 / 4.0;
  return n;
}

int quartic_closed_form(const double* c, double* roots) {
  const int n = quartic_formula(c, roots);
  // The single-precision factorisation can lose accuracy, or a real pair,
  // when one real and one complex pair sit close: such roots are taken from
  // the iterative solver instead.
  const int expected = real_root_count(c);
  const double scale = root_scale(c);
  bool sound = n >= expected;
  for (int i = 0; sound && i < n; ++i) sound = accurate(c, roots[i], scale);
  if (sound) return n;
  return quartic_by_iteration(c, expected, roots);
}

}  // namespace
