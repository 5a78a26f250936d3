// Set-up of the modal OP2 file before an evaluation: the file controls, the
// record-position index, the grid and element lists; and the small modal-file
// queries (modal properties, presence of a record kind).
#include <algorithm>
#include <cstring>
#include <span>

#include "base/status.hpp"
#include "korba/korba.h"
#include "model/model.hpp"

namespace {

namespace st = vorsk::status;

// Record kinds whose counts decide what the set-up opens and searches.
constexpr int kKindNormalModes = 0;
constexpr int kKindFile2 = 1;      // present: file #2 is opened
constexpr int kKindLoading = 2;
constexpr int kKindFile3 = 3;      // present: file #3 is opened
constexpr int kKindReaction = 7;   // present: the reaction-force kinds are searched

// One search of the record-position index, in call order: the slot, the
// record kind searched, the file control (1-3) and the kind whose presence
// the search needs (-1: always).
struct SlotSearch {
  int slot;
  int kind;
  int file;
  int needs;
};

constexpr SlotSearch kSearches[] = {
    {TQ_OP2_SLOT_NM, 0, 1, -1},
    {TQ_OP2_SLOT_EF, 5, 2, kKindFile2},
    {TQ_OP2_SLOT_CT, 1, 2, kKindFile2},
    {TQ_OP2_SLOT_EA, 4, 2, kKindFile2},
    {TQ_OP2_SLOT_AT, 2, 1, kKindLoading},
    {TQ_OP2_SLOT_DL, 6, 3, kKindFile3},
    {TQ_OP2_SLOT_DA, 3, 3, kKindFile3},
    {TQ_OP2_SLOT_NMRF, 7, 1, kKindReaction},
    {TQ_OP2_SLOT_ATRF, 9, 1, kKindReaction},
    {TQ_OP2_SLOT_CTRF, 8, 1, kKindReaction},
    {TQ_OP2_SLOT_EARF, 11, 1, kKindReaction},
    {TQ_OP2_SLOT_DARF, 10, 1, kKindReaction},
};

// Counts of the record kinds 0-7 that the set-up asks for (the others stay 0).
struct KindCounts {
  int of[8]{};
  bool present(int kind) const { return kind < 0 || of[kind] > 0; }
};

// The normal-mode records against the file's eigenvalue table: the same
// count and the same mode numbers in the same order, else the vectors would
// be paired with the wrong frequencies. A file without LAMA answers with rows
// made from the records themselves, or with no rows at all.
bool modes_match_lama(OP2_file_control_s* control, int mode_count) {
  constexpr size_t kWordsPerMode = 7;
  float* rows = nullptr;
  int count = 0;
  const int status = OP2_read_LAMA_set(control, &rows, &count);
  bool match = true;
  if (status == st::kOk) {
    match = count == mode_count && control->mode_numbers != nullptr;
    std::span<const float> words(rows, rows != nullptr ? static_cast<size_t>(count) * kWordsPerMode : 0);
    for (int i = 0; match && i < count; ++i)
      match = words[static_cast<size_t>(i) * kWordsPerMode] == static_cast<float>(control->mode_numbers[i]);
  }
  SM_free(rows);
  return match;
}

// Opens the modal file again for reading and gives it the first control's index.
void open_again(const char* name, OP2_file_control_s* first, OP2_file_control_s** control) {
  OP2_open_output2_file(name, 1, control);
  OP2_copy_file_index(first, control);
}

// The grid id list handed to the host: the length, then the grid ids.
int* make_grid_ids(const OP2_grid_point_list_s* list, int length) {
  const int n = list != nullptr ? std::max(length, 0) : 0;
  auto* ids = static_cast<int*>(SM_alloc(sizeof(int) * (static_cast<size_t>(n) + 1)));
  if (ids == nullptr) return nullptr;
  ids[0] = n;
  for (int i = 0; i < n; ++i) ids[i + 1] = list[i].grid_id;
  return ids;
}

// Appends the entry of one more element to the element information. Entries
// that the group read did not fill are cleared, so that no lookup reads
// undefined words.
// Grows the table by one cleared entry after the n selected ones (entries the
// library did not fill are cleared too); null when memory runs out.
OP2_ele_info_s* append_cleared_entry(OP2_ele_info_s** info, int filled, int n) {
  auto* grown =
      static_cast<OP2_ele_info_s*>(SM_realloc(*info, sizeof(OP2_ele_info_s) * (static_cast<size_t>(n) + 1)));
  if (grown == nullptr) return nullptr;
  *info = grown;
  std::span<OP2_ele_info_s> entries(grown, static_cast<size_t>(n) + 1);
  for (OP2_ele_info_s& entry : entries.subspan(static_cast<size_t>(filled))) entry = OP2_ele_info_s{};
  return &entries.back();
}

void append_element(OP2_file_control_s* first, OP2_ele_info_s** info, int filled, int n,
                    int element_id) {
  OP2_ele_info_s* entry = append_cleared_entry(info, filled, n);
  if (entry == nullptr) return;
  // The read's status is not looked at: its outputs start cleared.
  OP2_read_ele_info(first, element_id, &entry->node_count, &entry->corner_count, &entry->dimension,
                    &entry->type, &entry->property_id, entry->nodes, entry->corners, &entry->orientation,
                    &entry->offset);
  entry->id = element_id;
  entry->material_id = 0;
}

}  // namespace

extern "C" {

int op2_rec_pos_num_create(TQ_OP2_rec_pos_num_s** index) {
  auto* record = static_cast<TQ_OP2_rec_pos_num_s*>(SM_alloc(sizeof(TQ_OP2_rec_pos_num_s)));
  if (record != nullptr) std::memset(record, 0, sizeof *record);
  *index = record;
  return st::kOk;
}

void OP2_rec_pos_num_free(TQ_OP2_rec_pos_num_s** index) {
  if (index == nullptr || *index == nullptr) return;
  for (int64_t* positions : (*index)->positions) SM_free(positions);
  SM_free(*index);
}

int op2_check_modes_present(OP2_file_control_s* control, int kind) {
  return OP2_ask_modes_count(control, kind) > 0 ? st::kOk : st::kOp2RecordKindAbsent;
}

int OP2_reader_sol(const char* name, const char* /*unused2*/, OP2_file_control_s** control1,
                   OP2_file_control_s** control2, OP2_file_control_s** control3,
                   int** connection_dof_info, int** loading_dof_info, int* normal_mode_count,
                   int* kind1_count, int* kind2_count, int* kind3_count, int* /*unused12*/,
                   int /*unused13*/, const int* element_ids, int element_count, int extra_element,
                   int** grid_ids, OP2_element_index_s** /*unused18*/,
                   OP2_ele_info_s** element_info, OP2_grid_point_list_s** grid_point_list,
                   OP2_node_datab_info_s** node_info, int* grid_point_list_length,
                   int* node_info_length, TQ_OP2_rec_pos_num_s** index) {
  OP2_file_control_s* first = OP2_ask_and_copy_pfcont(name, true);
  *control1 = first;
  op2_rec_pos_num_create(index);

  KindCounts counts;
  for (int kind : {kKindNormalModes, kKindFile2, kKindLoading, kKindFile3, kKindReaction}) {
    counts.of[kind] = OP2_ask_modes_count(first, kind);
  }
  *normal_mode_count = counts.of[kKindNormalModes];
  *kind1_count = counts.of[kKindFile2];
  *kind2_count = counts.of[kKindLoading];
  *kind3_count = counts.of[kKindFile3];
  if (counts.of[kKindNormalModes] < 1) return st::kOp2NoNormalModes;
  if (!modes_match_lama(first, counts.of[kKindNormalModes])) return st::kOp2ModesNotInLama;

  // Outputs that a failed read would not write start empty.
  *control2 = nullptr;
  *control3 = nullptr;
  *connection_dof_info = nullptr;
  *loading_dof_info = nullptr;
  *grid_ids = nullptr;
  *grid_point_list = nullptr;
  *node_info = nullptr;
  *grid_point_list_length = 0;
  *node_info_length = 0;

  if (counts.present(kKindFile2)) open_again(name, first, control2);
  if (counts.present(kKindFile3)) open_again(name, first, control3);

  OP2_read_grid_point_list(first, grid_point_list, grid_point_list_length, node_info,
                           node_info_length);

  if (*index != nullptr) {
    OP2_file_control_s* const files[] = {nullptr, first, *control2, *control3};
    for (const SlotSearch& search : kSearches) {
      if (!counts.present(search.needs)) continue;
      OP2_search_mode_rec_in_file_index(files[search.file], search.kind,
                                        &(*index)->positions[search.slot],
                                        &(*index)->counts[search.slot]);
    }
  }

  *grid_ids = make_grid_ids(*grid_point_list, *grid_point_list_length);

  int connection_count = 0;
  int loading_count = 0;
  OP2_read_connection_and_loading_dof_info(first, connection_dof_info, &connection_count,
                                           loading_dof_info, &loading_count);

  // The entries that the library hands out stay as it left them, also when it
  // reports an element it did not find; a read that hands out no array fills none.
  int filled = 0;
  if (element_count > 0) {
    const OP2_ele_info_s* passed = *element_info;
    OP2_read_ele_group_info(first, element_count, element_ids, element_info);
    if (*element_info != nullptr && *element_info != passed) filled = element_count;
  }
  if (extra_element > 0) {
    append_element(first, element_info, filled, std::max(element_count, 0), extra_element);
  } else if (element_count > 0 && *element_info != nullptr) {
    // The element lookups of an evaluation search one entry past the
    // selection: keep a cleared one (id 0) there so no search leaves the table.
    append_cleared_entry(element_info, filled, element_count);
  }

  if (first == nullptr || first->result_reader == nullptr) return st::kOp2ControlMissing;
  OP2_check_alterant_element(&first->result_reader->element_index, element_count, *element_info);
  // Eigenvectors without a grid list cannot be addressed.
  if (*grid_point_list_length <= 0) return st::kOp2GridsUnknown;
  return st::kOk;
}

int OP2_read_modal_prop_for_fortran(OP2_file_control_s* control, const int* mode_count,
                                    float* generalized_masses, float* frequencies) {
  constexpr int kWordsPerMode = 7;
  constexpr int kCycles = 4;  // 0-based word of the frequency in Hz
  constexpr int kMass = 5;    // 0-based word of the generalized mass
  float* records = nullptr;
  int available = 0;
  if (OP2_read_LAMA_set(control, &records, &available) != st::kOk) {
    SM_free(records);
    return st::kModalPropertiesUnreadable;
  }
  const int n = mode_count != nullptr ? *mode_count : -1;
  if (n < 0 || n > available || records == nullptr) {
    SM_free(records);
    return st::kModalPropertiesUnreadable;
  }
  std::span<const float> words(records, static_cast<size_t>(available) * kWordsPerMode);
  for (int i = 0; i < n; ++i) {
    generalized_masses[i] = words[static_cast<size_t>(i) * kWordsPerMode + kMass];
    frequencies[i] = words[static_cast<size_t>(i) * kWordsPerMode + kCycles];
  }
  SM_free(records);
  return st::kOk;
}

}  // extern "C"
