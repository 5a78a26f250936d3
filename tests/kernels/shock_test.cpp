// Shock kernels: DDAM design values from the event and the work part's units,
// derivative order of a spectrum, sampled pulses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "tarnis/tarnis.h"
#include "test_host.hpp"

namespace {

class Ddam : public ::testing::Test {
 protected:
  void SetUp() override {
    vorsk::test::reset_state();
    TARNIS_reset();
  }
  void TearDown() override {
    vorsk::test::reset_state();
    TARNIS_reset();
  }
  static void event(float minimum_g, int user_factors, int user_formula, const float* c = nullptr) {
    vorsk::set_float_field(Xihdfld4, 13, minimum_g);
    Xihdfld3[58] = user_factors;
    Xihdfld3[59] = user_formula;
    for (int i = 0; i < 9; ++i) vorsk::set_float_field(Xiopfld2, 191 + i, c != nullptr ? c[i] : 0.0f);
  }
  // Design value of one mode.
  static float design(int ship, int location, int response, int direction, float M, float f, float P,
                      int* flag_out = nullptr) {
    const int n = 1;
    float out = -1;
    int flag = -1;
    DUDDAMS(&ship, &location, &response, &direction, &n, &M, &f, &P, &out, &flag);
    if (flag_out != nullptr) *flag_out = flag;
    return out;
  }
};

TEST_F(Ddam, SurfaceHullModeWithoutWeight) {
  event(0.0f, 0, 0);
  TARNIS_set_work_part(4, TARNIS_UNITS_INCH);
  const float f = 30.0f, omega = f * 6.2831855f;
  // W = 0: A = 250 g, V = 120 in/s.
  const float expected = std::min(250.0f * 386.0f, 120.0f * omega);
  int flag = -1;
  EXPECT_FLOAT_EQ(design(1, 1, 1, 1, 1.0f, f, 0.0f, &flag), expected);
  EXPECT_EQ(flag, 0);
  // Direction 2 (factor 0.4 on both), elastic-plastic (velocity factor 0.5).
  EXPECT_FLOAT_EQ(design(1, 1, 1, 2, 1.0f, f, 0.0f), std::min(0.4f * 250.0f * 386.0f, 0.4f * 120.0f * omega));
  EXPECT_FLOAT_EQ(design(1, 1, 2, 1, 1.0f, f, 0.0f), std::min(250.0f * 386.0f, 0.5f * 120.0f * omega));
  // Never below the minimum (field 13 in g times 2316/6 in/s^2).
  event(10.0f, 0, 0);
  EXPECT_FLOAT_EQ(design(1, 1, 1, 1, 1.0f, 0.01f, 0.0f), 10.0f * 2316.0f * 0.16666667f);
  // Metric work part (or none): the same design value in mm/s^2.
  event(0.0f, 0, 0);
  TARNIS_set_work_part(4, TARNIS_UNITS_METRIC);
  EXPECT_FLOAT_EQ(design(1, 1, 1, 1, 1.0f, f, 0.0f), expected * 25.4f);
  TARNIS_reset();
  EXPECT_FLOAT_EQ(design(1, 1, 1, 1, 1.0f, f, 0.0f), expected * 25.4f);
}

TEST_F(Ddam, ModalWeightAndTables) {
  event(0.0f, 0, 0);
  TARNIS_set_work_part(4, TARNIS_UNITS_INCH);
  // W = P^2/M * 386 * 0.001 kips; P^2/M = 50 gives W = 19.3.
  const float W = 50.0f * 386.0f * 0.001f;
  const float f = 1000.0f;  // acceleration-limited
  struct Row {
    int ship, location, response, direction;
    float A, fa;
  };
  const Row rows[] = {
      {1, 2, 1, 3, 10 * (37.5f + W) * (12 + W) / ((6 + W) * (6 + W)), 0.4f},
      {1, 3, 1, 2, 40 * (37.5f + W) * (12 + W) / ((6 + W) * (6 + W)), 0.2f},
      {2, 1, 2, 2, 10.4f * (480 + W) / (20 + W), 1.0f},
      {2, 2, 1, 2, 5.2f * (480 + W) / (20 + W), 2.0f},
      {2, 3, 1, 3, 52.0f * (480 + W) / (20 + W), 0.8f},
      {2, 9, 1, 1, 10.4f * (480 + W) / (20 + W), 1.0f},  // any other location: hull
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(design(row.ship, row.location, row.response, row.direction, 2.0f, f, 10.0f), row.A * row.fa * 386.0f,
                1e-5f * row.A * 386.0f)
        << row.ship << " " << row.location;
  }
  // Metric: W from newtons (g 9.8044 m/s^2, 0.22482014 lbf per N).
  TARNIS_reset();
  const float Wm = 50.0f * 9.8044f * 0.22482014f * 0.001f;
  EXPECT_NEAR(design(1, 1, 1, 1, 2.0f, f, 10.0f), 20 * (37.5f + Wm) * (12 + Wm) / ((6 + Wm) * (6 + Wm)) * 386.0f * 25.4f,
              1.0f);
}

TEST_F(Ddam, UserFactorsAndFormula) {
  TARNIS_set_work_part(4, TARNIS_UNITS_INCH);
  const float c[9] = {2, 1, 1, 1, 3, 1, 1, 0.5f, 0.25f};
  const float f = 5.0f, omega = f * 6.2831855f;
  event(0.0f, 1, 1, c);
  // User formula with W = 0: A = 2, V = 3, factors 0.5 and 0.25.
  EXPECT_FLOAT_EQ(design(1, 1, 1, 1, 1.0f, f, 0.0f), std::min(2 * 0.5f * 386.0f, 3 * 0.25f * omega));
  // User factors on the tables: surface deck uses 10 (42 + W)/(6 + W) and 60 (12 + W)/(6 + W).
  event(0.0f, 1, 0, c);
  EXPECT_FLOAT_EQ(design(1, 2, 2, 3, 1.0f, f, 0.0f), std::min(70.0f * 0.5f * 386.0f, 120.0f * 0.25f * omega));
  // Submarine shell plating takes the hull values.
  EXPECT_FLOAT_EQ(design(2, 3, 1, 1, 1.0f, f, 0.0f), std::min(10.4f * 24 * 0.5f * 386.0f, 96.0f * 0.25f * omega));
}

TEST_F(Ddam, Flags) {
  event(0.0f, 0, 2);
  int flag = 0;
  EXPECT_EQ(design(1, 1, 1, 1, 1.0f, 5.0f, 1.0f, &flag), -1.0f);
  EXPECT_EQ(flag, 1);
  event(0.0f, 0, 0);
  struct Row {
    int ship, location, response, direction;
  };
  const Row bad[] = {{1, 3, 2, 1}, {2, 3, 2, 1}, {1, 1, 3, 1}, {1, 1, 1, 4}, {1, 1, 1, 0}};
  for (const Row& row : bad) {
    flag = 0;
    EXPECT_EQ(design(row.ship, row.location, row.response, row.direction, 1.0f, 5.0f, 1.0f, &flag), -1.0f);
    EXPECT_EQ(flag, 1);
  }
  // The flag stops at the failing mode; earlier modes keep their values.
  const int n = 2, ship = 1, location = 3, response = 2, direction = 1;
  const float M[2] = {1, 1}, f[2] = {5, 5}, P[2] = {1, 1};
  float out[2] = {-1, -1};
  DUDDAMS(&ship, &location, &response, &direction, &n, M, f, P, out, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(out[0], -1.0f);
}

TEST(ShockKernels, SpectrumOrder) {
  const float f[1] = {2.0f};
  const float w = 2.0f * 6.2831855f;
  struct Row {
    int d;
    float expected;
  };
  const Row rows[] = {{-1, 3.0f / w}, {0, 3.0f}, {1, 3.0f * w}, {2, 3.0f * (w * w)}, {-2, 3.0f / (w * w)},
                      {3, 3.0f / (w * w)}};
  for (const Row& row : rows) {
    float S[1] = {3.0f};
    const int n = 1;
    int flag = -1;
    DUAORDR(f, S, &n, &row.d, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_FLOAT_EQ(S[0], row.expected) << row.d;
  }
}

TEST(ShockKernels, Pulses) {
  const float T = 0.02f, A[2] = {9.0f, 4.0f};
  const int k = 2;
  auto sample = [&](int type, float dt, int s, int n, float* out) {
    int flag = -1;
    DUPULSE(&type, &T, &dt, &s, &n, A, &k, out, &flag);
    return flag;
  };
  float out[8];
  ASSERT_EQ(sample(0, T / 4, 1, 6, out), 0);
  const float half_sine[6] = {0, std::sin(3.1415927f / 4), 1, std::sin(3 * 3.1415927f / 4), 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], 4.0f * half_sine[i], 1e-5f) << i;
  ASSERT_EQ(sample(1, T / 4, 1, 6, out), 0);
  const float triangle[6] = {0, 0.5f, 1, 0.5f, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], 4.0f * triangle[i], 1e-5f) << i;
  // The first point at grid index s = 3: t = 2 dt.
  ASSERT_EQ(sample(2, T / 4, 3, 4, out), 0);
  const float rectangle[4] = {4, 4, 4, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], rectangle[i]) << i;
  // An unknown type flags at the first point within the pulse; points past
  // the pulse are 0 whatever the type.
  std::fill(out, out + 8, -1.0f);
  EXPECT_EQ(sample(5, T / 4, 1, 3, out), 1);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(sample(5, T / 4, 9, 2, out), 0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
}

}  // namespace
