// The complex translation magnitude of a harmonic node function (component
// 11): its modulus is the peak length of the translation over a cycle, its
// phase that of the instant of the peak at which the displacement's largest
// component is positive. One record of many points, one motion per point,
// against a closed form of the peak.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "function_fixture.hpp"

namespace {

using Complex = std::complex<double>;
using Motion = std::array<Complex, 3>;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

Complex polar_degrees(double length, double degrees) { return std::polar(length, degrees * kDegree); }

// The value from the closed form of the peak: |Re(u e^{it})|^2 is a constant
// plus Re(W e^{2it}) / 2 with W = u1^2 + u2^2 + u3^2, so it peaks at
// t = -arg(W) / 2 and half a cycle on; of the two, the instant at which the
// largest displacement component (the first of equal ones) is positive.
Complex expected_value(const Motion& u) {
  const Complex w = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  double t = -std::arg(w) / 2.0;
  const Complex turn = std::polar(1.0, t);
  double length2 = 0.0, largest = 0.0;
  for (const Complex& z : u) {
    const double d = (z * turn).real();
    length2 += d * d;
    if (std::fabs(d) > std::fabs(largest)) largest = d;
  }
  if (largest < 0.0) t += 3.14159265358979323846;
  return std::polar(std::sqrt(length2), -t);
}

class TranslationMagnitude : public vorsk::test::FunctionWriterTest {};

TEST_F(TranslationMagnitude, PhaseOfThePeakInstantWithTheLargestComponentPositive) {
  struct Case {
    const char* name;
    Motion u;
    double tolerance;  // relative to the value's size: whole degrees are on the sweep's steps
  };
  constexpr double kOnStep = 2e-6, kBetweenSteps = 1e-2;  // the sweep's half step is 0.0087 rad
  std::vector<Case> cases = {
      {"zero", {}, kOnStep},
      {"(1, 0, 0)", {Complex(1, 0)}, kOnStep},
      {"(-1, 0, 0)", {Complex(-1, 0)}, kOnStep},
      {"(-i, 0, 0)", {Complex(0, -1)}, kOnStep},
      {"(0, i, 0)", {0.0, Complex(0, 1)}, kOnStep},
      {"(0, 0, -2.5)", {0.0, 0.0, Complex(-2.5, 0)}, kOnStep},
      {"(1, -1, 0): the first of equal components", {Complex(1, 0), Complex(-1, 0)}, kOnStep},
      {"(-1, 1, 0): the first of equal components", {Complex(-1, 0), Complex(1, 0)}, kOnStep},
      {"in phase, the largest negative", {polar_degrees(1, 30), polar_degrees(-2, 30), polar_degrees(0.5, 30)},
       kOnStep},
      {"in phase, the largest positive", {polar_degrees(-1, -120), polar_degrees(3, -120), polar_degrees(2, -120)},
       kOnStep},
      {"ellipse, the long axis negative", {Complex(-2, 0), Complex(0, 0.5)}, kOnStep},
      {"ellipse, the long axis positive", {Complex(0, 0.5), Complex(2, 0)}, kOnStep},
      {"general", {Complex(1, 2), Complex(-0.5, 1), Complex(0.3, -0.7)}, kBetweenSteps},
      {"general, reversed", {Complex(-1, -2), Complex(0.5, -1), Complex(-0.3, 0.7)}, kBetweenSteps},
      {"general, the third largest", {Complex(0.2, -0.1), Complex(-0.4, 0.3), Complex(-3, -4)}, kBetweenSteps},
  };
  // Along one axis at whole degrees of every quadrant and on the axes, both
  // signs: the value is the component itself.
  for (int axis = 0; axis < 3; ++axis) {
    for (double degrees : {0.0, 30.0, 45.0, 90.0, 120.0, 135.0, 180.0, -150.0, -135.0, -90.0, -60.0, -45.0, -1.0}) {
      Motion u{};
      u[static_cast<size_t>(axis)] = polar_degrees(0.5 + axis, degrees);
      cases.push_back({"one axis", u, kOnStep});
    }
    for (double degrees : {37.3, 100.7, -12.2, -173.6}) {
      Motion u{};
      u[static_cast<size_t>(axis)] = polar_degrees(2.0, degrees);
      cases.push_back({"one axis between the sweep's steps", u, kBetweenSteps});
    }
  }
  const int points = static_cast<int>(cases.size());
  std::vector<float> column;  // six complex rows per point: u1-u3, then rotations 0
  for (const Case& c : cases) {
    for (const Complex& z : c.u) {
      column.push_back(static_cast<float>(z.real()));
      column.push_back(static_cast<float>(z.imag()));
    }
    column.insert(column.end(), 6, 0.0f);
  }
  matrix(999, 5, 6, points, column);
  std::vector<int> h = make_header(8, 5, points);
  double direction[3] = {};
  const int context = 0, number = 999, id = 3;
  int component = 11, status = -1;
  EVNSTFU(&context, mem(), &number, &id, &component, direction, h.data(), h.data() + 128, &status);
  ASSERT_EQ(status, 0);
  const auto r = record(1, true);
  ASSERT_EQ(r.y.size(), 2u * static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) {
    const Case& c = cases[static_cast<size_t>(i)];
    const bool one_axis = (c.u[0] != 0.0) + (c.u[1] != 0.0) + (c.u[2] != 0.0) == 1;
    Complex want = expected_value(c.u);
    if (one_axis) want = c.u[0] + c.u[1] + c.u[2];
    const Complex got(r.y[2 * static_cast<size_t>(i)], r.y[2 * static_cast<size_t>(i) + 1]);
    EXPECT_LE(std::abs(got - want), c.tolerance * std::max(std::abs(want), 1e-3))
        << c.name << " " << c.u[0] << c.u[1] << c.u[2] << ": " << got << " for " << want;
  }
}

}  // namespace
