// Contexts, units and matrices: the entry points that open, close, create and
// delete files and matrices.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

#include "internal.hpp"

namespace zorbin {

namespace {

// One mutex guards the whole library. Being recursive, it lets a thread that holds a Lock take
// another one without deadlocking.
std::recursive_mutex& library_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Contexts are keyed by the address of the caller's integer array, so each array can hold at most
// one context.
struct Registry {
  std::map<const int*, std::unique_ptr<Context>> contexts;
  // Where the descriptor cursor and the unit numbers of an array stood when
  // its context ended: a new context of the same array goes on from there,
  // so that handles and units of the old one do not come back at once.
  struct Carry {
    std::size_t cursor = 0;
    int next_unit = 1;
  };
  std::map<const int*, Carry> carried;
};

Registry& registry() {
  static Registry r;
  return r;
}

constexpr int kDescriptorTag = 0x5A48444D;  // word +0 of a filled descriptor

// Counts the descriptors that fit in the words after the header, capped at kMaxSlots. hminmf
// refuses arrays shorter than kMinLength before any context is built.
std::size_t slot_count(int length) {
  return static_cast<std::size_t>(std::min(kMaxSlots, (length - kHeaderWords) / kSlotWords));
}

// Compares device and inode, so two different paths to one file match. A name that cannot be
// stat'd never matches.
bool same_file(const HFile& f, const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 && f.same_file(st.st_dev, st.st_ino);
}

// The unit of this context that holds the named file, or 0.
int unit_of(const Context& ctx, const char* name) {
  // Returns 0 when the name cannot be stat'd, so a missing file is never reported as held.
  struct stat st {};
  if (::stat(name, &st) != 0) return 0;
  for (const auto& [u, f] : ctx.units)
    if (f->same_file(st.st_dev, st.st_ino)) return u;
  return 0;
}

// True when a unit of any context holds the named file: a second unit on
// one file would overwrite the other's tiles and directory.
bool held(const char* name) {
  for (const auto& [memory, ctx] : registry().contexts)
    if (unit_of(*ctx, name) != 0) return true;
  return false;
}

// A null name and an empty name both count as no name.
bool has_name(const char* name) { return name != nullptr && name[0] != '\0'; }

// A matrix name is the first three integers at the given address.
Name name_of(const int* words) { return {words[0], words[1], words[2]}; }

}  // namespace

Lock::Lock() { library_mutex().lock(); }
Lock::~Lock() { library_mutex().unlock(); }

Context* find_context(const int* memory) {
  auto& contexts = registry().contexts;
  auto it = contexts.find(memory);
  return it == contexts.end() ? nullptr : it->second.get();
}

// The tile cache budget is 4 bytes for each word of the array, with a floor of four tiles. For
// example, a length of 1000 gives 4000 bytes, which is raised to 4 * kTileBytes whenever that is
// larger. A carried cursor is restored only if it still fits the slot count, since a shorter array
// gives fewer slots.
Context::Context(int* mem, int len)
    : memory(mem),
      length(len),
      cache(std::max<std::size_t>(static_cast<std::size_t>(len) * 4, 4 * kTileBytes)),
      slots(slot_count(len), nullptr) {
  auto& carried = registry().carried;
  if (auto it = carried.find(mem); it != carried.end()) {
    if (it->second.cursor < slots.size()) slot_cursor = it->second.cursor;
    next_unit = it->second.next_unit;
  }
}

Context::~Context() = default;

// A handle is the word offset of a descriptor in the caller's array. Only kHeaderWords + s *
// kSlotWords is valid: kHeaderWords maps to slot 0, kHeaderWords + 1 gives null, and so does a
// free slot.
Matrix* Context::matrix(int handle) const {
  if (handle < kHeaderWords || (handle - kHeaderWords) % kSlotWords != 0) return nullptr;
  const auto s = static_cast<std::size_t>((handle - kHeaderWords) / kSlotWords);
  return s < slots.size() ? slots[s] : nullptr;
}

// The search starts at slot_cursor and wraps around, so a just-freed descriptor is not handed out
// again at once. When every slot is taken, the result is ZORBIN_NO_MEMORY.
int Context::open_matrix(Matrix& m) {
  const std::size_t n = slots.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t s = (slot_cursor + i) % n;
    if (slots[s] != nullptr) continue;
    slot_cursor = (s + 1) % n;
    slots[s] = &m;
    m.handle = kHeaderWords + static_cast<int>(s) * kSlotWords;
    // The descriptor is zeroed and then filled: the tag at word 0, type at 8, rows at 10, columns
    // at 11 and form at 12.
    std::span<int> d(memory + m.handle, kSlotWords);
    std::fill(d.begin(), d.end(), 0);
    d[0] = kDescriptorTag;
    d[8] = m.type;
    d[10] = m.rows;
    d[11] = m.cols;
    d[12] = m.form;
    return ZORBIN_OK;
  }
  return ZORBIN_NO_MEMORY;
}

// The descriptor is cleared only while the handle still maps to this matrix. The handle is always
// set to 0, which hmoldm reads as "not open".
void Context::close_matrix(Matrix& m) {
  if (Matrix* held = matrix(m.handle); held == &m) {
    slots[static_cast<std::size_t>((m.handle - kHeaderWords) / kSlotWords)] = nullptr;
    std::span<int> d(memory + m.handle, kSlotWords);
    std::fill(d.begin(), d.end(), 0);
  }
  m.handle = 0;
}

HFile* Context::unit(int u) const {
  auto it = units.find(u);
  return it == units.end() ? nullptr : it->second.get();
}

// Keeping a unit flushes and drops its cached tiles, then writes the directory if the file
// changed. Deleting discards the cached tiles and unlinks the file. The unit is closed and removed
// even after a failure, and any failure is reported as ZORBIN_FILE_CLOSE.
int Context::close_unit(int u, bool keep) {
  auto it = units.find(u);
  if (it == units.end()) return ZORBIN_BAD_UNIT;
  HFile& f = *it->second;
  int rc = ZORBIN_OK;
  for (auto& [name, m] : f.matrices) {
    close_matrix(*m);
    if (keep) {
      int w = cache.flush(*m, true);
      if (rc == ZORBIN_OK) rc = w;
    } else {
      cache.discard(*m);
    }
  }
  if (keep && f.modified()) {
    int w = f.write_directory();
    if (rc == ZORBIN_OK) rc = w;
  }
  int c = f.close();
  if (rc == ZORBIN_OK) rc = c;
  if (!keep && ::unlink(f.path().c_str()) != 0 && rc == ZORBIN_OK) rc = ZORBIN_FILE_CLOSE;
  units.erase(it);
  return rc == ZORBIN_OK ? ZORBIN_OK : ZORBIN_FILE_CLOSE;
}

namespace {

// Ends a context: the scratch file (when named and open) is deleted, the rest kept.
int end_context(Context& ctx, const char* scratch) {
  // The scratch unit is looked up before any unit is closed. Units then close from the lowest
  // number upward, and only the scratch unit is deleted.
  const int scratch_unit = has_name(scratch) ? unit_of(ctx, scratch) : 0;
  int rc = ZORBIN_OK;
  while (!ctx.units.empty()) {
    const int u = ctx.units.begin()->first;
    int c = ctx.close_unit(u, u != scratch_unit);
    if (rc == ZORBIN_OK) rc = c;
  }
  return rc;
}

// The matrix of this name in the file of a unit, or null with the status
// that says what is missing.
Matrix* named_matrix(int* memory, const int* name, const int* unit, Context*& ctx, int* status) {
  // ctx is set even when the unit or the matrix is missing. Status is ZORBIN_NO_CONTEXT without a
  // context, ZORBIN_BAD_UNIT without the unit, and ZORBIN_MATRIX_ABSENT without the name.
  ctx = find_context(memory);
  HFile* f = ctx == nullptr ? nullptr : ctx->unit(*unit);
  if (f == nullptr) {
    *status = ctx == nullptr ? ZORBIN_NO_CONTEXT : ZORBIN_BAD_UNIT;
    return nullptr;
  }
  auto it = f->matrices.find(name_of(name));
  if (it == f->matrices.end()) {
    *status = ZORBIN_MATRIX_ABSENT;
    return nullptr;
  }
  return it->second.get();
}

// Forgets a context, remembering where its descriptor cursor and units stood.
void drop_context(std::map<const int*, std::unique_ptr<Context>>::iterator it) {
  // The carry is saved before the erase, because erasing destroys the Context it is read from.
  registry().carried[it->first] = {it->second->slot_cursor, it->second->next_unit};
  registry().contexts.erase(it);
}

}  // namespace

// Stamps start at 1 and only rise, so 0 can stand for no stamp, as hmstamp uses it.
std::uint64_t next_stamp() {
  static std::uint64_t last = 0;  // entry points are serialised
  return ++last;
}

int resolve(const int* memory, int handle, Context*& ctx, Matrix*& m) {
  ctx = find_context(memory);
  m = ctx == nullptr ? nullptr : ctx->matrix(handle);
  if (m != nullptr) return ZORBIN_OK;
  return ctx == nullptr ? ZORBIN_NO_CONTEXT : ZORBIN_BAD_HANDLE;
}

}  // namespace zorbin

using namespace zorbin;

extern "C" {

// Initialising an array that already has a context first ends the old one, keeping its files. If
// the array is null or shorter than kMinLength, no new context is made even though the old one was
// ended. On success, status carries any error from ending the old context.
void hminmf(int* memory, const int* length, const int*, const int*, const int*, int* status) {
  Lock lock;
  auto& contexts = registry().contexts;
  int rc = ZORBIN_OK;
  if (auto it = contexts.find(memory); it != contexts.end()) {
    rc = end_context(*it->second, nullptr);
    drop_context(it);
  }
  if (memory == nullptr || *length < kMinLength) {
    *status = ZORBIN_NO_CONTEXT;
    return;
  }
  contexts.emplace(memory, std::make_unique<Context>(memory, *length));
  *status = rc;
}

// The context is dropped even when ending it reports an error.
void hmclos_filename(int* memory, const char* scratch_name, int* status) {
  Lock lock;
  auto& contexts = registry().contexts;
  auto it = contexts.find(memory);
  if (it == contexts.end()) {
    *status = ZORBIN_NO_CONTEXT;
    return;
  }
  *status = end_context(*it->second, scratch_name);
  drop_context(it);
}

// Units are numbered upward from next_unit and are not reused within a context; the numbering
// carries over to the next context of the same array. A file that fails to be created uses no unit
// number.
void hmnewf(int* memory, const int*, const char* name, const int*, const int*, int* unit,
            int* status) {
  Lock lock;
  Context* ctx = find_context(memory);
  if (ctx == nullptr) {
    *status = ZORBIN_NO_CONTEXT;
    return;
  }
  // Truncating a file that a unit holds would destroy it under that unit.
  if (!has_name(name) || held(name)) {
    *status = ZORBIN_FILE_OPEN;
    return;
  }
  std::unique_ptr<HFile> f;
  *status = HFile::create(name, f);
  if (*status != ZORBIN_OK) return;
  *unit = ctx->next_unit++;
  ctx->units.emplace(*unit, std::move(f));
}

// Every matrix read from the file gets a fresh uid from this context.
void hmoldf(int* memory, const int*, const char* name, int* unit, int* status) {
  Lock lock;
  Context* ctx = find_context(memory);
  if (ctx == nullptr) {
    *status = ZORBIN_NO_CONTEXT;
    return;
  }
  if (!has_name(name)) {
    *status = ZORBIN_FILE_MISSING;
    return;
  }
  if (held(name)) {
    *status = ZORBIN_FILE_OPEN;
    return;
  }
  std::unique_ptr<HFile> f;
  *status = HFile::open(name, f);
  if (*status != ZORBIN_OK) return;
  // Assigned before the unit is stored, so a file that failed to open uses no uids.
  for (auto& [n, m] : f->matrices) m->uid = ctx->next_uid++;
  *unit = ctx->next_unit++;
  ctx->units.emplace(*unit, std::move(f));
}

// With an open unit, a given name must be that unit's file, and the file is deleted as its unit
// closes. Without a unit, a file named and held by no unit is simply unlinked.
void hmkilf_filename(int* memory, const int* unit, const char* name, int* status) {
  Lock lock;
  Context* ctx = find_context(memory);
  if (ctx == nullptr) {
    *status = ZORBIN_NO_CONTEXT;
    return;
  }
  if (HFile* f = ctx->unit(*unit); f != nullptr) {
    if (has_name(name) && !same_file(*f, name)) {
      *status = ZORBIN_BAD_ARGUMENT;  // the unit holds another file
      return;
    }
    *status = ctx->close_unit(*unit, false);
    return;
  }
  // No open unit: the name alone says which file goes, unless a unit holds it.
  if (!has_name(name) || held(name) || ::unlink(name) != 0) {
    *status = ZORBIN_FILE_CLOSE;
    return;
  }
  *status = ZORBIN_OK;
}

// Closes the unit and keeps its file, after the same name check as the deleting variant.
void hmremf_filename(int* memory, const int* unit, const char* name, int* status) {
  Lock lock;
  Context* ctx = find_context(memory);
  if (ctx == nullptr) {
    *status = ZORBIN_NO_CONTEXT;
    return;
  }
  HFile* f = ctx->unit(*unit);
  if (f == nullptr) {
    *status = ZORBIN_BAD_UNIT;
    return;
  }
  if (has_name(name) && !same_file(*f, name)) {
    *status = ZORBIN_BAD_ARGUMENT;
    return;
  }
  *status = ctx->close_unit(*unit, true);
}

// Closes the unit and deletes its file.
void hmkilf(int* memory, const int* unit, int* status) {
  Lock lock;
  Context* ctx = find_context(memory);
  *status = ctx == nullptr                ? ZORBIN_NO_CONTEXT
            : ctx->unit(*unit) == nullptr ? ZORBIN_BAD_UNIT
                                          : ctx->close_unit(*unit, false);
}

// Closes the unit and keeps its file.
void hmremf(int* memory, const int* unit, int* status) {
  Lock lock;
  Context* ctx = find_context(memory);
  *status = ctx == nullptr                ? ZORBIN_NO_CONTEXT
            : ctx->unit(*unit) == nullptr ? ZORBIN_BAD_UNIT
                                          : ctx->close_unit(*unit, true);
}

// Reports -1 when the unit or the name is missing. A matrix released by hmrelm reports 0, since
// close_matrix zeroes its handle.
void hminqm(int* memory, const int* name, const int*, const int* unit, int* handle) {
  Lock lock;
  *handle = -1;
  Context* ctx = find_context(memory);
  HFile* f = ctx == nullptr ? nullptr : ctx->unit(*unit);
  if (f == nullptr) return;
  auto it = f->matrices.find(name_of(name));
  if (it != f->matrices.end()) *handle = it->second->handle;
}

// Checks run in this order: context and unit, type, sizes, duplicate name, tile plan, descriptor.
// The matrix joins the file only after it has a descriptor, so a failure leaves the file
// unchanged; only the uid counter has moved.
void hmnewm(int* memory, const int* name, const int*, const int* unit, const int* type,
            const int* form, const int* rows, const int* columns, int* handle, int* status) {
  Lock lock;
  Context* ctx = find_context(memory);
  HFile* f = ctx == nullptr ? nullptr : ctx->unit(*unit);
  if (f == nullptr) {
    *status = ctx == nullptr ? ZORBIN_NO_CONTEXT : ZORBIN_BAD_UNIT;
    return;
  }
  if (element_bytes(*type) == 0) {
    *status = ZORBIN_BAD_TYPE;
    return;
  }
  if (*rows < 0 || *columns < 0) {
    *status = ZORBIN_BAD_ARGUMENT;
    return;
  }
  const Name key = name_of(name);
  if (f->matrices.count(key) != 0) {
    *status = ZORBIN_MATRIX_EXISTS;
    return;
  }
  auto m = std::make_unique<Matrix>();
  m->name = key;
  m->type = *type;
  m->form = *form;
  m->rows = *rows;
  m->cols = *columns;
  m->file = f;
  m->uid = ctx->next_uid++;
  // plan_tiles fails when the matrix would need more than kMaxTiles tiles.
  if (!plan_tiles(*m)) {
    *status = ZORBIN_NO_MEMORY;
    return;
  }
  if (int rc = ctx->open_matrix(*m); rc != ZORBIN_OK) {
    *status = rc;
    return;
  }
  *handle = m->handle;
  f->matrices.emplace(key, std::move(m));
  f->touch();
  *status = ZORBIN_OK;
}

// The attribute is taken only when the matrix is opened here. A matrix that is already open keeps
// its attribute and handle.
void hmoldm(int* memory, const int* name, const int*, const int* unit, const int* attribute,
            int* type, int* form, int* rows, int* columns, int* handle, int* status) {
  Lock lock;
  Context* ctx = nullptr;
  Matrix* found = named_matrix(memory, name, unit, ctx, status);
  if (found == nullptr) return;
  Matrix& m = *found;
  if (m.handle == 0) {
    if (int rc = ctx->open_matrix(m); rc != ZORBIN_OK) {
      *status = rc;
      return;
    }
    m.attribute = *attribute;
  }
  *type = m.type;
  *form = m.form;
  *rows = m.rows;
  *columns = m.cols;
  *handle = m.handle;
  *status = ZORBIN_OK;
}

// Releases only the descriptor. Cached tiles and file slots stay, and hmoldm can open the matrix
// again.
void hmrelm(int* memory, const int* handle, int* status) {
  Lock lock;
  Context* ctx = nullptr;
  Matrix* m = nullptr;
  *status = resolve(memory, *handle, ctx, m);
  if (*status == ZORBIN_OK) ctx->close_matrix(*m);
}

// Reports 0 when the unit or the name is missing.
void hmstamp(int* memory, const int* name, const int*, const int* unit, unsigned long long* stamp) {
  Lock lock;
  *stamp = 0;
  Context* ctx = find_context(memory);
  HFile* f = ctx == nullptr ? nullptr : ctx->unit(*unit);
  if (f == nullptr) return;
  auto it = f->matrices.find(name_of(name));
  if (it != f->matrices.end()) *stamp = it->second->stamp;
}

// The order matters. Cached tiles are discarded before the slots are freed, so that nothing is
// written back to a freed slot. The map entry that owns m is erased last, because m refers into
// it.
void hmkilm(int* memory, const int* name, const int*, const int* unit, int* status) {
  Lock lock;
  Context* ctx = nullptr;
  Matrix* found = named_matrix(memory, name, unit, ctx, status);
  if (found == nullptr) return;
  Matrix& m = *found;
  HFile* f = ctx->unit(*unit);
  ctx->close_matrix(m);
  ctx->cache.discard(m);
  for (std::uint32_t s : m.slots) f->free_slot(s);
  f->touch();
  f->matrices.erase(name_of(name));
  *status = ZORBIN_OK;
}

}  // extern "C"
