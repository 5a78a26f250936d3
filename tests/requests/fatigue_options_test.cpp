// The fatigue and strength option record and its material check.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "base/base.hpp"
#include "requests/requests.hpp"
#include "test_host.hpp"
#include "vorsk/state.h"

namespace {

namespace st = vorsk::status;

// Gives each test cleared option arrays and a reset state. option(k, v) writes Xiopfld1 by 1-based
// field number. build() runs EVNFATO into a fresh 60-field record and returns the record with its
// status.
class FatigueOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    vorsk::test::reset_state();
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    std::memset(Xiopfld2, 0, sizeof Xiopfld2);
  }
  void TearDown() override { vorsk::test::reset_state(); }
  static void option(int k, int v) { Xiopfld1[k - 1] = v; }
  // Holds one built record. field(k) and real(k) read field k counted from 1. real copies the
  // stored bits into a float with memcpy instead of converting the integer value.
  struct Built {
    std::array<int, 60> record;
    int status;
    int field(int k) const { return record[k - 1]; }
    float real(int k) const {
      float f;
      std::memcpy(&f, &record[k - 1], sizeof f);
      return f;
    }
  };
  static Built build(int argument = 0) {
    Built b;
    // Fills the record with -7 so a field the call leaves alone stays distinguishable from one it
    // sets to zero.
    b.record.fill(-7);
    int context = 0;
    b.status = -1;
    EVNFATO(&context, nullptr, &argument, b.record.data(), &b.status);
    return b;
  }
};

// With Xevalmsk 2, EVNFATV still returns 0 but zeroes every entry of Xfatopt. This holds even
// though all 300 options are 5 and Xfatopt started at 9.
TEST_F(FatigueOptions, StrengthEvaluationLeavesTheRecordZero) {
  Xevalmsk = 2;
  for (int k = 1; k <= 300; ++k) option(k, 5);
  std::fill(std::begin(Xfatopt), std::end(Xfatopt), 9);
  int context = 0, argument = 0, status = -1;
  EVNFATV(&context, nullptr, &argument, &status);
  EXPECT_EQ(status, 0);
  for (int v : Xfatopt) EXPECT_EQ(v, 0);
}

// Each case gives option 164 (method), option 161 (first), option 166 and the call argument, then
// the expected status and field 9. For example, method 2 with first 1 gives field 9 = 1, but
// option 166 = 4 or argument 2 gives 3. Method 40 gives 77, the value of option 169.
TEST_F(FatigueOptions, DerivedFieldNineByMethod) {
  Xevalmsk = 3;
  struct Case {
    int method, first, f166, argument;
    int status, f9;
  };
  // Refusals return 5309 and are not checked further. Method 4 is refused with a first field of 0,
  // method 5 with a first field of 2, and method 6 with a first field of 1. Method 6 with a first
  // field of 0 passes with field 9 = 3.
  const Case cases[] = {
      {1, 0, 0, 0, 0, 3},  {1, 0, 0, 2, 0, 1},  {11, 1, 0, 0, 0, 3}, {2, 1, 0, 0, 0, 1},
      {2, 1, 4, 0, 0, 3},  {2, 1, 0, 2, 0, 3},  {3, 0, 0, 2, 0, 3},  {4, 1, 0, 2, 0, 1},
      {5, 1, 4, 2, 0, 3},  {4, 1, 0, 0, 0, 3},  {4, 0, 0, 0, 5309, -1}, {5, 2, 0, 2, 5309, -1},
      {6, 1, 0, 0, 5309, -1}, {6, 0, 0, 0, 0, 3}, {12, 0, 0, 0, 0, 1}, {12, 1, 0, 2, 0, 3},
      {25, 1, 0, 0, 0, 1}, {40, 1, 0, 0, 0, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " first " << c.first << " f166 " << c.f166
                                    << " q " << c.argument);
    // Every option a case depends on is rewritten here, so no value carries over from the previous
    // case.
    option(161, c.first);
    option(164, c.method);
    option(165, 2);
    option(166, c.f166);
    option(169, 77);
    const Built b = build(c.argument);
    EXPECT_EQ(b.status, c.status);
    // Fields are compared only after success. Field 5 is 0 for methods 21 to 29 and otherwise
    // option 165's 2. Field 3 is 1 exactly when the first field is not 1. Field 2 is always 1.
    if (c.status == 0) {
      EXPECT_EQ(b.field(9), c.f9);
      EXPECT_EQ(b.field(5), c.method >= 21 && c.method <= 29 ? 0 : 2);
      EXPECT_EQ(b.field(3), c.first != 1 ? 1 : 0);
      EXPECT_EQ(b.field(2), 1);
    }
  }
}

TEST_F(FatigueOptions, CopiesAndRealFields) {
  Xevalmsk = 3;
  // Setting option k to 1000 + k makes every copied field traceable, so field 40 = 1200 shows that
  // it came from option 200.
  for (int k = 161; k <= 200; ++k) option(k, 1000 + k);
  option(161, 1);
  option(164, 11);
  option(166, 1);
  // Options 140 to 144 get 40 to 44 and are expected in fields 43 to 47, each field holding its
  // own number minus 3.
  for (int k = 140; k <= 144; ++k) option(k, k - 100);
  option(201, 2);
  // With option 166 nonzero, the real in field 71 of Xiopfld2 is expected as a float in record
  // field 6.
  vorsk::set_float_field(Xiopfld2, 71, 2.5f);
  const Built b = build();
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.field(1), 1);
  EXPECT_EQ(b.field(40), 1200);
  EXPECT_EQ(b.field(4), 11);
  EXPECT_EQ(b.field(9), 3);
  EXPECT_EQ(b.field(50), 2);  // field 9 = 3 brings the kind of the second requirement
  for (int k = 43; k <= 47; ++k) EXPECT_EQ(b.field(k), k - 3);
  EXPECT_EQ(b.real(6), 2.5f);
  EXPECT_EQ(b.field(41), 0);
  EXPECT_EQ(b.field(60), 0);

  // Once option 166 is cleared and the method is 7, field 6 reads back as 0.0.
  option(166, 0);
  option(164, 7);
  EXPECT_EQ(build().real(6), 0.0f);
  EXPECT_EQ(build().field(43), 0);  // method 7 copies no fatigue material fields
}

// In a type-4 evaluation the method comes from option 118 (12), not option 164 (2). Reals 75 and
// 76 are expected in fields 48 and 49.
TEST_F(FatigueOptions, FatigueTypeFourTakesItsOwnMethodAndLimits) {
  Xevalmsk = 4;
  option(161, 0);
  option(164, 2);
  option(118, 12);
  vorsk::set_float_field(Xiopfld2, 75, 0.25f);
  vorsk::set_float_field(Xiopfld2, 76, 4.0f);
  const Built b = build();
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.field(1), 1);
  EXPECT_EQ(b.field(3), 0);
  EXPECT_EQ(b.field(4), 12);
  EXPECT_EQ(b.field(9), 1);  // method 12, not the option field's 2
  EXPECT_EQ(b.real(48), 0.25f);
  EXPECT_EQ(b.real(49), 4.0f);
}

// A type-4 evaluation's record as the host finds it in Xfatopt: field 1 is 1
// (so field 3 is 0), the method comes from field 118, fields 48 and 49 from
// the reals 75 and 76; field 9 follows the method as for a first field of 1;
// fields 43 to 47 follow option 164, not the method. A refused method leaves
// the record as far as it was built.
TEST_F(FatigueOptions, FatigueTypeFourRecordThroughTheRecordEntry) {
  Xevalmsk = 4;
  struct Case {
    const char* what;
    int method, argument, f166, f164;
    int status, f5, f6_bits, f9, f43, f50;
  };
  // Expected field-6 values are compared as raw integers. A successful real copy therefore shows
  // as these bits, while the refused case shows option 166's plain integer 5.
  const int kReal25 = 0x40200000;  // the bits of 2.5f
  const Case cases[] = {
      {"method 12", 12, 0, 0, 2, 0, 1165, 0, 1, 0, 0},
      {"method 12 with q", 12, 2, 0, 2, 0, 1165, 0, 3, 0, 7},
      {"method 2, field 6 zero", 2, 0, 0, 2, 0, 1165, 0, 1, 0, 0},
      {"method 2, field 6 set: the real 71", 2, 0, 4, 2, 0, 1165, kReal25, 3, 0, 7},
      {"method 4 with q", 4, 2, 0, 2, 0, 1165, 0, 1, 0, 0},
      {"method 25 clears field 5", 25, 0, 0, 2, 0, 0, 0, 1, 0, 0},
      {"another method keeps field 9", 7, 0, 0, 2, 0, 1165, 0, 1169, 0, 0},
      {"option 164 of 11 copies 140 to 144", 12, 0, 0, 11, 0, 1165, 0, 1, 40, 0},
      {"method 6 is refused after the type-4 fields", 6, 0, 5, 2, st::kInvalid, 1165, 5, 1169, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Xfatopt[6] = 1167 and Xfatopt[39] = 1200 trace back to options 167 and 200 through the 1000
    // + k pattern.
    for (int k = 161; k <= 200; ++k) option(k, 1000 + k);
    for (int k = 140; k <= 144; ++k) option(k, k - 100);
    option(118, c.method);
    option(164, c.f164);
    option(166, c.f166);
    // Option 201's 7 is expected in field 50 only in cases where field 9 comes out as 3.
    option(201, 7);
    vorsk::set_float_field(Xiopfld2, 71, 2.5f);
    vorsk::set_float_field(Xiopfld2, 75, 0.25f);
    vorsk::set_float_field(Xiopfld2, 76, 4.0f);
    // Prefilling with 9 exposes fields the entry leaves stale. Field 60 must still read 0.
    std::fill(std::begin(Xfatopt), std::end(Xfatopt), 9);
    int context = 0, argument = c.argument, status = -1;
    EVNFATV(&context, nullptr, &argument, &status);
    EXPECT_EQ(status, c.status);
    const auto real = [](int bits) {
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    };
    // Xfatopt is indexed from 0, so Xfatopt[k - 1] is record field k.
    EXPECT_EQ(Xfatopt[0], 1);
    EXPECT_EQ(Xfatopt[1], 1);
    EXPECT_EQ(Xfatopt[2], 0);
    EXPECT_EQ(Xfatopt[3], c.method);
    EXPECT_EQ(Xfatopt[4], c.f5);
    EXPECT_EQ(Xfatopt[5], c.f6_bits);
    EXPECT_EQ(Xfatopt[6], 1167);
    EXPECT_EQ(Xfatopt[8], c.f9);
    EXPECT_EQ(Xfatopt[39], 1200);
    EXPECT_EQ(Xfatopt[42], c.f43);
    // Field 47 holds option 144's 44 only when the copy of options 140 to 144 happened, which the
    // case marks through f43.
    EXPECT_EQ(Xfatopt[46], c.f43 == 0 ? 0 : 44);
    EXPECT_EQ(real(Xfatopt[47]), 0.25f);
    EXPECT_EQ(real(Xfatopt[48]), 4.0f);
    EXPECT_EQ(Xfatopt[49], c.f50);
    EXPECT_EQ(Xfatopt[59], 0);
  }
}

// Method 6 with a first field of 1 is refused with kInvalid. Xfatopt still shows option 170's 33
// in field 10 and 0 in field 60.
TEST_F(FatigueOptions, FailedBuildStillLeavesTheRecord) {
  Xevalmsk = 3;
  option(161, 1);
  option(164, 6);
  option(170, 33);
  std::fill(std::begin(Xfatopt), std::end(Xfatopt), 9);
  int context = 0, argument = 0, status = -1;
  EVNFATV(&context, nullptr, &argument, &status);
  EXPECT_EQ(status, st::kInvalid);
  EXPECT_EQ(Xfatopt[9], 33);  // copied although the record was refused
  EXPECT_EQ(Xfatopt[59], 0);
}

// The material lookup zeroes all 32 floats, which were prefilled with 3.0, and reports 0 for
// material number 5.
TEST_F(FatigueOptions, MaterialRecordIsHandedOutCleared) {
  std::array<float, 32> m;
  m.fill(3.0f);
  int context = 0, number = 5, status = -1;
  evn_get_fatigue_material(&context, nullptr, &number, m.data(), &status);
  EXPECT_EQ(status, 0);
  for (float v : m) EXPECT_EQ(v, 0.0f);

  // A fatigue evaluation with a material number passes, whatever the check says.
  Xevalmsk = 3;
  // Option 140 carries material number 5. The evaluation passes, and field 4 is option 164's
  // method 2.
  option(140, 5);
  option(164, 2);
  int argument = 0;
  EVNFATV(&context, nullptr, &argument, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Xfatopt[3], 2);
}

// evn_check_fatigue_material is checked against a hand-built record and 32-member material. Status
// is 5305 when a requirement fails and 0 otherwise.
TEST_F(FatigueOptions, MaterialRequirements) {
  auto real_bits = [](float f) {
    int b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  };
  struct Case {
    const char* name;
    int method, f5, f7, f9, f50;
    std::array<std::pair<int, float>, 5> members;  // (member from 1, value); member 0 unused
    float f48, f49;
    int status;
  };
  // T is a tiny positive float. An exponent in member 15 equal to T fails while -0.1 passes. An m5
  // of T passes for method 4. A field-49 real of T fails for method 30.
  const float T = 1e-34f;
  const Case cases[] = {
      {"curve out of range", 5, 0, 9, 0, 0, {}, 0, 0, 5305},
      {"curve in range", 5, 0, 8, 0, 0, {}, 0, 0, 0},
      {"method 5 data kind 4", 5, 4, 1, 0, 0, {}, 0, 0, 5305},
      {"method 2 negative exponents", 2, 0, 0, 0, 0, {{{1, 1}, {14, 2}, {15, -0.1f}, {16, 3}, {17, -0.5f}}}, 0, 0, 0},
      {"method 2 exponent at the limit", 2, 0, 0, 0, 0, {{{1, 1}, {14, 2}, {15, T}, {16, 3}, {17, -0.5f}}}, 0, 0,
       5305},
      {"method 4 m5 at the limit", 4, 0, 0, 0, 0, {{{1, 1}, {12, 1}, {13, 1}, {4, 1}, {5, T}}}, 0, 0, 0},
      {"method 1 cleared", 1, 0, 0, 0, 0, {}, 0, 0, 5305},
      {"method 1 data kind 2", 1, 2, 0, 0, 0, {{{14, 1}, {3, 1}}}, 0, 0, 0},
      {"method 11 data kind 3", 11, 3, 0, 0, 0, {}, 0, 0, 5305},
      {"method 12 no data kind", 12, 0, 0, 0, 0, {}, 0, 0, 0},
      {"second requirement", 12, 0, 0, 3, 2, {}, 0, 0, 5305},
      {"second requirement met", 12, 0, 0, 3, 2, {{{1, 1}}}, 0, 0, 0},
      {"second requirement kind 1", 12, 0, 0, 3, 1, {{{1, 1}, {11, 1}, {12, 1}}}, 0, 0, 0},
      {"second requirement kind 5", 12, 0, 0, 3, 5, {{{1, 1}}}, 0, 0, 5305},
      {"other method reals", 30, 0, 0, 0, 0, {}, 1.0f, 2.0f, 0},
      {"other method small real", 30, 0, 0, 0, 0, {}, 1.0f, T, 5305},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<int, 60> record{};
    record[3] = c.method;
    record[4] = c.f5;
    record[6] = c.f7;
    record[8] = c.f9;
    record[49] = c.f50;
    record[47] = real_bits(c.f48);
    record[48] = real_bits(c.f49);
    std::array<float, 32> m{};
    // Unused pairs in the fixed-size array default to (0, 0.0f), so the k > 0 test skips them
    // instead of writing m[-1].
    for (auto [k, v] : c.members)
      if (k > 0) m[k - 1] = v;
    int status = -1;
    evn_check_fatigue_material(record.data(), m.data(), &status);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
