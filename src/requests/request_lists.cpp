// Contour request lists: the output points of response contours (point-flag
// blocks and the output-point list on the work store), the contour request
// lists of strength, fatigue, random and peak contours, the clean-ups of the
// drivers' error exits, and the output point range over the event's abscissa.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include "requests/requests.hpp"
#include "store/store.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::requests::recovery_seam;

// Reports `code` as this routine's own error through report_routine_error and hands the same code
// back, so a caller can report and return in one expression.
int own(const char* name, int code, int* status) {
  report_routine_error(name, &st::kOwnCode, &code, status);
  return code;
}
// Same as `own`, but tags the code as one that a called routine returned.
int callee(const char* name, int code, int* status) {
  report_routine_error(name, &st::kCalleeCode, &code, status);
  return code;
}

// The field accessors take 1-based field numbers: header3(2) reads Xihdfld3[1].
int header3(int k) { return Xihdfld3[k - 1]; }
float header4(int k) { return vorsk::float_field(Xihdfld4, k); }
int option1(int k) { return Xiopfld1[k - 1]; }
float option2(int k) { return vorsk::float_field(Xiopfld2, k); }

// A block of the work store, or an empty span when it lies outside the store.
std::span<int> work_block(int offset, int count) {
  // Rejects a missing store, a negative offset, an empty count and a block running past
  // Xdstore_size; the sum is formed in long so it cannot overflow. For example, offset 10 with
  // count 5 in a store of 14 words gives an empty span, and loops over it then do nothing.
  if (Xdstore == nullptr || offset < 0 || count < 1 || static_cast<long>(offset) + count > Xdstore_size) return {};
  return {reinterpret_cast<int*>(Xdstore + offset), static_cast<size_t>(count)};
}

// Table quantity of the component validation; 0 when the event has none.
int table_quantity(bool with_reactions) {
  // The first positive header field in the order 25, 28, 26, 27 wins, so an event with both 25 and
  // 28 set gives 11; field 31 (quantity 31) counts only when reactions are allowed.
  if (header3(25) > 0) return 11;
  if (header3(28) > 0) return 14;
  if (header3(26) > 0) return 12;
  if (header3(27) > 0) return 13;
  if (with_reactions && header3(31) > 0) return 31;
  return 0;
}

// Validates one component code for the quantity; 0 or the inquiry's code.
int validate(const int* context, const int* event, int quantity, int component) {
  // The inquiry's count, records and descriptor are discarded; only its status decides.
  int count = 0, records = 0, descriptor[7] = {}, status = 0;
  recovery_seam().inquire(context, event, &quantity, &component, &count, &records, descriptor, &status);
  return status;
}

// Number of abscissa steps and the step of the event header for the output
// point range; the fatigue creator reads kinds 1 and 7 as the other kinds.
int abscissa_steps(const int* context, const int* event, bool fatigue, int& n, float& step) {
  const int kind = header3(2);
  const int steps = header3(54);
  const float start = header4(1), end = header4(2);
  // Kind 1, variant 2: two steps, raised to four when any of the header3(25) loaded records has
  // ints[16] == -2, so step is 0.5 or 0.25. A failing EVNLOAD returns its code, which the callers
  // report as a callee error.
  if (kind == 1 && header3(3) == 2) {
    n = 2;
    for (int k = 1; k <= header3(25); ++k) {
      int ints[vorsk::control::kRecordInts] = {}, code = 0;
      float reals[vorsk::control::kRecordReals] = {};
      const int quantity = 11;
      EVNLOAD(context, &quantity, event, &k, ints, reals, &code);
      if (code != 0) return code;
      if (ints[16] == -2) n = 4;
    }
    step = 1.0f / static_cast<float>(n);
    return st::kOk;
  }
  // Only the non-fatigue callers fold kinds 1 and 7 into kind 2; kind 1 variant 2 has already
  // returned above.
  const bool as_kind2 = kind == 2 || (!fatigue && (kind == 1 || kind == 7));
  if (as_kind2) {
    if (steps < 1) return st::kInvalid;
    // With start 0, end 10 and 100 steps, step is 0.1, and header4(7) = 2.0 then gives n = 20
    // after rounding. The negated test also rejects a NaN step.
    step = (end - start) / static_cast<float>(steps);
    if (!(step > 0.0f)) return st::kInvalid;
    n = static_cast<int>(header4(7) / step + 0.5f);
    return st::kOk;
  }
  // Other kinds use the step count itself; n = 0 gives step 0, which EVNRNGE reads as a single
  // point.
  if (steps < 0) return st::kInvalid;
  n = steps;
  step = n == 0 ? 0.0f : (end - start) / static_cast<float>(n);
  return st::kOk;
}

// The list creators' rule for the value of a selected entry.
struct ListFiller {
  int* count;
  int* entries;
  // A value of 0 or less stores the most recent positive value given to this filler, or 0 when
  // there was none. After store(1, 5), store(3, -1) puts 5 in entries[2]. The count rises on every
  // store.
  int last_positive = 0;
  void clear() {
    *count = 0;
    // Entry numbers 1-10 map to entries[0..9].
    std::fill_n(entries, 10, 0);
  }
  void store(int entry, int value) {
    if (value > 0) last_positive = value;
    entries[entry - 1] = value > 0 ? value : last_positive;
    ++*count;
  }
};

void publish_all_points() {
  // (-1, -1, 1) in Xirdpnt stands for every output point.
  Xirdpnt[0] = -1;
  Xirdpnt[1] = -1;
  Xirdpnt[2] = 1;
}

// Random and peak contour lists over the option block from `base`.
void contour_list(const char* name, const int* context, const int* event, int base, int value, int* list_count,
                  int* entries, int* status) {
  *status = st::kOk;
  ListFiller list{list_count, entries};
  list.clear();
  const int quantity = table_quantity(false);
  struct Entry {
    int code, component_field, low, high;
    bool eleven;
  };
  // Per option entry 1-5: the component code to validate, the option offset from `base` holding
  // its component, the allowed component range, and whether component 11 is also allowed.
  static constexpr Entry kEntries[5] = {{1, 10, 1, 6, false}, {1, 10, 1, 6, false}, {2, 11, 1, 6, true},
                                        {5, 12, 1, 6, false}, {5, 13, 1, 8, false}};
  for (int e = 1; e <= 5; ++e) {
    // An entry is selected when its option field is positive. It is validated before `value` is
    // looked at, so a zero value still validates but stores nothing.
    if (option1(base + e - 1) <= 0) continue;
    const Entry& x = kEntries[e - 1];
    if (const int code = validate(context, event, quantity, x.code); code != 0) {
      callee(name, code, status);
      return;
    }
    if (value == 0) continue;
    if (value < 0) {
      const int c = option1(base + x.component_field);
      // Only a negative request value checks the component. For example, entry 3 with base 221
      // reads option1(232) and accepts 1-6 or 11.
      if (!((c >= x.low && c <= x.high) || (x.eleven && c == 11))) {
        own(name, st::kInvalid, status);
        return;
      }
    }
    list.store(e, value);
  }
  // Reached only when nothing failed; the error exits leave Xirdpnt as it was.
  publish_all_points();
}

}  // namespace

extern "C" {

// ---- output point range ------------------------------------------------------------

void EVNRNGE(const int* context, int* memory, const int* event, const int* spacing, const int* steps,
             const float* start_end, const float* step, int* first, int* last, int* increment, float* step_out,
             float* range, int* mode, int* status) {
  (void)context;
  (void)event;
  *status = st::kOk;
  const char* name = "EVNRNGE";
  const int type = Xevalmsk;
  // Evaluation types 3-5 are fatigue. The method is forced to 2, the range comes from option reals
  // 78 and 79 when option 99 is set (else the event's start and end), and option 99 doubles as the
  // increment, 1 when 0. `point` and `selected` stay 0.
  const bool fatigue = type == 3 || type == 4 || type == 5;
  float point = 0.0f, r0 = 0.0f, r1 = 0.0f;
  int selected = 0;
  if (fatigue) {
    *mode = 2;
    const bool own_range = option1(99) != 0;
    r0 = own_range ? option2(78) : start_end[0];
    r1 = own_range ? option2(79) : start_end[1];
    *increment = option1(99) == 0 ? 1 : option1(99);
  } else {
    // Non-fatigue: the single point, the count of selected points, the method and the range all
    // come from the option record.
    point = option2(33);
    selected = option1(45);
    *mode = option1(36);
    r0 = option2(31);
    r1 = option2(32);
    *increment = option1(46);
  }
  const int n = *steps;
  const float start = start_end[0];
  auto fail = [&](int code) { own(name, code, status); };

  const bool matching = *mode == 1 && (*spacing == 0 || *spacing == 1);
  if (matching) {
    range[0] = range[1] = point;
    // Without selection arrays or a selected count, the call fails except on an even abscissa with
    // no steps or a zero step, which takes the single-point exit below.
    if (Xpts_select_resp == nullptr || Xpts_location == nullptr || selected < 1) {
      if (*spacing == 0 || (n != 0 && *step != 0.0f)) return fail(st::kInvalidFunctionPoint);
    }
    *increment = 1;
    if (*spacing == 1) {
      const float h = n != 0 ? *step : 0.0f;
      *step_out = h;
      // A zero step makes the single point 1, published as (1, 1, 1).
      if (h == 0.0f) {
        *first = *last = 1;
        Xirdpnt[0] = Xirdpnt[1] = Xirdpnt[2] = 1;
        return;
      }
    } else {
      *step_out = 0.0f;
    }
    // Matches each selected point in order; a point without a match is
    // dropped and the later ones move down.
    int kept = 0;
    // Compaction is done in place; `kept` never exceeds `i`, so a write never overtakes an unread
    // entry.
    for (int i = 0; i < selected; ++i) {
      const float s = Xpts_select_resp[i];
      int index = 0;
      if (*spacing == 1) {
        const float h = *step_out;
        // The tolerance is 1% of the step. With start 0, h 0.5 and s 1.003, j = 2 matches (0.003
        // <= 0.005), and index = int(1.008 / 0.5) + 1 = 3, a 1-based point number.
        const float tolerance = 0.01f * h;
        for (int j = 0; j <= n; ++j) {
          if (std::fabs(s - (start + static_cast<float>(j) * h)) <= tolerance) {
            index = static_cast<int>((s - start + 0.01f * h) / h) + 1;
            break;
          }
        }
      } else {
        const int matrix = 100, by_column = 2, column = 1, type_real = vorsk::store::kRealSingle;
        int row = 0, code = 0;
        // Listed abscissa: the row of matrix 100, column 1, holding the value. kValueNotFound
        // drops the point; any other failure aborts the call.
        DUHNVAL(memory, &matrix, &by_column, &column, &row, &s, nullptr, &type_real, &row, &code);
        if (code == 0) {
          index = row;
        } else if (code != st::kValueNotFound) {
          return static_cast<void>(callee(name, code, status));
        }
      }
      if (index == 0) continue;
      Xpts_select_resp[kept] = s;
      Xpts_location[kept] = index;
      ++kept;
    }
    if (kept == 0) return fail(st::kInvalidFunctionPoint);
    // On an even abscissa, duplicate selections can make `kept` exceed the n + 1 points, and that
    // fails.
    if (*spacing == 1 && kept > n + 1) return fail(st::kInvalidFunctionPoint);
    *first = 1;
    *last = kept;
    // The published points are positions 1..kept in Xpts_location, not abscissa indices.
    Xirdpnt[0] = 1;
    Xirdpnt[1] = kept;
    Xirdpnt[2] = 1;
    return;
  }

  // Method 2 on a listed abscissa with Xanalmsk 3 picks one row of matrix 100. `mode` is rewritten
  // to 1 to tell the caller a single point was chosen.
  if (*mode == 2 && *spacing == 0 && Xanalmsk == 3) {
    // A single point of a listed abscissa.
    *step_out = 0.0f;
    range[0] = range[1] = point;
    const int matrix = 100, by_column = 2, column = 1, type_real = vorsk::store::kRealSingle;
    int row = 0, code = 0;
    DUHNVAL(memory, &matrix, &by_column, &column, &row, &point, nullptr, &type_real, &row, &code);
    if (code == st::kValueNotFound) return fail(st::kInvalidFunctionPoint);
    if (code != 0) return static_cast<void>(callee(name, code, status));
    *first = *last = row;
    *mode = 1;
    Xirdpnt[0] = Xirdpnt[1] = row;
    Xirdpnt[2] = 1;
    return;
  }

  // A range of points.
  range[0] = r0;
  range[1] = r1;
  // No steps or a zero step: a single point 1; step_out keeps the step only when there are steps.
  if (n == 0 || *step == 0.0f) {
    *first = *last = 1;
    *step_out = n == 0 ? 0.0f : *step;
  } else {
    const float h = *step;
    *step_out = h;
    const float event_start = header4(1);
    // For Xanalmsk 2 the event ends at start + header4(7). A reversed range, or one wholly outside
    // the event, fails; a partly overlapping range is clipped. Start 0, h 0.1, r0 0.25 gives first
    // = int(2.51) + 1 = 3.
    const float event_end = Xanalmsk == 2 ? header4(1) + header4(7) : header4(2);
    constexpr float kSlack = 1e-10f;
    if (r1 < r0 - kSlack || r1 < event_start - kSlack || r0 > event_end + kSlack)
      return fail(st::kInvalidFunctionPoint);
    if (r0 < event_start - kSlack) r0 = event_start;
    if (r1 > event_end + kSlack) r1 = event_end;
    range[0] = r0;
    range[1] = r1;
    *first = static_cast<int>((r0 - start + 0.01f * h) / h) + 1;
    *last = static_cast<int>((r1 - start + 0.01f * h) / h) + 1;
  }
  Xirdpnt[0] = *first;
  Xirdpnt[1] = *last;
  Xirdpnt[2] = *increment;
  // The all-points form applies only when the range starts at 1 with increment 1 and `last`
  // reaches the point count: n + 1 when even, the rows of matrix 100 when listed. For example, n =
  // 100 with last 101 is published as (-1, -1, 1).
  if (*first != 1 || *increment != 1) return;
  int all = n + 1;
  if (*spacing == 0) {
    const int matrix = 100;
    int exists = 0, type_read = 0, form = 0, rows = 0, columns = 0, code = 0;
    DUHINFO(memory, &matrix, &exists, &type_read, &form, &rows, &columns, &code);
    if (code != 0) return static_cast<void>(callee(name, code, status));
    all = rows;
  }
  if (*last == all) publish_all_points();
}

// ---- creators ------------------------------------------------------------------

void EVNCRER(const int* context, int* memory, const int* event, int* counts, int* offsets, int* status) {
  const char* name = "EVNCRER";
  *status = st::kOk;
  // Counts are cleared before any exit, so evn_clear_request_flags on an early error touches no
  // block.
  std::fill_n(counts, 10, 0);
  // The event's kind must match the current analysis kind.
  if (header3(2) != Xanalmsk) return static_cast<void>(own(name, st::kInvalid, status));
  int n = 0;
  float step = 0.0f;
  if (const int code = abscissa_steps(context, event, false, n, step); code != 0) {
    // kInvalid from abscissa_steps is this routine's own error; any other code is EVNLOAD's.
    if (code == st::kInvalid) return static_cast<void>(own(name, code, status));
    return static_cast<void>(callee(name, code, status));
  }
  const int spacing = header3(52);
  const float start_end[2] = {header4(1), header4(2)};
  int first = 0, last = 0, increment = 0, mode = 0, code = 0;
  float step_out = 0.0f, range[2] = {};
  EVNRNGE(context, memory, event, &spacing, &n, start_end, &step, &first, &last, &increment, &step_out, range, &mode,
          &code);
  if (code != 0) return static_cast<void>(callee(name, code, status));
  const int quantity = table_quantity(true);
  if (quantity == 0 || increment < 1 || last < first) return static_cast<void>(own(name, st::kInvalid, status));
  // First 3, last 11, increment 2 gives 5 points: 3, 5, 7, 9, 11.
  const int points = (last - first) / increment + 1;

  // Each slot gets one block of `points` words. Slot 9 (the output-point list) comes first, then
  // each contour kind whose option field is 1.
  auto allocate = [&](int slot) {
    int one = 1, size = points, offset = 0, failed = 0;
    DSTALLO(&one, &size, &offset, &failed);
    if (failed != 0) return false;
    offsets[slot] = offset;
    counts[slot] = points;
    return true;
  };
  if (!allocate(9)) return static_cast<void>(own(name, st::kWorkStoreExhausted, status));
  // Option fields for kinds 1-8; field 36 is skipped because EVNRNGE reads it as the method.
  static constexpr int kFields[8] = {31, 32, 33, 34, 35, 37, 38, 39};
  for (int k = 0; k < 8; ++k) {
    if (option1(kFields[k]) == 1 && !allocate(k)) return static_cast<void>(own(name, st::kWorkStoreExhausted, status));
  }
  // Component codes validated per kind, in the order of validation.
  struct Check {
    int kind;
    int codes[2];
  };
  // Kind 3 validates components 5 then 1; the kinds are checked in this order, not in slot order.
  static constexpr Check kOrder[8] = {{1, {1, 0}}, {7, {1, 0}}, {8, {1, 0}}, {2, {2, 0}},
                                      {3, {5, 1}}, {4, {4, 0}}, {5, {5, 0}}, {6, {6, 0}}};
  // An empty span when the block lies outside the store, and then no numbers are written.
  const std::span<int> numbers = work_block(offsets[9], points);
  for (const Check& c : kOrder) {
    const int k = c.kind - 1;
    if (counts[k] == 0) continue;
    for (const int component : c.codes) {
      if (component == 0) continue;
      if (const int failed = validate(context, event, quantity, component); failed != 0)
        return static_cast<void>(callee(name, failed, status));
    }
    const std::span<int> flags = work_block(offsets[k], points);
    std::fill(flags.begin(), flags.end(), 1);
    // The same numbers (first, first + increment, ...) are rewritten for each kind that is on;
    // with no kind on, the list stays unwritten.
    for (int i = 0; i < static_cast<int>(numbers.size()); ++i) numbers[static_cast<size_t>(i)] = first + i * increment;
  }
}

void EVNCRES(const int* context, int* /*ignored*/, const int* event, int* list_count, int* entries, int* status) {
  const char* name = "EVNCRES";
  *status = st::kOk;
  // Kind 2 needs at least one step and a positive step; kind 1 variant 2 skips the step check, and
  // other kinds only need a count of 0 or more.
  const int kind = header3(2), variant = header3(3);
  ListFiller list{list_count, entries};
  list.clear();
  const int steps = header3(54);
  if (kind == 2) {
    if (steps < 1 || !((header4(2) - header4(1)) / static_cast<float>(steps) > 0.0f))
      return static_cast<void>(own(name, st::kInvalid, status));
  } else if (!(kind == 1 && variant == 2) && steps < 0) {
    return static_cast<void>(own(name, st::kInvalid, status));
  }
  const int quantity = table_quantity(false);
  for (int e = 1; e <= 2; ++e) {
    // Option fields 11 and 12 fill entries 1 and 2; each is validated as component 2, with no
    // component range check.
    const int value = option1(10 + e);
    if (value == 0) continue;
    if (const int code = validate(context, event, quantity, 2); code != 0)
      return static_cast<void>(callee(name, code, status));
    list.store(e, value);
  }
  publish_all_points();
}

void EVNCRFA(const int* context, int* memory, const int* event, int* list_count, int* entries, int* status) {
  const char* name = "EVNCRFA";
  *status = st::kOk;
  if (header3(2) != Xanalmsk) return static_cast<void>(own(name, st::kInvalid, status));
  ListFiller list{list_count, entries};
  list.clear();
  int n = 0;
  float step = 0.0f;
  if (const int code = abscissa_steps(context, event, true, n, step); code != 0) {
    if (code == st::kInvalid) return static_cast<void>(own(name, code, status));
    return static_cast<void>(callee(name, code, status));
  }
  const int spacing = header3(52);
  const float start_end[2] = {header4(1), header4(2)};
  int first = 0, last = 0, increment = 0, mode = 0, code = 0;
  float step_out = 0.0f, range[2] = {};
  EVNRNGE(context, memory, event, &spacing, &n, start_end, &step, &first, &last, &increment, &step_out, range, &mode,
          &code);
  if (code != 0) return static_cast<void>(callee(name, code, status));
  const int quantity = table_quantity(false);
  auto checked = [&]() {
    const int failed = validate(context, event, quantity, 2);
    if (failed != 0) callee(name, failed, status);
    return failed == 0;
  };
  // Evaluation type 4 requires option 97 and stores it in entry 4. Type 3 validates once, then
  // stores fields 94-96 in entries 1-3, the life (field 92, else 91) in entry 5, field 93 in entry
  // 6 and field 98 in entry 7. Type 5 stores nothing. Xirdpnt is left as EVNRNGE published it.
  if (Xevalmsk == 4) {
    if (option1(97) == 0) return static_cast<void>(own(name, st::kInvalid, status));
    if (!checked()) return;
    list.store(4, option1(97));
  } else if (Xevalmsk == 3) {
    if (!checked()) return;
    for (int e = 1; e <= 3; ++e) {
      if (option1(93 + e) != 0) list.store(e, option1(93 + e));
    }
    const int life = option1(92) != 0 ? option1(92) : option1(91);
    if (life != 0) {
      if (!checked()) return;
      list.store(5, life);
    }
    if (option1(93) != 0) {
      if (!checked()) return;
      list.store(6, option1(93));
    }
    if (option1(98) != 0) {
      if (!checked()) return;
      list.store(7, option1(98));
    }
  }
}

void EVNCRRS(const int* context, int* /*ignored*/, const int* event, int* list_count, int* entries, int* status) {
  // Random contours read option block 241-245; the request value is field 261 for evaluation type
  // 22, otherwise field 260.
  contour_list("EVNCRRS", context, event, 241, option1(Xevalmsk == 22 ? 261 : 260), list_count, entries, status);
}

void EVNCRSP(const int* context, int* /*ignored*/, const int* event, int* list_count, int* entries, int* status) {
  // Peak contours read option block 221-225 with the request value in field 240.
  contour_list("EVNCRSP", context, event, 221, option1(240), list_count, entries, status);
}

// ---- clean-up on an error exit ------------------------------------------------------

void evn_clear_request_flags(const int* /*context*/, const int* /*event*/, int* counts, int* offsets, int* status) {
  *status = st::kOk;
  // Only the contour-kind slots 0-7 are undone: their positive flags become 0 and their counts 0.
  // The output-point list in slot 9 and all offsets are kept.
  for (int k = 0; k < 8; ++k) {
    if (counts[k] == 0) continue;
    for (int& flag : work_block(offsets[k], counts[k])) {
      if (flag > 0) flag = 0;
    }
    counts[k] = 0;
  }
}

void evn_count_down_requests(const int* /*context*/, const int* /*event*/, int* list_count, int* entries,
                             int* status) {
  *status = st::kOk;
  // One count comes off per nonzero entry, stopping at 0: a count of 3 with two nonzero entries
  // ends at 1.
  for (int e = 0; e < 10 && *list_count != 0; ++e) {
    if (entries[e] != 0) --*list_count;
  }
}

// Only sets the status; the counts and offsets are left untouched.
void evn_release_requests(const int* /*context*/, const int* /*event*/, int* /*counts*/, int* /*offsets*/,
                          int* status) {
  *status = st::kOk;
}

}  // extern "C"
