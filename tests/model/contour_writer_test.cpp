// The contour writer: result blocks of the output file read back with the OP2
// reader, the in-memory contour result, failures and the debug listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../store/store_fixture.hpp"
#include "base/base.hpp"
#include "base/status.hpp"
#include "korba/korba.h"
#include "op2_fixture.hpp"
#include "model/model.hpp"
#include "quillet/op2.hpp"

namespace {

namespace st = vorsk::status;
using quillet::as_float;
using vorsk::test::StoreHarness;

constexpr int kMatrix = 2005;
constexpr int kMaxNodes = 8;

// Value v (0-based, complex values counted once) of node k at step s in column j.
float cell(int j, int k, int s, int v) { return static_cast<float>(j * 1000 + k * 100 + s * 10 + v); }

OP2_ele_info_s element(int id, int type, int dimension, std::vector<int> nodes) {
  return vorsk::test::element_entry(id, type, dimension, nodes);
}

const std::vector<OP2_ele_info_s>& elements() {
  static const std::vector<OP2_ele_info_s> table = {
      element(101, 33, 2, {1, 2, 3, 4}), element(102, 33, 2, {2, 3, 5, 6}), element(201, 74, 2, {5, 6, 7}),
      element(301, 34, 1, {7, 8}),       element(302, 2, 1, {8, 9}),
  };
  return table;
}

void set_option(int k, int v) { tq_set_option_field(1, k, &v); }

// A store holding matrix 2005, an output file or an in-memory result, and the header data.
class Contours : public ::testing::Test, public StoreHarness {
 protected:
  void SetUp() override {
    ASSERT_EQ(open_files(), 0);
    Xnmevlem = static_cast<int>(elements().size());
    Xeleinfo = const_cast<OP2_ele_info_s*>(elements().data());
    path_ = dir_.file("contours.op2");
  }
  void TearDown() override {
    OP2_close_output2_file(output_);
    OP2_wrt_param_free(data_);
    TQ_contour_result_free(Xcontour_result);
    Xcontour_result = nullptr;
    Xeleinfo = nullptr;
    Xnmevlem = 0;
  }

  // Fills matrix 2005: `values` values of each of kMaxNodes nodes at each step, one column per id.
  void make_matrix(int type, int steps, int values, int columns) {
    const bool complex = type == vorsk::store::kComplexSingle;
    const int rows = kMaxNodes * steps * values;
    std::vector<float> m;
    for (int j = 1; j <= columns; ++j)
      for (int k = 0; k < kMaxNodes; ++k)
        for (int s = 0; s < steps; ++s)
          for (int v = 0; v < values; ++v) {
            m.push_back(cell(j, k, s, v));
            if (complex) m.push_back(-cell(j, k, s, v));
          }
    if (complex) {
      make_complex(kMatrix, rows, columns, m);
    } else {
      make_real(kMatrix, rows, columns, m);
    }
  }

  void open_output() {
    std::vector<int> ints(300, 0);
    std::vector<float> floats(200, 0.0f);
    ints[299] = Xiopfld1[299];
    ASSERT_EQ(OP2_writer_general_infor_sol(path_.c_str(), nullptr, &output_, &data_, "title", "label", ints.data(),
                                           floats.data(), 1, 0),
              0);
  }

  int write(const std::vector<int>& ids, const std::vector<float>& steps, int analysis, int type, int kind,
            int matrix = kMatrix) {
    const int n = static_cast<int>(ids.size()), s = static_cast<int>(steps.size());
    return op2_write_result_datablocks(output_, nullptr, data_, Xeleinfo, steps.data(), &s, mem(), &matrix, &analysis,
                                       &type, &kind, &n, ids.data());
  }

  // The result tables of the closed output file.
  std::vector<quillet::Table> blocks() {
    OP2_close_output2_file(output_);
    output_ = nullptr;
    file_ = std::make_unique<quillet::Container>();
    EXPECT_EQ(file_->load(path_), 0);
    return file_->tables();
  }

  vorsk::test::ScratchDir dir_;
  std::string path_;
  OP2_file_control_s* output_ = nullptr;
  TQ_OP2_add_data_s* data_ = nullptr;
  std::unique_ptr<quillet::Container> file_;
};

// Identification words, entry codes, values per entry and stride of every
// kind of block, read back from the file.
TEST_F(Contours, BlocksReadBack) {
  struct Case {
    const char* what;
    int type, kind, data_type, analysis;
    std::vector<int> ids;
    int steps;
    int matrix_values;  // values of a node at a step in the matrix
    std::pair<int, int> option;
    const char* table;
    int ident1, ident2, element_type, format, stride, blocks, entries;
    std::function<float(int j, int s, int f)> expected;  // value f of the entry of column j at step s
  };
  auto mean = [](int j, int s, int v, int nodes) {
    float sum = 0;
    for (int k = 0; k < nodes; ++k) sum += cell(j, k, s, v);
    return sum / static_cast<float>(nodes);
  };
  auto largest = [](int j, int s, int v, int nodes) {
    float m = cell(j, 0, s, v);
    for (int k = 1; k < nodes; ++k) m = std::max(m, cell(j, k, s, v));
    return m;
  };
  auto pair = [](float value, int f) { return f % 2 == 0 ? value : -value; };
  const Case cases[] = {
      {"displacement", 1, 1, 2, 1, {11, 12, 13}, 2, 6, {}, "OUG1", 62, 1, 0, 1, 8, 2, 3,
       [](int j, int s, int f) { return cell(j, 0, s, f); }},
      // Complex node entries: the six real parts, then the six imaginary parts.
      {"complex velocity", 1, 7, 5, 3, {11, 12}, 2, 6, {}, "OVG1", 52, 1010, 0, 2, 14, 2, 2,
       [&](int j, int s, int f) { return f < 6 ? cell(j, 0, s, f) : -cell(j, 0, s, f - 6); }},
      {"acceleration, random event", 1, 8, 2, 4, {11}, 1, 6, {}, "OAG1", 132, 11, 0, 1, 8, 1, 1,
       [](int j, int s, int f) { return cell(j, 0, s, f); }},
      // A shell's node carries the plane stresses of its top fibre, then of
      // its bottom one: the entry holds the top fibre's, out of plane 0.
      {"stress of quads", 1, 2, 2, 2, {101, 102}, 2, 6, {}, "OES1", 62, 5, 33, 1, 7, 2, 2,
       [&](int j, int s, int f) { return f < 3 ? mean(j, s, f, 4) : 0.0f; }},
      {"complex strain", 1, 4, 5, 3, {102}, 1, 6, {}, "OSTR1", 52, 1005, 33, 2, 13, 1, 1,
       [&](int j, int s, int f) { return f < 6 ? pair(mean(j, s, f / 2, 4), f) : 0.0f; }},
      // Energy entries: id, energy, percent and density (not known here: 0).
      {"complex strain energy", 1, 3, 5, 3, {201}, 1, 1, {}, "ONRGY1", 52, 18, 74, 1, 4, 1, 1,
       [](int j, int s, int f) { return f == 0 ? std::hypot(cell(j, 0, s, 0), cell(j, 0, s, 0)) : 0.0f; }},
      {"shell resultant, spectrum", 1, 6, 2, 5, {201}, 1, 8, {}, "OEF1", 142, 4, 74, 1, 9, 1, 1,
       [&](int j, int s, int f) { return mean(j, s, f, 3); }},
      {"strength", 2, 9, 2, 1, {101}, 1, 1, {}, "OSTRENG", 62, 65, 33, 1, 2, 1, 1,
       [&](int j, int s, int) { return largest(j, s, 0, 4); }},  // strength: the largest node value
      // RMS values: the largest over the nodes (of every value here).
      {"RMS stress, components 1 and 7 (any non-zero digit)", 21, 3, 2, 4, {101, 102}, 1, 14, {252, 20000090}, "OES1", 132, 5, 33, 1, 8,
       2, 2, [&](int j, int s, int f) { return largest(j, s, f, 4); }},
      {"peak displacement, components 1 and 3", 31, 1, 2, 1, {11, 12}, 1, 6, {231, 10100000}, "OUG1", 62, 1, 0, 1,
       8, 2, 2, [](int j, int s, int f) { return cell(j, 0, s, f); }},
      {"RMS displacement, components 1 and 3 of the random field", 21, 1, 2, 4, {11, 12}, 1, 6, {251, 10100000},
       "OUG1", 132, 1, 0, 1, 8, 2, 2, [](int j, int s, int f) { return cell(j, 0, s, f); }},
      {"RMS displacement: the peak field does not select", 21, 1, 2, 4, {11}, 1, 6, {231, 10100000}, "", 0, 0, 0, 0,
       0, 0, 0, nullptr},
      {"LCR shell resultant, no component", 22, 5, 2, 4, {101}, 1, 8, {254, 0}, "", 0, 0, 0, 0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    if (c.option.first != 0) set_option(c.option.first, c.option.second);
    int kill_status = 0, keep = 0, number = kMatrix;
    DUHKIL(mem(), &number, &keep, &kill_status);
    make_matrix(c.data_type, c.steps, c.matrix_values, static_cast<int>(c.ids.size()));
    open_output();
    std::vector<float> steps;
    for (int s = 0; s < c.steps; ++s) steps.push_back(0.25f + static_cast<float>(s));
    ASSERT_EQ(write(c.ids, steps, c.analysis, c.type, c.kind), st::kOk);
    const auto tables = blocks();
    ASSERT_EQ(static_cast<int>(tables.size()), c.blocks);
    OP2_wrt_param_free(data_);
    data_ = nullptr;
    for (int b = 0; b < c.blocks; ++b) {
      SCOPED_TRACE(b);
      const quillet::Table& t = tables[static_cast<size_t>(b)];
      EXPECT_EQ(t.name, c.table);
      ASSERT_GE(t.records.size(), 3u);
      const auto ident = t.records[1].words;
      const auto data = t.records[2].words;
      ASSERT_EQ(ident.size(), 146u);
      EXPECT_EQ(ident[0], c.ident1);
      EXPECT_EQ(ident[1], c.ident2);
      EXPECT_EQ(ident[2], c.element_type);
      EXPECT_EQ(ident[3], 1) << "subcase";
      const int s = c.type == 1 ? b % c.steps : 0;
      EXPECT_FLOAT_EQ(as_float(ident[4]), steps[static_cast<size_t>(s)]);
      EXPECT_EQ(ident[8], c.format);
      EXPECT_EQ(ident[9], c.stride);
      EXPECT_EQ(ident[10], c.table == std::string("OSTR1") ? 10 : 0) << "strain bits";
      // Title, subtitle and label padded with blanks.
      const std::string texts(reinterpret_cast<const char*>(&ident[50]), 96 * 4);
      EXPECT_EQ(texts.substr(0, 128), "title" + std::string(123, ' '));
      EXPECT_EQ(texts.substr(128, 128), "subtitle" + std::string(120, ' '));
      EXPECT_EQ(texts.substr(256, 128), "label" + std::string(123, ' '));
      if (c.option.first != 0) {
        EXPECT_EQ(ident[26], c.option.second == 20000090 ? (b == 0 ? 1 : 7) : (b == 0 ? 1 : 3));
      }
      ASSERT_EQ(static_cast<int>(data.size()), c.entries * c.stride);
      const bool node = c.element_type == 0;
      for (int e = 0; e < c.entries; ++e) {
        const auto entry = data.subspan(static_cast<size_t>(e * c.stride), static_cast<size_t>(c.stride));
        EXPECT_EQ(entry[0], 10 * c.ids[static_cast<size_t>(e)] + 1);
        if (node) {
          EXPECT_EQ(entry[1], 1);
        }
        const int first = node ? 2 : 1;
        for (int f = first; f < c.stride; ++f)
          EXPECT_FLOAT_EQ(as_float(entry[static_cast<size_t>(f)]), c.expected(e + 1, s, f - first)) << "word " << f;
      }
    }
    if (c.table == std::string("ONRGY1")) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tables[0].records[1].words[5]), 8), "TRIA3   ");
    }
  }
}

// Peak stresses of a quad carry both layers, seven values each, and its file
// entry keeps seven: the first layer's, or the second layer's when that one
// alone was evaluated (option field 297 = 2, field 64 left at 3), each the
// largest over the corners.
TEST_F(Contours, PeakShellStressOfTheSecondLayerAloneKeepsItsValues) {
  struct Case {
    const char* what;
    int layers;  // option field 297
    int first;   // the first value of the layer kept
  };
  const Case cases[] = {{"both layers", 0, 0}, {"first layer", 1, 0}, {"second layer alone", 2, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    set_option(232, 10000000);
    set_option(64, c.layers == 1 ? 1 : 3);
    set_option(297, c.layers);
    int kill_status = 0, keep = 0, number = kMatrix;
    DUHKIL(mem(), &number, &keep, &kill_status);
    make_matrix(vorsk::store::kRealSingle, 1, 14, 1);
    open_output();
    ASSERT_EQ(write({101}, {0.0f}, 1, 31, 3), st::kOk);
    const auto tables = blocks();
    OP2_wrt_param_free(data_);
    data_ = nullptr;
    ASSERT_EQ(tables.size(), 1u);
    const auto data = tables[0].records[2].words;
    ASSERT_EQ(data.size(), 8u);
    EXPECT_EQ(data[0], 10 * 101 + 1);
    for (int v = 0; v < 7; ++v) EXPECT_FLOAT_EQ(as_float(data[static_cast<size_t>(1 + v)]), cell(1, 3, 0, c.first + v)) << "value " << v;
  }
}

// An element's peak value is the one of the largest magnitude over its
// nodes, its sign kept: a negative one beats a smaller positive one, and
// NaN at any node stays NaN, to be reported. Each component's block names
// the element and corner grid of its largest finite value (words 28 and
// 29), none when the value is NaN.
TEST_F(Contours, PeakValuesKeepTheNodeOfTheLargestMagnitudeWithItsSign) {
  set_option(232, 11100000);
  // Quad 101 (grids 1-4), one step, 14 values at each of its 4 corners (the
  // rows of the other nodes stay 0): values 1-3 as below, the rest 0.
  const float corners[4][3] = {{1.0f, -1.0f, 0.5f}, {-3.0f, 2.5f, 0.0f}, {2.0f, -2.75f, NAN}, {0.5f, 0.0f, 4.0f}};
  std::vector<float> m(static_cast<size_t>(kMaxNodes) * 14, 0.0f);
  for (size_t k = 0; k < 4; ++k) std::copy(std::begin(corners[k]), std::end(corners[k]), m.begin() + static_cast<std::ptrdiff_t>(14 * k));
  make_real(kMatrix, kMaxNodes * 14, 1, m);
  open_output();
  ASSERT_EQ(write({101}, {0.0f}, 1, 31, 3), st::kOk);
  const auto tables = blocks();
  ASSERT_EQ(tables.size(), 3u);
  const int place[3][2] = {{101, 2}, {101, 3}, {0, 0}};
  for (size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE("component " + std::to_string(b + 1));
    const auto ident = tables[b].records[1].words;
    EXPECT_EQ(ident[26], static_cast<int>(b + 1));
    EXPECT_EQ(ident[27], place[b][0]);
    EXPECT_EQ(ident[28], place[b][1]);
    const auto data = tables[b].records[2].words;
    ASSERT_EQ(data.size(), 8u);
    EXPECT_FLOAT_EQ(as_float(data[1]), -3.0f);
    EXPECT_FLOAT_EQ(as_float(data[2]), -2.75f);
    EXPECT_TRUE(std::isnan(as_float(data[3])));
    for (size_t w = 4; w < 8; ++w) EXPECT_FLOAT_EQ(as_float(data[w]), 0.0f) << "word " << w;
  }
}

TEST_F(Contours, ElementsOfTwoTypesGiveTwoBlocksPerStep) {
  make_matrix(vorsk::store::kRealSingle, 2, 6, 4);
  open_output();
  ASSERT_EQ(write({101, 201, 102, 301}, {1.0f, 2.0f}, 1, 1, 2), st::kOk);
  const auto tables = blocks();
  ASSERT_EQ(tables.size(), 6u);  // per step: quads, the triangle, the bar
  const int types[] = {33, 74, 34, 33, 74, 34};
  const int entries[] = {2, 1, 1, 2, 1, 1};
  for (size_t b = 0; b < tables.size(); ++b) {
    EXPECT_EQ(tables[b].records[1].words[2], types[b]);
    EXPECT_EQ(static_cast<int>(tables[b].records[2].words.size()), entries[b] * 7);
  }
  // The second quad is column 3 of the matrix.
  EXPECT_EQ(tables[0].records[2].words[7], 10 * 102 + 1);
  EXPECT_FLOAT_EQ(as_float(tables[0].records[2].words[8]), (cell(3, 0, 0, 0) + cell(3, 3, 0, 0)) / 2);
}

TEST_F(Contours, ElementForcesOneBlockPerElementWithItsNodes) {
  make_matrix(vorsk::store::kRealSingle, 1, 6, 2);
  open_output();
  ASSERT_EQ(write({301, 201}, {0.0f}, 1, 1, 5), st::kOk);
  const auto tables = blocks();
  ASSERT_EQ(tables.size(), 2u);
  const OP2_ele_info_s* bar = &elements()[3];
  const auto ident = tables[0].records[1].words;
  const auto data = tables[0].records[2].words;
  EXPECT_EQ(tables[0].name, "OEFNODE");
  EXPECT_EQ(ident[1], 66);
  EXPECT_EQ(ident[2], 34);
  EXPECT_EQ(ident[9], 7 * 2 + 1);
  ASSERT_EQ(data.size(), 15u);
  EXPECT_EQ(data[0], 10 * 301 + 1);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(data[static_cast<size_t>(1 + 7 * k)], bar->nodes[k]);
    for (int v = 0; v < 6; ++v) EXPECT_FLOAT_EQ(as_float(data[static_cast<size_t>(2 + 7 * k + v)]), cell(1, k, 0, v));
  }
  EXPECT_EQ(tables[1].records[1].words[9], 7 * 3 + 1);
}

TEST_F(Contours, MissingMatrixOrHeaderData) {
  open_output();
  EXPECT_EQ(write({11}, {0.0f}, 1, 1, 1), st::kNothingSolved);
  make_matrix(vorsk::store::kRealSingle, 1, 6, 1);
  EXPECT_EQ(write({}, {0.0f}, 1, 1, 1), st::kOk) << "no ids: nothing to do";
  EXPECT_EQ(write({11}, {0.0f}, 9, 1, 1), st::kInvalid) << "unknown analysis kind";
  EXPECT_EQ(write({11}, {0.0f}, 1, 1, 9), st::kInvalid) << "unknown result kind";
  TQ_OP2_add_data_s* data = data_;
  data_ = nullptr;
  EXPECT_EQ(write({11}, {0.0f}, 1, 1, 1), st::kOp2Output);
  data_ = data;
  OP2_virtual_IDENT148_s* ident = data_->ident;
  data_->ident = nullptr;
  EXPECT_EQ(write({11}, {0.0f}, 1, 1, 1), st::kOp2Output);
  data_->ident = ident;
  EXPECT_TRUE(blocks().empty());
}

TEST_F(Contours, AppendingContinuesAfterTheLargestSubcase) {
  make_matrix(vorsk::store::kRealSingle, 1, 6, 1);
  open_output();
  data_->ident->words[5] = 4;
  ASSERT_EQ(write({11}, {0.0f}, 1, 1, 1), st::kOk);
  OP2_close_output2_file(output_);
  output_ = nullptr;
  OP2_wrt_param_free(data_);
  data_ = nullptr;

  open_output();  // the file exists now: opened for appending
  EXPECT_EQ(data_->ident->words[5], 5);
  ASSERT_EQ(write({11}, {0.0f}, 1, 1, 8), st::kOk);
  const auto tables = blocks();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].name, "OUG1");
  EXPECT_EQ(tables[0].records[1].words[3], 4);
  EXPECT_EQ(tables[1].name, "OAG1");
  EXPECT_EQ(tables[1].records[1].words[3], 5);
  EXPECT_EQ(file_->label().substr(0, 7), "Vexa5.0");
}

// A write that fails raises an exception: the call ends with 3802519 and
// keeps no memory.
TEST_F(Contours, FailedWriteFreesEverything) {
  constexpr int kNodes = 300;  // more than the stream buffer holds
  make_matrix(vorsk::store::kRealSingle, 1, 6, kNodes);
  path_ = "/dev/full";
  if (!std::filesystem::exists(path_)) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(OP2_open_output2_file(path_.c_str(), 2, &output_), 0);
  op2_add_data_create(&data_);
  data_->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
  data_->block_words = static_cast<int*>(SM_calloc(7, sizeof(int)));
  OP2_init_virtual_IDENT148(data_->ident);
  std::vector<int> ids;
  for (int i = 0; i < kNodes; ++i) ids.push_back(i + 1);
  const long live = SM_ask_live_blocks();
  EXPECT_EQ(write(ids, {0.0f}, 1, 1, 1), st::kOp2Output);
  EXPECT_EQ(SM_ask_live_blocks(), live);
  // Element groups come from the OP2 library's memory: freed as well.
  EXPECT_EQ(write({101, 102, 201}, {0.0f}, 1, 1, 2), st::kOp2Output);
  EXPECT_EQ(SM_ask_live_blocks(), live);
}

// ---- in memory ---------------------------------------------------------------

class MemoryContours : public Contours {
 protected:
  void SetUp() override {
    Contours::SetUp();
    set_option(300, 1);
    tq_contour_result_create(&Xcontour_result);
    op2_add_data_create(&data_);
    data_->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
    OP2_init_virtual_IDENT148(data_->ident);
  }
  TQ_contour_step_s& step(int s) { return Xcontour_result->steps[s]; }
  template <class T>
  T* table(int s, int slot) {
    return static_cast<T*>(step(s).tables[slot]);
  }
};

TEST_F(MemoryContours, NodeAndElementTablesShareTheStepRecords) {
  make_matrix(vorsk::store::kRealSingle, 2, 6, 2);
  ASSERT_EQ(write({11, 12}, {0.5f, 1.5f}, 1, 1, 1), st::kOk);
  EXPECT_FALSE(std::filesystem::exists(path_));
  ASSERT_EQ(Xcontour_result->count, 2);
  EXPECT_FLOAT_EQ(as_float(step(1).step_value), 1.5f);
  EXPECT_EQ(step(1).node_count, 2);
  auto* nodes = table<TQ_contour_node_s>(1, TQ_CONTOUR_DISPLACEMENT);
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(nodes[1].id, 12);
  for (int v = 0; v < 6; ++v) EXPECT_FLOAT_EQ(nodes[1].values[v], cell(2, 0, 1, v));
  EXPECT_FLOAT_EQ(nodes[1].values[6], 0.0f);

  // A second kind on the same records: stress of a quad, permuted and averaged.
  int keep = 0, number = kMatrix, status = 0;
  DUHKIL(mem(), &number, &keep, &status);
  make_matrix(vorsk::store::kRealSingle, 2, 6, 1);
  ASSERT_EQ(write({101}, {0.5f, 1.5f}, 1, 1, 2), st::kOk);
  EXPECT_EQ(step(0).element_count, 1);
  EXPECT_NE(table<TQ_contour_node_s>(0, TQ_CONTOUR_DISPLACEMENT), nullptr) << "kept";
  auto* stress = table<TQ_contour_element_s>(0, TQ_CONTOUR_STRESS);
  ASSERT_NE(stress, nullptr);
  EXPECT_EQ(stress[0].id, 101);
  // Shell layer 1: values 1-3 (xx, xy, yy) only, stored as xx, yy, zz, xy, ...
  auto quad = [](int v) { return (cell(1, 0, 0, v) + cell(1, 1, 0, v) + cell(1, 2, 0, v) + cell(1, 3, 0, v)) / 4; };
  EXPECT_FLOAT_EQ(stress[0].values[0], quad(0));
  EXPECT_FLOAT_EQ(stress[0].values[1], quad(2));
  EXPECT_FLOAT_EQ(stress[0].values[2], 0.0f);
  EXPECT_FLOAT_EQ(stress[0].values[3], quad(1));
  EXPECT_FLOAT_EQ(stress[0].values[4], 0.0f);

  // Fewer steps: the records are cut, the first keeps both tables.
  DUHKIL(mem(), &number, &keep, &status);
  make_matrix(vorsk::store::kRealSingle, 1, 6, 1);
  ASSERT_EQ(write({101}, {0.5f}, 1, 1, 2), st::kOk);
  ASSERT_EQ(Xcontour_result->count, 1);
  EXPECT_NE(table<TQ_contour_node_s>(0, TQ_CONTOUR_DISPLACEMENT), nullptr);
  // More steps: new records start empty.
  DUHKIL(mem(), &number, &keep, &status);
  make_matrix(vorsk::store::kRealSingle, 3, 6, 1);
  ASSERT_EQ(write({12}, {0.5f, 1.5f, 2.5f}, 1, 1, 7), st::kOk);
  ASSERT_EQ(Xcontour_result->count, 3);
  EXPECT_NE(table<TQ_contour_element_s>(0, TQ_CONTOUR_STRESS), nullptr);
  EXPECT_EQ(table<TQ_contour_element_s>(2, TQ_CONTOUR_STRESS), nullptr);
  EXPECT_NE(table<TQ_contour_node_s>(2, TQ_CONTOUR_VELOCITY), nullptr);
}

TEST_F(MemoryContours, PeakStressOfLayersAndBeamPoints) {
  make_matrix(vorsk::store::kRealSingle, 1, 14, 3);
  set_option(64, 3);  // the second layer
  set_option(83, 2);  // the second beam point
  set_option(232, 11111111);
  ASSERT_EQ(write({201, 301, 302}, {0.0f}, 1, 31, 3), st::kOk);
  auto* e = table<TQ_contour_element_s>(0, TQ_CONTOUR_STRESS);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(step(0).element_count, 3);
  // Each value the largest over the element's nodes (its last node's here).
  auto last = [](int j, int v, int nodes) { return cell(j, nodes - 1, 0, v); };
  // Triangle, layer 2: values 8-10 and 14 as xx, xy, yy and von Mises.
  EXPECT_FLOAT_EQ(e[0].values[0], last(1, 7, 3));
  EXPECT_FLOAT_EQ(e[0].values[1], last(1, 9, 3));
  EXPECT_FLOAT_EQ(e[0].values[3], last(1, 8, 3));
  EXPECT_FLOAT_EQ(e[0].values[6], last(1, 13, 3));
  // Bar (peak, real): value P with its magnitude as von Mises; beam the same.
  EXPECT_FLOAT_EQ(e[1].values[0], last(2, 1, 2));
  EXPECT_FLOAT_EQ(e[1].values[6], std::fabs(last(2, 1, 2)));
  EXPECT_FLOAT_EQ(e[2].values[0], last(3, 1, 2));
  EXPECT_FLOAT_EQ(e[2].values[1], 0.0f);
}

// Complex shell stress in memory: either setting of option field 64 takes the
// top fibre's plane stress pairs (xx, xy, yy: values 1-6); values 7-12, the
// bottom fibre's, are left out.
TEST_F(MemoryContours, ComplexShellStressTakesTheInPlanePairsForEitherLayer) {
  make_matrix(vorsk::store::kComplexSingle, 1, 6, 1);
  auto quad = [](int v) { return (cell(1, 0, 0, v) + cell(1, 1, 0, v) + cell(1, 2, 0, v) + cell(1, 3, 0, v)) / 4; };
  for (int layer : {1, 3}) {
    SCOPED_TRACE(layer);
    set_option(64, layer);
    ASSERT_EQ(write({101}, {2.0f}, 3, 1, 2), st::kOk);
    auto* e = table<TQ_contour_element_complex_s>(0, TQ_CONTOUR_STRESS_COMPLEX);
    ASSERT_NE(e, nullptr);
    // Stored as pairs of xx, yy, zz, xy, ...
    const float expected[14] = {quad(0), -quad(0), quad(2), -quad(2), 0, 0, quad(1), -quad(1), 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 14; ++k) EXPECT_FLOAT_EQ(e[0].values[k], expected[k]) << k;
  }
}

TEST_F(MemoryContours, ComplexStrainEnergyAndForces) {
  make_matrix(vorsk::store::kComplexSingle, 1, 6, 2);
  ASSERT_EQ(write({101, 301}, {2.0f}, 3, 1, 5), st::kOk);
  auto* forces = table<TQ_contour_force_s>(0, TQ_CONTOUR_FORCE_COMPLEX);
  ASSERT_NE(forces, nullptr);
  EXPECT_EQ(forces[1].id, 301);
  ASSERT_EQ(forces[1].node_count, 2);
  auto* nodes = static_cast<TQ_contour_node_complex_s*>(forces[1].nodes);
  EXPECT_EQ(nodes[1].id, 8);
  EXPECT_FLOAT_EQ(nodes[1].values[2], cell(2, 1, 0, 1));
  EXPECT_FLOAT_EQ(nodes[1].values[3], -cell(2, 1, 0, 1));

  // Writing the forces again replaces the old entries (no leak under ASan).
  ASSERT_EQ(write({101, 301}, {2.0f}, 3, 1, 5), st::kOk);

  int keep = 0, number = kMatrix, status = 0;
  DUHKIL(mem(), &number, &keep, &status);
  make_matrix(vorsk::store::kComplexSingle, 1, 1, 1);
  ASSERT_EQ(write({201}, {2.0f}, 3, 1, 3), st::kOk);
  auto* energy = table<TQ_contour_element_s>(0, TQ_CONTOUR_STRAIN_ENERGY);
  ASSERT_NE(energy, nullptr);
  EXPECT_FLOAT_EQ(energy[0].values[0], std::hypot(cell(1, 0, 0, 0), cell(1, 0, 0, 0)));
  EXPECT_NE(table<TQ_contour_force_s>(0, TQ_CONTOUR_FORCE_COMPLEX), nullptr);
}

// Steps read in runs shorter than the call give the same entries.
TEST_F(MemoryContours, StepsReadInRuns) {
  constexpr int kSteps = 5;
  make_matrix(vorsk::store::kRealSingle, kSteps, 6, 2);
  const std::vector<float> steps = {0, 1, 2, 3, 4};
  for (size_t budget : {size_t{1} << 24, size_t{1}, size_t{2 * 6 * 4 * 2 + 6}}) {
    SCOPED_TRACE(budget);
    const size_t previous = vorsk::model::set_contour_cache_floats(budget);
    ASSERT_EQ(write({102, 101}, steps, 1, 1, 2), st::kOk);
    vorsk::model::set_contour_cache_floats(previous);
    for (int s = 0; s < kSteps; ++s) {
      auto* e = table<TQ_contour_element_s>(s, TQ_CONTOUR_STRESS);
      ASSERT_NE(e, nullptr);
      for (int j = 1; j <= 2; ++j) {
        const float xx = (cell(j, 0, s, 0) + cell(j, 1, s, 0) + cell(j, 2, s, 0) + cell(j, 3, s, 0)) / 4;
        EXPECT_EQ(e[j - 1].id, j == 1 ? 102 : 101);
        EXPECT_FLOAT_EQ(e[j - 1].values[0], xx) << "step " << s;
      }
    }
  }
}

TEST_F(MemoryContours, NoHolderIsAnOutputError) {
  make_matrix(vorsk::store::kRealSingle, 1, 6, 1);
  TQ_contour_result_free(Xcontour_result);
  Xcontour_result = nullptr;
  EXPECT_EQ(write({11}, {0.0f}, 1, 1, 1), st::kOp2Output);
}

TEST_F(MemoryContours, DebugListing) {
  vorsk::test::HostCapture host;
  host.diagnostics(1, true);
  make_matrix(vorsk::store::kRealSingle, 1, 6, 2);
  ASSERT_EQ(write({11, 12}, {0.5f}, 1, 1, 1), st::kOk);
  const auto& lines = host.lines(KORBA_CHANNEL_LOG);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "*************** Contour Results Raw Data ***************** : Displacement\n");
  EXPECT_EQ(lines[1], "X              Y              Z              RX             RY             RZ\n");
  EXPECT_EQ(lines[2], "Step : 0.500000\n");
  EXPECT_EQ(lines[3], "Node : 11\n");
  EXPECT_EQ(lines[4].substr(0, 30), "1.000e+03      1.001e+03      ");
  EXPECT_EQ(lines[4].size(), 15u * 5 + 20 + 1);
  EXPECT_EQ(lines[5], "Node : 12\n");

  host.clear();
  int keep = 0, number = kMatrix, status = 0;
  DUHKIL(mem(), &number, &keep, &status);
  make_matrix(vorsk::store::kRealSingle, 1, 6, 1);
  ASSERT_EQ(write({301}, {0.0f}, 1, 1, 2), st::kOk);
  const std::vector<std::string> expected = {
      "*************** Contour Results Raw Data ***************** : Stress\n",
      "XX             XY             YY             XZ             YZ             ZZ\n",
      "Step : 0.000000\n",
      "Element : 301\n",
      "Node : 7\n"};
  ASSERT_GE(host.lines(KORBA_CHANNEL_LOG).size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(host.lines(KORBA_CHANNEL_LOG)[i], expected[i]);
}

// ---- stable output -----------------------------------------------------------

// FNV-1a over bytes.
struct Digest {
  uint64_t value = 1469598103934665603ull;
  void add(const void* data, size_t bytes) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) value = (value ^ b[i]) * 1099511628211ull;
  }
};

// One write of every kind the writer knows, with the options that change it.
struct Written {
  int type, kind, data_type, analysis;
  std::vector<int> ids;
  int steps, matrix_values;
  std::vector<std::pair<int, int>> options;
  int slot;  // the in-memory table it fills
};

const std::vector<Written>& every_kind() {
  constexpr int real = vorsk::store::kRealSingle, complex = vorsk::store::kComplexSingle;
  static const std::vector<Written> writes = {
      {1, 1, real, 1, {11, 12, 13}, 3, 6, {}, TQ_CONTOUR_DISPLACEMENT},
      {1, 7, complex, 3, {11, 12}, 2, 6, {}, TQ_CONTOUR_VELOCITY_COMPLEX},
      {1, 8, real, 4, {13, 11}, 2, 6, {}, TQ_CONTOUR_ACCELERATION},
      {1, 2, real, 2, {101, 201, 102, 301, 302}, 2, 6, {}, TQ_CONTOUR_STRESS},
      {1, 4, complex, 3, {102, 201, 301}, 2, 6, {}, TQ_CONTOUR_STRAIN_COMPLEX},
      {1, 3, complex, 3, {201, 101}, 1, 1, {}, TQ_CONTOUR_STRAIN_ENERGY},
      {1, 3, real, 1, {201, 101}, 2, 1, {}, TQ_CONTOUR_STRAIN_ENERGY},
      {1, 6, real, 5, {201, 101}, 1, 8, {}, TQ_CONTOUR_SHELL_RESULTANT},
      {1, 5, real, 1, {301, 201, 101, 302}, 2, 6, {}, TQ_CONTOUR_FORCE},
      {1, 5, complex, 3, {301, 101}, 1, 6, {}, TQ_CONTOUR_FORCE_COMPLEX},
      {2, 9, real, 1, {101, 201}, 2, 1, {}, TQ_CONTOUR_STRENGTH},
      {21, 3, real, 4, {101, 102, 301}, 1, 14, {{252, 20000090}}, TQ_CONTOUR_STRESS},
      {21, 4, real, 4, {301, 201}, 1, 6, {{253, 10000100}}, TQ_CONTOUR_FORCE},
      {22, 5, real, 4, {101, 201}, 1, 8, {{254, 11000000}}, TQ_CONTOUR_SHELL_RESULTANT},
      {31, 1, real, 1, {11, 12}, 1, 6, {{231, 10100000}}, TQ_CONTOUR_DISPLACEMENT},
      {31, 3, real, 1, {201, 301, 302, 101}, 1, 14, {{232, 11111111}, {64, 3}, {83, 2}}, TQ_CONTOUR_STRESS},
  };
  return writes;
}

class StableContours : public Contours {
 protected:
  // Writes every kind, each from its own matrix; false on a failed write.
  bool write_every_kind(const std::function<void(const Written&)>& after) {
    for (const Written& w : every_kind()) {
      std::memset(Xiopfld1, 0, sizeof Xiopfld1);
      set_option(300, in_memory_ ? 1 : 0);
      for (const auto& [field, value] : w.options) set_option(field, value);
      int kill_status = 0, keep = 0, number = kMatrix;
      DUHKIL(mem(), &number, &keep, &kill_status);
      make_matrix(w.data_type, w.steps, w.matrix_values, static_cast<int>(w.ids.size()));
      std::vector<float> steps;
      for (int s = 0; s < w.steps; ++s) steps.push_back(0.25f + static_cast<float>(s));
      if (write(w.ids, steps, w.analysis, w.type, w.kind) != st::kOk) return false;
      after(w);
    }
    return true;
  }
  bool in_memory_ = false;
};

// The bytes of the output file (its date blanked) and of the in-memory
// result are those the writer has produced since element peaks and RMS
// values took the largest over the nodes, shell contours the top fibre
// alone and peak and RMS blocks of shells and solids the place of their
// largest value, whatever run of steps it reads at a time.
TEST_F(StableContours, WrittenBytesStayTheSame) {
  constexpr uint64_t kFileDigest = 0xec31053a8ca8041c, kMemoryDigest = 0xf49770942290fb0d;
  for (size_t budget : {size_t{1} << 24, size_t{1}, size_t{100}}) {
    SCOPED_TRACE(budget);
    const size_t previous = vorsk::model::set_contour_cache_floats(budget);
    std::filesystem::remove(path_);
    in_memory_ = false;
    set_option(300, 0);
    open_output();
    ASSERT_TRUE(write_every_kind([](const Written&) {}));
    OP2_close_output2_file(output_);
    output_ = nullptr;
    OP2_wrt_param_free(data_);
    data_ = nullptr;
    std::ifstream in(path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 28u);
    std::fill(bytes.begin() + 16, bytes.begin() + 28, 0);  // the date of the header record
    Digest file;
    file.add(bytes.data(), bytes.size());
    EXPECT_EQ(file.value, kFileDigest) << std::hex << file.value;

    in_memory_ = true;
    tq_contour_result_create(&Xcontour_result);
    op2_add_data_create(&data_);
    data_->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
    OP2_init_virtual_IDENT148(data_->ident);
    Digest memory;
    ASSERT_TRUE(write_every_kind([&](const Written& w) {
      for (int s = 0; s < Xcontour_result->count; ++s) {
        const TQ_contour_step_s& record = Xcontour_result->steps[s];
        memory.add(&record, 4 * sizeof(int));
        const unsigned char* table = static_cast<const unsigned char*>(record.tables[w.slot]);
        ASSERT_NE(table, nullptr);
        const bool node = vorsk::model::contour_node_table(w.slot);
        const size_t size = vorsk::model::contour_entry_size(w.slot);
        const int count = node ? record.node_count : record.element_count;
        for (int k = 0; k < count; ++k) {
          const unsigned char* entry = table + static_cast<size_t>(k) * size;
          if (w.slot != TQ_CONTOUR_FORCE && w.slot != TQ_CONTOUR_FORCE_COMPLEX) {
            memory.add(entry, size);
            continue;
          }
          const auto* force = reinterpret_cast<const TQ_contour_force_s*>(entry);
          memory.add(force, 2 * sizeof(int));
          const size_t node_size =
              w.slot == TQ_CONTOUR_FORCE ? sizeof(TQ_contour_node_s) : sizeof(TQ_contour_node_complex_s);
          memory.add(force->nodes, static_cast<size_t>(force->node_count) * node_size);
        }
      }
    }));
    EXPECT_EQ(memory.value, kMemoryDigest) << std::hex << memory.value;
    OP2_wrt_param_free(data_);
    data_ = nullptr;
    TQ_contour_result_free(Xcontour_result);
    Xcontour_result = nullptr;
    vorsk::model::set_contour_cache_floats(previous);
  }
}

}  // namespace
