// Coordinate-system services of elements: element, material, stress-output
// and working systems, the elements of a node, host element types, and the
// transformation of an element's results into an output system (DUELINT).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "base/base.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "tarnis/tarnis.h"
#include "toolkit/toolkit.hpp"
#include "vorsk/geometry.h"
#include "vorsk/toolkit.h"

namespace {

namespace st = vorsk::status;
using Mat = std::array<float, 9>;
using Vec3 = std::array<double, 3>;

constexpr Mat kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr int kMaterialInFile = -4;  // the toolkit's answer for an orientation held in the OP2 file
constexpr int kParabolic = 2;
constexpr int kElementListStep = 20;
constexpr int kMcidOrientation = 2;  // a shell's material system given by a system id
constexpr int kLineDescriptor = 11;
// Below this length the projection of a material x axis on a shell plane
// has no direction.
constexpr double kNormalMaterial = 1e-6;

float (*rows(float* m))[3] { return reinterpret_cast<float (*)[3]>(m); }

// Row i of a x b is the sum over k of a[i][k] times row k of b.
Mat product(const float* a, const float* b) {
  Mat c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += static_cast<double>(a[3 * i + k]) * b[3 * k + j];
      c[static_cast<size_t>(3 * i + j)] = static_cast<float>(sum);
    }
  return c;
}

// a x b^T: entry (i, j) is the sum over k of a[i][k] b[j][k].
Mat product_transposed(const float* a, const float* b) {
  Mat c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += static_cast<double>(a[3 * i + k]) * b[3 * j + k];
      c[static_cast<size_t>(3 * i + j)] = static_cast<float>(sum);
    }
  return c;
}

void put(const Mat& m, float* out) { std::copy(m.begin(), m.end(), out); }

Vec3 unit(const Vec3& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n == 0.0) return {1.0, 0.0, 0.0};
  return {v[0] / n, v[1] / n, v[2] / n};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A shell's material system as an in-plane rotation (c, s) from the element
// x axis: the projection of the material x axis on the element plane,
// normalised; a material x axis normal to the plane leaves the element axes.
struct InPlane {
  double c = 1.0, s = 0.0;
};
InPlane in_plane_angle(const float* material_x, const float* element_x, const float* element_y) {
  auto vec = [](const float* v) { return Vec3{v[0], v[1], v[2]}; };
  const Vec3 m = unit(vec(material_x));
  const double c = dot(unit(vec(element_x)), m), s = dot(unit(vec(element_y)), m);
  const double n = std::hypot(c, s);
  if (!(n > kNormalMaterial)) return {};
  return {c / n, s / n};
}
Mat in_plane_rotation(const InPlane& a) {
  return {static_cast<float>(a.c), static_cast<float>(a.s), 0, static_cast<float>(-a.s), static_cast<float>(a.c), 0,
          0, 0, 1};
}
// Material to element of a shell whose material system is absolute (M rows
// in basic), with E the element to basic.
Mat shell_material_to_element(const Mat& m, const Mat& e) {
  return in_plane_rotation(in_plane_angle(&m[0], &e[0], &e[3]));
}

// New order (input nodes from 1) of the element types whose nodes the frame
// takes corners and mid-side nodes interleaved.
constexpr std::array<int, 10> kOrder118 = {1, 5, 2, 6, 3, 7, 8, 9, 10, 4};
constexpr std::array<int, 15> kOrder113 = {1, 7, 2, 8, 3, 9, 10, 11, 12, 4, 13, 5, 14, 6, 15};
constexpr std::array<int, 20> kOrder116 = {1, 9, 2, 10, 3, 11, 4, 12, 13, 14, 15, 16, 5, 17, 6, 18, 7, 19, 8, 20};

std::span<const int> reorder_of(int descriptor) {
  switch (descriptor) {
    case 118: return kOrder118;
    case 113: return kOrder113;
    case 116: return kOrder116;
    default: return {};
  }
}

// Material matrix of an element of the modal file #1 and whether it is
// relative to the element system.
struct Material {
  int status = 0;
  bool relative = true;
  int mcsid = -1;
  int kind = 0;
  Mat m = kIdentity;
};

Material read_material(int element_id, int element_type) {
  Material r;
  r.status = OP2_read_ele_mat_cs(Xpfcptr1, element_id, element_type, &r.relative, &r.mcsid, &r.kind, r.m.data());
  return r;
}

// Element to basic of an element of file #1 (identity when the read fails).
Mat element_to_basic(int element_id, int element_type, int* status = nullptr) {
  Mat e = kIdentity;
  const int s = VORSK_UTILS_ask_elem_to_bas_cstm(Xpfcptr1, element_id, element_type, rows(e.data()));
  if (status != nullptr) *status = s;
  return e;
}

// Material to basic and to element from the OP2 orientation of an element:
// a relative matrix is material to element, an absolute one material to
// basic; a shell's absolute system (MCID) is taken by its projection on the
// shell plane.
Mat op2_material_to_element(const Material& mat, int element_id, int element_type) {
  if (mat.relative) return mat.m;
  const Mat e = element_to_basic(element_id, element_type);
  if (mat.kind == kMcidOrientation) return shell_material_to_element(mat.m, e);
  return product_transposed(mat.m.data(), e.data());
}
Mat op2_material_to_basic(const Material& mat, int element_id, int element_type, int* status = nullptr) {
  if (!mat.relative && mat.kind != kMcidOrientation) return mat.m;
  const Mat e = element_to_basic(element_id, element_type, status);
  const Mat to_element = mat.relative ? mat.m : shell_material_to_element(mat.m, e);
  return product(to_element.data(), e.data());
}

// Axes of a toolkit system at an element's centroid (the system's own axes
// when the element's nodes cannot be read).
void toolkit_system_at_element(int reader, int csys, int element_id, double axes[3][3]) {
  int count = 0;
  int* nodes = nullptr;
  double centroid[3] = {0, 0, 0};
  int found = 0;
  if (TQ_ZMK_get_node_list_of_element(reader, element_id, &count, &nodes) == 0 && nodes != nullptr) {
    for (int k = 0; k < count; ++k) {
      float xyz[3];
      if (TQ_ZMK_ask_node_coords(reader, nodes[k], xyz) != 0) continue;
      for (int j = 0; j < 3; ++j) centroid[j] += xyz[j];
      ++found;
    }
  }
  SM_free(nodes);
  if (found == 0) {
    double origin[3];
    TQ_ZMK_ask_csys_infor(reader, csys, origin, axes);
    return;
  }
  for (double& v : centroid) v /= found;
  tq_zmk_csys_axes_at(reader, csys, centroid, axes);
}

// A bar or beam with an orientation vector v: y is v made normal to the
// axis, z = x cross y. A vector along the axis (or none) keeps the frame.
void orient_line(float frame[3][3], const double v[3]) {
  const Vec3 x = unit({frame[0][0], frame[0][1], frame[0][2]});
  const Vec3 given{v[0], v[1], v[2]};
  const double along = dot(given, x);
  const Vec3 w{given[0] - along * x[0], given[1] - along * x[1], given[2] - along * x[2]};
  const double length = std::sqrt(dot(w, w));
  if (!(length > 1e-9 * std::sqrt(dot(given, given)))) return;
  const Vec3 y{w[0] / length, w[1] / length, w[2] / length};
  const Vec3 z = cross(x, y);
  for (size_t j = 0; j < 3; ++j) {
    frame[1][j] = static_cast<float>(y[j]);
    frame[2][j] = static_cast<float>(z[j]);
  }
}

// Opens a result file in the toolkit and asks an element's material system.
int toolkit_material_id(const char* file, int element_id, int* reader, int* csys) {
  const int status = TQ_ZMK_open_file(file, false, reader);
  TQ_ZMK_ask_element_material_csys_id(*reader, element_id, csys);
  return status;
}

}  // namespace

extern "C" {

int VORSK_UTILS_ConvertVexaElementTypeToNastran(int host_type) {
  static constexpr std::array<int, 18> kTable = {0, 25, 34, 2, 1, 0, 11, 0, 52, 33, 74, 64, 75, 39, 39, 0, 65, 66};
  return host_type >= 1 && host_type <= 17 ? kTable[static_cast<size_t>(host_type)] : 0;
}

int nastran_type_to_descriptor(int nastran_type, int flag, int node_count) {
  if (node_count == 0) return 0;
  const bool parabolic = flag == kParabolic;
  switch (nastran_type) {
    case 1: case 2: case 3: case 10: case 11: case 12: case 34: case 69: case 102: return 11;
    case 4: case 33: case 64: case 82: case 144: case 228: return 94;
    case 70: case 74: case 75: case 227: return 91;
    case 39: return parabolic ? 118 : 111;
    case 65: return 115;
    case 66: return 116;
    case 67: return parabolic ? 116 : 115;
    case 68: return parabolic ? 113 : 112;
    default: return 0;
  }
}

int quad_bisector_frame(const float* corners, float frame[3][3]) {
  auto p = [&](int n) { return Vec3{corners[3 * n], corners[3 * n + 1], corners[3 * n + 2]}; };
  const Vec3 p1 = p(0), p2 = p(1), p3 = p(2), p4 = p(3);
  const Vec3 d1 = unit({p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]});
  const Vec3 d2 = unit({p2[0] - p4[0], p2[1] - p4[1], p2[2] - p4[2]});
  const Vec3 x = unit({d1[0] + d2[0], d1[1] + d2[1], d1[2] + d2[2]});
  const Vec3 y = unit({d1[0] - d2[0], d1[1] - d2[1], d1[2] - d2[2]});
  const Vec3 z = unit(cross(x, y));
  const std::array<Vec3, 3> axes = {x, y, z};
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) frame[i][j] = static_cast<float>(axes[i][j]);
  return 0;
}

void quad8_tangents_at(const OP2_node_info_s* nodes, double xi, double eta, double dxi[2], double deta[2]) {
  static constexpr double kXi[8] = {-1, 1, 1, -1, 0, 1, 0, -1};
  static constexpr double kEta[8] = {-1, -1, 1, 1, -1, 0, 1, 0};
  dxi[0] = dxi[1] = deta[0] = deta[1] = 0.0;
  for (int n = 0; n < 8; ++n) {
    const double a = kXi[n], b = kEta[n];
    double nx, ny;  // dN/dxi, dN/deta
    if (n < 4) {
      nx = a * (1 + eta * b) * (2 * xi * a + eta * b) / 4;
      ny = b * (1 + xi * a) * (xi * a + 2 * eta * b) / 4;
    } else if (a == 0) {
      nx = -xi * (1 + eta * b);
      ny = b * (1 - xi * xi) / 2;
    } else {
      nx = a * (1 - eta * eta) / 2;
      ny = -eta * (1 + xi * a);
    }
    dxi[0] += nx * nodes[n].x;
    dxi[1] += nx * nodes[n].y;
    deta[0] += ny * nodes[n].x;
    deta[1] += ny * nodes[n].y;
  }
}

void VORSK_UTILS_ask_work_to_abs_cstm(float matrix[9]) {
  const TARNIS_part_t part = CONTEXT_ask_work_part();
  if (part == 0) return;
  const TARNIS_entity_t wcs = ES_find_wcs_in_part(part);
  if (wcs == 0) return;
  const TARNIS_entity_t tag = ES_ask_matrix_tag_of_entity(wcs);
  if (tag == 0) return;
  double origin[3];
  ES_ask_csys_origin(wcs, origin);
  double data[9];
  if (ES_ask_data_of_matrix(tag, data) != 0) return;
  for (int k = 0; k < 9; ++k) matrix[k] = static_cast<float>(data[k]);
}

int VORSK_UTILS_ask_element_material_csys_id(const char* result_file, int element_id, int* csys_id) {
  if (result_file == nullptr) return 0;
  int reader = -1;
  return toolkit_material_id(result_file, element_id, &reader, csys_id);
}

int VORSK_UTILS_ask_3D_element_mat_to_bas_cstm(OP2_file_control_s* control, int element_id, float matrix[9]) {
  int dimension = 0, property = -1;
  int status = OP2_read_ele_info(control, element_id, nullptr, nullptr, &dimension, nullptr, &property, nullptr,
                                 nullptr, nullptr, nullptr);
  if (status != 0 || property == -1) return status;
  if (dimension != 3) {
    put(kIdentity, matrix);
    return 0;
  }
  // The system's directions at the element's centroid (a curvilinear
  // system's r, theta, z there).
  int type = 0, mcsid = -1;
  status = OP2_read_MCSID_from_EPT(control, property, &mcsid);
  if (mcsid > 0) {
    OP2_read_CSTM_at_element(control, mcsid, element_id, &type, matrix);
    return status;
  }
  int material = 0;
  OP2_read_MID_from_EPT(control, property, &material);
  mcsid = -1;
  status = OP2_read_MCSID_from_MPT(control, material, &mcsid);
  if (mcsid > 0) OP2_read_CSTM_at_element(control, mcsid, element_id, &type, matrix);
  else put(kIdentity, matrix);
  return status;
}

void VORSK_UTILS_get_element_list_of_node(OP2_file_control_s* control, int node_id, int* count, int** element_ids) {
  int capacity = kElementListStep;
  int n = 0;
  auto* list = static_cast<int*>(SM_alloc(static_cast<size_t>(capacity) * sizeof(int)));
  const int elements = control != nullptr && control->element_records != nullptr ? control->element_count : 0;
  for (int i = 0; i < elements && list != nullptr; ++i) {
    const OP2_ele_info_s& e = control->element_records[i];
    const int nodes = std::clamp(e.node_count, 0, QUILLET_MAX_NODES);
    if (std::find(e.nodes, e.nodes + nodes, node_id) == e.nodes + nodes) continue;
    if (n == capacity) {
      capacity += kElementListStep;
      auto* grown = static_cast<int*>(SM_realloc(list, static_cast<size_t>(capacity) * sizeof(int)));
      if (grown == nullptr) break;
      list = grown;
    }
    list[n++] = control->element_ids != nullptr ? control->element_ids[i] : e.id;
  }
  *count = n;
  *element_ids = list;
}

int VORSK_UTILS_ask_mat_to_bas_cstm(const char* result_file, int element_id, int element_type, float matrix[9]) {
  if (result_file == nullptr) return 0;
  int reader = -1, csys = -1;
  const int status = toolkit_material_id(result_file, element_id, &reader, &csys);
  if (csys != kMaterialInFile) {
    double axes[3][3];
    toolkit_system_at_element(reader, csys, element_id, axes);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) matrix[3 * i + j] = static_cast<float>(axes[i][j]);
  } else {
    put(op2_material_to_basic(read_material(element_id, element_type), element_id, element_type), matrix);
  }
  return status;
}

int VORSK_UTILS_ask_mat_to_ele_cstm(const char* result_file, int element_id, int element_type, float matrix[9]) {
  if (result_file == nullptr) return 0;
  int reader = -1, csys = -1;
  const int status = toolkit_material_id(result_file, element_id, &reader, &csys);
  if (csys != kMaterialInFile) {
    Mat p = kIdentity;
    VORSK_UTILS_ask_mat_to_bas_cstm(result_file, element_id, element_type, p.data());
    put(product_transposed(p.data(), element_to_basic(element_id, element_type).data()), matrix);
  } else {
    put(op2_material_to_element(read_material(element_id, element_type), element_id, element_type), matrix);
  }
  return status;
}

int VORSK_UTILS_ask_mat_to_bas_cstm_1(int element_id, int element_type, float matrix[9]) {
  const Material mat = read_material(element_id, element_type);
  if (mat.status != 0) return mat.status;
  int status = 0;
  put(op2_material_to_basic(mat, element_id, element_type, &status), matrix);
  return status;
}

int VORSK_UTILS_ask_mat_to_ele_cstm_1(int element_id, int corner_node_id, float matrix[9]) {
  bool relative = true;
  int mcsid = -1, kind = 0;
  const int status = OP2_read_ele_mat_cs(Xpfcptr1, element_id, 0, &relative, &mcsid, &kind, matrix);
  if (status != 0 || relative) return status;
  // An absolute material system (MCID): project it into the element system.
  Mat m;
  std::copy(matrix, matrix + 9, m.begin());
  int node_count = 0, corners = 0, orientation = 0, type = 0, property = 0;
  int node_ids[QUILLET_MAX_NODES], corner_ids[QUILLET_MAX_NODES];
  float angle = 0.0f, offset = 0.0f;
  OP2_node_info_s* nodes = nullptr;
  const int geometry = OP2_read_elem_geom_info(Xpfcptr1, element_id, &node_count, &corners, &orientation, &type,
                                               &property, node_ids, corner_ids, &angle, &offset, &nodes);
  Mat e = element_to_basic(element_id, type);
  put(product_transposed(m.data(), e.data()), matrix);
  if (geometry == 0 && orientation == 2)
    VORSK_UTILS_cal_material_to_bas_cstm_for_MCID(nodes, node_count, corner_node_id, rows(m.data()), rows(e.data()),
                                                  matrix);
  SM_free(nodes);
  return status;
}

int VORSK_UTILS_ask_mat_to_ele_cstm_if_mat_csys_defined(int element_id, int element_type, float matrix[9]) {
  bool relative = true;
  int mcsid = -1, kind = 0;
  const int status = OP2_read_ele_mat_cs(Xpfcptr1, element_id, element_type, &relative, &mcsid, &kind, matrix);
  if (status == 0 && !relative && mcsid > 0) {
    Mat m;
    std::copy(matrix, matrix + 9, m.begin());
    const Mat e = element_to_basic(element_id, element_type);
    put(kind == kMcidOrientation ? shell_material_to_element(m, e) : product_transposed(m.data(), e.data()), matrix);
  }
  return status;
}

int VORSK_UTILS_ask_stress_mode_to_base_cstm(int mode, int element_id, int element_type, float matrix[9]) {
  if (mode == 1 || mode == 2) return VORSK_UTILS_ask_elem_to_bas_cstm(Xpfcptr1, element_id, element_type, rows(matrix));
  return VORSK_UTILS_ask_mat_to_bas_cstm_1(element_id, element_type, matrix);
}

void VORSK_UTILS_cal_material_to_bas_cstm_for_MCID(const OP2_node_info_s* nodes, int node_count, int node_id,
                                                   float material_axes[][3], float element_axes[][3],
                                                   float matrix[9]) {
  // The material x axis projected on the shell plane, as an angle from the element x axis.
  const InPlane angle = in_plane_angle(material_axes[0], element_axes[0], element_axes[1]);
  const double c = angle.c, s = angle.s;
  double p = 1.0, q = 0.0;
  int corner = 0;
  if (nodes != nullptr && node_count == 8)
    for (int k = 0; k < 4; ++k)
      if (nodes[k].id == node_id) corner = k + 1;
  if (corner != 0) {
    static constexpr double kXi[4] = {-1, 1, 1, -1};
    static constexpr double kEta[4] = {-1, -1, 1, 1};
    double dxi[2], deta[2];
    quad8_tangents_at(nodes, kXi[corner - 1], kEta[corner - 1], dxi, deta);
    const Vec3 t1 = unit({dxi[0], dxi[1], 0.0});
    const Vec3 t2 = unit({deta[0], deta[1], 0.0});
    const double g = dot(t1, t2);
    const double w = std::sqrt(1.0 - g) + std::sqrt(1.0 + g);
    q = g / w;
    p = w / 2.0;
  }
  const double r00 = p * c - q * s, r01 = q * c + p * s;
  const double out[9] = {r00, r01, 0.0, -r01, r00, 0.0, 0.0, 0.0, 1.0};
  for (int k = 0; k < 9; ++k) matrix[k] = static_cast<float>(out[k]);
}

void DUELINT(const void* context, const void* unused2, const int* option, const int* element_id, const int* point,
             int* node_count, int* dimension, void* /*unused8*/, void* /*unused9*/, float* matrix, int* status) {
  const int mode0 = 0, sub1 = 1, field = 281, one = 1, event = 0;
  int reference = 0, info_status = 0;
  EVNINFO(static_cast<const int*>(context), &mode0, &event, &sub1, &field, &one, &reference, &info_status);
  *status = st::kOk;
  put(kIdentity, matrix);
  const int mode2 = 2, copy = 1;
  int nodes[64] = {};
  int type = 0, order = 0;
  *node_count = 0;  // an element the lookup does not find has no nodes
  *dimension = 0;
  (*element_id == reference ? DUELIN1 : DUELINF)(context, unused2, element_id, dimension, nullptr, node_count, &mode2,
                                                 nodes, &copy, nullptr, &type, &order, status);
  if (*status != st::kOk) {
    const int code = *status;
    report_routine_error("DUELINT", &st::kCalleeCode, &code, status);
    put(kIdentity, matrix);
    return;
  }
  if (*option < 1 || *node_count < 1) return;
  const int id = *element_id;
  const bool solid = *dimension == 3;
  // Options 4 and 5: material to basic when the element has a material
  // system, else element to basic for elements other than solids.
  auto material_or_element = [&] {
    Mat m = kIdentity;
    const char* file = Xpfcptr1 != nullptr ? Xpfcptr1->file_name : nullptr;
    int csys = 0;
    VORSK_UTILS_ask_element_material_csys_id(file, id, &csys);
    if (csys != 0) VORSK_UTILS_ask_mat_to_bas_cstm(file, id, *point, m.data());
    else if (!solid) VORSK_UTILS_ask_elem_to_bas_cstm(Xpfcptr1, id, *point, rows(m.data()));
    return m;
  };
  Mat out = kIdentity;
  switch (*option) {
    case 1:
    case 3:
      if (*dimension == 2) VORSK_UTILS_ask_mat_to_ele_cstm_1(id, *point, out.data());
      break;
    case 2:
      if (solid) VORSK_UTILS_ask_3D_element_mat_to_bas_cstm(Xpfcptr1, id, out.data());
      break;
    case 4: {
      const Mat m = material_or_element();
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[static_cast<size_t>(3 * r + c)] = m[static_cast<size_t>(3 * c + r)];
      break;
    }
    case 5: {
      const Mat a = material_or_element();
      Mat w = kIdentity;
      VORSK_UTILS_ask_work_to_abs_cstm(w.data());
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          double sum = 0.0;
          for (int k = 0; k < 3; ++k) sum += static_cast<double>(a[static_cast<size_t>(3 * k + r)]) * w[static_cast<size_t>(3 * k + c)];
          out[static_cast<size_t>(3 * r + c)] = static_cast<float>(sum);
        }
      break;
    }
    default:
      break;
  }
  put(out, matrix);
}

}  // extern "C"

int VORSK_UTILS_ask_elem_to_bas_cstm(int nastran_type, int flag, int node_count, float* coordinates,
                                     float matrix[3][3]) {
  const int descriptor = nastran_type_to_descriptor(nastran_type, flag, node_count);
  const std::span<const int> order = reorder_of(descriptor);
  const int needed = vorsk::model::descriptor_node_count(descriptor);
  int status = st::kNoDescriptor;
  // The frame reads a fixed number of nodes: a shorter list has no frame.
  if (descriptor == 0 || coordinates == nullptr || node_count < needed || needed == 0) {
    elem_csys_from_geometry(1, 0, nullptr, matrix, &status);
    return status;
  }
  // Fixed room: the largest descriptor the types map to has 20 nodes.
  std::array<float, 3 * 20> copy;
  if (needed > 20) return st::kNoDescriptor;
  for (int i = 0; i < needed; ++i) {
    const int from = order.empty() ? i : order[static_cast<size_t>(i)] - 1;
    std::copy_n(coordinates + 3 * from, 3, copy.begin() + 3 * i);
  }
  elem_csys_from_geometry(1, descriptor, copy.data(), matrix, &status);
  return status;
}

int VORSK_UTILS_ask_elem_to_bas_cstm(OP2_file_control_s* control, int element_id, int /*element_type*/,
                                     float matrix[3][3]) {
  int node_count = 0, corners = 0, orientation = 0, type = 0, property = 0;
  int node_ids[QUILLET_MAX_NODES], corner_ids[QUILLET_MAX_NODES];
  float angle = 0.0f, offset = 0.0f;
  OP2_node_info_s* nodes = nullptr;
  const int read = OP2_read_elem_geom_info(control, element_id, &node_count, &corners, &orientation, &type, &property,
                                           node_ids, corner_ids, &angle, &offset, &nodes);
  if (read != 0) {
    SM_free(nodes);
    return read;
  }
  const int n = nodes != nullptr ? std::clamp(node_count, 0, QUILLET_MAX_NODES) : 0;
  std::array<float, 3 * QUILLET_MAX_NODES> xyz;
  for (int i = 0; i < n; ++i) {
    xyz[static_cast<size_t>(3 * i)] = nodes[i].x;
    xyz[static_cast<size_t>(3 * i + 1)] = nodes[i].y;
    xyz[static_cast<size_t>(3 * i + 2)] = nodes[i].z;
  }
  SM_free(nodes);
  if (n == 4 || n == 8) return quad_bisector_frame(xyz.data(), matrix);
  const int status = VORSK_UTILS_ask_elem_to_bas_cstm(type, 0, n, xyz.data(), matrix);
  // Bars and beams take their y axis from the orientation vector.
  double v[3];
  int flag = 0;
  if (status == 0 && nastran_type_to_descriptor(type, 0, n) == kLineDescriptor &&
      OP2_read_bar_orientation(control, element_id, v, &flag) == 0) {
    orient_line(matrix, v);
  }
  return status;
}
