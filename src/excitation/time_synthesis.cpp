// Time excitation: the event's histories sampled on its uniform time grid,
// written block by block, with the drop pulses built in (the versine
// deceleration of an enforced-acceleration drop, the force pulse of an
// impact) and the drop timing they share with the set-up and the modal time
// response.
#include <algorithm>
#include <cmath>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "kernels/kernels.hpp"

namespace st = vorsk::status;

namespace vorsk::excitation {

namespace {

constexpr float kTiny = 1e-10f;
// The free fall ends this part of a step before a grid point: it ends on it.
constexpr float kAlignment = 0.001f;

}  // namespace

// Reads the drop set-up from record 1 of the event's motion table and leaves `d` at its defaults
// when there are no motions or record 1 is not a drop. Its free-fall end, remainder and row counts
// are used by the force delay and the versine pulse below. Example: fall 0.25, step 0.1, duration
// 0.3 gives remainder 0.05, np 2 and np2 = int((0.25 − 0.05 + 0.3)/0.1 + 0.5) = 5.
int drop_timing(const int* flag, int event, DropTiming& d) {
  d = DropTiming{};
  int motions = 0, type = 0;
  if (int code = event_int(flag, event, 27, motions); code != 0 || (code = event_int(flag, event, 56, type)) != 0) {
    return code;
  }
  if (motions < 1) return st::kOk;
  int ints[20] = {};
  float reals[10] = {};
  const int quantity = kMotionTable, one = 1;
  int status = 0;
  EVNLOAD(flag, &quantity, &event, &one, ints, reals, &status);
  if (status != 0) return status;
  // Only record 1's ints[16] decides whether the event is a drop; kinds 3 and 4 are the drop
  // kinds.
  if (ints[16] != 3 && ints[16] != 4) return st::kOk;
  // A drop pulse is an acceleration history, so a drop record on a displacement or velocity event
  // is refused.
  if (type != kAccelerationType) return st::kInvalid;
  d.drop = true;
  d.type = ints[16];
  d.no_fall = ints[17] == 1;
  d.v = reals[2];
  d.h = reals[3];
  d.step = reals[8];
  d.duration = reals[9];
  // Written as negated comparisons so that a NaN step or duration is refused as well as a small
  // one.
  if (!(d.step >= kTiny) || !(d.duration >= kTiny)) return st::kInvalid;
  const float v = std::fabs(d.v), h = std::fabs(d.h);
  if (d.no_fall) {
    d.fall = 0.0f;
  } else if (d.type == 3) {
    // A height and a speed carry units: only a zero one means no fall.
    d.fall = (h == 0.0f || v == 0.0f) ? 0.0f : 2.0f * h / v;
    // The constant deceleration that stops speed v within height h (v² = 2·g·h). It is left at
    // zero when there is no fall.
    if (d.fall > 0.0f) d.gravity = d.v * d.v / (2.0f * h);
  } else {
    // Kind 4 has no height: its free fall is fixed at ten pulse durations.
    d.fall = 10.0f * d.duration;
  }
  d.remainder = std::fmod(d.fall, d.step);
  // A remainder within 0.1 % of a full step means the fall really ends on a grid point. fmod on
  // floats can return almost a whole step instead of almost zero, and this test catches that case.
  d.aligned = (d.step - d.remainder) / d.step < kAlignment;
  const double steps = static_cast<double>(d.fall) / d.step;
  // Refuses a row count that would overflow the int conversion, and a NaN.
  if (!(steps < 2147483000.0)) return st::kInvalid;
  d.np = static_cast<int>(steps);
  if (d.aligned) {
    d.np += 1;
    d.remainder = 0.0f;
  }
  // The last row of the pulse, rounded to the nearest grid point, counting from where the free
  // fall ends on the grid.
  const double end = static_cast<double>(d.fall - d.remainder + d.duration) / d.step + 0.5;
  if (!(end < 2147483000.0)) return st::kInvalid;
  d.np2 = static_cast<int>(end);
  return st::kOk;
}

// Fills `count` samples from row `first` (1-based) into float or double output. With mode 1 it
// writes the time n·dt of each row instead of a pulse. Returns 1 for an unknown kind or data type
// and 0 otherwise.
int evn_pulse_samples(int type, int np, int np2, long first, long count, int data_type, void* out, int mode,
                      float A, float dt, float T, float t0, float g) {
  if ((type != 3 && type != 4) || (data_type != kernels::kRealSingle && data_type != kernels::kRealDouble)) return 1;
  constexpr double kTwoPi = 6.283185307179586;
  auto put = [&](long i, double value) {
    if (data_type == kernels::kRealSingle) {
      static_cast<float*>(out)[i] = static_cast<float>(value);
    } else {
      static_cast<double*>(out)[i] = value;
    }
  };
  const double step = dt, duration = T, start = t0, half = 0.5 * static_cast<double>(A);
  const double fall = type == 3 ? static_cast<double>(g) : 0.0;
  for (long i = 0; i < count; ++i) {
    const long n = first - 1 + i;
    if (mode == 1) {
      put(i, static_cast<double>(static_cast<float>(n) * dt));
    } else if (np != 0 && n <= np) {
      put(i, fall);
    } else if (n <= np2) {
      // A versine of peak A. Its integral over one duration T is A·T/2.
      put(i, half * (1.0 - std::cos(kTwoPi * (static_cast<double>(n) * step - start) / duration)));
    } else {
      put(i, 0.0);
    }
  }
  return 0;
}

}  // namespace vorsk::excitation

namespace {

using namespace vorsk::excitation;

// Rows per store write. The value and abscissa buffers hold only this many floats, whatever the
// event's length.
constexpr long kBlockRows = 4096;
constexpr int kLoadTable = 11;
constexpr int kLoadMatrix = 1;
constexpr float kTiny = 1e-10f;
// A function's abscissas step by dt within this part of it.
constexpr float kStepTolerance = 0.01f;

// Thrown by the helpers below to leave `run` at the first failure. `own` marks a code raised here
// (kInvalid, work store exhausted) as opposed to a status passed on from a called routine.
struct Fail {
  int code;
  bool own;
};

void require(bool ok) {
  if (!ok) throw Fail{st::kInvalid, true};
}
void passed_on(int code) {
  if (code != 0) throw Fail{code, false};
}

// Writes every column of one event's time excitation. The constructor only stores its arguments,
// and all the work is done by `run`. `values_` and `x_` are reused by each column in turn.
// `last_x_` carries the last abscissa of one block into the next so that the step check spans
// block boundaries.
class TimeSynthesis {
 public:
  TimeSynthesis(const int* flag, int* memory, int event) : flag_(flag), memory_(memory), event_(event) {}

  void run() {
    const int switches = field(34), switches2 = field(35);
    impact_ = switches >= 1 || switches2 >= 1;
    if (impact_) {
      const long na = field(28);
      require(na >= 0 && na < 10000000);
      // The impact arrays are taken only when a switch is set. `a_`, `l_`, `u_` and `b_` are
      // double arrays carved out of float words, so 14 words per entry make 7 doubles.
      n_impact_ = static_cast<int>(na + 3);
      solution_ = take(n_impact_);
      a_ = reinterpret_cast<double*>(take(14L * n_impact_));
      l_ = reinterpret_cast<double*>(take(18));
      u_ = reinterpret_cast<double*>(take(18));
      b_ = reinterpret_cast<double*>(take(2L * n_impact_));
    }
    const int f41 = field(41), f42 = field(42), f43 = field(43);
    require(field(52) == 1);
    // When field 53 is not 2, no matrix is written and the run ends without error.
    if (field(53) != 2) return;
    const long ns = field(54);
    require(ns >= 0 && ns < 0x7fffffffL);
    rows_ = ns + 1;
    block_ = std::min(rows_, kBlockRows);
    values_ = take(block_);
    x_ = take(block_);
    require(f41 == -1 && f42 == -1 && f43 == -1);
    const int loads = field(25), forces = field(26), type = field(56);
    const int motions = type == kDisplacementType || type == kVelocityType || type == kAccelerationType ? field(27) : 0;
    passed_on(drop_timing(flag_, event_, drop_));

    const float t0 = real(1), t1 = real(2);
    float out = real(7);
    // With no drop the step comes from the time range. Example: t0 0, t1 1, ns 100 give dt 0.01. A
    // drop uses its own step instead.
    dt_ = drop_.drop ? drop_.step : (ns > 0 ? (t1 - t0) / static_cast<float>(ns) : 0.0f);
    require(dt_ >= kTiny);
    const int kind = field(2);
    if ((kind == 1 || kind == 7) && out > t1 - t0) out = t1 - t0;
    const double out_rows = static_cast<double>(out) / dt_ + 0.5;
    require(out_rows < 2147483000.0);
    // The abscissa can run longer than the columns. Example: out 2 and dt 0.01 give 200 rows, so
    // with ns 100 there are 201 abscissa rows against 101 column rows.
    const long na100 = std::max(static_cast<long>(out_rows), ns) + 1;
    abscissa(na100);

    for (int k = 1; k <= loads; ++k) {
      const ExcitationRecord r = record(kLoadTable, k);
      require(r.ints[16] >= 0);
      column(kLoadMatrix, k, r, 0);
    }
    for (int k = 1; k <= forces; ++k) force(k);
    const int matrix = type == kDisplacementType   ? kDisplacementMatrix
                       : type == kVelocityType     ? kVelocityMatrix
                                                   : kAccelerationMatrix;
    for (int k = 1; k <= motions; ++k) {
      const ExcitationRecord r = record(kMotionTable, k);
      // A drop record on an acceleration event is built from the drop timing and is not read as a
      // function.
      if (type == kAccelerationType && (r.ints[16] == 3 || r.ints[16] == 4)) {
        versine(k, r);
      } else {
        column(matrix, k, r, 0);
      }
    }
  }

 private:
  int field(int number) const {
    int value = 0;
    passed_on(event_int(flag_, event_, number, value));
    return value;
  }
  float real(int number) const {
    float value = 0.0f;
    passed_on(event_float(flag_, event_, number, value));
    return value;
  }
  float* take(long words) {
    float* p = blocks_.take(words);
    if (p == nullptr) throw Fail{st::kWorkStoreExhausted, true};
    return p;
  }
  // Record k of the table; its function file is named when it is read.
  ExcitationRecord record(int quantity, int k) const {
    ExcitationRecord r;
    passed_on(load_values(flag_, event_, quantity, k, r));
    return r;
  }

  void write(int matrix, int column, long first, long n, const float* values) {
    const int mode = 2, type = 2, index = column, start = static_cast<int>(first);
    int count = static_cast<int>(n), status = 0;
    DUHWRIT(memory_, &matrix, &mode, &index, &start, &count, &type, values, &status);
    passed_on(status);
  }

  void abscissa(long rows) {
    for (long first = 1; first <= rows; first += block_) {
      const long n = std::min(block_, rows - first + 1);
      for (long i = 0; i < n; ++i) values_[i] = static_cast<float>(first - 1 + i) * dt_;
      write(kAbscissaMatrix, 1, first, n, values_);
    }
  }

  // The record's function at points first .. first + n - 1 into out, scaled
  // by its real field 1; its abscissas must step by dt.
  void function(const ExcitationRecord& r, long first, long n, float* out) {
    if (n < 1) return;
    passed_on(read_real_ordinates(r, first, n, out));
    passed_on(read_real_abscissas(r, first, n, x_));
    const float tolerance = kStepTolerance * dt_;
    for (long i = 0; i < n; ++i) {
      // The function's first point has no earlier point to check the step against.
      if (first + i == 1) continue;
      const float before = i > 0 ? x_[i - 1] : last_x_;
      require(std::fabs(x_[i] - before - dt_) <= tolerance);
    }
    // Must follow the loop: the next block compares its first abscissa with this one.
    last_x_ = x_[n - 1];
    const float scale = r.reals[0];
    for (long i = 0; i < n; ++i) out[i] *= scale;
  }

  // A constant or a function, delayed by `delay` rows (zeros before it).
  void column(int matrix, int k, ExcitationRecord r, long delay) {
    // Reset per column so that one function's last abscissa never reaches the next function's
    // check.
    last_x_ = 0.0f;
    if (r.has_function()) passed_on(name_function(flag_, event_, r));
    for (long first = 1; first <= rows_; first += block_) {
      const long n = std::min(block_, rows_ - first + 1);
      if (!r.has_function()) {
        std::fill(values_, values_ + n, r.reals[0]);
      } else {
        // The rows of this block that still fall before the delay. Example: delay 3 and first 1
        // give 3 zero rows, after which function point 1 lands on row 4. In the next block (first
        // 4097) there are no zeros and function point 4094 is read.
        const long zeros = std::clamp(delay - first + 1, 0L, n);
        std::fill(values_, values_ + zeros, 0.0f);
        function(r, first + zeros - delay, n - zeros, values_ + zeros);
      }
      write(matrix, k, first, n, values_);
    }
  }

  void force(int k) {
    const ExcitationRecord r = record(kForceTable, k);
    if (r.ints[16] != 3 && r.ints[16] != 4) {
      // Forces of a drop event start once the free fall is over. Example: np 2 gives a delay of 3
      // rows.
      const long delay = drop_.drop && drop_.np >= 1 ? static_cast<long>(drop_.np) + 1 : 0;
      column(kForceMatrix, k, r, delay);
      return;
    }
    // A drop pulse needs the impact, and the impact's arrays.
    require(impact_);
    const int component = r.ints[1];
    require(component >= 1 && component <= 3);
    // The impact peak is solved once and reused while the records share the same ints[0]. It is
    // solved again when that value changes.
    if (!have_peak_ || r.ints[0] != peak_grid_) {
      int status = 0;
      EVNIMFR(flag_, &event_, peak_, solution_, &n_impact_, a_, l_, u_, b_, &status);
      passed_on(status);
      have_peak_ = true;
      peak_grid_ = r.ints[0];
    }
    const int shape = r.ints[17];
    const float duration = r.reals[9];
    for (long first = 1; first <= rows_; first += block_) {
      const long n = std::min(block_, rows_ - first + 1);
      const int s = static_cast<int>(first), count = static_cast<int>(n);
      int flag = 0;
      DUPULSE(&shape, &duration, &dt_, &s, &count, peak_, &component, values_, &flag);
      require(flag == 0);
      write(kForceMatrix, k, first, n, values_);
    }
  }

  void versine(int k, const ExcitationRecord& r) {
    // The pulse's speed, duration and steps are those of the drop timing,
    // which record 1 gives: a drop record after a record 1 of another kind
    // has none.
    require(drop_.drop);
    // Chosen so that the versine's integral A·T/2 equals −d.v, which takes the drop speed away
    // over the pulse.
    const float amplitude = -2.0f * drop_.v / drop_.duration;
    // The grid time at which the free fall ends and the pulse starts.
    const float start = drop_.fall - drop_.remainder;
    const float scale = r.reals[0];
    for (long first = 1; first <= rows_; first += block_) {
      const long n = std::min(block_, rows_ - first + 1);
      // Mode 2 asks for pulse values, not times. The pulse is then scaled by the record's real
      // field 1.
      require(evn_pulse_samples(r.ints[16], drop_.np, drop_.np2, first, n, 2, values_, 2, amplitude, dt_,
                                drop_.duration, start, drop_.gravity) == 0);
      for (long i = 0; i < n; ++i) values_[i] *= scale;
      write(kAccelerationMatrix, k, first, n, values_);
    }
  }

  const int* flag_;
  int* memory_;
  int event_;
  vorsk::store::WorkBlocks blocks_;
  bool impact_ = false;
  int n_impact_ = 0;
  float* solution_ = nullptr;
  double *a_ = nullptr, *l_ = nullptr, *u_ = nullptr, *b_ = nullptr;
  float peak_[3] = {};
  bool have_peak_ = false;
  int peak_grid_ = 0;
  long rows_ = 0, block_ = 0;
  float* values_ = nullptr;
  float* x_ = nullptr;
  float last_x_ = 0.0f;
  float dt_ = 0.0f;
  DropTiming drop_;
};

}  // namespace

extern "C" {

// C entry point. A Fail reports kind 3 for codes raised here and kind 4 for statuses passed on
// from called routines.
void EVNSYNT(const int* flag, int* memory, const int* event, int* status) {
  *status = st::kOk;
  int code = 0, kind = 3;
  try {
    TimeSynthesis(flag, memory, *event).run();
  } catch (const Fail& f) {
    code = f.code;
    kind = f.own ? 3 : 4;
  }
  if (code != 0) report_routine_error("EVNSYNT", &kind, &code, status);
}

}  // extern "C"
