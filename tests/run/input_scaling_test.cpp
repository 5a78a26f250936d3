// vorsk-run on the sample beam: every result of a linear event scales with
// its input, however small or large the input is in the model's units, and
// the same beam and event given in m-kg-s and in mm-t-s give the same
// results, converted. Each run is compared with the run of the same event at
// the unit input: every value of every function record (the CSV files) and
// of every contour, peak and RMS field (the contour file), to 1e-5 of the
// largest value of its record or field, and the strength values the summary
// prints, at the same element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "csv_rows.hpp"
#include "quillet/op2.hpp"
#include "run_program.hpp"
#include "run_results.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::test::expect_scaled;
using vorsk::run::test::in_millimetres;
using vorsk::run::test::number;
using vorsk::run::test::Outcome;
using vorsk::run::test::request;
using vorsk::run::test::Results;
using vorsk::run::test::Row;
using vorsk::run::test::run;
using vorsk::run::test::table_of;

// The sample beam in a scratch folder; events run as a user runs them.
class InputScaling : public vorsk::run::test::RunFolder {};

// The scales of the input each case is run at, against the unit input.
constexpr double kScales[] = {1e-12, 1e-6, 1e6, 1e12};

// How the input is given: a table whose values carry the scale, a unit table
// with `scale`, a constant (`scale` alone) or a function file (the
// excitation file the table's run wrote at the same scale).
enum class Form { Table, Scaled, Constant, File };
const char* form_name(Form f) {
  return f == Form::Table ? "table" : f == Form::Scaled ? "scaled table" : f == Form::Constant ? "constant" : "file";
}

// The input: a force at the tip, or the root's motion in base_quantity, at
// a level of its own kind (1 N, 10 um, 1 mm/s, 1 m/s^2) that the scales
// take from there.
struct Input {
  const char* name;
  const char* base_quantity;  // "" for the force
  double level;
};
constexpr Input kInputs[] = {{"force", "", 1.0},
                             {"base displacement", "displacement", 1e-5},
                             {"base velocity", "velocity", 1e-3},
                             {"base acceleration", "acceleration", 1.0}};

// One event with one input along y, given in each form the
// event allows and run at every scale: its results are the unit input's
// times the scale (a spectral density's the scale squared).
struct Event {
  const char* name;
  std::string range;  // the [event] keys after kind
  const char* kind;
  std::vector<std::vector<double>> table;  // the input's shape
  bool density;                            // a random event: the table is a PSD
  std::string excitation_extra;            // keys of the input besides its function
  std::string requests;
};

std::string event_text(const Event& e, const Input& input, Form form, double s, const std::string& file) {
  const double level = e.density ? input.level * input.level : input.level;
  const double factor = e.density ? s * s : s;
  std::string text = "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"" + std::string(e.kind) + "\"\n" + e.range;
  if (*input.base_quantity != '\0') text += "base_quantity = \"" + std::string(input.base_quantity) + "\"\n";
  // Damping where the kind reads it: a response spectrum's modes combine without it.
  if (std::string(e.kind) != "response_spectrum") text += "[damping]\nratio = 0.02\n";
  text +=
      *input.base_quantity != '\0' ? "[[base]]\ngrid = 1\ncomponent = 2\n" : "[[force]]\ngrid = 21\ncomponent = 2\n";
  text += e.excitation_extra;
  switch (form) {
    case Form::Table:
      text += "table = " + table_of(e.table, level * factor) + "\n";
      break;
    case Form::Scaled:
      text += "scale = " + number(s) + "\ntable = " + table_of(e.table, level) + "\n";
      break;
    case Form::Constant:
      text += "scale = " + number(s * input.level) + "\n";
      break;
    case Form::File:
      text += "file = \"" + file + "\"\n";
      break;
  }
  return text + e.requests;
}

// The tip's displacement and the middle's acceleration along y; the root
// bar's stress at its point C (a record at each end).
const std::string kNodeFunctions = request("node_function", "displacement", "grids = [21]", "2") +
                                   request("node_function", "acceleration", "grids = [11]", "2");
const std::string kRootStress = request("element_function", "stress", "elements = [101]", "1");
// Strength values of three bars against a yield and an ultimate allowable:
// each element's largest value, and the value at each of its grids. Their
// von Mises stress squares its components in single precision: the events
// that ask for them keep their stresses below 1e7 Pa at the unit input (a
// drop at 3 cm/s), below 1e19 at the largest scale; a random event's
// stress PSD would pass 3.4e38 there.
const std::string kStrength =
    "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nyield = 2.5e8\n"
    "ultimate = 4e8\nlocation = \"element\"\n"
    "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nyield = 2.5e8\n";

// Contours of the displacements and of the bars' stresses at the points `at`.
std::string contours(const std::string& at) {
  return "[[request]]\nkind = \"contour\"\nquantity = \"displacement\"\ngrids = [6, 11, 21]\nat = " + at +
         "\n[[request]]\nkind = \"contour\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nat = " + at + "\n";
}

class ScaledEvents : public InputScaling {
 protected:
  // Every input and form of `e` at every scale against the unit input.
  void check(const Event& e, const std::vector<Input>& inputs, const std::vector<Form>& forms) {
    int tag = 0;
    for (const Input& input : inputs) {
      ++tag;
      for (const Form form : forms) {
        SCOPED_TRACE(std::string(e.name) + ", " + input.name + ", " + form_name(form));
        const auto name = [&](Form f, size_t k) {
          return "i" + std::to_string(tag) + "_" + std::to_string(static_cast<int>(f)) + "_" + std::to_string(k);
        };
        const auto text = [&](size_t k, double s) {
          return event_text(e, input, form, s, name(Form::Table, k) + ".exc.afu");
        };
        const Results unit = results(name(form, 0), text(0, 1.0));
        ASSERT_TRUE(moves(unit)) << unit.output;
        for (size_t k = 0; k < std::size(kScales); ++k) {
          const double s = kScales[k];
          SCOPED_TRACE("scale " + number(s));
          const Results scaled = results(name(form, k + 1), text(k + 1, s));
          expect_scaled(unit, scaled, e.density ? s * s : s, s);
        }
      }
    }
  }
};

// The cases below run one input each (an index of kInputs), each a test
// of its own; a random event's with and without extra points.
std::string input_name(size_t input) {
  std::string name = kInputs[input].name;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}
class ScaledInput : public ScaledEvents, public ::testing::WithParamInterface<size_t> {};
INSTANTIATE_TEST_SUITE_P(Inputs, ScaledInput, ::testing::Range<size_t>(0, std::size(kInputs)),
                         [](const ::testing::TestParamInfo<size_t>& p) { return input_name(p.param); });
class ScaledRandomInput : public ScaledEvents, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};
INSTANTIATE_TEST_SUITE_P(Inputs, ScaledRandomInput,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kInputs)), ::testing::Values(0, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, int>>& p) {
                           return input_name(std::get<0>(p.param)) + "_" + std::to_string(std::get<1>(p.param)) +
                                  "_extra_points";
                         });
// A response spectrum's input is a base motion (an index of kInputs past the force).
class ScaledBaseMotion : public ScaledEvents, public ::testing::WithParamInterface<size_t> {};
INSTANTIATE_TEST_SUITE_P(Inputs, ScaledBaseMotion, ::testing::Range<size_t>(1, std::size(kInputs)),
                         [](const ::testing::TestParamInfo<size_t>& p) { return input_name(p.param); });

// A harmonic load with a phase, with extra points between the lines.
TEST_P(ScaledInput, FrequencyEventsScaleWithTheirInput) {
  const Event e{"frequency",
                "start = 5.0\nend = 500.0\nintervals = 99\nextra_points = 2\n",
                "frequency",
                {{5.0, 1.0}, {200.0, 3.0}, {500.0, 0.5}},
                false,
                "phase = 30.0\n",
                kNodeFunctions + kRootStress + request("peak", "displacement", "grids = [6, 11, 21]", "2") + kStrength +
                    contours("[100.0, 250.0]")};
  check(e, {kInputs[GetParam()]}, {Form::Table, Form::Scaled, Form::Constant, Form::File});
}

// A half-sine pulse of 10 ms (or a step: the constant), 0.1 s.
TEST_P(ScaledInput, TimeEventsScaleWithTheirInput) {
  const Event e{"time",
                "start = 0.0\nend = 0.1\nintervals = 1000\n",
                "time",
                {{0.0, 0.0}, {0.0025, 0.7071}, {0.005, 1.0}, {0.0075, 0.7071}, {0.01, 0.0}, {0.1, 0.0}},
                false,
                "",
                kNodeFunctions + kRootStress + request("peak", "acceleration", "grids = [6, 11, 21]", "2") + kStrength +
                    contours("[0.005, 0.02]")};
  check(e, {kInputs[GetParam()]}, {Form::Table, Form::Scaled, Form::Constant, Form::File});
}

// A PSD on the lines of 10 to 500 Hz, without and with extra points between
// them (where the PSD is interpolated between the written points).
TEST_P(ScaledRandomInput, RandomEventsScaleWithTheSquareOfTheirInput) {
  const auto [input, extra] = GetParam();
  const std::string rms = request("rms", "displacement", "grids = [6, 11, 21]", "2");
  const std::string moment = request("element_function", "force", "elements = [101]", "6");
  const std::string range = "start = 10.0\nend = 500.0\nintervals = 49\nextra_points = " + std::to_string(extra) + "\n";
  const std::vector<std::vector<double>> psd = {{10.0, 1.0}, {100.0, 2.0}, {500.0, 0.5}};
  const std::vector<Form> forms = {Form::Table, Form::Scaled, Form::Constant, Form::File};
  // Element results under a random base motion are refused: node results there.
  const bool force = *kInputs[input].base_quantity == '\0';
  check(Event{extra == 0 ? "random" : "random, extra points", range, "random", psd, true, "",
              kNodeFunctions + (force ? moment : "") + rms},
        {kInputs[input]}, forms);
}

// Two inputs coupled by a cross-spectrum: their PSDs and the cross-spectrum
// all scaled (the table's values), or each input's `scale` (the
// cross-spectrum then takes the product of the two): forces at the tip and
// the middle, and base accelerations of the root along y and z.
TEST_F(ScaledEvents, CrossSpectraScaleWithTheProductOfTheirInputs) {
  const std::vector<std::vector<double>> psd = {{10.0, 1.0}, {100.0, 2.0}, {500.0, 0.5}};
  const std::vector<std::vector<double>> cross = {{10.0, 0.4, 0.2}, {100.0, 0.6, -0.5}, {500.0, 0.1, 0.1}};
  struct Pair {
    const char* name;
    const char* first;
    const char* second;
    const char* components;
  } pairs[] = {
      {"forces", "[[force]]\ngrid = 21\ncomponent = 2\n", "[[force]]\ngrid = 11\ncomponent = 2\n", "2"},
      {"base accelerations", "[[base]]\ngrid = 1\ncomponent = 2\n", "[[base]]\ngrid = 1\ncomponent = 3\n", "2, 3"}};
  int tag = 0;
  for (const Pair& p : pairs)
    for (const bool scaled_key : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (scaled_key ? ", scale" : ", table"));
      ++tag;
      const auto text = [&](double s) {
        const double factor = scaled_key ? 1.0 : s * s;
        const std::string scale = scaled_key ? "scale = " + number(s) + "\n" : "";
        return "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\n"
               "extra_points = 3\n[damping]\nratio = 0.02\n" +
               std::string(p.first) + scale + "table = " + table_of(psd, factor) + "\n" + p.second + scale +
               "table = " + table_of(psd, 0.5 * factor) +
               "\n[[cross]]\nfirst = 1\nsecond = 2\ntable = " + table_of(cross, factor) + "\n" +
               request("node_function", "displacement", "grids = [21]", p.components) +
               request("rms", "acceleration", "grids = [6, 11, 21]", p.components);
      };
      const Results unit = results("c" + std::to_string(tag) + "_0", text(1.0));
      ASSERT_TRUE(moves(unit)) << unit.output;
      for (size_t k = 0; k < std::size(kScales); ++k) {
        SCOPED_TRACE("scale " + number(kScales[k]));
        const Results scaled = results("c" + std::to_string(tag) + "_" + std::to_string(k + 1), text(kScales[k]));
        expect_scaled(unit, scaled, kScales[k] * kScales[k], kScales[k]);
      }
    }
}

// A response spectrum of the root's motion, read at the natural frequencies:
// the peaks of displacements, accelerations and the root's stress. The
// spectrum of a mode's base motion: forces are no input of it.
TEST_P(ScaledBaseMotion, ResponseSpectraScaleWithTheirInput) {
  const Event e{"response spectrum",
                "start = 1.0\nend = 2000.0\nintervals = 200\n",
                "response_spectrum",
                {{1.0, 0.01}, {10.0, 0.1}, {100.0, 0.3}, {2000.0, 0.3}},
                false,
                "",
                request("peak", "displacement", "grids = [6, 11, 21]", "2") +
                    request("peak", "acceleration", "grids = [6, 11, 21]", "2") +
                    request("peak", "stress", "elements = [101, 110]", "1") + kStrength};
  check(e, {kInputs[GetParam()]}, {Form::Table, Form::Scaled, Form::Constant, Form::File});
}

// A drop's pulse at its speed, an impact from a height at its speed (the
// two scaled alike, so that the fall takes as long), and the impact with a
// force at the tip as well (a table, a constant, the table's file), scaled
// with them. The checks of a drop's steps scale too: an impact from 3.92 to
// 4.02 s with a force of one value at every point, whose points the fall
// delays (so that it is no constant load), is refused at its step at every
// scale.
TEST_F(InputScaling, DropsScaleWithTheirSpeed) {
  const std::string requests = request("node_function", "acceleration", "grids = [21]", "3") +
                               request("node_function", "displacement", "grids = [11]", "3") + kRootStress + kStrength +
                               request("peak", "acceleration", "grids = [6, 11, 21]", "3");
  const auto drop = [](bool impact, double s) {
    return "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"drop\"\nend = 0.1\n[damping]\nratio = 0.02\n[drop]\n" +
           std::string(impact ? "type = \"impact\"" : "type = \"pulse\"") + "\nspeed = " + number(0.03 * s) + "\n" +
           (impact ? "height = " + number(1.5e-4 * s) + "\n" : "") +
           "duration = 0.005\nstep = 0.00005\ngrid = 1\ncomponent = 3\n";
  };
  const auto force = [](double s) {
    return "[[force]]\ngrid = 21\ncomponent = 3\ntable = " +
           table_of({{0.0, 0.0}, {0.0025, 0.7071}, {0.005, 1.0}, {0.0075, 0.7071}, {0.01, 0.0}, {0.1, 0.0}}, s) + "\n";
  };
  struct Case {
    const char* name;
    std::string (*input)(double s, const std::string& tag);  // besides the drop
    bool impact;
  } cases[] = {
      {"pulse", [](double, const std::string&) { return std::string(); }, false},
      {"impact", [](double, const std::string&) { return std::string(); }, true},
      {"impact and a force table", nullptr, true},
      {"impact and a constant force",
       [](double s, const std::string&) { return "[[force]]\ngrid = 21\ncomponent = 3\nscale = " + number(s) + "\n"; },
       true},
      {"impact and a force file",
       [](double, const std::string& tag) {
         return "[[force]]\ngrid = 21\ncomponent = 3\nfile = \"table_" + tag + ".exc.afu\"\n";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "d" + std::to_string(&c - cases);
    const auto text = [&](size_t k, double s) {
      const std::string input = c.input ? c.input(s, std::to_string(k)) : force(s);
      return drop(c.impact, s) + input + requests;
    };
    const std::string name = c.input ? tag : "table";  // the table's runs write the files read
    const Results unit = results(name + "_0", text(0, 1.0));
    ASSERT_TRUE(moves(unit)) << unit.output;
    for (size_t k = 0; k < std::size(kScales); ++k) {
      SCOPED_TRACE("scale " + number(kScales[k]));
      expect_scaled(unit, results(name + "_" + std::to_string(k + 1), text(k + 1, kScales[k])), kScales[k]);
    }
  }

  for (const double s : {1.0, 1e-6, 1e-12}) {
    SCOPED_TRACE("scale " + number(s));
    const std::string text =
        "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"drop\"\nstart = 3.92\nend = 4.02\n[drop]\n"
        "type = \"impact\"\nspeed = " +
        number(3.0 * s) + "\nheight = " + number(0.015 * s) +
        "\nduration = 0.005\nstep = 0.00002\ngrid = 1\ncomponent = 3\n[[force]]\ngrid = 21\n"
        "component = 3\ntable = " +
        table_of({{3.92, 1.0}, {4.02, 1.0}}, s) + "\n" + requests;
    const Outcome o = run(event("steps.toml", text) + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(
        o.output.find("steps.toml:12: key 'drop.step': the step drop.step = 2e-05 s is too fine for single precision"),
        std::string::npos)
        << o.output;
  }
}

// The run's printed RMS value of its function record `label` (its summary
// line "<label> peak ... rms <value> <unit>;").
double printed_rms(const Results& r, const std::string& label) {
  const size_t at = r.output.find(label);
  if (at == std::string::npos) return -1.0;
  const size_t rms = r.output.find(", rms ", at);
  return rms == std::string::npos ? -1.0 : std::stod(r.output.substr(rms + 6));
}

// The random event of 10 to 500 Hz at 49 intervals with 5 extra points and
// the tip's displacement, its input `input` (the excitation's table).
std::string small_density_event(const std::string& input, const std::string& base_quantity = "") {
  return "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\n"
         "extra_points = 5\n" +
         (base_quantity.empty() ? "" : "base_quantity = \"" + base_quantity + "\"\n") + "[damping]\nratio = 0.02\n" +
         input + request("node_function", "displacement", "grids = [21]", "2") +
         request("rms", "displacement", "grids = [21]", "2");
}

// Spectral densities of a realistic level, far below 1e-10 in SI units: a
// base displacement PSD of 1e-14 m^2/Hz from 200 to 500 Hz (2.6e-4 to 1e-2
// g^2/Hz) peaks at the second mode in the x-y plane (293.2 Hz) at 1.66e-12
// m^2/Hz, RMS 5.59e-6 m, the run at 1e-6 m^2/Hz times 1e-8 (not at 17.2 Hz,
// where there is no input); a flat force PSD of 1e-14, 1e-11 and 1e-10
// N^2/Hz is the unit PSD's run times the level; the example random event
// with `scale` 1e-6 and 1e-9 is the unscaled one times scale^2 (its RMS
// times scale).
TEST_F(InputScaling, SmallSpectralDensitiesAreReadAsTheyAre) {
  {
    const auto base = [](const std::string& level) {
      return small_density_event(
          "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[200.0, " + level + "], [500.0, " + level + "]]\n",
          "displacement");
    };
    const Results high = results("base_high", base("1e-6"));
    const Results low = results("base_low", base("1e-14"));
    ASSERT_EQ(low.records.size(), 1u) << low.output;
    const auto peak = std::max_element(low.records[0].begin(), low.records[0].end(),
                                       [](const Row& a, const Row& b) { return a.re < b.re; });
    EXPECT_NEAR(peak->x, 293.2, 0.1);
    EXPECT_NEAR(peak->re, 1.66e-12, 0.01e-12);
    EXPECT_NEAR(printed_rms(low, "1_(21Y+)"), 5.59e-6, 0.01e-6) << low.output;
    expect_scaled(high, low, 1e-8, 1e-4);
  }
  {
    const auto force = [](const std::string& level) {
      return small_density_event("[[force]]\ngrid = 21\ncomponent = 2\ntable = [[10.0, " + level + "], [500.0, " +
                                 level + "]]\n");
    };
    const Results unit = results("force_1", force("1.0"));
    for (const double level : {1e-14, 1e-11, 1e-10}) {
      SCOPED_TRACE("force PSD " + number(level));
      expect_scaled(unit, results("force_low", force(number(level))), level, std::sqrt(level));
    }
  }
  {
    const std::string example =
        vorsk::run::test::text_of(std::string(VORSK_SOURCE_DIR) + "/examples/random_base_psd.toml");
    ASSERT_NE(example.find("component = 2\n"), std::string::npos);
    const Results unscaled = results("example", example);
    for (const double scale : {1e-6, 1e-9}) {
      SCOPED_TRACE("scale " + number(scale));
      const Results scaled = results(
          "example_scaled",
          vorsk::run::test::replace(example, "component = 2\n", "component = 2\nscale = " + number(scale) + "\n"));
      expect_scaled(unscaled, scaled, scale * scale);
      const double rms = printed_rms(unscaled, "1_(21Y+)");
      ASSERT_GT(rms, 0.0) << unscaled.output;
      EXPECT_NEAR(printed_rms(scaled, "1_(21Y+)"), scale * rms, 3e-5 * scale * rms) << scaled.output;
    }
  }
}

// A spectral density that is zero over part of the event (a force table from
// 37.3 to 412.7 Hz on the lines of 10 to 500 Hz, no extra points): the RMS the summary prints
// for its record scales with the input too, however small or large (the
// intervals toward a zero end hold no power, at any level).
TEST_F(InputScaling, ThePrintedRmsOfADensityZeroOverPartOfTheEventScales) {
  const auto force = [](double level) {
    return vorsk::run::test::replace(
        small_density_event("[[force]]\ngrid = 21\ncomponent = 2\ntable = [[37.3, " + number(level) + "], [412.7, " +
                            number(2.0 * level) + "]]\n"),
        "extra_points = 5\n", "extra_points = 0\n");
  };
  const Results unit = results("part_1", force(1.0));
  const double rms = printed_rms(unit, "1_(21Y+)");
  ASSERT_GT(rms, 0.0) << unit.output;
  for (const double level : {1e-24, 1e-12, 1e12, 1e24}) {
    SCOPED_TRACE("force PSD " + number(level));
    const Results scaled = results("part_scaled", force(level));
    expect_scaled(unit, scaled, level, std::sqrt(level));
    EXPECT_NEAR(printed_rms(scaled, "1_(21Y+)"), std::sqrt(level) * rms, 3e-5 * std::sqrt(level) * rms)
        << scaled.output;
  }
}

// The same event on the beam in m-kg-s and in mm-t-s, its inputs converted
// (base motions and drop speeds times 1000, their spectral densities times
// 1e6; forces in N alike): each record and field is the m-kg-s one
// converted. Frequency, time, random (with extra points, a base displacement
// PSD of 1e-14 m^2/Hz), cross-spectra, response spectrum, drop and DDAM
// events.
TEST_F(InputScaling, TheSameEventInMetresAndInMillimetresGivesTheSameResults) {
  ASSERT_EQ(quillet::write_modal_file(dir_.file("beam_mm.op2"), in_millimetres(vorsk::run::sample_beam_model())), 0);
  const std::string moment = request("element_function", "force", "elements = [101]", "6");
  const auto peaks = [](const char* kind, const char* quantity, const char* components) {
    return request(kind, quantity, "grids = [6, 11, 21]", components);
  };
  const std::string stress_peaks = request("peak", "stress", "elements = [101, 110]", "1");
  struct Case {
    const char* name;
    std::string (*event)(double length);  // the event's [event] and inputs, lengths times `length`
    std::string requests;
    std::vector<double> records;  // each record's factor from m-kg-s to mm-t-s
    double nodes, elements;       // the contour fields' factors: node results, element stresses
  };
  const Case cases[] = {
      {"frequency, force",
       [](double) {
         return std::string(
             "kind = \"frequency\"\nstart = 5.0\nend = 500.0\nintervals = 99\nextra_points = 2\n"
             "[[force]]\ngrid = 21\ncomponent = 2\nphase = 30.0\ntable = [[5.0, 1.0], [200.0, 3.0], [500.0, 0.5]]\n");
       },
       kNodeFunctions + kRootStress + peaks("peak", "displacement", "2"),
       {1e3, 1e3, 1e-6, 1e-6},
       1e3,
       1e-6},
      {"time, base acceleration",
       [](double length) {
         return "kind = \"time\"\nstart = 0.0\nend = 0.1\nintervals = 1000\n"
                "[[base]]\ngrid = 1\ncomponent = 2\ntable = " +
                table_of({{0.0, 0.0}, {0.0025, 0.7071}, {0.005, 1.0}, {0.0075, 0.7071}, {0.01, 0.0}, {0.1, 0.0}},
                         9.81 * length) +
                "\n";
       },
       kNodeFunctions + kRootStress + peaks("peak", "acceleration", "2"),
       {1e3, 1e3, 1e-6, 1e-6},
       1e3,
       1e-6},
      {"random, force",
       [](double) {
         return "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\n"
                "[[force]]\ngrid = 21\ncomponent = 2\ntable = " +
                table_of({{10.0, 1.0}, {100.0, 2.0}, {500.0, 0.5}}, 1.0) + "\n";
       },
       kNodeFunctions + moment + peaks("rms", "displacement", "2"),
       {1e6, 1e6, 1e6, 1e6},
       1e3,
       1e-6},
      {"random, extra points, base displacement of 1e-14 m^2/Hz",
       [](double length) {
         return "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\nextra_points = 5\n"
                "base_quantity = \"displacement\"\n[[base]]\ngrid = 1\ncomponent = 2\ntable = " +
                table_of({{200.0, 1e-14}, {500.0, 1e-14}}, length * length) + "\n";
       },
       kNodeFunctions + peaks("rms", "displacement", "2"),
       {1e6, 1e6},
       1e3,
       1e-6},
      {"random, extra points, cross-spectrum of base accelerations",
       [](double length) {
         const double l2 = length * length;
         return "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\nextra_points = 3\n"
                "[[base]]\ngrid = 1\ncomponent = 2\ntable = " +
                table_of({{10.0, 1.0}, {100.0, 2.0}, {500.0, 0.5}}, l2) +
                "\n[[base]]\ngrid = 1\ncomponent = 3\ntable = " +
                table_of({{10.0, 0.5}, {100.0, 1.0}, {500.0, 0.25}}, l2) +
                "\n[[cross]]\nfirst = 1\nsecond = 2\ntable = " +
                table_of({{10.0, 0.4, 0.2}, {100.0, 0.6, -0.5}, {500.0, 0.1, 0.1}}, l2) + "\n";
       },
       request("node_function", "displacement", "grids = [21]", "2, 3") + peaks("rms", "acceleration", "2, 3"),
       {1e6, 1e6},
       1e3,
       1e-6},
      {"response spectrum, base acceleration",
       [](double length) {
         return "kind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\nintervals = 200\n"
                "[[base]]\ngrid = 1\ncomponent = 2\ntable = " +
                table_of({{1.0, 10.0}, {10.0, 100.0}, {100.0, 300.0}, {2000.0, 300.0}}, length) + "\n";
       },
       peaks("peak", "displacement", "2") + peaks("peak", "acceleration", "2") + stress_peaks,
       {},
       1e3,
       1e-6},
      {"drop, pulse",
       [](double length) {
         return "kind = \"drop\"\nend = 0.1\n[drop]\ntype = \"pulse\"\nspeed = " + number(3.0 * length) +
                "\nduration = 0.005\nstep = 0.00005\ngrid = 1\ncomponent = 2\n";
       },
       kNodeFunctions + kRootStress + peaks("peak", "acceleration", "2"),
       {1e3, 1e3, 1e-6, 1e-6},
       1e3,
       1e-6},
      {"drop, impact",
       [](double length) {
         return "kind = \"drop\"\nend = 0.1\n[drop]\ntype = \"impact\"\nspeed = " + number(2.0 * length) +
                "\nheight = " + number(0.02 * length) + "\nduration = 0.005\nstep = 0.00005\ngrid = 1\ncomponent = 2\n";
       },
       kNodeFunctions + kRootStress + peaks("peak", "acceleration", "2"),
       {1e3, 1e3, 1e-6, 1e-6},
       1e3,
       1e-6},
      {"ddam",
       [](double) { return std::string("kind = \"ddam\"\n[[base]]\ngrid = 1\ncomponent = 2\n"); },
       peaks("peak", "acceleration", "2") + stress_peaks,
       {},
       1e3,
       1e-6},
  };
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++tag;
    const auto text = [&](bool mm) {
      std::string event = c.event(mm ? 1e3 : 1.0);
      // [damping] after the [event] keys, before the inputs, where the kind
      // reads it (a response spectrum's and a DDAM shock's modes combine
      // without it).
      const size_t inputs = std::min({event.find("[["), event.find("[drop]"), event.size()});
      if (event.rfind("kind = \"response_spectrum\"", 0) != 0 && event.rfind("kind = \"ddam\"", 0) != 0)
        event.insert(inputs, "[damping]\nratio = 0.02\n");
      return "[model]\nfile = \"" + std::string(mm ? "beam_mm.op2" : "beam.op2") + "\"\nunits = \"" +
             (mm ? "mm-t-s" : "m-kg-s") + "\"\n[event]\n" + event + c.requests;
    };
    const Results metres = results("u" + std::to_string(tag) + "_m", text(false));
    const Results millimetres = results("u" + std::to_string(tag) + "_mm", text(true));
    ASSERT_TRUE(moves(metres)) << metres.output;
    ASSERT_EQ(metres.records.size(), c.records.size()) << metres.output;
    ASSERT_EQ(millimetres.records.size(), c.records.size()) << millimetres.output;
    for (size_t k = 0; k < c.records.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(k + 1));
      Results one_m, one_mm;
      one_m.records = {metres.records[k]};
      one_mm.records = {millimetres.records[k]};
      expect_scaled(one_m, one_mm, c.records[k]);
    }
    ASSERT_EQ(millimetres.fields.size(), metres.fields.size()) << millimetres.output;
    ASSERT_FALSE(metres.fields.empty()) << metres.output;
    for (size_t t = 0; t < metres.fields.size(); ++t) {
      Results one_m, one_mm;
      one_m.fields = {metres.fields[t]};
      one_mm.fields = {millimetres.fields[t]};
      expect_scaled(one_m, one_mm, metres.fields[t].table.rfind("OES", 0) == 0 ? c.elements : c.nodes);
    }
  }
}

}  // namespace
