// Packed numbering of mode pairs.
#include <gtest/gtest.h>

#include "kernels/kernels.hpp"

namespace {

TEST(PairIndex, NumbersTheUpperTriangleRowByRow) {
  const struct {
    int n, i, j, want;
  } cases[] = {{3, 2, 3, 5}, {3, 1, 1, 1}, {3, 3, 3, 6}, {3, 1, 3, 3}, {3, 2, 2, 4}, {1, 1, 1, 1}};
  for (const auto& c : cases) {
    int k = -1;
    evn_pair_index(&c.n, &c.i, &c.j, &k);
    EXPECT_EQ(k, c.want) << c.n << " " << c.i << " " << c.j;
  }
  // Every pair of 7 items once, in order.
  const int n = 7;
  int expected = 1;
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      int k = 0;
      evn_pair_index(&n, &i, &j, &k);
      EXPECT_EQ(k, expected++);
    }
}

}  // namespace
