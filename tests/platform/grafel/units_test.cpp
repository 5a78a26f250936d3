// The unit service: database, matching and converters.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "grafel/grafel.h"
#include "korba/korba.h"

namespace {

// squared marks a spectral-density form of the unit. The tests expect it to square the plain
// conversion factor.
GRAFEL_unit_info_s info(int quantity, int unit, bool squared = false) {
  GRAFEL_unit_info_s u;
  GRAFEL_UNIT_init_unit_info(&u);
  u.quantity = quantity;
  u.unit = unit;
  u.squared = squared ? 1 : 0;
  return u;
}

struct Conversion {
  const char* what;
  int quantity;
  int from;
  int to;
  bool squared;
  double scale;
  double offset;
};

// A case prints as its name, which also names its test.
void PrintTo(const Conversion& c, std::ostream* os) { *os << c.what; }

class ConverterTest : public ::testing::TestWithParam<Conversion> {};

// factor starts at identity so a success that wrote nothing would still fail. The scale is checked
// to a relative 1e-12 and the offset to an absolute 1e-9.
TEST_P(ConverterTest, GivesScaleAndOffset) {
  const Conversion& c = GetParam();
  GRAFEL_unit_info_s from = info(c.quantity, c.from, c.squared);
  GRAFEL_unit_info_s to = info(c.quantity, c.to, c.squared);
  ASSERT_TRUE(GRAFEL_UNIT_is_matched(&from, &to)) << c.what;
  double factor[2] = {1.0, 0.0};
  ASSERT_EQ(GRAFEL_UNIT_ask_converter(&from, &to, factor), 0);
  EXPECT_NEAR(factor[0], c.scale, std::fabs(c.scale) * 1e-12) << c.what;
  EXPECT_NEAR(factor[1], c.offset, 1e-9) << c.what;
}

// The squared rows square the plain scale: mm to m gives (1e-3)² = 1e-6, and g to m/s² gives
// 9.80665². A unit converted to itself gives 1 with no offset.
INSTANTIATE_TEST_SUITE_P(
    Table, ConverterTest,
    ::testing::Values(Conversion{"MillimetresToMetres", 1, 2, 1, false, 1e-3, 0},
                      Conversion{"FeetToInches", 1, 4, 3, false, 12, 0},
                      Conversion{"TonnesToKilograms", 6, 18, 15, false, 1000, 0},
                      Conversion{"SlugsToPoundsMass", 6, 89, 17, false, 32.174048556430446, 0},
                      Conversion{"PoundsForceToNewtons", 2, 7, 5, false, 4.4482216152605, 0},
                      Conversion{"NewtonsToMillinewtons", 2, 5, 6, false, 1000, 0},
                      Conversion{"MegapascalsToPascals", 13, 41, 42, false, 1e6, 0},
                      Conversion{"PsiToKilopascals", 13, 43, 40, false, 6.894757293168361, 0},
                      Conversion{"GToMillimetresPerSecondSquared", 8, 28, 25, false, 9806.65, 0},
                      Conversion{"PsdOfMillimetresToPsdOfMetres", 1, 2, 1, true, 1e-6, 0},
                      Conversion{"PsdOfGToPsdOfMetresPerSecondSquared", 8, 28, 24, true, 9.80665 * 9.80665, 0},
                      Conversion{"CelsiusToFahrenheit", 3, 8, 9, false, 1.8, 32},
                      Conversion{"FahrenheitToCelsius", 3, 9, 8, false, 1 / 1.8, -32 / 1.8},
                      Conversion{"CelsiusToKelvin", 3, 8, 10, false, 1, 273.15},
                      Conversion{"DegreesToRadians", 9, 30, 29, false, 3.14159265358979323846 / 180, 0},
                      Conversion{"SameUnit", 1, 3, 3, false, 1, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// Every refused pair is refused by both calls. ask_converter returns 1 and leaves the caller's
// factor array exactly as it was (7 and 8).
TEST(Matching, RefusesUnitsThatCannotConvert) {
  struct Case {
    GRAFEL_unit_info_s from;
    GRAFEL_unit_info_s to;
  } cases[] = {
      {info(1, 1), info(6, 15)},       // length against mass
      {info(0, 2), info(0, 15)},       // quantity left open, units still disagree
      {info(1, 1), info(1, 999)},      // unknown unit
      {info(1, 0), info(1, 0)},        // no unit
      {info(6, 1), info(6, 2)},        // descriptor quantity not the units'
      {info(1, 2, true), info(1, 1)},  // squared against plain
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(GRAFEL_UNIT_is_matched(&c.from, &c.to));
    double factor[2] = {7.0, 8.0};
    EXPECT_EQ(GRAFEL_UNIT_ask_converter(&c.from, &c.to, factor), 1);
    EXPECT_EQ(factor[0], 7.0);
    EXPECT_EQ(factor[1], 8.0);
  }
  // With quantity 0 on both sides, convertible units such as mm and m still match. Only
  // disagreeing units (2 against 15, above) are refused.
  GRAFEL_unit_info_s open_from = info(0, 2);
  GRAFEL_unit_info_s open_to = info(0, 1);
  EXPECT_TRUE(GRAFEL_UNIT_is_matched(&open_from, &open_to));
}

// Ids 1 to 79 and 89 to 91 all have a quantity, while 0 and 80 do not. An unknown id also has no
// name (null).
TEST(Database, CoversEveryUnitOfTheLibraryTables) {
  for (int id = 1; id <= 79; ++id) EXPECT_NE(GRAFEL_UNIT_ask_quantity(id), 0) << id;
  for (int id : {89, 90, 91}) EXPECT_NE(GRAFEL_UNIT_ask_quantity(id), 0) << id;
  EXPECT_EQ(GRAFEL_UNIT_ask_quantity(0), 0);
  EXPECT_EQ(GRAFEL_UNIT_ask_quantity(80), 0);
  EXPECT_STREQ(GRAFEL_UNIT_ask_name(2), "mm");
  EXPECT_EQ(GRAFEL_UNIT_ask_name(500), nullptr);
}

// Words 0 and 1 set the abscissa's quantity and unit, and words 6 and 7 set the ordinate's. Word
// 8's value 2 makes the ordinate squared. Only the ordinate receives a text. The live-block check
// shows that freeing both infos releases what loading took.
TEST(AfuUnits, LoadsAbscissaAndOrdinateFromTheUnitWords) {
  const long live = SM_ask_live_blocks();
  GRAFEL_afu_units_s units{};
  units.words[0] = 17;  // time
  units.words[1] = 11;
  units.words[6] = 12;  // acceleration
  units.words[7] = 28;
  units.words[8] = 2;   // PSD qualifier, not rotational
  char text[] = "G^2/Hz";
  units.ordinate_text = text;
  GRAFEL_unit_info_s x;
  GRAFEL_unit_info_s y;
  GRAFEL_UNIT_init_unit_info(&x);
  GRAFEL_UNIT_init_unit_info(&y);
  ASSERT_EQ(GRAFEL_UNIT_load_afu_units(9, &units, &x, &y), 0);
  EXPECT_EQ(x.quantity, 4);
  EXPECT_EQ(x.unit, 11);
  EXPECT_EQ(x.text, nullptr);
  EXPECT_EQ(y.quantity, 8);
  EXPECT_EQ(y.unit, 28);
  EXPECT_EQ(y.squared, 1);
  ASSERT_NE(y.text, nullptr);
  EXPECT_STREQ(y.text, "G^2/Hz");
  GRAFEL_UNIT_free_unit_info(&x);
  GRAFEL_UNIT_free_unit_info(&y);
  EXPECT_EQ(SM_ask_live_blocks(), live);
}

TEST(RecordSource, FreeReleasesEverythingItHolds) {
  const long live = SM_ask_live_blocks();
  GRAFEL_record_src_s source;
  GRAFEL_init_record_src(&source);
  source.kind = GRAFEL_RECORD_SRC_ARRAY;
  source.array = static_cast<GRAFEL_arr_record_s*>(SM_alloc(sizeof(GRAFEL_arr_record_s)));
  GRAFEL_init_arr_record(source.array);
  source.array->abscissas = static_cast<double*>(SM_calloc(4, sizeof(double)));
  source.array->ordinates = static_cast<double*>(SM_calloc(4, sizeof(double)));
  source.array->name = SM_string_copy("R1");
  source.array->ordinate_unit = static_cast<GRAFEL_unit_info_s*>(SM_alloc(sizeof(GRAFEL_unit_info_s)));
  GRAFEL_UNIT_init_unit_info(source.array->ordinate_unit);
  source.array->ordinate_unit->text = SM_string_copy("mm");
  GRAFEL_free_record_src(&source);
  EXPECT_EQ(source.array, nullptr);
  EXPECT_EQ(SM_ask_live_blocks(), live);
}

}  // namespace
