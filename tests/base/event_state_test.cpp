// The event definition split, field service and option storage.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/base.hpp"
#include "test_host.hpp"

namespace {

class EventState : public ::testing::Test {
 protected:
  void SetUp() override {
    vorsk::test::reset_state();
    // Int k of the definition holds 1000 + k, so every value read back from a split array names
    // the definition index it came from.
    for (int i = 0; i < 428; ++i) ints_[i] = 1000 + i;
    // Float k holds 0.5 * (k + 1): field 1 is 0.5, field 7 is 3.5 and field 50 is 25.0.
    for (int i = 0; i < 50; ++i) floats_[i] = 0.5f * static_cast<float>(i + 1);
    // The definition is handed over only through these two pointers; select() splits whatever they
    // point at.
    Xnvevdef = ints_;
    Xfvevdef = floats_;
  }
  void TearDown() override { vorsk::test::reset_state(); }

  // Mode 1 selects an event. The four null arguments are the ones only the serving modes read.
  int select(int event) {
    const int mode = 1;
    int status = -1;
    EVNINFO(Xlcbdb, &mode, &event, nullptr, nullptr, nullptr, nullptr, &status);
    return status;
  }

  // Always asks about event 0. The test's sub picks the array, first is a 1-based field number and
  // count is the number of words to copy into out.
  int serve(int mode, int sub, int first, int count, void* out) {
    const int event = 0;
    int status = -1;
    EVNINFO(Xlcbdb, &mode, &event, &sub, &first, &count, out, &status);
    return status;
  }

  int ints_[428];
  float floats_[50];
};

TEST_F(EventState, SplitAtEveryBoundary) {
  ASSERT_EQ(select(0), 0);
  EXPECT_EQ(Xcurevnt, 0);
  struct Boundary {
    int index;  // int of the definition
    const int* array;
    int field;
  };
  const Boundary boundaries[] = {
      {0, Xihdfld1, 1},   {40, Xihdfld1, 41},  {41, Xihdfld2, 1},   {245, Xihdfld2, 205}, {246, Xihdfld3, 1},
      {345, Xihdfld3, 100}, {346, Xihdfld5, 1}, {386, Xihdfld5, 41}, {387, Xihdfld6, 1},   {427, Xihdfld6, 41},
  };
  // Fields are 1-based, so field f sits at index f - 1. For example, {246, Xihdfld3, 1} means
  // definition int 246 must land in the first word of the third array.
  for (const Boundary& b : boundaries) EXPECT_EQ(b.array[b.field - 1], 1000 + b.index) << b.index;
  EXPECT_EQ(Xihdfld1[41], 0);  // the unused tail of the first array stays clear
  EXPECT_FLOAT_EQ(vorsk::float_field(Xihdfld4, 1), 0.5f);
  EXPECT_FLOAT_EQ(vorsk::float_field(Xihdfld4, 50), 25.0f);
  EXPECT_FLOAT_EQ(vorsk::float_field(Xihdfld4, 7), 3.5f);  // a set output range is kept
}

// The first two floats give an event range of 2.0 to 10.0 and field 7 is cleared. The expected
// result is that field 6 takes the start, 2.0, and field 7 takes the span, 10.0 - 2.0 = 8.0.
TEST_F(EventState, EmptyOutputRangeTakesTheEventRange) {
  floats_[0] = 2.0f;
  floats_[1] = 10.0f;
  floats_[6] = 0.0f;
  ASSERT_EQ(select(0), 0);
  EXPECT_FLOAT_EQ(vorsk::float_field(Xihdfld4, 6), 2.0f);
  EXPECT_FLOAT_EQ(vorsk::float_field(Xihdfld4, 7), 8.0f);
}

TEST_F(EventState, StoredEventReadsThroughTheStore) {
  // A negative event number does not select from the split arrays. The status is nonzero, yet
  // Xcurevnt still records the number asked for.
  EXPECT_NE(select(-1953), 0);
  EXPECT_EQ(Xcurevnt, -1953);
}

TEST_F(EventState, ServesFieldsByModeAndSub) {
  ASSERT_EQ(select(0), 0);
  Xiopfld1[267] = 2000000;
  vorsk::set_float_field(Xiopfld2, 200, 0.25f);

  std::vector<int> out(60, -7);
  // With mode 10, first 0 and count 0 copy the whole array. Sub 1 is 41 ints, so out[41] keeps its
  // fill value.
  EXPECT_EQ(serve(10, 1, 0, 0, out.data()), 0);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[40], 1040);
  EXPECT_EQ(out[41], -7);
  // Field 2 of the third array is definition int 247, because field 1 is int 246. So three words
  // from field 2 give 1247 to 1249.
  EXPECT_EQ(serve(10, 3, 2, 3, out.data()), 0);
  EXPECT_EQ(out[0], 1247);
  EXPECT_EQ(out[2], 1249);
  EXPECT_EQ(serve(10, 6, 0, 0, out.data()), 0);
  EXPECT_EQ(out[40], 1427);
  float reals[2] = {};
  EXPECT_EQ(serve(10, 4, 1, 2, reals), 0);
  EXPECT_FLOAT_EQ(reals[1], 1.0f);
  // Mode 0 serves the option arrays: sub 1 is Xiopfld1 and sub 2 is Xiopfld2. Field 268 is
  // Xiopfld1[267], which was set above.
  EXPECT_EQ(serve(0, 1, 268, 1, out.data()), 0);
  EXPECT_EQ(out[0], 2000000);
  EXPECT_EQ(serve(0, 2, 200, 1, reals), 0);
  EXPECT_FLOAT_EQ(reals[0], 0.25f);

  out.assign(60, -7);
  // For mode 10, count 0 means the whole array. For mode 0 with a nonzero first, the same count
  // copies nothing.
  EXPECT_EQ(serve(0, 1, 5, 0, out.data()), 0);  // a count below 1 copies nothing
  EXPECT_EQ(out[0], -7);
}

TEST_F(EventState, RejectsUnknownRequestsAndRangesOutsideTheArrays) {
  struct Case {
    int mode;
    int sub;
    int first;
    int count;
  };
  // Mode 10 serves only subs 1, 3, 4 and 6. Mode 0 serves only subs 1 and 2. The range cases run
  // one word past an array's end: 100 ints in the third array, 50 floats, 300 option ints and 200
  // option floats. They also cover field 0 with a nonzero count and a negative first field.
  const Case cases[] = {
      {10, 2, 1, 1},    {10, 5, 1, 1},  {10, 7, 1, 1},   {2, 1, 1, 1},     {0, 3, 1, 1},
      {10, 3, 100, 2},  {10, 3, 0, 1},  {10, 4, 50, 2},  {0, 1, 300, 2},   {0, 1, -5, 1},
      {0, 2, 200, 2},   {0, 1, 1, 301},
  };
  std::vector<int> out(400, -7);
  for (const Case& c : cases) {
    EXPECT_EQ(serve(c.mode, c.sub, c.first, c.count, out.data()), 5309) << c.mode << "/" << c.sub << "/" << c.first;
    // A rejected request must leave out untouched, so a partial copy would show here.
    EXPECT_EQ(out[0], -7);
  }
}

TEST(OptionFields, StoresOnlyInsideTheArrays) {
  vorsk::test::reset_state();
  const int value = 42;
  const float real = 1.5f;
  // Kind 1 stores into the 300 option ints and kind 2 into the 200 option floats, both by 1-based
  // field. Field 0, field 301, float field 201 and kind 3 all fall outside and must store nothing.
  tq_set_option_field(1, 0, &value);
  tq_set_option_field(1, 301, &value);
  tq_set_option_field(2, 201, &real);
  tq_set_option_field(3, 1, &value);
  for (int v : Xiopfld1) EXPECT_EQ(v, 0);
  for (int v : Xiopfld2) EXPECT_EQ(v, 0);
  tq_set_option_field(1, 300, &value);
  tq_set_option_field(2, 1, &real);
  EXPECT_EQ(Xiopfld1[299], 42);
  EXPECT_FLOAT_EQ(vorsk::float_field(Xiopfld2, 1), 1.5f);
  // A float keeps its exact bits, a NaN payload included.
  const unsigned bits = 0x7fc01234u;
  // The float path is given an int bit pattern. The stored word is read back with memcpy, so the
  // comparison is bit for bit rather than a float comparison.
  tq_set_option_field(2, 2, &bits);
  unsigned stored = 0;
  std::memcpy(&stored, &Xiopfld2[1], sizeof stored);
  EXPECT_EQ(stored, bits);
  // The option arrays are shared state, so they are cleared for the tests that follow.
  vorsk::test::reset_state();
}

}  // namespace
