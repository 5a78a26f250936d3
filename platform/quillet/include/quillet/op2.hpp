// quillet: the OP2 container (Fortran unformatted records of 32-bit words)
// and the model and result tables decoded from it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillet {

using Words = std::span<const int32_t>;

inline float as_float(int32_t word) {
  float value;
  static_assert(sizeof value == sizeof word);
  __builtin_memcpy(&value, &word, sizeof value);
  return value;
}
inline int32_t as_word(float value) {
  int32_t word;
  __builtin_memcpy(&word, &value, sizeof word);
  return word;
}
inline double as_double(int32_t low, int32_t high) {
  const int64_t bits = (static_cast<int64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low);
  double value;
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

// One record of a table: its record-type word and its data words.
struct Record {
  int64_t offset = 0;  // byte position of the record's marker in the file
  int32_t type = 0;    // record-type word (0 = table record, else a matrix column)
  Words words;         // empty for a deferred record (Container::words) and for a matrix column, except
                       // the columns that carry the records of the library's own blocks
  size_t size = 0;     // data words, also of a deferred record
  uint32_t deferred = 0;  // 1-based slot of a record copied on first use, 0 none
};

// One data block: name, trailer and records (record 0 is the header record).
struct Table {
  std::string name;  // blanks and NULs trimmed at both ends
  std::array<int32_t, 7> trailer{};
  int64_t offset = 0;      // byte position of the name's key
  int64_t end_offset = 0;  // byte position after the block
  bool matrix = false;     // holds matrix columns (walked and skipped)
  std::vector<Record> records;
};

// A parsed file. The file is mapped read-only; parsing reads the record
// markers and keys only. A record whose words lie in one Fortran record of a
// little-endian file is a view of the mapping; any other record (split over
// several Fortran records, or of a big-endian file) is copied to this
// machine's order: at parse time, or, for large records of result tables, on
// first use through words().
class Container {
 public:
  Container();
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  // Maps and parses a file; 0 or a QUILLET_E_ status (error_text() says what
  // failed and at which byte).
  int load(const std::string& path);
  // Parses bytes already in memory (copied).
  int parse(std::span<const char> bytes);

  bool big_endian() const { return big_endian_; }
  bool has_header() const { return has_header_; }
  const std::string& label() const { return label_; }
  const std::vector<Table>& tables() const { return tables_; }
  // Byte position after the last block (or after the file header): where
  // the end-of-file key lies, if the file has one.
  int64_t data_end() const { return data_end_; }
  // The words of a record, copying a deferred record on first use (once,
  // thread-safe). May throw std::bad_alloc.
  Words words(const Record& record) const;
  // Gives the memory of the whole pages of the mapping that lie within the
  // words back to the system (they are read from the file again when used).
  void release(Words words) const;
  // Maps the pages of the words at once (one call instead of a fault every
  // few pages) before they are read through.
  void populate(Words words) const;
  // Copies words [offset, offset + out.size()) of a record that is a view of
  // the mapping from the file itself, not through the mapping (the copy
  // leaves no pages of the mapping resident); false where the record is not
  // such a view or the file cannot be read, the caller then reads the
  // mapping.
  bool copy_words(Words record, size_t offset, std::span<int32_t> out) const;
  // Text of packed words (undoing the byte swap of a big-endian file).
  std::string text(Words words) const;
  // Raw bytes of the block as in the file (for copying blocks).
  std::vector<char> raw_block(const Table& table) const;
  const std::string& path() const { return path_; }
  // What the last failed load or parse found, with its byte position.
  const std::string& error_text() const { return error_; }

 private:
  struct Deferred;
  class Parser;
  int parse_mapping();
  const int32_t* file_words() const { return static_cast<const int32_t*>(base_); }
  const void* base_ = nullptr;  // the mapping (or the copied bytes)
  size_t bytes_ = 0;
  bool mapped_ = false;
  int fd_ = -1;  // the mapped file, kept open for copy_words
  std::unique_ptr<int32_t[]> copy_;  // parse(): the bytes
  std::vector<std::unique_ptr<int32_t[]>> owned_;  // records copied at parse time
  std::vector<std::pair<size_t, size_t>> chunks_;  // deferred records: (word position, count) in the file
  std::unique_ptr<Deferred[]> deferred_;
  mutable std::mutex deferred_mutex_;
  size_t deferred_count_ = 0;
  std::vector<Table> tables_;
  std::string label_;
  std::string path_;
  std::string error_;
  bool big_endian_ = false;
  bool has_header_ = false;
  int64_t data_end_ = 0;
};

// Writes a file in the same framing (little-endian, 32-bit words).
class Writer {
 public:
  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Creates (append false) or appends to a file; false on failure.
  bool open(const std::string& path, bool append);
  // Writes the end-of-file key (a second 0 key after the last block) and
  // closes the file.
  bool close();
  bool ok() const { return file_ != nullptr && ok_; }
  // Longest Fortran record of data (longer records are split); 0 = no limit.
  void set_chunk_words(size_t words) { chunk_words_ = words; }
  // The file header: date, the tape code, an 8-character label.
  void header(std::string_view label);
  void begin_table(std::string_view name, const std::array<int32_t, 7>& trailer);
  void record(Words words);  // one table record (record-type word 0)
  void end_table();
  // One matrix column as NASTRAN frames it: a record of type word 1, then per
  // string of consecutive terms a key counting the value words and a Fortran
  // record of the first row and the values (one word more than the key says).
  // No strings: an empty column.
  void matrix_column(const std::vector<std::pair<int32_t, std::vector<int32_t>>>& strings);
  // One record of the library's own blocks carried as a matrix column of
  // real single precision: the record's words are the column's rows 1 to n,
  // one string of them per Fortran record (split as table records are). No
  // words: an empty column.
  void column(Words words);
  // Raw bytes (a copied block).
  void raw(const std::vector<char>& bytes);
  // Writes numbers in big-endian order from now on (text stays in file order).
  void set_big_endian(bool big) { big_ = big; }

 private:
  void key(int32_t value);
  // One record of record-type word `type` (0: a table record, 1: a matrix
  // column whose Fortran records lead with their first row), split into
  // Fortran records of at most chunk_words_ words.
  void split_record(Words words, int32_t type);
  // `lead`: a word written before the words in the same Fortran record.
  void fortran(const int32_t* words, size_t count, bool text = false, const int32_t* lead = nullptr);
  std::FILE* file_ = nullptr;
  bool big_ = false;
  bool ok_ = true;
  size_t chunk_words_ = 0;
  int32_t counter_ = 0;
};

// A normal-modes model and its results, as the modal writer puts them into a
// file (the library's own dialect, FORMAT.md). Record kinds 0-11 are the
// nodal kinds; codes 12-16 grid point forces; 17-36 and 40-43 element results.
struct ModalModel {
  struct GridDef {
    int id;
    int cp;
    int cd;
    double x, y, z;  // in system cp
  };
  struct SystemDef {
    int id;
    int type;       // 1 rectangular, 2 cylindrical, 3 spherical
    int reference;  // system of the three points
    std::array<double, 9> points;  // origin, a point on z, a point in the xz plane
  };
  struct ElementDef {
    int id;
    int type;  // element type code (FORMAT.md)
    int property;
    std::vector<int> nodes;
    float theta = 0.0f;
    int mcid = -1;  // shells: material system; -1 uses theta
    // Bars and beams: orientation flag (-1 none written; 0 vector in basic,
    // 1 vector in the displacement system of end A, 2 grid G0) and vector or G0.
    int orientation_flag = -1;
    std::array<float, 3> orientation_vector{};
    int g0 = 0;
  };
  struct PropertyDef {
    int id;
    int kind;  // 1 PSHELL, 2 PSOLID, 3 PBAR, 4 PROD, 5 PBEAM, 6 PELAS
    int material;
    int cordm = -1;  // PSOLID
    float value = 0.0f;  // thickness, area or stiffness
  };
  struct MaterialDef {
    int id;
    int type;  // 2 MAT1, 3 MAT2, 7 MAT8
    std::vector<int32_t> words;  // the entry, material id first
  };
  struct NodalRecord {
    int number;  // mode number, DOF code or load-set label
    float eigenvalue = 0.0f;
    std::vector<int> grids;  // grids with values (may be a subset)
    std::vector<std::array<float, 6>> values;
  };
  struct ElementRecord {
    int code;
    int mode;
    float eigenvalue = 0.0f;
    int element_type;
    int words_per_entry;
    std::vector<int32_t> entries;  // with the key word 10 x id + 1
  };
  struct GpfRecord {
    int code;
    int mode;
    std::vector<int32_t> entries;  // 10 words an entry
  };

  std::string label = "XXXXXXXX";
  bool header = true;
  std::vector<GridDef> grids;
  std::vector<SystemDef> systems;
  std::vector<ElementDef> elements;
  std::vector<PropertyDef> properties;
  std::vector<MaterialDef> materials;
  std::vector<std::array<float, 7>> lama;  // empty: no LAMA table
  bool mass_normalised = true;
  std::array<std::vector<NodalRecord>, 12> nodal;
  std::vector<NodalRecord> static_displacement, static_reaction;
  std::vector<ElementRecord> element_results;
  std::vector<GpfRecord> gpf;
  std::vector<int> connection_dofs, loading_dofs, loadset_labels;
  std::vector<double> effective_mass;  // modes x connection modes, mode fastest
  int effective_mass_modes = 0;
};

// Writes the model; 0 or a QUILLET_E_ status. chunk_words > 0 splits long records.
int write_modal_file(const std::string& path, const ModalModel& model, size_t chunk_words = 0);

// Packs text into words of four characters, padded with blanks.
std::vector<int32_t> pack_text(std::string_view text, size_t words);

}  // namespace quillet
