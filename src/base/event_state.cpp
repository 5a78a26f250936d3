// The event definition and the option arrays: selecting an event, serving
// header and option fields, storing option values.
#include <cmath>
#include <cstring>
#include <span>

#include "base/base.hpp"
#include "store/store.hpp"

namespace {

// Event number that makes select_event read the header arrays from the EEF instead of copying the
// caller's definition; it has the same value as vorsk::control::kEefEvent.
constexpr int kEefEvent = -1953;

// Ranges of the caller's 428-int event definition.
struct Split {
  // Destination header array, the 0-based start of its ints in Xnvevdef, and how many ints it
  // takes.
  int* target;
  int first;
  int count;
};

// Copies count fields from `first` (from 1) of a header or option array.
// A request outside the array copies nothing and fails.
bool copy_fields(std::span<const int> array, int first, int count, void* out) {
  // An empty or negative count succeeds without touching out.
  if (count < 1) return true;
  // The sum is done in long so that a huge count cannot wrap around. For a 41-field array, first
  // 40 with count 2 ends at 41 and is copied, but first 41 with count 2 ends at 42 and fails.
  if (first < 1 || static_cast<long>(first) + count - 1 > static_cast<long>(array.size())) return false;
  std::memcpy(out, array.data() + first - 1, static_cast<size_t>(count) * sizeof(int));
  return true;
}

// Xcurevnt is set before anything can fail, so a failed selection still leaves the new event
// number selected. The result is 0 or a status.
int select_event(int event) {
  Xcurevnt = event;
  double reals[50] = {};
  if (event == kEefEvent) {
    int memory_words = 0;
    int operation = vorsk::store::kEefRead;
    int sub = 0;
    int unread[6] = {};
    int status = 0;
    // A null Xmemadd is replaced by the address of a local zero word.
    DUHEEFA(Xmemadd != nullptr ? Xmemadd : &memory_words, &operation, &sub, &unread[0], &unread[1], Xihdfld1,
            Xihdfld2, Xihdfld3, reals, Xihdfld5, Xihdfld6, &unread[2], &unread[3], &unread[4], &unread[5],
            &status);
    // Returning here skips store_event_floats, so Xihdfld4 keeps the floats of the event selected
    // before.
    if (status != 0) return status;
  } else {
    // A non-stored event can only come from the caller's in-memory definition, so both arrays must
    // be set.
    if (Xnvevdef == nullptr || Xfvevdef == nullptr) return vorsk::status::kInvalid;
    // The offsets 0, 41, 246, 346 and 387 with counts 41, 205, 100, 41 and 41 cover all 428 ints.
    // Xihdfld4 gets nothing from them and is filled from the 50 reals instead.
    const Split splits[] = {
        {Xihdfld1, 0, 41}, {Xihdfld2, 41, 205}, {Xihdfld3, 246, 100}, {Xihdfld5, 346, 41}, {Xihdfld6, 387, 41}};
    for (const Split& s : splits) std::memcpy(s.target, Xnvevdef + s.first, static_cast<size_t>(s.count) * sizeof(int));
    for (int k = 0; k < 50; ++k) reals[k] = Xfvevdef[k];
  }
  vorsk::control::store_event_floats(reals);
  return vorsk::status::kOk;
}

}  // namespace

namespace vorsk::control {

// The reals are narrowed to float. When field 7 is zero within 1e-10, field 6 becomes field 1 and
// field 7 becomes field 2 minus field 1. For example, fields 1 = 2.0 and 2 = 12.0 give field 6 =
// 2.0 and field 7 = 10.0.
void store_event_floats(const double (&reals)[50]) {
  for (int k = 1; k <= 50; ++k) vorsk::set_float_field(Xihdfld4, k, static_cast<float>(reals[k - 1]));
  if (std::fabs(vorsk::float_field(Xihdfld4, 7)) <= 1e-10f) {
    vorsk::set_float_field(Xihdfld4, 6, vorsk::float_field(Xihdfld4, 1));
    vorsk::set_float_field(Xihdfld4, 7, vorsk::float_field(Xihdfld4, 2) - vorsk::float_field(Xihdfld4, 1));
  }
}

}  // namespace vorsk::control

namespace vorsk {

// memcpy reinterprets the int slot's bits as a float, field 1 being array[0].
float float_field(const int* array, int field) {
  float value = 0.0f;
  std::memcpy(&value, array + field - 1, sizeof value);
  return value;
}

void set_float_field(int* array, int field, float value) { std::memcpy(array + field - 1, &value, sizeof value); }

}  // namespace vorsk

extern "C" {

void EVNINFO(const int* /*context*/, const int* mode, const int* event, const int* sub, const int* first,
             const int* count, void* out, int* status) {
  *status = vorsk::status::kOk;
  bool served = false;
  // Mode 1 selects the event, mode 10 serves header arrays and mode 0 serves option arrays. Subs 1
  // and 6 always copy all 41 fields and ignore first and count.
  if (*mode == 1) {
    const int code = select_event(*event);
    if (code != 0) {
      const int kind = vorsk::status::kCalleeCode;
      report_routine_error("EVNINFO", &kind, &code, status);
    }
    return;
  }
  if (*mode == 10) {
    switch (*sub) {
      case 1: served = copy_fields(Xihdfld1, 1, 41, out); break;
      case 3: served = copy_fields(Xihdfld3, *first, *count, out); break;
      case 4: served = copy_fields(Xihdfld4, *first, *count, out); break;
      case 6: served = copy_fields(Xihdfld6, 1, 41, out); break;
      default: break;
    }
  } else if (*mode == 0) {
    switch (*sub) {
      case 1: served = copy_fields(Xiopfld1, *first, *count, out); break;
      case 2: served = copy_fields(Xiopfld2, *first, *count, out); break;
      default: break;
    }
  }
  // An unknown mode or sub, or a range outside the array, reports kInvalid into status.
  if (!served) {
    const int kind = vorsk::status::kOwnCode;
    const int code = vorsk::status::kInvalid;
    report_routine_error("EVNINFO", &kind, &code, status);
  }
}

void tq_set_option_field(int which, int k, const void* value) {
  // A null value, a k below 1, an unknown array or a k past the array's end is ignored without any
  // report.
  if (value == nullptr || k < 1) return;
  if (which == 1 && k <= static_cast<int>(std::size(Xiopfld1))) {
    std::memcpy(&Xiopfld1[k - 1], value, sizeof(int));
  } else if (which == 2 && k <= static_cast<int>(std::size(Xiopfld2))) {
    std::memcpy(&Xiopfld2[k - 1], value, sizeof(int));
  }
}

}  // extern "C"
