// Function-file records, reading side: the file of an excitation function,
// its points and header, and their conversion into a unit system.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"

namespace {

using vorsk::status::kInvalid;
using vorsk::status::kInvalidFunctionPoint;
using vorsk::status::kUnsupported;

constexpr int kEefEvent = -1953;
constexpr int kRealForms = 4;  // data forms above this are complex

// Control word k (1-based) of a block.
int word(const int* block, int k) { return block[k - 1]; }

// Unit pair of an ordinate conversion (the table of the excitation reader).
void ordinate_units(int q, bool rotational, int from, const GRAFEL_op2_unit_s* units, int* from_out, int* to_out) {
  const int* system = units != nullptr ? &units->length_unit : nullptr;
  auto known = [system](int quantity) { return TQ_ask_known_unit(quantity, system); };
  int to = 0;
  int fallback = from;
  switch (q) {
    case 8:
      to = rotational ? 29 : (units != nullptr ? units->length_unit : 0);
      fallback = rotational ? 29 : 1;
      break;
    case 9:
    case 13:
      to = known(rotational ? 12 : 2);
      fallback = rotational ? 37 : 5;
      break;
    case 11:
      to = rotational ? 31 : known(7);
      fallback = rotational ? 31 : 20;
      break;
    case 12:
      to = rotational ? 33 : known(8);
      fallback = rotational ? 33 : 24;
      break;
    case 25:
      to = known(20);
      fallback = 58;
      break;
    case 26:
      to = known(12);
      fallback = 37;
      break;
    case 28:
      to = rotational ? 33 : known(21);
      fallback = rotational ? 33 : 61;
      break;
    default:
      *from_out = from;
      *to_out = from;
      return;
  }
  *from_out = from == 0 ? fallback : from;
  *to_out = to;
}

}  // namespace

int vorsk::model::loaded_file_unit(const char* file) {
  MRN_lunadf_fn_t loader = MRN_ask_loaded_afu_file_lunadf_fn();
  return loader != nullptr && file != nullptr ? loader(file) : -1;
}

extern "C" {

void EVN_EXCT_AFUNAME(const int* /*context*/, const int* quantity, const int* event, const int* k,
                      const char** reference, int* status) {
  *status = vorsk::status::kOk;
  int table = 0;  // 1 dynamic forces, 2 enforced motions, 3 constraint forces
  switch (*quantity) {
    case 11:
    case 12: table = 1; break;
    case 13:
    case 19: table = 2; break;
    case 20: table = 3; break;
    case 14: case 15: case 16: case 17: case 18: case 29: case 31: return;
    default: {
      const int kind = vorsk::status::kOwnCode;
      report_routine_error("EVN_EXCT_AFUNAME", &kind, &kInvalid, status);
      return;
    }
  }
  if (*event == kEefEvent) return;
  const int forces = Xihdfld3[25];
  const int motions = Xihdfld3[26];
  const int constraints = Xihdfld3[29];
  const int counts[3] = {forces, motions, constraints};
  const int offsets[3] = {0, forces, forces + motions};
  // The record must lie within its table of the host's array.
  if (Xafu_input == nullptr || *k < 1 || *k > counts[table - 1] || offsets[table - 1] < 0) {
    const int kind = vorsk::status::kOwnCode;
    report_routine_error("EVN_EXCT_AFUNAME", &kind, &kInvalid, status);
    return;
  }
  *reference = Xafu_input[offsets[table - 1] + *k - 1].file;
}

}  // extern "C"

namespace {

// The parts of a record a read takes, each into its own values.
struct Parts {
  bool ordinates = false;
  float* y = nullptr;
  bool abscissas = false;
  float* x = nullptr;
};

Parts part_of(int part, float* values) {
  Parts p;
  if (part == 1) {
    p.abscissas = true;
    p.x = values;
  } else {
    p.ordinates = true;
    p.y = values;
  }
  return p;
}

// Points first .. first + n - 1 of a record, the parts asked from one
// look-up, read straight into their values; a non-null header receives the
// record's header from the same look-up.
int read_points(const int* record, const int* first, const int* n, const int* type, const Parts& parts,
                const char* file, MRN_adf_header_s* header) {
  // Points first .. first + n - 1 must be points of the record; only those
  // are read, so a long function can be taken chunk by chunk.
  const long s = *first < 1 ? *first : *first - 1;
  const bool want_complex = *type > kRealForms;
  int count = 0;
  int is_complex = 0;
  const int unit = vorsk::model::loaded_file_unit(file);
  const int from = s < 0 ? 0 : static_cast<int>(s);
  const int points_asked = *n < 0 ? 0 : *n;
  // A refused range is still looked up (its status comes first) but writes nothing.
  const bool refused = *n < 0 || s < 0;
  float* x = parts.abscissas && !refused ? parts.x : nullptr;
  float* y = parts.ordinates && !refused ? parts.y : nullptr;
  // Room for n values, or n pairs: a complex record read as real does not fit.
  const size_t room = static_cast<size_t>(points_asked) * (want_complex ? 2 : 1);
  const int st =
      MRN_AFU_read_data_range_floats(file, *record, unit, from, points_asked, x, y, room, &count, &is_complex, header);
  if (st == MRN_ERR_RANGE) return kInvalidFunctionPoint;
  if (st != 0 && st != MRN_ERR_ROOM) return st;
  if (refused) return kInvalidFunctionPoint;
  if (*n == 0) return 0;
  if ((parts.abscissas && parts.x == nullptr) || (parts.ordinates && parts.y == nullptr)) return kInvalid;
  if (!parts.ordinates) return 0;
  if (is_complex != 0) return want_complex ? 0 : kUnsupported;
  if (want_complex) {
    // n real values become n pairs (value, 0) in place, a block at a time
    // from the last down: a block is taken before its pairs are written, at
    // or above it and past the values still to come. A pair (value, 0) is
    // the value's bits widened to 64 (little-endian; 0.0f is all zero bits).
    static_assert(std::endian::native == std::endian::little);
    float* values = parts.y;
    constexpr size_t kBlock = 16;
    size_t i = static_cast<size_t>(*n);
    for (; i >= kBlock;) {
      i -= kBlock;
      uint32_t block[kBlock];
      uint64_t pairs[kBlock];
      std::memcpy(block, values + i, sizeof block);
      for (size_t k = 0; k < kBlock; ++k) pairs[k] = block[k];
      std::memcpy(values + 2 * i, pairs, sizeof pairs);
    }
    while (i-- > 0) {
      values[2 * i] = values[i];
      values[2 * i + 1] = 0.0f;
    }
  }
  return 0;
}

// n abscissas of a record (its control block) into the unit system.
int abscissas_to_units(const int* control, int n, float* values) {
  const int w15 = word(control, 15);
  const int w16 = word(control, 16);
  int from = word(control, 61);
  int to = from;
  if (w15 == 17) {
    to = 11;
    if (from == 0) from = 11;
  }
  return afu_convert_units(&w15, &w16, &from, &to, &n, values);
}

// n ordinates of a record (its control block) into the unit system, as
// values of the type asked; magnitude and phase come as real and imaginary.
int ordinates_to_units(const int* control, int n, int type, const GRAFEL_op2_unit_s* units, float* values) {
  const int w5 = word(control, 5);
  const int w12 = word(control, 12);
  const int w21 = word(control, 21);
  const bool rotational = w21 == 1 || w21 == 3;
  int q = word(control, 20);
  if (q == 13 && rotational) q = 26;
  int from = 0;
  int to = 0;
  ordinate_units(q, rotational, word(control, 62), units, &from, &to);
  int count = n;
  if (w12 <= kRealForms && type > kRealForms) count *= 2;
  const int status = afu_convert_typed_units(&w5, &w12, &q, &w21, &from, &to, &count, values);
  if (w12 == 7 || w12 == 8) {
    const size_t points = static_cast<size_t>(n);
    std::vector<double> magnitude(points), phase(points), re(points), im(points);
    for (size_t i = 0; i < points; ++i) {
      magnitude[i] = values[2 * i];
      phase[i] = values[2 * i + 1];
    }
    MRN_MATH_ask_complex_data(2, 0, n, magnitude.data(), phase.data(), re.data());
    MRN_MATH_ask_complex_data(2, 1, n, magnitude.data(), phase.data(), im.data());
    for (size_t i = 0; i < points; ++i) {
      values[2 * i] = static_cast<float>(re[i]);
      values[2 * i + 1] = static_cast<float>(im[i]);
    }
  }
  return status;
}

}  // namespace

int vorsk::model::read_excitation_points(int record, int first, int n, int type, float* ordinates, float* abscissas,
                                         const GRAFEL_op2_unit_s* units, const char* file) {
  MRN_adf_header_s header;
  MRN_AFU_init_adf_header(&header);
  const Parts parts{true, ordinates, true, abscissas};
  if (const int status = read_points(&record, &first, &n, &type, parts, file, &header); status != 0 || n < 1) {
    return status;
  }
  if (const int status = ordinates_to_units(header.control, n, type, units, ordinates); status != 0) return status;
  return abscissas_to_units(header.control, n, abscissas);
}

extern "C" {

int afu_get_record_data(const int* record, const int* first, const int* n, const int* type, float* values,
                        const int* part, int* /*unused*/, const char* file) {
  return read_points(record, first, n, type, part_of(*part, values), file, nullptr);
}

int afu_get_record_header(const int* record, int* control, int* companion, int* /*unused1*/, int* /*unused2*/,
                          const char* file) {
  MRN_adf_header_s header;
  MRN_AFU_init_adf_header(&header);
  const int status = MRN_AFU_read_header(file, *record, vorsk::model::loaded_file_unit(file), &header);
  std::copy(std::begin(header.control), std::end(header.control), control);
  std::copy(std::begin(header.companion), std::end(header.companion), companion);
  return status;
}

void afu_set_unit_info(GRAFEL_unit_info_s* info, const int* type, const int* unit, const int* kind) {
  GRAFEL_UNIT_init_unit_info(info);
  info->quantity = *type;
  info->unit = *unit;
  if (kind != nullptr && *kind == 9) info->squared = 1;
}

int afu_convert_units(const int* quantity_word, const int* qualifier, const int* from, const int* to, const int* n,
                      float* values) {
  const int kind = 0;
  const int form = 0;
  return afu_convert_typed_units(&kind, &form, quantity_word, qualifier, from, to, n, values);
}

int afu_convert_typed_units(const int* kind, const int* form, const int* quantity_word, const int* qualifier,
                            const int* from, const int* to, const int* n, float* values) {
  if (*n < 1 || values == nullptr) return 0;
  const int type = MRN_AFU_convert_unit_type(*quantity_word, *qualifier);
  GRAFEL_unit_info_s source;
  GRAFEL_unit_info_s target;
  afu_set_unit_info(&source, &type, from, kind);
  afu_set_unit_info(&target, &type, to, kind);
  const size_t points = static_cast<size_t>(*n);
  if (*form == 5 || *form == 6) {
    vorsk::model::convert_values(&source, &target, std::span<float>(values, 2 * points), 1);
  } else if (*form == 7 || *form == 8) {
    vorsk::model::convert_values(&source, &target, std::span<float>(values, 2 * points), 2);
  } else {
    vorsk::model::convert_values(&source, &target, std::span<float>(values, points), 1);
  }
  GRAFEL_UNIT_free_unit_info(&source);
  GRAFEL_UNIT_free_unit_info(&target);
  return 0;
}

void afu_read_excitation_function(const int* record, const int* first, const int* n, const int* type,
                                  float* values, const int* part, int* status, const GRAFEL_op2_unit_s* units,
                                  const char* file) {
  MRN_adf_header_s header;
  MRN_AFU_init_adf_header(&header);
  *status = read_points(record, first, n, type, part_of(*part, values), file, &header);
  if (*status != 0 || *n < 1) return;
  *status = *part == 1 ? abscissas_to_units(header.control, *n, values)
                       : ordinates_to_units(header.control, *n, *type, units, values);
}

}  // extern "C"
