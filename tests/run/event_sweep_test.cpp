// vorsk-run on the sample beam: the frequencies an event is evaluated at and
// the load there (transfer functions, lists of frequencies, functions from
// files, damping tables), the stores of large events, the output window of
// time events, the response to an impact drop, the design shock of DDAM
// events. Every value is checked against a modal sum of the beam's
// closed-form modes written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "csv_rows.hpp"
#include "run_program.hpp"
#include "sample_model.hpp"
#include "test_host.hpp"

namespace {

using vorsk::run::SampleBeam;
using vorsk::run::test::kTipForce;
using vorsk::run::test::Outcome;
using vorsk::run::test::read_csv;
using vorsk::run::test::Row;
using vorsk::run::test::run;

// As replace(), and the event holds `from`.
std::string replace(const std::string& text, const std::string& from, const std::string& to) {
  EXPECT_NE(text.find(from), std::string::npos) << "no '" << from << "' in the event";
  return vorsk::run::test::replace(text, from, to);
}

// The modes of the x-y plane (deflection along y) with their frequency,
// deflection at the tip and at the middle (grid 11), and bending stress at
// point C (+y, +z) of the root, -E W''(0) y_C, as the file holds them (single
// precision).
struct PlaneMode {
  double wn, tip, participation, middle, root_stress;
};
std::vector<PlaneMode> plane_modes() {
  std::vector<PlaneMode> out;
  for (const auto& mode : SampleBeam::modes()) {
    if (mode.plane != 2) continue;
    double participation = 0.0;  // sum over the grids of the lumped mass times the shape
    for (int g = 1; g <= SampleBeam::kGrids; ++g)
      participation += SampleBeam::grid_mass(g) * static_cast<float>(SampleBeam::shape(mode, SampleBeam::x_of_grid(g), 0));
    out.push_back({2.0 * std::numbers::pi * static_cast<float>(mode.hz),
                   static_cast<float>(SampleBeam::shape(mode, SampleBeam::kLength, 0)), participation,
                   static_cast<float>(SampleBeam::shape(mode, SampleBeam::x_of_grid(11), 0)),
                   static_cast<float>(-SampleBeam::kYoung * SampleBeam::shape(mode, 0.0, 2) * SampleBeam::kWidthY / 2.0)});
  }
  return out;
}

// Each mode's damping ratio.
using Damping = double (*)(double wn);
double two_percent(double) { return 0.02; }

// Tip displacement per unit force along y at the tip (or at the middle):
// sum of phi(L) phi(force) / (wn^2 - w^2 + 2 i zeta wn w).
std::complex<double> tip_receptance(double hz, Damping zeta = two_percent, bool from_middle = false) {
  std::complex<double> sum = 0.0;
  const double w = 2.0 * std::numbers::pi * hz;
  for (const PlaneMode& m : plane_modes())
    sum += m.tip * (from_middle ? m.middle : m.tip) / std::complex<double>(m.wn * m.wn - w * w, 2.0 * zeta(m.wn) * m.wn * w);
  return sum;
}

// Absolute tip motion per unit base motion of the root along y (the same in
// displacement, velocity and acceleration): 1 + sum of phi(L) G w^2 / (wn^2 -
// w^2 + 2 i zeta wn w).
std::complex<double> tip_transmissibility(double hz) {
  std::complex<double> sum = 1.0;
  const double w = 2.0 * std::numbers::pi * hz;
  for (const PlaneMode& m : plane_modes())
    sum += m.tip * m.participation * w * w / std::complex<double>(m.wn * m.wn - w * w, 2.0 * 0.02 * m.wn * w);
  return sum;
}

// The natural frequencies of the beam (both planes) from `low` to `high`.
std::vector<double> natural_between(double low, double high) {
  std::vector<double> out;
  for (const auto& mode : SampleBeam::modes())
    if (mode.hz >= low && mode.hz <= high) out.push_back(static_cast<float>(mode.hz));
  return out;
}

bool has_row(const std::vector<Row>& rows, double hz) {
  return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return std::abs(r.x - hz) < 1e-5 * hz; });
}

// The sample beam in a scratch folder, and event files beside it.
class EventSweep : public vorsk::run::test::SampleFolder {
 protected:
  // Runs the event as <name>.toml with --csv; the rows of its first record.
  std::vector<Row> rows_of(const std::string& name, const std::string& text, const std::string& extra = "") {
    const Outcome o = run(event(name + ".toml", text) + " --quiet --csv " + extra);
    EXPECT_EQ(o.status, 0) << o.output;
    if (o.status != 0) return {};
    return read_csv(dir_.file(name + "_1.csv"));
  }
};

// A transfer function and a transmissibility run over the event's range:
// every step within the event's step, the natural frequencies as lines, the
// peak at the first one, each value the modal sum at its line.
TEST_F(EventSweep, TransferFunctionsSweepTheEventWithPeaksAtTheNaturalFrequencies) {
  const std::string transfer = replace(kTipForce, "\"frequency\"", "\"transfer_function\"");
  const std::string base = replace(replace(transfer, "\"transfer_function\"", "\"transmissibility\""),
                                   "[[force]]\ngrid = 21", "[[base]]\ngrid = 1");
  struct Case {
    const char* name;
    std::string text;
    std::complex<double> (*expected)(double);
  } cases[] = {
      {"transfer function", transfer, [](double hz) { return tip_receptance(hz); }},
      {"transmissibility of accelerations",
       replace(base, "quantity = \"displacement\"", "quantity = \"acceleration\""), tip_transmissibility},
      {"transmissibility of displacements", replace(base, "kind = \"transmissibility\"",
                                                    "kind = \"transmissibility\"\nbase_quantity = \"displacement\""),
       tip_transmissibility},
      {"transmissibility of velocities",
       replace(replace(base, "kind = \"transmissibility\"", "kind = \"transmissibility\"\nbase_quantity = \"velocity\""),
               "quantity = \"displacement\"", "quantity = \"velocity\""),
       tip_transmissibility},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Row> rows = rows_of("sweep", c.text);
    ASSERT_GE(rows.size(), 400u);
    EXPECT_DOUBLE_EQ(rows.front().x, 1.0);
    EXPECT_DOUBLE_EQ(rows.back().x, 400.0);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LE(rows[i].x - rows[i - 1].x, 1.0 + 1e-4) << rows[i].x;
    for (double hz : natural_between(1.0, 400.0)) EXPECT_TRUE(has_row(rows, hz)) << hz << " Hz is no line";
    const auto peak = std::max_element(rows.begin(), rows.end(),
                                       [](const Row& a, const Row& b) { return std::abs(a.value()) < std::abs(b.value()); });
    EXPECT_NEAR(peak->x, SampleBeam::modes().front().hz, 1e-4);
    for (const Row& r : rows) {
      const std::complex<double> expected = c.expected(r.x);
      ASSERT_NEAR(std::abs(r.value() - expected), 0.0, 2e-4 * std::abs(expected)) << r.x << " Hz";
    }
  }
  // Refused at the key: a base without connection modes, a sweep without the lines.
  const std::pair<std::string, std::string> refused[] = {
      {replace(base, "grid = 1\n", "grid = 21\n"), "key 'base[1].component': grid 21 component 2 is not a connection"},
      {replace(transfer, "intervals = 399", "intervals = 399\nspectral_lines = false"),
       ":9: key 'event.spectral_lines': a transfer function or transmissibility always has the natural frequencies"},
  };
  for (const auto& [text, said] : refused) {
    const Outcome o = run(event("refused.toml", text) + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(said), std::string::npos) << o.output;
  }
}

// Element stresses of a transmissibility: element 101's stress at point C
// (+y) of each of its grids per unit base acceleration of the root along y
// is, at every line of the sweep, the modal sum of the bending stress
// -E W''(x) y_C times the relative modal response -G / (wn^2 - w^2 + 2 i
// zeta wn w) (the base's rigid motion carries no stress); at 0.5 Hz it is
// nearly the static root stress of the beam's own weight at 1 m/s^2,
// rho A L^2 / 2 y_C / I, and the frequency event of that base motion gives
// the same values at the lines the two share.
TEST_F(EventSweep, TransmissibilitiesGiveElementStressesPerUnitBaseAcceleration) {
  using B = SampleBeam;
  const std::string transmissibility =
      "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"transmissibility\"\nstart = 0.5\nend = 100.0\n"
      "intervals = 199\n[damping]\nratio = 0.02\n[[base]]\ngrid = 1\ncomponent = 2\n[[request]]\n"
      "kind = \"element_function\"\nquantity = \"stress\"\nelements = [101]\ncomponents = [1]\n";
  const std::vector<Row> rows = rows_of("unit", transmissibility);
  ASSERT_GE(rows.size(), 200u);
  const std::vector<Row> end_b = read_csv(dir_.file("unit_2.csv"));
  ASSERT_EQ(end_b.size(), rows.size());
  const auto stress = [](double hz, int grid) {
    const double w = 2.0 * std::numbers::pi * hz, x = B::x_of_grid(grid);
    std::complex<double> sum = 0.0;
    for (const auto& mode : B::modes()) {
      if (mode.plane != 2) continue;
      double participation = 0.0;
      for (int g = 1; g <= B::kGrids; ++g)
        participation += B::grid_mass(g) * static_cast<float>(B::shape(mode, B::x_of_grid(g), 0));
      const double wn = 2.0 * std::numbers::pi * static_cast<float>(mode.hz);
      const double sigma = static_cast<float>(-B::kYoung * B::shape(mode, x, 2) * B::kWidthY / 2.0);
      sum += sigma * -participation / std::complex<double>(wn * wn - w * w, 2.0 * 0.02 * wn * w);
    }
    return sum;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const auto& [record, grid] : {std::pair{&rows, 1}, std::pair{&end_b, 2}}) {
      const Row& r = (*record)[i];
      const std::complex<double> expected = stress(r.x, grid);
      ASSERT_NEAR(std::abs(r.value() - expected), 0.0, 2e-4 * std::abs(expected)) << r.x << " Hz, grid " << grid;
    }
  }
  const double statics = B::kDensity * B::area() * B::kLength * B::kLength / 2.0 * (B::kWidthY / 2.0) / B::inertia_xy();
  EXPECT_NEAR(std::abs(rows.front().value()), statics, 5e-3 * statics);
  // The same base motion, 1 m/s^2 at every line, in a frequency event.
  const std::vector<Row> frequency = rows_of("base", replace(transmissibility, "\"transmissibility\"", "\"frequency\""));
  int shared = 0;
  for (const Row& f : frequency) {
    const auto same = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return std::abs(r.x - f.x) < 1e-6 * f.x; });
    if (same == rows.end()) continue;
    ++shared;
    EXPECT_NEAR(std::abs(same->value() - f.value()), 0.0, 1e-4 * std::abs(f.value())) << f.x << " Hz";
  }
  EXPECT_GE(shared, 4);  // 0.5 and 100 Hz, the natural frequencies between
}

// The load at a natural frequency the evaluation adds is the table's own
// value there: a table that is 1 only about 16.71 Hz, on a list of
// frequencies and on an even grid whose points miss it.
TEST_F(EventSweep, AtTheNaturalFrequenciesTheLoadIsTheTablesOwnValue) {
  const auto table = [](double hz) {  // [[16.5, 0], [16.6, 1], [16.8, 1], [16.9, 0]]
    if (hz <= 16.5 || hz >= 16.9) return 0.0;
    if (hz < 16.6) return (hz - 16.5) / 0.1;
    if (hz > 16.8) return (16.9 - hz) / 0.1;
    return 1.0;
  };
  const std::string narrow = replace(kTipForce, "component = 2\n",
                                     "component = 2\ntable = [[16.5, 0.0], [16.6, 1.0], [16.8, 1.0], [16.9, 0.0]]\n");
  const std::pair<const char*, std::string> cases[] = {
      {"a list", replace(replace(replace(narrow, "start = 1.0\n", ""), "end = 400.0\n", ""), "intervals = 399",
                         "frequencies = [2.0, 10.0, 16.0, 17.0, 30.0, 100.0]")},
      {"an even grid", narrow},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const std::vector<Row> rows = rows_of("narrow", text);
    ASSERT_TRUE(has_row(rows, natural_between(16.0, 17.0).front()));
    for (const Row& r : rows) {
      const std::complex<double> expected = table(r.x) * tip_receptance(r.x);
      EXPECT_NEAR(std::abs(r.value() - expected), 0.0, 1e-4 * std::abs(tip_receptance(r.x))) << r.x << " Hz";
    }
    const auto peak = std::max_element(rows.begin(), rows.end(),
                                       [](const Row& a, const Row& b) { return std::abs(a.value()) < std::abs(b.value()); });
    EXPECT_NEAR(std::abs(peak->value()), 1.93e-3, 1e-5);
  }
}

// Tip acceleration per newton of a tip force stepping on at t = 0: per mode
// (unit modal mass) e^(-zeta w t) (cos wd t - zeta w / wd sin wd t), times
// phi(L)^2.
double tip_step_acceleration(double t) {
  double sum = 0.0;
  const double zeta = 0.02;
  for (const PlaneMode& m : plane_modes()) {
    const double w = m.wn, wd = w * std::sqrt(1.0 - zeta * zeta);
    sum += m.tip * m.tip * std::exp(-zeta * w * t) * (std::cos(wd * t) - zeta * w / wd * std::sin(wd * t));
  }
  return sum;
}

// A table that runs from the event's start to its end gives its value at
// every point, the first and the last included, whatever the single
// precision of the points makes of start and end (1.3 and 45.1 round down,
// 0.05 and 1.1 up): a unit force at the tip in frequency, random and time
// events. A base displacement that holds still to the end moves the beam
// as a rigid body to the last step.
TEST_F(EventSweep, ATableFromStartToEndHoldsAtBothEnds) {
  enum class Kind { Frequency, Random, Time };
  struct Case {
    Kind kind;
    std::string start, end;
    int intervals;
  } cases[] = {
      {Kind::Frequency, "1.3", "45.1", 2}, {Kind::Frequency, "0.05", "1.1", 2}, {Kind::Random, "1.3", "45.1", 2},
      {Kind::Random, "0.05", "1.1", 2},    {Kind::Time, "0.0", "0.1", 2000},    {Kind::Time, "0.05", "1.1", 21000},
  };
  for (const Case& c : cases) {
    const std::string kind = c.kind == Kind::Frequency ? "frequency" : c.kind == Kind::Random ? "random" : "time";
    SCOPED_TRACE(kind + " from " + c.start + " to " + c.end);
    std::string text = replace(replace(kTipForce, "\"frequency\"", "\"" + kind + "\""),
                               "start = 1.0\nend = 400.0\nintervals = 399",
                               "start = " + c.start + "\nend = " + c.end + "\nintervals = " + std::to_string(c.intervals));
    text = replace(text, "component = 2\n", "component = 2\ntable = [[" + c.start + ", 1.0], [" + c.end + ", 1.0]]\n");
    if (c.kind == Kind::Time) text = replace(text, "\"displacement\"", "\"acceleration\"");
    const std::vector<Row> rows = rows_of("ends", text);
    ASSERT_GE(rows.size(), static_cast<size_t>(c.intervals) + 1);
    const double start = std::stod(c.start), end = std::stod(c.end);
    EXPECT_NEAR(rows.front().x, start, 1e-6 * end);
    EXPECT_NEAR(rows.back().x, end, 1e-6 * end);
    for (const Row& r : rows) {
      if (c.kind == Kind::Frequency) {
        const std::complex<double> expected = tip_receptance(r.x);
        EXPECT_NEAR(std::abs(r.value() - expected), 0.0, 1e-4 * std::abs(expected)) << r.x << " Hz";
      } else if (c.kind == Kind::Random) {
        const double expected = std::norm(tip_receptance(r.x));
        EXPECT_NEAR(r.re, expected, 2e-4 * expected) << r.x << " Hz";
      } else {
        EXPECT_NEAR(r.re, tip_step_acceleration(r.x - start), 1e-4 * tip_step_acceleration(0.0)) << r.x << " s";
      }
    }
  }

  // A base displacement of 1 mm held from start to end: the root stays at
  // 1 mm and the tip does not accelerate.
  const std::string held = R"([model]
file = "beam.op2"
[event]
kind = "time"
start = 0.0
end = 0.1
intervals = 2000
base_quantity = "displacement"
[damping]
ratio = 0.02
[[base]]
grid = 1
component = 2
table = [[0.0, 0.001], [0.1, 0.001]]
[[request]]
kind = "node_function"
quantity = "displacement"
grids = [1]
components = [2]
[[request]]
kind = "node_function"
quantity = "acceleration"
grids = [21]
components = [2]
)";
  const Outcome o = run(event("held.toml", held) + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::vector<Row> root = read_csv(dir_.file("held_1.csv")), tip = read_csv(dir_.file("held_2.csv"));
  ASSERT_EQ(root.size(), 2001u);
  ASSERT_EQ(tip.size(), 2001u);
  for (const Row& r : root) EXPECT_NEAR(r.re, 0.001, 1e-9) << r.x << " s";
  for (const Row& r : tip) EXPECT_NEAR(r.re, 0.0, 1e-3) << r.x << " s";
  EXPECT_NE(o.output.find("peak 0 at 0 s; grid 21 acceleration T2"), std::string::npos) << o.output;
}

// The interval counts from `low` to `high` whose last even point, as the
// evaluation computes it (start + j step in single precision), lies a
// single-precision step or more past `end`.
std::vector<int> counts_drifting_past_end(double start, double end, int low, int high) {
  std::vector<int> out;
  const float first = static_cast<float>(start);
  for (int n = low; n <= high; ++n) {
    const float step = (static_cast<float>(end) - first) / static_cast<float>(n);
    if (static_cast<float>(n * static_cast<double>(step) + first) > static_cast<float>(end)) out.push_back(n);
  }
  return out;
}

// A table from start to end holds at the event's last point where its
// single-precision value lies past end (found by a scan of interval counts):
// a force in a frequency and a time event, a base motion, a random PSD, each
// the same at every point as with the table reaching past end.
TEST_F(EventSweep, ATableReachingTheEndHoldsAtTheLastPointWhereItsSinglePrecisionDriftsPast) {
  const std::string base = replace(kTipForce, "[[force]]\ngrid = 21", "[[base]]\ngrid = 1");
  struct Case {
    std::string kind, text;
    double start, end;
    int low, high;
  } cases[] = {
      {"frequency", kTipForce, 20.0, 500.0, 80, 400},
      {"frequency", base, 1.0, 100.0, 20, 400},
      {"random", kTipForce, 1.3, 45.1, 20, 400},
      {"time", replace(kTipForce, "\"displacement\"", "\"acceleration\""), 0.0, 0.1, 20, 400},
  };
  for (const Case& c : cases) {
    const std::vector<int> drifting = counts_drifting_past_end(c.start, c.end, c.low, c.high);
    ASSERT_GE(drifting.size(), 2u) << c.kind << " " << c.start << " to " << c.end;
    for (size_t k = 0; k < 2; ++k) {
      std::ostringstream range, reaching, past;
      range.precision(17);
      reaching.precision(17);
      past.precision(17);
      range << "start = " << c.start << "\nend = " << c.end << "\nintervals = " << drifting[k];
      reaching << "component = 2\ntable = [[" << c.start << ", 1.0], [" << c.end << ", 1.0]]\n";
      past << "component = 2\ntable = [[" << c.start << ", 1.0], [" << 2.0 * c.end << ", 1.0]]\n";
      SCOPED_TRACE(c.kind + " " + range.str());
      const std::string text =
          replace(replace(c.text, "\"frequency\"", "\"" + c.kind + "\""), "start = 1.0\nend = 400.0\nintervals = 399",
                  range.str());
      const std::vector<Row> rows = rows_of("reaching", replace(text, "component = 2\n", reaching.str()));
      const std::vector<Row> expected = rows_of("past", replace(text, "component = 2\n", past.str()));
      ASSERT_FALSE(rows.empty());
      ASSERT_EQ(rows.size(), expected.size());
      double largest = 0.0;
      for (const Row& r : expected) largest = std::max(largest, std::abs(r.value()));
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].x, expected[i].x);
        EXPECT_NEAR(std::abs(rows[i].value() - expected[i].value()), 0.0, 1e-6 * largest) << rows[i].x;
      }
      // The last point, loaded, to its own size.
      const std::complex<double> last = expected.back().value();
      ASSERT_GT(std::abs(last), 0.0);
      EXPECT_NEAR(std::abs(rows.back().value() - last), 0.0, 1e-5 * std::abs(last)) << "the last point";
    }
  }
}

// A point outside a table takes the value of the table's end only where it
// is that end in single precision. Ends a little inside and a little outside
// the rounding of a point: at 2 Hz and 100 Hz of an event to 2001 Hz (single
// precision steps of 2.4e-7 Hz above 2 and 7.6e-6 Hz below 100) and at
// 1/16 Hz of an event to 3/32 Hz (3.7e-9 Hz below it); a force table ending
// 5e-4 Hz below 100 Hz, and a spectral density ending 6e-4 Hz below the
// first natural frequency (a line of the event), load neither point. Every
// other point is loaded where it lies within the table: the tip's response
// is the modal sum there and 0 elsewhere.
TEST_F(EventSweep, APointOutsideATableTakesItsEndOnlyWhereItIsThatEndInSinglePrecision) {
  const double first_mode = static_cast<float>(SampleBeam::modes().front().hz);
  struct Case {
    const char* kind;
    const char* range;  // start, end and intervals of the event
    double low, high;   // the table's ends
    double point;       // the point about an end
    bool reached;       // whether the table reaches it
  } cases[] = {
      {"frequency", "start = 1.0\nend = 2001.0\nintervals = 2000", 1.0, 100.0 - 3e-6, 100.0, true},
      {"frequency", "start = 1.0\nend = 2001.0\nintervals = 2000", 1.0, 100.0 - 8e-6, 100.0, false},
      {"frequency", "start = 1.0\nend = 2001.0\nintervals = 2000", 1.0, 99.9995, 100.0, false},
      {"frequency", "start = 1.0\nend = 2001.0\nintervals = 2000", 2.0 + 1e-7, 3.0, 2.0, true},
      {"frequency", "start = 1.0\nend = 2001.0\nintervals = 2000", 2.0 + 3e-7, 3.0, 2.0, false},
      {"frequency", "start = 0.03125\nend = 0.09375\nintervals = 2", 0.03125, 0.0625 - 1.5e-9, 0.0625, true},
      {"frequency", "start = 0.03125\nend = 0.09375\nintervals = 2", 0.03125, 0.0625 - 5e-9, 0.0625, false},
      {"random", "start = 1.0\nend = 2001.0\nintervals = 2000", 1.0, first_mode - 6e-4, first_mode, false},
  };
  for (const Case& c : cases) {
    std::ostringstream table;
    table.precision(17);
    table << "table = [[" << c.low << ", 1.0], [" << c.high << ", 1.0]]\n";
    SCOPED_TRACE(std::string(c.kind) + " " + table.str());
    std::string text = replace(replace(kTipForce, "\"frequency\"", std::string("\"") + c.kind + "\""),
                               "start = 1.0\nend = 400.0\nintervals = 399", c.range);
    text = replace(text, "component = 2\n", "component = 2\n" + table.str());
    if (std::string(c.kind) == "frequency") text = replace(text, "[damping]", "spectral_lines = false\n[damping]");
    const std::vector<Row> rows = rows_of("reach", text);
    ASSERT_FALSE(rows.empty());
    int points = 0;
    for (const Row& r : rows) {
      const bool at_point = static_cast<float>(r.x) == static_cast<float>(c.point);
      points += at_point;
      const double load = (at_point ? c.reached : r.x >= c.low && r.x <= c.high) ? 1.0 : 0.0;
      if (std::string(c.kind) == "frequency") {
        const std::complex<double> expected = load * tip_receptance(r.x);
        EXPECT_NEAR(std::abs(r.value() - expected), 0.0, 1e-4 * std::abs(tip_receptance(r.x))) << r.x << " Hz";
      } else {
        const double whole = std::norm(tip_receptance(r.x));
        EXPECT_NEAR(r.re, load * whole, 2e-4 * whole) << r.x << " Hz";
      }
    }
    EXPECT_EQ(points, 1);
  }
}

// The peak acceleration along y (z: plane 3) at `grid`, relative to the
// root, under a base acceleration spectrum along it at the root that is
// `level(f)` at the natural frequency f of each active mode (`first` to
// `last`): each mode's peak phi(x) P A (unit modal mass) in that plane,
// combined as the square root of the sum of squares.
template <class Level>
double spectrum_peak(int grid, Level level, int first = 1, int last = 1000, int plane = 2) {
  const std::vector<SampleBeam::Mode> modes = SampleBeam::modes();
  double sum = 0.0;
  for (int k = first; k <= std::min(last, static_cast<int>(modes.size())); ++k) {
    const SampleBeam::Mode& mode = modes[static_cast<size_t>(k - 1)];
    if (mode.plane != plane) continue;
    double participation = 0.0;
    for (int g = 1; g <= SampleBeam::kGrids; ++g)
      participation += SampleBeam::grid_mass(g) * static_cast<float>(SampleBeam::shape(mode, SampleBeam::x_of_grid(g), 0));
    const double peak = static_cast<float>(SampleBeam::shape(mode, SampleBeam::x_of_grid(grid), 0)) * participation *
                        level(static_cast<float>(mode.hz));
    sum += peak * peak;
  }
  return std::sqrt(sum);
}

// A response spectrum of the root's acceleration along y from 1 to 2000 Hz
// `modes` the [modes] table's keys, and a peak acceleration
// request along y for each of `grids`.
std::string spectrum_event(int intervals, const std::string& table, const std::string& modes,
                           const std::vector<int>& grids) {
  std::string text = "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\n"
                     "intervals = " + std::to_string(intervals) + "\n[modes]\n" + modes +
                     "[[base]]\ngrid = 1\ncomponent = 2\ntable = " + table + "\n";
  for (int g : grids)
    text += "[[request]]\nkind = \"peak\"\nquantity = \"acceleration\"\ngrids = [" + std::to_string(g) + "]\ncomponents = [2]\n";
  return text;
}

// A flat table of `level` from `low` to `high`, written to round-trip.
std::string flat_table(double low, double high, double level) {
  std::ostringstream t;
  t.precision(17);
  t << "[[" << low << ", " << level << "], [" << high << ", " << level << "]]";
  return t.str();
}

// The natural frequency of mode `k` (by number) as the modal file holds it.
double natural_frequency(int k) { return static_cast<float>(SampleBeam::modes()[static_cast<size_t>(k - 1)].hz); }

// Whether a point x (as the event means it) lies within a table from `low`
// to `high`: between them, or its single-precision value one of theirs.
bool within(double x, double low, double high) {
  const float held = static_cast<float>(x);
  return (x >= low || held == static_cast<float>(low)) && (x <= high || held == static_cast<float>(high));
}

// The peak accelerations along `component` in a run's summary, by grid.
std::map<int, double> peaks_of(const std::string& output, const std::string& component) {
  std::map<int, double> out;
  const std::string label = "acceleration " + component;
  for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1)) {
    std::istringstream line(output.substr(at + label.size(), 80));
    std::string word, grid;
    double value = 0.0;
    int id = 0;
    if (line >> word >> value >> word >> grid >> id) out[id] = value;
  }
  return out;
}

// Response spectra run as <name>.toml: what the run said, and the peak
// accelerations along y by grid.
class Spectra : public EventSweep {
 protected:
  std::string outcome(const std::string& name, const std::string& text) {
    const Outcome o = run(event(name + ".toml", text) + " --quiet");
    EXPECT_EQ(o.status, 0) << o.output;
    return o.output;
  }
  std::map<int, double> peaks(const std::string& text) { return peaks_of(outcome("spectrum", text), "T2"); }
};

// The interval counts of the scan below, each a case of its own, and the
// mode each scans (1, 3, 5 in turn).
constexpr int kSpectrumCounts[] = {2, 3, 5, 8, 13, 20, 41, 150, 1999};
class SpectrumCounts : public Spectra, public ::testing::WithParamInterface<size_t> {};
INSTANTIATE_TEST_SUITE_P(Counts, SpectrumCounts, ::testing::Range<size_t>(0, std::size(kSpectrumCounts)),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                           return std::to_string(kSpectrumCounts[p.param]) + "_intervals";
                         });

// A response spectrum is read at the natural frequencies: each mode takes the
// table's own value at its frequency, whatever the event's points about it.
// A scan of interval counts puts a table's last or first abscissa inside the
// interval about a mode, on either side of it, at its natural frequency and
// at the event's points about it: the mode alone (modes.first = modes.last)
// peaks at its closed form where the table holds it and 0 where it does not.
// The flat spectrum of 300 m/s^2 to 150 Hz peaks at grids 6, 11 and 21 as the
// same event with the table reaching past it and only the modes within 150 Hz
// active, at 20 intervals as at 1999; and a mode alone under a table ending
// just past it (110 Hz, mode 3 at 104.7 Hz), ending at its natural
// frequency, or starting below it (10 Hz, mode 1 at 16.7 Hz) peaks as under
// the table reaching past the event. A function file along z beside a table
// along y is written at the same points, the natural frequencies among them.
TEST_P(SpectrumCounts, AResponseSpectrumGivesEachModeTheTablesValueAtItsNaturalFrequency) {
  const int scanned_modes[] = {1, 3, 5};
  const size_t c = GetParam();
  const int n = kSpectrumCounts[c], k = scanned_modes[c % std::size(scanned_modes)];
  const double f = natural_frequency(k);
  const auto point = [n](int j) { return 1.0 + j * 1999.0 / n; };  // the event's points as it means them
  int j = 0;
  while (point(j + 1) <= f) ++j;
  const double below = point(j), above = point(j + 1);
  const std::string modes = "first = " + std::to_string(k) + "\nlast = " + std::to_string(k) + "\n";
  const double full = spectrum_peak(21, [](double) { return 300.0; }, k, k);
  ASSERT_GT(full, 0.0);
  const std::pair<double, double> tables[] = {
      {0.5, (f + above) / 2.0}, {0.5, (below + f) / 2.0}, {0.5, f},       {0.5, above},
      {0.5, below},             {(below + f) / 2.0, 4000.0}, {(f + above) / 2.0, 4000.0}, {f, 4000.0},
      {below, 4000.0},          {above, 4000.0},
  };
  for (const auto& [low, high] : tables) {
    if (!(high > low)) continue;  // a mode on an event point
    SCOPED_TRACE("mode " + std::to_string(k) + " at " + std::to_string(f) + " Hz, " + std::to_string(n) +
                 " intervals, table " + flat_table(low, high, 300.0));
    const std::map<int, double> got = peaks(spectrum_event(n, flat_table(low, high, 300.0), modes, {21}));
    ASSERT_EQ(got.count(21), 1u);
    EXPECT_NEAR(got.at(21), within(f, low, high) ? full : 0.0, 1e-4 * full);
  }
}

// The flat spectrum to 150 Hz, the modes under tables about them and the
// function file beside a table of the description above.
TEST_F(Spectra, AResponseSpectrumGivesEachModeTheTablesValueAtItsNaturalFrequency) {
  const std::string reaching = flat_table(0.5, 4000.0, 300.0);
  // The flat spectrum to 150 Hz at grids 6, 11 and 21.
  const auto to_150 = [](double hz) { return hz <= 150.0 ? 300.0 : 0.0; };
  const std::map<int, double> past = peaks(spectrum_event(20, reaching, "max_frequency = 150.0\n", {6, 11, 21}));
  for (const int n : {20, 1999}) {
    SCOPED_TRACE(std::to_string(n) + " intervals");
    const std::map<int, double> got = peaks(spectrum_event(n, flat_table(1.0, 150.0, 300.0), "", {6, 11, 21}));
    for (const int grid : {6, 11, 21}) {
      ASSERT_EQ(got.count(grid), 1u) << grid;
      ASSERT_EQ(past.count(grid), 1u) << grid;
      const double expected = spectrum_peak(grid, to_150);
      EXPECT_NEAR(got.at(grid), expected, 1e-5 * expected) << "grid " << grid;
      EXPECT_NEAR(got.at(grid), past.at(grid), 1e-5 * expected) << "grid " << grid;
    }
  }
  // One mode under a table about it, and under the table reaching past the event.
  struct Case {
    int mode, intervals;
    std::string table;
  } cases[] = {
      {3, 20, flat_table(1.0, 110.0, 300.0)},
      {3, 1999, flat_table(1.0, natural_frequency(3), 300.0)},
      {1, 20, flat_table(10.0, 2000.0, 300.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.intervals) + " intervals, table " + c.table);
    const std::string modes = "first = " + std::to_string(c.mode) + "\nlast = " + std::to_string(c.mode) + "\n";
    const std::map<int, double> got = peaks(spectrum_event(c.intervals, c.table, modes, {21}));
    const std::map<int, double> expected = peaks(spectrum_event(c.intervals, reaching, modes, {21}));
    ASSERT_EQ(got.count(21), 1u);
    ASSERT_EQ(expected.count(21), 1u);
    const double closed = spectrum_peak(21, [](double) { return 300.0; }, c.mode, c.mode);
    EXPECT_NEAR(expected.at(21), closed, 1e-5 * closed);
    EXPECT_NEAR(got.at(21), expected.at(21), 1e-5 * closed);
  }
  // A table along y with a function file along z (an earlier run's table
  // reaching past the event, written at the event's points alone) share the
  // points written: each mode takes its spectrum's value.
  outcome("z", "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 2000.0\nintervals = 20\n"
               "spectral_lines = false\n[[force]]\ngrid = 21\ncomponent = 3\ntable = " + reaching +
               "\n[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [3]\n");
  const std::string both = replace(replace(spectrum_event(20, flat_table(1.0, 110.0, 300.0), "", {21}), "[[request]]",
                                           "[[base]]\ngrid = 1\ncomponent = 3\nfile = \"z.exc.afu\"\n[[request]]"),
                                   "components = [2]", "components = [2, 3]");
  const std::string output = outcome("both", both);
  const std::map<int, double> y = peaks_of(output, "T2"), z = peaks_of(output, "T3");
  ASSERT_EQ(y.count(21), 1u);
  ASSERT_EQ(z.count(21), 1u);
  const double y_expected = spectrum_peak(21, [](double hz) { return hz <= 110.0 ? 300.0 : 0.0; });
  const double z_expected = spectrum_peak(21, [](double) { return 300.0; }, 1, 1000, 3);
  EXPECT_NEAR(y.at(21), y_expected, 1e-5 * y_expected);
  EXPECT_NEAR(z.at(21), z_expected, 1e-5 * z_expected);
}

// A response spectrum's abscissas are its own: an active mode below the
// event's start or above its end takes the spectrum's value at its natural
// frequency as one between them does, and a mode outside the spectrum's
// table (or file record) takes 0, with a warning before the results naming
// each such mode. The issue's flat 300 m/s^2 from 1 to 2000 Hz under the
// event from 20 to 1000 Hz peaks as over 1 to 2000 Hz; a scan of event
// ranges (about every mode, within them, beyond them) and sloped tables
// (reaching past every mode, or leaving modes out below or above) gives the
// modal combination of the tables' values, and warns of exactly the active
// modes outside each table. A file's record reaching past the event's
// points gives the modes outside them its values, and one ending among the
// modes gives those beyond it 0 and names its record.
TEST_F(EventSweep, AResponseSpectrumGivesActiveModesOutsideTheEventTheirValueAndWarnsOfModesOutsideItsTable) {
  const auto peak_at_tip = [](const std::string& output) {
    const std::string label = "acceleration T2";
    const size_t at = output.find(label);
    double value = -1.0;
    if (at != std::string::npos) {
      std::istringstream line(output.substr(at + label.size(), 80));
      std::string word;
      line >> word >> value;
    }
    return value;
  };
  // The modes the spectrum warning names (none without one); it comes before the results.
  const auto warned_modes = [](const std::string& output) {
    std::vector<int> modes;
    const size_t at = output.find("the response spectrum runs from");
    if (at == std::string::npos) return modes;
    EXPECT_LT(output.rfind("warning  ", at), output.find("results "));
    const size_t from = output.find("active mode", at), to = output.find(" outside it", at);
    std::istringstream list(output.substr(from, to - from));
    for (std::string word; list >> word;)
      if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) modes.push_back(std::stoi(word));
    return modes;
  };
  const auto run_spectrum = [&](const std::string& name, const std::string& text) {
    const Outcome o = run(event(name + ".toml", text) + " --quiet");
    EXPECT_EQ(o.status, 0) << o.output;
    return o.output;
  };
  const auto range = [](double start, double end, int intervals) {
    std::ostringstream t;
    t.precision(17);
    t << "start = " << start << "\nend = " << end << "\nintervals = " << intervals << "\n";
    return t.str();
  };
  const auto spectrum = [&](double start, double end, int intervals, const std::string& table, const std::string& modes) {
    return replace(spectrum_event(intervals, table, modes, {21}), "start = 1.0\nend = 2000.0\nintervals = " + std::to_string(intervals) + "\n",
                   range(start, end, intervals));
  };
  const int modes = static_cast<int>(SampleBeam::modes().size());
  const double flat = spectrum_peak(21, [](double) { return 300.0; });
  ASSERT_GT(flat, 0.0);

  // The issue's case: every mode takes the table's 300.
  {
    const std::string table = flat_table(1.0, 2000.0, 300.0);
    const std::string inside = run_spectrum("issue", spectrum(20.0, 1000.0, 20, table, ""));
    const std::string whole = run_spectrum("whole", spectrum(1.0, 2000.0, 20, table, ""));
    EXPECT_NEAR(peak_at_tip(inside), flat, 1e-5 * flat) << inside;
    EXPECT_NEAR(peak_at_tip(inside), peak_at_tip(whole), 1e-5 * flat);
    EXPECT_TRUE(warned_modes(inside).empty()) << inside;
  }

  // A table ending just short of mode 1 (or 12), so near it that both read
  // alike in six figures: the warning shows the end and the mode apart, the
  // mode beyond the end.
  for (const int k : {1, modes}) {
    const double hz = natural_frequency(k), unit = std::pow(10.0, std::floor(std::log10(hz)) - 5.0);
    const double six = std::round(hz / unit) * unit;  // the mode in six figures
    const double end = k == 1 ? (six > hz ? six : (hz + six + 0.45 * unit) / 2.0)
                              : (six < hz ? six : (hz + six - 0.45 * unit) / 2.0);
    ASSERT_NE(static_cast<float>(end), static_cast<float>(hz));
    const std::string table = k == 1 ? flat_table(end, 2000.0, 300.0) : flat_table(1.0, end, 300.0);
    SCOPED_TRACE("mode " + std::to_string(k) + " at " + std::to_string(hz) + " Hz, table " + table);
    const std::string output = run_spectrum("near", spectrum(1.0, 2000.0, 20, table, ""));
    EXPECT_EQ(warned_modes(output), std::vector<int>{k}) << output;
    const size_t at = output.find("the response spectrum runs from ");
    ASSERT_NE(at, std::string::npos) << output;
    double from = 0.0, to = 0.0, mode = 0.0;
    std::string word;
    std::istringstream line(output.substr(at + std::strlen("the response spectrum runs from ")));
    line >> from >> word >> to >> word >> word >> word >> word >> word;  // "... Hz; active mode k (figure Hz)"
    ASSERT_TRUE(word.size() > 1 && word[0] == '(') << output;
    mode = std::stod(word.substr(1));
    if (k == 1)
      EXPECT_LT(mode, from) << output;
    else
      EXPECT_GT(mode, to) << output;
  }

  // A sloped table from (low, at_low) to (high, at_high); the active modes
  // from `first` to `last`.
  struct Table {
    double low, at_low, high, at_high;
  };
  const Table tables[] = {
      {0.5, 50.0, 4000.0, 900.0},  // past every mode
      {1.0, 100.0, 2000.0, 500.0},
      {20.0, 300.0, 1000.0, 300.0},  // the issue's event as a table: modes 1, 2 and 10-12 outside
      {100.0, 200.0, 1200.0, 400.0},
      {1.0, 300.0, 150.0, 300.0},
  };
  struct Range {
    double start, end;
    int intervals, first, last;
  };
  const Range ranges[] = {
      {20.0, 1000.0, 20, 1, modes}, {1.0, 2000.0, 7, 1, modes}, {200.0, 500.0, 3, 1, modes},
      {1500.0, 1990.0, 13, 2, 11},   {0.5, 10.0, 1, 1, modes},   {300.0, 320.0, 2, 3, modes},
  };
  int warned = 0;
  for (const Table& t : tables)
    for (const Range& r : ranges) {
      std::ostringstream table;
      table.precision(17);
      table << "[[" << t.low << ", " << t.at_low << "], [" << t.high << ", " << t.at_high << "]]";
      SCOPED_TRACE("event " + range(r.start, r.end, r.intervals) + "modes " + std::to_string(r.first) + " to " +
                   std::to_string(r.last) + ", table " + table.str());
      const auto level = [&](double hz) {
        return within(hz, t.low, t.high) ? t.at_low + (hz - t.low) / (t.high - t.low) * (t.at_high - t.at_low) : 0.0;
      };
      const std::string keys = "first = " + std::to_string(r.first) + "\nlast = " + std::to_string(r.last) + "\n";
      const std::string output = run_spectrum("scan", spectrum(r.start, r.end, r.intervals, table.str(), keys));
      const double expected = spectrum_peak(21, level, r.first, r.last);
      EXPECT_NEAR(peak_at_tip(output), expected, 1e-5 * spectrum_peak(21, [](double) { return 900.0; }));
      std::vector<int> outside;
      for (int k = r.first; k <= r.last; ++k)
        if (!within(natural_frequency(k), t.low, t.high)) outside.push_back(k);
      EXPECT_EQ(warned_modes(output), outside) << output;
      warned += !outside.empty();
    }
  EXPECT_GT(warned, 5);

  // Function files: an earlier run's flat 300 written at 1 + 99.95 j Hz
  // (to 2000 Hz, or 1 + 99.9 j to 1000 Hz), read by events on their inner
  // points, which leave out modes 1, 2 and 12 (10-12).
  const std::string force = "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 2000.0\n"
                            "intervals = 20\nspectral_lines = false\n[[force]]\ngrid = 21\ncomponent = 3\ntable = " +
                            flat_table(0.5, 4000.0, 300.0) +
                            "\n[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\n"
                            "components = [3]\n";
  run_spectrum("to2000", force);
  run_spectrum("to1000", replace(replace(force, "end = 2000.0", "end = 1000.0"), "intervals = 20", "intervals = 10"));
  const auto from_file = [&](const std::string& file, double start, double end, int intervals) {
    return replace(spectrum(start, end, intervals, flat_table(1.0, 2.0, 1.0), ""), "table = " + flat_table(1.0, 2.0, 1.0),
                   "file = \"" + file + "\"");
  };
  const std::string reaching = run_spectrum("file2000", from_file("to2000.exc.afu", 100.95, 1900.05, 18));
  EXPECT_NEAR(peak_at_tip(reaching), flat, 1e-5 * flat) << reaching;
  EXPECT_TRUE(warned_modes(reaching).empty()) << reaching;
  const std::string ending = run_spectrum("file1000", from_file("to1000.exc.afu", 100.9, 900.1, 8));
  const double to_1000 = spectrum_peak(21, [](double hz) { return hz <= 1000.0 ? 300.0 : 0.0; });
  EXPECT_NEAR(peak_at_tip(ending), to_1000, 1e-5 * flat) << ending;
  EXPECT_EQ(warned_modes(ending), (std::vector<int>{10, 11, 12})) << ending;
  EXPECT_NE(ending.find("base[1].file (record 1 of "), std::string::npos) << ending;
}

// The extra points of an interval are interpolated between its two written
// points: none is interpolated across a table's end, so that every point
// within the table takes its value and every point outside it 0.
constexpr double kSweepStart = 20.0, kSweepEnd = 500.0;

// The tip force of a frequency or random event from 20 to 500 Hz in `n`
// intervals with `extra` extra points, its table 1 from `low` to `high`.
std::string extra_points_event(bool random, int n, int extra, double low, double high) {
  std::ostringstream range;
  range.precision(17);
  range << "start = " << kSweepStart << "\nend = " << kSweepEnd << "\nintervals = " << n << "\nextra_points = " << extra;
  const std::string kind = random ? "\"random\"" : "\"frequency\"";
  return replace(replace(replace(kTipForce, "\"frequency\"", kind), "start = 1.0\nend = 400.0\nintervals = 399", range.str()),
                 "component = 2\n", "component = 2\ntable = " + flat_table(low, high, 1.0) + "\n");
}

// Each line's response: the modal sum where the table holds it, 0
// elsewhere; an even point as the event means it (the run holds point j
// as start + j step in single precision, the step from the
// single-precision start and end).
void expect_table_ends_kept(const std::vector<Row>& rows, bool random, int n, double low, double high) {
  const double start = kSweepStart, end = kSweepEnd;
  ASSERT_FALSE(rows.empty());
  const float step = (static_cast<float>(end) - static_cast<float>(start)) / static_cast<float>(n);
  for (const Row& r : rows) {
    const double j = std::round((r.x - start) / ((end - start) / n));
    const bool even = static_cast<float>(j * step + static_cast<float>(start)) == static_cast<float>(r.x);
    const double x = !even ? r.x : j == n ? end : start + j * (end - start) / n;
    const double load = within(x, low, high) ? 1.0 : 0.0;
    const std::complex<double> h = tip_receptance(r.x);
    if (random)
      ASSERT_NEAR(r.re, load * std::norm(h), 2e-4 * std::norm(h)) << r.x << " Hz";
    else
      ASSERT_NEAR(std::abs(r.value() - load * h), 0.0, 1e-4 * std::abs(h)) << r.x << " Hz";
  }
}

// The interval counts of the scan below, each a case of its own in a
// frequency and a random event.
constexpr int kSweepCounts[] = {6, 10, 17, 29};
class ExtraPoints : public EventSweep, public ::testing::WithParamInterface<std::tuple<bool, size_t>> {};
INSTANTIATE_TEST_SUITE_P(Counts, ExtraPoints,
                         ::testing::Combine(::testing::Bool(), ::testing::Range<size_t>(0, std::size(kSweepCounts))),
                         [](const ::testing::TestParamInfo<std::tuple<bool, size_t>>& p) {
                           return std::string(std::get<0>(p.param) ? "random_" : "frequency_") +
                                  std::to_string(kSweepCounts[std::get<1>(p.param)]) + "_intervals";
                         });

// A scan of interval counts and extra points in frequency and random events
// puts a table's last or first abscissa inside an interval (well inside,
// and less than 0.001 Hz and 0.002 Hz from either point), on an event point
// and on a natural frequency: the tip's response at every line is the
// modal sum under a unit force where the line lies within the table, 0
// elsewhere.
TEST_P(ExtraPoints, ExtraPointsAreNeverInterpolatedAcrossATablesEnd) {
  const double start = kSweepStart, end = kSweepEnd;
  const bool random = std::get<0>(GetParam());
  const size_t c = std::get<1>(GetParam());
  const std::vector<double> natural = natural_between(start, end);
  int scanned = 0;
  const int n = kSweepCounts[c], extra = 1 + static_cast<int>(c % 3);
  // The interval from the first point the run holds off its rounding
  // (above it at 17 intervals, below at 29), else the middle one.
  const double h = (end - start) / n;
  const float step = (static_cast<float>(end) - static_cast<float>(start)) / static_cast<float>(n);
  int j = 1;
  while (j < n && static_cast<float>(j * step + static_cast<float>(start)) == static_cast<float>(start + j * h)) ++j;
  if (j == n) j = n / 2;
  const double p = start + j * h, q = p + h;
  const double f = natural[c % natural.size()];
  const double ends[] = {p + 0.3 * h, p + 0.0004, p + 0.0015, q - 0.0015, q - 0.0004, p, f};
  for (const double at : ends)
    for (const bool last : {true, false}) {
      const double low = last ? 10.0 : at, high = last ? at : 1000.0;
      SCOPED_TRACE(std::string(random ? "random, " : "frequency, ") + std::to_string(n) + " intervals, " +
                   std::to_string(extra) + " extra points, table " + flat_table(low, high, 1.0));
      const std::vector<Row> rows = rows_of("ends", extra_points_event(random, n, extra, low, high));
      expect_table_ends_kept(rows, random, n, low, high);
      ++scanned;
    }
  EXPECT_EQ(scanned, 14);
}

// A random event of 20 to 500 Hz in 10 intervals with 3 extra points, its
// PSD to 300 Hz, matches the same event with the PSD reaching past it at
// every line the two share within the table.
TEST_F(EventSweep, ExtraPointsWithinATableMatchTheEventWhoseTableReachesPastIt) {
  const std::vector<Row> rows = rows_of("to300", extra_points_event(true, 10, 3, 20.0, 300.0));
  const std::vector<Row> past = rows_of("past", extra_points_event(true, 10, 3, 10.0, 1000.0));
  expect_table_ends_kept(rows, true, 10, 20.0, 300.0);
  expect_table_ends_kept(past, true, 10, 10.0, 1000.0);
  int shared = 0;
  for (const Row& r : rows) {
    const auto same = std::find_if(past.begin(), past.end(), [&](const Row& s) { return s.x == r.x; });
    if (same == past.end() || r.x > 300.0) continue;
    ++shared;
    EXPECT_NEAR(r.re, same->re, 1e-6 * same->re) << r.x << " Hz";
  }
  EXPECT_GE(shared, 20);
  // Within the table, the extra points next to its end as well.
  EXPECT_GE(std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.x > 293.3 && r.x <= 300.0; }), 3);
}

// A magnitude-phase function between two of its points is the straight line
// between their complex values, as the evaluation takes it (not magnitude
// and phase apart, whose phase runs the long way round from 170 to -170
// degrees): one function sampled at 10, 20 and 30 Hz loads the natural
// frequencies between them (16.71 and 25.07 Hz) alike as a magnitude-phase
// record and as a real-imaginary one (each the excitation file of an
// earlier run), and as an inline cross-spectrum of a random event.
TEST_F(EventSweep, MagnitudePhaseFunctionsAreStraightLinesBetweenComplexValues) {
  const double hz[] = {10.0, 20.0, 30.0}, degrees[] = {170.0, -170.0, -170.0};
  std::complex<double> samples[3];
  std::ostringstream polar, parts;
  polar.precision(17);
  parts.precision(17);
  for (size_t i = 0; i < 3; ++i) {
    samples[i] = std::polar(1.0, degrees[i] * std::numbers::pi / 180.0);
    polar << (i == 0 ? "[" : ", ") << "[" << hz[i] << ", 1.0, " << degrees[i] << "]";
    parts << (i == 0 ? "[" : ", ") << "[" << hz[i] << ", " << samples[i].real() << ", " << samples[i].imag() << "]";
  }
  polar << "]";
  parts << "]";
  const auto function = [&](double x) {
    const size_t i = x < 20.0 ? 0 : 1;
    return samples[i] + (x - hz[i]) / 10.0 * (samples[i + 1] - samples[i]);
  };
  // Two unit forces, at the tip and the middle, coupled by the function as their cross-spectrum.
  const std::string pair = replace(replace(replace(kTipForce, "\"frequency\"", "\"random\""),
                                           "start = 1.0\nend = 400.0\nintervals = 399",
                                           "start = 10.0\nend = 30.0\nintervals = 2"),
                                   "[[force]]\ngrid = 21\ncomponent = 2\n",
                                   "[[force]]\ngrid = 21\ncomponent = 2\n[[force]]\ngrid = 11\ncomponent = 2\n");
  const auto cross = [](const std::string& form, const std::string& table) {
    return "[[cross]]\nfirst = 1\nsecond = 2\nform = \"" + form + "\"\ntable = " + table + "\n";
  };
  const std::vector<double> natural = natural_between(10.0, 30.0);
  ASSERT_EQ(natural.size(), 2u);

  const std::vector<Row> random = rows_of("inline", pair + cross("magnitude_phase", polar.str()));
  for (double line : natural) EXPECT_TRUE(has_row(random, line)) << line << " Hz is no line";
  for (const Row& r : random) {
    const std::complex<double> h1 = tip_receptance(r.x), h2 = tip_receptance(r.x, two_percent, true);
    const double expected = std::norm(h1) + std::norm(h2) + 2.0 * std::real(std::conj(h1) * function(r.x) * h2);
    EXPECT_NEAR(r.re, expected, 2e-4 * expected) << r.x << " Hz";
  }

  // The earlier runs' points are the samples: their files hold the function as given.
  const std::string sampled = replace(pair, "intervals = 2", "intervals = 2\nspectral_lines = false");
  ASSERT_FALSE(rows_of("polar", sampled + cross("magnitude_phase", polar.str())).empty());
  ASSERT_FALSE(rows_of("parts", sampled + cross("real_imaginary", parts.str())).empty());
  const std::string harmonic = replace(replace(kTipForce, "start = 1.0\nend = 400.0\nintervals = 399",
                                               "start = 10.0\nend = 30.0\nintervals = 2"),
                                       "component = 2\n", "component = 2\nfile = \"FILE\"\n");
  for (const char* file : {"polar.exc.afu", "parts.exc.afu"}) {
    SCOPED_TRACE(file);
    const std::vector<Row> rows = rows_of("filed", replace(harmonic, "FILE", file));
    ASSERT_EQ(rows.size(), 5u);
    for (double line : natural) EXPECT_TRUE(has_row(rows, line)) << line << " Hz is no line";
    for (const Row& r : rows) {
      const std::complex<double> expected = function(r.x) * tip_receptance(r.x);
      EXPECT_NEAR(std::abs(r.value() - expected), 0.0, 1e-4 * std::abs(expected)) << r.x << " Hz";
    }
  }
}

// A function read from a file, scaled: a random event's PSD (the host's copy
// of the record times scale^2, with and without spectral lines) and a
// harmonic force on a list of frequencies (scale times the record). Each file
// is the excitation file an earlier run wrote from a table.
TEST_F(EventSweep, FunctionsFromFilesAreScaledAtEveryLine) {
  const auto psd = [](double hz) { return 1.0 + (hz - 1.0) / 399.0; };  // [[1, 1], [400, 2]]
  const std::string white = replace(replace(kTipForce, "\"frequency\"", "\"random\""), "component = 2\n",
                                    "component = 2\ntable = [[1.0, 1.0], [400.0, 2.0]]\n");
  ASSERT_FALSE(rows_of("source", replace(white, "intervals = 399", "intervals = 399\nspectral_lines = false")).empty());
  const std::string filed = replace(white, "table = [[1.0, 1.0], [400.0, 2.0]]", "file = \"source.exc.afu\"\nscale = 3.0");
  for (const bool lines : {true, false}) {
    SCOPED_TRACE(lines ? "spectral lines" : "even spacing");
    const std::vector<Row> rows =
        rows_of("scaled", lines ? filed : replace(filed, "intervals = 399", "intervals = 399\nspectral_lines = false"));
    ASSERT_EQ(rows.size(), lines ? 405u : 400u);
    for (const Row& r : rows) {
      const double expected = 9.0 * psd(r.x) * std::norm(tip_receptance(r.x));
      ASSERT_NEAR(r.re, expected, 2e-4 * expected) << r.x << " Hz";
    }
  }

  const auto load = [](double hz) { return 2.0 - hz / 100.0; };  // [[0, 2], [100, 1]]
  const std::string listed = replace(replace(replace(kTipForce, "start = 1.0\n", ""), "end = 400.0\n", ""),
                                     "intervals = 399", "frequencies = [2.0, 10.0, 20.0, 50.0, 100.0]");
  ASSERT_FALSE(rows_of("list", replace(listed, "component = 2\n", "component = 2\ntable = [[0.0, 2.0], [100.0, 1.0]]\n")).empty());
  const std::vector<Row> rows =
      rows_of("listed", replace(listed, "component = 2\n", "component = 2\nfile = \"list.exc.afu\"\nscale = 2.0\n"));
  ASSERT_EQ(rows.size(), 5u + natural_between(2.0, 100.0).size());
  for (const Row& r : rows) {
    const std::complex<double> expected = 2.0 * load(r.x) * tip_receptance(r.x);
    EXPECT_NEAR(std::abs(r.value() - expected), 0.0, 1e-4 * std::abs(expected)) << r.x << " Hz";
  }
  // A record without one of the event's points is refused at its key.
  const Outcome off = run(event("off.toml", replace(replace(listed, "50.0", "60.0"), "component = 2\n",
                                                    "component = 2\nfile = \"list.exc.afu\"\n")) +
                          " --quiet");
  EXPECT_EQ(off.status, 1) << off.output;
  EXPECT_NE(off.output.find("key 'force[1].file': record 1 of"), std::string::npos) << off.output;
  EXPECT_NE(off.output.find("holds no point at 60 Hz"), std::string::npos) << off.output;
}

// A damping table: each mode takes the ratio at its own frequency (straight
// lines between the table's points, its end values beyond them).
TEST_F(EventSweep, ADampingTableGivesEachModeItsRatio) {
  const auto ratio = [](double wn) {  // [[10, 0.01], [200, 0.05]]
    const double hz = wn / (2.0 * std::numbers::pi);
    return std::clamp(0.01 + (hz - 10.0) * 0.04 / 190.0, 0.01, 0.05);
  };
  const std::vector<Row> rows =
      rows_of("damped", replace(kTipForce, "ratio = 0.02", "table = [[10.0, 0.01], [200.0, 0.05]]"));
  ASSERT_EQ(rows.size(), 405u);
  for (const Row& r : rows) {
    const std::complex<double> expected = tip_receptance(r.x, ratio);
    EXPECT_NEAR(std::abs(r.value() - expected), 0.0, 1e-4 * std::abs(expected)) << r.x << " Hz";
  }
}

// Events of many lines get the work store their lists need (sized from the
// event): a harmonic event whose completed list and a random event whose
// even list of 140 001 lines overran the fixed store. Points closer than
// the evaluation keeps apart are refused at the key.
TEST_F(EventSweep, LongEventsGetTheWorkStoreTheirListsNeed) {
  {
    const std::vector<Row> rows = rows_of("long", replace(kTipForce, "intervals = 399", "intervals = 120000"));
    // The natural frequencies within 0.001 Hz (or a 1e-5 part) of a point are no lines of their own.
    ASSERT_GE(rows.size(), 120001u);
    ASSERT_LE(rows.size(), 120001u + natural_between(1.0, 400.0).size());
    for (size_t i = 0; i < rows.size(); i += 997) {
      const std::complex<double> expected = tip_receptance(rows[i].x);
      EXPECT_NEAR(std::abs(rows[i].value() - expected), 0.0, 1e-4 * std::abs(expected)) << rows[i].x << " Hz";
    }
  }
  {
    const std::string white = replace(replace(kTipForce, "\"frequency\"", "\"random\""), "component = 2\n",
                                      "component = 2\ntable = [[0.0, 1.0], [400.0, 1.0]]\n");
    const std::vector<Row> rows =
        rows_of("white", replace(white, "intervals = 399", "intervals = 140000\nspectral_lines = false"));
    ASSERT_EQ(rows.size(), 140001u);
    for (size_t i = 0; i < rows.size(); i += 997) {
      const double expected = std::norm(tip_receptance(rows[i].x));
      EXPECT_NEAR(rows[i].re, expected, 2e-4 * expected) << rows[i].x << " Hz";
    }
  }
  const Outcome close = run(event("close.toml", replace(kTipForce, "intervals = 399", "intervals = 1000000")) + " --quiet");
  EXPECT_EQ(close.status, 1) << close.output;
  EXPECT_NE(close.output.find("close.toml:8: key 'event.intervals': the points 1 and 1.0004 Hz are less than 0.001 Hz apart"),
            std::string::npos)
      << close.output;
}

// Tip displacement under a tip force that ramps from 0 to 1 N over a, holds
// to b and ramps back to 0 over a: per mode (unit modal mass) the ramp
// response x(t) = (t - 2 zeta / w + e^(-zeta w t) (2 zeta / w cos wd t +
// (2 zeta^2 - 1) / wd sin wd t)) / w^2, superposed as (r(t) - r(t - a) -
// r(t - b) + r(t - b - a)) / a, times phi(L)^2.
double tip_trapezoid(double t, double a, double b) {
  double sum = 0.0;
  const double zeta = 0.02;
  for (const PlaneMode& m : plane_modes()) {
    const double w = m.wn, wd = w * std::sqrt(1.0 - zeta * zeta);
    const auto ramp = [&](double s) {
      if (s <= 0.0) return 0.0;
      return (s - 2.0 * zeta / w +
              std::exp(-zeta * w * s) * (2.0 * zeta / w * std::cos(wd * s) + (2.0 * zeta * zeta - 1.0) / wd * std::sin(wd * s))) /
             (w * w);
    };
    sum += m.tip * m.tip * (ramp(t) - ramp(t - a) - ramp(t - b) + ramp(t - b - a)) / a;
  }
  return sum;
}

// The output window of a time event runs from its start: as long as the
// event, or longer, the free response after the load has ended. A window
// that starts elsewhere or ends early is refused at its key with the rule.
TEST_F(EventSweep, TheOutputWindowRunsFromTheStartAndMayOutlastTheEvent) {
  const std::string pulse = replace(replace(replace(replace(kTipForce, "\"frequency\"", "\"time\""), "start = 1.0", "start = 0.0"),
                                            "end = 400.0\nintervals = 399", "end = 0.5\nintervals = 500"),
                                    "component = 2\n", "component = 2\ntable = [[0.0, 0.0], [0.01, 1.0], [0.2, 1.0], [0.21, 0.0]]\n");
  const std::vector<Row> rows = rows_of("window", replace(pulse, "intervals = 500", "intervals = 500\noutput_length = 1.0"));
  ASSERT_EQ(rows.size(), 1001u);
  EXPECT_NEAR(rows.back().x, 1.0, 1e-6);
  double largest = 0.0;
  for (const Row& r : rows) largest = std::max(largest, std::abs(tip_trapezoid(r.x, 0.01, 0.2)));
  for (const Row& r : rows)
    EXPECT_NEAR(r.re, tip_trapezoid(r.x, 0.01, 0.2), 1e-4 * largest) << r.x << " s";
  EXPECT_GT(std::abs(rows[800].re), 1e-3 * largest) << "the response goes on after the event's end";

  struct Case {
    const char* name;
    std::string text;
    std::string said;
  } cases[] = {
      {"a later start", replace(pulse, "intervals = 500", "intervals = 500\noutput_start = 0.1"),
       ":9: key 'event.output_start': the output starts at the event's start (0 s)"},
      {"an early end", replace(pulse, "intervals = 500", "intervals = 500\noutput_length = 0.3"),
       ":9: key 'event.output_length': the output runs at least to the event's end"},
      {"a frequency event", replace(kTipForce, "intervals = 399", "intervals = 399\noutput_length = 500.0"),
       ":9: key 'event.output_length': only for time and drop events"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(event("refused.toml", c.text) + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
  }
}

// Response from rest of x'' + 2 zeta w x' + w^2 x = 1 - cos(W s) from s = 0
// (0 before): the steady part 1 / w^2 - Re(e^(iWs) / H), H = w^2 - W^2 +
// 2 i zeta w W, and the free vibration that starts it at rest.
double versine_from_rest(double w, double zeta, double W, double s) {
  if (s <= 0.0) return 0.0;
  const std::complex<double> H(w * w - W * W, 2.0 * zeta * w * W), i(0.0, 1.0);
  const double wd = w * std::sqrt(1.0 - zeta * zeta);
  const double a = std::real(1.0 / H) - 1.0 / (w * w);
  const double b = (std::real(i * W / H) + zeta * w * a) / wd;
  return 1.0 / (w * w) - std::real(std::exp(i * W * s) / H) +
         std::exp(-zeta * w * s) * (a * std::cos(wd * s) + b * std::sin(wd * s));
}

// An impact drop of the root along y: the beam falls `height`, meets the
// ground at `speed` v, and a versine of duration T stops it. A falling body
// does not deform, so the beam reaches the impact at rest and the root's
// stress is 0 until then; from the impact at 2 h / v each mode answers the
// base deceleration a(s) = -(v / T) (1 - cos(2 pi s / T)), 0 <= s <= T, from
// rest: q_k = G_k (v / T) (u_k(s) - u_k(s - T)), u_k the response to 1 - cos
// from rest (the load repeats after T, so the second term ends it). The root
// stress, the modal stresses times q_k, is the same at every height.
TEST_F(EventSweep, AnImpactDropLoadsTheBeamOnlyFromTheImpact) {
  const double v = 2.0, T = 0.005, dt = 0.00005, zeta = 0.02, after = 0.03;
  const double W = 2.0 * std::numbers::pi / T;
  const std::vector<PlaneMode> modes = plane_modes();
  const auto root_stress = [&](double s) {
    double sum = 0.0;
    for (const PlaneMode& m : modes)
      sum += m.root_stress * m.participation * (v / T) *
             (versine_from_rest(m.wn, zeta, W, s) - versine_from_rest(m.wn, zeta, W, s - T));
    return sum;
  };
  double largest = 0.0;
  for (double s = 0.0; s <= after; s += dt) largest = std::max(largest, std::abs(root_stress(s)));
  ASSERT_GT(largest, 1e8);

  std::vector<std::vector<double>> after_impact;
  for (const double h : {0.01, 0.04}) {
    SCOPED_TRACE(h);
    const double fall = 2.0 * h / v;
    std::ostringstream text;
    text << "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"drop\"\nend = " << fall + after << "\n[damping]\nratio = " << zeta
         << "\n[drop]\ntype = \"impact\"\nspeed = " << v << "\nheight = " << h << "\nduration = " << T << "\nstep = " << dt
         << "\ngrid = 1\ncomponent = 2\n[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\n"
            "elements = [101]\ncomponents = [1]\npoint = 1\n";
    const std::vector<Row> rows = rows_of("impact", text.str());
    ASSERT_EQ(rows.size(), static_cast<size_t>(std::lround((fall + after) / dt)) + 1);
    std::vector<double> values;
    double worst = 0.0, worst_at = 0.0;
    for (const Row& r : rows) {
      const double s = r.x - fall;
      if (s < dt / 2) {
        EXPECT_EQ(r.re, 0.0) << "at " << r.x << " s, before the impact";
        continue;
      }
      if (const double off = std::abs(r.re - root_stress(s)); off > worst) {
        worst = off;
        worst_at = r.x;
      }
      values.push_back(r.re);
    }
    EXPECT_LE(worst, 2e-4 * largest) << "at " << worst_at << " s";
    after_impact.push_back(values);
  }
  ASSERT_EQ(after_impact[0].size(), after_impact[1].size());
  for (size_t i = 0; i < after_impact[0].size(); ++i)
    ASSERT_NEAR(after_impact[0][i], after_impact[1][i], 1e-5 * largest) << "step " << i + 1 << " after the impact";
}

// A DDAM event's design acceleration of each mode of weight W = P^2/M g
// (in kips; P the mode's participation, M its generalized mass) is the
// smaller of A(W) g and V(W) w_n (in in/s^2) times the factors of the
// direction, by ship, mounting location and response; its node peaks are the
// modes' design accelerations times P/M times the shape, combined by the
// square root of the sum of squares. The beam's lateral base (grid 1 T2)
// gives the tip's peak acceleration along y: one mode alone (its design
// value), and all of them (the higher ones limited by A, the first by V).
TEST_F(EventSweep, DdamEventsTakeTheDesignValuesOfTheirShipLocationResponseAndDirection) {
  struct Case {
    const char *ship, *location, *response;
    int direction;
    bool first_mode_only;
  };
  const Case cases[] = {{"surface", "hull", "elastic", 1, true},
                        {"submarine", "deck", "elastic_plastic", 2, true},
                        {"surface", "shell_plating", "elastic", 3, false},
                        {"surface", "deck", "elastic_plastic", 1, false},
                        {"submarine", "hull", "elastic", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ship) + " " + c.location + " " + c.response + " " + std::to_string(c.direction));
    const bool submarine = std::string(c.ship) == "submarine";
    const int location = std::string(c.location) == "deck" ? 1 : std::string(c.location) == "shell_plating" ? 2 : 0;
    const bool plastic = std::string(c.response) == "elastic_plastic";
    // The direction factors of A, of V elastic and of V elastic-plastic.
    const double kFactors[2][3][3][3] = {
        {{{1, .4, .2}, {1, .4, .2}, {.5, .2, .1}}, {{1, .4, .4}, {1, .4, .4}, {.5, .2, .2}}, {{1, .2, .1}, {1, .2, .1}, {0, 0, 0}}},
        {{{1, 1, .4}, {1, 1, .4}, {.5, .5, .2}}, {{1, 2, .8}, {1, 2, .8}, {.5, 1, .4}}, {{1, 2, .8}, {1, 2, .8}, {0, 0, 0}}}};
    const auto& f = kFactors[submarine ? 1 : 0][location];
    const size_t d = static_cast<size_t>(c.direction - 1);
    const double fa = f[0][d], fv = f[plastic ? 2 : 1][d];
    // A and V of a deck and of shell plating against those of the hull.
    const double kLocation[2][3] = {{1.0, 0.5, 2.0}, {1.0, 0.5, 5.0}};
    const double scale = kLocation[submarine ? 1 : 0][location];
    double sum = 0.0;
    for (const PlaneMode& m : plane_modes()) {
      const double weight = m.participation * m.participation * 9.8044 * 0.22482014e-3;  // kips (M = 1)
      const double a = scale * (submarine ? 10.4 * (480 + weight) / (20 + weight)
                                          : 20 * (37.5 + weight) * (12 + weight) / ((6 + weight) * (6 + weight)));
      const double v = scale * (submarine ? 20 * (480 + weight) / (100 + weight) : 60 * (12 + weight) / (6 + weight));
      const double design = std::min(a * fa * 386.0, v * fv * m.wn) * 25.4e-3;  // in/s^2 to m/s^2
      const double peak = design * m.participation * m.tip;
      sum += peak * peak;
      if (c.first_mode_only) break;
    }
    const std::string text = std::string("[model]\nfile = \"beam.op2\"\n[event]\nkind = \"ddam\"\n") +
                             (c.first_mode_only ? "[modes]\nlast = 1\n" : "") + "[ddam]\nship = \"" + c.ship +
                             "\"\nlocation = \"" + c.location + "\"\nresponse = \"" + c.response +
                             "\"\ndirection = " + std::to_string(c.direction) +
                             "\n[[base]]\ngrid = 1\ncomponent = 2\n[[request]]\nkind = \"peak\"\n"
                             "quantity = \"acceleration\"\ngrids = [21]\ncomponents = [2]\n";
    const Outcome o = run(event("ddam.toml", text) + " --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    const size_t at = o.output.find("acceleration T2");
    ASSERT_NE(at, std::string::npos) << o.output;
    std::istringstream line(o.output.substr(at + 15));
    std::string word;
    double value = 0.0;
    line >> word >> value;
    EXPECT_NEAR(value, std::sqrt(sum), 2e-5 * std::sqrt(sum)) << o.output;
  }
  // Inputs the design values do not have are refused at their key.
  const std::string ddam = "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"ddam\"\n"
                           "[[base]]\ngrid = 1\ncomponent = 2\n[[request]]\nkind = \"peak\"\n"
                           "quantity = \"acceleration\"\ngrids = [21]\n";
  const std::pair<std::string, std::string> refused[] = {
      {ddam + "[ddam]\nlocation = \"shell_plating\"\nresponse = \"elastic_plastic\"\n",
       "key 'ddam.response': the design values of shell plating are elastic only"},
      {ddam + "[[force]]\ngrid = 21\ncomponent = 2\n", "key 'force': a DDAM event takes its shock at one [[base]]"}};
  for (const auto& [text, message] : refused) {
    const Outcome o = run(event("refused.toml", text) + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(message), std::string::npos) << o.output;
  }
}

}  // namespace
