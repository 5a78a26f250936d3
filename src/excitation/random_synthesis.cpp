// Random excitation: one auto-PSD per excitation record and one cross-PSD per
// cross record on the event's frequency list, with the list of the pair of
// records behind every column.
#include "base/base.hpp"
#include "excitation/excitation.hpp"

namespace st = vorsk::status;
using namespace vorsk::excitation;

namespace {

constexpr const char* kRoutine = "EVNSYNF";
// Cross kinds formed from the two members' PSDs: with a phase angle, with a delay.
constexpr int kCoherentPhase = 1;
constexpr int kCoherentDelay = 2;

bool coherent(const ExcitationRecord& cross) {
  return cross.ints[15] == kCoherentPhase || cross.ints[15] == kCoherentDelay;
}

int synthesise(const int* flag, int* memory, int event, int e) {
  Synthesis s(flag, memory, event);
  if (const int code = s.open(e, true); code != 0) return code;
  // The pair list and the cross columns hold one group: forces or one kind
  // of enforced motion, never both.
  if (s.forces() > 0 && s.motions() > 0) return st::kInvalid;
  Group group{kForceTable, kForceMatrix, 0};
  for (const Group& g : s.groups()) {
    if (g.count > 0) group = g;
  }
  const int autos = group.count;
  if (s.crosses() > 0 && autos == 0) return st::kInvalid;

  // Every cross record couples two records of the group; the first record
  // with a function settles the event's frequencies.
  ExcitationRecord r;
  ExcitationRecord first;
  bool found = false;
  for (int k = 1; k <= autos && !found; ++k) {
    if (const int code = load_record(flag, event, group.quantity, k, first); code != 0) return code;
    found = first.has_function();
  }
  for (int k = 1; k <= s.crosses(); ++k) {
    if (const int code = load_record(flag, event, kCrossTable, k, r); code != 0) return code;
    const int i = r.ints[12], j = r.ints[13];
    if (i < 1 || i > autos || j < 1 || j > autos) return st::kInvalid;
    if (!found && !coherent(r) && r.has_function()) {
      first = r;
      found = true;
    }
  }
  if (const int code = s.settle(found ? &first : nullptr); code != 0) return code;

  for (int k = 1; k <= autos; ++k) {
    if (const int code = load_record(flag, event, group.quantity, k, r); code != 0) return code;
    if (const int code = s.write_pair(k, k, k); code != 0) return code;
    auto column = [&](long first_row, long n) {
      float* values = s.values();
      if (r.has_function()) {
        if (const int code = s.function(r, first_row, n, values, true); code != 0) return code;
      } else {
        Synthesis::fill(values, n, 1.0f, 0.0f);
      }
      return s.write(group.matrix, k, first_row, n, values);
    };
    if (const int code = s.completed() ? column(1, s.rows()) : s.for_chunks(column); code != 0) return code;
  }

  ExcitationRecord member_i, member_j;
  for (int k = 1; k <= s.crosses(); ++k) {
    if (const int code = load_record(flag, event, kCrossTable, k, r); code != 0) return code;
    const int i = r.ints[12], j = r.ints[13];
    if (const int code = s.write_pair(autos + k, i, j); code != 0) return code;
    if (coherent(r)) {
      if (int code = load_record(flag, event, group.quantity, i, member_i);
          code != 0 || (code = load_record(flag, event, group.quantity, j, member_j)) != 0) {
        return code;
      }
    }
    auto column = [&](long first_row, long n) {
      float* values = s.values();
      if (coherent(r)) {
        float* si = nullptr;
        float* sj = nullptr;
        if (const int code = s.members(member_i, member_j, first_row, n, si, sj); code != 0) return code;
        const int kind = r.ints[15], count = static_cast<int>(n);
        int status = 0;
        DUCRSPC(&kind, s.frequencies(first_row, n), si, sj, values, &count, &r.reals[0], &status);
        if (status != 0) return status;
      } else if (r.has_function()) {
        if (const int code = s.function(r, first_row, n, values, false); code != 0) return code;
      } else {
        Synthesis::fill(values, n, 1.0f, 0.0f);
      }
      return s.write(group.matrix, autos + k, first_row, n, values);
    };
    if (const int code = s.completed() ? column(1, s.rows()) : s.for_chunks(column); code != 0) return code;
  }
  return st::kOk;
}

}  // namespace

extern "C" {

void EVNSYNR(const int* flag, int* memory, const int* event, const int* e, int* status) {
  *status = st::kOk;
  const int code = synthesise(flag, memory, *event, *e);
  if (code == 0) return;
  // A negative auto-PSD ordinate is set without the reporter.
  if (code == st::kNegativeOrdinate) {
    *status = code;
    return;
  }
  const bool own = code == st::kInvalid || code == st::kWorkStoreExhausted || code == st::kNegativeAbscissaInternal;
  const int kind = own ? st::kOwnCode : st::kCalleeCode;
  report_routine_error(kRoutine, &kind, &code, status);
}

}  // extern "C"
