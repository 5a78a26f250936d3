// Response recovery: the per-mode tables that recovery multiplies with the
// modal responses, built from the modal OP2 files into numbered scratch
// matrices, and the converters that bring element records into six-value
// groups.
//
// A per-mode table has one row per value of the requested point (or points)
// and one column per contributing record: column j always belongs to the j-th
// record of the quantity's table that passes the quantity's selection, so
// that column j of every table meets column j of the modal response in the
// product. A record that is skipped (id 0, or an id that its list does not
// hold) leaves its column zero; a table never keeps values of an earlier
// call, because the first column written creates the matrix afresh.
//
// Numbered routines take every argument by address, the status last, and
// report their failures under their own upper-case name (the `_RSF2`
// variants under the name of their first routine). Status -996 (nothing
// solved for this point) is never reported.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "model/model.hpp"
#include "store/store.hpp"

extern "C" {

// ---- nodal tables ------------------------------------------------------------
// Table of a list of points for one quantity (11-19): one column per
// contributing record, the points' values one after another.
void EVNE2MT(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* point_count, const int* point_ids, const int* matrix, int* columns, int* rows, int* status);
// The same for a frequency event with one damping term (1 viscous, 2 structural).
void EVNE2MT_RSF2(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
                  const int* point_count, const int* point_ids, const int* matrix, int* columns, int* rows,
                  const int* damping, int* status);
// Table of one node (components 1, 11, 21, 31), relative to the reference
// node of the options when the evaluation asks for it.
void EVNENMT(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* node_id, const int* matrix, int* columns, int* rows, int* status);
void EVNENMT_RSF2(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
                  const int* node_id, const int* matrix, int* columns, int* rows, const int* damping,
                  int* status);
// Element node forces (component 7): the grid point forces of every node of
// the element, sign reversed, one column per contributing record.
void EVNENMT_ELEM_MODES(const int* flag, int* memory, const int* event, const int* quantity,
                        const int* component, const int* element_id, const int* node_count, const int* node_ids,
                        const int* matrix, int* columns, int* rows, int* status);
void EVNENMT_ELEM_MODES_RSF2(const int* flag, int* memory, const int* event, const int* quantity,
                             const int* component, const int* element_id, const int* node_count,
                             const int* node_ids, const int* matrix, int* columns, int* rows, const int* damping,
                             int* status);

// ---- element tables ------------------------------------------------------------
// Table of one element at one of its nodes (components 2, 4, 5, 6; 3 with
// quantity -18): stress and strain as six-value groups in packed order.
void EVNENM1(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* element_id, const int* node_count, const int* node_id, const void* spare,
             const int* matrix, int* columns, int* rows, int* status);
void EVNENM1_RSF2(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
                  const int* element_id, const int* node_count, const int* node_id, const void* spare,
                  const int* matrix, int* columns, int* rows, const int* damping, int* status);
// target[i] = source[i] in single precision, i < count.
void evn_double_to_float(const double* source, const int* count, float* target);
// Transformed element stress and strain (no source of tensors: -996, or an
// empty table with the alternative source).
void EVNFSMT(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* layout, const int* value7, const int* value8, const int* value9, const int* value10,
             const int* value11, const double* cosines, const int* matrix, int* columns, int* rows, int* status);
// Nodal stress and strain (no source of tensors: rows 0 and no matrix).
void EVNNSMT(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* layout, const int* value7, const int* value8, const int* matrix, int* columns, int* rows,
             int* status);

// ---- element record converters ---------------------------------------------------
// In place on n node groups: the output group of node i (six values, six
// (re, im) pairs for the complex forms) goes to values 6i .. 6i + 5. A
// work-store shortage gives 3081 and leaves the buffer as it was.
void evn_line_point_real(float* buffer, const int* n, const int* sets, const int* point, int* status);
void evn_line_point_complex(float* buffer, const int* n, const int* sets, const int* point, int* status);
void evn_line_copy_real(float* buffer, const int* n, int* status);
void evn_line_copy_complex(float* buffer, const int* n, int* status);
void evn_two_point_select_real(float* buffer, const int* n, const int* option, int* status);
void evn_two_point_select_complex(float* buffer, const int* n, const int* option, int* status);
void evn_two_point_reorder_real(float* buffer, const int* n, int* status);
void evn_two_point_reorder_complex(float* buffer, const int* n, int* status);
void evn_first_set_real(float* buffer, const int* n, const int* sets, const int* set, int* status);
void evn_first_set_complex(float* buffer, const int* n, const int* sets, const int* set, int* status);

// ---- random recovery ------------------------------------------------------------------
// Per-mode shapes of one node or element for a mode set (1 normal modes, 2
// enforced-motion inputs) into the shapes matrix: one row per result row,
// one column per mode of the set.
void EVNRSR3(const int* context, int* memory, const int* code, const int* event, const int* conversion,
             const int* set, const int* element_id, const int* element_points, const int* node_id,
             const int* element_class, const int* selection, const int* component, const int* option,
             const float* frequencies, const int* normal_modes, const int* enforced_inputs,
             const int* frequency_count, float* direction, const int* matrix, int* rows, int* points,
             int* status);
// Response PSD, RMS value or level-crossing rate of every result row of one
// node or element of a random event; EVNRSPR2 (excitation-PSD method) and
// EVNRSPR2_CSD (cross-spectral density to a reference point) take the same
// arguments.
void EVNRSPR(const int* context, int* memory, const int* event, const int* code, const int* conversion,
             const int* output, const int* element_id, const int* element_points, const int* node_id,
             const int* element_class, const int* selection, const int* component, const int* option,
             const int* matrix, float* values, float* direction, int* rows, int* status);
void EVNRSPR2(const int* context, int* memory, const int* event, const int* code, const int* conversion,
              const int* output, const int* element_id, const int* element_points, const int* node_id,
              const int* element_class, const int* selection, const int* component, const int* option,
              const int* matrix, float* values, float* direction, int* rows, int* status);
void EVNRSPR2_CSD(const int* context, int* memory, const int* event, const int* code, const int* conversion,
                  const int* output, const int* element_id, const int* element_points, const int* node_id,
                  const int* element_class, const int* selection, const int* component, const int* option,
                  const int* matrix, float* values, float* direction, int* rows, int* status);
// Transfer functions of input `input` (kind 12 enforced acceleration, 13
// force) to rows first .. first + R - 1 over frequencies start .. start +
// count - 1: out holds count x R complex values, the row index fastest.
void EVNRSFT(const int* context, int* memory, const int* event, const int* kind, const int* input,
             const int* nrows, const int* nm, const int* ne, const float* normal_shapes,
             const float* enforced_shapes, const float* participation, const int* first, const int* R,
             const int* start, const int* count, const float* frequencies, float* out, float* work, int* status);
// Cross-PSD of normal modes i and j (mode 1 into matrix `matrix`, 2 into
// `buffer`, nf complex values).
void EVNRRMD(const int* context, int* memory, const int* event, const int* i, const void* unused5, const int* j,
             const void* unused7, const int* mode, const void* unused9, const int* matrix, float* buffer,
             int* status);
// Cross-PSD of normal mode i (its ordinal in the recovery set) and
// enforced-motion input j.
void EVNRRMDE(const int* context, int* memory, const int* event, const int* i, const int* j, const int* mode,
              const void* unused7, const int* matrix, float* buffer, int* status);

// ---- recovery of one node or element ----------------------------------------------
// result := result + table x (multiplier at the selected output points)
// transposed; the result is created by the first product.
void EVNRUPD(int* memory, const int* table, const int* restricted, const int* multiplier, const int* result,
             int* status);

// The recovery routines of time (EVNRST1-3) and frequency events (EVNRSF2-3):
// context, memory, result code, event, conversion selector, node or element
// id, element node count, node ids, element result class, recovery option,
// three further stress-table values, output direction cosines, result
// matrix, result rows (in/out), status.
#define VORSK_RECOVERY_ARGS                                                                                 \
  const int *context, int *memory, const int *code, const int *event, const int *selector, const int *id,   \
      const int *node_count, const int *node_ids, const int *result_class, const int *option,               \
      const int *value11, const int *value12, const int *value13, const double *cosines, const int *result, \
      int *rows, int *status
void EVNRST1(VORSK_RECOVERY_ARGS);
void EVNRST2(VORSK_RECOVERY_ARGS);
void EVNRST3(VORSK_RECOVERY_ARGS);
void EVNRSF2(VORSK_RECOVERY_ARGS);
void EVNRSF3(VORSK_RECOVERY_ARGS);

// Physical response of one node or element of a time or frequency event
// into the result matrix: picks the recovery routine by analysis kind and
// recovery variant.
void EVNRSPN(const int* context, int* memory, const int* event, const void* unused, const int* code,
             const int* selector, const int* id, const int* node_count, const int* node_ids,
             const int* result_class, const int* option, const int* value12, const int* value13,
             const int* value14, const double* cosines, const int* result, int* rows, int* status);

// Peak response of one node or element of a response-spectrum event by modal
// combination: values out, one per result entity, and their number.
void EVNRSPS(const int* context, int* memory, const int* event, const int* code, const int* method,
             const int* element_id, const int* node_count, const int* node_id, const int* result_class,
             const int* component, const int* coordinates, float* values, int* count, int* status);
// The combinations: absolute sum, square root of the sum of squares and the
// closely-spaced-modes rule (EVNRSS3); complete quadratic and double sum (EVNRSS4).
#define VORSK_COMBINATION_ARGS                                                                                 \
  const int *context, int *memory, const int *code, const int *event, const int *method, const int *element_id, \
      const int *node_count, const int *node_id, const int *result_class, const int *component,                \
      const int *coordinates, const float *peaks, const int *modes, const int *excitations, const int *per_entity, \
      float *values, int *count, int *status
void EVNRSS3(VORSK_COMBINATION_ARGS);
void EVNRSS4(VORSK_COMBINATION_ARGS);

}  // extern "C"

namespace vorsk::recovery {

// ---- codes ------------------------------------------------------------------------
// Table quantities (the record table a table is built from).
inline constexpr int kStaticRecord = -18;    // the extra static result record of the first modal file
inline constexpr int kLoadSets = 11;         // dynamic-force records of load sets
inline constexpr int kForces = 12;           // dynamic-force records
inline constexpr int kEnforced = 13;         // enforced-motion records
inline constexpr int kAllModes = 14;         // active normal modes
inline constexpr int kModesSet2First = 15;   // set-2 normal modes: 15, 16 (velocity), 17 (acceleration)
inline constexpr int kModeVelocity = 16;
inline constexpr int kModeAcceleration = 17;
inline constexpr int kModesSet1 = 18;
inline constexpr int kEnforcedAcceleration = 19;
inline constexpr int kNoSource = 29;         // has no record kind or file: 0 columns
inline constexpr int kReactions = 31;

// Result components (evn_result_component).
inline constexpr int kDisplacement = 1;
inline constexpr int kVelocity = 11;
inline constexpr int kAcceleration = 21;
inline constexpr int kReaction = 31;
inline constexpr int kStress = 2;
inline constexpr int kEnergy = 3;
inline constexpr int kStrain = 4;
inline constexpr int kElementForce = 5;
inline constexpr int kShellResultant = 6;
inline constexpr int kNodeForce = 7;

// Values below this natural circular frequency (rad/s) cannot be divided by.
inline constexpr float kSmallestOmega = 1.0e-6f;

// ---- status of a routine -------------------------------------------------------------
// Sets a routine's status and reports under its name: own codes as kind 3,
// callees' codes as kind 4; quiet codes (-996 and the like) are not reported.
class Report {
 public:
  Report(const char* routine, int* status, bool not_found_is_nothing = false)
      : routine_(routine), status_(status), not_found_(not_found_is_nothing) {
    *status_ = 0;
  }
  int own(int code) const;
  // A callee's failure; with not_found_is_nothing, code 996 becomes -996 unreported.
  int callee(int code) const;
  int quiet(int code) const {
    *status_ = code;
    return code;
  }
  const char* routine() const { return routine_; }

 private:
  const char* routine_;
  int* status_;
  bool not_found_;
};

// ---- the event and its records --------------------------------------------------------
// The `_RSF2` gate: the event's analysis kind (field 2 of Xihdfld3) is 3
// (frequency) and the damping term is 1 or 2.
bool frequency_term_applies(const int* flag, int damping);

// Field k (from 1) of the option array, or its reference-pass replacement
// while the reference point is evaluated (Xreference_now 1) and `allowed`.
int option_field(int field, int reference_field, bool allowed);

// A record that contributes to a table: its id and the values its column
// factor takes.
struct TableRecord {
  int id = 0;
  float frequency = 0.0f;   // natural frequency, Hz (real field 1)
  float viscous = 0.0f;     // viscous damping ratio (real field 5)
  float structural = 0.0f;  // structural damping coefficient (real field 6)
};

// A list of n records in the work store (empty when the store is short).
std::span<TableRecord> take_records(vorsk::store::WorkBlocks& work, int n);

// n ints in the work store (empty when n < 1 or the store is short).
std::span<int> take_ints(vorsk::store::WorkBlocks& work, int n);

// How a normal-mode record's active flag (int field 1) is tested.
enum class ActiveRule { kIsOne, kNonZero };

// True when a record (its 20 ints) of the quantity's table contributes.
bool record_selected(int quantity, const int* ints, ActiveRule rule);
// The record's id: int field 3 for normal modes (and 31); 10 x field 1 +
// field 2 for enforced motions; for forces that when field 2 > 0, else
// field 1 x field 2 (minus the load-set label); 1 for the static record.
int record_id(int quantity, const int* ints);

// The first out.size() contributing records among records 1 .. records of the
// quantity's table (never past its end); returns how many were found. A
// record that cannot be loaded is passed over.
int collect_records(const int* flag, int event, int quantity, int records, ActiveRule rule,
                    std::span<TableRecord> out);

// Record positions of normal modes in the first modal file: the mode id
// itself, or, when the file's block-60 trailer counts another number of
// modes than the event has records, the 1-based index of the id in the
// file's mode-number list.
class ModePositions {
 public:
  explicit ModePositions(int records);
  // 0 when the list lacks the id (the mode does not exist).
  int position(int id) const;
  bool looked_up() const { return lookup_; }

 private:
  bool lookup_ = false;
  int records_ = 0;
};

// 1-based index of value among the first count entries of list; 0 when absent.
int list_index(const int* list, int count, int value);
// Position of a force record: a loading DOF code (id >= 1) in
// Xstatic_load_info, a load set (id < 1) by its label -id in Xloadset_label.
int force_position(int id);
// Position of an enforced-motion record in Xconnection_dof_info.
int connection_position(int id);

// ---- column factors ----------------------------------------------------------------------
// The factor a column is multiplied by: none, a real factor (both parts of a
// complex value) or a complex factor (complex tables only).
struct ColumnFactor {
  enum class Kind { kNone, kReal, kComplex } kind = Kind::kNone;
  float re = 1.0f;
  float im = 0.0f;
};

// Factor of a record's column: quantity 16 -2(zeta + g/2)/omega, or with a
// damping term -2 zeta/omega (1) and -g (2); quantity 17 -1/omega^2;
// quantity 31 with component 11 (0, omega) and with 21 (-omega^2, 0).
// Returns 0, or 5309 when the factor would divide by an omega below
// kSmallestOmega.
int column_factor(int quantity, int component, int damping, const TableRecord& record, ColumnFactor& factor);
// Multiplies n values of data type 2 or 5 in place; 0, or 5309 for a
// complex factor on a real table.
int scale_column(const ColumnFactor& factor, float* values, int n, int type);

// ---- buffers and the table matrix ---------------------------------------------------------
// 32-bit words of `base` values' buffer for a data type (1, 2 or 4 words a value).
long buffer_words(long base, int type);
// True for the data types tables are built in (2 and 5).
bool table_type(int type);

// One read of a point into a column buffer: appends what DURDOP2 returns.
struct PointRead {
  int count = 0;   // values read (0: none)
  int status = 0;  // the read's status
  bool overflow = false;  // the values did not fit into the rest of the column
};
PointRead read_point(OP2_file_control_s* file, int position, int kind, int read_mode, int point, int element,
                     int type, std::span<float> rest);

// The numbered table matrix of one call. The first column fixes the rows;
// every later column must have as many values. Given a work store, the
// table is assembled there (unwritten columns zero) and written whole by
// finish(), over a matrix of the same shape or a new one; without one, or
// when the store cannot hold the table, each column is written as it comes
// into a matrix created afresh (any earlier matrix of the number is
// deleted first). Either way no column keeps values of an earlier call.
class TableMatrix {
 public:
  TableMatrix(int* memory, int number, int type, int columns, vorsk::store::WorkBlocks* work = nullptr)
      : memory_(memory), number_(number), type_(type), columns_(columns), work_(work) {}
  bool created() const { return rows_ >= 0; }
  int rows() const { return rows_; }
  // Creates the matrix with `rows` rows; 0 or the store's status.
  int create(int rows);
  // Column j (1-based) of `count` values; 0 or the store's status.
  int write(int column, int count, const float* values);
  // Writes an assembled table; 0 or the store's status.
  int finish();

 private:
  int* memory_;
  int number_;
  int type_;
  int columns_;
  vorsk::store::WorkBlocks* work_;
  float* table_ = nullptr;
  int rows_ = -1;
};

// The records of a table: the one static record for kStaticRecord, else
// those of the event's records the rule selects; returns how many.
int table_records(const int* flag, int event, int quantity, int records, ActiveRule rule,
                  std::span<TableRecord> selected);
// Places a record's column of `length` values as column j: the first column
// creates the table (and sets *rows), a later one must have as many values;
// the values are scaled by the record's column factor first. Returns false
// once a failure has been reported.
bool place_column(TableMatrix& table, const Report& report, int j, const TableRecord& record, int quantity,
                  int component, int damping, float* values, int length, int type, int* rows);

// ---- element reads --------------------------------------------------------------------------
// Element-result code of a quantity and component (17-31, 35, 40-43); 0 when
// the pair selects none. forces_negative: quantity 12 with a record id < 1.
int element_code(int quantity, int component, bool forces_negative);
// Grid-point-force code of a quantity (12-16); 0 when it selects none.
int node_force_code(int quantity, bool forces_negative);

// Converts a stress or strain group read for one node of an element of the
// result class into one six-value group at the start of the buffer; returns
// the group's value count (rows of the table) for `count` values read.
int convert_element_group(float* buffer, int count, int result_class, int type, int point_option,
                          int two_point_option);

// ---- random recovery ---------------------------------------------------------------------------
inline constexpr int kNormalShapes = 1015;    // per-mode shapes of the normal modes
inline constexpr int kEnforcedShapes = 1014;  // per-mode shapes of the enforced-motion inputs
inline constexpr int kFrequencies = 100;
inline constexpr int kInputPairs = 310;
inline constexpr int kModePairs = 311;
inline constexpr int kModeInputPairs = 312;
inline constexpr int kModalResponses = 203;
inline constexpr int kModeCrossSpectra = 103;
inline constexpr int kNotFoundInOp2 = QUILLET_E_NOT_FOUND;  // the OP2 access found no such item

// The element rule of the random routines: false when the result class
// (argument 10) cannot give the result code (nothing solved).
bool random_element_accepted(int conversion, int code, int element_class);
// Level to cross for a crossing-rate output of the result code.
float crossing_level(int code);
// Field `first` of Xihdfld3 (count 1).
int header3_field(const int* context, int field);
// Words the work store can still give.
long free_work_words();

// Deletes the shapes matrices 1015 and 1014 when it goes.
class ShapesGuard {
 public:
  explicit ShapesGuard(int* memory) : memory_(memory) {}
  ShapesGuard(const ShapesGuard&) = delete;
  ShapesGuard& operator=(const ShapesGuard&) = delete;
  ~ShapesGuard();

 private:
  int* memory_;
};

// Output of one result row (or point): kind 1 writes the PSD as column
// `column` of the matrix, 21 its RMS value and 22 its crossing rate into
// values[column - 1]. Returns 0 or the failing call's status.
int store_random_output(int* memory, int output, int matrix, int column, const float* frequencies, int nf,
                        const float* psd, float level, float* values);

// Random recovery of many points with the stored pair spectra (random methods
// other than 1 and 2) against one pass over those spectra. Each point is added
// as EVNRSPR takes it, its shapes built then under the current-element state
// of the moment; `recover` then walks the stored spectra tile by tile, each
// tile read once for the whole block, and `deliver` hands out each point's
// output as EVNRSPR gives it. Every PSD line sums the same terms in the same
// order as EVNRSPR, so the outputs are EVNRSPR's bit for bit. Statuses are
// set and reported as EVNRSPR sets and reports them.
class RandomPointBlock {
 public:
  // Floats the block may hold for its points' shapes and accumulators before
  // it is full (it always takes one point).
  static constexpr long kDefaultWords = 1L << 21;
  RandomPointBlock(const int* context, int* memory, const int* event, long words = kDefaultWords);
  RandomPointBlock(const RandomPointBlock&) = delete;
  RandomPointBlock& operator=(const RandomPointBlock&) = delete;
  ~RandomPointBlock();

  // Whether the event's random method recovers from stored pair spectra.
  static bool applies(const int* context);

  // EVNRSPR's arguments 4 to 13, 16 and 17 for one point; -996 (unreported)
  // when the point has no result, as EVNRSPR.
  void add(const int* code, const int* conversion, const int* output, const int* element_id,
           const int* element_points, const int* node_id, const int* element_class, const int* selection,
           const int* component, const int* option, float* direction, int* rows, int* status);
  std::size_t size() const;
  // True when the points added fill the block's words.
  bool full() const;
  // Forgets the points from `first` on (all of them for 0).
  void drop(std::size_t first);
  // Sums the PSDs of every point added.
  void recover(int* status);
  // Sums with vectors of `floats` lines (4, 8 or 16; the widest the
  // processor has at most) instead of the widest: every width gives the same
  // sums. For tests that compare them.
  void use_width(int floats);
  // Output of point `index` after `recover`: kind 1 into the matrix (created
  // here), kinds 21 and 22 into `values`.
  void deliver(std::size_t index, const int* matrix, float* values, int* status);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Small-frequency handling of transfer functions: frequencies below this
// take the transfer functions of the first frequency at or above it.
inline constexpr float kSmallestFrequency = 1.0e-12f;
// Below this an enforced-acceleration input has no usable 1 / (2 pi f)^2.
inline constexpr float kQuasiStaticFrequency = 1.0e-6f;
// g(f) of the quasi-static term and its cap.
inline constexpr float kQuasiStaticGain = 1.0e12f;
inline constexpr float kQuasiStaticCap = 1.0e20f;
// 1 / (2 pi f)^2 of the quasi-static term; `guarded` applies the 1e-6 Hz rule.
float quasi_static_gain(float f, bool guarded);
// The quasi-static term psi g(f), capped when the block starts below 1e-6 Hz.
float quasi_static_term(float psi, float f, bool guarded);
// Spectra of a stored event in its own units, before the event processor's
// conversion into the OP2 units.
inline constexpr int kStoredForceSpectra = 101;
inline constexpr int kStoredAccelerationSpectra = 102;
// Unit factor of an input's transfer functions: 1, unless the event is stored
// in an EEF in other units than the OP2 file's and its spectra are still in
// those units; then the OP2 value of one unit of the event's input.
int transfer_unit_factor(const int* context, const int* event, int kind, int input, float& factor);

// T (c x K complex, column k from T + ldt k) += H (c x nm complex, column m
// from H + ldh m) times W (nm x K real, column k from W + ldw k).
void modal_transfer_block(const float* H, long ldh, int c, int nm, const float* W, long ldw, int K, float* T,
                          long ldt);
// Words of modal responses read at a time by the transfer functions.
inline constexpr int kTransferChunkWords = 1 << 17;

// What the excitation-PSD routines share: the event's inputs and the shapes
// of the requested point.
struct ExcitationSetup {
  int nf = 0;             // frequencies
  int nm = 0;             // normal modes of the recovery set (field 28)
  int ne = 0;             // enforced-motion inputs (field 27)
  int ni = 0;             // inputs of the chosen cross-PSD matrix
  int kind = 0;           // 13 force inputs, 12 enforced accelerations
  int np = 0;             // input pairs (columns of the cross-PSD matrix)
  int cross = 0;          // the cross-PSD matrix
  int participation = 0;  // 202 or 201
};
// Fields 26-28, the frequency count and the choice of the inputs; 0 or the
// reported status.
int excitation_setup(const int* context, int* memory, const Report& report, ExcitationSetup& setup);

// The point whose shapes are built, as the random routines pass it on.
struct ShapePoint {
  const int* event;
  const int* code;
  const int* conversion;
  const int* element_id;
  const int* element_points;
  const int* node_id;
  const int* element_class;
  const int* selection;
  const int* component;
  const int* option;
  float* direction;
};
// Shapes of the normal modes into 1015 (nm > 0) and of the enforced inputs
// into 1014 (ne > 0), and the result rows: 0, -996 (quiet: nothing solved,
// also for an item the OP2 access lacks) or the reported status.
int excitation_shapes(const int* context, int* memory, const Report& report, const ExcitationSetup& setup,
                      const ShapePoint& point, int& rows);

// Transfer functions of every input to every row of a point, one frequency
// block at a time: column a * nrows + row (from 0) of a block holds T_a at
// that row, c complex values.
class TransferEngine {
 public:
  // Takes its blocks from `work`; phi: nrows x nm, psi: nrows x ne (or
  // null), P: nm x ni, all column-major. 0 or a status to report (3081 own,
  // others passed on).
  int prepare(const int* context, int* memory, const int* event, const ExcitationSetup& setup, int nrows,
              const float* phi, const float* psi, const float* P, const float* frequencies,
              vorsk::store::WorkBlocks& work, bool& own_code);
  int columns() const { return K_; }
  // T (c x K complex) for frequencies s .. s + c - 1 (from 1); H holds 2 c nm floats.
  int block(int* memory, int s, int c, float* H, float* T) const;

 private:
  int compute(int* memory, int s, int c, float* H, float* T) const;
  const ExcitationSetup* setup_ = nullptr;
  const float* frequencies_ = nullptr;
  const float* psi_ = nullptr;
  float* W_ = nullptr;
  float* small_ = nullptr;  // T at the first frequency >= 1e-12 Hz (or 1e-6)
  float* factors_ = nullptr;  // unit factor of each input
  int nrows_ = 0, K_ = 0;
  bool has_small_ = false;
};
// Words per frequency of a TransferEngine's blocks.
long transfer_words_per_frequency(const ExcitationSetup& setup, int nrows);


// ---- recovery terms ----------------------------------------------------------------------
// Scratch matrices of one recovery.
inline constexpr int kPartialSum1 = 1001;     // first strain-energy sum; the static table
inline constexpr int kPartialSum2 = 1002;     // second strain-energy sum; the column of ones
inline constexpr int kRestricted = 1003;      // the multiplier at the selected output points
inline constexpr int kTableSet1 = 1011;
inline constexpr int kTableForces = 1012;
inline constexpr int kTableEnforced = 1013;
inline constexpr int kTableSet2 = 1015;
inline constexpr int kTableVelocity = 1016;
inline constexpr int kTableAcceleration = 1017;
inline constexpr int kTableEnforcedAcceleration = 1018;
inline constexpr int kTableLoadSets = 1111;
inline constexpr int kTableSecondLoads = 1112;
inline constexpr int kVelocityOverOmega = 2006;  // modal velocity over circular frequency
// Stored event matrices the terms multiply with.
inline constexpr int kAbscissa = 100;
inline constexpr int kModalDisplacement = 103, kModalVelocity = 104, kModalAcceleration = 105;
inline constexpr int kSet1Displacement = 106, kSet1Velocity = 107, kSet1Acceleration = 108;
inline constexpr int kLoadHistories = 1, kSecondLoadHistories = 10;
using vorsk::kernels::kTwoPi;
// The OP2 access's "not found": a result the file does not hold.
inline constexpr int kNotInFile = 3805006;

// Where a term's table comes from.
enum class TableRoutine {
  kNode,              // one node (EVNENMT)
  kNodalStress,       // nodal stress and strain (EVNNSMT)
  kTransformedStress, // transformed element stress and strain (EVNFSMT)
  kElement,           // one element at one node (EVNENM1)
  kPointList,         // the element's nodes (EVNE2MT), first strain-energy sum
  kNodeForces,        // forces of the element at its nodes (EVNENMT_ELEM_MODES), second sum
};

// The arguments of a recovery routine, by value where only read.
struct RecoveryRequest {
  const int* context;
  int* memory;
  int code;
  const int* event;
  int selector;
  const int* id;
  const int* node_count;
  const int* node_ids;
  const int* result_class;
  const int* option;
  const int* value11;
  const int* value12;
  const int* value13;
  const double* cosines;
  int result;
  int* rows;
};

// The request of a recovery routine's arguments.
RecoveryRequest make_request(const int* context, int* memory, const int* code, const int* event, const int* selector,
                             const int* id, const int* node_count, const int* node_ids, const int* result_class,
                             const int* option, const int* value11, const int* value12, const int* value13,
                             const double* cosines, const int* result, int* rows);

// One term: the table of `quantity` (with a damping term for the frequency
// variants, 0 none) built into `table`, times `multiplier`. `enforced`
// marks the enforced-motion terms that transfer functions leave out.
struct Term {
  int quantity;
  int table;
  int multiplier;
  int damping = 0;
  bool enforced = false;
};

// The table routine of a result code and conversion selector, and whether
// the static record is added: 0, 5309 (selector not taken) or 5322.
int choose_table_routine(int code, int selector, TableRoutine& routine, bool& static_term);

// Builds a term's table; its column count in `columns` (0 when the routine
// gave none). Returns the routine's status.
int build_table(const RecoveryRequest& request, TableRoutine routine, int quantity, int table, int damping,
                int* columns);

// The run of one recovery routine: its request, its report and whether it
// is a frequency routine (tables raised to the multiplier's data type,
// enforced-motion terms left out for transfer functions).
struct TermRun {
  const RecoveryRequest& request;
  const Report& report;
  bool frequency = false;
};

// Whether the restricted multiplier (1003) and the modal velocity over
// circular frequency (2006) are kept from one recovery to the next and
// reused while nothing they were made from has changed (on by default; off,
// both are made afresh for every product and deleted on return).
bool& keep_work_matrices();

// Deletes the listed scratch matrices when it goes, whatever the exit
// (numbers of 0 are passed over).
class ScratchMatrices {
 public:
  ScratchMatrices(int* memory, std::initializer_list<int> numbers);
  ~ScratchMatrices();
  ScratchMatrices(const ScratchMatrices&) = delete;
  ScratchMatrices& operator=(const ScratchMatrices&) = delete;

 private:
  int* memory_;
  int numbers_[4] = {};
  int count_ = 0;
};

// Adds the terms in order into `target` (the result matrix or a partial
// sum); `columns` out: the sum of the tables' column counts. A damping-term-1
// term whose table has columns is followed by its damping-term-2 partner
// (the next term), else the partner is passed over; the damping-term-1 table
// is deleted after its product, and every table when `delete_tables`.
// Returns 0 or the routine's status (set and reported as the rules say).
int add_terms(const TermRun& run, TableRoutine routine, std::span<const Term> terms, int target, int& columns,
              bool delete_tables = false);

// Adds the static record of the node or element (quantity -18, result code
// `code`) unchanged to every output point of the result; `columns` out: the
// static table's columns (0: no static record).
int add_static_term(const TermRun& run, TableRoutine routine, int code, int& columns);

// Strain energy: half the dot product of the element's nodal displacements
// (first sum over `terms` into 1001) and its nodal forces (second sum into
// 1002) at each output point. When `second_needs_first` the second sum is
// formed only when the first has columns. N1 and N2 out.
int strain_energy_sums(const TermRun& run, std::span<const Term> terms, bool second_needs_first, int& n1, int& n2);

// Result codes of nodes (1, 11, 21, 31).
bool nodal_code(int code);
// Whether an element of the result class has results of the code.
bool element_serves(int code, int result_class);
// Result class of an element; 0 when the query does not find it or fails.
int element_class(const int* context, int id);

// The recovery routines the dispatcher hands a request to; a test may put
// recorders in their place and must restore them.
using RecoveryRoutine = void (*)(VORSK_RECOVERY_ARGS);
struct RecoveryRoutines {
  RecoveryRoutine loads = EVNRST1;                  // time: excitation-only and other kinds
  RecoveryRoutine time_acceleration = EVNRST2;      // time, variant 2
  RecoveryRoutine time_displacement = EVNRST3;      // time, variants 1 and 3
  RecoveryRoutine frequency_acceleration = EVNRSF2; // frequency, variant 2
  RecoveryRoutine frequency_displacement = EVNRSF3; // frequency, variants 1 and 3
};
RecoveryRoutines& recovery_routines();

// Number of selected output points (the rows of the restricted multiplier):
// from Xirdpnt, or all rows of the abscissa matrix.
int selected_point_count(int* memory);

}  // namespace vorsk::recovery
