// Conversion of stored complex frequency matrices between displacement,
// velocity and acceleration (derivative orders 0, 1, 2), row by row with the
// frequencies of an abscissa matrix.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

using namespace vorsk::store;
namespace st = vorsk::status;

namespace {

// Rows moved per pass: the first kBlockRows floats of the work block hold one pass's frequencies,
// and the complex values of those rows follow them.
constexpr int kBlockRows = 32;
// Floor for omega in the dividing conversions, so a tiny positive frequency gives a large finite
// factor: f = 1e-8 gives omega of about 6.3e-8, which is raised to 1e-6, so 1/w^2 becomes 1e12.
constexpr float kSmallestOmega = 1e-6f;

enum class Conversion {
  kNone,
  // frequency responses: complex factors
  kMinusInverseOmegaSquared,  // -1/w^2
  kInverseIOmega,             // 1/(iw)
  kIOmega,                    // iw
  kMinusOmegaSquared,         // -w^2
  // power spectral densities: real factors
  kInverseOmega4,             // 1/w^4
  kInverseOmega2,             // 1/w^2
  kOmega2,                    // w^2
  kOmega4,                    // w^4
  kMinusInverseOmega2,        // -1/w^2
};

// Maps frequency-response derivative orders (0 displacement, 1 velocity, 2 acceleration) to a
// factor; equal orders or orders outside 0..2 give kNone, which convert_order rejects. For
// example, 2 to 1 divides by iw.
Conversion response_conversion(int from, int to) {
  if (from == 2 && to == 0) return Conversion::kMinusInverseOmegaSquared;
  if ((from == 2 && to == 1) || (from == 1 && to == 0)) return Conversion::kInverseIOmega;
  if ((from == 1 && to == 2) || (from == 0 && to == 1)) return Conversion::kIOmega;
  if (from == 0 && to == 2) return Conversion::kMinusOmegaSquared;
  return Conversion::kNone;
}

// Power spectral densities scale by the squared magnitude of the response factor, so every factor
// here is real; only this map accepts the target order -1, and only from 2.
Conversion psd_conversion(int from, int to) {
  if (from == 2 && to == 0) return Conversion::kInverseOmega4;
  if ((from == 2 && to == 1) || (from == 1 && to == 0)) return Conversion::kInverseOmega2;
  if ((from == 1 && to == 2) || (from == 0 && to == 1)) return Conversion::kOmega2;
  if (from == 0 && to == 2) return Conversion::kOmega4;
  if (from == 2 && to == -1) return Conversion::kMinusInverseOmega2;
  return Conversion::kNone;
}

// These conversions divide by omega, so convert_row treats non-positive frequencies and near-zero
// omega specially for them.
bool divides(Conversion c) {
  return c == Conversion::kMinusInverseOmegaSquared || c == Conversion::kInverseIOmega ||
         c == Conversion::kInverseOmega4 || c == Conversion::kInverseOmega2 || c == Conversion::kMinusInverseOmega2;
}

// Applies the conversion at frequency f to `count` complex values (re, im pairs)
// that lie `stride` pairs apart.
void convert_row(Conversion c, float f, float* values, int count, int stride) {
  float omega = vorsk::kernels::kTwoPi * f;
  if (divides(c)) {
    // A dividing conversion has no finite value at f <= 0, so the whole row is set to zero
    // instead.
    if (f <= 0.0f) {
      for (int j = 0; j < count; ++j) values[2 * j * stride] = values[2 * j * stride + 1] = 0.0f;
      return;
    }
    if (omega <= kSmallestOmega) omega = kSmallestOmega;
  }
  const float omega2 = omega * omega;
  float scale = 1.0f;
  switch (c) {
    case Conversion::kMinusInverseOmegaSquared: scale = -1.0f / omega2; break;
    case Conversion::kMinusOmegaSquared:
      scale = -static_cast<float>(std::pow(static_cast<double>(omega), 2.0));
      break;
    case Conversion::kInverseOmega4: scale = 1.0f / (omega2 * omega2); break;
    case Conversion::kInverseOmega2: scale = 1.0f / omega2; break;
    case Conversion::kOmega2: scale = omega2; break;
    case Conversion::kOmega4: scale = omega2 * omega2; break;
    case Conversion::kMinusInverseOmega2: scale = -1.0f / omega2; break;
    default: break;
  }
  for (int j = 0; j < count; ++j) {
    float* y = values + 2 * j * stride;
    const float re = y[0], im = y[1];
    switch (c) {
      // (re + i im) / (iw) = (im - i re) / w.
      case Conversion::kInverseIOmega:
        y[0] = im / omega;
        y[1] = -re / omega;
        break;
      // iw (re + i im) = -w im + i w re.
      case Conversion::kIOmega:
        y[0] = -omega * im;
        y[1] = omega * re;
        break;
      default:
        y[0] = scale * re;
        y[1] = scale * im;
        break;
    }
  }
}

int convert_order(int* memory, int x_number, int a_number, int c_number, Conversion conversion) {
  WorkBlocks blocks;
  Matrix a;
  if (const int code = a.open(memory, a_number, read_attribute(a_number)); code != 0) return code;
  if (!a.exists()) return st::kOk;
  const Attributes sa = a.attributes();
  // Only single-precision complex A is converted; an absent A is not an error and leaves C
  // untouched.
  if (sa.type != kComplexSingle || conversion == Conversion::kNone) return st::kStoreFailure;

  bool c_exists = false;
  Attributes sc;
  if (const int code = matrix_info(memory, c_number, c_exists, sc); code != 0) return code;
  // An existing C is accepted without any conversion, as long as either its row count or its
  // column count equals A's.
  if (c_exists) {
    // An existing result is kept as it is.
    return sc.rows == sa.rows || sc.columns == sa.columns ? st::kOk : st::kStoreFailure;
  }
  Matrix x;
  if (const int code = x.open(memory, x_number, read_attribute(x_number)); code != 0) return code;
  // X holds one real frequency per row of A, read from its first column.
  if (!x.exists() || x.attributes().rows != sa.rows || x.attributes().type != kRealSingle) {
    return st::kStoreFailure;
  }
  float* block = blocks.take(32L + 128L * sa.columns);
  if (block == nullptr) return st::kWorkStoreExhausted;
  // The result is created only once the conversion can run, so that a
  // failure never leaves an empty result that would later pass as computed.
  if (const int code = create_matrix(memory, c_number, sa.type, sa.form, sa.rows, sa.columns); code != 0) {
    return code;
  }
  float* frequencies = block;
  float* values = block + kBlockRows;
  int hx = x.handle(), ha = a.handle(), hc = ask(memory, c_number);
  const int one = 1;
  // Rows go in passes of at most kBlockRows: with 70 rows, the passes start at rows 1, 33 and 65
  // and move 32, 32 and 6 rows.
  for (int first = 1; first <= sa.rows; first += kBlockRows) {
    const int rows = std::min(kBlockRows, sa.rows - first + 1);
    int code = 0;
    hmgets(memory, &hx, &first, &rows, &one, &one, frequencies, &rows, &code);
    // Columns 1..columns of these rows are read with leading dimension `rows`, so the value of row
    // i in column j is pair i + j * rows.
    if (code == 0) hmgets(memory, &ha, &first, &rows, &one, &sa.columns, values, &rows, &code);
    if (code != 0) return st::kStoreFailure;
    // Because of that layout, row i starts at pair i and its values lie `rows` pairs apart.
    for (int i = 0; i < rows; ++i) convert_row(conversion, frequencies[i], values + 2 * i, sa.columns, rows);
    hmputs(memory, &hc, &first, &rows, &one, &sa.columns, values, &rows, &code);
    if (code != 0) return st::kStoreFailure;
  }
  // Returns the first nonzero release code, checking X before A.
  const int released_x = x.release(), released_a = a.release();
  return released_x != 0 ? released_x : released_a;
}

// ask answers -1 for a matrix that is not in the store.
bool exists(int* memory, int number) { return ask(memory, number) != -1; }

// Takes the first existing matrix among d, q and v, in that order, as the source and derives the
// wanted other two from it through DUHORDF with the frequencies of X. Steps run in list order and
// stop at the first nonzero status; when none of the three exists, the call fails.
int complete_triple(int* memory, int x, int d_wish, int v_wish, int q_wish, int d, int v, int q) {
  if (!exists(memory, x)) return st::kStoreFailure;
  struct Step {
    bool wanted;
    int source, target, from, to;
  };
  auto run = [&](std::initializer_list<Step> steps) {
    for (const Step& s : steps) {
      if (!s.wanted) continue;
      int status = 0;
      DUHORDF(memory, &x, &s.source, &s.target, &s.from, &s.to, &status);
      if (status != 0) return status;
    }
    return static_cast<int>(st::kOk);
  };
  if (exists(memory, d)) return run({{v_wish > 0, d, v, 0, 1}, {q_wish >= 1, d, q, 0, 2}});
  if (exists(memory, q)) return run({{v_wish > 0, q, v, 2, 1}, {d_wish >= 1, q, d, 2, 0}});
  if (exists(memory, v)) return run({{d_wish > 0, v, d, 1, 0}, {q_wish >= 1, v, q, 1, 2}});
  return st::kStoreFailure;
}

}  // namespace

extern "C" {

// Frequency-response order conversion of A into a new C; an unsupported order pair fails inside
// convert_order.
void DUHORDF(int* memory, const int* x, const int* a, const int* c, const int* from, const int* to, int* status) {
  *status = st::kOk;
  fail_own("DUHORDF", convert_order(memory, *x, *a, *c, response_conversion(*from, *to)), status);
}

// Same as DUHORDF, but with the real power-spectral-density factors.
void DUHORDR(int* memory, const int* x, const int* a, const int* c, const int* from, const int* to, int* status) {
  *status = st::kOk;
  fail_own("DUHORDR", convert_order(memory, *x, *a, *c, psd_conversion(*from, *to)), status);
}

void DUHMODR(int* memory, const int* x, const int* displacement, const int* velocity, const int* acceleration,
             const int* d, const int* v, const int* q, int* status) {
  *status = st::kOk;
  const int code = complete_triple(memory, *x, *displacement, *velocity, *acceleration, *d, *v, *q);
  // Passes the status of the DUHORDF calls on through fail_callee, where DUHORDF and DUHORDR
  // report their own codes with fail_own.
  fail_callee("DUHMODR", code, status);
}

}  // extern "C"
