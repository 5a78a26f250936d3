// Set-up of an event's excitation per analysis kind: the header checks, the
// store's files and matrices sized for the event, the synthesis, and the
// motion quantities that the enforced motion does not give, derived from the
// one it gives.
#include <algorithm>
#include <initializer_list>

#include "base/base.hpp"
#include "excitation/excitation.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation;

namespace {

constexpr int kFrequencyKind = 3;
constexpr int kRandomKind = 4;
constexpr int kSpectrumKind = 5;
constexpr int kFrequencyDomain = 2;
constexpr int kByColumns = 2;
constexpr int kComplexKind = 5;  // data-kind index of complex single
constexpr int kRealKind = 2;     // data-kind index of real single

struct Fail {
  int code;
};

// Reads header fields; a failed read ends the set-up with its code.
class Header {
 public:
  Header(const int* flag, int event) : flag_(flag), event_(event) {}
  int operator()(int field) const {
    int value = 0;
    if (const int code = event_int(flag_, event_, field, value); code != 0) throw Fail{code};
    return value;
  }
  float real(int field) const {
    float value = 0.0f;
    if (const int code = event_float(flag_, event_, field, value); code != 0) throw Fail{code};
    return value;
  }

 private:
  const int* flag_;
  int event_;
};

void require(bool ok) {
  if (!ok) throw Fail{st::kInvalid};
}

void check(int code) {
  if (code != 0) throw Fail{code};
}

bool one_of(int value, std::initializer_list<int> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// Group counts of the enforced motions: displacement, velocity, acceleration.
struct MotionCounts {
  int displacement = 0, velocity = 0, acceleration = 0;
};

MotionCounts motion_counts(int type, int motions) {
  MotionCounts c;
  if (type == kDisplacementType) c.displacement = motions;
  if (type == kVelocityType) c.velocity = motions;
  if (type == kAccelerationType || type == kSpectrumType) c.acceleration = motions;
  return c;
}

struct Open {
  int method = 0, c1 = 0, forces = 0;
  MotionCounts motions;
  int modes = 0, enforced_modes = 0, c10 = 0, extra = 0, data_kind = kComplexKind, rows = 0;
};

void open_store(int* memory, int* modal, int kind, const Open& o) {
  const int mode = 0;
  int status = 0;
  DUHOPF1(memory, &mode, &o.method, Xhmscrn, Xhmscrf, modal, &kind, &o.c1, &o.forces, &o.motions.displacement,
          &o.motions.velocity, &o.motions.acceleration, &o.modes, &o.enforced_modes, &o.c10, &o.extra, &o.data_kind,
          &o.rows, &status);
  check(status);
}

// Rows of the frequency matrices less one: the intervals on the uniform
// list, else the capacity of the completed list.
int frequency_rows(const Header& field, int spacing) {
  const long intervals = field(54);
  require(intervals >= 0);
  if (spacing == 1) return static_cast<int>(intervals);
  const long extra = field(45);
  require(extra >= 0);
  const long rows = (intervals + field(7)) * (extra + 1);
  require(rows >= 0 && rows < 0x7fffffffL);
  return static_cast<int>(rows);
}

int kind_of(const Header& field, int expected) {
  const int kind = field(2);
  require(kind == expected);
  Xanalmsk = kind;
  return kind;
}

void frequency_setup(const int* flag, int* memory, int event, int* modal) {
  const Header field(flag, event);
  const int kind = kind_of(field, kFrequencyKind);
  Open o;
  o.forces = field(26);
  o.c10 = field(20);
  const int type = field(56);
  o.motions = motion_counts(type == kSpectrumType ? 0 : type, field(27));
  o.modes = field(7);
  o.enforced_modes = field(8);
  const int spacing = field(52);
  require(spacing == 0 || spacing == 1);
  require(one_of(field(53), {2, 4, 5, 6, 7, 8}));
  o.rows = frequency_rows(field, spacing);
  open_store(memory, modal, kind, o);
  if (*modal == 1) return;

  const int e = spacing == 1 ? 0 : field(45);
  int status = 0;
  EVNSYNF(flag, memory, &event, &e, &status);
  check(status);

  const float f0 = field.real(1), f1 = field.real(2);
  const float step = o.rows > 0 ? (f1 - f0) / static_cast<float>(o.rows) : 0.0f;
  auto derive = [&](bool differentiate, int order, int from, int to) {
    int code = 0;
    (differentiate ? DUHMDIF : DUHMINT)(memory, &kFrequencyDomain, &order, &kByColumns, &from, &spacing, &f0, &step,
                                        &kAbscissaMatrix, &to, &code);
    check(code);
  };
  if (type == kDisplacementType) {
    derive(true, 0, kDisplacementMatrix, kVelocityMatrix);
    derive(true, 1, kVelocityMatrix, kAccelerationMatrix);
  } else if (type == kAccelerationType) {
    derive(false, 0, kAccelerationMatrix, kVelocityMatrix);
    derive(false, 1, kVelocityMatrix, kDisplacementMatrix);
  } else if (type == kVelocityType) {
    derive(true, 1, kVelocityMatrix, kAccelerationMatrix);
    derive(false, 1, kVelocityMatrix, kDisplacementMatrix);
  }
}

void random_setup(const int* flag, int* memory, int event, int* modal) {
  const Header field(flag, event);
  const int kind = kind_of(field, kRandomKind);
  Open o;
  o.forces = field(26);
  const int type = field(56);
  o.motions = motion_counts(type == kSpectrumType ? 0 : type, field(27));
  const int motions = o.motions.displacement + o.motions.velocity + o.motions.acceleration;
  // Forces and enforced motions together would share the pair list's columns.
  require(!(o.forces > 0 && motions > 0));
  o.extra = field(30);
  o.modes = field(28);
  const int spacing = field(52);
  require(spacing == 0 || spacing == 1);
  require(one_of(field(53), {2, 5}));
  o.rows = frequency_rows(field, spacing);
  o.method = field(11);
  require(o.method >= 0 && o.method <= 2);
  open_store(memory, modal, kind, o);
  if (*modal == 1) return;

  const int e = spacing == 1 ? 0 : field(45);
  int status = 0;
  EVNSYNR(flag, memory, &event, &e, &status);
  check(status);

  const int m = o.method;
  auto convert = [&](int from_matrix, int to_matrix, int from, int to) {
    int code = 0;
    DUHORDR(memory, &kAbscissaMatrix, &from_matrix, &to_matrix, &from, &to, &code);
    check(code);
  };
  auto drop = [&](int number) {
    const int keep = 0;
    int code = 0;
    DUHKIL(memory, &number, &keep, &code);
    check(code);
  };
  if (type == kDisplacementType) {
    if (m == 0) convert(kDisplacementMatrix, kVelocityMatrix, 0, 1);
    convert(kDisplacementMatrix, kAccelerationMatrix, 0, 2);
    if (m == 2) drop(kDisplacementMatrix);
  } else if (type == kAccelerationType) {
    if (m == 0) convert(kAccelerationMatrix, kVelocityMatrix, 2, 1);
    if (m != 2) convert(kAccelerationMatrix, kDisplacementMatrix, 2, 0);
  } else if (type == kVelocityType) {
    convert(kVelocityMatrix, kAccelerationMatrix, 1, 2);
    if (m != 2) convert(kVelocityMatrix, kDisplacementMatrix, 1, 0);
    if (m == 2) drop(kVelocityMatrix);
  }
}

void spectrum_setup(const int* flag, int* memory, int event, int* modal) {
  const Header field(flag, event);
  const int kind = kind_of(field, kSpectrumKind);
  Open o;
  const int type = field(56);
  o.motions = motion_counts(type, field(27));
  o.modes = field(7);
  int spacing = field(52);
  o.data_kind = field(53);
  if (type == kSpectrumType) {
    spacing = 0;
    o.data_kind = kRealKind;
  }
  require(spacing == 0 || spacing == 1);
  const int modes = field(7);
  require(modes >= 0);
  if (modes == 0) throw Fail{st::kNoActiveModes};
  o.rows = modes - 1;
  open_store(memory, modal, kind, o);
}

template <class Setup>
void run(const char* routine, Setup setup, const int* flag, int* memory, const int* event, int* modal, int* status) {
  *status = st::kOk;
  int code = 0;
  try {
    setup(flag, memory, *event, modal);
  } catch (const Fail& f) {
    code = f.code;
  }
  if (code == 0) return;
  const bool own = code == st::kInvalid || code == st::kNoActiveModes;
  const int kind = own ? st::kOwnCode : st::kCalleeCode;
  report_routine_error(routine, &kind, &code, status);
}

}  // namespace

extern "C" {

void EVNEXCF(const int* flag, int* memory, const int* event, int* modal, int* status) {
  run("EVNEXCF", frequency_setup, flag, memory, event, modal, status);
}

void EVNEXCR(const int* flag, int* memory, const int* event, int* modal, int* status) {
  run("EVNEXCR", random_setup, flag, memory, event, modal, status);
}

void EVNEXCS(const int* flag, int* memory, const int* event, int* modal, int* status) {
  run("EVNEXCS", spectrum_setup, flag, memory, event, modal, status);
}

}  // extern "C"
