// Queries of a reader: nodes of an element or a face, elements of a node,
// node coordinates, nodal and element systems, coordinate systems.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "korba/exception.hpp"
#include "korba/korba.h"
#include "quillet/quillet.h"
#include "toolkit/toolkit.hpp"

namespace {

using KBX::CaeTq::ZmkReader;
using vorsk::toolkit::vis;
using vorsk::toolkit::vsy;

// Source file name and per-query positions that guarded notes on any exception a query raises.
constexpr const char* kUtilsFile = "tq_zmk_utils";
constexpr int kFaceLine = 208;
constexpr int kNodeElementsLine = 266;
constexpr int kElementNodesLine = 321;
constexpr int kCoordsLine = 381;
// First room of a list query; a longer answer is asked again with its size.
constexpr int kListRoom = 4095;
// Returned when the reader holds no such id. It has the same value as the -1 "no mesh" code of the
// csys queries.
constexpr int kNotFound = -1;

// Null before the start, after TQ_ZMK_terminate, or for an empty slot.
ZmkReader* reader_of(int reader_id) {
  auto* c = vorsk::toolkit::collection();
  return c != nullptr ? c->readerById(reader_id) : nullptr;
}

// Goes through meshObject, so the mesh is prepared on its first use.
PENVIK_mesh_t* mesh_of(int reader_id) { return static_cast<PENVIK_mesh_t*>(tq_zmk_reader_object(reader_id, 1)); }

// A toolkit failure inside a query: raised as a host error with its status.
void check(int status) {
  // Only meaningful inside guarded, which turns the thrown exception back into this status.
  if (status != 0) throw KBX::Error::Exception(status, "mesh/result-file toolkit failure");
}

// Runs a query; an exception raised inside becomes its code, noted with the
// source position of the query.
template <typename Body>
int guarded(int line, Body&& body) {
  try {
    return body();
  } catch (KBX::Error::Exception& error) {
    error.note(kUtilsFile, line);
    return error.askCode();
  } catch (const std::exception& error) {
    // Other standard exceptions, such as std::bad_alloc from hand_out, become a Severe with its
    // own code. Exceptions of any other type pass through.
    KBX::Error::Severe severe = KBX::Error::Severe::Convert(error);
    severe.note(kUtilsFile, line);
    return severe.askCode();
  }
}

// Asks a list query with a room that grows to the full answer.
template <typename Ask>
std::vector<int> ask_list(Ask&& ask) {
  // ask receives the room, a count pointer and the buffer. For a 5000-entry answer, the first call
  // with room 4095 reports 5000, so the list is resized to 5000 and asked again. The clamp then
  // trims to the count, and a negative count gives an empty list.
  std::vector<int> list(kListRoom);
  int count = 0;
  check(ask(static_cast<int>(list.size()), &count, list.data()));
  if (count > static_cast<int>(list.size())) {
    list.resize(static_cast<size_t>(count));
    check(ask(count, &count, list.data()));
  }
  list.resize(static_cast<size_t>(std::clamp(count, 0, static_cast<int>(list.size()))));
  return list;
}

// A new SM list of ids mapped from indices (null for none unless always).
int* hand_out(int reader_id, int entity, const std::vector<int>& indices, bool always) {
  // At least one int is allocated, so an "always" list of nothing is a non-null SM block. Indices
  // map back to ids with direction 1, and an unmapped index yields 0.
  if (indices.empty() && !always) return nullptr;
  auto* ids = static_cast<int*>(SM_alloc(std::max<size_t>(indices.size(), 1) * sizeof(int)));
  if (ids == nullptr) throw std::bad_alloc();
  for (size_t k = 0; k < indices.size(); ++k) ids[k] = tq_zmk_map_index(reader_id, entity, 1, indices[k]);
  return ids;
}

// Node (entity 0) or element (1) list query shared by the element and face forms.
template <typename Ask>
int list_query(int reader_id, int id, int id_entity, int list_entity, int line, int* count, int** list, bool always,
               Ask&& ask) {
  if (count != nullptr) *count = 0;
  // These starting outputs (count 0, list null or an empty SM block) are what remains when the
  // mesh is missing (returns 0), the id is unknown (returns -1) or the toolkit fails.
  if (list != nullptr) *list = always ? hand_out(reader_id, list_entity, {}, true) : nullptr;
  return guarded(line, [&] {
    PENVIK_mesh_t* mesh = mesh_of(reader_id);
    if (mesh == nullptr) return 0;
    // Direction 0 maps an id to an index; 0 means the id is unknown, since toolkit indices start
    // at 1.
    const int index = tq_zmk_map_index(reader_id, id_entity, 0, id);
    if (index < 1) return kNotFound;
    const std::vector<int> indices =
        ask_list([&](int room, int* n, int* out) { return ask(mesh, index, room, n, out); });
    int* ids = list != nullptr ? hand_out(reader_id, list_entity, indices, always) : nullptr;
    if (list != nullptr) {
      // Frees the placeholder set at the start before handing out the answer.
      SM_free(*list);
      *list = ids;
    }
    if (count != nullptr) *count = static_cast<int>(indices.size());
    return 0;
  });
}

// Entity codes as tq_zmk_map_index takes them.
constexpr int kNodes = 0;
constexpr int kElements = 1;

}  // namespace

extern "C" {

void* tq_zmk_reader_object(int reader_id, int which) {
  ZmkReader* reader = reader_of(reader_id);
  if (reader == nullptr) return nullptr;
  if (which == 0) return reader->model();
  if (which == 1) return reader->meshObject();
  return nullptr;
}

int tq_zmk_map_index(int reader_id, int entity, int direction, int value) {
  const ZmkReader* reader = reader_of(reader_id);
  if (reader == nullptr) return 0;
  if (entity == kNodes) return direction == 0 ? reader->nodeIndexOfId(value) : reader->nodeIdOfIndex(value);
  if (entity == kElements) return direction == 0 ? reader->elementIndexOfId(value) : reader->elementIdOfIndex(value);
  return 0;
}

// face is captured so the face query fits the common (mesh, index, room, n, out) shape.
int TQ_ZMK_get_node_list_of_element_face(int reader_id, int element_id, int face, int* count, int** node_ids) {
  return list_query(reader_id, element_id, kElements, kNodes, kFaceLine, count, node_ids, false,
                    [face](PENVIK_mesh_t* mesh, int index, int room, int* n, int* out) {
                      return vis().mesh_element_face_nodes(mesh, index, face, room, n, out);
                    });
}

// This is the only list form that requires both outputs and hands out a non-null list even when
// the node has no elements.
int TQ_ZMK_get_element_list_of_node(int reader_id, int node_id, int* count, int** element_ids) {
  if (count == nullptr || element_ids == nullptr) return -1;
  return list_query(reader_id, node_id, kNodes, kElements, kNodeElementsLine, count, element_ids, true,
                    vis().mesh_node_elements);
}

int TQ_ZMK_get_node_list_of_element(int reader_id, int element_id, int* count, int** node_ids) {
  return list_query(reader_id, element_id, kElements, kNodes, kElementNodesLine, count, node_ids, false,
                    vis().mesh_element_nodes);
}

// coords is written only after the toolkit succeeds; on any failure it keeps the caller's values.
int TQ_ZMK_ask_node_coords(int reader_id, int node_id, float coords[3]) {
  return guarded(kCoordsLine, [&] {
    PENVIK_mesh_t* mesh = mesh_of(reader_id);
    const int index = tq_zmk_map_index(reader_id, kNodes, 0, node_id);
    if (mesh == nullptr || index < 1 || coords == nullptr) return kNotFound;
    float xyz[3];
    check(vis().mesh_node_coords(mesh, index, xyz));
    std::copy(xyz, xyz + 3, coords);
    return 0;
  });
}

// Returns -1 for no mesh, -2 for a kind other than 0 or 1, and kNotFound for an unknown node or a
// toolkit failure. In every failure case csys_id stays -1.
int TQ_ZMK_ask_nodal_csys_id(int reader_id, int node_id, int kind, int* csys_id) {
  if (csys_id != nullptr) *csys_id = -1;
  PENVIK_mesh_t* mesh = mesh_of(reader_id);
  if (mesh == nullptr) return -1;
  if (kind != 0 && kind != 1) return -2;
  const int index = tq_zmk_map_index(reader_id, kNodes, 0, node_id);
  int value = -1;
  if (index < 1 ||
      vis().mesh_node_attribute(mesh, kind == 0 ? PENVIK_ATTR_DISPLACEMENT_CSYS : PENVIK_ATTR_MATERIAL_CSYS, index,
                                &value) != 0)
    return kNotFound;
  if (csys_id != nullptr) *csys_id = value;
  return 0;
}

// Same codes as the nodal form, without the kind check. csys_id stays -1 on failure.
int TQ_ZMK_ask_element_material_csys_id(int reader_id, int element_id, int* csys_id) {
  if (csys_id != nullptr) *csys_id = -1;
  PENVIK_mesh_t* mesh = mesh_of(reader_id);
  if (mesh == nullptr) return -1;
  const int index = tq_zmk_map_index(reader_id, kElements, 0, element_id);
  int value = -1;
  if (index < 1 || vis().mesh_element_attribute(mesh, PENVIK_ATTR_MATERIAL_CSYS, index, &value) != 0)
    return kNotFound;
  if (csys_id != nullptr) *csys_id = value;
  return 0;
}

// The outputs are reset to a zero origin and the identity first, so every failure leaves them that
// way. Returns -1 for an id below 1 and -2 for a missing model or any toolkit failure.
int TQ_ZMK_ask_csys_infor(int reader_id, int csys_id, double origin[3], double matrix[3][3]) {
  if (origin != nullptr) std::fill(origin, origin + 3, 0.0);
  if (matrix != nullptr)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) matrix[i][j] = i == j ? 1.0 : 0.0;
  if (csys_id < 1) return -1;
  auto* model = static_cast<PENVIK_model_t*>(tq_zmk_reader_object(reader_id, 0));
  if (model == nullptr) return -2;
  PENVIK_csys_set_t* set = nullptr;
  PENVIK_csys_t* csys = nullptr;
  if (vis().model_csys_set(model, &set) != 0 || vsy().csys_find(set, csys_id, &csys) != 0 || csys == nullptr)
    return -2;
  double o[3], m[9];
  if (vis().csys_info(csys, o, m) != 0) return -2;
  if (origin != nullptr) std::copy(o, o + 3, origin);
  // The toolkit's nine values are row-major, so m[3*i+j] fills row i.
  if (matrix != nullptr)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) matrix[i][j] = m[3 * i + j];
  return 0;
}

// type stays 1 when the system's type cannot be read. When the csys query fails, the zero origin
// and identity axes it left are used as they are. The matrix is always written, and the query's
// status is returned.
int tq_zmk_csys_axes_at(int reader_id, int csys_id, const double point[3], double matrix[3][3]) {
  double origin[3], axes[3][3];
  const int status = TQ_ZMK_ask_csys_infor(reader_id, csys_id, origin, axes);
  int type = 1;
  if (status == 0) {
    auto* model = static_cast<PENVIK_model_t*>(tq_zmk_reader_object(reader_id, 0));
    PENVIK_csys_set_t* set = nullptr;
    PENVIK_csys_t* csys = nullptr;
    if (model == nullptr || vis().model_csys_set(model, &set) != 0 || vsy().csys_find(set, csys_id, &csys) != 0 ||
        csys == nullptr || vis().csys_type(csys, &type) != 0)
      type = 1;
  }
  double out[9];
  OP2_csys_axes_at_point(type, origin, &axes[0][0], point, out);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) matrix[i][j] = out[3 * i + j];
  return status;
}

}  // extern "C"
