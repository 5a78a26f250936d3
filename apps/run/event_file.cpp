// The event file: takes its path; gives the event, read and checked table by
// table (read_event_file: one reader for each table, the checks of its keys
// beside it, then what the analysis kind needs of them, a time event's steps
// as the evaluation takes them in single precision).
#include "event_file.hpp"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include <toml++/toml.h>

#include "event_points.hpp"
#include "event_reader.hpp"
#include "grafel/grafel.h"
#include "marnu/marnu.h"

namespace vorsk::run {
namespace {

// The time before a drop's pulse as the evaluation times it in single
// precision with the step `step`: 10 durations at the speed, or the fall of
// an impact; its whole steps (one more where it ends within 0.1 % of a step
// before a point, which is then its end) and where the pulse starts.
struct Fall {
  float start = 0.0f;  // the time before the pulse less what it holds past its last whole step
  long steps = 0;
};
Fall fall_of(const Drop& d, float step) {
  const float v = static_cast<float>(d.speed), h = static_cast<float>(d.height), T = static_cast<float>(d.duration);
  // A height and a speed carry units: only a zero one means no fall, as the
  // evaluation takes it.
  const float fall = d.type == 3 ? (h == 0.0f || v == 0.0f ? 0.0f : 2.0f * h / v) : 10.0f * T;
  float remainder = std::fmod(fall, step);
  long steps = static_cast<long>(static_cast<double>(fall) / step);
  if ((step - remainder) / step < 0.001f) {
    remainder = 0.0f;
    ++steps;
  }
  return {fall - remainder, steps};
}

// The key that sets a drop event's step: drop.step, else event.intervals,
// else drop.duration (the default step, duration / 20).
std::string drop_step_key(const Event& e) {
  return e.lines.count("drop.step") ? "drop.step" : e.lines.count("event.intervals") ? "event.intervals" : "drop.duration";
}

// The time step of a drop event and where its pulse lies, as the evaluation
// times them in single precision: the step must cut the event into its
// intervals (within 1 % of a step), and the pulse (after 10 durations at the
// speed, or after the fall of an impact) must end within the event.
void drop_timing(const Reader& r, Event& e) {
  Drop& d = e.drop;
  const bool intervals_given = e.lines.count("event.intervals") != 0, step_given = e.lines.count("drop.step") != 0;
  const double span = e.end - e.start;
  const std::string step_key = drop_step_key(e);
  constexpr double kMostSteps = 10000000.0;
  if (!intervals_given) {
    // The event's intervals follow the step; without a step, the largest step
    // of at most duration / 20 that divides the event.
    const double n = step_given ? std::round(span / d.step) : std::ceil(span / (d.duration / 20.0) * (1.0 - 1e-9));
    if (!(n <= kMostSteps))
      r.fail(e.line(step_key), step_key,
             "the event (end - start = " + Reader::shown_number(span) + " s) would take " + Reader::shown_number(n) +
                 " steps of " + Reader::shown_number(step_given ? d.step : d.duration / 20.0) + " s (at most 1e7)");
    e.intervals = static_cast<int>(std::max(n, 1.0));
    if (!step_given) {
      // A few more steps when single precision does not hold this count to 1 % of a step.
      const auto holds = [&](int count) {
        const float h = static_cast<float>(span / count);
        return std::fabs(h * static_cast<float>(count) - (static_cast<float>(e.end) - static_cast<float>(e.start))) <=
               0.01f * h;
      };
      for (int more = 0; more < 100 && !holds(e.intervals) && e.intervals < kMostSteps; ++more) ++e.intervals;
      d.step = span / e.intervals;
    }
  } else if (!step_given) {
    d.step = span / e.intervals;
  }
  const float step = static_cast<float>(d.step), t0 = static_cast<float>(e.start), t1 = static_cast<float>(e.end);
  if (!(step >= 1e-10f))
    r.fail(e.line(step_key), step_key, "the pulse's time step " + Reader::shown_number(d.step) + " s is below 1e-10 s");
  if (!(std::fabs(step * static_cast<float>(e.intervals) - (t1 - t0)) <= 0.01f * step))
    r.fail(e.line(step_key), step_key,
           "the step " + Reader::shown_number(d.step) + " s times " +
               (intervals_given ? "event.intervals (" + std::to_string(e.intervals) + ")"
                                : std::to_string(e.intervals) + " intervals") +
               " is not the event's length (end - start = " + Reader::shown_number(span) +
               " s): it must be a whole number of steps, within 1 % of a step in single precision as the evaluation "
               "holds them; give a step that divides the event (fewer steps), or leave out event.intervals or drop.step");
  // The time before the pulse.
  const bool impact = d.type == 3;
  const double before = impact ? (d.height > 0.0 ? 2.0 * d.height / d.speed : 0.0) : 10.0 * d.duration;
  const std::string key = impact ? "drop.height" : "event.end";
  const std::string why = impact ? "after the fall from drop.height = " + Reader::shown_number(d.height) +
                                       " (2 height / speed = " + Reader::shown_number(before) + " s)"
                                 : "after 10 x drop.duration = " + Reader::shown_number(before) + " s at the speed";
  const auto refuse = [&](double from, double to) {
    r.fail(e.line(key), key,
           "the pulse of drop.duration = " + Reader::shown_number(d.duration) + " s runs from " +
               Reader::shown_number(e.start + from) + " s to " + Reader::shown_number(e.start + to) + " s (" + why +
               "), after the event's end at " + Reader::shown_number(e.end) + " s: give an event.end of at least " +
               Reader::shown_number(e.start + to) + " s" + (impact ? " or a lower height" : " or a shorter duration"));
  };
  if (!(before + d.duration <= span + d.step)) refuse(before, before + d.duration);
  const float pulse = fall_of(d, step).start, T = static_cast<float>(d.duration);
  const double last = std::floor(static_cast<double>(pulse + T) / step + 0.5);
  if (last > e.intervals) refuse(pulse, pulse + T);
}

// ---- the steps of a time event, as the evaluation judges them ------------------
//
// The evaluation holds a time event in single precision: its step dt is
// (t1 - t0) / intervals of its single-precision start and end, at least
// 1e-10 s; the output window, start + output_length, must reach t1 within
// 1 % of dt; and each step between two abscissas of an excitation function,
// as it reads them, must be dt within 1 % of it. Once dt is below about 100
// single-precision steps of the event's latest time the rounded points step
// unevenly by more than that: some counts of intervals fail and others run,
// as the points happen to round, until below about 50 nearly every count fails.
//
// A drop event steps by its own step instead (the drop record's real 9),
// while its functions are written by (t1 - t0) / intervals as a time
// event's; and the evaluation reads a drop's force function from the end of
// its fall on: its rows up to the fall's whole steps and one more are 0, the
// function's first points follow, and its points past the event are not read.

// The step of the event's functions in `n` intervals, the evaluation's step of a time event.
float time_step(const Event& e, int n) {
  return (static_cast<float>(e.end) - static_cast<float>(e.start)) / static_cast<float>(n);
}

// The evaluation's step of the event in `n` intervals: a drop's own, as
// given for its intervals, else (end - start) / n as it takes it without a
// step; a time event's, time_step.
float evaluation_step(const Event& e, int n) {
  if (e.kind != Kind::Drop) return time_step(e, n);
  return static_cast<float>(n == e.intervals ? e.drop.step : (e.end - e.start) / n);
}

// The rows before the first point of a drop's force function with the step
// `dt`: the fall's whole steps and one more, where it has any.
long delayed_rows(const Event& e, float dt) {
  if (e.kind != Kind::Drop) return 0;
  const long steps = fall_of(e.drop, dt).steps;
  return steps >= 1 ? steps + 1 : 0;
}

// Whether the evaluation takes the step from `from` to `to` as the event's step dt.
bool step_holds(float from, float to, float dt) { return std::fabs(to - from - dt) <= 0.01f * dt; }

// Point j of a function written evenly from x0 by `step`, as the evaluation reads it.
float even_point(float x0, float step, long j) {
  return static_cast<float>(static_cast<double>(j) * static_cast<double>(step) + static_cast<double>(x0));
}

// The step of single precision from |x| up.
double single_step_at(float x) {
  const float a = std::fabs(x);
  return static_cast<double>(std::nextafter(a, std::numeric_limits<float>::infinity())) - a;
}

// What the evaluation's checks of a time event's steps find: a step below
// the least, a window short of the end, a drop's step that does not cut the
// event or a pulse past it (drop_timing refuses these for the event's own
// count: other counts only), or a step of a function's points (to its point
// `point`, from `from` to `to` s).
struct StepCheck {
  enum class Fault { None, Least, Window, Timing, Points } fault = Fault::None;
  long point = 0;
  float from = 0.0f, to = 0.0f;
};

// The checks of the event in `n` intervals, with functions written evenly
// from start by the step (`points`, as the host writes a table) and read as
// far as the evaluation reads them. `bound` takes no point: every step holds
// where a single-precision step of the latest point read and the difference
// of the functions' step from dt are within 0.99 % of dt (the rounding of
// two points and of the check's own arithmetic stays within 1 %), and the
// answer is Points wherever that bound does not hold.
StepCheck check_steps(const Event& e, int n, bool points, bool bound = false) {
  StepCheck c;
  const float written = time_step(e, n), dt = evaluation_step(e, n);
  const float t0 = static_cast<float>(e.start), t1 = static_cast<float>(e.end),
              start = static_cast<float>(e.output_start), length = static_cast<float>(e.output_length);
  const auto pulse_past_end = [&] {
    const double pulse = static_cast<double>(fall_of(e.drop, dt).start + static_cast<float>(e.drop.duration));
    return std::floor(pulse / dt + 0.5) > n;
  };
  if (!(dt >= 1e-10f)) {
    c.fault = StepCheck::Fault::Least;
  } else if (!(length + start + 0.01f * dt >= t1)) {
    c.fault = StepCheck::Fault::Window;
  } else if (e.kind == Kind::Drop &&
             (!(std::fabs(dt * static_cast<float>(n) - (t1 - t0)) <= 0.01f * dt) || pulse_past_end())) {
    c.fault = StepCheck::Fault::Timing;
  } else if (points) {
    const long read = static_cast<long>(n) + 1 - delayed_rows(e, dt);
    if (read < 2) return c;
    const float x0 = t0, last = even_point(x0, written, read - 1);
    if (single_step_at(std::max(std::fabs(x0), std::fabs(last))) + std::fabs(static_cast<double>(written) - dt) <=
        0.0099 * static_cast<double>(dt))
      return c;
    if (bound) {
      c.fault = StepCheck::Fault::Points;
      return c;
    }
    // From the last point read down, where single precision is coarsest.
    float to = last;
    for (long j = read - 1; j >= 1; --j) {
      const float from = even_point(x0, written, j - 1);
      if (!step_holds(from, to, dt)) return {StepCheck::Fault::Points, j, from, to};
      to = from;
    }
  }
  return c;
}

// The most intervals below n that run (0: none does).
int most_intervals(const Event& e, int n, bool points) {
  for (int m = n - 1; m >= 1; --m)
    if (check_steps(e, m, points).fault == StepCheck::Fault::None) return m;
  return 0;
}

// A count of intervals up to which every count runs (0: none is known to).
int every_count_up_to(const Event& e, int n, bool points) {
  int m = 0;
  while (m + 1 < n && check_steps(e, m + 1, points, true).fault == StepCheck::Fault::None) ++m;
  return m;
}

// The key that sets the event's step: event.intervals, or a drop's.
std::string step_key(const Event& e) { return e.kind == Kind::Drop ? drop_step_key(e) : "event.intervals"; }

// The evaluation's step of the event as its key sets it: "(end - start) /
// intervals = 0.001 s", "drop.step = 0.001 s".
std::string step_named(const Event& e) {
  const std::string key = step_key(e), dt = Reader::shown_number(evaluation_step(e, e.intervals)) + " s";
  if (key == "drop.step") return "drop.step = " + dt;
  if (key == "drop.duration")
    return "(end - start) / " + std::to_string(e.intervals) + " = " + dt + " (the default, at most drop.duration / 20)";
  return "(end - start) / intervals = " + dt;
}

// Refuses the event's step at its key for what `c` found (of `function`,
// its points), naming the most intervals that run.
[[noreturn]] void refuse_steps(const Reader& r, const Event& e, const StepCheck& c, const std::string& function,
                               bool points) {
  const int n = e.intervals;
  const float t1 = static_cast<float>(e.end);
  const auto shown = Reader::shown_number;
  const std::string step = "the step " + step_named(e), key = step_key(e);
  std::string why;
  if (c.fault == StepCheck::Fault::Timing) {
    why = step + " does not cut the event into its intervals, or its pulse ends past the event";
  } else if (c.fault == StepCheck::Fault::Least) {
    why = step + " is below 1e-10 s, the least the evaluation takes";
  } else if (c.fault == StepCheck::Fault::Window) {
    why = step + " is too fine for single precision at the event's end, " + shown(t1) +
          " s, where single precision steps by " + shown(single_step_at(t1)) +
          " s: the evaluation takes the output window, start + output_length in single precision, to reach the end "
          "within 1 % of the step";
  } else {
    why = step + " is too fine for single precision at " + shown(c.to) + " s, point " + std::to_string(c.point) +
          " of " + function + ", where single precision steps by " + shown(single_step_at(c.to)) +
          " s: the evaluation takes each step of an excitation function to 1 % of the event's step in single "
          "precision, and the step to that point is " + shown(c.to - c.from) + " s";
  }
  const int most = most_intervals(e, n, points), every = every_count_up_to(e, n, points);
  std::string give = "no count of intervals runs: give a longer event";
  if (most > 0 && every >= most) {
    give = "give at most " + std::to_string(most) + " intervals (every count up to " + std::to_string(most) + " runs)";
  } else if (most > 0) {
    give = "give at most " + std::to_string(most) + " intervals (the most below " + std::to_string(n) + " that run" +
           (every > 0 ? "; every count up to " + std::to_string(every) + " runs, and some between" : "") + ")";
  }
  // A drop's step given otherwise: the intervals that run, as event.intervals takes them.
  if (most > 0 && key != "event.intervals")
    give += ": event.intervals = " + std::to_string(most) + (key == "drop.step" ? " in place of drop.step" : "") +
            ", a step of " + shown((e.end - e.start) / most) + " s";
  r.fail(e.line(key), key, why + "; " + give);
}

// The one value the host writes at every point of the event for the inline
// table `f`, where it writes one.
std::optional<float> constant_over(const Event& e, const Function& f) {
  if (std::adjacent_find(f.y.begin(), f.y.end(), std::not_equal_to<>()) != f.y.end()) return std::nullopt;
  std::optional<float> value;
  for (double x : event_abscissas(e)) {
    const float v = static_cast<float>(interpolate(f, x));
    if (value && (v != *value || std::signbit(v) != std::signbit(*value))) return std::nullopt;
    value = v;
  }
  return value;
}

// The first step of record `f.record` of the function file `f.file` that
// the evaluation refuses for the event's step: its abscissas read as the
// evaluation reads them (an evenly spaced record's computed, then into
// seconds), the points the event takes of them (a drop's from the end of
// its fall on: its first points, as many as follow it). None where the file or
// record cannot be read (the checks against the model and the evaluation
// say so).
StepCheck file_steps(const Event& e, const Function& f) {
  std::error_code status;
  if (!std::filesystem::is_regular_file(f.file, status)) return {};
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  int count = 0, complex = 0;
  const char* name = f.file.c_str();
  if (MRN_AFU_read_data_range_floats(name, f.record, -1, 0, 0, nullptr, nullptr, 0, &count, &complex, &h) != MRN_OK)
    return {};
  // Abscissas of time (word 15 = 17) into seconds (unit 11), from their unit (word 61; 0: seconds).
  const int quantity = h.control[14], qualifier = h.control[15];
  int from = h.control[60], to = from;
  if (quantity == 17) {
    to = 11;
    if (from == 0) from = 11;
  }
  double factor[2] = {1.0, 0.0};
  GRAFEL_unit_info_s source, target;
  GRAFEL_UNIT_init_unit_info(&source);
  GRAFEL_UNIT_init_unit_info(&target);
  source.quantity = target.quantity = MRN_AFU_convert_unit_type(quantity, qualifier);
  source.unit = from;
  target.unit = to;
  if (GRAFEL_UNIT_is_matched(&source, &target)) GRAFEL_UNIT_ask_converter(&source, &target, factor);
  GRAFEL_UNIT_free_unit_info(&source);
  GRAFEL_UNIT_free_unit_info(&target);
  const bool convert = std::fabs(factor[0] - 1.0) > 1e-30 || std::fabs(factor[1]) > 1e-30;
  const float dt = evaluation_step(e, e.intervals);
  const long points =
      std::clamp(static_cast<long>(count), 0L, std::max(static_cast<long>(e.intervals) + 1 - delayed_rows(e, dt), 0L));
  constexpr long kBlock = 4096;
  std::vector<float> x(static_cast<size_t>(std::min(points, kBlock)));
  float before = 0.0f;
  for (long first = 0; first < points; first += kBlock) {
    const int n = static_cast<int>(std::min(kBlock, points - first));
    int read = 0;
    if (MRN_AFU_read_data_range_floats(name, f.record, -1, static_cast<int>(first), n, x.data(), nullptr, 0, &read,
                                       &complex, nullptr) != MRN_OK)
      return {};
    for (int i = 0; i < n; ++i) {
      const float held = x[static_cast<size_t>(i)];
      const float at = convert ? static_cast<float>(factor[0] * static_cast<double>(held) + factor[1]) : held;
      if (first + i > 0 && !step_holds(before, at, dt)) return {StepCheck::Fault::Points, first + i, before, at};
      before = at;
    }
  }
  return {};
}

// A time or drop event against the evaluation's checks of its steps
// (above), before anything is evaluated. A table that is one value at every
// point of the event where its points would not hold becomes that constant
// load (scale times the value, as the evaluation multiplies them), which has
// no points to step, but for a drop whose function the fall delays (0 until
// then, which a constant is not); the step is refused otherwise, at its key,
// naming the most intervals that run. A file's record is checked as the
// evaluation reads it: refused at its key where its steps are not the
// event's while a table's would hold.
void time_steps(const Reader& r, Event& e) {
  if (e.kind != Kind::Time && e.kind != Kind::Drop) return;
  const int n = e.intervals;
  const bool delayed = delayed_rows(e, evaluation_step(e, n)) > 0;
  const auto has_function = [](const Excitation& x) { return x.function.has_value(); };
  const bool functions = std::any_of(e.forces.begin(), e.forces.end(), has_function) ||
                         std::any_of(e.motions.begin(), e.motions.end(), has_function);
  const StepCheck written = check_steps(e, n, functions);
  std::string table;  // the first table whose points do not hold
  bool files = false;
  for (auto* list : {&e.forces, &e.motions})
    for (Excitation& x : *list) {
      if (!x.function) continue;
      if (!x.function->file.empty()) {
        files = true;
        continue;
      }
      if (written.fault != StepCheck::Fault::Points) continue;
      const std::optional<float> value = delayed ? std::nullopt : constant_over(e, *x.function);
      const float load = value ? *value * static_cast<float>(x.scale) : 0.0f;
      if (value && std::isfinite(load)) {
        x.scale = load;
        x.function.reset();
      } else if (table.empty()) {
        table = x.key + ".table";
      }
    }
  const bool points = !table.empty() || files;
  if (const StepCheck c = check_steps(e, n, false); c.fault != StepCheck::Fault::None)
    refuse_steps(r, e, c, "", points);
  if (!table.empty()) refuse_steps(r, e, written, table + " (written at the event's points)", true);
  for (const auto* list : {&e.forces, &e.motions})
    for (const Excitation& x : *list) {
      if (!x.function || x.function->file.empty()) continue;
      const Function& f = *x.function;
      const StepCheck c = file_steps(e, f);
      if (c.fault == StepCheck::Fault::None) continue;
      const std::string record = "record " + std::to_string(f.record) + " of " + f.file;
      if (written.fault == StepCheck::Fault::Points) refuse_steps(r, e, c, x.key + ".file (" + record + ")", true);
      r.fail(f.line, x.key + ".file",
             record + " steps to its point " + std::to_string(c.point) + " (" + Reader::shown_number(c.to) + " s) by " +
                 Reader::shown_number(c.to - c.from) + " s, where the evaluation takes the event's step " +
                 step_named(e) + " within 1 % in single precision: a " + e.kind_name +
                 " event's function file must step by the event's step (as a record written evenly from start by it "
                 "does)");
    }
}

Kind kind_of(const std::string& name) {
  static const std::map<std::string, Kind> kinds = {
      {"frequency", Kind::Frequency}, {"random", Kind::Random}, {"time", Kind::Time},
      {"response_spectrum", Kind::ResponseSpectrum}, {"ddam", Kind::Ddam}, {"drop", Kind::Drop},
      {"transfer_function", Kind::TransferFunction}, {"transmissibility", Kind::Transmissibility}};
  return kinds.at(name);
}

// The deepest table a key or header of an event file may name, counting its
// dotted parts and the arrays and inline tables about it: the parser builds
// (and frees) such tables recursively, and a key of tens of thousands of
// parts would overflow the stack.
constexpr int kDeepestKey = 256;

// Refuses, on the raw text, a key or table header that goes deeper than
// kDeepestKey (strings and comments skipped; the parser reports anything
// else that is wrong).
void check_key_depth(const Event& e, std::string_view text) {
  int line = 1;
  const auto refuse = [&](int depth) {
    throw InputError(where(e, line) + "keys, table headers, arrays and inline tables nested " + std::to_string(depth) +
                     " deep (each part of a dotted key counts; at most " + std::to_string(kDeepestKey) + ")");
  };
  size_t i = 0;
  // Skips the string that starts at i (basic or literal, one line or many).
  const auto skip_string = [&] {
    const char quote = text[i];
    const bool many = text.substr(i, 3) == std::string(3, quote);
    i += many ? 3 : 1;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\n') {
        if (!many) return;
        ++line;
      }
      if (c == '\\' && quote == '"') {
        if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
        i += 2;
        continue;
      }
      if (c == quote && (!many || text.substr(i, 3) == std::string(3, quote))) {
        i += many ? 3 : 1;
        while (many && i < text.size() && text[i] == quote) ++i;  // quotes just inside the closing ones
        return;
      }
      ++i;
    }
  };
  std::vector<int> open{0};  // the depth of the current table, then of each open array or inline table
  int dots = 0;              // dots since the last delimiter: a key's parts less one
  int value = 1;             // the depth of a value at this point
  bool line_start = true;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      skip_string();
      line_start = false;
      continue;
    }
    ++i;
    switch (c) {
      case '\n':
        ++line;
        line_start = true;
        dots = 0;
        continue;
      case ' ':
      case '\t':
      case '\r':
        continue;
      case '#':
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      case '.':
        ++dots;
        break;
      case '=':
        value = open.back() + dots + 1;
        if (value > kDeepestKey) refuse(value);
        dots = 0;
        break;
      case '[':
      case '{':
        if (c == '[' && line_start && open.size() == 1) {
          // A table header: as deep as its key has parts.
          int parts = 1;
          while (i < text.size() && text[i] != '\n' && text[i] != ']') {
            if (text[i] == '"' || text[i] == '\'') {
              skip_string();
              continue;
            }
            if (text[i] == '.') ++parts;
            ++i;
          }
          if (parts > kDeepestKey) refuse(parts);
          open[0] = parts;
          break;
        }
        if (value > kDeepestKey) refuse(value);
        open.push_back(value);
        value += 1;
        dots = 0;
        break;
      case ']':
      case '}':
        if (open.size() > 1) open.pop_back();
        value = open.back() + 1;
        dots = 0;
        break;
      case ',':
        value = open.back() + 1;
        dots = 0;
        break;
      default:
        break;
    }
    line_start = false;
  }
}


// The event file parsed: refused when it is no file, is missing or cannot be
// read, nests its keys too deep or is no TOML.
toml::table parse_event_file(const std::filesystem::path& path, const Event& e) {
  std::error_code status;
  if (std::filesystem::exists(path, status) && !std::filesystem::is_regular_file(path, status))
    throw InputError(path.string() + ": the event file is not a file (a folder?); give the TOML file of the event");
  toml::table root;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      root = toml::parse_file(path.string());  // says why it cannot be read
    } else {
      std::ostringstream raw;
      raw << in.rdbuf();
      // The parser skips one UTF-8 byte-order mark, itself: it is given the
      // whole text, and the depth check sees what follows that one mark,
      // exactly the text the parser parses (a second mark is its error).
      const std::string_view text = raw.view();
      check_key_depth(e, text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
      root = toml::parse(text, path.string());
    }
  } catch (const toml::parse_error& error) {
    if (!std::filesystem::exists(path)) throw InputError(path.string() + ": the event file does not exist");
    throw InputError(where(e, static_cast<int>(error.source().begin.line)) + std::string(error.description()));
  }
  return root;
}

// The top level holds the tables of an event file only.
void check_tables(const Reader& r, const toml::table& root) {
  const std::set<std::string> sections = {"model", "event", "modes", "damping", "force", "base", "cross", "drop", "ddam", "request", "output"};
  for (auto&& [k, v] : root) {
    if (!sections.count(std::string(k.str())))
      r.fail(line_of(v), std::string(k.str()),
             "unknown key; expected one of: model, event, modes, damping, force, base, cross, drop, request, output");
  }
}

// [model]: the modal file and its units.
void read_model(const Reader& r, const toml::table& root, Event& e) {
  const std::filesystem::path& path = e.file;
  const toml::table* model = r.table(root, "model");
  if (model == nullptr) throw InputError(path.string() + ": missing table [model] with its key 'file'");
  r.check_keys(*model, "model", "model");
  e.model_given = r.text(*model, "model", "file", "", true);
  r.path_length(e.model_given, e.lines["model.file"], "model.file");
  e.model = path.parent_path() / e.model_given;
  e.model_line = line_of(*model->get("file"));
  e.units = r.text(*model, "model", "units", "m-kg-s", false, {"m-kg-s", "mm-t-s", "in-lbf-s", "ft-slug-s"});
}

// [event]: the kind, the range (or list of frequencies), the spacing and
// what the kind reads.
void read_event(const Reader& r, const toml::table& root, Event& e) {
  const std::filesystem::path& path = e.file;
  const toml::table* event = r.table(root, "event");
  if (event == nullptr) throw InputError(path.string() + ": missing table [event] with its keys 'kind' and 'end'");
  r.check_keys(*event, "event", "event");
  e.kind_name = r.text(*event, "event", "kind", "", true,
                       {"frequency", "random", "time", "response_spectrum", "ddam", "drop", "transfer_function",
                        "transmissibility"});
  e.kind = kind_of(e.kind_name);
  if (const toml::node* list = event->get("frequencies")) {
    // A given list instead of start, end and intervals.
    for (const char* other : {"start", "end", "intervals"})
      if (event->get(other) != nullptr)
        r.fail(line_of(*event->get(other)), std::string("event.") + other, "give either frequencies or start, end and intervals");
    if (e.kind != Kind::Frequency && e.kind != Kind::Random)
      r.fail(line_of(*list), "event.frequencies", "a list of frequencies is for frequency and random events");
    e.frequencies = r.numbers(*event, "event", "frequencies", true);
    if (e.frequencies.size() < 2) r.fail(line_of(*list), "event.frequencies", "expected at least two frequencies");
    for (size_t i = 0; i < e.frequencies.size(); ++i) {
      if (e.frequencies[i] < 0.0) r.fail(line_of(*list), "event.frequencies", "expected frequencies of at least 0");
      if (i > 0 && !(e.frequencies[i] > e.frequencies[i - 1]))
        r.fail(line_of(*list), "event.frequencies", "the frequencies must increase");
    }
    if (event->get("spectral_lines") != nullptr && !r.boolean(*event, "event", "spectral_lines", true))
      r.fail(line_of(*event->get("spectral_lines")), "event.spectral_lines",
             "a list of frequencies is completed by the natural frequencies: spectral_lines = false is even spacing");
    e.start = e.frequencies.front();
    e.end = e.frequencies.back();
    e.intervals = static_cast<int>(e.frequencies.size()) - 1;
  } else {
    e.start = r.number(*event, "event", "start", 0.0, false, false, true);
    if (e.start < 0.0) r.fail(line_of(*event->get("start")), "event.start", "expected a number of at least 0");
    e.end = r.number(*event, "event", "end", 0.0, true, false, true);
    if (!(e.end > e.start)) r.fail(line_of(*event->get("end")), "event.end", "expected a number above event.start");
    e.intervals = r.integer(*event, "event", "intervals", 200, false, 1, 10000000);
  }
  e.spectral_lines = r.boolean(*event, "event", "spectral_lines", e.kind == Kind::Frequency || e.kind == Kind::Random);
  if ((e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility) && event->get("spectral_lines") != nullptr &&
      !e.spectral_lines)
    r.fail(line_of(*event->get("spectral_lines")), "event.spectral_lines",
           "a transfer function or transmissibility always has the natural frequencies as lines");
  e.extra_points = r.integer(*event, "event", "extra_points", 0, false, 0, 1000);
  e.base_quantity = r.text(*event, "event", "base_quantity", "acceleration", false, {"displacement", "velocity", "acceleration"});
  e.random_method = r.integer(*event, "event", "random_method", 0, false, 0, 2);
  const std::string combination = r.text(*event, "event", "combination", "srss", false, {"abs", "srss", "cqc"});
  e.combination = combination == "abs" ? 1 : combination == "cqc" ? 4 : 2;
  e.output_start = r.number(*event, "event", "output_start", e.start, false, false, true);
  e.output_length = r.number(*event, "event", "output_length", e.end - e.start, false, true, true);
  // The output of a time event runs from its start for output_length: as
  // long as the event, or longer (the free response after the load ends).
  const double step = (e.end - e.start) / e.intervals;
  for (const char* key : {"output_start", "output_length"}) {
    const toml::node* n = event->get(key);
    if (n == nullptr) continue;
    const std::string shown = std::string("event.") + key;
    if (e.kind != Kind::Time && e.kind != Kind::Drop) r.fail(line_of(*n), shown, "only for time and drop events");
    const bool start_key = std::string(key) == "output_start";
    if (start_key && e.output_start != e.start)
      r.fail(line_of(*n), shown,
             "the output starts at the event's start (" + Reader::shown_number(e.start) +
                 " s): output_start may only repeat it");
    if (!start_key && e.output_length < e.end - e.start - 0.01 * step)
      r.fail(line_of(*n), shown,
             "the output runs at least to the event's end: output_length of at least end - start (" +
                 Reader::shown_number(e.end - e.start) + " s); a longer one adds the free response after the load ends");
    if (!start_key && e.output_length / step > 10000000.0)
      r.fail(line_of(*n), shown, "at most 10000000 steps of the event (" + Reader::shown_number(step) + " s)");
  }
}

// [modes]: the range of active modes.
void read_modes(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* modes = r.table(root, "modes")) {
    r.check_keys(*modes, "modes", "modes");
    e.max_frequency = r.number(*modes, "modes", "max_frequency", 0.0, false, true, true);
    e.first_mode = r.integer(*modes, "modes", "first", 1, false, 1);
    e.last_mode = r.integer(*modes, "modes", "last", 0, false, 1);
  }
}

// [damping]: the viscous ratio (or its table over frequency) and the
// structural coefficient, within the bounds of damping.
void read_damping(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* damping = r.table(root, "damping")) {
    r.check_keys(*damping, "damping", "damping");
    e.damping_ratio = r.number(*damping, "damping", "ratio", 0.02);
    e.structural_damping = r.number(*damping, "damping", "structural", 0.0);
    if (e.damping_ratio < 0.0) r.fail(line_of(*damping->get("ratio")), "damping.ratio", "expected a ratio of at least 0");
    if (e.structural_damping < 0.0)
      r.fail(line_of(*damping->get("structural")), "damping.structural",
             "expected a coefficient of at least 0 (a negative one feeds energy into the structure)");
    // The evaluation forms damping times the circular frequencies in single
    // precision, and divides by it at a resonance: 0 (undamped), or a value it
    // holds to a few digits both ways.
    const auto damping_bounds = [&](double v, int line, const std::string& key) {
      if (v != 0.0 && !(v >= kLeastDamping && v <= kMostDamping))
        r.fail(line, key, "the value " + Reader::shown_number(v) + " is outside the bounds of damping: 0, or from " +
                              Reader::shown_number(kLeastDamping) + " to " + Reader::shown_number(kMostDamping));
    };
    if (damping->get("ratio") != nullptr) damping_bounds(e.damping_ratio, line_of(*damping->get("ratio")), "damping.ratio");
    if (damping->get("structural") != nullptr)
      damping_bounds(e.structural_damping, line_of(*damping->get("structural")), "damping.structural");
    if (const toml::node* table = damping->get("table")) {
      const Function f = r.points(*table, "damping.table");
      for (size_t i = 0; i < f.x.size(); ++i) {
        if (f.y[i] < 0.0) r.fail(f.line, "damping.table", "expected ratios of at least 0");
        damping_bounds(f.y[i], f.line, "damping.table");
        e.damping_table.emplace_back(f.x[i], f.y[i]);
      }
    }
  }
}

// [[force]] and [[base]]: the excitations, each at a grid and component. A
// transfer function's or transmissibility's input is a unit force or base
// motion: it takes no function, scale or phase.
void read_excitations(const Reader& r, const toml::table& root, Event& e) {
  const bool per_unit_input = e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility;
  const auto unit_input_keys = [&](const toml::table& t, const std::string& shown) {
    if (!per_unit_input) return;
    for (const char* key : {"table", "scale", "phase", "file", "record"})
      if (const toml::node* given = t.get(key))
        r.fail(line_of(*given), shown + "." + key,
               "a transfer function or transmissibility is the response per unit input, which takes no " +
                   std::string(key) + ": give grid and component only");
  };
  int n = 0;
  for (const toml::table* t : r.tables(root, "force")) {
    const std::string shown = "force[" + std::to_string(++n) + "]";
    r.check_keys(*t, "force[]", shown);
    unit_input_keys(*t, shown);
    e.forces.push_back(r.excitation(*t, shown));
  }
  n = 0;
  for (const toml::table* t : r.tables(root, "base")) {
    const std::string shown = "base[" + std::to_string(++n) + "]";
    r.check_keys(*t, "base[]", shown);
    unit_input_keys(*t, shown);
    e.motions.push_back(r.excitation(*t, shown));
  }
}

// [[cross]]: the cross-spectra between two excitations.
void read_crosses(const Reader& r, const toml::table& root, Event& e) {
  int n = 0;
  for (const toml::table* t : r.tables(root, "cross")) {
    const std::string shown = "cross[" + std::to_string(++n) + "]";
    r.check_keys(*t, "cross[]", shown);
    e.crosses.push_back(r.cross(*t, shown));
  }
}

// [drop]: the drop's pulse and its timing in the event.
void read_drop(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* drop = r.table(root, "drop")) {
    r.check_keys(*drop, "drop", "drop");
    Drop& d = e.drop;
    d.present = true;
    d.line = Reader::line_of_table(*drop);
    d.type = r.text(*drop, "drop", "type", "pulse", false, {"impact", "pulse"}) == "impact" ? 3 : 4;
    d.speed = r.number(*drop, "drop", "speed", 0.0, true, true);
    d.height = r.number(*drop, "drop", "height", 0.0);
    if (d.height < 0.0) r.fail(e.line("drop.height"), "drop.height", "expected a height of at least 0");
    if (d.type == 4 && drop->get("height") != nullptr)
      r.fail(e.line("drop.height"), "drop.height", "only for type = \"impact\" (a pulse has no fall)");
    d.duration = r.number(*drop, "drop", "duration", 0.0, true, true, true);
    d.step = r.number(*drop, "drop", "step", d.duration / 20.0, false, true, true);
    d.grid = r.integer(*drop, "drop", "grid", 0, true, 1);
    d.component = r.integer(*drop, "drop", "component", 0, true, 1, 6);
    if (e.kind == Kind::Drop) drop_timing(r, e);
  }
}

// [ddam]: the design inputs of a DDAM event.
void read_ddam(const Reader& r, const toml::table& root, Event& e) {
  if (const toml::table* ddam = r.table(root, "ddam")) {
    r.check_keys(*ddam, "ddam", "ddam");
    if (e.kind != Kind::Ddam) r.fail(Reader::line_of_table(*ddam), "ddam", "a [ddam] table needs event.kind = \"ddam\"");
    Ddam& d = e.ddam;
    d.ship = r.text(*ddam, "ddam", "ship", "surface", false, {"surface", "submarine"}) == "submarine" ? 2 : 1;
    const std::string location = r.text(*ddam, "ddam", "location", "hull", false, {"hull", "deck", "shell_plating"});
    d.location = location == "deck" ? 2 : location == "shell_plating" ? 3 : 1;
    d.response = r.text(*ddam, "ddam", "response", "elastic", false, {"elastic", "elastic_plastic"}) == "elastic" ? 1 : 2;
    d.direction = r.integer(*ddam, "ddam", "direction", 1, false, 1, 3);
    if (d.location == 3 && d.response == 2)
      r.fail(e.line("ddam.response"), "ddam.response", "the design values of shell plating are elastic only");
  }
}

// One [[request]]: its kind, quantity, grids or elements, components and
// the keys of its kind.
Request read_request(const Reader& r, const toml::table* t, const std::string& shown, const Event& e) {
  Request q;
  q.key = shown;
  q.line = Reader::line_of_table(*t);
  const std::string what =
      r.text(*t, shown, "kind", "", true, {"node_function", "element_function", "contour", "peak", "rms", "strength"});
  q.what = what == "node_function"      ? Request::What::NodeFunction
           : what == "element_function" ? Request::What::ElementFunction
           : what == "contour"          ? Request::What::Contour
           : what == "peak"             ? Request::What::Peak
           : what == "strength"         ? Request::What::Strength
                                        : Request::What::Rms;
  const std::vector<std::string> node_quantities = {"displacement", "velocity", "acceleration"};
  std::vector<std::string> quantities = node_quantities;
  if (q.what == Request::What::ElementFunction) quantities = {"stress", "force"};
  if (q.what == Request::What::Contour) quantities = {"displacement", "velocity", "acceleration", "stress", "force"};
  if (q.what == Request::What::Peak || q.what == Request::What::Rms)
    quantities = {"displacement", "acceleration", "stress", "force"};
  if (q.what == Request::What::Strength) quantities = {"stress"};
  q.quantity = r.text(*t, shown, "quantity", "", true, quantities);
  const bool nodes = std::find(node_quantities.begin(), node_quantities.end(), q.quantity) != node_quantities.end();
  q.ids = r.integers(*t, shown, nodes ? "grids" : "elements");
  const char* other = nodes ? "elements" : "grids";
  if (t->get(other) != nullptr) r.fail(line_of(*t->get(other)), shown + "." + other, "not used for " + q.quantity);
  if (q.ids.empty()) r.fail(q.line, shown + "." + (nodes ? "grids" : "elements"), "missing; a non-empty array of ids is required");
  q.components = r.integers(*t, shown, "components");
  // Element stress functions: the tensor components or a measure of it,
  // by default the von Mises stress, which every element has.
  const bool element_stress = q.what == Request::What::ElementFunction && q.quantity == "stress";
  // Peak and rms stresses: positions in the element's stress entry, 7 the
  // von Mises stress (of a bar, its stress at the stress points).
  const bool peak_stress = (q.what == Request::What::Peak || q.what == Request::What::Rms) && q.quantity == "stress";
  if (q.components.empty()) q.components = {element_stress ? 11 : peak_stress ? 7 : 3};
  for (int c : q.components) {
    const bool measure = element_stress && c >= 11 && c <= 14;
    if ((c < 1 || c > (peak_stress ? 7 : 6)) && !measure)
      r.fail(line_of(*t->get("components")), shown + ".components",
             element_stress ? "expected stress components 1 to 6 (XX YY ZZ XY XZ YZ) or 11 to 14 (von Mises, largest "
                              "principal, smallest principal, largest shear)"
             : peak_stress  ? "expected stress components 1 to 7 (XX XY YY XZ YZ ZZ, 7 von Mises)"
                            : "expected components from 1 to 6");
  }
  r.once_each(q.components, shown + ".components", "component");
  r.once_each(q.ids, shown + "." + (nodes ? "grids" : "elements"), nodes ? "grid" : "element");
  q.point = r.integer(*t, shown, "point", 1, false, 1, 4);
  // The fibre of shell stresses: top (option 64 = 1), bottom (3) or both.
  const bool fibres = q.quantity == "stress" && q.what != Request::What::Contour;
  if (!fibres && t->get("fibre") != nullptr)
    r.fail(line_of(*t->get("fibre")), shown + ".fibre",
           "only for stress requests of kind element_function, peak, rms or strength (the fibre of shell elements)");
  const std::string fibre = r.text(*t, shown, "fibre", "both", false, {"top", "bottom", "both"});
  q.fibre = fibre == "top" ? 1 : fibre == "bottom" ? 3 : 0;
  q.at = r.numbers(*t, shown, "at", true);
  r.once_each(q.at, shown + ".at", "point");
  if (q.what == Request::What::Contour && q.at.empty())
    r.fail(q.line, shown + ".at", "missing; a contour needs the abscissa values at which it is evaluated");
  if (q.what != Request::What::Contour && !q.at.empty())
    r.fail(line_of(*t->get("at")), shown + ".at", "only for contour requests");
  const bool strength = q.what == Request::What::Strength;
  for (const char* key : {"yield", "ultimate", "percent", "measure", "location", "peak_factor"})
    if (!strength && t->get(key) != nullptr)
      r.fail(line_of(*t->get(key)), shown + "." + key, "only for strength requests");
  if (strength) {
    q.yield = r.number(*t, shown, "yield", 0.0, false, true);
    q.ultimate = r.number(*t, shown, "ultimate", 0.0, false, true);
    if (q.yield == 0.0 && q.ultimate == 0.0)
      r.fail(q.line, shown + ".yield", "missing; a strength request needs yield, ultimate or both (above 0)");
    q.percent = r.number(*t, shown, "percent", 100.0, false, true);
    const std::string measure =
        r.text(*t, shown, "measure", "von_mises", false, {"von_mises", "max_principal", "min_principal"});
    q.measure = measure == "von_mises" ? 1 : measure == "max_principal" ? 2 : 3;
    // The strength of a harmonic, random or combined stress is that of its
    // equivalent (von Mises) stress, whatever the measure.
    const bool equivalent = e.kind == Kind::Frequency || e.kind == Kind::Random ||
                            e.kind == Kind::ResponseSpectrum || e.kind == Kind::Ddam;
    if (q.measure != 1 && equivalent)
      r.fail(line_of(*t->get("measure")), shown + ".measure",
             "frequency, random and response-spectrum events give von_mises strength values only (their "
             "strength is that of the equivalent stress)");
    q.location = r.text(*t, shown, "location", "node", false, {"node", "element"}) == "element" ? 2 : 3;
    q.peak_factor = r.number(*t, shown, "peak_factor", 3.0, false, true);
    if (e.kind != Kind::Random && t->get("peak_factor") != nullptr)
      r.fail(line_of(*t->get("peak_factor")), shown + ".peak_factor", "only for random events");
    if (t->get("components") != nullptr)
      r.fail(q.line, shown + ".components", "not used for strength (every stress point of the element is taken)");
    if (const toml::node* given = t->get("point"))
      r.fail(line_of(*given), shown + ".point", "not used for strength (every stress point of the element is taken)");
  }
  return q;
}

// [[request]]: at most kMostRequests of them.
void read_requests(const Reader& r, const toml::table& root, Event& e) {
  int n = 0;
  const std::vector<const toml::table*> request_tables = r.tables(root, "request");
  if (request_tables.size() > kMostRequests)
    r.fail(Reader::line_of_table(*request_tables[kMostRequests]), "request",
           "the event has " + std::to_string(request_tables.size()) + " [[request]] tables, at most " +
               std::to_string(kMostRequests) + " (each is an evaluation of its own): give several grids, elements or "
               "components in one request");
  for (const toml::table* t : request_tables) {
    const std::string shown = "request[" + std::to_string(++n) + "]";
    r.check_keys(*t, "request[]", shown);
    e.requests.push_back(read_request(r, t, shown, e));
  }
}

// [output]: the base name of the files written.
void read_output(const Reader& r, const toml::table& root, Event& e) {
  const std::filesystem::path& path = e.file;
  e.output_name = path.stem().string();
  if (const toml::table* output = r.table(root, "output")) {
    r.check_keys(*output, "output", "output");
    e.output_name = r.text(*output, "output", "name", e.output_name);
  }
  r.output_name(e.output_name);
}

// What an analysis kind needs of the tables read.
void check_kind_needs(const Event& e) {
  const std::filesystem::path& path = e.file;
  const bool drop_kind = e.kind == Kind::Drop;
  if (drop_kind != e.drop.present)
    throw InputError(path.string() + ": " +
                     (drop_kind ? "a drop event needs a [drop] table" : "a [drop] table needs event.kind = \"drop\""));
  if (drop_kind && !e.motions.empty())
    throw InputError(where(e, e.motions.front().line) + "key 'base': a drop event takes its base motion from [drop]");
  const bool unit_input = e.kind == Kind::TransferFunction || e.kind == Kind::Transmissibility;
  if (!unit_input && !drop_kind && e.forces.empty() && e.motions.empty())
    throw InputError(path.string() + ": the event has no excitation; give [[force]] or [[base]] tables");
  // A DDAM event's input is the design shock at one supported grid: its
  // design values, not a table.
  if (e.kind == Kind::Ddam) {
    if (!e.forces.empty())
      throw InputError(where(e, e.forces.front().line) + "key 'force': a DDAM event takes its shock at one [[base]]");
    if (e.motions.size() != 1)
      throw InputError(where(e, e.motions.empty() ? 0 : e.motions[1].line) +
                       "key 'base': a DDAM event takes its shock at one [[base]] (the grid and component it enters)");
    const Excitation& x = e.motions.front();
    if (x.function)
      throw InputError(where(e, x.function->line) + "key '" + x.key + "." + (x.function->file.empty() ? "table" : "file") +
                       "': a DDAM event's shock is the design values of its [ddam] keys, not a table");
  }
  if (e.requests.empty()) throw InputError(path.string() + ": the event requests no results; give [[request]] tables");
  // Cross-spectra couple two excitations of one group of a random event.
  if (!e.crosses.empty()) {
    const Cross& c0 = e.crosses.front();
    if (e.kind != Kind::Random) throw InputError(where(e, c0.line) + "key '" + c0.key + "': cross-spectra need a random event");
    if (!e.forces.empty() && !e.motions.empty())
      throw InputError(where(e, c0.line) + "key '" + c0.key +
                       "': cross-spectra need an event of forces only or of base motions only");
    const bool forces = !e.forces.empty();
    const int members = static_cast<int>(forces ? e.forces.size() : e.motions.size());
    const std::string table = forces ? "[[force]]" : "[[base]]";
    for (const Cross& c : e.crosses) {
      for (auto [value, name] : {std::pair{c.first, "first"}, std::pair{c.second, "second"}})
        if (value > members)
          throw InputError(where(e, c.line) + "key '" + c.key + "." + name + "': the event has only " +
                           std::to_string(members) + " " + table + " table(s)");
      if (c.first == c.second)
        throw InputError(where(e, c.line) + "key '" + c.key + ".second': a cross-spectrum couples two different " +
                         table + " tables");
    }
  }
  if (e.kind == Kind::Random) {
    for (const auto* list : {&e.forces, &e.motions}) {
      for (const Excitation& x : *list) {
        if (!x.function || !x.function->file.empty()) continue;
        for (size_t i = 0; i < x.function->y.size(); ++i)
          if (x.function->y[i] < 0.0)
            throw InputError(where(e, x.function->line) + "key '" + x.key +
                             ".table': a power spectral density cannot be negative (value " +
                             std::to_string(x.function->y[i]) + " at " + std::to_string(x.function->x[i]) + ")");
      }
    }
  }
}

}  // namespace

Event read_event_file(const std::filesystem::path& path) {
  Event e;
  e.file = path;
  const toml::table root = parse_event_file(path, e);
  Reader r(e);
  check_tables(r, root);
  read_model(r, root, e);
  read_event(r, root, e);
  read_modes(r, root, e);
  read_damping(r, root, e);
  read_excitations(r, root, e);
  read_crosses(r, root, e);
  read_drop(r, root, e);
  read_ddam(r, root, e);
  read_requests(r, root, e);
  read_output(r, root, e);
  check_kind_needs(e);
  time_steps(r, e);
  return e;
}

}  // namespace vorsk::run
