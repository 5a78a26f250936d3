// Stress and strain tensor math: equivalent values, principal values, rotation
// and normal components, with invariance under random rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kernels/kernels.hpp"
#include "vorsk/vorsk.h"

namespace {

constexpr int kStress = 1, kStrain = 3;

// A random proper rotation (rows are the new axes) from a unit quaternion.
void random_rotation(std::mt19937& rng, float* t) {
  std::normal_distribution<double> n;
  double q[4];
  double norm = 0;
  for (double& x : q) {
    x = n(rng);
    norm += x * x;
  }
  norm = std::sqrt(norm);
  for (double& x : q) x /= norm;
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  for (int i = 0; i < 9; ++i) t[i] = static_cast<float>(r[i]);
}

TEST(Tensors, EquivalentValueTable) {
  struct Row {
    float s[6];
    int code;
    float expected;
  };
  const Row rows[] = {
      {{100, 0, 0, 0, 0, 0}, kStress, 100.0f},
      {{0, 50, 0, 0, 0, 0}, kStress, 86.60254f},
      {{1, 0, -0.5f, 0, 0, -0.5f}, kStrain, 1.0f},
      {{1, 0, -0.5f, 0, 0, -0.5f}, 20, 1.0f},
      {{0, 0.1f, 0, 0, 0, 0}, 48, 0.1f / std::sqrt(3.0f)},
  };
  for (const Row& row : rows) {
    float r = -1;
    DUSVMIS(row.s, &row.code, &r);
    EXPECT_FLOAT_EQ(r, row.expected) << row.code;
  }
}

TEST(Tensors, LargestEquivalentValueOfARun) {
  // Tensors packed (stride 6) and spread (stride 7), runs of every length
  // around the blocks of four, with a value that is not a number, one too
  // large for a square and a zero tensor among them: the result has the bits
  // of the largest DUSVMIS value, for stresses and for strains.
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> u(-1e4f, 1e4f);
  for (const int stride : {6, 7}) {
    for (const int count : {0, 1, 3, 4, 5, 8, 9, 37}) {
      for (const int code : {kStress, kStrain}) {
        SCOPED_TRACE(::testing::Message() << "stride " << stride << ", count " << count << ", code " << code);
        std::vector<float> v(static_cast<size_t>(stride) * count + 6);
        for (float& x : v) x = u(rng);
        // The value that is not a number after the largest, in its lane of four.
        if (count > 2) v[static_cast<size_t>(stride) * (count > 10 ? 10 : 2) + 5] = std::nanf("");
        if (count == 37) v[static_cast<size_t>(stride) * 6 + 1] = 3e19f;
        if (count == 1) std::fill(v.begin(), v.begin() + 6, 0.0f);
        float expected = 0.0f;
        for (int g = 0; g < count; ++g) {
          float r = 0.0f;
          DUSVMIS(&v[static_cast<size_t>(stride) * g], &code, &r);
          if (r > expected) expected = r;
        }
        EXPECT_EQ(vorsk::kernels::largest_equivalent_value(v.data(), stride, count, DUSSTRN(&code)), expected);
      }
    }
  }
}

TEST(Tensors, ExportedStressFunction) {
  float S[6] = {120, 30, -40, 10, 5, 60};
  float r[2] = {-7, -7};
  float stress = 0, strain = 0;
  DUSVMIS(S, &kStress, &stress);
  DUSVMIS(S, &kStrain, &strain);
  EXPECT_EQ(duceff_sts_stn(2, 1, S, r), 0);
  EXPECT_EQ(r[0], stress);
  EXPECT_EQ(duceff_sts_stn(2, 0, S, r), 0);
  EXPECT_EQ(r[0], strain);
  r[0] = r[1] = -7;
  EXPECT_EQ(duceff_sts_stn(4, 1, S, r), -1);
  EXPECT_EQ(r[0], -7.0f);
  EXPECT_EQ(r[1], -7.0f);
  // Complex: a real state gives the real value; the same state times i gives
  // a value of the same modulus (the square root of a negative real).
  float Z[12], W[12];
  for (int i = 0; i < 6; ++i) {
    Z[2 * i] = S[i], Z[2 * i + 1] = 0;
    W[2 * i] = 0, W[2 * i + 1] = S[i];
  }
  EXPECT_EQ(duceff_sts_stn(5, 1, Z, r), 0);
  EXPECT_NEAR(r[0], stress, 1e-3f);
  EXPECT_NEAR(r[1], 0.0f, 1e-6f);
  float c[2];
  DUSVMCX(W, &kStress, c);
  EXPECT_NEAR(std::hypot(c[0], c[1]), stress, 1e-3f);
  EXPECT_NEAR(c[0], 0.0f, 1e-3f);
}

// The equivalent value of a harmonic state Re(z e^{it}) peaks over the cycle
// at sqrt((z^H Q z + |z^T Q z|) / 2): above the modulus of the complex
// equivalent value unless every component is in phase.
TEST(Tensors, HarmonicEquivalentPeakOverTheCycle) {
  using vorsk::kernels::harmonic_equivalent_peak;
  // xx = 1, yy = i: the modulus is 1, the state reaches sqrt(1.5) at t = 45 degrees.
  const float quadrature[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_NEAR(harmonic_equivalent_peak(quadrature, false), std::sqrt(1.5f), 1e-6f);
  float c[2];
  DUSVMCX(quadrature, &kStress, c);
  EXPECT_NEAR(std::hypot(c[0], c[1]), 1.0f, 1e-6f);
  // In phase: (3 + 4i) times a real state gives the modulus, 5 times its value.
  const float S[6] = {120, -35, -40, 18, 22, 75};
  float in_phase[12];
  for (int i = 0; i < 6; ++i) in_phase[2 * i] = 3 * S[i], in_phase[2 * i + 1] = 4 * S[i];
  for (const int code : {kStress, kStrain}) {
    const bool strain = DUSSTRN(&code);
    float real_value = 0.0f;
    DUSVMIS(S, &code, &real_value);
    DUSVMCX(in_phase, &code, c);
    EXPECT_NEAR(harmonic_equivalent_peak(in_phase, strain), 5.0f * real_value, 2e-6f * 5.0f * real_value);
    EXPECT_NEAR(harmonic_equivalent_peak(in_phase, strain), std::hypot(c[0], c[1]), 2e-6f * 5.0f * real_value);
  }
  // Components in no common phase: the largest of a fine sweep over the cycle.
  const float z[12] = {100, -40, 30, 80, -60, 10, 5, -25, 45, 35, -20, 90};
  for (const int code : {kStress, kStrain}) {
    float swept = 0.0f;
    for (int k = 0; k < 36000; ++k) {
      const double t = 2.0 * 3.141592653589793 * k / 36000.0;
      float r[6];
      for (int i = 0; i < 6; ++i) r[i] = static_cast<float>(z[2 * i] * std::cos(t) - z[2 * i + 1] * std::sin(t));
      float v = 0.0f;
      DUSVMIS(r, &code, &v);
      swept = std::max(swept, v);
    }
    const float peak = harmonic_equivalent_peak(z, DUSSTRN(&code));
    EXPECT_NEAR(peak, swept, 1e-5f * swept) << code;
    DUSVMCX(z, &code, c);
    EXPECT_GT(peak, 1.05f * std::hypot(c[0], c[1])) << code;
  }
}

TEST(Tensors, PrincipalValuesTable) {
  struct Row {
    float s[6];
    int option;
    float p[3], tau;
  };
  const Row rows[] = {
      {{0, 0, 0, 0, 0, 0}, 0, {0, 0, 0}, 0},
      {{3, 0, 1, 0, 0, 2}, 0, {3, 2, 1}, 1},
      {{10, 0, 5, 0, 0, 0}, 1, {10, 0, 5}, 2.5f},
      {{10, 0, 5, 0, 0, 0}, 0, {10, 5, 0}, 5},
      // Option 1 compares magnitudes: -1 is 10 % of 10, so nothing moves.
      {{10, 0, 5, 0, 0, -1}, 1, {10, 5, -1}, 5.5f},
      {{-0.05f, 0, 5, 0, 0, -10}, 1, {5, -0.05f, -10}, 7.5f},
  };
  for (const Row& row : rows) {
    float p[3], v[9], tau, w[3] = {9, 9, 9}, e;
    DUSPRIN(row.s, &kStress, &row.option, p, v, &tau, w, &e);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], row.p[i], 1e-5f) << "value " << i << " of " << row.s[0];
    EXPECT_NEAR(tau, row.tau, 1e-5f);
    const bool zero = row.s[0] == 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], zero ? 9.0f : 0.0f);
    if (zero) {
      for (float x : v) EXPECT_EQ(x, 0.0f);
    }
  }
}

// Eigenvectors solve the (halved-shear) tensor and form a right-handed set;
// the equivalent value agrees with DUSVMIS; large magnitudes converge.
TEST(Tensors, PrincipalDirectionsAndEquivalent) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float scale : {1.0f, 1e3f, 1e7f}) {
    for (int code : {kStress, kStrain}) {
      float s[6];
      for (float& x : s) x = scale * u(rng);
      float p[3], v[9], tau, w[3], e;
      const int option = 0;
      DUSPRIN(s, &code, &option, p, v, &tau, w, &e);
      const float h = code == kStrain ? 0.5f : 1.0f;
      const float a[9] = {s[0], h * s[1], h * s[3], h * s[1], s[2], h * s[4], h * s[3], h * s[4], s[5]};
      for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
          const float av = a[3 * i] * v[3 * k] + a[3 * i + 1] * v[3 * k + 1] + a[3 * i + 2] * v[3 * k + 2];
          EXPECT_NEAR(av, p[k] * v[3 * k + i], 2e-5f * scale) << "scale " << scale;
        }
      }
      float det;
      DUMDET3(v, &det);
      EXPECT_NEAR(det, 1.0f, 1e-4f);
      EXPECT_GE(p[0], p[1]);
      EXPECT_GE(p[1], p[2]);
      float vm;
      DUSVMIS(s, &code, &vm);
      EXPECT_NEAR(e, vm, 2e-5f * scale);
    }
  }
}

// Von Mises and principal values do not change under a rotation of the tensor,
// for tensor and engineering shears, in single and double precision.
TEST(Tensors, InvariantUnderRotation) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  for (int trial = 0; trial < 20; ++trial) {
    float t[9];
    random_rotation(rng, t);
    double td[9];
    for (int i = 0; i < 9; ++i) td[i] = t[i];
    float s[6];
    for (float& x : s) x = u(rng);
    for (int code : {kStress, kStrain}) {
      const int option = code == kStrain ? 1 : 2;  // engineering or tensor shears
      for (int mode : {1, 2}) {
        float r[6];
        double sd[6], rd[6];
        for (int i = 0; i < 6; ++i) sd[i] = s[i];
        const int count = 6, six = 6, single = 2, twice = 4;
        int flag = -1;
        DUSTRAN(s, nullptr, nullptr, nullptr, r, nullptr, nullptr, nullptr, &option, t, td, &mode, &count, &six,
                &single, &flag);
        ASSERT_EQ(flag, 0);
        DUSTRAN(nullptr, sd, nullptr, nullptr, nullptr, rd, nullptr, nullptr, &option, t, td, &mode, &count, &six,
                &twice, &flag);
        ASSERT_EQ(flag, 0);
        float before, after;
        DUSVMIS(s, &code, &before);
        DUSVMIS(r, &code, &after);
        EXPECT_NEAR(after, before, 1e-4f * before);
        float p0[3], p1[3], v[9], tau, w[3], e;
        const int plain = 0;
        DUSPRIN(s, &code, &plain, p0, v, &tau, w, &e);
        DUSPRIN(r, &code, &plain, p1, v, &tau, w, &e);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p1[i], p0[i], 2e-4f * 100);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(rd[i], r[i], 1e-3);
      }
    }
  }
}

TEST(Tensors, RotationLayoutAndTypedForms) {
  // New x along old y, new y along -old x, z kept (rows are the new axes: mode 2).
  const float t[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const float s[6] = {1, 2, 3, 4, 5, 6};
  float r[6];
  const int rows = 2, columns = 1, copy = 3;
  DUSROTS(t, &rows, s, r);
  const float expected[6] = {3, -2, 1, 5, -4, 6};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r[i], expected[i]) << i;
  // Mode 1 reads the axes as columns: the inverse rotation here.
  DUSROTS(t, &columns, s, r);
  const float inverse[6] = {3, -2, 1, -5, 4, 6};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r[i], inverse[i]) << i;
  // In place, and mode 3 copies.
  float in_place[6] = {1, 2, 3, 4, 5, 6};
  DUSROTS(t, &copy, in_place, in_place);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(in_place[i], s[i]);
  DUSROTS(t, &rows, in_place, in_place);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(in_place[i], expected[i]);

  // DUSTRAN: two tensors with count 12; complex rotates both parts; bad calls flag.
  double td[9];
  for (int i = 0; i < 9; ++i) td[i] = t[i];
  const int tensor = 2, six = 6, twelve = 12, five = 5, complex_single = 5, single = 2, integer = 1;
  float two[12] = {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}, out[12];
  int flag = -1;
  DUSTRAN(two, nullptr, nullptr, nullptr, out, nullptr, nullptr, nullptr, &tensor, t, td, &rows, &twelve, &six,
          &single, &flag);
  EXPECT_EQ(flag, 0);
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(out[i], expected[i % 6]);
  float z[12], zr[12];
  for (int i = 0; i < 6; ++i) z[2 * i] = s[i], z[2 * i + 1] = -2 * s[i];
  DUSTRAN(nullptr, nullptr, z, nullptr, nullptr, nullptr, zr, nullptr, &tensor, t, td, &rows, &six, &six,
          &complex_single, &flag);
  EXPECT_EQ(flag, 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(zr[2 * i], expected[i]);
    EXPECT_FLOAT_EQ(zr[2 * i + 1], -2 * expected[i]);
  }
  for (const int* bad : {&five, &twelve}) {
    const int* six_arg = bad == &twelve ? &twelve : &six;
    const int* count = bad == &five ? &five : &six;
    flag = 0;
    DUSTRAN(two, nullptr, nullptr, nullptr, out, nullptr, nullptr, nullptr, &tensor, t, td, &rows, count, six_arg,
            &single, &flag);
    EXPECT_EQ(flag, 1);
  }
  flag = 0;
  DUSTRAN(two, nullptr, nullptr, nullptr, out, nullptr, nullptr, nullptr, &tensor, t, td, &rows, &six, &six,
          &integer, &flag);
  EXPECT_EQ(flag, 1);
}

// DUSROTD and the complex-double branch of DUSTRAN against a rotation done by
// hand: 53.13 degrees about z (cos 0.6, sin 0.8) of S = (1, 2, 3, 4, 5, 6).
TEST(Tensors, DoubleAndComplexDoubleRotationsByHand) {
  const double td[9] = {0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1};
  const double S[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    int mode, option;  // option 2 tensor shears, else engineering shears
    double expected[6];
  };
  const Case cases[] = {
      {"axes as rows, tensor shears", 2, 2, {4.2, 0.4, -0.2, 6.4, -0.2, 6}},
      {"axes as columns (the inverse turn), tensor shears", 1, 2, {0.36, -1.52, 3.64, -1.6, 6.2, 6}},
      {"axes as rows, engineering shears", 2, 1, {3.24, 1.36, 0.76, 6.4, -0.2, 6}},
      {"mode 3 copies", 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.option == 2) {
      double r[6];
      DUSROTD(td, &c.mode, S, r);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(r[i], c.expected[i], 1e-12) << i;
    }
    // Two complex tensors, (S, -2S) and (2S, S), the second rotated in place;
    // only the double matrix is given.
    double z[24], zr[24];
    for (int i = 0; i < 6; ++i) {
      z[2 * i] = S[i];
      z[2 * i + 1] = -2 * S[i];
      z[12 + 2 * i] = 2 * S[i];
      z[12 + 2 * i + 1] = S[i];
    }
    const int count = 12, six = 6, complex_double = 6;
    int flag = -1;
    DUSTRAN(nullptr, nullptr, nullptr, z, nullptr, nullptr, nullptr, zr, &c.option, nullptr, td, &c.mode, &count,
            &six, &complex_double, &flag);
    ASSERT_EQ(flag, 0);
    DUSTRAN(nullptr, nullptr, nullptr, z + 12, nullptr, nullptr, nullptr, z + 12, &c.option, nullptr, td, &c.mode,
            &six, &six, &complex_double, &flag);
    ASSERT_EQ(flag, 0);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(zr[2 * i], c.expected[i], 1e-12) << i;
      EXPECT_NEAR(zr[2 * i + 1], -2 * c.expected[i], 1e-12) << i;
      EXPECT_NEAR(zr[12 + 2 * i], 2 * c.expected[i], 1e-12) << i;
      EXPECT_NEAR(zr[12 + 2 * i + 1], c.expected[i], 1e-12) << i;
      EXPECT_NEAR(z[12 + 2 * i], 2 * c.expected[i], 1e-12) << "in place " << i;
      EXPECT_NEAR(z[12 + 2 * i + 1], c.expected[i], 1e-12) << "in place " << i;
    }
  }
}

TEST(Tensors, NormalComponentAndVectorTransform) {
  const float s[6] = {4, 1, 2, 0.5f, 0.25f, 3};
  const float r2 = std::sqrt(0.5f);
  const float d[3] = {r2, r2, 0};
  const int tensor = 2, engineering = 1;
  const int single = 2, twice = 4, complex_single = 5;
  float r = 0;
  int flag = -1;
  DUSNORM(&tensor, s, nullptr, nullptr, nullptr, d, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, &single,
          &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_FLOAT_EQ(r, (4 + 2) / 2.0f + 1.0f);
  DUSNORM(&engineering, s, nullptr, nullptr, nullptr, d, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr,
          &single, &flag);
  EXPECT_FLOAT_EQ(r, (4 + 2) / 2.0f + 0.5f);
  double sd[6], dd[3], rd = 0;
  for (int i = 0; i < 6; ++i) sd[i] = s[i];
  for (int i = 0; i < 3; ++i) dd[i] = d[i];
  DUSNORM(&tensor, nullptr, sd, nullptr, nullptr, nullptr, dd, nullptr, nullptr, nullptr, &rd, nullptr, nullptr,
          &twice, &flag);
  EXPECT_NEAR(rd, 4.0, 1e-6);
  float sc[12], dc[6], rc[2];
  for (int i = 0; i < 6; ++i) sc[2 * i] = s[i], sc[2 * i + 1] = s[i];
  for (int i = 0; i < 3; ++i) dc[2 * i] = d[i], dc[2 * i + 1] = 0;
  DUSNORM(&tensor, nullptr, nullptr, sc, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, rc, nullptr,
          &complex_single, &flag);
  EXPECT_NEAR(rc[0], 4.0f, 1e-6f);
  EXPECT_NEAR(rc[1], 4.0f, 1e-6f);
  for (int bad : {1, 3, 6}) {
    flag = 0;
    DUSNORM(&tensor, s, nullptr, nullptr, nullptr, d, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, &bad,
            &flag);
    EXPECT_EQ(flag, 1) << bad;
  }

  const float t[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const float x[3] = {1, 2, 3};
  float y[3] = {9, 9, 9};
  const int rows = 2, other = 3;
  DUAVTRN(x, nullptr, nullptr, nullptr, y, nullptr, nullptr, nullptr, t, nullptr, &rows, &single, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_FLOAT_EQ(y[0], 2);
  EXPECT_FLOAT_EQ(y[1], -1);
  EXPECT_FLOAT_EQ(y[2], 3);
  double xd[6] = {1, 10, 2, 20, 3, 30}, yd[6] = {};
  const int complex_double = 6;
  DUAVTRN(nullptr, nullptr, nullptr, xd, nullptr, nullptr, nullptr, yd, t, nullptr, &rows, &complex_double, &flag);
  EXPECT_EQ(yd[0], 2);
  EXPECT_EQ(yd[1], 20);
  EXPECT_EQ(yd[2], -1);
  EXPECT_EQ(yd[3], -10);
  y[0] = 9;
  DUAVTRN(x, nullptr, nullptr, nullptr, y, nullptr, nullptr, nullptr, t, nullptr, &other, &single, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(y[0], 9.0f);
  const int integer = 1;
  DUAVTRN(x, nullptr, nullptr, nullptr, y, nullptr, nullptr, nullptr, t, nullptr, &rows, &integer, &flag);
  EXPECT_EQ(flag, 1);
}

}  // namespace
