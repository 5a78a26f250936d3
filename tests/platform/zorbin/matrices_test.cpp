// Matrices: life cycle, descriptors, region layouts and a randomised run
// against an in-memory reference with a cache of a few tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <random>

#include "hm.hpp"
#include "test_host.hpp"

namespace zorbin::test {
namespace {

namespace fs = std::filesystem;
using vorsk::test::ScratchDir;

// Maps a type code to its element size in bytes: 6 gives 16, 4 and 5 give 8, and every other code
// gives 4. The randomised test uses it to size its reference bytes. Elsewhere in these tests, type
// 1 holds int, 2 float, 4 double and 5 8-byte values.
int element_size(int type) { return type == 6 ? 16 : (type == 4 || type == 5) ? 8 : 4; }

// Each test gets a fresh scratch directory and a new file m.hm opened in SetUp, with the unit
// number written into unit. A failed ASSERT in SetUp stops the test before its body runs.
class ZorbinMatrices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(hm.newf(dir.file("m.hm"), unit), ZORBIN_OK); }
  // Members are destroyed in reverse order of declaration, so hm is destroyed before the directory
  // that holds its file.
  ScratchDir dir;
  Hm hm;
  int unit = 0;
};

TEST_F(ZorbinMatrices, LifeCycleAndDescriptor) {
  const Name n = matrix_name(5);
  // inq has three answers in these tests: -1 for a name that does not exist, the handle while the
  // matrix is open, and 0 when it exists but is not open.
  EXPECT_EQ(hm.inq(unit, n), -1);
  EXPECT_EQ(hm.inq(0, n), -1);
  int h = 0;
  ASSERT_EQ(hm.newm(unit, n, 5, 7, 9, h), ZORBIN_OK);
  EXPECT_GT(h, 0);
  EXPECT_EQ(hm.inq(unit, n), h);
  EXPECT_EQ(hm.type_of(h), 5);
  EXPECT_EQ(hm.rows_of(h), 7);
  EXPECT_EQ(hm.cols_of(h), 9);
  // form_of is checked only for this one combination, type 5 at 7 x 9.
  EXPECT_EQ(hm.form_of(h), 3);
  int again = 0;
  // A second newm under the same name is refused, and the first matrix stays as it was.
  EXPECT_EQ(hm.newm(unit, n, 5, 7, 9, again), ZORBIN_MATRIX_EXISTS);

  ASSERT_EQ(hm.relm(h), ZORBIN_OK);
  // After release, the matrix still exists, so inq answers 0 rather than -1.
  EXPECT_EQ(hm.inq(unit, n), 0);
  EXPECT_EQ(hm.relm(h), ZORBIN_BAD_HANDLE);
  // A handle released stays stale while other matrices open.
  int other = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(6), 2, 1, 1, other), ZORBIN_OK);
  // The next matrix opened gets a different handle, so the released one cannot come back to life
  // by reuse.
  EXPECT_NE(other, h);
  float v = 0;
  // Access through the stale handle is refused even for a single element.
  EXPECT_EQ(hm.get(h, 1, 1, 1, 1, &v, 1), ZORBIN_BAD_HANDLE);

  Hm::Attributes a;
  // oldm is called once with an explicit fourth argument of 0 and once with its default. Opening
  // an already open matrix again gives back the same handle, not a second one.
  ASSERT_EQ(hm.oldm(unit, n, a, 0), ZORBIN_OK);
  EXPECT_EQ(a.type, 5);
  EXPECT_EQ(a.rows, 7);
  EXPECT_EQ(a.cols, 9);
  Hm::Attributes same;
  ASSERT_EQ(hm.oldm(unit, n, same), ZORBIN_OK);
  EXPECT_EQ(same.handle, a.handle);

  // Deleting an open matrix invalidates its handle.
  ASSERT_EQ(hm.kilm(unit, n), ZORBIN_OK);
  // kilm removes the name completely (-1, not 0) and drops the open handle. A second kilm or oldm
  // then reports the matrix as absent.
  EXPECT_EQ(hm.inq(unit, n), -1);
  EXPECT_EQ(hm.relm(a.handle), ZORBIN_BAD_HANDLE);
  EXPECT_EQ(hm.kilm(unit, n), ZORBIN_MATRIX_ABSENT);
  EXPECT_EQ(hm.oldm(unit, n, a), ZORBIN_MATRIX_ABSENT);
  // Handle 0 and a value one above the latest handle are both refused.
  EXPECT_EQ(hm.relm(0), ZORBIN_BAD_HANDLE);
  EXPECT_EQ(hm.relm(other + 1), ZORBIN_BAD_HANDLE);
}

// Dimensions of zero are accepted. Type codes 0, 3 and 7 are refused, negative dimensions count as
// bad arguments, and kBig x kBig fails for lack of memory rather than on its arguments.
TEST_F(ZorbinMatrices, CreationArguments) {
  constexpr int kBig = std::numeric_limits<int>::max();
  struct Case {
    int type, rows, cols, expected;
  };
  const Case cases[] = {{1, 3, 3, ZORBIN_OK},
                        {2, 0, 0, ZORBIN_OK},
                        {4, 10, 0, ZORBIN_OK},
                        {6, 0, 4, ZORBIN_OK},
                        {0, 3, 3, ZORBIN_BAD_TYPE},
                        {3, 3, 3, ZORBIN_BAD_TYPE},
                        {7, 3, 3, ZORBIN_BAD_TYPE},
                        {2, -1, 3, ZORBIN_BAD_ARGUMENT},
                        {2, 3, -1, ZORBIN_BAD_ARGUMENT},
                        {2, kBig, kBig, ZORBIN_NO_MEMORY}};
  // Names 101 to 110 are consumed by pre-increment, one per case, so an earlier accepted case
  // cannot make a later one fail with ZORBIN_MATRIX_EXISTS.
  int number = 100;
  for (const Case& c : cases) {
    int h = 0;
    EXPECT_EQ(hm.newm(unit, matrix_name(++number), c.type, c.rows, c.cols, h), c.expected)
        << "type " << c.type << " " << c.rows << " x " << c.cols;
  }
  // The far end of the tallest matrix is reachable, one row past it is not.
  int h = 0;
  // kBig rows by 2 columns is accepted where kBig x kBig is not. Name 1 is free because the loop
  // used 101 and above.
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 2, kBig, 2, h), ZORBIN_OK);
  const float v = 5.0f;
  float back = 0.0f;
  // Row kBig, column 2 is the very last element of the matrix.
  ASSERT_EQ(hm.put(h, kBig, 1, 2, 1, &v, 1), ZORBIN_OK);
  ASSERT_EQ(hm.get(h, kBig, 1, 2, 1, &back, 1), ZORBIN_OK);
  EXPECT_EQ(back, 5.0f);
  // Two rows starting at kBig would end at kBig + 1, past the int range. The call must still
  // report a bad region.
  EXPECT_EQ(hm.get(h, kBig, 2, 2, 1, &back, 2), ZORBIN_BAD_REGION);
}

// A new matrix must read as all zeros: the buffer is prefilled with -1 so that untouched elements
// would show. Its contents must also survive a release, closing the file and reopening it.
TEST_F(ZorbinMatrices, NewContentsReadZeroAndIntegersRoundTrip) {
  // About forty tiles through a cache of four.
  const int rows = 1000, cols = 700;
  int h = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 1, rows, cols, h), ZORBIN_OK);
  std::vector<int> values(rows * cols, -1);
  ASSERT_EQ(hm.get(h, 1, rows, 1, cols, values.data(), rows), ZORBIN_OK);
  for (int v : values) ASSERT_EQ(v, 0);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int>(0x9E3779B9u * static_cast<unsigned>(i + 1));
  ASSERT_EQ(hm.put(h, 1, rows, 1, cols, values.data(), rows), ZORBIN_OK);
  // Releasing, closing and reopening means the final read must come from the file, not from tiles
  // still held in the cache.
  ASSERT_EQ(hm.relm(h), ZORBIN_OK);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
  ASSERT_EQ(hm.oldf(dir.file("m.hm"), unit), ZORBIN_OK);
  Hm::Attributes a;
  ASSERT_EQ(hm.oldm(unit, matrix_name(1), a), ZORBIN_OK);
  std::vector<int> back(values.size());
  ASSERT_EQ(hm.get(a.handle, 1, rows, 1, cols, back.data(), rows), ZORBIN_OK);
  EXPECT_EQ(back, values);
}

// Element (i, j), counted from 1, holds 10 * i + j, so (2, 3) holds 23. The buffer uses a leading
// dimension of 7. Its rows 6 and 7 of each column keep -9 and are never copied into the 5-row
// matrix.
TEST_F(ZorbinMatrices, ColumnMajorAndRowMajorLayouts) {
  int h = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 4, 5, 4, h), ZORBIN_OK);
  // Column-major with a leading dimension above the row count.
  std::vector<double> col(7 * 4, -9.0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) col[static_cast<std::size_t>(j * 7 + i)] = 10.0 * (i + 1) + (j + 1);
  ASSERT_EQ(hm.put(h, 1, 5, 1, 4, col.data(), 7), ZORBIN_OK);
  // Leading dimension 1 with several rows: row after row.
  std::vector<double> rows(3 * 2);
  // Rows 2 to 4 and columns 3 to 4 with leading dimension 1 and more than one row come back row
  // after row: 23, 24, then 33, 34, then 43, 44.
  ASSERT_EQ(hm.get(h, 2, 3, 3, 2, rows.data(), 1), ZORBIN_OK);
  EXPECT_EQ(rows, (std::vector<double>{23, 24, 33, 34, 43, 44}));
  const std::vector<double> written{-1, -2, -3, -4, -5, -6};
  // Row-major write of rows 4 to 5 and columns 2 to 4: row 4 gets -1, -2, -3 and row 5 gets -4,
  // -5, -6. Column 3 therefore reads 13, 23, 33, -2, -5.
  ASSERT_EQ(hm.put(h, 4, 2, 2, 3, written.data(), 1), ZORBIN_OK);
  std::vector<double> column(5);
  ASSERT_EQ(hm.get(h, 1, 5, 3, 1, column.data(), 5), ZORBIN_OK);
  EXPECT_EQ(column, (std::vector<double>{13, 23, 33, -2, -5}));
  // One row with leading dimension 1.
  std::vector<double> row(4);
  // With a single row, row-major and column-major order coincide, so leading dimension 1 is
  // unambiguous here.
  ASSERT_EQ(hm.get(h, 5, 1, 1, 4, row.data(), 1), ZORBIN_OK);
  EXPECT_EQ(row, (std::vector<double>{51, -4, -5, -6}));
}

// The matrix holds values 0 to 35999 in column-major order. A region of 3000 columns starting at
// 1501 is read, negated and written back, and then the whole matrix is checked.
TEST_F(ZorbinMatrices, WholeColumnsAcrossCachedTiles) {
  // A short, wide matrix whose tiles hold whole columns (6 x 6000 floats:
  // three tiles across): regions of whole columns that start and end inside
  // tiles move as blocks; neighbouring columns keep their values.
  const int rows = 6, cols = 6000;
  int h = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 2, rows, cols, h), ZORBIN_OK);
  std::vector<float> all(static_cast<std::size_t>(rows) * cols);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<float>(i);
  ASSERT_EQ(hm.put(h, 1, rows, 1, cols, all.data(), rows), ZORBIN_OK);
  const int c0 = 1501, nc = 3000;
  std::vector<float> part(static_cast<std::size_t>(rows) * nc, -1.0f);
  ASSERT_EQ(hm.get(h, 1, rows, c0, nc, part.data(), rows), ZORBIN_OK);
  // With leading dimension equal to the row count, the region is one contiguous run of the
  // column-major array, starting rows * 1500 = 9000 values in.
  EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + static_cast<std::ptrdiff_t>(rows) * (c0 - 1)));
  for (float& v : part) v = -v;
  ASSERT_EQ(hm.put(h, 1, rows, c0, nc, part.data(), rows), ZORBIN_OK);
  std::vector<float> back(all.size());
  ASSERT_EQ(hm.get(h, 1, rows, 1, cols, back.data(), rows), ZORBIN_OK);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // i / rows + 1 gives the 1-based column of flat index i, so indices 0 to 5 are column 1. The
    // region covers columns 1501 to 4500.
    const std::size_t column = i / rows + 1;
    const bool inside = column >= static_cast<std::size_t>(c0) && column < static_cast<std::size_t>(c0 + nc);
    ASSERT_EQ(back[i], inside ? -all[i] : all[i]) << i;
  }
}

// Against a 5 x 4 matrix, the refused cases include: a start row or column of 0, row 5 plus 2
// rows, column 4 plus 2 columns, 3 rows with leading dimension 2, leading dimension 0, and a
// negative row count. An empty region is accepted even when its start lies outside the matrix, as
// with (9, 9) and 0 columns.
TEST_F(ZorbinMatrices, RegionsOutsideTheMatrixAreRefused) {
  int h = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 2, 5, 4, h), ZORBIN_OK);
  std::vector<float> buf(64, 1.0f);
  struct Case {
    int r0, nr, c0, nc, ld, expected;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1, ZORBIN_BAD_REGION},  {1, 1, 0, 1, 1, ZORBIN_BAD_REGION},
      {5, 2, 1, 1, 2, ZORBIN_BAD_REGION},  {1, 1, 4, 2, 1, ZORBIN_BAD_REGION},
      {1, 3, 1, 1, 2, ZORBIN_BAD_REGION},  {1, 2, 1, 1, 0, ZORBIN_BAD_REGION},
      {1, -1, 1, 1, 1, ZORBIN_BAD_REGION}, {1, 0, 1, 4, 1, ZORBIN_OK},
      {9, 2, 9, 0, 2, ZORBIN_OK},          {5, 1, 4, 1, 1, ZORBIN_OK},
      {1, 5, 1, 4, 5, ZORBIN_OK},
  };
  for (const Case& c : cases) {
    // Every case goes through both put and get with the same expectation. The 64-float buffer
    // covers the largest accepted region, which is 20 elements.
    EXPECT_EQ(hm.put(h, c.r0, c.nr, c.c0, c.nc, buf.data(), c.ld), c.expected)
        << c.r0 << " " << c.nr << " " << c.c0 << " " << c.nc << " ld " << c.ld;
    EXPECT_EQ(hm.get(h, c.r0, c.nr, c.c0, c.nc, buf.data(), c.ld), c.expected);
  }
}

// One row of 5 * 16384 floats receives one element every 16384 columns, five writes per cycle. The
// cycle repeats 10000 times. Since 16384 floats take 65536 bytes, the bound allows 4096 + six such
// blocks + 4096 bytes however many cycles have run. After closing, the file must fit in 8192
// bytes.
TEST_F(ZorbinMatrices, DeletedSpaceIsReusedByLaterMatrices) {
  // A scratch matrix of five tiles against a cache of four: every cycle writes tiles.
  const auto path = dir.file("m.hm");
  const int cols = 5 * 16384;
  const float one = 1.0f;
  for (int cycle = 0; cycle < 10000; ++cycle) {
    int h = 0;
    ASSERT_EQ(hm.newm(unit, matrix_name(999), 2, 1, cols, h), ZORBIN_OK);
    for (int c = 1; c <= cols; c += 16384) ASSERT_EQ(hm.put(h, 1, 1, c, 1, &one, 1), ZORBIN_OK);
    ASSERT_EQ(hm.relm(h), ZORBIN_OK);
    ASSERT_EQ(hm.kilm(unit, matrix_name(999)), ZORBIN_OK);
    if (cycle % 1000 == 0) {
      ASSERT_LE(fs::file_size(path), 4096u + 6u * 65536u + 4096u);
    }
  }
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
  EXPECT_LE(fs::file_size(path), 8192u);
}

// The matrix is written once. For each layout case, the file is then closed and reopened and the
// matrix read back in horizontal bands of c.block rows.
TEST_F(ZorbinMatrices, StreamingReadsFromTheFileInEveryLayout) {
  const int rows = 300, cols = 400;
  std::vector<std::int64_t> values(static_cast<std::size_t>(rows) *
                                   cols);  // complex single as 8 bytes
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::int64_t>(i * 7919 + 1);
  // value takes 0-based (i, j) into the column-major source array.
  const auto value = [&](int i, int j) { return values[static_cast<std::size_t>(i + j * rows)]; };
  int h = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 5, rows, cols, h), ZORBIN_OK);
  ASSERT_EQ(hm.put(h, 1, rows, 1, cols, values.data(), rows), ZORBIN_OK);
  struct Case {
    int block, ld_extra;
    bool row_major;
  };
  // Blocks on the tile rows and across them, column-major with and without
  // spare rows, and row after row.
  const Case cases[] = {
      {64, 0, false}, {64, 3, false}, {50, 0, false}, {64, 0, true}, {50, 0, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(hm.remf(unit), ZORBIN_OK);  // nothing cached: every tile comes from the file
    ASSERT_EQ(hm.oldf(dir.file("m.hm"), unit), ZORBIN_OK);
    Hm::Attributes a;
    ASSERT_EQ(hm.oldm(unit, matrix_name(1), a), ZORBIN_OK);
    // Row-major cases use leading dimension 1. Column-major cases leave c.ld_extra spare rows per
    // column.
    const int ld = c.row_major ? 1 : c.block + c.ld_extra;
    // (block + ld_extra) * cols entries are enough for both layouts: nr * cols in row-major order
    // and ld * cols in column-major order.
    std::vector<std::int64_t> block(static_cast<std::size_t>(c.block + c.ld_extra) * cols, -1);
    for (int r0 = 0; r0 < rows; r0 += c.block) {
      // With 64-row bands, the last band has only 300 - 256 = 44 rows. That short band is also
      // where the spare-row check below reaches furthest.
      const int nr = std::min(c.block, rows - r0);
      // Refilling with -1 on every band keeps values left over from an earlier band from passing
      // the checks.
      std::fill(block.begin(), block.end(), -1);
      ASSERT_EQ(hm.get(a.handle, r0 + 1, nr, 1, cols, block.data(), c.row_major ? 1 : ld),
                ZORBIN_OK);
      for (int j = 0; j < cols; ++j)
        for (int i = 0; i < nr; ++i) {
          // Row-major order puts element (i, j) at i * cols + j. Column-major order puts it at i +
          // j * ld.
          const std::size_t at = c.row_major ? static_cast<std::size_t>(i * cols + j)
                                             : static_cast<std::size_t>(i + j * ld);
          ASSERT_EQ(block[at], value(r0 + i, j)) << "block " << c.block << " row " << r0 + i;
        }
      // Rows between the region and the leading dimension stay untouched.
      for (int j = 0; !c.row_major && j < cols; ++j)
        for (int i = nr; i < ld; ++i) ASSERT_EQ(block[static_cast<std::size_t>(i + j * ld)], -1);
    }
  }
}

// The reference of one matrix: its values column-major as raw bytes.
struct Reference {
  // A handle of 0 marks a reference whose matrix is not open. bytes is sized rows * cols *
  // element_size and starts zeroed.
  int type = 0, rows = 0, cols = 0, handle = 0;
  std::vector<std::byte> bytes;
};

// A random region with 1-based start r0, c0, counts nr, nc and leading dimension ld. It is
// row-major exactly when ld is 1 and there is more than one row, the same rule the layout test
// shows.
struct Pick {
  int r0, nr, c0, nc, ld;
  bool row_major() const { return ld == 1 && nr > 1; }
  // Element offset of region element (i, j). For nr 3, nc 2: with ld 1 (row-major), (2, 1) is at 2
  // * 2 + 1 = 5; with ld 5, it is at 2 + 1 * 5 = 7.
  std::size_t at(int i, int j) const {  // 0-based within the region
    return row_major() ? static_cast<std::size_t>(i) * static_cast<std::size_t>(nc) +
                             static_cast<std::size_t>(j)
                       : static_cast<std::size_t>(i) +
                             static_cast<std::size_t>(j) * static_cast<std::size_t>(ld);
  }
  // Elements the buffer must hold: the last element's offset plus one, so 6 and 8 in the examples
  // above. An empty region still asks for 1, so the buffer is never empty.
  std::size_t extent() const { return nr == 0 || nc == 0 ? 1 : at(nr - 1, nc - 1) + 1; }
};

// Over 5000 seeded steps, matrices numbered 1 to 10 are created, written, read, released, deleted
// and carried through file reopenings. refs mirrors every matrix that should exist, together with
// its bytes. At the end, a separate Hm reopens the file and checks every name and every byte
// against refs.
TEST(ZorbinRandomised, SequencesMatchReferenceAndSurviveReopening) {
  ScratchDir dir;
  const auto path = dir.file("random.hm");
  std::map<int, Reference> refs;
  std::mt19937 rng(20261214);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  {
    Hm hm;
    int unit = 0;
    ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
    // Opens a matrix only when its reference holds no handle, and checks that the stored
    // descriptor matches the reference. The fourth argument of oldm is chosen at random so both
    // values are exercised.
    auto ensure_open = [&](int number, Reference& r) {
      if (r.handle != 0) return;
      Hm::Attributes a;
      ASSERT_EQ(hm.oldm(unit, matrix_name(number), a, uniform(0, 1)), ZORBIN_OK);
      ASSERT_EQ(a.type, r.type);
      ASSERT_EQ(a.rows, r.rows);
      ASSERT_EQ(a.cols, r.cols);
      r.handle = a.handle;
    };
    // nr runs from 0 to rows - r0 + 1, so the last row r0 + nr - 1 never passes rows. With zero
    // rows, r0 is 1 and nr is 0, which relies on empty regions being accepted.
    auto pick = [&](const Reference& r) {
      Pick p{};
      p.r0 = uniform(1, std::max(1, r.rows));
      p.nr = r.rows == 0 ? 0 : uniform(0, r.rows - p.r0 + 1);
      p.c0 = uniform(1, std::max(1, r.cols));
      p.nc = r.cols == 0 ? 0 : uniform(0, r.cols - p.c0 + 1);
      // Half the picks use leading dimension 1; the rest use nr plus 0 to 3 spare rows, at least
      // 1. For example, nr 4 plus 2 gives 6.
      p.ld = uniform(0, 1) == 0 ? 1 : std::max(1, p.nr + uniform(0, 3));
      return p;
    };
    for (int step = 0; step < 5000; ++step) {
      const int number = uniform(1, 10);
      auto it = refs.find(number);
      const int op = uniform(0, 9);
      // For a number with no matrix, only op values 0 to 4 create one, so roughly half of such
      // steps do nothing.
      if (it == refs.end()) {
        if (op > 4) continue;
        Reference r;
        const int types[] = {1, 2, 4, 5, 6};
        r.type = types[uniform(0, 4)];
        // A quarter of the matrices are up to 3000 rows by 0 to 3 columns. The rest are up to 180
        // by 120, and zero dimensions can occur in both shapes.
        if (uniform(0, 3) == 0) {
          r.rows = uniform(1, 3000);  // tall and thin
          r.cols = uniform(0, 3);
        } else {
          r.rows = uniform(0, 180);
          r.cols = uniform(0, 120);
        }
        r.bytes.assign(static_cast<std::size_t>(r.rows) * static_cast<std::size_t>(r.cols) *
                           static_cast<std::size_t>(element_size(r.type)),
                       std::byte{0});
        // newm writes the handle straight into the reference, so a new matrix starts open.
        ASSERT_EQ(hm.newm(unit, matrix_name(number), r.type, r.rows, r.cols, r.handle), ZORBIN_OK);
        refs.emplace(number, std::move(r));
        continue;
      }
      Reference& r = it->second;
      const auto es = static_cast<std::size_t>(element_size(r.type));
      // Offset in the column-major reference. For example, with 7 rows and 8-byte elements, (2, 3)
      // gives (2 + 21) * 8 = 184.
      auto ref_at = [&](int i, int j) {  // byte offset of matrix (i, j), 0-based
        return (static_cast<std::size_t>(i) +
                static_cast<std::size_t>(j) * static_cast<std::size_t>(r.rows)) *
               es;
      };
      if (op <= 3) {  // write a region
        ensure_open(number, r);
        const Pick p = pick(r);
        std::vector<std::byte> buf(p.extent() * es);
        // Random bytes are used for every type, and reads are compared with memcmp. Any bit
        // pattern, including one that would be NaN as a float, still compares exactly.
        for (auto& b : buf) b = static_cast<std::byte>(rng());
        ASSERT_EQ(hm.put(r.handle, p.r0, p.nr, p.c0, p.nc, buf.data(), p.ld), ZORBIN_OK);
        // Only region elements are mirrored into the reference. Spare rows in the buffer are
        // ignored, as put must ignore them.
        for (int j = 0; j < p.nc; ++j)
          for (int i = 0; i < p.nr; ++i)
            std::memcpy(&r.bytes[ref_at(p.r0 - 1 + i, p.c0 - 1 + j)], &buf[p.at(i, j) * es], es);
      } else if (op <= 6) {  // read a region
        ensure_open(number, r);
        const Pick p = pick(r);
        std::vector<std::byte> buf(p.extent() * es);
        ASSERT_EQ(hm.get(r.handle, p.r0, p.nr, p.c0, p.nc, buf.data(), p.ld), ZORBIN_OK);
        for (int j = 0; j < p.nc; ++j)
          for (int i = 0; i < p.nr; ++i)
            ASSERT_EQ(std::memcmp(&r.bytes[ref_at(p.r0 - 1 + i, p.c0 - 1 + j)],
                                  &buf[p.at(i, j) * es], es),
                      0)
                << "step " << step << " matrix " << number << " (" << p.r0 + i << ", " << p.c0 + j
                << ")";
      } else if (op == 7) {
        // Releases only an open matrix, then marks it as not open either way.
        if (r.handle != 0) {
          ASSERT_EQ(hm.relm(r.handle), ZORBIN_OK);
        }
        r.handle = 0;
      } else if (op == 8) {
        // kilm is applied whether the matrix is open or released. Erasing invalidates it and r,
        // and neither is used again in this step.
        ASSERT_EQ(hm.kilm(unit, matrix_name(number)), ZORBIN_OK);
        refs.erase(it);
      } else if (uniform(0, 5) == 0) {  // close and reopen the file
        ASSERT_EQ(hm.remf(unit, path), ZORBIN_OK);
        ASSERT_EQ(hm.oldf(path, unit), ZORBIN_OK);
        for (auto& [n, rr] : refs) rr.handle = 0;
      }
    }
    // The writing Hm is closed and goes out of scope before the fresh instance opens the same
    // file.
    ASSERT_EQ(hm.close(dir.file("none.spf")), ZORBIN_OK);
  }
  Hm fresh(1 << 20);
  int unit = 0;
  ASSERT_EQ(fresh.oldf(path, unit), ZORBIN_OK);
  for (int number = 1; number <= 10; ++number)
    EXPECT_EQ(fresh.inq(unit, matrix_name(number)), refs.count(number) != 0 ? 0 : -1);
  for (auto& [number, r] : refs) {
    Hm::Attributes a;
    ASSERT_EQ(fresh.oldm(unit, matrix_name(number), a), ZORBIN_OK);
    ASSERT_EQ(a.type, r.type);
    // Empty matrices are checked for type only.
    if (r.rows == 0 || r.cols == 0) continue;
    std::vector<std::byte> all(r.bytes.size());
    // Reading the whole matrix with leading dimension rows gives column-major bytes in the same
    // layout as the reference.
    ASSERT_EQ(fresh.get(a.handle, 1, r.rows, 1, r.cols, all.data(), r.rows), ZORBIN_OK);
    EXPECT_TRUE(all == r.bytes) << "matrix " << number;
  }
}

// A stamp must stay the same across reads, releases and use as an input. Every write must give a
// stamp never seen before, and so must deleting and creating the matrix under the same name. The
// steps run in order against the state the previous ones left, and ha is reassigned by the last
// step.
TEST_F(ZorbinMatrices, ChangeStampsFollowEveryWrite) {
  const Name a = matrix_name(1), b = matrix_name(2);
  // A name with no matrix has stamp 0.
  EXPECT_EQ(hm.stamp(unit, a), 0u);  // no such matrix
  int ha = 0, hb = 0;
  ASSERT_EQ(hm.newm(unit, a, 2, 3, 3, ha), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, b, 2, 3, 3, hb), ZORBIN_OK);
  std::vector<unsigned long long> seen = {hm.stamp(unit, a), hm.stamp(unit, b)};
  // Two matrices created one after the other already get different stamps.
  EXPECT_NE(seen[0], seen[1]);
  const std::array<float, 9> values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::array<float, 9> read{};
  // Reads and releases keep the stamp; every write, and a new matrix of the
  // same name, gives one never seen before.
  const struct {
    const char* label;
    std::function<int()> act;
    // When renews is true, the new stamp is checked against every stamp seen so far, including
    // b's, not only against the one just before.
    bool renews;
  } steps[] = {
      {"put", [&] { return hm.put(ha, 1, 3, 1, 3, values.data(), 3); }, true},
      {"get", [&] { return hm.get(ha, 1, 3, 1, 3, read.data(), 3); }, false},
      {"product into", [&] { return hm.mult(hb, hb, ha, 0, 0, 1); }, true},
      {"product from", [&] { return hm.mult(ha, ha, hb, 0, 0, 1); }, false},
      {"sum into", [&] { return hm.add(ha, hb, 1); }, true},
      {"copy into", [&] { return hm.copy(hb, ha); }, true},
      {"release", [&] { return hm.relm(ha); }, false},
      {"delete and create",
       [&] {
         // Deleting stops the step at once if kilm fails. Otherwise the same name is created
         // again, and the new stamp must differ from the deleted matrix's stamp.
         const int killed = hm.kilm(unit, a);
         return killed != ZORBIN_OK ? killed : hm.newm(unit, a, 2, 3, 3, ha);
       },
       true},
  };
  for (const auto& step : steps) {
    const unsigned long long before = hm.stamp(unit, a);
    ASSERT_EQ(step.act(), ZORBIN_OK) << step.label;
    const unsigned long long after = hm.stamp(unit, a);
    if (step.renews) {
      EXPECT_EQ(std::find(seen.begin(), seen.end(), after), seen.end()) << step.label;
      seen.push_back(after);
    } else {
      EXPECT_EQ(after, before) << step.label;
    }
  }
}

}  // namespace
}  // namespace zorbin::test
