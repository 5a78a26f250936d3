// The progress record, its callback reasons and the step estimate.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/base.hpp"
#include "test_host.hpp"

namespace {

TEST(ProgressRecord, InitAndFree) {
  TQ_SOLVE_progress_callback_data_s data{};
  data.step = 9;
  data.total = 9;
  data.cancel = 9;
  // Init sets title to null, step to 0, total to 1 and cancel to 0.
  TQ_SOLVE_init_progress_callback_data(&data);
  EXPECT_EQ(data.title, nullptr);
  EXPECT_EQ(data.step, 0);
  EXPECT_EQ(data.total, 1);
  EXPECT_EQ(data.cancel, 0);
  TQ_SOLVE_free_progress_callback_data(&data);  // null strings: nothing to free
  EXPECT_EQ(data.total, 1);

  const long live = SM_ask_live_blocks();
  data.title = SM_sprintf("%s", "Performing Evaluation...");
  data.label = SM_sprintf("%s", "Performing");
  data.message = SM_sprintf("%s", "Calculating Modal Response...");
  data.step = 4;
  data.total = 12;
  // Free releases the three strings, which the live-block count confirms. It sets them to null and
  // leaves step and total as they were.
  TQ_SOLVE_free_progress_callback_data(&data);
  EXPECT_EQ(SM_ask_live_blocks(), live);
  EXPECT_EQ(data.message, nullptr);
  EXPECT_EQ(data.step, 4);
  EXPECT_EQ(data.total, 12);
  // Both calls must accept a null record without crashing.
  TQ_SOLVE_init_progress_callback_data(nullptr);
  TQ_SOLVE_free_progress_callback_data(nullptr);
}

// Collects the message of each update notice. User data is the test's vector.
int count_update(int, void* data, void* user) {
  auto* seen = static_cast<std::vector<std::string>*>(user);
  seen->push_back(static_cast<TQ_SOLVE_progress_callback_data_s*>(data)->message);
  return 0;
}

TEST(ProgressRecord, ReasonsRegisteredByNameAndUpdatesFired) {
  TQ_SOLVE_add_callback_reasons();
  EXPECT_STREQ(CALLBACK_ask_reason_name(TQ_SOLVE_begin_reason), "TQ Solve begin reason");
  EXPECT_STREQ(CALLBACK_ask_reason_name(TQ_SOLVE_end_reason), "TQ Solve end reason");
  EXPECT_STREQ(CALLBACK_ask_reason_name(TQ_SOLVE_update_reason), "TQ Solve update reason");
  EXPECT_LT(TQ_SOLVE_begin_reason, TQ_SOLVE_end_reason);
  EXPECT_LT(TQ_SOLVE_end_reason, TQ_SOLVE_update_reason);

  std::vector<std::string> seen;
  CALLBACK_register(TQ_SOLVE_update_reason, count_update, &seen);
  TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
  // Cancel is 0 after init, so the post reports no cancellation.
  EXPECT_FALSE(vorsk::post_progress("Calculating Modal Response...", true));
  TQ_SOLVE_callback_data.cancel = 1;
  // Once cancel is set on the shared record, post_progress returns true.
  EXPECT_TRUE(vorsk::post_progress("Evaluating Stress...", false));
  EXPECT_EQ(seen, (std::vector<std::string>{"Calculating Modal Response...", "Evaluating Stress..."}));
  EXPECT_EQ(TQ_SOLVE_callback_data.step, 1);
  CALLBACK_unregister(TQ_SOLVE_update_reason, count_update, &seen);
  // The record is shared state, so it is freed and re-initialised for later tests.
  TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
}

struct EstimateCase {
  const char* name;
  int type;
  int nodes;
  int elements;
  int modes;
  int inout;
  bool has_event;
  int a, b, m;  // event fields 26, 27, 28
  std::vector<std::pair<int, int>> options;  // (field, value)
  int total;
};

TEST(ProgressEstimate, ByEvaluationType) {
  const EstimateCase cases[] = {
      {"base", 0, 0, 0, 0, 0, true, 2, 1, 10, {}, 30},
      {"base with more than two motions", 0, 0, 0, 0, 0, true, 2, 3, 10, {}, 33},
      {"modal response stored", 0, 0, 0, 0, 1, true, 2, 3, 10, {}, 0},
      {"no event definition", 0, 0, 0, 7, 0, false, 0, 0, 0, {}, 0},
      {"node functions, passes", 11, 50, 0, 0, 0, true, 0, 0, 0, {{67, 103}, {68, 20}}, 60},
      {"node functions, code", 11, 50, 0, 0, 0, true, 0, 0, 0, {{67, 1110100}, {68, 100}}, 150},
      {"node functions, plain", 11, 50, 0, 0, 0, true, 0, 0, 0, {{67, 5}, {68, 100}}, 50},
      {"node functions, 1 000 000", 11, 1, 0, 0, 0, true, 0, 0, 0, {{67, 1000000}, {68, 1}}, 999900},
      {"element functions, stress", 16, 0, 8, 0, 0, true, 0, 0, 0, {{53, 1}, {66, 102}, {69, 5}}, 10},
      {"element functions, shell", 16, 0, 8, 0, 0, true, 0, 0, 0, {{60, 1}, {81, 104}, {69, 8}}, 32},
      {"element functions, beam", 16, 0, 8, 0, 0, true, 0, 0, 0, {{59, 1}, {65, 50}, {69, 8}}, 8},
      {"element functions, other", 16, 0, 8, 0, 0, true, 0, 0, 0, {{55, 1}, {67, 103}, {69, 8}}, 24},
      {"element functions, no kind", 16, 0, 8, 0, 0, true, 0, 0, 0, {{66, 110}, {69, 8}}, 8},
      {"transfer, node output", 91, 10, 0, 0, 0, true, 5, 5, 4, {{275, 1}, {272, 102}, {68, 10}}, 24},
      {"transfer, stress output", 92, 0, 6, 0, 0, true, 0, 0, 4, {{275, 4}, {277, 103}, {69, 6}}, 22},
      {"transmissibility, other", 93, 0, 6, 0, 0, true, 0, 0, 4, {{275, 6}, {278, 50}, {69, 6}}, 6 + 4},
      {"transfer, unknown output", 94, 5, 5, 0, 0, true, 0, 0, 4, {{275, 9}}, 0},
      {"modal functions", 13, 0, 0, 0, 0, true, 1, 0, 6, {}, 12},
      {"contours", 1, 4, 3, 0, 1, true, 0, 0, 0, {{31, 1}, {32, 1}, {38, 1}, {36, 1}}, 4 + 3 + 4},
      {"strength", 2, 0, 7, 0, 1, true, 0, 0, 0, {}, 7},
      {"random contours", 21, 4, 3, 0, 1, true, 0, 0, 0, {{241, 1}, {242, 1}, {245, 1}}, 11},
      {"peak contours", 31, 4, 3, 0, 1, true, 0, 0, 0, {{221, 1}, {224, 1}, {241, 1}}, 7},
      {"nothing evaluated", 14, 4, 3, 5, 0, true, 1, 1, 5, {}, 0},
      {"fatigue", 3, 4, 3, 5, 0, true, 1, 1, 5, {}, 0},
      {"huge estimate is clamped", 16, 0, 5000, 0, 1, true, 0, 0, 0, {{53, 1}, {66, 1011000}, {69, 5000}}, INT_MAX},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> event(428, 0);
    // Fields 26, 27 and 28 of the third header block sit at definition indices 246 + 25 to 246 +
    // 27.
    event[246 + 25] = c.a;
    event[246 + 26] = c.b;
    event[246 + 27] = c.m;
    std::vector<int> options(300, 0);
    // Option fields are 1-based into a 300-int array.
    for (auto [field, value] : c.options) options[field - 1] = value;
    // The test pins the totals for each type. For example, base with 2, 1 and 10 gives 30, raising
    // the middle field to 3 gives 33, and an inout of 1 drops it to 0. Plain node functions over
    // 50 nodes give 50. The oversized element estimate is clamped to INT_MAX rather than wrapping.
    EXPECT_EQ(tq_estimate_progress_steps(c.type, c.nodes, c.elements, c.modes, nullptr, c.inout,
                                         c.has_event ? event.data() : nullptr, options.data()),
              c.total);
  }
}

TEST(ProgressEstimate, ContourNodesFromTheElementsWhenNoneAreSelected) {
  std::vector<int> options(300, 0);
  options[30] = 1;  // displacement contours
  const int ids[] = {1, 2};
  // The element set's node list comes from the modal OP2 reads; until the set
  // can be read the node kinds count no nodes.
  const long live = SM_ask_live_blocks();
  // No nodes are selected but two element ids are given. The node list cannot be read, so the
  // estimate is 0 and no storage block is left behind.
  EXPECT_EQ(tq_estimate_progress_steps(1, 0, 2, 0, ids, 1, nullptr, options.data()), 0);
  EXPECT_EQ(SM_ask_live_blocks(), live);
}

TEST(ListingAndLog, LinesGoToTheirWindows) {
  vorsk::test::HostCapture host;
  LISTUI_set_uf_lwin_open(0);
  tq_write_listing_line("mode %d at %.1f Hz", 3, 12.5);
  // A null format writes no line.
  tq_write_listing_line(nullptr);
  EXPECT_EQ(LISTUI_ask_uf_lwin_open(), 1);
  EXPECT_EQ(host.lines(KORBA_CHANNEL_LISTING), (std::vector<std::string>{"mode 3 at 12.5 Hz\n"}));

  tq_debug_syslog("trace %d", 1);
  host.diagnostics(1, true);
  tq_debug_syslog("trace %d", 2);
  host.diagnostics(0, true);
  tq_debug_syslog("trace %d", 3);
  host.diagnostics(1, false);  // checking on, debug flag unset
  tq_debug_syslog("trace %d", 4);
  // Only the second call logs, because it alone has level 1 or above together with the debug flag
  // set.
  EXPECT_EQ(host.lines(KORBA_CHANNEL_LOG), (std::vector<std::string>{"trace 2\n"}));
}

}  // namespace
