// The measuring area: in-plane stress and strain of selected elements in the
// system of a given orientation, and the readings of gauge legs laid out at
// fixed angles.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "model/model.hpp"
#include "recovery/recovery.hpp"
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

namespace {

namespace st = vorsk::status;

constexpr int kElementTable = 1001;

void kill(int* memory, int number) {
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, &number, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0 || exists == 0) return;
  const int keep = 0;
  DUHKIL(memory, &number, &keep, &code);
}

// One element of the area: its result class, nodes and NASTRAN type, and the
// element state the recovery reads.
struct AreaElement {
  int id = 0;
  int result_class = 0;
  int node_count = 0;
  int nastran_type = 0;
  int nodes[40] = {};
};

int ask_element(const int* context, int id, AreaElement& e) {
  const int result_points = 1, copy = 1;
  int order = 0, code = 0;
  e.id = id;
  DUELINF(context, nullptr, &id, &e.result_class, nullptr, &e.node_count, &result_points, e.nodes, &copy, nullptr,
          &e.nastran_type, &order, &code);
  e.node_count = std::clamp(e.node_count, 0, 40);
  return code;
}

void publish(const AreaElement& e) {
  Xielmid = e.id;
  Xelmtyp_NAS = e.nastran_type;
  Xelmtyp_FTN = e.result_class;
  Xelemndcount = e.node_count;
  std::copy_n(e.nodes, e.node_count, Xelemndlist);
}

// Position of a node in the element's list, or -1.
int position_of(const AreaElement& e, int node) {
  for (int k = 0; k < e.node_count; ++k)
    if (e.nodes[k] == node) return k;
  return -1;
}

}  // namespace

extern "C" {

void evn_element_stress_tables(const int* context, int* memory, const int* event, int component_code, int mode_set,
                               int element_list, int /*option*/, const int* normal_modes, const int* enforced,
                               const int* table, int* rows_out, int* tensors_out, int* status) {
  *status = st::kOk;
  const int tensor_code = component_code == 2 ? 2 : component_code == 4 ? 3 : 0;
  const int quantity = mode_set == 1 ? 14 : 13;
  const int set_size = mode_set == 1 ? *normal_modes : *enforced;
  // The points of the area: (element, point, matrix M of the element).
  struct Point {
    AreaElement element;
    int point = 0;
    float m[9] = {};
  };
  std::vector<Point> points;
  if (element_list == 0) {
    if (Xelemnum < 1 || Xelemlist == nullptr) {
      *status = st::kInvalidInput;
      return;
    }
    Point p;
    if (const int code = ask_element(context, Xelemlist[0], p.element); code != 0) {
      *status = code;
      return;
    }
    if (p.element.result_class < 0) {
      *status = st::kNothingSolvedInternal;
      return;
    }
    if (const int code = [&] {
          int s = 0;
          evn_stress_to_basic(context, p.element.id, 0, p.element.result_class, p.m, &s);
          return s;
        }();
        code != 0) {
      *status = code;
      return;
    }
    publish(p.element);
    if (p.element.result_class == 2) {
      points.push_back(p);
      Xnodenum = 1;
    } else {
      // The selected nodes of the element, in their order.
      int kept = 0;
      for (int i = 0; i < Xnodenum; ++i) {
        const int node = Xnodelist[i];
        const int k = position_of(p.element, node);
        if (k < 0) continue;
        Xnodelist[kept++] = node;
        Point q = p;
        q.point = (k == 0 && p.element.result_class == 3) ? 0 : node;
        points.push_back(q);
      }
      Xnodenum = kept;
    }
  } else {
    int point = Xnodenum > 0 && Xnodelist != nullptr ? Xnodelist[0] : 0;
    for (int e = 0; e < Xelemnum; ++e) {
      Point p;
      if (const int code = ask_element(context, Xelemlist[e], p.element); code != 0) {
        *status = code;
        return;
      }
      const int k = position_of(p.element, point);
      // A point that is no node of the element, or the first node of a plane
      // or solid element, becomes the centre for this and later elements.
      if (k < 0 || (k == 0 && (p.element.result_class == 2 || p.element.result_class == 3))) point = 0;
      p.point = point;
      int s = 0;
      evn_stress_to_basic(context, p.element.id, p.point, p.element.result_class, p.m, &s);
      if (s != 0) {
        *status = s;
        return;
      }
      points.push_back(p);
    }
  }
  // Sum of the transformed tensors of every served point, mode by mode;
  // divided once by the number of served points.
  std::vector<double> sum;
  int tensors = 0, modes = 0, served = 0;
  std::vector<float> column;
  for (const Point& p : points) {
    publish(p.element);
    const int k = position_of(p.element, p.point);
    Xelemndidx = k < 0 ? 0 : k;
    kill(memory, kElementTable);
    int columns = 0, rows = 0, code = 0;
    EVNENM1(context, memory, event, &quantity, &component_code, &p.element.id, &p.element.node_count, &p.point,
            nullptr, &kElementTable, &columns, &rows, &code);
    if (code == st::kNothingSolvedInternal || (code == 0 && rows < 1)) continue;  // the point is counted out
    if (code != 0) {
      *status = code;
      return;
    }
    if (columns != set_size || rows % 6 != 0) {
      *status = st::kInvalid;
      return;
    }
    if (served == 0) {
      tensors = rows / 6;
      modes = columns;
      sum.assign(static_cast<size_t>(modes) * rows, 0.0);
    } else if (rows / 6 != tensors) {
      *status = st::kInvalid;
      return;
    }
    column.resize(static_cast<size_t>(rows));
    for (int j = 1; j <= modes; ++j) {
      const int column_mode = 2, one = 1, real = 2;
      int count = rows;
      DUHREAD(memory, &kElementTable, &column_mode, &j, &one, &count, &real, column.data(), &code);
      if (code != 0) {
        *status = code;
        return;
      }
      for (int b = 0; b < tensors; ++b) {
        float transformed[6];
        const int mode = 2, six = 6, real_type = 2;
        int flag = 0;
        DUSTRAN(column.data() + 6 * b, nullptr, nullptr, nullptr, transformed, nullptr, nullptr, nullptr,
                &tensor_code, p.m, nullptr, &mode, &six, &six, &real_type, &flag);
        if (flag != 0) {
          *status = flag;
          return;
        }
        double* out = sum.data() + (static_cast<size_t>(j - 1) * tensors + b) * 6;
        for (int c = 0; c < 6; ++c) out[c] += transformed[c];
      }
    }
    ++served;
  }
  kill(memory, kElementTable);
  if (served < 1) {
    *status = st::kInvalidInput;
    return;
  }
  const int rows = tensors * 6, real = 2, form = 3;
  std::vector<float> mean(sum.size());
  for (size_t i = 0; i < sum.size(); ++i) mean[i] = static_cast<float>(sum[i] / served);
  kill(memory, *table);
  int code = 0;
  DUHCRE(memory, table, &real, &form, &rows, &modes, &code);
  if (code == 0) {
    const int whole = 3, zero = 0;
    int count = 0;
    DUHWRIT(memory, table, &whole, &zero, &zero, &count, &real, mean.data(), &code);
  }
  if (code != 0) {
    *status = code;
    return;
  }
  *rows_out = rows;
  *tensors_out = tensors;
}

}  // extern "C"
