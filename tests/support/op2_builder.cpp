/*
 * Assembles small OP2 files by queuing one closure per block and replaying the closures into a
 * quillet::Writer when write() runs. Each builder method captures its arguments by value and
 * returns the builder for chaining, so nothing reaches the disk until write(). write() opens the
 * file, sets the byte order, writes the header and then runs the blocks in the order they were
 * added. Table blocks share one shape: begin_table with a seven-word trailer, a first record
 * holding the name packed into two words, the data records, then end_table.
 */
#include "op2_builder.hpp"

#include <cmath>
#include <cstring>

#include "quillet/quillet.h"

namespace vorsk::test {

using quillet::as_word;

std::vector<int32_t> op2_ident(int approach, int table_code, int element_type, int mode, float eigenvalue,
                               int words_per_entry) {
  // Words after the first ten stay zero; word 5 holds the eigenvalue's float bits.
  std::vector<int32_t> w(146, 0);
  w[0] = approach;
  w[1] = table_code;
  w[2] = element_type;
  w[3] = 1;  // subcase
  w[4] = mode;
  w[5] = as_word(eigenvalue);
  w[8] = 1;  // real
  w[9] = words_per_entry;
  return w;
}

Op2Builder& Op2Builder::grids(const std::vector<int>& ids, const std::string& name) {
  blocks_.push_back([ids, name](quillet::Writer& w) {
    // The record key (4501, 45, 1) is followed by 8 words per grid.
    std::vector<int32_t> r{4501, 45, 1};
    for (int id : ids) {
      // The x coordinate is the id's float bits, so grid 7 sits at x = 7.0.
      const int32_t e[8] = {id, 0, as_word(static_cast<float>(id)), 0, 0, 0, 0, 0};
      r.insert(r.end(), e, e + 8);
    }
    w.begin_table(name, {101, 0, 0, 8, 0, 0, 0});
    w.record(quillet::pack_text(name, 2));
    w.record(r);
    w.end_table();
  });
  return *this;
}

Op2Builder& Op2Builder::table(const std::string& name, const std::vector<std::vector<int32_t>>& records,
                              const std::array<int32_t, 7>& trailer) {
  blocks_.push_back([name, records, trailer](quillet::Writer& w) {
    w.begin_table(name, trailer);
    w.record(quillet::pack_text(name, 2));
    for (const auto& r : records) w.record(r);
    w.end_table();
  });
  return *this;
}

Op2Builder& Op2Builder::eigenvalues(const std::vector<int>& modes, const std::string& name) {
  blocks_.push_back([modes, name](quillet::Writer& w) {
    std::vector<int32_t> rows;
    for (size_t i = 0; i < modes.size(); ++i) {
      // The eigenvalue is 100 x mode, so mode 4 gives lambda 400, omega 20 and about 3.183 Hz. The
      // second column is the row's 1-based position, not the mode number.
      const float lambda = 100.0f * static_cast<float>(modes[i]);
      const float radians = std::sqrt(lambda);
      rows.insert(rows.end(), {modes[i], static_cast<int32_t>(i + 1), as_word(lambda), as_word(radians),
                               as_word(radians / 6.2831853f), as_word(1.0f), as_word(lambda)});
    }
    // The trailer's second word holds the number of rows.
    w.begin_table(name, {101, static_cast<int32_t>(modes.size()), 0, 0, 0, 0, 0});
    w.record(quillet::pack_text(name, 2));
    w.record(op2_ident(21, 7, 0, 0, 0.0f, 7));
    w.record(rows);
    w.end_table();
  });
  return *this;
}

Op2Builder& Op2Builder::vectors(const std::string& name, const std::vector<int>& modes, const std::vector<int>& grids,
                                int approach, size_t chunk_words) {
  blocks_.push_back([=](quillet::Writer& w) {
    w.begin_table(name, {101, 0, 0, 0, 0, 0, 1});
    w.record(quillet::pack_text(name, 2));
    for (int mode : modes) {
      // The eigenvalue matches eigenvalues() (100 x mode). Each entry has 8 words: the key 10 x
      // grid + 1, the value 1, and six components.
      w.record(op2_ident(approach, 7, 0, mode, 100.0f * static_cast<float>(mode), 8));
      std::vector<int32_t> data;
      for (int g : grids) {
        // Grid 3 gets the key 31.
        data.insert(data.end(), {10 * g + 1, 1});
        for (int c = 0; c < 6; ++c) data.push_back(as_word(value(mode, g, c)));
      }
      // The chunk size applies only to the data record and is reset to 0 afterwards, so
      // identification records are never split.
      w.set_chunk_words(chunk_words);
      w.record(data);
      w.set_chunk_words(0);
    }
    w.end_table();
  });
  return *this;
}

Op2Builder& Op2Builder::energy(const std::string& name, int mode,
                               const std::vector<std::pair<int, float>>& elements) {
  blocks_.push_back([=](quillet::Writer& w) {
    w.begin_table(name, {101, 0, 0, 0, 0, 0, 1});
    w.record(quillet::pack_text(name, 2));
    w.record(op2_ident(21, 18, 1, mode, 100.0f * static_cast<float>(mode), 4));
    std::vector<int32_t> data;
    float total = 0.0f;
    for (const auto& [id, e] : elements) {
      // Each entry holds the key, the energy, 50.0 and half the energy, all stored as float bits.
      data.insert(data.end(), {10 * id + 1, as_word(e), as_word(50.0f), as_word(e / 2)});
      total += e;
    }
    // The summary line uses key 10^9 + 1 and carries the sum of all element energies.
    data.insert(data.end(), {10 * 100000000 + 1, as_word(total), as_word(100.0f), as_word(0.0f)});
    w.record(data);
    w.end_table();
  });
  return *this;
}

Op2Builder& Op2Builder::matrix(const std::string& name, bool double_precision, const std::vector<Column>& columns) {
  blocks_.push_back([=](quillet::Writer& w) {
    // Every matrix has 6 rows. The trailer holds the column count, the row count and a precision
    // word of 2 (double) or 1 (single).
    const int32_t rows = 6;
    w.begin_table(name, {101, static_cast<int32_t>(columns.size()), rows, 1, double_precision ? 2 : 1, 0, 0});
    std::vector<int32_t> header = quillet::pack_text(name, 2);
    header.insert(header.end(), {static_cast<int32_t>(columns.size()), rows});
    w.record(header);
    for (const Column& column : columns) {
      std::vector<std::pair<int32_t, std::vector<int32_t>>> strings;
      for (const auto& [row, values] : column) {
        std::vector<int32_t> words;
        for (double v : values) {
          if (double_precision) {
            int32_t two[2];
            // A double's 8 bytes are written as two words in memory order.
            std::memcpy(two, &v, 8);
            words.insert(words.end(), two, two + 2);
          } else {
            words.push_back(as_word(static_cast<float>(v)));
          }
        }
        strings.emplace_back(row, words);
      }
      w.matrix_column(strings);
    }
    w.end_table();
  });
  return *this;
}

int Op2Builder::write(const std::string& path) const {
  quillet::Writer w;
  // If opening fails, QUILLET_E_OPEN is returned before any block runs; if closing fails,
  // QUILLET_E_WRITE is returned.
  if (!w.open(path, false)) return QUILLET_E_OPEN;
  w.set_big_endian(big_);
  w.header("BUILT");
  for (const auto& block : blocks_) block(w);
  return w.close() ? 0 : QUILLET_E_WRITE;
}

}  // namespace vorsk::test
