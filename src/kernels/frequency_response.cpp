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

// Resonance is a residual stiffness r = k - m w^2 below a fraction of the
// mode's own stiffness |k|: never an absolute value, since the sizes of m and
// k are those the modal file gives (any normalisation of the modes, any unit
// system) while the response m, k and F give is the same for all of them.
// Near resonance the single-precision r is the difference of two nearly equal
// roundings, its error some 1e-7 of k: the list kernels' fraction of 1e-10 lies
// below it (only an exact 0 counts), the single-line kernel's of 1e-5 (a line
// within 5e-6 of the natural frequency) above it. Without any damping the
// artificial damping used at resonance is the factor times sqrt(m k) w, which
// scales with the mode as k does.
constexpr float kResonance = 1e-10f;
constexpr float kArtificialDamping = 2e-10f;
constexpr float kSingleLineResonance = 1e-5f;
constexpr float kSingleLineArtificialDamping = 2e-5f;

// Lowest angular frequency of the acceleration form.
constexpr float kLowestOmega = 1e-6f;

// The residual stiffness at which the artificial damping applies: 0 for an
// undamped mode, otherwise a NaN, which no residual equals. (A loop-invariant
// bool in the per-line condition would keep the loop from vectorising.)
inline float resonance_value(bool undamped) { return undamped ? 0.0f : std::numeric_limits<float>::quiet_NaN(); }

struct Mode {
  float m, c, d, k;
};

// F / (re + i im) as F conj(D) / |D|^2 in double precision: one division,
// and for single-precision operands neither |D|^2 nor the products can
// overflow or underflow, so the scaling of Smith's method is not needed.
inline cplx_t divide_by(cplx_t f, float re, float im) {
  const double dr = re, di = im;
  const double inv = 1.0 / (dr * dr + di * di);
  const double qr = (f.re * dr + f.im * di) * inv;
  const double qi = (f.im * dr - f.re * di) * inv;
  return {static_cast<float>(qr), static_cast<float>(qi)};
}

// Runs the lines of one mode in blocks of two loops: the first forms, in
// single precision, w and the denominator re + i im of each line
// (line(j, w, re, im)); the second divides the force by it and hands the
// quotient to emit(j, w, q). A denominator of 0 gives 0 (it is replaced by
// (1, 0) for the division and the quotient dropped). Both loops are straight
// runs of selects on computed values, so that they vectorise. f and F are
// the lines' frequencies and force, read ahead of the loops.
template <class Line, class Emit>
void solve_lines(Index count, const float* f, const float* F, Line line, Emit emit) {
  constexpr Index kBlock = 256;
  float omega[kBlock], den_re[kBlock], den_im[kBlock], zero[kBlock];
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
      float w, re, im;
      line(first + j, w, re, im);
      // Both parts 0: a sum of magnitudes is 0 only then.
      const float magnitude = std::fabs(re) + std::fabs(im);
      omega[j] = w;
      den_re[j] = magnitude == 0.0f ? 1.0f : re;
      den_im[j] = im;
      zero[j] = magnitude;
    }
    for (Index j = 0; j < size; ++j) {
      const cplx_t q = divide_by(pair_at(F, first + j), den_re[j], den_im[j]);
      const bool singular = zero[j] == 0.0f;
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
  const float artificial = undamped ? kArtificialDamping * std::sqrt(mode.m * mode.k) : 0.0f;
  const float resonance_mark = resonance_value(undamped);
  const bool free_mass = undamped && mode.k == 0.0f && mode.m != 0.0f;
  // The w of the line at which the free mass's limit applies (a NaN, which
  // no w equals, for any other mode).
  const float free_line = resonance_value(free_mass);
  const float inverse_mass = free_mass ? 1.0f / mode.m : 0.0f;
  const float band = kResonance * std::fabs(mode.k);
  solve_lines(
      count, f, F,
      [=](Index j, float& w, float& r, float& s) {
        w = f[j] * kTwoPi;
        r = mode.k - mode.m * w * w;
        r = std::fabs(r) < band ? 0.0f : r;
        s = mode.c * w;
        if constexpr (Structural) s = s + mode.d;
        const float s_artificial = artificial * w;
        s = r == resonance_mark ? s_artificial : s;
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
  const float artificial = undamped ? kArtificialDamping * std::sqrt(mode.k * mode.m) : 0.0f;
  const float resonance_mark = resonance_value(undamped);
  const float band = kResonance * std::fabs(mode.k);
  solve_lines(
      static_cast<Index>(nf) + 1, f, F,
      [=](Index j, float& w, float& a, float& b) {
        w = f[j] * kTwoPi;
        w = w <= kLowestOmega ? kLowestOmega : w;
        float r = mode.m * w * w - mode.k;
        r = std::fabs(r) < band ? 0.0f : r;
        a = r / (w * w);
        if constexpr (Structural) b = -((mode.d / w + mode.c) / w);
        else b = -mode.c / w;
        const float b_artificial = -artificial / w;
        b = a == resonance_mark ? b_artificial : b;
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
  float r = *k - omega * *m * omega;
  if (std::fabs(r) < kSingleLineResonance * std::fabs(*k)) r = 0.0f;
  float s = omega * *c;
  if (r == 0.0f && *c == 0.0f) s = kSingleLineArtificialDamping * std::sqrt(*m * *k) * omega;
  cplx_t h{0.0f, 0.0f};
  if (r != 0.0f || s != 0.0f) h = divide(cplx_t{*F, 0.0f}, cplx_t{r, s});
  if (*option == 1) h.im = -h.im;
  set_pair(H, 0, h);
}

}  // extern "C"
