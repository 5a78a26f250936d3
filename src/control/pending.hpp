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

// ---- recovery ------------------------------------------------------------------
// The recovery of one node or element: weak stand-ins that the recovery's own
// definitions replace at link time.
extern "C" {
void EVNRSPN(const int* context, int* memory, const int* event, const void* unused, const int* code,
             const int* selector, const int* id, const int* node_count, const int* node_ids,
             const int* result_class, const int* option, const int* value12, const int* value13,
             const int* value14, const double* cosines, const int* result, int* rows, int* status);
void EVNRSPR(const int* context, int* memory, const int* event, const int* code, const int* conversion,
             const int* output, const int* element_id, const int* element_points, const int* node_id,
             const int* element_class, const int* selection, const int* component, const int* option,
             const int* matrix, float* values, float* direction, int* rows, int* status);
void EVNRSPS(const int* context, int* memory, const int* event, const int* code, const int* method,
             const int* element_id, const int* node_count, const int* node_id, const int* result_class,
             const int* component, const int* coordinates, float* values, int* count, int* status);
}
