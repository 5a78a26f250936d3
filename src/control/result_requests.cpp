// Result requests of the event-kind drivers: the creators and evaluators of
// each evaluation type run in passes, then the status choice, the
// out-of-memory hints and the listing lines of the response contours.
#include <algorithm>
#include <cstring>
#include <memory>

#include "control/control.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;

namespace vorsk::control {

namespace {

// work_ints reads Xdstore's float words as ints, which is sound only when both types have the same
// size.
static_assert(sizeof(int) == sizeof(float), "work-store words hold ints and floats alike");

// Field numbers are 1-based: option(101) reads Xiopfld1[100].
int option(int field) { return Xiopfld1[field - 1]; }

// Both helpers return the status that report_routine_error writes. kOwnCode or kCalleeCode tells
// whether the code is this driver's or a callee's.
int report_own(const char* name, int code) {
  int status = 0;
  report_routine_error(name, &st::kOwnCode, &code, &status);
  return status;
}

int report_callee(const char* name, int code) {
  int status = 0;
  report_routine_error(name, &st::kCalleeCode, &code, &status);
  return status;
}

bool is_time(KindDriver d) { return d == KindDriver::kTime; }
bool is_random(KindDriver d) { return d == KindDriver::kRandom; }
bool is_spectrum(KindDriver d) { return d == KindDriver::kSpectrum; }

// Each pass starts from the driver's mark with the element error counters cleared.
void start_pass(int& mark) {
  Xielemer = 0;
  Xibeamer = 0;
  // The mark is released and taken again in place, so it stays current for the next pass and for
  // the driver's final DSTREL.
  DSTREL(&mark);
  DSTMARK(&mark);
}

// The clean-ups never replace the failure's code.
void clear_flags(const DriverCall& c, evn_request_record& r) {
  int ignored = 0;
  evn_clear_request_flags(Xlcbdb, c.event, r.counts, r.offsets, &ignored);
}
void count_down(const DriverCall& c, evn_request_record& r) {
  int ignored = 0;
  evn_count_down_requests(Xlcbdb, c.event, &r.contours.count, r.contours.entries, &ignored);
}
void release(const DriverCall& c, evn_request_record& r) {
  int ignored = 0;
  evn_release_requests(Xlcbdb, c.event, r.counts, r.offsets, &ignored);
}

// ---- response contours at selected points (type 1) ------------------------------

struct ContourKind {
  // Option field whose positive value selects this contour kind.
  int field;
  // True for kinds counted over nodes, false for kinds over elements; it also picks the word in
  // the listing line.
  bool node;
  const char* title;
};
// Entry k is evaluated as kind k+1 by EVNERSP and uses slot k of the request record.
constexpr ContourKind kContourKinds[8] = {
    {31, true, "Displacement"},    {32, false, "Stress"},         {33, false, "Strain Energy"},
    {34, false, "Strain"},         {35, false, "Element Force"},  {37, false, "Shell Resultant"},
    {38, true, "Velocity"},        {39, true, "Acceleration"}};

// Per-kind result kept in RequestOutcome.contour_state. kLacking and kFatal drive both the final
// status and the listing lines.
enum ContourState { kNotRun = 0, kProduced = 1, kLacking = 2, kFatal = 3 };

struct FreeList {
  // Deleter for the node list that DUGNLIS hands back, so every return frees it.
  void operator()(int* p) const { SM_free(p); }
};

// Copies a list into a new work-store block; 0 or 3081.
int copy_to_work_store(const int* ids, int count, int& offset) {
  // An empty list allocates nothing and leaves offset as it was.
  if (count < 1) return st::kOk;
  if (const int code = allocate_blocks(1, &count, &offset); code != 0) return code;
  int* block = work_ints(offset, count);
  // work_ints gives null when the block does not lie inside Xdstore.
  if (block == nullptr) return st::kWorkStoreExhausted;
  std::memcpy(block, ids, static_cast<size_t>(count) * sizeof(int));
  return st::kOk;
}

int response_contours(const DriverCall& c, evn_request_record& r, RequestOutcome& o) {
  const char* name = driver_name(c.driver);
  bool any = false, element_kind = false, node_kind = false;
  for (int k = 0; k < 8; ++k) {
    // A kind is selected when its option field is positive.
    o.contour_kind_selected[k] = option(kContourKinds[k].field) > 0;
    any = any || o.contour_kind_selected[k];
    if (o.contour_kind_selected[k]) (kContourKinds[k].node ? node_kind : element_kind) = true;
  }
  // Out of memory is told as a shortage over elements unless the contours run
  // over selected nodes only, or no element is selected.
  o.over_elements = !((!element_kind && Xnmevlnd > 0) || Xnmevlem < 1);
  int status = 0;
  EVNCRER(Xlcbdb, c.memory, c.event, r.counts, r.offsets, &status);
  if (status != 0) {
    clear_flags(c, r);
    return report_callee(name, status);
  }
  // Random events reach type 1 through listed but are refused once the creator has run, with its
  // flags cleared.
  if (is_random(c.driver)) {
    clear_flags(c, r);
    return report_own(name, st::kInvalid);
  }
  // Nothing is selected: the status is returned unreported.
  if (!any) return st::kNoValidNodesOrElements;

  // Nodes: the selected ones, else those of the selected elements.
  const int* node_ids = c.node_ids;
  int node_count = std::max(0, Xnmevlnd);
  std::unique_ptr<int, FreeList> element_nodes;
  // Nodes come from the selected elements only when no node is selected, some element is, and at
  // least one node kind is chosen.
  if (node_count < 1 && Xnmevlem > 0 && node_kind) {
    int* list = nullptr;
    int n = Xnmevlem, count = 0, unused1 = 0, unused2 = 0, code = 0;
    DUGNLIS(Xeleinfo, &unused1, &unused2, c.element_ids, &n, &list, &count, &code);
    element_nodes.reset(list);
    if (code != 0) return report_callee(name, code);
    node_ids = list;
    // A null list counts as no nodes, whatever count says.
    node_count = list != nullptr ? std::max(0, count) : 0;
  }
  const int element_count = std::max(0, Xnmevlem);
  // Node kinds alone need nodes, and any element kind needs elements; for example, element kinds
  // with Xnmevlem 0 return kNoValidElements here.
  if (!element_kind && node_count < 1) return st::kNoValidNodes;
  if (element_kind && element_count < 1) return st::kNoValidElements;

  int node_offset = 0, element_offset = 0;
  if (const int code = copy_to_work_store(node_ids, node_count, node_offset); code != 0)
    return report_own(name, code);
  if (const int code = copy_to_work_store(c.element_ids, element_count, element_offset); code != 0)
    return report_own(name, code);
  // Empty lists are passed on as null pointers with a zero count.
  const int* nodes = node_count > 0 ? work_ints(node_offset, node_count) : nullptr;
  const int* elements = element_count > 0 ? work_ints(element_offset, element_count) : nullptr;
  // Slot 10 of the record holds the point numbers shared by every kind, while slots 1 to 8 hold
  // each kind's flags.
  const int points = std::max(0, r.counts[9]);
  const int* point_numbers = work_ints(r.offsets[9], points);

  for (int k = 0; k < 8; ++k) {
    if (!o.contour_kind_selected[k]) continue;
    const int items = kContourKinds[k].node ? node_count : element_count;
    // A kind with no items is marked lacking and skipped rather than failing the request.
    if (items < 1) {
      o.contour_state[k] = kLacking;
      continue;
    }
    const int kind = k + 1;
    const int count = std::max(0, r.counts[k]);
    const int* flags = work_ints(r.offsets[k], count);
    int code = 0;
    EVNERSP(Xlcbdb, c.memory, &kind, c.event, &r.counts[k], flags, point_numbers, elements, &element_count, nodes,
            &node_count, &code);
    // kNoNodesOrElements from the evaluator only marks the kind as lacking. Any other code is
    // fatal and ends the request with the flags cleared.
    if (code == 0) {
      o.contour_state[k] = kProduced;
    } else if (code == st::kNoNodesOrElements) {
      o.contour_state[k] = kLacking;
    } else {
      o.contour_state[k] = kFatal;
      clear_flags(c, r);
      return report_callee(name, code);
    }
    // Checked after each kind; the kinds not yet reached keep kNotRun.
    if (TQ_SOLVE_callback_data.cancel > 0) {
      o.cancelled = true;
      break;
    }
  }
  // Success even when every kind lacked items; choose_request_status turns that case into
  // kNoValidNodesOrElements.
  return st::kOk;
}

// ---- strength (type 2), fatigue (3, 4, 5) ------------------------------------------

int strength(const DriverCall& c, evn_request_record& r, RequestOutcome& o) {
  const char* name = driver_name(c.driver);
  int status = 0;
  EVNCRES(Xlcbdb, c.memory, c.event, &r.contours.count, r.contours.entries, &status);
  if (status != 0) {
    count_down(c, r);
    return report_callee(name, status);
  }
  // A shortage in strength is always reported over elements.
  o.over_elements = true;
  // No elements: the creator has run, but nothing is evaluated. The flag set here makes the final
  // status kNoValidElements.
  if (Xnmevlem < 1) {
    o.no_valid_elements = true;
    return st::kOk;
  }
  // The evaluator follows the driver: EVNESPK for spectrum, EVNESRR for random, and EVNESTR for
  // frequency and time, which is also the only one given the node ids.
  if (is_spectrum(c.driver)) {
    EVNESPK(Xlcbdb, c.memory, c.event, &r.contours.count, r.contours.entries, c.element_ids, &Xnmevlem, &status);
  } else if (is_random(c.driver)) {
    EVNESRR(Xlcbdb, c.memory, c.event, &r.contours.count, r.contours.entries, c.element_ids, &Xnmevlem, &status);
  } else {
    EVNESTR(c.node_ids, c.element_ids, Xlcbdb, c.memory, c.event, &r.contours.count, r.contours.entries, &status);
  }
  if (status != 0) {
    count_down(c, r);
    return report_callee(name, status);
  }
  o.elements_evaluated = true;
  return st::kOk;
}

int fatigue(const DriverCall& c, evn_request_record& r) {
  const char* name = driver_name(c.driver);
  // Fatigue needs an evenly spaced abscissa (field 52 of the event header).
  const bool evenly_spaced = Xihdfld3[51] == 1;
  // Time events are accepted whatever field 52 holds. Frequency, random and spectrum events need
  // it to be 1.
  if (!is_time(c.driver) && !evenly_spaced) return report_own(name, st::kInvalid);
  int status = 0;
  EVNCRFA(Xlcbdb, c.memory, c.event, &r.contours.count, r.contours.entries, &status);
  if (status != 0) {
    count_down(c, r);
    return report_callee(name, status);
  }
  // Random events validate their fatigue requests and evaluate none.
  if (is_random(c.driver)) {
    count_down(c, r);
    return report_own(name, st::kInvalid);
  }
  return st::kOk;
}

// ---- function records (types 11, 13, 16) -------------------------------------------

int created_functions(const evn_request_record& r) {
  // Sums slots 1 to 15, with negative counts taken as 0.
  int n = 0;
  for (int k = 0; k < 15; ++k) n += std::max(0, r.counts[k]);
  return n;
}

// Result type of the modal functions, whose headers the modal creator leaves in slot 1.
constexpr int kModalFunctions = 11;

// Evaluates the slots the creator filled; adds what was produced. The modal
// creator's slot is evaluated as modal functions, not as the slot's own type.
int evaluate_functions(const DriverCall& c, evn_request_record& r, bool stress_strain, RequestOutcome& o,
                       bool modal = false) {
  int status = 0;
  const int random = is_random(c.driver) ? 1 : 0;
  const int method = Xihdfld3[10];
  // The stress and strain path looks only at slots 3 and 4 and ignores the other slots.
  if (stress_strain) {
    for (const int kind : {3, 4}) {
      if (r.counts[kind - 1] < 1) continue;
      evn_eval_stress_strain(Xlcbdb, c.memory, kind, random, c.event, &r.counts[kind - 1], &r.offsets[kind - 1],
                             &status);
      if (status != 0) return status;
      o.functions += std::max(0, r.counts[kind - 1]);
    }
    return st::kOk;
  }
  for (int k = 1; k <= 15; ++k) {
    if (r.counts[k - 1] < 1) continue;
    const int type = modal ? kModalFunctions : k;
    // Random events use EVNEFUR with field 11 of the header as method; others use EVNEFUN.
    if (random == 1) {
      EVNEFUR(Xlcbdb, c.memory, &type, c.event, &method, &r.counts[k - 1], &r.offsets[k - 1], &status);
    } else {
      EVNEFUN(Xlcbdb, c.memory, &type, c.event, &r.counts[k - 1], &r.offsets[k - 1], &status);
    }
    if (status != 0) return status;
    o.functions += std::max(0, r.counts[k - 1]);
    // A cancel stops after the current slot with success. The callers read the cancel flag
    // themselves.
    if (TQ_SOLVE_callback_data.cancel > 0) return st::kOk;
  }
  return st::kOk;
}

// Number of component passes of code c (node and element functions).
int component_passes(int code) {
  const int with_stress_option = option(101);
  // A code above 1000000 is decoded into a component count, and fewer than two components mean no
  // extra passes.
  if (code > 1000000) {
    int count = 0, flags[6] = {};
    evn_decode_component_code(code, &count, flags);
    return count < 2 ? 0 : count;
  }
  if (code <= 100) return 0;
  // With the stress option, option 102 picks the count: 0 gives 1, 1 gives 2, anything else 3.
  // Without it, code 103 gives 3.
  if (with_stress_option != 0) {
    const int choice = option(102);
    return choice == 0 ? 1 : choice == 1 ? 2 : 3;
  }
  return code - 100;
}

// The option field of the component code, chosen by the created result types.
int component_code(const evn_request_record& r) {
  auto has = [&](int type) { return r.counts[type - 1] > 0; };
  // For example, a created slot 2 with option 101 zero reads option 66, with option 101 nonzero
  // option 104.
  if (has(2) || has(3) || has(4)) return option(option(101) != 0 ? 104 : 66);
  if (has(8) || has(10)) return option(81);
  if (has(9)) return option(65);
  return option(67);
}

int node_or_element_functions(const DriverCall& c, evn_request_record& r, RequestOutcome& o, int& mark) {
  const char* name = driver_name(c.driver);
  // Type 16 evaluates element functions, type 11 node functions; both advance through Xifuneva,
  // and element functions also through Xifunelm.
  const bool elements = c.evaluation_type == 16;
  Xifuneva = 0;
  if (elements) Xifunelm = 0;
  o.over_elements = elements;
  bool first = true;
  for (;;) {
    start_pass(mark);
    // Each pass handles at most option 69 elements, or option 68 nodes, and never more than are
    // selected.
    const int n = elements ? std::min(option(69), Xnmevlem) : std::min(option(68), Xnmevlnd);
    if (n < 1) return report_own(name, st::kInvalid);
    // The second block, 999 words, is allocated only for element functions, as their position
    // list.
    int sizes[2] = {n, 999}, offsets[2] = {};
    if (allocate_blocks(elements ? 2 : 1, sizes, offsets) != 0) return report_own(name, st::kWorkStoreExhausted);
    // Each pass starts from an empty record, so created_functions counts only what this pass
    // created.
    std::fill_n(r.counts, 20, 0);
    std::fill_n(r.offsets, 20, 0);
    const int before_pass = Xifuneva, before_element = Xifunelm;
    int status = 0;
    if (elements) {
      r.element_list_offset = offsets[0];
      r.position_list_offset = offsets[1];
      EVNCREF(c.element_ids, Xlcbdb, c.memory, c.event, r.counts, r.offsets, &r.element_list_offset,
              &r.position_list_offset, &r.element_count, &r.saved_count, &status);
    } else {
      r.node_list_offset = offsets[0];
      // The node count is seeded on the first pass only; later passes keep what EVNCRNF left in
      // it.
      if (first) r.node_count = n;
      EVNCRNF(c.node_ids, Xlcbdb, c.memory, c.event, r.counts, r.offsets, &r.node_list_offset, &r.node_count,
              &status);
    }
    first = false;
    if (status != 0) {
      release(c, r);
      return report_callee(name, status);
    }
    const bool nothing = created_functions(r) == 0;
    // An empty pass ends node functions. Element functions end only once Xifunelm has reached the
    // element count, and otherwise go on to the next pass.
    if (nothing && (!elements || Xifunelm >= r.element_count)) return st::kOk;
    if (!nothing) {
      // Node functions have no element: an element id left by an earlier
      // evaluator (contours, peaks, element functions) would make the
      // function evaluator take the node for a point of that element.
      Xielmid = elements && Xifunelm >= 1 && Xifunelm <= Xnmevlem ? c.element_ids[Xifunelm - 1] : 0;
      status = evaluate_functions(c, r, option(101) != 0, o);
      if (status != 0) {
        release(c, r);
        return report_callee(name, status);
      }
    }
    if (TQ_SOLVE_callback_data.cancel > 0) {
      o.cancelled = true;
      return st::kOk;
    }
    // A creator that advanced neither counter would repeat this pass forever.
    if (Xifuneva == before_pass && Xifunelm == before_element) return st::kOk;
    // More passes follow while the pass counter is below the component passes. With code 103 the
    // loop continues after counters 1 and 2 and stops at 3.
    if (Xifuneva < component_passes(component_code(r))) continue;
    // With the stress option and option 103 zero, the work ends after the component passes, even
    // with elements left.
    if (option(101) != 0 && option(103) == 0) return st::kOk;
    if (elements && Xifunelm < r.element_count) continue;
    return st::kOk;
  }
}

int modal_functions(const DriverCall& c, evn_request_record& r, RequestOutcome& o) {
  // Xanalmsk holds the analysis kind set by set_codes: random drivers need kind 4, all others a
  // kind of 2 or more. Otherwise nothing is done.
  const bool allowed = is_random(c.driver) ? Xanalmsk == 4 : Xanalmsk >= 2;
  if (!allowed) return st::kOk;
  const char* name = driver_name(c.driver);
  int status = 0;
  EVNCRMF(Xlcbdb, c.memory, c.event, r.counts, r.offsets, &status);
  // The evaluator runs only when the creator left some functions, and it reads each filled slot as
  // modal functions.
  if (status == 0 && created_functions(r) > 0) status = evaluate_functions(c, r, false, o, true);
  if (status != 0) {
    release(c, r);
    return report_callee(name, status);
  }
  o.cancelled = TQ_SOLVE_callback_data.cancel > 0;
  return st::kOk;
}

// ---- random, peak and response-spectrum contours (types 21, 22, 31) ----------------

int peak_contours(const DriverCall& c, evn_request_record& r, RequestOutcome& o) {
  const char* name = driver_name(c.driver);
  // Type 31 reads fields 221 to 225, while types 21 and 22 read fields 241 to 245.
  const bool random = c.evaluation_type != 31;
  const int first_field = random ? 241 : 221;
  bool selected[5] = {};
  for (int k = 0; k < 5; ++k) {
    selected[k] = option(first_field + k) > 0;
    // Kinds 3 to 5 are element kinds, so selecting any of them makes a shortage count as one over
    // elements.
    if (k >= 2 && selected[k]) o.over_elements = true;
  }
  int status = 0;
  if (random) {
    EVNCRRS(Xlcbdb, c.memory, c.event, &r.contours.count, r.contours.entries, &status);
  } else {
    EVNCRSP(Xlcbdb, c.memory, c.event, &r.contours.count, r.contours.entries, &status);
  }
  if (status != 0) {
    count_down(c, r);
    return report_callee(name, status);
  }
  const int node_count = std::max(0, Xnmevlnd), element_count = std::max(0, Xnmevlem);
  for (int k = 0; k < 5; ++k) {
    if (!selected[k]) continue;
    const bool node = k < 2;
    const int items = node ? node_count : element_count;
    if (items < 1) {
      (node ? o.no_valid_nodes : o.no_valid_elements) = true;
      continue;
    }
    const int kind = k + 1;
    // One point when the creator left a nonzero entry for this kind, else none.
    const int points = r.contours.entries[k] != 0 ? 1 : 0;
    const int* ids = node ? c.node_ids : c.element_ids;
    // Random types use EVNERRS, which also gets the type. Spectrum drivers use EVNERPK, and time
    // or frequency drivers use EVNEVPK.
    if (random) {
      EVNERRS(Xlcbdb, c.memory, &kind, c.event, &points, &r.contours.entries[k], ids, &items, &c.evaluation_type,
              &status);
    } else if (is_spectrum(c.driver)) {
      EVNERPK(Xlcbdb, c.memory, &kind, c.event, &points, &r.contours.entries[k], ids, &items, &status);
    } else {
      EVNEVPK(Xlcbdb, c.memory, &kind, c.event, &points, &r.contours.entries[k], ids, &items, &status);
    }
    if (status != 0) {
      count_down(c, r);
      return report_callee(name, status);
    }
    if (TQ_SOLVE_callback_data.cancel > 0) {
      o.cancelled = true;
      return st::kOk;
    }
  }
  return st::kOk;
}

// Which types a driver evaluates.
bool listed(KindDriver d, int t) {
  // For example, type 5 runs only for time drivers, 21 and 22 only for random ones, and 31 for all
  // but random. Unknown types run nothing and return success.
  switch (t) {
    case 2:
      return true;
    case 31:
      return !is_random(d);
    case 1:
    case 3:
    case 4:
    case 11:
    case 13:
    case 16:
      return !is_spectrum(d);
    case 5:
      return is_time(d);
    case 21:
    case 22:
      return is_random(d);
    default:
      return false;
  }
}

}  // namespace

int* work_ints(int offset, int count) {
  // Rejects a block that would end past Xdstore_size; offset 10 with count 5 and a size of 14
  // gives 15 > 14, so null.
  if (Xdstore == nullptr || offset < 0 || count < 0 || static_cast<long>(offset) + count > Xdstore_size)
    return nullptr;
  return reinterpret_cast<int*>(Xdstore + offset);
}

int allocate_blocks(int count, const int* sizes, int* offsets) {
  // The sizes go into a local pair of words for DSTALLO; the callers here ask for one or two
  // blocks.
  int given[2] = {};
  std::copy_n(sizes, count, given);
  int status = 0;
  DSTALLO(&count, given, offsets, &status);
  // Any DSTALLO failure becomes kWorkStoreExhausted, and its own code is not kept.
  return status == 0 ? st::kOk : st::kWorkStoreExhausted;
}

bool fire_update() {
  // The update callbacks may set the cancel flag, which is read right after.
  CALLBACK_call_list(TQ_SOLVE_update_reason, &TQ_SOLVE_callback_data);
  return TQ_SOLVE_callback_data.cancel > 0;
}

int run_result_requests(const DriverCall& call, RequestOutcome& outcome) {
  const int t = call.evaluation_type;
  if (!listed(call.driver, t)) return st::kOk;
  evn_request_record record{};
  // A local copy of the driver's mark, which the passes release and take again.
  int mark = call.mark;
  start_pass(mark);
  switch (t) {
    case 1:
      return response_contours(call, record, outcome);
    case 2:
      return strength(call, record, outcome);
    case 3:
    case 4:
    case 5:
      return fatigue(call, record);
    case 11:
    case 16:
      return node_or_element_functions(call, record, outcome, mark);
    case 13:
      return modal_functions(call, record, outcome);
    // After the check in listed, only types 21, 22 and 31 reach here.
    default:
      return peak_contours(call, record, outcome);
  }
}

int choose_request_status(KindDriver driver, int t, int status, int inout, const RequestOutcome& o) {
  if (status == st::kOk) {
    // A cancelled run keeps success, whatever was produced.
    if (o.cancelled) return status;
    switch (t) {
      case 1: {
        int selected = 0, failed = 0;
        for (int k = 0; k < 8; ++k) {
          selected += o.contour_kind_selected[k] ? 1 : 0;
          failed += o.contour_state[k] == kLacking || o.contour_state[k] == kFatal ? 1 : 0;
        }
        // For example, two kinds selected and both lacking give kNoValidNodesOrElements, while one
        // produced kind keeps success.
        return selected > 0 && failed == selected ? st::kNoValidNodesOrElements : status;
      }
      case 2:
        if (!o.elements_evaluated || o.no_valid_elements) return st::kNoValidElements;
        return o.no_valid_nodes ? st::kNoValidNodes : status;
      case 16:
        if (o.functions == 0 || o.no_valid_elements) return st::kNoValidElements;
        return o.no_valid_nodes ? st::kNoValidNodes : status;
      case 21:
      case 22:
      case 31:
        if (o.no_valid_elements) return st::kNoValidElements;
        return o.no_valid_nodes ? st::kNoValidNodes : status;
      case 11:
        return o.functions == 0 ? st::kNoValidNodes : status;
      case 13:
        return o.functions == 0 ? st::kNoActiveModes : status;
      default:
        return status;
    }
  }
  // Only a work-store shortage or a bad store dimension is turned into an out-of-memory hint;
  // every other failure passes through unchanged.
  if (status != st::kWorkStoreExhausted && status != st::kStoreBadDimension) return status;
  const bool time = is_time(driver);
  // A failed stage clears inout, so a shortage there, or under type 0, is told over the duration
  // for time drivers and the frequency range for others.
  if (inout == 0 || t == 0) return time ? st::kOutOfMemoryDuration : st::kOutOfMemoryFrequency;
  switch (t) {
    case 1:
      return o.over_elements ? st::kOutOfMemoryElementsPoints : st::kOutOfMemoryNodesPoints;
    case 2:
    case 16:
      return time ? st::kOutOfMemoryElementsDuration : st::kOutOfMemoryElementsFrequency;
    case 11:
      return time ? st::kOutOfMemoryNodesDuration : st::kOutOfMemoryNodesFrequency;
    case 13:
      return time ? st::kOutOfMemoryModesDuration : st::kOutOfMemoryModesFrequency;
    case 21:
    case 22:
    case 31:
      // Peak and random contours tell the shortage over elements once an element kind was
      // selected, otherwise over nodes.
      if (o.over_elements) return time ? st::kOutOfMemoryElementsDuration : st::kOutOfMemoryElementsFrequency;
      return time ? st::kOutOfMemoryNodesDuration : st::kOutOfMemoryNodesFrequency;
    default:
      return status;
  }
}

void write_contour_listing(const RequestOutcome& o) {
  bool any = false;
  // Nothing is written unless some kind was lacking or fatal.
  for (const int s : o.contour_state) any = any || s == kLacking || s == kFatal;
  if (!any) return;
  for (int k = 0; k < 8; ++k) {
    const ContourKind& kind = kContourKinds[k];
    if (o.contour_state[k] == kLacking) {
      tq_write_listing_line("No valid %s found for %s Evaluation.", kind.node ? "nodes" : "elements", kind.title);
    } else if (o.contour_state[k] == kFatal) {
      tq_write_listing_line("No results output for %s Evaluation.", kind.title);
    }
  }
  // The fatal lines follow all the per-kind lines, in table order.
  for (int k = 0; k < 8; ++k) {
    if (o.contour_state[k] == kFatal)
      tq_write_listing_line("Fatal error occurs in %s Evaluation.", kContourKinds[k].title);
  }
}

}  // namespace vorsk::control
