// Numerical kernels: complex primitives, typed array loops, small vector and
// matrix helpers, calculus and interpolation of function data, modal
// frequency-response kernels.
//
// The kernels keep no state and allocate nothing. Numbered routines (upper-case
// names) take every argument by address unless noted; the complex primitives
// take and return complex values by value.
//
// Typed array argument: a routine that works on a run-time data type takes each
// array as four consecutive pointers, one per data type in the order real
// single, real double, complex single, complex double (written x_s, x_d, x_c,
// x_z below), and uses only the one of the type it is given. Callers may pass
// one storage four times. An unsupported type sets the routine's last argument,
// an int flag, to 1 and writes nothing.
//
// Complex single arrays outside the typed routines are float arrays of
// (re, im) pairs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

// A complex single-precision value: real part first, 8 bytes.
struct cplx_t {
  float re;
  float im;
};

extern "C" {

// ---- complex primitives ----------------------------------------------------
// Phase angle of (re, im): 0 for (0, 0); radians when unit = 0, else degrees.
float cplx_phase(const int* unit, const float* re, const float* im);
// a / b by Smith's method in double precision, rounded to single.
cplx_t cplx_divide(cplx_t a, cplx_t b);
// Square root; a negative real gets the root with the negative imaginary part.
cplx_t cplx_sqrt(cplx_t z);
// ln(1 + v) with a correction for the rounding of 1 + v.
double cplx_log1p(double v);
float cplx_log_abs(cplx_t z);
// |z| without overflow (scaled, in double precision).
float cplx_abs(cplx_t z);
float cplx_arg(cplx_t z);
cplx_t cplx_log(cplx_t z);
cplx_t cplx_exp(cplx_t z);
// magnitude = sqrt(re^2 + im^2) in single precision, phase = cplx_phase.
void cplx_mag_phase(const int* unit, const cplx_t* z, float* magnitude, float* phase);
// a * b formed in double precision and rounded to single.
cplx_t cplx_multiply_ref(const cplx_t* a, const cplx_t* b);

// ---- typed array kernels -----------------------------------------------------
void DUAZERO(void* x_s, void* x_d, void* x_c, void* x_z, const int* n, const int* type, int* flag);
// value: one float for real types, a float pair for complex types.
void DUAFILL(void* x_s, void* x_d, void* x_c, void* x_z, const int* n, const int* type, const float* value,
             int* flag);
void DUACOPY(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const int* n, const int* type, int* flag);
void DUASCAL(void* x_s, void* x_d, void* x_c, void* x_z, const int* n, const int* type, const float* s, int* flag);
void DUAAX(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
           void* y_z, const int* n, const int* type, const float* a, int* flag);
void DUAAXPY(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const float* a, const int* n, const int* type, int* flag);
void DUADOT(const void* x_s, const void* x_d, const void* x_c, const void* x_z, const void* y_s, const void* y_d,
            const void* y_c, const void* y_z, void* r_s, void* r_d, void* r_c, void* r_z, const int* n,
            const int* type, int* flag);
void DUAPEAK(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const int* n, const int* type, int* flag);
void DUASUBM(const void* a_s, const void* a_d, const void* a_c, const void* a_z, void* b_s, void* b_d, void* b_c,
             void* b_z, const int* first, const int* m, const int* ld, const int* ncols, const int* type,
             int* flag);
void DUACONV(void* x_s, void* x_d, void* x_c, void* x_z, const int* from, const int* to, const int* n, int* flag);
void DUAROT(void* x_s, void* x_d, void* x_c, void* x_z, const int* n, const int* type, const float* angle,
            int* flag);
// Complex single only: z[i] *= s; flag is always 0.
void DUACSCL(float* z, const int* n, const float* s, int* flag);
// Complex single only: r = cplx_sqrt(sum of z[i]^2).
void DUACRES(const float* z, const int* n, float* r);
// Complex single to real single; out may be the storage of z.
void DUACCMP(const int* n, const int* which, const int* form, const int* unit, const float* z, float* out);
void DUAMEAN(float* x, const int* n, const int* option, int* flag);
void DUAOFFS(float* x, int n, int option, float c, int* flag);

// ---- vector, matrix and eigenvalue helpers -------------------------------------
void DUMCOPY(const void* src, const int* m, const int* n, void* dst);
void DUMFILL(void* dst, const int* m, const int* n, const void* value);
void DUVCOPY(const int* n, const void* src, void* dst);
void DUMMULT(const float* a, const float* b, const int* m, const int* k, const int* p, float* c);
void DUVCROS(const float* a, const float* b, float* c);
void DUVNORM(const float* x, const int* n, float* r);
void DUVUNIT(const float* x, const int* n, float* y);
void DUMIDEN(float* a, const int* n);
void DUMID33(float* a);
void DUMDET3(const float* a, float* d);
void DUMJAC3(const float* a, const int* digits, float* lambda, float* v, int* flag);
void DUVSORT(const int* n, float* lambda, float* v);
void DUSSDIR(const void* unused1, const void* unused2, float* w, int* flag);
void DUAVALD(const int* type, const int* n, const void* array, int* index, signed char* valid);
void DUHEEFC(int* a, int* b);
int DUTINY(const float* x);
void DUNOOP(const void* unused1, const void* unused2);

// ---- differentiation and integration of function data ----------------------------
// type 2 or 5; form 1 uniform abscissa, 0 abscissa stored with every value.
void DUDIFFT(const int* type, const int* form, int* n, const float* dt, const float* y, float* out);
void DUDIFFF(const int* type, const int* form, int* n, const float* df, const float* f0, const float* y, float* out,
             int* status);
void DUINTGT(const int* type, const int* form, int* n, const float* dt, const float* y, float* out);
void DUINTGF(const int* type, const int* form, int* n, const float* df, const float* f0, const float* y, float* out,
             int* status);
void DUDTU2(int* n, const float* dt, const float* y, float* out);
void DUDTU5(int* n, const float* dt, const float* y, float* out);
void DUDTP2(int* n, const float* y, float* out);
void DUDTP5(int* n, const float* y, float* out);
void DUDFU2(const int* n, const float* df, const float* f0, const float* y, float* out);
void DUDFU5(const int* n, const float* df, const float* f0, const float* y, float* out);
void DUDFP2(const int* n, const float* y, float* out);
void DUDFP5(const int* n, const float* y, float* out);
void DUITU2(int* n, const float* dt, const float* y, float* out);
void DUITU5(int* n, const float* dt, const float* y, float* out);
void DUITP2(int* n, const float* y, float* out);
void DUITP5(int* n, const float* y, float* out);
void DUIFU2(const int* n, const float* df, const float* f0, const float* y, float* out);
void DUIFU5(const int* n, const float* df, const float* f0, const float* y, float* out);
void DUIFP2(const int* n, const float* y, float* out);
void DUIFP5(const int* n, const float* y, float* out);

// ---- interpolation of function data ---------------------------------------------
// Failures go through report_routine_error: 5307, 5434 (negative ordinate),
// 5435 (negative abscissa).
void DULINT2(const float* x1, const float* x2, const float* y1, const float* y2, const float* xq, float* yq,
             const int* n, const int* scheme, int* status);
void DULINT5(const float* x1, const float* x2, const float* y1, const float* y2, const float* xq, float* yq,
             const int* n, const int* scheme, int* status);
void DUINTP2(const float* x, const float* y, const float* xq, float* yq, const int* nc, const int* nq,
             const int* type, const int* scheme, int* status);

// ---- modal frequency-response kernels ---------------------------------------------
// nf is the number of frequencies minus one; f in Hz; F, out, work and the
// response arrays are complex single.
void DUMFRVD(const int* nmodes, const float* m, const float* c, const float* k, const int* nf, const float* f,
             const float* F, const int* option, float* out, float* work, int* status);
void DUMFRSD(const int* nmodes, const float* m, const float* c, const float* d, const float* k, const int* nf,
             const float* f, const float* F, const int* option, float* out, float* work, int* status);
void DUMFRV1(const float* m, const float* c, const float* k, const int* nf, const float* f, const float* F,
             const int* selector, float* disp, float* vel, float* acc, int* status);
void DUMFRS1(const float* m, const float* c, const float* d, const float* k, const int* nf, const float* f,
             const float* F, const int* selector, float* disp, float* vel, float* acc, int* status);
void DUMFRVA(const float* m, const float* c, const float* k, const int* nf, const float* f, const float* F,
             const int* selector, float* disp, float* vel, float* acc, int* status);
void DUMFRSA(const float* m, const float* c, const float* d, const float* k, const int* nf, const float* f,
             const float* F, const int* selector, float* disp, float* vel, float* acc, int* status);
// One mode at the angular frequency w; H is one complex value.
void DUMFRF1(const int* option, const float* F, const float* m, const float* k, const float* c, const float* w,
             float* H, int* status);

}  // extern "C"

namespace vorsk::kernels {

// Data type codes of arrays and matrices.
inline constexpr int kInteger = 1;
inline constexpr int kRealSingle = 2;
inline constexpr int kRealDouble = 4;
inline constexpr int kComplexSingle = 5;
inline constexpr int kComplexDouble = 6;

// Abscissa forms of function data.
inline constexpr int kExplicitAbscissa = 0;
inline constexpr int kUniformAbscissa = 1;

// 2*pi in single precision: 8 * atan(1) rounded to float.
inline constexpr float kTwoPi = 6.2831855f;

// Element access to storage that several data types share: memcpy-style, so
// that no typed pointer aliases another type.
template <class T>
inline T load(const void* base, std::ptrdiff_t i) {
  T value;
  std::memcpy(&value, static_cast<const std::byte*>(base) + i * static_cast<std::ptrdiff_t>(sizeof(T)), sizeof(T));
  return value;
}
template <class T>
inline void store(void* base, std::ptrdiff_t i, const T& value) {
  std::memcpy(static_cast<std::byte*>(base) + i * static_cast<std::ptrdiff_t>(sizeof(T)), &value, sizeof(T));
}

// Complex element i of a float array of (re, im) pairs.
inline cplx_t pair_at(const float* pairs, std::ptrdiff_t i) { return {pairs[2 * i], pairs[2 * i + 1]}; }
inline void set_pair(float* pairs, std::ptrdiff_t i, cplx_t z) {
  pairs[2 * i] = z.re;
  pairs[2 * i + 1] = z.im;
}

// ---- inline forms of the complex primitives (the C entry points call these;
// the inner loops use them directly) -------------------------------------------

inline cplx_t add(cplx_t a, cplx_t b) { return {a.re + b.re, a.im + b.im}; }
inline cplx_t subtract(cplx_t a, cplx_t b) { return {a.re - b.re, a.im - b.im}; }

inline cplx_t multiply_ref(cplx_t a, cplx_t b) {
  const double re = static_cast<double>(a.re) * b.re - static_cast<double>(a.im) * b.im;
  const double im = static_cast<double>(a.re) * b.im + static_cast<double>(a.im) * b.re;
  return {static_cast<float>(re), static_cast<float>(im)};
}

// Smith's division. Both candidate forms are computed and one is selected,
// with no conditional arithmetic, so that loops over it vectorise; the
// selected values are exactly those of the two-branch form.
inline cplx_t divide(cplx_t a, cplx_t b) {
  const double ar = a.re, ai = a.im, br = b.re, bi = b.im;
  const bool real_major = std::fabs(br) >= std::fabs(bi);
  const double num = real_major ? bi : br;
  const double den = real_major ? br : bi;
  const double r = num / den;
  const double inv = 1.0 / (r * num + den);
  const double r_ar = r * ar, r_ai = r * ai;
  const double re_real_major = r_ai + ar, re_imag_major = r_ar + ai;
  const double im_real_major = ai - r_ar, im_imag_major = r_ai - ar;
  const double re = real_major ? re_real_major : re_imag_major;
  const double im = real_major ? im_real_major : im_imag_major;
  return {static_cast<float>(re * inv), static_cast<float>(im * inv)};
}

inline cplx_t complex_sqrt(cplx_t z) {
  const double re = z.re, im = z.im;
  const double x = std::fabs(re), y = std::fabs(im);
  if (x == 0.0 && y == 0.0) return {0.0f, 0.0f};
  double w;
  if (x >= y) {
    const double t = y / x;
    w = std::sqrt(x * (1.0 + std::sqrt(1.0 + t * t)) * 0.5);
  } else {
    const double t = x / y;
    w = std::sqrt(y * (t + std::sqrt(1.0 + t * t)) * 0.5);
  }
  if (re > 0.0) return {static_cast<float>(w), static_cast<float>(im / (2.0 * w))};
  const double d = im > 0.0 ? w : -w;
  return {static_cast<float>(im / (2.0 * d)), static_cast<float>(d)};
}

inline double log1p_corrected(double v) {
  const double u = 1.0 + v;
  if (!(std::fabs(u) > 0.0)) return 0.0;
  return std::log(u) - ((u - 1.0) - v) / u;
}

inline float log_abs(cplx_t z) {
  const double x = std::fabs(static_cast<double>(z.re)), y = std::fabs(static_cast<double>(z.im));
  const double big = x >= y ? x : y;
  const double r = x >= y ? y / x : x / y;
  return static_cast<float>(0.5 * log1p_corrected(r * r) + std::log(big));
}

inline float modulus(cplx_t z) {
  const double x = std::fabs(static_cast<double>(z.re)), y = std::fabs(static_cast<double>(z.im));
  if (x == 0.0) return static_cast<float>(y);
  if (y == 0.0) return static_cast<float>(x);
  if (x > y) {
    const double t = y / x;
    return static_cast<float>(x * std::sqrt(1.0 + t * t));
  }
  const double t = x / y;
  return static_cast<float>(y * std::sqrt(1.0 + t * t));
}

inline float argument(cplx_t z) {
  if (std::fabs(z.re) > 0.0f || std::fabs(z.im) > 0.0f) return std::atan2(z.im, z.re);
  return 0.0f;
}

inline cplx_t complex_log(cplx_t z) { return {log_abs(z), argument(z)}; }

inline cplx_t complex_exp(cplx_t z) {
  const float e = std::exp(z.re);
  return {e * std::cos(z.im), e * std::sin(z.im)};
}

// Phase in radians (unit = 0) or degrees; 0 for (0, 0).
inline float phase(int unit, float re, float im) {
  if (re == 0.0f && im == 0.0f) return 0.0f;
  const float theta = std::atan2(im, re);
  if (unit == 0) return theta;
  const float pi = static_cast<float>(std::atan2(0.0, -1.0));
  return (theta * 180.0f) / pi;
}

}  // namespace vorsk::kernels
