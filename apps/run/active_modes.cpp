#include "active_modes.hpp"

namespace vorsk::run {

bool mode_active(const Event& e, int mode, double hz) {
  return mode >= e.first_mode && (e.last_mode == 0 || mode <= e.last_mode) &&
         (e.max_frequency <= 0.0 || hz <= e.max_frequency);
}

}  // namespace vorsk::run
