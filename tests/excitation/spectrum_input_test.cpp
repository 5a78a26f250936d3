// Response-spectrum and shock input on the two-mass chain (m = 1, k = 1000
// per spring): peak modal responses, rows of the used modes, participation
// by active ordinal, spectrum functions, the shock design values and their
// units.
#include <cmath>

#include "excitation_fixture.hpp"
#include "tarnis/tarnis.h"
#include "vorsk/units.h"

namespace {

namespace st = vorsk::status;
using Harness = vorsk::test::ExcitationHarness;
using vorsk::test::ExcitationEvent;
using vorsk::test::real_function;
using vorsk::test::write_function;

constexpr float kF[2] = {3.110516f, 8.143438f};
constexpr float kM[2] = {3.618034f, 1.381966f};
constexpr float kP[2] = {2.618034f, 0.381966f};
constexpr float kTwoPi = 6.2831855f;

// Kind-5 event: the chain's modes (and extra records before them), the
// store's matrices as the set-up makes them, 201 one row per active mode.
struct Chain {
  Harness h;
  std::vector<float> rigid_p;  // 201 rows of active set-1 modes ahead of the chain's
  void event(int type) {
    h.event.header3(2) = 5;
    h.event.header3(52) = 1;
    h.event.header3(53) = 2;
    h.event.header3(56) = type;
  }
  void chain_modes() {
    h.event.add_mode({1, 2, 11}, {kF[0], 0, 0, 0, 0, 0, 0, kM[0]});
    h.event.add_mode({1, 2, 12}, {kF[1], 0, 0, 0, 0, 0, 0, kM[1]});
  }
  int run(int (*routine_check)(Harness&) = nullptr, void (*stage)(const int*, int*, const int*, int*, int*) = EVNSYNS) {
    h.event.header3(7) = 2;
    int modal = 0;
    if (const int code = h.run(EVNEXCS, modal); code != 0) return code;
    std::vector<float> p = rigid_p;
    const int columns = std::max(1, h.event.header3(27));
    std::vector<float> all;
    for (int c = 0; c < columns; ++c) {
      all.insert(all.end(), p.begin(), p.end());
      all.push_back(kP[0]);
      all.push_back(kP[1]);
    }
    const int rows = static_cast<int>(p.size()) + 2;
    if (h.exists(201)) {
      int k = 201, keep = 0, status = 0;
      DUHKIL(h.mem(), &k, &keep, &status);
    }
    h.make_real(201, rows, columns, all);
    for (int number : {103, 104, 105}) {
      if (!h.exists(number)) {
        EXPECT_EQ(h.create(number, 2, 2, columns), 0);
      }
    }
    if (routine_check != nullptr) routine_check(h);
    const int number = 1;
    int status = -1;
    stage(Xlcbdb, h.mem(), &number, &modal, &status);
    return status;
  }
  std::vector<float> column(int number, int col = 1) {
    const auto all = h.read_all<float>(number, vorsk::store::kRealSingle);
    const int rows = h.info(number).rows;
    return {all.begin() + static_cast<long>(col - 1) * rows, all.begin() + static_cast<long>(col) * rows};
  }
};

// A constant acceleration spectrum: q = S_a / omega^2 P / m, scaled once.
TEST(SpectrumInput, ConstantSpectrumOnTheChain) {
  struct Case {
    const char* what;
    std::vector<int> extra_active;  // mode records ahead of the chain: set, active
  };
  const Case cases[] = {{"chain", {}}, {"an active rigid mode first", {1, 1}}, {"an inactive mode first", {2, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chain ch;
    ch.event(12);
    if (!c.extra_active.empty()) {
      ch.h.event.add_mode({c.extra_active[1], c.extra_active[0], 1}, {1.0f, 0, 0, 0, 0, 0, 0, 1.0f});
      if (c.extra_active[1] == 1) ch.rigid_p.push_back(99.0f);
    }
    ch.chain_modes();
    ch.h.event.add_motion({}, {9.81f});
    ASSERT_EQ(ch.run(), 0);
    const auto f = ch.column(100), q = ch.column(103), v = ch.column(104), a = ch.column(105);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(f[0], kF[0], 1e-6f);
    EXPECT_NEAR(q[0], 0.018584f, 2e-6f);
    EXPECT_NEAR(q[1], 0.0010357f, 2e-7f);
    for (int i = 0; i < 2; ++i) {
      const float w = kTwoPi * kF[i];
      EXPECT_NEAR(v[i], q[i] * w, 1e-6f * w);
      EXPECT_NEAR(a[i], q[i] * w * w, 1e-6f * w * w);
    }
  }
}

// A spectrum function: interpolated at the modes, 0 outside its range;
// two displacement records fill two columns.
TEST(SpectrumInput, FunctionsAndRange) {
  Chain ch;
  ch.event(8);
  ch.h.event.header3(54) = 2;
  ch.h.event.header3(46) = 2;  // linear
  ch.chain_modes();
  const std::string file = ch.h.function_file();
  write_function(file, 1, real_function({0.0f, 2.0f, 5.0f}, {1.0f, 1.0f, 4.0f}));
  write_function(file, 2, real_function({0.0f, 2.0f, 5.0f}, {2.0f, 2.0f, 2.0f}));
  ch.h.event.add_motion(ExcitationEvent::with_function(1), {1.0f}, file);
  ch.h.event.add_motion(ExcitationEvent::with_function(2), {0.5f}, file);
  ASSERT_EQ(ch.run(), 0);
  const float s1 = 1.0f + 3.0f * (kF[0] - 2.0f) / 3.0f;
  EXPECT_NEAR(ch.column(103, 1)[0], s1 * kP[0] / kM[0], 1e-5f);
  EXPECT_EQ(ch.column(103, 1)[1], 0.0f) << "above the spectrum's range";
  EXPECT_NEAR(ch.column(103, 2)[0], 1.0f * kP[0] / kM[0], 1e-6f);
}

TEST(SpectrumInput, Failures) {
  struct Case {
    const char* what;
    int status;
    void (*change)(Chain&);
  };
  const Case cases[] = {
      {"negative ordinate", st::kNegativeOrdinate,
       [](Chain& ch) {
         const std::string file = ch.h.function_file();
         write_function(file, 1, real_function({0.0f, 5.0f, 10.0f}, {1.0f, -1.0f, 1.0f}));
         ch.h.event.add_motion(ExcitationEvent::with_function(1), {1.0f}, file);
       }},
      {"other abscissas", st::kInvalid,
       [](Chain& ch) {
         const std::string file = ch.h.function_file();
         write_function(file, 1, real_function({0.0f, 5.0f, 10.0f}, {1.0f, 1.0f, 1.0f}));
         write_function(file, 2, real_function({0.0f, 6.0f, 10.0f}, {1.0f, 1.0f, 1.0f}));
         ch.h.event.add_motion(ExcitationEvent::with_function(1), {1.0f}, file);
         ch.h.event.add_motion(ExcitationEvent::with_function(2), {1.0f}, file);
       }},
      {"negative ordinate in the second record", st::kNegativeOrdinate,
       [](Chain& ch) {
         const std::string file = ch.h.function_file();
         write_function(file, 1, real_function({0.0f, 5.0f, 10.0f}, {1.0f, 1.0f, 1.0f}));
         write_function(file, 2, real_function({0.0f, 5.0f, 10.0f}, {1.0f, -1.0f, 1.0f}));
         ch.h.event.add_motion(ExcitationEvent::with_function(1), {1.0f}, file);
         ch.h.event.add_motion(ExcitationEvent::with_function(2), {1.0f}, file);
       }},
      {"complex data", st::kInvalid,
       [](Chain& ch) {
         ch.h.event.header3(53) = 5;
         ch.h.event.add_motion({}, {1.0f});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chain ch;
    ch.event(12);
    ch.h.event.header3(54) = 2;
    ch.chain_modes();
    c.change(ch);
    EXPECT_EQ(ch.run(), c.status);
    // Every record is checked before any is written: a refusal leaves the
    // matrices as the set-up made them.
    for (int number : {100, 103, 104, 105}) {
      if (!ch.h.exists(number) || ch.h.info(number).type != vorsk::store::kRealSingle) continue;
      for (float value : ch.h.read_all<float>(number, vorsk::store::kRealSingle)) EXPECT_EQ(value, 0.0f) << number;
    }
  }
}

// The records may list the modes in any order of frequency: each row (in
// record order) takes the spectrum at its own mode's frequency.
TEST(SpectrumInput, ModesInAnyOrderOfFrequency) {
  Chain ch;
  ch.event(8);
  ch.h.event.header3(54) = 3;
  ch.h.event.header3(46) = 2;  // linear
  ch.h.event.add_mode({1, 2, 12}, {kF[1], 0, 0, 0, 0, 0, 0, kM[1]});
  ch.h.event.add_mode({1, 2, 11}, {kF[0], 0, 0, 0, 0, 0, 0, kM[0]});
  const std::string file = ch.h.function_file();
  write_function(file, 1, real_function({0.0f, 2.0f, 5.0f, 10.0f}, {1.0f, 1.0f, 4.0f, 2.0f}));
  ch.h.event.add_motion(ExcitationEvent::with_function(1), {1.0f}, file);
  ASSERT_EQ(ch.run(), 0);
  const auto spectrum = [](float f) { return f <= 5.0f ? 1.0f + (f - 2.0f) : 4.0f - 2.0f * (f - 5.0f) / 5.0f; };
  EXPECT_EQ(ch.column(100), (std::vector<float>{kF[1], kF[0]}));
  const auto q = ch.column(103);
  ASSERT_EQ(q.size(), 2u);
  // 201's rows are the participations of the records in their order.
  EXPECT_NEAR(q[0], spectrum(kF[1]) * kP[0] / kM[1], 1e-5f);
  EXPECT_NEAR(q[1], spectrum(kF[0]) * kP[1] / kM[0], 1e-5f);
}

// Shock design values of the chain in an inch model and work part, against
// the design formulas; the same structure in mm (masses in t) with a metric
// work part gives 25.4 times the displacement.
struct Ddam {
  int ship, location;
  float A(float w) const {
    return ship == 2 ? 10.4f * (480 + w) / (20 + w) : 20.0f * (37.5f + w) * (12 + w) / ((6 + w) * (6 + w));
  }
  float V(float w) const { return ship == 2 ? 20.0f * (480 + w) / (100 + w) : 60.0f * (12 + w) / (6 + w); }
};

std::vector<float> shock(int ship, bool inch, float mass_scale, GRAFEL_op2_unit_s units) {
  Chain ch;
  ch.event(101);
  ch.h.event.add_mode({1, 2, 11}, {kF[0], 0, 0, 0, 0, 0, 0, kM[0] * mass_scale});
  ch.h.event.add_mode({1, 2, 12}, {kF[1], 0, 0, 0, 0, 0, 0, kM[1] * mass_scale});
  std::vector<int> ints(20, 0);
  ints[16] = ship;
  ints[17] = 1;
  ints[18] = 1;
  ints[19] = 1;
  ch.h.event.add_motion(ints, {1.0f});
  ch.h.metres = units;
  // The event in the units of the model.
  int codes[5] = {};
  set_zorbin_unit(&units, codes);
  for (int i = 0; i < 5; ++i) ch.h.event.header3(61 + i) = codes[i];
  TARNIS_set_work_part(1, inch ? TARNIS_UNITS_INCH : TARNIS_UNITS_METRIC);
  Xcurevnt = 1;
  for (float& p : ch.rigid_p) p *= mass_scale;
  static float scale;
  scale = mass_scale;
  const int code = ch.run(
      [](Harness& h) {
        std::vector<float> p{kP[0] * scale, kP[1] * scale};
        int k = 201, keep = 0, status = 0;
        DUHKIL(h.mem(), &k, &keep, &status);
        h.make_real(201, 2, 1, p);
        return 0;
      },
      EVNDDAM);
  TARNIS_set_work_part(0, TARNIS_UNITS_METRIC);
  EXPECT_EQ(code, 0);
  return code == 0 ? ch.column(103) : std::vector<float>{};
}

TEST(ShockInput, DesignValuesInInchAndMillimetre) {
  const GRAFEL_op2_unit_s inch{3, 19, 8}, mm{2, 18, 8};
  for (int ship : {1, 2}) {
    SCOPED_TRACE(ship);
    const auto q_in = shock(ship, true, 1.0f, inch);
    ASSERT_EQ(q_in.size(), 2u);
    const Ddam d{ship, 1};
    for (int i = 0; i < 2; ++i) {
      const float W = kP[i] * kP[i] / kM[i] * 386.0f * 0.001f;
      const float w = kTwoPi * kF[i];
      const float design = std::min(d.A(W) * 386.0f, d.V(W) * w);
      EXPECT_NEAR(q_in[i], design / (w * w) * kP[i] / kM[i], 1e-5f * std::fabs(q_in[i]));
    }
    // lbf s^2/in in t.
    const auto q_mm = shock(ship, false, 0.17512684f, mm);
    ASSERT_EQ(q_mm.size(), 2u);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(q_mm[i], 25.4f * q_in[i], 1e-4f * 25.4f * q_in[i]);
  }
}

TEST(ShockInput, Failures) {
  struct Case {
    const char* what;
    int direction, records;
  };
  const Case cases[] = {{"no enforced-motion record", 1, 0}, {"direction outside 1-3", 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chain ch;
    ch.event(101);
    ch.chain_modes();
    if (c.records > 0) {
      std::vector<int> ints(20, 0);
      ints[16] = 1;
      ints[17] = 1;
      ints[18] = 1;
      ints[19] = c.direction;
      ch.h.event.add_motion(ints, {1.0f});
    }
    Xcurevnt = 1;
    EXPECT_EQ(ch.run(nullptr, EVNDDAM), st::kInvalid);
  }
}

}  // namespace
