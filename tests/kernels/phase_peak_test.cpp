// Peak of a harmonic stress over the phase: the sweep modes, the closed form
// of the in-plane shear, and the searched principal values against a fine sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "kernels/kernels.hpp"

namespace {

constexpr int kStress = 1, kStrain = 3;

// The quantity of modes 3-5 at phase θ (components re cos θ + im sin θ), from
// the eigenvalues of the real tensor (DUSPRIN); plane states from Mohr's circle.
double quantity(int mode, bool plane, int code, const float* z, double theta) {
  float s[6];
  for (int i = 0; i < 6; ++i) s[i] = static_cast<float>(z[2 * i] * std::cos(theta) + z[2 * i + 1] * std::sin(theta));
  const bool strain = code == kStrain;
  double largest, half;
  if (plane) {
    // Mohr's circle of (xx, xy, yy).
    const double s2 = strain ? s[1] / 2.0 : s[1];
    const double m = (s[0] + s[2]) / 2.0, r = std::hypot(s2, (s[0] - s[2]) / 2.0);
    largest = std::fabs(m) + r;
    half = r;
  } else {
    float p[3], v[9], tau, w[3], e;
    const int option = 0;
    DUSPRIN(s, &code, &option, p, v, &tau, w, &e);
    largest = std::max(std::fabs(p[0]), std::fabs(p[2]));
    half = (p[0] - p[2]) / 2.0;
  }
  const double shear = code == kStrain ? 2 * half : half;
  if (mode == 3) return largest;
  if (mode == 5) return shear;
  return largest - 2 * half;
}

// Largest value of the quantity over 3600 steps of the cycle.
double fine_sweep(int mode, bool plane, int code, const float* z) {
  double best = -1e300;
  for (int k = 0; k < 3600; ++k) best = std::max(best, quantity(mode, plane, code, z, k * M_PI / 1800.0));
  return best;
}

TEST(PhasePeak, SweepModesKeepTheirConventions) {
  float z[12] = {};
  float peak = -1, angle = -1;
  int flag = -1;
  // Zero state: the last of 360 tied angles for the sweeps, 0 for the others.
  for (int mode = 1; mode <= 5; ++mode) {
    DUSPHPK(mode, 3, &kStress, z, &peak, &angle, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(peak, 0.0f) << mode;
    EXPECT_EQ(angle, mode <= 2 ? 359 * 0.017453292f : 0.0f) << mode;
  }
  z[1] = 1.0f;  // z1 = (0, 1): |sin| peaks at 90 and 270 degrees
  DUSPHPK(1, 3, &kStress, z, &peak, &angle, &flag);
  EXPECT_FLOAT_EQ(peak, 1.0f);
  EXPECT_NEAR(angle, 270 * 0.017453292f, 1e-5f);
  const float uniaxial[12] = {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  DUSPHPK(2, 3, &kStress, uniaxial, &peak, &angle, &flag);
  EXPECT_FLOAT_EQ(peak, 100.0f);
  // Mode 6: flag, outputs untouched.
  peak = 7, angle = 8;
  DUSPHPK(6, 3, &kStress, uniaxial, &peak, &angle, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(peak, 7.0f);
  EXPECT_EQ(angle, 8.0f);
}

TEST(PhasePeak, RealStatesTable) {
  struct Row {
    float s[6];
    int mode, dimension, code;
    float peak;
  };
  const Row rows[] = {
      {{100, 0, 50, 0, 0, 0}, 3, 1, kStress, 100},
      {{100, 0, 50, 0, 0, 0}, 4, 1, kStress, 50},
      {{100, 0, 50, 0, 0, 0}, 5, 1, kStress, 25},
      {{100, 0, 50, 0, 0, 0}, 5, 1, kStrain, 50},
      {{100, 0, 100, 0, 0, 0}, 3, 1, kStress, 100},
      // In-phase triaxial states: the peak is at θ = 0, not at the phase where
      // every component vanishes.
      {{100, 0, 50, 0, 0, 20}, 3, 3, kStress, 100},
      {{100, 0, 50, 0, 0, 20}, 5, 3, kStress, 40},
      {{100, 0, 50, 0, 0, 20}, 4, 3, kStress, 20},
      // Hydrostatic: three equal principal values (the mean), no shear.
      {{100, 0, 100, 0, 0, 100}, 3, 3, kStress, 100},
      {{100, 0, 100, 0, 0, 100}, 4, 3, kStress, 100},
      {{100, 0, 100, 0, 0, 100}, 5, 3, kStress, 0},
  };
  for (const Row& row : rows) {
    float z[12] = {};
    for (int i = 0; i < 6; ++i) z[2 * i] = row.s[i];
    float peak = -1, angle = -1;
    int flag = -1;
    DUSPHPK(row.mode, row.dimension, &row.code, z, &peak, &angle, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_NEAR(peak, row.peak, 1e-4f * 100) << "mode " << row.mode << " dim " << row.dimension << " s0 " << row.s[0];
    EXPECT_FALSE(std::isnan(peak));
  }
}

TEST(PhasePeak, QuadratureComponentsReachTheirAmplitude) {
  // z1 = (100, 0), z3 = (0, 100): xx peaks at θ = 0, yy at θ = 90 degrees.
  const float z[12] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0};
  for (int dimension : {1, 3}) {
    float peak = 0, angle = 0;
    int flag = -1;
    DUSPHPK(3, dimension, &kStress, z, &peak, &angle, &flag);
    EXPECT_NEAR(peak, 100.0f, 1e-3f) << dimension;
    const double at = quantity(3, dimension == 1, kStress, z, angle);
    EXPECT_NEAR(at, 100.0, 1e-3) << "the value at the returned angle";
  }
}

// Modes 3-5 against a 3600-step sweep of the same quantity, for random complex
// tensors in the plane and in three dimensions, stresses and strains.
TEST(PhasePeak, MatchesAFineSweepForRandomHarmonicTensors) {
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  for (int trial = 0; trial < 30; ++trial) {
    float z[12];
    for (float& x : z) x = u(rng);
    if (trial % 5 == 0) {
      // Nearly in phase: every component with one phase plus a small part.
      for (int i = 0; i < 6; ++i) z[2 * i + 1] = 0.3f * z[2 * i] + 0.01f * u(rng);
    }
    for (int dimension : {1, 3}) {
      const bool plane = dimension == 1;
      float zz[12];
      std::copy(z, z + 12, zz);
      if (plane) std::fill(zz + 6, zz + 12, 0.0f);
      for (int code : {kStress, kStrain}) {
        for (int mode = 3; mode <= 5; ++mode) {
          float peak = 0, angle = 0;
          int flag = -1;
          DUSPHPK(mode, dimension, &code, zz, &peak, &angle, &flag);
          ASSERT_EQ(flag, 0);
          const double at_angle = quantity(mode, plane, code, zz, angle);
          const double scale = std::max(1.0, std::fabs(at_angle));
          if (mode == 4) {
            // V - 2T at the phase of the largest principal value.
            EXPECT_NEAR(peak, at_angle, 2e-4 * scale) << "trial " << trial;
            const double v = quantity(3, plane, code, zz, angle);
            EXPECT_NEAR(v, fine_sweep(3, plane, code, zz), 1e-4 * v) << "trial " << trial;
            continue;
          }
          const double swept = fine_sweep(mode, plane, code, zz);
          EXPECT_NEAR(peak, swept, 1e-4 * swept) << "trial " << trial << " mode " << mode << " dim " << dimension << " code " << code;
          EXPECT_GE(peak, swept * (1 - 1e-5)) << "found to 1e-5 relative";
          EXPECT_NEAR(at_angle, peak, 1e-4 * scale) << "the angle belongs to the peak";
        }
      }
    }
  }
}

}  // namespace

TEST(PhasePeak, CompressivePeakKeepsItsSignThroughTheAngle) {
  // xx = (-100, 0) and a phase-shifted compressive state: (p cos θ, p sin θ)
  // rebuilds the component, sign included.
  struct Row {
    float xx_re, xx_im;
  };
  for (const Row row : {Row{-100, 0}, Row{0, -100}, Row{-60, 80}}) {
    const float z[12] = {row.xx_re, row.xx_im, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int dimension : {1, 3}) {
      float peak = 0, angle = 0, peak4 = 0, angle4 = 0;
      int flag = -1;
      DUSPHPK(3, dimension, &kStress, z, &peak, &angle, &flag);
      ASSERT_EQ(flag, 0);
      EXPECT_GE(angle, 0.0f);
      EXPECT_LT(angle, 6.2832f);
      EXPECT_NEAR(peak * std::cos(angle), row.xx_re, 1e-2f) << dimension;
      EXPECT_NEAR(peak * std::sin(angle), row.xx_im, 1e-2f) << dimension;
      // Mode 4 (V - 2T, 0 for a uniaxial state) reports the same phase.
      DUSPHPK(4, dimension, &kStress, z, &peak4, &angle4, &flag);
      EXPECT_NEAR(angle4, angle, 1e-4f) << dimension;
      EXPECT_NEAR(peak4, 0.0f, 1e-2f) << dimension;
    }
  }
}
