// vorsk-run on the sample beam: every result of a linear event scales with
// its input, however small or large the input is in the model's units, and
// the same beam and event given in m-kg-s and in mm-t-s give the same
// results, converted. Each run is compared with the run of the same event at
// the unit input: every value of every function record (the CSV files) and
// of every peak and RMS field (the contour file), to 1e-5 of the largest
// value of its record or field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "csv_rows.hpp"
#include "quillet/op2.hpp"
#include "run_program.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::test::Outcome;
using vorsk::run::test::read_csv;
using vorsk::run::test::Row;
using vorsk::run::test::run;

// A number written to round-trip.
std::string number(double x) {
  std::ostringstream s;
  s.precision(17);
  s << x;
  return s.str();
}

// A table of rows (abscissa, then one or two values), the values times
// `factor`.
std::string table_of(const std::vector<std::vector<double>>& rows, double factor) {
  std::string t = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    t += i == 0 ? "[" : ", [";
    for (size_t j = 0; j < rows[i].size(); ++j)
      t += (j == 0 ? "" : ", ") + number(j == 0 ? rows[i][j] : rows[i][j] * factor);
    t += "]";
  }
  return t + "]";
}

// What a run leaves: its function records (the CSV files, in order) and the
// tables of results in its contour file (name and the words of each record).
struct Results {
  std::vector<std::vector<Row>> records;
  struct Field {
    std::string table;
    std::vector<std::vector<int32_t>> records;
  };
  std::vector<Field> fields;
  std::string output;  // what the program said
};

bool is_normal(int32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return std::isnormal(f);
}

float as_float(int32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

// `got` is `factor` times `reference` (its contour fields `field_factor`
// times, where given: a random event's RMS values scale with the square root
// of its spectral densities): the same abscissas and records, each value
// within 1e-5 of its record's largest value (of a contour field: every
// result word, the words that are no numbers - keys, codes - alike).
void expect_scaled(const Results& reference, const Results& got, double factor, double field_factor = 0.0) {
  ASSERT_EQ(got.records.size(), reference.records.size()) << got.output;
  for (size_t k = 0; k < reference.records.size(); ++k) {
    const std::vector<Row>& want = reference.records[k];
    const std::vector<Row>& have = got.records[k];
    ASSERT_EQ(have.size(), want.size()) << "record " << k + 1;
    double peak = 0.0;
    for (const Row& r : want) peak = std::max(peak, std::abs(r.value()));
    size_t worst = 0;
    double off = -1.0;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(have[i].x, want[i].x) << "record " << k + 1 << ", point " << i;
      const double d = std::abs(have[i].value() - factor * want[i].value());
      if (d > off) {
        off = d;
        worst = i;
      }
    }
    if (!want.empty()) {
      EXPECT_LE(off, 1e-5 * std::abs(factor) * peak)
          << "record " << k + 1 << " at " << want[worst].x << ": " << have[worst].re << " against "
          << factor * want[worst].re << " (its peak " << factor * peak << ")";
    }
  }
  ASSERT_EQ(got.fields.size(), reference.fields.size()) << got.output;
  if (field_factor != 0.0) factor = field_factor;
  for (size_t t = 0; t < reference.fields.size(); ++t) {
    const Results::Field &want = reference.fields[t], &have = got.fields[t];
    ASSERT_EQ(have.table, want.table);
    ASSERT_EQ(have.records.size(), want.records.size()) << want.table;
    // The result records, each after its identification record (which
    // names the run): their numbers scaled, their keys and codes the same.
    double peak = 0.0;
    for (size_t r = 2; r < want.records.size(); r += 2)
      for (int32_t w : want.records[r])
        if (is_normal(w)) peak = std::max(peak, std::abs(static_cast<double>(as_float(w))));
    for (size_t r = 2; r < want.records.size(); r += 2) {
      ASSERT_EQ(have.records[r].size(), want.records[r].size()) << want.table << " record " << r;
      size_t worst = 0;
      double off = -1.0;
      for (size_t i = 0; i < want.records[r].size(); ++i) {
        const int32_t w = want.records[r][i], h = have.records[r][i];
        if (w != 0 && !is_normal(w)) {
          ASSERT_EQ(h, w) << want.table << " record " << r << " word " << i;
          continue;
        }
        const double d = std::abs(static_cast<double>(as_float(h)) - factor * as_float(w));
        if (d > off) {
          off = d;
          worst = i;
        }
      }
      EXPECT_LE(off, 1e-5 * std::abs(factor) * peak)
          << want.table << " record " << r << " word " << worst << ": " << as_float(have.records[r][worst])
          << " against " << factor * as_float(want.records[r][worst]) << " (its peak " << factor * peak << ")";
    }
  }
}

// The sample beam in a scratch folder; events run as a user runs them.
class InputScaling : public vorsk::run::test::SampleFolder {
 protected:
  // Runs the event as <name>.toml with --csv (exit 0); its results.
  Results results(const std::string& name, const std::string& text) {
    Results out;
    const Outcome o = run(event(name + ".toml", text) + " --quiet --csv");
    out.output = o.output;
    EXPECT_EQ(o.status, 0) << text << o.output;
    if (o.status != 0) return out;
    for (int k = 1; std::filesystem::exists(dir_.file(name + "_" + std::to_string(k) + ".csv")); ++k)
      out.records.push_back(read_csv(dir_.file(name + "_" + std::to_string(k) + ".csv")));
    const std::string contour = dir_.file(name + ".op2");
    if (std::filesystem::exists(contour)) {
      quillet::Container op2;
      EXPECT_EQ(op2.load(contour), 0) << op2.error_text();
      for (const quillet::Table& t : op2.tables()) {
        if (t.name.empty() || t.name[0] != 'O') continue;  // the result tables
        Results::Field field{t.name, {}};
        for (const quillet::Record& r : t.records) {
          const quillet::Words words = op2.words(r);
          field.records.emplace_back(words.begin(), words.end());
        }
        out.fields.push_back(std::move(field));
      }
    }
    return out;
  }

  // Whether a run gave any value that is not 0 (a record's, or a field's).
  static bool moves(const Results& r) {
    for (const auto& record : r.records)
      for (const Row& row : record)
        if (row.value() != 0.0) return true;
    for (const Results::Field& field : r.fields)
      for (size_t k = 2; k < field.records.size(); k += 2)
        for (int32_t w : field.records[k])
          if (is_normal(w)) return true;
    return false;
  }
};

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

// One event with one input along y (z for a drop), given in each form the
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
  text += "[damping]\nratio = 0.02\n";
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

const std::string kNodeFunctions =
    "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids "
    "= [21]\ncomponents = [2]\n"
    "[[request]]\nkind = \"node_function\"\nquantity = \"acceleration\"\ngrids "
    "= [11]\ncomponents = [2]\n";
const std::string kRootStress =
    "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements "
    "= [101]\ncomponents = [1]\n";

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

// A harmonic load with a phase, with extra points between the lines.
TEST_F(ScaledEvents, FrequencyEventsScaleWithTheirInput) {
  const Event e{"frequency",
                "start = 5.0\nend = 500.0\nintervals = 99\nextra_points = 2\n",
                "frequency",
                {{5.0, 1.0}, {200.0, 3.0}, {500.0, 0.5}},
                false,
                "phase = 30.0\n",
                kNodeFunctions + kRootStress +
                    "[[request]]\nkind = \"peak\"\nquantity = \"displacement\"\ngrids = "
                    "[6, 11, 21]\ncomponents = [2]\n"};
  check(e, {std::begin(kInputs), std::end(kInputs)}, {Form::Table, Form::Scaled, Form::Constant, Form::File});
}

// A half-sine pulse of 10 ms (or a step: the constant), 0.1 s.
TEST_F(ScaledEvents, TimeEventsScaleWithTheirInput) {
  const Event e{"time",
                "start = 0.0\nend = 0.1\nintervals = 1000\n",
                "time",
                {{0.0, 0.0}, {0.0025, 0.7071}, {0.005, 1.0}, {0.0075, 0.7071}, {0.01, 0.0}, {0.1, 0.0}},
                false,
                "",
                kNodeFunctions + kRootStress +
                    "[[request]]\nkind = \"peak\"\nquantity = \"acceleration\"\ngrids = "
                    "[6, 11, 21]\ncomponents = [2]\n"};
  check(e, {std::begin(kInputs), std::end(kInputs)}, {Form::Table, Form::Scaled, Form::Constant, Form::File});
}

// A PSD on the lines of 10 to 500 Hz, without and with extra points between
// them (where the PSD is interpolated between the written points).
TEST_F(ScaledEvents, RandomEventsScaleWithTheSquareOfTheirInput) {
  const std::string rms =
      "[[request]]\nkind = \"rms\"\nquantity = \"displacement\"\ngrids = [6, "
      "11, 21]\ncomponents = [2]\n";
  const std::string moment =
      "[[request]]\nkind = \"element_function\"\nquantity = "
      "\"force\"\nelements = [101]\ncomponents = [6]\n";
  for (const int extra : {0, 5}) {
    const std::string range =
        "start = 10.0\nend = 500.0\nintervals = 49\nextra_points = " + std::to_string(extra) + "\n";
    const std::vector<std::vector<double>> psd = {{10.0, 1.0}, {100.0, 2.0}, {500.0, 0.5}};
    const std::vector<Form> forms = {Form::Table, Form::Scaled, Form::Constant, Form::File};
    // Element results under a random base motion are refused: node results
    // there.
    check(Event{extra == 0 ? "random" : "random, extra points", range, "random", psd, true, "",
                kNodeFunctions + moment + rms},
          {kInputs[0]}, forms);
    check(Event{extra == 0 ? "random" : "random, extra points", range, "random", psd, true, "", kNodeFunctions + rms},
          {std::begin(kInputs) + 1, std::end(kInputs)}, forms);
  }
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
      {"forces", "[[force]]\ngrid = 21\ncomponent = 2\n", "[[force]]\ngrid = 11\ncomponent = 2\n", "[2]"},
      {"base accelerations", "[[base]]\ngrid = 1\ncomponent = 2\n", "[[base]]\ngrid = 1\ncomponent = 3\n", "[2, 3]"}};
  int tag = 0;
  for (const Pair& p : pairs)
    for (const bool scaled_key : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (scaled_key ? ", scale" : ", table"));
      ++tag;
      const auto text = [&](double s) {
        const double factor = scaled_key ? 1.0 : s * s;
        const std::string scale = scaled_key ? "scale = " + number(s) + "\n" : "";
        return "[model]\nfile = \"beam.op2\"\n[event]\nkind = "
               "\"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\n"
               "extra_points = 3\n[damping]\nratio = 0.02\n" +
               std::string(p.first) + scale + "table = " + table_of(psd, factor) + "\n" + p.second + scale +
               "table = " + table_of(psd, 0.5 * factor) +
               "\n[[cross]]\nfirst = 1\nsecond = 2\ntable = " + table_of(cross, factor) +
               "\n[[request]]\nkind = \"node_function\"\nquantity = "
               "\"displacement\"\n" +
               "grids = [21]\ncomponents = " + p.components +
               "\n[[request]]\nkind = \"rms\"\nquantity = \"acceleration\"\n" +
               "grids = [6, 11, 21]\ncomponents = " + p.components + "\n";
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
// the peaks of displacements, accelerations and the root's stress.
TEST_F(ScaledEvents, ResponseSpectraScaleWithTheirInput) {
  const Event e{"response spectrum",
                "start = 1.0\nend = 2000.0\nintervals = 200\n",
                "response_spectrum",
                {{1.0, 0.01}, {10.0, 0.1}, {100.0, 0.3}, {2000.0, 0.3}},
                false,
                "",
                "[[request]]\nkind = \"peak\"\nquantity = "
                "\"displacement\"\ngrids = [6, 11, 21]\ncomponents = [2]\n"
                "[[request]]\nkind = \"peak\"\nquantity = "
                "\"acceleration\"\ngrids = [6, 11, 21]\ncomponents = [2]\n"
                "[[request]]\nkind = \"peak\"\nquantity = \"stress\"\nelements "
                "= [101, 110]\ncomponents = [1]\n"};
  // The spectrum of a mode's base motion: forces are no input of it.
  check(e, {std::begin(kInputs) + 1, std::end(kInputs)}, {Form::Table, Form::Scaled, Form::Constant, Form::File});
}

// A drop's pulse at its speed, an impact from a height at its speed (the
// two scaled alike, so that the fall takes as long).
TEST_F(InputScaling, DropsScaleWithTheirSpeed) {
  const auto text = [](bool impact, double s) {
    return "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"drop\"\nend = "
           "0.1\n[damping]\nratio = 0.02\n[drop]\n"
           "type = \"" +
           std::string(impact ? "impact" : "pulse") + "\"\nspeed = " + number(3.0 * s) + "\n" +
           (impact ? "height = " + number(0.015 * s) + "\n" : "") +
           "duration = 0.005\nstep = 0.00005\ngrid = 1\ncomponent = 3\n"
           "[[request]]\nkind = \"node_function\"\nquantity = "
           "\"acceleration\"\ngrids = [21]\ncomponents = [3]\n"
           "[[request]]\nkind = \"node_function\"\nquantity = "
           "\"displacement\"\ngrids = [11]\ncomponents = [3]\n"
           "[[request]]\nkind = \"element_function\"\nquantity = "
           "\"stress\"\nelements = [101]\ncomponents = [1]\n"
           "[[request]]\nkind = \"peak\"\nquantity = \"acceleration\"\ngrids = "
           "[6, 11, 21]\ncomponents = [3]\n";
  };
  for (const bool impact : {false, true}) {
    SCOPED_TRACE(impact ? "impact" : "pulse");
    const std::string tag = impact ? "impact" : "pulse";
    const Results unit = results(tag + "_0", text(impact, 1.0));
    ASSERT_TRUE(moves(unit)) << unit.output;
    for (size_t k = 0; k < std::size(kScales); ++k) {
      SCOPED_TRACE("scale " + number(kScales[k]));
      expect_scaled(unit, results(tag + "_" + std::to_string(k + 1), text(impact, kScales[k])), kScales[k]);
    }
  }
}

}  // namespace
