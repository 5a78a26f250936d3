// Strength values of one location and their collection into a contour column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../store/store_fixture.hpp"
#include "kernels/kernels.hpp"
#include "requests/requests.hpp"
#include "vorsk/state.h"

namespace {

namespace s = vorsk::store;
namespace st = vorsk::status;

constexpr int kStress = 999;
constexpr int kYield = 1004;
constexpr int kUltimate = 1005;

class StrengthValues : public vorsk::test::OpenStore {
 protected:
  void SetUp() override {
    OpenStore::SetUp();
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    std::memset(Xiopfld2, 0, sizeof Xiopfld2);
    allowables(80.0f, 250.0f, 400.0f);
  }
  static void allowables(float p, float yield, float ultimate) {
    vorsk::set_float_field(Xiopfld2, 11, p);
    vorsk::set_float_field(Xiopfld2, 12, yield);
    vorsk::set_float_field(Xiopfld2, 13, ultimate);
  }
  int casf(int measure, int kind_word, int yield_on, int ultimate_on, int expected_rows) {
    int context = 0, per_point = 6, element = 11, status = -1;
    const int switches[2] = {yield_on, ultimate_on};
    const int results[2] = {kYield, kUltimate};
    int replication = expected_rows / 6;
    EVNCASF(&context, mem(), nullptr, &per_point, &measure, &kStress, &element, kind_word, nullptr, nullptr,
            switches, results, &replication, &expected_rows, &status);
    return status;
  }
  int pksf(int measure, std::vector<float> values, int rows, int yield_on = 1, int ultimate_on = 0) {
    int context = 0, status = -1, count = static_cast<int>(values.size());
    const int switches[2] = {yield_on, ultimate_on};
    const int results[2] = {kYield, kUltimate};
    EVNPKSF(&context, mem(), nullptr, nullptr, &measure, values.data(), nullptr, nullptr, nullptr, switches,
            results, &rows, &count, &status);
    return status;
  }
  std::vector<float> result(int number) { return read_all<float>(number, s::kRealSingle); }
};

// A uniaxial history: point i (of `points`) has xx = amplitude(i, step).
template <class F>
std::vector<float> uniaxial(int points, int steps, F amplitude) {
  std::vector<float> v(static_cast<size_t>(points) * 6 * steps, 0.0f);
  for (int c = 0; c < steps; ++c)
    for (int i = 0; i < points; ++i) v[(static_cast<size_t>(c) * points + i) * 6] = amplitude(i, c);
  return v;
}

TEST_F(StrengthValues, PercentageIsClampedTo100) {
  struct Case {
    float p, expected;
  };
  // Allowable 100, peak 100: the value is 100 / p.
  const Case cases[] = {{0.0f, 1.0f}, {1e-11f, 1.0f}, {150.0f, 1.0f}, {100.0f, 1.0f}, {50.0f, 2.0f},
                        {1e-9f, 1e11f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    allowables(c.p, 100.0f, 100.0f);
    ASSERT_EQ(pksf(1, {100.0f}, 1), 0);
    EXPECT_FLOAT_EQ(result(kYield)[0], c.expected);
  }
}

TEST_F(StrengthValues, PeakOverChunkedHistoryPerStressPoint) {
  // Two stress points, 5000 steps: point 1 peaks (-100, compressive) in the
  // second chunk, point 2 (+60) in the first.
  make_real(kStress, 12, 5000, uniaxial(2, 5000, [](int i, int c) {
              if (i == 0) return c == 4500 ? -100.0f : 10.0f;
              return c == 7 ? 60.0f : -5.0f;
            }));
  ASSERT_EQ(casf(1, 3, 1, 1, 12), 0);
  const auto y = result(kYield), u = result(kUltimate);
  ASSERT_EQ(y.size(), 2u);
  EXPECT_FLOAT_EQ(y[0], 0.5f);  // 100 * 100 / (80 * 250)
  EXPECT_FLOAT_EQ(y[1], 0.3f);
  EXPECT_FLOAT_EQ(u[0], 100.0f * 100.0f / (80.0f * 400.0f));

  // Smallest principal stress: compressive peaks count by magnitude.
  ASSERT_EQ(casf(3, 3, 1, 0, 12), 0);
  EXPECT_FLOAT_EQ(result(kYield)[0], 0.5f);

  // The element-maximum location: both rows hold the larger point's value.
  Xiopfld1[26] = 2;
  ASSERT_EQ(casf(1, 3, 1, 0, 12), 0);
  EXPECT_EQ(result(kYield), std::vector<float>({0.5f, 0.5f}));
}

TEST_F(StrengthValues, EquivalentStressPeaksMatchTheValueByValueForm) {
  // Full tensors of three stress points over 4103 steps (two chunks, an odd
  // count), a spike that is not a number among them: every peak has the bits
  // of the largest |F vm| taken one value at a time.
  const int points = 3, steps = 4103;
  std::mt19937 rng(27);
  std::uniform_real_distribution<float> u(-500.0f, 500.0f);
  std::vector<float> v(static_cast<size_t>(points) * 6 * steps);
  for (float& x : v) x = u(rng);
  v[6 * (points * 2000 + 1) + 2] = std::nanf("");
  make_real(kStress, 6 * points, steps, v);
  const int code = 1;
  const float factor[2] = {100.0f / (250.0f * 80.0f), 100.0f / (400.0f * 80.0f)};
  std::vector<float> expected[2] = {std::vector<float>(points, 0.0f), std::vector<float>(points, 0.0f)};
  for (int c = 0; c < steps; ++c)
    for (int i = 0; i < points; ++i) {
      float vm = 0.0f;
      DUSVMIS(&v[6 * (static_cast<size_t>(c) * points + i)], &code, &vm);
      for (int k = 0; k < 2; ++k) {
        const float value = std::fabs(factor[k] * vm);
        if (value > expected[k][static_cast<size_t>(i)]) expected[k][static_cast<size_t>(i)] = value;
      }
    }
  ASSERT_EQ(casf(1, 3, 1, 1, 6 * points), 0);
  EXPECT_EQ(result(kYield), expected[0]);
  EXPECT_EQ(result(kUltimate), expected[1]);

  // One value for the location: the largest over the points, in every row.
  Xiopfld1[26] = 2;
  ASSERT_EQ(casf(1, 3, 1, 1, 6 * points), 0);
  const float largest = *std::max_element(expected[0].begin(), expected[0].end());
  EXPECT_EQ(result(kYield), std::vector<float>(points, largest));

  // One stress point (the store holds its columns in two pieces).
  Xiopfld1[26] = 3;
  std::vector<float> one(v.begin(), v.begin() + 6 * steps);
  for (int k = 0; k < 6; ++k) one[6 * (steps - 1) + k] *= 10.0f;  // the peak in the last column
  const int keep = 0;
  int killed = -1;
  DUHKIL(mem(), &kStress, &keep, &killed);
  make_real(kStress, 6, steps, one);
  float peak = 0.0f;
  for (int c = 0; c < steps; ++c) {
    float vm = 0.0f;
    DUSVMIS(&one[6 * static_cast<size_t>(c)], &code, &vm);
    peak = std::max(peak, std::fabs(factor[0] * vm));
  }
  ASSERT_EQ(casf(1, 3, 1, 0, 6), 0);
  EXPECT_EQ(result(kYield), std::vector<float>({peak}));
}

TEST_F(StrengthValues, ReducedTensorMeasuresOfBeams) {
  // Beam points: xx and xy only; the reduced tensor's von Mises value.
  std::vector<float> v = {30.0f, 40.0f, 999.0f, 0.0f, 0.0f, 999.0f};
  make_real(kStress, 6, 1, v);
  ASSERT_EQ(casf(111, 1, 1, 0, 6), 0);
  const float vm = std::sqrt(30.0f * 30.0f + 3.0f * 40.0f * 40.0f);
  EXPECT_NEAR(result(kYield)[0], vm * 100.0f / (80.0f * 250.0f), 1e-5f);
}

TEST_F(StrengthValues, ComplexStressesUseTheEquivalentPeakOverTheCycle) {
  // The von Mises stress of Re(z e^{it}) at its peak over the cycle, for
  // every measure: xx = 3 + 4i gives 5 (in phase, the complex modulus);
  // xx = 1, yy = i gives sqrt(1.5), where the modulus would give 1.
  struct Case {
    const char* what;
    std::vector<float> pairs;
    float peak;
  };
  const Case cases[] = {
      {"in phase", {3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5.0f},
      {"in quadrature", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, std::sqrt(1.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int keep = 0, status = 0;
    DUHKIL(mem(), &kStress, &keep, &status);
    make_complex(kStress, 6, 1, c.pairs);
    for (int measure : {1, 2, 3}) {
      ASSERT_EQ(casf(measure, 3, 1, 0, 6), 0);
      EXPECT_NEAR(result(kYield)[0], c.peak * 100.0f / (80.0f * 250.0f), 1e-6f) << "measure " << measure;
    }
  }
}

TEST_F(StrengthValues, RefusedInputs) {
  make_real(kStress, 12, 3, uniaxial(2, 3, [](int, int) { return 1.0f; }));
  struct Case {
    const char* name;
    int measure, expected_rows;
    int status;
  };
  const Case cases[] = {
      {"measure 0", 0, 12, st::kInvalid},       {"measure 4", 4, 12, st::kInvalid},
      {"measure 114", 114, 12, st::kInvalid},   {"measure -1", -1, 12, st::kInvalid},
      {"other row count", 1, 18, st::kInvalid}, {"measure 113", 113, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(casf(c.measure, 3, 1, 0, c.expected_rows), c.status);
  }
  int kill = 0, status = -1;
  DUHKIL(mem(), &kStress, &kill, &status);
  EXPECT_EQ(casf(1, 3, 1, 0, 12), st::kInvalid);  // no stress matrix
}

TEST_F(StrengthValues, ZeroUltimateAllowableWritesNoResult) {
  make_real(kStress, 6, 2, uniaxial(1, 2, [](int, int) { return 100.0f; }));
  allowables(80.0f, 250.0f, 0.0f);
  EXPECT_EQ(casf(1, 3, 1, 1, 6), st::kInvalidAllowable);
  EXPECT_FALSE(exists(kYield));
  EXPECT_FALSE(exists(kUltimate));
  EXPECT_EQ(pksf(1, {100.0f}, 1, 1, 1), st::kInvalidAllowable);
  EXPECT_FALSE(exists(kYield));
  // With the ultimate check off the yield check goes on.
  EXPECT_EQ(casf(1, 3, 1, 0, 6), 0);
  EXPECT_FLOAT_EQ(result(kYield)[0], 0.5f);
}

TEST_F(StrengthValues, PeakValuesScaledOrReduced) {
  allowables(100.0f, 2.0f, 4.0f);  // F = 0.5 and 0.25
  ASSERT_EQ(pksf(1, {2.0f, 5.0f, 3.0f}, 3, 1, 1), 0);
  EXPECT_EQ(result(kYield), std::vector<float>({1.0f, 2.5f, 1.5f}));
  EXPECT_EQ(result(kUltimate), std::vector<float>({0.5f, 1.25f, 0.75f}));
  Xiopfld1[26] = 2;
  ASSERT_EQ(pksf(1, {2.0f, 5.0f, 3.0f}, 4, 1, 0), 0);
  EXPECT_EQ(result(kYield), std::vector<float>(4, 2.5f));

  EXPECT_EQ(pksf(2, {1.0f}, 1), st::kInvalid);
  EXPECT_EQ(pksf(1, {1.0f}, 0), st::kInvalid);
  EXPECT_EQ(pksf(1, {1.0f}, 100), st::kInvalid);  // more rows than the 99-value blocks
  Xiopfld1[26] = 3;
  EXPECT_EQ(pksf(1, std::vector<float>(100, 1.0f), 100), st::kInvalid);
  EXPECT_EQ(pksf(1, std::vector<float>(99, 1.0f), 99), 0);
}

TEST(StrengthAbs, ByType) {
  const float a[4] = {-3.0f, 4.0f, -6.0f, -8.0f};
  const double ad[2] = {-1.5, 2.5};
  float b[4] = {-1, -1, -1, -1};
  double bd[2] = {-1, -1};
  evn_abs_by_type(a, ad, a, ad, 4, 2, b, bd, b, bd);
  EXPECT_EQ(std::vector<float>(b, b + 4), std::vector<float>({3, 4, 6, 8}));
  std::fill(b, b + 4, -1.0f);
  evn_abs_by_type(a, ad, a, ad, 4, 5, b, bd, b, bd);
  EXPECT_EQ(std::vector<float>(b, b + 4), std::vector<float>({5, 10, -1, -1}));
  evn_abs_by_type(a, ad, a, ad, 2, 4, b, bd, b, bd);
  EXPECT_EQ(bd[1], 2.5);
  evn_abs_by_type(a, ad, a, ad, 2, 6, b, bd, b, bd);
  EXPECT_NEAR(bd[0], std::hypot(1.5, 2.5), 1e-12);
  std::fill(b, b + 4, -1.0f);
  evn_abs_by_type(a, ad, a, ad, 4, 3, b, bd, b, bd);
  EXPECT_EQ(b[0], -1.0f);
}

TEST_F(StrengthValues, CollectionIntoAContourColumn) {
  ASSERT_EQ(create(2005, s::kRealSingle, 8, 3), 0);
  ASSERT_EQ(write_all(2005, s::kRealSingle, std::vector<float>(24, 0.0f)), 0);
  make_real(kYield, 2, 1, {7.0f, 8.0f});
  int context = 0, entry = 1, rows = 2, columns = 1, status = -1;
  EVNSTMT(&context, mem(), &kYield, nullptr, &entry, &rows, &columns, 3, 2, 2005, &status);
  ASSERT_EQ(status, 0);
  const auto m = result(2005);
  std::vector<float> column(m.begin() + 8, m.begin() + 16);
  EXPECT_EQ(column, std::vector<float>({0, 0, 0, 0, 7, 8, 0, 0}));
  // Past the last row: the store's failure is passed on.
  EVNSTMT(&context, mem(), &kYield, nullptr, &entry, &rows, &columns, 5, 2, 2005, &status);
  EXPECT_NE(status, 0);
}

}  // namespace
