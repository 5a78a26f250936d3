// Per-mode tables of nodal results: a list of points (EVNE2MT), one node,
// possibly relative to a reference node (EVNENMT), and the grid point forces
// of an element's nodes (EVNENMT_ELEM_MODES).
#include <algorithm>
#include <span>

#include "recovery/recovery.hpp"

namespace {

namespace st = vorsk::status;
using namespace vorsk::recovery;

// Read mode from descriptor[0] under which point and node ids are turned into grid-list positions
// before reading; any other mode passes the ids through unchanged.
constexpr int kReadNodal = 1;
// Read mode that node_force_table passes for every grid point force read, whatever the descriptor
// says.
constexpr int kReadNodeForce = 4;
// Values of a point-list column (a row buffer of 9999 words of real data).
constexpr long kRowValues = 9999;
// Values of a one-node or one-element column (999 words of real data).
constexpr long kColumnValues = 999;
// Bounds point_count against kRowValues: 1666 points need 9996 values and are accepted, while 1667
// would need 10002 and are refused as kInvalid.
constexpr int kNodeValues = 6;

// Where a record of a nodal quantity is read: record kind, file and position.
struct Source {
  int kind = -1;  // -1: the record is not read
  OP2_file_control_s* file = nullptr;
  int position = 0;  // 0: the id is not in its list
};

// Both ends are inclusive; for these quantities a record whose id has no position stops the table
// with kModesMissing, while other quantities just leave that column zero.
bool normal_modes(int quantity) { return quantity >= kAllModes && quantity <= kModesSet1; }

// Record kind and file of a point-list table (its quantity and the record id).
Source list_source(int quantity, int id, const ModePositions& modes) {
  switch (quantity) {
    // The load-set position is found from the negated record id in the load-set label list.
    case kLoadSets: return {3, Xpfcptr3, list_index(Xloadset_label, Xnum_loadset, -id)};
    // Force records with ids of 1 and above are read as kind 2 from the first file; ids below 1
    // are read as kind 3 from the third file.
    case kForces: return id >= 1 ? Source{2, Xpfcptr1, force_position(id)} : Source{3, Xpfcptr3, force_position(id)};
    case kEnforced: return {1, Xpfcptr2, connection_position(id)};
    case kEnforcedAcceleration: return {4, Xpfcptr2, connection_position(id)};
    default: return {0, Xpfcptr1, modes.position(id)};
  }
}

// Record kind and file of a one-node table: the displacement kinds, or the
// reaction kinds for component 31 (all in the first file).
Source node_source(int quantity, int component, int id, const ModePositions& modes) {
  // A reaction switches each kind to its reaction counterpart and always reads from the first
  // file.
  const bool reaction = component == kReaction;
  switch (quantity) {
    // A static record has one fixed position, 1, so it is never skipped as missing.
    case kStaticRecord: return {reaction ? 38 : 37, Xpfcptr1, 1};
    case kLoadSets:
    case kForces:
      if (id >= 1) return {reaction ? 9 : 2, Xpfcptr1, force_position(id)};
      return {reaction ? 10 : 3, reaction ? Xpfcptr1 : Xpfcptr3, force_position(id)};
    case kEnforced: return {reaction ? 8 : 1, reaction ? Xpfcptr1 : Xpfcptr2, connection_position(id)};
    case kEnforcedAcceleration: return {reaction ? 11 : 4, reaction ? Xpfcptr1 : Xpfcptr2, connection_position(id)};
    default: return {reaction ? 7 : 0, Xpfcptr1, modes.position(id)};
  }
}

// ---- EVNE2MT ----------------------------------------------------------------------

void point_list_table(const int* flag, int* memory, const int* event, int quantity, int component,
                      int point_count, const int* point_ids, int number, int* columns, int* rows, int damping,
                      int* status) {
  // Every failure below is written to status through this report under the routine name.
  const Report report("EVNE2MT", status);
  vorsk::store::WorkBlocks work;
  // Load sets with a damping term, like a missing source, give an empty table: columns is 0 and
  // status is left as the caller set it.
  if (quantity == kNoSource || (damping != 0 && quantity == kLoadSets)) {
    *columns = 0;
    return;
  }
  int records = 0;
  int descriptor[7] = {};
  // EVNINQU fills the column and record counts and the descriptor; of the descriptor, only the
  // read mode (word 0) and the value type (word 5) are used here.
  if (int code = 0; EVNINQU(flag, event, &quantity, &component, columns, &records, descriptor, &code), code != 0) {
    report.callee(code);
    return;
  }
  // With no columns there is no allocation, and rows is left unset.
  if (*columns < 1) return;
  const ModePositions modes(records);
  const int read_mode = descriptor[0], type = descriptor[5];
  if (!table_type(type)) {
    report.own(st::kInvalid);
    return;
  }
  // The row holds every point's values of one record side by side, which is why point_count is
  // bounded by kRowValues.
  float* row = work.take(buffer_words(kRowValues, type));
  const std::span<TableRecord> selected = take_records(work, *columns);
  if (row == nullptr || selected.empty()) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  // Only displacements; the points must fit the row buffer at six values a point.
  if (component != kDisplacement || point_count < 0 || point_count * kNodeValues > kRowValues) {
    report.own(st::kInvalid);
    return;
  }
  // A point_count of 0 legitimately gives an empty span, so exhaustion is only tested when points
  // were asked for.
  const std::span<int> points = take_ints(work, point_count);
  if (point_count > 0 && points.empty()) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  // The points of the reads: grid-list positions for nodal reads, found once.
  for (int i = 0; i < point_count; ++i) {
    const int id = point_ids[i];
    points[static_cast<size_t>(i)] =
        read_mode == kReadNodal ? vorsk::kernels::indexed_list_position(Xgplptr, Xmaxnod, id) : id;
  }
  // found can be below *columns; entries with id 0 are skipped, which leaves their columns
  // unwritten.
  const int found = collect_records(flag, *event, quantity, records, ActiveRule::kIsOne, selected);
  const std::span<float> buffer(row, static_cast<size_t>(buffer_words(kRowValues, type)));
  // This is the words per value of the type, used to place each point after the previous ones:
  // with 2 words a value, a first point reading 6 values puts the second at word 12.
  const long per_value = buffer_words(1, type);
  // The matrix is created by place_column on the first written column, whose length fixes the row
  // count.
  TableMatrix table(memory, number, type, *columns, &work);
  for (int j = 1; j <= found; ++j) {
    const TableRecord& record = selected[static_cast<size_t>(j - 1)];
    if (record.id == 0) continue;
    const Source source = list_source(quantity, record.id, modes);
    if (source.position == 0) {
      if (normal_modes(quantity)) {
        report.own(st::kModesMissing);
        return;
      }
      continue;  // the record's column stays zero
    }
    // length counts values, not words, across all points of this record.
    long length = 0;
    for (int i = 0; i < point_count; ++i) {
      const int point = points[static_cast<size_t>(i)];
      const PointRead read = read_point(source.file, source.position, source.kind, read_mode, point, Xielmid, type,
                                        buffer.subspan(static_cast<size_t>(length * per_value)));
      // The point's values would not fit the rest of the row buffer.
      if (read.overflow) {
        report.own(st::kInvalid);
        return;
      }
      length += read.count;
    }
    // Every later column must have the same length as the first, or place_column refuses it.
    if (!place_column(table, report, j, record, quantity, component, damping, row, static_cast<int>(length), type,
                      rows)) {
      return;
    }
  }
  // Completes the matrix once every selected record has been placed.
  if (const int code = table.finish(); code != 0) report.callee(code);
}

// ---- EVNENMT ------------------------------------------------------------------------

bool relative_type(int type) {
  // These are the Xevalmsk values for which translational components are taken relative to the
  // reference node held in Xiopfld1[4].
  return type == 11 || type == 21 || type == 22 || type == 31 || (type >= 91 && type <= 94);
}

void node_table(const int* flag, int* memory, const int* event, int quantity, int component, int node_id,
                int number, int* columns, int* rows, int damping, int* status) {
  const Report report("EVNENMT", status);
  vorsk::store::WorkBlocks work;
  // These defaults serve the static path, which does not call EVNINQU and so has no descriptor.
  int records = 0, read_mode = kReadNodal, type = Xndatyp;
  if (quantity == kNoSource) {
    *columns = 0;
    return;
  }
  // Undamped static results take their column count from Xiopfld1[295]. The table is then reduced
  // to one column only if the first file holds records of the chosen kind; otherwise it is empty.
  if (quantity == kStaticRecord && damping == 0) {
    *columns = Xiopfld1[295];
    if (*columns > 0) {
      // Displacement and reaction have a static record kind; the other
      // components have none.
      const int kind = component == kReaction ? 38 : component == kDisplacement ? 37 : -1;
      *columns = kind >= 0 && Xpfcptr1 != nullptr && OP2_ask_modes_count(Xpfcptr1, kind) > 0 ? 1 : 0;
      records = 1;
    }
  } else {
    int descriptor[7] = {};
    if (int code = 0; EVNINQU(flag, event, &quantity, &component, columns, &records, descriptor, &code), code != 0) {
      report.callee(code);
      return;
    }
    read_mode = descriptor[0];
    type = descriptor[5];
  }
  if (*columns < 1) return;
  const ModePositions modes(records);

  // A reference of 0 means absolute values, with no second read.
  int reference = 0;
  switch (component) {
    case kDisplacement:
    case kVelocity:
    case kAcceleration:
      if (relative_type(Xevalmsk)) reference = Xiopfld1[4];
      break;
    case kReaction: break;
    // Component -1 is accepted only for enforced motion and enforced acceleration.
    case -1:
      if (quantity == kEnforced || quantity == kEnforcedAcceleration) break;
      report.own(st::kInvalid);
      return;
    default:  // element components select no record kind: nothing can be read
      report.own(st::kInvalid);
      return;
  }
  if (!table_type(type)) {
    report.own(st::kInvalid);
    return;
  }
  const std::span<TableRecord> selected = take_records(work, *columns);
  // The reference node is read into its own buffer so that the node's values survive until they
  // are combined.
  float* values = work.take(buffer_words(kColumnValues, type));
  float* reference_values = work.take(buffer_words(kColumnValues, type));
  if (selected.empty() || values == nullptr || reference_values == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  // For the static record, table_records supplies one record with id 1 instead of collecting
  // records.
  const int found = table_records(flag, *event, quantity, records, ActiveRule::kIsOne, selected);
  // The points of the reads: grid-list positions for nodal reads, found once.
  const auto point_of = [&](int id) {
    return read_mode == kReadNodal ? vorsk::kernels::indexed_list_position(Xgplptr, Xmaxnod, id) : id;
  };
  // Positions are looked up once here, not in each record's read.
  const int node_point = point_of(node_id);
  const int reference_point = reference != 0 ? point_of(reference) : 0;
  const std::span<float> column(values, static_cast<size_t>(buffer_words(kColumnValues, type)));
  const std::span<float> other(reference_values, column.size());
  TableMatrix table(memory, number, type, *columns, &work);
  for (int j = 1; j <= found; ++j) {
    const TableRecord& record = selected[static_cast<size_t>(j - 1)];
    if (record.id == 0) continue;
    // When Xsaflag is set, nothing is read: Xielemer is raised and the call ends quietly as
    // nothing solved.
    if (Xsaflag) {
      Xielemer = 1;
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
    const Source source = node_source(quantity, component, record.id, modes);
    if (source.position == 0) {
      if (normal_modes(quantity)) {
        report.own(st::kModesMissing);
        return;
      }
      continue;
    }
    const PointRead read = read_point(source.file, source.position, source.kind, read_mode, node_point,
                                      Xielmid, type, column);
    // No values for the node in this record ends the whole table quietly, with Xielemer set.
    if (read.count == 0) {
      Xielemer = 1;
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
    int count = read.count;
    if (reference != 0) {
      const PointRead base = read_point(source.file, source.position, source.kind, read_mode, reference_point,
                                        Xielmid, type, other);
      if (base.status != 0) {
        report.callee(base.status);
        return;
      }
      // The node and the reference must give equally many values to be combined value by value.
      if (base.count != count) {
        report.quiet(st::kNothingSolvedInternal);
        return;
      }
      const float minus_one = -1.0f;
      int flag_out = 0;
      // With the factor -1, the reference values are combined into values in place over count
      // values of the given type; a nonzero flag_out is refused as kInvalid.
      DUAAXPY(reference_values, reference_values, reference_values, reference_values, values, values, values,
              values, &minus_one, &count, &type, &flag_out);
      if (flag_out != 0) {
        report.own(st::kInvalid);
        return;
      }
    }
    if (!place_column(table, report, j, record, quantity, component, damping, values, count, type, rows)) return;
  }
  if (const int code = table.finish(); code != 0) report.callee(code);
}

// ---- EVNENMT_ELEM_MODES ---------------------------------------------------------------

void node_force_table(const char* routine, const int* flag, int* memory, const int* event, int quantity,
                      int component, int element_id, int node_count, const int* node_ids, int number, int* columns,
                      int* rows, int damping, int* status) {
  // The report name comes from the caller, so the damped entry point reports under the name it
  // passes.
  const Report report(routine, status);
  vorsk::store::WorkBlocks work;
  // Any other component returns at once, leaving columns, rows and status untouched.
  if (component != kNodeForce) return;
  if (quantity == kNoSource) {
    *columns = 0;
    return;
  }
  int records = 0;
  int descriptor[7] = {};
  if (int code = 0; EVNINQU(flag, event, &quantity, &component, columns, &records, descriptor, &code), code != 0) {
    report.callee(code);
    return;
  }
  const ModePositions modes(records);
  // A table with columns but no records is also left empty.
  if (*columns < 1 || records == 0) return;
  const int type = descriptor[5];
  if (!table_type(type)) {
    report.own(st::kInvalid);
    return;
  }
  const std::span<TableRecord> selected = take_records(work, *columns);
  float* values = work.take(buffer_words(kColumnValues, type));
  if (selected.empty() || values == nullptr) {
    report.own(st::kWorkStoreExhausted);
    return;
  }
  const int found = collect_records(flag, *event, quantity, records, ActiveRule::kIsOne, selected);

  // DUELINF is called with mode 2 to give the element's node count, which must match node_ids
  // exactly.
  int dimension = 0, count = 0, element_type = 0, order = 0, code = 0;
  const int mode = 2, copy = 0;
  int nodes[QUILLET_MAX_NODES] = {};
  DUELINF(flag, nullptr, &element_id, &dimension, nullptr, &count, &mode, nodes, &copy, nullptr, &element_type,
          &order, &code);
  if (code != 0) {
    report.callee(code);
    return;
  }
  if (count != node_count) {
    report.own(st::kInvalid);
    return;
  }
  // Load sets always use the negative-code variant; forces do when the first file answers nonzero
  // for 14, and otherwise per record when its id is below 1.
  bool negative_code = quantity == kLoadSets;
  if (quantity == kForces && op2_check_modes_present(Xpfcptr1, 14) != 0) negative_code = true;

  const std::span<float> column(values, static_cast<size_t>(buffer_words(kColumnValues, type)));
  const long per_value = buffer_words(1, type);
  TableMatrix table(memory, number, type, *columns, &work);
  for (int j = 1; j <= found; ++j) {
    const TableRecord& record = selected[static_cast<size_t>(j - 1)];
    if (record.id == 0) continue;
    if (Xsaflag) {
      Xielemer = 1;
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
    const Source source = node_source(quantity, kNodeForce, record.id, modes);
    if (source.position == 0) {
      if (normal_modes(quantity)) {
        report.own(st::kModesMissing);
        return;
      }
      continue;
    }
    const int force_code = node_force_code(quantity, negative_code || (quantity == kForces && record.id < 1));
    long length = 0;
    for (int i = 0; i < node_count; ++i) {
      // Xelemndidx is set to the zero-based node index before each node's read.
      Xelemndidx = i;
      // Forces are always read from the first file under the element id, each node appending its
      // values after the previous node's.
      const PointRead read = read_point(Xpfcptr1, source.position, force_code, kReadNodeForce, node_ids[i],
                                        element_id, type, column.subspan(static_cast<size_t>(length * per_value)));
      if (read.overflow) {
        report.own(st::kInvalid);
        return;
      }
      if (read.status != 0) {
        report.callee(read.status);
        return;
      }
      float* first = values + length * per_value;
      // Only this node's values are negated, in place; count values span count times per_value
      // words.
      std::transform(first, first + read.count * per_value, first, [](float v) { return -v; });
      length += read.count;
    }
    // If no node gave any values, the table stops quietly with Xielemer set.
    if (length == 0) {
      Xielemer = 1;
      report.quiet(st::kNothingSolvedInternal);
      return;
    }
    if (!place_column(table, report, j, record, quantity, component, damping, values, static_cast<int>(length),
                      type, rows)) {
      return;
    }
  }
  if (const int code = table.finish(); code != 0) report.callee(code);
}

}  // namespace

namespace vorsk::recovery {

int table_records(const int* flag, int event, int quantity, int records, ActiveRule rule,
                  std::span<TableRecord> selected) {
  if (quantity == kStaticRecord) {
    // The static case needs selected to hold at least one slot; every caller takes it with
    // *columns of 1 or more.
    selected[0] = {1, 0.0f, 0.0f, 0.0f};
    return 1;
  }
  return collect_records(flag, event, quantity, records, rule, selected);
}

// Creates the matrix on the first column and publishes its row count in *rows. It then checks
// later lengths, scales values in place by the record's column factor and writes column j. It
// returns false once a failure has been reported, so callers just stop.
bool place_column(TableMatrix& table, const Report& report, int j, const TableRecord& record, int quantity,
                  int component, int damping, float* values, int length, int type, int* rows) {
  if (!table.created()) {
    if (const int code = table.create(length); code != 0) {
      report.callee(code);
      return false;
    }
    *rows = table.rows();
  } else if (length != table.rows()) {
    report.own(st::kInvalid);
    return false;
  }
  ColumnFactor factor;
  if (column_factor(quantity, component, damping, record, factor) != 0 ||
      scale_column(factor, values, length, type) != 0) {
    report.own(st::kInvalid);
    return false;
  }
  // Columns are written at the record's index j, so skipped records leave gaps rather than
  // shifting later columns.
  if (const int code = table.write(j, length, values); code != 0) {
    report.callee(code);
    return false;
  }
  return true;
}

}  // namespace vorsk::recovery

extern "C" {

// By-pointer entry point with no damping term.
void EVNE2MT(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* point_count, const int* point_ids, const int* matrix, int* columns, int* rows, int* status) {
  point_list_table(flag, memory, event, *quantity, *component, *point_count, point_ids, *matrix, columns,
                   rows, 0, status);
}

void EVNE2MT_RSF2(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
                  const int* point_count, const int* point_ids, const int* matrix, int* columns, int* rows,
                  const int* damping, int* status) {
  *status = st::kOk;
  // Status is cleared first, so a damping term that does not apply returns success with columns
  // and rows untouched.
  if (!frequency_term_applies(flag, *damping)) return;
  point_list_table(flag, memory, event, *quantity, *component, *point_count, point_ids, *matrix, columns, rows,
                   *damping, status);
}

void EVNENMT(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
             const int* node_id, const int* matrix, int* columns, int* rows, int* status) {
  node_table(flag, memory, event, *quantity, *component, *node_id, *matrix, columns, rows, 0, status);
}

void EVNENMT_RSF2(const int* flag, int* memory, const int* event, const int* quantity, const int* component,
                  const int* node_id, const int* matrix, int* columns, int* rows, const int* damping,
                  int* status) {
  *status = st::kOk;
  // When the frequency term does not apply, the call succeeds and no table is built.
  if (!frequency_term_applies(flag, *damping)) return;
  node_table(flag, memory, event, *quantity, *component, *node_id, *matrix, columns, rows, *damping, status);
}

// By-pointer entry point for an element's node forces with no damping term.
void EVNENMT_ELEM_MODES(const int* flag, int* memory, const int* event, const int* quantity,
                        const int* component, const int* element_id, const int* node_count, const int* node_ids,
                        const int* matrix, int* columns, int* rows, int* status) {
  node_force_table("EVNENMT_ELEM_MODES", flag, memory, event, *quantity, *component, *element_id, *node_count,
                   node_ids, *matrix, columns, rows, 0, status);
}

void EVNENMT_ELEM_MODES_RSF2(const int* flag, int* memory, const int* event, const int* quantity,
                             const int* component, const int* element_id, const int* node_count,
                             const int* node_ids, const int* matrix, int* columns, int* rows, const int* damping,
                             int* status) {
  *status = st::kOk;
  // The component is checked before the frequency term, and the damped table reports under the
  // name EVNENMT.
  if (*component != kNodeForce || !frequency_term_applies(flag, *damping)) return;
  node_force_table("EVNENMT", flag, memory, event, *quantity, *component, *element_id, *node_count, node_ids,
                   *matrix, columns, rows, *damping, status);
}

}  // extern "C"
