// Result requests: creation, evaluation and storage of results.
//
// Work-store offsets. Every offset that the creators hand out (block offsets
// of the request record, the node and element list offsets) is the 0-based
// index into Xdstore that DSTALLO returns: a block of `count` words at
// `offset` covers Xdstore[offset] .. Xdstore[offset + count - 1].
//
// Progress. Every item loop of the evaluators reports through one
// vorsk::ItemProgress (base/base.hpp) made with the loop's message and a
// divisor of 100 (200 for strength values), stepped once per entry before the
// entry is evaluated; a true answer ends the loop with status 0 and nothing
// written for its kind.
//
// Recovery. The evaluators call the recovery, the result inquiry and the
// contour writer only through recovery_seam() below.
#pragma once

#include <functional>
#include <vector>

#include "base/base.hpp"
#include "model/model.hpp"

extern "C" {

// Component code 1dddddd: its six digits become six flags; count := the
// number of flags > 0. Codes below 1 000 000 give no flags.
void evn_decode_component_code(int code, int* count, int* flags);

// ---- the request record an event-kind driver holds ---------------------------

// A count and ten entries in fixed positions: a selected entry adds 1 to the
// count and holds its request value.
struct evn_contour_request_list {
  int count;
  int entries[10];
};

// The requests of one evaluation, cleared to zero before the creators run.
// Slot k (from 1) of the counts and offsets is the result type k of the
// function creators; for response contours slots 1-8 are the contour kinds
// and slot 10 the output-point list. Offsets are work-store offsets.
struct evn_request_record {
  int counts[20];
  int offsets[20];
  evn_contour_request_list contours;
  int node_list_offset;
  int node_count;
  int element_list_offset;
  int element_count;
  int position_list_offset;
  int saved_count;
};

// ---- output point range ------------------------------------------------------------
// The output points of a contour or fatigue request over the event's abscissa
// (spacing 1 even, 0 listed in matrix 100): first, last and increment, also
// published in Xirdpnt ((-1, -1, 1) for every point). start_end: the event's
// start and end; step_out: the step used; range: the range used (or the single
// point twice); mode: in/out, the method read from the options.
void EVNRNGE(const int* context, int* memory, const int* event, const int* spacing, const int* steps,
             const float* start_end, const float* step, int* first, int* last, int* increment, float* step_out,
             float* range, int* mode, int* status);

// ---- creators ------------------------------------------------------------------
// Response contours at selected points (type 1): point-flag blocks per kind
// and the output-point list, left on the work store for the caller's mark.
void EVNCRER(const int* context, int* memory, const int* event, int* counts, int* offsets, int* status);
// Strength (type 2), fatigue (3, 4), random contours (21, 22) and peak
// contours (31): the contour request list.
void EVNCRES(const int* context, int* ignored, const int* event, int* list_count, int* entries, int* status);
void EVNCRFA(const int* context, int* memory, const int* event, int* list_count, int* entries, int* status);
void EVNCRRS(const int* context, int* ignored, const int* event, int* list_count, int* entries, int* status);
void EVNCRSP(const int* context, int* ignored, const int* event, int* list_count, int* entries, int* status);
// Node functions (type 11) of the current pass; the node count is in/out.
void EVNCRNF(const int* node_ids, const int* context, int* memory, const int* event, int* counts, int* offsets,
             const int* node_list_offset, int* node_count, int* status);
// Element functions (type 16) of the current element; advances Xifunelm.
void EVNCREF(const int* element_ids, const int* context, int* memory, const int* event, int* counts,
             int* offsets, const int* element_list_offset, const int* position_list_offset, int* element_count,
             int* saved_count, int* status);
// Transfer-function (91, 92) and transmissibility (93, 94) function records.
void EVNCRNFRF(const int* node_ids, const int* element_ids, const int* context, int* memory, const int* event,
               int* counts, int* offsets, const int* list_offset, const int* position_list_offset,
               int* element_count, int* saved_count, const int* evaluation_type, int* status);
void EVNCRNTR(const int* node_ids, const int* element_ids, const int* context, int* memory, const int* event,
              int* counts, int* offsets, const int* list_offset, const int* position_list_offset,
              int* element_count, int* saved_count, const int* evaluation_type, int* status);
// Modal functions (type 13).
void EVNCRMF(const int* context, int* memory, const int* event, int* counts, int* offsets, int* status);

// ---- evaluators ------------------------------------------------------------------
// Response functions of one result type (slot); the function count is in/out
// and ends lowered by the functions that produced nothing.
void EVNEFUN(const int* context, int* memory, const int* result_type, const int* event, int* function_count,
             const int* header_blocks, int* status);
void EVNEFUR(const int* context, int* memory, const int* result_type, const int* event, const int* random_method,
             int* function_count, const int* header_blocks, int* status);
// Stress (kind 3) or strain (4) of the selected elements; random 1 or 0.
void evn_eval_stress_strain(const int* context, int* memory, int kind, int random, const int* event,
                            int* function_count, const int* header_blocks, int* status);
// Response contours of one contour kind (1-8) at the output points.
void EVNERSP(const int* context, int* memory, const int* kind, const int* event, const int* point_count,
             const int* point_flags, const int* point_numbers, const int* element_ids, const int* element_count,
             const int* node_ids, const int* node_count, int* status);
// Copies the block of one recovery (V rows, one column per output point) into
// column `column` of the target at result point `result_point` (rows from
// (result_point - 1) * V * N, N the output point count). The item is not read.
void EVNSTER(const int* context, int* memory, const int* source, const int* item, const int* point_flags,
             const int* point_numbers, const int* values_per_point, const int* point_count, const int* result_point,
             const int* column, const int* target, int* status);
// Random (RMS, level-crossing rate), peak and response-spectrum contours of
// one peak kind (1-5) over one item list: node kinds 1, 2 take the node list,
// element kinds 3-5 the element list.
void EVNERRS(const int* context, int* memory, const int* kind, const int* event, const int* point_count,
             const int* request_flags, const int* item_ids, const int* item_count, const int* random_output,
             int* status);
void EVNEVPK(const int* context, int* memory, const int* kind, const int* event, const int* point_count,
             const int* request_flags, const int* item_ids, const int* item_count, int* status);
void EVNERPK(const int* context, int* memory, const int* kind, const int* event, const int* point_count,
             const int* request_flags, const int* item_ids, const int* item_count, int* status);
// Peak over the event of one component of a response matrix (V rows, one
// column per point of the event); element id 0 for a node. values[0] gets the
// peak, value count and values per output point become 1.
void EVNCAPK(const int* context, int* memory, const int* kind, const int* request_flags, const int* matrix,
             const int* point, const int* element_id, int* value_count, const int* component, float* values,
             const int* rows, int* values_per_point, int* status);
// Writes values per point x N values into column `column` of the matrix from
// row (block - 1) * n + 1 (real single). EVNSTVE is the same under its own name.
void EVNSTPK(const int* context, int* memory, const float* values, const int* point, const int* request_flags,
             const int* values_per_point, const int* point_count, const int* block, const int* column,
             const int* matrix, int* status);
void EVNSTVE(const int* context, int* memory, const float* values, const int* point, const int* request_flags,
             const int* values_per_point, const int* point_count, const int* block, const int* column,
             const int* matrix, int* status);
// Strength contours of a time or frequency, random and response-spectrum event.
void EVNESTR(const int* node_ids, const int* element_ids, const int* context, int* memory, const int* event,
             int* request_count, int* request_list, int* status);
void EVNESRR(const int* context, int* memory, const int* event, int* request_count, int* request_list,
             const int* element_ids, const int* element_count, int* status);
void EVNESPK(const int* context, int* memory, const int* event, int* request_count, int* request_list,
             const int* element_ids, const int* element_count, int* status);

// ---- function records --------------------------------------------------------------
// Read check of the event header (fields 1-41 of header 1, field 6 of header 3).
void EVNSFIL(const int* context, const int* event, int* scratch, int* status);
// Stores "<id><component><layer>" (id only when > 0) in text field 2003.
void evn_function_label(int id, int component, int layer, int* header, int* second, int* status);
// Writers of one function record from a result matrix. EVNSTFU restores the
// component before it returns and overwrites the direction (three doubles)
// with the axis of a component 1-6. A complex node function of component 11
// (the translation's magnitude) holds the peak length of Re(u e^{it}) over a
// cycle with the phase -t of the peak instant at which the displacement's
// largest component (the first of equal ones) is positive: a motion along one
// axis gives that component itself.
void EVNSTFU(const int* context, int* memory, const int* matrix, const int* id, int* component, double* direction,
             int* header, int* second, int* status);
void EVNSTMF(const int* context, int* memory, const int* matrix, const int* column, int* header, int* second,
             int* status);
void EVNSTFR(const int* context, int* memory, const int* matrix, const int* column, const int* element_id,
             const int* node_id, const int* mode_ordinal, int* header, int* second, int* status);
// Orders count triples (index, re, im) by descending magnitude, equal
// magnitudes in their order, then the first keep by ascending index.
void evn_sort_by_magnitude(float* triples, int count, int keep);
// Divides a function by the complex reference (re, im); layout 1 values only,
// 0 with abscissa. A reference of 0 in both parts changes nothing.
void evn_scale_function(int layout, int complex_flag, int count, const float* reference, float* values);

// ---- strength values and the fatigue and strength option record ------------------
// EVNSTMT: copies the whole input matrix (rows x columns, real single) into
// column j of the output matrix from row (k - 1) rows columns + 1.
void EVNSTMT(const int* context, int* memory, const int* input, const void* unused, const int* entry,
             const int* rows, const int* columns, int k, int j, int output, int* status);
// Strength values of one location from its stress histories (six values per
// stress point, one column per step) into the two result matrices.
void EVNCASF(const int* context, int* memory, const void* unused1, const int* values_per_point,
             const int* measure, const int* stress_matrix, const int* element_id, int kind_word,
             const void* unused2, const void* unused3, const int* switches, const int* results,
             const int* replication, const int* expected_rows, int* status);
// Strength values of peak values that are already scalar.
void EVNPKSF(const int* context, int* memory, const void* unused1, const void* unused2, const int* measure,
             const float* values, const void* unused3, const void* unused4, const void* unused5,
             const int* switches, const int* results, const int* result_rows, const int* value_count,
             int* status);
// b := |a| (types 2, 4) or the modulus of each complex value (5, 6) of count
// words; other types write nothing.
void evn_abs_by_type(const float* a_s, const double* a_d, const float* a_c, const double* a_z, int count, int type,
                     float* b_s, double* b_d, float* b_c, double* b_z);
// The fatigue material record (32 floats) of a fatigue material number.
void evn_get_fatigue_material(const int* context, void* x, const int* number, float* record, int* status);
// Fills Xfatopt for the current evaluation type.
void EVNFATV(const int* context, const void* unused, const int* fatigue_argument, int* status);
// The 60-int fatigue and strength option record of the option fields.
void EVNFATO(const int* context, const void* unused, const int* fatigue_argument, int* record, int* status);
// 0 when the material record (32 floats) holds what the option record's method
// needs, else 5305.
void evn_check_fatigue_material(const int* record, const float* material, int* status);

// ---- the measuring area -----------------------------------------------------------------
// M = W S^T (row by row): W the orientation of the measuring system (option
// reals 181-189), S the stress system of the element at the point.
void evn_stress_to_basic(const int* context, int element_id, int point, int result_class, float* matrix,
                         int* status);
// Gauge-leg readings of the in-plane components (xx, xy, yy; complex: pairs)
// by leg layout 0-3; tensor code 2 stress, 3 strain.
void evn_remap_stress_components(int layout, int tensor_code, int data_type, const float* in, float* legs);
// Per-mode tensors of the area (rows: B tensors of six components; one column
// per mode of the set) into `table`, averaged over the points the recovery
// serves. Mode set 1 normal modes, 2 enforced motions.
void evn_element_stress_tables(const int* context, int* memory, const int* event, int component_code, int mode_set,
                               int element_list, int option, const int* normal_modes, const int* enforced,
                               const int* table, int* rows_out, int* tensors_out, int* status);
// One point of a deterministic area (function index 1 for its first point):
// recovers the element's tensor at the point into the result matrix, adds
// its in-plane components in the measuring system to the area's running
// sum and, at the area's last point, writes the averaged function.
void evn_stress_strain_phased(const int* context, int* memory, const int* event, int component_code, int element_id,
                              int result_class, int node_count, int point, int component, int recovery_option,
                              const int* result_matrix, int* header, int* second, int function_index,
                              const int* switches, int* status);
// The response PSD of the area of a random event, one record per tensor of
// the element point, from the input spectra and each input's transfer
// functions to the area's averaged tensors.
void evn_stress_strain_values(const int* context, int* memory, const int* event, int component_code,
                              int element_list, int component, int recovery_option, int* header, int* second,
                              const int* switches, int* status);

// ---- clean-up on an error exit ------------------------------------------------------
void evn_clear_request_flags(const int* context, const int* event, int* counts, int* offsets, int* status);
void evn_count_down_requests(const int* context, const int* event, int* list_count, int* entries, int* status);
void evn_release_requests(const int* context, const int* event, int* counts, int* offsets, int* status);

}  // extern "C"

namespace vorsk::requests {

// Words of one function header block: the header and its second part.
inline constexpr int kHeaderBlockWords = 256;
inline constexpr int kHeaderWords = 128;

// Integer words of the work store from a block offset.
inline int* store_ints(int offset) { return reinterpret_cast<int*>(Xdstore + offset); }

// Store mode of the record writer from option fields 61 and 62: (-1, 0) 1,
// (0, 0) 3, (0, -1) 2, any other pair 0.
int store_mode(int field61, int field62);

// Reports the record writer's result as the function writer `name` does
// (-1 and -2: 5309; others passed on) into status; nothing when it is 0.
void examine_record_write(const char* name, int result, int* status);

// ---- the recovery seam --------------------------------------------------------------
// Every evaluator of result requests reaches the recovery, the creators' result
// inquiry and the contour writer through this table, never directly, so that a
// test can script matrix 999, the value blocks and the statuses. The table
// starts out with the library's own routines; later evaluators add their
// recovery routines here.
using DeterministicRecovery = void (*)(const int* context, int* memory, const int* event, const void* unused,
                                       const int* code, const int* selector, const int* id, const int* node_count,
                                       const int* node_ids, const int* result_class, const int* option,
                                       const int* value12, const int* value13, const int* value14,
                                       const double* cosines, const int* result, int* rows, int* status);
using RandomRecovery = void (*)(const int* context, int* memory, const int* event, const int* code,
                                const int* conversion, const int* output, const int* element_id,
                                const int* element_points, const int* node_id, const int* element_class,
                                const int* selection, const int* component, const int* option, const int* matrix,
                                float* values, float* direction, int* rows, int* status);
using SpectrumRecovery = void (*)(const int* context, int* memory, const int* event, const int* code,
                                  const int* method, const int* element_id, const int* node_count,
                                  const int* node_id, const int* result_class, const int* component,
                                  const int* coordinates, float* values, int* count, int* status);
using ResultInquiry = void (*)(const int* context, const int* event, const int* quantity, const int* component,
                               int* count, int* records, int* descriptor, int* status);
using ContourWriter = int (*)(OP2_file_control_s* output, OP2_file_control_s* modal, TQ_OP2_add_data_s* data,
                              const OP2_ele_info_s* table, const float* steps, const int* step_count, int* memory,
                              const int* matrix, const int* analysis, const int* type, const int* kind,
                              const int* count, const int* ids);
using ModalPsdRecovery = void (*)(const int* context, int* memory, const int* event, const int* i,
                                  const void* unused5, const int* j, const void* unused7, const int* mode,
                                  const void* unused9, const int* matrix, float* buffer, int* status);

struct RecoverySeam {
  DeterministicRecovery deterministic;  // EVNRSPN: time and frequency events into a result matrix
  RandomRecovery random;                // EVNRSPR: RMS values and crossing rates into a value block
  SpectrumRecovery spectrum;            // EVNRSPS: combined peaks of a response-spectrum event
  ResultInquiry inquire;                // EVNINQU: the creators' component validation
  ContourWriter write;                  // op2_write_result_datablocks
  ModalPsdRecovery modal_psd;           // EVNRRMD: auto-PSD of one modal coordinate
};

// Bytes of a response contour (matrix 2005) that EVNERSP hands to the
// library's in-memory writer directly; larger ones, and every contour going to
// another writer or to the file, pass through the store. Returns the previous
// bound.
size_t set_contour_handover_bytes(size_t bytes);

// The table in use; a test assigns to it and calls reset_recovery_seam() after.
RecoverySeam& recovery_seam();
void reset_recovery_seam();

// ---- work store of one evaluator call ----------------------------------------------------
// Marks the work store and releases it to the mark when the call ends.
class WorkMark {
 public:
  WorkMark() { DSTMARK(&mark_); }
  ~WorkMark() { DSTREL(&mark_); }
  WorkMark(const WorkMark&) = delete;
  WorkMark& operator=(const WorkMark&) = delete;

 private:
  int mark_ = 0;
};

// A block of `words` words taken from the work store (inside a WorkMark), or
// null when the store cannot hold it.
template <class T>
T* take_words(int words) {
  static_assert(sizeof(T) == sizeof(float));
  int one = 1, size = words, offset = 0, status = 0;
  if (words < 1) return nullptr;
  DSTALLO(&one, &size, &offset, &status);
  if (status != 0) return nullptr;
  return reinterpret_cast<T*>(Xdstore + offset);
}

// ---- the shared skeleton of the strength evaluators ---------------------------------

// Largest number of nodes of an element whose strength values matrix 2005
// holds (rows: checks on x nodes).
inline constexpr int kStrengthNodes = 21;

// One element node of a strength evaluation.
struct StrengthNode {
  int element_id = 0;
  int node_count = 0;  // m
  int node_id = 0;
  int kind_word = 0;
  int measure = 0;  // the stress measure code for the element
};

// What differs between the three evaluators. recover_node forms the node's
// strength values in the result matrices 1004 (yield) and 1005 (ultimate),
// n x 1, and returns 0, -996 (nothing recovered: the element is abandoned),
// 5305 (no valid allowable: the element is ignored) or a failure code.
// write hands matrix 2005 (S step values, S, stored count and ids) to the
// output writer and returns its result.
struct StrengthEvaluator {
  const char* name = "";
  bool beam_measures = false;  // measure + 110 for elements of kind word 1
  bool accepts_node_selection = false;
  std::function<int(const int* context, int* status)> setup;  // evaluator-specific option checks
  std::vector<int> work_matrices;  // deleted on every way out
  std::vector<int> node_matrices;  // deleted before each element node
  std::function<int(const StrengthNode&)> recover_node;
  std::function<int(int* memory, const float* steps, int step_count, int stored, const int* ids)> write;
};

// Walks the element list, stores the strength values of the checks that are
// on in matrix 2005 (check s of node k, 0-based, at row k S + s + 1) and
// writes them; the status as the evaluators return it.
void evaluate_strength(const StrengthEvaluator& evaluator, const int* context, int* memory, const int* event,
                       const int* request_count, const int* request_list, const int* element_ids,
                       int element_count, int* status);

}  // namespace vorsk::requests
