// The built-in sample model: the closed forms it writes and the file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "op2_walker.hpp"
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

}  // namespace
