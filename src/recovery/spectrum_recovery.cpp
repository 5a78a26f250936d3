// Response-spectrum peaks of one node or element: the requested component of
// every mode times the modal peaks, combined over the modes for each
// excitation and then over the excitations.
#include <algorithm>
#include <cmath>
#include <span>

#include "recovery/recovery.hpp"

namespace vorsk::recovery {

namespace {

namespace st = vorsk::status;
namespace ks = vorsk::kernels;

constexpr int kSpectrumKind = 5;
constexpr int kVonMises = 11;
// Damping ratios below this are raised to it.
constexpr float kSmallestDamping = 1.0e-5f;
// Slack of the frequency window of the closely-spaced-modes rule, Hz.
constexpr double kWindowSlack = 1e-12;
// Option fields: window ratio and duration (floats), rule of the excitations.
constexpr int kWindowRatioField = 121, kDurationField = 122, kExcitationRuleField = 238;
// Packed position of stress components 1-6 (xx, yy, zz, xy, xz, yz).
constexpr int kPacked[6] = {1, 3, 6, 2, 4, 5};
constexpr int kTensorStress = 2;  // tensor shear in the transformation
constexpr int kAxesByRows = 2;    // axis k of a transformation is its row k

enum class Method { kAbsolute = 1, kSquareRoot = 2, kCloselySpaced = 3, kQuadratic = 4, kDoubleSum = 5 };

// The modal data of one request: per entity e and mode j the component
// value u(e, j), and per mode the frequency, circular frequency and damping.
// Of a von Mises value in the complete quadratic combination also the stress
// tensor of each entity and mode (six packed values), whose signs the value
// itself no longer has.
struct ModalData {
  int entities = 0;
  int modes = 0;
  float* u = nullptr;  // entity-major
  float* hz = nullptr;
  float* omega = nullptr;
  float* damping = nullptr;
  float* tensors = nullptr;  // entity-major, then mode; or none
};

constexpr int kTensorValues = 6;

int header_field(const int* context, int field, int& value) {
  const int mode = 10, sub = 3, one = 1, event = 0;
  int status = 0;
  EVNINFO(context, &mode, &event, &sub, &field, &one, &value, &status);
  return status;
}

// Frequency and damping of the j-th contributing record of the modes the
// table holds (active, set 2), in table column order.
int mode_data(const int* context, const int* event, bool element, vorsk::store::WorkBlocks& work, ModalData& d,
              const Report& report) {
  int records = 0;
  if (const int code = header_field(context, 24, records); code != 0) return report.callee(code);
  const std::span<TableRecord> selected = take_records(work, d.modes);
  if (selected.empty()) return report.own(st::kWorkStoreExhausted);
  const int found = collect_records(context, *event, kModesSet2First, records,
                                    element ? ActiveRule::kNonZero : ActiveRule::kIsOne, selected);
  if (found != d.modes) return report.own(st::kInvalid);
  for (int j = 0; j < d.modes; ++j) {
    const TableRecord& r = selected[static_cast<size_t>(j)];
    d.hz[j] = r.frequency;
    d.omega[j] = std::max(kTwoPi * r.frequency, kSmallestOmega);
    d.damping[j] = std::max(r.viscous + 0.5f * r.structural, kSmallestDamping);
  }
  return st::kOk;
}

// u(e, j) of every entity and mode, and the mode data, with the stress
// tensors of a von Mises value where `tensors` asks for them; 0 or the status.
int component_values(const int* context, int* memory, int code, const int* event, const int* element_id,
                     const int* node_count, const int* node_id, int result_class, int component, int coordinates,
                     int modes, bool tensors, vorsk::store::WorkBlocks& work, ModalData& d, const Report& report) {
  if (code == kEnergy || code == kStrain) return report.own(st::kInvalid);
  const bool nodal = code == kDisplacement || code == kVelocity || code == kAcceleration;
  if (!nodal && code != kStress && code != kElementForce && code != kShellResultant) {
    return report.own(st::kResultType);
  }
  float t[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // identity unless a transformation is asked for
  const int table = kTableSet2, quantity = kModesSet2First;
  int columns = 0, rows = 0, status = 0;
  if (nodal) {
    if (coordinates != -1 && coordinates != 0) return report.own(st::kInvalid);
    EVNENMT(context, memory, event, &quantity, &code, node_id, &table, &columns, &rows, &status);
  } else {
    if (coordinates == -1 || coordinates == -3) {
      const int option = coordinates == -1 ? 2 : 3;
      int count = 0, dimension = 0;
      DUELINT(context, nullptr, &option, element_id, node_id, &count, &dimension, nullptr, nullptr, t, &status);
      if (status != 0) return report.callee(status);
    } else if (coordinates != 0) {
      return report.own(st::kInvalid);
    }
    EVNENM1(context, memory, event, &quantity, &code, element_id, node_count, node_id, nullptr, &table, &columns,
            &rows, &status);
  }
  if (status == st::kNothingSolvedInternal) return report.quiet(status);
  if (status != 0) return report.callee(status);
  if (columns != modes || rows < 1) return report.own(st::kInvalid);

  // Values per entity and the entities.
  int per_entity = rows;
  if (nodal || code == kElementForce) {
    if (component > rows && component <= 9) return report.quiet(st::kNothingSolvedInternal);
    if (nodal && (component < 1 || component > 6)) return report.own(st::kInvalid);
  } else {
    per_entity = code == kStress ? 6 : 8;
  }
  const bool von_mises = code == kStress && component == kVonMises;
  const bool keep_tensors = von_mises && tensors;
  if (!nodal && !von_mises && (component < 1 || component > per_entity)) return report.own(st::kInvalid);
  d.entities = nodal ? 1 : rows / per_entity;
  d.modes = modes;
  const bool transformed_force = code == kElementForce && result_class != 1;
  const int offset = component <= 3 ? 0 : 3;
  if (transformed_force && (component > 6 || offset + 3 > per_entity)) return report.own(st::kInvalid);

  float* values = work.take(static_cast<long>(rows) * modes);
  d.u = work.take(static_cast<long>(std::max(d.entities, 1)) * modes);
  d.hz = work.take(modes);
  d.omega = work.take(modes);
  d.damping = work.take(modes);
  if (keep_tensors) d.tensors = work.take(static_cast<long>(std::max(d.entities, 1)) * modes * kTensorValues);
  if (values == nullptr || d.u == nullptr || d.hz == nullptr || d.omega == nullptr || d.damping == nullptr ||
      (keep_tensors && d.tensors == nullptr)) {
    return report.own(st::kWorkStoreExhausted);
  }
  const int one = 1, real = ks::kRealSingle;
  DUHRESM(memory, &table, &one, &rows, &one, &modes, &real, values, &status);
  if (status != 0) return report.callee(status);

  for (int e = 0; e < d.entities; ++e) {
    for (int j = 0; j < modes; ++j) {
      float group[8];
      const int n = std::min(per_entity, 8);
      int flag = 0;
      const float* column = values + static_cast<size_t>(j) * rows + static_cast<size_t>(e) * per_entity;
      float u = 0.0f;
      if (nodal) {
        u = column[component - 1];
      } else if (code == kStress) {
        DUACOPY(column, column, column, column, group, group, group, group, &n, &real, &flag);
        if (von_mises) {
          const int stress = kStress;
          DUSVMIS(group, &stress, &u);
          if (keep_tensors) {
            std::copy_n(group, kTensorValues,
                        d.tensors + (static_cast<size_t>(e) * modes + static_cast<size_t>(j)) * kTensorValues);
          }
        } else {
          const int option = kTensorStress, mode = kAxesByRows, six = 6;
          DUSTRAN(group, group, group, group, group, group, group, group, &option, t, nullptr, &mode, &six, &six,
                  &real, &flag);
          u = group[kPacked[component - 1] - 1];
        }
      } else if (transformed_force) {
        float v[3];
        const int mode = kAxesByRows;
        DUAVTRN(column + offset, nullptr, nullptr, nullptr, v, nullptr, nullptr, nullptr, t, nullptr, &mode, &real,
                &flag);
        u = v[component - 1 - offset];
      } else {
        u = column[component - 1];
      }
      if (flag != 0) return report.callee(st::kInvalid);
      d.u[static_cast<size_t>(e) * modes + j] = u;
    }
  }
  return mode_data(context, event, !nodal, work, d, report);
}

float option_float(int field) { return vorsk::float_field(Xiopfld2, field); }

// Mode combination of one excitation (methods 1-3); per-mode values v.
float combine_modes(Method method, std::span<const float> v, const float* hz) {
  float c = 0.0f;
  switch (method) {
    case Method::kAbsolute:
      for (float x : v) c += std::fabs(x);
      return c;
    case Method::kSquareRoot:
      for (float x : v) c += x * x;
      return c;
    case Method::kCloselySpaced: {
      float sum = 0.0f;
      size_t dominant = 0;
      for (size_t j = 0; j < v.size(); ++j) {
        sum += v[j] * v[j];
        if (std::fabs(v[j]) > std::fabs(v[dominant])) dominant = j;
      }
      if (v.empty() || v[dominant] == 0.0f) return 0.0f;
      const double r = option_float(kWindowRatioField);
      const double low = hz[dominant] / r - kWindowSlack, high = hz[dominant] * r + kWindowSlack;
      float absolute = 0.0f;
      for (size_t j = 0; j < v.size(); ++j) {
        if (hz[j] < low || hz[j] > high) continue;
        absolute += std::fabs(v[j]);
        sum -= v[j] * v[j];
      }
      return std::sqrt(std::max(sum, 0.0f)) + absolute;
    }
    default: return 0.0f;
  }
}

// The correlation coefficient rho(i, j) of the complete quadratic
// combination.
float cqc_coefficient(const ModalData& d, size_t i, size_t j) {
  const float zi = d.damping[i], zj = d.damping[j];
  const float r = d.omega[j] / d.omega[i];
  const double r2 = static_cast<double>(r) * r;
  const float numerator = static_cast<float>(8.0 * std::sqrt(static_cast<double>(zi) * zj) * (zi + r * zj) *
                                             std::pow(static_cast<double>(r), 1.5));
  const float denominator =
      static_cast<float>((1.0 - r2) * (1.0 - r2) + 4.0 * zi * zj * r * (1.0 + r2) +
                         4.0 * (static_cast<double>(zi) * zi + static_cast<double>(zj) * zj) * r2);
  return numerator / denominator;
}

// Correlated combination of one excitation (methods 4 and 5); per-mode values
// v. A von Mises value (`tensors`, the entity's stress tensor of each mode;
// null for any other value) has lost the sign of its modes' stresses: its
// complete quadratic combination takes the cross term of modes i and j as
// p(i) p(j) B(s(i), s(j)), with p the modes' peaks and B the bilinear form of
// the squared von Mises value, whose sign, as that of a signed value's
// product v(i) v(j), is the same for either sign of each mode's shape.
float combine_correlated(Method method, std::span<const float> v, const ModalData& d, float duration,
                         const float* tensors, const float* peaks) {
  const size_t n = v.size();
  if (method == Method::kQuadratic) {
    float q = 0.0f;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        const float rho = cqc_coefficient(d, i, j);
        if (tensors != nullptr) {
          const double product = static_cast<double>(peaks[i]) * peaks[j] *
                                 ks::equivalent_value_form(tensors + i * kTensorValues, tensors + j * kTensorValues,
                                                           false);
          q += rho * static_cast<float>(product);
        } else {
          q += rho * v[i] * v[j];
        }
      }
    }
    return std::sqrt(std::fabs(q));
  }
  if (method == Method::kDoubleSum) {
    float q = 0.0f;
    const auto damped = [&](size_t j) {
      return d.omega[j] * static_cast<float>(std::sqrt(1.0 - static_cast<double>(d.damping[j]) * d.damping[j]));
    };
    const auto effective = [&](size_t j) { return d.damping[j] + 2.0f / (d.omega[j] * duration); };
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        const float e = (damped(i) - damped(j)) / (effective(i) * d.omega[i] + effective(j) * d.omega[j]);
        q += std::fabs(v[i] * v[j]) / (1.0f + static_cast<float>(static_cast<double>(e) * e));
      }
    }
    return std::sqrt(q);
  }
  return 0.0f;
}

void combination(bool correlated, const char* name, const int* context, int* memory, const int* code,
                 const int* event, const int* method, const int* element_id, const int* node_count,
                 const int* node_id, const int* result_class, const int* component, const int* coordinates,
                 const float* peaks, const int* modes, const int* excitations, float* values, int* count,
                 int* status) {
  const Report report(name, status);
  vorsk::store::WorkBlocks work;
  const ScratchMatrices table(memory, {kTableSet2});
  ModalData d;
  const auto how = static_cast<Method>(*method);
  const bool quadratic = correlated && how == Method::kQuadratic;
  if (component_values(context, memory, *code, event, element_id, node_count, node_id, *result_class, *component,
                       *coordinates, *modes, quadratic, work, d, report) != 0) {
    return;
  }
  float* v = work.take(std::max(*modes, 1));
  if (v == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const std::span<const float> per_mode(v, static_cast<size_t>(*modes));
  const float duration = option_float(kDurationField);
  const bool square_root_of_excitations = Xiopfld1[kExcitationRuleField - 1] == 1;
  for (int e = 0; e < d.entities; ++e) {
    float total = 0.0f;
    for (int x = 0; x < *excitations; ++x) {
      for (int j = 0; j < *modes; ++j) {
        v[j] = d.u[static_cast<size_t>(e) * *modes + j] * peaks[static_cast<size_t>(x) * *modes + j];
      }
      if (correlated) {
        const float* tensors =
            d.tensors != nullptr ? d.tensors + static_cast<size_t>(e) * *modes * kTensorValues : nullptr;
        const float c = combine_correlated(how, per_mode, d, duration, tensors,
                                           peaks + static_cast<size_t>(x) * *modes);
        total = square_root_of_excitations ? std::sqrt(total * total + c * c) : total + c;
      } else {
        total += combine_modes(how, per_mode, d.hz);
      }
    }
    if (!correlated && how == Method::kSquareRoot) total = std::sqrt(total);
    values[e] = total;
  }
  *count = d.entities;
}

}  // namespace

}  // namespace vorsk::recovery

using namespace vorsk::recovery;

extern "C" {

void EVNRSS3(VORSK_COMBINATION_ARGS) {
  (void)per_entity;
  combination(false, "EVNRSS3", context, memory, code, event, method, element_id, node_count, node_id, result_class,
              component, coordinates, peaks, modes, excitations, values, count, status);
}

void EVNRSS4(VORSK_COMBINATION_ARGS) {
  (void)per_entity;
  combination(true, "EVNRSS4", context, memory, code, event, method, element_id, node_count, node_id, result_class,
              component, coordinates, peaks, modes, excitations, values, count, status);
}

void EVNRSPS(const int* context, int* memory, const int* event, const int* code, const int* method,
             const int* element_id, const int* node_count, const int* node_id, const int* result_class,
             const int* component, const int* coordinates, float* values, int* count, int* status) {
  const Report report("EVNRSPS", status);
  vorsk::store::WorkBlocks work;
  *count = 0;
  Xncnvrt = *code >= kStress && *code <= kShellResultant ? 11 : 0;
  if (*method != 1 && !nodal_code(*code) && !element_serves(*code, element_class(context, *element_id))) {
    report.quiet(st::kNothingSolvedInternal);
    return;
  }
  int kind = 0, variant = 0, active = 0;
  for (auto [field, value] : {std::pair{2, &kind}, std::pair{3, &variant}, std::pair{28, &active}}) {
    if (const int read = header_field(context, field, *value); read != 0) {
      report.callee(read);
      return;
    }
  }
  if (kind != kSpectrumKind || variant != 1) {
    report.own(st::kInvalid);
    return;
  }
  if (active == 0) {
    report.own(st::kNoActiveModes);
    return;
  }
  // The peaks of the modes (rows) for each excitation (columns).
  const int source = *code == kAcceleration ? kModalAcceleration
                     : *code == kVelocity   ? kModalVelocity
                                            : kModalDisplacement;
  int exists = 0, type = 0, form = 0, modes = 0, excitations = 0, read = 0;
  const int displacement = kModalDisplacement;
  DUHINFO(memory, &displacement, &exists, &type, &form, &modes, &excitations, &read);
  if (read != 0) {
    report.callee(read);
    return;
  }
  if (exists != 1 || static_cast<long>(modes) * excitations == 0) {
    report.own(st::kInvalid);
    return;
  }
  if (source != kModalDisplacement) {
    // Read whole into a block sized by 103: it must have 103's shape.
    int rows = 0, columns = 0;
    DUHINFO(memory, &source, &exists, &type, &form, &rows, &columns, &read);
    if (read != 0) {
      report.callee(read);
      return;
    }
    if (exists != 1 || rows != modes || columns != excitations) {
      report.own(st::kInvalid);
      return;
    }
  }
  float* peaks = work.take(static_cast<long>(modes) * excitations);
  if (peaks == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const int whole = 3, one = 1, real = vorsk::kernels::kRealSingle;
  int values_read = 0;
  DUHREAD(memory, &source, &whole, &one, &one, &values_read, &real, peaks, &read);
  if (read != 0) {
    report.callee(read);
    return;
  }
  const int per_entity = 1;
  int combined = 0;
  if (*method == 4 || *method == 5) {
    EVNRSS4(context, memory, code, event, method, element_id, node_count, node_id, result_class, component,
            coordinates, peaks, &modes, &excitations, &per_entity, values, count, &combined);
  } else if (*method < 1 || *method > 5) {
    // No combination rule: refused, never answered with zero peaks.
    report.own(st::kInvalid);
    return;
  } else {
    EVNRSS3(context, memory, code, event, method, element_id, node_count, node_id, result_class, component,
            coordinates, peaks, &modes, &excitations, &per_entity, values, count, &combined);
  }
  if (combined == st::kNothingSolvedInternal || combined == kNotInFile) {
    report.quiet(st::kNothingSolvedInternal);
  } else if (combined != 0) {
    report.callee(combined);
  }
}

}  // extern "C"
