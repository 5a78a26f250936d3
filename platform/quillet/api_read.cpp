// File controls, the registry of open files, and the model and result reads.
#include <algorithm>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "internal.hpp"
#include "korba/korba.h"

using quillet::FileData;
using quillet::Words;

namespace {

// Used only in the fallback of OP2_read_LAMA_set, to turn radians into cycles.
constexpr double kTwoPi = 6.28318530717958647692;

// Guards g_open alone. It is held while a control is added, removed or searched for, never while a
// file is parsed.
std::mutex g_registry_mutex;
// Each thread has its own copy, so OP2_ask_error_text reports only this thread's opens and index
// builds. load_file clears it on entry.
thread_local std::string g_error_text;  // the last failed open or index build of this thread

// Parses a file for reading; on failure keeps what went wrong for OP2_ask_error_text.
int load_file(const char* name, std::shared_ptr<FileData>& out) {
  g_error_text.clear();
  // FileData is shared because reading controls on the same file hold one copy. out is assigned
  // only on success, so a failed load leaves the caller's pointer as it was.
  auto data = std::make_shared<FileData>();
  if (const int status = data->load(name); status != 0) {
    g_error_text = data->file.error_text();
    return status;
  }
  out = std::move(data);
  return 0;
}
// Holds every control made by new_control, of any mode, until OP2_close_output2_file removes it.
// OP2_ask_and_copy_pfcont searches it by name.
std::vector<OP2_file_control_s*> g_open;

// Publishes the FileData's arrays through the control's plain pointers. It must run again whenever
// state->data is replaced, since the members point into that FileData's vectors and stay valid
// only while it is held.
void fill_members(OP2_file_control_s* c) {
  quillet_file_state* s = c->state;
  const FileData* d = s->data.get();
  // The cursor and the copied stretches may refer to the previous data, so both are reset before
  // the members are repointed.
  s->cursor = quillet::NodalCursor{};
  for (auto& copies : s->copies) copies.clear();
  c->word_size = 4;
  c->byte_order = d != nullptr && d->file.big_endian() ? 1 : 0;
  c->precision = d != nullptr && d->double_geometry ? 2 : 1;
  c->result_reader = &s->reader;
  c->grid_geometry = &s->geometry;
  // A control without parsed data, such as a writer, stops here. Its counts and arrays are left
  // untouched.
  if (d == nullptr) return;
  s->geometry.count = static_cast<int>(d->node_info.size());
  s->geometry.nodes = const_cast<OP2_node_datab_info_s*>(d->node_info.data());
  c->element_count = static_cast<int>(d->element_ids.size());
  c->element_ids = const_cast<int*>(d->element_ids.data());
  c->element_records = const_cast<OP2_ele_info_s*>(d->element_records.data());
  c->mode_count = static_cast<int>(d->mode_numbers.size());
  c->mode_numbers = const_cast<int*>(d->mode_numbers.data());
}

// A new control in the registry; throws std::bad_alloc with nothing left behind.
OP2_file_control_s* new_control(const char* name, int mode) {
  // Both objects stay owned by unique_ptr until the registry accepts the control, so a throw at
  // any step frees them.
  auto c = std::make_unique<OP2_file_control_s>();
  auto state = std::make_unique<quillet_file_state>();
  c->mode = mode;
  c->file_name = SM_string_copy(name);
  if (c->file_name == nullptr) throw std::bad_alloc();
  c->state = state.get();
  // No data is attached yet. Callers that attach data call fill_members again afterwards.
  fill_members(c.get());
  try {
    std::lock_guard lock(g_registry_mutex);
    g_open.push_back(c.get());
  } catch (...) {
    // The name comes from the host allocator, which unique_ptr does not release, so it is freed by
    // hand before the exception goes on.
    SM_free(c->file_name);
    throw;
  }
  // From here the control owns its state. OP2_close_output2_file deletes the state along with the
  // control.
  state.release();
  return c.release();
}

// Memory of the host's allocator, or std::bad_alloc.
void* host_alloc(size_t bytes) {
  // Arrays handed to callers come from the host's allocator. A failure throws, and the surrounding
  // guarded turns the throw into a status.
  void* p = SM_alloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* host_calloc(size_t count, size_t size) {
  void* p = SM_calloc(count, size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

const FileData* data_of(const OP2_file_control_s* c) {
  // Null for a null control, a control without state, or a control whose state has no parsed data,
  // as with writers.
  return c != nullptr && c->state != nullptr ? c->state->data.get() : nullptr;
}

template <typename T>
T* copy_out(const T* values, size_t count) {
  // No allocation for an empty list. The caller gets nullptr and is given a count of 0 beside it.
  if (count == 0) return nullptr;
  T* out = static_cast<T*>(host_alloc(count * sizeof(T)));
  std::memcpy(out, values, count * sizeof(T));
  return out;
}

const OP2_ele_info_s* find_element(const OP2_file_control_s* c, int id) {
  const FileData* d = data_of(c);
  if (d == nullptr) return nullptr;
  // The pointer refers into the FileData, so it stays valid only while that data is held.
  const quillet::Element* e = d->element(id);
  return e == nullptr ? nullptr : &e->info;
}

// The matrix of a system: at the element's centroid when an element is
// given (the local directions of a cylindrical or spherical system there),
// else the system's axes.
bool csys_matrix(const FileData& d, int id, int* type, float matrix[9], const quillet::Element* at = nullptr) {
  // With an element given and its centroid available, the system is evaluated at that point. If
  // the centroid cannot be found, the code falls through to the plain axes below.
  if (std::array<double, 3> point; at != nullptr && d.centroid(*at, point)) return d.system_at(id, point, type, matrix);
  // System 0 is the identity with type 1 and is never looked up in the table.
  if (id == 0) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(matrix, identity, sizeof identity);
    if (type != nullptr) *type = 1;
    return true;
  }
  const auto it = d.systems.find(id);
  // A system present in the table but not resolved counts as missing.
  if (it == d.systems.end() || !it->second.resolved) return false;
  for (size_t i = 0; i < 9; ++i) matrix[i] = static_cast<float>(it->second.axes[i]);
  if (type != nullptr) *type = it->second.type;
  return true;
}

// A file opened for appending: blocks go where its end-of-file key lies
// (the key is written again on close). A file that cannot be read is left
// as it is.
int drop_end_key(const char* name) {
  int64_t end = 0;
  {
    quillet::Container file;
    // The container sits in its own scope, so the file is closed before it is resized below.
    if (const int status = file.load(name); status != 0) return status;
    end = file.data_end();
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(name, error);
  if (error) return QUILLET_E_OPEN;
  // The file is cut only when the data ends before the file does. For example, a 1000-byte file
  // with its data ending at 960 becomes 960 bytes long, and the writer continues from there. An
  // end of 0 leaves the file as it is.
  if (end > 0 && static_cast<uintmax_t>(end) < size) {
    std::filesystem::resize_file(name, static_cast<uintmax_t>(end), error);
    if (error) return QUILLET_E_OPEN;
  }
  return 0;
}

// A nodal read in full: arguments, the record's first read, records indexed
// or found out of order.
[[gnu::noinline]] int read_nodal(OP2_file_control_s* control, int grid, int kind, int record, float values[6]) {
  // grid is a 0-based position in the grid list, not a grid id. The checks run in a fixed order:
  // missing data or values, then the kind, then the record (NO_RECORDS), then the grid.
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || values == nullptr) return QUILLET_E_ARGUMENT;
    const quillet::NodalKind* k = d->nodal_kind(kind);
    if (k == nullptr) return QUILLET_E_ARGUMENT;
    if (record < 1 || static_cast<size_t>(record) > k->records.size()) return QUILLET_E_NO_RECORDS;
    if (grid < 0 || static_cast<size_t>(grid) >= d->grids.size()) return QUILLET_E_ARGUMENT;
    const size_t r = static_cast<size_t>(record - 1);
    const quillet::NodalState state = d->nodal_state(*k, r);
    const int32_t entry = d->nodal_entry(*k, r, state, static_cast<size_t>(grid));
    // A negative entry means the record holds nothing for this grid.
    if (entry < 0) return QUILLET_E_NO_VALUE;
    const quillet::NodalRecord& index = k->index[r];
    const int32_t* words = index.data.data() + static_cast<size_t>(entry) * index.stride;
    quillet::prefetch_ahead(words);
    // The six floats of an entry start at its third word, after two leading words.
    std::memcpy(values, words + 2, 6 * sizeof(float));
    return 0;
  });
}


// One int field of the entry `id` of a file's table (properties, materials).
template <class Table, class Entry>
int entry_field(OP2_file_control_s* control, Table FileData::*table, int id, int Entry::*field, int* out) {
  // The two member pointers choose the table and the field. For example, &FileData::properties
  // with &quillet::Property::mcsid reads a property's system id.
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || out == nullptr) return QUILLET_E_ARGUMENT;
    const Table& entries = d->*table;
    const auto it = entries.find(id);
    if (it == entries.end()) return QUILLET_E_NOT_FOUND;
    *out = it->second.*field;
    return 0;
  });
}

// Per-grid reads of a large record go through a copy of a stretch of it
// (NodalCopy), at most kCopyBytes over all records of a kind together, at
// least a page a record. A read that continues where the stretch ends copies
// a whole stretch; any other (the first, a jump, a step back) copies a page's
// worth, about what a fault of the mapping would read.
constexpr size_t kCopyBytes = size_t{2} << 20;
constexpr size_t kPageBytes = 4096;

// The stretch holding grid position g of an in-order record, copied where
// needed; null where the record is small enough to read in the mapping (or
// the file cannot be read: the mapping then serves).
const quillet::NodalCopy* nodal_copy(quillet_file_state& s, const FileData& d, int kind, size_t records,
                                     size_t r, const quillet::NodalRecord& index, size_t g) {
  // A record is grids × entry_bytes long. For example, 100000 grids with a stride of 8 words give
  // 32 bytes per entry and 3.2 MB per record, so even a single record goes through copies.
  const size_t grids = d.grid_ids.size();
  const size_t entry_bytes = index.stride * sizeof(int32_t);
  // Small records are read in the mapping (checked without a division: this
  // runs at every read that changes record).
  const size_t record_bytes = grids * entry_bytes;
  if (record_bytes * records <= kCopyBytes || record_bytes <= kPageBytes) return nullptr;
  // Kinds below kKindCount each get their own slot. kStaticDisplacement gets the next slot, and
  // every other kind shares the last one.
  const size_t slot = kind < quillet::kKindCount               ? static_cast<size_t>(kind)
                      : kind == quillet::kStaticDisplacement ? quillet::kKindCount
                                                             : quillet::kKindCount + 1;
  std::vector<quillet::NodalCopy>& copies = s.copies[slot];
  // When the record count changes, every stretch of this kind is discarded.
  if (copies.size() != records) copies.assign(records, quillet::NodalCopy{});
  quillet::NodalCopy& c = copies[r];
  // The unsigned subtraction wraps for g below c.first, so one comparison tests both ends. An
  // empty stretch, with count 0, never matches.
  if (g - c.first < c.count) return &c;
  const bool onward = c.count != 0 && g == c.first + c.count;
  // Continuing from the example: with 4 records, a stretch is max(2 MB / 4, 4096) / 32 = 16384
  // entries. Any other read copies 4096 / 32 = 128 entries.
  const size_t stretch = std::max<size_t>(1, std::max(kCopyBytes / records, kPageBytes) / entry_bytes);
  const size_t want = onward ? stretch : std::max<size_t>(1, kPageBytes / entry_bytes);
  // Going back, the stretch ends at g.
  const size_t first = c.count != 0 && g < c.first ? g + 1 - std::min(want, g + 1) : g;
  // The stretch is cut at the end of the grid list.
  const size_t count = std::min(want, grids - first);
  // count is zeroed before the copy. A failed copy then leaves an empty stretch that can never
  // match a later read.
  c.count = 0;
  c.words.resize(count * index.stride);
  if (!d.file.copy_words(index.data, first * index.stride, c.words)) return nullptr;
  c.first = first;
  c.count = count;
  return &c;
}

// A per-grid read that is not the next one of the record read last: a
// record in grid-list order (found so on its first read, which looks at its
// size only) becomes the control's cursor; everything else goes to
// read_nodal.
[[gnu::noinline]] int read_nodal_located(OP2_file_control_s* control, int grid, int kind, int record,
                                         float values[6]) {
  // Inside the lambda, -1 means "fall back to read_nodal". Any other status from guarded is
  // returned as it is.
  quillet_file_state* s = control != nullptr ? control->state : nullptr;
  if (s == nullptr || values == nullptr) return read_nodal(control, grid, kind, record, values);
  const size_t g = static_cast<size_t>(static_cast<unsigned>(grid));
  const int status = quillet::guarded([&]() -> int {
    const FileData* d = s->data.get();
    if (d == nullptr) return -1;
    const quillet::NodalKind* k = d->nodal_kind(kind);
    if (k == nullptr || record < 1 || static_cast<size_t>(record) > k->index.size() || grid < 0 ||
        g >= d->grid_ids.size())
      return -1;
    const size_t r = static_cast<size_t>(record - 1);
    // The first read of a record looks at its size only, not at its data.
    if (d->nodal_state(*k, r) == quillet::kInOrder) {
      const quillet::NodalRecord& index = k->index[r];
      const int32_t* entries = index.data.data();
      size_t first = 0, count = d->grid_ids.size();
      // nodal_copy may resize the stretch's words, which would leave the old cursor pointing at
      // freed memory. The cursor is therefore cleared first.
      s->cursor = quillet::NodalCursor{};  // it may point into the copy about to change
      if (const quillet::NodalCopy* c = nodal_copy(*s, *d, kind, k->index.size(), r, index, g)) {
        entries = c->words.data();
        first = c->first;
        count = c->count;
      }
      // Only records in kInOrder become the cursor. It holds either the mapping or a copied
      // stretch, along with the span of grid positions it covers.
      s->cursor = quillet::NodalCursor{entries,      d->grid_ids.data(), &k->state[r], index.stride,
                                       first,        count,              kind,         record};
      const int32_t* words = entries + (g - first) * index.stride;
      // The entry's first word must lie between 10 × id and 10 × id + 9. For example, for grid id
      // 7, a first word from 70 to 79 passes. Otherwise the read falls back to read_nodal.
      if (static_cast<uint32_t>(words[0]) - 10u * static_cast<uint32_t>(d->grid_ids[g]) < 10u) {
        quillet::prefetch_ahead(words);
        std::memcpy(values, words + 2, 6 * sizeof(float));
        return 0;
      }
    }
    return -1;
  });
  return status == -1 ? read_nodal(control, grid, kind, record, values) : status;
}

}  // namespace

extern "C" {

// Mode 1 parses a file for reading. Modes 2 and 5 make a writer, and 5 appends to an existing
// file. Every other mode gives QUILLET_E_ARGUMENT.
int OP2_open_output2_file(const char* name, int mode, OP2_file_control_s** control) {
  return quillet::guarded([&]() -> int {
    if (control == nullptr) return QUILLET_E_ARGUMENT;
    *control = nullptr;
    if (name == nullptr || name[0] == '\0') return QUILLET_E_ARGUMENT;
    if (mode == 1) {
      // A file already open for reading is shared, not parsed again.
      if (OP2_file_control_s* copy = OP2_ask_and_copy_pfcont(name, true); copy != nullptr) {
        *control = copy;
        return 0;
      }
      std::shared_ptr<FileData> data;
      if (const int status = load_file(name, data); status != 0) return status;
      // If new_control throws, data is released by its shared_ptr, and guarded turns the throw
      // into a status.
      OP2_file_control_s* c = new_control(name, 1);
      c->state->data = std::move(data);
      // Repoints the members now that data is attached.
      fill_members(c);
      *control = c;
      return 0;
    }
    if (mode == 2 || mode == 5) {
      if (mode == 5) {
        // Any nonzero answer from the existence check fails the append with QUILLET_E_OPEN, before
        // the file is touched.
        if (OP2_ask_output2_file_exist(name) != 0) return QUILLET_E_OPEN;
        if (const int status = drop_end_key(name); status != 0) return status;
      }
      auto writer = std::make_unique<quillet::Writer>();
      // The second argument tells the writer to append. That holds only for mode 5, whose end key
      // drop_end_key has just removed.
      if (!writer->open(name, mode == 5)) return QUILLET_E_OPEN;
      OP2_file_control_s* c = new_control(name, mode);
      c->state->writer = std::move(writer);
      *control = c;
      return 0;
    }
    return QUILLET_E_ARGUMENT;
  });
}

void OP2_close_output2_file(OP2_file_control_s* control) {
  if (control == nullptr) return;
  {
    std::lock_guard lock(g_registry_mutex);
    // The control leaves the registry first, so no new reading control can share it while it is
    // being freed.
    g_open.erase(std::remove(g_open.begin(), g_open.end(), control), g_open.end());
  }
  if (control->state != nullptr) {
    SM_free(control->state->reader.element_index.entries);
    // Deleting the state drops this control's share of the FileData. Other controls on the same
    // file keep theirs.
    delete control->state;
  }
  SM_free(control->file_name);
  delete control;
}

OP2_file_control_s* OP2_ask_and_copy_pfcont(const char* name, bool copy) {
  if (name == nullptr) return nullptr;
  OP2_file_control_s* found = nullptr;
  {
    std::lock_guard lock(g_registry_mutex);
    // Only reading controls match, and names are compared as exact strings, so two spellings of
    // one path do not share data.
    for (OP2_file_control_s* c : g_open)
      if (c->mode == 1 && c->file_name != nullptr && std::strcmp(c->file_name, name) == 0) {
        found = c;
        break;
      }
  }
  // The lock is released before new_control runs, since new_control takes the same non-recursive
  // mutex. Without copy, the caller gets the registered control itself and does not own it.
  if (found == nullptr || !copy) return found;
  try {
    OP2_file_control_s* c = new_control(name, 1);
    c->state->data = found->state->data;
    fill_members(c);
    return c;
  } catch (...) {
    // A failed copy also gives null, which looks the same as a name that is not open.
    return nullptr;
  }
}

// The text stays valid until the next open or index build on the same thread.
const char* OP2_ask_error_text(void) { return g_error_text.c_str(); }

int OP2_ask_output2_file_exist(const char* name) {
  return quillet::guarded([&]() -> int {
    // A null name reports 1.
    if (name == nullptr) return 1;
    return CFI_ask_file_exist(name);
  });
}

int OP2_copy_file_index(OP2_file_control_s* from, OP2_file_control_s** to) {
  return quillet::guarded([&]() -> int {
    // *to must already be a control with state. Its previous data is dropped in favor of a share
    // of from's data.
    if (data_of(from) == nullptr || to == nullptr || *to == nullptr || (*to)->state == nullptr) return QUILLET_E_ARGUMENT;
    (*to)->state->data = from->state->data;
    fill_members(*to);
    return 0;
  });
}

int OP2_build_file_index(OP2_file_control_s* control) {
  return quillet::guarded([&]() -> int {
    if (control == nullptr || control->state == nullptr || control->file_name == nullptr) return QUILLET_E_ARGUMENT;
    std::shared_ptr<FileData> data;
    if (const int status = load_file(control->file_name, data); status != 0) return status;
    // The file is always parsed again from disk. Only this control gets the new data, and other
    // controls that shared the old data keep it.
    control->state->data = std::move(data);
    fill_members(control);
    return 0;
  });
}

int OP2_ask_max_subcase(OP2_file_control_s* control) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr) return QUILLET_E_ARGUMENT;
    // The result goes to control->subcase_counter, and the return value is only a status.
    control->subcase_counter = d->max_subcase;
    return 0;
  });
}

// The kind is tried in order as a nodal kind, then as a grid-point-force code 12 to 16, then as an
// element kind. A missing file and an unknown kind both give 0.
int OP2_ask_modes_count(OP2_file_control_s* control, int kind) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr) return 0;
    if (const quillet::NodalKind* k = d->nodal_kind(kind)) return static_cast<int>(k->records.size());
    if (kind >= 12 && kind <= 16) return static_cast<int>(d->gpf[static_cast<size_t>(kind - 12)].records.size());
    if (const quillet::ElementKind* k = d->element_kind(kind)) return static_cast<int>(k->records.size());
    return 0;
  });
}

int OP2_search_mode_rec_in_file_index(OP2_file_control_s* control, int kind, int64_t** positions, int* count) {
  return quillet::guarded([&]() -> int {
    if (positions == nullptr || count == nullptr) return QUILLET_E_ARGUMENT;
    *positions = nullptr;
    *count = 0;
    const FileData* d = data_of(control);
    if (d == nullptr) return QUILLET_E_ARGUMENT;
    std::vector<int64_t> found;
    if (const quillet::NodalKind* k = d->nodal_kind(kind)) {
      for (const auto& b : k->records) found.push_back(b.offset);
    } else if (kind >= 12 && kind <= 16) {
      for (const auto& b : d->gpf[static_cast<size_t>(kind - 12)].records) found.push_back(b.offset);
    } else if (const quillet::ElementKind* e = d->element_kind(kind)) {
      // An element kind reports the offset of each record's first block, or 0 for a record with no
      // blocks.
      for (const auto& r : e->records) found.push_back(r.empty() ? 0 : r.front().offset);
    }
    *positions = copy_out(found.data(), found.size());
    *count = static_cast<int>(found.size());
    return 0;
  });
}

// ---- model ---------------------------------------------------------------------

int OP2_read_grid_point_list(OP2_file_control_s* control, OP2_grid_point_list_s** list, int* count,
                             OP2_node_datab_info_s** info, int* info_count) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || list == nullptr || count == nullptr) return QUILLET_E_ARGUMENT;
    std::vector<OP2_grid_point_list_s> grids;
    for (const quillet::Grid& g : d->grids) grids.push_back({g.id, g.type});
    *list = copy_out(grids.data(), grids.size());
    *count = static_cast<int>(grids.size());
    if (info != nullptr) *info = copy_out(d->node_info.data(), d->node_info.size());
    if (info_count != nullptr) *info_count = static_cast<int>(d->node_info.size());
    // An empty grid list returns QUILLET_E_NO_RECORDS, but the outputs are still set, to nullptr
    // with a count of 0.
    return grids.empty() ? QUILLET_E_NO_RECORDS : 0;
  });
}

int OP2_read_connection_and_loading_dof_info(OP2_file_control_s* control, int** connection, int* connection_count,
                                             int** loading, int* loading_count) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || connection == nullptr || connection_count == nullptr || loading == nullptr ||
        loading_count == nullptr)
      return QUILLET_E_ARGUMENT;
    *connection = copy_out(d->connection_dofs.data(), d->connection_dofs.size());
    *connection_count = static_cast<int>(d->connection_dofs.size());
    *loading = copy_out(d->loading_dofs.data(), d->loading_dofs.size());
    *loading_count = static_cast<int>(d->loading_dofs.size());
    return 0;
  });
}

// The result array is zero-filled. An id that is not found keeps only its id, with property_id -1,
// and turns the status into QUILLET_E_NOT_FOUND while the other entries are still filled.
int OP2_read_ele_group_info(OP2_file_control_s* control, int count, const int* ids, OP2_ele_info_s** entries) {
  return quillet::guarded([&]() -> int {
    if (data_of(control) == nullptr || entries == nullptr || count < 0 || (count > 0 && ids == nullptr))
      return QUILLET_E_ARGUMENT;
    *entries = nullptr;
    if (count == 0) return 0;
    auto* out = static_cast<OP2_ele_info_s*>(host_calloc(static_cast<size_t>(count), sizeof(OP2_ele_info_s)));
    int status = 0;
    for (int i = 0; i < count; ++i) {
      if (const OP2_ele_info_s* e = find_element(control, ids[i])) {
        out[i] = *e;
      } else {
        out[i].id = ids[i];
        out[i].property_id = -1;
        status = QUILLET_E_NOT_FOUND;
      }
    }
    *entries = out;
    return status;
  });
}

int OP2_check_alterant_element(OP2_element_index_s* index, int count, const OP2_ele_info_s* entries) {
  return quillet::guarded([&]() -> int {
    if (index == nullptr || count < 0 || (count > 0 && entries == nullptr)) return QUILLET_E_ARGUMENT;
    // Each call replaces the index and frees the previous entries first.
    SM_free(index->entries);
    index->entries = nullptr;
    index->count = 0;
    std::vector<std::array<int, 5>> rows;
    int status = 0;
    for (int i = 0; i < count; ++i) {
      const OP2_ele_info_s& e = entries[i];
      if (quillet::element_type(e.type) == nullptr) status = QUILLET_E_TYPE;
      // Each row holds five ints: id, type, dimension, node count and the input position. An
      // unknown type sets QUILLET_E_TYPE but keeps its row.
      rows.push_back({e.id, e.type, e.dimension, e.node_count, i});
    }
    // The stable sort keeps entries that share an id in input order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    if (!rows.empty()) {
      index->entries = static_cast<int*>(host_alloc(rows.size() * 5 * sizeof(int)));
      std::memcpy(index->entries, rows.data(), rows.size() * 5 * sizeof(int));
    }
    index->count = static_cast<int>(rows.size());
    return status;
  });
}

int OP2_get_all_nodes_from_elements(const OP2_ele_info_s* entries, int entry_count, int id_count, const int* ids,
                                    int* node_count, int** nodes) {
  return quillet::guarded([&]() -> int {
    if (node_count == nullptr || nodes == nullptr || entry_count < 0 || id_count < 0 ||
        (entry_count > 0 && entries == nullptr) || (id_count > 0 && ids == nullptr))
      return QUILLET_E_ARGUMENT;
    std::unordered_map<int, const OP2_ele_info_s*> by_id;
    // When an element id appears twice in entries, the first one wins.
    for (int i = 0; i < entry_count; ++i) by_id.emplace(entries[i].id, &entries[i]);
    std::vector<int> list;
    std::unordered_set<int> seen;
    int status = 0;
    for (int i = 0; i < id_count; ++i) {
      const auto it = by_id.find(ids[i]);
      if (it == by_id.end()) {
        status = QUILLET_E_NOT_FOUND;
        continue;
      }
      const int n = std::clamp(it->second->node_count, 0, QUILLET_MAX_NODES);
      // Nodes are listed once each, in first-seen order. For example, ids {5, 6} on nodes {1, 2,
      // 3} and {3, 4} give {1, 2, 3, 4}. An id that is not found sets QUILLET_E_NOT_FOUND while
      // the rest continue.
      for (int k = 0; k < n; ++k)
        if (seen.insert(it->second->nodes[k]).second) list.push_back(it->second->nodes[k]);
    }
    *nodes = copy_out(list.data(), list.size());
    *node_count = static_cast<int>(list.size());
    return status;
  });
}

int OP2_read_LAMA_set(OP2_file_control_s* control, float** records, int* count) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || records == nullptr) return QUILLET_E_ARGUMENT;
    *records = nullptr;
    if (count != nullptr) *count = 0;
    std::vector<std::array<float, 7>> rows = d->lama;
    if (rows.empty()) {
      // Without LAMA: eigenvalues from the identification records; generalized
      // masses only where the file says the modes are mass-normalised.
      if (d->eigenvalues.empty()) return QUILLET_E_NO_RECORDS;
      // Without eigenvalues the result is QUILLET_E_NO_RECORDS. With eigenvalues but no mass
      // normalisation it is QUILLET_E_NO_MASS.
      if (!d->mass_normalised) return QUILLET_E_NO_MASS;
      for (size_t i = 0; i < d->eigenvalues.size(); ++i) {
        const double lambda = d->eigenvalues[i];
        const double radians = std::sqrt(std::fabs(lambda));
        // Each row holds the mode number, its 1-based position, λ, the square root of |λ|, that
        // root divided by 2π, 1.0, and λ again. For example, λ = 394.784 gives about 19.87 and
        // 3.162.
        rows.push_back({static_cast<float>(d->mode_numbers[i]), static_cast<float>(i + 1), static_cast<float>(lambda),
                        static_cast<float>(radians), static_cast<float>(radians / kTwoPi), 1.0f,
                        static_cast<float>(lambda)});
      }
    }
    *records = copy_out(rows.front().data(), rows.size() * 7);
    if (count != nullptr) *count = static_cast<int>(rows.size());
    return 0;
  });
}

int OP2_read_normal_mode_times_effective_mass_mode(OP2_file_control_s* control, double** values, int* modes,
                                                   int* connection_modes) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || values == nullptr || modes == nullptr || connection_modes == nullptr) return QUILLET_E_ARGUMENT;
    *values = copy_out(d->effective_mass.data(), d->effective_mass.size());
    *modes = d->effective_mass_modes;
    *connection_modes = d->effective_mass_connections;
    // An empty table returns QUILLET_E_NO_RECORDS, but *values is still set, to nullptr, and the
    // two counts are still written.
    return d->effective_mass.empty() ? QUILLET_E_NO_RECORDS : 0;
  });
}

int OP2_read_datablock_trailer(OP2_file_control_s* control, int block, int words[7]) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || words == nullptr) return QUILLET_E_ARGUMENT;
    if (block == quillet::kBlockModes) {
      std::array<int32_t, 7> trailer{};
      // The modes block uses the stored LAMA trailer when there is one. Otherwise seven words are
      // built from the mode count.
      if (d->lama_trailer) {
        trailer = *d->lama_trailer;
      } else if (!d->mode_numbers.empty()) {
        trailer = {101, static_cast<int32_t>(d->mode_numbers.size()), 0, 0, 0, 0, 0};
      } else {
        return QUILLET_E_NO_RECORDS;
      }
      std::copy(trailer.begin(), trailer.end(), words);
      return 0;
    }
    const char* name = quillet::block_table_name(block, false);
    if (name == nullptr) return QUILLET_E_ARGUMENT;
    // The table is looked up under both names that block_table_name gives for the block.
    const quillet::Table* t = d->find_table({name, quillet::block_table_name(block, true)});
    if (t == nullptr) return QUILLET_E_NO_RECORDS;
    std::copy(t->trailer.begin(), t->trailer.end(), words);
    return 0;
  });
}

int OP2_read_loadset_label(OP2_file_control_s* control, int** labels, int* count) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || labels == nullptr || count == nullptr) return QUILLET_E_ARGUMENT;
    *labels = copy_out(d->loadset_labels.data(), d->loadset_labels.size());
    *count = static_cast<int>(d->loadset_labels.size());
    return 0;
  });
}

int OP2_read_grid_point_force_list(OP2_file_control_s* control, OP2_gpf_list_s** list, int* count, int** info,
                                   int* info_count) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || list == nullptr || count == nullptr) return QUILLET_E_ARGUMENT;
    *list = nullptr;
    *count = 0;
    if (info != nullptr) *info = nullptr;
    if (info_count != nullptr) *info_count = 0;
    if (d->gpf_list.empty()) return QUILLET_E_NO_RECORDS;
    *list = copy_out(d->gpf_list.data(), d->gpf_list.size());
    *count = static_cast<int>(d->gpf_list.size());
    // Information: the record count of each grid-point-force code 12-16.
    int records[5];
    // The five entries are the record counts of codes 12 to 16, in that order.
    for (size_t k = 0; k < 5; ++k) records[k] = static_cast<int>(d->gpf[k].records.size());
    if (info != nullptr) *info = copy_out(records, 5);
    if (info_count != nullptr) *info_count = 5;
    return 0;
  });
}

int OP2_read_ele_info(OP2_file_control_s* control, int element_id, int* node_count, int* corner_count, int* dimension,
                      int* type, int* property_id, int nodes[QUILLET_MAX_NODES], int corners[QUILLET_MAX_NODES],
                      float* orientation, float* offset) {
  return quillet::guarded([&]() -> int {
    if (data_of(control) == nullptr) return QUILLET_E_ARGUMENT;
    const OP2_ele_info_s* e = find_element(control, element_id);
    if (e == nullptr) return QUILLET_E_NOT_FOUND;
    if (node_count != nullptr) *node_count = e->node_count;
    if (corner_count != nullptr) *corner_count = e->corner_count;
    if (dimension != nullptr) *dimension = e->dimension;
    if (type != nullptr) *type = e->type;
    if (property_id != nullptr) *property_id = e->property_id;
    // The full arrays of QUILLET_MAX_NODES entries are copied, not just node_count of them.
    if (nodes != nullptr) std::memcpy(nodes, e->nodes, sizeof e->nodes);
    if (corners != nullptr) std::memcpy(corners, e->corners, sizeof e->corners);
    if (orientation != nullptr) *orientation = e->orientation;
    if (offset != nullptr) *offset = e->offset;
    return 0;
  });
}

int OP2_read_elem_geom_info(OP2_file_control_s* control, int element_id, int* node_count, int* corner_count,
                            int* orientation_kind, int* type, int* property_id, int node_ids[QUILLET_MAX_NODES],
                            int corner_ids[QUILLET_MAX_NODES], float* orientation, float* offset,
                            OP2_node_info_s** nodes) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr) return QUILLET_E_ARGUMENT;
    const quillet::Element* element = d->element(element_id);
    if (element == nullptr) return QUILLET_E_NOT_FOUND;
    const OP2_ele_info_s& e = element->info;
    int dimension = 0;
    // The shared outputs come from OP2_read_ele_info, and the dimension it writes is discarded.
    OP2_read_ele_info(control, element_id, node_count, corner_count, &dimension, type, property_id, node_ids,
                      corner_ids, orientation, offset);
    if (orientation_kind != nullptr) *orientation_kind = element->orientation_kind;
    if (nodes == nullptr) return 0;
    *nodes = nullptr;
    const int n = std::clamp(e.node_count, 0, QUILLET_MAX_NODES);
    if (n == 0) return 0;
    auto* out = static_cast<OP2_node_info_s*>(host_calloc(static_cast<size_t>(n), sizeof(OP2_node_info_s)));
    int status = 0;
    for (int i = 0; i < n; ++i) {
      out[i].id = e.nodes[i];
      const int at = d->grid_index.find(e.nodes[i]);
      // A grid missing from the file keeps only its id, with the rest zero from calloc, and sets
      // QUILLET_E_NOT_FOUND.
      if (at < 0) {
        status = QUILLET_E_NOT_FOUND;
        continue;
      }
      const OP2_node_datab_info_s& g = d->node_info[static_cast<size_t>(at)];
      out[i].cd = g.cd;
      out[i].cp = g.cp;
      out[i].x = g.x;
      out[i].y = g.y;
      out[i].z = g.z;
    }
    *nodes = out;
    return status;
  });
}

int OP2_read_CSTM(OP2_file_control_s* control, int csys_id, int* type, float matrix[9]) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || matrix == nullptr) return QUILLET_E_ARGUMENT;
    // Returns the system's axes as floats, with the identity for id 0.
    return csys_matrix(*d, csys_id, type, matrix) ? 0 : QUILLET_E_NOT_FOUND;
  });
}

int OP2_read_coordinate_system(OP2_file_control_s* control, int csys_id, int* type, double origin[3],
                                double axes[9]) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || origin == nullptr || axes == nullptr) return QUILLET_E_ARGUMENT;
    // Unlike OP2_read_CSTM, id 0 gets no special case here and is looked up in the table like any
    // other id.
    const auto it = d->systems.find(csys_id);
    if (it == d->systems.end() || !it->second.resolved) return QUILLET_E_NOT_FOUND;
    for (size_t i = 0; i < 3; ++i) origin[i] = it->second.origin[i];
    for (size_t i = 0; i < 9; ++i) axes[i] = it->second.axes[i];
    if (type != nullptr) *type = it->second.type;
    return 0;
  });
}

int OP2_read_MCSID_from_EPT(OP2_file_control_s* control, int property_id, int* mcsid) {
  // Gives QUILLET_E_NOT_FOUND when the property or material id is not in its table.
  return entry_field(control, &FileData::properties, property_id, &quillet::Property::mcsid, mcsid);
}

int OP2_read_MID_from_EPT(OP2_file_control_s* control, int property_id, int* material_id) {
  return entry_field(control, &FileData::properties, property_id, &quillet::Property::material, material_id);
}

int OP2_read_MCSID_from_MPT(OP2_file_control_s* control, int material_id, int* mcsid) {
  return entry_field(control, &FileData::materials, material_id, &quillet::Material::mcsid, mcsid);
}

int OP2_read_ele_mat_cs(OP2_file_control_s* control, int element_id, int element_type, bool* relative, int* mcsid,
                        int* orientation_kind, float matrix[9]) {
  return quillet::guarded([&]() -> int {
    (void)element_type;
    const FileData* d = data_of(control);
    if (d == nullptr || relative == nullptr || matrix == nullptr) return QUILLET_E_ARGUMENT;
    const quillet::Element* element = d->element(element_id);
    if (element == nullptr) return QUILLET_E_NOT_FOUND;
    const OP2_ele_info_s& e = element->info;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The defaults are the identity matrix, relative true and mcsid -1. They remain when the
    // element has no orientation and is not a solid with a system.
    std::memcpy(matrix, identity, sizeof identity);
    *relative = true;
    int system = -1;
    if (orientation_kind != nullptr) *orientation_kind = element->orientation_kind;
    if (element->orientation_kind == 1) {  // THETA: rotation about the element normal
      const double t = e.orientation * 3.14159265358979323846 / 180.0;
      const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
      // For example, THETA = 90 gives c ≈ 0 and s = 1, so the rows are (0,1,0), (-1,0,0) and
      // (0,0,1).
      const float m[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
      std::memcpy(matrix, m, sizeof m);
    } else if (element->orientation_kind == 2) {  // MCID: an absolute system
      // With MCID, the orientation field holds the system id, and the matrix is evaluated at the
      // element's centroid.
      system = static_cast<int>(e.orientation);
      *relative = false;
      if (!csys_matrix(*d, system, nullptr, matrix, element)) return QUILLET_E_NOT_FOUND;
    } else if (e.dimension == 3) {  // solids: CORDM of the property, else the material's system
      const auto p = d->properties.find(e.property_id);
      if (p != d->properties.end()) {
        system = p->second.mcsid;
        if (system < 0) {
          const auto m = d->materials.find(p->second.material);
          // The material's system is used only when it is positive, while the property's is used
          // from 0 upward.
          if (m != d->materials.end() && m->second.mcsid > 0) system = m->second.mcsid;
        }
      }
      if (system >= 0) {
        *relative = false;
        if (!csys_matrix(*d, system, nullptr, matrix, element)) return QUILLET_E_NOT_FOUND;
      }
    }
    if (mcsid != nullptr) *mcsid = system;
    return 0;
  });
}

int OP2_read_material_property(OP2_file_control_s* control, int material_id, int* type, int** record,
                               int* word_count) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || type == nullptr || record == nullptr) return QUILLET_E_ARGUMENT;
    *record = nullptr;
    const auto it = d->materials.find(material_id);
    if (it == d->materials.end()) return QUILLET_E_NOT_FOUND;
    *type = it->second.type;
    *record = copy_out(it->second.words.data(), it->second.words.size());
    if (word_count != nullptr) *word_count = static_cast<int>(it->second.words.size());
    return 0;
  });
}

// ---- results ------------------------------------------------------------------

int OP2_read_nodal_results(OP2_file_control_s* control, int grid, int kind, int record, float values[6]) {
  // The usual read (the next grid of the record read last, in grid-list
  // order) in a few instructions; everything else in read_nodal_located.
  if (control != nullptr && values != nullptr && control->state != nullptr) {
    const quillet::NodalCursor& c = control->state->cursor;
    const size_t g = static_cast<size_t>(static_cast<unsigned>(grid));
    // The unsigned subtraction tests both ends of the cursor's span. A negative grid wraps to a
    // huge position and falls through.
    if (c.kind == kind && c.record == record && g - c.first < c.count &&
        c.state->load(std::memory_order_acquire) == quillet::kInOrder) {
      const int32_t* words = c.entries + (g - c.first) * c.stride;
      if (static_cast<uint32_t>(words[0]) - 10u * static_cast<uint32_t>(c.ids[g]) < 10u) {
        // Reads run through a record grid by grid: fetch a few pages ahead.
        quillet::prefetch_ahead(words);
        std::memcpy(values, words + 2, 6 * sizeof(float));
        return 0;
      }
    }
  }
  return read_nodal_located(control, grid, kind, record, values);
}

int OP2_ask_nodal_held(OP2_file_control_s* control, int grid, int kind, int record, int* held) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || held == nullptr) return QUILLET_E_ARGUMENT;
    *held = 0;
    const quillet::NodalKind* k = d->nodal_kind(kind);
    if (k == nullptr) return QUILLET_E_ARGUMENT;
    if (record < 1 || static_cast<size_t>(record) > k->records.size()) return QUILLET_E_NO_RECORDS;
    if (grid < 0 || static_cast<size_t>(grid) >= d->grids.size()) return QUILLET_E_ARGUMENT;
    const size_t r = static_cast<size_t>(record - 1);
    // The state looks at the record's size (and indexes a record of fewer
    // entries than grids), never at a value.
    if (d->nodal_state(*k, r) == quillet::kInOrder) {
      *held = 1;
      return 0;
    }
    const auto& map = k->index[r].entry_of_grid;
    *held = map && (*map)[static_cast<size_t>(grid)] >= 0 ? 1 : 0;
    return 0;
  });
}

int OP2_read_nodal_vector(OP2_file_control_s* control, int kind, int record, float* values, int grid_count) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || values == nullptr) return QUILLET_E_ARGUMENT;
    const quillet::NodalKind* k = d->nodal_kind(kind);
    if (k == nullptr) return QUILLET_E_ARGUMENT;
    if (record < 1 || static_cast<size_t>(record) > k->records.size()) return QUILLET_E_NO_RECORDS;
    // values must hold 6 × grid_count floats, and grid_count must equal the size of the file's
    // grid list.
    if (grid_count < 0 || static_cast<size_t>(grid_count) != d->grids.size()) return QUILLET_E_ARGUMENT;
    const size_t r = static_cast<size_t>(record - 1);
    const quillet::NodalState state = d->nodal_state(*k, r);
    const quillet::NodalRecord& index = k->index[r];
    const size_t n = d->grids.size();
    const size_t stride = index.stride;
    if (state == quillet::kInOrder) {
      // The whole record is read: mapped at once, not a fault every few pages.
      d->file.populate(index.data);
      // Copy and check the grid ids in one pass.
      uint32_t off = 0;
      for (size_t g = 0; g < n; ++g) {
        const int32_t* entry = index.data.data() + g * stride;
        quillet::prefetch_ahead(entry);
        // off collects any entry whose first word fails the id check, so the whole record is
        // checked in a single pass.
        off |= static_cast<uint32_t>(entry[0]) - 10u * static_cast<uint32_t>(d->grid_ids[g]) >= 10u ? 1u : 0u;
        std::memcpy(values + 6 * g, entry + 2, 6 * sizeof(float));
      }
      // The record's pages are handed back once copied: a read of every
      // vector keeps the caller's arrays resident, not the file as well.
      if (off == 0) {
        d->file.release(index.data);
        return 0;
      }
      // One mismatch sends the record through its index. The values are then copied again by the
      // loop below.
      d->index_nodal_record(*k, r);
    }
    bool missing = false;
    for (size_t g = 0; g < n; ++g) {
      const int32_t entry = index.entry_of_grid ? (*index.entry_of_grid)[g] : -1;
      if (entry < 0) {
        // A grid without an entry is filled with zeros and gives QUILLET_E_NO_VALUE, but every
        // other grid is still filled.
        std::memset(values + 6 * g, 0, 6 * sizeof(float));
        missing = true;
      } else {
        std::memcpy(values + 6 * g, index.data.data() + static_cast<size_t>(entry) * stride + 2, 6 * sizeof(float));
      }
    }
    d->file.release(index.data);
    return missing ? QUILLET_E_NO_VALUE : 0;
  });
}

int OP2_read_elemental_results(OP2_file_control_s* control, int element_id, int code, int record, int node_index,
                               float* values, int* count) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || values == nullptr) return QUILLET_E_ARGUMENT;
    if (count != nullptr) *count = 0;
    const quillet::ElementKind* k = d->element_kind(code);
    if (k == nullptr) return QUILLET_E_NO_RECORDS;
    if (record < 1 || static_cast<size_t>(record) > k->records.size()) return QUILLET_E_NO_RECORDS;
    // The node: from the reader's node list, else from the element's own nodes.
    const OP2_result_reader_s& reader = control->state->reader;
    const quillet::Element* element = d->element(element_id);
    const int* list = reader.node_ids;
    // The reader's node list is used when it is set. Otherwise the element's own nodes are used.
    // With neither, the count is 0, and any node index other than QUILLET_CENTRE is rejected.
    int list_count = std::clamp(reader.node_count, 0, QUILLET_MAX_NODES);
    if (list_count == 0 && element != nullptr) {
      list = element->info.nodes;
      list_count = std::clamp(element->info.node_count, 0, QUILLET_MAX_NODES);
    }
    const bool centre = node_index == QUILLET_CENTRE;
    if (!centre && (node_index < 0 || node_index >= list_count)) return QUILLET_E_ARGUMENT;
    const size_t r = static_cast<size_t>(record - 1);
    const auto it = k->entries[r].find(element_id);
    if (it == k->entries[r].end()) return QUILLET_E_NO_VALUE;
    const quillet::ResultBlock& block = k->records[r][static_cast<size_t>(it->second.first)];
    const size_t stride = static_cast<size_t>(block.ident[9]);
    // The entry skips its first word and spans the rest of the block's stride.
    const Words entry = block.data.subspan(static_cast<size_t>(it->second.second) + 1, stride - 1);
    if (centre) {
      const size_t n = quillet::element_centre_values(code, block.ident[2], entry, values);
      if (n == 0) return QUILLET_E_ARGUMENT;
      if (count != nullptr) *count = static_cast<int>(n);
      return 0;
    }
    const size_t n = quillet::element_node_values(code, block.ident[2], entry, list[node_index], node_index == 0, values);
    if (count != nullptr) *count = static_cast<int>(n);
    return 0;
  });
}

int OP2_ask_element_centre_held(OP2_file_control_s* control, int element_id, int code, int* held) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || held == nullptr) return QUILLET_E_ARGUMENT;
    *held = 0;
    const quillet::ElementKind* k = d->element_kind(code);
    if (k == nullptr || k->records.empty()) return QUILLET_E_NO_RECORDS;
    for (size_t r = 0; r < k->records.size(); ++r) {
      // The first record holding the element decides. If no record holds it, the result is
      // QUILLET_E_NOT_FOUND.
      const auto it = k->entries[r].find(element_id);
      if (it == k->entries[r].end()) continue;
      const quillet::ResultBlock& block = k->records[r][static_cast<size_t>(it->second.first)];
      const size_t stride = static_cast<size_t>(block.ident[9]);
      const Words entry = block.data.subspan(static_cast<size_t>(it->second.second) + 1, stride - 1);
      float values[64];
      *held = quillet::element_centre_values(code, block.ident[2], entry, values) > 0 ? 1 : 0;
      return 0;
    }
    return QUILLET_E_NOT_FOUND;
  });
}

int OP2_read_grid_point_force(OP2_file_control_s* control, int position, int code, int record,
                              OP2_gpf_record_s* values) {
  return quillet::guarded([&]() -> int {
    const FileData* d = data_of(control);
    if (d == nullptr || values == nullptr || code < 12 || code > 16) return QUILLET_E_ARGUMENT;
    const quillet::GpfKind& k = d->gpf[static_cast<size_t>(code - 12)];
    if (record < 1 || static_cast<size_t>(record) > k.records.size()) return QUILLET_E_NO_RECORDS;
    if (position < 0 || static_cast<size_t>(position) >= d->gpf_list.size()) return QUILLET_E_ARGUMENT;
    const size_t r = static_cast<size_t>(record - 1);
    // position is a 0-based place in gpf_list. A negative entry means this record holds nothing
    // there.
    const int entry = k.entry_of_position[r][static_cast<size_t>(position)];
    if (entry < 0) return QUILLET_E_NO_VALUE;
    const Words w = k.records[r].data.subspan(static_cast<size_t>(entry), 10);
    // Each entry is ten words: the grid word divided by 10, the element id, two words of name text
    // (8 bytes), and six floats.
    values->grid_id = w[0] / 10;
    values->element_id = w[1];
    const std::string name = d->file.text(w.subspan(2, 2));
    std::memcpy(values->element_name, name.data(), 8);
    for (size_t i = 0; i < 6; ++i) values->values[i] = quillet::as_float(w[4 + i]);
    return 0;
  });
}

}  // extern "C"
