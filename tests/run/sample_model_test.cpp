// The built-in sample model: the closed forms it writes and the file itself.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sample_model.hpp"
#include "test_host.hpp"
#include "vorsk/vorsk.h"

namespace {

using vorsk::run::SampleBeam;

TEST(SampleBeam, ModesSatisfyTheCantileverEnds) {
  // Clamped root (w = w' = 0) and free tip (w'' = w''' = 0), relative to the
  // size of each derivative along the beam.
  for (const auto& mode : SampleBeam::modes()) {
    for (int d = 0; d <= 3; ++d) {
      double size = 0.0;
      for (int i = 0; i <= 100; ++i) size = std::max(size, std::abs(SampleBeam::shape(mode, i / 100.0, d)));
      const double x = d < 2 ? 0.0 : SampleBeam::kLength;
      EXPECT_LT(std::abs(SampleBeam::shape(mode, x, d)), 1e-9 * size) << "mode at " << mode.hz << " Hz, derivative " << d;
    }
  }
}

TEST(SampleBeam, FrequenciesAndMassNormalisationFollowTheClosedForms) {
  const auto modes = SampleBeam::modes();
  ASSERT_GE(modes.size(), 8u);
  // First bending mode in the x-y plane: 1.8751^2 / (2 pi L^2) sqrt(E I / (rho A)).
  const double first = 1.87510407 * 1.87510407 / (2 * std::numbers::pi) *
                       std::sqrt(SampleBeam::kYoung * SampleBeam::inertia_xy() / (SampleBeam::kDensity * SampleBeam::area()));
  EXPECT_NEAR(modes.front().hz, first, 1e-6 * first);
  EXPECT_LE(modes.back().hz, SampleBeam::kMaxFrequency);
  for (const auto& mode : modes) {
    // Integral of rho A phi^2 over the length (Simpson, 2000 panels) is 1.
    const int n = 2000;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
      const double w = SampleBeam::shape(mode, i * SampleBeam::kLength / n, 0);
      sum += (i == 0 || i == n ? 1 : i % 2 ? 4 : 2) * w * w;
    }
    const double mass = SampleBeam::kDensity * SampleBeam::area() * sum * SampleBeam::kLength / n / 3.0;
    EXPECT_NEAR(mass, 1.0, 1e-9) << mode.hz;
  }
}

}  // namespace
