// Shock kernels: DDAM design accelerations, derivative order of a real spectrum,
// sampled shock pulses.
#include <algorithm>
#include <cmath>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "tarnis/tarnis.h"

namespace vorsk::kernels {

// Returns false when there is no work part or the units query fails; true only when the part
// reports units other than metric.
bool work_part_in_inches() {
  const TARNIS_part_t part = CONTEXT_ask_work_part();
  if (part == 0) return false;
  int units = TARNIS_UNITS_METRIC;
  return PART_ask_units(part, &units) == 0 && units != TARNIS_UNITS_METRIC;
}

}  // namespace vorsk::kernels

namespace {

constexpr float kTwoPiF = 6.2831855f;

// Design-value inputs of the current event.
struct DdamEvent {
  float minimum_g = 0.0f;   // field 13 of header part 4
  int user_factors = 0;     // field 59 of header part 3
  int user_formula = 0;     // field 60 of header part 3
  float c[9] = {};          // option fields 191-199 of option part 2
};

// Reads the event fields in order and stops at the first failure, returning false. The nine
// coefficients are read only when user factors are on; otherwise c stays all zero.
bool read_event(DdamEvent& ev) {
  int status = 0;
  const int header = 10, options = 0, part3 = 3, part4 = 4, opt2 = 2, one = 1, nine = 9;
  const int f13 = 13, f59 = 59, f60 = 60, f191 = 191;
  EVNINFO(Xlcbdb, &header, &Xcurevnt, &part4, &f13, &one, &ev.minimum_g, &status);
  if (status == 0) EVNINFO(Xlcbdb, &header, &Xcurevnt, &part3, &f59, &one, &ev.user_factors, &status);
  if (status == 0 && ev.user_factors != 0) EVNINFO(Xlcbdb, &options, &Xcurevnt, &opt2, &f191, &nine, ev.c, &status);
  if (status == 0) EVNINFO(Xlcbdb, &header, &Xcurevnt, &part3, &f60, &one, &ev.user_formula, &status);
  return status == 0;
}

bool inch_units() { return vorsk::kernels::work_part_in_inches(); }

enum Location { kHull = 1, kDeck = 2, kShellPlating = 3 };

// Direction factors for A and V, or false for a response not valid at the
// location. With user factors the direction is not looked up.
bool direction_factors(bool submarine, int location, int response, int direction, bool user_factors, float& fa,
                       float& fv) {
  struct Row {
    float a[3], v_elastic[3], v_plastic[3];
    bool plastic_allowed;
  };
  static constexpr Row kSurface[3] = {
      {{1.0f, 0.4f, 0.2f}, {1.0f, 0.4f, 0.2f}, {0.5f, 0.2f, 0.1f}, true},   // hull
      {{1.0f, 0.4f, 0.4f}, {1.0f, 0.4f, 0.4f}, {0.5f, 0.2f, 0.2f}, true},   // deck
      {{1.0f, 0.2f, 0.1f}, {1.0f, 0.2f, 0.1f}, {}, false},                  // shell plating
  };
  static constexpr Row kSubmarine[3] = {
      {{1.0f, 1.0f, 0.4f}, {1.0f, 1.0f, 0.4f}, {0.5f, 0.5f, 0.2f}, true},
      {{1.0f, 2.0f, 0.8f}, {1.0f, 2.0f, 0.8f}, {0.5f, 1.0f, 0.4f}, true},
      {{1.0f, 2.0f, 0.8f}, {1.0f, 2.0f, 0.8f}, {}, false},
  };
  // location must be 1 to 3; DUDDAMS folds every other value into hull before calling.
  const Row& row = (submarine ? kSubmarine : kSurface)[location - 1];
  // Response 1 (elastic) is accepted at every location; response 2 (plastic) only in rows whose
  // plastic_allowed is true, so shell plating rejects it.
  if (response != 1 && !(response == 2 && row.plastic_allowed)) return false;
  // fa and fv are left untouched here, because the caller replaces them with c[7] and c[8].
  if (user_factors) return true;
  if (direction < 1 || direction > 3) return false;
  fa = row.a[direction - 1];
  fv = (response == 1 ? row.v_elastic : row.v_plastic)[direction - 1];
  return true;
}

// Base acceleration A (g) and velocity V (in/s) of the ship and location tables.
void base_values(bool submarine, int location, bool user_factors, float W, float& A, float& V) {
  // Example with W = 6: surface_a = 43.5 * 18 / 144 = 5.4375 and surface_v = 18 / 12 = 1.5, so
  // hull gives A = 108.75 and V = 90.
  const float surface_a = (37.5f + W) * (12.0f + W) / ((6.0f + W) * (6.0f + W));
  const float surface_v = (12.0f + W) / (6.0f + W);
  if (submarine) {
    // A submarine with user factors always takes the hull coefficients, whatever the location.
    const int row = user_factors ? kHull : location;
    const float sa = (480.0f + W) / (20.0f + W), sv = (480.0f + W) / (100.0f + W);
    const float ka[3] = {10.4f, 5.2f, 52.0f}, kv[3] = {20.0f, 10.0f, 100.0f};
    A = ka[row - 1] * sa;
    V = kv[row - 1] * sv;
    return;
  }
  if (user_factors && location == kDeck) {
    A = 10.0f * (42.0f + W) / (6.0f + W);
    V = 60.0f * surface_v;
    return;
  }
  if (user_factors && location == kShellPlating) {
    A = 20.0f * surface_a;
    V = 60.0f * surface_v;
    return;
  }
  const float ka[3] = {20.0f, 10.0f, 40.0f}, kv[3] = {60.0f, 30.0f, 120.0f};
  A = ka[location - 1] * surface_a;
  V = kv[location - 1] * surface_v;
}

}  // namespace

extern "C" {

void DUDDAMS(const int* ship, const int* location, const int* response, const int* direction, const int* n,
             const float* M, const float* f, const float* P, float* out, int* flag) {
  *flag = 0;
  DdamEvent ev;
  if (!read_event(ev)) {
    *flag = 1;
    return;
  }
  const bool inch = inch_units();
  const float g = inch ? 386.0f : 9.8044f;
  const float force_factor = inch ? 1.0f : 0.22482014f;
  // 2316 / 6 is 386, so the floor is minimum_g times 386, the same factor that scales A at the
  // line where a is formed.
  const float minimum = ev.minimum_g * 2316.0f * 0.16666667f;
  if (ev.user_formula != 0 && ev.user_formula != 1) {
    *flag = 1;
    return;
  }
  const bool submarine = *ship == 2;
  // Any location other than deck or shell plating is treated as hull, which keeps the table index
  // in range.
  const int where = (*location == kDeck || *location == kShellPlating) ? *location : kHull;
  const float* c = ev.c;
  for (int i = 0; i < *n; ++i) {
    const float W = P[i] * P[i] / M[i] * g * force_factor * 0.001f;
    const float omega = f[i] * kTwoPiF;
    float A = 0.0f, V = 0.0f, fa = 0.0f, fv = 0.0f;
    // Formula 1 takes A, V, fa and fv from the nine coefficients alone, so response and direction
    // are not checked.
    if (ev.user_formula == 1) {
      A = c[0] * (c[1] + W) * (c[2] + W) / ((c[3] + W) * (c[3] + W));
      V = c[4] * (c[5] + W) / (c[6] + W);
      fa = c[7];
      fv = c[8];
    } else {
      if (!direction_factors(submarine, where, *response, *direction, ev.user_factors != 0, fa, fv)) {
        *flag = 1;
        return;
      }
      if (ev.user_factors != 0) {
        fa = c[7];
        fv = c[8];
      }
      base_values(submarine, where, ev.user_factors != 0, W, A, V);
    }
    // The design value is the smaller of the acceleration and velocity limits, then raised to the
    // floor. Example: A = 108.75, fa = 1 gives a = 41977.5; V = 90, fv = 1, f = 10 gives b ≈
    // 5654.9, so design ≈ 5654.9.
    const float a = A * fa * 386.0f;
    const float b = V * fv * omega;
    float design = std::min(a, b);
    if (design < minimum) design = minimum;
    // The 25.4 factor is applied after the floor, so in metric units the floor is scaled as well.
    if (!inch) design *= 25.4f;
    out[i] = design;
  }
}

// d = -1 divides by omega, 0 leaves S unchanged, 1 multiplies by omega, 2 multiplies by omega
// squared, and any other value divides by omega squared.
void DUAORDR(const float* f, float* S, const int* n, const int* d, int* flag) {
  *flag = 0;
  for (int i = 0; i < *n; ++i) {
    const float w = f[i] * kTwoPiF;
    switch (*d) {
      case -1: S[i] /= w; break;
      case 0: break;
      case 1: S[i] *= w; break;
      case 2: S[i] *= w * w; break;
      default: S[i] /= w * w; break;
    }
  }
}

// Fills n samples of a pulse of duration T: type 0 is a half sine, 1 a triangle peaking at T/2,
// and 2 a constant. The amplitude is A[k - 1].
void DUPULSE(const int* type, const float* T, const float* dt, const int* s, const int* n, const float* A,
             const int* k, float* out, int* flag) {
  *flag = 0;
  if (*n < 1) return;
  const float duration = *T, half = *T / 2.0f;
  for (int i = 1; i <= *n; ++i) {
    // The time of sample i is (s + i - 2) * dt. For example, s = 1 puts the first sample at t = 0,
    // and s = 3 puts it at 2 dt.
    const float t = static_cast<float>(*s + i - 2) * *dt;
    if (t > duration) {
      out[i - 1] = 0.0f;
      continue;
    }
    // The check runs only for samples inside the pulse. If every sample lies past T, the output is
    // all zeros with flag 0. A failure leaves earlier samples already written.
    if (*type < 0 || *type > 2 || *k < 1) {
      *flag = 1;
      return;
    }
    const float amplitude = A[*k - 1];
    switch (*type) {
      case 0: out[i - 1] = std::sin(t * 3.1415927f / duration) * amplitude; break;
      case 1: out[i - 1] = (t <= half ? t / half : 2.0f - t / half) * amplitude; break;
      default: out[i - 1] = amplitude; break;
    }
  }
}

}  // extern "C"
