// The time steps of a time or drop event as the evaluation takes them in
// single precision: takes the event as read from its file; gives a drop
// event's step and intervals where the file leaves them to follow, a table
// that is one value over the event as that constant load, and refusals
// (InputError) at the key that sets the step. Each check models a rule of
// the library's time set-up, named at it; a function file's record is read
// here as the evaluation reads it (marnu, grafel).
#include "time_steps.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "event_points.hpp"
#include "grafel/grafel.h"
#include "marnu/marnu.h"
#include "messages.hpp"

namespace vorsk::run {
namespace {

// The least time step the evaluation takes (kTiny of `time_setup`,
// src/excitation/setup.cpp, and of `ModalTime::run`, src/excitation/modal_time.cpp).
constexpr float kLeastStep = 1e-10f;

// The time before a drop's pulse as the evaluation times it in single
// precision with the step `step`: 10 durations at the speed, or the fall of
// an impact; its whole steps (one more where it ends within 0.1 % of a step
// before a point, which is then its end) and where the pulse starts. The
// fall, remainder and whole steps (np) of `drop_timing` in
// src/excitation/time_synthesis.cpp, which the set-up, the synthesis of the
// loads and the modal time response share.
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

// Whether a drop's step `step` cuts the event into `n` intervals as the
// evaluation takes it: n steps are end - start within 1 % of a step in
// single precision (`time_setup`, src/excitation/setup.cpp, which refuses
// the event otherwise).
bool step_cuts_event(const Event& e, float step, int n) {
  const float t0 = static_cast<float>(e.start), t1 = static_cast<float>(e.end);
  return std::fabs(step * static_cast<float>(n) - (t1 - t0)) <= 0.01f * step;
}

// Whether a drop's pulse ends past the event in `n` intervals of `step`: its
// last step, after the fall (fall_of), counted as `drop_timing` counts np2
// (src/excitation/time_synthesis.cpp), is past the n-th. The evaluation
// writes the pulse over the event's steps only (`TimeSynthesis::versine`),
// so it would cut such a pulse short.
bool pulse_ends_past_event(const Drop& d, float step, int n) {
  const double pulse = static_cast<double>(fall_of(d, step).start + static_cast<float>(d.duration));
  return std::floor(pulse / step + 0.5) > n;
}

}  // namespace

// The time step of a drop event and where its pulse lies, as the evaluation
// times them in single precision: the step must cut the event into its
// intervals (within 1 % of a step), and the pulse (after 10 durations at the
// speed, or after the fall of an impact) must end within the event
// (step_cuts_event, pulse_ends_past_event); the step at least kLeastStep,
// as `drop_timing` of src/excitation/time_synthesis.cpp requires.
void drop_steps(Event& e) {
  Drop& d = e.drop;
  const bool intervals_given = e.lines.count("event.intervals") != 0, step_given = e.lines.count("drop.step") != 0;
  const double span = e.end - e.start;
  const std::string step_key = drop_step_key(e);
  if (!intervals_given) {
    // The event's intervals follow the step; without a step, the largest step
    // of at most duration / 20 that divides the event.
    const double n = step_given ? std::round(span / d.step) : std::ceil(span / (d.duration / 20.0) * (1.0 - 1e-9));
    if (!(n <= kMostSteps))
      bad(e, e.line(step_key), step_key,
          "the event (end - start = " + shown(span) + " s) would take " + shown(n) +
              " steps of " + shown(step_given ? d.step : d.duration / 20.0) + " s (at most 1e" +
              std::to_string(kMostStepsPower) + ")");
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
  const float step = static_cast<float>(d.step);
  if (!(step >= kLeastStep))
    bad(e, e.line(step_key), step_key, "the pulse's time step " + shown(d.step) + " s is below 1e-10 s");
  if (!step_cuts_event(e, step, e.intervals))
    bad(e, e.line(step_key), step_key,
        "the step " + shown(d.step) + " s times " +
            (intervals_given ? "event.intervals (" + std::to_string(e.intervals) + ")"
                             : std::to_string(e.intervals) + " intervals") +
            " is not the event's length (end - start = " + shown(span) +
            " s): it must be a whole number of steps, within 1 % of a step in single precision as the evaluation "
            "holds them; give a step that divides the event (fewer steps), or leave out event.intervals or drop.step");
  // The time before the pulse.
  const bool impact = d.type == 3;
  const double before = impact ? (d.height > 0.0 ? 2.0 * d.height / d.speed : 0.0) : 10.0 * d.duration;
  const std::string key = impact ? "drop.height" : "event.end";
  const std::string why = impact ? "after the fall from drop.height = " + shown(d.height) +
                                       " (2 height / speed = " + shown(before) + " s)"
                                 : "after 10 x drop.duration = " + shown(before) + " s at the speed";
  const auto refuse = [&](double from, double to) {
    bad(e, e.line(key), key,
        "the pulse of drop.duration = " + shown(d.duration) + " s runs from " +
            shown(e.start + from) + " s to " + shown(e.start + to) + " s (" + why +
            "), after the event's end at " + shown(e.end) + " s: give an event.end of at least " +
            shown(e.start + to) + " s" + (impact ? " or a lower height" : " or a shorter duration"));
  };
  if (!(before + d.duration <= span + d.step)) refuse(before, before + d.duration);
  const float pulse = fall_of(d, step).start, T = static_cast<float>(d.duration);
  if (pulse_ends_past_event(d, step, e.intervals)) refuse(pulse, pulse + T);
}

namespace {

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
// (The step and the window: `time_setup`, src/excitation/setup.cpp, and
// `ModalTime::run`, src/excitation/modal_time.cpp; the steps of a function:
// `TimeSynthesis::function`, src/excitation/time_synthesis.cpp.)
//
// The modal time response then counts the window's steps, output_length / dt
// rounded, and takes as many steps and one row more as the excitations have
// rows, which are at least the intervals and one more: a window short of
// intervals - 1/2 steps fails. Its single-precision length, of end - start,
// and t1 - t0 of the single-precision ends part by up to a single-precision
// step of the end, which is more than half of dt some way below the fineness
// the functions' points hold: a constant load, which has no points, runs
// finer than a table up to there (window_steps_hold).
//
// A drop event steps by its own step instead (the drop record's real 9),
// while its functions are written by (t1 - t0) / intervals as a time
// event's; and the evaluation reads a drop's force function from the end of
// its fall on: its rows up to the fall's whole steps and one more are 0, the
// function's first points follow, and its points past the event are not read
// (`TimeSynthesis::force` and `TimeSynthesis::column`).

// The step of the event's functions in `n` intervals, the evaluation's step
// of a time event (dt_ of `TimeSynthesis::run`, src/excitation/time_synthesis.cpp).
float time_step(const Event& e, int n) {
  return (static_cast<float>(e.end) - static_cast<float>(e.start)) / static_cast<float>(n);
}

// The evaluation's step of the event in `n` intervals: a drop's own, as
// given for its intervals, else (end - start) / n as it takes it without a
// step; a time event's, time_step (as `TimeSynthesis::run` takes dt_).
float evaluation_step(const Event& e, int n) {
  if (e.kind != Kind::Drop) return time_step(e, n);
  return static_cast<float>(n == e.intervals ? e.drop.step : (e.end - e.start) / n);
}

// The rows before the first point of a drop's force function with the step
// `dt`: the fall's whole steps and one more, where it has any (the delay of
// `TimeSynthesis::force`, src/excitation/time_synthesis.cpp).
long delayed_rows(const Event& e, float dt) {
  if (e.kind != Kind::Drop) return 0;
  const long steps = fall_of(e.drop, dt).steps;
  return steps >= 1 ? steps + 1 : 0;
}

// Whether the evaluation takes the step from `from` to `to` as the event's
// step dt: within 1 % of it (kStepTolerance of `TimeSynthesis::function`,
// src/excitation/time_synthesis.cpp).
bool step_holds(float from, float to, float dt) { return std::fabs(to - from - dt) <= 0.01f * dt; }

// Whether the output window holds the event's `n` steps of `dt` as the
// modal time response counts them: output_length / dt of the single-precision
// length, rounded, is at least n (`ModalTime::run`,
// src/excitation/modal_time.cpp, requires its rows, the rounded steps and
// one more, to be the excitations' rows, the larger of those and the
// intervals and one more, as `time_setup`, src/excitation/setup.cpp, sizes
// them and `TimeSynthesis::run`, src/excitation/time_synthesis.cpp, writes
// them). Rounded as there: a whole part of steps + 0.5 of at least n.
bool window_steps_hold(const Event& e, float dt, int n) {
  const double steps = static_cast<double>(static_cast<float>(e.output_length)) / dt;
  return steps + 0.5 >= static_cast<double>(n);
}

// Point j of a function written evenly from x0 by `step`, as the evaluation
// reads it (`MRN_AFU_read_data_range_floats`, platform/marnu/afu_file.cpp,
// computes an evenly spaced record's abscissas so).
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
// event or a pulse past it (drop_steps refuses these for the event's own
// count: other counts only), a step of a function's points (to its point
// `point`, from `from` to `to` s), or a window short of the intervals in
// steps (window_steps_hold), in the order the evaluation checks them.
struct StepCheck {
  enum class Fault { None, Least, Window, Timing, Points, WindowSteps } fault = Fault::None;
  long point = 0;
  float from = 0.0f, to = 0.0f;
};

// The steps of functions written evenly from start by `written` (as the host
// writes a table) in `n` intervals, read as far as the evaluation reads them
// and checked against its step `dt`. `bound` takes no point: every step holds
// where a single-precision step of the latest point read and the difference
// of the functions' step from dt are within 0.99 % of dt (the rounding of
// two points and of the check's own arithmetic stays within 1 %), and the
// answer is Points wherever that bound does not hold.
StepCheck point_steps(const Event& e, int n, float written, float dt, bool bound) {
  const long read = static_cast<long>(n) + 1 - delayed_rows(e, dt);
  if (read < 2) return {};
  const float x0 = static_cast<float>(e.start), last = even_point(x0, written, read - 1);
  if (single_step_at(std::max(std::fabs(x0), std::fabs(last))) + std::fabs(static_cast<double>(written) - dt) <=
      0.0099 * static_cast<double>(dt))
    return {};
  if (bound) return {StepCheck::Fault::Points};
  // From the last point read down, where single precision is coarsest.
  float to = last;
  for (long j = read - 1; j >= 1; --j) {
    const float from = even_point(x0, written, j - 1);
    if (!step_holds(from, to, dt)) return {StepCheck::Fault::Points, j, from, to};
    to = from;
  }
  return {};
}

// The checks of the event in `n` intervals, with functions written evenly
// from start by the step where `points` (point_steps, `bound` as there).
StepCheck check_steps(const Event& e, int n, bool points, bool bound = false) {
  const float written = time_step(e, n), dt = evaluation_step(e, n);
  const float t1 = static_cast<float>(e.end), start = static_cast<float>(e.output_start),
              length = static_cast<float>(e.output_length);
  if (!(dt >= kLeastStep)) return {StepCheck::Fault::Least};
  if (!(length + start + 0.01f * dt >= t1)) return {StepCheck::Fault::Window};
  if (e.kind == Kind::Drop && (!step_cuts_event(e, dt, n) || pulse_ends_past_event(e.drop, dt, n)))
    return {StepCheck::Fault::Timing};
  if (points)
    if (const StepCheck c = point_steps(e, n, written, dt, bound); c.fault != StepCheck::Fault::None) return c;
  if (!window_steps_hold(e, dt, n)) return {StepCheck::Fault::WindowSteps};
  return {};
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
  const std::string key = step_key(e), dt = shown(evaluation_step(e, e.intervals)) + " s";
  if (key == "drop.step") return "drop.step = " + dt;
  if (key == "drop.duration")
    return "(end - start) / " + std::to_string(e.intervals) + " = " + dt + " (the default, at most drop.duration / 20)";
  return "(end - start) / intervals = " + dt;
}

// Refuses the event's step at its key for what `c` found (of `function`,
// its points), naming the most intervals that run.
[[noreturn]] void refuse_steps(const Event& e, const StepCheck& c, const std::string& function, bool points) {
  const int n = e.intervals;
  const float t1 = static_cast<float>(e.end);
  const std::string step = "the step " + step_named(e), key = step_key(e);
  std::string why;
  if (c.fault == StepCheck::Fault::Timing) {
    why = step + " does not cut the event into its intervals, or its pulse ends past the event";
  } else if (c.fault == StepCheck::Fault::Least) {
    why = step + " is below 1e-10 s, the least the evaluation takes";
  } else if (c.fault == StepCheck::Fault::WindowSteps) {
    const float length = static_cast<float>(e.output_length), dt = evaluation_step(e, n);
    why = step + " is too fine for single precision at the event's end, " + shown(t1) +
          " s, where single precision steps by " + shown(single_step_at(t1)) +
          " s: the evaluation counts the output window's steps, output_length / step in single precision, "
          "rounded, and takes them to be at least the event's intervals, and here they are " +
          std::to_string(static_cast<long>(static_cast<double>(length) / dt + 0.5)) + ", fewer than " +
          std::to_string(n);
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
  bad(e, e.line(key), key, why + "; " + give);
}

// The one value the host writes at every point of the event for the inline
// table `f`, where it writes one (at event_abscissas, as
// write_excitation_functions writes a table, in excitation_files.cpp).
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
// say so). The abscissas as `afu_read_excitation_function` reads them into
// the unit system (`abscissas_to_units`, src/model/function_records.cpp),
// each step as `TimeSynthesis::function` checks it (step_holds).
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

}  // namespace

// A time or drop event against the evaluation's checks of its steps
// (above), before anything is evaluated. A table that is one value at every
// point of the event where its points would not hold becomes that constant
// load (scale times the value, as the evaluation multiplies them), which has
// no points to step, but for a drop whose function the fall delays (0 until
// then, which a constant is not); the step is refused otherwise, at its key,
// naming the most intervals that run. A file's record is checked as the
// evaluation reads it: refused at its key where its steps are not the
// event's while a table's would hold. (A constant load fills its column
// with its scale, a function is multiplied by it: `TimeSynthesis::column`
// and `TimeSynthesis::function`, src/excitation/time_synthesis.cpp.)
void time_steps(Event& e) {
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
  // The set-up's checks, then the functions' as they are written, then the
  // window's steps as the modal time response counts them.
  const StepCheck set_up = check_steps(e, n, false);
  if (set_up.fault != StepCheck::Fault::None && set_up.fault != StepCheck::Fault::WindowSteps)
    refuse_steps(e, set_up, "", points);
  if (!table.empty()) refuse_steps(e, written, table + " (written at the event's points)", true);
  for (const auto* list : {&e.forces, &e.motions})
    for (const Excitation& x : *list) {
      if (!x.function || x.function->file.empty()) continue;
      const Function& f = *x.function;
      const StepCheck c = file_steps(e, f);
      if (c.fault == StepCheck::Fault::None) continue;
      const std::string record = "record " + std::to_string(f.record) + " of " + f.file;
      if (written.fault == StepCheck::Fault::Points) refuse_steps(e, c, x.key + ".file (" + record + ")", true);
      bad(e, f.line, x.key + ".file",
          record + " steps to its point " + std::to_string(c.point) + " (" + shown(c.to) + " s) by " +
              shown(c.to - c.from) + " s, where the evaluation takes the event's step " +
              step_named(e) + " within 1 % in single precision: a " + e.kind_name +
              " event's function file must step by the event's step (as a record written evenly from start by it "
              "does)");
    }
  if (set_up.fault == StepCheck::Fault::WindowSteps) refuse_steps(e, set_up, "", points);
}

// Rows as `TimeSynthesis::run`, src/excitation/time_synthesis.cpp, counts
// them: the window's steps rounded, or the intervals, and one more.
double time_rows(const Event& e) {
  const float dt = evaluation_step(e, e.intervals);
  const double window = static_cast<double>(static_cast<float>(e.output_length)) / dt + 0.5;
  return std::floor(std::max(window, static_cast<double>(e.intervals))) + 1.0;
}

}  // namespace vorsk::run
