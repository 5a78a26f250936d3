// The work store vorsk-run sizes for an evaluation holds every list the
// evaluation forms over the event's lines: the event's points, the natural
// frequencies among them and each interval's extra points, and a random
// event's mode pairs over all of them. On a beam of 100 modes from 10 to 505
// Hz (the grids do not matter), every kind that takes extra points runs with
// 0 to 9 of them over 1 to 1000 Hz; an event beyond any store is refused
// saying how many lines it has and what makes them fewer.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "quillet/op2.hpp"
#include "run_program.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::test::Outcome;
using vorsk::run::test::run;

// The sample beam with `modes` modes from `lowest` Hz, `step` Hz apart,
// each with the shape of one of the beam's own modes in turn (shapes and
// masses, which set no store; the beam's element results left out).
quillet::ModalModel beam_of_modes(int modes, double lowest, double step) {
  quillet::ModalModel m = vorsk::run::sample_beam_model();
  const std::vector<quillet::ModalModel::NodalRecord> shapes = m.nodal[0];
  m.lama.clear();
  m.nodal[0].clear();
  m.element_results.clear();
  for (int k = 1; k <= modes; ++k) {
    const double hz = lowest + step * (k - 1);
    const float w = static_cast<float>(2.0 * std::numbers::pi * hz);
    m.lama.push_back({static_cast<float>(k), static_cast<float>(k), w * w, w, static_cast<float>(hz), 1.0f, w * w});
    quillet::ModalModel::NodalRecord shape = shapes[static_cast<size_t>(k - 1) % shapes.size()];
    shape.number = k;
    shape.eigenvalue = w * w;
    m.nodal[0].push_back(std::move(shape));
  }
  return m;
}

// An event kind that takes extra points, with its input.
struct ExtraPointsKind {
  const char* name;
  const char* kind;
  const char* input;
};

const ExtraPointsKind kKinds[] = {
    {"frequency", "frequency", "[[force]]\ngrid = 21\ncomponent = 2\n"},
    {"random_force", "random", "[[force]]\ngrid = 21\ncomponent = 2\n"},
    {"random_base_motion", "random", "[[base]]\ngrid = 1\ncomponent = 2\n"},
    {"transfer_function", "transfer_function", "[[force]]\ngrid = 21\ncomponent = 2\n"},
    {"transmissibility", "transmissibility", "[[base]]\ngrid = 1\ncomponent = 2\n"},
};

// The event of `kind` over 1 to 1000 Hz on the beam of 100 modes in the
// steps `spacing` (its keys), the tip's acceleration.
std::string event_text(const ExtraPointsKind& kind, const std::string& spacing) {
  return "[model]\nfile = \"modes.op2\"\n[event]\nkind = \"" + std::string(kind.kind) +
         "\"\nstart = 1.0\nend = 1000.0\n" + spacing + "[damping]\nratio = 0.02\n" + kind.input +
         "[[request]]\nkind = \"node_function\"\nquantity = \"acceleration\"\ngrids = [21]\ncomponents = [2]\n";
}

// The spacing of `intervals` intervals with `extra_points` extra points.
std::string with_extra_points(int intervals, int extra_points) {
  return "intervals = " + std::to_string(intervals) + "\nextra_points = " + std::to_string(extra_points) + "\n";
}

class WorkStore : public vorsk::run::test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    ASSERT_EQ(quillet::write_modal_file(dir_.file("modes.op2"), beam_of_modes(100, 10.0, 5.0)), 0);
  }
};

class WorkStoreOverManyModes : public WorkStore, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// 1 000 points and 100 natural frequencies: some 1 100 lines, each interval
// cut by its extra points (a random event's 5 050 mode pairs over all of them).
TEST_P(WorkStoreOverManyModes, AnEventOfAnyExtraPointsRuns) {
  const auto [k, extra_points] = GetParam();
  const Outcome o = run(event("modes.toml", event_text(kKinds[k], with_extra_points(999, extra_points))) + " --quiet");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("results  1 function record(s)"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(KindsAndExtraPoints, WorkStoreOverManyModes,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kKinds))),
                                            ::testing::Range(0, 10)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(kKinds[std::get<0>(info.param)].name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "_extra_points";
                         });

// A random event without spectral lines forms its mode pairs over its even
// points: 5 000 of them over 100 modes.
TEST_F(WorkStore, ARandomEventOfEvenPointsOverManyModesRuns) {
  const Outcome o = run(event("modes.toml", event_text(kKinds[1], "intervals = 4999\nspectral_lines = false\n")) + " --quiet");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("results  1 function record(s)"), std::string::npos) << o.output;
}

// An event whose lines no work store holds is refused before anything is
// written, at its intervals, saying how many lines it has, what they are,
// and what makes them fewer.
TEST_F(WorkStore, AnEventBeyondAnyStoreIsRefusedWithItsLines) {
  const Outcome o = run(event("modes.toml", event_text(kKinds[1], with_extra_points(9999, 1000))) + " --quiet");
  EXPECT_EQ(o.status, 1) << o.output;
  for (const char* said :
       {"modes.toml:7: key 'event.intervals': the event's 10109100 lines (10000 points and 100 natural frequencies, "
        "1000 extra points in each interval) need a work store of about",
        "give fewer intervals, extra points or active modes ([modes])"})
    EXPECT_NE(o.output.find(said), std::string::npos) << o.output;
}

}  // namespace
