// Transfer functions of a unit force and transmissibility of a unit enforced
// motion at the base: frequency response functions without the event's
// excitation, once per selected input point for types 92 and 94.
#include <algorithm>
#include <cstdio>

#include "control/control.hpp"
#include "excitation/excitation.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;

namespace vorsk::control {

namespace {

// Matrix numbers handed to the participation calls as the enforced-motion and force matrices, the
// 201 and 202 that the modal stages also use.
constexpr int kMotionMatrix = 201;
constexpr int kForceMatrix = 202;
constexpr int kPrefixLength = 21;  // characters of Xafu_prefix before the point's label
// The point label ends by this character, so snprintf gets 40 - 21 + 1 = 20 bytes, room for 19
// characters and the terminator.
constexpr int kLabelledLength = 40;

// Fields are numbered from 1: option(45) reads Xiopfld1[44].
int option(int field) { return Xiopfld1[field - 1]; }

// Output quantities 1, 2, 3 and 7 are node quantities.
bool node_quantity() {
  const int q = option(275);
  return q == 1 || q == 2 || q == 3 || q == 7;
}

struct UnitInput {
  const char* name;
  bool transmissibility;  // types 93, 94
  int* node_ids;
  int* element_ids;
  int* memory;
  int* event;
  int evaluation_type;
  int* inout;
  bool stages_done = false;
  bool in_stages = false;
  bool cancelled = false;
  int functions = 0;
};

// Reports the code as this routine's own and returns the status that the reporter left.
int report_own(const char* name, int code, int* status) {
  report_routine_error(name, &st::kOwnCode, &code, status);
  return *status;
}

int report_callee(const char* name, int code, int* status) {
  report_routine_error(name, &st::kCalleeCode, &code, status);
  return *status;
}

// Needs at least one selected point and both point arrays, since the drivers read and advance
// Xpts_location[0].
bool point_list_valid() {
  return option(45) >= 1 && Xpts_select_resp != nullptr && Xpts_location != nullptr;
}

// The label of the current input point: "Freq<n>," after the prefix.
void write_point_label() {
  // Xpts_location[0] is 0-based and the label counts from 1: index 0 gives "Freq1,", 6 characters,
  // so Xmaxlun becomes 27.
  const int index = Xpts_location != nullptr ? Xpts_location[0] : 0;
  char* label = Xafu_prefix + kPrefixLength;
  const int room = kLabelledLength - kPrefixLength + 1;
  const int written = std::snprintf(label, static_cast<size_t>(room), "%s%d,", "Freq", index + 1);
  // snprintf returns the untruncated length, or a negative value on error; the clamp keeps Xmaxlun
  // between 21 and 40.
  Xmaxlun = kPrefixLength + std::clamp(written, 0, room - 1);
}

// Modal frequency response to the unit input of the current point.
int modal_response(UnitInput& u, int* status) {
  // in_stages stays true when a callee fails, so choose_status maps an out-of-memory status to
  // kOutOfMemoryFrequency.
  u.in_stages = true;
  const int selector = u.transmissibility ? 2 : 1;
  int code = 0;
  EVNMODF(Xlcbdb, u.memory, u.event, u.inout, &selector, &u.evaluation_type, &code);
  // The drive stage runs only after the modal response succeeded; one failure code covers both
  // calls.
  if (code == 0) EVNMDRF(Xlcbdb, u.memory, u.event, &u.evaluation_type, &code);
  if (code != 0) return report_callee(u.name, code, status);
  u.in_stages = false;
  u.stages_done = true;
  // A true result from the update hook stops the points loop and the passes after this stage.
  if (fire_update()) u.cancelled = true;
  return st::kOk;
}

// Unit input and its participation.
int unit_input(UnitInput& u, int* status) {
  u.in_stages = true;
  int code = 0;
  // Zeroed words for the participation arguments that are passed but not read.
  int unused[5] = {};
  if (u.transmissibility) {
    EVNEXCTR(Xlcbdb, u.memory, u.event, &u.evaluation_type, &code);
    if (code == 0)
      EVNMPTR(Xlcbdb, u.memory, u.event, u.inout, &unused[0], &kMotionMatrix, &unused[1], &kForceMatrix, &unused[2],
              &unused[3], &code);
  } else {
    EVNEXCFRF(Xlcbdb, u.memory, u.event, &u.evaluation_type, &code);
    if (code == 0)
      EVNMPFRF(Xlcbdb, u.memory, u.event, u.inout, &unused[0], &kMotionMatrix, &unused[1], &kForceMatrix,
               &unused[2], &unused[3], &code);
  }
  if (code != 0) return report_callee(u.name, code, status);
  u.in_stages = false;
  return st::kOk;
}

int check_kind(const UnitInput& u, int* status) {
  const int kind = Xihdfld3[1];
  // Field 2 of the event header must lie in 2..5; anything else is reported as this routine's own
  // kInvalid.
  if (kind < 2 || kind > 5) return report_own(u.name, st::kInvalid, status);
  return st::kOk;
}

// The function records of the current point, in passes.
int request_passes(UnitInput& u, int mark, int* status) {
  // Both function counters start at zero for each point, and the creator advances them from pass
  // to pass.
  Xifunelm = 0;
  Xifuneva = 0;
  const bool nodes = node_quantity();
  evn_request_record r{};
  // Returns the request records to the store before reporting, on every failing exit of the
  // passes.
  auto fail = [&](int code, bool own) {
    int ignored = 0;
    evn_release_requests(Xlcbdb, u.event, r.counts, r.offsets, &ignored);
    return own ? report_own(u.name, code, status) : report_callee(u.name, code, status);
  };
  for (;;) {
    Xielemer = 0;
    Xibeamer = 0;
    // Releasing to the caller's mark and marking again frees the previous pass's blocks, so each
    // pass reuses the same store.
    DSTREL(&mark);
    DSTMARK(&mark);
    const int n = option(nodes ? 68 : 69);
    if (n < 1) return fail(st::kInvalid, true);
    // Block sizes: n list entries from option 68 for node quantities or 69 for element quantities,
    // and 999 positions.
    const int sizes[2] = {n, 999};
    int offsets[2] = {};
    if (allocate_blocks(2, sizes, offsets) != 0) return fail(st::kWorkStoreExhausted, true);
    std::fill_n(r.counts, 20, 0);
    std::fill_n(r.offsets, 20, 0);
    r.node_list_offset = offsets[0];
    r.position_list_offset = offsets[1];
    const int before_pass = Xifuneva, before_element = Xifunelm;
    int code = 0;
    auto creator = u.transmissibility ? EVNCRNTR : EVNCRNFRF;
    creator(u.node_ids, u.element_ids, Xlcbdb, u.memory, u.event, r.counts, r.offsets, &r.node_list_offset,
            &r.position_list_offset, &r.element_count, &r.saved_count, &u.evaluation_type, &code);
    if (code != 0) return fail(code, false);
    int created = 0;
    for (int k = 0; k < 15; ++k) created += std::max(0, r.counts[k]);
    // Finished when this pass created no function of the 15 types and the element counter has
    // reached the element count.
    if (created == 0 && Xifunelm >= r.element_count) return st::kOk;
    // An element id only for element quantities with the counter in 1..Xnmevlem; otherwise 0.
    Xielmid = nodes || Xifunelm < 1 || Xifunelm > Xnmevlem ? 0 : u.element_ids[Xifunelm - 1];
    for (int k = 1; k <= 15; ++k) {
      if (r.counts[k - 1] < 1) continue;
      EVNEFUN(Xlcbdb, u.memory, &k, u.event, &r.counts[k - 1], &r.offsets[k - 1], &code);
      if (code != 0) return fail(code, false);
      u.functions += std::max(0, r.counts[k - 1]);
    }
    auto has = [&](int type) { return r.counts[type - 1] > 0; };
    const int c = has(2) || has(3) || has(4) ? option(277) : has(8) || has(10) ? option(278) : option(272);
    // Option values above 100 give the number of passes, so 103 gives 3; anything up to 100 gives
    // none.
    const int passes = c > 100 ? c - 100 : 0;
    if (TQ_SOLVE_callback_data.cancel > 0) {
      u.cancelled = true;
      return st::kOk;
    }
    // A creator that advanced neither counter would repeat this pass forever.
    if (Xifuneva == before_pass && Xifunelm == before_element) return st::kOk;
    // While fewer passes have run than asked for, the loop continues even if every element is
    // done.
    if (Xifuneva < passes) continue;
    if (Xifunelm >= r.element_count) return st::kOk;
  }
}

// Status choice after the points: nothing evaluated, or out of memory.
void choose_status(const UnitInput& u, int* status) {
  const bool nodes = node_quantity();
  if (*status == st::kOk) {
    // Reports an empty result only when the stages finished uncancelled and no function was
    // written.
    if (u.stages_done && !u.cancelled && u.functions == 0) *status = nodes ? st::kNoValidNodes : st::kNoValidElements;
  } else if (*status == st::kWorkStoreExhausted || *status == st::kStoreBadDimension) {
    if (u.in_stages) {
      *status = st::kOutOfMemoryFrequency;
    } else {
      *status = nodes ? st::kOutOfMemoryNodesFrequency : st::kOutOfMemoryElementsFrequency;
    }
  }
}

void kill_working_matrices(int* memory) {
  int ignored = 0;
  // Clears the working matrices; its status is dropped so that the caller's status survives.
  DUHCLN(memory, &ignored);
}

}  // namespace

}  // namespace vorsk::control

using vorsk::control::UnitInput;

extern "C" {

// Transfer functions: one unit-input set-up, then a modal response and request passes per point.
// Type 92 walks the point indices 0 .. option(45) - 1, for example 0, 1, 2 when option(45) is 3.
// Functions add up over all points, and choose_status runs once at the end.
void EVNPROFRF(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* /*zero*/,
               int* inout, int* status) {
  using namespace vorsk::control;
  *status = st::kOk;
  *inout = 0;
  Xmaxlun = kPrefixLength;
  int mark = 0;
  DSTMARK(&mark);
  UnitInput u{"EVNPROFRF", false, node_ids, element_ids, memory, event, *evaluation_type, inout};
  const bool points = u.evaluation_type == 92;
  // The lambda only gives early returns; the status choice, release and cleanup below run on every
  // path.
  [&] {
    if (points) {
      if (!point_list_valid()) return report_own(u.name, st::kInvalidFunctionPoint, status);
      Xpts_location[0] = 0;
    }
    if (check_kind(u, status) != 0) return *status;
    if (unit_input(u, status) != 0) return *status;
    for (;;) {
      if (points) write_point_label();
      if (modal_response(u, status) != 0 || u.cancelled) return *status;
      if (request_passes(u, mark, status) != 0 || u.cancelled) return *status;
      if (!points || Xpts_location[0] >= option(45) - 1) return *status;
      ++Xpts_location[0];
    }
  }();
  choose_status(u, status);
  DSTREL(&mark);
  *inout = 0;
  kill_working_matrices(memory);
}

// Transmissibility: each point gets its own store mark, a new check and unit input, its own status
// choice and matrix cleanup. Per-point counters reset, and the loop stops at the first cancel or
// non-OK status.
void EVNPROTR(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* /*zero*/,
              int* inout, int* status) {
  using namespace vorsk::control;
  *status = st::kOk;
  *inout = 0;
  Xmaxlun = kPrefixLength;
  int mark = 0;
  DSTMARK(&mark);
  UnitInput u{"EVNPROTR", true, node_ids, element_ids, memory, event, *evaluation_type, inout};
  const bool points = u.evaluation_type == 94;
  if (points && !point_list_valid()) {
    report_own(u.name, st::kInvalidFunctionPoint, status);
    // Maps the reported status, since no stage has run.
    choose_status(u, status);
  } else {
    if (points) Xpts_location[0] = 0;
    for (;;) {
      int point_mark = 0;
      DSTMARK(&point_mark);
      u.stages_done = false;
      u.functions = 0;
      [&] {
        if (check_kind(u, status) != 0 || unit_input(u, status) != 0) return;
        if (points) write_point_label();
        if (modal_response(u, status) != 0 || u.cancelled) return;
        request_passes(u, point_mark, status);
      }();
      choose_status(u, status);
      DSTREL(&point_mark);
      kill_working_matrices(memory);
      // Moves on only when there is another selected point and this point ended OK and
      // uncancelled.
      if (u.cancelled || *status != st::kOk || !points || Xpts_location[0] >= option(45) - 1) break;
      ++Xpts_location[0];
      *inout = 0;
    }
  }
  DSTREL(&mark);
  *inout = 0;
  kill_working_matrices(memory);
}

}  // extern "C"
