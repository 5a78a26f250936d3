// Function record writers: the component of each result class, the modal
// contributions, the value layouts, the RMS word and the failures, with the
// records read back from the AFU file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "function_fixture.hpp"
#include "kernels/kernels.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::set_float_option;
using vorsk::test::set_header3;
using vorsk::test::set_header4;
using vorsk::test::set_option;

// Its TearDown clears option fields 38, 39, 82, 269 and 270, which these tests set, so no test
// sees another's options. Its make_header and write hide the base ones to add header word 21 and
// to make one EVNSTFU call on matrix 999.
class FunctionWriters : public vorsk::test::FunctionWriterTest {
 protected:
  void TearDown() override {
    for (int f : {38, 39, 82, 269, 270}) set_option(f, 0);
    FunctionWriterTest::TearDown();
  }
  // The same header with word 21 set to `word21`.
  std::vector<int> make_header(int cls, int format, int points, int word21 = 0) {
    std::vector<int> h = FunctionWriterTest::make_header(cls, format, points);
    // h[20] is word 21, counting from one as the tests do: h[11] is word 12, the format, and h[19]
    // is word 20, checked as word20 below.
    h[20] = word21;
    return h;
  }
  // EVNSTFU on matrix 999; the status.
  int write(std::vector<int>& h, int component, double* direction = nullptr) {
    // A null direction becomes the zero vector, so cases that take no directional component need
    // not build one.
    double d[3] = {0.0, 0.0, 0.0};
    if (direction == nullptr) direction = d;
    const int context = 0, matrix = 999, id = 3;
    int c = component, status = -1;
    EVNSTFU(&context, mem(), &matrix, &id, &c, direction, h.data(), h.data() + 128, &status);
    EXPECT_EQ(c, component);  // restored
    return status;
  }
};

TEST_F(FunctionWriters, StoreModeFromFields61And62) {
  struct Case {
    int f61, f62, mode;
  };
  // Field 61 at -1 with 62 at 0 gives mode 1, and 62 at -1 with 61 at 0 gives mode 2; both zero
  // give 3. Both at -1, or a positive field 61, give 0.
  for (const Case c : {Case{-1, 0, 1}, Case{0, 0, 3}, Case{0, -1, 2}, Case{-1, -1, 0}, Case{1, 0, 0}}) {
    EXPECT_EQ(vorsk::requests::store_mode(c.f61, c.f62), c.mode) << c.f61 << "," << c.f62;
  }
}

TEST_F(FunctionWriters, ComponentOfEachResultClass) {
  // Packed tensor rows 11, 12, 22, 13, 23, 33; node rows u1-u3, r1-r3; element force rows.
  const std::vector<float> tensor = {10, 2, 20, 3, 4, 30};
  const std::vector<float> uniaxial = {100, 0, 0, 0, 0, 0};
  const std::vector<float> node = {1, 2, 3, 4, 5, 6};
  const std::vector<float> force = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    int cls, component, word21;
    const std::vector<float>* column;
    bool element;
    float expected;
  };
  // Positive tensor components 1-3 pick the packed diagonal rows 1, 3 and 6 (10, 20, 30), and 4-6
  // pick rows 2, 4 and 5 (2, 3, 4). A negative component reads packed row -component as it is: -2
  // gives 2, -6 gives 30. For class 12, component 11 gives sqrt(1 + 4 + 9). The uniaxial row gives
  // 100, 100, 0 and half its value, 50.
  const Case cases[] = {
      {2, 1, 0, &tensor, false, 10},  {2, 2, 0, &tensor, false, 20},   {2, 3, 0, &tensor, false, 30},
      {2, 4, 0, &tensor, false, 2},   {2, 5, 0, &tensor, false, 3},    {2, 6, 0, &tensor, false, 4},
      {2, -1, 0, &tensor, false, 10}, {2, -2, 0, &tensor, false, 2},   {2, -6, 0, &tensor, false, 30},
      {3, -4, 0, &tensor, false, 3},  {2, 11, 0, &uniaxial, false, 100}, {2, 12, 0, &uniaxial, false, 100},
      {2, 13, 0, &uniaxial, false, 0}, {2, 14, 0, &uniaxial, false, 50},
      {8, 1, 0, &node, false, 1},     {8, 5, 0, &node, false, 5},      {11, -4, 0, &node, false, 4},
      {12, 11, 0, &node, false, std::sqrt(14.0f)}, {8, 0, 0, &node, false, 2}, {8, 0, 1, &node, false, 5},
      {1, 1, 0, &force, true, 1},     {1, 4, 0, &force, true, 3},      {1, 5, 0, &force, true, 7},
      {1, 10, 0, &force, true, 6},    {1, 3, 0, &force, true, 0},
  };
  // Float options 51-53 are the direction (0, 1, 0) that component 0 projects on. Over node rows
  // 1-3 it gives 2; with word 21 at 1 it uses rows 4-6 and gives 5.
  set_float_option(51, 0.0f);
  set_float_option(52, 1.0f);
  set_float_option(53, 0.0f);
  set_option(82, 7);  // no transformation asked for the element
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " component " << c.component);
    const int rows = static_cast<int>(c.column->size());
    std::vector<float> m;
    // Two equal columns make two points, so both record values must carry the same component.
    for (int p = 0; p < 2; ++p) m.insert(m.end(), c.column->begin(), c.column->end());
    matrix(999, 2, rows, 2, m);
    // Only the element-force cases set an element id (501); the rest run with Xielmid 0.
    Xielmid = c.element ? 501 : 0;
    auto h = make_header(c.cls, 2, 2, c.word21);
    ASSERT_EQ(write(h, c.component), 0);
    const auto r = record(++n, false);
    ASSERT_EQ(r.y.size(), 2u);
    EXPECT_NEAR(r.y[0], c.expected, 1e-4f);
    EXPECT_NEAR(r.y[1], c.expected, 1e-4f);
  }
}

TEST_F(FunctionWriters, ComplexComponents) {
  // xx = (100, 50), the rest 0; node u = (3, 0), (4, 0), 0.
  const std::vector<float> tensor = {100, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<float> node = {3, 0, 4, 0, 0, 0, 1, 1, 2, 2, 3, 3};
  struct Case {
    int cls, component;
    const std::vector<float>* column;
    float re, im;
  };
  const std::vector<float> compressive = {-100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Values are interleaved (re, im) pairs. Class 8 component 2 reads u2 = (4, 0). Component -5
  // reads raw row 5, (2, 2). Component 12 of the compressive tensor keeps its sign, -100, for both
  // class 2 and class 3.
  const Case cases[] = {{2, 1, &tensor, 100, 50},  {2, -1, &tensor, 100, 50}, {8, 2, &node, 4, 0},
                        {2, 12, &compressive, -100, 0}, {3, 12, &compressive, -100, 0},
                        {8, -5, &node, 2, 2}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls << " component " << c.component);
    matrix(999, 5, 6, 1, *c.column);
    auto h = make_header(c.cls, 5, 1);
    ASSERT_EQ(write(h, c.component), 0);
    const auto r = record(++n, true);
    EXPECT_NEAR(r.y[0], c.re, 1e-3f);
    EXPECT_NEAR(r.y[1], c.im, 1e-3f);
  }
  // The magnitude of the translation: its peak over the phase, with the
  // phase of the motion: u = (e^{i pi/4}, 0, 0) gives (0.707, 0.707).
  const float h45 = std::sqrt(0.5f);
  const std::vector<float> turned = {h45, h45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const auto* u : {&node, &turned}) {
    matrix(999, 5, 6, 1, *u);
    auto h = make_header(8, 5, 1);
    ASSERT_EQ(write(h, 11), 0);
    const auto r = record(++n, true);
    if (u == &node) {
      // For node u = (3, 0), (4, 0), 0, only the modulus is checked: sqrt(3² + 4²) = 5.
      EXPECT_NEAR(std::hypot(r.y[0], r.y[1]), 5.0f, 1e-3f);
    } else {
      EXPECT_NEAR(r.y[0], h45, 1e-3f);
      EXPECT_NEAR(r.y[1], h45, 1e-3f);
    }
  }
}

TEST_F(FunctionWriters, NodeValuesAreTheKernelsWhereverTheStoreHoldsTheResult) {
  // 3 000 points span several pieces of the store. Matrix 999 in the
  // function's own type is read where the store holds it; in double
  // precision, or with its rows split over pieces (64 rows), through a
  // converted copy. Either way every value is the one DUADOT forms from the
  // column.
  constexpr int kPoints = 3000;
  // A unit direction (0.6, 0.8, 0) gives component 0 a value that mixes two rows.
  set_float_option(51, 0.6f);
  set_float_option(52, 0.8f);
  set_float_option(53, 0.0f);
  struct Case {
    int stored_type;  // of matrix 999
    int format;       // of the function
    int component, word21;
    int first_row;  // of the three rows projected; 0: the raw row -component
    int rows = 6;
  };
  const Case cases[] = {
      {5, 5, 0, 0, 1}, {5, 5, 0, 1, 4}, {5, 5, 2, 0, 1}, {5, 5, 5, 0, 4}, {5, 5, -4, 0, 0},
      {6, 5, 0, 0, 1}, {6, 5, 0, 1, 4}, {6, 5, 5, 0, 4}, {2, 2, 0, 0, 1}, {2, 2, 3, 0, 1},
      {4, 2, 0, 1, 4}, {4, 2, -2, 0, 0}, {5, 5, 0, 0, 1, 64}, {5, 5, -5, 0, 0, 64},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "matrix type " << c.stored_type << " component " << c.component
                                    << " word 21 " << c.word21 << " rows " << c.rows);
    const bool complex_values = c.format == 5;
    const int w = complex_values ? 2 : 1;
    std::vector<float> m(static_cast<size_t>(kPoints) * c.rows * w);
    // A sine of the index gives each point, row and part its own value, so a misplaced read shows
    // up as a mismatch.
    for (size_t i = 0; i < m.size(); ++i) m[i] = std::sin(0.37f * static_cast<float>(i)) * 1.5f;
    const int number = 999, keep = 0, form = 3, rows = c.rows, columns = kPoints, one = 1;
    const int caller_type = complex_values ? 5 : 2;
    int status = 0;
    DUHKIL(mem(), &number, &keep, &status);
    // The matrix is created in stored_type but written in the caller's type 2 or 5, so types 4 and
    // 6 hold a converted double-precision copy.
    DUHCRE(mem(), &number, &c.stored_type, &form, &rows, &columns, &status);
    ASSERT_EQ(status, 0);
    DUHWRSM(mem(), &number, &one, &rows, &one, &columns, &caller_type, m.data(), &status);
    ASSERT_EQ(status, 0);
    auto h = make_header(8, c.format, kPoints, c.word21);
    ASSERT_EQ(write(h, c.component), 0);
    const auto r = record(++n, complex_values);
    ASSERT_EQ(r.y.size(), static_cast<size_t>(kPoints) * w);
    float direction[6] = {};
    // Component c > 0 takes the unit axis (c - 1) % 3: c = 5 gives (0, 1, 0), applied from
    // first_row 4, so it picks row 5. Component 0 takes the option direction.
    const float axis[3] = {c.component == 0 ? 0.6f : (c.component - 1) % 3 == 0 ? 1.0f : 0.0f,
                           c.component == 0 ? 0.8f : (c.component - 1) % 3 == 1 ? 1.0f : 0.0f,
                           c.component == 0 ? 0.0f : (c.component - 1) % 3 == 2 ? 1.0f : 0.0f};
    // In complex layout the direction is (re, im) pairs with zero imaginary parts, so axis i sits
    // at direction[i * w].
    for (int i = 0; i < 3; ++i) direction[i * w] = axis[i];
    int mismatches = 0;
    for (int k = 0; k < kPoints; ++k) {
      const float* u = m.data() + static_cast<size_t>(k) * c.rows * w;
      float expected[2] = {};
      if (c.first_row == 0) {
        // A negative component copies raw row -component, w words; -4 takes the pair at row 4.
        std::copy_n(u + (-c.component - 1) * w, w, expected);
      } else {
        const float* x = u + (c.first_row - 1) * w;
        const int three = 3;
        int flag = 0;
        // The expected value comes from the same DUADOT call over three rows, so the comparison
        // below is exact rather than within a tolerance.
        DUADOT(x, x, x, x, direction, direction, direction, direction, expected, expected, expected, expected,
               &three, &caller_type, &flag);
      }
      // Every mismatch is counted, but only the first three are reported, which keeps a failing
      // run of 3 000 points readable.
      for (int j = 0; j < w; ++j)
        if (r.y[static_cast<size_t>(k) * w + j] != expected[j] && ++mismatches <= 3)
          ADD_FAILURE() << "point " << k + 1 << " value " << j << ": " << r.y[static_cast<size_t>(k) * w + j]
                        << " against " << expected[j];
    }
    EXPECT_EQ(mismatches, 0);
  }
  // Component 0 of the rotations needs rows 4-6: a result of three rows is
  // refused rather than read past.
  matrix(999, 5, 3, 4, std::vector<float>(24, 1.0f));
  // Word 21 at 1 asks for rows 4-6. The refusal must also leave no record after the n already
  // written.
  auto h = make_header(8, 5, 4, 1);
  EXPECT_EQ(write(h, 0), st::kInvalid);
  EXPECT_FALSE(has_record(n + 1));
}

TEST_F(FunctionWriters, ListedAbscissaInterleaved) {
  // Header field 52 at 0 selects the listed abscissa, so x comes from matrix 100 (5, 6, 7), not
  // from even spacing.
  set_header3(52, 0);
  matrix(100, 2, 3, 1, {5, 6, 7});
  matrix(999, 5, 6, 3, std::vector<float>(36, 1.0f));
  auto h = make_header(8, 5, 3);
  // Component -1 reads raw row 1, (1, 1), at each of the three points.
  ASSERT_EQ(write(h, -1), 0);
  const auto r = record(1, true);
  EXPECT_EQ(r.x, (std::vector<float>{5, 6, 7}));
  EXPECT_EQ(r.y, (std::vector<float>{1, 1, 1, 1, 1, 1}));
}

TEST_F(FunctionWriters, ContributionsSortedCutAndNormalised) {
  Xevalmsk = 92;
  // Total (2, 0), then the contributions of indexes 1-9 in row 1.
  const float magnitudes[10] = {2, 1, 5, 3, 5, 0.5f, 4, 2, 0.1f, 0.2f};
  std::vector<float> m(120, 0.0f);
  // Ten columns of six complex rows (12 words). Only the real part of row 1 is set: column 0 is
  // the total, and columns 1-9 are the contributions.
  for (int k = 0; k < 10; ++k) m[static_cast<size_t>(k) * 12] = magnitudes[k];
  struct Case {
    int keep, normalise;
    std::vector<float> x, y;
    int word20;
  };
  // With keep 3 the total (2) stays first at x 0, then the three largest follow: indexes 2 and 4
  // (both 5) and 6 (4), at x 2, 4 and 6. Normalising divides by the total, giving 1, 2.5, 2.5 and
  // 2, and turns word 20 from 8 to 33.
  const Case cases[] = {
      {3, 0, {0, 2, 4, 6}, {2, 0, 5, 0, 5, 0, 4, 0}, 8},
      {3, 1, {0, 2, 4, 6}, {1, 0, 2.5f, 0, 2.5f, 0, 2, 0}, 33},
      {1, 0, {0, 2}, {2, 0, 5, 0}, 8},  // equal magnitudes keep their order
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " normalise " << c.normalise);
    matrix(999, 5, 6, 10, m);
    set_option(269, c.keep);
    set_option(270, c.normalise);
    auto h = make_header(8, 5, 10);
    ASSERT_EQ(write(h, -1), 0);
    const auto r = record(++n, true);
    // Record control word 13 must be 0 for these records.
    EXPECT_EQ(r.control[12], 0);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(h[19], c.word20);
  }
  // Asking to keep 10 of the nine contributions fails.
  set_option(269, 10);
  auto h = make_header(8, 5, 10);
  EXPECT_EQ(write(h, -1), st::kInvalid);
}

// A reference scales the function however small or large it is (it carries
// the function's unit); only a zero one leaves the function unscaled.
TEST_F(FunctionWriters, ReferenceScalesAtAnySizeButZero) {
  // Both the values and the reference scale by s, so the quotient must not change from 1e-30 to
  // 1e30.
  for (double s : {1e-30, 1e-21, 1e-12, 1.0, 1e12, 1e30}) {
    SCOPED_TRACE(testing::Message() << "scale " << s);
    std::vector<float> w;
    for (float x : {2.0f, -4.0f, 6.0f, 2.0f}) w.push_back(static_cast<float>(s * x));
    const float reference[2] = {static_cast<float>(2 * s), static_cast<float>(-2 * s)};
    evn_scale_function(1, 1, 2, reference, w.data());
    const std::vector<float> want = {1.5f, -0.5f, 1, 2};  // (2 - 4i) / (2 - 2i), (6 + 2i) / (2 - 2i)
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], want[i], 1e-6f) << i;
  }
  std::vector<float> v = {1, 2, 3, 4};
  const float zero[2] = {0, 0};
  evn_scale_function(1, 1, 2, zero, v.data());
  EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4}));
  const float two[2] = {2, 0};
  // Here only the y words of each (x, y) pair are divided; the x words 1 and 3 stay.
  evn_scale_function(0, 0, 2, two, v.data());  // pairs (x, y): y halved
  EXPECT_EQ(v, (std::vector<float>{1, 1, 3, 2}));
  // Normalised contributions with a zero total keep their header words.
  Xevalmsk = 92;
  matrix(999, 5, 6, 3, std::vector<float>(36, 0.0f));
  set_option(269, 0);
  set_option(270, 1);
  auto h = make_header(8, 5, 3);
  // Word 25 is set beforehand so the test can see that a zero total leaves it, like word 20,
  // untouched.
  h[24] = 8;
  ASSERT_EQ(write(h, -1), 0);
  EXPECT_EQ(h[19], 8);
  EXPECT_EQ(h[24], 8);
}

TEST_F(FunctionWriters, ExcitationOnlyDerivativeStaysInsideTheFunction) {
  // Time event of 4 steps over 0 .. 4, output from 0 for 4: m = 5 values t².
  Xanalmsk = 1;
  set_header3(2, 1);
  set_header3(3, 1);
  set_header3(54, 4);
  set_header4(1, 0.0f);
  set_header4(2, 4.0f);
  set_header4(6, 0.0f);
  set_header4(7, 4.0f);
  std::vector<float> m(36, 0.0f);
  // Row 1 of columns 0-4 holds 0, 1, 4, 9 and 16. The sixth column stays zero.
  for (int k = 0; k < 5; ++k) m[static_cast<size_t>(k) * 6] = static_cast<float>(k * k);
  for (int field : {38, 39}) {
    SCOPED_TRACE(field);
    // Exactly one of fields 38 and 39 is on in each pass.
    set_option(38, field == 38 ? 1 : 0);
    set_option(39, field == 39 ? 1 : 0);
    matrix(999, 2, 6, 6, m);
    auto h = make_header(8, 2, 5);
    ASSERT_EQ(write(h, -1), 0);
    // Records 1 and 2 follow the loop's order: field 38 first.
    const auto r = record(field == 38 ? 1 : 2, false);
    ASSERT_EQ(r.y.size(), 5u);
    if (field == 38) {
      // With field 38 the last point repeats the one before it. With field 39 points 4 and 5
      // repeat point 3.
      EXPECT_EQ(r.y[4], r.y[3]);
    } else {
      EXPECT_EQ(r.y[3], r.y[2]);
      EXPECT_EQ(r.y[4], r.y[2]);
    }
  }
  // An output range that starts after the event fails.
  set_header4(6, 1.0f);
  auto h = make_header(8, 2, 5);
  EXPECT_EQ(write(h, -1), st::kInvalid);
}

TEST_F(FunctionWriters, MissingResultOrBadFormatFails) {
  auto h = make_header(8, 2, 2);
  // Each failing call must return kInvalid without writing, which has_record(1) checks at the end.
  EXPECT_EQ(write(h, 1), st::kInvalid);  // no matrix 999
  matrix(999, 2, 6, 2, std::vector<float>(12, 1.0f));
  h[11] = 8;  // real double: not accepted
  EXPECT_EQ(write(h, 1), st::kInvalid);
  // Result class 99 is refused, and so is component 7 for class 2.
  h = make_header(99, 2, 2);
  EXPECT_EQ(write(h, 1), st::kInvalid);
  h = make_header(2, 2, 2);
  EXPECT_EQ(write(h, 7), st::kInvalid);
  EXPECT_FALSE(has_record(1));
}

TEST_F(FunctionWriters, RandomFunctionsCarryRmsWhenReal) {
  // PSD 2 over 0 .. 10 (11 points): mean square 20.
  std::vector<float> x, psd(11, 2.0f);
  // The abscissa 0 .. 10 with a PSD of 2 gives the mean square 2 × 10 = 20, stored as a float in
  // control word 111.
  for (int k = 0; k <= 10; ++k) x.push_back(static_cast<float>(k));
  matrix(100, 2, 11, 1, x);
  matrix(999, 2, 11, 1, psd);
  const int context = 0, matrix_number = 999, column = 1, zero = 0, node = 3;
  auto h = make_header(8, 2, 11);
  int status = -1;
  EVNSTFR(&context, mem(), &matrix_number, &column, &zero, &node, &zero, h.data(), h.data() + 128, &status);
  ASSERT_EQ(status, 0);
  auto r = record(1, false);
  EXPECT_NEAR(header_float(r.control, 111), std::sqrt(20.0f), 1e-4f);
  EXPECT_EQ(r.y, psd);
  // Complex: no RMS.
  std::vector<float> z(22, 1.0f);
  matrix(999, 5, 11, 1, z);
  h = make_header(8, 5, 11);
  EVNSTFR(&context, mem(), &matrix_number, &column, &zero, &node, &zero, h.data(), h.data() + 128, &status);
  ASSERT_EQ(status, 0);
  r = record(2, true);
  // A complex function leaves word 111 at zero.
  EXPECT_EQ(r.control[110], 0);
  // A modal PSD with a node id is refused.
  const int ordinal = 2;
  // An ordinal above zero needs node 0, as in the branch tests; node 3 with ordinal 2 is refused.
  EVNSTFR(&context, mem(), &matrix_number, &column, &zero, &node, &ordinal, h.data(), h.data() + 128, &status);
  EXPECT_EQ(status, st::kInvalid);
}

TEST_F(FunctionWriters, ModalFunctionIsAColumnOfTheModalMatrix) {
  // Three complex rows per column make 6 floats a column, so column 2 is 7..12.
  matrix(103, 5, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  auto h = make_header(0, 5, 3);
  const int context = 0, number = 103;
  int column = 2, status = -1;
  EVNSTMF(&context, mem(), &number, &column, h.data(), h.data() + 128, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(record(1, true).y, (std::vector<float>{7, 8, 9, 10, 11, 12}));
  // Column 3 lies past the two columns and is refused.
  column = 3;
  EVNSTMF(&context, mem(), &number, &column, h.data(), h.data() + 128, &status);
  EXPECT_EQ(status, st::kInvalid);
  // Only a header of class 0 is taken as a modal function.
  h = make_header(8, 5, 3);  // not a modal function header
  column = 1;
  EVNSTMF(&context, mem(), &number, &column, h.data(), h.data() + 128, &status);
  EXPECT_EQ(status, st::kInvalid);
}

}  // namespace
