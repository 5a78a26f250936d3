// Whole evaluations through vorsk-run, checked against responses computed in
// the test from what the OP2 library reads of the modal file (frequencies,
// generalized masses, eigenvectors).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

#include "csv_rows.hpp"
#include "host.hpp"
#include "printed_f06.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "run_program.hpp"
#include "test_host.hpp"

namespace {

using vorsk::run::test::Outcome;
using vorsk::run::test::printed_top_fibre;
using vorsk::run::test::read_f06;
using vorsk::run::test::run;
using vorsk::test::ScratchDir;

// Examples the library cannot evaluate yet: each must still fail with the
// library's message (never a result), and one that starts to run fails this
// list, so that its peaks get stored and checked.
// (None at present.)
const std::set<std::string> kFailingExamples = {};

// Modes of a file as the OP2 library reads them.
struct Modes {
  std::vector<int> grids;
  std::vector<double> hz, mass;
  std::vector<std::vector<float>> shapes;  // per mode: 6 values a grid, grid-list order
  double shape(size_t mode, int grid, int component) const {
    const size_t g = static_cast<size_t>(std::find(grids.begin(), grids.end(), grid) - grids.begin());
    return shapes[mode][6 * g + static_cast<size_t>(component - 1)];
  }
};

Modes read_modes(const std::string& path) {
  Modes m;
  vorsk::run::ModalFile file(path, {});
  m.grids = file.grids();
  for (int k = 1; k <= file.modes(); ++k) {
    m.hz.push_back(file.frequencies()[static_cast<size_t>(k - 1)]);
    m.mass.push_back(file.masses()[static_cast<size_t>(k - 1)]);
    std::vector<float> v(6 * m.grids.size(), 0.0f);
    for (size_t g = 0; g < m.grids.size(); ++g) OP2_read_nodal_results(file.control[0], static_cast<int>(g), 0, k, &v[6 * g]);
    m.shapes.push_back(v);
  }
  return m;
}

// Displacement at (out) per unit force at (in), viscous damping ratio zeta.
std::complex<double> receptance(const Modes& m, int in_grid, int in_c, int out_grid, int out_c, double hz, double zeta) {
  std::complex<double> sum = 0.0;
  const double w = 2 * std::numbers::pi * hz;
  for (size_t k = 0; k < m.hz.size(); ++k) {
    const double wn = 2 * std::numbers::pi * m.hz[k];
    sum += m.shape(k, in_grid, in_c) * m.shape(k, out_grid, out_c) /
           (m.mass[k] * std::complex<double>(wn * wn - w * w, 2 * zeta * wn * w));
  }
  return sum;
}

// The grid and component that moves most in a mode.
std::pair<int, int> largest(const Modes& m, size_t mode) {
  size_t best = 0;
  for (size_t i = 0; i < m.shapes[mode].size(); ++i)
    if (i % 6 < 3 && std::abs(m.shapes[mode][i]) > std::abs(m.shapes[mode][best])) best = i;
  return {m.grids[best / 6], static_cast<int>(best % 6) + 1};
}

using vorsk::run::test::read_csv;
using vorsk::run::test::Row;

std::string event_text(const std::string& model, const std::string& kind, double start, double end, int intervals,
                       const std::string& excitation, const std::string& request) {
  std::ostringstream s;
  s << "[model]\nfile = \"" << model << "\"\n[event]\nkind = \"" << kind << "\"\nstart = " << start << "\nend = " << end
    << "\nintervals = " << intervals << "\n[damping]\nratio = 0.02\n" << excitation << request;
  return s.str();
}

TEST(EndToEnd, UnitForceOnANastranModelGivesTheModalSuperposition) {
  const auto fixtures = vorsk::test::shared_fixtures();
  if (!fixtures) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  const std::string model = (*fixtures / "nastran/mode_solid_shell_bar.op2").string();
  const Modes m = read_modes(model);
  ASSERT_GE(m.hz.size(), 2u);
  const auto [in_grid, in_c] = largest(m, 0);
  const auto [out_grid, out_c] = largest(m, 1);
  ScratchDir dir;
  std::ofstream(dir.file("unit.toml")) << event_text(
      model, "frequency", 10.0, 200.0, 190,
      "[[force]]\ngrid = " + std::to_string(in_grid) + "\ncomponent = " + std::to_string(in_c) + "\n",
      "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [" + std::to_string(out_grid) +
          "]\ncomponents = [" + std::to_string(out_c) + "]\n");
  const Outcome o = run(dir.file("unit.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  const auto rows = read_csv(dir.file("unit_1.csv"));
  ASSERT_GE(rows.size(), 191u);
  for (const Row& r : rows) {
    const auto expected = receptance(m, in_grid, in_c, out_grid, out_c, r.x, 0.02);
    EXPECT_NEAR(std::abs(std::complex<double>(r.re, r.im) - expected), 0.0, 1e-4 * std::abs(expected)) << r.x << " Hz";
  }
}

// Peak accelerations of a frequency event (a unit force, 5 to 500 Hz at
// 99 intervals with spectral lines): each grid's value in the peak field is
// the largest magnitude over the event's lines (its even points and the
// natural frequencies among them) of (2 pi f)^2 times the receptance, on the
// sample beam and on a NASTRAN model.
TEST(EndToEnd, PeakAccelerationsOfAFrequencyEventAreTheLargestOverItsLines) {
  struct Case {
    std::string name, model;
    int in_grid, in_c;
    std::vector<int> grids;
    int component;
  };
  ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  std::vector<Case> cases = {{"sample", dir.file("beam.op2"), 21, 2, {21, 11}, 2}};
  if (const auto fixtures = vorsk::test::shared_fixtures()) {
    const std::string model = (*fixtures / "nastran/mode_solid_shell_bar.op2").string();
    const Modes m = read_modes(model);
    const auto [in_grid, in_c] = largest(m, 0);
    const auto [out_grid, out_c] = largest(m, 1);
    std::vector<int> grids = {out_grid};
    if (const int other = largest(m, 2).first; other != out_grid) grids.push_back(other);
    cases.push_back({"nastran", model, in_grid, in_c, grids, out_c});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Modes m = read_modes(c.model);
    std::string grids;
    for (int g : c.grids) grids += (grids.empty() ? "" : ", ") + std::to_string(g);
    std::ofstream(dir.file(c.name + ".toml")) << event_text(
        c.model, "frequency", 5.0, 500.0, 99,
        "[[force]]\ngrid = " + std::to_string(c.in_grid) + "\ncomponent = " + std::to_string(c.in_c) + "\n",
        "[[request]]\nkind = \"peak\"\nquantity = \"acceleration\"\ngrids = [" + grids + "]\ncomponents = [" +
            std::to_string(c.component) + "]\n");
    const Outcome o = run(dir.file(c.name + ".toml") + " --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    std::vector<double> lines;
    for (int n = 0; n <= 99; ++n) lines.push_back(5.0 + 5.0 * n);
    for (double hz : m.hz)
      if (hz >= 5.0 && hz <= 500.0) lines.push_back(static_cast<float>(hz));
    // The field's entries: 10 id + 1, the type and the six values of the grid.
    quillet::Container op2;
    ASSERT_EQ(op2.load(dir.file(c.name + ".op2")), 0);
    std::map<int, double> written;
    for (const quillet::Table& t : op2.tables()) {
      if (t.name.rfind("OAG", 0) != 0 || t.records.size() < 3) continue;
      const quillet::Words data = op2.words(t.records[2]);
      for (size_t e = 0; e + 8 <= data.size(); e += 8)
        written[data[e] / 10] = quillet::as_float(data[e + 1 + static_cast<size_t>(c.component)]);
    }
    ASSERT_EQ(written.size(), c.grids.size()) << o.output;
    for (int grid : c.grids) {
      double expected = 0.0;
      for (double hz : lines) {
        const double w = 2 * std::numbers::pi * hz;
        expected = std::max(expected, w * w * std::abs(receptance(m, c.in_grid, c.in_c, grid, c.component, hz, 0.02)));
      }
      ASSERT_GT(expected, 0.0);
      EXPECT_NEAR(std::abs(written[grid]), expected, 2e-5 * expected) << "grid " << grid;
    }
  }
}

// Two forces of a random event coupled by a cross-spectrum, on the sample
// beam: the tip displacement PSD is the two-input closed form
// |H1|^2 S11 + |H2|^2 S22 + 2 Re(conj(H1) S12 H2) at every line, with the
// cross-spectrum given as real and imaginary parts, as magnitude and phase,
// and from a function file. A wrong sign of the imaginary part, a lost
// mirror term or a cross-spectrum left out each fail it.
TEST(EndToEnd, CorrelatedForcesWithACrossSpectrumGiveTheTwoInputClosedForm) {
  ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  const Modes m = read_modes(dir.file("beam.op2"));
  const double s11 = 2.0, s22 = 0.5;
  const std::complex<double> s12(0.3, 0.6);
  const double magnitude = std::abs(s12), degrees = std::arg(s12) * 180.0 / std::numbers::pi;
  const std::string forces =
      "[[force]]\ngrid = 21\ncomponent = 2\ntable = [[0.0, 2.0], [400.0, 2.0]]\n"
      "[[force]]\ngrid = 11\ncomponent = 2\ntable = [[0.0, 0.5], [400.0, 0.5]]\n";
  const std::string request = "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
  std::ostringstream polar;
  polar << "[[cross]]\nfirst = 1\nsecond = 2\nform = \"magnitude_phase\"\ntable = [[0.0, " << magnitude << ", "
        << degrees << "], [400.0, " << magnitude << ", " << degrees << "]]\n";
  const std::string parts = "[[cross]]\nfirst = 1\nsecond = 2\ntable = [[0.0, 0.3, 0.6], [400.0, 0.3, 0.6]]\n";
  // The first run's own excitation file (record 3 is its cross-spectrum)
  // serves the third run as a function file.
  const std::string from_file = "[[cross]]\nfirst = 1\nsecond = 2\nfile = \"parts.exc.afu\"\nrecord = 3\n";
  const std::pair<const char*, std::string> cases[] = {{"parts", parts}, {"polar", polar.str()}, {"filed", from_file}};
  for (const auto& [name, cross] : cases) {
    SCOPED_TRACE(name);
    const std::string file = dir.file(std::string(name) + ".toml");
    std::ofstream(file) << event_text("beam.op2", "random", 1.0, 400.0, 399, forces + cross, request);
    const Outcome o = run(file + " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    const auto rows = read_csv(dir.file(std::string(name) + "_1.csv"));
    ASSERT_GE(rows.size(), 400u);
    double largest_error = 0.0, mirrored = 0.0;
    for (const Row& r : rows) {
      const auto h1 = receptance(m, 21, 2, 21, 2, r.x, 0.02);
      const auto h2 = receptance(m, 11, 2, 21, 2, r.x, 0.02);
      const double expected = std::norm(h1) * s11 + std::norm(h2) * s22 + 2.0 * std::real(std::conj(h1) * s12 * h2);
      ASSERT_GT(expected, 0.0);
      largest_error = std::max(largest_error, std::abs(r.re - expected) / expected);
      EXPECT_NEAR(r.re, expected, 2e-4 * expected) << r.x << " Hz";
      // The other order, H1 conj(S12) conj(H2) in the first term.
      const double other = std::norm(h1) * s11 + std::norm(h2) * s22 + 2.0 * std::real(h1 * s12 * std::conj(h2));
      mirrored = std::max(mirrored, std::abs(other - expected) / expected);
    }
    RecordProperty(std::string(name) + "_largest_relative_error", std::to_string(largest_error));
    // The check tells the cross-spectrum's order: taken the other way, it is off.
    EXPECT_GT(mirrored, 1e-2);
  }
}

// A stress contour of the quads at one line: each quad's entry (the mean of
// its corners, that is its centre with bilinear corner stresses) equals the
// sum over the modes of the printed modal stress times the modal response.
TEST(EndToEnd, QuadStressContourIsTheSumOfPrintedModalStressesTimesTheModalResponse) {
  const auto fixtures = vorsk::test::shared_fixtures();
  if (!fixtures) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  const std::string model = (*fixtures / "nastran/mode_solid_shell_bar.op2").string();
  const Modes m = read_modes(model);
  const auto [in_grid, in_c] = largest(m, 0);
  constexpr double kLine = 100.0, kZeta = 0.02;
  ScratchDir dir;
  std::ofstream(dir.file("quad.toml")) << event_text(
      model, "frequency", 10.0, 200.0, 190,
      "[[force]]\ngrid = " + std::to_string(in_grid) + "\ncomponent = " + std::to_string(in_c) + "\n",
      "[[request]]\nkind = \"contour\"\nquantity = \"stress\"\nelements = [6, 7]\nat = [" + std::to_string(kLine) + "]\n");
  const Outcome o = run(dir.file("quad.toml") + " --quiet");
  ASSERT_EQ(o.status, 0) << o.output;

  // Modal responses at the line per unit force.
  std::vector<std::complex<double>> q;
  const double w = 2 * std::numbers::pi * kLine;
  for (size_t k = 0; k < m.hz.size(); ++k) {
    const double wn = 2 * std::numbers::pi * m.hz[k];
    q.push_back(m.shape(k, in_grid, in_c) / (m.mass[k] * std::complex<double>(wn * wn - w * w, 2 * kZeta * wn * w)));
  }
  // The written block: entries of 10 * id + 1 and six (real, imaginary)
  // pairs of the tensor xx, xy, yy, xz, yz, zz.
  quillet::Container op2;
  ASSERT_EQ(op2.load(dir.file("quad.op2")), 0);
  int checked = 0;
  for (const quillet::Table& t : op2.tables()) {
    if (t.name != "OES1" || t.records.size() < 3) continue;
    const quillet::Words ident = op2.words(t.records[1]), data = op2.words(t.records[2]);
    ASSERT_EQ(ident[2], 33) << "quad block";
    EXPECT_FLOAT_EQ(quillet::as_float(ident[4]), static_cast<float>(kLine));
    ASSERT_EQ(ident[9], 13);
    for (size_t e = 0; e + 13 <= data.size(); e += 13) {
      const int id = data[e] / 10;
      SCOPED_TRACE(id);
      // Centre stresses of the top fibre per mode, as the .f06 file prints them.
      const auto printed = printed_top_fibre(read_f06((*fixtures / "nastran/mode_solid_shell_bar.f06").string()), id, 0);
      ASSERT_EQ(printed.size(), m.hz.size());
      const auto value = [&](int slot) {
        return std::complex<double>(quillet::as_float(data[e + 1 + 2 * static_cast<size_t>(slot)]),
                                    quillet::as_float(data[e + 2 + 2 * static_cast<size_t>(slot)]));
      };
      // normal-x, normal-y and shear-xy sit at slots 0, 2 and 1.
      const int slots[3] = {0, 2, 1};
      std::array<std::complex<double>, 3> expected{};
      double scale = 0.0;
      for (int c = 0; c < 3; ++c) {
        for (size_t k = 0; k < q.size(); ++k) expected[static_cast<size_t>(c)] += printed[k][static_cast<size_t>(c)] * q[k];
        scale = std::max(scale, std::abs(expected[static_cast<size_t>(c)]));
      }
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(std::abs(value(slots[c]) - expected[static_cast<size_t>(c)]), 0.0, 1e-4 * scale) << "component " << c;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2) << o.output;
}

// PSD functions and the RMS contour of the same grids on the sample beam by
// the default method (points gathered and recovered in blocks against the
// stored mode-pair spectra) and by the excitation-PSD method, which forms each
// point alone: records and contour agree to the rounding of either way.
TEST(EndToEnd, PsdFunctionsAndRmsContourOfTheModalMethodAreThoseOfTheExcitationMethod) {
  ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  const std::string forces =
      "[[force]]\ngrid = 21\ncomponent = 2\ntable = [[0.0, 2.0], [400.0, 2.0]]\n"
      "[[force]]\ngrid = 11\ncomponent = 3\ntable = [[0.0, 0.5], [400.0, 0.5]]\n";
  const std::string grids = "grids = [5, 11, 16, 21]\ncomponents = [1, 2, 3]\n";
  const std::string requests = "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\n" + grids +
                               "[[request]]\nkind = \"rms\"\nquantity = \"displacement\"\n" + grids;
  for (int method : {0, 2}) {
    std::string text = event_text("beam.op2", "random", 1.0, 400.0, 399, forces, requests);
    text.replace(text.find("[damping]"), 0, "random_method = " + std::to_string(method) + "\n");
    std::ofstream(dir.file("m" + std::to_string(method) + ".toml")) << text;
    const Outcome o = run(dir.file("m" + std::to_string(method) + ".toml") + " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
  }
  int moving = 0;  // records that are not zero throughout (the beam's axial ones are)
  for (int record = 1; record <= 12; ++record) {
    SCOPED_TRACE(record);
    const auto zero = read_csv(dir.file("m0_" + std::to_string(record) + ".csv"));
    const auto two = read_csv(dir.file("m2_" + std::to_string(record) + ".csv"));
    ASSERT_EQ(zero.size(), two.size());
    ASSERT_GE(zero.size(), 400u);
    double largest = 0.0;
    for (const Row& r : two) largest = std::max(largest, std::abs(r.re));
    moving += largest > 0.0 ? 1 : 0;
    for (size_t i = 0; i < zero.size(); ++i) ASSERT_NEAR(zero[i].re, two[i].re, 1e-4 * largest) << zero[i].x << " Hz";
  }
  EXPECT_GE(moving, 8);
  quillet::Container zero, two;
  ASSERT_EQ(zero.load(dir.file("m0.op2")), 0);
  ASSERT_EQ(two.load(dir.file("m2.op2")), 0);
  ASSERT_EQ(zero.tables().size(), two.tables().size());
  int compared = 0;
  for (size_t t = 0; t < zero.tables().size(); ++t) {
    const quillet::Table &a = zero.tables()[t], &b = two.tables()[t];
    if (a.name.rfind("OUG", 0) != 0 || a.records.size() < 3) continue;
    ASSERT_EQ(b.name, a.name);
    const quillet::Words x = zero.words(a.records[2]), y = two.words(b.records[2]);
    ASSERT_EQ(x.size(), y.size());
    // Entries of the grid id (10 id + approach) and six RMS values.
    float largest = 0.0f;
    for (size_t e = 0; e + 8 <= y.size(); e += 8)
      for (size_t c = 2; c < 8; ++c) largest = std::max(largest, std::abs(quillet::as_float(y[e + c])));
    ASSERT_GT(largest, 0.0f);
    for (size_t e = 0; e + 8 <= x.size(); e += 8) {
      ASSERT_EQ(x[e], y[e]);
      for (size_t c = 2; c < 8; ++c)
        EXPECT_NEAR(quillet::as_float(x[e + c]), quillet::as_float(y[e + c]), 1e-4 * largest) << x[e] << " " << c;
      ++compared;
    }
  }
  EXPECT_GE(compared, 4);
}

class Sdof : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto fixtures = vorsk::test::shared_fixtures();
    if (!fixtures) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    model_ = (*fixtures / "nastran/sdof_crod_2014.op2").string();
    modes_ = read_modes(model_);
    ASSERT_EQ(modes_.hz.size(), 1u);
    dof_ = largest(modes_, 0);
    phi_ = modes_.shape(0, dof_.first, dof_.second);
  }
  std::string model_;
  Modes modes_;
  std::pair<int, int> dof_;
  double phi_ = 0.0;
  ScratchDir dir_;
};

TEST_F(Sdof, WhiteForcePsdGivesTheClosedFormRms) {
  // sigma^2 = pi fn S / (4 zeta k^2) for a one-sided white PSD S, with the
  // modal stiffness k = m wn^2 / phi^2 seen at the driven point.
  const double fn = modes_.hz[0], zeta = 0.02, psd = 1.0;
  const std::string force = "[[force]]\ngrid = " + std::to_string(dof_.first) + "\ncomponent = " +
                            std::to_string(dof_.second) + "\ntable = [[0.0, 1.0], [" + std::to_string(20 * fn) + ", 1.0]]\n";
  std::ofstream(dir_.file("white.toml")) << event_text(
      model_, "random", fn / 100, 20 * fn, 20000, force,
      "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [" + std::to_string(dof_.first) +
          "]\ncomponents = [" + std::to_string(dof_.second) + "]\n");
  const Outcome o = run(dir_.file("white.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  const auto rows = read_csv(dir_.file("white_1.csv"));
  ASSERT_GE(rows.size(), 2u);
  double area = 0.0;
  for (size_t i = 1; i < rows.size(); ++i) area += 0.5 * (rows[i].re + rows[i - 1].re) * (rows[i].x - rows[i - 1].x);
  const double wn = 2 * std::numbers::pi * fn;
  const double k = modes_.mass[0] * wn * wn / (phi_ * phi_);
  const double expected = std::sqrt(std::numbers::pi * fn * psd / (4 * zeta * k * k));
  EXPECT_NEAR(std::sqrt(area), expected, 0.01 * expected);
}

TEST_F(Sdof, StepForceGivesTheClosedFormHistory) {
  const double fn = modes_.hz[0], zeta = 0.02, force = 1.0;
  const double end = 10.0 / fn;
  const std::string step = "[[force]]\ngrid = " + std::to_string(dof_.first) + "\ncomponent = " +
                           std::to_string(dof_.second) + "\ntable = [[0.0, 1.0], [" + std::to_string(end) + ", 1.0]]\n";
  std::ofstream(dir_.file("step.toml")) << event_text(
      model_, "time", 0.0, end, 4000, step,
      "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [" + std::to_string(dof_.first) +
          "]\ncomponents = [" + std::to_string(dof_.second) + "]\n");
  const Outcome o = run(dir_.file("step.toml") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  const auto rows = read_csv(dir_.file("step_1.csv"));
  ASSERT_GE(rows.size(), 4001u);
  const double wn = 2 * std::numbers::pi * fn, wd = wn * std::sqrt(1 - zeta * zeta);
  const double statics = phi_ * phi_ * force / (modes_.mass[0] * wn * wn);
  for (const Row& r : rows) {
    const double t = r.x;
    const double x = statics * (1 - std::exp(-zeta * wn * t) * (std::cos(wd * t) + zeta * wn / wd * std::sin(wd * t)));
    EXPECT_NEAR(r.re, x, 2e-3 * statics) << t << " s";
  }
}

// A peak line of the summary: "<name> peak <value> at [grid] <place> ...
// [, rms <value>]" (rms: -1 when the line has none).
struct PeakLine {
  std::string name, where;  // where: "grid" or "element" for a field of the output file, else ""
  double value = 0.0, at = 0.0, rms = -1.0;
};
PeakLine peak_line(const std::string& line) {
  PeakLine p;
  const size_t split = line.find(" peak ");
  std::istringstream head(line.substr(0, split)), tail(line.substr(split + 6));
  std::string word;
  while (head >> word) p.name += (p.name.empty() ? "" : " ") + word;
  tail >> p.value >> word;
  if (!(tail >> p.at)) {
    tail.clear();
    tail >> p.where >> p.at;
  }
  if (const size_t rms = line.find(", rms "); rms != std::string::npos) p.rms = std::stod(line.substr(rms + 6));
  return p;
}

// Every example runs, and the peaks (and RMS) it reports are those computed
// apart from the program from the sample beam's closed-form modes
// (examples/reference/compute_peaks.py writes examples/reference/<name>.peaks).
TEST(EndToEnd, ExamplesKeepTheirPeaks) {
  const std::filesystem::path examples = std::filesystem::path(VORSK_SOURCE_DIR) / "examples";
  ScratchDir dir;
  ASSERT_EQ(run("--write-sample " + dir.path().string()).status, 0);
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (entry.path().extension() != ".toml") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Outcome o = run(entry.path().string() + " --quiet --out " + dir.path().string());
    if (kFailingExamples.count(entry.path().stem().string()) != 0) {
      EXPECT_EQ(o.status, 2) << "runs now: store its peaks and take it off the failing list\n" << o.output;
      EXPECT_NE(o.output.find("failed at the step"), std::string::npos) << o.output;
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.output;
    std::string peaks;
    std::istringstream lines(o.output);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" peak ") != std::string::npos) peaks += line + "\n";
    // Function records and the node fields of the output OP2 file alike.
    EXPECT_FALSE(peaks.empty()) << o.output;
    const auto reference = examples / "reference" / (entry.path().stem().string() + ".peaks");
    std::ifstream stored(reference);
    if (!stored) {
      // A first run: nothing to compare yet; the peaks are shown for storing.
      std::cout << "no stored peaks in " << reference << "; they are:\n" << peaks;
      continue;
    }
    // Names and places as computed; values and where they lie within 1e-5: the
    // summary prints six significant digits, a rounding of up to 5e-6 of the
    // value, of results the evaluation forms in single precision (their
    // records lie within 3e-7 of the computed peaks).
    std::istringstream now(peaks);
    std::string want, got;
    while (std::getline(stored, want)) {
      ASSERT_TRUE(std::getline(now, got)) << "missing: " << want;
      const PeakLine w = peak_line(want), g = peak_line(got);
      EXPECT_EQ(g.name, w.name);
      EXPECT_EQ(g.where, w.where) << got;
      EXPECT_NEAR(g.value, w.value, 1e-5 * std::abs(w.value)) << got;
      EXPECT_NEAR(g.at, w.at, 1e-5 * std::abs(w.at)) << got;
      EXPECT_NEAR(g.rms, w.rms, 1e-5 * std::abs(w.rms)) << got;
    }
    EXPECT_FALSE(std::getline(now, got)) << "more results than stored: " << got;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no example could be evaluated by this build";
}

}  // namespace
