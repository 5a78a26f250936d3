// Queries beside the road: the option fields of a peak or strength evaluation
// and the material value of an element.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "control/control.hpp"
#include "korba/korba.h"
#include "quillet/quillet.h"
#include "requests/requests.hpp"
#include "supplement/supplement.hpp"
#include "vorsk/state.h"

namespace st = vorsk::status;

namespace {

void report(const char* routine, int kind, int code, int* status) {
  report_routine_error(routine, &kind, &code, status);
}

// Two blocks of 99 words from the work store, released to the mark when the
// object goes; ok() is false when the store cannot give them.
class QueryBlocks {
 public:
  QueryBlocks() {
    DSTMARK(&mark_);
    const int count = 2;
    int sizes[2] = {99, 99}, offsets[2] = {0, 0};
    DSTALLO(&count, sizes, offsets, &code_);
  }
  ~QueryBlocks() { DSTREL(&mark_); }
  QueryBlocks(const QueryBlocks&) = delete;
  QueryBlocks& operator=(const QueryBlocks&) = delete;
  bool ok() const { return code_ == 0; }

 private:
  int mark_ = 0;
  int code_ = 0;
};

// Option field k of the first option array; the read's status in *status.
int option_field(const int* context, int field, int* status) {
  const int mode = 0, sub = 1, event = 0, count = 1;
  int value = 0;
  EVNINFO(context, &mode, &event, &sub, &field, &count, &value, status);
  return value;
}

// The word of a material record that holds the tension stress limit (counted
// from 0), by material type; -1 for a type without one.
int tension_limit_word(int type) {
  switch (type) {
    case 2: return 8;   // MAT1 ST
    case 3: return 13;  // MAT2 ST
    case 7: return 11;  // MAT8 Xt
    default: return -1;
  }
}

}  // namespace

extern "C" {

void EVNASPK(const int* context, const int* /*event*/, const void* /*unused*/, const int* /*list*/, int* status) {
  *status = st::kOk;
  QueryBlocks blocks;
  if (!blocks.ok()) {
    report("EVNASPK", st::kOwnCode, st::kWorkStoreExhausted, status);
    return;
  }
  // The values read are not handed on, and neither are the reads' statuses.
  int read = 0;
  option_field(context, 3, &read);
  static constexpr int kPeakCodes[] = {221, 222, 223, 224, 225};
  static constexpr int kRandomCodes[] = {241, 242, 243, 244, 245};
  const int* codes = nullptr;
  int count = 0;
  if (Xevalmsk >= 31 && Xevalmsk <= 39) {
    codes = kPeakCodes;
    count = option_field(context, 240, &read);
  } else if (Xevalmsk >= 21 && Xevalmsk <= 29) {
    codes = kRandomCodes;
    if (Xevalmsk == 21) count = option_field(context, 260, &read);
    if (Xevalmsk == 22) count = option_field(context, 261, &read);
  }
  if (codes != nullptr && count != 0)
    for (int i = 0; i < 5; ++i) option_field(context, codes[i], &read);
}

void EVNASTR(const int* context, const int* /*event*/, const void* /*unused*/, const int* list, int* status) {
  *status = st::kOk;
  QueryBlocks blocks;
  if (!blocks.ok()) {
    report("EVNASTR", st::kOwnCode, st::kWorkStoreExhausted, status);
    return;
  }
  int read = 0;
  option_field(context, 3, &read);
  for (int position = 0; position < 2; ++position) {
    read = 0;
    const int value = option_field(context, 11 + position, &read);
    const int magnitude = value < 0 ? -value : value;
    // A field that differs from the caller's list ends the query with the
    // read's status.
    if (magnitude != 0 && magnitude != list[position]) {
      if (read != 0) report("EVNASTR", st::kCalleeCode, read, status);
      return;
    }
  }
}

void DUMINFO(const int* context, void* fatigue_argument, const int* element_id, const int* kind,
             const void* /*unused*/, float* value, int* status) {
  *status = st::kOk;
  int material = 0;
  bool found = false;
  if (Xeleinfo != nullptr) {
    for (int i = 0; i < Xnmevlem; ++i) {
      if (Xeleinfo[i].id == *element_id) {
        material = Xeleinfo[i].material_id;
        found = true;
        break;
      }
    }
  }
  if (!found || material == 0) {
    report("DUMINFO", st::kOwnCode, st::kUnsupported, status);
    return;
  }
  switch (*kind) {
    case 2: *value = 0.0f; break;
    case 3: {
      int code = 0;
      evn_get_fatigue_material(context, fatigue_argument, &material, value, &code);
      if (code != 0) report("DUMINFO", st::kCalleeCode, code, status);
      return;
    }
    case 4: *value = 0.0f; return;
    default: {
      *value = 0.0f;
      int type = 0, words = 0;
      int* record = nullptr;
      const int code = OP2_read_material_property(Xpfcptr1, material, &type, &record, &words);
      if (code == 0) {
        const int w = tension_limit_word(type);
        // A record too short for its type carries no limit.
        if (w >= 0 && record != nullptr && w < words) std::memcpy(value, record + w, sizeof(float));
      }
      SM_free(record);
      if (code != 0) {
        report("DUMINFO", st::kCalleeCode, code, status);
        return;
      }
      break;
    }
  }
  if (DUTINY(value)) *value = 0.0f;
  if (std::fabs(*value) <= 1e-10f) report("DUMINFO", st::kCalleeCode, st::kNoValidMaterial, status);
}

}  // extern "C"
