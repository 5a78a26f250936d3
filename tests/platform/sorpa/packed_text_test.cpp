// Packed text: four characters to a word, and back.
#include <gtest/gtest.h>

#include <cstring>

#include "sorpa/sorpa.h"

namespace {

TEST(PackedText, RoundTripAndPadding) {
  int words[3] = {};
  ccvst2("DURM  ", 3, words);
  char text[13];
  ccvpts(words, 3, text);
  EXPECT_STREQ(text, "DURM        ");
  ccvst2("ABCDEFGHIJKLMNOP", 2, words);
  ccvpts(words, 2, text);
  EXPECT_STREQ(text, "ABCDEFGH");
  ccvpts(words, 0, text);
  EXPECT_STREQ(text, "");
}

}  // namespace
