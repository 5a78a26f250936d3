// PSD kernels: spectral moments and RMS values (with a 1-DOF oscillator under
// white noise), crossing rates, cross-spectra and the quadratic forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "base/status.hpp"
#include "kernels/kernels.hpp"

namespace {

using cf = std::complex<float>;

float rms(const std::vector<float>& f, const std::vector<float>& S, int order, int scheme = 1, int* status = nullptr) {
  float r = -1;
  int st = -1;
  const int n = static_cast<int>(f.size());
  DUPRMS2(f.data(), S.data(), &n, &order, &scheme, &r, &st);
  if (status != nullptr) *status = st;
  return r;
}

float moment(const std::vector<float>& f, const std::vector<float>& S, int q, int curve, int* status = nullptr) {
  float r = -1;
  int st = -1;
  const int n = static_cast<int>(f.size());
  DUPMOM2(f.data(), S.data(), &n, &q, &curve, &r, &st);
  if (status != nullptr) *status = st;
  return r;
}

TEST(SpectralMoments, Table) {
  struct Row {
    std::vector<float> f, S;
    int q, curve;
    float expected;
  };
  const Row rows[] = {
      {{10, 20}, {1, 1}, 0, 1, 10.0f},
      {{10, 20}, {1, 1}, 0, 2, 10.0f},
      {{1, 2}, {1, 2}, 0, 1, 1.5f},                    // slope 1 on log-log axes
      {{1, 10}, {1, 0.1f}, 0, 1, std::log(10.0f)},     // slope -1: the logarithm
      {{0, 1}, {1, 1}, 1, 2, 19.739209f},              // first abscissa floored to 1e-40
      {{20, 10}, {1, 1}, 0, 1, 0.0f},                  // decreasing abscissae
      {{20, 10}, {1, 1}, 0, 2, 0.0f},
      {{5}, {1}, 0, 1, 0.0f},
      {{}, {}, 0, 1, 0.0f},
      {{10, 20}, {1, 1}, 7, 1, 10.0f},                 // unknown selector: order 0
  };
  for (const Row& row : rows) {
    int status = -1;
    EXPECT_NEAR(moment(row.f, row.S, row.q, row.curve, &status), row.expected, 2e-6f * (1 + row.expected));
    EXPECT_EQ(status, 0);
  }
  int status = 0;
  EXPECT_EQ(moment({10, 20}, {1, 1}, 0, 3, &status), -1.0f);  // not written
  EXPECT_EQ(status, vorsk::status::kUnsupported);
}

TEST(SpectralMoments, RmsTableAndFailures) {
  EXPECT_FLOAT_EQ(rms({10, 20}, {1, 1}, 0), std::sqrt(10.0f));
  EXPECT_FLOAT_EQ(rms({1, 2}, {1, 2}, 0), std::sqrt(1.5f));
  EXPECT_EQ(rms({5}, {1}, 0), 0.0f);
  // A segment toward a zero value, and a non-increasing one, add nothing.
  EXPECT_FLOAT_EQ(rms({10, 20, 20, 30}, {1, 1, 0, 0}, 0), rms({10, 20}, {1, 1}, 0));
  for (int scheme : {2, 3, 4, 5}) {
    int status = 0;
    EXPECT_EQ(rms({10, 20}, {1, 1}, 0, scheme, &status), -1.0f);
    EXPECT_EQ(status, vorsk::status::kUnsupported);
  }
  int status = -1;
  EXPECT_FLOAT_EQ(rms({10, 20}, {1, 1}, 0, 9, &status), std::sqrt(10.0f));
  EXPECT_EQ(status, 0);
}

// For log-log curves the RMS value is the square root of the moment of order 0
// (and of the higher moments with their orders).
TEST(SpectralMoments, RmsIsTheRootOfTheMoment) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.01f, 10.0f);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<float> f(30), S(30);
    float freq = 1.0f;
    for (int i = 0; i < 30; ++i) {
      freq *= 1.0f + u(rng) / 10.0f;
      f[i] = freq;
      S[i] = u(rng);
    }
    for (int order : {0, 1, 2}) EXPECT_EQ(rms(f, S, order), std::sqrt(moment(f, S, order, 1))) << trial;
  }
}

// Densities carry units: moments scale with the density and RMS values with
// its root over the whole single-precision range, a segment toward an exact
// zero adds nothing at any scale, and the crossing rate of a level scaled with
// the RMS value stays the same.
TEST(SpectralMoments, ScaleWithTheDensity) {
  const std::vector<float> f = {5, 10, 20, 40, 80, 160, 300};
  const std::vector<float> S = {0, 0, 2, 0.5f, 0.5f, 3, 0};
  const std::vector<float> f_in(f.begin() + 2, f.end() - 1), S_in(S.begin() + 2, S.end() - 1);
  const int n = static_cast<int>(f.size());
  for (int curve : {1, 2}) {
    for (int q : {0, 1, 2}) {
      const double unit = moment(f, S, q, curve);
      ASSERT_GT(unit, 0);
      if (curve == 1) {
        EXPECT_EQ(unit, moment(f_in, S_in, q, curve)) << "zero ends add nothing";
      }
      for (double s : {1e-30, 1e-24, 1e-12, 1e-6, 1e6, 1e12, 1e24}) {
        std::vector<float> Ss;
        for (float v : S) Ss.push_back(static_cast<float>(s * v));
        EXPECT_NEAR(moment(f, Ss, q, curve), s * unit, 1e-5 * s * unit) << curve << " " << q << " " << s;
        if (curve == 1) {
          EXPECT_NEAR(rms(f, Ss, q), std::sqrt(s) * rms(f, S, q), 1e-5 * std::sqrt(s * unit)) << q << " " << s;
        }
      }
    }
  }
  const float level = 1.5f * rms(f, S, 0);
  float rate = 0;
  int status = -1;
  const int option = 0;
  DUPLVX2(f.data(), S.data(), &n, &level, &option, &rate, &status);
  ASSERT_GT(rate, 0);
  for (double s : {1e-30, 1e-24, 1e-12, 1e12, 1e24}) {
    std::vector<float> Ss;
    for (float v : S) Ss.push_back(static_cast<float>(s * v));
    const float scaled_level = static_cast<float>(std::sqrt(s)) * level;
    float scaled_rate = -1;
    DUPLVX2(f.data(), Ss.data(), &n, &scaled_level, &option, &scaled_rate, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(scaled_rate, rate, 1e-5 * rate) << s;
  }
  // A zero density crosses no level.
  const std::vector<float> none(f.size(), 0.0f);
  DUPLVX2(f.data(), none.data(), &n, &level, &option, &rate, &status);
  EXPECT_EQ(rate, 0.0f);
}

// A 1-DOF oscillator under a white-noise force of one-sided PSD S0 (per Hz):
// mean square displacement S0/(4 k c), velocity S0/(4 m c), and a zero
// up-crossing rate of the natural frequency.
TEST(SpectralMoments, OscillatorUnderWhiteNoise) {
  const double m = 2.0, k = 2.0 * std::pow(2 * M_PI * 5.0, 2), zeta = 0.02;
  const double c = 2 * zeta * std::sqrt(k * m), S0 = 3.0;
  std::vector<float> f, S;
  for (int i = 0; i <= 4000; ++i) {
    const double fr = 0.05 * std::pow(10.0, 4.0 * i / 4000.0);  // 0.05 Hz to 500 Hz
    const double w = 2 * M_PI * fr;
    const double H2 = 1.0 / (std::pow(k - m * w * w, 2) + std::pow(c * w, 2));
    f.push_back(static_cast<float>(fr));
    S.push_back(static_cast<float>(H2 * S0));
  }
  const double x2 = S0 / (4 * k * c), v2 = S0 / (4 * m * c);
  for (int curve : {1, 2}) {
    EXPECT_NEAR(moment(f, S, 0, curve), x2, 5e-3 * x2) << curve;
    EXPECT_NEAR(moment(f, S, 1, curve), v2, 5e-3 * v2) << curve;
  }
  EXPECT_NEAR(rms(f, S, 0), std::sqrt(x2), 3e-3 * std::sqrt(x2));
  EXPECT_NEAR(rms(f, S, 1), std::sqrt(v2), 3e-3 * std::sqrt(v2));
  const int n = static_cast<int>(f.size());
  const float zero = 0.0f;
  float rate = 0;
  int status = -1;
  for (int option : {0, 1}) {
    DUPLVX2(f.data(), S.data(), &n, &zero, &option, &rate, &status);
    EXPECT_EQ(status, 0);
    const double expected = std::sqrt(v2 / x2) / (option == 1 ? 2 * M_PI : 1.0);
    EXPECT_NEAR(rate, expected, 5e-3 * expected);
  }
  // A level of one RMS value: e^{-1/2} of the zero-crossing rate.
  const float level = rms(f, S, 0);
  const int option = 1;
  float at_level = 0;
  DUPLVX2(f.data(), S.data(), &n, &level, &option, &at_level, &status);
  EXPECT_NEAR(at_level, rate * std::exp(-0.5f), 1e-6f * rate);
}

TEST(PsdKernels, OrderScalingAndCoherentCrossSpectrum) {
  const int n = 2, from = 0, to = 1;
  const float f[2] = {1.0f, 2.0f};
  float S[2] = {1.0f, 3.0f};
  int status = -1;
  DUPORDR(f, S, &n, &from, &to, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(S[0], 6.2831855f * 6.2831855f);
  EXPECT_FLOAT_EQ(S[1], 3.0f * std::pow(2 * 6.2831855f, 2.0f));
  float C[4] = {1.0f, -2.0f, 3.0f, 4.0f};
  DUPORDC(f, C, &n, &to, &from, &status);
  EXPECT_FLOAT_EQ(C[1], -2.0f / (6.2831855f * 6.2831855f));
  EXPECT_FLOAT_EQ(C[2], 3.0f / std::pow(2 * 6.2831855f, 2.0f));

  const float S1[4] = {4.0f, 9.0f, 1.0f, 5.0f}, S2[4] = {9.0f, -3.0f, 16.0f, 7.0f};
  float a[4], b[4];
  const int phase = 1, delay = 2;
  const float deg370 = 370.0f, deg10 = 10.0f;
  DUCRSPC(&phase, f, S1, S2, a, &n, &deg370, &status);
  DUCRSPC(&phase, f, S1, S2, b, &n, &deg10, &status);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 2e-6f);
  EXPECT_NEAR(std::hypot(a[0], a[1]), 6.0f, 1e-5f);  // sqrt(4 * 9): real parts only
  EXPECT_NEAR(a[1], -6.0f * std::sin(10.0f * 6.2831855f / 360.0f), 1e-5f);
  const float tau = 0.125f;
  DUCRSPC(&delay, f, S1, S2, a, &n, &tau, &status);
  EXPECT_NEAR(a[2], 4.0f * std::cos(6.2831855f * 0.25f), 1e-5f);
  EXPECT_NEAR(a[3], -4.0f * std::sin(6.2831855f * 0.25f), 1e-5f);

  // The cross-spectrum scales with the root of each density, however small or
  // large each is.
  const int one = 1;
  for (double p : {1e-30, 1e-20, 1e-12, 1.0, 1e12, 1e20, 1e30}) {
    for (double q : {1e-30, 1e-12, 1.0, 1e12, 1e30}) {
      const float s1[2] = {static_cast<float>(4 * p), 0}, s2[2] = {static_cast<float>(9 * q), 0};
      float out[2] = {-1, -1};
      DUCRSPC(&phase, f, s1, s2, out, &one, &deg10, &status);
      const double m = 6 * std::sqrt(p * q);
      EXPECT_NEAR(out[0], m * std::cos(10 * M_PI / 180), 1e-6 * m) << p << " " << q;
      EXPECT_NEAR(out[1], -m * std::sin(10 * M_PI / 180), 1e-6 * m) << p << " " << q;
    }
  }
}

TEST(PsdKernels, ModalCrossTermsAccumulate) {
  const int n = 3;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  auto fill = [&](float* p, int count) {
    for (int i = 0; i < 2 * count; ++i) p[i] = u(rng);
  };
  float A[4], B[4], uu[6], z[6], w[6], a[2];
  fill(A, 2), fill(B, 2), fill(uu, n), fill(z, n), fill(w, n), fill(a, 1);
  auto c = [](const float* p, int i) { return cf(p[2 * i], p[2 * i + 1]); };
  for (int flag : {1, 2}) {
    float out[6] = {1, 2, 3, 4, 5, 6};
    int status = -1;
    DUPCRMM(A, uu, z, B, w, out, &n, &flag, &status);
    EXPECT_EQ(status, 0);
    for (int i = 0; i < n; ++i) {
      cf expected = cf(2 * i + 1.0f, 2 * i + 2.0f) + (c(w, i) * c(B, 0)) * (c(z, i) * std::conj(c(uu, i) * c(A, 0)));
      if (flag != 1) expected += (c(w, i) * c(A, 1)) * std::conj(c(z, i) * c(uu, i) * c(B, 1));
      EXPECT_NEAR(out[2 * i], expected.real(), 1e-4f);
      EXPECT_NEAR(out[2 * i + 1], expected.imag(), 1e-4f);
    }
  }
  for (int option : {1, 2}) {
    float out[6] = {};
    int status = -1;
    DUPCRME(a, uu, z, out, &n, &option, &status);
    for (int i = 0; i < n; ++i) {
      const cf term = option == 2 ? std::conj(c(z, i) * c(uu, i) * c(a, 0)) : c(z, i) * std::conj(c(uu, i) * c(a, 0));
      EXPECT_NEAR(out[2 * i], -term.real(), 1e-5f);
      EXPECT_NEAR(out[2 * i + 1], -term.imag(), 1e-5f);
    }
  }
}

TEST(PsdKernels, QuadraticForms) {
  float result[2] = {-1, -1};
  int status = -1;
  const float uniaxial[12] = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const float shear[12] = {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  DUPSVMS(2, uniaxial, uniaxial, result, &status);
  EXPECT_FLOAT_EQ(result[0], 25.0f);
  DUPSVMS(2, shear, shear, result, &status);
  EXPECT_FLOAT_EQ(result[0], 48.0f);
  DUPSVMS(1, shear, shear, result, &status);
  EXPECT_EQ(result[0], 0.0f);
  EXPECT_EQ(result[1], 0.0f);
  EXPECT_EQ(status, 0);
  // With a = b a real stress or strain: the square of the equivalent value.
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-50.0f, 50.0f);
  for (int trial = 0; trial < 10; ++trial) {
    float s[6], z[12];
    for (int i = 0; i < 6; ++i) {
      s[i] = u(rng);
      z[2 * i] = s[i];
      z[2 * i + 1] = 0.0f;
    }
    for (auto [form, code] : {std::pair{2, 1}, std::pair{3, 3}}) {
      float vm;
      DUSVMIS(s, &code, &vm);
      DUPSVMS(form, z, z, result, &status);
      EXPECT_NEAR(result[0], vm * vm, 1e-4f * vm * vm) << "form " << form;
      EXPECT_NEAR(result[1], 0.0f, 1e-3f);
    }
  }
  // The real form reorders to (xx, yy, zz, xy, yz, xz); M by columns.
  const float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {6, 5, 4, 3, 2, 1};
  float M[36] = {};
  for (int i = 0; i < 6; ++i) M[i + 6 * i] = 1.0f;
  M[0 + 6 * 3] = 10.0f;  // form xx row, form xy column
  const int six = 6, zero = 0;
  float r = -1;
  DUPSDIR(a, M, b, &six, &r, &status);
  EXPECT_FLOAT_EQ(r, 1 * 6 + 2 * 5 + 3 * 4 + 4 * 3 + 5 * 2 + 6 * 1 + 10.0f * 1 * 5);
  DUPSDIR(a, M, b, &zero, &r, &status);
  EXPECT_EQ(r, 0.0f);
}

}  // namespace
