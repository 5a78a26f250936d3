// Small single-precision helpers for 3-vectors, 3x3 matrices and short
// arrays, the Jacobi eigen-solver for symmetric 3x3 matrices and the validity
// scan of arrays that may hold undefined-value markers.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "kernels/kernels.hpp"

namespace {

using vorsk::kernels::load;
using vorsk::kernels::store;
using Index = std::ptrdiff_t;

// Widens both dimensions before multiplying, so an m·n beyond int range stays exact.
Index word_count(const int* m, const int* n) { return static_cast<Index>(*m) * static_cast<Index>(*n); }

// Copies 32-bit words in ascending order (overlapping storage behaves as a
// forward word-by-word copy).
void copy_words(const void* src, void* dst, Index count) {
  for (Index i = 0; i < count; ++i) store<std::uint32_t>(dst, i, load<std::uint32_t>(src, i));
}

// Largest magnitude of x[0..n-1] (0 for n < 1).
float largest_magnitude(const float* x, int n) {
  float m = 0.0f;
  for (Index i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    // NaN never compares greater, so it can never become the maximum.
    if (static_cast<double>(a) > static_cast<double>(m)) m = a;
  }
  return m;
}

}  // namespace

extern "C" {

// Copies m·n 32-bit words of any type; the source comes first, the destination last.
void DUMCOPY(const void* src, const int* m, const int* n, void* dst) { copy_words(src, dst, word_count(m, n)); }

void DUMFILL(void* dst, const int* m, const int* n, const void* value) {
  const auto word = load<std::uint32_t>(value, 0);
  const Index count = word_count(m, n);
  for (Index i = 0; i < count; ++i) store<std::uint32_t>(dst, i, word);
}

void DUVCOPY(const int* n, const void* src, void* dst) { copy_words(src, dst, *n); }

// Column-major C = A·B with A m×k and B k×p, summed in single precision.
void DUMMULT(const float* a, const float* b, const int* m, const int* k, const int* p, float* c) {
  const Index rows = *m, inner = *k, cols = *p;
  for (Index j = 0; j < cols; ++j) {
    for (Index i = 0; i < rows; ++i) {
      float sum = 0.0f;
      for (Index l = 0; l < inner; ++l) sum += a[l * rows + i] * b[j * inner + l];
      c[j * rows + i] = sum;
    }
  }
}

// Column-major C = A·Bᵀ with B at leading dimension n, summed in double and rounded once: for m =
// 2 and n = 3, c(0,1) = a[0]b[1] + a[2]b[4] + a[4]b[7].
void DUMMULTT(const float* a, const float* b, const int* m, const int* n, const int* p, float* c) {
  const Index rows = *m, inner = *n, cols = *p;
  // B holds n rows: a p above n would read past it (with n = 0 nothing is read).
  if (rows < 1 || (inner > 0 && cols > inner)) return;
  for (Index j = 0; j < cols; ++j) {
    for (Index i = 0; i < rows; ++i) {
      double sum = 0.0;
      for (Index l = 0; l < inner; ++l) sum += static_cast<double>(a[l * rows + i]) * b[l * inner + j];
      c[j * rows + i] = static_cast<float>(sum);
    }
  }
}

// Starts a triangle (fourth id 0) or a quad at its smallest id and runs toward that id's smaller
// neighbour: {7, 3, 9, 5} walks backwards to {3, 7, 5, 9}.
void DUNDCYC(const int* nodes, int* out) {
  const int n = nodes[3] == 0 ? 3 : 4;
  int k = 0;
  for (int i = 1; i < n; ++i)
    if (nodes[i] < nodes[k]) k = i;
  // A triangle keeps this 0.
  out[3] = 0;
  const int before = nodes[(k + n - 1) % n], after = nodes[(k + 1) % n];
  const int step = before < after ? n - 1 : 1;
  for (int i = 0; i < n; ++i) out[i] = nodes[(k + i * step) % n];
}

// With 1-based i and j this reads element i + j - 1, so i = j = 1 reads a[0].
void DUAPICK(const float* a, const int* i, const int* j, float* out) { *out = a[*i + *j - 2]; }

// All components are formed before any is stored, so c may alias a or b.
void DUVCROS(const float* a, const float* b, float* c) {
  const float c1 = a[1] * b[2] - a[2] * b[1];
  const float c2 = a[2] * b[0] - a[0] * b[2];
  const float c3 = a[0] * b[1] - a[1] * b[0];
  c[0] = c1;
  c[1] = c2;
  c[2] = c3;
}

// Scaling by the largest magnitude keeps the squares in range: {3e20, 4e20} gives scaled squares
// summing to 1.5625 and r = 1.25·4e20 = 5e20.
void DUVNORM(const float* x, const int* n, float* r) {
  const float m = largest_magnitude(x, *n);
  if (m == 0.0f) {
    *r = 0.0f;
    return;
  }
  const float inv = 1.0f / m;
  float sum = 0.0f;
  for (Index i = 0; i < *n; ++i) {
    const float t = x[i] * inv;
    sum += t * t;
  }
  *r = m * std::sqrt(sum);
}

void DUVUNIT(const float* x, const int* n, float* y) {
  float s = 0.0f;
  for (Index i = 0; i < *n; ++i) {
    const float v = x[i];
    y[i] = v;
    s += v * v;
  }
  // A vector whose squared length is already within 1e-7 of 1 stays as copied.
  if (std::fabs(s - 1.0f) < 1e-7f) return;
  const float m = largest_magnitude(y, *n);
  if (m == 0.0f) {
    // A zero vector becomes the first unit vector.
    for (Index i = 0; i < *n; ++i) y[i] = i == 0 ? 1.0f : 0.0f;
    return;
  }
  const float inv = 1.0f / m;
  float t = 0.0f;
  for (Index i = 0; i < *n; ++i) {
    y[i] *= inv;
    t += y[i] * y[i];
  }
  const float unit = 1.0f / std::sqrt(t);
  for (Index i = 0; i < *n; ++i) y[i] *= unit;
}

void DUMIDEN(float* a, const int* n) {
  const Index size = *n;
  for (Index j = 0; j < size; ++j)
    for (Index i = 0; i < size; ++i) a[j * size + i] = i == j ? 1.0f : 0.0f;
}

void DUMID33(float* a) {
  const int three = 3;
  DUMIDEN(a, &three);
}

// The result is equal for row or column storage, since a determinant equals its transpose's.
void DUMDET3(const float* a, float* d) {
  *d = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// Cyclic Jacobi: a sweep rotates each pair at or above the threshold, and a sweep with no rotation
// divides the threshold by 10 until the level reaches digits - 2, so digits = 5 ends after a quiet
// sweep at 0.001. Digits ≤ 2 only sets flag 1.
void DUMJAC3(const float* a_in, const int* digits, float* lambda, float* v, int* flag) {
  *flag = 0;
  if (*digits <= 2) {
    *flag = 1;
    return;
  }
  const int target_level = *digits - 2;
  const float eps = static_cast<float>(std::pow(10.0, -target_level));

  float a[3][3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) a[i][j] = a_in[j * 3 + i];
  DUMID33(v);
  float threshold = 1.0f;
  int level = 0;
  constexpr int kMaxSweeps = 500;
  constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    bool rotated = false;
    for (const auto& pair : kPairs) {
      const int p = pair[0], q = pair[1], r = 3 - p - q;
      const float apq = a[p][q];
      // The test is written negated, so a NaN entry is skipped rather than rotated.
      if (!(std::fabs(apq) >= threshold)) continue;
      rotated = true;
      const float app = a[p][p], aqq = a[q][q], arp = a[r][p], arq = a[r][q];
      const float diff = app - aqq;
      float theta;
      // This is the angle that zeroes a[p][q]; with near-equal diagonals, its ±π/4 limit is taken
      // by the sign of apq.
      if (std::fabs(diff) > eps) theta = 0.5f * std::atan2(2.0f * apq, diff);
      else theta = 2.0f * apq >= 0.0f ? 0.7853982f : -0.7853982f;
      const float c = std::cos(theta), s = std::sin(theta);
      const float c2 = static_cast<float>(static_cast<double>(c) * c);
      const float s2 = static_cast<float>(static_cast<double>(s) * s);
      const float sc = s * c;
      const float two_sc = 2.0f * s * c;
      // Uses values saved before any write, so the order of these updates does not matter.
      a[p][p] = two_sc * apq + c2 * app + s2 * aqq;
      a[q][q] = s2 * app - two_sc * apq + c2 * aqq;
      a[p][q] = a[q][p] = (aqq - app) * sc + (c2 - s2) * apq;
      a[r][p] = a[p][r] = s * arq + c * arp;
      a[r][q] = a[q][r] = c * arq - s * arp;
      // Accumulates the rotation in columns p and q of v.
      float* vp = v + 3 * p;
      float* vq = v + 3 * q;
      for (int i = 0; i < 3; ++i) {
        const float x = vp[i], y = vq[i];
        vp[i] = c * x + s * y;
        vq[i] = c * y - s * x;
      }
    }
    if (rotated) continue;
    if (level == target_level) {
      for (int i = 0; i < 3; ++i) lambda[i] = a[i][i];
      const int three = 3;
      // Sorts descending, moving each vector column with its value.
      DUVSORT(&three, lambda, v);
      return;
    }
    threshold *= 0.1f;
    ++level;
  }
  // When the sweeps run out, lambda holds the unsorted diagonal and v its current rotations.
  for (int i = 0; i < 3; ++i) lambda[i] = a[i][i];
  *flag = 1;
}

// Descending selection sort; >= takes the last of equal maxima, so ties can swap.
void DUVSORT(const int* n, float* lambda, float* v) {
  const Index size = *n;
  for (Index i = 0; i + 1 < size; ++i) {
    Index chosen = i;
    for (Index j = i + 1; j < size; ++j)
      if (lambda[j] >= lambda[chosen]) chosen = j;
    if (chosen == i) continue;
    std::swap(lambda[i], lambda[chosen]);
    for (Index l = 0; l < size; ++l) std::swap(v[i * size + l], v[chosen * size + l]);
  }
}

// Ignores its inputs and gives a zero vector with flag 0.
void DUSSDIR(const void*, const void*, float* w, int* flag) {
  w[0] = w[1] = w[2] = 0.0f;
  *flag = 0;
}

// The first undefined element gives valid 0 and its 1-based index; n < 1 leaves valid 1 and index
// -1.
void DUAVALD(const int* type, const int* n, const void* array, int* index, signed char* valid) {
  *valid = 1;
  *index = -1;
  for (Index i = 0; i < *n; ++i) {
    bool bad;
    switch (*type) {
      case vorsk::kernels::kInteger:
        // Widened so that INT_MIN's magnitude fits; INT_MIN and ±INT_MAX are both flagged.
        bad = std::llabs(static_cast<long long>(load<std::int32_t>(array, i))) >= 2147483647LL;
        break;
      case vorsk::kernels::kRealSingle: {
        const float x = load<float>(array, i);
        bad = std::isnan(x) || std::fabs(x) >= 3.333333e37f;
        break;
      }
      case vorsk::kernels::kRealDouble: {
        const double x = load<double>(array, i);
        bad = std::isnan(x) || std::fabs(x) >= 3.33333333333333e37;
        break;
      }
      // An unknown type marks the first element undefined.
      default: bad = true;
    }
    if (bad) {
      *valid = 0;
      *index = static_cast<int>(i + 1);
      return;
    }
  }
}

void DUHEEFC(int* a, int* b) {
  *a = 1;
  *b = 50;
}

int DUTINY(const float* x) {
  // Returns 1 only for |x| strictly between 8e-36 and 1e-35: -9e-36 gives 1, while 0 gives 0.
  const float gap = 1e-35f - std::fabs(*x);
  return gap > 0.0f && gap < 2e-36f ? 1 : 0;
}

void DUNOOP(const void*, const void*) {}

}  // extern "C"
