// Differentiation and integration of stored functions against the kernels,
// and the conversion of frequency matrices between derivative orders.
#include <cmath>
#include <complex>
#include <numeric>

#include "kernels/kernels.hpp"
#include "store_fixture.hpp"

// The enforced-motion records of the drift integration: real field 1 of record k.
namespace {
// EVNLOAD reports element k - 1 of this vector as real field 1 of record k, and its size is the
// number of records EVNLOAD accepts.
std::vector<float> fake_record_scale;
// EVNLOAD adds one here per call, so the drift tests can check how many records the integration
// loaded: one per successful drift call, none when the call is refused first.
int fake_load_calls = 0;
}  // namespace

// Defined with C linkage so the store's drift integration resolves to it. It clears 20 ints and 10
// reals, then answers only quantity 13 with k in 1..size. Any other request leaves the buffers
// cleared and reports kInvalid.
extern "C" void EVNLOAD(const int*, const int* quantity, const int*, const int* k, int* ints, float* reals,
                        int* status) {
  ++fake_load_calls;
  // The buffers are cleared before the request is checked, so a refused request still hands back
  // zeros rather than whatever the caller had there.
  std::fill(ints, ints + 20, 0);
  std::fill(reals, reals + 10, 0.0f);
  *status = 0;
  // k is 1-based: with fake_record_scale = {2.0f}, only k = 1 passes, and reals[0] becomes 2.
  if (*quantity != 13 || *k < 1 || *k > static_cast<int>(fake_record_scale.size())) {
    *status = vorsk::status::kInvalid;
    return;
  }
  reals[0] = fake_record_scale[*k - 1];
}

namespace {

using vorsk::test::OpenStore;
namespace s = vorsk::store;
namespace st = vorsk::status;
using C = std::complex<float>;

// Both helpers pass every argument by address and return the status. Status starts at -1, so a
// call that never writes it cannot pass for success.
class Calculus : public OpenStore {
 protected:
  // As the tests use them: domain 1 is time and 2 or 3 frequency; layout 1 holds functions in rows
  // and 2 in columns; form 1 takes a uniform abscissa from f0 and step; form 0 reads abscissa
  // matrix x.
  int dif(int domain, int order, int layout, int a, int form, float f0, float step, int x, int c) {
    int status = -1;
    DUHMDIF(mem(), &domain, &order, &layout, &a, &form, &f0, &step, &x, &c, &status);
    return status;
  }
  int integ(int domain, int order, int layout, int a, int form, float f0, float step, int x, int c) {
    int status = -1;
    DUHMINT(mem(), &domain, &order, &layout, &a, &form, &f0, &step, &x, &c, &status);
    return status;
  }
};

// s is the order argument. It moves the start of the operation: points up to and including point s
// + 1 come out 0.
struct TimeCase {
  bool differentiate;
  int s;
  float dt;
  std::vector<float> function;
  std::vector<float> expected;
};

TEST_F(Calculus, TimeFunctionsByRowsAndColumnsInBothPrecisions) {
  // Worked: {0, 1, 4} with dt 0.5 differentiates to (1 - 0) / 0.5 = 2 and (4 - 1) / 0.5 = 6. With
  // s = 2, trapezoids start at point 3: (3 + 4) / 2 = 3.5, then 3.5 + (4 + 5) / 2 = 8. With s = 1,
  // {9, 1, 5, 11} gives (5 - 1) / 2 = 2 and (11 - 5) / 2 = 3.
  const TimeCase cases[] = {
      {true, 0, 0.5f, {0, 1, 4}, {0, 2, 6}},
      {false, 0, 1.0f, {1, 1, 1}, {0, 1, 2}},
      {false, 2, 1.0f, {1, 2, 3, 4, 5}, {0, 0, 0, 3.5f, 8}},
      {true, 1, 2.0f, {9, 1, 5, 11}, {0, 0, 2, 3}},
  };
  for (const TimeCase& t : cases) {
    const int n = static_cast<int>(t.function.size());
    SCOPED_TRACE(::testing::Message() << (t.differentiate ? "dif" : "int") << " s=" << t.s);
    // Two equal functions as columns (layout 2) of a single-precision matrix
    // and as rows (layout 1) of a double-precision one.
    std::vector<float> columns = t.function;
    columns.insert(columns.end(), t.function.begin(), t.function.end());
    make_real(1011, n, 2, columns);
    std::vector<double> rows;
    // 1012 is 2 x n stored column-major, so each pair {v, v} fills both rows at column i. Row 2's
    // element i sits at 2 * i + 1, which is what the check below reads.
    for (float v : t.function) rows.insert(rows.end(), {v, v});
    ASSERT_EQ(create(1012, s::kRealDouble, 2, n), 0);
    ASSERT_EQ(write_all(1012, s::kRealDouble, rows), 0);
    // Each case runs on fresh results. A result left from the previous case, with another n, would
    // be a result of another shape, and that is refused.
    for (int c : {1013, 1014}) {
      int number = c, keep = 0, status;
      DUHKIL(mem(), &number, &keep, &status);
    }
    auto run = [&](int layout, int a, int c) {
      return t.differentiate ? dif(1, t.s, layout, a, 1, 0.0f, t.dt, 0, c) : integ(1, t.s, layout, a, 1, 0.0f, t.dt, 0, c);
    };
    ASSERT_EQ(run(2, 1011, 1013), 0);
    ASSERT_EQ(run(1, 1012, 1014), 0);
    const auto by_columns = read_all<float>(1013, s::kRealSingle);
    // Only the second column is compared; both columns hold the same function.
    EXPECT_EQ(std::vector<float>(by_columns.begin() + n, by_columns.end()), t.expected);
    // The result keeps the double type of its source.
    EXPECT_EQ(info(1014).type, s::kRealDouble);
    const auto by_rows = read_all<double>(1014, s::kRealDouble);
    for (int i = 0; i < n; ++i) EXPECT_EQ(by_rows[2 * i + 1], t.expected[i]) << i;
  }
}

// The stored-function calls must match DUDIFFF and DUINTGF called directly on the same four
// complex points, bit for bit. Differentiation uses domain 3 and integration domain 2.
TEST_F(Calculus, FrequencyFunctionsMatchTheKernels) {
  const std::vector<float> f = {1, 0, 0, 2, -1, 1, 3, 3};  // 4 complex points
  make_complex(1011, 4, 1, f);
  const float f0 = 0.5f, df = 2.0f;
  ASSERT_EQ(dif(3, 0, 2, 1011, 1, f0, df, 0, 1012), 0);
  ASSERT_EQ(integ(2, 0, 2, 1011, 1, f0, df, 0, 1013), 0);
  std::vector<float> d(8), i(8);
  const int type = s::kComplexSingle, form = 1;
  int n = 4, status = -1;
  // The kernels take the step before the start frequency, the reverse of the order in dif and
  // integ.
  DUDIFFF(&type, &form, &n, &df, &f0, f.data(), d.data(), &status);
  ASSERT_EQ(status, 0);
  DUINTGF(&type, &form, &n, &df, &f0, f.data(), i.data(), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_all<float>(1012, s::kComplexSingle, 2), d);
  EXPECT_EQ(read_all<float>(1013, s::kComplexSingle, 2), i);
}

// Matrix 100 holds frequencies 1 and 2, and w = 2 pi f. Differentiating multiplies by i w: (1 +
// 0i) i w1 = (0, w1), and (0 + 1i) i w2 = (-w2, 0).
TEST_F(Calculus, ExplicitAbscissaGoesThroughTheOrderConversion) {
  make_real(100, 2, 1, {1.0f, 2.0f});
  make_complex(1011, 2, 1, {1, 0, 0, 1});
  // The result has 4 floats instead of 50, so the stale 5 x 5 matrix is not reused as it stands.
  make_complex(1012, 5, 5, std::vector<float>(50, 7.0f));  // a stale result: replaced
  ASSERT_EQ(dif(2, 0, 2, 1011, 0, 0.0f, 0.0f, 100, 1012), 0);
  const float w1 = vorsk::kernels::kTwoPi, w2 = 2.0f * vorsk::kernels::kTwoPi;
  EXPECT_EQ(read_all<float>(1012, s::kComplexSingle, 2), (std::vector<float>{0, w1, -w2, 0}));
  // Integrating velocity (order k = 1 means from 1 to 0) divides by i w.
  ASSERT_EQ(integ(2, 1, 2, 1011, 0, 0.0f, 0.0f, 100, 1013), 0);
  // 1 / (i w1) = -i / w1 gives the imaginary part -1 / w1, and i / (i w2) = 1 / w2 gives the real
  // part of point 2.
  const auto v = read_all<float>(1013, s::kComplexSingle, 2);
  EXPECT_EQ(v[1], -1.0f / w1);
  EXPECT_EQ(v[2], 1.0f / w2);
}

TEST_F(Calculus, DomainFormAndTypeRules) {
  make_real(1011, 3, 1, {1, 2, 3});
  make_complex(1012, 3, 1, {1, 0, 1, 0, 1, 0});
  EXPECT_EQ(dif(1, 0, 2, 1011, 0, 0, 1, 100, 1013), st::kStoreFailure);  // time needs a uniform abscissa
  // Domain 3 is accepted for differentiation above but refused here for integration.
  EXPECT_EQ(integ(3, 0, 2, 1012, 1, 0, 1, 0, 1013), st::kStoreFailure);
  EXPECT_EQ(dif(4, 0, 2, 1012, 1, 0, 1, 0, 1013), st::kStoreFailure);
  EXPECT_EQ(dif(1, 0, 2, 1012, 1, 0, 1, 0, 1013), st::kStoreFailure);   // complex time data
  EXPECT_EQ(dif(2, 0, 2, 1011, 1, 0, 1, 0, 1013), st::kStoreFailure);   // real frequency data
  EXPECT_EQ(dif(1, 0, 3, 1011, 1, 0, 1, 0, 1013), st::kStoreFailure);   // no such layout
  EXPECT_EQ(dif(1, -1, 2, 1011, 1, 0, 1, 0, 1013), st::kStoreFailure);  // negative offset
  EXPECT_FALSE(exists(1013));
  // A missing source returns 0 and creates no result; the next line checks that.
  EXPECT_EQ(dif(1, 0, 2, 1099, 1, 0, 1, 0, 1013), 0);  // absent A: nothing to do
  EXPECT_FALSE(exists(1013));
  make_real(1013, 2, 1, {0, 0});  // a result of another shape
  EXPECT_EQ(integ(1, 0, 2, 1011, 1, 0, 1, 0, 1013), st::kStoreFailure);
  // A result of A's shape but another data type is refused and left as it was.
  ASSERT_EQ(create(1014, s::kRealDouble, 3, 1), 0);
  ASSERT_EQ(write_all(1014, s::kRealDouble, std::vector<double>{7, 8, 9}), 0);
  EXPECT_EQ(integ(1, 0, 2, 1011, 1, 0, 1, 0, 1014), st::kStoreFailure);
  EXPECT_EQ(dif(1, 0, 2, 1011, 1, 0, 1, 0, 1014), st::kStoreFailure);
  int option = 0, offset = 0, layout = 2, a = 1011, form = 1, x = 0, c = 1014, status = -1;
  const float dt = 1.0f;
  // The corrected integration refuses the same mismatched result and leaves its values 7, 8, 9 in
  // place.
  DUHMINTC(mem(), &option, &offset, &layout, &a, &form, nullptr, &dt, &x, &c, &status);
  EXPECT_EQ(status, st::kStoreFailure);
  EXPECT_EQ(read_all<double>(1014, s::kRealDouble), (std::vector<double>{7, 8, 9}));
}

// Option 1 removes the constant entirely, so every point of the corrected integral is 0.
TEST_F(Calculus, CorrectedIntegralOfAConstantIsZero) {
  make_real(1011, 1, 4, {3, 3, 3, 3});
  int option = 1, offset = 0, layout = 1, a = 1011, form = 1, x = 0, c = 1012, status = -1;
  const float dt = 0.1f;
  DUHMINTC(mem(), &option, &offset, &layout, &a, &form, nullptr, &dt, &x, &c, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_all<float>(1012, s::kRealSingle), std::vector<float>(4, 0.0f));
  // Option 0 leaves the mean: the plain trapezoid integral.
  option = 0;
  c = 1013;
  DUHMINTC(mem(), &option, &offset, &layout, &a, &form, nullptr, &dt, &x, &c, &status);
  ASSERT_EQ(status, 0);
  const auto r = read_all<float>(1013, s::kRealSingle);
  // Trapezoids of 3 with dt 0.1 give 0, 0.3, 0.6, 0.9. FLOAT_EQ is used because 0.1 has no exact
  // float.
  EXPECT_FLOAT_EQ(r[3], 0.9f);
}

class Drift : public Calculus {
 protected:
  // Each drift test starts with one enforced-motion record of scale 2 and a zeroed call count.
  // Xihdfld3[26] is set to 1: with that value a one-column A is accepted and a two-column A
  // refused.
  void SetUp() override {
    Calculus::SetUp();
    fake_record_scale = {2.0f};
    fake_load_calls = 0;
    Xihdfld3[26] = 1;
  }
  // zero, first, split, c1 and c2 go by value, the rest by address. Layout is 2 (columns), form 1
  // and dt 1, so the abscissa comes from the step.
  int drift(int option, int s, int zero, int first, int split, float c1, float c2, int a = 1011, int c = 1012) {
    int event = 5, layout = 2, form = 1, x = 100, status = -1;
    const float dt = 1.0f;
    DUHMINTC_DRIFT(&event, mem(), &option, &s, zero, &layout, &a, &form, &dt, first, split, nullptr, c1, c2, &x,
                   &c, &status);
    return status;
  }
};

TEST_F(Drift, TwoPhasesWithOffsets) {
  make_real(1011, 6, 1, {1, 1, 1, 1, 1, 1});
  ASSERT_EQ(drift(2, 0, 0, 0, 3, 0.5f, 10.0f), 0);
  // Phase 1 over points 1-3: 0, 1, 2; phase 2 restarts at point 3: 1, 2, 3;
  // then + 2 * 0.5 on positions 1-3 and + 2 * 10 on 4-6.
  EXPECT_EQ(read_all<float>(1012, s::kRealSingle), (std::vector<float>{1, 2, 3, 21, 22, 23}));
  // The zero flag clears the input at the split point before phase 2.
  ASSERT_EQ(drift(2, 0, 1, 0, 3, 0.0f, 0.0f, 1011, 1013), 0);
  // With the value at point 3 cleared, the first trapezoid of phase 2 is (0 + 1) / 2 = 0.5. Then
  // come 1.5 and 2.5, and c1 = c2 = 0 add nothing.
  EXPECT_EQ(read_all<float>(1013, s::kRealSingle), (std::vector<float>{0, 1, 2, 0.5f, 1.5f, 2.5f}));
  // Without a split point the whole function is integrated once.
  ASSERT_EQ(drift(2, 1, 0, 0, 0, 0.0f, 0.0f, 1011, 1014), 0);
  // Offset s = 1 leaves points 1 and 2 at 0, and the ones integrate from point 2 onward.
  EXPECT_EQ(read_all<float>(1014, s::kRealSingle), (std::vector<float>{0, 0, 1, 2, 3, 4}));
  // One record load per successful drift call, three calls in all.
  EXPECT_EQ(fake_load_calls, 3);
}

TEST_F(Drift, FunctionCountMustMatchTheEnforcedMotions) {
  make_real(1011, 4, 2, std::vector<float>(8, 1.0f));
  // Two columns against one record is refused before any record is loaded and before the result is
  // created.
  EXPECT_EQ(drift(2, 0, 0, 0, 2, 1.0f, 1.0f), st::kStoreFailure);
  EXPECT_FALSE(exists(1012));
  EXPECT_EQ(fake_load_calls, 0);
}

// ---- derivative orders ----------------------------------------------------------

class DerivativeOrder : public OpenStore {
 protected:
  // psd picks DUHORDR, otherwise DUHORDF; both get abscissa x, source a, result c and the two
  // orders.
  int convert(bool psd, int from, int to, int x = 100, int a = 1011, int c = 1012) {
    int status = -1;
    (psd ? DUHORDR : DUHORDF)(mem(), &x, &a, &c, &from, &to, &status);
    return status;
  }
};

TEST_F(DerivativeOrder, EveryPairAgainstPowersOfIOmega) {
  // 70 frequencies (blocks of 32, 32 and 6 rows), two functions.
  constexpr int kRows = 70;
  std::vector<float> frequencies(kRows), values;
  for (int i = 0; i < kRows; ++i) frequencies[i] = 0.25f * static_cast<float>(i + 1);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < kRows; ++i) values.insert(values.end(), {1.0f + i, j - 0.5f * i});
  make_real(100, kRows, 1, frequencies);
  make_complex(1011, kRows, 2, values);
  struct Pair {
    bool psd;
    int from, to;
    // Response factors are (i w)^(to - from); PSD factors are w^(2 (to - from)). For example, 2 ->
    // 0 divides by (i w)^2 for a response and by w^4 for a PSD.
    double power;  // result = (i w)^power * y, or w^power * y for a PSD
    double sign;
  };
  // The last pair, PSD 2 -> -1, expects -w^-2 times y. By contrast, PSD 0 -> -1 is refused in
  // ExistingResultAndRefusals.
  const Pair pairs[] = {{false, 2, 0, -2, 1}, {false, 2, 1, -1, 1}, {false, 1, 0, -1, 1}, {false, 1, 2, 1, 1},
                        {false, 0, 1, 1, 1},  {false, 0, 2, 2, 1},  {true, 2, 0, -4, 1},  {true, 2, 1, -2, 1},
                        {true, 1, 0, -2, 1},  {true, 1, 2, 2, 1},   {true, 0, 1, 2, 1},   {true, 0, 2, 4, 1},
                        {true, 2, -1, -2, -1}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(::testing::Message() << (p.psd ? "psd " : "response ") << p.from << "->" << p.to);
    int number = 1012, keep = 0, status = 0;
    // Removes the previous pair's result, so every conversion creates 1012 anew.
    DUHKIL(mem(), &number, &keep, &status);
    ASSERT_EQ(convert(p.psd, p.from, p.to), 0);
    const auto r = read_all<float>(1012, s::kComplexSingle, 2);
    for (size_t k = 0; k < values.size(); k += 2) {
      // k counts floats over both columns, so the complex index k / 2 wraps at kRows to find its
      // row's frequency.
      const double w = 2.0 * M_PI * frequencies[(k / 2) % kRows];
      const std::complex<double> factor =
          p.psd ? std::complex<double>(p.sign * std::pow(w, p.power)) : std::pow(std::complex<double>(0, w), p.power);
      const std::complex<double> expected = factor * std::complex<double>(values[k], values[k + 1]);
      // The tolerance is relative to |expected|; the 1e-30 keeps it above zero.
      const double tolerance = 2e-6 * (std::abs(expected) + 1e-30);
      ASSERT_NEAR(r[k], expected.real(), tolerance) << k;
      ASSERT_NEAR(r[k + 1], expected.imag(), tolerance) << k;
    }
  }
}

TEST_F(DerivativeOrder, ExactValuesAtTheEdges) {
  // The frequencies are 1, 0 and 1e-9: one ordinary point, one exact zero, and one below the size
  // the conversion uses as it stands.
  make_real(100, 3, 1, {1.0f, 0.0f, 1e-9f});
  make_complex(1011, 3, 1, {1, 0, 5, 5, 1, 0});
  ASSERT_EQ(convert(false, 0, 1), 0);
  auto r = read_all<float>(1012, s::kComplexSingle, 2);
  EXPECT_EQ(r[0], 0.0f);
  // (1 + 0i) times i 2 pi at f = 1 gives (0, 6.2831855).
  EXPECT_EQ(r[1], 6.2831855f);
  EXPECT_EQ(r[2], 0.0f);  // multiplying at f = 0
  ASSERT_EQ(convert(false, 2, 0, 100, 1011, 1013), 0);
  r = read_all<float>(1013, s::kComplexSingle, 2);
  EXPECT_EQ(r[2], 0.0f);  // dividing at f = 0 gives 0
  EXPECT_EQ(r[3], 0.0f);
  EXPECT_EQ(r[4], -1.0f / (1e-6f * 1e-6f));  // w raised to 1e-6
  ASSERT_EQ(convert(true, 0, 2, 100, 1011, 1014), 0);
  const float w = 6.2831855f;
  // The expected value is written as (w w)(w w) in float, so exact equality holds for the fourth
  // power of w.
  EXPECT_EQ(read_all<float>(1014, s::kComplexSingle, 2)[0], (w * w) * (w * w));
}

TEST_F(DerivativeOrder, ExistingResultAndRefusals) {
  make_real(100, 2, 1, {1.0f, 2.0f});
  make_complex(1011, 2, 1, {1, 0, 1, 0});
  make_complex(1012, 2, 3, std::vector<float>(12, 4.0f));
  // An existing result with the source's 2 rows but 3 columns is left untouched and the call still
  // returns 0.
  ASSERT_EQ(convert(false, 0, 1), 0);  // same rows: kept unchanged
  EXPECT_EQ(read_all<float>(1012, s::kComplexSingle, 2), std::vector<float>(12, 4.0f));
  // Converting to the same order is refused.
  EXPECT_EQ(convert(false, 1, 1, 100, 1011, 1013), st::kStoreFailure);
  EXPECT_EQ(convert(true, 0, -1, 100, 1011, 1013), st::kStoreFailure);
  make_real(101, 3, 1, {1, 2, 3});  // abscissa of another length
  EXPECT_EQ(convert(false, 0, 1, 101, 1011, 1013), st::kStoreFailure);
  EXPECT_FALSE(exists(1013));  // a failed conversion leaves no empty result behind
  make_real(1014, 2, 1, {1, 2});
  EXPECT_EQ(convert(false, 0, 1, 100, 1014, 1013), st::kStoreFailure);  // not complex
  EXPECT_EQ(convert(false, 0, 1, 100, 1099, 1013), 0);                  // absent source
}

// With only the acceleration 1013 present and all three flags set, the missing velocity and
// displacement are derived from it.
TEST_F(DerivativeOrder, CompletesTheTripleFromWhatExists) {
  make_real(100, 1, 1, {1.0f});
  make_complex(1013, 1, 1, {2, 0});  // acceleration only
  int x = 100, yes = 1, d = 1011, v = 1012, q = 1013, status = -1;
  DUHMODR(mem(), &x, &yes, &yes, &yes, &d, &v, &q, &status);
  ASSERT_EQ(status, 0);
  const float w = 6.2831855f;
  EXPECT_EQ(read_all<float>(1013, s::kComplexSingle, 2), (std::vector<float>{2, 0}));
  // 2 / (i w) = -2i / w, so the velocity is (0, -2 / w).
  EXPECT_EQ(read_all<float>(1012, s::kComplexSingle, 2), (std::vector<float>{0, -2 / w}));
  // 2 / (i w)^2 = -2 / w^2, so the displacement's real part is 2 times -1 / w^2.
  EXPECT_EQ(read_all<float>(1011, s::kComplexSingle, 2)[0], 2 * (-1.0f / (w * w)));
  int none = 1099;
  // None of the three exists, so there is nothing to derive from, and the call fails.
  DUHMODR(mem(), &x, &yes, &yes, &yes, &none, &none, &none, &status);
  EXPECT_EQ(status, st::kStoreFailure);
}

}  // namespace
