// Arithmetic on whole numbered matrices: sums and products inside the
// hypermatrix library, column-wise dot products, magnitudes of a complex
// matrix and the position of a value in one row or column.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#ifdef ZORBIN_HAVE_CBLAS
#include <cblas.h>
#endif

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

using namespace vorsk::store;
namespace st = vorsk::status;

namespace {

// Scratch matrices that take the place of a transposed complex operand.
constexpr int kCopyOfA = 1008;
constexpr int kCopyOfB = 1009;
constexpr int kCopyCode = 11;

struct Operation {
  bool valid = false;
  bool product = false;
  int transpose_a = 0;
  int transpose_b = 0;
  int flag = 0;
};

Operation decode(int code) {
  Operation op;
  if (code == 1 || code == 2) {
    op.valid = true;
    op.flag = code - 1;
    return op;
  }
  const int variant = code % 10;
  if ((code / 10 == 1 || code / 10 == 2) && variant >= 1 && variant <= 4) {
    op.valid = true;
    op.product = true;
    op.transpose_a = variant == 2 || variant == 4 ? 1 : 0;
    op.transpose_b = variant == 3 || variant == 4 ? 1 : 0;
    op.flag = code / 10 - 1;
  }
  return op;
}

bool is_complex(int type) { return type == kComplexSingle || type == kComplexDouble; }

// A plain copy of a transposed complex operand in a scratch matrix.
class OperandCopy {
 public:
  OperandCopy(int* memory, int number) : memory_(memory), number_(number) {}
  OperandCopy(const OperandCopy&) = delete;
  OperandCopy& operator=(const OperandCopy&) = delete;
  ~OperandCopy() {
    if (made_) kill_matrix(memory_, number_, false);
  }
  // Copies `source` and returns 0 with the copy's handle in `handle`.
  int make(const Matrix& source, int& handle) {
    const Attributes& a = source.attributes();
    made_ = true;
    if (const int code = create_matrix(memory_, number_, a.type, a.form, a.rows, a.columns); code != 0) return code;
    handle = ask(memory_, number_);
    int from = source.handle(), code = 0;
    hlcopm(memory_, &from, &handle, &kCopyCode, &code);
    return code != 0 ? st::kStoreFailure : st::kOk;
  }
  // Deletes the copy; 0 or 5310.
  int remove() {
    if (!made_) return st::kOk;
    made_ = false;
    return kill_matrix(memory_, number_, false);
  }

 private:
  int* memory_;
  int number_;
  bool made_ = false;
};

int multiply(int* memory, int a_number, int code, int b_number, int c_number, bool copy_transposed = true) {
  const Operation op = decode(code);
  if (!op.valid) return st::kStoreFailure;
  Matrix a, b, c;
  if (const int failed = a.open(memory, a_number, write_attribute(a_number)); failed != 0) return failed;
  if (!a.exists()) return st::kStoreFailure;
  if (op.product) {
    if (const int failed = b.open(memory, b_number, write_attribute(b_number)); failed != 0) return failed;
    if (!b.exists()) return st::kStoreFailure;
  }
  const Attributes& sa = a.attributes();
  const Attributes& sb = op.product ? b.attributes() : sa;
  int left = a.handle(), right = op.product ? b.handle() : 0;
  OperandCopy copy_a(memory, kCopyOfA), copy_b(memory, kCopyOfB);
  if (copy_transposed && op.transpose_a == 1 && is_complex(sa.type)) {
    if (const int failed = copy_a.make(a, left); failed != 0) return failed;
  }
  if (copy_transposed && op.transpose_b == 1 && is_complex(sb.type)) {
    if (const int failed = copy_b.make(b, right); failed != 0) return failed;
  }

  if (const int failed = c.open(memory, c_number, write_attribute(c_number)); failed != 0) return failed;
  if (!c.exists()) {
    int rows = sa.rows, columns = sa.columns;
    if (op.product) {
      rows = op.transpose_a == 1 ? sa.columns : sa.rows;
      columns = op.transpose_b == 1 ? sb.rows : sb.columns;
    }
    if (const int failed = create_matrix(memory, c_number, sa.type, sa.form, rows, columns); failed != 0) {
      return failed;
    }
  }
  int result = ask(memory, c_number);
  int status = 0;
  if (op.product) {
    const int reserved = 0;
    hlmult(memory, &left, &right, &result, &op.transpose_a, &op.transpose_b, &reserved, &op.flag, &status);
  } else {
    hladd(memory, &result, &left, &op.flag, &status);
  }
  if (status != 0) return st::kStoreFailure;
  int failed = copy_a.remove();
  if (failed == 0) failed = copy_b.remove();
  for (Matrix* m : {&a, &b, &c}) {
    if (const int released = m->release(); failed == 0) failed = released;
  }
  return failed;
}

int dot_columns(int* memory, float scale, int a_number, int b_number, int c_number, bool& kernel_failed) {
  WorkBlocks blocks;
  Matrix a, b;
  if (const int code = a.open(memory, a_number, read_attribute(a_number)); code != 0) return code;
  if (const int code = b.open(memory, b_number, read_attribute(b_number)); code != 0) return code;
  if (!a.exists() || !b.exists() || ask(memory, c_number) != -1) return st::kStoreFailure;
  const Attributes sa = a.attributes(), sb = b.attributes();
  if (sa.rows != sb.rows || sa.columns != sb.columns || sa.type != sb.type || sa.form != sb.form) {
    return st::kStoreFailure;
  }
  if (const int code = create_matrix(memory, c_number, sa.type, sa.form, 1, sa.columns); code != 0) return code;
  const long words = static_cast<long>(sa.rows) * words_per_value(sa.type);
  float* x = blocks.take(words);
  float* y = blocks.take(words);
  if (x == nullptr || y == nullptr) return st::kWorkStoreExhausted;
  int ha = a.handle(), hb = b.handle(), hc = ask(memory, c_number);
  const int one = 1, leading = sa.rows > 1 ? sa.rows : 1;
  double r[2] = {};  // one value of any data type
  for (int k = 1; k <= sa.columns; ++k) {
    int code = 0;
    hmgets(memory, &ha, &one, &sa.rows, &k, &one, x, &leading, &code);
    if (code == 0) hmgets(memory, &hb, &one, &sa.rows, &k, &one, y, &leading, &code);
    if (code != 0) return st::kStoreFailure;
    int flag = 0;
    DUADOT(x, x, x, x, y, y, y, y, r, r, r, r, &sa.rows, &sa.type, &flag);
    if (flag == 0) DUASCAL(r, r, r, r, &one, &sa.type, &scale, &flag);
    if (flag != 0) {
      kernel_failed = true;
      return flag;
    }
    hmputs(memory, &hc, &one, &one, &k, &one, r, &one, &code);
    if (code != 0) return st::kStoreFailure;
  }
  const int released_a = a.release(), released_b = b.release();
  return released_a != 0 ? released_a : released_b;
}

int magnitudes(int* memory, int a_number, int b_number) {
  WorkBlocks blocks;
  Matrix a;
  if (const int code = a.open(memory, a_number, read_attribute(a_number)); code != 0) return code;
  if (!a.exists() || a.attributes().type != kComplexSingle) return st::kStoreFailure;
  const Attributes sa = a.attributes();
  bool exists = false;
  Attributes sb;
  if (const int code = matrix_info(memory, b_number, exists, sb); code != 0) return code;
  if (!exists || sb.rows != sa.rows || sb.columns != sa.columns) {
    if (const int code = kill_matrix(memory, b_number, false); code != 0) return code;
    if (const int code = create_matrix(memory, b_number, kRealSingle, sa.form, sa.rows, sa.columns); code != 0) {
      return code;
    }
    sb = {kRealSingle, sa.form, sa.rows, sa.columns};
  }
  if (sb.form != sa.form || sb.type != kRealSingle) return st::kStoreFailure;
  Matrix b;
  if (const int code = b.open(memory, b_number, write_attribute(b_number)); code != 0) return code;
  b.forget();  // B stays open for the caller
  float* row = blocks.take(2L * sa.columns);
  if (row == nullptr) return st::kWorkStoreExhausted;
  int ha = a.handle(), hb = ask(memory, b_number);
  const int one = 1, which = 1, form = 2, unit = 0;
  for (int i = 1; i <= sa.rows; ++i) {
    int code = 0;
    hmgets(memory, &ha, &i, &one, &one, &sa.columns, row, &one, &code);
    if (code != 0) return st::kStoreFailure;
    DUACCMP(&sa.columns, &which, &form, &unit, row, row);
    hmputs(memory, &hb, &i, &one, &one, &sa.columns, row, &one, &code);
    if (code != 0) return st::kStoreFailure;
  }
  return a.release();
}

// Tolerances of the real value search.
constexpr float kAbsoluteTolerance = 0.0009999999f;
constexpr float kRelativeTolerance = 9.9999e-6f;
constexpr float kSmallestDivisor = 1e-10f;

// Position (from 1) of a real target among values: the first match, else
// the last candidate, else 0.
int find_real(const float* values, int count, float target) {
  int position = 0;
  for (int i = 0; i < count; ++i) {
    const float v = values[i];
    const float d = std::fabs(v - target);
    const float w = std::fabs(static_cast<double>(v)) <= 1e-10 ? kSmallestDivisor : v;
    const float q = d / std::fabs(w);
    if (d <= kAbsoluteTolerance || q <= kRelativeTolerance) position = i + 1;
    if (d < kAbsoluteTolerance && q < kRelativeTolerance) return i + 1;
  }
  return position;
}

int search(int* memory, int number, int direction, int index, int int_target, float real_target, int type,
           int* position) {
  WorkBlocks blocks;
  Matrix m;
  if (const int code = m.open(memory, number, 1); code != 0) return code;
  if (!m.exists()) return st::kOk;
  const Attributes a = m.attributes();
  if (direction != 1 && direction != 2) return st::kStoreFailure;
  const int count = direction == 1 ? a.columns : a.rows;
  const bool integers = type == kInteger && a.type == kInteger;
  const bool reals = type == kRealSingle && (a.type == kRealSingle || a.type == kRealDouble);
  if (!integers && !reals) return st::kStoreFailure;
  float* values = blocks.take(static_cast<long>(count) * words_per_value(a.type));
  if (values == nullptr) return st::kWorkStoreExhausted;
  int handle = m.handle(), code = 0;
  const int one = 1, leading = count > 1 ? count : 1;
  if (direction == 1) {
    hmgets(memory, &handle, &index, &one, &one, &count, values, &one, &code);
  } else {
    hmgets(memory, &handle, &one, &count, &index, &one, values, &leading, &code);
  }
  if (code != 0) return st::kStoreFailure;
  int found = 0;
  if (integers) {
    for (int i = 0; i < count && found == 0; ++i) {
      if (vorsk::kernels::load<int>(values, i) == int_target) found = i + 1;
    }
  } else {
    if (a.type == kRealDouble) {
      const int from = kRealDouble, to = kRealSingle;
      int flag = 0;
      DUACONV(values, values, values, values, &from, &to, &count, &flag);
    }
    found = find_real(values, count, real_target);
  }
  if (const int released = m.release(); released != 0) return released;
  if (found == 0) return st::kValueNotFound;
  *position = found;
  return st::kOk;
}

// ---- real table by complex response -------------------------------------------

// Columns of d that one pass over b sums at once, and the floats of each
// column's line chunk held in registers.
constexpr int kPanelColumns = 6;
using PanelLines = float __attribute__((vector_size(8 * sizeof(float))));

// d (the `L` floats of `columns` columns, leading ld) += b (L floats x k,
// leading b_stride) times a (columns x k, leading a_leading) transposed,
// 16 floats of the columns at a time in registers; each term one
// multiplication and one addition, every column's terms in the order of k.
template <int columns>
[[gnu::always_inline]] inline void panel_columns(long L, int k, const float* b, long b_stride, const float* a,
                                                 int a_leading, float* d, int ld, bool first) {
  long f = 0;
  for (; f + 16 <= L; f += 16) {
    PanelLines low[columns], high[columns];
#pragma GCC unroll 8
    for (int c = 0; c < columns; ++c) {
      if (first) {
        low[c] = PanelLines{};
        high[c] = PanelLines{};
      } else {
        std::memcpy(&low[c], d + static_cast<long>(c) * ld + f, sizeof(PanelLines));
        std::memcpy(&high[c], d + static_cast<long>(c) * ld + f + 8, sizeof(PanelLines));
      }
    }
    for (int j = 0; j < k; ++j) {
      PanelLines x, y;
      std::memcpy(&x, b + j * b_stride + f, sizeof x);
      std::memcpy(&y, b + j * b_stride + f + 8, sizeof y);
      const float* weights = a + static_cast<long>(j) * a_leading;
#pragma GCC unroll 8
      for (int c = 0; c < columns; ++c) {
        low[c] += weights[c] * x;
        high[c] += weights[c] * y;
      }
    }
#pragma GCC unroll 8
    for (int c = 0; c < columns; ++c) {
      std::memcpy(d + static_cast<long>(c) * ld + f, &low[c], sizeof(PanelLines));
      std::memcpy(d + static_cast<long>(c) * ld + f + 8, &high[c], sizeof(PanelLines));
    }
  }
  for (; f < L; ++f) {
    for (int c = 0; c < columns; ++c) {
      float sum = first ? 0.0f : d[static_cast<long>(c) * ld + f];
      for (int j = 0; j < k; ++j) sum += a[c + static_cast<long>(j) * a_leading] * b[j * b_stride + f];
      d[static_cast<long>(c) * ld + f] = sum;
    }
  }
}

// A table of a few rows by a block of response lines: one streaming pass
// over b for each six rows, b read where it lies (a library product would
// first copy the whole block for a product six columns wide).
void few_rows_panel(long L, int r, int k, const float* b, long b_stride, const float* a, int a_leading, float* d,
                    int ld, bool first) {
  for (int c0 = 0; c0 < r; c0 += kPanelColumns) {
    const float* at = a + c0;
    float* to = d + static_cast<long>(c0) * ld;
    switch (std::min(kPanelColumns, r - c0)) {
      case 6: panel_columns<6>(L, k, b, b_stride, at, a_leading, to, ld, first); break;
      case 5: panel_columns<5>(L, k, b, b_stride, at, a_leading, to, ld, first); break;
      case 4: panel_columns<4>(L, k, b, b_stride, at, a_leading, to, ld, first); break;
      case 3: panel_columns<3>(L, k, b, b_stride, at, a_leading, to, ld, first); break;
      case 2: panel_columns<2>(L, k, b, b_stride, at, a_leading, to, ld, first); break;
      default: panel_columns<1>(L, k, b, b_stride, at, a_leading, to, ld, first); break;
    }
  }
}

// Tables of up to this many rows take the streaming pass.
constexpr int kFewRows = 2 * kPanelColumns;

// d (2 lines x r, leading ld) += b (2 lines x k real: the complex lines x k
// with leading `b_leading` complex values) times a (r x k, leading a_leading)
// transposed.
void real_panel(int lines, int r, int k, const float* b, int b_leading, const float* a, int a_leading, float* d,
                int ld, bool first) {
  if (r <= kFewRows) {
    vorsk::kernels::run_vectorised(
        [&] { few_rows_panel(2L * lines, r, k, b, 2L * b_leading, a, a_leading, d, ld, first); });
    return;
  }
#ifdef ZORBIN_HAVE_CBLAS
  cblas_sgemm(CblasColMajor, CblasNoTrans, CblasTrans, 2 * lines, r, k, 1.0f, b, 2 * b_leading, a, a_leading,
              first ? 0.0f : 1.0f, d, ld);
#else
  for (int i = 0; i < r; ++i) {
    float* column = d + static_cast<long>(i) * ld;
    if (first) std::fill_n(column, 2 * lines, 0.0f);
    for (int j = 0; j < k; ++j) {
      const float f = a[i + static_cast<long>(j) * a_leading];
      const float* x = b + 2L * j * b_leading;
      for (int l = 0; l < 2 * lines; ++l) column[l] += f * x[l];
    }
  }
#endif
}

// result (r x n complex) := product transposed, or += when `add`; the
// product (n x r complex) is read column by column, the result written line
// by line.
void add_transposed(const float* product, long n, int r, float* result, bool add) {
  for (long l = 0; l < n; ++l) {
    float* to = result + 2L * r * l;
    const float* from = product + 2 * l;
    for (int i = 0; i < r; ++i, to += 2, from += 2 * n) {
      if (add) {
        to[0] += from[0];
        to[1] += from[1];
      } else {
        std::copy_n(from, 2, to);
      }
    }
  }
}

// What the real product returns when it leaves the product to the library.
constexpr int kNotTaken = -1;

// The real parts of an A held as complex values into `table` (r x m); false
// when one of its imaginary parts is not zero.
bool real_parts(const float* pairs, long count, float* table) {
  for (long i = 0; i < count; ++i) {
    if (pairs[2 * i + 1] != 0.0f) return false;
    table[i] = pairs[2 * i];
  }
  return true;
}

// C := C + A B transposed for a complex single B (n x m) and an A (r x m)
// whose values are real: a real single A, or a complex single one whose
// imaginary parts are all zero (the per-mode tables of a frequency event
// hold real mode shapes as complex values). C (r x n) is complex single,
// created when absent. B is read where the store holds it, as the real
// (2n x m) matrix of its real and imaginary parts, so that one real product
// per piece gives both parts of the result: a quarter of the work of the
// complex product (half of that of the complex product of a real A made
// complex), and no copy of B. Returns 0, 5310, or kNotTaken when A has an
// imaginary part or the work store cannot hold the buffers (nothing is
// changed then).
int add_real_by_complex(int* memory, const Matrix& a, const Matrix& b, int c_number) {
  const Attributes sa = a.attributes(), sb = b.attributes();
  if (sa.columns != sb.columns) return st::kStoreFailure;
  const int r = sa.rows, m = sa.columns, n = sb.rows;
  const bool complex_a = sa.type == kComplexSingle;
  WorkBlocks blocks;
  const long values = static_cast<long>(r) * m;
  float* table = blocks.take(values);
  float* pairs = complex_a ? blocks.take(2 * values) : nullptr;
  // The result transposed, B A^T: n x r complex, or (2n x r) real with the
  // real and imaginary parts of each line one above the other.
  float* product = blocks.take(2L * n * r);
  float* result = blocks.take(2L * r * n);
  if (table == nullptr || (complex_a && pairs == nullptr) || product == nullptr || result == nullptr) {
    return kNotTaken;
  }
  if (complex_a) {
    if (const int failed = transfer(memory, a, false, 1, r, 1, m, r, kComplexSingle, pairs); failed != 0) {
      return failed;
    }
    if (!real_parts(pairs, values, table)) return kNotTaken;
  } else if (const int failed = transfer(memory, a, false, 1, r, 1, m, r, kRealSingle, table); failed != 0) {
    return failed;
  }

  Matrix c;
  if (const int failed = c.open(memory, c_number, write_attribute(c_number)); failed != 0) return failed;
  const bool created = !c.exists();
  if (created) {
    if (const int failed = create_matrix(memory, c_number, kComplexSingle, sb.form, r, n); failed != 0) return failed;
    if (const int failed = c.open(memory, c_number, write_attribute(c_number)); failed != 0) return failed;
    if (!c.exists()) return st::kStoreFailure;
  }
  const Attributes sc = c.attributes();
  if (sc.type != kComplexSingle || sc.rows != r || sc.columns != n) return st::kStoreFailure;
  if (r == 0 || n == 0 || m == 0) return c.release();

  for (int l0 = 1; l0 <= n;) {
    int lines = n - l0 + 1;
    for (int k0 = 1; k0 <= m;) {
      View piece;
      if (const int failed = view(memory, b, l0, k0, piece); failed != 0) return failed;
      lines = std::min(lines, piece.rows);
      const int k = std::min(piece.columns, m - k0 + 1);
      real_panel(lines, r, k, static_cast<const float*>(piece.values), piece.leading,
                 table + static_cast<long>(k0 - 1) * r, r, product + 2L * (l0 - 1), 2 * n, k0 == 1);
      k0 += k;
    }
    l0 += lines;
  }
  // A new result reads as zero: the product is its value.
  if (!created) {
    if (const int failed = transfer(memory, c, false, 1, r, 1, n, r, kComplexSingle, result); failed != 0) {
      return failed;
    }
  }
  add_transposed(product, n, r, result, !created);
  if (const int failed = transfer(memory, c, true, 1, r, 1, n, r, kComplexSingle, result); failed != 0) {
    return failed;
  }
  return c.release();
}

// The product of real values by a complex B when A's values are real and B
// is complex single; else (or when the work store is short) the library's
// product, with a real single A made complex first.
int product_transposed(int* memory, int a_number, int b_number, int c_number) {
  // The library's transpose is plain, so the product needs no copy of B.
  constexpr int kAddProductTransposed = 13;
  Matrix a, b;
  if (const int failed = a.open(memory, a_number, read_attribute(a_number)); failed != 0) return failed;
  if (const int failed = b.open(memory, b_number, read_attribute(b_number)); failed != 0) return failed;
  if (!a.exists() || !b.exists()) return st::kStoreFailure;
  const int a_type = a.attributes().type;
  if ((a_type == kRealSingle || a_type == kComplexSingle) && b.attributes().type == kComplexSingle &&
      a.attributes().form == b.attributes().form) {
    const int code = add_real_by_complex(memory, a, b, c_number);
    if (code != kNotTaken) {
      const int released_a = a.release(), released_b = b.release();
      return code != 0 ? code : released_a != 0 ? released_a : released_b;
    }
    if (const int failed = a.release(); failed != 0) return failed;
    if (const int failed = b.release(); failed != 0) return failed;
    if (a_type == kRealSingle) {
      int status = 0;
      DUHDATY(memory, &a_number, &b_number, &status);
      if (status != 0) return st::kStoreFailure;
    }
  } else {
    if (const int failed = a.release(); failed != 0) return failed;
    if (const int failed = b.release(); failed != 0) return failed;
  }
  return multiply(memory, a_number, kAddProductTransposed, b_number, c_number, false);
}

}  // namespace

namespace vorsk::store {

int add_product_transposed(int* memory, int a, int b, int c) { return product_transposed(memory, a, b, c); }

}  // namespace vorsk::store

extern "C" {

void DUHMATH(int* memory, const int* a, const int* operation, const int* b, const int* c, int* status) {
  *status = st::kOk;
  fail_own("DUHMATH", multiply(memory, *a, *operation, *b, *c), status);
}

void DUHMDOT(int* memory, const float* scale, const int* a, const int* b, const int* c, int* status) {
  *status = st::kOk;
  bool kernel_failed = false;
  const int code = dot_columns(memory, *scale, *a, *b, *c, kernel_failed);
  fail("DUHMDOT", kernel_failed ? st::kCalleeCode : st::kOwnCode, code, status);
}

void DUHFMAG(int* memory, const int* /*unread*/, const int* a, const int* b, int* status) {
  *status = st::kOk;
  fail_own("DUHFMAG", magnitudes(memory, *a, *b), status);
}

void DUHNVAL(int* memory, const int* number, const int* direction, const int* index, const int* int_target,
             const float* real_target, const void* /*unread*/, const int* type, int* position, int* status) {
  *status = st::kOk;
  const int code = search(memory, *number, *direction, *index, *int_target, *real_target, *type, position);
  // A value that is not there is a plain answer that callers test, not a failure.
  if (code == st::kValueNotFound) {
    *status = code;
  } else {
    fail_own("DUHNVAL", code, status);
  }
}

}  // extern "C"
