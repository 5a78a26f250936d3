// The table through which the function evaluators reach the recovery.
#include "control/pending.hpp"
#include "recovery/recovery.hpp"
#include "requests/requests.hpp"

namespace vorsk::requests {

namespace {

FunctionRecovery library_routines() { return {&EVNRSPN, &EVNRSPR, &EVNRRMD}; }

FunctionRecovery& table() {
  static FunctionRecovery recovery = library_routines();
  return recovery;
}

}  // namespace

FunctionRecovery& function_recovery() { return table(); }

void reset_function_recovery() { table() = library_routines(); }

}  // namespace vorsk::requests
