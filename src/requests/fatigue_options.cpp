// The fatigue and strength option record (Xfatopt) and the fatigue material
// record it is checked against.
#include <array>
#include <cstring>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "requests/requests.hpp"
#include "vorsk/state.h"

namespace st = vorsk::status;

namespace {

// Each option record has 60 int fields. Fields 1 to 40 come from int options 161 to 200, EVNFATO
// clears fields 41 to 60, and EVNFATV copies all 60 into Xfatopt.
constexpr int kRecordFields = 60;
constexpr int kMaterialMembers = 32;

void report(const char* routine, int kind, int code, int* status) {
  report_routine_error(routine, &kind, &code, status);
}

// Reads fields first .. first + count - 1 of the int (sub 1) or float (sub 2)
// option array of event 0 into out; returns the read's status.
int read_options(const int* context, int sub, int first, int count, void* out) {
  // Every read targets mode 0 and event 0, so the options are always those of event 0.
  const int mode = 0, event = 0;
  int code = 0;
  EVNINFO(context, &mode, &event, &sub, &first, &count, out, &code);
  return code;
}

// Reals are kept in int fields as their bit patterns (fields 6, 48 and 49). `real_of` turns them
// back into floats.
int bits_of(float value) {
  int bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float real_of(int bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Field k (from 1) of the option record.
int& field(int* record, int k) { return record[k - 1]; }

// Field 9 by method: the derived value, or -1 for a refused combination, or
// the field as it stands.
int derived_field9(int method, bool first_is_one, bool q, bool f6_zero, int current) {
  // Example: method 4 with field 1 equal to 1, q false gives 3. Method 4 or 5 with field 1 not 1,
  // or method 6 with field 1 equal to 1, gives -1.
  switch (method) {
    case 1: case 11: return q ? 1 : 3;
    case 2: case 3: return first_is_one ? (q ? 3 : (f6_zero ? 1 : 3)) : 3;
    case 4: case 5:
      if (!first_is_one) return -1;
      return q ? (f6_zero ? 1 : 3) : 3;
    case 6: return first_is_one ? -1 : 3;
    case 12: return q ? 3 : 1;
    default: return method >= 21 && method <= 29 ? 1 : current;
  }
}

}  // namespace

extern "C" {

void EVNFATO(const int* context, const void* /*unused*/, const int* fatigue_argument, int* record, int* status) {
  *status = st::kOk;
  int code = read_options(context, 1, 161, 40, record);
  if (code != 0) {
    report("EVNFATO", st::kCalleeCode, code, status);
    return;
  }
  // Only 40 fields were read, so the rest are zeroed before any derived value goes into them.
  for (int k = 41; k <= kRecordFields; ++k) field(record, k) = 0;
  field(record, 2) = 1;
  // In mode 4, int option 118 overrides the method and field 1 is forced to 1. This happens before
  // field 3 and field 9 are derived, so both see the override.
  if (Xevalmsk == 4) {
    int method = 0;
    float reals[2] = {0.0f, 0.0f};
    code = read_options(context, 1, 118, 1, &method);
    if (code == 0) code = read_options(context, 2, 75, 2, reals);
    if (code != 0) {
      report("EVNFATO", st::kCalleeCode, code, status);
      return;
    }
    field(record, 4) = method;
    field(record, 1) = 1;
    field(record, 48) = bits_of(reals[0]);
    field(record, 49) = bits_of(reals[1]);
  }
  // Field 3 is 1 exactly when field 1 is not 1.
  field(record, 3) = field(record, 1) != 1 ? 1 : 0;
  int option_method = 0;
  code = read_options(context, 1, 164, 1, &option_method);
  // `record[42]` is field 43, so methods 11 and 12 fill fields 43 to 47 from int options 140 to
  // 144.
  if (code == 0 && (option_method == 11 || option_method == 12)) code = read_options(context, 1, 140, 5, &record[42]);
  if (code != 0) {
    report("EVNFATO", st::kCalleeCode, code, status);
    return;
  }
  const int method = field(record, 4);
  // q holds only when an argument is given and it equals 2.
  const bool q = fatigue_argument != nullptr && *fatigue_argument == 2;
  const int f9 = derived_field9(method, field(record, 1) == 1, q, field(record, 6) == 0, field(record, 9));
  if (f9 < 0) {
    report("EVNFATO", st::kOwnCode, st::kInvalid, status);
    return;
  }
  field(record, 9) = f9;
  // Methods 21 to 29 also clear field 5, the S-N data kind the material check reads.
  if (method >= 21 && method <= 29) field(record, 5) = 0;
  // Only a field 9 of 3 needs int option 201. It lands in field 50, which picks the extra material
  // requirement in the check.
  if (f9 == 3) {
    code = read_options(context, 1, 201, 1, &field(record, 50));
    if (code != 0) {
      report("EVNFATO", st::kCalleeCode, code, status);
      return;
    }
  }
  // On entry, field 6 is a zero/nonzero flag that has already fed the field 9 choice. On exit it
  // holds the bits of either 0.0 or float option 71.
  float f6 = 0.0f;
  if (field(record, 6) != 0) {
    code = read_options(context, 2, 71, 1, &f6);
    if (code != 0) {
      report("EVNFATO", st::kCalleeCode, code, status);
      return;
    }
  }
  field(record, 6) = bits_of(f6);
}

void evn_get_fatigue_material(const int* /*context*/, void* /*x*/, const int* /*number*/, float* record,
                              int* status) {
  // No source of fatigue material values exists: the record is handed out
  // cleared, tiny members flushed to 0 as a read record would be.
  for (int m = 0; m < kMaterialMembers; ++m) record[m] = 0.0f;
  // Member numbers count from 1.
  static constexpr int kFlushed[] = {1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 20};
  for (int m : kFlushed) {
    if (DUTINY(&record[m - 1])) record[m - 1] = 0.0f;
  }
  *status = st::kOk;
}

void evn_check_fatigue_material(const int* record, const float* material, int* status) {
  // Both tests are strict, so a member exactly equal to T fails both `above` and `below`.
  constexpr float T = 1e-34f;
  auto m = [material](int k) { return material[k - 1]; };
  auto above = [&](int k) { return m(k) > T; };
  auto below = [&](int k) { return m(k) < T; };
  // Fields count from 1: `record[3]` is field 4, the method, and `record[49]` is field 50.
  const int f4 = record[3], f5 = record[4], f7 = record[6], f9 = record[8], f50 = record[49];
  // Requirement by the S-N data kind of field 5 (methods 1, 5, 11, 12).
  auto by_kind = [&](bool with_four) {
    // Kinds 1 and 3 need member 4, and kind 2 needs member 3. Kind 4 needs member 14 only for
    // methods 5, 11 and 12; any other kind passes.
    if (f5 == 1 || f5 == 3) return above(4);
    if (f5 == 2) return above(3);
    if (with_four && f5 == 4) return above(14);
    return true;
  };
  bool ok = true;
  switch (f4) {
    case 1: ok = above(14) && below(15) && by_kind(false); break;
    case 2: case 3: case 6: ok = above(1) && above(14) && below(15) && above(16) && below(17); break;
    case 4: ok = above(1) && above(12) && above(13) && above(4) && m(5) >= T; break;
    // Example: method 5, field 7 equal to 4, kind 2 passes only when member 3 exceeds T.
    case 5: ok = f7 >= 1 && f7 <= 8 && by_kind(true); break;
    case 11: case 12: ok = by_kind(true); break;
    // Other methods test the two reals stored as bits in fields 48 and 49.
    default: ok = real_of(record[47]) > T && real_of(record[48]) > T; break;
  }
  if (ok && f9 == 3) {
    switch (f50) {
      case 0: ok = above(1) && above(13) && above(12); break;
      case 1: ok = above(1) && above(11) && above(12); break;
      case 2: ok = above(1); break;
      // A field 50 outside 0 to 2 fails the check.
      default: ok = false; break;
    }
  }
  *status = ok ? st::kOk : st::kInvalidAllowable;
}

void EVNFATV(const int* context, const void* unused, const int* fatigue_argument, int* status) {
  // The record starts zeroed, so paths that never call EVNFATO copy 60 zeros into Xfatopt.
  std::array<int, kRecordFields> record{};
  std::array<float, kMaterialMembers> material{};
  *status = st::kOk;
  int number = 0;
  // The status of this read is not checked.
  read_options(context, 1, 140, 1, &number);
  if (Xevalmsk == 2) {
    int f11 = 0, f12 = 0, f22 = 0, f23 = 0;
    int code = read_options(context, 1, 11, 1, &f11);
    int c = read_options(context, 1, 12, 1, &f12);
    if (code == 0) code = c;
    c = read_options(context, 1, 22, 1, &f22);
    if (code == 0) code = c;
    c = read_options(context, 1, 23, 1, &f23);
    if (code == 0) code = c;
    // Example: f11 = 1, f23 = 0, f12 = 0 passes nothing on, so a failed read goes unreported.
    const bool passed_on = (f11 != 0 && f23 != 0) || (f12 != 0 && (f22 != 0 || f11 != 0));
    if (code != 0 && passed_on) report("EVNFATV", st::kCalleeCode, code, status);
  } else {
    int code = 0;
    EVNFATO(context, unused, fatigue_argument, record.data(), &code);
    if (code != 0) {
      // Any EVNFATO failure is reported here under its own code, not as the callee's code.
      report("EVNFATV", st::kOwnCode, st::kInvalid, status);
    } else if (Xevalmsk == 3 && number != 0 && number != -1) {
      evn_get_fatigue_material(context, const_cast<void*>(unused), &number, material.data(), &code);
      if (code != 0) {
        report("EVNFATV", st::kCalleeCode, code, status);
      } else {
        // The check's outcome is not handed on: the record is a result for
        // the host, and no material values exist to hold against it.
        int check = 0;
        evn_check_fatigue_material(record.data(), material.data(), &check);
      }
    } else if (Xevalmsk == 4) {
      int f111 = 0, f112 = 0;
      code = read_options(context, 1, 111, 1, &f111);
      const int c = read_options(context, 1, 112, 1, &f112);
      if (code == 0) code = c;
      if (code != 0 && (f111 != 0 || f112 != 0)) report("EVNFATV", st::kCalleeCode, code, status);
    }
  }
  // The copy happens on every path, even after a reported failure.
  std::memcpy(Xfatopt, record.data(), sizeof(int) * kRecordFields);
}

}  // extern "C"
