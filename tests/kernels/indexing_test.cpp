// Positions of grid ids in the grid point list.
#include <gtest/gtest.h>

#include "kernels/kernels.hpp"

namespace {

TEST(ListPosition, SkipsTheLengthWordAndAnswersCountWhenAbsent) {
  const int list[] = {3, 101, 205, 307};
  const struct {
    int count, value, want;
  } cases[] = {{3, 205, 1}, {3, 999, 3}, {3, 101, 0}, {3, 307, 2}, {2, 307, 2}, {0, 101, 0}, {-1, 101, 0}};
  for (const auto& c : cases) EXPECT_EQ(evn_list_position(list, &c.count, &c.value), c.want) << c.count << " " << c.value;
}

}  // namespace
