// Function files after an append that was killed at any of its writes, saw
// a write fail or ran out of disk, and files whose header or tail is off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korba/korba.h"
#include "marnu/marnu.h"
#include "test_host.hpp"
#include "write_faults.hpp"

namespace {

namespace fs = std::filesystem;
using vorsk::test::ChildRun;
using vorsk::test::run_child;
using vorsk::test::WriteFault;

// Record k: k * 700 points, explicit abscissas for odd k, complex for k >= 3.
struct Record {
  int number;
  std::vector<float> x, y;
  bool complex_data;
};

// For example, record(3) has 2100 points with x[i] = 0.5 i + 3, and because it is complex it has
// 4200 values y[i] = 30000 + i.
Record record(int k) {
  Record r{k, {}, {}, k >= 3};
  const int n = 700 * k;
  for (int i = 0; i < n; ++i) r.x.push_back(0.5f * static_cast<float>(i) + static_cast<float>(k));
  const int values = r.complex_data ? 2 * n : n;
  for (int i = 0; i < values; ++i) r.y.push_back(static_cast<float>(k * 10000 + i));
  return r;
}

// Even-numbered records pass no abscissas and flag 1, leaving x to the first value and step packed
// as float bits into control words 96 and 97. Since record() builds x as k + 0.5 i, both kinds
// should read back the same abscissas.
int append(const std::string& file, const Record& r) {
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  h.ints[3] = r.number;
  const float step = 0.5f, first = static_cast<float>(r.number);
  std::memcpy(&h.control[96], &first, sizeof first);
  std::memcpy(&h.control[97], &step, sizeof step);
  const int n = static_cast<int>(r.x.size());
  const bool explicit_x = r.number % 2 == 1;
  return MRN_AFU_add_record(file.c_str(), -1, &h, explicit_x ? r.x.data() : nullptr, r.y.data(), n,
                            explicit_x ? 0 : 1, r.complex_data ? 1 : 0);
}

// Whether the record reads back exactly.
bool intact(const std::string& file, const Record& r) {
  double* x = nullptr;
  double* y = nullptr;
  int count = 0, complex_flag = 0;
  if (MRN_AFU_read_data(file.c_str(), r.number, -1, &x, &y, &count, &complex_flag) != MRN_OK) return false;
  // The count is in points, while y is compared over r.y.size(), which for a complex record is 2
  // values per point.
  bool same = count == static_cast<int>(r.x.size()) && complex_flag == (r.complex_data ? 1 : 0);
  for (int i = 0; same && i < count; ++i) same = x[i] == r.x[static_cast<std::size_t>(i)];
  for (std::size_t i = 0; same && i < r.y.size(); ++i) same = y[i] == r.y[i];
  SM_free(x);
  SM_free(y);
  return same;
}

// The number of records when the first `committed` read back whole, else -1.
int readable(const std::string& file, int committed) {
  // Of the records past `committed`, only record committed + 1 is read back, and only when the
  // count includes it.
  int count = 0;
  if (MRN_AFU_ask_record_count(file.c_str(), &count) != MRN_OK) return -1;
  for (int k = 1; k <= committed; ++k)
    if (!intact(file, record(k))) return -1;
  if (count == committed + 1 && !intact(file, record(committed + 1))) return -1;
  return count;
}

class AppendFaults : public ::testing::Test {
 protected:
  // The base file holds records 1 to 3 (700, 1400 and 2100 points, record 3 complex), so record 4
  // is the next append in every test.
  void SetUp() override {
    ASSERT_EQ(MRN_AFU_create_empty_afu(base.c_str()), MRN_OK);
    for (int k = 1; k <= 3; ++k) ASSERT_EQ(append(base, record(k)), MRN_OK);
  }
  // Each run starts again from the three-record base file, so one fault cannot carry into the
  // next.
  void restore() { fs::copy_file(base, path, fs::copy_options::overwrite_existing); }

  vorsk::test::ScratchDir dir;
  std::string base = dir.file("base.afu");
  std::string path = dir.file("work.afu");
};

TEST_F(AppendFaults, EveryBrokenWriteKeepsTheCountedRecordsAndTheNextAppendSucceeds) {
  if (!vorsk::test::can_break_writes()) GTEST_SKIP() << "writes cannot be traced on this machine";
  const Record fourth = record(4), fifth = record(5);
  restore();
  // A clean append run once in a child gives the number of writes, and each fault is then injected
  // at every write from 1 to that count.
  const ChildRun whole = run_child([&] { return append(path, fourth) == MRN_OK ? 0 : 1; });
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(readable(path, 3), 4);
  ASSERT_GT(whole.writes, 3);
  // Two of the three faults kill the child (checked below), so each write index yields two killed
  // runs.
  RecordProperty("runs_killed", 2 * whole.writes);

  for (WriteFault fault : {WriteFault::kKill, WriteFault::kTear, WriteFault::kFail}) {
    for (int n = 1; n <= whole.writes; ++n) {
      SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(fault) << " at write " << n);
      restore();
      const ChildRun run = run_child([&] { return append(path, fourth) == MRN_OK ? 0 : 1; }, fault, n);
      ASSERT_EQ(run.killed, fault != WriteFault::kFail);
      const int count = readable(path, 3);
      ASSERT_GE(count, 3);
      // A failed write leaves the child alive, so its status decides: 0 means record 4 was
      // committed (count 4), otherwise the file still counts 3.
      if (fault == WriteFault::kFail) {
        EXPECT_EQ(count, run.status == 0 ? 4 : 3);
      }
      // The next append writes over whatever the broken one left.
      const Record& next = count == 3 ? fourth : fifth;
      ASSERT_EQ(append(path, next), MRN_OK);
      ASSERT_EQ(readable(path, count), count + 1);
    }
  }
}

TEST_F(AppendFaults, FullDiskReportsAWriteFailureAndLosesNothing) {
  const Record fourth = record(4);
  const auto size = fs::file_size(base);
  restore();
  ASSERT_EQ(append(path, fourth), MRN_OK);
  // need is the number of bytes a complete append of record 4 adds to the base file.
  const auto need = fs::file_size(path) - size;
  for (std::uint64_t room : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4096}, need / 2, need - 1, need}) {
    SCOPED_TRACE(testing::Message() << "room " << room);
    restore();
    const ChildRun run = run_child([&] { return append(path, fourth); }, WriteFault::kNone, 0, size + room);
    // The child's exit status keeps only the low 8 bits, so the expected error code is masked the
    // same way.
    ASSERT_EQ(run.status, room < need ? MRN_ERR_WRITE & 0xff : MRN_OK);
    EXPECT_EQ(readable(path, 3), room < need ? 3 : 4);
    // Any room short of need must fail and leave the file exactly at its old size, while room
    // equal to need must succeed.
    EXPECT_EQ(fs::file_size(path), room < need ? size : size + need);  // a failed one is cut back
  }
}

TEST_F(AppendFaults, ACountAndHighestNumberCutInHalfReadWhole) {
  // The file after appending record 4, with the header's two words as a write
  // cut in half leaves them: one of the new pair, one of the old.
  restore();
  ASSERT_EQ(append(path, record(4)), MRN_OK);
  const std::string whole = dir.file("four.afu");
  fs::copy_file(path, whole);
  struct Case {
    const char* what;
    std::int32_t count, high;
  };
  const Case cases[] = {
      {"the count written, the highest number not", 4, 3},
      {"the highest number written, the count not", 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(whole, path, fs::copy_options::overwrite_existing);
    {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      // Byte 12 holds the record count and byte 16 the highest record number. Each case writes one
      // new value and one old one, and the file must still read as 4 whole records.
      f.seekp(12);
      f.write(reinterpret_cast<const char*>(&c.count), 4);
      f.write(reinterpret_cast<const char*>(&c.high), 4);
    }
    EXPECT_EQ(readable(path, 4), 4);
    int high = 0;
    EXPECT_EQ(MRN_AFU_get_records_high_index(path.c_str(), -1, &high), MRN_OK);
    EXPECT_EQ(high, 4);
    // The next append goes on after it.
    ASSERT_EQ(append(path, record(5)), MRN_OK);
    EXPECT_EQ(readable(path, 5), 5);
  }
}

TEST_F(AppendFaults, ACreationOnAFullDiskLeavesNoFile) {
  const std::string fresh = dir.file("fresh.afu");
  // Room of 1 or 16 bytes is short of the 32-byte header, so creation must fail and no partial
  // file may remain.
  for (std::uint64_t room : {std::uint64_t{1}, std::uint64_t{16}}) {
    SCOPED_TRACE(testing::Message() << "room " << room);
    const ChildRun run =
        run_child([&] { return MRN_AFU_create_empty_afu(fresh.c_str()); }, WriteFault::kNone, 0, room);
    EXPECT_EQ(run.status, MRN_ERR_WRITE & 0xff);
    EXPECT_FALSE(fs::exists(fresh));
  }
  // Where it fits, it is an empty function file.
  const ChildRun run = run_child([&] { return MRN_AFU_create_empty_afu(fresh.c_str()); }, WriteFault::kNone, 0, 32);
  EXPECT_EQ(run.status, MRN_OK);
  EXPECT_EQ(readable(fresh, 0), 0);
}

TEST(AfuHeader, CountsAndTailsAreCheckedAgainstTheFile) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("f.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  ASSERT_EQ(append(file, record(1)), MRN_OK);
  const auto committed = fs::file_size(file);
  std::string bytes(committed, '\0');
  std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  struct Case {
    const char* what;
    std::uint32_t count;  // written into the file header
    std::string tail;     // bytes after the counted records
    int status;
    int records;
  };
  // A count of 2 with only one record is a format error, while bytes after the counted record,
  // whether 100 stray ones or a full copy of record 1 (the file past its 32-byte header), are
  // ignored.
  const Case cases[] = {
      {"count far beyond what the file holds", 0xFF000000u, "", MRN_ERR_FORMAT, 0},
      {"count one beyond the records present", 2, "", MRN_ERR_FORMAT, 0},
      {"a partial record after the counted one", 1, std::string(100, 'R'), MRN_OK, 1},
      {"a whole record after the count", 1, bytes.substr(32), MRN_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each image is the committed file plus the case's tail, with the count overwritten at byte
    // 12.
    std::string image = bytes + c.tail;
    std::memcpy(image.data() + 12, &c.count, sizeof c.count);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << image;
    int count = -1;
    ASSERT_EQ(MRN_AFU_ask_record_count(file.c_str(), &count), c.status);
    if (c.status != MRN_OK) continue;
    EXPECT_EQ(count, c.records);
    EXPECT_TRUE(intact(file, record(1)));
  }
  // A bare header claiming nearly all 32-bit counts is refused, not reserved for.
  std::string bare = bytes.substr(0, 32);
  // On a 32-byte header with no records, the huge count must be rejected as a format error.
  const std::uint32_t huge = 0xFF000000u;
  std::memcpy(bare.data() + 12, &huge, sizeof huge);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bare;
  int count = -1;
  EXPECT_EQ(MRN_AFU_ask_record_count(file.c_str(), &count), MRN_ERR_FORMAT);
}

}  // namespace
