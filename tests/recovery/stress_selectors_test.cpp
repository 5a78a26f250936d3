// Stress, strain and shell-resultant recovery of a frequency event on a real
// NASTRAN modal file through each conversion selector: 11 reads the element's
// own values (their sums are checked against the printed stresses in
// nastran_tables_test); the node table (0), nodal stress (1) and transformed
// stress (4) have no source of tensors in a modal file and refuse the request
// with a status: never a result of zeros reported as success.
#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#include "test_host.hpp"

namespace {

using vorsk::test::EventInput;
using vorsk::test::RecoveryFixture;
namespace st = vorsk::status;

constexpr int kModes = 3;
constexpr int kResult = 999;

TEST(StressSelectors, EachSelectorOnAQuadAHexaAndABar) {
  const auto path = vorsk::test::nastran_file("mode_solid_shell_bar.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  RecoveryFixture f(*path);
  ASSERT_EQ(f.status(), 0);
  EventInput event;
  event.header3(2) = 3;
  event.header3(3) = 1;
  vorsk::test::add_nastran_modes(event, kModes);
  event.int_options[82] = 1;
  event.int_options[63] = 2;
  f.select(event, 16, 5, 11);
  Xirdpnt[0] = Xirdpnt[1] = -1;
  const std::vector<float> lines = {10.0f, 20.0f};
  ASSERT_EQ(f.write(100, 2, 2, 1, lines.data()), 0);
  std::vector<float> q;
  for (int j = 0; j < 2 * kModes; ++j) q.insert(q.end(), {0.5f * static_cast<float>(j + 1), -0.25f});
  ASSERT_EQ(f.write(103, 5, 2, kModes, q.data()), 0);

  struct Element {
    const char* name;
    int id, node, nodes, result_class;
  };
  const Element elements[] = {{"CQUAD4", 6, 4, 4, 2}, {"CHEXA", 1, 3, 8, 3}, {"CBAR", 13, 19, 2, 1}};
  for (const Element& e : elements) {
    for (const int code : {2, 4, 6}) {
      for (const int selector : {11, 0, 1, 4}) {
        SCOPED_TRACE(::testing::Message() << e.name << " code " << code << " selector " << selector);
        // A shell resultant exists for shells only.
        const bool exists = selector == 11 && (code != 6 || e.result_class == 2);
        f.publish_element(e.id, e.node);
        int context = 0, ev = 0, option = 2, v = 0, result = kResult, rows = -1, status = -1, keep = 0;
        int id = e.id, nodes = e.nodes, node = e.node, result_class = selector == 1 ? 3 : e.result_class;
        if (selector == 1) id = e.node;  // a nodal request names the node
        double cosines[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        DUHKIL(f.memory(), &result, &keep, &status);
        EVNRSPN(&context, f.memory(), &ev, nullptr, &code, &selector, &id, &nodes, &node, &result_class, &option, &v,
                &v, &v, cosines, &result, &rows, &status);
        if (exists) {
          EXPECT_EQ(status, 0);
          EXPECT_EQ(rows, code == 6 ? 8 : 6);
          EXPECT_EQ(f.shape(kResult).columns, 2);
          continue;
        }
        // A resultant of a solid or a bar is nothing to solve (the element
        // check, which a nodal request skips); selector 4 takes stress and
        // strain only, and finds nothing for them.
        const bool nothing = selector == 11 || (code == 6 && e.result_class != 2 && selector != 1) ||
                             (selector == 4 && code != 6);
        EXPECT_EQ(status, nothing ? st::kNothingSolvedInternal : st::kInvalid);
        EXPECT_EQ(rows, 0);
        if (nothing) {
          EXPECT_FALSE(f.shape(kResult).exists);
        }
      }
    }
  }
}

}  // namespace
