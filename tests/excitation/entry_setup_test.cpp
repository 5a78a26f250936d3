// A frequency and a random event through the evaluation entry with the
// create flag: their set-up runs for real and the EEF keeps what it wrote.
// The stages after the set-up are stood in by scripted stand-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "control/control.hpp"
#include "evaluation_host.hpp"
#include "excitation/excitation.hpp"
#include "excitation_event.hpp"
#include "pending_fakes.hpp"
#include "stored_eef.hpp"
#include "store/store.hpp"
#include "vorsk/evaluation.h"

namespace {

using cf = std::complex<float>;
using vorsk::test::EvaluationHost;
using vorsk::test::EventInput;
using vorsk::test::StoredEef;
using vorsk::test::real_function;
using vorsk::test::three_mode_event;
using vorsk::test::write_function;

// Single precision, to match the float lines read back from the EEF.
constexpr float kTwoPi = 2.0f * 3.14159265f;

void expect_near(const std::vector<cf>& actual, const std::vector<cf>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    // The tolerance is relative, with a floor of 1: an expected value of size 8 allows 8e-5, and
    // one of size 0.002 allows 1e-5.
    const float tolerance = 1e-5f * std::max(1.0f, std::abs(expected[i]));
    EXPECT_NEAR(actual[i].real(), expected[i].real(), tolerance) << i;
    EXPECT_NEAR(actual[i].imag(), expected[i].imag(), tolerance) << i;
  }
}

class EntrySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.setup_status(), 0);
    auto& fakes = vorsk::test::PendingFakes::get();
    fakes.reset();
    // With these four stages answering 0, a nonzero status from evaluate can only come from the
    // stages that are not scripted.
    for (const char* stage : {"EVNMPFC", "EVNMODF", "EVNMDRF", "EVNMODR"}) fakes.answer(stage, 0);
  }
  // Clearing the script keeps these answers out of other tests.
  void TearDown() override { vorsk::test::PendingFakes::get().reset(); }

  // The three-mode event over 0 .. 30 Hz, 3 intervals, on the functions' points.
  EventInput event_of(int kind) {
    EventInput e = three_mode_event(kind);
    e.header3(7) = 2;
    for (int field : {41, 42, 43}) e.header3(field) = -1;
    e.header3(52) = 1;
    e.header3(53) = 5;
    e.header3(54) = 3;
    e.floats[0] = 0.0f;
    e.floats[1] = 30.0f;
    return e;
  }
  int evaluate(EventInput& e, const std::vector<std::string>& files) {
    call.create = 1;
    call.eef = host.file(eef);
    call.afu_input = true;
    call.function_files = files;
    return host.evaluate(e, call);
  }

  EvaluationHost host;
  EvaluationHost::Call call;
  std::string eef = "event.eef";
  const std::vector<float> points{0, 10, 20, 30};
};

TEST_F(EntrySetup, FrequencyEventLeavesItsSpectraInTheEef) {
  EventInput e = event_of(3);
  e.header3(26) = 1;
  e.header3(27) = 1;
  e.header3(56) = 12;
  const std::string file = host.file("input.afu");
  write_function(file, 1, real_function(points, {1, 2, 3, 4}));
  write_function(file, 2, real_function(points, {0, 8, 8, 8}));
  // Function 1 (1, 2, 3, 4) with the values 2 and 90 becomes 2i times the function in matrix 101,
  // as checked below.
  e.add_record(vorsk::test::ExcitationEvent::with_function(1), {2, 90});
  e.add_record(vorsk::test::ExcitationEvent::with_function(2), {1, 0});
  ASSERT_EQ(evaluate(e, {file, file}), 0);
  StoredEef stored(call.eef);
  ASSERT_EQ(stored.status(), 0);
  EXPECT_EQ(stored.column<float>(100, 1, vorsk::store::kRealSingle, 1), points);
  expect_near(stored.complex_column(101, 1), {{0, 2}, {0, 4}, {0, 6}, {0, 8}});
  expect_near(stored.complex_column(102, 1), {{0, 0}, {8, 0}, {8, 0}, {8, 0}});
  // The 0 Hz line is set to 0 by hand, since dividing by omega there is undefined.
  std::vector<cf> velocity{{0, 0}}, displacement{{0, 0}};
  for (int i = 1; i < 4; ++i) {
    const float omega = kTwoPi * points[i];
    // The velocity is the acceleration over i*omega: at 10 Hz, omega is about 62.83 and 8 gives
    // -0.1273i.
    velocity.emplace_back(0.0f, -8.0f / omega);
    // The displacement is -a/omega^2: at 10 Hz about -0.002026.
    displacement.emplace_back(-8.0f / (omega * omega), 0.0f);
  }
  expect_near(stored.complex_column(109, 1), velocity);
  expect_near(stored.complex_column(110, 1), displacement);
}

TEST_F(EntrySetup, RandomEventLeavesItsPsdsAndPairsInTheEef) {
  EventInput e = event_of(4);
  e.header3(26) = 2;
  e.header3(30) = 1;
  const std::string file = host.file("input.afu");
  write_function(file, 1, real_function(points, {4, 1, 9, 16}));
  write_function(file, 2, real_function(points, {1, 4, 1, 4}));
  e.add_record(vorsk::test::ExcitationEvent::with_function(1), {});
  e.add_record(vorsk::test::ExcitationEvent::with_function(2), {});
  std::vector<int> cross(20, 0);
  cross[12] = 1;
  cross[13] = 2;
  cross[15] = 1;
  e.add_record(cross, {30});
  ASSERT_EQ(evaluate(e, {file, file, ""}), 0);
  StoredEef stored(call.eef);
  ASSERT_EQ(stored.status(), 0);
  EXPECT_EQ(stored.column<float>(100, 1, vorsk::store::kRealSingle, 1), points);
  // Each input PSD is stored as given, with no imaginary part.
  expect_near(stored.complex_column(101, 1), {{4, 0}, {1, 0}, {9, 0}, {16, 0}});
  expect_near(stored.complex_column(101, 2), {{1, 0}, {4, 0}, {1, 0}, {4, 0}});
  const float c = std::cos(kTwoPi / 12), s = std::sin(kTwoPi / 12);
  // The cross PSD is sqrt(S11*S22) turned by -30 degrees: at 20 Hz, sqrt(9*1) = 3 gives 3c - 3si.
  expect_near(stored.complex_column(101, 3), {{2 * c, -2 * s}, {2 * c, -2 * s}, {3 * c, -3 * s}, {8 * c, -8 * s}});
  for (int column = 1; column <= 3; ++column) {
    // Matrix 310 pairs its columns with the records as (1,1), (2,2) and the cross (1,2).
    const std::vector<int> expected[] = {{1, 1}, {2, 2}, {1, 2}};
    EXPECT_EQ(stored.column<int>(310, column, vorsk::store::kInteger, 1), expected[column - 1]) << column;
  }
}

}  // namespace
