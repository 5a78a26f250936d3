// vorsk-run on the sample beam written again with its modes scaled by a:
// every mode shape and element result times a, generalised mass a^2 and
// generalised stiffness lambda a^2. That is the same structure (a modal file
// may normalise its modes any way, and in any unit system), so every result
// of every event kind is the one of the mass-normalised modes: each value of
// every function record and contour, peak and RMS field to 1e-5 of the
// largest value of its record or field, and the strength values printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "csv_rows.hpp"
#include "modal_variants.hpp"
#include "quillet/op2.hpp"
#include "run_results.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::test::expect_scaled;
using vorsk::run::test::number;
using vorsk::run::test::request;
using vorsk::run::test::Results;
using vorsk::run::test::Row;
using vorsk::run::test::table_of;

// The tip's displacement and the middle's acceleration along y; the root
// bar's stress at its point C (a record at each end) and its bending moment.
const std::string kNodeFunctions = request("node_function", "displacement", "grids = [21]", "2") +
                                   request("node_function", "acceleration", "grids = [11]", "2");
const std::string kRootStress = request("element_function", "stress", "elements = [101]", "1");
const std::string kRootMoment = request("element_function", "force", "elements = [101]", "6");
const std::string kStressPeaks = request("peak", "stress", "elements = [101, 110]", "1");
// Strength values of three bars against a yield and an ultimate allowable
// (in Pa; the mm-t-s runs read them as MPa, which changes no comparison).
const std::string kStrength =
    "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nyield = 2.5e8\n"
    "ultimate = 4e8\nlocation = \"element\"\n"
    "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nyield = 2.5e8\n";
std::string peaks(const char* kind, const char* quantity, const char* components) {
  return request(kind, quantity, "grids = [6, 11, 21]", components);
}
// Contours of the displacements and of the bars' stresses at the points `at`.
std::string contours(const std::string& at) {
  return "[[request]]\nkind = \"contour\"\nquantity = \"displacement\"\ngrids = [6, 11, 21]\nat = " + at +
         "\n[[request]]\nkind = \"contour\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nat = " + at + "\n";
}

// One event of each kind: its [event] keys and inputs, base motions and drop
// speeds in the model's length unit (`length` of them to the metre), and its
// requests, node and element results of every form the kind gives.
struct Case {
  const char* name;
  std::string (*event)(double length);
  std::string requests;
};

const Case kCases[] = {
    {"frequency, force with a phase, extra points",
     [](double) {
       return std::string(
           "kind = \"frequency\"\nstart = 5.0\nend = 500.0\nintervals = 99\nextra_points = 2\n"
           "[[force]]\ngrid = 21\ncomponent = 2\nphase = 30.0\ntable = [[5.0, 1.0], [200.0, 3.0], [500.0, 0.5]]\n");
     },
     kNodeFunctions + kRootStress + kRootMoment + peaks("peak", "displacement", "2") + kStrength +
         contours("[100.0, 250.0]")},
    {"time, base acceleration",
     [](double length) {
       return "kind = \"time\"\nstart = 0.0\nend = 0.1\nintervals = 1000\n"
              "[[base]]\ngrid = 1\ncomponent = 2\ntable = " +
              table_of({{0.0, 0.0}, {0.0025, 0.7071}, {0.005, 1.0}, {0.0075, 0.7071}, {0.01, 0.0}, {0.1, 0.0}},
                       9.81 * length) +
              "\n";
     },
     kNodeFunctions + kRootStress + peaks("peak", "acceleration", "2") + kStrength + contours("[0.005, 0.02]")},
    {"random, force",
     [](double) {
       return "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\n"
              "[[force]]\ngrid = 21\ncomponent = 2\ntable = " +
              table_of({{10.0, 1.0}, {100.0, 2.0}, {500.0, 0.5}}, 1.0) + "\n";
     },
     kNodeFunctions + kRootMoment + peaks("rms", "displacement", "2") + kStrength},
    {"random, extra points, base displacement",
     [](double length) {
       return "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\nextra_points = 5\n"
              "base_quantity = \"displacement\"\n[[base]]\ngrid = 1\ncomponent = 2\ntable = " +
              table_of({{10.0, 1e-10}, {500.0, 1e-10}}, length * length) + "\n";
     },
     kNodeFunctions + peaks("rms", "displacement", "2")},
    {"random, extra points, cross-spectrum of two forces",
     [](double) {
       return "kind = \"random\"\nstart = 10.0\nend = 500.0\nintervals = 49\nextra_points = 3\n"
              "[[force]]\ngrid = 21\ncomponent = 2\ntable = " +
              table_of({{10.0, 1.0}, {100.0, 2.0}, {500.0, 0.5}}, 1.0) +
              "\n[[force]]\ngrid = 11\ncomponent = 2\ntable = " +
              table_of({{10.0, 0.5}, {100.0, 1.0}, {500.0, 0.25}}, 1.0) +
              "\n[[cross]]\nfirst = 1\nsecond = 2\ntable = " +
              table_of({{10.0, 0.4, 0.2}, {100.0, 0.6, -0.5}, {500.0, 0.1, 0.1}}, 1.0) + "\n";
     },
     request("node_function", "displacement", "grids = [21]", "2") + kRootMoment + peaks("rms", "acceleration", "2")},
    {"response spectrum, base acceleration",
     [](double length) {
       return "kind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\nintervals = 200\n"
              "[[base]]\ngrid = 1\ncomponent = 2\ntable = " +
              table_of({{1.0, 10.0}, {10.0, 100.0}, {100.0, 300.0}, {2000.0, 300.0}}, length) + "\n";
     },
     peaks("peak", "displacement", "2") + peaks("peak", "acceleration", "2") + kStressPeaks + kStrength},
    {"ddam",
     [](double) { return std::string("kind = \"ddam\"\n[[base]]\ngrid = 1\ncomponent = 2\n"); },
     peaks("peak", "acceleration", "2") + kStressPeaks},
    {"drop, pulse",
     [](double length) {
       return "kind = \"drop\"\nend = 0.1\n[drop]\ntype = \"pulse\"\nspeed = " + number(0.03 * length) +
              "\nduration = 0.005\nstep = 0.00005\ngrid = 1\ncomponent = 2\n";
     },
     kNodeFunctions + kRootStress + peaks("peak", "acceleration", "2") + kStrength},
    {"drop, impact",
     [](double length) {
       return "kind = \"drop\"\nend = 0.1\n[drop]\ntype = \"impact\"\nspeed = " + number(0.03 * length) +
              "\nheight = " + number(1.5e-4 * length) + "\nduration = 0.005\nstep = 0.00005\ngrid = 1\ncomponent = 2\n";
     },
     kNodeFunctions + kRootStress + peaks("peak", "acceleration", "2") + kStrength},
    {"transfer function",
     [](double) {
       return std::string(
           "kind = \"transfer_function\"\nstart = 1.0\nend = 400.0\nintervals = 399\n[[force]]\ngrid = 21\n"
           "component = 2\n");
     },
     kNodeFunctions + kRootStress},
    {"transmissibility",
     [](double) {
       return std::string(
           "kind = \"transmissibility\"\nstart = 1.0\nend = 400.0\nintervals = 399\n[[base]]\ngrid = 1\n"
           "component = 2\n");
     },
     kNodeFunctions + kRootStress},
};

// The event file of `c` on the modal file `model` in `units`, damped 2 % where
// the kind reads damping.
std::string event_text(const Case& c, const std::string& model, bool millimetres) {
  std::string event = c.event(millimetres ? 1e3 : 1.0);
  // [damping] after the [event] keys, before the inputs, where the kind
  // reads it (a response spectrum's and a DDAM shock's modes combine
  // without it).
  const size_t inputs = std::min({event.find("[["), event.find("[drop]"), event.size()});
  if (event.rfind("kind = \"response_spectrum\"", 0) != 0 && event.rfind("kind = \"ddam\"", 0) != 0)
    event.insert(inputs, "[damping]\nratio = 0.02\n");
  return "[model]\nfile = \"" + model + "\"\nunits = \"" + (millimetres ? "mm-t-s" : "m-kg-s") + "\"\n[event]\n" +
         event + c.requests;
}

// The sample beam and, beside it, the beam with its modes scaled.
class ModeNormalisation : public vorsk::run::test::RunFolder {
 protected:
  // Writes the beam (in mm-t-s where asked) with its modes times a as
  // `name`.
  void write_beam(const std::string& name, double a, bool millimetres) {
    quillet::ModalModel m = vorsk::run::sample_beam_model();
    if (millimetres) m = vorsk::run::test::in_millimetres(std::move(m));
    const std::vector<double> factors(m.lama.size(), a);
    ASSERT_EQ(quillet::write_modal_file(dir_.file(name), vorsk::run::test::with_modes_scaled(std::move(m), factors)), 0);
  }
};

// Each event kind in each unit system, a case of its own: an index of
// kCases, and whether the model is in mm-t-s.
class ModeScales : public ModeNormalisation, public ::testing::WithParamInterface<std::tuple<size_t, bool>> {};
INSTANTIATE_TEST_SUITE_P(Kinds, ModeScales, ::testing::Combine(::testing::Range<size_t>(0, std::size(kCases)), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& p) {
                           std::string name;
                           bool word = false;
                           for (const char c : std::string(kCases[std::get<0>(p.param)].name)) {
                             const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
                             if (alnum && !word && !name.empty()) name += '_';
                             if (alnum) name += c;
                             word = alnum;
                           }
                           return name + (std::get<1>(p.param) ? "_mm_t_s" : "_m_kg_s");
                         });

// Every event kind, node and element results and strength, at the extreme
// scales in both unit systems and at 1e-4 between them (generalised masses
// of 1e-16, 1e8 and 1e-8; stiffnesses from 1e-12 to 1.6e16): the same
// results as the mass-normalised modes'.
TEST_P(ModeScales, EveryEventKindGivesTheSameResultsForAnyScaleOfTheModes) {
  const double scales[] = {1e-8, 1e-4, 1e4};
  const Case& c = kCases[std::get<0>(GetParam())];
  const bool mm = std::get<1>(GetParam());
  const std::string units = mm ? "mm" : "m";
  const auto beam = [&](size_t k) { return units + "_scaled_" + std::to_string(k) + ".op2"; };
  write_beam(units + "_unit.op2", 1.0, mm);
  for (size_t k = 0; k < std::size(scales); ++k) write_beam(beam(k), scales[k], mm);
  SCOPED_TRACE(std::string(c.name) + (mm ? ", mm-t-s" : ", m-kg-s"));
  const std::string run = units + "1";
  const Results unit = results(run + "_unit", event_text(c, units + "_unit.op2", mm));
  ASSERT_TRUE(moves(unit)) << unit.output;
  for (size_t k = 0; k < std::size(scales); ++k) {
    SCOPED_TRACE("modes times " + number(scales[k]));
    const Results scaled = results(run + "_scaled_" + std::to_string(k), event_text(c, beam(k), mm));
    expect_scaled(unit, scaled, 1.0);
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

// A flat force PSD of 1 N^2/Hz at the tip, 10 to 100 Hz at 900 intervals:
// the tip's displacement has the RMS 0.001949 m and, at 16 Hz, the PSD
// 7.11e-7 m^2/Hz (|H|^2 of the frequency event's unit force), its peak at the
// line of 16.7 Hz by the first natural frequency (16.71 Hz), whatever the
// scale of the modes; the frequency event of a unit force over the same band
// peaks there at 0.00193 m. The modes at 1e-4 and 1e-7 give generalised stiffnesses of
// 1e-5 and below, in m-kg-s as in mm-t-s.
TEST_F(ModeNormalisation, TheTipsRandomAndHarmonicResponseStaysAtItsResonance) {
  const std::string band = "start = 10.0\nend = 100.0\nintervals = 900\n[damping]\nratio = 0.02\n"
                           "[[force]]\ngrid = 21\ncomponent = 2\n";
  const std::string tip = request("node_function", "displacement", "grids = [21]", "2");
  const auto random = [&](const std::string& model) {
    return "[model]\nfile = \"" + model + "\"\n[event]\nkind = \"random\"\n" + band +
           "table = [[10.0, 1.0], [100.0, 1.0]]\n" + tip;
  };
  const auto harmonic = [&](const std::string& model) {
    return "[model]\nfile = \"" + model + "\"\n[event]\nkind = \"frequency\"\n" + band + tip;
  };
  const auto at = [](const std::vector<Row>& rows, double hz) {
    return std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return std::abs(r.x - hz) < 1e-4; });
  };
  const auto peak = [](const std::vector<Row>& rows) {
    return std::max_element(rows.begin(), rows.end(),
                            [](const Row& a, const Row& b) { return std::abs(a.value()) < std::abs(b.value()); });
  };
  write_beam("unit.op2", 1.0, false);
  const Results psd = results("psd_1", random("unit.op2"));
  const Results response = results("response_1", harmonic("unit.op2"));
  ASSERT_EQ(psd.records.size(), 1u) << psd.output;
  ASSERT_EQ(response.records.size(), 1u) << response.output;
  EXPECT_NEAR(printed_rms(psd, "1_(21Y+)"), 0.001949, 0.0000005) << psd.output;
  ASSERT_NE(at(psd.records[0], 16.0), psd.records[0].end());
  EXPECT_NEAR(at(psd.records[0], 16.0)->re, 7.11e-7, 0.005e-7);
  EXPECT_NEAR(peak(psd.records[0])->x, 16.7, 1e-4);
  EXPECT_NEAR(std::abs(peak(response.records[0])->value()), 0.00193, 0.000005);
  EXPECT_NEAR(peak(response.records[0])->x, 16.7, 1e-4);
  // |H|^2 of the frequency event is the PSD of a unit force PSD.
  const double h = std::abs(at(response.records[0], 16.0)->value());
  EXPECT_NEAR(h * h, at(psd.records[0], 16.0)->re, 1e-5 * h * h);

  for (const double a : {1e-4, 1e-7}) {
    for (const bool mm : {false, true}) {
      SCOPED_TRACE("modes times " + number(a) + (mm ? ", mm-t-s" : ", m-kg-s"));
      const std::string model = std::string(mm ? "mm_" : "m_") + number(a) + ".op2";
      write_beam(model, a, mm);
      // The force is in N in both unit systems: the tip's displacement and its
      // PSD in mm are 1e3 and 1e6 of those in m.
      const double length = mm ? 1e3 : 1.0;
      const Results scaled_psd = results("psd", random(model));
      const Results scaled_response = results("response", harmonic(model));
      EXPECT_NEAR(printed_rms(scaled_psd, "1_(21Y+)"), 0.001949 * length, 0.0000005 * length) << scaled_psd.output;
      expect_scaled(psd, scaled_psd, length * length);
      expect_scaled(response, scaled_response, length);
    }
  }
}

}  // namespace
