// Per-mode tables of element results: one element at one of its nodes
// (EVNENM1), and the transformed and nodal stress and strain tables, which
// have no source of tensors (EVNFSMT, EVNNSMT).
#include <algorithm>
#include <span>

#include "quillet/result_index.h"
#include "recovery/recovery.hpp"

namespace {

namespace st = vorsk::status;
using namespace vorsk::recovery;

constexpr int kReadElement = 3;
constexpr long kColumnValues = 999;
constexpr int kElementNodes = 40;  // the most ids an element lookup copies

bool normal_modes(int quantity) { return quantity >= kAllModes && quantity <= kModesSet1; }

// The alternative source of element values: parameter 401, else field 9 of Xihdfld3.
int alternative_source(int component) {
  if (component != kStress && component != kStrain && component != kElementForce && component != kShellResultant) {
    return 0;
  }
  const int id = 401;
  int answer = 0;
  qqtave(&id, &answer);
  return answer != 0 ? answer : Xihdfld3[8];
}

// Recovery-point option p (1-4; 5-8 count as 1-4) and two-point option t (1-3).
int line_point_option(bool reference_pass) {
  const int p = option_field(83, 283, reference_pass);
  if (p >= 5 && p <= 8) return p - 4;
  return p >= 1 && p <= 4 ? p : 1;
}
int two_point_option(bool reference_pass) {
  const int t = option_field(64, 284, reference_pass);
  return t >= 1 && t <= 3 ? t : 1;
}

bool component_accepted(int quantity, int component) {
  switch (component) {
    case kStress:
    case kStrain:
    case kElementForce:
    case kShellResultant: return true;
    case kEnergy: return quantity == kStaticRecord;
    case -1: return quantity == kEnforced || quantity == kEnforcedAcceleration;
    default: return false;
  }
}

// Record position of an element table: normal modes by their id, forces and
// enforced motions by their lists, load sets and the static record 1.
int element_position(int quantity, int id, const ModePositions& modes) {
  switch (quantity) {
    case kForces: return force_position(id);
    case kEnforced:
    case kEnforcedAcceleration: return connection_position(id);
    case kLoadSets:
    case kStaticRecord: return 1;
    default: return modes.position(id);
  }
}

void element_table(const int* flag, int* memory, const int* event, int quantity, int component, int element_id,
                   int node_count, int node_id, int number, int* columns, int* rows, int damping, int* status) {
  const Report report("EVNENM1", status, true);
  vorsk::store::WorkBlocks work;
  const bool frequency_term = damping != 0;
  const int alternative = alternative_source(component);
  int records = 0, read_mode = kReadElement, type = Xndatyp;
  if (quantity == kNoSource) {
    *columns = 0;
    return;
  }
  if (quantity == kStaticRecord && !frequency_term) {
    *columns = Xiopfld1[295];
    records = *columns > 0 ? 1 : 0;
  } else {
    int descriptor[7] = {};
    if (int code = 0; EVNINQU(flag, event, &quantity, &component, columns, &records, descriptor, &code), code != 0) {
      report.callee(code);
      return;
    }
    read_mode = descriptor[0];
    type = descriptor[5];
  }
  if ((*columns <= 0 && alternative == 0) || records == 0) return;
  const ModePositions modes(records);
  if (read_mode != kReadElement || !table_type(type)) {
    report.own(st::kInvalid);
    return;
  }

  int nodes[kElementNodes] = {};
  int result_class = 0, count = 0, element_type = 0, order = 0, code = 0;
  const int mode = 1, copy = 1;
  const bool reference_pass = !frequency_term && Xreference_now == 1;
  (reference_pass ? DUELIN1 : DUELINF)(flag, nullptr, &element_id, &result_class, nullptr, &count, &mode, nodes,
                                       &copy, nullptr, &element_type, &order, &code);
  if (code != 0) {
    report.callee(code);
    return;
  }
  // Node 0 is the element's centre: no entry of the point list, but a point
  // the data block holds for shells and solids (checked once the element is
  // found in the block's index).
  const bool centre = node_id == 0 && component != kEnergy;
  if (component != kEnergy) {
    const std::span<const int> list(nodes, static_cast<size_t>(std::clamp(count, 0, QUILLET_MAX_NODES)));
    if (count != node_count || (!centre && std::find(list.begin(), list.end(), node_id) == list.end())) {
      report.own(st::kInvalid);
      return;
    }
  }
  if (quantity == kStaticRecord && !frequency_term) {
    const int static_code = element_code(kStaticRecord, component, false);
    *columns = static_code != 0 && Xpfcptr1 != nullptr && OP2_ask_modes_count(Xpfcptr1, static_code) > 0 ? 1 : 0;
    if (*columns == 0) return;
  }
  if (!component_accepted(quantity, component)) {
    report.own(st::kInvalid);
    return;
  }
  if (alternative != 0) {
    report.quiet(st::kNothingSolvedInternal);
    return;
  }
  const std::span<TableRecord> selected = take_records(work, *columns);
  float* values = work.take(buffer_words(kColumnValues, type));
  if (selected.empty() || values == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const int found = table_records(flag, *event, quantity, records, ActiveRule::kNonZero, selected);

  // The element's place in the element index of its data block; forces of
  // a file without the loading-DOF blocks are looked up in the load-set ones.
  const int component_code = component;
  bool negative_lookup = false;
  if (quantity == kForces && op2_check_modes_present(Xpfcptr1, element_code(kForces, component_code, false)) != 0) {
    negative_lookup = true;
  }
  const int lookup_code = element_code(quantity, component_code, negative_lookup);
  if (lookup_code == 0) {
    report.own(st::kInvalid);
    return;
  }
  int element_at = 0;
  const int index_status = OP2_ask_result_element_position(Xpfcptr1, lookup_code, element_id, &element_at);
  if (index_status == QUILLET_E_NO_RECORDS) {
    report.quiet(st::kModesMissing);
    return;
  }
  if (index_status == QUILLET_E_NOT_FOUND) {
    if (quantity == kStaticRecord && !frequency_term) {
      *columns = 0;
    } else if (frequency_term) {
      report.quiet(st::kNoValidElements);
    } else {
      Xielemer = 1;
      report.quiet(st::kNothingSolvedInternal);
    }
    return;
  }
  if (index_status != 0) {
    report.callee(index_status);
    return;
  }
  if (centre) {
    // An element whose entries have no centre (line elements, springs, ...)
    // refuses it as it refuses a node that is not its own.
    int held = 0;
    if (OP2_ask_element_centre_held(Xpfcptr1, element_id, lookup_code, &held) != 0 || held == 0) {
      report.own(st::kInvalid);
      return;
    }
  }

  const int point = line_point_option(reference_pass), two_point = two_point_option(reference_pass);
  const std::span<float> column(values, static_cast<size_t>(buffer_words(kColumnValues, type)));
  TableMatrix table(memory, number, type, *columns, &work);
  for (int j = 1; j <= found; ++j) {
    const TableRecord& record = selected[static_cast<size_t>(j - 1)];
    if (record.id == 0) continue;
    const int position = element_position(quantity, record.id, modes);
    if (position == 0) {
      if (normal_modes(quantity)) {
        report.own(st::kModesMissing);
        return;
      }
      continue;
    }
    if (Xsaflag) {
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
    const int read_code = element_code(quantity, component_code, quantity == kForces && record.id < 1);
    const PointRead read =
        read_point(Xpfcptr1, position, read_code, kReadElement, node_id, element_at, type, column);
    if (read.status != 0) {
      report.callee(read.status);
      return;
    }
    if (read.count == 0) {
      Xielemer = 1;
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
    // One node's values were read: its one group is converted.
    int length = read.count;
    if (component == kStress || component == kStrain) {
      length = convert_element_group(values, read.count, result_class, type, point, two_point);
    }
    if (!table.created() && length == 0) {
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
    if (!place_column(table, report, j, record, quantity, component, damping, values, length, type, rows)) return;
  }
  if (const int code = table.finish(); code != 0) report.callee(code);
}

// ---- tables without a source of tensors -------------------------------------------------

// Availability field of a mode record for the component (its id here).
int availability_field(int quantity, int component, int alternative) {
  int field = alternative != 0 ? 6 : component == kStress ? 7 : component == kStrain ? 8 : 10;
  if (quantity == kEnforcedAcceleration) field += 5;
  return field;
}

// The inquiry of a tensor table: quantity and component as the inquiry
// leaves them, the record count and the data type.
struct TensorInquiry {
  int quantity = 0, component = 0, records = 0, type = 0;
};

// False when no table is built: the inquiry failed (reported), there are no
// records, or no columns without an alternative source.
bool inquire_tensors(const int* flag, const int* event, int quantity, int component, int alternative, int* columns,
                     const Report& report, TensorInquiry& out) {
  int descriptor[7] = {};
  out.quantity = quantity;
  out.component = component;
  if (int code = 0;
      EVNINQU(flag, event, &out.quantity, &out.component, columns, &out.records, descriptor, &code), code != 0) {
    report.callee(code);
    return false;
  }
  out.type = descriptor[5];
  return !((*columns < 1 && alternative == 0) || out.records == 0);
}

bool stress_selected(int quantity, const int* ints) {
  switch (quantity) {
    case kModesSet1: return ints[0] != 0 && ints[1] == 1;
    case kModesSet2First:
    case kModeVelocity:
    case kModeAcceleration: return ints[0] != 0 && ints[1] == 2;
    default: return true;
  }
}

}  // namespace

extern "C" {

void EVNENM1(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* element_id, const int* node_count, const int* node_id, const void* /*spare*/,
             const int* matrix, int* columns, int* rows, int* status) {
  element_table(flag, memory, event, *quantity, *component, *element_id, *node_count, *node_id, *matrix, columns,
                rows, 0, status);
}

void EVNENM1_RSF2(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
                  const int* element_id, const int* node_count, const int* node_id, const void* /*spare*/,
                  const int* matrix, int* columns, int* rows, const int* damping, int* status) {
  *status = st::kOk;
  if (!frequency_term_applies(flag, *damping)) return;
  element_table(flag, memory, event, *quantity, *component, *element_id, *node_count, *node_id, *matrix, columns,
                rows, *damping, status);
}

void evn_double_to_float(const double* source, const int* count, float* target) {
  for (int i = 0; i < *count; ++i) target[i] = static_cast<float>(source[i]);
}

void EVNFSMT(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* layout, const int* /*value7*/, const int* /*value8*/, const int* /*value9*/,
             const int* /*value10*/, const int* /*value11*/, const double* cosines, const int* matrix, int* columns,
             int* rows, int* status) {
  const Report report("EVNFSMT", status);
  vorsk::store::WorkBlocks work;
  const int alternative = alternative_source(*component);
  TensorInquiry inquiry;
  if (!inquire_tensors(flag, event, *quantity, *component, alternative, columns, report, inquiry)) return;
  int q = inquiry.quantity;
  const int c = inquiry.component, records = inquiry.records;
  if (c != kStress && c != kStrain) {
    report.own(st::kInvalid);
    return;
  }
  int type = inquiry.type;
  const int k = type == vorsk::kernels::kComplexSingle ? 2 : 1;
  const int n = std::max(*columns, 1);
  const std::span<TableRecord> selected = take_records(work, n);
  if (selected.empty()) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  if (alternative != 0) {
    if (!table_type(type)) {
      report.own(st::kInvalid);
      return;
    }
    // Records go in blocks of m: the largest m whose work space fits the free store.
    int one = 1, size = 0, offset = 0, code = 0;
    int mark = 0;
    DSTMARK(&mark);
    DSTALLO(&one, &size, &offset, &code);
    DSTREL(&mark);
    const long free_words = code == 0 ? size : 0;
    const long block = (free_words - 104096) / (7642L * k);
    if (block < 1) {
      report.own(st::kWorkStoreExhausted);
      return;
    }
    if (work.take(960L * k * block) == nullptr || work.take(6490L * k * block) == nullptr) {
      report.own(st::kWorkStoreExhausted);
      return;
    }
    type = vorsk::kernels::kRealSingle;
  } else if (work.take(buffer_words(kColumnValues, type)) == nullptr ||
             (*layout == 2 && work.take(kColumnValues) == nullptr)) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  // The records and their availability values (their ids here).
  const int field = availability_field(q, c, alternative);
  int found = 0;
  {
    int ints[vorsk::control::kRecordInts];
    float reals[vorsk::control::kRecordReals];
    for (int r = 1; r <= records && found < n; ++r) {
      int s = 0;
      EVNLOAD(flag, &q, event, &r, ints, reals, &s);
      if (s != 0 || !stress_selected(q, ints)) continue;
      selected[static_cast<size_t>(found++)] = {field <= 20 ? ints[field - 1] : 0, reals[0], reals[4], reals[5]};
    }
  }
  float direction[9];
  const int nine = 9;
  evn_double_to_float(cosines, &nine, direction);
  TableMatrix table(memory, *matrix, type, *columns);
  for (int j = 1; j <= found; ++j) {
    if (selected[static_cast<size_t>(j - 1)].id == 0) continue;
    if (!Xsaflag && alternative == 0) {
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
    // No tensors reach this table: its columns have no rows.
    *rows = 0;
    if (!table.created()) {
      if (const int code = table.create(0); code != 0) {
        report.callee(code);
        return;
      }
    }
  }
}

void EVNNSMT(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* layout, const int* /*value7*/, const int* /*value8*/, const int* /*matrix*/, int* columns,
             int* rows, int* status) {
  const Report report("EVNNSMT", status, true);
  vorsk::store::WorkBlocks work;
  (void)memory;
  const int alternative = alternative_source(*component);
  TensorInquiry inquiry;
  if (!inquire_tensors(flag, event, *quantity, *component, alternative, columns, report, inquiry)) return;
  int q = inquiry.quantity;
  const int c = inquiry.component, records = inquiry.records;
  if (c != kStress && c != kStrain && c != kShellResultant) {
    report.own(st::kInvalid);
    return;
  }
  const int k = inquiry.type == vorsk::kernels::kComplexSingle ? 2 : 1;
  if (work.take(24L * k * std::max(records, 1)) == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const int field = availability_field(q, c, alternative);
  int ints[vorsk::control::kRecordInts];
  float reals[vorsk::control::kRecordReals];
  for (int r = 1; r <= records; ++r) {
    int s = 0;
    EVNLOAD(flag, &q, event, &r, ints, reals, &s);
    if (s != 0 || !record_selected(q == kReactions ? kAllModes : q, ints, ActiveRule::kIsOne)) continue;
    if (alternative == 0 && (field > 20 || ints[field - 1] == 0)) continue;
    if (c != kShellResultant && *layout != 2 && *layout != 3) {
      report.own(st::kInvalid);
      return;
    }
    *rows = 0;
    return;
  }
}

}  // extern "C"
