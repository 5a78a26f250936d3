// Modal transient integration against closed-form 1-DOF responses, block
// continuation, fallbacks for massless modes and divergence detection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "kernels/kernels.hpp"

namespace {

// Exact response of m x'' + c x' + k x = a + b t from (x0, v0).
struct Oscillator {
  // Coefficients of m x'' + c x' + k x; m must be non-zero because every branch divides by it,
  // while c and k may be zero and k may be negative.
  double m, c, k;

  // Returns the state at time t in x and v through three branches chosen by which coefficients
  // vanish, so each reference curve comes from its own closed form; the load a + b t is continuous
  // in time, not sampled.
  void at(double x0, double v0, double a, double b, double t, double& x, double& v) const {
    // No damping and no stiffness: the load divided by m is integrated twice from (x0, v0), e.g.
    // with m = 3, a = 10 and b = 0 the displacement gains 10 t^2 / 6.
    if (k == 0.0 && c == 0.0) {
      x = x0 + v0 * t + a * t * t / (2 * m) + b * t * t * t / (6 * m);
      v = v0 + a * t / m + b * t * t / (2 * m);
      return;
    }
    // Only damping: the velocity relaxes towards vp0 + b t / c at rate beta = c / m, and x is the
    // integral of that velocity; substituting gives m b / c + c (vp0 + b t / c) = a + b t.
    if (k == 0.0) {
      const double beta = c / m;
      const double vp0 = a / c - b * m / (c * c);
      const double e = std::exp(-beta * t);
      v = vp0 + b * t / c + (v0 - vp0) * e;
      x = x0 + vp0 * t + b * t * t / (2 * c) + (v0 - vp0) * (1 - e) / beta;
      return;
    }
    // Particular solution (a + b t)/k - b c/k^2 plus the free response.
    const double xp0 = a / k - b * c / (k * k), vp = b / k;
    // The free response starts from what the particular solution leaves over; the particular
    // velocity vp = b / k is constant, so vh0 subtracts it from v0.
    const double xh0 = x0 - xp0, vh0 = v0 - vp;
    // The square root is taken in complex arithmetic so one path covers conjugate roots
    // (underdamped, undamped), distinct real roots (overdamped, and negative k where one root is
    // positive and the response grows) and a zero discriminant.
    const std::complex<double> disc = std::sqrt(std::complex<double>(c * c - 4 * m * k, 0.0));
    const std::complex<double> l1 = (-c + disc) / (2 * m), l2 = (-c - disc) / (2 * m);
    std::complex<double> xh, vh;
    // Coincident roots make l2 - l1 vanish in the two-exponential solve below, so a separation
    // under 1e-9 of the root size switches to the repeated-root form (A + B t) e^(l t).
    if (std::abs(l1 - l2) < 1e-9 * std::abs(l1)) {
      const double l = -c / (2 * m);
      // A and B follow from x(0) = A and x'(0) = B + l A matching the free start values.
      const double A = xh0, B = vh0 - l * xh0;
      xh = (A + B * t) * std::exp(l * t);
      vh = (B + l * (A + B * t)) * std::exp(l * t);
    } else {
      // Solving A + B = xh0 and A l1 + B l2 = vh0 gives B = (vh0 - l1 xh0) / (l2 - l1).
      const std::complex<double> B = (vh0 - l1 * xh0) / (l2 - l1), A = xh0 - B;
      xh = A * std::exp(l1 * t) + B * std::exp(l2 * t);
      vh = A * l1 * std::exp(l1 * t) + B * l2 * std::exp(l2 * t);
    }
    // For conjugate roots the imaginary parts of the two terms cancel, so only the real part is
    // kept and the rounding residue is dropped.
    x = xh.real() + xp0 + vp * t;
    v = vh.real() + vp;
  }
};

// One coefficient set with its step size h; the integrator always receives k, even when the
// reference drops it.
struct Case {
  const char* name;
  double m, c, k, h;
  bool stiffness_ignored = false;  // below the no-stiffness threshold: compared with k = 0
};

// Underdamped, undamped, critically damped, overdamped, rigid (free and damped),
// and an undamped mode below 1.6e-4 Hz (no-stiffness case without damping).
const Case kCases[] = {
    {"undamped", 1.0, 0.0, 39.47841760435743, 0.01},
    {"underdamped", 2.0, 1.2566370614359172, 78.95683520871486, 0.01},
    {"critical", 1.0, 2.0 * 6.283185307179586, 39.47841760435743, 0.01},
    {"overdamped", 1.0, 4.0 * 6.283185307179586, 39.47841760435743, 0.01},
    // Steps beyond a radian of the mode: the closed forms of each case.
    {"undamped, coarse", 1.0, 0.0, 39.47841760435743, 0.3},
    {"underdamped, coarse", 2.0, 1.2566370614359172, 78.95683520871486, 0.3},
    {"critical, coarse", 1.0, 2.0 * 6.283185307179586, 39.47841760435743, 0.3},
    {"overdamped, coarse", 1.0, 4.0 * 6.283185307179586, 39.47841760435743, 0.3},
    {"negative stiffness, coarse", 1.0, 0.5, -4.0, 0.6},
    {"negative stiffness", 1.0, 0.5, -4.0, 0.01},
    {"free mass", 3.0, 0.0, 0.0, 0.05},
    {"damped rigid body", 1.0, 0.5, 0.0, 0.05},
    {"undamped near-rigid", 1.0, 0.0, 4e-7, 0.01, true},
    {"damped slow mode, small step", 1.0, 2.0 * 0.02 * 6.283185307179586e-3, 3.947841760435743e-5, 1e-3},
    {"damped slow mode", 1.0, 2.0 * 0.02 * 6.283185307179586e-3, 3.947841760435743e-5, 0.5},
};

// Loads: free vibration from (1, 0) and (0, 1), a step and a ramp from rest.
struct Load {
  // Start displacement and velocity, and the load a + b t.
  const char* name;
  double x0, v0, a, b;
};
const Load kLoads[] = {{"x0", 1, 0, 0, 0}, {"v0", 0, 1, 0, 0}, {"step", 0, 0, 10, 0}, {"ramp", 0, 0, 0, 25}};

// Every coefficient case runs under every load, and DUMTEXA's displacement, velocity and
// acceleration histories are checked against the double-precision closed forms.
TEST(ExactRecurrence, MatchesClosedFormsForEveryCoefficientCase) {
  for (const Case& cs : kCases) {
    // The cap of 200 steps sets the length: h = 0.01 gives 200 steps (2 s), h = 0.3 gives 20, h =
    // 0.5 gives 12 and h = 0.6 gives 10.
    const int nt = std::min(200, static_cast<int>(std::ceil(6.0 / cs.h)));  // about 6 s
    for (const Load& ld : kLoads) {
      SCOPED_TRACE(std::string(cs.name) + " / " + ld.name);
      // Coefficients are rounded to float first and the reference is built from those rounded
      // values, so the comparison measures the integration, not the rounding of the inputs.
      const float m = static_cast<float>(cs.m), c = static_cast<float>(cs.c), k = static_cast<float>(cs.k),
                  h = static_cast<float>(cs.h);
      const Oscillator osc{m, c, cs.stiffness_ignored ? 0.0 : k};
      std::vector<float> F(nt + 1), x(nt + 1), v(nt + 1), a(nt + 1);
      // Load samples at t_j = j h, formed in double and rounded once, so the sampled load is
      // linear between points like the continuous a + b t.
      for (int j = 0; j <= nt; ++j) F[j] = static_cast<float>(ld.a + ld.b * j * static_cast<double>(h));
      float xs = static_cast<float>(ld.x0), vs = static_cast<float>(ld.v0);
      // With this selector all three output histories are filled and compared below.
      const int all = 7;
      // Starting from -1 lets the assertion prove that the call itself wrote status 0.
      int status = -1;
      // Arguments go by pointer; xs and vs carry the start state in and come back holding the
      // state at the last point.
      DUMTEXA(&m, &c, &k, &h, &nt, F.data(), &all, &xs, &vs, x.data(), v.data(), a.data(), &status);
      ASSERT_EQ(status, 0);
      // Tolerance: single-precision rounding of the loads and of the 200-step history.
      double scale_x = 1e-30, scale_v = 1e-30;
      std::vector<double> rx(nt + 1), rv(nt + 1);
      for (int j = 0; j <= nt; ++j) {
        osc.at(ld.x0, ld.v0, ld.a, ld.b, j * static_cast<double>(h), rx[j], rv[j]);
        scale_x = std::max(scale_x, std::fabs(rx[j]));
        scale_v = std::max(scale_v, std::fabs(rv[j]));
      }
      // Energy-norm scales: the rounding of large displacements shows in the velocity.
      const double omega = std::sqrt(std::fabs(osc.k) / cs.m);
      // For k = 0 omega is zero, so scale_x is left alone and no division by zero occurs; for
      // negative k the absolute value gives the growth rate instead.
      scale_v = std::max(scale_v, omega * scale_x);
      if (omega > 0.0) scale_x = std::max(scale_x, scale_v / omega);
      for (int j = 0; j <= nt; ++j) {
        // 2e-6 is about 17 single-precision ulps (2^-23 is about 1.19e-7) of the scale.
        ASSERT_NEAR(x[j], rx[j], 2e-6 * scale_x) << "point " << j;
        ASSERT_NEAR(v[j], rv[j], 2e-6 * scale_v) << "point " << j;
        // The acceleration is checked through the equation of motion with the float coefficients
        // and the reference state, so in the near-rigid case the small k term counts even though
        // the reference motion ignores it.
        const double acc = (F[j] - c * rv[j] - k * rx[j]) / m;  // as integrated: with k
        // Each term of the acceleration gets its own share of the tolerance, plus 1e-12 for a zero
        // reference.
        ASSERT_NEAR(a[j], acc, 2e-6 * (std::fabs(F[j] / m) + c / m * scale_v + std::fabs(k) / m * scale_x) + 1e-12);
      }
      // The returned end state equals the last history point exactly, which is what lets a later
      // call continue from it.
      EXPECT_EQ(xs, x[nt]);
      EXPECT_EQ(vs, v[nt]);
    }
  }
}

// The critically damped coefficients (m = 1, c = 4, k = 4: sigma = omega = 2
// exactly, steps of 0.75 beyond the series form) against the repeated-root
// forms in t e^(-2t): free from (1, 0) and (0, 1), a step of 8 and a ramp 8t.
TEST(ExactRecurrence, CriticalDampingFollowsTheRepeatedRootForms) {
  // Closed forms as capture-less lambdas, which convert to plain function pointers.
  struct Form {
    const char* what;
    float xs, vs, a, b;  // start values, load a + b t
    double (*x)(double), (*v)(double);
  };
  const Form forms[] = {
      {"from x = 1", 1, 0, 0, 0, [](double t) { return (1 + 2 * t) * std::exp(-2 * t); },
       [](double t) { return -4 * t * std::exp(-2 * t); }},
      {"from v = 1", 0, 1, 0, 0, [](double t) { return t * std::exp(-2 * t); },
       [](double t) { return (1 - 2 * t) * std::exp(-2 * t); }},
      {"step 8", 0, 0, 8, 0, [](double t) { return 2 * (1 - (1 + 2 * t) * std::exp(-2 * t)); },
       [](double t) { return 8 * t * std::exp(-2 * t); }},
      {"ramp 8t", 0, 0, 0, 8, [](double t) { return 2 * t - 2 + 2 * (1 + t) * std::exp(-2 * t); },
       [](double t) { return 2 - 2 * (1 + 2 * t) * std::exp(-2 * t); }},
  };
  // c^2 = 16 = 4 m k holds exactly in float, so the discriminant is exactly zero, and 0.75 is
  // exact in binary, so every sample time j h is exact.
  const float m = 1, c = 4, k = 4, h = 0.75f;
  const int nt = 8, all = 7;
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    std::vector<float> F(nt + 1), x(nt + 1), v(nt + 1), a(nt + 1);
    // For the ramp, F[1] = 8 * 0.75 = 6.
    for (int j = 0; j <= nt; ++j) F[j] = f.a + f.b * h * static_cast<float>(j);
    float xs = f.xs, vs = f.vs;
    int status = -1;
    DUMTEXA(&m, &c, &k, &h, &nt, F.data(), &all, &xs, &vs, x.data(), v.data(), a.data(), &status);
    ASSERT_EQ(status, 0);
    for (int j = 0; j <= nt; ++j) {
      const double t = h * j;
      // One value traced: from x = 1 at t = 0.75, (1 + 1.5) e^(-1.5) is about 0.558.
      EXPECT_NEAR(x[j], f.x(t), 1e-6) << j;
      EXPECT_NEAR(v[j], f.v(t), 1e-6) << j;
      // With m = 1 the acceleration is the load minus the damping and stiffness forces of the
      // exact state.
      EXPECT_NEAR(a[j], F[j] - c * f.v(t) - k * f.x(t), 1e-5) << j;
    }
  }
}

// A load linear between samples integrates exactly on a free mass: x gains h v + h^2 (2 F_{j-1} +
// F_j) / (6 m) and v gains the trapezoid h (F_{j-1} + F_j) / (2 m).
TEST(ExactRecurrence, FreeMassFollowsTheStepFormula) {
  const float m = 2.0f, c = 0.0f, k = 0.0f, h = 0.1f;
  // With selector 4 the acceleration pointer is null while both x and v are checked.
  const int nt = 3, sel = 4;
  const float F[4] = {1.0f, 2.0f, -1.0f, 0.5f};
  float xs = 0.5f, vs = -1.0f, x[4], v[4];
  int status = -1;
  DUMTEXA(&m, &c, &k, &h, &nt, F, &sel, &xs, &vs, x, v, nullptr, &status);
  ASSERT_EQ(status, 0);
  // First step traced: x = 0.5 - 0.1 + 0.01/6 + 0.01/6, about 0.40333, and v = -1 + 0.025 * 3 =
  // -0.925.
  double xe = 0.5, ve = -1.0, hd = h;
  for (int j = 1; j <= nt; ++j) {
    // The new displacement is formed before ve is updated because it needs the velocity at the
    // start of the step.
    const double xn = xe + hd * ve + hd * hd / (3 * m) * F[j - 1] + hd * hd / (6 * m) * F[j];
    ve = ve + hd / (2 * m) * (F[j - 1] + F[j]);
    xe = xn;
    EXPECT_NEAR(x[j], xe, 1e-6);
    EXPECT_NEAR(v[j], ve, 1e-6);
  }
}

// Newmark's average acceleration: phase error of order (omega h)^2.
TEST(Newmark, ErrorIsSecondOrderInTheStep) {
  // With m = 1, omega = sqrt(k), about 6.28 rad/s.
  const float m = 1.0f, c = 0.0f, k = 39.478418f;  // 1 Hz
  const Oscillator osc{m, c, k};
  double errors[2];
  for (int pass = 0; pass < 2; ++pass) {
    const int nt = pass == 0 ? 200 : 400;
    // Both passes cover 2 s: h = 0.01 with 200 steps and h = 0.005 with 400.
    const float h = 2.0f / nt;
    std::vector<float> F(nt + 1, 0.0f), x(nt + 1);
    float xs = 1.0f, vs = 0.0f;
    const int sel = 1;
    int status = -1;
    // Selector 1 requests displacement only, so the velocity and acceleration pointers are null.
    DUMTNEW(&m, &c, &k, &h, &nt, F.data(), &sel, &xs, &vs, x.data(), nullptr, nullptr, &status);
    ASSERT_EQ(status, 0);
    double worst = 0.0;
    for (int j = 0; j <= nt; ++j) {
      double rx, rv;
      osc.at(1.0, 0.0, 0.0, 0.0, j * static_cast<double>(h), rx, rv);
      worst = std::max(worst, std::fabs(x[j] - rx));
    }
    const double wh = std::sqrt(static_cast<double>(k)) * h;
    // The bound (omega h)^2 is about 3.9e-3 for h = 0.01 and 9.9e-4 for h = 0.005.
    EXPECT_LT(worst, wh * wh) << "nt " << nt;
    errors[pass] = worst;
  }
  // Halving h divides a second-order error by 4; the band 3.5 to 4.5 leaves room for
  // single-precision rounding.
  EXPECT_GT(errors[0] / errors[1], 3.5);
  EXPECT_LT(errors[0] / errors[1], 4.5);
}

// Several modes (elastic, rigid, massless with damping, static) through one
// block of 2n steps and through two blocks of n steps.
TEST(ModalTransient, BlocksGiveTheHistoryOfOneBlock) {
  // Splitting 120 steps at point 60 makes that point both the last sample of the first block and
  // the first of the second.
  const int nmodes = 4, n = 60, total = 2 * n;
  // Mode 0 is elastic with damping, mode 1 a free mass, mode 2 massless with damping (first
  // order), mode 3 massless and undamped (static).
  const float m[nmodes] = {1.0f, 2.0f, 0.0f, 0.0f};
  const float c[nmodes] = {0.3f, 0.0f, 0.8f, 0.0f};
  const float k[nmodes] = {50.0f, 0.0f, 4.0f, 3.0f};
  const float h = 0.02f;
  // Loads are stored mode by mode, each with total + 1 samples, so sample j of mode i sits at i
  // (total + 1) + j; the outputs use the same layout.
  std::vector<float> F(nmodes * (total + 1));
  for (int i = 0; i < nmodes; ++i)
    for (int j = 0; j <= total; ++j) F[i * (total + 1) + j] = std::sin(0.1f * j + i) + 0.5f * i;
  // Both schemes and selectors 1 to 3 (displacement, rate, acceleration, as the massless test
  // shows) are checked.
  for (int scheme : {1, 2}) {
    for (int selector : {1, 2, 3}) {
      SCOPED_TRACE("scheme " + std::to_string(scheme) + " selector " + std::to_string(selector));
      float xs[nmodes] = {0.1f, -0.2f, 0.3f, 0.0f}, vs[nmodes] = {0.0f, 0.5f, 0.0f, 0.0f};
      // work holds total + 1 floats and is reused by the shorter block calls.
      std::vector<float> whole(nmodes * (total + 1)), work(total + 1);
      int status = -1;
      DUMTRAN(&nmodes, m, c, k, &h, &total, F.data(), &selector, xs, vs, whole.data(), &scheme, work.data(),
              &status);
      ASSERT_EQ(status, 0);
      // A separate start state for the blocks; after the first block it holds the state at point n
      // and so starts the second.
      float xb[nmodes] = {0.1f, -0.2f, 0.3f, 0.0f}, vb[nmodes] = {0.0f, 0.5f, 0.0f, 0.0f};
      std::vector<float> part(nmodes * (n + 1)), load(nmodes * (n + 1));
      for (int block = 0; block < 2; ++block) {
        // Block b takes samples b n to b n + n of each mode's full load.
        for (int i = 0; i < nmodes; ++i)
          for (int j = 0; j <= n; ++j) load[i * (n + 1) + j] = F[i * (total + 1) + block * n + j];
        DUMTRAN(&nmodes, m, c, k, &h, &n, load.data(), &selector, xb, vb, part.data(), &scheme, work.data(),
                &status);
        ASSERT_EQ(status, 0);
        // Rates of the massless modes come from one-sided differences at block
        // edges; compare the modes with mass for rates, all modes for displacement.
        const int compared = selector == 1 ? nmodes : 2;
        for (int i = 0; i < compared; ++i) {
          for (int j = 0; j <= n; ++j) {
            const float one = whole[i * (total + 1) + block * n + j];
            EXPECT_NEAR(part[i * (n + 1) + j], one, 2e-6f * (1.0f + std::fabs(one))) << "mode " << i << " point " << j;
          }
        }
      }
      // Only the end states of the two modes with mass are compared; the massless undamped test
      // shows such a mode leaving xs and vs as they were.
      for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(xb[i], xs[i], 2e-6f * (1.0f + std::fabs(xs[i])));
        EXPECT_NEAR(vb[i], vs[i], 2e-6f * (1.0f + std::fabs(vs[i])));
      }
    }
  }
}

// A massless, undamped mode is solved statically as x = F / k, with rates taken by differencing
// that history.
TEST(ModalTransient, MasslessUndampedModeIsStaticWithDifferencedRates) {
  const int nmodes = 1, nt = 6;
  const float m = 0.0f, c = 0.0f, k = 2.0f, h = 0.5f;
  float F[nt + 1], work[nt + 1];
  // F = 3 t^2 and k = 2 give x = 1.5 t^2, velocity 3 t and acceleration 3, which the difference
  // formulas reproduce exactly for a quadratic.
  for (int j = 0; j <= nt; ++j) F[j] = 3.0f * (j * h) * (j * h);  // static x = 1.5 t^2
  for (int scheme : {1, 2}) {
    for (int selector : {1, 2, 3}) {
      float xs = 7.0f, vs = 8.0f, out[nt + 1];
      int status = -1;
      DUMTRAN(&nmodes, &m, &c, &k, &h, &nt, F, &selector, &xs, &vs, out, &scheme, work, &status);
      ASSERT_EQ(status, 0);
      for (int j = 0; j <= nt; ++j) {
        const float t = j * h;
        const float expected = selector == 1 ? 1.5f * t * t : selector == 2 ? 3.0f * t : 3.0f;
        EXPECT_NEAR(out[j], expected, 1e-5f) << "selector " << selector << " point " << j;
      }
      // Start values 7 and 8 are neither used nor overwritten for this mode.
      EXPECT_EQ(xs, 7.0f);
      EXPECT_EQ(vs, 8.0f);
    }
  }
}

// Mode 1 has m = c = k = 0, which neither the static nor the dynamic path handles.
TEST(ModalTransient, ReportsTheFirstModeNoMethodIntegrates) {
  const int nmodes = 3, nt = 4, selector = 1, scheme = 1;
  const float m[3] = {1.0f, 0.0f, 1.0f}, c[3] = {0.0f, 0.0f, 0.0f}, k[3] = {1.0f, 0.0f, 1.0f};
  const float h = 0.1f;
  // Outputs are prefilled with -5 so untouched entries can be seen; mode i occupies entries i (nt
  // + 1) to i (nt + 1) + nt.
  std::vector<float> F(3 * (nt + 1), 1.0f), out(3 * (nt + 1), -5.0f), work(nt + 1);
  float xs[3] = {}, vs[3] = {};
  int status = 0;
  DUMTRAN(&nmodes, m, c, k, &h, &nt, F.data(), &selector, xs, vs, out.data(), &scheme, work.data(), &status);
  // Status 2 comes back and processing stops at the offending mode, leaving the modes after it
  // unwritten.
  EXPECT_EQ(status, 2);
  EXPECT_NE(out[1], -5.0f);            // mode 1 complete
  EXPECT_EQ(out[nt + 1], -5.0f);       // mode 2 not copied
  EXPECT_EQ(out[2 * (nt + 1)], -5.0f); // mode 3 not reached
}

// Divergence towards minus infinity fails like divergence towards plus infinity.
TEST(ModalTransient, DivergenceIsCaughtInBothDirections) {
  // A free unit mass under a huge constant load of either sign; the exact recurrence gets 1e24 and
  // Newmark 1e30.
  const float m = 1.0f, c = 0.0f, k = 0.0f, h = 1.0f;
  const int nt = 10, sel = 1;
  for (float sign : {1.0f, -1.0f}) {
    std::vector<float> F(nt + 1, sign * 1e24f), x(nt + 1);
    float xs = 0.0f, vs = 0.0f;
    int status = 0;
    DUMTEXA(&m, &c, &k, &h, &nt, F.data(), &sel, &xs, &vs, x.data(), nullptr, nullptr, &status);
    EXPECT_EQ(status, 2) << sign;
    // A failed call leaves the start state as it was.
    EXPECT_EQ(xs, 0.0f);
    std::vector<float> G(nt + 1, sign * 1e30f);
    DUMTNEW(&m, &c, &k, &h, &nt, G.data(), &sel, &xs, &vs, x.data(), nullptr, nullptr, &status);
    EXPECT_EQ(status, 2) << sign;
    EXPECT_EQ(xs, 0.0f);
  }
}

TEST(ExactRecurrence, ExponentGuardAndMasslessMode) {
  // The discriminant 400 - 4 * 100 is zero, so the root l = 10 is repeated and positive, and a
  // step of 3 multiplies the free response by e^30, about 1.07e13, which the guard reports as
  // status 2.
  const float m = 1.0f, c = -20.0f, k = 100.0f, h = 3.0f;  // negative damping: e^{30} per step
  const int nt = 2, sel = 1;
  float F[3] = {}, x[3], xs = 1.0f, vs = 0.0f;
  int status = 0;
  DUMTEXA(&m, &c, &k, &h, &nt, F, &sel, &xs, &vs, x, nullptr, nullptr, &status);
  EXPECT_EQ(status, 2);
  const float zero = 0.0f;
  // A zero mass is refused with status 1 by both single-mode routines.
  DUMTEXA(&zero, &c, &k, &h, &nt, F, &sel, &xs, &vs, x, nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
  DUMTNEW(&zero, &c, &k, &h, &nt, F, &sel, &xs, &vs, x, nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
}

// The first-order scheme is exact for a load linear within each step.
TEST(FirstOrder, MatchesTheExactRelaxation) {
  // c x' + k x = F with F = 4: the rest value is F / k = 0.8 and the relaxation rate k / c = 2.5,
  // so from 1 the state is 0.8 + 0.2 e^(-2.5 t).
  const float c = 2.0f, k = 5.0f, h = 0.05f;
  // Selector 3 fills both the state q and its rate r.
  const int nt = 40, both = 3;
  std::vector<float> F(nt + 1, 4.0f), q(nt + 1), r(nt + 1);
  float xs = 1.0f;
  int status = -1;
  DUMTFO1(&c, &k, &h, &nt, F.data(), &both, &xs, q.data(), r.data(), &status);
  ASSERT_EQ(status, 0);
  for (int j = 0; j <= nt; ++j) {
    const double t = j * static_cast<double>(h);
    const double exact = 0.8 + (1.0 - 0.8) * std::exp(-2.5 * t);
    EXPECT_NEAR(q[j], exact, 1e-6);
    // The rate follows from the equation as (F - k x) / c; at t = 0 it is (4 - 5) / 2 = -0.5.
    EXPECT_NEAR(r[j], (4.0 - 5.0 * exact) / 2.0, 3e-6);
  }
  EXPECT_EQ(xs, q[nt]);
  // Without stiffness: the trapezoid rule of the rate F/c.
  const float k0 = 0.0f;
  xs = 0.0f;
  const int disp = 1;
  // With k = 0 the rate is F / c = 2, so 40 steps of 0.05 bring the state to 2 * 2 = 4; selector 1
  // leaves the rate array null.
  DUMTFO1(&c, &k0, &h, &nt, F.data(), &disp, &xs, q.data(), nullptr, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(xs, 4.0 / 2.0 * nt * h, 1e-5);
}

// Each row gives damping, stiffness and the expected status; the status is not reset between
// calls.
TEST(FirstOrder, RefusesAndGuards) {
  const float h = 1.0f;
  const int nt = 2, sel = 1;
  float F[3] = {1, 1, 1}, q[3], xs = 0.0f;
  int status = 0;
  struct Row {
    float c, k;
    int status;
  };
  // Zero damping and 1e-11 are refused with status 1, k = -30 with c = 1 grows by e^30 over a step
  // of 1 and gives status 2, and c = k = 1 passes.
  const Row rows[] = {{0.0f, 1.0f, 1}, {1e-11f, 1.0f, 1}, {1.0f, -30.0f, 2}, {1.0f, 1.0f, 0}};
  for (const Row& row : rows) {
    DUMTFO1(&row.c, &row.k, &h, &nt, F, &sel, &xs, q, nullptr, &status);
    EXPECT_EQ(status, row.status) << row.c << " " << row.k;
  }
}

// DUTDER1 and DUTDER2 replace a sampled history in place by its first and second derivatives; on
// t^2 they must give 2 t and 2 at every point, ends included.
TEST(Differences, QuadraticsAreDifferentiatedExactly) {
  for (int nt : {3, 5, 9}) {
    const float h = 0.25f;
    std::vector<float> y(nt + 1), z(nt + 1);
    for (int j = 0; j <= nt; ++j) y[j] = z[j] = (j * h) * (j * h);
    DUTDER1(&h, &nt, y.data());
    DUTDER2(&h, &nt, z.data());
    for (int j = 0; j <= nt; ++j) {
      EXPECT_NEAR(y[j], 2.0f * j * h, 1e-5f) << j;
      EXPECT_NEAR(z[j], 2.0f, 1e-4f) << j;
    }
  }
  // Two and three points.
  const float h = 0.5f;
  int nt = 1;
  float two[2] = {1.0f, 2.0f}, two2[2] = {1.0f, 2.0f};
  DUTDER1(&h, &nt, two);
  DUTDER2(&h, &nt, two2);
  // With two points the first derivative is the single difference (2 - 1) / 0.5 = 2 at both ends
  // and the second derivative is zero.
  EXPECT_FLOAT_EQ(two[0], 2.0f);
  EXPECT_FLOAT_EQ(two[1], 2.0f);
  EXPECT_EQ(two2[0], 0.0f);
  EXPECT_EQ(two2[1], 0.0f);
  nt = 2;
  float three[3] = {0.0f, 0.25f, 1.0f};
  // Samples of t^2 at 0, 0.5 and 1: (1 - 2 * 0.25 + 0) / 0.25 = 2 at every point.
  DUTDER2(&h, &nt, three);
  for (float v : three) EXPECT_FLOAT_EQ(v, 2.0f);
}

}  // namespace
