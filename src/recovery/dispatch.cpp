// The physical response of one node or element of a time or frequency event:
// the element check, then the recovery routine of the event's analysis kind
// and recovery variant.
#include "recovery/recovery.hpp"

namespace vorsk::recovery {

namespace {

namespace st = vorsk::status;

constexpr int kTimeKind = 2, kFrequencyKind = 3, kNoResultsKind = 6, kLoadsKind = 7;

}  // namespace

// True for the four codes whose results belong to nodes.
bool nodal_code(int code) {
  return code == kDisplacement || code == kVelocity || code == kAcceleration || code == kReaction;
}

// Whether an element of the class has results of the code.
bool element_serves(int code, int result_class) {
  switch (code) {
    case kShellResultant: return result_class == 0 || result_class == 2;
    case kStress:
    case kStrain: return result_class >= 0;
    case kEnergy:
    case kElementForce: return result_class >= 0 || result_class == -2;
    default: return true;
  }
}

// A failed lookup gives class 0, which element_serves accepts for stress, strain, shell resultant,
// energy and element force.
int element_class(const int* context, int id) {
  int result_class = 0, count = 0, type = 0, flag = 0, status = 0;
  int list[40] = {};
  const int mode = 1, copy = 0;
  DUELINF(context, nullptr, &id, &result_class, nullptr, &count, &mode, list, &copy, nullptr, &type, &flag, &status);
  return status == 0 ? result_class : 0;
}

// One routine table per process.
RecoveryRoutines& recovery_routines() {
  static RecoveryRoutines routines;
  return routines;
}

}  // namespace vorsk::recovery

using namespace vorsk::recovery;

extern "C" {

void EVNRSPN(const int* context, int* memory, const int* event, const void* /*unused*/, const int* code,
             const int* selector, const int* id, const int* node_count, const int* node_ids,
             const int* result_class, const int* option, const int* value12, const int* value13,
             const int* value14, const double* cosines, const int* result, int* rows, int* status) {
  const Report report("EVNRSPN", status);
  *rows = 0;
  // Set from the selector before any check, so it changes even when nothing is recovered.
  Xncnvrt = *selector;
  // Selector 1 and nodal codes bypass the element check.
  if (*selector != 1 && !nodal_code(*code) && !element_serves(*code, element_class(context, *id))) {
    report.quiet(st::kNothingSolvedInternal);
    return;
  }
  // Analysis kind, recovery variant, normal modes and enforced-motion records of the recovery.
  int kind = 0, variant = 0, modes = 0, enforced = 0;
  const int mode = 10, sub = 3, one = 1;
  const struct {
    int field;
    int* value;
  } fields[] = {{2, &kind}, {3, &variant}, {28, &modes}, {27, &enforced}};
  for (const auto& f : fields) {
    int code_read = 0;
    EVNINFO(context, &mode, event, &sub, &f.field, &one, f.value, &code_read);
    if (code_read != 0) {
      report.callee(code_read);
      return;
    }
  }
  const bool no_modes = modes == 0 && enforced == 0;
  const bool moving = *code == kVelocity || *code == kAcceleration;
  const RecoveryRoutines& routines = recovery_routines();
  RecoveryRoutine routine = nullptr;
  bool loads = false;
  // Evaluation types 91 to 94 take the frequency routines whatever the analysis kind.
  const bool transfer = Xevalmsk >= 91 && Xevalmsk <= 94;
  if (transfer || kind == kTimeKind || kind == kFrequencyKind) {
    const bool frequency = transfer || kind == kFrequencyKind;
    // Variants 1 and 3 always need modes. Variant 2 needs them only for velocity and acceleration.
    if (variant == 1 || variant == 3) {
      if (no_modes) {
        report.own(st::kNoActiveModes);
        return;
      }
      routine = frequency ? routines.frequency_displacement : routines.time_displacement;
    } else if (variant == 2) {
      if (moving && no_modes) {
        report.own(st::kNoActiveModes);
        return;
      }
      routine = frequency ? routines.frequency_acceleration : routines.time_acceleration;
    } else {
      report.own(st::kInvalid);
      return;
    }
  } else if (kind == 4 || kind == 5 || kind == 8) {
    report.own(st::kInvalid);
    return;
  } else if (kind == kNoResultsKind) {
    // Returns with rows 0 and no report.
    return;
  } else if ((variant >= 1 && variant <= 4) || kind == kLoadsKind) {
    routine = routines.loads;
    loads = true;
  } else {
    report.own(st::kInvalid);
    return;
  }

  int recovered = 0;
  routine(context, memory, code, event, selector, id, node_count, node_ids, result_class, option, value12, value13,
          value14, cosines, result, rows, &recovered);
  // Not-in-file counts as nothing solved except on the loads path, where it is reported as an
  // error.
  if (recovered == st::kNothingSolvedInternal || (!loads && recovered == kNotInFile)) {
    report.quiet(st::kNothingSolvedInternal);
  } else if (recovered != 0) {
    report.callee(recovered);
  } else if (*rows == 0) {
    report.own(st::kInvalid);
  }
}

}  // extern "C"
