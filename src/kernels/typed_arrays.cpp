// Typed array kernels: loops over vectors and column-major blocks whose
// element type is chosen at run time by a data type code. Types 2 and 5 are
// computed in single precision, 4 and 6 in double; sums run in index order.
#include <cmath>
#include <type_traits>

#include "kernels/kernels.hpp"

namespace {

using namespace vorsk::kernels;
using Index = std::ptrdiff_t;

// A complex double element.
struct zcplx_t {
  double re;
  double im;
};

template <class T>
struct Traits {
  using Real = T;
  static constexpr bool complex = false;
};
template <>
struct Traits<cplx_t> {
  using Real = float;
  static constexpr bool complex = true;
};
template <>
struct Traits<zcplx_t> {
  using Real = double;
  static constexpr bool complex = true;
};

template <class T>
struct Tag {
  using type = T;
};

bool supported(int type) {
  return type == kRealSingle || type == kRealDouble || type == kComplexSingle || type == kComplexDouble;
}

// Calls fn(Tag<T>{}) with the element type of the code; false for an
// unsupported code (fn is not called).
template <class Fn>
bool with_type(int type, Fn&& fn) {
  switch (type) {
    case kRealSingle: fn(Tag<float>{}); return true;
    case kRealDouble: fn(Tag<double>{}); return true;
    case kComplexSingle: fn(Tag<cplx_t>{}); return true;
    case kComplexDouble: fn(Tag<zcplx_t>{}); return true;
    default: return false;
  }
}

// The pointer of the element type T among the four of a typed array argument.
template <class T, class P>
P slot(P s, P d, P c, P z) {
  if constexpr (std::is_same_v<T, float>) return s;
  else if constexpr (std::is_same_v<T, double>) return d;
  else if constexpr (std::is_same_v<T, cplx_t>) return c;
  else return z;
}

// A real scalar applied to an element of type T (widened for 4 and 6).
template <class T>
T scaled(T x, float s) {
  using R = typename Traits<T>::Real;
  const R f = static_cast<R>(s);
  if constexpr (Traits<T>::complex) return T{f * x.re, f * x.im};
  else return f * x;
}

template <class T>
T plus(T a, T b) {
  if constexpr (Traits<T>::complex) return T{a.re + b.re, a.im + b.im};
  else return a + b;
}

template <class T>
T times(T a, T b) {
  if constexpr (Traits<T>::complex) return T{a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im};
  else return a * b;
}

// An element of type T from the float value(s) of a fill argument.
template <class T>
T from_floats(const float* value) {
  using R = typename Traits<T>::Real;
  if constexpr (Traits<T>::complex) return T{static_cast<R>(value[0]), static_cast<R>(value[1])};
  else return static_cast<R>(value[0]);
}

// True when x is greater than y: signed for real types, by modulus for complex.
template <class T>
bool greater(T x, T y) {
  if constexpr (std::is_same_v<T, cplx_t>) return modulus(x) > modulus(y);
  else if constexpr (std::is_same_v<T, zcplx_t>)
    return std::sqrt(x.re * x.re + x.im * x.im) > std::sqrt(y.re * y.re + y.im * y.im);
  else return x > y;
}

// Element conversion: real to complex gives (x, 0), complex to real keeps
// the real part.
template <class To, class From>
To converted(From x) {
  using R = typename Traits<To>::Real;
  if constexpr (Traits<From>::complex) {
    if constexpr (Traits<To>::complex) return To{static_cast<R>(x.re), static_cast<R>(x.im)};
    else return static_cast<R>(x.re);
  } else {
    if constexpr (Traits<To>::complex) return To{static_cast<R>(x), R{0}};
    else return static_cast<R>(x);
  }
}

// Converts n elements from src to dst. A widening conversion runs from the
// last element to the first, every other from the first to the last, so that
// src and dst may be one storage.
template <class From, class To>
void convert(const void* src, void* dst, Index n) {
  if constexpr (sizeof(To) > sizeof(From)) {
    for (Index i = n - 1; i >= 0; --i) store<To>(dst, i, converted<To>(load<From>(src, i)));
  } else {
    for (Index i = 0; i < n; ++i) store<To>(dst, i, converted<To>(load<From>(src, i)));
  }
}

}  // namespace

// Counts and scalars are read into locals before the loops: the element
// stores go through untyped storage, which the compiler must assume may hold
// them.
extern "C" {

void DUAZERO(void* x_s, void* x_d, void* x_c, void* x_z, const int* n, const int* type, int* flag) {
  *flag = 0;
  const Index count = *n;
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        void* x = slot<T>(x_s, x_d, x_c, x_z);
        for (Index i = 0; i < count; ++i) store<T>(x, i, T{});
      }))
    *flag = 1;
}

void DUAFILL(void* x_s, void* x_d, void* x_c, void* x_z, const int* n, const int* type, const float* value,
             int* flag) {
  *flag = 0;
  const Index count = *n;
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        void* x = slot<T>(x_s, x_d, x_c, x_z);
        const T v = from_floats<T>(value);
        for (Index i = 0; i < count; ++i) store<T>(x, i, v);
      }))
    *flag = 1;
}

void DUACOPY(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const int* n, const int* type, int* flag) {
  *flag = 0;
  const Index count = *n;
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        const void* x = slot<T>(x_s, x_d, x_c, x_z);
        void* y = slot<T>(y_s, y_d, y_c, y_z);
        for (Index i = 0; i < count; ++i) store<T>(y, i, load<T>(x, i));
      }))
    *flag = 1;
}

void DUASCAL(void* x_s, void* x_d, void* x_c, void* x_z, const int* n, const int* type, const float* s, int* flag) {
  *flag = 0;
  const Index count = *n;
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        void* x = slot<T>(x_s, x_d, x_c, x_z);
        const float factor = *s;
        for (Index i = 0; i < count; ++i) store<T>(x, i, scaled(load<T>(x, i), factor));
      }))
    *flag = 1;
}

void DUAAX(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
           void* y_z, const int* n, const int* type, const float* a, int* flag) {
  *flag = 0;
  const Index count = *n;
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        const void* x = slot<T>(x_s, x_d, x_c, x_z);
        void* y = slot<T>(y_s, y_d, y_c, y_z);
        const float factor = *a;
        for (Index i = 0; i < count; ++i) store<T>(y, i, scaled(load<T>(x, i), factor));
      }))
    *flag = 1;
}

void DUAAXPY(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const float* a, const int* n, const int* type, int* flag) {
  *flag = 0;
  const Index count = *n;
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        const void* x = slot<T>(x_s, x_d, x_c, x_z);
        void* y = slot<T>(y_s, y_d, y_c, y_z);
        const float factor = *a;
        for (Index i = 0; i < count; ++i) store<T>(y, i, plus(load<T>(y, i), scaled(load<T>(x, i), factor)));
      }))
    *flag = 1;
}

void DUADOT(const void* x_s, const void* x_d, const void* x_c, const void* x_z, const void* y_s, const void* y_d,
            const void* y_c, const void* y_z, void* r_s, void* r_d, void* r_c, void* r_z, const int* n,
            const int* type, int* flag) {
  *flag = 0;
  const Index count = *n;
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        const void* x = slot<T>(x_s, x_d, x_c, x_z);
        const void* y = slot<T>(y_s, y_d, y_c, y_z);
        T sum{};
        for (Index i = 0; i < count; ++i) sum = plus(sum, times(load<T>(x, i), load<T>(y, i)));
        store<T>(slot<T>(r_s, r_d, r_c, r_z), 0, sum);
      }))
    *flag = 1;
}

void DUAPEAK(const void* x_s, const void* x_d, const void* x_c, const void* x_z, void* y_s, void* y_d, void* y_c,
             void* y_z, const int* n, const int* type, int* flag) {
  *flag = 0;
  const Index count = *n;
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        const void* x = slot<T>(x_s, x_d, x_c, x_z);
        void* y = slot<T>(y_s, y_d, y_c, y_z);
        for (Index i = 0; i < count; ++i) {
          const T xi = load<T>(x, i);
          if (greater(xi, load<T>(y, i))) store<T>(y, i, xi);
        }
      }))
    *flag = 1;
}

// Relative margin by which a new peak must exceed the stored one.
constexpr double kPeakMargin = 1e-10;

void DUAPEK3(const float* x_s, const double* x_d, const float* x_c, const void* /*unused1*/, float* y_s,
             double* y_d, float* y_c, void* /*unused2*/, const int* n, const int* type, int* flag) {
  *flag = 0;
  const Index triples = *n / 3;
  // The new triple must exceed the stored one by a margin of 1e-10 of the
  // stored one: relative, since the vectors carry units. Real triples are
  // compared by their norms, written as "not within" so that a NaN replaces
  // too; complex ones by the real part of their resultant.
  auto real_peak = [triples](const auto* x, auto* y) {
    for (Index t = 0; t < triples; ++t) {
      const auto* a = x + 3 * t;
      auto* b = y + 3 * t;
      double na = 0.0, nb = 0.0;
      for (int c = 0; c < 3; ++c) {
        na += static_cast<double>(a[c]) * a[c];
        nb += static_cast<double>(b[c]) * b[c];
      }
      const double stored = std::sqrt(nb);
      if (!(std::sqrt(na) <= stored + kPeakMargin * stored))
        for (int c = 0; c < 3; ++c) b[c] = a[c];
    }
  };
  switch (*type) {
    case kRealSingle: real_peak(x_s, y_s); return;
    case kRealDouble: real_peak(x_d, y_d); return;
    case kComplexSingle: {
      const int three = 3;
      for (Index t = 0; t < triples; ++t) {
        float ra[2], rb[2];
        DUACRES(x_c + 6 * t, &three, ra);
        DUACRES(y_c + 6 * t, &three, rb);
        const double stored = rb[0];
        if (static_cast<double>(ra[0]) - stored > kPeakMargin * std::fabs(stored))
          for (int c = 0; c < 6; ++c) y_c[6 * t + c] = x_c[6 * t + c];
      }
      return;
    }
    case kComplexDouble: *flag = 6; return;
    default: *flag = 1; return;
  }
}

void DUASUBM(const void* a_s, const void* a_d, const void* a_c, const void* a_z, void* b_s, void* b_d, void* b_c,
             void* b_z, const int* first, const int* m, const int* ld, const int* ncols, const int* type,
             int* flag) {
  *flag = 0;
  // A row range outside 1..ld would read past the column (or before the block).
  if (*first + *m - 1 > *ld || *first < 1) {
    *flag = 1;
    return;
  }
  if (!with_type(*type, [&]<class T>(Tag<T>) {
        const void* a = slot<T>(a_s, a_d, a_c, a_z);
        void* b = slot<T>(b_s, b_d, b_c, b_z);
        const Index rows = *m, lead = *ld, offset = *first - 1, cols = *ncols;
        for (Index j = 0; j < cols; ++j)
          for (Index i = 0; i < rows; ++i) store<T>(b, j * rows + i, load<T>(a, j * lead + offset + i));
      }))
    *flag = 1;
}

void DUACONV(void* x_s, void* x_d, void* x_c, void* x_z, const int* from, const int* to, const int* n, int* flag) {
  *flag = 0;
  if (!supported(*from) || !supported(*to)) {
    *flag = 1;
    return;
  }
  if (*from == *to) return;
  with_type(*from, [&]<class From>(Tag<From>) {
    with_type(*to, [&]<class To>(Tag<To>) {
      if constexpr (!std::is_same_v<From, To>)
        convert<From, To>(slot<From>(x_s, x_d, x_c, x_z), slot<To>(x_s, x_d, x_c, x_z), *n);
    });
  });
}

void DUAROT(void* x_s, void* x_d, void* x_c, void* x_z, const int* n, const int* type, const float* angle,
            int* flag) {
  (void)x_s;
  (void)x_d;
  *flag = 0;
  const Index count = *n;
  if (*type == kComplexSingle) {
    const float c = std::cos(*angle), s = std::sin(*angle);
    for (Index i = 0; i < count; ++i) {
      const cplx_t v = load<cplx_t>(x_c, i);
      store<cplx_t>(x_c, i, cplx_t{v.re * c - v.im * s, v.im * c + v.re * s});
    }
  } else if (*type == kComplexDouble) {
    const double c = std::cos(static_cast<double>(*angle)), s = std::sin(static_cast<double>(*angle));
    for (Index i = 0; i < count; ++i) {
      const zcplx_t v = load<zcplx_t>(x_z, i);
      store<zcplx_t>(x_z, i, zcplx_t{v.re * c - v.im * s, v.im * c + v.re * s});
    }
  } else {
    *flag = 1;
  }
}

void DUACSCL(float* z, const int* n, const float* s, int* flag) {
  *flag = 0;
  const Index count = *n;
  const cplx_t f{s[0], s[1]};
  for (Index i = 0; i < count; ++i) set_pair(z, i, times(pair_at(z, i), f));
}

void DUACRES(const float* z, const int* n, float* r) {
  const Index count = *n;
  cplx_t sum{0.0f, 0.0f};
  for (Index i = 0; i < count; ++i) {
    const cplx_t v = pair_at(z, i);
    sum = plus(sum, times(v, v));
  }
  set_pair(r, 0, complex_sqrt(sum));
}

void DUACCMP(const int* n, const int* which, const int* form, const int* unit, const float* z, float* out) {
  const Index count = *n;
  // Element i is read before out[i] is written and out[i] lies at or below
  // it, so out may be the storage of z.
  for (Index i = 0; i < count; ++i) {
    const float re = z[2 * i], im = z[2 * i + 1];
    float value;
    if (*form == 1) {
      value = *which == 1 ? re : im;
    } else {
      value = *which == 1 ? std::sqrt(re * re + im * im) : phase(*unit, re, im);
    }
    out[i] = value;
  }
}

}  // extern "C"

namespace {

// Options of the mean and offset corrections.
constexpr int kKeep = 0;
constexpr int kRemoveMean = 1;
constexpr int kAddConstant = 2;

void remove_mean(float* x, int n) {
  if (n < 1) return;
  float sum = 0.0f;
  for (Index i = 0; i < n; ++i) sum += x[i];
  const float mean = sum / static_cast<float>(n);
  for (Index i = 0; i < n; ++i) x[i] -= mean;
}

}  // namespace

extern "C" {

void DUAMEAN(float* x, const int* n, const int* option, int* flag) {
  *flag = 0;
  if (*option == kRemoveMean) remove_mean(x, *n);
  else if (*option != kKeep) *flag = 1;
}

void DUAOFFS(float* x, int n, int option, float c, int* flag) {
  *flag = 0;
  if (option == kRemoveMean) {
    remove_mean(x, n);
  } else if (option == kAddConstant) {
    for (Index i = 0; i < n; ++i) x[i] += c;
  } else if (option != kKeep) {
    *flag = 1;
  }
}

}  // extern "C"
