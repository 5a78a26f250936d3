// Set-up of random events: auto- and cross-PSDs from function files, the
// pair list, the PSDs of the other motion quantities by the random method.
#include <cmath>
#include <numbers>
#include <utility>

#include "excitation_fixture.hpp"

namespace {

namespace st = vorsk::status;
using cf = std::complex<float>;
using Harness = vorsk::test::ExcitationHarness;
using vorsk::test::as_complex;
using vorsk::test::ExcitationEvent;
using vorsk::test::expect_near;
using vorsk::test::real_function;
using vorsk::test::write_function;

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

std::vector<int> cross(int i, int j, int kind) {
  std::vector<int> ints(20, 0);
  ints[12] = i;
  ints[13] = j;
  ints[15] = kind;
  return ints;
}

const std::vector<float> kPoints{0, 10, 20, 30};
const std::vector<float> kS1{4, 1, 9, 16};
const std::vector<float> kS2{1, 4, 1, 4};

// Two force PSDs with functions and one cross record of the given kind and
// real field (angle or delay), on the uniform list (or a completed one).
void two_forces(Harness& h, int kind, float parameter, int spacing = 1) {
  h.frequency_event(4, 0.0f, 30.0f, 3, spacing);
  const std::string file = h.function_file();
  write_function(file, 1, real_function(kPoints, kS1));
  write_function(file, 2, real_function(kPoints, kS2));
  h.event.add_force(ExcitationEvent::with_function(1), {}, file);
  h.event.add_force(ExcitationEvent::with_function(2), {}, file);
  h.event.add_cross(cross(1, 2, kind), {parameter});
}

TEST(RandomSetup, CoherentCrossAtAPhaseAngleAndADelay) {
  for (int spacing : {1, 0}) {
    for (int kind : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "spacing " << spacing << " kind " << kind);
      Harness h;
      const float parameter = kind == 1 ? 30.0f : 0.01f;
      two_forces(h, kind, parameter, spacing);
      ASSERT_EQ(h.run(EVNEXCR), 0);
      EXPECT_EQ(Xanalmsk, 4);
      EXPECT_EQ(h.abscissas(), kPoints);
      EXPECT_EQ(h.info(101).columns, 3);
      expect_near(h.column_of(101, 1), as_complex(kS1));
      expect_near(h.column_of(101, 2), as_complex(kS2));
      std::vector<cf> expected;
      for (size_t i = 0; i < kPoints.size(); ++i) {
        const float angle = kind == 1 ? kTwoPi / 12 : kTwoPi * kPoints[i] * parameter;
        const float m = std::sqrt(kS1[i] * kS2[i]);
        expected.emplace_back(m * std::cos(angle), -m * std::sin(angle));
      }
      expect_near(h.column_of(101, 3), expected);
      EXPECT_EQ(h.pairs(), (std::vector<int>{1, 1, 2, 2, 1, 2}));
    }
  }
}

// A negative auto-PSD ordinate fails without the reporter; the same values
// as the cross record's own function are taken.
TEST(RandomSetup, NegativeOrdinateOnlyInAutoRecords) {
  for (bool as_cross : {false, true}) {
    SCOPED_TRACE(as_cross);
    Harness h;
    h.frequency_event(4, 0.0f, 30.0f, 3);
    const std::string file = h.function_file();
    write_function(file, 1, real_function(kPoints, {1, -2, 3, 4}));
    write_function(file, 2, real_function(kPoints, kS2));
    h.event.add_force(ExcitationEvent::with_function(as_cross ? 2 : 1), {}, file);
    h.event.add_force({}, {});
    if (as_cross) {
      auto ints = cross(1, 2, 3);
      ints[16] = 1;
      ints[19] = 1;
      h.event.add_cross(ints, {}, file);
    }
    if (as_cross) {
      ASSERT_EQ(h.run(EVNEXCR), 0);
      expect_near(h.column_of(101, 3), as_complex({1, -2, 3, 4}));
      expect_near(h.column_of(101, 2), std::vector<cf>(4, cf(1, 0)));
    } else {
      EXPECT_EQ(h.run(EVNEXCR), st::kNegativeOrdinate);
    }
  }
}

// Enforced accelerations without forces: the PSDs in 102, the cross members
// from the enforced-motion table, the other quantities by the method.
TEST(RandomSetup, EnforcedAccelerationOnly) {
  Harness h;
  h.frequency_event(4, 0.0f, 30.0f, 3);
  h.event.header3(56) = 12;
  const std::string file = h.function_file();
  write_function(file, 1, real_function(kPoints, kS1));
  h.event.add_motion(ExcitationEvent::with_function(1), {}, file);
  h.event.add_motion({}, {});
  h.event.add_cross(cross(2, 1, 1), {0});
  ASSERT_EQ(h.run(EVNEXCR), 0);
  EXPECT_FALSE(h.exists(101));
  expect_near(h.column_of(102, 1), as_complex(kS1));
  expect_near(h.column_of(102, 2), std::vector<cf>(4, cf(1, 0)));
  std::vector<cf> coherent;
  for (float s : kS1) coherent.emplace_back(std::sqrt(s), 0.0f);
  expect_near(h.column_of(102, 3), coherent);
  EXPECT_EQ(h.pairs(), (std::vector<int>{1, 1, 2, 2, 2, 1}));
  EXPECT_TRUE(h.exists(109));
  EXPECT_TRUE(h.exists(110));
}

// A displacement PSD S with each method: which quantities remain and their
// values (velocity w^2 S, acceleration w^4 S).
TEST(RandomSetup, MethodsKeepTheirQuantities) {
  struct Case {
    int method;
    bool displacement, velocity;
  };
  for (const Case& c : {Case{0, true, true}, Case{1, true, false}, Case{2, false, false}}) {
    SCOPED_TRACE(c.method);
    Harness h;
    h.frequency_event(4, 0.0f, 30.0f, 3);
    h.event.header3(56) = 8;
    h.event.header3(11) = c.method;
    const std::string file = h.function_file();
    write_function(file, 1, real_function(kPoints, kS1));
    h.event.add_motion(ExcitationEvent::with_function(1), {}, file);
    ASSERT_EQ(h.run(EVNEXCR), 0);
    EXPECT_EQ(h.exists(110), c.displacement);
    EXPECT_EQ(h.exists(109), c.velocity);
    std::vector<cf> velocity, acceleration;
    for (size_t i = 0; i < kPoints.size(); ++i) {
      const float w2 = (kTwoPi * kPoints[i]) * (kTwoPi * kPoints[i]);
      velocity.emplace_back(w2 * kS1[i], 0.0f);
      acceleration.emplace_back(w2 * w2 * kS1[i], 0.0f);
    }
    expect_near(h.column_of(102, 1), acceleration, 1e-5f);
    if (c.velocity) expect_near(h.column_of(109, 1), velocity);
    if (c.displacement) expect_near(h.column_of(110, 1), as_complex(kS1));
  }
}

// An acceleration PSD in (mm/s^2)^2/Hz on a model in metres.
TEST(RandomSetup, SquaredUnitsOfAPsd) {
  Harness h;
  h.frequency_event(4, 0.0f, 30.0f, 3);
  h.event.header3(56) = 12;
  vorsk::test::FunctionData data = real_function(kPoints, {1e6f, 2e6f, 3e6f, 4e6f});
  data.kind = 9;
  data.quantity = 12;
  data.qualifier = 2;
  data.unit = 25;
  const std::string file = h.function_file();
  write_function(file, 1, data);
  h.event.add_motion(ExcitationEvent::with_function(1), {}, file);
  ASSERT_EQ(h.run(EVNEXCR), 0);
  expect_near(h.column_of(102, 1), as_complex({1, 2, 3, 4}));
}

// Layouts the pair list cannot hold and other field checks.
// On a completed list each point of a function is held to 1 % of its own
// narrower neighbouring interval: breakpoints 20, 80, 350 and 2000 Hz leave
// 0.6 Hz at 20 Hz, so a second function from 25 Hz is refused (frequency and
// random synthesis alike) and its column is not written.
TEST(RandomSetup, OneAbscissaPerEventOnUnevenBreakpoints) {
  struct Case {
    const char* name;
    float start;  // first point of the second function
    int status;
  };
  const Case cases[] = {{"second function from 25 Hz", 25.0f, st::kInvalid},
                        {"second function from 20.5 Hz", 20.5f, 0}};
  const std::pair<int, void (*)(const int*, int*, const int*, int*, int*)> stages[] = {{3, EVNEXCF}, {4, EVNEXCR}};
  for (const auto& [kind, stage] : stages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << c.name);
      Harness h;
      h.frequency_event(kind, 20.0f, 2000.0f, 3, 0);
      const std::string file = h.function_file();
      write_function(file, 1, real_function({20, 80, 350, 2000}, {1, 1, 1, 1}));
      write_function(file, 2, real_function({c.start, 80, 350, 2000}, {7, 7, 7, 7}));
      h.event.add_force(ExcitationEvent::with_function(1), {1, 0}, file);
      h.event.add_force(ExcitationEvent::with_function(2), {1, 0}, file);
      EXPECT_EQ(h.run(stage), c.status);
      EXPECT_EQ(h.abscissas(), (std::vector<float>{20, 80, 350, 2000}));
      const auto second = h.column_of(101, 2);
      ASSERT_EQ(second.size(), 4u);
      EXPECT_EQ(second[0], c.status == 0 ? cf(7, 0) : cf(0, 0));
    }
  }
}

TEST(RandomSetup, RejectedEvents) {
  struct Case {
    const char* name;
    int forces, motions;
    std::vector<int> cross;
    int field = 0, value = 0;
    bool before_files;
  };
  const std::vector<Case> cases = {
      {"forces with enforced motions", 1, 1, {}, 0, 0, true},
      {"random method 3", 1, 0, {}, 11, 3, true},
      {"data kind 4", 1, 0, {}, 53, 4, true},
      {"cross member beyond the table", 2, 0, {1, 3}, 0, 0, false},
      {"cross member 0", 2, 0, {0, 1}, 0, 0, false},
      {"cross without auto records", 0, 0, {1, 1}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.frequency_event(4, 0.0f, 30.0f, 3);
    h.event.header3(56) = 12;
    if (c.field != 0) h.event.header3(c.field) = c.value;
    for (int k = 0; k < c.forces; ++k) h.event.add_force({}, {});
    for (int k = 0; k < c.motions; ++k) h.event.add_motion({}, {});
    if (!c.cross.empty()) h.event.add_cross(cross(c.cross[0], c.cross[1], 1), {0});
    EXPECT_EQ(h.run(EVNEXCR), st::kInvalid);
    EXPECT_EQ(h.on_disk(h.permanent_file()), !c.before_files);
    if (!c.before_files && c.forces > 0) {
      EXPECT_EQ(h.column_of(101, 1), std::vector<cf>(4, cf(0, 0))) << "nothing written";
    }
  }
}

}  // namespace
