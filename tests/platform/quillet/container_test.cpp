// A file assembled byte by byte in this test (not through the writer), in
// both byte orders: header with a 6-word record, an unknown table, a split
// data record, an empty record; and the faults a damaged file can have.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "korba/korba.h"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "test_host.hpp"

namespace {

struct ControlDeleter {
  void operator()(OP2_file_control_s* c) const { OP2_close_output2_file(c); }
};
using Control = std::unique_ptr<OP2_file_control_s, ControlDeleter>;

// Bytes of a file: Fortran records of 32-bit words in either byte order.
class Bytes {
 public:
  explicit Bytes(bool big) : big_(big) {}
  void word(uint32_t w) {
    if (big_) w = __builtin_bswap32(w);
    const char* p = reinterpret_cast<const char*>(&w);
    bytes.insert(bytes.end(), p, p + 4);
  }
  void text_word(const char* four) { bytes.insert(bytes.end(), four, four + 4); }  // characters in file order
  void record(std::initializer_list<uint32_t> words) {
    word(static_cast<uint32_t>(4 * words.size()));
    for (uint32_t w : words) word(w);
    word(static_cast<uint32_t>(4 * words.size()));
  }
  void text(const std::string& padded) {  // a record of text
    word(static_cast<uint32_t>(padded.size()));
    for (size_t i = 0; i < padded.size(); i += 4) text_word(padded.c_str() + i);
    word(static_cast<uint32_t>(padded.size()));
  }
  void key(int32_t k) { record({static_cast<uint32_t>(k)}); }
  std::vector<char> bytes;

 private:
  bool big_;
};

uint32_t f(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

std::vector<char> hand_made(bool big) {
  Bytes b(big);
  // Header: date, tape code, label, a 6-word record, end.
  b.key(3);
  b.record({12, 14, 26});
  b.key(7);
  b.text("NASTRAN FORT TAPE ID CODE - ");
  b.key(2);
  b.text("HANDMADE");
  b.key(6);
  b.record({1, 2, 3, 4, 5, 6});
  b.key(-1);
  b.key(0);
  // GEOM1 with one GRID record (grids 5 and 9).
  b.key(2);
  b.text("GEOM1   ");
  b.key(-1);
  b.key(7);
  b.record({101, 0, 0, 8, 0, 0, 0});
  b.key(-2);
  b.key(1);
  b.key(0);
  b.key(2);
  b.text("GEOM1   ");
  b.key(-3);
  b.key(1);
  b.key(0);
  b.key(19);
  b.record({4501, 45, 1, 5, 0, f(1), f(2), f(3), 0, 0, 0, 9, 0, f(4), f(5), f(6), 0, 0, 0});
  b.key(-4);
  b.key(1);
  b.key(0);
  b.key(0);
  // An unknown table with a 6-word record after its name.
  b.key(2);
  b.text("XYZZY   ");
  b.key(6);
  b.record({0, 0, 0, 0, 0, 0});
  b.key(-1);
  b.key(7);
  b.record({101, 1, 2, 3, 4, 5, 6});
  b.key(-2);
  b.key(1);
  b.key(0);
  b.key(3);
  b.record({7, 7, 7});
  b.key(-3);
  b.key(1);
  b.key(0);
  b.key(0);
  // Eigenvectors: identification record, then the data split over two
  // Fortran records, then an empty record.
  b.key(2);
  b.text("BOUGV1  ");
  b.key(-1);
  b.key(7);
  b.record({101, 0, 0, 0, 0, 0, 1});
  b.key(-2);
  b.key(1);
  b.key(0);
  b.key(2);
  b.text("BOUGV1  ");
  b.key(-3);
  b.key(1);
  b.key(0);
  b.key(146);
  {
    std::vector<uint32_t> ident(146, 0);
    ident[0] = 21;  // real eigenvalues, device 1
    ident[1] = 7;   // eigenvector
    ident[3] = 1;
    ident[4] = 4;  // mode 4
    ident[5] = f(-25.0f);
    ident[8] = 1;
    ident[9] = 8;
    b.word(146 * 4);
    for (uint32_t w : ident) b.word(w);
    b.word(146 * 4);
  }
  b.key(-4);
  b.key(1);
  b.key(0);
  b.key(5);
  b.record({91, 1, f(0.5f), f(-1.5f), f(2.5f)});
  b.key(3);
  b.record({f(3.5f), f(4.5f), f(5.5f)});
  b.key(-5);
  b.key(1);
  b.key(0);
  b.key(-6);
  b.key(1);
  b.key(0);
  b.key(0);
  // EIGRL with MASS normalisation (blank NORM means MASS too).
  b.key(2);
  b.text("DYNAMICS");
  b.key(-1);
  b.key(7);
  b.record({103, 0, 0, 0, 0, 0, 0});
  b.key(-2);
  b.key(1);
  b.key(0);
  b.key(2);
  b.text("DYNAMICS");
  b.key(-3);
  b.key(1);
  b.key(0);
  b.key(5);
  b.record({308, 8, 348, 1, 0});
  b.key(-4);
  b.key(1);
  b.key(0);
  b.key(0);
  return b.bytes;
}

class HandMade : public ::testing::TestWithParam<bool> {
 protected:
  std::string write(const std::vector<char>& bytes, const std::string& name = "hand.op2") {
    const std::string path = scratch.file(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  vorsk::test::ScratchDir scratch;
};

TEST_P(HandMade, ReadsTablesRecordsAndValues) {
  const std::string path = write(hand_made(GetParam()));
  quillet::Container file;
  ASSERT_EQ(file.load(path), 0);
  EXPECT_EQ(file.big_endian(), GetParam());
  EXPECT_TRUE(file.has_header());
  EXPECT_EQ(file.label(), "HANDMADE");
  ASSERT_EQ(file.tables().size(), 4u);
  EXPECT_EQ(file.tables()[1].name, "XYZZY");
  EXPECT_EQ(file.tables()[1].trailer[6], 6);
  const quillet::Table& vectors = file.tables()[2];
  ASSERT_EQ(vectors.records.size(), 5u);  // header, identification, data, empty, closing
  EXPECT_EQ(vectors.records[2].words.size(), 8u);  // the split record joined
  EXPECT_TRUE(vectors.records[3].words.empty());

  OP2_file_control_s* c = nullptr;
  ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0);
  Control owned(c);
  EXPECT_EQ(c->byte_order, GetParam() ? 1 : 0);
  EXPECT_EQ(OP2_ask_modes_count(c, 0), 1);
  EXPECT_EQ(c->mode_numbers[0], 4);
  float v[6];
  ASSERT_EQ(OP2_read_nodal_results(c, 1, 0, 1, v), 0);  // grid 9 is list position 1
  const float expected[6] = {0.5f, -1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], expected[i]);
  EXPECT_EQ(OP2_read_nodal_results(c, 0, 0, 1, v), QUILLET_E_NO_VALUE);  // grid 5 has no value
  EXPECT_NEAR(c->grid_geometry->nodes[1].z, 6.0f, 0.0f);
  // A negative eigenvalue: the frequency of its magnitude, never NaN.
  float* lama = nullptr;
  int count = 0;
  ASSERT_EQ(OP2_read_LAMA_set(c, &lama, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(lama[2], -25.0f);
  EXPECT_FLOAT_EQ(lama[3], 5.0f);
  EXPECT_FLOAT_EQ(lama[4], 5.0f / 6.2831853f);
  EXPECT_EQ(lama[5], 1.0f);
  SM_free(lama);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, HandMade, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST_F(HandMade, DamagedFilesGiveAClearStatus) {
  const std::vector<char> good = hand_made(false);
  auto with = [&](auto change) {
    std::vector<char> b = good;
    change(b);
    return b;
  };
  auto put = [](std::vector<char>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
  // A fault past the first record is damage to an OP2 file, not "not an OP2
  // file"; the error text names what failed and the byte where.
  struct Case {
    const char* what;
    std::vector<char> bytes;
    int status;
    const char* text;
  } cases[] = {
      {"empty", {}, QUILLET_E_FORMAT, "too short"},
      {"odd length", with([](auto& b) { b.pop_back(); }), QUILLET_E_TRUNCATED, "not a whole number of words"},
      {"cut in a record", with([](auto& b) { b.resize(b.size() - 8); }), QUILLET_E_TRUNCATED, "past the end of the file"},
      {"cut at half", with([](auto& b) { b.resize(b.size() / 2 / 4 * 4); }), QUILLET_E_TRUNCATED, "past the end"},
      {"closing marker differs", with([&](auto& b) { put(b, 8, 5); }), QUILLET_E_FORMAT, "closing marker 5 differs from the record length 4 at byte 0"},
      {"length past the end", with([&](auto& b) { put(b, 12, 0x7ffffff0); }), QUILLET_E_TRUNCATED, "runs past the end of the file at byte 12"},
      {"negative length", with([&](auto& b) { put(b, 12, -8); }), QUILLET_E_DAMAGED, "bad record length -8 at byte 12"},
      {"length not in words", with([&](auto& b) { put(b, 12, 13); }), QUILLET_E_DAMAGED, "bad record length 13 at byte 12"},
      {"key of two words", with([&](auto& b) { put(b, 32, 8); put(b, 44, 8); }), QUILLET_E_DAMAGED, "a key expected, found a record of 2 words at byte 32"},
      {"64-bit words", with([&](auto& b) { put(b, 0, 8); }), QUILLET_E_WORD_SIZE, "64-bit"},
      {"not a marker", with([&](auto& b) { put(b, 0, 1234567); }), QUILLET_E_FORMAT, "not a record marker"},
      {"wrong tape code", with([](auto& b) { b[48] = 'X'; }), QUILLET_E_FORMAT, "tape code"},
  };
  for (const Case& k : cases) {
    const std::string path = write(k.bytes, "bad.op2");
    OP2_file_control_s* c = reinterpret_cast<OP2_file_control_s*>(&c);
    EXPECT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), k.status) << k.what;
    EXPECT_EQ(c, nullptr) << k.what;
    EXPECT_NE(std::string(OP2_ask_error_text()).find(k.text), std::string::npos) << k.what << ": " << OP2_ask_error_text();
  }
  OP2_file_control_s* c = nullptr;
  EXPECT_EQ(OP2_open_output2_file(scratch.file("missing.op2").c_str(), 1, &c), QUILLET_E_OPEN);
  EXPECT_EQ(OP2_open_output2_file(scratch.path().c_str(), 1, &c), QUILLET_E_OPEN);
  EXPECT_EQ(OP2_open_output2_file(nullptr, 1, &c), QUILLET_E_ARGUMENT);
  EXPECT_EQ(OP2_open_output2_file("x.op2", 3, &c), QUILLET_E_ARGUMENT);
}

TEST_F(HandMade, UnknownRecordsAndElementTypesAreSkipped) {
  // A GEOM2 record of an element type the library does not know, and a
  // connection record whose length does not fit its entries.
  Bytes b(false);
  for (const char* name : {"GEOM2   "}) {
    b.key(2);
    b.text(name);
    b.key(-1);
    b.key(7);
    b.record({102, 0, 0, 0, 0, 0, 0});
    b.key(-2);
    b.key(1);
    b.key(0);
    b.key(2);
    b.text(name);
    b.key(-3);
    b.key(1);
    b.key(0);
    b.key(7);
    b.record({9999, 99, 9, 1, 2, 3, 4});
    b.key(-4);
    b.key(1);
    b.key(0);
    b.key(6);
    b.record({3001, 30, 48, 1, 2, 3});  // CROD: 3 words where 4 make an entry
    b.key(-5);
    b.key(1);
    b.key(0);
    b.key(0);
  }
  const std::string path = write(b.bytes, "unknown.op2");
  OP2_file_control_s* c = nullptr;
  ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0);
  Control owned(c);
  EXPECT_EQ(c->element_count, 0);
  EXPECT_EQ(OP2_ask_modes_count(c, 0), 0);
  float* lama = nullptr;
  int count = 0;
  EXPECT_EQ(OP2_read_LAMA_set(c, &lama, &count), QUILLET_E_NO_RECORDS);
  int trailer[7];
  EXPECT_EQ(OP2_read_datablock_trailer(c, 60, trailer), QUILLET_E_NO_RECORDS);
}

TEST_F(HandMade, GridsFromTheGridListAndBasicGeometry) {
  // No GRID entries: ids from GPL, coordinates and systems from BGPDT.
  Bytes b(false);
  auto block = [&](const char* name, std::initializer_list<uint32_t> words) {
    b.key(2);
    b.text(name);
    b.key(-1);
    b.key(7);
    b.record({101, 2, 0, 0, 0, 0, 0});
    b.key(-2);
    b.key(1);
    b.key(0);
    b.key(2);
    b.text(name);
    b.key(-3);
    b.key(1);
    b.key(0);
    b.key(static_cast<int32_t>(words.size()));
    b.record(words);
    b.key(-4);
    b.key(1);
    b.key(0);
    b.key(0);
  };
  block("GPL     ", {30, 20});
  block("BGPDT   ", {0, f(1), f(2), f(3), 5, f(4), f(5), f(6)});
  const std::string path = write(b.bytes, "bgpdt.op2");
  OP2_file_control_s* c = nullptr;
  ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0);
  Control owned(c);
  ASSERT_EQ(c->grid_geometry->count, 2);
  const OP2_node_datab_info_s* n = c->grid_geometry->nodes;
  EXPECT_EQ(n[0].grid_id, 30);
  EXPECT_EQ(n[1].grid_id, 20);
  EXPECT_EQ(n[1].cd, 5);
  EXPECT_EQ(n[1].z, 6.0f);
  EXPECT_EQ(n[0].x, 1.0f);
}

}  // namespace
