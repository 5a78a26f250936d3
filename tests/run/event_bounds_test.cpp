// vorsk-run at the bounds of its event file: drop events (their timing and
// defaults), values whose products overflow, excitation files, contour points
// and repeated or many entries. Each run is checked by its exit status and
// message, and results against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csv_rows.hpp"
#include "marnu/marnu.h"
#include "run_program.hpp"
#include "sample_model.hpp"
#include "test_host.hpp"

namespace {

using vorsk::run::test::Outcome;
using vorsk::run::test::read_csv;
using vorsk::run::test::Row;
using vorsk::run::test::run;

// Replaces every `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An event that must be refused: its text, the exit status and what the
// message says.
struct Refused {
  const char* name;
  std::string text;
  int status;
  std::vector<std::string> said;
};

// The sample beam (a cantilever clamped at grid 1, its tip grid 21) in a
// scratch folder, and event files beside it.
class EventBounds : public vorsk::run::test::SampleFolder {
 protected:
  Outcome run_event(const std::string& text, const std::string& name = "bounds") {
    return run(event(name + ".toml", text) + " --quiet --csv");
  }
  // Each case is refused with its status and message, and leaves no result.
  void expect_refused(const std::vector<Refused>& cases) {
    for (const Refused& c : cases) {
      SCOPED_TRACE(c.name);
      const Outcome o = run_event(c.text, "refused");
      EXPECT_EQ(o.status, c.status) << o.output;
      for (const std::string& s : c.said) EXPECT_NE(o.output.find(s), std::string::npos) << "no '" << s << "' in: " << o.output;
      EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.afu")));
    }
  }
};

// ---- drop events -------------------------------------------------------------

// A drop of the clamped root (grid 1) along y, its base acceleration asked at
// the root itself: node results under a base motion are absolute, so the
// root's acceleration is the base acceleration.
const std::string kDrop = R"([model]
file = "beam.op2"

[event]
kind = "drop"
end = END

[drop]
DROP
grid = 1
component = 2

[[request]]
kind = "node_function"
quantity = "QUANTITY"
grids = [1]
components = [2]
)";

std::string drop_event(const std::string& end, const std::string& drop, const std::string& quantity = "acceleration") {
  return replaced(replaced(replaced(kDrop, "END", end), "DROP", drop), "QUANTITY", quantity);
}

// The versine deceleration that stops `speed` in `duration` from `start`:
// -(speed / duration) (1 - cos(2 pi (t - start) / duration)) within it, 0 outside.
double versine(double t, double start, double speed, double duration) {
  if (t < start || t > start + duration) return 0.0;
  return -(speed / duration) * (1.0 - std::cos(2.0 * std::numbers::pi * (t - start) / duration));
}

TEST_F(EventBounds, DropPulseRunsWithItsDefaultsAfterTenDurationsAtTheSpeed) {
  // No step and no intervals: the default step duration / 20 (0.5 ms) cuts
  // the 0.2 s event into 400 steps. The base moves at 3 m/s for 10 durations
  // (0.1 s), then a versine of 0.01 s stops it (peak 2 v / T = 600 m/s^2).
  const double v = 3.0, T = 0.01, start = 10 * T;
  for (const char* quantity : {"acceleration", "velocity"}) {
    SCOPED_TRACE(quantity);
    const Outcome o = run_event(drop_event("0.2", "speed = 3.0\nduration = 0.01", quantity));
    ASSERT_EQ(o.status, 0) << o.output;
    const std::vector<Row> rows = read_csv(dir_.file("bounds_1.csv"));
    ASSERT_EQ(rows.size(), 401u);
    EXPECT_NEAR(rows[1].x, 0.0005, 1e-9);
    double peak = 0.0;
    for (const Row& r : rows) {
      if (std::string(quantity) == "acceleration") {
        EXPECT_NEAR(r.re, versine(r.x, start, v, T), 1e-3 * 2 * v / T) << "at " << r.x;
        peak = std::min(peak, r.re);
      } else {
        // The speed, then its decrease by the versine's integral, then rest.
        const double s = std::clamp(r.x - start, 0.0, T);
        const double expected = v - (v / T) * (s - T / (2 * std::numbers::pi) * std::sin(2 * std::numbers::pi * s / T));
        EXPECT_NEAR(r.re, expected, 2e-3 * v) << "at " << r.x;
      }
    }
    if (std::string(quantity) == "acceleration") {
      EXPECT_NEAR(peak, -2 * v / T, 1e-3 * 2 * v / T);
    }
  }
}

TEST_F(EventBounds, DropImpactFallsItsHeightAtSpeedSquaredOverTwiceTheHeight) {
  // height 0.1, speed 3: a fall of 2 h / v = 0.0667 s at v^2 / (2 h) = 45 m/s^2,
  // then the versine from the last step before the fall's end; height 0: no
  // fall, the pulse at the start.
  const double v = 3.0, T = 0.01, dt = 0.0005;
  for (const double h : {0.1, 0.0}) {
    SCOPED_TRACE(h);
    std::ostringstream drop;
    drop << "type = \"impact\"\nspeed = 3.0\nduration = 0.01\nheight = " << h;
    const Outcome o = run_event(drop_event("0.2", drop.str()));
    ASSERT_EQ(o.status, 0) << o.output;
    const double fall = h > 0 ? 2 * h / v : 0.0;
    const double start = std::floor(fall / dt + 1e-9) * dt;
    const std::vector<Row> rows = read_csv(dir_.file("bounds_1.csv"));
    ASSERT_EQ(rows.size(), 401u);
    for (const Row& r : rows) {
      const double expected = r.x < start - dt / 2 ? v * v / (2 * h) : r.x > start + dt / 2 ? versine(r.x, start, v, T) : r.re;
      EXPECT_NEAR(r.re, expected, 1e-3 * 2 * v / T) << "at " << r.x;
    }
  }
}

TEST_F(EventBounds, DropEventsThatCannotRunAreRefusedAtTheirKey) {
  expect_refused({
      // The pulse starts at 10 durations: 0.1 s, and ends at 0.11 s.
      {"pulse after the end", drop_event("0.1", "speed = 3.0\nduration = 0.01"), 1,
       {"key 'event.end'", "runs from 0.1 s to 0.11 s", "10 x drop.duration", "at least 0.11 s"}},
      {"pulse beyond the end", drop_event("0.1", "speed = 3.0\nduration = 0.011"), 1,
       {"key 'event.end'", "runs from 0.11 s to 0.121 s"}},
      {"fall longer than the event", drop_event("0.2", "type = \"impact\"\nspeed = 3.0\nheight = 1.0\nduration = 0.01"),
       1, {"key 'drop.height'", "0.666667 s"}},
      {"step that does not divide the event", drop_event("0.2", "speed = 3.0\nduration = 0.01\nstep = 0.0007"), 1,
       {"key 'drop.step'", "whole", "0.2 s"}},
      {"step against the given intervals",
       replaced(drop_event("0.2", "speed = 3.0\nduration = 0.01\nstep = 0.0005"), "end = 0.2", "end = 0.2\nintervals = 200"),
       1, {"key 'drop.step'", "event.intervals (200)"}},
      {"more steps than the store holds", drop_event("0.2", "speed = 3.0\nduration = 0.01\nstep = 1e-9"), 1,
       {"key 'drop.step'", "at most 1e7"}},
      {"negative height", drop_event("0.2", "type = \"impact\"\nspeed = 3.0\nheight = -0.1\nduration = 0.01"), 1,
       {"key 'drop.height'", "at least 0"}},
      {"height of a pulse", drop_event("0.2", "speed = 3.0\nheight = 0.1\nduration = 0.01"), 1,
       {"key 'drop.height'", "only for type = \"impact\""}},
  });
}

// A drop's output window is at most 10 000 000 steps of the drop's own step
// (not of the event's default 200 intervals): 200 s at drop.step = 1e-5 s is
// 2e7 steps, refused at its key before anything runs. Either side of the
// bound at a step of 0.01 s (1e7 steps = 100 000 s): just outside is refused,
// just inside passes the check and is refused next at the request's grid not
// in the model, which stops the run before it takes its 1e7 steps.
TEST_F(EventBounds, DropOutputWindowIsBoundedInTheDropsOwnSteps) {
  const auto windowed = [](const std::string& end, const std::string& step, const std::string& length) {
    return replaced(replaced(drop_event(end, "speed = 3.0\nduration = 0.005\nstep = " + step), "end = " + end,
                             "end = " + end + "\noutput_length = " + length),
                    "grids = [1]", "grids = [999]");
  };
  expect_refused({
      {"2e7 steps of 1e-5 s", windowed("0.1", "1e-5", "200.0"), 1,
       {"key 'event.output_length'", "at most 10000000 steps", "1e-05 s", "2e+07 steps"}},
      {"just beyond 1e7 steps of 0.01 s", windowed("1.0", "0.01", "100000.1"), 1,
       {"key 'event.output_length'", "at most 10000000 steps", "0.01 s"}},
      {"just within 1e7 steps of 0.01 s", windowed("1.0", "0.01", "99999.9"), 1, {"key 'request[1].grids'"}},
  });
}

// ---- excitation files ----------------------------------------------------------

const std::string kRandom = R"([model]
file = "beam.op2"

[event]
kind = "random"
start = 1.0
end = 400.0
intervals = 399

[[force]]
grid = 21
component = 2
FUNCTION

[[request]]
kind = "node_function"
quantity = "displacement"
grids = [21]
components = [2]
)";

TEST_F(EventBounds, PsdFromAFileIsCheckedAfterScalingAsAnInlineTable) {
  // A run writes the PSD 4e30 into first.exc.afu; read from there with
  // scale 1e5 it becomes 4e40, beyond single precision, as the same table
  // inline is.
  const Outcome first = run_event(replaced(kRandom, "FUNCTION", "table = [[1.0, 4e30], [400.0, 4e30]]"), "first");
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_TRUE(std::filesystem::exists(dir_.file("first.exc.afu")));
  expect_refused({
      {"inline", replaced(kRandom, "FUNCTION", "table = [[1.0, 4e30], [400.0, 4e30]]\nscale = 1e5"), 1,
       {"key 'force[1].scale'", "beyond single precision"}},
      {"from a file", replaced(kRandom, "FUNCTION", "file = \"first.exc.afu\"\nscale = 1e5"), 1,
       {"key 'force[1].file'", "first.exc.afu", "beyond single precision", "4e+40"}},
  });
}

// ---- the steps of time events ---------------------------------------------------

// The evaluation's checks of a time event in single precision, as it makes
// them: the step dt = (t1 - t0) / n of the single-precision start and end
// (at least 1e-10 s), the window t0 + (end - start) reaching t1 within 1 % of
// dt and its length (end - start) / dt, rounded, at least n steps, and
// (`points`) each step between two points of a function written evenly from
// t0 by dt within 1 % of dt.
bool evaluation_runs(double start, double end, int n, bool points = true) {
  const float t0 = static_cast<float>(start), t1 = static_cast<float>(end), length = static_cast<float>(end - start);
  const float dt = (t1 - t0) / static_cast<float>(n);
  if (!(dt >= 1e-10f) || !(length + t0 + 0.01f * dt >= t1)) return false;
  if (!(static_cast<double>(length) / dt + 0.5 >= n)) return false;
  if (!points) return true;
  const auto point = [&](int j) { return static_cast<float>(j * static_cast<double>(dt) + t0); };
  for (int j = n; j >= 1; --j)
    if (!(std::fabs(point(j) - point(j - 1) - dt) <= 0.01f * dt)) return false;
  return true;
}

// The distance from x to the next float above it.
double single_step(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(std::nextafter(f, 2.0f * f)) - f;
}

// Writes record 1 of a function file of time: `n + 1` values, evenly from
// `start` by the evaluation's step, or at `abscissas` (counted in seconds,
// or in minutes with `minutes`).
void write_time_record(const std::string& file, double start, double end, int n, const std::vector<float>& values,
                       const std::vector<float>& abscissas = {}, bool minutes = false) {
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  h.ints[3] = 1;
  h.control[0] = 1;
  h.control[4] = 1;    // a function
  h.control[11] = 2;   // real
  h.control[12] = abscissas.empty() ? 1 : 0;
  h.control[13] = n + 1;
  h.control[14] = 17;  // of time
  if (minutes) h.control[60] = 12;
  const float x0 = static_cast<float>(start), step = (static_cast<float>(end) - x0) / static_cast<float>(n);
  std::memcpy(&h.control[96], &x0, sizeof x0);
  std::memcpy(&h.control[97], &step, sizeof step);
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, abscissas.empty() ? nullptr : abscissas.data(), values.data(),
                               n + 1, abscissas.empty() ? 1 : 0, 0),
            MRN_OK);
}

// The values j / n of a ramp from 0 at the start to 1 at the end.
std::vector<float> ramp_values(int n) {
  std::vector<float> y;
  for (int j = 0; j <= n; ++j) y.push_back(static_cast<float>(static_cast<double>(j) / n));
  return y;
}

std::string exact(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// How a ramp from 0 at the event's start to 1 at its end is given: a force
// at the tip (its displacement asked) or a base acceleration at the root (the
// root's acceleration asked, which is the base's), inline or as ramp.afu.
enum class Ramp { ForceTable, BaseTable, ForceFile, BaseFile };

bool of_base(Ramp g) { return g == Ramp::BaseTable || g == Ramp::BaseFile; }
bool from_file(Ramp g) { return g == Ramp::ForceFile || g == Ramp::BaseFile; }

// A time event of the sample beam from `start` to `end` in `n` intervals
// with `excitation`, one component (2) of `quantity` at `grid` asked.
std::string time_event(double start, double end, int n, const std::string& excitation, const std::string& quantity,
                       int grid) {
  return "[model]\nfile = \"beam.op2\"\n\n[event]\nkind = \"time\"\nstart = " + exact(start) + "\nend = " + exact(end) +
         "\nintervals = " + std::to_string(n) + "\n\n" + excitation +
         "\n[[request]]\nkind = \"node_function\"\nquantity = \"" + quantity + "\"\ngrids = [" + std::to_string(grid) +
         "]\ncomponents = [2]\n";
}

std::string ramp_event(double start, double end, int n, Ramp g) {
  const bool base = of_base(g);
  const std::string function =
      from_file(g) ? "file = \"ramp.afu\"\n" : "table = [[" + exact(start) + ", 0.0], [" + exact(end) + ", 1.0]]\n";
  return time_event(start, end, n, (base ? "[[base]]\ngrid = 1\n" : "[[force]]\ngrid = 21\n") + std::string("component = 2\n") + function,
                    base ? "acceleration" : "displacement", base ? 1 : 21);
}

// Tip displacement of the sample beam under a tip force along y rising from
// 0 by `rate` newtons a second, `t` after it starts: per mode (unit modal
// mass) rate / w^2 (t - 2 zeta / w + e^(-zeta w t) (2 zeta / w cos wd t +
// (2 zeta^2 - 1) / wd sin wd t)), times phi(L)^2, damping 0.02.
double tip_ramp_displacement(double t, double rate) {
  const double zeta = 0.02;
  double sum = 0.0;
  for (const auto& mode : vorsk::run::SampleBeam::modes()) {
    if (mode.plane != 2) continue;
    const double tip = static_cast<float>(vorsk::run::SampleBeam::shape(mode, vorsk::run::SampleBeam::kLength, 0));
    const double w = 2.0 * std::numbers::pi * static_cast<float>(mode.hz), wd = w * std::sqrt(1.0 - zeta * zeta);
    sum += tip * tip * rate / (w * w) *
           (t - 2.0 * zeta / w +
            std::exp(-zeta * w * t) * (2.0 * zeta / w * std::cos(wd * t) + (2.0 * zeta * zeta - 1.0) / wd * std::sin(wd * t)));
  }
  return sum;
}

// The count of a message's "<words> N intervals", 0 where it has none.
int count_in(const std::string& text, const std::string& words) {
  const size_t at = text.find(words);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + words.size());
}

// A time event whose step single precision does not hold fails the
// evaluation's check of each step of its functions: it is refused at
// event.intervals before anything is evaluated, naming the most intervals
// below it that run. Set-ups found by a scan of starts and lengths, where a
// count runs and one more does not (the first failure above 105
// single-precision steps of the end a step, and the last count that runs
// below a run of failing counts found from 75), each given as a force or a
// base motion, a table or a function file: the count runs (its values the
// ramp's), and the counts above it are refused, never with the evaluation's
// failure.
TEST_F(EventBounds, TimeStepsSinglePrecisionCannotHoldAreRefusedAtTheIntervalsNamingTheMostThatRun) {
  struct Limit {
    double start, end;
    int runs;
    std::vector<int> refused;
  };
  std::vector<Limit> limits;
  for (const double start : {0.7, 1.0, 2.5, 3.3, 5.0, 10.0})
    for (const double span : {0.1, 0.25}) {
      const double end = start + span;
      const int at105 = static_cast<int>(span / (105 * single_step(end))), at75 = static_cast<int>(span / (75 * single_step(end)));
      if (at75 > 30000) continue;
      // Upward from `from` to a count that runs with the next one refused.
      const auto limit_from = [&](int from) {
        int n = from;
        while (!evaluation_runs(start, end, n) || evaluation_runs(start, end, n + 1)) ++n;
        return n;
      };
      const int first = limit_from(at105);
      limits.push_back({start, end, first, {first + 1}});
      const int band = limit_from(at75);
      int last_refused = band + 1;
      while (!evaluation_runs(start, end, last_refused + 1)) ++last_refused;
      limits.push_back({start, end, band, {band + 1, last_refused}});
    }
  ASSERT_GE(limits.size(), 20u);
  int k = 0;
  for (const Limit& l : limits) {
    const Ramp given = static_cast<Ramp>(k++ % 4);
    SCOPED_TRACE(exact(l.start) + " to " + exact(l.end) + " s, " + std::to_string(l.runs) + " intervals, case " +
                 std::to_string(static_cast<int>(given)));
    if (from_file(given)) write_time_record(dir_.file("ramp.afu"), l.start, l.end, l.runs, ramp_values(l.runs));
    const Outcome o = run_event(ramp_event(l.start, l.end, l.runs, given));
    ASSERT_EQ(o.status, 0) << o.output;
    const std::vector<Row> rows = read_csv(dir_.file("bounds_1.csv"));
    ASSERT_EQ(rows.size(), static_cast<size_t>(l.runs) + 1);
    // The tip within 1e-4 of its last value: the evaluation steps by
    // (t1 - t0) / n of the single-precision ends, some 6e-6 short at 10 s.
    const double length = l.end - l.start, last = tip_ramp_displacement(length, 1.0 / length);
    for (size_t j = 0; j < rows.size(); ++j) {
      const double t = length * static_cast<double>(j) / l.runs;
      if (of_base(given)) {
        ASSERT_NEAR(rows[j].re, t / length, 1e-6) << "at " << rows[j].x;
      } else {
        ASSERT_NEAR(rows[j].re, tip_ramp_displacement(t, 1.0 / length), 1e-4 * last) << "at " << rows[j].x;
      }
    }
    for (const int n : l.refused) {
      if (from_file(given)) write_time_record(dir_.file("ramp.afu"), l.start, l.end, n, ramp_values(n));
      const Outcome refused = run_event(ramp_event(l.start, l.end, n, given), "refused");
      EXPECT_EQ(refused.status, 1) << n << ": " << refused.output;
      EXPECT_EQ(refused.output.find("3802534"), std::string::npos) << refused.output;
      for (const std::string& said : std::vector<std::string>{
               "key 'event.intervals'", from_file(given) ? ".file (record 1 of" : ".table",
               "to 1 % of the event's step in single precision", "give at most " + std::to_string(l.runs) + " intervals"})
        EXPECT_NE(refused.output.find(said), std::string::npos) << n << ": no '" << said << "' in " << refused.output;
      // A count up to which every count runs, where the message names one.
      if (const int every = count_in(refused.output, "every count up to "); every > 0) {
        EXPECT_LE(every, l.runs);
        for (const int m : {every, every - 1, every / 2}) {
          if (m >= 1) {
            EXPECT_TRUE(evaluation_runs(l.start, l.end, m)) << m;
          }
        }
      }
      EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.afu")));
    }
  }
}

// A base motion's time event and a drop event integrate or differentiate a
// whole history at a time, which the work store holds: the most intervals a
// step refusal names run, each of some half a million points (two words of
// work store a point, past its least size of 1 000 000 words). From 0 to 1 s
// 600 000 intervals are refused; at the count named, a base ramp of each
// quantity (a case each) gives the root's (the base's) ramp.
class BaseRamps : public EventBounds, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(Quantities, BaseRamps, ::testing::Values("acceleration", "velocity", "displacement"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_P(BaseRamps, BaseMotionsAndDropsRunAtTheIntervalsAStepRefusalNamesPastTheLeastWorkStore) {
  const Outcome refused = run_event(ramp_event(0.0, 1.0, 600000, Ramp::BaseTable), "refused");
  ASSERT_EQ(refused.status, 1) << refused.output;
  const int most = count_in(refused.output, "give at most ");
  ASSERT_GT(most, 500000) << refused.output;
  const char* quantity = GetParam();
  SCOPED_TRACE(std::string(quantity) + ", " + std::to_string(most) + " intervals");
  const std::string text = time_event(0.0, 1.0, most, "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[0.0, 0.0], [1.0, 1.0]]\n",
                                      quantity, 1);
  const Outcome o =
      run_event(replaced(text, "kind = \"time\"\n", "kind = \"time\"\nbase_quantity = \"" + std::string(quantity) + "\"\n"));
  ASSERT_EQ(o.status, 0) << o.output;
  const std::vector<Row> rows = read_csv(dir_.file("bounds_1.csv"));
  ASSERT_EQ(rows.size(), static_cast<size_t>(most) + 1);
  for (size_t j = 0; j < rows.size(); ++j)
    ASSERT_NEAR(rows[j].re, static_cast<double>(j) / most, 1e-6) << "at " << rows[j].x;
}

// A drop's versine pulse of 0.01 s stopping 3 m/s after ten durations, in
// 500 000 steps (past the least work store as the base ramps above): the
// root's acceleration.
TEST_F(EventBounds, ADropRunsAtHalfAMillionStepsPastTheLeastWorkStore) {
  const double v = 3.0, T = 0.01;
  const Outcome o = run_event(replaced(drop_event("1.0", "speed = 3.0\nduration = 0.01"), "end = 1.0\n", "end = 1.0\nintervals = 500000\n"));
  ASSERT_EQ(o.status, 0) << o.output;
  const std::vector<Row> rows = read_csv(dir_.file("bounds_1.csv"));
  ASSERT_EQ(rows.size(), 500001u);
  for (const Row& r : rows) ASSERT_NEAR(r.re, versine(r.x, 10 * T, v, T), 1e-3 * 2 * v / T) << "at " << r.x;
}

// A constant load has no points to step, and a table of one value at every
// point of the event runs as that constant load (scale times the value)
// where its points would not hold: the same results as the load given as a
// scale. The least step and the output window hold for every time event: at
// the count a scan finds, one interval more is refused.
TEST_F(EventBounds, TimeEventsOfOneValueRunAsConstantLoadsWithinTheLeastStepAndTheWindow) {
  // 1.0 to 1.1 s in 10 000 intervals: a table's points do not hold.
  ASSERT_FALSE(evaluation_runs(1.0, 1.1, 10000));
  const auto tip_force = [](double start, double end, int n, const std::string& load) {
    return time_event(start, end, n, "[[force]]\ngrid = 21\ncomponent = 2\n" + load, "displacement", 21);
  };
  ASSERT_EQ(run_event(tip_force(1.0, 1.1, 10000, "scale = 3.0\n"), "constant").status, 0);
  const std::string expected = vorsk::run::test::text_of(dir_.file("constant_1.csv"));
  ASSERT_FALSE(expected.empty());
  for (const char* one_value : {"table = [[1.0, 2.0], [1.1, 2.0]]\nscale = 1.5\n",
                                "table = [[0.0, 6.0], [0.5, 6.0], [2.0, 6.0]]\nscale = 0.5\n"}) {
    SCOPED_TRACE(one_value);
    const Outcome o = run_event(tip_force(1.0, 1.1, 10000, one_value));
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(vorsk::run::test::text_of(dir_.file("bounds_1.csv")), expected);
  }
  // A table of one value that ends inside the event is no constant load.
  expect_refused({{"one value to 1.05 s", tip_force(1.0, 1.1, 10000, "table = [[1.0, 2.0], [1.05, 2.0]]\n"), 1,
                   {"key 'event.intervals'", "force[1].table", "give at most 9967 intervals"}}});

  // The window: a constant load from 449.08 s, where single precision steps
  // by 3.1e-5 s; the count past which the window stops reaching the end.
  const double start = 449.08, end = 449.39;
  int most = 1;
  while (most < 2000 && evaluation_runs(start, end, most + 1, false)) ++most;
  ASSERT_LT(most, 2000);
  const Outcome runs = run_event(tip_force(start, end, most, ""));
  EXPECT_EQ(runs.status, 0) << runs.output;
  expect_refused({
      {"past the window", tip_force(start, end, most + 1, ""), 1,
       {"key 'event.intervals'", "to reach the end within 1 % of the step", "give at most " + std::to_string(most) + " intervals"}},
      {"below the least step", tip_force(0.0, 1e-4, 10000000, ""), 1,
       {"key 'event.intervals'", "is below 1e-10 s", "give at most 999999 intervals"}},
  });
}

// The evaluation counts the output window's steps, (end - start) / dt in
// single precision rounded, and takes at least the intervals: the
// single-precision end - start and the difference of the single-precision
// ends part by up to a single-precision step of the end, more than half a
// step at fine steps a constant load (no points to step) reaches. Such counts
// are refused at event.intervals before anything is evaluated (not failed in
// the evaluation), naming the most intervals below that run and a count up
// to which every count runs. The reproducers, and for set-ups a scan of
// starts and lengths finds, the last count that runs below the first that
// does not: that count runs, the next is refused.
TEST_F(EventBounds, ConstantLoadsWhoseWindowSinglePrecisionCountsShortOfTheIntervalsAreRefusedAtTheIntervals) {
  const std::string force = "[[force]]\ngrid = 21\ncomponent = 2\n", base = "[[base]]\ngrid = 1\ncomponent = 2\n";
  struct Case {
    double start, end;
    int n;
    std::string load;  // the excitation table and its load
    bool runs_most;    // the most that run are run (a count small enough to run in a test)
  };
  std::vector<Case> cases = {
      {10.0, 10.1, 200000, force, true},
      {1.0, 1.1, 3000000, force, false},
      {1.0, 1.1, 10000000, force, false},
      {10.0, 10.1, 200000, force + "table = [[10.0, 2.0], [10.1, 2.0]]\nscale = 1.5\n", true},
      {1.0, 1.1, 3000000, force + "table = [[1.0, 2.0], [1.1, 2.0]]\nscale = 1.5\n", false},
      {10.0, 10.1, 200000, base + "scale = 2.0\n", true},
  };
  // The scan: the first count the window's steps do not hold, below 400 000.
  int scanned = 0;
  for (const double start : {3.3, 5.0, 10.0, 17.0, 33.3, 100.0})
    for (const double span : {0.05, 0.1, 0.31}) {
      const double end = start + span;
      int n = 1;
      while (n < 400000 && evaluation_runs(start, end, n, false)) ++n;
      const float t0 = static_cast<float>(start), t1 = static_cast<float>(end);
      // Not where the window falls short of the end first (tested above).
      if (n == 400000 || !(static_cast<float>(end - start) + t0 + 0.01f * ((t1 - t0) / static_cast<float>(n)) >= t1))
        continue;
      cases.push_back({start, end, n, scanned % 2 ? base : force, true});
      ++scanned;
    }
  ASSERT_GE(scanned, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(exact(c.start) + " to " + exact(c.end) + " s, " + std::to_string(c.n) + " intervals, " + c.load);
    const bool of_base = c.load.rfind("[[base]]", 0) == 0;
    const auto event = [&](int n) {
      return time_event(c.start, c.end, n, c.load, of_base ? "acceleration" : "displacement", of_base ? 1 : 21);
    };
    ASSERT_FALSE(evaluation_runs(c.start, c.end, c.n, false));
    int most = c.n - 1;
    while (most >= 1 && !evaluation_runs(c.start, c.end, most, false)) --most;
    const Outcome refused = run_event(event(c.n), "refused");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(refused.output.find("3802534"), std::string::npos) << refused.output;
    for (const std::string& said :
         {std::string("key 'event.intervals'"), std::string("counts the output window's steps"),
          "fewer than " + std::to_string(c.n), "give at most " + std::to_string(most) + " intervals"})
      EXPECT_NE(refused.output.find(said), std::string::npos) << "no '" << said << "' in " << refused.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.afu")));
    // Every count up to the one named runs.
    if (const int every = count_in(refused.output, "every count up to "); every > 0) {
      EXPECT_LE(every, most);
      int m = 1;
      while (m <= every && evaluation_runs(c.start, c.end, m, false)) ++m;
      EXPECT_GT(m, every) << m << " does not run";
    }
    if (!c.runs_most) continue;
    const Outcome runs = run_event(event(most));
    ASSERT_EQ(runs.status, 0) << runs.output;
    EXPECT_EQ(read_csv(dir_.file("bounds_1.csv")).size(), static_cast<size_t>(most) + 1);
  }
}

// A function file is checked as the evaluation reads its abscissas: a record
// in minutes is taken in seconds, and runs; a record whose steps are not the
// event's (written for twice its intervals) is refused at its key; a record
// at the event's points where single precision does not hold them, at the
// intervals.
TEST_F(EventBounds, FunctionFilesOfTimeEventsAreCheckedAsTheEvaluationReadsTheirAbscissas) {
  const auto at = [](double start, double end, int n, double unit) {
    std::vector<float> x;
    for (int j = 0; j <= n; ++j) x.push_back(static_cast<float>((start + j * (end - start) / n) / unit));
    return x;
  };
  write_time_record(dir_.file("ramp.afu"), 1.0, 1.1, 1000, ramp_values(1000), at(1.0, 1.1, 1000, 60.0), true);
  const Outcome o = run_event(ramp_event(1.0, 1.1, 1000, Ramp::BaseFile));
  ASSERT_EQ(o.status, 0) << o.output;
  const std::vector<Row> rows = read_csv(dir_.file("bounds_1.csv"));
  ASSERT_EQ(rows.size(), 1001u);
  for (size_t j = 0; j < rows.size(); ++j) EXPECT_NEAR(rows[j].re, j / 1000.0, 1e-6) << "at " << rows[j].x;

  write_time_record(dir_.file("twice.afu"), 0.0, 0.1, 2000, ramp_values(2000), at(0.0, 0.1, 2000, 1.0));
  write_time_record(dir_.file("fine.afu"), 1.0, 1.1, 10000, ramp_values(10000), at(1.0, 1.1, 10000, 1.0));
  expect_refused({
      {"steps of twice the intervals", replaced(ramp_event(0.0, 0.1, 1000, Ramp::ForceFile), "ramp.afu", "twice.afu"), 1,
       {"key 'force[1].file'", "twice.afu steps to its point 1 (5e-05 s) by 5e-05 s", "= 0.0001 s within 1 %"}},
      {"the event's points too fine", replaced(ramp_event(1.0, 1.1, 10000, Ramp::BaseFile), "ramp.afu", "fine.afu"), 1,
       {"key 'event.intervals'", "of base[1].file (record 1 of", "give at most 9967 intervals"}},
  });
}

// ---- the steps of drop events ---------------------------------------------------

// A drop event as the evaluation takes it from `start` to `end` in `n` steps
// of (end - start) / n, its pulse after `fall` s (in single precision): the
// rows before its force function's first point (the fall's whole steps, one
// more where it ends within 0.1 % of a step before a point, and one more
// again; none without a whole step), whether the step cuts the event (its n
// times within 1 % of a step of t1 - t0) and whether it runs: the output
// window reaches t1 within 1 % of the step and each step between two points
// of the function read after those rows (written evenly from t0 by
// (t1 - t0) / n, as a time event's) is the step within 1 %.
struct DropSteps {
  long delayed;
  bool cuts, runs;
};
DropSteps drop_steps(double start, double end, int n, float fall) {
  const float t0 = static_cast<float>(start), t1 = static_cast<float>(end);
  const float dt = static_cast<float>((end - start) / n), written = (t1 - t0) / static_cast<float>(n);
  const float remainder = std::fmod(fall, dt);
  long whole = static_cast<long>(static_cast<double>(fall) / dt);
  if ((dt - remainder) / dt < 0.001f) ++whole;
  const long delayed = whole >= 1 ? whole + 1 : 0;
  const bool cuts = std::fabs(dt * static_cast<float>(n) - (t1 - t0)) <= 0.01f * dt;
  bool runs = cuts && static_cast<float>(end - start) + t0 + 0.01f * dt >= t1;
  const auto point = [&](long j) { return static_cast<float>(j * static_cast<double>(written) + t0); };
  for (long j = n - delayed; runs && j >= 1; --j) runs = std::fabs(point(j) - point(j - 1) - dt) <= 0.01f * dt;
  return {delayed, cuts, runs};
}

// A drop of the root (grid 1) along y from `start` to `end` whose step is
// set by `step` (a [drop] or [event] key), a force at the tip along y given
// by `force`; the tip's displacement asked.
std::string drop_force_event(double start, double end, const std::string& drop, const std::string& step,
                             const std::string& force) {
  const bool intervals = step.rfind("intervals", 0) == 0;
  return "[model]\nfile = \"beam.op2\"\n\n[event]\nkind = \"drop\"\nstart = " + exact(start) + "\nend = " + exact(end) +
         "\n" + (intervals ? step + "\n" : "") + "\n[drop]\n" + drop + "\n" + (intervals ? "" : step + "\n") +
         "grid = 1\ncomponent = 2\n\n[[force]]\ngrid = 21\ncomponent = 2\n" + force +
         "\n[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
}

// A drop event's force functions are read at the drop's step from the end
// of its fall on. Set-ups found by a scan of starts and of drops (a pulse
// after 10 durations, an impact after its fall, one without a fall), each at
// the count where the function's points run and one more do not (from 105
// single-precision steps of the end a step up), the step set by each of its
// keys (drop.step, event.intervals, the default of drop.duration for an
// impact), the function a ramp table, a ramp file or a table of one value:
// the count runs, the force's response the closed form delayed by the rows
// before the function, past the count where a time event's points would
// hold; one more is refused at the key that sets the step, naming the count
// that runs, never with the
// evaluation's failure; a table of one value where nothing is delayed runs
// as its constant load, the same results as the load given as a scale.
TEST_F(EventBounds, DropForceFunctionsSinglePrecisionCannotHoldAfterTheFallAreRefusedAtTheKeyThatSetsTheStep) {
  struct Drop {
    const char* name;
    std::string keys;  // of [drop], but its duration
    float fall;        // s, as the evaluation takes it
    bool impact;
  };
  // A slow drop (3 cm/s), whose own response the tip's sums with the force's.
  const double v = 0.03, T = 0.005, h = 0.0006;
  const std::vector<Drop> drops = {
      {"pulse", "speed = 0.03", 10.0f * static_cast<float>(T), false},
      {"impact", "type = \"impact\"\nspeed = 0.03\nheight = 0.0006", 2.0f * static_cast<float>(h) / static_cast<float>(v), true},
      {"impact without a fall", "type = \"impact\"\nspeed = 0.03\nheight = 0.0", 0.0f, true},
  };
  enum class Given { RampTable, RampFile, OneValue };
  const std::vector<double> starts = {0.7, 1.0, 2.5, 3.92, 10.0};
  int beyond_time_events = 0;
  for (size_t si = 0; si < starts.size(); ++si)
    for (size_t di = 0; di < drops.size(); ++di) {
      const double start = starts[si];
      const Drop& d = drops[di];
      const double end = start + 0.1, span = end - start;
      int n = static_cast<int>(span / (105 * single_step(end)));
      while (true) {
        const DropSteps next = drop_steps(start, end, n + 1, d.fall);
        if (drop_steps(start, end, n, d.fall).runs && next.cuts && !next.runs) break;
        ++n;
      }
      const DropSteps at = drop_steps(start, end, n, d.fall);
      // The key that sets the step, and the function: each of them for each drop.
      const int key = static_cast<int>((si + di) % (d.impact ? 3 : 2));
      const Given given = static_cast<Given>((si + 2 * di) % 3);
      const auto step = [&](int count) {
        return key == 0 ? "step = " + exact(span / count) : key == 1 ? "intervals = " + std::to_string(count) : std::string();
      };
      const auto keys = [&](int count) {
        // The default step, duration / 20, is the count's where the duration is 20 of its steps.
        return d.keys + "\nduration = " + exact(key == 2 ? 20 * span / count : T);
      };
      const auto force = [&](int count) {
        if (given == Given::RampFile) write_time_record(dir_.file("ramp.afu"), start, end, count, ramp_values(count));
        return given == Given::RampFile ? std::string("file = \"ramp.afu\"\n")
               : given == Given::RampTable
                   ? "table = [[" + exact(start) + ", 0.0], [" + exact(end) + ", 1.0]]\n"
                   : "table = [[" + exact(start) + ", 4.0], [" + exact(end) + ", 4.0]]\nscale = 0.25\n";
      };
      const std::string key_name = key == 0 ? "drop.step" : key == 1 ? "event.intervals" : "drop.duration";
      SCOPED_TRACE(exact(start) + " s, " + d.name + ", " + std::to_string(n) + " intervals by " + key_name + ", case " +
                   std::to_string(static_cast<int>(given)));
      // A time event's functions are read to its end.
      if (at.delayed > 0 && !evaluation_runs(start, end, n)) ++beyond_time_events;

      // The count runs. The force's response (the run less the drop's own,
      // a force of scale 0) is the closed form from the function's first
      // point on, at row `delayed`: the ramp's from 0 there; one value's
      // from 0 a row before (the last row delayed or, without a delay, the
      // first row, whose load the evaluation of a drop takes as 0) to the
      // value there, two ramps a step apart.
      const Outcome o = run_event(drop_force_event(start, end, keys(n), step(n), force(n)));
      ASSERT_EQ(o.status, 0) << o.output;
      const std::vector<Row> rows = read_csv(dir_.file("bounds_1.csv"));
      ASSERT_EQ(rows.size(), static_cast<size_t>(n) + 1);
      ASSERT_EQ(run_event(drop_force_event(start, end, keys(n), step(n), "scale = 0.0\n"), "alone").status, 0);
      const std::vector<Row> alone = read_csv(dir_.file("alone_1.csv"));
      ASSERT_EQ(alone.size(), rows.size());
      const double dt = span / n;
      const auto ramp = [](double t, double rate) { return t > 0 ? tip_ramp_displacement(t, rate) : 0.0; };
      std::vector<double> expected;
      for (size_t j = 0; j < rows.size(); ++j) {
        const double t = static_cast<double>(j) * dt, first = static_cast<double>(std::max(at.delayed, 1L) - 1) * dt;
        expected.push_back(given == Given::OneValue ? ramp(t - first, 1.0 / dt) - ramp(t - first - dt, 1.0 / dt)
                                                    : ramp(t - static_cast<double>(at.delayed) * dt, 1.0 / span));
      }
      // Within 1e-5 of the response's peak (a row more or less of delay
      // moves a ramp's by some 1 / n of it, n below 20 000) and two
      // single-precision steps of the drop's own, which the evaluation sums
      // with the force's.
      double peak = 0.0, own = 0.0;
      for (size_t j = 0; j < rows.size(); ++j) {
        peak = std::max(peak, std::fabs(expected[j]));
        own = std::max(own, std::fabs(alone[j].re));
      }
      for (size_t j = 0; j < rows.size(); ++j)
        ASSERT_NEAR(rows[j].re - alone[j].re, expected[j], 1e-5 * peak + 2 * single_step(own)) << "at " << rows[j].x;

      // One more is refused, or a table of one value where nothing is
      // delayed runs as its constant load.
      const std::string past = drop_force_event(start, end, keys(n + 1), step(n + 1), force(n + 1));
      if (given == Given::OneValue && at.delayed == 0 && drop_steps(start, end, n + 1, d.fall).delayed == 0) {
        ASSERT_EQ(run_event(drop_force_event(start, end, keys(n + 1), step(n + 1), "scale = 1.0\n"), "constant").status, 0);
        const Outcome constant = run_event(past);
        ASSERT_EQ(constant.status, 0) << constant.output;
        EXPECT_EQ(vorsk::run::test::text_of(dir_.file("bounds_1.csv")),
                  vorsk::run::test::text_of(dir_.file("constant_1.csv")));
        continue;
      }
      const Outcome refused = run_event(past, "refused");
      EXPECT_EQ(refused.status, 1) << refused.output;
      EXPECT_EQ(refused.output.find("3802534"), std::string::npos) << refused.output;
      std::vector<std::string> said = {"key '" + key_name + "'",
                                       given == Given::RampFile ? "force[1].file (record 1 of" : "force[1].table",
                                       "to 1 % of the event's step in single precision",
                                       "give at most " + std::to_string(n) + " intervals"};
      if (key != 1) said.push_back("event.intervals = " + std::to_string(n));
      for (const std::string& s : said)
        EXPECT_NE(refused.output.find(s), std::string::npos) << "no '" << s << "' in " << refused.output;
      if (const int every = count_in(refused.output, "every count up to "); every > 0) {
        EXPECT_LE(every, n);
        for (const int m : {every, every - 1, every / 2}) {
          if (m >= 1) {
            EXPECT_TRUE(drop_steps(start, end, m, d.fall).runs) << m;
          }
        }
      }
      EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.afu")));
    }
  // Some of the counts that run would not for a time event of the same points.
  EXPECT_GE(beyond_time_events, 1);
}

// The input of a transfer function or transmissibility is a unit force or
// base motion at its grid and component: each key of a load there is
// refused at its key (a file that does not exist too); without them the
// event runs.
TEST_F(EventBounds, TransferFunctionsAndTransmissibilitiesRefuseTheKeysOfALoadOnTheirInput) {
  const std::string kUnitInput = R"([model]
file = "beam.op2"

[event]
kind = "KIND"
start = 10.0
end = 200.0
intervals = 190

[[TABLE]]
grid = GRID
component = 2
KEY
[[request]]
kind = "node_function"
quantity = "acceleration"
grids = [21]
components = [2]
)";
  struct Input {
    const char *kind, *table, *grid;
  };
  for (const Input& in : {Input{"transfer_function", "force", "21"}, Input{"transmissibility", "base", "1"}}) {
    SCOPED_TRACE(in.kind);
    const std::string text = replaced(replaced(replaced(kUnitInput, "KIND", in.kind), "TABLE", in.table), "GRID", in.grid);
    const Outcome o = run_event(replaced(text, "KEY", ""));
    EXPECT_EQ(o.status, 0) << o.output;
    std::vector<Refused> cases;
    static const std::pair<const char*, const char*> kLoadKeys[] = {{"table", "table = [[10.0, 2.0], [200.0, 2.0]]"},
                                                                    {"scale", "scale = 2.0"},
                                                                    {"phase", "phase = 90.0"},
                                                                    {"file", "file = \"nothere.afu\""},
                                                                    {"record", "record = 2"}};
    for (const auto& [key, given] : kLoadKeys)
      cases.push_back({key, replaced(text, "KEY", given), 1,
                       {"key '" + std::string(in.table) + "[1]." + key + "'",
                        "per unit input, which takes no " + std::string(key)}});
    expect_refused(cases);
  }
}

// ---- contour points ------------------------------------------------------------

// Frequencies 1, 2, ... 1000 Hz and the natural frequencies: 500 Hz is on the list.
const std::string kContour = R"([model]
file = "beam.op2"

[event]
kind = "frequency"
start = 1.0
end = 1000.0
intervals = 999

[[force]]
grid = 21
component = 2

[[request]]
kind = "contour"
quantity = "displacement"
grids = [11, 21]
at = AT
)";

TEST_F(EventBounds, ContourPointsFollowTheEvaluationsRuleOrAreRefused) {
  // A listed point takes what lies within 0.001 or a relative 1e-5 of it (in
  // single precision): 500.004 is 500 (8e-6), 500.005 is not (1.0e-5), nor
  // 0.998 below the start (0.002 away); 1000.0009 is 1000 (0.0009).
  const Outcome o = run_event(replaced(kContour, "AT", "[10, 500.004, 1000.0009]"));
  ASSERT_EQ(o.status, 0) << o.output;
  for (const char* step : {"(step 10)", "(step 500.004)", "(step 1000)"})
    EXPECT_NE(o.output.find(step), std::string::npos) << step << " missing: " << o.output;
  expect_refused({
      {"with a point on the list", replaced(kContour, "AT", "[10, 500.005]"), 1,
       {"key 'request[1].at'", "500.005", "the nearest are 500 and 501"}},
      {"alone", replaced(kContour, "AT", "[500.005]"), 1, {"key 'request[1].at'", "the nearest are 500 and 501"}},
      {"below the start", replaced(kContour, "AT", "[0.998]"), 1, {"key 'request[1].at'", "outside the event"}},
  });
}

// ---- values whose products overflow --------------------------------------------

const std::string kHarmonic = R"([model]
file = "beam.op2"

[event]
kind = "frequency"
start = 1.0
end = 400.0
intervals = 399

[damping]
DAMPING

[[force]]
grid = 21
component = 2
FUNCTION

REQUEST
)";

const std::string kTipAcceleration = R"([[request]]
kind = "node_function"
quantity = "acceleration"
grids = [21]
components = [2]
)";

std::string harmonic(const std::string& damping, const std::string& function, const std::string& request = kTipAcceleration) {
  return replaced(replaced(replaced(kHarmonic, "DAMPING", damping), "FUNCTION", function), "REQUEST", request);
}

TEST_F(EventBounds, DampingAndScalesBeyondWhatTheEvaluationHoldsAreRefusedAtTheirKey) {
  expect_refused({
      {"huge ratio", harmonic("ratio = 1e38", ""), 1, {"key 'damping.ratio'", "0, or from 1e-10 to 1e+06"}},
      {"tiny ratio", harmonic("ratio = 1e-45", ""), 1, {"key 'damping.ratio'", "1e-45"}},
      {"huge structural", harmonic("structural = 1e38", ""), 1, {"key 'damping.structural'", "1e+38"}},
      {"tiny structural", harmonic("structural = 1e-45", ""), 1, {"key 'damping.structural'"}},
      {"tiny ratio in a table", harmonic("table = [[1.0, 0.02], [400.0, 1e-45]]", ""), 1, {"key 'damping.table'"}},
      {"scale times the table", harmonic("ratio = 0.02", "scale = 3e38\ntable = [[1.0, 10.0], [400.0, 10.0]]"), 1,
       {"key 'force[1].scale'", "beyond single precision"}},
  });
  // The bounds themselves run.
  for (const char* damping : {"ratio = 1e-10", "ratio = 1e6\nstructural = 1e6", "ratio = 0\nstructural = 1e-10"}) {
    const Outcome o = run_event(harmonic(damping, ""));
    EXPECT_EQ(o.status, 0) << damping << ": " << o.output;
  }
}

TEST_F(EventBounds, ResultsThatOverflowFailTheRunNamingTheRecordAndKeepTheEarlierResults) {
  // A harmonic force of 3e38 N (3e37 times 10) at the tip: its acceleration
  // overflows. The earlier run of the same name stays as it was.
  const Outcome good = run_event(harmonic("ratio = 0.02", ""), "kept");
  ASSERT_EQ(good.status, 0) << good.output;
  const auto contents = [&](const char* file) {
    std::ifstream in(dir_.file(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string afu = contents("kept.afu"), csv = contents("kept_1.csv");
  ASSERT_FALSE(afu.empty());
  const Outcome o = run_event(harmonic("ratio = 0.02", "scale = 3e37\ntable = [[1.0, 10.0], [400.0, 10.0]]"), "kept");
  EXPECT_EQ(o.status, 2) << o.output;
  EXPECT_NE(o.output.find("record 1 (grid 21 acceleration T2"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("holds nan at point"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("files"), std::string::npos) << o.output;
  EXPECT_EQ(contents("kept.afu"), afu);
  EXPECT_EQ(contents("kept_1.csv"), csv);

  // A PSD of 3e38, and a PSD of 1 scaled by 1e19 (1e38): the acceleration
  // PSD overflows; and contours of the harmonic acceleration and of the
  // root element's stress at 13 Hz.
  const std::string random = replaced(kRandom, "\"displacement\"", "\"acceleration\"");
  const std::string rms = "[[request]]\nkind = \"rms\"\nquantity = \"acceleration\"\ngrids = [21]\ncomponents = [2]\n";
  const std::string contour = "[[request]]\nkind = \"contour\"\nquantity = \"acceleration\"\ngrids = [21]\nat = [13.0]\n";
  const std::vector<Refused> overflowing = {
      {"PSD of 3e38", replaced(random, "FUNCTION", "table = [[1.0, 3e38], [400.0, 3e38]]"), 2,
       {"record 1 (grid 21 acceleration T2", "holds inf at point", "overflowed"}},
      {"random scale 1e19", replaced(random, "FUNCTION", "scale = 1e19"), 2, {"record 1 (grid 21 acceleration T2", "holds inf"}},
      {"rms contour", replaced(replaced(kRandom, "FUNCTION", "scale = 1e19"), "[[request]]", rms + "\n[[request]]"), 2,
       {"the field OAG1 acceleration T2", "holds nan or inf at grid 21"}},
      {"contour", harmonic("ratio = 0.02", "scale = 3e37\ntable = [[1.0, 10.0], [400.0, 10.0]]", contour), 2,
       {"the field OAG1 acceleration", "(step 13)", "at grid 21"}},
      {"stress contour",
       harmonic("ratio = 0.02", "scale = 3e37\ntable = [[1.0, 10.0], [400.0, 10.0]]",
                "[[request]]\nkind = \"contour\"\nquantity = \"stress\"\nelements = [101]\nat = [13.0]\n"),
       2, {"holds nan or inf at OES1 element 101"}},
      // The peak of a stress that is no number was 0 ("largest 0").
      {"strength",
       harmonic("ratio = 0.02", "scale = 1e35\ntable = [[1.0, 10.0], [400.0, 10.0]]",
                "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101]\nyield = 2.5e8\n"),
       2, {"request[1] strength yield is not finite at element 101"}},
  };
  expect_refused(overflowing);
}

// ---- repeated and many entries -------------------------------------------------

// `count` copies of `item` joined by ", ".
std::string repeated(const std::string& item, size_t count) {
  std::string out;
  out.reserve(count * (item.size() + 2));
  for (size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ", ") + item;
  return out;
}

TEST_F(EventBounds, RepeatedEntriesAreRefusedAtTheirKey) {
  // Component 2 ten times made the component code of component 1; a million
  // times overflowed it.
  const std::string tip = harmonic("ratio = 0.02", "");
  const std::string contour = "[[request]]\nkind = \"contour\"\nquantity = \"displacement\"\ngrids = [21]\nat = [10.0, 10.0]\n";
  expect_refused({
      {"component ten times", replaced(tip, "components = [2]", "components = [" + repeated("2", 10) + "]"), 1,
       {"key 'request[1].components'", "component 2 is given more than once"}},
      {"component a million times", replaced(tip, "components = [2]", "components = [" + repeated("2", 1000000) + "]"), 1,
       {"key 'request[1].components'", "component 2 is given more than once"}},
      {"grid a million times", replaced(tip, "grids = [21]", "grids = [" + repeated("21", 1000000) + "]"), 1,
       {"key 'request[1].grids'", "grid 21 is given more than once"}},
      {"contour point twice", harmonic("ratio = 0.02", "", contour), 1,
       {"key 'request[1].at'", "point 10 is given more than once"}},
  });
}

TEST_F(EventBounds, TooManyExcitationsOrRequestsAreRefusedNamingTheirKey) {
  // 100 000 forces: more than the evaluation holds, whatever its store (the
  // store estimate of the points was named before); 100 001 requests: more
  // than an event takes.
  std::string forces;
  for (int i = 0; i < 100000; ++i) forces += "[[force]]\ngrid = " + std::to_string(1 + i % 21) + "\ncomponent = 2\n";
  const std::string many_forces = replaced(harmonic("ratio = 0.02", ""), "[[force]]\ngrid = 21\ncomponent = 2\n", forces);
  const Outcome o = run(event("forces.toml", many_forces) + " --quiet --store-memory 16");
  EXPECT_EQ(o.status, 1) << o.output.substr(0, 400);
  EXPECT_NE(o.output.find("key 'force': the event's 100000 [[force]]"), std::string::npos) << o.output.substr(0, 400);
  EXPECT_EQ(o.output.find("event.intervals"), std::string::npos) << o.output.substr(0, 400);

  std::string requests;
  const std::string one = "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
  for (int i = 0; i < 100001; ++i) requests += one;
  expect_refused({{"100 001 requests", replaced(harmonic("ratio = 0.02", ""), kTipAcceleration, requests), 1,
                   {"key 'request'", "100001 [[request]] tables, at most 100000"}}});
}

}  // namespace
