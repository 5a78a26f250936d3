// Matrix product over tiles: C := C + op(A) op(B).
#include <algorithm>
#include <complex>
#include <vector>

#ifdef ZORBIN_HAVE_CBLAS
#include <cblas.h>
#endif

#include "internal.hpp"

namespace zorbin {

namespace {

template <class T>
T* values(std::byte* p) {
  return reinterpret_cast<T*>(p);
}
template <class T>
const T* values(const std::byte* p) {
  return reinterpret_cast<const T*>(p);
}

#ifndef ZORBIN_HAVE_CBLAS
// Plain product of column-major blocks, one column of C at a time.
template <class T>
void naive_gemm(bool ta, bool tb, int m, int n, int k, const T* a, int lda, const T* b, int ldb,
                T* c, int ldc) {
  auto A = [&](int i, int l) { return ta ? a[i * lda + l] : a[l * lda + i]; };
  auto B = [&](int l, int j) { return tb ? b[l * ldb + j] : b[j * ldb + l]; };
  for (int j = 0; j < n; ++j) {
    T* cj = c + static_cast<std::ptrdiff_t>(j) * ldc;
    for (int l = 0; l < k; ++l) {
      const T blj = B(l, j);
      for (int i = 0; i < m; ++i) cj[i] += A(i, l) * blj;
    }
  }
}
#endif

// Boundaries 0 = x0 < x1 < ... = n of the pieces of [0, n) that lie within
// one tile of each of two tilings of extents s1 and s2.
std::vector<int> cuts(int n, int s1, int s2) {
  std::vector<int> v;
  for (long long x = 0; x < n; x += s1) v.push_back(static_cast<int>(x));
  for (long long x = 0; x < n; x += s2) v.push_back(static_cast<int>(x));
  v.push_back(n);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Where element (r, c) of a matrix lies: its tile and the offset inside.
struct Spot {
  std::uint32_t tile;
  std::size_t offset;  // elements
};
Spot spot(const Matrix& m, int r, int c) {
  const int ti = r / m.tile_rows, tj = c / m.tile_cols;
  return {m.tile_index(ti, tj), static_cast<std::size_t>(r - ti * m.tile_rows) +
                                    static_cast<std::size_t>(c - tj * m.tile_cols) *
                                        static_cast<std::size_t>(m.tile_rows)};
}

}  // namespace

void gemm_add(int type, bool ta, bool tb, int m, int n, int k, const std::byte* a, int lda,
              const std::byte* b, int ldb, std::byte* c, int ldc) {
#ifdef ZORBIN_HAVE_CBLAS
  const auto oa = ta ? CblasTrans : CblasNoTrans;
  const auto ob = tb ? CblasTrans : CblasNoTrans;
  switch (type) {
    case 2:
      return cblas_sgemm(CblasColMajor, oa, ob, m, n, k, 1.0f, values<float>(a), lda,
                         values<float>(b), ldb, 1.0f, values<float>(c), ldc);
    case 4:
      return cblas_dgemm(CblasColMajor, oa, ob, m, n, k, 1.0, values<double>(a), lda,
                         values<double>(b), ldb, 1.0, values<double>(c), ldc);
    case 5: {
      const std::complex<float> one(1.0f);
      return cblas_cgemm(CblasColMajor, oa, ob, m, n, k, &one, a, lda, b, ldb, &one, c, ldc);
    }
    default: {
      const std::complex<double> one(1.0);
      return cblas_zgemm(CblasColMajor, oa, ob, m, n, k, &one, a, lda, b, ldb, &one, c, ldc);
    }
  }
#else
  switch (type) {
    case 2:
      return naive_gemm(ta, tb, m, n, k, values<float>(a), lda, values<float>(b), ldb,
                        values<float>(c), ldc);
    case 4:
      return naive_gemm(ta, tb, m, n, k, values<double>(a), lda, values<double>(b), ldb,
                        values<double>(c), ldc);
    case 5:
      return naive_gemm(ta, tb, m, n, k, values<std::complex<float> >(a), lda,
                        values<std::complex<float> >(b), ldb, values<std::complex<float> >(c), ldc);
    default:
      return naive_gemm(ta, tb, m, n, k, values<std::complex<double> >(a), lda,
                        values<std::complex<double> >(b), ldb, values<std::complex<double> >(c),
                        ldc);
  }
#endif
}

void add_values(int type, std::size_t count, const std::byte* x, std::byte* y) {
  const bool complex = type == 5 || type == 6;
  const std::size_t n = complex ? 2 * count : count;
  if (type == 2 || type == 5) {
    const float* xs = values<float>(x);
    float* ys = values<float>(y);
    for (std::size_t i = 0; i < n; ++i) ys[i] += xs[i];
  } else {
    const double* xs = values<double>(x);
    double* ys = values<double>(y);
    for (std::size_t i = 0; i < n; ++i) ys[i] += xs[i];
  }
}

namespace {

// Tile products are small: OpenBLAS's threads cost more than they gain at
// that size, so a product runs them on one thread and restores the setting.
class SerialBlas {
 public:
#if defined(ZORBIN_HAVE_CBLAS) && defined(OPENBLAS_VERSION)
  SerialBlas() : saved_(openblas_get_num_threads()) {
    if (saved_ != 1) openblas_set_num_threads(1);
  }
  ~SerialBlas() {
    if (saved_ != 1) openblas_set_num_threads(saved_);
  }

 private:
  int saved_;
#endif
};

int multiply(Context& ctx, Matrix& a, Matrix& b, Matrix& c, bool ta, bool tb) {
  const int m = ta ? a.cols : a.rows;
  const int k = ta ? a.rows : a.cols;
  const int kb = tb ? b.cols : b.rows;
  const int n = tb ? b.rows : b.cols;
  if (k != kb || c.rows != m || c.cols != n) return ZORBIN_SHAPE_MISMATCH;
  if (a.type != b.type || a.type != c.type) return ZORBIN_TYPE_MISMATCH;
  if (a.type == 1) return ZORBIN_BAD_TYPE;
  if (&c == &a || &c == &b) return ZORBIN_BAD_ARGUMENT;  // the product would read what it writes
  if (m == 0 || n == 0 || k == 0) return ZORBIN_OK;

  const auto is = cuts(m, ta ? a.tile_cols : a.tile_rows, c.tile_rows);
  const auto ks = cuts(k, ta ? a.tile_rows : a.tile_cols, tb ? b.tile_cols : b.tile_rows);
  const auto js = cuts(n, tb ? b.tile_rows : b.tile_cols, c.tile_cols);
  const auto es = static_cast<std::size_t>(a.es());
  using Access = TileCache::Access;
  [[maybe_unused]] const SerialBlas serial;
  const auto spot_a = [&](int i, int l) { return ta ? spot(a, l, i) : spot(a, i, l); };
  const auto spot_b = [&](int l, int j) { return tb ? spot(b, j, l) : spot(b, l, j); };
  // The larger operand streams through once: its pieces are the outer loops
  // (with the inner dimension), while the smaller one stays hot in the cache.
  const bool stream_a = a.slots.size() > b.slots.size();
  const auto& outer = stream_a ? is : js;
  const auto& inner = stream_a ? js : is;
  for (std::size_t op = 0; op + 1 < outer.size(); ++op) {
    const int o0 = outer[op], no = outer[op + 1] - o0;
    for (std::size_t kp = 0; kp + 1 < ks.size(); ++kp) {
      const int k0 = ks[kp], nk = ks[kp + 1] - k0;
      const Spot sbig = stream_a ? spot_a(o0, k0) : spot_b(k0, o0);
      int rc = ZORBIN_OK;
      auto pbig = ctx.cache.acquire(stream_a ? a : b, sbig.tile, Access::kPeek, rc);
      if (rc != ZORBIN_OK) return rc;
      if (!pbig) continue;  // a zero tile adds nothing
      for (std::size_t ip = 0; ip + 1 < inner.size(); ++ip) {
        const int n0 = inner[ip], nn = inner[ip + 1] - n0;
        const Spot ssmall = stream_a ? spot_b(k0, n0) : spot_a(n0, k0);
        auto psmall = ctx.cache.acquire(stream_a ? b : a, ssmall.tile, Access::kPeek, rc);
        if (rc != ZORBIN_OK) return rc;
        if (!psmall) continue;
        const int i0 = stream_a ? o0 : n0, ni = stream_a ? no : nn;
        const int j0 = stream_a ? n0 : o0, nj = stream_a ? nn : no;
        const Spot sc = spot(c, i0, j0);
        auto pc = ctx.cache.acquire(c, sc.tile, Access::kRead, rc);
        if (rc != ZORBIN_OK) return rc;
        const auto& pa = stream_a ? pbig : psmall;
        const auto& pb = stream_a ? psmall : pbig;
        const Spot& sa = stream_a ? sbig : ssmall;
        const Spot& sb = stream_a ? ssmall : sbig;
        gemm_add(a.type, ta, tb, ni, nj, nk, pa.read() + sa.offset * es, a.tile_rows,
                 pb.read() + sb.offset * es, b.tile_rows, pc.write() + sc.offset * es, c.tile_rows);
      }
    }
  }
  return ZORBIN_OK;
}

}  // namespace

}  // namespace zorbin

using namespace zorbin;

extern "C" void hlmult(int* memory, const int* a, const int* b, const int* c,
                       const int* transpose_a, const int* transpose_b, const int*, const int* flag,
                       int* status) try {
  Lock lock;
  if ((*transpose_a != 0 && *transpose_a != 1) || (*transpose_b != 0 && *transpose_b != 1) ||
      (*flag != 0 && *flag != 1)) {
    *status = ZORBIN_BAD_ARGUMENT;
    return;
  }
  Context* ctx = nullptr;
  Matrix *am = nullptr, *bm = nullptr, *cm = nullptr;
  if ((*status = resolve(memory, *a, ctx, am)) != ZORBIN_OK ||
      (*status = resolve(memory, *b, ctx, bm)) != ZORBIN_OK ||
      (*status = resolve(memory, *c, ctx, cm)) != ZORBIN_OK)
    return;
  *status = multiply(*ctx, *am, *bm, *cm, *transpose_a == 1, *transpose_b == 1);
} catch (...) {
  *status = ZORBIN_NO_MEMORY;
}
