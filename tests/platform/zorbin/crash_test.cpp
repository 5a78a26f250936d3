// What a hypermatrix file holds after the process that changed it was killed
// at any one of its writes, or saw a write fail, or ran out of disk.
#include <gtest/gtest.h>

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

constexpr int kN = 200;   // A: kN x kN double, several tiles
constexpr int kC = 150;   // C: kC x kC double, added by the session
constexpr int kHalf = kN / 2;

double old_a(int i, int j) { return 1.0 + i + 1000.0 * j; }
double new_a(int i, int j) { return -3.0 - i - 7.0 * j; }
double c_value(int i, int j) { return 0.5 * i - 11.0 * j; }
float b_value(int k) { return static_cast<float>(k * k + 1); }

std::vector<double> fill(int rows, int cols, double (*f)(int, int)) {
  std::vector<double> v(static_cast<std::size_t>(rows) * cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) v[static_cast<std::size_t>(i + j * rows)] = f(i, j);
  return v;
}

// The committed file: A and a small B.
void write_base(const std::string& path) {
  Hm hm;
  int unit = 0, a = 0, b = 0;
  ASSERT_EQ(hm.newf(path, unit), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(1), 4, kN, kN, a), ZORBIN_OK);
  const auto values = fill(kN, kN, old_a);
  ASSERT_EQ(hm.put(a, 1, kN, 1, kN, values.data(), kN), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(2), 2, 4, 3, b), ZORBIN_OK);
  std::vector<float> bv(12);
  for (int k = 0; k < 12; ++k) bv[static_cast<std::size_t>(k)] = b_value(k);
  ASSERT_EQ(hm.put(b, 1, 4, 1, 3, bv.data(), 4), ZORBIN_OK);
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
}

// The session under test: rewrites the left half of A (tiles the committed
// state holds), adds C, deletes B and closes. Returns the first failure, and
// then leaves at once (it runs in a child), closing nothing.
int session(const std::string& path) {
  // A cache of four tiles: tiles are written back while the session runs.
  auto& hm = *new Hm;  // NOLINT: ended with the child, never closed
  int unit = 0, c = 0, st = hm.oldf(path, unit);
  Hm::Attributes a;
  if (st == ZORBIN_OK) st = hm.oldm(unit, matrix_name(1), a);
  const auto left = fill(kN, kHalf, new_a);
  if (st == ZORBIN_OK) st = hm.put(a.handle, 1, kN, 1, kHalf, left.data(), kN);
  if (st == ZORBIN_OK) st = hm.newm(unit, matrix_name(3), 4, kC, kC, c);
  const auto cv = fill(kC, kC, c_value);
  if (st == ZORBIN_OK) st = hm.put(c, 1, kC, 1, kC, cv.data(), kC);
  if (st == ZORBIN_OK) st = hm.kilm(unit, matrix_name(2));
  if (st == ZORBIN_OK) st = hm.remf(unit);
  return st;
}

enum class State { kOld, kNew, kDamaged };

// Which whole state the file holds; anything else (a mix, a refusal) is damage.
State state_of(const std::string& path) {
  Hm hm;
  int unit = 0;
  if (hm.oldf(path, unit) != ZORBIN_OK) return State::kDamaged;
  Hm::Attributes a;
  std::vector<double> av(static_cast<std::size_t>(kN) * kN);
  if (hm.oldm(unit, matrix_name(1), a) != ZORBIN_OK ||
      hm.get(a.handle, 1, kN, 1, kN, av.data(), kN) != ZORBIN_OK)
    return State::kDamaged;
  const bool has_b = hm.inq(unit, matrix_name(2)) >= 0;
  const bool has_c = hm.inq(unit, matrix_name(3)) >= 0;
  auto a_is = [&](bool fresh) {
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        const double want = fresh && j < kHalf ? new_a(i, j) : old_a(i, j);
        if (av[static_cast<std::size_t>(i + j * kN)] != want) return false;
      }
    return true;
  };
  if (has_b && !has_c && a_is(false)) {
    std::vector<float> bv(12);
    Hm::Attributes b;
    if (hm.oldm(unit, matrix_name(2), b) != ZORBIN_OK ||
        hm.get(b.handle, 1, 4, 1, 3, bv.data(), 4) != ZORBIN_OK)
      return State::kDamaged;
    for (int k = 0; k < 12; ++k)
      if (bv[static_cast<std::size_t>(k)] != b_value(k)) return State::kDamaged;
    return State::kOld;
  }
  if (!has_b && has_c && a_is(true)) {
    Hm::Attributes c;
    std::vector<double> cv(static_cast<std::size_t>(kC) * kC);
    if (hm.oldm(unit, matrix_name(3), c) != ZORBIN_OK ||
        hm.get(c.handle, 1, kC, 1, kC, cv.data(), kC) != ZORBIN_OK)
      return State::kDamaged;
    if (cv != fill(kC, kC, c_value)) return State::kDamaged;
    return State::kNew;
  }
  return State::kDamaged;
}

class ZorbinCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    write_base(base);
    ASSERT_EQ(state_of(base), State::kOld);
  }
  void restore() { fs::copy_file(base, path, fs::copy_options::overwrite_existing); }

  vorsk::test::ScratchDir dir;
  std::string base = dir.file("base.hm");
  std::string path = dir.file("work.hm");
};

TEST_F(ZorbinCrash, EveryBrokenWriteLeavesTheLastClosedStateOrTheNewOne) {
  if (!vorsk::test::can_break_writes()) GTEST_SKIP() << "writes cannot be traced on this machine";
  restore();
  const ChildRun whole = run_child([&] { return session(path); });
  ASSERT_EQ(whole.status, ZORBIN_OK);
  ASSERT_EQ(state_of(path), State::kNew);
  ASSERT_GT(whole.writes, 8);

  int killed = 0, failed = 0;
  for (WriteFault fault : {WriteFault::kKill, WriteFault::kTear, WriteFault::kFail}) {
    for (int n = 1; n <= whole.writes; ++n) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(fault) << " at write " << n);
      restore();
      const ChildRun run = run_child([&] { return session(path); }, fault, n);
      const State after = state_of(path);
      ASSERT_NE(after, State::kDamaged);
      if (fault == WriteFault::kFail) {
        ASSERT_FALSE(run.killed);
        // A failure is reported, and then nothing of the session counts; a
        // success means the session's state is the file's.
        EXPECT_EQ(after, run.status == ZORBIN_OK ? State::kNew : State::kOld) << run.status;
        if (run.status != ZORBIN_OK) {
          EXPECT_EQ(run.status, ZORBIN_WRITE_ERROR);
          ++failed;
        }
      } else {
        ASSERT_TRUE(run.killed);
        ++killed;
      }
      // The file goes on: a later session on it succeeds in full.
      if (n % 3 == 0) {
        const ChildRun again = run_child([&] {
          return after == State::kOld ? session(path) : ZORBIN_OK;
        });
        ASSERT_EQ(again.status, ZORBIN_OK);
        ASSERT_EQ(state_of(path), State::kNew);
      }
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
  // From no room at all to room for everything, in quarter tiles.
  for (std::uint64_t room = 0; room <= 12 * 65536; room += 16384) {
    SCOPED_TRACE(testing::Message() << "room " << room);
    restore();
    const ChildRun run = run_child([&] { return session(path); }, WriteFault::kNone, 0, size + room);
    const State after = state_of(path);
    ASSERT_NE(after, State::kDamaged);
    EXPECT_EQ(after, run.status == ZORBIN_OK ? State::kNew : State::kOld) << run.status;
    if (run.status != ZORBIN_OK) {
      EXPECT_EQ(run.status, ZORBIN_WRITE_ERROR);
      ++refused;
    }
  }
  EXPECT_GT(refused, 4);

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

}  // namespace
}  // namespace zorbin::test
