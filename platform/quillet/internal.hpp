// quillet internals: the decoded model and the result indexes of a file.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillet/op2.hpp"
#include "quillet/quillet.h"

namespace quillet {

// Record kinds (nodal tables), result codes and block codes of the library.
inline constexpr int kKindCount = 12;        // kinds 0-11
inline constexpr int kStaticDisplacement = 37;
inline constexpr int kStaticReaction = 38;
inline constexpr int kFirstGpfCode = 12;     // 12-16
inline constexpr int kFirstElementCode = 17; // 17-36, 40-43
inline constexpr int kBlockModes = 60;
// Word 11 of the identification record of strain tables (the strain and
// von Mises bits; stress tables carry 0 there).
inline constexpr int32_t kStrainBits = 10;

// Position of an id in a list: a dense table when the ids are compact,
// else a hash map.
class IdIndex {
 public:
  void build(const std::vector<int>& ids);
  int find(int id) const {
    if (dense_) {
      const int64_t at = static_cast<int64_t>(id) - base_;
      return at >= 0 && at < static_cast<int64_t>(table_.size()) ? table_[static_cast<size_t>(at)] : -1;
    }
    const auto it = sparse_.find(id);
    return it == sparse_.end() ? -1 : it->second;
  }

 private:
  bool dense_ = true;
  int base_ = 0;
  std::vector<int32_t> table_;
  std::unordered_map<int, int> sparse_;
};

struct Grid {
  int id = 0;
  int type = 1;  // 1 grid, 2 scalar point
  int cp = 0;
  int cd = 0;
  bool defined = false;  // by a GRID entry (else only listed)
  std::array<double, 3> xyz{};  // coordinates in cp, then in basic once resolved
};

struct CoordSystem {
  int id = 0;
  int type = 1;       // 1 rectangular, 2 cylindrical, 3 spherical
  int reference = 0;  // CORD2x: reference system; CORD1x: unused
  bool by_points = true;  // CORD2x (points a, b, c) vs CORD1x (grids)
  std::array<int, 3> grids{};
  std::array<double, 9> points{};  // a, b, c (CORD2x, in the reference system)
  bool resolved = false;
  std::array<double, 3> origin{};     // basic
  std::array<double, 9> axes{};       // rows: unit x, y, z axes in basic
};

struct Element {
  OP2_ele_info_s info{};
  int orientation_kind = 0;  // 1 THETA, 2 MCID, 0 none
  // Bars and beams: the orientation flag word as stored (-1: none; its two
  // low bits: 0 vector in basic, 1 vector in the displacement system of
  // end A, 2 grid G0) and the vector or G0.
  int bar_flag = -1;
  std::array<float, 3> bar_vector{};
  int bar_g0 = 0;
};

struct Property {
  int id = 0;
  int material = 0;
  int mcsid = -1;  // solids: CORDM
};

struct Material {
  int id = 0;
  int type = 0;  // 2 MAT1, 3 MAT2, 7 MAT8
  std::vector<int32_t> words;
  int mcsid = -1;
};

// One identification record with its data record.
struct ResultBlock {
  std::array<int32_t, 146> ident{};
  Words data;  // element and grid-point-force records; nodal records: NodalRecord::data
  const Record* record = nullptr;  // the data record
  int64_t offset = 0;  // byte position of the identification record
  const Table* table = nullptr;
};

// Where the values of each grid lie in one nodal record. The open reads
// identification records only; the data is looked at when the record is
// read. A record with an entry for every grid is taken to list them in
// grid-list order, and each entry read is checked against its grid's id; at
// the first entry that does not match, the record is indexed (grid position
// -> entry). Other records are indexed on their first read.
struct NodalRecord {
  Words data;
  size_t stride = 0;  // words per entry
  std::shared_ptr<const std::vector<int32_t>> entry_of_grid;  // indexed: grid position -> entry, -1 absent
};

// State of a nodal record.
enum NodalState : uint8_t {
  kNotRead = 0,
  kInOrder = 1,  // entry e is the grid at list position e, checked entry by entry
  kIndexed = 2,  // entry_of_grid (null: no usable entries)
};

// Nodal records of one kind.
struct NodalKind {
  std::vector<ResultBlock> records;
  mutable std::unique_ptr<std::atomic<uint8_t>[]> state;  // per record: NodalState
  mutable std::vector<NodalRecord> index;                 // per record, valid once state != kNotRead
  mutable std::mutex index_mutex;                         // guards state changes and what follows
  // The last map built, shared with later records that list the same grids.
  mutable std::shared_ptr<const std::vector<int32_t>> last_map;
  mutable Words last_data;
  mutable size_t last_stride = 0;
};

// Element records of one code: per record, blocks per element type.
struct ElementKind {
  std::vector<int> mode_numbers;  // record order
  std::vector<std::vector<ResultBlock>> records;
  // per record: element id -> (block index, entry word offset)
  std::vector<std::unordered_map<int, std::pair<int, int>>> entries;
};

struct GpfKind {
  std::vector<ResultBlock> records;
  std::vector<std::vector<int>> entry_of_position;  // per record: gpf-list position -> entry (-1)
};

class FileData {
 public:
  int load(const std::string& path);
  int load_from(std::span<const char> bytes);  // for the fuzz target

  Container file;
  std::vector<Grid> grids;                 // grid-list order
  IdIndex grid_index;                      // id -> position
  std::map<int, CoordSystem> systems;
  std::vector<Element> elements;           // in file order
  IdIndex element_index;
  std::unordered_map<int, Property> properties;
  std::unordered_map<int, Material> materials;
  std::vector<std::array<float, 7>> lama;
  std::optional<std::array<int32_t, 7>> lama_trailer;
  bool mass_normalised = false;
  bool double_geometry = false;
  std::array<NodalKind, kKindCount> nodal;
  NodalKind static_displacement, static_reaction;
  std::map<int, ElementKind> element_results;  // by result code
  std::array<GpfKind, 5> gpf;
  std::vector<OP2_gpf_list_s> gpf_list;
  std::vector<int> mode_numbers;  // of kind 0, record order
  std::vector<float> eigenvalues; // of kind 0, record order
  std::vector<int> connection_dofs, loading_dofs, loadset_labels;
  std::vector<double> effective_mass;
  int effective_mass_modes = 0, effective_mass_connections = 0;
  int max_subcase = 0;
  // Arrays behind the members of a file control.
  std::vector<OP2_node_datab_info_s> node_info;
  std::vector<int> element_ids;
  std::vector<OP2_ele_info_s> element_records;

  const Table* find_table(std::initializer_list<const char*> names) const;
  const Element* element(int id) const;
  // Axes (rows, basic) of a system at a point in basic coordinates: the
  // local r, theta, z or r, theta, phi directions of a cylindrical or
  // spherical system, the system's own axes otherwise. False when the file
  // does not define the system (0, basic, is defined).
  bool system_at(int id, const std::array<double, 3>& point, int* type, float matrix[9]) const;
  // Mean basic position of the element's grids; false when it has none.
  bool centroid(const Element& element, std::array<double, 3>& point) const;
  // Basic position of a grid; false when it is not in the grid list.
  bool grid_position(int id, std::array<double, 3>& point) const;
  const NodalKind* nodal_kind(int kind) const {
    if (kind >= 0 && kind < kKindCount) return &nodal[static_cast<size_t>(kind)];
    if (kind == kStaticDisplacement) return &static_displacement;
    if (kind == kStaticReaction) return &static_reaction;
    return nullptr;
  }
  // The state of a nodal record, its data looked at on the first read (may
  // throw std::bad_alloc).
  NodalState nodal_state(const NodalKind& kind, size_t record) const {
    const auto state = static_cast<NodalState>(kind.state[record].load(std::memory_order_acquire));
    return state != kNotRead ? state : first_read(kind, record);
  }
  // A record found out of order: indexed (once); returns kIndexed.
  NodalState index_nodal_record(const NodalKind& kind, size_t record) const;
  // Entry of a grid position in a record of that state, or -1.
  int32_t nodal_entry(const NodalKind& kind, size_t record, NodalState state, size_t grid) const {
    const NodalRecord& r = kind.index[record];
    if (state == kInOrder) {
      const uint32_t key = static_cast<uint32_t>(r.data[grid * r.stride]);
      if (key - 10u * static_cast<uint32_t>(grid_ids[grid]) < 10u) return static_cast<int32_t>(grid);
      index_nodal_record(kind, record);
    }
    return r.entry_of_grid ? (*r.entry_of_grid)[grid] : -1;
  }
  std::vector<int> grid_ids;  // grid-list order
  const ElementKind* element_kind(int code) const;

 private:
  int decode();
  void decode_geometry(const Table& table);
  void decode_connections(const Table& table);
  void decode_properties(const Table& table);
  void decode_materials(const Table& table);
  void decode_dynamics(const Table& table);
  void decode_grid_list();
  bool decode_grid_definitions();
  void decode_stored_systems();
  bool decode_basic_geometry();
  void resolve_systems();
  void decode_results(const Table& table);
  void decode_own(const Table& table);
  void index_nodal(NodalKind& kind);
  NodalState first_read(const NodalKind& kind, size_t record) const;
  void build_map(const NodalKind& kind, size_t record) const;
  void index_elements();
  void index_gpf();
};

// Element types known to the library: name, dimension, node counts.
struct ElementType {
  int type;
  const char* name;
  int dimension;
  int corners;
};
const ElementType* element_type(int type);
// Element name as result tables spell it (words 6-7 of strain-energy
// identification records): QUAD4, TRIA3, BAR, ... (CONROD keeps its C);
// null for an unknown type.
const char* result_element_name(int type);

// Element connection records of GEOM2: key (three words), element type, words an entry,
// position of the property id (-1: none), first grid word and grid count,
// THETA/MCID and ZOFFS words (-1: none).
struct Connection {
  int k1, k2, k3;
  int type;
  int words;
  int pid;
  int first_grid, grids;
  int theta, zoff;
};
const Connection* connection_for_type(int type);

// Words of a bar or beam connection entry that hold the orientation vector
// (or G0) and the orientation flag; null for other types.
struct BarWords {
  int vector;
  int flag;
};
const BarWords* bar_words(int type);

// Values of one node from an element's entry (key word removed); at most 64.
size_t element_node_values(int code, int type, Words entry, int node_id, bool first_node, float* out);
size_t element_centre_values(int code, int type, Words entry, float* out);

// The library's own blocks (DOFLIST, LSLABEL, MEFFMASS and the result tables
// of the kinds and codes other than the normal modes): the modal writer
// carries their records as matrix columns (FORMAT.md).
bool own_block(const std::string& name);

// Table name of a copy-block code (41-55), or null.
const char* block_table_name(int code, bool alternate);

// Writer of modal files (the library's own dialect; used by the fixture
// builder and the benchmark through OP2_ routines and directly).
std::array<int32_t, 146> make_ident(int approach, int table_code, int element_type, int mode,
                                    float eigenvalue, int words_per_entry);


// Walks through a record entry by entry fetch the memory some pages ahead
// (a hint: it never faults, also past the end of the mapping).
inline void prefetch_ahead(const int32_t* at) {
  constexpr uintptr_t kAhead = 8192;
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + kAhead));
}

// The body of a C entry point: memory that runs out becomes a status, never
// an exception leaving the library.
template <typename Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return QUILLET_E_MEMORY;
  }
}

}  // namespace quillet

namespace quillet {

// The nodal record read last through a control: reads that run grid by grid
// through one record find its entries without looking the record up again.
// Cleared whenever the control's file data changes.
struct NodalCursor {
  const int32_t* entries = nullptr;  // entry `first` of the record: in its data or in a NodalCopy
  const int32_t* ids = nullptr;      // grid ids, grid-list order
  const std::atomic<uint8_t>* state = nullptr;  // the record's NodalState
  size_t stride = 0;                 // words per entry
  size_t first = 0;                  // grid position of the first entry at `entries`
  size_t count = 0;                  // entries at `entries`
  int kind = -1;
  int record = 0;
};

// A stretch of a large nodal record copied from the file for per-grid reads:
// reading through the mapping would leave every page read resident (the
// system maps large stretches of the file at each fault), and a reader going
// grid by grid through every mode record would soon hold the whole file.
struct NodalCopy {
  std::vector<int32_t> words;
  size_t first = 0;  // grid position of the first entry
  size_t count = 0;  // entries held
};

}  // namespace quillet

// State behind one file control.
struct quillet_file_state {
  quillet::NodalCursor cursor;                // first: the per-grid read's fast path
  // Per kind (the static kinds last), per record: stretches of large records.
  std::array<std::vector<quillet::NodalCopy>, quillet::kKindCount + 2> copies;
  std::shared_ptr<quillet::FileData> data;    // parsed file (read and append modes)
  std::unique_ptr<quillet::Writer> writer;    // create and append modes
  OP2_result_reader_s reader{};
  OP2_grid_geometry_s geometry{};
  // The result block being written.
  std::vector<int32_t> block_ident;
  std::vector<int32_t> block_entries;
  int block_count = 0;
  int block_entry_code = 0;
  int blocks_written = 0;
};
