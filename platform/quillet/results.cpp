// Result tables: classification by table and approach code, per-record
// indexes (grid position -> entry, element -> entry), eigenvalues, and the
// per-node layout of element results.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.hpp"

namespace quillet {
namespace {

// Suffixes of the library's own tables: the record kinds that a
// normal-modes solution does not write.
struct OwnSuffix {
  const char* suffix;
  int index;  // 1 ct, 2 at, 3 da, 4 ea, 5 ef, 6 dl
};
constexpr OwnSuffix kSuffixes[] = {{"CT", 1}, {"AT", 2}, {"DA", 3}, {"EA", 4}, {"EF", 5}, {"DL", 6}};

int own_suffix(const std::string& name, const char* base) {
  const size_t n = std::strlen(base);
  if (name.size() != n + 2 || name.compare(0, n, base) != 0) return 0;
  for (const OwnSuffix& s : kSuffixes)
    if (name.compare(n, 2, s.suffix) == 0) return s.index;
  return 0;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool own_block(const std::string& name) {
  if (name == "DOFLIST" || name == "LSLABEL" || name == "MEFFMASS") return true;
  if (own_suffix(name, "OUG") > 0) return true;
  for (const char* base : {"OQG", "OES", "OSTR", "OEF", "ONRGY", "OGPF"})
    if (const int j = own_suffix(name, base); j > 0 && j <= 4) return true;
  return false;
}

namespace {

// The eigenvector tables of a modal solution. Other tables with the
// eigenvector codes (relative displacements such as ROUGV1, ...) are kept
// apart: they are never counted as normal modes.
bool eigenvector_table(const std::string& name) {
  static constexpr const char* kNames[] = {"OUGV1", "OUGV2", "OUG1",  "OUG1F",  "OUGV1PAT",
                                           "OPHIG", "BOUGV1", "BOUG1", "BOPHIG", "BOUGV2"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

// Tables of relative results (R prefix) carry the codes of the modal ones.
bool relative_table(const std::string& name) { return starts_with(name, "RO"); }

// Only the strain-energy table serves strain energy; ONRGY2 (kinetic and
// other energies) carries the same table code.
bool strain_energy_table(const std::string& name) { return name == "ONRGY1" || name == "ONRGY" || name == "BONRGY1"; }

// Key word of the summary line of an energy table (id 100000000), not an element.
constexpr int kTotalLineId = 100000000;

enum class Target { None, Nodal, StaticDisp, StaticReaction, Element, Gpf };

struct Destination {
  Target target = Target::None;
  int index = 0;  // nodal kind, element code or gpf index
};

// Where the pair (identification, data) of a table belongs.
Destination classify(const std::string& name, const std::array<int32_t, 146>& ident) {
  const int analysis = ident[0] / 10;
  const int sort_and_table = ident[1];
  const int table_code = sort_and_table % 1000;
  if (sort_and_table / 1000 != 0) return {};  // complex or sorted by point: not read
  if (ident[8] != 1 && ident[8] != 0) return {};  // format code: real data only
  // The library's own tables.
  if (int j = own_suffix(name, "OUG"); j > 0) return {Target::Nodal, j};
  if (int j = own_suffix(name, "OQG"); j > 0 && j <= 4) return {Target::Nodal, 7 + j};
  if (int j = own_suffix(name, "OES"); j > 0 && j <= 4) return {Target::Element, 17 + j};
  if (int j = own_suffix(name, "OSTR"); j > 0 && j <= 4) return {Target::Element, 22 + j};
  if (int j = own_suffix(name, "OEF"); j > 0 && j <= 4) return {Target::Element, 27 + j};
  if (int j = own_suffix(name, "ONRGY"); j > 0 && j <= 4) return {Target::Element, 32 + j};
  if (int j = own_suffix(name, "OGPF"); j > 0 && j <= 4) return {Target::Gpf, j};
  // Composite ply tables have another entry layout.
  if (name == "OES1C" || name == "OSTR1C") return {};
  const bool strain = starts_with(name, "OSTR");
  if (relative_table(name)) return {};
  if (table_code == 18 && !strain_energy_table(name)) return {};
  if (analysis == 2) {  // real eigenvalues
    switch (table_code) {
      case 7: return eigenvector_table(name) ? Destination{Target::Nodal, 0} : Destination{};
      case 3: return {Target::Nodal, 7};
      case 5: return {Target::Element, strain ? 22 : 17};
      case 4: return {Target::Element, 27};
      case 18: return {Target::Element, 32};
      case 19: return {Target::Gpf, 0};
      default: return {};
    }
  }
  if (analysis == 1) {  // statics
    switch (table_code) {
      case 1: return {Target::StaticDisp, 0};
      case 3: return {Target::StaticReaction, 0};
      case 5: return {Target::Element, strain ? 41 : 40};
      case 4: return {Target::Element, 42};
      case 18: return {Target::Element, 43};
      default: return {};
    }
  }
  return {};
}

// Kind of a grid-point-force contributor from its element name.
int gpf_kind(const std::string& name, int element) {
  if (starts_with(name, "APP-LOAD")) return 2;
  if (starts_with(name, "F-OF-SPC")) return 3;
  if (starts_with(name, "F-OF-MPC")) return 4;
  if (starts_with(name, "*TOTALS*")) return 5;
  return element > 0 ? 1 : 0;
}

}  // namespace

void FileData::decode_own(const Table& t) {
  if (t.name == "DOFLIST") {
    // Carried as columns: the connection codes, then the loading codes.
    if (t.records.size() >= 2 && t.records[1].type != 0) {
      const Words connection = file.words(t.records[1]);
      connection_dofs.assign(connection.begin(), connection.end());
      if (t.records.size() >= 3) {
        const Words loading = file.words(t.records[2]);
        loading_dofs.assign(loading.begin(), loading.end());
      }
      return;
    }
    // Files of earlier writers: the trailer counts the connection and the
    // loading codes; a table record holds each list that has codes, in that
    // order (the earliest hold an empty record for an empty list).
    size_t next = 1;
    for (auto [list, count] : {std::pair{&connection_dofs, t.trailer[1]}, {&loading_dofs, t.trailer[2]}}) {
      if (next < t.records.size() && file.words(t.records[next]).empty() && count == 0) ++next;
      if (count <= 0 || next >= t.records.size()) continue;
      const Words w = file.words(t.records[next++]);
      list->assign(w.begin(), w.end());
    }
  } else if (t.name == "LSLABEL") {
    if (t.records.size() >= 2) {
      const Words w = file.words(t.records[1]);
      loadset_labels.assign(w.begin(), w.end());
    }
  } else if (t.name == "MEFFMASS") {
    if (t.records.size() < 2) return;
    const Words w = file.words(t.records[1]);
    if (w.size() < 2 || w[0] < 0 || w[1] < 0) return;
    const size_t count = static_cast<size_t>(w[0]) * static_cast<size_t>(w[1]);
    if (w.size() != 2 + 2 * count) return;
    effective_mass_modes = w[0];
    effective_mass_connections = w[1];
    effective_mass.resize(count);
    for (size_t i = 0; i < count; ++i) effective_mass[i] = as_double(w[2 + 2 * i], w[3 + 2 * i]);
  }
}

void FileData::decode_results(const Table& t) {
  if (t.name == "BLAMA") return;  // buckling eigenvalues: not the normal modes
  if (t.name == "LAMA") {
    if (lama_trailer) return;
    for (size_t r = 1; r + 1 < t.records.size(); r += 2) {
      const Words data = file.words(t.records[r + 1]);
      if (t.records[r].size < 10 || data.size() % 7 != 0) continue;
      for (size_t i = 0; i + 7 <= data.size(); i += 7) {
        std::array<float, 7> row{};
        row[0] = static_cast<float>(data[i]);
        row[1] = static_cast<float>(data[i + 1]);
        for (size_t j = 2; j < 7; ++j) row[j] = as_float(data[i + j]);
        lama.push_back(row);
      }
      lama_trailer = t.trailer;
      break;
    }
    return;
  }
  int static_subcase = -1;
  // Only result tables number subcases (word 4 of a model record is an id).
  const bool holds_results = !t.name.empty() && (t.name[0] == 'O' || starts_with(t.name, "BO"));
  for (size_t r = 1; r + 1 < t.records.size();) {
    const Record& id_record = t.records[r];
    if (id_record.size < 10) {  // not an identification record: resynchronise
      ++r;
      continue;
    }
    ResultBlock block;
    const Words id_words = file.words(id_record);
    const size_t n = std::min<size_t>(146, id_words.size());
    std::copy_n(id_words.begin(), n, block.ident.begin());
    block.record = &t.records[r + 1];
    block.offset = id_record.offset;
    block.table = &t;
    r += 2;
    if (holds_results) max_subcase = std::max(max_subcase, block.ident[3]);
    const Destination d = classify(t.name, block.ident);
    switch (d.target) {
      case Target::None: break;
      case Target::Nodal: nodal[static_cast<size_t>(d.index)].records.push_back(block); break;
      case Target::StaticDisp:
      case Target::StaticReaction: {
        // One static subcase: the first one met.
        NodalKind& k = d.target == Target::StaticDisp ? static_displacement : static_reaction;
        if (static_subcase < 0 && k.records.empty()) static_subcase = block.ident[3];
        if (k.records.empty() || block.ident[3] == static_subcase) {
          if (k.records.empty()) k.records.push_back(block);
        }
        break;
      }
      case Target::Element: {
        block.data = file.words(*block.record);
        ElementKind& k = element_results[d.index];
        const int mode = (d.index >= 40) ? 1 : block.ident[4];
        auto it = std::find(k.mode_numbers.begin(), k.mode_numbers.end(), mode);
        if (it == k.mode_numbers.end()) {
          if (d.index >= 40 && !k.mode_numbers.empty()) break;
          k.mode_numbers.push_back(mode);
          k.records.emplace_back();
          it = k.mode_numbers.end() - 1;
        }
        k.records[static_cast<size_t>(it - k.mode_numbers.begin())].push_back(block);
        break;
      }
      case Target::Gpf:
        block.data = file.words(*block.record);
        gpf[static_cast<size_t>(d.index)].records.push_back(block);
        break;
    }
  }
}

void FileData::index_nodal(NodalKind& kind) {
  // Only the identification records are read here.
  kind.index.assign(kind.records.size(), NodalRecord{});
  kind.state = std::make_unique<std::atomic<uint8_t>[]>(kind.records.size());
  if (&kind == &nodal[0]) {
    for (const ResultBlock& block : kind.records) {
      mode_numbers.push_back(block.ident[4]);
      eigenvalues.push_back(as_float(block.ident[5]));
    }
  }
}

NodalState FileData::first_read(const NodalKind& kind, size_t r) const {
  std::lock_guard lock(kind.index_mutex);
  const auto state = static_cast<NodalState>(kind.state[r].load(std::memory_order_relaxed));
  if (state != kNotRead) return state;
  const ResultBlock& block = kind.records[r];
  NodalRecord& out = kind.index[r];
  const Words data = block.record != nullptr ? file.words(*block.record) : Words{};
  const int stride = block.ident[9];
  if (stride >= 8 && data.size() % static_cast<size_t>(stride) == 0) {
    out.data = data;
    out.stride = static_cast<size_t>(stride);
    if (data.size() / out.stride == grid_ids.size()) {
      kind.state[r].store(kInOrder, std::memory_order_release);
      return kInOrder;
    }
    build_map(kind, r);
  }
  // else no usable entries: every grid answers "no value"
  kind.state[r].store(kIndexed, std::memory_order_release);
  return kIndexed;
}

NodalState FileData::index_nodal_record(const NodalKind& kind, size_t r) const {
  std::lock_guard lock(kind.index_mutex);
  if (kind.state[r].load(std::memory_order_relaxed) != kIndexed) {
    build_map(kind, r);  // a failure leaves the record as it was
    kind.state[r].store(kIndexed, std::memory_order_release);
  }
  return kIndexed;
}

// Grid position -> entry of a record (data and stride set), shared with the
// last record indexed when both list the same grids.
void FileData::build_map(const NodalKind& kind, size_t r) const {
  NodalRecord& out = kind.index[r];
  const Words data = out.data;
  const size_t s = out.stride;
  const size_t entries = data.size() / s;
  bool same = kind.last_map && s == kind.last_stride && kind.last_data.size() == data.size();
  for (size_t e = 0; same && e < entries; ++e) same = data[e * s] == kind.last_data[e * s];
  if (same) {
    out.entry_of_grid = kind.last_map;
    return;
  }
  auto map = std::make_shared<std::vector<int32_t>>(grids.size(), -1);
  for (size_t e = 0; e < entries; ++e) {
    const int at = grid_index.find(data[e * s] / 10);
    if (at >= 0 && (*map)[static_cast<size_t>(at)] < 0) (*map)[static_cast<size_t>(at)] = static_cast<int32_t>(e);
  }
  out.entry_of_grid = map;
  kind.last_map = map;
  kind.last_data = data;
  kind.last_stride = s;
}

void FileData::index_elements() {
  for (auto& [code, kind] : element_results) {
    kind.entries.resize(kind.records.size());
    for (size_t r = 0; r < kind.records.size(); ++r) {
      auto& map = kind.entries[r];
      for (size_t b = 0; b < kind.records[r].size(); ++b) {
        const ResultBlock& block = kind.records[r][b];
        const int stride = block.ident[9];
        if (stride < 2 || block.data.size() % static_cast<size_t>(stride) != 0) continue;
        for (size_t e = 0; e < block.data.size(); e += static_cast<size_t>(stride)) {
          const int id = block.data[e] / 10;
          if (id == kTotalLineId) continue;
          map.emplace(id, std::make_pair(static_cast<int>(b), static_cast<int>(e)));
        }
      }
    }
  }
}

void FileData::index_gpf() {
  // The contributor list comes from the first record of the first kind that has one.
  const GpfKind* source = nullptr;
  for (const GpfKind& k : gpf)
    if (!k.records.empty()) {
      source = &k;
      break;
    }
  std::map<std::array<int, 3>, int> position;
  if (source != nullptr) {
    const Words d = source->records[0].data;
    for (size_t e = 0; e + 10 <= d.size(); e += 10) {
      const int grid = d[e] / 10, element = d[e + 1];
      const int kind = gpf_kind(file.text(d.subspan(e + 2, 2)), element);
      const std::array<int, 3> key{grid, element, kind};
      if (position.emplace(key, static_cast<int>(gpf_list.size())).second) gpf_list.push_back({grid, element, kind});
    }
  }
  for (GpfKind& k : gpf) {
    for (const ResultBlock& block : k.records) {
      std::vector<int> entry(gpf_list.size(), -1);
      const Words d = block.data;
      if (block.ident[9] == 10) {
        for (size_t e = 0; e + 10 <= d.size(); e += 10) {
          const int element = d[e + 1];
          const std::array<int, 3> key{d[e] / 10, element, gpf_kind(file.text(d.subspan(e + 2, 2)), element)};
          const auto it = position.find(key);
          if (it != position.end() && entry[static_cast<size_t>(it->second)] < 0)
            entry[static_cast<size_t>(it->second)] = static_cast<int>(e);
        }
      }
      k.entry_of_position.push_back(std::move(entry));
    }
  }
}

const ElementKind* FileData::element_kind(int code) const {
  const auto it = element_results.find(code);
  return it == element_results.end() ? nullptr : &it->second;
}

// ---- element results at one node ------------------------------------------------

namespace {

enum class Family { Stress, Force, Energy };

Family family_of(int code) {
  if ((code >= 27 && code <= 31) || code == 42) return Family::Force;
  if ((code >= 32 && code <= 36) || code == 43) return Family::Energy;
  return Family::Stress;
}

// Block of a per-point layout whose first word is the grid: the block of the
// node, else the first block (first node) or the last non-empty block.
Words point_block(Words points, size_t stride, int node_id, bool first_node) {
  const size_t count = stride == 0 ? 0 : points.size() / stride;
  if (count == 0) return {};
  for (size_t p = 0; p < count; ++p)
    if (points[p * stride] == node_id) return points.subspan(p * stride, stride);
  if (first_node) return points.subspan(0, stride);
  for (size_t p = count; p-- > 0;)
    if (points[p * stride] != 0) return points.subspan(p * stride, stride);
  return points.subspan((count - 1) * stride, stride);
}

// Block of a layout of a centre point followed by node points: the node's
// block, else the centre's.
Words node_or_centre(Words points, size_t stride, int node_id) {
  for (size_t p = stride; p + stride <= points.size(); p += stride)
    if (points[p] == node_id) return points.subspan(p, stride);
  return points.first(stride);
}

size_t put(float* out, size_t at, int32_t word) {
  if (at < 64) out[at] = as_float(word);
  return at + 1;
}

size_t copy_words(float* out, Words words) {
  size_t n = 0;
  for (int32_t w : words) n = put(out, n, w);
  return std::min<size_t>(n, 64);
}

// Shell stress of one fibre pair (fd1, sx1, sy1, txy1, angle1, major1, minor1,
// vm1, fd2, ...): sx sy txy of the top fibre, the same of the bottom fibre,
// then vm, major and minor in that order of fibres. The top fibre is the one
// at the larger fibre distance: the record's second fibre (Z2, +t/2 by
// default) unless the distances say otherwise. A strain record of membrane
// strain and curvature (distances 0 and -1) keeps the membrane first.
size_t shell_stress(float* out, Words s) {
  if (s.size() < 16) return copy_words(out, s);
  const size_t top = as_float(s[8]) > as_float(s[0]) ? 8 : 0, bottom = 8 - top;
  const size_t order[12] = {top + 1,    top + 2,    top + 3,    bottom + 1, bottom + 2, bottom + 3,
                            top + 7,    bottom + 7, top + 5,    top + 6,    bottom + 5, bottom + 6};
  for (size_t i = 0; i < 12; ++i) out[i] = as_float(s[order[i]]);
  return 12;
}

// Solid stress of one point (sx, txy, s1, a1..a3, p, vm, sy, tyz, s2, b1..b3,
// sz, tzx, s3, c1..c3): the tensor in packed order (sx txy sy tzx tyz sz),
// then s1 s2 s3 p vm 0.
size_t solid_stress(float* out, Words s) {
  if (s.size() < 20) return copy_words(out, s);
  const int order[11] = {0, 1, 8, 15, 9, 14, 2, 10, 16, 6, 7};
  for (size_t i = 0; i < 11; ++i) out[i] = as_float(s[static_cast<size_t>(order[i])]);
  out[11] = 0.0f;
  return 12;
}

bool is_corner_shell(int type) { return type == 144 || type == 64 || type == 75 || type == 82 || type == 70; }

// Points of a shell entry with corner output: "CEN/", then the centre and
// each corner as (grid, values) of point_words words (the centre's grid word
// holds the corner count). Older writers use type 33 for a four-node shell
// with corner output; it is told apart by its length. Empty when the entry
// has no corner output.
Words corner_points(int type, Words entry, size_t point_words) {
  if (!is_corner_shell(type) && type != 33) return {};
  if (entry.size() < 1 + 2 * point_words || (entry.size() - 1) % point_words != 0) return {};
  return entry.subspan(1);
}
bool is_solid(int type) { return type == 39 || type == 67 || type == 68 || type == 255; }

}  // namespace

// Values of one node from an element's entry (without its key word), in the
// per-node layout that FORMAT.md gives.
size_t element_node_values(int code, int type, Words entry, int node_id, bool first_node, float* out) {
  const Family family = family_of(code);
  if (family == Family::Energy) return copy_words(out, entry.first(std::min<size_t>(entry.size(), 3)));
  if (type == 2 || type == 69) {  // beams: stations of (grid, values)
    const size_t stations = type == 2 ? 11 : 2;
    if (entry.size() % stations != 0) return copy_words(out, entry);
    const Words block = point_block(entry, entry.size() / stations, node_id, first_node);
    return block.empty() ? 0 : copy_words(out, block.subspan(1));
  }
  if (family == Family::Stress) {
    if (type == 34 && entry.size() >= 15) {  // bar: SA1-4, axial, SB1-4, SA max/min, margin-T, SB max/min, margin-C
      const int order[15] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 5, 6, 7, 12, 13, 14};
      for (size_t i = 0; i < 15; ++i) out[i] = as_float(entry[static_cast<size_t>(order[i])]);
      return 15;
    }
    if (is_solid(type) && entry.size() >= 24) {  // cid, "GRID", points, then points of 21 words
      const Words points = entry.subspan(3);
      if (points.size() % 21 != 0) return copy_words(out, entry);
      // The first point is the centre; the nodes follow.
      return solid_stress(out, node_or_centre(points, 21, node_id).subspan(1));
    }
    if (const Words points = corner_points(type, entry, 17); !points.empty()) {
      return shell_stress(out, node_or_centre(points, 17, node_id).subspan(1));
    }
    if (is_corner_shell(type)) return copy_words(out, entry);
    if (type == 33 || type == 74) return shell_stress(out, entry);
    return copy_words(out, entry);
  }
  // Forces.
  if (const Words points = corner_points(type, entry, 9); !points.empty()) {
    return copy_words(out, node_or_centre(points, 9, node_id).subspan(1));
  }
  return copy_words(out, entry);
}

// Values of an element's centre, in the per-node layout; 0 when the entry
// holds none: shells and solids have a centre (the first point of a layout
// with corner points, or the whole entry of a shell written at its centre
// only), line elements, springs, shear panels and the like do not.
size_t element_centre_values(int code, int type, Words entry, float* out) {
  const Family family = family_of(code);
  if (family == Family::Energy) return 0;
  if (family == Family::Stress) {
    if (is_solid(type)) {
      if (entry.size() < 24 || (entry.size() - 3) % 21 != 0) return 0;
      return solid_stress(out, entry.subspan(3, 21).subspan(1));
    }
    if (const Words points = corner_points(type, entry, 17); !points.empty()) {
      return shell_stress(out, points.first(17).subspan(1));
    }
    if ((type == 33 || type == 74) && entry.size() >= 16) return shell_stress(out, entry);
    return 0;
  }
  if (const Words points = corner_points(type, entry, 9); !points.empty()) {
    return copy_words(out, points.first(9).subspan(1));
  }
  if ((type == 33 || type == 74) && entry.size() >= 8) return copy_words(out, entry);
  return 0;
}

}  // namespace quillet
