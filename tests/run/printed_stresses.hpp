// The NASTRAN model of bars, rods, quads and solids with its modal element
// stresses as NASTRAN printed them (its .f06 listing), read back for the
// tests of element stresses through vorsk-run: the modes, the printed
// stresses, the modal responses of the tests' frequency event and their
// modal sums, and a fixture that runs the program on the model.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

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

#include "test_host.hpp"

namespace vorsk::run::test {

using Complex = std::complex<double>;

struct Outcome {
  int status = -1;
  std::string output;
};

inline Outcome run(const std::string& arguments) {
  Outcome o;
  std::FILE* pipe = popen((std::string(VORSK_RUN_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) o.output.append(buffer, n);
  const int raw = pclose(pipe);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

// A plane stress state of one shell fibre.
struct Fibre {
  double distance = 0.0, sx = 0.0, sy = 0.0, txy = 0.0;
};

// What NASTRAN printed for the modal file: per mode its frequency,
// generalized mass, eigenvector, and the element stresses of the mode shape
// (quads: both fibres at the centre and each corner; rods: axial and
// torsional stress; bars: the stress at point 1 of each end).
struct Printed {
  std::vector<double> hz, mass, eigenvalue;
  std::vector<std::map<int, std::array<double, 6>>> shapes;                 // per mode, by grid
  std::vector<std::map<std::pair<int, int>, std::array<Fibre, 2>>> quads;  // per mode, by (element, grid)
  std::map<int, std::vector<int>> corners;                                 // quad corners in print order
  std::vector<std::map<int, std::array<double, 2>>> rods;                   // per mode: axial, torsion
  std::vector<std::map<int, std::array<double, 2>>> bars;                   // per mode: end A, end B at point 1

  size_t modes() const { return hz.size(); }
  // The mode whose eigenvalue the listing names last.
  size_t mode_of(double value) const {
    size_t best = 0;
    for (size_t k = 0; k < eigenvalue.size(); ++k)
      if (std::abs(eigenvalue[k] - value) < std::abs(eigenvalue[best] - value)) best = k;
    return best;
  }
};

inline std::vector<std::string> words(const std::string& line) {
  std::istringstream s(line);
  std::vector<std::string> out;
  for (std::string w; s >> w;) out.push_back(w);
  return out;
}

inline bool number(const std::string& w, double& v) {
  char* end = nullptr;
  v = std::strtod(w.c_str(), &end);
  return end != w.c_str() && *end == '\0';
}

inline Printed read_f06(const std::string& path) {
  Printed p;
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  enum class Block { None, Eigenvalues, Vector, Quads, Rods, Bars } block = Block::None;
  size_t mode = 0;
  int element = 0;
  auto fibre_of = [](const std::vector<std::string>& w, size_t at, Fibre& f) {
    return w.size() >= at + 4 && number(w[at], f.distance) && number(w[at + 1], f.sx) && number(w[at + 2], f.sy) &&
           number(w[at + 3], f.txy);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto w = words(line);
    double value = 0.0;
    if (line.find("R E A L   E I G E N V A L U E S") != std::string::npos) {
      block = Block::Eigenvalues;
      continue;
    }
    if (line.find("EIGENVALUE =") != std::string::npos && w.size() == 3 && number(w[2], value)) {
      mode = p.mode_of(value);
      continue;
    }
    if (line.find("R E A L   E I G E N V E C T O R") != std::string::npos) block = Block::Vector;
    else if (line.find("S T R E S S E S   I N   Q U A D R I L A T E R A L") != std::string::npos) block = Block::Quads;
    else if (line.find("S T R E S S E S   I N   R O D") != std::string::npos) block = Block::Rods;
    else if (line.find("S T R E S S E S   I N   B A R") != std::string::npos) block = Block::Bars;
    else if (line.find("  ") != std::string::npos && line.find(" E L E M E N T S") != std::string::npos) block = Block::None;
    if (line.rfind("1 ", 0) == 0) continue;  // a new page: its block goes on
    switch (block) {
      case Block::Eigenvalues: {
        double v[7];
        if (w.size() == 7 && std::all_of(w.begin(), w.end(), [&, k = 0](const std::string& s) mutable {
              return number(s, v[k++]);
            })) {
          p.eigenvalue.push_back(v[2]);
          p.hz.push_back(v[4]);
          p.mass.push_back(v[5]);
          p.shapes.resize(p.hz.size());
          p.quads.resize(p.hz.size());
          p.rods.resize(p.hz.size());
          p.bars.resize(p.hz.size());
        } else if (!p.hz.empty()) {
          block = Block::None;  // the table ends
        }
        break;
      }
      case Block::Vector: {
        std::array<double, 6> v{};
        if (w.size() == 8 && w[1] == "G" && number(w[0], value) &&
            std::all_of(v.begin(), v.end(), [&, k = 2](double& x) mutable { return number(w[k++], x); })) {
          p.shapes[mode].emplace(static_cast<int>(value), v);  // the first listing of a grid
        }
        break;
      }
      case Block::Quads: {
        // "0 <element> CEN/4 <fibre 1>" or "<grid> <fibre 1>", the second fibre on the next line.
        size_t at = 0;
        int grid = 0;
        if (w.size() >= 7 && w[0] == "0" && w[2] == "CEN/4" && number(w[1], value)) {
          element = static_cast<int>(value);
          p.corners[element].clear();
          grid = 0;
          at = 3;
        } else if (w.size() == 9 && element != 0 && number(w[0], value)) {
          grid = static_cast<int>(value);
          at = 1;
        } else {
          break;
        }
        std::array<Fibre, 2> f{};
        if (i + 1 < lines.size() && fibre_of(w, at, f[0]) && fibre_of(words(lines[i + 1]), 0, f[1])) {
          p.quads[mode][{element, grid}] = f;
          auto& list = p.corners[element];
          if (grid != 0 && std::find(list.begin(), list.end(), grid) == list.end()) list.push_back(grid);
          ++i;
        }
        break;
      }
      case Block::Rods:
        // Element, axial and torsional stress, twice a line (the margins blank).
        for (size_t k = 0; k + 3 <= w.size(); k += 3) {
          double id = 0.0, axial = 0.0, torsion = 0.0;
          if (number(w[k], id) && number(w[k + 1], axial) && number(w[k + 2], torsion))
            p.rods[mode][static_cast<int>(id)] = {axial, torsion};
        }
        break;
      case Block::Bars: {
        // "0 <element> SA1 SA2 SA3 SA4 AXIAL ..." and "SB1 SB2 SB3 SB4 ..." on the next line.
        double id = 0.0, sa1 = 0.0, axial = 0.0, sb1 = 0.0;
        if (w.size() >= 7 && w[0] == "0" && number(w[1], id) && number(w[2], sa1) && number(w[6], axial) &&
            i + 1 < lines.size()) {
          const auto next = words(lines[i + 1]);
          if (!next.empty() && number(next[0], sb1)) p.bars[mode][static_cast<int>(id)] = {axial + sa1, axial + sb1};
        }
        break;
      }
      case Block::None: break;
    }
  }
  return p;
}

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

// Index 0: the top fibre (the larger fibre distance), 1: the bottom one.
inline const Fibre& fibre_at(const std::array<Fibre, 2>& f, int which) {
  const bool first_is_top = f[0].distance > f[1].distance;
  return which == 0 ? (first_is_top ? f[0] : f[1]) : (first_is_top ? f[1] : f[0]);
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

// The largest von Mises stress over a cycle of the harmonic plane stress
// Re(s e^{iwt}): with the quadratic form B of the squared von Mises value,
// max over t of B(x cos + y sin) = (a + b + sqrt((a - b)^2 + 4c^2)) / 2.
inline double cycle_von_mises(const std::array<Complex, 3>& s) {
  const auto form = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
    return x[0] * y[0] - 0.5 * (x[0] * y[1] + x[1] * y[0]) + x[1] * y[1] + 3.0 * x[2] * y[2];
  };
  const std::array<double, 3> re{s[0].real(), s[1].real(), s[2].real()}, im{s[0].imag(), s[1].imag(), s[2].imag()};
  const double a = form(re, re), b = form(im, im), c = form(re, im);
  return std::sqrt(0.5 * (a + b + std::hypot(a - b, 2.0 * c)));
}

class PrintedModel : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto fixtures = vorsk::test::shared_fixtures();
    if (!fixtures) GTEST_SKIP() << "../shared/fixtures is absent";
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
