// The stage matrices of a random event written into the store as the
// excitation and modal stages leave them (frequency list, input spectra,
// pair list, participation, modal frequency responses), the matrix numbers
// the recovery reads them under, and the modal frequency response of a
// unit-mass mode, for the random recovery tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "store/store.hpp"
#include "vorsk/state.h"

namespace vorsk::test {

// Writes a matrix of the store: rows x columns of data type 1, 2 or 5, by columns.
inline void put(int* memory, int number, int type, int rows, int columns, const void* values) {
  int status = 0;
  const int form = 3, first = 1;
  DUHCRE(memory, &number, &type, &form, &rows, &columns, &status);
  ASSERT_EQ(status, 0) << number;
  DUHWRSM(memory, &number, &first, &rows, &first, &columns, &type, values, &status);
  ASSERT_EQ(status, 0) << number;
}
// A complex matrix of the store, one column a vector.
inline void put_complex(int* memory, int number, const std::vector<std::vector<std::complex<double>>>& columns) {
  std::vector<float> v;
  for (const auto& c : columns)
    for (std::complex<double> z : c) {
      v.push_back(static_cast<float>(z.real()));
      v.push_back(static_cast<float>(z.imag()));
    }
  put(memory, number, 5, static_cast<int>(columns[0].size()), static_cast<int>(columns.size()), v.data());
}

// The numbers of the modal stage matrices the recovery reads.
inline void set_matrix_numbers() {
  IHMFRC_1 = 101;
  IHMACC_1 = 102;
  IHMVEL_1 = 109;
  IHMDIS_1 = 110;
  IHMCAC_1 = 302;
  IHMCDI_1 = 303;
}

// Modal frequency response per unit modal force of a unit-mass mode.
inline std::complex<double> modal_response(double f, double fn, double zeta) {
  constexpr double kTwoPi = 6.283185307179586;
  const double w = kTwoPi * f, wn = kTwoPi * fn;
  return 1.0 / std::complex<double>(wn * wn - w * w, 2.0 * zeta * wn * w);
}

// Two coherent inputs on two modes at 10 and 20 Hz (damping 0.03 and 0.05):
// auto-spectra 2 and 3 and a complex cross-spectrum, participation P(m, a)
// and the modes' responses, written over the frequencies f as the stages
// leave them (matrices 100, 101, 310, 202 and 203).
struct TwoInputStages {
  void write(int* m, const std::vector<float>& f) {
    const int nf = static_cast<int>(f.size());
    put(m, 100, 2, nf, 1, f.data());
    S11.assign(f.size(), std::complex<double>(2.0, 0.0));
    S22.assign(f.size(), std::complex<double>(3.0, 0.0));
    S12.clear();
    H1.clear();
    H2.clear();
    for (float x : f) {
      S12.push_back(std::complex<double>(1.2, 0.7 * std::sin(0.3 * x)));
      H1.push_back(modal_response(x, 10.0, 0.03));
      H2.push_back(modal_response(x, 20.0, 0.05));
    }
    put_complex(m, 101, {S11, S12, S22});
    const int pairs[6] = {1, 1, 1, 2, 2, 2};
    put(m, 310, 1, 2, 3, pairs);
    const float participation[4] = {P[0][0], P[1][0], P[0][1], P[1][1]};
    put(m, 202, 2, 2, 2, participation);
    put_complex(m, 203, {H1, H2});
  }

  float P[2][2] = {{0.7f, -1.3f}, {0.4f, 2.1f}};
  std::vector<std::complex<double>> S11, S12, S22, H1, H2;
};

}  // namespace vorsk::test
