// The event's per-record tables: loading one record of a table, numbering
// the active modes and counting the records that carry a result component.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "base/base.hpp"
#include "grafel/grafel.h"
#include "model/model.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;
using vorsk::control::kEefEvent;
using vorsk::control::kRecordInts;
using vorsk::control::kRecordReals;

namespace {

// The table that a quantity code selects: its in-memory arrays, the field of
// Xihdfld3 that counts its records and its EEF table number.
struct Table {
  int* ints = nullptr;
  double* reals = nullptr;
  int count_field = 0;  // 0: no table (nothing is copied)
  int eef_table = 0;
  bool normal_modes = false;
};

bool table_of(int quantity, Table& t) {
  switch (quantity) {
    case 11:
    case 12: t = {Xia_dyfrc, Xra_dyfrc, 26, 2, false}; return true;
    case 13:
    case 19: t = {Xia_dyenf, Xra_dyenf, 27, 3, false}; return true;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: t = {Xia_nomod, Xra_nomod, 24, 4, true}; return true;
    case 20: t = {Xia_csfrc, Xra_csfrc, 30, 6, false}; return true;
    case 29:
    case 31: t = {}; return true;  // no table, in memory or in an EEF
    default: return false;
  }
}

// Records the in-memory table holds: the count of the event definition the
// tables were made from.
int in_memory_count(const Table& t) {
  if (Xnvevdef == nullptr || t.count_field == 0) return 0;
  return Xnvevdef[vorsk::control::kEventHeader3 + t.count_field - 1];
}

int header3_field(int field) { return Xihdfld3[field - 1]; }

// Fields first .. first + count - 1 of Xihdfld3 of the selected event.
int read_header3(const int* context, int first, int count, int* out) {
  const int mode = 10, sub = 3;
  int status = 0;
  EVNINFO(context, &mode, &Xcurevnt, &sub, &first, &count, out, &status);
  return status;
}

void report_own(const char* routine, int* status) {
  const int kind = st::kOwnCode, code = st::kInvalid;
  report_routine_error(routine, &kind, &code, status);
}

void report_callee(const char* routine, int code, int* status) {
  const int kind = st::kCalleeCode;
  report_routine_error(routine, &kind, &code, status);
}

// Loads record k of a table; 0 or the load's status (already reported).
int load(const int* flag, int quantity, int event, int k, int* ints, float* reals) {
  int status = 0;
  EVNLOAD(flag, &quantity, &event, &k, ints, reals, &status);
  return status;
}

}  // namespace

extern "C" {

void EVNLOAD(const int* flag, const int* quantity, const int* event, const int* k, int* ints, float* reals,
             int* status) {
  *status = st::kOk;
  // Outputs start zeroed: a table without records, or a record that cannot be
  // read, leaves nothing of the caller's earlier content behind.
  std::fill_n(ints, kRecordInts, 0);
  std::fill_n(reals, kRecordReals, 0.0f);
  Table t;
  if (*k < 1 || !table_of(*quantity, t)) return report_own("EVNLOAD", status);
  // Quantities without a table copy nothing, for a stored event as for any other.
  if (t.count_field == 0) return;

  std::array<double, kRecordReals> values{};
  if (*event == kEefEvent) {
    // The selected stored event knows how many records its tables hold.
    if (Xcurevnt == kEefEvent && *k > header3_field(t.count_field)) {
      return report_own("EVNLOAD", status);
    }
    int kind = (Xanalmsk >= 1 && Xanalmsk <= 7) ? Xanalmsk : 0;
    int operation = vorsk::store::kEefRead, unread = 0, code = 0;
    int memory_words = 0;
    DUHEEFL(Xmemadd != nullptr ? Xmemadd : &memory_words, &operation, &t.eef_table, &kind, &unread, k, ints,
            values.data(), &unread, &unread, &code);
    if (code != 0) {
      std::fill_n(ints, kRecordInts, 0);
      return report_callee("EVNLOAD", code, status);
    }
  } else {
    if (t.ints == nullptr || t.reals == nullptr || *k > in_memory_count(t)) return report_own("EVNLOAD", status);
    const size_t at = static_cast<size_t>(*k - 1);
    std::copy_n(t.ints + at * kRecordInts, kRecordInts, ints);
    std::copy_n(t.reals + at * kRecordReals, kRecordReals, values.begin());
  }
  if (t.normal_modes && *event == kEefEvent) {
    // Kept multiplied by 100 in the EEF.
    values[4] /= 100.0;
    values[5] /= 100.0;
  }
  for (int i = 0; i < kRecordReals; ++i) reals[i] = static_cast<float>(values[i]);
  if (!t.normal_modes) return;

  if (*flag != 1 && Xmodal_mass != nullptr) {
    // The generalized mass of the OP2 mode; a record beyond the OP2 modes has none.
    if (ints[2] >= 1 && *k <= Xnnmodes) {
      reals[7] = Xmodal_mass[*k - 1];
      return;
    }
    reals[7] = 0.0f;
    return report_own("EVNLOAD", status);
  }
  int codes[5] = {};
  if (const int code = read_header3(flag, 61, 5, codes); code != 0) return report_callee("EVNLOAD", code, status);
  if (Xop2flut != nullptr && chk_zorbin_op2_unit(codes, Xop2flut) != 0) {
    double mass = reals[7];
    TQ_modal_mass_unit_transfer(Xop2flut, codes, &mass);
    reals[7] = static_cast<float>(mass);
  }
}

void EVNMODN(const int* context, const int* event, int* record, int* ordinal, const void* /*unused*/,
             const int* direction, int* status) {
  *status = st::kOk;
  int ints[kRecordInts];
  float reals[kRecordReals];
  if (*direction == 2) {
    int n = 0;
    if (const int code = read_header3(context, 24, 1, &n); code != 0) return report_callee("EVNMODN", code, status);
    *record = 0;
    int active = 0;
    for (int r = 1; r <= n; ++r) {
      if (const int code = load(context, 14, *event, r, ints, reals); code != 0) {
        return report_callee("EVNMODN", code, status);
      }
      if (ints[0] == 1 && ++active == *ordinal) {
        *record = r;
        return;
      }
    }
    return report_own("EVNMODN", status);
  }
  int active = 0;
  for (int r = 1; r <= *record; ++r) {
    if (const int code = load(context, 14, *event, r, ints, reals); code != 0) {
      return report_callee("EVNMODN", code, status);
    }
    if (ints[0] == 1) ++active;
  }
  *ordinal = active;
}

void EVNINQU(const int* context, const int* event, const int* quantity, const int* component, int* count,
             int* records, int* descriptor, int* status) {
  *count = 0;
  *status = st::kOk;
  const int ev = *event == 0 ? Xcurevnt : *event;
  int kind = 0;
  if (const int code = read_header3(context, 2, 1, &kind); code != 0) return report_callee("EVNINQU", code, status);
  if (kind != Xanalmsk) return;
  int units[5] = {}, modes = 0;
  if (int code = read_header3(context, 61, 5, units); code != 0 || (code = read_header3(context, 24, 1, &modes)) != 0) {
    return report_callee("EVNINQU", code, status);
  }

  int ints[kRecordInts];
  float reals[kRecordReals];
  int field = 0;
  switch (*component) {
    case 1:
    case 11:
    case 21: field = 6; break;
    case 2: field = 7; break;
    case 4: field = 8; break;
    case 6: field = 10; break;
    case 7: field = 9; break;
    case 31: field = 16; break;
    case 5: {
      // Element force of the current element: line elements with neither
      // offsets nor mode records that carry offsets use field 9.
      int dimension = 0, node_count = 0, mode = 1, copy = 0, type = 0, order = 0, code = 0;
      int offsets[5] = {};
      int nodes[QUILLET_MAX_NODES] = {};
      int unused = 0;
      DUELINF(context, &unused, &Xielmid, &dimension, offsets, &node_count, &mode, nodes, &copy, &unused, &type,
              &order, &code);
      if (code != 0) return report_callee("EVNINQU", code, status);
      if (dimension == 2 || dimension == 3) return;
      bool plain = std::all_of(std::begin(offsets), std::end(offsets), [](int v) { return v == 0; });
      for (int r = 1; plain && r <= modes; ++r) {
        if (const int c = load(context, 14, ev, r, ints, reals); c != 0) return report_callee("EVNINQU", c, status);
        plain = std::fabs(reals[1]) <= 1e-6f && std::fabs(reals[2]) <= 1e-6f && std::fabs(reals[3]) <= 1e-6f;
      }
      field = plain ? 9 : 10;
      break;
    }
    default: return report_own("EVNINQU", status);
  }

  int h[20] = {};
  if (const int code = read_header3(context, 21, 20, h); code != 0) return report_callee("EVNINQU", code, status);
  auto f = [&](int n) { return n >= 21 ? h[n - 21] : header3_field(n); };
  int looked = 0, total = 0;
  int found = 0;
  auto walk = [&](int quantity_code, int n, auto counted) -> int {
    looked = n;
    for (int r = 1; r <= n; ++r) {
      if (const int c = load(context, quantity_code, ev, r, ints, reals); c != 0) return c;
      if (counted()) ++found;
    }
    return 0;
  };
  const int fi = field - 1;
  int code = 0;
  switch (*quantity) {
    case 11:
      code = walk(11, f(25), [&] { return ints[fi] > 0; });
      if (code != 0) code = st::kInvalid;
      total = f(25);
      break;
    case 29: code = walk(29, f(20), [&] { return ints[fi] > 0; }), total = f(20); break;
    case 12: code = walk(12, f(26), [&] { return ints[fi] > 0; }), total = f(26); break;
    case 13: code = walk(13, f(27), [&] { return ints[fi] > 0; }), total = f(27); break;
    case 14: code = walk(14, modes, [&] { return ints[0] > 0 && ints[fi] > 0; }), total = f(28); break;
    case 15:
    case 16:
    case 17:
      code = walk(*quantity, modes, [&] { return ints[0] > 0 && ints[1] == 2 && ints[fi] > 0; });
      total = header3_field(7);
      break;
    case 18:
      code = walk(18, modes, [&] { return ints[0] > 0 && ints[1] == 1 && ints[fi] > 0; });
      total = header3_field(8);
      break;
    case 19: {
      const int tested = *component == 31 ? 3 : fi + 5;
      code = walk(19, f(27), [&] { return tested < kRecordInts && ints[tested] > 0; });
      total = -1;
      break;
    }
    case 31: code = walk(31, f(31), [&] { return ints[0] > 0 && ints[fi] > 0; }), total = f(31); break;
    default: return report_own("EVNINQU", status);
  }
  if (code != 0) return report_callee("EVNINQU", code, status);
  *count = found;
  if (found == 0) return;
  if (total == -1) total = found;
  if (found != total) return report_own("EVNINQU", status);
  *records = looked;
  const int values[7] = {Xncnvrt == 11 ? 3 : 1, 1, header3_field(3), 1, *component, Xndatyp, 6};
  std::copy(std::begin(values), std::end(values), descriptor);
}

}  // extern "C"
