// Writing: the modal file writer, copied blocks, and result blocks built
// entry by entry (identification records, entry codes, strides).
#include <algorithm>
#include <new>
#include <cstring>
#include <map>

#include "internal.hpp"
#include "korba/exception.hpp"
#include "korba/korba.h"

namespace quillet {
namespace {

// Copy-block codes and the tables they name (second: the alternate name).
struct BlockName {
  int code;
  const char* name;
  const char* alternate;
};
// Looked up by a linear scan in block_table_name. Each code appears once. Where both names are the
// same, as for 50 and 55, asking for the alternate gives the same table.
constexpr BlockName kBlocks[] = {
    {41, "GEOM2", "GEOM2S"},   {42, "GEOM3", "GEOM3S"}, {43, "GEOM4", "GEOM4S"}, {44, "EPT", "EPTS"},
    {45, "MPT", "MPTS"},       {46, "EQEXIN", "EQEXINS"}, {47, "BGPDT", "BGPDTS"}, {48, "CSTM", "CSTMS"},
    {49, "DYNAMICS", "DYNAMIC"}, {50, "CASECC", "CASECC"}, {51, "GEOM1", "GEOM1S"}, {52, "LAMA", "BLAMA"},
    {53, "GPL", "GPLS"},       {54, "GPDT", "GPDTS"},   {55, "DOFLIST", "DOFLIST"},
};

// Index 0 adds nothing. nodal_table, element_table and the grid point force names offset their
// index into this array so that each family starts at 0.
const char* const kSuffix[] = {"", "CT", "AT", "DA", "EA", "EF", "DL"};

// Kind 0 gives OUGV1, and kinds 1-6 give OUG plus a suffix (2 gives OUGAT). Kind 7 gives OQG1, and
// kinds from 8 up give OQG plus kSuffix[kind-7] (9 gives OQGAT). Kinds must stay below 14 to keep
// the index within the seven suffixes.
std::string nodal_table(int kind) {
  if (kind == 0) return "OUGV1";
  if (kind <= 6) return std::string("OUG") + kSuffix[kind];
  if (kind == 7) return "OQG1";
  return std::string("OQG") + kSuffix[kind - 7];
}

// Codes 40-43 map straight to the standard names. Codes 17-36 form four families of five: family
// is (code-17)/5 and j is the position within it. Position 0 takes the family's standard name; the
// others take base plus suffix. For example, 17 gives OES1X1 and 23 (family 1, j 1) gives OSTRCT.
std::string element_table(int code) {
  static const char* const bases[] = {"OES", "OSTR", "OEF", "ONRGY"};
  static const char* const standard[] = {"OES1X1", "OSTR1X", "OEF1X", "ONRGY1"};
  if (code >= 40 && code <= 43) return standard[code - 40];
  const int family = (code - 17) / 5, j = (code - 17) % 5;
  return j == 0 ? std::string(standard[family]) : std::string(bases[family]) + kSuffix[j];
}

// Uses the same family split as element_table. Families 0 and 1 give table code 5, family 2 gives
// 4 and family 3 gives 18. For example, 33 gives (33-17)/5 = 3, so 18, and 42 gives family 2, so
// 4.
int element_table_code(int code) {
  const int family = code >= 40 ? code - 40 : (code - 17) / 5;
  return family <= 1 ? 5 : family == 2 ? 4 : 18;
}

// Packs the table name into two words; this is the first record of every table written here.
std::vector<int32_t> name_record(const std::string& name) { return pack_text(name, 2); }

// Appends an identification record and its data to a table's record list.
using Pairs = std::map<std::string, std::vector<std::vector<int32_t>>>;

// std::map iterates by name, so order records each name on first use and tables are later written
// in first-use order. Each call appends two records, the 146 identification words and then the
// data, so a table's records alternate between identification and data.
void add_pair(Pairs& tables, std::vector<std::string>& order, const std::string& name,
              const std::array<int32_t, 146>& ident, std::vector<int32_t> data) {
  if (tables.find(name) == tables.end()) order.push_back(name);
  auto& records = tables[name];
  records.emplace_back(ident.begin(), ident.end());
  records.push_back(std::move(data));
}

// Builds the three-word key that opens each model-table record; 65535 three times closes the
// table.
std::vector<int32_t> keyed(int k1, int k2, int k3) { return {k1, k2, k3}; }

// Codes 22-26 are element_table's family 1 (the OSTR names) and 41 is that family's standard code.
// These get kStrainBits in word 11.
bool is_strain_code(int code) { return (code >= 22 && code <= 26) || code == 41; }

// Strain-energy identification words: 3 the total energy of the block
// (words 2 of its entries summed), 6-7 the element name, 14 the eigenvalue.
void energy_ident(std::array<int32_t, 146>& ident, int element_type, float eigenvalue,
                  const std::vector<int32_t>& entries, int words_per_entry) {
  // Sums in double. Starting at index 1 and stepping by words_per_entry reads word 2 of each
  // entry; with 4-word entries that is indexes 1, 5, 9 and so on.
  double total = 0.0;
  if (words_per_entry >= 2)
    for (size_t i = 1; i < entries.size(); i += static_cast<size_t>(words_per_entry)) total += as_float(entries[i]);
  // Overwrites the element type that make_ident stored in word 3.
  ident[2] = as_word(static_cast<float>(total));
  // Blanks words 6-7 first so that an unknown element type still leaves them blank. This also
  // clears the eigenvalue make_ident placed in word 6; it is stored in word 14 below.
  ident[5] = ident[6] = pack_text("", 1)[0];
  if (const char* name = result_element_name(element_type); name != nullptr) {
    const auto words = pack_text(name, 2);
    ident[5] = words[0];
    ident[6] = words[1];
  }
  ident[13] = as_word(eigenvalue);
}

}  // namespace

// Returns nullptr for unknown codes, which OP2_copy_data_block reports as an argument error.
const char* block_table_name(int code, bool alternate) {
  for (const BlockName& b : kBlocks)
    if (b.code == code) return alternate ? b.alternate : b.name;
  return nullptr;
}

// Indexes are zero-based, so ident[0] is word 1. Indexes 50-145 hold 96 blank words for the title,
// subtitle and label, and all other words are zero. Callers adjust single words afterwards, as
// LAMA, the strain bits and the energy identification do.
std::array<int32_t, 146> make_ident(int approach, int table_code, int element_type, int mode, float eigenvalue,
                                    int words_per_entry) {
  std::array<int32_t, 146> ident{};
  ident[0] = approach;
  ident[1] = table_code;
  ident[2] = element_type;
  ident[3] = 1;  // subcase
  ident[4] = mode;
  ident[5] = as_word(eigenvalue);
  ident[8] = 1;  // real
  ident[9] = words_per_entry;
  const auto blanks = pack_text("", 96);
  std::copy(blanks.begin(), blanks.end(), ident.begin() + 50);
  return ident;
}

// Writes the tables in a fixed order: GEOM1, GEOM2, EPT, MPT and DYNAMICS, then the data-dependent
// DOFLIST, LSLABEL and MEFFMASS, then LAMA, then the results in first-use order. It returns 0 or a
// QUILLET_E_ code.
int write_modal_file(const std::string& path, const ModalModel& m, size_t chunk_words) {
  Writer w;
  if (!w.open(path, false)) return QUILLET_E_OPEN;
  w.set_chunk_words(chunk_words);
  if (m.header) w.header(m.label);
  auto table = [&](const std::string& name, const std::array<int32_t, 7>& trailer,
                   const std::vector<std::vector<int32_t>>& records) {
    // Every table is begin, name record, data records, end.
    w.begin_table(name, trailer);
    const auto head = name_record(name);
    w.record(head);
    for (const auto& r : records) w.record(r);
    w.end_table();
  };
  // The library's own blocks: each record a column of a real single-precision
  // rectangular matrix (its words the rows from 1), so that a reader that
  // does not know the name reads a matrix. Trailer: the columns, the rows of
  // the longest, form 2, type 1, the most words of a column, the density;
  // header record: the name and 170, 170, as a matrix's.
  auto own_table = [&](const std::string& name, const std::vector<std::vector<int32_t>>& records) {
    // rows and columns start at 1 so the density divisor is never zero. Example: records of 3 and
    // 5 words give rows 5, words 8 and columns 2, so the density is 8*10000/(2*5) = 8000.
    size_t rows = 1, words = 0;
    for (const auto& r : records) {
      rows = std::max(rows, r.size());
      words += r.size();
    }
    const size_t columns = std::max<size_t>(records.size(), 1);
    const auto density = static_cast<int32_t>(static_cast<double>(words) * 10000.0 /
                                              (static_cast<double>(columns) * static_cast<double>(rows)));
    w.begin_table(name, {101, static_cast<int32_t>(records.size()), static_cast<int32_t>(rows), 2, 1,
                         static_cast<int32_t>(rows), density});
    auto head = name_record(name);
    head.insert(head.end(), {170, 170});
    w.record(head);
    // Data records go out as columns, not plain records, so that they read as a matrix.
    for (const auto& r : records) w.column(r);
    w.end_table();
  };
  // Model tables of keyed records close with the record 65535, 65535, 65535.
  auto model_table = [&](const std::string& name, const std::array<int32_t, 7>& trailer,
                         std::vector<std::vector<int32_t>> records) {
    // records is taken by value, so the terminator is appended to this copy only.
    records.push_back(keyed(65535, 65535, 65535));
    table(name, trailer, records);
  };

  // GEOM1: grids and coordinate systems.
  {
    std::vector<std::vector<int32_t>> records;
    if (!m.grids.empty()) {
      // Each grid takes 8 words: id, cp, x, y and z narrowed to float, cd, and two zeros.
      auto r = keyed(4501, 45, 1);
      for (const auto& g : m.grids) {
        const int32_t e[8] = {g.id, g.cp, as_word(static_cast<float>(g.x)), as_word(static_cast<float>(g.y)),
                              as_word(static_cast<float>(g.z)), g.cd, 0, 0};
        r.insert(r.end(), e, e + 8);
      }
      records.push_back(r);
    }
    // Row 0 of keys is never used, so keys can be indexed by system type 1-3. Each system adds id,
    // type, 2 and reference, followed by its points as floats.
    for (int type = 1; type <= 3; ++type) {
      static const int keys[4][3] = {{0, 0, 0}, {2101, 21, 8}, {2001, 20, 9}, {2201, 22, 10}};
      auto r = keyed(keys[type][0], keys[type][1], keys[type][2]);
      for (const auto& s : m.systems) {
        if (s.type != type) continue;
        r.insert(r.end(), {s.id, type, 2, s.reference});
        for (double p : s.points) r.push_back(as_word(static_cast<float>(p)));
      }
      // A record longer than its 3-word key holds at least one system; empty types are omitted.
      // GEOM1 is written even with no grids or systems, holding only the terminator.
      if (r.size() > 3) records.push_back(r);
    }
    model_table("GEOM1", {101, 0, 0, 8, 0, 0, 0}, records);
  }
  // GEOM2: one record per element type.
  {
    std::vector<std::vector<int32_t>> records;
    // Element types are kept in order of first appearance, and GEOM2's records follow that order.
    std::vector<int> types;
    for (const auto& e : m.elements)
      if (std::find(types.begin(), types.end(), e.type) == types.end()) types.push_back(e.type);
    for (int type : types) {
      const Connection* c = connection_for_type(type);
      // An element type with no connection layout aborts the whole write with QUILLET_E_TYPE.
      if (c == nullptr) return QUILLET_E_TYPE;
      auto r = keyed(c->k1, c->k2, c->k3);
      for (const auto& e : m.elements) {
        if (e.type != type) continue;
        // The entry has c->words zeroed words, and fields the layout does not place stay zero. A
        // negative pid or theta offset means the type has no such field.
        std::vector<int32_t> entry(static_cast<size_t>(c->words), 0);
        entry[0] = e.id;
        if (c->pid >= 0) entry[static_cast<size_t>(c->pid)] = e.property;
        // Nodes beyond c->grids are dropped, and missing nodes stay 0.
        for (size_t g = 0; g < e.nodes.size() && g < static_cast<size_t>(c->grids); ++g)
          entry[static_cast<size_t>(c->first_grid) + g] = e.nodes[g];
        // A non-negative mcid is stored as the coordinate-system id; otherwise theta is stored as
        // a float word.
        if (c->theta >= 0) entry[static_cast<size_t>(c->theta)] = e.mcid >= 0 ? e.mcid : as_word(e.theta);
        if (const BarWords* bar = bar_words(type); bar != nullptr && e.orientation_flag >= 0) {
          const auto at = static_cast<size_t>(bar->vector);
          entry[static_cast<size_t>(bar->flag)] = e.orientation_flag;
          // When the flag's low two bits equal 2, grid g0 goes in the vector's first word;
          // otherwise the three components are stored as floats.
          if ((e.orientation_flag & 3) == 2) {
            entry[at] = e.g0;
          } else {
            for (size_t k = 0; k < 3; ++k) entry[at + k] = as_word(e.orientation_vector[k]);
          }
        }
        r.insert(r.end(), entry.begin(), entry.end());
      }
      records.push_back(r);
    }
    model_table("GEOM2", {102, 0, 0, 0, 0, 0, 0}, records);
  }
  // EPT and MPT.
  {
    std::vector<std::vector<int32_t>> records;
    struct Kind {
      int k1, k2, k3;
      size_t words;
    };
    // Row 0 is unused so rows can be indexed by p.kind 1-6, and words is each kind's fixed entry
    // length. Kind 6 stores only id and value. Kind 2 stores cordm in word 3 and packed text in
    // word 7. The other kinds store material and then value.
    static const Kind kinds[] = {{0, 0, 0, 0},       {2302, 23, 283, 11}, {2402, 24, 281, 7}, {52, 20, 181, 19},
                                 {902, 9, 29, 6},    {5402, 54, 262, 197}, {302, 3, 46, 4}};
    for (int kind = 1; kind <= 6; ++kind) {
      auto r = keyed(kinds[kind].k1, kinds[kind].k2, kinds[kind].k3);
      for (const auto& p : m.properties) {
        if (p.kind != kind) continue;
        std::vector<int32_t> entry(kinds[kind].words, 0);
        entry[0] = p.id;
        if (kind == 6) {
          entry[1] = as_word(p.value);
        } else {
          entry[1] = p.material;
          entry[2] = kind == 2 ? p.cordm : as_word(p.value);
        }
        if (kind == 2) entry[6] = pack_text("SMEC", 1)[0];  // FCTN: structural mechanics
        r.insert(r.end(), entry.begin(), entry.end());
      }
      if (r.size() > 3) records.push_back(r);
    }
    model_table("EPT", {105, 0, 0, 0, 0, 0, 0}, records);
    // The same vector is reused for MPT.
    records.clear();
    // Only rows 2, 3 and 7 are used. Material words are appended exactly as given, with no padding
    // to an entry length.
    static const int mat_keys[8][3] = {{0}, {0}, {103, 1, 77}, {203, 2, 78}, {0}, {0}, {0}, {2503, 25, 288}};
    for (int type : {2, 3, 7}) {
      auto r = keyed(mat_keys[type][0], mat_keys[type][1], mat_keys[type][2]);
      for (const auto& mat : m.materials)
        if (mat.type == type) r.insert(r.end(), mat.words.begin(), mat.words.end());
      if (r.size() > 3) records.push_back(r);
    }
    model_table("MPT", {101, 0, 0, 0, 0, 0, 0}, records);
  }
  // DYNAMICS: the eigenvalue method with its normalisation.
  {
    // EIGRL: SID, V1, V2, ND, MSGLVL, MAXSET, SHFSCL, two flags, NORM
    // (one word), two zero words and 15 blank words.
    auto r = keyed(308, 8, 348);
    // ND is the number of records of nodal kind 0.
    const int32_t nd = static_cast<int32_t>(m.nodal[0].size());
    // These are SID 1, V1 and V2 zero, ND, three zeros and the two -1 flags.
    r.insert(r.end(), {1, 0, 0, nd, 0, 0, 0, -1, -1});
    r.push_back(pack_text(m.mass_normalised ? "MASS" : "MAX", 1)[0]);
    r.insert(r.end(), {0, 0});
    const auto blanks = pack_text("", 15);
    r.insert(r.end(), blanks.begin(), blanks.end());
    // DYNAMICS is always written, with this single record.
    model_table("DYNAMICS", {103, 0, 0, 0, 0, 0, 0}, {r});
  }
  // Own model tables, written only with data. DOFLIST: a column of the
  // connection codes and one of the loading codes (empty when there are none).
  if (!m.connection_dofs.empty() || !m.loading_dofs.empty())
    own_table("DOFLIST", {std::vector<int32_t>(m.connection_dofs.begin(), m.connection_dofs.end()),
                          std::vector<int32_t>(m.loading_dofs.begin(), m.loading_dofs.end())});
  if (!m.loadset_labels.empty())
    own_table("LSLABEL", {std::vector<int32_t>(m.loadset_labels.begin(), m.loadset_labels.end())});
  if (!m.effective_mass.empty() && m.effective_mass_modes > 0) {
    const int32_t modes = m.effective_mass_modes;
    // connections comes from integer division, so values past modes*connections are not written.
    // Each double is copied as its two 32-bit words in memory order. Example: 6 values and 2 modes
    // give 3 connections and a record of 2 + 12 words.
    const int32_t connections = static_cast<int32_t>(m.effective_mass.size() / static_cast<size_t>(modes));
    std::vector<int32_t> r{modes, connections};
    for (size_t i = 0; i < static_cast<size_t>(modes) * static_cast<size_t>(connections); ++i) {
      int32_t words[2];
      std::memcpy(words, &m.effective_mass[i], 8);
      r.insert(r.end(), words, words + 2);
    }
    own_table("MEFFMASS", {r});
  }
  // LAMA.
  if (!m.lama.empty()) {
    std::vector<int32_t> data;
    for (const auto& row : m.lama) {
      // The first two columns of each row are truncated to integers and the next five are stored
      // as floats. That makes 7 words per row, matching words_per_entry in the identification.
      data.push_back(static_cast<int32_t>(row[0]));
      data.push_back(static_cast<int32_t>(row[1]));
      for (size_t j = 2; j < 7; ++j) data.push_back(as_word(row[j]));
    }
    auto ident = make_ident(21, 6, 0, 0, 0.0f, 7);
    ident[3] = 0;  // no subcase
    ident[8] = 0;  // no format code: the columns are fixed
    // The trailer's second word is the row count.
    table("LAMA", {101, static_cast<int32_t>(m.lama.size()), 0, 0, 0, 0, 0},
          {std::vector<int32_t>(ident.begin(), ident.end()), data});
  }
  // Results: identification and data record pairs, grouped by table.
  Pairs pairs;
  std::vector<std::string> order;
  // Each entry is 10*grid+1 (grid 12 gives 121), then 1, then the values. Grids without a values
  // row are dropped. The identification states 8 words per entry, which matches values rows of six
  // floats.
  auto nodal_data = [](const ModalModel::NodalRecord& r) {
    std::vector<int32_t> data;
    data.reserve(r.grids.size() * 8);
    for (size_t g = 0; g < r.grids.size() && g < r.values.size(); ++g) {
      data.push_back(10 * r.grids[g] + 1);
      data.push_back(1);
      for (float v : r.values[g]) data.push_back(as_word(v));
    }
    return data;
  };
  // Kinds 7 and above (the OQG tables) get table code 3 and the others get 7, all with approach 21
  // and the record's eigenvalue.
  for (int kind = 0; kind < kKindCount; ++kind)
    for (const auto& r : m.nodal[static_cast<size_t>(kind)])
      add_pair(pairs, order, nodal_table(kind), make_ident(21, kind == 7 || kind >= 8 ? 3 : 7, 0, r.number, r.eigenvalue, 8),
               nodal_data(r));
  // Static results use approach 11 with eigenvalue 0.
  for (const auto& r : m.static_displacement)
    add_pair(pairs, order, "OUG1", make_ident(11, 1, 0, r.number, 0.0f, 8), nodal_data(r));
  // Static reactions in NASTRAN's constraint-force table, after the modes'
  // (as the static element results share the modes' tables): the reader
  // tells them by their approach code.
  for (const auto& r : m.static_reaction)
    add_pair(pairs, order, "OQG1", make_ident(11, 3, 0, r.number, 0.0f, 8), nodal_data(r));
  for (const auto& r : m.element_results) {
    // Only codes 17-36 and 40-43 are accepted; any other code aborts the write. Codes 40-43 use
    // approach 11 and the others use 21.
    if (!((r.code >= 17 && r.code <= 36) || (r.code >= 40 && r.code <= 43))) return QUILLET_E_TYPE;
    const int table_code = element_table_code(r.code);
    auto ident = make_ident(r.code >= 40 ? 11 : 21, table_code, r.element_type, r.mode, r.eigenvalue,
                            r.words_per_entry);
    if (is_strain_code(r.code)) ident[10] = kStrainBits;
    // Only family 3, table code 18, gets the energy identification words.
    if (table_code == 18) energy_ident(ident, r.element_type, r.eigenvalue, r.entries, r.words_per_entry);
    add_pair(pairs, order, element_table(r.code), ident, r.entries);
  }
  for (const auto& r : m.gpf) {
    // Code 12 gives OGPFB1, and codes 13-16 give OGPF plus kSuffix[1-4], so 14 gives OGPFAT. All
    // use table code 19 with 10 words per entry.
    if (r.code < 12 || r.code > 16) return QUILLET_E_TYPE;
    add_pair(pairs, order, r.code == 12 ? "OGPFB1" : std::string("OGPF") + kSuffix[r.code - 12],
             make_ident(21, 19, 0, r.mode, 0.0f, 10), r.entries);
  }
  // Tables go out in first-use order. Names that own_block accepts are written as matrices; the
  // rest are plain tables whose trailer ends in 1.
  for (const std::string& name : order) {
    if (own_block(name)) {
      own_table(name, pairs[name]);
    } else {
      table(name, {101, 0, 0, 0, 0, 0, 1}, pairs[name]);
    }
  }
  // The result of close decides the final status, so a late write error still surfaces.
  return w.close() ? 0 : QUILLET_E_WRITE;
}

}  // namespace quillet

// ---- result blocks written entry by entry ---------------------------------------

namespace {

using quillet::as_word;

// These entry codes carry a point-type word after the id, which is why their stride adds 2 rather
// than 1.
bool is_node_code(int code) { return code == 72 || code == 91 || code == 95 || code == 99; }

// Entry code 77 gets the fixed stride 4. Entry code 74 sets the strain bits and selects the OSTR1
// name.
constexpr int kEnergyCode = 77;
constexpr int kStrainCode = 74;

// Words 51-146 of an identification record: title, subtitle and label of 32
// words each. Text handed over ends at its first NUL; the file pads with
// blanks from there.
void pad_texts(std::vector<int32_t>& ident) {
  // Index 50 is word 51. Each of the three fields is 32 words, or 128 bytes, and is handled
  // separately. Once a NUL is found, the rest of that field becomes blanks; a field without a NUL
  // is left unchanged. For example, "ABC\0xyz" becomes "ABC" followed by 125 blanks.
  constexpr size_t kFirst = 50, kFieldWords = 32;
  for (size_t field = 0; field < 3; ++field) {
    char* text = reinterpret_cast<char*>(ident.data() + kFirst + field * kFieldWords);
    bool ended = false;
    for (size_t i = 0; i < kFieldWords * 4; ++i) {
      if (text[i] == '\0') ended = true;
      if (ended) text[i] = ' ';
    }
  }
}

// Values per entry of an entry code (before complex doubling).
int values_of(int code) {
  // Codes not listed give 0, which callers treat as an unknown entry code.
  switch (code) {
    case 72: case 73: case 74: case 76: return 6;
    case 75: return 8;
    case 77: case 90: return 1;
    case 91: case 95: case 99: return 6;
    case 92: case 96: case 100: return 7;
    case 93: case 97: case 101: return 8;
    case 94: case 98: case 102: return 6;
    default: return 0;
  }
}

// The caller passes ident[1] % 1000, which drops the 1000 that the 148-to-146 conversion adds for
// complex data. So 1005 gives 5, which is OES1, or OSTR1 for entry code 74.
std::string result_table_name(int table_code, int entry_code) {
  switch (table_code) {
    case 1: return "OUG1";
    case 7: return "OUGV1";
    case 10: return "OVG1";
    case 11: return "OAG1";
    case 5: return entry_code == 74 ? "OSTR1" : "OES1";
    case 4: return "OEF1";
    case 18: return "ONRGY1";
    case 65: return "OSTRENG";
    case 66: return "OEFNODE";
    default: return "OUNKNOWN";
  }
}

// Throws rather than returns, for the void entry points that have no status to give back.
[[noreturn]] void fail(int code, const char* text) { throw KBX::Error::Exception(code, text, __FILE__, __LINE__); }

// One entry of a result block from a buffer (word 0 the id, then the
// values), into `stride` zeroed words.
void map_entry(bool flag, int entry_code, int format_code, const int* buffer, int words_per_node, int stride,
               int* out) {
  // The id is stored as 10*id+1, so 57 gives 571. Node codes put the point type at index 1, so
  // their values start at index 2.
  const bool node = is_node_code(entry_code);
  out[0] = 10 * buffer[0] + 1;
  int at = 1;
  if (node) out[at++] = 1;  // point type: grid
  // flag false: one value (strength); true: the node's values.
  const int count = std::min(flag ? words_per_node : std::min(words_per_node, 1), stride - at);
  // Of the node codes only 72 is at most 77, so this branch applies to entry code 72 alone.
  // Example: a count of 12 gives 6 pairs, so buffer id, r1, i1, r2, i2 and so on yields r1-r6
  // followed by i1-i6. An odd count drops the last word.
  if (node && format_code > 1 && entry_code <= 77) {
    // Complex node entries: the buffer holds (real, imaginary) pairs; the
    // file takes the real parts and then the imaginary parts.
    const int pairs = count / 2;
    for (int i = 0; i < pairs; ++i) {
      out[at + i] = buffer[1 + 2 * i];
      out[at + pairs + i] = buffer[2 + 2 * i];
    }
    return;
  }
  for (int i = 0; i < count; ++i) out[at + i] = buffer[1 + i];
}

// Writes one result block: its name, identification record and entries.
void write_block(quillet_file_state& s, const int* ident146, int entry_code, quillet::Words entries) {
  // Copies the identification so pad_texts can rewrite the texts without touching the caller's
  // array.
  std::vector<int32_t> ident(ident146, ident146 + 146);
  pad_texts(ident);
  if (entry_code == kStrainCode) ident[10] = quillet::kStrainBits;
  quillet::Writer& w = *s.writer;
  const std::string name = result_table_name(ident[1] % 1000, entry_code);
  w.begin_table(name, {101, 0, 0, 0, 0, 0, 1});
  w.record(quillet::pack_text(name, 2));
  w.record(ident);
  w.record(entries);
  w.end_table();
  // The block is counted before the writer's state is checked, so a failed block still adds to
  // blocks_written.
  ++s.blocks_written;
  if (!w.ok()) fail(QUILLET_E_WRITE, "OP2 block write failed");
}

}  // namespace

extern "C" {

// Returns QUILLET_E_MODE when the state has no writer. A null text writes an empty header.
int OP2_write_file_header(OP2_file_control_s* control, const char* text) {
  return quillet::guarded([&]() -> int {
    if (control == nullptr || control->state == nullptr) return QUILLET_E_ARGUMENT;
    if (!control->state->writer) return QUILLET_E_MODE;
    control->state->writer->header(text != nullptr ? text : "");
    return control->state->writer->ok() ? 0 : QUILLET_E_WRITE;
  });
}

// The table is found under either of its names. A big-endian source is refused because its bytes
// are copied unchanged, and an empty raw block is reported as QUILLET_E_OPEN.
int OP2_copy_data_block(OP2_file_control_s* source, OP2_file_control_s* output, int code) {
  return quillet::guarded([&]() -> int {
    if (source == nullptr || source->state == nullptr || !source->state->data || output == nullptr ||
        output->state == nullptr)
      return QUILLET_E_ARGUMENT;
    if (!output->state->writer) return QUILLET_E_MODE;
    const quillet::FileData& d = *source->state->data;
    const char* name = quillet::block_table_name(code, false);
    if (name == nullptr) return QUILLET_E_ARGUMENT;
    const quillet::Table* t = d.find_table({name, quillet::block_table_name(code, true)});
    if (t == nullptr) return QUILLET_E_NO_RECORDS;
    if (d.file.big_endian()) return QUILLET_E_FORMAT;  // copied byte for byte into a little-endian file
    const std::vector<char> bytes = d.file.raw_block(*t);
    if (bytes.empty()) return QUILLET_E_OPEN;
    output->state->writer->raw(bytes);
    return output->state->writer->ok() ? 0 : QUILLET_E_WRITE;
  });
}

// Word 1 becomes the device part of word 1 after conversion, so approach 1 gives 12. The 96 blanks
// at index 52 move down to index 50, the text area of the 146-word record.
void OP2_init_virtual_IDENT148(OP2_virtual_IDENT148_s* ident) {
  if (ident == nullptr) return;
  std::memset(ident, 0, sizeof *ident);
  ident->words[1] = 2;
  const auto blanks = quillet::pack_text("", 96);
  std::copy(blanks.begin(), blanks.end(), ident->words + 52);
}

// The first four of the 148 words fold into two. 10*approach+device forms the first word, and
// table code + 1000*complex flag forms the second, so w[2]=5 and w[3]=1 give 1005. Words 5-148
// shift down two places.
void OP2_convert_IDENT148_to_IDENT146(const OP2_virtual_IDENT148_s* ident148, int* ident146) {
  if (ident148 == nullptr || ident146 == nullptr) return;
  const int* w = ident148->words;
  ident146[0] = 10 * w[0] + w[1];     // approach code and device
  ident146[1] = w[2] + 1000 * w[3];   // table code; 1000 for complex data
  for (int i = 4; i < 148; ++i) ident146[i - 2] = w[i];
}

// Discards any partly collected single-entry block without writing it and resets the entry code.
int OP2_init_wv_dtblk_write_param(OP2_file_control_s* output) {
  return quillet::guarded([&]() -> int {
    if (output == nullptr || output->state == nullptr) return QUILLET_E_ARGUMENT;
    if (!output->state->writer) return QUILLET_E_MODE;
    quillet_file_state& s = *output->state;
    s.block_ident.clear();
    s.block_entries.clear();
    s.block_count = 0;
    s.block_entry_code = 0;
    return 0;
  });
}

// Groups ids by element type in order of first appearance, keeping each group's ids in input
// order. For duplicate entry ids, emplace keeps the first type. An id with no entry sets
// QUILLET_E_NOT_FOUND but grouping continues, and that status is returned along with any groups.
// Example: entries 1:A, 2:B, 3:A and ids 1, 2, 3 give A[1,3] and B[2].
int OP2_reorder_ele_label_by_type(const OP2_ele_info_s* entries, int entry_count, int id_count, const int* ids,
                                  int* group_count, OP2_ele_group_s** groups) {
  return quillet::guarded([&]() -> int {
    if (group_count == nullptr || groups == nullptr || entry_count < 0 || id_count < 0 ||
        (entry_count > 0 && entries == nullptr) || (id_count > 0 && ids == nullptr))
      return QUILLET_E_ARGUMENT;
    *group_count = 0;
    *groups = nullptr;
    std::unordered_map<int, int> type_of;
    for (int i = 0; i < entry_count; ++i) type_of.emplace(entries[i].id, entries[i].type);
    std::vector<std::pair<int, std::vector<int>>> found;
    int status = 0;
    for (int i = 0; i < id_count; ++i) {
      const auto it = type_of.find(ids[i]);
      if (it == type_of.end()) {
        status = QUILLET_E_NOT_FOUND;
        continue;
      }
      auto g = std::find_if(found.begin(), found.end(), [&](const auto& p) { return p.first == it->second; });
      if (g == found.end()) g = found.insert(found.end(), {it->second, {}});
      g->second.push_back(ids[i]);
    }
    // When nothing matched, nothing is allocated and the outputs stay 0 and null.
    if (found.empty()) return status;
    auto* out = static_cast<OP2_ele_group_s*>(SM_calloc(found.size(), sizeof(OP2_ele_group_s)));
    if (out == nullptr) return QUILLET_E_MEMORY;
    for (size_t g = 0; g < found.size(); ++g) {
      out[g].type = found[g].first;
      out[g].count = static_cast<int>(found[g].second.size());
      out[g].ids = static_cast<int*>(SM_alloc(found[g].second.size() * sizeof(int)));
      if (out[g].ids == nullptr) {
        // Frees the g groups already filled together with the array itself.
        OP2_free_ele_groups(out, static_cast<int>(g));
        return QUILLET_E_MEMORY;
      }
      std::memcpy(out[g].ids, found[g].second.data(), found[g].second.size() * sizeof(int));
    }
    *groups = out;
    *group_count = static_cast<int>(found.size());
    return status;
  });
}

void OP2_free_ele_groups(OP2_ele_group_s* groups, int group_count) {
  if (groups == nullptr) return;
  for (int g = 0; g < group_count; ++g) SM_free(groups[g].ids);
  SM_free(groups);
}

// The stride is the values (doubled for codes up to 77 when format_code exceeds 1) plus 2 for node
// codes or 1 for element codes. Element code 92 gives 7+1 = 8, and complex code 72 gives 12+2 =
// 14. Element codes also need a known element type.
int OP2_ask_entry_data_stride(int entry_code, int element_type, int format_code, int* stride) {
  return quillet::guarded([&]() -> int {
    if (stride == nullptr) return QUILLET_E_ARGUMENT;
    int values = values_of(entry_code);
    if (values == 0) return QUILLET_E_TYPE;
    const bool node = is_node_code(entry_code);
    if (!node && quillet::element_type(element_type) == nullptr) return QUILLET_E_TYPE;
    if (entry_code <= 77 && format_code > 1) values *= 2;  // complex pairs
    *stride = values + (node ? 2 : 1);
    if (entry_code == kEnergyCode) *stride = 4;  // id, energy, percent, density
    return 0;
  });
}

int OP2_ask_elem_type_struct(int element_type, const char* unused, char name[8]) {
  return quillet::guarded([&]() -> int {
    (void)unused;
    if (name == nullptr) return QUILLET_E_ARGUMENT;
    const char* spelt = quillet::result_element_name(element_type);
    if (spelt == nullptr) return QUILLET_E_TYPE;
    // The name is padded with blanks to 8 characters and is not NUL-terminated. Longer names are
    // cut at 8.
    std::memset(name, ' ', 8);
    std::memcpy(name, spelt, std::min<size_t>(8, std::strlen(spelt)));
    return 0;
  });
}

int OP2_entry_data_mapping(bool flag, int component, int entry_code, int element_type, int format_code,
                           const int* buffer, int words_per_node, OP2_entry_union_s* entry, int* stride) {
  return quillet::guarded([&]() -> int {
    (void)component;
    if (buffer == nullptr || entry == nullptr || stride == nullptr || words_per_node < 0) return QUILLET_E_ARGUMENT;
    if (const int status = OP2_ask_entry_data_stride(entry_code, element_type, format_code, stride); status != 0)
      return status;
    // The stride is stored even when it is then refused for exceeding the entry union.
    if (*stride > static_cast<int>(sizeof entry->words / sizeof entry->words[0])) return QUILLET_E_ARGUMENT;
    std::memset(entry, 0, sizeof *entry);
    map_entry(flag, entry_code, format_code, buffer, words_per_node, *stride, entry->words);
    return 0;
  });
}

int OP2_entry_data_mapping_block(bool flag, int entry_code, int element_type, int format_code, const int* buffers,
                                 int words_per_node, int count, int* words, int* stride) {
  return quillet::guarded([&]() -> int {
    if (buffers == nullptr || words == nullptr || stride == nullptr || words_per_node < 0 || count < 0)
      return QUILLET_E_ARGUMENT;
    if (const int status = OP2_ask_entry_data_stride(entry_code, element_type, format_code, stride); status != 0)
      return status;
    // Each input buffer is 1+words_per_node ints and each output entry is stride ints, so words
    // must hold count*stride ints. Example: words_per_node 6 and count 3 read 21 ints.
    const size_t s = static_cast<size_t>(*stride), b = 1 + static_cast<size_t>(words_per_node);
    for (size_t e = 0; e < static_cast<size_t>(count); ++e) {
      int* out = words + e * s;
      std::fill_n(out, s, 0);
      map_entry(flag, entry_code, format_code, buffers + e * b, words_per_node, *stride, out);
    }
    return 0;
  });
}

// Collects entries until group_entries have arrived, then writes them as one block under the
// identification and entry code given with the group's first entry; identifications passed later
// are ignored. Word 10 of the identification (ident146[9]) gives the words taken from each entry.
// Errors are thrown, not returned.
void OP2_write_wv_dtblk_via_entry(OP2_file_control_s* output, int entry_code, const int* ident146,
                                  const int* header_words, int reserved, const OP2_entry_union_s* entry,
                                  int group_entries, int total_entries) {
  (void)header_words;
  (void)reserved;
  (void)total_entries;
  if (output == nullptr || output->state == nullptr || !output->state->writer || ident146 == nullptr ||
      entry == nullptr || group_entries < 1)
    fail(QUILLET_E_ARGUMENT, "OP2 block write: missing output, header or entry");
  // Memory that runs out is reported as the other write failures are.
  try {
    quillet_file_state& s = *output->state;
    const int stride = ident146[9];
    if (stride < 2 || stride > static_cast<int>(sizeof entry->words / sizeof entry->words[0]) ||
        values_of(entry_code) == 0)
      fail(QUILLET_E_ARGUMENT, "OP2 block write: bad entry code or words per entry");
    // A count of zero means this call starts a new group.
    if (s.block_count == 0) {
      s.block_ident.assign(ident146, ident146 + 146);
      s.block_entry_code = entry_code;
      s.block_entries.clear();
    }
    s.block_entries.insert(s.block_entries.end(), entry->words, entry->words + stride);
    // The group_entries passed on the current call decides when the group is complete.
    if (++s.block_count < group_entries) return;
    write_block(s, s.block_ident.data(), s.block_entry_code, s.block_entries);
    s.block_count = 0;
    s.block_entries.clear();
  } catch (const std::bad_alloc&) {
    fail(QUILLET_E_MEMORY, "OP2 block write: out of memory");
  }
}

void OP2_write_wv_dtblk_block(OP2_file_control_s* output, int entry_code, const int* ident146,
                              const int* header_words, int reserved, const int* words, int entries,
                              int total_entries) {
  (void)header_words;
  (void)reserved;
  (void)total_entries;
  if (output == nullptr || output->state == nullptr || !output->state->writer || ident146 == nullptr ||
      words == nullptr || entries < 1)
    fail(QUILLET_E_ARGUMENT, "OP2 block write: missing output, header or entries");
  quillet_file_state& s = *output->state;
  // Refused while a single-entry group is partly collected, so the two ways of writing never
  // interleave.
  if (s.block_count != 0) fail(QUILLET_E_ARGUMENT, "OP2 block write: a block of single entries is open");
  const int stride = ident146[9];
  // Unlike the single-entry path, there is no upper bound on the stride here, since no entry union
  // is involved; entries*stride words are read from words.
  if (stride < 2 || values_of(entry_code) == 0)
    fail(QUILLET_E_ARGUMENT, "OP2 block write: bad entry code or words per entry");
  try {
    write_block(s, ident146, entry_code,
                quillet::Words(words, static_cast<size_t>(entries) * static_cast<size_t>(stride)));
  } catch (const std::bad_alloc&) {
    fail(QUILLET_E_MEMORY, "OP2 block write: out of memory");
  }
}

}  // extern "C"
