// Element index of an element-result code: ids in increasing order, O(1)
// lookups both ways, kept per parsed file.
#include <gtest/gtest.h>

#include <vector>

#include "op2_fixture.hpp"
#include "quillet/result_index.h"
#include "test_host.hpp"

namespace {

TEST(ResultElementIndex, PositionsAndIdsOfACode) {
  vorsk::test::ScratchDir scratch;
  const std::string path = scratch.file("small.op2");
  ASSERT_EQ(vorsk::test::write_small_modal_file(path), 0);
  OP2_file_control_s* control = nullptr;
  ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &control), 0);

  // Forces are written for the shells, the bar, the beam, the rod and the spring.
  const std::vector<int> force_elements = {101, 102, 201, 202, 203, 401};
  ASSERT_EQ(OP2_ask_result_element_count(control, 27), static_cast<int>(force_elements.size()));
  for (size_t p = 0; p < force_elements.size(); ++p) {
    int id = -1, position = -1;
    ASSERT_EQ(OP2_ask_result_element_id(control, 27, static_cast<int>(p), &id), 0);
    EXPECT_EQ(id, force_elements[p]);
    ASSERT_EQ(OP2_ask_result_element_position(control, 27, id, &position), 0);
    EXPECT_EQ(position, static_cast<int>(p));
  }
  // The solid has stresses but no forces.
  int position = -1, id = -1;
  EXPECT_EQ(OP2_ask_result_element_position(control, 27, 301, &position), QUILLET_E_NOT_FOUND);
  EXPECT_EQ(OP2_ask_result_element_position(control, 17, 301, &position), 0);
  EXPECT_EQ(OP2_ask_result_element_id(control, 27, 6, &id), QUILLET_E_ARGUMENT);
  EXPECT_EQ(OP2_ask_result_element_id(control, 27, -1, &id), QUILLET_E_ARGUMENT);
  EXPECT_EQ(OP2_ask_result_element_id(control, 40, 0, &id), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(OP2_ask_result_element_count(control, 40), 0);
  EXPECT_EQ(OP2_ask_result_element_id(nullptr, 27, 0, &id), QUILLET_E_NO_RECORDS);
  OP2_close_output2_file(control);

  // A file parsed again (possibly at the same address) gets a fresh index.
  ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &control), 0);
  EXPECT_EQ(OP2_ask_result_element_count(control, 27), static_cast<int>(force_elements.size()));
  OP2_close_output2_file(control);
}

}  // namespace
