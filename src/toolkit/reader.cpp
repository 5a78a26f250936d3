// The toolkit readers of result files and their collection.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "korba/exception.hpp"
#include "korba/korba.h"
#include "toolkit/toolkit.hpp"

namespace KBX::CaeTq {

using vorsk::toolkit::vdm;
using vorsk::toolkit::vis;

namespace {

// Toolkit file type of each reader kind 1-5.
constexpr std::array<int, ZmkReader::kKindCount> kFileTypes = {14, 16, PENVIK_FILE_RESULT, 9, 1};

// Fills an id table with the id attribute of indices 1 .. count.
PENVIK_id_table_t* id_table(PENVIK_mesh_t* mesh, int count, bool nodes) {
  // The table is sized to count, and each index from 1 holds the id attribute of that node or
  // element. Any failure destroys the partial table and returns null, which makes loadModel fail.
  PENVIK_id_table_t* table = vis().id_table_create();
  if (table == nullptr) return nullptr;
  if (vis().id_table_size(table, count) != 0) {
    vis().id_table_destroy(table);
    return nullptr;
  }
  for (int index = 1; index <= count; ++index) {
    int id = 0;
    const int status = nodes ? vis().mesh_node_attribute(mesh, PENVIK_ATTR_ID, index, &id)
                             : vis().mesh_element_attribute(mesh, PENVIK_ATTR_ID, index, &id);
    if (status != 0 || vis().id_table_set(table, index, id) != 0) {
      vis().id_table_destroy(table);
      return nullptr;
    }
  }
  return table;
}

}  // namespace

// has_text_ keeps a null text apart from an empty one, since text_ holds "" in both cases.
ZmkException::ZmkException(int code, const char* text)
    : code_(code), has_text_(text != nullptr), text_(text != nullptr ? text : "") {}

ZmkReader::ZmkReader(int kind, const char* file_name) : file_name_(file_name != nullptr ? file_name : ""), kind_(kind) {}

// Unloads only when loaded; a failed open has already unloaded itself.
ZmkReader::~ZmkReader() {
  if (isLoaded()) unload();
}

// The checks run in order: kind range (code 1), name length and readability (10), then toolkit
// creation and load (11). Only the reader slot of its own kind is created; for example, kind 3
// uses kFileTypes[2] and readers_[2].
void ZmkReader::open() {
  if (kind_ < 1 || kind_ > kKindCount) throw ZmkException(1, nullptr);
  // Names of 1024 characters or more are refused before anything is created.
  if (file_name_.size() > kMaxNameLength) throw ZmkException(10, file_name_.c_str());
  std::FILE* probe = KBX::System::KORBA_fopen(file_name_.c_str(), "r");
  if (probe == nullptr) throw ZmkException(10, file_name_.c_str());
  std::fclose(probe);
  const int type = kFileTypes[static_cast<size_t>(kind_ - 1)];
  library_ = vdm().library_create();
  PENVIK_reader_t*& reader = readers_[static_cast<size_t>(kind_ - 1)];
  reader = vdm().reader_create(type);
  const bool opened = library_ != nullptr && reader != nullptr && vdm().reader_attach(reader, library_) == 0 &&
                      vdm().library_open(library_, "zmkSolve", file_name_.c_str(), type) == 0;
  // unload clears every pointer and loaded_, so the reader is left unloaded and open can be tried
  // again.
  if (!opened || loadModel() != 0) {
    unload();  // everything created so far
    throw ZmkException(11, file_name_.c_str());
  }
  loaded_ = 1;
}

int ZmkReader::loadModel() {
  // Finished id tables mean the model is already loaded. The model is created only once, so a
  // retry reuses it. Any objects made before a failure stay set for unload to destroy.
  if (element_ids_ != nullptr && node_ids_ != nullptr) return 0;
  if (model_ == nullptr) {
    model_ = vis().model_create();
    loader_ = vdm().loader_create();
    if (model_ == nullptr || loader_ == nullptr || vdm().loader_bind(loader_, library_) != 0 ||
        vdm().loader_load(loader_, model_) != 0)
      return 1;
  }
  PENVIK_mesh_t* mesh = nullptr;
  if (vis().model_mesh(model_, &mesh) != 0 || mesh == nullptr) return 1;
  if (vis().mesh_count(mesh, PENVIK_ENTITY_ELEMENT, &element_count_) != 0 ||
      vis().mesh_count(mesh, PENVIK_ENTITY_NODE, &node_count_) != 0)
    return 1;
  // Both tables are built even when the first fails; whichever exists is destroyed later by
  // unload.
  element_ids_ = id_table(mesh, element_count_, false);
  node_ids_ = id_table(mesh, node_count_, true);
  return element_ids_ != nullptr && node_ids_ != nullptr ? 0 : 1;
}

// The model is cleared and destroyed first, the library is closed before it is destroyed, and the
// readers go last. mesh_ is only nulled, because it was obtained from the model.
void ZmkReader::unload() {
  if (model_ != nullptr) {
    vis().model_clear(model_);
    vis().model_destroy(model_);
  }
  if (loader_ != nullptr) vdm().loader_destroy(loader_);
  if (element_ids_ != nullptr) vis().id_table_destroy(element_ids_);
  if (node_ids_ != nullptr) vis().id_table_destroy(node_ids_);
  if (library_ != nullptr) {
    vdm().library_close(library_);
    vdm().library_destroy(library_);
  }
  for (PENVIK_reader_t*& reader : readers_) {
    if (reader != nullptr) vdm().reader_destroy(reader);
    reader = nullptr;
  }
  model_ = nullptr;
  loader_ = nullptr;
  element_ids_ = nullptr;
  node_ids_ = nullptr;
  library_ = nullptr;
  mesh_ = nullptr;
  loaded_ = 0;
}

PENVIK_mesh_t* ZmkReader::meshObject() {
  // The mesh is cached only after mesh_prepare succeeds, so a failed preparation is tried again on
  // the next call.
  if (mesh_ == nullptr && model_ != nullptr) {
    PENVIK_mesh_t* mesh = nullptr;
    if (vis().model_mesh(model_, &mesh) == 0 && mesh != nullptr && vis().mesh_prepare(mesh) == 0) mesh_ = mesh;
  }
  return mesh_;
}

// Returns 0 when there is no table or the id is not held; toolkit indices start at 1, so 0 is
// never a valid index.
int ZmkReader::elementIndexOfId(int id) const {
  int index = 0;
  if (element_ids_ == nullptr || vis().id_table_find(element_ids_, id, &index) != 0) return 0;
  return index;
}

int ZmkReader::nodeIndexOfId(int id) const {
  int index = 0;
  if (node_ids_ == nullptr || vis().id_table_find(node_ids_, id, &index) != 0) return 0;
  return index;
}

int ZmkReader::elementIdOfIndex(int index) const {
  int id = 0;
  if (element_ids_ == nullptr || vis().id_table_get(element_ids_, index, &id) != 0) return 0;
  return id;
}

int ZmkReader::nodeIdOfIndex(int index) const {
  int id = 0;
  if (node_ids_ == nullptr || vis().id_table_get(node_ids_, index, &id) != 0) return 0;
  return id;
}

// Resetting each slot runs each reader's destructor, which unloads it.
ZmkReaderCollection::~ZmkReaderCollection() { closeAll(); }

// std::string == const char* is an exact comparison. The count is returned whether or not the SM
// list could be allocated.
int ZmkReaderCollection::readerIdsOfFile(const char* name, int** ids) const {
  if (ids != nullptr) *ids = nullptr;
  if (name == nullptr) return 0;
  std::vector<int> found;
  for (size_t slot = 0; slot < slots_.size(); ++slot)
    if (slots_[slot] != nullptr && slots_[slot]->fileName() == name) found.push_back(static_cast<int>(slot));
  if (ids != nullptr && !found.empty()) {
    *ids = static_cast<int*>(SM_alloc(found.size() * sizeof(int)));
    if (*ids != nullptr) std::copy(found.begin(), found.end(), *ids);
  }
  return static_cast<int>(found.size());
}

ZmkReader* ZmkReaderCollection::readerById(int id) const {
  // Negative ids, ids past capacity and empty slots all give null.
  return id >= 0 && id < capacity() ? slots_[static_cast<size_t>(id)].get() : nullptr;
}

// The lowest empty slot is reused. When every slot is full the vector grows by kSlotStep; for
// example, 10 full slots become 20 and the reader takes slot 10.
int ZmkReaderCollection::addReader(std::unique_ptr<ZmkReader> reader) {
  auto empty = std::find(slots_.begin(), slots_.end(), nullptr);
  if (empty == slots_.end()) {
    const size_t first_new = slots_.size();
    slots_.resize(slots_.size() + kSlotStep);
    empty = slots_.begin() + static_cast<std::ptrdiff_t>(first_new);
  }
  *empty = std::move(reader);
  return static_cast<int>(empty - slots_.begin());
}

// Without new_reader, the lowest-slot reader of the file is reused, and opened again if it is not
// loaded. On a failed open an existing reader is closed and a new one is discarded. A new reader
// gets a slot only after its open succeeds.
int ZmkReaderCollection::openFile(int kind, const char* name, bool new_reader, int* id) {
  if (id != nullptr) *id = -1;
  if (name == nullptr || CFI_ask_file_exist(name) != 0) return -1;
  int existing = -1;
  if (!new_reader) {
    int* ids = nullptr;
    if (readerIdsOfFile(name, &ids) > 0) existing = ids[0];
    SM_free(ids);
  }
  ZmkReader* reader = existing >= 0 ? readerById(existing) : nullptr;
  std::unique_ptr<ZmkReader> created;
  if (reader == nullptr) {
    created = std::make_unique<ZmkReader>(kind, name);
    reader = created.get();
  }
  if (!reader->isLoaded()) {
    try {
      reader->open();
    } catch (...) {  // ZmkException or anything the toolkit raised
      if (created == nullptr) closeReader(existing);
      return -2;
    }
  }
  const int slot = created != nullptr ? addReader(std::move(created)) : existing;
  if (id != nullptr) *id = slot;
  return 0;
}

int ZmkReaderCollection::closeReader(int id) {
  // Resetting the slot destroys the reader, whose destructor unloads it. The slot stays in place
  // for reuse.
  if (id >= 0 && id < capacity()) slots_[static_cast<size_t>(id)].reset();
  return 0;
}

void ZmkReaderCollection::closeAll() {
  for (int id = 0; id < capacity(); ++id) closeReader(id);
}

// A name with no readers, or a null name, closes nothing and still returns 0.
int ZmkReaderCollection::closeFile(const char* name) {
  int* ids = nullptr;
  const int count = readerIdsOfFile(name, &ids);
  for (int k = 0; k < count; ++k) closeReader(ids[k]);
  SM_free(ids);
  return 0;
}

}  // namespace KBX::CaeTq
