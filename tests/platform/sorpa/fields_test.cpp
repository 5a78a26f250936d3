// Header fields of function records.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "sorpa/sorpa.h"

namespace {

// Two zeroed 128-word arrays, passed as the control and companion blocks to every field call, so a
// fresh Blocks starts with every field at zero.
struct Blocks {
  int control[128] = {};
  int companion[128] = {};
};

TEST(Fields, IntegerAndRealFieldsReadTheirWords) {
  Blocks b;
  // Word at index k holds 1000 + k + 1, so a field stored at 1-based word w reads 1000 + w; field
  // 51 at word 5 reads 1005.
  for (int k = 0; k < 128; ++k) b.control[k] = 1000 + k + 1;
  // Each case pairs a field number with the 1-based control word it is expected to read from.
  struct Case {
    int field;
    int word;
  } cases[] = {{5, 1}, {51, 5}, {53, 7}, {56, 10}, {60, 14}, {61, 15}, {66, 20}, {902, 61}, {903, 62}, {904, 63}};
  for (const Case& c : cases) {
    int value = -1;
    int status = -1;
    // The field goes in by pointer, and the value and status come back through pointers.
    agtfui(&c.field, b.control, b.companion, &value, &status);
    EXPECT_EQ(status, SORPA_OK) << c.field;
    EXPECT_EQ(value, 1000 + c.word) << c.field;
  }
  const float first = 2.5f;
  // Reals sit as the raw bits of a float in an int word: index 96 is word 97, where field 1001
  // reads, and index 110 is word 111 for field 1020.
  std::memcpy(&b.control[96], &first, sizeof first);
  const float frequency = 12.25f;
  std::memcpy(&b.control[110], &frequency, sizeof frequency);
  // The bindings are copies, so &field is an addressable int for the pointer argument.
  for (auto [field, expected] : {std::pair{1001, first}, std::pair{1020, frequency}}) {
    float value = 0;
    int status = -1;
    agtfur(&field, b.control, b.companion, &value, &status);
    EXPECT_EQ(status, SORPA_OK);
    // Exact equality holds because the float bits were copied unchanged.
    EXPECT_EQ(value, expected);
  }
}

TEST(Fields, EveryFieldHasItsOwnWords) {
  std::set<std::pair<int, int>> used;  // (block, word)
  const int ints[] = {2, 3, 4, 5, 6, 51, 52, 53, 55, 56, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 701, 702,
                      703, 704, 705, 751, 752, 753, 754, 755, 801, 802, 803, 804, 805, 851, 852, 853, 854, 855,
                      901, 902, 903, 904};
  const int reals[] = {1001, 1002, 1003, 1009, 1010, 1011, 1012, 1015, 1016, 1017, 1018, 1019,
                       1020, 1021, 1022, 1024, 1025, 1030, 1031, 1032, 1033, 1034, 1035};
  for (int f : ints) {
    int block = -1;
    // Returns the field's 1-based word and writes its block through the pointer.
    const int w = sorpa_ask_field_word(f, &block);
    ASSERT_GE(w, 1) << f;
    EXPECT_NE(w, 2) << "the second word is the block's own";
    // A false insert means two fields share a (block, word).
    EXPECT_TRUE(used.insert({block, w}).second) << f;
  }
  for (int f : reals) {
    int block = -1;
    const int w = sorpa_ask_field_word(f, &block);
    ASSERT_GE(w, 1) << f;
    EXPECT_TRUE(used.insert({block, w}).second) << f;
  }
  // Each text takes 20 consecutive words of block 1, at four characters to a word 80 characters,
  // which matches the 80-character cut below.
  for (int f : {2001, 2002, 2003, 2005, 2018, 2025}) {
    int block = -1;
    const int w = sorpa_ask_field_word(f, &block);
    EXPECT_EQ(block, 1);
    ASSERT_GE(w, 3) << f;
    // Word w + 19 is the last of the 20 and must stay within the 128-word block.
    ASSERT_LE(w + 19, 128) << f;
    for (int k = w; k < w + 20; ++k) EXPECT_TRUE(used.insert({block, k}).second) << f;
  }
}

TEST(Fields, TextsRoundTripAndCut) {
  Blocks b;
  const int length = 80;
  struct Case {
    int field;
    const char* written;
    const char* read;
  } cases[] = {
      {2003, "Node 5", "Node 5"},
      {2025, "FORCE RESULTANT     ", "FORCE RESULTANT     "},
      {2001, "", ""},
      {2018, "MODE_ID ", "MODE_ID "},
  };
  // All texts are written before any is read, so overlapping fields would show as a corrupted
  // read.
  for (const Case& c : cases) {
    int status = -1;
    aptfuc(&c.field, b.control, b.companion, c.written, &length, &status);
    ASSERT_EQ(status, SORPA_OK) << c.field;
  }
  for (const Case& c : cases) {
    // 80 characters plus the terminator.
    char text[81];
    int status = -1;
    agtfuc(&c.field, b.control, b.companion, text, &length, &status);
    EXPECT_EQ(status, SORPA_OK);
    // Trailing blanks are kept as written, and an empty text reads back empty.
    EXPECT_STREQ(text, c.read);
  }
  const std::string long_text(100, 'x');
  const int field = 2005;
  int status = -1;
  // 100 characters offered with length 80; only the first 80 are stored.
  aptfuc(&field, b.control, b.companion, long_text.c_str(), &length, &status);
  char text[81];
  agtfuc(&field, b.control, b.companion, text, &length, &status);
  EXPECT_EQ(std::string(text), std::string(80, 'x'));
  // Neighbours untouched by the long text.
  const int name = 2003;
  agtfuc(&name, b.control, b.companion, text, &length, &status);
  EXPECT_STREQ(text, "Node 5");
  // A length of 3 cuts the read to three characters and still terminates it.
  const int short_length = 3;
  agtfuc(&name, b.control, b.companion, text, &short_length, &status);
  EXPECT_STREQ(text, "Nod");
}

TEST(Fields, UnknownAndUnstoredFields) {
  Blocks b;
  const int length = 80;
  int status = 0;
  int value = 7;
  const int unknown = 54321;
  // On an unknown field the value is left as it was, here 7.
  agtfui(&unknown, b.control, b.companion, &value, &status);
  EXPECT_EQ(status, SORPA_UNKNOWN_FIELD);
  EXPECT_EQ(value, 7);
  // A text field is unknown to the integer getter.
  const int text_as_int = 2003;
  agtfui(&text_as_int, b.control, b.companion, &value, &status);
  EXPECT_EQ(status, SORPA_UNKNOWN_FIELD);
  // A header text the blocks hold no room for reads empty and refuses writes.
  const int stamp = 2011;
  char text[81] = "junk";
  agtfuc(&stamp, b.control, b.companion, text, &length, &status);
  EXPECT_EQ(status, SORPA_OK);
  EXPECT_STREQ(text, "");
  aptfuc(&stamp, b.control, b.companion, "today", &length, &status);
  EXPECT_EQ(status, SORPA_NOT_STORED);
  // The refused write leaves every companion word zero.
  for (int k = 0; k < 128; ++k) EXPECT_EQ(b.companion[k], 0);
  const int negative = -1;
  // A negative length is refused before anything is stored.
  aptfuc(&text_as_int, b.control, b.companion, "x", &negative, &status);
  EXPECT_EQ(status, SORPA_BAD_ARGUMENT);
}

TEST(PackedText, LabelPacksToOneWord) {
  int word = 0;
  // One word holds four characters: a shorter text is padded with a blank, and a longer one keeps
  // its first four.
  ccvstp("RZ+", &word);
  char text[5];
  ccvpts(&word, 1, text);
  EXPECT_STREQ(text, "RZ+ ");
  ccvstp("TOOLONG", &word);
  ccvpts(&word, 1, text);
  EXPECT_STREQ(text, "TOOL");
}

}  // namespace
