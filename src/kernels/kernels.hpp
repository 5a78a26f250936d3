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

// The by-value primitives of the root solvers: each computes in double
// precision and rounds its result to single precision.
cplx_t cplx_make(float re, float im);
cplx_t cplx_from_polar(float r, float t);
float cplx_real(cplx_t z);
float cplx_imag(cplx_t z);
cplx_t cplx_conj(cplx_t z);
cplx_t cplx_scale(float s, cplx_t z);
// (re, 0) when |im| <= 2 tol |re| or the comparison is unordered (NaN), else z.
cplx_t cplx_chop(cplx_t z, float tol);
cplx_t cplx_add(cplx_t a, cplx_t b);
cplx_t cplx_subtract(cplx_t a, cplx_t b);
cplx_t cplx_multiply(cplx_t a, cplx_t b);
cplx_t cplx_log10(cplx_t z);
// Principal value of z to the power w (or p); 0 for z = 0.
cplx_t cplx_power(cplx_t z, cplx_t w);
cplx_t cplx_power_real(cplx_t z, float p);
// Sum of x[0..n-1] by magnitude classes (smallest first, each class's negative
// part first); *magnitudes := sum of |x[i]|, added to *accumulator as well.
double sum_by_magnitude_bins(int n, const double* x, double* magnitudes, double* accumulator);
// Real parts of the values of z that cplx_chop (tol 2e-5) makes real, in
// order, widened into out; returns their count.
int cplx_collect_real(int n, const cplx_t* z, double* out);

// ---- id lists ------------------------------------------------------------------
// 0-based position p of the first list[p + 1] equal to value (the first word
// of the list is skipped); count when no entry matches; 0 when count <= 0.
int evn_list_position(const int* list, const int* count, const int* value);
// k := the 1-based position of the pair (i, j), i <= j, among the pairs of n
// items taken row by row: (1, 1), (1, 2), ..., (1, n), (2, 2), ..., (n, n).
// The arguments are not checked.
void evn_pair_index(const int* n, const int* i, const int* j, int* k);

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
// Peak of node 3-vectors: per triple of n/3, the stored triple takes the new
// one when its norm (type 2, 4) or the real part of its complex resultant
// (type 5) is larger by 1e-10 of the stored one. flag 6 for type 6, 1 for
// other types.
void DUAPEK3(const float* x_s, const double* x_d, const float* x_c, const void* unused1, float* y_s, double* y_d,
             float* y_c, void* unused2, const int* n, const int* type, int* flag);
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
// C (m x p) = A (m x n) times the transpose of the first p rows of the n x n
// matrix B, summed in double precision. Nothing is written for m < 1 or for
// p > n > 0; n = 0 gives zeros.
void DUMMULTT(const float* a, const float* b, const int* m, const int* n, const int* p, float* c);
// Cyclic order of a 3- or 4-node list (fourth node 0 for three) from its
// smallest node, towards the smaller neighbour; out[3] is 0 for three nodes.
void DUNDCYC(const int* nodes, int* out);
// out := a(i + j - 1), counted from 1.
void DUAPICK(const float* a, const int* i, const int* j, float* out);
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
// nf is the number of frequencies minus one; f in Hz; F, out and the response
// arrays are complex single. The work array of the list forms is not used:
// each mode is written in place.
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

// True when the host's work part is in inch units; no work part is metric.
bool work_part_in_inches();

// The position evn_list_position gives, through an index of the list kept
// from the last call: recovering every node of a large model looks each one up
// in the same grid list. A position found in the index is checked against the
// list, and an id the index does not hold is searched in the list itself, so
// that a list changed in place since gives the same answer as the plain search.
int indexed_list_position(const int* list, int count, int value);
// Drops the index (at the end of an evaluation).
void forget_list_index();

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

// Flags of components 1-8 of an eight-digit component selection: the digits
// from the ten-millions down to the units, every non-zero digit a flag (a
// selection of fewer digits flags the later components). Returns the count.
inline int eight_digit_flags(int selection, bool (&flags)[8]) {
  int count = 0;
  long place = 10000000;
  const long value = selection < 0 ? -static_cast<long>(selection) : selection;
  for (bool& flag : flags) {
    flag = (value / place) % 10 != 0;
    count += flag ? 1 : 0;
    place /= 10;
  }
  return count;
}

// ---- instruction sets of the hot loops ---------------------------------------
// The hot loops (frequency response, transient steppers, PSD loops) are built
// twice: for the portable baseline and for AVX2. The set is picked once when
// the library loads, from what the processor has. Contraction stays off in
// both (no fused multiply-add), so both give bitwise the same results.
enum class VectorIsa { kBaseline, kAvx2 };

VectorIsa vector_isa();
// Runs the hot loops with another set from here on (never one the processor
// lacks; returns the set in use). For tests and benchmarks that compare them.
VectorIsa use_vector_isa(VectorIsa isa);

// Runs body() with every call inside it inlined and compiled for the set.
template <class Body>
[[gnu::flatten]] inline void run_baseline(Body& body) {
  body();
}
#if defined(__x86_64__)
template <class Body>
[[gnu::target("avx2"), gnu::flatten]] inline void run_avx2(Body& body) {
  body();
}
#endif
template <class Body>
inline void run_vectorised(Body&& body) {
#if defined(__x86_64__)
  if (vector_isa() == VectorIsa::kAvx2) return run_avx2(body);
#endif
  run_baseline(body);
}

}  // namespace vorsk::kernels

// ==== Numerical kernels II: tensors, phase peaks, components, transient
// integration, PSD and shock kernels ==========================================
//
// Packed tensor order: a stress or strain tensor is six values xx, xy, yy, xz,
// yz, zz. Result codes 3, 20, 34, 35 and 48 mark strains, whose shear
// components (2, 4, 5) are engineering shears (DUSSTRN).

extern "C" {

// ---- stress and strain tensor math ---------------------------------------------
// True for the strain result codes.
bool DUSSTRN(const int* code);
// r = normal component of S in direction d; option 2 tensor shears, otherwise
// engineering shears. Types 2 (and any code other than 1, 3-6), 4 and 5.
void DUSNORM(const int* option, const void* S_s, const void* S_d, const void* S_c, const void* S_z,
             const void* d_s, const void* d_d, const void* d_c, const void* d_z, void* r_s, void* r_d, void* r_c,
             void* r_z, const int* type, int* flag);
// S' = S rotated to the axes of t (mode 1: axis k is column k, mode 2: row k);
// any other mode copies. S' may be S.
void DUSROTS(const float* t, const int* mode, const float* S, float* Sr);
void DUSROTD(const double* t, const int* mode, const double* S, double* Sr);
// count/6 (1 or 2) tensors of type 2, 4, 5 or 6; six must be 6.
void DUSTRAN(const void* S_s, const void* S_d, const void* S_c, const void* S_z, void* R_s, void* R_d, void* R_c,
             void* R_z, const int* option, const float* t, const double* td, const int* mode, const int* count,
             const int* six, const int* type, int* flag);
// One 3-vector to the axes of t (types 2, 4, 5, 6; td is not read).
void DUAVTRN(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const float* t, const double* td, const int* mode, const int* type, int* flag);
// Equivalent (von Mises) value; strain form for strain codes.
void DUSVMIS(const float* S, const int* code, float* r);
// Complex equivalent value of six complex single values (a complex number).
void DUSVMCX(const float* S, const int* code, float* r);
// Principal values p (descending), directions v, maximum shear tau, shear
// direction w and equivalent value e. Option 1 moves a near-zero value second.
void DUSPRIN(const float* S, const int* code, const int* option, float* p, float* v, float* tau, float* w,
             float* e);

// ---- peak of a complex stress over the phase angle ------------------------------
// mode 1 vector magnitude, 2 equivalent value, 3 largest principal value by
// magnitude, 4 that value minus twice the maximum shear, 5 maximum shear.
// dimension 1: plane state (xx, xy, yy). z: six complex values.
void DUSPHPK(int mode, int dimension, const int* code, const float* z, float* peak, float* angle, int* flag);

// ---- component selection and derived components ----------------------------------
void NWVITN(const void* a1, const void* a2, const void* a3, const int* kind, const int* ints, const void* a6,
            const float* S, const int* component, const int* check, const void* a10, const void* a11,
            const void* a12, float* value, float* record, float* copy, const int* option, int* status);
void DURDCOM(const void* a1, const int* input_form, const int* output_form, const int* code, const int* component,
             const void* a6, const int* option, const void* a8, const int* input_count, int* output_count,
             const float* c, float* result, int* status);

// ---- modal transient integration ---------------------------------------------------
// Output selector: 1 x, 2 v, 3 a, 4 x+v, 5 v+a, 6 x+a, 7 all (DUMTRAN: 1-3).
// Integrator status: 0 success, 1 the method does not apply, 2 unsafe step or
// overflow. F, out: nmodes blocks of nt + 1 values.
void DUMTRAN(const int* nmodes, const float* m, const float* c, const float* k, const float* h, const int* nt,
             const float* F, const int* selector, float* xs, float* vs, float* out, const int* scheme, float* work,
             int* status);
void DUMTEXA(const float* m, const float* c, const float* k, const float* h, const int* nt, const float* F,
             const int* selector, float* xs, float* vs, float* xout, float* vout, float* aout, int* status);
void DUMTNEW(const float* m, const float* c, const float* k, const float* h, const int* nt, const float* F,
             const int* selector, float* xs, float* vs, float* xout, float* vout, float* aout, int* status);
// Mode without mass: selector 1 displacement, 2 rate, 3 both.
void DUMTFO1(const float* c, const float* k, const float* h, const int* nt, const float* F, const int* selector,
             float* xs, float* xout, float* rout, int* status);
void DUMTSTA(const float* k, const float* h, const int* nt, const float* F, float* out, int* status);
// First and second time derivative of nt + 1 samples, in place.
void DUTDER1(const float* h, const int* nt, float* y);
void DUTDER2(const float* h, const int* nt, float* y);

// ---- PSD kernels -------------------------------------------------------------------
// Complex arrays are float pairs (re, im). Frequencies in Hz.
void DUPORDR(const float* f, float* S, const int* n, const int* from, const int* to, int* status);
void DUPORDC(const float* f, float* S, const int* n, const int* from, const int* to, int* status);
// sqrt of the spectral moment of order 0, 1, 2 (weights (2 pi f)^0, ^2, ^4).
void DUPRMS2(const float* f, const float* S, const int* n, const int* order, const int* scheme, float* result,
             int* status);
void DUPLVX2(const float* f, const float* S, const int* n, const float* level, const int* option, float* result,
             int* status);
void DUCRSPC(const int* option, const float* f, const float* S1, const float* S2, float* out, const int* n,
             const float* param, int* status);
void DUPCRMM(const float* A, const float* u, const float* z, const float* B, const float* w, float* out,
             const int* n, const int* flag, int* status);
void DUPCRME(const float* a, const float* u, const float* z, float* out, const int* n, const int* option,
             int* status);
void DUPSDIR(const float* a, const float* M, const float* b, const int* n, float* result, int* status);
void DUPSVMS(int form, const float* a, const float* b, float* result, int* status);
// The spectral moment itself; curve type 2 integrates linear segments.
void DUPMOM2(const float* f, const float* S, const int* n, const int* q, const int* curve, float* result,
             int* status);

// ---- shock kernels -------------------------------------------------------------------
void DUDDAMS(const int* ship, const int* location, const int* response, const int* direction, const int* n,
             const float* M, const float* f, const float* P, float* out, int* flag);
void DUAORDR(const float* f, float* S, const int* n, const int* d, int* flag);
void DUPULSE(const int* type, const float* T, const float* dt, const int* s, const int* n, const float* A,
             const int* k, float* out, int* flag);

}  // extern "C"

// ==== end of numerical kernels II =================================================

namespace vorsk::kernels {

// The largest equivalent (von Mises) value of `count` packed tensors lying
// `stride` floats apart from S, each computed as DUSVMIS computes it (strain
// form when `strain`); 0 when there is none above 0. Values that are not a
// number are passed over.
float largest_equivalent_value(const float* S, std::ptrdiff_t stride, std::ptrdiff_t count, bool strain);

// The bilinear form B(x, y) of the squared equivalent (von Mises) value of
// two packed tensors, in double precision: B(x, x) is the square of the
// equivalent value DUSVMIS gives (strain form when `strain`), and B(x, y)
// changes sign with either tensor, as the product of two signed values does.
template <class T>
double equivalent_value_form(const T* x, const T* y, bool strain) {
  // Normal differences (xx-yy, yy-zz, zz-xx) and shears (xy, xz, yz).
  const double normal = strain ? 2.0 / 9.0 : 0.5;
  const double shear = strain ? 1.0 / 3.0 : 3.0;
  const double d = (static_cast<double>(x[0]) - x[2]) * (static_cast<double>(y[0]) - y[2]) +
                   (static_cast<double>(x[2]) - x[5]) * (static_cast<double>(y[2]) - y[5]) +
                   (static_cast<double>(x[5]) - x[0]) * (static_cast<double>(y[5]) - y[0]);
  const double h = static_cast<double>(x[1]) * y[1] + static_cast<double>(x[3]) * y[3] +
                   static_cast<double>(x[4]) * y[4];
  return normal * d + shear * h;
}

// The peak over one cycle of the equivalent (von Mises) value of a harmonic
// tensor: six complex values z (real, imaginary) in packed order, whose state
// at phase t is Re(z e^{it}). With Q the quadratic form of the squared
// equivalent value, the peak is sqrt((z^H Q z + |z^T Q z|) / 2); it equals
// the modulus of the complex equivalent value only when all components are in
// phase. Strain form when `strain`.
float harmonic_equivalent_peak(const float* z, bool strain);

}  // namespace vorsk::kernels

