// A stored event's excitation in the units of the modal OP2 results: each
// excitation matrix of the EEF is copied into a scratch matrix converted
// column by column, and its matrix-number variable is pointed at the copy.
// The stored matrices keep the EEF's own units.
#include <span>

#include "control/control.hpp"
#include "excitation/excitation.hpp"
#include "store/store.hpp"
#include "vorsk/units.h"

namespace st = vorsk::status;
using vorsk::control::kRecordInts;
using vorsk::control::kRecordReals;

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

int convert_matrix(int* memory, int event, const Conversion& c, int split, int columns_expected,
                   const EventUnits& units) {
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
    const bool own = column <= split;
    const int quantity_code = own ? c.own_records : kConstraintRecords;
    const int record = own ? column : column - split;
    int ints[kRecordInts];
    float reals[kRecordReals];
    EVNLOAD(Xlcbdb, &quantity_code, &event, &record, ints, reals, &status);
    if (status != 0) return status;
    if (ints[1] <= 0) continue;
    int rotation = rotational(ints[1]) ? 1 : 0;
    int quantity = c.quantity == kForce && rotation == 1 ? kMoment : c.quantity;
    int kind = units.kind, type = a.type, rows = a.rows;
    int codes[5];
    std::copy(std::begin(units.codes), std::end(units.codes), codes);
    float* values_of_column = data + static_cast<size_t>(column - 1) * a.rows * per_value;
    TQ_excitation_unit_convert(&kind, &quantity, &type, &rotation, codes, &rows, values_of_column, Xop2flut);
  }
  DUHWRIT(memory, &c.copy, &mode, &index, &start, &count, &a.type, data, &status);
  return status;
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

  if (forces > 0) {
    const Conversion force{101, 10101, &IHMFRC_1, kForce, kForceRecords};
    if (const int code = convert_matrix(memory, event, force, forces, forces + constraints, units); code != 0) {
      return code;
    }
  }
  if (motions < 1) return st::kOk;
  const Conversion motion[] = {{102, 10102, &IHMACC_1, kAcceleration, kMotionRecords},
                               {109, 10103, &IHMVEL_1, kVelocity, kMotionRecords},
                               {110, 10104, &IHMDIS_1, kDisplacement, kMotionRecords}};
  for (const Conversion& c : motion) {
    if (const int code = convert_matrix(memory, event, c, motions, motions + constraints, units); code != 0) {
      return code;
    }
  }
  const Conversion constraint[] = {{302, 10105, &IHMCAC_1, kAcceleration, kConstraintRecords},
                                   {303, 10106, &IHMCDI_1, kDisplacement, kConstraintRecords}};
  for (const Conversion& c : constraint) {
    if (const int code = convert_matrix(memory, event, c, 0, cross, units); code != 0) return code;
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
