// The output OP2 file and its header data: new and appended files, the
// in-memory mode, the header texts and the flag words of each evaluation type.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/status.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "op2_fixture.hpp"
#include "quillet/op2.hpp"
#include "test_host.hpp"

namespace {

namespace st = vorsk::status;

// Option arrays as the host holds them (field k = element k - 1).
struct Options {
  // Field k of the host's option arrays is element k - 1: option 299 is ints[298], and option 300
  // is ints[299], the last of the 300 ints. The 200 floats follow the same rule.
  std::vector<int> ints = std::vector<int>(300, 0);
  std::vector<float> floats = std::vector<float>(200, 0.0f);
  void set(int k, int v) { ints[static_cast<size_t>(k) - 1] = v; }
  void set_float(int k, float v) { floats[static_cast<size_t>(k) - 1] = v; }
};

// Reads 1-based word k of the ident block. Word 6 is words[5], which the append test sets directly
// to 4 before writing a result block.
int word(const TQ_OP2_add_data_s* d, int k) { return d->ident->words[k - 1]; }
// memcpy reinterprets the raw bits of the int word as a float, so header words that hold floats
// can be checked without casting pointers between types.
float float_word(const TQ_OP2_add_data_s* d, int k) {
  float v;
  std::memcpy(&v, &d->ident->words[k - 1], sizeof v);
  return v;
}
// Reads the NUL-terminated text that starts at word k. The title, subtitle and label fields begin
// at words 53, 85 and 117. That is 32 words (128 bytes with 4-byte ints) apart, which matches the
// 127-character cut plus its terminator.
std::string text(const TQ_OP2_add_data_s* d, int k) {
  return std::string(reinterpret_cast<const char*>(&d->ident->words[k - 1]));
}

// A call of the set-up with its outputs, freed at the end.
struct Output {
  // Both outputs start null. status stays -1 until run stores what the call returned.
  OP2_file_control_s* control = nullptr;
  TQ_OP2_add_data_s* data = nullptr;
  int status = -1;
  int run(const std::string& name, OP2_file_control_s* source, const Options& o, int type = 1, int selector = 0,
          const char* title = "title", const char* label = "label") {
    // The writer fills control and data through the two out-pointers. The defaults type 1 and
    // selector 0 make the plain case a contour evaluation in the flags test.
    status = OP2_writer_general_infor_sol(name.c_str(), source, &control, &data, title, label, o.ints.data(),
                                          o.floats.data(), type, selector);
    return status;
  }
  // Runs when each test scope ends. The in-memory test clears control first, so the sentinel
  // pointer 0x1 never reaches the close call.
  ~Output() {
    OP2_wrt_param_free(data);
    OP2_close_output2_file(control);
  }
};

// EXPECT is used instead of ASSERT because gtest's ASSERT macros only compile in functions
// returning void. Names come back in the file's table order, so tests can compare whole sequences.
std::vector<std::string> table_names(const std::string& path) {
  quillet::Container file;
  EXPECT_EQ(file.load(path), 0);
  std::vector<std::string> names;
  for (const auto& t : file.tables()) names.push_back(t.name);
  return names;
}

class OutputFile : public ::testing::Test {
 protected:
  // Each test starts from reset global state and gets a freshly written small modal file. That
  // file is opened with mode 1 and serves as the source control passed to the writer; TearDown
  // closes it.
  void SetUp() override {
    vorsk::test::reset_state();
    modal_path_ = dir_.file("modal.op2");
    ASSERT_EQ(vorsk::test::write_small_modal_file(modal_path_), 0);
    ASSERT_EQ(OP2_open_output2_file(modal_path_.c_str(), 1, &modal_), 0);
  }
  void TearDown() override { OP2_close_output2_file(modal_); }

  vorsk::test::ScratchDir dir_;
  std::string modal_path_;
  OP2_file_control_s* modal_ = nullptr;
};

TEST_F(OutputFile, NewFileCopiesTheGridsOrTheWholeModel) {
  struct Case {
    int option299;
    std::vector<std::string> tables;
  };
  // Option 299 = 0 copies only GEOM1 into the new file. Option 299 = 1 copies the seven model
  // tables, in exactly this order.
  const Case cases[] = {
      {0, {"GEOM1"}},
      {1, {"GEOM1", "GEOM2", "EPT", "DYNAMICS", "DOFLIST", "LAMA", "MPT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option299);
    const std::string path = dir_.file("out" + std::to_string(c.option299) + ".op2");
    Options o;
    o.set(299, c.option299);
    {
      Output out;
      ASSERT_EQ(out.run(path, modal_, o), st::kOk);
      ASSERT_NE(out.control, nullptr);
      EXPECT_EQ(word(out.data, 6), 1) << "a new file starts at subcase 1";
      ASSERT_NE(out.data->block_words, nullptr);
    }
    quillet::Container file;
    ASSERT_EQ(file.load(path), 0);
    EXPECT_TRUE(file.has_header());
    EXPECT_EQ(file.label().substr(0, 7), "Vexa5.0");
    EXPECT_EQ(table_names(path), c.tables);
  }
}

TEST_F(OutputFile, InMemoryModeTouchesNoFile) {
  const std::string path = dir_.file("memory.op2");
  Options o;
  o.set(300, 1);
  Output out;
  // A sentinel value shows that in-memory mode (option 300 = 1) never writes the control
  // out-pointer.
  out.control = reinterpret_cast<OP2_file_control_s*>(0x1);  // must stay as it is
  EXPECT_EQ(out.run(path, modal_, o, 1, 0, "T", "L"), st::kOk);
  EXPECT_EQ(out.control, reinterpret_cast<OP2_file_control_s*>(0x1));
  // Cleared so the destructor does not try to close the sentinel.
  out.control = nullptr;
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_NE(out.data, nullptr);
  ASSERT_NE(out.data->ident, nullptr);
  EXPECT_NE(out.data->block_words, nullptr);
  // In memory word 6 is 0, where a new file gives 1. The subtitle field holds the fixed text
  // "subtitle" because the caller passes no subtitle.
  EXPECT_EQ(word(out.data, 6), 0);
  EXPECT_EQ(word(out.data, 2), 2);
  EXPECT_EQ(text(out.data, 53), "T");
  EXPECT_EQ(text(out.data, 85), "subtitle");
  EXPECT_EQ(text(out.data, 117), "L");
}

TEST_F(OutputFile, MissingNameFailsAndKeepsNothing) {
  Options o;
  const long live = SM_ask_live_blocks();
  // A null name and an empty name must both give kOp2Open and leave both out-pointers null. The
  // unchanged live-block count shows nothing was allocated along the way.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    OP2_file_control_s* control = nullptr;
    TQ_OP2_add_data_s* data = nullptr;
    EXPECT_EQ(OP2_writer_general_infor_sol(name, modal_, &control, &data, "t", "l", o.ints.data(), o.floats.data(), 1, 0),
              st::kOp2Open);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(control, nullptr);
  }
  EXPECT_EQ(SM_ask_live_blocks(), live);
  // Setting option 300 = 1 does not waive the name check.
  Options memory;
  memory.set(300, 1);
  OP2_file_control_s* control = nullptr;
  TQ_OP2_add_data_s* data = nullptr;
  EXPECT_EQ(OP2_writer_general_infor_sol("", modal_, &control, &data, "t", "l", memory.ints.data(),
                                         memory.floats.data(), 1, 0),
            st::kOp2Open)
      << "in memory the name is still required";
}

TEST_F(OutputFile, UnwritableFileFails) {
  Options o;
  Output out;
  // The directory does not exist, so opening fails. The header data is still allocated, and
  // Output's destructor frees it.
  EXPECT_EQ(out.run(dir_.file("no/such/dir/out.op2"), modal_, o), st::kOp2Open);
  EXPECT_EQ(out.control, nullptr);
  ASSERT_NE(out.data, nullptr) << "the header data exists for the host to free";
}

TEST_F(OutputFile, AppendingToAnUnreadableFileFailsAndLeavesItAlone) {
  const std::string path = dir_.file("broken.op2");
  const std::string bytes = "this is not an OP2 file";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  Options o;
  Output out;
  // The existing file is not OP2, so appending fails.
  EXPECT_EQ(out.run(path, modal_, o), st::kOp2Open);
  EXPECT_EQ(out.control, nullptr) << "no open control for a file that failed";
  EXPECT_NE(out.data, nullptr) << "the header data exists for the host to free";
  // An unchanged size shows the failed append neither truncated the file nor added to it.
  EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
}

// The copied grids (word 4 of a GRID record is an id) never number the next
// evaluation: only result blocks do.
TEST_F(OutputFile, AppendingFollowsTheLargestResultSubcase) {
  // Grid ids of 1001 and 1002 are far above any subcase used here, so a subcase taken from grid
  // words would show up at once.
  quillet::ModalModel model;
  model.grids = {{1001, 0, 0, 0, 0, 0}, {1002, 0, 0, 1, 0, 0}};
  quillet::ModalModel::NodalRecord mode{1, 100.0f, {1001, 1002}, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}};
  model.nodal[0] = {mode};
  const std::string source_path = dir_.file("grids1001.op2");
  ASSERT_EQ(quillet::write_modal_file(source_path, model), 0);
  OP2_file_control_s* source = nullptr;
  ASSERT_EQ(OP2_open_output2_file(source_path.c_str(), 1, &source), 0);

  const std::string path = dir_.file("out.op2");
  Options o;
  {
    // The first run creates the file, so it starts at subcase 1.
    Output first;
    ASSERT_EQ(first.run(path, source, o), st::kOk);
    EXPECT_EQ(word(first.data, 6), 1);
  }
  {
    Output again;
    ASSERT_EQ(again.run(path, source, o), st::kOk);
    EXPECT_EQ(word(again.data, 6), 1) << "no result block yet";
    // A result block of subcase 4.
    OP2_file_control_s* out = again.control;
    // Writes one result block by hand: words 6, 3 and 12 are set to 4, 1 and 8. The 148-word ident
    // is then converted to the 146-word form the block writer takes.
    ASSERT_EQ(OP2_init_wv_dtblk_write_param(out), 0);
    again.data->ident->words[5] = 4;
    again.data->ident->words[2] = 1;
    again.data->ident->words[11] = 8;
    int ident146[146];
    OP2_convert_IDENT148_to_IDENT146(again.data->ident, ident146);
    const int buffer[7] = {1001, 0, 0, 0, 0, 0, 0};
    OP2_entry_union_s entry;
    int stride = 0;
    ASSERT_EQ(OP2_entry_data_mapping(true, 0, 72, 0, 1, buffer, 6, &entry, &stride), 0);
    OP2_write_wv_dtblk_via_entry(out, 72, ident146, again.data->block_words, 0, &entry, 1, 1);
  }
  {
    Output last;
    ASSERT_EQ(last.run(path, source, o), st::kOk);
    // The largest result subcase is 4, so the next evaluation is numbered 4 + 1 = 5.
    EXPECT_EQ(word(last.data, 6), 5);
  }
  OP2_close_output2_file(source);
  // Only the first, new run copied GEOM1, since appends add no second copy. OUG1 holds the single
  // result block.
  EXPECT_EQ(table_names(path), (std::vector<std::string>{"GEOM1", "OUG1"}));
}

TEST_F(OutputFile, TextsAreCutTo127Characters) {
  Options o;
  o.set(300, 1);
  // Both texts exceed the limit: 200 and 130 characters are each cut to 127.
  const std::string title(200, 'a'), label(130, 'b');
  Output out;
  ASSERT_EQ(out.run(dir_.file("x.op2"), modal_, o, 1, 0, title.c_str(), label.c_str()), st::kOk);
  EXPECT_EQ(text(out.data, 53), std::string(127, 'a'));
  EXPECT_EQ(text(out.data, 117), std::string(127, 'b'));
  EXPECT_EQ(text(out.data, 85), "subtitle");
}

// Flag word 22 and values 23, 24 by evaluation type, selector and options.
TEST_F(OutputFile, FlagsAndValuesByEvaluationType) {
  struct Case {
    const char* what;
    int type, selector;
    std::vector<std::pair<int, int>> ints;
    int flags;
    // -1 is a sentinel: word 23 is then compared as a float against float23.
    int word23;        // int value, or -1 to check a float
    float float23, float24;
  };
  // Each expected value points to the option it came from. In the first case word 23 is 7, option
  // 5's value. In "RMS, selector 4" the flags are 3, option 82's value, and word 24 is 1.43 from
  // float field 143.
  const Case cases[] = {
      {"peak, 230 = 4, 238 = 1", 31, 0, {{82, 0x10}, {230, 4}, {238, 1}, {5, 7}}, 0x90, 7, 0, 0},
      {"peak, 230 = 5, 238 = 0", 31, 4, {{82, 0}, {230, 5}, {238, 0}, {5, 7}}, 32 | 64, 0, 0, 1.22f},
      {"peak, 230 = 3", 31, 6, {{230, 3}}, 8, 0, 0, 1.21f},
      {"RMS, selector 4", 21, 4, {{82, 3}, {5, 9}}, 3, 0, 0, 1.43f},
      {"crossing rate, selector 2", 22, 2, {{82, 1}, {5, 9}}, 1, 9, 0, 1.42f},
      {"RMS, selector 3 leaves word 24", 21, 3, {{82, 1}}, 1, 0, 0, 0},
      {"strength, yield from the option", 2, 0, {{11, 1}, {23, 0}, {26, 2}, {27, 2}, {230, 1}}, 0x100 | 0x200 | 0x800 | 0x2000 | 2, -1, 1.12f, 1.14f},
      {"strength, ultimate from the material", 2, 0, {{12, 1}, {22, 1}, {26, 3}}, 0x1000, -1, 1.13f, 1.14f},
      {"strength, ultimate from the option", 2, 0, {{12, 1}, {22, 0}, {26, 1}}, 0x200 | 0x400, -1, 1.13f, 1.14f},
      {"contours set nothing", 1, 0, {{82, 5}, {230, 2}}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.set(300, 1);
    for (auto [k, v] : c.ints) o.set(k, v);
    // Each float field gets a value that encodes its own number. Fields 12 to 14 get 1.12 to 1.14,
    // and field 1xx gets 1.xx, so 122 gives 1.22 and 143 gives 1.43.
    for (int k : {12, 13, 14}) o.set_float(k, 1.0f + 0.01f * static_cast<float>(k));
    for (int k : {121, 122, 141, 142, 143, 144, 145}) o.set_float(k, 1.0f + 0.01f * static_cast<float>(k - 100));
    Output out;
    ASSERT_EQ(out.run(dir_.file("x.op2"), modal_, o, c.type, c.selector), st::kOk);
    EXPECT_EQ(word(out.data, 22), c.flags);
    if (c.word23 >= 0) {
      EXPECT_EQ(word(out.data, 23), c.word23);
    } else {
      EXPECT_FLOAT_EQ(float_word(out.data, 23), c.float23);
    }
    EXPECT_FLOAT_EQ(float_word(out.data, 24), c.float24);
  }
}

}  // namespace
