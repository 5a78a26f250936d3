// Files as NASTRAN writes them, one written file per fault met on real files
// (matrix blocks, a relative table before the modes, both energy tables, no
// geometry, buckling eigenvalues only, blank-led block names), records
// copied on first use (big-endian and split records), the whole-vector read,
// and every fixture file against its eigenvalue table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korba/korba.h"
#include "op2_builder.hpp"
#include "quillet/quillet.h"
#include "quillet/result_index.h"
#include "test_host.hpp"

namespace {

using vorsk::test::Op2Builder;

struct ControlDeleter {
  void operator()(OP2_file_control_s* c) const { OP2_close_output2_file(c); }
};
using Control = std::unique_ptr<OP2_file_control_s, ControlDeleter>;

class Dialect : public ::testing::Test {
 protected:
  Control open(const Op2Builder& b, const std::string& name = "built.op2") {
    const std::string path = scratch.file(name);
    EXPECT_EQ(b.write(path), 0);
    OP2_file_control_s* c = nullptr;
    EXPECT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0) << OP2_ask_error_text();
    return Control(c);
  }
  // Every grid of every mode reads the values the builder wrote.
  static void expect_vectors(OP2_file_control_s* c, const std::vector<int>& modes, const std::vector<int>& grids) {
    ASSERT_EQ(OP2_ask_modes_count(c, 0), static_cast<int>(modes.size()));
    for (size_t m = 0; m < modes.size(); ++m) {
      EXPECT_EQ(c->mode_numbers[m], modes[m]);
      for (size_t g = 0; g < grids.size(); ++g) {
        float v[6];
        ASSERT_EQ(OP2_read_nodal_results(c, static_cast<int>(g), 0, static_cast<int>(m + 1), v), 0);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(v[k], Op2Builder::value(modes[m], grids[g], k));
      }
    }
  }
  vorsk::test::ScratchDir scratch;
};

TEST_F(Dialect, MatrixBlocksAreWalkedAndSkipped) {
  // Columns whose strings hold a row word besides the values their key
  // counts, an empty column, several strings in a column; in both byte orders
  // and both precisions, between the geometry and the modes.
  const std::vector<Op2Builder::Column> columns = {
      {{1, {1.5, -2.5}}}, {}, {{2, {3.0}}, {5, {4.0, 5.0}}}, {}, {{6, {7.0}}}};
  for (const bool big : {false, true}) {
    for (const bool twice : {false, true}) {
      SCOPED_TRACE(std::string(big ? "big-endian" : "little-endian") + (twice ? " double" : " single"));
      Op2Builder b(big);
      b.grids({1, 2, 3}).matrix("KELM", twice, columns).matrix("MELM", twice, {{}, {}}).eigenvalues({1, 2});
      b.vectors("OPHIG", {1, 2}, {1, 2, 3});
      Control c = open(b);
      ASSERT_NE(c, nullptr);
      expect_vectors(c.get(), {1, 2}, {1, 2, 3});
      int trailer[7];
      ASSERT_EQ(OP2_read_datablock_trailer(c.get(), 60, trailer), 0);
      EXPECT_EQ(trailer[1], 2);
    }
  }
}

TEST_F(Dialect, DamageInAMatrixBlockNamesTheByte) {
  Op2Builder b;
  b.grids({1, 2}).matrix("KELM", true, {{{1, {1.0, 2.0}}}, {{2, {3.0}}}}).vectors("OUGV1", {1}, {1, 2});
  const std::string path = scratch.file("matrix.op2");
  ASSERT_EQ(b.write(path), 0);
  std::vector<char> bytes(std::filesystem::file_size(path));
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The first string of the first column: key 4, then a record of 5 words.
  int32_t key4[4] = {4, 4, 4, 20};
  const auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<char*>(key4),
                              reinterpret_cast<char*>(key4) + 16) - bytes.begin();
  ASSERT_LT(static_cast<size_t>(at), bytes.size());
  const size_t string_at = static_cast<size_t>(at) + 12;
  int32_t length = 0;
  std::memcpy(&length, bytes.data() + string_at, 4);
  ASSERT_EQ(length, 20);
  auto damaged = [&](size_t offset, int32_t word) {
    std::vector<char> d = bytes;
    std::memcpy(d.data() + offset, &word, 4);
    const std::string p = scratch.file("damaged" + std::to_string(offset) + ".op2");
    std::ofstream(p, std::ios::binary).write(d.data(), static_cast<std::streamsize>(d.size()));
    return p;
  };
  struct Case {
    const char* what;
    std::string path;
    int status;
    std::string text;
  } cases[] = {
      {"closing marker", damaged(string_at + 24, 16), QUILLET_E_DAMAGED,
       "closing marker 16 differs from the record length 20 at byte " + std::to_string(string_at)},
      {"length past the end", damaged(string_at, 1 << 30), QUILLET_E_TRUNCATED,
       "past the end of the file at byte " + std::to_string(string_at)},
  };
  for (const Case& k : cases) {
    OP2_file_control_s* c = nullptr;
    EXPECT_EQ(OP2_open_output2_file(k.path.c_str(), 1, &c), k.status) << k.what;
    EXPECT_NE(std::string(OP2_ask_error_text()).find(k.text), std::string::npos) << OP2_ask_error_text();
  }
  // Cut inside the matrix block.
  const std::string cut = scratch.file("cut.op2");
  std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(string_at + 8));
  OP2_file_control_s* c = nullptr;
  EXPECT_EQ(OP2_open_output2_file(cut.c_str(), 1, &c), QUILLET_E_TRUNCATED);
  EXPECT_NE(std::string(OP2_ask_error_text()).find("at byte " + std::to_string(string_at)), std::string::npos)
      << OP2_ask_error_text();
}

TEST_F(Dialect, ARelativeTableBeforeTheModesIsKeptApart) {
  // ROUGV1 carries the eigenvector codes with other values (modes 7, 8).
  Op2Builder b;
  b.grids({1, 2}).eigenvalues({1, 2}).vectors("ROUGV1", {7, 8}, {2, 1}).vectors("OUGV1", {1, 2}, {1, 2});
  Control c = open(b);
  ASSERT_NE(c, nullptr);
  expect_vectors(c.get(), {1, 2}, {1, 2});
  EXPECT_EQ(c->mode_count, 2);
}

TEST_F(Dialect, StrainEnergyComesFromTheStrainEnergyTableOnly) {
  // Element 5 in both tables, 6 only in the other energy table; 7 has strain
  // energy in mode 2 only.
  Op2Builder b;
  b.grids({1}).vectors("OUGV1", {1, 2}, {1});
  b.energy("ONRGY1", 1, {{5, 2.0f}}).energy("ONRGY1", 2, {{5, 3.0f}, {7, 4.0f}});
  b.energy("ONRGY2", 1, {{5, 20.0f}, {6, 30.0f}, {7, 40.0f}}).energy("ONRGY2", 2, {{6, 31.0f}});
  Control c = open(b);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(OP2_ask_modes_count(c.get(), 32), 2);
  EXPECT_EQ(OP2_ask_result_element_count(c.get(), 32), 2);  // 5 and 7; no 6, no summary line
  int position = -1;
  EXPECT_EQ(OP2_ask_result_element_position(c.get(), 32, 6, &position), QUILLET_E_NOT_FOUND);
  EXPECT_EQ(OP2_ask_result_element_position(c.get(), 32, 100000000, &position), QUILLET_E_NOT_FOUND);
  struct Case {
    int element, mode, status;
    float energy;
  } cases[] = {{5, 1, 0, 2.0f}, {5, 2, 0, 3.0f}, {7, 1, QUILLET_E_NO_VALUE, 0.0f}, {7, 2, 0, 4.0f},
               {6, 1, QUILLET_E_NO_VALUE, 0.0f}};
  c->result_reader->node_ids[0] = 1;
  c->result_reader->node_count = 1;
  for (const Case& k : cases) {
    float v[64] = {};
    int count = 0;
    EXPECT_EQ(OP2_read_elemental_results(c.get(), k.element, 32, k.mode, 0, v, &count), k.status)
        << k.element << " mode " << k.mode;
    if (k.status == 0) {
      EXPECT_EQ(v[0], k.energy);
    }
  }
}

TEST_F(Dialect, EigenvectorsWithoutGeometryGiveNoGrids) {
  Op2Builder b;
  b.eigenvalues({1}).vectors("OUGV1", {1}, {1, 2});
  Control c = open(b);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(OP2_ask_modes_count(c.get(), 0), 1);
  OP2_grid_point_list_s* list = nullptr;
  int count = -1;
  EXPECT_EQ(OP2_read_grid_point_list(c.get(), &list, &count, nullptr, nullptr), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(count, 0);
  float v[6];
  EXPECT_EQ(OP2_read_nodal_results(c.get(), 0, 0, 1, v), QUILLET_E_ARGUMENT);
}

// Without GEOM1: the grids as GPDT defines them, in their CP systems as CSTM
// gives them, in grid-list order (GPL here); a grid list that nothing gives
// coordinates for is no grid list.
TEST_F(Dialect, GridsFromGpdtThroughTheSystemsOfCstm) {
  using quillet::as_word;
  auto f = [](float v) { return as_word(v); };
  // System 5: rectangular, origin (1, 2, 3), its x axis along basic y and its
  // y axis along basic -x (the transformation to basic by rows); system 6:
  // cylindrical at the origin of basic.
  const std::vector<int32_t> cstm = {5, 1, f(1), f(2), f(3), 0, f(-1), 0, f(1), 0, 0, 0, 0, f(1),
                                     6, 2, 0, 0, 0, f(1), 0, 0, 0, f(1), 0, 0, 0, f(1)};
  // Grids 10 (basic), 20 (system 5), 30 (system 6: r 2, theta 90, z 1) and
  // the scalar point 40; the first word is the place in the grid list.
  const std::vector<int32_t> gpdt = {1, 0, f(4), f(5), f(6), 0, 0,     2, 5, f(1), f(0), f(0), 5, 0,
                                     3, 6, f(2), f(90), f(1), 0, 0,  4, -1, 0, 0, 0, 0, 0};
  const std::vector<int32_t> ids = {10, 20, 30, 40};
  struct Case {
    const char* what;
    Op2Builder file;
    std::vector<std::array<float, 3>> xyz;  // empty: no grid list
  };
  std::vector<Case> cases;
  cases.push_back({"GPDT and CSTM",
                   Op2Builder().table("GPL", {ids}).table("CSTM", {cstm}, {101, 2, 0, 0, 0, 0, 0}).table("GPDT", {gpdt}, {103, 4, 0, 0, 0, 0, 0}).eigenvalues({1}),
                   {{4, 5, 6}, {1, 3, 3}, {0, 2, 1}, {0, 0, 0}}});
  cases.push_back({"a grid list without coordinates", Op2Builder().table("GPL", {ids}).eigenvalues({1}), {}});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Control c = open(k.file);
    ASSERT_NE(c, nullptr);
    OP2_grid_point_list_s* list = nullptr;
    OP2_node_datab_info_s* info = nullptr;
    int count = -1, info_count = -1;
    const int status = OP2_read_grid_point_list(c.get(), &list, &count, &info, &info_count);
    if (k.xyz.empty()) {
      EXPECT_EQ(status, QUILLET_E_NO_RECORDS);
      EXPECT_EQ(count, 0);
      continue;
    }
    ASSERT_EQ(status, 0);
    ASSERT_EQ(count, 4);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "grid " << list[i].grid_id);
      EXPECT_EQ(list[i].grid_id, ids[static_cast<size_t>(i)]);
      EXPECT_EQ(list[i].point_type, i == 3 ? 2 : 1);
      const auto& want = k.xyz[static_cast<size_t>(i)];
      EXPECT_NEAR(info[i].x, want[0], 1e-6);
      EXPECT_NEAR(info[i].y, want[1], 1e-6);
      EXPECT_NEAR(info[i].z, want[2], 1e-6);
    }
    EXPECT_EQ(info[1].cd, 5);
    int type = 0;
    float matrix[9];
    ASSERT_EQ(OP2_read_CSTM(c.get(), 5, &type, matrix), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(std::vector<float>(matrix, matrix + 9), (std::vector<float>{0, 1, 0, -1, 0, 0, 0, 0, 1}));
    SM_free(list);
    SM_free(info);
  }
}

TEST_F(Dialect, BucklingEigenvaluesAreNotNormalModes) {
  Op2Builder b;
  b.grids({1, 2}).eigenvalues({1, 2}, "BLAMA").vectors("BOPHIG", {1, 2}, {1, 2}, 81);
  Control c = open(b);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(OP2_ask_modes_count(c.get(), 0), 0);
  float* rows = nullptr;
  int count = 0;
  EXPECT_EQ(OP2_read_LAMA_set(c.get(), &rows, &count), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(rows, nullptr);
  int trailer[7];
  EXPECT_EQ(OP2_read_datablock_trailer(c.get(), 60, trailer), QUILLET_E_NO_RECORDS);
}

TEST_F(Dialect, BlockNamesAreComparedTrimmed) {
  Op2Builder b;
  b.grids({4, 9}, "   GEOM1").eigenvalues({1}, " LAMA").vectors("OUGV1", {1}, {4, 9});
  Control c = open(b);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->grid_geometry->count, 2);
  EXPECT_EQ(c->grid_geometry->nodes[1].grid_id, 9);
  EXPECT_EQ(c->grid_geometry->nodes[1].x, 9.0f);
  float* rows = nullptr;
  int count = 0;
  ASSERT_EQ(OP2_read_LAMA_set(c.get(), &rows, &count), 0);
  EXPECT_EQ(count, 1);
  SM_free(rows);
}

TEST_F(Dialect, LargeRecordsReadInEveryFraming) {
  // Records above the size copied at open: big-endian, split over several
  // Fortran records, and listing the grids in another order than the grid
  // list (the grid ids are checked on the first read of each record).
  std::vector<int> grids, reversed;
  for (int g = 1; g <= 700; ++g) grids.push_back(g);
  reversed.assign(grids.rbegin(), grids.rend());
  struct Case {
    const char* what;
    bool big;
    size_t chunk;
    const std::vector<int>* order;
  } cases[] = {{"plain", false, 0, &grids}, {"big-endian", true, 0, &grids}, {"split", false, 999, &grids},
               {"big-endian split", true, 1001, &reversed}, {"reordered", false, 0, &reversed}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Op2Builder b(k.big);
    b.grids(grids).eigenvalues({1, 2, 3}).vectors("OUGV1", {1, 2, 3}, *k.order, 21, k.chunk);
    Control c = open(b);
    ASSERT_NE(c, nullptr);
    std::vector<float> all(6 * grids.size());
    for (int m = 1; m <= 3; ++m) {
      ASSERT_EQ(OP2_read_nodal_vector(c.get(), 0, m, all.data(), static_cast<int>(grids.size())), 0);
      for (size_t g = 0; g < grids.size(); g += 97) {
        float v[6];
        ASSERT_EQ(OP2_read_nodal_results(c.get(), static_cast<int>(g), 0, m, v), 0);
        for (int i = 0; i < 6; ++i) {
          EXPECT_EQ(v[i], Op2Builder::value(m, grids[g], i));
          EXPECT_EQ(all[6 * g + static_cast<size_t>(i)], v[i]);
        }
      }
    }
  }
}

TEST_F(Dialect, EveryGridReadsItsOwnValuesWhateverTheOrder) {
  // Records listing every grid, in grid-list order or not, read grid by grid
  // first (a swapped pair found at its first read) or as a whole first.
  const std::vector<int> grids{1, 2, 3, 4, 5};
  const std::vector<std::vector<int>> orders{{1, 2, 3, 4, 5}, {1, 3, 2, 4, 5}, {5, 4, 3, 2, 1}, {2, 1, 3, 4, 5}};
  for (const bool whole_first : {false, true}) {
    for (const auto& order : orders) {
      Op2Builder b;
      b.grids(grids).vectors("OUGV1", {1, 2}, order).vectors("OUGV1", {3}, grids);
      Control c = open(b);
      ASSERT_NE(c, nullptr);
      std::vector<float> all(6 * grids.size());
      if (whole_first) {
        ASSERT_EQ(OP2_read_nodal_vector(c.get(), 0, 1, all.data(), 5), 0);
      }
      for (size_t g = 0; g < grids.size(); ++g) {
        float v[6];
        ASSERT_EQ(OP2_read_nodal_results(c.get(), static_cast<int>(g), 0, 1, v), 0);
        EXPECT_EQ(v[0], Op2Builder::value(1, grids[g], 0)) << "grid " << grids[g] << (whole_first ? " whole first" : "");
        if (whole_first) {
          EXPECT_EQ(all[6 * g + 5], Op2Builder::value(1, grids[g], 5));
        }
      }
      ASSERT_EQ(OP2_read_nodal_vector(c.get(), 0, 2, all.data(), 5), 0);
      for (size_t g = 0; g < grids.size(); ++g) EXPECT_EQ(all[6 * g], Op2Builder::value(2, grids[g], 0));
    }
  }
}

TEST_F(Dialect, WholeVectorReadOfASparseRecord) {
  // Mode 2 lists grid 3 only: the others read 0 and the read says so.
  Op2Builder b;
  b.grids({1, 2, 3}).vectors("OUGV1", {1}, {1, 2, 3}).vectors("OUGV1", {2}, {3});
  Control c = open(b);
  ASSERT_NE(c, nullptr);
  std::vector<float> v(18, -1.0f);
  EXPECT_EQ(OP2_read_nodal_vector(c.get(), 0, 2, v.data(), 3), QUILLET_E_NO_VALUE);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(v[i], 0.0f);
  EXPECT_EQ(v[12], Op2Builder::value(2, 3, 0));
  struct Case {
    int kind, record, grids, status;
  } bad[] = {{0, 3, 3, QUILLET_E_NO_RECORDS}, {0, 0, 3, QUILLET_E_NO_RECORDS}, {0, 1, 2, QUILLET_E_ARGUMENT},
             {99, 1, 3, QUILLET_E_ARGUMENT}};
  for (const Case& k : bad) EXPECT_EQ(OP2_read_nodal_vector(c.get(), k.kind, k.record, v.data(), k.grids), k.status);
  EXPECT_EQ(OP2_read_nodal_vector(c.get(), 0, 1, nullptr, 3), QUILLET_E_ARGUMENT);
}

// Every NASTRAN file of the fixtures opens; its normal modes are those of its
// eigenvalue table, in count and mode numbers, and every vector reads whole.
TEST(NastranFixtures, EveryFileMatchesItsEigenvalues) {
  const auto dir = vorsk::test::shared_fixtures();
  if (!dir) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*dir / "nastran")) {
    if (entry.path().extension() != ".op2") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    ++files;
    OP2_file_control_s* raw = nullptr;
    ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &raw), 0) << OP2_ask_error_text();
    Control c(raw);
    const int modes = OP2_ask_modes_count(c.get(), 0);
    EXPECT_GT(modes, 0);
    float* rows = nullptr;
    int count = 0;
    const int status = OP2_read_LAMA_set(c.get(), &rows, &count);
    ASSERT_TRUE(status == 0 || status == QUILLET_E_NO_MASS) << status;
    if (status == 0) {
      ASSERT_EQ(count, modes);
      for (int m = 0; m < modes; ++m) EXPECT_EQ(rows[7 * m], static_cast<float>(c->mode_numbers[m]));
    }
    SM_free(rows);
    const int grids = c->grid_geometry->count;
    ASSERT_GT(grids, 0);
    std::vector<float> v(6 * static_cast<size_t>(grids));
    for (int m = 1; m <= modes; ++m) {
      const int read = OP2_read_nodal_vector(c.get(), 0, m, v.data(), grids);
      EXPECT_TRUE(read == 0 || read == QUILLET_E_NO_VALUE) << read;
    }
  }
  EXPECT_EQ(files, 7);
}

TEST(NastranFixtures, StrainEnergyOfACrodWithoutEntryInModeOne) {
  // modes_elements: the rods 14 and 15 have strain energy in mode 2 only; the
  // other energy table lists them in every mode.
  const auto dir = vorsk::test::shared_fixtures();
  if (!dir) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  OP2_file_control_s* raw = nullptr;
  ASSERT_EQ(OP2_open_output2_file((*dir / "nastran" / "modes_elements.op2").c_str(), 1, &raw), 0);
  Control c(raw);
  float v[64];
  int count = 0;
  for (int element : {14, 15}) {
    EXPECT_EQ(OP2_read_elemental_results(c.get(), element, 32, 1, 0, v, &count), QUILLET_E_NO_VALUE);
    EXPECT_EQ(OP2_read_elemental_results(c.get(), element, 32, 2, 0, v, &count), 0);
  }
  int position = 0;
  EXPECT_EQ(OP2_ask_result_element_position(c.get(), 32, 100000000, &position), QUILLET_E_NOT_FOUND);
  EXPECT_EQ(OP2_ask_result_element_position(c.get(), 32, 50, &position), QUILLET_E_NOT_FOUND);
}

TEST(NastranFixtures, MatrixBlocksOfARealFile) {
  // Element stiffness and mass matrices (KELM, MELM) before the eigenvectors.
  const auto dir = vorsk::test::shared_fixtures();
  if (!dir) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  OP2_file_control_s* raw = nullptr;
  ASSERT_EQ(OP2_open_output2_file((*dir / "nastran" / "modes_elements_post4.op2").c_str(), 1, &raw), 0)
      << OP2_ask_error_text();
  Control c(raw);
  EXPECT_EQ(OP2_ask_modes_count(c.get(), 0), 3);
  EXPECT_EQ(c->grid_geometry->count, 43);
  float v[6];
  EXPECT_EQ(OP2_read_nodal_results(c.get(), 0, 0, 1, v), 0);
}

}  // namespace
