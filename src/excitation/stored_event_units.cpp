// A stored event's excitation in the units of the modal OP2 results: each
// excitation matrix of the EEF is copied into a scratch matrix converted
// column by column, and its matrix-number variable is pointed at the copy.
// The stored matrices keep the EEF's own units. A random event's spectra
// are cross-spectra of input pairs: each column takes the product of the
// amplitude factors of its two inputs. The modal cross-spectra of the
// stored-spectra method (103) have no variable; the random recovery scales
// them when it reads them.
#include <cmath>
#include <functional>
#include <span>
#include <vector>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "store/store.hpp"
#include "vorsk/units.h"

namespace st = vorsk::status;
using vorsk::control::kRecordInts;
using vorsk::control::kRecordReals;
using vorsk::excitation::modal::kModeInputPairs;
using vorsk::excitation::modal::kPairs;

namespace {

// Table quantity codes of the records behind the columns.
constexpr int kForceRecords = 12;
constexpr int kMotionRecords = 13;
constexpr int kConstraintRecords = 20;

// Unit quantity codes.
constexpr int kDisplacement = 8;
constexpr int kVelocity = 11;
constexpr int kAcceleration = 12;
constexpr int kForce = 13;
constexpr int kMoment = 26;

struct Conversion {
  int source;
  int copy;
  int* variable;
  int quantity;
  int own_records;  // table quantity of columns 1 .. split; constraint records after
};

struct EventUnits {
  int kind = 0;
  int codes[5] = {};
};

// Loaded degree of freedom of a record: 0 or negative is not converted,
// 4-6 are rotations, 1-3 and above 6 translations.
bool rotational(int dof) { return dof >= 4 && dof <= 6; }

// Converts one column of `rows` values in place.
using ColumnConverter = std::function<int(int column, int rows, int type, float* values)>;

// Copies matrix c.source into c.copy, converting every column, and points
// the variable at the copy.
int convert_matrix(int* memory, const Conversion& c, int columns_expected, const ColumnConverter& convert_column) {
  using namespace vorsk::store;
  bool exists = false;
  Attributes a;
  if (const int code = matrix_info(memory, c.source, exists, a); code != 0) return code;
  if (!exists) return st::kOk;
  if (a.columns != columns_expected) return st::kInvalid;
  *c.variable = c.copy;
  const long values = static_cast<long>(a.rows) * a.columns;
  if (values == 0) return st::kInvalid;
  if (a.type != kRealSingle && a.type != kComplexSingle) return st::kInvalid;

  WorkBlocks blocks;
  float* data = blocks.take(2 * values);
  if (data == nullptr) return st::kWorkStoreExhausted;
  int mode = 3, index = 0, start = 0, count = 0, status = 0;
  DUHREAD(memory, &c.source, &mode, &index, &start, &count, &a.type, data, &status);
  if (status != 0) return status;
  if (const int code = create_matrix(memory, c.copy, a.type, kForm, a.rows, a.columns); code != 0) return code;

  const int per_value = a.type == kComplexSingle ? 2 : 1;
  for (int column = 1; column <= a.columns; ++column) {
    float* values_of_column = data + static_cast<size_t>(column - 1) * a.rows * per_value;
    if (const int code = convert_column(column, a.rows, a.type, values_of_column); code != 0) return code;
  }
  DUHWRIT(memory, &c.copy, &mode, &index, &start, &count, &a.type, data, &status);
  return status;
}

// Column c of a deterministic event's excitation belongs to record c
// (constraint records after the event's own).
ColumnConverter by_record(int event, const Conversion& c, int split, const EventUnits& units) {
  return [=, &units](int column, int rows, int type, float* values) {
    const bool own = column <= split;
    const int quantity_code = own ? c.own_records : kConstraintRecords;
    const int record = own ? column : column - split;
    int ints[kRecordInts];
    float reals[kRecordReals];
    int status = 0;
    EVNLOAD(Xlcbdb, &quantity_code, &event, &record, ints, reals, &status);
    if (status != 0) return status;
    if (ints[1] <= 0) return 0;
    int rotation = rotational(ints[1]) ? 1 : 0;
    int quantity = c.quantity == kForce && rotation == 1 ? kMoment : c.quantity;
    int kind = units.kind, data_type = type, count = rows;
    int codes[5];
    std::copy(std::begin(units.codes), std::end(units.codes), codes);
    TQ_excitation_unit_convert(&kind, &quantity, &data_type, &rotation, codes, &count, values, Xop2flut);
    return 0;
  };
}

// ---- random events: columns are pairs of inputs -----------------------------------------------

// The OP2 value of one event unit squared, for a spectral density of
// `quantity` (a rotation when `rotation` is 1).
float spectral_factor(const EventUnits& units, int quantity, int rotation) {
  int kind = 4, data_type = vorsk::store::kRealSingle, count = 1, rot = rotation, q = quantity;
  int codes[5];
  std::copy(std::begin(units.codes), std::end(units.codes), codes);
  float value = 1.0f;
  TQ_excitation_unit_convert(&kind, &q, &data_type, &rot, codes, &count, &value, Xop2flut);
  return value;
}

// Spectral factor of input x: the event's own record x, or constraint
// record x - split. A record without a loaded degree of freedom keeps its values.
int input_factor(int event, const Conversion& c, int split, int constraints, const EventUnits& units, int x,
                 float& factor) {
  factor = 1.0f;
  if (x < 1 || x > split + constraints) return st::kInvalid;
  const bool own = x <= split;
  const int quantity_code = own ? c.own_records : kConstraintRecords;
  const int record = own ? x : x - split;
  int ints[kRecordInts];
  float reals[kRecordReals];
  int status = 0;
  EVNLOAD(Xlcbdb, &quantity_code, &event, &record, ints, reals, &status);
  if (status != 0) return status;
  if (ints[1] <= 0) return 0;
  const int rotation = rotational(ints[1]) ? 1 : 0;
  factor = spectral_factor(units, c.quantity == kForce && rotation == 1 ? kMoment : c.quantity, rotation);
  return 0;
}

// Scales a column of a cross-spectrum by sqrt(f_a f_b), the product of
// the amplitude factors of its two quantities.
void scale_column(float* values, int rows, int type, double fa, double fb) {
  const float factor = static_cast<float>(std::sqrt(fa * fb));
  const long n = static_cast<long>(rows) * (type == vorsk::store::kComplexSingle ? 2 : 1);
  for (long k = 0; k < n; ++k) values[k] *= factor;
}

// An integer pair list (2 rows); empty when the matrix does not exist.
int pair_list(int* memory, int number, std::vector<int>& pairs) {
  pairs.clear();
  bool exists = false;
  vorsk::store::Attributes a;
  if (const int code = vorsk::store::matrix_info(memory, number, exists, a); code != 0) return code;
  if (!exists || a.columns < 1) return 0;
  if (a.rows != 2 || a.type != vorsk::store::kInteger) return st::kInvalid;
  pairs.assign(2 * static_cast<size_t>(a.columns), 0);
  const int first = 1, rows = 2, type = vorsk::store::kInteger;
  int status = 0;
  DUHRESM(memory, &number, &first, &rows, &first, &a.columns, &type, pairs.data(), &status);
  return status;
}

// Column c of a random event's excitation spectra is the cross-spectrum of
// the inputs (a, b) of column c of the input pair list.
ColumnConverter by_input_pair(int event, const Conversion& c, int split, int constraints, const EventUnits& units,
                              const std::vector<int>& pairs) {
  return [=, &units, &pairs](int column, int rows, int type, float* values) {
    float fa = 1.0f, fb = 1.0f;
    const int a = pairs[2 * static_cast<size_t>(column - 1)], b = pairs[2 * static_cast<size_t>(column - 1) + 1];
    if (int code = input_factor(event, c, split, constraints, units, a, fa); code != 0) return code;
    if (int code = input_factor(event, c, split, constraints, units, b, fb); code != 0) return code;
    scale_column(values, rows, type, fa, fb);
    return 0;
  };
}

// Column k of the stored mode/input cross-spectra holds the modal coordinate
// i against enforced input b, (i, b) in column k of the mode/input pair list.
// A modal coordinate is a length in the event's units, so the column takes
// the amplitude factors of a length and of input b's displacement. Columns
// the list leaves empty hold nothing.
ColumnConverter by_mode_input_pair(int event, const Conversion& c, int split, int constraints,
                                   const EventUnits& units, const std::vector<int>& pairs) {
  const float length = spectral_factor(units, kDisplacement, 0);
  return [=, &units, &pairs](int column, int rows, int type, float* values) {
    const int i = pairs[2 * static_cast<size_t>(column - 1)], b = pairs[2 * static_cast<size_t>(column - 1) + 1];
    if (i == 0 && b == 0) return 0;
    if (i < 1) return static_cast<int>(st::kInvalid);
    float fb = 1.0f;
    if (int code = input_factor(event, c, split, constraints, units, b, fb); code != 0) return code;
    scale_column(values, rows, type, length, fb);
    return 0;
  };
}

int header3(int first, int count, int* out) {
  const int mode = 10, sub = 3;
  int status = 0;
  EVNINFO(Xlcbdb, &mode, &Xcurevnt, &sub, &first, &count, out, &status);
  return status;
}

int convert(int* memory, int event) {
  EventUnits units;
  if (int code = header3(2, 1, &units.kind); code != 0 || (code = header3(61, 5, units.codes)) != 0) return code;
  if (chk_zorbin_op2_unit(units.codes, Xop2flut) == 0) return st::kOk;

  int fields[14] = {};  // 20 .. 33
  if (const int code = header3(20, 14, fields); code != 0) return code;
  auto field = [&](int k) { return fields[k - 20]; };
  const int forces = field(26), motions = field(27), constraints = field(30), cross = field(33);

  // A random event's spectra are numbered by its input pair list.
  std::vector<int> input_pairs, mode_input_pairs;
  const bool random = units.kind == 4;
  if (random) {
    if (const int code = pair_list(memory, kPairs, input_pairs); code != 0) return code;
    if (const int code = pair_list(memory, kModeInputPairs, mode_input_pairs); code != 0) return code;
  }
  const auto excitation = [&](const Conversion& c, int split) {
    if (random && !input_pairs.empty()) {
      const int columns = static_cast<int>(input_pairs.size() / 2);
      return convert_matrix(memory, c, columns, by_input_pair(event, c, split, constraints, units, input_pairs));
    }
    return convert_matrix(memory, c, split + constraints, by_record(event, c, split, units));
  };

  if (forces > 0) {
    const Conversion force{101, 10101, &IHMFRC_1, kForce, kForceRecords};
    if (const int code = excitation(force, forces); code != 0) return code;
  }
  if (motions < 1) return st::kOk;
  const Conversion motion[] = {{102, 10102, &IHMACC_1, kAcceleration, kMotionRecords},
                               {109, 10103, &IHMVEL_1, kVelocity, kMotionRecords},
                               {110, 10104, &IHMDIS_1, kDisplacement, kMotionRecords}};
  for (const Conversion& c : motion) {
    if (const int code = excitation(c, motions); code != 0) return code;
  }
  const Conversion constraint[] = {{302, 10105, &IHMCAC_1, kAcceleration, kConstraintRecords},
                                   {303, 10106, &IHMCDI_1, kDisplacement, kConstraintRecords}};
  for (const Conversion& c : constraint) {
    int code = 0;
    if (random && c.source == 303 && !mode_input_pairs.empty()) {
      // The random modal response keeps its mode/input cross-spectra here.
      const Conversion mixed{303, 10106, &IHMCDI_1, kDisplacement, kMotionRecords};
      const int columns = static_cast<int>(mode_input_pairs.size() / 2);
      code = convert_matrix(memory, mixed, columns,
                            by_mode_input_pair(event, mixed, motions, constraints, units, mode_input_pairs));
    } else {
      code = convert_matrix(memory, c, cross, by_record(event, c, 0, units));
    }
    if (code != 0) return code;
  }
  return st::kOk;
}

}  // namespace

extern "C" {

void EVNEXTCVT(int* memory, const int* event, int* status) {
  *status = st::kOk;
  const int code = convert(memory, *event);
  if (code != 0) {
    const int kind = code == st::kInvalid ? st::kOwnCode : st::kCalleeCode;
    report_routine_error("EVNEXTCVT", &kind, &code, status);
  }
}

}  // extern "C"
