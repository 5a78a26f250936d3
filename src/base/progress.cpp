// Progress reporting: the progress record, its callback reasons, the estimate
// of an evaluation's steps, and the listing and debug-log printers.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "requests/requests.hpp"
#include "velta/velta.h"

namespace {

// Field k (from 1) of Xihdfld3 in the caller's 428-int event definition.
int event_field(const int* event_ints, int k) { return event_ints[246 + k - 1]; }
// Option field k (from 1) of the caller's integer options.
int option_field(const int* options, int k) { return options[k - 1]; }

// Passes of a component code: the flagged components of a seven-digit code,
// code - 100 for 101 .. 1 000 000, else one.
int64_t component_passes(int code) {
  // A code above 1 000 000 is decoded into its component flags, and the count of flags set is the
  // number of passes; the flag values themselves are not used here.
  if (code > 1000000) {
    int count = 0;
    int flags[6] = {};
    evn_decode_component_code(code, &count, flags);
    return count;
  }
  // Example: code 106 gives 6 passes, while any code from 0 to 100 (or negative) gives 1.
  if (code > 100) return static_cast<int64_t>(code) - 100;
  return 1;
}

// Node count of the selected elements, through the node list of the element set.
int64_t nodes_of_elements(int element_count, const int* element_ids) {
  int n = element_count;
  int* nodes = nullptr;
  int node_count = 0;
  int status = 0;
  int unused1 = 0;
  int unused2 = 0;
  DUGNLIS(Xeleinfo, &unused1, &unused2, element_ids, &n, &nodes, &node_count, &status);
  // The node list is freed whatever the status, but its count is trusted only when the call
  // reports status 0; otherwise no nodes are counted.
  SM_free(nodes);
  return status == 0 ? node_count : 0;
}

}  // namespace

extern "C" {

// post_progress and ItemProgress::step fire the update reason registered here.
void TQ_SOLVE_add_callback_reasons(void) {
  TQ_SOLVE_begin_reason = CALLBACK_add_reason("TQ Solve begin reason");
  TQ_SOLVE_end_reason = CALLBACK_add_reason("TQ Solve end reason");
  TQ_SOLVE_update_reason = CALLBACK_add_reason("TQ Solve update reason");
}

void TQ_SOLVE_init_progress_callback_data(TQ_SOLVE_progress_callback_data_s* data) {
  if (data == nullptr) return;
  data->title = nullptr;
  data->label = nullptr;
  data->message = nullptr;
  data->step = 0;
  // A total of 1, not 0, keeps ItemProgress's division by the total meaningful; with it every
  // interval comes out as 1.
  data->total = 1;
  data->cancel = 0;
}

void TQ_SOLVE_free_progress_callback_data(TQ_SOLVE_progress_callback_data_s* data) {
  if (data == nullptr) return;
  SM_free(data->title);
  SM_free(data->label);
  SM_free(data->message);
  // Nulling the pointers lets the record be freed again or reused without freeing the same text
  // twice.
  data->title = nullptr;
  data->label = nullptr;
  data->message = nullptr;
}

int tq_estimate_progress_steps(int evaluation_type, int node_count, int element_count,
                               int mode_count, const int* element_ids, int inout_flag,
                               const int* event_ints, const int* int_options) {
  // 1. Base: the steps of the modal stages.
  int64_t a = 0;
  int64_t b = 0;
  int64_t m = mode_count;
  if (event_ints != nullptr) {
    a = event_field(event_ints, 26);
    b = event_field(event_ints, 27);
    m = event_field(event_ints, 28);
  }
  if (evaluation_type == 91 || evaluation_type == 92) {
    a = 1;
    b = 0;
  } else if (evaluation_type == 93 || evaluation_type == 94) {
    a = 0;
    b = 1;
  }
  int64_t base = 0;
  // Modal base steps count only when the in/out flag is 0. Example: a=2, m=10 gives (2+1)*10 = 30
  // with b=1, and (2+1)*10+3 = 33 with b=3.
  if (inout_flag == 0) base = b > 2 ? (a + 1) * m + b : (a + b) * m;

  auto option = [&](int k) -> int { return int_options != nullptr ? option_field(int_options, k) : 0; };
  // Without options the caps are 0, so every capped node and element term adds nothing.
  const int64_t n_capped = std::min<int64_t>(node_count, option(68));
  const int64_t e_capped = std::min<int64_t>(element_count, option(69));
  // Example: code 103 over 40 capped elements gives 3*40 = 120 steps; a code of 100 or less gives
  // just the 40.
  auto per_element = [&](int code) { return code > 100 ? (static_cast<int64_t>(code) - 100) * e_capped : e_capped; };

  // 2. By evaluation type.
  int64_t total = 0;
  switch (evaluation_type) {
    case 0:
      total = base;
      break;
    case 11:
      total = base + component_passes(option(67)) * n_capped;
      break;
    case 16: {
      int code = 0;
      if (option(53) > 0 || option(54) > 0) {
        code = option(66);
      } else if (option(60) > 0) {
        code = option(81);
      } else if (option(59) > 0) {
        code = option(65);
      } else if (option(55) > 0) {
        code = option(67);
      }
      total = base + per_element(code);
      break;
    }
    case 91:
    case 92:
    case 93:
    case 94: {
      const int d = option(275);
      // Any other value of option 275 leaves the total at 0, dropping even the base.
      if (d == 1 || d == 2 || d == 3 || d == 7) {
        total = base + component_passes(option(272)) * n_capped;
      } else if (d == 4 || d == 5) {
        total = base + per_element(option(277));
      } else if (d == 6) {
        total = base + per_element(option(278));
      }
      break;
    }
    case 13:
      total = base + m;
      break;
    case 1: {
      static constexpr int kNodeKinds[] = {31, 38, 39};
      static constexpr int kElementKinds[] = {32, 33, 34, 35, 37};
      // The node count is resolved lazily and at most once, so nodes_of_elements runs only when a
      // selected node kind needs it and no node count was given.
      int64_t nodes = -1;  // counted once, when a node kind needs it
      total = base;
      for (int k : kNodeKinds) {
        if (option(k) <= 0) continue;
        if (nodes < 0) {
          if (node_count > 0) {
            nodes = node_count;
          } else if (element_count > 0) {
            nodes = nodes_of_elements(element_count, element_ids);
          } else {
            nodes = 0;
          }
        }
        total += nodes;
      }
      for (int k : kElementKinds) {
        if (option(k) > 0) total += element_count;
      }
      break;
    }
    case 2:
      total = base + element_count;
      break;
    case 21:
    case 22:
    case 31: {
      // Options 221-225 (type 31) or 241-245 (types 21, 22): the first two add uncapped nodes, the
      // last three uncapped elements. Example: 241 and 244 set gives base + node_count +
      // element_count.
      const int first = evaluation_type == 31 ? 221 : 241;
      total = base;
      for (int k = first; k < first + 5; ++k) {
        if (option(k) > 0) total += k < first + 2 ? node_count : element_count;
      }
      break;
    }
    default:
      total = 0;
      break;
  }
  // The 64-bit sum is clamped so a large product cannot wrap when narrowed to int.
  return static_cast<int>(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
}

void tq_write_listing_line(const char* format, ...) {
  if (format == nullptr) return;
  // The listing window is opened on demand before the first line is printed.
  if (LISTUI_ask_uf_lwin_open() == 0) BASE_LISTWIN_open_device();
  va_list args;
  va_start(args, format);
  char* text = SM_vsprintf(format, args);
  va_end(args);
  listUIprintf("%s\n", text != nullptr ? text : "");
  SM_free(text);
}

void tq_debug_syslog(const char* format, ...) {
  if (MACH__checking_level < 1 || RDEBUG_ask_flag("CAE_Ondarix", true) != 1 || format == nullptr) return;
  va_list args;
  va_start(args, format);
  char* text = SM_vsprintf(format, args);
  va_end(args);
  ERROR_lprintf("%s\n", text != nullptr ? text : "");
  SM_free(text);
}

}  // extern "C"

namespace vorsk {

// The previous message is freed before being replaced, and the step is counted before the callback
// so listeners see the new count; a positive cancel field means the user asked to stop.
bool post_progress(const char* message, bool count_step) {
  TQ_SOLVE_progress_callback_data_s& data = TQ_SOLVE_callback_data;
  SM_free(data.message);
  data.message = SM_sprintf("%s", nat110(message));
  if (count_step) ++data.step;
  CALLBACK_call_list(TQ_SOLVE_update_reason, &data);
  return data.cancel > 0;
}

ItemProgress::ItemProgress(const char* message, int divisor)
    : message_(message), interval_(std::max(TQ_SOLVE_callback_data.total / std::max(divisor, 1), 1)) {}

bool ItemProgress::step() {
  TQ_SOLVE_progress_callback_data_s& data = TQ_SOLVE_callback_data;
  if (!started_) {
    started_ = true;
    // The first step only posts the message, and a cancel there returns before the step is
    // counted.
    if (post_progress(message_, false)) return true;
  }
  ++data.step;
  // Every step advances the shared count, but listeners are called only on each interval-th step,
  // so cancellation is seen at most that late.
  if (++count_ < interval_) return false;
  count_ = 0;
  CALLBACK_call_list(TQ_SOLVE_update_reason, &data);
  return data.cancel > 0;
}

}  // namespace vorsk
