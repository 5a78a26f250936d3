// Routines that later parts of the library provide. Until then each answers
// 5309 and records its name, so a test can tell a pending routine from a real one.
#pragma once

extern "C" {
// Name of the last pending routine called (null when none), and a reset.
const char* vorsk_last_pending_routine(void);
void vorsk_clear_pending_routine(void);
}
