// Pending routines: each answers 5309 until the code that provides it exists.
#include "control/control.hpp"
#include "control/pending.hpp"

namespace {

const char* last_pending = nullptr;

int pending(const char* name, int* status) {
  last_pending = name;
  if (status != nullptr) *status = vorsk::status::kInvalid;
  return vorsk::status::kInvalid;
}

}  // namespace

extern "C" {

const char* vorsk_last_pending_routine(void) { return last_pending; }
void vorsk_clear_pending_routine(void) { last_pending = nullptr; }

void EVNPROT(int*, int*, int*, int*, int*, int*, int*, int* status) { pending("EVNPROT", status); }
void EVNPROF(int*, int*, int*, int*, int*, int*, int*, int* status) { pending("EVNPROF", status); }
void EVNPROR(int*, int*, int*, int*, int*, int*, int*, int* status) { pending("EVNPROR", status); }
void EVNPROS(int*, int*, int*, int*, int*, int*, int*, int* status) { pending("EVNPROS", status); }

}  // extern "C"

// ---- supplementary queries ----------------------------------------------------
extern "C" {

void evn_get_fatigue_material(const int*, void*, const int*, float*, int* status) {
  pending("evn_get_fatigue_material", status);
}

}  // extern "C"
