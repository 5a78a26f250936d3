// Frequency-domain recovery: the complex response spectrum of one node or
// element as the sum of its terms, mode displacement (EVNRSF3) or mode
// acceleration with the static corrections (EVNRSF2), whose structural
// damping term multiplies the modal velocity over the circular frequency.
#include <algorithm>
#include <array>
#include <cmath>

#include "recovery/recovery.hpp"

namespace vorsk::recovery {

namespace {

namespace st = vorsk::status;
namespace ks = vorsk::kernels;

enum class FrequencyRoutine { kModeAcceleration, kModeDisplacement };

// Picks the terms whose sum is the response, and returns how many it filled. Velocity and
// acceleration requests get three terms in either routine, and so do displacements in mode
// displacement. Mode-acceleration displacements get seven terms, or six for nodal and transformed
// stress tables, so the seven-slot array always suffices.
int frequency_terms(FrequencyRoutine routine, TableRoutine tables, int code, std::array<Term, 7>& t) {
  if (code == kVelocity) {
    t[0] = {kModesSet1, kTableSet1, kSet1Velocity};
    t[1] = {kModesSet2First, kTableSet2, kModalVelocity};
    t[2] = {kEnforced, kTableEnforced, IHMVEL_1, 0, true};
    return 3;
  }
  if (code == kAcceleration) {
    t[0] = {kModesSet1, kTableSet1, kSet1Acceleration};
    t[1] = {kModesSet2First, kTableSet2, kModalAcceleration};
    t[2] = {kEnforced, kTableEnforced, IHMACC_1, 0, true};
    return 3;
  }
  if (routine == FrequencyRoutine::kModeDisplacement) {
    t[0] = {kModesSet1, kTableSet1, kSet1Displacement};
    t[1] = {kModesSet2First, kTableSet2, kModalDisplacement};
    t[2] = {kEnforced, kTableEnforced, IHMDIS_1, 0, true};
    return 3;
  }
  int n = 0;
  t[n++] = {kModesSet1, kTableSet1, kSet1Displacement};
  if (tables == TableRoutine::kNodalStress || tables == TableRoutine::kTransformedStress) {
    // These tables have no damping-term variants: one velocity term.
    t[n++] = {kModeVelocity, kTableVelocity, kModalVelocity};
  } else {
    // The modal velocity appears twice, tagged 1 and 2; the second entry reads matrix 2006, which
    // make_velocity_over_omega builds only in the mode-acceleration routine.
    t[n++] = {kModeVelocity, kTableVelocity, kModalVelocity, 1};
    t[n++] = {kModeVelocity, kTableVelocity, kVelocityOverOmega, 2};
  }
  t[n++] = {kModeAcceleration, kTableAcceleration, kModalAcceleration};
  t[n++] = {kForces, kTableForces, IHMFRC_1};
  t[n++] = {kEnforcedAcceleration, kTableEnforcedAcceleration, IHMACC_1, 0, true};
  t[n++] = {kEnforced, kTableEnforced, IHMDIS_1, 0, true};
  return n;
}

// The 2006 of the last call, kept while 104, 100 and 2006 itself are unchanged.
struct VelocityCache {
  int* memory = nullptr;
  unsigned long long velocity = 0, abscissa = 0, target = 0;
  // A zero target stamp means nothing was kept, so a fresh cache never matches. The memory pointer
  // must also match, so the cache belongs to one store only.
  bool holds(int* m) const {
    return m == memory && target != 0 && vorsk::store::stamp_of(m, kVelocityOverOmega) == target &&
           vorsk::store::stamp_of(m, kModalVelocity) == velocity && vorsk::store::stamp_of(m, kAbscissa) == abscissa;
  }
  void keep(int* m) {
    memory = m;
    velocity = vorsk::store::stamp_of(m, kModalVelocity);
    abscissa = vorsk::store::stamp_of(m, kAbscissa);
    target = vorsk::store::stamp_of(m, kVelocityOverOmega);
  }
};

// Matrix 2006: the modal velocity (104) with row i divided by the circular
// frequency of the i-th line of matrix 100, floored at 1e-6. Not made when
// 104 is absent or empty.
int divide_velocity(int* memory, const Report& report);

int make_velocity_over_omega(int* memory, const Report& report) {
  static VelocityCache cache;
  // The cache is consulted only while work matrices are kept; otherwise 2006 is rebuilt on every
  // call.
  if (keep_work_matrices() && cache.holds(memory)) return st::kOk;
  // The cache is cleared before anything can fail, so an error part way through never leaves it
  // vouching for a half-built 2006.
  cache.memory = nullptr;
  // A 2006 of an earlier call must not outlive a 104 that is gone.
  if (const int code = vorsk::store::kill_matrix(memory, kVelocityOverOmega, false); code != 0) {
    return report.callee(code);
  }
  if (const int code = divide_velocity(memory, report); code != 0) return code;
  // Stamps are taken after the write, so they describe the 2006 just made.
  if (keep_work_matrices()) cache.keep(memory);
  return st::kOk;
}

int divide_velocity(int* memory, const Report& report) {
  const int velocity = kModalVelocity, target = kVelocityOverOmega, abscissa = kAbscissa;
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0, status = 0;
  DUHINFO(memory, &velocity, &exists, &type, &form, &rows, &columns, &status);
  if (status != 0) return report.callee(status);
  // An absent or empty 104 is not an error; with the earlier kill, this leaves no 2006 at all.
  if (exists != 1 || rows < 1 || columns < 1) return st::kOk;
  const int words = vorsk::store::words_per_value(type);
  // Integer data and types the store cannot size are refused before 2006 is created.
  if (words == 0 || type == ks::kInteger) return report.callee(st::kStoreFailure);
  DUHCRE(memory, &target, &type, &form, &rows, &columns, &status);
  if (status != 0) return report.callee(status);
  vorsk::store::WorkBlocks work;
  // One column of 104 in its own data type.
  float* column = work.take(static_cast<long>(rows) * words);
  float* omega = work.take(rows);
  if (column == nullptr || omega == nullptr) return report.own(st::kWorkStoreExhausted);
  const int one = 1, real = ks::kRealSingle;
  // Reads the whole first column of 100 as single-precision reals, whatever its stored type.
  DUHRESM(memory, &abscissa, &one, &rows, &one, &one, &real, omega, &status);
  if (status != 0) return report.callee(status);
  for (int i = 0; i < rows; ++i) {
    const float w = kTwoPi * omega[i];
    // A magnitude at or below the floor, including a small negative one, becomes the positive
    // floor, so the divisor is never zero.
    omega[i] = std::fabs(w) <= kSmallestOmega ? kSmallestOmega : w;
  }
  const bool complex_data = type == ks::kComplexSingle || type == ks::kComplexDouble;
  const bool double_data = type == ks::kRealDouble || type == ks::kComplexDouble;
  const int parts = complex_data ? 2 : 1;
  const int column_mode = 2;
  for (int j = 1; j <= columns; ++j) {
    int count = rows;
    DUHREAD(memory, &velocity, &column_mode, &j, &one, &count, &type, column, &status);
    if (status != 0) return report.callee(status);
    // Complex data holds two scalars per row, so i / parts maps both parts to the same row. For
    // example, with parts 2 and 3 rows, i = 4 and 5 both divide by omega[2].
    for (int i = 0; i < rows * parts; ++i) {
      const float w = omega[i / parts];
      if (double_data) {
        ks::store<double>(column, i, ks::load<double>(column, i) / w);
      } else {
        column[i] /= w;
      }
    }
    count = rows;
    // Each column goes to 2006 at the same position it was read from 104, so the result keeps the
    // shape of 104.
    DUHWRIT(memory, &target, &column_mode, &j, &one, &count, &type, column, &status);
    if (status != 0) return report.callee(status);
  }
  return st::kOk;
}

void frequency_recovery(FrequencyRoutine which, const char* name, const RecoveryRequest& r, int* status) {
  const Report report(name, status);
  const bool variant2 = which == FrequencyRoutine::kModeAcceleration;
  const bool keep = keep_work_matrices();
  // Zero entries leave the restricted matrix and 2006 off the scratch list when work matrices are
  // kept, so the cached 2006 can outlive this call.
  const ScratchMatrices scratch(r.memory, {kPartialSum1, kPartialSum2, keep ? 0 : kRestricted,
                                           variant2 && !keep ? kVelocityOverOmega : 0});
  TableRoutine routine = TableRoutine::kNode;
  bool static_term = false;
  if (const int code = choose_table_routine(r.code, r.selector, routine, static_term); code != 0) {
    report.own(code);
    return;
  }
  // Only the mode-acceleration routine needs 2006; on failure the status is already set by the
  // report.
  if (variant2 && make_velocity_over_omega(r.memory, report) != 0) return;
  const TermRun run{r, report, true};
  std::array<Term, 7> buffer;
  const std::span<const Term> terms(buffer.data(),
                                    static_cast<size_t>(frequency_terms(which, routine, r.code, buffer)));
  // Every code except energy simply sums the terms into the result.
  if (r.code != kEnergy) {
    int columns = 0;
    add_terms(run, routine, terms, r.result, columns);
    return;
  }
  int n1 = 0, n2 = 0;
  // Energy is built from two partial sums, and both must have at least one mode; otherwise the
  // quiet status kModesMissing is reported.
  if (strain_energy_sums(run, terms, true, n1, n2) != 0) return;
  if (n1 < 1 || n2 < 1) {
    report.quiet(st::kModesMissing);
    return;
  }
  const float half = 0.5f;
  int code = 0;
  // Combines partial sums 1 and 2 with the factor 0.5 into the result, which then has a single
  // row.
  DUHMDOT(r.memory, &half, &kPartialSum1, &kPartialSum2, &r.result, &code);
  if (code != 0) {
    report.callee(code);
    return;
  }
  *r.rows = 1;
}

}  // namespace

}  // namespace vorsk::recovery

using namespace vorsk::recovery;

// Forwards the C entry points' arguments, by name, into one RecoveryRequest.
#define VORSK_REQUEST                                                                                        \
  make_request(context, memory, code, event, selector, id, node_count, node_ids, result_class, option, value11, \
               value12, value13, cosines, result, rows)

extern "C" {

// Uses the mode-acceleration routine, the only one that builds 2006.
void EVNRSF2(VORSK_RECOVERY_ARGS) {
  frequency_recovery(FrequencyRoutine::kModeAcceleration, "EVNRSF2", VORSK_REQUEST, status);
}
void EVNRSF3(VORSK_RECOVERY_ARGS) {
  frequency_recovery(FrequencyRoutine::kModeDisplacement, "EVNRSF3", VORSK_REQUEST, status);
}

}  // extern "C"
