// Strength values of one element location: stress measured against a
// percentage of the yield and the ultimate allowable, value = |s| 100 / (p S).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"
#include "vorsk/state.h"

namespace st = vorsk::status;

namespace {

constexpr int kChunkColumns = 4096;
constexpr int kPeakValues = 99;

void report(const char* routine, int kind, int code, int* status) {
  report_routine_error(routine, &kind, &code, status);
}

int read_options(const int* context, int sub, int first, int count, void* out) {
  const int mode = 0, event = 0;
  int code = 0;
  EVNINFO(context, &mode, &event, &sub, &first, &count, out, &code);
  return code;
}

// The code of the scalar measure handed to the component routine, or 0 for a
// code outside the table.
int mapped_measure(int code) {
  switch (code) {
    case 1: return 16;   // equivalent stress
    case 2: return 12;   // largest principal stress
    case 3: return 14;   // smallest principal stress
    case 111: case 112: case 113: return code;  // measures of the reduced tensor
    default: return 0;
  }
}

// Single-value mode: every stress point of the location shares one value.
bool single_value_mode(const int* context) {
  const int query = 406;
  int answer = 0;
  qqtave(&query, &answer);
  if (answer > 0) return true;
  int location = 0;
  return read_options(context, 1, 27, 1, &location) == 0 && location == 2;
}

// The factors 100 / (S p) of the two checks. Returns 0, 5305 for an
// allowable of a check that is on below 1e-10 (no trace), or a read's code.
struct Factors {
  float yield = 0.0f;
  float ultimate = 0.0f;
};

int allowable_factors(const int* context, const int* switches, Factors& f, bool& read_failed) {
  int material[2] = {0, 0};
  read_failed = false;
  for (int k = 0; k < 2; ++k) {
    if (const int code = read_options(context, 1, 22 + k, 1, &material[k]); code != 0) {
      read_failed = true;
      return code;
    }
  }
  float reals[3] = {0.0f, 0.0f, 0.0f};
  if (const int code = read_options(context, 2, 11, 3, reals); code != 0) {
    read_failed = true;
    return code;
  }
  float p = reals[0];
  if (static_cast<double>(p) < 1e-10 || static_cast<double>(p) > 100.0000000001) p = 100.0f;
  float* factor[2] = {&f.yield, &f.ultimate};
  for (int k = 0; k < 2; ++k) {
    if (switches[k] == 0) continue;
    const float allowable = reals[1 + k];
    if (static_cast<double>(allowable) < 1e-10) return st::kInvalidAllowable;
    *factor[k] = 100.0f / (allowable * p);
  }
  return st::kOk;
}

// Makes `number` an n x 1 real single matrix holding the n values; one of
// that shape already there (the previous location's) is written over, any
// other re-created. Returns the callee's code.
int write_result(int* memory, int number, int n, const float* values) {
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, &number, &exists, &type, &form, &rows, &columns, &code);
  if (code != 0) return code;
  const int real = 2, matrix_form = 3, one = 1;
  if (exists != 0 && !(type == real && rows == n && columns == one)) {
    const int keep = 0;
    DUHKIL(memory, &number, &keep, &code);
    if (code != 0) return code;
    exists = 0;
  }
  if (exists == 0) DUHCRE(memory, &number, &real, &matrix_form, &n, &one, &code);
  if (code != 0) return code;
  const int column_mode = 2;
  int count = n;
  DUHWRIT(memory, &number, &column_mode, &one, &one, &count, &real, values, &code);
  return code;
}

}  // namespace

extern "C" {

void evn_abs_by_type(const float* a_s, const double* a_d, const float* a_c, const double* a_z, int count, int type,
                     float* b_s, double* b_d, float* b_c, double* b_z) {
  switch (type) {
    case 2:
      for (int i = 0; i < count; ++i) b_s[i] = std::fabs(a_s[i]);
      break;
    case 4:
      for (int i = 0; i < count; ++i) b_d[i] = std::fabs(a_d[i]);
      break;
    case 5:
      for (int i = 0; i < (count + 1) / 2; ++i) {
        const float re = a_c[2 * i], im = a_c[2 * i + 1];
        b_c[i] = std::sqrt(re * re + im * im);
      }
      break;
    case 6:
      for (int i = 0; i < (count + 1) / 2; ++i) {
        const double re = a_z[2 * i], im = a_z[2 * i + 1];
        b_z[i] = std::sqrt(re * re + im * im);
      }
      break;
    default: break;
  }
}

void EVNCASF(const int* context, int* memory, const void* /*unused1*/, const int* values_per_point,
             const int* measure, const int* stress_matrix, const int* element_id, int kind_word,
             const void* /*unused2*/, const void* /*unused3*/, const int* switches, const int* results,
             const int* replication, const int* expected_rows, int* status) {
  static const char* const kName = "EVNCASF";
  *status = st::kOk;
  const bool single = single_value_mode(context);
  const int code_measure = mapped_measure(*measure);
  if (code_measure == 0 || *values_per_point < 1) {
    report(kName, st::kOwnCode, st::kInvalid, status);
    return;
  }
  vorsk::store::WorkBlocks blocks;
  int exists = 0, stored = 0, form = 0, rows = 0, columns = 0, code = 0;
  DUHINFO(memory, stress_matrix, &exists, &stored, &form, &rows, &columns, &code);
  if (code != 0) {
    report(kName, st::kCalleeCode, code, status);
    return;
  }
  if (exists == 0 || rows != *expected_rows || rows < 1) {
    report(kName, st::kOwnCode, st::kInvalid, status);
    return;
  }
  int type = 0, words = 0;
  switch (stored) {
    case 2: case 4: type = 2; words = 1; break;
    case 5: case 6: type = 5; words = 2; break;
    case 8: case 10: type = 4; words = 2; break;
    case 11: case 12: type = 6; words = 4; break;
    default: break;
  }
  const int chunk = std::min(columns, kChunkColumns);
  const int n = rows / *values_per_point;
  float* data = words > 0 ? blocks.take(static_cast<long>(rows) * chunk * words) : nullptr;
  float* peaks[2] = {nullptr, nullptr};
  if (data != nullptr && n > 0) {
    peaks[0] = blocks.take(static_cast<long>(n) * words);
    peaks[1] = blocks.take(static_cast<long>(n) * words);
  }
  if (data == nullptr || (n > 0 && (peaks[0] == nullptr || peaks[1] == nullptr))) {
    report(kName, st::kOwnCode, st::kWorkStoreExhausted, status);
    return;
  }
  if (type != 2 && type != 5) {
    report(kName, st::kOwnCode, st::kInvalid, status);
    return;
  }
  if (single && n < 1) {
    report(kName, st::kOwnCode, st::kInvalid, status);
    return;
  }
  for (float* p : peaks) std::fill_n(p, n, 0.0f);
  Factors f;
  bool read_failed = false;
  code = allowable_factors(context, switches, f, read_failed);
  if (code == st::kInvalidAllowable && !read_failed) {
    *status = code;  // the caller counts the element as ignored
    return;
  }
  if (code != 0) {
    report(kName, st::kCalleeCode, code, status);
    return;
  }
  const float factor[2] = {f.yield, f.ultimate};
  const int in_form = 2, out_form = 1, stress_code = 1, six = 6;
  const int plane = kind_word == 2 ? 1 : 0;
  const int stride = *values_per_point * words;
  const bool strain = DUSSTRN(&stress_code);
  // The peaks of slot `slot` with the value s of a stress point.
  auto keep = [&](int slot, float s) {
    for (int k = 0; k < 2; ++k) {
      if (switches[k] == 0) continue;
      const float v = std::fabs(factor[k] * s);
      // A value that is not a number is kept: the peak of an overflowed stress is no number, not 0.
      if (v > peaks[k][slot] || std::isnan(v)) peaks[k][slot] = v;
    }
  };
  // The equivalent values of `width` columns, `leading` floats apart, one
  // kernel call a slot: the factors are positive and rounding keeps order,
  // so the largest |factor s| is |factor max s|, the value a value-by-value
  // loop finds. With one slot and the points back to back, the columns are
  // one run of tensors.
  const bool equivalent = type == 2 && code_measure == 16 && stride >= 6;
  auto equivalent_peaks = [&](const float* values, long leading, int width) {
    if ((single || n == 1) && n > 0 && rows == n * stride && leading == rows) {
      keep(0, vorsk::kernels::largest_equivalent_value(values, stride, static_cast<long>(width) * n, strain));
      return;
    }
    for (int i = 0; i < n; ++i)
      keep(single ? 0 : i,
           vorsk::kernels::largest_equivalent_value(values + static_cast<long>(i) * stride, leading, width, strain));
  };
  int first = 1;
  if (equivalent && stored == vorsk::store::kRealSingle) {
    // Straight from where the store holds the stresses, piece by piece, as
    // far as the pieces hold whole columns (the rest is read below); each
    // piece is used before the store is called again.
    namespace vs = vorsk::store;
    vs::Matrix stresses;
    if (stresses.open(memory, *stress_matrix, vs::read_attribute(*stress_matrix)) == 0 && stresses.exists()) {
      while (first <= columns) {
        vs::View piece;
        if (vs::view(memory, stresses, 1, first, piece) != 0 || piece.rows < rows) break;
        const int width = std::min(piece.columns, columns - first + 1);
        equivalent_peaks(static_cast<const float*>(piece.values), piece.leading, width);
        first += width;
      }
    }
    if ((code = stresses.release()) != 0) {
      report(kName, st::kCalleeCode, code, status);
      return;
    }
  }
  for (; first <= columns; first += chunk) {
    const int width = std::min(chunk, columns - first + 1);
    const int row_one = 1;
    DUHRESM(memory, stress_matrix, &row_one, &rows, &first, &width, &type, data, &code);
    if (code != 0) {
      report(kName, st::kCalleeCode, code, status);
      return;
    }
    if (equivalent) {
      equivalent_peaks(data, rows, width);
      continue;
    }
    for (int c = 0; c < width; ++c) {
      const float* column = data + static_cast<long>(c) * rows * words;
      for (int i = 0; i < n; ++i) {
        const float* point = column + static_cast<long>(i) * stride;
        float s = 0.0f;
        if (type == 2 && code_measure == 16) {
          DUSVMIS(point, &stress_code, &s);
        } else if (type == 2) {
          int count = 0;
          DURDCOM(element_id, &in_form, &out_form, &stress_code, &code_measure, nullptr, &plane, nullptr, &six,
                  &count, point, &s, &code);
          if (code != 0) {
            report(kName, st::kCalleeCode, code, status);
            return;
          }
        } else {
          s = vorsk::kernels::harmonic_equivalent_peak(point, strain);
        }
        keep(single ? 0 : i, s);
      }
    }
  }
  if (single) {
    // Every stress point of the location carries the location's value.
    const int last = std::min(*replication, n);
    for (float* p : peaks) std::fill(p + 1, p + std::max(last, 1), p[0]);
  }
  for (int k = 0; k < 2; ++k) {
    if (switches[k] == 0) continue;
    if ((code = write_result(memory, results[k], n, peaks[k])) != 0) {
      report(kName, st::kCalleeCode, code, status);
      return;
    }
  }
}

void EVNPKSF(const int* context, int* memory, const void* /*unused1*/, const void* /*unused2*/, const int* measure,
             const float* values, const void* /*unused3*/, const void* /*unused4*/, const void* /*unused5*/,
             const int* switches, const int* results, const int* result_rows, const int* value_count,
             int* status) {
  static const char* const kName = "EVNPKSF";
  *status = st::kOk;
  if (*measure != 1) {
    report(kName, st::kOwnCode, st::kInvalid, status);
    return;
  }
  const bool single = single_value_mode(context);
  // The two blocks hold 99 values each: more rows or values are refused.
  const int rows = single ? *result_rows : *value_count;
  if (*result_rows < 1 || rows > kPeakValues || *value_count < 0 || *value_count > kPeakValues) {
    report(kName, st::kOwnCode, st::kInvalid, status);
    return;
  }
  vorsk::store::WorkBlocks blocks;
  float* scaled[2] = {blocks.take(kPeakValues), blocks.take(kPeakValues)};
  if (scaled[0] == nullptr || scaled[1] == nullptr) {
    report(kName, st::kOwnCode, st::kWorkStoreExhausted, status);
    return;
  }
  Factors f;
  bool read_failed = false;
  int code = allowable_factors(context, switches, f, read_failed);
  if (code == st::kInvalidAllowable && !read_failed) {
    *status = code;
    return;
  }
  if (code != 0) {
    report(kName, st::kCalleeCode, code, status);
    return;
  }
  const float factor[2] = {f.yield, f.ultimate};
  for (int k = 0; k < 2; ++k) {
    if (switches[k] == 0) continue;
    float* out = scaled[k];
    if (single) {
      out[0] = 0.0f;
      for (int i = 0; i < *value_count; ++i) {
        const float v = factor[k] * values[i];
        if (v > out[0]) out[0] = v;
      }
      std::fill(out + 1, out + rows, out[0]);
    } else {
      for (int i = 0; i < *value_count; ++i) out[i] = factor[k] * values[i];
    }
  }
  for (int k = 0; k < 2; ++k) {
    if (switches[k] == 0) continue;
    if ((code = write_result(memory, results[k], rows, scaled[k])) != 0) {
      report(kName, st::kCalleeCode, code, status);
      return;
    }
  }
}

}  // extern "C"
