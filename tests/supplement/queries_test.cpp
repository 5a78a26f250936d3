// Queries beside the road: the material value of an element on the fixture
// model and on a real file, and the option-field queries of peak and
// strength evaluations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../model/modal_file.hpp"
#include "control/control.hpp"
#include "op2_fixture.hpp"
#include "supplement/supplement.hpp"
#include "test_host.hpp"

namespace {

using vorsk::test::ModalSetup;

// status starts at -1 and value at -3.0f, so each check can tell whether DUMINFO wrote that
// output. For example, an unselected element keeps the -3.0f.
struct Value {
  int status = -1;
  float value = -3.0f;
};

// Passes a zero context and null for the other pointer arguments, and returns the status and the
// one float DUMINFO writes.
Value material(int element, int kind) {
  Value v;
  int context = 0;
  DUMINFO(&context, nullptr, &element, &kind, nullptr, &v.value, &v.status);
  return v;
}

class FixtureMaterials : public testing::Test {
 protected:
  // Each ASSERT_EQ ends SetUp at the first nonzero status, so the tests run only on a fixture that
  // was written, opened and run.
  void SetUp() override {
    path_ = dir_.file("small.op2");
    ASSERT_EQ(vorsk::test::write_small_modal_file(path_), 0);
    ASSERT_EQ(setup_.open(path_), 0);
    // The shell 101, the solid 301 and the spring 401 (no material).
    ASSERT_EQ(setup_.run(path_, {101, 301, 401}), 0);
    setup_.bind(3);
  }
  vorsk::test::ScratchDir dir_;
  std::string path_;
  ModalSetup setup_;
};

// An unknown kind such as 9 reads the same limit as kind 1. Kind 2 gives 3802513 with value 0.
// Element 401 and the unselected 202 both give 5307 and leave -3.0f untouched.
TEST_F(FixtureMaterials, TensionLimitByKind) {
  struct Case {
    const char* name;
    int element, kind, status;
    float value;
  } cases[] = {
      {"limit of MAT1", 101, 1, 0, 2.5e8f},
      {"an unknown kind reads the limit", 301, 9, 0, 2.5e8f},
      {"kind 2", 101, 2, 3802513, 0.0f},
      {"kind 4", 101, 4, 0, 0.0f},
      {"element without a material", 401, 1, 5307, -3.0f},
      {"element not selected", 202, 1, 5307, -3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value v = material(c.element, c.kind);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.value, c.value);
  }
}

TEST_F(FixtureMaterials, FatigueRecordComesFromTheStrengthOptions) {
  // All 32 floats are preset to -3.0f, so the check that every one becomes 0 shows that kind 3
  // writes the whole record, not just one value.
  std::vector<float> record(32, -3.0f);
  int context = 0, element = 101, kind = 3, status = -1;
  DUMINFO(&context, nullptr, &element, &kind, nullptr, record.data(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(record, std::vector<float>(32, 0.0f));
}

TEST_F(FixtureMaterials, FailingMaterialReadAndMissingTable) {
  // The pointer is restored before any check runs, so the second query below runs with the file
  // pointer back in place.
  OP2_file_control_s* control = Xpfcptr1;
  Xpfcptr1 = nullptr;  // no modal file
  const Value v = material(101, 1);
  Xpfcptr1 = control;
  EXPECT_NE(v.status, 0);
  EXPECT_NE(v.status, 3802513);  // the read's code stays
  EXPECT_NE(v.status, 5307);
  EXPECT_EQ(v.value, 0.0f);
  // With Xnmevlem at 0, the same element gives 5307, the same code as an element that is not
  // selected.
  Xnmevlem = 0;
  EXPECT_EQ(material(101, 1).status, 5307);
}

TEST(RealFileMaterials, MaterialWithoutATensionLimit) {
  auto path = vorsk::test::nastran_file("mode_solid_shell_bar.op2");
  // The test is skipped when the real fixture file is not present.
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  ASSERT_EQ(setup.open(*path), 0);
  ASSERT_EQ(setup.run(*path, {6}), 0);
  setup.bind(1);
  const Value v = material(6, 1);
  // Kind 1 here gives the same status and zero value that kind 2 gives on the fixture.
  EXPECT_EQ(v.status, 3802513);
  EXPECT_EQ(v.value, 0.0f);
}

// ---- option-field queries ------------------------------------------------------

class OptionQueries : public testing::Test {
 protected:
  void SetUp() override {
    vorsk::test::reset_state();
    use_work_store(1 << 16);
  }
  void TearDown() override { vorsk::test::reset_state(); }
  // work_ owns the floats that Xdstore points to, so it must outlive the store. It is reassigned
  // only through this method, and DSTINIT receives the word count.
  void use_work_store(int words) {
    work_.assign(static_cast<size_t>(words), 0.0f);
    Xdstore = work_.data();
    Xdstore_size = words;
    DSTINIT(&words);
  }
  // When the mark is the same before and after a query, the query has given back whatever it took
  // from the work store.
  static int mark() {
    int m = -1;
    DSTMARK(&m);
    return m;
  }
  std::vector<float> work_;
};

TEST_F(OptionQueries, ReadTheFieldsAndLeaveTheWorkStoreAtItsMark) {
  // Xiopfld1 is indexed from zero, so field k sits at index k-1.
  Xiopfld1[239] = 2;   // field 240: peak count
  Xiopfld1[259] = 1;   // field 260
  Xiopfld1[10] = -4;   // field 11
  Xiopfld1[11] = 6;    // field 12
  const int list_same[10] = {4, 6}, list_other[10] = {3, 6};
  int context = 0, event = 1;
  for (int type : {0, 2, 21, 22, 25, 31, 39}) {
    Xevalmsk = type;
    const int before = mark();
    int status = -1;
    EVNASPK(&context, &event, nullptr, list_same, &status);
    EXPECT_EQ(status, 0) << type;
    EXPECT_EQ(mark(), before);
    // EVNASTR runs with a list whose first value matches field 11 and with one whose first value
    // does not; both must return 0.
    for (const int* list : {list_same, list_other}) {
      status = -1;
      EVNASTR(&context, &event, nullptr, list, &status);
      EXPECT_EQ(status, 0) << type;  // a field that differs ends the query with the read's status
      EXPECT_EQ(mark(), before);
    }
  }
}

TEST_F(OptionQueries, WorkStoreWithoutRoomForTheirBlocks) {
  // A store of 5100 words makes both queries return 3081 while leaving the mark where it was.
  use_work_store(5100);
  const int before = mark();
  const int list[10] = {};
  int context = 0, event = 1, status = -1;
  EVNASPK(&context, &event, nullptr, list, &status);
  EXPECT_EQ(status, 3081);
  EXPECT_EQ(mark(), before);
  status = -1;
  EVNASTR(&context, &event, nullptr, list, &status);
  EXPECT_EQ(status, 3081);
  EXPECT_EQ(mark(), before);
}

}  // namespace
