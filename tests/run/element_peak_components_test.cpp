// Components of peak and RMS element stresses through vorsk-run on the
// NASTRAN model of bars, rods, quads and solids: by default each element's
// von Mises stress (a bar's stress at its stress points), the positions of
// the stress entry on request, and a position an element does not fill
// refused. Checked against modal sums of the modal element stresses NASTRAN
// printed for the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "printed_stresses.hpp"
#include "quillet/op2.hpp"

namespace {

using namespace vorsk::run::test;
using PeakComponents = PrintedModel;

// The seven words of an element's stress entry after its id, per field.
using Entry = std::array<double, 7>;

std::vector<Entry> stress_fields(const std::string& path, int element) {
  std::vector<Entry> out;
  quillet::Container op2;
  if (op2.load(path) != 0) {
    ADD_FAILURE() << "cannot read " << path;
    return out;
  }
  for (const quillet::Table& t : op2.tables()) {
    if (t.name != "OES1" || t.records.size() < 3) continue;
    const quillet::Words data = op2.words(t.records[2]);
    if (data.size() != 8 || data[0] != 10 * element + 1) {
      ADD_FAILURE() << "a field of " << data.size() << " words, first " << (data.empty() ? 0 : data[0]);
      continue;
    }
    Entry e{};
    for (size_t i = 0; i < 7; ++i) e[i] = quillet::as_float(data[i + 1]);
    out.push_back(e);
  }
  return out;
}

// Peak stresses of a frequency event (the largest magnitude over the lines,
// von Mises the largest over each cycle) without components and with the
// positions each element fills: one field per component (and per fibre of a
// shell), each holding the entry with every component asked in its position;
// a bar's at its four stress points (words 2-5) for 1 and 7 alike.
TEST_F(PeakComponents, PeakStressesGiveEachElementsOwnComponentsAndVonMisesByDefault) {
  const auto peak = [&](const std::function<double(const std::vector<Complex>&)>& at_line) {
    double most = 0.0;
    for (const auto& q : q_) most = std::max(most, at_line(q));
    return most;
  };
  // The bar carries only axial stress here, the same at both ends and each
  // stress point; its entry is the mean over its ends.
  double bar = 0.0;
  for (size_t end = 0; end < 2; ++end)
    bar += 0.5 * peak([&](const auto& q) {
      return std::abs(modal_sum(q, [&](size_t k) { return printed_.bars[k].at(13)[end]; }));
    });
  const Entry bar_entry{0.0, bar, bar, bar, bar, 0.0, 0.0};
  const auto rod = [&](const std::vector<Complex>& q, size_t which) {
    return modal_sum(q, [&](size_t k) { return printed_.rods[k].at(14)[which]; });
  };
  const double axial = peak([&](const auto& q) { return std::abs(rod(q, 0)); });
  const double torsion = peak([&](const auto& q) { return std::abs(rod(q, 1)); });
  const double rod_mises = peak([&](const auto& q) { return cycle_von_mises({rod(q, 0), 0.0, rod(q, 1)}); });
  // A quad's entry: the mean over its corners of each corner's peak.
  std::array<double, 2> quad_mises{};
  const std::vector<int>& corners = printed_.corners.at(6);
  for (int which : {0, 1})
    for (int grid : corners)
      quad_mises[static_cast<size_t>(which)] +=
          peak([&](const auto& q) { return cycle_von_mises(quad_stress(printed_, q, 6, grid, which)); }) /
          static_cast<double>(corners.size());

  struct Case {
    const char* what;
    int element;
    std::string components;
    std::vector<Entry> sets;  // the entry of each result set (a shell: top fibre, bottom fibre)
    size_t fields;            // per set: one per component, each with the whole entry
  };
  const Case cases[] = {
      {"bar, default", 13, "", {bar_entry}, 1},
      {"bar, 1 and 7", 13, "components = [1, 7]\n", {bar_entry}, 2},
      {"rod, default", 14, "", {{0, 0, 0, 0, 0, 0, rod_mises}}, 1},
      {"rod, axial, torsion and von Mises", 14, "components = [1, 2, 7]\n",
       {{axial, torsion, 0, 0, 0, 0, rod_mises}}, 3},
      {"quad, default: both fibres", 6, "", {{0, 0, 0, 0, 0, 0, quad_mises[0]}, {0, 0, 0, 0, 0, 0, quad_mises[1]}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = evaluate("peaks", "[[request]]\nkind = \"peak\"\nquantity = \"stress\"\nelements = [" +
                                            std::to_string(c.element) + "]\n" + c.components);
    ASSERT_EQ(o.status, 0) << o.output;
    const std::vector<Entry> fields = stress_fields(dir_.file("peaks.op2"), c.element);
    ASSERT_EQ(fields.size(), c.sets.size() * c.fields);
    for (size_t f = 0; f < fields.size(); ++f) {
      SCOPED_TRACE("field " + std::to_string(f + 1));
      const Entry& want = c.sets[f / c.fields];
      const double scale = *std::max_element(want.begin(), want.end());
      ASSERT_GT(scale, 1.0);
      for (size_t w = 0; w < 7; ++w) EXPECT_NEAR(fields[f][w], want[w], 1e-4 * scale) << "word " << w + 1;
    }
  }
}

// RMS stresses of a random event (a white force PSD of 1 on the lines of the
// frequency event) take the same components and default: the bar's RMS
// axial stress, the square root of the integral of |sum|^2
// taken as a power law between the lines.
TEST_F(PeakComponents, RmsStressesOfABarDefaultToItsStress) {
  std::string text = event_text(model_, "[[request]]\nkind = \"rms\"\nquantity = \"stress\"\nelements = [13]\n");
  text.replace(text.find("\"frequency\""), 11, "\"random\"");
  text.replace(text.find("component = 1\n"), 14, "component = 1\ntable = [[10.0, 1.0], [200.0, 1.0]]\n");
  std::ofstream(dir_.file("rms.toml")) << text;
  const Outcome o = run(dir_.file("rms.toml") + " --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  // The response PSD at each line, a power law between lines.
  std::vector<double> psd;
  for (const auto& q : q_) psd.push_back(std::norm(modal_sum(q, [&](size_t k) { return printed_.bars[k].at(13)[0]; })));
  double integral = 0.0;
  for (size_t n = 0; n + 1 < psd.size(); ++n) {
    const double f1 = kStart + static_cast<double>(n), f2 = f1 + 1.0, a1 = psd[n], a2 = psd[n + 1];
    const double b = std::log(a2 / a1) / std::log(f2 / f1);
    integral += std::abs(b + 1.0) < 1e-12 ? a1 * f1 * std::log(f2 / f1) : (a2 * f2 - a1 * f1) / (b + 1.0);
  }
  const double rms = std::sqrt(integral);
  const std::vector<Entry> fields = stress_fields(dir_.file("rms.op2"), 13);
  ASSERT_EQ(fields.size(), 1u);
  for (size_t w = 0; w < 7; ++w) EXPECT_NEAR(fields[0][w], w >= 1 && w <= 4 ? rms : 0.0, 1e-4 * rms) << "word " << w + 1;
}


// A component that an element of the request does not fill (its field would
// be zeros) is refused at the key with the element and its rule, peak and rms
// alike; so is a code beyond the stress entry. Nothing is written.
TEST_F(PeakComponents, ComponentsAnElementDoesNotFillAreRefusedWithItsRule) {
  struct Case {
    const char* what;
    const char* kind;
    std::string elements, components;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"a bar's YY", "peak", "13", "[3]", {"element 13 has no stress component 3", "bar or beam", "component 1 or 7"}},
      {"a rod's XZ", "peak", "14", "[4]", {"element 14 has no stress component 4", "1 (axial), 2 (torsion) or 7"}},
      {"a shell's ZZ", "peak", "6", "[6]", {"element 6 has no stress component 6", "1 (XX), 2 (XY), 3 (YY) or 7"}},
      {"a shell's XY with a bar", "peak", "6, 13", "[1, 2]",
       {"element 13 has no stress component 2", "a request of their own"}},
      {"a bar's XY, rms", "rms", "13", "[2]", {"element 13 has no stress component 2", "component 1 or 7"}},
      {"a code beyond the entry", "peak", "6", "[8]", {"1 to 7 (XX XY YY XZ YZ ZZ, 7 von Mises)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = event_text(model_, std::string("[[request]]\nkind = \"") + c.kind +
                                              "\"\nquantity = \"stress\"\nelements = [" + c.elements +
                                              "]\ncomponents = " + c.components + "\n");
    if (std::string(c.kind) == "rms") {
      text.replace(text.find("\"frequency\""), 11, "\"random\"");
      text.replace(text.find("component = 1\n"), 14, "component = 1\ntable = [[10.0, 1.0], [200.0, 1.0]]\n");
    }
    std::filesystem::remove(dir_.file("refused.op2"));
    std::ofstream(dir_.file("refused.toml")) << text;
    const Outcome o = run(dir_.file("refused.toml") + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(text.find("components =")), '\n');
    EXPECT_NE(o.output.find("refused.toml:" + std::to_string(line) + ": key 'request[1].components'"), std::string::npos)
        << o.output;
    for (const std::string& s : c.said)
      EXPECT_NE(o.output.find(s), std::string::npos) << "no '" << s << "' in: " << o.output;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.op2")));
  }
}


}  // namespace
