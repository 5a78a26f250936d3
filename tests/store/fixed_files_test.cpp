// The fixed I/O files: the test plays host, opens two hypermatrix files and
// places their units in Xnfixio. Also the store's copy and plain release.
#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "zorbin/zorbin.h"

namespace {

using vorsk::test::OpenStore;
namespace s = vorsk::store;
namespace st = vorsk::status;

constexpr int kAbsent = -1, kClosed = 0, kOpen = 1;

// FixedFiles builds on OpenStore and adds two new files in a scratch directory, with their units
// in Xnfixio[0] and Xnfixio[1]. Every helper takes the file index k as 1 or 2 and uses slot k - 1,
// so passing any other k to a helper that indexes paths_ or Xnfixio reads outside the arrays.
class FixedFiles : public OpenStore {
 protected:
  // The base set-up runs first, so the two files are created on a store that OpenStore has already
  // opened, and mem() is ready for hmnewf.
  void SetUp() override {
    OpenStore::SetUp();
    // For k = 1 this makes fixed1.hm in slot 0, and for k = 2 it makes fixed2.hm in slot 1. Each
    // slot gets the unit that hmnewf reported.
    for (int k = 1; k <= 2; ++k) {
      paths_[k - 1] = dir_.file("fixed" + std::to_string(k) + ".hm");
      Xnfixio[k - 1] = new_file(paths_[k - 1]);
    }
  }

  // The status starts at -1, so a call that never writes it counts as a failure. EXPECT, not
  // ASSERT, lets set-up go on and return whatever unit was written, which is 0 if none was.
  int new_file(const std::string& path) {
    const int one = 1, zero = 0;
    int unit = 0, status = -1;
    hmnewf(mem(), &one, path.c_str(), &zero, &zero, &unit, &status);
    EXPECT_EQ(status, 0);
    return unit;
  }
  // Opens the existing file at the stored path and writes the new unit back into Xnfixio. The
  // close test uses this after a mode-1 DUHCLF1, where the old unit no longer holds anything.
  int reopen(int k) {
    const int one = 1;
    int unit = 0, status = -1;
    hmoldf(mem(), &one, paths_[k - 1].c_str(), &unit, &status);
    EXPECT_EQ(status, 0);
    Xnfixio[k - 1] = unit;
    return unit;
  }
  const std::string& path(int k) const { return paths_[k - 1]; }

  // -1 absent, 0 in the file and closed, 1 open (a unit of 0 counts as absent).
  int state(int number, int k) {
    // A positive answer means an open matrix and becomes kOpen, so an answer of 7 reads as 1. The
    // answers -1 and 0 pass through unchanged and already equal kAbsent and kClosed.
    const int h = s::ask(mem(), Xnfixio[k - 1], number);
    return h > 0 ? kOpen : h;
  }

  // The argument order is the matrix number and then the file, as DUHCRE1 takes them. wrm1 and
  // rem1 take the file first, to match DUHWRM1 and DUHREM1.
  int cre1(int number, int k, int type, int rows, int columns) {
    int form = s::kForm, status = -1;
    DUHCRE1(mem(), &number, &k, &type, &form, &rows, &columns, &status);
    return status;
  }
  template <class T>
  int wrm1(int k, int number, int rows, int columns, int type, const std::vector<T>& values) {
    int one = 1, status = -1;
    DUHWRM1(mem(), &k, &number, &one, &rows, &one, &columns, &type, values.data(), &status);
    return status;
  }
  template <class T>
  int rem1(int k, int number, int rows, int columns, int type, std::vector<T>& values) {
    int one = 1, status = -1;
    DUHREM1(mem(), &k, &number, &one, &rows, &one, &columns, &type, values.data(), &status);
    return status;
  }
  // The mode passes straight through. The release table below records its effect for each state: 1
  // closes an open matrix, 2 removes it, and 3 leaves an open matrix open but is refused on a
  // closed one.
  int clm1(int number, int k, int mode) {
    int status = -1;
    DUHCLM1(mem(), &number, &k, &mode, &status);
    return status;
  }
  int opm1(int number, int k) {
    int status = -1;
    DUHOPM1(mem(), &number, &k, &status);
    return status;
  }
  // A 2 x 2 real matrix (1, 2, 3, 4) in file k, left as `how` (closed or open).
  void put(int number, int k, int how) {
    // Every step is an ASSERT, so a failed set-up stops the test instead of running checks against
    // a matrix that does not exist.
    ASSERT_EQ(cre1(number, k, s::kRealSingle, 2, 2), 0);
    ASSERT_EQ(wrm1(k, number, 2, 2, s::kRealSingle, std::vector<float>{1, 2, 3, 4}), 0);
    // Only kClosed releases the matrix. After the write the matrix is still open, which the final
    // state check confirms for kOpen.
    if (how == kClosed) {
      ASSERT_EQ(clm1(number, k, 1), 0);
    }
    // Checks that put reached the state it was asked for, so later expectations start from a known
    // state.
    ASSERT_EQ(state(number, k), how);
  }
  std::vector<float> values(int number, int k) {
    // The -1 fill makes any entry the read did not write stand out from the stored values 1 to 4.
    std::vector<float> v(4, -1.0f);
    EXPECT_EQ(rem1(k, number, 2, 2, s::kRealSingle, v), 0);
    return v;
  }

  // dir_ owns both files, and paths_ keeps their names for reopen and the on-disk checks.
  vorsk::test::ScratchDir dir_;
  std::string paths_[2];
};

TEST_F(FixedFiles, UnitOfAFixedFile) {
  for (int k : {0, 1, 2, 3}) {
    // The unit starts at -7 so the test can tell a written 0 from an untouched value. Only k = 1
    // and k = 2 give a unit, and k = 0 and k = 3 give 0.
    int unit = -7;
    DUHFIXU(&k, &unit);
    EXPECT_EQ(unit, k == 1 || k == 2 ? Xnfixio[k - 1] : 0) << k;
  }
}

// Each row gives the starting state, the release mode, the expected status and the state after. An
// absent matrix succeeds in every mode. With file 2's unit set to 0 (before = 2), every mode
// returns 0 and the open matrix is left untouched.
TEST_F(FixedFiles, ReleaseOneMatrixByStateAndMode) {
  struct Case {
    int before;  // kAbsent, kClosed, kOpen; 2 for a file whose unit is 0
    int mode, status, after;
  } cases[] = {
      {2, 1, 0, kOpen},          {2, 2, 0, kOpen},           {2, 3, 0, kOpen},
      {kAbsent, 1, 0, kAbsent},  {kAbsent, 2, 0, kAbsent},   {kAbsent, 3, 0, kAbsent},
      {kClosed, 1, 0, kClosed},  {kClosed, 2, 0, kAbsent},   {kClosed, 3, 5310, kClosed},
      {kOpen, 1, 0, kClosed},    {kOpen, 2, 0, kAbsent},     {kOpen, 3, 0, kOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << " mode " << c.mode);
    const int number = 201;
    // Case 2 creates the matrix open, exactly as kOpen does. It differs only in hiding the unit
    // during the release.
    if (c.before != kAbsent) put(number, 2, c.before == kClosed ? kClosed : kOpen);
    // The unit is saved and put back before the state check, because state reads the matrix
    // through Xnfixio[1].
    const int unit = Xnfixio[1];
    if (c.before == 2) Xnfixio[1] = 0;
    EXPECT_EQ(clm1(number, 2, c.mode), c.status);
    Xnfixio[1] = unit;
    EXPECT_EQ(state(number, 2), c.after);
    // Mode 2 removes whatever is left, so each case starts with matrix 201 absent. Its status is
    // not checked.
    clm1(number, 2, 2);
  }
}

// Matrix 10 is opened in both files first, so the test can show that refused calls leave both
// untouched.
TEST_F(FixedFiles, FileOutsideOneAndTwoIsRefusedAndNothingIsTouched) {
  put(10, 1, kOpen);
  put(10, 2, kOpen);
  std::vector<float> v(4, -1.0f);
  // Each call with a file of 0, 3 or -1 returns 5310. opm1 is skipped for 0, because a file of 0
  // asks for nothing and succeeds, as the check after the loop shows.
  for (int k : {0, 3, -1}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(cre1(10, k, s::kRealSingle, 1, 1), 5310);
    EXPECT_EQ(wrm1(k, 10, 2, 2, s::kRealSingle, std::vector<float>{9, 9, 9, 9}), 5310);
    EXPECT_EQ(rem1(k, 10, 2, 2, s::kRealSingle, v), 5310);
    EXPECT_EQ(clm1(10, k, 2), 5310);
    if (k != 0) {
      EXPECT_EQ(opm1(10, k), 5310);
    }
  }
  // The buffer still holds its -1 fill, so no refused read wrote into it.
  EXPECT_EQ(v, std::vector<float>(4, -1.0f));
  EXPECT_EQ(opm1(10, 0), 0);  // 0 asks for nothing
  // Both files still hold matrix 10, open and with its values 1 to 4, after all the refused calls.
  for (int k : {1, 2}) {
    EXPECT_EQ(state(10, k), kOpen);
    EXPECT_EQ(values(10, k), (std::vector<float>{1, 2, 3, 4}));
  }
}

// The pairs are file 1 with mode 2, files 3 and 0 outside the range, and modes 0 and 3 on file 2.
// Both DUHCLN1 and DUHCLF1 return 5310 for each pair. File 2 with mode 2 and file 1 with mode 1 do
// succeed in the next test.
TEST_F(FixedFiles, CleanUpAndCloseRefuseTheKeptFileAndBadArguments) {
  put(100, 1, kOpen);
  put(100, 2, kOpen);
  // The units are saved to show that a refused DUHCLF1 neither closes a file nor clears its slot.
  const int units[2] = {Xnfixio[0], Xnfixio[1]};
  for (auto [k, mode] : {std::pair{1, 2}, {3, 1}, {0, 1}, {2, 0}, {2, 3}}) {
    SCOPED_TRACE(testing::Message() << "k " << k << " mode " << mode);
    int status = -1;
    DUHCLN1(mem(), &k, &mode, &status);
    EXPECT_EQ(status, 5310);
    status = -1;
    DUHCLF1(mem(), &k, &mode, &status);
    EXPECT_EQ(status, 5310);
  }
  EXPECT_EQ(state(100, 1), kOpen);
  EXPECT_EQ(state(100, 2), kOpen);
  EXPECT_EQ(Xnfixio[0], units[0]);
  EXPECT_EQ(Xnfixio[1], units[1]);
}

// Matrices 100 and 252 are walked by DUHCLN1 whether they are open or closed, and 5 is not. Mode 2
// on file 2 removes the walked matrices, while mode 1 on file 1 only closes 100.
TEST_F(FixedFiles, CleanUpWalksTheRegisteredMatricesOnly) {
  put(100, 2, kOpen);
  put(252, 2, kClosed);
  put(5, 2, kOpen);  // not registered
  put(100, 1, kOpen);
  int k = 2, mode = 2, status = -1;
  DUHCLN1(mem(), &k, &mode, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(state(100, 2), kAbsent);
  EXPECT_EQ(state(252, 2), kAbsent);
  EXPECT_EQ(state(5, 2), kOpen);
  k = 1, mode = 1;
  DUHCLN1(mem(), &k, &mode, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(state(100, 1), kClosed);
}

// A closed matrix with the same type and shape is reopened with its contents. An open matching one
// is left as it is. A different shape gives a new matrix, in both files.
TEST_F(FixedFiles, CreateReusesAMatchingMatrixAndReplacesOneThatDiffers) {
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    put(201, k, kClosed);
    ASSERT_EQ(cre1(201, k, s::kRealSingle, 2, 2), 0);  // reused, opened, contents kept
    EXPECT_EQ(state(201, k), kOpen);
    EXPECT_EQ(values(201, k), (std::vector<float>{1, 2, 3, 4}));
    ASSERT_EQ(cre1(201, k, s::kRealSingle, 2, 2), 0);  // open and matching
    EXPECT_EQ(values(201, k), (std::vector<float>{1, 2, 3, 4}));
    // Another shape replaces the matrix, also in the kept file.
    ASSERT_EQ(cre1(201, k, s::kRealSingle, 2, 3), 0);
    // The -1 fill shows that the 2 x 3 read really writes its six zeros.
    std::vector<float> v(6, -1.0f);
    ASSERT_EQ(rem1(k, 201, 2, 3, s::kRealSingle, v), 0);
    EXPECT_EQ(v, std::vector<float>(6, 0.0f));
  }
}

TEST_F(FixedFiles, SubMatrixRoundTripsConvertPrecisionOnly) {
  // Matrix type 4 written from single precision and read back in both.
  ASSERT_EQ(cre1(110, 2, s::kRealDouble, 2, 2), 0);
  // The matrix is closed before the write, so the write has to open it. The later state checks
  // show that the write and both reads put it back to closed.
  ASSERT_EQ(clm1(110, 2, 1), 0);
  ASSERT_EQ(wrm1(2, 110, 2, 2, s::kRealSingle, std::vector<float>{1.5f, -2, 3, 4}), 0);
  EXPECT_EQ(state(110, 2), kClosed);  // opened for the write, released after it
  std::vector<double> d(4);
  ASSERT_EQ(rem1(2, 110, 2, 2, s::kRealDouble, d), 0);
  EXPECT_EQ(d, (std::vector<double>{1.5, -2, 3, 4}));
  std::vector<float> f(4);
  ASSERT_EQ(rem1(2, 110, 2, 2, s::kRealSingle, f), 0);
  EXPECT_EQ(f, (std::vector<float>{1.5f, -2, 3, 4}));
  EXPECT_EQ(state(110, 2), kClosed);

  // Complex double written from complex single: a 1 x 2 sub-matrix at (1, 1).
  ASSERT_EQ(cre1(111, 1, s::kComplexDouble, 1, 2), 0);
  ASSERT_EQ(wrm1(1, 111, 1, 2, s::kComplexSingle, std::vector<float>{1, 2, 3, 4}), 0);
  std::vector<double> z(4);
  ASSERT_EQ(rem1(1, 111, 1, 2, s::kComplexDouble, z), 0);
  EXPECT_EQ(z, (std::vector<double>{1, 2, 3, 4}));

  // Real and complex do not convert; an absent matrix is a failure.
  ASSERT_EQ(cre1(112, 2, s::kRealSingle, 1, 1), 0);
  ASSERT_EQ(cre1(113, 2, s::kComplexSingle, 1, 1), 0);
  std::vector<float> pair{7, 8};
  // A real matrix refuses a complex write and a complex matrix refuses a real read. Both the read
  // and the write of the absent matrix 114 are refused as well, and none of these calls changes
  // pair.
  EXPECT_EQ(wrm1(2, 112, 1, 1, s::kComplexSingle, pair), 5310);
  EXPECT_EQ(rem1(2, 113, 1, 1, s::kRealSingle, pair), 5310);
  EXPECT_EQ(rem1(2, 114, 1, 1, s::kRealSingle, pair), 5310);
  EXPECT_EQ(wrm1(2, 114, 1, 1, s::kRealSingle, pair), 5310);
  EXPECT_EQ(pair, (std::vector<float>{7, 8}));

  // A work store that cannot hold the conversion buffer.
  use_work_store(5002);
  std::vector<double> many(200);
  // Reading or writing 100 x 2 = 200 values across precisions needs a conversion buffer. With the
  // small work store, both directions return 3081.
  ASSERT_EQ(cre1(115, 2, s::kRealSingle, 100, 2), 0);
  EXPECT_EQ(rem1(2, 115, 100, 2, s::kRealDouble, many), 3081);
  EXPECT_EQ(wrm1(2, 115, 100, 2, s::kRealDouble, many), 3081);
}

// With diagnostics on, each refused call logs exactly one line. The write is reported under
// DUHWRSM rather than DUHWRM1, while the read keeps DUHREM1.
TEST_F(FixedFiles, WriteFailuresAreTracedUnderTheSharedWriteName) {
  vorsk::test::HostCapture host;
  host.diagnostics(1, true);
  EXPECT_EQ(wrm1(2, 114, 1, 1, s::kRealSingle, std::vector<float>{1}), 5310);
  std::vector<float> v(1);
  EXPECT_EQ(rem1(2, 114, 1, 1, s::kRealSingle, v), 5310);
  const auto& log = host.lines(KORBA_CHANNEL_LOG);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("Error occurs in DUHWRSM"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("Error occurs in DUHREM1"), std::string::npos) << log[1];
}

// opm1 opens a closed matrix, returns 0 on an already open one, and returns 0 on an absent number
// without creating it.
TEST_F(FixedFiles, OpenLeavesAbsentAndOpenMatricesAlone) {
  put(201, 2, kClosed);
  EXPECT_EQ(opm1(201, 2), 0);
  EXPECT_EQ(state(201, 2), kOpen);
  EXPECT_EQ(opm1(201, 2), 0);
  EXPECT_EQ(opm1(202, 2), 0);
  EXPECT_EQ(state(202, 2), kAbsent);
}

// Mode 1 closes file 2 but leaves its unit in Xnfixio[1] and the file on disk. A release through
// that unit then succeeds with nothing to act on.
TEST_F(FixedFiles, CloseKeepsOrDeletesTheFile) {
  put(100, 2, kOpen);
  int k = 2, mode = 1, status = -1;
  const int unit = Xnfixio[1];
  DUHCLF1(mem(), &k, &mode, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Xnfixio[1], unit);  // the host's unit stays, though the file is closed
  EXPECT_TRUE(on_disk(path(2)));
  EXPECT_EQ(clm1(100, 2, 2), 0);  // a closed unit holds nothing

  // After reopening, the values written before the close are still there, so mode 1 kept the
  // file's contents.
  reopen(2);
  EXPECT_EQ(values(100, 2), (std::vector<float>{1, 2, 3, 4}));
  // Mode 2 deletes the file and clears the slot to 0.
  mode = 2;
  DUHCLF1(mem(), &k, &mode, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Xnfixio[1], 0);
  EXPECT_FALSE(on_disk(path(2)));

  // Deleting a file whose unit is gone fails and leaves the unit as it was.
  Xnfixio[1] = 77;
  DUHCLF1(mem(), &k, &mode, &status);
  EXPECT_EQ(status, 5310);
  EXPECT_EQ(Xnfixio[1], 77);
  Xnfixio[1] = 0;
}

// DUHCLM refuses an absent matrix, while DUHKIL with keep = 1 accepts it. On an existing matrix,
// DUHCLM only closes it, and it does so again without error when the matrix is already closed.
TEST_F(OpenStore, PlainReleaseFailsOnAnAbsentMatrixWhereKillSucceeds) {
  int number = 1200, status = -1, keep = 1;
  DUHCLM(mem(), &number, &status);
  EXPECT_EQ(status, 5310);
  DUHKIL(mem(), &number, &keep, &status);
  EXPECT_EQ(status, 0);
  make_real(number, 1, 1, {5});
  DUHCLM(mem(), &number, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(is_open(number));
  EXPECT_TRUE(exists(number));
  DUHCLM(mem(), &number, &status);  // a closed matrix stays as it is
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists(number));
}

// The 2 x 3 source is released into its file first, so the copy has to open it. The copy succeeds
// when the target is missing or has the same shape. A target of another shape gives 5310 and keeps
// its 9s. keep = 0 then deletes the target, so each case starts without it.
TEST_F(OpenStore, CopyByTargetState) {
  const std::vector<float> source{1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    int target_rows, target_columns;  // 0: no target
    int status;
    std::vector<float> after;
  } cases[] = {
      {"no target", 0, 0, 0, source},
      {"same shape", 2, 3, 0, source},
      {"same rows only", 2, 1, 5310, {9, 9}},
      {"other shape", 3, 3, 5310, std::vector<float>(9, 9)},
  };
  make_real(201, 2, 3, source);
  int keep = 1, status = -1, from = 201;
  DUHKIL(mem(), &from, &keep, &status);  // the source only in its file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int to = 1300;
    if (c.target_rows > 0)
      make_real(to, c.target_rows, c.target_columns,
                std::vector<float>(static_cast<size_t>(c.target_rows * c.target_columns), 9));
    DUHCOP(mem(), &from, &to, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_all<float>(to, s::kRealSingle), c.after);
    // The target is left open only after a copy that succeeded.
    EXPECT_EQ(is_open(to), c.status == 0);
    EXPECT_FALSE(is_open(from));  // opened for the copy and released again
    keep = 0;
    DUHKIL(mem(), &to, &keep, &status);
  }
  // No source: nothing is created.
  from = 202;
  int to = 1301;
  DUHCOP(mem(), &from, &to, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(exists(to));
}

}  // namespace
