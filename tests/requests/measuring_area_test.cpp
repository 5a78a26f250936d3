// Gauge legs and the orientation of the measuring area.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/base.hpp"
#include "op2_fixture.hpp"
#include "recovery_fixture.hpp"
#include "quillet/quillet.h"
#include "tarnis/tarnis.h"
#include "test_host.hpp"
#include "vorsk/toolkit.h"
#include "requests/requests.hpp"
#include "vorsk/state.h"

namespace {

// The expected legs were worked out by hand. Layout 0 zeroes the second and third legs. Layout 4
// writes no leg. For layouts 2 and 3, codes other than 2 and 3 leave the shear-dependent legs
// unwritten.
TEST(MeasuringArea, LegLayouts) {
  struct Case {
    int layout, code;
    std::array<float, 3> in, legs;
  };
  const float r3 = std::sqrt(3.0f);
  const Case cases[] = {
      {2, 3, {1, 2, 3}, {1, 3, 3}},   // strain: engineering shear halves
      {2, 2, {1, 2, 3}, {1, 4, 3}},   // stress
      {0, 2, {5, 2, 3}, {5, 0, 0}},   // xx only
      {1, 2, {5, 2, 3}, {5, 3, 0}},
      {3, 2, {4, 1, 2}, {4, (4 + 6 + 2 * r3) / 4, (4 + 6 - 2 * r3) / 4}},
      {3, 3, {4, 1, 2}, {4, (4 + 6 + r3) / 4, (4 + 6 - r3) / 4}},
      {2, 7, {1, 2, 3}, {1, -9, 3}},  // other tensor codes leave the shear-dependent legs
      {3, 7, {1, 2, 3}, {1, -9, -9}},
      {4, 2, {1, 2, 3}, {-9, -9, -9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " code " << c.code);
    // Each leg starts at -9, so a leg the call does not write still reads -9.
    std::array<float, 3> legs = {-9, -9, -9};
    evn_remap_stress_components(c.layout, c.code, 2, c.in.data(), legs.data());
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(legs[k], c.legs[k]) << k;
  }
  // Complex: real and imaginary parts apart.
  const float in[6] = {1, 10, 2, 20, 3, 30};
  float legs[6] = {};
  evn_remap_stress_components(2, 3, 5, in, legs);
  // Each part is mapped like the real layout 2, code 3 case. Real parts 1, 2, 3 become 1, 3, 3,
  // and imaginary parts 10, 20, 30 become 10, 30, 30.
  const float expected[6] = {1, 10, 3, 30, 3, 30};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(legs[k], expected[k]) << k;
}

// The small modal model: shell 101 has its material system turned by 30
// degrees about z (THETA), its stress system of result class 3.
class AreaOrientation : public ::testing::Test {
 protected:
  // The scratch directory and the environment variable are set before the modal file is written
  // and opened into the global Xpfcptr1.
  void SetUp() override {
    vorsk::test::reset_state();
    std::filesystem::create_directory(dir_.path() / "pmstructures");
    ::setenv("PMRX_BASE_DIR", dir_.path().c_str(), 1);
    file_ = dir_.file("area.op2");
    ASSERT_EQ(quillet::write_modal_file(file_, vorsk::test::small_modal_model()), 0);
    ASSERT_EQ(OP2_open_output2_file(file_.c_str(), 1, &Xpfcptr1), 0);
  }
  // Clearing Xpfcptr1 and resetting the shared state keeps one test's open file from reaching the
  // next test.
  void TearDown() override {
    TQ_ZMK_terminate();
    OP2_close_output2_file(Xpfcptr1);
    Xpfcptr1 = nullptr;
    TARNIS_reset();
    ::unsetenv("PMRX_BASE_DIR");
    vorsk::test::reset_state();
  }
  vorsk::test::HostCapture host_;
  vorsk::test::ScratchDir dir_;
  std::string file_;
};

// The result is the orientation W, held in fields 181-189, times the transpose of shell 101's
// stress system S. With W = S, S times S transposed gives the identity. With W = I, the result is
// S transposed.
TEST_F(AreaOrientation, OrientationTimesTheTransposedStressSystem) {
  const float c = std::cos(30.0f * 3.14159265f / 180.0f), s = std::sin(30.0f * 3.14159265f / 180.0f);
  const float theta[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float turned[9] = {c, -s, 0, s, c, 0, 0, 0, 1};  // theta^T
  struct Case {
    const char* name;
    const float* w;
    const float* m;
  };
  for (const Case& k : {Case{"W = S", theta, identity}, Case{"W = I", identity, turned}}) {
    SCOPED_TRACE(k.name);
    // Fields 181-189 are set row by row before each call, so each case sees only its own W.
    for (int i = 0; i < 9; ++i) vorsk::set_float_field(Xiopfld2, 181 + i, k.w[i]);
    float m[9] = {};
    int context = 0, status = -1;
    evn_stress_to_basic(&context, 101, 0, 3, m, &status);
    ASSERT_EQ(status, 0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], k.m[i], 1e-6f) << i;
  }
  int context = 0, status = 0;
  float m[9];
  // Status starts at 0 here, so a nonzero value can only come from the call rejecting element
  // 999999.
  evn_stress_to_basic(&context, 999999, 0, 3, m, &status);
  EXPECT_NE(status, 0);  // an unknown element
}

}  // namespace

namespace {

using vorsk::test::RecoveryFixture;
using vorsk::test::RecoveryModal;

// Per-mode tensors of the measuring area over the recovery model.
class AreaTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture.status(), 0);
    event = vorsk::test::recovery_event(4);
    fixture.select(event, 16, 2, 11);
    // With k % 4 == 0, fields 181, 185 and 189 are 1 and the rest 0, which makes the orientation
    // the identity.
    for (int k = 0; k < 9; ++k) vorsk::set_float_field(Xiopfld2, 181 + k, k % 4 == 0 ? 1.0f : 0.0f);
  }
  // The global lists point into elements_ and nodes_, so they are cleared before those vectors are
  // destroyed with the fixture.
  void TearDown() override {
    Xelemlist = nullptr;
    Xnodelist = nullptr;
    Xelemnum = Xnodenum = 0;
  }
  struct Table {
    int status = -1, rows = 0, tensors = 0;
    std::vector<std::vector<float>> columns;
  };
  // The lists are moved into members so that Xelemlist and Xnodelist stay valid after this
  // returns. Each call replaces the previous lists. Columns of matrix 1015 are copied only when
  // the status is 0.
  Table tables(std::vector<int> elements, std::vector<int> nodes, int element_list) {
    elements_ = std::move(elements);
    nodes_ = std::move(nodes);
    Xelemlist = elements_.data();
    Xelemnum = static_cast<int>(elements_.size());
    Xnodelist = nodes_.data();
    Xnodenum = static_cast<int>(nodes_.size());
    Table t;
    // The normal and enforced flags come from words 28 and 27 of the event's third header.
    int context = 0, ev = 0, normal = event.header3(28), enforced = event.header3(27), table = 1015;
    evn_element_stress_tables(&context, fixture.memory(), &ev, 2, 1, element_list, 0, &normal, &enforced, &table,
                              &t.rows, &t.tensors, &t.status);
    if (t.status == 0)
      for (int j = 1; j <= fixture.shape(1015).columns; ++j) t.columns.push_back(fixture.column(1015, j));
    return t;
  }
  RecoveryFixture fixture{vorsk::test::recovery_modal_model()};
  vorsk::test::EventInput event;
  std::vector<int> elements_, nodes_;
};

TEST_F(AreaTables, MeanOfTheElementsAtTheSharedNode) {
  const int quad = RecoveryModal::kQuad, hexa = RecoveryModal::kHexa;
  // Node 3 belongs to both (and is the first node of neither).
  const Table a = tables({quad}, {3}, 1);
  const Table b = tables({hexa}, {3}, 1);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(a.rows, 6);
  ASSERT_EQ(a.columns.size(), b.columns.size());
  const Table both = tables({quad, hexa}, {3}, 1);
  ASSERT_EQ(both.status, 0);
  ASSERT_EQ(both.columns.size(), a.columns.size());
  // The tolerance scales with the largest magnitude over both tables. The ASSERT_GT keeps an
  // all-zero table from passing trivially.
  float size = 0.0f;
  for (size_t j = 0; j < a.columns.size(); ++j)
    for (size_t i = 0; i < 6; ++i) size = std::max({size, std::fabs(a.columns[j][i]), std::fabs(b.columns[j][i])});
  ASSERT_GT(size, 0.0f);
  // With both elements selected, each value at node 3 must be the mean of the single-element
  // values. For example, 2 and 4 give 3.
  for (size_t j = 0; j < a.columns.size(); ++j)
    for (size_t i = 0; i < 6; ++i)
      EXPECT_NEAR(both.columns[j][i], 0.5f * (a.columns[j][i] + b.columns[j][i]), 1e-6f * size) << j << " " << i;
}

TEST_F(AreaTables, OneElementKeepsItsSelectedNodes) {
  // The hexa with nodes 9, 7 (not the hexa's) and 10 selected: 7 is dropped.
  const Table t = tables({RecoveryModal::kHexa}, {9, 7, 10}, 0);
  ASSERT_EQ(t.status, 0);
  // The call compacts the node list in place through Xnodelist, so nodes_ and Xnodenum show which
  // nodes were kept.
  EXPECT_EQ(Xnodenum, 2);
  EXPECT_EQ(nodes_[0], 9);
  EXPECT_EQ(nodes_[1], 10);
}

}  // namespace
