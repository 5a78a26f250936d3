// Excitation: set-up and synthesis of an event's excitation matrices and
// their conversion to the units of the modal OP2 results.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "quillet/quillet.h"
#include "store/store.hpp"

extern "C" {

// Copies the excitation matrices of the stored event (event -1953) into
// scratch matrices 10101-10106 converted to the OP2 units and points
// IHMFRC_1 ... IHMCDI_1 at the copies; nothing when the units agree.
void EVNEXTCVT(int* memory, const int* event, int* status);

// ---- spectral lines -----------------------------------------------------------
// Completes one function's ascending frequencies x_in (n_in points, complex
// values in `values`) with the natural frequencies of the event's active
// elastic modes and refines every interval with up to e extra points; the
// output (capacity (N - 1) e + N points, N = lines + n_in) goes to x_out and
// back into `values`. The counter counts the functions processed.
void EVNADSP(const int* flag, const int* event, const float* x_in, int* counter, float* x_out, float* values,
             const int* n_in, const int* e, const int* capacity, int* out_count, const int* scheme, int* status);
// The same for two value arrays given at the same frequencies.
void EVNADSP2(const int* flag, const int* event, const float* x_in, int* counter, float* x_out, float* values,
              float* values2, const int* n_in, const int* e, const int* capacity, int* out_count, const int* scheme,
              int* status);

// ---- synthesis --------------------------------------------------------------------
// Frequency event: matrix 100 and one complex spectrum per excitation record
// (forces in 101; enforced motions in 110, 109 or 102), scaled and turned by
// the record's phase. e: extra points per interval (0 on the functions' points).
void EVNSYNF(const int* flag, int* memory, const int* event, const int* e, int* status);
// Random event: matrix 100, one auto-PSD per record and one cross-PSD per
// cross record in the group's matrix, and the pair list in matrix 310.
void EVNSYNR(const int* flag, int* memory, const int* event, const int* e, int* status);

// ---- set-up per analysis kind -------------------------------------------------
// (flag for the event reads, memory of the store, event, modal-response flag
// in and out: 1 when the event's matrices are already stored, status).
void EVNEXCF(const int* flag, int* memory, const int* event, int* modal, int* status);
void EVNEXCR(const int* flag, int* memory, const int* event, int* modal, int* status);
void EVNEXCS(const int* flag, int* memory, const int* event, int* modal, int* status);

// ---- stages of the event-kind drivers -------------------------------------
// Each takes the context handed on to EVNINFO and EVNLOAD (Xlcbdb), the
// matrix-store memory, the event, the modal-response flag (in and out: 1
// when the event's matrices are already stored) and the status.

// Excitation set-up of time events (the others are above).
void EVNEXCT(const int* context, int* memory, const int* event, int* inout, int* status);

// Unit input of transfer functions (types 91, 92: a unit force) and of
// transmissibility (93, 94: a unit enforced motion at the base).
void EVNEXCFRF(const int* context, int* memory, const int* event, const int* evaluation_type, int* status);
void EVNEXCTR(const int* context, int* memory, const int* event, const int* evaluation_type, int* status);

// Modal participation into the enforced-motion and force matrices (201, 202);
// the unused arguments are passed and not read.
void EVNMPFC(int* grid_points, const int* context, int* memory, const int* event, int* inout, int* unused6,
             const int* motion_matrix, int* unused8, const int* force_matrix, int* unused10, int* unused11,
             int* status);
void EVNMPFRF(const int* context, int* memory, const int* event, int* inout, int* unused5, const int* motion_matrix,
              int* unused7, const int* force_matrix, int* unused9, int* unused10, int* status);
void EVNMPTR(const int* context, int* memory, const int* event, int* inout, int* unused5, const int* motion_matrix,
             int* unused7, const int* force_matrix, int* unused9, int* unused10, int* status);

// Modal frequency response. Selector: 0 the event's records, 1 one unit
// force, 2 one unit enforced motion.
void EVNMODF(const int* context, int* memory, const int* event, int* inout, const int* selector,
             const int* evaluation_type, int* status);
void EVNMDRF(const int* context, int* memory, const int* event, const int* evaluation_type, int* status);
// The same at the frequency of the current selected input point (types 92, 94).
void EVNMODFMO(const int* context, int* memory, const int* event, int* inout, const int* selector,
               const int* evaluation_type, int* status);

// Modal time response; modal random response (modal cross-PSD of the mode
// pairs, or through the excitation PSD).
void EVNMODT(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNMODR(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNMODU(const int* context, int* memory, const int* event, int* inout, int* status);

// Response-spectrum input: shock design values, or the spectrum synthesis.
void EVNDDAM(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNSYNS(const int* context, int* memory, const int* event, int* inout, int* status);

// Time event: the abscissa (100), the load histories of matrix 1, the force
// histories (101), the enforced motions (110, 109, 102) and the drop pulses.
void EVNSYNT(const int* flag, int* memory, const int* event, int* status);

// ---- drop and impact ---------------------------------------------------------
// Peak of the impact force vector (3 floats) of the event's first drop-type
// force record, and the modal velocity changes and impulse (n = NA + 3
// floats). The system is the active modes' diagonal bordered by the three
// contact rows; the caller's arrays: A 7 n doubles, L and U 9 doubles each,
// b n doubles.
void EVNIMFR(const int* flag, const int* event, float* peak, float* solution, const int* n, double* A, double* L,
             double* U, double* b, int* status);
// Initial modal velocities of the zero-frequency modes (at most six) for a
// structure moving at the drop speed; velocity: the rigid velocity (6 values)
// at the impact grid. The work arrays of 72, 72 and 12 words are not needed.
void EVNIMVEI(const int* flag, const int* event, float* velocity, float* modal_velocities, float* work1,
              float* work2, float* work3, int* status);

}  // extern "C"

namespace vorsk::excitation {

// Table quantity codes of the excitation records.
inline constexpr int kForceTable = 12;
inline constexpr int kMotionTable = 13;
inline constexpr int kCrossTable = 20;

// Enforced-motion types (field 56 of the event header).
inline constexpr int kDisplacementType = 8;
inline constexpr int kVelocityType = 11;
inline constexpr int kAccelerationType = 12;
inline constexpr int kSpectrumType = 101;

// Matrices of the event.
inline constexpr int kAbscissaMatrix = 100;
inline constexpr int kForceMatrix = 101;
inline constexpr int kAccelerationMatrix = 102;
inline constexpr int kVelocityMatrix = 109;
inline constexpr int kDisplacementMatrix = 110;
inline constexpr int kPairMatrix = 310;

// Fewest points of a function held at a time on the functions' own points.
inline constexpr int kChunkPoints = 4096;

// Field `field` of the event header (Xihdfld3) or of its floats (Xihdfld4);
// 0 or the code of the failed read.
int event_int(const int* flag, int event, int field, int& value);
int event_float(const int* flag, int event, int field, float& value);

// One excitation group: its table, its matrix and its number of records.
struct Group {
  int quantity;
  int matrix;
  int count;
};
// The groups in the order they are synthesised: forces, displacements,
// accelerations, velocities; only the enforced-motion group that the type
// names has records.
std::array<Group, 4> event_groups(int forces, int type, int motions);

// One excitation record and the file of its function.
struct ExcitationRecord {
  int quantity = 0;
  int k = 0;
  int ints[20] = {};
  float reals[10] = {};
  const char* file = nullptr;
  bool has_function() const { return ints[16] > 0; }
};
// Loads record k of the table and finds its function file; 0 or the code.
int load_record(const int* flag, int event, int quantity, int k, ExcitationRecord& r);
// The same in two steps: the record's fields, then its function file (for a
// record that has a function). 0 or the code.
int load_values(const int* flag, int event, int quantity, int k, ExcitationRecord& r);
int name_function(const int* flag, int event, ExcitationRecord& r);
// Points first .. first + n - 1 (from 1) of the record's function: complex
// ordinates in the units of the OP2 results, or abscissas (a negative one
// gives 5435). 0 or the code.
int read_ordinates(const ExcitationRecord& r, long first, long n, float* pairs);
int read_abscissas(const ExcitationRecord& r, long first, long n, float* x);

// The event's uniform frequency list f0 + i (f1 - f0) / intervals.
struct UniformList {
  float f0 = 0.0f;
  float step = 0.0f;
  long points = 0;
  float at(long i) const { return f0 + static_cast<float>(i) * step; }
};
// Reads fields 1 and 2 of the event's floats; a negative frequency gives 5435.
int uniform_list(const int* flag, int event, int intervals, UniformList& list);

// The frame shared by the frequency and the random synthesis: the header
// fields, the work blocks, the event's settled frequency list and the reading
// and writing of one function's values on it. Codes are returned, not
// reported; the work store is released when the frame goes.
class Synthesis {
 public:
  Synthesis(const int* flag, int* memory, int event) : flag_(flag), memory_(memory), event_(event) {}

  // Reads and checks the fields, takes the blocks (random: the member blocks
  // too) and reads the group counts.
  int open(int e, bool random);
  // Settles the event's frequency list and writes matrix 100 (re-creating the
  // matrices once when the count differs from their rows). `first` is the
  // first record with a function, or null.
  int settle(const ExcitationRecord* first);

  bool completed() const { return mode_ == 0; }
  // Rows of every column (the settled list's count).
  long rows() const { return rows_; }
  // Chunks of the functions' own points: (first row, count) in turn.
  template <class Chunk>
  int for_chunks(Chunk chunk) const {
    for (long first = 1; first <= rows_; first += chunk_) {
      const long n = first + chunk_ - 1 <= rows_ ? chunk_ : rows_ - first + 1;
      if (const int code = chunk(first, n); code != 0) return code;
    }
    return 0;
  }

  // The record's function on rows first .. first + n - 1 of the list into
  // `pairs` (all rows on a completed list: first 1, n rows()); with
  // `positive`, a negative real part gives 3802547.
  int function(const ExcitationRecord& r, long first, long n, float* pairs, bool positive);
  // Two members' PSDs (constant 1 without a function) on the same rows.
  int members(const ExcitationRecord& i, const ExcitationRecord& j, long first, long n, float*& si, float*& sj);
  // Frequencies of rows first .. first + n - 1.
  const float* frequencies(long first, long n);
  static void fill(float* pairs, long n, float re, float im);

  int write(int matrix, int column, long first, long n, const float* pairs);
  int write_pair(int column, int i, int j);

  float* values() const { return values_; }
  int forces() const { return forces_; }
  int type() const { return type_; }
  int motions() const { return motions_; }
  int crosses() const { return crosses_; }
  std::array<Group, 4> groups() const { return event_groups(forces_, type_, motions_); }

 private:
  int check_points(const float* x, long first, long n) const;

  const int* flag_;
  int* memory_;
  int event_;
  int mode_ = 0, scheme_ = 0, intervals_ = 0, e_ = 0;
  long points_ = 0;  // of every function: field 54 + 1
  long np_ = 0, chunk_ = 0, rows_ = 0;
  int forces_ = 0, type_ = 0, motions_ = 0, crosses_ = 0;
  int counter_ = 0;
  UniformList uniform_;
  store::WorkBlocks blocks_;
  float* values_ = nullptr;
  float* member_i_ = nullptr;
  float* member_j_ = nullptr;
  float* list_ = nullptr;       // settled list (completed) or the chunk's frequencies
  float* merged_ = nullptr;     // frequencies of a later merge (completed)
  float* input_ = nullptr;      // a function's own points
  float* reference_ = nullptr;  // the points the list was settled from (completed)
};

// ---- drop timing --------------------------------------------------------------
// The versine drop of enforced-motion record 1: its speed v, fall height h,
// step and pulse duration, the free-fall time L before the pulse, its
// remainder on the step grid and the rows of the fall (n <= np) and of the
// pulse (n <= np2), n = row - 1; gravity: the fall's acceleration v^2/(2|h|).
struct DropTiming {
  bool drop = false;
  int type = 0;
  bool no_fall = false;
  float v = 0.0f, h = 0.0f, step = 0.0f, duration = 0.0f;
  float fall = 0.0f, remainder = 0.0f, gravity = 0.0f;
  bool aligned = false;
  int np = 0, np2 = 0;
};
// Reads enforced-motion record 1 when the event has one (field 27) and works
// out the timing of a drop record; a drop record in an event of another
// enforced-motion type than acceleration, or a step or duration below 1e-10,
// gives 5309. 0 or the code.
int drop_timing(const int* flag, int event, DropTiming& d);

// Samples of the versine drop on rows first .. first + count - 1: mode 1 the
// times (row - 1) dt; mode 2 the fall value g (type 3) or 0 (type 4) for
// n <= np (np != 0), the versine 0.5 A (1 - cos(2 pi (n dt - t0) / T)) up to
// np2, then 0. out: floats (data type 2) or doubles (4). 1 for a type other
// than 3 or 4 (or another data type), else 0.
int evn_pulse_samples(int type, int np, int np2, long first, long count, int data_type, void* out, int mode,
                      float A, float dt, float T, float t0, float g);

// Real ordinates of points first .. first + n - 1 of the record's function in
// the units of the OP2 results. 0 or the code.
int read_real_ordinates(const ExcitationRecord& r, long first, long n, float* y);
// Abscissas of those points (no sign check). 0 or the code.
int read_real_abscissas(const ExcitationRecord& r, long first, long n, float* x);

// Standard gravity, 9.81 m/s^2, in the acceleration unit of the OP2 results.
float standard_gravity();

}  // namespace vorsk::excitation

// ---- modal stages: shared pieces ---------------------------------------------
namespace vorsk::excitation::modal {

// Matrices of the modal stages.
inline constexpr int kMotionParticipation = 201;
inline constexpr int kForceParticipation = 202;
inline constexpr int kUnitResponse = 203;
inline constexpr int kPairs = 310;
inline constexpr int kModePairs = 311;
inline constexpr int kModeInputPairs = 312;
inline constexpr int kModeInputSpectra = 303;
// Table quantity of the normal-mode records.
inline constexpr int kModeTable = 14;
// Record kind codes of the modal OP2 reads: mode shapes, connection-mode
// vectors, load-set vectors.
inline constexpr int kShapeCode = 0;
inline constexpr int kConnectionCode = 5;
inline constexpr int kLoadSetCode = 6;
// Work words the modal stages leave free when they size their blocks.
inline constexpr long kFreeWords = 4096;

// Fields first .. first + count - 1 of the event header (Xihdfld3), of its
// floats (Xihdfld4) and of the integer options (Xiopfld1); 0 or the code.
int header_fields(const int* flag, int event, int first, int count, int* out);
int header_floats(const int* flag, int event, int first, int count, float* out);
int option_fields(const int* flag, int first, int count, int* out);

// A normal-mode record.
struct ModeRecord {
  int ints[20] = {};
  float reals[10] = {};
  bool active() const { return ints[0] == 1; }
  int set() const { return ints[1]; }
  int number() const { return ints[2]; }
};
int load_mode(const int* flag, int event, int k, ModeRecord& r);

// The records of the modal file's mode shapes by mode number. When the
// trailer of the file's modes block counts other modes than the event's NM
// records, a mode number is looked up among the file's mode numbers (the
// first NM of them); otherwise it is the record itself.
class ModeShapes {
 public:
  // Reads the trailer of file 1 (a failed read leaves the lookup off).
  void open(int nm);
  // The record of mode number `mode`; 0, or 3802509 when the file does not hold it.
  int record(int mode, int& out) const;
  bool remapped() const { return remap_; }

 private:
  int nm_ = 0;
  bool remap_ = false;
};

// The six values of record `record` of kind `code` at grid index `grid`
// (0-based in the grid point list) of a modal file: `count` 6, or 0 when the
// grid has no values in the record (the values are then zeros). A failed
// read gives 3802509.
int read_grid(OP2_file_control_s* control, int record, int code, int grid, float (&values)[16], int& count);

// Per active mode: circular frequency, mass, stiffness, viscous and
// structural damping terms.
struct ModeTerms {
  float omega, m, k, c, d;
};
// Frequency-response terms of a record (ω := 0 for mode set 1, 2π f for set
// 2; another set gives 5309); minimum: the minimum-damping rule applies.
int frequency_terms(const ModeRecord& r, bool minimum, ModeTerms& t);
// Random-response terms: c = 2 ζe sqrt(k m), ζe = ζ + g / 2, d = 0.
int random_terms(const ModeRecord& r, bool minimum, ModeTerms& t);
// True when the minimum damping is asked for.
bool minimum_damping();

// The outcome of a stage: the first failure's code and whether it is the
// stage's own code or one passed on; reported under the stage's name once.
class Outcome {
 public:
  // Records code (when not 0 and nothing was recorded yet) and returns it.
  int own(int code) { return note(code, 3); }
  int callee(int code) { return note(code, 4); }
  int code() const { return code_; }
  // Status := 0, or the recorded code through the error reporter.
  void finish(const char* name, int* status) const;

 private:
  int note(int code, int kind) {
    if (code != 0 && code_ == 0) {
      code_ = code;
      kind_ = kind;
    }
    return code;
  }
  int code_ = 0;
  int kind_ = 3;
};

// Advances the progress step (by one, or to `step` when it is not negative)
// and fires the update reason.
void progress_step(int step = -1);

// A block of the work store holding `count` objects of T (value-initialised),
// or null when the store is exhausted.
template <class T>
T* take_array(store::WorkBlocks& blocks, long count) {
  static_assert(alignof(T) <= alignof(float) && sizeof(T) % sizeof(float) == 0);
  float* words = blocks.take(std::max(count, 1L) * static_cast<long>(sizeof(T) / sizeof(float)));
  if (words == nullptr) return nullptr;
  T* objects = reinterpret_cast<T*>(words);
  std::uninitialized_value_construct_n(objects, std::max(count, 1L));
  return objects;
}

// Free words of the work store beyond its reserve (the size of a last block
// of size 0, released again).
long free_words();

// Header of a store matrix; all zero when the matrix does not exist.
struct MatrixInfo {
  int exists = 0, type = 0, form = 0, rows = 0, columns = 0;
};
// 0 or the store's code.
int query_matrix(int* memory, int number, MatrixInfo& info);
// Rows first_row .. first_row + rows - 1 of columns first_column ..
// first_column + columns - 1 of a store matrix, read into or written from
// the caller's values; nothing is done for an empty block. 0 or the code.
int read_sub(int* memory, int number, int first_row, int rows, int first_column, int columns, int type,
             void* values);
int write_sub(int* memory, int number, int first_row, int rows, int first_column, int columns, int type,
              const void* values);
// Deletes a store matrix (its failure goes to the error reporter only).
void drop_matrix(int* memory, int number);
// The event's excitation matrices: the forces and the enforced
// accelerations. False when a query failed or neither matrix exists (5309);
// the failure is recorded in `out`.
bool query_inputs(int* memory, MatrixInfo& forces, MatrixInfo& motions, Outcome& out);

}  // namespace vorsk::excitation::modal
