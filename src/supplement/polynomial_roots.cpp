// Polynomial roots: Laguerre's method with deflation for the complex roots of
// a complex polynomial of degree up to 4, and closed-form solvers for the real
// roots of real quadratics, cubics and quartics that decide whether a quantity
// vanishes against the magnitudes of the terms it was summed from; a quartic's
// roots are also bracketed between the roots of its derivatives, so that none
// is lost and each comes to full precision.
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

// ---- the real roots of a quartic by bracketing -------------------------------------

constexpr double kEps = std::numeric_limits<double>::epsilon();

// p(x) of b[0] + ... + b[d] x^d by Horner with every product's and sum's
// rounding error carried along (twice the working precision): the result is
// within eps/2 |p(x)| + (d eps)^2 size of p(x), size := the sum of the terms'
// sizes. dp := p'(x), plain.
double evaluate(const double* b, int d, double x, double& size, double& dp) {
  double p = b[d], error = 0.0;
  size = std::fabs(b[d]);
  dp = 0.0;
  const double ax = std::fabs(x);
  for (int i = d - 1; i >= 0; --i) {
    dp = dp * x + p;
    const double product = p * x;
    const double product_error = std::fma(p, x, -product);
    const double next = product + b[i];
    const double z = next - product;
    const double sum_error = (product - (next - z)) + (b[i] - z);
    error = error * x + (product_error + sum_error);
    p = next;
    size = size * ax + std::fabs(b[i]);
  }
  return p + error;
}

// The sign of p(x) where the evaluation decides it, else 0; near := whether
// p(x) lies within 16 eps of its size from 0.
int sign_at(const double* b, int d, double x, bool& near) {
  double size = 0.0, dp = 0.0;
  const double p = evaluate(b, d, x, size, dp);
  near = std::fabs(p) <= 16.0 * kEps * size;
  const double bound = 2.0 * (d * kEps) * (d * kEps) * size + 16.0 * std::numeric_limits<double>::denorm_min();
  if (std::fabs(p) <= bound) return 0;
  return p > 0.0 ? 1 : -1;
}

// The point that splits the bracket (lo, hi): 0 while it lies inside, the
// geometric mean of the ends while they differ by more than a factor 4 (a
// small root beside a wide bracket takes a few splits per decade), else the
// middle.
double split(double lo, double hi) {
  if (lo < 0.0 && hi > 0.0) return 0.0;
  const double a = std::fabs(lo), c = std::fabs(hi);
  const double small = std::min(a, c), large = std::max(a, c);
  if (large > 4.0 * small) {
    const double mean = std::sqrt(std::max(small, std::numeric_limits<double>::min())) * std::sqrt(large);
    return hi <= 0.0 ? -mean : mean;
  }
  return lo + (hi - lo) / 2.0;
}

// The root of b (degree d) in (lo, hi), where p(lo) has the sign lo_sign and
// p(hi) the other one: Newton's steps while they stay inside the bracket and
// shrink, else splits of the bracket, to full precision.
double bracketed_root(const double* b, int d, double lo, double hi, int lo_sign) {
  double x = split(lo, hi);
  double step = hi - lo, step_before = step;
  for (int it = 0; it < 200; ++it) {
    double size = 0.0, dp = 0.0;
    const double p = evaluate(b, d, x, size, dp);
    if (p == 0.0) return x;
    if ((p < 0.0) == (lo_sign < 0)) {
      lo = x;
    } else {
      hi = x;
    }
    if (hi - lo <= 2.0 * kEps * std::max(std::fabs(lo), std::fabs(hi))) return x;
    const double newton = dp != 0.0 ? p / dp : 0.0;
    const double next = x - newton;
    if (dp != 0.0 && next > lo && next < hi && 2.0 * std::fabs(newton) < step_before) {
      step_before = step;
      step = std::fabs(newton);
      x = next;
      if (step <= 2.0 * kEps * std::fabs(x)) return x;
    } else {
      const double m = split(lo, hi);
      step_before = step;
      step = std::fabs(m - x);
      x = m;
    }
  }
  return x;
}

// The distinct real roots of b (degree d, b[d] != 0) inside (-limit, limit),
// ascending; their count. Between neighbouring roots of the derivative p is
// monotone, so a sign change there holds exactly one root. At a root of the
// derivative p is a root itself where it vanishes within the evaluation's
// error, and also where it comes within 16 eps of its size to 0 without
// crossing it (a multiple root that the rounding lifts off the axis); either
// is taken once.
int distinct_roots(const double* b, int d, double limit, double* roots) {
  if (d == 1) {
    roots[0] = -b[0] / b[1];
    return 1;
  }
  double derivative[4];
  for (int i = 1; i <= d; ++i) derivative[i - 1] = i * b[i];
  double critical[3];
  const int nc = distinct_roots(derivative, d - 1, limit, critical);
  double points[5];
  int signs[5];
  bool near[5];
  int n = 0;
  points[n++] = -limit;
  for (int i = 0; i < nc; ++i)
    if (critical[i] > points[n - 1] && critical[i] < limit) points[n++] = critical[i];
  points[n++] = limit;
  for (int k = 0; k < n; ++k) signs[k] = sign_at(b, d, points[k], near[k]);
  // No root lies at the ends: their signs are those of the leading term.
  signs[n - 1] = b[d] > 0.0 ? 1 : -1;
  signs[0] = d % 2 == 0 ? signs[n - 1] : -signs[n - 1];
  int m = 0;
  for (int k = 0; k < n; ++k) {
    const bool touches =
        k > 0 && k + 1 < n && near[k] && signs[k - 1] != -signs[k] && signs[k + 1] != -signs[k];
    if (signs[k] == 0 || touches) roots[m++] = points[k];
    if (k + 1 < n && signs[k] * signs[k + 1] < 0)
      roots[m++] = bracketed_root(b, d, points[k], points[k + 1], signs[k]);
  }
  return m;
}

// The distinct real roots of the quartic c (c[4] != 0, all finite),
// ascending; their count. They are found in y = x / 2^k with 2^k at least the
// roots' scale max |c_i / c_4|^(1 / (4 - i)): the coefficients there are c's
// times powers of two (exact short of underflow), the leading one in [1, 2)
// and the others below 1, so that every root lies within |y| < 2.
int quartic_real_roots(const double* c, double* roots) {
  const int e4 = std::ilogb(c[4]);
  bool scaled = false;
  int k = 0;
  for (int i = 0; i < 4; ++i) {
    if (c[i] == 0.0) continue;
    const int span = 4 - i;
    const int e = std::ilogb(c[i]) - e4 + 1;  // |c_i / c_4| < 2^e
    const int ki = e >= 0 ? (e + span - 1) / span : -(-e / span);
    k = scaled ? std::max(k, ki) : ki;
    scaled = true;
  }
  if (!scaled) {  // c_4 x^4
    roots[0] = 0.0;
    return 1;
  }
  double b[5];
  for (int i = 0; i <= 4; ++i) b[i] = std::ldexp(c[i], k * i - e4 - 4 * k);
  const int m = distinct_roots(b, 4, 2.5, roots);
  for (int i = 0; i < m; ++i) roots[i] = std::ldexp(roots[i], k);
  return m;
}

// Whether the closed form's roots x (n of them) are the bracketed roots y (m,
// distinct) with multiplicities: each y near a root x of its own and each
// other x near some y, near meaning within 1e-3 of their size. Each x is then
// replaced by its y.
bool same_roots(double* x, int n, const double* y, int m) {
  if (n < m) return false;
  auto near = [](double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-3 * std::max(std::fabs(a), std::fabs(b));
  };
  std::array<int, 4> match{-1, -1, -1, -1};
  for (int i = 0; i < m; ++i) {
    int best = -1;
    for (int j = 0; j < n; ++j)
      if (match[static_cast<size_t>(j)] < 0 && near(x[j], y[i]) &&
          (best < 0 || std::fabs(x[j] - y[i]) < std::fabs(x[best] - y[i])))
        best = j;
    if (best < 0) return false;
    match[static_cast<size_t>(best)] = i;
  }
  for (int j = 0; j < n; ++j) {
    if (match[static_cast<size_t>(j)] >= 0) continue;
    for (int i = 0; i < m; ++i)
      if (near(x[j], y[i]) && (match[static_cast<size_t>(j)] < 0 ||
                               std::fabs(x[j] - y[i]) < std::fabs(x[j] - y[match[static_cast<size_t>(j)]])))
        match[static_cast<size_t>(j)] = i;
    if (match[static_cast<size_t>(j)] < 0) return false;
  }
  for (int j = 0; j < n; ++j) x[j] = y[match[static_cast<size_t>(j)]];
  return true;
}

// The roots by the closed form (below).
int quartic_formula(const double* c, double* roots);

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
  for (int i = 0; i <= 4; ++i)
    if (!std::isfinite(c[i])) return -1;
  if (c[4] == 0.0) return solve_cubic(c, roots);
  // The closed form gives the roots' order and multiplicity, the bracketing
  // their values; where the two disagree (the single-precision factorisation
  // can lose a root or place a small one beside a large one badly) the
  // bracketed roots are taken.
  double bracketed[4], closed[4];
  const int m = quartic_real_roots(c, bracketed);
  const int n = quartic_formula(c, closed);
  if (same_roots(closed, n, bracketed, m)) {
    std::copy(closed, closed + n, roots);
    return n;
  }
  std::copy(bracketed, bracketed + m, roots);
  return m;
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

}  // namespace
