// Function record output: one response function formed from a result matrix
// and appended to the AFU output file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/kernels.hpp"
#include "model/model.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

namespace {

namespace st = vorsk::status;

// Matrix 100 holds the listed abscissa in its first column. kBlockPoints caps how many columns
// EVNSTFU copies per DUHRESM call. kReal and kComplex are the type codes handed to the store
// readers and kernels; EVNSTMF compares them with header word 11.
constexpr int kAbscissa = 100;
constexpr int kBlockPoints = 4096;
constexpr int kReal = 2;
constexpr int kComplex = 5;

// Tensor component (1-12) to its row of the packed tensor 11, 12, 22, 13, 23, 33.
constexpr int kTensorRow[12] = {1, 3, 6, 2, 4, 5, 1, 3, 6, 2, 4, 5};
// Element force component (1-12) to its row of the result column; 0: none.
constexpr int kForceRow[12] = {1, 2, 0, 3, 7, 8, 4, 5, 0, 6, 0, 0};

// Reports code as this routine's own error through report_routine_error and returns it unchanged,
// so a caller can report and return in one expression.
int own(const char* name, int code, int* status) {
  report_routine_error(name, &st::kOwnCode, &code, status);
  return code;
}
// Same as own, but tags code as a callee's, so the status keeps the code the called routine gave.
int callee(const char* name, int code, int* status) {
  report_routine_error(name, &st::kCalleeCode, &code, status);
  return code;
}

// Takes a work-store mark with DSTMARK on construction and hands the same mark to DSTREL when the
// scope ends, so every return path of the output routines releases it. Copying is deleted so the
// release happens exactly once.
class Mark {
 public:
  Mark() { DSTMARK(&mark_); }
  ~Mark() { DSTREL(&mark_); }
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;

 private:
  int mark_ = 0;
};

// Spacing flag of the function: the event's, fixed for the transfer-function
// and transmissibility evaluations.
int spacing_flag() {
  // Evaluations 91 and 93 give 0, the listed form: EVNSTFU and EVNSTMF then interleave abscissa
  // values read from matrix 100. Evaluations 92 and 94 give 1, values only. Any other evaluation
  // takes word 51 of the event header.
  switch (Xevalmsk) {
    case 91: case 93: return 0;
    case 92: case 94: return 1;
    default: return Xihdfld3[51];
  }
}

// Abscissa values x_1 .. x_n from column 1 of matrix 100.
int read_abscissa(int* memory, int n, float* x) {
  // Reads n rows from row 1 of one column (column 1) of matrix 100 as reals, with the same
  // argument order EVNSTFU uses for the result columns: first row, row count, first column, column
  // count. Returns the reader's code, 0 on success.
  const int number = kAbscissa, first = 1, one = 1, type = kReal;
  int code = 0;
  DUHRESM(memory, &number, &first, &n, &one, &one, &type, x, &code);
  return code;
}

// Squared modulus of the complex pair at z. It skips the square root, which does not change the
// order the magnitude sort needs.
float magnitude2(const float* z) { return z[0] * z[0] + z[1] * z[1]; }

// Set up once per EVNSTFU call and read, unchanged, for every point by form_value, dot_row and
// PointForm. header_class comes from header word 19. tensor_code is 2 for classes 1, 2, 29 and 30,
// 3 for class 3, else 0. In the complex case direction interleaves real and imaginary parts, and
// the imaginary parts are set to zero.
struct Extraction {
  int header_class = 0;
  int tensor_code = 0;
  bool complex = false;
  bool element = false;     // an element is current (Xielmid)
  int element_class = 0;    // result class of the current element
  bool raw = false;         // component marked raw: row of the position table, untransformed
  int component = 0;
  float transform[9] = {};  // M, rows are the output axes
  float direction[6] = {};  // 3 floats, or 3 complex values
  int node_id = 0;
  const void* context = nullptr;
};

// The value of one point from its result column u (rows values, each one or
// two floats). Writes one or two floats to out; 0 or a status.
int form_value(const Extraction& e, const float* u, int rows, float* out, bool& own_failure) {
  // w is the number of floats per value: 1 for real, 2 for complex. The same w is the spacing
  // between rows of u.
  const int w = e.complex ? 2 : 1;
  const int type = e.complex ? kComplex : kReal;
  // Rows are 1-based. For example, complex row 3 starts at u + 4.
  auto row = [&](int r) { return u + (r - 1) * w; };
  auto put = [&](const float* v) {
    out[0] = v[0];
    if (e.complex) out[1] = v[1];
  };
  // Failures count as the routine's own unless a kernel flag is passed on unchanged. Only the
  // DUSNORM and DUADOT branches clear the flag.
  own_failure = true;
  const int hc = e.header_class;
  int c = e.component;
  // Element forces for classes 1, 29 and 30 while an element is current. kForceRow picks the row:
  // component 5 reads row 7. A component mapped to 0 (3, 9, 11, 12), or to a row past the column's
  // end, gives a zero value rather than a failure.
  if ((hc == 1 || hc == 29 || hc == 30) && e.element) {
    if (c < 1 || c > 12) return st::kInvalid;
    const int r = kForceRow[c - 1];
    if (r == 0 || r > rows) {
      out[0] = 0.0f;
      if (e.complex) out[1] = 0.0f;
      return st::kOk;
    }
    put(row(r));
    return st::kOk;
  }
  // Tensor results. Class 1 reaches this branch only when no element is current, because the
  // branch above returns first. The column must hold exactly the six packed components.
  if (hc == 2 || hc == 3 || hc == 1 || hc == 29 || hc == 30) {
    if (rows != 6) return st::kInvalid;
    int flag = 0;
    const int code = e.tensor_code;
    // Component 0 hands the column and e.direction to DUSNORM and takes its single result. A
    // nonzero flag is returned as the kernel's own code.
    if (c == 0) {
      float r[2] = {};
      DUSNORM(&code, u, u, u, u, e.direction, e.direction, e.direction, e.direction, r, r, r, r, &type, &flag);
      if (flag != 0) {
        own_failure = false;
        return flag;
      }
      put(r);
      return st::kOk;
    }
    // A negative component reads a stored row directly. When raw, the row comes through
    // kTensorRow: -4 reads row 2. Otherwise -c is the row: -4 reads row 4. EVNSTFU sets raw and
    // negates the component for element class 1.
    if (c < 0 && c >= -6) {
      put(row(e.raw ? kTensorRow[-c - 1] : -c));
      return st::kOk;
    }
    // DUSTRAN rotates the six packed components with e.transform (mode 2), and the wanted
    // component is picked through kTensorRow: component 9 picks t row 6. For class 1 this branch
    // also takes 11 and 12, so the branches below serve 11 and 12 only for classes 2, 3, 29 and
    // 30.
    if (c >= 1 && (c <= 6 || (c <= 12 && hc == 1))) {
      float t[12];
      const int mode = 2, six = 6;
      DUSTRAN(u, u, u, u, t, t, t, t, &code, e.transform, nullptr, &mode, &six, &six, &type, &flag);
      if (flag != 0) return st::kInvalid;
      put(t + (kTensorRow[c - 1] - 1) * w);
      return st::kOk;
    }
    // Component 11 gives one scalar from DUSVMCX (complex) or DUSVMIS (real), both given the
    // tensor code.
    if (c == 11) {
      float r[2] = {};
      if (e.complex) {
        DUSVMCX(u, &code, r);
      } else {
        DUSVMIS(u, &code, r);
      }
      put(r);
      return st::kOk;
    }
    // Components 12 to 14. In the complex case DUSPHPK gets c - 9 (3, 4 or 5) and 1 for a plane
    // element (class 2), else 3; its peak and angle become peak·e^{i·angle}. In the real case
    // DUSPRIN's results give p[0] for 12, p[2] for 13 and tau for 14.
    if (c >= 12 && c <= 14) {
      const bool plane = e.element_class == 2;
      if (e.complex) {
        float peak = 0.0f, angle = 0.0f;
        DUSPHPK(c - 9, plane ? 1 : 3, &code, u, &peak, &angle, &flag);
        if (flag != 0) return st::kInvalid;
        out[0] = peak * std::cos(angle);
        out[1] = peak * std::sin(angle);
        return st::kOk;
      }
      float p[3], v[9], tau = 0.0f, wv[9], eq = 0.0f;
      const int option = plane ? 1 : 0;
      DUSPRIN(u, &code, &option, p, v, &tau, wv, &eq);
      out[0] = c == 12 ? p[0] : (c == 13 ? p[2] : tau);
      return st::kOk;
    }
    return st::kInvalid;
  }
  // Node results for classes 8, 9, 11 and 12. Rows 1-3 hold translations and rows 4-6 rotations,
  // so at least six rows are needed.
  if (hc == 8 || hc == 9 || hc == 11 || hc == 12) {
    if (rows < 6) return st::kInvalid;
    if (c == 0 || (c >= 1 && c <= 6)) {
      // Direction already prepared: for component 0 from the options, for
      // 1-6 from the node's axes; rotations take rows 4-6.
      const bool rotation = c == 0 ? false : c > 3;
      // Component 0 projects the translations. Components 4-6 project the rotations: component 5
      // reads rows 4-6.
      const float* x = row(rotation ? 4 : 1);
      float r[2] = {};
      int flag = 0;
      const int three = 3;
      // A three-term dot product with the prepared direction. A nonzero DUADOT flag is passed on
      // as the kernel's code.
      DUADOT(x, x, x, x, e.direction, e.direction, e.direction, e.direction, r, r, r, r, &three, &type, &flag);
      if (flag != 0) {
        own_failure = false;
        return flag;
      }
      put(r);
      return st::kOk;
    }
    if (c < 0 && c >= -6) {
      put(row(-c));
      return st::kOk;
    }
    // Component 11: the length of the translation vector. In the complex case the first three
    // complex rows are copied into a zero-padded 12-float block for DUSPHPK.
    if (c == 11) {
      if (e.complex) {
        float z[12] = {};
        std::memcpy(z, u, 6 * sizeof(float));
        float peak = 0.0f, angle = 0.0f;
        int flag = 0;
        const int code = 0;
        DUSPHPK(1, 3, &code, z, &peak, &angle, &flag);
        if (flag != 0) return st::kInvalid;
        // The length |Re(u e^{it})| peaks equally at t and t + pi, where the
        // displacement is reversed; the sweep may give either. Of the two the
        // value takes the instant at which the displacement's largest
        // component (the first of equal ones) is positive, and carries its
        // phase -t: a motion along one axis gives that component itself.
        const float c = std::cos(angle), s = std::sin(angle);
        // For example, u = (1,0),(0,0),(0,0). If the sweep reports angle 0, then d = 1 and the
        // output is (peak, 0). If it reports pi, then d = -1, the length is -peak, and the output
        // is again (peak, ~0).
        float largest = 0.0f;
        for (int k = 0; k < 3; ++k) {
          const float d = u[2 * k] * c - u[2 * k + 1] * s;  // the sweep's displacement at t
          if (std::fabs(d) > std::fabs(largest)) largest = d;
        }
        const float length = largest < 0.0f ? -peak : peak;
        out[0] = length * c;
        out[1] = -length * s;
      } else {
        // In the real case the value is the Euclidean length of rows 1-3, summed in double before
        // the single conversion to float.
        const double s = double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2];
        out[0] = static_cast<float>(std::sqrt(s));
      }
      return st::kOk;
    }
    return st::kInvalid;
  }
  // Any other header class has no value form.
  return st::kInvalid;
}

// First of the three rows whose projection onto the direction is a node
// function's value (translations 1, rotations 4); 0 when the value takes
// another form.
int dot_row(const Extraction& e) {
  // Must make the same choice as form_value's projection branch, so PointForm's loop and the
  // kernel path give one value for one component. For example, component 5 returns row 4,
  // component 0 returns row 1, and component 11 returns 0.
  const int hc = e.header_class;
  if (hc != 8 && hc != 9 && hc != 11 && hc != 12) return 0;
  if (e.component == 0) return 1;
  if (e.component >= 1 && e.component <= 6) return e.component > 3 ? 4 : 1;
  return 0;
}

// The values of a run of points from their result columns: columns `stride`
// floats apart, values written `slot` floats apart from y on. The projections
// onto a direction run in one loop, with DUADOT's arithmetic (a sum from zero
// in index order, complex products in full), so the values are those of the
// kernel; every other form goes point by point.
struct PointForm {
  // Held by reference: the Extraction must outlive the PointForm. EVNSTFU builds both in the same
  // scope.
  const Extraction& e;
  // rows is the number of rows per result column. slot is the spacing of output values in floats
  // (w, plus 1 when listed).
  int rows;
  int slot;
  int dot_first_row;  // 0: not a projection
  // Mutable because values is const. It records whether the last failure was this routine's own
  // (true) or a kernel code passed on (false).
  mutable bool own_failure = true;

  int values(const float* u, long stride, int n, float* y) const {
    // The loop runs only with at least six rows, the same bound form_value checks. With
    // dot_first_row 4 and complex values, x starts 6 floats in, at row 4.
    if (dot_first_row > 0 && rows >= 6) {
      const float* d = e.direction;
      if (e.complex) {
        const float d0r = d[0], d0i = d[1], d1r = d[2], d1i = d[3], d2r = d[4], d2i = d[5];
        const float* x = u + 2 * (dot_first_row - 1);
        for (int k = 0; k < n; ++k, x += stride, y += slot) {
          float re = 0.0f, im = 0.0f;
          re = re + (x[0] * d0r - x[1] * d0i);
          im = im + (x[1] * d0r + x[0] * d0i);
          re = re + (x[2] * d1r - x[3] * d1i);
          im = im + (x[3] * d1r + x[2] * d1i);
          re = re + (x[4] * d2r - x[5] * d2i);
          im = im + (x[5] * d2r + x[4] * d2i);
          y[0] = re;
          y[1] = im;
        }
      } else {
        const float d0 = d[0], d1 = d[1], d2 = d[2];
        const float* x = u + (dot_first_row - 1);
        for (int k = 0; k < n; ++k, x += stride, y += slot) {
          float sum = 0.0f;
          sum = sum + x[0] * d0;
          sum = sum + x[1] * d1;
          sum = sum + x[2] * d2;
          y[0] = sum;
        }
      }
      return st::kOk;
    }
    // Any other form goes point by point through form_value, stopping at the first failing point.
    // That point's own/callee flag is kept so EVNSTFU can report it correctly.
    for (int k = 0; k < n; ++k, u += stride, y += slot) {
      bool own_code = true;
      if (const int result = form_value(e, u, rows, y, own_code); result != 0) {
        own_failure = own_code;
        return result;
      }
    }
    return st::kOk;
  }
};

// Interprets the record writer's result: 0, -1 and -2 (failed write) become
// the routine's own 5309, anything else is passed on.
void examine_write(const char* name, int result, int* status) {
  // For example, -2 is reported as the routine's own invalid status, while 7 is reported as a
  // callee's 7.
  if (result == 0) return;
  if (result == -1 || result == -2) {
    own(name, st::kInvalid, status);
  } else {
    callee(name, result, status);
  }
}

}  // namespace

namespace vorsk::requests {

void examine_record_write(const char* name, int result, int* status) { examine_write(name, result, status); }

// Maps option fields 61 and 62 to the writer's store mode. (-1, 0) gives 1, (0, 0) gives 3, (0,
// -1) gives 2, and any other pair gives 0.
int store_mode(int field61, int field62) {
  if (field62 == 0 && field61 == -1) return 1;
  if (field62 == 0 && field61 == 0) return 3;
  if (field62 == -1 && field61 == 0) return 2;
  return 0;
}

}  // namespace vorsk::requests

extern "C" {

// Each triple is (index, re, im). All triples are ordered by decreasing |re + i·im|, and stable
// sorting keeps equal magnitudes in input order. Then the first min(keep, count) are reordered by
// index. For example, indices 1, 2, 3 with magnitudes 1, 3, 2 and keep 2 end as 2, 3, 1.
void evn_sort_by_magnitude(float* triples, int count, int keep) {
  if (triples == nullptr || count < 1) return;
  struct Triple {
    float v[3];
  };
  // A Triple is exactly three floats, so the copy in and out moves count·3 floats.
  std::vector<Triple> t(static_cast<size_t>(count));
  std::memcpy(t.data(), triples, t.size() * sizeof(Triple));
  std::stable_sort(t.begin(), t.end(),
                   [](const Triple& a, const Triple& b) { return magnitude2(a.v + 1) > magnitude2(b.v + 1); });
  if (keep >= 1) {
    const auto end = t.begin() + std::min(keep, count);
    std::stable_sort(t.begin(), end, [](const Triple& a, const Triple& b) { return a.v[0] < b.v[0]; });
  }
  std::memcpy(triples, t.data(), t.size() * sizeof(Triple));
}

// Layout 1 holds bare values, w floats each. Layout 0 holds one leading word per point: with
// complex_flag 0 the pairs are (x, v) with stride 2; otherwise the triples are (x or index, re,
// im) with stride 3. Each value is divided by the reference, complex through cplx_divide, real by
// reference[0] only.
void evn_scale_function(int layout, int complex_flag, int count, const float* reference, float* values) {
  if (values == nullptr || reference == nullptr) return;
  // The reference carries the unit of the function: only a zero one leaves it
  // unscaled.
  if (reference[0] == 0.0f && reference[1] == 0.0f) return;
  // A negative complex flag or a layout other than 0 and 1 leaves the values untouched.
  if (complex_flag < 0 || (layout != 0 && layout != 1)) return;
  const cplx_t r{reference[0], reference[1]};
  const int stride = layout == 1 ? (complex_flag > 0 ? 2 : 1) : (complex_flag > 0 ? 3 : 2);
  const int at = layout == 1 ? 0 : 1;
  for (int k = 0; k < count; ++k) {
    float* v = values + static_cast<std::ptrdiff_t>(k) * stride + at;
    if (complex_flag > 0) {
      const cplx_t q = cplx_divide(cplx_t{v[0], v[1]}, r);
      v[0] = q.re;
      v[1] = q.im;
    } else {
      v[0] /= reference[0];
    }
  }
}

void EVNSTFU(const int* context, int* memory, const int* matrix, const int* id, int* component, double* direction,
             int* header, int* second, int* status) {
  const char* name = "EVNSTFU";
  *status = st::kOk;
  // Whatever happens below, the caller's component is written back on every exit by Restore's
  // destructor.
  const int saved_component = *component;
  struct Restore {
    int* c;
    int v;
    ~Restore() { *c = v; }
  } restore{component, saved_component};
  Mark mark;

  const int spacing = spacing_flag();
  const int mode = vorsk::requests::store_mode(Xiopfld1[60], Xiopfld1[61]);
  Extraction e;
  e.context = context;
  // The header class, from header word 19, selects the value form in form_value. The tensor code
  // passed to the tensor kernels follows from it.
  e.header_class = header[19];
  e.tensor_code = (e.header_class == 1 || e.header_class == 2 || e.header_class == 29 || e.header_class == 30)
                      ? 2
                      : (e.header_class == 3 ? 3 : 0);
  e.node_id = *id;

  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, matrix, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0 || exists == 0 || rows < 1) return static_cast<void>(own(name, st::kInvalid, status));
  // Header word 11 gives the value type: 2 or 4 is real, 5 or 6 is complex. Any other value is
  // rejected before anything is read.
  const int format = header[11];
  if (format == 2 || format == 4) {
    e.complex = false;
  } else if (format == 5 || format == 6) {
    e.complex = true;
  } else {
    return static_cast<void>(own(name, st::kInvalid, status));
  }
  const int w = e.complex ? 2 : 1;
  const int value_type = e.complex ? kComplex : kReal;
  // One result column per point, so the matrix needs at least header word 13 columns.
  const int points = header[13];
  if (points < 1 || columns < points) return static_cast<void>(own(name, st::kInvalid, status));
  const bool listed = spacing == 0;
  // For example, complex listed output uses slot 3 per point, as (x, re, im). Real unlisted output
  // uses slot 1.
  const int slot = listed ? w + 1 : w;  // words per point of the output function
  std::vector<float> out(static_cast<size_t>(points) * slot + 2);
  if (listed) {
    std::vector<float> x(static_cast<size_t>(points));
    // The abscissa goes into the first word of each slot. The value loop writes after it.
    if (const int c = read_abscissa(memory, points, x.data()); c != 0) return static_cast<void>(callee(name, c, status));
    for (int k = 0; k < points; ++k) out[static_cast<size_t>(k) * slot] = x[static_cast<size_t>(k)];
  }

  // Output system.
  e.element = Xielmid != 0;
  // Option field 82 selects DUELINT's system: 0 gives 2 and -1 gives 3. It fills e.transform and
  // the element class at the node's position. Any other value leaves the transform zero and the
  // class 0.
  if (e.element) {
    const int f82 = Xiopfld1[81];
    if (f82 == 0 || f82 == -1) {
      const int option = f82 == 0 ? 2 : 3;
      int point = *id, nodes = 0, cls = 0;
      DUELINT(context, nullptr, &option, &Xielmid, &point, &nodes, &cls, nullptr, nullptr, e.transform, &code);
      if (code != 0) return static_cast<void>(own(name, st::kInvalid, status));
      e.element_class = cls;
    }
  }
  int c = *component;
  double axis[3] = {0.0, 0.0, 0.0};
  // For components 1-6 the direction is row cp of the transform, with rotations reusing the axes
  // of 1-3. For example, c = 5 gives cp = 2, which reads transform[3..5]. The chosen axis is also
  // written back to the caller's direction.
  if (c >= 1 && c <= 6) {
    const int cp = c > 3 ? c - 3 : c;
    if (e.element) {
      for (int i = 0; i < 3; ++i) axis[i] = e.transform[(cp - 1) * 3 + i];
      // For element class 1 with tensor code 2 or 3, the component is negated and marked raw, so
      // form_value reads the row through kTensorRow instead of calling DUSTRAN.
      if (e.element_class == 1 && (e.tensor_code == 2 || e.tensor_code == 3)) {
        c = -c;
        e.raw = true;
      }
    } else {
      // Without an element, DUNDINF (option 4) gives the node's 3x3 axes in r. Row cp is the
      // direction, and all nine values become the transform.
      double r[9] = {};
      const int four = 4, zero = 0;
      DUNDINF(context, &four, &zero, id, r, &code);
      if (code != 0) return static_cast<void>(own(name, st::kInvalid, status));
      for (int i = 0; i < 3; ++i) axis[i] = r[(cp - 1) * 3 + i];
      for (int i = 0; i < 9; ++i) e.transform[i] = static_cast<float>(r[i]);
    }
    for (int i = 0; i < 3; ++i) direction[i] = axis[i];
  } else if (c == 0) {
    // Component 0 takes the direction the caller passed in.
    for (int i = 0; i < 3; ++i) axis[i] = direction[i];
  }
  e.component = c;
  if (c == 0 && (e.header_class == 8 || e.header_class == 9 || e.header_class == 11 || e.header_class == 12)) {
    // Translations or rotations along d = R v, read once: neither the node's
    // axes nor the option fields change within the call.
    if (header[20] != 0 && header[20] != 1) return static_cast<void>(own(name, st::kInvalid, status));
    // The axes are read row-major: axis_i = sum_j r[3i+j]·v_j. With identity axes and v = (0, 0,
    // 1), the direction is (0, 0, 1).
    double r[9] = {};
    const int four = 4, zero = 0;
    DUNDINF(context, &four, &zero, id, r, &code);
    if (code != 0) return static_cast<void>(own(name, st::kInvalid, status));
    const double v[3] = {vorsk::float_field(Xiopfld2, 51), vorsk::float_field(Xiopfld2, 52),
                         vorsk::float_field(Xiopfld2, 53)};
    for (int i = 0; i < 3; ++i) axis[i] = r[i * 3] * v[0] + r[i * 3 + 1] * v[1] + r[i * 3 + 2] * v[2];
  }
  // The direction is stored as floats. Complex values get zero imaginary parts, so the projection
  // treats it as a real vector.
  for (int i = 0; i < 3; ++i) {
    if (e.complex) {
      e.direction[2 * i] = static_cast<float>(axis[i]);
      e.direction[2 * i + 1] = 0.0f;
    } else {
      e.direction[i] = static_cast<float>(axis[i]);
    }
  }
  // With header word 20 = 1, component 0 projects rows 4-6 instead of 1-3. The row check that
  // follows guarantees six rows, so PointForm always runs its loop here, never form_value's row-1
  // branch.
  const bool rotation_zero = c == 0 && header[20] == 1 &&
                             (e.header_class == 8 || e.header_class == 9 || e.header_class == 11 ||
                              e.header_class == 12);

  // Values, straight from where the store holds the result columns when it
  // holds them in the function's own type, else through a copy block by block.
  const PointForm point_form{e, rows, slot, rotation_zero ? 4 : dot_row(e)};
  if (rotation_zero && rows < 6) return static_cast<void>(own(name, st::kInvalid, status));
  namespace vs = vorsk::store;
  vs::Matrix stored;
  if (stored.open(memory, *matrix, vs::read_attribute(*matrix)) != 0 || !stored.exists()) {
    return static_cast<void>(own(name, st::kInvalid, status));
  }
  // The store's rows are used where they lie only when the stored type equals the wanted type. Any
  // other type goes through DUHRESM, which converts.
  const bool in_place = stored.attributes().type == value_type;
  std::vector<float> columns_block;
  for (int first = 1; first <= points;) {
    const float* block_values = nullptr;
    long stride = 0;  // floats between columns
    int n = 0;
    // Columns whose rows the store keeps in one piece are used where they lie.
    vs::View piece;
    // Each pass asks for a view from row 1 of column first. When the piece holds every row, its
    // columns are read in place, leading·w floats apart.
    if (in_place && vs::view(memory, stored, 1, first, piece) != 0) {
      return static_cast<void>(own(name, st::kInvalid, status));
    }
    if (in_place && piece.rows >= rows) {
      block_values = static_cast<const float*>(piece.values);
      stride = static_cast<long>(piece.leading) * w;
      n = std::min(piece.columns, points - first + 1);
    } else {
      // Otherwise at most 4096 columns are copied per pass: 10000 points take blocks of 4096, 4096
      // and 1808.
      n = std::min(kBlockPoints, points - first + 1);
      // The copy buffer is sized once, for the largest block, and reused by later passes.
      if (columns_block.empty()) columns_block.resize(static_cast<size_t>(std::min(points, kBlockPoints)) * rows * w);
      const int one = 1;
      code = 0;
      DUHRESM(memory, matrix, &one, &rows, &first, &n, &value_type, columns_block.data(), &code);
      if (code != 0) return static_cast<void>(own(name, st::kInvalid, status));
      block_values = columns_block.data();
      stride = static_cast<long>(rows) * w;
    }
    // Point first-1's slot, after its abscissa word when listed.
    float* y = out.data() + static_cast<size_t>(first - 1) * slot + (listed ? 1 : 0);
    // A failure is reported as this routine's own or as the kernel's code, according to the
    // PointForm's flag.
    if (const int result_code = point_form.values(block_values, stride, n, y); result_code != 0) {
      return static_cast<void>(point_form.own_failure ? own(name, st::kInvalid, status)
                                                : callee(name, result_code, status));
    }
    first += n;
  }
  if (stored.release() != 0) return static_cast<void>(own(name, st::kInvalid, status));

  // Modal contributions of the per-input-point evaluations.
  std::vector<float> triples;
  const float* values = out.data();
  // Per-input-point evaluations. keep (option 269) must lie in [0, n), and option 270 asks for
  // normalisation. The reference is point 0's value.
  if (Xevalmsk == 92 || Xevalmsk == 94) {
    const int keep = Xiopfld1[268];
    const bool normalise = Xiopfld1[269] != 0;
    const int n = header[13];
    if (keep < 0 || keep >= n) return static_cast<void>(own(name, st::kInvalid, status));
    float reference[2] = {0.0f, 0.0f};
    if (e.complex) {
      reference[0] = out[listed ? 1 : 0];
      reference[1] = out[listed ? 2 : 1];
    } else {
      reference[0] = out[listed ? 1 : 0];
    }
    if (keep > 0) {
      // For example, n = 5 and keep = 2 write three triples: point 0 first, then the two largest
      // of points 1-4 in index order. The header is changed to describe them.
      header[12] = 0;
      header[13] = keep + 1;
      triples.resize(static_cast<size_t>(n) * 3);
      for (int k = 0; k < n; ++k) {
        const float* y = out.data() + static_cast<size_t>(k) * slot + (listed ? 1 : 0);
        triples[static_cast<size_t>(k) * 3] = static_cast<float>(k);
        triples[static_cast<size_t>(k) * 3 + 1] = y[0];
        triples[static_cast<size_t>(k) * 3 + 2] = e.complex ? y[1] : 0.0f;
      }
      evn_sort_by_magnitude(triples.data() + 3, n - 1, keep);
      // Dividing by point 0's own value makes the first triple 1 + 0i when that value is nonzero.
      if (normalise) {
        const float first_value[2] = {triples[1], triples[2]};
        evn_scale_function(0, 1, keep + 1, first_value, triples.data());
      }
      values = triples.data();
    } else if (normalise) {
      evn_scale_function(listed ? 0 : 1, e.complex ? 1 : 0, n, reference, out.data());
    }
    // Header words 19, 24 and 62 change only when normalisation was asked for and point 0's value
    // was nonzero, the only case in which evn_scale_function changes values.
    const bool scaled = reference[0] != 0.0f || reference[1] != 0.0f;
    if (normalise && scaled) {
      header[19] = 33;
      header[24] = 33;
      header[62] = 0;
    }
  }

  // Derivatives of the functions of excitation-only time events.
  if (Xihdfld3[1] == 1 && Xihdfld3[2] == 1 && !e.complex && !listed) {
    const int steps = Xihdfld3[53];
    const float start = vorsk::float_field(Xihdfld4, 1), end = vorsk::float_field(Xihdfld4, 2);
    const float out_start = vorsk::float_field(Xihdfld4, 6), duration = vorsk::float_field(Xihdfld4, 7);
    if (steps < 1) return static_cast<void>(own(name, st::kInvalid, status));
    const float dt = (end - start) / static_cast<float>(steps);
    if (std::fabs(out_start - start) > 1e-10f || out_start + duration + 0.01f * dt < end) {
      return static_cast<void>(own(name, st::kInvalid, status));
    }
    // Option 38 = 1 asks for one pass, option 39 = 1 for two. Each pass differentiates the
    // previous pass's result.
    const int passes = Xiopfld1[37] == 1 ? 1 : (Xiopfld1[38] == 1 ? 2 : 0);
    if (passes > 0) {
      // For example, start 0, end 1, steps 100 and duration 1 give dt 0.01 and m = 101 when the
      // function has at least 101 points.
      int m = std::min(points, std::max(static_cast<int>(duration / dt + 0.5f), steps) + 1);
      std::vector<float> copy(static_cast<size_t>(m));
      for (int p = 1; p <= passes && m > p; ++p) {
        std::copy_n(out.begin(), m, copy.begin());
        const int kind = kReal, uniform = 1;
        int count = m;
        DUDIFFT(&kind, &uniform, &count, &dt, copy.data(), out.data());
        // m values give m - p differences: the last p values repeat the last one formed.
        for (int k = m - p; k < m; ++k) out[static_cast<size_t>(k)] = out[static_cast<size_t>(m - p - 1)];
      }
    }
  }

  // values is either out or the kept triples, laid out as the header now describes.
  const int result = afu_write_function_record(nullptr, &mode, header, second, values, nullptr, nullptr, Xafu_output);
  examine_write(name, result, status);
}

// Writes one column of a result matrix as a function. Header word 19 must be 0, and the column
// must exist.
void EVNSTMF(const int* /*context*/, int* memory, const int* matrix, const int* column, int* header, int* second,
             int* status) {
  const char* name = "EVNSTMF";
  *status = st::kOk;
  Mark mark;
  const int spacing = spacing_flag();
  const int mode = vorsk::requests::store_mode(Xiopfld1[60], Xiopfld1[61]);
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, matrix, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0 || exists == 0 || *column < 1 || *column > columns || header[19] != 0) {
    return static_cast<void>(own(name, st::kInvalid, status));
  }
  int value_type = 0;
  // The stored type maps to 2 (real) or 5 (complex) and must then equal header word 11. A stored 4
  // is therefore accepted only with a header type of 2.
  if (type == 2 || type == 4) {
    value_type = kReal;
  } else if (type == 5 || type == 6) {
    value_type = kComplex;
  } else {
    return static_cast<void>(own(name, st::kInvalid, status));
  }
  if (value_type != header[11]) return static_cast<void>(own(name, st::kInvalid, status));
  const int points = header[13];
  // Points are rows of the column, so header word 13 may not exceed the row count.
  if (points < 1 || points > rows) return static_cast<void>(own(name, st::kInvalid, status));
  const int w = value_type == kComplex ? 2 : 1;
  std::vector<float> column_values(static_cast<size_t>(points) * w);
  const int one = 1;
  DUHRESM(memory, matrix, &one, &points, column, &one, &value_type, column_values.data(), &code);
  if (code != 0) return static_cast<void>(callee(name, code, status));
  std::vector<float> values;
  // With spacing 1 the column is written as read. Otherwise each point becomes (x, value), for
  // example (x, re, im) when complex.
  if (spacing == 1) {
    values = std::move(column_values);
  } else {
    std::vector<float> x(static_cast<size_t>(points));
    if (const int c = read_abscissa(memory, points, x.data()); c != 0) return static_cast<void>(callee(name, c, status));
    values.resize(static_cast<size_t>(points) * (w + 1));
    for (int k = 0; k < points; ++k) {
      float* v = values.data() + static_cast<size_t>(k) * (w + 1);
      v[0] = x[static_cast<size_t>(k)];
      for (int j = 0; j < w; ++j) v[1 + j] = column_values[static_cast<size_t>(k) * w + j];
    }
  }
  const int result = afu_write_function_record(nullptr, &mode, header, second, values.data(), nullptr, nullptr,
                                               Xafu_output);
  examine_write(name, result, status);
}

// Unlike EVNSTMF, the whole column is one function: its row count is the point count, and the
// header's point count is not consulted.
void EVNSTFR(const int* /*context*/, int* memory, const int* matrix, const int* column, const int* element_id,
             const int* node_id, const int* mode_ordinal, int* header, int* second, int* status) {
  const char* name = "EVNSTFR";
  *status = st::kOk;
  Mark mark;
  const int spacing = spacing_flag();
  const int mode = vorsk::requests::store_mode(Xiopfld1[60], Xiopfld1[61]);
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, matrix, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0 || exists == 0 || rows < 1) return static_cast<void>(own(name, st::kInvalid, status));
  const int points = rows;
  const int format = header[11];
  bool complex = false;
  if (format == 2 || format == 4) {
    complex = false;
  } else if (format == 5 || format == 6) {
    complex = true;
  } else {
    return static_cast<void>(own(name, st::kInvalid, status));
  }
  // A mode ordinal is accepted only when both the element and node ids are 0.
  if (*mode_ordinal > 0 && (*element_id != 0 || *node_id != 0)) {
    return static_cast<void>(own(name, st::kInvalid, status));
  }
  if (*column < 1 || *column > columns) return static_cast<void>(own(name, st::kInvalid, status));
  const bool listed = spacing == 0;
  const int w = complex ? 2 : 1;
  std::vector<float> x(static_cast<size_t>(points));
  if (const int c = read_abscissa(memory, points, x.data()); c != 0) return static_cast<void>(callee(name, c, status));
  std::vector<float> values(static_cast<size_t>(points) * (w + 1) + static_cast<size_t>(points));
  const int one = 1;
  if (*mode_ordinal <= 0) {
    // Outside the modal case the stored type must match header word 11 exactly or belong to the
    // same family: 2/4 real, 5/6 complex.
    if (type != format && !(complex && (type == 5 || type == 6)) && !(!complex && (type == 2 || type == 4))) {
      return static_cast<void>(own(name, st::kInvalid, status));
    }
    const int read_type = complex ? kComplex : kReal;
    DUHRESM(memory, matrix, &one, &points, column, &one, &read_type, values.data(), &code);
    if (code != 0) return static_cast<void>(callee(name, code, status));
  } else {
    // A modal PSD: the real parts of the column.
    std::vector<float> z(static_cast<size_t>(points) * 2);
    const int read_type = kComplex;
    DUHRESM(memory, matrix, &one, &points, column, &one, &read_type, z.data(), &code);
    if (code != 0) return static_cast<void>(callee(name, code, status));
    if (complex) {
      std::copy(z.begin(), z.end(), values.begin());
    } else {
      for (int k = 0; k < points; ++k) values[static_cast<size_t>(k)] = z[static_cast<size_t>(k) * 2];
    }
  }
  // Real functions get an RMS over the abscissa from DUPRMS2. Its float bits are stored in header
  // word 110.
  if (!complex) {
    float rms = 0.0f;
    const int order = 0, scheme = 1;
    DUPRMS2(x.data(), values.data(), &points, &order, &scheme, &rms, &code);
    std::memcpy(&header[110], &rms, sizeof(float));
  }
  // The interleave runs from the last point down, so each point is read before its wider slot can
  // overwrite it. For real values, point k moves from index k to 2k and 2k+1, and 2k ≥ k.
  if (listed) {
    for (int k = points - 1; k >= 0; --k) {
      float v[2] = {values[static_cast<size_t>(k) * w], complex ? values[static_cast<size_t>(k) * w + 1] : 0.0f};
      float* d = values.data() + static_cast<size_t>(k) * (w + 1);
      d[0] = x[static_cast<size_t>(k)];
      d[1] = v[0];
      if (complex) d[2] = v[1];
    }
  }
  const int result = afu_write_function_record(nullptr, &mode, header, second, values.data(), nullptr, nullptr,
                                               Xafu_output);
  examine_write(name, result, status);
}

}  // extern "C"
