// vorsk-run on the sample beam with a rigid-body mode added: the beam's axial
// translation, eigenvalue 0, as mode 1 (the bending modes follow as 2 to 13),
// written at the mass-normalised size and at 1e-6 and 1e6 of it. Under a
// load along the axis the beam is a free body: its acceleration is F/M at
// every frequency, 0 Hz included, and its displacement and velocity at 0 Hz
// have no finite value, which the program refuses, never giving a number,
// whatever the size of the mode. The bending modes, their results and every
// line above 0 Hz stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "csv_rows.hpp"
#include "quillet/op2.hpp"
#include "run_results.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::SampleBeam;
using vorsk::run::test::number;
using vorsk::run::test::Outcome;
using vorsk::run::test::request;
using vorsk::run::test::Results;
using vorsk::run::test::Row;

constexpr int kTip = 21;

// The beam's mass: the sum of its grids' lumped masses (4.71 kg).
double total_mass() {
  double mass = 0.0;
  for (int g = 1; g <= SampleBeam::kGrids; ++g) mass += SampleBeam::grid_mass(g);
  return mass;
}

// The beam with its axial translation as mode 1 at `a` times the
// mass-normalised size: the shape a / sqrt(M) along x at every grid,
// generalised mass a^2, eigenvalue 0, and element stresses and forces of
// round-off size, as a file holds a rigid-body mode's (1e-8 of the first
// bending mode's, times a). The bending modes keep their values, numbered
// from 2.
quillet::ModalModel with_rigid_axial_mode(quillet::ModalModel m, double a) {
  using Model = quillet::ModalModel;
  for (auto& row : m.lama) {
    row[0] += 1.0f;
    row[1] += 1.0f;
  }
  m.lama.insert(m.lama.begin(), {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, static_cast<float>(a * a), 0.0f});
  m.mass_normalised = false;
  std::vector<Model::NodalRecord>& shapes = m.nodal[0];
  for (Model::NodalRecord& s : shapes) ++s.number;
  Model::NodalRecord axial{1, 0.0f, shapes.front().grids, {}};
  const float along = static_cast<float>(a / std::sqrt(total_mass()));
  axial.values.assign(axial.grids.size(), std::array<float, 6>{along, 0, 0, 0, 0, 0});
  shapes.insert(shapes.begin(), std::move(axial));
  std::vector<Model::ElementRecord> records;
  for (const Model::ElementRecord& r : m.element_results) {
    if (r.mode != 1) continue;
    Model::ElementRecord round_off = r;
    round_off.eigenvalue = 0.0f;
    const size_t n = static_cast<size_t>(round_off.words_per_entry);
    for (size_t e = 0; e + n <= round_off.entries.size(); e += n)
      for (size_t i = 1; i < n; ++i)  // every word after the element's key
        round_off.entries[e + i] =
            quillet::as_word(static_cast<float>(quillet::as_float(round_off.entries[e + i]) * 1e-8 * a));
    records.push_back(std::move(round_off));
  }
  for (Model::ElementRecord r : m.element_results) {
    ++r.mode;
    records.push_back(std::move(r));
  }
  m.element_results = std::move(records);
  return m;
}

// The tip's axial acceleration per unit axial force as the modal sum of the
// file's values gives it: the rigid-body mode's shape at the tip squared over
// its generalised mass.
double modal_acceleration(const quillet::ModalModel& m) {
  const double shape = m.nodal[0].front().values[static_cast<size_t>(kTip - 1)][0];
  return shape * shape / m.lama.front()[5];
}

double omega(double hz) { return 2.0 * std::numbers::pi * hz; }

// The sizes of the rigid-body mode: mass-normalised, 1e-6 and 1e6 of it.
const double kScales[] = {1.0, 1e-6, 1e6};

std::string scale_name(const ::testing::TestParamInfo<double>& info) {
  return info.param == 1.0 ? "unit" : info.param < 1.0 ? "small" : "large";
}

// The sample beam (beam.op2) and, beside it, the beam with the rigid-body
// mode at the size of the parameter (rigid.op2).
class RigidBodyMode : public vorsk::run::test::RunFolder, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    RunFolder::SetUp();
    model_ = with_rigid_axial_mode(vorsk::run::sample_beam_model(), GetParam());
    ASSERT_EQ(quillet::write_modal_file(dir_.file("rigid.op2"), model_), 0);
  }
  quillet::ModalModel model_;
};

// The [model] and [event] of an event on `model` of `kind` with the lines
// `lines`, damped 2 %, loaded along x (and, with `bending`, along y) at the
// tip: a unit force, or a flat PSD of 1 N^2/Hz for a random event.
std::string event_on(const std::string& model, const std::string& kind, const std::string& lines, bool bending) {
  const bool random = kind == "random";
  const std::string table = random ? "table = [[0.0, 1.0], [100.0, 1.0]]\n" : "";
  std::string text = "[model]\nfile = \"" + model + "\"\n[event]\nkind = \"" + kind + "\"\n" + lines +
                     "[damping]\nratio = 0.02\n[[force]]\ngrid = 21\ncomponent = 1\n" + table;
  if (bending) text += "[[force]]\ngrid = 21\ncomponent = 2\n" + table;
  return text;
}

const std::string kFromZero = "start = 0.0\nend = 100.0\nintervals = 100\n";
const std::string kFromOne = "start = 1.0\nend = 100.0\nintervals = 99\n";
const std::string kZeroListed = "frequencies = [0.0, 10.0, 20.0, 50.0, 100.0]\n";

const std::string kWarning = "(mode 1; 0 Hz) have a natural frequency near zero";

// The same record of two runs, line by line: the same lines and values
// within 1e-5 of the record's largest.
void expect_same_record(const std::vector<Row>& want, const std::vector<Row>& have) {
  ASSERT_EQ(have.size(), want.size());
  double peak = 0.0;
  for (const Row& r : want) peak = std::max(peak, std::abs(r.value()));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(have[i].x, want[i].x);
    EXPECT_LE(std::abs(have[i].value() - want[i].value()), 1e-5 * peak) << "at " << want[i].x << " Hz";
  }
}

// A frequency event and a transfer function from 0 Hz: the tip's axial
// acceleration is F/M at every line, 0 Hz included (the total mass from the
// grids' masses, and the modal sum of the file's values alike), at every size
// of the mode; its bending acceleration is the sample beam's at every line.
// The warning of the mode near 0 Hz is given.
TEST_P(RigidBodyMode, AccelerationIsTheLoadOverTheMassAtEveryLineFromZero) {
  const double free_body = 1.0 / total_mass();
  ASSERT_NEAR(modal_acceleration(model_), free_body, 1e-6 * free_body);
  const std::string tip = request("node_function", "acceleration", "grids = [21]", "1") +
                          request("node_function", "acceleration", "grids = [21]", "2");
  for (const std::string kind : {"frequency", "transfer_function"}) {
    SCOPED_TRACE(kind);
    const bool bending = kind == "frequency";
    const Results rigid = results(kind + "_rigid", event_on("rigid.op2", kind, kFromZero, bending) + tip);
    const Results beam = results(kind + "_beam", event_on("beam.op2", kind, kFromZero, bending) + tip);
    EXPECT_NE(rigid.output.find(kWarning), std::string::npos) << rigid.output;
    ASSERT_EQ(rigid.records.size(), 2u) << rigid.output;
    ASSERT_EQ(beam.records.size(), 2u) << beam.output;
    const std::vector<Row>& axial = rigid.records[0];
    ASSERT_FALSE(axial.empty());
    EXPECT_EQ(axial.front().x, 0.0);
    for (const Row& r : axial)
      EXPECT_LE(std::abs(r.value() - free_body), 1e-5 * free_body) << "at " << r.x << " Hz: " << r.re << ", " << r.im;
    expect_same_record(beam.records[1], rigid.records[1]);
  }
}

// An event with a line at 0 Hz and a request of what has no finite value
// there: the key that puts the line in the event, and the request.
struct Refusal {
  const char* name;
  const char* kind;
  const std::string* lines;
  const char* key;
  std::string request;
};

const std::string kTipDisplacement = request("node_function", "displacement", "grids = [21]", "1");

const Refusal kRefusals[] = {
    {"frequency displacement", "frequency", &kFromZero, "event.start", kTipDisplacement},
    {"frequency velocity", "frequency", &kFromZero, "event.start",
     request("node_function", "velocity", "grids = [21]", "1")},
    {"frequency displacement peak", "frequency", &kFromZero, "event.start",
     request("peak", "displacement", "grids = [11, 21]", "1")},
    {"frequency displacement contour at 0 Hz", "frequency", &kFromZero, "event.start",
     "[[request]]\nkind = \"contour\"\nquantity = \"displacement\"\ngrids = [21]\nat = [0.0, 50.0]\n"},
    {"frequency displacement on a list", "frequency", &kZeroListed, "event.frequencies", kTipDisplacement},
    {"transfer function displacement", "transfer_function", &kFromZero, "event.start", kTipDisplacement},
    {"random displacement", "random", &kFromZero, "event.start", kTipDisplacement},
    {"random velocity", "random", &kFromZero, "event.start",
     request("node_function", "velocity", "grids = [21]", "1")},
    {"random acceleration", "random", &kFromZero, "event.start",
     request("node_function", "acceleration", "grids = [21]", "1")},
    {"random displacement rms", "random", &kFromZero, "event.start",
     request("rms", "displacement", "grids = [11, 21]", "1")},
    {"random displacement on a list", "random", &kZeroListed, "event.frequencies", kTipDisplacement},
};

// Each such event is refused at exit 1 at the key, naming the mode and the
// request, at every size of the mode: no number is given, neither 0 nor a
// value of the held lowest frequency, nor an overflow at the small size.
TEST_P(RigidBodyMode, WhatHasNoFiniteValueAtZeroHertzIsRefusedAtItsKey) {
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.name);
    std::string file = c.name;
    for (char& ch : file)
      if (ch == ' ') ch = '_';
    const Outcome o =
        vorsk::run::test::run(event(file + ".toml", event_on("rigid.op2", c.kind, *c.lines, false) + c.request) +
                              " --quiet --csv");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("key '" + std::string(c.key) + "'"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("rigid-body mode 1 (0 Hz)"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("request[1] asks for it"), std::string::npos) << o.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.file(file + "_1.csv"))) << o.output;
  }
}

// The other side of the refusal: lines from 1 Hz are evaluated, the tip's
// axial displacement of the frequency event the free body's -F/(M w^2) and
// the random event's displacement and acceleration PSDs S/(M^2 w^4) and
// S/M^2; from 0 Hz, element results and the bending of the beam (which the
// mode does not move) are given, the sample beam's: a rigid-body mode
// carries no strain, and its round-off stresses stay round-off (no
// displacement of the mode at 0 Hz multiplies them).
TEST_P(RigidBodyMode, LinesAboveZeroAndElementResultsAreEvaluated) {
  const double mass = total_mass();
  {
    const Results r = results("frequency_from_one", event_on("rigid.op2", "frequency", kFromOne, false) +
                                                        kTipDisplacement);
    ASSERT_EQ(r.records.size(), 1u) << r.output;
    for (const Row& row : r.records[0]) {
      const double want = -1.0 / (mass * omega(row.x) * omega(row.x));
      EXPECT_LE(std::abs(row.value() - want), 1e-5 * std::abs(want)) << "at " << row.x << " Hz";
    }
  }
  {
    const Results r = results("random_from_one", event_on("rigid.op2", "random", kFromOne, false) + kTipDisplacement +
                                                     request("node_function", "acceleration", "grids = [21]", "1"));
    ASSERT_EQ(r.records.size(), 2u) << r.output;
    for (const Row& row : r.records[0]) {
      const double w2 = omega(row.x) * omega(row.x);
      const double want = 1.0 / (mass * mass * w2 * w2);
      EXPECT_LE(std::abs(row.re - want), 1e-5 * want) << "at " << row.x << " Hz";
    }
    for (const Row& row : r.records[1])
      EXPECT_LE(std::abs(row.re - 1.0 / (mass * mass)), 1e-5 / (mass * mass)) << "at " << row.x << " Hz";
  }
  const std::string bending = request("element_function", "stress", "elements = [101]", "1") +
                              request("element_function", "force", "elements = [101]", "6") +
                              request("node_function", "displacement", "grids = [21]", "2") +
                              request("node_function", "acceleration", "grids = [21]", "2");
  for (const std::string kind : {"frequency", "random"}) {
    SCOPED_TRACE(kind);
    const Results rigid = results(kind + "_elements_rigid", event_on("rigid.op2", kind, kFromZero, true) + bending);
    const Results beam = results(kind + "_elements_beam", event_on("beam.op2", kind, kFromZero, true) + bending);
    ASSERT_EQ(rigid.records.size(), beam.records.size()) << rigid.output;
    ASSERT_FALSE(rigid.records.empty()) << rigid.output;
    for (size_t k = 0; k < beam.records.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(k + 1));
      expect_same_record(beam.records[k], rigid.records[k]);
    }
  }
  // Without a load along the axis the mode stays at rest: its displacement at
  // 0 Hz is 0, and given.
  const std::string bending_load =
      "[model]\nfile = \"rigid.op2\"\n[event]\nkind = \"frequency\"\n" + kFromZero +
      "[damping]\nratio = 0.02\n[[force]]\ngrid = 21\ncomponent = 2\n";
  const Results at_rest = results("at_rest", bending_load + kTipDisplacement);
  ASSERT_EQ(at_rest.records.size(), 1u) << at_rest.output;
  for (const Row& row : at_rest.records[0]) EXPECT_EQ(std::abs(row.value()), 0.0) << "at " << row.x << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Sizes, RigidBodyMode, ::testing::ValuesIn(kScales), scale_name);

}  // namespace
