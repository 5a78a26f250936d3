// Differentiation and integration of stored functions, function by function
// (one per row or per column of a numbered matrix).
#include <algorithm>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

using namespace vorsk::store;
namespace st = vorsk::status;

namespace {

constexpr int kTime = 1;
constexpr int kFrequency = 2;
constexpr int kFrequencyAlias = 3;  // accepted by the differentiation as a frequency domain
constexpr int kUniform = 1;
constexpr int kAbscissaMatrix = 0;
constexpr int kEnforcedMotion = 13;   // table quantity of the enforced-motion records
constexpr int kEnforcedCountField = 27;

bool is_real(int type) { return type == kRealSingle || type == kRealDouble; }
bool is_complex(int type) { return type == kComplexSingle || type == kComplexDouble; }

// The functions of a matrix A streamed into the work store one at a time,
// computed in single precision and written into a result matrix C of A's shape.
class Functions {
 public:
  explicit Functions(int* memory) : memory_(memory) {}

  // Opens A; absent() tells when there is nothing to do.
  int open_source(int a_number, int layout) {
    if (layout != 1 && layout != 2) return st::kStoreFailure;
    by_rows_ = layout == 1;
    if (const int code = a_.open(memory_, a_number, read_attribute(a_number)); code != 0) return code;
    if (!a_.exists()) return st::kOk;
    const Attributes& a = a_.attributes();
    count_ = by_rows_ ? a.rows : a.columns;
    points_ = by_rows_ ? a.columns : a.rows;
    return st::kOk;
  }
  bool absent() const { return !a_.exists(); }
  int type() const { return a_.attributes().type; }
  int count() const { return count_; }
  int points() const { return points_; }

  // Makes C (absent: created like A; present: it must have A's shape and
  // data type, since its values are written in A's type) and takes an input
  // and an output block of one function each.
  int open_result(int c_number, WorkBlocks& blocks) {
    const Attributes& a = a_.attributes();
    if (const int code = c_.open(memory_, c_number, write_attribute(c_number)); code != 0) return code;
    if (c_.exists()) {
      const Attributes& c = c_.attributes();
      if (c.rows != a.rows || c.columns != a.columns || c.type != a.type) return st::kStoreFailure;
    } else if (const int code = create_matrix(memory_, c_number, a.type, a.form, a.rows, a.columns); code != 0) {
      return code;
    }
    c_handle_ = ask(memory_, c_number);
    const long words = static_cast<long>(points_) * words_per_value(a.type);
    input_ = blocks.take(words);
    output_ = blocks.take(words);
    return input_ != nullptr && output_ != nullptr ? st::kOk : st::kWorkStoreExhausted;
  }

  float* input() const { return input_; }
  float* output() const { return output_; }
  // Single-precision type the functions are computed in.
  int work_type() const { return is_real(type()) ? kRealSingle : kComplexSingle; }

  // Reads function k (from 1) into the input block in the work type.
  int read(int k) {
    int handle = a_.handle();
    if (const int code = move(handle, k, input_, false); code != 0) return code;
    return convert(input_, type(), work_type());
  }
  // Writes the output block (work type) as function k of C.
  int write(int k) {
    if (const int code = convert(output_, work_type(), type()); code != 0) return code;
    return move(c_handle_, k, output_, true);
  }
  void clear_output() {
    const long floats = static_cast<long>(points_) * words_per_value(work_type());
    std::fill(output_, output_ + floats, 0.0f);
  }

  int close() {
    const int released_a = a_.release(), released_c = c_.release();
    return released_a != 0 ? released_a : released_c;
  }

 private:
  int move(int handle, int k, float* block, bool put) {
    const int one = 1;
    int code = 0;
    if (by_rows_) {
      if (put) {
        hmputs(memory_, &handle, &k, &one, &one, &points_, block, &one, &code);
      } else {
        hmgets(memory_, &handle, &k, &one, &one, &points_, block, &one, &code);
      }
    } else {
      const int leading = points_ > 1 ? points_ : 1;
      if (put) {
        hmputs(memory_, &handle, &one, &points_, &k, &one, block, &leading, &code);
      } else {
        hmgets(memory_, &handle, &one, &points_, &k, &one, block, &leading, &code);
      }
    }
    return code != 0 ? st::kStoreFailure : st::kOk;
  }
  int convert(float* block, int from, int to) const {
    int flag = 0;
    DUACONV(block, block, block, block, &from, &to, &points_, &flag);
    return flag != 0 ? st::kStoreFailure : st::kOk;
  }

  int* memory_;
  Matrix a_, c_;
  bool by_rows_ = false;
  int count_ = 0;
  int points_ = 0;
  int c_handle_ = 0;
  float* input_ = nullptr;
  float* output_ = nullptr;
};

using TimeKernel = void (*)(const int*, const int*, int*, const float*, const float*, float*);
using FrequencyKernel = void (*)(const int*, const int*, int*, const float*, const float*, const float*, float*,
                                 int*);

// Applies a time kernel to the points from position `first` (from 1) on,
// `count` of them; its count - 1 results go to the positions after `first`.
void time_kernel(TimeKernel kernel, const float* input, float* output, int first, int count, float dt) {
  if (count < 1) return;
  const int type = kRealSingle, form = kUniform;
  kernel(&type, &form, &count, &dt, input + first - 1, output + first);
}

// The time-domain rule of the calculus routines: the first s points take no
// part, the results of the others start at position s + 2, positions
// 1 .. s + 1 are zero.
void time_function(TimeKernel kernel, Functions& f, int s, float dt) {
  f.clear_output();
  time_kernel(kernel, f.input(), f.output(), s + 1, f.points() - s, dt);
}

struct CalculusKind {
  const char* name;
  TimeKernel time;
  FrequencyKernel frequency;
  bool differentiates;
};

int calculus(const CalculusKind& kind, int* memory, int domain, int order, int layout, int a_number, int form,
             float f0, float step, int x_number, int c_number) {
  const bool frequency = domain == kFrequency || (kind.differentiates && domain == kFrequencyAlias);
  if (domain == kTime ? form != kUniform : !frequency || (form != kUniform && form != kAbscissaMatrix)) {
    return st::kStoreFailure;
  }
  if (form == kAbscissaMatrix) {
    if (const int code = kill_matrix(memory, c_number, false); code != 0) return code;
    const int from = kind.differentiates ? order : 2 - order;
    const int to = kind.differentiates ? order + 1 : 1 - order;
    int status = 0;
    DUHORDF(memory, &x_number, &a_number, &c_number, &from, &to, &status);
    return status;
  }
  WorkBlocks blocks;
  Functions f(memory);
  if (const int code = f.open_source(a_number, layout); code != 0 || f.absent()) return code;
  // Time functions are real; frequency functions complex (their derivatives
  // and integrals are complex, which a real matrix could not hold).
  if (frequency ? !is_complex(f.type()) : !is_real(f.type())) return st::kStoreFailure;
  if (!frequency && order < 0) return st::kStoreFailure;
  if (const int code = f.open_result(c_number, blocks); code != 0) return code;
  for (int k = 1; k <= f.count(); ++k) {
    if (const int code = f.read(k); code != 0) return code;
    if (frequency) {
      const int type = kComplexSingle, uniform = kUniform;
      int n = f.points(), status = 0;
      kind.frequency(&type, &uniform, &n, &step, &f0, f.input(), f.output(), &status);
      if (status != 0) return st::kStoreFailure;
    } else {
      time_function(kind.time, f, order, step);
    }
    if (const int code = f.write(k); code != 0) return code;
  }
  return f.close();
}

// Result positions 1 .. s + 1 stay zero; the mean rule applies before and after.
int corrected_integral(int* memory, int option, int s, int layout, int a_number, int form, float dt, int c_number) {
  WorkBlocks blocks;
  Functions f(memory);
  if (form != kUniform || s < 0) return st::kStoreFailure;
  if (const int code = f.open_source(a_number, layout); code != 0 || f.absent()) return code;
  if (!is_real(f.type())) return st::kStoreFailure;
  if (const int code = f.open_result(c_number, blocks); code != 0) return code;
  const int n = f.points();
  for (int k = 1; k <= f.count(); ++k) {
    if (const int code = f.read(k); code != 0) return code;
    int flag = 0;
    DUAMEAN(f.input(), &n, &option, &flag);
    time_function(DUINTGT, f, s, dt);
    DUAMEAN(f.output(), &n, &option, &flag);
    if (const int code = f.write(k); code != 0) return code;
  }
  return f.close();
}

struct Drift {
  int event;
  int option;
  int s;
  int zero_flag;
  float dt;
  int a;  // first point
  int b;  // split point
  float c1;
  float c2;
};

int drift_integral(int* memory, const Drift& d, int layout, int a_number, int form, int c_number) {
  WorkBlocks blocks;
  Functions f(memory);
  if (form != kUniform) return st::kStoreFailure;
  if (const int code = f.open_source(a_number, layout); code != 0 || f.absent()) return code;
  if (!is_real(f.type())) return st::kStoreFailure;
  const int n = f.points();
  // Both phases and the two offset ranges must lie within the function.
  if (d.s < 0 || d.a < 0 || d.b < 0 || static_cast<long>(d.a) + d.b > n) return st::kStoreFailure;
  int records = 0, status = 0;
  const int mode = 10, part = 3, field = kEnforcedCountField, one = 1;
  EVNINFO(Xlcbdb, &mode, &d.event, &part, &field, &one, &records, &status);
  if (status != 0) return status;
  if (records != f.count()) return st::kStoreFailure;
  if (const int code = f.open_result(c_number, blocks); code != 0) return code;

  for (int k = 1; k <= f.count(); ++k) {
    if (const int code = f.read(k); code != 0) return code;
    int ints[20] = {};
    float reals[10] = {};
    const int quantity = kEnforcedMotion;
    EVNLOAD(Xlcbdb, &quantity, &d.event, &k, ints, reals, &status);
    if (status != 0) return status;
    const float scale = reals[0];
    float* in = f.input();
    float* out = f.output();
    int flag = 0;
    if (d.option != 2) DUAMEAN(in, &n, &d.option, &flag);
    f.clear_output();
    time_kernel(DUINTGT, in, out, d.s + d.a + 1, d.b - d.s - d.a, d.dt);
    if (d.b > 0) {
      if (d.zero_flag == 1 && d.s + d.b <= n) in[d.s + d.b - 1] = 0.0f;
      time_kernel(DUINTGT, in, out, d.s + d.b, n - d.s - d.b + 1, d.dt);
    } else {
      time_kernel(DUINTGT, in, out, d.s + 1, n - d.s, d.dt);
    }
    std::fill(out, out + std::min(d.s + 1, n), 0.0f);
    if (d.b > 0) DUAOFFS(out + d.a, d.b, d.option, scale * d.c1, &flag);
    if (n > d.b) DUAOFFS(out + d.b, n - d.b, d.option, scale * d.c2, &flag);
    if (const int code = f.write(k); code != 0) return code;
  }
  return f.close();
}

constexpr CalculusKind kDifferentiate{"DUHMDIF", DUDIFFT, DUDIFFF, true};
constexpr CalculusKind kIntegrate{"DUHMINT", DUINTGT, DUINTGF, false};

void run(const CalculusKind& kind, int* memory, const int* domain, const int* order, const int* layout,
         const int* a, const int* form, const float* f0, const float* step, const int* x, const int* c,
         int* status) {
  *status = st::kOk;
  const int code = calculus(kind, memory, *domain, *order, *layout, *a, *form, *f0, *step, *x, *c);
  fail_own(kind.name, code, status);
}

}  // namespace

extern "C" {

void DUHMDIF(int* memory, const int* domain, const int* order, const int* layout, const int* a, const int* form,
             const float* f0, const float* step, const int* x, const int* c, int* status) {
  run(kDifferentiate, memory, domain, order, layout, a, form, f0, step, x, c, status);
}

void DUHMINT(int* memory, const int* domain, const int* order, const int* layout, const int* a, const int* form,
             const float* f0, const float* step, const int* x, const int* c, int* status) {
  run(kIntegrate, memory, domain, order, layout, a, form, f0, step, x, c, status);
}

void DUHMINTC(int* memory, const int* option, const int* offset, const int* layout, const int* a, const int* form,
              const void* /*unread*/, const float* dt, const int* /*x*/, const int* c, int* status) {
  *status = st::kOk;
  fail_own("DUHMINTC", corrected_integral(memory, *option, *offset, *layout, *a, *form, *dt, *c), status);
}

void DUHMINTC_DRIFT(const int* event, int* memory, const int* option, const int* offset, int zero_flag,
                    const int* layout, const int* a, const int* form, const float* dt, int first, int split,
                    const void* /*unread*/, float c1, float c2, const int* /*x*/, const int* c, int* status) {
  *status = st::kOk;
  const Drift d{*event, *option, *offset, zero_flag, *dt, first, split, c1, c2};
  fail_own("DUHMINTC_DRIFT", drift_integral(memory, d, *layout, *a, *form, *c), status);
}

}  // extern "C"
