// What a hypermatrix file holds after the process that changed it was killed
// at any one of its writes, or saw a write fail, or ran out of disk.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "hm.hpp"
#include "test_host.hpp"
#include "write_faults.hpp"

namespace zorbin::test {
namespace {

namespace fs = std::filesystem;
using vorsk::test::ChildRun;
using vorsk::test::run_child;
using vorsk::test::WriteFault;

constexpr int kN = 200;  // A: kN x kN double, several tiles
constexpr int kC = 150;  // C: kC x kC double
constexpr int kHalf = kN / 2;

double old_a(int i, int j) { return 1.0 + i + 1000.0 * j; }
double new_a(int i, int j) { return -3.0 - i - 7.0 * j; }
double c_value(int i, int j) { return 0.5 * i - 11.0 * j; }
float b_value(int k, int step) { return static_cast<float>(step == 0 ? k * k + 1 : -k); }

std::vector<double> fill(int rows, int cols, double (*f)(int, int), int first_col = 0) {
  std::vector<double> v(static_cast<std::size_t>(rows) * cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) v[static_cast<std::size_t>(i + j * rows)] = f(i, first_col + j);
  return v;
}

int put_b(Hm& hm, int unit, int step) {
  int b = 0, st = hm.newm(unit, matrix_name(2), 2, 4, 3, b);
  std::vector<float> bv(12);
  for (int k = 0; k < 12; ++k) bv[static_cast<std::size_t>(k)] = b_value(k, step);
  return st == ZORBIN_OK ? hm.put(b, 1, 4, 1, 3, bv.data(), 4) : st;
}

// The committed file (step 0): A and a small B.
void write_base(const std::string& path) {
  Hm hm;
  int unit = 0, a = 0;
  ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 4, kN, kN, a), ZORBIN_OK);
  const auto values = fill(kN, kN, old_a);
  ASSERT_EQ(hm.put(a, 1, kN, 1, kN, values.data(), kN), ZORBIN_OK);
  ASSERT_EQ(put_b(hm, unit, 0), ZORBIN_OK);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
}

// Session `step` takes the file from step - 1 to step:
//   1: rewrites the left half of A (tiles the committed state holds), adds C, deletes B;
//   2: rewrites the right half of A, deletes C, adds B anew.
// The cache holds four tiles, so tiles are written back while it runs.
// Returns the first failure, and then leaves at once (it runs in a child),
// closing nothing.
int session(const std::string& path, int step) {
  auto& hm = *new Hm;  // ended with the child unless the session succeeds
  int unit = 0, c = 0, st = hm.oldf(path, unit);
  Hm::Attributes a;
  if (st == ZORBIN_OK) st = hm.oldm(unit, matrix_name(1), a);
  const auto half = fill(kN, kHalf, new_a, step == 1 ? 0 : kHalf);
  const int first = step == 1 ? 1 : kHalf + 1;
  if (st == ZORBIN_OK) st = hm.put(a.handle, 1, kN, first, kHalf, half.data(), kN);
  if (step == 1) {
    const auto cv = fill(kC, kC, c_value);
    if (st == ZORBIN_OK) st = hm.newm(unit, matrix_name(3), 4, kC, kC, c);
    if (st == ZORBIN_OK) st = hm.put(c, 1, kC, 1, kC, cv.data(), kC);
    if (st == ZORBIN_OK) st = hm.kilm(unit, matrix_name(2));
  } else {
    if (st == ZORBIN_OK) st = hm.kilm(unit, matrix_name(3));
    if (st == ZORBIN_OK) st = put_b(hm, unit, 2);
  }
  if (st == ZORBIN_OK) st = hm.remf(unit);
  if (st == ZORBIN_OK) delete &hm;
  return st;
}

// Runs the sessions after `from` up to step 2. Returns the steps completed,
// plus 10 when a session then failed with a write failure (99: another code).
int sessions(const std::string& path, int from = 0) {
  int done = from;
  for (int step = from + 1; step <= 2; ++step) {
    const int st = session(path, step);
    if (st != ZORBIN_OK) return st == ZORBIN_WRITE_ERROR ? 10 + done : 99;
    done = step;
  }
  return done;
}

// The step whose whole state the file holds; -1 for anything else (a mix, a refusal).
int state_of(const std::string& path) {
  Hm hm;
  int unit = 0;
  if (hm.oldf(path, unit) != ZORBIN_OK) return -1;
  Hm::Attributes a;
  std::vector<double> av(static_cast<std::size_t>(kN) * kN);
  if (hm.oldm(unit, matrix_name(1), a) != ZORBIN_OK ||
      hm.get(a.handle, 1, kN, 1, kN, av.data(), kN) != ZORBIN_OK)
    return -1;
  auto a_is = [&](int step) {
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        const bool fresh = step >= (j < kHalf ? 1 : 2);
        if (av[static_cast<std::size_t>(i + j * kN)] != (fresh ? new_a(i, j) : old_a(i, j)))
          return false;
      }
    return true;
  };
  auto b_is = [&](int step) {
    Hm::Attributes b;
    std::vector<float> bv(12);
    if (hm.oldm(unit, matrix_name(2), b) != ZORBIN_OK ||
        hm.get(b.handle, 1, 4, 1, 3, bv.data(), 4) != ZORBIN_OK)
      return false;
    for (int k = 0; k < 12; ++k)
      if (bv[static_cast<std::size_t>(k)] != b_value(k, step)) return false;
    return true;
  };
  auto c_is_whole = [&] {
    Hm::Attributes c;
    std::vector<double> cv(static_cast<std::size_t>(kC) * kC);
    return hm.oldm(unit, matrix_name(3), c) == ZORBIN_OK &&
           hm.get(c.handle, 1, kC, 1, kC, cv.data(), kC) == ZORBIN_OK &&
           cv == fill(kC, kC, c_value);
  };
  const bool has_b = hm.inq(unit, matrix_name(2)) >= 0;
  const bool has_c = hm.inq(unit, matrix_name(3)) >= 0;
  for (int step = 0; step <= 2; ++step) {
    if (!a_is(step) || has_b != (step != 1) || has_c != (step == 1)) continue;
    if (has_b && !b_is(step)) return -1;
    if (has_c && !c_is_whole()) return -1;
    return step;
  }
  return -1;
}

class ZorbinCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    write_base(base);
    ASSERT_EQ(state_of(base), 0);
  }
  void restore() { fs::copy_file(base, path, fs::copy_options::overwrite_existing); }

  vorsk::test::ScratchDir dir;
  std::string base = dir.file("base.hm");
  std::string path = dir.file("work.hm");
};

TEST_F(ZorbinCrash, EveryBrokenWriteLeavesTheLastClosedState) {
  if (!vorsk::test::can_break_writes()) GTEST_SKIP() << "writes cannot be traced on this machine";
  restore();
  const ChildRun whole = run_child([&] { return sessions(path); });
  ASSERT_EQ(whole.status, 2);
  ASSERT_EQ(state_of(path), 2);
  ASSERT_GT(whole.writes, 16);

  int killed = 0, failed = 0;
  for (WriteFault fault : {WriteFault::kKill, WriteFault::kTear, WriteFault::kFail}) {
    int last = 0;
    for (int n = 1; n <= whole.writes; ++n) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(fault) << " at write " << n);
      restore();
      const ChildRun run = run_child([&] { return sessions(path); }, fault, n);
      const int step = state_of(path);
      ASSERT_GE(step, 0);
      if (fault == WriteFault::kFail) {
        ASSERT_FALSE(run.killed);
        // The failure is reported, as a write failure, and the session that
        // saw it left nothing: the file holds the sessions completed before.
        ASSERT_NE(run.status, 99);
        EXPECT_EQ(step, run.status % 10);
        if (run.status >= 10) ++failed;
      } else {
        ASSERT_TRUE(run.killed);
        ++killed;
        // A kill at a later write never leaves an earlier state.
        ASSERT_GE(step, last);
        last = step;
      }
      // The file goes on: the remaining sessions on it succeed in full.
      if (n % 3 == 0) {
        ASSERT_EQ(run_child([&] { return sessions(path, step); }).status, 2);
        ASSERT_EQ(state_of(path), 2);
      }
    }
    if (fault != WriteFault::kFail) {
      EXPECT_EQ(last, 2);
    }
  }
  EXPECT_EQ(killed, 2 * whole.writes);
  EXPECT_GT(failed, whole.writes / 2);
  RecordProperty("runs_killed", killed);
}

TEST_F(ZorbinCrash, FullDiskReportsAWriteFailureAndLosesNothing) {
  restore();
  const auto size = fs::file_size(path);
  int refused = 0;
  std::vector<int> steps(3, 0);
  // From no room at all to room for both sessions, in quarter tiles.
  for (std::uint64_t room = 0; room <= 16 * 65536; room += 16384) {
    SCOPED_TRACE(testing::Message() << "room " << room);
    restore();
    const ChildRun run = run_child([&] { return sessions(path); }, WriteFault::kNone, 0, size + room);
    ASSERT_NE(run.status, 99);
    const int step = state_of(path);
    ASSERT_GE(step, 0);
    EXPECT_EQ(step, run.status % 10);
    ++steps[static_cast<std::size_t>(step)];
    if (run.status >= 10) ++refused;
  }
  EXPECT_GT(refused, 4);
  // Too little room for the first session, or room for both: the second
  // reuses the space that the first one's commit freed.
  EXPECT_GT(steps[0], 0);
  EXPECT_GT(steps[2], 0);

  // A new file that cannot be written is not left behind, empty or not.
  for (bool leftover : {false, true}) {
    const std::string fresh = dir.file("fresh.hm");
    if (leftover) fs::copy_file(base, fresh, fs::copy_options::overwrite_existing);
    const ChildRun run = run_child(
        [&] {
          Hm hm;
          int unit = 0;
          return hm.newf(fresh, unit);
        },
        WriteFault::kNone, 0, 100);
    EXPECT_EQ(run.status, ZORBIN_WRITE_ERROR);
    EXPECT_FALSE(fs::exists(fresh));
  }
}

// A product into a committed matrix whose tiles far outnumber the cache's:
// C (kTall x kNarrow) += X (kTall x kDepth) Y (kDepth x kNarrow), double.
// C's tiles are read, added to and written back one by one.
constexpr int kTall = 2000, kDepth = 20, kNarrow = 30;

double x_value(int i, int l) { return std::sin(0.01 * i + 0.7 * l); }
double y_value(int l, int j) { return std::cos(0.3 * l - 0.11 * j); }
double c_old(int i, int j) { return 0.25 * i - 3.0 * j; }

void write_product_base(const std::string& path) {
  Hm hm;
  int unit = 0, x = 0, y = 0, c = 0;
  ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 4, kTall, kDepth, x), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(2), 4, kDepth, kNarrow, y), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(3), 4, kTall, kNarrow, c), ZORBIN_OK);
  ASSERT_EQ(hm.put(x, 1, kTall, 1, kDepth, fill(kTall, kDepth, x_value).data(), kTall), ZORBIN_OK);
  ASSERT_EQ(hm.put(y, 1, kDepth, 1, kNarrow, fill(kDepth, kNarrow, y_value).data(), kDepth),
            ZORBIN_OK);
  ASSERT_EQ(hm.put(c, 1, kTall, 1, kNarrow, fill(kTall, kNarrow, c_old).data(), kTall), ZORBIN_OK);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
}

// Forms the product and closes the file, even after a failed product, so
// that whatever the product left in memory reaches the file. Returns the
// first failure.
int product_session(const std::string& path) {
  auto& hm = *new Hm;  // ended with the child unless the session succeeds
  int unit = 0, st = hm.oldf(path, unit);
  Hm::Attributes x, y, c;
  if (st == ZORBIN_OK) st = hm.oldm(unit, matrix_name(1), x);
  if (st == ZORBIN_OK) st = hm.oldm(unit, matrix_name(2), y);
  if (st == ZORBIN_OK) st = hm.oldm(unit, matrix_name(3), c);
  if (st != ZORBIN_OK) return st;
  st = hm.mult(x.handle, y.handle, c.handle, 0, 0);
  const int closed = hm.remf(unit);
  if (st == ZORBIN_OK) st = closed;
  if (st == ZORBIN_OK) delete &hm;
  return st;
}

// C as the file holds it; empty when it cannot be read.
std::vector<double> stored_c(const std::string& path) {
  Hm hm;
  int unit = 0;
  Hm::Attributes c;
  std::vector<double> cv(static_cast<std::size_t>(kTall) * kNarrow);
  if (hm.oldf(path, unit) != ZORBIN_OK || hm.oldm(unit, matrix_name(3), c) != ZORBIN_OK ||
      hm.get(c.handle, 1, kTall, 1, kNarrow, cv.data(), kTall) != ZORBIN_OK)
    return {};
  return cv;
}

TEST_F(ZorbinCrash, AProductPastAFullCacheKeepsTheClosedStateAndLosesNothing) {
  if (!vorsk::test::can_break_writes()) GTEST_SKIP() << "writes cannot be traced on this machine";
  const std::string product_base = dir.file("product-base.hm");
  write_product_base(product_base);
  const auto old_c = fill(kTall, kNarrow, c_old);
  const auto restore_product = [&] {
    fs::copy_file(product_base, path, fs::copy_options::overwrite_existing);
  };
  restore_product();
  const ChildRun whole = run_child([&] { return product_session(path); });
  ASSERT_EQ(whole.status, ZORBIN_OK);
  const auto sum = stored_c(path);
  ASSERT_EQ(sum.size(), old_c.size());
  for (int j = 0; j < kNarrow; ++j)
    for (int i = 0; i < kTall; ++i) {
      double expected = c_old(i, j);
      for (int l = 0; l < kDepth; ++l) expected += x_value(i, l) * y_value(l, j);
      ASSERT_NEAR(sum[static_cast<std::size_t>(i + j * kTall)], expected, 1e-12);
    }
  // More writes than the cache holds tiles: C went through the file tile by tile.
  ASSERT_GT(whole.writes, 8);

  // 0: every value as closed before; 1: every value summed; 2: each value one
  // or the other; -1: anything else.
  const auto state = [&] {
    const auto got = stored_c(path);
    if (got.size() != old_c.size()) return -1;
    bool all_old = true, all_new = true;
    for (std::size_t k = 0; k < got.size(); ++k) {
      all_old = all_old && got[k] == old_c[k];
      all_new = all_new && got[k] == sum[k];
      if (got[k] != old_c[k] && got[k] != sum[k]) return -1;
    }
    return all_old ? 0 : all_new ? 1 : 2;
  };
  int failed = 0, mixed = 0;
  for (WriteFault fault : {WriteFault::kKill, WriteFault::kTear, WriteFault::kFail}) {
    for (int n = 1; n <= whole.writes; ++n) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(fault) << " at write " << n);
      restore_product();
      const ChildRun run = run_child([&] { return product_session(path); }, fault, n);
      const int st = state();
      if (st == 2) ++mixed;
      if (fault == WriteFault::kFail) {
        // Reported (only the cut-back after a commit may fail unseen); a
        // tile whose write failed was kept and reached the file at the
        // close: each value is the old one or the whole sum.
        ASSERT_FALSE(run.killed);
        if (run.status == ZORBIN_OK) {
          EXPECT_EQ(st, 1);
        } else {
          EXPECT_EQ(run.status, ZORBIN_WRITE_ERROR);
          EXPECT_GE(st, 0);
          ++failed;
        }
      } else {
        // Nothing was closed, or everything was.
        ASSERT_TRUE(run.killed);
        EXPECT_TRUE(st == 0 || st == 1) << "state " << st;
      }
    }
  }
  EXPECT_EQ(failed, whole.writes - 1);
  // Failures inside the product: the tiles summed before it reached the file.
  EXPECT_GT(mixed, 0);
}

}  // namespace
}  // namespace zorbin::test
