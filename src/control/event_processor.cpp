// The event processor: the event's modes against the modes of the modal OP2
// file (checked, or refreshed from them), reuse or rebuild of a stored EEF
// event, the evaluation codes and the dispatch by analysis kind.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "control/control.hpp"
#include "excitation/excitation.hpp"
#include "model/model.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;
using namespace vorsk::control;

namespace {

// Largest accepted relative deviation of a mode's frequency or mass.
constexpr double kModeTolerance = 9.99999e-5;
// Below this an OP2 frequency (Hz) is compared absolutely (a rigid-body mode).
constexpr double kSmallValue = 1e-6;
constexpr float kSmallestRefreshTolerance = 1.0001e-6f;
constexpr float kDefaultRefreshTolerance = 0.01f;

// Fields of a stored event's Xihdfld3 that must match the call's event.
constexpr int kMatchedFields[] = {2, 3, 24, 25, 26, 27, 30, 51, 52, 54, 56};

double deviation(double op2_value, double record_value) {
  const double difference = std::fabs(op2_value - record_value);
  const double scale = std::fabs(op2_value);
  return scale >= kSmallValue ? difference / scale : difference;
}

// A generalized mass has no size of its own (the normalisation of the modes
// and the unit system give it any), so it is only ever compared relatively:
// a zero OP2 mass matches a zero record mass alone.
double mass_deviation(double op2_mass, double record_mass) {
  if (op2_mass == record_mass) return 0.0;
  if (op2_mass == 0.0) return std::numeric_limits<double>::infinity();
  return std::fabs(op2_mass - record_mass) / std::fabs(op2_mass);
}

int header3_field(int field) {
  const int mode = 10, sub = 3, count = 1;
  int value = 0, status = 0;
  EVNINFO(Xlcbdb, &mode, &Xcurevnt, &sub, &field, &count, &value, &status);
  return value;
}

int select_event(int event) {
  const int mode = 1, zero = 0;
  int unused = 0, status = 0;
  EVNINFO(Xlcbdb, &mode, &event, &zero, &zero, &zero, &unused, &status);
  return status;
}

// Normal-mode record k with its own generalized mass in OP2 units.
int load_mode(int event, int k, int* ints, float* reals) {
  const int flag = 1, quantity = 15;
  int status = 0;
  EVNLOAD(&flag, &quantity, &event, &k, ints, reals, &status);
  return status;
}

struct Op2Modes {
  std::span<const float> masses;
  std::span<const float> frequencies;
};

// Whether the stored event (selected) is the call's event: the settled
// header fields and the active flag and mode set of every normal mode.
int stored_event_matches(bool& matches) {
  matches = false;
  for (int field : kMatchedFields) {
    if (Xihdfld3[field - 1] != Xnvevdef[kEventHeader3 + field - 1]) return st::kOk;
  }
  int ints[kRecordInts];
  float reals[kRecordReals];
  for (int k = 1; k <= Xnnmodes; ++k) {
    if (const int code = load_mode(kEefEvent, k, ints, reals); code != 0) return code;
    const int* own = Xia_nomod + static_cast<size_t>(k - 1) * kRecordInts;
    if (ints[0] != own[0] || ints[1] != own[1]) return st::kOk;
  }
  matches = true;
  return st::kOk;
}

// 0 when every mode agrees in frequency and generalized mass, 3802523 when
// one does not, or the failing load's code (negative kind: reported).
int check_modes(int event, int n, const Op2Modes& op2, bool& load_failed) {
  load_failed = false;
  int ints[kRecordInts];
  float reals[kRecordReals];
  for (int k = 1; k <= n; ++k) {
    if (const int code = load_mode(event, k, ints, reals); code != 0) {
      load_failed = true;
      return code;
    }
    const size_t i = static_cast<size_t>(k - 1);
    if (deviation(op2.frequencies[i], reals[0]) > kModeTolerance) return st::kEventModesMismatch;
    if (mass_deviation(op2.masses[i], reals[7]) > kModeTolerance) return st::kEventModesMismatch;
  }
  return st::kOk;
}

// Takes frequency and mass of the first matching OP2 mode into each normal-mode
// record; the records from the first without a match on are dropped.
int refresh_modes(int event, float tolerance, const Op2Modes& op2) {
  if (event == kEefEvent) return st::kOk;
  const int n = Xnvevdef[kEventHeader3 + 23];
  int ints[kRecordInts];
  float reals[kRecordReals];
  for (int j = 1; j <= n; ++j) {
    if (const int code = load_mode(event, j, ints, reals); code != 0) return code;
    int match = -1;
    for (int k = 0; k < Xnnmodes; ++k) {
      if (deviation(op2.frequencies[static_cast<size_t>(k)], reals[0]) < tolerance + 1e-10) {
        match = k;
        break;
      }
    }
    if (match < 0) {
      // The selected header drops them too: later readers of the count see it.
      Xnvevdef[kEventHeader3 + 23] = j - 1;
      Xihdfld3[23] = j - 1;
      return st::kOk;
    }
    double* record = Xra_nomod + static_cast<size_t>(j - 1) * kRecordReals;
    record[0] = op2.frequencies[static_cast<size_t>(match)];
    record[7] = op2.masses[static_cast<size_t>(match)];
  }
  return st::kOk;
}

void set_codes(int kind, int evaluation_type) {
  Xanalmsk = kind;
  Xevalmsk = evaluation_type;
  Xndatyp = (evaluation_type >= 91 && evaluation_type <= 94) || kind == 3 || kind == 6 ? 5 : 2;
  IHMFRC_1 = 101;
  IHMACC_1 = 102;
  IHMVEL_1 = 109;
  IHMDIS_1 = 110;
  IHMCAC_1 = 302;
  IHMCDI_1 = 303;
}

using Driver = void (*)(int*, int*, int*, int*, int*, int*, int*, int*);

// The event-kind driver of an evaluation; null for kinds that evaluate
// nothing (ok stays true) and for kinds that are not accepted (ok false).
Driver driver_for(int kind, int evaluation_type, bool& ok) {
  ok = true;
  if (evaluation_type >= 91 && evaluation_type <= 94) {
    ok = !(kind == 1 || kind == 6 || kind == 7);
    return ok ? EVNPROF : nullptr;
  }
  switch (kind) {
    case 1:
    case 2: return EVNPROT;
    case 3: return EVNPROF;
    case 4: return EVNPROR;
    case 5: return EVNPROS;
    case 6:
    case 7: return nullptr;
    default: ok = false; return nullptr;
  }
}

void report_callee(int code, int* status) {
  const int kind = st::kCalleeCode;
  report_routine_error("EVNPROC", &kind, &code, status);
}

}  // namespace

extern "C" {

void EVNPROC(int* memory, int* node_ids, int* element_ids, int* event, int* evaluation_type, int* inout,
             int* status, float* refresh_tolerance, int output_mode) {
  *status = st::kOk;
  Xielemer = 0;
  Xibeamer = 0;
  Xpcsid = -999;

  // Generalized masses, then frequencies, of the OP2 modes; the block stays
  // for the caller's mark.
  const int modes = std::max(Xnnmodes, 0);
  int count = 1, size = std::max(2 * modes, 2), offset = 0, code = 0;
  DSTALLO(&count, &size, &offset, &code);
  if (code != 0) return report_callee(code, status);
  float* block = Xdstore + offset;
  const Op2Modes op2{{block, static_cast<size_t>(modes)}, {block + modes, static_cast<size_t>(modes)}};
  if (modes > 0) {
    code = OP2_read_modal_prop_for_fortran(Xpfcptr1, &Xnnmodes, block, block + modes);
    if (code != 0) return report_callee(code, status);
    if (Xmodal_mass != nullptr) std::copy(op2.masses.begin(), op2.masses.end(), Xmodal_mass);
  }

  if (*inout == 1) {
    const int mode = 1, method = 0, kind = 0;
    DUHOPINI(memory, &mode, &method, Xhmscrn, Xhmscrf, inout, &kind, &code);
    if (code != 0) return report_callee(code, status);
  }
  // A stored event can only come from an open permanent file.
  if (*event == kEefEvent && Xnfixdu[0] == 0) {
    *status = st::kEventModesMismatch;
    return;
  }
  if (const int failed = select_event(*event); failed != 0) return report_callee(failed, status);

  float& tolerance = *refresh_tolerance;
  int kind = 0;
  for (;;) {
    kind = header3_field(2);
    const int n = header3_field(24);
    if (tolerance < kSmallestRefreshTolerance) tolerance = kDefaultRefreshTolerance;
    if (output_mode == 100) {
      if (const int failed = refresh_modes(*event, tolerance, op2); failed != 0) return report_callee(failed, status);
      break;
    }
    if (n != Xnnmodes) {
      *status = st::kEventModesMismatch;
      return;
    }
    bool matches = true;
    if (*event == kEefEvent) {
      if (const int failed = stored_event_matches(matches); failed != 0) return report_callee(failed, status);
    }
    if (matches) {
      bool load_failed = false;
      const int checked = check_modes(*event, n, op2, load_failed);
      if (load_failed) return report_callee(checked, status);
      if (checked != 0) {
        *status = checked;
        return;
      }
      break;
    }
    // The stored event is another one: without the excitation references it
    // cannot be evaluated again; with them it is, into a new EEF.
    if (Xafu_input == nullptr) {
      *status = st::kEefMismatch;
      return;
    }
    Xcrteef = 1;
    *inout = 0;
    *event = 0;
    const int keep = 1;
    DUHCLOS(memory, &keep, &code);
    if (code != 0) return report_callee(code, status);
    // Both files are closed now: the next opening starts afresh.
    Xnfixdu[0] = Xnfixdu[1] = 0;
    if (const int failed = select_event(0); failed != 0) return report_callee(failed, status);
  }

  set_codes(kind, *evaluation_type);
  if (*event == kEefEvent) {
    const int open = 1;
    DUHOPMF(memory, &open, &code);
    if (code == 0) EVNEXTCVT(memory, event, &code);
    if (code != 0) return report_callee(code, status);
  }

  bool accepted = true;
  const Driver driver = driver_for(kind, *evaluation_type, accepted);
  if (!accepted) {
    *status = st::kInvalid;
    return;
  }
  if (driver == nullptr) return;
  if (*evaluation_type >= 91 && *evaluation_type <= 94) *inout = 0;
  int zero = 0;
  driver(node_ids, element_ids, memory, event, evaluation_type, &zero, inout, &code);
  if (code != 0) report_callee(code, status);
}

}  // extern "C"
