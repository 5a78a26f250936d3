// Numeric intrinsics.
#include <climits>
#include <cmath>
#include <cstring>

#include "toskel/toskel.h"

extern "C" {

int fifiabs(int value) {
  // Negating INT_MIN would overflow, so it is clamped.
  if (value == INT_MIN) return INT_MAX;
  return value < 0 ? -value : value;
}

double fifdabs(double value) { return std::fabs(value); }

double fifdmax1(double a, double b) { return a >= b ? a : b; }

int fifimax1(int a, int b) { return a >= b ? a : b; }

double fifidint(double value) { return std::trunc(value); }

// Follows b's sign bit, so b = -0.0 gives -|a|.
double fifdsign(double a, double b) { return std::signbit(b) ? -std::fabs(a) : std::fabs(a); }

void fiftxas(char* to, int to_length, const char* from, int from_length) {
  if (to == nullptr || to_length <= 0) return;
  // Copies at most the shorter of the two lengths, and nothing when from is null.
  const int n = from == nullptr ? 0 : (from_length < to_length ? from_length : to_length);
  // memmove allows to and from to overlap.
  if (n > 0) std::memmove(to, from, static_cast<size_t>(n));
  // The rest of to is blank-filled, with no NUL added.
  std::memset(to + n, ' ', static_cast<size_t>(to_length - n));
}

}  // extern "C"
