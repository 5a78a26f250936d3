// What the modal stages share: header reads, normal-mode records and their
// response terms, the mode-shape lookup of the modal file, grid reads and
// progress steps.
#include <algorithm>
#include <cmath>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "kernels/kernels.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;

namespace vorsk::excitation::modal {

namespace {

// Datablock whose trailer's second word is compared with the event's mode count.
constexpr int kModesBlock = 60;
// Floor on modal damping, applied when minimum_damping() holds.
constexpr float kMinimumDamping = 1e-5f;
constexpr int kRigidSet = 1;
constexpr int kElasticSet = 2;

// EVNINFO picks what to read from mode and sub; its status is returned unchanged.
int read_range(const int* flag, int mode, int sub, int event, int first, int count, void* out) {
  int status = 0;
  EVNINFO(flag, &mode, &event, &sub, &first, &count, out, &status);
  return status;
}

}  // namespace

int header_fields(const int* flag, int event, int first, int count, int* out) {
  return read_range(flag, 10, 3, event, first, count, out);
}

int header_floats(const int* flag, int event, int first, int count, float* out) {
  return read_range(flag, 10, 4, event, first, count, out);
}

int option_fields(const int* flag, int first, int count, int* out) {
  return read_range(flag, 0, 1, 0, first, count, out);
}

int load_mode(const int* flag, int event, int k, ModeRecord& r) {
  int status = 0;
  EVNLOAD(flag, &kModeTable, &event, &k, r.ints, r.reals, &status);
  return status;
}

// Remapping is on only when the trailer can be read and its mode count differs from nm. Without a
// modal file, or when the trailer read fails, mode numbers are used as record numbers.
void ModeShapes::open(int nm) {
  nm_ = nm;
  remap_ = false;
  int words[7] = {};
  if (Xpfcptr1 != nullptr && OP2_read_datablock_trailer(Xpfcptr1, kModesBlock, words) == 0)
    remap_ = words[1] != nm;
}

// With remapping, the first min(nm, mode_count) entries of the file's mode list are searched and
// the 1-based position is the record. For example, the list {7, 9, 12} maps mode 9 to record 2. A
// mode not in the list gives kModesMissing.
int ModeShapes::record(int mode, int& out) const {
  if (!remap_) {
    out = mode;
    return st::kOk;
  }
  if (Xpfcptr1 == nullptr || Xpfcptr1->mode_numbers == nullptr) return st::kModesMissing;
  const int searched = std::min(nm_, Xpfcptr1->mode_count);
  for (int p = 0; p < searched; ++p) {
    if (Xpfcptr1->mode_numbers[p] == mode) {
      out = p + 1;
      return st::kOk;
    }
  }
  return st::kModesMissing;
}

// One grid is read, as the range grid..grid. A read error gives kModesMissing. An empty result is
// still kOk, with count 0 and the first six values zeroed, so a caller needing six components must
// check count itself.
int read_grid(OP2_file_control_s* control, int record, int code, int grid, float (&values)[16], int& count) {
  const int nodal = 1, type = kernels::kRealSingle;
  int status = 0;
  count = 0;
  DURDOP2(control, &record, &code, &nodal, &grid, &grid, &type, &count, values, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, &status);
  if (status != 0) return st::kModesMissing;
  if (count <= 0) {
    count = 0;
    std::fill(std::begin(values), std::begin(values) + 6, 0.0f);
  }
  return st::kOk;
}

// True only when qqtave leaves the answer for item 405 at 0.
bool minimum_damping() {
  const int id = 405;
  int answer = 1;
  qqtave(&id, &answer);
  return answer == 0;
}

namespace {

// Set 1 modes get omega 0 and set 2 modes get 2 pi times their frequency; any other set is
// kInvalid.
int circular_frequency(const ModeRecord& r, float& omega) {
  if (r.set() == kRigidSet) {
    omega = 0.0f;
  } else if (r.set() == kElasticSet) {
    omega = kernels::kTwoPi * r.reals[0];
  } else {
    return st::kInvalid;
  }
  return st::kOk;
}

}  // namespace

// k = omega^2 m, c = 2 m omega zeta and structural d = g k. The floor replaces zeta when zeta +
// g/2 falls below 1e-5, while g still sets d. Example: 1 Hz with m = 2 gives omega 6.283 and k
// 78.96; with zeta 0.01, c is 0.251.
int frequency_terms(const ModeRecord& r, bool minimum, ModeTerms& t) {
  if (const int code = circular_frequency(r, t.omega); code != 0) return code;
  const float zeta = r.reals[4], g = r.reals[5];
  const float zeta_used = minimum && zeta + 0.5f * g < kMinimumDamping ? kMinimumDamping : zeta;
  t.m = r.reals[7];
  t.k = t.omega * t.m * t.omega;
  t.c = t.m * 2.0f * t.omega * zeta_used;
  t.d = g * t.k;
  return st::kOk;
}

// Here g/2 is folded into zeta and d is 0. The damping 2 zeta sqrt(k m) equals 2 zeta m omega, so
// it is 0 for a zero-frequency mode.
int random_terms(const ModeRecord& r, bool minimum, ModeTerms& t) {
  if (const int code = circular_frequency(r, t.omega); code != 0) return code;
  float zeta = r.reals[4] + 0.5f * r.reals[5];
  if (minimum) zeta = std::max(zeta, kMinimumDamping);
  t.m = r.reals[7];
  t.k = t.omega * t.m * t.omega;
  t.c = 2.0f * zeta * std::sqrt(t.k * t.m);
  t.d = 0.0f;
  return st::kOk;
}

void progress_step(int step) {
  TQ_SOLVE_progress_callback_data_s& data = TQ_SOLVE_callback_data;
  // A negative step advances the current step by one.
  data.step = step < 0 ? data.step + 1 : step;
  CALLBACK_call_list(TQ_SOLVE_update_reason, &data);
}

// The size a one-block allocation reports is taken as the free space, and the allocation is
// released by returning to the mark. A failed allocation gives 0.
long free_words() {
  int mark = 0;
  DSTMARK(&mark);
  const int count = 1;
  int size = 0, offset = 0, code = 0;
  DSTALLO(&count, &size, &offset, &code);
  DSTREL(&mark);
  return code == 0 ? size : 0;
}

int query_matrix(int* memory, int number, MatrixInfo& info) {
  int status = 0;
  DUHINFO(memory, &number, &info.exists, &info.type, &info.form, &info.rows, &info.columns, &status);
  // A missing matrix is reset, so its rows and columns read as defaults, not stale values.
  if (info.exists != 1) info = MatrixInfo{};
  return status;
}

int read_sub(int* memory, int number, int first_row, int rows, int first_column, int columns, int type,
             void* values) {
  // Empty ranges return kOk without calling the store.
  if (rows < 1 || columns < 1) return st::kOk;
  int status = 0;
  DUHRESM(memory, &number, &first_row, &rows, &first_column, &columns, &type, values, &status);
  return status;
}

int write_sub(int* memory, int number, int first_row, int rows, int first_column, int columns, int type,
              const void* values) {
  if (rows < 1 || columns < 1) return st::kOk;
  int status = 0;
  DUHWRSM(memory, &number, &first_row, &rows, &first_column, &columns, &type, values, &status);
  return status;
}

bool query_inputs(int* memory, MatrixInfo& forces, MatrixInfo& motions, Outcome& out) {
  if (out.callee(query_matrix(memory, kForceMatrix, forces)) != 0 ||
      out.callee(query_matrix(memory, kAccelerationMatrix, motions)) != 0) {
    return false;
  }
  // One missing input matrix is allowed; both missing is kInvalid.
  if (forces.exists == 0 && motions.exists == 0) {
    out.own(st::kInvalid);
    return false;
  }
  return true;
}

void drop_matrix(int* memory, int number) {
  const int keep = 0;
  int status = 0;
  // The drop's status is ignored, so dropping an absent matrix is not an error.
  DUHKIL(memory, &number, &keep, &status);
}

}  // namespace vorsk::excitation::modal

namespace vorsk::excitation::modal {

void Outcome::finish(const char* name, int* status) const {
  *status = st::kOk;
  // The status is reset first, and an error is reported only for a nonzero code.
  if (code_ != 0) report_routine_error(name, &kind_, &code_, status);
}

}  // namespace vorsk::excitation::modal
