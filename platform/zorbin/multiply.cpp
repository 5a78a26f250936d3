// Matrix product over tiles: C := C + op(A) op(B).
#include <algorithm>
#include <complex>
#include <cstring>
#include <numeric>
#include <vector>

#ifdef ZORBIN_HAVE_CBLAS
#include <cblas.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZORBIN_NARROW_KERNEL 1
#endif

#include "internal.hpp"

namespace zorbin {

namespace {

#ifdef ZORBIN_NARROW_KERNEL
// Products of single-precision complex values whose result has few columns
// (a tall factor times a narrow one): the BLAS packs the tall factor before
// every call, which costs as much as the arithmetic when each of its values
// meets only a few columns. This kernel reads both factors where they lie.
// Processors without AVX-512 keep the BLAS.
constexpr int kNarrowColumns = 6;

// C (8 R rows x NC columns) (+)= A (8 R rows x k, column-major, lda) times NC
// columns of op(B), whose value (l, j) lies at b + 2 (l bl + j bj) floats.
// A register holds 8 complex values; the last one only the rows in `last`.
// Each product is summed over l in order: the real and imaginary parts of
// B's value multiply A's column separately and are combined at the end.
template <int R, int NC>
[[gnu::target("avx512f")]] void narrow_block(bool accumulate, int k, const float* a,
                                             std::size_t lda, const float* b, std::size_t bl,
                                             std::size_t bj, float* c, std::size_t ldc,
                                             __mmask16 last) {
  __m512 re[R][NC], im[R][NC];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
    for (int j = 0; j < NC; ++j) re[r][j] = im[r][j] = _mm512_setzero_ps();
  for (int l = 0; l < k; ++l) {
    const float* al = a + 2 * static_cast<std::size_t>(l) * lda;
    __m512 x[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
      x[r] = r + 1 < R ? _mm512_loadu_ps(al + 16 * r) : _mm512_maskz_loadu_ps(last, al + 16 * r);
    const float* bv = b + 2 * static_cast<std::size_t>(l) * bl;
#pragma GCC unroll 8
    for (int j = 0; j < NC; ++j) {
      const __m512 br = _mm512_set1_ps(bv[2 * j * bj]);
      const __m512 bi = _mm512_set1_ps(bv[2 * j * bj + 1]);
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) {
        re[r][j] = _mm512_fmadd_ps(x[r], br, re[r][j]);
        im[r][j] = _mm512_fmadd_ps(x[r], bi, im[r][j]);
      }
    }
  }
  const __m512 one = _mm512_set1_ps(1.0f);
#pragma GCC unroll 8
  for (int j = 0; j < NC; ++j)
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      // (xr br - xi bi, xi br + xr bi): even lanes subtract, odd lanes add.
      const __m512 v = _mm512_fmaddsub_ps(re[r][j], one, _mm512_shuffle_ps(im[r][j], im[r][j], 0xB1));
      float* cj = c + 2 * static_cast<std::size_t>(j) * ldc + 16 * r;
      const __mmask16 mask = r + 1 < R ? __mmask16{0xFFFF} : last;
      _mm512_mask_storeu_ps(
          cj, mask, accumulate ? _mm512_add_ps(_mm512_maskz_loadu_ps(mask, cj), v) : v);
    }
}

template <int R>
void narrow_rows(bool accumulate, int n, int k, const float* a, std::size_t lda, const float* b,
                 std::size_t bl, std::size_t bj, float* c, std::size_t ldc, __mmask16 last) {
  switch (n) {
    case 1:
      return narrow_block<R, 1>(accumulate, k, a, lda, b, bl, bj, c, ldc, last);
    case 2:
      return narrow_block<R, 2>(accumulate, k, a, lda, b, bl, bj, c, ldc, last);
    case 3:
      return narrow_block<R, 3>(accumulate, k, a, lda, b, bl, bj, c, ldc, last);
    case 4:
      return narrow_block<R, 4>(accumulate, k, a, lda, b, bl, bj, c, ldc, last);
    case 5:
      return narrow_block<R, 5>(accumulate, k, a, lda, b, bl, bj, c, ldc, last);
    default:
      return narrow_block<R, 6>(accumulate, k, a, lda, b, bl, bj, c, ldc, last);
  }
}

// C (m x n) (+)= A op(B), complex single, A column-major, n <= kNarrowColumns.
void narrow_cgemm(bool accumulate, bool tb, int m, int n, int k, const std::byte* a, int lda,
                  const std::byte* b, int ldb, std::byte* c, int ldc) {
  const auto* af = reinterpret_cast<const float*>(a);
  const auto* bf = reinterpret_cast<const float*>(b);
  auto* cf = reinterpret_cast<float*>(c);
  const auto la = static_cast<std::size_t>(lda), lb = static_cast<std::size_t>(ldb),
             lc = static_cast<std::size_t>(ldc);
  const std::size_t bl = tb ? lb : 1, bj = tb ? 1 : lb;
  int i = 0;
  for (; i + 16 <= m; i += 16)
    narrow_rows<2>(accumulate, n, k, af + 2 * i, la, bf, bl, bj, cf + 2 * i, lc, 0xFFFF);
  if (const int rest = m - i; rest > 8)
    narrow_rows<2>(accumulate, n, k, af + 2 * i, la, bf, bl, bj, cf + 2 * i, lc,
                   static_cast<__mmask16>((1u << (2 * (rest - 8))) - 1));
  else if (rest > 0)
    narrow_rows<1>(accumulate, n, k, af + 2 * i, la, bf, bl, bj, cf + 2 * i, lc,
                   static_cast<__mmask16>((1u << (2 * rest)) - 1));
}

bool narrow_kernel_runs() {
  static const bool runs = __builtin_cpu_supports("avx512f");
  return runs;
}
#endif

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

}  // namespace

void gemm(int type, bool accumulate, bool ta, bool tb, int m, int n, int k, const std::byte* a,
          int lda, const std::byte* b, int ldb, std::byte* c, int ldc) {
#ifdef ZORBIN_NARROW_KERNEL
  if (type == 5 && !ta && n > 0 && n <= kNarrowColumns && narrow_kernel_runs())
    return narrow_cgemm(accumulate, tb, m, n, k, a, lda, b, ldb, c, ldc);
#endif
#ifdef ZORBIN_HAVE_CBLAS
  const auto oa = ta ? CblasTrans : CblasNoTrans;
  const auto ob = tb ? CblasTrans : CblasNoTrans;
  switch (type) {
    case 2:
      return cblas_sgemm(CblasColMajor, oa, ob, m, n, k, 1.0f, values<float>(a), lda,
                         values<float>(b), ldb, accumulate ? 1.0f : 0.0f, values<float>(c), ldc);
    case 4:
      return cblas_dgemm(CblasColMajor, oa, ob, m, n, k, 1.0, values<double>(a), lda,
                         values<double>(b), ldb, accumulate ? 1.0 : 0.0, values<double>(c), ldc);
    case 5: {
      const std::complex<float> one(1.0f), beta(accumulate ? 1.0f : 0.0f);
      return cblas_cgemm(CblasColMajor, oa, ob, m, n, k, &one, a, lda, b, ldb, &beta, c, ldc);
    }
    default: {
      const std::complex<double> one(1.0), beta(accumulate ? 1.0 : 0.0);
      return cblas_zgemm(CblasColMajor, oa, ob, m, n, k, &one, a, lda, b, ldb, &beta, c, ldc);
    }
  }
#else
  if (!accumulate)
    for (int j = 0; j < n; ++j)
      std::memset(c + static_cast<std::size_t>(j) * static_cast<std::size_t>(ldc) *
                          static_cast<std::size_t>(element_bytes(type)),
                  0, static_cast<std::size_t>(m) * static_cast<std::size_t>(element_bytes(type)));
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

// A library loaded into a host keeps to the caller's thread: should the
// BLAS be a threaded build, a product runs it on one thread and restores
// the setting.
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

// One factor of a product: a stored matrix, read as itself or transposed.
struct Operand {
  Matrix* m;
  bool t;
  int rows() const { return t ? m->cols : m->rows; }
  int cols() const { return t ? m->rows : m->cols; }
  // The stored region that holds rows [i0, i0 + ni) and columns [j0, j0 + nj) of the operand.
  Region stored(int i0, int ni, int j0, int nj) const {
    return t ? Region{j0, nj, i0, ni, false, static_cast<std::size_t>(nj)}
             : Region{i0, ni, j0, nj, false, static_cast<std::size_t>(ni)};
  }
  // Extent of a tile along the operand's rows and along its columns.
  int tile_rows() const { return t ? m->tile_cols : m->tile_rows; }
  int tile_cols() const { return t ? m->tile_rows : m->tile_cols; }
};

// A block of an operand ready for the BLAS: a tile it lies in, or a copy.
class Panel {
 public:
  // Reads rows [i0, i0 + ni) and columns [j0, j0 + nj) of the operand.
  int load(Context& ctx, const Operand& x, int i0, int ni, int j0, int nj) {
    if (i0 == i0_ && ni == ni_ && j0 == j0_ && nj == nj_) return ZORBIN_OK;
    i0_ = i0, ni_ = ni, j0_ = j0, nj_ = nj;
    pin_.reset();
    const Region r = x.stored(i0, ni, j0, nj);
    Matrix& m = *x.m;
    const int ti = r.r0 / m.tile_rows, tj = r.c0 / m.tile_cols;
    const auto es = static_cast<std::size_t>(m.es());
    if ((r.r0 + r.nr - 1) / m.tile_rows == ti && (r.c0 + r.nc - 1) / m.tile_cols == tj) {
      // Inside one tile: the BLAS reads the tile where it lies.
      int rc = ZORBIN_OK;
      pin_ = ctx.cache.acquire(m, m.tile_index(ti, tj), TileCache::Access::kPeek, rc);
      if (rc != ZORBIN_OK) return invalid(rc);
      written_ = static_cast<bool>(pin_);
      ld_ = m.tile_rows;
      if (written_)
        data_ = pin_.read() + (static_cast<std::size_t>(r.r0 - ti * m.tile_rows) +
                               static_cast<std::size_t>(r.c0 - tj * m.tile_cols) *
                                   static_cast<std::size_t>(m.tile_rows)) *
                                  es;
      return ZORBIN_OK;
    }
    copy_.resize(static_cast<std::size_t>(r.nr) * static_cast<std::size_t>(r.nc) * es);
    ld_ = r.nr;
    data_ = copy_.data();
    if (int rc = read_region(ctx, m, r, copy_.data(), written_); rc != ZORBIN_OK)
      return invalid(rc);
    return ZORBIN_OK;
  }
  bool written() const { return written_; }  // false: the block reads as zero
  const std::byte* data() const { return data_; }
  int ld() const { return ld_; }

 private:
  int invalid(int rc) {
    i0_ = -1;
    pin_.reset();
    return rc;
  }
  int i0_ = -1, ni_ = 0, j0_ = 0, nj_ = 0;
  TileCache::Pin pin_;
  std::vector<std::byte> copy_;
  const std::byte* data_ = nullptr;
  int ld_ = 1;
  bool written_ = false;
};

// Blocks larger than this gain nothing from the BLAS and fall out of the
// processor's caches.
constexpr std::size_t kResultBlockBytes = std::size_t{4} << 20;
constexpr std::size_t kFewestStreamed = 256;  // rows (or columns) of a streamed panel, at least
constexpr int kMinHeld = 64;  // fewest columns of the held factor per block

// Rounds n down to a multiple of step when it is at least step.
int round_to(int n, int step) { return n >= step ? n / step * step : n; }

// R += X Y, with R the result or (transposed) its transpose. The smaller
// factor is held in blocks of the whole inner dimension (or as much of it as
// the budget allows); the other streams through in panels, each read once
// per held block. Each product goes to a scratch block and is then added
// into R's tiles, so R is read and written once per block of the inner
// dimension.
int product(Context& ctx, const Operand& x, const Operand& y, Matrix& r, bool transposed) {
  const int M = x.rows(), K = x.cols(), N = y.cols();
  const auto es = static_cast<std::size_t>(r.es());
  const std::size_t budget = std::max(ctx.cache.budget(), 4 * kTileBytes) / es;  // elements
  const bool hold_y = static_cast<std::size_t>(K) * static_cast<std::size_t>(N) <=
                      static_cast<std::size_t>(M) * static_cast<std::size_t>(K);
  const Operand& streamed = hold_y ? x : y;
  const int held_extent = hold_y ? N : M;  // the held factor's extent outside the inner dimension
  const int streamed_extent = hold_y ? M : N;

  // The held block: kb x hb (or hb x kb), at most half the budget.
  const std::size_t half = budget / 2;
  int kb = K, hb = held_extent;
  const std::size_t min_held = static_cast<std::size_t>(std::min(held_extent, kMinHeld));
  if (static_cast<std::size_t>(K) * min_held <= half) {
    hb = static_cast<int>(std::min<std::size_t>(held_extent, half / static_cast<std::size_t>(K)));
  } else {
    hb = static_cast<int>(min_held);
    kb = static_cast<int>(std::max<std::size_t>(1, half / min_held));
  }
  // Streamed panels: within a quarter of the budget, the scratch block within
  // the processor's caches. A narrow held block multiplies the streamed
  // factor's tiles where they lie, when a tile holds the whole inner extent.
  const int streamed_tile = hold_y ? streamed.tile_rows() : streamed.tile_cols();
  const int streamed_tile_inner = hold_y ? streamed.tile_cols() : streamed.tile_rows();
  // The result's tile extent along the streamed factor's panels.
  const int result_tile = hold_y != transposed ? r.tile_rows : r.tile_cols;
  const std::size_t quarter = std::max<std::size_t>(1, budget / 4);
  const std::size_t result_block = std::min(quarter, kResultBlockBytes / es);  // elements
  std::size_t sb = std::min(quarter / static_cast<std::size_t>(kb),
                            std::max(kFewestStreamed, result_block / static_cast<std::size_t>(hb)));
  sb = std::clamp<std::size_t>(sb, 1, static_cast<std::size_t>(streamed_extent));
  int s_step = static_cast<int>(sb);
  if (hb <= kMinHeld && kb == K && streamed_tile_inner >= K && streamed_tile <= s_step)
    s_step = streamed_tile;
  else if (const int whole = std::lcm(streamed_tile, result_tile); whole <= s_step)
    s_step = round_to(s_step, whole);  // whole tiles of the result too: added without a read of a part
  else if (static_cast<std::size_t>(result_tile) <= quarter / static_cast<std::size_t>(kb) &&
           result_tile < streamed_extent)
    // Whole tiles of the result, the larger of the two to read again in
    // parts: the streamed factor's tiles at the panels' edges are read twice.
    s_step = std::max(round_to(s_step, result_tile), result_tile);
  else
    s_step = round_to(s_step, streamed_tile);
  // The result's tile extent along the held factor: parts of the held block
  // in whole tiles of it.
  const int held_result_tile = hold_y != transposed ? r.tile_cols : r.tile_rows;

  // When the product of a held block with the whole streamed factor is
  // small, it collects in one scratch block and is added to R once.
  const bool collect = static_cast<std::size_t>(streamed_extent) * static_cast<std::size_t>(hb) <=
                       result_block;

  Panel held_panel, streamed_panel;
  std::vector<std::byte> scratch;
  // Adds the scratch block holding R's rows [i0, i0 + ni) and columns [j0, j0 + nj).
  const auto add = [&](int i0, int ni, int j0, int nj) {
    // Of the result itself, or of its transpose (the result's region then
    // reads row after row).
    const Region out = transposed ? Region{j0, nj, i0, ni, true, static_cast<std::size_t>(ni)}
                                  : Region{i0, ni, j0, nj, false, static_cast<std::size_t>(ni)};
    return add_region(ctx, r, out, scratch.data());
  };
  for (int l0 = 0; l0 < K; l0 += kb) {
    const int nl = std::min(kb, K - l0);
    for (int h0 = 0; h0 < held_extent; h0 += hb) {
      const int nh = std::min(hb, held_extent - h0);
      int rc = hold_y ? held_panel.load(ctx, y, l0, nl, h0, nh)
                      : held_panel.load(ctx, x, h0, nh, l0, nl);
      if (rc != ZORBIN_OK) return rc;
      if (!held_panel.written()) continue;  // a zero block adds nothing
      if (collect) {
        scratch.assign(static_cast<std::size_t>(streamed_extent) * static_cast<std::size_t>(nh) * es,
                       std::byte{0});
      }
      bool any = false;
      for (int s0 = 0; s0 < streamed_extent; s0 += s_step) {
        const int ns = std::min(s_step, streamed_extent - s0);
        rc = hold_y ? streamed_panel.load(ctx, x, s0, ns, l0, nl)
                    : streamed_panel.load(ctx, y, l0, nl, s0, ns);
        if (rc != ZORBIN_OK) return rc;
        if (!streamed_panel.written()) continue;
        any = true;
        const int ni = hold_y ? ns : nh;
        const int nj = hold_y ? nh : ns;
        const Panel& px = hold_y ? streamed_panel : held_panel;
        const Panel& py = hold_y ? held_panel : streamed_panel;
        if (!collect) {
          // The held block in parts whose product with the panel fits the scratch.
          int part = static_cast<int>(std::clamp<std::size_t>(
              result_block / static_cast<std::size_t>(ns), 1, static_cast<std::size_t>(nh)));
          if (part < nh) part = round_to(part, held_result_tile);
          scratch.resize(static_cast<std::size_t>(ns) * static_cast<std::size_t>(part) * es);
          for (int p0 = 0; p0 < nh; p0 += part) {
            const int np = std::min(part, nh - p0);
            // Cleared here and accumulated into: the BLAS's own clearing for a
            // zero beta is far slower than a plain fill.
            std::memset(scratch.data(), 0,
                        static_cast<std::size_t>(ns) * static_cast<std::size_t>(np) * es);
            // Where part p0 starts in the held block: columns of op(Y) or rows of op(X).
            const bool held_t = hold_y ? y.t : x.t;
            const std::size_t skip =
                (hold_y != held_t ? static_cast<std::size_t>(p0) * static_cast<std::size_t>(held_panel.ld())
                                  : static_cast<std::size_t>(p0)) *
                es;
            const std::byte* hp = held_panel.data() + skip;
            if (hold_y) {
              gemm(r.type, true, x.t, y.t, ns, np, nl, px.data(), px.ld(), hp, py.ld(),
                   scratch.data(), ns);
              rc = add(s0, ns, h0 + p0, np);
            } else {
              gemm(r.type, true, x.t, y.t, np, ns, nl, hp, px.ld(), py.data(), py.ld(),
                   scratch.data(), np);
              rc = add(h0 + p0, np, s0, ns);
            }
            if (rc != ZORBIN_OK) return rc;
          }
          continue;
        }
        // The collected block: rows of X by the held columns, or the held
        // rows by all columns of Y.
        const int ld = hold_y ? streamed_extent : nh;
        const std::size_t at = hold_y ? static_cast<std::size_t>(s0)
                                      : static_cast<std::size_t>(s0) * static_cast<std::size_t>(nh);
        gemm(r.type, true, x.t, y.t, ni, nj, nl, px.data(), px.ld(), py.data(), py.ld(),
             scratch.data() + at * es, ld);
      }
      if (collect && any) {
        rc = hold_y ? add(0, streamed_extent, h0, nh) : add(h0, nh, 0, streamed_extent);
        if (rc != ZORBIN_OK) return rc;
      }
    }
  }
  return ZORBIN_OK;
}

// Whether the product is better formed transposed: a result of few rows and
// many columns gives the BLAS kernels short columns; its transpose does not.
bool form_transposed(int m, int n) { return m <= 16 && n >= 4 * m; }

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
  [[maybe_unused]] const SerialBlas serial;
  // C' = op(B)' op(A)': the transposes of plain transposes flip the flags.
  if (form_transposed(m, n)) return product(ctx, Operand{&b, !tb}, Operand{&a, !ta}, c, true);
  return product(ctx, Operand{&a, ta}, Operand{&b, tb}, c, false);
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
  cm->stamp = next_stamp();
  *status = multiply(*ctx, *am, *bm, *cm, *transpose_a == 1, *transpose_b == 1);
} catch (...) {
  *status = ZORBIN_NO_MEMORY;
}
