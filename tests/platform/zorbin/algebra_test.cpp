// Products, sums and copies of stored matrices; the dense LU solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>

#include "hm.hpp"
#include "test_host.hpp"

namespace zorbin::test {
namespace {

using vorsk::test::ScratchDir;

// Each test gets a scratch directory, a new file a.hm on unit, and a generator seeded with 42, so
// the random matrices repeat from run to run.
class ZorbinAlgebra : public ::testing::Test {
 protected:
  // newf writes the unit number of the new file into unit.
  void SetUp() override { ASSERT_EQ(hm.newf(dir.file("a.hm"), unit), ZORBIN_OK); }

  template <class T>
  std::vector<T> random_values(std::size_t n) {
    // Values are uniform in [-1, 1); for complex types the real and imaginary parts are drawn
    // separately.
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<T> v(n);
    for (auto& x : v) {
      // if constexpr picks the branch at compile time, so T::value_type is only named for complex
      // T.
      if constexpr (std::is_floating_point_v<T>)
        x = static_cast<T>(d(rng));
      else
        x = T(static_cast<typename T::value_type>(d(rng)),
              static_cast<typename T::value_type>(d(rng)));
    }
    return v;
  }
  // Creates a matrix filled with random values (column-major) and returns its handle.
  template <class T>
  int filled(int number, int type, int rows, int cols, std::vector<T>& values) {
    int h = 0;
    EXPECT_EQ(hm.newm(unit, matrix_name(number), type, rows, cols, h), ZORBIN_OK);
    values = random_values<T>(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    // Rows 1..rows and columns 1..cols, 1-based and inclusive, read from values with leading
    // dimension rows.
    EXPECT_EQ(hm.put(h, 1, rows, 1, cols, values.data(), rows), ZORBIN_OK);
    return h;
  }

  // For each shape and each of the four transpose pairs, builds A, B and C, calls mult, and
  // compares C against C + op(A) op(B) summed in complex double.
  template <class T>
  void check_products(int type, double tolerance) {
    // Several tiles in every operand; A larger than B, then B larger than A;
    // a short, wide result; a tall operand of few columns times a narrow one;
    // a short inner dimension, whose products exceed the scratch block;
    // results of a few columns, with rows that do not fill a block of 16.
    const std::array<std::array<int, 3>, 7> shapes{{{150, 170, 130},
                                                    {40, 170, 300},
                                                    {6, 50, 700},
                                                    {700, 30, 9},
                                                    {300, 8, 200},
                                                    {333, 21, 5},
                                                    {100, 3, 1}}};
    // Names start at type * 100, so each type keeps its own range: 7 shapes times 4 pairs times 3
    // matrices is 84 names, e.g. 201 to 284 for type 2.
    int number = type * 100;
    for (const auto& [m, k, n] : shapes)
      for (int ta = 0; ta <= 1; ++ta)
        for (int tb = 0; tb <= 1; ++tb) {
          std::vector<T> a, b, c;
          // With ta set, A is stored k by m so that op(A) is m by k; for the first shape A is then
          // 170 by 150.
          const int ha = filled(++number, type, ta ? k : m, ta ? m : k, a);
          const int hb = filled(++number, type, tb ? n : k, tb ? k : n, b);
          const int hc = filled(++number, type, m, n, c);  // the product adds to these values
          ASSERT_EQ(hm.mult(ha, hb, hc, ta, tb, ta ^ tb), ZORBIN_OK);
          std::vector<T> got(c.size());
          ASSERT_EQ(hm.get(hc, 1, m, 1, n, got.data(), m), ZORBIN_OK);
          // Column-major access with leading dimension rows.
          const auto at = [](const std::vector<T>& v, int rows, int i, int j) {
            return v[static_cast<std::size_t>(i) +
                     static_cast<std::size_t>(j) * static_cast<std::size_t>(rows)];
          };
          for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) {
              // The reference starts from C's old values because mult adds the product to them.
              std::complex<double> sum = std::complex<double>(at(c, m, i, j));
              for (int l = 0; l < k; ++l) {
                const T x = ta ? at(a, k, l, i) : at(a, m, i, l);  // plain transposes
                const T y = tb ? at(b, n, j, l) : at(b, k, l, j);
                sum += std::complex<double>(x) * std::complex<double>(y);
              }
              // The bound grows with the inner dimension, as rounding builds up over k terms:
              // float with k = 170 allows 1.7e-4.
              ASSERT_LT(std::abs(std::complex<double>(at(got, m, i, j)) - sum), tolerance * k)
                  << "type " << type << " ta " << ta << " tb " << tb << " at (" << i << ", " << j
                  << ")";
            }
        }
  }

  // dir is declared before hm, so it is built first and destroyed last.
  ScratchDir dir;
  Hm hm;
  int unit = 0;
  std::mt19937 rng{42};
};

// Types 2, 4, 5 and 6 are float, double, complex float and complex double here, each with a
// tolerance for its precision.
TEST_F(ZorbinAlgebra, ProductsAccumulateIntoC) {
  check_products<float>(2, 1e-6);
  check_products<double>(4, 1e-14);
  check_products<std::complex<float>>(5, 1e-6);
  check_products<std::complex<double>>(6, 1e-14);
}

// A tall product whose result tiles and streamed tiles do not line up: the
// streamed panels follow the result's tiles, and the product is still right.
TEST_F(ZorbinAlgebra, TallProductInWholeResultTiles) {
  using C = std::complex<float>;
  // 3000 rows of result against 40 inner and 200 result columns.
  constexpr int m = 3000, k = 40, n = 200;
  std::vector<C> a, b, c;
  const int ha = filled(1, 5, m, k, a);
  const int hb = filled(2, 5, k, n, b);
  const int hc = filled(3, 5, m, n, c);
  // mult is called without the sixth argument.
  ASSERT_EQ(hm.mult(ha, hb, hc, 0, 0), ZORBIN_OK);
  std::vector<C> got(c.size());
  ASSERT_EQ(hm.get(hc, 1, m, 1, n, got.data(), m), ZORBIN_OK);
  double worst = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      // Column-major indexing: A is m by k, B is k by n, C is m by n.
      std::complex<double> sum(c[static_cast<std::size_t>(i + j * m)]);
      for (int l = 0; l < k; ++l)
        sum += std::complex<double>(a[static_cast<std::size_t>(i + l * m)]) *
               std::complex<double>(b[static_cast<std::size_t>(l + j * k)]);
      worst = std::max(worst, std::abs(std::complex<double>(got[static_cast<std::size_t>(i + j * m)]) - sum));
    }
  // With k = 40 the bound is 4e-5.
  EXPECT_LT(worst, 1e-6 * k);
}

// Neither loading the library nor forming a product starts a thread.
TEST_F(ZorbinAlgebra, ProductsRunOnTheCallersThreadAlone) {
  std::vector<std::complex<float>> a, b;
  const int ha = filled(1, 5, 300, 200, a);
  const int hb = filled(2, 5, 200, 300, b);
  int hc = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(3), 5, 300, 300, hc), ZORBIN_OK);
  ASSERT_EQ(hm.mult(ha, hb, hc, 0, 0), ZORBIN_OK);
  // On Linux /proc/self/task holds one entry per thread of the process, so a count of 1 means the
  // caller's thread alone.
  const auto tasks = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                   std::filesystem::directory_iterator());
  EXPECT_EQ(tasks, 1);
}

// A 3 by 2 times 2 by 4 product into a new matrix, which starts at zero, so C is the plain
// product.
TEST_F(ZorbinAlgebra, ProductIntoANewMatrixIsTheProduct) {
  std::vector<float> a, b;
  const int ha = filled(1, 2, 3, 2, a);
  const int hb = filled(2, 2, 2, 4, b);
  int hc = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(3), 2, 3, 4, hc), ZORBIN_OK);
  ASSERT_EQ(hm.mult(ha, hb, hc, 0, 0), ZORBIN_OK);
  std::vector<float> c(12);
  ASSERT_EQ(hm.get(hc, 1, 3, 1, 4, c.data(), 3), ZORBIN_OK);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(c[static_cast<std::size_t>(i + 3 * j)],
                  a[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(2 * j)] +
                      a[static_cast<std::size_t>(i + 3)] * b[static_cast<std::size_t>(2 * j + 1)],
                  1e-6);
}

TEST_F(ZorbinAlgebra, OperandsThatDoNotConformAreRefused) {
  std::vector<float> r;
  std::vector<std::complex<float>> z;
  // r is reused for every real matrix; only the handles matter here.
  const int a = filled(1, 2, 4, 3, r);
  const int b = filled(2, 2, 3, 5, r);
  const int c = filled(3, 2, 4, 5, r);
  const int complex = filled(4, 5, 3, 5, z);
  const int square = filled(5, 2, 4, 4, r);
  int ints = 0, intb = 0, intc = 0;
  // Type 1 matrices serve as the integer operands refused below.
  ASSERT_EQ(hm.newm(unit, matrix_name(6), 1, 4, 3, ints), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(7), 1, 3, 5, intb), ZORBIN_OK);
  ASSERT_EQ(hm.newm(unit, matrix_name(8), 1, 4, 5, intc), ZORBIN_OK);
  struct Case {
    const char* what;
    int status, expected;
  };
  // Every status is computed, in order, while the array is initialised, before any is checked.
  const Case cases[] = {
      {"inner dimensions", hm.mult(a, b, c, 1, 0), ZORBIN_SHAPE_MISMATCH},
      {"result shape", hm.mult(a, b, square, 0, 0), ZORBIN_SHAPE_MISMATCH},
      {"data types", hm.mult(a, complex, c, 0, 0), ZORBIN_TYPE_MISMATCH},
      {"integer product", hm.mult(ints, intb, intc, 0, 0), ZORBIN_BAD_TYPE},
      {"result is an operand", hm.mult(square, square, square, 0, 0), ZORBIN_BAD_ARGUMENT},
      {"transpose word", hm.mult(a, b, c, 2, 0), ZORBIN_BAD_ARGUMENT},
      {"stale handle", hm.mult(a, b, c + 1, 0, 0), ZORBIN_BAD_HANDLE},
      {"sum shapes", hm.add(c, a, 1), ZORBIN_SHAPE_MISMATCH},
      {"sum types", hm.add(b, complex, 1), ZORBIN_TYPE_MISMATCH},
      {"integer sum", hm.add(ints, ints, 1), ZORBIN_BAD_TYPE},
      {"sum flag", hm.add(a, a, 2), ZORBIN_BAD_ARGUMENT},
      {"copy shapes", hm.copy(a, b), ZORBIN_SHAPE_MISMATCH},
      {"copy types", hm.copy(b, complex), ZORBIN_TYPE_MISMATCH},
      {"copy code", hm.copy(a, a, 5), ZORBIN_BAD_ARGUMENT},
  };
  // Each failure message names its case.
  for (const Case& cs : cases) EXPECT_EQ(cs.status, cs.expected) << cs.what;
}

TEST_F(ZorbinAlgebra, SumAndCopy) {
  const int rows = 300, cols = 90;  // several tiles of complex double
  std::vector<std::complex<double>> a, c;
  const int ha = filled(1, 6, rows, cols, a);
  const int hc = filled(2, 6, rows, cols, c);
  std::vector<std::complex<double>> got(a.size());
  // Flag 1 adds A into C.
  ASSERT_EQ(hm.add(hc, ha, 1), ZORBIN_OK);
  ASSERT_EQ(hm.get(hc, 1, rows, 1, cols, got.data(), rows), ZORBIN_OK);
  // Exact equality holds since each entry is one addition of the same two doubles.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(got[i], c[i] + a[i]);
  // Flag 0 replaces C with A, as the check shows.
  ASSERT_EQ(hm.add(hc, ha, 0), ZORBIN_OK);
  ASSERT_EQ(hm.get(hc, 1, rows, 1, cols, got.data(), rows), ZORBIN_OK);
  EXPECT_EQ(got, a);

  // A copy holds the values of the moment: later writes to either side stay apart.
  int ht = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(3), 6, rows, cols, ht), ZORBIN_OK);
  // Source first, target second.
  ASSERT_EQ(hm.copy(ha, ht), ZORBIN_OK);
  const std::complex<double> marker(7, -7);
  // (5, 5) is 1-based, so it lands at index 4 + 4 * rows; (6, 6) in the copy lands at 5 + 5 *
  // rows.
  ASSERT_EQ(hm.put(ha, 5, 1, 5, 1, &marker, 1), ZORBIN_OK);
  ASSERT_EQ(hm.put(ht, 6, 1, 6, 1, &marker, 1), ZORBIN_OK);
  ASSERT_EQ(hm.get(ht, 1, rows, 1, cols, got.data(), rows), ZORBIN_OK);
  std::vector<std::complex<double>> expected = a;
  expected[5 + 5 * rows] = marker;
  EXPECT_EQ(got, expected);
  ASSERT_EQ(hm.get(ha, 1, rows, 1, cols, got.data(), rows), ZORBIN_OK);
  expected = a;
  expected[4 + 4 * rows] = marker;
  EXPECT_EQ(got, expected);
  // Both survive closing the file.
  ASSERT_EQ(hm.remf(unit), ZORBIN_OK);
  ASSERT_EQ(hm.oldf(dir.file("a.hm"), unit), ZORBIN_OK);
  Hm::Attributes t;
  ASSERT_EQ(hm.oldm(unit, matrix_name(3), t), ZORBIN_OK);
  ASSERT_EQ(hm.get(t.handle, 1, rows, 1, cols, got.data(), rows), ZORBIN_OK);
  EXPECT_EQ(got[5 + 5 * rows], marker);
  EXPECT_EQ(got[4 + 4 * rows], a[4 + 4 * rows]);

  // Copying a new (zero) matrix clears the target.
  int hz = 0;
  ASSERT_EQ(hm.newm(unit, matrix_name(4), 6, rows, cols, hz), ZORBIN_OK);
  // Copy code 0 is accepted, while 5 was refused above.
  ASSERT_EQ(hm.copy(hz, t.handle, 0), ZORBIN_OK);
  ASSERT_EQ(hm.get(t.handle, 1, rows, 1, cols, got.data(), rows), ZORBIN_OK);
  for (const auto& v : got) ASSERT_EQ(v, std::complex<double>(0));
}

// crudr factors A into L and U with LU = A, L zero above its diagonal and U zero below.
TEST(ZorbinDense, CroutSolvesASmallSystem) {
  // Column-major 3 x 3.
  const std::vector<double> a{4, 2, 1, 3, 5, 2, 1, 1, 6};
  std::vector<double> l(9, -1), u(9, -1);
  int n = 3, st = -1, one = 1, six = 6;
  crudr(a.data(), l.data(), u.data(), &n, &n, &st);
  ASSERT_EQ(st, ZORBIN_OK);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += l[static_cast<std::size_t>(i + 3 * k)] * u[static_cast<std::size_t>(k + 3 * j)];
      EXPECT_NEAR(sum, a[static_cast<std::size_t>(i + 3 * j)], 1e-12);
      if (j > i) {
        EXPECT_EQ(l[static_cast<std::size_t>(i + 3 * j)], 0.0);
      }
      if (j < i) {
        EXPECT_EQ(u[static_cast<std::size_t>(i + 3 * j)], 0.0);
      }
    }
  // x = (1, -2, 3): b = A x.
  std::vector<double> b{4 - 6 + 3, 2 - 10 + 3, 1 - 4 + 18};
  // The forward solve with L and then the backward solve with U overwrite b in place, leaving x.
  fwsdr(l.data(), b.data(), &n, &one, &six, &st);
  ASSERT_EQ(st, ZORBIN_OK);
  bwsdr(u.data(), b.data(), &n, &one, &six, &st);
  ASSERT_EQ(st, ZORBIN_OK);
  EXPECT_NEAR(b[0], 1, 1e-12);
  EXPECT_NEAR(b[1], -2, 1e-12);
  EXPECT_NEAR(b[2], 3, 1e-12);
}

TEST(ZorbinDense, ZeroOrNonFinitePivotFails) {
  struct Case {
    const char* what;
    std::vector<double> a;
    int expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"zero first pivot", {0, 1, 1, 1}, ZORBIN_SINGULAR},
      {"zero second pivot", {1, 2, 2, 4}, ZORBIN_SINGULAR},
      {"not a number", {nan, 1, 1, 1}, ZORBIN_SINGULAR},
      {"tiny but non-zero pivot", {1e-30, 1, 1, 1}, ZORBIN_OK},
  };
  for (const Case& c : cases) {
    std::vector<double> l(4), u(4);
    int n = 2, st = -1;
    crudr(c.a.data(), l.data(), u.data(), &n, &n, &st);
    EXPECT_EQ(st, c.expected) << c.what;
  }
  // The second diagonal entry is zero, so both triangular solves report singular.
  std::vector<double> singular{1, 0, 0, 0}, b{1, 1};
  int n = 2, one = 1, six = 6, st = 0;
  fwsdr(singular.data(), b.data(), &n, &one, &six, &st);
  EXPECT_EQ(st, ZORBIN_SINGULAR);
  bwsdr(singular.data(), b.data(), &n, &one, &six, &st);
  EXPECT_EQ(st, ZORBIN_SINGULAR);
}

}  // namespace
}  // namespace zorbin::test
