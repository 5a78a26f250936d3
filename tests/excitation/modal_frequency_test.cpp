// Modal frequency response on the 2-DOF chain and on a single-DOF NASTRAN
// model: physical response against the direct solve, damping, blocks, the
// selected-point form and the derived members.
#include <gtest/gtest.h>

#include <cmath>

#include "modal_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::Cdbl;
using vorsk::test::Chain;
using vorsk::test::Cplx;
using vorsk::test::ModalHarness;

constexpr double kPi = 3.14159265358979323846;

// The chain with a unit x force at grid 2 as its one force, the set-up's
// matrices for `lines`, and the participation done.
struct ForcedChain : ModalHarness {
  // Builds the two-mode chain with damping `zeta` on each mode and one force record at grid 2.
  // Header field 26 is set to 1 so that the force-record count matches the single force column
  // that `set_up` writes to 101. InputChecks sets it to 2 and gets kInvalid.
  explicit ForcedChain(const std::vector<float>& lines, float zeta = 0.02f)
      : ModalHarness(vorsk::test::chain_model()), lines_(lines) {
    vorsk::test::chain_modes(event, zeta);
    event.add_record({2, 1}, {});
    event.header3(26) = 1;
    event.header3(3) = 1;  // recovery variant
  }
  // Call `set_up` after every event change that participation must see, and before
  // `frequency_response`. It writes 100 as an n x 1 real list of lines and 101 as one unit complex
  // force a line. It creates 103 to 105 with one column per elastic mode, taken from header field
  // 7.
  void set_up(int rigid_columns = 0) {
    const int n = static_cast<int>(lines_.size());
    make_real(100, n, 1, lines_);
    make_column_matrix(101, {std::vector<Cplx>(lines_.size(), Cplx(1.0f, 0.0f))});
    for (int number : {103, 104, 105}) ASSERT_EQ(create(number, vorsk::store::kComplexSingle, n, event.header3(7)), 0);
    // The 106 to 108 matrices exist only when rigid columns are asked for, as in
    // ModesGoToTheMatricesOfTheirSet, which passes 1.
    for (int number : {106, 107, 108})
      if (rigid_columns > 0) {
        ASSERT_EQ(create(number, vorsk::store::kComplexSingle, n, rigid_columns), 0);
      }
    ASSERT_EQ(participation(), 0);
  }
  // Physical x response at grids 1 and 2 from the modal displacements.
  std::array<std::vector<Cplx>, 2> physical() {
    std::array<std::vector<Cplx>, 2> x;
    for (int g = 0; g < 2; ++g) {
      x[g].assign(lines_.size(), Cplx(0.0f));
      for (int i = 0; i < Chain::kModes; ++i) {
        const auto q = column(103, i + 1);
        for (size_t v = 0; v < q.size(); ++v) x[g][v] += Chain::kShape[i][g] * q[v];
      }
    }
    return x;
  }
  std::vector<float> lines_;
};

// The tolerance scales with |want|, so a `want` of zero demands an exact match.
void expect_near(Cplx got, Cdbl want, double relative, const char* what) {
  EXPECT_LE(std::abs(Cdbl(got) - want), relative * std::abs(want)) << what << ": " << got << " vs " << want;
}

TEST(ModalFrequency, ChainForceResponseIsTheDirectSolve) {
  std::vector<float> lines;
  for (int v = 0; v <= 12; ++v) lines.push_back(static_cast<float>(v));
  lines.insert(lines.begin() + 4, 3.110516f);  // at the first natural frequency
  ForcedChain h(lines);
  h.set_up();
  ASSERT_EQ(h.frequency_response(), 0);
  // Although `set_up` created 104 and 105, the test expects them to be gone after the stage; only
  // 103 carries a result here.
  EXPECT_FALSE(h.exists(105));
  EXPECT_FALSE(h.exists(104));
  const auto x = h.physical();
  for (size_t v = 0; v < lines.size(); ++v) {
    // Same damping of 0.02 as the modes, and a unit force on grid 2 only.
    const auto direct = vorsk::test::chain_direct(lines[v], 0.02, {Cdbl(0), Cdbl(1)});
    expect_near(x[0][v], direct[0], 2e-4, "grid 1");
    expect_near(x[1][v], direct[1], 2e-4, "grid 2");
  }
  // Static: K^-1 e2; at 5 Hz the closed form.
  expect_near(x[0][0], Cdbl(0.001), 1e-5, "static 1");
  expect_near(x[1][0], Cdbl(0.002), 1e-5, "static 2");
  expect_near(x[0][6], Cdbl(-1.01174e-3, -1.91667e-5), 1e-4, "5 Hz, grid 1");
  expect_near(x[1][6], Cdbl(-1.02490e-3, -5.51434e-5), 1e-4, "5 Hz, grid 2");
}

TEST(ModalFrequency, BlocksOfAnySizeGiveTheSameResponse) {
  std::vector<float> lines;
  for (int v = 0; v < 23; ++v) lines.push_back(0.5f * static_cast<float>(v));
  std::vector<std::vector<Cplx>> reference;
  // Whole store; blocks of 2, 3 and 23 lines (23 = 2 x 11 + 1, 3 x 7 + 2).
  for (long rows : {0L, 2L, 3L, 23L}) {
    SCOPED_TRACE(rows);
    ForcedChain h(lines);
    h.set_up();
    if (rows > 0) {
      // The stage's own blocks before the line blocks, then 36 words a line
      // (one force column, the modal force and a group of 16 responses).
      h.use_work_store(static_cast<int>(5000 + 4096 + 64 + 36 * rows));
    }
    ASSERT_EQ(h.frequency_response(), 0);
    std::vector<std::vector<Cplx>> got = {h.column(103, 1), h.column(103, 2)};
    // The whole-store run comes first and becomes the reference. Each block size must then match
    // it bit for bit, not just within a tolerance.
    if (reference.empty()) reference = got;
    EXPECT_EQ(got, reference);
  }
  ForcedChain h(lines);
  h.set_up();
  // Leaves none of the 36 words a line needs past the stage's own blocks, so no line fits.
  h.use_work_store(5000 + 4096);
  EXPECT_EQ(h.frequency_response(), st::kWorkStoreExhausted);
}

TEST(ModalFrequency, DampingAtResonance) {
  // |q| k / P at the first natural frequency: 1 / (2 zeta' + g).
  const struct {
    float zeta, g;
    int minimum;  // option field 265
    double expected;
  } cases[] = {
      {0.01f, 0.02f, 0, 1.0 / 0.04},  // viscous and structural
      {0.0f, 0.0f, 1, 1.0 / 2e-5},    // the minimum damping
      {0.0f, 3e-5f, 1, 1.0 / 3e-5},   // zeta + g / 2 above the minimum: zeta stays 0
      {0.0f, 0.0f, 0, 1.0 / 2e-10},   // undamped: the kernel's artificial term
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zeta << " " << c.g << " " << c.minimum);
    ForcedChain h({Chain::kFrequency[0]});
    // Record 1 is mode 1: field 5 holds its viscous ratio and field 6 its structural damping.
    h.event.record_real(1, 5) = c.zeta;
    h.event.record_real(1, 6) = c.g;
    // Option field 265 sits at index 264, because the options are numbered from 1.
    h.event.int_options[264] = c.minimum;
    h.set_up();
    ASSERT_EQ(h.frequency_response(), 0);
    // k = w^2 m is mode 1's modal stiffness, with w in rad/s.
    const double w = 6.2831855 * Chain::kFrequency[0];
    const double k = w * w * Chain::kMass[0];
    const Cplx q = h.column(103, 1)[0];
    // Dividing by kShape[0][1] removes the participation of the grid 2 force in mode 1. For the
    // first case, 2 x 0.01 + 0.02 = 0.04, so |q| k should be 25.
    EXPECT_NEAR(std::abs(Cdbl(q)) * k / Chain::kShape[0][1] / c.expected, 1.0, 1e-3);
    // At resonance the response lags the force by a quarter cycle.
    EXPECT_NEAR(std::arg(Cdbl(q)), -kPi / 2, 1e-3);
  }
}

TEST(ModalFrequency, ModesGoToTheMatricesOfTheirSet) {
  // Mode 1 as a zero-frequency mode: a free mass, in 106.
  ForcedChain h({2.0f, 4.0f});
  // Field 2 of record 1 is the mode's set; set 1 makes it the zero-frequency mode.
  h.event.record_int(1, 2) = 1;
  // One elastic column and one rigid column, the counts for 103 and 106 respectively.
  h.event.header3(7) = 1;
  h.event.header3(8) = 1;
  h.set_up(1);
  ASSERT_EQ(h.frequency_response(), 0);
  for (size_t v = 0; v < 2; ++v) {
    const double w = 6.2831855 * (2.0 * (v + 1));
    // A free mass driven at w responds with -phi / (w^2 m), where phi is the mode's shape at grid
    // 2. The check runs at 2 Hz and at 4 Hz.
    expect_near(h.column(106, 1)[v], Cdbl(-Chain::kShape[0][1] / (w * w * Chain::kMass[0])), 1e-5, "free mass");
  }
  EXPECT_NE(h.column(103, 1)[0], Cplx(0.0f));

  // More elastic modes than the columns made for them: nothing is written.
  ForcedChain more({2.0f});
  more.event.header3(7) = 1;
  more.set_up();
  EXPECT_EQ(more.frequency_response(), st::kInvalid);
  EXPECT_EQ(more.column(103, 1)[0], Cplx(0.0f));
}

TEST(ModalFrequency, ManyModesInGroupsKeepTheirColumns) {
  // 21 records alternating the chain's two modes, the fifth a zero-frequency
  // mode: every column holds its own mode's response, across the groups in
  // which the responses go to the store.
  ForcedChain h({2.0f, 5.0f});
  h.event.record_ints.clear();
  h.event.record_floats.clear();
  for (int k = 1; k <= 21; ++k) {
    // m alternates 0, 1, 0, ..., so odd records carry mode 1 and even records carry mode 2.
    const int m = (k - 1) % 2;
    vorsk::test::add_mode(h.event, 1, k == 5 ? 1 : 2, m + 1, Chain::kFrequency[m], 0.02f, 0.0f, Chain::kMass[m]);
  }
  h.event.add_record({2, 1}, {});
  // 21 modes in all: 20 elastic and the fifth one rigid.
  h.event.header3(24) = h.event.header3(28) = 21;
  h.event.header3(7) = 20;
  h.event.header3(8) = 1;
  h.set_up(1);
  ASSERT_EQ(h.frequency_response(), 0);
  const auto first = h.column(103, 1), second = h.column(103, 2);
  for (int c = 1; c <= 20; ++c) {
    // Column c maps to record c up to 4 and to record c + 1 after the rigid fifth. For example, c
    // = 5 maps to record 6, which carries mode 2, so it must equal `second`.
    const int record = c < 5 ? c : c + 1;
    EXPECT_EQ(h.column(103, c), (record - 1) % 2 == 0 ? first : second) << c;
  }
  EXPECT_NE(h.column(106, 1), std::vector<Cplx>(2, Cplx(0.0f)));
}

TEST(ModalFrequency, InputChecks) {
  const struct {
    const char* what;
    int expected;
    void (*arrange)(ForcedChain&);
  } cases[] = {
      {"no excitation", st::kInvalid, [](ForcedChain& h) { h.event.header3(26) = 1; }},
      {"no frequency list", st::kStoreFailure, [](ForcedChain& h) { h.kill(100); }},
      {"no participation", st::kStoreFailure, [](ForcedChain& h) { h.kill(202); }},
      {"force columns", st::kInvalid, [](ForcedChain& h) { h.event.header3(26) = 2; }},
      {"uniform list of another length", st::kInvalid,
       [](ForcedChain& h) {
         // Marks the list as uniform with a length of 5, while 100 holds 2 lines.
         h.event.header3(52) = 1;
         h.event.header3(54) = 5;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForcedChain h({1.0f, 2.0f});
    h.set_up();
    c.arrange(h);
    // This case removes the force matrix 101 but keeps the one force record.
    if (std::string(c.what) == "no excitation") h.kill(101);
    EXPECT_EQ(h.frequency_response(), c.expected);
  }
}

TEST(ModalFrequency, SelectedPointWritesRowsOneAndKPlusOne) {
  std::vector<Cplx> swept;
  {
    // A single 5 Hz sweep gives the reference value for each mode column.
    ForcedChain sweep({5.0f});
    sweep.set_up();
    ASSERT_EQ(sweep.frequency_response(), 0);
    swept = {sweep.column(103, 1)[0], sweep.column(103, 2)[0]};
  }
  ForcedChain h({5.0f, 5.0f, 5.0f});
  h.set_up();
  float selected[] = {7.0f, 5.0f};
  int location[] = {1};
  // These globals hold the selected-point data during the call. They are cleared at the end so
  // later tests run without them.
  Xpts_select_resp = selected;
  Xpts_location = location;
  ASSERT_EQ(h.frequency_response(1, 92), 0);
  for (int i = 1; i <= 2; ++i) {
    const auto q = h.column(103, i);
    ASSERT_EQ(q.size(), 3u);
    // Row 1 must be the 5 Hz response, and row i + 1 of column i must repeat it.
    EXPECT_EQ(q[0], swept[static_cast<size_t>(i - 1)]);
    EXPECT_EQ(q[static_cast<size_t>(i)], q[0]);
  }
  // A negative location makes the selected-point call fail with kInvalidFunctionPoint.
  location[0] = -1;
  EXPECT_EQ(h.frequency_response(1, 94), st::kInvalidFunctionPoint);
  Xpts_select_resp = nullptr;
  Xpts_location = nullptr;
}

TEST(ModalFrequency, DerivedMembersFollowTheWantedTable) {
  const struct {
    int variant, type, field;  // option field set to `value`
    int value;
    bool velocity, acceleration, displacement, base;
  } cases[] = {
      {1, 91, 275, 2, true, false, true, false},  {1, 93, 275, 3, false, true, true, true},
      {1, 11, 56, -1, false, true, true, false},   {1, 1, 38, 1, true, false, true, false},
      {1, 5, 38, 1, false, false, true, false},    {2, 11, 0, 0, true, true, false, false},
      {2, 13, 0, 0, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << c.type);
    ForcedChain h({1.0f, 2.0f});
    h.event.header3(3) = c.variant;
    h.set_up();
    // Option field f is stored at index f - 1; a field of 0 leaves the options unchanged.
    if (c.field > 0) h.event.int_options[static_cast<size_t>(c.field - 1)] = c.value;
    // For type 11, field 57 (index 56) is 0 only in the case that targets it, and -1 otherwise.
    if (c.type == 11) h.event.int_options[56] = c.field == 56 ? 0 : -1;  // field 57
    ASSERT_EQ(h.frequency_response(), 0);
    // A base acceleration, completed only for transmissibility.
    ASSERT_EQ(h.create(102, vorsk::store::kComplexSingle, 2, 1), 0);
    ASSERT_EQ(h.derive(c.type), 0);
    EXPECT_EQ(h.exists(104), c.velocity);
    // Variant 1 checks 105 against the acceleration flag; variant 2 checks 103 against the
    // displacement flag.
    EXPECT_EQ(h.exists(c.variant == 1 ? 105 : 103), c.variant == 1 ? c.acceleration : c.displacement);
    // Only the type 93 case, with field 275 set to 3, expects 110.
    EXPECT_EQ(h.exists(110), c.base);
  }
}

TEST(ModalFrequency, SingleDofNastranModel) {
  const auto dir = vorsk::test::shared_fixtures();
  if (!dir) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  const auto path = *dir / "nastran" / "sdof_crod_2014.op2";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "sdof_crod_2014.op2 absent";
  ModalHarness h(path.string());
  float* lama = nullptr;
  int modes = 0;
  // `lama` is allocated by the reader and must be released with SM_free once the frequency and
  // mass have been copied out.
  ASSERT_EQ(OP2_read_LAMA_set(Xpfcptr1, &lama, &modes), 0);
  ASSERT_GE(modes, 1);
  const float hz = lama[4], mass = lama[5];
  SM_free(lama);
  const float zeta = 0.03f;
  vorsk::test::add_mode(h.event, 1, 2, 1, hz, zeta, 0.0f, mass);
  // One mode, counted as the total, as a listed mode and as elastic.
  h.event.header3(24) = h.event.header3(28) = h.event.header3(7) = 1;
  h.event.header3(3) = 1;
  h.event.add_record({7, 3}, {});
  h.event.header3(26) = 1;
  const std::vector<float> lines = {0.0f, 0.5f, 1.0f, 1.5f, 1.7f, 2.0f, 3.0f, 10.0f};
  const int n = static_cast<int>(lines.size());
  h.make_real(100, n, 1, lines);
  h.make_column_matrix(101, {std::vector<Cplx>(lines.size(), Cplx(1.0f))});
  ASSERT_EQ(h.create(103, vorsk::store::kComplexSingle, n, 1), 0);
  ASSERT_EQ(h.participation(), 0);
  // The single model's participation at the force's degree of freedom should have a magnitude of
  // 0.1.
  const float phi = h.real(202).at(0);
  EXPECT_NEAR(std::fabs(phi), 0.1f, 1e-5f);
  ASSERT_EQ(h.frequency_response(), 0);
  const auto q = h.column(103, 1);
  // k = 1e4 and m = 100 give a natural frequency of 10 rad/s, about 1.59 Hz, which sits between
  // the 1.5 Hz and 1.7 Hz lines. The damping is c = 2 x 0.03 x 1000 = 60.
  const double k = 1e4, m = 100.0, c = 2.0 * zeta * std::sqrt(k * m);
  for (int v = 0; v < n; ++v) {
    const double w = 2.0 * kPi * lines[static_cast<size_t>(v)];
    // phi q is the physical response, compared with 1 / (k - m w^2 + i c w). At 0 Hz this is 1e-4.
    expect_near(phi * q[static_cast<size_t>(v)], 1.0 / Cdbl(k - m * w * w, c * w), 2e-4, "sdof");
  }
}

}  // namespace
