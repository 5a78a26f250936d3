// Unit input of transfer functions (a unit force) and transmissibility (a
// unit enforced motion): the store's matrices, the frequency list (a sweep
// completed with the natural frequencies, or the selected point's frequency)
// and the unit values; for a motion also its other two quantities.
#include <algorithm>
#include <cstdint>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "kernels/kernels.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation::modal;

namespace {

constexpr int kComplex = vorsk::kernels::kComplexSingle;
constexpr int kReal = vorsk::kernels::kRealSingle;
// Matrix numbers in the store: column 1 of kAbscissa holds the frequencies, and kForces or one
// motion matrix holds the unit; derive_motions reads the given motion matrix and writes the other
// two.
constexpr int kAbscissa = 100;
constexpr int kForces = 101;
constexpr int kAccelerations = 102;
constexpr int kVelocities = 109;
constexpr int kDisplacements = 110;
constexpr int kComplexDataKind = 5;
constexpr int kFrequencyDomain = 2;
constexpr int kColumnLayout = 2;
constexpr int kAbscissaForm = 0;
constexpr int kUniformForm = 1;

// Evaluation types that use one frequency, read from Xpts_select_resp, instead of a sweep merged
// by EVNADSP.
bool selected_point(int type) { return type == 92 || type == 94; }

// The kind the store is opened with: a random event as -4; a
// response-spectrum event as a frequency-domain one (3), whose matrices the
// modal frequency response writes.
int store_kind(int kind) {
  if (kind == 4) return -4;
  if (kind == 5) return 3;
  return kind;
}

// Writes count values of element type `type` from row `first` of column 1 of matrix `number`, in
// DUHWRIT mode 2, and returns the status DUHWRIT sets.
int write_column(int* memory, int number, int first, int count, int type, const float* values) {
  const int mode = 2, column = 1;
  int status = 0, n = count;
  DUHWRIT(memory, &number, &mode, &column, &first, &n, &type, values, &status);
  return status;
}

// Which motion quantity carries the unit (option field 279).
int motion_matrix(int quantity) {
  // Any value other than 2 or 3, including 0, selects displacements.
  if (quantity == 2) return kVelocities;
  if (quantity == 3) return kAccelerations;
  return kDisplacements;
}

// The other two motion quantities from the one given, in the frequency domain.
int derive_motions(int* memory, int given, int type, float v) {
  // For a selected point the form is uniform with first frequency v and step 1, so row 0 is at v.
  // For a sweep the frequencies come from matrix kAbscissa, and f0 and step are 0.
  const bool uniform = selected_point(type);
  const int form = uniform ? kUniformForm : kAbscissaForm;
  const float f0 = uniform ? v : 0.0f, step = uniform ? 1.0f : 0.0f;
  struct Step {
    bool differentiate;
    int order, from, to;
  };
  Step steps[2];
  // When displacements or accelerations are given, the second step reads the matrix the first step
  // wrote, so the order matters. Given velocities, both steps read velocities.
  if (given == kDisplacements) {
    steps[0] = {true, 0, kDisplacements, kVelocities};
    steps[1] = {true, 1, kVelocities, kAccelerations};
  } else if (given == kAccelerations) {
    steps[0] = {false, 0, kAccelerations, kVelocities};
    steps[1] = {false, 1, kVelocities, kDisplacements};
  } else {
    steps[0] = {true, 1, kVelocities, kAccelerations};
    steps[1] = {false, 1, kVelocities, kDisplacements};
  }
  for (const Step& s : steps) {
    int status = 0;
    auto* routine = s.differentiate ? DUHMDIF : DUHMINT;
    routine(memory, &kFrequencyDomain, &s.order, &kColumnLayout, &s.from, &form, &f0, &step, &kAbscissa, &s.to,
            &status);
    // The first failing status ends the loop, and any later step is not run.
    if (status != 0) return status;
  }
  return st::kOk;
}

void unit_input(int* memory, const int* flag, int event, int type, bool motion, Outcome& out) {
  vorsk::store::WorkBlocks blocks;
  int kind = 0;
  if (out.callee(header_fields(flag, event, 2, 1, &kind)) != 0) return;
  // Only kinds 2 to 5 are accepted. store_kind then maps 4 to -4 and 5 to 3 for DUHOPF1.
  if (kind < 2 || kind > 5) return static_cast<void>(out.own(st::kInvalid));
  Xanalmsk = kind;
  int options[9] = {};  // option fields 271 .. 279
  if (out.callee(option_fields(flag, 271, 9, options)) != 0) return;
  const int e = options[0];
  // Scheme is 2 only when option field 276 is 2; any other value gives 1.
  const int scheme = options[276 - 271] == 2 ? 2 : 1;
  const float f1 = vorsk::float_field(Xiopfld2, 151), f2 = vorsk::float_field(Xiopfld2, 152);
  float v = 0.0f;
  if (selected_point(type)) {
    // The selected point needs both arrays and a non-negative index into Xpts_select_resp.
    if (Xpts_location == nullptr || Xpts_location[0] < 0 || Xpts_select_resp == nullptr)
      return static_cast<void>(out.own(st::kInvalidFunctionPoint));
    v = Xpts_select_resp[Xpts_location[0]];
  }
  int f[24] = {};
  if (out.callee(header_fields(flag, event, 1, 24, f)) != 0) return;
  const int matrix10 = f[19], nm = f[23], lines = f[6], rigid = f[7];
  // For a sweep, rows = (e + 1) * (lines + 1); for example e = 3 and lines = 10 give 44. The
  // product is taken in long so that it can be range-checked before narrowing.
  const long rows = selected_point(type) ? nm : (static_cast<long>(e) + 1) * (static_cast<long>(lines) + 1);
  // The bound keeps count, and count + 1 used as cap, within int.
  if (rows < 0 || rows >= INT32_MAX) return static_cast<void>(out.own(st::kInvalid));
  const int count = static_cast<int>(rows);
  const int given = motion ? motion_matrix(options[279 - 271]) : 0;
  const int zero = 0, one = 1, opened_kind = store_kind(kind), data_kind = kComplexDataKind;
  int keep = 0, status = 0;
  // A force passes 1 in the ninth argument. A motion passes 0 there and sets exactly one of the
  // next three flags, for the matrix that carries the unit.
  DUHOPF1(memory, &zero, &zero, Xhmscrn, Xhmscrf, &keep, &opened_kind, &zero, motion ? &zero : &one,
          given == kDisplacements ? &one : &zero, given == kVelocities ? &one : &zero,
          given == kAccelerations ? &one : &zero, &lines, &rigid, &matrix10, &zero, &data_kind, &count, &status);
  if (out.callee(status) != 0) return;
  const long capacity = rows + 1;
  // There is one slot beyond rows, and values holds (re, im) pairs, so it takes twice the
  // capacity.
  float* values = blocks.take(2 * capacity);
  float* frequencies = blocks.take(capacity);
  float* input = blocks.take(selected_point(type) ? capacity : lines + 2);
  if (values == nullptr || frequencies == nullptr || input == nullptr)
    return static_cast<void>(out.own(st::kWorkStoreExhausted));
  const int unit_matrix = motion ? given : kForces;
  if (selected_point(type)) {
    // Every abscissa row is set to v, but the unit matrix gets a single 1+0i in row 1.
    std::fill_n(frequencies, capacity, v);
    const float unit[2] = {1.0f, 0.0f};
    if (out.callee(write_column(memory, kAbscissa, 1, count + 1, kReal, frequencies)) != 0) return;
    if (out.callee(write_column(memory, unit_matrix, 1, 1, kComplex, unit)) != 0) return;
  } else {
    input[0] = f1;
    input[1] = f2;
    for (int p = 0; p < 2; ++p) {
      // The two input frequencies f1 and f2 start with the unit value 1+0i.
      values[2 * p] = 1.0f;
      values[2 * p + 1] = 0.0f;
    }
    int counter = 0, n_in = 2, merged = 0;
    const int cap = count + 1;
    // EVNADSP fills frequencies and values with at most cap points and reports the count in
    // merged.
    EVNADSP(flag, &event, input, &counter, frequencies, values, &n_in, &e, &cap, &merged, &scheme, &status);
    if (out.callee(status) != 0) return;
    if (merged < cap) {
      // DUHRETY is called only when fewer than cap points were merged.
      DUHRETY(memory, &merged, &status);
      if (out.callee(status) != 0) return;
    }
    for (int p = 0; p < merged; ++p) {
      // Each merged point is overwritten with 1+0i, whatever EVNADSP left in values.
      values[2 * p] = 1.0f;
      values[2 * p + 1] = 0.0f;
    }
    if (out.callee(write_column(memory, kAbscissa, 1, merged, kReal, frequencies)) != 0) return;
    if (out.callee(write_column(memory, unit_matrix, 1, merged, kComplex, values)) != 0) return;
  }
  // The status of the derivation goes to out; a force input ends after its unit column.
  if (motion) out.callee(derive_motions(memory, given, type, v));
}

}  // namespace

extern "C" {

void EVNEXCFRF(const int* context, int* memory, const int* event, const int* evaluation_type, int* status) {
  Outcome out;
  // False selects the unit force, with no derived motions.
  unit_input(memory, context, *event, *evaluation_type, false, out);
  out.finish("EVNEXCFRF", status);
}

void EVNEXCTR(const int* context, int* memory, const int* event, const int* evaluation_type, int* status) {
  Outcome out;
  // True selects the unit motion, including the derived quantities.
  unit_input(memory, context, *event, *evaluation_type, true, out);
  out.finish("EVNEXCTR", status);
}

}  // extern "C"
