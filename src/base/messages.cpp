// Status codes and messages: the message table, the map from internal codes to
// message codes, the common error reporter and the message dialogs.
#include "base/base.hpp"
#include "korba/korba.h"
#include "velta/velta.h"

namespace {

// The message table, in the order the host's error service receives it.
const ERROR_table_entry_t vorsk_error_table[] = {
    {3802503, "EEF file does not exist."},
    {3802504, "EEF file input error."},
    {3802505, "EEF file output error."},
    {3802506, "Open Hypermatrix file error."},
    {3802507, "Close Hypermatrix file error."},
    {3802508, "Hypermatrix Operation Error."},
    {3802509, "Required modes do not exist."},
    {3802510, "No valid nodes found for this evaluation."},
    {3802511, "No valid elements found for this evaluation."},
    {3802512, "The function point is invalid for evaluation."},
    {3802513, "No valid material properties found."},
    {3802514, "Input parameter is invalid for evaluation."},
    {3802515, "Database operation error."},
    {3802521, "Function operation error."},
    {3802516, "No active normal modes. Please activate some modes."},
    {3802517, "No valid nodes or elements for evaluation."},
    {3802518, "Open WV2 file error. The file maybe corrupted."},
    {3802519, "WV2 file output error."},
    {3802520, "Query Coordinate System fail."},
    {3802523, "Event definition does not match with modes representation."},
    {3802533, "Invalid result type for evaluation."},
    {3802534, "Evaluation error."},
    {3802535, "No results were solved."},
    {3802536, "No stress recovery points on beam element(s)."},
    {3802537, "Out of memory, please reduce the event duration."},
    {3802538, "Out of memory, please reduce the frequency domain."},
    {3802539, "Out of memory, please reduce the number of active modes or event duration."},
    {3802540, "Out of memory, please reduce the number of active modes or frequency domain."},
    {3802541, "Out of memory, please reduce the number of selected nodes or event duration."},
    {3802542, "Out of memory, please reduce the number of selected elements or event duration."},
    {3802543, "Out of memory, please reduce the number of selected nodes or frequency domain."},
    {3802544, "Out of memory, please reduce the number of selected elements or frequency domain."},
    {3802545, "Out of memory, please reduce the number of selected nodes or number of points."},
    {3802546, "Out of memory, please reduce the number of selected elements or number of points."},
    {3802547, "Invalid excitation function due to negative ordinate values."},
    {3802548, "Invalid excitation function due to negative abscissa values."},
    {3802550, "Cannot insert additional spectral lines, please check the natural frequencies."},
    {3802552, "No valid referenced node for CSD evaluation."},
    {3802553, "No valid referenced element for CSD evaluation."},
    {3802602, "Invalid dimension requested for storage array."},
    {3802603, "Return offset greater than current offset."},
    {3802604, "Return offset less than zero."},
    {3802605, "Length of storage less than minimum allowed."},
    {3802606, "Fail to allocate dynamic storage."},
    {3802551, "Modal Response result file (EEF) does not match with current Event definition."},
    {0, nullptr},
};

// Set by the first call of VORSK_init_error_table, so later calls return without registering the
// table a second time.
int error_table_registered = 0;

// Inclusive at both ends.
bool in(int code, int low, int high) { return code >= low && code <= high; }

using DialogFn = int (*)(const char*, const char* const*, int, bool, const char* const*);

// The message text comes from the host's error service. A code it cannot decode shows no dialog at
// all. Otherwise the dialog gets the title passed through nat110, a single line of text, true and
// no further lines.
void display(int code, const char* title, DialogFn dialog) {
  const char* text = ERROR_decode(code);
  if (text == nullptr) return;
  const char* lines[] = {text};
  dialog(nat110(title), lines, 1, true, nullptr);
}

}  // namespace

extern "C" {

// status takes the code only when both pointers are given. A null name is logged as an empty
// string, and kind is never read.
void report_routine_error(const char* name, const int* /*kind*/, const int* code, int* status) {
  if (status != nullptr && code != nullptr) *status = *code;
  tq_debug_syslog("Error occurs in %s", name != nullptr ? name : "");
}

// Codes are tested in order: the hypermatrix open and close statuses, then the hypermatrix ranges
// 1–34, 36–42, 100–106, 150, 151, 160, 163–165 and 170, then the switch. A code that matches none
// of them is returned unchanged, so 35, for example, passes through as 35 while 34 becomes
// kHmOperation.
int vorsk_map_error_code(int code) {
  using namespace vorsk::status;
  // Statuses of the hypermatrix library.
  if (code == kHmFileOpen || code == kHmFileOpen2) return kHmOpen;
  if (code == kHmFileClose) return kHmClose;
  if (in(code, 1, 34) || in(code, 36, 42) || in(code, 100, 106) || code == 150 || code == 151 ||
      code == 160 || in(code, 163, 165) || code == 170) {
    return kHmOperation;
  }
  // Internal codes become message codes here. kInvalid and kEvaluationFailed both end up as
  // kEvaluationError.
  switch (code) {
    case kStoreFailure: return kHmOperation;
    case kWorkStoreExhausted: return kStoreAllocation;
    case kUnsupported: return kInvalidInput;
    case kInvalid: return kEvaluationError;
    case kHeaderError: return kFunctionError;
    case kEefTable: return kDatabaseError;
    case kResultType: return kInvalidResultType;
    case kNoNodesOrElements: return kNoValidNodesOrElements;
    case kNegativeOrdinateInternal: return kNegativeOrdinate;
    case kNegativeAbscissaInternal: return kNegativeAbscissa;
    case kEvaluationFailed: return kEvaluationError;
    case kNothingSolvedInternal: return kNothingSolved;
    case kNoBeamPointsInternal: return kNoBeamRecoveryPoints;
    default: return code;
  }
}

// The table is handed to the host's error service for the range kMessageRangeFirst plus
// kMessageRangeCount, and ERROR_decode_in_table looks codes up in it. The {0, nullptr} entry ends
// the table.
void VORSK_init_error_table(void) {
  if (error_table_registered != 0) return;
  error_table_registered = 1;
  ERROR_register_decoder_fn(vorsk::status::kMessageRangeFirst, vorsk::status::kMessageRangeCount,
                            ERROR_decode_in_table, vorsk_error_table);
}

// Has the same effect as VORSK_init_error_table, including its once-only guard.
void LIBVORSK_init_pmufun(void) { VORSK_init_error_table(); }

// Each of the three display routines decodes the code and shows it in the dialog of its kind, with
// a matching title.
void VORSK_display_error(int code) { display(code, "Error", mtErrorDialog); }
void VORSK_display_warning(int code) { display(code, "Warning", mtWarningDialog); }
void VORSK_display_information(int code) { display(code, "Information", mtInformationDialog); }

// Returns false for every code.
bool VORSK_warning_message_judge(int /*code*/) { return false; }

}  // extern "C"
