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
#include <numbers>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "printed_stresses.hpp"
#include "run_program.hpp"
#include "sample_model.hpp"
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

// The values the summary shows of the element fields of a run's output
// file, in order: "<name> peak <value> at element <id>[ <point>]".
struct FieldLine {
  double value = 0.0;
  int element = 0;
  std::string point;
};
std::vector<FieldLine> field_lines(const std::string& output) {
  std::vector<FieldLine> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t peak = line.find(" peak ");
    if (line.find(" OES1 stress ") == std::string::npos || peak == std::string::npos) continue;
    std::istringstream s(line.substr(peak + 6));
    FieldLine f;
    std::string at, element;
    s >> f.value >> at >> element >> f.element;
    std::getline(s >> std::ws, f.point);
    out.push_back(f);
  }
  return out;
}

// The corner grids where `value` is largest over an element's corners (the
// model is symmetric: mirrored corners share it), "grid N" each; some corner
// must fall clearly below, or no place would be told apart.
std::vector<std::string> largest_corners(const std::vector<int>& corners, const std::function<double(int)>& value) {
  double most = 0.0;
  for (int grid : corners) most = std::max(most, std::abs(value(grid)));
  std::vector<std::string> out;
  bool below = false;
  for (int grid : corners) {
    const double v = std::abs(value(grid));
    if (v > (1.0 - 1e-4) * most) out.push_back("grid " + std::to_string(grid));
    below = below || v < 0.95 * most;
  }
  if (!below) ADD_FAILURE() << "every corner is near the largest";
  return out;
}

// Whether the summary's place is one of `places`.
::testing::AssertionResult named_one_of(const std::string& point, const std::vector<std::string>& places) {
  if (std::find(places.begin(), places.end(), point) != places.end()) return ::testing::AssertionSuccess();
  std::string listed;
  for (const std::string& p : places) listed += " '" + p + "'";
  return ::testing::AssertionFailure() << "the place '" << point << "' is none of" << listed;
}

// Peak stresses of a frequency event (the largest magnitude over the lines,
// von Mises the largest over each cycle) without components and with the
// positions each element fills: one field per component (and per fibre of a
// shell), each holding the entry with every component asked in its position;
// a bar's at its four stress points (words 2-5) for 1 and 7 alike. An
// element's value is the largest over its corners or ends, and the summary
// shows each field's own component and, of a shell or solid, the corner grid
// where it lies.
TEST_F(PeakComponents, PeakStressesGiveEachElementsOwnComponentsAndVonMisesByDefault) {
  const auto peak = [&](const std::function<double(const std::vector<Complex>&)>& at_line) {
    double most = 0.0;
    for (const auto& q : q_) most = std::max(most, at_line(q));
    return most;
  };
  // The bar carries only axial stress here, the same at each stress point.
  double bar = 0.0;
  for (size_t end = 0; end < 2; ++end)
    bar = std::max(bar, peak([&](const auto& q) {
      return std::abs(modal_sum(q, [&](size_t k) { return printed_.bars[k].at(13)[end]; }));
    }));
  const Entry bar_entry{0.0, bar, bar, bar, bar, 0.0, 0.0};
  const auto rod = [&](const std::vector<Complex>& q, size_t which) {
    return modal_sum(q, [&](size_t k) { return printed_.rods[k].at(14)[which]; });
  };
  const double axial = peak([&](const auto& q) { return std::abs(rod(q, 0)); });
  const double torsion = peak([&](const auto& q) { return std::abs(rod(q, 1)); });
  const double rod_mises = peak([&](const auto& q) { return cycle_von_mises(std::array<Complex, 3>{rod(q, 0), 0.0, rod(q, 1)}); });
  // A quad's and the hexa's values: the largest over the corners of each
  // corner's peak; the corners differ enough for a mean to fail.
  std::array<double, 2> quad_mises{};
  std::array<std::vector<std::string>, 2> quad_mises_places;
  for (int which : {0, 1}) {
    const auto mises = [&](int grid) {
      return peak([&](const auto& q) { return cycle_von_mises(quad_stress(printed_, q, 6, grid, which)); });
    };
    for (int grid : printed_.corners.at(6))
      quad_mises[static_cast<size_t>(which)] = std::max(quad_mises[static_cast<size_t>(which)], mises(grid));
    quad_mises_places[static_cast<size_t>(which)] = largest_corners(printed_.corners.at(6), mises);
  }
  Entry hexa{};  // xx, 0, yy, 0, 0, 0, von Mises
  std::vector<double> hexa_xx;
  for (int grid : printed_.corners.at(1)) {
    hexa_xx.push_back(peak([&](const auto& q) { return std::abs(hexa_stress(printed_, q, 1, grid)[0]); }));
    hexa[0] = std::max(hexa[0], hexa_xx.back());
    hexa[2] = std::max(hexa[2], peak([&](const auto& q) { return std::abs(hexa_stress(printed_, q, 1, grid)[1]); }));
    hexa[6] = std::max(hexa[6], peak([&](const auto& q) { return cycle_von_mises(hexa_stress(printed_, q, 1, grid)); }));
  }
  ASSERT_EQ(hexa_xx.size(), 8u);
  ASSERT_GT(hexa[0], 1.5 * std::accumulate(hexa_xx.begin(), hexa_xx.end(), 0.0) / 8.0);
  const auto hexa_corner = [&](const std::function<double(const std::array<Complex, 6>&)>& of) {
    return largest_corners(printed_.corners.at(1), [&](int grid) {
      return peak([&](const auto& q) { return of(hexa_stress(printed_, q, 1, grid)); });
    });
  };
  const std::vector<std::vector<std::string>> hexa_places = {hexa_corner([](const auto& s) { return std::abs(s[0]); }),
                                       hexa_corner([](const auto& s) { return std::abs(s[1]); }),
                                       hexa_corner([](const auto& s) { return cycle_von_mises(s); })};

  struct Case {
    const char* what;
    int element;
    std::string components;
    std::vector<Entry> sets;       // the entry of each result set (a shell: top fibre, bottom fibre)
    std::vector<size_t> shown;     // per field of a set: the word of its component, which the summary shows
    std::vector<std::vector<std::string>> places;  // per field: the corner grids the summary may name (none: a bar or rod)
  };
  const Case cases[] = {
      {"bar, default", 13, "", {bar_entry}, {1}, {}},
      {"bar, 1 and 7", 13, "components = [1, 7]\n", {bar_entry}, {1, 1}, {}},
      {"rod, default", 14, "", {{0, 0, 0, 0, 0, 0, rod_mises}}, {6}, {}},
      {"rod, axial, torsion and von Mises", 14, "components = [1, 2, 7]\n",
       {{axial, torsion, 0, 0, 0, 0, rod_mises}}, {0, 1, 6}, {}},
      {"quad, default: both fibres", 6, "", {{0, 0, 0, 0, 0, 0, quad_mises[0]}, {0, 0, 0, 0, 0, 0, quad_mises[1]}}, {6},
       {quad_mises_places[0], quad_mises_places[1]}},
      {"hexa, XX, YY and von Mises", 1, "components = [1, 3, 7]\n", {hexa}, {0, 2, 6}, hexa_places},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = evaluate("peaks", "[[request]]\nkind = \"peak\"\nquantity = \"stress\"\nelements = [" +
                                            std::to_string(c.element) + "]\n" + c.components);
    ASSERT_EQ(o.status, 0) << o.output;
    const std::vector<Entry> fields = stress_fields(dir_.file("peaks.op2"), c.element);
    const std::vector<FieldLine> lines = field_lines(o.output);
    const size_t per_set = c.shown.size();
    ASSERT_EQ(fields.size(), c.sets.size() * per_set);
    ASSERT_EQ(lines.size(), fields.size()) << o.output;
    for (size_t f = 0; f < fields.size(); ++f) {
      SCOPED_TRACE("field " + std::to_string(f + 1));
      const Entry& want = c.sets[f / per_set];
      const double scale = *std::max_element(want.begin(), want.end());
      ASSERT_GT(scale, 1.0);
      for (size_t w = 0; w < 7; ++w) EXPECT_NEAR(fields[f][w], want[w], 1e-4 * scale) << "word " << w + 1;
      const double shown = want[c.shown[f % per_set]];
      EXPECT_NEAR(lines[f].value, shown, 1e-4 * shown) << o.output;
      EXPECT_EQ(lines[f].element, c.element) << o.output;
      if (!c.places.empty()) {
        EXPECT_TRUE(named_one_of(lines[f].point, c.places[f])) << o.output;
      }
    }
  }
}

// RMS stresses of a random event (a white force PSD of 1 on the lines of the
// frequency event) take the same components and default. The RMS of a
// response is the square root of the integral of |sum|^2 taken as a power
// law between the lines; an element's is the largest over its corners or
// ends: the bar's axial stress, quad 6's XX and YY of the top fibre, whose
// corners the summary names.
TEST_F(PeakComponents, RmsStressesAreTheLargestOverTheElementsPoints) {
  const auto rms = [&](const std::function<Complex(const std::vector<Complex>&)>& at_line) {
    std::vector<double> psd;
    for (const auto& q : q_) psd.push_back(std::norm(at_line(q)));
    double integral = 0.0;
    for (size_t n = 0; n + 1 < psd.size(); ++n) {
      const double f1 = kStart + static_cast<double>(n), f2 = f1 + 1.0, a1 = psd[n], a2 = psd[n + 1];
      const double b = std::log(a2 / a1) / std::log(f2 / f1);
      integral += std::abs(b + 1.0) < 1e-12 ? a1 * f1 * std::log(f2 / f1) : (a2 * f2 - a1 * f1) / (b + 1.0);
    }
    return std::sqrt(integral);
  };
  double bar = 0.0;
  for (size_t end = 0; end < 2; ++end)
    bar = std::max(bar, rms([&](const auto& q) { return modal_sum(q, [&](size_t k) { return printed_.bars[k].at(13)[end]; }); }));
  Entry quad{};  // xx, 0, yy
  std::vector<double> quad_yy;
  for (int grid : printed_.corners.at(6)) {
    quad[0] = std::max(quad[0], rms([&](const auto& q) { return quad_stress(printed_, q, 6, grid, 0)[0]; }));
    quad_yy.push_back(rms([&](const auto& q) { return quad_stress(printed_, q, 6, grid, 0)[1]; }));
    quad[2] = std::max(quad[2], quad_yy.back());
  }
  ASSERT_GT(quad[2], 1.2 * std::accumulate(quad_yy.begin(), quad_yy.end(), 0.0) / static_cast<double>(quad_yy.size()));
  std::vector<std::vector<std::string>> quad_places;
  for (size_t word : {0, 1})
    quad_places.push_back(largest_corners(printed_.corners.at(6), [&](int grid) {
      return rms([&](const auto& q) { return quad_stress(printed_, q, 6, grid, 0)[word]; });
    }));

  struct Case {
    const char* what;
    int element;
    std::string keys;
    Entry entry;
    size_t fields;
    std::vector<std::vector<std::string>> places;  // per field: the corner grids the summary may name (none: a bar)
  };
  const Case cases[] = {
      {"bar, default", 13, "", {0, bar, bar, bar, bar, 0, 0}, 1, {}},
      {"quad, XX and YY of the top fibre", 6, "components = [1, 3]\nfibre = \"top\"\n", quad, 2, quad_places},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = event_text(model_, "[[request]]\nkind = \"rms\"\nquantity = \"stress\"\nelements = [" +
                                              std::to_string(c.element) + "]\n" + c.keys);
    text.replace(text.find("\"frequency\""), 11, "\"random\"");
    text.replace(text.find("component = 1\n"), 14, "component = 1\ntable = [[10.0, 1.0], [200.0, 1.0]]\n");
    std::ofstream(dir_.file("rms.toml")) << text;
    const Outcome o = run(dir_.file("rms.toml") + " --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    const std::vector<Entry> fields = stress_fields(dir_.file("rms.op2"), c.element);
    ASSERT_EQ(fields.size(), c.fields);
    const double scale = *std::max_element(c.entry.begin(), c.entry.end());
    for (const Entry& field : fields)
      for (size_t w = 0; w < 7; ++w) EXPECT_NEAR(field[w], c.entry[w], 1e-4 * scale) << "word " << w + 1;
    if (c.places.empty()) continue;
    const std::vector<FieldLine> lines = field_lines(o.output);
    ASSERT_EQ(lines.size(), c.places.size()) << o.output;
    for (size_t f = 0; f < lines.size(); ++f) {
      EXPECT_EQ(lines[f].element, c.element) << o.output;
      EXPECT_TRUE(named_one_of(lines[f].point, c.places[f])) << o.output;
    }
  }
}

// Peak stresses of a time event on the sample beam: a step force of 100 N
// along y at the tip, from rest. The tip bar (element 120) bends between
// its root end, x = 0.95 m, and the free end, where the bending moment is 0:
// each stress point's peak is the signed value of its root end, and the
// summary names the point of the largest. Each plane-1 mode responds as
// q(t) = phi F / wn^2 (1 - e^{-zeta wn t} (cos wd t + zeta wn / wd sin wd t))
// (mass-normalised modes), and its stress at a point (y, z) of the section
// is -E W''(x) y.
using SampleBeamPeaks = SampleFolder;

TEST_F(SampleBeamPeaks, ABarsPeakStressIsEachStressPointsPeakOverItsEnds) {
  using vorsk::run::SampleBeam;
  constexpr double kForce = 100.0, kZeta = 0.02, kEnd = 0.1;
  constexpr int kSteps = 2000, kElement = 120;
  std::string text = kTipForce;
  text = replace(text, "kind = \"frequency\"\nstart = 1.0\nend = 400.0\nintervals = 399",
                 "kind = \"time\"\nstart = 0.0\nend = 0.1\nintervals = 2000");
  text = replace(text, "component = 2\n\n[[request]]", "component = 2\nscale = 100.0\ntable = [[0.0, 1.0], [0.1, 1.0]]\n\n[[request]]");
  text = replace(text, "kind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]",
                 "kind = \"peak\"\nquantity = \"stress\"\nelements = [120]");
  const Outcome o = run(event("step.toml", text) + " --quiet");
  ASSERT_EQ(o.status, 0) << o.output;

  // Signed peaks at the stress points C, D, E, F (y = +, -, -, +) of each end.
  const double half_y = SampleBeam::kWidthY / 2.0;
  const double point_y[4] = {half_y, -half_y, -half_y, half_y};
  const double ends[2] = {SampleBeam::x_of_grid(kElement - 100), SampleBeam::x_of_grid(kElement - 99)};
  std::array<std::array<double, 4>, 2> peaks{};
  std::vector<SampleBeam::Mode> modes;
  for (const auto& mode : SampleBeam::modes())
    if (mode.plane == 2) modes.push_back(mode);
  ASSERT_GE(modes.size(), 5u);
  for (int n = 0; n <= kSteps; ++n) {
    const double t = kEnd * n / kSteps;
    std::array<double, 2> curvature{};  // sum of W''(x) q(t) at each end
    for (const auto& mode : modes) {
      const double wn = 2 * std::numbers::pi * mode.hz, wd = wn * std::sqrt(1 - kZeta * kZeta);
      const double q = SampleBeam::shape(mode, SampleBeam::kLength, 0) * kForce / (wn * wn) *
                       (1 - std::exp(-kZeta * wn * t) * (std::cos(wd * t) + kZeta * wn / wd * std::sin(wd * t)));
      for (size_t end = 0; end < 2; ++end) curvature[end] += SampleBeam::shape(mode, ends[end], 2) * q;
    }
    for (size_t end = 0; end < 2; ++end)
      for (size_t p = 0; p < 4; ++p) {
        const double sigma = -SampleBeam::kYoung * curvature[end] * point_y[p];
        if (std::abs(sigma) > std::abs(peaks[end][p])) peaks[end][p] = sigma;
      }
  }
  const double root = std::abs(peaks[0][0]);
  ASSERT_GT(root, 1e6);
  ASSERT_LT(std::abs(peaks[1][0]), 1e-3 * root);  // the free end: no moment

  const std::vector<Entry> fields = stress_fields(dir_.file("step.op2"), kElement);
  ASSERT_EQ(fields.size(), 1u);
  for (size_t w = 0; w < 7; ++w) {
    const double want = w >= 1 && w <= 4 ? peaks[0][w - 1] : 0.0;
    EXPECT_NEAR(fields[0][w], want, 5e-4 * root) << "word " << w + 1;
  }
  const std::vector<FieldLine> lines = field_lines(o.output);
  ASSERT_EQ(lines.size(), 1u) << o.output;
  EXPECT_EQ(lines[0].element, kElement);
  const std::string points = "CDEF";
  ASSERT_EQ(lines[0].point.size(), 7u) << o.output;
  EXPECT_EQ(lines[0].point.substr(0, 6), "point ") << o.output;
  const size_t named = points.find(lines[0].point[6]);
  ASSERT_NE(named, std::string::npos) << o.output;
  EXPECT_NEAR(lines[0].value, peaks[0][named], 5e-4 * root) << o.output;
  EXPECT_NEAR(std::abs(lines[0].value), root, 5e-4 * root) << o.output;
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
