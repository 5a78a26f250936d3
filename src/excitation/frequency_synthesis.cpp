// Frequency excitation: one complex spectrum per excitation record, read from
// its function (or a constant), scaled by the record's factor and turned by
// its phase, on the event's frequency list.
#include <cmath>
#include <numbers>

#include "base/base.hpp"
#include "excitation/excitation.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation;

namespace {

// Routine name passed to report_routine_error when synthesis fails.
constexpr const char* kRoutine = "EVNSYNF";

// The first record of the event with a function, in synthesis order.
int first_function(const int* flag, int event, const std::array<Group, 4>& groups, ExcitationRecord& r,
                   bool& found) {
  // Records are scanned group by group in the same order the synthesis loop writes them. A load
  // error is returned at once; when no record has a function, found stays false and the result is
  // still kOk.
  found = false;
  for (const Group& g : groups) {
    for (int k = 1; k <= g.count; ++k) {
      if (const int code = load_record(flag, event, g.quantity, k, r); code != 0) return code;
      if (r.has_function()) {
        found = true;
        return st::kOk;
      }
    }
  }
  return st::kOk;
}

int synthesise(const int* flag, int* memory, int event, int e) {
  Synthesis s(flag, memory, event);
  if (const int code = s.open(e, false); code != 0) return code;
  const auto groups = s.groups();
  ExcitationRecord r;
  bool found = false;
  if (const int code = first_function(flag, event, groups, r, found); code != 0) return code;
  // Settling takes the first function record, or nullptr when every record is a constant.
  if (const int code = s.settle(found ? &r : nullptr); code != 0) return code;

  const int type = vorsk::kernels::kComplexSingle;
  for (const Group& g : groups) {
    for (int k = 1; k <= g.count; ++k) {
      if (const int code = load_record(flag, event, g.quantity, k, r); code != 0) return code;
      const float scale = r.reals[0];
      // The record's phase is in degrees and is turned into radians, e.g. 90 gives pi/2.
      const float phase = r.reals[1] * std::numbers::pi_v<float> * (1.0f / 180.0f);
      auto column = [&](long first, long n) {
        float* values = s.values();
        if (r.has_function()) {
          if (const int code = s.function(r, first, n, values, false); code != 0) return code;
          const int count = static_cast<int>(n);
          int flag_out = 0;
          // Scaling is skipped for a factor of exactly 1 and rotation for a phase of exactly 0,
          // since either would leave the function's values unchanged.
          if (scale != 1.0f) DUASCAL(nullptr, nullptr, values, nullptr, &count, &type, &scale, &flag_out);
          if (phase != 0.0f) DUAROT(nullptr, nullptr, values, nullptr, &count, &type, &phase, &flag_out);
        } else {
          // A constant record yields one complex value on every line, scale times (cos, sin) of
          // the phase: scale 2 with 90 degrees gives about (0, 2).
          Synthesis::fill(values, n, scale * std::cos(phase), scale * std::sin(phase));
        }
        return s.write(g.matrix, k, first, n, values);
      };
      // A completed synthesis writes all rows as one column; otherwise for_chunks calls the lambda
      // once per chunk, and its first nonzero code ends the record loop.
      if (const int code = s.completed() ? column(1, s.rows()) : s.for_chunks(column); code != 0) return code;
    }
  }
  return st::kOk;
}

}  // namespace

extern "C" {

void EVNSYNF(const int* flag, int* memory, const int* event, const int* e, int* status) {
  *status = st::kOk;
  const int code = synthesise(flag, memory, *event, *e);
  if (code == 0) return;
  // Only these three codes are reported as this routine's own; every other code is reported as its
  // callee's.
  const bool own = code == st::kInvalid || code == st::kWorkStoreExhausted || code == st::kNegativeAbscissaInternal;
  const int kind = own ? st::kOwnCode : st::kCalleeCode;
  report_routine_error(kRoutine, &kind, &code, status);
}

}  // extern "C"
