// The function records the run host writes as CSV, read back: x and the
// value, or x, real and imaginary parts when the header names them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace vorsk::run::test
