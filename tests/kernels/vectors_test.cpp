// Vector, matrix and eigenvalue helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

// vec copies n values into a vector so whole arrays can be compared with EXPECT_EQ.
std::vector<float> vec(const float* p, int n) { return std::vector<float>(p, p + n); }

TEST(Vectors, CopyFillProductCross) {
  const float src[6] = {1, 2, 3, 4, 5, 6};
  float dst[6] = {};
  const int two = 2, three = 3, zero = 0;
  // With two and three, all six elements of src are expected in dst.
  DUMCOPY(src, &two, &three, dst);
  EXPECT_EQ(vec(dst, 6), vec(src, 6));
  const float seven = 7;
  // A zero second count leaves dst as it was; three and two then cover all six entries.
  DUMFILL(dst, &two, &zero, &seven);
  EXPECT_EQ(vec(dst, 6), vec(src, 6));
  DUMFILL(dst, &three, &two, &seven);
  EXPECT_EQ(vec(dst, 6), std::vector<float>(6, 7.0f));
  // Word copy of integers, and the forward order on overlapping storage.
  std::int32_t words[5] = {1, 2, 3, 4, 5};
  const int four = 4;
  // Copying forward from words into words + 1 reads each element just after it was written. The 1
  // therefore spreads, giving {1, 1, 1, 1, 1}.
  DUVCOPY(&four, words, words + 1);
  EXPECT_EQ(std::vector<std::int32_t>(words, words + 5), (std::vector<std::int32_t>{1, 1, 1, 1, 1}));

  // C (2 x 2) = A (2 x 3) * B (3 x 2), column-major.
  const float a[6] = {1, 4, 2, 5, 3, 6};  // [[1 2 3], [4 5 6]]
  const float b[6] = {7, 9, 11, 8, 10, 12};  // [[7 8], [9 10], [11 12]]
  float c[4];
  DUMMULT(a, b, &two, &three, &two, c);
  // For example, 1·7 + 2·9 + 3·11 = 58 and 4·7 + 5·9 + 6·11 = 139 form the first column.
  EXPECT_EQ(vec(c, 4), (std::vector<float>{58, 139, 64, 154}));

  float x[3] = {1, 0, 0};
  const float y[3] = {0, 1, 0};
  // e1 × e2 = e3 is expected even though the result aliases x.
  DUVCROS(x, y, x);  // the result may overwrite an operand
  EXPECT_EQ(vec(x, 3), (std::vector<float>{0, 0, 1}));
}

TEST(Vectors, NormUnitIdentityDeterminant) {
  struct Case {
    std::vector<float> x;
    float norm;
    std::vector<float> unit;
  };
  // The zero vector has norm 0 and unit vector (1, 0, 0). For 3e30 and -4e30, the squares (about
  // 1.6e61) exceed the float range, yet the norm 5e30 must come out.
  for (const Case& c : {Case{{3, 4}, 5, {0.6f, 0.8f}}, Case{{0, 0, 0}, 0, {1, 0, 0}},
                        Case{{0.6f, 0.8f, 0}, 1, {0.6f, 0.8f, 0}}, Case{{3, 4, 0}, 5, {0.6f, 0.8f, 0}},
                        Case{{3e30f, -4e30f}, 5e30f, {0.6f, -0.8f}}}) {
    const int n = static_cast<int>(c.x.size());
    float r = -1;
    DUVNORM(c.x.data(), &n, &r);
    EXPECT_FLOAT_EQ(r, c.norm);
    std::vector<float> u(c.x.size());
    DUVUNIT(c.x.data(), &n, u.data());
    for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(u[i], c.unit[i]) << i;
  }
  // (0.6, 0.8, 0) already has unit length in single precision: an exact copy.
  const float already[3] = {0.6f, 0.8f, 0};
  float u[3];
  const int three = 3;
  DUVUNIT(already, &three, u);
  // This uses exact equality rather than EXPECT_FLOAT_EQ.
  EXPECT_EQ(vec(u, 3), vec(already, 3));

  float m[9];
  DUMID33(m);
  EXPECT_EQ(vec(m, 9), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  float d;
  const float a[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
  // Read by rows, the determinant is 2·(3·4 − 0·1) − 0 + 1·(1·1 − 3·0) = 25.
  DUMDET3(a, &d);
  EXPECT_EQ(d, 25.0f);
}

TEST(Vectors, JacobiEigenSolver) {
  const int digits = 14;
  float lambda[3], v[9];
  int flag = -1;
  const float diag[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2};
  DUMJAC3(diag, &digits, lambda, v, &flag);
  EXPECT_EQ(flag, 0);
  // The diagonal 3, 1, 2 comes back in descending order. Each eigenvector occupies three
  // consecutive floats: e1, then e3, then e2.
  EXPECT_EQ(vec(lambda, 3), (std::vector<float>{3, 2, 1}));
  EXPECT_EQ(vec(v, 9), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 1, 0}));

  // The [[2, 1], [1, 2]] block has eigenvalues 3 and 1, with vectors (1, ±1)/√2; e3 gives the
  // second 1.
  const float a[9] = {2, 1, 0, 1, 2, 0, 0, 0, 1};
  DUMJAC3(a, &digits, lambda, v, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_NEAR(lambda[0], 3, 1e-6);
  EXPECT_NEAR(lambda[1], 1, 1e-6);
  EXPECT_NEAR(lambda[2], 1, 1e-6);
  // An eigenvector's sign is free, so only its magnitude and the equality of its two components
  // are checked.
  EXPECT_NEAR(std::fabs(v[0]), std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(v[0], v[1], 1e-6);
  EXPECT_NEAR(v[2], 0, 1e-6);

  // Too few digits: flag, outputs untouched.
  const int two = 2;
  float l2[3] = {9, 9, 9}, v2[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  // Two digits makes the solver set flag to 1.
  DUMJAC3(a, &two, l2, v2, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(vec(l2, 3), std::vector<float>(3, 9.0f));
  EXPECT_EQ(vec(v2, 9), std::vector<float>(9, 9.0f));
}

// Random symmetric matrices, stress-sized and strain-sized: A v = lambda v
// within single-precision rounding, eigenvalues descending, vectors orthonormal.
TEST(Vectors, JacobiResidualOnRandomMatrices) {
  std::mt19937 rng(3);
  const int digits = 14;
  for (double scale : {1e8, 1.0, 1e-6}) {
    std::uniform_real_distribution<double> dist(-scale, scale);
    for (int trial = 0; trial < 50; ++trial) {
      float a[9];
      for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) a[i * 3 + j] = a[j * 3 + i] = static_cast<float>(dist(rng));
      float lambda[3], v[9];
      int flag = -1;
      DUMJAC3(a, &digits, lambda, v, &flag);
      ASSERT_EQ(flag, 0) << scale;
      EXPECT_GE(lambda[0], lambda[1]);
      EXPECT_GE(lambda[1], lambda[2]);
      double norm = 0;
      // The residual tolerance is relative to the largest entry, so it scales across 1e8, 1 and
      // 1e-6.
      for (float x : a) norm = std::max(norm, std::fabs(static_cast<double>(x)));
      for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
          double av = 0;
          // av is component i of A times vector k; a is symmetric, so reading a[j * 3 + i] equals
          // reading by rows.
          for (int j = 0; j < 3; ++j) av += static_cast<double>(a[j * 3 + i]) * v[3 * k + j];
          EXPECT_NEAR(av, static_cast<double>(lambda[k]) * v[3 * k + i], 1e-5 * norm) << scale;
        }
        double dot = 0;
        // Pairing k with (k + 1) mod 3 covers all three pairs of vectors.
        for (int i = 0; i < 3; ++i) dot += static_cast<double>(v[3 * k + i]) * v[3 * ((k + 1) % 3) + i];
        EXPECT_NEAR(dot, 0.0, 1e-5);
      }
    }
  }
}

TEST(Vectors, SortTakesTheLaterOfEqualValues) {
  float lambda[3] = {1, 1, 2};
  float v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int three = 3;
  DUVSORT(&three, lambda, v);
  EXPECT_EQ(vec(lambda, 3), (std::vector<float>{2, 1, 1}));
  // 2 comes first with its vector (e3, e2, e1); then the equal values swap: (e3, e1, e2).
  EXPECT_EQ(vec(v, 9), (std::vector<float>{0, 0, 1, 1, 0, 0, 0, 1, 0}));
}

TEST(Vectors, ValidityScanAndSmallHelpers) {
  struct Case {
    int type;
    std::vector<std::uint32_t> words;
    int n, index;
    signed char valid;
  };
  // f returns the raw bit pattern of a float.
  auto f = [](float x) {
    std::uint32_t w;
    std::memcpy(&w, &x, 4);
    return w;
  };
  const std::uint32_t nan = f(std::numeric_limits<float>::quiet_NaN());
  // index is the 1-based position of the first word flagged, with valid 0; when no word is
  // flagged, index is -1 and valid is 1. In the float cases, 4e37 is flagged but -3.3e37 is not.
  // In the integer cases, 0x80000000 and 0x7fffffff are flagged but -7 is not. For type 3, an
  // empty list (n = 0) passes.
  const std::vector<Case> cases = {
      {2, {f(1), f(4e37f)}, 2, 2, 0},
      {2, {f(1), f(-3.3e37f)}, 2, -1, 1},
      {2, {nan, f(1)}, 2, 1, 0},
      {1, {5, static_cast<std::uint32_t>(-7)}, 2, -1, 1},
      {1, {5, 0x80000000u}, 2, 2, 0},  // the most negative int
      {1, {0x7fffffffu}, 1, 1, 0},
      {3, {5}, 1, 1, 0},
      {3, {5}, 0, -1, 1},
  };
  for (const Case& c : cases) {
    int index = 99;
    signed char valid = 99;
    DUAVALD(&c.type, &c.n, c.words.data(), &index, &valid);
    EXPECT_EQ(index, c.index) << c.type;
    EXPECT_EQ(valid, c.valid) << c.type;
  }
  const double d[2] = {1, 3.4e37};
  const int four = 4, two = 2;
  int index;
  signed char valid;
  // Type 4 reads doubles; 3.4e37 at the second position is flagged.
  DUAVALD(&four, &two, d, &index, &valid);
  EXPECT_EQ(index, 2);

  // Only ±9e-36 give 1 here; 0, 1e-30, 7e-36 and 1e-35 all give 0.
  for (auto [x, tiny] : {std::pair{0.0f, 0}, std::pair{1e-30f, 0}, std::pair{9e-36f, 1}, std::pair{-9e-36f, 1},
                         std::pair{7e-36f, 0}, std::pair{1e-35f, 0}}) {
    EXPECT_EQ(DUTINY(&x), tiny) << x;
  }
  int a = 0, b = 0;
  DUHEEFC(&a, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 50);
  float w[3] = {1, 2, 3};
  int flag = 5;
  // Null first arguments are accepted; w is zeroed and flag cleared.
  DUSSDIR(nullptr, nullptr, w, &flag);
  EXPECT_EQ(vec(w, 3), std::vector<float>(3, 0.0f));
  EXPECT_EQ(flag, 0);
}


TEST(Vectors, ProductWithTransposedOperand) {
  // A 2 x 3, B 3 x 3 (by columns): C = A B^T for the first p rows of B.
  const float a[6] = {1, 2, 3, 4, 5, 6};
  const float b[9] = {1, 0, 2, 0, 1, 1, 3, -1, 0};
  for (int p : {1, 2, 3}) {
    SCOPED_TRACE(p);
    std::vector<float> c(6, -7.0f);
    const int m = 2, n = 3;
    // c starts at -7, so columns j ≥ p are expected to stay -7.
    DUMMULTT(a, b, &m, &n, &p, c.data());
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < 3; ++j) {
        float want = -7.0f;
        if (j < p) {
          want = 0.0f;
          // want(i, j) sums a(i, k) · b(j, k) over k, that is, A times row j of B.
          for (int k = 0; k < n; ++k) want += a[i + k * m] * b[j + k * n];
        }
        EXPECT_EQ(c[static_cast<size_t>(i + j * m)], want) << i << "," << j;
      }
  }
  // The sum is carried in double precision.
  const float big[3] = {1e8f, 1.0f, -1e8f};
  const float ones[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
  float c[1] = {};
  const int one = 1, three = 3;
  // In float, 1e8 + 1 rounds back to 1e8 (the spacing there is 8), which would give 0; the
  // expected 1 needs double sums.
  DUMMULTT(big, ones, &one, &three, &one, c);
  EXPECT_EQ(c[0], 1.0f);
  // m < 1 and p > n write nothing; n = 0 gives zeros.
  float untouched[4] = {9, 9, 9, 9};
  const int zero = 0, two = 2, four = 4;
  DUMMULTT(a, b, &zero, &three, &one, untouched);
  DUMMULTT(a, b, &two, &three, &four, untouched);
  EXPECT_EQ(vec(untouched, 4), (std::vector<float>{9, 9, 9, 9}));
  // After both n = 0 calls, all four entries are expected to be zero.
  DUMMULTT(a, b, &two, &zero, &zero, untouched);
  DUMMULTT(a, b, &two, &zero, &two, untouched);
  EXPECT_EQ(vec(untouched, 4), (std::vector<float>{0, 0, 0, 0}));
}

TEST(Vectors, CyclicNodeOrderAndPick) {
  struct Case {
    int nodes[4];
    int want[4];
  } cases[] = {
      {{7, 3, 9, 5}, {3, 7, 5, 9}},  // backwards: 7 before 3 is below 9 after it
      {{8, 4, 6, 0}, {4, 6, 8, 0}},  // forwards: 8 is not below 6
      {{5, 9, 7, 1}, {1, 5, 9, 7}},
      {{2, 9, 2, 0}, {2, 2, 9, 0}},  // from the first of equal smallest nodes
      {{4, 6, 4, 6}, {4, 6, 4, 6}},  // equal neighbours: forwards
  };
  // A trailing 0 stays last and the other three nodes rotate: {8, 4, 6, 0} gives {4, 6, 8, 0}.
  // With four nonzero nodes, the order starts at the smallest and moves toward its smaller
  // neighbour: {5, 9, 7, 1} starts at 1 and goes forwards, since 5 is below 7.
  for (const Case& c : cases) {
    int out[4] = {-1, -1, -1, -1};
    DUNDCYC(c.nodes, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(c.want, c.want + 4)) << c.nodes[0];
  }
  const float a[6] = {10, 20, 30, 40, 50, 60};
  float out = 0;
  const int i = 2, j = 3;
  // With i = 2 and j = 3, the expected pick is a[3], which is 40.
  DUAPICK(a, &i, &j, &out);
  EXPECT_EQ(out, 40.0f);
}

}  // namespace
