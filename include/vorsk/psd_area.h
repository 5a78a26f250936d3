/* libvorsk: the area of a power spectral density over one interval between
 * two of its lines, the rule of the library's RMS values and spectral
 * moments. A host that shows the RMS of a spectral density the library wrote
 * takes it by the same rule: the library's kernels and such a host both call
 * this one inline routine, so their RMS values agree.
 *
 * Frequencies in Hz; the density's values are those it holds (in single
 * precision). Each interval is integrated as a power law between its two
 * lines, S = a1 (f / f1)^b, or as a straight line (the trapezoid); the
 * weight (2 pi f)^e gives the moments of orders 0, 2 and 4. */
#ifndef VORSK_PSD_AREA_H
#define VORSK_PSD_AREA_H

#include <math.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How an interval is integrated. */
enum {
  VORSK_PSD_POWER_LAW_NEAR_FLAT = 0,  /* power law; flat form for |slope| < 1e-20 (the RMS routine) */
  VORSK_PSD_POWER_LAW_EXACT_FLAT = 1, /* power law; flat form for slope == 0 only (the moment routine) */
  VORSK_PSD_LINEAR = 2                /* trapezoid */
};

/* The integral of (2 pi f)^e S(f) df from f1 to f2, S(f1) = s1 and
 * S(f2) = s2, in double. Frequencies are held above a floor so that the
 * logarithms exist; an interval whose frequencies do not increase adds 0. A
 * power law toward an end at 0 (or below) is 0 inside the interval: it adds
 * nothing, whatever the unit of the density. */
static inline double VORSK_psd_interval_area(double f1, double f2, double s1, double s2, int e, int rule) {
  const double least = 1e-40, two_pi = 6.283185307179586;
  if (f2 <= least) {
    f2 = least;
    f1 = 9.999999999999998e-61;
  } else if (f1 <= least) {
    f1 = least;
  }
  double r = f1 / f2;
  if (r <= least) {
    f1 = f2 * least;
    r = least;
  } else if (r >= 1.0) {
    return 0.0; /* frequencies not increasing */
  }
  const double a1 = pow(two_pi * f1, e) * s1;
  const double a2 = pow(two_pi * f2, e) * s2;
  if (rule == VORSK_PSD_LINEAR) return 0.5 * (a1 + a2) * (f2 - f1);
  if (!(a1 > 0.0) || !(a2 > 0.0)) return 0.0;
  double rho = a2 / a1;
  if (!(rho > least)) rho = least;
  const double b = log10(rho) / log10(f2 / f1);
  const int flat = rule == VORSK_PSD_POWER_LAW_NEAR_FLAT ? fabs(b) < 1e-20 : b == 0.0;
  if (b > 0.0) return (f2 - pow(r, b) * f1) * a2 / (b + 1.0);
  if (flat) return (f2 - f1) * a2;
  if (fabs(b + 1.0) >= 1e-20) return (pow(f2 / f1, b) * f2 - f1) * a1 / (b + 1.0);
  return log(f2 / f1) * f1 * a1;
}

#ifdef __cplusplus
}
#endif

#endif
