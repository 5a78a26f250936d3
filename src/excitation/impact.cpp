// Drop and impact input: the peak impact force from a momentum balance of the
// low-frequency modes and the contact, and the initial modal velocities of
// the zero-frequency modes of a structure moving at the impact speed.
//
// The impact direction is given in basic; it is taken into the impact grid's
// displacement system, in which the mode shapes and the force records are.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/base.hpp"
#include "excitation/excitation.hpp"
#include "grafel/grafel.h"
#include "kernels/kernels.hpp"
#include "model/model.hpp"
#include "vorsk/units.h"
#include "zorbin/zorbin.h"

namespace st = vorsk::status;
using namespace vorsk::excitation;

namespace vorsk::excitation {

float standard_gravity() {
  const int si[3] = {1, 15, 8};
  const int acceleration = 8;
  GRAFEL_unit_info_s from, to;
  GRAFEL_UNIT_init_unit_info(&from);
  GRAFEL_UNIT_init_unit_info(&to);
  from.quantity = to.quantity = acceleration;
  from.unit = TQ_ask_known_unit(acceleration, si);
  to.unit = TQ_ask_known_unit(acceleration, Xop2flut != nullptr ? &Xop2flut->length_unit : si);
  float g = 9.81f;
  float* values = &g;
  op2_unit_transfer(&from, &to, 1, &values);
  GRAFEL_UNIT_free_unit_info(&from);
  GRAFEL_UNIT_free_unit_info(&to);
  return g;
}

}  // namespace vorsk::excitation

namespace {

namespace modal = vorsk::excitation::modal;

constexpr int kModeTable = modal::kModeTable;
constexpr int kMaxRigidModes = 6;

struct Fail {
  int code;
  bool own;
};
void require(bool ok) {
  if (!ok) throw Fail{st::kInvalid, true};
}
void passed_on(int code) {
  if (code != 0) throw Fail{code, false};
}

int field(const int* flag, int event, int number) {
  int value = 0;
  passed_on(event_int(flag, event, number, value));
  return value;
}

struct Record {
  int ints[20] = {};
  float reals[10] = {};
};

Record load(const int* flag, int event, int quantity, int k) {
  Record r;
  int status = 0;
  EVNLOAD(flag, &quantity, &event, &k, r.ints, r.reals, &status);
  passed_on(status);
  return r;
}

// The first drop-type force record with its speed, its direction in the
// impact grid's displacement system and the grid's index in the grid list.
struct Impact {
  Record r;
  int type = 0;
  float speed = 0.0f;
  double d[3] = {};
  int grid = 0;
};

Impact first_impact(const int* flag, int event, int forces) {
  for (int k = 1; k <= forces; ++k) {
    Impact im;
    im.r = load(flag, event, vorsk::excitation::kForceTable, k);
    im.type = im.r.ints[16];
    if (im.type != 3 && im.type != 4) continue;
    im.speed = im.r.ints[18] != 0 ? std::sqrt(2.0f * standard_gravity() * im.r.reals[7]) : im.r.reals[6];
    const int id = im.r.ints[0];
    im.grid = evn_list_position(Xgplptr, &Xmaxnod, &id);
    require(Xgplptr != nullptr && im.grid < Xmaxnod);
    double axes[3][3];
    vorsk::model::grid_displacement_axes(id, axes);
    for (int i = 0; i < 3; ++i) {
      im.d[i] = 0.0;
      for (int j = 0; j < 3; ++j) im.d[i] += axes[i][j] * im.r.reals[3 + j];
    }
    return im;
  }
  throw Fail{st::kInvalid, true};
}

void check_switches(const int* flag, int event, int minimum_forces) {
  const int sum = field(flag, event, 34) + field(flag, event, 35);
  require(sum >= 0 && sum <= 3 && field(flag, event, 26) >= minimum_forces);
}

// Mode shapes at the impact grid, by mode number (remapped through the modal
// file's mode list when it holds other modes than the event's records).
class Shapes {
 public:
  Shapes(int nm, int grid) : grid_(grid) { lookup_.open(nm); }
  // The six values of mode number `mode`; false when they cannot be read.
  bool read(int mode, double (&phi)[6]) const {
    int record = 0, count = 0;
    float values[16] = {};
    if (lookup_.record(mode, record) != 0) return false;
    if (modal::read_grid(Xpfcptr1, record, modal::kShapeCode, grid_, values, count) != 0 || count < 6) return false;
    for (int c = 0; c < 6; ++c) phi[c] = values[c];
    return true;
  }

 private:
  modal::ModeShapes lookup_;
  int grid_;
};

// The 3 x 3 system S I = b of the contact rows after the modes are
// eliminated: S = D - sum over coupled modes of r_i phi_i^T / m_i.
bool solve3(const double (&S)[9], double* L, double* U, double (&b)[3]) {
  const int three = 3, one = 1, six = 6;
  int status = 0;
  crudr(S, L, U, &three, &three, &status);
  if (status != 0) return false;
  fwsdr(L, b, &three, &one, &six, &status);
  if (status == 0) bwsdr(U, b, &three, &one, &six, &status);
  require(status == 0);
  return true;
}

void impact_force(const int* flag, int event, float* peak, float* solution, int n, double* A, double* L, double* U,
                  double* b) {
  const int rigid = field(flag, event, 8), nm = field(flag, event, 24), forces = field(flag, event, 26);
  check_switches(flag, event, 1);
  require(n >= 3);
  const int na = n - 3;
  const Impact im = first_impact(flag, event, forces);
  double stiffness = im.type == 3 ? (im.r.reals[2] <= 0.0f ? 1e-20 : im.r.reals[2]) : 1e20;
  const double dv = im.type == 3 ? im.speed : -im.speed;
  const double duration = im.r.reals[9];
  require(duration >= 1e-10 && duration <= 1.0);
  const double limit = 100.0 / duration;
  const bool all_couple = im.r.ints[19] == 0;
  const Shapes shapes(nm, im.grid);

  // Per active mode i, 7 doubles of A: the diagonal (m, or 1 when
  // uncoupled), the coupling column phi and the contact row r.
  int active = 0, z = 0;
  for (int k = 1; k <= nm; ++k) {
    const Record mode = load(flag, event, kModeTable, k);
    if (mode.ints[0] != 1) continue;
    require(active < na);
    double* row = A + 7L * active;
    std::fill(row, row + 7, 0.0);
    const bool counted = k <= rigid;
    double phi[6] = {};
    if (counted) {
      ++z;
      require(shapes.read(mode.ints[2], phi));
    }
    if (mode.reals[0] <= limit) {
      if (!counted) require(shapes.read(mode.ints[2], phi));
      row[0] = mode.reals[7];
      for (int c = 0; c < 3; ++c) {
        row[1 + c] = phi[c];
        if (all_couple || active < z) row[4 + c] = phi[c];
      }
    } else {
      row[0] = 1.0;
    }
    ++active;
  }
  require(z <= kMaxRigidModes);

  const double e = im.r.reals[8];
  double impulse[3] = {};
  bool solved = false;
  for (int attempt = 0; attempt < 3 && !solved; ++attempt) {
    if (attempt > 0) stiffness = 9.99e19;
    double S[9] = {};
    for (int c = 0; c < 3; ++c) S[4 * c] = stiffness < 1e20 ? -1.0 / stiffness : 0.0;
    bool singular = false;
    for (int i = 0; i < active; ++i) {
      const double* row = A + 7L * i;
      if (row[1] == 0.0 && row[2] == 0.0 && row[3] == 0.0) continue;
      if (row[0] == 0.0) {
        singular = true;
        break;
      }
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 3; ++j) S[c + 3 * j] -= row[4 + c] * row[1 + j] / row[0];
    }
    if (singular) continue;
    double rhs[3];
    for (int c = 0; c < 3; ++c) rhs[c] = dv * (1.0 + e) * im.d[c];
    solved = solve3(S, L, U, rhs);
    if (solved) std::copy(rhs, rhs + 3, impulse);
  }
  require(solved);
  for (int i = 0; i < na; ++i) {
    double x = 0.0;
    if (i < active) {
      const double* row = A + 7L * i;
      x = -(row[1] * impulse[0] + row[2] * impulse[1] + row[3] * impulse[2]) / row[0];
    }
    b[i] = x;
    solution[i] = static_cast<float>(x);
  }
  for (int c = 0; c < 3; ++c) {
    b[na + c] = impulse[c];
    solution[na + c] = static_cast<float>(impulse[c]);
  }
  const double magnitude = std::sqrt(impulse[0] * impulse[0] + impulse[1] * impulse[1] + impulse[2] * impulse[2]);

  // Asked for its side effect: the modal file is opened in the toolkit.
  const int code = 7, query = 0;
  float axes[9];
  int status = 0;
  DUNDINF(flag, &code, &query, &im.r.ints[0], axes, &status);

  const int shape = im.r.ints[17];
  require(shape >= 0 && shape <= 2);
  const double factor[3] = {6.2831855, 8.0, 4.0};
  // The pulse along d is the contact's force on the structure, -I: its
  // impulse gives the modes the velocity changes solved above (a structure
  // at rest is pushed along d, one moving along d is stopped).
  const double along = impulse[0] * im.d[0] + impulse[1] * im.d[1] + impulse[2] * im.d[2];
  const double scale = (along > 0.0 ? -magnitude : magnitude) * factor[shape] / (4.0 * duration);
  for (int c = 0; c < 3; ++c) peak[c] = static_cast<float>(im.d[c] * scale);
}

void impact_velocities(const int* flag, int event, float* velocity, float* modal) {
  const int rigid = field(flag, event, 8), nm = field(flag, event, 24), forces = field(flag, event, 26);
  check_switches(flag, event, 3);
  const Impact im = first_impact(flag, event, forces);
  const double v = im.type == 3 ? 0.0 : im.speed;
  double target[6] = {};
  for (int c = 0; c < 3; ++c) target[c] = im.d[c] * v;
  for (int c = 0; c < 6; ++c) velocity[c] = static_cast<float>(target[c]);

  const Shapes shapes(nm, im.grid);
  double phi[kMaxRigidModes][6] = {};
  int z = 0;
  for (int k = 1; k <= std::min(rigid, nm); ++k) {
    const Record mode = load(flag, event, kModeTable, k);
    if (mode.ints[0] != 1) continue;
    require(z < kMaxRigidModes);
    require(shapes.read(mode.ints[2], phi[z]));
    ++z;
  }
  if (z == 0) return;
  double M[kMaxRigidModes * kMaxRigidModes], Lm[kMaxRigidModes * kMaxRigidModes], Um[kMaxRigidModes * kMaxRigidModes];
  double r[kMaxRigidModes];
  for (int i = 0; i < z; ++i) {
    r[i] = 0.0;
    for (int c = 0; c < 6; ++c) r[i] += phi[i][c] * target[c];
    for (int j = 0; j < z; ++j) {
      double dot = 0.0;
      for (int c = 0; c < 6; ++c) dot += phi[i][c] * phi[j][c];
      M[i + z * j] = dot;
    }
  }
  const int one = 1, six = 6;
  int status = 0;
  crudr(M, Lm, Um, &z, &z, &status);
  if (status == 0) fwsdr(Lm, r, &z, &one, &six, &status);
  if (status == 0) bwsdr(Um, r, &z, &one, &six, &status);
  require(status == 0);
  for (int i = 0; i < z; ++i) modal[i] = static_cast<float>(r[i]);
}

template <class Body>
void guarded(const char* name, int* status, Body body) {
  *status = st::kOk;
  int code = 0, kind = 3;
  try {
    body();
  } catch (const Fail& f) {
    code = f.code;
    kind = f.own ? 3 : 4;
  }
  if (code != 0) report_routine_error(name, &kind, &code, status);
}

}  // namespace

extern "C" {

void EVNIMFR(const int* flag, const int* event, float* peak, float* solution, const int* n, double* A, double* L,
             double* U, double* b, int* status) {
  guarded("EVNIMFR", status, [&] { impact_force(flag, *event, peak, solution, *n, A, L, U, b); });
}

void EVNIMVEI(const int* flag, const int* event, float* velocity, float* modal_velocities, float*, float*, float*,
              int* status) {
  guarded("EVNIMVEI", status, [&] { impact_velocities(flag, *event, velocity, modal_velocities); });
}

}  // extern "C"
