// Complex primitives: values, branches and the precision of each form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernels/kernels.hpp"

namespace {

constexpr float kPi = 3.14159265358979f;

void expect_complex(cplx_t got, float re, float im, float tol = 0.0f) {
  EXPECT_NEAR(got.re, re, tol);
  EXPECT_NEAR(got.im, im, tol);
}

TEST(ComplexPrimitives, SquareRootBranches) {
  expect_complex(cplx_sqrt({3, 4}), 2, 1);
  expect_complex(cplx_sqrt({0, 2}), 1, 1);
  expect_complex(cplx_sqrt({0, 0}), 0, 0);
  // A negative real gets the root with the negative imaginary part, and a
  // negative zero real part.
  const cplx_t r = cplx_sqrt({-4, 0});
  EXPECT_EQ(r.re, 0.0f);
  EXPECT_TRUE(std::signbit(r.re));
  EXPECT_EQ(r.im, -2.0f);
  expect_complex(cplx_sqrt({-3, -4}), 1, -2, 1e-6f);
  // Squaring the root gives the value back over all four quadrants.
  for (cplx_t z : {cplx_t{1.5f, -0.25f}, cplx_t{-7, 3}, cplx_t{-2, -9}, cplx_t{1e-20f, 1e20f}}) {
    const cplx_t s = cplx_sqrt(z);
    const cplx_t back = cplx_multiply_ref(&s, &s);
    const float scale = cplx_abs(z);
    EXPECT_NEAR(back.re, z.re, 1e-6f * scale);
    EXPECT_NEAR(back.im, z.im, 1e-6f * scale);
  }
}

TEST(ComplexPrimitives, DivisionBothBranchesAndZeroDivisor) {
  expect_complex(cplx_divide({1, 0}, {0, 1}), 0, -1);
  expect_complex(cplx_divide({1, 2}, {3, 4}), 0.44f, 0.08f, 1e-7f);
  expect_complex(cplx_divide({1, 2}, {4, 3}), 0.4f, 0.2f, 1e-7f);
  // Operands near the float range: Smith's scaling avoids overflow.
  expect_complex(cplx_divide({1e30f, 1e30f}, {1e30f, 1e30f}), 1, 0, 1e-7f);
  const cplx_t q = cplx_divide({1, 1}, {0, 0});
  EXPECT_FALSE(std::isfinite(q.re) && std::isfinite(q.im));
}

TEST(ComplexPrimitives, ModulusArgumentPhase) {
  EXPECT_EQ(cplx_abs({3, 4}), 5.0f);
  EXPECT_EQ(cplx_abs({0, -2}), 2.0f);
  EXPECT_FLOAT_EQ(cplx_abs({1e30f, 1e30f}), 1.4142135e30f);
  EXPECT_EQ(cplx_arg({0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(cplx_arg({-1, 0}), kPi);
  const int degrees = 1, radians = 0;
  const float zero = 0, one = 1;
  EXPECT_EQ(cplx_phase(&degrees, &zero, &one), 90.0f);
  EXPECT_EQ(cplx_phase(&radians, &zero, &zero), 0.0f);
  EXPECT_EQ(cplx_phase(&degrees, &zero, &zero), 0.0f);
  float magnitude = 0, phase = 0;
  const cplx_t z{3, -4};
  cplx_mag_phase(&radians, &z, &magnitude, &phase);
  EXPECT_EQ(magnitude, 5.0f);
  EXPECT_EQ(phase, std::atan2(-4.0f, 3.0f));
}

TEST(ComplexPrimitives, LogarithmAndExponential) {
  expect_complex(cplx_log({-1, 0}), 0, kPi, 1e-7f);
  expect_complex(cplx_exp({0, kPi}), -1, 0, 1e-7f);
  EXPECT_FALSE(std::isfinite(cplx_log_abs({0, 0})));  // -inf by the algorithm
  EXPECT_FLOAT_EQ(cplx_log_abs({3, 4}), std::log(5.0f));
  EXPECT_FLOAT_EQ(cplx_log_abs({1e-30f, 1e-30f}), static_cast<float>(std::log(std::sqrt(2.0) * 1e-30)));
  // exp(log z) = z.
  const cplx_t z{-2.5f, 0.75f};
  expect_complex(cplx_exp(cplx_log(z)), z.re, z.im, 1e-6f);
  // log1p keeps accuracy where 1 + v rounds.
  EXPECT_NEAR(cplx_log1p(1e-17), 1e-17, 1e-30);
  EXPECT_EQ(cplx_log1p(-1.0), 0.0);
  EXPECT_DOUBLE_EQ(cplx_log1p(1.0), std::log(2.0));
}

TEST(ComplexPrimitives, ProductInDoubleRoundedOnce) {
  const cplx_t a{1, 2}, b{3, 4};
  expect_complex(cplx_multiply_ref(&a, &b), -5, 10);
  // ac - bd cancels: with e = 1 + 2^-23 and f = 1 + 2^-22, e*e - f*e is
  // -2^-23 (1 + 2^-23) exactly; the single-precision form loses the 2^-46.
  const float e = 1.0f + std::ldexp(1.0f, -23), f = 1.0f + std::ldexp(1.0f, -22);
  const cplx_t u{e, f}, v{e, e};
  const cplx_t prod = cplx_multiply_ref(&u, &v);
  EXPECT_EQ(prod.re, -(std::ldexp(1.0f, -23) + std::ldexp(1.0f, -46)));
  EXPECT_EQ(e * e - f * e, -std::ldexp(1.0f, -23));
}


TEST(ComplexPrimitives, ChopPowerAndSmallForms) {
  struct Chop {
    cplx_t z;
    float tol;
    cplx_t want;
  } chops[] = {
      {{1, 1e-5f}, 1e-5f, {1, 0}},
      {{1, 3e-5f}, 1e-5f, {1, 3e-5f}},
      {{0, 1e-30f}, 1e10f, {0, 1e-30f}},  // a zero real part never chops
      {{-2, -4e-5f}, 1e-5f, {-2, 0}},
      {{2, std::numeric_limits<float>::quiet_NaN()}, 1e-5f, {2, 0}},
  };
  for (const Chop& c : chops) {
    const cplx_t got = cplx_chop(c.z, c.tol);
    EXPECT_EQ(got.re, c.want.re);
    EXPECT_EQ(got.im, c.want.im) << c.z.re << "," << c.z.im;
  }
  expect_complex(cplx_power({0, 0}, {0, 0}), 0, 0);
  expect_complex(cplx_power_real({0, 0}, -1), 0, 0);
  expect_complex(cplx_power_real({-1, 0}, 0.5f), 0, 1, 1e-7f);  // the principal root
  expect_complex(cplx_power({0, 1}, {2, 0}), -1, 0, 1e-6f);
  expect_complex(cplx_power({-8, 0}, {1.0f / 3, 0}), 1, std::sqrt(3.0f), 1e-6f);
  // i^i = exp(-pi/2), real.
  expect_complex(cplx_power({0, 1}, {0, 1}), std::exp(-kPi / 2), 0, 1e-7f);
  expect_complex(cplx_log10({100, 0}), 2, 0, 1e-6f);
  expect_complex(cplx_log10({-1, 0}), 0, kPi / std::log(10.0f), 1e-6f);
  expect_complex(cplx_from_polar(2, kPi / 2), 0, 2, 1e-6f);
  expect_complex(cplx_scale(-0.5f, {3, -4}), -1.5f, 2);
  expect_complex(cplx_conj({3, -4}), 3, 4);
  expect_complex(cplx_multiply({1, 2}, {3, 4}), -5, 10);
  const cplx_t a{1, 2}, b{3, 4};
  const cplx_t by_ref = cplx_multiply_ref(&a, &b), by_value = cplx_multiply(a, b);
  EXPECT_EQ(by_ref.re, by_value.re);
  EXPECT_EQ(by_ref.im, by_value.im);
  expect_complex(cplx_subtract(cplx_add({1, 2}, {3, 4}), {0.5f, 0.5f}), 3.5f, 5.5f);
  EXPECT_EQ(cplx_real(cplx_make(7, 8)), 7.0f);
  EXPECT_EQ(cplx_imag(cplx_make(7, 8)), 8.0f);
}

TEST(ComplexPrimitives, SumByMagnitudeBins) {
  struct Case {
    std::vector<double> x;
    double sum, magnitudes;
  } cases[] = {
      {{1e20, 1, -1e20}, 1.0, 2e20 + 1},  // the large values meet before the 1 is added
      {{1e5, -1e5, 1e-5, -1e-5, 0}, 0.0, 2e5 + 2e-5},
      {{}, 0.0, 0.0},
      {{0.25, -0.5, 3}, 2.75, 3.75},
  };
  double accumulator = 1.0;
  double expected_accumulator = 1.0;
  for (const Case& c : cases) {
    double e = -1.0;
    EXPECT_EQ(sum_by_magnitude_bins(static_cast<int>(c.x.size()), c.x.data(), &e, &accumulator), c.sum);
    EXPECT_DOUBLE_EQ(e, c.magnitudes);
    expected_accumulator += e;
    EXPECT_EQ(accumulator, expected_accumulator);
  }
  // 1e5 belongs to the class below 1e5 and cancels 2 - 1e5 there, before the
  // value above 1e5 is added; 1e-5 likewise meets -1e-5 in the smallest class.
  const double bounds[] = {1e5, 2.0 - 1e5, 1e15};
  double e = 0.0, acc = 0.0;
  EXPECT_EQ(sum_by_magnitude_bins(3, bounds, &e, &acc), 1e15 + 2.0);
}

TEST(ComplexPrimitives, CollectNearlyRealValues) {
  const cplx_t z[] = {{2, 1e-6f}, {2, 1e-3f}, {-3, 0}, {0, 1e-9f}};
  double out[4] = {-1, -1, -1, -1};
  EXPECT_EQ(cplx_collect_real(2, z, out), 1);
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], -1.0);
  EXPECT_EQ(cplx_collect_real(4, z, out), 2);
  EXPECT_EQ(out[1], -3.0);
  EXPECT_EQ(cplx_collect_real(0, z, out), 0);
}

}  // namespace
