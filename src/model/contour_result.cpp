// The in-memory contour result: its step records and entry arrays, and the
// reductions of one node's values that element entries are made from.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/status.hpp"
#include "korba/korba.h"
#include "model/model.hpp"

namespace vorsk::model {
namespace {

bool is_force(int slot) { return slot == TQ_CONTOUR_FORCE || slot == TQ_CONTOUR_FORCE_COMPLEX; }

size_t node_size(int slot) {
  return slot == TQ_CONTOUR_FORCE_COMPLEX ? sizeof(TQ_contour_node_complex_s) : sizeof(TQ_contour_node_s);
}

// Element force entries own their node arrays. Their table ends with an
// entry of node count -1: the record's element count follows the element
// table written last, which need not be this one.
constexpr int kForceEnd = -1;

// Walks the entries up to the node-count -1 end marker that the table allocation places after the
// last entry; a null table does nothing.
void free_force_nodes(void* table) {
  if (table == nullptr) return;
  for (auto* e = static_cast<TQ_contour_force_s*>(table); e->node_count != kForceEnd; ++e) {
    SM_free(e->nodes);
    e->nodes = nullptr;
  }
}

void free_table(TQ_contour_step_s& record, int slot) {
  // Node arrays are freed first, while the table holding their pointers still exists.
  if (is_force(slot)) free_force_nodes(record.tables[slot]);
  SM_free(record.tables[slot]);
  record.tables[slot] = nullptr;
}

void free_record_tables(TQ_contour_step_s& record) {
  for (int slot = 0; slot < TQ_CONTOUR_TABLES; ++slot) free_table(record, slot);
}

// Stress and strain components are kept as xx, yy, zz, xy, xz, yz, von Mises
// from the computed order xx, xy, yy, xz, yz, zz, von Mises.
constexpr int kStressOrder[7] = {0, 2, 5, 1, 3, 4, 6};
// The same reordering for complex entries at two floats per component: computed pair 2 (yy, floats
// 4 and 5) becomes the second pair out.
constexpr int kStressPairs[14] = {0, 1, 4, 5, 10, 11, 2, 3, 6, 7, 8, 9, 12, 13};

}  // namespace

// Unlisted slots, including the real stress, strain, energy, strength and shell resultant tables,
// use the real element entry.
size_t contour_entry_size(int slot) {
  switch (slot) {
    case TQ_CONTOUR_DISPLACEMENT:
    case TQ_CONTOUR_VELOCITY:
    case TQ_CONTOUR_ACCELERATION: return sizeof(TQ_contour_node_s);
    case TQ_CONTOUR_DISPLACEMENT_COMPLEX:
    case TQ_CONTOUR_VELOCITY_COMPLEX:
    case TQ_CONTOUR_ACCELERATION_COMPLEX: return sizeof(TQ_contour_node_complex_s);
    case TQ_CONTOUR_FORCE:
    case TQ_CONTOUR_FORCE_COMPLEX: return sizeof(TQ_contour_force_s);
    case TQ_CONTOUR_STRESS_COMPLEX:
    case TQ_CONTOUR_STRAIN_COMPLEX:
    case TQ_CONTOUR_SHELL_RESULTANT_COMPLEX: return sizeof(TQ_contour_element_complex_s);
    default: return sizeof(TQ_contour_element_s);
  }
}

// Node tables are the slots up to acceleration and the complex displacement-to-acceleration range.
bool contour_node_table(int slot) {
  return slot <= TQ_CONTOUR_ACCELERATION ||
         (slot >= TQ_CONTOUR_DISPLACEMENT_COMPLEX && slot <= TQ_CONTOUR_ACCELERATION_COMPLEX);
}

// Zeroes the whole record: null tables, zero counts and a zero step value.
void tq_contour_record_clear(TQ_contour_step_s* record) { std::memset(record, 0, sizeof *record); }

bool tq_contour_record_alloc_table(TQ_contour_step_s* record, int slot, int n) {
  // A table written again for the step replaces the old entries.
  free_table(*record, slot);
  // Allocates one zeroed entry more than asked, where a force table's end marker goes; a negative
  // n gives no entries yet is still stored as the count.
  const size_t count = static_cast<size_t>(std::max(n, 0));
  record->tables[slot] = SM_calloc(count + 1, contour_entry_size(slot));
  // On failure the slot is null and the counts are unchanged.
  if (record->tables[slot] == nullptr) return false;
  if (is_force(slot)) static_cast<TQ_contour_force_s*>(record->tables[slot])[count].node_count = kForceEnd;
  (contour_node_table(slot) ? record->node_count : record->element_count) = n;
  return true;
}

// Takes ownership of a table allocated elsewhere, which free_table later releases with SM_free
// like any other.
void contour_record_adopt_node_table(TQ_contour_step_s* record, int slot, void* table, int n) {
  free_table(*record, slot);
  record->tables[slot] = table;
  record->node_count = n;
}

// Entry k must lie within the allocated table. For force entries the node array is replaced by a
// zeroed one of at least one node; false means that allocation failed, with the node count set but
// the array null.
bool tq_contour_entry_set_id(TQ_contour_step_s* record, int slot, int k, int id, int nodes) {
  auto* base = static_cast<unsigned char*>(record->tables[slot]) + static_cast<size_t>(k) * contour_entry_size(slot);
  std::memcpy(base, &id, sizeof id);  // every entry starts with its id
  if (!is_force(slot)) return true;
  auto* entry = reinterpret_cast<TQ_contour_force_s*>(base);
  SM_free(entry->nodes);
  entry->node_count = nodes;
  entry->nodes = SM_calloc(static_cast<size_t>(std::max(nodes, 1)), node_size(slot));
  return entry->nodes != nullptr;
}

// Values missing from a short span read as 0 through value, or leave the entry's floats as they
// were through copy; values beyond the room are dropped.
void tq_contour_entry_set_values(TQ_contour_step_s* record, int slot, int k, int node, int node_id,
                                 std::span<const float> values, bool complex_data) {
  auto* base = static_cast<unsigned char*>(record->tables[slot]) + static_cast<size_t>(k) * contour_entry_size(slot);
  auto value = [&](int i) { return i < static_cast<int>(values.size()) ? values[static_cast<size_t>(i)] : 0.0f; };
  auto copy = [&](float* out, size_t room) {
    const size_t n = std::min(room, values.size());
    std::copy_n(values.begin(), n, out);
  };
  switch (slot) {
    case TQ_CONTOUR_DISPLACEMENT:
    case TQ_CONTOUR_VELOCITY:
    case TQ_CONTOUR_ACCELERATION: copy(reinterpret_cast<TQ_contour_node_s*>(base)->values, 8); break;
    case TQ_CONTOUR_DISPLACEMENT_COMPLEX:
    case TQ_CONTOUR_VELOCITY_COMPLEX:
    case TQ_CONTOUR_ACCELERATION_COMPLEX: copy(reinterpret_cast<TQ_contour_node_complex_s*>(base)->values, 16); break;
    case TQ_CONTOUR_STRESS:
    case TQ_CONTOUR_STRAIN: {
      float* out = reinterpret_cast<TQ_contour_element_s*>(base)->values;
      // Real stress and strain are reordered through kStressOrder, so out[1] takes computed value
      // 2 (yy).
      for (int j = 0; j < 7; ++j) out[j] = value(kStressOrder[j]);
      break;
    }
    case TQ_CONTOUR_STRESS_COMPLEX:
    case TQ_CONTOUR_STRAIN_COMPLEX: {
      float* out = reinterpret_cast<TQ_contour_element_complex_s*>(base)->values;
      for (int j = 0; j < 14; ++j) out[j] = value(kStressPairs[j]);
      break;
    }
    case TQ_CONTOUR_FORCE:
    case TQ_CONTOUR_FORCE_COMPLEX: {
      auto* entry = reinterpret_cast<TQ_contour_force_s*>(base);
      // A node outside the entry's count, or an entry without a node array, is ignored.
      if (entry->nodes == nullptr || node < 0 || node >= entry->node_count) return;
      auto* n = static_cast<unsigned char*>(entry->nodes) + static_cast<size_t>(node) * node_size(slot);
      std::memcpy(n, &node_id, sizeof node_id);
      if (slot == TQ_CONTOUR_FORCE) {
        copy(reinterpret_cast<TQ_contour_node_s*>(n)->values, 8);
      } else {
        copy(reinterpret_cast<TQ_contour_node_complex_s*>(n)->values, 16);
      }
      break;
    }
    case TQ_CONTOUR_STRAIN_ENERGY:
      // Complex strain energy stores the magnitude of the real and imaginary pair: (3, 4) gives 5.
      reinterpret_cast<TQ_contour_element_s*>(base)->values[0] =
          complex_data ? std::hypot(value(0), value(1)) : value(0);
      break;
    case TQ_CONTOUR_STRENGTH: reinterpret_cast<TQ_contour_element_s*>(base)->values[0] = value(0); break;
    case TQ_CONTOUR_SHELL_RESULTANT: copy(reinterpret_cast<TQ_contour_element_s*>(base)->values, 8); break;
    case TQ_CONTOUR_SHELL_RESULTANT_COMPLEX:
      copy(reinterpret_cast<TQ_contour_element_complex_s*>(base)->values, 16);
      break;
    default: break;
  }
}

// Kept records move by value, tables and all: 5 records resized to 3 keep 0-2 and free the tables
// of 3 and 4, while 2 resized to 4 clear the new records 2 and 3. Resizing to 0 frees every old
// record and allocates one record left unset.
bool contour_result_resize(TQ_contour_result_s* result, int steps) {
  // An unchanged count keeps every record and its tables.
  if (result->steps != nullptr && result->count == steps) return true;
  auto* fresh = static_cast<TQ_contour_step_s*>(SM_alloc(sizeof(TQ_contour_step_s) * static_cast<size_t>(std::max(steps, 1))));
  // On failure the old records are untouched.
  if (fresh == nullptr) return false;
  const int kept = result->steps != nullptr ? std::min(std::max(result->count, 0), steps) : 0;
  for (int s = 0; s < steps; ++s) {
    if (s < kept) {
      fresh[s] = result->steps[s];
    } else {
      tq_contour_record_clear(&fresh[s]);
    }
  }
  if (result->steps != nullptr) {
    for (int s = kept; s < result->count; ++s) free_record_tables(result->steps[s]);
    SM_free(result->steps);
  }
  result->steps = fresh;
  result->count = steps;
  return true;
}

// ---- reductions of one node's values ------------------------------------------

void op2_pack_line_element_values(int element_type, int format_code, std::span<float> values) {
  // Bars shift their first values right past one or two leading zeros: format 1 turns v0..v3 into
  // 0, v0, v1, v2, v3, with the rest of the span cleared.
  if (element_type != kBarType) return;  // rods and beams keep their values
  const int zeros = format_code == 1 ? 1 : 2;
  const int kept = format_code == 1 ? 4 : 8;
  float packed[kMaxNodeFloats] = {};
  for (int i = 0; i < kept && zeros + i < static_cast<int>(values.size()); ++i) packed[zeros + i] = values[static_cast<size_t>(i)];
  std::copy_n(packed, std::min(values.size(), std::size(packed)), values.begin());
}

void op2_pick_line_element_point(int element_type, int entry_code, bool complex_data, int point,
                                 std::span<float> values) {
  if (element_type == 1 || element_type == 3 || element_type == 10) return;  // rods: all values
  // A point outside 1-4 falls back to 1.
  const int p = point < 1 || point > 4 ? 1 : point;
  auto in = [&](int i) {  // 1-based input value
    return i >= 1 && i <= static_cast<int>(values.size()) ? values[static_cast<size_t>(i) - 1] : 0.0f;
  };
  // Entry codes 73 and 74 are the stress and strain entries of the writer's kind table.
  const bool plain = entry_code == 73 || entry_code == 74;
  float out[kMaxNodeFloats] = {};
  if (element_type == kBarType) {
    if (complex_data) {
      out[0] = in(1) + in(2 * p + 1);
      out[1] = in(2) + in(2 * p + 2);
    } else if (plain) {
      // For p = 2 this is values[0] + values[2].
      out[0] = in(1) + in(p + 1);
    } else {
      // Other real bar entries take point p alone, with its magnitude at out[6].
      out[0] = in(p);
      out[6] = std::fabs(out[0]);
    }
  } else {  // beams
    if (complex_data) {
      out[0] = in(2 * p - 1);
      out[1] = in(2 * p);
    } else {
      out[0] = in(p);
      if (!plain) out[6] = std::fabs(out[0]);
    }
  }
  // Everything not set above is cleared across the span.
  std::copy_n(out, std::min(values.size(), std::size(out)), values.begin());
}

}  // namespace vorsk::model

extern "C" {

// Returns kOk even when the allocation fails; a null *result reports that.
int tq_contour_result_create(TQ_contour_result_s** result) {
  auto* holder = static_cast<TQ_contour_result_s*>(SM_alloc(sizeof(TQ_contour_result_s)));
  if (holder != nullptr) {
    holder->count = 0;
    holder->steps = nullptr;
  }
  *result = holder;
  return vorsk::status::kOk;
}

void TQ_contour_result_free(TQ_contour_result_s* result) {
  // Null is accepted; each record's tables are freed first, then the step array and the holder.
  if (result == nullptr) return;
  if (result->steps != nullptr) {
    for (int s = 0; s < result->count; ++s) vorsk::model::free_record_tables(result->steps[s]);
    SM_free(result->steps);
  }
  SM_free(result);
}

}  // extern "C"
