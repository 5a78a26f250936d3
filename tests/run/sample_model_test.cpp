// The built-in sample model: the closed forms it writes, the file itself and
// the bar forces vorsk-run gives of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "csv_rows.hpp"
#include "op2_walker.hpp"
#include "run_program.hpp"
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

using vorsk::test::NastranWalker;

float as_float(int32_t word) {
  float f;
  std::memcpy(&f, &word, 4);
  return f;
}

TEST(SampleBeam, AReaderOfNastranBlocksOnlyReadsTheWholeFileTakingTheOwnBlocksAsMatrices) {
  vorsk::test::ScratchDir dir;
  const std::string path = dir.file("beam.op2");
  ASSERT_EQ(vorsk::run::write_sample_model(path), 0);
  NastranWalker walker(path);
  ASSERT_TRUE(walker.walk()) << walker.fault;
  EXPECT_EQ(walker.label, "XXXXXXXX");

  std::map<int, float> grids;                   // id -> x
  std::map<int, std::pair<int, int>> bars;      // id -> end grids
  std::vector<float> cycles;                    // LAMA
  int vectors = 0, stress_blocks = 0, own_blocks = 0;
  for (const auto& b : walker.blocks) {
    SCOPED_TRACE(b.name);
    if (b.name == "GEOM1   ") {
      for (const auto& r : b.records)
        if (r.size() >= 3 && r[0] == 4501 && r[1] == 45)
          for (size_t i = 3; i + 8 <= r.size(); i += 8) grids[r[i]] = as_float(r[i + 2]);
    } else if (b.name == "GEOM2   ") {
      for (const auto& r : b.records)
        if (r.size() >= 3 && r[0] == 2408 && r[1] == 24)
          for (size_t i = 3; i + 16 <= r.size(); i += 16) bars[r[i]] = {r[i + 2], r[i + 3]};
    } else if (b.name == "LAMA    ") {
      ASSERT_EQ(b.records.size(), 2u);
      for (size_t i = 0; i + 7 <= b.records[1].size(); i += 7) cycles.push_back(as_float(b.records[1][i + 4]));
    } else if (b.name == "OUGV1   " || b.name == "OES1X1  ") {
      ASSERT_EQ(b.records.size() % 2, 0u);
      for (size_t k = 0; k < b.records.size(); k += 2) {
        const auto& ident = b.records[k];
        ASSERT_EQ(ident.size(), 146u);
        const auto width = static_cast<size_t>(ident[9]);
        ASSERT_GT(width, 0u);
        EXPECT_EQ(b.records[k + 1].size() % width, 0u);
        const size_t entries = b.records[k + 1].size() / width;
        if (b.name == "OUGV1   ") {
          EXPECT_EQ(ident[1], 7);
          EXPECT_EQ(entries, static_cast<size_t>(SampleBeam::kGrids));
          ++vectors;
        } else {
          EXPECT_EQ(ident[2], SampleBeam::kBar);
          EXPECT_EQ(width, 16u);
          EXPECT_EQ(entries, static_cast<size_t>(SampleBeam::kElements));
          ++stress_blocks;
        }
      }
    } else if (b.name == "DOFLIST ") {
      // Carried as a matrix: a column of the connection codes, one of the loading codes.
      ++own_blocks;
      EXPECT_TRUE(b.matrix);
      ASSERT_EQ(b.records.size(), 2u);
      EXPECT_EQ(b.records[0], (std::vector<int32_t>{11, 12, 13, 14, 15, 16}));
      EXPECT_TRUE(b.records[1].empty());
    } else if (b.name == "OUGCT   " || b.name == "OUGEF   ") {
      // Connection modes, as matrices: per root component an identification
      // column and a column of the grids' entries.
      EXPECT_TRUE(b.matrix);
      ASSERT_EQ(b.records.size(), 12u);
      for (size_t k = 0; k < b.records.size(); k += 2) {
        ASSERT_EQ(b.records[k].size(), 146u);
        EXPECT_EQ(b.records[k][4], static_cast<int32_t>(11 + k / 2));
        EXPECT_EQ(b.records[k + 1].size(), 8u * SampleBeam::kGrids);
      }
      ++own_blocks;
    } else if (!NastranWalker::known(b.name)) {
      ADD_FAILURE() << "a block the sample does not write";
    }
  }
  ASSERT_EQ(grids.size(), static_cast<size_t>(SampleBeam::kGrids));
  for (const auto& [id, x] : grids) EXPECT_FLOAT_EQ(x, static_cast<float>(SampleBeam::x_of_grid(id)));
  ASSERT_EQ(bars.size(), static_cast<size_t>(SampleBeam::kElements));
  for (const auto& [id, ends] : bars) {
    const int first = id - SampleBeam::kFirstElement + 1;
    EXPECT_EQ(ends, std::make_pair(first, first + 1)) << "bar " << id;
  }
  const auto modes = SampleBeam::modes();
  ASSERT_EQ(cycles.size(), modes.size());
  for (size_t k = 0; k < modes.size(); ++k) EXPECT_FLOAT_EQ(cycles[k], static_cast<float>(modes[k].hz));
  EXPECT_EQ(vectors, static_cast<int>(modes.size()));
  EXPECT_EQ(stress_blocks, static_cast<int>(modes.size()));
  EXPECT_EQ(own_blocks, 3) << "the connection codes and modes of the root";
}

// A tip force of 1 N held nearly still (0.5 Hz, a thirtieth of the first
// natural frequency) loads the sample's bars as statics does, through
// vorsk-run: on a bar from x_a to x_b the forces on the element are the shear
// -P at end A and +P at end B along the force, and the bending moments
// P (L - x) at the ends, of opposite signs (force along y: BZ_A = -P (L - x_a),
// BZ_B = P (L - x_b); along z: BY_A = P (L - x_a), BY_B = -P (L - x_b)): the
// bars at the root and in the middle, away from the force. Over the modes to
// 2000 Hz the shears converge more slowly than the moments: they are within
// 15 % of P, the moments within 2 % of P L. Each bar is in balance: its end
// forces sum to 0, and so do its moments about end A (BZ_A + BZ_B + l SY_B,
// BY_A + BY_B - l SZ_B, l the bar's length).
TEST(SampleBeam, AQuasiStaticTipForceLoadsEveryBarAsStaticsDoesAndKeepsItInBalance) {
  using vorsk::run::test::read_csv;
  using vorsk::run::test::run;
  vorsk::test::ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  const double force = 1.0, length = SampleBeam::kLength;
  struct Case {
    int component;       // of the tip force
    const char* shear;   // the end force along it
    const char* moment;  // the end moment it bends
    double moment_sign;  // of the moment at end B
  } cases[] = {{2, "SY", "BZ", 1.0}, {3, "SZ", "BY", -1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tip force along ") + (c.component == 2 ? "y" : "z"));
    std::ofstream(dir.file("still.toml")) << "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"frequency\"\nstart = 0.5\n"
                                             "end = 1.0\nintervals = 1\n[damping]\nratio = 0.02\n[[force]]\ngrid = 21\n"
                                             "component = "
                                          << c.component
                                          << "\n[[request]]\nkind = \"element_function\"\nquantity = \"force\"\n"
                                             "elements = [101, 110]\ncomponents = [1, 2, 3, 4, 5, 6]\n";
    const auto o = run(dir.file("still.toml") + " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    // (element, grid, component) -> the value at 0.5 Hz.
    std::map<std::tuple<int, int, std::string>, std::complex<double>> at;
    const std::regex label("element (\\d+) grid (\\d+) force ([A-Z]{2}) on the element");
    for (int record = 1; std::filesystem::exists(dir.file("still_" + std::to_string(record) + ".csv")); ++record) {
      const std::string csv = dir.file("still_" + std::to_string(record) + ".csv");
      std::smatch m;
      const std::string header = vorsk::run::test::first_line(csv);
      ASSERT_TRUE(std::regex_search(header, m, label)) << header;
      const auto rows = read_csv(csv);
      ASSERT_FALSE(rows.empty());
      ASSERT_EQ(rows.front().x, 0.5);
      at[{std::stoi(m[1]), std::stoi(m[2]), m[3].str()}] = rows.front().value();
    }
    ASSERT_EQ(at.size(), 2u * 2u * 6u);
    for (int element : {101, 110}) {
      SCOPED_TRACE("element " + std::to_string(element));
      const int a = element - SampleBeam::kFirstElement + 1, b = a + 1;
      const double xa = SampleBeam::x_of_grid(a), xb = SampleBeam::x_of_grid(b), l = xb - xa;
      const auto shear_a = at.at({element, a, c.shear}), shear_b = at.at({element, b, c.shear});
      const auto moment_a = at.at({element, a, c.moment}), moment_b = at.at({element, b, c.moment});
      EXPECT_NEAR(std::abs(shear_a - -force), 0.0, 0.15 * force) << shear_a;
      EXPECT_NEAR(std::abs(shear_b - force), 0.0, 0.15 * force) << shear_b;
      EXPECT_NEAR(std::abs(moment_a - -c.moment_sign * force * (length - xa)), 0.0, 0.02 * force * length) << moment_a;
      EXPECT_NEAR(std::abs(moment_b - c.moment_sign * force * (length - xb)), 0.0, 0.02 * force * length) << moment_b;
      EXPECT_NEAR(std::abs(shear_a + shear_b), 0.0, 1e-6 * force);
      EXPECT_NEAR(std::abs(moment_a + moment_b + c.moment_sign * l * shear_b), 0.0, 1e-5 * force * length);
    }
  }
}

}  // namespace
