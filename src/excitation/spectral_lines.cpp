// Spectral lines: a function's frequency list completed by the natural
// frequencies of the event's active modes and refined by extra points in
// every interval, the values at the new frequencies interpolated.
#include <algorithm>
#include <cmath>
#include <span>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;
using vorsk::control::kRecordInts;
using vorsk::control::kRecordReals;

namespace {

constexpr const char* kRoutine = "EVNADSP";
constexpr int kNormalModes = 14;
// Lines closer than this to the previous merged point (Hz), or closer than
// the relative distance to their own frequency, are not inserted.
constexpr float kLineGap = 0.001f;
constexpr float kLineRelativeGap = 1e-5f;
// The largest single-precision value below 1000: an interval of d Hz takes
// floor(kPointsPerHz * d) - 1 extra points.
constexpr float kPointsPerHz = 999.99994f;

// One value array (complex pairs) of the caller, in and out.
struct Values {
  float* data;
  float* merged = nullptr;  // work block of 2 N words
};

int own(int code, int* status) {
  const int kind = st::kOwnCode;
  report_routine_error(kRoutine, &kind, &code, status);
  return code;
}

int callee(int code, int* status) {
  const int kind = st::kCalleeCode;
  report_routine_error(kRoutine, &kind, &code, status);
  return code;
}

void copy_pair(const float* from, long i, float* to, long j) {
  to[2 * j] = from[2 * i];
  to[2 * j + 1] = from[2 * i + 1];
}

// Merges, refines and writes out; returns 0 or the reported code.
int insert_lines(const int* flag, const int* event, const float* x_in, int* counter, float* x_out,
                 std::span<Values> arrays, int n_in, int e, int capacity, int* out_count, int scheme, int* status) {
  *status = st::kOk;
  vorsk::store::WorkBlocks blocks;
  if (*counter < 0) return own(st::kSpectralLines, status);

  int fields[2] = {};  // 7 and 24
  {
    const int mode = 10, sub = 3, one = 1, seven = 7, twenty_four = 24;
    int code = 0;
    EVNINFO(flag, &mode, event, &sub, &seven, &one, &fields[0], &code);
    if (code == 0) EVNINFO(flag, &mode, event, &sub, &twenty_four, &one, &fields[1], &code);
    if (code != 0) return callee(code, status);
  }
  const int lines = fields[0];
  const int records = fields[1];
  if (lines < 0 || records < lines || n_in < 1 || e < 0) return own(st::kSpectralLines, status);
  const long total = static_cast<long>(lines) + n_in;
  if ((total - 1) * e + total != capacity) return own(st::kSpectralLines, status);
  // The input must ascend: a descending pair would move the output backwards.
  for (int i = 0; i < n_in; ++i) {
    if (!std::isfinite(x_in[i]) || (i > 0 && x_in[i] < x_in[i - 1])) return own(st::kSpectralLines, status);
  }

  float* line = blocks.take(lines + 1);
  float* merged_x = line != nullptr ? blocks.take(total) : nullptr;
  bool taken = merged_x != nullptr;
  for (Values& v : arrays) {
    if (taken) v.merged = blocks.take(2 * total);
    taken = taken && v.merged != nullptr;
  }
  if (!taken) return own(st::kWorkStoreExhausted, status);

  int collected = 0;
  for (int k = 1; k <= records; ++k) {
    int ints[kRecordInts];
    float reals[kRecordReals];
    int code = 0;
    EVNLOAD(flag, &kNormalModes, event, &k, ints, reals, &code);
    if (code != 0) return callee(code, status);
    if (ints[0] != 1 || ints[1] != 2) continue;
    if (collected == lines || !std::isfinite(reals[0])) return own(st::kSpectralLines, status);
    line[collected++] = reals[0];
  }
  if (collected != lines) return own(st::kSpectralLines, status);
  // The order in which the file lists its modes says nothing of their
  // frequencies: the merge takes the lines from the lowest up.
  std::sort(line, line + collected);

  // Merge the input points and the lines.
  const float low = x_in[0];
  const float high = x_in[n_in - 1];
  long j = 0, m = 0, merged = 0;
  for (long step = 0; step < total; ++step) {
    if (j < n_in && (m >= lines || x_in[j] <= line[m])) {
      merged_x[merged] = x_in[j];
      for (Values& v : arrays) copy_pair(v.data, j, v.merged, merged);
      ++merged;
      ++j;
      continue;
    }
    const float f = line[m++];
    if (f < low || f > high) continue;
    const float d = f - merged_x[merged - 1];
    if (d < 0.0f) return own(st::kSpectralLines, status);
    if (d < kLineGap || d / f < kLineRelativeGap) continue;
    // An accepted line lies above the last input point taken and below the next.
    if (j < 1 || j >= n_in) return own(st::kSpectralLines, status);
    merged_x[merged] = f;
    for (Values& v : arrays) {
      const int one = 1;
      int code = 0;
      DULINT5(&x_in[j - 1], &x_in[j], &v.data[2 * (j - 1)], &v.data[2 * j], &f, &v.merged[2 * merged], &one,
              &scheme, &code);
      if (code != 0) return callee(code, status);
    }
    ++merged;
  }

  // Refine every interval into the caller's arrays.
  long at = 0;  // output points written
  x_out[0] = merged_x[0];
  for (Values& v : arrays) copy_pair(v.merged, 0, v.data, 0);
  at = 1;
  const bool linear_scheme = scheme == 2 || scheme == 3;
  for (long i = 1; i < merged; ++i) {
    const float left = merged_x[i - 1];
    const float right = merged_x[i];
    const float d = right - left;
    const float scaled = kPointsPerHz * d;
    const int extra = scaled >= static_cast<float>(e) + 1.0f ? e : static_cast<int>(std::floor(scaled)) - 1;
    if (extra > 0) {
      if (d >= 1.0f && left > 0.0f && !linear_scheme) {
        const double origin = std::log10(static_cast<double>(left));
        const double q = (std::log10(static_cast<double>(right)) - origin) / (extra + 1);
        for (int s = 1; s <= extra; ++s) {
          float x = static_cast<float>(std::pow(10.0, origin + s * q));
          if (x < x_out[at + s - 2]) x = x_out[at + s - 2];
          if (x > right) x = right;
          x_out[at + s - 1] = x;
        }
      } else {
        for (int s = 1; s <= extra; ++s) x_out[at + s - 1] = left + static_cast<float>(s) * d / static_cast<float>(extra + 1);
      }
      for (Values& v : arrays) {
        float* out = &v.data[2 * at];
        int code = 0;
        if (left < low || right > high) {
          const int type = vorsk::kernels::kComplexSingle;
          DUAZERO(nullptr, nullptr, out, nullptr, &extra, &type, &code);
        } else {
          DULINT5(&left, &right, &v.merged[2 * (i - 1)], &v.merged[2 * i], &x_out[at], out, &extra, &scheme, &code);
        }
        if (code != 0) return callee(code, status);
      }
      at += extra;
    } else if (extra < 0) {
      // Points less than about 0.001 apart: the later replaces the earlier.
      --at;
    }
    x_out[at] = right;
    for (Values& v : arrays) copy_pair(v.merged, i, v.data, at);
    ++at;
  }
  *out_count = static_cast<int>(at);
  *counter += 1;
  return st::kOk;
}

}  // namespace

extern "C" {

void EVNADSP(const int* flag, const int* event, const float* x_in, int* counter, float* x_out, float* values,
             const int* n_in, const int* e, const int* capacity, int* out_count, const int* scheme, int* status) {
  Values arrays[1] = {{values}};
  insert_lines(flag, event, x_in, counter, x_out, arrays, *n_in, *e, *capacity, out_count, *scheme, status);
}

void EVNADSP2(const int* flag, const int* event, const float* x_in, int* counter, float* x_out, float* values,
              float* values2, const int* n_in, const int* e, const int* capacity, int* out_count, const int* scheme,
              int* status) {
  Values arrays[2] = {{values}, {values2}};
  insert_lines(flag, event, x_in, counter, x_out, arrays, *n_in, *e, *capacity, out_count, *scheme, status);
}

}  // extern "C"
