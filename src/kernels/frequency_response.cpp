// Modal frequency-response kernels: the steady-state complex response of
// m q'' + (damping) q' + k q = F to a harmonic modal force, per mode over a
// list of frequencies, and for one mode at one angular frequency.
//
// The per-frequency loops are branch-free (selects) over contiguous arrays,
// with the output selection hoisted out of the loop, so that they vectorise.
#include <cmath>

#include "control/status.hpp"
#include "kernels/kernels.hpp"

namespace {

using namespace vorsk::kernels;
using Index = std::ptrdiff_t;

// Output selectors and list options.
constexpr int kDisplacement = 1;
constexpr int kVelocity = 2;
constexpr int kAcceleration = 3;
constexpr int kAllOutputs = 7;

// Residual stiffness below this counts as resonance; the artificial damping
// used there without any damping is this factor times sqrt(m k) w.
constexpr float kResonance = 1e-10f;
constexpr float kArtificialDamping = 2e-10f;

// Lowest angular frequency of the acceleration form.
constexpr float kLowestOmega = 1e-6f;

struct Mode {
  float m, c, d, k;
};

// Displacement, velocity and/or acceleration of one mode at count frequencies.
template <bool Structural, bool Disp, bool Vel, bool Acc>
void response_loop(Mode mode, Index count, const float* f, const float* F, float* disp, float* vel, float* acc) {
  const bool undamped = mode.c == 0.0f && (!Structural || mode.d == 0.0f);
  const float artificial = undamped ? kArtificialDamping * std::sqrt(mode.m * mode.k) : 0.0f;
  for (Index j = 0; j < count; ++j) {
    const float w = f[j] * kTwoPi;
    float r = mode.k - mode.m * w * w;
    r = std::fabs(r) < kResonance ? 0.0f : r;
    float s = mode.c * w;
    if constexpr (Structural) s = s + mode.d;
    const float s_artificial = artificial * w;
    s = (r == 0.0f) & undamped ? s_artificial : s;
    const cplx_t q = divide(pair_at(F, j), cplx_t{r, s});
    const bool singular = (r == 0.0f) & (s == 0.0f);
    const cplx_t h{singular ? 0.0f : q.re, singular ? 0.0f : q.im};
    if constexpr (Disp) set_pair(disp, j, h);
    if constexpr (Vel) set_pair(vel, j, cplx_t{-(w * h.im), w * h.re});
    if constexpr (Acc) {
      const float w2 = w * w;
      set_pair(acc, j, cplx_t{-(w2 * h.re), -(w2 * h.im)});
    }
  }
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
  const Index count = static_cast<Index>(nf) + 1;
  const bool undamped = mode.c == 0.0f && (!Structural || mode.d == 0.0f);
  const float artificial = undamped ? kArtificialDamping * std::sqrt(mode.k * mode.m) : 0.0f;
  for (Index j = 0; j < count; ++j) {
    float w = f[j] * kTwoPi;
    w = w <= kLowestOmega ? kLowestOmega : w;
    float r = mode.m * w * w - mode.k;
    r = std::fabs(r) < kResonance ? 0.0f : r;
    const float a = r / (w * w);
    float b;
    if constexpr (Structural) b = -((mode.d / w + mode.c) / w);
    else b = -mode.c / w;
    const float b_artificial = -artificial / w;
    b = (a == 0.0f) & undamped ? b_artificial : b;
    const cplx_t q = divide(pair_at(F, j), cplx_t{a, b});
    const bool singular = (a == 0.0f) & (b == 0.0f);
    set_pair(acc, j, cplx_t{singular ? 0.0f : q.re, singular ? 0.0f : q.im});
  }
}

// Per mode i: the selected response into work, then into out at complex
// element i * (nf + 1). Each mode has its own frequency list and force of
// nf + 1 values.
template <bool Structural>
void response_list(int nmodes, const float* m, const float* c, const float* d, const float* k, int nf,
                   const float* f, const float* F, int option, float* out, float* work) {
  if (nf < 0 || nmodes < 1 || option < kDisplacement || option > kAcceleration) return;
  const Index count = static_cast<Index>(nf) + 1;
  for (Index i = 0; i < nmodes; ++i) {
    const Mode mode{m[i], c[i], Structural ? d[i] : 0.0f, k[i]};
    const float* fi = f + i * count;
    const float* Fi = F + 2 * i * count;
    if (option == kAcceleration) acceleration<Structural>(mode, nf, fi, Fi, kAcceleration, work);
    else response<Structural>(mode, nf, fi, Fi, option, work, work, work);
    float* o = out + 2 * i * count;
    for (Index j = 0; j < 2 * count; ++j) o[j] = work[j];
  }
}

}  // namespace

extern "C" {

void DUMFRVD(const int* nmodes, const float* m, const float* c, const float* k, const int* nf, const float* f,
             const float* F, const int* option, float* out, float* work, int* status) {
  *status = vorsk::status::kOk;
  response_list<false>(*nmodes, m, c, nullptr, k, *nf, f, F, *option, out, work);
}

void DUMFRSD(const int* nmodes, const float* m, const float* c, const float* d, const float* k, const int* nf,
             const float* f, const float* F, const int* option, float* out, float* work, int* status) {
  *status = vorsk::status::kOk;
  response_list<true>(*nmodes, m, c, d, k, *nf, f, F, *option, out, work);
}

void DUMFRV1(const float* m, const float* c, const float* k, const int* nf, const float* f, const float* F,
             const int* selector, float* disp, float* vel, float* acc, int* status) {
  *status = vorsk::status::kOk;
  response<false>(Mode{*m, *c, 0.0f, *k}, *nf, f, F, *selector, disp, vel, acc);
}

void DUMFRS1(const float* m, const float* c, const float* d, const float* k, const int* nf, const float* f,
             const float* F, const int* selector, float* disp, float* vel, float* acc, int* status) {
  *status = vorsk::status::kOk;
  response<true>(Mode{*m, *c, *d, *k}, *nf, f, F, *selector, disp, vel, acc);
}

void DUMFRVA(const float* m, const float* c, const float* k, const int* nf, const float* f, const float* F,
             const int* selector, float*, float*, float* acc, int* status) {
  *status = vorsk::status::kOk;
  acceleration<false>(Mode{*m, *c, 0.0f, *k}, *nf, f, F, *selector, acc);
}

void DUMFRSA(const float* m, const float* c, const float* d, const float* k, const int* nf, const float* f,
             const float* F, const int* selector, float*, float*, float* acc, int* status) {
  *status = vorsk::status::kOk;
  acceleration<true>(Mode{*m, *c, *d, *k}, *nf, f, F, *selector, acc);
}

void DUMFRF1(const int* option, const float* F, const float* m, const float* k, const float* c, const float* w,
             float* H, int* status) {
  *status = vorsk::status::kOk;
  const float omega = *w;
  float r = *k - omega * *m * omega;
  if (std::fabs(r) < 1e-5f) r = 0.0f;
  float s = omega * *c;
  if (r == 0.0f && *c == 0.0f) s = 2e-5f * std::sqrt(*m * *k) * omega;
  cplx_t h{0.0f, 0.0f};
  if (r != 0.0f || s != 0.0f) h = divide(cplx_t{*F, 0.0f}, cplx_t{r, s});
  if (*option == 1) h.im = -h.im;
  set_pair(H, 0, h);
}

}  // extern "C"
