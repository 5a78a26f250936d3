// Typed array kernels over the four data types, their error flag, in-place
// conversion and the complex-single helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

using vorsk::kernels::load;
using vorsk::kernels::store;

// One storage of 8-byte aligned words, passed as all four pointers of a typed
// array argument, as the work store is.
struct Storage {
  // Rounds the byte count up to whole 8-byte words and adds one spare word, then fills every byte
  // with a pattern so writes show; 64 bytes gives 9 words.
  explicit Storage(std::size_t bytes, unsigned char fill = 0xA5) : words((bytes + 7) / 8 + 1) {
    std::memset(words.data(), fill, words.size() * 8);
  }
  void* p() { return words.data(); }
  // A vector of doubles keeps the storage 8-byte aligned.
  std::vector<double> words;
  // Compares byte by byte, so any changed byte shows, whatever it means as a double.
  bool operator==(const Storage& other) const {
    return std::memcmp(words.data(), other.words.data(), words.size() * 8) == 0;
  }
};

// Passes one storage as all four typed pointers, so the kernel picks its view by the type code.
#define ARR(s) (s).p(), (s).p(), (s).p(), (s).p()

// Writes element i of type code `type` from a complex double value.
void put(Storage& s, int type, int i, std::complex<double> v) {
  // Type codes used here: 2 float, 4 double, 5 complex single, and any other code a complex double
  // as two doubles 16 bytes per element; real types drop the imaginary part.
  switch (type) {
    case 2: store<float>(s.p(), i, static_cast<float>(v.real())); break;
    case 4: store<double>(s.p(), i, v.real()); break;
    case 5: store<cplx_t>(s.p(), i, cplx_t{static_cast<float>(v.real()), static_cast<float>(v.imag())}); break;
    default: {
      const double pair[2] = {v.real(), v.imag()};
      std::memcpy(static_cast<char*>(s.p()) + 16 * i, pair, 16);
    }
  }
}

// Reverse of put: real types come back with a zero imaginary part, so results compare against
// complex expectations in every type.
std::complex<double> get(Storage& s, int type, int i) {
  switch (type) {
    case 2: return load<float>(s.p(), i);
    case 4: return load<double>(s.p(), i);
    case 5: {
      const auto z = load<cplx_t>(s.p(), i);
      return {z.re, z.im};
    }
    default: {
      double pair[2];
      std::memcpy(pair, static_cast<char*>(s.p()) + 16 * i, 16);
      return {pair[0], pair[1]};
    }
  }
}

// Codes 5 and 6 are the complex ones here.
bool is_complex(int type) { return type >= 5; }

// Each kernel is called with codes 0, 1, 3, 7 and -2, none of them a supported type, and must set
// the flag to 1 without touching any byte of its arrays.
TEST(TypedArrays, UnsupportedTypesSetTheFlagAndWriteNothing) {
  const int n = 3;
  const float v[2] = {1, 2};
  const float angle = 1;
  // Wrappers that give every kernel the same signature; one pointer stands for all four typed
  // views of an argument.
  const std::vector<std::function<void(void*, void*, void*, int, int*)>> calls = {
      [&](void* x, void*, void*, int t, int* f) { DUAZERO(x, x, x, x, &n, &t, f); },
      [&](void* x, void*, void*, int t, int* f) { DUAFILL(x, x, x, x, &n, &t, v, f); },
      [&](void* x, void* y, void*, int t, int* f) { DUACOPY(x, x, x, x, y, y, y, y, &n, &t, f); },
      [&](void* x, void*, void*, int t, int* f) { DUASCAL(x, x, x, x, &n, &t, v, f); },
      [&](void* x, void* y, void*, int t, int* f) { DUAAX(x, x, x, x, y, y, y, y, &n, &t, v, f); },
      [&](void* x, void* y, void*, int t, int* f) { DUAAXPY(x, x, x, x, y, y, y, y, v, &n, &t, f); },
      [&](void* x, void* y, void* r, int t, int* f) { DUADOT(x, x, x, x, y, y, y, y, r, r, r, r, &n, &t, f); },
      [&](void* x, void* y, void*, int t, int* f) { DUAPEAK(x, x, x, x, y, y, y, y, &n, &t, f); },
      [&](void* x, void* y, void*, int t, int* f) {
        const int first = 1, ld = 3, cols = 1;
        DUASUBM(x, x, x, x, y, y, y, y, &first, &n, &ld, &cols, &t, f);
      },
      [&](void* x, void*, void*, int t, int* f) { DUAROT(x, x, x, x, &n, &t, &angle, f); },
      [&](void* x, void*, void*, int t, int* f) {
        // DUACONV is tried with the unsupported code as target and then as source, each against
        // float.
        const int to = 2;
        DUACONV(x, x, x, x, &t, &to, &n, f);
      },
      [&](void* x, void*, void*, int t, int* f) {
        const int from = 2;
        DUACONV(x, x, x, x, &from, &t, &n, f);
      },
  };
  for (int type : {0, 1, 3, 7, -2}) {
    for (std::size_t c = 0; c < calls.size(); ++c) {
      // Distinct fill bytes per buffer, so a write into the wrong buffer shows as well.
      Storage x(64, 0x11), y(64, 0x22), r(64, 0x33);
      const Storage x0 = x, y0 = y, r0 = r;
      int flag = 0;
      calls[c](x.p(), y.p(), r.p(), type, &flag);
      EXPECT_EQ(flag, 1) << "call " << c << " type " << type;
      EXPECT_TRUE(x == x0 && y == y0 && r == r0) << "call " << c << " type " << type;
    }
  }
  // Rotation is for complex types only.
  for (int type : {2, 4}) {
    // Supported real types are still refused by the rotation.
    Storage x(64);
    int flag = 0;
    DUAROT(ARR(x), &n, &type, &angle, &flag);
    EXPECT_EQ(flag, 1);
  }
}

// Values are multiples of 0.25 and the factors 1.5 and -2 are exact, so every result is exact in
// float as well and EXPECT_EQ can compare them.
TEST(TypedArrays, ArithmeticInEveryType) {
  const int n = 5;
  for (int type : {2, 4, 5, 6}) {
    SCOPED_TRACE(type);
    Storage x(16 * n), y(16 * n), r(16);
    std::vector<std::complex<double>> xs, ys;
    for (int i = 0; i < n; ++i) {
      xs.emplace_back(0.5 * i - 1, is_complex(type) ? 0.25 * i + 1 : 0.0);
      ys.emplace_back(2.0 - i, is_complex(type) ? -0.5 * i : 0.0);
      put(x, type, i, xs[i]);
      put(y, type, i, ys[i]);
    }
    int flag = -1;
    const float a = 1.5f;
    // y becomes y + a x; here a comes before the count, unlike DUAAX and DUASCAL.
    DUAAXPY(ARR(x), ARR(y), &a, &n, &type, &flag);
    EXPECT_EQ(flag, 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(get(y, type, i), ys[i] + 1.5 * xs[i]) << i;
    // The result r holds one element of the array's type.
    DUADOT(ARR(x), ARR(x), ARR(r), &n, &type, &flag);
    std::complex<double> dot = 0;
    for (auto v : xs) dot += v * v;  // no conjugation
    // For i = 0 the complex term is (-1 + i)^2 = -2i, not the squared modulus 2.
    EXPECT_EQ(get(r, type, 0), dot);
    // DUAAX overwrites y with a x instead of accumulating.
    DUAAX(ARR(x), ARR(y), &n, &type, &a, &flag);
    for (int i = 0; i < n; ++i) EXPECT_EQ(get(y, type, i), 1.5 * xs[i]);
    const float s = -2;
    // 1.5 x scaled by -2 gives -3 x.
    DUASCAL(ARR(y), &n, &type, &s, &flag);
    for (int i = 0; i < n; ++i) EXPECT_EQ(get(y, type, i), -3.0 * xs[i]);
    const float value[2] = {0.1f, -0.2f};
    // value[0] is the real part and value[1] the imaginary part, the latter used only by complex
    // types.
    DUAFILL(ARR(y), &n, &type, value, &flag);
    // The float value is widened, not re-rounded from the decimal.
    const std::complex<double> widened(0.1f, is_complex(type) ? -0.2f : 0.0f);
    for (int i = 0; i < n; ++i) EXPECT_EQ(get(y, type, i), widened);
    DUACOPY(ARR(x), ARR(y), &n, &type, &flag);
    for (int i = 0; i < n; ++i) EXPECT_EQ(get(y, type, i), xs[i]);
    DUAZERO(ARR(y), &n, &type, &flag);
    // Zeroing clears the imaginary parts too.
    for (int i = 0; i < n; ++i) EXPECT_EQ(get(y, type, i), 0.0);
    EXPECT_EQ(flag, 0);
  }
}

TEST(TypedArrays, SinglePrecisionTypesSumInSingle) {
  // 1e8 + 1 + 1 ... is 1e8 in single precision, not 1e8 + 3.
  const int n = 4;
  const float xs[n] = {1e8f, 1, 1, 1}, ones[n] = {1, 1, 1, 1};
  float r = 0;
  const int type = 2;
  int flag;
  // With ones as the second array the dot product is the plain sum of xs; in float the spacing at
  // 1e8 is 8, so each added 1 rounds away.
  DUADOT(xs, xs, xs, xs, ones, ones, ones, ones, &r, &r, &r, &r, &n, &type, &flag);
  EXPECT_EQ(r, 1e8f);
}

// With a count of zero, fill writes nothing but the dot product still stores a zero result, and
// the complex resultant of no values is 0 + 0i.
TEST(TypedArrays, EmptyCountWritesNothingButZeroResults) {
  const int zero = 0;
  for (int type : {2, 4, 5, 6}) {
    Storage x(64, 0x11), r(64, 0x33);
    const Storage x0 = x;
    int flag = -1;
    const float v[2] = {1, 1};
    DUAFILL(ARR(x), &zero, &type, v, &flag);
    EXPECT_TRUE(x == x0);
    EXPECT_EQ(flag, 0);
    DUADOT(ARR(x), ARR(x), ARR(r), &zero, &type, &flag);
    EXPECT_EQ(get(r, type, 0), 0.0);
  }
  float res[2] = {7, 7};
  DUACRES(res, &zero, res);
  EXPECT_EQ(res[0], 0.0f);
  EXPECT_EQ(res[1], 0.0f);
}

TEST(TypedArrays, ConversionInPlace) {
  const int n = 3, real = 2, cplx_double = 6, cplx_single = 5;
  // Room for three complex-double elements, the widest type.
  Storage s(16 * n);
  for (int i = 0; i < n; ++i) store<float>(s.p(), i, static_cast<float>(i + 1));
  int flag = -1;
  // Widening in place: each 16-byte result covers bytes where later 4-byte floats still wait to be
  // read, yet all three must come out as i + 1 + 0i.
  DUACONV(ARR(s), &real, &cplx_double, &n, &flag);
  EXPECT_EQ(flag, 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(get(s, 6, i), std::complex<double>(i + 1, 0));
  // Narrowing back to float restores the original values exactly.
  DUACONV(ARR(s), &cplx_double, &real, &n, &flag);
  for (int i = 0; i < n; ++i) EXPECT_EQ(load<float>(s.p(), i), static_cast<float>(i + 1));

  Storage c(8 * n);
  for (int i = 0; i < n; ++i) put(c, 5, i, {i + 0.5, -(i + 0.25)});
  const Storage c0 = c;
  // Converting a type to itself leaves every byte unchanged.
  DUACONV(ARR(c), &cplx_single, &cplx_single, &n, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(c == c0);
  // Complex single to real keeps the real part, i + 0.5.
  DUACONV(ARR(c), &cplx_single, &real, &n, &flag);
  for (int i = 0; i < n; ++i) EXPECT_EQ(load<float>(c.p(), i), i + 0.5f);
}

// In-place and out-of-place conversion agree for all twelve pairs.
TEST(TypedArrays, ConversionInPlaceMatchesSeparateArrays) {
  // A fixed seed makes the random values repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-1e3, 1e3);
  const int n = 37;
  for (int from : {2, 4, 5, 6}) {
    for (int to : {2, 4, 5, 6}) {
      if (from == to) continue;
      SCOPED_TRACE(::testing::Message() << from << " -> " << to);
      Storage in_place(16 * n), src(16 * n), dst(16 * n);
      for (int i = 0; i < n; ++i) {
        const std::complex<double> v(dist(rng), dist(rng));
        put(in_place, from, i, v);
        put(src, from, i, v);
      }
      int flag = -1;
      DUACONV(ARR(in_place), &from, &to, &n, &flag);
      EXPECT_EQ(flag, 0);
      // Source in the slot of its type, target in the slot of its type.
      void* slots[4];
      // Slot per type code: float, double, complex single and complex double each have their own
      // pointer argument; unused slots stay null.
      const int index[7] = {0, 0, 0, 0, 1, 2, 3};
      for (auto& p : slots) p = nullptr;
      slots[index[from]] = src.p();
      slots[index[to]] = dst.p();
      DUACONV(slots[0], slots[1], slots[2], slots[3], &from, &to, &n, &flag);
      EXPECT_EQ(flag, 0);
      for (int i = 0; i < n; ++i) {
        const auto expected = get(src, from, i);
        ASSERT_EQ(get(in_place, to, i), get(dst, to, i)) << i;
        // Whenever either side is single precision the real part passes through float, so the
        // expectation is rounded the same way.
        const double re = (from == 2 || from == 5 || to == 2 || to == 5) ? static_cast<float>(expected.real())
                                                                          : expected.real();
        EXPECT_EQ(get(dst, to, i).real(), re) << i;
        // Imaginary parts must be zero whenever either type is real; between two complex types
        // only the real part is compared.
        if (!is_complex(to) || !is_complex(from)) {
          EXPECT_EQ(get(dst, to, i).imag(), 0.0);
        }
      }
    }
  }
}

// Real types keep the signed maximum (3 beats -5), complex types keep the value of larger modulus.
TEST(TypedArrays, PeakKeepsSignedMaximumOrLargerModulus) {
  const int one = 1;
  int flag;
  {
    const int type = 2;
    float x = -5, y = 3;
    DUAPEAK(&x, &x, &x, &x, &y, &y, &y, &y, &one, &type, &flag);
    EXPECT_EQ(y, 3.0f);
    x = 4;
    DUAPEAK(&x, &x, &x, &x, &y, &y, &y, &y, &one, &type, &flag);
    EXPECT_EQ(y, 4.0f);
  }
  for (int type : {5, 6}) {
    Storage x(16), y(16);
    put(x, type, 0, {0, -5});
    put(y, type, 0, {3, 0});
    DUAPEAK(ARR(x), ARR(y), &one, &type, &flag);
    // |0 - 5i| = 5 exceeds |3| = 3, so the stored value is replaced.
    EXPECT_EQ(get(y, type, 0), std::complex<double>(0, -5));
    // A tie keeps the stored value.
    put(x, type, 0, {5, 0});
    DUAPEAK(ARR(x), ARR(y), &one, &type, &flag);
    EXPECT_EQ(get(y, type, 0), std::complex<double>(0, -5));
  }
}

TEST(TypedArrays, SubmatrixRowRange) {
  // 4 x 2 block, column-major: a(i, j) = 10 j + i.
  float a[8];
  // Column j, row i (both from zero) holds 10 (j + 1) + i + 1.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) a[j * 4 + i] = static_cast<float>(10 * (j + 1) + i + 1);
  float b[6] = {};
  const int first = 2, m = 3, cols = 2, type = 2;
  int flag = -1;
  int ld = 4;
  // Rows 2 to 4, counted from 1, of both columns: 12, 13, 14 and 22, 23, 24, packed column after
  // column into b.
  DUASUBM(a, a, a, a, b, b, b, b, &first, &m, &ld, &cols, &type, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(std::vector<float>(b, b + 6), (std::vector<float>{12, 13, 14, 22, 23, 24}));
  float c[6] = {};
  // A leading dimension of 3 cannot hold rows 2 to 4, so the call is refused with flag 1 and c
  // stays zero.
  ld = 3;
  DUASUBM(a, a, a, a, c, c, c, c, &first, &m, &ld, &cols, &type, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(std::vector<float>(c, c + 6), std::vector<float>(6, 0.0f));
  // A first row before the block is refused as well.
  const int before = 0, two = 2;
  ld = 4;
  DUASUBM(a, a, a, a, c, c, c, c, &before, &two, &ld, &cols, &type, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(std::vector<float>(c, c + 6), std::vector<float>(6, 0.0f));
}

TEST(TypedArrays, RotationByQuarterTurn) {
  const int one = 1;
  // The float nearest pi / 2; its cosine is about -4.4e-8, inside the 1e-7 tolerance.
  const float angle = 1.5707964f;
  for (int type : {5, 6}) {
    Storage x(16);
    put(x, type, 0, {1, 0});
    int flag = -1;
    DUAROT(ARR(x), &one, &type, &angle, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_NEAR(get(x, type, 0).real(), 0.0, 1e-7);
    EXPECT_NEAR(get(x, type, 0).imag(), 1.0, 1e-7);
  }
}

TEST(TypedArrays, ComplexSingleHelpers) {
  float z[4] = {1, 2, 3, -1};
  const int n = 2;
  const float s[2] = {0, 1};
  int flag = -1;
  // Each complex value is multiplied by s = i: (1 + 2i) i = -2 + i and (3 - i) i = 1 + 3i.
  DUACSCL(z, &n, s, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(std::vector<float>(z, z + 4), (std::vector<float>{-2, 1, 1, 3}));
  // Resultant: sqrt((3+4i)^2 + 0) = 3 + 4i, from complex squares, not moduli.
  float w[4] = {3, 4, 0, 0}, r[2];
  // The resultant over n = 2 complex values is written into r as one complex.
  DUACRES(w, &n, r);
  EXPECT_FLOAT_EQ(r[0], 3);
  EXPECT_FLOAT_EQ(r[1], 4);

  // Component extraction, in place.
  struct Case {
    int which, form, unit;
    std::vector<float> out;
  };
  // Inputs 3 + 4i, i and 0: form 1 picks the real part (which 1) or the imaginary part (which 2),
  // form 2 the modulus (which 1) or the phase (which 2), in radians for unit 0 and degrees for
  // unit 1; results overwrite the first three floats.
  for (const Case& c : {Case{1, 1, 0, {3, 0, 0}}, Case{2, 1, 0, {4, 1, 0}}, Case{1, 2, 0, {5, 1, 0}},
                        Case{2, 2, 0, {std::atan2(4.0f, 3.0f), 1.5707964f, 0}},
                        Case{2, 2, 1, {std::atan2(4.0f, 3.0f) * 180.0f / 3.1415927f, 90, 0}}}) {
    float v[6] = {3, 4, 0, 1, 0, 0};
    const int three = 3;
    DUACCMP(&three, &c.which, &c.form, &c.unit, v, v);
    EXPECT_EQ(std::vector<float>(v, v + 3), c.out) << c.which << c.form << c.unit;
  }
}

TEST(TypedArrays, MeanRemovalAndOffset) {
  float x[4] = {1, 2, 3, 6};
  const int n = 4, keep = 0, mean = 1, offset = 2;
  int flag = -1;
  // Option 0 leaves the data as is; option 2 is refused by DUAMEAN with flag 1 and no change.
  DUAMEAN(x, &n, &keep, &flag);
  EXPECT_EQ(flag, 0);
  DUAMEAN(x, &n, &offset, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(std::vector<float>(x, x + 4), (std::vector<float>{1, 2, 3, 6}));
  // Mean removal: the mean of 1, 2, 3, 6 is 3.
  DUAMEAN(x, &n, &mean, &flag);
  EXPECT_EQ(std::vector<float>(x, x + 4), (std::vector<float>{-2, -1, 0, 3}));
  // DUAOFFS takes its arguments by value; option 2 adds the given offset 1.5.
  DUAOFFS(x, n, offset, 1.5f, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(std::vector<float>(x, x + 4), (std::vector<float>{-0.5f, 0.5f, 1.5f, 4.5f}));
  // Option 1 removes the mean, 1.5, ignoring the offset argument, and restores -2, -1, 0, 3.
  DUAOFFS(x, n, mean, 0, &flag);
  EXPECT_EQ(std::vector<float>(x, x + 4), (std::vector<float>{-2, -1, 0, 3}));
  // Option 3 is refused with flag 1.
  DUAOFFS(x, n, 3, 0, &flag);
  EXPECT_EQ(flag, 1);
  const int zero = 0;
  // An empty array with mean removal reports flag 0.
  DUAMEAN(x, &zero, &mean, &flag);
  EXPECT_EQ(flag, 0);
}


// DUAPEK3 treats the data as vectors of three components and, per vector, keeps the stored one
// unless the fresh one is longer by more than a small bias or, as one case shows, holds a NaN; a
// trailing partial vector is left alone.
TEST(TypedArrays, PeakOfNodeVectors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> fresh, stored;
    int count;
    std::vector<float> want;
  } cases[] = {
      {"longer replaces", {0, 3, 4}, {1, 1, 1}, 3, {0, 3, 4}},
      {"shorter stays", {1, 0, 0}, {0, 2, 0}, 3, {0, 2, 0}},
      {"longer by less than the bias stays", {1.0f, 0, 0}, {0, 1.0f, 0}, 3, {0, 1.0f, 0}},
      {"a NaN replaces", {nan, 0, 0}, {5, 5, 5}, 3, {nan, 0, 0}},
      {"count 7: two triples", {9, 9, 9, 9, 9, 9, 9}, {0, 0, 0, 0, 0, 0, 0}, 7, {9, 9, 9, 9, 9, 9, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> y = c.stored;
    const int type = 2;
    int flag = -1;
    // Only the pointer slot for the given type is used; the others are null.
    DUAPEK3(c.fresh.data(), nullptr, nullptr, nullptr, y.data(), nullptr, nullptr, nullptr, &c.count, &type, &flag);
    EXPECT_EQ(flag, 0);
    for (size_t i = 0; i < y.size(); ++i) {
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(y[i]));
      } else {
        EXPECT_EQ(y[i], c.want[i]) << i;
      }
    }
  }
  // The decisions do not depend on the scale of the vectors.
  for (double s : {1e-30, 1e-20, 1e-12, 1e-6, 1e6, 1e12, 1e30}) {
    // Every case scaled by factors from 1e-30 to 1e30 must reach the same decisions.
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " scale " << s);
      std::vector<float> y, fresh, want;
      for (float v : c.stored) y.push_back(static_cast<float>(s * v));
      for (float v : c.fresh) fresh.push_back(static_cast<float>(s * v));
      for (float v : c.want) want.push_back(static_cast<float>(s * v));
      const int type = 2;
      int flag = -1;
      DUAPEK3(fresh.data(), nullptr, nullptr, nullptr, y.data(), nullptr, nullptr, nullptr, &c.count, &type, &flag);
      for (size_t i = 0; i < y.size(); ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(y[i]));
        else EXPECT_EQ(y[i], want[i]) << i;
      }
    }
    // Double precision: a margin below 1e-10 of the stored norm keeps the
    // stored vector, above it replaces.
    std::vector<double> yd{s, 0, 0};
    // Relative margins of 5e-11 and 5e-10 lie on either side of the 1e-10 threshold.
    const std::vector<double> close{s * (1 + 5e-11), 0, 0}, far{s * (1 + 5e-10), 0, 0};
    const int three = 3, real_double = 4, complex_single = 5;
    int flag = -1;
    DUAPEK3(nullptr, close.data(), nullptr, nullptr, nullptr, yd.data(), nullptr, nullptr, &three, &real_double,
            &flag);
    EXPECT_EQ(yd[0], s) << s;
    DUAPEK3(nullptr, far.data(), nullptr, nullptr, nullptr, yd.data(), nullptr, nullptr, &three, &real_double, &flag);
    EXPECT_EQ(yd[0], far[0]) << s;
    // Complex: a larger real part of the resultant replaces, an equal one not
    // (over the scales whose squares the single-precision resultant holds).
    if (s < 1e-15 || s > 1e15) continue;
    const float a = static_cast<float>(s), b = static_cast<float>(2 * s);
    std::vector<float> yc{a, 0, 0, 0, 0, 0};
    // same has resultant sqrt(a^2) = a, equal to the stored a, so it stays; larger has 2a and
    // replaces.
    const std::vector<float> same{0, 0, a, 0, 0, 0}, larger{b, 0, 0, 0, 0, 0};
    DUAPEK3(nullptr, nullptr, same.data(), nullptr, nullptr, nullptr, yc.data(), nullptr, &three, &complex_single,
            &flag);
    EXPECT_EQ(yc[0], a) << s;
    DUAPEK3(nullptr, nullptr, larger.data(), nullptr, nullptr, nullptr, yc.data(), nullptr, &three, &complex_single,
            &flag);
    EXPECT_EQ(yc[0], b) << s;
  }
  // Double precision: a margin below 1e-10 keeps the stored vector, above it replaces.
  std::vector<double> yd{1, 0, 0};
  const std::vector<double> close{1 + 5e-11, 0, 0}, far{1 + 5e-10, 0, 0};
  const int three = 3, real_double = 4, complex_single = 5, complex_double = 6;
  int flag = -1;
  DUAPEK3(nullptr, close.data(), nullptr, nullptr, nullptr, yd.data(), nullptr, nullptr, &three, &real_double, &flag);
  EXPECT_EQ(yd[0], 1.0);
  DUAPEK3(nullptr, far.data(), nullptr, nullptr, nullptr, yd.data(), nullptr, nullptr, &three, &real_double, &flag);
  EXPECT_EQ(yd[0], far[0]);
  // Complex: the real part of the complex resultant decides, not the moduli:
  // (0, 5) has resultant (0, 5), (1, 0) has (1, 0).
  std::vector<float> yc{1, 0, 0, 0, 0, 0};
  // The resultant of (0, 5) is sqrt((5i)^2) = sqrt(-25) = 5i with real part 0, below the stored 1,
  // so nothing changes; (2, 0) gives 2 and replaces.
  const std::vector<float> imaginary{0, 5, 0, 0, 0, 0}, real{2, 0, 0, 0, 0, 0};
  DUAPEK3(nullptr, nullptr, imaginary.data(), nullptr, nullptr, nullptr, yc.data(), nullptr, &three,
          &complex_single, &flag);
  EXPECT_EQ(yc[1], 0.0f);
  DUAPEK3(nullptr, nullptr, real.data(), nullptr, nullptr, nullptr, yc.data(), nullptr, &three, &complex_single,
          &flag);
  EXPECT_EQ(yc[0], 2.0f);
  EXPECT_EQ(flag, 0);
  // Complex double is answered with flag 6, distinct from the flag 1 of the unknown codes below.
  DUAPEK3(nullptr, nullptr, real.data(), nullptr, nullptr, nullptr, yc.data(), nullptr, &three, &complex_double,
          &flag);
  EXPECT_EQ(flag, 6);
  // All pointers are null here, so unknown codes must be refused before any array is read.
  for (int type : {1, 3, 7}) {
    DUAPEK3(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &three, &type, &flag);
    EXPECT_EQ(flag, 1) << type;
  }
}

}  // namespace
