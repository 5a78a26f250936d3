// Per-mode random shapes of nodal stress, strain and shell resultants
// (conversion selector 1) on the recovery model: the nodal table has no
// source of tensors, so every request is refused with a status, before or
// after the table, and leaves no shapes or table matrix behind.
#include <gtest/gtest.h>

#include "op2_fixture.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::RecoveryFixture;

TEST(RandomNodalShapes, RefusedForEveryFamilyAndSystem) {
  RecoveryFixture fixture(vorsk::test::recovery_modal_model());
  ASSERT_EQ(fixture.status(), 0);
  auto event = vorsk::test::recovery_event(4, {{1, 2, 10.0f}, {3, 2, 20.0f}});
  event.header3(27) = 0;
  fixture.select(event, 11, 2, 1);
  struct Case {
    const char* what;
    int code, component, option, status;
  };
  const Case cases[] = {
      {"stress in the node's system", 2, 1, -1, st::kInvalid},
      {"stress along an axis", 2, 2, 0, st::kInvalid},
      {"von Mises of the stress", 2, 11, 0, st::kInvalid},
      {"strain in the node's system", 4, 3, -1, st::kInvalid},
      {"shell resultant along an axis", 6, 1, 0, st::kInvalid},
      {"shell resultant in an element system", 6, 1, -2, st::kInvalid},
      {"stress in an element system", 2, 1, -2, st::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int flag = 0, ev = 0, conversion = 1, set = 1, element = 0, points4 = 4, node = 3, element_class = 3;
    int selection = 0, nm = 2, ne = 0, nf = 0, matrix = 1015, rows = -1, points = -1, status = -77;
    float direction[3] = {0, 0, 0};
    EVNRSR3(&flag, fixture.memory(), &c.code, &ev, &conversion, &set, &element, &points4, &node, &element_class,
            &selection, &c.component, &c.option, nullptr, &nm, &ne, &nf, direction, &matrix, &rows, &points, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(fixture.shape(1015).exists);
    EXPECT_FALSE(fixture.shape(1001).exists);
  }
}

}  // namespace
