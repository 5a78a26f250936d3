// The matrices of an EEF, read back after the evaluation that wrote it
// closed it.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "vorsk/evaluation.h"

namespace vorsk::test {

// The EEF's matrices, read back after the evaluation closed it.
class StoredEef {
 public:
  // Reads the EEF's general information into a one-million-int work area and keeps only the
  // status; the header arrays are discarded.
  explicit StoredEef(std::string name) : name_(std::move(name)), memory_(1 << 20, 0) {
    int length = static_cast<int>(memory_.size());
    int h1[41], h2[205], h3[100], h5[41], h6[41];
    float floats[50];
    status_ = EEF_read_general_inform(memory_.data(), &length, h1, h2, h3, floats, h5, h6, name_.data());
  }
  // Closes the EEF only when the read in the constructor succeeded.
  ~StoredEef() {
    int close = 0;
    if (status_ == 0) TQ_EVN_duhclos(name_.data(), memory_.data(), &close);
  }
  int status() const { return status_; }
  template <class T>
  std::vector<T> column(int number, int column, int type, int per_value) {
    int exists = 0, t = 0, form = 0, rows = 0, columns = 0, status = 0;
    DUHINFO(memory_.data(), &number, &exists, &t, &form, &rows, &columns, &status);
    EXPECT_EQ(exists, 1) << number;
    if (exists != 1) return {};
    std::vector<T> values(static_cast<size_t>(rows) * per_value);
    int mode = 2, start = 1, count = rows;
    DUHREAD(memory_.data(), &number, &mode, &column, &start, &count, &type, values.data(), &status);
    EXPECT_EQ(status, 0);
    return values;
  }
  std::vector<std::complex<float>> complex_column(int number, int c) {
    // Reads interleaved real and imaginary floats (two per row) and pairs them into complex
    // values.
    const auto v = column<float>(number, c, vorsk::store::kComplexSingle, 2);
    std::vector<std::complex<float>> out;
    for (size_t i = 0; i + 1 < v.size(); i += 2) out.emplace_back(v[i], v[i + 1]);
    return out;
  }

 private:
  std::string name_;
  // Work area that every store call on this EEF uses.
  std::vector<int> memory_;
  int status_ = -1;
};

}  // namespace vorsk::test
