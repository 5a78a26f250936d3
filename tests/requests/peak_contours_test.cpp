// Peak, random and response-spectrum contours on the scripted recovery: the
// blocks of matrix 2005 per kind, layer and beam point, the option fields set
// around each recovery, the coordinate option checks and the peak rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "korba/korba.h"
#include "op2_fixture.hpp"
#include "quillet/quillet.h"
#include "scripted_recovery.hpp"
#include "tarnis/tarnis.h"
#include "test_host.hpp"
#include "vorsk/toolkit.h"

namespace {

namespace st = vorsk::status;
using vorsk::test::script;
using vorsk::test::set_header3;
using vorsk::test::set_header4;
using vorsk::test::set_option;

OP2_ele_info_s element(int id, int type, int dimension, std::vector<int> nodes) {
  return vorsk::test::element_entry(id, type, dimension, nodes);
}

const std::vector<OP2_ele_info_s>& elements() {
  static const std::vector<OP2_ele_info_s> table = {
      element(501, 67, 3, {1, 2, 3}), element(502, 33, 2, {1, 2}), element(504, 34, 1, {7, 8}),
      element(505, 102, -2, {7, 8}),
  };
  return table;
}

enum class Evaluator { kPeak, kRandom, kSpectrum };

class PeakContours : public vorsk::test::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    vorsk::test::use_scripted_recovery(mem());
    Xnmevlem = static_cast<int>(elements().size());
    Xeleinfo = const_cast<OP2_ele_info_s*>(elements().data());
    Xanalmsk = 3;
    set_header3(2, 3);
  }
  void TearDown() override {
    Xeleinfo = nullptr;
    Xnmevlem = 0;
    RequestsTest::TearDown();
  }
  int run(Evaluator e, int kind, const std::vector<int>& ids, int output = 21) {
    const int context = 0, event = 0, n = 1, count = static_cast<int>(ids.size()), flags[4] = {1, 0, 0, 0};
    int status = -1;
    switch (e) {
      case Evaluator::kPeak: EVNEVPK(&context, mem(), &kind, &event, &n, flags, ids.data(), &count, &status); break;
      case Evaluator::kRandom:
        EVNERRS(&context, mem(), &kind, &event, &n, flags, ids.data(), &count, &output, &status);
        break;
      case Evaluator::kSpectrum: EVNERPK(&context, mem(), &kind, &event, &n, flags, ids.data(), &count, &status); break;
    }
    return status;
  }
};

// Value of component i of a unit as each evaluator stores it: the peak over
// the event of row i (rows of stress and shell resultants in the order of the
// components) or the value block of component code `code`.
float stored_value(Evaluator e, int id, int point, int row, int code) {
  if (e == Evaluator::kPeak) return script().value(id, point, row, script().columns);
  return script().value(id, point, code, 1);
}

TEST_F(PeakContours, BlocksOfEveryKind) {
  using Block = std::array<int, 5>;  // block, id, point, row of the peak, code of the value block
  struct Case {
    const char* what;
    Evaluator evaluator;
    int kind;
    std::vector<std::pair<int, int>> options;
    std::vector<int> ids;
    std::vector<int> stored;
    std::vector<Block> written;
    std::vector<std::pair<int, int>> zeros;  // (block, id) written as zeros or never written
    int calls;
    std::vector<int> layer_fields;  // field 64 during each call, when checked
  };
  const Case cases[] = {
      {"peak displacement, x only", Evaluator::kPeak, 1, {{231, 10000000}}, {3, 4}, {3, 4},
       {{1, 3, 0, 1, 1}, {1, 4, 0, 1, 1}}, {{2, 3}, {6, 3}, {2, 4}}, 2, {}},
      {"peak shell stress, second layer only", Evaluator::kPeak, 3, {{232, 11111110}, {297, 2}}, {502}, {502},
       {{8, 502, 1, 1, 1}, {9, 502, 1, 2, 4}, {10, 502, 1, 3, 2}, {11, 502, 1, 4, 5}, {12, 502, 1, 5, 6},
        {13, 502, 1, 6, 3}, {22, 502, 2, 1, 1}, {27, 502, 2, 6, 3}},
       {{1, 502}, {7, 502}, {15, 502}, {21, 502}}, 2, {3, 3}},
      {"peak beam stress, third point only", Evaluator::kPeak, 3, {{232, 10000000}, {298, 3}}, {504}, {504},
       {{3, 504, 7, 1, 1}, {17, 504, 8, 1, 1}}, {{1, 504}, {2, 504}, {4, 504}, {15, 504}}, 2, {}},
      {"peak beam stress, neither component 1 nor 7", Evaluator::kPeak, 3, {{232, 1000000}, {298, 3}}, {504},
       {504}, {}, {{3, 504}, {17, 504}}, 2, {}},
      {"peak solid stress; an element of a class stress does not take", Evaluator::kPeak, 3, {{232, 100000}},
       {505, 501}, {501}, {{3, 501, 1, 3, 2}, {17, 501, 2, 3, 2}, {31, 501, 3, 3, 2}},
       {{1, 501}, {2, 501}, {4, 501}}, 3, {}},
      {"RMS shell stress, both layers, all components", Evaluator::kRandom, 3, {{252, 11111110}}, {502}, {502},
       {{1, 502, 1, 0, 1}, {2, 502, 1, 0, 4}, {6, 502, 1, 0, 3}, {7, 502, 1, 0, 11}, {8, 502, 1, 0, 1},
        {13, 502, 1, 0, 3}, {15, 502, 2, 0, 1}, {27, 502, 2, 0, 3}, {28, 502, 2, 0, 11}},
       {}, 28, {1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3}},
      {"RMS element force of a line element and a class -2 one", Evaluator::kRandom, 4, {{253, 100100}},
       {504, 505}, {504, 505}, {{3, 504, 7, 0, 3}, {6, 504, 7, 0, 6}, {9, 504, 8, 0, 3}, {12, 505, 8, 0, 6}},
       {{1, 504}, {4, 505}, {13, 504}}, 8, {}},
      {"spectrum shell resultant: component numbers as codes", Evaluator::kSpectrum, 5, {{234, 11111111}}, {502},
       {502}, {{1, 502, 1, 0, 1}, {4, 502, 1, 0, 4}, {8, 502, 1, 0, 8}, {16, 502, 2, 0, 8}}, {{17, 502}}, 16, {}},
      {"spectrum acceleration, unrequested components are zero", Evaluator::kSpectrum, 2, {{231, 1}}, {9}, {9},
       {}, {{1, 9}, {6, 9}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    for (const auto& [field, value] : c.options) set_option(field, value);
    vorsk::test::use_scripted_recovery(mem());
    script().rows = 6;
    script().columns = c.evaluator == Evaluator::kPeak ? 4 : 1;
    ASSERT_EQ(run(c.evaluator, c.kind, c.ids), 0);
    ASSERT_EQ(script().written.size(), 1u);
    const auto& w = script().written[0];
    EXPECT_EQ(w.ids, c.stored);
    EXPECT_EQ(w.form, c.evaluator == Evaluator::kRandom ? 21 : 31);
    EXPECT_EQ(w.kind, c.kind);
    EXPECT_EQ(static_cast<int>(script().calls.size()), c.calls);
    auto column_of = [&](int id) {
      return static_cast<int>(std::find(c.stored.begin(), c.stored.end(), id) - c.stored.begin()) + 1;
    };
    for (const auto& [block, id, point, row, code] : c.written)
      EXPECT_EQ(w.at(block, column_of(id)), stored_value(c.evaluator, id, point, row, code)) << "block " << block;
    for (const auto& [block, id] : c.zeros) EXPECT_EQ(w.at(block, column_of(id)), 0.0f) << "block " << block;
    if (!c.layer_fields.empty()) {
      ASSERT_EQ(script().calls.size(), c.layer_fields.size());
      for (size_t i = 0; i < c.layer_fields.size(); ++i) EXPECT_EQ(script().calls[i].layer_field, c.layer_fields[i]);
    }
  }
}

// Field 82 is checked when each evaluator checks it: the peaks after the
// items, the random contours before anything, the spectrum contours before
// the elements and again before writing.
TEST_F(PeakContours, CoordinateOption) {
  struct Case {
    Evaluator evaluator;
    int kind;
    int field82;
    std::vector<int> ids;
    int status;
    int calls;
    int coordinates;  // handed to the recovery, when it is called
  };
  const Case cases[] = {
      {Evaluator::kPeak, 1, 1, {3, 4}, st::kInvalid, 2, 0},
      {Evaluator::kRandom, 1, 2, {3, 4}, st::kInvalid, 0, 0},
      {Evaluator::kRandom, 4, -1, {504}, 0, 12, -3},
      {Evaluator::kRandom, 4, 0, {504}, 0, 12, -2},
      {Evaluator::kRandom, 1, -1, {3}, 0, 6, -1},
      {Evaluator::kSpectrum, 1, 3, {3, 4}, st::kInvalid, 12, -1},
      {Evaluator::kSpectrum, 4, 3, {504}, st::kInvalid, 0, 0},
      {Evaluator::kSpectrum, 4, -1, {504}, 0, 12, -3},
      {Evaluator::kSpectrum, 4, 0, {504}, 0, 12, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.evaluator) << " kind " << c.kind << " field 82 "
                                      << c.field82);
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    set_option(82, c.field82);
    for (const int field : {231, 233, 251, 253}) set_option(field, 11111111);
    vorsk::test::use_scripted_recovery(mem());
    EXPECT_EQ(run(c.evaluator, c.kind, c.ids), c.status);
    EXPECT_EQ(static_cast<int>(script().calls.size()), c.calls);
    EXPECT_EQ(script().written.empty(), c.status != 0);
    for (const auto& call : script().calls) {
      if (c.evaluator != Evaluator::kPeak) {
        EXPECT_EQ(call.coordinates, c.coordinates);
      }
    }
  }
}

TEST_F(PeakContours, ItemsPassedOverAndFailures) {
  // -996 at an element's second result point: the next element takes its column.
  set_option(253, 10000000);
  script().statuses[{504, 8}] = st::kNothingSolvedInternal;
  ASSERT_EQ(run(Evaluator::kRandom, 4, {504, 505}, 22), 0);
  ASSERT_EQ(script().written.size(), 1u);
  EXPECT_EQ(script().written[0].ids, (std::vector<int>{505}));
  EXPECT_EQ(script().written[0].form, 22);
  EXPECT_EQ(script().calls.back().output, 22);
  EXPECT_EQ(script().written[0].at(1, 1), script().value(505, 7, 1, 1));

  // No item stored; not requested; a kind outside 1-5.
  vorsk::test::use_scripted_recovery(mem());
  script().statuses[{3, 0}] = st::kNothingSolvedInternal;
  set_option(231, 10000000);
  EXPECT_EQ(run(Evaluator::kSpectrum, 1, {3}), st::kNoNodesOrElements);
  EXPECT_EQ(run(Evaluator::kPeak, 1, {}), 0);
  EXPECT_EQ(run(Evaluator::kRandom, 6, {3}), st::kInvalid);
  EXPECT_TRUE(script().written.empty());
  EXPECT_FALSE(exists(2005));

  // A peak that cannot be formed on a node is a failure, not the last peak.
  vorsk::test::use_scripted_recovery(mem());
  script().rows = 3;
  EXPECT_EQ(run(Evaluator::kPeak, 1, {3}), st::kInvalid);
  EXPECT_TRUE(script().written.empty());
}

int cancel_seen = 0;
int cancel_second(int, void* data, void*) {
  if (++cancel_seen == 2) static_cast<TQ_SOLVE_progress_callback_data_s*>(data)->cancel = 1;
  return 0;
}

// A cancel from a progress callback ends the kind with status 0 and nothing written.
TEST_F(PeakContours, CancelWritesNothing) {
  TQ_SOLVE_add_callback_reasons();
  CALLBACK_register(TQ_SOLVE_update_reason, cancel_second, nullptr);
  set_option(231, 11111111);
  set_option(253, 11111111);
  for (const Evaluator e : {Evaluator::kPeak, Evaluator::kRandom, Evaluator::kSpectrum}) {
    vorsk::test::use_scripted_recovery(mem());
    cancel_seen = 0;
    TQ_SOLVE_callback_data.cancel = 0;
    TQ_SOLVE_callback_data.total = 1;
    EXPECT_EQ(run(e, 1, {3, 4}), 0);
    EXPECT_TRUE(script().written.empty());
    EXPECT_TRUE(script().calls.empty());
    EXPECT_FALSE(exists(2005));
  }
  CALLBACK_unregister(TQ_SOLVE_update_reason, cancel_second, nullptr);
}

// The peak rule over the event, and the same peaks whether one component or
// all are reduced, in one column block or two.
TEST_F(PeakContours, PeakRule) {
  struct Case {
    const char* what;
    int data_type;
    int columns;
    std::function<float(int r, int c)> value;
    float peak;  // of row 1
  };
  const Case cases[] = {
      {"the first of equal magnitudes keeps its sign", 2, 4,
       [](int r, int c) { return static_cast<float>(r) * std::array{3.0f, -5.0f, 5.0f, 4.0f}[c - 1]; }, -5.0f},
      {"complex values give their largest magnitude", 5, 3,
       [](int r, int c) { return static_cast<float>(r) * std::array{1.0f, -4.0f, 2.0f}[c - 1]; },
       4.0f * std::sqrt(1.25f)},
      {"4097 points, peak in the second block", 2, 4097,
       [](int r, int c) { return static_cast<float>(r) * (c == 4097 ? -9.0f : static_cast<float>(c % 7)); }, -9.0f},
      {"4097 points, peak in the first block", 2, 4097,
       [](int r, int c) { return static_cast<float>(r) * (c == 1 ? 9.0f : static_cast<float>(c % 7)); }, 9.0f},
      {"ties far apart: the first of them", 2, 61,
       [](int r, int c) { return static_cast<float>(r) * (c % 9 == 0 ? (c % 2 == 0 ? 7.0f : -7.0f) : 1.0f); }, -7.0f},
      {"a NaN is never taken", 2, 12,
       [](int r, int c) { return c % 5 == 2 ? NAN : static_cast<float>(r) * (c == 11 ? -3.0f : 1.0f); }, -3.0f},
      {"a NaN first stays", 2, 12, [](int r, int c) { return c == 1 ? NAN : static_cast<float>(r * c); }, NAN},
      {"complex, 4097 points, peak in the second block", 5, 4097,
       [](int r, int c) { return static_cast<float>(r) * (c == 4097 ? -9.0f : static_cast<float>(c % 7)); },
       9.0f * std::sqrt(1.25f)},
      {"complex, a NaN is never taken", 5, 12,
       [](int r, int c) { return c % 5 == 2 ? NAN : static_cast<float>(r) * (c == 11 ? -3.0f : 1.0f); },
       3.0f * std::sqrt(1.25f)},
      {"complex, a NaN first stays", 5, 12, [](int r, int c) { return c == 1 ? NAN : static_cast<float>(r * c); },
       NAN},
  };
  auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-6f * std::fabs(b); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    set_option(231, 11111100);
    vorsk::test::use_scripted_recovery(mem());
    script().data_type = c.data_type;
    script().columns = c.columns;
    script().value = [&](int, int, int r, int col) { return c.value(r, col); };
    ASSERT_EQ(run(Evaluator::kPeak, 1, {3}), 0);
    const auto& w = script().written.at(0);
    EXPECT_TRUE(same(w.at(1, 1), c.peak)) << w.at(1, 1);
    // Each component on its own through EVNCAPK on the same response.
    const int context = 0, kind = 1, matrix = 999, node = 3, element = 0, rows = 6, flags[4] = {};
    int done = 0, status = -1, count = 0, per_point = 0;
    int type = c.data_type, form = 3, code = 0;
    DUHCRE(mem(), &matrix, &type, &form, &rows, &c.columns, &code);
    std::vector<float> values;
    for (int col = 1; col <= c.columns; ++col)
      for (int r = 1; r <= rows; ++r) {
        values.push_back(c.value(r, col));
        if (c.data_type == 5) values.push_back(0.5f * c.value(r, col));
      }
    ASSERT_EQ(write_all(matrix, c.data_type, values), 0);
    for (int component = 1; component <= 6; ++component) {
      float peak = 0.0f;
      EVNCAPK(&context, mem(), &kind, flags, &matrix, &node, &element, &count, &component, &peak, &rows, &per_point,
              &status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(count, 1);
      EXPECT_EQ(per_point, 1);
      EXPECT_TRUE(same(w.at(component, 1), peak)) << component << " " << peak;
      ++done;
    }
    EXPECT_EQ(done, 6);
    int keep = 0;
    DUHKIL(mem(), &matrix, &keep, &code);
  }
}

// The von Mises peak of a harmonic stress is its peak over the cycle,
// sqrt((z^H Q z + |z^T Q z|) / 2), then the largest over the frequencies:
// xx = 1, yy = i reaches sqrt(1.5) (the complex modulus is 1); in phase,
// xx = 3 + 4i, it is the modulus 5.
TEST_F(PeakContours, HarmonicVonMisesIsThePeakOverTheCycle) {
  const int context = 0, kind = 3, matrix = 999, node = 1, element = 501, rows = 6, flags[4] = {}, component = 11;
  int type = 5, form = 3, columns = 2, code = 0;
  DUHCRE(mem(), &matrix, &type, &form, &rows, &columns, &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(write_all(matrix, 5, std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,  // quadrature
                                                    0.6f, 0.8f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            0);
  int count = 0, per_point = 0, status = -1;
  float peak = 0.0f;
  EVNCAPK(&context, mem(), &kind, flags, &matrix, &node, &element, &count, &component, &peak, &rows, &per_point,
          &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(peak, std::sqrt(1.5f), 1e-6f);
  ASSERT_EQ(write_all(matrix, 5, std::vector<float>{3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // in phase
                                                    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
            0);
  EVNCAPK(&context, mem(), &kind, flags, &matrix, &node, &element, &count, &component, &peak, &rows, &per_point,
          &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(peak, 5.0f, 1e-5f);
  int keep = 0;
  DUHKIL(mem(), &matrix, &keep, &code);
}

// Acceleration peaks of a time event from a displacement history by two
// differences over the whole event, bounded by the points the response has.
TEST_F(PeakContours, SecondDifference) {
  Xanalmsk = 1;
  set_header3(2, 1);
  set_header3(3, 1);
  set_header3(54, 10);
  set_header4(1, 0.0f);
  set_header4(2, 1.0f);
  set_header4(6, 0.0f);
  set_header4(7, 1.0f);
  set_option(39, 1);
  set_option(231, 10000000);
  for (const int columns : {11, 5}) {
    SCOPED_TRACE(columns);
    vorsk::test::use_scripted_recovery(mem());
    script().columns = columns;
    script().value = [](int, int, int, int c) {
      const float t = 0.1f * static_cast<float>(c - 1);
      return 3.0f * t * t;
    };
    ASSERT_EQ(run(Evaluator::kPeak, 1, {3}), 0);
    EXPECT_NEAR(script().written.at(0).at(1, 1), 6.0f, 1e-3f);
  }
  // An output range that does not cover the event.
  set_header4(7, 0.5f);
  vorsk::test::use_scripted_recovery(mem());
  script().columns = 11;
  EXPECT_EQ(run(Evaluator::kPeak, 1, {3}), st::kInvalid);
}

}  // namespace

namespace {

// Through the contour writer into the in-memory result: the RMS components
// that the random field selects are the ones written, whatever the peak field holds.
TEST_F(PeakContours, RandomContourInMemory) {
  set_option(300, 1);
  set_option(251, 10100000);
  set_option(231, 0);
  tq_contour_result_create(&Xcontour_result);
  TQ_OP2_add_data_s* data = nullptr;
  op2_add_data_create(&data);
  data->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
  OP2_init_virtual_IDENT148(data->ident);
  Xop2wtpm = data;
  Xanalmsk = 4;
  set_header3(2, 4);
  script().pass_to_writer = true;
  const int status = run(Evaluator::kRandom, 1, {3, 4});
  Xop2wtpm = nullptr;
  OP2_wrt_param_free(data);
  ASSERT_EQ(status, 0);
  ASSERT_NE(Xcontour_result, nullptr);
  ASSERT_EQ(Xcontour_result->count, 1);
  const auto* nodes = static_cast<const TQ_contour_node_s*>(Xcontour_result->steps[0].tables[TQ_CONTOUR_DISPLACEMENT]);
  ASSERT_NE(nodes, nullptr);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const int id = 3 + i;
    EXPECT_EQ(nodes[i].id, id);
    EXPECT_FLOAT_EQ(nodes[i].values[0], script().value(id, 0, 1, 1));
    EXPECT_FLOAT_EQ(nodes[i].values[1], 0.0f);
    EXPECT_FLOAT_EQ(nodes[i].values[2], script().value(id, 0, 3, 1));
    EXPECT_FLOAT_EQ(nodes[i].values[3], 0.0f);
  }
  TQ_contour_result_free(Xcontour_result);
  Xcontour_result = nullptr;
}

}  // namespace

// Element forces in the element's axes: the forces (codes 1-3) and the
// moments (4-6) each turned by the element's transformation, the peak over
// the event by magnitude with its sign. Shell 101 of the small modal model
// has its material system turned by 30 degrees about z: field 82 = -1 turns
// by it, field 0 leaves a shell's values as they are.
class PeakElementForce : public vorsk::test::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    std::filesystem::create_directory(dir_.path() / "pmstructures");
    ::setenv("PMRX_BASE_DIR", dir_.path().c_str(), 1);
    file_ = dir_.file("forces.op2");
    ASSERT_EQ(quillet::write_modal_file(file_, vorsk::test::small_modal_model()), 0);
    ASSERT_EQ(OP2_open_output2_file(file_.c_str(), 1, &Xpfcptr1), 0);
    Xeleinfo = nullptr;
    Xnmevlem = 0;
  }
  void TearDown() override {
    TQ_ZMK_terminate();
    OP2_close_output2_file(Xpfcptr1);
    Xpfcptr1 = nullptr;
    TARNIS_reset();
    ::unsetenv("PMRX_BASE_DIR");
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    RequestsTest::TearDown();
  }
  vorsk::test::HostCapture host_;
  vorsk::test::ScratchDir dir_;
  std::string file_;
};

TEST_F(PeakElementForce, ForcesAndMomentsTurnedToTheElementAxes) {
  // Three points of the event: forces (fx, fy, fz) and moments (mx, my, mz).
  const std::vector<std::array<float, 6>> points = {
      {10.0f, 0.0f, 1.0f, 0.0f, 2.0f, -1.0f},
      {0.0f, -8.0f, -3.0f, 4.0f, 4.0f, 0.5f},
      {6.0f, 9.0f, 2.0f, -6.0f, 0.0f, 0.25f},
  };
  const double c = std::sqrt(3.0) / 2.0, s = 0.5;  // cos 30, sin 30
  // Turned by rows (c s 0; -s c 0; 0 0 1), by hand:
  //   x:  8.660254, -4, 9.696152        y: -5, -6.928203, 4.794229
  //   mx: 1, 5.464102, -5.196152        my: 1.732051, 1.464102, 3
  // (turned by the transpose the peaks of x, y, mx and my would differ).
  struct Case {
    int field82;
    std::array<double, 6> peaks;
  };
  const Case cases[] = {
      {-1, {6 * c + 9 * s, -8 * c, -3.0, 4 * c + 4 * s, 6 * s, -1.0}},
      {0, {10.0, 9.0, -3.0, -6.0, 4.0, -1.0}},
  };
  const int matrix = 999, rows = 6, columns = static_cast<int>(points.size());
  int type = 2, form = 3, code = 0;
  DUHCRE(mem(), &matrix, &type, &form, &rows, &columns, &code);
  ASSERT_EQ(code, 0);
  std::vector<float> values;
  for (const auto& p : points) values.insert(values.end(), p.begin(), p.end());
  ASSERT_EQ(write_all(matrix, 2, values), 0);
  const int context = 0, kind = 4, element = vorsk::test::RecoveryModal::kQuad, point = 1, flags[4] = {};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.field82);
    set_option(82, k.field82);
    for (int component = 1; component <= 6; ++component) {
      float peak = -99.0f;
      int count = 0, per_point = 0, status = -1;
      EVNCAPK(&context, mem(), &kind, flags, &matrix, &point, &element, &count, &component, &peak, &rows, &per_point,
              &status);
      ASSERT_EQ(status, 0) << component;
      EXPECT_NEAR(peak, k.peaks[static_cast<size_t>(component - 1)], 1e-5) << component;
    }
  }
}
