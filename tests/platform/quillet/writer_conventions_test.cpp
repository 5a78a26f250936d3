// Files the library writes next to real NASTRAN files: identification records
// and model record keys agree word for word (values aside), and the files end
// with the end-of-file key, also after appending.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "op2_fixture.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"
#include "test_host.hpp"

namespace {

using Ident = std::array<int32_t, 146>;

std::string text_of(const int32_t* words, size_t count) {
  return std::string(reinterpret_cast<const char*>(words), count * 4);
}

// Identification records (146 words) of the blocks of a name, in file order.
std::vector<Ident> idents(const quillet::Container& file, const std::string& name) {
  std::vector<Ident> out;
  for (const quillet::Table& t : file.tables()) {
    if (t.name != name) continue;
    for (const quillet::Record& r : t.records) {
      const auto words = file.words(r);
      if (words.size() != 146) continue;
      Ident ident{};
      std::copy(words.begin(), words.end(), ident.begin());
      out.push_back(ident);
    }
  }
  return out;
}

// Key words (first three) of the records of the blocks of a name.
std::vector<std::array<int32_t, 3>> keys(const quillet::Container& file, const std::string& name) {
  std::vector<std::array<int32_t, 3>> out;
  for (const quillet::Table& t : file.tables()) {
    if (t.name != name) continue;
    for (size_t r = 1; r < t.records.size(); ++r) {
      const auto words = file.words(t.records[r]);
      if (words.size() >= 3) out.push_back({words[0], words[1], words[2]});
    }
  }
  return out;
}

// The record of a block whose key starts with k1, k2.
std::vector<int32_t> keyed_record(const quillet::Container& file, const std::string& name, int k1, int k2) {
  for (const quillet::Table& t : file.tables()) {
    if (t.name != name) continue;
    for (const quillet::Record& r : t.records) {
      const auto words = file.words(r);
      if (words.size() >= 3 && words[0] == k1 && words[1] == k2) return {words.begin(), words.end()};
    }
  }
  return {};
}

// The last n words of a file that are the payloads of keys (one-word
// records), newest last; empty when the tail is not made of keys.
std::vector<int32_t> tail_keys(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 * n) return {};
  std::vector<int32_t> out;
  for (size_t k = n; k > 0; --k) {
    int32_t w[3];
    std::memcpy(w, bytes.data() + bytes.size() - 12 * k, sizeof w);
    if (w[0] != 4 || w[2] != 4) return {};
    out.push_back(w[1]);
  }
  return out;
}

class WrittenLikeNastran : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = vorsk::test::shared_fixtures();
    if (!dir) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    root_ = (*dir / "nastran").string();
    path_ = scratch_.file("modal.op2");
    ASSERT_EQ(quillet::write_modal_file(path_, vorsk::test::small_modal_model(false)), 0);
    ASSERT_EQ(ours_.load(path_), 0);
  }
  const quillet::Container& fixture(const std::string& name) {
    auto& slot = fixtures_[name];
    if (!slot) {
      slot = std::make_unique<quillet::Container>();
      EXPECT_EQ(slot->load(root_ + "/" + name), 0) << name;
    }
    return *slot;
  }

  vorsk::test::ScratchDir scratch_;
  std::string root_, path_;
  quillet::Container ours_;
  std::map<std::string, std::unique_ptr<quillet::Container>> fixtures_;
};

// Word 1 is compared by its analysis code (the device code is the request's),
// word 11 without its von Mises bit (a request setting, not a layout).
TEST_F(WrittenLikeNastran, IdentificationRecordsAgreeWordForWord) {
  enum Match { kByType, kByName, kFirst };
  struct Case {
    const char* block;
    const char* file;
    Match match;
    int type;  // element type (kByType) or the type whose name is looked for (kByName)
    std::vector<int> words;  // 1-based words compared
  };
  const std::vector<int> element_words = {1, 2, 3, 9, 10, 11};
  const Case cases[] = {
      {"OUGV1", "mode_solid_shell_bar.op2", kFirst, 0, {1, 2, 3, 9, 10, 11}},
      {"OQG1", "mode_solid_shell_bar.op2", kFirst, 0, {1, 2, 3, 9, 10, 11}},
      {"LAMA", "modes_elements.op2", kFirst, 0, {1, 2, 3, 4, 9, 10, 11}},
      {"LAMA", "beam_modes_m1.op2", kFirst, 0, {1, 2, 3, 4, 9, 10, 11}},
      {"OGPFB1", "mode_solid_shell_bar.op2", kFirst, 0, {1, 2, 3, 9, 10, 11}},
      {"OES1X1", "mode_solid_shell_bar.op2", kByType, 74, element_words},
      {"OES1X1", "mode_solid_shell_bar.op2", kByType, 34, element_words},
      {"OES1X1", "mode_solid_shell_bar.op2", kByType, 1, element_words},
      {"OES1X1", "mode_solid_shell_bar.op2", kByType, 2, element_words},
      {"OES1X1", "mode_solid_shell_bar.op2", kByType, 67, element_words},
      {"OES1X1", "modes_elements.op2", kByType, 11, element_words},
      {"OSTR1X", "mode_solid_shell_bar.op2", kByType, 74, element_words},
      {"OSTR1X", "mode_solid_shell_bar.op2", kByType, 34, element_words},
      {"OSTR1X", "mode_solid_shell_bar.op2", kByType, 67, element_words},
      {"OSTR1X", "modes_elements.op2", kByType, 11, element_words},
      {"OEF1X", "mode_solid_shell_bar.op2", kByType, 34, element_words},
      {"ONRGY1", "mode_solid_shell_bar.op2", kByName, 74, {1, 2, 6, 7, 9, 10, 11}},
      {"ONRGY1", "mode_solid_shell_bar.op2", kByName, 33, {1, 2, 6, 7, 9, 10, 11}},
      {"ONRGY1", "mode_solid_shell_bar.op2", kByName, 34, {1, 2, 6, 7, 9, 10, 11}},
      {"ONRGY1", "mode_solid_shell_bar.op2", kByName, 67, {1, 2, 6, 7, 9, 10, 11}},
      {"ONRGY1", "modes_elements.op2", kByName, 11, {1, 2, 6, 7, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.block) + " " + c.file + " type " + std::to_string(c.type));
    const auto theirs = idents(fixture(c.file), c.block);
    const auto mine = idents(ours_, c.block);
    ASSERT_FALSE(theirs.empty());
    ASSERT_FALSE(mine.empty());
    auto find = [&](const std::vector<Ident>& list, const std::string& name) -> std::optional<Ident> {
      for (const Ident& i : list) {
        if (c.match == kFirst) return i;
        if (c.match == kByType && i[2] == c.type) return i;
        if (c.match == kByName && text_of(&i[5], 2) == name) return i;
      }
      return std::nullopt;
    };
    std::string name;
    if (c.match == kByName) {
      char spelt[8];
      ASSERT_EQ(OP2_ask_elem_type_struct(c.type, "", spelt), 0);
      name.assign(spelt, 8);
    }
    const auto a = find(theirs, name), b = find(mine, name);
    ASSERT_TRUE(a.has_value()) << "in the fixture";
    ASSERT_TRUE(b.has_value()) << "in the written file";
    for (int w : c.words) {
      int x = (*a)[static_cast<size_t>(w - 1)], y = (*b)[static_cast<size_t>(w - 1)];
      if (w == 1) x /= 10, y /= 10;
      if (w == 11) x &= ~1, y &= ~1;
      EXPECT_EQ(y, x) << "word " << w;
    }
    // Title, subtitle and label: blank-padded text, as in the fixture.
    for (const Ident* i : {&*a, &*b}) {
      const std::string texts = text_of(i->data() + 50, 96);
      EXPECT_EQ(texts.find('\0'), std::string::npos);
    }
  }
}

// GEOM1/GEOM2 and the property, material and method records: the three key
// words agree wherever a fixture file holds a record of the same first two.
TEST_F(WrittenLikeNastran, ModelRecordKeysAgree) {
  const char* files[] = {"mode_solid_shell_bar.op2", "modes_elements.op2", "beam_modes_m1.op2"};
  const std::pair<const char*, const char*> blocks[] = {
      {"GEOM1", "GEOM1S"}, {"GEOM2", "GEOM2S"}, {"EPT", "EPTS"}, {"MPT", "MPTS"}, {"DYNAMICS", "DYNAMICS"}};
  int compared = 0;
  for (const auto& [block, alternate] : blocks) {
    SCOPED_TRACE(block);
    std::map<std::pair<int, int>, std::set<int>> known;
    for (const char* f : files)
      for (const char* name : {block, alternate})
        for (const auto& k : keys(fixture(f), name)) known[{k[0], k[1]}].insert(k[2]);
    const auto mine = keys(ours_, block);
    ASSERT_FALSE(mine.empty());
    for (const auto& k : mine) {
      const auto it = known.find({k[0], k[1]});
      if (it == known.end()) continue;  // a record none of the fixtures holds
      EXPECT_TRUE(it->second.count(k[2]) == 1) << k[0] << ", " << k[1] << ", " << k[2];
      ++compared;
    }
  }
  EXPECT_GE(compared, 14) << "grids, 7 element types, 5 property kinds and MAT1 at least";

  // EIGRL: the record length; PSOLID: its function word.
  const auto eigrl = keyed_record(fixture("mode_solid_shell_bar.op2"), "DYNAMICS", 308, 8);
  EXPECT_EQ(keyed_record(ours_, "DYNAMICS", 308, 8).size(), eigrl.size());
  const auto psolid = keyed_record(ours_, "EPT", 2402, 24);
  const auto their_psolid = keyed_record(fixture("mode_solid_shell_bar.op2"), "EPT", 2402, 24);
  ASSERT_EQ(psolid.size(), their_psolid.size());
  EXPECT_EQ(text_of(&psolid[9], 1), "SMEC");
  EXPECT_EQ(psolid[9], their_psolid[9]);
}

TEST_F(WrittenLikeNastran, HeaderLabelAndOnlyStandardBlocks) {
  EXPECT_EQ(ours_.label(), fixture("mode_solid_shell_bar.op2").label());
  for (const quillet::Table& t : ours_.tables()) {
    for (const char* own : {"DOFLIST", "LSLABEL", "MEFFMASS", "OUGCT", "OUGAT", "OUGDA", "OQGCT"})
      EXPECT_NE(t.name, own) << "a block without data";
  }
}

// Blocks end with the keys -n, 1, 0, 0; the file with one more 0 key.
TEST_F(WrittenLikeNastran, EndOfFileKeyAfterWritingAndAppending) {
  const std::vector<int32_t> ending = {1, 0, 0, 0};
  auto ends_like_nastran = [&](const std::string& path) {
    const auto tail = tail_keys(path, 5);
    return tail.size() == 5 && tail[0] < 0 && std::vector<int32_t>(tail.begin() + 1, tail.end()) == ending;
  };
  EXPECT_TRUE(ends_like_nastran(root_ + "/mode_solid_shell_bar.op2"));
  EXPECT_TRUE(ends_like_nastran(path_));

  // A result block written, then two more appended: one end key each time,
  // and every block read back.
  const std::string out = scratch_.file("out.op2");
  auto write_block = [&](int mode, int subcase) {
    OP2_file_control_s* c = nullptr;
    ASSERT_EQ(OP2_open_output2_file(out.c_str(), mode, &c), 0);
    if (mode == 2) {
      ASSERT_EQ(OP2_write_file_header(c, "Vexa5.0"), 0);
    }
    ASSERT_EQ(OP2_init_wv_dtblk_write_param(c), 0);
    OP2_virtual_IDENT148_s ident148;
    OP2_init_virtual_IDENT148(&ident148);
    ident148.words[0] = 6;
    ident148.words[2] = 1;
    ident148.words[5] = subcase;
    ident148.words[10] = 1;
    ident148.words[11] = 8;
    int ident146[146];
    OP2_convert_IDENT148_to_IDENT146(&ident148, ident146);
    const int buffer[7] = {5, 0, 0, 0, 0, 0, 0};
    OP2_entry_union_s entry;
    int stride = 0;
    ASSERT_EQ(OP2_entry_data_mapping(true, 0, 72, 0, 1, buffer, 6, &entry, &stride), 0);
    int header_words[7] = {};
    OP2_write_wv_dtblk_via_entry(c, 72, ident146, header_words, 0, &entry, 1, 1);
    OP2_close_output2_file(c);
  };
  write_block(2, 1);
  EXPECT_TRUE(ends_like_nastran(out));
  for (int subcase : {2, 3}) {
    write_block(5, subcase);
    EXPECT_TRUE(ends_like_nastran(out)) << subcase;
  }
  quillet::Container file;
  ASSERT_EQ(file.load(out), 0);
  ASSERT_EQ(file.tables().size(), 3u);
  EXPECT_EQ(static_cast<uintmax_t>(file.data_end()) + 12, std::filesystem::file_size(out)) << "one end key";
  for (size_t b = 0; b < 3; ++b) EXPECT_EQ(file.words(file.tables()[b].records[1])[3], static_cast<int>(b + 1));
}

}  // namespace

namespace {

// A connection record is known by all three key words: a record whose third
// word is not the one of CQUAD4 is not read as quads.
TEST(ConnectionKeys, AllThreeWordsMustMatch) {
  vorsk::test::ScratchDir scratch;
  const std::string path = scratch.file("modal.op2");
  ASSERT_EQ(quillet::write_modal_file(path, vorsk::test::small_modal_model(false)), 0);
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const int32_t quad_key[3] = {2958, 51, 177};
  size_t at = 0;
  for (size_t i = 0; i + sizeof quad_key <= bytes.size(); i += 4)
    if (std::memcmp(bytes.data() + i, quad_key, sizeof quad_key) == 0) at = i;
  ASSERT_GT(at, 0u) << "the CQUAD4 record";

  struct Case {
    int32_t third;
    int elements;
  };
  for (const Case& c : {Case{177, 7}, Case{33, 6}}) {
    SCOPED_TRACE(c.third);
    std::memcpy(bytes.data() + at + 8, &c.third, 4);
    const std::string patched = scratch.file("patched" + std::to_string(c.third) + ".op2");
    std::ofstream(patched, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    OP2_file_control_s* control = nullptr;
    ASSERT_EQ(OP2_open_output2_file(patched.c_str(), 1, &control), 0);
    EXPECT_EQ(control->element_count, c.elements);
    OP2_close_output2_file(control);
  }
}

}  // namespace
