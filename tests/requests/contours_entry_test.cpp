// Contours through the evaluation entry on the three-mode host: a frequency
// event with a unit x force at grid 2, its displacement contour at one
// frequency and the peak over the event, against the modal sums formed here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "evaluation_host.hpp"
#include "kernels/kernels.hpp"
#include "model/model.hpp"
#include "excitation_event.hpp"
#include "pending_fakes.hpp"
#include "recovery_fixture.hpp"
#include "requests/requests.hpp"

namespace {

using vorsk::test::EvaluationHost;
using vorsk::test::EventInput;
using vorsk::test::ThreeModes;

constexpr float kTwoPi = 6.2831855f;
constexpr float kZeta = 0.02f, kG = 0.03f;

// x displacement of grid 3 per unit x force at grid 2: the sum over the modes
// of phi_k(3) phi_k(2) H_k(f), the x shape of mode k being k at every grid.
// H_k = 1 / (k - w^2 m + i (w c + d)): a frequency event takes the viscous
// ratio into c and the structural coefficient into d; a random event takes
// both into an equivalent viscous ratio zeta + g / 2, and d = 0.
std::complex<double> node3_x(float hz, bool random = false) {
  std::complex<double> sum = 0.0;
  for (int k = 1; k <= ThreeModes::kModes; ++k) {
    const float omega = k == 1 ? 0.0f : kTwoPi * ThreeModes::kFrequency[k - 1];
    const float m = ThreeModes::kMass[k - 1];
    const float stiffness = omega * m * omega;
    const float c = m * 2.0f * omega * (random ? kZeta + 0.5f * kG : kZeta);
    const float d = random ? 0.0f : kG * stiffness;
    const float w = hz * kTwoPi;
    const float r = stiffness - m * w * w, s = c * w + d;
    sum += static_cast<double>(k * k) / std::complex<double>(r, s);
  }
  return sum;
}

class ContoursThroughTheEntry : public ::testing::Test {
 protected:
  virtual quillet::ModalModel model() const { return vorsk::test::three_mode_model(); }
  virtual std::vector<int> elements() const { return {}; }
  void SetUp() override {
    vorsk::test::PendingFakes::get().reset();
    host_ = std::make_unique<EvaluationHost>(model(), elements());
    ASSERT_EQ(host_->setup_status(), 0);
    file_ = host_->file("force.afu");
    event_ = vorsk::test::unit_force_frequency_event(file_);
    call_.output_mode = 1;
    call_.output_header = true;
    event_.int_options[299] = 1;
    call_.create = 1;
    call_.eef = host_->file("event.eef");
    call_.afu_input = true;
    call_.function_files = {file_};
    call_.node_ids = {1, 2, 3};
  }
  int evaluate(int type, const std::function<void(const TQ_contour_result_s&)>& seen) {
    call_.evaluation_type = type;
    call_.contours_seen = seen;
    return host_->evaluate(event_, call_);
  }

  vorsk::test::CallbackRecorder recorder_;
  std::unique_ptr<EvaluationHost> host_;
  EventInput event_;
  EvaluationHost::Call call_;
  std::string file_;
};

TEST_F(ContoursThroughTheEntry, DisplacementAtOneFrequency) {
  event_.int_options[30] = 1;  // displacement contour
  event_.int_options[35] = 2;  // a range of points
  event_.int_options[45] = 1;
  event_.float_options[30] = 5.0f;
  event_.float_options[31] = 5.0f;
  std::vector<float> x3;
  const int status = evaluate(1, [&](const TQ_contour_result_s& r) {
    if (r.count != 1) return;
    const auto* nodes = static_cast<const TQ_contour_node_complex_s*>(r.steps[0].tables[TQ_CONTOUR_DISPLACEMENT_COMPLEX]);
    if (nodes == nullptr || r.steps[0].node_count != 3) return;
    x3 = {nodes[2].values[0], nodes[2].values[1]};
  });
  ASSERT_EQ(status, 0);
  ASSERT_EQ(x3.size(), 2u);
  const std::complex<double> expected = node3_x(5.0f);
  EXPECT_LE(std::abs(std::complex<double>(x3[0], x3[1]) - expected), 1e-5 * std::abs(expected));
}

TEST_F(ContoursThroughTheEntry, PeakDisplacementOverTheEvent) {
  event_.int_options[220] = 1;  // peak displacement contour
  event_.int_options[239] = 1;  // request value
  event_.int_options[230] = 10000000;
  float peak = -1.0f;
  const int status = evaluate(31, [&](const TQ_contour_result_s& r) {
    if (r.count != 1) return;
    const auto* nodes = static_cast<const TQ_contour_node_s*>(r.steps[0].tables[TQ_CONTOUR_DISPLACEMENT]);
    if (nodes != nullptr && r.steps[0].node_count == 3) peak = nodes[2].values[0];
  });
  ASSERT_EQ(status, 0);
  double expected = 0.0;
  for (int v = 0; v <= 14; ++v) expected = std::max(expected, std::abs(node3_x(1.0f + 0.5f * static_cast<float>(v))));
  EXPECT_LE(std::abs(peak - expected), 1e-5 * expected);
}

}  // namespace

namespace {

// A random event with a flat force PSD at grid 2 in x: the RMS contour of
// grid 3 is the RMS of |sum of the modes|^2 S over the event's frequencies.
TEST_F(ContoursThroughTheEntry, RmsDisplacementOfARandomEvent) {
  constexpr float kPsd = 2.0f;
  event_.header3(2) = 4;
  event_.record_ints.clear();
  event_.record_floats.clear();
  for (int k = 1; k <= ThreeModes::kModes; ++k) {
    event_.add_record({1, k == 1 ? 1 : 2, k, 0, 0, 1}, {ThreeModes::kFrequency[k - 1], 0, 0, 0, kZeta, kG, 0,
                                                       ThreeModes::kMass[k - 1]});
  }
  std::vector<float> points;
  for (int v = 0; v <= 14; ++v) points.push_back(1.0f + 0.5f * static_cast<float>(v));
  vorsk::test::write_function(file_, 2, vorsk::test::real_function(points, std::vector<float>(points.size(), kPsd)));
  auto force = vorsk::test::ExcitationEvent::with_function(2);
  force[0] = 2;
  force[1] = 1;
  event_.add_record(force, {1.0f});
  event_.int_options[240] = 1;  // RMS displacement contour
  event_.int_options[259] = 1;  // request value
  event_.int_options[250] = 10000000;
  float rms = -1.0f;
  const int status = evaluate(21, [&](const TQ_contour_result_s& r) {
    if (r.count != 1) return;
    const auto* nodes = static_cast<const TQ_contour_node_s*>(r.steps[0].tables[TQ_CONTOUR_DISPLACEMENT]);
    if (nodes != nullptr && r.steps[0].node_count == 3) rms = nodes[2].values[0];
  });
  ASSERT_EQ(status, 0);
  std::vector<float> response;
  for (const float f : points) response.push_back(static_cast<float>(std::norm(node3_x(f, true))) * kPsd);
  const int n = static_cast<int>(points.size()), order = 0, curve = 1;
  float expected = 0.0f;
  int code = -1;
  DUPRMS2(points.data(), response.data(), &n, &order, &curve, &expected, &code);
  ASSERT_EQ(code, 0);
  EXPECT_LE(std::abs(rms - expected), 1e-5f * expected);
}

}  // namespace


namespace {

// Rods 11 and 12 of the test host, with an axial stress per mode.
using vorsk::test::rod_stress;

class RodStressThroughTheEntry : public ContoursThroughTheEntry {
 protected:
  quillet::ModalModel model() const override { return vorsk::test::three_mode_rod_model(); }
  std::vector<int> elements() const override { return {11, 12}; }
};

// The stress contour of rod 11 at one frequency: the sum of sigma_k phi_k(2) H_k.
TEST_F(RodStressThroughTheEntry, AxialStressAtOneFrequency) {
  for (int r = 1; r <= ThreeModes::kModes; ++r) event_.record_int(r, 7) = 1;  // modes carry stresses
  event_.int_options[31] = 1;  // stress contour
  event_.int_options[35] = 2;
  event_.int_options[45] = 1;
  event_.float_options[30] = 5.0f;
  event_.float_options[31] = 5.0f;
  call_.element_ids = {11, 12};
  std::vector<float> xx;
  const int status = evaluate(1, [&](const TQ_contour_result_s& r) {
    if (r.count != 1) return;
    const auto* elements =
        static_cast<const TQ_contour_element_complex_s*>(r.steps[0].tables[TQ_CONTOUR_STRESS_COMPLEX]);
    if (elements == nullptr || r.steps[0].element_count != 2 || elements[0].id != 11) return;
    xx = {elements[0].values[0], elements[0].values[1]};
  });
  ASSERT_EQ(status, 0);
  ASSERT_EQ(xx.size(), 2u);
  std::complex<double> expected = 0.0;
  for (int k = 1; k <= ThreeModes::kModes; ++k) {
    const float omega = k == 1 ? 0.0f : kTwoPi * ThreeModes::kFrequency[k - 1];
    const float m = ThreeModes::kMass[k - 1], w = 5.0f * kTwoPi;
    const float stiffness = omega * m * omega, c = m * 2.0f * omega * kZeta, d = kG * stiffness;
    expected += static_cast<double>(rod_stress(11, k)) * k / std::complex<double>(stiffness - m * w * w, c * w + d);
  }
  EXPECT_LE(std::abs(std::complex<double>(xx[0], xx[1]) - expected), 1e-5 * std::abs(expected));
}

}  // namespace

namespace {

// A measuring area of one rod (element functions with the area option): one
// xx function per selected node of the rod, each the sum of sigma_k phi_k(2)
// H_k over the event, read back from the function file.
TEST_F(RodStressThroughTheEntry, MeasuringAreaOfOneRod) {
  for (int r = 1; r <= ThreeModes::kModes; ++r) event_.record_int(r, 7) = 1;  // modes carry stresses
  event_.int_options[52] = 1;    // stress
  event_.int_options[60] = -1;   // functions to the file
  event_.int_options[68] = 10;   // elements per pass
  event_.int_options[100] = 1;   // the measuring area
  event_.int_options[102] = 1;   // one element, averaged over its nodes
  event_.int_options[103] = 1;   // xx
  event_.int_options[82] = 1;    // stress point 1 of line elements
  for (int k = 0; k < 9; ++k) event_.float_options[180 + k] = k % 4 == 0 ? 1.0f : 0.0f;  // measuring system: basic
  call_.element_ids = {11};
  call_.node_ids = {2, 3};  // 3 is not the rod's
  call_.afu = host_->file("area.afu");
  ASSERT_EQ(evaluate(16, nullptr), 0);
  int control[128] = {}, companion[128] = {}, unused = 0, number = 1;
  ASSERT_EQ(afu_get_record_header(&number, control, companion, &unused, &unused, call_.afu.c_str()), 0);
  ASSERT_EQ(control[11], 5);
  ASSERT_EQ(control[13], 15);
  std::vector<float> y(30);
  int first = 1, n = 15, type = 5, part = 2;
  ASSERT_EQ(afu_get_record_data(&number, &first, &n, &type, y.data(), &part, &unused, call_.afu.c_str()), 0);
  for (int v = 0; v <= 14; ++v) {
    const float w = (1.0f + 0.5f * static_cast<float>(v)) * kTwoPi;
    std::complex<double> expected = 0.0;
    for (int k = 1; k <= ThreeModes::kModes; ++k) {
      const float omega = k == 1 ? 0.0f : kTwoPi * ThreeModes::kFrequency[k - 1];
      const float m = ThreeModes::kMass[k - 1];
      const float stiffness = omega * m * omega, c = m * 2.0f * omega * kZeta, d = kG * stiffness;
      expected += static_cast<double>(rod_stress(11, k)) * k / std::complex<double>(stiffness - m * w * w, c * w + d);
    }
    const std::complex<double> got(y[static_cast<size_t>(2 * v)], y[static_cast<size_t>(2 * v + 1)]);
    EXPECT_LE(std::abs(got - expected), 1e-5 * std::abs(expected)) << v;
  }
  // One record: node 3 left the selection, node 2 gave the rod's function.
  number = 2;
  EXPECT_NE(afu_get_record_header(&number, control, companion, &unused, &unused, call_.afu.c_str()), 0);
}

}  // namespace

namespace {

// A measuring area of one shell of a NASTRAN modal file, through the entry:
// a frequency event with a unit x force at grid 13, the area's measuring
// system set to the quad's stress system (so M is the identity), gives at the
// quad's centre an xx function equal to the sum of sigma_xx,k phi_k(13) H_k,
// sigma and phi as the .f06 prints them (CEN/4, top fibre: +t/2, printed
// second). The centre is
// reached both ways: the one-element area of a shell, whatever node is
// selected, and an element list whose selected node is not on the element.
TEST(MeasuringAreaThroughTheEntry, ShellOfANastranFileAtItsCentre) {
  const auto dir = vorsk::test::shared_fixtures();
  const std::string path = dir ? (*dir / "nastran" / "mode_solid_shell_bar.op2").string() : "";
  if (!dir || !std::ifstream(path)) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  constexpr int kQuad = 6, kCentre = 0, kGrid = 13, kModes = 3;
  // From the .f06: eigenvalues (generalized masses 1), the x eigenvector of
  // grid 13 and the quad's NORMAL-X at its centre, fibre distance +0.125.
  const double eigenvalue[kModes] = {2.005177e5, 2.277722e5, 6.246444e5};
  const double phi[kModes] = {-3.634747e-1, -1.519384e0, 1.449839e-1};
  const double sigma[kModes] = {-2.021559e4, 4.134563e4, -4.272979e4};

  // The quad's stress system S (to basic): W = S makes M = W S^T the identity.
  float s[9] = {};
  {
    vorsk::test::RecoveryFixture fixture(path);
    ASSERT_EQ(fixture.status(), 0);
    ASSERT_EQ(VORSK_UTILS_ask_stress_mode_to_base_cstm(2, kQuad, kCentre, s), 0);
  }
  std::vector<float> points;
  for (int v = 0; v <= 14; ++v) points.push_back(60.0f + 5.0f * static_cast<float>(v));
  std::vector<std::complex<double>> expected;
  double size = 0.0;
  for (const float hz : points) {
    const double w = kTwoPi * static_cast<double>(hz);
    std::complex<double> sum = 0.0;
    for (int k = 0; k < kModes; ++k) {
      const double omega = std::sqrt(eigenvalue[k]);
      sum += sigma[k] * phi[k] /
             std::complex<double>(eigenvalue[k] - w * w, 2.0 * kZeta * omega * w + kG * eigenvalue[k]);
    }
    expected.push_back(sum);
    size = std::max(size, std::abs(sum));
  }

  struct Case {
    const char* name;
    int one_element;  // field 103
    int node;         // the selected node
  };
  // Grid 1 is a corner of the quad, grid 13 is not.
  const Case cases[] = {{"one element, a corner selected", 1, 1}, {"element list, a node off the element", 0, kGrid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorsk::test::CallbackRecorder recorder;
    EvaluationHost host(path, {kQuad});
    ASSERT_EQ(host.setup_status(), 0);
    EventInput e;
    e.header3(2) = 3;
    e.header3(3) = 1;
    for (int k = 1; k <= kModes; ++k) {
      e.add_record({1, 2, k, 0, 0, 1, 1},
                   {static_cast<float>(std::sqrt(eigenvalue[k - 1]) / kTwoPi), 0, 0, 0, kZeta, kG, 0, 1.0f});
    }
    e.header3(7) = kModes;
    e.header3(24) = e.header3(28) = kModes;
    e.header3(26) = 1;
    for (int field : {41, 42, 43}) e.header3(field) = -1;
    e.header3(52) = 1;
    e.header3(53) = 5;
    e.header3(54) = 14;  // 60 .. 130 Hz in steps of 5 Hz
    e.floats[0] = 60.0f;
    e.floats[1] = 130.0f;
    const std::string force_file = host.file("force.afu");
    vorsk::test::write_function(force_file, 1,
                                vorsk::test::real_function(points, std::vector<float>(points.size(), 1.0f)));
    auto force = vorsk::test::ExcitationEvent::with_function(1);
    force[0] = kGrid;
    force[1] = 1;
    e.add_record(force, {1.0f, 0.0f});
    e.int_options[52] = 1;    // stress
    e.int_options[60] = -1;   // functions to the file
    e.int_options[63] = 0;    // first layer (top)
    e.int_options[68] = 10;
    e.int_options[100] = 1;   // the measuring area
    e.int_options[102] = c.one_element;
    e.int_options[103] = 1;   // xx
    for (int k = 0; k < 9; ++k) e.float_options[static_cast<size_t>(180 + k)] = s[k];
    EvaluationHost::Call call;
    call.evaluation_type = 16;
    call.create = 1;
    call.eef = host.file("event.eef");
    call.afu_input = true;
    call.function_files = {force_file};
    call.element_ids = {kQuad};
    call.node_ids = {c.node};
    call.afu = host.file("area.afu");
    ASSERT_EQ(host.evaluate(e, call), 0);

    int control[128] = {}, companion[128] = {}, unused = 0, number = 1;
    ASSERT_EQ(afu_get_record_header(&number, control, companion, &unused, &unused, call.afu.c_str()), 0);
    ASSERT_EQ(control[11], 5);
    ASSERT_EQ(control[13], 15);
    std::vector<float> y(30);
    int first = 1, n = 15, type = 5, part = 2;
    ASSERT_EQ(afu_get_record_data(&number, &first, &n, &type, y.data(), &part, &unused, call.afu.c_str()), 0);
    for (size_t v = 0; v < points.size(); ++v) {
      const std::complex<double> got(y[2 * v], y[2 * v + 1]);
      EXPECT_LE(std::abs(got - expected[v]), 2e-5 * size) << points[v] << " Hz: " << got << " vs " << expected[v];
    }
    number = 2;
    EXPECT_NE(afu_get_record_header(&number, control, companion, &unused, &unused, call.afu.c_str()), 0);
  }
}

}  // namespace

namespace {

// A response-spectrum strength run through the entry: the three-mode model
// with rod stresses and a connection mode of grid 1 in x, the elastic modes
// (10 and 20 Hz) active, a constant acceleration spectrum S at the base. The
// modal peaks are q_k = S / w_k^2 P_k / m_k with P_k = 3 k (the x shape is k
// at each of the three grids, the connection mode a unit x motion of all of
// them); the von Mises value of rod 11 in mode k is 100 k, so the square root
// of the sum of squares gives the rod's peak, and its strength value is that
// peak x 100 / (p x yield).
TEST(StrengthThroughTheEntry, ResponseSpectrumOfTheRods) {
  quillet::ModalModel m = vorsk::test::three_mode_rod_model();
  m.connection_dofs = {11};
  quillet::ModalModel::NodalRecord psi{11, 0.0f, {}, {}}, ef{11, 0.0f, {}, {}};
  for (const auto& g : m.grids) {
    psi.grids.push_back(g.id);
    psi.values.push_back({1.0f, 0, 0, 0, 0, 0});
    ef.grids.push_back(g.id);
    ef.values.push_back({-1.0f, 0, 0, 0, 0, 0});
  }
  m.nodal[1].push_back(psi);
  m.nodal[5].push_back(ef);

  vorsk::test::CallbackRecorder recorder;
  EvaluationHost host(m, {11, 12});
  ASSERT_EQ(host.setup_status(), 0);
  constexpr float kSpectrum = 9.81f, kPercent = 80.0f, kYield = 250.0f;
  EventInput e;
  e.header3(2) = 5;
  e.header3(3) = 1;
  for (int k = 1; k <= ThreeModes::kModes; ++k) {
    // The rigid mode stays out; the elastic ones carry displacements and stresses.
    e.add_record({k == 1 ? 0 : 1, k == 1 ? 1 : 2, k, 0, 0, 1, 1, 1, 1, 1},
                 {ThreeModes::kFrequency[k - 1], 0, 0, 0, kZeta, 0, 0, ThreeModes::kMass[k - 1]});
  }
  e.header3(7) = 2;
  e.header3(24) = ThreeModes::kModes;
  e.header3(28) = 2;
  e.header3(27) = 1;
  for (int field : {41, 42, 43}) e.header3(field) = -1;
  e.header3(52) = 1;
  e.header3(53) = 2;
  e.header3(54) = 10;
  e.header3(56) = 12;  // an acceleration spectrum
  e.floats[0] = 1.0f;
  e.floats[1] = 100.0f;
  e.add_record({1, 1, 0, 0, 0, 1}, {kSpectrum});  // grid 1, x
  e.int_options[10] = 1;    // yield check
  e.int_options[25] = 1;    // von Mises
  e.int_options[26] = 3;    // per node
  e.int_options[229] = 2;   // square root of the sum of squares
  e.int_options[299] = 1;   // contours in memory
  e.float_options[10] = kPercent;
  e.float_options[11] = kYield;
  EvaluationHost::Call call;
  call.evaluation_type = 2;
  call.create = 1;
  call.eef = host.file("event.eef");
  call.output_mode = 1;
  call.output_header = true;
  call.element_ids = {11, 12};
  std::vector<std::pair<int, float>> seen;
  call.contours_seen = [&](const TQ_contour_result_s& r) {
    if (r.count != 1) return;
    const auto* entries = static_cast<const TQ_contour_element_s*>(r.steps[0].tables[TQ_CONTOUR_STRENGTH]);
    for (int i = 0; entries != nullptr && i < r.steps[0].element_count; ++i)
      seen.emplace_back(entries[i].id, entries[i].values[0]);
  };
  ASSERT_EQ(host.evaluate(e, call), 0);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [rod, value] : seen) {
    double sum = 0.0;
    for (int k = 2; k <= ThreeModes::kModes; ++k) {
      const double w = kTwoPi * ThreeModes::kFrequency[k - 1];
      const double q = kSpectrum / (w * w) * 3.0 * k / ThreeModes::kMass[k - 1];
      sum += std::pow(rod_stress(rod, k) * q, 2);
    }
    const double expected = std::sqrt(sum) * 100.0 / (kPercent * kYield);
    EXPECT_NEAR(value, expected, 1e-5 * expected) << "rod " << rod;
  }
}

}  // namespace
