// The function records the run host writes as CSV, read back: x and the
// value, or x, real and imaginary parts when the header names them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorsk::run::test {

struct Row {
  double x, re, im;
  std::complex<double> value() const { return {re, im}; }
};

// The rows after the header; a line that does not read as numbers fails the
// test and ends the rows there.
inline std::vector<Row> read_csv(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "no CSV file " << path;
    return rows;
  }
  const bool complex = line.find("imaginary") != std::string::npos;
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream s(line);
    Row r{0, 0, 0};
    if (!(s >> r.x >> r.re) || (complex && !(s >> r.im))) {
      ADD_FAILURE() << path << ": " << line;
      break;
    }
    rows.push_back(r);
  }
  return rows;
}

// The area under a PSD record, each interval integrated as a power law
// through its two values.
inline double power_law_area(const std::vector<Row>& psd) {
  double area = 0.0;
  for (size_t i = 1; i < psd.size(); ++i) {
    const double x0 = psd[i - 1].x, y0 = psd[i - 1].re, x1 = psd[i].x, y1 = psd[i].re;
    const double n = std::log(y1 / y0) / std::log(x1 / x0);
    area += std::abs(n + 1.0) < 1e-9 ? y0 * x0 * std::log(x1 / x0)
                                      : y0 / (n + 1.0) * (std::pow(x1, n + 1.0) / std::pow(x0, n) - x0);
  }
  return area;
}

}  // namespace vorsk::run::test
