// The finite-element descriptor table and the element coordinate frame built
// from an element's node coordinates (rows: the element's x, y, z axes in
// basic coordinates).
#include <array>
#include <cmath>
#include <span>

#include "base/status.hpp"
#include "kernels/kernels.hpp"
#include "model/model.hpp"

namespace {

using Vec = std::array<float, 3>;
// The vector length, passed by address to DUVUNIT and DUVNORM.
constexpr int kThree = 3;

// A descriptor's family, shape and order; the shape column takes the values of the Shape enum
// below, and a shape above 6 gets no frame in this file.
struct DescriptorRow {
  int id, family, shape, order;
};

// One row per valid descriptor id: family, shape, order.
constexpr DescriptorRow kRows[] = {
    {11, 1, 1, 1},    {21, 2, 1, 1},    {22, 2, 1, 5},    {23, 2, 1, 4},    {24, 2, 1, 2},    {31, 3, 1, 1},
    {32, 3, 1, 1},    {41, 4, 2, 1},    {42, 4, 2, 2},    {43, 4, 2, 3},    {44, 4, 3, 1},    {45, 4, 3, 2},
    {46, 4, 3, 3},    {51, 5, 2, 1},    {52, 5, 2, 2},    {53, 5, 2, 3},    {54, 5, 3, 1},    {55, 5, 3, 2},
    {56, 5, 3, 3},    {61, 6, 2, 1},    {62, 6, 2, 2},    {63, 6, 2, 3},    {64, 6, 3, 1},    {65, 6, 3, 2},
    {66, 6, 3, 3},    {71, 7, 3, 1},    {72, 7, 2, 2},    {73, 7, 2, 3},    {74, 7, 2, 1},    {75, 7, 3, 2},
    {76, 7, 3, 3},    {81, 8, 2, 1},    {82, 8, 2, 2},    {84, 8, 3, 1},    {85, 8, 3, 2},    {91, 9, 2, 1},
    {92, 9, 2, 2},    {93, 9, 2, 3},    {94, 9, 3, 1},    {95, 9, 3, 2},    {96, 9, 3, 3},    {101, 10, 5, 1},
    {102, 10, 5, 2},  {103, 10, 5, 3},  {104, 10, 6, 1},  {105, 10, 6, 2},  {106, 10, 6, 3},  {111, 11, 4, 1},
    {112, 11, 5, 1},  {113, 11, 5, 2},  {114, 11, 5, 3},  {115, 11, 6, 1},  {116, 11, 6, 2},  {117, 11, 6, 3},
    {118, 11, 4, 2},  {121, 12, 1, 0},  {122, 12, 14, 8}, {136, 13, 16, 0}, {137, 13, 17, 0}, {138, 13, 18, 0},
    {139, 13, 19, 0}, {141, 14, 9, 0},  {142, 14, 10, 0}, {151, 15, 11, 0}, {152, 15, 12, 0}, {161, 16, 13, 0},
    {171, 17, 1, 1},  {172, 17, 1, 2},  {181, 18, 15, 0}, {191, 19, 20, 5}, {192, 19, 21, 1}, {193, 19, 22, 5},
    {194, 19, 23, 1}, {195, 19, 24, 1}, {196, 19, 25, 1}, {201, 20, 1, 1},  {202, 20, 3, 1},  {203, 20, 3, 2},
    {204, 20, 6, 1},  {208, 20, 6, 2},  {212, 21, 3, 1},  {213, 21, 3, 2},  {221, 22, 1, 1},  {222, 22, 1, 2},
    {231, 23, 1, 1},  {232, 23, 1, 2},
};
// Guards the row count, so an added or dropped row has to be made on purpose.
static_assert(std::size(kRows) == 86);

// The lowest and highest ids in kRows; kIndex covers 0 to kLastId, and elem_descriptor_lookup
// treats any id outside this range as having no row.
constexpr int kFirstId = 11;
constexpr int kLastId = 232;

// Index by descriptor id: 1-based row number, 0 for no row.
constexpr std::array<int, kLastId + 1> make_index() {
  std::array<int, kLastId + 1> index{};
  // Rows are stored as r + 1 so that 0 can mean no row; if an id appeared twice, the later row
  // would win.
  for (size_t r = 0; r < std::size(kRows); ++r) index[static_cast<size_t>(kRows[r].id)] = static_cast<int>(r) + 1;
  return index;
}
// Built at compile time, so a lookup is a single array read, e.g. kIndex[11] is 1 and kIndex[12]
// is 0.
constexpr std::array<int, kLastId + 1> kIndex = make_index();

enum Shape { kLine = 1, kTriangle = 2, kQuadrilateral = 3, kTetrahedron = 4, kWedge = 5, kHexahedron = 6 };

// Node numbers here are 0-based positions in the coordinate list, three floats each.
Vec point(std::span<const float> xyz, int node) {
  const size_t at = static_cast<size_t>(node) * 3;
  return {xyz[at], xyz[at + 1], xyz[at + 2]};
}
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec unit(const Vec& a) {
  Vec u;
  DUVUNIT(a.data(), &kThree, u.data());
  return u;
}
Vec cross(const Vec& a, const Vec& b) {
  Vec c;
  DUVCROS(a.data(), b.data(), c.data());
  return c;
}
float norm(const Vec& a) {
  float r;
  DUVNORM(a.data(), &kThree, &r);
  return r;
}

struct Frame {
  Vec x, y, z;
};

// The x axis runs from node 0 to node 1, and y is kept horizontal. For x = (1, 0, 0), l is 1, y =
// (0, 1, 0) and z = (0, 0, 1).
Frame line_frame(std::span<const float> xyz) {
  const Vec x = unit(sub(point(xyz, 1), point(xyz, 0)));
  // A line along basic z leaves l at 0 below, so it takes y = basic Y and z = (-s, 0, 0), which
  // keeps x cross y = z.
  if (approx_equal_rel(std::fabs(x[2]), 1.0f)) {
    const float s = x[2] >= 0.0f ? 1.0f : -1.0f;
    return {x, {0.0f, 1.0f, 0.0f}, {-s, 0.0f, 0.0f}};
  }
  const float l = std::sqrt(x[0] * x[0] + x[1] * x[1]);
  return {x, {-x[1] / l, x[0] / l, 0.0f}, {-x[2] * x[0] / l, -x[2] * x[1] / l, l}};
}

// Linear shells at the centre (xi = eta = 0): three-node triangle or
// four-node quadrilateral.
Frame shell_frame(std::span<const float> xyz, int shape) {
  Vec a{}, b{};
  if (shape == kTriangle) {
    a = sub(point(xyz, 1), point(xyz, 0));
    b = sub(point(xyz, 2), point(xyz, 0));
  } else {
    // a and b are the derivatives of the bilinear map with respect to xi and eta at the centre;
    // for a unit square p1..p4 = (0,0), (1,0), (1,1), (0,1) they are (0.5, 0, 0) and (0, 0.5, 0).
    const Vec p1 = point(xyz, 0), p2 = point(xyz, 1), p3 = point(xyz, 2), p4 = point(xyz, 3);
    for (size_t k = 0; k < 3; ++k) {
      a[k] = (p2[k] + p3[k] - p1[k] - p4[k]) / 4.0f;
      b[k] = (p3[k] + p4[k] - p1[k] - p2[k]) / 4.0f;
    }
  }
  const Vec x = unit(a);
  // z is not unit length when a and b are not perpendicular; elem_csys_from_geometry normalises
  // every row afterwards.
  const Vec z = cross(x, unit(b));
  return {x, cross(z, x), z};
}

// Positions of a solid's nodes in descriptor order: the bottom ring (corners
// with `mids` nodes on each edge after its corner), the nodes on the edges
// from each bottom corner to the top (layer by layer), then the top ring (or
// the apex of a tetrahedron).
struct SolidLayout {
  // Corners 1 to ring are the bottom ring and the next ones are the top ring; a tetrahedron's apex
  // is corner 4.
  int corners = 0;               // 4, 6 or 8
  std::array<int, 8> corner{};   // position of corner c (0-based)
  // Mid nodes of edge (a, b) of corners, looked up by mids_of.
  struct Edge {
    int a, b;
    // Two slots cover order 3, the highest order that solid_frame accepts.
    std::array<int, 2> at;
  };
  // Twelve slots fit a hexahedron (4 bottom, 4 vertical, 4 top); a wedge uses 9 and a tetrahedron
  // 6.
  std::array<Edge, 12> edges{};
  int edge_count = 0;
  int mids = 0;
  int nodes = 0;
};

// Expects order 1 to 3. For a hexahedron of order 2 this gives 8 bottom-ring positions, 4 vertical
// mid nodes and 8 top-ring positions, 20 in all; a wedge of order 2 gives 15 and a tetrahedron of
// order 2 gives 10.
SolidLayout solid_layout(int shape, int order) {
  SolidLayout l;
  const int ring = shape == kHexahedron ? 4 : 3;
  l.corners = shape == kHexahedron ? 8 : shape == kWedge ? 6 : 4;
  l.mids = order - 1;
  int p = 0;
  // Each corner is followed by the mid nodes of the edge to the next corner, and the last edge
  // wraps back to the ring's first corner.
  auto ring_of = [&](int base) {
    for (int i = 0; i < ring; ++i) {
      l.corner[static_cast<size_t>(base + i)] = p++;
      SolidLayout::Edge& e = l.edges[static_cast<size_t>(l.edge_count++)];
      e.a = base + i;
      e.b = base + (i + 1) % ring;
      for (int m = 0; m < l.mids; ++m) e.at[static_cast<size_t>(m)] = p++;
    }
  };
  ring_of(0);
  const int first_vertical = l.edge_count;
  for (int i = 0; i < ring; ++i) {
    SolidLayout::Edge& e = l.edges[static_cast<size_t>(l.edge_count++)];
    e.a = i;
    e.b = shape == kTetrahedron ? 3 : ring + i;
  }
  // Vertical mid nodes are numbered by layer: the first mid node of every vertical edge, then the
  // second.
  for (int m = 0; m < l.mids; ++m)
    for (int i = 0; i < ring; ++i) l.edges[static_cast<size_t>(first_vertical + i)].at[static_cast<size_t>(m)] = p++;
  if (shape == kTetrahedron) {
    l.corner[3] = p++;
  } else {
    ring_of(ring);
  }
  l.nodes = p;
  return l;
}

// Mean of all nodes of a hexahedron face (corners 1-based, in ring order).
Vec face_centroid(std::span<const float> xyz, const SolidLayout& l, std::array<int, 4> face) {
  Vec sum{};
  int n = 0;
  auto add = [&](int position) {
    const Vec q = point(xyz, position);
    for (size_t k = 0; k < 3; ++k) sum[k] += q[k];
    ++n;
  };
  for (size_t i = 0; i < 4; ++i) {
    // Consecutive face corners form an edge. Both orientations are matched because vertical edges
    // are stored bottom to top whatever the face's order.
    const int a = face[i] - 1, b = face[(i + 1) % 4] - 1;
    add(l.corner[static_cast<size_t>(a)]);
    for (int e = 0; e < l.edge_count; ++e) {
      const SolidLayout::Edge& edge = l.edges[static_cast<size_t>(e)];
      if ((edge.a == a && edge.b == b) || (edge.a == b && edge.b == a))
        for (int m = 0; m < l.mids; ++m) add(edge.at[static_cast<size_t>(m)]);
    }
  }
  for (float& v : sum) v /= static_cast<float>(n);
  return sum;
}

Frame hexahedron_frame(std::span<const float> xyz, const SolidLayout& l) {
  // Each vector joins the centroids of two opposite faces, so its length measures the element's
  // extent in that direction.
  const Vec r = sub(face_centroid(xyz, l, {2, 3, 7, 6}), face_centroid(xyz, l, {1, 4, 8, 5}));
  const Vec s = sub(face_centroid(xyz, l, {4, 3, 7, 8}), face_centroid(xyz, l, {1, 2, 6, 5}));
  const Vec t = sub(face_centroid(xyz, l, {5, 6, 7, 8}), face_centroid(xyz, l, {1, 2, 3, 4}));
  const float lr = norm(r), ls = norm(s), lt = norm(t);
  const Vec ur = unit(r), us = unit(s), ut = unit(t);
  Frame f;
  // The longest of r, s and t is kept exactly as its axis, the second longest fixes the plane, and
  // the third axis follows by cross products. Ties go to r, then to s.
  if (lr >= ls && lr >= lt) {
    f.x = ur;
    if (ls >= lt) {
      f.z = cross(f.x, us);
      f.y = cross(f.z, f.x);
    } else {
      f.y = cross(ut, f.x);
      f.z = cross(f.x, f.y);
    }
  } else if (ls >= lt) {
    f.y = us;
    if (lr >= lt) {
      f.z = cross(ur, f.y);
      f.x = cross(f.y, f.z);
    } else {
      f.x = cross(f.y, ut);
      f.z = cross(f.x, f.y);
    }
  } else {
    f.z = ut;
    if (lr >= ls) {
      f.y = cross(f.z, ur);
      f.x = cross(f.y, f.z);
    } else {
      f.x = cross(us, f.z);
      f.y = cross(f.z, f.x);
    }
  }
  return f;
}

// Solids of family 11; status 4 for an order outside the rule, 1 for a
// degenerate frame.
int solid_frame(std::span<const float> xyz, int shape, int order, Frame& f) {
  const bool ok = (shape == kTetrahedron && (order == 1 || order == 2)) ||
                  ((shape == kWedge || shape == kHexahedron) && order >= 1 && order <= 3);
  if (!ok) return vorsk::status::kSolidOrder;
  const SolidLayout l = solid_layout(shape, order);
  auto corner = [&](int c) { return point(xyz, l.corner[static_cast<size_t>(c - 1)]); };
  if (shape == kHexahedron) {
    f = hexahedron_frame(xyz, l);
  } else {
    Vec x, s;
    if (shape == kTetrahedron) {
      x = unit(sub(corner(2), corner(1)));
      s = unit(sub(corner(3), corner(1)));
    } else {
      // For a wedge, corners i and i + 3 are the two ends of a vertical edge, so mid(1, 4) is the
      // midpoint of that edge.
      auto mid = [&](int i, int j) {
        const Vec a = corner(i), b = corner(j);
        return Vec{(a[0] + b[0]) / 2.0f, (a[1] + b[1]) / 2.0f, (a[2] + b[2]) / 2.0f};
      };
      x = unit(sub(mid(2, 5), mid(1, 4)));
      s = unit(sub(mid(3, 6), mid(1, 4)));
    }
    f.x = x;
    f.z = cross(x, s);
    f.y = cross(f.z, x);
  }
  // Coincident or collinear corners make a cross product vanish, which is reported as a degenerate
  // frame and not normalised.
  if (norm(f.x) < 1e-8f || norm(f.y) < 1e-8f || norm(f.z) < 1e-8f) return vorsk::status::kDegenerateFrame;
  return 0;
}

void identity(float frame[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) frame[i][j] = i == j ? 1.0f : 0.0f;
}

}  // namespace

extern "C" {

bool approx_equal_rel(float a, float b) {
  // At zero only an absolute tolerance works. Otherwise the ratio must lie within about 1e-7 of 1,
  // so values of opposite sign are never equal, and a b under a tenth of a is rejected before
  // dividing.
  if (a == 0.0f || b == 0.0f) return std::fabs(a - b) <= 1e-7f;
  if (std::fabs(b) <= 0.1f * std::fabs(a)) return false;
  const float ratio = a / b;
  return ratio >= 0.9999999f && ratio <= 1.0000001f;
}

int elem_descriptor_lookup(int id, int* family, int* shape, int* order) {
  // Returns kNoDescriptor and zero outputs for an unknown id; a null output pointer is simply not
  // written.
  const int row = id >= kFirstId && id <= kLastId ? kIndex[static_cast<size_t>(id)] : 0;
  const DescriptorRow r = row != 0 ? kRows[row - 1] : DescriptorRow{0, 0, 0, 0};
  if (family != nullptr) *family = r.family;
  if (shape != nullptr) *shape = r.shape;
  if (order != nullptr) *order = r.order;
  return row != 0 ? 0 : vorsk::status::kNoDescriptor;
}

void elem_csys_from_geometry(int /*mode*/, int descriptor_id, const float* coordinates, float frame[3][3],
                             int* status) {
  // Set first, so every early return leaves the identity in frame.
  identity(frame);
  int family = 0, shape = 0, order = 0;
  *status = elem_descriptor_lookup(descriptor_id, &family, &shape, &order);
  if (*status != 0) return;
  const int nodes = vorsk::model::descriptor_node_count(descriptor_id);
  if (nodes == 0 || coordinates == nullptr) {
    *status = vorsk::status::kNoDescriptor;
    return;
  }
  // coordinates must hold descriptor_node_count(descriptor_id) nodes, in descriptor order.
  const std::span<const float> xyz(coordinates, static_cast<size_t>(nodes) * 3);
  Frame f;
  if (shape == kLine) {
    f = line_frame(xyz);
  } else if (shape == kTriangle || shape == kQuadrilateral) {
    f = shell_frame(xyz, shape);
  } else {
    *status = solid_frame(xyz, shape, order, f);
    if (*status != 0) return;
  }
  // Normalising the rows here turns the possibly non-unit cross products of the shell and solid
  // frames into a rotation matrix.
  const std::array<Vec, 3> rows{unit(f.x), unit(f.y), unit(f.z)};
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) frame[i][j] = rows[i][j];
}

}  // extern "C"

namespace vorsk::model {

// A result of 0 means no frame can be built, and elem_csys_from_geometry then fails with
// kNoDescriptor.
int descriptor_node_count(int descriptor_id) {
  int family = 0, shape = 0, order = 0;
  if (elem_descriptor_lookup(descriptor_id, &family, &shape, &order) != 0) return 0;
  if (family == 11) {
    if (shape == kTetrahedron && order == 1) return 4;
    if (shape == kTetrahedron && order == 2) return 10;
    if (shape == kWedge || shape == kHexahedron) {
      if (order < 1 || order > 3) return 0;
      return solid_layout(shape, order).nodes;
    }
    return 0;
  }
  // Linear lines and shells; the frame takes no other element.
  if (order != 1) return 0;
  switch (shape) {
    case kLine: return 2;
    case kTriangle: return 3;
    case kQuadrilateral: return 4;
    default: return 0;
  }
}

}  // namespace vorsk::model
