// The work-storage stack.
#include <gtest/gtest.h>

#include <vector>

#include "base/base.hpp"
#include "test_host.hpp"

namespace {

struct AllocCase {
  const char* name;
  int capacity;
  int cursor_before;
  int count;
  std::vector<int> sizes;
  int status;
  // Offsets and the other fields are compared only where the case expects a status of 0.
  std::vector<int> offsets;  // checked on success
  int cursor_after;
  // The sizes array is written back: a size of 0 on the last block becomes the size actually
  // granted.
  int last_size_after;  // the written-back size of the last block
};

TEST(WorkStore, Allocation) {
  // Sizes are rounded up to even. Sizes 3 and 4 give offsets 0 and 4 and a cursor of 8. From
  // cursor 10, three sizes of 1 give offsets 10, 12 and 14. The rounded size counts against the
  // limit: 4000 + 1000 fits a capacity of 10000, but 4000 + 1002 fails with 3802602 at 10001. A
  // failure leaves the cursor where it started, even when an earlier block in the same call had
  // fit.
  const AllocCase cases[] = {
      {"rest of the store", 1000000, 0, 1, {0}, 0, {0}, 994999 + 1, 994999},
      {"rest, whole store", 1000000, 0, -1, {0}, 0, {0}, 1000000, 999999},
      {"two blocks, odd sizes", 1000000, 0, 2, {3, 4}, 0, {0, 4}, 8, 4},
      {"odd cursor base", 1000000, 10, 3, {1, 1, 1}, 0, {10, 12, 14}, 16, 1},
      {"exact fit at the limit", 10000, 0, 1, {5000}, 0, {0}, 5000, 5000},
      {"one word past the limit", 10000, 0, 1, {5001}, 3802602, {}, 0, 5001},
      {"rounding past the limit", 10000, 4000, 1, {999}, 0, {4000}, 5000, 999},
      {"rounded size past the limit", 10001, 4000, 1, {1001}, 3802602, {}, 4000, 1001},
      {"whole store exact fit", 10000, 0, -2, {4000, 6000}, 0, {0, 4000}, 10000, 6000},
      {"zero size before the last", 1000000, 0, 2, {0, 4}, 3802602, {}, 0, 4},
      {"negative last size", 1000000, 0, 1, {-2}, 3802602, {}, 0, -2},
      {"rest when nothing left", 10000, 5000, 1, {0}, 3802602, {}, 5000, 0},
      {"second block fails, first undone", 10000, 100, 2, {100, 9000}, 3802602, {}, 100, 9000},
      {"count zero", 10000, 0, 0, {1}, 3802602, {}, 0, 1},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.name);
    DSTINIT(&c.capacity);
    // DSTINIT starts each case from an empty store, and the cursor is then set directly to stand
    // for earlier allocations.
    Xcursto = c.cursor_before;
    std::vector<int> sizes = c.sizes;
    std::vector<int> offsets(sizes.size(), -1);
    int status = -1;
    DSTALLO(&c.count, sizes.data(), offsets.data(), &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Xcursto, c.cursor_after);
    EXPECT_EQ(sizes.back(), c.last_size_after);
    if (c.status == 0) {
      EXPECT_EQ(offsets, c.offsets);
    }
  }
}

TEST(WorkStore, InitStartsAnEmptyStack) {
  const int capacity = 2000000;
  DSTINIT(&capacity);
  int count = 1;
  int size = 100;
  int offset = 0;
  int status = 0;
  DSTALLO(&count, &size, &offset, &status);
  ASSERT_EQ(Xcursto, 100);
  // Re-initialising drops every block. It resets the base Xdifsto and the cursor, sets Xmaxsto to
  // the new capacity and Ximaxfn to 50.
  DSTINIT(&capacity);  // a new evaluation's store
  EXPECT_EQ(Xcursto, 0);
  EXPECT_EQ(Xdifsto, 0);
  EXPECT_EQ(Xmaxsto, capacity);
  EXPECT_EQ(Ximaxfn, 50);
}

TEST(WorkStore, MarkAndRelease) {
  const int capacity = 1000000;
  DSTINIT(&capacity);
  int count = 1;
  int size = 6;
  int offset = 0;
  int status = 0;
  DSTALLO(&count, &size, &offset, &status);
  int mark = -1;
  // A mark is simply the current cursor, so releasing it drops every block allocated after it.
  DSTMARK(&mark);
  EXPECT_EQ(mark, 6);
  size = 5;
  DSTALLO(&count, &size, &offset, &status);
  EXPECT_EQ(offset, 6);
  EXPECT_EQ(Xcursto, 12);
  EXPECT_EQ(DSTREL(&mark), 0);
  EXPECT_EQ(Xcursto, 6);

  const int above = 7;
  // A position above the cursor is refused with 3802603, and the cursor is left unchanged.
  EXPECT_EQ(DSTREL(&above), 3802603);
  EXPECT_EQ(Xcursto, 6);
  Xdifsto = 4;  // a stack whose base is not the array's start
  const int below = 2;
  // With the base at 4, position 2 lies below it and is refused with 3802604.
  EXPECT_EQ(DSTREL(&below), 3802604);
  EXPECT_EQ(Xcursto, 6);
  const int odd = 7;
  EXPECT_EQ(DSTREL(&odd), 0);
  EXPECT_EQ(Xcursto, 4);  // 7 - 4 = 3, rounded up to even
  const int all = 0;
  // Position 0 releases everything, even though it lies below the base of 4, unlike position 2.
  EXPECT_EQ(DSTREL(&all), 0);
  EXPECT_EQ(Xcursto, 0);
  // Restores the base for later tests.
  Xdifsto = 0;
}

}  // namespace
