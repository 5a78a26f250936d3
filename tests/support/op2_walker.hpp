// A reader of OP2 files that knows NASTRAN's framing and a few of its blocks
// and takes every other block as the open readers of OP2 files do; shared by
// the tests of the files the library writes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vorsk::test {

// A reader that knows the framing of NASTRAN's OP2 files and the blocks of a
// normal-modes solution (geometry, LAMA, the result tables) and nothing else,
// as the open readers of OP2 files take a block whose name they do not know:
// as a matrix when trailer words 3 to 7 are not all 0 (its records columns
// of strings), else as pool records, each starting with a record code the
// reader must know. Fortran records (length, payload, length); a key is a
// record of one word. A block: key 2 and its name, keys -1 and 7 and the
// trailer, then records -2, -3, ... each as keys -r and 1, the record-type
// word (0 for a table record and for the end of a matrix), then length keys
// and data up to the next counter, until the keys -r, 1, 0 and 0 end it. A
// matrix column's strings: a key counting the value words, then a record of
// the first row and those words.
class NastranWalker {
 public:
  explicit NastranWalker(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
  }

  // The blocks the reader knows: it reads their table records.
  static bool known(std::string name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    for (const char* n : {"GEOM1", "GEOM2", "EPT", "MPT", "DYNAMICS", "LAMA", "OUGV1", "OQG1", "OUG1", "OES1X1",
                          "OSTR1X", "OEF1X", "ONRGY1", "OGPFB1"})
      if (name == n) return true;
    return false;
  }
  // Record codes of pool records the reader knows (matrices given by points,
  // element lists, fluid and radiation data).
  static bool known_code(const std::vector<int32_t>& words) {
    static constexpr std::array<std::array<int32_t, 3>, 8> kCodes = {{{114, 1, 120},
                                                                     {314, 3, 279},
                                                                     {414, 4, 284},
                                                                     {9614, 96, 0},
                                                                     {2509, 25, 418},
                                                                     {3014, 30, 244},
                                                                     {8602, 86, 421},
                                                                     {2014, 20, 243}}};
    if (words.size() < 3) return false;
    for (const auto& c : kCodes)
      if (words[0] == c[0] && words[1] == c[1] && words[2] == c[2]) return true;
    return false;
  }

  struct Block {
    std::string name;
    std::array<int32_t, 7> trailer{};
    bool matrix = false;
    std::vector<std::vector<int32_t>> records;  // after the header record; of a matrix: its columns' value words
  };
  std::string label;
  std::vector<Block> blocks;
  std::string fault;  // empty: the whole file walked

  bool walk() {
    // File header: date, tape code, label, keys -1 and 0.
    if (key() != 3 || record().size() != 3 || key() != 7) return fail("file header");
    const auto code = record();
    if (text(code) != "NASTRAN FORT TAPE ID CODE - ") return fail("tape code");
    if (key() != 2) return fail("label key");
    label = text(record());
    if (key() != -1 || key() != 0) return fail("end of the file header");
    for (;;) {
      const auto k = key();
      if (!k) return fail("end of the file");
      if (*k == 0) break;
      if (*k != 2) return fail("block name key");
      Block b;
      b.name = text(record());
      if (key() != -1 || key() != 7) return fail("trailer of " + b.name);
      const auto trailer = record();
      if (trailer.size() != 7) return fail("trailer of " + b.name);
      std::copy(trailer.begin(), trailer.end(), b.trailer.begin());
      const bool pool = std::all_of(trailer.begin() + 2, trailer.end(), [](int32_t w) { return w == 0; });
      b.matrix = !known(b.name) && !pool;
      if (b.matrix) {
        if (!matrix(b)) return false;
        blocks.push_back(std::move(b));
        continue;
      }
      for (int32_t counter = -2;; --counter) {
        if (key() != counter || key() != 1) return fail("record counter in " + b.name);
        const auto type = record();
        if (type.size() != 1 || type[0] != 0) return fail("record type in " + b.name);
        // Length keys and their data up to the next counter (or the end key).
        std::vector<int32_t> words;
        bool first = true;
        for (;;) {
          const auto n = peek_key();
          if (!n) return fail("record of " + b.name);
          if (*n <= 0) break;
          key();
          const auto data = record();
          if (data.size() != static_cast<size_t>(*n)) return fail("record length in " + b.name);
          words.insert(words.end(), data.begin(), data.end());
          first = false;
        }
        if (peek_key() == 0) {
          key();
          break;  // end of the block
        }
        // A counter right after the record type: a record without a length
        // key, which no reader can tell from the start of another record.
        if (first) return fail("empty record in " + b.name);
        if (counter != -2 && !known(b.name) && !known_code(words)) return fail("unknown record code in " + b.name);
        if (counter != -2) b.records.push_back(std::move(words));
      }
      blocks.push_back(std::move(b));
    }
    return at_ == bytes_.size() || fail("bytes after the end");
  }

 private:
  // A matrix after its trailer: the header record, then columns until a
  // record of type 0 and the end key. The trailer gives the columns, the
  // rows, the form and the type (1, 2 real single and double, 3, 4 complex).
  bool matrix(Block& b) {
    const int32_t columns = b.trailer[1], rows = b.trailer[2], form = b.trailer[3], type = b.trailer[4];
    static constexpr int32_t kForms[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 15};
    if (std::find(std::begin(kForms), std::end(kForms), form) == std::end(kForms) || type < 1 || type > 4)
      return fail("matrix form or type of " + b.name);
    if (key() != -2 || key() != 1 || record() != std::vector<int32_t>{0}) return fail("header of " + b.name);
    while (peek_key() > 0) {
      const auto n = key();
      if (record().size() != static_cast<size_t>(*n)) return fail("header of " + b.name);
    }
    const int32_t words_per_row = type == 1 ? 1 : type == 4 ? 4 : 2;
    for (int32_t counter = -3;; --counter) {
      if (key() != counter || key() != 1) return fail("column counter in " + b.name);
      const auto flag = record();
      if (flag.size() != 1) return fail("column flag in " + b.name);
      if (flag[0] == 0) {
        if (key() != 0) return fail("a table record in the matrix " + b.name);
        return true;
      }
      if (static_cast<int32_t>(b.records.size()) >= columns) return fail("more columns than the trailer says in " + b.name);
      std::vector<int32_t> values;
      for (;;) {
        const auto n = peek_key();
        if (!n) return fail("column of " + b.name);
        if (*n <= 0) break;
        key();
        const auto string = record();
        if (string.size() != static_cast<size_t>(*n) + 1 || *n % words_per_row != 0) return fail("string in " + b.name);
        if (string[0] < 1 || string[0] - 1 + *n / words_per_row > rows) return fail("rows outside the trailer's in " + b.name);
        values.insert(values.end(), string.begin() + 1, string.end());
      }
      b.records.push_back(std::move(values));
    }
  }

  bool fail(const std::string& what) {
    fault = what + " at byte " + std::to_string(at_);
    return false;
  }
  std::optional<std::vector<int32_t>> fortran() {
    int32_t n = 0, m = 0;
    if (at_ + 4 > bytes_.size()) return std::nullopt;
    std::memcpy(&n, bytes_.data() + at_, 4);
    if (n < 0 || n % 4 != 0 || at_ + 8 + static_cast<size_t>(n) > bytes_.size()) return std::nullopt;
    std::memcpy(&m, bytes_.data() + at_ + 4 + n, 4);
    if (m != n) return std::nullopt;
    std::vector<int32_t> words(static_cast<size_t>(n) / 4);
    std::memcpy(words.data(), bytes_.data() + at_ + 4, static_cast<size_t>(n));
    at_ += 8 + static_cast<size_t>(n);
    return words;
  }
  std::vector<int32_t> record() { return fortran().value_or(std::vector<int32_t>{}); }
  std::optional<int32_t> key() {
    const auto w = fortran();
    if (!w || w->size() != 1) return std::nullopt;
    return (*w)[0];
  }
  std::optional<int32_t> peek_key() {
    const size_t at = at_;
    const auto k = key();
    at_ = at;
    return k;
  }
  static std::string text(const std::vector<int32_t>& words) {
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
  }

  std::vector<char> bytes_;
  size_t at_ = 0;
};

}  // namespace vorsk::test
