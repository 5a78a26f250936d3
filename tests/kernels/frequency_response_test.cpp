// Modal frequency-response kernels against the closed form of a
// one-degree-of-freedom oscillator, and their guards.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

using C = std::complex<double>;
constexpr float kTwoPi = 6.2831855f;
constexpr float kSentinel = -12345.0f;

C at(const std::vector<float>& v, int j) { return {v[2 * j], v[2 * j + 1]}; }

bool close(C got, C want, double rel) { return std::abs(got - want) <= rel * std::abs(want) + 1e-30; }

struct Oscillator {
  float m, c, d, k;
};

// Frequencies through resonance (10 Hz) and a complex force per line.
struct Sweep {
  std::vector<float> f, F;
  explicit Sweep(float resonance) {
    for (float x = 0.25f; x <= 4.0f; x += 0.0625f) f.push_back(resonance * x);
    f.push_back(resonance);
    for (std::size_t j = 0; j < f.size(); ++j) {
      F.push_back(1.0f + 0.01f * j);
      F.push_back(-0.5f);
    }
  }
  int nf() const { return static_cast<int>(f.size()) - 1; }
};

// The exact response per unit force of output o (1 displacement, 2 velocity,
// 3 acceleration) with w as the kernel forms it.
C exact(const Oscillator& o, bool structural, float f, C force, int output) {
  const double w = f * kTwoPi;
  const C h = force / C(o.k - o.m * w * w, o.c * w + (structural ? o.d : 0.0));
  if (output == 1) return h;
  if (output == 2) return C(0, w) * h;
  return -w * w * h;
}

TEST(FrequencyResponse, OscillatorMatchesClosedFormForEverySelector) {
  const float m = 2.0f, fn = 10.0f;
  const float k = m * (fn * kTwoPi) * (fn * kTwoPi);
  const Oscillator osc{m, 0.05f * 2.0f * std::sqrt(k * m), 0.02f * k, k};
  const Sweep s(fn);
  const int nf = s.nf();
  const int count = nf + 1;
  // Selector -> (displacement, velocity, acceleration) written.
  const bool writes[8][3] = {{}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
  for (bool structural : {false, true}) {
    for (int selector = 1; selector <= 7; ++selector) {
      SCOPED_TRACE(::testing::Message() << (structural ? "DUMFRS1" : "DUMFRV1") << " selector " << selector);
      std::vector<float> out[3];
      for (auto& o : out) o.assign(2 * count, kSentinel);
      int status = -1;
      if (structural)
        DUMFRS1(&osc.m, &osc.c, &osc.d, &osc.k, &nf, s.f.data(), s.F.data(), &selector, out[0].data(),
                out[1].data(), out[2].data(), &status);
      else
        DUMFRV1(&osc.m, &osc.c, &osc.k, &nf, s.f.data(), s.F.data(), &selector, out[0].data(), out[1].data(),
                out[2].data(), &status);
      EXPECT_EQ(status, 0);
      for (int o = 0; o < 3; ++o) {
        for (int j = 0; j < count; ++j) {
          if (!writes[selector][o]) {
            ASSERT_EQ(out[o][2 * j], kSentinel) << "output " << o + 1;
            continue;
          }
          const C want = exact(osc, structural, s.f[j], at(s.F, j), o + 1);
          EXPECT_TRUE(close(at(out[o], j), want, 2e-5)) << "output " << o + 1 << " f " << s.f[j];
        }
      }
    }
  }
}

TEST(FrequencyResponse, AccelerationFormMatchesClosedForm) {
  const float m = 0.5f, fn = 3.0f;
  const float k = m * (fn * kTwoPi) * (fn * kTwoPi);
  const Oscillator osc{m, 0.02f * 2.0f * std::sqrt(k * m), 0.01f * k, k};
  const Sweep s(fn);
  const int nf = s.nf(), count = nf + 1, three = 3;
  for (bool structural : {false, true}) {
    std::vector<float> acc(2 * count, kSentinel), unused(2 * count, kSentinel);
    int status = -1;
    if (structural)
      DUMFRSA(&osc.m, &osc.c, &osc.d, &osc.k, &nf, s.f.data(), s.F.data(), &three, unused.data(), unused.data(),
              acc.data(), &status);
    else
      DUMFRVA(&osc.m, &osc.c, &osc.k, &nf, s.f.data(), s.F.data(), &three, unused.data(), unused.data(),
              acc.data(), &status);
    EXPECT_EQ(status, 0);
    for (int j = 0; j < count; ++j)
      EXPECT_TRUE(close(at(acc, j), exact(osc, structural, s.f[j], at(s.F, j), 3), 2e-5)) << s.f[j];
    EXPECT_EQ(unused, std::vector<float>(2 * count, kSentinel));
    // Any other selector writes nothing.
    for (int selector : {1, 2, 5, 7}) {
      std::vector<float> none(2 * count, kSentinel);
      DUMFRVA(&osc.m, &osc.c, &osc.k, &nf, s.f.data(), s.F.data(), &selector, none.data(), none.data(),
              none.data(), &status);
      DUMFRSA(&osc.m, &osc.c, &osc.d, &osc.k, &nf, s.f.data(), s.F.data(), &selector, none.data(), none.data(),
              none.data(), &status);
      EXPECT_EQ(none, std::vector<float>(2 * count, kSentinel));
    }
  }
}

TEST(FrequencyResponse, ResonanceZeroFrequencyAndZeroSystem) {
  const int nf = 0;
  const float F[2] = {1, 0};
  int status;
  // Exact resonance without damping: artificial damping 2e-10 sqrt(m k) w.
  {
    const float f = 1.5f, w = f * kTwoPi, m = 1, c = 0, k = w * w;
    float h[2];
    const int disp = 1;
    DUMFRV1(&m, &c, &k, &nf, &f, F, &disp, h, nullptr, nullptr, &status);
    const double s = 2e-10f * std::sqrt(m * k) * w;
    EXPECT_EQ(h[0], 0.0f);
    EXPECT_FLOAT_EQ(h[1], static_cast<float>(-1.0 / s));
    EXPECT_TRUE(std::isfinite(h[1]));
  }
  // Zero frequency: the static displacement; the acceleration form floors w.
  {
    const float f = 0, m = 3, c = 0.5f, d = 0.25f, k = 8;
    float h[2], a[2];
    const int disp = 1, acc = 3;
    DUMFRV1(&m, &c, &k, &nf, &f, F, &disp, h, nullptr, nullptr, &status);
    EXPECT_EQ(h[0], 1.0f / 8.0f);
    EXPECT_EQ(h[1], 0.0f);
    DUMFRVA(&m, &c, &k, &nf, &f, F, &acc, nullptr, nullptr, a, &status);
    EXPECT_LT(std::hypot(a[0], a[1]), 1e-12);
    DUMFRSA(&m, &c, &d, &k, &nf, &f, F, &acc, nullptr, nullptr, a, &status);
    EXPECT_TRUE(std::isfinite(a[0]) && std::isfinite(a[1]));
    EXPECT_LT(std::hypot(a[0], a[1]), 1e-6);
  }
  // Everything zero: every output 0.
  {
    const float f = 2, zero = 0;
    const int all = 7, three = 3;
    float out[3][2];
    DUMFRS1(&zero, &zero, &zero, &zero, &nf, &f, F, &all, out[0], out[1], out[2], &status);
    DUMFRSA(&zero, &zero, &zero, &zero, &nf, &f, F, &three, nullptr, nullptr, out[2], &status);
    for (auto& o : out) {
      EXPECT_EQ(o[0], 0.0f);
      EXPECT_EQ(o[1], 0.0f);
    }
  }
  // No frequencies or an unknown selector: nothing written.
  {
    const int none = -1, selector = 8, one = 1;
    const float f = 2, m = 1, c = 1, k = 1;
    float h[2] = {kSentinel, kSentinel};
    DUMFRV1(&m, &c, &k, &none, &f, F, &one, h, h, h, &status);
    DUMFRV1(&m, &c, &k, &nf, &f, F, &selector, h, h, h, &status);
    EXPECT_EQ(h[0], kSentinel);
    EXPECT_EQ(status, 0);
  }
}

TEST(FrequencyResponse, ListRoutinesPlaceEachModeAfterTheLast) {
  const float m[2] = {1, 2}, c[2] = {0.3f, 0.1f}, d[2] = {0.5f, 0.0f}, k[2] = {400, 900};
  const int nf = 2, count = 3, nmodes = 2;
  // Each mode has its own list of frequencies and forces.
  const float f[6] = {1, 3, 5, 2, 4, 6};
  const float F[12] = {1, 0, 1, 1, 0, 1, 2, 0, 2, 2, 0, 2};
  for (bool structural : {false, true}) {
    for (int option = 1; option <= 3; ++option) {
      std::vector<float> out(2 * count * nmodes, kSentinel), work(2 * count, kSentinel);
      int status = -1;
      if (structural) DUMFRSD(&nmodes, m, c, d, k, &nf, f, F, &option, out.data(), work.data(), &status);
      else DUMFRVD(&nmodes, m, c, k, &nf, f, F, &option, out.data(), work.data(), &status);
      EXPECT_EQ(status, 0);
      for (int i = 0; i < nmodes; ++i) {
        const Oscillator o{m[i], c[i], d[i], k[i]};
        for (int j = 0; j < count; ++j) {
          const C want = exact(o, structural, f[i * count + j], C(F[2 * (i * count + j)], F[2 * (i * count + j) + 1]),
                               option);
          EXPECT_TRUE(close(at(out, i * count + j), want, 2e-6)) << structural << option << i << j;
        }
      }
    }
    // Options outside 1..3, no modes or no frequencies: nothing written.
    for (auto [modes, frequencies, option] : {std::tuple{1, 0, 4}, std::tuple{0, 0, 1}, std::tuple{1, -1, 1}}) {
      std::vector<float> out(2, kSentinel), work(2, kSentinel);
      int status = -1;
      if (structural) DUMFRSD(&modes, m, c, d, k, &frequencies, f, F, &option, out.data(), work.data(), &status);
      else DUMFRVD(&modes, m, c, k, &frequencies, f, F, &option, out.data(), work.data(), &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out[0], kSentinel);
    }
  }
}

TEST(FrequencyResponse, SingleLineUsesItsOwnStandIn) {
  const int plain = 0, conjugate = 1;
  const float F = 2, m = 1, c = 0.4f, k = 100, w = 5;
  float h[2];
  int status = -1;
  DUMFRF1(&plain, &F, &m, &k, &c, &w, h, &status);
  EXPECT_EQ(status, 0);
  const C want = 2.0 / C(k - w * w * m, w * c);
  EXPECT_TRUE(close(C(h[0], h[1]), want, 1e-6));
  DUMFRF1(&conjugate, &F, &m, &k, &c, &w, h, &status);
  EXPECT_TRUE(close(C(h[0], h[1]), std::conj(want), 1e-6));

  // At exact resonance without damping the stand-in damping is
  // 2e-5 sqrt(m k) w here, 2e-10 sqrt(m k) w in the list kernels.
  const float zero = 0, one = 1;
  DUMFRF1(&plain, &F, &m, &one, &zero, &one, h, &status);
  EXPECT_EQ(h[0], 0.0f);
  EXPECT_FLOAT_EQ(h[1], static_cast<float>(-2.0 / 2e-5));
  // A residual of 4e-6 k is no resonance, in either kernel: the response of
  // the undamped mode is F / r.
  const float k1 = 1.000004f, f1 = one / kTwoPi, w1 = f1 * kTwoPi;
  DUMFRF1(&plain, &F, &m, &k1, &zero, &w1, h, &status);
  EXPECT_TRUE(close(C(h[0], h[1]), C(2.0 / (k1 - static_cast<double>(w1) * w1), 0.0), 1e-6)) << h[0] << " " << h[1];
  const int nf = 0, disp = 1;
  const float force[2] = {2, 0};
  float list[2];
  DUMFRV1(&m, &zero, &k1, &nf, &f1, force, &disp, list, nullptr, nullptr, &status);
  EXPECT_TRUE(close(C(list[0], list[1]), C(2.0 / (k1 - static_cast<double>(w1) * w1), 0.0), 1e-6));
  // Nothing at all: zero.
  DUMFRF1(&plain, &F, &zero, &zero, &zero, &w, h, &status);
  EXPECT_EQ(h[0], 0.0f);
  EXPECT_EQ(h[1], 0.0f);
}

// One mode's response at one line from each kernel that gives it: the
// single-line kernel (viscous damping) and the list kernels' displacement and
// acceleration forms, viscous and structural; the acceleration as -w^2 times
// the displacement. m, c, d and k of the mode; F the modal force; f the line
// in Hz (w = f 2 pi in single precision, as every kernel but DUMFRF1 forms
// it, and as DUMFRF1 is given it).
enum class Kernel { kSingleLine, kViscous, kStructural, kViscousAcceleration, kStructuralAcceleration };

C displacement_of(Kernel kernel, const Oscillator& o, float F, float f) {
  const int nf = 0, plain = 0, disp = 1, three = 3;
  const float force[2] = {F, 0.0f};
  const float w = f * kTwoPi;
  float h[2] = {kSentinel, kSentinel}, a[2] = {kSentinel, kSentinel};
  int status = -1;
  switch (kernel) {
    case Kernel::kSingleLine: DUMFRF1(&plain, &F, &o.m, &o.k, &o.c, &w, h, &status); break;
    case Kernel::kViscous: DUMFRV1(&o.m, &o.c, &o.k, &nf, &f, force, &disp, h, nullptr, nullptr, &status); break;
    case Kernel::kStructural:
      DUMFRS1(&o.m, &o.c, &o.d, &o.k, &nf, &f, force, &disp, h, nullptr, nullptr, &status);
      break;
    case Kernel::kViscousAcceleration:
      DUMFRVA(&o.m, &o.c, &o.k, &nf, &f, force, &three, nullptr, nullptr, a, &status);
      return C(a[0], a[1]) / (-static_cast<double>(w) * w);
    case Kernel::kStructuralAcceleration:
      DUMFRSA(&o.m, &o.c, &o.d, &o.k, &nf, &f, force, &three, nullptr, nullptr, a, &status);
      return C(a[0], a[1]) / (-static_cast<double>(w) * w);
  }
  return C(h[0], h[1]);
}

constexpr Kernel kKernels[] = {Kernel::kSingleLine, Kernel::kViscous, Kernel::kStructural,
                               Kernel::kViscousAcceleration, Kernel::kStructuralAcceleration};
bool structural(Kernel kernel) { return kernel == Kernel::kStructural || kernel == Kernel::kStructuralAcceleration; }

// A damped mode at lines 1e-7 to 1e-3 (relative) either side of its natural
// frequency: F / (k - m w^2 + i (c w + d)) at every line, however close, as
// double precision gives it from the kernel's single-precision m, c, d, k and
// w; at the natural frequency wn itself (k formed as m wn wn in single
// precision, as the evaluation forms it) F / (i (c w + d)). A mode of unit
// mass at 10 Hz and one of 2.5e-7 at 1981.8 Hz; viscous damping
// c = 2 zeta sqrt(k m) in the viscous kernels, structural d = 2 zeta k alone
// in the structural ones. One case per damping ratio.
class NearResonance : public ::testing::TestWithParam<double> {};

TEST_P(NearResonance, ADampedModesResponseIsItsClosedFormAtEveryLine) {
  const double zeta = GetParam();
  const float F = 1.5f;
  for (const auto& [m, fn] : {std::pair{1.0f, 10.0f}, std::pair{2.5e-7f, 1981.8f}}) {
    const float wn = fn * kTwoPi;
    const float k = m * wn * wn;
    for (const Kernel kernel : kKernels) {
      const Oscillator o = structural(kernel)
                               ? Oscillator{m, 0.0f, static_cast<float>(2.0 * zeta * k), k}
                               : Oscillator{m, static_cast<float>(2.0 * zeta * std::sqrt(static_cast<double>(k) * m)),
                                            0.0f, k};
      for (const double distance : {-1e-3, -1e-4, -1e-5, -1e-6, -1e-7, 0.0, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3}) {
        const float f = static_cast<float>(fn * (1.0 + distance));
        const double w = f * kTwoPi;
        const double residual = distance == 0.0 ? 0.0 : o.k - o.m * w * w;
        const C want = static_cast<double>(F) / C(residual, o.c * w + o.d);
        const C got = displacement_of(kernel, o, F, f);
        EXPECT_TRUE(close(got, want, 1e-5)) << "kernel " << static_cast<int>(kernel) << ", m " << m << ", line "
                                            << distance << " from " << fn << " Hz: " << got << " against " << want;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DampingRatios, NearResonance, ::testing::Values(1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1.0));

// An undamped mode whatever size the normalisation of the modes gives it:
// generalised mass m = a^2 and stiffness k = m w^2 (1 + delta), modal force
// F = a. At exact resonance (delta 0) each kernel's response times a is
// F / (i 2 zeta k) of the unit mode, with its stand-in damping ratio zeta
// (1e-5 of the single-line kernel, 1e-10 of the list kernels), the same for
// generalised masses from 1e-30 to 1e30; a residual of 4e-6 k or 2e-5 k is a
// response F / r. One case per generalised mass.
class UndampedMode : public ::testing::TestWithParam<double> {};

TEST_P(UndampedMode, ItsResponseIsTheSameForAnyGeneralisedMass) {
  const float m = static_cast<float>(GetParam());
  const float F = std::sqrt(m);
  const float f = 1.5f, w = f * kTwoPi;
  for (const Kernel kernel : kKernels) {
    for (const float delta : {0.0f, 4e-6f, 2e-5f}) {
      // k as the kernels form m w^2, so that the residual is 0 at delta 0.
      const float k = delta == 0.0f ? m * w * w : m * w * w * (1.0f + delta);
      const Oscillator o{m, 0.0f, 0.0f, k};
      const double wd = w;
      const double zeta = kernel == Kernel::kSingleLine ? 1e-5 : 1e-10;
      const C want = delta == 0.0f ? C(0.0, -1.0 / (2.0 * zeta * wd * wd))
                                   : C(static_cast<double>(m) / (k - static_cast<double>(m) * wd * wd), 0.0);
      const C got = std::sqrt(static_cast<double>(m)) * displacement_of(kernel, o, F, f);
      EXPECT_TRUE(close(got, want, 2e-6)) << "kernel " << static_cast<int>(kernel) << ", delta " << delta << ": "
                                          << got << " against " << want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GeneralisedMasses, UndampedMode,
                         ::testing::Values(1e-30, 1e-20, 1e-10, 1e-4, 1.0, 1e4, 1e10, 1e20, 1e30));

}  // namespace
