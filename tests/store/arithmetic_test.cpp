// Matrix arithmetic inside the library, column dot products, magnitudes and
// the value search.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <ostream>

#include "kernels/kernels.hpp"
#include "store_fixture.hpp"

namespace {

using vorsk::test::OpenStore;
namespace s = vorsk::store;
namespace st = vorsk::status;

class Arithmetic : public OpenStore {
 protected:
  int math(int a, int operation, int b, int c) {
    int status = -1;
    DUHMATH(mem(), &a, &operation, &b, &c, &status);
    return status;
  }
  // Column-major values 1, 2, 3, ... of a rows x columns real matrix.
  void make_counting(int number, int rows, int columns) {
    std::vector<float> v(static_cast<size_t>(rows) * columns);
    std::iota(v.begin(), v.end(), 1.0f);
    make_real(number, rows, columns, v);
  }
};

TEST_F(Arithmetic, ProductShapesFollowTheTransposes) {
  make_counting(1011, 6, 3);
  make_counting(1012, 6, 4);
  ASSERT_EQ(math(1011, 12, 1012, 1013), 0);
  const auto i = info(1013);
  EXPECT_EQ(i.rows, 3);
  EXPECT_EQ(i.columns, 4);
  const auto c = read_all<float>(1013, s::kRealSingle);
  // C(1, 1) = sum over k of A(k, 1) B(k, 1) = 1^2 + ... + 6^2.
  EXPECT_EQ(c[0], 91.0f);
  // C(3, 4) = sum of A(k, 3) B(k, 4) = sum (12 + k)(18 + k).
  float expected = 0;
  for (int k = 1; k <= 6; ++k) expected += static_cast<float>((12 + k) * (18 + k));
  EXPECT_EQ(c[11], expected);

  ASSERT_EQ(math(1011, 1, 0, 1014), 0);  // copy
  EXPECT_EQ(read_all<float>(1014, s::kRealSingle), read_all<float>(1011, s::kRealSingle));
  ASSERT_EQ(math(1011, 2, 0, 1014), 0);  // add
  EXPECT_EQ(read_all<float>(1014, s::kRealSingle)[17], 36.0f);
  EXPECT_EQ(math(1011, 15, 1012, 1015), st::kStoreFailure);
  EXPECT_EQ(math(1011, 11, 1016, 1015), st::kStoreFailure);  // B absent
  EXPECT_FALSE(exists(1015));
}

TEST_F(Arithmetic, TransposedComplexOperandGoesThroughAPlainCopy) {
  // A 2 x 2, B 3 x 2 complex; C = A B^T without conjugation.
  const std::vector<float> a = {1, 1, 0, 2, 3, 0, 1, -1};
  const std::vector<float> b = {1, 0, 0, 1, 2, 2, 1, 1, 0, -1, 3, 0};
  make_complex(1011, 2, 2, a);
  make_complex(1012, 3, 2, b);
  ASSERT_EQ(math(1011, 13, 1012, 1013), 0);
  EXPECT_FALSE(exists(1009));
  EXPECT_EQ(info(1013).rows, 2);
  EXPECT_EQ(info(1013).columns, 3);
  using C = std::complex<float>;
  auto at = [](const std::vector<float>& m, int rows, int i, int j) {
    const size_t k = 2 * (static_cast<size_t>(j) * rows + i);
    return C(m[k], m[k + 1]);
  };
  const auto c = read_all<float>(1013, s::kComplexSingle, 2);
  for (int i = 0; i < 2; ++i) {
    for (int p = 0; p < 3; ++p) {
      const C expected = at(a, 2, i, 0) * at(b, 3, p, 0) + at(a, 2, i, 1) * at(b, 3, p, 1);
      EXPECT_EQ(at(c, 2, i, p), expected) << i << "," << p;
    }
  }
}

// C := C + A B^T with a complex B of several pieces of storage both ways
// and an A of real values (real, or complex without imaginary parts: the
// per-mode tables of a frequency event), against the product in double; a
// second product adds to the first. An A with imaginary parts, and a work
// store too short for the real product's buffers, take the library's
// complex product and must give the same.
struct MixedProductCase {
  const char* name;
  int rows, modes, lines;
  int a_type;
  bool imaginary;   // A has imaginary parts
  int work_words;   // 0: the whole work store
};

void PrintTo(const MixedProductCase& k, std::ostream* os) { *os << k.name; }

class MixedProduct : public Arithmetic, public ::testing::WithParamInterface<MixedProductCase> {};

TEST_P(MixedProduct, RealTableByComplexResponseAddsTheProduct) {
  const MixedProductCase& k = GetParam();
  using C = std::complex<double>;
  const int r = k.rows, m = k.modes, n = k.lines;
  std::vector<float> a(static_cast<size_t>(r) * m * (k.a_type == s::kComplexSingle ? 2 : 1));
  std::vector<C> a_values(static_cast<size_t>(r) * m);
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < r; ++i) {
      const size_t at = static_cast<size_t>(j) * r + i;
      const C v(std::sin(0.37 * (i + 1) * (j + 1)), k.imaginary ? 0.25 * std::cos(0.11 * (i + j)) : 0.0);
      a_values[at] = C(static_cast<float>(v.real()), static_cast<float>(v.imag()));
      if (k.a_type == s::kComplexSingle) {
        a[2 * at] = static_cast<float>(v.real());
        a[2 * at + 1] = static_cast<float>(v.imag());
      } else {
        a[at] = static_cast<float>(v.real());
      }
    }
  }
  std::vector<float> b(2 * static_cast<size_t>(n) * m);
  std::vector<C> b_values(static_cast<size_t>(n) * m);
  for (int j = 0; j < m; ++j) {
    for (int l = 0; l < n; ++l) {
      const size_t at = static_cast<size_t>(j) * n + l;
      b[2 * at] = static_cast<float>(1.0 / (1.0 + 0.01 * l + 0.3 * j));
      b[2 * at + 1] = static_cast<float>(std::cos(0.013 * l * (j + 1)));
      b_values[at] = C(b[2 * at], b[2 * at + 1]);
    }
  }
  if (k.a_type == s::kComplexSingle) {
    make_complex(1011, r, m, a);
  } else {
    make_real(1011, r, m, a);
  }
  make_complex(1012, n, m, b);
  if (k.work_words > 0) use_work_store(k.work_words);
  ASSERT_EQ(s::add_product_transposed(mem(), 1011, 1012, 1013), 0);
  ASSERT_EQ(s::add_product_transposed(mem(), 1011, 1012, 1013), 0);
  const auto i = info(1013);
  ASSERT_EQ(i.type, s::kComplexSingle);
  ASSERT_EQ(i.rows, r);
  ASSERT_EQ(i.columns, n);
  const auto c = read_all<float>(1013, s::kComplexSingle, 2);
  double worst = 0.0;
  for (int l = 0; l < n; ++l) {
    for (int row = 0; row < r; ++row) {
      C expected = 0.0;
      double scale = 0.0;
      for (int j = 0; j < m; ++j) {
        const C term = a_values[static_cast<size_t>(j) * r + row] * b_values[static_cast<size_t>(j) * n + l];
        expected += term;
        scale += std::abs(term);
      }
      const size_t at = 2 * (static_cast<size_t>(l) * r + row);
      const C got(c[at], c[at + 1]);
      worst = std::max(worst, std::abs(got - 2.0 * expected) / (2.0 * scale));
    }
  }
  EXPECT_LT(worst, 1e-6) << k.name;
}

INSTANTIATE_TEST_SUITE_P(
    Store, MixedProduct,
    ::testing::Values(MixedProductCase{"RealTableManyLines", 6, 40, 700, s::kRealSingle, false, 0},
                      MixedProductCase{"ComplexTableWithoutImaginaryParts", 6, 40, 700, s::kComplexSingle, false, 0},
                      MixedProductCase{"ManyModesAcrossPieces", 7, 3000, 50, s::kComplexSingle, false, 0},
                      MixedProductCase{"OneLine", 6, 50, 1, s::kComplexSingle, false, 0},
                      MixedProductCase{"ComplexTableWithImaginaryParts", 6, 40, 300, s::kComplexSingle, true, 0},
                      MixedProductCase{"ShortWorkStoreRealTable", 6, 40, 300, s::kRealSingle, false, 6000},
                      MixedProductCase{"ShortWorkStoreComplexTable", 6, 40, 300, s::kComplexSingle, false, 6000},
                      // Tables of up to twelve rows stream over the lines by six rows
                      // (groups of 6 and 5, of 1, of 6 and 6) with a tail of lines
                      // past the last 16 floats; more rows take the library product.
                      MixedProductCase{"ElevenRowsAndALineTail", 11, 40, 37, s::kRealSingle, false, 0},
                      MixedProductCase{"OneRow", 1, 40, 37, s::kRealSingle, false, 0},
                      MixedProductCase{"TwelveRowsAcrossPieces", 12, 3000, 45, s::kComplexSingle, false, 0},
                      MixedProductCase{"ThirteenRows", 13, 40, 37, s::kRealSingle, false, 0}),
    [](const ::testing::TestParamInfo<MixedProductCase>& info) { return std::string(info.param.name); });

// The streaming product of a few rows gives the same sums with the portable
// instructions and the wide ones (one multiplication and one addition each).
TEST_F(Arithmetic, FewRowsProductIsTheSameOnEveryInstructionSet) {
  constexpr int r = 11, m = 40, n = 37;
  std::vector<float> a(static_cast<size_t>(r) * m), b(2 * static_cast<size_t>(n) * m);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i + 1)));
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(std::cos(0.013 * static_cast<double>(i * i)));
  make_real(1011, r, m, a);
  make_complex(1012, n, m, b);
  using vorsk::kernels::VectorIsa;
  const VectorIsa before = vorsk::kernels::vector_isa();
  std::vector<std::vector<float>> products;
  for (VectorIsa isa : {VectorIsa::kBaseline, VectorIsa::kAvx2}) {
    vorsk::kernels::use_vector_isa(isa);
    int c = 1013, keep = 0, status = 0;
    DUHKIL(mem(), &c, &keep, &status);
    ASSERT_EQ(s::add_product_transposed(mem(), 1011, 1012, 1013), 0);
    ASSERT_EQ(s::add_product_transposed(mem(), 1011, 1012, 1013), 0);
    products.push_back(read_all<float>(1013, s::kComplexSingle, 2));
  }
  vorsk::kernels::use_vector_isa(before);
  EXPECT_EQ(products[0], products[1]);
}

TEST_F(Arithmetic, DotProductsOfColumns) {
  make_real(1011, 2, 2, {1, 2, 3, 4});
  make_real(1012, 2, 2, {3, 4, 1, 1});
  int a = 1011, b = 1012, c = 1013, status = -1;
  const float scale = 2.0f;
  DUHMDOT(mem(), &scale, &a, &b, &c, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_all<float>(1013, s::kRealSingle), (std::vector<float>{22, 14}));
  EXPECT_TRUE(is_open(1013));
  DUHMDOT(mem(), &scale, &a, &b, &c, &status);  // C exists
  EXPECT_EQ(status, st::kStoreFailure);
  EXPECT_EQ(read_all<float>(1013, s::kRealSingle), (std::vector<float>{22, 14}));
  make_real(1014, 3, 2, {1, 1, 1, 1, 1, 1});
  b = 1014;
  c = 1015;
  DUHMDOT(mem(), &scale, &a, &b, &c, &status);  // shapes differ
  EXPECT_EQ(status, st::kStoreFailure);
  EXPECT_FALSE(exists(1015));

  make_complex(1016, 1, 1, {1, 2});
  a = b = 1016;
  DUHMDOT(mem(), &scale, &a, &b, &c, &status);  // (1 + 2i)^2 * 2, no conjugation
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_all<float>(1015, s::kComplexSingle, 2), (std::vector<float>{-6, 8}));
}

TEST_F(Arithmetic, MagnitudesOfEveryRow) {
  make_complex(1011, 2, 3, {3, 4, 0, 1, 1, 0, 0, -2, 6, 8, 0, 0});
  ASSERT_EQ(create(1012, s::kRealSingle, 7, 7), 0);  // another shape: replaced
  int unread = 0, a = 1011, b = 1012, status = -1;
  DUHFMAG(mem(), &unread, &a, &b, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(info(1012).rows, 2);
  EXPECT_EQ(info(1012).columns, 3);
  EXPECT_EQ(read_all<float>(1012, s::kRealSingle), (std::vector<float>{5, 1, 1, 2, 10, 0}));
  make_real(1013, 1, 1, {1});
  a = 1013;
  DUHFMAG(mem(), &unread, &a, &b, &status);
  EXPECT_EQ(status, st::kStoreFailure);
}

class ValueSearch : public OpenStore {
 protected:
  // Searches column 1 (direction 2) of 1011; position starts at -1.
  std::pair<int, int> find(float target, int direction = 2, int type = s::kRealSingle, int int_target = 0) {
    int number = 1011, index = 1, position = -1, status = -1;
    DUHNVAL(mem(), &number, &direction, &index, &int_target, &target, nullptr, &type, &position, &status);
    return {status, position};
  }
};

TEST_F(ValueSearch, FindsTheValueWithinTheTolerances) {
  make_real(1011, 4, 1, {0.0f, 0.5f, 1.0f, 1.5f});
  EXPECT_EQ(find(1.0004f), std::make_pair(0, 3));
  EXPECT_EQ(find(7.0f), std::make_pair(st::kValueNotFound, -1));
  EXPECT_EQ(find(0.0009f), std::make_pair(0, 1));  // a candidate: within 0.001 of 0
  EXPECT_EQ(find(1.5f, 3), std::make_pair(st::kStoreFailure, -1));
  EXPECT_EQ(find(1.5f, 2, 5), std::make_pair(st::kStoreFailure, -1));
  ASSERT_EQ(create(1011, s::kRealDouble, 1, 3), 0);
  ASSERT_EQ(write_all(1011, s::kRealDouble, std::vector<double>{10.0, 20.0, 30.0}), 0);
  EXPECT_EQ(find(30.0002f, 1), std::make_pair(0, 3));  // a row, read as doubles

  int number = 1012, direction = 2, index = 1, itarget = 0, type = s::kRealSingle, position = 4, status = -1;
  const float target = 1.0f;
  DUHNVAL(mem(), &number, &direction, &index, &itarget, &target, nullptr, &type, &position, &status);
  EXPECT_EQ(status, 0);  // absent matrix
  EXPECT_EQ(position, 4);
}

TEST_F(ValueSearch, IntegersMatchExactly) {
  ASSERT_EQ(create(1011, s::kInteger, 3, 1), 0);
  ASSERT_EQ(write_all(1011, s::kInteger, std::vector<int>{4, 9, 9}), 0);
  EXPECT_EQ(find(0, 2, s::kInteger, 9), std::make_pair(0, 2));
  EXPECT_EQ(find(0, 2, s::kInteger, 5), std::make_pair(st::kValueNotFound, -1));
  EXPECT_EQ(find(9, 2, s::kRealSingle), std::make_pair(st::kStoreFailure, -1));
}

}  // namespace
