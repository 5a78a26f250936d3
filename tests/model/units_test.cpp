// Units: known-unit lookups, event codes and the conversion helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "korba/korba.h"
#include "model/model.hpp"
#include "test_host.hpp"

namespace {

// Starts from GRAFEL_UNIT_init_unit_info so every field except quantity and unit keeps its
// initialised default; the tests below depend on that, for example on squared staying unset.
GRAFEL_unit_info_s info(int quantity, int unit) {
  GRAFEL_unit_info_s u;
  GRAFEL_UNIT_init_unit_info(&u);
  u.quantity = quantity;
  u.unit = unit;
  return u;
}

// Pins the table at 93 rows and spot-checks single rows by index. Adding, dropping or reordering a
// row breaks these checks even when the row's values are right. EXPECT_EQ on the doubles is exact,
// so the stored scale and offset must be exactly these literals.
TEST(KnownUnitTable, HasItsRowsInOrder) {
  const auto table = vorsk::model::known_unit_table();
  ASSERT_EQ(table.size(), 93u);
  EXPECT_EQ(table[0].quantity, 0);
  EXPECT_EQ(table[33].unit, 28);
  EXPECT_EQ(table[33].scale, 9.8);
  EXPECT_EQ(table[13].offset, 32.0);
  EXPECT_EQ(table[78].quantity, 19);
  EXPECT_EQ(table[92].unit, 79);
  EXPECT_EQ(table[92].time_unit, 11);
}

// Each case pairs a quantity with a three-entry system and expects the unit that system uses for
// that quantity. A result of 0 means no known unit, as for quantity 99 or a system entry of 0.
TEST(KnownUnit, LooksUpTheSystemsOwnUnit) {
  struct Case {
    int quantity;
    int system[3];
    int unit;
  } cases[] = {
      {13, {1, 15, 8}, 42},  // not 45, whose scale is 100000
      {2, {2, 18, 8}, 5},    {12, {4, 89, 8}, 39}, {1, {2, 15, 8}, 2},  {1, {0, 15, 8}, 0},
      {6, {2, 18, 8}, 18},   {3, {1, 15, 9}, 9},   {3, {1, 15, 0}, 0},  {8, {1, 15, 8}, 24},
      {8, {2, 18, 8}, 25},   {14, {2, 18, 8}, 48}, {2, {4, 17, 8}, 91}, {2, {3, 15, 8}, 0},
      {21, {4, 89, 8}, 64},  {99, {1, 15, 8}, 0},
  };
  // The streamed quantity and system identify which row of the case table failed, since the loop
  // gives no other index.
  for (const Case& c : cases) {
    EXPECT_EQ(TQ_ask_known_unit(c.quantity, c.system), c.unit)
        << c.quantity << " in {" << c.system[0] << ", " << c.system[1] << ", " << c.system[2] << "}";
  }
}

// An out-of-list code still maps to a unit: 1, 11, 15, 5 and 8 for slots 0 to 4. Slot 5 lies past
// the five codes and gives 0.
TEST(EventCodes, MapToUnitsAndBack) {
  int codes[5] = {2, 7, 9, 2, 3};  // all outside their lists
  EXPECT_EQ(ask_zorbin_unit(codes, 0), 1);
  EXPECT_EQ(ask_zorbin_unit(codes, 1), 11);
  EXPECT_EQ(ask_zorbin_unit(codes, 2), 15);
  EXPECT_EQ(ask_zorbin_unit(codes, 3), 5);
  EXPECT_EQ(ask_zorbin_unit(codes, 4), 8);
  EXPECT_EQ(ask_zorbin_unit(codes, 5), 0);

  // Round trip over every listed length, mass and temperature choice. set_zorbin_unit returns 0
  // and writes codes that ask_zorbin_unit maps back through slots 0, 2 and 4. It also sets slot 1
  // to 0, and the result agrees with chk_zorbin_op2_unit.
  for (int length : {1, 2, 3, 4}) {
    for (int mass : {15, 16, 17, 18, 19, 89}) {
      for (int temperature : {8, 9, 10}) {
        GRAFEL_op2_unit_s op2{length, mass, temperature};
        int back[5] = {-1, -1, -1, -1, -1};
        EXPECT_EQ(set_zorbin_unit(&op2, back), 0);
        EXPECT_EQ(back[1], 0);
        EXPECT_EQ(ask_zorbin_unit(back, 0), length);
        EXPECT_EQ(ask_zorbin_unit(back, 2), mass);
        EXPECT_EQ(ask_zorbin_unit(back, 4), temperature);
        EXPECT_EQ(chk_zorbin_op2_unit(back, &op2), 0);
      }
    }
  }
  // Units found in no list are written as code 11 in slots 0, 2, 3 and 4. Slot 0 then reads back
  // as 1, the same fallback an out-of-list code gave above.
  GRAFEL_op2_unit_s odd{66, 77, 88};
  int back[5];
  set_zorbin_unit(&odd, back);
  EXPECT_EQ(back[0], 11);
  EXPECT_EQ(back[2], 11);
  EXPECT_EQ(back[3], 11);
  EXPECT_EQ(back[4], 11);
  EXPECT_EQ(ask_zorbin_unit(back, 0), 1);

  // Codes that differ only in slots 3 and 4 still agree with the SI system (result 0). A different
  // code in slot 0 or slot 2 disagrees (result 1).
  GRAFEL_op2_unit_s si{1, 15, 8};
  int other_force_and_temperature[5] = {0, 0, 0, 3, 2};
  EXPECT_EQ(chk_zorbin_op2_unit(other_force_and_temperature, &si), 0);
  int millimetre[5] = {1, 0, 0, 0, 0};
  EXPECT_EQ(chk_zorbin_op2_unit(millimetre, &si), 1);
  int tonne[5] = {0, 0, 3, 0, 0};
  EXPECT_EQ(chk_zorbin_op2_unit(tonne, &si), 1);
}

// A millimetre-to-metre transfer scales the floats in place and returns 1, leaving the pointer
// unchanged. Each product is formed in double and rounded back to float, so 1000 becomes 1 and -2
// becomes float(-0.002). The third expectation repeats that double step exactly.
TEST(Transfer, ConvertsInPlaceOrReportsNothingDone) {
  GRAFEL_unit_info_s mm = info(1, 2);
  GRAFEL_unit_info_s m = info(1, 1);
  GRAFEL_unit_info_s kg = info(6, 15);
  float values[3] = {1000.0f, -2.0f, 0.1f};
  float* p = values;
  EXPECT_EQ(op2_unit_transfer(&mm, &m, 3, &p), 1);
  EXPECT_EQ(p, values);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], static_cast<float>(-2.0 * 0.001));
  EXPECT_EQ(values[2], static_cast<float>(static_cast<double>(0.1f) * 0.001));

  // A copy of the converted values, so the byte comparison below can prove that the next two calls
  // changed nothing.
  const float before[3] = {values[0], values[1], values[2]};
  EXPECT_EQ(op2_unit_transfer(&m, &m, 3, &p), 0);  // identity
  EXPECT_EQ(op2_unit_transfer(&m, &kg, 3, &p), 0);  // not matched
  EXPECT_EQ(std::memcmp(before, values, sizeof before), 0);
  // The return value reflects the unit pair, not whether any value was written. A count of 0 with
  // different units still returns 1.
  EXPECT_EQ(op2_unit_transfer(&mm, &m, 0, &p), 1);  // count 0, different units

  // The same call also takes a double array. Kelvin from Celsius uses scale 1 with offset 273.15,
  // so 0 becomes 273.15 and 100 becomes 373.15. A scale of 1 alone does not count as nothing to
  // do.
  GRAFEL_unit_info_s c = info(3, 8);
  GRAFEL_unit_info_s k = info(3, 10);
  double temperatures[2] = {0.0, 100.0};
  double* q = temperatures;
  EXPECT_EQ(op2_unit_transfer(&c, &k, 2, &q), 1);  // scale 1 with an offset still converts
  EXPECT_DOUBLE_EQ(temperatures[0], 273.15);
  EXPECT_DOUBLE_EQ(temperatures[1], 373.15);
}

// For the system {2, 18, 8}, stresses given in pascals are divided down by 1e6: 250e6 becomes 250
// and 400e6 becomes 400. For the SI system the exact EXPECT_EQ shows the yield is left untouched.
TEST(StressLimits, PascalToTheOp2Unit) {
  GRAFEL_op2_unit_s mm_t{2, 18, 8};
  float yield = 250e6f;
  float ultimate = 400e6f;
  TQ_yield_ultimate_stress_in_OP2_unit(&yield, &ultimate, &mm_t);
  EXPECT_FLOAT_EQ(yield, 250.0f);
  EXPECT_FLOAT_EQ(ultimate, 400.0f);
  GRAFEL_op2_unit_s si{1, 15, 8};
  yield = 3.0f;
  TQ_yield_ultimate_stress_in_OP2_unit(&yield, &ultimate, &si);
  EXPECT_EQ(yield, 3.0f);
}

TEST(ModalMass, MassOnceLengthTwiceThroughSinglePrecision) {
  GRAFEL_op2_unit_s mm_t{2, 18, 8};
  int si_codes[5] = {0, 0, 0, 0, 0};
  double mass = 2.0;
  EXPECT_EQ(TQ_modal_mass_unit_transfer(&mm_t, si_codes, &mass), 0);
  // kg -> t (1e-3), then m -> mm twice (1e6): 2e3, each step rounded to float.
  float expected = 2.0f;
  // Building the expected value with the same three float roundings, in the same order, is what
  // lets the exact EXPECT_EQ below hold.
  expected = static_cast<float>(static_cast<double>(expected) * 1e-3);
  expected = static_cast<float>(static_cast<double>(expected) * 1e3);
  expected = static_cast<float>(static_cast<double>(expected) * 1e3);
  EXPECT_EQ(mass, static_cast<double>(expected));

  // From SI to SI, 0.1 comes back as double(0.1f). The value still passes through single precision
  // even though no scaling applies.
  GRAFEL_op2_unit_s si{1, 15, 8};
  mass = 0.1;
  TQ_modal_mass_unit_transfer(&si, si_codes, &mass);
  EXPECT_EQ(mass, static_cast<double>(0.1f));
}

// Inputs for TQ_excitation_unit_convert, which takes every field by pointer. kind_after is the
// kind expected once the call has had the chance to rewrite kind.
struct ExcitationCase {
  const char* what;
  int analysis;
  int kind;
  int type;
  int rotational;
  int codes[5];
  GRAFEL_op2_unit_s op2;
  float value;
  float expected;
  int kind_after;
};

// A case prints as its name, which also names its test.
void PrintTo(const ExcitationCase& c, std::ostream* os) { *os << c.what; }

class ExcitationTest : public ::testing::TestWithParam<ExcitationCase> {};

// GetParam is copied so the call can write through pointers into its own case. count is 1, so only
// values[0] is checked.
TEST_P(ExcitationTest, ConvertsEventUnitsToOp2Units) {
  ExcitationCase c = GetParam();
  float values[2] = {c.value, c.value};
  int count = 1;
  EXPECT_EQ(TQ_excitation_unit_convert(&c.analysis, &c.kind, &c.type, &c.rotational, c.codes, &count, values,
                                       &c.op2),
            0);
  EXPECT_FLOAT_EQ(values[0], c.expected) << c.what;
  EXPECT_EQ(c.kind, c.kind_after) << c.what;
}

// Examples: 1.5 m becomes 1500 mm. With codes {1, 0, 3, 0, 0}, an acceleration of 2000 scales by
// 1e-3 to 2, while the PSD analysis (4) squares that factor, so 1e6 becomes 1. A rotational
// displacement stays 0.5, and kind 17 passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, ExcitationTest,
    ::testing::Values(
        ExcitationCase{"DisplacementMetresToMillimetres", 2, 8, 2, 0, {0, 0, 0, 0, 0}, {2, 18, 8}, 1.5f, 1500.0f, 8},
        ExcitationCase{"AccelerationGoesAsLength", 2, 12, 2, 0, {1, 0, 3, 0, 0}, {1, 15, 8}, 2000.0f, 2.0f, 8},
        ExcitationCase{"RotationStaysRadians", 2, 8, 2, 1, {0, 0, 0, 0, 0}, {2, 18, 8}, 0.5f, 0.5f, 8},
        ExcitationCase{"ForceNewtonsToPoundsForce", 2, 13, 2, 0, {0, 0, 0, 0, 0}, {3, 19, 8}, 4.4482216152605f, 1.0f,
                       13},
        ExcitationCase{"MomentNewtonMetresToNewtonMillimetres", 3, 13, 2, 1, {0, 0, 0, 0, 0}, {2, 18, 8}, 2.0f, 2000.0f,
                       13},
        ExcitationCase{"MomentKind", 2, 26, 2, 0, {0, 0, 0, 0, 0}, {2, 18, 8}, 2.0f, 2000.0f, 26},
        ExcitationCase{"DisplacementPsdSquaresTheFactor", 4, 8, 2, 0, {1, 0, 3, 0, 0}, {1, 15, 8}, 1e6f, 1.0f, 8},
        ExcitationCase{"OtherKindsPass", 2, 17, 2, 0, {1, 0, 0, 0, 0}, {1, 15, 8}, 5.0f, 5.0f, 17}),
    [](const auto& info) { return std::string(info.param.what); });

// The factor starts at 1 and comes back as the millimetre-to-metre factor 0.001. The kind is
// rewritten from 11 to 8.
TEST(ModalDisplacement, ConvertsOp2UnitsToEventUnits) {
  GRAFEL_op2_unit_s mm_t{2, 18, 8};
  int si_codes[5] = {0, 0, 0, 0, 0};
  int kind = 11;
  int type = 2;
  int rotational = 0;
  float factor = 1.0f;
  EXPECT_EQ(TQ_modal_disp_unit_convert(&kind, &type, &rotational, &factor, si_codes, &mm_t), 0);
  EXPECT_EQ(kind, 8);
  EXPECT_FLOAT_EQ(factor, 0.001f);
}

// A one-record file whose header gives the unit words of its axes; ints[3] carries the record
// number asked for as 1 below.
TEST(AfuDataToSi, ConvertsTheChosenAxis) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("si.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  h.ints[3] = 1;
  h.control[11] = 2;
  h.control[12] = 1;
  h.control[13] = 1;
  h.control[14] = 17;  // abscissa: time in minutes
  h.control[60] = 12;
  h.control[19] = 8;   // ordinate: displacement in mm
  h.control[61] = 2;
  const float y[1] = {1};
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, nullptr, y, 1, 1, 0), MRN_OK);
  double values[2] = {3.0, 4.0};
  double* p = values;
  // Axis 1 is the ordinate in mm, so 3 and 4 become 0.003 and 0.004 metres.
  EXPECT_EQ(TQ_convert_afu_data_to_si(file.c_str(), 1, 1, 2, &p), 0);
  EXPECT_DOUBLE_EQ(values[0], 0.003);
  EXPECT_DOUBLE_EQ(values[1], 0.004);
  // Axis 0 acts on the value already converted, in minutes: 0.003 × 60 = 0.18 s.
  EXPECT_EQ(TQ_convert_afu_data_to_si(file.c_str(), 1, 0, 1, &p), 0);
  EXPECT_DOUBLE_EQ(values[0], 0.18);
  values[0] = 5.0;
  // An axis with no unit, and an axis index of 7, both return 0 and leave the value at 5. Asking
  // for a missing record gives MRN_ERR_NO_RECORD.
  EXPECT_EQ(TQ_convert_afu_data_to_si(file.c_str(), 1, 2, 1, &p), 0);  // no unit on axis 2
  EXPECT_EQ(TQ_convert_afu_data_to_si(file.c_str(), 1, 7, 1, &p), 0);
  EXPECT_EQ(values[0], 5.0);
  EXPECT_EQ(TQ_convert_afu_data_to_si(file.c_str(), 2, 1, 1, &p), MRN_ERR_NO_RECORD);
}

}  // namespace
