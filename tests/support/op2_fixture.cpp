/*
 * Builds the modal models used by the OP2 tests, with every value word taken from SmallModal's
 * formulas so that a test can recompute any word it reads back. small_modal_model lays down
 * coordinate systems, grids, properties, seven elements and one material. Then, per mode, it adds
 * an eigenvalue row, nodal vectors, element stress, strain, force and energy blocks, and grid
 * point forces. With own_tables it also adds the connection, loading and load-set vectors,
 * effective masses and static results. recovery_modal_model keeps that geometry, clears every
 * result list and rebuilds the results for RecoveryModal's mode numbers and the other record
 * numbers, using per-code values.
 */
#include "op2_fixture.hpp"

#include <cmath>
#include <vector>

namespace vorsk::test {
namespace {

using quillet::as_word;
using Model = quillet::ModalModel;

// Entry of one element: key, then words 1..n-1 from the value rule, with the
// structural words (point grids, system ids) put in afterwards.
std::vector<int32_t> element_entry(int code, int mode, const Model::ElementDef& e, int words) {
  std::vector<int32_t> w(static_cast<size_t>(words));
  // The key is 10 x id + 1, so element 203 gets the key 2031.
  w[0] = 10 * e.id + 1;
  for (int i = 1; i < words; ++i) w[static_cast<size_t>(i)] = as_word(SmallModal::element(code, mode, e.id, i));
  const bool energy = code == 32;
  // Energy records (code 32) are left as pure value words, without structural words.
  if (!energy && e.type == 2) {  // beam: 11 stations, grids at both ends
    // For beam stresses, 111 words give station = 10: words 1, 11, ..., 101 are zeroed, then word
    // 1 gets end A's grid and word 101 gets end B's grid. For forces, 100 words give station = 9,
    // and the grids go to words 1 and 91.
    const int station = (words - 1) / 11;
    for (int s = 0; s < 11; ++s) w[static_cast<size_t>(1 + s * station)] = 0;
    w[1] = e.nodes[0];
    w[static_cast<size_t>(1 + 10 * station)] = e.nodes[1];
  }
  // The hexa has 193 words = 4 + 21 x 9. Words 4, 25, ..., 172 hold 0 for the centre, then the
  // eight corner grids in order.
  if (!energy && e.type == 67) {  // hexa: cid, "GRID", node count, centre and 8 corners of 21 words
    w[1] = 0;
    w[2] = quillet::pack_text("GRID", 1)[0];
    w[3] = 8;
    for (int p = 0; p < 9; ++p) w[static_cast<size_t>(4 + 21 * p)] = p == 0 ? 0 : e.nodes[static_cast<size_t>(p - 1)];
  }
  return w;
}

int stress_words(int type) {
  switch (type) {
    // Types not listed here, such as spring type 11, get 2 words.
    case 33: case 74: return 17;
    case 34: return 16;
    case 2: return 111;
    case 1: return 5;
    case 67: return 193;
    default: return 2;  // spring
  }
}

int force_words(int type) {
  switch (type) {
    case 33: case 74: case 34: return 9;
    case 2: return 100;
    case 1: return 3;
    case 11: return 2;
    // The hexa (type 67) falls through to 0, and the callers then skip its force records.
    default: return 0;  // no forces
  }
}

Model::NodalRecord nodal_record(const Model& m, int kind, int number, float eigenvalue, bool all_grids) {
  Model::NodalRecord r;
  r.number = number;
  r.eigenvalue = eigenvalue;
  // Without all_grids, the last entry of m.grids is left out; in the small model that is grid 8.
  const size_t count = all_grids ? m.grids.size() : m.grids.size() - 1;
  for (size_t g = 0; g < count; ++g) {
    const int id = m.grids[g].id;
    r.grids.push_back(id);
    std::array<float, 6> v{};
    // Each component comes from SmallModal::nodal, keyed by kind, record number, grid id and
    // component.
    for (int c = 0; c < 6; ++c) v[static_cast<size_t>(c)] = SmallModal::nodal(kind, number, id, c);
    r.values.push_back(v);
  }
  return r;
}

}  // namespace

quillet::ModalModel small_modal_model(bool own_tables) {
  Model m;
  // Systems: 1 rotated rectangular (90 degrees about z, origin (1, 0, 0)),
  // 2 cylindrical about basic z, 3 spherical at (0, 0, 1).
  m.systems = {{1, 1, 0, {1, 0, 0, 1, 0, 1, 1, 1, 0}},
               {2, 2, 0, {0, 0, 0, 0, 0, 1, 1, 0, 0}},
               {3, 3, 0, {0, 0, 1, 0, 0, 2, 1, 0, 1}}};
  // Grids 7 and 8 are listed last, so grid 8 is the one dropped from mode 2's vectors.
  m.grids = {{1, 0, 0, 0, 0, 0},   {2, 0, 0, 1, 0, 0},   {3, 0, 0, 1, 1, 0},  {4, 0, 0, 0, 1, 0},
             {5, 0, 1, 2, 0, 0},   {6, 1, 2, 0, 2, 0},   {9, 0, 0, 0, 0, 1},  {10, 0, 0, 1, 0, 1},
             {11, 0, 0, 1, 1, 1},  {12, 0, 3, 0, 1, 1},  {7, 2, 3, 2, 90, 0}, {8, 3, 0, 1, 90, 0}};
  m.properties = {{1, 1, 1, -1, 0.1f}, {2, 2, 1, 2}, {3, 3, 1}, {4, 4, 1, -1, 0.5f}, {5, 5, 1}, {6, 6, 0, -1, 1000.0f}};
  m.elements = {{101, 33, 1, {1, 2, 3, 4}, 30.0f},
                {102, 74, 1, {2, 5, 3}, 0.0f, 1},
                {201, 34, 3, {4, 6}},
                {202, 1, 4, {1, 5}},
                {203, 2, 5, {3, 7}},
                {301, 67, 2, {1, 2, 3, 4, 9, 10, 11, 12}},
                {401, 11, 6, {5, 6}}};
  // MAT1: E, G, NU, RHO, A, TREF, GE, ST (tension limit), SC, SS, MCSID.
  std::vector<int32_t> mat1{1, as_word(2.1e11f), as_word(8.0e10f), as_word(0.3f), as_word(7850.0f), 0, 0, 0,
                            as_word(2.5e8f), as_word(2.0e8f), as_word(1.5e8f), 3};
  m.materials = {{1, 2, mat1}};
  for (int mode = 1; mode <= SmallModal::kModes; ++mode) {
    const float lambda = SmallModal::eigenvalue(mode);
    const float radians = std::sqrt(lambda);
    m.lama.push_back({static_cast<float>(mode), static_cast<float>(mode), lambda, radians,
                      radians / 6.2831853f, SmallModal::generalized_mass(mode),
                      lambda * SmallModal::generalized_mass(mode)});
    m.nodal[0].push_back(nodal_record(m, 0, mode, lambda, mode != 2));  // mode 2 lacks the last grid
    m.nodal[7].push_back(nodal_record(m, 7, mode, lambda, true));
    for (const auto& e : m.elements) {
      for (int code : {17, 22, 27, 32}) {
        // Code 27 (forces) uses force_words, code 32 (energy) always uses 4 words, and codes 17
        // and 22 (stress and strain) use stress_words; a size of 0 skips the record.
        const int words = code == 27 ? force_words(e.type) : code == 32 ? 4 : stress_words(e.type);
        if (words == 0) continue;
        Model::ElementRecord r{code, mode, lambda, e.type, words, element_entry(code, mode, e, words)};
        // One block per element type: merge with an existing block of the type.
        bool merged = false;
        // Elements of the same code, mode and type are merged into one block. All seven elements
        // here have distinct types, so in this model each one gets its own block.
        for (auto& other : m.element_results)
          if (other.code == code && other.mode == mode && other.element_type == e.type) {
            other.entries.insert(other.entries.end(), r.entries.begin(), r.entries.end());
            merged = true;
          }
        if (!merged) m.element_results.push_back(r);
      }
    }
    // Grid point forces: each node of the quad, then the applied load at grid 1.
    Model::GpfRecord g{12, mode, {}};
    for (int node : {1, 2, 3, 4}) {
      // Each node row has the key 10 x node + 1, the element id 101 (the quad) and the packed name
      // "QUAD4".
      g.entries.insert(g.entries.end(), {10 * node + 1, 101});
      const auto name = quillet::pack_text("QUAD4", 2);
      g.entries.insert(g.entries.end(), name.begin(), name.end());
      for (int c = 0; c < 6; ++c) g.entries.push_back(as_word(SmallModal::nodal(12, mode, node, c)));
    }
    // The load row uses the key 11 (grid 1) and element id 0. Its values are the negated grid-1
    // values, so the quad's grid-1 row and the load sum to zero.
    g.entries.insert(g.entries.end(), {11, 0});
    const auto load = quillet::pack_text("APP-LOAD", 2);
    g.entries.insert(g.entries.end(), load.begin(), load.end());
    for (int c = 0; c < 6; ++c) g.entries.push_back(as_word(-SmallModal::nodal(12, mode, 1, c)));
    m.gpf.push_back(g);
  }
  // Without own tables, the model ends with the per-mode results.
  if (!own_tables) return m;
  // One enforced motion, one force, one load set.
  m.connection_dofs = {SmallModal::kConnectionDof};
  m.loading_dofs = {SmallModal::kLoadingDof};
  m.loadset_labels = {SmallModal::kLoadSet};
  // Kinds 1, 4, 5, 8 and 11 are recorded under the connection DOF, kinds 2 and 9 under the loading
  // DOF, and kinds 3, 6 and 10 under the load set; each vector covers all grids.
  for (int kind : {1, 4, 5, 8, 11}) m.nodal[static_cast<size_t>(kind)].push_back(nodal_record(m, kind, SmallModal::kConnectionDof, 0.0f, true));
  for (int kind : {2, 9}) m.nodal[static_cast<size_t>(kind)].push_back(nodal_record(m, kind, SmallModal::kLoadingDof, 0.0f, true));
  for (int kind : {3, 6, 10}) m.nodal[static_cast<size_t>(kind)].push_back(nodal_record(m, kind, SmallModal::kLoadSet, 0.0f, true));
  m.effective_mass = {1.5, 2.5, 3.5};
  m.effective_mass_modes = SmallModal::kModes;
  // The static displacement (kind 37) and reaction (kind 38) are stored as record 1 over all
  // grids.
  m.static_displacement.push_back(nodal_record(m, 37, 1, 0.0f, true));
  m.static_reaction.push_back(nodal_record(m, 38, 1, 0.0f, true));
  return m;
}

quillet::ModalModel recovery_modal_model() {
  // Starts from the default small model to keep its systems, grids, elements and material; every
  // result list is cleared below before being rebuilt.
  Model m = small_modal_model();
  m.lama.clear();
  for (auto& kind : m.nodal) kind.clear();
  m.element_results.clear();
  m.gpf.clear();
  m.static_displacement.clear();
  m.static_reaction.clear();

  // Element results of one record number for a set of codes, one block per element type.
  auto add_elements = [&m](int number, float eigenvalue, std::initializer_list<int> codes) {
    for (const auto& e : m.elements) {
      for (int code : codes) {
        // Codes 17, 22, 27 and 32, with offsets 1 to 4, map through (code - 17) / 5 to families 0
        // to 3; for example, 26 gives 1 (strain) and 31 gives 2 (force). Codes from 40 up map to
        // code - 40.
        const int family = code >= 40 ? code - 40 : (code - 17) / 5;  // stress, strain, force, energy
        int words = family == 2 ? force_words(e.type) : family == 3 ? 4 : stress_words(e.type);
        if (e.type == 11 && family <= 1) words = 0;  // the spring has no stress or strain here
        if (words == 0) continue;
        // The layout comes from the family's plain code, so beam and hexa grid words are placed
        // exactly as in the mode records.
        const int plain = family == 0 ? 17 : family == 1 ? 22 : family == 2 ? 27 : 32;
        auto entry = element_entry(plain, number, e, words);
        // Values follow the record's own code; the structural words stay.
        for (int i = 1; i < words; ++i) {
          const float old = SmallModal::element(plain, number, e.id, i);
          if (entry[static_cast<size_t>(i)] == as_word(old)) {
            entry[static_cast<size_t>(i)] = as_word(SmallModal::element(code, number, e.id, i));
          }
        }
        bool merged = false;
        // Merges into an existing block of the same code, record number and element type, as the
        // small model does.
        for (auto& other : m.element_results)
          if (other.code == code && other.mode == number && other.element_type == e.type) {
            other.entries.insert(other.entries.end(), entry.begin(), entry.end());
            merged = true;
          }
        if (!merged) m.element_results.push_back({code, number, eigenvalue, e.type, words, entry});
      }
    }
  };
  // Grid point forces of the quad's four nodes for one record number.
  auto add_forces = [&m](int code, int number) {
    Model::GpfRecord g{code, number, {}};
    for (int node : {1, 2, 3, 4}) {
      // The element id comes from RecoveryModal::kQuad rather than a literal.
      g.entries.insert(g.entries.end(), {10 * node + 1, RecoveryModal::kQuad});
      const auto name = quillet::pack_text("QUAD4", 2);
      g.entries.insert(g.entries.end(), name.begin(), name.end());
      for (int c = 0; c < 6; ++c) g.entries.push_back(as_word(SmallModal::nodal(code, number, node, c)));
    }
    m.gpf.push_back(g);
  };

  for (int number : RecoveryModal::kModeNumbers) {
    const float lambda = SmallModal::eigenvalue(number);
    const float radians = std::sqrt(lambda);
    // The first column holds the mode number and the second counts rows 1, 2, ..., so the mode
    // numbers may skip values.
    m.lama.push_back({static_cast<float>(number), static_cast<float>(m.lama.size() + 1), lambda, radians,
                      radians / 6.2831853f, SmallModal::generalized_mass(number),
                      lambda * SmallModal::generalized_mass(number)});
    m.nodal[0].push_back(nodal_record(m, 0, number, lambda, true));
    m.nodal[7].push_back(nodal_record(m, 7, number, lambda, true));
    add_elements(number, lambda, {17, 22, 27, 32});
    add_forces(12, number);
  }
  struct Other {
    int number;
    std::initializer_list<int> kinds;
    int offset;  // element codes: 17 + offset, 22 + offset, 27 + offset
    int gpf;
  };
  // The connection DOF appears twice: with offset 1 (kinds 1 and 8, grid point force code 13) and
  // with offset 4 (kinds 4 and 11, code 16).
  const Other others[] = {{SmallModal::kConnectionDof, {1, 8}, 1, 13},
                          {SmallModal::kLoadingDof, {2, 9}, 2, 14},
                          {SmallModal::kLoadSet, {3, 10}, 3, 15},
                          {SmallModal::kConnectionDof, {4, 11}, 4, 16}};
  for (const Other& o : others) {
    for (int kind : o.kinds) m.nodal[static_cast<size_t>(kind)].push_back(nodal_record(m, kind, o.number, 0.0f, true));
    add_elements(o.number, 0.0f, {17 + o.offset, 22 + o.offset, 27 + o.offset});
    add_forces(o.gpf, o.number);
  }
  m.static_displacement.push_back(nodal_record(m, 37, 1, 0.0f, true));
  m.static_reaction.push_back(nodal_record(m, 38, 1, 0.0f, true));
  // Codes 40 to 43 add one more set of stress, strain, force and energy records under record 1.
  add_elements(1, 0.0f, {40, 41, 42, 43});
  return m;
}

int write_small_modal_file(const std::string& path, size_t chunk_words) {
  // A nonzero chunk_words is passed to the writer to split data records.
  return quillet::write_modal_file(path, small_modal_model(), chunk_words);
}

}  // namespace vorsk::test
