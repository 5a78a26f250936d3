// The unit database, unit descriptors and converters.
#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

#include "grafel/grafel.h"
#include "korba/korba.h"

namespace {

// Quantity codes of the database.
enum Quantity : int {
  // These are fixed codes stored in descriptors and returned by GRAFEL_UNIT_ask_afu_quantity;
  // there is no code 19. Stress and acceleration each have a separate function-file code (14, 21),
  // so a function-file unit and a result unit of the same dimension never count as matched.
  kNone = 0,
  kLength = 1,
  kForce = 2,
  kTemperature = 3,
  kTime = 4,
  kFrequency = 5,
  kMass = 6,
  kVelocity = 7,
  kAcceleration = 8,
  kAngle = 9,
  kAngularVelocity = 10,
  kAngularAcceleration = 11,
  kMoment = 12,
  kStress = 13,
  kFunctionStress = 14,
  kStrain = 15,
  kRatio16 = 16,
  kRatio17 = 17,
  kRatio18 = 18,
  kEnergy = 20,
  kFunctionAcceleration = 21,
  kArea = 22,
  kForcePerLength = 23,
  kMomentPerLength = 24,
};

// One unit: v_SI = scale * v + offset.
struct Unit {
  // The unit id is the database key; quantity must equal one of the Quantity codes for matching to
  // work.
  int id;
  int quantity;
  double scale;
  double offset;
  const char* name;
};

// Derived imperial units are built from the exact inch, foot and pound-mass and from standard
// gravity, so the same ratios hold across units of every quantity.
constexpr double kInch = 0.0254;
constexpr double kFoot = 0.3048;
constexpr double kPoundMass = 0.45359237;
constexpr double kGravity = 9.80665;
constexpr double kPoundForce = kPoundMass * kGravity;       // 4.4482216152605 N
constexpr double kSlug = kPoundForce / kFoot;               // lbf s^2/ft
constexpr double kInchMass = kPoundForce / kInch;           // lbf s^2/in
constexpr double kPoundal = kPoundMass * kFoot;             // lbm ft/s^2
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Every unit id the library's known-unit table and the event unit codes use.
constexpr Unit kUnits[] = {
    {1, kLength, 1.0, 0.0, "m"},
    {2, kLength, 1e-3, 0.0, "mm"},
    {3, kLength, kInch, 0.0, "in"},
    {4, kLength, kFoot, 0.0, "ft"},
    {5, kForce, 1.0, 0.0, "N"},
    {6, kForce, 1e-3, 0.0, "mN"},
    {7, kForce, kPoundForce, 0.0, "lbf"},
    {91, kForce, kPoundal, 0.0, "pdl"},
    {8, kTemperature, 1.0, 273.15, "C"},
    {9, kTemperature, 1.0 / 1.8, 273.15 - 32.0 / 1.8, "F"},
    {10, kTemperature, 1.0, 0.0, "K"},
    {11, kTime, 1.0, 0.0, "s"},
    {12, kTime, 60.0, 0.0, "min"},
    {13, kTime, 3600.0, 0.0, "h"},
    {14, kFrequency, 1.0, 0.0, "Hz"},
    {15, kMass, 1.0, 0.0, "kg"},
    {16, kMass, 1e-3, 0.0, "g"},
    {17, kMass, kPoundMass, 0.0, "lbm"},
    {18, kMass, 1e3, 0.0, "t"},
    {19, kMass, kInchMass, 0.0, "lbf s^2/in"},
    {89, kMass, kSlug, 0.0, "slug"},
    {20, kVelocity, 1.0, 0.0, "m/s"},
    {21, kVelocity, 1e-3, 0.0, "mm/s"},
    {22, kVelocity, kInch, 0.0, "in/s"},
    {23, kVelocity, kFoot, 0.0, "ft/s"},
    {24, kAcceleration, 1.0, 0.0, "m/s^2"},
    {25, kAcceleration, 1e-3, 0.0, "mm/s^2"},
    {26, kAcceleration, kInch, 0.0, "in/s^2"},
    {27, kAcceleration, kFoot, 0.0, "ft/s^2"},
    {28, kAcceleration, kGravity, 0.0, "g"},
    {29, kAngle, 1.0, 0.0, "rad"},
    {30, kAngle, kDegree, 0.0, "deg"},
    {31, kAngularVelocity, 1.0, 0.0, "rad/s"},
    {32, kAngularVelocity, kDegree, 0.0, "deg/s"},
    {33, kAngularAcceleration, 1.0, 0.0, "rad/s^2"},
    {34, kAngularAcceleration, kDegree, 0.0, "deg/s^2"},
    {35, kMoment, 1e-6, 0.0, "mN mm"},
    {36, kMoment, 1e-3, 0.0, "N mm"},
    {37, kMoment, 1.0, 0.0, "N m"},
    {38, kMoment, kPoundForce * kInch, 0.0, "lbf in"},
    {39, kMoment, kPoundForce * kFoot, 0.0, "lbf ft"},
    {40, kStress, 1e3, 0.0, "kPa"},
    {41, kStress, 1e6, 0.0, "MPa"},
    {42, kStress, 1.0, 0.0, "Pa"},
    {43, kStress, kPoundForce / (kInch * kInch), 0.0, "psi"},
    {44, kStress, kPoundForce / (kFoot * kFoot), 0.0, "psf"},
    {45, kStress, 1e5, 0.0, "bar"},
    {46, kStress, 101325.0, 0.0, "atm"},
    {47, kFunctionStress, 1e3, 0.0, "kPa"},
    {48, kFunctionStress, 1e6, 0.0, "MPa"},
    {49, kFunctionStress, 1.0, 0.0, "Pa"},
    {50, kFunctionStress, kPoundForce / (kInch * kInch), 0.0, "psi"},
    {90, kFunctionStress, kPoundForce / (kFoot * kFoot), 0.0, "psf"},
    {51, kStrain, 1.0, 0.0, "m/m"},
    {52, kStrain, 1.0, 0.0, "in/in"},
    {53, kRatio16, 1.0, 0.0, ""},
    {54, kRatio17, 1.0, 0.0, ""},
    {55, kRatio18, 1.0, 0.0, ""},
    {56, kEnergy, 1e-6, 0.0, "mN mm"},
    {57, kEnergy, 1e-3, 0.0, "N mm"},
    {58, kEnergy, 1.0, 0.0, "J"},
    {59, kEnergy, kPoundForce * kInch, 0.0, "lbf in"},
    {60, kEnergy, kPoundForce * kFoot, 0.0, "lbf ft"},
    {61, kFunctionAcceleration, 1.0, 0.0, "m/s^2"},
    {62, kFunctionAcceleration, 1e-3, 0.0, "mm/s^2"},
    {63, kFunctionAcceleration, kInch, 0.0, "in/s^2"},
    {64, kFunctionAcceleration, kFoot, 0.0, "ft/s^2"},
    {65, kFunctionAcceleration, kGravity, 0.0, "g"},
    {66, kArea, 1.0, 0.0, "m^2"},
    {67, kArea, 1e-6, 0.0, "mm^2"},
    {68, kArea, kInch * kInch, 0.0, "in^2"},
    {69, kArea, kFoot * kFoot, 0.0, "ft^2"},
    {70, kForcePerLength, 1.0, 0.0, "mN/mm"},
    {71, kForcePerLength, 1e3, 0.0, "N/mm"},
    {72, kForcePerLength, 1.0, 0.0, "N/m"},
    {73, kForcePerLength, kPoundForce / kInch, 0.0, "lbf/in"},
    {74, kForcePerLength, kPoundForce / kFoot, 0.0, "lbf/ft"},
    {75, kMomentPerLength, 1e-3, 0.0, "mN mm/mm"},
    {76, kMomentPerLength, 1.0, 0.0, "N mm/mm"},
    {77, kMomentPerLength, 1.0, 0.0, "N m/m"},
    {78, kMomentPerLength, kPoundForce, 0.0, "lbf in/in"},
    {79, kMomentPerLength, kPoundForce, 0.0, "lbf ft/ft"},
};

// The table is not ordered by id (89 and 91 sit among the low ids), so this is a linear search
// that returns the first entry with the id.
const Unit* find_unit(int id) {
  const auto* it = std::find_if(std::begin(kUnits), std::end(kUnits), [id](const Unit& u) { return u.id == id; });
  return it != std::end(kUnits) ? it : nullptr;
}

// A descriptor quantity of 0 acts as a wildcard, so callers may set only the unit. Any other
// quantity must equal the database quantity of both units. The two looked-up units are returned so
// the caller can build factors without a second search.
bool matched(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, const Unit** a, const Unit** b) {
  if (from == nullptr || to == nullptr) return false;
  *a = find_unit(from->unit);
  *b = find_unit(to->unit);
  if (*a == nullptr || *b == nullptr || (*a)->quantity != (*b)->quantity) return false;
  const int q = (*a)->quantity;
  if ((from->quantity != 0 && from->quantity != q) || (to->quantity != 0 && to->quantity != q)) return false;
  // Squared data (PSD) converts with a squared scale, so it can never pair with plain data of the
  // same unit.
  return (from->squared != 0) == (to->squared != 0);
}

}  // namespace

extern "C" {

void GRAFEL_UNIT_init_unit_info(GRAFEL_unit_info_s* info) {
  if (info != nullptr) std::memset(info, 0, sizeof *info);
}

void GRAFEL_UNIT_free_unit_info(GRAFEL_unit_info_s* info) {
  if (info == nullptr) return;
  SM_free(info->text);
  std::memset(info, 0, sizeof *info);
}

bool GRAFEL_UNIT_is_matched(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to) {
  const Unit* a = nullptr;
  const Unit* b = nullptr;
  return matched(from, to, &a, &b);
}

// Returns 1 and leaves factor untouched on a null factor or unmatched descriptors. Example: mm (2)
// to in (3) gives scale 1e-3 / 0.0254 ≈ 0.03937 and offset 0.
int GRAFEL_UNIT_ask_converter(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, double factor[2]) {
  const Unit* a = nullptr;
  const Unit* b = nullptr;
  if (factor == nullptr || !matched(from, to, &a, &b)) return 1;
  // Equal ids give exactly 1 and 0, avoiding the rounding that the division of SI scales would
  // bring.
  if (a->id == b->id) {
    factor[0] = 1.0;
    factor[1] = 0.0;
    return 0;
  }
  // v_to = (scale_a * v + offset_a - offset_b) / scale_b
  double scale = a->scale / b->scale;
  // Example: C (8) to F (9). The scale is 1 / (1/1.8) = 1.8, and the offset is (273.15 - (273.15 -
  // 32/1.8)) * 1.8 = 32, so F = 1.8 C + 32.
  double offset = (a->offset - b->offset) / b->scale;
  // matched() already made both sides agree on squared, so testing from alone is enough. Example:
  // mm to in squared gives 0.03937^2 ≈ 0.00155. The offset is dropped because a square of an
  // offset quantity has no linear offset form.
  if (from->squared != 0) {
    scale *= scale;
    offset = 0.0;
  }
  factor[0] = scale;
  factor[1] = offset;
  return 0;
}

int GRAFEL_UNIT_ask_quantity(int unit) {
  const Unit* u = find_unit(unit);
  return u != nullptr ? u->quantity : 0;
}

// Either output may be null to ask only for the other. On an unknown id neither output is written.
int GRAFEL_UNIT_ask_si_factor(int unit, double* scale, double* offset) {
  const Unit* u = find_unit(unit);
  if (u == nullptr) return 1;
  if (scale != nullptr) *scale = u->scale;
  if (offset != nullptr) *offset = u->offset;
  return 0;
}

const char* GRAFEL_UNIT_ask_name(int unit) {
  const Unit* u = find_unit(unit);
  return u != nullptr ? u->name : nullptr;
}

// A qualifier of 1 or 3 switches words 8, 9, 11, 12, 13 and 28 to their rotational quantity; the
// other words ignore it. Words 9 and 13 both give force (or moment), and word 28 gives the
// function-file acceleration where word 12 gives the result acceleration.
int GRAFEL_UNIT_ask_afu_quantity(int word, int qualifier) {
  const bool rotational = qualifier == 1 || qualifier == 3;
  switch (word) {
    case 2: return kFunctionStress;
    case 3: return kStrain;
    case 8: return rotational ? kAngle : kLength;
    case 9:
    case 13: return rotational ? kMoment : kForce;
    case 11: return rotational ? kAngularVelocity : kVelocity;
    case 12: return rotational ? kAngularAcceleration : kAcceleration;
    case 17: return kTime;
    case 18: return kFrequency;
    case 25: return kEnergy;
    case 26: return kMoment;
    case 28: return rotational ? kAngularAcceleration : kFunctionAcceleration;
    case 29: return kForcePerLength;
    case 30: return kMomentPerLength;
    default: return kNone;
  }
}

int GRAFEL_UNIT_load_afu_units(int function_kind, const GRAFEL_afu_units_s* units, GRAFEL_unit_info_s* abscissa,
                               GRAFEL_unit_info_s* ordinate) {
  if (units == nullptr || abscissa == nullptr || ordinate == nullptr) return 1;
  // Freeing first releases texts from an earlier load and zeroes the descriptors, so squared and
  // the reserved bytes start clean when a descriptor is reused.
  GRAFEL_UNIT_free_unit_info(abscissa);
  GRAFEL_UNIT_free_unit_info(ordinate);
  const int* w = units->words;
  // words: 0 = control 15, 1 = 61, 2 = 16, 6 = 20, 7 = 62, 8 = 21
  abscissa->quantity = GRAFEL_UNIT_ask_afu_quantity(w[0], w[2]);
  abscissa->unit = w[1];
  abscissa->text = SM_string_copy(units->abscissa_text);
  ordinate->quantity = GRAFEL_UNIT_ask_afu_quantity(w[6], w[8]);
  ordinate->unit = w[7];
  ordinate->text = SM_string_copy(units->ordinate_text);
  // Only the ordinate of a kind-9 function holds squared values; the abscissa stays plain.
  ordinate->squared = function_kind == 9 ? 1 : 0;
  return 0;
}

}  // extern "C"
