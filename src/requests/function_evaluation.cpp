// Response function evaluation: per function of a result type, the physical
// response of its node or element node is recovered into matrix 999 and
// written as one function record.
#include <algorithm>
#include <memory>
#include <vector>

#include "kernels/kernels.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "recovery/recovery.hpp"
#include "requests/requests.hpp"
#include "store/store.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::requests::recovery_seam;
using vorsk::requests::kHeaderBlockWords;
using vorsk::requests::kHeaderWords;

// Each recovery writes into matrix 999. It is killed before every recovery and again on exit.
constexpr int kResult = 999;
constexpr int kNormalModal = 103;
// A positive modal index reads matrix 103, a negative one matrix 106.
constexpr int kEnforcedModal = 106;
// An element's function node ids fill at most 40 slots; more functions are refused.
constexpr int kListIds = 40;

// `code` is the result code handed to recovery, and `family` selects which evaluation loop runs.
struct ResultType {
  const char* message;  // null: none
  int switch_field;     // 0: none
  int code;             // result code of the recovery; 0 none
  enum Family { node, node_option, element_node, element, modal, rejected } family;
};

// Type 12 and any value outside 1 to 13 are rejected. The evaluators then report an own invalid
// status.
ResultType result_type(int type) {
  switch (type) {
    case 1: return {"Evaluating Displacement...", 51, 1, ResultType::node};
    case 2: return {nullptr, 0, 2, ResultType::node_option};
    case 3: return {"Evaluating Stress...", 53, 2, ResultType::element_node};
    case 4: return {"Evaluating Strain...", 54, 4, ResultType::element_node};
    case 5: return {"Evaluating Element Force...", 55, 5, ResultType::element};
    case 6: return {"Evaluating Velocity...", 56, 11, ResultType::node};
    case 7: return {"Evaluating Acceleration...", 57, 21, ResultType::node};
    case 8: return {nullptr, 0, 6, ResultType::node_option};
    case 9: return {"Evaluating Beam Element Force...", 59, 5, ResultType::element};
    case 10: return {"Evaluating Shell Resultant...", 60, 6, ResultType::element_node};
    case 11: return {"Evaluating Modal Functions...", 0, 0, ResultType::modal};
    case 13: return {"Evaluating Reaction Force...", 50, 31, ResultType::node};
    default: return {nullptr, 0, 0, ResultType::rejected};
  }
}

// Option fields count from 1.
int option(int field) { return Xiopfld1[field - 1]; }

// Both report into `status` and return the code, so callers can report and return in one step.
int own(const char* name, int code, int* status) {
  report_routine_error(name, &st::kOwnCode, &code, status);
  return code;
}
int callee(const char* name, int code, int* status) {
  report_routine_error(name, &st::kCalleeCode, &code, status);
  return code;
}

void kill(int* memory, int number) {
  const int keep = 0;
  int ignored = 0;
  DUHKIL(memory, &number, &keep, &ignored);
}

void fire() { CALLBACK_call_list(TQ_SOLVE_update_reason, &TQ_SOLVE_callback_data); }
bool cancelled() { return TQ_SOLVE_callback_data.cancel > 0; }

// Common opening: the progress message (once per evaluation), the step of an
// element's call and the update.
void open_progress(int type, const ResultType& r, int count) {
  // Modal functions show their message whenever at least one is given. Other types need their
  // switch option to equal 1.
  const bool on = type == 11 ? count >= 1 : (r.switch_field != 0 && option(r.switch_field) == 1);
  // Xistat stays 0 until a message has been made. After that, later evaluations keep the message.
  // An empty message leaves Xistat at 0, so the next evaluation can still set one.
  if (Xistat == 0) {
    TQ_SOLVE_progress_callback_data_s& data = TQ_SOLVE_callback_data;
    SM_free(data.message);
    data.message = nullptr;
    if (r.message != nullptr && on) {
      data.message = SM_sprintf("%s", nat110(r.message));
      if (data.message != nullptr) Xistat = 1;
    } else {
      data.message = SM_sprintf("%s", "");
    }
  }
  // Element families count their one step here, not per function.
  if ((r.family == ResultType::element_node || r.family == ResultType::element) && on) ++TQ_SOLVE_callback_data.step;
  fire();
}

// Step, update and the cancel test of one function; true: stop.
bool next_function(bool count_step) {
  if (count_step) ++TQ_SOLVE_callback_data.step;
  fire();
  return cancelled();
}

// Function i's header is the i-th block of kHeaderBlockWords ints from `offset` in the int store.
// Items are read through DUFINF1.
int* header_of(int offset, int i) { return vorsk::requests::store_ints(offset) + static_cast<std::ptrdiff_t>(i) * kHeaderBlockWords; }

int header_value(const int* header, int item, int& value) {
  int code = 0;
  DUFINF1(header, &item, &value, &code);
  return code;
}

// The mark is set on construction and released on destruction, so every return releases it.
// Copying is deleted so it is released once.
class Mark {
 public:
  Mark() { DSTMARK(&mark_); }
  ~Mark() { DSTREL(&mark_); }
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;

 private:
  int mark_ = 0;
};

// Publishes the element whose functions a slot holds; 0 or a status (own
// status 5309 through `own_code`).
struct ElementSetup {
  int result_class = 0;
  int node_count = 0;
};
int publish_element(const int* context, int type, int count, int offset, ElementSetup& e, bool& own_code) {
  own_code = false;
  int list[kListIds] = {};
  // Element force (type 5) asks DUELINF for mode 2; all other types use 1.
  const int mode = type == 5 ? 2 : 1, copy = 0;
  int element_type = 0, order = 0, code = 0;
  DUELINF(context, nullptr, &Xielmid, &e.result_class, nullptr, &e.node_count, &mode, list, &copy, nullptr,
          &element_type, &order, &code);
  if (code != 0) return code;
  if (count > kListIds) {
    own_code = true;
    return st::kInvalid;
  }
  Xelmtyp_NAS = element_type;
  Xelmtyp_FTN = e.result_class;
  Xelemndcount = count;
  // All 40 slots are cleared first, so no ids remain from an element that had more functions.
  std::fill_n(Xelemndlist, kListIds, 0);
  // Each function's header item 6 supplies the node id of its slot.
  for (int i = 0; i < count; ++i) {
    int id = 0;
    if (const int c = header_value(header_of(offset, i), 6, id); c != 0) return c;
    Xelemndlist[i] = id;
  }
  return st::kOk;
}

// Recovery-point selection of element-node functions: 0 evaluate, 1 skip,
// 2 evaluate and end the loop.
int point_selection(const ResultType& r, int count, int result_class, int i) {
  // Only element-node results with two or more functions and a result class other than 1 are
  // filtered.
  if (r.family != ResultType::element_node || count < 2 || result_class == 1) return 0;
  const int choice = option(100);
  // Option 100 equal to 1 evaluates the first function only. Equal to 2, it skips the first one;
  // for example, with 3 functions, functions 1 and 2 are evaluated.
  if (choice == 1) return 2;
  if (choice == 2 && i == 0) return 1;
  return 0;
}

// Position of the pair (i, i) among the pairs of n modes taken row by row.
int own_pair(int n, int i) {
  int k = 0;
  evn_pair_index(&n, &i, &i, &k);
  return k;
}

// The writer's status, or when it wrote, that of an earlier record whose
// append in the background failed, reported as its writer reports it.
int record_status(const char* writer, int code) {
  // A writer error wins. Otherwise a queued background append that failed is turned into a status
  // by the writer's own rules.
  if (code != 0) return code;
  const int failed = vorsk::model::take_append_failure();
  if (failed == 0) return 0;
  int status = 0;
  vorsk::requests::examine_record_write(writer, failed, &status);
  return status;
}

void evaluate_functions(const int* context, int* memory, const int* result_type_code, const int* event,
                        int* function_count, const int* header_blocks, int* status) {
  const char* name = "EVNEFUN";
  *status = st::kOk;
  const int type = *result_type_code;
  const ResultType r = result_type(type);
  open_progress(type, r, *function_count);
  const int count = *function_count;
  // With no functions, only the progress update happens. No mark is set and nothing is killed.
  if (count == 0) return;
  Mark mark;
  // This is declared after `mark`, so the matrices are killed before the mark is released, on
  // every return.
  struct Cleanup {
    int* memory;
    ~Cleanup() {
      for (const int m : {kResult, 1001, 1002, 1003, 1004, 1005}) kill(memory, m);
    }
  } cleanup{memory};
  // A rejected type still passes through the cleanup of the matrices.
  if (r.family == ResultType::rejected) return static_cast<void>(own(name, st::kInvalid, status));
  const int offset = *header_blocks;
  // Functions whose recovery solved nothing are dropped from the count written back. An error
  // return leaves `function_count` as given. A cancel break writes back `remaining`, which still
  // counts the unvisited functions.
  int remaining = count;
  auto& recover = recovery_seam().deterministic;
  int scratch[3] = {};
  const double zero_double = 0.0;
  const int matrix = kResult;

  if (r.family == ResultType::node || r.family == ResultType::node_option) {
    const bool steps = r.family == ResultType::node;
    // Selector 0 covers plain node results. Selector 1 covers the option-driven types, which also
    // pass option 63, and option 64 when option 63 is 2.
    const int selector = steps ? 0 : 1;
    const int f63 = steps ? 0 : option(63);
    const int f64 = !steps && f63 == 2 ? option(64) : 0;
    for (int i = 0; i < count; ++i) {
      // Only the plain node family counts a step and tests for cancel per function.
      if (steps && next_function(true)) break;
      int* header = header_of(offset, i);
      int id = 0, component = 0;
      if (const int c = header_value(header, 6, id); c != 0) return static_cast<void>(callee(name, c, status));
      if (const int c = header_value(header, 7, component); c != 0) return static_cast<void>(callee(name, c, status));
      kill(memory, kResult);
      int rows = 0, code = 0;
      recover(context, memory, event, nullptr, &r.code, &selector, &id, &scratch[0], &scratch[0], &f63, &f64,
              &scratch[0], &scratch[1], &scratch[2], &zero_double, &matrix, &rows, &code);
      if (code == st::kNothingSolvedInternal) {
        --remaining;
        continue;
      }
      if (code != 0) return static_cast<void>(callee(name, code, status));
      double direction[3] = {0.0, 0.0, 0.0};
      // Component 0 means a direction taken from float option fields 51 to 53.
      if (component == 0) {
        for (int k = 0; k < 3; ++k) direction[k] = vorsk::float_field(Xiopfld2, 51 + k);
      }
      EVNSTFU(context, memory, &matrix, &id, &component, direction, header, header + kHeaderWords, &code);
      code = record_status("EVNSTFU", code);
      if (code != 0) return static_cast<void>(callee(name, code, status));
    }
  } else if (r.family == ResultType::element_node || r.family == ResultType::element) {
    ElementSetup e;
    bool own_code = false;
    if (const int c = publish_element(context, type, count, offset, e, own_code); c != 0) {
      return static_cast<void>(own_code ? own(name, c, status) : callee(name, c, status));
    }
    const int selector = 11;
    const int f64 = r.family == ResultType::element_node ? option(64) : 0;
    for (int i = 0; i < count; ++i) {
      // Element functions test for cancel each time but count no step.
      if (next_function(false)) break;
      // Xelemndidx tells the recovery which published node slot is current.
      Xelemndidx = i;
      int* header = header_of(offset, i);
      int id = 0, component = 0;
      if (const int c = header_value(header, 6, id); c != 0) return static_cast<void>(callee(name, c, status));
      if (const int c = header_value(header, 7, component); c != 0) return static_cast<void>(callee(name, c, status));
      kill(memory, kResult);
      const int selection = point_selection(r, count, e.result_class, i);
      if (selection == 1) continue;
      int rows = 0, code = 0;
      recover(context, memory, event, nullptr, &r.code, &selector, &Xielmid, &e.node_count, &id, &e.result_class,
              &f64, &scratch[0], &scratch[1], &scratch[2], &zero_double, &matrix, &rows, &code);
      if (code == st::kNothingSolvedInternal) {
        --remaining;
      } else if (code != 0) {
        return static_cast<void>(callee(name, code, status));
      } else {
        // An element function with component 0 is refused.
        if (component == 0) return static_cast<void>(own(name, st::kInvalid, status));
        if (type == 9) component = -component;
        double direction[3] = {0.0, 0.0, 0.0};
        EVNSTFU(context, memory, &matrix, &id, &component, direction, header, header + kHeaderWords, &code);
        code = record_status("EVNSTFU", code);
        if (code != 0) return static_cast<void>(callee(name, code, status));
      }
      // Under selection 2 the loop ends after the first function, whether it was solved or not.
      if (selection == 2) break;
    }
  } else {  // modal functions
    // Modal records read matrices 103 and 106 directly, so 999 is killed once only.
    kill(memory, kResult);
    for (int i = 0; i < count; ++i) {
      if (next_function(true)) break;
      int* header = header_of(offset, i);
      int id = 0, index = 0;
      if (const int c = header_value(header, 6, id); c != 0) return static_cast<void>(callee(name, c, status));
      if (const int c = header_value(header, 7, index); c != 0) return static_cast<void>(callee(name, c, status));
      if (index == 0) return static_cast<void>(own(name, st::kInvalid, status));
      // Example: index 3 writes column 3 of matrix 103, and index -2 writes column 2 of matrix
      // 106.
      const int modal = index > 0 ? kNormalModal : kEnforcedModal;
      const int column = index > 0 ? index : -index;
      int code = 0;
      EVNSTMF(context, memory, &modal, &column, header, header + kHeaderWords, &code);
      code = record_status("EVNSTMF", code);
      if (code != 0) return static_cast<void>(callee(name, code, status));
    }
  }
  *function_count = remaining;
}

void evaluate_random_functions(const int* context, int* memory, const int* result_type_code, const int* event,
                               const int* random_method, int* function_count, const int* header_blocks, int* status) {
  const char* name = "EVNEFUR";
  *status = st::kOk;
  const int type = *result_type_code;
  const ResultType r = result_type(type);
  // Unlike the deterministic path, mark and cleanup are set before the count test, so even zero
  // functions kill matrix 999.
  open_progress(type, r, *function_count);
  Mark mark;
  struct Cleanup {
    int* memory;
    ~Cleanup() { kill(memory, kResult); }
  } cleanup{memory};
  const int count = *function_count;
  if (count == 0) return;
  // `mode_set` is the 28th header field, the number of modes the modal PSD loop expects.
  const int mode_set = Xihdfld3[27];
  if (r.family == ResultType::rejected) return static_cast<void>(own(name, st::kInvalid, status));
  const int offset = *header_blocks;
  int remaining = count;
  auto& recover = recovery_seam().random;
  const int matrix = kResult, one = 1, zero = 0;
  float values[2] = {};
  // With stored pair spectra the functions are gathered and recovered in
  // blocks, against one pass over the spectra per block; `write_gathered`
  // then writes their records in the order gathered.
  std::unique_ptr<vorsk::recovery::RandomPointBlock> block;
  if (recover == &EVNRSPR && vorsk::recovery::RandomPointBlock::applies(context))
    block = std::make_unique<vorsk::recovery::RandomPointBlock>(context, memory, event);
  struct Gathered {
    int* header;
    int id, element;
  };
  std::vector<Gathered> gathered;
  // One recovery serves the whole block, and each record is then delivered into 999 and written.
  // On success the list is emptied and the block dropped. On failure it reports and returns false,
  // leaving the list as it was.
  const auto write_gathered = [&]() -> bool {
    if (gathered.empty()) return true;
    int code = 0;
    block->recover(&code);
    for (std::size_t g = 0; code == 0 && g < gathered.size(); ++g) {
      kill(memory, kResult);
      block->deliver(g, &matrix, values, &code);
      if (code != 0) break;
      EVNSTFR(context, memory, &matrix, &one, &gathered[g].element, &gathered[g].id, &zero, gathered[g].header,
              gathered[g].header + kHeaderWords, &code);
      code = record_status("EVNSTFR", code);
    }
    if (code != 0) {
      callee(name, code, status);
      return false;
    }
    gathered.clear();
    block->drop(0);
    return true;
  };

  if (r.family == ResultType::node || r.family == ResultType::node_option) {
    const bool steps = r.family == ResultType::node;
    const int selector = steps ? 0 : 1;
    const int f63 = steps ? 0 : option(63);
    const int f64 = !steps && f63 == 2 ? option(64) : 0;
    const int coordinates = -1;
    for (int i = 0; i < count; ++i) {
      if (steps && next_function(true)) break;
      int* header = header_of(offset, i);
      int id = 0, component = 0;
      if (const int c = header_value(header, 6, id); c != 0) return static_cast<void>(callee(name, c, status));
      // An option-driven node whose first DUNDINF answer is not positive is skipped silently.
      // `remaining` keeps counting it.
      if (!steps) {
        float answer[16] = {};
        int code = 0;
        DUNDINF(context, &one, &f63, &id, answer, &code);
        if (code != 0) return static_cast<void>(callee(name, code, status));
        if (!(answer[0] > 0.0f)) continue;
      }
      if (const int c = header_value(header, 7, component); c != 0) return static_cast<void>(callee(name, c, status));
      float direction[3] = {0.0f, 0.0f, 0.0f};
      // Here only the plain node family takes the direction from the options.
      if (component == 0 && steps) {
        for (int k = 0; k < 3; ++k) direction[k] = vorsk::float_field(Xiopfld2, 51 + k);
      }
      kill(memory, kResult);
      int rows = 0, code = 0;
      if (block) {
        block->add(&r.code, &selector, &one, &zero, &zero, &id, &f63, &f64, &component, &coordinates, direction,
                   &rows, &code);
      } else {
        recover(context, memory, event, &r.code, &selector, &one, &zero, &zero, &id, &f63, &f64, &component,
                &coordinates, &matrix, values, direction, &rows, &code);
      }
      if (code == st::kNothingSolvedInternal) {
        --remaining;
        continue;
      }
      if (code != 0) return static_cast<void>(callee(name, code, status));
      if (block) {
        // Node records carry element 0. The header pointer stays valid because the store is not
        // altered during the loop.
        gathered.push_back({header, id, 0});
        if (block->full() && !write_gathered()) return;
        continue;
      }
      EVNSTFR(context, memory, &matrix, &one, &zero, &id, &zero, header, header + kHeaderWords, &code);
      code = record_status("EVNSTFR", code);
      if (code != 0) return static_cast<void>(callee(name, code, status));
    }
    // Functions still gathered are written after the loop, including after a cancel.
    if (!write_gathered()) return;
  } else if (r.family == ResultType::element_node || r.family == ResultType::element) {
    ElementSetup e;
    bool own_code = false;
    if (const int c = publish_element(context, type, count, offset, e, own_code); c != 0) {
      return static_cast<void>(own_code ? own(name, c, status) : callee(name, c, status));
    }
    const int selector = 11;
    const int f64 = r.family == ResultType::element_node ? option(64) : 0;
    // Option 82 equal to -1 selects coordinates -3, otherwise -2.
    const int coordinates = option(82) == -1 ? -3 : -2;
    for (int i = 0; i < count; ++i) {
      if (next_function(false)) break;
      Xelemndidx = i;
      int* header = header_of(offset, i);
      int id = 0, component = 0;
      if (const int c = header_value(header, 6, id); c != 0) return static_cast<void>(callee(name, c, status));
      if (const int c = header_value(header, 7, component); c != 0) return static_cast<void>(callee(name, c, status));
      const int selection = point_selection(r, count, e.result_class, i);
      if (selection == 1) continue;
      kill(memory, kResult);
      float direction[3] = {0.0f, 0.0f, 0.0f};
      int rows = 0, code = 0;
      if (block) {
        block->add(&r.code, &selector, &one, &Xielmid, &e.node_count, &id, &e.result_class, &f64, &component,
                   &coordinates, direction, &rows, &code);
      } else {
        recover(context, memory, event, &r.code, &selector, &one, &Xielmid, &e.node_count, &id, &e.result_class,
                &f64, &component, &coordinates, &matrix, values, direction, &rows, &code);
      }
      if (code == st::kNothingSolvedInternal) {
        --remaining;
      } else if (code != 0) {
        return static_cast<void>(callee(name, code, status));
      } else if (block) {
        gathered.push_back({header, id, Xielmid});
        if (block->full() && !write_gathered()) return;
      } else {
        EVNSTFR(context, memory, &matrix, &one, &Xielmid, &id, &zero, header, header + kHeaderWords, &code);
        code = record_status("EVNSTFR", code);
        if (code != 0) return static_cast<void>(callee(name, code, status));
      }
      if (selection == 2) break;
    }
    if (!write_gathered()) return;
  } else {  // modal functions: the PSD of each modal coordinate
    // Modal PSD functions must number exactly the modes of the set.
    if (count != mode_set) return static_cast<void>(own(name, st::kInvalid, status));
    const int method = *random_method;
    const int records = Xihdfld3[23];
    for (int i = 1; i <= count; ++i) {
      int* header = header_of(offset, i - 1);
      int code = 0;
      if (method == 1 || method == 2) {
        if (next_function(true)) break;
        int id = 0;
        if (const int c = header_value(header, 6, id); c != 0) return static_cast<void>(callee(name, c, status));
        // The header holds the mode id; the ordinal comes from its record.
        int record = 0;
        // Load records 1 to `records` of quantity 14 are searched for the one whose third int
        // equals the header's mode id. The first match wins.
        for (int k = 1; k <= records && record == 0; ++k) {
          int ints[vorsk::control::kRecordInts] = {};
          float reals[vorsk::control::kRecordReals] = {};
          const int flag = 1, quantity = 14;
          EVNLOAD(&flag, &quantity, event, &k, ints, reals, &code);
          if (code != 0) return static_cast<void>(callee(name, code, status));
          if (ints[2] == id) record = k;
        }
        if (record == 0) return static_cast<void>(own(name, st::kInvalid, status));
        int ordinal = 0;
        // The record number becomes a mode ordinal, whose PSD is recovered into 999 before
        // writing.
        EVNMODN(context, event, &record, &ordinal, nullptr, &one, &code);
        if (code != 0) return static_cast<void>(callee(name, code, status));
        kill(memory, kResult);
        const int write_mode = 1;
        recovery_seam().modal_psd(context, memory, event, &ordinal, nullptr, &ordinal, nullptr, &write_mode,
                                      nullptr, &matrix, nullptr, &code);
        if (code != 0) return static_cast<void>(callee(name, code, status));
        EVNSTFR(context, memory, &matrix, &one, &zero, &zero, &id, header, header + kHeaderWords, &code);
      } else {
        // Other methods write the diagonal pair (i, i) of matrix 103 with no recovery, step or
        // cancel test.
        const int pair = own_pair(mode_set, i);
        const int modal = kNormalModal;
        EVNSTFR(context, memory, &modal, &pair, &zero, &zero, &pair, header, header + kHeaderWords, &code);
      }
      code = record_status("EVNSTFR", code);
      if (code != 0) return static_cast<void>(callee(name, code, status));
    }
  }
  *function_count = remaining;
}

// Runs an evaluation with its records appended in the background. An append
// that failed and that the evaluation has not reported yet (it was still
// queued) becomes its status, as the record's writer would have made it.
template <typename Evaluate>
void with_record_appends(const char* name, const char* writer, int* function_count, int* status, Evaluate evaluate) {
  // The given count is restored when a background append fails, since the written records no
  // longer match it.
  const int given = *function_count;
  vorsk::model::RecordAppends appends;
  evaluate();
  // The appends must finish before the check, so every queued failure is visible to
  // `record_status`.
  appends.finish();
  if (const int code = record_status(writer, 0); code != 0) {
    *function_count = given;
    callee(name, code, status);
  }
}

}  // namespace

extern "C" {

void EVNEFUN(const int* context, int* memory, const int* result_type_code, const int* event, int* function_count,
             const int* header_blocks, int* status) {
  // The writer name only shapes how a late append failure is reported.
  const char* writer = result_type(*result_type_code).family == ResultType::modal ? "EVNSTMF" : "EVNSTFU";
  with_record_appends("EVNEFUN", writer, function_count, status, [&] {
    evaluate_functions(context, memory, result_type_code, event, function_count, header_blocks, status);
  });
}

void EVNEFUR(const int* context, int* memory, const int* result_type_code, const int* event, const int* random_method,
             int* function_count, const int* header_blocks, int* status) {
  with_record_appends("EVNEFUR", "EVNSTFR", function_count, status, [&] {
    evaluate_random_functions(context, memory, result_type_code, event, random_method, function_count,
                              header_blocks, status);
  });
}

}  // extern "C"
