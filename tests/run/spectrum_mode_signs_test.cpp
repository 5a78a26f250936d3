// vorsk-run on the sample beam written again with some of its modes' signs
// flipped: each such mode's shape and element results times -1, the same
// structure (a mode shape has no sign of its own). Every result of a
// response-spectrum and a DDAM event, with each combination of the modes'
// peaks, is the one of the beam as written: every peak of a node or an
// element (of a signed component and of the von Mises stress, a value that
// has lost its modes' signs) and every strength value.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "modal_variants.hpp"
#include "quillet/op2.hpp"
#include "run_results.hpp"
#include "sample_model.hpp"

namespace {

using vorsk::run::test::request;
using vorsk::run::test::Results;

// An event kind's [event] keys and inputs, and the combination of its modes'
// peaks with its damping (the cqc combination alone takes damping).
struct Case {
  const char* name;
  const char* event;
  const char* combination;
  double damping;  // 0: none given
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr const char* kSpectrum =
    "kind = \"response_spectrum\"\nstart = 1.0\nend = 2000.0\nintervals = 200\n[[base]]\ngrid = 1\ncomponent = 2\n"
    "table = [[20.0, 100.0], [300.0, 300.0], [1500.0, 50.0]]\n";
constexpr const char* kDdam = "kind = \"ddam\"\n[[base]]\ngrid = 1\ncomponent = 2\n";

const Case kCases[] = {
    {"response_spectrum_abs", kSpectrum, "abs", 0.0},   {"response_spectrum_srss", kSpectrum, "srss", 0.0},
    {"response_spectrum_cqc_2", kSpectrum, "cqc", 0.02}, {"response_spectrum_cqc_30", kSpectrum, "cqc", 0.3},
    {"ddam_abs", kDdam, "abs", 0.0},                     {"ddam_srss", kDdam, "srss", 0.0},
    {"ddam_cqc_2", kDdam, "cqc", 0.02},                  {"ddam_cqc_30", kDdam, "cqc", 0.3},
};

// The peaks of the tip, the middle and a grid near the root (displacement,
// acceleration), of three bars' stress (XX and von Mises) and forces, and
// their strength against a yield and an ultimate allowable.
const std::string kRequests =
    request("peak", "displacement", "grids = [6, 11, 21]", "2") +
    request("peak", "acceleration", "grids = [6, 11, 21]", "2") +
    request("peak", "stress", "elements = [101, 105, 110]", "1") +
    request("peak", "stress", "elements = [101, 105, 110]", "7") +
    request("peak", "force", "elements = [101, 105, 110]", "2, 6") +
    "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nyield = 2.5e8\n"
    "ultimate = 4e8\nlocation = \"element\"\n"
    "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101, 105, 110]\nyield = 2.5e8\n";

// Sign patterns of the beam's 12 modes: every other mode, the first six (the
// pairs across the two halves) and the highest mode alone.
const std::vector<std::vector<double>> kFlips = {
    {-1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1},
    {-1, -1, -1, -1, -1, -1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1},
};

class SpectrumModeSigns : public vorsk::run::test::RunFolder, public ::testing::WithParamInterface<Case> {};

TEST_P(SpectrumModeSigns, EveryResultIsTheSameForAnyModesShapeFlipped) {
  const Case& c = GetParam();
  const quillet::ModalModel beam = vorsk::run::sample_beam_model();
  ASSERT_EQ(beam.lama.size(), kFlips[0].size());
  const auto event = [&](const std::string& model) {
    std::string text = "[model]\nfile = \"" + model + "\"\n[event]\ncombination = \"" + c.combination + "\"\n";
    const std::string inputs = c.event;
    const size_t at = inputs.find("[[");
    text += inputs.substr(0, at);
    if (c.damping != 0.0) text += "[damping]\nratio = " + vorsk::run::test::number(c.damping) + "\n";
    return text + inputs.substr(at) + kRequests;
  };
  const Results written = results("written", event("beam.op2"));
  ASSERT_TRUE(moves(written)) << written.output;
  ASSERT_EQ(written.strengths.size(), 3u) << written.output;
  for (size_t k = 0; k < kFlips.size(); ++k) {
    SCOPED_TRACE("sign pattern " + std::to_string(k + 1));
    const std::string model = "beam_flipped_" + std::to_string(k + 1) + ".op2";
    ASSERT_EQ(quillet::write_modal_file(dir_.file(model), vorsk::run::test::with_modes_scaled(beam, kFlips[k])), 0);
    const Results flipped = results("flipped_" + std::to_string(k + 1), event(model));
    vorsk::run::test::expect_scaled(written, flipped, 1.0, 0.0, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Combinations, SpectrumModeSigns, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
