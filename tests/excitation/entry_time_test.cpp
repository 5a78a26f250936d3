// Time and response-spectrum events of the chain through the evaluation
// entry, as the host calls it: the EEF keeps the stage matrices, read back
// after the evaluation closed it.
#include <gtest/gtest.h>

#include <cmath>

#include "excitation_event.hpp"
#include "modal_fixture.hpp"
#include "pending_fakes.hpp"
#include "stored_eef.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::Chain;

constexpr double kPi = 3.14159265358979323846;

struct ChainEvent {
  vorsk::test::CallbackRecorder recorder;
  vorsk::test::EvaluationHost host{vorsk::test::chain_model()};
  vorsk::test::EventInput event;
  vorsk::test::EvaluationHost::Call call;

  ChainEvent(int kind, float zeta = 0.02f) {
    vorsk::test::PendingFakes::get().reset();
    vorsk::test::chain_modes(event, zeta);
    for (int field : {41, 42, 43}) event.header3(field) = -1;
    event.header3(2) = kind;
    event.header3(3) = 1;
    event.header3(52) = 1;
    event.header3(53) = 2;
    call.create = 1;
    call.eef = host.file("chain.eef");
  }
  void grid(int intervals, float end) {
    event.header3(54) = intervals;
    event.floats[1] = end;
    event.floats[6] = end;
  }
};

// A unit step force in x at grid 2: each mode follows the damped step
// response of its participation.
TEST(TimeStagesThroughTheEntry, StepForceOnTheChain) {
  ChainEvent e(2);
  ASSERT_EQ(e.host.setup_status(), 0);
  e.grid(200, 1.0f);
  e.event.header3(26) = 1;
  std::vector<int> force(20, 0);
  force[0] = 2;
  force[1] = 1;
  e.event.add_record(force, {1.0f});
  ASSERT_EQ(e.host.evaluate(e.event, e.call), 0);
  vorsk::test::StoredEef stored(e.call.eef);
  ASSERT_EQ(stored.status(), 0);
  const auto times = stored.column<float>(100, 1, vorsk::store::kRealSingle, 1);
  ASSERT_EQ(times.size(), 201u);
  for (int i = 0; i < Chain::kModes; ++i) {
    const auto q = stored.column<float>(103, i + 1, vorsk::store::kRealSingle, 1);
    ASSERT_EQ(q.size(), 201u);
    const double w = 2.0 * kPi * Chain::kFrequency[i], zeta = 0.02, wd = w * std::sqrt(1.0 - zeta * zeta);
    const double p = Chain::kShape[i][1], k = Chain::kMass[i] * w * w;
    for (int r : {50, 100, 200}) {
      const double t = times[static_cast<size_t>(r)];
      const double exact =
          p / k * (1.0 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / std::sqrt(1.0 - zeta * zeta) * std::sin(wd * t)));
      EXPECT_NEAR(q[static_cast<size_t>(r)], exact, 1e-5 * std::fabs(p / k)) << "mode " << i + 1 << " row " << r;
    }
  }
}

// A versine drop of the base: the acceleration pulse stops the impact speed
// in 102, the velocity is v before the pulse and 0 after it, and the modal
// response is 0 during the fall.
TEST(TimeStagesThroughTheEntry, VersineDropOfTheBase) {
  ChainEvent e(2);
  ASSERT_EQ(e.host.setup_status(), 0);
  const float step = 0.001f, duration = 0.01f, v = 2.0f;
  e.grid(200, 0.2f);
  e.event.header3(27) = 1;
  e.event.header3(56) = 12;
  std::vector<int> drop(20, 0);
  drop[0] = Chain::kBaseGrid;
  drop[1] = 1;
  drop[16] = 4;
  e.event.add_record(drop, {1.0f, 0, v, 0, 0, 0, 0, 0, step, duration});
  ASSERT_EQ(e.host.evaluate(e.event, e.call), 0);
  vorsk::test::StoredEef stored(e.call.eef);
  ASSERT_EQ(stored.status(), 0);
  const auto a = stored.column<float>(102, 1, vorsk::store::kRealSingle, 1);
  const auto vel = stored.column<float>(109, 1, vorsk::store::kRealSingle, 1);
  const auto q = stored.column<float>(103, 1, vorsk::store::kRealSingle, 1);
  ASSERT_EQ(a.size(), 201u);
  ASSERT_EQ(q.size(), 201u);
  double area = 0.0;
  for (size_t i = 1; i < a.size(); ++i) area += 0.5 * (static_cast<double>(a[i]) + a[i - 1]) * step;
  EXPECT_NEAR(area, -v, 1e-5);
  EXPECT_NEAR(vel[50], v, 1e-5f);
  EXPECT_NEAR(vel[150], 0.0f, 1e-5f);
  // 10 T = 100 steps of fall: rows 1 .. 101 of the response are 0.
  for (size_t r = 0; r <= 100; ++r) EXPECT_EQ(q[r], 0.0f) << r;
  EXPECT_NE(q[120], 0.0f);
}

// A constant acceleration spectrum of 9.81 at the base: the peak modal
// displacements of the chain.
TEST(SpectrumStagesThroughTheEntry, ConstantSpectrumOfTheBase) {
  ChainEvent e(5);
  ASSERT_EQ(e.host.setup_status(), 0);
  e.event.header3(27) = 1;
  e.event.header3(56) = 12;
  std::vector<int> base(20, 0);
  base[0] = Chain::kBaseGrid;
  base[1] = 1;
  e.event.add_record(base, {9.81f});
  ASSERT_EQ(e.host.evaluate(e.event, e.call), 0);
  vorsk::test::StoredEef stored(e.call.eef);
  ASSERT_EQ(stored.status(), 0);
  const auto q = stored.column<float>(103, 1, vorsk::store::kRealSingle, 1);
  const auto v = stored.column<float>(104, 1, vorsk::store::kRealSingle, 1);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_NEAR(std::fabs(q[0]), 0.018584f, 2e-6f);
  EXPECT_NEAR(std::fabs(q[1]), 0.0010357f, 2e-7f);
  EXPECT_NEAR(v[0], q[0] * 2.0 * kPi * Chain::kFrequency[0], 1e-6);
}

}  // namespace
