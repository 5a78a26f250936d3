// Base services of every layer: status reporting, progress, work store, event
// state, mode records and the parameter query. Routines keep C linkage and take
// their arguments by address, status last.
#pragma once

#include <cstdarg>

#include "base/status.hpp"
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

// ---- mode records -------------------------------------------------------------
// EVNLOAD is declared with the store, which reads the stored event's tables.
void EVNMODN(const int* context, const int* event, int* record, int* ordinal, const void* unused,
             const int* direction, int* status);
void EVNINQU(const int* context, const int* event, const int* quantity, const int* component, int* count,
             int* records, int* descriptor, int* status);

// ---- parameter query --------------------------------------------------------
typedef void* (*vorsk_parameter_hook_t)(const char* section, const char* keyword, int id);
void qqtave(const int* id, int* answer);
void* ask_parameter_hook(const char* section, const char* keyword, int id);
void set_parameter_hook(vorsk_parameter_hook_t hook);

}  // extern "C"

namespace vorsk::control {

// Event number of the event stored in an EEF.
inline constexpr int kEefEvent = -1953;
// Words of a mode record: 20 ints and 10 reals.
inline constexpr int kRecordInts = 20;
inline constexpr int kRecordReals = 10;
// The caller's 428-int event definition: where each header array starts.
inline constexpr int kEventInts = 428;
inline constexpr int kEventFloats = 50;
inline constexpr int kEventHeader3 = 246;
// Length of the name buffers of the hypermatrix files (with the terminator).
inline constexpr int kNameBuffer = 1025;

// Stores the event's 50 reals as the floats of Xihdfld4 and completes the
// output range (fields 6 and 7) when it is empty.
void store_event_floats(const double (&reals)[50]);

}  // namespace vorsk::control

namespace vorsk {

// Float fields kept in int storage (Xihdfld4, Xiopfld2); field counts from 1.
float float_field(const int* array, int field);
void set_float_field(int* array, int field, float value);

// Fires the update reason after replacing the progress message, as every
// stage that reports progress does; returns true when the host asked to cancel.
bool post_progress(const char* message, bool count_step);

// Progress of one item loop of the result evaluators. Before the first entry
// the message replaces the record's message and the update reason fires; each
// entry (also one passed over) adds one step, and every max(total / divisor, 1)
// entries the update reason fires again. The cancel flag is tested right after
// every firing: step() returns true when the host asked to stop.
class ItemProgress {
 public:
  ItemProgress(const char* message, int divisor);
  bool step();

 private:
  const char* message_;
  int interval_;
  int count_ = 0;
  bool started_ = false;
};

}  // namespace vorsk
