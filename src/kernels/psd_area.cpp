// The area of a power spectral density over one interval between two of its
// lines (vorsk/psd_area.h): the rule of the library's RMS values and spectral
// moments, which a host takes through the same exported routine.
#include "vorsk/psd_area.h"

#include <cmath>

namespace {

// Frequencies, ratios of frequencies and ratios of weighted densities are
// held above this value, so that their logarithms exist.
constexpr double kLeast = 1e-40;
// An interval that ends at or below the least frequency is taken from
// 1e-20 of it to it: its lower end is the least frequency times 1e-20, as
// formed in double (9.999999999999998e-61, one unit of the last place below
// 1e-60).
constexpr double kBelowLeast = kLeast * 1e-20;
// Log-log slopes nearer than this to 0 (VORSK_PSD_POWER_LAW_NEAR_FLAT) or to
// -1 take the closed forms of those slopes.
constexpr double kSlopeTolerance = 1e-20;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

extern "C" double VORSK_psd_interval_area(double frequency1, double frequency2, double density1, double density2,
                                          int weight_exponent, int rule) {
  double lower = frequency1, upper = frequency2;
  if (upper <= kLeast) {
    upper = kLeast;
    lower = kBelowLeast;
  } else if (lower <= kLeast) {
    lower = kLeast;
  }
  double frequency_ratio = lower / upper;
  if (frequency_ratio <= kLeast) {
    lower = upper * kLeast;
    frequency_ratio = kLeast;
  } else if (frequency_ratio >= 1.0) {
    return 0.0;  // frequencies not increasing
  }
  // The weighted density (2 pi f)^e S(f) at the two ends.
  const double at_lower = std::pow(kTwoPi * lower, weight_exponent) * density1;
  const double at_upper = std::pow(kTwoPi * upper, weight_exponent) * density2;
  if (rule == VORSK_PSD_LINEAR) return 0.5 * (at_lower + at_upper) * (upper - lower);
  if (!(at_lower > 0.0) || !(at_upper > 0.0)) return 0.0;
  double density_ratio = at_upper / at_lower;
  if (!(density_ratio > kLeast)) density_ratio = kLeast;
  // The power law's exponent: at_upper = at_lower (upper / lower)^slope.
  const double slope = std::log10(density_ratio) / std::log10(upper / lower);
  const bool flat = rule == VORSK_PSD_POWER_LAW_NEAR_FLAT ? std::fabs(slope) < kSlopeTolerance : slope == 0.0;
  if (slope > 0.0) return (upper - std::pow(frequency_ratio, slope) * lower) * at_upper / (slope + 1.0);
  if (flat) return (upper - lower) * at_upper;
  if (std::fabs(slope + 1.0) >= kSlopeTolerance)
    return (std::pow(upper / lower, slope) * upper - lower) * at_lower / (slope + 1.0);
  return std::log(upper / lower) * lower * at_lower;  // slope -1: the integral of 1/f
}
