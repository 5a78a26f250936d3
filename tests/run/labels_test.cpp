// What vorsk-run tells a reader of its results: the CSV header and the plot
// of every function record name the quantity, the component, the place
// (grid, or element with its grid and fibre or stress point) and the unit;
// the summary names element fields and warns where a result cannot be
// trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "csv_rows.hpp"
#include "op2_builder.hpp"
#include "printed_f06.hpp"
#include "run_program.hpp"
#include "test_host.hpp"

namespace {

using vorsk::run::test::EndForces;
using vorsk::run::test::first_line;
using vorsk::run::test::Outcome;
using vorsk::run::test::printed_top_fibre;
using vorsk::run::test::read_csv;
using vorsk::run::test::read_f06;
using vorsk::run::test::Row;
using vorsk::run::test::run;
using vorsk::run::test::text_of;
using vorsk::test::Op2Builder;
using vorsk::test::ScratchDir;

// The title and the ordinate axis' name of a plot (its rotated text).
struct PlotTexts {
  std::string title, ordinate;
};
PlotTexts plot_texts(const std::string& path) {
  const std::string svg = text_of(path);
  PlotTexts t;
  std::smatch m;
  if (std::regex_search(svg, m, std::regex("<text[^>]*font-size=\"13\">([^<]*)</text>"))) t.title = m[1];
  if (std::regex_search(svg, m, std::regex("<text[^>]*rotate\\(-90[^>]*>([^<]*)</text>"))) t.ordinate = m[1];
  return t;
}

// A record's texts and the words each of them must hold.
struct LabelCase {
  const char* what;
  std::string csv, svg;
  std::vector<std::string> words;
};

void expect_named(const LabelCase& c) {
  SCOPED_TRACE(c.what);
  const std::string header = first_line(c.csv);
  const PlotTexts plot = plot_texts(c.svg);
  ASSERT_FALSE(plot.title.empty()) << text_of(c.svg).substr(0, 600);
  for (const std::string& text : {header, plot.title, plot.ordinate}) {
    for (const std::string& w : c.words) EXPECT_NE(text.find(w), std::string::npos) << "no '" << w << "' in: " << text;
    EXPECT_EQ(text.find("  "), std::string::npos) << "a double space in: " << text;
  }
}

const char* kBeamEvent = R"([model]
file = "beam.op2"
[event]
kind = "frequency"
start = 1.0
end = 100.0
intervals = 99
[[force]]
grid = 21
component = 2
[[request]]
kind = "node_function"
quantity = "displacement"
grids = [21, 11]
components = [2, 3]
[[request]]
kind = "element_function"
quantity = "stress"
elements = [101]
components = [1]
point = 2
)";

// A node record of a request of several records, and a bar's stress at its
// second stress point at both of its ends (two records of one request).
TEST(Labels, NodeAndBarStressRecordsNameQuantityComponentPlaceAndUnit) {
  ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  std::ofstream(dir.file("labels.toml")) << kBeamEvent;
  const Outcome o = run(dir.file("labels.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  // Records: grid 21 T2, grid 11 T2, grid 21 T3, grid 11 T3 (T3 all zero:
  // a plot without axes), then element 101 at grids 1 and 2.
  const auto file = [&](int record, const char* ext) { return dir.file("labels_" + std::to_string(record) + ext); };
  const LabelCase cases[] = {
      {"grid 11 along y", file(2, ".csv"), file(2, ".svg"), {"grid 11", "displacement", "T2", "(m)"}},
      {"grid 21 along y", file(1, ".csv"), file(1, ".svg"), {"grid 21", "displacement", "T2", "(m)"}},
      {"bar end A", file(5, ".csv"), file(5, ".svg"), {"element 101", "grid 1", "stress", "XX", "point D", "(Pa)"}},
      {"bar end B", file(6, ".csv"), file(6, ".svg"), {"element 101", "grid 2", "stress", "XX", "point D", "(Pa)"}},
  };
  for (const LabelCase& c : cases) expect_named(c);
  // The summary's line of each record says the same.
  for (const char* said : {"Hz; grid 21 displacement T2 (m)\n", "Hz; grid 11 displacement T2 (m)\n",
                           "Hz; element 101 grid 1 stress XX point D (Pa)\n", "Hz; element 101 grid 2 stress XX point D (Pa)\n"})
    EXPECT_NE(o.output.find(said), std::string::npos) << said << " not in:\n" << o.output;
}

// A shell's stress: element, corner grid, component and fibre, and the
// fibre named is the one whose stresses the record holds: at corner grid 4
// of quad 6 the sum over the modes of the printed stress of the +t/2 fibre
// times the modal response (the f06's modes: unit generalized masses, the
// force's grid 13 T1 in each eigenvector).
TEST(Labels, ShellStressRecordsNameTheFibreTheyHold) {
  const auto model = vorsk::test::nastran_file("mode_solid_shell_bar.op2");
  const auto f06 = vorsk::test::nastran_file("mode_solid_shell_bar.f06");
  if (!model || !f06) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  const auto printed = printed_top_fibre(read_f06(*f06), 6, 4);
  const double hz[3] = {71.26832, 75.95746, 125.7872}, phi[3] = {-0.3634747, -1.519384, 0.1449839};
  ASSERT_EQ(printed.size(), 3u);
  ScratchDir dir;
  std::ofstream(dir.file("shell.toml")) << "[model]\nfile = \"" << *model
                                        << "\"\n[event]\nkind = \"frequency\"\nstart = 60.0\nend = 80.0\nintervals = 20\n"
                                           "[damping]\nratio = 0.02\n[[force]]\ngrid = 13\ncomponent = 1\n"
                                           "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\n"
                                           "elements = [6]\ncomponents = [1, 2]\nfibre = \"top\"\n"
                                           "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\n"
                                           "elements = [6]\ncomponents = [4]\nfibre = \"top\"\n";
  const Outcome o = run(dir.file("shell.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  // Quad 6 joins grids 4, 1, 14 and 15: one record each, component after
  // component (a shell has no ZZ).
  const char* const components[] = {"XX", "YY", "XY"};
  const int passes[] = {0, 1, 2};
  for (int c = 0; c < 3; ++c) {
    for (int corner = 0; corner < 4; ++corner) {
      const std::string base = dir.file("shell_" + std::to_string(4 * passes[c] + corner + 1));
      expect_named({"quad corner", base + ".csv", base + ".svg", {"element 6", "grid ", "stress", components[c], "top fibre", "(Pa)"}});
    }
    SCOPED_TRACE(components[c]);
    const std::string corner4 = dir.file("shell_" + std::to_string(4 * passes[c] + 1) + ".csv");
    ASSERT_NE(first_line(corner4).find("grid 4 "), std::string::npos) << first_line(corner4);
    const auto rows = read_csv(corner4);
    ASSERT_GE(rows.size(), 21u);
    for (const Row& row : rows) {
      const double w = 2 * std::numbers::pi * row.x;
      std::complex<double> expected = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double wn = 2 * std::numbers::pi * hz[k];
        expected += printed[static_cast<size_t>(k)][static_cast<size_t>(c)] * phi[k] / std::complex<double>(wn * wn - w * w, 2 * 0.02 * wn * w);
      }
      EXPECT_NEAR(std::abs(row.value() - expected), 0.0, 2e-3 * std::abs(expected)) << row.x << " Hz";
    }
  }
}

// A bar's, beam's and rod's force records hold, at each of the element's
// grids, the force or moment that acts on the element there, in the
// element's system, as their labels say: at end B NASTRAN's printed internal
// forces (AX the axial force, SY and SZ the shears of planes 1 and 2, TX the
// torque, BY the plane-2 bending moment negated, BZ the plane-1 one), at end
// A the same with the opposite sign. Each record is the sum over the modes
// of the printed forces so taken times the modal response to the force at
// grid 13 T1 (unit generalized masses); moments are in the moment unit. A
// rod's stress records name no stress point, a bar's do.
TEST(Labels, ElementForceRecordsAreTheForcesOnTheElementAtItsGrids) {
  const auto model = vorsk::test::nastran_file("mode_solid_shell_bar.op2");
  const auto f06 = vorsk::test::nastran_file("mode_solid_shell_bar.f06");
  if (!model || !f06) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  const auto printed = read_f06(*f06);
  ASSERT_EQ(printed.modes(), 3u);
  // The elements' grids (end A, end B) as the file's GEOM2 joins them.
  const std::map<int, std::pair<int, int>> ends = {{13, {19, 23}}, {12, {18, 22}}, {14, {20, 24}}};
  ScratchDir dir;
  std::ofstream(dir.file("ends.toml")) << "[model]\nfile = \"" << *model
                                       << "\"\nunits = \"in-lbf-s\"\n[event]\nkind = \"frequency\"\nstart = 60.0\n"
                                          "end = 80.0\nintervals = 20\n[damping]\nratio = 0.02\n[[force]]\ngrid = 13\n"
                                          "component = 1\n[[request]]\nkind = \"element_function\"\nquantity = \"force\"\n"
                                          "elements = [13, 12]\ncomponents = [1, 2, 3, 4, 5, 6]\n[[request]]\n"
                                          "kind = \"element_function\"\nquantity = \"force\"\nelements = [14]\n"
                                          "components = [1]\n[[request]]\nkind = \"element_function\"\n"
                                          "quantity = \"force\"\nelements = [14]\ncomponents = [4]\n[[request]]\n"
                                          "kind = \"element_function\"\nquantity = \"stress\"\nelements = [14, 13]\n"
                                          "components = [1]\n";
  const Outcome o = run(dir.file("ends.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  const char* const components[] = {"AX", "SY", "SZ", "TX", "BY", "BZ"};
  const std::regex force_label("element (\\d+) grid (\\d+) force ([A-Z]{2}) on the element \\(([^)]*)\\)");
  int forces = 0, stresses = 0;
  for (int record = 1;; ++record) {
    const std::string csv = dir.file("ends_" + std::to_string(record) + ".csv");
    if (!std::filesystem::exists(csv)) break;
    const std::string header = first_line(csv);
    SCOPED_TRACE(header);
    std::smatch m;
    if (header.find(" stress ") != std::string::npos) {
      ++stresses;
      const bool bar = header.find("element 13 ") != std::string::npos;
      EXPECT_EQ(header.find(" point ") != std::string::npos, bar);
      if (bar) {
        EXPECT_NE(header.find("stress XX point C (psi)"), std::string::npos);
      }
      continue;
    }
    ASSERT_TRUE(std::regex_search(header, m, force_label));
    ++forces;
    const int element = std::stoi(m[1]), grid = std::stoi(m[2]);
    const auto c = static_cast<size_t>(std::find(std::begin(components), std::end(components), m[3].str()) - std::begin(components));
    ASSERT_LT(c, 6u);
    EXPECT_EQ(m[4], c < 3 ? "lbf" : "lbf in");
    const auto& [a, b] = ends.at(element);
    ASSERT_TRUE(grid == a || grid == b);
    const int end = grid == a ? 0 : 1;
    const double sign = end == 0 ? -1.0 : 1.0;
    const auto rows = read_csv(csv);
    ASSERT_GE(rows.size(), 21u);
    std::vector<std::complex<double>> expected;
    double largest = 0.0;
    for (const Row& row : rows) {
      const double w = 2 * std::numbers::pi * row.x;
      std::complex<double> sum = 0.0;
      for (size_t k = 0; k < printed.modes(); ++k) {
        const EndForces& f = printed.end_forces[k].at({element, end});
        const double q[6] = {f.axial, f.shear1, f.shear2, f.torque, -f.moment2, f.moment1};
        const double wn = 2 * std::numbers::pi * printed.hz[k];
        sum += sign * q[c] * printed.shapes[k].at(13)[0] / std::complex<double>(wn * wn - w * w, 2 * 0.02 * wn * w);
      }
      expected.push_back(sum);
      largest = std::max(largest, std::abs(sum));
    }
    ASSERT_GT(largest, 0.0);
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_NEAR(std::abs(rows[i].value() - expected[i]), 0.0, 2e-3 * largest) << rows[i].x << " Hz";
  }
  EXPECT_EQ(forces, 2 * 2 * 6 + 2 * 2);  // bar and beam: six components at two grids; the rod's AX and TX
  EXPECT_EQ(stresses, 2 * 2);
}

// A shell's force records hold its resultants, per unit width: NXX, NYY,
// NXY, QXZ and QYZ in the force unit per length unit of the model's units,
// per unit force in a transfer function, their square per Hz in a random
// event (the RMS in the unit itself). A rod's stress records name no stress
// point, in their record names either (the element, its grid, the component):
// in events of their own excitation and per unit force.
TEST(Labels, ShellResultantsArePerUnitWidthAndRodRecordNamesNameNoStressPoint) {
  const auto model = vorsk::test::nastran_file("mode_solid_shell_bar.op2");
  if (!model) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  struct Case {
    const char* kind;
    const char* units;
    int component;
    const char* label;  // quad 6's record at grid 4 from its quantity on
    const char* rms;    // the summary's RMS unit before the label ("": none)
  } cases[] = {
      {"frequency", "m-kg-s", 1, "force NXX (N/m)", ""},
      {"frequency", "mm-t-s", 2, "force NYY (N/mm)", ""},
      {"frequency", "in-lbf-s", 4, "force NXY (lbf/in)", ""},
      {"frequency", "ft-slug-s", 5, "force QXZ (lbf/ft)", ""},
      {"transfer_function", "in-lbf-s", 6, "force QYZ (lbf/in per unit force)", ""},
      {"random", "m-kg-s", 1, "force NXX ((N/m)^2/Hz)", " N/m; "},
  };
  ScratchDir dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.kind) + " " + k.units + " " + std::to_string(k.component));
    std::ofstream(dir.file("width.toml"))
        << "[model]\nfile = \"" << *model << "\"\nunits = \"" << k.units << "\"\n[event]\nkind = \"" << k.kind
        << "\"\nstart = 60.0\nend = 80.0\nintervals = 20\n[[force]]\ngrid = 13\ncomponent = 1\n"
        << (std::string(k.kind) == "random" ? "table = [[60.0, 1.0], [80.0, 1.0]]\n" : "")
        << "[[request]]\nkind = \"element_function\"\nquantity = \"force\"\nelements = [6]\ncomponents = ["
        << k.component
        << "]\n[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements = [14]\ncomponents = [1]\n";
    const Outcome o = run(dir.file("width.toml") + " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    // Records 1-4: quad 6 at grids 4, 1, 14, 15; 5 and 6: rod 14 at grids 20 and 24.
    const std::string label = std::string("element 6 grid 4 ") + k.label;
    expect_named({"quad 6", dir.file("width_1.csv"), dir.file("width_1.svg"), {label}});
    EXPECT_NE(o.output.find("; " + label + "\n"), std::string::npos) << o.output;
    if (*k.rms != '\0') {
      EXPECT_NE(o.output.find(k.rms + label), std::string::npos) << o.output;
    }
    int rods = 0;
    const std::regex rod_line("\n +(\\S+) +peak [^\n]*; element 14 grid (\\d+) stress XX ");
    for (auto it = std::sregex_iterator(o.output.begin(), o.output.end(), rod_line); it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1], grid = (*it)[2];
      const std::string tail = "14E_" + grid + "_XX)";
      EXPECT_TRUE(name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
          << name << " does not end in " << tail;
      ++rods;
    }
    EXPECT_EQ(rods, 2) << o.output;
    EXPECT_EQ(plot_texts(dir.file("width_5.svg")).title.find("LOC"), std::string::npos);
  }
}

// The unit of an element force record: forces in the force unit, moments
// (TX, BY, BZ) in the moment unit of the model's units; a random event's
// records in their square per Hz, the RMS in the unit itself.
TEST(Labels, ElementForceMomentsAreInTheMomentUnit) {
  ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  struct Case {
    const char* kind;
    const char* units;
    int component;
    const char* label;  // the record's label from its component on
    const char* rms;    // the summary's RMS unit ("": none)
  } cases[] = {
      {"frequency", "m-kg-s", 6, "BZ on the element (N m)", ""},
      {"frequency", "mm-t-s", 6, "BZ on the element (N mm)", ""},
      {"frequency", "ft-slug-s", 2, "SY on the element (lbf)", ""},
      {"random", "m-kg-s", 6, "BZ on the element ((N m)^2/Hz)", " N m; "},
      {"random", "in-lbf-s", 2, "SY on the element (lbf^2/Hz)", " lbf; "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.kind) + " " + k.units + " " + std::to_string(k.component));
    std::ofstream(dir.file("unit.toml")) << "[model]\nfile = \"beam.op2\"\nunits = \"" << k.units
                                         << "\"\n[event]\nkind = \"" << k.kind
                                         << "\"\nstart = 10.0\nend = 30.0\nintervals = 40\n[[force]]\ngrid = 21\n"
                                            "component = 2\n"
                                         << (std::string(k.kind) == "random" ? "table = [[10.0, 1.0], [30.0, 1.0]]\n" : "")
                                         << "[[request]]\nkind = \"element_function\"\nquantity = \"force\"\n"
                                            "elements = [101]\ncomponents = ["
                                         << k.component << "]\n";
    const Outcome o = run(dir.file("unit.toml") + " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    const std::string label = std::string("element 101 grid 1 force ") + k.label;
    expect_named({"end A", dir.file("unit_1.csv"), dir.file("unit_1.svg"), {label}});
    EXPECT_NE(o.output.find(std::string("; ") + label + "\n"), std::string::npos) << o.output;
    if (*k.rms != '\0') {
      EXPECT_NE(o.output.find(std::string(k.rms) + label), std::string::npos) << o.output;
    }
  }
}

// An element contour is summarised as node fields are: its largest value and
// the element. A bar's contour value is the mean of its two ends, whose
// point-C stresses the function records give (the bar's four points carry
// the same magnitude in the sample's bending).
TEST(Labels, ElementContourFieldsAreSummarisedWithTheirLargestValueAndElement) {
  ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  std::ofstream(dir.file("fields.toml")) << R"([model]
file = "beam.op2"
[event]
kind = "frequency"
start = 1.0
end = 100.0
intervals = 99
[[force]]
grid = 21
component = 2
[[request]]
kind = "element_function"
quantity = "stress"
elements = [101]
components = [1]
[[request]]
kind = "contour"
quantity = "stress"
elements = [101, 105]
at = [50.0]
)";
  const Outcome o = run(dir.file("fields.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("contours 0 node field(s), 1 element field(s)"), std::string::npos) << o.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.output, m, std::regex("request\\[2\\] OES1 stress BAR +peak ([^ ]+) at element (\\d+) \\(step 50\\)")))
      << o.output;
  EXPECT_EQ(m[2], "101");
  std::complex<double> sum = 0.0;
  for (const char* end : {"fields_1.csv", "fields_2.csv"})
    for (const Row& row : read_csv(dir.file(end)))
      if (row.x == 50.0) sum += row.value();
  ASSERT_GT(std::abs(sum), 0.0);
  EXPECT_NEAR(std::stod(m[1]), std::abs(sum) / 2.0, 1e-4 * std::abs(sum));
}

std::string random_event(int extra_points) {
  return R"([model]
file = "beam.op2"
[event]
kind = "random"
start = 10.0
end = 30.0
intervals = 40
extra_points = )" + std::to_string(extra_points) + R"(
[damping]
ratio = 0.02
[[force]]
grid = 21
component = 2
table = [[10.0, 1.0], [30.0, 1.0]]
[[request]]
kind = "node_function"
quantity = "displacement"
grids = [21]
components = [2]
)";
}

// Lines of a CSV file within [low, high].
int lines_within(const std::string& csv, double low, double high) {
  int n = 0;
  for (const Row& row : read_csv(csv))
    if (row.x >= low && row.x <= high) ++n;
  return n;
}

// Lines 0.5 Hz apart against the first mode's half-power band (0.67 Hz at
// 2 % damping): the summary warns with the lines the band holds (as the
// records hold them) and the extra points that resolve it; with those, the
// band holds five lines or more and the warning is gone.
TEST(Labels, RandomLinesTooCoarseForAModeAreWarnedWithTheExtraPointsThatResolveIt) {
  ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  std::ofstream(dir.file("coarse.toml")) << random_event(0);
  Outcome o = run(dir.file("coarse.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.output, m,
                                std::regex("warning +mode 1 at ([^ ]+) Hz \\(damping 0.02\\) has (\\d+) line\\(s\\) in its "
                                           "half-power band ([^ ]+) to ([^ ]+) Hz.*extra_points = (\\d+)")))
      << o.output;
  const double hz = std::stod(m[1]), low = std::stod(m[3]), high = std::stod(m[4]);
  EXPECT_NEAR(low, hz * 0.98, 1e-4 * hz);
  EXPECT_NEAR(high, hz * 1.02, 1e-4 * hz);
  // The RMS in the unit of the quantity, the record named by what it holds.
  EXPECT_NE(o.output.find(" m; grid 21 displacement T2 (m^2/Hz)\n"), std::string::npos) << o.output;
  const int lines = std::stoi(m[2]), extra = std::stoi(m[5]);
  EXPECT_LT(lines, 5);
  EXPECT_EQ(lines_within(dir.file("coarse_1.csv"), low, high), lines);
  std::ofstream(dir.file("fine.toml")) << random_event(extra);
  o = run(dir.file("fine.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(o.output.find("warning"), std::string::npos) << o.output;
  EXPECT_GE(lines_within(dir.file("fine_1.csv"), low, high), 5);
}

// Modes of (near) zero frequency are named in a warning; a file of elastic
// modes gives none.
TEST(Labels, ModesNearZeroFrequencyAreWarned) {
  const auto rigid = vorsk::test::nastran_file("modes_elements.op2");
  const auto elastic = vorsk::test::nastran_file("mode_solid_shell_bar.op2");
  if (!rigid || !elastic) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ScratchDir dir;
  for (const auto& [model, warned] : {std::pair{*rigid, true}, std::pair{*elastic, false}}) {
    SCOPED_TRACE(model);
    std::ofstream(dir.file("zero.toml")) << "[model]\nfile = \"" << model
                                         << "\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 100.0\nintervals = 99\n"
                                            "[[force]]\ngrid = 13\ncomponent = 1\n[[request]]\nkind = \"node_function\"\n"
                                            "quantity = \"displacement\"\ngrids = [13]\ncomponents = [1]\n";
    const Outcome o = run(dir.file("zero.toml") + " --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    if (warned) {
      EXPECT_NE(o.output.find("warning  3 active mode(s) (modes 1, 2, 3; "), std::string::npos) << o.output;
      EXPECT_NE(o.output.find("natural frequency near zero"), std::string::npos) << o.output;
    } else {
      EXPECT_EQ(o.output.find("warning"), std::string::npos) << o.output;
    }
  }
}

// A mode of negative eigenvalue (whose frequency the table gives from its
// magnitude) is named in the warning; one of positive eigenvalue is not.
TEST(Labels, ModesOfNegativeEigenvalueAreWarned) {
  ScratchDir dir;
  const auto as_word = [](float v) {
    int32_t w = 0;
    std::memcpy(&w, &v, sizeof w);
    return w;
  };
  // Mode 1: eigenvalue -400 (20 rad/s), mode 2: 40 000 (200 rad/s); unit generalized masses.
  std::vector<int32_t> rows;
  for (const auto& [mode, lambda] : {std::pair{1, -400.0f}, std::pair{2, 40000.0f}}) {
    const float radians = std::sqrt(std::abs(lambda));
    rows.insert(rows.end(), {mode, mode, as_word(lambda), as_word(radians), as_word(radians / 6.2831853f),
                             as_word(1.0f), as_word(lambda)});
  }
  ASSERT_EQ(Op2Builder()
                .grids({1, 2})
                .table("LAMA", {vorsk::test::op2_ident(21, 7, 0, 0, 0.0f, 7), rows}, {101, 2, 0, 0, 0, 0, 0})
                .vectors("OUGV1", {1, 2}, {1, 2})
                .write(dir.file("negative.op2")),
            0);
  std::ofstream(dir.file("negative.toml")) << "[model]\nfile = \"negative.op2\"\n[event]\nkind = \"frequency\"\n"
                                              "start = 1.0\nend = 10.0\nintervals = 9\n[[force]]\ngrid = 1\n"
                                              "component = 1\n[[request]]\nkind = \"node_function\"\n"
                                              "quantity = \"displacement\"\ngrids = [2]\ncomponents = [1]\n";
  const Outcome o = run(dir.file("negative.toml") + " --quiet");
  EXPECT_NE(o.output.find("warning  1 active mode(s) (mode 1; 3.18"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("a negative eigenvalue"), std::string::npos) << o.output;
}

// A modal file whose grids nothing places is refused with the blocks that
// would place them.
TEST(Labels, AFileWithoutGridPlacesNamesTheBlocksThatPlaceGrids) {
  ScratchDir dir;
  ASSERT_EQ(Op2Builder().eigenvalues({1}).vectors("OUGV1", {1}, {1, 2}).write(dir.file("bare.op2")), 0);
  std::ofstream(dir.file("bare.toml")) << "[model]\nfile = \"bare.op2\"\n[event]\nkind = \"frequency\"\nend = 10.0\n"
                                          "[[force]]\ngrid = 1\ncomponent = 1\n[[request]]\nkind = \"node_function\"\n"
                                          "quantity = \"displacement\"\ngrids = [2]\n";
  const Outcome o = run(dir.file("bare.toml") + " --quiet");
  EXPECT_EQ(o.status, 1) << o.output;
  for (const char* block : {"GEOM1", "GPDT", "BGPDT"}) EXPECT_NE(o.output.find(block), std::string::npos) << o.output;
}

// A modal file whose eigenvalue table cannot be read is refused saying
// whether it holds none, and whether it is incomplete (no end-of-file mark
// after its last block): a file of modes without LAMA (not normalised to unit
// generalized mass, so its modes' masses are unknown), the same file cut
// before its end-of-file mark, and NASTRAN's modes_elements_post4.op2, whose
// run wrote no LAMA and ended before the mark.
TEST(Labels, AFileWithoutAnEigenvalueTableSaysSoAndWhetherItIsIncomplete) {
  ScratchDir dir;
  ASSERT_EQ(Op2Builder().grids({1, 2}).vectors("OUGV1", {1, 2}, {1, 2}).write(dir.file("whole.op2")), 0);
  std::filesystem::copy_file(dir.file("whole.op2"), dir.file("cut.op2"));
  std::filesystem::resize_file(dir.file("cut.op2"), std::filesystem::file_size(dir.file("whole.op2")) - 12);
  struct Case {
    std::string model;
    bool incomplete;
  };
  std::vector<Case> cases = {{dir.file("whole.op2"), false}, {dir.file("cut.op2"), true}};
  if (const auto post4 = vorsk::test::nastran_file("modes_elements_post4.op2")) cases.push_back({*post4, true});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    std::ofstream(dir.file("lama.toml")) << "[model]\nfile = \"" << k.model
                                         << "\"\n[event]\nkind = \"frequency\"\nend = 10.0\n[[force]]\ngrid = 1\n"
                                            "component = 1\n[[request]]\nkind = \"node_function\"\n"
                                            "quantity = \"displacement\"\ngrids = [2]\n";
    const Outcome o = run(dir.file("lama.toml") + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(k.model + ": it holds no eigenvalue table (LAMA block"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("the file is incomplete: it ends without the end-of-file mark") != std::string::npos,
              k.incomplete)
        << o.output;
  }
}

}  // namespace
