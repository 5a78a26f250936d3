// Excitation: set-up and synthesis of an event's excitation matrices and
// their conversion to the units of the modal OP2 results.
#pragma once

#include "quillet/quillet.h"

extern "C" {

// Copies the excitation matrices of the stored event (event -1953) into
// scratch matrices 10101-10106 converted to the OP2 units and points
// IHMFRC_1 ... IHMCDI_1 at the copies; nothing when the units agree.
void EVNEXTCVT(int* memory, const int* event, int* status);

// ---- stages of the event-kind drivers -------------------------------------
// Each takes the context handed on to EVNINFO and EVNLOAD (Xlcbdb), the
// matrix-store memory, the event, the modal-response flag (in and out: 1
// when the event's matrices are already stored) and the status.

// Excitation set-up: frequency, time, random and response-spectrum events.
void EVNEXCF(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNEXCT(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNEXCR(const int* context, int* memory, const int* event, int* inout, int* status);
void EVNEXCS(const int* context, int* memory, const int* event, int* inout, int* status);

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

}  // extern "C"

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

// Free words of the work store beyond its reserve (the size of a last block
// of size 0, released again).
long free_words();

}  // namespace vorsk::excitation::modal
