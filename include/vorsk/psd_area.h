/* libvorsk: the area of a power spectral density over one interval between
 * two of its lines, the rule of the library's RMS values and spectral
 * moments. A host that shows the RMS of a spectral density the library wrote
 * takes it by the same rule: the library's kernels and such a host both call
 * this one routine, so their RMS values agree.
 *
 * Frequencies in Hz; the density's values are those it holds (in single
 * precision). Each interval is integrated as a power law between its two
 * lines, S(f) = S(f1) (f / f1)^slope (a straight line on log-log axes), or as
 * a straight line on linear axes (the trapezoid); the weight (2 pi f)^e gives
 * the moments of orders 0, 2 and 4 (e = 0, 2, 4). */
#ifndef VORSK_PSD_AREA_H
#define VORSK_PSD_AREA_H

#ifdef __cplusplus
extern "C" {
#endif

/* The integration rule of an interval. The two power-law rules differ only
 * in where they take a density as flat (slope 0): the RMS values take a
 * log-log slope below 1e-20 in size as flat, the spectral moments only a
 * slope of exactly 0. */
enum {
  VORSK_PSD_POWER_LAW_NEAR_FLAT = 0,  /* power law, flat below a slope of 1e-20: RMS values */
  VORSK_PSD_POWER_LAW_EXACT_FLAT = 1, /* power law, flat at slope 0 only: spectral moments */
  VORSK_PSD_LINEAR = 2                /* straight line on linear axes: the trapezoid */
};

/* The integral of (2 pi f)^weight_exponent S(f) df from frequency1 to
 * frequency2, where S(frequency1) = density1 and S(frequency2) = density2, by
 * `rule` (one of VORSK_PSD_*), in double. Frequencies are held above a least
 * frequency (1e-40 Hz) so that their logarithms exist; an interval whose
 * frequencies do not increase adds 0. A power law toward an end where the
 * weighted density is 0 (or below) is 0 inside the interval: it adds
 * nothing, whatever the unit of the density. */
double VORSK_psd_interval_area(double frequency1, double frequency2, double density1, double density2,
                               int weight_exponent, int rule);

#ifdef __cplusplus
}
#endif

#endif
