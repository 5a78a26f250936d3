// Modal participation on the 2-DOF chain: forces (nodal and load set) and the
// base motion by every path, the mode lookup through the modes block's
// trailer, zero columns, progress and failures.
#include <gtest/gtest.h>

#include <cmath>

#include "modal_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::Chain;
using vorsk::test::ModalHarness;

constexpr float kTol = 2e-6f;

void expect_columns(const std::vector<float>& m, const std::vector<std::vector<float>>& columns) {
  ASSERT_EQ(m.size(), columns.size() * columns.front().size());
  size_t at = 0;
  for (const auto& c : columns)
    for (float v : c) EXPECT_NEAR(m[at++], v, kTol * std::max(1.0f, std::fabs(v))) << at - 1;
}

const std::vector<float> kForceAtGrid2 = {Chain::kShape[0][1], Chain::kShape[1][1]};
const std::vector<float> kBase = {Chain::kBaseParticipation[0], Chain::kBaseParticipation[1]};

struct ChainHarness : ModalHarness {
  explicit ChainHarness(std::vector<double> table = {}) : ModalHarness(vorsk::test::chain_model(std::move(table))) {
    vorsk::test::chain_modes(event);
    event.header3(23) = 2;  // connection modes of the table
  }
  void forces(std::vector<std::vector<int>> records) {
    for (auto& r : records) event.add_record(r, {});
    event.header3(26) = static_cast<int>(records.size());
  }
  void motions(std::vector<std::vector<int>> records) {
    for (auto& r : records) event.add_record(r, {});
    event.header3(27) = static_cast<int>(records.size());
  }
};

TEST(Participation, NodalForceAndLoadSetGiveTheShapeAtGrid2) {
  ChainHarness h;
  h.forces({{2, 1}, {Chain::kLoadSet, 0}});
  TQ_SOLVE_callback_data.step = 1000;
  ASSERT_EQ(h.participation(), 0);
  expect_columns(h.real(202), {kForceAtGrid2, kForceAtGrid2});
  EXPECT_FALSE(h.exists(201));
  EXPECT_EQ(TQ_SOLVE_callback_data.step, 2 * 2);
}

TEST(Participation, BaseMotionIsMinusGammaByEveryPath) {
  // -Gamma through the direct sum (one motion), the matrix product (three),
  // and the precomputed table (which serves one motion and three alike).
  const struct {
    int motions;
    bool table;
    int step;
  } cases[] = {{1, false, 2}, {3, false, 3 + 2}, {1, true, 2}, {3, true, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.motions << " motions, table " << c.table);
    std::vector<double> table;
    if (c.table) table = {kBase[0], kBase[1], 0.0, 0.0};
    ChainHarness h(table);
    h.motions(std::vector<std::vector<int>>(static_cast<size_t>(c.motions), {Chain::kBaseGrid, 1}));
    TQ_SOLVE_callback_data.step = 1000;
    // Twice: a second run replaces the first one's matrix.
    ASSERT_EQ(h.participation(), 0);
    ASSERT_EQ(h.participation(), 0);
    expect_columns(h.real(201), std::vector<std::vector<float>>(static_cast<size_t>(c.motions), kBase));
    EXPECT_EQ(TQ_SOLVE_callback_data.step, c.step);
    EXPECT_FALSE(h.exists(1001));
    EXPECT_FALSE(h.exists(1002));
    // The effective masses add up to the total mass.
    const auto p = h.real(201);
    EXPECT_NEAR(p[0] * p[0] / Chain::kMass[0] + p[1] * p[1] / Chain::kMass[1], 2.0, 1e-5);
  }
}

TEST(Participation, TableIsIndexedByConnectionThenMode) {
  // Entries encode (mode m, connection p) as 10 m + p, mode fastest.
  ChainHarness h({11, 21, 12, 22});
  h.motions({{Chain::kBaseGrid, 2}, {Chain::kBaseGrid, 1}});
  ASSERT_EQ(h.participation(), 0);
  expect_columns(h.real(201), {{12, 22}, {11, 21}});
}

TEST(Participation, UnknownInputsGiveZeroColumns) {
  ChainHarness h;
  // Not a connection DOF; an unknown load set; a force left out by integer field 3.
  h.forces({{99, 0}, {2, 1, 1}, {2, 1}});
  h.motions({{1, 3}});
  ASSERT_EQ(h.participation(), 0);
  expect_columns(h.real(201), {{0, 0}});
  expect_columns(h.real(202), {{0, 0}, {0, 0}, kForceAtGrid2});
}

TEST(Participation, ModesAreFoundByNumberWhenTheFileHoldsOthers) {
  // The file holds three modes, the chain's in the other order (numbers 2, 1)
  // and a third; its trailer counts three against the event's two records.
  auto model = vorsk::test::chain_model();
  std::swap(model.nodal[0][0], model.nodal[0][1]);
  std::swap(model.lama[0], model.lama[1]);
  model.nodal[0].push_back(model.nodal[0][1]);
  model.lama.push_back(model.lama[1]);
  model.nodal[0][2].number = 3;
  model.lama[2][0] = 3;
  for (int r = 0; r < 3; ++r) model.lama[static_cast<size_t>(r)][1] = static_cast<float>(r + 1);
  ModalHarness h(model);
  vorsk::test::chain_modes(h.event);
  h.event.add_record({2, 1}, {});
  h.event.header3(26) = 1;
  ASSERT_EQ(h.participation(), 0);
  expect_columns(h.real(202), {kForceAtGrid2});

  // A mode number that the file does not hold.
  h.event.record_int(2, 3) = 5;
  h.event.int_options[272] = 2;
  h.event.int_options[273] = 1;
  EXPECT_EQ(h.participation(), st::kModesMissing);
  EXPECT_EQ(h.unit_participation(false), st::kModesMissing);
}

TEST(Participation, TransferFunctionAndTransmissibilityInputPoints) {
  ChainHarness h;
  h.event.int_options[272] = 2;  // grid 2, x
  h.event.int_options[273] = 1;
  TQ_SOLVE_callback_data.step = 1000;
  ASSERT_EQ(h.unit_participation(false), 0);
  expect_columns(h.real(202), {kForceAtGrid2});
  EXPECT_EQ(TQ_SOLVE_callback_data.step, 2);
  h.event.int_options[272] = Chain::kBaseGrid;
  ASSERT_EQ(h.unit_participation(true), 0);
  expect_columns(h.real(201), {kBase});
  // The stored matrices are reused: nothing changes.
  h.event.int_options[272] = 1;
  ASSERT_EQ(h.unit_participation(true, 1), 0);
  expect_columns(h.real(201), {kBase});
}

TEST(Participation, FailuresWriteNothing) {
  struct Case {
    const char* what;
    int expected;
    void (*arrange)(ChainHarness&);
    int (*stage)(ChainHarness&);
  };
  auto general = [](ChainHarness& h) { return h.participation(); };
  auto force_point = [](ChainHarness& h) { return h.unit_participation(false); };
  auto motion_point = [](ChainHarness& h) { return h.unit_participation(true); };
  const Case cases[] = {
      {"nodal force off the grid list", st::kInvalid, [](ChainHarness& h) { h.forces({{42, 1}}); }, general},
      {"input point off the grid list", st::kInvalid,
       [](ChainHarness& h) {
         h.event.int_options[272] = 42;
         h.event.int_options[273] = 1;
       },
       force_point},
      {"motion point off the grid list", st::kInvalid,
       [](ChainHarness& h) {
         h.event.int_options[272] = 42;
         h.event.int_options[273] = 1;
       },
       motion_point},
      {"more active modes than records", st::kInvalid,
       [](ChainHarness& h) {
         h.event.header3(28) = 3;
         h.event.int_options[272] = 2;
         h.event.int_options[273] = 1;
       },
       force_point},
      {"a mode the file does not hold", st::kModesMissing,
       [](ChainHarness& h) {
         h.event.record_int(2, 3) = 9;
         h.motions({{Chain::kBaseGrid, 1}});
       },
       general},
      {"no work store", st::kWorkStoreExhausted,
       [](ChainHarness& h) {
         h.forces({{2, 1}});
         h.use_work_store(5100);
       },
       general},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChainHarness h;
    c.arrange(h);
    EXPECT_EQ(c.stage(h), c.expected);
    EXPECT_FALSE(h.exists(201));
    EXPECT_FALSE(h.exists(202));
    EXPECT_FALSE(h.exists(1001));
  }
}

TEST(Participation, NothingWithoutActiveModesOrWithStoredMatrices) {
  for (int inout : {0, 1}) {
    ChainHarness h;
    h.forces({{2, 1}});
    h.motions({{Chain::kBaseGrid, 1}});
    if (inout == 0) h.event.header3(28) = 0;
    ASSERT_EQ(h.participation(inout), 0);
    EXPECT_FALSE(h.exists(201));
    EXPECT_FALSE(h.exists(202));
  }
}

}  // namespace
