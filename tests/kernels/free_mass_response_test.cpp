// The per-mode frequency-response kernels on a free mass (no stiffness, no
// damping: a rigid-body mode) at a 0 Hz line: the acceleration is the limit
// F/m for every size of m, the displacement and velocity, which have no
// finite value there, 0; the lines above 0 Hz keep -w^2 times the
// displacement, and a damped or stiff mode keeps its own value at 0 Hz.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

#include "kernels/kernels.hpp"

namespace {

using C = std::complex<double>;
constexpr int kAll = 7;

// The lines 0, 1 and 10 Hz, a complex force at each.
constexpr std::array<float, 3> kLines = {0.0f, 1.0f, 10.0f};
constexpr std::array<float, 6> kForce = {2.0f, -0.5f, 1.0f, 0.25f, -3.0f, 1.5f};

struct Outputs {
  std::array<float, 6> disp{}, vel{}, acc{};
  C at(const std::array<float, 6>& v, int j) const { return {v[2 * j], v[2 * j + 1]}; }
};

// Both per-mode kernels (viscous and structural) with every output.
Outputs viscous(float m, float c, float k) {
  Outputs o;
  const int nf = static_cast<int>(kLines.size()) - 1;
  int status = -1;
  DUMFRV1(&m, &c, &k, &nf, kLines.data(), kForce.data(), &kAll, o.disp.data(), o.vel.data(), o.acc.data(), &status);
  EXPECT_EQ(status, 0);
  return o;
}

Outputs structural(float m, float c, float d, float k) {
  Outputs o;
  const int nf = static_cast<int>(kLines.size()) - 1;
  int status = -1;
  DUMFRS1(&m, &c, &d, &k, &nf, kLines.data(), kForce.data(), &kAll, o.disp.data(), o.vel.data(), o.acc.data(),
          &status);
  EXPECT_EQ(status, 0);
  return o;
}

class FreeMass : public ::testing::TestWithParam<float> {};

TEST_P(FreeMass, AccelerationAtZeroHertzIsTheForceOverTheMass) {
  const float m = GetParam();
  for (const Outputs& o : {viscous(m, 0.0f, 0.0f), structural(m, 0.0f, 0.0f, 0.0f)}) {
    const C force(kForce[0], kForce[1]);
    EXPECT_LE(std::abs(o.at(o.acc, 0) - force / static_cast<double>(m)), 1e-6 * std::abs(force) / m);
    EXPECT_EQ(o.at(o.disp, 0), C(0.0, 0.0));
    EXPECT_EQ(o.at(o.vel, 0), C(0.0, 0.0));
    // Above 0 Hz: -w^2 times the displacement, itself F / (-m w^2).
    for (int j = 1; j < static_cast<int>(kLines.size()); ++j) {
      const float w = kLines[static_cast<size_t>(j)] * 6.2831855f;
      const C f(kForce[static_cast<size_t>(2 * j)], kForce[static_cast<size_t>(2 * j + 1)]);
      EXPECT_LE(std::abs(o.at(o.disp, j) - f / (-static_cast<double>(m) * w * w)),
                1e-6 * std::abs(f) / (static_cast<double>(m) * w * w));
      const float w2 = w * w;
      EXPECT_EQ(o.acc[static_cast<size_t>(2 * j)], -(w2 * o.disp[static_cast<size_t>(2 * j)]));
      EXPECT_EQ(o.acc[static_cast<size_t>(2 * j + 1)], -(w2 * o.disp[static_cast<size_t>(2 * j + 1)]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Masses, FreeMass, ::testing::Values(1e-30f, 1e-12f, 1.0f, 4.71f, 1e12f, 1e30f));

// The limit is the free mass's alone: with viscous damping the acceleration
// at 0 Hz tends to 0, with structural damping or stiffness the displacement
// there is finite and the acceleration 0.
TEST(FreeMassLimit, DampedOrStiffModesKeepTheirOwnValueAtZeroHertz) {
  const Outputs damped = viscous(1.0f, 0.5f, 0.0f);
  const Outputs structurally = structural(1.0f, 0.0f, 0.3f, 0.0f);
  const Outputs stiff = viscous(1.0f, 0.0f, 100.0f);
  for (const Outputs* o : {&damped, &structurally, &stiff}) EXPECT_EQ(o->at(o->acc, 0), C(0.0, 0.0));
  EXPECT_LE(std::abs(stiff.at(stiff.disp, 0) - C(kForce[0], kForce[1]) / 100.0), 1e-7);
}

}  // namespace
