// Host services: callbacks, decoders, exceptions and memory formatting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korba/exception.hpp"
#include "korba/korba.h"
#include "toskel/toskel.h"

namespace {

// A callback that appends "reason:data" to the vector passed as user data; data must be a C
// string.
int record(int reason, void* data, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(reason) + ":" +
                                                          static_cast<const char*>(data));
  return 0;
}

// Adding a reason name that already exists returns the same id. Registering on an unknown reason
// returns 1. call_list returns how many callbacks it ran, and unregistering removes only the
// matching function and user pair. The last unregister leaves the shared registry empty for later
// tests.
TEST(Callbacks, ReasonsByNameAndCallsInOrder) {
  const int first = CALLBACK_add_reason("test reason A");
  const int second = CALLBACK_add_reason("test reason B");
  EXPECT_NE(first, second);
  EXPECT_EQ(CALLBACK_add_reason("test reason A"), first);
  std::vector<std::string> seen;
  std::vector<std::string> other;
  EXPECT_EQ(CALLBACK_register(first, record, &seen), 0);
  EXPECT_EQ(CALLBACK_register(first, record, &other), 0);
  EXPECT_EQ(CALLBACK_register(99999, record, &seen), 1);
  char text[] = "x";
  EXPECT_EQ(CALLBACK_call_list(first, text), 2);
  EXPECT_EQ(CALLBACK_call_list(second, text), 0);
  EXPECT_EQ(CALLBACK_call_list(-3, text), 0);
  CALLBACK_unregister(first, record, &other);
  EXPECT_EQ(CALLBACK_call_list(first, text), 1);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(other.size(), 1u);
  CALLBACK_unregister(first, record, &seen);
}

TEST(ErrorService, TableDecoderAndRaise) {
  // The {0, nullptr} entry ends the table, so looking up code 0 finds nothing.
  static const ERROR_table_entry_t table[] = {{11, "eleven"}, {12, "twelve"}, {0, nullptr}};
  EXPECT_STREQ(ERROR_decode_in_table(12, table), "twelve");
  EXPECT_EQ(ERROR_decode_in_table(13, table), nullptr);
  EXPECT_EQ(ERROR_decode_in_table(0, table), nullptr);
  ERROR_register_decoder_fn(10, 5, ERROR_decode_in_table, table);
  EXPECT_STREQ(ERROR_decode(11), "eleven");
  EXPECT_EQ(ERROR_decode(15), nullptr);
  // ERROR_raise must throw, never return. note() replaces the file and line held by the caught
  // exception.
  try {
    ERROR_raise("tq_zmk_entry", 108, 1, "%s", "Failed");
    FAIL() << "ERROR_raise returned";
  } catch (KBX::Error::Exception& error) {
    EXPECT_EQ(error.askCode(), 1);
    EXPECT_EQ(error.askText(), "Failed");
    error.note("evn_entry", 364);
    EXPECT_EQ(error.askFile(), "evn_entry");
    EXPECT_EQ(error.askLine(), 364);
  }
  const KBX::Error::Severe converted = KBX::Error::Severe::Convert(std::runtime_error("bad"));
  EXPECT_EQ(converted.askText(), "bad");
}

// The live-block count must come back even with SM_free(nullptr) in the sequence.
TEST(Memory, FormattingAndBoundedCopies) {
  const long live = SM_ask_live_blocks();
  char* text = SM_sprintf("%s-%03d", "DURM", 7);
  EXPECT_STREQ(text, "DURM-007");
  char* copy = SM_string_copy(text);
  EXPECT_STREQ(copy, text);
  SM_free(text);
  SM_free(copy);
  SM_free(nullptr);
  EXPECT_EQ(SM_ask_live_blocks(), live);
  // STR_snprintf truncates to the buffer, keeping 5 characters and the terminator, and returns 5.
  // Joining "/abc" and "defgh" would need 11 bytes, so merge_filespec returns 1 for the 8-byte
  // buffer.
  char small[6];
  EXPECT_EQ(STR_snprintf(small, sizeof small, "%s", "abcdefgh"), 5);
  EXPECT_STREQ(small, "abcde");
  char joined[8];
  EXPECT_EQ(CFI_merge_filespec("/a", "bcd", sizeof joined, joined), 0);
  EXPECT_STREQ(joined, "/a/bcd");
  EXPECT_EQ(CFI_merge_filespec("/abc", "defgh", sizeof joined, joined), 1);
}

// fifiabs(INT_MIN) saturates at INT_MAX. fifdsign takes the sign of its second argument, including
// -0.0. fifidint truncates toward zero.
TEST(Intrinsics, EdgeValues) {
  EXPECT_EQ(fifiabs(-5), 5);
  EXPECT_EQ(fifiabs(INT_MIN), INT_MAX);
  EXPECT_EQ(fifdsign(3.0, -0.0), -3.0);
  EXPECT_EQ(fifdsign(-3.0, 2.0), 3.0);
  EXPECT_EQ(fifidint(-2.7), -2.0);
  EXPECT_EQ(fifdmax1(1.0, 2.0), 2.0);
}

}  // namespace
