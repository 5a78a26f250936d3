// Element-result words to a node's 6-vector, by element type, code group and end.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "model/model.hpp"

namespace {

using vorsk::model::ResultGroup;
using Vec = std::array<float, 6>;

// One expected result: the first six words after the rewrite, at the element's first node and at
// any other node.
struct RewriteCase {
  int type;
  ResultGroup group;
  Vec first;  // at the element's first node
  Vec other;  // at any other node
};

// The words of a read are w1 = 1, w2 = 2, ...
constexpr std::array<float, 12> kWords = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Runs the rewrite over a fresh copy of w1..w12 each time, checks that words 7 to 12 stay as they
// were, and returns the first six.
Vec rewrite(int type, ResultGroup group, bool first) {
  std::vector<float> words(kWords.begin(), kWords.end());
  vorsk::model::rewrite_element_vector(type, group, first, words);
  // Only the first six words may change.
  for (size_t i = 6; i < words.size(); ++i) EXPECT_EQ(words[i], kWords[i]) << "word " << i + 1;
  return {words[0], words[1], words[2], words[3], words[4], words[5]};
}

TEST(ElementRewrite, TableByTypeGroupAndEnd) {
  const ResultGroup S = ResultGroup::kStress;
  const ResultGroup F = ResultGroup::kForce;
  const Vec same = {1, 2, 3, 4, 5, 6};
  // Reading a row: for type 34 stress the first node gets w5 then w1..w4, the other node w5 then
  // w6..w9; for types 1, 3 and 10 force the first node gets -w1 and -w2 in places 1 and 4, the
  // other node the same with signs flipped. Types 4, 33, 64 and the like negate the last three
  // words at both ends.
  const RewriteCase cases[] = {
      {1, S, {1, 0, 0, 0, 3, 0}, {1, 0, 0, 0, 3, 0}},
      {3, S, {1, 0, 0, 0, 3, 0}, {1, 0, 0, 0, 3, 0}},
      {10, S, {1, 0, 0, 0, 3, 0}, {1, 0, 0, 0, 3, 0}},
      {2, S, {2, 3, 4, 5, 0, 0}, {2, 3, 4, 5, 0, 0}},
      {69, S, {2, 3, 4, 5, 0, 0}, {2, 3, 4, 5, 0, 0}},
      {34, S, {5, 1, 2, 3, 4, 0}, {5, 6, 7, 8, 9, 0}},
      {33, S, same, same},
      {1, F, {-1, 0, 0, -2, 0, 0}, {1, 0, 0, 2, 0, 0}},
      {3, F, {-1, 0, 0, -2, 0, 0}, {1, 0, 0, 2, 0, 0}},
      {10, F, {-1, 0, 0, -2, 0, 0}, {1, 0, 0, 2, 0, 0}},
      {2, F, {-6, -4, -5, -7, 3, -2}, {6, 4, 5, 7, -3, 2}},
      {11, F, {1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}},
      {12, F, {1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}},
      {20, F, {1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}},
      {21, F, {1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}},
      {34, F, {-7, -5, -6, -8, 2, -1}, {7, 5, 6, 8, -4, 3}},
      {38, F, {-1, -2, -3, 0, 0, 0}, {1, 2, 3, 0, 0, 0}},
      {69, F, {-5, -3, -4, -6, 2, -1}, {5, 3, 4, 6, -2, 1}},
      {102, F, {-1, -2, -3, -4, -5, -6}, {1, 2, 3, 4, 5, 6}},
      {4, F, {1, 2, 3, -4, -5, -6}, {1, 2, 3, -4, -5, -6}},
      {33, F, {1, 2, 3, -4, -5, -6}, {1, 2, 3, -4, -5, -6}},
      {64, F, {1, 2, 3, -4, -5, -6}, {1, 2, 3, -4, -5, -6}},
      {70, F, {1, 2, 3, -4, -5, -6}, {1, 2, 3, -4, -5, -6}},
      {74, F, {1, 2, 3, -4, -5, -6}, {1, 2, 3, -4, -5, -6}},
      {75, F, {1, 2, 3, -4, -5, -6}, {1, 2, 3, -4, -5, -6}},
      {82, F, {1, 2, 3, -4, -5, -6}, {1, 2, 3, -4, -5, -6}},
      {39, F, same, same},
      {1, ResultGroup::kSingleValue, same, same},
      {34, ResultGroup::kOther, same, same},
  };
  // Each row is checked at both ends, so a type that ignores the end must give the same vector
  // twice.
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " group " << static_cast<int>(c.group));
    EXPECT_EQ(rewrite(c.type, c.group, true), c.first);
    EXPECT_EQ(rewrite(c.type, c.group, false), c.other);
  }
}

TEST(ElementRewrite, CodeGroups) {
  using vorsk::model::result_group;
  // Codes not listed under a group fall to kOther, including neighbours of listed codes such as
  // 16, 37 to 39 and 44.
  for (int code : {17, 22, 26, 40, 41}) EXPECT_EQ(result_group(code), ResultGroup::kStress) << code;
  for (int code : {27, 31, 42}) EXPECT_EQ(result_group(code), ResultGroup::kForce) << code;
  for (int code : {32, 36, 43}) EXPECT_EQ(result_group(code), ResultGroup::kSingleValue) << code;
  for (int code : {0, 16, 37, 38, 39, 44}) EXPECT_EQ(result_group(code), ResultGroup::kOther) << code;
}

}  // namespace
