// The mesh/result-file toolkit module: serves node and element topology, node
// coordinates, coordinate systems and material systems of a result file (an
// OP2 file, read through quillet). Loaded at run time by penvik's loader;
// reached only through the tables that PENVIK_toolkit_tables fills.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "penvik/penvik.h"
#include "quillet/quillet.h"

// A reader holds only a file type, checked by known_file_type when it is created. reader_attach
// copies that type into a library, so the library keeps no pointer to the reader and the reader
// can be destroyed afterwards.
struct PENVIK_reader_s {
  int file_type = 0;
};

// control is non-null only between a successful library_open and library_close. file keeps the
// name so that loader_load can open a control of its own on the same file.
struct PENVIK_library_s {
  std::vector<int> file_types;  // of the attached readers
  std::string file;
  OP2_file_control_s* control = nullptr;
};

// A loader owns nothing. loader_load reads the bound library's control and file name, so the
// library must still exist and be open whenever a load runs.
struct PENVIK_loader_s {
  PENVIK_library_s* library = nullptr;
};

// Defaults to type 1 with a zero origin and zero axes. csys_find overwrites all three through
// OP2_read_coordinate_system before it hands a system out.
struct PENVIK_csys_s {
  int type = 1;
  std::array<double, 3> origin{};
  std::array<double, 9> axes{};
};

struct PENVIK_csys_set_s {
  OP2_file_control_s* control = nullptr;
  // A std::map does not move its nodes, so the pointers csys_find returns stay valid as more
  // systems are added. model_clear empties it, and every pointer handed out before then dies with
  // it.
  std::map<int, PENVIK_csys_s> found;  // systems handed out so far
};

struct PENVIK_mesh_s {
  // Both spans point into the parsed data reached through this control. model_clear therefore
  // resets the mesh before it closes the control.
  OP2_file_control_s* control = nullptr;
  std::span<const OP2_node_datab_info_s> nodes;  // grid-list order: index - 1
  std::span<const OP2_ele_info_s> elements;      // file order: index - 1
  // The values are 1-based indices into nodes. When the file holds a grid id twice, the first
  // position wins because emplace does not overwrite.
  std::unordered_map<int, int> node_index;       // id -> index
  // Elements of each node (after mesh_prepare): offsets per node and element indices.
  bool prepared = false;
  // first has one slot per node plus two. The elements of 1-based node i are adjacent[first[i]] up
  // to, but not including, adjacent[first[i+1]]. adjacent holds 1-based element indices.
  std::vector<int> first;
  std::vector<int> adjacent;
};

struct PENVIK_model_s {
  // The model owns this control and closes it in model_clear. The mesh and systems hold copies of
  // the same pointer and own nothing.
  OP2_file_control_s* control = nullptr;
  std::unique_ptr<PENVIK_mesh_s> mesh;
  PENVIK_csys_set_s systems;
};

struct PENVIK_id_table_s {
  // Slots start at 0 after id_table_size. index maps an id back to a 1-based slot, and
  // id_table_find reads it as 0 when the id is absent.
  std::vector<int> ids;  // index - 1
  std::unordered_map<int, int> index;
};

namespace {

// Runs a body that may allocate; a failed allocation becomes a status.
template <typename Body>
int guarded(Body&& body) {
  // Only std::bad_alloc is turned into a status here. Any other exception passes through to the
  // caller.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PENVIK_E_STATE;
  }
}

// ---- readers, libraries, loaders -------------------------------------------

bool known_file_type(int type) { return type == 1 || type == 9 || type == 10 || type == 14 || type == 16; }

PENVIK_reader_t* reader_create(int file_type) {
  // An unknown type gives null, which is the same result as a failed allocation.
  if (!known_file_type(file_type)) return nullptr;
  auto* r = new (std::nothrow) PENVIK_reader_s;
  if (r != nullptr) r->file_type = file_type;
  return r;
}

int reader_attach(PENVIK_reader_t* reader, PENVIK_library_t* library) {
  if (reader == nullptr || library == nullptr) return PENVIK_E_ARGUMENT;
  return guarded([&] {
    // Attaching the same type twice stores it twice. library_open only tests whether a type is
    // present, so a duplicate changes nothing there.
    library->file_types.push_back(reader->file_type);
    return 0;
  });
}

void reader_destroy(PENVIK_reader_t* reader) { delete reader; }

PENVIK_library_t* library_create() { return new (std::nothrow) PENVIK_library_s; }

int library_open(PENVIK_library_t* library, const char* solver, const char* file, int file_type) {
  if (library == nullptr || solver == nullptr || file == nullptr) return PENVIK_E_ARGUMENT;
  // A library is opened once. library_close must run before it can be opened again.
  if (library->control != nullptr) return PENVIK_E_STATE;
  const auto& types = library->file_types;
  // Two checks, both failing with PENVIK_E_TYPE: the type must have been attached through a
  // reader, and the only type that is accepted is PENVIK_FILE_RESULT.
  if (std::find(types.begin(), types.end(), file_type) == types.end()) return PENVIK_E_TYPE;
  if (file_type != PENVIK_FILE_RESULT) return PENVIK_E_TYPE;
  OP2_file_control_s* control = nullptr;
  // Mode 1 opens the file for reading. If quillet already holds a reading control on the same
  // name, it shares that control's parsed data instead of parsing the file again.
  if (OP2_open_output2_file(file, 1, &control) != 0) return PENVIK_E_OPEN;
  return guarded([&] {
    library->file = file;
    library->control = control;
    return 0;
  });
}

// The file name and attached types stay in place. Controls that loader_load opened from this
// library are separate and remain open.
void library_close(PENVIK_library_t* library) {
  if (library == nullptr) return;
  OP2_close_output2_file(library->control);
  library->control = nullptr;
}

void library_destroy(PENVIK_library_t* library) {
  library_close(library);
  delete library;
}

PENVIK_loader_t* loader_create() { return new (std::nothrow) PENVIK_loader_s; }
void loader_destroy(PENVIK_loader_t* loader) { delete loader; }

int loader_bind(PENVIK_loader_t* loader, PENVIK_library_t* library) {
  if (loader == nullptr || library == nullptr) return PENVIK_E_ARGUMENT;
  // Binding again replaces the previous library. Nothing is checked beyond null pointers.
  loader->library = library;
  return 0;
}

void model_clear(PENVIK_model_t* model);

int loader_load(PENVIK_loader_t* loader, PENVIK_model_t* model) {
  if (loader == nullptr || model == nullptr) return PENVIK_E_ARGUMENT;
  if (loader->library == nullptr || loader->library->control == nullptr) return PENVIK_E_STATE;
  // Clearing first means any failure below leaves the model without a mesh, and an open failure
  // leaves it without a control as well.
  model_clear(model);
  // The model keeps a control of its own on the library's parsed file.
  OP2_file_control_s* control = nullptr;
  // The file is opened by name, and the library's control is checked just above. quillet's
  // registry therefore finds that reading control and shares its parsed data.
  if (OP2_open_output2_file(loader->library->file.c_str(), 1, &control) != 0) return PENVIK_E_OPEN;
  model->control = control;
  model->systems.control = control;
  const OP2_grid_geometry_s* g = control->grid_geometry;
  // The model keeps its control, so model_csys_set still works. model_mesh then reports a null
  // mesh with status 0.
  if (g == nullptr || g->count <= 0) return 0;  // a file without nodes: no mesh
  return guarded([&] {
    auto mesh = std::make_unique<PENVIK_mesh_s>();
    mesh->control = control;
    mesh->nodes = {g->nodes, static_cast<size_t>(g->count)};
    // A negative element count is read as an empty element list.
    mesh->elements = {control->element_records, static_cast<size_t>(std::max(control->element_count, 0))};
    mesh->node_index.reserve(mesh->nodes.size());
    // Node indices are 1-based: grid position i becomes index i + 1.
    for (size_t i = 0; i < mesh->nodes.size(); ++i)
      mesh->node_index.emplace(mesh->nodes[i].grid_id, static_cast<int>(i) + 1);
    // The mesh is attached only after the node index is complete. A failed allocation leaves the
    // model with a control but no mesh.
    model->mesh = std::move(mesh);
    return 0;
  });
}

// ---- models and meshes ------------------------------------------------------

PENVIK_model_t* model_create() { return new (std::nothrow) PENVIK_model_s; }

void model_clear(PENVIK_model_t* model) {
  if (model == nullptr) return;
  // The mesh and cached systems are released before their shared control is closed, because both
  // refer to data reached through it.
  model->mesh.reset();
  model->systems.found.clear();
  model->systems.control = nullptr;
  OP2_close_output2_file(model->control);
  model->control = nullptr;
}

void model_destroy(PENVIK_model_t* model) {
  model_clear(model);
  delete model;
}

int model_mesh(PENVIK_model_t* model, PENVIK_mesh_t** mesh) {
  if (model == nullptr || mesh == nullptr) return PENVIK_E_ARGUMENT;
  *mesh = model->mesh.get();
  return 0;
}

int model_csys_set(PENVIK_model_t* model, PENVIK_csys_set_t** set) {
  if (model == nullptr || set == nullptr) return PENVIK_E_ARGUMENT;
  *set = model->control != nullptr ? &model->systems : nullptr;
  return model->control != nullptr ? 0 : PENVIK_E_STATE;
}

// Indices are 1-based. For three nodes, only 1, 2 and 3 pass.
bool node_in_range(const PENVIK_mesh_t* mesh, int index) {
  return index >= 1 && static_cast<size_t>(index) <= mesh->nodes.size();
}
bool element_in_range(const PENVIK_mesh_t* mesh, int index) {
  return index >= 1 && static_cast<size_t>(index) <= mesh->elements.size();
}

// Node ids of an element that the mesh knows, as indices.
template <typename Out>
void element_node_indices(const PENVIK_mesh_t* mesh, const OP2_ele_info_s& e, std::span<const int> positions,
                          Out&& out) {
  // node_count is clamped to the range 0 to QUILLET_MAX_NODES, and positions past it are skipped.
  // Ids the mesh does not know are dropped, so out may receive fewer indices than there are
  // positions.
  const int n = std::clamp(e.node_count, 0, QUILLET_MAX_NODES);
  for (int p : positions) {
    if (p >= n) continue;
    const auto it = mesh->node_index.find(e.nodes[p]);
    if (it != mesh->node_index.end()) out(it->second);
  }
}

// Builds the node-to-element lists as a two-pass counting sort. For example, with two nodes,
// element 1 on nodes 1 and 2, and element 2 on node 2, the counts give first = {0,0,1,3}. The
// second pass then writes adjacent = {1,1,2}.
int mesh_prepare(PENVIK_mesh_t* mesh) {
  if (mesh == nullptr) return PENVIK_E_ARGUMENT;
  // The lists are built once. The mesh does not change after loader_load, so a later call keeps
  // them.
  if (mesh->prepared) return 0;
  return guarded([&] {
    const size_t nodes = mesh->nodes.size();
    std::vector<int> first(nodes + 2, 0);
    static constexpr std::array<int, QUILLET_MAX_NODES> all = [] {
      std::array<int, QUILLET_MAX_NODES> a{};
      for (int i = 0; i < QUILLET_MAX_NODES; ++i) a[static_cast<size_t>(i)] = i;
      return a;
    }();
    // Count, then fill (an element that lists a node twice is listed once).
    for (const OP2_ele_info_s& e : mesh->elements) {
      int last = 0;
      element_node_indices(mesh, e, all, [&](int node) {
        // The count for a node goes into slot node + 1. After the prefix sum below, first[node] is
        // therefore where that node's list starts. Comparing with last skips a node that repeats
        // the one just before it.
        if (node != last) ++first[static_cast<size_t>(node) + 1];
        last = node;
      });
    }
    for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
    std::vector<int> adjacent(static_cast<size_t>(first.back()));
    // fill holds one write cursor per slot, starting at each node's first offset and advanced on
    // each write.
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (size_t k = 0; k < mesh->elements.size(); ++k) {
      int last = 0;
      element_node_indices(mesh, mesh->elements[k], all, [&](int node) {
        // Elements are visited in file order, so each node's list comes out in ascending element
        // index.
        if (node != last) adjacent[static_cast<size_t>(fill[static_cast<size_t>(node)]++)] = static_cast<int>(k) + 1;
        last = node;
      });
    }
    // The results are moved in only after both passes succeed. A bad_alloc during the passes
    // leaves prepared false and the mesh unchanged.
    mesh->first = std::move(first);
    mesh->adjacent = std::move(adjacent);
    mesh->prepared = true;
    return 0;
  });
}

int mesh_count(PENVIK_mesh_t* mesh, int entity, int* count) {
  if (mesh == nullptr || count == nullptr) return PENVIK_E_ARGUMENT;
  if (entity == PENVIK_ENTITY_NODE) *count = static_cast<int>(mesh->nodes.size());
  else if (entity == PENVIK_ENTITY_ELEMENT) *count = static_cast<int>(mesh->elements.size());
  else return PENVIK_E_INDEX;
  return 0;
}

int mesh_node_attribute(PENVIK_mesh_t* mesh, int attribute, int node_index, int* value) {
  if (mesh == nullptr || value == nullptr) return PENVIK_E_ARGUMENT;
  if (!node_in_range(mesh, node_index)) return PENVIK_E_INDEX;
  const OP2_node_datab_info_s& n = mesh->nodes[static_cast<size_t>(node_index) - 1];
  switch (attribute) {
    case PENVIK_ATTR_ID: *value = n.grid_id; return 0;
    // A negative displacement system is reported as 0.
    case PENVIK_ATTR_DISPLACEMENT_CSYS: *value = std::max(n.cd, 0); return 0;
    case PENVIK_ATTR_MATERIAL_CSYS: *value = 0; return 0;  // nodes carry no material system
    default: return PENVIK_E_INDEX;
  }
}

// -4 when the file holds the element's material orientation (a shell's THETA
// or MCID, a solid's CORDM or material system), else 0.
int material_attribute(OP2_file_control_s* control, const OP2_ele_info_s& e) {
  // These starting values make an unknown element, or a read that sets nothing, come out as 0
  // (kind 0, mcsid -1).
  bool relative = true;
  int mcsid = -1, kind = 0;
  float matrix[9];
  // The status is not checked. Only the output values decide the result.
  OP2_read_ele_mat_cs(control, e.id, e.type, &relative, &mcsid, &kind, matrix);
  return kind != 0 || mcsid >= 0 ? PENVIK_MATERIAL_IN_FILE : 0;
}

int mesh_element_attribute(PENVIK_mesh_t* mesh, int attribute, int element_index, int* value) {
  if (mesh == nullptr || value == nullptr) return PENVIK_E_ARGUMENT;
  if (!element_in_range(mesh, element_index)) return PENVIK_E_INDEX;
  const OP2_ele_info_s& e = mesh->elements[static_cast<size_t>(element_index) - 1];
  switch (attribute) {
    case PENVIK_ATTR_ID: *value = e.id; return 0;
    case PENVIK_ATTR_MATERIAL_CSYS: *value = material_attribute(mesh->control, e); return 0;
    default: return PENVIK_E_INDEX;
  }
}

int mesh_node_coords(PENVIK_mesh_t* mesh, int node_index, float xyz[3]) {
  if (mesh == nullptr || xyz == nullptr) return PENVIK_E_ARGUMENT;
  if (!node_in_range(mesh, node_index)) return PENVIK_E_INDEX;
  const OP2_node_datab_info_s& n = mesh->nodes[static_cast<size_t>(node_index) - 1];
  xyz[0] = n.x;
  xyz[1] = n.y;
  xyz[2] = n.z;
  return 0;
}

// Hands out a list: the full count, at most capacity entries.
int hand_out(std::span<const int> list, int capacity, int* count, int* out) {
  // A capacity of 0 with a null out pointer is allowed, so a caller can ask for the count alone.
  if (count == nullptr || capacity < 0 || (capacity > 0 && out == nullptr)) return PENVIK_E_ARGUMENT;
  *count = static_cast<int>(list.size());
  std::copy_n(list.begin(), std::min(list.size(), static_cast<size_t>(capacity)), out);
  return 0;
}

int mesh_element_nodes(PENVIK_mesh_t* mesh, int element_index, int capacity, int* count, int* nodes) {
  if (mesh == nullptr) return PENVIK_E_ARGUMENT;
  if (!element_in_range(mesh, element_index)) return PENVIK_E_INDEX;
  const OP2_ele_info_s& e = mesh->elements[static_cast<size_t>(element_index) - 1];
  std::array<int, QUILLET_MAX_NODES> positions{}, list{};
  for (int i = 0; i < QUILLET_MAX_NODES; ++i) positions[static_cast<size_t>(i)] = i;
  size_t n = 0;
  // positions lists every slot from 0 to QUILLET_MAX_NODES - 1. list can hold that many entries,
  // so n never passes its end.
  element_node_indices(mesh, e, positions, [&](int node) { list[n++] = node; });
  return hand_out({list.data(), n}, capacity, count, nodes);
}

// Faces by corner positions (0-based), numbered from 1 (CONTRACT.md).
struct FaceSet {
  int dimension, corners;
  std::vector<std::vector<int>> faces;
};
// A set is chosen by the element's dimension together with its corner count. Face k of a set is
// the k-th entry of its faces vector.
const std::vector<FaceSet>& face_sets() {
  static const std::vector<FaceSet> sets = {
      {2, 3, {{0, 1, 2}}},
      {2, 4, {{0, 1, 2, 3}}},
      {3, 4, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}},
      {3, 5, {{0, 1, 2, 3}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}},
      {3, 6, {{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}},
      {3, 8, {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}},
  };
  return sets;
}

int mesh_element_face_nodes(PENVIK_mesh_t* mesh, int element_index, int face, int capacity, int* count,
                            int* nodes) {
  if (mesh == nullptr) return PENVIK_E_ARGUMENT;
  if (!element_in_range(mesh, element_index)) return PENVIK_E_INDEX;
  const OP2_ele_info_s& e = mesh->elements[static_cast<size_t>(element_index) - 1];
  for (const FaceSet& set : face_sets()) {
    // Each dimension and corner-count pair appears only once, so at most one set matches an
    // element.
    if (set.dimension != e.dimension || set.corners != e.corner_count) continue;
    if (face < 1 || static_cast<size_t>(face) > set.faces.size()) return PENVIK_E_INDEX;
    std::array<int, QUILLET_MAX_NODES> list{};
    size_t n = 0;
    // Face positions index the element's node list through element_node_indices. A node the mesh
    // does not know is dropped, so a face can come back shorter than its set lists.
    element_node_indices(mesh, e, set.faces[static_cast<size_t>(face) - 1], [&](int node) { list[n++] = node; });
    return hand_out({list.data(), n}, capacity, count, nodes);
  }
  // An element whose dimension and corner count match no set also gets PENVIK_E_INDEX, the same
  // status as a face number out of range.
  return PENVIK_E_INDEX;  // elements without faces
}

int mesh_node_elements(PENVIK_mesh_t* mesh, int node_index, int capacity, int* count, int* elements) {
  if (mesh == nullptr) return PENVIK_E_ARGUMENT;
  // mesh_prepare must have run first. Without it, first and adjacent are empty.
  if (!mesh->prepared) return PENVIK_E_STATE;
  if (!node_in_range(mesh, node_index)) return PENVIK_E_INDEX;
  const size_t at = static_cast<size_t>(node_index);
  // For node 2 in the mesh_prepare example, the slice is adjacent[1] to adjacent[2], which holds
  // elements 1 and 2.
  const std::span<const int> list(mesh->adjacent.data() + mesh->first[at],
                                  static_cast<size_t>(mesh->first[at + 1] - mesh->first[at]));
  return hand_out(list, capacity, count, elements);
}

// ---- coordinate systems -------------------------------------------------------

int csys_info(const PENVIK_csys_t* csys, double origin[3], double matrix[9]) {
  if (csys == nullptr || origin == nullptr || matrix == nullptr) return PENVIK_E_ARGUMENT;
  std::copy(csys->origin.begin(), csys->origin.end(), origin);
  std::copy(csys->axes.begin(), csys->axes.end(), matrix);
  return 0;
}

int csys_type(const PENVIK_csys_t* csys, int* type) {
  if (csys == nullptr || type == nullptr) return PENVIK_E_ARGUMENT;
  *type = csys->type;
  return 0;
}

int csys_find(PENVIK_csys_set_t* set, int id, PENVIK_csys_t** csys) {
  if (set == nullptr || csys == nullptr) return PENVIK_E_ARGUMENT;
  *csys = nullptr;
  if (set->control == nullptr) return PENVIK_E_STATE;
  return guarded([&] {
    // A system found before is served from the cache, with no new file read.
    if (const auto it = set->found.find(id); it != set->found.end()) {
      *csys = &it->second;
      return 0;
    }
    PENVIK_csys_s system;
    // Only successful reads are cached. A missing id leaves *csys null and still returns 0, and
    // every later call reads the file again.
    if (OP2_read_coordinate_system(set->control, id, &system.type, system.origin.data(), system.axes.data()) == 0)
      *csys = &set->found.emplace(id, system).first->second;
    return 0;
  });
}

// ---- id tables ------------------------------------------------------------------

PENVIK_id_table_t* id_table_create() { return new (std::nothrow) PENVIK_id_table_s; }
void id_table_destroy(PENVIK_id_table_t* table) { delete table; }

int id_table_size(PENVIK_id_table_t* table, int count) {
  if (table == nullptr || count < 0) return PENVIK_E_ARGUMENT;
  return guarded([&] {
    // Resizing sets every slot to 0 and clears the reverse map, so earlier mappings are gone.
    table->ids.assign(static_cast<size_t>(count), 0);
    table->index.clear();
    table->index.reserve(static_cast<size_t>(count));
    return 0;
  });
}

int id_table_get(const PENVIK_id_table_t* table, int index, int* id) {
  if (table == nullptr || id == nullptr) return PENVIK_E_ARGUMENT;
  if (index < 1 || static_cast<size_t>(index) > table->ids.size()) return PENVIK_E_INDEX;
  *id = table->ids[static_cast<size_t>(index) - 1];
  return 0;
}

int id_table_find(const PENVIK_id_table_t* table, int id, int* index) {
  if (table == nullptr || index == nullptr) return PENVIK_E_ARGUMENT;
  const auto it = table->index.find(id);
  *index = it == table->index.end() ? 0 : it->second;
  return 0;
}

int id_table_set(PENVIK_id_table_t* table, int index, int id) {
  if (table == nullptr) return PENVIK_E_ARGUMENT;
  if (index < 1 || static_cast<size_t>(index) > table->ids.size()) return PENVIK_E_INDEX;
  return guarded([&] {
    int& slot = table->ids[static_cast<size_t>(index) - 1];
    // The old id's mapping is removed only when it points at this slot. For example, set(1, 7)
    // followed by set(1, 9) removes 7, and find then gives 0 for 7 and 1 for 9.
    if (const auto it = table->index.find(slot); it != table->index.end() && it->second == index)
      table->index.erase(it);
    slot = id;
    table->index.emplace(id, index);  // the first index of an id wins
    return 0;
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int PENVIK_toolkit_tables(PENVIK_vtbl_vsy_t* vsy,
                                                                            PENVIK_vtbl_vdm_t* vdm,
                                                                            PENVIK_vtbl_vis_t* vis) {
  // The tables are filled only when all three pointers are given. The brace lists are positional,
  // so their order must follow the member order of the table types.
  if (vsy == nullptr || vdm == nullptr || vis == nullptr) return PENVIK_E_ARGUMENT;
  *vdm = {reader_create, reader_attach, reader_destroy, library_create, library_open, library_close,
          library_destroy, loader_create, loader_destroy, loader_bind, loader_load};
  *vis = {model_create, model_clear, model_destroy, model_mesh, model_csys_set, mesh_prepare, mesh_count,
          mesh_node_attribute, mesh_element_attribute, mesh_node_coords, mesh_element_nodes,
          mesh_element_face_nodes, mesh_node_elements, csys_info, id_table_create, id_table_size,
          id_table_destroy, id_table_get, id_table_find, id_table_set, csys_type};
  *vsy = {csys_find};
  return 0;
}
