// Result requests of a real time event through the evaluation entry on the
// chain: the displacement contour at a time of a step force is the modal sum
// of the step responses; a fatigue evaluation of type 4 creates its request
// and evaluates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../excitation/modal_fixture.hpp"
#include "evaluation_host.hpp"
#include "pending_fakes.hpp"

namespace {

using vorsk::test::Chain;

constexpr double kPi = 3.14159265358979323846;
constexpr float kZeta = 0.02f;

struct StepOnTheChain {
  vorsk::test::CallbackRecorder recorder;
  vorsk::test::EvaluationHost host{vorsk::test::chain_model()};
  vorsk::test::EventInput event;
  vorsk::test::EvaluationHost::Call call;

  StepOnTheChain() {
    vorsk::test::PendingFakes::get().reset();
    vorsk::test::chain_modes(event, kZeta);
    // The modes carry displacements (field 6) and stresses (field 7).
    for (int r = 1; r <= Chain::kModes; ++r) event.record_int(r, 6) = event.record_int(r, 7) = 1;
    for (int field : {41, 42, 43}) event.header3(field) = -1;
    event.header3(2) = 2;
    event.header3(3) = 1;
    event.header3(52) = 1;
    event.header3(53) = 2;
    event.header3(54) = 200;  // 0 .. 1 s
    event.floats[1] = 1.0f;
    event.floats[6] = 1.0f;
    // A unit step force in x at grid 2.
    event.header3(26) = 1;
    std::vector<int> force(20, 0);
    force[0] = 2;
    force[1] = 1;
    event.add_record(force, {1.0f});
    call.node_ids = {1, 2};
    call.create = 1;
    call.eef = host.file("step.eef");
  }
};

// x of grid g (1 or 2) at time t: the sum of the modes' damped step responses.
double step_displacement(int grid, double t) {
  double x = 0.0;
  for (int i = 0; i < Chain::kModes; ++i) {
    const double w = 2.0 * kPi * Chain::kFrequency[i], zeta = kZeta, wd = w * std::sqrt(1.0 - zeta * zeta);
    const double p = Chain::kShape[i][1], k = Chain::kMass[i] * w * w;
    const double q =
        p / k * (1.0 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / std::sqrt(1.0 - zeta * zeta) * std::sin(wd * t)));
    x += Chain::kShape[i][grid - 1] * q;
  }
  return x;
}

TEST(TimeEventRequests, DisplacementContourAtATime) {
  StepOnTheChain e;
  ASSERT_EQ(e.host.setup_status(), 0);
  e.event.int_options[30] = 1;  // displacement contour
  e.event.int_options[35] = 2;  // a range of points
  e.event.int_options[45] = 1;
  e.event.int_options[299] = 1;  // in memory
  e.event.float_options[30] = 0.25f;
  e.event.float_options[31] = 0.25f;
  e.call.evaluation_type = 1;
  e.call.output_mode = 1;
  e.call.output_header = true;
  std::vector<float> x;
  float time = -1.0f;
  e.call.contours_seen = [&](const TQ_contour_result_s& r) {
    if (r.count != 1) return;
    std::memcpy(&time, &r.steps[0].step_value, sizeof time);
    const auto* nodes = static_cast<const TQ_contour_node_s*>(r.steps[0].tables[TQ_CONTOUR_DISPLACEMENT]);
    for (int i = 0; nodes != nullptr && i < r.steps[0].node_count; ++i) x.push_back(nodes[i].values[0]);
  };
  ASSERT_EQ(e.host.evaluate(e.event, e.call), 0);
  EXPECT_NEAR(time, 0.25f, 1e-6f);
  ASSERT_EQ(x.size(), 2u);
  for (int grid = 1; grid <= 2; ++grid) {
    const double want = step_displacement(grid, 0.25);
    EXPECT_NEAR(x[static_cast<size_t>(grid - 1)], want, 1e-4 * std::fabs(want)) << "grid " << grid;
  }
}

// Fatigue requests of a time event are created and checked, and nothing is
// evaluated: the option record stays as the host left it.
TEST(TimeEventRequests, FatigueRequestsOfTypeFour) {
  for (const int request : {0, 7}) {
    SCOPED_TRACE(request);
    StepOnTheChain e;
    ASSERT_EQ(e.host.setup_status(), 0);
    e.event.int_options[96] = request;  // the fatigue request of type 4
    e.call.evaluation_type = 4;
    std::memset(Xfatopt, 0x5a, sizeof(int) * 60);
    const int status = e.host.evaluate(e.event, e.call);
    if (request == 0) {
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(status, 0);
    }
    for (int k = 0; k < 60; ++k) EXPECT_EQ(Xfatopt[k], 0x5a5a5a5a) << k;
  }
}

}  // namespace
