// Modal frequency-response kernels: the steady-state complex response of
// m q'' + (damping) q' + k q = F to a harmonic modal force, per mode over a
// list of frequencies, and for one mode at one angular frequency.
//
// The per-frequency loops are branch-free (selects) over contiguous arrays,
// with the output selection hoisted out of the loop, so that they vectorise.
// The compiler may assume here that floating-point operations do not trap
// (no program enables such traps): that lets it turn the selects into vector
// blends. It changes no computed value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif

#include <cmath>
#include <limits>

#include "base/status.hpp"
#include "kernels/kernels.hpp"

namespace {

using namespace vorsk::kernels;
using Index = std::ptrdiff_t;

// Output selectors and list options.
constexpr int kDisplacement = 1;
[[maybe_unused]] constexpr int kVelocity = 2;
constexpr int kAcceleration = 3;
constexpr int kAllOutputs = 7;

// Every line's response is F / (r + i s), with the residual stiffness
// r = k - m w^2. Where single precision forms it as 0 (k - m w w), the line is
// the mode's natural frequency as single precision holds it (the evaluation
// forms k as m wn wn of the same wn) and r is 0. Elsewhere r is formed in
// double precision from the single-precision m, k and w: near a natural
// frequency it is the difference of two nearly equal numbers, which single
// precision would round by some 1e-7 k, as much as the damping term of a
// lightly damped mode there. A damped mode is never taken as resonant: its
// response is F / (r + i s) at every line, however close.
//
// Only an undamped mode at its natural frequency has no finite response; a
// stand-in damping takes the place of the missing one there: the viscous
// term 2 zeta sqrt(m k) w of the stand-in damping ratio zeta below (the list
// kernels' and the single-line kernel's own). It scales with the mode as k
// does, and is formed in double precision, where m k neither underflows nor
// overflows for any single-precision m and k.
constexpr double kStandInDampingRatio = 1e-10;
constexpr double kSingleLineStandInDampingRatio = 1e-5;

// Lowest angular frequency of the acceleration form.
constexpr float kLowestOmega = 1e-6f;

// The residual stiffness at which the stand-in damping applies: 0 for an
// undamped mode, otherwise a NaN, which no residual equals. (A loop-invariant
// bool in the per-line condition would keep the loop from vectorising.)
inline double resonance_value(bool undamped) { return undamped ? 0.0 : std::numeric_limits<double>::quiet_NaN(); }

// The residual stiffness of a line: 0 where single precision forms it as 0
// (`single`), otherwise as double precision forms it (`exact`).
inline double residual(float single, double exact) { return single == 0.0f ? 0.0 : exact; }

// The stand-in's viscous coefficient 2 zeta sqrt(m k) of an undamped mode.
inline double stand_in_damping(double ratio, float m, float k) {
  return 2.0 * ratio * std::sqrt(static_cast<double>(m) * static_cast<double>(k));
}

struct Mode {
  float m, c, d, k;
};

// F / (re + i im) as F conj(D) / |D|^2 in double precision: one division,
// and for denominators formed from single-precision operands neither |D|^2
// nor the products can overflow or underflow, so the scaling of Smith's
// method is not needed.
inline cplx_t divide_by(cplx_t f, double dr, double di) {
  const double inv = 1.0 / (dr * dr + di * di);
  const double qr = (f.re * dr + f.im * di) * inv;
  const double qi = (f.im * dr - f.re * di) * inv;
  return {static_cast<float>(qr), static_cast<float>(qi)};
}

// Runs the lines of one mode in blocks of two loops: the first forms w (in
// single precision) and the denominator re + i im (in double) of each line
// (line(j, w, re, im)); the second divides the force by it and hands the
// quotient to emit(j, w, q). A denominator of 0 gives 0 (it is replaced by
// (1, 0) for the division and the quotient dropped). Both loops are straight
// runs of selects on computed values, so that they vectorise. f and F are
// the lines' frequencies and force, read ahead of the loops.
template <class Line, class Emit>
void solve_lines(Index count, const float* f, const float* F, Line line, Emit emit) {
  constexpr Index kBlock = 256;
  float omega[kBlock];
  double den_re[kBlock], den_im[kBlock], zero[kBlock];
  for (Index first = 0; first < count; first += kBlock) {
    const Index size = count - first < kBlock ? count - first : kBlock;
    // The division's latency keeps the loads from running ahead: fetch the
    // next block's lines and force while this one is solved.
    if (const Index next = first + kBlock; next < count) {
      const Index ahead = count - next < kBlock ? count - next : kBlock;
      for (Index j = 0; j < ahead; j += 16) __builtin_prefetch(f + next + j);
      for (Index j = 0; j < 2 * ahead; j += 16) __builtin_prefetch(F + 2 * next + j);
    }
    for (Index j = 0; j < size; ++j) {
      float w;
      double re, im;
      line(first + j, w, re, im);
      // Both parts 0: a sum of magnitudes is 0 only then.
      const double magnitude = std::fabs(re) + std::fabs(im);
      omega[j] = w;
      den_re[j] = magnitude == 0.0 ? 1.0 : re;
      den_im[j] = im;
      zero[j] = magnitude;
    }
    for (Index j = 0; j < size; ++j) {
      const cplx_t q = divide_by(pair_at(F, first + j), den_re[j], den_im[j]);
      const bool singular = zero[j] == 0.0;
      emit(first + j, omega[j], cplx_t{singular ? 0.0f : q.re, singular ? 0.0f : q.im});
    }
  }
}

// Displacement, velocity and/or acceleration of one mode at count frequencies.
// A free undamped mass (k = 0) at w = 0 has no finite displacement or
// velocity (0 is written for them); its acceleration there is the limit F/m.
template <bool Structural, bool Disp, bool Vel, bool Acc>
void response_loop(Mode mode, Index count, const float* f, const float* F, float* disp, float* vel, float* acc) {
  const bool undamped = mode.c == 0.0f && (!Structural || mode.d == 0.0f);
  const double stand_in = undamped ? stand_in_damping(kStandInDampingRatio, mode.m, mode.k) : 0.0;
  const double resonance_mark = resonance_value(undamped);
  const double m = mode.m, k = mode.k, c = mode.c, d = mode.d;
  const bool free_mass = undamped && mode.k == 0.0f && mode.m != 0.0f;
  // The w of the line at which the free mass's limit applies (a NaN, which
  // no w equals, for any other mode).
  const float free_line = static_cast<float>(resonance_value(free_mass));
  const float inverse_mass = free_mass ? 1.0f / mode.m : 0.0f;
  solve_lines(
      count, f, F,
      [=](Index j, float& w, double& r, double& s) {
        w = f[j] * kTwoPi;
        const double wd = w;
        r = residual(mode.k - mode.m * w * w, k - m * wd * wd);
        s = c * wd;
        if constexpr (Structural) s = s + d;
        s = r == resonance_mark ? stand_in * wd : s;
      },
      [=](Index j, float w, cplx_t h) {
        if constexpr (Disp) set_pair(disp, j, h);
        if constexpr (Vel) set_pair(vel, j, cplx_t{-(w * h.im), w * h.re});
        if constexpr (Acc) {
          const float w2 = w * w;
          const cplx_t limit = pair_at(F, j);
          const bool free = w == free_line;
          set_pair(acc, j,
                   cplx_t{free ? limit.re * inverse_mass : -(w2 * h.re), free ? limit.im * inverse_mass : -(w2 * h.im)});
        }
      });
}

template <bool Structural>
void response(Mode mode, int nf, const float* f, const float* F, int selector, float* disp, float* vel,
              float* acc) {
  if (nf < 0) return;
  const Index count = static_cast<Index>(nf) + 1;
  switch (selector) {
    case 1: response_loop<Structural, true, false, false>(mode, count, f, F, disp, vel, acc); break;
    case 2: response_loop<Structural, false, true, false>(mode, count, f, F, disp, vel, acc); break;
    case 3: response_loop<Structural, false, false, true>(mode, count, f, F, disp, vel, acc); break;
    case 4: response_loop<Structural, true, true, false>(mode, count, f, F, disp, vel, acc); break;
    case 5: response_loop<Structural, false, true, true>(mode, count, f, F, disp, vel, acc); break;
    case 6: response_loop<Structural, true, false, true>(mode, count, f, F, disp, vel, acc); break;
    case kAllOutputs: response_loop<Structural, true, true, true>(mode, count, f, F, disp, vel, acc); break;
    default: break;
  }
}

// The acceleration written as F / ((m - k/w^2) - i (damping)/w), well
// conditioned at low frequency.
template <bool Structural>
void acceleration(Mode mode, int nf, const float* f, const float* F, int selector, float* acc) {
  if (nf < 0 || selector != kAcceleration) return;
  const bool undamped = mode.c == 0.0f && (!Structural || mode.d == 0.0f);
  const double stand_in = undamped ? stand_in_damping(kStandInDampingRatio, mode.m, mode.k) : 0.0;
  const double resonance_mark = resonance_value(undamped);
  const double m = mode.m, k = mode.k, c = mode.c, d = mode.d;
  solve_lines(
      static_cast<Index>(nf) + 1, f, F,
      [=](Index j, float& w, double& a, double& b) {
        w = f[j] * kTwoPi;
        w = w <= kLowestOmega ? kLowestOmega : w;
        const double wd = w;
        const double r = residual(mode.m * w * w - mode.k, m * wd * wd - k);
        a = r / (wd * wd);
        if constexpr (Structural) b = -((d / wd + c) / wd);
        else b = -c / wd;
        b = r == resonance_mark ? -stand_in / wd : b;
      },
      [=](Index j, float, cplx_t q) { set_pair(acc, j, q); });
}

// Per mode i: the selected response, written at complex element
// i * (nf + 1) of out. Each mode has its own frequency list and force of
// nf + 1 values.
template <bool Structural>
void response_list(int nmodes, const float* m, const float* c, const float* d, const float* k, int nf,
                   const float* f, const float* F, int option, float* out) {
  if (nf < 0 || nmodes < 1 || option < kDisplacement || option > kAcceleration) return;
  const Index count = static_cast<Index>(nf) + 1;
  for (Index i = 0; i < nmodes; ++i) {
    const Mode mode{m[i], c[i], Structural ? d[i] : 0.0f, k[i]};
    const float* fi = f + i * count;
    const float* Fi = F + 2 * i * count;
    float* o = out + 2 * i * count;
    if (option == kAcceleration) acceleration<Structural>(mode, nf, fi, Fi, kAcceleration, o);
    else response<Structural>(mode, nf, fi, Fi, option, o, o, o);
  }
}

}  // namespace

extern "C" {

// The work array is no longer needed (each mode is written in place) and is
// left untouched.
void DUMFRVD(const int* nmodes, const float* m, const float* c, const float* k, const int* nf, const float* f,
             const float* F, const int* option, float* out, float*, int* status) {
  *status = vorsk::status::kOk;
  run_vectorised([&] { response_list<false>(*nmodes, m, c, nullptr, k, *nf, f, F, *option, out); });
}

void DUMFRSD(const int* nmodes, const float* m, const float* c, const float* d, const float* k, const int* nf,
             const float* f, const float* F, const int* option, float* out, float*, int* status) {
  *status = vorsk::status::kOk;
  run_vectorised([&] { response_list<true>(*nmodes, m, c, d, k, *nf, f, F, *option, out); });
}

void DUMFRV1(const float* m, const float* c, const float* k, const int* nf, const float* f, const float* F,
             const int* selector, float* disp, float* vel, float* acc, int* status) {
  *status = vorsk::status::kOk;
  run_vectorised([&] { response<false>(Mode{*m, *c, 0.0f, *k}, *nf, f, F, *selector, disp, vel, acc); });
}

void DUMFRS1(const float* m, const float* c, const float* d, const float* k, const int* nf, const float* f,
             const float* F, const int* selector, float* disp, float* vel, float* acc, int* status) {
  *status = vorsk::status::kOk;
  run_vectorised([&] { response<true>(Mode{*m, *c, *d, *k}, *nf, f, F, *selector, disp, vel, acc); });
}

void DUMFRVA(const float* m, const float* c, const float* k, const int* nf, const float* f, const float* F,
             const int* selector, float*, float*, float* acc, int* status) {
  *status = vorsk::status::kOk;
  run_vectorised([&] { acceleration<false>(Mode{*m, *c, 0.0f, *k}, *nf, f, F, *selector, acc); });
}

void DUMFRSA(const float* m, const float* c, const float* d, const float* k, const int* nf, const float* f,
             const float* F, const int* selector, float*, float*, float* acc, int* status) {
  *status = vorsk::status::kOk;
  run_vectorised([&] { acceleration<true>(Mode{*m, *c, *d, *k}, *nf, f, F, *selector, acc); });
}

void DUMFRF1(const int* option, const float* F, const float* m, const float* k, const float* c, const float* w,
             float* H, int* status) {
  *status = vorsk::status::kOk;
  const float omega = *w;
  const double wd = omega;
  const double r = residual(*k - omega * *m * omega, *k - wd * *m * wd);
  double s = wd * *c;
  if (r == 0.0 && *c == 0.0f) s = stand_in_damping(kSingleLineStandInDampingRatio, *m, *k) * wd;
  cplx_t h{0.0f, 0.0f};
  if (r != 0.0 || s != 0.0) h = divide_by(cplx_t{*F, 0.0f}, r, s);
  if (*option == 1) h.im = -h.im;
  set_pair(H, 0, h);
}

}  // extern "C"
