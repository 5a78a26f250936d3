// Checks of a function-file record before use, on one record written through
// the function-file library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marnu/marnu.h"
#include "supplement/supplement.hpp"
#include "test_host.hpp"

namespace {

// A record numbered 1 with identifier word 5 = 7, data form 2 (word 12),
// evenly spaced (word 13 = 1) and 5 points (word 14).
std::string write_record(const vorsk::test::ScratchDir& dir) {
  // The header arrays are indexed from zero, so control[4], [11], [12] and [13] are words 5, 12,
  // 13 and 14. The file lives in dir, which must outlive the returned name.
  const std::string file = dir.file("checks.afu");
  EXPECT_EQ(MRN_AFU_create_empty_afu(file.c_str()), 0);
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  h.ints[3] = 1;
  h.control[0] = 1;
  h.control[4] = 7;
  h.control[11] = 2;
  h.control[12] = 1;
  h.control[13] = 5;
  const std::vector<float> y{1, 2, 3, 4, 5};
  EXPECT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, nullptr, y.data(), 5, 1, 0), 0);
  return file;
}

TEST(RecordChecks, HeaderWordsAndPointCount) {
  vorsk::test::ScratchDir dir;
  const std::string file = write_record(dir);
  const std::string missing = dir.file("none.afu");
  struct Case {
    const char* name;
    int record, identifier, word13, word12, count;
    bool missing_file;
    int match;
    bool fails;
  } cases[] = {
      {"any record", 1, -1, 99, 99, 99, false, 1, false},
      {"all equal", 1, 7, 1, 2, 4, false, 1, false},
      {"identifier differs", 1, 8, 1, 2, 4, false, 0, false},
      {"word 13 differs", 1, 7, 0, 2, 4, false, 0, false},
      {"word 12 differs", 1, 7, 1, 5, 4, false, 0, false},
      {"count equal to word 14", 1, 7, 1, 2, 5, false, 0, false},
      {"record not in the file", 2, -1, 1, 2, 4, false, 0, true},
      {"missing file", 1, -1, 1, 2, 4, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int match = -1, status = -1;
    DUFCHK(&c.record, &c.identifier, &c.word13, &c.word12, &c.count, &match, &status,
           (c.missing_file ? missing : file).c_str());
    EXPECT_EQ(match, c.match);
    EXPECT_EQ(status != 0, c.fails) << status;
  }
}

TEST(RecordChecks, HeaderReadClearsItsSpareOutput) {
  vorsk::test::ScratchDir dir;
  const std::string file = write_record(dir);
  // The arrays are preset to -1, and spare and status to 5, so zeros after the call show that the
  // read wrote them. control[13] gives back the point count, 5.
  std::vector<int> control(MRN_BLOCK_WORDS, -1), companion(MRN_BLOCK_WORDS, -1);
  int record = 1, spare = 5, status = 5;
  afu_get_record_header_zeroed(&record, control.data(), companion.data(), &spare, &status, file.c_str());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(spare, 0);
  EXPECT_EQ(control[13], 5);
}

TEST(RecordChecks, UnitIdentifierAndNull) {
  // Units 1 and 2 give status 0 and set accepted to 1. Units 0, 3 and -1 give 5312 and leave
  // accepted at 9.
  for (int unit : {0, 1, 2, 3, -1}) {
    int accepted = 9, status = -1;
    DUFUNID(nullptr, nullptr, nullptr, &accepted, &unit, &status);
    const bool ok = unit == 1 || unit == 2;
    EXPECT_EQ(status, ok ? 0 : 5312) << unit;
    EXPECT_EQ(accepted, ok ? 1 : 9) << unit;
  }
  int status = -1;
  // A null first argument still returns status 0.
  DUFNULL(nullptr, &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
