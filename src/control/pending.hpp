// Routines that later parts of the library provide. Until then each answers
// 5309 and records its name, so a test can tell a pending routine from a real one.
#pragma once

extern "C" {
// Name of the last pending routine called (null when none), and a reset.
const char* vorsk_last_pending_routine(void);
void vorsk_clear_pending_routine(void);
}

// ---- supplementary queries ----------------------------------------------------
extern "C" {
// The fatigue material record (32 floats) of a fatigue material number.
void evn_get_fatigue_material(const int* context, void* x, const int* number, float* record, int* status);
}

