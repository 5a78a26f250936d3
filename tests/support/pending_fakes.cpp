// Recording stand-ins of the stages and request routines (see the header).
#include "pending_fakes.hpp"

#include <dlfcn.h>

#include <algorithm>

#include "excitation/excitation.hpp"
#include "requests/requests.hpp"
#include "vorsk/vorsk.h"

namespace vorsk::test {

// One instance for the whole process, built on the first call. Every fake entry point below
// reaches it through dispatch, so scripts and logs set by one test stay in place until reset
// clears them.
PendingFakes& PendingFakes::get() {
  static PendingFakes fakes;
  return fakes;
}

// Drops every named script, the answer_all flag with its status, and both records of calls. A test
// needs this before scripting, because the instance returned by get is shared.
void PendingFakes::reset() {
  scripts_.clear();
  all_ = false;
  all_status_ = 0;
  log.clear();
  calls.clear();
}

// Makes every faked routine count as scripted. A name without its own script then gets status from
// run, and its real routine is not called.
void PendingFakes::answer_all(int status) {
  all_ = true;
  all_status_ = status;
}

// Stores an action that only returns status and ignores the call. A later answer or act for the
// same name replaces it.
void PendingFakes::answer(const std::string& name, int status) {
  scripts_[name] = [status](FakeCall&) { return status; };
}

// Lets a test script side effects as well as a status. The action gets the recorded call, so it
// can write through pointers such as counts or list_count before returning.
void PendingFakes::act(const std::string& name, FakeAction action) { scripts_[name] = std::move(action); }

// Filters the log and keeps order, removing every occurrence of each listed name. For example, a
// log A, B, A, C filtered by A gives B, C.
std::vector<std::string> PendingFakes::log_without(const std::vector<std::string>& names) const {
  std::vector<std::string> kept;
  for (const std::string& n : log)
    if (std::find(names.begin(), names.end(), n) == names.end()) kept.push_back(n);
  return kept;
}

// True when answer_all is set or the name has its own script. dispatch asks this before run, so
// run is never reached for an unscripted name.
bool PendingFakes::scripted(const char* name) const { return all_ || scripts_.count(name) != 0; }

// A named script wins over answer_all. Without one, the answer_all status is returned, which is 0
// after reset.
int PendingFakes::run(FakeCall& call) {
  const auto it = scripts_.find(call.name);
  return it != scripts_.end() ? it->second(call) : all_status_;
}

// Builds an action for the slot creators, taking slot as 1-based: creates(2, 5) stores 5 in
// counts[1]. It leaves offsets alone, does nothing when counts is null, and always reports status
// 0.
FakeAction creates(int slot, int count) {
  return [slot, count](FakeCall& c) {
    if (c.counts != nullptr) c.counts[slot - 1] = count;
    return 0;
  };
}

namespace {

// Logs the call; true when a script answered it.
bool dispatch(FakeCall& call, int* status) {
  // The name is logged before any script runs, so the log keeps the order of entry even when a
  // script fails.
  PendingFakes& f = PendingFakes::get();
  f.log.emplace_back(call.name);
  // When no script answers, status is left untouched, so the real routine reached by the macro
  // sets it.
  const bool scripted = f.scripted(call.name);
  if (scripted) *status = f.run(call);
  // The call is recorded after the script ran, so the record shows anything the script wrote into
  // it.
  f.calls.push_back(call);
  return scripted;
}

// Copies *count ids from the caller's array. A null pointer or a count below 1 gives an empty
// list, so no length is ever built from a zero or negative count.
std::vector<int> items(const int* ids, const int* count) {
  if (ids == nullptr || count == nullptr || *count < 1) return {};
  return std::vector<int>(ids, ids + *count);
}

}  // namespace

}  // namespace vorsk::test

// Defines an extern "C" routine under the real routine's name and parameter list. It names the
// call, runs the capture statements given as the last arguments, and hands the call to dispatch. A
// scripted call returns at once with the script's status. Otherwise the next definition of the
// same symbol is looked up once through dlsym(RTLD_NEXT) and called with the same arguments. The
// parameter list must name its status pointer status, because dispatch writes through it. The
// captures run before dispatch, so a value they dereference, such as *evaluation_type, is read
// when the routine is entered.
#define VORSK_FAKE(fn, params, args, ...)                                       \
  extern "C" void fn params {                                                  \
    vorsk::test::FakeCall c;                                                   \
    c.name = #fn;                                                              \
    __VA_ARGS__;                                                               \
    if (vorsk::test::dispatch(c, status)) return;                              \
    using Fn = void(*) params;                                                 \
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #fn));     \
    real args;                                                                 \
  }

using vorsk::test::items;

// ---- stages ------------------------------------------------------------------------
#define VORSK_STAGE(fn)                                                                                 \
  VORSK_FAKE(fn, (const int* context, int* memory, const int* event, int* inout, int* status),         \
             (context, memory, event, inout, status), c.memory = memory; c.inout = inout)
// Stage fakes record the caller's memory and inout pointers themselves, not copies of what they
// point to, so a script can write results through them. The families below follow one rule: inputs
// passed as const pointers to single values are recorded by value (kind, point_count,
// evaluation_type, selector), while counts, offsets, list counts and entries are kept as pointers.
// Id arrays become item lists through items. In the peak and random routines, kind 2 or below
// files the ids as nodes and anything larger as elements.
VORSK_STAGE(EVNEXCF)
VORSK_STAGE(EVNEXCT)
VORSK_STAGE(EVNEXCR)
VORSK_STAGE(EVNEXCS)
VORSK_STAGE(EVNMODT)
VORSK_STAGE(EVNMODR)
VORSK_STAGE(EVNMODU)
VORSK_STAGE(EVNDDAM)
VORSK_STAGE(EVNSYNS)

#define VORSK_UNIT_INPUT(fn)                                                                                   \
  VORSK_FAKE(fn, (const int* context, int* memory, const int* event, const int* evaluation_type, int* status), \
             (context, memory, event, evaluation_type, status), c.evaluation_type = *evaluation_type)
VORSK_UNIT_INPUT(EVNEXCFRF)
VORSK_UNIT_INPUT(EVNEXCTR)
VORSK_UNIT_INPUT(EVNMDRF)

VORSK_FAKE(EVNMPFC,
           (int* grid_points, const int* context, int* memory, const int* event, int* inout, int* u6,
            const int* motion_matrix, int* u8, const int* force_matrix, int* u10, int* u11, int* status),
           (grid_points, context, memory, event, inout, u6, motion_matrix, u8, force_matrix, u10, u11, status),
           c.inout = inout)

#define VORSK_PARTICIPATION(fn)                                                                              \
  VORSK_FAKE(fn,                                                                                             \
             (const int* context, int* memory, const int* event, int* inout, int* u5, const int* motion_matrix, \
              int* u7, const int* force_matrix, int* u9, int* u10, int* status),                             \
             (context, memory, event, inout, u5, motion_matrix, u7, force_matrix, u9, u10, status),          \
             c.inout = inout)
VORSK_PARTICIPATION(EVNMPFRF)
VORSK_PARTICIPATION(EVNMPTR)

VORSK_FAKE(EVNMODF,
           (const int* context, int* memory, const int* event, int* inout, const int* selector,
            const int* evaluation_type, int* status),
           (context, memory, event, inout, selector, evaluation_type, status), c.inout = inout;
           c.selector = *selector; c.evaluation_type = *evaluation_type)

// ---- creators ------------------------------------------------------------------------
#define VORSK_SLOT_CREATOR(fn)                                                                            \
  VORSK_FAKE(fn, (const int* context, int* memory, const int* event, int* counts, int* offsets, int* status), \
             (context, memory, event, counts, offsets, status), c.counts = counts; c.offsets = offsets)
VORSK_SLOT_CREATOR(EVNCRER)
VORSK_SLOT_CREATOR(EVNCRMF)

#define VORSK_LIST_CREATOR(fn)                                                                                 \
  VORSK_FAKE(fn, (const int* context, int* memory, const int* event, int* list_count, int* entries, int* status), \
             (context, memory, event, list_count, entries, status), c.list_count = list_count; c.entries = entries)
VORSK_LIST_CREATOR(EVNCRES)
VORSK_LIST_CREATOR(EVNCRFA)
VORSK_LIST_CREATOR(EVNCRRS)
VORSK_LIST_CREATOR(EVNCRSP)

VORSK_FAKE(EVNCRNF,
           (const int* node_ids, const int* context, int* memory, const int* event, int* counts, int* offsets,
            const int* node_list_offset, int* node_count, int* status),
           (node_ids, context, memory, event, counts, offsets, node_list_offset, node_count, status),
           c.counts = counts; c.offsets = offsets; c.node_count = node_count)

VORSK_FAKE(EVNCREF,
           (const int* element_ids, const int* context, int* memory, const int* event, int* counts, int* offsets,
            const int* element_list_offset, const int* position_list_offset, int* element_count, int* saved_count,
            int* status),
           (element_ids, context, memory, event, counts, offsets, element_list_offset, position_list_offset,
            element_count, saved_count, status),
           c.counts = counts; c.offsets = offsets; c.element_count = element_count)

#define VORSK_UNIT_CREATOR(fn)                                                                                  \
  VORSK_FAKE(fn,                                                                                                \
             (const int* node_ids, const int* element_ids, const int* context, int* memory, const int* event,    \
              int* counts, int* offsets, const int* list_offset, const int* position_list_offset,               \
              int* element_count, int* saved_count, const int* evaluation_type, int* status),                   \
             (node_ids, element_ids, context, memory, event, counts, offsets, list_offset, position_list_offset, \
              element_count, saved_count, evaluation_type, status),                                             \
             c.counts = counts; c.offsets = offsets; c.element_count = element_count;                           \
             c.evaluation_type = *evaluation_type)
VORSK_UNIT_CREATOR(EVNCRNFRF)
VORSK_UNIT_CREATOR(EVNCRNTR)

// ---- evaluators ------------------------------------------------------------------------
VORSK_FAKE(EVNEFUN,
           (const int* context, int* memory, const int* result_type, const int* event, int* function_count,
            const int* header_blocks, int* status),
           (context, memory, result_type, event, function_count, header_blocks, status), c.kind = *result_type;
           c.function_count = function_count)
VORSK_FAKE(EVNEFUR,
           (const int* context, int* memory, const int* result_type, const int* event, const int* random_method,
            int* function_count, const int* header_blocks, int* status),
           (context, memory, result_type, event, random_method, function_count, header_blocks, status),
           c.kind = *result_type; c.function_count = function_count)
VORSK_FAKE(evn_eval_stress_strain,
           (const int* context, int* memory, int kind, int random, const int* event, int* function_count,
            const int* header_blocks, int* status),
           (context, memory, kind, random, event, function_count, header_blocks, status), c.kind = kind;
           c.function_count = function_count)
VORSK_FAKE(EVNERSP,
           (const int* context, int* memory, const int* kind, const int* event, const int* point_count,
            const int* point_flags, const int* point_numbers, const int* element_ids, const int* element_count,
            const int* node_ids, const int* node_count, int* status),
           (context, memory, kind, event, point_count, point_flags, point_numbers, element_ids, element_count,
            node_ids, node_count, status),
           c.kind = *kind; c.point_count = *point_count; c.nodes = items(node_ids, node_count);
           c.elements = items(element_ids, element_count))

#define VORSK_PEAK(fn)                                                                                        \
  VORSK_FAKE(fn,                                                                                              \
             (const int* context, int* memory, const int* kind, const int* event, const int* point_count,     \
              const int* request_flags, const int* item_ids, const int* item_count, int* status),             \
             (context, memory, kind, event, point_count, request_flags, item_ids, item_count, status),        \
             c.kind = *kind; c.point_count = *point_count;                                                    \
             (*kind <= 2 ? c.nodes : c.elements) = items(item_ids, item_count))
VORSK_PEAK(EVNEVPK)
VORSK_PEAK(EVNERPK)
VORSK_FAKE(EVNERRS,
           (const int* context, int* memory, const int* kind, const int* event, const int* point_count,
            const int* request_flags, const int* item_ids, const int* item_count, const int* random_output,
            int* status),
           (context, memory, kind, event, point_count, request_flags, item_ids, item_count, random_output, status),
           c.kind = *kind; c.point_count = *point_count; c.evaluation_type = *random_output;
           (*kind <= 2 ? c.nodes : c.elements) = items(item_ids, item_count))

VORSK_FAKE(EVNESTR,
           (const int* node_ids, const int* element_ids, const int* context, int* memory, const int* event,
            int* request_count, int* request_list, int* status),
           (node_ids, element_ids, context, memory, event, request_count,
            request_list, status),
           c.list_count = request_count; c.entries = request_list; c.elements = items(element_ids, &Xnmevlem))
#define VORSK_STRENGTH(fn)                                                                                    \
  VORSK_FAKE(fn,                                                                                              \
             (const int* context, int* memory, const int* event, int* request_count, int* request_list,       \
              const int* element_ids, const int* element_count, int* status),                                 \
             (context, memory, event, request_count, request_list, element_ids, element_count, status),       \
             c.list_count = request_count; c.entries = request_list; c.elements = items(element_ids, element_count))
VORSK_STRENGTH(EVNESRR)
VORSK_STRENGTH(EVNESPK)

// ---- clean-up ----------------------------------------------------------------------------
#define VORSK_SLOT_CLEANUP(fn)                                                                                 \
  VORSK_FAKE(fn, (const int* context, const int* event, int* counts, int* offsets, int* status),              \
             (context, event, counts, offsets, status), c.counts = counts; c.offsets = offsets)
VORSK_SLOT_CLEANUP(evn_clear_request_flags)
VORSK_SLOT_CLEANUP(evn_release_requests)
VORSK_FAKE(evn_count_down_requests,
           (const int* context, const int* event, int* list_count, int* entries, int* status),
           (context, event, list_count, entries, status), c.list_count = list_count; c.entries = entries)
