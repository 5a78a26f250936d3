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

// ---- evaluators -----------------------------------------------------------------------
void evn_eval_stress_strain(const int*, int*, int, int, const int*, int*, const int*, int* status) {
  pending("evn_eval_stress_strain", status);
}

}  // extern "C"
