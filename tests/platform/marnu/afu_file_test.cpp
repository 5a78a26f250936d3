// Function files: layout round trips, numbering, damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "korba/korba.h"
#include "marnu/marnu.h"
#include "test_host.hpp"

namespace {

// Every header field gets a value derived from number, so a round trip catches any field that is
// swapped or dropped. Then the words tests rely on are set: ints[3] and control[0] carry the
// number, and control[11], [12] and [13] carry form, spacing and points. The raw bit patterns of
// the floats 0.5 and 0.25 go into control[96] and [97].
MRN_adf_header_s make_header(int number, int points, int spacing, int form) {
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  for (int i = 0; i < MRN_HEADER_INTS; ++i) h.ints[i] = 100 * number + i;
  for (int i = 0; i < MRN_HEADER_REALS; ++i) h.reals[i] = static_cast<float>(number) + 0.1f * static_cast<float>(i);
  for (int i = 0; i < MRN_HEADER_TEXTS; ++i) std::snprintf(h.texts[i], MRN_TEXT_CHARS, "text %d of %d", i, number);
  for (int k = 0; k < MRN_BLOCK_WORDS; ++k) {
    h.control[k] = 7 * k + number;
    h.companion[k] = -k - number;
  }
  h.ints[3] = number;
  h.control[0] = number;
  h.control[4] = 1;
  h.control[11] = form;
  h.control[12] = spacing;
  h.control[13] = points;
  const float first = 0.5f;
  const float step = 0.25f;
  std::memcpy(&h.control[96], &first, sizeof first);
  std::memcpy(&h.control[97], &step, sizeof step);
  return h;
}

// When complex_flag is nonzero, y holds two values per point.
struct Read {
  std::vector<double> x;
  std::vector<double> y;
  int complex_flag = 0;
};

// Copies the arrays the library allocated into vectors and frees them with SM_free. A failed read
// still takes count points from x and y.
Read read_data(const std::string& file, int record) {
  double* x = nullptr;
  double* y = nullptr;
  int count = 0;
  Read r;
  EXPECT_EQ(MRN_AFU_read_data(file.c_str(), record, -1, &x, &y, &count, &r.complex_flag), MRN_OK);
  r.x.assign(x, x + count);
  r.y.assign(y, y + count * (r.complex_flag != 0 ? 2 : 1));
  SM_free(x);
  SM_free(y);
  return r;
}

// Record 1 is evenly spaced (spacing 1, no x array). Record 2 has explicit x (spacing 0) and is
// complex, so its 3 points take 6 y values.
TEST(AfuFile, ReopenedFileReadsBackEveryFieldAndPointExactly) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("out.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  // Real evenly spaced, complex explicit, real explicit, with awkward floats.
  const std::vector<float> y1 = {1.0f, -2.5f, 3.0e-38f, 1e30f};
  const std::vector<float> x2 = {0.0f, 0.1f, 7.0f};
  const std::vector<float> y2 = {1, 2, 3, 4, -5, std::nextafter(6.0f, 7.0f)};
  MRN_adf_header_s h1 = make_header(1, 4, 1, 2);
  MRN_adf_header_s h2 = make_header(2, 3, 0, 5);
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h1, nullptr, y1.data(), 4, 1, 0), MRN_OK);
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h2, x2.data(), y2.data(), 3, 0, 1), MRN_OK);

  // A second process would see only the bytes: drop nothing, just read by name again.
  for (auto [number, expected] : {std::pair{1, &h1}, std::pair{2, &h2}}) {
    MRN_adf_header_s back;
    ASSERT_EQ(MRN_AFU_read_header(file.c_str(), number, -1, &back), MRN_OK);
    EXPECT_EQ(std::memcmp(&back, expected, sizeof back), 0) << number;
  }
  const Read r1 = read_data(file, 1);
  EXPECT_EQ(r1.complex_flag, 0);
  ASSERT_EQ(r1.y.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<float>(r1.y[i]), y1[i]);
    // Evenly spaced abscissas come from the first value and step stored in the header: point 3 is
    // 0.5 + 3 × 0.25 = 1.25.
    EXPECT_EQ(r1.x[i], static_cast<double>(i) * 0.25 + 0.5);
  }
  const Read r2 = read_data(file, 2);
  EXPECT_EQ(r2.complex_flag, 1);
  ASSERT_EQ(r2.y.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<float>(r2.x[i]), x2[i]);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<float>(r2.y[i]), y2[i]);
  int high = 0;
  EXPECT_EQ(MRN_AFU_get_records_high_index(file.c_str(), -1, &high), MRN_OK);
  EXPECT_EQ(high, 2);
}

// A range of points reads what the whole read gives for those points, for
// evenly spaced and explicit, real and complex records.
TEST(AfuFile, RangeOfPointsMatchesTheWholeRead) {
  // The cases cover the whole record, a middle range, the last point and an empty range at the end
  // (first 9, n 0), which is accepted. count always reports the record's 9 points, whatever range
  // was asked for.
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("range.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  std::vector<float> x(9), y(18);
  for (int i = 0; i < 9; ++i) x[i] = 0.5f * static_cast<float>(i * i);
  for (int i = 0; i < 18; ++i) y[i] = static_cast<float>(i) - 3.5f;
  MRN_adf_header_s h1 = make_header(1, 9, 1, 2);
  MRN_adf_header_s h2 = make_header(2, 9, 0, 5);
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h1, nullptr, y.data(), 9, 1, 0), MRN_OK);
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h2, x.data(), y.data(), 9, 0, 1), MRN_OK);
  for (int record : {1, 2}) {
    const Read whole = read_data(file, record);
    const int per = whole.complex_flag != 0 ? 2 : 1;
    for (auto [first, n] : {std::pair{0, 9}, {3, 4}, {8, 1}, {9, 0}}) {
      SCOPED_TRACE(testing::Message() << record << ": " << first << " + " << n);
      double* xs = nullptr;
      double* ys = nullptr;
      int count = 0, complex_flag = -1;
      MRN_adf_header_s header;
      ASSERT_EQ(MRN_AFU_read_data_range(file.c_str(), record, -1, first, n, &xs, &ys, &count, &complex_flag, &header),
                MRN_OK);
      EXPECT_EQ(count, 9);
      EXPECT_EQ(complex_flag, whole.complex_flag);
      EXPECT_EQ(header.ints[3], record);
      for (int i = 0; i < n; ++i) EXPECT_EQ(xs[i], whole.x[static_cast<size_t>(first + i)]);
      // Complex ordinates take per values per point, so the range starts at per × first in the
      // whole read.
      for (int i = 0; i < per * n; ++i) EXPECT_EQ(ys[i], whole.y[static_cast<size_t>(per * first + i)]);
      // The same points as floats in the caller's arrays, nothing written past them.
      std::vector<float> xf(static_cast<size_t>(n) + 1, -7.0f), yf(static_cast<size_t>(per * n) + 1, -7.0f);
      count = 0;
      complex_flag = -1;
      ASSERT_EQ(MRN_AFU_read_data_range_floats(file.c_str(), record, -1, first, n, xf.data(), yf.data(),
                                               yf.size() - 1, &count, &complex_flag, nullptr),
                MRN_OK);
      EXPECT_EQ(count, 9);
      EXPECT_EQ(complex_flag, whole.complex_flag);
      for (int i = 0; i < n; ++i) EXPECT_EQ(xf[i], static_cast<float>(xs[i]));
      for (int i = 0; i < per * n; ++i) EXPECT_EQ(yf[i], static_cast<float>(ys[i]));
      EXPECT_EQ(xf.back(), -7.0f);
      EXPECT_EQ(yf.back(), -7.0f);
      SM_free(xs);
      SM_free(ys);
    }
    // Ordinates that do not fit the caller's room read nothing.
    std::vector<float> xf(3, -7.0f), yf(6, -7.0f);
    int room_count = 0, room_flag = -1;
    EXPECT_EQ(MRN_AFU_read_data_range_floats(file.c_str(), record, -1, 2, 3, xf.data(), yf.data(), 3 * per - 1,
                                             &room_count, &room_flag, nullptr),
              MRN_ERR_ROOM);
    EXPECT_EQ(room_count, 9);
    EXPECT_EQ(room_flag, whole.complex_flag);
    EXPECT_EQ(xf, std::vector<float>(3, -7.0f));
    EXPECT_EQ(yf, std::vector<float>(6, -7.0f));
    EXPECT_EQ(MRN_AFU_read_data_range_floats(file.c_str(), record, -1, 7, 3, xf.data(), nullptr, 0, &room_count,
                                             &room_flag, nullptr),
              MRN_ERR_RANGE);
    EXPECT_EQ(xf, std::vector<float>(3, -7.0f));
    // One part only, and a range past the last point.
    double* xs = nullptr;
    int count = 0, complex_flag = 0;
    ASSERT_EQ(MRN_AFU_read_data_range(file.c_str(), record, -1, 2, 3, &xs, nullptr, &count, &complex_flag, nullptr),
              MRN_OK);
    EXPECT_EQ(xs[0], whole.x[2]);
    SM_free(xs);
    xs = nullptr;
    EXPECT_EQ(MRN_AFU_read_data_range(file.c_str(), record, -1, 7, 3, &xs, nullptr, &count, &complex_flag, nullptr),
              MRN_ERR_RANGE);
    EXPECT_EQ(xs, nullptr);
    EXPECT_EQ(count, 9);
  }
}

// An empty file reports a high index of 0. Numbers must rise: repeating 20, or adding 5 or 0 after
// it, is refused. The gaps are kept, so there are 3 records with high index 20, and 14 is absent.
TEST(AfuFile, NumbersRiseAndGapsAreKept) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("numbers.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  int high = -1;
  EXPECT_EQ(MRN_AFU_get_records_high_index(file.c_str(), -1, &high), MRN_OK);
  EXPECT_EQ(high, 0);
  const float y[2] = {1, 2};
  for (int number : {12, 13, 20}) {
    MRN_adf_header_s h = make_header(number, 2, 1, 2);
    ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, nullptr, y, 2, 1, 0), MRN_OK);
  }
  for (int stale : {20, 5, 0}) {
    MRN_adf_header_s h = make_header(stale, 2, 1, 2);
    EXPECT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, nullptr, y, 2, 1, 0), MRN_ERR_RECORD_NUMBER) << stale;
  }
  EXPECT_EQ(MRN_AFU_get_records_high_index(file.c_str(), -1, &high), MRN_OK);
  EXPECT_EQ(high, 20);
  int count = 0;
  EXPECT_EQ(MRN_AFU_ask_record_count(file.c_str(), &count), MRN_OK);
  EXPECT_EQ(count, 3);
  MRN_adf_header_s back;
  EXPECT_EQ(MRN_AFU_read_header(file.c_str(), 14, -1, &back), MRN_ERR_NO_RECORD);
  EXPECT_EQ(MRN_AFU_read_header(file.c_str(), 13, -1, &back), MRN_OK);
  EXPECT_EQ(back.ints[3], 13);
}

// 3000 appends, then a read near the end. The record found must be the one numbered 2999, which
// control[0] confirms.
TEST(AfuFile, ThousandsOfAppendsStayReadable) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("many.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  const float y[3] = {1, 2, 3};
  for (int number = 1; number <= 3000; ++number) {
    MRN_adf_header_s h = make_header(number, 3, 1, 2);
    ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, nullptr, y, 3, 1, 0), MRN_OK);
  }
  MRN_adf_header_s back;
  ASSERT_EQ(MRN_AFU_read_header(file.c_str(), 2999, -1, &back), MRN_OK);
  EXPECT_EQ(back.control[0], 2999);
}

// Text that is not a function file gives MRN_ERR_FORMAT, and a missing file gives MRN_ERR_OPEN. A
// file cut 3 bytes short gives MRN_ERR_FORMAT for both header and data, and the data outputs stay
// null and 0.
TEST(AfuFile, DamagedOrForeignFilesAreRefused) {
  vorsk::test::ScratchDir dir;
  const std::string foreign = dir.file("foreign.afu");
  std::ofstream(foreign) << "this is not a function file at all, not at all";
  int high = 0;
  EXPECT_EQ(MRN_AFU_get_records_high_index(foreign.c_str(), -1, &high), MRN_ERR_FORMAT);
  EXPECT_EQ(MRN_AFU_get_records_high_index(dir.file("missing.afu").c_str(), -1, &high), MRN_ERR_OPEN);

  const std::string cut = dir.file("cut.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(cut.c_str()), MRN_OK);
  const float y[2] = {1, 2};
  MRN_adf_header_s h = make_header(1, 2, 1, 2);
  ASSERT_EQ(MRN_AFU_add_record(cut.c_str(), -1, &h, nullptr, y, 2, 1, 0), MRN_OK);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 3);
  MRN_adf_header_s back;
  EXPECT_EQ(MRN_AFU_read_header(cut.c_str(), 1, -1, &back), MRN_ERR_FORMAT);
  double* xs = nullptr;
  double* ys = nullptr;
  int count = 0;
  int complex_flag = 0;
  EXPECT_EQ(MRN_AFU_read_data(cut.c_str(), 1, -1, &xs, &ys, &count, &complex_flag), MRN_ERR_FORMAT);
  EXPECT_EQ(xs, nullptr);
  EXPECT_EQ(count, 0);
}

// After a's bytes are replaced by b's, a must answer from its new content. Record 1 is gone and
// record 5 is there, so anything the first read kept about a must not be served again.
TEST(AfuFile, AFileReplacedBehindTheLibrarysBackIsReadAfresh) {
  vorsk::test::ScratchDir dir;
  const std::string a = dir.file("a.afu");
  const std::string b = dir.file("b.afu");
  const float y[2] = {1, 2};
  for (auto [file, number] : {std::pair{a, 1}, std::pair{b, 5}}) {
    ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
    MRN_adf_header_s h = make_header(number, 2, 1, 2);
    ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, nullptr, y, 2, 1, 0), MRN_OK);
  }
  MRN_adf_header_s back;
  ASSERT_EQ(MRN_AFU_read_header(a.c_str(), 1, -1, &back), MRN_OK);
  std::filesystem::copy_file(b, a, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(MRN_AFU_read_header(a.c_str(), 1, -1, &back), MRN_ERR_NO_RECORD);
  ASSERT_EQ(MRN_AFU_read_header(a.c_str(), 5, -1, &back), MRN_OK);
  EXPECT_EQ(back.ints[3], 5);
}

// Unit words on disk: control[14] and [60] for the abscissa, [19] and [61] for the ordinate, and
// [24], [25] and [62] for a third, rotational axis. texts[2] becomes the table's name.
TEST(TableFunction, GivesAxisUnitsAndData) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("table.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  MRN_adf_header_s h = make_header(4, 2, 1, 2);
  h.control[14] = 17;  // word 15: time
  h.control[15] = 0;
  h.control[60] = 12;  // word 61: minutes
  h.control[19] = 12;  // word 20: acceleration
  h.control[20] = 0;
  h.control[61] = 28;  // word 62: g
  h.control[24] = 13;  // word 25: force, rotational
  h.control[25] = 1;
  h.control[62] = 37;
  std::snprintf(h.texts[2], MRN_TEXT_CHARS, "EVT1_4_(Node 5)");
  const float y[2] = {3, 4};
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, nullptr, y, 2, 1, 0), MRN_OK);
  const long live = SM_ask_live_blocks();
  MRN_AFU_table_func_s* table = nullptr;
  ASSERT_EQ(MRN_AFU_MANAGER_ask_afu_record(file.c_str(), 4, &table), MRN_OK);
  // Words 274 to 279 of the table hold quantity and unit pairs. The time word 17 becomes quantity
  // 4 with unit 12 from control[60], and force 13 flagged rotational becomes quantity 12 with unit
  // 37.
  const int* words = reinterpret_cast<const int*>(table);
  const int expected[6] = {4, 12, 8, 28, 12, 37};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(words[274 + i], expected[i]) << i;
  EXPECT_EQ(table->count, 2);
  EXPECT_EQ(table->ordinates[1], 4.0);
  EXPECT_STREQ(table->name, "EVT1_4_(Node 5)");
  // Releasing takes two steps, the table's data and then the table itself, before the live-block
  // count matches. A missing record gives MRN_ERR_NO_RECORD and leaves table null.
  MRN_free_table_func_data(table);
  SM_free(table);
  EXPECT_EQ(SM_ask_live_blocks(), live);
  EXPECT_EQ(MRN_AFU_MANAGER_ask_afu_record(file.c_str(), 5, &table), MRN_ERR_NO_RECORD);
  EXPECT_EQ(table, nullptr);
}

// Part 0 asks for real parts and part 1 for imaginary parts, from magnitude and phase in degrees;
// for example, 3 at 180° gives a real part of -3. A first argument of 3 is refused with
// MRN_ERR_ARGUMENT, where 2 is accepted.
TEST(ComplexData, MagnitudeAndPhaseInDegrees) {
  const double magnitude[3] = {2, 1, 3};
  const double phase[3] = {0, 90, 180};
  double re[3];
  double im[3];
  ASSERT_EQ(MRN_MATH_ask_complex_data(2, 0, 3, magnitude, phase, re), MRN_OK);
  ASSERT_EQ(MRN_MATH_ask_complex_data(2, 1, 3, magnitude, phase, im), MRN_OK);
  EXPECT_DOUBLE_EQ(re[0], 2);
  EXPECT_NEAR(im[0], 0, 1e-15);
  EXPECT_NEAR(re[1], 0, 1e-15);
  EXPECT_DOUBLE_EQ(im[1], 1);
  EXPECT_DOUBLE_EQ(re[2], -3);
  EXPECT_EQ(MRN_MATH_ask_complex_data(3, 0, 3, magnitude, phase, re), MRN_ERR_ARGUMENT);
}

// The loader stays null until a host sets one, and it is reset to null afterwards so later tests
// see that default.
TEST(HostSide, ReasonsAreRegisteredAndTheLoaderIsTheHosts) {
  EXPECT_STREQ(CALLBACK_ask_reason_name(MRN_load_afu_file_reason), "MRN_load_afu_file");
  EXPECT_STREQ(CALLBACK_ask_reason_name(MRN_plot_records_reason), "MRN_plot_records");
  EXPECT_EQ(MRN_ask_loaded_afu_file_lunadf_fn(), nullptr);
  MRN_set_loaded_afu_file_lunadf_fn([](const char*) { return 42; });
  ASSERT_NE(MRN_ask_loaded_afu_file_lunadf_fn(), nullptr);
  EXPECT_EQ(MRN_ask_loaded_afu_file_lunadf_fn()("x"), 42);
  MRN_set_loaded_afu_file_lunadf_fn(nullptr);
}

TEST(ClockTime, StampFitsOrIsEmpty) {
  // "YYYY-MM-DD HH:MM:SS": 19 characters and the terminator.
  char text[32];
  std::memset(text, 'x', sizeof text);
  // A size of 20 fits exactly 19 characters and the terminator. A size of 19 or 1 gives an empty
  // string rather than a truncated stamp.
  MRN_AFU_ask_clock_time(text, 20);
  ASSERT_EQ(std::strlen(text), 19u);
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[16], ':');
  // Asked again (the stamp kept for the second), then with a buffer too short.
  char again[32];
  MRN_AFU_ask_clock_time(again, sizeof again);
  EXPECT_EQ(std::strlen(again), 19u);
  std::memset(text, 'x', sizeof text);
  MRN_AFU_ask_clock_time(text, 19);
  EXPECT_EQ(text[0], '\0');
  MRN_AFU_ask_clock_time(text, 1);
  EXPECT_EQ(text[0], '\0');
}

}  // namespace
