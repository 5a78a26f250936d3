// Modal time response: the uncoupled modal equations of a time event,
// integrated over the event's grid block by block, displacement, velocity
// and acceleration of a mode and block in one pass.
//
// The history is cut into blocks sized from the free work store; consecutive
// blocks share one row, so each block starts from the state at its first row
// and the integration runs on without a gap.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "kernels/kernels.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation;

namespace {

namespace modal = vorsk::excitation::modal;

constexpr int kElastic[3] = {103, 104, 105};
constexpr int kRigid[3] = {106, 107, 108};
constexpr float kTiny = 1e-10f;
constexpr int kAll = 7;
enum StepperStatus { kDone = 0, kNotApplicable = 1 };

struct Fail {
  int code;
  bool own;
};
void require(bool ok, int code = st::kInvalid) {
  if (!ok) throw Fail{code, true};
}
void passed_on(int code) {
  if (code != 0) throw Fail{code, false};
}

// One active mode: its terms, its start state, its column in its group.
struct Mode {
  float m = 0.0f, c = 0.0f, k = 0.0f;
  int rigid = 0;
  float xs = 0.0f, vs = 0.0f;
  float q0 = 0.0f;
  int column = 0;  // 0-based among all result columns: rigid group first
};

class ModalTime {
 public:
  ModalTime(const int* flag, int* memory, int event) : flag_(flag), memory_(memory), event_(event) {}

  void run() {
    const int nm = field(24), nf = field(26), ne = field(27), na = field(28);
    const int option = field(29), drop_switch = field(35), intervals = field(54);
    const float t0 = real(1), t1 = real(2), start = real(6), length = real(7);
    DropTiming drop;
    passed_on(drop_timing(flag_, event_, drop));
    float dt = intervals > 0 ? (t1 - t0) / static_cast<float>(intervals) : 0.0f;
    if (drop.drop) dt = drop.step;
    require(dt >= kTiny);
    require(std::fabs(start - t0) <= kTiny);
    require(length + start + 0.01f * dt >= t1);
    const double steps = static_cast<double>(length) / dt;
    require(steps <= 2147483647.0, st::kWorkStoreExhausted);
    const long n_steps = static_cast<long>(steps + 0.5);
    require(n_steps + 1 < 0x7fffffffL, st::kWorkStoreExhausted);
    const long rows = n_steps + 1;

    const Shape forces = shape(kForceMatrix), motions = shape(kAccelerationMatrix);
    require(forces.columns == nf && motions.columns == ne);
    if (na < 1) return;

    float* start_x = take(na);
    float* start_v = take(na);
    std::fill(start_x, start_x + na, 0.0f);
    std::fill(start_v, start_v + na, 0.0f);
    if (option != 2 && drop_switch > 0) {
      float velocity[6];
      float w1[72], w2[72], w3[12];
      int status = 0;
      EVNIMVEI(flag_, &event_, velocity, start_v, w1, w2, w3, &status);
      passed_on(status);
    }
    const long excitation_rows = forces.exists ? forces.rows : motions.exists ? motions.rows : rows;
    require(excitation_rows == rows);

    // Mode table and participation.
    Mode* modes = modal::take_array<Mode>(blocks_, na);
    require(modes != nullptr, st::kWorkStoreExhausted);
    float* pf = take(static_cast<long>(na) * nf);
    float* pe = take(static_cast<long>(na) * ne);
    const long per_row = static_cast<long>(nf) + 4L * na + 1 + ne;
    const long free = modal::free_words() - modal::kFreeWords - 8 * 2;
    const long b = std::min(free > 0 ? free / per_row : 0, rows + 10);
    require(b >= 1 && (b >= 2 || rows == 1), st::kWorkStoreExhausted);
    float* f = take(static_cast<long>(nf) * b);
    float* a = take(static_cast<long>(ne) * b);
    float* x = take(static_cast<long>(na) * b);
    float* v = take(static_cast<long>(na) * b);
    float* acc = take(static_cast<long>(na) * b);
    float* load = take(b);
    work_ = take(b);

    read_block(modal::kForceParticipation, 1, na, nf, pf);
    read_block(modal::kMotionParticipation, 1, na, ne, pe);
    const bool minimum = modal::minimum_damping();
    const int scheme = ask(402) == 0 ? 1 : 2;
    int taken = 0, rigid = 0;
    for (int k = 1; k <= nm && taken < na; ++k) {
      modal::ModeRecord record;
      passed_on(modal::load_mode(flag_, event_, k, record));
      if (!record.active()) continue;
      modal::ModeTerms terms{};
      require(modal::random_terms(record, minimum, terms) == 0);
      Mode& md = modes[taken];
      md.rigid = record.set() == 1;
      md.m = terms.m;
      md.k = terms.k;
      md.c = terms.c;
      md.xs = start_x[taken];
      md.vs = start_v[taken];
      if (option == 2) {
        md.xs = record.reals[8];
        md.vs = record.reals[9];
      }
      rigid += md.rigid ? 1 : 0;
      ++taken;
    }
    const int used = taken;
    int next_rigid = 0, next_elastic = rigid;
    for (int i = 0; i < used; ++i) modes[i].column = modes[i].rigid ? next_rigid++ : next_elastic++;

    const long zero_rows = drop.drop ? static_cast<long>(drop.np) + 1 : 0;
    for (long r = 1;;) {
      const long n = std::min(b, rows - r + 1);
      read_block(kForceMatrix, r, n, nf, f);
      read_block(kAccelerationMatrix, r, n, ne, a);
      for (int i = 0; i < used; ++i) {
        Mode& md = modes[i];
        modal_load(pf + i, na, nf, f, pe + i, ne, a, n, load);
        // A falling body moves as a rigid body and does not deform: the fall
        // loads no elastic mode, so each meets the impact row at rest, where
        // the pulse starts from 0, and the pulse alone loads it.
        if (!md.rigid && r <= zero_rows) std::fill(load, load + std::min(n, zero_rows - r + 1), 0.0f);
        if (r == 1) start_state(md, option, load[0]);
        const long col = md.column * n;
        integrate(md, dt, n, load, scheme, x + col, v + col, acc + col);
        if (r <= zero_rows) {
          const long z = std::min(n, zero_rows - r + 1);
          std::fill(x + col, x + col + z, 0.0f);
          std::fill(v + col, v + col + z, 0.0f);
          std::fill(acc + col, acc + col + z, 0.0f);
        }
      }
      write_group(kRigid, r, n, 0, rigid, x, v, acc);
      write_group(kElastic, r, n, rigid, used - rigid, x, v, acc);
      if (r + n - 1 >= rows) break;
      r += n - 1;
    }
  }

 private:
  struct Shape {
    bool exists = false;
    long rows = 0;
    int columns = 0;
  };

  int field(int number) const {
    int value = 0;
    passed_on(event_int(flag_, event_, number, value));
    return value;
  }
  float real(int number) const {
    float value = 0.0f;
    passed_on(event_float(flag_, event_, number, value));
    return value;
  }
  static int ask(int id) {
    int answer = 0;
    qqtave(&id, &answer);
    return answer;
  }
  float* take(long words) {
    float* p = blocks_.take(words);
    require(p != nullptr, st::kWorkStoreExhausted);
    return p;
  }
  Shape shape(int number) {
    int exists = 0, type = 0, form = 0, rows = 0, columns = 0, status = 0;
    DUHINFO(memory_, &number, &exists, &type, &form, &rows, &columns, &status);
    passed_on(status);
    Shape s;
    if (exists == 1) s = {true, rows, columns};
    return s;
  }
  // Rows first .. first + n - 1 of `columns` columns (column-major, leading n).
  void read_block(int number, long first, long n, int columns, float* out) {
    if (columns < 1 || n < 1) return;
    const int r = static_cast<int>(first), count = static_cast<int>(n), one = 1, type = 2;
    int status = 0;
    DUHRESM(memory_, &number, &r, &count, &one, &columns, &type, out, &status);
    passed_on(status);
  }

  // Q = sum_j 202(i, j) force_j + sum_j 201(i, j) acceleration_j over n rows;
  // the participation rows are strided by na.
  static void modal_load(const float* pf, int na, int nf, const float* f, const float* pe, int ne, const float* a,
                         long n, float* q) {
    if (nf < 1 && ne < 1) std::fill(q, q + n, 0.0f);
    for (int j = 0; j < nf; ++j) {
      const float p = pf[static_cast<long>(j) * na];
      const float* col = f + j * n;
      if (j == 0) {
        for (long t = 0; t < n; ++t) q[t] = p * col[t];
      } else {
        for (long t = 0; t < n; ++t) q[t] += p * col[t];
      }
    }
    for (int j = 0; j < ne; ++j) {
      const float p = pe[static_cast<long>(j) * na];
      const float* col = a + j * n;
      if (j == 0 && nf < 1) {
        for (long t = 0; t < n; ++t) q[t] = p * col[t];
      } else {
        for (long t = 0; t < n; ++t) q[t] += p * col[t];
      }
    }
  }

  static void start_state(Mode& md, int option, float q0) {
    md.q0 = q0;
    if (option == 1 && !md.rigid && md.k != 0.0f) md.xs += q0 / md.k;
  }

  // x, v and a of one mode over n rows from its start state, which then
  // becomes the state at the last row.
  void integrate(Mode& md, float dt, long n, const float* q, int scheme, float* x, float* v, float* a) {
    const int nt = static_cast<int>(n - 1);
    if (nt < 1) {
      x[0] = md.xs;
      v[0] = md.vs;
      a[0] = md.m != 0.0f ? (q[0] - md.c * md.vs - md.k * md.xs) / md.m : 0.0f;
      return;
    }
    int status = kDone;
    const float xs = md.xs, vs = md.vs;
    (scheme == 1 ? DUMTEXA : DUMTNEW)(&md.m, &md.c, &md.k, &dt, &nt, q, &kAll, &md.xs, &md.vs, x, v, a, &status);
    if (status == kDone) return;
    require(status == kNotApplicable);
    // The fallback of the stepper for a mode it does not take: one call per
    // quantity, each from the block's start state.
    float* out[3] = {x, v, a};
    float work_x = xs, work_v = vs;
    for (int selector = 1; selector <= 3; ++selector) {
      work_x = xs;
      work_v = vs;
      const int one = 1;
      DUMTRAN(&one, &md.m, &md.c, &md.k, &dt, &nt, q, &selector, &work_x, &work_v, out[selector - 1], &scheme,
              work_, &status);
      require(status == 0);
    }
    md.xs = work_x;
    md.vs = work_v;
  }

  void write_group(const int (&numbers)[3], long r, long n, int first_column, int count, const float* x,
                   const float* v, const float* a) {
    if (count < 1) return;
    const float* parts[3] = {x, v, a};
    const int row = static_cast<int>(r), rows = static_cast<int>(n), one = 1, type = 2;
    for (int q = 0; q < 3; ++q) {
      int status = 0;
      DUHWRSM(memory_, &numbers[q], &row, &rows, &one, &count, &type, parts[q] + first_column * n, &status);
      passed_on(status);
    }
  }

  const int* flag_;
  int* memory_;
  int event_;
  vorsk::store::WorkBlocks blocks_;
  float* work_ = nullptr;
};

}  // namespace

extern "C" {

void EVNMODT(const int* flag, int* memory, const int* event, int* inout, int* status) {
  *status = st::kOk;
  if (*inout == 1) return;
  int code = 0, kind = 3;
  try {
    ModalTime(flag, memory, *event).run();
  } catch (const Fail& f) {
    code = f.code;
    kind = f.own ? 3 : 4;
  }
  if (code != 0) report_routine_error("EVNMODT", &kind, &code, status);
}

}  // extern "C"
