// The NASTRAN model of bars, rods, quads and solids with its modal element
// stresses as NASTRAN printed them (its .f06 listing), read back for the
// tests of element stresses through vorsk-run: the modes, the printed
// stresses, the modal responses of the tests' frequency event and their
// modal sums, and a fixture that runs the program on the model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "printed_f06.hpp"
#include "run_program.hpp"
#include "test_host.hpp"

namespace vorsk::run::test {

using Complex = std::complex<double>;

// The event of every case: a unit force on grid 13 in x, 10 to 200 Hz at
// the 191 even lines, 2 % damping.
inline constexpr int kInputGrid = 13, kLines = 191;
inline constexpr double kStart = 10.0, kZeta = 0.02;

inline std::string event_text(const std::string& model, const std::string& requests) {
  return "[model]\nfile = \"" + model +
         "\"\n[event]\nkind = \"frequency\"\nstart = 10.0\nend = 200.0\nintervals = 190\nspectral_lines = false\n"
         "[damping]\nratio = 0.02\n[[force]]\ngrid = 13\ncomponent = 1\n" +
         requests;
}

// The modal responses to the unit force at each line of the event.
inline std::vector<std::vector<Complex>> modal_responses(const Printed& p) {
  std::vector<std::vector<Complex>> q;
  for (int n = 0; n < kLines; ++n) {
    const double w = 2 * std::numbers::pi * (kStart + n);
    std::vector<Complex> line;
    for (size_t k = 0; k < p.modes(); ++k) {
      const double wn = 2 * std::numbers::pi * p.hz[k];
      line.push_back(p.shapes[k].at(kInputGrid)[0] / (p.mass[k] * Complex(wn * wn - w * w, 2 * kZeta * wn * w)));
    }
    q.push_back(line);
  }
  return q;
}

// The sum over the modes of a printed modal value times the modal response.
template <class Value>
inline Complex modal_sum(const std::vector<Complex>& q, Value value) {
  Complex sum = 0.0;
  for (size_t k = 0; k < q.size(); ++k) sum += value(k) * q[k];
  return sum;
}

// The plane stress (sx, sy, txy) of a quad corner and fibre at one line.
inline std::array<Complex, 3> quad_stress(const Printed& p, const std::vector<Complex>& q, int element, int grid, int which) {
  std::array<Complex, 3> s{};
  for (int c = 0; c < 3; ++c)
    s[static_cast<size_t>(c)] = modal_sum(q, [&](size_t k) {
      const Fibre& f = fibre_at(p.quads[k].at({element, grid}), which);
      return c == 0 ? f.sx : c == 1 ? f.sy : f.txy;
    });
  return s;
}

// The largest over a cycle of a quadratic form B of a harmonic stress
// Re(s e^{iwt}): max over t of B(x cos + y sin) = (a + b + sqrt((a - b)^2 + 4c^2)) / 2
// with a = B(x, x), b = B(y, y), c = B(x, y).
template <size_t N, class Form>
double cycle_largest(const std::array<Complex, N>& s, Form form) {
  std::array<double, N> re{}, im{};
  for (size_t i = 0; i < N; ++i) {
    re[i] = s[i].real();
    im[i] = s[i].imag();
  }
  const double a = form(re, re), b = form(im, im), c = form(re, im);
  return 0.5 * (a + b + std::hypot(a - b, 2.0 * c));
}

// The largest von Mises stress over a cycle of the harmonic plane stress
// (sx, sy, txy).
inline double cycle_von_mises(const std::array<Complex, 3>& s) {
  return std::sqrt(cycle_largest(s, [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
    return x[0] * y[0] - 0.5 * (x[0] * y[1] + x[1] * y[0]) + x[1] * y[1] + 3.0 * x[2] * y[2];
  }));
}

// The same of a solid's stress (xx, yy, zz, xy, yz, zx).
inline double cycle_von_mises(const std::array<Complex, 6>& s) {
  return std::sqrt(cycle_largest(s, [](const std::array<double, 6>& x, const std::array<double, 6>& y) {
    double sum = 0.0;
    for (size_t i = 0; i < 3; ++i) {
      const size_t j = (i + 1) % 3;
      sum += x[i] * y[i] - 0.5 * (x[i] * y[j] + x[j] * y[i]) + 3.0 * x[i + 3] * y[i + 3];
    }
    return sum;
  }));
}

// The stress (xx, yy, zz, xy, yz, zx) of a hexa point (0: its centre) at one line.
inline std::array<Complex, 6> hexa_stress(const Printed& p, const std::vector<Complex>& q, int element, int grid) {
  std::array<Complex, 6> s{};
  for (size_t c = 0; c < 6; ++c) s[c] = modal_sum(q, [&](size_t k) { return p.hexas[k].at({element, grid})[c]; });
  return s;
}

class PrintedModel : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto fixtures = vorsk::test::shared_fixtures();
    if (!fixtures) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    model_ = (*fixtures / "nastran/mode_solid_shell_bar.op2").string();
    printed_ = read_f06((*fixtures / "nastran/mode_solid_shell_bar.f06").string());
    ASSERT_EQ(printed_.modes(), 3u);
    for (size_t k = 0; k < printed_.modes(); ++k) {
      ASSERT_TRUE(printed_.shapes[k].count(kInputGrid)) << k;
      ASSERT_EQ(printed_.quads[k].size(), 10u) << "two quads, centre and four corners, mode " << k;
      ASSERT_TRUE(printed_.rods[k].count(14)) << k;
      ASSERT_TRUE(printed_.bars[k].count(13)) << k;
    }
    q_ = modal_responses(printed_);
  }
  Outcome evaluate(const std::string& name, const std::string& requests, const std::string& flags = "--quiet") {
    std::ofstream(dir_.file(name + ".toml")) << event_text(model_, requests);
    return run(dir_.file(name + ".toml") + " " + flags);
  }
  std::string header(const std::string& name, int record) const {
    std::ifstream in(dir_.file(name + "_" + std::to_string(record) + ".csv"));
    std::string line;
    std::getline(in, line);
    return line;
  }
  std::string model_;
  Printed printed_;
  std::vector<std::vector<Complex>> q_;
  vorsk::test::ScratchDir dir_;
};

}  // namespace vorsk::run::test
