// Stress and strain tensor math on the packed order xx, xy, yy, xz, yz, zz:
// normal components, rotation, equivalent values and principal values.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/kernels.hpp"
#include "vorsk/vorsk.h"

namespace {

using vorsk::kernels::load;
using vorsk::kernels::store;
namespace dt = vorsk::kernels;

// Packed positions of the shear components xy, xz, yz.
constexpr int kShear[3] = {1, 3, 4};

// Axis k (0-based) of a direction-cosine matrix in mode 1 (columns) or 2 (rows).
template <class M>
void axis(const M* t, int mode, int k, double (&a)[3]) {
  for (int i = 0; i < 3; ++i) a[i] = mode == 1 ? t[k + 3 * i] : t[3 * k + i];
}

// sigma'_kl = a_k . sigma . a_l for the six packed components, in the
// arithmetic of T; every input is read before the output is written.
template <class T, class M>
void rotate(const M* t, int mode, const T* S, T* R) {
  if (mode != 1 && mode != 2) {
    for (int i = 0; i < 6; ++i) R[i] = S[i];
    return;
  }
  T a[3][3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) a[k][i] = static_cast<T>(mode == 1 ? t[k + 3 * i] : t[3 * k + i]);
  const T s11 = S[0], s12 = S[1], s22 = S[2], s13 = S[3], s23 = S[4], s33 = S[5];
  auto component = [&](int k, int l) {
    const T* x = a[k];
    const T* y = a[l];
    return x[0] * y[0] * s11 + x[1] * y[1] * s22 + x[2] * y[2] * s33 + (x[0] * y[1] + x[1] * y[0]) * s12 +
           (x[0] * y[2] + x[2] * y[0]) * s13 + (x[1] * y[2] + x[2] * y[1]) * s23;
  };
  const T r[6] = {component(0, 0), component(0, 1), component(1, 1),
                  component(0, 2), component(1, 2), component(2, 2)};
  for (int i = 0; i < 6; ++i) R[i] = r[i];
}

// Rotation of one tensor with engineering shears: halve, rotate, double.
template <class T, class M>
void rotate_with_option(const M* t, int mode, int option, T (&S)[6]) {
  if (option != 2)
    for (int i : kShear) S[i] /= T(2);
  rotate(t, mode, S, S);
  if (option != 2)
    for (int i : kShear) S[i] *= T(2);
}

// Square in double, rounded to single.
float square(float x) { return static_cast<float>(static_cast<double>(x) * x); }

float von_mises(const float* S, bool strain) {
  const float d = square(S[0] - S[2]) + square(S[2] - S[5]) + square(S[5] - S[0]);
  const float h = square(S[3]) + square(S[1]) + square(S[4]);
  if (strain) return std::sqrt(d + 1.5f * h) * 0.47140452f;
  return std::sqrt(d + 6.0f * h) * 0.70710677f;
}

cplx_t csq(cplx_t z) { return {z.re * z.re - z.im * z.im, z.re * z.im + z.im * z.re}; }
cplx_t cmul(cplx_t a, cplx_t b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Complex equivalent value in complex single arithmetic, no conjugation.
cplx_t von_mises_complex(const float* S, bool strain) {
  const cplx_t s1 = dt::pair_at(S, 0), s2 = dt::pair_at(S, 1), s3 = dt::pair_at(S, 2);
  const cplx_t s4 = dt::pair_at(S, 3), s5 = dt::pair_at(S, 4), s6 = dt::pair_at(S, 5);
  const cplx_t d = dt::add(dt::add(csq(dt::subtract(s1, s3)), csq(dt::subtract(s3, s6))), csq(dt::subtract(s6, s1)));
  const cplx_t h = dt::add(dt::add(csq(s4), csq(s2)), csq(s5));
  const cplx_t weight{strain ? 1.5f : 6.0f, 0.0f};
  const cplx_t scale{strain ? 0.47140452f : 0.70710677f, 0.0f};
  return cmul(dt::complex_sqrt(dt::add(d, cmul(weight, h))), scale);
}

}  // namespace

extern "C" {

bool DUSSTRN(const int* code) {
  switch (*code) {
    case 3: case 20: case 34: case 35: case 48: return true;
    default: return false;
  }
}

void DUSNORM(const int* option, const void* S_s, const void* S_d, const void* S_c, const void*, const void* d_s,
             const void* d_d, const void* d_c, const void*, void* r_s, void* r_d, void* r_c, void*, const int* type,
             int* flag) {
  *flag = 0;
  const bool tensor_shear = *option == 2;
  switch (*type) {
    case 1: case 3: case 6: *flag = 1; return;
    case 4: {
      double S[6], d[3];
      for (int i = 0; i < 6; ++i) S[i] = load<double>(S_d, i);
      for (int i = 0; i < 3; ++i) d[i] = load<double>(d_d, i);
      const double base = d[0] * d[0] * S[0] + d[1] * d[1] * S[2] + d[2] * d[2] * S[5];
      const double shear = d[0] * d[1] * S[1] + d[0] * d[2] * S[3] + d[1] * d[2] * S[4];
      store<double>(r_d, 0, tensor_shear ? base + 2.0 * shear : base + shear);
      return;
    }
    case 5: {
      cplx_t S[6], d[3];
      for (int i = 0; i < 6; ++i) S[i] = load<cplx_t>(S_c, i);
      for (int i = 0; i < 3; ++i) d[i] = load<cplx_t>(d_c, i);
      auto term = [&](int i, int j, int s) { return dt::multiply_ref(dt::multiply_ref(d[i], d[j]), S[s]); };
      const cplx_t base = dt::add(dt::add(term(0, 0, 0), term(1, 1, 2)), term(2, 2, 5));
      const cplx_t shear = dt::add(dt::add(term(0, 1, 1), term(0, 2, 3)), term(1, 2, 4));
      store<cplx_t>(r_c, 0, dt::add(base, tensor_shear ? dt::add(shear, shear) : shear));
      return;
    }
    default: {
      float S[6], d[3];
      for (int i = 0; i < 6; ++i) S[i] = load<float>(S_s, i);
      for (int i = 0; i < 3; ++i) d[i] = load<float>(d_s, i);
      const float base = d[0] * d[0] * S[0] + d[1] * d[1] * S[2] + d[2] * d[2] * S[5];
      const float shear = d[0] * d[1] * S[1] + d[0] * d[2] * S[3] + d[1] * d[2] * S[4];
      store<float>(r_s, 0, tensor_shear ? base + 2.0f * shear : base + shear);
      return;
    }
  }
}

void DUSROTS(const float* t, const int* mode, const float* S, float* Sr) { rotate(t, *mode, S, Sr); }

void DUSROTD(const double* t, const int* mode, const double* S, double* Sr) { rotate(t, *mode, S, Sr); }

void DUSTRAN(const void* S_s, const void* S_d, const void* S_c, const void* S_z, void* R_s, void* R_d, void* R_c,
             void* R_z, const int* option, const float* t, const double* td, const int* mode, const int* count,
             const int* six, const int* type, int* flag) {
  *flag = 0;
  const int tensors = *count / 6;
  const int kind = *type;
  if (*six != 6 || (tensors != 1 && tensors != 2) ||
      (kind != dt::kRealSingle && kind != dt::kRealDouble && kind != dt::kComplexSingle && kind != dt::kComplexDouble)) {
    *flag = 1;
    return;
  }
  for (int n = 0; n < tensors; ++n) {
    const std::ptrdiff_t first = 6 * n;
    switch (kind) {
      case dt::kRealSingle: {
        float S[6];
        for (int i = 0; i < 6; ++i) S[i] = load<float>(S_s, first + i);
        rotate_with_option(t, *mode, *option, S);
        for (int i = 0; i < 6; ++i) store<float>(R_s, first + i, S[i]);
        break;
      }
      case dt::kRealDouble: {
        double S[6];
        for (int i = 0; i < 6; ++i) S[i] = load<double>(S_d, first + i);
        rotate_with_option(td, *mode, *option, S);
        for (int i = 0; i < 6; ++i) store<double>(R_d, first + i, S[i]);
        break;
      }
      case dt::kComplexSingle: {
        float re[6], im[6];
        for (int i = 0; i < 6; ++i) {
          re[i] = load<float>(S_c, 2 * (first + i));
          im[i] = load<float>(S_c, 2 * (first + i) + 1);
        }
        rotate_with_option(t, *mode, *option, re);
        rotate_with_option(t, *mode, *option, im);
        for (int i = 0; i < 6; ++i) {
          store<float>(R_c, 2 * (first + i), re[i]);
          store<float>(R_c, 2 * (first + i) + 1, im[i]);
        }
        break;
      }
      default: {
        double re[6], im[6];
        for (int i = 0; i < 6; ++i) {
          re[i] = load<double>(S_z, 2 * (first + i));
          im[i] = load<double>(S_z, 2 * (first + i) + 1);
        }
        rotate_with_option(td, *mode, *option, re);
        rotate_with_option(td, *mode, *option, im);
        for (int i = 0; i < 6; ++i) {
          store<double>(R_z, 2 * (first + i), re[i]);
          store<double>(R_z, 2 * (first + i) + 1, im[i]);
        }
        break;
      }
    }
  }
}

void DUAVTRN(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const float* t, const double*, const int* mode, const int* type, int* flag) {
  *flag = 0;
  const int kind = *type;
  if (kind != dt::kRealSingle && kind != dt::kRealDouble && kind != dt::kComplexSingle && kind != dt::kComplexDouble) {
    *flag = 1;
    return;
  }
  if (*mode != 1 && *mode != 2) return;
  // Real parts at even positions and imaginary parts at odd positions for
  // the complex types; the matrix is single precision for every type.
  auto transform = [&]<class T>(const void* x, void* y, int stride) {
    for (int part = 0; part < stride; ++part) {
      T v[3];
      for (int i = 0; i < 3; ++i) v[i] = load<T>(x, stride * i + part);
      T r[3];
      for (int k = 0; k < 3; ++k) {
        double a[3];
        axis(t, *mode, k, a);
        r[k] = static_cast<T>(static_cast<T>(a[0]) * v[0] + static_cast<T>(a[1]) * v[1] + static_cast<T>(a[2]) * v[2]);
      }
      for (int k = 0; k < 3; ++k) store<T>(y, stride * k + part, r[k]);
    }
  };
  switch (kind) {
    case dt::kRealSingle: transform.operator()<float>(x_s, y_s, 1); break;
    case dt::kRealDouble: transform.operator()<double>(x_d, y_d, 1); break;
    case dt::kComplexSingle: transform.operator()<float>(x_c, y_c, 2); break;
    default: transform.operator()<double>(x_z, y_z, 2); break;
  }
}

void DUSVMIS(const float* S, const int* code, float* r) { *r = von_mises(S, DUSSTRN(code)); }

void DUSVMCX(const float* S, const int* code, float* r) { dt::set_pair(r, 0, von_mises_complex(S, DUSSTRN(code))); }

int duceff_sts_stn(int data_type, int stress_flag, float* S, float* r) {
  if (data_type == dt::kRealSingle) {
    r[0] = von_mises(S, stress_flag == 0);
    return 0;
  }
  if (data_type == dt::kComplexSingle) {
    dt::set_pair(r, 0, von_mises_complex(S, stress_flag == 0));
    return 0;
  }
  return -1;
}

void DUSPRIN(const float* S, const int* code, const int* option, float* p, float* v, float* tau, float* w,
             float* e) {
  for (int i = 0; i < 3; ++i) p[i] = 0.0f;
  for (int i = 0; i < 9; ++i) v[i] = 0.0f;
  *tau = 0.0f;
  *e = 0.0f;
  bool all_tiny = true;
  for (int i = 0; i < 6; ++i) all_tiny = all_tiny && std::fabs(S[i]) <= 1e-35f;
  if (all_tiny) return;
  const bool strain = DUSSTRN(code);
  const float half = strain ? 0.5f : 1.0f;
  const float s12 = S[1] * half, s13 = S[3] * half, s23 = S[4] * half;
  const float a[9] = {S[0], s12, s13, s12, S[2], s23, s13, s23, S[5]};
  const int digits = 14;
  float lambda[3], vectors[9];
  int failed = 0;
  DUMJAC3(a, &digits, lambda, vectors, &failed);
  if (failed != 0) return;
  float det = 0.0f;
  DUMDET3(vectors, &det);
  if (det < 0.0f)
    for (int i = 0; i < 3; ++i) vectors[i] = -vectors[i];
  if (*option == 1) {
    // The value of largest magnitude and, of the other two, the one of
    // smaller magnitude; a smaller one under 1 % of the largest (by
    // magnitude) moves to the second position.
    const float m1 = std::fabs(lambda[0]), m2 = std::fabs(lambda[1]), m3 = std::fabs(lambda[2]);
    int largest, smaller;
    if (m1 >= m2 && m1 >= m3) {
      largest = 0;
      smaller = m2 > m3 ? 2 : 1;
    } else if (m2 >= m1 && m2 >= m3) {
      largest = 1;
      smaller = m1 > m3 ? 2 : 0;
    } else {
      largest = 2;
      smaller = m1 > m2 ? 1 : 0;
    }
    const float big = std::fabs(lambda[largest]);
    if (big > 1e-35f && std::fabs(lambda[smaller]) / big < 0.01f && smaller != 1) {
      std::swap(lambda[smaller], lambda[1]);
      for (int i = 0; i < 3; ++i) std::swap(vectors[3 * smaller + i], vectors[3 + i]);
    }
  }
  *tau = strain ? lambda[0] - lambda[2] : (lambda[0] - lambda[2]) / 2.0f;
  float direction[3];
  int unused = 0;
  DUSSDIR(nullptr, nullptr, direction, &unused);
  const float d01 = lambda[0] - lambda[1], d02 = lambda[0] - lambda[2], d12 = lambda[1] - lambda[2];
  const float D = d01 * d01 + d02 * d02 + d12 * d12;
  *e = strain ? static_cast<float>(std::sqrt(2.0 * D) * (1.0 / 3.0)) : std::sqrt(D / 2.0f);
  for (int i = 0; i < 3; ++i) p[i] = lambda[i];
  for (int i = 0; i < 9; ++i) v[i] = vectors[i];
  for (int i = 0; i < 3; ++i) w[i] = direction[i];
}

}  // extern "C"

namespace vorsk::kernels {

namespace {

// The value under the root of the equivalent value, weight 6 for stresses
// and 1.5 for strains, in the arithmetic of von_mises().
inline float radicand(const float* S, float weight) {
  const float d = square(S[0] - S[2]) + square(S[2] - S[5]) + square(S[5] - S[0]);
  const float h = square(S[3]) + square(S[1]) + square(S[4]);
  return d + weight * h;
}

// The largest radicand of `count` tensors `stride` floats apart, 0 when none
// is above 0; values that are not a number are passed over.
float largest_radicand(const float* S, std::ptrdiff_t stride, std::ptrdiff_t count, float weight) {
  float largest = 0.0f;
  for (std::ptrdiff_t g = 0; g < count; ++g) {
    const float q = radicand(S + g * stride, weight);
    largest = q > largest ? q : largest;
  }
  return largest;
}

#if defined(__SSE2__)
// The same for packed tensors (stride 6), four at a time: 24 floats are
// taken apart into one vector a component, and the radicand runs over the
// four lanes in the order of radicand(). A float square is the square in
// double rounded to single (the double product is exact), so every lane
// has the bits of the scalar form. The largest of values does not depend
// on the order in which they are compared.
float largest_packed_radicand(const float* S, std::ptrdiff_t count, float weight) {
  __m128 lanes = _mm_setzero_ps();
  const __m128 w = _mm_set1_ps(weight);
  std::ptrdiff_t g = 0;
  for (; g + 4 <= count; g += 4) {
    const float* t = S + 6 * g;
    const __m128 v0 = _mm_loadu_ps(t), v1 = _mm_loadu_ps(t + 4), v2 = _mm_loadu_ps(t + 8);
    const __m128 v3 = _mm_loadu_ps(t + 12), v4 = _mm_loadu_ps(t + 16), v5 = _mm_loadu_ps(t + 20);
    // Components 0-1, 2-3 and 4-5 of tensors a, b (then c, d).
    const __m128 ab01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 2, 1, 0));
    const __m128 ab23 = _mm_shuffle_ps(v0, v2, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 ab45 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(3, 2, 1, 0));
    const __m128 cd01 = _mm_shuffle_ps(v3, v4, _MM_SHUFFLE(3, 2, 1, 0));
    const __m128 cd23 = _mm_shuffle_ps(v3, v5, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 cd45 = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(3, 2, 1, 0));
    const __m128 c0 = _mm_shuffle_ps(ab01, cd01, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 c1 = _mm_shuffle_ps(ab01, cd01, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 c2 = _mm_shuffle_ps(ab23, cd23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 c3 = _mm_shuffle_ps(ab23, cd23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 c4 = _mm_shuffle_ps(ab45, cd45, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 c5 = _mm_shuffle_ps(ab45, cd45, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 d02 = _mm_sub_ps(c0, c2), d25 = _mm_sub_ps(c2, c5), d50 = _mm_sub_ps(c5, c0);
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d02, d02), _mm_mul_ps(d25, d25)), _mm_mul_ps(d50, d50));
    const __m128 h = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c3, c3), _mm_mul_ps(c1, c1)), _mm_mul_ps(c4, c4));
    const __m128 q = _mm_add_ps(d, _mm_mul_ps(w, h));
    lanes = _mm_max_ps(q, lanes);  // q where q > lanes, else lanes (also for q not a number)
  }
  float largest = largest_radicand(S + 6 * g, 6, count - g, weight);
  alignas(16) float four[4];
  _mm_store_ps(four, lanes);
  for (const float q : four) largest = q > largest ? q : largest;
  return largest;
}
#endif

}  // namespace

// The root and the scale keep order, so the largest equivalent value is the
// equivalent value of the largest radicand, bit for bit.
float largest_equivalent_value(const float* S, std::ptrdiff_t stride, std::ptrdiff_t count, bool strain) {
  const float weight = strain ? 1.5f : 6.0f;
#if defined(__SSE2__)
  const float largest =
      stride == 6 ? largest_packed_radicand(S, count, weight) : largest_radicand(S, stride, count, weight);
#else
  const float largest = largest_radicand(S, stride, count, weight);
#endif
  return std::sqrt(largest) * (strain ? 0.47140452f : 0.70710677f);
}

float harmonic_equivalent_peak(const float* z, bool strain) {
  // With B the bilinear form of the squared equivalent value, Q(x) = B(x, x).
  const auto form = [&](const double* x, const double* y) { return equivalent_value_form(x, y, strain); };
  double re[6], im[6];
  for (int i = 0; i < 6; ++i) {
    re[i] = z[2 * i];
    im[i] = z[2 * i + 1];
  }
  const double a = form(re, re), b = form(im, im), c = form(re, im);
  // z^H Q z = a + b; z^T Q z = a - b + 2ic.
  const double peak_square = 0.5 * (a + b + std::hypot(a - b, 2.0 * c));
  return static_cast<float>(std::sqrt(std::max(peak_square, 0.0)));
}

}  // namespace vorsk::kernels
