// Per-grid reads of large mode records: a reader going grid by grid through
// every mode (as the recovery does) must not leave the file resident, and
// reads that go back, jump or switch the order read the same values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "op2_builder.hpp"
#include "quillet/quillet.h"
#include "test_host.hpp"

namespace {

using vorsk::test::Op2Builder;

struct ControlDeleter {
  void operator()(OP2_file_control_s* c) const { OP2_close_output2_file(c); }
};
using Control = std::unique_ptr<OP2_file_control_s, ControlDeleter>;

// Resident KiB of this process's mappings of the file; -1 when the system
// does not tell.
long resident_kib(const std::string& path) {
  std::ifstream smaps("/proc/self/smaps");
  if (!smaps) return -1;
  long total = 0;
  bool in_file = false;
  std::string line;
  while (std::getline(smaps, line)) {
    const auto space = line.find(' ');
    const bool header = space != std::string::npos && line.find('-') < space;
    if (header) {
      in_file = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
    } else if (in_file && line.starts_with("Rss:")) {
      total += std::atol(line.c_str() + 4);
    }
  }
  return total;
}

class PerGridReads : public ::testing::Test {
 protected:
  // 16 000 grids in 8 modes: each record (512 KB) is larger than the stretch
  // a per-grid reader copies of it.
  static constexpr int kGrids = 16000, kModes = 8;
  void SetUp() override {
    grids.resize(kGrids);
    std::iota(grids.begin(), grids.end(), 1);
    modes.resize(kModes);
    std::iota(modes.begin(), modes.end(), 1);
    path = (std::filesystem::canonical(scratch.path()) / "large.op2").string();
    Op2Builder b;
    b.grids(grids).eigenvalues(modes).vectors("OUGV1", modes, grids);
    ASSERT_EQ(b.write(path), 0);
    OP2_file_control_s* c = nullptr;
    ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0) << OP2_ask_error_text();
    control.reset(c);
  }
  // Reads grid position g of mode m (1-based) and counts values that differ
  // from what the builder wrote.
  int misread(int g, int m) {
    float v[6];
    if (OP2_read_nodal_results(control.get(), g, 0, m, v) != 0) return 6;
    int wrong = 0;
    for (int k = 0; k < 6; ++k) wrong += v[k] != Op2Builder::value(m, grids[static_cast<size_t>(g)], k) ? 1 : 0;
    return wrong;
  }
  vorsk::test::ScratchDir scratch;
  std::vector<int> grids, modes;
  std::string path;
  Control control;
};

TEST_F(PerGridReads, GridByGridThroughEveryModeLeavesTheFileUnmapped) {
  const long opened = resident_kib(path);
  if (opened < 0) GTEST_SKIP() << "the system does not report resident memory per mapping";
  int wrong = 0;
  for (int g = 0; g < kGrids; ++g)
    for (int m = 1; m <= kModes; ++m) wrong += misread(g, m);
  EXPECT_EQ(wrong, 0);
  // The records hold 4 000 KiB; a sweep through the mapping leaves them all
  // resident.
  const long records_kib = static_cast<long>(kGrids) * kModes * 8 * 4 / 1024;
  EXPECT_LT(resident_kib(path) - opened, records_kib / 8) << "opened with " << opened << " KiB resident";
}

TEST_F(PerGridReads, ReadsThatGoBackJumpOrSwitchOrderReadTheSameValues) {
  int wrong = 0;
  // Forward half-way, then back to the start, grid by grid through every mode.
  for (int g = 0; g < kGrids / 2; ++g)
    for (int m = 1; m <= kModes; ++m) wrong += misread(g, m);
  for (int g = kGrids - 1; g >= 0; --g)
    for (int m = kModes; m >= 1; --m) wrong += misread(g, m);
  // Mode by mode (a record at a time), then far jumps back and forth.
  for (int m = 1; m <= kModes; ++m)
    for (int g = 0; g < kGrids; ++g) wrong += misread(g, m);
  for (int i = 0; i < 2000; ++i) {
    const int g = (i * 7919) % kGrids;
    wrong += misread(g, 1 + i % kModes) + misread(kGrids - 1 - g, kModes - i % kModes);
  }
  EXPECT_EQ(wrong, 0);
  // The last grid and the first of each mode, and a whole vector, after all of it.
  std::vector<float> all(6 * static_cast<size_t>(kGrids));
  for (int m = 1; m <= kModes; ++m) {
    EXPECT_EQ(misread(kGrids - 1, m) + misread(0, m), 0);
    ASSERT_EQ(OP2_read_nodal_vector(control.get(), 0, m, all.data(), kGrids), 0);
    for (int g = 0; g < kGrids; g += 997)
      EXPECT_EQ(all[6 * static_cast<size_t>(g) + 5], Op2Builder::value(m, grids[static_cast<size_t>(g)], 5));
  }
}

// Whether a record holds a grid, told from its index without a read, is
// what a read finds, for every grid of every record: records of every grid in
// grid-list order, of every grid in another order, and of some grids alone.
TEST(NodalHeld, IsWhatAReadFinds) {
  const std::vector<int> grids = {3, 5, 8, 13, 21, 34, 55, 89};
  const std::vector<int> reversed(grids.rbegin(), grids.rend());
  const std::vector<int> some = {5, 13, 89};
  vorsk::test::ScratchDir scratch;
  const std::string path = (scratch.path() / "held.op2").string();
  Op2Builder b;
  b.grids(grids).eigenvalues({1, 2, 3, 4}).vectors("OUGV1", {1}, grids).vectors("OUGV1", {2}, reversed);
  b.vectors("OUGV1", {3}, some).vectors("OUGV1", {4}, {});
  ASSERT_EQ(b.write(path), 0);
  OP2_file_control_s* c = nullptr;
  ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0) << OP2_ask_error_text();
  const Control control(c);
  const int records = OP2_ask_modes_count(c, 0);
  ASSERT_EQ(records, 4);
  int held_in_all = 0;
  for (int r = 1; r <= records; ++r) {
    for (int g = 0; g < static_cast<int>(grids.size()); ++g) {
      SCOPED_TRACE("record " + std::to_string(r) + ", grid " + std::to_string(grids[static_cast<size_t>(g)]));
      // Asked first (before any read of the record), then read.
      int held = -1;
      ASSERT_EQ(OP2_ask_nodal_held(c, g, 0, r, &held), 0);
      float v[6];
      const int read = OP2_read_nodal_results(c, g, 0, r, v);
      EXPECT_TRUE(read == 0 || read == QUILLET_E_NO_VALUE) << read;
      EXPECT_EQ(held, read == 0 ? 1 : 0);
      held_in_all += held;
    }
  }
  EXPECT_EQ(held_in_all, 8 + 8 + 3);
  int held = -1;
  EXPECT_EQ(OP2_ask_nodal_held(c, 0, 0, 5, &held), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(OP2_ask_nodal_held(c, 0, 0, 0, &held), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(OP2_ask_nodal_held(c, 8, 0, 1, &held), QUILLET_E_ARGUMENT);
  EXPECT_EQ(OP2_ask_nodal_held(c, 0, 0, 1, nullptr), QUILLET_E_ARGUMENT);
}

}  // namespace
