// The one rule of the modes an event takes, which the mode records, the
// event's points and the warnings all ask.
#pragma once

#include "event_file.hpp"

namespace vorsk::run {

// Whether the mode the file numbers `mode` (its number, not its place: a
// file may list its modes in any order) of natural frequency `hz` is active:
// from modes.first to modes.last (0: the file's last), at most
// modes.max_frequency (0: any frequency).
bool mode_active(const Event& e, int mode, double hz);

}  // namespace vorsk::run
