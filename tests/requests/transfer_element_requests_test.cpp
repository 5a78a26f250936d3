// Transfer-function and transmissibility records of element quantities
// (field 275 of 4, 5 and 6): the slot, the positions of the current element,
// the component source, the layer of stress and strain, the element walk
// and the component passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "function_fixture.hpp"
#include "op2_fixture.hpp"

namespace {

using vorsk::test::set_header3;
using vorsk::test::set_option;

class TransferElementRequests : public vorsk::test::ElementRequestTest {
 protected:
  void SetUp() override {
    ElementRequestTest::SetUp();
    Xnmevlnd = 0;
    use_elements({vorsk::test::element_entry(501, 33, 2, {1, 2, 3, 4}), vorsk::test::element_entry(502, 34, 1, {7, 8}),
                  vorsk::test::element_entry(503, 67, 3, {1, 2, 3, 4, 9, 10, 11, 12})});
    matrix(100, 2, 3, 1, {1, 2, 3});
  }
  int create(int type) {
    const int context = 0, event = 0;
    int status = -1;
    if (type == 91 || type == 92) {
      EVNCRNFRF(nullptr, elements_.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions_,
                &element_count_, &saved_, &type, &status);
    } else {
      EVNCRNTR(nullptr, elements_.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions_,
               &element_count_, &saved_, &type, &status);
    }
    return status;
  }
};

TEST_F(TransferElementRequests, ElementQuantities) {
  struct Call {
    int element;               // the current element after the call (Xifunelm's entry)
    int slot;                  // 0: nothing created
    std::vector<int> ids;      // position ids of the headers
    int component;
    const char* label;         // of the first header
  };
  struct Case {
    const char* what;
    int type, field275;
    std::vector<std::pair<int, int>> options;
    std::vector<Call> calls;
  };
  const std::vector<int> quad = {1, 2, 3, 4}, bar = {7, 8}, hexa = {1, 2, 3, 4, 9, 10, 11, 12};
  const Case cases[] = {
      {"stress, field 83 of 0: no beam headers", 91, 4, {{277, 3}, {64, 3}},
       {{501, 3, quad, 3, "501E_1_ZZBOT"},
        {502, 0, {}, 0, ""},
        {503, 3, hexa, 3, "503E_1_ZZ"},
        {501, 3, quad, 3, "501E_1_ZZBOT"}}},
      {"strain with a beam point", 93, 5, {{277, 1}, {83, 2}, {64, 1}},
       {{501, 4, quad, 1, "501E_1_XXTOP"}, {502, 4, bar, 1, "502E_7_XXLOD"}, {503, 4, hexa, 1, "503E_1_XX"}}},
      // Headers for every element: the evaluation passes over those without resultants.
      {"shell resultant from field 278, no layer", 91, 6, {{277, 2}, {278, 7}, {64, 3}, {83, 1}},
       {{501, 10, quad, 7, "501E_1_MXX"}, {502, 10, bar, 7, "502E_7_MXX"}, {503, 10, hexa, 7, "503E_1_MXX"}}},
      // A later pass stays on its element, also on one that has no headers.
      {"stress, two component passes per element", 93, 4, {{277, 102}, {64, 3}},
       {{501, 3, quad, 1, "501E_1_XXBOT"},
        {501, 3, quad, 2, "501E_1_YYBOT"},
        {502, 0, {}, 0, ""},
        {502, 0, {}, 0, ""},
        {503, 3, hexa, 1, "503E_1_XX"},
        {503, 3, hexa, 2, "503E_1_YY"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
    set_option(275, c.field275);
    for (const auto& [field, value] : c.options) set_option(field, value);
    Xifuneva = 0;
    Xifunelm = 0;
    for (size_t k = 0; k < c.calls.size(); ++k) {
      const Call& call = c.calls[k];
      SCOPED_TRACE(k);
      ASSERT_EQ(create(c.type), 0);
      EXPECT_EQ(elements_[static_cast<size_t>(Xifunelm - 1)], call.element);
      EXPECT_EQ(element_count_, 3);
      for (int s = 1; s <= 15; ++s) {
        EXPECT_EQ(counts_[s - 1], s == call.slot ? static_cast<int>(call.ids.size()) : 0) << "slot " << s;
      }
      if (call.slot == 0) continue;
      for (size_t i = 0; i < call.ids.size(); ++i) {
        int* h = header(offsets_[call.slot - 1], static_cast<int>(i));
        EXPECT_EQ(info(h, 6), call.ids[i]);
        EXPECT_EQ(info(h, 7), call.component);
        EXPECT_EQ(h[8], call.element) << "the element id of the header";
        EXPECT_EQ(h[13], 3) << "points";
        if (i == 0) {
          EXPECT_EQ(label(h), call.label);
        }
      }
      EXPECT_EQ(Xirdpnt[0], -1);
      EXPECT_EQ(Xirdpnt[2], 1);
    }
  }
}

}  // namespace
