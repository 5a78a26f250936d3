/* A host written in C89: it includes the whole C API and takes the RMS of a
 * spectral density by the library's rule, linking the library alone. The
 * areas are known in closed form: a flat density over [10, 20] Hz, and the
 * density 1/f (slope -1 on log-log axes) over [1, 10] Hz, whose area is
 * ln 10. */
#include <stdio.h>

#include "vorsk/vorsk.h"

static int near(double value, double expected) {
  double difference = value - expected;
  if (difference < 0.0) difference = -difference;
  return difference <= 1e-12 * (expected < 0.0 ? -expected : expected);
}

int main(void) {
  const double flat = VORSK_psd_interval_area(10.0, 20.0, 0.5, 0.5, 0, VORSK_PSD_POWER_LAW_NEAR_FLAT);
  const double falling = VORSK_psd_interval_area(1.0, 10.0, 1.0, 0.1, 0, VORSK_PSD_POWER_LAW_EXACT_FLAT);
  const double trapezoid = VORSK_psd_interval_area(1.0, 3.0, 1.0, 2.0, 0, VORSK_PSD_LINEAR);
  const double ln10 = 2.302585092994046;
  if (!near(flat, 5.0) || !near(falling, ln10) || !near(trapezoid, 3.0)) {
    fprintf(stderr, "VORSK_psd_interval_area: %.17g, %.17g, %.17g where 5, %.17g, 3\n", flat, falling, trapezoid,
            ln10);
    return 1;
  }
  printf("a C89 host takes the areas of spectral densities from the library\n");
  return 0;
}
