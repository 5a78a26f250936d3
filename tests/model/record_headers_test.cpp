// Function-record headers: the blocks of a response record, component labels
// and header values read back.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "sorpa/sorpa.h"
#include "test_host.hpp"

namespace {

using vorsk::status::kHeaderError;

// ccvstp packs a short label into one int word. This lets a label be compared with a control word
// directly.
int packed(const char* label) {
  int w = 0;
  ccvstp(label, &w);
  return w;
}

// agtfuc copies text field number field into an 81-byte buffer with a length of 80. The result is
// taken up to its terminating NUL.
std::string text_of(const int* control, const int* companion, int field) {
  char text[81];
  const int length = 80;
  int status = 0;
  agtfuc(&field, control, companion, text, &length, &status);
  return text;
}

float float_word(const int* control, int k) {
  float v = 0;
  std::memcpy(&v, &control[k - 1], sizeof v);
  return v;
}

// Integer options are written to Xiopfld1[field - 1]. Float options go through set_float_field
// into Xiopfld2.
void set_option(int field, int value) { Xiopfld1[field - 1] = value; }
void set_float_option(int field, float value) { vorsk::set_float_field(Xiopfld2, field, value); }

// The inputs come first, then the expected control words, where -1 means that word is skipped. The
// two packed labels and two texts are always checked.
struct HeaderCase {
  const char* what;
  int kind, quantity, component, recovery, element, node, direction, spacing;
  // expected words (-1: not checked)
  int w5, w12, w15, w20, w21, w62, w63;
  const char* label7;
  const char* label10;
  const char* text2005;
  const char* text2025;
};

// A case prints as its name, which also names its test.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class Header : public ::testing::TestWithParam<HeaderCase> {
 protected:
  // Every header case starts from reset state with option 82 = -1 and option 279 = 3.
  void SetUp() override {
    vorsk::test::reset_state();
    set_option(82, -1);
    set_option(279, 3);
  }
};

TEST_P(Header, BuildsTheBlocks) {
  const HeaderCase& c = GetParam();
  int control[128], companion[128], scratch = 0, unused = 0, status = -1;
  const int word6 = 0, points = 11;
  const float position[3] = {1.0f, -2.5f, 3.0f};
  const float first = 0.0f, step = 0.5f;
  const GRAFEL_op2_unit_s mm_t{2, 18, 8};
  // Filling with 0x55 bytes makes any word DUFHDCR leaves unwritten read 0x55555555. So control[1]
  // == 0 proves word 2 was actually written.
  std::memset(control, 0x55, sizeof control);
  DUFHDCR(&c.kind, &scratch, &c.quantity, &c.spacing, &word6, &c.component, position, &c.node, &c.direction, &points,
          &first, &step, &unused, &unused, control, companion, &c.element, &c.recovery, &mm_t, &status);
  ASSERT_EQ(status, 0) << c.what;
  const int expected[][2] = {{5, c.w5}, {12, c.w12}, {15, c.w15}, {20, c.w20}, {21, c.w21}, {62, c.w62}, {63, c.w63}};
  for (const auto& [k, v] : expected) {
    if (v >= 0) {
      EXPECT_EQ(control[k - 1], v) << c.what << ": word " << k;
    }
  }
  // The labels sit at words 7 and 10, spacing at word 13, the point count at word 14, and the step
  // at float word 98.
  EXPECT_EQ(control[6], packed(c.label7)) << c.what;
  EXPECT_EQ(control[9], packed(c.label10)) << c.what;
  EXPECT_EQ(control[12], c.spacing);
  EXPECT_EQ(control[13], points);
  EXPECT_EQ(float_word(control, 98), step);
  EXPECT_EQ(control[1], 0);
  EXPECT_EQ(text_of(control, companion, 2005), c.text2005) << c.what;
  EXPECT_EQ(text_of(control, companion, 2025), c.text2025) << c.what;
}

// Twelve spaces: the value text 2025 takes when there is no quantity name.
constexpr const char* kBlank12 = "            ";

// In DisplacementY, kind 1, quantity 1 and component 2 give label "Y+" and text "Y+  ", padded to
// four characters. In ComponentBeyondTheRow, component 25 is past the label row, so both labels
// are empty and the text is four blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, Header,
    ::testing::Values(
        HeaderCase{"DisplacementY", 1, 1, 2, 0, 0, 0, 0, 1, 1, 2, 17, 8, 0, 2, 0, "Y+", "", "Y+  ", kBlank12},
        HeaderCase{"RotationAgainstFrequency", 12, 1, 5, 0, 0, 0, 0, 0, 12, 5, 18, 8, 1, 29, 0, "RY+", "", "RY+ ",
                   kBlank12},
        HeaderCase{"VelocityPsd", 9, 2, 1, 0, 0, 0, 0, 1, 9, 2, 18, 11, 2, 21, 0, "X+", "", "X+  ", kBlank12},
        HeaderCase{"RotationalAccelerationPsd", 9, 3, 4, 0, 0, 0, 0, 1, 9, 2, 18, 12, 3, 33, 0, "RX+", "", "RX+ ",
                   kBlank12},
        HeaderCase{"StrainEnergyCross", 3, 13, 0, 0, 0, 0, 0, 1, 3, 5, 18, 1, 0, 0, 0, "", "",
                   "   1.000,  -2.500,   3.000", kBlank12},
        HeaderCase{"TransferToARotation", 4, 1, 1, 0, 0, 7, 5, 1, 4, 5, 18, 8, 0, 2, 36, "X+", "RY+", "X+  ",
                   kBlank12},
        HeaderCase{"Transmissibility", 5, 2, 3, 0, 0, 3, 0, 1, 5, 5, 18, 11, 0, 21, 25, "Z+", "REL", "Z+  ", kBlank12},
        HeaderCase{"ElementStressCorner", 1, 11, 13, -2, 40, 0, 0, 1, 1, 2, 17, 2, 0, 48, 0, "MNPR", "LOD", "",
                   kBlank12},
        HeaderCase{"ElementStressLayer", 1, 11, 1, 1, 40, 0, 0, 1, 1, 2, 17, 2, 0, 48, 0, "XX", "TOP",
                   "Material CS", kBlank12},
        HeaderCase{"ShellMoment", 1, 14, 8, 0, 40, 0, 0, 1, 1, 2, 17, 30, 0, 76, 0, "MYY", "ELM", "Material CS",
                   "MOMENT RESULTANT    "},
        HeaderCase{"ElementForceRotation", 1, 21, 5, 0, 0, 0, 0, 1, 1, 2, 17, 9, 1, 36, 0, "RY+", "", "RY+ ",
                   "Elem_Force  "},
        HeaderCase{"ModalFunction", 1, -1, 3, 0, 0, 0, 0, 1, 1, 2, 17, 0, 0, 0, 0, "MFLX", "", "", kBlank12},
        HeaderCase{"ComponentBeyondTheRow", 1, 1, 25, 0, 0, 4, 33, 1, 1, 2, 17, 8, 0, 2, 0, "", "", "    ",
                   kBlank12}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(HeaderFailures, EachGives5312) {
  struct Case {
    const char* what;
    int kind, quantity, component, recovery, element, word6, spacing;
  } cases[] = {
      {"kind 1 needs even spacing", 1, 1, 1, 0, 0, 0, 0},
      {"spacing 2", 12, 1, 1, 0, 0, 0, 2},
      {"unknown quantity", 1, 99, 1, 0, 0, 0, 1},
      {"unknown kind", 2, 1, 1, 0, 0, 0, 1},
      {"shell component 13", 1, 14, 13, 0, 0, 0, 1},
      {"element part at a layer without a system", 1, 11, 12, 4, 40, 5, 1},
  };
  vorsk::test::reset_state();
  for (const Case& c : cases) {
    int control[128], companion[128], unused = 0, status = 0;
    const int zero = 0, points = 4;
    const float position[3] = {};
    const float first = 0, step = 1;
    const GRAFEL_op2_unit_s si{1, 15, 8};
    DUFHDCR(&c.kind, &unused, &c.quantity, &c.spacing, &c.word6, &c.component, position, &zero, &zero, &points,
            &first, &step, &unused, &unused, control, companion, &c.element, &c.recovery, &si, &status);
    EXPECT_EQ(status, kHeaderError) << c.what;
  }
}

TEST(ContributionHeader, FrequencyNotesAndResponseName) {
  vorsk::test::reset_state();
  // With location 1 the header takes frequencies[1], which is 12.5. That value shows up in float
  // word 111 and in the note "Excit Freq(Hz):   12.500".
  float frequencies[2] = {5.0f, 12.5f};
  int location[1] = {1};
  Xpts_select_resp = frequencies;
  Xpts_location = location;
  // Option 269 = 5 is the count that appears in text 2001 as "Maximum 5 Contributors".
  set_option(269, 5);
  set_option(270, 1);
  set_option(275, 3);
  int control[128], companion[128], unused = 0, status = -1;
  const int kind = 73, q = 1, c = 1, zero = 0, spacing = 1, points = 6;
  const float position[3] = {}, first = 2.0f, step = 1.0f;
  const GRAFEL_op2_unit_s si{1, 15, 8};
  DUFHDCR(&kind, &unused, &q, &spacing, &zero, &c, position, &zero, &zero, &points, &first, &step, &unused, &unused,
          control, companion, &zero, &zero, &si, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(control[4], 4);
  EXPECT_EQ(control[14], 34);
  EXPECT_EQ(control[72], 3);
  EXPECT_EQ(float_word(control, 97), 0.0f);
  EXPECT_EQ(float_word(control, 111), 12.5f);
  EXPECT_EQ(text_of(control, companion, 2018), "MODE_ID ");
  EXPECT_EQ(text_of(control, companion, 2001), "Normalized Results, Maximum 5 Contributors Only");
  EXPECT_EQ(text_of(control, companion, 2025), "Acceleration/Force");
  EXPECT_EQ(text_of(control, companion, 2002), "Excit Freq(Hz):   12.500");

  set_option(269, 0);
  set_option(270, 0);
  // Kind 74 with options 269 and 270 cleared writes no note into text 2001. Option 279 = 2 leaves
  // text 2025 blank and word 25 = 11.
  set_option(279, 2);
  const int kind74 = 74;
  DUFHDCR(&kind74, &unused, &q, &spacing, &zero, &c, position, &zero, &zero, &points, &first, &step, &unused,
          &unused, control, companion, &zero, &zero, &si, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(control[24], 11);
  EXPECT_EQ(text_of(control, companion, 2001), "");
  EXPECT_EQ(text_of(control, companion, 2025), kBlank12);

  // Kind 74 needs the location list, so a null one fails with kHeaderError. Both globals are
  // cleared afterward because they point at this test's local arrays.
  Xpts_location = nullptr;
  DUFHDCR(&kind74, &unused, &q, &spacing, &zero, &c, position, &zero, &zero, &points, &first, &step, &unused,
          &unused, control, companion, &zero, &zero, &si, &status);
  EXPECT_EQ(status, kHeaderError);
  Xpts_select_resp = nullptr;
}

TEST(ComponentLabel, Cases) {
  vorsk::test::reset_state();
  struct Case {
    const char* what;
    int q, id, c, e, p;
    int relative;
    float direction[3];
    const char* label;  // null: none
  } cases[] = {
      {"element stress with corner", 11, 25, 13, 3, -2, 0, {}, "3E_25_MNPRLOD"},
      {"node along Y", 1, 7, 0, 0, 0, 0, {0, 1, 0}, "7Y+"},
      {"node along Z", 1, 7, 0, 0, 0, 0, {0, 0, 2}, "7Z+"},
      {"node oblique", 1, 7, 0, 0, 0, 0, {1, 1, 0}, "7REL"},
      {"node relative", 1, 7, 0, 0, 0, 1, {0, 1, 0}, "7REL"},
      {"node component", 1, 7, 4, 0, 0, 0, {}, "7RX+"},
      {"no node", 1, 0, 1, 0, 0, 0, {}, nullptr},
      {"unknown quantity", 99, 7, 1, 0, 0, 0, {}, nullptr},
      {"rigid-body mode", -1, 3, -2, 0, 0, 0, {}, "3MRBD"},
      {"element without id", 11, 0, 11, 1, 6, 0, {}, "1E_VONMFACE"},
      {"shell", 14, 9, 7, 1, 0, 0, {}, "1E_9_MXX"},
      {"beam six", 23, 9, 5, 2, 0, 0, {}, "2E_9_BY"},
      {"beyond the rows", 11, 5, 25, 2, 30, 0, {}, "2E_5_"},
  };
  for (const Case& c : cases) {
    set_option(67, c.relative);
    for (int k = 0; k < 3; ++k) set_float_option(51 + k, c.direction[k]);
    const int context = 0;
    char* label = tq_component_label(&context, &c.q, &c.id, &c.c, &c.e, &c.p);
    if (c.label == nullptr) {
      EXPECT_EQ(label, nullptr) << c.what;
    } else {
      ASSERT_NE(label, nullptr) << c.what;
      EXPECT_STREQ(label, c.label) << c.what;
    }
    SM_free(label);
  }
}

TEST(LabelPair, ReferenceFirstThenOwn) {
  vorsk::test::reset_state();
  const long live = SM_ask_live_blocks();
  int control[128] = {}, companion[128] = {}, status = -1;
  const int context = 0, q = 1, zero = 0;
  const int id1 = 7, c1 = 1, id2 = 3, c2 = 2;
  // The reference label (id2 3, component 2, "3Y+") is stored ahead of the own label (id1 7,
  // component 1, "7X+"). The two are joined with a comma in text 2003.
  afu_set_label_pair(&context, &q, &id1, &c1, &id2, &c2, control, companion, &zero, &zero, &zero, &zero, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text_of(control, companion, 2003), "3Y+,7X+");
  afu_set_label_pair(&context, &q, &id1, &c1, &zero, &c2, control, companion, &zero, &zero, &zero, &zero, &status);
  EXPECT_EQ(text_of(control, companion, 2003), "7X+");
  // With no own id nothing is written, so text 2003 keeps the earlier "7X+".
  afu_set_label_pair(&context, &q, &zero, &c1, &id2, &c2, control, companion, &zero, &zero, &zero, &zero, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text_of(control, companion, 2003), "7X+") << "no own label: nothing stored";
  // An unchanged live-block count shows the label strings built during the calls were all freed.
  EXPECT_EQ(SM_ask_live_blocks(), live);
}

TEST(HeaderInfo, AnswersWordsAndLabelPositions) {
  struct Case {
    const char* what;
    int what_code;
    int w5, w20, w22, w23, label_word;
    const char* label;
    int expected;
    int status;
  } cases[] = {
      {"RZ+ in the direction row", 7, 1, 8, 0, 0, 7, "RZ+", 6, 0},
      {"TMAG at 11", 10, 1, 11, 0, 0, 10, "TMAG", 11, 0},
      {"blank", 7, 1, 8, 0, 0, 7, "", 0, 0},
      {"modal: word 8", 7, 1, 0, 0, 0, 7, "MFLX", 42, 0},
      {"beam after directions", 7, 1, 9, 0, 0, 7, "BY", 5, 0},
      {"direction for element force", 7, 1, 9, 0, 0, 7, "Y+", 2, 0},
      {"stress", 7, 1, 2, 0, 0, 7, "MNPR", 13, 0},
      {"shell by quantity", 7, 1, 29, 0, 0, 7, "MXY", 10, 0},
      {"shell by exponents", 7, 1, 1, -1, 1, 7, "NYY", 2, 0},
      {"shell PSD", 7, 9, 1, -2, 2, 7, "QXZ", 5, 0},
      {"not in its row", 7, 1, 8, 0, 0, 7, "ELM", -7, 0},
      {"no row", 7, 1, 1, 1, 1, 7, "XX", -7, kHeaderError},
      {"word 20", 20, 1, 12, 0, 0, 7, "", 12, 0},
      {"unknown item", 3, 1, 8, 0, 0, 7, "X+", -7, kHeaderError},
  };
  // what_code 7 asks for the position of the label in word 7 within a row picked from words 5, 20,
  // 22 and 23; for example RZ+ in the direction row gives 6. When the label is not in the row,
  // result keeps its -7 and status stays 0. When no row matches, status is kHeaderError.
  for (const Case& c : cases) {
    int control[128] = {};
    control[4] = c.w5;
    // Word 8 is fixed at 42. The "modal: word 8" case (word 20 = 0, label MFLX) gets 42 back,
    // which shows the answer came from word 8.
    control[7] = 42;
    control[19] = c.w20;
    control[21] = c.w22;
    control[22] = c.w23;
    control[c.label_word - 1] = packed(c.label);
    int result = -7;
    int status = -1;
    DUFINF1(control, &c.what_code, &result, &status);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
  }
}

}  // namespace
