// Tables of a real NASTRAN normal-modes file against its printed output:
// every mode's column holds what the .f06 prints for the node or element.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#include "test_host.hpp"

namespace {

using vorsk::test::EventInput;
using vorsk::test::RecoveryFixture;

// The matrix number under which every EVNENM* call in these tests writes its table; table_column
// reads it back, one column per mode.
constexpr int kMatrix = 1011;
// The file's three modes; each table must come back with exactly this many columns.
constexpr int kModes = 3;

// What the .f06 prints per mode (1-based, in the order of the eigenvalues).
struct Printed {
  using Values = std::vector<double>;
  // Each value list holds six printed values, T1 to R3, keyed by the mode and the grid id.
  std::map<std::pair<int, int>, Values> vectors, spc;  // (mode, grid): T1-R3
  std::map<std::tuple<int, int, int>, Values> gpf;     // (mode, grid, element)
  // (family 0 stress / 1 strain, mode, element, grid): x y xy of the top fibre
  // (the larger fibre distance), then of the other.
  std::map<std::tuple<int, int, int, int>, Values> quad;
  // (family, mode, element, grid): x y z xy yz zx and the von Mises value.
  std::map<std::tuple<int, int, int, int>, Values> hexa;
  // Two values per key, axial then torsion, taken from a printed rod row.
  std::map<std::tuple<int, int, int>, Values> rod;  // (family, mode, element): axial, torsion
  // The single token t[6] of a bar's "0 id ..." row, keyed by family, mode and element.
  std::map<std::tuple<int, int, int>, double> bar_axial;
  std::map<std::pair<int, int>, double> energy;  // (mode, element)
};

// Splits on whitespace, so runs of blanks between printed columns never make empty tokens.
std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  return t;
}

// A printed number; NaN for a token that is none.
double number(std::string text) {
  // Exponents written with a 'D' become 'E' so strtod accepts them; "1.5D+02" parses as 150.
  for (char& c : text)
    if (c == 'D') c = 'E';
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole token must parse. "1.0E+02X" stops strtod at 'X' and gives NaN, and so does an empty
  // token.
  return end != nullptr && *end == '\0' && !text.empty() ? v : std::nan("");
}

// A printed integer id; -1 for a token that is none.
int id_of(const std::string& text) {
  const double v = number(text);
  // Digits only: "-3" and "1.5" give -1 even though number parses them, and "CENTER" gives -1 as
  // well.
  return std::isnan(v) || text.find_first_not_of("0123456789") != std::string::npos ? -1 : static_cast<int>(v);
}

// Reads the file in one pass as a state machine. Header lines pick the section, eigenvalue lines
// pick the mode, and each data line is parsed by the rules of the current section. Quad fibres are
// reordered once the whole file has been read.
Printed read_f06(const std::string& path) {
  Printed p;
  std::ifstream in(path);
  enum class Section { kNone, kVector, kSpc, kGpf, kQuad, kHexa, kRod, kBar, kEnergy } section = Section::kNone;
  // These carry over between lines: a point's fibre lines and a hexa's Y and Z rows are stored
  // under the key that an earlier line set.
  int family = 0, mode = 0, element = 0, grid = 0, row = 0;
  // Distinct eigenvalue strings in the order first seen. A section that reprints an eigenvalue
  // maps back to the mode already numbered for it: a first value gives mode 1, a second distinct
  // one mode 2, and the first again mode 1.
  std::vector<std::string> eigenvalues;
  const std::regex eigenvalue(R"(^\s+EIGENVALUE =\s+(\S+)\s*$)");
  // A grid id, the letter G, then six value tokens.
  const std::regex node_row(R"(^\s+(\d+)\s+G\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$)");
  std::smatch m;
  std::string line;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, eigenvalue)) {
      const std::string value = m[1];
      auto it = std::find(eigenvalues.begin(), eigenvalues.end(), value);
      if (it == eigenvalues.end()) it = eigenvalues.insert(eigenvalues.end(), value);
      mode = static_cast<int>(it - eigenvalues.begin()) + 1;
      continue;
    }
    // The text is searched anywhere in the line, not only at its start.
    auto header = [&](const char* text) { return line.find(text) != std::string::npos; };
    if (header("E I G E N V E C T O R")) {
      section = Section::kVector;
    } else if (header("S I N G L E - P O I N T")) {
      section = Section::kSpc;
    } else if (header("G R I D   P O I N T   F O R C E")) {
      section = Section::kGpf;
    } else if (header("S T R E S S E S") || header("S T R A I N S")) {
      family = header("S T R E S S E S") ? 0 : 1;
      // The element type is read from the same header line. An unrecognised type gives kNone, so
      // that table's rows are ignored.
      section = header("Q U A D 4")           ? Section::kQuad
                : header("( H E X A )")       ? Section::kHexa
                : header("( C R O D )")       ? Section::kRod
                : header("( C B A R )")       ? Section::kBar
                                              : Section::kNone;
    } else if (header("S T R A I N   E N E R G I E S")) {
      section = Section::kEnergy;
    } else if (header("F O R C E S   I N") || header("E N E R G I E S")) {
      section = Section::kNone;
    }
    // Skips blank lines, page-eject lines that start with '1', and everything before the first
    // eigenvalue, where mode is still 0.
    if (line.empty() || line[0] == '1' || mode == 0) continue;
    const auto t = tokens(line);
    switch (section) {
      case Section::kVector:
      case Section::kSpc:
        if (std::regex_match(line, m, node_row)) {
          Printed::Values v;
          for (size_t i = 0; i < 6; ++i) v.push_back(number(m[i + 2]));
          (section == Section::kVector ? p.vectors : p.spc)[{mode, id_of(m[1])}] = v;
        }
        break;
      case Section::kGpf: {
        // A ten-token line that starts with the "0" control token is shifted by one. For "0 4 6
        // ...", at is 1 and t[1] is the grid.
        const size_t at = t.size() == 10 && t[0] == "0" ? 1 : 0;
        // Nine tokens, the first two starting with digits, which rules out column headers.
        if (t.size() == 9 + at && std::isdigit(static_cast<unsigned char>(t[at][0])) &&
            std::isdigit(static_cast<unsigned char>(t[at + 1][0]))) {
          Printed::Values v;
          // The six forces follow the three leading tokens, grid, element and a name, so they
          // start at t[at + 3].
          for (size_t i = 0; i < 6; ++i) v.push_back(number(t[at + 3 + i]));
          p.gpf[{mode, id_of(t[at]), id_of(t[at + 1])}] = v;
        }
        break;
      }
      case Section::kQuad: {
        // "0 id CEN/4 fd x y xy ..." and "grid fd x y xy ..." open a point; a
        // line of eight numbers is the second fibre. Each fibre keeps its
        // distance first until the order is settled below.
        auto fibre = [&](size_t at) {
          // Appends four values starting at t[at - 1]: the fibre distance, then x, y and xy.
          auto& v = p.quad[{family, mode, element, grid}];
          for (size_t i = 0; i < 4; ++i) v.push_back(number(t[at - 1 + i]));
        };
        // The centre line is stored under grid 0. Its fibre distance sits at t[3].
        if (t.size() == 11 && t[0] == "0" && t[2] == "CEN/4") {
          element = id_of(t[1]);
          grid = 0;
          fibre(4);
        } else if (t.size() == 9 && t[0].find('.') == std::string::npos && t[0] != "ID") {
          grid = id_of(t[0]);
          fibre(2);
        } else if (t.size() == 8 && t[0].find('E') != std::string::npos) {
          fibre(1);
        }
        break;
      }
      case Section::kHexa: {
        // The element's opening line names "GRID" in t[2] and sets the element for the point rows
        // that follow.
        if (t.size() >= 4 && t[0] == "0" && t[2].find("GRID") != std::string::npos) {
          element = id_of(t[1]);
        } else if (t.size() >= 8 && t[0] == "0" && (t[2] == "X")) {
          grid = t[1] == "CENTER" ? 0 : id_of(t[1]);
          row = 0;
          auto& v = p.hexa[{family, mode, element, grid}];
          v.assign(7, 0.0);
          v[0] = number(t[3]);
          v[3] = number(t[5]);
          v[6] = number(t.back());
        } else if (t.size() >= 6 && (t[0] == "Y" || t[0] == "Z")) {
          auto& v = p.hexa[{family, mode, element, grid}];
          ++row;
          if (t[0] == "Y") {
            v[1] = number(t[1]);
            v[4] = number(t[3]);
          } else {
            v[2] = number(t[1]);
            v[5] = number(t[3]);
          }
        }
        break;
      }
      case Section::kRod:
        // Up to two elements a line: id, axial, torsion.
        if (!t.empty() && std::isdigit(static_cast<unsigned char>(t[0][0])) && t[0].find('.') == std::string::npos &&
            t.size() % 3 == 0) {
          for (size_t i = 0; i + 2 < t.size(); i += 3) {
            p.rod[{family, mode, id_of(t[i])}] = {number(t[i + 1]), number(t[i + 2])};
          }
        }
        break;
      case Section::kBar:
        // The strain energy map just below rejects headers and non-integer ids through id_of > 0;
        // this bar rule only requires a leading "0" and at least seven tokens.
        if (t.size() >= 7 && t[0] == "0") p.bar_axial[{family, mode, id_of(t[1])}] = number(t[6]);
        break;
      case Section::kEnergy:
        // "id energy percent density"
        if (t.size() == 4 && id_of(t[0]) > 0) p.energy[{mode, id_of(t[0])}] = number(t[1]);
        break;
      case Section::kNone: break;
    }
  }
  // Only points that read both fibres hold eight values. Any other point keeps its raw values, and
  // the size check in the tests then fails on it.
  for (auto& [key, v] : p.quad) {
    if (v.size() != 8) continue;
    const size_t top = v[4] > v[0] ? 4 : 0, bottom = 4 - top;
    // The fibre with the larger distance is put first and the distances are dropped. For {-0.125,
    // a, b, c, 0.125, d, e, f}, top is 4 and the result is {d, e, f, a, b, c}.
    v = {v[top + 1], v[top + 2], v[top + 3], v[bottom + 1], v[bottom + 2], v[bottom + 3]};
  }
  return p;
}

// Close enough to a printed value of about `scale` (seven significant digits).
void expect_printed(float got, double printed, double scale, const std::string& label) {
  // The relative tolerance is 2e-6 plus an absolute 1e-6 of scale. A printed 0 in a row of scale
  // 3.9e4 may therefore be off by 0.039.
  EXPECT_NEAR(got, printed, 2e-6 * std::fabs(printed) + 1e-6 * scale) << label;
}

// Parses the .f06 once per test before it opens the op2. Tests are skipped when the shared
// fixtures are absent.
class NastranTables : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = vorsk::test::shared_fixtures();
    const std::string root = dir ? (*dir / "nastran").string() : "";
    // Only the op2 is checked; the .f06 is read from the same directory.
    if (!dir || !std::ifstream(root + "/mode_solid_shell_bar.op2")) {
      GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    }
    printed = read_f06(root + "/mode_solid_shell_bar.f06");
    fixture = std::make_unique<RecoveryFixture>(root + "/mode_solid_shell_bar.op2");
    ASSERT_EQ(fixture->status(), 0);
    // Three active modes of set 2 carrying every component, ids 1-3.
    event.header3(2) = 3;
    event.header3(3) = 1;
    vorsk::test::add_nastran_modes(event, kModes);
  }

  // Column j of kMatrix, where j is the 1-based mode.
  std::vector<float> table_column(int j) { return fixture->column(kMatrix, j); }

  Printed printed;
  std::unique_ptr<RecoveryFixture> fixture;
  EventInput event;
  // Passed by pointer to the EVNENM* entries; columns, rows and status are outputs that each call
  // overwrites.
  int flag = 0, ev = 0, q = 15, matrix = kMatrix, columns = 0, rows = 0, status = 0;
};

TEST_F(NastranTables, NodeTablesAreTheEigenvectorsAndTheConstraintForces) {
  fixture->select(event, 1, 2);
  // 75 rows, one per grid for each of the three modes.
  ASSERT_EQ(printed.vectors.size(), 75u);
  // Component 1 is compared with the printed eigenvectors and component 31 with the constraint
  // forces.
  for (int component : {1, 31}) {
    const auto& source = component == 1 ? printed.vectors : printed.spc;
    ASSERT_FALSE(source.empty());
    for (int grid = 1; grid <= 25; ++grid) {
      // Only grids printed for mode 1 are checked; for component 31 that means only grids that
      // have constraint forces.
      if (!source.count({1, grid})) continue;
      EVNENMT(&flag, fixture->memory(), &ev, &q, &component, &grid, &matrix, &columns, &rows, &status);
      ASSERT_EQ(status, 0) << grid;
      ASSERT_EQ(columns, kModes);
      for (int mode = 1; mode <= kModes; ++mode) {
        const auto& want = source.at({mode, grid});
        const auto got = table_column(mode);
        ASSERT_EQ(got.size(), 6u);
        // Scale is the largest magnitude among the six printed values, so each component is judged
        // against its row.
        const double scale = *std::max_element(want.begin(), want.end(), [](double a, double b) {
          return std::fabs(a) < std::fabs(b);
        });
        for (size_t c = 0; c < 6; ++c)
          expect_printed(got[c], want[c], std::fabs(scale),
                         "component " + std::to_string(component) + " grid " + std::to_string(grid) + " mode " +
                             std::to_string(mode));
      }
    }
  }
}

TEST_F(NastranTables, ElementTablesArePrintedStressesAndStrainsInPackedOrder) {
  struct Element {
    int id, node, nodes;
  };
  const Element quad{6, 4, 4}, bar{13, 19, 2}, rod{14, 20, 2}, hexa{1, 3, 8};
  for (int family : {0, 1}) {
    int component = family == 0 ? 2 : 4;
    // Sets both options and re-selects before each element, then builds its table at one node.
    auto build = [&](const Element& e, int point, int two_point) {
      event.int_options[82] = point;
      event.int_options[63] = two_point;
      fixture->select(event, 11, 2, 11);
      fixture->publish_element(e.id, e.node);
      int id = e.id, nodes = e.nodes, node = e.node;
      EVNENM1(&flag, fixture->memory(), &ev, &q, &component, &id, &nodes, &node, nullptr, &matrix, &columns, &rows,
              &status);
      ASSERT_EQ(status, 0) << e.id;
      ASSERT_EQ(columns, kModes);
      ASSERT_EQ(rows, 6);
    };
    const std::string kind = family == 0 ? "stress" : "strain";
    if (family == 0) {
      // Option 1 is the top fibre, the one printed at +0.125 (second).
      build(quad, 1, 1);
      expect_printed(table_column(1)[0], 3.923523E+04, 3.923523E+04, "top fibre of the quad at grid 4");
    }
    for (int t = 1; t <= 3; ++t) {
      build(quad, 1, t);
      for (int mode = 1; mode <= kModes; ++mode) {
        const auto& v = printed.quad.at({family, mode, quad.id, quad.node});
        ASSERT_EQ(v.size(), 6u);
        // t 1 takes the first fibre, t 3 the other, and t 2 their mean.
        auto pick = [&](size_t k) { return t == 1 ? v[k] : t == 3 ? v[3 + k] : 0.5 * (v[k] + v[3 + k]); };
        // The quad packs x, xy, y, then three zeros.
        const double want[6] = {pick(0), pick(2), pick(1), 0, 0, 0};
        const auto got = table_column(mode);
        for (size_t c = 0; c < 6; ++c)
          expect_printed(got[c], want[c], std::fabs(pick(1)), kind + " quad t " + std::to_string(t));
      }
    }
    // All four values of p must give the same axial value in slot 0 and zeros in the other five
    // slots.
    for (int p = 1; p <= 4; ++p) {
      build(bar, p, 1);
      for (int mode = 1; mode <= kModes; ++mode) {
        const double axial = printed.bar_axial.at({family, mode, bar.id});
        const auto got = table_column(mode);
        expect_printed(got[0], axial, std::fabs(axial), kind + " bar p " + std::to_string(p));
        for (size_t c = 1; c < 6; ++c) EXPECT_EQ(got[c], 0.0f);
      }
    }
    build(rod, 1, 1);
    for (int mode = 1; mode <= kModes; ++mode) {
      const auto& v = printed.rod.at({family, mode, rod.id});
      const auto got = table_column(mode);
      // Axial stress and torsion act on the rod's cross-section: xx and xy.
      const double want[6] = {v[0], v[1], 0, 0, 0, 0};
      for (size_t c = 0; c < 6; ++c) expect_printed(got[c], want[c], std::fabs(v[0]), kind + " rod");
      if (family == 0) {
        // So the principal stresses couple them: s/2 +- sqrt(s^2/4 + t^2).
        const int code = 2, option = 0;
        float p[3], directions[9], tau = 0.0f, shear[9], e = 0.0f;
        DUSPRIN(got.data(), &code, &option, p, directions, &tau, shear, &e);
        // The radius of Mohr's circle, sqrt((s/2)^2 + t^2). p[0] and p[2] are its two ends, and
        // tau equals the radius.
        const double radius = std::hypot(v[0] / 2, v[1]);
        EXPECT_NEAR(p[0], v[0] / 2 + radius, 1e-5 * radius) << "mode " << mode;
        EXPECT_NEAR(p[2], v[0] / 2 - radius, 1e-5 * radius) << "mode " << mode;
        EXPECT_NEAR(tau, radius, 1e-5 * radius) << "mode " << mode;
        if (mode == 1) {
          EXPECT_NEAR(p[0], 4.139e6, 1e3);  // printed 2.703420E+06 and -2.438087E+06
        }
      }
    }
    build(hexa, 1, 1);
    for (int mode = 1; mode <= kModes; ++mode) {
      const auto& v = printed.hexa.at({family, mode, hexa.id, hexa.node});
      const auto got = table_column(mode);
      // Packed: xx, xy, yy, xz, yz, zz.
      const double want[6] = {v[0], v[3], v[1], v[5], v[4], v[2]};
      // Scaled by the largest normal component.
      const double scale = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
      for (size_t c = 0; c < 6; ++c) expect_printed(got[c], want[c], scale, kind + " hexa corner");
      if (family == 0) {
        const int code = 2;
        float von_mises = 0.0f;
        // The von Mises value computed from the packed table must match the printed one.
        DUSVMIS(got.data(), &code, &von_mises);
        EXPECT_NEAR(von_mises, v[6], 2e-6 * v[6]) << "mode " << mode;
      }
    }
  }
}

// Node 0 is the element's centre: a shell written with corner points and a
// solid give their printed centre values; a bar and a rod, whose entries hold
// no centre, refuse it as they refuse a node that is not theirs.
TEST_F(NastranTables, ElementTablesAtTheCentre) {
  struct Element {
    const char* name;
    int id, nodes;
    bool centre;
  };
  const Element elements[] = {{"CQUAD4", 6, 4, true}, {"CHEXA", 1, 8, true}, {"CBAR", 13, 2, false},
                              {"CROD", 14, 2, false}};
  for (int family : {0, 1}) {
    int component = family == 0 ? 2 : 4;
    for (const Element& e : elements) {
      const std::string label = std::string(family == 0 ? "stress " : "strain ") + e.name;
      event.int_options[82] = 1;
      event.int_options[63] = 1;
      fixture->select(event, 11, 2, 11);
      fixture->publish_element(e.id, 0);
      int id = e.id, nodes = e.nodes, node = 0, keep = 0, code = 0;
      // Deleting the matrix before each call lets a refused element show that it left no table
      // behind.
      DUHKIL(fixture->memory(), &matrix, &keep, &code);
      EVNENM1(&flag, fixture->memory(), &ev, &q, &component, &id, &nodes, &node, nullptr, &matrix, &columns, &rows,
              &status);
      if (!e.centre) {
        // The test expects this status for elements whose entries hold no centre.
        EXPECT_EQ(status, 5309) << label;
        EXPECT_FALSE(fixture->shape(kMatrix).exists) << label;
        continue;
      }
      ASSERT_EQ(status, 0) << label;
      ASSERT_EQ(columns, kModes) << label;
      ASSERT_EQ(rows, 6) << label;
      for (int mode = 1; mode <= kModes; ++mode) {
        const auto got = table_column(mode);
        double want[6] = {};
        double scale = 0.0;
        // Element 6 is the quad; its centre was stored under grid 0 from the CEN/4 line.
        if (e.id == 6) {
          const auto& v = printed.quad.at({family, mode, e.id, 0});
          const double packed[6] = {v[0], v[2], v[1], 0, 0, 0};
          std::copy(packed, packed + 6, want);
          scale = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
        } else {
          const auto& v = printed.hexa.at({family, mode, e.id, 0});
          const double packed[6] = {v[0], v[3], v[1], v[5], v[4], v[2]};
          std::copy(packed, packed + 6, want);
          scale = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
        }
        for (size_t c = 0; c < 6; ++c)
          expect_printed(got[c], want[c], scale, label + " mode " + std::to_string(mode) + " value " + std::to_string(c));
      }
    }
  }
}

TEST_F(NastranTables, ElementNodeForcesAreTheReversedGridPointForces) {
  fixture->select(event, 16, 2);
  const int quad = 6;
  const std::vector<int> nodes = {4, 1, 14, 15};
  int component = 7, id = quad, n = 4;
  EVNENMT_ELEM_MODES(&flag, fixture->memory(), &ev, &q, &component, &id, &n, nodes.data(), &matrix, &columns, &rows,
                     &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(columns, kModes);
  // Four nodes times six components.
  ASSERT_EQ(rows, 24);
  for (int mode = 1; mode <= kModes; ++mode) {
    const auto got = table_column(mode);
    for (size_t k = 0; k < nodes.size(); ++k) {
      const auto& want = printed.gpf.at({mode, nodes[k], quad});
      const double scale = std::max({std::fabs(want[0]), std::fabs(want[1]), std::fabs(want[2])});
      for (size_t c = 0; c < 6; ++c)
        expect_printed(got[6 * k + c], -want[c], scale, "node " + std::to_string(nodes[k]) + " mode " + std::to_string(mode));
    }
  }
}

// ---- recovery through the dispatcher on the real file ----------------------------------------------

constexpr int kResult = 999;

// The dispatcher's call for one element.
int recover_element(RecoveryFixture& f, int code, int selector, int id, int nodes, int* node_ids) {
  // Runs the dispatcher for one element. The status is returned and the results are read under
  // kResult.
  int context = 0, event = 0, result_class = 0, option = 0, v = 0, result = kResult, rows = 0, status = 0, keep = 0;
  double cosines[9] = {};
  // Deleting kResult first means the columns read afterwards come only from this call.
  DUHKIL(f.memory(), &result, &keep, &status);
  EVNRSPN(&context, f.memory(), &event, nullptr, &code, &selector, &id, &nodes, node_ids, &result_class, &option, &v,
          &v, &v, cosines, &result, &rows, &status);
  return status;
}

// Creates a form-3 matrix and writes all its values, column by column.
void write_matrix(RecoveryFixture& f, int number, int type, int rows, int columns, const std::vector<float>& values) {
  int code = 0, count = 0;
  const int form = 3, whole = 3, zero = 0;
  DUHCRE(f.memory(), &number, &type, &form, &rows, &columns, &code);
  DUHWRIT(f.memory(), &number, &whole, &zero, &zero, &count, &type, values.data(), &code);
  ASSERT_EQ(code, 0) << number;
}

TEST_F(NastranTables, FrequencyStressesAreTheModalSumOfPrintedStresses) {
  // Two lines of complex modal displacements of the three modes.
  const std::complex<float> q[2][kModes] = {{{1.0f, 0.5f}, {-0.25f, 2.0f}, {0.125f, -1.0f}},
                                            {{0.0f, 1.0f}, {3.0f, 0.0f}, {-0.5f, -0.5f}}};
  std::vector<float> by_columns;
  // One column per mode, holding both lines as real and imaginary pairs. Column 1 is 1.0, 0.5,
  // 0.0, 1.0.
  for (int j = 0; j < kModes; ++j)
    for (int i = 0; i < 2; ++i) by_columns.insert(by_columns.end(), {q[i][j].real(), q[i][j].imag()});
  event.int_options[82] = 1;
  event.int_options[63] = 1;
  fixture->select(event, 16, 5, 11);
  Xirdpnt[0] = Xirdpnt[1] = -1;
  // Two lines, at 10 and 20.
  write_matrix(*fixture, 100, 2, 2, 1, {10.0f, 20.0f});
  write_matrix(*fixture, 103, 5, 2, kModes, by_columns);
  struct Element {
    const char* name;
    int id, node, nodes;
  };
  const Element elements[] = {{"CQUAD4", 6, 4, 4}, {"CBAR", 13, 19, 2}, {"CHEXA", 1, 3, 8}};
  for (const Element& e : elements) {
    fixture->publish_element(e.id, e.node);
    int node = e.node;
    ASSERT_EQ(recover_element(*fixture, 2, 11, e.id, e.nodes, &node), 0) << e.name;
    for (int i = 0; i < 2; ++i) {
      const auto got = fixture->column(kResult, i + 1);
      // Six complex components, stored as twelve floats.
      ASSERT_EQ(got.size(), 12u) << e.name;
      std::complex<double> want[6] = {};
      double scale = 0;
      for (int mode = 1; mode <= kModes; ++mode) {
        double packed[6] = {};
        if (e.id == 6) {
          const auto& v = printed.quad.at({0, mode, e.id, e.node});
          const double p[6] = {v[0], v[2], v[1], 0, 0, 0};
          std::copy(p, p + 6, packed);
        } else if (e.id == 13) {
          packed[0] = printed.bar_axial.at({0, mode, e.id});
        } else {
          const auto& v = printed.hexa.at({0, mode, e.id, e.node});
          const double p[6] = {v[0], v[3], v[1], v[5], v[4], v[2]};
          std::copy(p, p + 6, packed);
        }
        for (int c = 0; c < 6; ++c) {
          // The expected value at each line is the sum over modes of the printed mode stress times
          // that mode's complex displacement.
          want[c] += packed[c] * std::complex<double>(q[i][mode - 1]);
          // Scale is the largest magnitude of any single mode's contribution.
          scale = std::max(scale, std::fabs(packed[c]) * std::abs(q[i][mode - 1]));
        }
      }
      for (int c = 0; c < 6; ++c) {
        const std::string label = std::string(e.name) + " line " + std::to_string(i + 1) + " value " + std::to_string(c);
        // Real and imaginary parts are interleaved, so component c sits at 2c and 2c + 1.
        EXPECT_NEAR(got[2 * c], want[c].real(), 1e-5 * scale) << label;
        EXPECT_NEAR(got[2 * c + 1], want[c].imag(), 1e-5 * scale) << label;
      }
    }
  }
}

TEST_F(NastranTables, StrainEnergyOfEachModeIsThePrintedStrainEnergy) {
  // A time event whose output point j has q = 1 for mode j alone.
  event.header3(2) = 2;
  fixture->select(event, 16, 2);
  Xirdpnt[0] = Xirdpnt[1] = -1;
  write_matrix(*fixture, 100, 2, kModes, 1, {0.0f, 1.0f, 2.0f});
  // The identity matrix: output point j has unit displacement in mode j alone, so column j should
  // equal mode j's printed energy.
  write_matrix(*fixture, 103, 2, kModes, kModes, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  int checked = 0;
  for (int id : {6, 1, 13}) {
    // Elements with no printed energy are skipped, and the final count then catches them.
    if (!printed.energy.count({1, id})) continue;
    fixture->publish_element(id, 0);
    std::vector<int> nodes(Xelemndlist, Xelemndlist + Xelemndcount);
    ASSERT_EQ(recover_element(*fixture, 3, 0, id, Xelemndcount, nodes.data()), 0) << id;
    for (int mode = 1; mode <= kModes; ++mode) {
      const auto got = fixture->column(kResult, mode);
      ASSERT_EQ(got.size(), 1u);
      const double want = printed.energy.at({mode, id});
      EXPECT_NEAR(got[0], want, 2e-5 * std::fabs(want)) << "element " << id << " mode " << mode;
    }
    ++checked;
  }
  // All three elements must have been checked, not skipped.
  EXPECT_EQ(checked, 3);
}

}  // namespace

namespace {

TEST(NastranSpring, UnitForceResponseOfTheMassOnARod) {
  // sdof_crod: a rod of EA/L = 100 x 1 / 0.01 = 1e4 holding a mass of 100 at
  // grid 7, free in T3 alone; one mode, normalised to unit generalized mass.
  const auto dir = vorsk::test::shared_fixtures();
  const std::string path = dir ? (*dir / "nastran" / "sdof_crod_2014.op2").string() : "";
  if (!dir || !std::ifstream(path)) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  RecoveryFixture f(path);
  ASSERT_EQ(f.status(), 0);
  EventInput e;
  e.header3(2) = 3;
  e.header3(3) = 1;
  std::vector<int> ints(20, 1);
  ints[1] = 2;
  ints[2] = 1;
  e.add_record(ints, {1.5915494f});
  e.header3(24) = e.header3(28) = e.header3(7) = 1;
  f.select(e, 11, 5);
  Xirdpnt[0] = Xirdpnt[1] = -1;
  // The modal response to a unit force at grid 7 T3, as the participation
  // and modal frequency-response stages give it (written here): with the
  // unit-mass mode phi = 1 / sqrt(100), q = phi / (k/m - w^2 + i (c/m) w).
  const double k = 1e4, m = 100, c = 20, phi = 0.1;
  const double hz[3] = {0.5, 1.5, 3.0};
  std::vector<float> lines, q;
  for (double h : hz) {
    const double w = 2 * M_PI * h;
    // At 0.5 Hz, w is about 3.1416, the real part is 100 - 9.87 = 90.13 and the imaginary part is
    // 0.2 × 3.1416 = 0.628.
    const std::complex<double> z = phi / std::complex<double>(k / m - w * w, c / m * w);
    lines.push_back(static_cast<float>(h));
    q.insert(q.end(), {static_cast<float>(z.real()), static_cast<float>(z.imag())});
  }
  write_matrix(f, 100, 2, 3, 1, lines);
  write_matrix(f, 103, 5, 3, 1, q);
  int node = 0;
  // Grid 7 with no node list; the result has six complex rows.
  ASSERT_EQ(recover_element(f, 1, 0, 7, 0, &node), 0);
  ASSERT_EQ(f.shape(kResult).rows, 6);
  ASSERT_EQ(f.shape(kResult).columns, 3);
  for (int i = 0; i < 3; ++i) {
    const double w = 2 * M_PI * hz[i];
    // phi times q is phi² / (k/m - w² + i c w/m). With phi² = 1/m this becomes 1 / (k - m w² + i c
    // w).
    const std::complex<double> want = 1.0 / std::complex<double>(k - m * w * w, c * w);
    const auto got = f.column(kResult, i + 1);
    // Floats 4 and 5 hold the third complex row, T3.
    EXPECT_NEAR(got[4], want.real(), 2e-6 * std::abs(want)) << hz[i] << " Hz";
    EXPECT_NEAR(got[5], want.imag(), 2e-6 * std::abs(want)) << hz[i] << " Hz";
  }
}

}  // namespace
