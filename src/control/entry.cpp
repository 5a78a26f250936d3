// The host's evaluation call: binds its arguments to the module-wide state,
// reads the optional lists of the modal file, reports progress around the
// driver, hands plot records and the function-file notice to the host and
// frees everything it made for the call.
#include <algorithm>
#include <exception>

#include "control/control.hpp"
#include "grafel/grafel.h"
#include "korba/exception.hpp"
#include "kernels/kernels.hpp"
#include "korba/korba.h"
#include "marnu/marnu.h"
#include "model/model.hpp"

namespace st = vorsk::status;
using namespace vorsk::control;

namespace {

// The two name buffers of the hypermatrix files, each holding the EEF name.
class NameBuffers {
 public:
  // Allocates two zeroed buffers of kNameBuffer bytes and copies the EEF name into each, or an
  // empty string when the name is null. STR_snprintf limits each copy to the buffer size. A buffer
  // whose allocation fails stays null, which complete() reports.
  explicit NameBuffers(const char* eef_name) {
    for (char*& buffer : buffers) {
      buffer = static_cast<char*>(SM_calloc(kNameBuffer, 1));
      if (buffer != nullptr) STR_snprintf(buffer, kNameBuffer, "%s", eef_name != nullptr ? eef_name : "");
    }
  }
  // Runs when TQ_EVN_Entry returns. It is declared after lists, so it runs before the ModalLists
  // and CallArrays destructors.
  ~NameBuffers() {
    for (char* buffer : buffers) SM_free(buffer);
    // The store's file names pointed into these buffers.
    Xprmhm_name = nullptr;
    Xscrhm_name = nullptr;
  }
  NameBuffers(const NameBuffers&) = delete;
  NameBuffers& operator=(const NameBuffers&) = delete;
  // When this is false, TQ_EVN_Entry skips evn_entry and returns st::kStoreAllocation, but it
  // still sends the progress begin and end callbacks.
  bool complete() const { return buffers[0] != nullptr && buffers[1] != nullptr; }
  char* buffers[2] = {};
};

// Takes the pointer by reference so the exported global it names is nulled in the same step that
// frees it.
template <class T>
void free_list(T*& list) {
  SM_free(list);
  list = nullptr;
}

// Arrays the call makes for the evaluation; freed (and their exported
// pointers cleared) when the call ends.
struct CallArrays {
  // The call's own element information, when the host's does not hold the
  // selected elements among its first entries or a reference element is set.
  OP2_ele_info_s* element_info = nullptr;
  // Xeleinfo is cleared only when it points at the call's own table. Otherwise it still holds the
  // host's table from bind_modal_state. The clearing comes before the free, so the global never
  // points at freed memory.
  ~CallArrays() {
    if (Xeleinfo == element_info) Xeleinfo = nullptr;
    SM_free(element_info);
    free_list(Xpts_location);
    free_list(Xmodal_mass);
    free_list(Xnodelist);
    free_list(Xelemlist);
    vorsk::kernels::forget_list_index();
    vorsk::model::forget_modal_reader();
  }
};

// Returns null for null ids or a count below 1, and also when SM_alloc fails. For example, 3 ids
// of a 4-byte int take 12 bytes. The copy belongs to the caller; CallArrays frees it through
// Xnodelist or Xelemlist.
int* copy_ids(const int* ids, int count) {
  if (ids == nullptr || count < 1) return nullptr;
  auto* copy = static_cast<int*>(SM_alloc(static_cast<size_t>(count) * sizeof(int)));
  if (copy != nullptr) std::copy_n(ids, count, copy);
  return copy;
}

// Slot i of both local arrays must be the same slot as index.positions[i] and index.counts[i], so
// the two lists keep one order. Only the position pointers are copied into the globals; the arrays
// they point to are shared with the index.
void bind_record_index(const TQ_OP2_rec_pos_num_s& index) {
  int64_t** positions[TQ_OP2_SLOT_COUNT] = {&Xrcposind_nm,   &Xrcposind_ef,   &Xrcposind_dl,   &Xrcposind_at,
                                            &Xrcposind_da,   &Xrcposind_ea,   &Xrcposind_ct,   &Xrcposind_nmrf,
                                            &Xrcposind_atrf, &Xrcposind_ctrf, &Xrcposind_earf, &Xrcposind_darf};
  int* counts[TQ_OP2_SLOT_COUNT] = {&Xnumrec_nm,   &Xnumrec_ef,   &Xnumrec_dl,   &Xnumrec_at,
                                    &Xnumrec_da,   &Xnumrec_ea,   &Xnumrec_ct,   &Xnumrec_nmrf,
                                    &Xnumrec_atrf, &Xnumrec_ctrf, &Xnumrec_earf, &Xnumrec_darf};
  for (int i = 0; i < TQ_OP2_SLOT_COUNT; ++i) {
    *positions[i] = index.positions[i];
    *counts[i] = index.counts[i];
  }
}

// Plot records of an array kind of 4 or 5 whose ordinate quantity is 28
// are flagged for the host.
bool flagged_plot(const GRAFEL_record_src_s* source) {
  // Anything other than a non-null array source yields false.
  if (source == nullptr || source->kind != GRAFEL_RECORD_SRC_ARRAY || source->array == nullptr) return false;
  const GRAFEL_arr_record_s& array = *source->array;
  return (array.function_kind == 4 || array.function_kind == 5) && array.ordinate_unit != nullptr &&
         array.ordinate_unit->quantity == 28;
}

// Hands the plot records to the host, then releases them.
void hand_over_plot_records() {
  // Xfunction_result is cleared before anything else, so no global refers to the result once it is
  // freed below. The host is called only when at least one record exists. Flag 1 is taken from the
  // first source alone. The first Xrecord_number sources are then freed, even if no callback was
  // made.
  TQ_function_result_s* result = Xfunction_result;
  Xfunction_result = nullptr;
  if (result == nullptr) return;
  if (Xrecord_number > 0) {
    result->count = Xrecord_number;
    result->flags[0] = 0;
    result->flags[1] = result->sources != nullptr && flagged_plot(result->sources[0]) ? 1 : 0;
    CALLBACK_call_list(MRN_plot_records_reason, result);
  }
  if (result->sources != nullptr) {
    for (int i = 0; i < Xrecord_number; ++i) {
      GRAFEL_free_record_src(result->sources[i]);
      SM_free(result->sources[i]);
    }
  }
  SM_free(result->sources);
  SM_free(result);
}

void notify_loaded_file(const char* afu_output) {
  // The notice goes out only when at least one record was stored and an output name was given.
  if (Xrecord_number_store < 1 || afu_output == nullptr) return;
  tq_afu_load_payload payload{afu_output, vorsk::model::loaded_file_unit(afu_output), 3};
  CALLBACK_call_list(MRN_load_afu_file_reason, &payload);
}

}  // namespace

namespace vorsk::control {

// Reads the loadset labels and the grid point force list of the first modal file into the exported
// globals. A failed read clears that list's globals. Either caught exception type is noted and
// then clears both lists, so neither type leaves this constructor.
ModalLists::ModalLists(OP2_file_control_s* file) {
  try {
    int* labels = nullptr;
    int count = 0;
    if (OP2_read_loadset_label(file, &labels, &count) == 0) {
      Xloadset_label = labels;
      Xnum_loadset = count;
    } else {
      clear_labels();
    }
    OP2_gpf_list_s* list = nullptr;
    // Reset because count was reused from the label read.
    count = 0;
    int info_count = 0;
    // info_ belongs to this object and is freed by clear_forces together with the list.
    if (OP2_read_grid_point_force_list(file, &list, &count, &info_, &info_count) == 0) {
      Xgpf_point_list = list;
      Xlen_gpf = count;
    } else {
      clear_forces();
    }
  } catch (KBX::Error::Exception& error) {
    error.note("src/vorsk/no/ind/vorsk", 319);
    clear();
  } catch (const std::exception& error) {
    KBX::Error::Severe converted = KBX::Error::Severe::Convert(error);
    converted.note("src/vorsk/no/ind/vorsk", 319);
    clear();
  }
}

ModalLists::~ModalLists() { clear(); }

void ModalLists::clear() {
  clear_labels();
  clear_forces();
}

void ModalLists::clear_labels() {
  SM_free(Xloadset_label);
  Xloadset_label = nullptr;
  Xnum_loadset = 0;
}

void ModalLists::clear_forces() {
  SM_free(Xgpf_point_list);
  SM_free(info_);
  Xgpf_point_list = nullptr;
  info_ = nullptr;
  Xlen_gpf = 0;
}

// Copies the host's pointers into the module-wide globals; the arrays themselves are not copied.
// This must run before anything that reads those globals.
void bind_modal_state(const ModalBinding& b) {
  Xmemadd = b.memory;
  Xpfcptr1 = b.files[0];
  Xpfcptr2 = b.files[1];
  Xpfcptr3 = b.files[2];
  Xpfcptrw = b.output_file;
  Xop2wtpm = b.output_header;
  Xop2flut = b.op2_units;
  Xgplptr = b.grid_point_list;
  // The first entry of the grid point list becomes Xmaxnod, and the value is 0 when there is no
  // list.
  Xmaxnod = b.grid_point_list != nullptr ? b.grid_point_list[0] : 0;
  Xeleindex = b.element_index;
  Xeleinfo = b.element_info;
  Xgridlist = b.grid_list;
  Xnodeinfo = b.node_info;
  Xlengpl = b.grid_list_length;
  Xlenndi = b.node_info_length;
  // When record_index is null, a value-initialized index is bound in its place.
  bind_record_index(b.record_index != nullptr ? *b.record_index : TQ_OP2_rec_pos_num_s{});
  Xnnmodes = b.normal_mode_count;
  Xncmodes = b.kind2_mode_count;
  Xnamodes = b.kind3_mode_count;
  Xconnection_dof_info = b.connection_dof_info;
  Xstatic_load_info = b.static_load_info;
  Xnmevlnd = b.node_count;
  Xnmevlem = b.element_count;
}

}  // namespace vorsk::control

extern "C" {

int TQ_EVN_Entry(int* memory, int memory_length, OP2_file_control_s* modal_file1, OP2_file_control_s* modal_file2,
                 OP2_file_control_s* modal_file3, OP2_file_control_s* output_file, TQ_OP2_add_data_s* output_header,
                 GRAFEL_op2_unit_s* op2_units, int* connection_dof_info, int* static_load_info, int* grid_point_list,
                 OP2_element_index_s* element_index, OP2_ele_info_s* element_info, OP2_grid_point_list_s* grid_list,
                 OP2_node_datab_info_s* node_info, int grid_list_length, int node_info_length,
                 TQ_OP2_rec_pos_num_s* record_index, int normal_mode_count, int kind2_mode_count,
                 int kind3_mode_count, int* node_ids, int node_count, int* element_ids, int element_count,
                 TQ_material_s** materials, int* event_ints, int* record_ints, float* event_floats,
                 float* record_floats, int* int_options, float* float_options, float* selected_points, int* inout,
                 int evaluation_type, int create_eef, int use_eef, char* eef_name, char* afu_output,
                 ADF_file_rec_s* afu_input, TQ_contour_result_s** contour_result, int output_mode) {
  // Returns before any global is bound or anything is allocated, so nothing needs freeing.
  if (modal_file1 == nullptr || grid_point_list == nullptr || record_index == nullptr || int_options == nullptr ||
      inout == nullptr) {
    return st::kInvalidInput;
  }
  if (output_mode == 1 && contour_result != nullptr) tq_contour_result_create(contour_result);

  bind_modal_state({memory, {modal_file1, modal_file2, modal_file3}, output_file, output_header, op2_units,
                    connection_dof_info, static_load_info, grid_point_list, element_index, element_info, grid_list,
                    node_info, grid_list_length, node_info_length, record_index, normal_mode_count, kind2_mode_count,
                    kind3_mode_count, node_count, element_count});
  Xafu_input = afu_input;
  Xafu_output = afu_output;
  XpMaterialData = materials;
  Xpts_select_resp = selected_points;

  // These are reset because the destructors and hand_over_plot_records free whatever these globals
  // hold. A previous call's freed pointers or record count must not be freed or handed over a
  // second time.
  Xrecord_number = 0;
  Xrecord_number_store = 0;
  Xrecord_eval_index = 0;
  Xistat = 0;
  Xfunction_result = nullptr;
  Xpts_location = nullptr;
  Xnodelist = nullptr;
  Xelemlist = nullptr;

  // Declared before the first allocation, so the early return below still frees everything made so
  // far.
  CallArrays arrays;
  // The element lookups search the first element_count entries of the
  // element information (the reference element one past them): a table the
  // host made for another selection is completed into one of this selection.
  int info_status = 0;
  arrays.element_info = vorsk::model::selection_element_info(modal_file1, element_info, element_ids, element_count,
                                                             int_options[280], &info_status);
  if (info_status != 0) return info_status;
  // Without a table of the call's own, the host's element information bound above stays in use.
  if (arrays.element_info != nullptr) Xeleinfo = arrays.element_info;
  // At least one float is allocated, so a normal_mode_count of 0 still gets a buffer of 1.
  Xmodal_mass = static_cast<float*>(SM_calloc(static_cast<size_t>(std::max(normal_mode_count, 1)), sizeof(float)));
  if (output_mode == 1 && contour_result != nullptr) Xcontour_result = *contour_result;
  int_options[299] = output_mode;
  // Allocated only when the host passed selected points and int_options[44] is positive. Otherwise
  // Xpts_location stays null.
  if (selected_points != nullptr && int_options[44] > 0) {
    Xpts_location = static_cast<int*>(SM_calloc(static_cast<size_t>(int_options[44]), sizeof(int)));
  }
  // The ids are copied only when int_options[100] is 1; otherwise both lists stay null.
  if (int_options[100] == 1) {
    Xnodenum = node_count;
    Xelemnum = element_count;
    Xnodelist = copy_ids(node_ids, node_count);
    Xelemlist = copy_ids(element_ids, element_count);
  }
  Xgridgeom = modal_file1->grid_geometry;

  ModalLists lists(modal_file1);
  NameBuffers names(eef_name);
  // When neither flag is 1, *inout keeps the value the host passed in.
  if (use_eef == 1) *inout = 1;
  if (create_eef == 1) *inout = 0;  // creating wins over using

  // The record starts afresh; a label that a step run outside an evaluation
  // left in it is freed, not dropped.
  TQ_SOLVE_progress_callback_data_s& progress = TQ_SOLVE_callback_data;
  TQ_SOLVE_free_progress_callback_data(&progress);
  TQ_SOLVE_init_progress_callback_data(&progress);
  progress.title = SM_sprintf("%s", "Performing Evaluation...");
  progress.label = SM_sprintf("%s", "Performing");
  // Estimated after *inout is settled, so the step count matches whether the EEF is created or
  // used.
  progress.total = tq_estimate_progress_steps(evaluation_type, node_count, element_count, normal_mode_count,
                                              element_ids, *inout, event_ints, int_options);
  CALLBACK_call_list(TQ_SOLVE_begin_reason, &progress);

  int status = st::kStoreAllocation;
  if (names.complete()) {
    status = evn_entry(memory, &memory_length, node_ids, element_ids, event_ints, record_ints, event_floats,
                       record_floats, int_options, float_options, inout, &evaluation_type, &create_eef, &use_eef,
                       &names.buffers[0], &names.buffers[1], output_mode);
  }

  // The records are handed over even when evn_entry failed, and before the end callback.
  hand_over_plot_records();
  notify_loaded_file(afu_output);
  // A cancel request is passed back to the host in int_options[294].
  if (progress.cancel != 0) int_options[294] = progress.cancel;
  CALLBACK_call_list(TQ_SOLVE_end_reason, &progress);
  TQ_SOLVE_free_progress_callback_data(&progress);
  // The status is either evn_entry's result or the allocation code. The locals' destructors then
  // free the call's buffers, lists and arrays.
  return status;
}

}  // extern "C"
