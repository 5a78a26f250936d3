// Drop and impact input on small modal files of one impact grid: impulse of
// a rigid contact with its retry, peak force per pulse shape, uncoupled
// high modes, initial velocities, speed from a height in two unit systems,
// an impact grid with its own displacement system, and the contact system
// of many modes.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "../model/modal_file.hpp"
#include "excitation_fixture.hpp"
#include "quillet/op2.hpp"
#include "vorsk/toolkit.h"

namespace {

namespace st = vorsk::status;
using Harness = vorsk::test::ExcitationHarness;

// Modes of the impact grid (id 1): shapes, frequencies, masses; cd: the
// grid's displacement system (5: x along basic y, y along basic -x).
struct Model {
  std::vector<std::array<float, 6>> shapes;
  std::vector<float> hz, mass;
  int cd = 0;
};

class ImpactFile {
 public:
  explicit ImpactFile(const Model& model) {
    quillet::ModalModel m;
    m.label = "IMPACT";
    m.grids = {{1, 0, model.cd, 0, 0, 0}, {2, 0, 0, 1, 0, 0}};
    if (model.cd != 0) m.systems = {{model.cd, 1, 0, {0, 0, 0, 0, 0, 1, 0, 1, 0}}};
    m.properties = {{1, 4, 1, -1, 1.0f}};
    m.materials = {{1, 2, {1, quillet::as_word(1000.0f), 0, quillet::as_word(0.3f), 0, 0, 0, 0, 0, 0, 0, 0}}};
    m.elements = {{11, 1, 1, {1, 2}}};
    m.mass_normalised = false;
    for (size_t i = 0; i < model.shapes.size(); ++i) {
      const float w = 6.2831855f * model.hz[i], lambda = w * w;
      const float number = static_cast<float>(i + 1);
      m.lama.push_back({number, number, lambda, w, model.hz[i], model.mass[i], lambda * model.mass[i]});
      m.nodal[0].push_back({static_cast<int>(i + 1), lambda, {1, 2}, {model.shapes[i], {}}});
    }
    path_ = dir_.file("impact.op2");
    status_ = quillet::write_modal_file(path_, m);
    if (status_ == 0) status_ = setup_.open(path_);
    if (status_ == 0) status_ = setup_.run(path_);
    if (status_ != 0) return;
    setup_.bind(0);
    Xgplptr = setup_.grid_ids;
    Xmaxnod = setup_.grid_ids[0];
  }
  ~ImpactFile() {
    Xgplptr = nullptr;
    Xmaxnod = 0;
  }
  int status() const { return status_; }

 private:
  vorsk::test::ScratchDir dir_;
  std::string path_;
  vorsk::test::ModalSetup setup_;
  int status_ = -1;
};

// A drop force record at grid 1: type, shape, component, stiffness,
// direction, speed, restitution, duration (height instead of speed when
// `height`).
std::vector<int> drop_ints(int type, int shape, int component, bool height = false, int grid = 1) {
  std::vector<int> ints(20, 0);
  ints[0] = grid;
  ints[1] = component;
  ints[16] = type;
  ints[17] = shape;
  ints[18] = height ? 1 : 0;
  return ints;
}
std::vector<float> drop_reals(std::array<float, 3> d, float v, float e, float duration, float stiffness = 0.0f,
                              float h = 0.0f) {
  return {1.0f, 0, stiffness, d[0], d[1], d[2], v, h, e, duration};
}

struct Impact {
  std::vector<float> peak = std::vector<float>(3), solution;
  int status = -1;
};

Impact impact(Harness& h, int active, int switch34 = 1) {
  h.event.header3(34) = switch34;
  h.event.install();
  Impact out;
  const int n = active + 3, number = 1;
  out.solution.assign(static_cast<size_t>(n), -99.0f);
  std::vector<double> A(7 * static_cast<size_t>(n)), L(9), U(9), b(static_cast<size_t>(n));
  EVNIMFR(Xlcbdb, &number, out.peak.data(), out.solution.data(), &n, A.data(), L.data(), U.data(), b.data(),
          &out.status);
  return out;
}

const std::array<float, 6> kX{1, 0, 0, 0, 0, 0};

// One rigid mode, rigid contact: the y and z contact rows are singular until
// the retry gives them a tiny compliance; I_x = m v (1 + e).
TEST(Impact, RigidContactAndRetry) {
  Harness h;
  ImpactFile file({{kX}, {0.0f}, {2.0f}});
  ASSERT_EQ(file.status(), 0);
  h.event.header3(8) = 1;
  h.event.add_mode({1, 1, 1}, {0.0f, 0, 0, 0, 0, 0, 0, 2.0f});
  h.event.add_force(drop_ints(4, 0, 1), drop_reals({1, 0, 0}, 1.5f, 0.5f, 0.01f));
  const Impact r = impact(h, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_NEAR(std::fabs(r.solution[1]), 2.0f * 1.5f * 1.5f, 1e-5f);
  EXPECT_EQ(r.solution[2], 0.0f);
  EXPECT_EQ(r.solution[3], 0.0f);
  EXPECT_NEAR(r.solution[0], -r.solution[1] / 2.0f, 1e-6f) << "the mode takes the impulse";
}

// The pulse's impulse (peak x 4T / 2 pi for a half-sine) gives the mode the
// velocity change the balance solved: m = 2, e = 0.5, a structure moving
// along +x (type 4) is stopped, one at rest (type 3, stiff contact) is
// pushed along +x.
TEST(Impact, PulseGivesTheSolvedVelocityChange) {
  struct Case {
    const char* what;
    int type;
    bool height;
    float value;  // speed, or drop height
    float stiffness;
    double change;
  };
  const Case cases[] = {
      {"type 4, speed given", 4, false, 1.5f, 0.0f, -2.25},
      {"type 4, speed from a height of 0.1", 4, true, 0.1f, 0.0f, -2.1011},
      {"type 3, speed given", 3, false, 1.5f, 1e6f, 2.25 * 1e6 / (1e6 + 2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    ImpactFile file({{kX}, {0.0f}, {2.0f}});
    ASSERT_EQ(file.status(), 0);
    h.event.header3(8) = 1;
    h.event.add_mode({1, 1, 1}, {0.0f, 0, 0, 0, 0, 0, 0, 2.0f});
    h.event.add_force(drop_ints(c.type, 0, 1, c.height), drop_reals({1, 0, 0}, c.height ? 0.0f : c.value, 0.5f,
                                                                    0.01f, c.stiffness, c.height ? c.value : 0.0f));
    const Impact r = impact(h, 1);
    ASSERT_EQ(r.status, 0);
    const double impulse = r.peak[0] * 4.0 * 0.01 / 6.2831855;
    EXPECT_NEAR(impulse / 2.0, c.change, 1e-4);
    EXPECT_NEAR(r.solution[0], c.change, 1e-4) << "the balance's own velocity change";
    EXPECT_EQ(r.peak[1], 0.0f);
    EXPECT_EQ(r.peak[2], 0.0f);
  }
}

// I = 1 and T = 0.01: the peak per pulse shape along d; a mode above 100/T
// stays out of the contact.
TEST(Impact, PeakPerShapeAndUncoupledModes) {
  const float expected[3] = {157.07964f, 200.0f, 100.0f};
  for (int shape = 0; shape < 3; ++shape) {
    SCOPED_TRACE(shape);
    Harness h;
    ImpactFile file({{kX, kX}, {0.0f, 20000.0f}, {1.0f, 1.0f}});
    ASSERT_EQ(file.status(), 0);
    h.event.header3(8) = 1;
    h.event.add_mode({1, 1, 1}, {0.0f, 0, 0, 0, 0, 0, 0, 1.0f});
    h.event.add_mode({1, 2, 2}, {20000.0f, 0, 0, 0, 0, 0, 0, 1.0f});
    h.event.add_force(drop_ints(4, shape, 1), drop_reals({1, 0, 0}, 1.0f, 0.0f, 0.01f));
    const Impact r = impact(h, 2);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.solution[1], 0.0f);
    EXPECT_NEAR(std::fabs(r.solution[2]), 1.0f, 1e-6f);
    // A structure moving along +d is stopped: the pulse pushes along -d.
    EXPECT_NEAR(r.peak[0], -expected[shape], 1e-3f);
    EXPECT_EQ(r.peak[1], 0.0f);
    EXPECT_EQ(r.peak[2], 0.0f);
  }
}

TEST(Impact, Failures) {
  struct Case {
    const char* what;
    int f34, f35;
    std::vector<int> ints;
    float duration;
  };
  const Case cases[] = {
      {"drop switches summing to 4", 2, 2, drop_ints(4, 0, 1), 0.01f},
      {"no drop record", 1, 0, std::vector<int>(20, 0), 0.01f},
      {"duration above 1", 1, 0, drop_ints(4, 0, 1), 1.5f},
      {"pulse shape 3", 1, 0, drop_ints(4, 3, 1), 0.01f},
      {"grid not in the list", 1, 0, drop_ints(4, 0, 1, false, 77), 0.01f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    ImpactFile file({{kX}, {0.0f}, {1.0f}});
    ASSERT_EQ(file.status(), 0);
    h.event.header3(8) = 1;
    h.event.add_mode({1, 1, 1}, {0.0f, 0, 0, 0, 0, 0, 0, 1.0f});
    h.event.add_force(c.ints, drop_reals({1, 0, 0}, 1.0f, 0.0f, c.duration));
    h.event.header3(35) = c.f35;
    EXPECT_EQ(impact(h, 1, c.f34).status, st::kInvalid);
  }
}

// Initial velocities: three unit translations give q' = v d; the speed from
// a height is sqrt(2 g h) with g in the model's units.
TEST(Impact, InitialVelocities) {
  struct Case {
    GRAFEL_op2_unit_s units;
    bool height;
    float value;
    float speed;
  };
  const Case cases[] = {{{1, 15, 8}, false, 2.0f, 2.0f},
                        {{1, 15, 8}, true, 1.0f, 4.4294469f},
                        {{2, 18, 8}, true, 1.0f, 140.07141f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " length unit " << c.units.length_unit);
    Harness h;
    h.metres = c.units;
    ImpactFile file({{kX, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}}, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}});
    ASSERT_EQ(file.status(), 0);
    h.event.header3(8) = 3;
    h.event.header3(34) = 1;
    for (int k = 1; k <= 3; ++k) {
      h.event.add_mode({1, 1, k}, {0.0f, 0, 0, 0, 0, 0, 0, 1.0f});
      h.event.add_force(drop_ints(4, 0, k, c.height),
                        drop_reals({0.6f, 0.8f, 0}, c.height ? 0.0f : c.value, 0.0f, 0.01f, 0.0f, c.value));
    }
    h.event.install();
    float velocity[6] = {}, modal[3] = {-1, -1, -1}, w1[72], w2[72], w3[12];
    const int number = 1;
    int status = -1;
    EVNIMVEI(Xlcbdb, &number, velocity, modal, w1, w2, w3, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(modal[0], 0.6f * c.speed, 1e-4f * c.speed);
    EXPECT_NEAR(modal[1], 0.8f * c.speed, 1e-4f * c.speed);
    EXPECT_NEAR(modal[2], 0.0f, 1e-6f);
    EXPECT_NEAR(velocity[0], 0.6f * c.speed, 1e-4f * c.speed);
  }
  // No drop-type force record.
  Harness h;
  ImpactFile file({{kX}, {0.0f}, {1.0f}});
  h.event.header3(8) = 1;
  h.event.add_mode({1, 1, 1}, {0.0f, 0, 0, 0, 0, 0, 0, 1.0f});
  for (int k = 0; k < 3; ++k) h.event.add_force({}, {1.0f});
  h.event.install();
  float velocity[6], modal[1], w[72];
  const int number = 1;
  int status = -1;
  EVNIMVEI(Xlcbdb, &number, velocity, modal, w, w, w, &status);
  EXPECT_EQ(status, st::kInvalid);
}

// The same rigid body seen at a grid whose displacement system is turned:
// the impulse is the same physical vector, in the grid's components.
TEST(Impact, GridWithItsOwnDisplacementSystem) {
  std::vector<float> basic, turned;
  for (int cd : {0, 5}) {
    SCOPED_TRACE(cd);
    Harness h;
    // The toolkit answers the grid's system.
    std::filesystem::create_directory(h.files.path() / "pmstructures");
    ::setenv("PMRX_BASE_DIR", h.files.path().c_str(), 1);
    // Basic x motion: (1, 0, 0) in basic, (0, -1, 0) in system 5.
    const std::array<float, 6> shape = cd == 0 ? kX : std::array<float, 6>{0, -1, 0, 0, 0, 0};
    ImpactFile file({{shape}, {0.0f}, {2.0f}, cd});
    ASSERT_EQ(file.status(), 0);
    h.event.header3(8) = 1;
    h.event.add_mode({1, 1, 1}, {0.0f, 0, 0, 0, 0, 0, 0, 2.0f});
    h.event.add_force(drop_ints(4, 0, 1), drop_reals({1, 0, 0}, 1.5f, 0.5f, 0.01f));
    const Impact r = impact(h, 1);
    ASSERT_EQ(r.status, 0);
    (cd == 0 ? basic : turned) = {r.solution[1], r.solution[2], r.solution[3]};
    TQ_ZMK_terminate();
    ::unsetenv("PMRX_BASE_DIR");
  }
  EXPECT_NEAR(turned[0], 0.0f, 1e-6f);
  EXPECT_NEAR(turned[1], -basic[0], 1e-5f);
  EXPECT_NEAR(std::fabs(basic[0]), 4.5f, 1e-5f);
}

// Two thousand active modes: the contact system is solved in the modes'
// own storage.
TEST(Impact, ManyModes) {
  const int modes = 2000;
  Model model;
  Harness h;
  h.event.header3(8) = 1;
  for (int i = 0; i < modes; ++i) {
    model.shapes.push_back(i == 0 ? kX : std::array<float, 6>{0.001f, 0, 0, 0, 0, 0});
    model.hz.push_back(i == 0 ? 0.0f : 1.0f + static_cast<float>(i));
    model.mass.push_back(1.0f);
    h.event.add_mode({1, i == 0 ? 1 : 2, i + 1}, {model.hz.back(), 0, 0, 0, 0, 0, 0, 1.0f});
  }
  ImpactFile file(model);
  ASSERT_EQ(file.status(), 0);
  h.event.add_force(drop_ints(4, 0, 1), drop_reals({1, 0, 0}, 1.0f, 0.0f, 0.01f));
  const Impact r = impact(h, modes);
  ASSERT_EQ(r.status, 0);
  // S_xx = -(1 + 1999 * 1e-6): I_x = 1 / (1 + 0.001999).
  EXPECT_NEAR(r.solution[modes], 1.0f / 1.001999f, 1e-5f);
}

}  // namespace

namespace {

// A time event whose force record is a half-sine impact pulse: the pulse
// carries the impact's peak, sampled on the event's grid, 0 after T.
TEST(Impact, HalfSineForcePulseOfATimeEvent) {
  Harness h;
  ImpactFile file({{kX}, {0.0f}, {2.0f}});
  ASSERT_EQ(file.status(), 0);
  const int steps = 40;
  const float dt = 0.0005f, duration = 0.01f;
  h.event.header3(2) = 2;
  h.event.header3(8) = 1;
  h.event.header3(28) = 1;
  h.event.header3(34) = 1;
  h.event.header3(52) = 1;
  h.event.header3(53) = 2;
  h.event.header3(54) = steps;
  h.event.set_float(2, dt * steps);
  h.event.set_float(7, dt * steps);
  h.event.add_mode({1, 1, 1}, {0.0f, 0, 0, 0, 0, 0, 0, 2.0f});
  h.event.add_force(drop_ints(4, 0, 1), drop_reals({1, 0, 0}, 1.5f, 0.5f, duration));
  ASSERT_EQ(h.run(EVNEXCT), 0);
  const auto f = h.read_all<float>(101, vorsk::store::kRealSingle);
  ASSERT_EQ(f.size(), static_cast<size_t>(steps) + 1);
  // |I| = m v (1 + e) = 4.5; peak = I 2 pi / (4 T).
  const double peak = 4.5 * 2.0 * std::acos(-1.0) / (4.0 * duration);
  for (int r = 0; r <= steps; ++r) {
    const double t = r * static_cast<double>(dt);
    // Against +d: the pulse stops the structure moving along +x.
    const double expected = t <= duration ? -peak * std::sin(std::acos(-1.0) * t / duration) : 0.0;
    EXPECT_NEAR(f[static_cast<size_t>(r)], expected, 1e-4 * peak) << r;
  }
}

}  // namespace
