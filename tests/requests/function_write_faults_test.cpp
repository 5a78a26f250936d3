// The modal and random function writers when the record cannot be appended:
// a write that fails as on a full disk, a file that may not grow, and an
// output file that is not a function file. The status says so and the
// records already in the file stay as they were. Then the node function
// evaluator, whose appends go to a writer thread: the file, the status, the
// load notices and a cancel come out as when every record is appended at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "function_fixture.hpp"
#include "marnu/marnu.h"
#include "test_host.hpp"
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

// ---- the node function evaluator, appending in the background --------------

constexpr int kPoints = 3;
constexpr int kFunctions = 120;

// Matrix 999 of 6 rows and kPoints columns for node `id`: row r of column p
// is 100 id + 10 r + p.
void recover(const int*, int* memory, const int*, const void*, const int*, const int*, const int* id, const int*,
             const int*, const int*, const int*, const int*, const int*, const int*, const double*, const int*,
             int* rows, int* status) {
  std::vector<float> v;
  for (int p = 1; p <= kPoints; ++p) {
    for (int r = 1; r <= 6; ++r) v.push_back(static_cast<float>(100 * *id + 10 * r + p));
  }
  const int number = 999, type = 2, form = 3, one = 1, six = 6, columns = kPoints;
  *status = 0;
  DUHCRE(memory, &number, &type, &form, &six, &columns, status);
  if (*status == 0) DUHWRSM(memory, &number, &one, &six, &one, &columns, &type, v.data(), status);
  *rows = 6;
}

// The records the host finds in the file when it is told to load it.
struct Notices {
  std::vector<int> counts;
  static int on_notice(int, void* data, void* user) {
    const auto* payload = static_cast<const tq_afu_load_payload*>(data);
    int count = -1;
    MRN_AFU_ask_record_count(payload->file, &count);
    static_cast<Notices*>(user)->counts.push_back(count);
    return 0;
  }
};

// Cancels the evaluation at update `at` (the evaluation's first update, then
// one before each function).
struct Canceller {
  int at = 0;
  int updates = 0;
  static int on_update(int, void*, void* user) {
    auto* c = static_cast<Canceller*>(user);
    if (++c->updates == c->at) TQ_SOLVE_callback_data.cancel = 1;
    return 0;
  }
};

class BackgroundAppends : public vorsk::test::FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
    vorsk::requests::recovery_seam().deterministic = &recover;
    Xanalmsk = 3;
    set_header3(2, 3);
    set_header3(52, 1);
    Xevalmsk = 11;
    Xistat = 0;
    Xielmid = 0;
    set_option(51, 1);
    set_option(61, -1);  // the file only
    afu_ = Xafu_output;
    offset_ = block(kFunctions * 256);
    for (int i = 0; i < kFunctions; ++i) {
      int* h = FunctionTest::header(offset_, i);
      const int kind = 1, quantity = 1, spacing = 1, id = i + 1, component = 1, points = kPoints, zero = 0, layer = 1;
      const float position[3] = {}, first = 1.0f, step = 1.0f;
      int f70 = 0, f71 = 0, status = 0;
      DUFHDCR(&kind, h, &quantity, &spacing, &id, &component, position, &zero, &zero, &points, &first, &step, &f70,
              &f71, h, h + 128, &zero, &layer, nullptr, &status);
      ASSERT_EQ(status, 0);
    }
    std::vector<float> x;
    for (int k = 1; k <= kPoints; ++k) x.push_back(static_cast<float>(k));
    matrix(100, 2, kPoints, 1, x);
  }
  void TearDown() override {
    vorsk::test::free_plot_records();
    vorsk::model::set_background_appends(true);
    TQ_SOLVE_callback_data.cancel = 0;
    Xevalmsk = 0;
    FunctionTest::TearDown();
  }

  // EVNEFUN over the node functions onto a new file.
  struct Run {
    int status = -1;
    int count = 0;
  };
  Run evaluate(bool background) {
    fs::remove(afu());
    vorsk::test::free_plot_records();
    Xrecord_eval_index = 0;
    Xrecord_number = 0;
    Xrecord_number_store = 0;
    vorsk::model::set_background_appends(background);
    Run run;
    run.count = kFunctions;
    const int context = 0, type = 1, event = 0;
    EVNEFUN(&context, mem(), &type, &event, &run.count, &offset_, &run.status);
    return run;
  }
  // Every record of the file: header image (its clock stamp blanked) and values.
  std::vector<std::string> records() {
    int count = 0;
    EXPECT_EQ(MRN_AFU_ask_record_count(afu().c_str(), &count), MRN_OK);
    std::vector<std::string> all;
    for (int number = 1; number <= count; ++number) {
      MRN_adf_header_s h{};
      EXPECT_EQ(MRN_AFU_read_header(afu().c_str(), number, -1, &h), MRN_OK);
      std::memset(h.texts[5], 0, sizeof h.texts[5]);
      const Record r = record(number, false);
      std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
      bytes.append(reinterpret_cast<const char*>(r.y.data()), r.y.size() * sizeof(float));
      all.push_back(std::move(bytes));
    }
    return all;
  }

  const std::string& afu() const { return afu_; }

  std::string afu_;
  int offset_ = 0;
};

TEST_F(BackgroundAppends, RecordsAndLoadNoticesAreThoseOfAppendsMadeAtOnce) {
  // File only, and file and plot copies (the first 50 with plot copies are
  // written at once, the others queued).
  for (const int f61 : {-1, 0}) {
    SCOPED_TRACE(f61);
    set_option(61, f61);
    std::vector<std::string> kept[2];
    std::vector<int> counts[2];
    for (const bool background : {false, true}) {
      Notices notices;
      CALLBACK_register(MRN_load_afu_file_reason, &Notices::on_notice, &notices);
      const Run run = evaluate(background);
      CALLBACK_unregister(MRN_load_afu_file_reason, &Notices::on_notice, &notices);
      ASSERT_EQ(run.status, 0);
      EXPECT_EQ(run.count, kFunctions);
      EXPECT_EQ(Xrecord_eval_index, kFunctions);
      EXPECT_EQ(Xrecord_number, f61 == 0 ? 50 : 0);
      kept[background] = records();
      counts[background] = notices.counts;
    }
    ASSERT_EQ(kept[1].size(), static_cast<size_t>(kFunctions));
    EXPECT_TRUE(kept[1] == kept[0]);
    EXPECT_EQ(record(kFunctions, false).y, (std::vector<float>{12011, 12012, 12013}));
    // The host is told of the file as it is at records 50 and 100.
    EXPECT_EQ(counts[1], (std::vector<int>{50, 100}));
    EXPECT_EQ(counts[1], counts[0]);
  }
}

TEST_F(BackgroundAppends, AFailedAppendEndsTheEvaluationAsAtOnce) {
  // The k-th append fails (a full disk at its first or last write, or a file
  // that may not grow): the evaluation fails with the append's status, the
  // records before it are kept as they were, none after it is in the file,
  // and the record numbers after it are taken back.
  const ChildRun counted = run_child([&] { return evaluate(true).status == 0 ? 0 : 1; });
  ASSERT_EQ(counted.status, 0);
  const std::vector<std::string> whole = records();
  const auto record_bytes = (fs::file_size(afu()) - 32) / kFunctions;
  // The file is made with one write, then each append takes the same writes.
  const int per_append = (counted.writes - 1) / kFunctions;
  const bool traced = vorsk::test::can_break_writes();
  if (traced) {
    ASSERT_EQ(counted.writes, 1 + per_append * kFunctions);
  }
  struct Fault {
    const char* what;
    WriteFault fault;
    int write;  // of the append, from 1; 0: the file may not grow
  };
  for (const Fault f : {Fault{"full disk, first write", WriteFault::kFail, 1},
                        Fault{"full disk, last write", WriteFault::kFail, per_append},
                        Fault{"no room", WriteFault::kNone, 0}}) {
    if (f.fault != WriteFault::kNone && !traced) continue;
    for (const int k : {1, 2, 17, 60, kFunctions}) {
      for (const bool background : {false, true}) {
        SCOPED_TRACE(testing::Message() << f.what << ", append " << k << (background ? ", in the background" : ""));
        const int at = f.write > 0 ? 1 + (k - 1) * per_append + f.write : 0;
        const std::uint64_t limit = f.write > 0 ? 0 : 32 + (k - 1) * record_bytes + record_bytes / 2;
        const ChildRun run = run_child(
            [&] {
              const Run r = evaluate(background);
              return (r.status == MRN_ERR_WRITE ? 1 : 0) | (r.count == kFunctions ? 2 : 0) |
                     (Xrecord_eval_index == k ? 4 : 0);
            },
            f.fault, at, limit);
        EXPECT_EQ(run.status, 7);
        EXPECT_EQ(fs::file_size(afu()), 32 + (k - 1) * record_bytes);
        const std::vector<std::string> kept = records();
        ASSERT_EQ(kept.size(), static_cast<size_t>(k - 1));
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), whole.begin()));
      }
    }
  }
}

TEST_F(BackgroundAppends, ACancelKeepsTheRecordsOfTheFunctionsDone) {
  TQ_SOLVE_add_callback_reasons();
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background);
    Canceller canceller{42};  // before function 41
    CALLBACK_register(TQ_SOLVE_update_reason, &Canceller::on_update, &canceller);
    const Run run = evaluate(background);
    CALLBACK_unregister(TQ_SOLVE_update_reason, &Canceller::on_update, &canceller);
    TQ_SOLVE_callback_data.cancel = 0;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.count, kFunctions);
    int count = 0;
    ASSERT_EQ(MRN_AFU_ask_record_count(afu().c_str(), &count), MRN_OK);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(record(40, false).y, (std::vector<float>{4011, 4012, 4013}));
  }
}

}  // namespace
