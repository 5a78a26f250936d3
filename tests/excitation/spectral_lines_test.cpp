// Spectral lines: natural frequencies inserted into a function's frequency
// list and every interval refined.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "excitation_event.hpp"
#include "test_host.hpp"

namespace {

namespace st = vorsk::status;

struct Result {
  int status = -1;
  int count = -1;
  int counter = 0;
  std::vector<float> x;
  std::vector<float> re;   // real parts of the output values
  std::vector<float> re2;  // of the second array (two-array form)
};

class SpectralLines : public ::testing::Test {
 protected:
  void SetUp() override {
    vorsk::test::reset_state();
    work.assign(1 << 16, 0.0f);
    Xdstore = work.data();
    Xdstore_size = static_cast<int>(work.size());
    DSTINIT(&Xdstore_size);
  }
  void TearDown() override { vorsk::test::reset_state(); }

  // Active elastic modes at `lines` (and an inactive and a rigid mode that never count).
  void modes(const std::vector<float>& lines) {
    event = std::make_unique<vorsk::test::ExcitationEvent>();
    event->add_mode(0, 2, 3.0f);
    event->add_mode(1, 1, 0.0f);
    for (float f : lines) event->add_mode(1, 2, f);
    event->header3(7) = static_cast<int>(lines.size());
    event->install();
  }

  // Real values y at x; guard words around the output catch writes outside it.
  Result run(const std::vector<float>& x, const std::vector<float>& y, int e, int scheme, int capacity = -1,
             bool two = false, int counter = 0) {
    const int n = static_cast<int>(x.size());
    const int lines = Xihdfld3[6];
    const int big_n = lines + n;
    if (capacity < 0) capacity = (big_n - 1) * e + big_n;
    constexpr int kGuard = 8;
    constexpr float kMark = -777.0f;
    const size_t room = static_cast<size_t>(std::max(capacity, n));
    std::vector<float> x_out(room + 2 * kGuard, kMark);
    std::vector<float> values(2 * (room + 2 * kGuard), kMark), values2;
    for (int i = 0; i < n; ++i) {
      values[2 * (kGuard + i)] = y[i];
      values[2 * (kGuard + i) + 1] = 0.0f;
    }
    values2 = values;
    for (int i = 0; i < n; ++i) values2[2 * (kGuard + i)] = 2 * y[i];
    Result r;
    r.counter = counter;
    const int flag = 0, ev = 1;
    if (two) {
      EVNADSP2(&flag, &ev, x.data(), &r.counter, x_out.data() + kGuard, values.data() + 2 * kGuard,
               values2.data() + 2 * kGuard, &n, &e, &capacity, &r.count, &scheme, &r.status);
    } else {
      EVNADSP(&flag, &ev, x.data(), &r.counter, x_out.data() + kGuard, values.data() + 2 * kGuard, &n, &e, &capacity,
              &r.count, &scheme, &r.status);
    }
    for (int g = 0; g < kGuard; ++g) {
      EXPECT_EQ(x_out[g], kMark);
      EXPECT_EQ(x_out[x_out.size() - 1 - g], kMark);
      EXPECT_EQ(values[2 * g], kMark);
      EXPECT_EQ(values[values.size() - 1 - 2 * g], kMark);
    }
    if (r.status == 0) {
      for (int i = 0; i < r.count; ++i) {
        r.x.push_back(x_out[kGuard + i]);
        r.re.push_back(values[2 * (kGuard + i)]);
        r.re2.push_back(values2[2 * (kGuard + i)]);
      }
    }
    return r;
  }

  std::vector<float> work;
  std::unique_ptr<vorsk::test::ExcitationEvent> event;
};

// Lines against a function of three points: which are inserted, with the
// value interpolated (scheme 2) at the line.
TEST_F(SpectralLines, LinesInsertedWhereTheyAddAFrequency) {
  struct Case {
    const char* name;
    std::vector<float> x;
    std::vector<float> lines;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"line on an input point", {1, 5, 9}, {5}, {1, 5, 9}},
      {"line 0.0005 above a point", {1, 5, 9}, {5.0005f}, {1, 5, 9}},
      {"line between points", {1, 5, 9}, {3, 7}, {1, 3, 5, 7, 9}},
      {"line 0.002 above a point near 1000 Hz", {999, 1000, 1001}, {1000.002f}, {999, 1000, 1001}},
      {"lines outside the range", {1, 5, 9}, {0.5f, 12}, {1, 5, 9}},
      {"line 0.002 above a point near 10 Hz", {9, 10, 11}, {10.002f}, {9, 10, 10.002f, 11}},
      // The modes' records may come in any order of frequency.
      {"lines in descending order", {1, 5, 9}, {7, 3}, {1, 3, 5, 7, 9}},
      {"lines in no order", {1, 5, 9}, {4, 8, 2, 6, 3}, {1, 2, 3, 4, 5, 6, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modes(c.lines);
    std::vector<float> y;
    for (float f : c.x) y.push_back(10 * f);
    const Result r = run(c.x, y, 0, 2);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.x, c.expected);
    EXPECT_EQ(r.counter, 1);
    for (size_t i = 0; i < r.x.size(); ++i) EXPECT_NEAR(r.re[i], 10 * r.x[i], 1e-3f * r.x[i]) << r.x[i];
  }
}

TEST_F(SpectralLines, FailuresLeaveTheCallersArraysAlone) {
  struct Case {
    const char* name;
    std::vector<float> x;
    std::vector<float> lines;
    int capacity_change;
    int counter;
  };
  const std::vector<Case> cases = {
      {"descending input", {1, 5, 3, 9}, {}, 0, 0},
      {"capacity one short", {1, 5, 9}, {3}, -1, 0},
      {"capacity one over", {1, 5, 9}, {3}, 1, 0},
      {"negative counter", {1, 5, 9}, {3}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modes(c.lines);
    const int n = static_cast<int>(c.x.size() + c.lines.size());
    const Result r = run(c.x, std::vector<float>(c.x.size(), 1.0f), 2, 2, (n - 1) * 2 + n + c.capacity_change, false,
                         c.counter);
    EXPECT_EQ(r.status, st::kSpectralLines);
    EXPECT_EQ(r.counter, c.counter) << "the counter counts successes only";
  }
  // More active modes than field 7 says.
  modes({3, 7});
  Xihdfld3[6] = 1;
  EXPECT_EQ(run({1, 5, 9}, {1, 1, 1}, 0, 2).status, st::kSpectralLines);
}

// Extra points of one interval: how many the width allows (e = 5), and where
// they lie for each scheme.
TEST_F(SpectralLines, IntervalsRefinedByTheirWidth) {
  modes({});
  struct Case {
    float from, width;
    int scheme, e;
    std::vector<double> inner;  // expected extra points
  };
  const double q = std::log10(12.0 / 10.0) / 4;
  const std::vector<Case> cases = {
      {1.0f, 0.0015f, 2, 5, {}},
      {1.0f, 0.0021f, 2, 5, {1.00105}},
      {1.0f, 0.005f, 2, 5, {1.00125, 1.0025, 1.00375}},
      {10.0f, 2.0f, 1, 3, {std::pow(10.0, 1 + q), std::pow(10.0, 1 + 2 * q), std::pow(10.0, 1 + 3 * q)}},
      {10.0f, 2.0f, 0, 3, {std::pow(10.0, 1 + q), std::pow(10.0, 1 + 2 * q), std::pow(10.0, 1 + 3 * q)}},
      {10.0f, 2.0f, 2, 3, {10.5, 11, 11.5}},
      {10.0f, 2.0f, 3, 3, {10.5, 11, 11.5}},
      {10.0f, 2.0f, 2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " + " << c.width << " scheme " << c.scheme << " e " << c.e);
    const float to = c.from + c.width;
    const Result r = run({c.from, to}, {1.0f, 2.0f}, c.e, c.scheme);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.count, static_cast<int>(c.inner.size()) + 2);
    EXPECT_EQ(r.x.front(), c.from);
    EXPECT_EQ(r.x.back(), to);
    for (size_t s = 0; s < c.inner.size(); ++s) {
      EXPECT_NEAR(r.x[s + 1], c.inner[s], 2e-6 * c.inner[s]) << s;
      EXPECT_GT(r.re[s + 1], r.re[s]) << "values between the ends rise with the function";
    }
    EXPECT_EQ(r.re.front(), 1.0f);
    EXPECT_EQ(r.re.back(), 2.0f);
  }
}

TEST_F(SpectralLines, ShortAndClosePointLists) {
  modes({20});
  // One input point: no line lies in its range.
  Result r = run({5}, {3}, 4, 2);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.x, (std::vector<float>{5}));
  EXPECT_EQ(r.re, (std::vector<float>{3}));
  // Two points 0.0005 apart: the later takes the place of the earlier.
  r = run({1.0f, 1.0005f, 30.0f}, {1, 2, 3}, 0, 2);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.x, (std::vector<float>{1.0005f, 20.0f, 30.0f}));
  EXPECT_EQ(r.re[0], 2.0f);
}

// Both arrays of the two-array form get the same frequencies and values
// interpolated alike.
TEST_F(SpectralLines, TwoArraysMergedAlike) {
  modes({3, 7});
  const Result one = run({1, 5, 9}, {10, 50, 90}, 2, 2);
  const Result two = run({1, 5, 9}, {10, 50, 90}, 2, 2, -1, true);
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(two.status, 0);
  EXPECT_EQ(two.x, one.x);
  EXPECT_EQ(two.re, one.re);
  ASSERT_EQ(two.re2.size(), one.re.size());
  for (size_t i = 0; i < one.re.size(); ++i) EXPECT_FLOAT_EQ(two.re2[i], 2 * one.re[i]);
  EXPECT_EQ(one.count, 13);  // 5 merged points, 4 intervals of 2 extra points
}

// A spectral density at lines and extra points scales with the function
// however small its level, and log-log toward a stretch of exact zeros gives
// zeros inside the interval, at every scale.
TEST_F(SpectralLines, ValuesScaleWithTheFunction) {
  modes({50, 150, 300});
  const std::vector<float> x = {10, 100, 200, 500};
  const std::vector<float> y = {0, 0, 4, 1};
  const Result unit = run(x, y, 3, 1);
  ASSERT_EQ(unit.status, 0);
  for (double s : {1e-24, 1e-14, 1e-11, 1e-10, 1.0, 1e12}) {
    SCOPED_TRACE(testing::Message() << "scale " << s);
    std::vector<float> ys;
    for (float v : y) ys.push_back(static_cast<float>(s * v));
    const Result r = run(x, ys, 3, 1);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.x, unit.x);
    for (size_t i = 0; i < r.x.size(); ++i) {
      EXPECT_NEAR(r.re[i], s * unit.re[i], 1e-5 * s * 4) << r.x[i];
      if (r.x[i] < 200) EXPECT_EQ(r.re[i], 0.0f) << r.x[i];
      else EXPECT_GT(r.re[i], 0.0f) << r.x[i];
    }
  }
}

}  // namespace
