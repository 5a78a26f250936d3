// The measuring area: in-plane stress and strain of selected elements in the
// system of a given orientation, and the readings of gauge legs laid out at
// fixed angles.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "recovery/recovery.hpp"
#include "requests/requests.hpp"
#include "vorsk/geometry.h"
#include "vorsk/state.h"

extern "C" {

// Asks for the element point's stress-mode-to-base matrix S for the result class, then forms M = W
// S^T, where W is the orientation of the measuring system read from option fields 181 to 189. M is
// returned row by row. A nonzero status from the query returns at once and leaves matrix
// unwritten.
void evn_stress_to_basic(const int* /*context*/, int element_id, int point, int result_class, float* matrix,
                         int* status) {
  float s[9];
  *status = VORSK_UTILS_ask_stress_mode_to_base_cstm(result_class, element_id, point, s);
  if (*status != 0) return;
  // M = W S^T with W the orientation of the measuring system, row by row.
  // In column order, S's rows are the columns of S^T, so the product takes
  // W in column order and S as it stands.
  float w_columns[9], m_columns[9];
  // Field 181 + 3r + c holds row r, column c of W; storing it at c*3 + r puts W in column order.
  // For example, field 182 (row 0, column 1) lands in w_columns[3].
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) w_columns[c * 3 + r] = vorsk::float_field(Xiopfld2, 181 + 3 * r + c);
  const int three = 3;
  // DUMMULT is given all three dimensions as 3, so it multiplies two 3x3 matrices into m_columns.
  DUMMULT(w_columns, s, &three, &three, &three, m_columns);
  // Turns the column-order product back into row order for the caller; m_columns[3] (row 0, column
  // 1) goes to matrix[1].
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix[r * 3 + c] = m_columns[c * 3 + r];
}

// Maps the in-plane components x0, x1, x2 into up to three gauge-leg readings for layouts 0 to 3;
// any other layout leaves legs untouched. With data_type 5 each value is a real/imaginary pair
// stored adjacently, so in[i*2 + part] and legs[i*2 + part] address part 0 or 1 of entry i. For a
// tensor code other than 2 or 3, layout 2 leaves leg 2 unwritten and layout 3 leaves legs 2 and 3
// unwritten.
void evn_remap_stress_components(int layout, int tensor_code, int data_type, const float* in, float* legs) {
  if (layout < 0 || layout > 3) return;
  const bool strain = tensor_code == 3;
  const bool known = tensor_code == 2 || tensor_code == 3;
  // Any data type other than 5 is taken as one real word per value.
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
        // For stress, x1 is added whole; for strain (code 3), half of it. With x0 = 100, x1 = 20,
        // x2 = 40, stress gives 70 + 20 = 90 and strain gives 70 + 10 = 80.
        if (known) *leg2 = (x0 + x2) / 2.0f + (strain ? x1 / 2.0f : x1);
        *leg3 = x2;
        break;
      default: {
        if (!known) break;
        // Both legs weigh x0 by 1/4 and x2 by 3/4 and differ only in the sign of the x1 term. With
        // x0 = 100, x1 = 0, x2 = 40, both give (100 + 120) / 4 = 55.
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

// Work-store matrix that receives one point's per-mode tensor table from EVNENM1; the driver's
// cleanup also deletes number 1001.
constexpr int kElementTable = 1001;

// Deletes a work-store matrix only when DUHINFO reports it without error and as existing. A
// missing matrix or a failed query returns silently, so this may be called before any matrix is
// created.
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
  // Holds at most 40 node ids; ask_element clamps node_count to this, so publish and position_of
  // never read past the array.
  int nodes[40] = {};
};

// Fills e from DUELINF and returns DUELINF's status. node_count is clamped to 0..40 even when the
// call fails, so a failed element can still be published without overrunning the node array.
int ask_element(const int* context, int id, AreaElement& e) {
  const int result_points = 1, copy = 1;
  int order = 0, code = 0;
  e.id = id;
  DUELINF(context, nullptr, &id, &e.result_class, nullptr, &e.node_count, &result_points, e.nodes, &copy, nullptr,
          &e.nastran_type, &order, &code);
  e.node_count = std::clamp(e.node_count, 0, 40);
  return code;
}

// Copies the element into the global element state. Only node_count entries of Xelemndlist are
// overwritten; entries beyond that keep whatever they held before.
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

// Declared ahead so that the extern "C" wrapper below can call it.
void element_stress_tables(const int* context, int* memory, const int* event, int component_code, int mode_set,
                           int element_list, int option, const int* normal_modes, const int* enforced,
                           const int* table, int* rows_out, int* tensors_out, int* status);

}  // namespace

extern "C" {

// Runs the table builder and turns a std::bad_alloc from its vectors into kWorkStoreExhausted.
void evn_element_stress_tables(const int* context, int* memory, const int* event, int component_code, int mode_set,
                               int element_list, int option, const int* normal_modes, const int* enforced,
                               const int* table, int* rows_out, int* tensors_out, int* status) {
  try {
    element_stress_tables(context, memory, event, component_code, mode_set, element_list, option, normal_modes,
                          enforced, table, rows_out, tensors_out, status);
  } catch (const std::bad_alloc&) {
    *status = st::kWorkStoreExhausted;
  }
}

}  // extern "C"

namespace {

// Builds the area's list of points and gets each point's per-mode tensor table from EVNENM1. Each
// 6-word tensor is transformed with DUSTRAN by the point's matrix M and summed per mode. The sum
// is divided by the number of points that returned data and written to matrix *table, with
// tensors*6 rows and one column per mode. On success rows_out and tensors_out report that shape.
void element_stress_tables(const int* context, int* memory, const int* event, int component_code, int mode_set,
                           int element_list, int /*option*/, const int* normal_modes, const int* enforced,
                           const int* table, int* rows_out, int* tensors_out, int* status) {
  *status = st::kOk;
  // Same convention as tensor_code_of: 2 for stress, 3 for strain, 0 otherwise.
  const int tensor_code = component_code == 2 ? 2 : component_code == 4 ? 3 : 0;
  const int quantity = mode_set == 1 ? 14 : 13;
  // Each point's table must have exactly this many columns, the size of the chosen mode set.
  const int set_size = mode_set == 1 ? *normal_modes : *enforced;
  // The points of the area: (element, point, matrix M of the element).
  struct Point {
    AreaElement element;
    int point = 0;
    float m[9] = {};
  };
  std::vector<Point> points;
  // Single-element area: the first listed element, evaluated at its selected nodes, or at point 0
  // when it is of class 2.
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
    // M is computed once at point 0 and copied into every node point of this element.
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
    // A class-2 element yields a single point (point 0), and the node count is set to 1 to match.
    if (p.element.result_class == 2) {
      points.push_back(p);
      Xnodenum = 1;
    } else {
      // The selected nodes of the element, in their order.
      int kept = 0;
      // Compacts the node list in place, dropping nodes the element does not own. From {5, 99, 7}
      // with 99 foreign, the list becomes {5, 7} and Xnodenum becomes 2.
      for (int i = 0; i < Xnodenum; ++i) {
        const int node = Xnodelist[i];
        const int k = position_of(p.element, node);
        if (k < 0) continue;
        Xnodelist[kept++] = node;
        Point q = p;
        // The first node of a class-3 element is evaluated at point 0; every other node is
        // evaluated at its own id.
        q.point = (k == 0 && p.element.result_class == 3) ? 0 : node;
        points.push_back(q);
      }
      Xnodenum = kept;
    }
  } else {
    // Multi-element area: one shared point, the first selected node, or 0 when none is selected.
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
      // Unlike the single-element path, M is computed for each element at its own point.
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
    // A point that is not a node of the element, such as the centre point 0, gets node index 0.
    Xelemndidx = k < 0 ? 0 : k;
    // The previous point's table is removed so that EVNENM1 fills a fresh matrix.
    kill(memory, kElementTable);
    int columns = 0, rows = 0, code = 0;
    EVNENM1(context, memory, event, &quantity, &component_code, &p.element.id, &p.element.node_count, &p.point,
            nullptr, &kElementTable, &columns, &rows, &code);
    // Skipped points do not increase served, so they do not count in the final divisor.
    if (code == st::kNothingSolvedInternal || (code == 0 && rows < 1)) continue;  // the point is counted out
    if (code != 0) {
      *status = code;
      return;
    }
    if (columns != set_size || rows % 6 != 0) {
      *status = st::kInvalid;
      return;
    }
    // The first served point fixes the tensor and mode counts; a later point with a different
    // tensor count is rejected. The column check above already makes the mode counts agree.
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
      // Reads column j, all rows, as real words.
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
  // When no point returned data, no table is created.
  if (served < 1) {
    *status = st::kInvalidInput;
    return;
  }
  const int rows = tensors * 6, real = 2, form = 3;
  std::vector<float> mean(sum.size());
  // Averages in double and then narrows; a summed 30.0 over 3 served points gives 10.0f.
  for (size_t i = 0; i < sum.size(); ++i) mean[i] = static_cast<float>(sum[i] / served);
  // Any earlier matrix under this number is removed before it is created again as real (2), form
  // 3, rows by modes, and then written whole.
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

}  // namespace

// ---- the responses of the area --------------------------------------------------------------

namespace {

// Result matrix that the deterministic recovery fills for one point (six rows per abscissa point);
// the driver deletes it before each evaluation.
constexpr int kResult = 999;
// Matrix whose first column holds the abscissa values (the frequencies in the random path).
constexpr int kAbscissa = 100;
// Per-mode tensor tables built by element_stress_tables: 1015 for normal modes, 1014 for enforced
// motion.
constexpr int kNormalTable = 1015;
constexpr int kEnforcedTable = 1014;
// Integer matrix with two rows, one column per pair, holding the 1-based input numbers (i, j) of
// each cross spectrum.
constexpr int kInputPairs = 310;
// Caps how many abscissa points of the result matrix are read in one DUHRESM call.
constexpr int kBlockPoints = 4096;
constexpr int kRowsPerPoint = 6;  // rows of one tensor in the tables and transfer functions

// Both accessors take 1-based field numbers.
int option(int field) { return Xiopfld1[field - 1]; }
int header3(int field) { return Xihdfld3[field - 1]; }

// Tensor code of a function header (word 20): 2 stress, 3 strain, 0 other.
int tensor_code_of(const int* header) {
  switch (header[19]) {
    case 1: case 2: case 29: case 30: return 2;
    case 3: return 3;
    default: return 0;
  }
}

// Whether a component is one the area forms.
bool area_component(int c) { return (c >= 1 && c <= 6) || (c >= 11 && c <= 17); }

// Packed position (0-based, xx xy yy xz yz zz) of tensor components 1-6.
constexpr int kPacked[6] = {0, 2, 5, 1, 3, 4};

// Interprets the record writer's result: a failed write (-1, -2) is 5309.
int write_result(int result) { return result == -1 || result == -2 ? st::kInvalid : result; }

// Notifies the solve callbacks of an update; cancelled() reports whether a listener has set
// cancel.
void fire() { CALLBACK_call_list(TQ_SOLVE_update_reason, &TQ_SOLVE_callback_data); }
bool cancelled() { return TQ_SOLVE_callback_data.cancel > 0; }

// The running in-plane sum of a deterministic area: three values (xx, xy,
// yy; pairs when complex) per abscissa point, kept between the calls of one
// area. The driver starts and ends every area with it empty.
struct AreaSum {
  // Holds 3*words floats per abscissa point, at index 3*words*k + component*words + part.
  std::vector<float> sum;
  int points = 0;
  int words = 0;   // 1 real, 2 complex
  int served = 0;  // points added since the first point of the area
  bool written = false;
  int records = 0;  // records written during the driver's call
  void clear() { *this = AreaSum{}; }
};
// Shared between the driver and each phased call of one area; the driver clears it on entry and
// its cleanup clears it on exit.
AreaSum area;

// Value of one abscissa point from the averaged in-plane components a
// (xx, xy, yy; pairs when complex) into out (one or two floats); 0, 1 for a
// component the area does not form, or a kernel's failure.
int area_value(int component, int tensor_code, int layout, bool complex_values, const float* a, float* out) {
  const int w = complex_values ? 2 : 1;
  float t[12] = {};
  for (int k = 0; k < 3 * w; ++k) t[k] = a[k];
  if (component >= 1 && component <= 6) {
    const int p = kPacked[component - 1];
    for (int k = 0; k < w; ++k) out[k] = t[p * w + k];
    return 0;
  }
  switch (component) {
    case 11:
      if (complex_values) DUSVMCX(t, &tensor_code, out);
      else DUSVMIS(t, &tensor_code, out);
      return 0;
    case 12: case 13: case 14: {
      if (complex_values) {
        float peak = 0.0f, angle = 0.0f;
        int flag = 0;
        // The selector passed is component - 9, so components 12, 13 and 14 pass 3, 4 and 5.
        DUSPHPK(component - 9, 1, &tensor_code, t, &peak, &angle, &flag);
        if (flag != 0) return st::kInvalid;
        out[0] = peak * std::cos(angle);
        out[1] = peak * std::sin(angle);
        return 0;
      }
      float p[3] = {}, v[9], tau = 0.0f, wv[9], eq = 0.0f;
      const int plane = 1;
      DUSPRIN(t, &tensor_code, &plane, p, v, &tau, wv, &eq);
      out[0] = component == 12 ? p[0] : component == 13 ? p[2] : tau;
      return 0;
    }
    case 15: case 16: case 17: {
      float legs[6] = {};
      evn_remap_stress_components(layout, tensor_code, complex_values ? 5 : 2, t, legs);
      for (int k = 0; k < w; ++k) out[k] = legs[(component - 15) * w + k];
      return 0;
    }
    default:
      return 1;
  }
}

// Forms the area's function from the running sum divided by n and writes
// the record; 0 or a status.
int write_area_record(int* memory, int component, int tensor_code, int n, int* header, int* second) {
  const int points = area.points, w = area.words;
  const bool listed = header3(52) != 1;
  const int layout = option(102);
  const int mode = vorsk::requests::store_mode(option(61), option(62));
  const int per_point = w + (listed ? 1 : 0);
  vorsk::requests::WorkMark mark;
  float* values = vorsk::requests::take_words<float>(points * per_point);
  float* abscissa = listed ? vorsk::requests::take_words<float>(points) : nullptr;
  if (values == nullptr || (listed && abscissa == nullptr)) return st::kWorkStoreExhausted;
  if (listed) {
    const int number = kAbscissa, first = 1, one = 1, real = 2;
    int count = points, code = 0;
    DUHRESM(memory, &number, &first, &count, &one, &one, &real, abscissa, &code);
    if (code != 0) return code;
  }
  int result = 0;
  const float scale = 1.0f / static_cast<float>(n);
  for (int k = 0; k < points; ++k) {
    float a[6];
    for (int i = 0; i < 3 * w; ++i) a[i] = area.sum[static_cast<size_t>(3 * w * k + i)] * scale;
    float* out = values + static_cast<std::ptrdiff_t>(k) * per_point;
    if (listed) *out++ = abscissa[k];
    const int code = area_value(component, tensor_code, layout, w == 2, a, out);
    if (code == 1) {
      result = 1;  // the points go on; the call ends with 1
    } else if (code != 0) {
      return code;
    }
  }
  if (result != 0) return result;
  // The record is counted as written before the writer runs.
  area.written = true;
  ++area.records;
  return write_result(afu_write_function_record(nullptr, &mode, header, second, values, nullptr, nullptr,
                                                Xafu_output));
}

// Removes entry i of a list of count ids.
void remove_entry(int* list, int& count, int i) {
  std::copy(list + i + 1, list + count, list + i);
  --count;
}

}  // namespace

extern "C" {

// Evaluates one point of a deterministic area. The recovery fills result_matrix with six rows per
// abscissa point. Each point's tensor is transformed by M, and the in-plane parts the leg layout
// uses are added to the shared area sum. On the area's last point the sum is divided by the point
// count and written as one record. The first call of an area must have function_index 1, or be a
// one-element area of class other than 3, so that the sum is reset.
void evn_stress_strain_phased(const int* context, int* memory, const int* event, int component_code, int element_id,
                              int result_class, int node_count, int point, int component, int recovery_option,
                              const int* result_matrix, int* header, int* second, int function_index,
                              const int* /*switches*/, int* status) {
  *status = st::kOk;
  // header[13] is the abscissa point count; header[11] is 2 for real (one word) or 5 for complex
  // (two words), and anything else is rejected.
  const int points = header[13];
  const int w = header[11] == 2 ? 1 : header[11] == 5 ? 2 : 0;
  vorsk::requests::WorkMark mark;
  if (points < 1 || w == 0) {
    *status = st::kInvalid;
    return;
  }
  // Reads at most 4096 points at a time, six tensor rows of w words each.
  const int block = std::min(points, kBlockPoints);
  float* values = vorsk::requests::take_words<float>(block * w * 6);
  if (values == nullptr) {
    *status = st::kWorkStoreExhausted;
    return;
  }
  {
    const int selector = 11;
    const int scratch[3] = {};
    const double zero = 0.0;
    int rows = 0, code = 0;
    vorsk::requests::recovery_seam().deterministic(context, memory, event, nullptr, &component_code, &selector,
                                                   &element_id, &node_count, &point, &result_class,
                                                   &recovery_option, &scratch[0], &scratch[1], &scratch[2], &zero,
                                                   result_matrix, &rows, &code);
    if (code != 0) {
      *status = code;
      return;
    }
  }
  const int layout = option(102);
  const bool one_element = option(103) != 0;
  {
    int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
    DUHINFO(memory, result_matrix, &exists, &type, &form, &rows, &columns, &code);
    // The recovered matrix must exist with exactly 6 rows and at least one column per abscissa
    // point.
    if (code != 0 || exists == 0 || rows != 6 || columns < points) {
      *status = code != 0 ? code : st::kInvalid;
      return;
    }
  }
  // Points of the area and whether this is its first and its last.
  int n = 0;
  bool first_point = function_index == 1;
  if (one_element) {
    if (result_class == 3) {
      n = Xnodenum;
    } else {
      n = 1;
      first_point = true;
    }
  } else {
    n = Xelemnum;
  }
  if (n < 1) {
    *status = st::kInvalidInput;
    return;
  }
  // Example: with three listed elements, the call with function_index 3 is the last and writes the
  // record.
  const bool last_point = one_element && result_class != 3 ? true : function_index == n;
  float m[9];
  evn_stress_to_basic(context, element_id, point, result_class, m, status);
  if (*status != 0) return;
  const int tensor_code = tensor_code_of(header);
  // For example, 100 complex points need 3*2*100 = 600 floats.
  const size_t sum_words = static_cast<size_t>(3) * w * points;
  if (first_point) {
    try {
      // A failed allocation clears the whole area, so that a later point cannot add into a partial
      // sum.
      area.sum.assign(sum_words, 0.0f);
    } catch (const std::bad_alloc&) {
      area.clear();
      *status = st::kWorkStoreExhausted;
      return;
    }
    area.points = points;
    area.words = w;
    area.served = 0;
    area.written = false;
  } else if (area.sum.size() != sum_words) {
    *status = st::kInvalid;  // not the area whose first point was evaluated
    return;
  }
  const int type = w == 2 ? 5 : 2;
  for (int first = 1; first <= points; first += block) {
    int count = std::min(block, points - first + 1), code = 0;
    const int one = 1, six = 6;
    // Reads rows 1 to 6 of columns first to first + count - 1, in the real or complex type of the
    // header.
    DUHRESM(memory, result_matrix, &one, &six, &first, &count, &type, values, &code);
    if (code != 0) {
      *status = code;
      return;
    }
    for (int k = 0; k < count; ++k) {
      float t[12];
      const int transpose_mode = 2;
      int flag = 0;
      const float* u = values + 6 * w * k;
      DUSTRAN(u, u, u, u, t, t, t, t, &tensor_code, m, nullptr, &transpose_mode, &six, &six, &type, &flag);
      if (flag != 0) {
        *status = flag;
        return;
      }
      // Point first - 1 + k of the sum; the transformed tensor's first three entries are xx, xy
      // and yy.
      float* s = area.sum.data() + static_cast<size_t>(3 * w) * (first - 1 + k);
      // Layout 0 sums xx only, layout 1 sums xx and yy, and layouts 2 and 3 sum all three,
      // matching what the legs of each layout read.
      for (int part = 0; part < w; ++part) {
        s[0 * w + part] += t[0 * w + part];
        if (layout >= 2) s[1 * w + part] += t[1 * w + part];
        if (layout >= 1) s[2 * w + part] += t[2 * w + part];
      }
    }
  }
  // served counts only points that reached this line; the driver uses it when the last points of a
  // list were not served.
  ++area.served;
  if (last_point) *status = write_area_record(memory, component, tensor_code, n, header, second);
}

// Builds, for each tensor of the area, a real PSD function over the frequencies of matrix 100. For
// each input pair (i, j), the transfer functions of both inputs are combined with the pair's cross
// spectrum, and the results are summed over pairs. Frequencies are processed in passes sized to
// the free work store. One record is written per tensor.
void evn_stress_strain_values(const int* context, int* memory, const int* event, int component_code,
                              int element_list, int component, int recovery_option, int* header, int* second,
                              const int* /*switches*/, int* status) {
  Xncnvrt = 11;
  *status = st::kOk;
  vorsk::requests::WorkMark mark;
  // The destructor deletes both per-mode tables on every return path.
  struct Tables {
    int* memory;
    ~Tables() {
      kill(memory, kNormalTable);
      kill(memory, kEnforcedTable);
    }
  } tables{memory};
  const int tensor_code = tensor_code_of(header);
  // Header fields 26 to 28 give the counts of forces, enforced motions and normal modes.
  const int forces = header3(26), enforced = header3(27), modes = header3(28);
  if (forces < 1 && enforced < 1) {
    *status = st::kInvalid;
    return;
  }
  const int layout = option(102);
  const int store = vorsk::requests::store_mode(option(61), option(62));
  const bool listed = header3(52) != 1;
  if (!area_component(component)) {
    *status = 1;
    return;
  }

  // Frequencies and the function of one tensor.
  bool exists = false;
  vorsk::store::Attributes a;
  if (const int code = vorsk::store::matrix_info(memory, kAbscissa, exists, a); code != 0) {
    *status = code;
    return;
  }
  if (!exists || a.rows < 1) {
    *status = st::kInvalid;
    return;
  }
  const int nf = a.rows;
  // The record holds one real PSD value per frequency.
  if (header[11] != 2 || header[13] != nf) {
    *status = st::kInvalid;
    return;
  }
  float* frequencies = vorsk::requests::take_words<float>(nf + 1);
  float* function = vorsk::requests::take_words<float>(nf * (listed ? 2 : 1) + 1);
  if (frequencies == nullptr || function == nullptr) {
    *status = st::kWorkStoreExhausted;
    return;
  }
  {
    const int number = kAbscissa, first = 1, one = 1, real = 2;
    int count = nf, code = 0;
    DUHRESM(memory, &number, &first, &count, &one, &one, &real, frequencies, &code);
    if (code != 0) {
      *status = code;
      return;
    }
  }

  // Excitation: the force spectra when there are any, else the enforced
  // accelerations.
  int kind = 0, inputs = 0, participation = 0, cross = 0;
  vorsk::store::Attributes c;
  if (const int code = vorsk::store::matrix_info(memory, IHMFRC_1, exists, c); code != 0) {
    *status = code;
    return;
  }
  // Force spectra are used when matrix IHMFRC_1 has any column: kind 13 with participation matrix
  // 202. Otherwise the enforced accelerations are used: kind 12 with matrix 201.
  if (exists && c.columns > 0) {
    if (c.rows != nf) {
      *status = st::kInvalid;
      return;
    }
    kind = 13, inputs = forces, participation = 202, cross = IHMFRC_1;
  } else {
    if (const int code = vorsk::store::matrix_info(memory, IHMACC_1, exists, c); code != 0) {
      *status = code;
      return;
    }
    if (!exists || c.columns < 1 || c.rows != nf) {
      *status = st::kInvalid;
      return;
    }
    kind = 12, inputs = enforced, participation = 201, cross = IHMACC_1;
  }
  // The spectrum matrix has one column per input pair.
  const int pairs_count = c.columns;
  if (inputs < 1) {
    *status = st::kInvalid;
    return;
  }

  // The area's per-mode tensors.
  int normal_rows = 0, normal_tensors = 0, enforced_rows = 0, enforced_tensors = 0;
  // Builds the normal-mode table (set 1) when modes exist and the enforced table (set 2) when
  // enforced motions exist, and maps kNotFoundInOp2 to kNothingSolvedInternal for the driver.
  for (const int set : {1, 2}) {
    if ((set == 1 ? modes : enforced) < 1) continue;
    const int table = set == 1 ? kNormalTable : kEnforcedTable;
    int& rows = set == 1 ? normal_rows : enforced_rows;
    int& tensors = set == 1 ? normal_tensors : enforced_tensors;
    int code = 0;
    evn_element_stress_tables(context, memory, event, component_code, set, element_list, recovery_option, &modes,
                              &enforced, &table, &rows, &tensors, &code);
    if (code == vorsk::recovery::kNotFoundInOp2) code = st::kNothingSolvedInternal;
    if (code != 0) {
      *status = code;
      return;
    }
    if (rows < 1) {
      *status = st::kInvalid;
      return;
    }
  }
  if (modes < 1 && enforced < 1) {
    *status = st::kNoActiveModes;
    return;
  }
  // phi and psi are used row for row by EVNRSFT, so their row counts must agree.
  if (modes >= 1 && enforced >= 1 && normal_rows != enforced_rows) {
    *status = st::kInvalid;
    return;
  }
  const int rows = modes >= 1 ? normal_rows : enforced_rows;
  const int tensors = modes >= 1 ? normal_tensors : enforced_tensors;
  // An absent set counts as 0 columns; its block then holds only the spare word.
  const int nm = std::max(modes, 0);
  const int ne = enforced >= 1 ? enforced : 0;

  // Blocks of the whole call.
  int* pairs = vorsk::requests::take_words<int>(2 * pairs_count + 1);
  float* phi = vorsk::requests::take_words<float>(rows * nm + 1);
  float* psi = vorsk::requests::take_words<float>(rows * ne + 1);
  float* factors = vorsk::requests::take_words<float>(nm * inputs + 1);
  if (pairs == nullptr || phi == nullptr || psi == nullptr || factors == nullptr) {
    *status = st::kWorkStoreExhausted;
    return;
  }
  // Skips the read when either dimension is zero and returns 0, so an absent mode set is not read.
  const auto read = [&](int number, int r, int cols, int type, void* to) {
    int code = 0;
    const int first = 1;
    if (r > 0 && cols > 0) DUHRESM(memory, &number, &first, &r, &first, &cols, &type, to, &code);
    return code;
  };
  // Reads the pair list as integers (type 1), then phi (rows by normal modes), psi (rows by
  // enforced motions) and the participation factors (modes by inputs), stopping at the first
  // failure.
  if (int code = read(kInputPairs, 2, pairs_count, 1, pairs); code != 0 ||
      (code = read(kNormalTable, rows, nm, 2, phi)) != 0 || (code = read(kEnforcedTable, rows, ne, 2, psi)) != 0 ||
      (code = read(participation, nm, inputs, 2, factors)) != 0) {
    *status = code;
    return;
  }
  // Every pair entry must be an input number from 1 to inputs, since each indexes used and the
  // transfer slabs.
  for (int k = 0; k < 2 * pairs_count; ++k)
    if (pairs[k] < 1 || pairs[k] > inputs) {
      *status = st::kInvalid;
      return;
    }
  // Inputs that appear in the pair list (a work-store block: the count is the event's).
  int* used = vorsk::requests::take_words<int>(inputs);
  if (used == nullptr) {
    *status = st::kWorkStoreExhausted;
    return;
  }
  std::fill_n(used, inputs, 0);
  // Only inputs that occur in some pair get transfer functions computed.
  for (int k = 0; k < 2 * pairs_count; ++k) used[pairs[k] - 1] = 1;

  // Frequencies per pass: each input's transfer functions (six rows) once
  // per pass, the spectrum of a pair and the transfer routine's scratch.
  constexpr long kMargin = 64;
  // Per frequency: 2*6*inputs words of transfer values plus 2 for the spectrum and 2 for the
  // scratch. Example: 3 inputs and 10000 free words give per_frequency 40 and fixed 74, so (10000
  // - 74)/40 = 248 frequencies per pass.
  const long per_frequency = 2L * kRowsPerPoint * inputs + 4;
  const long fixed = 2L * inputs + 4 + kMargin;
  const long per_pass = (vorsk::recovery::free_work_words() - fixed) / per_frequency;
  if (per_pass < 1) {
    *status = st::kWorkStoreExhausted;
    return;
  }
  const int length = static_cast<int>(std::min<long>(per_pass, nf));
  float* transfer = vorsk::requests::take_words<float>(2 * kRowsPerPoint * inputs * length + 1);
  float* spectrum = vorsk::requests::take_words<float>(2 * length + 1);
  float* scratch = vorsk::requests::take_words<float>(2 * length + 1);
  if (transfer == nullptr || spectrum == nullptr || scratch == nullptr) {
    *status = st::kWorkStoreExhausted;
    return;
  }

  const bool von_mises = component == 11;
  // Tensor t covers rows 6t + 1 to 6t + 6 of the tables.
  for (int t = 0; t < tensors; ++t) {
    const int per_point = listed ? 2 : 1;
    for (int f = 0; f < nf; ++f) {
      if (listed) function[2 * f] = frequencies[f];
      // The value slot of frequency f is per_point*f + per_point - 1, after the frequency when
      // listed; it starts at zero because the pairs add into it.
      function[per_point * f + per_point - 1] = 0.0f;
    }
    for (int s = 1; s <= nf; s += length) {
      const int count = std::min(length, nf - s + 1);
      const int first_row = kRowsPerPoint * t + 1, six = kRowsPerPoint;
      // Transfer functions of every input of the pairs: count x 6 complex values each.
      for (int i = 1; i <= inputs; ++i) {
        if (used[i - 1] == 0) continue;
        // Input i's slab starts at 2*6*length*(i - 1) and holds 6 complex rows for each frequency
        // of the pass.
        float* out = transfer + static_cast<std::ptrdiff_t>(2) * kRowsPerPoint * length * (i - 1);
        int code = 0;
        EVNRSFT(context, memory, event, &kind, &i, &rows, &nm, &ne, phi, psi, factors, &first_row, &six, &s, &count,
                frequencies, out, scratch, &code);
        if (code != 0) {
          *status = code;
          return;
        }
      }
      for (int p = 0; p < pairs_count; ++p) {
        const int i = pairs[2 * p], j = pairs[2 * p + 1];
        int column = p + 1, code = 0;
        const int one = 1, complex_type = 5;
        int got = count;
        // Reads rows s to s + count - 1 of pair column p + 1 as complex values.
        DUHRESM(memory, &cross, &s, &got, &column, &one, &complex_type, spectrum, &code);
        if (code != 0) {
          *status = code;
          return;
        }
        const float* hi_all = transfer + static_cast<std::ptrdiff_t>(2) * kRowsPerPoint * length * (i - 1);
        const float* hj_all = transfer + static_cast<std::ptrdiff_t>(2) * kRowsPerPoint * length * (j - 1);
        for (int k = 0; k < count; ++k) {
          const float sr = spectrum[2 * k], si = spectrum[2 * k + 1];
          float* value = &function[per_point * (s - 1 + k) + per_point - 1];
          float hi[12], hj[12];
          std::copy_n(hi_all + 2 * kRowsPerPoint * k, 12, hi);
          std::copy_n(hj_all + 2 * kRowsPerPoint * k, 12, hj);
          // Only xx, xy and yy take part, and of those what the leg layout uses.
          for (int q = 3; q < 6; ++q) hi[2 * q] = hi[2 * q + 1] = hj[2 * q] = hj[2 * q + 1] = 0.0f;
          if (layout == 0) {
            // Layout 0 keeps only xx; layout 1 zeroes xy and keeps xx and yy.
            for (int q : {1, 2}) hi[2 * q] = hi[2 * q + 1] = hj[2 * q] = hj[2 * q + 1] = 0.0f;
          } else if (layout == 1) {
            hi[2] = hi[3] = hj[2] = hj[3] = 0.0f;
          }
          if (von_mises) {
            float q[2] = {};
            int flag = 0;
            DUPSVMS(tensor_code, hi, hj, q, &flag);
            *value += i == j ? q[0] * sr : 2.0f * (q[0] * sr - q[1] * si);
            continue;
          }
          float contribution[6] = {};
          for (int q = 0; q < 3; ++q) {
            const float ar = hi[2 * q], ai = hi[2 * q + 1];
            if (i == j) {
              // A diagonal pair adds |Hi|^2 times the real part of the spectrum.
              contribution[q] = (ar * ar + ai * ai) * sr;
            } else {
              // 2 Re(conj(Hi) S Hj)
              const float xr = ar * sr + ai * si, xi = ar * si - ai * sr;
              // Example: Hi = 1, S = 2, Hj = 3 (all real) gives xr = 2, xi = 0 and a contribution
              // of 2*(2*3) = 12.
              contribution[q] = 2.0f * (xr * hj[2 * q] - xi * hj[2 * q + 1]);
            }
          }
          // The other components are formed from this pair's contribution at this frequency and
          // added to the running value.
          if (component >= 1 && component <= 6) {
            *value += contribution[kPacked[component - 1]];
          } else if (component >= 12 && component <= 14) {
            float pv[3] = {}, v[9], tau = 0.0f, wv[9], eq = 0.0f;
            const int plane = 1;
            DUSPRIN(contribution, &tensor_code, &plane, pv, v, &tau, wv, &eq);
            *value += component == 12 ? pv[0] : component == 13 ? pv[2] : tau;
          } else {
            float legs[3] = {};
            evn_remap_stress_components(layout, tensor_code, 2, contribution, legs);
            *value += legs[component - 15];
          }
        }
      }
    }
    // A write failure stops the call; records already written for earlier tensors remain.
    const int result =
        afu_write_function_record(nullptr, &store, header, second, function, nullptr, nullptr, Xafu_output);
    if (result != 0) {
      *status = write_result(result);
      return;
    }
  }
}

// Drives stress (kind 3) or strain (kind 4) evaluation. Any other kind, or a function count below
// 1, returns without touching status. With random == 1 one call builds the PSD records. Otherwise
// the phased routine is called once per area point and the written record count is reported. The
// cleanup clears the area and deletes matrices 999 and 1001 to 1005 on every exit.
void evn_eval_stress_strain(const int* context, int* memory, int kind, int random, const int* event,
                            int* function_count, const int* header_blocks, int* status) {
  if ((kind != 3 && kind != 4) || *function_count < 1) return;
  *status = st::kOk;
  vorsk::requests::WorkMark mark;
  struct Cleanup {
    int* memory;
    ~Cleanup() {
      area.clear();
      for (int number : {kResult, 1001, 1002, 1003, 1004, 1005}) kill(memory, number);
    }
  } cleanup{memory};
  area.clear();
  const int one_element = option(103);
  const int switch_on = option(kind == 3 ? 53 : 54);
  // The progress message is replaced only while Xistat is 0; Xistat becomes 1 only when a message
  // was allocated with the switch on.
  if (Xistat == 0) {
    TQ_SOLVE_progress_callback_data_s& data = TQ_SOLVE_callback_data;
    SM_free(data.message);
    data.message = nullptr;
    if (switch_on == 1) {
      data.message = SM_sprintf("%s", nat110(kind == 3 ? "Evaluating Stress..." : "Evaluating Strain..."));
      if (data.message != nullptr) Xistat = 1;
    } else {
      data.message = SM_sprintf("%s", "");
    }
  }
  int component_code = 0;
  // With the switch off, component_code stays 0 and the step counter is not advanced.
  if (switch_on == 1) {
    component_code = kind == 3 ? 2 : 4;
    ++TQ_SOLVE_callback_data.step;
  }
  fire();
  const int recovery_option = option(64);
  int* header = vorsk::requests::store_ints(*header_blocks);
  // The second header block follows the first, kHeaderWords ints on.
  int* second = header + vorsk::requests::kHeaderWords;
  int component = 0;
  {
    const int item = 7;
    int code = 0;
    // Item 7 of the header gives the requested component; 0 is rejected.
    DUFINF1(header, &item, &component, &code);
    if (code != 0) {
      *status = code;
      return;
    }
  }
  if (component == 0) {
    *status = st::kInvalid;
    return;
  }
  const int switches[2] = {option(53), option(54)};

  if (random == 1) {
    fire();
    kill(memory, kResult);
    int code = 0;
    // A one-element area passes element_list 0 to the table builder, and any other area passes 1.
    evn_stress_strain_values(context, memory, event, component_code, one_element == 0 ? 1 : 0, component,
                             recovery_option, header, second, switches, &code);
    // When nothing was solved, status stays kOk with no functions, and 1 becomes kInvalid.
    if (code == st::kNothingSolvedInternal) {
      *function_count = 0;  // nothing solved: the driver's status choice reports it
    } else {
      *status = code == 1 ? st::kInvalid : code;
    }
    return;
  }

  // The deterministic area: one call per point; a point the recovery cannot
  // serve leaves the lists, so that list and count agree for the next call.
  int code = 0;
  bool stopped = false;
  // code is captured by reference, so each evaluation's status is visible to the loop below.
  const auto evaluate = [&](const AreaElement& e, int point, int f) {
    kill(memory, kResult);
    evn_stress_strain_phased(context, memory, event, component_code, e.id, e.result_class, e.node_count, point,
                             component, recovery_option, &kResult, header, second, f, switches, &code);
    return code;
  };
  if (one_element != 0) {
    if (Xelemnum < 1 || Xelemlist == nullptr) {
      *status = st::kInvalidInput;
      return;
    }
    AreaElement e;
    if (const int c = ask_element(context, Xelemlist[0], e); c != 0) {
      *status = c;
      return;
    }
    publish(e);
    // A class-2 element is a single point at 0; a not-solved result is cleared to 0, and the check
    // after the loops then reports no record.
    if (e.result_class == 2) {
      fire();
      Xelemndidx = 0;
      if (evaluate(e, 0, 1) == st::kNothingSolvedInternal) code = 0;
    } else {
      // Filtering first makes Xnodenum equal the n the phased routine reads.
      int kept = 0;
      for (int i = 0; i < Xnodenum; ++i)
        if (position_of(e, Xnodelist[i]) >= 0) Xnodelist[kept++] = Xnodelist[i];
      Xnodenum = kept;
      // f advances only after a served point; a removed node shortens the list and f then names
      // the next node. Example: nodes {3, 5, 8} with 5 unserved become {3, 8}, and node 8 is
      // evaluated as f = 2 = n, so it writes.
      for (int f = 1; f <= Xnodenum;) {
        fire();
        if ((stopped = cancelled())) break;
        const int node = Xnodelist[f - 1];
        const int k = position_of(e, node);
        Xelemndidx = k < 0 ? 0 : k;
        // As in the table builder, a foreign node or the first node of a class-3 element is
        // evaluated at point 0.
        const int point = k < 0 || (k == 0 && e.result_class == 3) ? 0 : node;
        if (evaluate(e, point, f) == st::kNothingSolvedInternal) {
          code = 0;
          remove_entry(Xnodelist, Xnodenum, f - 1);
          continue;
        }
        if (code != 0) break;
        ++f;
      }
    }
  } else {
    int point = Xnodenum > 0 && Xnodelist != nullptr ? Xnodelist[0] : 0;
    // Removal lowers Xelemnum, which the phased routine reads as n, so the last element still
    // served can match f == n.
    for (int f = 1; f <= Xelemnum;) {
      fire();
      if ((stopped = cancelled())) break;
      AreaElement e;
      if ((code = ask_element(context, Xelemlist[f - 1], e)) != 0) break;
      publish(e);
      const int k = position_of(e, point);
      Xelemndidx = k < 0 ? 0 : k;
      // A point that is no node of the element, or the first node of a plane
      // or solid element, becomes the centre for this and later elements.
      if (k < 0 || (k == 0 && (e.result_class == 2 || e.result_class == 3))) point = 0;
      if (evaluate(e, point, f) == st::kNothingSolvedInternal) {
        code = 0;
        remove_entry(Xelemlist, Xelemnum, f - 1);
        continue;
      }
      if (code != 0) break;
      ++f;
    }
  }
  if (stopped) {
    // A cancel keeps what was written and writes nothing further.
    *function_count = area.records;
    return;
  }
  // Example: with four elements where element 4 is not solved, element 3 ran with n = 4 and did
  // not write; the record is then written from the three served points.
  if (code == 0 && area.served > 0 && !area.written) {
    // The last points were not served: the record of the points that were.
    code = write_area_record(memory, component, tensor_code_of(header), area.served, header, second);
  }
  // A run that wrote no record reports kInvalidInput; a code of 1 is reported as kInvalid.
  if (code == 0 && area.records == 0) code = st::kInvalidInput;  // no point served
  *status = code == 1 ? st::kInvalid : code;
  *function_count = area.records;
}

}  // extern "C"
