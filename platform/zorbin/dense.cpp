// Dense LU (Crout, no pivoting) and the two triangular solves.
#include <algorithm>
#include <cmath>
#include <span>

#include "zorbin/zorbin.h"

namespace {

// Zero, infinities and NaN are all refused as pivots.
bool usable_pivot(double p) { return p != 0.0 && std::isfinite(p); }

// Column-major n x n view with leading dimension ld.
struct View {
  std::span<double> v;
  std::size_t ld;
  double& operator()(int i, int j) const {
    return v[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ld];
  }
};
struct ConstView {
  std::span<const double> v;
  std::size_t ld;
  double operator()(int i, int j) const {
    return v[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ld];
  }
};

// A column-major n x n block with leading dimension ld spans the start of its last column,
// (n-1)*ld, plus n words. For example, n = 3 and ld = 5 give 13; n = 0 gives 0.
std::size_t extent(int n, int ld) {
  return n == 0 ? 0
                : static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(ld) +
                      static_cast<std::size_t>(n);
}

// Solves the triangular system t x = b in place over every right-hand side.
int substitute(const double* t, double* b, int n, int rhs, bool lower) {
  // Each right-hand side lies in n consecutive words of b. Every diagonal is checked before any
  // word changes, so a singular matrix leaves b untouched.
  if (n < 0 || rhs < 0) return ZORBIN_BAD_ARGUMENT;
  if (n == 0 || rhs == 0) return ZORBIN_OK;
  const ConstView T{{t, extent(n, n)}, static_cast<std::size_t>(n)};
  std::span<double> all(b, static_cast<std::size_t>(n) * static_cast<std::size_t>(rhs));
  for (int i = 0; i < n; ++i)
    if (!usable_pivot(T(i, i))) return ZORBIN_SINGULAR;
  for (int r = 0; r < rhs; ++r) {
    std::span<double> x = all.subspan(static_cast<std::size_t>(r) * static_cast<std::size_t>(n),
                                      static_cast<std::size_t>(n));
    for (int step = 0; step < n; ++step) {
      // The lower triangle is solved forward from row 0 and the upper triangle backward from row
      // n-1, so each row uses only entries solved before it.
      const int i = lower ? step : n - 1 - step;
      double sum = x[static_cast<std::size_t>(i)];
      if (lower)
        for (int k = 0; k < i; ++k) sum -= T(i, k) * x[static_cast<std::size_t>(k)];
      else
        for (int k = i + 1; k < n; ++k) sum -= T(i, k) * x[static_cast<std::size_t>(k)];
      x[static_cast<std::size_t>(i)] = sum / T(i, i);
    }
  }
  return ZORBIN_OK;
}

}  // namespace

extern "C" {

// Crout factorisation A = L U, where U has a unit diagonal. For example, A = [[4,2],[6,5]] gives
// L(0,0)=4 and L(1,0)=6, then U(0,1)=2/4=0.5, then L(1,1)=5-6*0.5=2.
void crudr(const double* a, double* l, double* u, const int* n, const int* ld, int* status) {
  const int size = *n, lead = *ld;
  if (size < 0 || lead < std::max(size, 1)) {
    *status = ZORBIN_BAD_ARGUMENT;
    return;
  }
  const std::size_t words = extent(size, lead);
  const ConstView A{{a, words}, static_cast<std::size_t>(lead)};
  const View L{{l, words}, static_cast<std::size_t>(lead)};
  const View U{{u, words}, static_cast<std::size_t>(lead)};
  // Both factors are zeroed over the whole n x n block first, so the unused triangles are defined.
  // After a singular pivot they hold the columns finished so far.
  for (int j = 0; j < size; ++j)
    for (int i = 0; i < size; ++i) {
      L(i, j) = 0.0;
      U(i, j) = i == j ? 1.0 : 0.0;
    }
  for (int j = 0; j < size; ++j) {
    // Column j of L, then row j of U.
    for (int i = j; i < size; ++i) {
      double sum = A(i, j);
      for (int k = 0; k < j; ++k) sum -= L(i, k) * U(k, j);
      L(i, j) = sum;
    }
    const double pivot = L(j, j);
    if (!usable_pivot(pivot)) {
      *status = ZORBIN_SINGULAR;
      return;
    }
    for (int i = j + 1; i < size; ++i) {
      double sum = A(j, i);
      for (int k = 0; k < j; ++k) sum -= L(j, k) * U(k, i);
      U(j, i) = sum / pivot;
    }
  }
  *status = ZORBIN_OK;
}

// The fifth argument is not used. b is taken as rhs columns of n words each.
void fwsdr(const double* l, double* b, const int* n, const int* rhs, const int*, int* status) {
  *status = substitute(l, b, *n, *rhs, true);
}

// The fifth argument is not used here either; b has the same layout as in the forward solve.
void bwsdr(const double* u, double* b, const int* n, const int* rhs, const int*, int* status) {
  *status = substitute(u, b, *n, *rhs, false);
}

}  // extern "C"
