// The modal and random function writers when the record cannot be appended:
// a write that fails as on a full disk, a file that may not grow, and an
// output file that is not a function file. The status says so and the
// records already in the file stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "function_fixture.hpp"
#include "marnu/marnu.h"
#include "write_faults.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = vorsk::status;
using vorsk::test::ChildRun;
using vorsk::test::run_child;
using vorsk::test::set_header3;
using vorsk::test::set_option;
using vorsk::test::WriteFault;

// Status of a writer run in a child, told back through its exit code.
enum Outcome { kWritten = 0, kWriteFailed = 1, kRefused = 2, kOther = 3 };
int outcome(int status) {
  if (status == 0) return kWritten;
  if (status == MRN_ERR_WRITE) return kWriteFailed;
  if (status == st::kInvalid) return kRefused;
  return kOther;
}

std::string bytes_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FunctionWriteFaults : public vorsk::test::FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    Xanalmsk = 4;
    set_header3(2, 4);
    set_header3(3, 0);
    set_header3(52, 1);
    Xevalmsk = 11;
    Xielmid = 0;
    set_option(61, -1);  // the file only
    set_option(62, 0);
    // Modal responses: 3 points of 2 modes; a PSD of 11 points over 0 .. 10.
    matrix(103, 5, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    std::vector<float> x, psd;
    for (int k = 0; k <= 10; ++k) {
      x.push_back(static_cast<float>(k));
      psd.push_back(2.0f + static_cast<float>(k));
    }
    matrix(100, 2, 11, 1, x);
    matrix(999, 2, 11, 1, psd);
  }
  void TearDown() override {
    Xevalmsk = 0;
    FunctionTest::TearDown();
  }

  std::vector<int> header(int cls, int format, int points) {
    std::vector<int> h(256, 0);
    const int kind = 9, quantity = 1, spacing = 1, id = 3, component = 1, zero = 0;
    const float position[3] = {}, first = 0.0f, step = 1.0f;
    int f70 = 0, f71 = 0, status = 0;
    DUFHDCR(&kind, h.data(), &quantity, &spacing, &id, &component, position, &zero, &zero, &points, &first, &step,
            &f70, &f71, h.data(), h.data() + 128, &zero, &zero, nullptr, &status);
    EXPECT_EQ(status, 0);
    h[11] = format;
    h[13] = points;
    h[19] = cls;
    return h;
  }
  // Column `column` of the modal responses as a modal function.
  int modal(int column) {
    auto h = header(0, 5, 3);
    const int context = 0, number = 103;
    int status = -1;
    EVNSTMF(&context, mem(), &number, &column, h.data(), h.data() + 128, &status);
    return status;
  }
  // The PSD as the random displacement function of node 3.
  int random() {
    auto h = header(8, 2, 11);
    const int context = 0, number = 999, column = 1, zero = 0, node = 3;
    int status = -1;
    EVNSTFR(&context, mem(), &number, &column, &zero, &node, &zero, h.data(), h.data() + 128, &status);
    return status;
  }

  struct Writer {
    const char* name;
    std::function<int()> write;
    bool complex;
  };
  std::vector<Writer> writers() {
    return {{"EVNSTMF", [this] { return modal(2); }, true}, {"EVNSTFR", [this] { return random(); }, false}};
  }

  std::string afu() const { return Xafu_output; }
  // Records 1 and 2 committed, the file kept aside as `base`.
  void commit_two() {
    ASSERT_EQ(modal(1), 0);
    ASSERT_EQ(random(), 0);
    committed_[0] = record(1, true).y;
    committed_[1] = record(2, false).y;
    fs::copy_file(afu(), base_, fs::copy_options::overwrite_existing);
  }
  void restore() { fs::copy_file(base_, afu(), fs::copy_options::overwrite_existing); }
  // Records 1 and 2 read back as written; the count of records in the file.
  int committed_records() {
    EXPECT_EQ(record(1, true).y, committed_[0]);
    EXPECT_EQ(record(2, false).y, committed_[1]);
    int count = -1;
    EXPECT_EQ(MRN_AFU_ask_record_count(afu().c_str(), &count), MRN_OK);
    return count;
  }

  std::string base_ = dir().file("base.afu");
  std::vector<float> committed_[2];
};

TEST_F(FunctionWriteFaults, EveryFailedWriteOfTheAppendIsReportedAndLosesNothing) {
  if (!vorsk::test::can_break_writes()) GTEST_SKIP() << "writes cannot be traced on this machine";
  commit_two();
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    restore();
    const ChildRun whole = run_child([&] { return outcome(w.write()); });
    ASSERT_EQ(whole.status, kWritten);
    ASSERT_GT(whole.writes, 0);
    RecordProperty(std::string(w.name) + "_writes", whole.writes);
    EXPECT_EQ(committed_records(), 3);
    for (int n = 1; n <= whole.writes; ++n) {
      SCOPED_TRACE(testing::Message() << "write " << n << " of " << whole.writes << " fails");
      restore();
      const ChildRun run = run_child([&] { return outcome(w.write()); }, WriteFault::kFail, n);
      EXPECT_EQ(run.status, kWriteFailed);
      EXPECT_EQ(committed_records(), 2);
      // The evaluation that follows appends where the failed one left off.
      ASSERT_EQ(w.write(), 0);
      EXPECT_EQ(committed_records(), 3);
      Xrecord_eval_index = 2;
    }
  }
}

TEST_F(FunctionWriteFaults, AFileThatMayNotGrowIsAFailedWrite) {
  commit_two();
  const auto size = fs::file_size(afu());
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    restore();
    ASSERT_EQ(run_child([&] { return outcome(w.write()); }).status, kWritten);
    const auto need = fs::file_size(afu()) - size;
    for (std::uint64_t room : {std::uint64_t{0}, need / 2, need - 1}) {
      SCOPED_TRACE(testing::Message() << "room " << room << " of " << need);
      restore();
      const ChildRun run = run_child([&] { return outcome(w.write()); }, WriteFault::kNone, 0, size + room);
      EXPECT_EQ(run.status, kWriteFailed);
      EXPECT_EQ(committed_records(), 2);
      EXPECT_EQ(fs::file_size(afu()), size);
    }
  }
}

TEST_F(FunctionWriteFaults, AnOutputFileThatIsNotAFunctionFileIsLeftAlone) {
  // Its records cannot be counted, so no record number is safe: the writers
  // refuse with 5309 and the file keeps every byte.
  const std::string foreign = "not a function file, but somebody's notes\n";
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    std::ofstream(afu(), std::ios::binary | std::ios::trunc) << foreign;
    Xrecord_eval_index = 0;  // a new evaluation looks at the file afresh
    EXPECT_EQ(w.write(), st::kInvalid);
    EXPECT_EQ(bytes_of(afu()), foreign);
  }
}

}  // namespace
