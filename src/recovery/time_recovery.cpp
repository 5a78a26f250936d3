// Time-domain recovery: the response history of one node or element as the
// sum of its terms, mode displacement (EVNRST3), mode acceleration with the
// static corrections (EVNRST2), or the static tables times the load
// histories of an excitation-only event (EVNRST1).
#include <array>

#include "recovery/recovery.hpp"

namespace vorsk::recovery {

namespace {

namespace st = vorsk::status;

enum class TimeRoutine { kLoads, kModeAcceleration, kModeDisplacement };

// The routine's terms for a result code; their number.
int time_terms(TimeRoutine routine, int code, std::array<Term, 7>& t) {
  if (routine == TimeRoutine::kLoads) {
    t[0] = {kLoadSets, kTableLoadSets, kLoadHistories};
    t[1] = {kNoSource, kTableSecondLoads, kSecondLoadHistories};
    // Strain energy uses only the first load set table.
    return code == kEnergy ? 1 : 2;
  }
  // Velocity and acceleration take the same three terms in both modal routines.
  if (code == kVelocity) {
    t[0] = {kModesSet1, kTableSet1, kSet1Velocity};
    t[1] = {kModesSet2First, kTableSet2, kModalVelocity};
    t[2] = {kEnforced, kTableEnforced, IHMVEL_1};
    return 3;
  }
  if (code == kAcceleration) {
    t[0] = {kModesSet1, kTableSet1, kSet1Acceleration};
    t[1] = {kModesSet2First, kTableSet2, kModalAcceleration};
    t[2] = {kEnforced, kTableEnforced, IHMACC_1};
    return 3;
  }
  if (routine == TimeRoutine::kModeDisplacement) {
    t[0] = {kModesSet1, kTableSet1, kSet1Displacement};
    t[1] = {kModesSet2First, kTableSet2, kModalDisplacement};
    t[2] = {kEnforced, kTableEnforced, IHMDIS_1};
    return 3;
  }
  // Mode acceleration sums set-1 displacement with velocity, acceleration, force and enforced
  // corrections, six terms in all.
  t[0] = {kModesSet1, kTableSet1, kSet1Displacement};
  t[1] = {kModeVelocity, kTableVelocity, kModalVelocity};
  t[2] = {kModeAcceleration, kTableAcceleration, kModalAcceleration};
  t[3] = {kForces, kTableForces, IHMFRC_1};
  t[4] = {kEnforcedAcceleration, kTableEnforcedAcceleration, IHMACC_1};
  t[5] = {kEnforced, kTableEnforced, IHMDIS_1};
  return 6;
}

void time_recovery(TimeRoutine which, const char* name, const RecoveryRequest& r, int* status) {
  const Report report(name, status);
  // The restricted scratch matrix is left out of the list, given as 0, when work matrices are
  // kept.
  const ScratchMatrices scratch(r.memory, {kPartialSum1, kPartialSum2, keep_work_matrices() ? 0 : kRestricted});
  TableRoutine routine = TableRoutine::kNode;
  bool static_term = false;
  if (const int code = choose_table_routine(r.code, r.selector, routine, static_term); code != 0) {
    report.own(code);
    return;
  }
  // The loads routine never adds the static term, whatever the routine choice says.
  if (which == TimeRoutine::kLoads) static_term = false;
  const TermRun run{r, report, false};
  std::array<Term, 7> buffer;
  // The span covers only the terms `time_terms` filled.
  const std::span<const Term> terms(buffer.data(), static_cast<size_t>(time_terms(which, r.code, buffer)));

  if (r.code == kEnergy) {
    int n1 = 0, n2 = 0;
    // Energy is gathered as two partial sums. `n2` is the number of columns in the second.
    if (strain_energy_sums(run, terms, which != TimeRoutine::kLoads, n1, n2) != 0) return;
    if (n2 > 0) {
      const float half = 0.5f;
      int code = 0;
      // The two partial sums are combined into the result, scaled by one half.
      DUHMDOT(r.memory, &half, &kPartialSum1, &kPartialSum2, &r.result, &code);
      if (code != 0) {
        report.callee(code);
        return;
      }
    }
    if (which == TimeRoutine::kLoads) {
      // For loads, a row is reported only when the second sum had columns.
      if (n2 > 0) *r.rows = 1;
      return;
    }
    // The partial sums are dropped before the static term is added.
    vorsk::store::kill_matrix(r.memory, kPartialSum1, false);
    vorsk::store::kill_matrix(r.memory, kPartialSum2, false);
    int static_columns = 0;
    if (add_static_term(run, TableRoutine::kElement, kEnergy, static_columns) != 0) return;
    // Energy counts as missing when either modal sum is empty and the static term added no
    // columns.
    if ((n1 < 1 || n2 < 1) && static_columns < 1) {
      report.quiet(st::kModesMissing);
    } else {
      *r.rows = 1;
    }
    return;
  }

  int columns = 0;
  // Each term's table times its history is summed into `r.result`, and `columns` counts what was
  // added.
  if (add_terms(run, routine, terms, r.result, columns) != 0) return;
  if (static_term) add_static_term(run, routine, r.code, columns);
}

}  // namespace

}  // namespace vorsk::recovery

using namespace vorsk::recovery;

// Every entry point passes its arguments on unchanged as one request.
#define VORSK_REQUEST                                                                                        \
  make_request(context, memory, code, event, selector, id, node_count, node_ids, result_class, option, value11, \
               value12, value13, cosines, result, rows)

extern "C" {

// Each entry differs only in its routine and in the name used for reported errors.
void EVNRST1(VORSK_RECOVERY_ARGS) { time_recovery(TimeRoutine::kLoads, "EVNRST1", VORSK_REQUEST, status); }
void EVNRST2(VORSK_RECOVERY_ARGS) {
  time_recovery(TimeRoutine::kModeAcceleration, "EVNRST2", VORSK_REQUEST, status);
}
void EVNRST3(VORSK_RECOVERY_ARGS) {
  time_recovery(TimeRoutine::kModeDisplacement, "EVNRST3", VORSK_REQUEST, status);
}

}  // extern "C"
