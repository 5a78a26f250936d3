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

// ---- mode records -------------------------------------------------------------
// EVNLOAD is declared with the store, which reads the stored event's tables.
void EVNMODN(const int* context, const int* event, int* record, int* ordinal, const void* unused,
             const int* direction, int* status);
void EVNINQU(const int* context, const int* event, const int* quantity, const int* component, int* count,
             int* records, int* descriptor, int* status);

// ---- EEF ------------------------------------------------------------------------
void evn_write_eef(int* memory, const int* event, const int* scratch_block, const int* file_block,
                   const int* analysis_kind, int* status);

// ---- evaluation driver and event processor ---------------------------------------
int evn_entry(int* memory, int* memory_length, int* node_ids, int* element_ids, int* event_ints,
              int* record_ints, float* event_floats, float* record_floats, int* int_options,
              float* float_options, int* inout, int* evaluation_type, int* create_flag, int* use_flag,
              char** name1, char** name2, int output_mode);
void set_hm_file_names(int create_flag, int use_flag, const char* afu_name, const char* op2_name, char* name1,
                       char* name2);
void set_hm_file_names_eef(const int* create_flag, const int* use_flag, char** permanent, char** scratch);
void EVNPROC(int* memory, int* node_ids, int* element_ids, int* event, int* evaluation_type, int* inout,
             int* status, float* refresh_tolerance, int output_mode);

// Event-kind drivers: (node ids, element ids, memory, &event, &evaluation type,
// pointer to an int 0, in/out flag, &status).
void EVNPROT(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
             int* inout, int* status);
void EVNPROF(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
             int* inout, int* status);
void EVNPROR(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
             int* inout, int* status);
void EVNPROS(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
             int* inout, int* status);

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

// The modal files and their lists as the host hands them over for one
// evaluation (the arguments of TQ_EVN_Entry that describe the model).
struct ModalBinding {
  int* memory = nullptr;
  OP2_file_control_s* files[3] = {nullptr, nullptr, nullptr};
  OP2_file_control_s* output_file = nullptr;
  TQ_OP2_add_data_s* output_header = nullptr;
  GRAFEL_op2_unit_s* op2_units = nullptr;
  int* connection_dof_info = nullptr;
  int* static_load_info = nullptr;
  int* grid_point_list = nullptr;  // length first, then the grid ids
  OP2_element_index_s* element_index = nullptr;
  OP2_ele_info_s* element_info = nullptr;
  OP2_grid_point_list_s* grid_list = nullptr;
  OP2_node_datab_info_s* node_info = nullptr;
  int grid_list_length = 0;
  int node_info_length = 0;
  TQ_OP2_rec_pos_num_s* record_index = nullptr;
  int normal_mode_count = 0;
  int kind2_mode_count = 0;
  int kind3_mode_count = 0;
  int node_count = 0;
  int element_count = 0;
};
// Binds the modal files, their lists and counts to the module-wide state.
void bind_modal_state(const ModalBinding& binding);

// The load-set labels and the grid-point-force list of the first modal file,
// bound to the module-wide state while the object lives (absent lists leave
// them empty).
class ModalLists {
 public:
  explicit ModalLists(OP2_file_control_s* file);
  ~ModalLists();
  ModalLists(const ModalLists&) = delete;
  ModalLists& operator=(const ModalLists&) = delete;

 private:
  void clear();
  void clear_labels();
  void clear_forces();
  int* info_ = nullptr;
};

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

}  // namespace vorsk
