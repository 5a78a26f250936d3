// Response-spectrum input: the peak modal displacement, velocity and
// acceleration of the elastic modes from a shock spectrum per enforced-motion
// record, or from the DDAM design values.
//
// Rows of 100, 110 and 103-105 are the used modes (active, not of mode set
// 1) in record order; the participation of a used mode is the row of 201 of
// its ordinal among all active modes. The records may list the modes in any
// order of frequency: a spectrum is read at them from the lowest up.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "grafel/grafel.h"
#include "kernels/kernels.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation;

namespace {

constexpr int kModeTable = vorsk::excitation::modal::kModeTable;
constexpr int kParticipation = vorsk::excitation::modal::kMotionParticipation;
constexpr int kPeak[3] = {103, 104, 105};
// One lbf s^2/in in kg.
constexpr double kInchMass = 175.12683524647636;

struct Fail {
  int code;
  bool own;
};
void require(bool ok, int code = st::kInvalid) {
  if (!ok) throw Fail{code, true};
}
void passed_on(int code) {
  if (code != 0) throw Fail{code, false};
}
// A negative spectrum ordinate: the status is set without a report.
struct Negative {};

class SpectrumInput {
 public:
  SpectrumInput(const int* flag, int* memory, int event) : flag_(flag), memory_(memory), event_(event) {}

  int field(int number) const {
    int value = 0;
    passed_on(event_int(flag_, event_, number, value));
    return value;
  }
  float* take(long words) {
    float* p = blocks_.take(words);
    require(p != nullptr, st::kWorkStoreExhausted);
    return p;
  }

  // The used modes: frequency, mass and 201 row.
  void collect() {
    const int nl = field(7), nm = field(24);
    require(nl >= 0);
    f_ = take(nl);
    m_ = take(nl);
    p_ = take(nl);
    s_ = take(nl);
    q_ = take(nl);
    ordinal_ = vorsk::excitation::modal::take_array<int>(blocks_, nl);
    require(ordinal_ != nullptr, st::kWorkStoreExhausted);
    int active = 0;
    for (int k = 1; k <= nm; ++k) {
      int ints[20] = {};
      float reals[10] = {};
      int status = 0;
      EVNLOAD(flag_, &kModeTable, &event_, &k, ints, reals, &status);
      passed_on(status);
      if (ints[0] == 0) continue;
      ++active;
      if (ints[1] == 1) continue;
      require(used_ < nl);
      f_[used_] = reals[0];
      m_[used_] = reals[7];
      ordinal_[used_] = active;
      ++used_;
    }
    active_ = active;
  }

  // The used modes by ascending frequency (a frequency that is not a number
  // last, ties in record order): their positions and frequencies.
  void sort_by_frequency() {
    by_frequency_ = vorsk::excitation::modal::take_array<int>(blocks_, used_);
    require(by_frequency_ != nullptr, st::kWorkStoreExhausted);
    sorted_f_ = take(std::max(used_, 1));
    sorted_s_ = take(std::max(used_, 1));
    std::iota(by_frequency_, by_frequency_ + used_, 0);
    std::sort(by_frequency_, by_frequency_ + used_, [this](int a, int b) {
      const float fa = f_[a], fb = f_[b];
      const bool na = std::isnan(fa), nb = std::isnan(fb);
      if (na != nb) return nb;
      if (!na && fa != fb) return fa < fb;
      return a < b;
    });
    for (int i = 0; i < used_; ++i) sorted_f_[i] = f_[by_frequency_[i]];
  }

  // The curve (x, y) of `count` points at the used modes' frequencies into
  // s: interpolated in ascending order of frequency (the interpolation walks
  // the curve once), each value put in its mode's row.
  void interpolate(const float* x, const float* y, int count, int scheme, float* s) {
    const int real = 2;
    int status = 0;
    DUINTP2(x, y, sorted_f_, sorted_s_, &count, &used_, &real, &scheme, &status);
    passed_on(status);
    for (int i = 0; i < used_; ++i) s[by_frequency_[i]] = sorted_s_[i];
  }

  // The used modes' frequencies into 100.
  void write_frequencies() { write(kAbscissaMatrix, 1, f_); }

  // 201 holds a column for each of `columns` inputs and a row for every
  // active mode.
  void check_participation(int columns) {
    int exists = 0, type = 0, form = 0, rows = 0, count = 0, status = 0;
    DUHINFO(memory_, &kParticipation, &exists, &type, &form, &rows, &count, &status);
    passed_on(status);
    require(exists == 1 && count >= columns && rows >= active_);
  }

  // Column k of 201 at the used modes' rows into p_.
  void participation(int k) {
    int exists = 0, type = 0, form = 0, rows = 0, columns = 0, status = 0;
    DUHINFO(memory_, &kParticipation, &exists, &type, &form, &rows, &columns, &status);
    passed_on(status);
    require(exists == 1 && columns >= k && rows >= active_);
    float* column = take(std::max(rows, 1));
    const int mode = 2, first = 1, real = 2;
    int count = rows;
    DUHREAD(memory_, &kParticipation, &mode, &k, &first, &count, &real, column, &status);
    passed_on(status);
    for (int i = 0; i < used_; ++i) p_[i] = column[ordinal_[i] - 1];
  }

  // 110 (when the event has it) := s_; 103-105 := q = s P / m times omega^0..2.
  void peaks(int k) {
    if (exists(kDisplacementMatrix)) write(kDisplacementMatrix, k, s_);
    for (int i = 0; i < used_; ++i) q_[i] = s_[i] * p_[i] / m_[i];
    for (int d = 0; d < 3; ++d) {
      if (d > 0)
        for (int i = 0; i < used_; ++i) q_[i] *= vorsk::kernels::kTwoPi * f_[i];
      write(kPeak[d], k, q_);
    }
  }

  void order(float* s, int d) {
    int flag = 0;
    DUAORDR(f_, s, &used_, &d, &flag);
    require(flag == 0);
  }

  int used() const { return used_; }
  float* spectrum() { return s_; }
  const float* frequencies() const { return f_; }
  float* masses() { return m_; }
  float* participations() { return p_; }
  int* memory() { return memory_; }

 private:
  bool exists(int number) {
    int e = 0, type = 0, form = 0, rows = 0, columns = 0, status = 0;
    DUHINFO(memory_, &number, &e, &type, &form, &rows, &columns, &status);
    return status == 0 && e == 1;
  }
  void write(int number, int column, const float* values) {
    if (used_ < 1) return;
    const int mode = 2, first = 1, type = 2;
    int count = used_, status = 0;
    DUHWRIT(memory_, &number, &mode, &column, &first, &count, &type, values, &status);
    passed_on(status);
  }

  const int* flag_;
  int* memory_;
  int event_;
  vorsk::store::WorkBlocks blocks_;
  float *f_ = nullptr, *m_ = nullptr, *p_ = nullptr, *s_ = nullptr, *q_ = nullptr;
  float *sorted_f_ = nullptr, *sorted_s_ = nullptr;
  int* ordinal_ = nullptr;
  int* by_frequency_ = nullptr;
  int used_ = 0, active_ = 0;
};

void spectra(const int* flag, int* memory, int event) {
  SpectrumInput in(flag, memory, event);
  const int f41 = in.field(41), f42 = in.field(42), f43 = in.field(43);
  const int scheme = in.field(46), spacing = in.field(52), data = in.field(53), intervals = in.field(54);
  require(data == 2 || data == 4);
  require(f41 == -1 && f42 == -1 && f43 == -1);
  require(intervals >= 0 && intervals < 0x7fffffff);
  const long points = static_cast<long>(intervals) + 1;
  float* y = in.take(points);
  float* x = in.take(points);
  float* x_other = in.take(points);
  in.collect();
  in.sort_by_frequency();
  const int type = in.field(56);
  const int d = type == kDisplacementType ? 0 : type == kVelocityType ? -1 : -2;
  const int records = type == kDisplacementType || type == kVelocityType || type == kAccelerationType ? in.field(27) : 0;
  require(records >= 0);
  const int n = in.used();
  // Every record's spectrum is formed and checked before any matrix is
  // written: a refused record leaves them all as they were.
  float* spectra = in.take(std::max(static_cast<long>(records) * n, 1L));
  bool have_abscissas = false;
  for (int k = 1; k <= records; ++k) {
    ExcitationRecord r;
    passed_on(load_values(flag, event, kMotionTable, k, r));
    if (r.has_function()) passed_on(name_function(flag, event, r));
    float* s = spectra + static_cast<long>(k - 1) * n;
    if (!r.has_function()) {
      std::fill(s, s + n, r.reals[0]);
    } else {
      require(spacing == 0 || spacing == 1);
      passed_on(read_real_ordinates(r, 1, points, y));
      for (long i = 0; i < points; ++i)
        if (y[i] < 0.0f) throw Negative{};
      float* xs = have_abscissas ? x_other : x;
      passed_on(read_real_abscissas(r, 1, points, xs));
      if (have_abscissas) {
        for (long i = 0; i < points; ++i)
          require(std::fabs(x_other[i] - x[i]) <= 1e-6f * std::max(std::fabs(x[i]), 1.0f));
      }
      have_abscissas = true;
      in.interpolate(x, y, static_cast<int>(points), scheme, s);
    }
    in.order(s, d);
    if (r.has_function()) {
      const float scale = r.reals[0];
      for (int i = 0; i < n; ++i) s[i] *= scale;
    }
  }
  if (records > 0) in.check_participation(records);
  in.write_frequencies();
  for (int k = 1; k <= records; ++k) {
    const float* s = spectra + static_cast<long>(k - 1) * n;
    std::copy(s, s + n, in.spectrum());
    in.participation(k);
    in.peaks(k);
  }
}

// SI factor of a unit of the OP2 system (1 when unknown).
double si_factor(int unit) {
  double scale = 1.0, offset = 0.0;
  return unit != 0 && GRAFEL_UNIT_ask_si_factor(unit, &scale, &offset) == 0 && scale > 0.0 ? scale : 1.0;
}

void ddam(const int* flag, int* memory, int event) {
  SpectrumInput in(flag, memory, event);
  in.collect();
  require(in.field(56) == kSpectrumType);
  require(in.field(27) >= 1);
  int ints[20] = {};
  float reals[10] = {};
  int status = 0;
  const int one = 1;
  EVNLOAD(flag, &kMotionTable, &event, &one, ints, reals, &status);
  passed_on(status);
  in.participation(1);

  // The design values come in the work part's units: its masses in kg or
  // lbf s^2/in, its accelerations in mm/s^2 or in/s^2.
  const bool inch = vorsk::kernels::work_part_in_inches();
  const double length = Xop2flut != nullptr ? si_factor(Xop2flut->length_unit) : 1.0;
  const double mass = Xop2flut != nullptr ? si_factor(Xop2flut->mass_unit) : 1.0;
  const double to_work = inch ? mass / kInchMass : mass;
  const int n = in.used();
  float* m = in.masses();
  float* p = in.participations();
  float* s = in.spectrum();
  float* q = in.take(std::max(n, 1));
  float* mw = in.take(std::max(n, 1));
  float* pw = in.take(std::max(n, 1));
  for (int i = 0; i < n; ++i) {
    mw[i] = static_cast<float>(m[i] * to_work);
    pw[i] = static_cast<float>(p[i] * to_work);
  }
  int failed = 0;
  DUDDAMS(&ints[16], &ints[17], &ints[18], &ints[19], &n, mw, in.frequencies(), pw, q, &failed);
  require(failed == 0);
  const double to_op2 = (inch ? 0.0254 : 0.001) / length;
  for (int i = 0; i < n; ++i) s[i] = static_cast<float>(q[i] * to_op2);
  in.order(s, -2);
  in.write_frequencies();
  in.peaks(1);
}

template <class Body>
void guarded(const char* name, int* inout, int* status, Body body) {
  *status = st::kOk;
  if (*inout == 1) return;
  int code = 0, kind = 3;
  try {
    body();
  } catch (const Fail& f) {
    code = f.code;
    kind = f.own ? 3 : 4;
  } catch (const Negative&) {
    *status = st::kNegativeOrdinate;
    return;
  }
  if (code != 0) report_routine_error(name, &kind, &code, status);
}

}  // namespace

extern "C" {

void EVNSYNS(const int* flag, int* memory, const int* event, int* inout, int* status) {
  guarded("EVNSYNS", inout, status, [&] { spectra(flag, memory, *event); });
}

void EVNDDAM(const int* flag, int* memory, const int* event, int* inout, int* status) {
  guarded("EVNDDAM", inout, status, [&] { ddam(flag, memory, *event); });
}

}  // extern "C"
