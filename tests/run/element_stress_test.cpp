// Element stresses through vorsk-run on a NASTRAN model of bars, rods, quads
// and solids: both fibres of the shells (strength, function records, peak
// fields) and the default components of element stress functions, checked
// against modal sums of the modes and modal element stresses that NASTRAN
// printed for the file (its .f06 listing).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "csv_rows.hpp"
#include "printed_stresses.hpp"
#include "quillet/op2.hpp"
#include "run_program.hpp"
#include "test_host.hpp"

namespace {

using vorsk::test::ScratchDir;
using namespace vorsk::run::test;

using ElementStress = PrintedModel;

// The strength value of quads 6 and 7 is their largest von Mises stress over
// the lines, the corners and a cycle, over the allowable: of the fibre
// named, else the larger of the two, and the summary names its fibre.
TEST_F(ElementStress, ShellStrengthIsTheLargerOfItsTwoFibresUnlessOneIsNamed) {
  constexpr double kYield = 100.0;
  std::array<double, 2> largest{};  // top, bottom
  std::array<int, 2> at{};
  for (int which : {0, 1})
    for (int element : {6, 7})
      for (int grid : printed_.corners.at(element))
        for (const auto& q : q_) {
          const double v = cycle_von_mises(quad_stress(printed_, q, element, grid, which)) / kYield;
          if (v > largest[static_cast<size_t>(which)]) {
            largest[static_cast<size_t>(which)] = v;
            at[static_cast<size_t>(which)] = element;
          }
        }
  // The fibres differ enough for the wrong one to fail the check.
  ASSERT_GT(std::abs(largest[0] - largest[1]), 0.05 * std::max(largest[0], largest[1]));
  const int larger = largest[1] > largest[0] ? 1 : 0;
  const char* const names[] = {"top fibre", "bottom fibre"};
  struct Case {
    const char* key;
    int fibre;
  };
  const Case cases[] = {{"", larger}, {"fibre = \"both\"\n", larger}, {"fibre = \"top\"\n", 0}, {"fibre = \"bottom\"\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Outcome o = evaluate("strength", std::string("[[request]]\nkind = \"strength\"\nquantity = \"stress\"\n"
                                                       "elements = [7, 6]\nyield = 100.0\n") + c.key);
    ASSERT_EQ(o.status, 0) << o.output;
    const std::optional<StrengthLine> line = strength_line(o.output, "request[1] strength yield");
    ASSERT_TRUE(line) << o.output;
    const size_t f = static_cast<size_t>(c.fibre);
    EXPECT_NEAR(line->value, largest[f], 1e-4 * largest[f]) << o.output;
    EXPECT_EQ(line->element, at[f]) << o.output;
    EXPECT_EQ(line->rest, std::string(" (") + names[f] + ")") << o.output;
  }
}

// The strength of beam 12 and bar 13 is the largest over the event of the
// stress at their four stress points at both ends, each measured as the
// event kind measures it, from the element's own point records of the same
// event: a time event's von Mises stress (the magnitude of the stress along
// the axis), largest principal (its positive part) and smallest principal
// (its negative part); a frequency event's largest von Mises stress over a
// cycle (the magnitude of the complex stress); a random event's peak factor
// times the RMS stress. The beam's points differ, each end and point in turn
// holding the largest value.
TEST_F(ElementStress, BarAndBeamStrengthTakesEveryStressPointAtBothEnds) {
  const std::string time = "[model]\nfile = \"" + model_ +
                           "\"\n[event]\nkind = \"time\"\nstart = 0.0\nend = 0.1\nintervals = 2000\n"
                           "[damping]\nratio = 0.02\n"
                           "[[force]]\ngrid = 13\ncomponent = 1\ntable = [[0.0, 0.0], [0.005, 1.0], [0.01, 0.0]]\n"
                           "[[force]]\ngrid = 13\ncomponent = 2\ntable = [[0.0, 0.0], [0.003, -0.7], [0.008, 0.0]]\n";
  const std::string random = replace(replace(event_text(model_, ""), "\"frequency\"", "\"random\""),
                                     "component = 1\n", "component = 1\ntable = [[10.0, 1.0], [200.0, 1.0]]\n");
  const auto magnitude = [](const std::vector<Row>& rows, double (*of)(double)) {
    double most = 0.0;
    for (const Row& r : rows) most = std::max(most, of(r.re));
    return most;
  };
  struct Case {
    const char* what;
    std::string event, measure;
    std::function<double(const std::vector<Row>&)> of;  // a record's value
  };
  const Case cases[] = {
      {"time, von Mises", time, "von_mises",
       [&](const std::vector<Row>& r) { return magnitude(r, [](double s) { return std::abs(s); }); }},
      {"time, largest principal", time, "max_principal",
       [&](const std::vector<Row>& r) { return magnitude(r, [](double s) { return std::max(s, 0.0); }); }},
      {"time, smallest principal", time, "min_principal",
       [&](const std::vector<Row>& r) { return magnitude(r, [](double s) { return std::max(-s, 0.0); }); }},
      {"frequency", event_text(model_, ""), "von_mises",
       [](const std::vector<Row>& rows) {
         double most = 0.0;
         for (const Row& r : rows) most = std::max(most, std::abs(r.value()));
         return most;
       }},
      {"random", random, "von_mises", [](const std::vector<Row>& r) { return 3.0 * std::sqrt(power_law_area(r)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string requests;
    for (int point = 1; point <= 4; ++point)
      requests += "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements = [12, 13]\n"
                  "components = [1]\npoint = " + std::to_string(point) + "\n";
    requests += "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [13, 12]\nyield = 100.0\n"
                "measure = \"" + c.measure + "\"\n";
    std::ofstream(dir_.file("points.toml")) << c.event << requests;
    const Outcome o = run(dir_.file("points.toml") + " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    // Four points, two elements, two ends: 16 records.
    double largest = 0.0;
    int at = 0;
    for (int record = 1; record <= 16; ++record) {
      const std::string head = header("points", record);
      const int element = head.find("element 12 grid") != std::string::npos ? 12 : 13;
      const double v = c.of(read_csv(dir_.file("points_" + std::to_string(record) + ".csv")));
      if (v > largest) {
        largest = v;
        at = element;
      }
    }
    ASSERT_GT(largest, 0.0);
    const std::optional<StrengthLine> line = strength_line(o.output, "request[5] strength yield");
    ASSERT_TRUE(line) << o.output;
    EXPECT_NEAR(line->value, largest / 100.0, 1e-5 * largest / 100.0) << o.output;
    EXPECT_EQ(line->element, at) << o.output;
  }
}

// A copy of the modal file at `to` whose quad 6 has bottom-fibre stresses
// (normal x and y, shear, principal and von Mises) of 3e38 at its centre and
// corners in every mode.
void write_hot_bottom_fibre(const std::string& from, const std::string& to) {
  std::string bytes = text_of(from);
  quillet::Container op2;
  ASSERT_EQ(op2.load(from), 0);
  int patched = 0;
  for (const quillet::Table& t : op2.tables()) {
    if (t.name != "OES1X1") continue;
    for (size_t k = 1; k + 1 < t.records.size(); k += 2) {
      const quillet::Words ident = op2.words(t.records[k]);
      if (ident.size() < 10 || ident[2] != 144) continue;  // quads with corner stresses
      const quillet::Words data = op2.words(t.records[k + 1]);
      const size_t width = static_cast<size_t>(ident[9]);  // id, "CEN/", then 17 words per point
      ASSERT_EQ(width, 2u + 5u * 17u);
      for (size_t at = 0; at + width <= data.size(); at += width) {
        if (data[at] / 10 != 6) continue;
        std::vector<int32_t> entry(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + width));
        // Per point: its grid, then each fibre's distance, x, y, xy, angle, major, minor, von Mises.
        for (size_t point = 2; point < width; point += 17) {
          const size_t bottom =
              quillet::as_float(entry[point + 1]) < quillet::as_float(entry[point + 9]) ? point + 1 : point + 9;
          for (size_t w : {1, 2, 3, 5, 6, 7}) entry[bottom + w] = quillet::as_word(3e38f);
        }
        const std::string image(reinterpret_cast<const char*>(&data[at]), width * sizeof(int32_t));
        const size_t found = bytes.find(image);
        ASSERT_NE(found, std::string::npos);
        ASSERT_EQ(bytes.find(image, found + 1), std::string::npos);
        bytes.replace(found, image.size(), reinterpret_cast<const char*>(entry.data()), image.size());
        ++patched;
      }
    }
  }
  ASSERT_EQ(patched, 3) << "quad 6 in each of the three modes";
  write(to, bytes);
}

// A strength value that is not finite on one fibre fails the run, whichever
// fibres the request takes it from: quad 6's bottom fibre overflows (its
// stresses 3e38, the force 1e6 N). Its top fibre alone gives the larger
// top-fibre value of quads 6 and 7.
TEST_F(ElementStress, AStrengthValueThatIsNotFiniteOnOneFibreFailsTheRun) {
  const std::string hot = dir_.file("hot.op2");
  ASSERT_NO_FATAL_FAILURE(write_hot_bottom_fibre(model_, hot));
  constexpr double kForce = 1e6, kYield = 100.0;
  double top = 0.0;
  int at = 0;
  for (int element : {6, 7})
    for (int grid : printed_.corners.at(element))
      for (const auto& q : q_)
        if (const double v = cycle_von_mises(quad_stress(printed_, q, element, grid, 0)) * kForce / kYield; v > top) {
          top = v;
          at = element;
        }
  for (const char* fibre : {"", "fibre = \"both\"\n", "fibre = \"bottom\"\n", "fibre = \"top\"\n"}) {
    SCOPED_TRACE(fibre);
    std::ofstream(dir_.file("hot.toml")) << event_text(hot, "scale = 1e6\n[[request]]\nkind = \"strength\"\nquantity = "
                                                            "\"stress\"\nelements = [7, 6]\nyield = 100.0\n" +
                                                                std::string(fibre));
    const Outcome o = run(dir_.file("hot.toml") + " --quiet");
    if (std::string(fibre).find("top") != std::string::npos) {
      ASSERT_EQ(o.status, 0) << o.output;
      const std::optional<StrengthLine> line = strength_line(o.output, "request[1] strength yield");
      ASSERT_TRUE(line) << o.output;
      EXPECT_NEAR(line->value, top, 1e-4 * top) << o.output;
      EXPECT_EQ(line->element, at) << o.output;
      continue;
    }
    EXPECT_EQ(o.status, 2) << o.output;
    EXPECT_NE(o.output.find("request[1] strength yield is not finite at element 6"), std::string::npos) << o.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("hot.afu")));
  }
}

// Stress functions of quad 6 hold one fibre each: both fibres by default (the
// four corners' top records, then their bottom ones), one when it is named.
// Each record is the modal sum of the printed stresses of its corner and
// fibre, and its label (CSV header) says which fibre it holds.
TEST_F(ElementStress, ShellStressFunctionsHoldOneFibreEachAndSaySo) {
  const std::vector<int>& corners = printed_.corners.at(6);
  ASSERT_EQ(corners.size(), 4u);
  struct Case {
    const char* key;
    std::vector<int> fibres;  // of the records, corner by corner
  };
  const Case cases[] = {{"", {0, 1}}, {"fibre = \"bottom\"\n", {1}}, {"fibre = \"top\"\n", {0}}};
  const char* const names[] = {"top fibre", "bottom fibre"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Outcome o = evaluate("functions",
                               std::string("[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\n"
                                           "elements = [6]\ncomponents = [1, 2]\n") + c.key,
                               "--quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    // Per fibre and corner, the records of XX and YY (passes 1 and 2).
    int record = 0;
    for (int which : c.fibres) {
      for (int pass = 0; pass < 2; ++pass) {
        for (int grid : corners) {
          ++record;
          SCOPED_TRACE("record " + std::to_string(record) + ", grid " + std::to_string(grid));
          const std::string head = header("functions", record);
          EXPECT_NE(head.find(names[which]), std::string::npos) << head;
          EXPECT_EQ(head.find(names[1 - which]), std::string::npos) << head;
          const auto rows = read_csv(dir_.file("functions_" + std::to_string(record) + ".csv"));
          ASSERT_EQ(rows.size(), static_cast<size_t>(kLines));
          double scale = 0.0;
          std::vector<Complex> expected;
          for (const auto& q : q_) {
            expected.push_back(quad_stress(printed_, q, 6, grid, which)[static_cast<size_t>(pass)]);
            scale = std::max(scale, std::abs(expected.back()));
          }
          for (size_t n = 0; n < rows.size(); ++n)
            ASSERT_NEAR(std::abs(rows[n].value() - expected[n]), 0.0, 1e-4 * scale) << rows[n].x << " Hz";
        }
      }
    }
    EXPECT_NE(o.output.find("results  " + std::to_string(record) + " function record(s)"), std::string::npos)
        << o.output;
  }
}

// Without components an element stress function gives the von Mises stress,
// which bars, rods and shells all have: the von Mises formula of the modal
// sum of the printed stresses, taken in complex arithmetic (a frequency
// event's record is complex), per record; never the ZZ a line element or a
// shell does not carry.
TEST_F(ElementStress, ElementStressFunctionsDefaultToTheVonMisesStress) {
  struct Case {
    const char* what;
    int element;
    // The squared von Mises value of each record at a line (complex).
    std::function<std::vector<Complex>(const std::vector<Complex>&)> squares;
  };
  const Case cases[] = {
      {"bar", 13,
       [&](const std::vector<Complex>& q) {
         std::vector<Complex> out;
         for (size_t end = 0; end < 2; ++end) {
           const Complex s = modal_sum(q, [&](size_t k) { return printed_.bars[k].at(13)[end]; });
           out.push_back(s * s);
         }
         return out;
       }},
      {"rod", 14,
       [&](const std::vector<Complex>& q) {
         const Complex s = modal_sum(q, [&](size_t k) { return printed_.rods[k].at(14)[0]; });
         const Complex t = modal_sum(q, [&](size_t k) { return printed_.rods[k].at(14)[1]; });
         return std::vector<Complex>(2, s * s + 3.0 * t * t);
       }},
      {"quad, both fibres", 6,
       [&](const std::vector<Complex>& q) {
         std::vector<Complex> out;
         for (int which : {0, 1})
           for (int grid : printed_.corners.at(6)) {
             const auto s = quad_stress(printed_, q, 6, grid, which);
             out.push_back(s[0] * s[0] - s[0] * s[1] + s[1] * s[1] + 3.0 * s[2] * s[2]);
           }
         return out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = evaluate("default",
                               "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements = [" +
                                   std::to_string(c.element) + "]\n",
                               "--quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("peak 0 at"), std::string::npos) << o.output;
    std::vector<std::vector<Complex>> expected;  // per line, per record
    for (const auto& q : q_) expected.push_back(c.squares(q));
    const size_t records = expected.front().size();
    EXPECT_NE(o.output.find("results  " + std::to_string(records) + " function record(s)"), std::string::npos)
        << o.output;
    for (size_t r = 0; r < records; ++r) {
      SCOPED_TRACE(r + 1);
      EXPECT_NE(header("default", static_cast<int>(r + 1)).find("VONM"), std::string::npos);
      const auto rows = read_csv(dir_.file("default_" + std::to_string(r + 1) + ".csv"));
      ASSERT_EQ(rows.size(), static_cast<size_t>(kLines));
      double scale = 0.0;
      for (const auto& line : expected) scale = std::max(scale, std::sqrt(std::abs(line[r])));
      ASSERT_GT(scale, 0.0);
      for (size_t n = 0; n < rows.size(); ++n)
        ASSERT_NEAR(std::abs(rows[n].value()), std::sqrt(std::abs(expected[n][r])), 1e-4 * scale) << rows[n].x << " Hz";
    }
  }
}

// Peak stresses of quad 6 in the output OP2 file, one result set per fibre
// (subcases in evaluation order, labelled with the fibre): its entry holds
// each component's largest magnitude over the lines and the corners (xx, xy,
// yy in words 1-3).
TEST_F(ElementStress, PeakStressesOfAShellComeOnePerFibreWithTheFibreInTheirLabel) {
  std::array<std::array<double, 3>, 2> expected{};  // fibre, (xx, xy, yy)
  const std::vector<int>& corners = printed_.corners.at(6);
  for (int which : {0, 1})
    for (int grid : corners) {
      std::array<double, 3> peak{};
      for (const auto& q : q_) {
        const auto s = quad_stress(printed_, q, 6, grid, which);
        const double xx = std::abs(s[0]), xy = std::abs(s[2]), yy = std::abs(s[1]);
        peak = {std::max(peak[0], xx), std::max(peak[1], xy), std::max(peak[2], yy)};
      }
      for (size_t c = 0; c < 3; ++c) {
        double& most = expected[static_cast<size_t>(which)][c];
        most = std::max(most, peak[c]);
      }
    }
  struct Case {
    const char* key;
    std::vector<int> fibres;  // of the result sets in order
  };
  const Case cases[] = {{"", {0, 1}}, {"fibre = \"bottom\"\n", {1}}};
  const char* const names[] = {"top fibre", "bottom fibre"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Outcome o = evaluate("peaks", std::string("[[request]]\nkind = \"peak\"\nquantity = \"stress\"\n"
                                                    "elements = [6]\ncomponents = [1, 2, 3]\n") + c.key);
    ASSERT_EQ(o.status, 0) << o.output;
    quillet::Container op2;
    ASSERT_EQ(op2.load(dir_.file("peaks.op2")), 0);
    std::map<int, int> blocks;  // per subcase
    for (const quillet::Table& t : op2.tables()) {
      if (t.name != "OES1" || t.records.size() < 3) continue;
      const quillet::Words ident = op2.words(t.records[1]), data = op2.words(t.records[2]);
      ASSERT_EQ(ident.size(), 146u);
      const int subcase = ident[3];
      ASSERT_GE(subcase, 1);
      ASSERT_LE(subcase, static_cast<int>(c.fibres.size()));
      const int which = c.fibres[static_cast<size_t>(subcase - 1)];
      SCOPED_TRACE(names[which]);
      const std::string label(reinterpret_cast<const char*>(&ident[50 + 64]), 128);
      EXPECT_EQ(label.substr(0, label.find_last_not_of(' ') + 1), std::string("request[1] ") + names[which]);
      ASSERT_GE(data.size(), 4u);
      EXPECT_EQ(data[0], 61);
      for (size_t k = 0; k < 3; ++k) {
        const double want = expected[static_cast<size_t>(which)][k];
        EXPECT_NEAR(quillet::as_float(data[1 + k]), want, 1e-4 * want) << "word " << k + 1;
      }
      ++blocks[subcase];
    }
    EXPECT_EQ(blocks.size(), c.fibres.size());
    for (const auto& [subcase, count] : blocks) EXPECT_EQ(count, 3) << "one field per component, subcase " << subcase;
  }
}

// A stress contour of quad 6 at 76 Hz holds the top fibre at the element's
// centre (the mean of its corners) in its XX, XY and YY pairs (real and
// imaginary parts) and nothing in the out-of-plane ones XZ, YZ and ZZ, where
// the bottom fibre's plane stresses, which differ from the top's, must not go.
TEST_F(ElementStress, ShellStressContoursHoldTheTopFibreInPlaneAndNothingOutOfPlane) {
  constexpr double kAt = 76.0;
  const std::vector<Complex>& q = q_[static_cast<size_t>(kAt - kStart)];
  const std::vector<int>& corners = printed_.corners.at(6);
  std::array<std::array<Complex, 3>, 2> centre{};  // per fibre: xx, xy, yy
  for (int which : {0, 1})
    for (int grid : corners) {
      const auto s = quad_stress(printed_, q, 6, grid, which);  // xx, yy, xy
      const std::array<Complex, 3> entry_order{s[0], s[2], s[1]};
      for (size_t c = 0; c < 3; ++c) centre[static_cast<size_t>(which)][c] += entry_order[c] / static_cast<double>(corners.size());
    }
  double scale = 0.0;
  for (const Complex& v : centre[0]) scale = std::max(scale, std::abs(v));
  ASSERT_GT(std::abs(centre[1][2]), 0.1 * scale);  // the bottom fibre's YY: a value a slot would show

  const Outcome o = evaluate("contour", "[[request]]\nkind = \"contour\"\nquantity = \"stress\"\nelements = [6]\nat = [76.0]\n");
  ASSERT_EQ(o.status, 0) << o.output;
  quillet::Container op2;
  ASSERT_EQ(op2.load(dir_.file("contour.op2")), 0);
  int blocks = 0;
  for (const quillet::Table& t : op2.tables()) {
    if (t.name != "OES1" || t.records.size() < 3) continue;
    const quillet::Words data = op2.words(t.records[2]);
    ASSERT_EQ(data.size(), 13u) << "element 6: its id and six complex values";
    EXPECT_EQ(data[0], 61);
    for (size_t c = 0; c < 6; ++c) {
      const Complex want = c < 3 ? centre[0][c] : 0.0;
      const Complex got(quillet::as_float(data[1 + 2 * c]), quillet::as_float(data[2 + 2 * c]));
      EXPECT_NEAR(std::abs(got - want), 0.0, 1e-4 * scale) << "value " << c + 1 << ": " << got << ", not " << want;
    }
    ++blocks;
  }
  EXPECT_EQ(blocks, 1);
}

// Quads 16 and 17 are composite (PCOMP): the file holds the stresses of
// their plies only, no element stresses. A stress request of them, alone or
// with quad 6, is refused at its elements, naming them and why, before
// anything is evaluated or written.
TEST_F(ElementStress, ShellsWithoutElementStressesAreRefusedNamed) {
  struct Case {
    std::string request;
    const char* named;
  };
  const Case cases[] = {
      {"kind = \"peak\"\nelements = [6, 16, 17]", "elements 16, 17 "},
      {"kind = \"peak\"\nelements = [17, 16]", "elements 17, 16 "},
      {"kind = \"element_function\"\nelements = [16]", "element 16 "},
      {"kind = \"strength\"\nelements = [6, 17]\nyield = 1.0", "element 17 "},
      {"kind = \"contour\"\nelements = [16, 6]\nat = [100.0]", "element 16 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::ofstream(dir_.file("plies.toml")) << event_text(model_, "[[request]]\nquantity = \"stress\"\n" + c.request + "\n");
    const Outcome o = run(dir_.file("plies.toml") + " --quiet --out " + dir_.file("plies"));
    EXPECT_EQ(o.status, 1) << o.output;
    for (const std::string& said : {std::string("key 'request[1].elements'"),
                                   "no element stresses of " + std::string(c.named), std::string("composite shell")})
      EXPECT_NE(o.output.find(said), std::string::npos) << "no '" << said << "' in: " << o.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("plies"))) << "nothing is written";
  }
}

// Element components and fibres the run cannot evaluate are refused at their
// key, with the rule.
TEST_F(ElementStress, ComponentsAndFibresOutsideTheRulesAreRefusedWithTheRule) {
  struct Case {
    const char* what;
    std::string request;
    std::vector<std::string> said;
  };
  const std::string stress = "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements = [6]\n";
  const Case cases[] = {
      {"a set that is not 1 to n", stress + "components = [1, 2, 4]\n",
       {"request[1].components", "passes of the components 1 to n", "[1, 2] to [1, 2, 3, 4, 5, 6]", "11 von Mises",
        "one request per component"}},
      {"a measure among several", stress + "components = [1, 11]\n", {"request[1].components", "1 to n"}},
      {"a code that is no stress component", stress + "components = [7]\n",
       {"request[1].components", "1 to 6 (XX YY ZZ XY XZ YZ) or 11 to 14"}},
      {"an unknown fibre", stress + "fibre = \"middle\"\n", {"request[1].fibre", "top, bottom, both"}},
      {"a fibre of node results",
       "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [13]\nfibre = \"top\"\n",
       {"request[1].fibre", "only for stress requests"}},
      {"a fibre of a contour",
       "[[request]]\nkind = \"contour\"\nquantity = \"stress\"\nelements = [6]\nat = [100.0]\nfibre = \"top\"\n",
       {"request[1].fibre", "only for stress requests"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = evaluate("refused", c.request);
    EXPECT_EQ(o.status, 1) << o.output;
    for (const std::string& s : c.said) EXPECT_NE(o.output.find(s), std::string::npos) << "no '" << s << "' in: " << o.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.afu")));
  }
}

}  // namespace
