// What the frequency and the random synthesis share: the excitation records
// and their functions, the event's frequency list settled before any column
// is written, and the reading of one function onto that list.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "model/model.hpp"

namespace st = vorsk::status;

namespace vorsk::excitation {

namespace {

constexpr int kComplex = kernels::kComplexSingle;
constexpr int kReal = kernels::kRealSingle;
constexpr int kOrdinates = 2;
constexpr int kAbscissas = 1;
// A function's point may lie this part of a step from the event's list.
constexpr float kStepTolerance = 0.01f;
// ... or, for a list of one point, this part of its frequency.
constexpr float kPointTolerance = 1e-5f;
// ... and at least two units of the last place of the largest point.
constexpr float kUnitsOfLastPlace = 2.0f * std::numeric_limits<float>::epsilon();
constexpr int kFrequencyChoices[] = {2, 4, 5, 6, 7, 8};

bool is_motion_type(int type) {
  return type == kDisplacementType || type == kVelocityType || type == kAccelerationType;
}

}  // namespace

int event_int(const int* flag, int event, int field, int& value) {
  const int mode = 10, sub = 3, one = 1;
  int status = 0;
  EVNINFO(flag, &mode, &event, &sub, &field, &one, &value, &status);
  return status;
}

int event_float(const int* flag, int event, int field, float& value) {
  const int mode = 10, sub = 4, one = 1;
  int status = 0;
  EVNINFO(flag, &mode, &event, &sub, &field, &one, &value, &status);
  return status;
}

std::array<Group, 4> event_groups(int forces, int type, int motions) {
  auto count_of = [&](int t) { return type == t ? motions : 0; };
  return {{{kForceTable, kForceMatrix, forces},
           {kMotionTable, kDisplacementMatrix, count_of(kDisplacementType)},
           {kMotionTable, kAccelerationMatrix, count_of(kAccelerationType)},
           {kMotionTable, kVelocityMatrix, count_of(kVelocityType)}}};
}

int load_record(const int* flag, int event, int quantity, int k, ExcitationRecord& r) {
  r.quantity = quantity;
  r.k = k;
  r.file = nullptr;
  int status = 0;
  EVNLOAD(flag, &quantity, &event, &k, r.ints, r.reals, &status);
  if (status == 0) EVN_EXCT_AFUNAME(flag, &quantity, &event, &k, &r.file, &status);
  return status;
}

int load_values(const int* flag, int event, int quantity, int k, ExcitationRecord& r) {
  r.quantity = quantity;
  r.k = k;
  r.file = nullptr;
  int status = 0;
  EVNLOAD(flag, &quantity, &event, &k, r.ints, r.reals, &status);
  return status;
}

int name_function(const int* flag, int event, ExcitationRecord& r) {
  int status = 0;
  EVN_EXCT_AFUNAME(flag, &r.quantity, &event, &r.k, &r.file, &status);
  return status;
}

namespace {

int read_part(const ExcitationRecord& r, long first, long n, float* out, int part, int type) {
  if (n < 1) return st::kOk;
  const int from = static_cast<int>(first), count = static_cast<int>(n);
  int status = 0;
  afu_read_excitation_function(&r.ints[19], &from, &count, &type, out, &part, &status, Xop2flut, r.file);
  return status;
}

}  // namespace

int read_ordinates(const ExcitationRecord& r, long first, long n, float* pairs) {
  return read_part(r, first, n, pairs, kOrdinates, kComplex);
}

int read_real_ordinates(const ExcitationRecord& r, long first, long n, float* y) {
  return read_part(r, first, n, y, kOrdinates, kReal);
}

int read_real_abscissas(const ExcitationRecord& r, long first, long n, float* x) {
  return read_part(r, first, n, x, kAbscissas, kReal);
}

int read_abscissas(const ExcitationRecord& r, long first, long n, float* x) {
  if (const int code = read_part(r, first, n, x, kAbscissas, kReal); code != 0) return code;
  int negative = 0;
  for (long i = 0; i < n; ++i) negative += x[i] < 0.0f ? 1 : 0;
  return negative != 0 ? st::kNegativeAbscissaInternal : st::kOk;
}

namespace {

// Ordinates (as pairs) and abscissas of points first .. first + n - 1 from
// one read of the record.
int read_points(const ExcitationRecord& r, long first, long n, float* pairs, float* x) {
  if (n < 1) return st::kOk;
  return model::read_excitation_points(r.ints[19], static_cast<int>(first), static_cast<int>(n), kComplex, pairs, x,
                                       Xop2flut, r.file);
}

}  // namespace

int uniform_list(const int* flag, int event, int intervals, UniformList& list) {
  float f1 = 0.0f;
  if (int code = event_float(flag, event, 1, list.f0); code != 0 || (code = event_float(flag, event, 2, f1)) != 0) {
    return code;
  }
  if (list.f0 < 0.0f || f1 < 0.0f) return st::kNegativeAbscissaInternal;
  list.step = intervals > 0 ? (f1 - list.f0) / static_cast<float>(intervals) : 0.0f;
  list.points = static_cast<long>(intervals) + 1;
  return st::kOk;
}

// ---- the frame ------------------------------------------------------------------

namespace {

// Points held at a time on the functions' own points: as many as half the
// free work store takes (values, list, abscissas and, in a random synthesis,
// two members per point), at least kChunkPoints. Each chunk reads its
// functions again, so larger chunks cut the reads and look-ups per point.
long own_points_chunk(bool random) {
  const long per_point = random ? 8 : 4;
  const long free = modal::free_words() - modal::kFreeWords;
  return std::max<long>(kChunkPoints, free / 2 / per_point);
}

}  // namespace


int Synthesis::open(int e, bool random) {
  int f41 = 0, f42 = 0, f43 = 0, f53 = 2, lines = 0;
  const std::pair<int, int*> header[] = {{41, &f41}, {42, &f42},      {43, &f43},
                                          {52, &mode_}, {46, &scheme_}, {54, &intervals_}};
  for (auto [field, value] : header) {
    if (const int code = event_int(flag_, event_, field, *value); code != 0) return code;
  }
  if (!random) {
    if (const int code = event_int(flag_, event_, 53, f53); code != 0) return code;
  }
  if (mode_ == 0) {
    if (const int code = event_int(flag_, event_, 7, lines); code != 0) return code;
  }
  if (mode_ != 0 && mode_ != 1) return st::kInvalid;
  if (std::find(std::begin(kFrequencyChoices), std::end(kFrequencyChoices), f53) == std::end(kFrequencyChoices)) {
    return st::kInvalid;
  }
  if (intervals_ < 0 || lines < 0 || (mode_ == 0 && e < 0)) return st::kInvalid;
  e_ = mode_ == 0 ? e : 0;
  points_ = static_cast<long>(intervals_) + 1;
  np_ = mode_ == 1 ? points_ : (static_cast<long>(lines) + intervals_) * (e_ + 1) + 1;
  if (np_ > 0x7fffffffL) return st::kInvalid;
  chunk_ = mode_ == 1 ? std::min<long>(np_, own_points_chunk(random)) : np_;

  values_ = blocks_.take(2 * chunk_);
  list_ = values_ != nullptr ? blocks_.take(chunk_) : nullptr;
  input_ = list_ != nullptr ? blocks_.take(mode_ == 0 ? points_ : chunk_) : nullptr;
  bool taken = input_ != nullptr;
  if (taken && mode_ == 0) {
    merged_ = blocks_.take(np_);
    reference_ = merged_ != nullptr ? blocks_.take(points_) : nullptr;
    taken = reference_ != nullptr;
  }
  if (taken && random) {
    member_i_ = blocks_.take(2 * chunk_);
    member_j_ = member_i_ != nullptr ? blocks_.take(2 * chunk_) : nullptr;
    taken = member_j_ != nullptr;
  }
  if (!taken) return st::kWorkStoreExhausted;
  if (f41 != -1 || f42 != -1 || f43 != -1) return st::kInvalid;

  const std::pair<int, int*> counts[] = {{26, &forces_}, {56, &type_}, {27, &motions_}};
  for (auto [field, value] : counts) {
    if (const int code = event_int(flag_, event_, field, *value); code != 0) return code;
  }
  if (!is_motion_type(type_)) motions_ = 0;
  if (random) {
    if (const int code = event_int(flag_, event_, 30, crosses_); code != 0) return code;
  }
  if (forces_ < 0 || motions_ < 0 || crosses_ < 0) return st::kInvalid;
  return st::kOk;
}

int Synthesis::settle(const ExcitationRecord* first) {
  if (mode_ == 1 || first == nullptr) {
    if (const int code = uniform_list(flag_, event_, intervals_, uniform_); code != 0) return code;
  }
  if (mode_ == 1) {
    rows_ = np_;
    for (long i = 0; i < rows_;) {
      const long n = std::min(chunk_, rows_ - i);
      // The list's points as UniformList::at gives them, from an int row
      // (the rows fit one; the same float as from a long).
      const float f0 = uniform_.f0, step = uniform_.step;
      const int from = static_cast<int>(i), count_n = static_cast<int>(n);
      for (int p = 0; p < count_n; ++p) list_[p] = f0 + static_cast<float>(from + p) * step;
      int status = 0;
      const int mode = 2, column = 1, start = static_cast<int>(i + 1);
      int count = static_cast<int>(n);
      DUHWRIT(memory_, &kAbscissaMatrix, &mode, &column, &start, &count, &kReal, list_, &status);
      if (status != 0) return status;
      i += n;
    }
    return st::kOk;
  }

  if (first != nullptr) {
    if (const int code = read_abscissas(*first, 1, points_, reference_); code != 0) return code;
  } else {
    for (long i = 0; i < points_; ++i) reference_[i] = uniform_.at(i);
  }
  fill(values_, points_, 1.0f, 0.0f);
  const int n = static_cast<int>(points_), capacity = static_cast<int>(np_);
  int count = 0, status = 0;
  EVNADSP(flag_, &event_, reference_, &counter_, list_, values_, &n, &e_, &capacity, &count, &scheme_, &status);
  if (status != 0) return status;
  rows_ = count;

  bool exists = false;
  store::Attributes a;
  if (const int code = store::matrix_info(memory_, kAbscissaMatrix, exists, a); code != 0) return code;
  const long current = exists ? a.rows : np_;
  if (current != rows_) {
    DUHRETY(memory_, &count, &status);
    if (status != 0) return status;
  }
  const int mode = 2, column = 1, start = 1;
  DUHWRIT(memory_, &kAbscissaMatrix, &mode, &column, &start, &count, &kReal, list_, &status);
  return status;
}

void Synthesis::fill(float* pairs, long n, float re, float im) {
  for (long i = 0; i < n; ++i) {
    pairs[2 * i] = re;
    pairs[2 * i + 1] = im;
  }
}

const float* Synthesis::frequencies(long first, long n) {
  if (mode_ == 0) return list_ + (first - 1);
  for (long p = 0; p < n; ++p) list_[p] = uniform_.at(first - 1 + p);
  return list_;
}

namespace {

// Counts the negative points of x[0 .. count) and those further than the
// tolerance from the uniform list's rows from .. from + count - 1 (a NaN is
// off too). Built for wide vector units too: counts, the same at any width.
__attribute__((target_clones("avx512f", "avx2", "default")))
void count_off_uniform(const float* x, int from, int count, float f0, float step, float tolerance, int& negative,
                       int& off) {
  int below = 0, away = 0;
  for (int i = 0; i < count; ++i) {
    below += x[i] < 0.0f ? 1 : 0;
    away += std::fabs(x[i] - (f0 + static_cast<float>(from + i) * step)) <= tolerance ? 0 : 1;
  }
  negative += below;
  off += away;
}

}  // namespace

// One abscissa per event: the points must be those the list was settled
// from, within a part of a step; on a completed list, of the point's own
// narrower neighbouring interval. A negative point is refused before that.
int Synthesis::check_points(const float* x, long first, long n) const {
  // Counts the negative points and the points off the list (a NaN is off too).
  int negative = 0, off = 0;
  if (mode_ == 0) {
    for (long i = first - 1; i < first - 1 + n; ++i) {
      float tolerance = kPointTolerance * std::fabs(reference_[i]);
      if (points_ > 1) {
        const float below = i > 0 ? std::fabs(reference_[i] - reference_[i - 1]) : std::numeric_limits<float>::infinity();
        const float above = i + 1 < points_ ? std::fabs(reference_[i + 1] - reference_[i]) : std::numeric_limits<float>::infinity();
        tolerance = kStepTolerance * std::min(below, above);
      }
      const float point = x[i - (first - 1)];
      negative += point < 0.0f ? 1 : 0;
      off += std::fabs(point - reference_[i]) <= tolerance ? 0 : 1;
    }
  } else {
    // Not below two units of the last place of the points: over many fine
    // intervals a step's part is finer than single precision holds.
    const float last = std::max(std::fabs(uniform_.f0), std::fabs(uniform_.at(uniform_.points - 1)));
    const float tolerance = std::max(
        uniform_.points > 1 ? kStepTolerance * std::fabs(uniform_.step) : kPointTolerance * std::fabs(uniform_.f0),
        kUnitsOfLastPlace * last);
    // Row indices fit an int (the store's row count does).
    count_off_uniform(x, static_cast<int>(first - 1), static_cast<int>(n), uniform_.f0, uniform_.step, tolerance,
                      negative, off);
  }
  if (negative != 0) return st::kNegativeAbscissaInternal;
  return off != 0 ? st::kInvalid : st::kOk;
}

int Synthesis::function(const ExcitationRecord& r, long first, long n, float* pairs, bool positive) {
  const long own = mode_ == 0 ? points_ : n;
  if (const int code = read_points(r, first, own, pairs, input_); code != 0) return code;
  if (const int code = check_points(input_, first, own); code != 0) return code;
  if (positive) {
    bool negative = false;
    for (long i = 0; i < own; ++i) negative |= pairs[2 * i] < 0.0f;
    if (negative) return st::kNegativeOrdinate;
  }
  if (mode_ == 1) return st::kOk;
  const int count_in = static_cast<int>(points_), capacity = static_cast<int>(np_);
  int count = 0, status = 0;
  EVNADSP(flag_, &event_, reference_, &counter_, merged_, pairs, &count_in, &e_, &capacity, &count, &scheme_,
          &status);
  if (status != 0) return status;
  return count == rows_ ? st::kOk : st::kInvalid;
}

int Synthesis::members(const ExcitationRecord& i, const ExcitationRecord& j, long first, long n, float*& si,
                       float*& sj) {
  si = member_i_;
  sj = member_j_;
  const long own = mode_ == 0 ? points_ : n;
  const std::pair<const ExcitationRecord*, float*> both[] = {{&i, si}, {&j, sj}};
  for (auto [r, pairs] : both) {
    if (!r->has_function()) {
      fill(pairs, own, 1.0f, 0.0f);
    } else if (const int code = read_ordinates(*r, first, own, pairs); code != 0) {
      return code;
    }
  }
  if (mode_ == 1) return st::kOk;
  const int count_in = static_cast<int>(points_), capacity = static_cast<int>(np_);
  int count = 0, status = 0;
  EVNADSP2(flag_, &event_, reference_, &counter_, merged_, si, sj, &count_in, &e_, &capacity, &count, &scheme_,
           &status);
  if (status != 0) return status;
  return count == rows_ ? st::kOk : st::kInvalid;
}

int Synthesis::write(int matrix, int column, long first, long n, const float* pairs) {
  const int mode = 2, start = static_cast<int>(first);
  int count = static_cast<int>(n), status = 0;
  DUHWRIT(memory_, &matrix, &mode, &column, &start, &count, &kComplex, pairs, &status);
  return status;
}

int Synthesis::write_pair(int column, int i, int j) {
  const int pair[2] = {i, j};
  const int mode = 2, start = 1, type = kernels::kInteger;
  int count = 2, status = 0;
  DUHWRIT(memory_, &kPairMatrix, &mode, &column, &start, &count, &type, pair, &status);
  return status;
}

}  // namespace vorsk::excitation
