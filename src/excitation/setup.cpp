// Set-up of an event's excitation per analysis kind: the header checks, the
// store's files and matrices sized for the event, the synthesis, and the
// motion quantities that the enforced motion does not give, derived from the
// one it gives.
#include <algorithm>
#include <cmath>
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
  // Keeps the flag pointer without owning it; every read goes to the same event.
  Header(const int* flag, int event) : flag_(flag), event_(event) {}
  int operator()(int field) const {
    int value = 0;
    // The failing read's own code is thrown, so run reports it as a callee code rather than as
    // kInvalid.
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

// Throws kInvalid, which run reports as this routine's own code.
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

// Only the group matching the type gets the count; the spectrum type counts as acceleration.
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

// Sizes the store for the event from o; the fields are passed by address, so o must outlive the
// call only for its duration.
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
  // Field 54 is the count of intervals; on the uniform list (spacing 1) it is the row count as it
  // stands. Otherwise each of field 54 plus field 7 points gets field 45 extra points, e.g. 10
  // intervals, 5 and 2 give (10 + 5) * 3 = 45.
  const long intervals = field(54);
  require(intervals >= 0);
  if (spacing == 1) return static_cast<int>(intervals);
  const long extra = field(45);
  require(extra >= 0);
  const long rows = (intervals + field(7)) * (extra + 1);
  // The product is formed in long so that a count too big for int is refused as invalid rather
  // than cast.
  require(rows >= 0 && rows < 0x7fffffffL);
  return static_cast<int>(rows);
}

// Besides checking field 2 against the expected kind, this stores it in Xanalmsk before the store
// is opened.
int kind_of(const Header& field, int expected) {
  const int kind = field(2);
  require(kind == expected);
  Xanalmsk = kind;
  return kind;
}

void frequency_setup(const int* flag, int* memory, int event, int* modal) {
  const Header field(flag, event);
  // Reading order matters little, but any failed read or check before open_store leaves the store
  // unopened.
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
  // When the store reports a modal event (1), no synthesis or derivation is done here.
  open_store(memory, modal, kind, o);
  if (*modal == 1) return;

  // The extra points per interval are handed to the synthesis only for the completed list.
  const int e = spacing == 1 ? 0 : field(45);
  int status = 0;
  EVNSYNF(flag, memory, &event, &e, &status);
  check(status);

  const float f0 = field.real(1), f1 = field.real(2);
  // The step spreads f1 - f0 over rows intervals, e.g. 0 to 50 Hz over 100 rows gives 0.5; zero
  // rows give a step of 0 instead of a division by zero.
  const float step = o.rows > 0 ? (f1 - f0) / static_cast<float>(o.rows) : 0.0f;
  // Fills the two motion matrices the type does not give, in order, since the second derivation
  // reads the first one's result.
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
  // The method selects which converted matrices are kept: 0 keeps all three, 1 skips velocity, 2
  // keeps only acceleration.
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
    // from and to are the motion orders of the matrices: 0 displacement, 1 velocity, 2
    // acceleration.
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
    // With method 2 and displacement input, only the derived acceleration remains; for
    // acceleration input nothing is converted.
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
  // A shock-spectrum input always uses the completed list with real data, whatever fields 52 and
  // 53 say.
  if (type == kSpectrumType) {
    spacing = 0;
    o.data_kind = kRealKind;
  }
  require(spacing == 0 || spacing == 1);
  const int modes = field(7);
  require(modes >= 0);
  // Zero active modes has its own code, which run reports like kInvalid as its own.
  if (modes == 0) throw Fail{st::kNoActiveModes};
  // One row per active mode less one, e.g. 12 modes give 11; no synthesis follows here.
  o.rows = modes - 1;
  open_store(memory, modal, kind, o);
}

constexpr int kTimeDomain = 1;
constexpr int kLoadTable = 11;
constexpr float kTiny = 1e-10f;

// Rows less one of a kind-1 event whose recovery variant (field 3) needs no
// synthesis: 2 (4 with a record of quantity 11 marked -2), or field 25 - 1.
int static_rows(const int* flag, int event, int variant, int loads) {
  // Variant 3 or above takes field 25 less one (passed as loads).
  if (variant >= 3) return loads - 1;
  for (int k = 1; k <= loads; ++k) {
    int ints[20] = {};
    float reals[10] = {};
    int status = 0;
    EVNLOAD(flag, &kLoadTable, &event, &k, ints, reals, &status);
    check(status);
    // The first load record marked -2 in its seventeenth integer settles the answer at once; with
    // none, or loads of 0 or less, 2 is returned.
    if (ints[16] == -2) return 4;
  }
  return 2;
}

void time_setup(const int* flag, int* memory, int event, int* modal) {
  const Header field(flag, event);
  const int kind = field(2);
  require(kind == 1 || kind == 2 || kind == 7);
  Xanalmsk = kind;
  const int variant = field(3);
  Open o;
  o.c1 = field(25);
  o.forces = field(26);
  o.c10 = field(20);
  int type = field(56);
  const int motions = field(27);
  const int switch_id = 408;
  int zero_mean = 0;
  qqtave(&switch_id, &zero_mean);
  // Any nonzero switch value is taken as 1 before it reaches the integration.
  zero_mean = zero_mean != 0 ? 1 : 0;

  DropTiming drop;
  check(drop_timing(flag, event, drop));
  if (drop.drop) {
    type = kAccelerationType;
    // The drop's step replaces the event's: it must cut t1 - t0 into field 54 steps.
    const float t0 = field.real(1), t1 = field.real(2);
    // E.g. a drop step of 0.001 with 1000 intervals over t1 - t0 = 1.0 differs by 0, within the
    // 1e-5 allowed.
    require(std::fabs(drop.step * static_cast<float>(field(54)) - (t1 - t0)) <= 0.01f * drop.step);
  }
  o.motions = motion_counts(type == kSpectrumType ? 0 : type, motions);
  o.modes = field(7);
  o.enforced_modes = field(8);
  require(field(52) == 1);
  require(field(53) == 2);
  const int intervals = field(54);
  require(intervals > 0);
  o.data_kind = kRealKind;
  const float t0 = field.real(1), t1 = field.real(2);

  float dt = (t1 - t0) / static_cast<float>(intervals);
  long rows = intervals;
  if (kind == 1) {
    // Variants 0 and 1 keep field 54 as the rows.
    if (variant == 2 || variant >= 3) rows = static_rows(flag, event, variant, o.c1);
  } else if (kind == 2) {
    if (drop.drop) dt = drop.step;
    require(dt >= kTiny);
    const float start = field.real(6), length = field.real(7);
    // The output window must start at t0 and, with 1% of a step to spare, reach t1.
    require(std::fabs(start - t0) <= kTiny);
    require(length + start + 0.01f * dt >= t1);
    // Rows round length / dt to nearest, e.g. 2.0 / 0.01 + 0.5 = 200.5 gives 200, and never fall
    // below the interval count.
    const double out_rows = static_cast<double>(length) / dt + 0.5;
    require(out_rows < 2147483000.0);
    rows = std::max(static_cast<long>(out_rows), rows);
  }
  require(rows >= 0);
  o.rows = static_cast<int>(rows);
  open_store(memory, modal, kind, o);
  if (*modal == 1) return;
  if (kind == 1) {
    // Variant 0 is refused only after the store is opened; variants other than 1 end here without
    // synthesis.
    require(variant >= 1);
    if (variant != 1) return;
  }
  int status = 0;
  EVNSYNT(flag, memory, &event, &status);
  check(status);

  const int form = 1;
  auto differentiate = [&](int order, int from, int to) {
    int code = 0;
    DUHMDIF(memory, &kTimeDomain, &order, &kByColumns, &from, &form, &t0, &dt, &kAbscissaMatrix, &to, &code);
    check(code);
  };
  auto integrate = [&](int order, int from, int to) {
    int code = 0;
    // Unlike differentiation, no start time is passed; zero_mean goes in its place.
    DUHMINTC(memory, &zero_mean, &order, &kByColumns, &from, &form, nullptr, &dt, &kAbscissaMatrix, &to, &code);
    check(code);
  };
  if (drop.drop) {
    // Integration in two phases: the fall (rows up to p) and the pulse and
    // after, each with its drift constant.
    const int np = drop.np;
    // p is 0 with no fall or no fall points; otherwise the fall covers rows up to np + 1.
    const int p = drop.no_fall ? 0 : (np > 0 ? np + 1 : 0);
    const int q = drop.np2 + 1;
    const float v = drop.v, rho = drop.remainder, fall = drop.fall, h = std::fabs(drop.h);
    float c_first = 0.0f, c_second = 0.0f;
    if (!drop.no_fall) {
      if (drop.type == 3) {
        // With drop type 3, e.g. rho 2, v 3, fall 4 give 1.5; a fall within kTiny of zero gives 0.
        c_first = std::fabs(fall) <= kTiny ? 0.0f : rho * v / fall;
      } else {
        c_first = v;
      }
    }
    if (drop.type == 3) {
      // E.g. rho 1, v 2, h 1 give 4 / 4 - 1 = 0; h of zero gives 0.
      c_second = h == 0.0f ? 0.0f : rho * rho * v * v / (4.0f * h) - h;
    } else {
      c_second = -(fall - rho) * v;
    }
    const int mode = 2, order = 0;
    auto drift = [&](int first, int from, int to, float c, float c2) {
      int code = 0;
      DUHMINTC_DRIFT(&event, memory, &mode, &order, first, &kByColumns, &from, &form, &dt, 0, p, &q, c, c2,
                     &kAbscissaMatrix, &to, &code);
      check(code);
    };
    // Acceleration is integrated first with v as second constant; displacement is then integrated
    // from that velocity.
    drift(1, kAccelerationMatrix, kVelocityMatrix, c_first, v);
    drift(0, kVelocityMatrix, kDisplacementMatrix, c_second, 0.0f);
  } else if (type == kDisplacementType) {
    differentiate(0, kDisplacementMatrix, kVelocityMatrix);
    differentiate(1, kVelocityMatrix, kAccelerationMatrix);
  } else if (type == kVelocityType) {
    differentiate(1, kVelocityMatrix, kAccelerationMatrix);
    integrate(1, kVelocityMatrix, kDisplacementMatrix);
  } else if (type == kAccelerationType) {
    integrate(0, kAccelerationMatrix, kVelocityMatrix);
    integrate(1, kVelocityMatrix, kDisplacementMatrix);
  }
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
  // Only this file's own checks are reported as own codes; codes from called routines are reported
  // as callee codes.
  const bool own = code == st::kInvalid || code == st::kNoActiveModes;
  const int kind = own ? st::kOwnCode : st::kCalleeCode;
  report_routine_error(routine, &kind, &code, status);
}

}  // namespace

extern "C" {

// Frequency set-up; the event is read by value once and passed on.
void EVNEXCF(const int* flag, int* memory, const int* event, int* modal, int* status) {
  run("EVNEXCF", frequency_setup, flag, memory, event, modal, status);
}

void EVNEXCR(const int* flag, int* memory, const int* event, int* modal, int* status) {
  run("EVNEXCR", random_setup, flag, memory, event, modal, status);
}

void EVNEXCS(const int* flag, int* memory, const int* event, int* modal, int* status) {
  run("EVNEXCS", spectrum_setup, flag, memory, event, modal, status);
}

void EVNEXCT(const int* flag, int* memory, const int* event, int* modal, int* status) {
  run("EVNEXCT", time_setup, flag, memory, event, modal, status);
}

}  // extern "C"
