// Complex primitives: C entry points over the inline forms in kernels.hpp,
// and the by-value helpers of the polynomial root solvers.
#include <cmath>

#include "kernels/kernels.hpp"

namespace k = vorsk::kernels;

extern "C" {

float cplx_phase(const int* unit, const float* re, const float* im) { return k::phase(*unit, *re, *im); }

cplx_t cplx_divide(cplx_t a, cplx_t b) { return k::divide(a, b); }

cplx_t cplx_sqrt(cplx_t z) { return k::complex_sqrt(z); }

double cplx_log1p(double v) { return k::log1p_corrected(v); }

float cplx_log_abs(cplx_t z) { return k::log_abs(z); }

float cplx_abs(cplx_t z) { return k::modulus(z); }

float cplx_arg(cplx_t z) { return k::argument(z); }

cplx_t cplx_log(cplx_t z) { return k::complex_log(z); }

cplx_t cplx_exp(cplx_t z) { return k::complex_exp(z); }

void cplx_mag_phase(const int* unit, const cplx_t* z, float* magnitude, float* phase) {
  *magnitude = std::sqrt(z->re * z->re + z->im * z->im);
  *phase = k::phase(*unit, z->re, z->im);
}

cplx_t cplx_multiply_ref(const cplx_t* a, const cplx_t* b) { return k::multiply_ref(*a, *b); }


cplx_t cplx_make(float re, float im) { return {re, im}; }

cplx_t cplx_from_polar(float r, float t) {
  const double rd = r, td = t;
  return {static_cast<float>(rd * std::cos(td)), static_cast<float>(rd * std::sin(td))};
}

float cplx_real(cplx_t z) { return z.re; }

float cplx_imag(cplx_t z) { return z.im; }

cplx_t cplx_conj(cplx_t z) { return {z.re, -z.im}; }

cplx_t cplx_scale(float s, cplx_t z) {
  const double sd = s;
  return {static_cast<float>(sd * z.re), static_cast<float>(sd * z.im)};
}

cplx_t cplx_chop(cplx_t z, float tol) {
  // Written as "not greater" so that a NaN is chopped too.
  const double bound = 2.0 * static_cast<double>(tol) * std::fabs(static_cast<double>(z.re));
  if (!(std::fabs(static_cast<double>(z.im)) > bound)) return {z.re, 0.0f};
  return z;
}

// A sum of two floats rounded once is the double sum rounded: the kernels'
// inline sums serve.
cplx_t cplx_add(cplx_t a, cplx_t b) { return k::add(a, b); }

cplx_t cplx_subtract(cplx_t a, cplx_t b) { return k::subtract(a, b); }

cplx_t cplx_multiply(cplx_t a, cplx_t b) { return k::multiply_ref(a, b); }

cplx_t cplx_log10(cplx_t z) {
  const float inverse_ln10 = static_cast<float>(1.0 / std::log(10.0));
  return cplx_scale(inverse_ln10, k::complex_log(z));
}

namespace {

// exp(c L - d A) (cos, sin)(d L + c A) with L = ln|z|, A = arg z.
cplx_t power(cplx_t z, double c, double d) {
  if (z.re == 0.0f && z.im == 0.0f) return {0.0f, 0.0f};
  const double L = k::log_abs(z), A = k::argument(z);
  const double R = std::exp(c * L - d * A), theta = d * L + c * A;
  return {static_cast<float>(R * std::cos(theta)), static_cast<float>(R * std::sin(theta))};
}

}  // namespace

cplx_t cplx_power(cplx_t z, cplx_t w) { return power(z, w.re, w.im); }

cplx_t cplx_power_real(cplx_t z, float p) { return power(z, p, 0.0); }

double sum_by_magnitude_bins(int n, const double* x, double* magnitudes, double* accumulator) {
  double bins[8] = {};
  double e = 0.0;
  for (int i = 0; i < n; ++i) {
    const double v = x[i], a = std::fabs(v);
    const int magnitude_class = a > 1e5 ? 3 : a > 1.0 ? 2 : a > 1e-5 ? 1 : 0;
    const int sign = v > 0.0 ? 0 : 1;
    bins[2 * magnitude_class + sign] += v;
    e += a;
  }
  *magnitudes = e;
  *accumulator += e;
  double sum = 0.0;
  for (int c = 0; c < 4; ++c) sum += bins[2 * c + 1] + bins[2 * c];
  return sum;
}

int cplx_collect_real(int n, const cplx_t* z, double* out) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const cplx_t c = cplx_chop(z[i], 2e-5f);
    if (c.im == 0.0f) out[count++] = c.re;
  }
  return count;
}

}  // extern "C"
