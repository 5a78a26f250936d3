// vorsk-run on a random event whose lines lie close to a natural frequency:
// the displacement PSD of a unit force PSD is |H|^2 of the frequency event at
// the same lines, for a mode damped by any ratio, however close the line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "csv_rows.hpp"
#include "modal_variants.hpp"
#include "quillet/op2.hpp"
#include "run_results.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::test::number;
using vorsk::run::test::request;
using vorsk::run::test::Results;
using vorsk::run::test::Row;

// The sample beam ten times as stiff (its natural frequencies 167 Hz to
// 19.8 kHz), so that lines 0.001 Hz apart come within 1e-7 of its highest
// natural frequency, a bending mode along y.
class RandomNearResonance : public vorsk::run::test::RunFolder, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    RunFolder::SetUp();
    const quillet::ModalModel m = vorsk::run::test::with_stiffness_scaled(vorsk::run::sample_beam_model(), 10.0);
    ASSERT_EQ(quillet::write_modal_file(dir_.file("stiff.op2"), m), 0);
    highest_ = m.lama.back()[4];
  }
  double highest_ = 0.0;  // Hz
};

// Lines 1e-7 to 1e-3 (relative) either side of the highest natural frequency
// (the evaluation takes that frequency as one with the lines about it, within
// 1e-5 of it), a unit force PSD at the
// tip along y, the tip's displacement along y: at every line the PSD is |H|^2
// of the frequency event's unit force, within 1e-3. One case per damping
// ratio, 1e-6 to 1.
TEST_P(RandomNearResonance, ThePsdIsTheSquaredResponseOfTheFrequencyEventAtEveryLine) {
  std::string lines;
  for (const double distance : {-1e-3, -1e-4, -1e-5, -1e-6, -1e-7, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3})
    lines += (lines.empty() ? "" : ", ") + number(highest_ * (1.0 + distance));
  const std::string event = "frequencies = [" + lines + "]\n[damping]\nratio = " + number(GetParam()) +
                            "\n[[force]]\ngrid = 21\ncomponent = 2\n";
  const std::string tip = request("node_function", "displacement", "grids = [21]", "2");
  const std::string model = "[model]\nfile = \"stiff.op2\"\n[event]\n";
  const Results response = results("response", model + "kind = \"frequency\"\n" + event + tip);
  const Results psd = results("psd", model + "kind = \"random\"\n" + event + "table = [[" +
                                         number(0.99 * highest_) + ", 1.0], [" + number(1.01 * highest_) +
                                         ", 1.0]]\n" + tip);
  ASSERT_EQ(response.records.size(), 1u) << response.output;
  ASSERT_EQ(psd.records.size(), 1u) << psd.output;
  const std::vector<Row>& h = response.records[0];
  const std::vector<Row>& s = psd.records[0];
  ASSERT_EQ(s.size(), h.size());
  ASSERT_GE(s.size(), 10u);
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(s[i].x, h[i].x);
    const double squared = std::norm(h[i].value());
    EXPECT_NEAR(s[i].re, squared, 1e-3 * squared)
        << "at " << number(s[i].x) << " Hz (" << s[i].x / highest_ - 1.0 << " from " << number(highest_) << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(DampingRatios, RandomNearResonance,
                         ::testing::Values(1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1.0));

}  // namespace
