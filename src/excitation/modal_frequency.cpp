// Modal frequency response: the complex response of every active mode to the
// modal force formed from the participation and the excitation spectra, over
// the event's frequencies (or at the selected input point's frequency), and
// the completion of the displacement, velocity and acceleration triples.
#include <algorithm>
#include <span>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "kernels/kernels.hpp"
#include "store/store.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation::modal;

namespace {

constexpr int kComplex = vorsk::kernels::kComplexSingle;
constexpr int kReal = vorsk::kernels::kRealSingle;
constexpr int kAbscissa = 100;
constexpr int kForces = 101;
constexpr int kAccelerations = 102;
constexpr int kVelocities = 109;
constexpr int kDisplacements = 110;
// Modal displacement, velocity and acceleration of the elastic modes (set 2)
// and of the zero-frequency modes (set 1).
constexpr int kElastic[3] = {103, 104, 105};
constexpr int kRigid[3] = {106, 107, 108};

constexpr int kRigidSet = 1;
// Modes whose responses are written to the store together.
constexpr int kGroup = 16;
constexpr int kDisplacementOption = 1;
constexpr int kAccelerationOption = 3;
constexpr int kDisplacementAndAcceleration = 6;  // the per-mode kernels' selector

// Rows first .. first + count - 1 of columns column .. column + columns - 1,
// the caller's values column after column.
int write_columns(int* memory, int number, int first, int count, int column, int columns, const float* pairs) {
  int status = 0;
  DUHWRSM(memory, &number, &first, &count, &column, &columns, &kComplex, pairs, &status);
  return status;
}

int write_rows(int* memory, int number, int column, int first, int count, const float* pairs) {
  const int mode = 2;
  int status = 0;
  DUHWRIT(memory, &number, &mode, &column, &first, &count, &kComplex, pairs, &status);
  return status;
}

// Header fields of the stage: variant, counts and the selector's inputs.
struct Header {
  int variant = 0, elastic = 0, rigid = 0, nm = 0, nf = 0, ne = 0, na = 0;
  int spacing = 0, intervals = 0;
};

int read_header(const int* flag, int event, int selector, Header& h) {
  int f[28] = {};
  if (const int code = header_fields(flag, event, 1, 28, f); code != 0) return code;
  h.variant = f[2];
  h.elastic = f[6];
  h.rigid = f[7];
  h.nm = f[23];
  h.nf = std::max(f[25], 0);
  h.ne = std::max(f[26], 0);
  h.na = f[27];
  if (selector == 1) {
    h.nf = 1;
    h.ne = 0;
  } else if (selector == 2) {
    h.nf = 0;
    h.ne = 1;
  } else {
    int g[3] = {};
    if (const int code = header_fields(flag, event, 52, 3, g); code != 0) return code;
    h.spacing = g[0];
    h.intervals = g[2];
  }
  return st::kOk;
}

// The response matrices of the variant: the modal displacement (1) or
// acceleration (2); the others are derived later, but for the zero-frequency
// modes' accelerations where the displacement form writes them too.
void kill_for_variant(int* memory, int variant, bool rigid_accelerations) {
  drop_matrix(memory, kElastic[1]);
  drop_matrix(memory, kRigid[1]);
  if (variant == 1) {
    drop_matrix(memory, kElastic[2]);
    if (!rigid_accelerations) drop_matrix(memory, kRigid[2]);
  } else {
    drop_matrix(memory, kElastic[0]);
    drop_matrix(memory, kRigid[0]);
  }
}

// An active mode: its response terms, its matrix column and its set.
struct ActiveMode {
  ModeTerms terms;
  int column;
  bool rigid;
};

// The first na active records of nm, each with its column among the modes of
// its set; more modes in a set than its matrices have columns (fields 8 and
// 7) give 5309. `record_numbers` (optional) receives each mode's record.
int active_modes(const int* flag, int event, const Header& h, std::span<ActiveMode> modes, int& taken,
                 int* record_numbers, Outcome& out) {
  const bool minimum = minimum_damping();
  int rigid = 0, elastic = 0;
  taken = 0;
  for (int k = 1; k <= h.nm && taken < h.na; ++k) {
    ModeRecord r;
    if (out.callee(load_mode(flag, event, k, r)) != 0) return out.code();
    if (!r.active()) continue;
    ActiveMode& m = modes[static_cast<size_t>(taken)];
    if (out.own(frequency_terms(r, minimum, m.terms)) != 0) return out.code();
    m.rigid = r.set() == kRigidSet;
    m.column = m.rigid ? ++rigid : ++elastic;
    if (record_numbers != nullptr) record_numbers[taken] = k;
    ++taken;
  }
  if (rigid > h.rigid || elastic > h.elastic) return out.own(st::kInvalid);
  return st::kOk;
}

// The participation matrices (202 then 201) into na x nf and na x ne arrays.
int read_participation(int* memory, const Header& h, float* forces, float* motions, Outcome& out) {
  if (h.nf > 0 && out.callee(read_sub(memory, kForceParticipation, 1, h.na, 1, h.nf, kReal, forces)) != 0)
    return out.code();
  if (h.ne > 0 && out.callee(read_sub(memory, kMotionParticipation, 1, h.na, 1, h.ne, kReal, motions)) != 0)
    return out.code();
  return st::kOk;
}

// q += sum_j p[j] x[j] over the columns (n complex values each) of `columns`.
void modal_force(int columns, int na, int i, const float* p, const float* x, long n, float* q) {
  for (int j = 0; j < columns; ++j) {
    const float a = p[static_cast<long>(j) * na + i];
    const float* col = x + 2 * n * j;
    for (long v = 0; v < 2 * n; ++v) q[v] += a * col[v];
  }
}

// q := the modal force of mode i from the force and the motion columns; the
// first product is stored rather than added to zeros (the same values).
void modal_force(const Header& h, int i, const float* pf, const float* pe, const float* forces, const float* motions,
                 long n, float* q) {
  const bool any_force = h.nf > 0;
  const float a = any_force ? pf[i] : h.ne > 0 ? pe[i] : 0.0f;
  const float* first = any_force ? forces : motions;
  if (h.nf + h.ne == 0) {
    std::fill_n(q, 2 * n, 0.0f);
  } else {
    for (long v = 0; v < 2 * n; ++v) q[v] = a * first[v];
  }
  if (any_force) {
    modal_force(h.nf - 1, h.na, i, pf + h.na, forces + 2 * n, n, q);
    modal_force(h.ne, h.na, i, pe, motions, n, q);
  } else if (h.ne > 0) {
    modal_force(h.ne - 1, h.na, i, pe + h.na, motions + 2 * n, n, q);
  }
}

// The response of one mode to q at the lines f: the displacement (option 1)
// or the acceleration (option 3) of the list kernel, written straight into
// `out` by its per-mode kernels (the list kernel would copy it there). With
// `acceleration`, the displacement's acceleration too: a zero-frequency mode
// has no finite displacement at 0 Hz, where its acceleration is still F/m.
int mode_response(const ModeTerms& t, int n, const float* f, const float* q, int option, float* out,
                  float* acceleration) {
  const int last = n - 1;
  int status = 0;
  if (option == kDisplacementOption) {
    const int selector = acceleration != nullptr ? kDisplacementAndAcceleration : kDisplacementOption;
    DUMFRS1(&t.m, &t.c, &t.d, &t.k, &last, f, q, &selector, out, nullptr, acceleration, &status);
  } else {
    DUMFRSA(&t.m, &t.c, &t.d, &t.k, &last, f, q, &option, nullptr, nullptr, out, &status);
  }
  return status;
}

void frequency_response(int* memory, const int* flag, int event, int selector, Outcome& out) {
  vorsk::store::WorkBlocks blocks;
  Header h;
  if (out.callee(read_header(flag, event, selector, h)) != 0) return;
  // The displacement form also writes the zero-frequency modes' accelerations
  // (one mode at a time: there are few).
  const bool rigid_accelerations = h.variant == 1 && h.rigid > 0 && h.na > 0;
  kill_for_variant(memory, h.variant, rigid_accelerations);
  if (h.na < 1) return;
  MatrixInfo forces, motions;
  if (!query_inputs(memory, forces, motions, out)) return;
  const int nfreq = forces.exists != 0 ? forces.rows : motions.rows;
  float* f = blocks.take(nfreq);
  auto* modes = take_array<ActiveMode>(blocks, h.na);
  float* pf = blocks.take(static_cast<long>(h.na) * h.nf);
  float* pe = blocks.take(static_cast<long>(h.na) * h.ne);
  if (f == nullptr || modes == nullptr || pf == nullptr || pe == nullptr)
    return static_cast<void>(out.own(st::kWorkStoreExhausted));
  // Rows per block: every excitation column of the block, held once for all
  // modes, the modal force and the responses of a group of modes, which go
  // to the store together (one write of many columns costs far less than as
  // many writes of one).
  const long per_row = 2L * (h.nf + h.ne + 1 + kGroup + (rigid_accelerations ? 1 : 0));
  const long b = std::min((free_words() - kFreeWords) / per_row, static_cast<long>(nfreq));
  if (b < 1) return static_cast<void>(out.own(st::kWorkStoreExhausted));
  float* x = blocks.take(2 * b * (h.nf + h.ne));
  float* q = blocks.take(2 * b);
  float* group = blocks.take(2 * b * kGroup);
  float* rigid_acceleration = rigid_accelerations ? blocks.take(2 * b) : nullptr;
  if (x == nullptr || q == nullptr || group == nullptr || (rigid_accelerations && rigid_acceleration == nullptr))
    return static_cast<void>(out.own(st::kWorkStoreExhausted));
  if (forces.columns != h.nf || motions.columns != h.ne) return static_cast<void>(out.own(st::kInvalid));
  if (selector == 0 && h.spacing == 1 && h.intervals + 1 != nfreq) return static_cast<void>(out.own(st::kInvalid));

  if (out.callee(read_sub(memory, kAbscissa, 1, nfreq, 1, 1, kReal, f)) != 0) return;
  if (read_participation(memory, h, pf, pe, out) != 0) return;
  int taken = 0;
  if (active_modes(flag, event, h, std::span<ActiveMode>(modes, static_cast<size_t>(h.na)), taken, nullptr, out) != 0)
    return;
  if (h.variant != 1 && h.variant != 2) return;
  const int option = h.variant == 1 ? kDisplacementOption : kAccelerationOption;
  const int member = h.variant == 1 ? 0 : 2;
  float* motion_block = x + 2 * b * h.nf;
  for (long first = 0; first < nfreq; first += b) {
    const int n = static_cast<int>(std::min(b, nfreq - first));
    const int row = static_cast<int>(first) + 1;
    if (out.callee(read_sub(memory, kForces, row, n, 1, h.nf, kComplex, x)) != 0) return;
    if (out.callee(read_sub(memory, kAccelerations, row, n, 1, h.ne, kComplex, motion_block)) != 0) return;
    // Responses of consecutive columns of one matrix gather in `group`.
    int group_matrix = 0, group_column = 0, held = 0;
    auto flush = [&] {
      const int code = held > 0 ? write_columns(memory, group_matrix, row, n, group_column, held, group) : 0;
      held = 0;
      return out.callee(code);
    };
    for (int i = 0; i < taken; ++i) {
      const int matrix = (modes[i].rigid ? kRigid : kElastic)[member];
      const int column = modes[i].column;
      if (held > 0 && (matrix != group_matrix || column != group_column + held) && flush() != 0) return;
      if (held == 0) {
        group_matrix = matrix;
        group_column = column;
      }
      modal_force(h, i, pf, pe, x, motion_block, n, q);
      float* acceleration = rigid_accelerations && modes[i].rigid ? rigid_acceleration : nullptr;
      if (mode_response(modes[i].terms, n, f + first, q, option, group + 2L * n * held, acceleration) != 0)
        return static_cast<void>(out.own(st::kInvalid));
      if (acceleration != nullptr &&
          out.callee(write_columns(memory, kRigid[2], row, n, column, 1, acceleration)) != 0)
        return;
      if (++held == kGroup && flush() != 0) return;
    }
    if (flush() != 0) return;
  }
}

void selected_point_response(int* memory, const int* flag, int event, int selector, Outcome& out) {
  vorsk::store::WorkBlocks blocks;
  Header h;
  if (out.callee(read_header(flag, event, selector, h)) != 0) return;
  const bool rigid_accelerations = h.variant == 1 && h.rigid > 0 && h.na > 0;
  kill_for_variant(memory, h.variant, rigid_accelerations);
  if (selector != 1 && selector != 2) return static_cast<void>(out.own(st::kInvalid));
  if (Xpts_location == nullptr || Xpts_location[0] < 0 || Xpts_select_resp == nullptr)
    return static_cast<void>(out.own(st::kInvalidFunctionPoint));
  const float frequency = Xpts_select_resp[Xpts_location[0]];
  if (h.na < 1) return;
  MatrixInfo forces, motions;
  if (!query_inputs(memory, forces, motions, out)) return;
  if (forces.columns < h.nf || motions.columns < h.ne) return static_cast<void>(out.own(st::kInvalid));
  float* pf = blocks.take(static_cast<long>(h.na) * h.nf);
  float* pe = blocks.take(static_cast<long>(h.na) * h.ne);
  float* input = blocks.take(2L * (h.nf + h.ne));
  auto* modes = take_array<ActiveMode>(blocks, h.na);
  int* records = take_array<int>(blocks, h.na);
  if (pf == nullptr || pe == nullptr || input == nullptr || modes == nullptr || records == nullptr)
    return static_cast<void>(out.own(st::kWorkStoreExhausted));
  if (read_participation(memory, h, pf, pe, out) != 0) return;
  if (out.callee(read_sub(memory, kForces, 1, 1, 1, h.nf, kComplex, input)) != 0) return;
  if (out.callee(read_sub(memory, kAccelerations, 1, 1, 1, h.ne, kComplex, input + 2 * h.nf)) != 0) return;
  int taken = 0;
  if (active_modes(flag, event, h, std::span<ActiveMode>(modes, static_cast<size_t>(h.na)), taken, records, out) !=
      0)
    return;
  if (h.variant != 1 && h.variant != 2) return;
  const int option = h.variant == 1 ? kDisplacementOption : kAccelerationOption;
  const int member = h.variant == 1 ? 0 : 2;
  for (int i = 0; i < taken; ++i) {
    float q[2] = {0.0f, 0.0f};
    modal_force(h, i, pf, pe, input, input + 2 * h.nf, 1, q);
    float response[2] = {}, acceleration[2] = {};
    const bool with_acceleration = rigid_accelerations && modes[i].rigid;
    if (mode_response(modes[i].terms, 1, &frequency, q, option, response,
                      with_acceleration ? acceleration : nullptr) != 0)
      return static_cast<void>(out.own(st::kInvalid));
    const int matrix = (modes[i].rigid ? kRigid : kElastic)[member];
    for (const int row : {records[i] + 1, 1}) {
      if (out.callee(write_rows(memory, matrix, modes[i].column, row, 1, response)) != 0) return;
      if (with_acceleration && out.callee(write_rows(memory, kRigid[2], modes[i].column, row, 1, acceleration)) != 0)
        return;
    }
  }
}

// Velocity and acceleration wanted, by evaluation type (variants other than 2).
void wanted_derivatives(const int* flag, int type, bool& velocity, bool& acceleration, Outcome& out) {
  velocity = acceleration = false;
  int o[275] = {};
  if (out.callee(option_fields(flag, 1, 275, o)) != 0) return;
  auto option = [&](int field) { return o[field - 1]; };
  if (type >= 91 && type <= 94) {
    velocity = option(275) == 2;
    acceleration = option(275) == 3;
  } else if (type == 11) {
    velocity = option(56) >= 0;
    acceleration = option(57) >= 0;
  } else if (type == 1 || type == 21 || type == 22 || type == 31) {
    velocity = option(38) > 0;
    acceleration = option(39) >= 1;
    // Peaks select their kinds in fields 221-225: the acceleration kind
    // (222) is recovered from the modal accelerations.
    if (type == 31) acceleration = acceleration || option(222) > 0;
  }
}

void derive(int* memory, const int* flag, int event, int type, Outcome& out) {
  int f[27] = {};
  if (out.callee(header_fields(flag, event, 1, 27, f)) != 0) return;
  const int variant = f[2], elastic = f[6], rigid = f[7];
  int enforced = f[26];
  if (type == 91 || type == 92) enforced = 0;
  if (type == 93 || type == 94) enforced = 1;
  int d = 1, v = 0, a = 0;     // modes 103-105
  int ed = 1, ev = 0, ea = 0;  // excitation 110/109/102
  if (variant == 2) {
    v = a = ev = ea = 1;
    d = type == 13 ? 1 : 0;
    ed = 0;
  } else {
    bool velocity = false, acceleration = false;
    wanted_derivatives(flag, type, velocity, acceleration, out);
    if (out.code() != 0) return;
    v = ev = velocity ? 1 : 0;
    a = ea = acceleration ? 1 : 0;
  }
  const int all = 1;
  int status = 0;
  if (rigid > 0) {
    DUHMODR(memory, &kAbscissa, &all, &all, &all, &kRigid[0], &kRigid[1], &kRigid[2], &status);
    if (out.callee(status) != 0) return;
  }
  if (elastic > 0) {
    DUHMODR(memory, &kAbscissa, &d, &v, &a, &kElastic[0], &kElastic[1], &kElastic[2], &status);
    if (out.callee(status) != 0) return;
  }
  if (enforced >= 1) {
    DUHMODR(memory, &kAbscissa, &ed, &ev, &ea, &kDisplacements, &kVelocities, &kAccelerations, &status);
    out.callee(status);
  }
}

}  // namespace

extern "C" {

void EVNMODF(const int* context, int* memory, const int* event, int* inout, const int* selector,
             const int* evaluation_type, int* status) {
  if (*evaluation_type == 92 || *evaluation_type == 94) {
    EVNMODFMO(context, memory, event, inout, selector, evaluation_type, status);
    return;
  }
  Outcome out;
  if (*inout != 1) frequency_response(memory, context, *event, *selector, out);
  out.finish("EVNMODF", status);
}

void EVNMODFMO(const int* context, int* memory, const int* event, int* inout, const int* selector,
               const int* /*evaluation_type*/, int* status) {
  Outcome out;
  if (*inout != 1) selected_point_response(memory, context, *event, *selector, out);
  out.finish("EVNMODFMO", status);
}

void EVNMDRF(const int* context, int* memory, const int* event, const int* evaluation_type, int* status) {
  Outcome out;
  derive(memory, context, *event, *evaluation_type, out);
  out.finish("EVNMDRF", status);
}

}  // extern "C"
