// The session's work part: one part at a time, with its unit kind.
#include "tarnis/tarnis.h"

namespace {

struct Session {
  TARNIS_part_t work_part = 0;
  int units = TARNIS_UNITS_METRIC;
};

Session session;

}  // namespace

extern "C" {

TARNIS_part_t CONTEXT_ask_work_part(void) { return session.work_part; }

int PART_ask_units(TARNIS_part_t part, int* units) {
  if (part <= 0 || part != session.work_part || units == nullptr) return 1;
  *units = session.units;
  return 0;
}

void TARNIS_set_work_part(TARNIS_part_t part, int units) {
  session.work_part = part > 0 ? part : 0;
  session.units = part > 0 ? units : TARNIS_UNITS_METRIC;
}

void TARNIS_reset(void) {
  session = Session{};
  TARNIS_set_work_csys(nullptr, nullptr);
}

}  // extern "C"
