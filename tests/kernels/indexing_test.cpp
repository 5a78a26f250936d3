// Positions of grid ids in the grid point list.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

TEST(ListPosition, SkipsTheLengthWordAndAnswersCountWhenAbsent) {
  const int list[] = {3, 101, 205, 307};
  const struct {
    int count, value, want;
  } cases[] = {{3, 205, 1}, {3, 999, 3}, {3, 101, 0}, {3, 307, 2}, {2, 307, 2}, {0, 101, 0}, {-1, 101, 0}};
  for (const auto& c : cases) EXPECT_EQ(evn_list_position(list, &c.count, &c.value), c.want) << c.count << " " << c.value;
}

// The indexed search answers as the plain one, also on a list changed in
// place after it was indexed, and on lists with repeated or absent ids.
TEST(ListPosition, IndexedSearchAnswersAsThePlainSearch) {
  const int n = 500;
  std::vector<int> list(n + 1);
  list[0] = n;
  for (int p = 0; p < n; ++p) list[static_cast<size_t>(p) + 1] = 1000 + 7 * ((p * 37) % n);  // unsorted ids
  list[400] = list[10];                                                                           // a repeated id
  auto agrees = [&](int count) {
    for (int id : {list[1], list[10], list[250], list[n], 999, 1000 + 7 * n, -5}) {
      EXPECT_EQ(vorsk::kernels::indexed_list_position(list.data(), count, id), evn_list_position(list.data(), &count, &id))
          << "count " << count << " id " << id;
    }
  };
  agrees(n);
  agrees(n - 100);  // a shorter view of the same list
  list[250] = 5;    // changed in place: old id gone, new id present
  agrees(n);
  EXPECT_EQ(vorsk::kernels::indexed_list_position(list.data(), n, 5), 249);
  std::iota(list.begin() + 1, list.end(), 1);  // every entry changed
  agrees(n);
  agrees(10);  // short lists are searched as they are
  vorsk::kernels::forget_list_index();
  agrees(n);
}

}  // namespace
