// Small OP2 files in the framing NASTRAN writes, assembled through the
// library's writer block by block: grids, eigenvalue tables, eigenvector
// tables under any name, energy tables, matrix blocks; in either byte order.
// Used to show, one file each, the faults of real files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quillet/op2.hpp"

namespace vorsk::test {

class Op2Builder {
 public:
  explicit Op2Builder(bool big_endian = false) : big_(big_endian) {}

  // Value of component c (0-5) of a grid in a mode of an eigenvector table.
  static float value(int mode, int grid, int component) {
    return static_cast<float>(mode * 1000 + grid) + 0.125f * static_cast<float>(component + 1);
  }

  // A GRID record (grid at x = id) in a block of that name.
  Op2Builder& grids(const std::vector<int>& ids, const std::string& name = "GEOM1");
  // An eigenvalue table (LAMA or BLAMA): one row a mode, eigenvalue 100 x mode.
  Op2Builder& eigenvalues(const std::vector<int>& modes, const std::string& name = "LAMA");
  // An eigenvector table: per mode an identification record (table code 7,
  // the approach code given) and the grids' entries; chunk_words > 0 splits
  // the data records.
  Op2Builder& vectors(const std::string& name, const std::vector<int>& modes, const std::vector<int>& grids,
                      int approach = 21, size_t chunk_words = 0);
  // An energy table (table code 18) of one mode: (element, energy) entries of
  // element type 1, with the summary line (id 100000000) after them.
  Op2Builder& energy(const std::string& name, int mode, const std::vector<std::pair<int, float>>& elements);
  // A matrix block: per column, strings of (first row, values); an empty
  // column has no strings. Values in single or double precision.
  using Column = std::vector<std::pair<int, std::vector<double>>>;
  Op2Builder& matrix(const std::string& name, bool double_precision, const std::vector<Column>& columns);

  // A table block of the given records after its header record (the name).
  Op2Builder& table(const std::string& name, const std::vector<std::vector<int32_t>>& records,
                    const std::array<int32_t, 7>& trailer = {101, 0, 0, 0, 0, 0, 0});

  // Writes the file: the file header, then the blocks in the order added.
  int write(const std::string& path) const;

 private:
  bool big_;
  std::vector<std::function<void(quillet::Writer&)>> blocks_;
};

// The 146 words of an identification record.
std::vector<int32_t> op2_ident(int approach, int table_code, int element_type, int mode, float eigenvalue,
                               int words_per_entry);

}  // namespace vorsk::test
