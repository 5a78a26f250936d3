// Function records of a frequency event through the evaluation entry, as the
// host calls it, read back from the AFU output file and held against the
// direct solve of the two-mass chain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../excitation/modal_fixture.hpp"
#include "excitation_event.hpp"
#include "model/model.hpp"
#include "pending_fakes.hpp"

namespace {

using vorsk::test::Cdbl;
using vorsk::test::Chain;

struct Record {
  int control[128] = {};
  std::vector<float> y;
};

Record read_record(const std::string& file, int number) {
  Record r;
  int companion[128] = {}, unused = 0;
  EXPECT_EQ(afu_get_record_header(&number, r.control, companion, &unused, &unused, file.c_str()), 0);
  int first = 1, n = r.control[13], type = 5, part = 2;
  r.y.assign(2 * static_cast<size_t>(std::max(n, 0)), 0.0f);
  EXPECT_EQ(afu_get_record_data(&number, &first, &n, &type, r.y.data(), &part, &unused, file.c_str()), 0);
  return r;
}

// Asks for the x displacement function of nodes 1 and 2, written to out.afu
// beside the host's files; function inputs are read from `input` when given.
vorsk::test::EvaluationHost::Call node_displacements(vorsk::test::EventInput& event,
                                                     vorsk::test::EvaluationHost& host, const std::string& input) {
  event.int_options[50] = 1;   // displacement
  event.int_options[66] = 1;   // component x
  event.int_options[67] = 2;   // nodes
  event.int_options[60] = -1;  // records to the file only
  vorsk::test::EvaluationHost::Call call;
  call.evaluation_type = 11;
  if (!input.empty()) {
    call.afu_input = true;
    call.function_files = {input};
  }
  call.afu = host.file("out.afu");
  call.node_ids = {1, 2};
  return call;
}

// Mode displacement with a force at grid 2, and mode acceleration with the
// load set of the same force, whose static response the modal file holds.
// Mode acceleration with the grid force itself needs a static solution of
// that grid force, which the file lacks: refused as missing modes.
TEST(FunctionsThroughTheEntry, NodeDisplacementsOfTheChain) {
  struct Case {
    int variant;
    int force_id, force_dof;
    int status;
  };
  for (const Case& c : {Case{1, 2, 1, 0}, Case{2, Chain::kLoadSet, -1, 0}, Case{2, 2, 1, 3802509}}) {
    SCOPED_TRACE(c.variant);
    vorsk::test::PendingFakes::get().reset();
    vorsk::test::CallbackRecorder recorder;
    vorsk::test::EvaluationHost host(vorsk::test::chain_model());
    ASSERT_EQ(host.setup_status(), 0);
    // A unit x force at grid 2 over 0 .. 12 Hz, 24 intervals.
    vorsk::test::EventInput event;
    vorsk::test::chain_modes(event);
    // The host marks the results each mode has; displacement (int field 6).
    for (int k = 1; k <= vorsk::test::Chain::kModes; ++k) event.record_int(k, 6) = 1;
    for (int field : {41, 42, 43}) event.header3(field) = -1;
    event.header3(2) = 3;
    event.header3(3) = c.variant;
    event.header3(26) = 1;
    event.header3(52) = 1;
    event.header3(53) = 5;
    event.header3(54) = 24;
    event.floats[1] = 12.0f;
    const std::string input = host.file("force.afu");
    std::vector<float> points;
    for (int v = 0; v <= 24; ++v) points.push_back(0.5f * static_cast<float>(v));
    vorsk::test::write_function(input, 1, vorsk::test::real_function(points, std::vector<float>(points.size(), 1.0f)));
    auto force = vorsk::test::ExcitationEvent::with_function(1);
    force[0] = c.force_id;
    force[1] = c.force_dof;
    force[5] = 1;  // its displacement is available
    event.add_record(force, {1.0f, 0.0f});
    auto call = node_displacements(event, host, input);
    ASSERT_EQ(host.evaluate(event, call), c.status);
    if (c.status != 0) continue;

    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(g + 1);
      const Record r = read_record(call.afu, g + 1);
      EXPECT_EQ(r.control[5], g + 1);
      EXPECT_EQ(r.control[11], 5);
      EXPECT_EQ(r.control[13], 25);
      EXPECT_EQ(r.control[19], 8);
      ASSERT_EQ(r.y.size(), 50u);
      for (size_t v = 0; v < points.size(); ++v) {
        const auto direct = vorsk::test::chain_direct(points[v], 0.02, {Cdbl(0), Cdbl(1)});
        const Cdbl x(r.y[2 * v], r.y[2 * v + 1]);
        EXPECT_LE(std::abs(x - direct[static_cast<size_t>(g)]), 2e-4 * std::abs(direct[static_cast<size_t>(g)]))
            << points[v];
      }
    }
  }
}

// A unit step force in x at grid 2 over 0 .. 1 s: the node displacements
// are the modal sum of the damped step responses, by mode displacement and
// (with the load set of the force) by mode acceleration.
TEST(FunctionsThroughTheEntry, NodeDisplacementsOfAStepForce) {
  struct Case {
    int variant;
    int force_id, force_dof;
  };
  for (const Case& c : {Case{1, 2, 1}, Case{2, Chain::kLoadSet, -1}}) {
    SCOPED_TRACE(c.variant);
    vorsk::test::PendingFakes::get().reset();
    vorsk::test::CallbackRecorder recorder;
    vorsk::test::EvaluationHost host(vorsk::test::chain_model());
    ASSERT_EQ(host.setup_status(), 0);
    vorsk::test::EventInput event;
    const double zeta = 0.02;
    vorsk::test::chain_modes(event, static_cast<float>(zeta));
    for (int k = 1; k <= Chain::kModes; ++k) event.record_int(k, 6) = 1;
    for (int field : {41, 42, 43}) event.header3(field) = -1;
    event.header3(2) = 2;
    event.header3(3) = c.variant;
    event.header3(26) = 1;
    event.header3(52) = 1;
    event.header3(53) = 2;
    event.header3(54) = 200;
    event.floats[1] = 1.0f;
    event.floats[6] = 1.0f;
    std::vector<int> force(20, 0);
    force[0] = c.force_id;
    force[1] = c.force_dof;
    force[5] = 1;
    event.add_record(force, {1.0f});
    auto call = node_displacements(event, host, "");
    ASSERT_EQ(host.evaluate(event, call), 0);

    constexpr double kPi = 3.14159265358979323846;
    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(g + 1);
      const Record r = read_record(call.afu, g + 1);
      EXPECT_EQ(r.control[5], g + 1);
      EXPECT_EQ(r.control[11], 2);
      EXPECT_EQ(r.control[13], 201);
      ASSERT_GE(r.y.size(), 2u * 201u);
      for (int row : {25, 50, 100, 200}) {
        const double t = row * 0.005;
        double exact = 0.0;
        for (int i = 0; i < Chain::kModes; ++i) {
          const double w = 2.0 * kPi * Chain::kFrequency[i], wd = w * std::sqrt(1.0 - zeta * zeta);
          const double p = Chain::kShape[i][1], k = Chain::kMass[i] * w * w;
          const double decay = std::exp(-zeta * w * t);
          const double q =
              p / k * (1.0 - decay * (std::cos(wd * t) + zeta / std::sqrt(1.0 - zeta * zeta) * std::sin(wd * t)));
          exact += Chain::kShape[i][g] * q;
        }
        // Real values, read back as pairs with a zero imaginary part.
        EXPECT_NEAR(r.y[2 * static_cast<size_t>(row)], exact, 1e-4 * std::fabs(exact)) << row;
        EXPECT_EQ(r.y[2 * static_cast<size_t>(row) + 1], 0.0f);
      }
    }
  }
}

// A white force PSD in x at grid 2 over 0 .. 12 Hz: the displacement PSD of
// each node is |H|^2 of the direct solve, by the stored modal cross-spectra
// (method 0) and by the physical unit responses (method 2).
TEST(FunctionsThroughTheEntry, NodeDisplacementPsdOfAWhiteForce) {
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    vorsk::test::PendingFakes::get().reset();
    vorsk::test::CallbackRecorder recorder;
    vorsk::test::EvaluationHost host(vorsk::test::chain_model());
    ASSERT_EQ(host.setup_status(), 0);
    vorsk::test::EventInput event;
    vorsk::test::chain_modes(event);
    for (int k = 1; k <= Chain::kModes; ++k) event.record_int(k, 6) = 1;
    for (int field : {41, 42, 43}) event.header3(field) = -1;
    event.header3(2) = 4;
    event.header3(3) = 1;
    event.header3(11) = method;
    event.header3(26) = 1;
    event.header3(52) = 1;
    event.header3(53) = 5;
    event.header3(54) = 24;
    event.floats[1] = 12.0f;
    const std::string input = host.file("psd.afu");
    std::vector<float> points;
    for (int v = 0; v <= 24; ++v) points.push_back(0.5f * static_cast<float>(v));
    vorsk::test::write_function(input, 1,
                                vorsk::test::real_function(points, std::vector<float>(points.size(), 2.0f)));
    auto force = vorsk::test::ExcitationEvent::with_function(1);
    force[0] = 2;
    force[1] = 1;
    event.add_record(force, {1.0f, 0.0f});
    auto call = node_displacements(event, host, input);
    ASSERT_EQ(host.evaluate(event, call), 0);
    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(g + 1);
      const Record r = read_record(call.afu, g + 1);
      EXPECT_EQ(r.control[5], g + 1);
      EXPECT_EQ(r.control[11], 2);
      EXPECT_EQ(r.control[13], 25);
      ASSERT_EQ(r.y.size(), 50u);
      for (size_t v = 0; v < points.size(); ++v) {
        // The physical unit responses of the 0 Hz line are those of the
        // first line above it.
        const float at = method == 2 && v == 0 ? points[1] : points[v];
        const auto direct = vorsk::test::chain_direct(at, 0.02, {Cdbl(0), Cdbl(1)});
        const double exact = 2.0 * std::norm(direct[static_cast<size_t>(g)]);
        EXPECT_NEAR(r.y[2 * v], exact, 2e-4 * exact) << points[v];
        EXPECT_EQ(r.y[2 * v + 1], 0.0f);
      }
    }
  }
}

}  // namespace

namespace {

// An excitation-only time event (kind 1, recovery variant 1) of the chain:
// a load history of 2 on the load set over 0 .. 1 s scales the set's static
// response (0.001 at grid 1, 0.002 at grid 2 per unit load) at every point.
// Node functions are those products, and element functions the products of
// the set's static rod stresses (30 in rod 11, 40 in rod 12 per unit load).
TEST(FunctionsThroughTheEntry, FunctionsOfAnExcitationOnlyTimeEvent) {
  quillet::ModalModel model = vorsk::test::chain_model();
  quillet::ModalModel::ElementRecord stresses{20, Chain::kLoadSet, 0.0f, 1, 5, {}};
  for (const int rod : {11, 12})
    stresses.entries.insert(stresses.entries.end(), {10 * rod + 1, quillet::as_word(rod == 11 ? 30.0f : 40.0f), 0, 0, 0});
  model.element_results.push_back(stresses);
  for (const int type : {11, 16}) {
    SCOPED_TRACE(type);
    vorsk::test::PendingFakes::get().reset();
    vorsk::test::CallbackRecorder recorder;
    vorsk::test::EvaluationHost host(model, {11, 12});
    ASSERT_EQ(host.setup_status(), 0);
    vorsk::test::EventInput event;
    vorsk::test::chain_modes(event);
    for (int k = 1; k <= Chain::kModes; ++k) event.record_int(k, 6) = event.record_int(k, 7) = 1;
    for (int field : {41, 42, 43}) event.header3(field) = -1;
    event.header3(2) = 1;
    event.header3(3) = 1;
    event.header3(25) = 1;
    event.header3(26) = 1;
    event.header3(52) = 1;
    event.header3(53) = 2;
    event.header3(54) = 20;
    event.floats[1] = 1.0f;
    event.floats[6] = 1.0f;
    std::vector<int> load(20, 0);
    load[0] = Chain::kLoadSet;
    load[1] = -1;
    load[5] = load[6] = 1;
    event.add_record(load, {2.0f});
    auto call = node_displacements(event, host, "");
    if (type == 16) {
      call.evaluation_type = 16;
      call.node_ids.clear();
      call.element_ids = {11, 12};
      event.int_options[52] = 1;  // stress
      event.int_options[82] = 1;
      event.int_options[65] = 1;
      event.int_options[68] = 2;
    }
    ASSERT_EQ(host.evaluate(event, call), 0);
    if (type == 16) {
      int seen[2] = {};
      for (int number = 1; number <= 8; ++number) {
        int control[128], companion[128], unused = 0;
        if (afu_get_record_header(&number, control, companion, &unused, &unused, call.afu.c_str()) != 0) break;
        const Record r = read_record(call.afu, number);
        const int rod = r.control[8];
        SCOPED_TRACE(rod);
        ASSERT_TRUE(rod == 11 || rod == 12);
        ++seen[rod - 11];
        ASSERT_GE(r.y.size(), 2u * 21u);
        for (int row = 0; row <= 20; ++row)
          EXPECT_NEAR(r.y[2 * static_cast<size_t>(row)], rod == 11 ? 60.0 : 80.0, 1e-4) << row;
      }
      EXPECT_GE(seen[0], 1);
      EXPECT_EQ(seen[0], seen[1]);
      continue;
    }
    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(g + 1);
      const Record r = read_record(call.afu, g + 1);
      EXPECT_EQ(r.control[5], g + 1);
      EXPECT_EQ(r.control[13], 21);
      ASSERT_GE(r.y.size(), 2u * 21u);
      for (int row = 0; row <= 20; ++row) EXPECT_NEAR(r.y[2 * static_cast<size_t>(row)], 0.002 * (g + 1), 1e-9) << row;
    }
  }
}

}  // namespace
