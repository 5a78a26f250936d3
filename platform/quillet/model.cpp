// Model tables: grids and coordinate systems (GEOM1), element connections
// (GEOM2), properties (EPT), materials (MPT), eigenvalue method (DYNAMICS) and
// the grid list (EQEXIN, GPL).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.hpp"

namespace quillet {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Each row gives, in the field order of Connection, the three key words, the element type, the
// words per entry, and the offsets within an entry. For example, CQUAD4 entries are 14 words: the
// property id is word 1, the four grids are words 2-5, THETA/MCID is word 6 and ZOFFS is word 7.
// Every type listed here also has an entry in kTypes, so decode_connections always finds an
// ElementType for it.
constexpr Connection kConnections[] = {
    {3001, 30, 48, 1, 4, 1, 2, 2, -1, -1},  // CROD
    {3701, 37, 49, 3, 4, 1, 2, 2, -1, -1},  // CTUBE
    {1601, 16, 47, 10, 8, -1, 1, 2, -1, -1},  // CONROD
    {2408, 24, 180, 34, 16, 1, 2, 2, -1, -1},  // CBAR
    {5408, 54, 261, 2, 18, 1, 2, 2, -1, -1},  // CBEAM
    {4601, 46, 298, 69, 13, 1, 2, 2, -1, -1},  // CBEND
    {3101, 31, 61, 4, 6, 1, 2, 4, -1, -1},  // CSHEAR
    {2958, 51, 177, 33, 14, 1, 2, 4, 6, 7},  // CQUAD4
    {8009, 80, 367, 82, 14, 1, 2, 4, 6, 7},  // CQUADR
    {5959, 59, 282, 74, 13, 1, 2, 3, 5, 6},  // CTRIA3
    {9200, 92, 385, 70, 13, 1, 2, 3, 5, 6},  // CTRIAR
    {4701, 47, 326, 64, 17, 1, 2, 8, 14, 15},  // CQUAD8
    {4801, 48, 327, 75, 14, 1, 2, 6, 8, 9},  // CTRIA6
    {5508, 55, 217, 39, 12, 1, 2, 10, -1, -1},  // CTETRA
    {4108, 41, 280, 68, 17, 1, 2, 15, -1, -1},  // CPENTA
    {7308, 73, 253, 67, 22, 1, 2, 20, -1, -1},  // CHEXA
    {17200, 172, 1000, 255, 15, 1, 2, 13, -1, -1},  // CPYRAM
    {601, 6, 73, 11, 6, 1, 2, 2, -1, -1},  // CELAS1
    {701, 7, 74, 12, 8, -1, 2, 2, -1, -1},  // CELAS2
    {801, 8, 75, 13, 4, 1, 2, 2, -1, -1},  // CELAS3
    {901, 9, 76, 14, 4, -1, 2, 2, -1, -1},  // CELAS4
    {201, 2, 69, 20, 6, 1, 2, 2, -1, -1},  // CDAMP1
    {301, 3, 70, 21, 6, -1, 2, 2, -1, -1},  // CDAMP2
    {401, 4, 71, 22, 4, 1, 2, 2, -1, -1},  // CDAMP3
    {501, 5, 72, 23, 4, -1, 2, 2, -1, -1},  // CDAMP4
    {3901, 39, 50, 24, 4, 1, 2, 2, -1, -1},  // CVISC
    {2608, 26, 60, 102, 14, 1, 2, 2, -1, -1},  // CBUSH
    {1908, 19, 104, 38, 9, 1, 2, 2, -1, -1},  // CGAP
};

}  // namespace

// Linear search in table order that returns the first row for the type, or null for any type the
// table does not list.
const Connection* connection_for_type(int type) {
  for (const Connection& c : kConnections)
    if (c.type == type) return &c;
  return nullptr;
}

// Offsets within a connection entry. A CBAR entry holds its vector (or G0) in words 4-6 and its
// flag in word 7; a CBEAM entry holds them in words 6-8 and word 9.
const BarWords* bar_words(int type) {
  static constexpr BarWords kBar{4, 7}, kBeam{6, 9};
  return type == 34 ? &kBar : type == 2 ? &kBeam : nullptr;
}

namespace {

// Dimension doubles as the result class: 1 line, 2 plane, 3 solid, -2 for
// elements with forces and strain energy but no stress or strain layout that
// the recovery serves (springs, dampers, gaps, bushes, shear panels).
constexpr ElementType kTypes[] = {
    {1, "CROD", 1, 2},     {2, "CBEAM", 1, 2},    {3, "CTUBE", 1, 2},    {4, "CSHEAR", -2, 4},
    {10, "CONROD", 1, 2},  {11, "CELAS1", -2, 2}, {12, "CELAS2", -2, 2}, {13, "CELAS3", -2, 2},
    {14, "CELAS4", -2, 2}, {20, "CDAMP1", -2, 2}, {21, "CDAMP2", -2, 2}, {22, "CDAMP3", -2, 2},
    {23, "CDAMP4", -2, 2}, {24, "CVISC", -2, 2},  {33, "CQUAD4", 2, 4},  {34, "CBAR", 1, 2},
    {38, "CGAP", -2, 2},   {39, "CTETRA", 3, 4},  {64, "CQUAD8", 2, 4},  {67, "CHEXA", 3, 8},
    {68, "CPENTA", 3, 6},  {69, "CBEND", 1, 2},   {70, "CTRIAR", 2, 3},  {74, "CTRIA3", 2, 3},
    {75, "CTRIA6", 2, 3},  {82, "CQUADR", 2, 4},  {102, "CBUSH", -2, 2}, {144, "CQUAD4", 2, 4},
    {255, "CPYRAM", 3, 5},
};

// Only the first two key words are compared here; decode_connections checks the third against
// Connection::k3 itself. The size test makes reading w[2] afterwards valid.
bool key_is(Words w, int k1, int k2) { return w.size() >= 3 && w[0] == k1 && w[1] == k2; }

// Rectangular coordinates of a point given in a system of the type.
std::array<double, 3> to_rectangular(int type, const double* p) {
  // Cylindrical input is (r, theta in degrees, z). For example, (2, 90, 5) gives about (0, 2, 5).
  if (type == 2) {
    const double t = p[1] * kPi / 180.0;
    return {p[0] * std::cos(t), p[0] * std::sin(t), p[2]};
  }
  // Spherical input is (r, theta, phi), both angles in degrees, with theta measured from the z
  // axis.
  if (type == 3) {
    const double t = p[1] * kPi / 180.0, f = p[2] * kPi / 180.0;
    return {p[0] * std::sin(t) * std::cos(f), p[0] * std::sin(t) * std::sin(f), p[0] * std::cos(t)};
  }
  return {p[0], p[1], p[2]};
}

// Adds each local component times the matching axis row (unit axes in basic) to the origin. The
// system must already be resolved, or its origin and axes are still zero.
std::array<double, 3> to_basic(const CoordSystem& cs, const std::array<double, 3>& local) {
  std::array<double, 3> out = cs.origin;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[j] += local[i] * cs.axes[3 * i + j];
  return out;
}

// Point a is the origin, b lies on the z axis and c in the xz plane. For example, a=(0,0,0),
// b=(0,0,1), c=(1,0,0) gives z=(0,0,1), y=z×(c-a)=(0,1,0) and x=y×z=(1,0,0). The frame is refused
// when b coincides with a, when c lies on the z line, or when a length is NaN; cs then stays
// unresolved.
bool frame_from_points(CoordSystem& cs, const std::array<double, 3>& a, const std::array<double, 3>& b,
                       const std::array<double, 3>& c) {
  std::array<double, 3> z{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  std::array<double, 3> xz{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  auto norm = [](std::array<double, 3>& v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(n > 0.0)) return false;
    for (double& x : v) x /= n;
    return true;
  };
  auto cross = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
    return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  if (!norm(z)) return false;
  std::array<double, 3> y = cross(z, xz);
  if (!norm(y)) return false;
  const std::array<double, 3> x = cross(y, z);
  cs.origin = a;
  for (int j = 0; j < 3; ++j) {
    cs.axes[j] = x[j];
    cs.axes[3 + j] = y[j];
    cs.axes[6 + j] = z[j];
  }
  cs.resolved = true;
  return true;
}

}  // namespace

// The table is dense when the id span is at most 8 slots per id plus 1024. For example, 100 ids
// spread over 1..1000 (span 1000 ≤ 1824) are dense, while the same count over 1..5000 are hashed.
// With either layout a repeated id maps to its first position, because emplace does not overwrite.
// An empty list gives a dense index whose table is empty, so every find returns -1.
void IdIndex::build(const std::vector<int>& ids) {
  table_.clear();
  sparse_.clear();
  if (ids.empty()) {
    dense_ = true;
    return;
  }
  const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
  // The span is computed in 64 bits so ids near both ends of the int range cannot overflow.
  const int64_t span = static_cast<int64_t>(*high) - *low + 1;
  dense_ = span <= 8 * static_cast<int64_t>(ids.size()) + 1024;
  if (dense_) {
    base_ = *low;
    table_.assign(static_cast<size_t>(span), -1);
    for (size_t i = 0; i < ids.size(); ++i) {
      int32_t& slot = table_[static_cast<size_t>(ids[i] - base_)];
      if (slot < 0) slot = static_cast<int32_t>(i);  // the first of a repeated id
    }
  } else {
    for (size_t i = 0; i < ids.size(); ++i) sparse_.emplace(ids[i], static_cast<int>(i));
  }
}

const ElementType* element_type(int type) {
  for (const ElementType& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

// Skips the leading C of the connection name. For example, type 33 gives "QUAD4", while type 10
// keeps "CONROD".
const char* result_element_name(int type) {
  const ElementType* t = element_type(type);
  if (t == nullptr) return nullptr;
  // The connection name without its C; CONROD is spelt in full.
  return type == 10 ? t->name : t->name + 1;
}

// The names are tried in the order given, so the first name in the list wins even when a later one
// appears earlier in the file.
const Table* FileData::find_table(std::initializer_list<const char*> names) const {
  for (const char* name : names)
    for (const Table& t : file.tables())
      if (t.name == name) return &t;
  return nullptr;
}

// With repeated element ids, this returns the first element in file order that has the id.
const Element* FileData::element(int id) const {
  const int at = element_index.find(id);
  return at < 0 ? nullptr : &elements[static_cast<size_t>(at)];
}

// Id 0 is basic (identity axes, zero origin). Any other id must be present and resolved; otherwise
// the result is false and matrix is left untouched. The rows are computed in double and narrowed
// to float.
bool FileData::system_at(int id, const std::array<double, 3>& point, int* type, float matrix[9]) const {
  static constexpr double kBasicAxes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  static constexpr double kBasicOrigin[3] = {0, 0, 0};
  int kind = 1;
  const double* origin = kBasicOrigin;
  const double* axes = kBasicAxes;
  if (id != 0) {
    const auto it = systems.find(id);
    if (it == systems.end() || !it->second.resolved) return false;
    kind = it->second.type;
    origin = it->second.origin.data();
    axes = it->second.axes.data();
  }
  double out[9];
  OP2_csys_axes_at_point(kind, origin, axes, point.data(), out);
  for (size_t k = 0; k < 9; ++k) matrix[k] = static_cast<float>(out[k]);
  if (type != nullptr) *type = kind;
  return true;
}

// Returns xyz as stored. That is basic only for grids whose CP system was resolved; a grid whose
// system never resolved keeps its CP coordinates.
bool FileData::grid_position(int id, std::array<double, 3>& point) const {
  const int at = grid_index.find(id);
  if (at < 0) return false;
  point = grids[static_cast<size_t>(at)].xyz;
  return true;
}

// Grids missing from the grid list are skipped rather than failing. For example, grids at (0,0,0)
// and (2,0,0) plus one unknown grid give (1,0,0). The node count is clamped so a bad count cannot
// index past nodes.
bool FileData::centroid(const Element& element, std::array<double, 3>& point) const {
  point = {0.0, 0.0, 0.0};
  int found = 0;
  const int n = std::clamp(element.info.node_count, 0, QUILLET_MAX_NODES);
  for (int k = 0; k < n; ++k) {
    std::array<double, 3> p;
    if (!grid_position(element.info.nodes[k], p)) continue;
    for (size_t j = 0; j < 3; ++j) point[j] += p[j];
    ++found;
  }
  if (found == 0) return false;
  for (double& v : point) v /= found;
  return true;
}

// Record 0 is skipped. Each later record starts with three key words followed by fixed-size
// entries. A record whose length fits no entry size is ignored.
void FileData::decode_geometry(const Table& table) {
  for (size_t r = 1; r < table.records.size(); ++r) {
    const Words w = table.records[r].words;
    if (w.size() < 3) continue;
    const size_t n = w.size() - 3;
    const Words body = w.subspan(3);
    if (key_is(w, 4501, 45)) {  // GRID: single 8 words, double-precision 11 words
      // A body length divisible by 11 is read as double precision unless the third key word is 1.
      // For example, 88 words would otherwise be read as eleven 8-word grids. Any double-precision
      // entry sets double_geometry for the whole file.
      const bool dbl = w[2] != 1 && n % 11 == 0;
      const size_t size = dbl ? 11 : 8;
      if (n % size != 0) continue;
      double_geometry = double_geometry || dbl;
      grids.reserve(grids.size() + n / size);
      for (size_t i = 0; i + size <= n; i += size) {
        Grid g;
        g.id = body[i];
        g.defined = true;
        g.cp = body[i + 1];
        for (int j = 0; j < 3; ++j)
          g.xyz[static_cast<size_t>(j)] = dbl ? as_double(body[i + 2 + 2 * j], body[i + 3 + 2 * j]) : as_float(body[i + 2 + j]);
        // CD follows the three coordinates: word 5 in single precision, word 8 when the
        // coordinates take two words each.
        g.cd = body[i + (dbl ? 8 : 5)];
        grids.push_back(g);
      }
    } else if (key_is(w, 5551, 49)) {  // SPOINT
      // Each word of an SPOINT record is one scalar-point id. Such grids have zero coordinates and
      // are marked undefined.
      for (int32_t id : body) {
        Grid g;
        g.id = id;
        g.type = 2;
        grids.push_back(g);
      }
    } else if (key_is(w, 2101, 21) || key_is(w, 2001, 20) || key_is(w, 2201, 22)) {  // CORD2R/C/S
      const int type = w[0] == 2101 ? 1 : w[0] == 2001 ? 2 : 3;
      // Entries are 13 words (id, two words, reference, nine point coordinates) or 22 when the
      // nine coordinates take two words each. A later entry with the same id replaces an earlier
      // one.
      const bool dbl = w[2] != 8 && w[2] != 9 && w[2] != 10 && n % 22 == 0;
      const size_t size = dbl ? 22 : 13;
      if (n % size != 0) continue;
      double_geometry = double_geometry || dbl;
      for (size_t i = 0; i + size <= n; i += size) {
        CoordSystem cs;
        cs.id = body[i];
        cs.type = type;
        cs.reference = body[i + 3];
        cs.by_points = true;
        for (size_t j = 0; j < 9; ++j)
          cs.points[j] = dbl ? as_double(body[i + 4 + 2 * j], body[i + 5 + 2 * j]) : as_float(body[i + 4 + j]);
        systems[cs.id] = cs;
      }
    } else if (key_is(w, 1801, 18) || key_is(w, 1701, 17) || key_is(w, 1901, 19)) {  // CORD1R/C/S
      const int type = w[0] == 1801 ? 1 : w[0] == 1701 ? 2 : 3;
      if (n % 6 != 0) continue;
      // CORD1x entries are 6 words, with the three defining grid ids in words 3-5. The frame is
      // built later from those grids' basic positions.
      for (size_t i = 0; i + 6 <= n; i += 6) {
        CoordSystem cs;
        cs.id = body[i];
        cs.type = type;
        cs.by_points = false;
        cs.grids = {body[i + 3], body[i + 4], body[i + 5]};
        systems[cs.id] = cs;
      }
    }
  }
}

// The first connection row whose full three-word key matches is used. A record whose body is not a
// whole number of entries is dropped, and the break skips the remaining rows.
void FileData::decode_connections(const Table& table) {
  for (size_t r = 1; r < table.records.size(); ++r) {
    const Words w = table.records[r].words;
    if (w.size() < 3) continue;
    for (const Connection& c : kConnections) {
      if (!key_is(w, c.k1, c.k2) || w[2] != c.k3) continue;
      const size_t n = w.size() - 3;
      const size_t size = static_cast<size_t>(c.words);
      if (n % size != 0) break;
      const ElementType* t = element_type(c.type);
      for (size_t i = 3; i + size <= w.size(); i += size) {
        Element e;
        OP2_ele_info_s& info = e.info;
        info.id = w[i];
        info.type = c.type;
        info.dimension = t->dimension;
        info.property_id = c.pid >= 0 ? w[i + static_cast<size_t>(c.pid)] : -1;
        int count = 0;
        for (int g = 0; g < c.grids; ++g) {
          const int32_t node = w[i + static_cast<size_t>(c.first_grid + g)];
          // Grid words of zero or less are dropped and the grids after them move up. The corners
          // are then taken as the first kept nodes.
          if (node > 0 && count < QUILLET_MAX_NODES) info.nodes[count++] = node;
        }
        info.node_count = count;
        const int corners = std::min(count, t->corners);
        for (int g = 0; g < corners; ++g) info.corners[g] = info.nodes[g];
        info.corner_count = corners;
        if (c.theta >= 0) {
          const int32_t raw = w[i + static_cast<size_t>(c.theta)];
          // An MCID is stored as an integer, a THETA as a float.
          const bool mcid = raw > 0 && raw < (1 << 23);
          info.orientation = mcid ? static_cast<float>(raw) : as_float(raw);
          e.orientation_kind = mcid ? 2 : 1;
        }
        if (c.zoff >= 0) info.offset = as_float(w[i + static_cast<size_t>(c.zoff)]);
        if (const BarWords* bar = bar_words(c.type); bar != nullptr) {
          const size_t at = i + static_cast<size_t>(bar->vector);
          e.bar_flag = w[i + static_cast<size_t>(bar->flag)];
          // When the two low flag bits are 2, the vector's first word is the G0 grid id; any other
          // value means three float components.
          if ((e.bar_flag & 3) == 2) {
            e.bar_g0 = w[at];
          } else {
            for (size_t k = 0; k < 3; ++k) e.bar_vector[k] = as_float(w[at + k]);
          }
        }
        elements.push_back(e);
      }
      break;
    }
  }
}

void FileData::decode_properties(const Table& table) {
  // Handles fixed-size entries. The property id is the first word, the material is at word mid,
  // and cordm, when 0 or more, is the word holding the solid's CORDM. A later property with the
  // same id replaces an earlier one.
  auto fixed = [&](Words w, size_t size, size_t mid, long cordm) {
    const size_t n = w.size() - 3;
    if (n % size != 0) return;
    for (size_t i = 3; i + size <= w.size(); i += size) {
      Property p;
      p.id = w[i];
      p.material = w[i + mid];
      if (cordm >= 0) p.mcsid = w[i + static_cast<size_t>(cordm)];
      properties[p.id] = p;
    }
  };
  // Records of variable length ended by -1 words: property id and material id first.
  auto ended = [&](Words w) {
    // Reads the id and material of each entry, then skips past the next -1 to reach the entry that
    // follows. A record without a final -1 simply ends the loop.
    size_t i = 3;
    while (i + 2 <= w.size()) {
      Property p;
      p.id = w[i];
      p.material = w[i + 1];
      properties[p.id] = p;
      while (i < w.size() && w[i] != -1) ++i;
      ++i;
    }
  };
  for (size_t r = 1; r < table.records.size(); ++r) {
    const Words w = table.records[r].words;
    // Records of three words or fewer are skipped; this also keeps w.size() - 3 inside fixed from
    // wrapping.
    if (w.size() < 4) continue;
    if (key_is(w, 2302, 23)) fixed(w, 11, 1, -1);         // PSHELL
    else if (key_is(w, 2402, 24)) fixed(w, 7, 1, 2);      // PSOLID
    else if (key_is(w, 52, 20)) fixed(w, 19, 1, -1);      // PBAR
    else if (key_is(w, 5402, 54)) fixed(w, 197, 1, -1);   // PBEAM
    else if (key_is(w, 902, 9)) fixed(w, 6, 1, -1);       // PROD
    else if (key_is(w, 1602, 16)) fixed(w, 6, 1, -1);     // PTUBE
    else if (key_is(w, 1002, 10)) fixed(w, 4, 1, -1);     // PSHEAR
    else if (key_is(w, 9102, 91) || key_is(w, 9202, 92)) ended(w);  // PBARL, PBEAML
    else if (key_is(w, 2706, 27)) {                       // PCOMP: material of the first ply
      size_t i = 3;
      // Each PCOMP entry is 8 header words plus 4 per ply, and the first ply's material is word 8.
      // For example, 3 plies make a 20-word entry. The count is taken as an absolute value, and a
      // zero count or an entry running past the record ends the scan.
      while (i + 8 <= w.size()) {
        const int32_t plies = std::abs(w[i + 1]);
        if (plies <= 0 || i + 8 + 4 * static_cast<size_t>(plies) > w.size()) break;
        Property p;
        p.id = w[i];
        p.material = w[i + 8];
        properties[p.id] = p;
        i += 8 + 4 * static_cast<size_t>(plies);
      }
    }
  }
}

void FileData::decode_materials(const Table& table) {
  for (size_t r = 1; r < table.records.size(); ++r) {
    const Words w = table.records[r].words;
    int type = 0;
    size_t size = 0;
    long mcsid = -1;
    if (key_is(w, 103, 1)) type = 2, size = 12, mcsid = 11;       // MAT1
    else if (key_is(w, 203, 2)) type = 3, size = 17, mcsid = 16;  // MAT2
    else if (key_is(w, 2503, 25)) type = 7, size = 19;            // MAT8
    // type == 0 is tested first, so the subtraction runs only after key_is has shown the record
    // has at least three words. Records whose body is not a whole number of entries are skipped.
    if (type == 0 || (w.size() - 3) % size != 0) continue;
    for (size_t i = 3; i + size <= w.size(); i += size) {
      Material m;
      m.id = w[i];
      m.type = type;
      // Keeps the entire entry, including the id, in Material::words; the MCSID word is also
      // copied out separately for MAT1 and MAT2.
      m.words.assign(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i + size));
      if (mcsid >= 0) m.mcsid = w[i + static_cast<size_t>(mcsid)];
      materials[m.id] = m;
    }
  }
}

// Only the last EIGRL or EIGR record sets the flag. Any body word equal to the packed MAX or POIN
// text counts, whatever its position in the record. A file with no such record leaves
// mass_normalised at its default.
void FileData::decode_dynamics(const Table& table) {
  // EIGRL / EIGR: the normalisation is MASS unless the entry names MAX or POINT.
  const int32_t max = pack_text("MAX", 1)[0], point = pack_text("POIN", 1)[0];
  for (size_t r = 1; r < table.records.size(); ++r) {
    const Words w = table.records[r].words;
    if (!key_is(w, 308, 8) && !key_is(w, 307, 3)) continue;
    bool other = false;
    for (int32_t word : w.subspan(3)) {
      // Words of a big-endian file are byte-swapped before the comparison with the text packed by
      // pack_text.
      const int32_t native = file.big_endian() ? static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(word))) : word;
      if (native == max || native == point) other = true;
    }
    mass_normalised = !other;
  }
}

void FileData::resolve_systems() {
  // Grids and systems depend on each other (CORD1x through grids, grids
  // through their CP); resolve in passes until nothing changes.
  // Grid positions, needed by CORD1x systems only.
  std::unordered_map<int, int> position;
  // The id-to-position map is built only if some system is CORD1x. With repeated grid ids, the
  // first position wins.
  for (const auto& [id, cs] : systems)
    if (!cs.by_points) {
      for (size_t i = 0; i < grids.size(); ++i) position.emplace(grids[i].id, static_cast<int>(i));
      break;
    }
  std::vector<bool> done(grids.size(), false);
  CoordSystem basic;
  basic.resolved = true;
  basic.axes = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto system = [&](int id) -> const CoordSystem* {
    if (id == 0) return &basic;
    const auto it = systems.find(id);
    return it != systems.end() && it->second.resolved ? &it->second : nullptr;
  };
  // Each pass converts every grid whose CP system is now resolved, then tries every unresolved
  // system. The loop stops after a pass that resolves nothing, so circular or broken references
  // simply stay unresolved.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < grids.size(); ++i) {
      if (done[i]) continue;
      const CoordSystem* cs = system(grids[i].cp);
      if (cs == nullptr) continue;
      // For example, a cylindrical CP 5 at origin (10,0,0) with basic axes takes the grid (2, 90,
      // 0) to (0,2,0) and then to (10,2,0). CP 0 grids are already in basic, so they are only
      // marked done.
      if (grids[i].cp != 0) grids[i].xyz = to_basic(*cs, to_rectangular(cs->type, grids[i].xyz.data()));
      // done makes sure each grid is converted once; running the conversion again would move an
      // already-basic position a second time.
      done[i] = changed = true;
    }
    for (auto& [id, cs] : systems) {
      if (cs.resolved) continue;
      std::array<std::array<double, 3>, 3> p{};
      bool ready = true;
      if (cs.by_points) {
        const CoordSystem* ref = system(cs.reference);
        if (ref == nullptr) continue;
        for (int k = 0; k < 3; ++k) p[static_cast<size_t>(k)] = to_basic(*ref, to_rectangular(ref->type, &cs.points[3 * static_cast<size_t>(k)]));
      } else {
        for (int k = 0; k < 3; ++k) {
          const auto it = position.find(cs.grids[static_cast<size_t>(k)]);
          // A CORD1x system waits until all three of its grids are in basic. A grid id that is not
          // in the grid list keeps the system unresolved for good.
          if (it == position.end() || !done[static_cast<size_t>(it->second)]) {
            ready = false;
            break;
          }
          p[static_cast<size_t>(k)] = grids[static_cast<size_t>(it->second)].xyz;
        }
      }
      if (ready && frame_from_points(cs, p[0], p[1], p[2])) changed = true;
    }
  }
}

// The result is the grid list that results and node_info follow. EQEXIN pairs are (external id,
// internal order) and are sorted by internal order. GPL lists ids already in order. Without
// either, the GRID entries are sorted by id, keeping the first of each repeated id.
void FileData::decode_grid_list() {
  // Grid-list order: EQEXIN (internal order), else GPL, else sorted ids.
  std::vector<int> order;
  Words codes;
  if (const Table* eq = find_table({"EQEXIN", "EQEXINS"}); eq != nullptr && eq->records.size() >= 2) {
    const Words pairs = eq->records[1].words;
    std::vector<std::pair<int, int>> sorted;
    for (size_t i = 0; i + 2 <= pairs.size(); i += 2) sorted.emplace_back(pairs[i + 1], pairs[i]);
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [internal, external] : sorted) order.push_back(external);
    if (eq->records.size() >= 3) codes = eq->records[2].words;
  } else if (const Table* gpl = find_table({"GPL", "GPLS"}); gpl != nullptr && gpl->records.size() >= 2) {
    const Words ids = gpl->records[1].words;
    order.assign(ids.begin(), ids.end());
  } else {
    // The grids are re-sorted only when the ids are not already strictly increasing.
    const bool sorted = std::adjacent_find(grids.begin(), grids.end(), [](const Grid& a, const Grid& b) {
                          return a.id >= b.id;
                        }) == grids.end();
    if (!sorted) {
      std::stable_sort(grids.begin(), grids.end(), [](const Grid& a, const Grid& b) { return a.id < b.id; });
      grids.erase(std::unique(grids.begin(), grids.end(), [](const Grid& a, const Grid& b) { return a.id == b.id; }),
                  grids.end());
    }
  }
  std::vector<int> ids;
  ids.reserve(std::max(order.size(), grids.size()));
  // Grids are rebuilt in the listed order. A listed id without a GRID entry gets a default
  // undefined grid at the origin, and defined grids that are not listed are dropped.
  if (!order.empty()) {
    for (const Grid& g : grids) ids.push_back(g.id);
    IdIndex defined;
    defined.build(ids);
    std::vector<Grid> list;
    list.reserve(order.size());
    for (int id : order) {
      const int at = defined.find(id);
      Grid g;
      if (at >= 0) g = grids[static_cast<size_t>(at)];
      g.id = id;
      list.push_back(g);
    }
    grids = std::move(list);
    ids.clear();
  }
  for (const Grid& g : grids) ids.push_back(g.id);
  grid_index.build(ids);
  grid_ids = ids;
  // EQEXIN record 2 holds (id, code) pairs. A code ending in 2 (for example 22) marks a scalar
  // point; any other code marks a grid.
  for (size_t i = 0; i + 2 <= codes.size(); i += 2) {
    const int at = grid_index.find(codes[i]);
    if (at >= 0) grids[static_cast<size_t>(at)].type = codes[i + 1] % 10 == 2 ? 2 : 1;
  }
}

// Fills only the grids without a GRID or GPDT definition, reading the basic coordinates as floats
// and the CD from word 0 of each group. The table is used only when it has exactly four words per
// listed grid. It returns true even if every grid was already defined.
bool FileData::decode_basic_geometry() {
  // BGPDT: displacement system and basic coordinates of each grid in
  // grid-list order (4 words a grid), for grids without a GRID entry.
  const Table* t = find_table({"BGPDT", "BGPDTS"});
  if (grids.empty() || t == nullptr || t->records.size() < 2 || t->records[1].words.size() != 4 * grids.size())
    return false;
  const Words w = t->records[1].words;
  for (size_t i = 0; i < grids.size(); ++i) {
    if (grids[i].defined) continue;
    grids[i].cd = w[4 * i];
    for (size_t j = 0; j < 3; ++j) grids[i].xyz[j] = as_float(w[4 * i + 1 + j]);
  }
  return true;
}

// The transformation is stored row by row. Writing it to axes[3*column+row] transposes it, so each
// axes row becomes one of the system's own axes. Entries with an id of 0 or less, or a type
// outside 1-3, are skipped, and records that are not a whole number of 14-word entries are skipped
// entirely.
void FileData::decode_stored_systems() {
  // CSTM: 14 words a system: id, type (1 rectangular, 2 cylindrical, 3
  // spherical), origin in basic, then the 3 x 3 transformation from the
  // system to basic by rows, whose columns are the system's axes.
  const Table* t = find_table({"CSTM", "CSTMS"});
  if (t == nullptr) return;
  for (size_t r = 1; r < t->records.size(); ++r) {
    const Words w = t->records[r].words;
    if (w.size() % 14 != 0) continue;
    for (size_t i = 0; i + 14 <= w.size(); i += 14) {
      const int type = w[i + 1];
      if (w[i] <= 0 || type < 1 || type > 3) continue;
      CoordSystem cs;
      cs.id = w[i];
      cs.type = type;
      cs.resolved = true;
      for (size_t j = 0; j < 3; ++j) cs.origin[j] = as_float(w[i + 2 + j]);
      for (size_t row = 0; row < 3; ++row)
        for (size_t column = 0; column < 3; ++column)
          cs.axes[3 * column + row] = as_float(w[i + 5 + 3 * row + column]);
      systems[cs.id] = cs;
    }
  }
}

bool FileData::decode_grid_definitions() {
  // GPDT: the grids as they were defined, in grid-list order (the first word
  // the grid's place in that order or its id): 7 words a grid (id, cp, x, y,
  // z, cd, ps), or 10 with x, y, z in double precision. The coordinates are
  // in the grid's CP system, which CSTM gives; a CP of -1 is a scalar point.
  const Table* t = find_table({"GPDT", "GPDTS"});
  if (grids.empty() || t == nullptr || t->records.size() < 2) return false;
  const Words w = t->records[1].words;
  // The entry size is taken from the record length: exactly 7 or 10 words per listed grid, or the
  // table is not used.
  const size_t size = w.size() == 7 * grids.size() ? 7 : w.size() == 10 * grids.size() ? 10 : 0;
  if (size == 0) return false;
  // Every entry is checked before any grid is changed, so a mismatch returns false and leaves the
  // grids as they were.
  for (size_t i = 0; i < grids.size(); ++i) {
    const int32_t first = w[size * i];
    if (first != static_cast<int32_t>(i + 1) && first != grids[i].id) return false;
  }
  decode_stored_systems();
  for (size_t i = 0; i < grids.size(); ++i) {
    const Words e = w.subspan(size * i, size);
    Grid& g = grids[i];
    if (e[1] < 0) {
      g.type = 2;
      continue;
    }
    g.defined = true;
    g.cp = e[1];
    for (size_t j = 0; j < 3; ++j) g.xyz[j] = size == 10 ? as_double(e[2 + 2 * j], e[3 + 2 * j]) : as_float(e[2 + j]);
    // CD sits just before the last word: word 5 of a 7-word entry, word 8 of a 10-word entry.
    g.cd = e[size - 2];
  }
  // The grids go to basic through their systems.
  resolve_systems();
  return true;
}

// Model tables are decoded in file order. Systems are then resolved so that GEOM1 grids are in
// basic before the grid list reorders them. Result tables are decoded and indexed only after the
// grid list and element arrays are final. Decoding itself always returns 0; only the container's
// load or parse can fail.
int FileData::decode() {
  bool geometry = false;  // GEOM1 defines the grids
  for (const Table& t : file.tables()) {
    const std::string& n = t.name;
    if (n == "GEOM1" || n == "GEOM1S") {
      decode_geometry(t);
      geometry = true;
    } else if (n == "GEOM2" || n == "GEOM2S") decode_connections(t);
    else if (n == "EPT" || n == "EPTS") decode_properties(t);
    else if (n == "MPT" || n == "MPTS") decode_materials(t);
    else if (n == "DYNAMICS" || n == "DYNAMIC") decode_dynamics(t);
  }
  resolve_systems();
  decode_grid_list();
  // Without GEOM1 the grids' coordinates come from GPDT (and CSTM) or BGPDT;
  // where nothing holds them the file has no grid list to offer.
  if (!geometry) geometry = decode_grid_definitions();
  // decode_basic_geometry runs first in this condition, so BGPDT fills listed-but-undefined grids
  // even when GEOM1 exists. If no table gives coordinates, the grid list is emptied rather than
  // offered with zero positions.
  if (!decode_basic_geometry() && !geometry && !grids.empty()) {
    grids.clear();
    grid_ids.clear();
    grid_index.build({});
  }
  {
    std::vector<int> ids;
    ids.reserve(elements.size());
    for (const Element& e : elements) ids.push_back(e.info.id);
    element_index.build(ids);
    element_ids.reserve(elements.size());
    element_records.reserve(elements.size());
  }
  for (Element& e : elements) {
    // An element whose property is unknown keeps the value-initialised material id in its info.
    const auto p = properties.find(e.info.property_id);
    if (p != properties.end()) e.info.material_id = p->second.material;
    element_ids.push_back(e.info.id);
    element_records.push_back(e.info);
  }
  // node_info mirrors grids in grid-list order, with the coordinates narrowed to float.
  node_info.reserve(grids.size());
  for (const Grid& g : grids)
    node_info.push_back({g.id, g.cp, g.cd, static_cast<float>(g.xyz[0]), static_cast<float>(g.xyz[1]),
                         static_cast<float>(g.xyz[2])});
  for (const Table& t : file.tables()) {
    decode_own(t);
    decode_results(t);
  }
  for (NodalKind& k : nodal) index_nodal(k);
  index_nodal(static_displacement);
  index_nodal(static_reaction);
  index_elements();
  index_gpf();
  return 0;
}

// A nonzero status from the container is passed through unchanged, and nothing is decoded in that
// case.
int FileData::load(const std::string& path) {
  const int status = file.load(path);
  if (status != 0) return status;
  return decode();
}

int FileData::load_from(std::span<const char> bytes) {
  const int status = file.parse(bytes);
  if (status != 0) return status;
  return decode();
}

}  // namespace quillet

namespace {

// Yields null for a null control, a control without state, or a state with no parsed file.
const quillet::FileData* file_data(const OP2_file_control_s* control) {
  return control != nullptr && control->state != nullptr ? control->state->data.get() : nullptr;
}

}  // namespace

extern "C" {

// Rectangular systems return their axes unchanged. For cylindrical and spherical systems, the
// point is first expressed in the system's rectangular frame; the local direction rows there are
// then multiplied by the axes to give basic rows.
void OP2_csys_axes_at_point(int type, const double origin[3], const double axes[9], const double point[3],
                            double out[9]) {
  std::copy(axes, axes + 9, out);
  if (type != 2 && type != 3) return;
  // The point in the system's rectangular coordinates.
  double l[3];
  for (int i = 0; i < 3; ++i) {
    l[i] = 0.0;
    for (int j = 0; j < 3; ++j) l[i] += axes[3 * i + j] * (point[j] - origin[j]);
  }
  // rho is the distance from the system's z axis. On that axis phi is taken as 0, so the radial
  // direction there is the system's x axis.
  const double rho = std::hypot(l[0], l[1]);
  const double phi = rho > 0.0 ? std::atan2(l[1], l[0]) : 0.0;
  const double cp = std::cos(phi), sp = std::sin(phi);
  double local[3][3];
  if (type == 2) {
    // Rows are radial, tangential and axial. For example, with basic axes and the point (0,3,0),
    // phi is 90° and the rows are (0,1,0), (-1,0,0) and (0,0,1).
    const double rows[3][3] = {{cp, sp, 0.0}, {-sp, cp, 0.0}, {0.0, 0.0, 1.0}};
    std::memcpy(local, rows, sizeof local);
  } else {
    const double theta = std::atan2(rho, l[2]);  // 0 at the origin and on the +z axis
    const double ct = std::cos(theta), st = std::sin(theta);
    // Rows are the r, theta and phi directions, with theta measured from +z; on the -z axis theta
    // is pi.
    const double rows[3][3] = {{st * cp, st * sp, ct}, {ct * cp, ct * sp, -st}, {-sp, cp, 0.0}};
    std::memcpy(local, rows, sizeof local);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += local[i][k] * axes[3 * k + j];
      out[3 * i + j] = sum;
    }
}

// The system is evaluated at the element's grid centroid. NOT_FOUND covers an unknown element, an
// element with no listed grids, and a system that is absent or unresolved.
int OP2_read_CSTM_at_element(OP2_file_control_s* control, int csys_id, int element_id, int* type, float matrix[9]) {
  const quillet::FileData* d = file_data(control);
  if (d == nullptr || matrix == nullptr) return QUILLET_E_ARGUMENT;
  const quillet::Element* e = d->element(element_id);
  if (e == nullptr) return QUILLET_E_NOT_FOUND;
  std::array<double, 3> point;
  if (!d->centroid(*e, point)) return QUILLET_E_NOT_FOUND;
  return d->system_at(csys_id, point, type, matrix) ? 0 : QUILLET_E_NOT_FOUND;
}

int OP2_read_bar_orientation(OP2_file_control_s* control, int element_id, double vector[3], int* flag) {
  const quillet::FileData* d = file_data(control);
  if (d == nullptr || vector == nullptr) return QUILLET_E_ARGUMENT;
  const quillet::Element* e = d->element(element_id);
  if (e == nullptr) return QUILLET_E_NOT_FOUND;
  // Elements other than bars and beams keep bar_flag -1. The flag is written out before the
  // vector, so it is set even when a later step fails.
  if (e->bar_flag < 0 || e->info.node_count < 1) return QUILLET_E_NO_VALUE;
  if (flag != nullptr) *flag = e->bar_flag;
  const int a = e->info.nodes[0];
  std::array<double, 3> end_a;
  switch (e->bar_flag & 3) {
    case 0:
      for (size_t k = 0; k < 3; ++k) vector[k] = e->bar_vector[k];
      return 0;
    // Treats the stored components as given in the rows of end A's CD system, evaluated at end A,
    // so a cylindrical CD gives its local directions there. The sum turns them into basic
    // components.
    case 1: {
      // Components in the displacement system of end A, at end A.
      const int at = d->grid_index.find(a);
      if (at < 0 || !d->grid_position(a, end_a)) return QUILLET_E_NOT_FOUND;
      float axes[9];
      if (!d->system_at(d->grids[static_cast<size_t>(at)].cd, end_a, nullptr, axes)) return QUILLET_E_NOT_FOUND;
      for (size_t j = 0; j < 3; ++j) {
        vector[j] = 0.0;
        for (size_t i = 0; i < 3; ++i) vector[j] += static_cast<double>(e->bar_vector[i]) * axes[3 * i + j];
      }
      return 0;
    }
    case 2: {
      std::array<double, 3> g0;
      if (!d->grid_position(a, end_a) || !d->grid_position(e->bar_g0, g0)) return QUILLET_E_NOT_FOUND;
      // The vector runs from end A to G0. For example, A at (0,0,0) and G0 at (0,1,0) give
      // (0,1,0).
      for (size_t k = 0; k < 3; ++k) vector[k] = g0[k] - end_a[k];
      return 0;
    }
    default:
      // The two low bits equal to 3 name no orientation layout.
      return QUILLET_E_NO_VALUE;
  }
}

}  // extern "C"
