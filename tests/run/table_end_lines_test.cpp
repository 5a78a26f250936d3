// vorsk-run: a random event whose force table starts or ends a millihertz or
// two from a natural frequency. The line at the table's end is a line of the
// event like any other: its spectral density is the table's value there
// times |H|^2, the modal sum of the sample beam's modes at that line, however
// near the mode's own line it lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "csv_rows.hpp"
#include "run_program.hpp"
#include "run_results.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::SampleBeam;
using vorsk::run::test::number;
using vorsk::run::test::Outcome;
using vorsk::run::test::read_csv;
using vorsk::run::test::Row;
using vorsk::run::test::run;

// The natural frequency of the beam's mode bending in the x-z plane nearest
// `hz`, as the file holds it.
double natural_frequency_near(double hz) {
  double nearest = 0.0;
  for (const auto& mode : SampleBeam::modes())
    if (mode.plane == 3 && std::abs(mode.hz - hz) < std::abs(nearest - hz)) nearest = static_cast<float>(mode.hz);
  return nearest;
}

// The tip's displacement along z per unit force there along z: the sum over
// the modes of the x-z plane of phi(L)^2 / (wn^2 - w^2 + 2 i zeta wn w), the
// shapes and frequencies as the file holds them.
std::complex<double> tip_receptance(double hz, double zeta) {
  std::complex<double> sum = 0.0;
  const double w = 2.0 * std::numbers::pi * hz;
  for (const auto& mode : SampleBeam::modes()) {
    if (mode.plane != 3) continue;
    const double wn = 2.0 * std::numbers::pi * static_cast<float>(mode.hz);
    const double tip = static_cast<float>(SampleBeam::shape(mode, SampleBeam::kLength, 0));
    sum += tip * tip / std::complex<double>(wn * wn - w * w, 2.0 * zeta * wn * w);
  }
  return sum;
}

// A force table of 0.25 N^2/Hz (scale 2: 1 N^2/Hz) from `start` to `end` Hz
// at the tip along z, one end of it `offset` Hz from the natural frequency
// near `mode_hz`; the event 1 to 1000 Hz at 9 intervals with the natural
// frequencies and 5 extra points in every interval.
struct Case {
  const char* name;
  double mode_hz;
  double offset;
  bool end;  // the table's end lies there (else its start)
  double zeta;
};

const Case kCases[] = {
    {"StartJustAboveAMode", 439.8, 0.0015, false, 0.05},
    {"StartJustAboveAModeLightlyDamped", 439.8, 0.0015, false, 0.005},
    {"StartJustBelowAMode", 439.8, -0.0015, false, 0.05},
    {"EndJustBelowAMode", 861.9, -0.0015, true, 0.05},
    {"EndJustAboveAMode", 861.9, 0.002, true, 0.02},
};

class TableEndLines : public vorsk::run::test::SampleFolder, public ::testing::WithParamInterface<Case> {};

TEST_P(TableEndLines, TheLineAtATablesEndTakesTheTablesValue) {
  const Case& c = GetParam();
  const double at = natural_frequency_near(c.mode_hz) + c.offset;
  const double start = c.end ? 100.0 : at, end = c.end ? at : 990.0;
  const std::string text = "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"random\"\nstart = 1.0\nend = 1000.0\n"
                           "intervals = 9\nextra_points = 5\n[damping]\nratio = " + number(c.zeta) +
                           "\n[[force]]\ngrid = 21\ncomponent = 3\nscale = 2.0\ntable = [[" + number(start) +
                           ", 0.25], [" + number(end) + ", 0.25]]\n[[request]]\nkind = \"node_function\"\n"
                           "quantity = \"displacement\"\ngrids = [21]\ncomponents = [3]\n";
  const Outcome o = run(event("ends.toml", text) + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::vector<Row> rows = read_csv(dir_.file("ends_1.csv"));
  // The line at the table's end, as single precision holds it.
  const float held = static_cast<float>(at);
  const auto line = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return static_cast<float>(r.x) == held; });
  ASSERT_NE(line, rows.end()) << "no line at " << number(held) << " Hz";
  // The table's value there (scale^2 times 0.25) times |H|^2.
  const double h = std::abs(tip_receptance(line->x, c.zeta));
  EXPECT_NEAR(line->re, h * h, 2e-6 * h * h) << "at " << number(line->x) << " Hz";
}

INSTANTIATE_TEST_SUITE_P(RandomForce, TableEndLines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
