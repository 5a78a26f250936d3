// Pending routines: each answers 5309 until the code that provides it exists.
#include "control/pending.hpp"

#include "control/control.hpp"
#include "excitation/excitation.hpp"
#include "requests/requests.hpp"

namespace {

const char* last_pending = nullptr;

void pending(const char* name, int* status) {
  last_pending = name;
  if (status != nullptr) *status = vorsk::status::kInvalid;
}

}  // namespace

extern "C" {

const char* vorsk_last_pending_routine(void) { return last_pending; }
void vorsk_clear_pending_routine(void) { last_pending = nullptr; }

// ---- request creators ---------------------------------------------------------------
void EVNCRER(const int*, int*, const int*, int*, int*, int* status) { pending("EVNCRER", status); }
void EVNCRES(const int*, int*, const int*, int*, int*, int* status) { pending("EVNCRES", status); }
void EVNCRFA(const int*, int*, const int*, int*, int*, int* status) { pending("EVNCRFA", status); }
void EVNCRRS(const int*, int*, const int*, int*, int*, int* status) { pending("EVNCRRS", status); }
void EVNCRSP(const int*, int*, const int*, int*, int*, int* status) { pending("EVNCRSP", status); }

// ---- evaluators -----------------------------------------------------------------------
void evn_eval_stress_strain(const int*, int*, int, int, const int*, int*, const int*, int* status) {
  pending("evn_eval_stress_strain", status);
}
void EVNERSP(const int*, int*, const int*, const int*, const int*, const int*, const int*, const int*, const int*,
             const int*, const int*, int* status) {
  pending("EVNERSP", status);
}
void EVNERRS(const int*, int*, const int*, const int*, const int*, const int*, const int*, const int*, const int*,
             int* status) {
  pending("EVNERRS", status);
}
void EVNEVPK(const int*, int*, const int*, const int*, const int*, const int*, const int*, const int*, int* status) {
  pending("EVNEVPK", status);
}
void EVNERPK(const int*, int*, const int*, const int*, const int*, const int*, const int*, const int*, int* status) {
  pending("EVNERPK", status);
}

// ---- clean-up ------------------------------------------------------------------------
void evn_clear_request_flags(const int*, const int*, int*, int*, int* status) {
  pending("evn_clear_request_flags", status);
}
void evn_count_down_requests(const int*, const int*, int*, int*, int* status) {
  pending("evn_count_down_requests", status);
}
void evn_release_requests(const int*, const int*, int*, int*, int* status) { pending("evn_release_requests", status); }

}  // extern "C"
