// Which combinations of event kind, request kind, quantity and element the
// run host evaluates, through vorsk-run on the NASTRAN model of bars, rods,
// quads and solids: element stresses and shell forces per unit force and
// the forces of a list of bars, rods and shells, each record against the
// modal sum of what NASTRAN printed for the file; the combinations refused,
// at their key; and the table of them in docs/event-file.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checks.hpp"
#include "csv_rows.hpp"
#include "printed_stresses.hpp"
#include "run_program.hpp"

namespace {

using namespace vorsk::run::test;

using Combinations = PrintedModel;

// The modal responses to a unit force on grid 13 in x at `hz`, 2 % damping.
std::vector<Complex> unit_response(const Printed& p, double hz) {
  const double w = 2 * std::numbers::pi * hz;
  std::vector<Complex> q;
  for (size_t k = 0; k < p.modes(); ++k) {
    const double wn = 2 * std::numbers::pi * p.hz[k];
    q.push_back(p.shapes[k].at(kInputGrid)[0] / (p.mass[k] * Complex(wn * wn - w * w, 2 * kZeta * wn * w)));
  }
  return q;
}

// The element and grid a record's CSV header names.
std::pair<int, int> place(const std::string& header) {
  std::smatch m;
  if (!std::regex_search(header, m, std::regex("element (\\d+) grid (\\d+)"))) return {0, 0};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

// Record `record` of the run `name` against `value(k)`, the printed modal
// value of mode k, summed over the modes with `q` at each line's frequency.
void expect_modal_sum(const std::string& path, const std::function<std::vector<Complex>(double)>& q,
                      const std::function<double(size_t)>& value) {
  const auto rows = read_csv(path);
  ASSERT_GT(rows.size(), 10u);
  std::vector<Complex> expected;
  double scale = 0.0;
  for (const Row& r : rows) {
    expected.push_back(modal_sum(q(r.x), value));
    scale = std::max(scale, std::abs(expected.back()));
  }
  ASSERT_GT(scale, 0.0);
  for (size_t n = 0; n < rows.size(); ++n)
    ASSERT_NEAR(std::abs(rows[n].value() - expected[n]), 0.0, 1e-4 * scale) << rows[n].x << " Hz";
}

// A transfer function of a unit force gives the stresses of a quad's top
// fibre and of a bar's ends, and the quad's forces (its resultants), per
// unit force over the sweep.
TEST_F(Combinations, TransferFunctionsGiveElementStressesAndShellForcesPerUnitForce) {
  std::ofstream(dir_.file("unit.toml"))
      << "[model]\nfile = \"" << model_
      << "\"\n[event]\nkind = \"transfer_function\"\nstart = 10.0\nend = 200.0\nintervals = 190\n"
         "[damping]\nratio = 0.02\n[[force]]\ngrid = 13\ncomponent = 1\n"
         "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements = [6]\ncomponents = [1]\n"
         "fibre = \"top\"\n"
         "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements = [13]\ncomponents = [1]\n"
         "[[request]]\nkind = \"element_function\"\nquantity = \"force\"\nelements = [6]\ncomponents = [1]\n";
  const Outcome o = run(dir_.file("unit.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  const auto q = [&](double hz) { return unit_response(printed_, hz); };
  const std::vector<int>& corners = printed_.corners.at(6);
  int record = 0;
  for (int grid : corners) {
    SCOPED_TRACE("quad 6 stress XX, grid " + std::to_string(grid));
    ASSERT_EQ(place(header("unit", ++record)), std::make_pair(6, grid)) << header("unit", record);
    expect_modal_sum(dir_.file("unit_" + std::to_string(record) + ".csv"), q,
                     [&](size_t k) { return fibre_at(printed_.quads[k].at({6, grid}), 0).sx; });
  }
  for (size_t end : {0u, 1u}) {
    SCOPED_TRACE("bar 13 stress at point C, end " + std::to_string(end));
    ASSERT_EQ(place(header("unit", ++record)).first, 13) << header("unit", record);
    expect_modal_sum(dir_.file("unit_" + std::to_string(record) + ".csv"), q,
                     [&](size_t k) { return printed_.bars[k].at(13)[end]; });
  }
  for (int grid : corners) {
    SCOPED_TRACE("quad 6 force FX, grid " + std::to_string(grid));
    ASSERT_EQ(place(header("unit", ++record)), std::make_pair(6, grid)) << header("unit", record);
    expect_modal_sum(dir_.file("unit_" + std::to_string(record) + ".csv"), q,
                     [&](size_t k) { return printed_.quad_forces[k].at({6, grid})[0]; });
  }
}

// Element forces of bars, rods and shells in one request: every element has
// its records (the shells their resultants), none is left out, and the
// quad's are the modal sums of its printed forces.
TEST_F(Combinations, ElementForcesOfShellsAreTheirResultantsAndNoElementIsLeftOut) {
  const Outcome o = evaluate("forces",
                             "[[request]]\nkind = \"element_function\"\nquantity = \"force\"\n"
                             "elements = [6, 8, 12, 13, 14]\ncomponents = [1]\n",
                             "--quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  std::set<int> elements;
  for (int record = 1; std::ifstream(dir_.file("forces_" + std::to_string(record) + ".csv")); ++record) {
    const std::pair<int, int> at = place(header("forces", record));
    const int grid = at.second;
    elements.insert(at.first);
    if (at.first != 6) continue;
    SCOPED_TRACE("quad 6 force FX, grid " + std::to_string(grid));
    expect_modal_sum(dir_.file("forces_" + std::to_string(record) + ".csv"),
                     [&](double hz) { return unit_response(printed_, hz); },
                     [&](size_t k) { return printed_.quad_forces[k].at({6, grid})[0]; });
  }
  EXPECT_EQ(elements, (std::set<int>{6, 8, 12, 13, 14}));
}

// The cells of the rows of the table of refused combinations in
// docs/event-file.md (event kind, request kind, quantity, elements, refused
// at, why).
std::vector<std::vector<std::string>> documented_refusals() {
  std::ifstream doc(std::string(VORSK_SOURCE_DIR) + "/docs/event-file.md");
  std::string line;
  while (std::getline(doc, line) && line != "### Combinations evaluated") {
  }
  std::vector<std::vector<std::string>> rows;
  while (std::getline(doc, line) && line.rfind("## ", 0) != 0) {
    if (line.rfind("| ", 0) != 0 || line.rfind("| event kind", 0) == 0) continue;
    std::vector<std::string> cells;
    for (size_t from = 2, to; (to = line.find(" | ", from)) != std::string::npos; from = to + 3)
      cells.push_back(line.substr(from, to - from));
    cells.push_back(line.substr(line.rfind(" | ") + 3, line.size() - line.rfind(" | ") - 5));
    rows.push_back(cells);
  }
  return rows;
}

// Whether a cell of the table ("any", or a list "a, b") takes `value`.
bool takes(const std::string& cell, const std::string& value) {
  if (cell == "any") return true;
  std::istringstream list(cell);
  for (std::string item; std::getline(list >> std::ws, item, ',');)
    if (item == value) return true;
  return false;
}

// Combinations the library does not evaluate, or evaluates into nothing,
// are refused at their key before anything is written. A refusal of a
// combination (at the request's kind or elements) is a row of the table in
// docs/event-file.md: its event kind and request kind, its key and its why.
TEST_F(Combinations, TheOnesNotEvaluatedAreRefusedAtTheirKey) {
  const auto table = documented_refusals();
  ASSERT_GE(table.size(), 5u);
  for (const auto& row : table) ASSERT_EQ(row.size(), 6u) << row.front();
  struct Case {
    const char* kind;
    const char* request;
    const char* key;
    const char* message;
  };
  const Case cases[] = {
      {"random", "kind = \"peak\"\nquantity = \"stress\"\nelements = [6]", "kind", "spectral densities"},
      {"random", "kind = \"contour\"\nquantity = \"displacement\"\ngrids = [13]\nat = [76.0]", "kind",
       "no response at one frequency"},
      {"response_spectrum", "kind = \"node_function\"\nquantity = \"displacement\"\ngrids = [13]", "kind",
       "combined peaks of the modes"},
      {"response_spectrum", "kind = \"contour\"\nquantity = \"displacement\"\ngrids = [13]\nat = [76.0]", "kind",
       "combined peaks of the modes"},
      {"transfer_function", "kind = \"peak\"\nquantity = \"displacement\"\ngrids = [13]", "kind",
       "response per unit input"},
      {"transfer_function", "kind = \"contour\"\nquantity = \"displacement\"\ngrids = [13]\nat = [76.0]", "kind",
       "response per unit input"},
      {"frequency", "kind = \"peak\"\nquantity = \"force\"\nelements = [12, 6]", "elements",
       "element 6 is a shell: a shell's forces are its resultants"},
      {"frequency", "kind = \"element_function\"\nquantity = \"force\"\nelements = [1]", "elements",
       "element 1 is a solid"},
      {"transfer_function", "kind = \"element_function\"\nquantity = \"force\"\nelements = [13]\ncomponents = [1]",
       "elements", "element 13 is a bar or beam"},
      {"frequency", "kind = \"element_function\"\nquantity = \"force\"\nelements = [6]\ncomponents = [3]",
       "components", "element 6 has no force component 3: a shell"},
      {"frequency", "kind = \"element_function\"\nquantity = \"stress\"\nelements = [6]\ncomponents = [3]",
       "components", "element 6 has no stress component 3: a shell"},
      {"frequency", "kind = \"element_function\"\nquantity = \"stress\"\nelements = [14, 13]\ncomponents = [1, 2]",
       "components", "element 13 has no stress component 2: a bar or beam"},
      {"frequency", "kind = \"element_function\"\nquantity = \"stress\"\nelements = [14]\ncomponents = [5]",
       "components", "element 14 has no stress component 5: a rod"},
      {"frequency", "kind = \"strength\"\nquantity = \"stress\"\nelements = [6]\nyield = 1.0\nmeasure = \"max_principal\"",
       "measure", "von_mises"},
      {"frequency", "kind = \"rms\"\nquantity = \"displacement\"\ngrids = [13]", "kind", "need a random event"},
      {"time", "kind = \"rms\"\nquantity = \"stress\"\nelements = [6]", "kind", "spectral densities"},
      {"response_spectrum", "kind = \"rms\"\nquantity = \"force\"\nelements = [13]", "kind", "spectral densities"},
      {"transfer_function", "kind = \"rms\"\nquantity = \"displacement\"\ngrids = [13]", "kind",
       "response per unit input"},
      {"transfer_function", "kind = \"strength\"\nquantity = \"stress\"\nelements = [6]\nyield = 1.0", "kind",
       "response per unit input"},
      {"transmissibility", "kind = \"strength\"\nquantity = \"stress\"\nelements = [13]\nyield = 1.0", "kind",
       "response per unit input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.request);
    // A response spectrum and a transmissibility take a base motion, the others a force.
    const bool base = std::string(c.kind) == "response_spectrum" || std::string(c.kind) == "transmissibility";
    std::ofstream(dir_.file("refused.toml"))
        << "[model]\nfile = \"" << model_ << "\"\n[event]\nkind = \"" << c.kind
        << "\"\nstart = 10.0\nend = 200.0\nintervals = 190\n" << (base ? "[[base]]" : "[[force]]")
        << "\ngrid = 13\ncomponent = 1\n[[request]]\n" << c.request << "\n";
    const Outcome o = run(dir_.file("refused.toml") + " --quiet --out " + dir_.file("refused"));
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("key 'request[1]." + std::string(c.key) + "'"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("refused"))) << "nothing is written";
    if (std::string(c.key) != "kind" && std::string(c.key) != "elements") continue;
    std::smatch request_kind;
    const std::string request = c.request;
    ASSERT_TRUE(std::regex_search(request, request_kind, std::regex("kind = \"(\\w+)\"")));
    const auto row = std::find_if(table.begin(), table.end(), [&](const std::vector<std::string>& r) {
      return takes(r[0], c.kind) && takes(r[1], request_kind[1]) && r[4] == "`request[n]." + std::string(c.key) + "`" &&
             o.output.find(r[5]) != std::string::npos;
    });
    EXPECT_NE(row, table.end()) << "no row of the documented table refuses it as the run does: " << o.output;
  }
}

// The table of refused combinations in docs/event-file.md is the host's own.
TEST(CombinationsTable, TheReferencePrintsTheHostsTable) {
  std::ifstream doc(std::string(VORSK_SOURCE_DIR) + "/docs/event-file.md");
  ASSERT_TRUE(doc);
  std::stringstream text;
  text << doc.rdbuf();
  const std::string table = vorsk::run::refused_combinations();
  EXPECT_NE(text.str().find(table), std::string::npos) << "docs/event-file.md lacks the table:\n" << table;
}

}  // namespace
