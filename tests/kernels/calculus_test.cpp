// Differentiation and integration of function data in the time and the
// frequency domain, on both abscissa forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

constexpr int kReal = 2, kComplex = 5, kUniform = 1, kExplicit = 0;
constexpr float kTwoPi = 6.2831855f;

TEST(Calculus, TwoPiIsTheSinglePrecisionConstant) {
  EXPECT_EQ(vorsk::kernels::kTwoPi, static_cast<float>(std::atan(1.0)) * 8.0f);
}

TEST(Calculus, TimeEdgeCases) {
  // One point: count 0, nothing written.
  {
    float y[1] = {3}, out[1] = {-1};
    int n = 1;
    const float dt = 0.5f;
    DUDIFFT(&kReal, &kUniform, &n, &dt, y, out);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out[0], -1.0f);
  }
  // A step of 0 leaves everything as it was.
  for (auto* routine : {&DUDIFFT, &DUINTGT}) {
    float y[3] = {1, 2, 3}, out[3] = {-1, -1, -1};
    int n = 3;
    const float dt = 0;
    routine(&kReal, &kUniform, &n, &dt, y, out);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(out[0], -1.0f);
  }
  // A repeated abscissa carries the sample value; the next quotient spans
  // from the sample before the repeat.
  {
    const float y[8] = {0, 1, 1, 3, 1, 5, 2, 6};
    float out[6];
    int n = 4;
    DUDIFFT(&kReal, &kExplicit, &n, nullptr, y, out);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{1, 2, 1, 5, 2, 3}));
    const float z[12] = {0, 1, -1, 1, 3, -3, 1, 5, -5, 2, 6, -6};
    float zout[9];
    n = 4;
    DUDIFFT(&kComplex, &kExplicit, &n, nullptr, z, zout);
    EXPECT_EQ(std::vector<float>(zout, zout + 9), (std::vector<float>{1, 2, -2, 1, 5, -5, 2, 3, -3}));
  }
  // Trapezoid on 1, 1, 1 with step 0.5.
  {
    const float y[3] = {1, 1, 1};
    float out[2];
    int n = 3;
    const float dt = 0.5f;
    DUINTGT(&kReal, &kUniform, &n, &dt, y, out);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 1.0f);
  }
  // Unsupported type or form: no effect.
  for (int type : {4, 6, 1}) {
    for (int form : {0, 1, 2}) {
      if ((type == kReal || type == kComplex) && form != 2) continue;
      float y[4] = {1, 2, 3, 4}, out[4] = {-1, -1, -1, -1};
      int n = 2;
      const float dt = 1;
      DUDIFFT(&type, &form, &n, &dt, y, out);
      DUINTGT(&type, &form, &n, &dt, y, out);
      EXPECT_EQ(n, 2);
      EXPECT_EQ(out[0], -1.0f);
    }
  }
}

TEST(Calculus, FrequencyEdgeCases) {
  {
    const float y[1] = {1}, f0 = 1, df = 1;
    float out[2];
    int n = 1, status = -1;
    DUDIFFF(&kReal, &kUniform, &n, &df, &f0, y, out, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], kTwoPi);
  }
  // Integration from f = 0: (0, 0) at the first point, quotients after it.
  {
    const float y[6] = {1, 1, 2, 0, 0, 3}, f0 = 0, df = 1;
    float out[6];
    int n = 3, status = -1;
    DUINTGF(&kComplex, &kUniform, &n, &df, &f0, y, out, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    EXPECT_FLOAT_EQ(out[3], -2.0f / kTwoPi);
    EXPECT_FLOAT_EQ(out[4], 3.0f / (2 * kTwoPi));
    EXPECT_FLOAT_EQ(out[5], 0.0f);
    // Explicit real records at f = 0 become (0, 0, 0).
    const float r[4] = {0, 5, 2, 5};
    float rout[6];
    n = 2;
    DUINTGF(&kReal, &kExplicit, &n, nullptr, nullptr, r, rout, &status);
    EXPECT_EQ(std::vector<float>(rout, rout + 6),
              (std::vector<float>{0, 0, 0, 2, 0, -(5.0f / (2.0f * kTwoPi))}));
    // A later point at 0 Hz gets 0 as well, not a division by zero.
    const float later[6] = {1, 0, 1, 0, 0, 1};
    float lout[6];
    n = 2;
    DUINTGF(&kComplex, &kExplicit, &n, nullptr, nullptr, later, lout, &status);
    EXPECT_EQ(std::vector<float>(lout + 3, lout + 6), (std::vector<float>{0, 0, 0}));
    EXPECT_FLOAT_EQ(lout[1], 1.0f / kTwoPi);  // i / (i w)
  }
  // Unsupported type or form: status 1, nothing written.
  for (auto* routine : {&DUDIFFF, &DUINTGF}) {
    for (auto [type, form] : {std::pair{4, 1}, std::pair{6, 0}, std::pair{2, 2}, std::pair{5, -1}}) {
      const float y[4] = {1, 2, 3, 4}, f0 = 1, df = 1;
      float out[4] = {-1, -1, -1, -1};
      int n = 2, status = 0;
      routine(&type, &form, &n, &df, &f0, y, out, &status);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out[0], -1.0f);
      EXPECT_EQ(n, 2);
    }
  }
}

// Samples of g on t_i = t0 + i h, in the layout of the type and form.
std::vector<float> sample(int type, int form, int n, float t0, float h,
                          const std::function<std::complex<double>(double)>& g) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) {
    const float t = t0 + static_cast<float>(i) * h;
    const auto y = g(t);
    if (form == kExplicit) v.push_back(t);
    v.push_back(static_cast<float>(y.real()));
    if (type == kComplex) v.push_back(static_cast<float>(y.imag()));
  }
  return v;
}

std::complex<double> value_at(const std::vector<float>& v, int type, int form, int i) {
  const int width = (type == kComplex ? 2 : 1) + (form == kExplicit ? 1 : 0);
  const float* p = v.data() + i * width + (form == kExplicit ? 1 : 0);
  return {p[0], type == kComplex ? p[1] : 0.0f};
}

struct Signal {
  const char* name;
  std::function<std::complex<double>(double)> g, derivative, integral;  // integral from 0
  double diff_tol, int_tol;  // stencil errors for h = 0.01 on [0, 2]
};

// Forward differences are exact for linear data and give the derivative at
// the midpoint with error h^2/24 max|g'''|; the trapezoid rule is exact for
// linear data with error h^2/12 * length * max|g''|.
TEST(Calculus, TimeDomainAgreesWithExactResults) {
  const std::complex<double> j(0, 1);
  const std::vector<Signal> signals = {
      {"linear", [&](double t) { return (3.0 * t - 1.0) + j * (0.5 - t); },
       [&](double) { return 3.0 + j * -1.0; }, [&](double t) { return (1.5 * t * t - t) + j * (0.5 * t - 0.5 * t * t); },
       2e-4, 2e-5},
      {"quadratic", [&](double t) { return t * t + j * 2.0 * t * t; }, [&](double t) { return 2.0 * t + j * 4.0 * t; },
       [&](double t) { return t * t * t / 3.0 + j * 2.0 * t * t * t / 3.0; }, 2e-4, 4e-4},
      {"sine", [&](double t) { return std::sin(3.0 * t) + j * std::cos(3.0 * t); },
       [&](double t) { return 3.0 * std::cos(3.0 * t) + j * -3.0 * std::sin(3.0 * t); },
       [&](double t) { return (1.0 - std::cos(3.0 * t)) / 3.0 + j * std::sin(3.0 * t) / 3.0; }, 5e-4, 3e-4},
  };
  const int n = 201;
  const float h = 0.01f;
  for (const auto& s : signals) {
    for (int type : {kReal, kComplex}) {
      for (int form : {kUniform, kExplicit}) {
        SCOPED_TRACE(::testing::Message() << s.name << " type " << type << " form " << form);
        const auto y = sample(type, form, n, 0.0f, h, s.g);
        std::vector<float> d(y.size()), integ(y.size());
        int nd = n, ni = n;
        DUDIFFT(&type, &form, &nd, &h, y.data(), d.data());
        DUINTGT(&type, &form, &ni, &h, y.data(), integ.data());
        ASSERT_EQ(nd, n - 1);
        ASSERT_EQ(ni, n - 1);
        for (int k = 0; k < n - 1; ++k) {
          const double t = (k + 0.5) * h, t_end = (k + 1) * h;
          auto exact_d = s.derivative(t), exact_i = s.integral(t_end);
          if (type == kReal) {
            exact_d = exact_d.real();
            exact_i = exact_i.real();
          }
          EXPECT_NEAR(std::abs(value_at(d, type, form, k) - exact_d), 0.0, s.diff_tol) << k;
          EXPECT_NEAR(std::abs(value_at(integ, type, form, k) - exact_i), 0.0, s.int_tol) << k;
          if (form == kExplicit) {
            const int width = type == kComplex ? 3 : 2;
            EXPECT_EQ(d[k * width], y[(k + 1) * width]);
            EXPECT_EQ(integ[k * width], y[(k + 1) * width]);
          }
        }
      }
    }
  }
}

// In the frequency domain the derivative is i w y and the integral y / (i w);
// both against the exact factor, and integrating the derivative gives y back.
TEST(Calculus, FrequencyDomainFactors) {
  const int n = 50;
  const float df = 2.5f, f0 = 0.5f;
  for (int type : {kReal, kComplex}) {
    for (int form : {kUniform, kExplicit}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " form " << form);
      const auto y = sample(type, form, n, f0, df, [](double f) {
        return std::complex<double>(std::cos(f / 7.0), std::sin(f / 5.0));
      });
      std::vector<float> d(3 * n), integ(3 * n), back(3 * n);
      int count = n, status = -1;
      DUDIFFF(&type, &form, &count, &df, &f0, y.data(), d.data(), &status);
      ASSERT_EQ(status, 0);
      DUINTGF(&type, &form, &count, &df, &f0, y.data(), integ.data(), &status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(count, n);
      const int complex_type = kComplex;
      DUINTGF(&complex_type, &form, &count, &df, &f0, d.data(), back.data(), &status);
      for (int i = 0; i < n; ++i) {
        const double f = form == kExplicit ? y[i * (type == kComplex ? 3 : 2)] : f0 + i * static_cast<double>(df);
        const std::complex<double> iw(0, 2 * M_PI * f);
        const auto v = value_at(y, type, form, i);
        EXPECT_LT(std::abs(value_at(d, kComplex, form, i) - iw * v), 2e-6 * std::abs(iw * v) + 1e-6) << i;
        EXPECT_LT(std::abs(value_at(integ, kComplex, form, i) - v / iw), 2e-6 * std::abs(v / iw) + 1e-9) << i;
        EXPECT_LT(std::abs(value_at(back, kComplex, form, i) - v), 1e-6) << i;
        if (form == kExplicit) {
          EXPECT_EQ(d[3 * i], static_cast<float>(f));
        }
      }
    }
  }
}

}  // namespace
