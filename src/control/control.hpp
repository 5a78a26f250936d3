// Evaluation control: status reporting, progress, work store, event state and
// the parameter query. Routines keep C linkage and take their arguments by
// address, status last.
#pragma once

#include <cstdarg>

#include "control/status.hpp"
#include "vorsk/vorsk.h"

extern "C" {

// ---- status and messages -----------------------------------------------
// status := code; writes "Error occurs in <name>" to the debug log when
// diagnostics are on. kind is kOwnCode or kCalleeCode (not read).
void report_routine_error(const char* name, const int* kind, const int* code, int* status);
int vorsk_map_error_code(int code);

// ---- progress -------------------------------------------------------------
int tq_estimate_progress_steps(int evaluation_type, int node_count, int element_count,
                               int mode_count, const int* element_ids, int inout_flag,
                               const int* event_ints, const int* int_options);
void tq_write_listing_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tq_debug_syslog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- work store -----------------------------------------------------------
void DSTINIT(const int* size);
void DSTALLO(const int* count, int* sizes, int* offsets, int* status);
void DSTMARK(int* mark);
int DSTREL(const int* mark);

// ---- event state ------------------------------------------------------------
void EVNINFO(const int* context, const int* mode, const int* event, const int* sub,
             const int* first, const int* count, void* out, int* status);
void tq_set_option_field(int which, int k, const void* value);

// ---- parameter query --------------------------------------------------------
typedef void* (*vorsk_parameter_hook_t)(const char* section, const char* keyword, int id);
void qqtave(const int* id, int* answer);
void* ask_parameter_hook(const char* section, const char* keyword, int id);
void set_parameter_hook(vorsk_parameter_hook_t hook);

}  // extern "C"

namespace vorsk {

// Float fields kept in int storage (Xihdfld4, Xiopfld2); field counts from 1.
float float_field(const int* array, int field);
void set_float_field(int* array, int field, float value);

// Fires the update reason after replacing the progress message, as every
// stage that reports progress does; returns true when the host asked to cancel.
bool post_progress(const char* message, bool count_step);

}  // namespace vorsk
