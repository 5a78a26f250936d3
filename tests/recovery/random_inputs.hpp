// The stage matrices of a random event written into the store as the
// excitation and modal stages leave them (frequency list, input spectra,
// pair list, participation, modal frequency responses), the matrix numbers
// the recovery reads them under, and the modal frequency response of a
// unit-mass mode, for the random recovery tests.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace vorsk::test
