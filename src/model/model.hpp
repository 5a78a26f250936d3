// Model access: the modal OP2 set-up, the per-record result reads, the
// element and node lookups of the modal files, units and function records.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "grafel/grafel.h"
#include "marnu/marnu.h"
#include "quillet/quillet.h"
#include "quillet/result_index.h"
#include "vorsk/op2.h"
#include "vorsk/output.h"
#include "vorsk/types.h"
#include "vorsk/units.h"

extern "C" {

// ---- set-up and modal-file queries ---------------------------------------
// Allocates a zeroed record-position index and stores it through the pointer; 0.
int op2_rec_pos_num_create(TQ_OP2_rec_pos_num_s** index);
// 0 when the file holds records of the kind, else 3801011.
int op2_check_modes_present(OP2_file_control_s* control, int kind);

// ---- per-record reads -----------------------------------------------------
// One record's values of a point of the modal file. read_mode 1: nodal
// results of the grid at 0-based grid-list position `point`; 3: element
// results of the element at 0-based position `element` of the result code's
// element index, at the node whose id is `point`; 4: grid point force of the
// (grid `point`, element `element`) pair of Xgpf_point_list. data_type 2
// writes count floats, 5 count (value, 0) pairs; values must hold 16 floats
// (complex element forces). A point without output in the record gives count 0
// and status 0; a failed read gives count 0 and the read's status. The seven
// arguments after values are not read.
void DURDOP2(OP2_file_control_s* control, const int* record, const int* code, const int* read_mode,
             const int* point, const int* element, const int* data_type, int* count, float* values,
             const void* unused10, const void* unused11, const void* unused12, const void* unused13,
             const void* unused14, const void* unused15, const void* unused16, int* status);

// Element results of one node: reads the words of the element whose id is
// *element at node *node_id (index Xelemndidx of the current element's node
// list Xelemndlist) for record record_pair[1] and rewrites the first six into
// the node's 6-vector. values must hold kElementReadFloats floats. Returns 0,
// 3801001 without a file control or result reader, or the read's status.
int op2_read_element_results(OP2_file_control_s* control, const void* unused, const int* element,
                             const int* node_id, const int* code, const int* record_pair,
                             int* count, float* values);

// ---- element and node lookups ----------------------------------------------
// Element information of one element of Xeleinfo (Xnmevlem entries) or, with
// no table, of file #1. Mode 2: all nodes and the order; other modes: the
// corner nodes. Outputs stay unchanged for an element that is not in the table.
void DUELINF(const void* context, const void* unused2, const int* element_id, int* dimension,
             void* unused5, int* node_count, const int* mode, int* node_list,
             const int* copy_flag, void* unused10, int* element_type, int* order, int* status);
// As DUELINF over Xnmevlem + 1 entries (the appended reference element too).
void DUELIN1(const void* context, const void* unused2, const int* element_id, int* dimension,
             void* unused5, int* node_count, const int* mode, int* node_list,
             const int* copy_flag, void* unused10, int* element_type, int* order, int* status);
// Corner nodes, dimension code and type of one element of the table (or of the
// file when the table is null). 0, or the file read's status.
int op2_ele_corner_info(OP2_file_control_s* control, const OP2_ele_info_s* table, int n,
                        int element_id, int* dimension, int* corner_count, int* unused7,
                        int* node_list, int copy_flag, int* unused10, int* element_type,
                        int* unused12);

// Node list of a set of elements; the list is allocated by the OP2 library
// and freed by the caller with SM_free. The status is written only on failure.
void DUGNLIS(OP2_ele_info_s* table, int* unused1, int* unused2, const int* element_ids,
             const int* count, int** node_list, int* node_count, int* status);

// One component (1-6) of six force and moment values.
void DUNDFRC(const void* context, const void* unused, const int* component, const float* values,
             float* out, int* status);

// ---- function-file records ---------------------------------------------
// File of excitation record k of the table that the quantity code selects.
void EVN_EXCT_AFUNAME(const int* context, const int* quantity, const int* event, const int* k,
                      const char** reference, int* status);
// Points first .. first + n - 1 of a function (part 1 abscissas, 2
// ordinates) in the given unit system; type > 4 asks complex pairs.
void afu_read_excitation_function(const int* record, const int* first, const int* n, const int* type,
                                  float* values, const int* part, int* status, const GRAFEL_op2_unit_s* units,
                                  const char* file);
int afu_get_record_data(const int* record, const int* first, const int* n, const int* type, float* values,
                        const int* part, int* unused, const char* file);
int afu_get_record_header(const int* record, int* control, int* companion, int* unused1, int* unused2,
                          const char* file);
int afu_convert_units(const int* quantity_word, const int* qualifier, const int* from, const int* to,
                      const int* n, float* values);
int afu_convert_typed_units(const int* kind, const int* form, const int* quantity_word, const int* qualifier,
                            const int* from, const int* to, const int* n, float* values);
void afu_set_unit_info(GRAFEL_unit_info_s* info, const int* type, const int* unit, const int* kind);
int afu_write_function_record(int* unused1, const int* mode, int* control, int* companion, const float* values,
                              int* unused2, int* unused3, const char* file);
int afu_fill_adf_header(const int* control, const int* companion, MRN_adf_header_s* header);
int afu_record_label(const int* control, const int* companion, const char* suffix, char** label);
int afu_build_plot_record(const MRN_adf_header_s* header, const float* values, int* unused,
                          GRAFEL_arr_record_s* record);

// ---- function-record headers and labels ---------------------------------
void DUFHDCR(const int* kind, int* scratch, const int* quantity, const int* spacing, const int* word6,
             const int* component, const float* position, const int* reference_node, const int* reference_direction,
             const int* points, const float* first, const float* step, int* unused1, int* unused2, int* control,
             int* companion, const int* reference_element, const int* recovery, const GRAFEL_op2_unit_s* units,
             int* status);
// Label of a component (host memory, SM_free), or null.
char* tq_component_label(const int* context, const int* quantity, const int* id, const int* component,
                         const int* element_part, const int* recovery);
void afu_set_label_pair(const int* context, const int* quantity, const int* id1, const int* component1,
                        const int* id2, const int* component2, int* control, int* companion, const int* element1,
                        const int* recovery1, const int* element2, const int* recovery2, int* status);
void DUFINF1(const int* control, const int* what, int* result, int* status);

// ---- output OP2 file and contour results -----------------------------------
// Allocates header data with both pointers null and stores it; 0.
int op2_add_data_create(TQ_OP2_add_data_s** data);
// Allocates an empty in-memory contour result and stores it; 0.
int tq_contour_result_create(TQ_contour_result_s** result);
// Writes result matrix *matrix (one column per id, values of node k at step s
// from row (k x S + s) x w + 1) as result blocks of the output file, or into
// Xcontour_result when option field 300 is 1. analysis: the event's analysis
// kind (1-5); type: 1 contours, 2 strength, 21 RMS, 22 crossing rates, 31
// peaks; kind: the result kind of the type. Returns 0, 3802519 (no header
// data, a failed write), 3802535 (no result matrix) or 5309 (unknown kind).
int op2_write_result_datablocks(OP2_file_control_s* output, OP2_file_control_s* modal, TQ_OP2_add_data_s* data,
                                const OP2_ele_info_s* table, const float* steps, const int* step_count,
                                int* memory, const int* matrix, const int* analysis, const int* type,
                                const int* kind, const int* count, const int* ids);

// ---- element frames and coordinate systems ----------------------------------
// Relative comparison of the frame rules (single precision).
bool approx_equal_rel(float a, float b);
// Family, shape and order of a descriptor id (11-232); 0 or 2206 (all 0).
int elem_descriptor_lookup(int id, int* family, int* shape, int* order);
// Element frame (rows x, y, z in basic) from node coordinates in descriptor
// order; the identity with status 2206, 4 or 1 on failure.
void elem_csys_from_geometry(int mode, int descriptor_id, const float* coordinates, float frame[3][3], int* status);
// Descriptor id of a NASTRAN element type (flag 2: parabolic form); 0 for none.
int nastran_type_to_descriptor(int nastran_type, int flag, int node_count);
// Bisector frame of a quadrilateral from its four corners (x, y, z each); 0.
int quad_bisector_frame(const float* corners, float frame[3][3]);
// x and y components of dX/dxi and dX/deta of an eight-node quadrilateral
// (nodes in NASTRAN order) at (xi, eta).
void quad8_tangents_at(const OP2_node_info_s* nodes, double xi, double eta, double dxi[2], double deta[2]);

// Transformation of an element's results into the output system of an option.
void DUELINT(const void* context, const void* unused2, const int* option, const int* element_id, const int* point,
             int* node_count, int* dimension, void* unused8, void* unused9, float* matrix, int* status);

// ---- node data ---------------------------------------------------------------
void DUNDINF(const void* context, const int* code, const int* query, const int* node_id, void* out, int* status);

}  // extern "C"

namespace vorsk::model {

// Axes (rows, in basic) of the displacement system of a grid of the modal
// file at the grid, whatever the output options; the identity when the grid
// has none or the toolkit cannot answer.
void grid_displacement_axes(int node_id, double matrix[3][3]);
// Forgets the reader of the modal file that the node queries keep for the
// evaluation call (called when the call ends).
void forget_modal_reader();

// The element information an evaluation of the `count` elements `ids` looks
// them up in. The lookups search the first `count` entries of the host's
// table (and the reference element one entry past them): a table made for
// another selection (an earlier request's, or all of a host's requests')
// would hide elements, and one made for more elements holds another element
// one entry past them. Returns null when `table` is null, or when `reference`
// is not above 0 and the first `count` entries hold every selected element
// (the host's table is used as it is); else a new table (SM_alloc, the
// caller frees it with SM_free) of count + 1 entries: the selected elements
// in their order, each copied from the host's entries where they hold it,
// else read from `file`, then the reference element (when above 0, read from
// `file`) or a cleared entry. *status: 0, or
// 3081 when memory runs out (null returned).
OP2_ele_info_s* selection_element_info(OP2_file_control_s* file, const OP2_ele_info_s* table, const int* ids,
                                       int count, int reference, int* status);

// ---- in-memory contour result (contour_result.cpp) --------------------------
inline constexpr int kBarType = 34;
// Floats of one node's values at one step (complex shell resultants).
inline constexpr int kMaxNodeFloats = 16;

size_t contour_entry_size(int slot);
bool contour_node_table(int slot);
// Makes the result hold `steps` step records, keeping the entries of the
// steps it already has; false when memory runs out.
bool contour_result_resize(TQ_contour_result_s* result, int steps);
void tq_contour_record_clear(TQ_contour_step_s* record);
// (Re)allocates the cleared entry array of a table for n entries and sets the
// record's node or element count; false when memory runs out.
bool tq_contour_record_alloc_table(TQ_contour_step_s* record, int slot, int n);
// Puts `table` (n node entries and a cleared one, from SM_alloc) into the
// record in place of the old table of the slot, and sets the node count.
void contour_record_adopt_node_table(TQ_contour_step_s* record, int slot, void* table, int n);
// Stores the id of entry k; element forces also get their `nodes` node entries.
bool tq_contour_entry_set_id(TQ_contour_step_s* record, int slot, int k, int id, int nodes);
// Stores the values of entry k (of its node `node` for element forces):
// stress and strain permuted, complex strain energy as its modulus.
void tq_contour_entry_set_values(TQ_contour_step_s* record, int slot, int k, int node, int node_id,
                                 std::span<const float> values, bool complex_data);
// Sets how many floats the writer reads ahead from the result matrix (at
// least one step of all items is read at a time); returns the previous value.
size_t set_contour_cache_floats(size_t floats);
// A result matrix held in memory as the store would hold it: `columns`
// columns of `rows` values of `data_type` (real or complex single), one
// column after the other.
struct ResultColumns {
  const float* values = nullptr;
  int rows = 0;
  int columns = 0;
  int data_type = 0;
};
// The node tables of a contour going to the in-memory result, filled one
// node at a time as its column of the result matrix comes, and put into
// Xcontour_result when complete: what op2_write_result_datablocks would make
// of the same columns, without the matrix. Tables not put are freed.
class NodeContourTables {
 public:
  // The tables for `items` nodes over `steps` steps, or null when the
  // library's writer would not store this contour as node tables in memory
  // (or memory runs out): the caller then goes through the result matrix.
  // analysis, type, kind, data_type: as the writer is given them.
  static std::unique_ptr<NodeContourTables> open(TQ_OP2_add_data_s* data, int analysis, int type, int kind,
                                                 int data_type, int steps, int items);
  NodeContourTables(const NodeContourTables&) = delete;
  NodeContourTables& operator=(const NodeContourTables&) = delete;
  ~NodeContourTables();
  // Adds the next node: its id and its column as the result matrix holds it.
  void put(int id, const float* column);
  // Puts the tables of the nodes added into the contour result, with the
  // step values; 0 or 3802519.
  int finish(const float* step_values);

 private:
  NodeContourTables() = default;
  void flush();
  std::vector<unsigned char*> tables_;
  // The entries of the nodes added since the last flush, step by step: the
  // tables are written a run of nodes at a time.
  std::vector<unsigned char> runs_;
  size_t pending_ = 0;
  size_t block_ = 1;
  int slot_ = 0;
  size_t size_ = 0;      // bytes of an entry
  size_t per_step_ = 0;  // floats of one node at one step in a column
  size_t count_ = 0;     // floats of an entry's values
  bool complex_ = false;
  size_t added_ = 0;
  size_t items_ = 0;
};

// op2_write_result_datablocks with the result matrix read from `source`
// instead of the store; the same statuses (5309 for a source of another type).
int op2_write_result_columns(OP2_file_control_s* output, TQ_OP2_add_data_s* data, const OP2_ele_info_s* table,
                             const float* steps, int step_count, const ResultColumns& source, int analysis, int type,
                             int kind, int count, const int* ids);
// Bars: the values after one (real) or two (complex) leading zeros.
void op2_pack_line_element_values(int element_type, int format_code, std::span<float> values);
// The values of one stress recovery point (1-4) of a rod, beam or bar.
void op2_pick_line_element_point(int element_type, int entry_code, bool complex_data, int point,
                                 std::span<float> values);

// Nodes the frame of a descriptor reads (0: the frame takes no such element).
int descriptor_node_count(int descriptor_id);

// Rows of the known-unit table.
struct KnownUnit {
  int quantity;
  int unit;
  double scale;
  double offset;
  int length_system;
  int mass_system;
  int temperature_system;
  int time_unit;
};
std::span<const KnownUnit> known_unit_table();

// Converts every stride-th value in place (scale and offset in double):
// 1 when converted, 0 when the units do not match or the conversion is the identity.
int convert_values(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, std::span<float> values,
                   size_t stride);
int convert_values(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, std::span<double> values,
                   size_t stride);

// Logical unit of a function file that the host has loaded, -1 when none.
int loaded_file_unit(const char* file);

// Points first .. first + n - 1 of an excitation function, ordinates and
// abscissas from one look-up and read of the record: each as
// afu_read_excitation_function gives it (part 2 into ordinates, part 1 into
// abscissas) and with the status of the two reads made one after the other.
int read_excitation_points(int record, int first, int n, int type, float* ordinates, float* abscissas,
                           const GRAFEL_op2_unit_s* units, const char* file);

// While a RecordAppends lives on a thread, the function records that thread
// writes to the output file are appended by a writer thread of its own, in
// call order, while the caller goes on with the next function. Everything
// else about a record (its number, label and stamp, the file's creation, the
// plot copy, the load notices) stays on the calling thread. The first append
// that fails ends the appends: the records queued after it are dropped, and
// the record writer returns that failure to every later call. Without one, or
// when no thread can be started, records are appended at once.
class RecordAppends {
 public:
  RecordAppends();
  ~RecordAppends();  // waits for every queued append
  RecordAppends(const RecordAppends&) = delete;
  RecordAppends& operator=(const RecordAppends&) = delete;

  // Waits until every queued append is done or dropped.
  void finish();

  // For the record writer: the appends active on this thread (null: none)
  // and their writer (null: none; `start`: start it unless none can be).
  struct Writer;
  static RecordAppends* active();
  Writer* writer(bool start);

 private:
  bool owner_ = false;  // an inner one on the same thread leaves the outer one in charge
  bool unavailable_ = false;
  std::unique_ptr<Writer> writer_;
};

// The writer's status of a background append that failed, handed out once
// (0: none, or no appends active on this thread). The finished appends'
// load notices are sent first.
int take_append_failure();

// Whether evaluations append in the background; returns the previous setting.
bool set_background_appends(bool on);

// Floats an element-result read may write (the OP2 library's bound).
inline constexpr int kElementReadFloats = 64;
// Words of a read that the rewrite into a node's 6-vector may take.
inline constexpr int kRewriteWords = 9;

// Result-code groups of the element-result reads.
enum class ResultGroup { kStress, kForce, kSingleValue, kOther };
ResultGroup result_group(int code);

// Rewrites the first six words of one node's element-result words into the
// node's 6-vector for the element type and result group (first_node: the node
// is the element's first). words must hold at least kRewriteWords floats.
void rewrite_element_vector(int nastran_type, ResultGroup group, bool first_node,
                            std::span<float> words);

}  // namespace vorsk::model
