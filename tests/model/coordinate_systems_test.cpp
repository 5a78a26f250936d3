// Coordinate-system services, DUELINT and DUNDINF on the small modal model
// (rotated, cylindrical and spherical systems, nodes with CD != 0) and on the
// real NASTRAN files of the shared fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "modal_file.hpp"
#include "op2_fixture.hpp"
#include "tarnis/tarnis.h"
#include "test_host.hpp"
#include "vorsk/geometry.h"
#include "vorsk/toolkit.h"

namespace vorsk::test {
namespace {

using Mat = std::array<float, 9>;
constexpr Mat kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr Mat kSystem1 = {0, 1, 0, -1, 0, 0, 0, 0, 1};  // rotated 90 degrees about z
const float kC30 = std::cos(30.0f * 3.14159265f / 180.0f), kS30 = std::sin(30.0f * 3.14159265f / 180.0f);
constexpr double kPi = 3.14159265358979323846;
const float kR = 1.0f / std::sqrt(2.0f);
const Mat kTilted = {kR, 0, -kR, 0, 1, 0, kR, 0, kR};  // element system of the tilted triangles

void expect_matrix(const float* actual, const Mat& expected, const std::string& what) {
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-5f) << what << " entry " << k;
}

Mat transpose(const Mat& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

// The small modal model with a few more elements: a rotated solid material
// system (CORDM 1), a solid without material system, shells out of the xy
// plane with THETA and MCID orientations, and a skewed eight-node shell.
quillet::ModalModel geometry_model() {
  quillet::ModalModel m = small_modal_model();
  for (auto& p : m.properties)
    if (p.id == 2) p.cordm = 1;
  std::vector<int32_t> plain{2, quillet::as_word(7.0e10f), 0, quillet::as_word(0.3f), 0, 0, 0, 0, 0, 0, 0, 0};
  m.materials.push_back({2, 2, plain});
  m.properties.push_back({7, 2, 2, -1});
  const double skew[8][2] = {{0, 0}, {2, 0}, {3, 2}, {1, 2}, {1, 0}, {2.5, 1}, {2, 2}, {0.5, 1}};
  for (int k = 0; k < 8; ++k) m.grids.push_back({31 + k, 0, 0, skew[k][0], skew[k][1], 0});
  m.elements.push_back({302, 67, 7, {1, 2, 3, 4, 9, 10, 11, 12}});
  m.elements.push_back({103, 64, 1, {31, 32, 33, 34, 35, 36, 37, 38}, 0.0f, 1});
  m.elements.push_back({104, 74, 1, {1, 4, 9}, 0.0f});
  m.elements.push_back({105, 74, 1, {1, 4, 9}, 0.0f, 1});
  // Systems 4 (basic axes) and 5 (turned 30 degrees about z), both rectangular.
  m.systems.push_back({4, 1, 0, {0, 0, 0, 0, 0, 1, 1, 0, 0}});
  m.systems.push_back({5, 1, 0, {0, 0, 0, 0, 0, 1, std::cos(kPi / 6), std::sin(kPi / 6), 0}});
  // Triangles tilted 45 degrees about y (side G1 -> G2 in the xz plane) with
  // MCID 4 and 5; grid 43 at (-1, 0, 0) displaces in the cylindrical system 2.
  m.grids.push_back({42, 0, 0, 1, 0, -1});
  m.grids.push_back({43, 0, 2, -1, 0, 0});
  m.elements.push_back({106, 74, 1, {1, 42, 4}, 0.0f, 4});
  m.elements.push_back({107, 74, 1, {1, 42, 4}, 0.0f, 5});
  // The unit cube with the cylindrical CORDM 2: its centroid lies at 45 degrees.
  m.properties.push_back({8, 2, 2, 2});
  m.elements.push_back({303, 67, 8, {1, 2, 3, 4, 9, 10, 11, 12}});
  // Bars along the axes with their orientation: a vector in basic, the grid
  // G0 = 9, and a vector in the displacement system of end A (grid 5, CD 1).
  quillet::ModalModel::ElementDef bar{204, 34, 3, {1, 2}};
  bar.orientation_flag = 0;
  bar.orientation_vector = {0, 0, 1};
  m.elements.push_back(bar);
  bar.id = 205;
  bar.orientation_flag = 2;
  bar.g0 = 9;
  m.elements.push_back(bar);
  bar.id = 206;
  bar.nodes = {5, 2};
  bar.orientation_flag = 1;
  bar.orientation_vector = {1, 0, 0};
  m.elements.push_back(bar);
  // Stress of the triangle 107 in its element system, mode 1: both layers
  // sx 100, sy 20, sxy 10.
  for (auto& r : m.element_results) {
    if (r.code != 17 || r.mode != 1 || r.element_type != 74) continue;
    std::vector<int32_t> entry(17, 0);
    entry[0] = 10 * 107 + 1;
    for (size_t layer : {size_t{1}, size_t{9}}) {
      entry[layer + 1] = quillet::as_word(100.0f);
      entry[layer + 2] = quillet::as_word(20.0f);
      entry[layer + 3] = quillet::as_word(10.0f);
    }
    r.entries.insert(r.entries.end(), entry.begin(), entry.end());
  }
  return m;
}

class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    std::filesystem::create_directory(dir_.path() / "pmstructures");
    ::setenv("PMRX_BASE_DIR", dir_.path().c_str(), 1);
    file_ = dir_.file("geometry.op2");
    ASSERT_EQ(quillet::write_modal_file(file_, geometry_model()), 0);
    ASSERT_EQ(OP2_open_output2_file(file_.c_str(), 1, &Xpfcptr1), 0);
  }
  void TearDown() override {
    TQ_ZMK_terminate();
    OP2_close_output2_file(Xpfcptr1);
    Xpfcptr1 = nullptr;
    TARNIS_reset();
    ::unsetenv("PMRX_BASE_DIR");
    reset_state();
  }
  // DUELINT of an element; the matrix and the status.
  Mat duelint(int option, int element, int point, int* status, int* nodes = nullptr, int* dimension = nullptr) {
    Mat m;
    m.fill(7.0f);
    int n = -1, d = -1;
    DUELINT(nullptr, nullptr, &option, &element, &point, &n, &d, nullptr, nullptr, m.data(), status);
    if (nodes != nullptr) *nodes = n;
    if (dimension != nullptr) *dimension = d;
    return m;
  }

  HostCapture host_;
  ScratchDir dir_;
  std::string file_;
};

TEST_F(GeometryTest, ElementToBasicFromTheFile) {
  struct Case {
    int element;
    Mat expected;
  };
  const float r = 1.0f / std::sqrt(2.0f);
  for (const Case c : {Case{101, kIdentity},                        // unit square: bisector frame
                       Case{301, kIdentity},                        // 8 nodes: bisector of the first four
                       Case{202, kIdentity},                        // rod 1 -> 5 along x
                       Case{201, {-r, -r, 0, r, -r, 0, 0, 0, 1}},   // bar 4 -> 6
                       Case{104, {0, 1, 0, 0, 0, 1, 1, 0, 0}}}) {   // triangle in the yz plane
    float m[3][3];
    ASSERT_EQ(VORSK_UTILS_ask_elem_to_bas_cstm(Xpfcptr1, c.element, 0, m), 0) << c.element;
    expect_matrix(&m[0][0], c.expected, "element " + std::to_string(c.element));
  }
  float m[3][3];
  EXPECT_EQ(VORSK_UTILS_ask_elem_to_bas_cstm(Xpfcptr1, 999, 0, m), QUILLET_E_NOT_FOUND);
}

TEST_F(GeometryTest, MaterialSystems) {
  Mat m;
  // Solids: CORDM of the property; a shell gets the identity and 0.
  EXPECT_EQ(VORSK_UTILS_ask_3D_element_mat_to_bas_cstm(Xpfcptr1, 301, m.data()), 0);
  expect_matrix(m.data(), kSystem1, "solid 301");
  m.fill(7);
  EXPECT_EQ(VORSK_UTILS_ask_3D_element_mat_to_bas_cstm(Xpfcptr1, 101, m.data()), 0);
  expect_matrix(m.data(), kIdentity, "shell 101");
  m.fill(7);
  EXPECT_EQ(VORSK_UTILS_ask_3D_element_mat_to_bas_cstm(Xpfcptr1, 302, m.data()), 0);
  expect_matrix(m.data(), kIdentity, "solid without material system");

  const Mat theta = {kC30, kS30, 0, -kS30, kC30, 0, 0, 0, 1};
  const Mat e104 = {0, 1, 0, 0, 0, 1, 1, 0, 0};
  struct Case {
    const char* what;
    int element;
    Mat to_basic, to_element, projected;
  };
  // THETA is relative to the element system, MCID is absolute; the shell
  // services of file #1 project the MCID x axis into the element plane (here
  // onto the element x axis).
  // Every path takes the MCID by its projection on the shell plane: the
  // tilted triangle with a basic-aligned MCID is in its material system.
  for (const Case& c : {Case{"THETA 30", 101, theta, theta, theta},
                        Case{"THETA 0 out of plane", 104, e104, kIdentity, kIdentity},
                        Case{"MCID out of plane", 105, e104, kIdentity, kIdentity},
                        Case{"MCID of a tilted shell", 106, kTilted, kIdentity, kIdentity}}) {
    m.fill(7);
    EXPECT_EQ(VORSK_UTILS_ask_mat_to_bas_cstm_1(c.element, 0, m.data()), 0) << c.what;
    expect_matrix(m.data(), c.to_basic, std::string(c.what) + " to basic (file #1)");
    m.fill(7);
    EXPECT_EQ(VORSK_UTILS_ask_mat_to_bas_cstm(file_.c_str(), c.element, 0, m.data()), 0) << c.what;
    expect_matrix(m.data(), c.to_basic, std::string(c.what) + " to basic (toolkit)");
    m.fill(7);
    EXPECT_EQ(VORSK_UTILS_ask_mat_to_ele_cstm(file_.c_str(), c.element, 0, m.data()), 0) << c.what;
    expect_matrix(m.data(), c.to_element, std::string(c.what) + " to element (toolkit)");
    m.fill(7);
    EXPECT_EQ(VORSK_UTILS_ask_mat_to_ele_cstm_1(c.element, 0, m.data()), 0) << c.what;
    expect_matrix(m.data(), c.projected, std::string(c.what) + " to element (file #1)");
    m.fill(7);
    EXPECT_EQ(VORSK_UTILS_ask_stress_mode_to_base_cstm(3, c.element, 0, m.data()), 0);
    expect_matrix(m.data(), c.to_basic, std::string(c.what) + " stress mode 3");
  }
  // Only a defined (absolute) material system changes the in/out matrix.
  m.fill(7);
  EXPECT_EQ(VORSK_UTILS_ask_mat_to_ele_cstm_if_mat_csys_defined(105, 0, m.data()), 0);
  expect_matrix(m.data(), kIdentity, "defined");
  EXPECT_EQ(VORSK_UTILS_ask_mat_to_ele_cstm_if_mat_csys_defined(106, 0, m.data()), 0);
  expect_matrix(m.data(), kIdentity, "defined, tilted");
  EXPECT_EQ(VORSK_UTILS_ask_mat_to_ele_cstm_if_mat_csys_defined(101, 0, m.data()), 0);
  expect_matrix(m.data(), theta, "THETA as read");
  // A solid without material system in the toolkit: system 0, the identity.
  int csys = 9;
  EXPECT_EQ(VORSK_UTILS_ask_element_material_csys_id(file_.c_str(), 302, &csys), 0);
  EXPECT_EQ(csys, 0);
  EXPECT_EQ(VORSK_UTILS_ask_element_material_csys_id(nullptr, 302, &csys), 0);
  m.fill(7);
  EXPECT_EQ(VORSK_UTILS_ask_mat_to_bas_cstm(nullptr, 101, 0, m.data()), 0);
  EXPECT_EQ(m[0], 7.0f);
  EXPECT_EQ(VORSK_UTILS_ask_mat_to_bas_cstm(file_.c_str(), 302, 0, m.data()), 0);
  expect_matrix(m.data(), kIdentity, "no material system");
}

// The corner node of an eight-node shell with an MCID picks the corner correction.
TEST_F(GeometryTest, CornerCorrectionOfAnEightNodeShell) {
  float e[3][3];
  ASSERT_EQ(VORSK_UTILS_ask_elem_to_bas_cstm(Xpfcptr1, 103, 0, e), 0);
  const Mat element = {e[0][0], e[0][1], e[0][2], e[1][0], e[1][1], e[1][2], e[2][0], e[2][1], e[2][2]};
  Mat m;
  EXPECT_EQ(VORSK_UTILS_ask_mat_to_ele_cstm_1(103, 999, m.data()), 0);
  const float c = element[1], s = element[4];  // element x and y projected on the material x (0, 1, 0)
  expect_matrix(m.data(), {c, s, 0, -s, c, 0, 0, 0, 1}, "no corner");
  EXPECT_EQ(VORSK_UTILS_ask_mat_to_ele_cstm_1(103, 31, m.data()), 0);
  const double g = 1.0 / std::sqrt(5.0), w = std::sqrt(1 - g) + std::sqrt(1 + g), p = w / 2, q = g / w;
  const float a = static_cast<float>(p * c - q * s), b = static_cast<float>(q * c + p * s);
  expect_matrix(m.data(), {a, b, 0, -b, a, 0, 0, 0, 1}, "corner 31");
}

TEST_F(GeometryTest, ResultTransformationByOption) {
  const Mat theta = {kC30, kS30, 0, -kS30, kC30, 0, 0, 0, 1};
  const float r = 1.0f / std::sqrt(2.0f);
  const Mat bar = {-r, -r, 0, r, -r, 0, 0, 0, 1};
  const Mat work = {0, 0, 1, 1, 0, 0, 0, 1, 0};
  const double origin[3] = {0, 0, 0};
  const double work_d[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
  struct Case {
    const char* what;
    int option, element;
    bool work_part;
    Mat expected;
  };
  const Case cases[] = {
      {"option 1, solid", 1, 301, false, kIdentity},
      {"option 1, THETA shell", 1, 101, false, theta},
      {"option 3, MCID shell", 3, 105, false, kIdentity},
      {"option 3, skewed MCID shell", 3, 102, false, kSystem1},
      {"option 2, solid with CORDM", 2, 301, false, kSystem1},
      {"option 2, shell", 2, 101, false, kIdentity},
      {"option 4, THETA shell", 4, 101, false, transpose(theta)},
      {"option 4, bar", 4, 201, false, transpose(bar)},
      {"option 4, solid without material", 4, 302, false, kIdentity},
      {"option 5, solid without material", 5, 302, true, work},
      {"option 5 without work part", 5, 201, false, transpose(bar)},
      {"option 0", 0, 101, false, kIdentity},
      {"option 9", 9, 101, false, kIdentity},
  };
  for (const Case& c : cases) {
    TARNIS_reset();
    if (c.work_part) {
      TARNIS_set_work_part(1, TARNIS_UNITS_METRIC);
      TARNIS_set_work_csys(origin, work_d);
    }
    int status = -1, nodes = -1, dimension = -1;
    const Mat m = duelint(c.option, c.element, 0, &status, &nodes, &dimension);
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_GT(nodes, 0) << c.what;
    expect_matrix(m.data(), c.expected, c.what);
  }
  int status = 0;
  const Mat missing = duelint(4, 999, 0, &status);
  EXPECT_EQ(status, QUILLET_E_NOT_FOUND);
  expect_matrix(missing.data(), kIdentity, "unknown element");
}

// The working system: untouched output without work part or system.
TEST_F(GeometryTest, WorkCoordinateSystem) {
  Mat m;
  m.fill(7);
  VORSK_UTILS_ask_work_to_abs_cstm(m.data());
  EXPECT_EQ(m[0], 7.0f);
  const double origin[3] = {1, 2, 3}, axes[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
  TARNIS_set_work_csys(origin, axes);
  VORSK_UTILS_ask_work_to_abs_cstm(m.data());
  EXPECT_EQ(m[0], 7.0f);  // a system but no work part
  TARNIS_set_work_part(3, TARNIS_UNITS_METRIC);
  VORSK_UTILS_ask_work_to_abs_cstm(m.data());
  expect_matrix(m.data(), {0, 1, 0, 0, 0, 1, 1, 0, 0}, "work system");
}

TEST_F(GeometryTest, NodeDisplacementSystems) {
  const int four = 4, seven = 7, zero = 0;
  struct Case {
    int node;
    Mat expected;
  };
  // Grid 5: CD 1 (rotated); grid 1: CD 0; grid 12 at (0, 1, 1): CD 3 (spherical
  // about (0, 0, 1)), its r, theta, phi there.
  for (const Case c : {Case{5, kSystem1}, Case{1, kIdentity}, Case{12, {0, 1, 0, 0, 0, -1, -1, 0, 0}},
                       Case{999, kIdentity}}) {
    std::array<double, 9> d;
    d.fill(7);
    int status = -1;
    DUNDINF(nullptr, &four, &zero, &c.node, d.data(), &status);
    EXPECT_EQ(status, 0);
    for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(d[k], c.expected[k], 1e-12) << c.node;
    Mat f;
    f.fill(7);
    DUNDINF(nullptr, &seven, &zero, &c.node, f.data(), &status);
    expect_matrix(f.data(), c.expected, "floats of node " + std::to_string(c.node));
  }
  // Any of the option fields 67 (282 while a reference is current), 231, 251, 275 asks for the basic system.
  const int node = 5;
  for (const auto& [field, reference] : {std::pair{67, 0}, std::pair{231, 0}, std::pair{251, 0},
                                         std::pair{275, 0}, std::pair{282, 1}}) {
    reset_state();
    Xreference_now = reference;
    Xiopfld1[field - 1] = 1;
    Mat f;
    int status = -1;
    DUNDINF(nullptr, &seven, &zero, &node, f.data(), &status);
    expect_matrix(f.data(), kIdentity, "option field " + std::to_string(field));
  }
  reset_state();
  Xreference_now = 1;
  Xiopfld1[66] = 1;  // field 67 is not read while a reference is current
  Mat f;
  int status = -1;
  DUNDINF(nullptr, &seven, &zero, &node, f.data(), &status);
  expect_matrix(f.data(), kSystem1, "field 67 with a reference");
  Xreference_now = 0;
}

// The node queries keep the modal file's reader; a reader closed, and its
// place taken by another file, must not answer for the modal file.
TEST_F(GeometryTest, NodeQueriesFollowTheModalFileWhenItsReaderIsClosed) {
  const int seven = 7, zero = 0, node = 5;
  auto query = [&] {
    Mat f;
    f.fill(7);
    int status = -1;
    DUNDINF(nullptr, &seven, &zero, &node, f.data(), &status);
    EXPECT_EQ(status, 0);
    return f;
  };
  expect_matrix(query().data(), kSystem1, "first query");
  quillet::ModalModel plain = geometry_model();
  for (auto& g : plain.grids) g.cd = 0;
  const std::string other = dir_.file("plain.op2");
  ASSERT_EQ(quillet::write_modal_file(other, plain), 0);
  ASSERT_EQ(TQ_ZMK_close_file(file_.c_str()), 0);
  int reader = -1;
  ASSERT_EQ(TQ_ZMK_open_file(other.c_str(), false, &reader), 0);
  expect_matrix(query().data(), kSystem1, "after the reader was closed");
  ASSERT_EQ(TQ_ZMK_close_file(other.c_str()), 0);
  OP2_file_control_s* modal = Xpfcptr1;
  ASSERT_EQ(OP2_open_output2_file(other.c_str(), 1, &Xpfcptr1), 0);
  expect_matrix(query().data(), kIdentity, "another modal file");
  OP2_close_output2_file(Xpfcptr1);
  Xpfcptr1 = modal;
  vorsk::model::forget_modal_reader();
}

// Cylindrical and spherical systems have their directions at the point of
// use: the grid for a displacement system, the element's centroid for a
// material system. Bars and beams take y from their orientation vector.
TEST_F(GeometryTest, FramesAtThePointOfUse) {
  enum class Use { kGrid, kSolid, kShell, kBar };
  struct Case {
    const char* what;
    Use use;
    int id;
    Mat expected;
  };
  const Case cases[] = {
      {"grid (-1, 0, 0), CD cylindrical about z", Use::kGrid, 43, {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
      {"grid (0, 1, 1), CD spherical about (0, 0, 1)", Use::kGrid, 12, {0, 1, 0, 0, 0, -1, -1, 0, 0}},
      {"grid, CD rectangular rotated", Use::kGrid, 5, kSystem1},
      {"solid, CORDM cylindrical, centroid at 45 degrees", Use::kSolid, 303, {kR, kR, 0, -kR, kR, 0, 0, 0, 1}},
      {"solid, CORDM rectangular", Use::kSolid, 301, kSystem1},
      {"tilted shell, MCID basic", Use::kShell, 106, kIdentity},
      {"bar along x, v = (0, 0, 1)", Use::kBar, 204, {1, 0, 0, 0, 0, 1, 0, -1, 0}},
      {"bar along x, G0 above end A", Use::kBar, 205, {1, 0, 0, 0, 0, 1, 0, -1, 0}},
      {"bar along -x, v = x of end A's CD (basic y)", Use::kBar, 206, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
      {"bar without orientation vector: line rule", Use::kBar, 201, {-kR, -kR, 0, kR, -kR, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    Mat m;
    m.fill(7);
    int status = -1;
    switch (c.use) {
      case Use::kGrid: {
        const int seven = 7, zero = 0;
        DUNDINF(nullptr, &seven, &zero, &c.id, m.data(), &status);
        break;
      }
      case Use::kSolid: status = VORSK_UTILS_ask_3D_element_mat_to_bas_cstm(Xpfcptr1, c.id, m.data()); break;
      case Use::kShell: status = VORSK_UTILS_ask_mat_to_ele_cstm_1(c.id, 0, m.data()); break;
      case Use::kBar: {
        float f[3][3];
        status = VORSK_UTILS_ask_elem_to_bas_cstm(Xpfcptr1, c.id, 0, f);
        std::copy(&f[0][0], &f[0][0] + 9, m.begin());
        break;
      }
    }
    EXPECT_EQ(status, 0) << c.what;
    expect_matrix(m.data(), c.expected, c.what);
  }
}

// End to end: the stress of a tilted triangle read from the file, taken into
// its material system (MCID 5, turned 30 degrees about z) by the matrix of
// option 3, equals the hand rotation by the projected angle: cos 45 cos 30
// and sin 30 normalised give c^2 = 0.6, s^2 = 0.4.
TEST_F(GeometryTest, TiltedShellStressInItsMaterialSystem) {
  float values[64] = {};
  int count = 0;
  ASSERT_EQ(OP2_read_elemental_results(Xpfcptr1, 107, 17, 1, 0, values, &count), 0);
  ASSERT_GE(count, 3);
  const double sx = values[0], sy = values[1], sxy = values[2];
  ASSERT_EQ(sx, 100.0);
  int status = -1;
  const Mat t = duelint(3, 107, 0, &status);
  ASSERT_EQ(status, 0);
  // Rows of t: the material axes in element coordinates; sigma' = t sigma t^T.
  const double s[2][2] = {{sx, sxy}, {sxy, sy}};
  double r[2][2] = {};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) r[i][j] += t[static_cast<size_t>(3 * i + k)] * s[k][l] * t[static_cast<size_t>(3 * j + l)];
  const double c2 = 0.6, s2 = 0.4, cs = std::sqrt(0.24);
  EXPECT_NEAR(r[0][0], c2 * 100 + s2 * 20 + 2 * cs * 10, 1e-4);
  EXPECT_NEAR(r[1][1], s2 * 100 + c2 * 20 - 2 * cs * 10, 1e-4);
  EXPECT_NEAR(r[0][1], -cs * 100 + cs * 20 + (c2 - s2) * 10, 1e-4);
}

TEST_F(GeometryTest, NodeProbeAndOtherCodes) {
  const int store = 6000;
  DSTINIT(&store);
  const int node = 5;
  struct Case {
    int code, query, out, status;
  };
  for (const Case c : {Case{1, 999, 99, 0}, Case{1, 3, 0, 0}, Case{8, 999, 99, 0}, Case{2, 999, -5, 0},
                       Case{3, 999, -5, 0}, Case{5, 999, -5, 0}, Case{6, 999, -5, 0}}) {
    int out = -5, status = -1;
    const int before = Xcursto;
    DUNDINF(nullptr, &c.code, &c.query, &node, &out, &status);
    EXPECT_EQ(out, c.out) << c.code;
    EXPECT_EQ(status, c.status) << c.code;
    EXPECT_EQ(Xcursto, before) << c.code;
  }
  const int small = 5050;
  DSTINIT(&small);
  int out = -5, status = 0;
  const int one = 1, probe = 999;
  DUNDINF(nullptr, &one, &probe, &node, &out, &status);
  EXPECT_EQ(status, vorsk::status::kWorkStoreExhausted);
  EXPECT_EQ(out, -5);
  EXPECT_EQ(Xcursto, 0);
}

// Real files: node coordinates as in the decks, systems as written.
TEST(GeometryRealFiles, CoordinatesAndSystems) {
  HostCapture host;
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "pmstructures");
  ::setenv("PMRX_BASE_DIR", dir.path().c_str(), 1);
  struct Node {
    const char* file;
    int node;
    float x, y, z;
  };
  const Node nodes[] = {{"mode_solid_shell_bar.op2", 13, 0.5f, 0.5f, 3.0f},
                        {"mode_solid_shell_bar.op2", 5, 1.0f, 1.0f, 1.0f},
                        {"mode_solid_shell_bar.op2", 20, 1.0f, 1.0f, -2.0f},
                        {"sdof_crod_2014.op2", 7, 0.02f, 0.0f, 0.01f},
                        {"sdof_crod_2014.op2", 8, 0.02f, 0.0f, 0.0f}};
  bool any = false;
  for (const Node& n : nodes) {
    const auto path = nastran_file(n.file);
    if (!path) continue;
    any = true;
    int id = -1;
    ASSERT_EQ(TQ_ZMK_open_file(path->c_str(), false, &id), 0) << n.file;
    float xyz[3];
    ASSERT_EQ(TQ_ZMK_ask_node_coords(id, n.node, xyz), 0) << n.file << " " << n.node;
    EXPECT_NEAR(xyz[0], n.x, 1e-6f) << n.node;
    EXPECT_NEAR(xyz[1], n.y, 1e-6f) << n.node;
    EXPECT_NEAR(xyz[2], n.z, 1e-6f) << n.node;
    int cd = -1;
    EXPECT_EQ(TQ_ZMK_ask_nodal_csys_id(id, n.node, 0, &cd), 0);
    EXPECT_EQ(cd, 0) << n.node;
  }
  if (const auto path = nastran_file("sdof_crod_2014.op2")) {
    // CORD2R 1: origin (0.02, 0, 0), axes of basic.
    int id = -1;
    ASSERT_EQ(TQ_ZMK_open_file(path->c_str(), false, &id), 0);
    double origin[3], matrix[3][3];
    ASSERT_EQ(TQ_ZMK_ask_csys_infor(id, 1, origin, matrix), 0);
    EXPECT_NEAR(origin[0], 0.02, 1e-7);
    EXPECT_NEAR(origin[1], 0.0, 1e-12);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(matrix[i][j], i == j ? 1.0 : 0.0, 1e-12);
    int count = 0;
    int* list = nullptr;
    ASSERT_EQ(TQ_ZMK_get_element_list_of_node(id, 7, &count, &list), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], 6);  // the CROD 6 on grids 7 and 8
    SM_free(list);
  }
  TQ_ZMK_terminate();
  ::unsetenv("PMRX_BASE_DIR");
  if (!any) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
}

}  // namespace
}  // namespace vorsk::test
