// Stress component selection by component code, and the derived components of
// the safety-factor evaluation.
#include <cstdlib>

#include "base/base.hpp"
#include "kernels/kernels.hpp"

namespace {

namespace st = vorsk::status;

void report(const char* name, int kind, int code, int* status) { report_routine_error(name, &kind, &code, status); }

// A check of 0 or of magnitude 1 to 4 is valid; for example, -3 passes and 5 fails.
bool check_value_valid(int check) {
  const int magnitude = std::abs(check);
  return check == 0 || (magnitude >= 1 && magnitude <= 4);
}

// Output kinds of the selection.
constexpr int kWithDirection = 3, kWithDirectionToo = 19, kTensorCopy = 5;

// Derived component codes.
constexpr int kNormalSum = 101, kComponentFour = 102, kReducedEquivalent = 111, kReducedLargest = 112,
              kReducedSmallest = 113;

bool is_derived(int code) {
  return code == kNormalSum || code == kComponentFour || code == kReducedEquivalent || code == kReducedLargest ||
         code == kReducedSmallest;
}

}  // namespace

extern "C" {

// The check is enforced only for plain codes or for the tensor-copy kind. Codes outside 1 to 3, 9
// to 16 leave *value unchanged and the direction zero.
void NWVITN(const void*, const void*, const void*, const int* kind, const int* ints, const void*, const float* S,
            const int* component, const int* check, const void*, const void*, const void*, float* value,
            float* record, float* copy, const int* option, int* status) {
  *status = st::kOk;
  float direction[3] = {0.0f, 0.0f, 0.0f};
  const int code = *component;
  const bool plain = code == 1 || code == 2 || code == 3 || code == 9 || code == 10 || code == 11;
  if ((plain || *kind == kTensorCopy) && !check_value_valid(*check)) {
    report("NWVITN", st::kOwnCode, st::kBadCheckValue, status);
    return;
  }
  // Only ints[4] is read, and it is handed to DUSPRIN and DUSVMIS.
  const int result_code = ints[4];
  // Packed position and direction axis of the plain components.
  struct Plain {
    int code, position, axis;
  };
  // For example, code 10 reads S[3] and sets the direction to (0, 0, 1).
  static constexpr Plain kPlain[] = {{1, 0, 0}, {2, 2, 1}, {3, 5, 2}, {9, 1, 1}, {10, 3, 2}, {11, 4, 2}};
  for (const Plain& p : kPlain) {
    if (p.code != code) continue;
    *value = S[p.position];
    direction[p.axis] = 1.0f;
  }
  if (code >= 12 && code <= 15) {
    float p[3], v[9], tau, w[3] = {0.0f, 0.0f, 0.0f}, e;
    DUSPRIN(S, &result_code, option, p, v, &tau, w, &e);
    if (code == 15) {
      *value = tau;
      for (int i = 0; i < 3; ++i) direction[i] = w[i];
    } else {
      // Codes 12, 13 and 14 take p[0], p[1] and p[2], each with its three-entry row of v as the
      // direction.
      const int k = code - 12;
      *value = p[k];
      for (int i = 0; i < 3; ++i) direction[i] = v[3 * k + i];
    }
  } else if (code == 16) {
    DUSVMIS(S, &result_code, value);
  }
  // Kinds 3 and 19 write the value and direction as four floats. Kind 5 copies the six tensor
  // entries. Any other kind writes neither.
  if (*kind == kWithDirection || *kind == kWithDirectionToo) {
    record[0] = *value;
    for (int i = 0; i < 3; ++i) record[1 + i] = direction[i];
  } else if (*kind == kTensorCopy) {
    for (int i = 0; i < 6; ++i) copy[i] = S[i];
  }
}

void DURDCOM(const void*, const int* input_form, const int* output_form, const int* code, const int* component,
             const void*, const int* option, const void*, const int* input_count, int* output_count,
             const float* c, float* result, int* status) {
  *status = st::kOk;
  const int in = *input_form, out = *output_form;
  // An unknown input form returns with status kOk and writes no output.
  if (in != 1 && in != 2 && in != 3) return;
  const int ints[5] = {0, 0, 0, 0, *code};
  // Selection through NWVITN; false after reporting its failure.
  auto select = [&](int kind, int comp, int check, const int* prin_option, float* value, float* copy) {
    float record[4];
    int nw = st::kOk;
    NWVITN(nullptr, nullptr, nullptr, &kind, ints, nullptr, c, &comp, &check, nullptr, nullptr, nullptr, value,
           record, copy, prin_option, &nw);
    if (nw != st::kOk) {
      report("DURDCOM", st::kCalleeCode, nw, status);
      return false;
    }
    return true;
  };
  const int zero_option = 0;
  // Input form 1 only sets the output count and leaves result untouched.
  if (in == 1 && out == 1) {
    *output_count = 1;
  } else if (in == 1 && (out == 2 || out == 3)) {
    *output_count = *input_count;
  } else if (in == 2 && out == 1) {
    const int comp = *component;
    if (is_derived(comp)) {
      // The reduced tensor is c with entries 2 and 5 set to zero.
      const float reduced[6] = {c[0], c[1], 0.0f, c[3], c[4], 0.0f};
      switch (comp) {
        case kNormalSum: *result = (c[4] + c[0]) + c[5]; break;
        case kComponentFour: *result = c[3]; break;
        case kReducedEquivalent: DUSVMIS(reduced, code, result); break;
        default: {
          float p[3], v[9], tau, w[3], e;
          DUSPRIN(reduced, code, &zero_option, p, v, &tau, w, &e);
          *result = comp == kReducedLargest ? p[0] : p[2];
          break;
        }
      }
    } else {
      // Starting from *result means a code that NWVITN does not set leaves result unchanged.
      float value = *result;
      float unused[6];
      if (!select(2, comp, 2, option, &value, unused)) return;
      *result = value;
    }
    *output_count = 1;
  } else if ((in == 2 && (out == 2 || out == 3)) || (in == 3 && out == 3)) {
    float value = 0.0f;
    // Component 1 is a plain code, so the check (2 for output form 2, -3 for form 3) is validated.
    // Kind 5 then copies c's six entries into result.
    if (!select(kTensorCopy, 1, out == 2 ? 2 : -3, &zero_option, &value, result)) return;
    *output_count = *input_count;
  } else {
    // Remaining pairs, such as form 3 to 1 or 2, are reported rather than ignored.
    report("DURDCOM", st::kOwnCode, st::kUnsupportedForms, status);
  }
}

}  // extern "C"
