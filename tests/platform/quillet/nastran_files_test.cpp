// Real normal-modes OP2 files of NASTRAN solvers: every file opens; grid and
// mode counts, frequencies, generalized masses and eigenvector components
// agree with the printed .f06 output where it exists, else with LAMA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "korba/korba.h"
#include "quillet/quillet.h"
#include "test_host.hpp"

namespace {

struct ControlDeleter {
  void operator()(OP2_file_control_s* c) const { OP2_close_output2_file(c); }
};
using Control = std::unique_ptr<OP2_file_control_s, ControlDeleter>;

// What a printed .f06 says about the modes.
struct Printed {
  struct Mode {
    double eigenvalue, cycles, mass;
  };
  std::vector<Mode> modes;
  std::map<std::pair<int, int>, std::array<double, 6>> vectors;  // (mode, grid)
};

double number(std::string text) {
  for (char& c : text)
    if (c == 'D') c = 'E';
  return std::stod(text);
}

Printed read_f06(const std::string& path) {
  Printed p;
  std::ifstream in(path);
  std::string line;
  int mode = 0;
  bool in_values = false;
  const std::regex vector_row(R"(^\s+(\d+)\s+[GS]\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$)");
  const std::regex value_row(R"(^\s+(\d+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.find("R E A L   E I G E N V A L U E S") != std::string::npos) {
      in_values = true;
      continue;
    }
    if (in_values) {
      if (std::regex_match(line, m, value_row)) {
        p.modes.push_back({number(m[3]), number(m[5]), number(m[6])});
      } else if (!p.modes.empty()) {
        in_values = false;
      }
      continue;
    }
    if (const auto at = line.find("R E A L   E I G E N V E C T O R   N O ."); at != std::string::npos) {
      mode = std::stoi(line.substr(at + 39));
      continue;
    }
    if (!line.empty() && line[0] == '1') continue;  // page break: the vector goes on
    if (mode > 0 && std::regex_match(line, m, vector_row)) {
      std::array<double, 6> v{};
      for (size_t i = 0; i < 6; ++i) v[i] = number(m[i + 2]);
      p.vectors[{mode, std::stoi(m[1])}] = v;
    } else if (line.find("EIGENVALUE =") != std::string::npos || line.find("STRESSES") != std::string::npos ||
               line.find("FORCES") != std::string::npos) {
      mode = 0;
    }
  }
  return p;
}

class NastranFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = vorsk::test::shared_fixtures();
    if (!dir) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    root = (*dir / "nastran").string();
  }
  Control open(const std::string& name) {
    OP2_file_control_s* c = nullptr;
    EXPECT_EQ(OP2_open_output2_file((root + "/" + name).c_str(), 1, &c), 0) << name;
    return Control(c);
  }
  std::vector<int> grid_ids(OP2_file_control_s* c) {
    OP2_grid_point_list_s* list = nullptr;
    int count = 0;
    EXPECT_EQ(OP2_read_grid_point_list(c, &list, &count, nullptr, nullptr), 0);
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) ids.push_back(list[i].grid_id);
    SM_free(list);
    return ids;
  }
  std::vector<std::array<float, 7>> lama(OP2_file_control_s* c, int expected_status = 0) {
    float* rows = nullptr;
    int count = 0;
    EXPECT_EQ(OP2_read_LAMA_set(c, &rows, &count), expected_status);
    std::vector<std::array<float, 7>> out(static_cast<size_t>(count));
    if (count > 0) std::memcpy(out.data(), rows, out.size() * sizeof out[0]);
    SM_free(rows);
    return out;
  }
  // Every printed eigenvector component of the listed modes equals the file's
  // to the printed digits.
  void expect_vectors(OP2_file_control_s* c, const Printed& printed, std::vector<int> modes) {
    const std::vector<int> ids = grid_ids(c);
    // Round-off noise of another run (1e-15 of the largest component) is not compared.
    std::map<int, double> largest;
    for (const auto& [key, values] : printed.vectors)
      for (double v : values) largest[key.first] = std::max(largest[key.first], std::fabs(v));
    size_t compared = 0;
    for (const auto& [key, expected] : printed.vectors) {
      const auto [mode, grid] = key;
      if (std::find(modes.begin(), modes.end(), mode) == modes.end()) continue;
      const auto it = std::find(ids.begin(), ids.end(), grid);
      ASSERT_NE(it, ids.end()) << grid;
      float v[6];
      ASSERT_EQ(OP2_read_nodal_results(c, static_cast<int>(it - ids.begin()), 0, mode, v), 0) << mode << " " << grid;
      for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(v[i], expected[i], 6e-7 * std::fabs(expected[i]) + 1e-12 * largest[mode]) << "mode " << mode << " grid " << grid;
      ++compared;
    }
    EXPECT_GT(compared, 0u);
  }

  std::string root;
};

TEST_F(NastranFiles, EveryFileOpensWithItsGridsAndModes) {
  struct Case {
    const char* file;
    int grids;
    int modes;
    int first_grid;
  } cases[] = {{"beam_modes_m1.op2", 12, 10, 1},
               {"beam_modes_m2.op2", 12, 10, 1},
               {"mode_solid_shell_bar.op2", 25, 3, 1},
               {"modes_elements.op2", 42, 3, 1},
               {"sdof_crod_2014.op2", 2, 1, 7},
               {"sol103_test_pcompg_2021.op2", 6, 10, 101}};
  for (const Case& k : cases) {
    Control c = open(k.file);
    ASSERT_NE(c, nullptr);
    const std::vector<int> ids = grid_ids(c.get());
    EXPECT_EQ(static_cast<int>(ids.size()), k.grids) << k.file;
    EXPECT_EQ(ids.front(), k.first_grid) << k.file;
    EXPECT_EQ(OP2_ask_modes_count(c.get(), 0), k.modes) << k.file;
    EXPECT_EQ(c->mode_count, k.modes) << k.file;
    int trailer[7];
    ASSERT_EQ(OP2_read_datablock_trailer(c.get(), 60, trailer), 0) << k.file;
    EXPECT_EQ(trailer[1], k.modes) << k.file;
  }
}

// The GRID entries of a deck: id -> x, y, z (no CP systems in these decks).
// A tab moves to the next field of 8 columns.
std::map<int, std::array<float, 3>> deck_grids(const std::string& path) {
  std::map<int, std::array<float, 3>> grids;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("GRID", 0) != 0) continue;
    std::string wide;
    for (char ch : line) {
      if (ch == '\t') wide.append(8 - wide.size() % 8, ' ');
      else if (ch != '\r') wide += ch;
    }
    wide.resize(48, ' ');
    auto field = [&](size_t k) { return wide.substr(8 * k, 8); };
    grids[std::stoi(field(1))] = {std::stof(field(3)), std::stof(field(4)), std::stof(field(5))};
  }
  return grids;
}

// The same model written with its geometry in GEOM1 (modes_elements.op2, of
// an earlier deck without grid 70) and in GPDT and CSTM only
// (modes_elements_post4.op2): the grids of both stand where the deck puts them.
TEST_F(NastranFiles, GridCoordinatesFromGeom1OrGpdtAsInTheDeck) {
  const auto deck = deck_grids(root + "/geom.inc");
  ASSERT_EQ(deck.size(), 40u);
  ASSERT_EQ(deck.at(2), (std::array<float, 3>{1, 0, 0}));
  for (const char* file : {"modes_elements.op2", "modes_elements_post4.op2"}) {
    SCOPED_TRACE(file);
    Control c = open(file);
    ASSERT_NE(c, nullptr);
    OP2_grid_point_list_s* list = nullptr;
    OP2_node_datab_info_s* info = nullptr;
    int count = 0, info_count = 0;
    ASSERT_EQ(OP2_read_grid_point_list(c.get(), &list, &count, &info, &info_count), 0);
    ASSERT_EQ(info_count, count);
    std::map<int, std::array<float, 3>> read;
    for (int i = 0; i < info_count; ++i) {
      if (list[i].point_type == 1) read[info[i].grid_id] = {info[i].x, info[i].y, info[i].z};
    }
    SM_free(list);
    SM_free(info);
    if (std::string(file) == "modes_elements.op2") {
      EXPECT_EQ(read.size(), 39u);
      for (const auto& [id, xyz] : read) EXPECT_EQ(xyz, deck.at(id)) << "grid " << id;
    } else {
      EXPECT_EQ(read, deck);
    }
  }
}

// Orientation vectors of the deck's bars and beam (X1-X3 = 0, 1, 0 on each).
TEST_F(NastranFiles, BarAndBeamOrientationAsInTheDeck) {
  for (const char* file : {"beam_modes_m1.op2", "beam_modes_m2.op2"}) {
    Control c = open(file);
    ASSERT_NE(c, nullptr);
    for (int element : {1, 9, 10}) {
      double v[3] = {7, 7, 7};
      int flag = -1;
      ASSERT_EQ(OP2_read_bar_orientation(c.get(), element, v, &flag), 0) << file << " " << element;
      EXPECT_NE(flag & 3, 2) << element;
      EXPECT_EQ(v[0], 0.0) << element;
      EXPECT_EQ(v[1], 1.0) << element;
      EXPECT_EQ(v[2], 0.0) << element;
    }
  }
}

TEST_F(NastranFiles, OldLayoutWithoutLamaMatchesF06) {
  // Mass-normalised modes, no LAMA: frequencies from the identification records.
  Control c = open("mode_solid_shell_bar.op2");
  const Printed printed = read_f06(root + "/mode_solid_shell_bar.f06");
  ASSERT_EQ(printed.modes.size(), 3u);
  const auto rows = lama(c.get());
  ASSERT_EQ(rows.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(rows[k][2], printed.modes[k].eigenvalue, 1e-6 * printed.modes[k].eigenvalue);
    EXPECT_NEAR(rows[k][4], printed.modes[k].cycles, 1e-6 * printed.modes[k].cycles);
    EXPECT_EQ(rows[k][5], 1.0f);
  }
  EXPECT_EQ(printed.vectors.size(), 75u);
  expect_vectors(c.get(), printed, {1, 2, 3});
}

TEST_F(NastranFiles, ElementStressesPerNodeMatchF06) {
  // Mode 1 of the printed output: the hexahedron 1 at its centre and at grid
  // 3, and the axial stress of bar 13.
  Control c = open("mode_solid_shell_bar.op2");
  const int hexa = 1;
  const OP2_ele_info_s* e = nullptr;
  for (int i = 0; i < c->element_count; ++i)
    if (c->element_records[i].id == hexa) e = &c->element_records[i];
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->type, 67);
  const int node = static_cast<int>(std::find(e->nodes, e->nodes + e->node_count, 3) - e->nodes);
  ASSERT_LT(node, e->node_count);
  float v[64];
  int count = 0;
  ASSERT_EQ(OP2_read_elemental_results(c.get(), hexa, 17, 1, node, v, &count), 0);
  ASSERT_EQ(count, 12);
  // Packed order: sx, txy, sy, tzx, tyz, sz.
  const double at_grid3[] = {-3.462739E+04, -3.289580E+03, -1.652870E+03, 7.860853E+03, -1.382150E+05, 8.800775E+05};
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(v[i], at_grid3[i], 6e-7 * std::fabs(at_grid3[i])) << i;
  EXPECT_NEAR(v[10], 9.301281E+05, 1.0);  // von Mises
  // A node id that is not a corner of the element reads the centre.
  c->result_reader->node_ids[0] = 999999;
  c->result_reader->node_count = 1;
  ASSERT_EQ(OP2_read_elemental_results(c.get(), hexa, 17, 1, 0, v, &count), 0);
  EXPECT_NEAR(v[0], -1.040119E+04, 0.01);
  EXPECT_NEAR(v[3], -2.746185E+04, 0.02);  // tzx
  c->result_reader->node_count = 0;
  ASSERT_EQ(OP2_read_elemental_results(c.get(), 13, 17, 1, 0, v, &count), 0);
  ASSERT_EQ(count, 15);
  EXPECT_NEAR(v[4], 1.388910E+06, 1.0);  // axial
}

// The centre of an element, mode 1 of the printed output: a four-node shell
// written with its corner points (stress and force), a shell written at its
// centre only, two solids; line elements have none. Shell stresses lead with
// the top fibre (+t/2, printed second); membrane strain and curvature keep
// the membrane (distance 0, printed first) ahead of the curvature (-1).
TEST_F(NastranFiles, ElementCentresMatchF06) {
  Control c = open("mode_solid_shell_bar.op2");
  struct Case {
    const char* name;
    int id, code;
    std::vector<double> first;  // the leading values in the per-node layout
  };
  const Case held[] = {
      {"CQUAD4 stress", 6, 17, {-2.021559E+04, -9.166148E+04, -2.648223E+05, -1.454429E+04, -1.353792E+05, -2.042784E+05}},
      {"CQUAD4 strain", 6, 22, {6.533299E-04, -3.722716E-03, -2.135217E-02, 2.711858E-03, -6.280349E-03, 2.204632E-02}},
      {"CQUAD4 force", 6, 27, {-4.344985E+03, -2.838008E+04, -5.863759E+04, 2.953802E+01, -2.276964E+02, 3.153326E+02,
                               -1.188117E+02, 4.641593E+02}},
      {"CTRIA3 stress", 8, 17, {4.198613E+04, 1.045405E+06, 1.516096E+04, -4.433462E+04, 5.629494E+05, 1.789989E+04}},
      {"CHEXA stress", 1, 17, {-1.040119E+04, -1.159733E+03, 1.989720E+03, -2.746185E+04, -1.012816E+05, 7.965863E+02}},
      {"CTETRA stress", 4, 17, {6.992033E+03, 2.844234E+02, -6.177305E+03, -4.993299E+03, -1.896021E+04, 8.820701E+02}},
  };
  // Any node list: the centre does not depend on it.
  c->result_reader->node_ids[0] = 999999;
  c->result_reader->node_count = 1;
  for (const Case& k : held) {
    int centre = -1;
    ASSERT_EQ(OP2_ask_element_centre_held(c.get(), k.id, k.code, &centre), 0) << k.name;
    EXPECT_EQ(centre, 1) << k.name;
    float v[64];
    int count = 0;
    ASSERT_EQ(OP2_read_elemental_results(c.get(), k.id, k.code, 1, QUILLET_CENTRE, v, &count), 0) << k.name;
    ASSERT_GE(count, static_cast<int>(k.first.size())) << k.name;
    for (size_t i = 0; i < k.first.size(); ++i)
      EXPECT_NEAR(v[i], k.first[i], 6e-7 * std::fabs(k.first[i])) << k.name << " value " << i;
  }
  for (const auto& [name, id] : {std::pair{"CBAR", 13}, {"CBEAM", 12}, {"CROD", 14}}) {
    int centre = -1;
    ASSERT_EQ(OP2_ask_element_centre_held(c.get(), id, 17, &centre), 0) << name;
    EXPECT_EQ(centre, 0) << name;
    float v[64];
    EXPECT_EQ(OP2_read_elemental_results(c.get(), id, 17, 1, QUILLET_CENTRE, v, nullptr), QUILLET_E_ARGUMENT) << name;
  }
  int centre = -1;
  EXPECT_EQ(OP2_ask_element_centre_held(c.get(), 999, 17, &centre), QUILLET_E_NOT_FOUND);
  EXPECT_EQ(OP2_ask_element_centre_held(c.get(), 6, 18, &centre), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(OP2_ask_element_centre_held(c.get(), 6, 17, nullptr), QUILLET_E_ARGUMENT);
}

// Over many element types: an element whose entry holds a centre reads it,
// one without refuses it; shells and solids have one, the others none.
TEST_F(NastranFiles, CentreHeldExactlyWhereItReads) {
  Control c = open("modes_elements.op2");
  c->result_reader->node_count = 0;
  int with = 0, without = 0;
  for (int i = 0; i < c->element_count; ++i) {
    const OP2_ele_info_s& e = c->element_records[i];
    for (int code : {17, 22, 27}) {
      int centre = -1;
      const int status = OP2_ask_element_centre_held(c.get(), e.id, code, &centre);
      if (status == QUILLET_E_NOT_FOUND) continue;
      ASSERT_EQ(status, 0) << e.id << " " << code;
      float v[64];
      int count = 0;
      const int read = OP2_read_elemental_results(c.get(), e.id, code, 1, QUILLET_CENTRE, v, &count);
      if (read == QUILLET_E_NO_VALUE) continue;  // not in the first record
      EXPECT_EQ(read, centre == 1 ? 0 : QUILLET_E_ARGUMENT) << e.id << " type " << e.type << " code " << code;
      EXPECT_EQ(centre == 1, e.dimension == 2 || e.dimension == 3) << e.id << " type " << e.type << " code " << code;
      (centre == 1 ? with : without) += 1;
    }
  }
  EXPECT_GT(with, 0);
  EXPECT_GT(without, 0);
}

TEST_F(NastranFiles, BeamModesMatchF06InBothLayouts) {
  // m1 with a file header, m2 written without one (POST -2): LAMA with
  // non-unit generalized masses (modes normalised to MAX) and repeated roots.
  // The printed output comes from another run of the deck: the vectors of a
  // repeated root are any basis of its eigenspace, so masses and vectors are
  // compared for the simple roots (modes 5 and 6) and frequencies for all.
  const Printed printed = read_f06(root + "/beam_modes.f06");
  ASSERT_EQ(printed.modes.size(), 10u);
  for (const char* file : {"beam_modes_m1.op2", "beam_modes_m2.op2"}) {
    Control c = open(file);
    const auto rows = lama(c.get());
    ASSERT_EQ(rows.size(), 10u) << file;
    for (size_t k = 0; k < 10; ++k) {
      EXPECT_EQ(rows[k][0], static_cast<float>(k + 1));
      EXPECT_NEAR(rows[k][4], printed.modes[k].cycles, 1e-6 * printed.modes[k].cycles) << file;
      if (k == 4 || k == 5) {
        EXPECT_NEAR(rows[k][5], printed.modes[k].mass, 1e-6 * printed.modes[k].mass) << file;
      }
    }
    EXPECT_GT(std::fabs(rows[0][5] - 1.0f), 0.5f);  // not unit masses
    expect_vectors(c.get(), printed, {5, 6});
  }
}

TEST_F(NastranFiles, RigidBodyModesAndManyElementTypes) {
  Control c = open("modes_elements.op2");
  const auto rows = lama(c.get());
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_FALSE(std::isnan(row[4]));
    EXPECT_LT(std::fabs(row[4]), 1e-3f);  // rigid-body modes
  }
  EXPECT_EQ(c->element_count, 46);
  // Element results exist for the main codes and read per node.
  for (int code : {17, 22, 27, 32}) EXPECT_EQ(OP2_ask_modes_count(c.get(), code), 3) << code;
  for (int i = 0; i < c->element_count; ++i) {
    const OP2_ele_info_s& e = c->element_records[i];
    ASSERT_GT(e.node_count, 0) << e.id;
    for (int code : {17, 27}) {
      float v[64];
      int count = 0;
      const int status = OP2_read_elemental_results(c.get(), e.id, code, 1, e.node_count - 1, v, &count);
      EXPECT_TRUE(status == 0 || status == QUILLET_E_NO_VALUE) << e.id << " " << code;
      if (status == 0) {
        EXPECT_GT(count, 0) << e.id;
      }
    }
  }
  // Grid point forces: a list of contributors, read in every mode.
  OP2_gpf_list_s* list = nullptr;
  int count = 0;
  ASSERT_EQ(OP2_read_grid_point_force_list(c.get(), &list, &count, nullptr, nullptr), 0);
  ASSERT_GT(count, 0);
  OP2_gpf_record_s r{};
  EXPECT_EQ(OP2_read_grid_point_force(c.get(), count - 1, 12, 3, &r), 0);
  EXPECT_EQ(r.grid_id, list[count - 1].grid_id);
  SM_free(list);
}

TEST_F(NastranFiles, DoublePrecisionGeometryAndSixWordRecords) {
  Control c = open("sdof_crod_2014.op2");
  EXPECT_EQ(c->precision, 2);
  const std::vector<int> ids = grid_ids(c.get());
  ASSERT_EQ(ids, (std::vector<int>{7, 8}));
  // GRID 7 at (0.02, 0, 0.01) in basic.
  const OP2_node_datab_info_s& g = c->grid_geometry->nodes[0];
  EXPECT_NEAR(g.x, 0.02f, 1e-7);
  EXPECT_NEAR(g.z, 0.00999999977f, 1e-7);
  // k = EA/L = 1e4, m = 100: eigenvalue 100, 1.5915 Hz; the modes are mass-normalised.
  const auto rows = lama(c.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0][2], 100.0f, 1e-3);
  EXPECT_NEAR(rows[0][4], 10.0 / (2 * M_PI), 1e-5);
  float m[9];
  int type = 0;
  ASSERT_EQ(OP2_read_CSTM(c.get(), 1, &type, m), 0);
  EXPECT_NEAR(m[8], 1.0f, 1e-6);
}

TEST_F(NastranFiles, StaticSubcaseBeforeModesAndNegativeEigenvalue) {
  Control c = open("sol103_test_pcompg_2021.op2");
  EXPECT_EQ(OP2_ask_modes_count(c.get(), 0), 10);
  EXPECT_EQ(OP2_ask_modes_count(c.get(), 37), 1);
  EXPECT_EQ(c->mode_numbers[0], 1);
  // Normalised to MAX, no LAMA: there are no generalized masses.
  lama(c.get(), QUILLET_E_NO_MASS);
}

}  // namespace
