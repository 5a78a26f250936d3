// Polynomial root solvers: the stated cases and their order, degenerate
// polynomials, and random polynomials against a long-double reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "supplement/supplement.hpp"
#include "test_host.hpp"

namespace {

using Roots = std::vector<double>;
using LComplex = std::complex<long double>;

Roots solve(int degree, std::vector<double> c) {
  double roots[4] = {-99, -99, -99, -99};
  int n = 0;
  switch (degree) {
    case 2: n = solve_quadratic(c.data(), roots); break;
    case 3: n = solve_cubic(c.data(), roots); break;
    default: n = solve_quartic(c.data(), roots); break;
  }
  return Roots(roots, roots + n);
}

Roots sorted(Roots r) {
  std::sort(r.begin(), r.end());
  return r;
}

void expect_roots(const Roots& got, const Roots& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

TEST(ClosedFormRoots, StatedCasesInTheirOrder) {
  struct Case {
    const char* name;
    int degree;
    std::vector<double> c;
    Roots want;  // in the order written
  } cases[] = {
      {"double root", 2, {1, -2, 1}, {1, 1}},
      {"no real root", 2, {1, 0, 1}, {}},
      {"q/c2 then c0/q", 2, {2, -3, 1}, {2, 1}},
      {"triple root", 3, {-1, 3, -3, 1}, {1, 1, 1}},
      {"three distinct by the angle", 3, {0, -1, 0, 1}, {-1, 1, 0}},
      {"one real root", 3, {1, 1, 0, 1}, {-0.6823278038280193}},
      {"double and simple root", 3, {2, -3, 0, 1}, {-2, 1, 1}},
      {"complex pair dropped", 4, {-1, 0, 0, 0, 1}, {1, -1}},
      {"four roots", 4, {4, 0, -5, 0, 1}, {2, 1, -1, -2}},
      {"zero constant term: 0 last", 4, {0, -1, 0, 0, 1}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_roots(solve(c.degree, c.c), c.want, 1e-6);
  }
}

TEST(ClosedFormRoots, DegeneratePolynomials) {
  struct Case {
    const char* name;
    int degree;
    std::vector<double> c;
    Roots want;  // sorted
    double tol;
  } cases[] = {
      {"(x^2 - 1)^2", 4, {1, 0, -2, 0, 1}, {-1, -1, 1, 1}, 1e-4},
      {"x^4", 4, {0, 0, 0, 0, 1}, {0, 0, 0, 0}, 0},
      {"(x - 2)^2 (x^2 + 1)", 4, {4, -4, 5, -4, 1}, {2, 2}, 1e-3},
      {"(x - 1)^3 (x + 2)", 4, {-2, 5, -3, -1, 1}, {-2, 1, 1, 1}, 1e-2},
      {"quadratic, zero leading", 2, {3, -2, 0}, {1.5}, 0},
      {"quadratic, constant", 2, {3, 0, 0}, {}, 0},
      {"cubic, zero leading", 3, {2, -3, 1, 0}, {1, 2}, 1e-12},
      {"quartic, zero leading", 4, {-6, 1, 0, 0, 0}, {6}, 0},
      {"quartic, zero polynomial", 4, {0, 0, 0, 0, 0}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Roots got = sorted(solve(c.degree, c.c));
    expect_roots(got, c.want, c.tol);
    for (double x : got) EXPECT_TRUE(std::isfinite(x));
  }
}

// The error of a quartic's coefficients no longer reaches a later cubic: the
// cubic's three close roots stay apart.
TEST(ClosedFormRoots, QuarticLeavesNoStateForALaterCubic) {
  // (x - 1000)(x - 3000)(x + 2000)(x - 5000)
  const std::vector<double> quartic{-3e13, 3.1e10, 5e6, -7000, 1};
  const Roots q = sorted(solve(4, quartic));
  expect_roots(q, {-2000, 1000, 3000, 5000}, 1e-6 * 5000);
  EXPECT_EQ(cubic_coef_error, 0.0);
  // (x - 0.99)(x - 1)(x - 1.01)
  const std::vector<double> cubic{-0.9999, 2.9999, -3, 1};
  expect_roots(sorted(solve(3, cubic)), {0.99, 1, 1.01}, 1e-8);
}

// ---- random polynomials against a long-double reference -------------------------

std::vector<long double> times_root(const std::vector<long double>& p, long double root) {
  std::vector<long double> r(p.size() + 1, 0.0L);
  for (size_t i = 0; i < p.size(); ++i) {
    r[i + 1] += p[i];
    r[i] -= root * p[i];
  }
  return r;
}

std::vector<long double> times_pair(const std::vector<long double>& p, long double re, long double im) {
  // x^2 - 2 re x + re^2 + im^2
  std::vector<long double> r(p.size() + 2, 0.0L);
  const long double c0 = re * re + im * im, c1 = -2 * re;
  for (size_t i = 0; i < p.size(); ++i) {
    r[i + 2] += p[i];
    r[i + 1] += c1 * p[i];
    r[i] += c0 * p[i];
  }
  return r;
}

// Newton in long double on the rounded coefficients from the true root.
long double refine(const std::vector<double>& c, long double x) {
  for (int it = 0; it < 60; ++it) {
    long double p = 0, dp = 0;
    for (size_t i = c.size(); i-- > 0;) {
      dp = dp * x + p;
      p = p * x + c[i];
    }
    if (dp == 0) break;
    const long double step = p / dp;
    x -= step;
    if (std::fabs(step) <= 1e-30L * std::max(1.0L, std::fabs(x))) break;
  }
  return x;
}

struct Family {
  const char* name;
  int degree;
  int real_roots;  // the rest in complex pairs
  double tol;
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class RandomRoots : public ::testing::TestWithParam<Family> {};

TEST_P(RandomRoots, MatchTheReference) {
  const Family f = GetParam();
  std::mt19937_64 rng(20261214u + static_cast<unsigned>(f.degree * 10 + f.real_roots));
  std::uniform_real_distribution<double> position(-10.0, 10.0), imaginary(0.25, 10.0), lead(0.5, 2.0);
  int failures = 0;
  for (int draw = 0; draw < 3000 && failures < 5; ++draw) {
    // Roots at least 0.5 apart: real roots, real parts and conjugates alike.
    std::vector<std::complex<double>> points;
    auto apart = [&](std::complex<double> z) {
      for (const auto& p : points)
        if (std::abs(p - z) < 0.5 || std::abs(std::conj(p) - z) < 0.5) return false;
      return true;
    };
    std::vector<long double> p{lead(rng) * (draw % 2 == 0 ? 1 : -1)};
    Roots truth;
    while (static_cast<int>(truth.size()) < f.real_roots) {
      const double x = position(rng);
      if (!apart({x, 0})) continue;
      points.emplace_back(x, 0);
      truth.push_back(x);
      p = times_root(p, x);
    }
    for (int pairs = (f.degree - f.real_roots) / 2; pairs > 0;) {
      const std::complex<double> z(position(rng), imaginary(rng));
      if (!apart(z)) continue;
      points.push_back(z);
      p = times_pair(p, z.real(), z.imag());
      --pairs;
    }
    const std::vector<double> c(p.begin(), p.end());
    Roots want;
    for (double x : truth) want.push_back(static_cast<double>(refine(c, x)));
    want = sorted(want);
    const Roots got = sorted(solve(f.degree, c));
    bool ok = got.size() == want.size();
    for (size_t i = 0; ok && i < got.size(); ++i)
      ok = std::fabs(got[i] - want[i]) <= f.tol * std::max(1.0, std::fabs(want[i]));
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "draw " << draw << ": " << got.size() << " roots for " << want.size()
                    << ", first off by " << (got.empty() || want.empty() ? 0.0 : got[0] - want[0]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, RandomRoots,
                         ::testing::Values(Family{"quadratic_real", 2, 2, 1e-8}, Family{"quadratic_pair", 2, 0, 0},
                                           Family{"cubic_real", 3, 3, 1e-8}, Family{"cubic_pair", 3, 1, 1e-8},
                                           Family{"quartic_real", 4, 4, 1e-4},
                                           Family{"quartic_pair", 4, 2, 1e-4},
                                           Family{"quartic_two_pairs", 4, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- roots in small and large units --------------------------------------------------

// Two real roots and a complex pair, all in units of `unit`, as the rounded
// coefficients of the product; the real roots refined on them.
struct Scaled {
  std::vector<double> c;
  Roots want;
};
Scaled scaled_quartic(double lead, double r1, double r2, double re, double im, double unit) {
  std::vector<long double> p{lead};
  p = times_root(p, r1 * unit);
  p = times_root(p, r2 * unit);
  p = times_pair(p, re * unit, im * unit);
  Scaled q{std::vector<double>(p.begin(), p.end()), {}};
  for (double r : {r1, r2}) q.want.push_back(static_cast<double>(refine(q.c, r * unit)));
  q.want = sorted(q.want);
  return q;
}

// Small roots are checked against their own size: the closed form's roots of
// these two are off by several per cent (the second by its sign) and give way
// to the bracketed ones.
TEST(ClosedFormRoots, RootsInSmallUnits) {
  const struct {
    const char* name;
    double r1, r2, re, im, unit;
  } cases[] = {
      {"(x - 1)(x - 2)(x^2 + 2x + 2), x in 1e-4", 1, 2, -1, 1, 1e-4},
      {"(x - 0.5)(x - 3)(x^2 + 4x + 5), x in 1e-5", 0.5, 3, -2, 1, 1e-5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scaled q = scaled_quartic(1.0, c.r1, c.r2, c.re, c.im, c.unit);
    const Roots got = sorted(solve(4, q.c));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0], c.r1 * c.unit, 1e-6 * c.r1 * c.unit);
    EXPECT_NEAR(got[1], c.r2 * c.unit, 1e-6 * c.r2 * c.unit);
  }
}

// The same family in every unit from 1e-4 to 1e4: the root count and each
// root to 1e-5 of its own size.
TEST(ClosedFormRoots, TwoRealRootsAndAPairInAnyUnit) {
  std::mt19937_64 rng(20261215u);
  std::uniform_real_distribution<double> position(-10.0, 10.0), imaginary(0.25, 10.0), lead(0.5, 2.0);
  for (double unit = 1e-4; unit < 2e4; unit *= 10.0) {
    SCOPED_TRACE(unit);
    int failures = 0;
    for (int draw = 0; draw < 500 && failures < 5; ++draw) {
      // Roots (and the pair's real part) at least 0.5 apart in the unit.
      const double r1 = position(rng), r2 = position(rng), re = position(rng), im = imaginary(rng);
      if (std::fabs(r1 - r2) < 0.5 || std::hypot(r1 - re, im) < 0.5 || std::hypot(r2 - re, im) < 0.5) continue;
      const Scaled q = scaled_quartic(lead(rng) * (draw % 2 == 0 ? 1 : -1), r1, r2, re, im, unit);
      const Roots got = sorted(solve(4, q.c));
      bool ok = got.size() == q.want.size();
      for (size_t i = 0; ok && i < got.size(); ++i) ok = std::fabs(got[i] - q.want[i]) <= 1e-5 * std::fabs(q.want[i]);
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "draw " << draw << ": " << got.size() << " roots, first " << (got.empty() ? 0.0 : got[0])
                      << " for " << q.want[0];
      }
    }
  }
}

// ---- small roots beside a large one -----------------------------------------------------

// The rounded coefficients of lead * (x - r1)...(x - r4) and the roots refined
// on them.
Scaled real_quartic(double lead, const std::vector<double>& r) {
  std::vector<long double> p{lead};
  for (double x : r) p = times_root(p, x);
  Scaled q{std::vector<double>(p.begin(), p.end()), {}};
  for (double x : r) q.want.push_back(static_cast<double>(refine(q.c, x)));
  q.want = sorted(q.want);
  return q;
}

// Whether got holds every root of want, each to `tol` of its own size.
bool every_root(const Roots& got, const Roots& want, double tol) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (!(std::fabs(got[i] - want[i]) <= tol * std::fabs(want[i]))) return false;
  return true;
}

std::string shown(const Roots& r) {
  std::ostringstream s;
  s.precision(17);
  for (double x : r) s << " " << x;
  return s.str();
}

TEST(QuarticRoots, CoefficientsThatAreNotFiniteGiveMinusOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= 4; ++i) {
    for (double bad : {nan, inf, -inf}) {
      double c[5] = {-24, 50, -35, 10, 1};
      c[i] = bad;
      double roots[4] = {-99, -99, -99, -99};
      EXPECT_EQ(solve_quartic(c, roots), -1) << "coefficient " << i << " " << bad;
      for (double r : roots) EXPECT_EQ(r, -99.0);
    }
  }
}

TEST(QuarticRoots, SmallRootsBesideALargeOneAreAllFound) {
  const struct {
    const char* name;
    std::vector<double> roots;
  } cases[] = {
      {"(x + 1e-7)(x - 1e-7)(x - 2e-7)(x - 100)", {-1e-7, 1e-7, 2e-7, 100}},
      {"(x - 1e-9)(x - 2e-9)(x - 3e-9)(x - 1)", {1e-9, 2e-9, 3e-9, 1}},
      {"(x - 1e-14)(x - 1)(x - 2)(x - 3)", {1e-14, 1, 2, 3}},
      {"(x + 1e-14)(x - 1)(x^2 - 4)", {-1e-14, 1, 2, -2}},
      {"(x - 1e-14)(x - 3e-14)(x + 1)(x - 2)", {1e-14, 3e-14, -1, 2}},
      {"(x - 1e-200)(x - 1)(x - 2)(x - 3)", {1e-200, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    const Scaled q = real_quartic(1.0, c.roots);
    const Roots got = sorted(solve(4, q.c));
    EXPECT_TRUE(every_root(got, q.want, 1e-12)) << c.name << ":" << shown(got) << " for" << shown(q.want);
  }
}

// Four real roots between 1e-10 and 1e4 in size, of either sign, each pair a
// factor 2 apart: all four, each to 1e-12 of its own size.
TEST(QuarticRoots, FourRealRootsOfAnySizes) {
  std::mt19937_64 rng(20261216u);
  std::uniform_real_distribution<double> exponent(-10.0, 4.0), lead(0.5, 2.0);
  std::bernoulli_distribution negative(0.5);
  int failures = 0, lost = 0;
  for (int draw = 0; draw < 2000; ++draw) {
    std::vector<double> r;
    while (r.size() < 4) {
      const double x = std::pow(10.0, exponent(rng)) * (negative(rng) ? -1.0 : 1.0);
      if (std::all_of(r.begin(), r.end(), [&](double y) {
            return std::fabs(std::log2(std::fabs(x) / std::fabs(y))) >= 1.0;
          }))
        r.push_back(x);
    }
    const Scaled q = real_quartic(lead(rng) * (draw % 2 == 0 ? 1 : -1), r);
    const Roots got = sorted(solve(4, q.c));
    if (got.size() != 4) ++lost;
    if (!every_root(got, q.want, 1e-12) && ++failures <= 5)
      ADD_FAILURE() << "draw " << draw << ":" << shown(got) << " for" << shown(q.want);
  }
  EXPECT_EQ(failures, 0) << lost << " of them with roots lost";
}

// Two simple roots close together: the quartic dips through zero between
// them by far less than 16 eps of its size. The table's coefficients are
// exact (the roots have few enough bits), so the roots are the given ones,
// each to a few units of rounding.
TEST(QuarticRoots, CloseRootsThatTheCoefficientsSeparateComeApart) {
  const struct {
    const char* name;
    Roots roots;  // sorted
  } cases[] = {
      {"(x + 3)(x - 5)(x - 14)(x - 14 - 2^-20)", {-3, 5, 14, 14 + std::ldexp(1.0, -20)}},
      {"(x + 3)(x - 1)(x - 1 - 2^-26)(x - 2)", {-3, 1, 1 + std::ldexp(1.0, -26), 2}},
      {"(x + 3)(x - 1)(x - 1 - 2^-40)(x - 2)", {-3, 1, 1 + std::ldexp(1.0, -40), 2}},
      {"(x + 2)(x - 1)(x - 1 - 2^-46)(x - 2): 64 units of rounding", {-2, 1, 1 + std::ldexp(1.0, -46), 2}},
  };
  for (const auto& c : cases) {
    std::vector<long double> p{1.0L};
    for (double x : c.roots) p = times_root(p, x);
    const Roots got = sorted(solve(4, std::vector<double>(p.begin(), p.end())));
    EXPECT_TRUE(every_root(got, c.roots, 4 * std::numeric_limits<double>::epsilon()))
        << c.name << ":" << shown(got);
  }
  // The rounded coefficients of (x + 3)(x - 5)(x - r1)(x - r2) for two roots
  // 3.2e-6 apart: they stay apart, each within the 1e-8 by which the
  // coefficients' rounding moves them.
  const double r1 = -14.241421313525265, r2 = -14.24141811326225;
  std::vector<long double> p{1.0L};
  for (double x : {-3.0, 5.0, r1, r2}) p = times_root(p, x);
  const Roots got = sorted(solve(4, std::vector<double>(p.begin(), p.end())));
  ASSERT_EQ(got.size(), 4u) << shown(got);
  EXPECT_NEAR(got[0], r1, 1e-8);
  EXPECT_NEAR(got[1], r2, 1e-8);
  EXPECT_NEAR(got[2], -3.0, 1e-12);
  EXPECT_NEAR(got[3], 5.0, 1e-12);
}

// A double root that the coefficients move off the axis by less than 16 eps
// of the quartic's size, (x - 1)^2 (x - 2)(x + 3) - 2^-48 (a maximum of
// -2^-48 at 1), still comes as a root.
TEST(QuarticRoots, ADoubleRootMovedOffTheAxisWithinTheRoundingStillComes) {
  const Roots got = sorted(solve(4, {-6 - std::ldexp(1.0, -48), 13, -7, -1, 1}));
  ASSERT_GE(got.size(), 3u) << shown(got);
  EXPECT_NEAR(got.front(), -3.0, 1e-12);
  EXPECT_NEAR(got.back(), 2.0, 1e-12);
  for (size_t i = 1; i + 1 < got.size(); ++i) EXPECT_NEAR(got[i], 1.0, 1e-6) << shown(got);
}

// ---- Laguerre's iteration -----------------------------------------------------------

std::vector<cplx_t> all_roots(const std::vector<cplx_t>& a, int polish) {
  const int m = static_cast<int>(a.size()) - 1;
  std::vector<cplx_t> roots(static_cast<size_t>(std::max(m, 0)), cplx_t{-99, -99});
  get_all_roots(m, a.data(), roots.data(), polish);
  return roots;
}

TEST(IterativeRoots, StatedCases) {
  const std::vector<cplx_t> a{{2, 0}, {-3, 0}, {1, 0}};  // x^2 - 3x + 2
  for (int polish : {0, 1}) {
    const auto r = all_roots(a, polish);
    EXPECT_NEAR(r[1].re, 1.0f, 1e-6f);  // found first
    EXPECT_NEAR(r[0].re, 2.0f, 1e-6f);
    EXPECT_EQ(r[0].im, 0.0f);
    EXPECT_EQ(r[1].im, 0.0f);
  }
  // Started on a root, the iteration stays there.
  const cplx_t x = laguerre(2, a.data(), {2, 0}, 2e-5, 0);
  EXPECT_EQ(x.re, 2.0f);
  EXPECT_EQ(x.im, 0.0f);
}

TEST(IterativeRoots, SymmetricRootsAndZeroLeadingCoefficients) {
  const float r3 = std::sqrt(3.0f);
  struct Case {
    const char* name;
    std::vector<cplx_t> a;
    std::vector<std::complex<float>> want;
  } cases[] = {
      {"x^3 - 8", {{-8, 0}, {0, 0}, {0, 0}, {1, 0}}, {{2, 0}, {-1, r3}, {-1, -r3}}},
      {"x^4 - 1", {{-1, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}}, {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}},
      {"x^4 + 1",
       {{1, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}},
       {{0.70710678f, 0.70710678f}, {0.70710678f, -0.70710678f}, {-0.70710678f, 0.70710678f},
        {-0.70710678f, -0.70710678f}}},
  };
  for (const Case& c : cases) {
    for (int polish : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << " polish " << polish);
      const auto roots = all_roots(c.a, polish);
      for (const auto& w : c.want) {
        const bool found = std::any_of(roots.begin(), roots.end(), [&](cplx_t z) {
          return std::abs(std::complex<float>(z.re, z.im) - w) < 1e-4f;
        });
        EXPECT_TRUE(found) << w;
      }
    }
  }
  // A zero leading coefficient: the true degree is solved and the slot above
  // it is +inf.
  const auto roots = all_roots({{2, 0}, {-3, 0}, {1, 0}, {0, 0}}, 1);
  EXPECT_EQ(roots[2].re, std::numeric_limits<float>::infinity());
  EXPECT_EQ(roots[2].im, 0.0f);
  EXPECT_NEAR(roots[1].re, 1.0f, 1e-6f);
  EXPECT_NEAR(roots[0].re, 2.0f, 1e-6f);
  const auto none = all_roots({{5, 0}, {0, 0}, {0, 0}}, 0);
  for (cplx_t z : none) EXPECT_EQ(z.re, std::numeric_limits<float>::infinity());
}

TEST(IterativeRoots, DegreeAboveFourWritesNothing) {
  const std::vector<cplx_t> a(6, cplx_t{1, 0});
  for (int level : {0, 1}) {
    vorsk::test::HostCapture host;
    host.diagnostics(level, false);
    std::vector<cplx_t> roots(8, cplx_t{-5, -5});
    get_all_roots(5, a.data(), roots.data(), 1);
    for (cplx_t z : roots) EXPECT_EQ(z.re, -5.0f);
    const auto& lines = host.lines(KORBA_CHANNEL_INTERNAL);
    if (level == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("Degree is too large in routine get_all_roots())!!!"), std::string::npos);
    }
  }
}

TEST(IterativeRoots, RandomComplexPolynomials) {
  std::mt19937_64 rng(7u);
  std::uniform_real_distribution<float> position(-10.0f, 10.0f);
  int failures = 0;
  for (int draw = 0; draw < 4000 && failures < 5; ++draw) {
    const int m = 1 + draw % 4;
    const int polish = (draw / 4) % 2;
    std::vector<std::complex<float>> truth;
    while (static_cast<int>(truth.size()) < m) {
      const std::complex<float> z(position(rng), position(rng));
      if (std::all_of(truth.begin(), truth.end(), [&](auto t) { return std::abs(t - z) >= 0.5f; })) truth.push_back(z);
    }
    std::vector<LComplex> p{1.0L};
    for (const auto& t : truth) {
      std::vector<LComplex> r(p.size() + 1, 0.0L);
      for (size_t i = 0; i < p.size(); ++i) {
        r[i + 1] += p[i];
        r[i] -= LComplex(t.real(), t.imag()) * p[i];
      }
      p = r;
    }
    std::vector<cplx_t> a;
    for (const auto& v : p) a.push_back({static_cast<float>(v.real()), static_cast<float>(v.imag())});
    const auto roots = all_roots(a, polish);
    for (const auto& t : truth) {
      // The reference: Newton in long double on the rounded coefficients.
      LComplex x(t.real(), t.imag());
      for (int it = 0; it < 40; ++it) {
        LComplex v = 0, d = 0;
        for (size_t i = a.size(); i-- > 0;) {
          d = d * x + v;
          v = v * x + LComplex(a[i].re, a[i].im);
        }
        x -= v / d;
      }
      const std::complex<float> ref(static_cast<float>(x.real()), static_cast<float>(x.imag()));
      const bool found = std::any_of(roots.begin(), roots.end(), [&](cplx_t z) {
        return std::abs(std::complex<float>(z.re, z.im) - ref) <= 1e-3f * std::max(1.0f, std::abs(ref));
      });
      if (!found) {
        ++failures;
        ADD_FAILURE() << "draw " << draw << " degree " << m << " polish " << polish << ": " << ref;
      }
    }
  }
}

}  // namespace
