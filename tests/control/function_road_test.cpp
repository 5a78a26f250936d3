// Function records of the three-mode host through the evaluation entry, read
// back from the AFU output file: node displacement, modal, per-mode transfer,
// random and rod stress functions against the modal sums formed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../excitation/stored_eef.hpp"
#include "evaluation_host.hpp"
#include "excitation_event.hpp"
#include "base/status.hpp"
#include "kernels/kernels.hpp"
#include "model/model.hpp"
#include "pending_fakes.hpp"

namespace {

using Cdbl = std::complex<double>;
using vorsk::test::EvaluationHost;
using vorsk::test::EventInput;
using vorsk::test::ThreeModes;

constexpr float kTwoPi = 6.2831855f;
constexpr float kZeta = 0.02f, kG = 0.03f;
constexpr float kPsd = 2.0f;

// H_k(f) of mode k = 1 .. 3: 1 / (k - w^2 m + i (w c + d)). A frequency event
// takes the viscous ratio into c and the structural coefficient into d; a
// random event takes both into an equivalent viscous ratio zeta + g / 2.
Cdbl mode_h(int k, float hz, bool random = false) {
  const float omega = k == 1 ? 0.0f : kTwoPi * ThreeModes::kFrequency[k - 1];
  const float m = ThreeModes::kMass[k - 1];
  const float stiffness = omega * m * omega;
  const float c = m * 2.0f * omega * (random ? kZeta + 0.5f * kG : kZeta);
  const float d = random ? 0.0f : kG * stiffness;
  const float w = hz * kTwoPi;
  return 1.0 / Cdbl(stiffness - m * w * w, c * w + d);
}

// The x shape of mode k is k at every grid, so the unit x force at grid 2
// drives mode k with k, and mode k adds k * k H_k to the x displacement of
// grid 3.
Cdbl contribution(int k, float hz, bool random = false) { return static_cast<double>(k * k) * mode_h(k, hz, random); }
Cdbl node3_x(float hz, bool random = false) {
  Cdbl sum = 0.0;
  for (int k = 1; k <= ThreeModes::kModes; ++k) sum += contribution(k, hz, random);
  return sum;
}

float word_float(const int* control, int word) {
  float v = 0.0f;
  std::memcpy(&v, &control[word - 1], sizeof v);
  return v;
}

struct Record {
  int control[128] = {};
  std::vector<float> x;  // listed abscissas (empty when evenly spaced)
  std::vector<Cdbl> y;   // real records read with a zero imaginary part
};

bool has_record(const std::string& file, int number) {
  int control[128], companion[128], unused = 0;
  return afu_get_record_header(&number, control, companion, &unused, &unused, file.c_str()) == 0;
}

Record read_record(const std::string& file, int number) {
  Record r;
  int companion[128] = {}, unused = 0;
  EXPECT_EQ(afu_get_record_header(&number, r.control, companion, &unused, &unused, file.c_str()), 0);
  int first = 1, n = std::max(r.control[13], 0), type = 5, part = 2;
  std::vector<float> pairs(2 * static_cast<size_t>(n));
  EXPECT_EQ(afu_get_record_data(&number, &first, &n, &type, pairs.data(), &part, &unused, file.c_str()), 0);
  for (size_t i = 0; i < pairs.size(); i += 2) r.y.emplace_back(pairs[i], pairs[i + 1]);
  if (r.control[12] == 0) {
    part = 1;
    std::vector<float> x(2 * static_cast<size_t>(n));
    EXPECT_EQ(afu_get_record_data(&number, &first, &n, &type, x.data(), &part, &unused, file.c_str()), 0);
    r.x.assign(x.begin(), x.begin() + n);
  }
  return r;
}

// A frequency event with a unit x force at grid 2 (function record 1 of
// force.afu), or a random one with a flat force PSD there; the function
// records go to out.afu only.
class FunctionRecordsThroughTheEntry : public ::testing::Test {
 protected:
  virtual quillet::ModalModel model() const { return vorsk::test::three_mode_model(); }
  virtual std::vector<int> elements() const { return {}; }
  void SetUp() override {
    vorsk::test::PendingFakes::get().reset();
    start(model(), elements());
  }
  // A host of the model with the unit force event and a fresh call.
  void start(const quillet::ModalModel& model, const std::vector<int>& elements) {
    host_ = std::make_unique<EvaluationHost>(model, elements);
    ASSERT_EQ(host_->setup_status(), 0);
    force_file_ = host_->file("force.afu");
    event_ = vorsk::test::unit_force_frequency_event(force_file_);
    event_.int_options[60] = -1;  // records to the file only
    call_ = EvaluationHost::Call{};
    call_.afu = host_->file("out.afu");
    call_.afu_input = true;
    call_.function_files = {force_file_};
  }
  // The same event as a random one: a flat PSD kPsd at grid 2 in x.
  void make_random() {
    event_.header3(2) = 4;
    event_.record_ints.clear();
    event_.record_floats.clear();
    for (int k = 1; k <= ThreeModes::kModes; ++k) {
      event_.add_record({1, k == 1 ? 1 : 2, k, 0, 0, 1},
                        {ThreeModes::kFrequency[k - 1], 0, 0, 0, kZeta, kG, 0, ThreeModes::kMass[k - 1]});
    }
    const auto points = vorsk::test::unit_force_event_points();
    vorsk::test::write_function(force_file_, 2,
                                vorsk::test::real_function(points, std::vector<float>(points.size(), kPsd)));
    auto force = vorsk::test::ExcitationEvent::with_function(2);
    force[0] = 2;
    force[1] = 1;
    event_.add_record(force, {1.0f});
  }
  // Node functions of grid 3: displacement, component x.
  void node3_displacement() {
    event_.int_options[50] = 1;
    event_.int_options[66] = 1;
    event_.int_options[67] = 3;
    call_.evaluation_type = 11;
    call_.node_ids = {3};
  }
  int evaluate() { return host_->evaluate(event_, call_); }

  vorsk::test::CallbackRecorder recorder_;
  std::unique_ptr<EvaluationHost> host_;
  EventInput event_;
  EvaluationHost::Call call_;
  std::string force_file_;
};

TEST_F(FunctionRecordsThroughTheEntry, NodeDisplacementOfAFrequencyEvent) {
  node3_displacement();
  ASSERT_EQ(evaluate(), 0);
  ASSERT_FALSE(has_record(call_.afu, 2));
  const Record r = read_record(call_.afu, 1);
  EXPECT_EQ(r.control[5], 3);    // the node
  EXPECT_EQ(r.control[11], 5);   // complex values
  EXPECT_EQ(r.control[13], 15);  // the event's points
  EXPECT_EQ(r.control[19], 8);   // displacement
  const auto points = vorsk::test::unit_force_event_points();
  ASSERT_EQ(r.y.size(), points.size());
  for (size_t v = 0; v < points.size(); ++v) {
    const Cdbl expected = node3_x(points[v]);
    EXPECT_LE(std::abs(r.y[v] - expected), 1e-5 * std::abs(expected)) << points[v];
  }
}

TEST_F(FunctionRecordsThroughTheEntry, ModalFunctionsOfAFrequencyEvent) {
  // The rigid mode (set 1) is column 1 of the enforced-motion set's modal
  // responses (106), the elastic ones columns 1 and 2 of the normal modes'
  // (103): each is the modal coordinate k H_k per unit force.
  // The EEF keeps the matrices to compare with.
  call_.evaluation_type = 13;
  call_.create = 1;
  call_.eef = host_->file("modal.eef");
  ASSERT_EQ(evaluate(), 0);
  vorsk::test::StoredEef stored(call_.eef);
  ASSERT_EQ(stored.status(), 0);
  struct Case {
    int mode, number;
    int matrix, column;
  };
  const auto points = vorsk::test::unit_force_event_points();
  int record = 0;
  for (const Case c : {Case{1, -1, 106, 1}, Case{2, 1, 103, 1}, Case{3, 2, 103, 2}}) {
    SCOPED_TRACE(c.mode);
    const Record r = read_record(call_.afu, ++record);
    EXPECT_EQ(r.control[5], c.mode);
    EXPECT_EQ(r.control[7], c.number);
    EXPECT_EQ(r.control[19], 0);  // a modal function
    EXPECT_EQ(r.control[13], 15);
    const auto column = stored.complex_column(c.matrix, c.column);
    ASSERT_EQ(r.y.size(), points.size());
    ASSERT_EQ(column.size(), points.size());
    for (size_t v = 0; v < points.size(); ++v) {
      EXPECT_EQ(r.y[v], Cdbl(column[v].real(), column[v].imag())) << points[v];
      const Cdbl expected = static_cast<double>(c.mode) * mode_h(c.mode, points[v]);
      EXPECT_LE(std::abs(r.y[v] - expected), 1e-5 * std::abs(expected)) << points[v];
    }
  }
  EXPECT_FALSE(has_record(call_.afu, record + 1));
}

TEST_F(FunctionRecordsThroughTheEntry, ModalFunctionsOfATimeEvent) {
  // A unit step force in x at grid 2 over 0 .. 1 s in 100 steps: each modal
  // function is its column of the stored modal responses and the mode's
  // step response.
  event_ = vorsk::test::three_mode_event(2);
  for (int field : {41, 42, 43}) event_.header3(field) = -1;
  for (int r = 1; r <= ThreeModes::kModes; ++r) event_.record_int(r, 6) = 1;
  event_.header3(7) = 2;
  event_.header3(8) = 1;
  event_.header3(3) = 1;
  event_.header3(26) = 1;
  event_.header3(52) = 1;
  event_.header3(53) = 2;
  event_.header3(54) = 100;
  event_.floats[1] = 1.0f;
  event_.floats[6] = 1.0f;
  event_.int_options[60] = -1;
  std::vector<int> force(20, 0);
  force[0] = 2;
  force[1] = 1;
  force[5] = 1;
  event_.add_record(force, {1.0f});
  call_.afu_input = false;
  call_.function_files.clear();
  call_.evaluation_type = 13;
  call_.create = 1;
  call_.eef = host_->file("time.eef");
  ASSERT_EQ(evaluate(), 0);
  vorsk::test::StoredEef stored(call_.eef);
  ASSERT_EQ(stored.status(), 0);
  struct Case {
    int mode, matrix, column;
  };
  int record = 0;
  for (const Case c : {Case{1, 106, 1}, Case{2, 103, 1}, Case{3, 103, 2}}) {
    SCOPED_TRACE(c.mode);
    const Record r = read_record(call_.afu, ++record);
    EXPECT_EQ(r.control[5], c.mode);
    EXPECT_EQ(r.control[11], 2);
    EXPECT_EQ(r.control[13], 101);
    const auto column = stored.column<float>(c.matrix, c.column, vorsk::store::kRealSingle, 1);
    ASSERT_EQ(r.y.size(), 101u);
    ASSERT_GE(column.size(), 101u);
    for (size_t v = 0; v < r.y.size(); ++v) EXPECT_EQ(r.y[v], Cdbl(column[v], 0.0)) << v;
    // The step response of the mode driven by k: k t^2 / 2 m for the rigid
    // one, the damped step response for the others (a time event takes the
    // structural coefficient into an equivalent viscous ratio zeta + g / 2).
    for (const int row : {25, 50, 100}) {
      const double t = 0.01 * row, m = ThreeModes::kMass[c.mode - 1];
      double expected = c.mode * t * t / (2.0 * m);
      if (c.mode > 1) {
        const double w = 2.0 * 3.14159265358979323846 * ThreeModes::kFrequency[c.mode - 1], z = kZeta + 0.5 * kG;
        const double wd = w * std::sqrt(1.0 - z * z);
        expected = c.mode / (m * w * w) *
                   (1.0 - std::exp(-z * w * t) * (std::cos(wd * t) + z / std::sqrt(1.0 - z * z) * std::sin(wd * t)));
      }
      EXPECT_NEAR(r.y[static_cast<size_t>(row)].real(), expected, 1e-4 * std::fabs(expected)) << t;
    }
  }
  EXPECT_FALSE(has_record(call_.afu, record + 1));
}

TEST_F(FunctionRecordsThroughTheEntry, LargestModalContributionAtASelectedFrequency) {
  // Per-mode transfer function of grid 3 (x) for a unit x force at grid 2,
  // at 9 Hz: the largest contribution kept and both divided by the total.
  constexpr float kAt = 9.0f;
  event_.int_options[44] = 1;    // one selected point
  event_.int_options[67] = 3;
  event_.int_options[268] = 1;   // keep one contributor
  event_.int_options[269] = 1;   // normalised
  event_.int_options[271] = 1;   // output component x
  event_.int_options[272] = 2;   // input point: grid 2,
  event_.int_options[273] = 1;   // in x
  event_.int_options[274] = 1;   // displacement
  event_.float_options[152] = 1.0f;
  call_.evaluation_type = 92;
  call_.node_ids = {3};
  call_.selected_points = {kAt};
  ASSERT_EQ(evaluate(), 0);
  ASSERT_FALSE(has_record(call_.afu, 2));
  const Record r = read_record(call_.afu, 1);
  EXPECT_EQ(r.control[13], 2);
  EXPECT_EQ(r.control[12], 0);   // the indexes are listed
  EXPECT_EQ(r.control[19], 33);  // normalised
  int largest = 1;
  for (int k = 2; k <= ThreeModes::kModes; ++k)
    if (std::abs(contribution(k, kAt)) > std::abs(contribution(largest, kAt))) largest = k;
  ASSERT_EQ(largest, 2) << "the test wants an elastic mode to lead";
  ASSERT_EQ(r.x.size(), 2u);
  EXPECT_EQ(r.x[0], 0.0f);
  EXPECT_EQ(r.x[1], static_cast<float>(largest));
  ASSERT_EQ(r.y.size(), 2u);
  EXPECT_LE(std::abs(r.y[0] - 1.0), 1e-6);
  const Cdbl expected = contribution(largest, kAt) / node3_x(kAt);
  EXPECT_LE(std::abs(r.y[1] - expected), 1e-5 * std::abs(expected));
}

TEST_F(FunctionRecordsThroughTheEntry, NodeDisplacementPsdOfARandomEvent) {
  make_random();
  node3_displacement();
  ASSERT_EQ(evaluate(), 0);
  const Record r = read_record(call_.afu, 1);
  EXPECT_EQ(r.control[5], 3);
  EXPECT_EQ(r.control[11], 2);  // real values
  EXPECT_EQ(r.control[13], 15);
  const auto points = vorsk::test::unit_force_event_points();
  ASSERT_EQ(r.y.size(), points.size());
  std::vector<float> psd;
  for (size_t v = 0; v < points.size(); ++v) {
    const double expected = std::norm(node3_x(points[v], true)) * kPsd;
    psd.push_back(static_cast<float>(expected));
    // A square: twice the amplitude's relative bound.
    EXPECT_NEAR(r.y[v].real(), expected, 2e-5 * expected) << points[v];
    EXPECT_EQ(r.y[v].imag(), 0.0);
  }
  const int n = static_cast<int>(points.size()), order = 0, curve = 1;
  float rms = 0.0f;
  int code = -1;
  auto x = points;
  DUPRMS2(x.data(), psd.data(), &n, &order, &curve, &rms, &code);
  ASSERT_EQ(code, 0);
  EXPECT_NEAR(word_float(r.control, 111), rms, 1e-5f * rms);
}

TEST_F(FunctionRecordsThroughTheEntry, ModalFunctionsOfARandomEvent) {
  // The PSD of each modal coordinate, |k H_k|^2 S, by the stored modal
  // cross-spectra (method 0) and from the excitation PSD (methods 1 and 2).
  make_random();
  call_.evaluation_type = 13;
  const auto points = vorsk::test::unit_force_event_points();
  for (const int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    std::filesystem::remove(call_.afu);
    event_.header3(11) = method;
    call_.inout = 0;
    ASSERT_EQ(evaluate(), 0);
    for (int k = 1; k <= ThreeModes::kModes; ++k) {
      SCOPED_TRACE(k);
      const Record r = read_record(call_.afu, k);
      EXPECT_EQ(r.control[5], k);
      EXPECT_EQ(r.control[11], 2);
      ASSERT_EQ(r.y.size(), points.size());
      for (size_t v = 0; v < points.size(); ++v) {
        const double expected = std::norm(static_cast<double>(k) * mode_h(k, points[v], true)) * kPsd;
        EXPECT_NEAR(r.y[v].real(), expected, 2e-5 * expected) << points[v];
      }
    }
    EXPECT_FALSE(has_record(call_.afu, ThreeModes::kModes + 1));
  }
}

TEST_F(FunctionRecordsThroughTheEntry, AnOutputFileThatTakesNoRecordFailsTheEvaluation) {
  // An output file that is not a function file cannot be numbered: the first
  // record write fails, the evaluation says so and the file keeps its bytes.
  struct Case {
    const char* what;
    bool random;
    int type;
  };
  const std::string foreign = "somebody's notes, not a function file\n";
  for (const Case& c : {Case{"frequency, node", false, 11}, Case{"frequency, modal", false, 13},
                        Case{"random, node", true, 11}, Case{"random, modal", true, 13}}) {
    SCOPED_TRACE(c.what);
    if (c.random && event_.header3(2) != 4) make_random();
    node3_displacement();
    call_.evaluation_type = c.type;
    call_.inout = 0;
    std::ofstream(call_.afu, std::ios::binary | std::ios::trunc) << foreign;
    EXPECT_EQ(evaluate(), vorsk::status::kEvaluationError);
    std::ifstream in(call_.afu, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), foreign);
  }
}

// Rods 11 and 12 of the test host, with an axial stress per mode.
using vorsk::test::rod_stress;

class RodFunctionRecordsThroughTheEntry : public FunctionRecordsThroughTheEntry {
 protected:
  quillet::ModalModel model() const override { return vorsk::test::three_mode_rod_model(); }
  std::vector<int> elements() const override { return {11, 12}; }
};

TEST_F(RodFunctionRecordsThroughTheEntry, AxialStressOfAFrequencyEvent) {
  for (int r = 1; r <= ThreeModes::kModes; ++r) event_.record_int(r, 7) = 1;  // modes carry stresses
  event_.int_options[52] = 1;  // stress
  event_.int_options[82] = 1;  // of the rods' first point
  event_.int_options[65] = 1;  // component 1
  event_.int_options[68] = 2;
  call_.evaluation_type = 16;
  call_.element_ids = {11, 12};
  ASSERT_EQ(evaluate(), 0);
  const auto points = vorsk::test::unit_force_event_points();
  int seen[2] = {};
  for (int number = 1; has_record(call_.afu, number); ++number) {
    const Record r = read_record(call_.afu, number);
    const int rod = r.control[8];
    SCOPED_TRACE(testing::Message() << "record " << number << " rod " << rod);
    ASSERT_TRUE(rod == 11 || rod == 12);
    ++seen[rod - 11];
    EXPECT_EQ(r.control[11], 5);
    ASSERT_EQ(r.y.size(), points.size());
    for (size_t v = 0; v < points.size(); ++v) {
      Cdbl expected = 0.0;
      for (int k = 1; k <= ThreeModes::kModes; ++k)
        expected += static_cast<double>(rod_stress(rod, k)) * k * mode_h(k, points[v]);
      EXPECT_LE(std::abs(r.y[v] - expected), 1e-5 * std::abs(expected)) << points[v];
    }
  }
  EXPECT_GE(seen[0], 1);
  EXPECT_EQ(seen[0], seen[1]);
}

// A host runs several evaluations in one process: node functions of a model
// without elements, after an evaluation of element functions of another
// model, are node functions, not functions of the element that evaluation
// ended on (which the second model does not have).
TEST_F(RodFunctionRecordsThroughTheEntry, NodeFunctionsAfterElementFunctionsInOneProcess) {
  for (int r = 1; r <= ThreeModes::kModes; ++r) event_.record_int(r, 7) = 1;
  event_.int_options[52] = 1;
  event_.int_options[82] = 1;
  event_.int_options[65] = 1;
  event_.int_options[68] = 2;
  call_.evaluation_type = 16;
  call_.element_ids = {11, 12};
  ASSERT_EQ(evaluate(), 0);
  ASSERT_TRUE(has_record(call_.afu, 1));

  quillet::ModalModel grids_only = vorsk::test::three_mode_model();
  grids_only.elements.clear();
  start(grids_only, {});
  node3_displacement();
  ASSERT_EQ(evaluate(), 0);
  const Record r = read_record(call_.afu, 1);
  EXPECT_EQ(r.control[5], 3);  // the node
  const auto points = vorsk::test::unit_force_event_points();
  ASSERT_EQ(r.y.size(), points.size());
  for (size_t v = 0; v < points.size(); ++v) {
    const Cdbl expected = node3_x(points[v]);
    EXPECT_LE(std::abs(r.y[v] - expected), 1e-5 * std::abs(expected)) << points[v];
  }
}

}  // namespace
