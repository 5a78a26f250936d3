// Checks of a record of a function file before it is used: the header's
// identifier, layout words and point count, and the function unit identifier.
#include <algorithm>

#include "control/control.hpp"
#include "marnu/marnu.h"
#include "model/model.hpp"
#include "supplement/supplement.hpp"

namespace st = vorsk::status;

extern "C" {

void afu_get_record_header_zeroed(const int* record, int* control, int* companion, int* spare, int* status,
                                  const char* file) {
  *spare = 0;
  *status = 0;
  *status = afu_get_record_header(record, control, companion, spare, status, file);
}

void DUFCHK(const int* record, const int* identifier, const int* word13, const int* word12, const int* count,
            int* match, int* status, const char* file) {
  *match = 0;
  *status = st::kOk;
  int control[MRN_BLOCK_WORDS] = {};
  int companion[MRN_BLOCK_WORDS] = {};
  int spare = 0;
  afu_get_record_header_zeroed(record, control, companion, &spare, status, file);
  if (*status != 0) {
    const int kind = st::kCalleeCode, code = *status;
    report_routine_error("DUFCHK", &kind, &code, status);
    return;
  }
  if (*identifier == -1) {
    *match = 1;
    return;
  }
  // Header words counted from 1; word 14 holds one more than the count asked.
  if (*identifier == control[4] && *word13 == control[12] && *word12 == control[11] && *count == control[13] - 1)
    *match = 1;
}

void DUFUNID(const void* /*unused1*/, const void* /*unused2*/, const void* /*unused3*/, int* accepted,
             const int* unit, int* status) {
  *status = st::kOk;
  if (*unit == 1 || *unit == 2) {
    *accepted = 1;
    return;
  }
  const int kind = st::kOwnCode, code = st::kHeaderError;
  report_routine_error("DUFUNID", &kind, &code, status);
}

void DUFNULL(const void* /*unused*/, int* status) { *status = st::kOk; }

}  // extern "C"
