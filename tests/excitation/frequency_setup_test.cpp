// Set-up of frequency and response-spectrum events: the excitation spectra
// synthesised from function files onto the event's frequencies, and the
// motion quantities derived from the enforced one.
#include <cmath>
#include <numbers>

#include "excitation_fixture.hpp"

namespace {

namespace st = vorsk::status;
using cf = std::complex<float>;
using vorsk::test::as_complex;
using vorsk::test::ExcitationEvent;
using vorsk::test::expect_near;
using vorsk::test::real_function;
using vorsk::test::write_function;

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

using Harness = vorsk::test::ExcitationHarness;

// Two force functions and one enforced acceleration on the functions' own
// points; the second force scaled by 2 and turned by 90 degrees.
TEST(FrequencySetup, FunctionsFillTheirColumnsAndTheAccelerationIsIntegrated) {
  Harness h;
  h.frequency_event(3, 0.0f, 4.0f, 4);
  h.event.header3(56) = 12;
  const std::string file = h.function_file();
  const std::vector<float> x{0, 1, 2, 3, 4};
  write_function(file, 1, real_function(x, {1, 2, 3, 4, 5}));
  write_function(file, 2, real_function(x, {5, 4, 3, 2, 1}));
  write_function(file, 3, real_function(x, {0, 8, 8, 8, 8}));
  h.event.add_force(ExcitationEvent::with_function(1), {1, 0}, file);
  h.event.add_force(ExcitationEvent::with_function(2), {2, 90}, file);
  h.event.add_motion(ExcitationEvent::with_function(3), {1, 0}, file);
  ASSERT_EQ(h.run(EVNEXCF), 0);
  EXPECT_EQ(Xanalmsk, 3);
  EXPECT_EQ(h.abscissas(), x);
  expect_near(h.column_of(101, 1), as_complex({1, 2, 3, 4, 5}));
  expect_near(h.column_of(101, 2), {{0, 10}, {0, 8}, {0, 6}, {0, 4}, {0, 2}});
  expect_near(h.column_of(102, 1), as_complex({0, 8, 8, 8, 8}));
  // 109 = 102 / (i Omega), 110 = -102 / Omega^2, nothing at 0 Hz.
  std::vector<cf> velocity{{0, 0}}, displacement{{0, 0}};
  for (int f = 1; f <= 4; ++f) {
    const float omega = kTwoPi * static_cast<float>(f);
    velocity.emplace_back(0.0f, -8.0f / omega);
    displacement.emplace_back(-8.0f / (omega * omega), 0.0f);
  }
  expect_near(h.column_of(109, 1), velocity);
  expect_near(h.column_of(110, 1), displacement);
}

// Displacement differentiated, acceleration integrated: on the functions'
// points and on a completed list (the elastic modes at 10 and 20 Hz already
// among the points, so the list keeps its five points and the matrices are
// re-created with them).
TEST(FrequencySetup, DerivedMotionsInBothListModes) {
  for (int spacing : {1, 0}) {
    for (int type : {8, 12}) {
      SCOPED_TRACE(testing::Message() << "spacing " << spacing << " type " << type);
      Harness h;
      h.frequency_event(3, 0.0f, 40.0f, 4, spacing);
      h.event.header3(56) = type;
      const std::string file = h.function_file();
      const std::vector<float> x{0, 10, 20, 30, 40};
      const std::vector<float> y{3, 1, 2, 4, 5};
      write_function(file, 1, real_function(x, y));
      h.event.add_motion(ExcitationEvent::with_function(1), {1, 0}, file);
      ASSERT_EQ(h.run(EVNEXCF), 0);
      EXPECT_EQ(h.abscissas(), x);
      const int given = type == 8 ? 110 : 102;
      expect_near(h.column_of(given, 1), as_complex(y));
      std::vector<cf> velocity, other;
      for (size_t i = 0; i < x.size(); ++i) {
        const float omega = kTwoPi * x[i];
        if (type == 8) {
          velocity.emplace_back(0.0f, omega * y[i]);
          other.emplace_back(-omega * omega * y[i], 0.0f);
        } else {
          velocity.emplace_back(0.0f, i == 0 ? 0.0f : -y[i] / omega);
          other.emplace_back(i == 0 ? 0.0f : -y[i] / (omega * omega), 0.0f);
        }
      }
      expect_near(h.column_of(109, 1), velocity);
      expect_near(h.column_of(type == 8 ? 102 : 110, 1), other);
    }
  }
}

// 10 000 points on the functions' own points go in chunks: a work store too
// small for the whole function still does.
TEST(FrequencySetup, LongFunctionInChunks) {
  Harness h;
  h.use_work_store(30000);
  h.frequency_event(3, 0.0f, 4999.5f, 9999);
  vorsk::test::FunctionData data;
  data.evenly_spaced = true;
  data.step = 0.5f;
  for (int i = 0; i < 10000; ++i) data.y.push_back(static_cast<float>(i));
  const std::string file = h.function_file();
  write_function(file, 4, data);
  h.event.add_force(ExcitationEvent::with_function(4), {1, 0}, file);
  ASSERT_EQ(h.run(EVNEXCF), 0);
  const auto x = h.abscissas();
  const auto force = h.column_of(101, 1);
  ASSERT_EQ(force.size(), 10000u);
  ASSERT_EQ(x.size(), 10000u);
  for (int i : {0, 4095, 4096, 8191, 8192, 9999}) {
    EXPECT_EQ(force[i], cf(static_cast<float>(i), 0.0f)) << i;
    EXPECT_EQ(x[i], 0.5f * static_cast<float>(i)) << i;
  }
}

// On a completed list the elastic modes' frequencies join the function's
// points (and with e = 1 every interval gets a point between).
TEST(FrequencySetup, CompletedListTakesTheModesLines) {
  struct Case {
    int e;
    std::vector<float> list;
  };
  const std::vector<Case> cases = {{0, {0, 5, 10, 15, 20, 25}},
                                   {1, {0, 2.5f, 5, 7.5f, 10, 12.5f, 15, 17.5f, 20, 22.5f, 25}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e);
    Harness h;
    h.frequency_event(3, 0.0f, 25.0f, 3, 0);
    h.event.header3(45) = c.e;
    const std::string file = h.function_file();
    write_function(file, 1, real_function({0, 5, 15, 25}, {0, 5, 15, 25}));
    h.event.add_force(ExcitationEvent::with_function(1), {1, 0}, file);
    ASSERT_EQ(h.run(EVNEXCF), 0);
    EXPECT_EQ(h.abscissas(), c.list);
    expect_near(h.column_of(101, 1), as_complex(c.list));
  }
}

// Constants before and after a function cover every row of the list the
// function settled (fewer rows than the matrices were made with).
TEST(FrequencySetup, ConstantsCoverTheSettledList) {
  Harness h;
  h.frequency_event(3, 0.0f, 30.0f, 3, 0);
  const std::string file = h.function_file();
  write_function(file, 1, real_function({0, 10, 20, 30}, {1, 2, 3, 4}));
  h.event.add_force({}, {3, 90});
  h.event.add_force(ExcitationEvent::with_function(1), {1, 0}, file);
  h.event.add_force({}, {2, 0});
  ASSERT_EQ(h.run(EVNEXCF), 0);
  EXPECT_EQ(h.abscissas(), (std::vector<float>{0, 10, 20, 30}));
  expect_near(h.column_of(101, 1), std::vector<cf>(4, cf(0, 3)));
  expect_near(h.column_of(101, 2), as_complex({1, 2, 3, 4}));
  expect_near(h.column_of(101, 3), std::vector<cf>(4, cf(2, 0)));
}

// Without any function the event's frequencies are its uniform list (on a
// completed list with the modes' lines added).
TEST(FrequencySetup, WithoutFunctionsTheUniformList) {
  for (int spacing : {1, 0}) {
    SCOPED_TRACE(spacing);
    Harness h;
    h.frequency_event(3, 5.0f, 25.0f, 2, spacing);
    h.event.add_force({}, {4, 0});
    ASSERT_EQ(h.run(EVNEXCF), 0);
    const std::vector<float> list = spacing == 1 ? std::vector<float>{5, 15, 25} : std::vector<float>{5, 10, 15, 20, 25};
    EXPECT_EQ(h.abscissas(), list);
    expect_near(h.column_of(101, 1), std::vector<cf>(list.size(), cf(4, 0)));
  }
}

// Every function of an event must lie on the event's points (within 1 % of a
// step); else the record's column is not written.
TEST(FrequencySetup, OneAbscissaPerEvent) {
  struct Case {
    const char* name;
    int spacing;
    std::vector<float> second;  // points of the second force's function
    int status;
  };
  const std::vector<Case> cases = {
      {"uniform list, last point off by 5 %", 1, {0, 10, 20, 30.5f}, st::kInvalid},
      {"uniform list, last point off by 0.5 %", 1, {0, 10, 20, 30.05f}, 0},
      {"completed list, other points", 0, {0, 10, 15, 30}, st::kInvalid},
      {"negative frequency", 0, {-1, 10, 20, 30}, st::kNegativeAbscissaInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.frequency_event(3, 0.0f, 30.0f, 3, c.spacing);
    const std::string file = h.function_file();
    write_function(file, 1, real_function({0, 10, 20, 30}, {1, 1, 1, 1}));
    write_function(file, 2, real_function(c.second, {7, 7, 7, 7}));
    h.event.add_force(ExcitationEvent::with_function(1), {1, 0}, file);
    h.event.add_force(ExcitationEvent::with_function(2), {1, 0}, file);
    EXPECT_EQ(h.run(EVNEXCF), c.status);
    const auto second = h.column_of(101, 2);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[1], c.status == 0 ? cf(7, 0) : cf(0, 0));
  }
}

// Field checks before any file is opened.
TEST(FrequencySetup, FieldChecks) {
  struct Case {
    const char* name;
    int field;
    int value;
  };
  const std::vector<Case> cases = {{"kind", 2, 4},    {"spacing flag", 52, 2}, {"data kind", 53, 3},
                                   {"intervals", 54, -1}, {"extra points", 45, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.frequency_event(3, 0.0f, 30.0f, 3, 0);
    h.event.header3(c.field) = c.value;
    h.event.add_force({}, {1, 0});
    EXPECT_EQ(h.run(EVNEXCF), st::kInvalid);
    EXPECT_FALSE(h.on_disk(h.permanent_file()));
  }
}

// Fields 41-43 are checked by the synthesis once its blocks are taken; the
// work store is given back.
TEST(FrequencySetup, ReservedFieldsReleaseTheWorkStore) {
  for (int field : {41, 42, 43}) {
    Harness h;
    h.frequency_event(3, 0.0f, 30.0f, 3);
    h.event.header3(field) = 0;
    h.event.add_force({}, {1, 0});
    const int before = Xcursto;
    EXPECT_EQ(h.run(EVNEXCF), st::kInvalid) << field;
    EXPECT_EQ(Xcursto, before);
  }
}

// A work store too short for the blocks of one chunk: 3081, all given back.
TEST(FrequencySetup, ExhaustedWorkStore) {
  Harness h;
  h.use_work_store(7000);
  h.frequency_event(3, 0.0f, 999.0f, 999);
  h.event.add_force({}, {1, 0});
  EXPECT_EQ(h.run(EVNEXCF), st::kWorkStoreExhausted);
  EXPECT_EQ(Xcursto, 0);
}

// With the event's matrices already stored, the set-up opens the files and
// leaves the matrices as they are.
TEST(FrequencySetup, StoredModalResponseIsKept) {
  Harness h;
  ASSERT_EQ(h.open_files(), 0);
  h.make_complex(101, 2, 1, {9, 9, 8, 8});
  h.frequency_event(3, 0.0f, 1.0f, 1);
  h.event.header3(56) = 12;
  h.event.add_force({}, {1, 0});
  h.event.add_motion({}, {1, 0});
  ASSERT_EQ(h.run(EVNEXCF, 1), 0);
  EXPECT_EQ(h.modal_after, 1);
  EXPECT_EQ(h.column_of(101, 1), (std::vector<cf>{{9, 9}, {8, 8}}));
  EXPECT_FALSE(h.exists(109));
  EXPECT_FALSE(h.exists(100));
}

TEST(SpectrumSetup, ActiveModesAndTheSpectrumType) {
  {
    Harness h;
    h.event.header3(2) = 5;
    h.event.header3(56) = 12;
    h.event.add_motion({}, {1, 0});
    EXPECT_EQ(h.run(EVNEXCS), st::kNoActiveModes);
    EXPECT_FALSE(h.on_disk(h.permanent_file()));
    EXPECT_EQ(Xanalmsk, 5);
  }
  Harness h;
  h.event.header3(2) = 5;
  h.event.header3(7) = 4;
  h.event.header3(53) = 5;
  h.event.header3(56) = 101;
  h.event.add_motion({}, {1, 0});
  h.event.add_motion({}, {1, 0});
  ASSERT_EQ(h.run(EVNEXCS), 0);
  const auto i = h.info(102);
  EXPECT_EQ(i.type, vorsk::store::kRealSingle);
  EXPECT_EQ(i.rows, 4);
  EXPECT_EQ(i.columns, 2);
  EXPECT_FALSE(h.exists(101));
}

}  // namespace
