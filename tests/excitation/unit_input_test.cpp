// Unit input of transfer functions and transmissibility: the sweep and its
// refinement, the selected point, and the transmissibility of the 2-DOF
// chain's base against the direct solve.
#include <gtest/gtest.h>

#include <cmath>

#include "modal_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::Cdbl;
using vorsk::test::Chain;
using vorsk::test::Cplx;
using vorsk::test::ModalHarness;

// Calls EVNEXCTR when motion is true and EVNEXCFRF otherwise, always for number 1. Status starts
// at -1, so a call that never writes it cannot pass the tests' check for 0.
int unit_input(ModalHarness& h, bool motion, int type) {
  h.installed.install();
  const int number = 1;
  int status = -1;
  (motion ? EVNEXCTR : EVNEXCFRF)(Xlcbdb, h.mem(), &number, &type, &status);
  return status;
}

// Chain model with its modes loaded into the event. The header3 entries set here are defaults that
// single tests overwrite: KindsOfTheStore changes entry 2 and the transmissibility test changes
// entry 3.
struct UnitChain : ModalHarness {
  UnitChain() : ModalHarness(vorsk::test::chain_model()) {
    vorsk::test::chain_modes(event);
    event.header3(2) = 3;
    event.header3(3) = 1;
  }
  // Writes the sweep bounds and e into the event options. With e = 0 the first test gets only the
  // bounds and the line, {1, 3.11, 10}. With e = 3 the second test expects more points, at most 4
  // * 3 + 4.
  void sweep(float f1, float f2, int e) {
    event.int_options[270] = e;
    event.float_options[150] = f1;
    event.float_options[151] = f2;
  }
};

TEST(UnitInput, SweepIsCompletedWithTheLinesAndRefined) {
  {
    UnitChain h;
    h.event.record_int(2, 1) = 0;  // one line: the first record's 3.11 Hz
    h.event.header3(7) = 1;
    h.event.header3(28) = 1;
    h.sweep(1.0f, 10.0f, 0);
    ASSERT_EQ(unit_input(h, false, 91), 0);
    EXPECT_EQ(h.real(100), (std::vector<float>{1.0f, Chain::kFrequency[0], 10.0f}));
    // Column 1 of store 101 holds the unit input, 1 + 0i, at each of the three frequencies.
    EXPECT_EQ(h.column(101, 1), std::vector<Cplx>(3, Cplx(1.0f)));
    EXPECT_EQ(Xanalmsk, 3);
  }
  UnitChain h;
  h.sweep(1.0f, 10.0f, 3);
  ASSERT_EQ(unit_input(h, false, 91), 0);
  const auto f = h.real(100);
  // More than 4 points means the refinement added points beyond the two bounds and the chain's two
  // lines.
  ASSERT_GT(f.size(), 4u);
  EXPECT_LE(f.size(), 4u * 3u + 4u);
  EXPECT_EQ(f.front(), 1.0f);
  EXPECT_EQ(f.back(), 10.0f);
  EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
  // Each chain line must appear exactly in the refined list, not just a nearby value.
  for (float line : Chain::kFrequency) EXPECT_NE(std::find(f.begin(), f.end(), line), f.end()) << line;
  EXPECT_EQ(h.column(101, 1), std::vector<Cplx>(f.size(), Cplx(1.0f)));
}

TEST(UnitInput, SelectedPointFillsTheListAndRowOne) {
  UnitChain h;
  float selected[] = {4.0f, 6.5f};
  int location[] = {1};
  // These globals point at local arrays, so they are reset to nullptr before the arrays go out of
  // scope.
  Xpts_select_resp = selected;
  Xpts_location = location;
  h.event.int_options[278] = 3;  // a unit acceleration
  ASSERT_EQ(unit_input(h, true, 94), 0);
  // All three entries are the second selected value, 6.5, not the first.
  EXPECT_EQ(h.real(100), std::vector<float>(3, 6.5f));
  EXPECT_EQ(h.column(102, 1)[0], Cplx(1.0f));
  EXPECT_TRUE(h.exists(109));
  EXPECT_TRUE(h.exists(110));
  Xpts_select_resp = nullptr;
  Xpts_location = nullptr;
}

// Each case closes file 0 and sets Xmemlen to 1 first. Xnfixdu[0] must then stay 0 after the
// refusal.
TEST(UnitInput, RefusedBeforeAnyFileOpens) {
  const struct {
    int type, kind;
    bool point;
    int expected;
  } cases[] = {{92, 3, false, st::kInvalidFunctionPoint},
               {94, 3, false, st::kInvalidFunctionPoint},
               {91, 1, true, st::kInvalid},
               {93, 6, true, st::kInvalid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    UnitChain h;
    ASSERT_EQ(h.close(0), 0);
    Xmemlen = 1;
    h.event.header3(2) = c.kind;
    float selected[] = {5.0f};
    int location[] = {-1};
    Xpts_select_resp = selected;
    // Point cases pass no location. The others pass location -1 with a selected value.
    Xpts_location = c.point ? nullptr : location;
    // Types 93 and 94 go through EVNEXCTR, and 91 and 92 through EVNEXCFRF.
    EXPECT_EQ(unit_input(h, c.type >= 93, c.type), c.expected);
    EXPECT_EQ(Xnfixdu[0], 0);
    Xpts_select_resp = nullptr;
    Xpts_location = nullptr;
  }
}

TEST(UnitInput, KindsOfTheStore) {
  // A random event opens the store as kind -4, a response-spectrum event as a
  // frequency event: its unit response then has the columns of both sets.
  for (int kind : {4, 5}) {
    SCOPED_TRACE(kind);
    UnitChain h;
    h.event.header3(2) = kind;
    h.event.header3(8) = 1;
    h.sweep(1.0f, 10.0f, 0);
    ASSERT_EQ(unit_input(h, false, 91), 0);
    // Both kinds give store 103 two columns and store 106 one. Only store 310 depends on the kind.
    EXPECT_EQ(h.info(103).columns, 2);
    EXPECT_EQ(h.info(106).columns, 1);
    EXPECT_EQ(h.exists(310), kind == 4);
  }
}

TEST(UnitInput, BaseTransmissibilityOfTheChainIsTheDirectSolve) {
  UnitChain h;
  h.event.header3(3) = 2;         // the modal accelerations
  h.event.int_options[278] = 3;   // a unit base acceleration
  h.event.int_options[272] = Chain::kBaseGrid;
  h.event.int_options[273] = 1;
  h.sweep(0.05f, 12.0f, 4);
  // The four steps run in this order and each must return 0 before the stores are read.
  ASSERT_EQ(unit_input(h, true, 93), 0);
  ASSERT_EQ(h.unit_participation(true), 0);
  ASSERT_EQ(h.frequency_response(2, 93), 0);
  ASSERT_EQ(h.derive(93), 0);
  const auto f = h.real(100);
  const auto a1 = h.column(105, 1), a2 = h.column(105, 2);
  for (size_t v = 0; v < f.size(); ++v) {
    // Absolute response of chain point 1: the unit base term 1 plus each mode's shape entry times
    // its column in store 105.
    const Cplx absolute = 1.0f + Chain::kShape[0][1] * a1[v] + Chain::kShape[1][1] * a2[v];
    const double w = 2.0 * 3.14159265358979323846 * f[v];
    const auto z = vorsk::test::chain_direct(f[v], 0.02, {Cdbl(-1), Cdbl(-1)});
    // The direct solve gives z for forces -1 at both points. The absolute acceleration is then 1 -
    // w^2 z[1].
    const Cdbl direct = 1.0 - w * w * z[1];
    EXPECT_LE(std::abs(Cdbl(absolute) - direct), 2e-4 * std::abs(direct)) << f[v];
  }
  // 0.05 Hz: (0.05 / 3.1)^2 from the base motion.
  EXPECT_NEAR(std::abs(1.0f + Chain::kShape[0][1] * a1[0] + Chain::kShape[1][1] * a2[0]), 1.0, 1e-3);
}

}  // namespace
