// The element information of an evaluation's selection, when the host hands
// a table made for other elements (an earlier request's, or all of its
// requests'): completed into the table the set-up makes for the selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "korba/korba.h"
#include "modal_file.hpp"
#include "model/model.hpp"
#include "test_host.hpp"

namespace {

using vorsk::test::ModalSetup;
using vorsk::test::nastran_file;

struct Selection {
  const char* name;
  std::vector<int> ids;
  int reference;
  bool host_table_kept;  // the host's first entries hold the selection and no reference is set
};

TEST(ElementSelection, ATableOfOtherElementsIsCompletedAsTheSetUpOfTheSelection) {
  const auto path = nastran_file("mode_solid_shell_bar.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  // The host's table: the set-up of all the elements of its requests.
  ModalSetup host;
  ASSERT_EQ(host.open(*path), 0);
  ASSERT_EQ(host.run(*path, {6, 7, 8}), 0);
  const Selection cases[] = {
      {"the host's first entries", {6, 7}, 0, true},
      {"the host's first entries in another order", {7, 6}, 0, true},
      {"one element past the first entries", {7, 8}, 0, false},
      {"an element the host did not set up", {13}, 0, false},
      {"an element the file does not hold", {999, 6}, 0, false},
      {"with a reference element", {8}, 13, false},
      // The host's entries hold the selection, and the entry past it another element.
      {"the host's first entries with a reference element", {6, 7}, 13, false},
      {"the host's first entries in another order with a reference element", {7, 6}, 13, false},
      {"the host's first entry with a reference element", {6}, 13, false},
  };
  for (const Selection& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    OP2_ele_info_s* table = vorsk::model::selection_element_info(
        host.control[0], host.elements, c.ids.data(), static_cast<int>(c.ids.size()), c.reference, &status);
    EXPECT_EQ(status, 0);
    if (c.host_table_kept) {
      EXPECT_EQ(table, nullptr);
      continue;
    }
    ModalSetup own;
    ASSERT_EQ(own.open(*path), 0);
    own.run(*path, c.ids, c.reference);
    ASSERT_NE(own.elements, nullptr);
    const int count = static_cast<int>(c.ids.size());
    if (c.reference > 0) {
      // The reference lookup over the table the entry binds finds the
      // set-up's entry of the reference element.
      const OP2_ele_info_s& expected = own.elements[count];
      ASSERT_EQ(expected.id, c.reference);
      Xeleinfo = table != nullptr ? table : host.elements;
      Xnmevlem = count;
      int dimension = -5, node_count = -5, type = -5, order = -5, lookup_status = -5;
      const int mode = 2, copy = 1;
      int nodes[QUILLET_MAX_NODES] = {};
      DUELIN1(nullptr, nullptr, &c.reference, &dimension, nullptr, &node_count, &mode, nodes, &copy, nullptr, &type,
              &order, &lookup_status);
      Xeleinfo = nullptr;
      Xnmevlem = 0;
      EXPECT_EQ(lookup_status, 0);
      EXPECT_EQ(type, expected.type);
      EXPECT_EQ(dimension, expected.dimension);
      EXPECT_EQ(node_count, expected.node_count);
      EXPECT_TRUE(std::equal(nodes, nodes + std::clamp(node_count, 0, QUILLET_MAX_NODES), expected.nodes));
    }
    ASSERT_NE(table, nullptr);
    // Every entry and the one past the selection (reference or cleared), word by word.
    for (int i = 0; i <= count; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(table[i].id, own.elements[i].id);
      EXPECT_EQ(std::memcmp(&table[i], &own.elements[i], sizeof(OP2_ele_info_s)), 0);
    }
    SM_free(table);
  }
  // No table, no selection: the lookups read the file or find nothing, as before.
  const int six = 6;
  int status = -1;
  EXPECT_EQ(vorsk::model::selection_element_info(host.control[0], nullptr, &six, 1, 0, &status), nullptr);
  EXPECT_EQ(vorsk::model::selection_element_info(host.control[0], host.elements, &six, 0, 0, &status), nullptr);
  EXPECT_EQ(status, 0);
}

}  // namespace
