// The evaluation road: entry, evaluation driver, event processor, event-kind
// drivers and EEF files. Routines keep C linkage and take their arguments by
// address, status last.
#pragma once

#include "base/base.hpp"

extern "C" {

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
// Transfer functions of a unit force (types 91, 92) and transmissibility of a
// unit enforced motion (93, 94); same arguments. The in/out flag ends 0.
void EVNPROFRF(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
               int* inout, int* status);
void EVNPROTR(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
              int* inout, int* status);

}  // extern "C"

namespace vorsk::control {

// ---- shared by the event-kind drivers -------------------------------------------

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


enum class KindDriver { kFrequency, kTime, kRandom, kSpectrum };

// Reporting name of a driver.
const char* driver_name(KindDriver driver);

// The arguments of one driver call and the mark it took on the work store.
struct DriverCall {
  KindDriver driver;
  int* node_ids;
  int* element_ids;
  int* memory;
  int* event;
  int evaluation_type;
  int mark;
};

// What the result requests found, for the status choice and the listing.
struct RequestOutcome {
  int functions = 0;               // functions evaluated (types 11, 13, 16, 91-94)
  bool elements_evaluated = false;  // strength contours ran (type 2)
  bool no_valid_nodes = false;
  bool no_valid_elements = false;
  bool over_elements = false;      // contours of the pass run over elements
  bool cancelled = false;
  // Response contours (type 1): per kind 0 not run, 1 produced, 2 lacked
  // valid items, 3 failed fatally.
  int contour_state[8] = {};
  bool contour_kind_selected[8] = {};
};

// Runs the result requests of the call's evaluation type in passes; returns
// the status (reported under the driver's name).
int run_result_requests(const DriverCall& call, RequestOutcome& outcome);
// The status that tells the user best what went wrong after the requests.
int choose_request_status(KindDriver driver, int evaluation_type, int status, int inout,
                          const RequestOutcome& outcome);
// Listing lines of the contour kinds that produced nothing (type 1).
void write_contour_listing(const RequestOutcome& outcome);

// Work-store helpers: an int view of a block (null when it lies outside the
// store) and the allocation of blocks (0 or 3081).
int* work_ints(int offset, int count);
int allocate_blocks(int count, const int* sizes, int* offsets);
// Fires the update reason without changing the message; true on cancel.
bool fire_update();

}  // namespace vorsk::control
