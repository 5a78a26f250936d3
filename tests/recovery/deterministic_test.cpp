// Time and frequency recovery on the recovery model: the modal-response and
// excitation matrices are written by the tests, the per-mode tables come
// from the model's value rules (SmallModal::nodal), and every expected value
// is a hand sum of table value x multiplier.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "op2_fixture.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"

namespace {

using vorsk::test::EventInput;
using vorsk::test::ModeRecord;
using vorsk::test::recovery_event;
using vorsk::test::RecoveryFixture;
using vorsk::test::SmallModal;
namespace st = vorsk::status;
using cf = std::complex<float>;

// Number of the result matrix that every recovery call writes. Call::result defaults to it, and
// recover() and dispatch() drop it first, so a call that fails leaves no such matrix for
// shape(kResult).exists to find.
constexpr int kResult = 999;
// Damping values the fixture gives the model. The frequency tests rebuild the viscous and
// structural velocity terms from these same constants.
constexpr float kViscous = vorsk::test::kRecoveryViscous, kStructural = vorsk::test::kRecoveryStructural;

// Mode numbers in the file of the default records: id 3 (set 2, 10 Hz) is
// mode 5, id 1 (set 1) mode 1, id 2 (set 2, 20 Hz) mode 3.
constexpr int kSet2First = 5, kSet2Second = 3, kSet1 = 1;

// Shorthand for the model's value rule, taking the table kind, the record number, the grid and the
// component 0 to 5. Every expected value below is a sum of these values times a multiplier, so the
// expected and recovered results come from one source.
float phi(int kind, int number, int grid, int c) { return SmallModal::nodal(kind, number, grid, c); }

// Writes a matrix by columns (pairs for complex data).
void write_matrix(RecoveryFixture& f, int number, int rows, int columns, const std::vector<float>& values,
                  int type = 2) {
  // Drops any earlier matrix of this number, then creates and writes it in one whole write.
  // Calling it again with the same number therefore replaces the matrix rather than failing on a
  // duplicate.
  int code = 0, count = 0;
  const int form = 3, whole = 3, zero = 0, keep = 0;
  DUHKIL(f.memory(), &number, &keep, &code);
  DUHCRE(f.memory(), &number, &type, &form, &rows, &columns, &code);
  ASSERT_EQ(code, 0) << number;
  DUHWRIT(f.memory(), &number, &whole, &zero, &zero, &count, &type, values.data(), &code);
  ASSERT_EQ(code, 0) << number;
}
// Writes zeros of the right length. Complex data (type 5) is stored as pairs, so 3 lines x 2
// columns of type 5 take 12 floats.
void write_zero(RecoveryFixture& f, int number, int rows, int columns, int type = 2) {
  write_matrix(f, number, rows, columns, std::vector<float>(static_cast<size_t>(rows * columns * (type == 5 ? 2 : 1))),
               type);
}

// The stored event matrices' numbers as the event processor names them.
void name_excitations() {
  // The event processor looks up the stored excitation matrices through these globals. Standalone
  // tests without the Recovery fixture must set them again after building their own store.
  IHMFRC_1 = 101;
  IHMACC_1 = 102;
  IHMVEL_1 = 109;
  IHMDIS_1 = 110;
}

void select_all() {
  // A first and last of -1 select every row of the multipliers (the "every row" product case),
  // stepping by 1.
  Xirdpnt[0] = Xirdpnt[1] = -1;
  Xirdpnt[2] = 1;
}

// Gathers every argument of the recovery routine signature, so a test sets only the fields it
// needs. The status starts at -1, so a routine that never writes it reads as a failure. There are
// 8 node slots and 9 direction cosines.
struct Call {
  int context = 0, event = 0, selector = 0, id = 0, node_count = 0, result_class = 0, option = 0;
  int v11 = 0, v12 = 0, v13 = 0, result = kResult, rows = 0, status = -1;
  std::vector<int> nodes = std::vector<int>(8, 0);
  double cosines[9] = {};
};

// Calls one routine directly, bypassing the dispatcher. The result matrix is dropped and rows
// zeroed first, so values_of and c.rows reflect only this call.
int recover(vorsk::recovery::RecoveryRoutine routine, RecoveryFixture& f, int code, Call& c) {
  int keep = 0, killed = 0;
  DUHKIL(f.memory(), &c.result, &keep, &killed);
  c.rows = 0;
  routine(&c.context, f.memory(), &code, &c.event, &c.selector, &c.id, &c.node_count, c.nodes.data(),
          &c.result_class, &c.option, &c.v11, &c.v12, &c.v13, c.cosines, &c.result, &c.rows, &c.status);
  return c.status;
}

// Goes through EVNRSPN, which chooses the routine from the selected event, with a null fourth
// argument. Unlike recover(), it leaves c.rows as the caller set it.
int dispatch(RecoveryFixture& f, int code, Call& c) {
  int keep = 0, killed = 0;
  DUHKIL(f.memory(), &c.result, &keep, &killed);
  EVNRSPN(&c.context, f.memory(), &c.event, nullptr, &code, &c.selector, &c.id, &c.node_count, c.nodes.data(),
          &c.result_class, &c.option, &c.v11, &c.v12, &c.v13, c.cosines, &c.result, &c.rows, &c.status);
  return c.status;
}

// Matrix `number` by columns: real values, or complex values from pairs.
std::vector<cf> values_of(RecoveryFixture& f, int number) {
  // Flattens the matrix column by column. Type 5 columns are read as (real, imaginary) pairs and
  // other types as reals with zero imaginary part, so the expected vectors are listed per column:
  // six components per time point or line.
  std::vector<cf> out;
  const auto s = f.shape(number);
  for (int j = 1; j <= s.columns; ++j) {
    const auto column = f.column(number, j);
    if (s.type == 5) {
      for (size_t i = 0; i + 1 < column.size(); i += 2) out.emplace_back(column[i], column[i + 1]);
    } else {
      for (float v : column) out.emplace_back(v, 0.0f);
    }
  }
  return out;
}

// Checks the size first, because the element loop would index past a shorter result. The tolerance
// is 2e-6 relative to |want|, but never below 2e-6 absolute; for example, want = 500 allows 1e-3.
void expect_values(const std::vector<cf>& got, const std::vector<cf>& want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    const float scale = std::max(1.0f, std::abs(want[i]));
    EXPECT_NEAR(got[i].real(), want[i].real(), 2e-6f * scale) << label << " value " << i;
    EXPECT_NEAR(got[i].imag(), want[i].imag(), 2e-6f * scale) << label << " value " << i;
  }
}

// SetUp checks that the model loaded, then sets the global excitation names and row selection.
// TearDown restores the globals that single tests change (the kept-work-matrix switch, the host
// point list and the installed routine table), so no test sees another's settings.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture.status(), 0);
    name_excitations();
    select_all();
  }
  void TearDown() override {
    vorsk::recovery::keep_work_matrices() = true;
    Xpts_location = nullptr;
    vorsk::recovery::recovery_routines() = {};
  }
  RecoveryFixture fixture{vorsk::test::recovery_modal_model()};
};

// ---- the product at the selected output points --------------------------------------------------

TEST_F(Recovery, ProductTakesTheSelectedRowsOfTheMultiplierAndAccumulates) {
  // Event kind 2 is selected with result type 11; the last argument differs between the time (2)
  // and frequency (5) tests.
  EventInput e = recovery_event(2);
  fixture.select(e, 11, 2);
  // Table (1 x 1) = 1, multiplier row p = p: the result columns are the selected rows.
  const int table = 1011, multiplier = 103, restricted = 1003, result = kResult;
  write_matrix(fixture, table, 1, 1, {1.0f});
  std::vector<float> rows(10);
  // Row p of the multiplier holds p, so each result value names the row it came from.
  for (int p = 1; p <= 10; ++p) rows[static_cast<size_t>(p - 1)] = static_cast<float>(p);
  write_matrix(fixture, multiplier, 10, 1, rows);
  std::vector<int> location = {7, 2};
  // Each case pairs a row selection (first, last, step, or the host's point list) with the status
  // and the values it should give.
  struct Case {
    const char* label;
    int first, last, step;
    bool listed;  // the host's list of output points (7, 2), option field 45 = length
    int length;
    int status;
    std::vector<float> want;
  } cases[] = {
      {"every third from 3", 3, 10, 3, false, 0, 0, {3, 6, 9}},
      {"last before first", 5, 4, 1, false, 0, st::kStoreFailure, {}},
      {"first below 1", 0, 4, 1, false, 0, st::kStoreFailure, {}},
      {"every row", -1, -1, 1, false, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"beyond the last row: zero", 9, 12, 1, false, 0, 0, {9, 10, 0, 0}},
      {"the host's list", 1, 2, 1, true, 2, 0, {7, 2}},
      {"the list is shorter than the selection", 1, 3, 1, true, 2, st::kStoreFailure, {}},
  };
  for (const Case& c : cases) {
    int keep = 0, code = 0;
    // Both the result and the restricted copy are dropped before each case, so the doubling check
    // starts from empty and the restricted-matrix check reflects this case alone.
    DUHKIL(fixture.memory(), &result, &keep, &code);
    DUHKIL(fixture.memory(), &restricted, &keep, &code);
    Xirdpnt[0] = c.first;
    Xirdpnt[1] = c.last;
    Xirdpnt[2] = c.step;
    // The listed cases switch the mask, the option flag, the list length and the location pointer
    // together; the others clear them.
    Xevalmsk = c.listed ? 1 : 11;
    Xiopfld1[35] = c.listed ? 1 : 0;
    Xiopfld1[44] = c.length;
    Xpts_location = c.listed ? location.data() : nullptr;
    int status = -1;
    EVNRUPD(fixture.memory(), &table, &restricted, &multiplier, &result, &status);
    ASSERT_EQ(status, c.status) << c.label;
    if (c.status != 0) continue;
    std::vector<cf> want;
    for (float v : c.want) want.emplace_back(v, 0.0f);
    expect_values(values_of(fixture, result), want, c.label);
    // A restricted copy of the multiplier is left only when a row range was given. With first = -1
    // (every row), none is expected.
    EXPECT_EQ(fixture.shape(restricted).exists, c.first != -1) << c.label;
    // A second product adds to the first.
    EVNRUPD(fixture.memory(), &table, &restricted, &multiplier, &result, &status);
    ASSERT_EQ(status, 0) << c.label;
    for (cf& v : want) v *= 2.0f;
    expect_values(values_of(fixture, result), want, std::string(c.label) + ", twice");
  }
  // A listed point below 1 is refused.
  location = {0, 2};
  Xirdpnt[0] = 1;
  Xirdpnt[1] = 2;
  Xirdpnt[2] = 1;
  Xevalmsk = 1;
  Xiopfld1[35] = 1;
  Xiopfld1[44] = 2;
  Xpts_location = location.data();
  int status = -1;
  EVNRUPD(fixture.memory(), &table, &restricted, &multiplier, &result, &status);
  EXPECT_EQ(status, st::kStoreFailure);
  // A missing multiplier.
  const int absent = 108;
  EVNRUPD(fixture.memory(), &table, &restricted, &absent, &result, &status);
  EXPECT_EQ(status, st::kStoreFailure);
}

// ---- time-domain recovery ------------------------------------------------------------------------

constexpr int kPoints = 3;
// Modal responses of the time tests, by columns (points down).
const std::vector<float> kSet1Response = {1, 2, 3};             // 106
// Two columns of three points: the first set-2 mode's response is {0.5, 0, 1} and the second's is
// {0, 1, 0.5}.
const std::vector<float> kSet2Response = {0.5f, 0, 1, 0, 1, 0.5f};  // 103
// The first column {7, 8, 9} adds nothing because its DOF has no table. The second column {1, -1,
// 2} multiplies DOF 13's kind-1 table.
const std::vector<float> kEnforcedResponse = {7, 8, 9, 1, -1, 2};   // 110 (DOF 91 missing, DOF 13)

void write_time_responses(RecoveryFixture& f) {
  // Matrix 100 holds the three time points 0, 0.1 and 0.2.
  write_matrix(f, 100, kPoints, 1, {0.0f, 0.1f, 0.2f});
  write_matrix(f, 106, kPoints, 1, kSet1Response);
  write_matrix(f, 103, kPoints, 2, kSet2Response);
  write_matrix(f, 110, kPoints, 2, kEnforcedResponse);
}

// x(c, t) = sum over the terms of table x multiplier at node `grid`.
std::vector<cf> mode_displacement(int grid, float static_shift_kind = -1) {
  // Builds six components per time point. At t = 0, for example, x = set-1 table x 1 + mode-5
  // table x 0.5 + mode-3 table x 0 + DOF-13 table x 1. A non-negative static_shift_kind adds that
  // kind's table of number 1 at every point; the float is cast to an int kind.
  std::vector<cf> want;
  for (int t = 0; t < kPoints; ++t) {
    for (int c = 0; c < 6; ++c) {
      float x = phi(0, kSet1, grid, c) * kSet1Response[t] + phi(0, kSet2First, grid, c) * kSet2Response[t] +
                phi(0, kSet2Second, grid, c) * kSet2Response[kPoints + t] +
                phi(1, 13, grid, c) * kEnforcedResponse[kPoints + t];
      if (static_shift_kind >= 0) x += phi(static_cast<int>(static_shift_kind), 1, grid, c);
      want.emplace_back(x, 0.0f);
    }
  }
  return want;
}

TEST_F(Recovery, ModeDisplacementAddsEveryTermAtTheOutputPoints) {
  EventInput e = recovery_event(2);
  fixture.select(e, 11, 2);
  write_time_responses(fixture);
  Call c;
  c.id = 7;
  // Code 1 recovers displacement of grid 7, giving 6 rows (components) per time point.
  ASSERT_EQ(dispatch(fixture, 1, c), 0);
  EXPECT_EQ(c.rows, 6);
  expect_values(values_of(fixture, kResult), mode_displacement(7), "mode displacement of grid 7");
  for (int m : {1001, 1002, 1003}) EXPECT_FALSE(fixture.shape(m).exists) << m;
}

// Runs the same recovery in a large store and in a 2000-word store and requires equal results. The
// second run must tile the matrices, so any tile-cache error shows up as a mismatch.
TEST(RecoveryStore, FourTilesGiveTheResultsOfALargeStore) {
  // 20 000 output points: the multipliers and the result (6 x 20 000) are
  // several tiles each, more than a four-tile cache holds.
  constexpr int kMany = 20000;
  std::vector<float> lines(kMany), set1(kMany), set2(2 * kMany), enforced(2 * kMany);
  for (int t = 0; t < kMany; ++t) {
    lines[static_cast<size_t>(t)] = 0.001f * static_cast<float>(t);
    set1[static_cast<size_t>(t)] = std::sin(0.01f * static_cast<float>(t));
    set2[static_cast<size_t>(t)] = std::cos(0.02f * static_cast<float>(t));
    set2[static_cast<size_t>(kMany + t)] = 0.5f - 1e-4f * static_cast<float>(t);
    enforced[static_cast<size_t>(kMany + t)] = 1e-3f * static_cast<float>(t % 97);
  }
  std::vector<std::vector<cf>> results;
  for (int words : {1 << 22, 2000}) {
    RecoveryFixture f(vorsk::test::recovery_modal_model(), words);
    ASSERT_EQ(f.status(), 0) << words;
    // This test has no fixture SetUp, so the global names and selection are set here for each
    // store.
    name_excitations();
    select_all();
    EventInput e = recovery_event(2);
    f.select(e, 11, 2);
    write_matrix(f, 100, kMany, 1, lines);
    write_matrix(f, 106, kMany, 1, set1);
    write_matrix(f, 103, kMany, 2, set2);
    write_matrix(f, 110, kMany, 2, enforced);
    Call c;
    c.id = 7;
    ASSERT_EQ(dispatch(f, 1, c), 0) << words;
    results.push_back(values_of(f, kResult));
  }
  ASSERT_EQ(results[0].size(), static_cast<size_t>(6 * kMany));
  expect_values(results[1], results[0], "four tiles");
  // The large store's values are the sums of the terms.
  for (int t : {0, 12345, kMany - 1}) {
    // Spot check of component 2 at three time points against the hand sum. Only the second
    // enforced column was filled, matching the one column that has a table.
    const float want = phi(0, kSet1, 7, 2) * set1[static_cast<size_t>(t)] +
                       phi(0, kSet2First, 7, 2) * set2[static_cast<size_t>(t)] +
                       phi(0, kSet2Second, 7, 2) * set2[static_cast<size_t>(kMany + t)] +
                       phi(1, 13, 7, 2) * enforced[static_cast<size_t>(kMany + t)];
    // Value 6t+2 is component 2 of column t. The absolute 1e-4 term covers sums of sines and
    // cosines that fall near zero.
    EXPECT_NEAR(results[0][static_cast<size_t>(6 * t + 2)].real(), want, 2e-6f * std::fabs(want) + 1e-4f) << t;
  }
}

TEST_F(Recovery, StaticRecordShiftsDisplacementAtEveryPointAndLeavesVelocity) {
  EventInput e = recovery_event(2);
  // With this option set, the displacement gains the kind-37 table of number 1 at every point (see
  // mode_displacement(4, 37)).
  e.int_options[295] = 1;
  fixture.select(e, 11, 2);
  write_time_responses(fixture);
  // Zero velocity-side multipliers let the velocity recovery run. An all-zero velocity result then
  // shows that the static table is not added to velocity.
  write_zero(fixture, 107, kPoints, 1);
  write_zero(fixture, 104, kPoints, 2);
  write_zero(fixture, 109, kPoints, 2);
  Call c;
  c.id = 4;
  ASSERT_EQ(dispatch(fixture, 1, c), 0);
  expect_values(values_of(fixture, kResult), mode_displacement(4, 37), "displacement with the static record");
  ASSERT_EQ(dispatch(fixture, 11, c), 0);
  expect_values(values_of(fixture, kResult), std::vector<cf>(6 * kPoints), "velocity without it");

  // No dynamic term: the static record alone at each selected output point.
  EventInput bare = recovery_event(2, {});
  // An event with no mode records and enforced records without displacement leaves no dynamic
  // term. Points 1 to 3 in steps of 2 select points 1 and 3, so two columns each hold the static
  // table.
  bare.record_int(4, 6) = bare.record_int(5, 6) = 0;  // the enforced motions carry no displacement
  bare.int_options[295] = 1;
  fixture.select(bare, 11, 2);
  Xirdpnt[0] = 1;
  Xirdpnt[1] = 3;
  Xirdpnt[2] = 2;
  ASSERT_EQ(recover(EVNRST3, fixture, 1, c), 0);
  std::vector<cf> want;
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 6; ++k) want.emplace_back(phi(37, 1, 4, k), 0.0f);
  expect_values(values_of(fixture, kResult), want, "static record alone at 2 points");
}

TEST_F(Recovery, StrainEnergyIsHalfTheDotOfNodalDisplacementsAndForces) {
  EventInput e = recovery_event(2);
  fixture.select(e, 11, 2);
  write_time_responses(fixture);
  const int quad = vorsk::test::RecoveryModal::kQuad;
  Call c;
  c.id = quad;
  c.node_count = 4;
  c.nodes = {1, 2, 3, 4, 0, 0, 0, 0};
  // Code 3 gives one value per time point: half the dot product of the four nodes' displacements
  // with the element's forces at them.
  ASSERT_EQ(dispatch(fixture, 3, c), 0);
  EXPECT_EQ(c.rows, 1);
  // Displacements of the four nodes, forces of the element at them (grid
  // point forces with reversed sign; the enforced motion has code 13).
  std::vector<cf> want;
  for (int t = 0; t < kPoints; ++t) {
    // Accumulated in double over 24 products, so the hand sum is not the limiting error of the
    // 1e-5 relative check.
    double energy = 0;
    for (int node = 1; node <= 4; ++node) {
      for (int k = 0; k < 6; ++k) {
        const double u = phi(0, kSet1, node, k) * kSet1Response[t] +
                         phi(0, kSet2First, node, k) * kSet2Response[t] +
                         phi(0, kSet2Second, node, k) * kSet2Response[kPoints + t] +
                         phi(1, 13, node, k) * kEnforcedResponse[kPoints + t];
        // Force tables are kind 12 for the modes and kind 13 for the enforced DOF 13, negated as
        // the comment above states.
        const double f = -(phi(12, kSet1, node, k) * kSet1Response[t] +
                           phi(12, kSet2First, node, k) * kSet2Response[t] +
                           phi(12, kSet2Second, node, k) * kSet2Response[kPoints + t] +
                           phi(13, 13, node, k) * kEnforcedResponse[kPoints + t]);
        energy += u * f;
      }
    }
    want.emplace_back(static_cast<float>(0.5 * energy), 0.0f);
  }
  const auto got = values_of(fixture, kResult);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i].real(), want[i].real(), 1e-5 * std::abs(want[i]));

  // The rod has no grid point forces: with no static record nothing is left.
  c.id = vorsk::test::RecoveryModal::kRod;
  c.node_count = 2;
  c.nodes = {1, 5, 0, 0, 0, 0, 0, 0};
  // Without kind-12 tables for the rod and with the static option unset, the routine fails and
  // leaves no result matrix.
  EXPECT_EQ(recover(EVNRST3, fixture, 3, c), st::kModesMissing);
  EXPECT_FALSE(fixture.shape(kResult).exists);
}

TEST_F(Recovery, TableRoutineByResultCodeAndSelector) {
  EventInput e = recovery_event(2);
  fixture.select(e, 11, 2);
  write_time_responses(fixture);
  const struct {
    int code, selector, status;
  } cases[] = {{5, 4, st::kInvalid}, {7, 0, st::kResultType}, {1, 1, st::kInvalid},  {11, 11, st::kInvalid},
               {3, 11, st::kInvalid}, {5, 1, st::kInvalid}, {2, 3, st::kInvalid},  {0, 4, st::kResultType}};
  // Each pair of result code and selector must be refused with the same status by all five
  // routines. Code 7 or code 0 gives kResultType; the other listed pairs give kInvalid.
  for (const auto& k : cases) {
    Call c;
    c.id = 7;
    c.selector = k.selector;
    for (auto routine : {EVNRST1, EVNRST2, EVNRST3, EVNRSF2, EVNRSF3}) {
      EXPECT_EQ(recover(routine, fixture, k.code, c), k.status) << k.code << " " << k.selector;
    }
  }
}

// ---- frequency-domain recovery ----------------------------------------------------------------------

constexpr int kLines = 3;
// Frequency lines at 0, 2 and 5 Hz. The 0 Hz line exercises the guard against dividing by zero
// frequency.
const float kHz[kLines] = {0.0f, 2.0f, 5.0f};

// A complex matrix lines x columns whose value (i, j) is (i + 1 + j, j - i).
std::vector<float> complex_response(int columns) {
  std::vector<float> v;
  for (int j = 0; j < columns; ++j)
    for (int i = 0; i < kLines; ++i) {
      v.push_back(static_cast<float>(i + 1 + j));
      v.push_back(static_cast<float>(j - i));
    }
  return v;
}
// Uses the same formula as complex_response, so the expected sums index the stored values
// directly.
cf response_at(int i, int j) { return {static_cast<float>(i + 1 + j), static_cast<float>(j - i)}; }

// Every multiplier of a frequency event zero (complex), 100 the lines.
void write_frequency_zeros(RecoveryFixture& f) {
  write_matrix(f, 100, kLines, 1, {kHz[0], kHz[1], kHz[2]});
  for (int m : {106, 107, 108}) write_zero(f, m, kLines, 1, 5);
  for (int m : {103, 104, 105}) write_zero(f, m, kLines, 2, 5);
  write_zero(f, 101, kLines, 3, 5);
  for (int m : {102, 109, 110}) write_zero(f, m, kLines, 2, 5);
}

// Angular frequency, 2 pi times hertz; 10 Hz gives about 62.83.
float omega_of(float hz) { return 6.2831855f * hz; }

TEST_F(Recovery, EachFrequencyTermMultipliesItsOwnTable) {
  // One multiplier at a time holds values; the result is that term alone.
  EventInput e = recovery_event(3);
  fixture.select(e, 11, 5);
  const int grid = 6;
  const int set2[2] = {kSet2First, kSet2Second};
  const float set2_hz[2] = {10.0f, 20.0f};
  struct Case {
    const char* label;
    vorsk::recovery::RecoveryRoutine routine;
    int code;
    int multiplier, columns;
    // Table value of column j, component k.
    std::function<float(int j, int k)> table;
  };
  // Scales column j's set-2 mode table by a factor of that mode's frequency. For modal
  // acceleration the factor is -1/omega^2: at 10 Hz, -1/3947.8, about -2.533e-4.
  const auto modes2 = [&](float (*factor)(float)) {
    return [=](int j, int k) { return factor(set2_hz[j]) * phi(0, set2[j], grid, k); };
  };
  const Case cases[] = {
      {"variant 1: set 1", EVNRSF3, 1, 106, 1, [&](int, int k) { return phi(0, kSet1, grid, k); }},
      {"variant 1: set 2", EVNRSF3, 1, 103, 2, modes2([](float) { return 1.0f; })},
      {"variant 1: enforced displacement", EVNRSF3, 1, 110, 2,
       [&](int j, int k) { return j == 0 ? 0.0f : phi(1, 13, grid, k); }},
      {"variant 1 velocity: set 2", EVNRSF3, 11, 104, 2, modes2([](float) { return 1.0f; })},
      {"variant 1 velocity: enforced velocity", EVNRSF3, 11, 109, 2,
       [&](int j, int k) { return j == 0 ? 0.0f : phi(1, 13, grid, k); }},
      {"variant 1 acceleration: set 1", EVNRSF3, 21, 108, 1, [&](int, int k) { return phi(0, kSet1, grid, k); }},
      {"variant 2: modal acceleration", EVNRSF2, 1, 105, 2,
       modes2([](float hz) { return -1.0f / static_cast<float>(double(omega_of(hz)) * omega_of(hz)); })},
      {"variant 2: forces (load set 7, DOF 91 missing, DOF 52)", EVNRSF2, 1, 101, 3,
       [&](int j, int k) { return j == 0 ? phi(3, 7, grid, k) : j == 1 ? 0.0f : phi(2, 52, grid, k); }},
      {"variant 2: enforced accelerations", EVNRSF2, 1, 102, 2,
       [&](int j, int k) { return j == 0 ? 0.0f : phi(4, 13, grid, k); }},
  };
  // All multipliers are reset to zeros before each case, so the previous case's nonzero multiplier
  // cannot leak into this result.
  for (const Case& c : cases) {
    write_frequency_zeros(fixture);
    write_matrix(fixture, c.multiplier, kLines, c.columns, complex_response(c.columns), 5);
    Call call;
    call.id = grid;
    ASSERT_EQ(recover(c.routine, fixture, c.code, call), 0) << c.label;
    std::vector<cf> want;
    for (int i = 0; i < kLines; ++i)
      for (int k = 0; k < 6; ++k) {
        cf x = 0;
        // Expected value (line i, component k) = sum over columns j of table(j, k) x response(i,
        // j).
        for (int j = 0; j < c.columns; ++j) x += c.table(j, k) * response_at(i, j);
        want.push_back(x);
      }
    expect_values(values_of(fixture, kResult), want, c.label);
  }
}

TEST_F(Recovery, ModalVelocityTermsSplitIntoViscousAndStructuralDamping) {
  EventInput e = recovery_event(3);
  fixture.select(e, 11, 5);
  write_frequency_zeros(fixture);
  write_matrix(fixture, 104, kLines, 2, complex_response(2), 5);
  const int grid = 2;
  Call call;
  call.id = grid;
  // Variant 2 displacement with only 104 nonzero yields just the velocity-dependent damping terms.
  ASSERT_EQ(recover(EVNRSF2, fixture, 1, call), 0);
  // Viscous: -2 zeta / omega_j x 104; structural: -g x 104 / (2 pi f_i), the
  // line at 0 Hz divided by 1e-6 in every column.
  const float set2_hz[2] = {10.0f, 20.0f};
  const int set2[2] = {kSet2First, kSet2Second};
  std::vector<cf> want;
  for (int i = 0; i < kLines; ++i) {
    // The 0 Hz line uses 1e-6 in place of omega, so its structural term is large but finite.
    const float w = i == 0 ? 1e-6f : omega_of(kHz[i]);
    for (int k = 0; k < 6; ++k) {
      cf x = 0;
      for (int j = 0; j < 2; ++j) {
        const float p = phi(0, set2[j], grid, k);
        // The viscous factor uses the mode's own frequency. For mode 5 at 10 Hz it is -2 x zeta /
        // 62.83.
        x += (-2.0f * kViscous / omega_of(set2_hz[j])) * p * response_at(i, j);
        x += -kStructural * p * (response_at(i, j) / w);
      }
      want.push_back(x);
    }
  }
  const auto got = values_of(fixture, kResult);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].real(), want[i].real(), 1e-5f * std::abs(want[i])) << i;
    EXPECT_NEAR(got[i].imag(), want[i].imag(), 1e-5f * std::abs(want[i])) << i;
  }
  // Without 104 the structural term has nothing to multiply.
  const int velocity = 104, keep = 0;
  int code = 0;
  // With 104 dropped, the routine fails with a store failure and leaves no 2006 work matrix
  // behind.
  DUHKIL(fixture.memory(), &velocity, &keep, &code);
  EXPECT_EQ(recover(EVNRSF2, fixture, 1, call), st::kStoreFailure);
  EXPECT_FALSE(fixture.shape(2006).exists);
}

TEST_F(Recovery, TransferFunctionsHaveNoEnforcedMotionTerm) {
  EventInput e = recovery_event(3);
  const int grid = 3;
  // Result types 91 to 94 share the frequency path. Only 93 and 94 add the enforced-motion term
  // from 110.
  for (int type : {91, 92, 93, 94}) {
    fixture.select(e, type, 5);
    write_frequency_zeros(fixture);
    write_matrix(fixture, 110, kLines, 2, complex_response(2), 5);
    Call call;
    call.id = grid;
    ASSERT_EQ(recover(EVNRSF3, fixture, 1, call), 0) << type;
    const bool enforced = type >= 93;
    const auto got = values_of(fixture, kResult);
    ASSERT_EQ(got.size(), static_cast<size_t>(6 * kLines));
    // Line 0, component 1: DOF 13's table times 110's second column.
    const cf want = enforced ? phi(1, 13, grid, 0) * response_at(0, 1) : cf(0);
    EXPECT_NEAR(std::abs(got[0] - want), 0.0f, 1e-3f) << type;
  }
}

TEST_F(Recovery, FrequencyStrainEnergyNeedsBothSums) {
  EventInput e = recovery_event(3);
  e.int_options[295] = 1;
  fixture.select(e, 11, 5);
  write_frequency_zeros(fixture);
  write_matrix(fixture, 103, kLines, 2, complex_response(2), 5);
  Call call;
  call.id = vorsk::test::RecoveryModal::kQuad;
  call.node_count = 4;
  call.nodes = {1, 2, 3, 4, 0, 0, 0, 0};
  // Frequency strain energy gives one row with one column per line.
  ASSERT_EQ(recover(EVNRSF3, fixture, 3, call), 0);
  EXPECT_EQ(call.rows, 1);
  EXPECT_EQ(fixture.shape(kResult).columns, kLines);
  // The rod has no forces at its nodes, and no static record rescues it.
  call.id = vorsk::test::RecoveryModal::kRod;
  call.node_count = 2;
  call.nodes = {1, 5, 0, 0, 0, 0, 0, 0};
  // Setting the static option does not make up for the rod's missing force tables.
  EXPECT_EQ(recover(EVNRSF3, fixture, 3, call), st::kModesMissing);
}

TEST_F(Recovery, KeptWorkMatricesGiveTheFreshResultsAndNeverStaleOnes) {
  // Variant 1 over set-2 modes alone multiplies 103 only (the restricted
  // matrix is kept); variant 2 keeps 2006.
  EventInput set2 = recovery_event(3, {{3, 2, 10.0f}, {2, 2, 20.0f}, {1, 2, 5.0f}});
  // Three set-2 records, so 103 has three columns. In "both", header word 3 (the variant that
  // both_variants sets) becomes 2.
  set2.record_int(7, 6) = set2.record_int(8, 6) = 0;  // the enforced motions carry no displacement
  EventInput both = recovery_event(3);
  both.header3(3) = 2;
  const struct {
    const char* label;
    EventInput* event;
    int number, columns;
    int set2_columns;  // > 0: every multiplier written afresh, 103 with this many columns
  } changes[] = {{"variant 1, first", &set2, 103, 3, 3},
                 {"variant 1, 103 rewritten", &set2, 103, 3, 0},
                 {"variant 2, first", &both, 104, 2, 2},
                 {"variant 2, 104 rewritten", &both, 104, 2, 0},
                 {"variant 2, lines moved", &both, 100, 1, 0}};
  // Runs displacement with the switch for keeping work matrices set. keep = false runs give the
  // fresh reference, and the last such run leaves neither 1003 nor 2006.
  auto run = [&](bool keep, int grid) {
    vorsk::recovery::keep_work_matrices() = keep;
    Call c;
    c.id = grid;
    EXPECT_EQ(dispatch(fixture, 1, c), 0);
    return values_of(fixture, kResult);
  };
  float offset = 0;
  for (const auto& change : changes) {
    fixture.select(*change.event, 11, 5);
    if (change.set2_columns > 0) {
      write_frequency_zeros(fixture);
      write_matrix(fixture, 103, kLines, change.set2_columns, complex_response(change.set2_columns), 5);
    }
    // Points 1 to 3 in steps of 2 make the recovery build the restricted matrix 1003.
    Xirdpnt[0] = 1;
    Xirdpnt[1] = 3;
    Xirdpnt[2] = 2;
    // The offset grows by 1 for each change, so each rewrite really changes the values a stale
    // work matrix would hold.
    offset += 1.0f;
    if (change.number == 100) {
      write_matrix(fixture, 100, kLines, 1, {kHz[0] + offset, kHz[1] + offset, kHz[2] + offset});
    } else {
      std::vector<float> values = complex_response(change.columns);
      for (float& v : values) v += offset;
      write_matrix(fixture, change.number, kLines, change.columns, values, 5);
    }
    // The kept matrices of the run before the change must not be served.
    const auto kept = run(true, 2);
    const auto again = run(true, 6);
    const auto fresh = run(false, 2);
    const auto fresh6 = run(false, 6);
    EXPECT_FALSE(fixture.shape(1003).exists);
    EXPECT_FALSE(fixture.shape(2006).exists);
    expect_values(kept, fresh, change.label);
    expect_values(again, fresh6, std::string(change.label) + ", next grid");
    // Leaves 1003 built from the current inputs, so the next change's kept run starts with a stale
    // work matrix present and must not use it.
    run(true, 2);  // kept again, from the values before the next change
    EXPECT_TRUE(fixture.shape(1003).exists);
  }
}

// Variant 2 against variant 1 on a model whose static response to the force
// (loading DOF 52: a unit force at grid 1 T1) is the modal sum over the
// three modes of the file, with modal responses that solve the modal
// equations: the two variants agree when the event holds every mode, and
// with a mode left out variant 2 adds that mode's quasi-static part.
TEST(ModeAcceleration, EqualsModeDisplacementOverACompleteBasis) {
  const float hz[3] = {10.0f, 20.0f, 5.0f};  // records: ids 3, 2, 1 = mode numbers 5, 3, 1
  const int numbers[3] = {5, 3, 1};
  const float g = kStructural, zeta = kViscous;
  const int load_grid = 1;
  // Angular frequency of record j, in table order: 10, 20 and 5 Hz.
  auto omega = [&](int j) { return 6.2831855f * hz[j]; };
  auto shape = [&](int j, int grid, int c) { return phi(0, numbers[j], grid, c); };
  auto model = vorsk::test::recovery_modal_model();
  // Replaces the loading DOF's table with the modal flexibility sum: each value is the sum over j
  // of phi_j(grid, c) x phi_j(1, T1) / omega_j^2. A unit force at grid 1 T1 then has exactly the
  // static response the three modes give.
  for (auto& r : model.nodal[2]) {
    if (r.number != SmallModal::kLoadingDof) continue;
    for (size_t i = 0; i < r.grids.size(); ++i)
      for (int c = 0; c < 6; ++c) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) {
          sum += double(shape(j, r.grids[i], c)) * shape(j, load_grid, 0) / (double(omega(j)) * omega(j));
        }
        r.values[i][static_cast<size_t>(c)] = static_cast<float>(sum);
      }
  }
  RecoveryFixture f(model);
  ASSERT_EQ(f.status(), 0);
  name_excitations();
  select_all();
  const float lines[kLines] = {1.0f, 7.0f, 13.0f};
  const cf force(1.0f, 0.5f);

  // Modal displacement, velocity and acceleration of the set-2 modes `modes`
  // (records in table order), and the force of DOF 52 (third force record).
  auto write_responses = [&](const std::vector<int>& modes) {
    write_matrix(f, 100, kLines, 1, {lines[0], lines[1], lines[2]});
    std::vector<float> q, v, a;
    for (int j : modes)
      for (int i = 0; i < kLines; ++i) {
        // Here w is mode j's angular frequency and big is the excitation's, at 1, 7 or 13 Hz.
        const float w = omega(j), big = 6.2831855f * lines[i];
        const std::complex<double> p = double(shape(j, load_grid, 0)) * std::complex<double>(force);
        // The modal response solves the damped modal equation: z = p / (w^2 - big^2 + i(2 zeta w
        // big + g w^2)). Velocity is i big z and acceleration -big^2 z, all computed in double.
        const std::complex<double> z = p / std::complex<double>(double(w) * w - double(big) * big,
                                                               2.0 * zeta * w * big + g * double(w) * w);
        const std::complex<double> zv = std::complex<double>(0, big) * z, za = -double(big) * big * z;
        q.insert(q.end(), {float(z.real()), float(z.imag())});
        v.insert(v.end(), {float(zv.real()), float(zv.imag())});
        a.insert(a.end(), {float(za.real()), float(za.imag())});
      }
    const int n = static_cast<int>(modes.size());
    write_matrix(f, 103, kLines, n, q, 5);
    write_matrix(f, 104, kLines, n, v, 5);
    write_matrix(f, 105, kLines, n, a, 5);
    write_zero(f, 106, kLines, 1, 5);
    // Three complex force columns. Only the third (DOF 52) holds the force at each line: column 2,
    // row i sits at pair 2 kLines + i.
    std::vector<float> forces(static_cast<size_t>(2 * kLines * 3), 0.0f);
    for (int i = 0; i < kLines; ++i) {
      forces[static_cast<size_t>(2 * (2 * kLines + i))] = force.real();
      forces[static_cast<size_t>(2 * (2 * kLines + i) + 1)] = force.imag();
    }
    write_matrix(f, 101, kLines, 3, forces, 5);
    write_zero(f, 102, kLines, 2, 5);
    write_zero(f, 110, kLines, 2, 5);
  };
  // Runs the same event as variant 1, then variant 2, through the dispatcher and returns both
  // results in that order.
  auto both_variants = [&](EventInput& e, int grid) {
    std::vector<std::vector<cf>> out;
    for (int variant : {1, 2}) {
      e.header3(3) = variant;
      f.select(e, 11, 5);
      Call c;
      c.id = grid;
      EXPECT_EQ(dispatch(f, 1, c), 0) << "variant " << variant;
      out.push_back(values_of(f, kResult));
    }
    return out;
  };

  EventInput every = recovery_event(3, {{3, 2, hz[0]}, {2, 2, hz[1]}, {1, 2, hz[2]}});
  write_responses({0, 1, 2});
  // With all three modes active, the two variants must agree to 2e-5 relative.
  for (int grid : {2, 6}) {
    const auto v = both_variants(every, grid);
    ASSERT_EQ(v[0].size(), v[1].size());
    for (size_t i = 0; i < v[0].size(); ++i) {
      EXPECT_NEAR(std::abs(v[1][i] - v[0][i]), 0.0f, 2e-5f * std::abs(v[0][i])) << "grid " << grid << " value " << i;
    }
  }

  // Mode number 1 (record 3) left out: variant 2 adds its quasi-static part.
  EventInput without = every;
  // Record 3 (mode number 1, 5 Hz) is switched off. Header word 28, the active-mode count in the
  // dispatch cases, becomes 2, and only two response columns are written.
  without.record_int(3, 1) = 0;
  without.header3(7) = without.header3(28) = 2;
  write_responses({0, 1});
  const int grid = 6;
  const auto v = both_variants(without, grid);
  ASSERT_EQ(v[0].size(), static_cast<size_t>(6 * kLines));
  for (int i = 0; i < kLines; ++i)
    for (int c = 0; c < 6; ++c) {
      const size_t k = static_cast<size_t>(6 * i + c);
      // The quasi-static part of the omitted mode: phi(6, c) x phi(1, T1) / omega^2 x force, where
      // omega^2 at 5 Hz is about 986.96.
      const cf part = shape(2, grid, c) * shape(2, load_grid, 0) / (omega(2) * omega(2)) * force;
      EXPECT_NEAR(std::abs(v[1][k] - v[0][k] - part), 0.0f, 2e-5f * std::abs(v[0][k]) + 1e-4f * std::abs(part))
          << "line " << i << " component " << c;
    }
}

// ---- dispatch ----------------------------------------------------------------------------------------

const char* called = nullptr;
// The status and rows the recorder routines report, set per case by the dispatch test.
int recorder_status = 0, recorder_rows = 1;
template <int N>
void recorder(VORSK_RECOVERY_ARGS) {
  // Index N matches the order the routines are installed in recovery_routines, so `called` names
  // the routine the dispatcher chose.
  static const char* const names[] = {"EVNRST1", "EVNRST2", "EVNRST3", "EVNRSF2", "EVNRSF3"};
  called = names[N];
  *rows = recorder_rows;
  *status = recorder_status;
  (void)context, (void)memory, (void)code, (void)event, (void)selector, (void)id, (void)node_count, (void)node_ids;
  (void)result_class, (void)option, (void)value11, (void)value12, (void)value13, (void)cosines, (void)result;
}

TEST_F(Recovery, DispatchByKindVariantModesAndCode) {
  // Replaces the real routines with recorders, so only the choice of routine and the status
  // handling are tested. TearDown empties the table again.
  vorsk::recovery::recovery_routines() = {recorder<0>, recorder<1>, recorder<2>, recorder<3>, recorder<4>};
  const int quad = vorsk::test::RecoveryModal::kQuad, rod = vorsk::test::RecoveryModal::kRod;
  // The case fields set event kind, variant (header word 3), active modes (word 28), enforced
  // records (word 27), result code, selector and element id. A null routine means the dispatcher
  // returns without calling one.
  struct Case {
    int type, kind, variant, modes, enforced, code, selector, id;
    const char* routine;
    int status;
  } cases[] = {
      {11, 2, 1, 3, 2, 1, 0, 7, "EVNRST3", 0},
      {11, 2, 3, 3, 0, 1, 0, 7, "EVNRST3", 0},
      {11, 2, 1, 0, 0, 1, 0, 7, nullptr, st::kNoActiveModes},
      {11, 2, 3, 0, 1, 1, 0, 7, "EVNRST3", 0},  // enforced-motion records alone
      {11, 2, 2, 0, 0, 1, 0, 7, "EVNRST2", 0},  // static terms alone
      {11, 2, 2, 0, 0, 11, 0, 7, nullptr, st::kNoActiveModes},
      {11, 2, 2, 0, 0, 21, 0, 7, nullptr, st::kNoActiveModes},
      {11, 2, 2, 3, 0, 21, 0, 7, "EVNRST2", 0},
      {11, 2, 4, 3, 0, 1, 0, 7, nullptr, st::kInvalid},
      {11, 3, 1, 3, 0, 1, 0, 7, "EVNRSF3", 0},
      {11, 3, 2, 0, 0, 1, 0, 7, "EVNRSF2", 0},
      {11, 3, 2, 0, 0, 11, 0, 7, nullptr, st::kNoActiveModes},
      {11, 3, 0, 3, 0, 1, 0, 7, nullptr, st::kInvalid},
      {91, 2, 1, 3, 0, 1, 0, 7, "EVNRSF3", 0},  // transfer functions take the frequency path
      {94, 1, 2, 3, 0, 1, 0, 7, "EVNRSF2", 0},
      {11, 4, 1, 3, 0, 1, 0, 7, nullptr, st::kInvalid},
      {11, 5, 1, 3, 0, 1, 0, 7, nullptr, st::kInvalid},
      {11, 8, 1, 3, 0, 1, 0, 7, nullptr, st::kInvalid},
      {11, 6, 1, 3, 0, 1, 0, 7, nullptr, 0},
      {11, 1, 1, 0, 0, 1, 0, 7, "EVNRST1", 0},
      {11, 1, 4, 0, 0, 1, 0, 7, "EVNRST1", 0},
      {11, 1, 5, 0, 0, 1, 0, 7, nullptr, st::kInvalid},
      {11, 7, 9, 0, 0, 1, 0, 7, "EVNRST1", 0},
      {11, 9, 2, 0, 0, 1, 0, 7, "EVNRST1", 0},
      // The element check: shell resultants of a rod (class 1) and strain energy.
      {16, 2, 1, 3, 0, 6, 0, rod, nullptr, st::kNothingSolvedInternal},
      {16, 2, 1, 3, 0, 6, 1, rod, "EVNRST3", 0},  // selector 1 skips the check
      {16, 2, 1, 3, 0, 6, 0, quad, "EVNRST3", 0},
      {16, 2, 1, 3, 0, 3, 0, rod, "EVNRST3", 0},
      {16, 2, 1, 3, 0, 2, 0, 9999, "EVNRST3", 0},  // unknown elements read as class 0
  };
  // Each case builds a fresh event and clears `called`, so a stale name from the previous case
  // cannot pass.
  for (const Case& k : cases) {
    EventInput e = recovery_event(k.kind);
    e.header3(3) = k.variant;
    e.header3(28) = k.modes;
    e.header3(27) = k.enforced;
    fixture.select(e, k.type, 2);
    called = nullptr;
    Call c;
    c.id = k.id;
    c.selector = k.selector;
    const std::string label = "type " + std::to_string(k.type) + " kind " + std::to_string(k.kind) + " variant " +
                              std::to_string(k.variant) + " code " + std::to_string(k.code) + " id " +
                              std::to_string(k.id);
    EXPECT_EQ(dispatch(fixture, k.code, c), k.status) << label;
    EXPECT_STREQ(called, k.routine) << label;
    // The dispatcher copies the selector to Xncnvrt in every case, including refused ones.
    EXPECT_EQ(Xncnvrt, k.selector) << label;
  }

  // What the recovery routine returns.
  EventInput e = recovery_event(2);
  const struct {
    int kind, returned, rows, status;
  } after[] = {{2, st::kNothingSolvedInternal, 1, st::kNothingSolvedInternal},
               {2, vorsk::recovery::kNotInFile, 1, st::kNothingSolvedInternal},
               {1, vorsk::recovery::kNotInFile, 1, vorsk::recovery::kNotInFile},
               {2, st::kStoreFailure, 1, st::kStoreFailure},
               {2, 0, 0, st::kInvalid}};
  for (const auto& a : after) {
    e.header3(2) = a.kind;
    fixture.select(e, 11, 2);
    recorder_status = a.returned;
    recorder_rows = a.rows;
    Call c;
    c.id = 7;
    EXPECT_EQ(dispatch(fixture, 1, c), a.status) << a.returned;
  }
  // Restores the recorder defaults.
  recorder_status = 0;
  recorder_rows = 1;
}

}  // namespace
