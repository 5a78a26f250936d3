// Element lookups over the element-information table, and one component of a
// node's forces and moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/base.hpp"
#include "model/model.hpp"
#include "test_host.hpp"

namespace {

// Builds one table entry: every node goes into the node list and the first corners of them into
// the corner list too, so corners must not exceed nodes.size(); node_count comes from the list
// length.
OP2_ele_info_s entry(int id, int type, int dimension, std::vector<int> nodes, int corners) {
  OP2_ele_info_s e{};
  e.id = id;
  e.type = type;
  e.dimension = dimension;
  e.node_count = static_cast<int>(nodes.size());
  e.corner_count = corners;
  std::copy(nodes.begin(), nodes.end(), e.nodes);
  std::copy_n(nodes.begin(), corners, e.corners);
  return e;
}

// Three selected elements and the appended reference element 77.
class ElementTable : public testing::Test {
 protected:
  void SetUp() override {
    // Entry 77 is fourth; with Xnmevlem set to 3 below, only the first three entries are the
    // selection and 77 lies just past them.
    table_ = {entry(5, 33, 2, {1, 2, 3, 4}, 4), entry(6, 64, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 4),
              entry(9, 34, 1, {7, 8}, 2), entry(77, 39, 3, {11, 12, 13, 14}, 4)};
    Xeleinfo = table_.data();
    Xnmevlem = 3;
    Xpfcptr1 = nullptr;
  }
  // Xeleinfo points into table_, which is destroyed with the fixture, so the globals are cleared
  // before the next test can read them.
  void TearDown() override {
    Xeleinfo = nullptr;
    Xnmevlem = 0;
  }

  // Outputs start at a sentinel so that an untouched output shows.
  struct Out {
    int dimension = -5, node_count = -5, type = -5, order = -5, status = -5;
    std::array<int, 40> nodes;
    Out() { nodes.fill(-5); }
  };
  Out lookup(bool with_reference, int id, int mode, int copy) {
    Out out;
    // Both routines take the same argument list; DUELIN1 is the search that also reaches the entry
    // past the selection, as ReferenceElementOnlyThroughTheWiderSearch shows.
    auto* routine = with_reference ? DUELIN1 : DUELINF;
    routine(nullptr, nullptr, &id, &out.dimension, nullptr, &out.node_count, &mode, out.nodes.data(),
            &copy, nullptr, &out.type, &out.order, &out.status);
    return out;
  }

  std::vector<OP2_ele_info_s> table_;
};

TEST_F(ElementTable, AllNodesAndOrder) {
  // Mode 2 with copy flag 1 returns all eight nodes, and nodes[8] still holds -5, so exactly
  // node_count words are written. The expectations pair order 2 with this eight-node, four-corner
  // entry.
  Out quad8 = lookup(false, 6, 2, 1);
  EXPECT_EQ(quad8.status, 0);
  EXPECT_EQ(quad8.node_count, 8);
  EXPECT_EQ(quad8.type, 64);
  EXPECT_EQ(quad8.dimension, 2);
  EXPECT_EQ(quad8.order, 2);
  EXPECT_EQ(std::vector<int>(quad8.nodes.begin(), quad8.nodes.begin() + 9),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, -5}));

  // The four-node entry with four corners reports order 1, and copy flag 0 leaves the node list
  // alone.
  Out quad4 = lookup(false, 5, 2, 0);
  EXPECT_EQ(quad4.order, 1);
  EXPECT_EQ(quad4.node_count, 4);
  EXPECT_EQ(quad4.nodes[0], -5) << "copy flag 0 copies nothing";
}

TEST_F(ElementTable, CornerNodesLeaveTheOrder) {
  // Mode 1 reports the four corners as the node count and list, and order keeps its sentinel.
  Out quad8 = lookup(false, 6, 1, 1);
  EXPECT_EQ(quad8.status, 0);
  EXPECT_EQ(quad8.node_count, 4);
  EXPECT_EQ(quad8.type, 64);
  EXPECT_EQ(quad8.dimension, 2);
  EXPECT_EQ(quad8.order, -5);
  EXPECT_EQ(std::vector<int>(quad8.nodes.begin(), quad8.nodes.begin() + 5),
            (std::vector<int>{1, 2, 3, 4, -5}));
}

TEST_F(ElementTable, ReferenceElementOnlyThroughTheWiderSearch) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    // Id 77 lies outside the three selected entries: the narrow search still reports status 0 but
    // writes no output.
    Out selected = lookup(false, 77, mode, 1);
    EXPECT_EQ(selected.status, 0);
    EXPECT_EQ(selected.node_count, -5);
    EXPECT_EQ(selected.type, -5);
    EXPECT_EQ(selected.dimension, -5);
    EXPECT_EQ(selected.nodes[0], -5);

    Out reference = lookup(true, 77, mode, 1);
    EXPECT_EQ(reference.status, 0);
    EXPECT_EQ(reference.type, 39);
    EXPECT_EQ(reference.dimension, 3);
    EXPECT_EQ(reference.nodes[0], 11);
  }
}

TEST_F(ElementTable, DimensionOnlyInModeTwoOfTheDirectCall) {
  int dimension = -5, type = -5, count = -5, order = -5;
  std::array<int, 21> nodes{};
  // With the table and count passed directly, id 9 in mode 1 fills type, count, order and the
  // nodes {7, 8}, but dimension keeps its sentinel.
  EXPECT_EQ(OP2_ele_info_for_fortran(nullptr, table_.data(), 3, 9, &dimension, &type, &count, 1,
                                     nodes.data(), 1, &order, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(dimension, -5);
  EXPECT_EQ(type, 34);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(order, 1);
  EXPECT_EQ(nodes[1], 8);
}

TEST_F(ElementTable, NoTableAndNoFileGivesTheLibraryStatus) {
  Xeleinfo = nullptr;
  // With neither a table nor a file context the lookup fails with a nonzero status and writes
  // nothing.
  Out out = lookup(false, 5, 2, 1);
  EXPECT_NE(out.status, 0);
  EXPECT_EQ(out.node_count, -5);
  EXPECT_EQ(out.type, -5);
}

TEST(NodeForceComponent, PicksForcesAndMoments) {
  const float values[6] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
  for (int component = 1; component <= 6; ++component) {
    float out = -1.0f;
    int status = -1;
    // Component k picks values[k - 1], so component 4 gives 4.5.
    DUNDFRC(nullptr, nullptr, &component, values, &out, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, values[component - 1]) << component;
  }
}

TEST(NodeForceComponent, RejectsComponentsOutsideOneToSix) {
  const float values[6] = {1, 2, 3, 4, 5, 6};
  for (int component : {7, 0, -1}) {
    float out = -1.0f;
    int status = -1;
    // Out-of-range components give kUnsupported and leave out at its starting value.
    DUNDFRC(nullptr, nullptr, &component, values, &out, &status);
    EXPECT_EQ(status, vorsk::status::kUnsupported) << component;
    EXPECT_EQ(out, -1.0f) << component;
  }
}

}  // namespace
