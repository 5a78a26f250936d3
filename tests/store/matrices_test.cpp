// Single numbered matrices: create, query, delete, promote to complex, and
// reading and writing them in every mode with type conversion.
#include <cmath>

#include "store_fixture.hpp"

namespace {

using vorsk::test::OpenStore;
namespace s = vorsk::store;
namespace st = vorsk::status;

// A 2 x 2 create over a matching 2 x 2 matrix keeps its values. A 2 x 3 create replaces it with
// six zeros.
TEST_F(OpenStore, CreateReusesAMatchingMatrixAndReplacesOneThatDiffers) {
  make_real(201, 2, 2, {1, 2, 3, 4});
  ASSERT_EQ(create(201, s::kRealSingle, 2, 2), 0);
  EXPECT_EQ(read_all<float>(201, s::kRealSingle), (std::vector<float>{1, 2, 3, 4}));
  ASSERT_EQ(create(201, s::kRealSingle, 2, 3), 0);
  EXPECT_EQ(read_all<float>(201, s::kRealSingle), std::vector<float>(6, 0.0f));

  // A matching matrix that is only in its file is reused as well, and left open.
  int keep = 1, status = -1, number = 201;
  // Six values are written and the matrix is then only released, so the next create has to find it
  // in the file, reopen it and keep 6 as its last value.
  ASSERT_EQ(write_all(201, s::kRealSingle, std::vector<float>{1, 2, 3, 4, 5, 6}), 0);
  DUHKIL(mem(), &number, &keep, &status);
  ASSERT_FALSE(is_open(201));
  ASSERT_EQ(create(201, s::kRealSingle, 2, 3), 0);
  EXPECT_TRUE(is_open(201));
  EXPECT_EQ(read_all<float>(201, s::kRealSingle)[5], 6.0f);
}

// A complex double 4 x 2 matrix reports all its attributes. After a release it still reports 4
// rows, and a second release is a no-op.
TEST_F(OpenStore, InfoKeepsTheOpenStateAndLeavesAbsentAttributesAlone) {
  ASSERT_EQ(create(1013, s::kComplexDouble, 4, 2), 0);
  auto i = info(1013);
  EXPECT_EQ(i.exists, 1);
  EXPECT_EQ(i.type, s::kComplexDouble);
  EXPECT_EQ(i.form, s::kForm);
  EXPECT_EQ(i.rows, 4);
  EXPECT_EQ(i.columns, 2);
  EXPECT_TRUE(is_open(1013));

  int keep = 1, status = -1, number = 1013;
  DUHKIL(mem(), &number, &keep, &status);  // released only
  ASSERT_EQ(status, 0);
  EXPECT_EQ(info(1013).rows, 4);
  EXPECT_FALSE(is_open(1013));
  DUHKIL(mem(), &number, &keep, &status);  // keep on a closed matrix: nothing
  EXPECT_TRUE(exists(1013));

  number = 1014;
  // The sentinels show that DUHINFO on an absent number writes exists, rows and columns as 0 but
  // leaves type and form untouched.
  int exists = -1, type = 77, form = 88, rows = -1, columns = -1;
  DUHINFO(mem(), &number, &exists, &type, &form, &rows, &columns, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(type, 77);
  EXPECT_EQ(form, 88);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(columns, 0);
}

// With keep = 0 the matrix is removed. Once Xnfixdu[1] is 0, the same call still returns 0.
TEST_F(OpenStore, KillWithoutAScratchFileDoesNothing) {
  int keep = 0, status = -1, number = 1001;
  ASSERT_EQ(create(number, s::kRealSingle, 1, 1), 0);
  DUHKIL(mem(), &number, &keep, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(exists(number));
  Xnfixdu[1] = 0;
  DUHKIL(mem(), &number, &keep, &status);
  EXPECT_EQ(status, 0);
}

// The first matrix takes the second's complex type when it is real single. Its shape stays 2 x 3,
// and each value gains a zero imaginary part: 1 becomes 1, 0.
TEST_F(OpenStore, DataTypePromotesRealToComplex) {
  make_real(1001, 2, 3, {1, 2, 3, 4, 5, 6});
  make_complex(1002, 1, 1, {0, 0});
  int a = 1001, b = 1002, status = -1;
  DUHDATY(mem(), &a, &b, &status);
  ASSERT_EQ(status, 0);
  const auto i = info(1001);
  EXPECT_EQ(i.type, s::kComplexSingle);
  EXPECT_EQ(i.rows, 2);
  EXPECT_EQ(i.columns, 3);
  EXPECT_EQ(read_all<float>(1001, s::kComplexSingle, 2), (std::vector<float>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}));
  DUHDATY(mem(), &a, &b, &status);  // both complex: nothing to do
  EXPECT_EQ(status, 0);
  // An absent second matrix fails. A real double first matrix is refused as well.
  b = 1003;  // absent
  DUHDATY(mem(), &a, &b, &status);
  EXPECT_EQ(status, st::kStoreFailure);
  ASSERT_EQ(create(1003, s::kRealDouble, 1, 1), 0);
  DUHDATY(mem(), &b, &a, &status);  // double to complex is not a promotion
  EXPECT_EQ(status, st::kStoreFailure);
}

// File 0 is the store's own file and holds the 100-row integer matrix. File 1 answers exists = 0,
// and file 3 is refused.
TEST_F(OpenStore, InfoOfAChosenFile) {
  ASSERT_EQ(create(123, s::kInteger, 100, 1), 0);
  int file = 0, number = 123, exists = 0, type = 0, form = 0, rows = 0, columns = 0, status = -1;
  DUHINF1(mem(), &file, &number, &exists, &type, &form, &rows, &columns, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(rows, 100);
  file = 1;  // no fixed file open
  DUHINF1(mem(), &file, &number, &exists, &type, &form, &rows, &columns, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(exists, 0);
  file = 3;
  DUHINF1(mem(), &file, &number, &exists, &type, &form, &rows, &columns, &status);
  EXPECT_EQ(status, st::kStoreFailure);
}

// ---- reading and writing ------------------------------------------------------

class MatrixIo : public OpenStore {
 protected:
  // count is a reference because modes 3 and 4 report the whole element count back into it (12
  // here).
  int read(int number, int mode, int index, int start, int& count, int type, void* values) {
    int status = -1;
    DUHREAD(mem(), &number, &mode, &index, &start, &count, &type, values, &status);
    return status;
  }
  int write(int number, int mode, int index, int start, int& count, int type, const void* values) {
    int status = -1;
    DUHWRIT(mem(), &number, &mode, &index, &start, &count, &type, values, &status);
    return status;
  }
  // 4 x 3 matrix 1001 with value 10 * row + column.
  void SetUp() override {
    OpenStore::SetUp();
    std::vector<float> values;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 4; ++i) values.push_back(10.0f * i + j);
    make_real(1001, 4, 3, values);
  }
};

// Mode 3 reads the whole matrix by columns and mode 4 by rows. Mode 1 takes a row and a starting
// column: row 2 from column 2 gives 22, 23. Mode 2 takes a column and a starting row: column 3
// from row 2 gives 23, 33, 43.
TEST_F(MatrixIo, ModesAddressRowsColumnsAndTheWholeMatrix) {
  float v[12] = {};
  int count = 0;
  ASSERT_EQ(read(1001, 3, 0, 0, count, s::kRealSingle, v), 0);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(std::vector<float>(v, v + 5), (std::vector<float>{11, 21, 31, 41, 12}));
  ASSERT_EQ(read(1001, 4, 0, 0, count, s::kRealSingle, v), 0);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{11, 12, 13, 21}));
  count = 2;
  ASSERT_EQ(read(1001, 1, 2, 2, count, s::kRealSingle, v), 0);
  EXPECT_EQ(std::vector<float>(v, v + 2), (std::vector<float>{22, 23}));
  count = 3;
  ASSERT_EQ(read(1001, 2, 3, 2, count, s::kRealSingle, v), 0);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{23, 33, 43}));

  const float column[4] = {-1, -2, -3, -4};
  count = 4;
  // Column 2 becomes -1 to -4. Writing row 4 from column 2 then puts 7 and 8 at (4, 2) and (4, 3),
  // which the whole read shows.
  ASSERT_EQ(write(1001, 2, 2, 1, count, s::kRealSingle, column), 0);
  const float row[2] = {7, 8};
  count = 2;
  ASSERT_EQ(write(1001, 1, 4, 2, count, s::kRealSingle, row), 0);
  EXPECT_EQ(read_all<float>(1001, s::kRealSingle),
            (std::vector<float>{11, 21, 31, 41, -1, -2, -3, 7, 13, 23, 33, 8}));
  count = 1;
  // Mode 5 is refused. So is reading 4 values of row 1, since the row has only 3 columns.
  EXPECT_EQ(read(1001, 5, 1, 1, count, s::kRealSingle, v), st::kStoreFailure);
  count = 4;
  EXPECT_EQ(read(1001, 1, 1, 1, count, s::kRealSingle, v), st::kStoreFailure);  // past the last column
}

TEST_F(MatrixIo, AbsentMatrixReadsNothingButSubMatrixFails) {
  float v[2] = {5, 5};
  int count = 2;
  // Reading or writing an absent matrix returns 0 and moves nothing, so v keeps its 5s. The
  // sub-matrix calls refuse it.
  EXPECT_EQ(read(1002, 2, 1, 1, count, s::kRealSingle, v), 0);
  EXPECT_EQ(v[0], 5.0f);
  EXPECT_EQ(write(1002, 2, 1, 1, count, s::kRealSingle, v), 0);
  int number = 1002, one = 1, type = s::kRealSingle, status = -1;
  DUHRESM(mem(), &number, &one, &one, &one, &one, &type, v, &status);
  EXPECT_EQ(status, st::kStoreFailure);
  DUHWRSM(mem(), &number, &one, &one, &one, &one, &type, v, &status);
  EXPECT_EQ(status, st::kStoreFailure);
}

TEST_F(MatrixIo, ConvertsPrecisionAndRefusesOtherPairs) {
  double d[12] = {};
  int count = 0;
  // d[11] = 43 is the last element in column order, which is row 4, column 3.
  ASSERT_EQ(read(1001, 3, 0, 0, count, s::kRealDouble, d), 0);
  EXPECT_EQ(d[11], 43.0);
  // A double matrix read as single precision rounds each value.
  ASSERT_EQ(create(1003, s::kRealDouble, 2, 1), 0);
  // Read back in single precision, each double rounds to the nearest float.
  const double exact[2] = {0.1, 1.0 / 3.0};
  count = 2;
  ASSERT_EQ(write(1003, 2, 1, 1, count, s::kRealDouble, exact), 0);
  float rounded[2] = {};
  ASSERT_EQ(read(1003, 2, 1, 1, count, s::kRealSingle, rounded), 0);
  EXPECT_EQ(rounded[0], 0.1f);
  EXPECT_EQ(rounded[1], static_cast<float>(1.0 / 3.0));
  // Complex double written from single precision and read back.
  ASSERT_EQ(create(1004, s::kComplexDouble, 1, 2), 0);
  const float pairs[4] = {1.5f, -2.0f, 0.25f, 8.0f};
  int first = 1, rows = 1, columns = 2, type = s::kComplexSingle, number = 1004, status = -1;
  DUHWRSM(mem(), &number, &first, &rows, &first, &columns, &type, pairs, &status);
  ASSERT_EQ(status, 0);
  double wide[4] = {};
  type = s::kComplexDouble;
  DUHRESM(mem(), &number, &first, &rows, &first, &columns, &type, wide, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::vector<double>(wide, wide + 4), (std::vector<double>{1.5, -2.0, 0.25, 8.0}));

  float v[24] = {};
  count = 0;
  // Real read as complex, complex read as real, and real read as integer are all refused.
  EXPECT_EQ(read(1001, 3, 0, 0, count, s::kComplexSingle, v), st::kStoreFailure);
  EXPECT_EQ(read(1004, 3, 0, 0, count, s::kRealSingle, v), st::kStoreFailure);
  EXPECT_EQ(read(1001, 3, 0, 0, count, s::kInteger, v), st::kStoreFailure);
}

// A read that converts takes its buffer from the work store. At 5004 words it fails with
// kWorkStoreExhausted, while the same read without conversion needs no buffer.
TEST_F(MatrixIo, ConversionBufferComesFromTheWorkStoreOrTheHost) {
  use_work_store(5004);  // nothing above the reserve of 5000 words
  double d[12] = {};
  int count = 0;
  EXPECT_EQ(read(1001, 3, 0, 0, count, s::kRealDouble, d), st::kWorkStoreExhausted);
  float f[12] = {};
  EXPECT_EQ(read(1001, 3, 0, 0, count, s::kRealSingle, f), 0);  // no conversion, no buffer
  Xdstore_size = 0;  // outside an evaluation: the host's memory
  // With Xdstore_size at 0 the buffer comes from host memory. The same live-block count before and
  // after shows it was freed. d[4] = 12 is row 1, column 2.
  const long blocks = SM_ask_live_blocks();
  EXPECT_EQ(read(1001, 3, 0, 0, count, s::kRealDouble, d), 0);
  EXPECT_EQ(d[4], 12.0);
  EXPECT_EQ(SM_ask_live_blocks(), blocks);
  use_work_store(kWorkWords);
  int mark = 0;
  // The work-store mark is the same before and after, so the buffer was handed back within the
  // call.
  DSTMARK(&mark);
  EXPECT_EQ(read(1001, 3, 0, 0, count, s::kRealDouble, d), 0);
  int after = 0;
  DSTMARK(&after);
  EXPECT_EQ(after, mark);  // the buffer is returned at once
}

TEST_F(MatrixIo, ReadingRestoresTheOpenState) {
  int keep = 1, status = -1, number = 1001;
  DUHKIL(mem(), &number, &keep, &status);
  ASSERT_FALSE(is_open(1001));
  float v[12];
  int count = 0;
  // Reads on a released matrix leave it released. The 2 x 2 block at row 3, column 2 comes back by
  // columns as 32, 42, 33, 43.
  ASSERT_EQ(read(1001, 3, 0, 0, count, s::kRealSingle, v), 0);
  EXPECT_FALSE(is_open(1001));
  const int rows = 2, columns = 2, first_row = 3, first_column = 2, type = s::kRealSingle;
  DUHRESM(mem(), &number, &first_row, &rows, &first_column, &columns, &type, v, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{32, 42, 33, 43}));
  EXPECT_FALSE(is_open(1001));
  // The create reopens the matrix, and the read after it leaves the matrix open.
  ASSERT_EQ(create(1001, s::kRealSingle, 4, 3), 0);  // reused and opened
  ASSERT_EQ(read(1001, 3, 0, 0, count, s::kRealSingle, v), 0);
  EXPECT_TRUE(is_open(1001));
}

TEST_F(MatrixIo, IntegerMatricesMoveWordsUnchanged) {
  ASSERT_EQ(create(310, s::kInteger, 2, 2), 0);
  // The values include the largest int, and they come back bit for bit with no conversion.
  const int pairs[4] = {1, 2, -7, 2147483647};
  int first = 1, two = 2, type = s::kInteger, number = 310, status = -1;
  DUHWRSM(mem(), &number, &first, &two, &first, &two, &type, pairs, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_all<int>(310, s::kInteger), (std::vector<int>(pairs, pairs + 4)));
}

}  // namespace

namespace {

// Matrix names are stored in every file: their packing must never change.
TEST(MatrixName, IsThePackedTextAndTheNumber) {
  // The first two words hold the eight-character text and the third holds the number 10104.
  const auto name = vorsk::store::matrix_name(10104);
  // text is zeroed with room for nine characters, so copying eight bytes still leaves the
  // terminator that EXPECT_STREQ needs.
  char text[9] = {};
  std::memcpy(text, name.words, 8);
  EXPECT_STREQ(text, "DURM    ");
  EXPECT_EQ(name.words[2], 10104);
}

}  // namespace
