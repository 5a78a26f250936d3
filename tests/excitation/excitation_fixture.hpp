// An event's excitation set up on a test store: the store's files in a
// scratch directory, an event in the evaluation state and its function files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "../store/store_fixture.hpp"
#include "excitation/excitation.hpp"
#include "excitation_event.hpp"
#include "grafel/grafel.h"

namespace vorsk::test {

// One test's store, event and function files.
class ExcitationHarness : public StoreHarness {
 public:
  ExcitationHarness() {
    Xop2flut = &metres;
    Xmemadd = mem();
    Xanalmsk = 0;
  }
  ~ExcitationHarness() {
    Xop2flut = nullptr;
    Xmemadd = nullptr;
  }

  // Frequency (3) or random (4) event over f0 .. f1 with `intervals`; the
  // three-mode model's modes (0 Hz rigid, 10 and 20 Hz elastic) as its
  // normal-mode records.
  void frequency_event(int kind, float f0, float f1, int intervals, int spacing = 1) {
    event.header3(2) = kind;
    event.header3(7) = 2;
    event.header3(28) = 3;
    event.header3(52) = spacing;
    event.header3(53) = 5;
    event.header3(54) = intervals;
    event.header3(46) = 2;
    event.set_float(1, f0);
    event.set_float(2, f1);
    event.add_mode(1, 1, 0.0f);
    event.add_mode(1, 2, 10.0f);
    event.add_mode(1, 2, 20.0f);
  }

  int run(void (*routine)(const int*, int*, const int*, int*, int*), int modal = 0) {
    event.install();
    const int number = 1;
    int status = -1;
    modal_after = modal;
    routine(Xlcbdb, mem(), &number, &modal_after, &status);
    return status;
  }

  // Column `column` of a complex matrix as complex numbers.
  std::vector<std::complex<float>> column_of(int number, int column) {
    const Info i = info(number);
    EXPECT_EQ(i.exists, 1) << number;
    if (i.exists != 1 || column > i.columns) return {};
    const auto all = read_all<float>(number, store::kComplexSingle, 2);
    std::vector<std::complex<float>> c;
    for (int r = 0; r < i.rows; ++r) {
      const size_t at = 2 * (static_cast<size_t>(column - 1) * i.rows + r);
      c.emplace_back(all[at], all[at + 1]);
    }
    return c;
  }
  std::vector<float> abscissas() { return exists(100) ? read_all<float>(100, store::kRealSingle) : std::vector<float>{}; }
  std::vector<int> pairs() { return read_all<int>(310, store::kInteger); }

  std::string function_file(const std::string& name = "input.afu") { return files.file(name); }

  ExcitationEvent event;
  ScratchDir files;
  GRAFEL_op2_unit_s metres{1, 15, 8};
  int modal_after = -1;
};

// Real values given at points as the complex numbers they become.
inline std::vector<std::complex<float>> as_complex(const std::vector<float>& re) {
  return {re.begin(), re.end()};
}

// Complex rows equal within `tolerance` relative to each expected value's
// size (absolute below 1).
inline void expect_near(const std::vector<std::complex<float>>& actual,
                        const std::vector<std::complex<float>>& expected, float tolerance = 1e-5f) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    const float scale = std::max(1.0f, std::abs(expected[i]));
    EXPECT_NEAR(actual[i].real(), expected[i].real(), tolerance * scale) << "row " << i + 1;
    EXPECT_NEAR(actual[i].imag(), expected[i].imag(), tolerance * scale) << "row " << i + 1;
  }
}

}  // namespace vorsk::test
