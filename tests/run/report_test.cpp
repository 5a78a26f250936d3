// What vorsk-run shows of a function file: peaks, RMS, CSV and plot.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <cmath>
#include <sstream>

#include "marnu/marnu.h"
#include "report.hpp"
#include "test_host.hpp"

namespace {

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

}  // namespace
