// Set-up of time events: histories on the event's grid, the versine drop
// and its timing, delayed force functions, and the checks of the set-up.
#include <algorithm>
#include <cmath>

#include "excitation_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::excitation::drop_timing;
using vorsk::excitation::DropTiming;
using vorsk::test::ExcitationEvent;
using vorsk::test::real_function;
using vorsk::test::write_function;

class Time : public vorsk::test::ExcitationHarness {
 public:
  // Kind-2 event over [t0, t1] in `intervals` steps, output over all of it.
  void time_event(int intervals, float t0, float t1, int kind = 2) {
    event.header3(2) = kind;
    event.header3(7) = 1;
    event.header3(52) = 1;
    event.header3(53) = 2;
    event.header3(54) = intervals;
    event.set_float(1, t0);
    event.set_float(2, t1);
    event.set_float(6, t0);
    event.set_float(7, t1 - t0);
  }
  // Versine drop record (enforced acceleration record 1).
  void drop(int type, float v, float h, float step, float duration, int no_fall = 0) {
    event.header3(56) = 12;
    std::vector<int> ints(20, 0);
    ints[16] = type;
    ints[17] = no_fall;
    event.add_motion(ints, {1.0f, 0, v, h, 0, 0, 0, 0, step, duration});
  }
  std::vector<float> column(int number, int col) {
    const Info i = info(number);
    EXPECT_EQ(i.exists, 1) << number;
    if (i.exists != 1) return {};
    const auto all = read_all<float>(number, vorsk::store::kRealSingle);
    return {all.begin() + static_cast<long>(col - 1) * i.rows, all.begin() + static_cast<long>(col) * i.rows};
  }
  DropTiming timing() {
    event.install();
    DropTiming d;
    EXPECT_EQ(drop_timing(Xlcbdb, 1, d), 0);
    return d;
  }
};

TEST(TimeSetup, LongHistoryInBlocks) {
  Time h;
  h.time_event(9999, 0.0f, 9.999f);
  h.event.add_force({}, {2.5f});
  ASSERT_EQ(h.run(EVNEXCT), 0);
  EXPECT_EQ(Xanalmsk, 2);
  const auto t = h.column(100, 1);
  ASSERT_EQ(t.size(), 10000u);
  const float dt = 9.999f / 9999.0f;
  EXPECT_EQ(t[4999], 4999.0f * dt);
  EXPECT_EQ(t[9999], 9999.0f * dt);
  const auto f = h.column(101, 1);
  ASSERT_EQ(f.size(), 10000u);
  EXPECT_EQ(std::count(f.begin(), f.end(), 2.5f), 10000);
}

// The free fall ends on a grid point when it is within 0.1 % of a step of
// it; a fall from h at speed v takes 2h/v at v^2/(2h).
TEST(TimeSetup, DropTiming) {
  struct Case {
    int type;
    float v, h, step, duration;
    int no_fall;
    int np, np2;
    bool aligned;
  };
  const Case cases[] = {
      {4, 1.0f, 0.0f, 0.01f, 0.0059995f, 0, 6, 7, true},    // 10 T = 5.9995 steps
      {4, 1.0f, 0.0f, 0.01f, 0.0059985f, 0, 5, 6, false},   // 5.9985 steps: a remainder
      {3, 2.0f, 0.5f, 0.01f, 0.02f, 0, 50, 52, false},      // L = 0.5 s
      {3, 2.0f, 0.0f, 0.01f, 0.02f, 0, 0, 2, false},        // h = 0: no fall
      {3, 0.0f, 0.5f, 0.01f, 0.02f, 0, 0, 2, false},        // v = 0: no fall
      {4, 1.0f, 0.0f, 0.01f, 0.02f, 1, 0, 2, false},        // field 18 = 1: no fall
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " h " << c.h << " T " << c.duration);
    Time h;
    h.time_event(10, 0.0f, 0.1f);
    h.drop(c.type, c.v, c.h, c.step, c.duration, c.no_fall);
    const DropTiming d = h.timing();
    EXPECT_TRUE(d.drop);
    EXPECT_EQ(d.np, c.np);
    EXPECT_EQ(d.np2, c.np2);
    EXPECT_EQ(d.aligned, c.aligned);
    if (c.type == 3 && d.fall > 0.0f) {
      EXPECT_FLOAT_EQ(d.gravity, c.v * c.v / (2.0f * c.h));
    }
  }
}

// An impact from a height h at a speed v, both scaled by s, falls for the same
// 2h/v: its timing is the same and its histories scale with s, however small
// or large the height and the speed.
TEST(TimeSetup, ImpactScalesWithSpeedAndHeight) {
  const float step = 0.001f, duration = 0.005f, v = 2.0f, height = 0.01f;
  auto run = [&](double s, DropTiming& d, std::vector<float>& a, std::vector<float>& vel) {
    Time h;
    h.time_event(100, 0.0f, 0.1f);
    h.drop(3, static_cast<float>(s * v), static_cast<float>(s * height), step, duration);
    ASSERT_EQ(h.run(EVNEXCT), 0);
    d = h.timing();
    a = h.column(102, 1);
    vel = h.column(109, 1);
  };
  DropTiming unit;
  std::vector<float> a1, v1;
  run(1.0, unit, a1, v1);
  ASSERT_EQ(unit.np, 10);
  const float a_peak = std::fabs(*std::max_element(a1.begin(), a1.end(), [](float x, float y) {
    return std::fabs(x) < std::fabs(y);
  }));
  for (double s : {1e-12, 1e-9, 1e-6, 1e6, 1e12}) {
    SCOPED_TRACE(testing::Message() << "scale " << s);
    DropTiming d;
    std::vector<float> a, vel;
    run(s, d, a, vel);
    EXPECT_EQ(d.np, unit.np);
    EXPECT_EQ(d.np2, unit.np2);
    EXPECT_NEAR(d.fall, unit.fall, 1e-6f * unit.fall);
    ASSERT_EQ(a.size(), a1.size());
    ASSERT_EQ(vel.size(), v1.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i], s * a1[i], 1e-5 * s * a_peak) << i;
      EXPECT_NEAR(vel[i], s * v1[i], 1e-5 * s * v) << i;
    }
  }
}

// Type 4: the structure moves at v, the versine stops it; the velocity is v
// before the pulse and 0 after it, the pulse integrates to -v.
TEST(TimeSetup, VersineDropStopsTheImpactSpeed) {
  Time h;
  const float step = 0.001f, duration = 0.01f, v = 2.0f;
  h.time_event(200, 0.0f, 0.2f);
  h.drop(4, v, 0.0f, step, duration);
  ASSERT_EQ(h.run(EVNEXCT), 0);
  const DropTiming d = h.timing();
  const auto a = h.column(102, 1);
  const auto vel = h.column(109, 1);
  ASSERT_EQ(a.size(), 201u);
  ASSERT_EQ(vel.size(), 201u);
  double area = 0.0;
  for (size_t i = 1; i < a.size(); ++i) area += 0.5 * (static_cast<double>(a[i]) + a[i - 1]) * step;
  EXPECT_NEAR(area, -v, 1e-5);
  for (int n = 0; n <= d.np; ++n) EXPECT_EQ(a[n], 0.0f) << n;
  EXPECT_NEAR(vel[static_cast<size_t>(d.np) / 2], v, 1e-5f);
  EXPECT_NEAR(vel[static_cast<size_t>(d.np)], v, 1e-5f);
  for (size_t n = static_cast<size_t>(d.np2) + 1; n < vel.size(); ++n) EXPECT_NEAR(vel[n], 0.0f, 1e-5f) << n;
}

// A force function follows the drop's free fall: rows up to NP + 1 are 0,
// then the function, across the first block boundary.
TEST(TimeSetup, ForceFunctionDelayedAcrossBlocks) {
  Time h;
  const int intervals = 4200;
  const float step = 0.001f;
  h.time_event(intervals, 0.0f, step * intervals);
  h.drop(4, 1.0f, 0.0f, step, 0.01f);
  std::vector<float> x, y;
  for (int i = 0; i <= intervals; ++i) {
    x.push_back(static_cast<float>(i) * step);
    y.push_back(static_cast<float>(i));
  }
  const std::string file = h.function_file();
  write_function(file, 1, real_function(x, y));
  h.event.add_force(ExcitationEvent::with_function(1), {3.0f}, file);
  ASSERT_EQ(h.run(EVNEXCT), 0);
  const DropTiming d = h.timing();
  ASSERT_GE(d.np, 1);
  const auto f = h.column(101, 1);
  ASSERT_EQ(f.size(), static_cast<size_t>(intervals) + 1);
  const long delay = d.np + 1;
  for (long row : {1L, delay, delay + 1, delay + 2, 4095L, 4096L, 4097L, 4098L, static_cast<long>(intervals) + 1}) {
    const float expected = row <= delay ? 0.0f : 3.0f * static_cast<float>(row - delay - 1);
    EXPECT_EQ(f[static_cast<size_t>(row - 1)], expected) << "row " << row;
  }
}

// Kind 1: the recovery variant decides the rows of the event's matrices and
// whether anything is synthesised. Variant 1 samples the four load records
// on the event's grid; variant 2 gives 3 rows (5 when a load record is
// marked -2) and variant 3 one row per load record, neither writing a
// history; variant 0 is refused.
TEST(TimeSetup, KindOneRowsByRecoveryVariant) {
  struct Case {
    const char* what;
    int variant;
    int marked;  // load record marked -2 (0: none)
    int rows;
    bool synthesised;
    int status;
  };
  const Case cases[] = {
      {"variant 1", 1, 0, 11, true, 0},
      {"variant 2", 2, 0, 3, false, 0},
      {"variant 2, a load record marked -2", 2, 3, 5, false, 0},
      {"variant 3", 3, 0, 4, false, 0},
      {"variant 0", 0, 0, 11, false, st::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Time h;
    h.time_event(10, 0.0f, 1.0f, 1);
    h.event.header3(3) = c.variant;
    for (int k = 1; k <= 4; ++k) {
      std::vector<int> ints(20, 0);
      if (k == c.marked) ints[16] = -2;
      h.event.add_force(ints, {2.5f});
    }
    h.event.header3(25) = 4;
    ASSERT_EQ(h.run(EVNEXCT), c.status);
    const auto loads = h.column(1, 1);
    ASSERT_EQ(loads.size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(loads.back(), c.synthesised ? 2.5f : 0.0f);
    EXPECT_EQ(h.info(1).columns, 4);
    EXPECT_EQ(h.column(100, 1).back(), c.synthesised ? 1.0f : 0.0f);
  }
}

// Kind 7 with an output range longer than the event: the abscissa keeps the
// event's rows.
TEST(TimeSetup, OutputRangeOfKindSevenIsCutToTheEvent) {
  Time h;
  h.time_event(10, 0.0f, 1.0f, 7);
  h.event.set_float(7, 3.0f);
  h.event.add_force({}, {1.0f});
  ASSERT_EQ(h.run(EVNEXCT), 0);
  const auto t = h.column(100, 1);
  ASSERT_EQ(t.size(), 11u);
  EXPECT_FLOAT_EQ(t[10], 1.0f);
}

TEST(TimeSetup, OtherDataTypeWritesNothing) {
  Time h;
  h.time_event(10, 0.0f, 1.0f);
  h.event.header3(53) = 4;
  h.event.add_force({}, {1.0f});
  h.event.install();
  ASSERT_EQ(h.open_files(), 0);
  const int number = 1;
  int status = -1;
  EVNSYNT(Xlcbdb, h.mem(), &number, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(h.exists(100));
  EXPECT_FALSE(h.exists(101));
}

TEST(TimeSetup, InvalidEventsFail) {
  struct Case {
    const char* what;
    void (*change)(Time&);
  };
  const Case cases[] = {
      {"output range short by more than 0.01 step", [](Time& h) { h.event.set_float(7, 0.988f); }},
      {"output range starting after t0", [](Time& h) { h.event.set_float(6, 0.1f); }},
      {"drop step off the event's step", [](Time& h) { h.drop(4, 1.0f, 0.0f, 0.0105f, 0.01f); }},
      {"drop record in a displacement event",
       [](Time& h) {
         h.drop(4, 1.0f, 0.0f, 0.1f, 0.01f);
         h.event.header3(56) = 8;
       }},
      {"drop pulse without a duration", [](Time& h) { h.drop(4, 1.0f, 0.0f, 0.1f, 0.0f); }},
      {"drop record after an acceleration record of another kind",
       [](Time& h) {
         h.event.header3(56) = 12;
         h.event.add_motion(std::vector<int>(20, 0), {1.0f});
         h.drop(4, 1.0f, 0.0f, 0.1f, 0.01f);
       }},
      {"function abscissas off the step",
       [](Time& h) {
         const std::string file = h.function_file();
         std::vector<float> x{0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
         x[5] = 0.52f;
         write_function(file, 1, real_function(x, std::vector<float>(11, 1.0f)));
         h.event.add_force(ExcitationEvent::with_function(1), {1.0f}, file);
       }},
      {"drop force on a rotation",
       [](Time& h) {
         h.event.header3(34) = 1;
         std::vector<int> ints(20, 0);
         ints[1] = 4;
         ints[16] = 4;
         h.event.add_force(ints, {1.0f});
       }},
      {"drop force without the drop switches",
       [](Time& h) {
         std::vector<int> ints(20, 0);
         ints[1] = 1;
         ints[16] = 4;
         h.event.add_force(ints, {1.0f});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Time h;
    h.time_event(10, 0.0f, 1.0f);
    c.change(h);
    EXPECT_EQ(h.run(EVNEXCT), st::kInvalid);
  }
}

TEST(TimeSetup, PulseSamples) {
  using vorsk::excitation::evn_pulse_samples;
  // Type 3: g during the fall (n <= 2), the versine up to n = 6, then 0.
  float out[9];
  ASSERT_EQ(evn_pulse_samples(3, 2, 6, 1, 9, 2, out, 2, -4.0f, 0.1f, 0.4f, 0.2f, 9.0f), 0);
  const float expected[9] = {9, 9, 9, -2, -4, -2, 0, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6f) << i;
  double times[3];
  ASSERT_EQ(evn_pulse_samples(4, 0, 0, 3, 3, 4, times, 1, 0, 0.5f, 1, 0, 0), 0);
  EXPECT_EQ(times[0], 1.0);
  EXPECT_EQ(times[2], 2.0);
  EXPECT_EQ(evn_pulse_samples(5, 0, 0, 1, 1, 2, out, 2, 0, 0.5f, 1, 0, 0), 1);
}

}  // namespace
