// Strength contours of a frequency event on the real recovery of a NASTRAN
// modal file: the value of the quad is its largest von Mises peak over the cycle,
// over nodes and lines, over p percent of the allowable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "base/base.hpp"
#include "evaluation_host.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "quillet/quillet.h"
#include "recovery/recovery.hpp"
#include "recovery_fixture.hpp"
#include "requests/requests.hpp"
#include "kernels/kernels.hpp"
#include "vorsk/output.h"
#include "vorsk/state.h"

namespace {

using vorsk::test::EventInput;
using vorsk::test::RecoveryFixture;
namespace st = vorsk::status;

constexpr int kModes = 3;
constexpr int kQuad = 6;

class StrengthOfAFrequencyEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = vorsk::test::shared_fixtures();
    const std::string root = dir ? (*dir / "nastran").string() : "";
    if (!dir || !std::ifstream(root + "/mode_solid_shell_bar.op2")) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    fixture = std::make_unique<RecoveryFixture>(root + "/mode_solid_shell_bar.op2");
    ASSERT_EQ(fixture->status(), 0);
    event.header3(2) = 3;
    event.header3(3) = 1;
    vorsk::test::add_nastran_modes(event, kModes);
    event.int_options[10] = 1;   // yield check
    event.int_options[26] = 3;   // per node
    event.int_options[25] = 1;   // von Mises
    event.int_options[299] = 1;  // contours in memory
    fixture->select(event, 2, 5, 11);
    vorsk::set_float_field(Xiopfld2, 11, 80.0f);
    vorsk::set_float_field(Xiopfld2, 12, 250.0f);
    vorsk::set_float_field(Xiopfld2, 13, 400.0f);
    Xirdpnt[0] = Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
    const std::complex<float> q[2][kModes] = {{{1.0f, 0.5f}, {-0.25f, 2.0f}, {0.125f, -1.0f}},
                                              {{0.0f, 1.0f}, {3.0f, 0.0f}, {-0.5f, -0.5f}}};
    std::vector<float> by_columns;
    for (int j = 0; j < kModes; ++j)
      for (int i = 0; i < 2; ++i) by_columns.insert(by_columns.end(), {q[i][j].real(), q[i][j].imag()});
    write(100, 2, 2, 1, {10.0f, 20.0f});
    write(103, 5, 2, kModes, by_columns);
    tq_contour_result_create(&Xcontour_result);
    op2_add_data_create(&Xop2wtpm);
    Xop2wtpm->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
    OP2_init_virtual_IDENT148(Xop2wtpm->ident);
  }
  void TearDown() override {
    TQ_contour_result_free(Xcontour_result);
    Xcontour_result = nullptr;
    OP2_wrt_param_free(Xop2wtpm);
    Xop2wtpm = nullptr;
    // The step's progress label, as an evaluation's end frees it.
    TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  }
  void write(int number, int type, int rows, int columns, const std::vector<float>& values) {
    int code = 0, count = 0;
    const int form = 3, whole = 3, zero = 0;
    DUHCRE(fixture->memory(), &number, &type, &form, &rows, &columns, &code);
    DUHWRIT(fixture->memory(), &number, &whole, &zero, &zero, &count, &type, values.data(), &code);
    ASSERT_EQ(code, 0) << number;
  }
  // The largest von Mises peak over the cycle of the quad over its corner
  // nodes and the lines.
  float largest_amplitude() {
    int kind = 0, m = 0, type = 0, order = 0, code = 0;
    const int corner = 0, copy = 1;
    int nodes[40] = {};
    DUELINF(nullptr, nullptr, &kQuad, &kind, nullptr, &m, &corner, nodes, &copy, nullptr, &type, &order, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(m, 4);
    float largest = 0.0f;
    for (int k = 0; k < m; ++k) {
      Xelemndidx = k;
      int context = 0, ev = 0, result_code = 2, selector = 11, option = 0, v = 0, result = 999, rows = 0,
          status = 0, keep = 0;
      double cosines[9] = {};
      DUHKIL(fixture->memory(), &result, &keep, &status);
      EVNRSPN(&context, fixture->memory(), &ev, nullptr, &result_code, &selector, &kQuad, &m, &nodes[k], &kind,
              &option, &v, &v, &v, cosines, &result, &rows, &status);
      EXPECT_EQ(status, 0);
      for (int line = 1; line <= 2; ++line) {
        const auto column = fixture->column(999, line);
        EXPECT_EQ(column.size(), 12u);
        largest = std::max(largest, vorsk::kernels::harmonic_equivalent_peak(column.data(), false));
      }
    }
    return largest;
  }
  std::unique_ptr<RecoveryFixture> fixture;
  EventInput event;
};

TEST_F(StrengthOfAFrequencyEvent, YieldAndUltimateStepsOfTheQuad) {
  const float amplitude = largest_amplitude();
  ASSERT_GT(amplitude, 0.0f);
  Xiopfld1[11] = 1;  // the ultimate check as well
  std::vector<int> ids(static_cast<size_t>(std::max(Xnmevlem, 1)), 0);
  ids[0] = kQuad;
  int context = 0, ev = 0, nreq = 2, status = -1;
  int list[10] = {1, 2};
  EVNESTR(nullptr, ids.data(), &context, fixture->memory(), &ev, &nreq, list, &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(Xcontour_result, nullptr);
  ASSERT_EQ(Xcontour_result->count, 2);
  const float allowable[2] = {250.0f, 400.0f};
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const TQ_contour_step_s& step = Xcontour_result->steps[s];
    float value;
    std::memcpy(&value, &step.step_value, sizeof value);
    EXPECT_EQ(value, 1.0f + static_cast<float>(s));
    ASSERT_EQ(step.element_count, 1);
    const auto* entries = static_cast<const TQ_contour_element_s*>(step.tables[TQ_CONTOUR_STRENGTH]);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries[0].id, kQuad);
    EXPECT_NEAR(entries[0].values[0], amplitude * 100.0f / (80.0f * allowable[s]), 1e-5f * amplitude);
  }
}

// A step's progress label ("Evaluating Strength..." of the strength step)
// stays in the record for the host. A step run outside an evaluation, as the
// test above runs the strength step, leaves it there until the next
// evaluation starts the record afresh: that evaluation frees it.
TEST(ProgressLabel, LeftByAStepIsFreedByTheNextEvaluation) {
  vorsk::test::EvaluationHost host;
  ASSERT_EQ(host.setup_status(), 0);
  EventInput plain = vorsk::test::three_mode_event(6);
  vorsk::test::EvaluationHost::Call call;
  ASSERT_EQ(host.evaluate(plain, call), 0);
  const long live = SM_ask_live_blocks();
  vorsk::post_progress("Evaluating Strength...", false);
  EXPECT_EQ(SM_ask_live_blocks(), live + 1);
  ASSERT_EQ(host.evaluate(plain, call), 0);
  EXPECT_EQ(SM_ask_live_blocks(), live);
  EXPECT_EQ(TQ_SOLVE_callback_data.message, nullptr);
}

}  // namespace
