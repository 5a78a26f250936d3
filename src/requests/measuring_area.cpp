// The measuring area: in-plane stress and strain of selected elements in the
// system of a given orientation, and the readings of gauge legs laid out at
// fixed angles.
#include <cmath>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "requests/requests.hpp"
#include "vorsk/geometry.h"
#include "vorsk/state.h"

extern "C" {

void evn_stress_to_basic(const int* /*context*/, int element_id, int point, int result_class, float* matrix,
                         int* status) {
  float s[9];
  *status = VORSK_UTILS_ask_stress_mode_to_base_cstm(result_class, element_id, point, s);
  if (*status != 0) return;
  // M = W S^T with W the orientation of the measuring system, row by row.
  // In column order, S's rows are the columns of S^T, so the product takes
  // W in column order and S as it stands.
  float w_columns[9], m_columns[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) w_columns[c * 3 + r] = vorsk::float_field(Xiopfld2, 181 + 3 * r + c);
  const int three = 3;
  DUMMULT(w_columns, s, &three, &three, &three, m_columns);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix[r * 3 + c] = m_columns[c * 3 + r];
}

void evn_remap_stress_components(int layout, int tensor_code, int data_type, const float* in, float* legs) {
  if (layout < 0 || layout > 3) return;
  const bool strain = tensor_code == 3;
  const bool known = tensor_code == 2 || tensor_code == 3;
  const int parts = data_type == 5 ? 2 : 1;
  for (int part = 0; part < parts; ++part) {
    const float x0 = in[0 * parts + part], x1 = in[1 * parts + part], x2 = in[2 * parts + part];
    float* leg1 = &legs[0 * parts + part];
    float* leg2 = &legs[1 * parts + part];
    float* leg3 = &legs[2 * parts + part];
    *leg1 = x0;
    switch (layout) {
      case 0:
        *leg2 = 0.0f;
        *leg3 = 0.0f;
        break;
      case 1:
        *leg2 = x2;
        *leg3 = 0.0f;
        break;
      case 2:
        if (known) *leg2 = (x0 + x2) / 2.0f + (strain ? x1 / 2.0f : x1);
        *leg3 = x2;
        break;
      default: {
        if (!known) break;
        const float k = strain ? std::sqrt(3.0f) : 2.0f * std::sqrt(3.0f);
        *leg2 = (x0 + 3.0f * x2 + k * x1) / 4.0f;
        *leg3 = (x0 + 3.0f * x2 - k * x1) / 4.0f;
        break;
      }
    }
  }
}

}  // extern "C"
