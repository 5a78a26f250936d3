// What vorsk-run shows of a function file: peaks, RMS, CSV and plot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "marnu/marnu.h"
#include "report.hpp"
#include "run_program.hpp"
#include "test_host.hpp"

namespace {

using vorsk::run::test::text_of;

void add(const std::string& file, int number, int kind, int abscissa, bool complex, const std::vector<float>& x,
         const std::vector<float>& y) {
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  const int n = static_cast<int>(x.size());
  h.ints[3] = number;
  h.control[0] = number;
  h.control[4] = kind;
  h.control[11] = complex ? 5 : 2;
  h.control[13] = n;
  h.control[14] = abscissa;
  ASSERT_EQ(MRN_AFU_add_record(file.c_str(), -1, &h, x.data(), y.data(), n, 0, complex ? 1 : 0), MRN_OK);
}

TEST(Report, PeaksRmsCsvAndPlotsOfTheRecords) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("r.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  add(file, 1, 12, 18, true, {10, 20, 40}, {1, 0, 0, -3, 2, 0});  // frequency response: |.| = 1, 3, 2
  add(file, 2, 9, 18, false, {10, 20, 30}, {1, 2, 2});           // PSD: area 3.5
  add(file, 3, 1, 17, false, {0, 1, 2}, {0, -5, 4});             // time history
  // A PSD rising as f^2 from 1 to 10 Hz: the power law between the lines
  // gives its exact area (10^3 - 1) / 3 = 333, where a trapezoid would give 454.5.
  add(file, 4, 9, 18, false, {1, 10}, {1, 100});
  const auto curves = vorsk::run::read_curves(file);
  ASSERT_EQ(curves.size(), 4u);
  struct Expect {
    size_t peak;
    double value, at, rms;
  } expect[] = {{1, 3.0, 20.0, -1}, {1, 2.0, 20.0, std::sqrt(35.0)}, {1, 5.0, 1.0, -1}, {1, 100.0, 10.0, std::sqrt(333.0)}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& c = curves[i];
    EXPECT_EQ(c.peak_index(), expect[i].peak);
    EXPECT_DOUBLE_EQ(c.magnitude(c.peak_index()), expect[i].value);
    EXPECT_DOUBLE_EQ(c.x[c.peak_index()], expect[i].at);
    if (expect[i].rms > 0) {
      EXPECT_NEAR(c.rms(), expect[i].rms, 1e-12);
    }
    EXPECT_EQ(c.spectral_density, i == 1 || i == 3);
    std::string base = dir.file("c");
    base += std::to_string(i);
    if (i == 3) {
      vorsk::run::Curve labelled = c;
      labelled.label = "grid 21 acceleration T2 ((m/s^2)^2/Hz)";
      ASSERT_TRUE(vorsk::run::write_csv(labelled, base + ".csv"));
    } else {
      ASSERT_TRUE(vorsk::run::write_csv(c, base + ".csv"));
    }
    vorsk::run::write_svg(c, base + ".svg");
    std::ifstream csv(base + ".csv");
    std::string header;
    std::getline(csv, header);
    const char* const headers[] = {"frequency (Hz),real,imaginary,magnitude", "frequency (Hz),value", "time (s),value",
                                   "frequency (Hz),grid 21 acceleration T2 ((m/s^2)^2/Hz)"};
    EXPECT_EQ(header, headers[i]);
    std::stringstream svg;
    svg << std::ifstream(base + ".svg").rdbuf();
    EXPECT_NE(svg.str().find("<polyline"), std::string::npos);
    EXPECT_NE(svg.str().find(i == 2 ? "time (s)" : "frequency (Hz)"), std::string::npos);
    EXPECT_EQ(svg.str().find("nan"), std::string::npos);
  }
}

// The plots' numbers read as a stream's default format writes them, in fixed
// and scientific form, at the edges between the two and when rounding carries.
TEST(Report, PlotNumbersAsAStreamWritesThem) {
  const double values[] = {0.0, -0.0, 640, 590.5, 0.5, -3.25, 123456.5, 999999.5, 1234567, 1e-4, 9.99999e-5,
                           0.000123456789, 1e21, -2.5e-300, 5e-324, 1.0 / 3.0, 355.0 / 113.0, 99.99995,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (int precision : {4, 6}) {
    for (double v : values) {
      std::ostringstream expected;
      expected << std::setprecision(precision) << v;
      std::string got;
      vorsk::run::append_number(got, v, precision);
      EXPECT_EQ(got, expected.str()) << precision << " digits of " << v;
    }
  }
  // Values of every decade the plots show, ties and near-ties among them.
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> decade(-7, 8);
  int mismatches = 0;
  for (int i = 0; i < 200000; ++i) {
    double v = mantissa(random) * std::pow(10.0, decade(random));
    if (i % 4 == 1) v = std::round(v * 1e4) / 1e4 + 5e-5;   // halfway cases at 4 decimals
    if (i % 4 == 2) v = std::nextafter(std::round(v), 0.0);  // just below a whole number
    const int precision = i % 2 == 0 ? 6 : 4;
    std::ostringstream expected;
    expected << std::setprecision(precision) << v;
    std::string got;
    vorsk::run::append_number(got, v, precision);
    if (got != expected.str() && ++mismatches <= 5) ADD_FAILURE() << precision << " digits of " << v << ": " << got;
  }
  EXPECT_EQ(mismatches, 0);
}

// The points of a plot's line, and its text with them left out (the frame).
struct Plot {
  std::vector<std::pair<double, double>> points;
  std::string frame;
};
Plot read_plot(const std::string& path) {
  Plot plot;
  plot.frame = text_of(path);
  const std::string key = "points=\"";
  const size_t begin = plot.frame.find(key);
  if (begin == std::string::npos) return plot;
  const size_t end = plot.frame.find('"', begin + key.size());
  std::istringstream points(plot.frame.substr(begin + key.size(), end - begin - key.size()));
  double x = 0, y = 0;
  char comma = 0;
  while (points >> x >> comma >> y) plot.points.emplace_back(x, y);
  plot.frame.erase(begin + key.size(), end - begin - key.size());
  return plot;
}

// The line of a plot draws what every point of the curve draws at pixel
// resolution: each point drawn is a point of the curve (to the hundredth of a
// pixel), the first and last are drawn, every point lies between the lowest
// and highest drawn within a pixel column of it (so each peak and trough is
// there), and the line has at most two points a column. The frame (axes,
// ticks, labels) depends on the curve's extent alone.
TEST(Report, PlotLineKeepsEveryPeakAndTroughOfEachPixelColumn) {
  vorsk::test::ScratchDir dir;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Case {
    const char* name;
    int quantity;  // 17 time (linear axes), 18 frequency (log-log)
    bool complex, spectral;
    size_t points;
  } cases[] = {{"frequency response", 18, true, false, 20000},
               {"spectral density with zeros and a NaN", 18, false, true, 5000},
               {"time history", 17, false, false, 30000},
               {"few points", 18, true, false, 7}};
  constexpr double kLeft = 70, kWidth = 550, kBottom = 350, kHeight = 320, kTolerance = 0.006;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    vorsk::run::Curve c;
    c.name = k.name;
    c.abscissa_quantity = k.quantity;
    c.complex = k.complex;
    c.spectral_density = k.spectral;
    const bool log = k.quantity != 17;
    for (size_t i = 0; i < k.points; ++i) {
      const double x = log ? 1.0 + 999.0 * static_cast<double>(i) / static_cast<double>(k.points - 1)
                           : 0.5 * static_cast<double>(i) / static_cast<double>(k.points);
      // A resonance, noise, and single-point spikes up and down.
      double y = 1.0 / std::hypot(1.0 - (x / 300.0) * (x / 300.0), 0.04 * x / 300.0) * (1.0 + 0.3 * unit(random));
      if (!log) y = std::sin(40.0 * x) * (1.0 + 0.5 * unit(random));
      if (i % 997 == 500) y *= 40.0;
      if (i % 1301 == 650) y *= log ? 1e-3 : -30.0;
      c.x.push_back(x);
      if (k.complex) {
        c.re.push_back(y * std::cos(0.01 * static_cast<double>(i)));
        c.im.push_back(y * std::sin(0.01 * static_cast<double>(i)));
      } else {
        c.re.push_back(y);
      }
    }
    if (k.spectral) {
      c.re[10] = 0.0;
      c.re[11] = -1.0;
      c.re[2000] = std::numeric_limits<double>::quiet_NaN();
    }
    // Where each point of the curve lies on the picture (none: not drawn).
    std::vector<std::pair<double, double>> exact;
    std::vector<size_t> drawn;
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (size_t i = 0; i < c.x.size(); ++i) {
      const double y = log ? c.magnitude(i) : c.re[i];
      if (!std::isfinite(y) || (log && !(y > 0))) continue;
      drawn.push_back(i);
      const double u = log ? std::log10(c.x[i]) : c.x[i], v = log ? std::log10(y) : y;
      x0 = std::min(x0, u); x1 = std::max(x1, u);
      y0 = std::min(y0, v); y1 = std::max(y1, v);
    }
    if (log) { y0 = std::floor(y0); y1 = std::ceil(y1); }
    for (size_t i : drawn) {
      const double u = log ? std::log10(c.x[i]) : c.x[i], v = log ? std::log10(c.magnitude(i)) : c.re[i];
      exact.emplace_back(kLeft + (u - x0) / (x1 - x0) * kWidth, kBottom - (v - y0) / (y1 - y0) * kHeight);
    }
    const std::string file = dir.file("plot.svg");
    ASSERT_TRUE(vorsk::run::write_svg(c, file));
    const Plot plot = read_plot(file);
    ASSERT_FALSE(plot.points.empty());
    EXPECT_LE(plot.points.size(), 2 * static_cast<size_t>(kWidth) + 4);
    if (k.points < 100) {
      EXPECT_EQ(plot.points.size(), exact.size()) << "a sparse curve is drawn whole";
    }
    const auto near = [&](const std::pair<double, double>& a, const std::pair<double, double>& b) {
      return std::abs(a.first - b.first) <= kTolerance && std::abs(a.second - b.second) <= kTolerance;
    };
    EXPECT_TRUE(near(plot.points.front(), exact.front()));
    EXPECT_TRUE(near(plot.points.back(), exact.back()));
    // Each point drawn is a point of the curve, in the curve's order.
    size_t at = 0;
    for (const auto& p : plot.points) {
      while (at < exact.size() && !near(p, exact[at])) ++at;
      ASSERT_LT(at, exact.size()) << "drawn point " << p.first << "," << p.second << " is not the curve's next";
    }
    // Each point of the curve lies between the lowest and highest drawn within a column of it.
    std::vector<std::pair<double, double>> by_x = plot.points;
    std::sort(by_x.begin(), by_x.end());
    int outside = 0;
    for (const auto& [px, py] : exact) {
      double lowest = 1e300, highest = -1e300;
      for (auto it = std::lower_bound(by_x.begin(), by_x.end(), std::make_pair(px - 1.0 - kTolerance, -1e300));
           it != by_x.end() && it->first <= px + 1.0 + kTolerance; ++it) {
        lowest = std::min(lowest, it->second);
        highest = std::max(highest, it->second);
      }
      if ((py < lowest - kTolerance || py > highest + kTolerance) && ++outside <= 5)
        ADD_FAILURE() << "point " << px << "," << py << " is not drawn (column spans " << lowest << " to " << highest << ")";
    }
    EXPECT_EQ(outside, 0);
    // The same frame as a plot of the curve's ends and extremes alone.
    size_t low = drawn.front(), high = drawn.front();
    for (size_t i : drawn) {
      const double y = log ? c.magnitude(i) : c.re[i];
      if (y < (log ? c.magnitude(low) : c.re[low])) low = i;
      if (y > (log ? c.magnitude(high) : c.re[high])) high = i;
    }
    vorsk::run::Curve extremes = c;
    extremes.x.clear();
    extremes.re.clear();
    extremes.im.clear();
    for (size_t i : {drawn.front(), std::min(low, high), std::max(low, high), drawn.back()}) {
      extremes.x.push_back(c.x[i]);
      extremes.re.push_back(c.re[i]);
      if (c.complex) extremes.im.push_back(c.im[i]);
    }
    ASSERT_TRUE(vorsk::run::write_svg(extremes, dir.file("extremes.svg")));
    EXPECT_EQ(plot.frame, read_plot(dir.file("extremes.svg")).frame);
    if (k.quantity == 18 && k.complex && k.points > 100) {
      // Decades of 1 to 1000 Hz: the grid lines and labels as they always were.
      for (const char* tick : {"<line x1=\"253.333\" y1=\"30\" x2=\"253.333\" y2=\"350\" stroke=\"#ddd\"/>",
                               "<text x=\"436.667\" y=\"365\" text-anchor=\"middle\">1e2</text>",
                               "<text x=\"620\" y=\"365\" text-anchor=\"middle\">1e3</text>"})
        EXPECT_NE(plot.frame.find(tick), std::string::npos) << tick;
    }
  }
}

// Curves at the edges of a double are drawn without a NaN or an infinity in
// the picture: spans beyond the largest double, a single point, no point.
TEST(Report, PlotsOfExtremeCurvesHoldOnlyNumbers) {
  vorsk::test::ScratchDir dir;
  const double big = std::numeric_limits<double>::max(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int quantity;
    std::vector<double> x, re;
    const char* shows;
  } cases[] = {
      {"values spanning more than a double", 17, {0.0, 1.0, 2.0}, {-big, big, 0.0}, "<polyline"},
      {"times spanning more than a double", 17, {-big, 0.0, big}, {1.0, 2.0, 3.0}, "<polyline"},
      {"magnitudes of every decade", 18, {1e-300, 1.0, 1e300}, {1e-300, 5e-324, big}, "<polyline"},
      {"one point", 18, {10.0}, {2.0}, "<polyline"},
      {"no value to plot", 18, {1.0, 2.0}, {nan, 0.0}, "no values to plot"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    vorsk::run::Curve c;
    c.abscissa_quantity = k.quantity;
    c.x = k.x;
    c.re = k.re;
    ASSERT_TRUE(vorsk::run::write_svg(c, dir.file("edge.svg")));
    const std::string text = text_of(dir.file("edge.svg"));
    EXPECT_NE(text.find(k.shows), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
  }
}

// write_svg writes a new file at the path it is given: a regular file of an
// earlier run there is replaced, and so is anything else (here a pipe),
// never written through. A run hands it the plot's temporary name and
// renames the plot into place: a pipe at the plot's name is replaced by the
// plot.
TEST(Report, PlotReplacesWhateverIsAtItsName) {
  vorsk::test::ScratchDir dir;
  vorsk::run::Curve c;
  c.abscissa_quantity = 18;
  c.x = {1.0, 10.0, 100.0};
  c.re = {1.0, 3.0, 2.0};
  const std::string earlier = dir.file("earlier.svg");
  std::ofstream(earlier) << "an earlier plot that is much longer than nothing at all";
  ASSERT_TRUE(vorsk::run::write_svg(c, earlier));
  const std::string plot = text_of(earlier);
  EXPECT_NE(plot.find("</svg>"), std::string::npos);
  EXPECT_EQ(plot.find("earlier plot"), std::string::npos);

  // The pipe's reader is there before the plot (a small plot fits the
  // pipe's buffer): nothing is written through the pipe, which a file
  // replaces.
  const std::string pipe = dir.file("pipe.svg");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(vorsk::run::write_svg(c, pipe));
  std::string received;
  char buffer[4096];
  for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(got));
  ::close(reader);
  EXPECT_EQ(received, "");
  struct stat there {};
  ASSERT_EQ(::lstat(pipe.c_str(), &there), 0);
  EXPECT_TRUE(S_ISREG(there.st_mode));
  EXPECT_EQ(text_of(pipe), plot);

  // A run's plot at the name of a pipe (no reader: a write to it would wait,
  // stopped after a minute).
  ASSERT_EQ(vorsk::run::test::run("--write-sample " + dir.path().string()).status, 0);
  vorsk::run::test::write(dir.file("tip.toml"), vorsk::run::test::kTipForce);
  ASSERT_EQ(::mkfifo(dir.file("tip_1.svg").c_str(), 0600), 0);
  const auto o = vorsk::run::test::run(dir.file("tip.toml") + " --quiet", "timeout 60 ");
  ASSERT_EQ(o.status, 0) << o.output;
  ASSERT_EQ(::lstat(dir.file("tip_1.svg").c_str(), &there), 0);
  EXPECT_TRUE(S_ISREG(there.st_mode));
  EXPECT_NE(text_of(dir.file("tip_1.svg")).find("</svg>"), std::string::npos);
}

// The RMS of a spectral density that is zero throughout is 0: here the tip's
// response across the plane of the force (the beam bends in that plane only),
// beside the response along the force, whose RMS is not 0.
TEST(Report, TheRmsOfAZeroSpectrumIsZero) {
  vorsk::test::ScratchDir dir;
  ASSERT_EQ(vorsk::run::test::run("--write-sample " + dir.path().string()).status, 0);
  vorsk::run::test::write(dir.file("zero.toml"), R"([model]
file = "beam.op2"
[event]
kind = "random"
start = 10.0
end = 200.0
intervals = 190
[[force]]
grid = 21
component = 2
table = [[10.0, 1.0], [200.0, 1.0]]
[[request]]
kind = "node_function"
quantity = "displacement"
grids = [21]
components = [2, 3]
)");
  const auto o = vorsk::run::test::run(dir.file("zero.toml") + " --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find(", rms 0 m; grid 21 displacement T3 (m^2/Hz)\n"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find(", rms 0 m; grid 21 displacement T2"), std::string::npos) << o.output;
}

// The peak of a complex curve is the point of the largest magnitude, the
// first of equal ones, as comparing the magnitudes themselves finds it, also
// where squared magnitudes round alike or leave the range of a double.
TEST(Report, PeakOfAComplexCurveIsThatOfItsMagnitudes) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (int trial = 0; trial < 400; ++trial) {
    vorsk::run::Curve c;
    c.complex = true;
    const int n = 1 + trial % 50;
    for (int i = 0; i < n; ++i) {
      double re = value(random), im = value(random);
      if (trial % 5 == 1 && i > 0) {  // a neighbour of an earlier point's magnitude
        const size_t j = static_cast<size_t>(i - 1);
        re = c.re[j] * (1.0 + 1e-16 * value(random));
        im = std::nextafter(c.im[j], trial % 2 == 0 ? 1.0 : -1.0);
      }
      if (trial % 7 == 2) re *= 1e-170, im *= 1e-170;  // squares below the normal range
      if (trial % 7 == 3) re *= 1e170, im *= 1e170;    // squares above it
      if (trial % 11 == 4 && i == n / 2) re = trial % 2 == 0 ? nan : inf;
      if (trial % 13 == 5) re = im = 0.0;
      c.x.push_back(i);
      c.re.push_back(re);
      c.im.push_back(im);
    }
    size_t best = 0;
    for (size_t i = 1; i < c.x.size(); ++i)
      if (std::hypot(c.re[i], c.im[i]) > std::hypot(c.re[best], c.im[best])) best = i;
    EXPECT_EQ(c.peak_index(), best) << "trial " << trial;
  }
}

// Many records read back on several threads come in their order, each
// whole, whatever their lengths; numbers without a record are left out.
TEST(Report, ManyRecordsOfManyLengthsReadBackInOrder) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("many.afu");
  ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
  std::vector<int> numbers;
  for (int number = 1; number <= 170; ++number) {
    if (number % 29 == 0) continue;  // gaps in the numbering
    const size_t n = number < 40 ? 5 : number < 90 ? 3 + static_cast<size_t>(number % 4) : 400;
    std::vector<float> x(n), y(2 * n);
    for (size_t i = 0; i < n; ++i) {
      x[i] = static_cast<float>(i + 1);
      y[2 * i] = static_cast<float>(number) + 0.25f * static_cast<float>(i);
      y[2 * i + 1] = -static_cast<float>(i);
    }
    add(file, number, 12, 18, number % 3 != 0, x, y);
    numbers.push_back(number);
  }
  const auto curves = vorsk::run::read_curves(file);
  ASSERT_EQ(curves.size(), numbers.size());
  for (size_t k = 0; k < curves.size(); ++k) {
    const vorsk::run::Curve& c = curves[k];
    SCOPED_TRACE(numbers[k]);
    ASSERT_EQ(c.record, numbers[k]);
    const size_t n = c.record < 40 ? 5 : c.record < 90 ? 3 + static_cast<size_t>(c.record % 4) : 400;
    ASSERT_EQ(c.x.size(), n);
    EXPECT_EQ(c.complex, c.record % 3 != 0);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(c.x[i], static_cast<double>(i + 1));
      // Real records hold the interleaved values as they were given.
      EXPECT_EQ(c.re[i], c.complex ? c.record + 0.25 * static_cast<double>(i)
                                   : (i % 2 == 0 ? c.record + 0.25 * static_cast<double>(i / 2)
                                                 : -static_cast<double>(i / 2)));
      if (c.complex) {
        EXPECT_EQ(c.im[i], -static_cast<double>(i));
      }
    }
  }
}

// Records read and plotted together: each readable record is handed over
// once, in record order, whole, and its plot is the one write_svg makes of it
// alone (records of one length with abscissas of several spacings); a record
// given no plot gets none; the first plot that cannot be written is named;
// an exception of the caller comes out. Many records (on threads) and a few.
TEST(Report, RecordsPlottedTogetherAreThoseReadAndPlottedOneByOne) {
  vorsk::test::ScratchDir dir;
  for (const int last : {170, 3}) {
    SCOPED_TRACE(last);
    const std::string file = dir.file("records" + std::to_string(last) + ".afu");
    ASSERT_EQ(MRN_AFU_create_empty_afu(file.c_str()), MRN_OK);
    std::vector<int> numbers;
    for (int number = 1; number <= last; ++number) {
      if (number % 29 == 0) continue;  // gaps in the numbering
      std::vector<float> x(60), y(120);
      for (size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(1 + i * static_cast<size_t>(1 + number % 3));
        y[2 * i] = 1.0f + std::sin(0.1f * static_cast<float>(i) * static_cast<float>(number));
        y[2 * i + 1] = std::cos(0.2f * static_cast<float>(i));
      }
      add(file, number, 12, number % 4 == 3 ? 17 : 18, number % 2 == 0, x, y);
      numbers.push_back(number);
    }
    const auto alone = vorsk::run::read_curves(file);
    ASSERT_EQ(alone.size(), numbers.size());
    const auto plot_of = [&](int record) { return dir.file("plot_" + std::to_string(record) + ".svg"); };
    std::vector<int> taken;
    const auto take = [&](vorsk::run::Curve& c) -> std::filesystem::path {
      const size_t k = taken.size();
      taken.push_back(c.record);
      EXPECT_TRUE(k < alone.size() && c.x == alone[k].x && c.re == alone[k].re && c.im == alone[k].im &&
                  c.name == alone[k].name && c.complex == alone[k].complex)
          << "record " << c.record;
      if (c.record == 7) return {};
      return plot_of(c.record);
    };
    EXPECT_EQ(vorsk::run::plot_records(file, take), std::filesystem::path());
    EXPECT_EQ(taken, numbers);
    for (const vorsk::run::Curve& c : alone) {
      if (c.record == 7) {
        EXPECT_FALSE(std::filesystem::exists(plot_of(7)));
        continue;
      }
      ASSERT_TRUE(vorsk::run::write_svg(c, dir.file("alone.svg")));
      EXPECT_EQ(text_of(plot_of(c.record)), text_of(dir.file("alone.svg"))) << "record " << c.record;
    }
    // Plots into a missing folder: the first of them in record order.
    const int bad = last > 100 ? 70 : 2;
    const auto missing = [&](vorsk::run::Curve& c) -> std::filesystem::path {
      if (c.record == bad || c.record == bad + 20) return dir.file("missing/" + std::to_string(c.record) + ".svg");
      return plot_of(c.record);
    };
    EXPECT_EQ(vorsk::run::plot_records(file, missing), std::filesystem::path(dir.file("missing/" + std::to_string(bad) + ".svg")));
    // A refusal of the caller stops the rest and comes out.
    int handed = 0;
    const auto refuse = [&](vorsk::run::Curve& c) -> std::filesystem::path {
      ++handed;
      if (c.record == bad) throw std::runtime_error("refused");
      return plot_of(c.record);
    };
    EXPECT_THROW(vorsk::run::plot_records(file, refuse), std::runtime_error);
    EXPECT_EQ(handed, std::find(numbers.begin(), numbers.end(), bad) - numbers.begin() + 1) << "none after the refused one";
  }
}

}  // namespace
