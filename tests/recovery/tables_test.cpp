// Per-mode tables on the recovery model: every expected column is written
// from the fixture's value rules (SmallModal::nodal and ::element) by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "op2_fixture.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"

namespace {

using vorsk::test::EventInput;
using vorsk::test::RecoveryFixture;
using vorsk::test::RecoveryModal;
using vorsk::test::SmallModal;
namespace st = vorsk::status;

// Handle of the matrix that every table in these tests is written to; expect_column and
// fixture.shape read it back through this same number.
constexpr int kMatrix = 1011;
// Sentinel preloaded into columns, rows or status so a test can tell that a call returned without
// writing that output.
constexpr int kUntouched = -77;

using vorsk::test::ModeRecord;
using vorsk::test::recovery_event;
// The viscous and structural factors are shared with the fixture's event, so the expected velocity
// columns use the same numbers the recovery code receives.
constexpr float kViscous = vorsk::test::kRecoveryViscous, kStructural = vorsk::test::kRecoveryStructural;

// File mode number of a normal-mode position.
int mode_at(int position) { return RecoveryModal::kModeNumbers[position - 1]; }

// Six nodal values of each grid, as pairs with 0 imaginary parts for complex tables.
std::vector<float> nodal(int kind, int number, std::vector<int> grids, bool complex_data = false) {
  // Expected column of a nodal table: six components per grid in list order, for example 12 floats
  // for two grids; a complex table puts a 0 imaginary part after each real value, giving 24.
  std::vector<float> v;
  for (int g : grids)
    for (int c = 0; c < 6; ++c) {
      v.push_back(SmallModal::nodal(kind, number, g, c));
      if (complex_data) v.push_back(0.0f);
    }
  return v;
}
// Takes its vector by value, so callers can scale a freshly built expectation in place; the
// element node force tests use a factor of -1.
std::vector<float> scaled(std::vector<float> v, float factor) {
  for (float& x : v) x *= factor;
  return v;
}
// Expectation for a column whose degree of freedom is missing: the table must hold zeros there.
std::vector<float> zeros(size_t n) { return std::vector<float>(n, 0.0f); }

// j is 1-based. The size check is an ASSERT, so a column of the wrong length ends the test before
// any element-by-element comparison runs; EXPECT_FLOAT_EQ then allows a few ULPs per value.
void expect_column(RecoveryFixture& f, int j, const std::vector<float>& want, const std::string& label) {
  const std::vector<float> got = f.column(kMatrix, j);
  ASSERT_EQ(got.size(), want.size()) << label << " column " << j;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << label << " column " << j << " value " << i;
}

// 6.2831855f is 2π in float, so this turns a frequency in Hz into rad/s; at 10 Hz it gives about
// 62.83.
float omega(float hz) { return 6.2831855f * hz; }
float acceleration_factor(float hz) {
  // ω is squared in double, then the quotient is narrowed to float: at 10 Hz, ω² ≈ 3947.8 and the
  // factor ≈ -2.533e-4.
  const double w = omega(hz);
  return -1.0f / static_cast<float>(w * w);
}
// Both damping terms together; FrequencyTermsAndTheirGate checks them apart, with term 1 as
// -2·viscous/ω and term 2 as -structural, which does not depend on ω.
float velocity_factor(float hz) { return -2.0f * (kViscous + 0.5f * kStructural) / omega(hz); }

class Tables : public ::testing::Test {
 protected:
  // Every TEST_F gets a freshly built fixture, and a model that failed to load stops the test
  // here, before any recovery call.
  void SetUp() override { ASSERT_EQ(fixture.status(), 0); }
  RecoveryFixture fixture{vorsk::test::recovery_modal_model()};
  int flag = 0, event = 0, matrix = kMatrix;
  // Outputs start at the sentinel so the idle and refusal checks can see which of them a call left
  // alone.
  int columns = kUntouched, rows = kUntouched, status = kUntouched;
};

// ---- point-list and one-node tables: every quantity with its record kind and file ---------

struct QuantityCase {
  const char* label;
  // Quantity code passed unchanged to EVNE2MT and EVNENMT.
  int quantity;
  // Per column: record kind (-1: zero column), number, factor.
  struct Column {
    // kind -1 marks a column the table must leave zero; number picks the record within the kind,
    // for example load set 7 or DOF 52.
    int kind, number;
    // Multiplies every nodal value of the column: 1 for plain reads, otherwise the velocity or
    // acceleration factor of that column's frequency.
    float factor;
  };
  std::vector<Column> columns;
};

// Built once on first use. For quantities 14 through 17, the mode positions are listed in the
// order the table is expected to hold them, for example 3, 1, 2 for quantity 14.
const std::vector<QuantityCase>& quantity_cases() {
  static const std::vector<QuantityCase> cases = {
      {"load sets (da, file 3)", 11, {{3, 7, 1}}},
      {"forces: load set, missing DOF, loading DOF (da, -, at)", 12, {{3, 7, 1}, {-1, 0, 0}, {2, 52, 1}}},
      {"enforced motions: missing DOF, then ct (file 2)", 13, {{-1, 0, 0}, {1, 13, 1}}},
      {"enforced accelerations: missing DOF, then ea (file 2)", 19, {{-1, 0, 0}, {4, 13, 1}}},
      {"all modes, ids 3, 1, 2 at positions 3, 1, 2", 14, {{0, mode_at(3), 1}, {0, mode_at(1), 1}, {0, mode_at(2), 1}}},
      {"set 2", 15, {{0, mode_at(3), 1}, {0, mode_at(2), 1}}},
      {"set 2 velocity", 16, {{0, mode_at(3), velocity_factor(10)}, {0, mode_at(2), velocity_factor(20)}}},
      {"set 2 acceleration", 17, {{0, mode_at(3), acceleration_factor(10)}, {0, mode_at(2), acceleration_factor(20)}}},
      {"set 1", 18, {{0, mode_at(1), 1}}},
  };
  return cases;
}

// Each quantity is checked on a real (type 2) and a complex (type 5) table of two points. rows
// stays 12 in both, while a complex column reads back as 24 floats.
TEST_F(Tables, PointListTablesHoldEachQuantitysRecordsColumnByColumn) {
  const std::vector<int> points = {1, 7};
  const int count = 2;
  for (bool complex_data : {false, true}) {
    // Analysis kind 3 is the one the frequency terms act on; FrequencyTermsAndTheirGate shows kind
    // 4 leaving them idle.
    EventInput e = recovery_event(3);
    fixture.select(e, 11, complex_data ? 5 : 2);
    for (const QuantityCase& c : quantity_cases()) {
      // Component 1 reads the record kinds listed in quantity_cases as they stand;
      // OneNodeTablesReadDisplacementAndReactionKinds maps them to reactions for component 31.
      const int component = 1;
      int q = c.quantity;
      EVNE2MT(&flag, fixture.memory(), &event, &q, &component, &count, points.data(), &matrix, &columns, &rows,
              &status);
      ASSERT_EQ(status, 0) << c.label;
      ASSERT_EQ(columns, static_cast<int>(c.columns.size())) << c.label;
      EXPECT_EQ(rows, 12) << c.label;
      EXPECT_EQ(fixture.shape(kMatrix).type, complex_data ? 5 : 2) << c.label;
      for (size_t j = 0; j < c.columns.size(); ++j) {
        const auto& col = c.columns[j];
        // A missing-DOF column is compared with zeros of the full length, so its imaginary slots
        // are checked as well.
        const auto want = col.kind < 0 ? zeros(complex_data ? 24 : 12)
                                       : scaled(nodal(col.kind, col.number, points, complex_data), col.factor);
        expect_column(fixture, static_cast<int>(j) + 1, want, c.label);
      }
    }
  }
}

// One node gives 6 rows for every quantity. Component 31 moves each record kind to its reaction
// kind by adding 7, while a zero column stays zero.
TEST_F(Tables, OneNodeTablesReadDisplacementAndReactionKinds) {
  EventInput e = recovery_event(3);
  fixture.select(e, 1, 2);
  const int node = 7;
  for (int component : {1, 31}) {
    for (const QuantityCase& c : quantity_cases()) {
      int q = c.quantity;
      EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
      ASSERT_EQ(status, 0) << c.label << " component " << component;
      ASSERT_EQ(columns, static_cast<int>(c.columns.size())) << c.label;
      EXPECT_EQ(rows, 6);
      for (size_t j = 0; j < c.columns.size(); ++j) {
        const auto& col = c.columns[j];
        // Reactions: nm 0 -> nmrf 7, ct 1 -> 8, at 2 -> 9, da 3 -> 10, ea 4 -> 11.
        const int kind = col.kind < 0 ? -1 : component == 31 ? col.kind + 7 : col.kind;
        const auto want = kind < 0 ? zeros(6) : scaled(nodal(kind, col.number, {node}), col.factor);
        expect_column(fixture, static_cast<int>(j) + 1, want, std::string(c.label) + " component " +
                                                               std::to_string(component));
      }
    }
  }
}

// Records name modes by id, not by position in the file. An id absent from the file's mode list
// must fail with kModesMissing rather than fall back on the values at that position.
TEST_F(Tables, ModeIdsAreLookedUpWhenTheTrailerCountsOtherModes) {
  // Two records against three modes in the file: ids 3 and 1 are mode
  // numbers, found among the first two entries of the file's list.
  EventInput e = recovery_event(3, {{3, 2, 10.0f}, {1, 1, 5.0f}});
  fixture.select(e, 1, 2);
  int q = 14, component = 1, node = 2;
  EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(columns, 2);
  // Expected values come from the mode number itself (3, then 1), not from mode_at, because the
  // ids are looked up directly.
  expect_column(fixture, 1, nodal(0, 3, {node}), "mode 3 at position 2");
  expect_column(fixture, 2, nodal(0, 1, {node}), "mode 1 at position 1");

  // A mode the file's list lacks does not exist: no table from another mode's values.
  EventInput missing = recovery_event(3, {{4, 2, 10.0f}, {1, 1, 5.0f}});
  fixture.select(missing, 1, 2);
  EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, st::kModesMissing);
  const std::vector<int> points = {node};
  const int count = 1;
  // The point-list entry must refuse the same event, so both table builders share the check for
  // missing modes.
  EVNE2MT(&flag, fixture.memory(), &event, &q, &component, &count, points.data(), &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, st::kModesMissing);
}

// Quantity 16 is set 2 velocity: column 1 is mode position 3 at 10 Hz and column 2 is position 2
// at 20 Hz. Each term scales those nodal values by its own factor.
TEST_F(Tables, FrequencyTermsAndTheirGate) {
  EventInput e = recovery_event(3);
  fixture.select(e, 1, 2);
  int q = 16, component = 1, node = 3;
  const struct {
    int term;
    float factor_10hz, factor_20hz;
  } terms[] = {{1, -2.0f * kViscous / omega(10), -2.0f * kViscous / omega(20)}, {2, -kStructural, -kStructural}};
  for (const auto& t : terms) {
    EVNENMT_RSF2(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &t.term, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(columns, 2);
    expect_column(fixture, 1, scaled(nodal(0, mode_at(3), {node}), t.factor_10hz), "term");
    expect_column(fixture, 2, scaled(nodal(0, mode_at(2), {node}), t.factor_20hz), "term");
  }
  // Any other analysis kind, or another term: nothing happens.
  EventInput transient = recovery_event(4);
  int killed = 0;
  const int keep = 0;
  // The matrix from the term loop is removed first, so the exists check below can only pass if the
  // idle calls create nothing.
  DUHKIL(fixture.memory(), &matrix, &keep, &killed);
  const std::vector<int> points = {node};
  const int count = 1;
  const struct {
    EventInput* event;
    int term;
  } idle[] = {{&transient, 1}, {&e, 3}};
  for (const auto& c : idle) {
    fixture.select(*c.event, 1, 2);
    // Reset before each idle case so that an earlier call cannot make the untouched checks pass.
    columns = rows = kUntouched;
    EVNENMT_RSF2(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &c.term, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(columns, kUntouched);
    EXPECT_EQ(rows, kUntouched);
    // The point-list variant is held to the same gate; its status is not checked here, only that
    // it leaves columns alone and creates no matrix.
    EVNE2MT_RSF2(&flag, fixture.memory(), &event, &q, &component, &count, points.data(), &matrix, &columns, &rows,
                 &c.term, &status);
    EXPECT_EQ(columns, kUntouched);
    EXPECT_FALSE(fixture.shape(kMatrix).exists);
  }
}

// The first record has frequency 0, so ω is 0; quantities 16 and 17 divide by ω and must return
// kInvalid rather than an infinite column.
TEST_F(Tables, QuantitiesThatDivideByOmegaRefuseAStillMode) {
  EventInput e = recovery_event(3, {{3, 2, 0.0f}, {1, 1, 5.0f}, {2, 2, 20.0f}});
  fixture.select(e, 1, 2);
  int component = 1, node = 3;
  for (int q : {16, 17}) {
    EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
    EXPECT_EQ(status, st::kInvalid) << q;
  }
  // The structural term divides by nothing.
  int q = 16;
  const int term = 2;
  EVNENMT_RSF2(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &term, &status);
  EXPECT_EQ(status, 0);
}

// int_options[4] names node 7 as reference. Evaluation type 11 subtracts node 7's values from node
// 5's, component by component, while type 1 returns node 5's own values for the same event.
TEST_F(Tables, RelativeToAReferenceNodeOnlyForRelativeEvaluations) {
  EventInput e = recovery_event(3);
  e.int_options[4] = 7;  // reference node
  int q = 14, component = 11, node = 5;
  for (int type : {11, 1}) {
    fixture.select(e, type, 2);
    EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
    ASSERT_EQ(status, 0) << type;
    for (int j = 1; j <= 3; ++j) {
      // Columns follow the mode order 3, 1, 2 of quantity 14.
      const int number = mode_at(j == 1 ? 3 : j == 2 ? 1 : 2);
      auto want = nodal(0, number, {node});
      if (type == 11) {
        const auto reference = nodal(0, number, {7});
        for (size_t i = 0; i < want.size(); ++i) want[i] -= reference[i];
      }
      expect_column(fixture, j, want, "evaluation type " + std::to_string(type));
    }
  }
}

// Quantity -18 reads the static record only while int_options[295] is set. Component 1 maps to
// kind 37 and component 31 to kind 38, both with record number 1.
TEST_F(Tables, StaticRecordNeedsItsFieldAndItsRecordKind) {
  EventInput e = recovery_event(3);
  e.int_options[295] = 1;
  fixture.select(e, 1, 2);
  int q = -18, node = 4;
  for (int component : {1, 31}) {
    EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(columns, 1);
    expect_column(fixture, 1, nodal(component == 1 ? 37 : 38, 1, {node}), "static");
  }
  // Velocity and acceleration have no static record kind.
  int component = 11;
  EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
  // Asking for a component that has no static record kind is not an error: status stays 0 and no
  // column is written.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(columns, 0);
  e.int_options[295] = 0;
  fixture.select(e, 1, 2);
  component = 1;
  EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
  // With the field cleared, the same request yields no column even though the record exists in the
  // file.
  EXPECT_EQ(columns, 0);

}

TEST(StaticRecordWithoutSubcase, GivesNoColumns) {
  // One fixture at a time: the evaluation state holds one modal file.
  auto model = vorsk::test::recovery_modal_model();
  // Removing the static displacement from the model shows that the field alone is not enough:
  // status 0, no columns, and no matrix is created.
  model.static_displacement.clear();
  RecoveryFixture without(model);
  ASSERT_EQ(without.status(), 0);
  EventInput e = recovery_event(3);
  e.int_options[295] = 1;
  without.select(e, 1, 2);
  int flag = 0, event = 0, q = -18, component = 1, node = 4, matrix = kMatrix, columns = -1, rows = 0, status = -1;
  EVNENMT(&flag, without.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(columns, 0);
  EXPECT_FALSE(without.shape(kMatrix).exists);
}

// Element components (2, 4, 5, 6) and a node without values are refused in different ways. The
// absent node also raises the global Xielemer flag, which the test clears again so later tests
// start from 0.
TEST_F(Tables, OneNodeRefusals) {
  EventInput e = recovery_event(3);
  fixture.select(e, 1, 2);
  int q = 14, node = 3;
  // Element components select no record kind: nothing is read.
  for (int component : {2, 4, 5, 6}) {
    EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
    EXPECT_EQ(status, st::kInvalid) << component;
  }
  // A node without values in the file: nothing solved, the element flag is set.
  int component = 1, absent = 999;
  EVNENMT(&flag, fixture.memory(), &event, &q, &component, &absent, &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, st::kNothingSolvedInternal);
  EXPECT_EQ(Xielemer, 1);
  Xielemer = 0;
  // Xsaflag is global too: while set, even a node that has values yields kNothingSolvedInternal.
  // It is cleared right after the call.
  Xsaflag = true;
  EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, st::kNothingSolvedInternal);
  Xsaflag = false;
  // Quantity 29 has no source.
  q = 29;
  EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, 0);
  // Quantity 29 returns success with zero columns instead of an error.
  EXPECT_EQ(columns, 0);
}

TEST_F(Tables, PointListRefusals) {
  EventInput e = recovery_event(3);
  fixture.select(e, 1, 2);
  int q = 14, component = 1;
  // A list that does not fit the row buffer is refused before anything is read.
  const std::vector<int> many(1667, 1);
  const int count = 1667;
  EVNE2MT(&flag, fixture.memory(), &event, &q, &component, &count, many.data(), &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, st::kInvalid);
  EXPECT_FALSE(fixture.shape(kMatrix).exists);
  const int fits = 1666;
  EVNE2MT(&flag, fixture.memory(), &event, &q, &component, &fits, many.data(), &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rows, 6 * 1666);
  // Only displacements.
  component = 11;
  const int one = 1;
  EVNE2MT(&flag, fixture.memory(), &event, &q, &component, &one, many.data(), &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, st::kInvalid);
}

TEST_F(Tables, NoColumnKeepsAnEarlierCallsValues) {
  EventInput e = recovery_event(3);
  fixture.select(e, 1, 2);
  // A matrix of the table's shape full of old values.
  const int type = 2, form = 3, table_rows = 6, table_columns = 3, whole = 3, zero = 0;
  int code = 0, n = 0;
  DUHCRE(fixture.memory(), &matrix, &type, &form, &table_rows, &table_columns, &code);
  const std::vector<float> old(18, 99.0f);
  DUHWRIT(fixture.memory(), &matrix, &whole, &zero, &zero, &n, &type, old.data(), &code);
  ASSERT_EQ(code, 0);
  int q = 12, component = 1, node = 2;
  EVNENMT(&flag, fixture.memory(), &event, &q, &component, &node, &matrix, &columns, &rows, &status);
  ASSERT_EQ(status, 0);
  // The missing loading DOF must read as zeros, so none of the 99s may remain in that column.
  expect_column(fixture, 2, zeros(6), "missing loading DOF");
  expect_column(fixture, 3, nodal(2, 52, {node}), "loading DOF 52");
}

// ---- element tables ------------------------------------------------------------------------------

float element(int code, int number, int id, int word) { return SmallModal::element(code, number, id, word); }

// q = 18 reads mode 1 only. int_options[82] and [63] carry each case's point and two_point values
// into the selection, and selector 11 reads the element's own values.
TEST_F(Tables, ElementStressOfShellsBarsRodsAndSolids) {
  EventInput e = recovery_event(3);
  const int q = 18;  // mode 1 only
  const int number = mode_at(1);
  auto w = [&](int code, int id, int word) { return element(code, number, id, word); };
  struct Case {
    const char* label;
    int element, node, component, point, two_point;
    std::vector<float> want;
  };
  const int quad = RecoveryModal::kQuad, bar = RecoveryModal::kBar, rod = RecoveryModal::kRod;
  const int hexa = RecoveryModal::kHexa;
  // Hexa corner 3 is node point 3 of the entry: its values start at word 4 + 21 * 3 + 1.
  auto hexa_word = [&](int code, int k) { return w(code, hexa, 4 + 21 * 3 + 1 + k); };
  const Case cases[] = {
      // The record's second fibre (words 10-12) is the top one: its distance
      // (word 9) is the larger.
      {"quad, top fibre", quad, 3, 2, 1, 1, {w(17, quad, 10), w(17, quad, 12), w(17, quad, 11), 0, 0, 0}},
      {"quad, mean", quad, 3, 2, 1, 2,
       {0.5f * (w(17, quad, 2) + w(17, quad, 10)), 0.5f * (w(17, quad, 4) + w(17, quad, 12)),
        0.5f * (w(17, quad, 3) + w(17, quad, 11)), 0, 0, 0}},
      {"quad strain, bottom fibre", quad, 3, 4, 1, 3, {w(22, quad, 2), w(22, quad, 4), w(22, quad, 3), 0, 0, 0}},
      {"quad, option 7 counts as 1", quad, 3, 2, 1, 7, {w(17, quad, 10), w(17, quad, 12), w(17, quad, 11), 0, 0, 0}},
      {"bar end A, point 3", bar, 4, 2, 3, 1, {w(17, bar, 5) + w(17, bar, 3), 0, 0, 0, 0, 0}},
      {"bar end B, point 2 (option 6)", bar, 6, 2, 6, 1, {w(17, bar, 5) + w(17, bar, 10), 0, 0, 0, 0, 0}},
      {"rod: torsion beside the axial stress", rod, 5, 2, 1, 1, {w(17, rod, 1), w(17, rod, 3), 0, 0, 0, 0}},
      {"hexa corner, packed order", hexa, 3, 2, 1, 1,
       {hexa_word(17, 0), hexa_word(17, 1), hexa_word(17, 8), hexa_word(17, 15), hexa_word(17, 9), hexa_word(17, 14)}},
      {"bar forces at end A: no converter", bar, 4, 5, 1, 1,
       {-w(27, bar, 7), -w(27, bar, 5), -w(27, bar, 6), -w(27, bar, 8), w(27, bar, 2), -w(27, bar, 1)}},
  };
  for (const Case& c : cases) {
    e.int_options[82] = c.point;
    e.int_options[63] = c.two_point;
    fixture.select(e, 11, 2, 11);
    fixture.publish_element(c.element, c.node);
    const auto* info = Xeleinfo;
    int nodes = 0;
    // The node count passed to EVNENM1 comes from the published element table. It stays 0 if the
    // id is not listed, which ElementTableRefusals shows is refused.
    for (int i = 0; i < Xnmevlem; ++i)
      if (info[i].id == c.element) nodes = info[i].corner_count;
    int quantity = q, component = c.component, element_id = c.element, node = c.node;
    EVNENM1(&flag, fixture.memory(), &event, &quantity, &component, &element_id, &nodes, &node, nullptr, &matrix,
            &columns, &rows, &status);
    ASSERT_EQ(status, 0) << c.label;
    ASSERT_EQ(columns, 1) << c.label;
    expect_column(fixture, 1, c.want, c.label);
  }
}

// Complex tables (type 5) of a rod: rows is 6, but each column reads back as 12 floats. rod_stress
// therefore puts the torsion at index 2, the real part of the second value.
TEST_F(Tables, ElementTablesOfEveryRecordKindAndTheirFactors) {
  EventInput e = recovery_event(3);
  fixture.select(e, 11, 5, 11);
  const int rod = RecoveryModal::kRod, node = 1;
  fixture.publish_element(rod, node);
  const int nodes = 2;
  // The rod's axial stress (word 1) and torsion (word 3, in the xy slot) for
  // a code and number.
  auto rod_stress = [&](int code, int number, float factor) {
    return std::vector<float>{factor * element(code, number, rod, 1), 0, factor * element(code, number, rod, 3), 0,
                              0, 0, 0, 0, 0, 0, 0, 0};
  };
  struct Case {
    const char* label;
    int quantity;
    std::vector<std::vector<float>> columns;
  };
  const Case cases[] = {
      {"set 1 (17)", 18, {rod_stress(17, mode_at(1), 1)}},
      {"set 2 acceleration (17)", 17,
       {rod_stress(17, mode_at(3), acceleration_factor(10)), rod_stress(17, mode_at(2), acceleration_factor(20))}},
      {"enforced motions (18)", 13, {zeros(12), rod_stress(18, 13, 1)}},
      {"enforced accelerations (21)", 19, {zeros(12), rod_stress(21, 13, 1)}},
      {"forces (20 for the load set, 19 for DOF 52)", 12, {rod_stress(20, 7, 1), zeros(12), rod_stress(19, 52, 1)}},
  };
  for (const Case& c : cases) {
    int q = c.quantity, component = 2, element_id = rod, n = nodes, at = node;
    EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &n, &at, nullptr, &matrix, &columns,
            &rows, &status);
    ASSERT_EQ(status, 0) << c.label;
    ASSERT_EQ(columns, static_cast<int>(c.columns.size())) << c.label;
    EXPECT_EQ(rows, 6) << c.label;
    for (size_t j = 0; j < c.columns.size(); ++j) expect_column(fixture, static_cast<int>(j) + 1, c.columns[j], c.label);
  }
  // The structural term of the frequency variant.
  int q = 16, component = 2, element_id = rod, n = nodes, at = node;
  const int term = 2;
  EVNENM1_RSF2(&flag, fixture.memory(), &event, &q, &component, &element_id, &n, &at, nullptr, &matrix, &columns,
               &rows, &term, &status);
  ASSERT_EQ(status, 0);
  // The structural term takes -kStructural at every frequency, so it scales column 1 (mode
  // position 3) without any ω.
  expect_column(fixture, 1, rod_stress(17, mode_at(3), -kStructural), "structural term");
  // The static record: field 296 first, then the file's code 40.
  e.int_options[295] = 1;
  // Reselected as a real table, the torsion moves to index 1, directly after the axial stress,
  // since there are no imaginary slots.
  fixture.select(e, 11, 2, 11);
  q = -18;
  EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &n, &at, nullptr, &matrix, &columns, &rows,
          &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(columns, 1);
  expect_column(fixture, 1, {element(40, 1, rod, 1), element(40, 1, rod, 3), 0, 0, 0, 0}, "static stress");
  e.int_options[295] = 0;
  fixture.select(e, 11, 2, 11);
  EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &n, &at, nullptr, &matrix, &columns, &rows,
          &status);
  EXPECT_EQ(status, 0);
  // Clearing field 296 makes the same request return success with zero columns.
  EXPECT_EQ(columns, 0);
}

// Node and node-count mismatches return kInvalid. An element missing from the stress records
// returns kNothingSolvedInternal and sets Xielemer, while the velocity term variant returns
// kNoValidElements and leaves Xielemer at 0.
TEST_F(Tables, ElementTableRefusals) {
  EventInput e = recovery_event(3);
  fixture.select(e, 11, 2, 11);
  const int quad = RecoveryModal::kQuad, spring = RecoveryModal::kSpring;
  int q = 18, component = 2, element_id = quad, nodes = 4, node = 3;
  fixture.publish_element(quad, node);
  // A node that is not on the element, or a wrong node count.
  int off = 9;
  EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &nodes, &off, nullptr, &matrix, &columns,
          &rows, &status);
  EXPECT_EQ(status, st::kInvalid);
  int three = 3;
  EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &three, &node, nullptr, &matrix, &columns,
          &rows, &status);
  EXPECT_EQ(status, st::kInvalid);
  // An element that the stress records do not hold.
  int spring_nodes = 2, spring_node = 5;
  element_id = spring;
  fixture.publish_element(spring, spring_node);
  EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &spring_nodes, &spring_node, nullptr,
          &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, st::kNothingSolvedInternal);
  EXPECT_EQ(Xielemer, 1);
  Xielemer = 0;
  int velocity = 16;
  const int term = 1;
  EVNENM1_RSF2(&flag, fixture.memory(), &event, &velocity, &component, &element_id, &spring_nodes, &spring_node,
               nullptr, &matrix, &columns, &rows, &term, &status);
  EXPECT_EQ(status, st::kNoValidElements);
  EXPECT_EQ(Xielemer, 0);
  // Components without an element data block.
  element_id = quad;
  fixture.publish_element(quad, node);
  // None of these three components has an element data block, so each is refused before any value
  // is read.
  for (int c : {1, 11, 21}) {
    EVNENM1(&flag, fixture.memory(), &event, &q, &c, &element_id, &nodes, &node, nullptr, &matrix, &columns, &rows,
            &status);
    EXPECT_EQ(status, st::kInvalid) << c;
  }
  // The alternative source of element values, or the host switch: nothing solved.
  Xsaflag = true;
  EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &nodes, &node, nullptr, &matrix, &columns,
          &rows, &status);
  EXPECT_EQ(status, st::kNothingSolvedInternal);
  Xsaflag = false;
  // header3(9) = 1 gives the same nothing-solved result as the host switch Xsaflag.
  e.header3(9) = 1;
  fixture.select(e, 11, 2, 11);
  EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &nodes, &node, nullptr, &matrix, &columns,
          &rows, &status);
  EXPECT_EQ(status, st::kNothingSolvedInternal);
}

TEST(ElementTablesWithoutIndex, FileWithoutElementResultsHasNoIndex) {
  vorsk::test::RecoveryFixture fixture(vorsk::test::three_mode_model());
  ASSERT_EQ(fixture.status(), 0);
  EventInput e = vorsk::test::three_mode_event(3);
  // All three records mark stress as carried, yet this model has no element results, so no index
  // exists and the request ends with kModesMissing.
  for (int r = 1; r <= 3; ++r) e.record_int(r, 7) = 1;  // stress carried
  e.header3(8) = 1;
  fixture.select(e, 11, 2, 11);
  fixture.publish_element(11, 1);
  int flag = 0, event = 0, q = 18, component = 2, element_id = 11, nodes = 2, node = 1, matrix = kMatrix;
  int columns = 0, rows = 0, status = 0;
  EVNENM1(&flag, fixture.memory(), &event, &q, &component, &element_id, &nodes, &node, nullptr, &matrix, &columns,
          &rows, &status);
  EXPECT_EQ(status, st::kModesMissing);
}

// ---- element node forces ---------------------------------------------------------------------------

TEST_F(Tables, ElementNodeForcesAreTheReversedGridPointForces) {
  // Selection type 16 with component 7: four quad nodes give 24 rows, and each column is the grid
  // point force of kind 12 with its sign reversed, in mode order 3, 1, 2.
  EventInput e = recovery_event(3);
  fixture.select(e, 16, 2);
  const std::vector<int> quad_nodes = {1, 2, 3, 4};
  int q = 14, component = 7, element_id = RecoveryModal::kQuad, n = 4;
  EVNENMT_ELEM_MODES(&flag, fixture.memory(), &event, &q, &component, &element_id, &n, quad_nodes.data(), &matrix,
                     &columns, &rows, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(columns, 3);
  EXPECT_EQ(rows, 24);
  const int order[3] = {3, 1, 2};
  for (int j = 1; j <= 3; ++j) expect_column(fixture, j, scaled(nodal(12, mode_at(order[j - 1]), quad_nodes), -1), "modes");
  // Enforced motions: the missing DOF leaves column 1 zero.
  q = 13;
  EVNENMT_ELEM_MODES(&flag, fixture.memory(), &event, &q, &component, &element_id, &n, quad_nodes.data(), &matrix,
                     &columns, &rows, &status);
  ASSERT_EQ(status, 0);
  // For enforced motions, column 1 is the missing DOF and stays zero, while column 2 reverses the
  // kind 13 forces of record 13.
  expect_column(fixture, 1, zeros(24), "missing DOF");
  expect_column(fixture, 2, scaled(nodal(13, 13, quad_nodes), -1), "ct forces");

  // A node of the element without a force of the pair.
  const std::vector<int> tria_nodes = {2, 5, 3};
  // Node 5 of this tria has no force of the pair, so the whole request fails with kModesMissing
  // instead of giving a partial table.
  int tria = 102, three = 3;
  q = 14;
  EVNENMT_ELEM_MODES(&flag, fixture.memory(), &event, &q, &component, &tria, &three, tria_nodes.data(), &matrix,
                     &columns, &rows, &status);
  EXPECT_EQ(status, st::kModesMissing);
  // Another component does nothing.
  component = 2;
  // Any component other than 7 returns status 0 and writes no shape outputs, which the sentinels
  // make visible.
  columns = rows = status = kUntouched;
  EVNENMT_ELEM_MODES(&flag, fixture.memory(), &event, &q, &component, &element_id, &n, quad_nodes.data(), &matrix,
                     &columns, &rows, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(columns, kUntouched);
  EXPECT_EQ(rows, kUntouched);
}

// ---- stress and strain tables without a source --------------------------------------------------------

TEST_F(Tables, TransformedAndNodalStressTablesHaveNoSource) {
  EventInput e = recovery_event(3);
  // Selector 4 is the transformed stress, which finds no tensors in this file: status
  // kNothingSolvedInternal and no matrix.
  fixture.select(e, 11, 2, 4);
  fixture.publish_element(RecoveryModal::kQuad, 3);
  int q = 18, component = 2, layout = 3, v = 0;
  const double cosines[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EVNFSMT(&flag, fixture.memory(), &event, &q, &component, &layout, &v, &v, &v, &v, &v, cosines, &matrix, &columns,
          &rows, &status);
  EXPECT_EQ(status, st::kNothingSolvedInternal);
  EXPECT_FALSE(fixture.shape(kMatrix).exists);
  // Element forces of a line element are counted, then refused.
  fixture.publish_element(RecoveryModal::kRod, 1);
  component = 5;
  EVNFSMT(&flag, fixture.memory(), &event, &q, &component, &layout, &v, &v, &v, &v, &v, cosines, &matrix, &columns,
          &rows, &status);
  EXPECT_EQ(status, st::kInvalid);

  component = 2;
  rows = kUntouched;
  // The nodal stress table with layout 3 reports one column and 0 rows with status 0, and creates
  // no matrix; layout 1 is refused outright.
  EVNNSMT(&flag, fixture.memory(), &event, &q, &component, &layout, &v, &v, &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(rows, 0);
  EXPECT_FALSE(fixture.shape(kMatrix).exists);
  layout = 1;
  EVNNSMT(&flag, fixture.memory(), &event, &q, &component, &layout, &v, &v, &matrix, &columns, &rows, &status);
  EXPECT_EQ(status, st::kInvalid);
}

TEST(StressTablesWithAlternativeSource, TooLittleWorkStoreForOneBlock) {
  // The alternative source divides the records into blocks; a store that
  // holds no block fails instead of dividing by zero.
  vorsk::test::RecoveryFixture fixture(vorsk::test::recovery_modal_model(), 1 << 20, 100000);
  ASSERT_EQ(fixture.status(), 0);
  EventInput e = recovery_event(3);
  e.header3(9) = 1;
  fixture.select(e, 11, 2, 4);
  int flag = 0, event = 0, q = 18, component = 2, layout = 3, v = 0, matrix = kMatrix, columns = 0, rows = 0;
  int status = 0;
  const double cosines[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EVNFSMT(&flag, fixture.memory(), &event, &q, &component, &layout, &v, &v, &v, &v, &v, cosines, &matrix, &columns,
          &rows, &status);
  EXPECT_EQ(status, st::kWorkStoreExhausted);
}

}  // namespace

namespace {

TEST(TablesInAShortWorkStore, AreWrittenColumnByColumnIntoAFreshMatrix) {
  // The store holds the row buffer but not the whole table: columns go
  // straight to the matrix, which is made afresh, so an earlier matrix of the
  // same shape leaves nothing behind.
  RecoveryFixture fixture(vorsk::test::recovery_modal_model(), 1 << 20, 25000);
  ASSERT_EQ(fixture.status(), 0);
  EventInput e = recovery_event(3);
  fixture.select(e, 1, 2);
  // 1666 points give 9996 rows; with 3 columns the table is 29988 floats, which this store cannot
  // hold at once.
  const int points = 1666, type = 2, form = 3, table_rows = 6 * points, table_columns = 3, whole = 3, zero = 0;
  int matrix = kMatrix, code = 0, n = 0;
  DUHCRE(fixture.memory(), &matrix, &type, &form, &table_rows, &table_columns, &code);
  const std::vector<float> old(static_cast<size_t>(table_rows * table_columns), 99.0f);
  DUHWRIT(fixture.memory(), &matrix, &whole, &zero, &zero, &n, &type, old.data(), &code);
  ASSERT_EQ(code, 0);
  // Every entry of the list is grid 2, so each six-row group of the loading column repeats the
  // same six values, and its first and last rows equal components 0 and 5.
  const std::vector<int> grids(points, 2);
  int flag = 0, event = 0, q = 12, component = 1, columns = 0, rows = 0, status = 0;
  EVNE2MT(&flag, fixture.memory(), &event, &q, &component, &points, grids.data(), &matrix, &columns, &rows, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rows, table_rows);
  const auto missing = fixture.column(kMatrix, 2);
  // The matrix was prefilled with 99s, so an all-zero missing column shows it was made afresh
  // rather than written over the old one.
  EXPECT_EQ(missing, std::vector<float>(static_cast<size_t>(table_rows), 0.0f));
  const auto loading = fixture.column(kMatrix, 3);
  ASSERT_EQ(loading.size(), static_cast<size_t>(table_rows));
  EXPECT_EQ(loading[0], SmallModal::nodal(2, 52, 2, 0));
  EXPECT_EQ(loading[static_cast<size_t>(table_rows - 1)], SmallModal::nodal(2, 52, 2, 5));
}

}  // namespace
