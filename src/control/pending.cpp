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
void EVNESTR(const int*, const int*, const int*, int*, const int*, int*, int*, int* status) {
  pending("EVNESTR", status);
}
void EVNESRR(const int*, int*, const int*, int*, int*, const int*, const int*, int* status) {
  pending("EVNESRR", status);
}
void EVNESPK(const int*, int*, const int*, int*, int*, const int*, const int*, int* status) {
  pending("EVNESPK", status);
}

// ---- clean-up ------------------------------------------------------------------------

}  // extern "C"

// ---- supplementary queries ----------------------------------------------------
extern "C" {

void evn_get_fatigue_material(const int*, void*, const int*, float*, int* status) {
  pending("evn_get_fatigue_material", status);
}

}  // extern "C"
