// Interpolation between two points (real and complex ordinates) and along a
// real curve, with the status codes of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "base/status.hpp"
#include "kernels/kernels.hpp"
#include "test_host.hpp"

namespace {

namespace st = vorsk::status;

struct Lint2Case {
  int scheme;
  float x1, x2, y1, y2, x;
  int status;
  float y;  // expected value when status is 0
};

TEST(Interpolation, RealBetweenTwoPoints) {
  const std::vector<Lint2Case> cases = {
      {2, 1, 3, 10, 30, 2, st::kOk, 20},
      {2, 1, 3, 10, 30, 3.5f, st::kUnsupported, 0},
      {2, 1, 3, 10, 30, 0.5f, st::kUnsupported, 0},
      {2, 1, 3, 10, 30, 1, st::kOk, 10},
      {2, 1, 3, 10, 30, 3, st::kOk, 30},
      {2, 3, 1, 10, 30, 2, st::kUnsupported, 0},  // decreasing interval
      {2, 2, 2, 10, 30, 2, st::kOk, 10},          // zero length accepted
      {1, 1, 100, 1, 10000, 10, st::kOk, 100},
      {0, 1, 100, 1, 10000, 10, st::kOk, 100},
      {1, -1, 100, 1, 10000, 10, st::kNegativeAbscissaInternal, 0},
      {1, 1, 100, -1, 10000, 10, st::kNegativeOrdinateInternal, 0},
      {1, 1, -100, -1, 10000, 10, st::kNegativeAbscissaInternal, 0},  // abscissae tested first
      {1, 2, 2, 5, 7, 2, st::kOk, 5},
      {3, -1, 100, -1, 10000, 10, st::kUnsupported, 0},
      {4, -1, 100, 1, 10000, 10, st::kUnsupported, 0},
      {3, 0, 2, 0, 100, 1, st::kOk, 0},  // zero ordinate: 0 inside
      {1, 1, 100, 5, 0, 10, st::kOk, 0},
      {1, 1, 100, 0, 0, 10, st::kOk, 0},
      {1, 1, 100, 0, 5, 100, st::kOk, 5},
      {3, 2, 2, 1, 100, 2, st::kUnsupported, 0},  // zero length refused
      {3, 0, 2, 1, 100, 1, st::kOk, 10},
      {4, 1, 100, 0, 2, 10, st::kOk, 1},
      {4, 2, 2, 0, 2, 2, st::kUnsupported, 0},
      {5, 1, 3, 10, 30, 2, st::kUnsupported, 0},
      {-1, 1, 3, 10, 30, 2, st::kUnsupported, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scheme " << c.scheme << " x " << c.x << " [" << c.x1 << ", " << c.x2
                                      << "]");
    float y = -99;
    int status = -1;
    const int one = 1;
    DULINT2(&c.x1, &c.x2, &c.y1, &c.y2, &c.x, &y, &one, &c.scheme, &status);
    EXPECT_EQ(status, c.status);
    if (c.status == st::kOk) EXPECT_NEAR(y, c.y, 2e-6f * std::fabs(c.y));
    else EXPECT_EQ(y, -99.0f);
  }
}

// A curve walked with a logarithmic ordinate scales with its ordinates
// however small or large, and a stretch of exact zeros stays 0 up to the
// first non-zero point, at every scale.
TEST(Interpolation, CurveScalesWithItsOrdinates) {
  const std::vector<float> x = {1, 10, 20, 100, 400};
  const std::vector<float> y = {0, 0, 3, 0.5f, 8};
  const std::vector<float> xq = {1, 5, 10, 15, 20, 30, 99, 100, 250, 400};
  const int nc = static_cast<int>(x.size()), nq = static_cast<int>(xq.size()), type = 2;
  for (int scheme : {1, 3}) {
    std::vector<float> unit(xq.size());
    int status = -1;
    DUINTP2(x.data(), y.data(), xq.data(), unit.data(), &nc, &nq, &type, &scheme, &status);
    ASSERT_EQ(status, 0);
    for (size_t i = 0; i < xq.size(); ++i) EXPECT_EQ(unit[i] == 0.0f, xq[i] < 20) << xq[i];
    for (double s : {1e-30, 1e-24, 1e-14, 1e-12, 1e-10, 1e6, 1e12, 1e30}) {
      SCOPED_TRACE(::testing::Message() << "scheme " << scheme << " scale " << s);
      std::vector<float> ys, yq(xq.size(), -99);
      for (float v : y) ys.push_back(static_cast<float>(s * v));
      DUINTP2(x.data(), ys.data(), xq.data(), yq.data(), &nc, &nq, &type, &scheme, &status);
      ASSERT_EQ(status, 0);
      for (size_t i = 0; i < xq.size(); ++i) EXPECT_NEAR(yq[i], s * unit[i], 1e-5 * s * 8) << xq[i];
    }
  }
}

TEST(Interpolation, StopsAtTheFirstFailureAndReports) {
  vorsk::test::HostCapture host;
  host.diagnostics(1, true);
  const float x1 = 1, x2 = 3, y1 = 10, y2 = 30;
  const float xq[3] = {2, 5, 3};
  float yq[3] = {-1, -1, -1};
  const int n = 3, scheme = 2;
  int status = 0;
  DULINT2(&x1, &x2, &y1, &y2, xq, yq, &n, &scheme, &status);
  EXPECT_EQ(status, st::kUnsupported);
  EXPECT_EQ(std::vector<float>(yq, yq + 3), (std::vector<float>{20, -1, -1}));
  ASSERT_FALSE(host.lines(KORBA_CHANNEL_LOG).empty());
  EXPECT_NE(host.lines(KORBA_CHANNEL_LOG).back().find("DULINT2"), std::string::npos);
}

TEST(Interpolation, ComplexBetweenTwoPoints) {
  const int one = 1, two = 2;
  int status = -1;
  // Linear: each part interpolated.
  {
    const float x1 = 1, x2 = 3, y1[2] = {10, -2}, y2[2] = {30, 2}, xq[2] = {2, 3};
    float yq[4];
    DULINT5(&x1, &x2, y1, y2, xq, yq, &two, &two, &status);
    EXPECT_EQ(status, 0);
    EXPECT_FLOAT_EQ(yq[0], 20);
    EXPECT_NEAR(yq[1], 0, 1e-6);
    EXPECT_EQ(yq[2], 30);
    EXPECT_EQ(yq[3], 2);
  }
  // Log-log on positive real ordinates agrees with the real kernel.
  for (int scheme : {0, 1, 3, 4}) {
    const float x1 = 2, x2 = 50, y1[2] = {3, 0}, y2[2] = {700, 0}, r1 = 3, r2 = 700;
    for (float x : {2.5f, 7.0f, 49.0f}) {
      float z[2], r;
      DULINT5(&x1, &x2, y1, y2, &x, z, &one, &scheme, &status);
      ASSERT_EQ(status, 0) << scheme;
      DULINT2(&x1, &x2, &r1, &r2, &x, &r, &one, &scheme, &status);
      EXPECT_NEAR(z[0], r, 2e-5f * r) << scheme << " " << x;
      EXPECT_NEAR(z[1], 0, 1e-5f * r);
    }
  }
  // Log ordinate of a complex value follows its phase: halfway between (1, 0)
  // and (-1, 0) on the upper branch is (0, 1) in scheme 3 (complex log-linear).
  {
    const float x1 = 0, x2 = 2, y1[2] = {1, 0}, y2[2] = {-1, 1e-9f}, x = 1;
    const int scheme = 3;
    float z[2];
    DULINT5(&x1, &x2, y1, y2, &x, z, &one, &scheme, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(z[0], 0, 1e-6);
    EXPECT_NEAR(z[1], 1, 1e-6);
  }
  // Errors: zero ordinate in scheme 3, negative abscissa in scheme 4, a query
  // outside, a decreasing interval, an unknown scheme.
  struct Bad {
    int scheme;
    float x1, x2, y1, x;
  };
  for (const Bad& b : {Bad{3, 1, 3, 0, 2}, Bad{4, -1, 3, 1, 2}, Bad{1, -1, 3, 1, 2}, Bad{2, 1, 3, 1, 4},
                       Bad{2, 3, 1, 1, 2}, Bad{6, 1, 3, 1, 2}}) {
    const float y1[2] = {b.y1, 0}, y2[2] = {5, 5};
    float z[2] = {-7, -7};
    DULINT5(&b.x1, &b.x2, y1, y2, &b.x, z, &one, &b.scheme, &status);
    EXPECT_EQ(status, st::kUnsupported) << b.scheme;
  }
  // Scheme 1 accepts an end at 0 and queries within 1e-10 beyond the ends.
  {
    const float x1 = 0, x2 = 1, y1[2] = {0, 0}, y2[2] = {4, 0}, xq[2] = {0, 1};
    const int scheme = 1;
    float z[4];
    DULINT5(&x1, &x2, y1, y2, xq, z, &two, &scheme, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::vector<float>(z, z + 4), (std::vector<float>{0, 0, 4, 0}));
  }
}

// Ordinates carry units: a complex interpolation scales with its ordinates
// however small or large they are, in every scheme, and an exact zero is the
// only ordinate without a logarithm. The reference is the scheme's formula in
// double precision on the unscaled ordinates.
TEST(Interpolation, ComplexScalesWithItsOrdinates) {
  using C = std::complex<double>;
  const float x1 = 20, x2 = 500;
  const std::vector<float> xq = {20, 20.5f, 73, 200, 499, 500};
  const int n = static_cast<int>(xq.size());
  struct Ends {
    C y1, y2;
  };
  const std::vector<Ends> ends = {{{3, 1}, {700, -50}}, {{1, 0}, {4, 0}}, {{2, -2}, {-1, 0.5}}};
  const auto reference = [&](int scheme, const Ends& e, double x) {
    const bool log_x = scheme == 1 || scheme == 4, log_y = scheme == 1 || scheme == 3;
    const double t = log_x ? std::log(x / x1) / std::log(double{x2} / x1) : (x - x1) / (double{x2} - x1);
    if (!log_y) return e.y1 + t * (e.y2 - e.y1);
    return std::exp(std::log(e.y1) + t * (std::log(e.y2) - std::log(e.y1)));
  };
  for (int scheme : {1, 2, 3, 4}) {
    for (const Ends& e : ends) {
      for (double s : {1e-30, 1e-24, 1e-14, 1e-12, 1e-11, 1e-10, 1e-6, 1.0, 1e6, 1e12, 1e24, 1e30}) {
        SCOPED_TRACE(::testing::Message() << "scheme " << scheme << " y1 " << e.y1 << " scale " << s);
        const float y1[2] = {static_cast<float>(s * e.y1.real()), static_cast<float>(s * e.y1.imag())};
        const float y2[2] = {static_cast<float>(s * e.y2.real()), static_cast<float>(s * e.y2.imag())};
        std::vector<float> z(2 * xq.size(), -99);
        int status = -1;
        DULINT5(&x1, &x2, y1, y2, xq.data(), z.data(), &n, &scheme, &status);
        ASSERT_EQ(status, 0);
        const double peak = s * std::max(std::abs(e.y1), std::abs(e.y2));
        for (int i = 0; i < n; ++i) {
          const C want = s * reference(scheme, e, xq[i]);
          EXPECT_NEAR(z[2 * i], want.real(), 2e-5 * peak) << "x " << xq[i];
          EXPECT_NEAR(z[2 * i + 1], want.imag(), 2e-5 * peak) << "x " << xq[i];
        }
      }
    }
  }
}

// An exact zero at an end: log-log gives 0 strictly inside the interval (the
// limit of the line in the logarithms), the ends themselves at both ends, at
// every scale of the other end; a linear logarithmic ordinate refuses it; the
// schemes with a linear ordinate interpolate it as any value.
TEST(Interpolation, ComplexZeroEndAtEveryScale) {
  const float x1 = 20, x2 = 500;
  const std::vector<float> xq = {20, 21, 100, 499, 500};
  const int n = static_cast<int>(xq.size());
  for (double s : {1e-30, 1e-14, 1e-10, 1.0, 1e12, 1e30}) {
    for (bool zero_left : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "scale " << s << (zero_left ? " zero left" : " zero right"));
      const float level[2] = {static_cast<float>(5 * s), static_cast<float>(-s)}, zero[2] = {0, 0};
      const float* y1 = zero_left ? zero : level;
      const float* y2 = zero_left ? level : zero;
      for (int scheme : {0, 1}) {
        std::vector<float> z(2 * xq.size(), -99);
        int status = -1;
        DULINT5(&x1, &x2, y1, y2, xq.data(), z.data(), &n, &scheme, &status);
        ASSERT_EQ(status, 0);
        const std::vector<float> want = {y1[0], y1[1], 0, 0, 0, 0, 0, 0, y2[0], y2[1]};
        EXPECT_EQ(z, want) << scheme;
      }
      {
        const int scheme = 3;
        float z[2] = {-99, -99};
        int status = -1, one = 1;
        DULINT5(&x1, &x2, y1, y2, &xq[2], z, &one, &scheme, &status);
        EXPECT_EQ(status, st::kUnsupported);
      }
      for (int scheme : {2, 4}) {
        float z[2] = {-99, -99};
        int status = -1, one = 1;
        DULINT5(&x1, &x2, y1, y2, &xq[2], z, &one, &scheme, &status);
        ASSERT_EQ(status, 0);
        const double t = scheme == 2 ? (100.0 - 20) / 480 : std::log(5.0) / std::log(25.0);
        const double w1 = 1 - t, w2 = t;
        EXPECT_NEAR(z[0], w1 * y1[0] + w2 * y2[0], 1e-5 * 5 * s) << scheme;
        EXPECT_NEAR(z[1], w1 * y1[1] + w2 * y2[1], 1e-5 * 5 * s) << scheme;
      }
    }
  }
}

// Only an exact zero has the limit 0 inside a log-log interval: an end that
// is not finite (a NaN, an infinity) leaves every inner point not finite,
// beside a zero or any other value at the other end, and never turns into 0.
TEST(Interpolation, ComplexNonFiniteEndStaysNonFinite) {
  const float x1 = 20, x2 = 500;
  const std::vector<float> xq = {21, 100, 499};
  const int n = static_cast<int>(xq.size());
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float zero[2] = {0, 0}, level[2] = {3e-14f, -1e-14f};
  const float bad_ends[][2] = {{nan, 0}, {0, nan}, {inf, 0}, {-inf, 1}, {2, inf}};
  for (const auto& bad : bad_ends) {
    for (const float* other : {zero, level}) {
      for (bool bad_left : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "end (" << bad[0] << ", " << bad[1] << ") beside (" << other[0] << ", "
                                          << other[1] << ")" << (bad_left ? " on the left" : " on the right"));
        const float* y1 = bad_left ? bad : other;
        const float* y2 = bad_left ? other : bad;
        for (int scheme : {0, 1}) {
          std::vector<float> z(2 * xq.size(), -99);
          int status = -1;
          DULINT5(&x1, &x2, y1, y2, xq.data(), z.data(), &n, &scheme, &status);
          ASSERT_EQ(status, 0);
          for (int i = 0; i < n; ++i)
            EXPECT_FALSE(std::isfinite(z[2 * i]) && std::isfinite(z[2 * i + 1])) << "x " << xq[i] << " scheme " << scheme;
        }
      }
    }
  }
}

TEST(Interpolation, ComplexShortIntervalGivesTheLeftValue) {
  const float x1 = 1, x2 = 1.00005f, y1[2] = {2, 3}, y2[2] = {4, 5};
  const float xq[3] = {1.00002f, 1.00005f, 2};
  float z[6] = {};
  const int n = 3, scheme = 2;
  int status = 0;
  DULINT5(&x1, &x2, y1, y2, xq, z, &n, &scheme, &status);
  // The third query is outside: the walk stops there, and that point keeps y1.
  EXPECT_EQ(status, st::kUnsupported);
  EXPECT_NEAR(z[0], 2.8f, 1e-2);
  EXPECT_EQ(z[2], 4);
  EXPECT_EQ(z[3], 5);
  EXPECT_EQ(z[4], 2);
  EXPECT_EQ(z[5], 3);
}

TEST(Interpolation, CurveWalk) {
  const float x[4] = {1, 2, 4, 8}, y[4] = {10, 20, 40, 80};
  const int nc = 4, scheme = 2, type = 2;
  {
    const float xq[7] = {0.5f, 1, 1.5f, 2, 3, 8, 9};
    float yq[7];
    const int nq = 7;
    int status = -1;
    DUINTP2(x, y, xq, yq, &nc, &nq, &type, &scheme, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::vector<float>(yq, yq + 7), (std::vector<float>{0, 10, 15, 20, 30, 80, 0}));
  }
  {
    const float xq[3] = {5, 3, 1.5f};  // decreasing inside the curve
    float yq[3] = {-1, -1, -1};
    const int nq = 3;
    int status = 0;
    DUINTP2(x, y, xq, yq, &nc, &nq, &type, &scheme, &status);
    EXPECT_EQ(status, st::kUnsupported);
    EXPECT_EQ(yq[0], 50);
    EXPECT_EQ(yq[1], -1);
  }
  for (int bad : {1, 3, 4, 5, 6}) {
    float yq = -1;
    const float xq = 2;
    const int nq = 1;
    int status = 0;
    DUINTP2(x, y, &xq, &yq, &nc, &nq, &bad, &scheme, &status);
    EXPECT_EQ(status, st::kUnsupported) << bad;
    EXPECT_EQ(yq, -1.0f);
  }
  // A failure of the two-point kernel is passed on: a negative ordinate in
  // log-log.
  {
    vorsk::test::HostCapture host;
    host.diagnostics(1, true);
    const float yn[4] = {10, -20, 40, 80}, xq = 1.5f;
    const int nq = 1, loglog = 1, other_type = 0;
    float yq;
    int status = 0;
    DUINTP2(x, yn, &xq, &yq, &nc, &nq, &other_type, &loglog, &status);
    EXPECT_EQ(status, st::kNegativeOrdinateInternal);
    const auto& log = host.lines(KORBA_CHANNEL_LOG);
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log[log.size() - 2].find("DULINT2"), std::string::npos);
    EXPECT_NE(log.back().find("DUINTP2"), std::string::npos);
  }
  // A query that is not a number reads nothing beyond a one-point curve.
  {
    const int one = 1, nq = 1;
    const float xq = std::nanf("");
    float yq = -1;
    int status = -1;
    DUINTP2(x, y, &xq, &yq, &one, &nq, &type, &scheme, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(yq, 0.0f);
  }
}

}  // namespace
