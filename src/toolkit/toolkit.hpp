// Access to the mesh/result-file toolkit: the readers of result files, their
// collection, and the toolkit's function tables once the layer has started.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "penvik/penvik.h"
#include "vorsk/toolkit.h"

namespace KBX::CaeTq {

// A failure of a reader's open: 1 a reader kind outside 1-5, 10 the file
// cannot be opened for reading, 11 the toolkit cannot load a model from it.
class ZmkException {
 public:
  ZmkException(int code, const char* text);
  virtual ~ZmkException() = default;
  ZmkException(const ZmkException&) = default;
  ZmkException& operator=(const ZmkException&) = default;
  int code() const { return code_; }
  bool hasText() const { return has_text_; }
  const std::string& text() const { return text_; }

 private:
  int code_;
  bool has_text_;
  std::string text_;
};

// One result file opened in the toolkit, with the tables that map the file's
// node and element ids to toolkit indices (from 1) and back.
class ZmkReader {
 public:
  static constexpr int kKindCount = 5;
  static constexpr size_t kMaxNameLength = 1023;

  ZmkReader(int kind, const char* file_name);
  virtual ~ZmkReader();
  ZmkReader(const ZmkReader&) = delete;
  ZmkReader& operator=(const ZmkReader&) = delete;

  // Opens and loads the file; throws ZmkException. A failed open leaves
  // nothing of the toolkit behind.
  void open();
  // 0 loaded (or already loaded), 1 the file gave no mesh.
  int loadModel();
  // Destroys every toolkit object the reader holds.
  void unload();

  const std::string& fileName() const { return file_name_; }
  bool isLoaded() const { return loaded_ != 0; }
  int kind() const { return kind_; }
  PENVIK_model_t* model() const { return model_; }
  // The mesh, prepared for queries on first use; null when there is none.
  PENVIK_mesh_t* meshObject();
  int elementCount() const { return element_count_; }
  int nodeCount() const { return node_count_; }
  // Index of an id (0 when not held) and id of an index (0 when out of range).
  int elementIndexOfId(int id) const;
  int nodeIndexOfId(int id) const;
  int elementIdOfIndex(int index) const;
  int nodeIdOfIndex(int index) const;

 private:
  std::array<PENVIK_reader_t*, kKindCount> readers_{};
  PENVIK_library_t* library_ = nullptr;
  PENVIK_model_t* model_ = nullptr;
  PENVIK_loader_t* loader_ = nullptr;
  PENVIK_id_table_t* element_ids_ = nullptr;
  int element_count_ = 0;
  int node_count_ = 0;
  PENVIK_id_table_t* node_ids_ = nullptr;
  PENVIK_mesh_t* mesh_ = nullptr;
  std::string file_name_;
  int kind_;
  int loaded_ = 0;
};

// All open readers; a reader's id is its slot. Slots grow 10 at a time and a
// freed slot is reused by the next reader.
class ZmkReaderCollection {
 public:
  static constexpr int kSlotStep = 10;

  ZmkReaderCollection() = default;
  virtual ~ZmkReaderCollection();
  ZmkReaderCollection(const ZmkReaderCollection&) = delete;
  ZmkReaderCollection& operator=(const ZmkReaderCollection&) = delete;

  // Ids of the readers of a file (exact name), in slot order; the list (SM
  // memory, null for none) goes to ids when it is given.
  int readerIdsOfFile(const char* name, int** ids) const;
  ZmkReader* readerById(int id) const;
  int addReader(std::unique_ptr<ZmkReader> reader);
  // 0 with the reader id; -1 no name or no such file; -2 the toolkit failed.
  int openFile(int kind, const char* name, bool new_reader, int* id);
  int closeReader(int id);
  void closeAll();
  int closeFile(const char* name);
  int capacity() const { return static_cast<int>(slots_.size()); }

 private:
  std::vector<std::unique_ptr<ZmkReader>> slots_;
};

}  // namespace KBX::CaeTq

namespace vorsk::toolkit {

// The toolkit's tables (valid once TQ_ZMK_start has succeeded).
const PENVIK_vtbl_vdm_t& vdm();
const PENVIK_vtbl_vis_t& vis();
const PENVIK_vtbl_vsy_t& vsy();

// The one collection, or null before the start and after TQ_ZMK_terminate.
KBX::CaeTq::ZmkReaderCollection* collection();

// Reader kind of the files the exported functions open.
inline constexpr int kResultFileKind = 3;
// The toolkit answers this material system for an orientation held in the file.
inline constexpr int kMaterialInFile = PENVIK_MATERIAL_IN_FILE;

}  // namespace vorsk::toolkit

extern "C" {
// which 0: the reader's model, 1: its mesh; null for a missing reader.
void* tq_zmk_reader_object(int reader_id, int which);
// entity 0 nodes, 1 elements; direction 0 id to index, 1 index to id; 0
// for a missing reader, an unknown value or an unlisted combination.
int tq_zmk_map_index(int reader_id, int entity, int direction, int value);
int tq_zmk_check_installation(void);
// Axes (rows, basic) of a system of the reader's file at a point (basic): the
// local directions of a cylindrical or spherical system there. 0, or the
// answer of TQ_ZMK_ask_csys_infor with the identity.
int tq_zmk_csys_axes_at(int reader_id, int csys_id, const double point[3], double matrix[3][3]);
}
