// vorsk-run at the bounds of its event file: drop events (their timing and
// defaults), values whose products overflow, excitation files, contour points
// and repeated or many entries. Each run is checked by its exit status and
// message, and results against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "csv_rows.hpp"
#include "run_program.hpp"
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
