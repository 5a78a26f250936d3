// Interpolation of function data between two points (real and complex
// ordinates) and along a whole real curve, in one of four axis scalings.
#include <cmath>

#include "base/base.hpp"
#include "kernels/kernels.hpp"

namespace {

using namespace vorsk::kernels;
namespace st = vorsk::status;
using Index = std::ptrdiff_t;

// Interpolation schemes.
constexpr int kLogLogDefault = 0;  // taken as log-log
constexpr int kLogLog = 1;
constexpr int kLinear = 2;
constexpr int kLinearLog = 3;  // linear abscissa, logarithmic ordinate
constexpr int kLogLinear = 4;  // logarithmic abscissa, linear ordinate

// Stand-in for an exact zero under the logarithm of an abscissa, and for an
// interval of zero length.
constexpr float kTinyLog = 1e-12f;

// Tolerance of the complex interpolation.
constexpr double kTolerance = 1e-10;

void fail(const char* routine, int kind, int code, int* status) { report_routine_error(routine, &kind, &code, status); }

float log_of(float v) { return std::log(v == 0.0f ? kTinyLog : v); }

// One interval of the real interpolation in the scaling of its scheme.
struct RealInterval {
  int scheme;
  float delta;        // interval length in the scaled abscissa
  float left, right;  // ordinates in the scaled ordinate (logs for 1, 3)
  float origin;       // scaled left abscissa (log for 1, 4)
  // A logarithmic ordinate with an end at 0: the line in the logarithms falls
  // without bound toward that end, so every point strictly inside is 0 (the
  // limit as the end goes to 0, whatever the unit of the ordinates).
  bool zero_inside = false;
};

// Scales the interval for the scheme; returns 0 or the status code.
int prepare_real(int scheme, float x1, float x2, float y1, float y2, RealInterval& iv) {
  iv.scheme = scheme == kLogLogDefault ? kLogLog : scheme;
  iv.left = y1;
  iv.right = y2;
  iv.origin = x1;
  switch (iv.scheme) {
    case kLinear:
      iv.delta = x2 - x1;
      if (iv.delta < 0.0f) return st::kUnsupported;
      if (iv.delta == 0.0f) iv.delta = kTinyLog;
      return st::kOk;
    case kLinearLog:
      if (y1 < 0.0f || y2 < 0.0f) return st::kUnsupported;
      iv.zero_inside = y1 == 0.0f || y2 == 0.0f;
      iv.left = std::log(y1);
      iv.right = std::log(y2);
      iv.delta = x2 - x1;
      return iv.delta > 0.0f ? st::kOk : st::kUnsupported;
    case kLogLinear:
      if (x1 < 0.0f || x2 < 0.0f) return st::kUnsupported;
      iv.origin = log_of(x1);
      iv.delta = log_of(x2) - iv.origin;
      return iv.delta > 0.0f ? st::kOk : st::kUnsupported;
    case kLogLog:
      if (x1 < 0.0f || x2 < 0.0f) return st::kNegativeAbscissaInternal;
      if (y1 < 0.0f || y2 < 0.0f) return st::kNegativeOrdinateInternal;
      iv.origin = log_of(x1);
      iv.zero_inside = y1 == 0.0f || y2 == 0.0f;
      iv.left = std::log(y1);
      iv.right = std::log(y2);
      iv.delta = log_of(x2) - iv.origin;
      if (iv.delta < 0.0f) return st::kUnsupported;
      if (iv.delta == 0.0f) iv.delta = kTinyLog;
      return st::kOk;
    default: return st::kUnsupported;
  }
}

float interpolate_real(const RealInterval& iv, float x) {
  if (iv.zero_inside) return 0.0f;
  switch (iv.scheme) {
    case kLinear: return (x - iv.origin) * (iv.right - iv.left) / iv.delta + iv.left;
    case kLinearLog: return std::exp((x - iv.origin) * (iv.right - iv.left) / iv.delta + iv.left);
    case kLogLinear: return (std::log(x) - iv.origin) * (iv.right - iv.left) / iv.delta + iv.left;
    default: return std::exp((std::log(x) - iv.origin) * (iv.right - iv.left) / iv.delta + iv.left);
  }
}

// Interpolates n points in [x1, x2]; returns 0 or the status code of the
// first failure (results before it stay written).
int lint2(float x1, float x2, float y1, float y2, const float* xq, float* yq, int n, int scheme) {
  RealInterval iv;
  if (const int code = prepare_real(scheme, x1, x2, y1, y2, iv); code != st::kOk) return code;
  for (Index i = 0; i < n; ++i) {
    const float x = xq[i];
    if (x < x1 || x > x2) return st::kUnsupported;
    yq[i] = x == x1 ? y1 : x == x2 ? y2 : interpolate_real(iv, x);
  }
  return st::kOk;
}

// An ordinate with no finite logarithm: exactly zero (or not finite). No
// threshold here: ordinates carry units, and a spectral density of 1e-14 is as
// real as one of 1.
bool is_zero(cplx_t z) { return z.re == 0.0f && z.im == 0.0f; }
bool is_finite(cplx_t z) { return std::isfinite(z.re) && std::isfinite(z.im); }
bool no_log(cplx_t z) { return is_zero(z) || !std::isfinite(log_abs(z)); }

// Logarithm of an abscissa of the complex interpolation; one at or below
// `near` (0 for scheme 4, the tolerance for scheme 1) is taken as 1e-12.
float end_log(float x, double near) { return std::log(x <= near ? kTinyLog : x); }

int lint5(float x1, float x2, cplx_t y1, cplx_t y2, const float* xq, float* yq, int n, int scheme) {
  if (scheme == kLogLogDefault) scheme = kLogLog;
  if (scheme < kLogLog || scheme > kLogLinear) return st::kUnsupported;
  // An interval shorter than about 1e-4 gives y1 wherever the scheme does not
  // reach.
  if (static_cast<double>(x2 - x1) <= static_cast<double>(1e-4f) + kTolerance)
    for (Index i = 0; i < n; ++i) set_pair(yq, i, y1);

  const bool log_x = scheme == kLogLog || scheme == kLogLinear;
  const bool log_y = scheme == kLogLog || scheme == kLinearLog;
  // Ends that count as 0 under the abscissa logarithm: exactly 0 (scheme 4)
  // or within the tolerance (scheme 1).
  const double near = scheme == kLogLog ? kTolerance : 0.0;
  cplx_t left = y1, right = y2;
  float origin = x1, delta = x2 - x1;
  // Log-log toward an end that is exactly 0: the line in the logarithms falls
  // without bound toward that end, so every point strictly inside the interval
  // is 0 (the limit as the end goes to 0, whatever the unit of the ordinates).
  // An end that is not finite has no such limit: it goes through the
  // logarithms and leaves the inner points not finite.
  bool zero_inside = false;
  if (scheme == kLinearLog) {
    if (no_log(y1) || no_log(y2)) return st::kUnsupported;
    left = complex_log(y1);
    right = complex_log(y2);
  } else if (scheme == kLogLinear) {
    if (x1 < 0.0f || x2 < 0.0f) return st::kUnsupported;
  } else if (scheme == kLogLog) {
    if (x1 < -kTolerance || x2 < -kTolerance) return st::kUnsupported;
    zero_inside = (is_zero(y1) || is_zero(y2)) && is_finite(y1) && is_finite(y2);
    if (!zero_inside) {
      left = complex_log(y1);
      right = complex_log(y2);
    }
  }
  if (log_x) {
    origin = end_log(x1, near);
    delta = end_log(x2, near) - origin;
  }
  if (std::fabs(delta) <= kTolerance) delta = kTinyLog;
  else if (delta < 0.0f) return st::kUnsupported;

  const double slack = scheme == kLogLog ? kTolerance : 0.0;
  const cplx_t rise = subtract(right, left);
  for (Index i = 0; i < n; ++i) {
    const float x = xq[i];
    if (x < x1 - slack || x > x2 + slack) return st::kUnsupported;
    cplx_t y;
    if (std::fabs(x - x1) <= kTolerance) {
      y = y1;
    } else if (std::fabs(x - x2) <= kTolerance) {
      y = y2;
    } else if (zero_inside) {
      y = cplx_t{0.0f, 0.0f};
    } else {
      const float t = log_x ? end_log(x, near) - origin : x - x1;
      const cplx_t t_c{t, 0.0f};
      const cplx_t d = divide(multiply_ref(rise, t_c), cplx_t{delta, 0.0f});
      y = log_y ? complex_exp(add(d, left)) : add(d, y1);
    }
    set_pair(yq, i, y);
  }
  return st::kOk;
}

}  // namespace

extern "C" {

void DULINT2(const float* x1, const float* x2, const float* y1, const float* y2, const float* xq, float* yq,
             const int* n, const int* scheme, int* status) {
  *status = st::kOk;
  if (const int code = lint2(*x1, *x2, *y1, *y2, xq, yq, *n, *scheme); code != st::kOk)
    fail("DULINT2", st::kOwnCode, code, status);
}

void DULINT5(const float* x1, const float* x2, const float* y1, const float* y2, const float* xq, float* yq,
             const int* n, const int* scheme, int* status) {
  *status = st::kOk;
  if (const int code = lint5(*x1, *x2, pair_at(y1, 0), pair_at(y2, 0), xq, yq, *n, *scheme); code != st::kOk)
    fail("DULINT5", st::kOwnCode, code, status);
}

void DUINTP2(const float* x, const float* y, const float* xq, float* yq, const int* nc, const int* nq,
             const int* type, const int* scheme, int* status) {
  *status = st::kOk;
  const int t = *type;
  if (t == kInteger || t == 3 || t == kRealDouble || t == kComplexSingle || t == kComplexDouble) {
    fail("DUINTP2", st::kOwnCode, st::kUnsupported, status);
    return;
  }
  const Index count = *nc;
  if (count < 1) return;
  Index j = 0;  // current interval [x[j], x[j + 1]]
  for (Index q = 0; q < *nq; ++q) {
    const float xv = xq[q];
    if (!(xv >= x[0] && xv <= x[count - 1])) {  // outside the curve (or not a number)
      yq[q] = 0.0f;
      continue;
    }
    while (true) {
      if (xv == x[j]) {
        yq[q] = y[j];
        break;
      }
      if (xv < x[j]) {
        fail("DUINTP2", st::kOwnCode, st::kUnsupported, status);
        return;
      }
      // Here x[j] < xv <= x[count - 1], so j + 1 < count.
      if (xv > x[j + 1]) {
        ++j;
        continue;
      }
      int code = st::kOk;
      const int one = 1;
      DULINT2(&x[j], &x[j + 1], &y[j], &y[j + 1], &xq[q], &yq[q], &one, scheme, &code);
      if (code != st::kOk) {
        fail("DUINTP2", st::kCalleeCode, code, status);
        return;
      }
      break;
    }
  }
}

}  // extern "C"
