// Read-only views of a matrix where the cache holds it: every element seen
// through the pieces the views give, tiles read from the file, tiles never
// written, and the regions and handles refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hm.hpp"
#include "test_host.hpp"

namespace zorbin::test {
namespace {

using vorsk::test::ScratchDir;

struct Piece {
  const void* values = nullptr;
  int leading = 0, rows = 0, cols = 0, status = -1;
};

Piece view(Hm& hm, int handle, int row, int col) {
  Piece p;
  hmview(hm.mem.data(), &handle, &row, &col, &p.values, &p.leading, &p.rows, &p.cols, &p.status);
  return p;
}

TEST(ZorbinViews, PiecesCoverEveryElementFromTheCacheOrTheFile) {
  ScratchDir dir;
  Hm hm;  // a cache of four tiles: the matrix below takes more
  int unit = 0, h = 0;
  ASSERT_EQ(hm.newf(dir.file("v.hm"), unit), ZORBIN_OK);
  const int rows = 300, cols = 400;
  std::vector<std::int64_t> values(static_cast<std::size_t>(rows) * cols);  // complex single as 8 bytes
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i * 7919 + 1);
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 5, rows, cols, h), ZORBIN_OK);
  ASSERT_EQ(hm.put(h, 1, rows, 1, cols, values.data(), rows), ZORBIN_OK);
  for (bool reopened : {false, true}) {
    if (reopened) {
      ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
      ASSERT_EQ(hm.oldf(dir.file("v.hm"), unit), ZORBIN_OK);
      Hm::Attributes a;
      ASSERT_EQ(hm.oldm(unit, matrix_name(1), a), ZORBIN_OK);
      h = a.handle;
    }
    int pieces = 0;
    // From a start inside a piece as well as at its corner.
    for (int j = 1; j <= cols;) {
      int width = 0;
      for (int i = 1; i <= rows;) {
        const int row = i == 1 ? 2 : i, col = j;
        const Piece p = view(hm, h, row, col);
        ASSERT_EQ(p.status, ZORBIN_OK) << row << " " << col;
        ASSERT_GE(p.rows, 1);
        ASSERT_GE(p.cols, 1);
        ASSERT_LE(row - 1 + p.rows, rows);
        ASSERT_LE(col - 1 + p.cols, cols);
        ASSERT_GE(p.leading, p.rows);
        const auto* v = static_cast<const std::int64_t*>(p.values);
        for (int c = 0; c < p.cols; ++c) {
          for (int r = 0; r < p.rows; ++r) {
            ASSERT_EQ(v[static_cast<std::size_t>(c) * p.leading + r],
                      values[static_cast<std::size_t>(col - 1 + c) * rows + row - 1 + r])
                << "(" << row + r << ", " << col + c << ")";
          }
        }
        if (i == 1) {
          EXPECT_EQ(view(hm, h, 1, col).rows, p.rows + 1);
        }
        width = p.cols;
        i = row + p.rows;
        ++pieces;
      }
      j += width;
    }
    EXPECT_GT(pieces, 4) << "the matrix fits one piece: the test shows nothing";
  }
  // A matrix written in its first element only: the rest reads as zero.
  int z = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(2), 5, rows, cols, z), ZORBIN_OK);
  const std::int64_t one = 77;
  ASSERT_EQ(hm.put(z, 1, 1, 1, 1, &one, 1), ZORBIN_OK);
  EXPECT_EQ(*static_cast<const std::int64_t*>(view(hm, z, 1, 1).values), 77);
  const Piece far = view(hm, z, rows, cols);
  ASSERT_EQ(far.status, ZORBIN_OK);
  EXPECT_EQ(far.rows, 1);
  EXPECT_EQ(far.cols, 1);
  EXPECT_EQ(*static_cast<const std::int64_t*>(far.values), 0);
}

TEST(ZorbinViews, RegionsOutsideTheMatrixAndStaleHandlesAreRefused) {
  ScratchDir dir;
  Hm hm;
  int unit = 0, h = 0;
  ASSERT_EQ(hm.newf(dir.file("v.hm"), unit), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 2, 5, 4, h), ZORBIN_OK);
  for (auto [row, col] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{6, 1}, std::pair{1, 5}}) {
    const Piece p = view(hm, h, row, col);
    EXPECT_EQ(p.status, ZORBIN_BAD_REGION) << row << " " << col;
    EXPECT_EQ(p.values, nullptr);
  }
  ASSERT_EQ(hm.relm(h), ZORBIN_OK);
  EXPECT_EQ(view(hm, h, 1, 1).status, ZORBIN_BAD_HANDLE);
}

}  // namespace
}  // namespace zorbin::test
