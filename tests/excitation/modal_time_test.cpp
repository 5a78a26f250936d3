// Modal time response: one-degree-of-freedom closed forms for both schemes,
// initial conditions, blocks of any length, mode groups, drop rows, checks.
#include <cmath>
#include <numbers>

#include "excitation_fixture.hpp"
#include "kernels/kernels.hpp"

namespace {

namespace st = vorsk::status;
constexpr double kPi = std::numbers::pi;

using Harness = vorsk::test::ExcitationHarness;

struct ModeData {
  int set;
  float hz, m, zeta;
  float x0 = 0.0f, v0 = 0.0f;
};

// The result matrices as the set-up creates them: rows of the grid, one
// column per mode of the group.
void results(Harness& h, int rows, int rigid, int elastic) {
  for (int number : {103, 104, 105}) ASSERT_EQ(h.create(number, 2, rows, std::max(elastic, 1)), 0);
  for (int number : {106, 107, 108}) ASSERT_EQ(h.create(number, 2, rows, std::max(rigid, 1)), 0);
}

// A kind-2 event of the modes (all active), one force column applied
// through 202 with the given participations, the load given per row.
void event_of(Harness& h, const std::vector<ModeData>& modes, float dt, int steps, const std::vector<float>& load,
              const std::vector<float>& participation) {
  ASSERT_EQ(h.open_files(), 0);
  h.event.header3(2) = 2;
  h.event.header3(28) = static_cast<int>(modes.size());
  h.event.header3(54) = steps;
  h.event.set_float(2, dt * static_cast<float>(steps));
  h.event.set_float(7, dt * static_cast<float>(steps));
  int number = 1;
  for (const ModeData& s : modes) h.event.add_mode({1, s.set, number++}, {s.hz, 0, 0, 0, s.zeta, 0, 0, s.m, s.x0, s.v0});
  h.event.add_force({}, {1.0f});
  h.make_real(101, steps + 1, 1, load);
  h.make_real(202, static_cast<int>(modes.size()), 1, participation);
  int rigid = 0;
  for (const ModeData& s : modes) rigid += s.set == 1 ? 1 : 0;
  results(h, steps + 1, rigid, static_cast<int>(modes.size()) - rigid);
}

std::vector<float> column(Harness& h, int number, int col = 1) {
  const Harness::Info i = h.info(number);
  EXPECT_EQ(i.exists, 1) << number;
  if (i.exists != 1) return {};
  const auto all = h.read_all<float>(number, vorsk::store::kRealSingle);
  return {all.begin() + static_cast<long>(col - 1) * i.rows, all.begin() + static_cast<long>(col) * i.rows};
}

std::vector<float> constant(int rows, float value) { return std::vector<float>(static_cast<size_t>(rows), value); }

const float kOmega2 = static_cast<float>(4.0 * kPi * kPi);

// Step load k from rest, 1 Hz, zeta 0.05: exact for scheme 1 at any step.
TEST(ModalTime, StepLoadBothSchemes) {
  struct Case {
    int scheme;
    float dt;
    int steps;
  };
  const Case cases[] = {{1, 0.05f, 20}, {1, 0.25f, 4}, {2, 1e-4f, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << " dt " << c.dt);
    Harness h;
    if (c.scheme == 2) Xiopfld1[263] = 1;
    event_of(h, {{2, 1.0f, 1.0f, 0.05f}}, c.dt, c.steps, constant(c.steps + 1, kOmega2), {1.0f});
    ASSERT_EQ(h.run(EVNMODT), 0);
    const auto x = column(h, 103);
    ASSERT_EQ(x.size(), static_cast<size_t>(c.steps) + 1);
    const struct {
      float t, q;
    } expected[] = {{0.25f, 0.9519026f}, {0.5f, 1.8544613f}, {1.0f, 0.2699072f}};
    for (const auto& e : expected) {
      const auto row = static_cast<size_t>(std::lround(e.t / c.dt));
      EXPECT_NEAR(x[row], e.q, 2e-6f) << "t " << e.t;
    }
  }
}

TEST(ModalTime, RampUndamped) {
  const int steps = 20;
  std::vector<float> load;
  for (int r = 0; r <= steps; ++r) load.push_back(kOmega2 * 0.05f * static_cast<float>(r));
  Harness h;
  event_of(h, {{2, 1.0f, 1.0f, 0.0f}}, 0.05f, steps, load, {1.0f});
  ASSERT_EQ(h.run(EVNMODT), 0);
  const auto x = column(h, 103);
  EXPECT_NEAR(x[5], 0.0908451f, 1e-6f);
  EXPECT_NEAR(x[10], 0.5f, 1e-6f);
}

// Option 2 starts from the records' values: free vibration of a damped mode;
// Newmark keeps an undamped amplitude and stretches the period.
TEST(ModalTime, FreeVibrationAndNewmarkPeriod) {
  {
    Harness h;
    h.event.header3(29) = 2;
    event_of(h, {{2, 1.0f, 1.0f, 0.05f, 1.0f, 0.0f}}, 0.05f, 20, constant(21, 0.0f), {1.0f});
    ASSERT_EQ(h.run(EVNMODT), 0);
    const auto x = column(h, 103);
    const double zeta = 0.05, w = 2.0 * kPi, wd = w * std::sqrt(1.0 - zeta * zeta);
    for (int r : {1, 7, 13, 20}) {
      const double t = 0.05 * r;
      const double q =
          std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / std::sqrt(1.0 - zeta * zeta) * std::sin(wd * t));
      EXPECT_NEAR(x[static_cast<size_t>(r)], q, 2e-6) << r;
    }
  }
  Harness h;
  Xiopfld1[263] = 1;
  h.event.header3(29) = 2;
  event_of(h, {{2, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f}}, 0.05f, 40, constant(41, 0.0f), {1.0f});
  ASSERT_EQ(h.run(EVNMODT), 0);
  const auto xn = column(h, 103);
  EXPECT_NEAR(2.0 * kPi * 0.05 / std::acos(static_cast<double>(xn[1])), 1.008171, 2e-6);
  float peak = 0.0f;
  for (float value : xn) peak = std::max(peak, std::fabs(value));
  EXPECT_NEAR(peak, 1.0f, 1e-6f);
}

// Option 1: the elastic mode starts at its static displacement and stays
// there under a constant load; the rigid mode starts at 0.
TEST(ModalTime, StaticStartAndFreeMass) {
  Harness h;
  h.event.header3(29) = 1;
  h.event.header3(8) = 1;
  event_of(h, {{1, 0.0f, 2.0f, 0.0f}, {2, 1.0f, 1.0f, 0.05f}}, 0.1f, 10, constant(11, kOmega2), {1.0f, 1.0f});
  ASSERT_EQ(h.run(EVNMODT), 0);
  const auto x = column(h, 103), v = column(h, 104);
  for (size_t r = 0; r < x.size(); ++r) {
    EXPECT_NEAR(x[r], 1.0f, 1e-6f) << r;
    EXPECT_NEAR(v[r], 0.0f, 1e-5f) << r;
  }
  // The free mass: a = F/m, v = a t, x = a t^2 / 2.
  const auto xr = column(h, 106), vr = column(h, 107), ar = column(h, 108);
  const float a = kOmega2 / 2.0f;
  for (int r : {0, 3, 10}) {
    const float t = 0.1f * static_cast<float>(r);
    EXPECT_NEAR(ar[static_cast<size_t>(r)], a, 1e-4f);
    EXPECT_NEAR(vr[static_cast<size_t>(r)], a * t, 1e-4f);
    EXPECT_NEAR(xr[static_cast<size_t>(r)], 0.5f * a * t * t, 1e-4f);
  }
}

// A history cut into blocks by a small work store gives the numbers of one
// block, however many blocks it takes.
TEST(ModalTimeBlocks, ManyBlocksEqualOne) {
  const int steps = 1500;
  std::vector<float> load;
  for (int r = 0; r <= steps; ++r) load.push_back(std::sin(0.01f * static_cast<float>(r)) * 10.0f);
  auto run_with = [&](int words, std::vector<float>& x, std::vector<float>& a) {
    Harness h;
    event_of(h, {{2, 3.0f, 1.5f, 0.02f}, {2, 11.0f, 0.5f, 0.01f}}, 0.002f, steps, load, {1.0f, -0.5f});
    if (words > 0) h.use_work_store(words);
    const int status = h.run(EVNMODT);
    if (status == 0) {
      x = h.read_all<float>(103, vorsk::store::kRealSingle);
      a = h.read_all<float>(105, vorsk::store::kRealSingle);
    }
    return status;
  };
  std::vector<float> x1, a1;
  ASSERT_EQ(run_with(0, x1, a1), 0);
  // A store of 10 words a row for 600 rows (three blocks), and the smallest
  // store that runs at all: blocks of two rows, 1500 of them.
  int smallest = 9100;
  std::vector<float> x, a;
  while (run_with(smallest, x, a) == st::kWorkStoreExhausted && smallest < 9400) smallest += 2;
  for (int words : {5000 + 4096 + 64 + 10 * 600, smallest}) {
    SCOPED_TRACE(words);
    ASSERT_EQ(run_with(words, x, a), 0);
    // The state passes from block to block in single precision.
    ASSERT_EQ(x.size(), x1.size());
    ASSERT_EQ(a.size(), a1.size());
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_NEAR(x[i], x1[i], 1e-6f * (1.0f + std::fabs(x1[i]))) << i;
      ASSERT_NEAR(a[i], a1[i], 1e-5f * (1.0f + std::fabs(a1[i]))) << i;
    }
  }
  EXPECT_LT(smallest, 9400);
}

TEST(ModalTime, DropRowsAreZero) {
  // Enforced acceleration drop: 102 drives the mode through 201.
  for (int no_fall : {1, 0}) {
    SCOPED_TRACE(no_fall);
    vorsk::test::ExcitationHarness h;
    ASSERT_EQ(h.open_files(), 0);
    const int steps = 40;
    const float dt = 0.001f;
    h.event.header3(2) = 2;
    h.event.header3(28) = 1;
    h.event.header3(54) = steps;
    h.event.header3(56) = 12;
    h.event.set_float(2, dt * steps);
    h.event.set_float(7, dt * steps);
    h.event.add_mode({1, 2, 1}, {50.0f, 0, 0, 0, 0.02f, 0, 0, 1.0f});
    std::vector<int> ints(20, 0);
    ints[16] = 4;
    ints[17] = no_fall;
    h.event.add_motion(ints, {1.0f, 0, 1.0f, 0, 0, 0, 0, 0, dt, 0.001f});
    h.make_real(102, steps + 1, 1, constant(steps + 1, 100.0f));
    h.make_real(201, 1, 1, {1.0f});
    results(h, steps + 1, 0, 1);
    ASSERT_EQ(h.run(EVNMODT), 0);
    const auto a = h.read_all<float>(105, vorsk::store::kRealSingle);
    const size_t zeros = no_fall == 1 ? 1 : 11;  // NP + 1 rows: L = 0, or 10 T = 10 steps
    for (size_t r = 0; r < a.size(); ++r) {
      if (r < zeros) {
        EXPECT_EQ(a[r], 0.0f) << r;
      } else {
        EXPECT_NE(a[r], 0.0f) << r;
      }
    }
  }
}

TEST(ModalTime, TheFallOfAnImpactLoadsOnlyTheRigidModes) {
  // An impact drop from h = 0.005 at v = 1: a fall of 2 h / v = 10 steps at
  // v^2 / (2 h) = 100, then no pulse (102 is 0 after the fall). The falling
  // body does not deform: the elastic mode meets the impact row at rest and
  // stays there, while the rigid mode carries the fall's speed, the load's
  // integral up to the first row after it (100 x 10.5 steps).
  vorsk::test::ExcitationHarness h;
  ASSERT_EQ(h.open_files(), 0);
  const int steps = 40, fall_rows = 10;
  const float dt = 0.001f;
  h.event.header3(2) = 2;
  h.event.header3(28) = 2;
  h.event.header3(54) = steps;
  h.event.header3(56) = 12;
  h.event.set_float(2, dt * steps);
  h.event.set_float(7, dt * steps);
  h.event.add_mode({1, 2, 1}, {50.0f, 0, 0, 0, 0.02f, 0, 0, 1.0f});
  h.event.add_mode({1, 1, 2}, {0.0f, 0, 0, 0, 0, 0, 0, 1.0f});
  std::vector<int> ints(20, 0);
  ints[16] = 3;
  h.event.add_motion(ints, {1.0f, 0, 1.0f, 0.005f, 0, 0, 0, 0, dt, 0.001f});
  std::vector<float> fall(steps + 1, 0.0f);
  std::fill(fall.begin(), fall.begin() + fall_rows + 1, 100.0f);
  h.make_real(102, steps + 1, 1, fall);
  h.make_real(201, 2, 1, {1.0f, 1.0f});
  results(h, steps + 1, 1, 1);
  ASSERT_EQ(h.run(EVNMODT), 0);
  for (int number : {103, 104, 105}) {
    const auto elastic = h.read_all<float>(number, vorsk::store::kRealSingle);
    for (size_t r = 0; r < elastic.size(); ++r) ASSERT_EQ(elastic[r], 0.0f) << number << " row " << r;
  }
  const auto rigid_v = h.read_all<float>(107, vorsk::store::kRealSingle);
  ASSERT_EQ(rigid_v.size(), static_cast<size_t>(steps + 1));
  for (size_t r = 0; r < rigid_v.size(); ++r)
    EXPECT_NEAR(rigid_v[r], r <= fall_rows ? 0.0 : 100.0 * (fall_rows + 0.5) * dt, 1e-5) << r;
}

TEST(ModalTime, InvalidEventsFail) {
  struct Case {
    const char* what;
    int status;
    void (*change)(vorsk::test::ExcitationHarness&);
  };
  const Case cases[] = {
      {"mode set 3", st::kInvalid, [](vorsk::test::ExcitationHarness& h) { h.event.add_mode({1, 3, 2}, {1.0f, 0, 0, 0, 0, 0, 0, 1.0f}); }},
      {"output range after t0", st::kInvalid, [](vorsk::test::ExcitationHarness& h) { h.event.set_float(6, 0.1f); }},
      {"output range short", st::kInvalid, [](vorsk::test::ExcitationHarness& h) { h.event.set_float(7, 0.9f); }},
      {"two force records, one column", st::kInvalid, [](vorsk::test::ExcitationHarness& h) { h.event.add_force({}, {1.0f}); }},
      {"rows off the grid", st::kInvalid, [](vorsk::test::ExcitationHarness& h) { h.event.header3(54) = 11; }},
      {"no room for a block", st::kWorkStoreExhausted, [](vorsk::test::ExcitationHarness& h) { h.use_work_store(9000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorsk::test::ExcitationHarness h;
    ASSERT_EQ(h.open_files(), 0);
    h.event.header3(2) = 2;
    h.event.header3(28) = 2;
    h.event.header3(54) = 10;
    h.event.set_float(2, 1.0f);
    h.event.set_float(7, 1.0f);
    h.event.add_mode({1, 2, 1}, {1.0f, 0, 0, 0, 0, 0, 0, 1.0f});
    h.event.add_force({}, {1.0f});
    h.make_real(101, 11, 1, constant(11, 1.0f));
    h.make_real(202, 2, 1, {1.0f, 1.0f});
    results(h, 11, 0, 2);
    c.change(h);
    EXPECT_EQ(h.run(EVNMODT), c.status);
    EXPECT_FALSE(h.exists(103) && h.info(103).rows > 0 && h.read_all<float>(103, 2)[1] != 0.0f);
  }
}

// One pass of the stepper for x, v and a gives the numbers of three
// single-quantity integrations from the same start.
TEST(ModalTimeStepper, AllQuantitiesInOnePassEqualThreeCalls) {
  std::vector<float> load(65);
  for (size_t i = 0; i < load.size(); ++i) load[i] = std::cos(0.3f * static_cast<float>(i)) + 0.1f * static_cast<float>(i);
  const int nt = 64, all = 7, one = 1;
  const float m = 1.3f, c = 0.4f, k = 250.0f, h = 0.01f;
  for (int scheme : {1, 2}) {
    SCOPED_TRACE(scheme);
    std::vector<float> x(65), v(65), a(65), ref(65), work(65);
    float xs = 0.2f, vs = -1.0f;
    int status = -1;
    (scheme == 1 ? DUMTEXA : DUMTNEW)(&m, &c, &k, &h, &nt, load.data(), &all, &xs, &vs, x.data(), v.data(), a.data(),
                                      &status);
    ASSERT_EQ(status, 0);
    const std::vector<float>* outs[3] = {&x, &v, &a};
    for (int selector = 1; selector <= 3; ++selector) {
      float x0 = 0.2f, v0 = -1.0f;
      DUMTRAN(&one, &m, &c, &k, &h, &nt, load.data(), &selector, &x0, &v0, ref.data(), &scheme, work.data(), &status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(ref, *outs[selector - 1]) << selector;
      EXPECT_EQ(x0, xs);
      EXPECT_EQ(v0, vs);
    }
  }
}

}  // namespace
