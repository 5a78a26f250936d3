// Responses of the measuring area: the deterministic area on a scripted
// recovery (the average of the points' tensors in the measuring system, the
// points the recovery cannot serve, the quantities of the request) and the
// random area on the real transfer functions of the recovery model (the
// spectra of every input pair, several passes over the frequencies).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernels/kernels.hpp"
#include "measuring_area_fixture.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "op2_fixture.hpp"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#include "requests/requests.hpp"
#include "scripted_recovery.hpp"
#include "vorsk/output.h"
#include "vorsk/state.h"

namespace {

using vorsk::test::AreaFixture;
using vorsk::test::orient_measuring_system;
using vorsk::test::RandomArea;
using vorsk::test::Record;
using vorsk::test::RecoveryModal;
using vorsk::test::script;
namespace st = vorsk::status;
using Tensor = std::array<double, 6>;  // packed: xx xy yy xz yz zz

constexpr int kPoints = 3;

// M t M^T of a packed tensor; strain (engineering shears) halves the shears
// before and doubles them after.
Tensor in_measuring_system(const float* m, const Tensor& t, bool strain) {
  const double h = strain ? 0.5 : 1.0;
  const double full[3][3] = {{t[0], h * t[1], h * t[3]}, {h * t[1], t[2], h * t[4]}, {h * t[3], h * t[4], t[5]}};
  double out[3][3] = {};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[a][b] += m[3 * a + i] * full[i][j] * m[3 * b + j];
  return {out[0][0], out[0][1] / h, out[1][1], out[0][2] / h, out[1][2] / h, out[2][2]};
}

// ---- the deterministic area -----------------------------------------------------------------

class DeterministicArea : public AreaFixture {
 protected:
  void SetUp() override {
    AreaFixture::SetUp();
    event = vorsk::test::recovery_event(1);
    fixture.select(event, 16, 2, 11);
    Xihdfld3[51] = 1;  // evenly spaced
    set_option(61, -1);  // records to the file only
    orient_measuring_system();
    set_option(53, 1);
    set_option(54, 1);
    set_option(102, 2);  // legs at 0, 45 and 90 degrees: xx, xy and yy take part
    vorsk::test::use_scripted_recovery(fixture.memory());
    script().columns = kPoints;
    script().value = [](int id, int point, int r, int c) {
      return static_cast<float>(0.01 * id + 0.1 * point + std::sin(1.3 * r + 0.7 * c + 0.01 * id));
    };
  }
  // Packed tensor that the scripted recovery gives for (id, point) at abscissa point c.
  static Tensor recovered(int id, int point, int c) {
    Tensor t{};
    for (int r = 1; r <= 6; ++r) t[static_cast<size_t>(r - 1)] = script().value(id, point, r, c);
    return t;
  }
  // Mean of the in-measuring-system tensors of (element, point) items, position p of the packed tensor.
  std::vector<double> mean(const std::vector<std::pair<int, int>>& items, int p, bool strain) {
    std::vector<double> out(kPoints, 0.0);
    for (const auto& [id, point] : items) {
      const auto m = m_of(id, point, class_of(id));
      for (int c = 1; c <= kPoints; ++c)
        out[static_cast<size_t>(c - 1)] += in_measuring_system(m.data(), recovered(id, point, c), strain)[p];
    }
    for (double& v : out) v /= static_cast<double>(items.size());
    return out;
  }
  static void expect_values(const Record& r, const std::vector<double>& want, const std::string& what) {
    ASSERT_TRUE(r.exists) << what;
    ASSERT_EQ(r.y.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(r.y[k], want[k], 1e-5 * (1.0 + std::fabs(want[k]))) << what << " " << k;
  }
  vorsk::test::EventInput event;
};

TEST_F(DeterministicArea, ThreeElementsGiveOneRecordOfTheirMean) {
  // Node 99 belongs to no element: every element is evaluated at its centre.
  const int quad = RecoveryModal::kQuad, tria = 102, hexa = RecoveryModal::kHexa;
  select({quad, tria, hexa}, {99});
  int count = 1;
  ASSERT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(script().calls.size(), 3u);
  for (const auto& call : script().calls) {
    EXPECT_EQ(call.code, 2);
    EXPECT_EQ(call.selector, 11);
    EXPECT_EQ(call.point, 0);
  }
  expect_values(record(1), mean({{quad, 0}, {tria, 0}, {hexa, 0}}, 0, false), "xx");
  EXPECT_FALSE(record(2).exists);
  // The measuring system matters: the average is not that of the raw xx.
  EXPECT_GT(std::fabs(mean({{quad, 0}}, 0, false)[0] - recovered(quad, 0, 1)[0]), 1e-3);
}

TEST_F(DeterministicArea, UnservedPointsLeaveTheAverageAndTheList) {
  const int quad = RecoveryModal::kQuad, tria = 102, hexa = RecoveryModal::kHexa;
  struct Case {
    const char* what;
    int unserved;
    std::vector<std::pair<int, int>> served;
  };
  for (const Case& c : {Case{"second", tria, {{quad, 0}, {hexa, 0}}}, Case{"last", hexa, {{quad, 0}, {tria, 0}}},
                        Case{"first", quad, {{tria, 0}, {hexa, 0}}}}) {
    SCOPED_TRACE(c.what);
    std::remove(afu_.c_str());
    Xrecord_eval_index = 0;
    select({quad, tria, hexa}, {99});
    script().calls.clear();
    script().statuses = {{{c.unserved, 0}, st::kNothingSolvedInternal}};
    const int stress = header(3, 1, kPoints, 2), strain = header(4, 4, kPoints, 2);
    int count = 1;
    ASSERT_EQ(evaluate(3, 0, count, stress), 0);
    EXPECT_EQ(count, 1);
    // The unserved element left the list: the strain call asks the other two only.
    ASSERT_EQ(Xelemnum, 2);
    EXPECT_EQ(elements_[0], c.served[0].first);
    EXPECT_EQ(elements_[1], c.served[1].first);
    count = 1;
    ASSERT_EQ(evaluate(4, 0, count, strain), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(script().calls.size(), 5u);
    EXPECT_EQ(script().calls.back().code, 4);
    expect_values(record(1), mean(c.served, 0, false), "stress xx");
    expect_values(record(2), mean(c.served, 1, true), "strain xy");  // engineering shear
    EXPECT_FALSE(record(3).exists);
  }
  // No point served: no record and "Input parameter is invalid for evaluation."
  std::remove(afu_.c_str());
  Xrecord_eval_index = 0;
  select({quad, tria}, {99});
  script().statuses = {{{quad, 0}, st::kNothingSolvedInternal}, {{tria, 0}, st::kNothingSolvedInternal}};
  int count = 1;
  EXPECT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), st::kInvalidInput);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(record(1).exists);
}

TEST_F(DeterministicArea, PointsOfTheArea) {
  const int quad = RecoveryModal::kQuad, hexa = RecoveryModal::kHexa;
  // One element of result class 2: once, at its centre, whatever nodes are selected.
  ASSERT_EQ(class_of(quad), 2);
  set_option(103, 1);
  select({quad}, {1, 2, 3});
  int count = 1;
  ASSERT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), 0);
  ASSERT_EQ(script().calls.size(), 1u);
  EXPECT_EQ(script().calls[0].point, 0);
  expect_values(record(1), mean({{quad, 0}}, 0, false), "shell");

  // One solid: its selected nodes (7 is not the hexa's), one record of their mean.
  ASSERT_EQ(class_of(hexa), 3);
  script().calls.clear();
  select({hexa}, {9, 7, 10});
  count = 1;
  ASSERT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), 0);
  EXPECT_EQ(Xnodenum, 2);
  ASSERT_EQ(script().calls.size(), 2u);
  EXPECT_EQ(script().calls[0].point, 9);
  EXPECT_EQ(script().calls[1].point, 10);
  expect_values(record(2), mean({{hexa, 9}, {hexa, 10}}, 0, false), "solid");
  EXPECT_FALSE(record(3).exists);

  // Element list: node 9 is the hexa's but not the quad's, so the quad
  // and every later element are taken at their centres.
  set_option(103, 0);
  for (const auto& [elements, points] : {std::pair{std::vector<int>{hexa}, std::vector<int>{9}},
                                         std::pair{std::vector<int>{quad, hexa}, std::vector<int>{0, 0}}}) {
    script().calls.clear();
    select(elements, {9});
    count = 1;
    ASSERT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), 0);
    ASSERT_EQ(script().calls.size(), points.size());
    for (size_t k = 0; k < points.size(); ++k) EXPECT_EQ(script().calls[k].point, points[k]) << k;
  }
}

TEST_F(DeterministicArea, QuantitiesOfTheAveragedInPlaneTensor) {
  const int quad = RecoveryModal::kQuad;
  set_option(103, 1);
  // In-plane principal values of opposite signs at every abscissa point.
  script().value = [](int, int, int r, int c) {
    const float v[6] = {3.0f + c, 2.0f, -1.0f - c, 0.5f, 0.25f, 7.0f};
    return v[r - 1];
  };
  const auto m = m_of(quad, 0, 2);
  struct Case {
    int layout, component;
    std::function<double(double xx, double xy, double yy)> want;
  };
  const double r3 = std::sqrt(3.0);
  const auto radius = [](double xx, double xy, double yy) { return std::hypot(0.5 * (xx - yy), xy); };
  const Case cases[] = {
      {2, 1, [](double xx, double, double) { return xx; }},
      {2, 2, [](double, double, double yy) { return yy; }},
      {2, 4, [](double, double xy, double) { return xy; }},
      {2, 3, [](double, double, double) { return 0.0; }},  // zz does not take part
      {2, 11, [](double xx, double xy, double yy) { return std::sqrt(xx * xx - xx * yy + yy * yy + 3 * xy * xy); }},
      {2, 12, [&](double xx, double xy, double yy) { return 0.5 * (xx + yy) + radius(xx, xy, yy); }},
      {2, 13, [&](double xx, double xy, double yy) { return 0.5 * (xx + yy) - radius(xx, xy, yy); }},
      {2, 14, radius},
      {2, 16, [](double xx, double xy, double yy) { return 0.5 * (xx + yy) + xy; }},
      {3, 17, [&](double xx, double xy, double yy) { return (xx + 3 * yy - 2 * r3 * xy) / 4; }},
      // Layout 0: only xx is summed, so yy and the legs 2 and 3 read 0.
      {0, 15, [](double xx, double, double) { return xx; }},
      {0, 16, [](double, double, double) { return 0.0; }},
      {0, 2, [](double, double, double) { return 0.0; }},
      {0, 11, [](double xx, double, double) { return std::fabs(xx); }},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " component " << c.component);
    set_option(102, c.layout);
    select({quad}, {1});
    int count = 1;
    ASSERT_EQ(evaluate(3, 0, count, header(3, c.component, kPoints, 2)), 0);
    const Record r = record(++number);
    ASSERT_TRUE(r.exists);
    ASSERT_EQ(r.y.size(), static_cast<size_t>(kPoints));
    for (int p = 1; p <= kPoints; ++p) {
      const Tensor t = in_measuring_system(m.data(), recovered(quad, 0, p), false);
      const double want = c.want(t[0], t[1], t[2]);
      EXPECT_NEAR(r.y[static_cast<size_t>(p - 1)], want, 1e-5 * (1.0 + std::fabs(want))) << p;
    }
  }
}

TEST_F(DeterministicArea, ComplexValuesOfAFrequencyEvent) {
  const int quad = RecoveryModal::kQuad;
  set_option(103, 1);
  script().data_type = 5;  // (v, v/2) per value
  const auto m = m_of(quad, 0, 2);
  for (const int component : {1, 12}) {
    select({quad}, {1});
    int count = 1;
    ASSERT_EQ(evaluate(3, 0, count, header(3, component, kPoints, 5)), 0);
  }
  const Record xx = record(1), principal = record(2);
  ASSERT_EQ(xx.y.size(), 2u * kPoints);
  ASSERT_EQ(principal.y.size(), 2u * kPoints);
  for (int p = 1; p <= kPoints; ++p) {
    const Tensor t = in_measuring_system(m.data(), recovered(quad, 0, p), false);
    EXPECT_NEAR(xx.y[2 * (p - 1)], t[0], 1e-5 * (1 + std::fabs(t[0])));
    EXPECT_NEAR(xx.y[2 * (p - 1) + 1], 0.5 * t[0], 1e-5 * (1 + std::fabs(t[0])));
    // Real and imaginary parts in phase: the peak over the phase is the
    // principal value of the magnitude tensor, at angle atan(1/2).
    const double r = std::hypot(0.5 * (t[0] - t[2]), t[1]), p1 = 0.5 * (t[0] + t[2]) + r;
    const double peak = std::hypot(p1, 0.5 * p1);
    EXPECT_NEAR(std::hypot(principal.y[2 * (p - 1)], principal.y[2 * (p - 1) + 1]), peak, 2e-3 * peak) << p;
  }
}

TEST_F(DeterministicArea, FailuresAndCancel) {
  const int quad = RecoveryModal::kQuad, tria = 102;
  // A component without a label, and a recovery failure.
  select({quad, tria}, {99});
  int count = 1;
  EXPECT_EQ(evaluate(3, 0, count, header(3, 7, kPoints, 2)), st::kInvalid);
  EXPECT_FALSE(record(1).exists);
  script().statuses = {{{tria, 0}, 3802508}};
  count = 1;
  EXPECT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), 3802508);
  EXPECT_FALSE(record(1).exists);
  // A recovery matrix that is not a tensor.
  script().statuses.clear();
  script().rows = 5;
  count = 1;
  EXPECT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), st::kInvalid);
  script().rows = 6;
  // An output file the writer may not write: 5309.
  { std::ofstream(afu_) << "not a function file"; }
  Xrecord_eval_index = 0;
  count = 1;
  EXPECT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), st::kInvalid);
  std::remove(afu_.c_str());
  // A cancel during the loop: nothing written, status 0.
  Xrecord_eval_index = 0;
  vorsk::test::ScriptedRecovery& s = script();
  s.calls.clear();
  s.value = [](int, int, int, int) {
    TQ_SOLVE_callback_data.cancel = 1;
    return 1.0f;
  };
  count = 1;
  EXPECT_EQ(evaluate(3, 0, count, header(3, 1, kPoints, 2)), 0);
  EXPECT_EQ(s.calls.size(), 1u);  // the tria was not asked any more
  EXPECT_FALSE(record(1).exists);
}

// ---- the random area ---------------------------------------------------------------------------

using cf = std::complex<double>;

// A PSD record holds `want` to 2e-5 of its largest value.
void expect_psd(const Record& r, const std::vector<double>& want) {
  ASSERT_TRUE(r.exists);
  ASSERT_EQ(r.y.size(), want.size());
  double size = 0.0;
  for (double v : want) size = std::max(size, std::fabs(v));
  ASSERT_GT(size, 0.0);
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(r.y[k], want[k], 2e-5 * size) << k;
}

TEST_F(RandomArea, PsdOfEveryInputPairFromTheModalSums) {
  const int quad = RecoveryModal::kQuad, hexa = RecoveryModal::kHexa;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pairs;
  };
  int number = 0;
  for (const Case& c : {Case{"one input", {{1, 1}}}, Case{"with a cross pair", {{1, 1}, {1, 2}, {2, 2}}},
                        Case{"cross pair alone", {{3, 1}}}}) {
    SCOPED_TRACE(c.what);
    spectra(c.pairs);
    for (const auto& [component, q] : {std::pair{1, 0}, std::pair{4, 1}, std::pair{11, -1}}) {
      select({quad, hexa}, {3});
      const std::vector<double> want = expected_psd(q);
      select({quad, hexa}, {3});
      int count = 1;
      ASSERT_EQ(evaluate(3, 1, count, header(3, component, lines_, 2)), 0);
      EXPECT_EQ(count, 1);
      EXPECT_EQ(Xncnvrt, 11);
      EXPECT_FALSE(fixture.shape(1015).exists);  // not kept
      SCOPED_TRACE(component);
      expect_psd(record(++number), want);
    }
  }
}

// Without force spectra the inputs are the enforced accelerations (102, two
// of the event): participation 201 and each input's transfer function less
// its quasi-static term, the input's column of the enforced-motion table
// over (2 pi f)^2.
TEST_F(RandomArea, PsdUnderEnforcedAccelerationFromTheModalSumsAndTheQuasiStaticTerm) {
  const int quad = RecoveryModal::kQuad, hexa = RecoveryModal::kHexa;
  ASSERT_EQ(event.header3(27), 2);
  // Participation of the accelerations, other than the forces' (202).
  for (size_t k = 0; k < participation_.size(); ++k) participation_[k] = 0.7f - 0.15f * static_cast<float>(k);
  put(201, 2, modes_, 2, participation_.data());
  select({quad, hexa}, {3});
  const auto psi = table(2);
  ASSERT_EQ(psi.size(), 2u);
  EXPECT_NE(psi[1][0], 0.0f) << "the enforced motion of DOF 13 stresses the area";
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pairs;
    int component, q;
  };
  const Case cases[] = {
      {"one input, xx", {{2, 2}}, 1, 0},
      {"both inputs and their cross pair, xy", {{1, 1}, {1, 2}, {2, 2}}, 4, 1},
      {"cross pair alone, yy", {{2, 1}}, 2, 2},
      {"both inputs, von Mises", {{2, 2}, {2, 1}}, 11, -1},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spectra(c.pairs, 102);
    select({quad, hexa}, {3});
    const std::vector<double> want = expected_psd(c.q, true);
    select({quad, hexa}, {3});
    int count = 1;
    ASSERT_EQ(evaluate(3, 1, count, header(3, c.component, lines_, 2)), 0);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(fixture.shape(1014).exists);  // not kept
    expect_psd(record(++number), want);
  }
}

TEST_F(RandomArea, SeveralPassesGiveTheValuesOfOne) {
  const int quad = RecoveryModal::kQuad, hexa = RecoveryModal::kHexa;
  lines(200);
  spectra({{1, 1}, {1, 2}, {2, 2}, {3, 3}});
  const auto run = [&](long free_words) {
    select({quad, hexa}, {3});
    const int offset = header(3, 16, lines_, 2);
    int mark = 0;
    DSTMARK(&mark);
    const long have = vorsk::recovery::free_work_words();
    if (free_words > 0 && have > free_words) {
      const int one = 1;
      int size = static_cast<int>(have - free_words), at = 0, status = 0;
      DSTALLO(&one, &size, &at, &status);
    }
    int count = 1;
    const int status = evaluate(3, 1, count, offset);
    DSTREL(&mark);
    return status;
  };
  ASSERT_EQ(run(0), 0);
  const Record whole = record(1);
  ASSERT_TRUE(whole.exists);
  // One pass of the 200 lines needs about 8 500 words; these stores hold
  // from about 25 to 160 lines a pass.
  int number = 1;
  for (long words : {1500L, 2600L, 4100L, 7000L}) {
    SCOPED_TRACE(words);
    ASSERT_EQ(run(words), 0);
    const Record r = record(++number);
    ASSERT_TRUE(r.exists);
    ASSERT_EQ(r.y.size(), whole.y.size());
    for (size_t k = 0; k < whole.y.size(); ++k) EXPECT_EQ(r.y[k], whole.y[k]) << k;
  }
  // A store that cannot hold the area's tables: 3081, nothing written.
  EXPECT_EQ(run(1000), st::kWorkStoreExhausted);
  EXPECT_FALSE(record(number + 1).exists);
}

TEST_F(RandomArea, WhatTheDriverIsHandedBack) {
  spectra({{1, 1}});
  // An element whose stresses recovery does not serve: nothing solved is no
  // failure of the area, the count says it.
  set_option(103, 1);
  select({RecoveryModal::kSpring}, {5});
  int count = 1;
  EXPECT_EQ(evaluate(3, 1, count, header(3, 1, lines_, 2)), 0);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(record(1).exists);
  // A component the area does not form: 5309.
  set_option(103, 0);
  select({RecoveryModal::kQuad}, {3});
  count = 1;
  EXPECT_EQ(evaluate(3, 1, count, header(3, 7, lines_, 2)), st::kInvalid);
  // No excitation records.
  Xihdfld3[25] = Xihdfld3[26] = 0;
  count = 1;
  EXPECT_EQ(evaluate(3, 1, count, header(3, 1, lines_, 2)), st::kInvalid);
  EXPECT_FALSE(record(1).exists);
}

// Strength of a random event on the same recovery (excitation-PSD method):
// the quad's value is the peak factor times its largest RMS von Mises stress
// over the corner nodes, over p percent of the yield stress; the factor is 3
// unless the options give one.
TEST_F(RandomArea, StrengthWithTheDefaultPeakFactor) {
  const int quad = RecoveryModal::kQuad;
  spectra({{1, 1}, {2, 2}, {1, 2}});
  Xihdfld3[10] = 2;  // excitation-PSD method
  Xevalmsk = 2;
  set_option(11, 1);   // yield check
  set_option(26, 1);   // von Mises
  set_option(27, 3);   // per node
  set_option(300, 1);  // contours in memory
  vorsk::set_float_field(Xiopfld2, 11, 80.0f);
  vorsk::set_float_field(Xiopfld2, 12, 250.0f);
  Xirdpnt[0] = Xirdpnt[1] = -1;
  Xirdpnt[2] = 1;
  // The largest RMS von Mises stress of the corner nodes.
  int cls = 0, corners = 0, type = 0, order = 0, code = 0, nodes[40] = {};
  const int corner_mode = 0, copy = 1;
  DUELINF(nullptr, nullptr, &quad, &cls, nullptr, &corners, &corner_mode, nodes, &copy, nullptr, &type, &order, &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(corners, 4);
  float largest = 0.0f;
  for (int k = 0; k < corners; ++k) {
    Xielmid = quad;
    Xelmtyp_FTN = cls;
    Xelemndidx = k;
    const int context = 0, ev = 0, result_code = 2, conversion = 11, output = 21, selection = 0, component = 11,
              option = -2, matrix = 999;
    float values[64] = {}, direction[3] = {};
    int n = 0, status = -1;
    EVNRSPR(&context, fixture.memory(), &ev, &result_code, &conversion, &output, &quad, &corners, &nodes[k], &cls,
            &selection, &component, &option, &matrix, values, direction, &n, &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; ++i) largest = std::max(largest, values[i]);
  }
  ASSERT_GT(largest, 0.0f);
  std::vector<int> ids(static_cast<size_t>(std::max(Xnmevlem, 1)), 0);
  ids[0] = quad;
  for (const float factor : {0.0f, 2.0f}) {
    SCOPED_TRACE(factor);
    vorsk::set_float_field(Xiopfld2, 14, factor);
    tq_contour_result_create(&Xcontour_result);
    op2_add_data_create(&Xop2wtpm);
    Xop2wtpm->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
    OP2_init_virtual_IDENT148(Xop2wtpm->ident);
    const int context = 0, ev = 0, one = 1;
    int nreq = 1, status = -1, list[10] = {1};
    EVNESRR(&context, fixture.memory(), &ev, &nreq, list, ids.data(), &one, &status);
    EXPECT_EQ(status, 0);
    float value = -1.0f;
    if (Xcontour_result != nullptr && Xcontour_result->count == 1 && Xcontour_result->steps[0].element_count == 1) {
      const auto* entries =
          static_cast<const TQ_contour_element_s*>(Xcontour_result->steps[0].tables[TQ_CONTOUR_STRENGTH]);
      if (entries != nullptr && entries[0].id == quad) value = entries[0].values[0];
    }
    TQ_contour_result_free(Xcontour_result);
    Xcontour_result = nullptr;
    OP2_wrt_param_free(Xop2wtpm);
    Xop2wtpm = nullptr;
    const float peak = factor > 0.0f ? factor : 3.0f;
    EXPECT_NEAR(value, peak * largest * 100.0f / (80.0f * 250.0f), 1e-5f * peak * largest);
  }
}

}  // namespace
