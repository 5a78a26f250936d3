// Element descriptor table, element frames from node coordinates and the
// element-type tables of the coordinate-system services.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "base/status.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "vorsk/geometry.h"

namespace {

using Frame = std::array<std::array<float, 3>, 3>;
constexpr Frame kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Compares entry by entry within 1e-6 and names the case, row and column on failure; each row of a
// frame is one element axis in basic coordinates.
void expect_frame(const float (&actual)[3][3], const Frame& expected, const char* what) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(actual[i][j], expected[static_cast<size_t>(i)][static_cast<size_t>(j)], 1e-6f)
          << what << " row " << i << " column " << j;
}

TEST(DescriptorTable, LookupsOfValidAndMissingIds) {
  // The outputs start at -1, so the sum of 0 expects the lookup to reset all three to zero for an
  // id without a descriptor, including 0 and a negative id.
  for (int id : {0, 10, 12, 83, 233, -5}) {
    int f = -1, s = -1, o = -1;
    EXPECT_EQ(elem_descriptor_lookup(id, &f, &s, &o), vorsk::status::kNoDescriptor) << id;
    EXPECT_EQ(f + s + o, 0) << id;
  }
  struct Row {
    int id, family, shape, order;
  };
  // Each row lists id, family, shape and order; in every row here the family equals the id divided
  // by ten, e.g. 232 gives 23.
  for (const Row r : {Row{232, 23, 1, 2}, Row{11, 1, 1, 1}, Row{118, 11, 4, 2}, Row{122, 12, 14, 8},
                      Row{191, 19, 20, 5}, Row{208, 20, 6, 2}}) {
    int f = 0, s = 0, o = 0;
    ASSERT_EQ(elem_descriptor_lookup(r.id, &f, &s, &o), 0) << r.id;
    EXPECT_EQ(f, r.family) << r.id;
    EXPECT_EQ(s, r.shape) << r.id;
    EXPECT_EQ(o, r.order) << r.id;
  }
  int valid = 0;
  // Null outputs are accepted when only validity is asked, and the count of 86 valid ids in 0..240
  // pins the size of the whole table.
  for (int id = 0; id <= 240; ++id) valid += elem_descriptor_lookup(id, nullptr, nullptr, nullptr) == 0;
  EXPECT_EQ(valid, 86);
}

TEST(DescriptorTable, RelativeComparison) {
  struct Case {
    float a, b;
    bool equal;
  };
  // The cases bracket the tolerance: a relative difference of 1e-7 passes and 1e-3 fails, while
  // next to zero 1e-8 passes and 1e-6 fails; the opposite-sign pair does not match.
  for (const Case c : {Case{1.0f, 1.0000001f, true}, Case{0.0f, 1e-8f, true}, Case{1.0f, -1.0f, false},
                       Case{0.0f, 1e-6f, false}, Case{1.0f, 0.05f, false}, Case{1.0f, 1.001f, false},
                       Case{-2.0f, -2.0f, true}})
    EXPECT_EQ(approx_equal_rel(c.a, c.b), c.equal) << c.a << " " << c.b;
}

// Frames of single elements given in descriptor order.
TEST(ElementFrame, RulesByShape) {
  // Coordinates are packed x, y, z per node in descriptor order; frame holds the expected rows.
  struct Case {
    const char* what;
    int descriptor;
    std::vector<float> xyz;
    int status;
    Frame frame;
  };
  const float s2 = 0.70710678f;
  const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  // A flat hexahedron whose top face is the bottom one moved along x: R (2
  // along x) is the longest and T (1 along x), which fixes the plane, is parallel to it.
  const std::vector<float> sheared = {0, 0, 0, 2, 0, 0, 2, 0.5f, 0, 0, 0.5f, 0,
                                      1, 0, 0, 3, 0, 0, 3, 0.5f, 0, 1, 0.5f, 0};
  // For rods x runs from node 1 to node 2 and y is basic z cross x, so the 45 degree rod gets y =
  // (-0.707, 0.707, 0); along z that cross product vanishes, y falls back to basic y and z = x
  // cross y, giving (1, 0, 0) for -z and (-1, 0, 0) for +z.
  const std::vector<Case> cases = {
      {"rod along x", 11, {0, 0, 0, 3, 0, 0}, 0, kIdentity},
      {"rod along -z", 11, {0, 0, 2, 0, 0, 0}, 0, {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}}},
      {"rod along +z", 11, {0, 0, 0, 0, 0, 5}, 0, {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}},
      {"rod in xy at 45 degrees", 11, {0, 0, 0, 1, 1, 0}, 0, {{{s2, s2, 0}, {-s2, s2, 0}, {0, 0, 1}}}},
      {"triangle in xy", 91, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 0, kIdentity},
      {"triangle in yz", 91, {0, 0, 0, 0, 1, 0, 0, 0, 1}, 0, {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}},
      {"unit square quad", 94, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 0, kIdentity},
      {"cube hexahedron (ties to R, then S)", 115, cube, 0, kIdentity},
      {"sheared hexahedron", 115, sheared, vorsk::status::kDegenerateFrame, kIdentity},
      {"tetrahedron", 111, {0, 0, 0, 0, 2, 0, -1, 0, 0, 0, 0, 1}, 0, {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}},
      {"wedge", 112, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1}, 0, kIdentity},
      {"descriptor without a frame rule", 42, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       vorsk::status::kNoDescriptor, kIdentity},
      {"no descriptor", 12, {0, 0, 0, 0, 0, 1}, vorsk::status::kNoDescriptor, kIdentity},
  };
  for (const Case& c : cases) {
    // The frame is preset to 9s, so an expected identity on a failing status shows the call writes
    // the identity rather than leaving the frame untouched.
    float frame[3][3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    int status = -1;
    elem_csys_from_geometry(1, c.descriptor, c.xyz.data(), frame, &status);
    EXPECT_EQ(status, c.status) << c.what;
    expect_frame(frame, c.frame, c.what);
  }
}

// A hexahedron whose longest face-to-face vector is along y picks y from it.
TEST(ElementFrame, HexahedronLongestAlongY) {
  // The box is 1 wide in x, 3 in y and 2 in z; the identity result shows the axes stay in basic
  // order even though y is longest.
  const std::vector<float> box = {0, 0, 0, 1, 0, 0, 1, 3, 0, 0, 3, 0, 0, 0, 2, 1, 0, 2, 1, 3, 2, 0, 3, 2};
  float frame[3][3];
  int status = -1;
  elem_csys_from_geometry(1, 115, box.data(), frame, &status);
  EXPECT_EQ(status, 0);
  expect_frame(frame, kIdentity, "box longest along y, then z");
}

// Parabolic solids arrive in NASTRAN order and are reordered to descriptor
// order (corner and mid-side nodes interleaved): the frame of a parabolic
// tetrahedron or hexahedron equals that of its corners.
TEST(ElementFrame, ParabolicSolidsThroughTheTypeMap) {
  // The same corners as the linear tetrahedron case above, whose frame has x = (0, 1, 0) along
  // node 1 to node 2.
  const float c[4][3] = {{0, 0, 0}, {0, 2, 0}, {-1, 0, 0}, {0, 0, 1}};
  std::vector<float> tet10;
  for (const auto& p : c) tet10.insert(tet10.end(), p, p + 3);
  // Mid-side nodes follow the four corners in this edge order, which is the NASTRAN order the
  // service must reorder.
  const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  for (const auto& e : edges)
    for (int k = 0; k < 3; ++k) tet10.push_back((c[e[0]][k] + c[e[1]][k]) / 2);
  float linear[3][3], parabolic[3][3];
  // Type 39 with flag 0 maps to descriptor 111 and with flag 2 to 118, as the type table test
  // below shows; both must give the corner frame.
  EXPECT_EQ(VORSK_UTILS_ask_elem_to_bas_cstm(39, 0, 4, tet10.data(), linear), 0);
  EXPECT_EQ(VORSK_UTILS_ask_elem_to_bas_cstm(39, 2, 10, tet10.data(), parabolic), 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(parabolic[i][j], linear[i][j], 1e-6f);

  // A 20-node box stretched along z: corners, then the mid-side nodes of 1-2, 2-3, 3-4, 4-1, 5-6, ..., 8-5, then 1-5 ... 4-8.
  const float corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 4}, {1, 0, 4}, {1, 1, 4}, {0, 1, 4}};
  std::vector<float> hex20;
  for (const auto& p : corner) hex20.insert(hex20.end(), p, p + 3);
  const int mids[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : mids)
    for (int k = 0; k < 3; ++k) hex20.push_back((corner[e[0]][k] + corner[e[1]][k]) / 2);
  float frame[3][3];
  // Type 67 with flag 2 maps to descriptor 116; the 1 by 1 by 4 box must still give the identity.
  EXPECT_EQ(VORSK_UTILS_ask_elem_to_bas_cstm(67, 2, 20, hex20.data(), frame), 0);
  expect_frame(frame, kIdentity, "20-node box along z");
}

// Types whose frame reads a fixed number of nodes refuse a shorter node list.
TEST(ElementFrame, ShortNodeListsHaveNoFrame) {
  // All 20 nodes are at the origin, so any geometry would be degenerate; the expected
  // kNoDescriptor rather than kDegenerateFrame shows the short count is refused before the
  // coordinates are read.
  std::vector<float> xyz(3 * 20, 0.0f);
  struct Case {
    int type, flag, nodes;
  };
  // Type 66 maps to descriptor 116 even with flag 0, like 67 with flag 2, so 8 nodes are too few;
  // 999 has no mapping at all.
  for (const Case c : {Case{66, 0, 8}, Case{67, 2, 8}, Case{68, 2, 6}, Case{39, 2, 4}, Case{67, 0, 4},
                       Case{33, 0, 3}, Case{1, 0, 1}, Case{33, 0, 0}, Case{999, 0, 4}}) {
    float frame[3][3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    EXPECT_EQ(VORSK_UTILS_ask_elem_to_bas_cstm(c.type, c.flag, c.nodes, xyz.data(), frame),
              vorsk::status::kNoDescriptor)
        << c.type << " with " << c.nodes;
    expect_frame(frame, kIdentity, "refused");
  }
}

TEST(ElementTypes, HostAndNastranTables) {
  // Host types 0 to 18 and -1; 0 in the NASTRAN row means no mapping, and host types 13 and 14
  // both give 39.
  const int host[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, -1};
  const int nastran[] = {0, 25, 34, 2, 1, 0, 11, 0, 52, 33, 74, 64, 75, 39, 39, 0, 65, 66, 0, 0};
  for (size_t k = 0; k < std::size(host); ++k)
    EXPECT_EQ(VORSK_UTILS_ConvertVexaElementTypeToNastran(host[k]), nastran[k]) << host[k];
  struct Case {
    int type, flag, descriptor;
  };
  // Flag 2 moves types 39, 67 and 68 to another descriptor (118, 116, 113) while 1 and 102 share
  // the rod descriptor 11; type 25 has none.
  for (const Case c : {Case{1, 0, 11}, Case{102, 0, 11}, Case{144, 0, 94}, Case{228, 0, 94}, Case{227, 0, 91},
                       Case{39, 0, 111}, Case{39, 2, 118}, Case{65, 0, 115}, Case{66, 0, 116}, Case{67, 0, 115},
                       Case{67, 2, 116}, Case{68, 0, 112}, Case{68, 2, 113}, Case{25, 0, 0}})
    EXPECT_EQ(nastran_type_to_descriptor(c.type, c.flag, 4), c.descriptor) << c.type;
  // With 0 as the last argument type 33 also gets descriptor 0.
  EXPECT_EQ(nastran_type_to_descriptor(33, 0, 0), 0);
}

TEST(ElementFrame, QuadrilateralBisector) {
  const float square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  float frame[3][3];
  EXPECT_EQ(quad_bisector_frame(square, frame), 0);
  expect_frame(frame, kIdentity, "unit square");
  // A rhombus in the yz plane: the bisectors of its diagonals.
  const float rhombus[] = {0, 0, 0, 0, 2, 0, 0, 3, 1, 0, 1, 1};
  quad_bisector_frame(rhombus, frame);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(frame[2][i], i == 0 ? 1.0f : 0.0f, 1e-6f);
  EXPECT_NEAR(frame[0][0], 0.0f, 1e-6f);
}

// Corner correction of the material system of an eight-node shell.
TEST(MaterialFrame, CornerCorrection) {
  float element[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float c = 0.8f, s = 0.6f;
  // The material x axis has length 2, so the expected rows (c, s) show the service normalises it;
  // the output is a rotation about the element normal.
  float material[3][3] = {{2 * c, 2 * s, 0}, {0, 0, 0}, {0, 0, 0}};
  // A skewed eight-node quadrilateral: corners (0,0), (2,0), (3,2), (1,2) and mid-side nodes.
  OP2_node_info_s nodes[8] = {};
  const float xy[8][2] = {{0, 0}, {2, 0}, {3, 2}, {1, 2}, {1, 0}, {2.5f, 1}, {2, 2}, {0.5f, 1}};
  for (int k = 0; k < 8; ++k) {
    nodes[k].id = 11 + k;
    nodes[k].x = xy[k][0];
    nodes[k].y = xy[k][1];
  }
  float out[9];
  // Four nodes, or a node that is not a corner: no correction.
  for (const auto& [count, node] : {std::pair{4, 11}, std::pair{8, 15}, std::pair{8, 99}}) {
    VORSK_UTILS_cal_material_to_bas_cstm_for_MCID(nodes, count, node, material, element, out);
    const float expected[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], expected[k], 1e-6f) << count << " " << node;
  }
  // Corner 1: tangents (1, 0) and (0.4472, 0.8944): g = 0.4472.
  VORSK_UTILS_cal_material_to_bas_cstm_for_MCID(nodes, 8, 11, material, element, out);
  const double g = 1.0 / std::sqrt(5.0), w = std::sqrt(1 - g) + std::sqrt(1 + g), p = w / 2, q = g / w;
  EXPECT_NEAR(out[0], p * c - q * s, 1e-6);
  EXPECT_NEAR(out[1], q * c + p * s, 1e-6);
  EXPECT_NEAR(out[3], -(q * c + p * s), 1e-6);
  // The normal row is expected to stay exactly 1.
  EXPECT_NEAR(out[8], 1.0f, 0.0f);
}

// A material x axis out of the shell plane counts by its projection on the
// plane; one normal to the plane leaves the element axes.
TEST(MaterialFrame, ProjectionOnTheShellPlane) {
  float element[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float r = 1.0f / std::sqrt(2.0f);
  struct Case {
    const char* what;
    float material_x[3];
    float c, s;
  };
  // (1, 0, 1) projects to (1, 0, 0) and (1, 1, 5) to the 45 degree diagonal; a normal or zero
  // vector has no projection and keeps the element axes.
  const Case cases[] = {
      {"45 degrees out of the plane along x", {1, 0, 1}, 1, 0},
      {"out of the plane along the diagonal", {1, 1, 5}, r, r},
      {"normal to the plane", {0, 0, 1}, 1, 0},
      {"zero vector", {0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    float material[3][3] = {{c.material_x[0], c.material_x[1], c.material_x[2]}, {0, 0, 0}, {0, 0, 0}};
    float out[9];
    // A null node list with three nodes and node 0 means no corner correction applies.
    VORSK_UTILS_cal_material_to_bas_cstm_for_MCID(nullptr, 3, 0, material, element, out);
    const float expected[9] = {c.c, c.s, 0, -c.s, c.c, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], expected[k], 1e-6f) << c.what << " entry " << k;
  }
}

TEST(ElementList, NodeSharedByFortyFiveElements) {
  std::vector<OP2_ele_info_s> records(60);
  std::vector<int> ids(60);
  for (int k = 0; k < 60; ++k) {
    records[static_cast<size_t>(k)].id = ids[static_cast<size_t>(k)] = 1000 + k;
    records[static_cast<size_t>(k)].node_count = 3;
    // Every fourth record (k % 4 == 3) lacks node 7, leaving 45 of the 60.
    const bool shared = k % 4 != 3;  // 45 of the 60 hold node 7
    const int n[3] = {100 + k, shared ? 7 : 200 + k, 300 + k};
    std::copy(n, n + 3, records[static_cast<size_t>(k)].nodes);
  }
  // Record 3 is one without node 7; its fourth slot lies past node_count 3, so a count of 45
  // proves only the first node_count slots are scanned.
  records[3].nodes[3] = 7;  // past the node count: not counted
  OP2_file_control_s control{};
  control.element_count = 60;
  control.element_ids = ids.data();
  control.element_records = records.data();
  int count = -1;
  int* list = nullptr;
  VORSK_UTILS_get_element_list_of_node(&control, 7, &count, &list);
  ASSERT_EQ(count, 45);
  // The list keeps the record order of the element table.
  for (int k = 0, at = 0; k < 60; ++k)
    if (k % 4 != 3) {
      EXPECT_EQ(list[at++], 1000 + k);
    }
  SM_free(list);
  // A null control gives count 0 but still a non-null list, which the caller frees with SM_free
  // like any other.
  VORSK_UTILS_get_element_list_of_node(nullptr, 7, &count, &list);
  EXPECT_EQ(count, 0);
  EXPECT_NE(list, nullptr);
  SM_free(list);
}

}  // namespace
