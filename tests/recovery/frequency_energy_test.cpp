// Strain energy of a frequency event by mode acceleration on a real NASTRAN
// modal file: both sums (the displacement table of the element's nodes and
// its node-force table) take the damping-term tables, so the energy of one
// mode is c² times its printed strain energy, c the mode's multiplier
// -2ζ/ω v - g v/Ω - a/ω².
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#include "test_host.hpp"

namespace {

using vorsk::test::EventInput;
using vorsk::test::RecoveryFixture;

TEST(FrequencyStrainEnergy, ModeAccelerationTermsOfTheBar) {
  const auto path = vorsk::test::nastran_file("mode_solid_shell_bar.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  RecoveryFixture f(*path);
  ASSERT_EQ(f.status(), 0);
  constexpr int kModes = 3;
  constexpr float kZeta = 0.02f, kG = 0.03f;
  EventInput event;
  event.header3(2) = 3;
  event.header3(3) = 2;  // mode acceleration
  vorsk::test::add_nastran_modes(event, kModes, kZeta, kG);
  f.select(event, 16, 5);
  Xirdpnt[0] = Xirdpnt[1] = -1;
  // One line at 50 Hz; modal velocity and acceleration of mode 1 alone.
  const float hz = 50.0f, v = 1000.0f, a = 2.0e5f;
  ASSERT_EQ(f.write(100, 2, 1, 1, &hz), 0);
  const std::vector<float> q = {0, 0, 0, 0, 0, 0};
  const std::vector<float> velocity = {v, 0, 0, 0, 0, 0}, acceleration = {a, 0, 0, 0, 0, 0};
  ASSERT_EQ(f.write(103, 5, 1, kModes, q.data()), 0);
  ASSERT_EQ(f.write(104, 5, 1, kModes, velocity.data()), 0);
  ASSERT_EQ(f.write(105, 5, 1, kModes, acceleration.data()), 0);

  const int bar = 13;
  f.publish_element(bar, 0);
  std::vector<int> nodes(Xelemndlist, Xelemndlist + Xelemndcount);
  int context = 0, ev = 0, code = 3, selector = 0, result_class = 0, option = 0, unused = 0, result = 999, rows = 0,
      status = -1, count = Xelemndcount, id = bar;
  double cosines[9] = {};
  EVNRSPN(&context, f.memory(), &ev, nullptr, &code, &selector, &id, &count, nodes.data(), &result_class, &option,
          &unused, &unused, &unused, cosines, &result, &rows, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rows, 1);
  const auto got = f.column(999, 1);
  ASSERT_EQ(got.size(), 2u);
  // The printed strain energy of the bar in mode 1.
  const double printed = 2.143645e4;
  const double w = 2 * M_PI * 100.0, omega = 2 * M_PI * hz;
  const double c = -2.0 * kZeta / w * v - kG * v / omega - a / (w * w);
  EXPECT_NEAR(got[0], c * c * printed, 2e-5 * c * c * printed);
  EXPECT_NEAR(got[1], 0.0, 2e-5 * c * c * printed);
}

}  // namespace
