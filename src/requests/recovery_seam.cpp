// The table through which the result evaluators reach the recovery, the
// result inquiry of the creators and the contour writer.
#include "recovery/recovery.hpp"
#include "requests/requests.hpp"

namespace vorsk::requests {

namespace {

RecoverySeam library_routines() { return {&EVNRSPN, &EVNRSPR, &EVNRSPS, &EVNINQU, &op2_write_result_datablocks, &EVNRRMD}; }

RecoverySeam& table() {
  static RecoverySeam seam = library_routines();
  return seam;
}

}  // namespace

RecoverySeam& recovery_seam() { return table(); }

void reset_recovery_seam() { table() = library_routines(); }

}  // namespace vorsk::requests
