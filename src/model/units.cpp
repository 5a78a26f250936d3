// Units: the known-unit table, the event unit codes and the exported
// conversion helpers.
#include <cmath>
#include <cstddef>
#include <span>

#include "korba/korba.h"
#include "model/model.hpp"

namespace vorsk::model {
namespace {

// quantity, unit, scale, offset, length / mass / temperature system, time unit
constexpr KnownUnit kKnownUnits[] = {
    {0, 0, 1, 0, 0, 0, 0, 0},
    {1, 1, 1, 0, 1, 0, 0, 0},
    {1, 2, 0.001, 0, 1, 0, 0, 0},
    {1, 3, 0.0254, 0, 1, 0, 0, 0},
    {1, 4, 0.3048, 0, 1, 0, 0, 0},
    {2, 5, 1, 0, 1, 15, 0, 11},
    {2, 5, 1, 0, 2, 18, 0, 11},
    {2, 6, 1, 0, 1, 16, 0, 11},
    {2, 6, 1, 0, 2, 15, 0, 11},
    {2, 7, 1, 0, 3, 19, 0, 11},
    {2, 7, 1, 0, 4, 89, 0, 11},
    {2, 91, 1, 0, 4, 17, 0, 11},
    {3, 8, 1, 0, 0, 0, 8, 0},
    {3, 9, 1.8, 32, 0, 0, 8, 0},
    {3, 10, 1, 273.15, 0, 0, 8, 0},
    {4, 11, 1, 0, 0, 0, 0, 11},
    {4, 12, 60, 0, 0, 0, 0, 11},
    {4, 13, 3600, 0, 0, 0, 0, 11},
    {5, 14, 1, 0, 0, 0, 0, 11},
    {6, 89, 1, 0, 0, 89, 0, 0},
    {6, 15, 1, 0, 0, 15, 0, 0},
    {6, 16, 1, 0, 0, 16, 0, 0},
    {6, 17, 1, 0, 0, 17, 0, 0},
    {6, 18, 1, 0, 0, 18, 0, 0},
    {6, 19, 1, 0, 0, 19, 0, 0},
    {7, 20, 1, 0, 1, 0, 0, 11},
    {7, 21, 1, 0, 2, 0, 0, 11},
    {7, 22, 1, 0, 3, 0, 0, 11},
    {7, 23, 1, 0, 4, 0, 0, 11},
    {8, 24, 1, 0, 1, 0, 0, 11},
    {8, 25, 1, 0, 2, 0, 0, 11},
    {8, 26, 1, 0, 3, 0, 0, 11},
    {8, 27, 1, 0, 4, 0, 0, 11},
    {8, 28, 9.8, 0, 1, 0, 0, 11},
    {9, 29, 1, 0, 29, 0, 0, 0},
    {9, 30, 1, 0, 30, 0, 0, 0},
    {10, 31, 1, 0, 29, 0, 0, 11},
    {10, 32, 1, 0, 30, 0, 0, 11},
    {11, 33, 1, 0, 29, 0, 0, 11},
    {11, 34, 1, 0, 30, 0, 0, 11},
    {12, 35, 1, 0, 2, 15, 0, 11},
    {12, 36, 1, 0, 2, 18, 0, 11},
    {12, 37, 1, 0, 1, 15, 0, 11},
    {12, 38, 1, 0, 3, 19, 0, 11},
    {12, 39, 1, 0, 4, 89, 0, 11},
    {13, 40, 1, 0, 1, 18, 0, 11},
    {13, 40, 1, 0, 2, 15, 0, 11},
    {13, 41, 1, 0, 2, 18, 0, 11},
    {13, 42, 1, 0, 1, 15, 0, 11},
    {13, 42, 1, 0, 2, 16, 0, 11},
    {13, 43, 1, 0, 3, 19, 0, 11},
    {13, 44, 1, 0, 4, 89, 0, 11},
    {13, 45, 100000, 0, 1, 15, 0, 11},
    {13, 46, 101.325, 0, 2, 15, 0, 11},
    {14, 47, 1, 0, 1, 18, 0, 11},
    {14, 47, 1, 0, 2, 15, 0, 11},
    {14, 48, 1, 0, 2, 18, 0, 11},
    {14, 49, 1, 0, 1, 15, 0, 11},
    {14, 49, 1, 0, 2, 16, 0, 11},
    {14, 50, 1, 0, 3, 19, 0, 11},
    {14, 90, 1, 0, 4, 89, 0, 11},
    {15, 51, 1, 0, 1, 0, 0, 0},
    {15, 51, 1, 0, 2, 0, 0, 0},
    {15, 52, 1, 0, 3, 0, 0, 0},
    {15, 52, 1, 0, 4, 0, 0, 0},
    {16, 53, 1, 0, 0, 0, 0, 0},
    {17, 54, 1, 0, 0, 0, 0, 0},
    {18, 55, 1, 0, 0, 0, 0, 0},
    {20, 56, 1, 0, 2, 15, 0, 11},
    {20, 57, 1, 0, 2, 18, 0, 11},
    {20, 58, 1, 0, 1, 15, 0, 11},
    {20, 59, 1, 0, 3, 19, 0, 11},
    {20, 60, 1, 0, 4, 89, 0, 11},
    {21, 61, 1, 0, 1, 0, 0, 11},
    {21, 62, 1, 0, 2, 0, 0, 11},
    {21, 63, 1, 0, 3, 0, 0, 11},
    {21, 64, 1, 0, 4, 0, 0, 11},
    {21, 65, 9.8, 0, 1, 0, 0, 11},
    {19, 0, 1, 0, 0, 0, 0, 0},
    {22, 66, 1, 0, 1, 0, 0, 0},
    {22, 67, 1, 0, 2, 0, 0, 0},
    {22, 68, 1, 0, 3, 0, 0, 0},
    {22, 69, 1, 0, 4, 0, 0, 0},
    {23, 70, 1, 0, 2, 15, 0, 11},
    {23, 71, 1, 0, 2, 18, 0, 11},
    {23, 72, 1, 0, 1, 15, 0, 11},
    {23, 73, 1, 0, 3, 19, 0, 11},
    {23, 74, 1, 0, 4, 89, 0, 11},
    {24, 75, 1, 0, 2, 15, 0, 11},
    {24, 76, 1, 0, 2, 18, 0, 11},
    {24, 77, 1, 0, 1, 15, 0, 11},
    {24, 78, 1, 0, 3, 19, 0, 11},
    {24, 79, 1, 0, 4, 89, 0, 11},
};
// The static_assert below fails the build if this count and the table length differ.
// TQ_ask_known_unit scans exactly this many rows.
constexpr int kKnownUnitCount = 93;
static_assert(std::size(kKnownUnits) == kKnownUnitCount);

// Far below double spacing near 1, so is_identity passes only an exact scale of 1.0 and an offset
// of magnitude at most 1e-30.
constexpr double kIdentityTolerance = 1e-30;
// Target system for the SI conversions. TQ_ask_known_unit returns 1 for quantity 1, 15 for
// quantity 6 and 8 for quantity 3 from it directly.
constexpr int kSiSystem[3] = {1, 15, 8};
// Both sides use this unit for rotational record kind 8, so no conversion factor comes from the
// units.
constexpr int kAngleUnit = 29;

// Event code -> unit id per position, and the default of the position.
struct CodeMap {
  // codes[i] pairs with units[i] for i below size. Entries past size are unused.
  int codes[6];
  int units[6];
  int size;
  int fallback;
};
// Indexed by position 0 to 4 of a five-int code array. Example: position 2 with code 5 gives unit
// 89, and an unlisted code gives 15.
constexpr CodeMap kCodeMaps[5] = {
    {{0, 1, 3, 4}, {1, 2, 3, 4}, 4, 1},
    {{0, 1, 2}, {11, 12, 13}, 3, 11},
    {{0, 1, 2, 3, 4, 5}, {15, 16, 17, 18, 19, 89}, 6, 15},
    {{0, 1, 3, 4}, {5, 6, 7, 91}, 4, 5},
    {{0, 1, 2}, {8, 9, 10}, 3, 8},
};
// Not listed in any map, so ask_zorbin_unit turns it back into the position's fallback. A length
// unit of 7 is stored as 11 and read back as 1.
constexpr int kUnlistedCode = 11;

int code_of(const CodeMap& map, int unit) {
  for (int i = 0; i < map.size; ++i) {
    if (map.units[i] == unit) return map.codes[i];
  }
  return kUnlistedCode;
}

// factor holds {scale, offset}.
bool is_identity(const double factor[2]) {
  return std::fabs(factor[0] - 1.0) <= kIdentityTolerance && std::fabs(factor[1]) <= kIdentityTolerance;
}

template <typename T>
int apply_converter(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, std::span<T> values,
                    size_t stride) {
  double factor[2] = {1.0, 0.0};
  if (!GRAFEL_UNIT_is_matched(from, to)) return 0;
  GRAFEL_UNIT_ask_converter(from, to, factor);
  if (is_identity(factor)) return 0;
  // Converts every stride-th element starting at index 0 as scale·v + offset. Example: factor {2,
  // 1} maps 3 to 7.
  for (size_t i = 0; i < values.size(); i += stride) {
    values[i] = static_cast<T>(factor[0] * static_cast<double>(values[i]) + factor[1]);
  }
  // Returns 1 whenever a non-identity converter was found, even for an empty span. Returns 0 when
  // the units don't match or the factor is identity.
  return 1;
}

template <typename T>
int transfer(GRAFEL_unit_info_s* from, GRAFEL_unit_info_s* to, int count, T** values) {
  // A null pointer or a count below 1 gives an empty span, so the converter is still looked up but
  // no value changes.
  const bool empty = values == nullptr || *values == nullptr || count < 1;
  return apply_converter(from, to, empty ? std::span<T>() : std::span<T>(*values, static_cast<size_t>(count)), 1);
}

// A unit descriptor on the host's heap, released when it goes.
class UnitInfo {
 public:
  // Allocated on the SM heap and initialised before quantity and unit are set. It cannot be
  // copied, so the destructor frees each descriptor once.
  UnitInfo(int quantity, int unit) : info_(static_cast<GRAFEL_unit_info_s*>(SM_alloc(sizeof(GRAFEL_unit_info_s)))) {
    GRAFEL_UNIT_init_unit_info(info_);
    info_->quantity = quantity;
    info_->unit = unit;
  }
  ~UnitInfo() {
    GRAFEL_UNIT_free_unit_info(info_);
    SM_free(info_);
  }
  UnitInfo(const UnitInfo&) = delete;
  UnitInfo& operator=(const UnitInfo&) = delete;
  GRAFEL_unit_info_s* get() { return info_; }
  // Lets one descriptor be reused for another quantity without reallocating.
  void set(int quantity, int unit) {
    info_->quantity = quantity;
    info_->unit = unit;
  }

 private:
  GRAFEL_unit_info_s* info_;
};

// Units of one record unit kind on the event and the OP2 side.
struct UnitChoice {
  int event_unit = 0;
  int op2_unit = 0;
};

// Derives the event system from code positions 0, 2 and 4 and the OP2 system from length_unit
// onward. Any kind other than 8, 13 or 26 (after remapping) leaves both units 0.
UnitChoice choose_units(int* kind, int rotational, int* codes, GRAFEL_op2_unit_s* op2) {
  const int event_system[3] = {ask_zorbin_unit(codes, 0), ask_zorbin_unit(codes, 2), ask_zorbin_unit(codes, 4)};
  const int* op2_system = op2 != nullptr ? &op2->length_unit : nullptr;
  // Writes back through the pointer, so callers pass 8 instead of 11 or 12 to
  // afu_convert_typed_units.
  if (*kind == 11 || *kind == 12) *kind = 8;
  UnitChoice u;
  switch (*kind) {
    case 8:
      if (rotational == 1) {
        u = {kAngleUnit, kAngleUnit};
      } else {
        u = {ask_zorbin_unit(codes, 0), op2 != nullptr ? op2->length_unit : 0};
      }
      break;
    case 13:
      if (rotational == 1) {
        u = {TQ_ask_known_unit(12, event_system), TQ_ask_known_unit(12, op2_system)};
      } else {
        // The non-rotational event unit comes from code position 3, while the OP2 side asks for
        // known quantity 2.
        u = {ask_zorbin_unit(codes, 3), TQ_ask_known_unit(2, op2_system)};
      }
      break;
    case 26: u = {TQ_ask_known_unit(12, event_system), TQ_ask_known_unit(12, op2_system)}; break;
    default: break;
  }
  return u;
}

}  // namespace

// Exposes the whole table read-only, for example to TQ_ask_known_unit.
std::span<const KnownUnit> known_unit_table() { return kKnownUnits; }

int convert_values(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, std::span<float> values,
                   size_t stride) {
  return apply_converter(from, to, values, stride);
}

int convert_values(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, std::span<double> values,
                   size_t stride) {
  return apply_converter(from, to, values, stride);
}

}  // namespace vorsk::model

using vorsk::model::UnitChoice;
using vorsk::model::UnitInfo;

int op2_unit_transfer(GRAFEL_unit_info_s* from, GRAFEL_unit_info_s* to, int count, float** values) {
  return vorsk::model::transfer(from, to, count, values);
}

int op2_unit_transfer(GRAFEL_unit_info_s* from, GRAFEL_unit_info_s* to, int count, double** values) {
  return vorsk::model::transfer(from, to, count, values);
}

extern "C" {

// Quantities 1, 6 and 3 come straight from system slots 0, 1 and 2 when these are positive.
// Otherwise the first table row of the quantity is used whose nonzero system ids match and whose
// scale and offset are identity. Example: quantity 2 in {1, 15, 8} gives 5.
int TQ_ask_known_unit(int quantity, const int system[3]) {
  if (system == nullptr) return 0;
  if (quantity == 1 && system[0] > 0) return system[0];
  if (quantity == 6 && system[1] > 0) return system[1];
  if (quantity == 3 && system[2] > 0) return system[2];
  const auto table = vorsk::model::known_unit_table();
  for (const auto& row : table.first(vorsk::model::kKnownUnitCount)) {
    if (row.quantity != quantity) continue;
    const int ids[3] = {row.length_system, row.mass_system, row.temperature_system};
    bool fits = true;
    // A zero id in a row matches any system value. Example: quantity 13 in {2, 15, 8} skips unit
    // 40's first row (length 1) and matches its second.
    for (int k = 0; k < 3; ++k) fits = fits && (ids[k] == 0 || ids[k] == system[k]);
    const double factor[2] = {row.scale, row.offset};
    // Rows with a non-identity factor, such as the 9.8 ones, are never returned.
    if (fits && vorsk::model::is_identity(factor)) return row.unit;
  }
  return 0;
}

// Returns 0 for null codes or a position outside 0 to 4. Example: position 0 with code 3 gives 3,
// and with code 2 gives the fallback 1.
int ask_zorbin_unit(int* codes, int position) {
  if (codes == nullptr || position < 0 || position > 4) return 0;
  const auto& map = vorsk::model::kCodeMaps[position];
  for (int i = 0; i < map.size; ++i) {
    if (map.codes[i] == codes[position]) return map.units[i];
  }
  return map.fallback;
}

int set_zorbin_unit(GRAFEL_op2_unit_s* op2, int* codes) {
  if (codes == nullptr) return 0;
  // All five codes are cleared before the null check, so a null op2 leaves zeros. Position 1 stays
  // 0 in every case.
  for (int i = 0; i < 5; ++i) codes[i] = 0;
  if (op2 == nullptr) return 0;
  const auto& maps = vorsk::model::kCodeMaps;
  codes[0] = vorsk::model::code_of(maps[0], op2->length_unit);
  codes[1] = 0;
  codes[2] = vorsk::model::code_of(maps[2], op2->mass_unit);
  // Position 3 stores the code of the known quantity-2 unit of the OP2 system.
  codes[3] = vorsk::model::code_of(maps[3], TQ_ask_known_unit(2, &op2->length_unit));
  codes[4] = vorsk::model::code_of(maps[4], op2->temperature_unit);
  return 0;
}

// Returns 1 on mismatch or null op2 and 0 when the length and mass match. Temperature is not
// compared.
int chk_zorbin_op2_unit(int* codes, GRAFEL_op2_unit_s* op2) {
  if (op2 == nullptr) return 1;
  if (ask_zorbin_unit(codes, 0) != op2->length_unit) return 1;
  if (ask_zorbin_unit(codes, 2) != op2->mass_unit) return 1;
  return 0;
}

int TQ_excitation_unit_convert(int* analysis_kind, int* record_unit_kind, int* data_type, int* rotational,
                               int* codes, int* count, float* values, GRAFEL_op2_unit_s* op2) {
  const int rot = *rotational;
  const UnitChoice u = vorsk::model::choose_units(record_unit_kind, rot, codes, op2);
  int data_kind = 0;
  // Example: analysis kind 4 with rotational 1 gives data kind 9 and variant 3, while kind 2 with
  // rotational 0 gives data kind 1 and variant 0.
  switch (*analysis_kind) {
    case 2: data_kind = 1; break;
    case 3: data_kind = 12; break;
    case 4: data_kind = 9; break;
    case 5: data_kind = 24; break;
    default: break;
  }
  int variant = rot == 1 ? 1 : 0;
  if (*analysis_kind == 4) variant = rot == 1 ? 3 : 2;
  return afu_convert_typed_units(&data_kind, data_type, record_unit_kind, &variant, &u.event_unit, &u.op2_unit,
                                 count, values);
}

int TQ_modal_disp_unit_convert(int* record_unit_kind, int* data_type, int* rotational, float* value, int* codes,
                               GRAFEL_op2_unit_s* op2) {
  const UnitChoice u = vorsk::model::choose_units(record_unit_kind, *rotational, codes, op2);
  const int data_kind = 1;
  const int variant = *rotational == 1 ? 1 : 0;
  const int one = 1;
  // Passes the OP2 unit before the event unit, the reverse of TQ_excitation_unit_convert, for a
  // single value.
  return afu_convert_typed_units(&data_kind, data_type, record_unit_kind, &variant, &u.op2_unit, &u.event_unit,
                                 &one, value);
}

void TQ_yield_ultimate_stress_in_OP2_unit(float* yield, float* ultimate, GRAFEL_op2_unit_s* op2) {
  constexpr int kStress = 13;
  UnitInfo from(kStress, TQ_ask_known_unit(kStress, vorsk::model::kSiSystem));
  // A null op2 makes the target unit 0.
  UnitInfo to(kStress, TQ_ask_known_unit(kStress, op2 != nullptr ? &op2->length_unit : nullptr));
  op2_unit_transfer(from.get(), to.get(), 1, &yield);
  op2_unit_transfer(from.get(), to.get(), 1, &ultimate);
}

int TQ_convert_afu_data_to_si(const char* afu_file, int record, int axis, int count, double** values) {
  MRN_AFU_table_func_s* table = nullptr;
  // A nonzero status from the record lookup is returned, and the values are left unchanged.
  if (int status = MRN_AFU_MANAGER_ask_afu_record(afu_file, record, &table); status != 0) return status;
  int quantity = 0;
  int unit = 0;
  // axis_units holds a quantity and unit pair for each of axes 0 to 2, at 2·axis and 2·axis + 1.
  if (table != nullptr && axis >= 0 && axis <= 2) {
    quantity = table->axis_units[2 * axis];
    unit = table->axis_units[2 * axis + 1];
  }
  MRN_free_table_func_data(table);
  SM_free(table);
  // The table is already freed here. A unit of 0, from a bad axis or a null table, means no
  // conversion, and the conversion's own result is not passed on.
  if (unit == 0) return 0;
  UnitInfo from(quantity, unit);
  UnitInfo to(quantity, TQ_ask_known_unit(quantity, vorsk::model::kSiSystem));
  op2_unit_transfer(from.get(), to.get(), count, values);
  return 0;
}

int TQ_modal_mass_unit_transfer(GRAFEL_op2_unit_s* op2, int* codes, double* mass) {
  if (op2 == nullptr || mass == nullptr) return 0;
  // The value is narrowed to float for conversion and widened back on return.
  float value = static_cast<float>(*mass);
  float* values = &value;
  UnitInfo from(6, ask_zorbin_unit(codes, 2));
  UnitInfo to(6, op2->mass_unit);
  op2_unit_transfer(from.get(), to.get(), 1, &values);
  from.set(1, ask_zorbin_unit(codes, 0));
  to.set(1, op2->length_unit);
  // The length step is applied twice to the same value. With mass factor m and length factor k and
  // no offsets, the result is m·k·k times the input.
  op2_unit_transfer(from.get(), to.get(), 1, &values);
  op2_unit_transfer(from.get(), to.get(), 1, &values);
  *mass = value;
  return 0;
}

}  // extern "C"

// Pins axis_units at the offset of 274 ints, where TQ_convert_afu_data_to_si reads its pairs.
static_assert(offsetof(MRN_AFU_table_func_s, axis_units) == 274 * sizeof(int));
