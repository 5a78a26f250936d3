// Function-file records: excitation files, reading points in a unit system,
// writing response records with their numbers, names, notices and plot records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "sorpa/sorpa.h"
#include "test_host.hpp"

namespace {

using vorsk::status::kInvalid;
using vorsk::status::kInvalidFunctionPoint;
using vorsk::status::kUnsupported;

// ---- fixtures ------------------------------------------------------------

struct Blocks {
  // Each block holds 128 words; fields are numbered from 1, so field k lives in word k - 1.
  int control[128] = {};
  int companion[128] = {};
  void set(int k, int v) { control[k - 1] = v; }
  void set_float(int k, float v) { std::memcpy(&control[k - 1], &v, sizeof v); }
  void text(int field, const char* t) {
    // Text fields go through aptfuc with a fixed length of 80, writing into control and companion
    // together.
    const int length = 80;
    int status = 0;
    aptfuc(&field, control, companion, t, &length, &status);
    EXPECT_EQ(status, 0);
  }
};

// A response header: n points of data form `form`, spacing 1 or 0.
Blocks response(int n, int form = 2, int spacing = 1, const char* label = "Node 5") {
  Blocks b;
  // Field 5 is the kind and field 12 the data form, as the other tests set them; field 14 holds
  // the point count that add_record later reads from word 13.
  b.set(5, 1);
  b.set(12, form);
  b.set(13, spacing);
  b.set(14, n);
  b.set(15, 17);
  b.set(20, 8);
  // Fields 97 and 98 are the first abscissa and the step for even spacing: the plot test's 1.0 and
  // 0.5 give abscissas 1.0, 1.5, 2.0.
  b.set_float(97, 0.0f);
  b.set_float(98, 0.5f);
  // Field 2003 is the label that ends up in header text 2 and in record names such as
  // "EVT1_13_(Node 5)".
  b.text(2003, label);
  return b;
}

// Writes one record straight through the function-file library.
void add_record(const std::string& file, int number, const Blocks& b, const std::vector<float>& x,
                const std::vector<float>& y) {
  // A nonzero answer is taken as no file yet, so an empty function file is created before its
  // first record.
  if (CFI_ask_file_exist(file.c_str()) != 0) {
    ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), 0);
  }
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  std::memcpy(h.control, b.control, sizeof h.control);
  std::memcpy(h.companion, b.companion, sizeof h.companion);
  // The record number goes into both ints[3] and control[0], the two places the write tests read
  // it back from.
  h.ints[3] = number;
  h.control[0] = number;
  // x is passed only for explicit abscissas; the other arguments are fields 14 (points) and 13
  // (spacing), and a flag set when field 12 is above 4, as for the complex forms 5 and 7.
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, x.empty() ? nullptr : x.data(), y.data(), b.control[13],
                               b.control[12], b.control[11] > 4 ? 1 : 0),
            0);
}

using vorsk::test::free_plot_records;

// One evaluation's counters and prefix, and the notices fired meanwhile.
class Evaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    vorsk::test::reset_state();
    // The record counters are zeroed and the prefix cleared, so names start with the bare record
    // number.
    start_evaluation();
    std::memset(Xafu_prefix, 0, sizeof Xafu_prefix);
    // The fixture itself is the callback's user data, so TearDown must unregister it before the
    // object goes away.
    CALLBACK_register(MRN_load_afu_file_reason, &Evaluation::on_notice, this);
  }
  void TearDown() override {
    CALLBACK_unregister(MRN_load_afu_file_reason, &Evaluation::on_notice, this);
    MRN_set_loaded_afu_file_lunadf_fn(nullptr);
    free_plot_records();
    Xrecord_number = 0;
  }
  // Stands for the start of a new evaluation: counters back to zero and plot records freed, so the
  // next write asks the file for its highest record again.
  void start_evaluation() {
    free_plot_records();
    Xrecord_number = 0;
    Xrecord_number_store = 0;
    Xrecord_eval_index = 0;
  }
  // Stores the payload with the record index current at the moment of the notice; the fifty-record
  // test expects 50 and 100 there.
  static int on_notice(int, void* data, void* user) {
    auto* self = static_cast<Evaluation*>(user);
    const auto* payload = static_cast<const tq_afu_load_payload*>(data);
    self->notices.push_back({payload->file, payload->unit, payload->mode, Xrecord_eval_index});
    return 0;
  }
  int write(int mode, Blocks& b, const std::vector<float>& values, const std::string& file) {
    // The same zero word fills every integer argument the tests do not set; an empty name is
    // passed as null.
    int spare = 0;
    return afu_write_function_record(&spare, &mode, b.control, b.companion, values.data(), &spare, &spare,
                                     file.empty() ? nullptr : file.c_str());
  }
  MRN_adf_header_s header_of(const std::string& file, int number) {
    MRN_adf_header_s h;
    EXPECT_EQ(MRN_AFU_read_header(file.c_str(), number, -1, &h), 0);
    return h;
  }
  struct Notice {
    std::string file;
    int unit;
    int mode;
    int at_record;
  };
  std::vector<Notice> notices;
  vorsk::test::ScratchDir dir;
};

// ---- excitation files -------------------------------------------------------

TEST(ExcitationFile, RecordOfTheQuantitysTable) {
  vorsk::test::reset_state();
  ADF_file_rec_s files[8] = {};
  const char* names[8] = {"f1", "f2", "f3", "m1", "c1", "c2", "c3", "x"};
  for (int i = 0; i < 8; ++i) files[i].file = names[i];
  Xafu_input = files;
  // With three dynamic-force files, one enforced-motion file and three constraint-force files, the
  // entries run f1..f3, m1, c1..c3, so quantity 20 with k 2 picks c2 and k 4 is out of range.
  Xihdfld3[25] = 3;  // dynamic forces
  Xihdfld3[26] = 1;  // enforced motions
  Xihdfld3[29] = 3;  // constraint forces
  struct Case {
    int quantity;
    int k;
    int event;
    const char* file;  // null: nothing written
    int status;
  } cases[] = {
      {20, 2, 1, "c2", 0},      {11, 3, 1, "f3", 0},     {12, 1, 1, "f1", 0},      {13, 1, 1, "m1", 0},
      {19, 1, 1, "m1", 0},      {14, 1, 1, nullptr, 0},  {18, 1, 1, nullptr, 0},   {29, 1, 1, nullptr, 0},
      {31, 1, 1, nullptr, 0},   {20, 1, -1953, nullptr, 0}, {21, 1, 1, nullptr, kInvalid}, {10, 1, 1, nullptr, kInvalid},
      {11, 4, 1, nullptr, kInvalid}, {13, 0, 1, nullptr, kInvalid}, {20, 4, 1, nullptr, kInvalid},
  };
  for (const Case& c : cases) {
    // The reference starts at a known string so a call that writes nothing leaves it recognisable.
    const char* reference = "untouched";
    int status = -5;
    const int context = 0;
    EVN_EXCT_AFUNAME(&context, &c.quantity, &c.event, &c.k, &reference, &status);
    EXPECT_EQ(status, c.status) << c.quantity << " k " << c.k;
    EXPECT_STREQ(reference, c.file != nullptr ? c.file : "untouched") << c.quantity << " k " << c.k;
  }
  // files lives on this stack frame, so the global must not keep pointing at it.
  Xafu_input = nullptr;
}

// ---- reading ------------------------------------------------------------------

class Reading : public Evaluation {
 protected:
  std::vector<float> read(int record, int first, int n, int type, int part, const GRAFEL_op2_unit_s& units,
                          int* status, size_t room = 0) {
    // The buffer defaults to two floats per point, enough for complex pairs, and is prefilled with
    // -99 so unwritten words show.
    std::vector<float> values(room > 0 ? room : static_cast<size_t>(2 * std::max(n, 1)), -99.0f);
    // part 2 asks for ordinates and part 1 for abscissas; type 2 reads real values, type 5
    // real-imaginary pairs.
    afu_read_excitation_function(&record, &first, &n, &type, values.data(), &part, status, &units, file.c_str());
    return values;
  }
  std::string file = dir.file("excitation.afu");
  const GRAFEL_op2_unit_s si{1, 15, 8};
  const GRAFEL_op2_unit_s mm_t{2, 18, 8};
};

TEST_F(Reading, RealFunctionAsComplexGivesZeroImaginaryParts) {
  Blocks b = response(8);
  b.set(20, 99);  // a quantity without units: nothing converted
  add_record(file, 1, b, {}, {1, 2, 3, 4, 5, 6, 7, 8});
  int status = -1;
  // Points 3 to 6 read as type 5 come back as pairs, each value followed by 0.
  const auto v = read(1, 3, 4, 5, 2, si, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(v, (std::vector<float>{3, 0, 4, 0, 5, 0, 6, 0}));
  const auto real = read(1, 0, 2, 2, 2, si, &status);  // a first point below 1 starts at the first
  EXPECT_EQ(status, 0);
  EXPECT_EQ(real[0], 1.0f);
  EXPECT_EQ(real[1], 2.0f);
}

TEST_F(Reading, PointsOutsideTheRecordOrOfAnotherTypeAreRefused) {
  Blocks real_record = response(4);
  add_record(file, 1, real_record, {}, {1, 2, 3, 4});
  Blocks complex_record = response(2, 5);
  add_record(file, 2, complex_record, {}, {1, 2, 3, 4});
  struct Case {
    int record;
    int first;
    int n;
    int type;
    int status;
  } cases[] = {
      {1, -3, 2, 2, kInvalidFunctionPoint}, {1, 3, 3, 2, kInvalidFunctionPoint}, {1, 1, -1, 2, kInvalidFunctionPoint},
      {1, 5, 1, 2, kInvalidFunctionPoint},  {2, 1, 2, 2, kUnsupported},          {9, 1, 1, 2, MRN_ERR_NO_RECORD},
  };
  for (const Case& c : cases) {
    int status = -1;
    // Each refused read leaves the whole eight-float buffer at -99: a start before the first
    // point, a range past point 4, a negative count, a start past the end, a complex record read
    // as real, and a missing record.
    const auto v = read(c.record, c.first, c.n, c.type, 2, si, &status, 8);
    EXPECT_EQ(status, c.status) << c.record << " from " << c.first;
    for (float x : v) EXPECT_EQ(x, -99.0f) << "nothing written";
  }
  int status = -1;
  // One complex point from point 2 fills only its pair {3, 4}; the other two words keep -99.
  const auto v = read(2, 2, 1, 5, 2, si, &status, 4);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(v, (std::vector<float>{3, 4, -99, -99}));
}

TEST_F(Reading, MagnitudePhaseRecordComesAsRealAndImaginary) {
  Blocks b = response(2, 7);
  b.set(20, 12);
  b.set(62, 25);  // mm/s^2
  // Magnitude-phase pairs with phases in degrees: 2000 mm/s^2 at 90 becomes 2 m/s^2, so real 2·cos
  // 90 ≈ 0 and imaginary 2; 1000 at 180 gives -1 and 0.
  add_record(file, 1, b, {}, {2000, 90, 1000, 180});
  int status = -1;
  const auto v = read(1, 1, 2, 5, 2, si, &status);  // magnitudes to m/s^2
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(v[0], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(v[1], 2.0f);
  EXPECT_FLOAT_EQ(v[2], -1.0f);
  EXPECT_NEAR(v[3], 0.0f, 1e-6f);
}

TEST_F(Reading, OrdinatesAndAbscissasInTheUnitSystem) {
  struct Case {
    const char* what;
    int kind;
    int w20;
    int w21;
    int w62;
    GRAFEL_op2_unit_s units;
    float value;
    float expected;
  } cases[] = {
      {"g acceleration to mm/s^2", 1, 12, 0, 28, {2, 18, 8}, 1.0f, 9806.65f},
      {"unitless acceleration taken as m/s^2", 1, 12, 0, 0, {2, 18, 8}, 1.0f, 1000.0f},
      {"displacement PSD mm^2/Hz to m^2/Hz", 9, 8, 2, 2, {1, 15, 8}, 5.0f, 5e-6f},
      {"force lbf to N", 1, 13, 0, 7, {1, 15, 8}, 1.0f, 4.4482216f},
      {"rotational force is a moment", 1, 13, 1, 39, {1, 15, 8}, 1.0f, 1.3558179f},
      {"rotation stays radians", 1, 8, 1, 0, {2, 18, 8}, 0.25f, 0.25f},
      {"energy to the system's", 1, 25, 0, 58, {2, 18, 8}, 1.0f, 1000.0f},
  };
  // Each case goes into its own one-point record, numbered 1, 2, ... in order, and is read back by
  // that number.
  int number = 0;
  for (const Case& c : cases) {
    Blocks b = response(1);
    b.set(5, c.kind);
    b.set(20, c.w20);
    b.set(21, c.w21);
    b.set(62, c.w62);
    add_record(file, ++number, b, {}, {c.value});
    int status = -1;
    const auto v = read(number, 1, 1, 2, 2, c.units, &status);
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_FLOAT_EQ(v[0], c.expected) << c.what;
  }
  Blocks minutes = response(2, 2, 0);
  minutes.set(61, 12);
  // Spacing 0 stores the abscissas 1 and 2 explicitly; with field 61 at 12 they are minutes and
  // read back as 60 and 120 seconds.
  add_record(file, ++number, minutes, {1, 2}, {7, 8});
  int status = -1;
  const auto x = read(number, 1, 2, 2, 1, si, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(x[0], 60.0f);
  EXPECT_FLOAT_EQ(x[1], 120.0f);
}

// Ordinates and abscissas from one read of the record are the two parts read
// one after the other, values and status, over ranges that split a long
// record into chunks: explicit and evenly spaced, real, complex and
// magnitude-phase records, both converted into the unit system.
TEST_F(Reading, OnePassReadEqualsTheTwoReads) {
  constexpr int kPoints = 37;
  std::vector<float> x(kPoints), real(kPoints), pairs(2 * kPoints);
  for (int i = 0; i < kPoints; ++i) {
    // Unevenly spaced abscissas 0.5 + 0.75·i², so explicit points cannot pass for an even step.
    x[i] = 0.5f + 0.75f * static_cast<float>(i * i);
    real[i] = 1.0f / static_cast<float>(i + 3) - 0.1f;
    // Pairs for the complex and magnitude-phase records: the first word between 1 and 3, the
    // second growing by 10 per point.
    pairs[2 * i] = 2.0f + std::sin(static_cast<float>(i));
    pairs[2 * i + 1] = 10.0f * static_cast<float>(i);
  }
  struct Record {
    int form;
    int spacing;
    const std::vector<float>* y;
  } records[] = {{2, 0, &real}, {2, 1, &real}, {5, 0, &pairs}, {7, 0, &pairs}};
  int number = 0;
  for (const Record& r : records) {
    Blocks b = response(kPoints, r.form, r.spacing);
    b.set(20, 12);
    b.set(62, 28);  // g, read as mm/s^2
    b.set(61, 12);  // minutes, read as seconds
    add_record(file, ++number, b, r.spacing == 0 ? x : std::vector<float>{}, *r.y);
  }
  struct Range {
    int first;
    int n;
  } ranges[] = {{1, kPoints}, {1, 16}, {17, 21}, {3, 33}, {kPoints, 1}, {5, 0}, {30, 10}, {-2, 3}};
  // Record number + 1 does not exist, so the failing path is compared too.
  for (int record = 1; record <= number + 1; ++record) {
    for (int type : {5, 2}) {
      for (const Range& range : ranges) {
        SCOPED_TRACE(testing::Message() << "record " << record << " type " << type << " from " << range.first
                                        << " n " << range.n);
        const size_t room = static_cast<size_t>(2 * std::max(range.n, 1));
        int ordinates_status = -1, abscissas_status = -1;
        const auto y = read(record, range.first, range.n, type, 2, mm_t, &ordinates_status, room);
        const auto xs = read(record, range.first, range.n, type, 1, mm_t, &abscissas_status, room);
        // The one-pass read must report the ordinate read's status when it fails, and otherwise
        // the abscissa read's.
        const int expected = ordinates_status != 0 ? ordinates_status : abscissas_status;
        std::vector<float> y1(room, -99.0f), x1(room, -99.0f);
        const int status = vorsk::model::read_excitation_points(record, range.first, range.n, type, y1.data(),
                                                                x1.data(), &mm_t, file.c_str());
        EXPECT_EQ(status, expected);
        if (expected != 0) continue;
        const size_t per = type > 4 ? 2 : 1;
        for (size_t i = 0; i < per * static_cast<size_t>(range.n); ++i) ASSERT_EQ(y1[i], y[i]) << i;
        for (size_t i = 0; i < static_cast<size_t>(range.n); ++i) ASSERT_EQ(x1[i], xs[i]) << i;
        if (type == 5 && record <= 2) {
          // A real record's pairs: its values as read real, each with a zero imaginary part.
          int real_status = -1;
          const auto values = read(record, range.first, range.n, 2, 2, mm_t, &real_status, room);
          ASSERT_EQ(real_status, 0);
          for (size_t i = 0; i < static_cast<size_t>(range.n); ++i) {
            ASSERT_EQ(y1[2 * i], values[i]) << i;
            ASSERT_EQ(y1[2 * i + 1], 0.0f) << i;
          }
        }
      }
    }
  }
}

// ---- writing -------------------------------------------------------------------

TEST_F(Evaluation, NewFileNumbersFromOneAndNotifiesEveryFiftyRecords) {
  const std::string file = dir.file("out.afu");
  MRN_set_loaded_afu_file_lunadf_fn([](const char*) { return 7; });
  const long live = SM_ask_live_blocks();
  // After 100 mode-1 writes the notices have fired at records 50 and 100, each payload carrying
  // mode 3, and Xrecord_number_store stays 0.
  for (int i = 1; i <= 100; ++i) {
    Blocks b = response(2);
    ASSERT_EQ(write(1, b, {1, 2}, file), 0) << i;
  }
  EXPECT_EQ(SM_ask_live_blocks(), live) << "headers and labels are freed";
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].at_record, 50);
  EXPECT_EQ(notices[1].at_record, 100);
  EXPECT_EQ(notices[0].file, file);
  EXPECT_EQ(notices[0].unit, 7);
  EXPECT_EQ(notices[0].mode, 3);
  EXPECT_EQ(Xrecord_number_store, 0);
  int high = 0;
  // The file's highest index is 100, and record 1 carries number 1 in both header places.
  MRN_AFU_get_records_high_index(file.c_str(), -1, &high);
  EXPECT_EQ(high, 100);
  EXPECT_EQ(header_of(file, 1).control[0], 1);
  EXPECT_EQ(header_of(file, 1).ints[3], 1);
}

TEST_F(Evaluation, SixtyRecordsInModeThreeMakeFiftyPlotRecords) {
  const std::string file = dir.file("both.afu");
  for (int i = 1; i <= 60; ++i) {
    Blocks b = response(2);
    ASSERT_EQ(write(3, b, {1, 2}, file), 0);
  }
  int count = 0;
  MRN_AFU_ask_record_count(file.c_str(), &count);
  EXPECT_EQ(count, 60);
  // All 60 reach the file, but only the first 50 become plot records, the last named "50_(Node 5)"
  // with no prefix.
  EXPECT_EQ(Xrecord_number, 50);
  ASSERT_NE(Xfunction_result, nullptr);
  EXPECT_STREQ(Xfunction_result->sources[49]->array->name, "50_(Node 5)");
}

TEST_F(Evaluation, AppendingContinuesAfterTheFilesHighestRecord) {
  const std::string file = dir.file("old.afu");
  Blocks old = response(1);
  // The file already ends at record 12, so this evaluation's writes get 13 and 14, and the name
  // puts the prefix before the number.
  add_record(file, 12, old, {}, {1});
  std::strcpy(Xafu_prefix, "EVT1_");
  Blocks b = response(2);
  EXPECT_EQ(write(1, b, {1, 2}, file), 0);
  EXPECT_EQ(write(1, b, {1, 2}, file), 0);
  EXPECT_STREQ(header_of(file, 13).texts[2], "EVT1_13_(Node 5)");
  EXPECT_EQ(header_of(file, 14).control[0], 14);

  // The next evaluation asks the file again.
  start_evaluation();
  // After a new evaluation the file is asked again, so numbering continues at 15 rather than
  // restarting.
  EXPECT_EQ(write(1, b, {1, 2}, file), 0);
  EXPECT_EQ(header_of(file, 15).control[0], 15);
}

TEST_F(Evaluation, NamesTakePrefixSuffixAndAreCutAtForty) {
  const std::string file = dir.file("names.afu");
  std::strcpy(Xafu_prefix, "EVT1_");
  // The suffix lives at offset 21 of the prefix buffer and goes inside the brackets ahead of the
  // label.
  std::strcpy(Xafu_prefix + 21, "Freq3,");
  Blocks b = response(1);
  ASSERT_EQ(write(1, b, {1}, file), 0);
  EXPECT_STREQ(header_of(file, 1).texts[2], "EVT1_1_(Freq3,Node 5)");

  std::memset(Xafu_prefix, 0, sizeof Xafu_prefix);
  // The memset also clears the suffix; the 20-character prefix plus "2_(" and the 33-character
  // label with ")" make 57 characters, cut to the first 40.
  std::strcpy(Xafu_prefix, "A_VERY_LONG_PREFIX__");
  Blocks long_label = response(1, 2, 1, "Element 123456 layer TOP corner 4");
  ASSERT_EQ(write(1, long_label, {1}, file), 0);
  const std::string name = header_of(file, 2).texts[2];
  EXPECT_EQ(name, std::string("A_VERY_LONG_PREFIX__2_(Element 123456 layer TOP corner 4)").substr(0, 40));
  EXPECT_NE(header_of(file, 2).texts[5][0], '\0') << "time stamp";
}

TEST_F(Evaluation, FileThatCannotBeNumberedOrWrittenGivesMinusOne) {
  // A file whose highest record cannot be found: no record, no notice, the plot record still made.
  const std::string foreign = dir.file("foreign.afu");
  // A plain text file in which the write cannot find a highest record.
  std::ofstream(foreign) << "not a function file";
  for (int i = 0; i < 50; ++i) {
    Blocks b = response(1);
    // Each mode-3 write returns -1 yet still adds its plot record, so 50 writes give
    // Xrecord_number 50, no notice, and the 19-byte file unchanged.
    EXPECT_EQ(write(3, b, {1}, foreign), -1);
  }
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(Xrecord_number_store, 0) << "nothing written: no notice at the end of the evaluation either";
  EXPECT_EQ(Xrecord_number, 50);
  EXPECT_EQ(std::filesystem::file_size(foreign), 19u);

  // A stale high index from an earlier evaluation is not reused.
  start_evaluation();
  const std::string good = dir.file("good.afu");
  Blocks old = response(1);
  add_record(good, 12, old, {}, {1});
  Blocks b = response(1);
  // This write leaves a high index of 13 behind; the next evaluation must not carry it over to the
  // foreign file.
  EXPECT_EQ(write(1, b, {1}, good), 0);
  start_evaluation();
  EXPECT_EQ(write(1, b, {1}, foreign), -1);

  // The superuser can write regardless of the mode bits, so the read-only check below would not
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "write permission cannot be taken from the superuser";
  start_evaluation();
  std::filesystem::permissions(good, std::filesystem::perms::owner_read);
  // A read-only file makes the write return -1, but the plot record is still added.
  EXPECT_EQ(write(3, b, {1}, good), -1);
  EXPECT_EQ(Xrecord_number, 1);
  std::filesystem::permissions(good, std::filesystem::perms::owner_all);
}

TEST_F(Evaluation, ModesAndTheKindNineRule) {
  const std::string file = dir.file("modes.afu");
  Blocks b = response(1);
  // Mode 0 writes nothing, and mode 1 without a file name neither writes nor adds a plot record:
  // the file stays absent and the count stays 0.
  EXPECT_EQ(write(0, b, {1}, file), 0);
  EXPECT_EQ(write(1, b, {1}, ""), 0);
  EXPECT_EQ(CFI_ask_file_exist(file.c_str()), 1);
  EXPECT_EQ(Xrecord_number, 0);
  EXPECT_EQ(write(2, b, {1}, file), 0);
  EXPECT_EQ(CFI_ask_file_exist(file.c_str()), 1) << "a plot record writes no file";
  EXPECT_EQ(Xrecord_number, 1);

  Blocks element_force = response(1);
  element_force.set(20, 9);
  element_force.set(21, 1);
  // With field 20 at 9 and field 21 at 1, the write changes field 20 in the caller's own block to
  // 26.
  EXPECT_EQ(write(2, element_force, {1}, file), 0);
  EXPECT_EQ(element_force.control[19], 26);
}

TEST_F(Evaluation, PlotRecordsCarryPointsNamesAndUnits) {
  const std::string file = dir.file("plot.afu");
  std::strcpy(Xafu_prefix, "P_");
  Blocks even = response(3);
  even.set_float(97, 1.0f);
  even.set_float(98, 0.5f);
  even.set(62, 2);
  even.text(2025, "mm");
  // Even spacing from 1.0 by 0.5 gives abscissas 1.0, 1.5, 2.0; field 5's 1 becomes function_kind
  // 1, and field 2025's text the ordinate unit's text.
  ASSERT_EQ(write(2, even, {4, 5, 6}, file), 0);
  Blocks triples = response(2, 7, 0);
  // Form 7 with explicit abscissas takes triples: {10, 1, 2, 20, 3, 4} gives abscissas 10 and 20,
  // ordinates 1 and 3, imaginary parts 2 and 4.
  ASSERT_EQ(write(2, triples, {10, 1, 2, 20, 3, 4}, file), 0);
  Blocks odd = response(2, 2, 4);
  ASSERT_EQ(write(2, odd, {1, 2}, file), 0);
  ASSERT_EQ(Xrecord_number, 3);

  const GRAFEL_arr_record_s* a = Xfunction_result->sources[0]->array;
  EXPECT_EQ(Xfunction_result->sources[0]->kind, GRAFEL_RECORD_SRC_ARRAY);
  EXPECT_EQ(a->count, 3);
  EXPECT_EQ(a->abscissas[2], 2.0);
  EXPECT_EQ(a->ordinates[1], 5.0);
  EXPECT_EQ(a->imaginary, nullptr);
  EXPECT_EQ(a->abscissa_form, 0);
  EXPECT_STREQ(a->name, "P_1_(Node 5)");
  EXPECT_EQ(a->function_kind, 1);
  EXPECT_EQ(a->abscissa_unit->quantity, 4);
  EXPECT_EQ(a->ordinate_unit->quantity, 1);
  EXPECT_EQ(a->ordinate_unit->unit, 2);
  EXPECT_STREQ(a->ordinate_unit->text, "mm");

  const GRAFEL_arr_record_s* c = Xfunction_result->sources[1]->array;
  EXPECT_EQ(c->abscissa_form, 1);
  EXPECT_EQ(c->complex_form, 1);
  EXPECT_EQ(c->abscissas[1], 20.0);
  EXPECT_EQ(c->ordinates[1], 3.0);
  EXPECT_EQ(c->imaginary[1], 4.0);

  const GRAFEL_arr_record_s* o = Xfunction_result->sources[2]->array;
  EXPECT_EQ(o->abscissa_form, 4);
  EXPECT_EQ(o->ordinates[0], 0.0) << "other spacings: allocated, not filled";
}

TEST_F(Evaluation, WrittenPointsReadBack) {
  const std::string file = dir.file("back.afu");
  Blocks explicit_complex = response(2, 5, 0);
  explicit_complex.set(20, 99);
  // An explicit complex record is written as triples: x 0.5 and 1.5, with the pairs (1, 2) and (3,
  // 4).
  ASSERT_EQ(write(1, explicit_complex, {0.5f, 1, 2, 1.5f, 3, 4}, file), 0);
  int record = 1, first = 1, n = 2, type = 5, part = 2, unused = 0;
  float values[4] = {};
  EXPECT_EQ(afu_get_record_data(&record, &first, &n, &type, values, &part, &unused, file.c_str()), 0);
  EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1, 2, 3, 4}));
  part = 1;
  EXPECT_EQ(afu_get_record_data(&record, &first, &n, &type, values, &part, &unused, file.c_str()), 0);
  EXPECT_EQ(values[0], 0.5f);
  EXPECT_EQ(values[1], 1.5f);
  int control[128], companion[128];
  // The header comes back with the record number in word 0, the layout marker in word 1 and the
  // point count in word 13.
  EXPECT_EQ(afu_get_record_header(&record, control, companion, &unused, &unused, file.c_str()), 0);
  EXPECT_EQ(control[0], 1);
  EXPECT_EQ(control[1], MRN_HEADER_LAYOUT);
  EXPECT_EQ(control[13], 2);
  record = 2;
  EXPECT_EQ(afu_get_record_header(&record, control, companion, &unused, &unused, file.c_str()), MRN_ERR_NO_RECORD);
}

TEST(FillHeader, FieldsTextsAndLabelWords) {
  Blocks b = response(3);
  int label = 0;
  // ccvstp turns the text into one label word, which the header shows padded to four characters as
  // "RZ+ ".
  ccvstp("RZ+", &label);
  b.set(7, label);
  ccvstp("TOP", &label);
  b.set(10, label);
  b.set(2, 555);
  b.text(2018, "MODE_ID ");
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  // Block words and header slots are numbered differently: word 7's label lands in ints[7], the
  // point count in ints[11] and the step in reals[1].
  EXPECT_EQ(afu_fill_adf_header(b.control, b.companion, &h), 0);
  EXPECT_EQ(h.ints[7], b.control[6]);  // field 53
  EXPECT_EQ(h.ints[11], 3);            // field 60: points
  EXPECT_EQ(h.reals[1], 0.5f);         // field 1002: step
  EXPECT_STREQ(h.texts[2], "Node 5");
  EXPECT_STREQ(h.texts[7], "MODE_ID ");
  EXPECT_STREQ(h.texts[12], "RZ+ ");   // field 2039
  EXPECT_STREQ(h.texts[14], "TOP ");   // field 2045
  EXPECT_EQ(h.control[1], MRN_HEADER_LAYOUT);
  EXPECT_EQ(h.control[13], 3);
}

}  // namespace

TEST_F(Evaluation, PlotCopyWithoutMemoryAddsNothingAndLosesNothing) {
  // Every allocation point of a mode-3 write fails in turn: the plot copy is
  // either complete or absent, nothing leaks, and once the file can be
  // written its record is there whatever became of the plot copy.
  const std::string file = dir.file("memory.afu");
  Blocks b = response(3);
  int written = 0;
  // Each pass raises k by one and starts from a fresh evaluation with no file, so record 1 is the
  // only record; the loop stops at the first pass that both writes the file and keeps the plot
  // record.
  for (long k = 0; k < 400; ++k) {
    SCOPED_TRACE(k);
    start_evaluation();
    std::filesystem::remove(file);
    const long live = SM_ask_live_blocks();
    SM_set_failure_after(k);
    const int status = write(3, b, {4, 5, 6}, file);
    SM_set_failure_after(-1);
    ASSERT_TRUE(Xrecord_number == 0 || Xrecord_number == 1);
    if (Xrecord_number == 1) {
      const GRAFEL_arr_record_s* a = Xfunction_result->sources[0]->array;
      ASSERT_NE(a, nullptr);
      EXPECT_NE(a->abscissas, nullptr);
      EXPECT_NE(a->name, nullptr);
      EXPECT_NE(a->ordinate_unit, nullptr);
    }
    if (status == 0) {
      ++written;
      EXPECT_EQ(header_of(file, 1).ints[3], 1);
    }
    const bool complete = status == 0 && Xrecord_number == 1;
    // The plot copy is freed before counting, so the live-block count must return to its starting
    // value whatever the write did.
    free_plot_records();
    EXPECT_EQ(SM_ask_live_blocks(), live);
    if (complete) break;
  }
  EXPECT_GT(written, 0);
  EXPECT_EQ(Xrecord_number, 1) << "the loop ended with a complete write";
}
