// Element lookups of the modal file: nodes, type, dimension and order of one
// element from the element-information table (or the file), and the node
// list of a set of elements.
#include <algorithm>
#include <new>
#include <span>
#include <unordered_map>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"

namespace {

namespace st = vorsk::status;

constexpr int kModeAllNodes = 2;

// The entry of one element: from the table (null when absent) or, without a
// table, read from the file into `scratch`. Returns 0 or the read's status.
int find_element(OP2_file_control_s* control, const OP2_ele_info_s* table, int n, int element_id,
                 OP2_ele_info_s& scratch, const OP2_ele_info_s*& entry) {
  entry = nullptr;
  if (table != nullptr) {
    std::span<const OP2_ele_info_s> entries(table, static_cast<size_t>(std::max(n, 0)));
    auto it = std::find_if(entries.begin(), entries.end(),
                           [element_id](const OP2_ele_info_s& e) { return e.id == element_id; });
    if (it != entries.end()) entry = &*it;
    return st::kOk;
  }
  scratch = OP2_ele_info_s{};
  const int status = OP2_read_ele_info(control, element_id, &scratch.node_count,
                                       &scratch.corner_count, &scratch.dimension, &scratch.type,
                                       &scratch.property_id, scratch.nodes, scratch.corners,
                                       &scratch.orientation, &scratch.offset);
  if (status != st::kOk) return status;
  scratch.id = element_id;
  entry = &scratch;
  return st::kOk;
}

// Copies `count` ids of a node list of the entry (never more than it holds).
void copy_nodes(const int (&from)[QUILLET_MAX_NODES], int count, int* to) {
  const int n = std::min(count, QUILLET_MAX_NODES);
  std::copy_n(from, n, to);
}

// DUELINF and DUELIN1: the table lookups of file #1 over `entries` entries.
void element_lookup(int entries, const int* element_id, int* dimension, int* node_count,
                    const int* mode, int* node_list, const int* copy_flag, int* element_type,
                    int* order, int* status) {
  *status = st::kOk;
  if (*mode == kModeAllNodes) {
    *status = OP2_ele_info_for_fortran(Xpfcptr1, Xeleinfo, entries, *element_id, dimension,
                                       element_type, node_count, kModeAllNodes, node_list,
                                       *copy_flag, order, nullptr, nullptr, nullptr);
  } else {
    *status = op2_ele_corner_info(Xpfcptr1, Xeleinfo, entries, *element_id, dimension, node_count,
                                  nullptr, node_list, *copy_flag, nullptr, element_type, nullptr);
  }
}

}  // namespace

namespace vorsk::model {

OP2_ele_info_s* selection_element_info(OP2_file_control_s* file, const OP2_ele_info_s* table, const int* ids,
                                       int count, int reference, int* status) {
  *status = st::kOk;
  if (table == nullptr || ids == nullptr || count < 1) return nullptr;
  const std::span<const OP2_ele_info_s> held(table, static_cast<size_t>(count));
  const std::span<const int> selected(ids, static_cast<size_t>(count));
  // The host's set-up of this selection holds it entry by entry. With a
  // reference element the call makes its own table: the entry past the
  // selection must be the reference element's, and a table made for more
  // elements holds another element there.
  if (reference <= 0 && std::equal(selected.begin(), selected.end(), held.begin(),
                                   [](int id, const OP2_ele_info_s& e) { return e.id == id; })) {
    return nullptr;
  }
  OP2_ele_info_s* own = nullptr;
  try {
    std::unordered_map<int, const OP2_ele_info_s*> by_id;
    by_id.reserve(held.size());
    for (const OP2_ele_info_s& e : held) by_id.emplace(e.id, &e);
    if (reference <= 0 &&
        std::all_of(selected.begin(), selected.end(), [&](int id) { return by_id.count(id) != 0; })) {
      return nullptr;
    }
    own = static_cast<OP2_ele_info_s*>(SM_calloc(static_cast<size_t>(count) + 1, sizeof(OP2_ele_info_s)));
    if (own == nullptr) throw std::bad_alloc();
    const std::span<OP2_ele_info_s> entries(own, static_cast<size_t>(count) + 1);
    for (size_t i = 0; i < selected.size(); ++i) {
      if (const auto it = by_id.find(selected[i]); it != by_id.end()) {
        entries[i] = *it->second;
        continue;
      }
      // As the set-up reads the selection: an element the file does not hold
      // keeps its id, no nodes and property -1.
      OP2_ele_info_s* read = nullptr;
      const int code = OP2_read_ele_group_info(file, 1, &selected[i], &read);
      if (read != nullptr) {
        entries[i] = *read;
      } else {
        entries[i].id = selected[i];
        entries[i].property_id = -1;
      }
      SM_free(read);
      if (code == QUILLET_E_MEMORY) throw std::bad_alloc();
    }
    if (reference > 0) {
      // As the set-up appends the reference element: the read's status is not
      // looked at (its outputs start cleared).
      OP2_ele_info_s& entry = entries[static_cast<size_t>(count)];
      OP2_read_ele_info(file, reference, &entry.node_count, &entry.corner_count, &entry.dimension, &entry.type,
                        &entry.property_id, entry.nodes, entry.corners, &entry.orientation, &entry.offset);
      entry.id = reference;
      entry.material_id = 0;
    }
    return own;
  } catch (const std::bad_alloc&) {
    SM_free(own);
    *status = st::kStoreAllocation;
    return nullptr;
  }
}

}  // namespace vorsk::model

extern "C" {

int OP2_ele_info_for_fortran(OP2_file_control_s* control, const OP2_ele_info_s* table, int n,
                             int element_id, int* dimension, int* element_type, int* node_count,
                             int mode, int* node_list, int copy_flag, int* order,
                             int* /*unused12*/, int* /*unused13*/, int* /*unused14*/) {
  OP2_ele_info_s scratch;
  const OP2_ele_info_s* entry = nullptr;
  const int status = find_element(control, table, n, element_id, scratch, entry);
  if (status != st::kOk || entry == nullptr) return status;
  if (copy_flag == 1 && entry->node_count >= 1) copy_nodes(entry->nodes, entry->node_count, node_list);
  *element_type = entry->type;
  *node_count = entry->node_count;
  if (mode == kModeAllNodes) *dimension = entry->dimension;
  *order = entry->node_count > entry->corner_count ? 2 : 1;
  return st::kOk;
}

int op2_ele_corner_info(OP2_file_control_s* control, const OP2_ele_info_s* table, int n,
                        int element_id, int* dimension, int* corner_count, int* /*unused7*/,
                        int* node_list, int copy_flag, int* /*unused10*/, int* element_type,
                        int* /*unused12*/) {
  OP2_ele_info_s scratch;
  const OP2_ele_info_s* entry = nullptr;
  const int status = find_element(control, table, n, element_id, scratch, entry);
  if (status != st::kOk || entry == nullptr) return status;
  *dimension = entry->dimension;
  *corner_count = entry->corner_count;
  *element_type = entry->type;
  if (copy_flag == 1 && entry->corner_count >= 1) {
    copy_nodes(entry->corners, entry->corner_count, node_list);
  }
  return st::kOk;
}

void DUELINF(const void* /*context*/, const void* /*unused2*/, const int* element_id,
             int* dimension, void* /*unused5*/, int* node_count, const int* mode, int* node_list,
             const int* copy_flag, void* /*unused10*/, int* element_type, int* order,
             int* status) {
  element_lookup(Xnmevlem, element_id, dimension, node_count, mode, node_list, copy_flag,
                 element_type, order, status);
}

void DUELIN1(const void* /*context*/, const void* /*unused2*/, const int* element_id,
             int* dimension, void* /*unused5*/, int* node_count, const int* mode, int* node_list,
             const int* copy_flag, void* /*unused10*/, int* element_type, int* order,
             int* status) {
  element_lookup(Xnmevlem + 1, element_id, dimension, node_count, mode, node_list, copy_flag,
                 element_type, order, status);
}

void DUGNLIS(OP2_ele_info_s* table, int* /*unused1*/, int* /*unused2*/, const int* element_ids,
             const int* count, int** node_list, int* node_count, int* status) {
  int result = OP2_get_all_nodes_from_elements(table, *count, *count, element_ids, node_count,
                                               node_list);
  if (result != st::kOk) report_routine_error("DUGNLIS", &st::kCalleeCode, &result, status);
}

}  // extern "C"
