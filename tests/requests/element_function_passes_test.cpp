// Element function requests, one component pass a call: element forces,
// beam forces and shell resultants with their pass counts, and the strength
// and leg passes of the template form; each pass stays on its element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "function_fixture.hpp"
#include "op2_fixture.hpp"

namespace {

using vorsk::test::set_header3;
using vorsk::test::set_header4;
using vorsk::test::set_option;

class ElementFunctionPasses : public vorsk::test::ElementRequestTest {
 protected:
  void SetUp() override {
    ElementRequestTest::SetUp();
    set_header3(52, 1);
    set_header3(54, 10);
    set_header4(1, 10.0f);
    set_header4(2, 20.0f);
    use_elements({vorsk::test::element_entry(501, 33, 2, {1, 2, 3, 4}), vorsk::test::element_entry(502, 34, 1, {7, 8}),
                  vorsk::test::element_entry(503, 102, -2, {7, 8})});
  }
  void TearDown() override {
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
    ElementRequestTest::TearDown();
  }
};

// Element 501 is a shell, 502 a bar, 503 a spring: each quantity takes the
// elements of its class; a call walks on (pass by pass) to the next element
// that gets headers, and ends without any when none is left.
TEST_F(ElementFunctionPasses, ComponentOfEachPass) {
  struct Call {
    int element, pass, slot, count, component;
    const char* label;  // of the first header
  };
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> options;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"element force, three passes, the walk starting again", {{55, 1}, {67, 103}},
       {{503, 1, 5, 2, 1, "503E_7_X+"},
        {503, 2, 5, 2, 2, "503E_7_Y+"},
        {503, 3, 5, 2, 3, "503E_7_Z+"},
        {503, 1, 5, 2, 1, "503E_7_X+"}}},
      {"element force, one component", {{55, 1}, {67, 5}}, {{503, 0, 5, 2, 5, "503E_7_RY+"}}},
      {"beam force, two passes", {{59, 1}, {65, 102}},
       {{502, 1, 9, 2, 1, "502E_7_AX"}, {502, 2, 9, 2, 2, "502E_7_SY"}, {503, 2, 0, 0, 0, ""}}},
      {"shell resultant, two passes", {{60, 1}, {81, 102}},
       {{501, 1, 10, 4, 1, "501E_1_NXX"}, {501, 2, 10, 4, 2, "501E_1_NYY"}, {503, 2, 0, 0, 0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
    for (const auto& [field, value] : c.options) set_option(field, value);
    Xifuneva = 0;
    Xifunelm = 0;
    for (size_t k = 0; k < c.calls.size(); ++k) {
      SCOPED_TRACE(k);
      const Call& call = c.calls[k];
      const int context = 0, event = 0;
      int status = -1;
      EVNCREF(elements_.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions_, &element_count_,
              &saved_, &status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(elements_[static_cast<size_t>(Xifunelm - 1)], call.element);
      EXPECT_EQ(Xifuneva, call.pass);
      for (int s = 1; s <= 15; ++s) EXPECT_EQ(counts_[s - 1], s == call.slot ? call.count : 0) << "slot " << s;
      if (call.slot == 0) continue;
      int* h = header(offsets_[call.slot - 1], 0);
      EXPECT_EQ(info(h, 7), call.component);
      EXPECT_EQ(label(h), call.label);
      EXPECT_EQ(h[8], call.element);
    }
  }
}

}  // namespace
