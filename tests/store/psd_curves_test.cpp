// PSD statistics of curves held in the store, and the store's supplementary
// routines used together: open, curve statistics, copy, a fixed file.
#include <cmath>
#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "zorbin/zorbin.h"

namespace {

using vorsk::test::OpenStore;
using vorsk::test::StoreHarness;
namespace s = vorsk::store;

// Reads the current work-storage stack mark. Tests take it before and after a call to check that
// the call leaves the stack where it found it.
int mark() {
  int m = -1;
  DSTMARK(&m);
  return m;
}

// Every output starts at -1, so a field the routine never writes is still visible afterwards. For
// example, `wide` stays -1.0 when the result type is not 4.
struct Result {
  int status = -1;
  float single = -1.0f;
  double wide = -1.0;
};

// Wraps DUHPRMS, which takes every argument by address. `order` is always 0; the result type
// defaults to 4 and the curve to 1.
Result rms(int* memory, int abscissa, int matrix, int mode, int index, int result_type = 4, int curve = 1) {
  Result r;
  int order = 0;
  DUHPRMS(memory, &abscissa, &matrix, &mode, &index, &order, &curve, &result_type, &r.single, &r.wide, &r.status);
  return r;
}

class PsdCurves : public OpenStore {
 protected:
  void SetUp() override {
    OpenStore::SetUp();
    make_real(100, 2, 1, {10, 20});
    make_real(102, 4, 1, {10, 20, 30, 40});
    make_real(103, 5, 1, {10, 20, 30, 40, 50});
    make_real(104, 2, 2, {10, 20, 10, 20});
    make_complex(105, 2, 1, {10, 0, 20, 0});
    make_real(1000, 2, 1, {10, 20});
    make_real(201, 1, 2, {1, 1});
    make_real(203, 3, 4, std::vector<float>(12, 1.0f));
    make_real(204, 2, 3, std::vector<float>(6, 1.0f));
    make_complex(205, 1, 2, {1, 0, 1, 0});
    make_real(1201, 1, 2, {1, 1});
    // Each matrix made above is passed to DUHKIL with keep set to 1. The tests still rely on these
    // numbers existing after it, and later open 100 explicitly.
    for (int number : {100, 102, 103, 104, 105, 1000, 201, 203, 204, 205, 1201}) {
      int keep = 1, status = -1;
      DUHKIL(mem(), &number, &keep, &status);
    }
  }
};

// Every rejected input gives 5310: five abscissae against four columns, a two-column or complex
// abscissa, complex values, either matrix in the scratch file, an absent matrix, mode 3, and row 5
// of a three-row matrix.
TEST_F(PsdCurves, RmsOfStoredCurves) {
  const float root10 = std::sqrt(10.0f), root30 = std::sqrt(30.0f);
  struct Case {
    const char* name;
    int abscissa, matrix, mode, index, status;
    float value;  // for status 0
  } cases[] = {
      {"row of a 1 x 2 matrix", 100, 201, 1, 1, 0, root10},
      {"column 2 of a 2 x 3 matrix", 100, 204, 2, 2, 0, root10},
      {"row 3 of 4 columns, 4 abscissae", 102, 203, 1, 3, 0, root30},
      {"row 3 of 4 columns, 5 abscissae", 103, 203, 1, 3, 5310, 0},
      {"abscissa of two columns", 104, 201, 1, 1, 5310, 0},
      {"complex abscissa", 105, 201, 1, 1, 5310, 0},
      {"complex values", 100, 205, 1, 1, 5310, 0},
      {"abscissa in the scratch file", 1000, 201, 1, 1, 5310, 0},
      {"values in the scratch file", 100, 1201, 1, 1, 5310, 0},
      {"absent value matrix", 100, 299, 1, 1, 5310, 0},
      {"mode 3", 100, 201, 3, 1, 5310, 0},
      {"row outside the matrix", 102, 203, 1, 5, 5310, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = mark();
    const Result r = rms(mem(), c.abscissa, c.matrix, c.mode, c.index);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      // The tolerance is relative. For sqrt(30) ≈ 5.477 it allows about 1.1e-5.
      EXPECT_NEAR(r.single, c.value, 2e-6f * c.value);
      // Exact equality means the double result is the float result widened, not a separate double
      // computation.
      EXPECT_EQ(r.wide, static_cast<double>(r.single));
    }
    // The mark must match on success and on every failure case, so the call releases all work
    // storage it took.
    EXPECT_EQ(mark(), before);
    // Neither input matrix may be left open by the call.
    for (int number : {c.abscissa, c.matrix}) EXPECT_FALSE(is_open(number)) << number;
  }
}

TEST_F(PsdCurves, ResultTypeOpenMatricesAndWorkStore) {
  // A result type other than 4 leaves the double result alone.
  Result r = rms(mem(), 100, 201, 1, 1, 2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.wide, -1.0);
  // The kernel's own failure stays, and the result is still widened.
  r = rms(mem(), 100, 201, 1, 1, 4, 3);
  EXPECT_EQ(r.status, 5307);
  EXPECT_EQ(r.wide, static_cast<double>(r.single));
  // Matrices open before the call stay open.
  ASSERT_EQ(info(100).exists, 1);
  int number = 100, flag = 1, status = -1;
  // Flag 1 opens matrix 100 beforehand, so the call finds it already open and must not close it.
  DUHOPM(mem(), &number, &flag, &status);
  ASSERT_TRUE(is_open(100));
  EXPECT_EQ(rms(mem(), 100, 201, 1, 1).status, 0);
  EXPECT_TRUE(is_open(100));
  EXPECT_FALSE(is_open(201));
  // A work store without room for the curve.
  use_work_store(5002);
  EXPECT_EQ(rms(mem(), 100, 201, 1, 1).status, 3081);
  EXPECT_FALSE(is_open(201));
}

// The test plays host for the whole life of a store: open, curves,
// statistics, copy, a fixed file kept, reopened and deleted, close.
class SupplementaryStore : public ::testing::Test, public StoreHarness {};

TEST_F(SupplementaryStore, CurveThroughTheStoreAndAFixedFile) {
  int mode = 0, keep = 0, kind = 1, zero = 0, data_kind = 2, count = 1, status = -1;
  // Opens the store. Matrix 100 then already exists as a 2 x 1 abscissa, which is written with 10
  // and 20 below.
  DUHOPF(mem(), &mode, Xhmscrn, Xhmscrf, &keep, &kind, &zero, &zero, &zero, &zero, &zero, &zero, &zero, &zero,
         &zero, &data_kind, &count, &status);
  ASSERT_EQ(status, 0);
  const Info abscissa = info(100);  // the event's abscissa, one row per point
  ASSERT_EQ(abscissa.exists, 1);
  ASSERT_EQ(abscissa.rows, 2);
  ASSERT_EQ(abscissa.columns, 1);
  ASSERT_EQ(write_all(100, s::kRealSingle, std::vector<float>{10, 20}), 0);
  ASSERT_EQ(create(201, s::kRealSingle, 1, 2), 0);
  int number = 201, one = 1, two = 2, type = s::kRealDouble;
  const std::vector<double> ones{1.0, 1.0};
  // The values are passed as real double into a matrix created real single.
  DUHWRSM(mem(), &number, &one, &one, &one, &two, &type, ones.data(), &status);
  ASSERT_EQ(status, 0);

  const Result r = rms(mem(), 100, 201, 1, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_FLOAT_EQ(r.single, std::sqrt(10.0f));
  EXPECT_EQ(r.wide, static_cast<double>(std::sqrt(10.0f)));
  // float sqrt(10), widened, is 3.16227769..., within 1e-8 of 3.16227770.
  EXPECT_NEAR(r.wide, 3.16227770, 1e-8);

  Result rate;
  int abscissa_number = 100, option = 1, result_type = 4;
  float level = 0.0f;
  DUHPLVX(mem(), &abscissa_number, &number, &one, &one, &option, &result_type, &level, &rate.single, &rate.wide,
          &rate.status);
  EXPECT_EQ(rate.status, 0);
  // 7000/30 is (20³ − 10³)/3 divided by the span 20 − 10.
  EXPECT_NEAR(rate.single, std::sqrt(7000.0 / 30.0), 1e-4);

  int scratch = 1500;
  // Copies 201 into 1500; the two are then compared element by element.
  DUHCOP(mem(), &number, &scratch, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_all<float>(1500, s::kRealSingle), read_all<float>(201, s::kRealSingle));

  // The curve into fixed file 2.
  vorsk::test::ScratchDir files;
  const std::string path = files.file("fixed2.hm");
  int unit = 0;
  hmnewf(mem(), &one, path.c_str(), &zero, &zero, &unit, &status);
  ASSERT_EQ(status, 0);
  // Slot 1 of Xnfixio holds the unit of fixed file 2, the `fixed` number used below.
  Xnfixio[1] = unit;
  int fixed = 2, form = s::kForm, rows = 1, columns = 2;
  const int real = s::kRealSingle;
  DUHCRE1(mem(), &number, &fixed, &real, &form, &rows, &columns, &status);
  ASSERT_EQ(status, 0);
  const std::vector<float> curve{1.0f, 1.0f};
  DUHWRM1(mem(), &fixed, &number, &one, &rows, &one, &columns, &real, curve.data(), &status);
  ASSERT_EQ(status, 0);

  int release = 1;
  // Release 1 closes the file and keeps it on disk. Reopening it gives a unit that must be stored
  // in the slot again before reading.
  DUHCLF1(mem(), &fixed, &release, &status);  // closed and kept
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(on_disk(path));
  hmoldf(mem(), &one, path.c_str(), &unit, &status);
  ASSERT_EQ(status, 0);
  Xnfixio[1] = unit;
  std::vector<float> back(2, -1.0f);
  DUHREM1(mem(), &fixed, &number, &one, &rows, &one, &columns, &real, back.data(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(back, curve);

  int erase = 2;
  // Release 2 deletes the file and clears the slot.
  DUHCLF1(mem(), &fixed, &erase, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(on_disk(path));
  EXPECT_EQ(Xnfixio[1], 0);

  // Closing with mode 0 removes both the permanent and the scratch file.
  EXPECT_EQ(close(0), 0);
  EXPECT_FALSE(on_disk(permanent_file()));
  EXPECT_FALSE(on_disk(scratch_file()));
}

}  // namespace
