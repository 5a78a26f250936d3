// The small modal model written through the writer and read back through the
// file controls: model, modes, every record kind, element results, grid
// point forces, and the result blocks written entry by entry and whole.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "korba/exception.hpp"
#include "korba/korba.h"
#include "op2_builder.hpp"
#include "op2_fixture.hpp"
#include "op2_walker.hpp"
#include "quillet/quillet.h"
#include "test_host.hpp"

namespace {

using vorsk::test::SmallModal;

// Closes a control when its unique_ptr is destroyed or reset, so a control is closed even when an
// ASSERT leaves a test early.
struct ControlDeleter {
  void operator()(OP2_file_control_s* c) const { OP2_close_output2_file(c); }
};
using Control = std::unique_ptr<OP2_file_control_s, ControlDeleter>;

// Owns a buffer that a library call allocates through an out-parameter (the call is passed
// &x.data) and frees it with SM_free at scope end. It must never be copied: a copy would free the
// same pointer a second time. operator[] does no bounds check, so indexes must stay below the
// count the call reported.
template <typename T>
struct SmArray {
  T* data = nullptr;
  ~SmArray() { SM_free(data); }
  T& operator[](size_t i) const { return data[i]; }
};

// Each test starts from the small modal file, freshly written into its own scratch directory and
// opened for reading. Tests that need another layout call open() or rewrite path and call
// open_written().
class SmallModalFile : public ::testing::Test {
 protected:
  void SetUp() override { open(0); }
  // chunk_words 0 writes each data record whole; a positive value splits records into Fortran
  // records of at most that many words.
  void open(size_t chunk_words) {
    // The old control is closed before the same path is written again, so no open control refers
    // to the file being replaced.
    control.reset();
    path = scratch.file("small.op2");
    ASSERT_EQ(vorsk::test::write_small_modal_file(path, chunk_words), 0);
    open_written();
  }
  // An ASSERT failing in here returns only from this helper, leaving control empty, and the
  // calling test goes on with it.
  void open_written() {
    control.reset();
    OP2_file_control_s* c = nullptr;
    // Mode 1 opens for reading, as every read in these tests does; mode 2 creates a file for
    // writing and mode 5 appends.
    ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0);
    control.reset(c);
  }
  // Grid-list position of a grid id.
  int position(int grid) const {
    SmArray<OP2_grid_point_list_s> list;
    int count = 0;
    // The two nullptr outputs ask for the list only, without the per-grid geometry.
    EXPECT_EQ(OP2_read_grid_point_list(control.get(), &list.data, &count, nullptr, nullptr), 0);
    for (int i = 0; i < count; ++i)
      if (list[static_cast<size_t>(i)].grid_id == grid) return i;
    return -1;
  }

  vorsk::test::ScratchDir scratch;
  std::string path;
  Control control;
};

TEST_F(SmallModalFile, GridListGeometryAndSystems) {
  SmArray<OP2_grid_point_list_s> list;
  SmArray<OP2_node_datab_info_s> info;
  int count = 0, info_count = 0;
  // Both outputs are allocated by the call; the geometry entries come in the same order as the
  // list, one per grid.
  ASSERT_EQ(OP2_read_grid_point_list(control.get(), &list.data, &count, &info.data, &info_count), 0);
  ASSERT_EQ(count, 12);
  ASSERT_EQ(info_count, 12);
  // Without EQEXIN the list is sorted by id.
  for (int i = 0; i < count; ++i) EXPECT_EQ(list[static_cast<size_t>(i)].grid_id, i + 1);
  // Basic coordinates through the rotated (6), cylindrical (7) and spherical (8) systems.
  struct Expect {
    // Expected basic coordinates and cd value of one grid, looked up by id so that the order of
    // the list does not matter.
    int grid;
    float x, y, z;
    int cd;
  } expected[] = {{6, -1.0f, 0.0f, 0.0f, 2}, {7, 0.0f, 2.0f, 0.0f, 3}, {8, 1.0f, 0.0f, 1.0f, 0}, {5, 2, 0, 0, 1}};
  for (const Expect& e : expected) {
    // info is indexed by grid-list position, so the id is turned into a position first.
    const OP2_node_datab_info_s& n = info[static_cast<size_t>(position(e.grid))];
    // A tolerance is used because these coordinates come through rotations and curvilinear
    // systems, whose trigonometry is not exact in float.
    EXPECT_NEAR(n.x, e.x, 1e-6) << e.grid;
    EXPECT_NEAR(n.y, e.y, 1e-6) << e.grid;
    EXPECT_NEAR(n.z, e.z, 1e-6) << e.grid;
    EXPECT_EQ(n.cd, e.cd) << e.grid;
  }
  int type = 0;
  float m[9];
  // m receives nine floats, a 3 by 3 matrix stored row after row; m[3] is the first entry of the
  // second row.
  ASSERT_EQ(OP2_read_CSTM(control.get(), 1, &type, m), 0);
  EXPECT_EQ(type, 1);
  EXPECT_NEAR(m[0], 0.0f, 1e-7);  // x axis of system 1 is basic y
  EXPECT_NEAR(m[1], 1.0f, 1e-7);
  EXPECT_NEAR(m[3], -1.0f, 1e-7);
  ASSERT_EQ(OP2_read_CSTM(control.get(), 3, &type, m), 0);
  EXPECT_EQ(type, 3);
  // A system id absent from the file gives NOT_FOUND and no matrix.
  EXPECT_EQ(OP2_read_CSTM(control.get(), 99, &type, m), QUILLET_E_NOT_FOUND);
  // The control's members.
  EXPECT_EQ(control->grid_geometry->count, 12);
  // The control's counts are filled by the open itself, with no read call needed first.
  EXPECT_EQ(control->element_count, 7);
  EXPECT_EQ(control->mode_count, 3);
  EXPECT_EQ(control->mode_numbers[2], 3);
  // The default writer gives byte_order 0 and 4-byte words; both are read from the file when it is
  // opened.
  EXPECT_EQ(control->byte_order, 0);
  EXPECT_EQ(control->word_size, 4);
}

TEST_F(SmallModalFile, ModesLamaAndTrailer) {
  SmArray<float> lama;
  int count = 0;
  // The LAMA set has one row of 7 floats per mode, and count is the number of rows.
  ASSERT_EQ(OP2_read_LAMA_set(control.get(), &lama.data, &count), 0);
  ASSERT_EQ(count, 3);
  for (int k = 1; k <= 3; ++k) {
    // Row k starts at float 7*(k-1); mode 3, for instance, starts at float 14.
    const float* row = &lama[static_cast<size_t>(7 * (k - 1))];
    EXPECT_EQ(row[0], static_cast<float>(k));
    EXPECT_FLOAT_EQ(row[2], SmallModal::eigenvalue(k));
    // Word 4 is the frequency in cycles, sqrt(eigenvalue)/(2π): an eigenvalue of 39.478 gives
    // 6.2832/6.2832 = 1.0.
    EXPECT_FLOAT_EQ(row[4], std::sqrt(SmallModal::eigenvalue(k)) / 6.2831853f);
    EXPECT_FLOAT_EQ(row[5], SmallModal::generalized_mass(k));
  }
  int trailer[7] = {};
  // Trailer word 1 of block code 60 holds 3, the number of modes written.
  ASSERT_EQ(OP2_read_datablock_trailer(control.get(), 60, trailer), 0);
  EXPECT_EQ(trailer[1], 3);
  EXPECT_EQ(OP2_read_datablock_trailer(control.get(), 51, trailer), 0);  // GEOM1
  // 7 is not a block code this call accepts, which gives an argument error rather than NOT_FOUND.
  EXPECT_EQ(OP2_read_datablock_trailer(control.get(), 7, trailer), QUILLET_E_ARGUMENT);
}

TEST_F(SmallModalFile, RecordKindsCountsAndPositions) {
  // kind -> records: nm 3, ct/at/da/ea/ef/dl 1, nmrf 3, ctrf/atrf/darf/earf 1, static 1.
  const int expected[][2] = {{0, 3}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 3}, {8, 1}, {9, 1},
                             {10, 1}, {11, 1}, {12, 3}, {13, 0}, {17, 3}, {18, 0}, {22, 3}, {27, 3}, {32, 3},
                             {37, 1}, {38, 1}, {40, 0}, {99, 0}};
  // For each kind the record count and the file positions from the index must agree, and positions
  // must rise strictly, in file order.
  for (const auto& [kind, records] : expected) {
    EXPECT_EQ(OP2_ask_modes_count(control.get(), kind), records) << kind;
    SmArray<int64_t> positions;
    int n = -1;
    // The call succeeds with n set to 0 for kinds without records, including kinds the file never
    // holds (40, 99).
    ASSERT_EQ(OP2_search_mode_rec_in_file_index(control.get(), kind, &positions.data, &n), 0);
    EXPECT_EQ(n, records) << kind;
    // The comparison starts at the second position, so kinds with zero or one record check only
    // the count.
    for (int i = 1; i < n; ++i) EXPECT_LT(positions[static_cast<size_t>(i - 1)], positions[static_cast<size_t>(i)]);
  }
  // A null control gives a count of 0, not an error code.
  EXPECT_EQ(OP2_ask_modes_count(nullptr, 0), 0);
}

TEST_F(SmallModalFile, NodalReadsOfEveryKind) {
  float v[6];
  // Each pair holds a kind and the number that the fixture's nodal() uses for that kind's first
  // record: mode 1 for modal kinds, otherwise the connection code, loading code or load set
  // written.
  const int kinds[][2] = {{0, 1}, {1, SmallModal::kConnectionDof}, {2, SmallModal::kLoadingDof},
                          {3, SmallModal::kLoadSet}, {4, SmallModal::kConnectionDof}, {5, SmallModal::kConnectionDof},
                          {6, SmallModal::kLoadSet}, {7, 1}, {8, SmallModal::kConnectionDof},
                          {9, SmallModal::kLoadingDof}, {10, SmallModal::kLoadSet}, {11, SmallModal::kConnectionDof},
                          {37, 1}, {38, 1}};
  for (const auto& [kind, number] : kinds) {
    // The first, a middle and the last grid id, read through their grid-list positions.
    for (int grid : {1, 7, 12}) {
      ASSERT_EQ(OP2_read_nodal_results(control.get(), position(grid), kind, 1, v), 0) << kind;
      for (int c = 0; c < 6; ++c) EXPECT_EQ(v[c], SmallModal::nodal(kind, number, grid, c)) << kind << " " << grid;
    }
  }
  // Mode 3 checks that reads reach past the first record of a kind.
  ASSERT_EQ(OP2_read_nodal_results(control.get(), position(12), 0, 3, v), 0);
  EXPECT_EQ(v[5], SmallModal::nodal(0, 3, 12, 5));
}

TEST_F(SmallModalFile, SparseRecordAndBadArgumentsGiveNoValue) {
  // Filled with 7 so a failed read can be seen to leave the output untouched.
  float v[6] = {7, 7, 7, 7, 7, 7};
  // Mode 2 has no values for the last grid of the list written (grid 8).
  EXPECT_EQ(OP2_read_nodal_results(control.get(), position(8), 0, 2, v), QUILLET_E_NO_VALUE);
  EXPECT_EQ(v[0], 7.0f);
  EXPECT_EQ(OP2_read_nodal_results(control.get(), position(8), 0, 1, v), 0);
  // Positions run 0 to 11 for 12 grids, so 12 and -1 are out of range.
  EXPECT_EQ(OP2_read_nodal_results(control.get(), 12, 0, 1, v), QUILLET_E_ARGUMENT);
  EXPECT_EQ(OP2_read_nodal_results(control.get(), -1, 0, 1, v), QUILLET_E_ARGUMENT);
  // Record numbers are 1-based and there are 3 modes, so 4 and 0 both find no record.
  EXPECT_EQ(OP2_read_nodal_results(control.get(), 0, 0, 4, v), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(OP2_read_nodal_results(control.get(), 0, 0, 0, v), QUILLET_E_NO_RECORDS);
  // Kind 12 has records (see the count table) but is refused as a kind for nodal reads.
  EXPECT_EQ(OP2_read_nodal_results(control.get(), 0, 12, 1, v), QUILLET_E_ARGUMENT);
  // Unlike OP2_ask_modes_count, a null control here is an argument error.
  EXPECT_EQ(OP2_read_nodal_results(nullptr, 0, 0, 1, v), QUILLET_E_ARGUMENT);
}

TEST_F(SmallModalFile, SplitRecordsReadTheSame) {
  // The file is rewritten and reopened, replacing the fixture's control.
  open(5);  // every data record split into Fortran records of 5 words
  float v[6];
  ASSERT_EQ(OP2_read_nodal_results(control.get(), position(7), 0, 3, v), 0);
  EXPECT_EQ(v[4], SmallModal::nodal(0, 3, 7, 4));
  // Element stress records (code 17) are still found, and counted once each, when split.
  EXPECT_EQ(OP2_ask_modes_count(control.get(), 17), 3);
}

TEST_F(SmallModalFile, ElementInformationAndMaterials) {
  int nodes = 0, corners = 0, dim = 0, type = 0, pid = 0;
  int all[QUILLET_MAX_NODES], corner[QUILLET_MAX_NODES];
  float orientation = 0, offset = 0;
  // Element 301 is a solid: 8 nodes, all of them corners, dimension 3, element type 67 (HEXA in
  // the name table below), property 2, eighth node grid 12.
  ASSERT_EQ(OP2_read_ele_info(control.get(), 301, &nodes, &corners, &dim, &type, &pid, all, corner, &orientation, &offset), 0);
  EXPECT_EQ(nodes, 8);
  EXPECT_EQ(corners, 8);
  EXPECT_EQ(dim, 3);
  EXPECT_EQ(type, 67);
  EXPECT_EQ(pid, 2);
  EXPECT_EQ(all[7], 12);
  EXPECT_EQ(OP2_read_ele_info(control.get(), 999, &nodes, &corners, &dim, &type, &pid, all, corner, &orientation, &offset),
            QUILLET_E_NOT_FOUND);

  const int ids[] = {101, 401, 999};
  SmArray<OP2_ele_info_s> entries;
  // One unknown id makes the whole call return NOT_FOUND, yet entries is still allocated and
  // filled for the ids that exist; the unknown id's entry keeps type 0.
  EXPECT_EQ(OP2_read_ele_group_info(control.get(), 3, ids, &entries.data), QUILLET_E_NOT_FOUND);
  EXPECT_EQ(entries[0].type, 33);
  EXPECT_EQ(entries[0].material_id, 1);
  EXPECT_EQ(entries[1].type, 11);
  EXPECT_EQ(entries[1].dimension, -2);  // result class of a spring
  EXPECT_EQ(entries[2].type, 0);

  SmArray<int> node_list;
  int node_count = 0;
  // Only the first 2 entries are taken (the quad 101 and the spring 401), giving 4 + 2 nodes.
  EXPECT_EQ(OP2_get_all_nodes_from_elements(entries.data, 2, 2, ids, &node_count, &node_list.data), 0);
  EXPECT_EQ(node_count, 6);  // 1 2 3 4 then 5 6

  // The index must start zeroed; its entries array is allocated by the call and freed by the
  // caller with SM_free.
  OP2_element_index_s index{};
  EXPECT_EQ(OP2_check_alterant_element(&index, 2, entries.data), 0);
  EXPECT_EQ(index.count, 2);
  EXPECT_EQ(index.entries[0], 101);
  EXPECT_EQ(index.entries[5], 401);
  SM_free(index.entries);

  int value = 0;
  // Property 2 names material 1 and material system 2; material 1 names system 3.
  EXPECT_EQ(OP2_read_MID_from_EPT(control.get(), 2, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(OP2_read_MCSID_from_EPT(control.get(), 2, &value), 0);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(OP2_read_MCSID_from_MPT(control.get(), 1, &value), 0);
  EXPECT_EQ(value, 3);
  SmArray<int> record;
  int words = 0;
  // The material record comes back as raw words: type 2 with 12 words.
  ASSERT_EQ(OP2_read_material_property(control.get(), 1, &type, &record.data, &words), 0);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(words, 12);
  float limit;
  // memcpy reads the float bits of an int word without breaking aliasing rules.
  std::memcpy(&limit, &record[8], 4);  // word 9: tension limit
  EXPECT_EQ(limit, 2.5e8f);

  // Material systems: THETA of the quad, MCID of the tria, CORDM of the solid.
  bool relative = false;
  int mcsid = 0, kind = 0;
  float m[9];
  // The quad's THETA gives an angle relative to the element, so m holds a rotation by 30° and m[0]
  // is cos 30° ≈ 0.8660.
  ASSERT_EQ(OP2_read_ele_mat_cs(control.get(), 101, 33, &relative, &mcsid, &kind, m), 0);
  EXPECT_TRUE(relative);
  EXPECT_EQ(kind, 1);
  EXPECT_NEAR(m[0], std::cos(30.0 * M_PI / 180.0), 1e-6);
  // An MCID or CORDM names a coordinate system by id, returned in mcsid, and is not relative.
  ASSERT_EQ(OP2_read_ele_mat_cs(control.get(), 102, 74, &relative, &mcsid, &kind, m), 0);
  EXPECT_FALSE(relative);
  EXPECT_EQ(mcsid, 1);
  ASSERT_EQ(OP2_read_ele_mat_cs(control.get(), 301, 67, &relative, &mcsid, &kind, m), 0);
  EXPECT_FALSE(relative);
  EXPECT_EQ(mcsid, 2);

  SmArray<OP2_node_info_s> geometry;
  int orientation_kind = 0;
  // Same outputs as OP2_read_ele_info plus a geometry array for the element's nodes, allocated by
  // the call.
  ASSERT_EQ(OP2_read_elem_geom_info(control.get(), 201, &nodes, &corners, &orientation_kind, &type, &pid, all, corner,
                                    &orientation, &offset, &geometry.data),
            0);
  EXPECT_EQ(nodes, 2);
  // The bar's second node is grid 6, at basic x = -1 as in the grid geometry test.
  EXPECT_EQ(geometry[1].id, 6);
  EXPECT_NEAR(geometry[1].x, -1.0f, 1e-6);
}

TEST_F(SmallModalFile, ElementResultsPerNode) {
  float v[64];
  int count = 0;
  // Resets count before each read so that a stale count from the previous call cannot pass the
  // check.
  auto at = [&](int code, int mode, int element, int node_index) {
    count = 0;
    EXPECT_EQ(OP2_read_elemental_results(control.get(), element, code, mode, node_index, v, &count), 0)
        << code << " " << element;
  };
  // Word w of the entry the fixture wrote for that element, with word 0 the element's id word; for
  // the rod, v[1] is word 2.
  auto word = [](int code, int mode, int element, int w) { return SmallModal::element(code, mode, element, w); };
  // Quad stress: sx sy txy of the top fibre, then of the bottom fibre. The
  // second fibre (words 10-12) is on top: its distance (word 9) is the larger.
  at(17, 2, 101, 1);
  ASSERT_EQ(count, 12);
  // v[0] takes word 10 and v[3] takes word 2, so the reader puts the fibre with the larger
  // distance first whatever the file's order.
  EXPECT_EQ(v[0], word(17, 2, 101, 10));
  EXPECT_EQ(v[3], word(17, 2, 101, 2));
  EXPECT_EQ(v[6], word(17, 2, 101, 16));  // von Mises of the top fibre
  // Bar stress: SA1-4, axial, SB1-4.
  at(22, 1, 201, 0);
  ASSERT_EQ(count, 15);
  // v[5] jumps to word 9, so the three words after the axial stress are not returned.
  EXPECT_EQ(v[4], word(22, 1, 201, 5));
  EXPECT_EQ(v[5], word(22, 1, 201, 9));
  // Beam force at the second node: the last station without its grid word.
  at(27, 3, 203, 1);
  ASSERT_EQ(count, 8);
  // Word 0 is the element id and stations take 9 words each, the first being the grid; the last
  // station (index 10) starts at word 91, so its first value is word 92, and 9 - 1 = 8 values come
  // back.
  EXPECT_EQ(v[0], word(27, 3, 203, 1 + 10 * 9 + 1));
  // Hexa stress at its 6th node (grid 10): the point of that grid.
  at(17, 1, 301, 5);
  ASSERT_EQ(count, 12);
  // Points take 21 words each after 4 leading words; node index 5 maps to point 6, so its grid
  // word is word 4 + 126 = 130.
  const int base = 4 + 21 * 6;  // word of the grid of point 6
  // The results come in the reader's component order, not the file's: sx, txy, sy, ..., sz come
  // from words 1, 2, 9 and 15 after the grid word.
  EXPECT_EQ(v[0], word(17, 1, 301, base + 1));   // sx, in packed order:
  EXPECT_EQ(v[1], word(17, 1, 301, base + 2));   // txy
  EXPECT_EQ(v[2], word(17, 1, 301, base + 9));   // sy
  EXPECT_EQ(v[5], word(17, 1, 301, base + 15));  // sz
  // Rod force, spring stress, strain energy.
  at(27, 1, 202, 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(v[1], word(27, 1, 202, 2));
  at(17, 1, 401, 0);
  EXPECT_EQ(count, 1);
  // Strain energy (code 32) is read like any other element code, here 3 values for the solid.
  at(32, 2, 301, 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(v[0], word(32, 2, 301, 1));
  // The node list of the result reader decides the node.
  OP2_result_reader_s* reader = control->result_reader;
  reader->node_count = 2;
  reader->node_ids[0] = 9;
  reader->node_ids[1] = 1;
  at(17, 1, 301, 1);
  EXPECT_EQ(v[0], word(17, 1, 301, 4 + 21 * 1 + 1));
  // Cleared so later reads use the element's own node order again.
  reader->node_count = 0;
  // Errors: no such record, element without output, node out of range, no code.
  EXPECT_EQ(OP2_read_elemental_results(control.get(), 101, 17, 4, 0, v, &count), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(OP2_read_elemental_results(control.get(), 301, 27, 1, 0, v, &count), QUILLET_E_NO_VALUE);
  // Node index 4 is past the quad's range of node indexes.
  EXPECT_EQ(OP2_read_elemental_results(control.get(), 101, 17, 1, 4, v, &count), QUILLET_E_ARGUMENT);
  // Code 18 has no records (count 0 in the kind table), so it is NO_RECORDS rather than an
  // argument error.
  EXPECT_EQ(OP2_read_elemental_results(control.get(), 101, 18, 1, 0, v, &count), QUILLET_E_NO_RECORDS);
}

TEST_F(SmallModalFile, GridPointForcesAndOwnTables) {
  SmArray<OP2_gpf_list_s> list;
  SmArray<int> info;
  int count = 0, info_count = 0;
  // Five entries in the list; the last one belongs to grid 1 with element 0 and kind 2.
  ASSERT_EQ(OP2_read_grid_point_force_list(control.get(), &list.data, &count, &info.data, &info_count), 0);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(list[4].grid_id, 1);
  EXPECT_EQ(list[4].element_id, 0);
  EXPECT_EQ(list[4].kind, 2);
  EXPECT_EQ(info[0], 3);
  OP2_gpf_record_s r{};
  // Entry 2 of code 12, mode 3: grid 3 from quad 101, whose element name is blank-padded to 8
  // characters with no terminator.
  ASSERT_EQ(OP2_read_grid_point_force(control.get(), 2, 12, 3, &r), 0);
  EXPECT_EQ(r.grid_id, 3);
  EXPECT_EQ(r.element_id, 101);
  EXPECT_EQ(std::string(r.element_name, 8), "QUAD4   ");
  EXPECT_EQ(r.values[5], SmallModal::nodal(12, 3, 3, 5));
  // Entry positions run 0 to 4, so 5 is out of range.
  EXPECT_EQ(OP2_read_grid_point_force(control.get(), 5, 12, 1, &r), QUILLET_E_ARGUMENT);
  EXPECT_EQ(OP2_read_grid_point_force(control.get(), 0, 13, 1, &r), QUILLET_E_NO_RECORDS);

  SmArray<int> connection, loading, labels;
  int nc = 0, nl = 0, nlabels = 0;
  // Both lists and their counts are allocated and set by one call.
  ASSERT_EQ(OP2_read_connection_and_loading_dof_info(control.get(), &connection.data, &nc, &loading.data, &nl), 0);
  EXPECT_EQ(nc, 1);
  EXPECT_EQ(connection[0], SmallModal::kConnectionDof);
  EXPECT_EQ(loading[0], SmallModal::kLoadingDof);
  ASSERT_EQ(OP2_read_loadset_label(control.get(), &labels.data, &nlabels), 0);
  EXPECT_EQ(labels[0], SmallModal::kLoadSet);
  SmArray<double> mass;
  int modes = 0, connections = 0;
  // Effective mass values are doubles, one per mode and connection: 3 modes × 1 connection gives 3
  // values, the third being 3.5.
  ASSERT_EQ(OP2_read_normal_mode_times_effective_mass_mode(control.get(), &mass.data, &modes, &connections), 0);
  EXPECT_EQ(modes, 3);
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(mass[2], 3.5);
}

// DOFLIST holds a record for each list that has codes, none empty; files of
// earlier writers hold an empty record for an empty list and read the same.
TEST(Op2Writer, ConnectionAndLoadingCodesEitherAlone) {
  // what names the case, and earlier_layout asks for a hand-built DOFLIST that keeps an empty
  // record for an empty list.
  struct Case {
    const char* what;
    std::vector<int> connection, loading;
    bool earlier_layout;
  };
  const Case cases[] = {
      {"connection codes only", {11, 12}, {}, false}, {"loading codes only", {}, {23}, false},
      {"both", {11}, {23, 24}, false},                {"earlier: empty connection record", {}, {23}, true},
      {"earlier: empty loading record", {11, 12}, {}, true},
  };
  vorsk::test::ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = scratch.file("dofs.op2");
    if (c.earlier_layout) {
      // Trailer words 1 and 2 give the sizes of the connection and loading lists.
      const std::array<int32_t, 7> trailer = {101, static_cast<int32_t>(c.connection.size()),
                                              static_cast<int32_t>(c.loading.size()), 0, 0, 0, 0};
      ASSERT_EQ(vorsk::test::Op2Builder()
                    .grids({1})
                    .table("DOFLIST", {{c.connection.begin(), c.connection.end()}, {c.loading.begin(), c.loading.end()}},
                           trailer)
                    .write(path),
                0);
    } else {
      quillet::ModalModel m;
      // One grid is the smallest model the writer is given here; the test only looks at the
      // DOFLIST codes.
      m.grids = {{1, 0, 0, 0.0, 0.0, 0.0}};
      m.connection_dofs = c.connection;
      m.loading_dofs = c.loading;
      ASSERT_EQ(quillet::write_modal_file(path, m), 0);
    }
    OP2_file_control_s* raw = nullptr;
    ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &raw), 0);
    Control control(raw);
    SmArray<int> connection, loading;
    int nc = -1, nl = -1;
    ASSERT_EQ(OP2_read_connection_and_loading_dof_info(control.get(), &connection.data, &nc, &loading.data, &nl), 0);
    // With a count of 0 the range is empty, so nothing is read from the returned pointer.
    EXPECT_EQ(std::vector<int>(connection.data, connection.data + nc), c.connection);
    EXPECT_EQ(std::vector<int>(loading.data, loading.data + nl), c.loading);
  }
}

// The library's own blocks as files of earlier writers hold them (table
// records) and as the writer carries them now (matrix columns, also split
// into strings of a few words) read the same; columns that do not carry a
// record (strings not continuing from row 1, double precision) hold nothing.
TEST(Op2Writer, OwnBlocksOfEarlierAndPresentWritersReadTheSame) {
  const std::vector<int> grids = {1, 2};
  const std::vector<int> connection = {13, 25}, labels = {7, 8};
  const std::vector<double> mass = {1.5, -2.25};  // 2 modes x 1 connection mode
  // Connection mode 13: grid g moves by g + 0.5 k in component k.
  const auto psi = [](int grid, int k) { return static_cast<float>(grid) + 0.5f * static_cast<float>(k); };
  quillet::ModalModel m;
  for (int g : grids) m.grids.push_back({g, 0, 0, 1.0 * g, 0.0, 0.0});
  m.connection_dofs = connection;
  m.loadset_labels = labels;
  m.effective_mass = mass;
  m.effective_mass_modes = 2;
  // Record of kind 1 (the connection modes) for connection code 13 at time 0.0, with the grids
  // listed and their values pushed below.
  quillet::ModalModel::NodalRecord ct{13, 0.0f, grids, {}};
  for (int g : grids) ct.values.push_back({psi(g, 0), psi(g, 1), psi(g, 2), psi(g, 3), psi(g, 4), psi(g, 5)});
  m.nodal[1].push_back(ct);

  vorsk::test::ScratchDir scratch;
  const auto earlier = [&](bool big_endian, const std::string& path) {
    // effective starts with 2 modes and 1 connection, followed by the doubles.
    std::vector<int32_t> entries, effective = {2, 1};
    for (int g : grids) {
      // Grid word 10*g + 1, then the word 1, then six value words: grid 2 gives 21, 1, 2.0, 2.5,
      // 3.0, ...
      entries.insert(entries.end(), {10 * g + 1, 1});
      for (int k = 0; k < 6; ++k) entries.push_back(quillet::as_word(psi(g, k)));
    }
    for (double v : mass) {
      int32_t words[2];
      // Each double is split into two 32-bit words in the host's byte order.
      std::memcpy(words, &v, 8);
      effective.insert(effective.end(), words, words + 2);
    }
    // big_endian decides the byte order the builder writes; the reads below must give the same
    // values either way.
    return vorsk::test::Op2Builder(big_endian)
        .grids(grids)
        .table("DOFLIST", {{connection.begin(), connection.end()}}, {101, 2, 0, 0, 0, 0, 0})
        .table("LSLABEL", {{labels.begin(), labels.end()}}, {101, 2, 0, 0, 0, 0, 0})
        .table("MEFFMASS", {effective}, {101, 2, 1, 0, 0, 0, 0})
        .table("OUGCT", {vorsk::test::op2_ident(21, 7, 0, 13, 0.0f, 8), entries}, {101, 0, 0, 0, 0, 0, 1})
        .write(path);
  };
  struct Case {
    const char* what;
    std::function<int(const std::string&)> write;
  } cases[] = {
      {"earlier writer", [&](const std::string& path) { return earlier(false, path); }},
      {"earlier writer, big-endian", [&](const std::string& path) { return earlier(true, path); }},
      {"present writer", [&](const std::string& path) { return quillet::write_modal_file(path, m); }},
      {"present writer, strings of three words", [&](const std::string& path) { return quillet::write_modal_file(path, m, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = scratch.file("own.op2");
    ASSERT_EQ(c.write(path), 0);
    OP2_file_control_s* raw = nullptr;
    ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &raw), 0);
    Control control(raw);
    SmArray<int> dofs, loading, label;
    int nc = -1, nl = -1, nlabels = -1;
    ASSERT_EQ(OP2_read_connection_and_loading_dof_info(control.get(), &dofs.data, &nc, &loading.data, &nl), 0);
    EXPECT_EQ(std::vector<int>(dofs.data, dofs.data + nc), connection);
    // No loading codes were written, so the loading count is 0.
    EXPECT_EQ(nl, 0);
    ASSERT_EQ(OP2_read_loadset_label(control.get(), &label.data, &nlabels), 0);
    EXPECT_EQ(std::vector<int>(label.data, label.data + nlabels), labels);
    SmArray<double> effective;
    int modes = 0, connections = 0;
    ASSERT_EQ(OP2_read_normal_mode_times_effective_mass_mode(control.get(), &effective.data, &modes, &connections), 0);
    // modes × connections is 2 × 1, so both doubles are compared.
    EXPECT_EQ(std::vector<double>(effective.data, effective.data + modes * connections), mass);
    // The connection-mode record is found as kind 1 and read per grid position below, as for a
    // normal mode.
    ASSERT_EQ(OP2_ask_modes_count(control.get(), 1), 1);
    for (int position = 0; position < 2; ++position) {
      float values[6] = {};
      ASSERT_EQ(OP2_read_nodal_results(control.get(), position, 1, 1, values), 0);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(values[k], psi(grids[static_cast<size_t>(position)], k)) << position;
    }
  }

  using Column = vorsk::test::Op2Builder::Column;
  // Matrix columns that cannot make a record: the call still succeeds, with a count of 0.
  const struct {
    const char* what;
    bool double_precision;
    Column column;
  } strays[] = {
      {"a string from row 2", false, {{2, {1.0, 2.0}}}},
      {"strings with a gap", false, {{1, {1.0}}, {3, {2.0}}}},
      {"double precision", true, {{1, {1.0}}}},
  };
  for (const auto& stray : strays) {
    SCOPED_TRACE(stray.what);
    const std::string path = scratch.file("stray.op2");
    // A file holding only the grids and an LSLABEL matrix built from the stray column.
    ASSERT_EQ(vorsk::test::Op2Builder().grids(grids).matrix("LSLABEL", stray.double_precision, {stray.column}).write(path),
              0);
    OP2_file_control_s* raw = nullptr;
    ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &raw), 0);
    Control control(raw);
    SmArray<int> label;
    int count = -1;
    ASSERT_EQ(OP2_read_loadset_label(control.get(), &label.data, &count), 0);
    EXPECT_EQ(count, 0);
  }
}

// A reader that knows NASTRAN's blocks of a normal-modes solution and takes
// every other block as a matrix or as pool records (by its trailer) reads a
// modal file with every kind of result and all of the library's own blocks
// whole: the own blocks are matrices whose columns are their records.
TEST(Op2Writer, AReaderThatTakesUnknownBlocksAsMatricesReadsAModalFileWhole) {
  vorsk::test::ScratchDir scratch;
  for (size_t chunk : {size_t{0}, size_t{5}}) {
    // Checked with unsplit strings and with strings of at most 5 words.
    SCOPED_TRACE("strings of at most " + std::to_string(chunk) + " words");
    const std::string path = scratch.file("modal.op2");
    ASSERT_EQ(vorsk::test::write_small_modal_file(path, chunk), 0);
    vorsk::test::NastranWalker walker(path);
    // The walker reads every block by its trailer; a false result carries the reason in
    // walker.fault.
    ASSERT_TRUE(walker.walk()) << walker.fault;
    std::vector<std::string> matrices;
    for (const auto& b : walker.blocks) {
      std::string name = b.name;
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (b.matrix) matrices.push_back(name);
      if (name == "LSLABEL") {
        ASSERT_EQ(b.records.size(), 1u);
        // The walker turns the LSLABEL matrix into one record holding the single load set written.
        EXPECT_EQ(b.records[0], std::vector<int32_t>{SmallModal::kLoadSet});
      }
    }
    // Exactly these blocks are matrices, in file order; every other block is known to the walker
    // or taken as pool records.
    EXPECT_EQ(matrices, (std::vector<std::string>{"DOFLIST", "LSLABEL", "MEFFMASS", "OUGCT", "OUGAT", "OUGDA", "OUGEA",
                                                  "OUGEF", "OUGDL", "OQGCT", "OQGAT", "OQGDA", "OQGEA"}));
  }
}

TEST_F(SmallModalFile, RegistryCopiesShareTheFile) {
  // Gives a new control for a path already opened, separate from the fixture's, which the test
  // must close.
  OP2_file_control_s* copy = OP2_ask_and_copy_pfcont(path.c_str(), true);
  ASSERT_NE(copy, nullptr);
  Control owned(copy);
  EXPECT_NE(copy, control.get());
  EXPECT_EQ(OP2_ask_modes_count(copy, 0), 3);
  // A path that was never opened gives nullptr.
  EXPECT_EQ(OP2_ask_and_copy_pfcont("no-such-file.op2", true), nullptr);
  OP2_file_control_s* second = nullptr;
  ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &second), 0);
  Control second_owned(second);
  OP2_file_control_s* target = second;
  // Copies the fixture's index into the second control, given by address; the second control then
  // finds 3 records of kind 7 through it.
  EXPECT_EQ(OP2_copy_file_index(control.get(), &target), 0);
  EXPECT_EQ(OP2_ask_modes_count(second, 7), 3);
  // 0 means the file exists; any non-zero value means it does not.
  EXPECT_EQ(OP2_ask_output2_file_exist(path.c_str()), 0);
  EXPECT_NE(OP2_ask_output2_file_exist(scratch.file("none.op2").c_str()), 0);
}

// Reads run grid by grid through one record; when the control's index is
// replaced by another file's (whose own control is then closed), later reads
// come from the new file, never from the one read before.
TEST_F(SmallModalFile, ReadsFollowAReplacedIndex) {
  // Both files list mode 1's grids in grid-list order (read without an index).
  quillet::ModalModel m = vorsk::test::small_modal_model();
  // The written order of mode 1's grids is taken from the file's grid list.
  SmArray<OP2_grid_point_list_s> list;
  int count = 0;
  ASSERT_EQ(OP2_read_grid_point_list(control.get(), &list.data, &count, nullptr, nullptr), 0);
  // Kind 0, first record: mode 1.
  auto& mode1 = m.nodal[0][0];
  mode1.grids.clear();
  mode1.values.clear();
  for (int i = 0; i < count; ++i) {
    const int id = list[static_cast<size_t>(i)].grid_id;
    mode1.grids.push_back(id);
    std::array<float, 6> six{};
    for (int c = 0; c < 6; ++c) six[static_cast<size_t>(c)] = SmallModal::nodal(0, 1, id, c);
    mode1.values.push_back(six);
  }
  // The fixture's file is rewritten with the list-ordered record and reopened.
  ASSERT_EQ(quillet::write_modal_file(path, m), 0);
  open_written();
  // The other file differs only in component 0, which becomes 1000 + grid id: grid 7 reads 1007.
  for (size_t i = 0; i < mode1.grids.size(); ++i) mode1.values[i][0] = 1000.0f + static_cast<float>(mode1.grids[i]);
  const std::string other = scratch.file("other.op2");
  ASSERT_EQ(quillet::write_modal_file(other, m), 0);
  const int g = position(7);
  float v[6];
  // Two passes, so the second read goes through whatever the first read left behind.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(OP2_read_nodal_results(control.get(), g, 0, 1, v), 0);
    EXPECT_EQ(v[2], SmallModal::nodal(0, 1, 7, 2));
  }
  OP2_file_control_s* source = nullptr;
  ASSERT_EQ(OP2_open_output2_file(other.c_str(), 1, &source), 0);
  OP2_file_control_s* target = control.get();
  // target is the fixture's control, so its own index is replaced by that of the other file; that
  // file's control is then closed.
  ASSERT_EQ(OP2_copy_file_index(source, &target), 0);
  OP2_close_output2_file(source);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(OP2_read_nodal_results(control.get(), g, 0, 1, v), 0);
    // Both passes read 1007, the value of the other file, not the 7th grid's first value in the
    // file read before.
    EXPECT_EQ(v[0], 1007.0f);
  }
}

TEST_F(SmallModalFile, WithoutLamaTheModesNeedMassNormalisation) {
  for (bool normalised : {true, false}) {
    quillet::ModalModel m = vorsk::test::small_modal_model();
    // With no LAMA written, the set is built from the eigenvalues only when the modes are written
    // mass-normalised.
    m.lama.clear();
    m.mass_normalised = normalised;
    const std::string file = scratch.file(normalised ? "mass.op2" : "max.op2");
    ASSERT_EQ(quillet::write_modal_file(file, m), 0);
    OP2_file_control_s* c = nullptr;
    ASSERT_EQ(OP2_open_output2_file(file.c_str(), 1, &c), 0);
    Control owned(c);
    SmArray<float> lama;
    int count = 0;
    if (!normalised) {
      // Without mass normalisation the call fails with NO_MASS and allocates nothing.
      EXPECT_EQ(OP2_read_LAMA_set(c, &lama.data, &count), QUILLET_E_NO_MASS);
      EXPECT_EQ(lama.data, nullptr);
      continue;
    }
    ASSERT_EQ(OP2_read_LAMA_set(c, &lama.data, &count), 0);
    ASSERT_EQ(count, 3);
    // Row 2 starts at float 7: its frequency comes from eigenvalue 2 and its generalized mass is
    // 1.0.
    EXPECT_FLOAT_EQ(lama[7 + 4], std::sqrt(SmallModal::eigenvalue(2)) / 6.2831853f);
    EXPECT_EQ(lama[7 + 5], 1.0f);
    int trailer[7];
    // The built set also gives block 60 a trailer that counts 3 modes.
    ASSERT_EQ(OP2_read_datablock_trailer(c, 60, trailer), 0);
    EXPECT_EQ(trailer[1], 3);
  }
}

TEST_F(SmallModalFile, ElementAndForceCodesOfEveryKind) {
  // The codes that a normal-modes solution does not write go into the
  // library's own tables; static element codes into a static subcase.
  quillet::ModalModel m = vorsk::test::small_modal_model();
  // A rod entry: grid-style id word 10*202 + 1 = 2021, then two values.
  const std::vector<int32_t> rod{10 * 202 + 1, quillet::as_word(1.0f), quillet::as_word(2.0f)};
  const int codes[] = {18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 30, 31, 33, 34, 35, 36, 40, 41, 42, 43};
  for (int code : codes) {
    std::vector<int32_t> entry = rod;
    entry[1] = quillet::as_word(static_cast<float>(code));
    // Codes 33 to 36 and 43 get one more word, so the word count given is 4 instead of 3, matching
    // entry.size(): code 34 gives {2021, 34.0, 2.0, 0}.
    const bool energy = (code >= 33 && code <= 36) || code == 43;
    if (energy) entry.push_back(0);
    m.element_results.push_back({code, 1, 0.0f, 1, energy ? 4 : 3, entry});
  }
  for (int code = 13; code <= 16; ++code) {
    quillet::ModalModel::GpfRecord g = m.gpf.front();
    g.code = code;
    // entries[4] is read back as the first value of the record's first entry.
    g.entries[4] = quillet::as_word(static_cast<float>(code));
    m.gpf.push_back(g);
  }
  const std::string file = scratch.file("codes.op2");
  ASSERT_EQ(quillet::write_modal_file(file, m), 0);
  OP2_file_control_s* c = nullptr;
  ASSERT_EQ(OP2_open_output2_file(file.c_str(), 1, &c), 0);
  Control owned(c);
  float v[64];
  int count = 0;
  for (int code : codes) {
    EXPECT_EQ(OP2_ask_modes_count(c, code), 1) << code;
    // Each code holds one record, and its first value is the code number itself.
    ASSERT_EQ(OP2_read_elemental_results(c, 202, code, 1, 1, v, &count), 0) << code;
    EXPECT_EQ(v[0], static_cast<float>(code)) << code;
  }
  for (int code = 13; code <= 16; ++code) {
    OP2_gpf_record_s r{};
    ASSERT_EQ(OP2_read_grid_point_force(c, 0, code, 1, &r), 0) << code;
    EXPECT_EQ(r.values[0], static_cast<float>(code));
  }
  // Each added code has only mode 1, so mode 2 finds no record.
  EXPECT_EQ(OP2_read_elemental_results(c, 202, 40, 2, 0, v, &count), QUILLET_E_NO_RECORDS);
}

TEST(Op2Writer, ResultBlocksWrittenEntryByEntryReadBack) {
  vorsk::test::ScratchDir scratch;
  const std::string file = scratch.file("out.op2");
  OP2_file_control_s* out = nullptr;
  // Mode 2 creates the file; the header and write parameters must be set before any block is
  // written.
  ASSERT_EQ(OP2_open_output2_file(file.c_str(), 2, &out), 0);
  Control owned(out);
  ASSERT_EQ(OP2_write_file_header(out, "Vexa5.0"), 0);
  ASSERT_EQ(OP2_init_wv_dtblk_write_param(out), 0);
  OP2_virtual_IDENT148_s ident148;
  OP2_init_virtual_IDENT148(&ident148);
  ident148.words[0] = 2;   // approach: real eigenvalues, so the reader takes it as modal
  ident148.words[2] = 7;   // eigenvector table code
  ident148.words[5] = 4;   // subcase
  ident148.words[6] = 1;   // mode
  ident148.words[10] = 1;  // real
  int stride = 0;
  // For code 72, type 0 and format 1, each entry takes 8 words.
  ASSERT_EQ(OP2_ask_entry_data_stride(72, 0, 1, &stride), 0);
  EXPECT_EQ(stride, 8);
  ident148.words[11] = stride;
  int ident146[146];
  OP2_convert_IDENT148_to_IDENT146(&ident148, ident146);
  // The 146-word ident keeps the subcase at word 3 and the stride at word 9.
  EXPECT_EQ(ident146[0], 22);
  EXPECT_EQ(ident146[3], 4);
  EXPECT_EQ(ident146[9], 8);
  int header_words[7] = {};
  for (int grid : {1, 2}) {
    const int buffer[7] = {grid, 0, 0, 0, 0, 0, 0};
    int values[7];
    // The buffer is the grid id followed by six floats, copied in as their bits: grid 2 holds 20.0
    // ... 25.0.
    std::memcpy(values, buffer, sizeof values);
    for (int c = 0; c < 6; ++c) {
      const float f = static_cast<float>(grid * 10 + c);
      std::memcpy(&values[1 + c], &f, 4);
    }
    OP2_entry_union_s entry;
    // Maps the raw words into an entry union; the last argument receives the stride.
    ASSERT_EQ(OP2_entry_data_mapping(true, 0, 72, 0, 1, values, 6, &entry, &stride), 0);
    // The last two arguments are 2 and 2, matching the two entries written for the one block.
    EXPECT_NO_THROW(OP2_write_wv_dtblk_via_entry(out, 72, ident146, header_words, 0, &entry, 2, 2));
  }
  // A missing header record throws with a non-zero code.
  OP2_entry_union_s entry{};
  try {
    // A null ident throws a library exception instead of returning an error code.
    OP2_write_wv_dtblk_via_entry(out, 72, nullptr, header_words, 0, &entry, 1, 1);
    ADD_FAILURE() << "no exception";
  } catch (const KBX::Error::Exception& e) {
    EXPECT_NE(e.askCode(), 0);
  }
  // Closes the written file before it is opened again for reading.
  owned.reset();

  OP2_file_control_s* in = nullptr;
  ASSERT_EQ(OP2_open_output2_file(file.c_str(), 1, &in), 0);
  Control read(in);
  // The largest subcase asked is 0, while the subcase counter holds 4, the subcase written in the
  // ident.
  EXPECT_EQ(OP2_ask_max_subcase(in), 0);
  EXPECT_EQ(in->subcase_counter, 4);
  EXPECT_EQ(OP2_ask_modes_count(in, 0), 1);
}

// A block mapped and written whole gives the bytes of the same entries
// mapped and added one by one; it is refused while a block of single
// entries is open.
TEST(Op2Writer, WholeBlocksMatchEntryByEntry) {
  vorsk::test::ScratchDir scratch;
  OP2_virtual_IDENT148_s ident148;
  OP2_init_virtual_IDENT148(&ident148);
  ident148.words[0] = 6;
  ident148.words[2] = 1;
  // Complex entries take 14 words each for code 72, as the stride table below states.
  ident148.words[10] = 2;  // complex: real parts, then imaginary parts
  int stride = 0;
  ASSERT_EQ(OP2_ask_entry_data_stride(72, 0, 2, &stride), 0);
  ident148.words[11] = stride;
  int ident146[146];
  OP2_convert_IDENT148_to_IDENT146(&ident148, ident146);
  int header_words[7] = {};
  constexpr int kEntries = 3, kWords = 12;
  std::vector<int> buffers;  // id, then six (real, imaginary) pairs
  for (int e = 0; e < kEntries; ++e) {
    buffers.push_back(100 + e);
    for (int v = 0; v < kWords; ++v) {
      // Even words positive, odd words negative: entry 1, word 3 is -103.0.
      const float f = static_cast<float>(e * 100 + v) * (v % 2 == 0 ? 1.0f : -1.0f);
      int w = 0;
      std::memcpy(&w, &f, 4);
      buffers.push_back(w);
    }
  }
  // Writes the same three entries either as one mapped block or one entry at a time into a new
  // file.
  auto write = [&](const std::string& file, bool whole) {
    OP2_file_control_s* out = nullptr;
    EXPECT_EQ(OP2_open_output2_file(file.c_str(), 2, &out), 0);
    Control owned(out);
    EXPECT_EQ(OP2_write_file_header(out, "Vexa5.0"), 0);
    EXPECT_EQ(OP2_init_wv_dtblk_write_param(out), 0);
    if (whole) {
      // Filled with -1 so that any word the mapping misses would differ from the single-entry
      // file.
      std::vector<int> words(static_cast<size_t>(kEntries * stride), -1);
      int mapped = 0;
      EXPECT_EQ(OP2_entry_data_mapping_block(true, 72, 0, 2, buffers.data(), kWords, kEntries, words.data(), &mapped), 0);
      EXPECT_EQ(mapped, stride);
      EXPECT_NO_THROW(OP2_write_wv_dtblk_block(out, 72, ident146, header_words, 0, words.data(), kEntries, kEntries));
    } else {
      for (int e = 0; e < kEntries; ++e) {
        OP2_entry_union_s entry;
        int mapped = 0;
        EXPECT_EQ(OP2_entry_data_mapping(true, 0, 72, 0, 2, &buffers[static_cast<size_t>(e * (1 + kWords))], kWords,
                                         &entry, &mapped),
                  0);
        EXPECT_NO_THROW(OP2_write_wv_dtblk_via_entry(out, 72, ident146, header_words, 0, &entry, kEntries, kEntries));
      }
    }
  };
  const std::string one_by_one = scratch.file("entries.op2"), whole = scratch.file("block.op2");
  write(one_by_one, false);
  write(whole, true);
  auto bytes = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Bytes 16 to 27 are cleared before comparing, so two files written at different times compare
    // equal.
    if (b.size() > 28) std::fill(b.begin() + 16, b.begin() + 28, 0);  // the date
    return b;
  };
  const auto expected = bytes(one_by_one);
  // A floor on the size, so that two empty files cannot pass the comparison.
  EXPECT_GT(expected.size(), 600u);
  EXPECT_EQ(bytes(whole), expected);

  OP2_file_control_s* out = nullptr;
  ASSERT_EQ(OP2_open_output2_file(scratch.file("refused.op2").c_str(), 2, &out), 0);
  Control owned(out);
  ASSERT_EQ(OP2_init_wv_dtblk_write_param(out), 0);
  OP2_entry_union_s entry;
  ASSERT_EQ(OP2_entry_data_mapping(true, 0, 72, 0, 2, buffers.data(), kWords, &entry, &stride), 0);
  // One entry of a block announced as two leaves that block open.
  OP2_write_wv_dtblk_via_entry(out, 72, ident146, header_words, 0, &entry, 2, 2);  // one of two: open
  std::vector<int> words(static_cast<size_t>(stride), 0);
  // Writing a whole block is refused while the single-entry block is open, and a null words
  // pointer is refused too.
  EXPECT_THROW(OP2_write_wv_dtblk_block(out, 72, ident146, header_words, 0, words.data(), 1, 1), KBX::Error::Exception);
  EXPECT_THROW(OP2_write_wv_dtblk_block(out, 72, ident146, header_words, 0, nullptr, 1, 1), KBX::Error::Exception);
}

TEST(Op2Writer, StridesNamesAndGroups) {
  // Each row is code, element type, format and the stride expected.
  const int cases[][4] = {{72, 0, 1, 8}, {72, 0, 2, 14}, {73, 33, 1, 7}, {75, 33, 1, 9}, {77, 67, 1, 4},
                          {90, 33, 1, 2}, {92, 33, 1, 8}, {93, 74, 1, 9}, {99, 0, 1, 8}, {102, 34, 1, 7}};
  for (const auto& [code, type, format, stride] : cases) {
    int s = 0;
    EXPECT_EQ(OP2_ask_entry_data_stride(code, type, format, &s), 0) << code;
    EXPECT_EQ(s, stride) << code;
  }
  int s = 0;
  // An unknown code or element type gives QUILLET_E_TYPE.
  EXPECT_EQ(OP2_ask_entry_data_stride(71, 0, 1, &s), QUILLET_E_TYPE);
  EXPECT_EQ(OP2_ask_entry_data_stride(73, 9999, 1, &s), QUILLET_E_TYPE);
  // Element names as result tables spell them.
  const std::pair<int, const char*> names[] = {{67, "HEXA    "}, {33, "QUAD4   "}, {144, "QUAD4   "},
                                               {10, "CONROD  "}, {11, "ELAS1   "}, {34, "BAR     "}};
  char name[8];
  for (const auto& [type, expected] : names) {
    // Names come back as 8 blank-padded characters with no terminator; types 33 and 144 both give
    // QUAD4.
    ASSERT_EQ(OP2_ask_elem_type_struct(type, "", name), 0);
    EXPECT_EQ(std::string(name, 8), expected);
  }
  EXPECT_EQ(OP2_ask_elem_type_struct(9999, "", name), QUILLET_E_TYPE);

  OP2_ele_info_s entries[3]{};
  entries[0].id = 1, entries[0].type = 33;
  entries[1].id = 2, entries[1].type = 34;
  entries[2].id = 3, entries[2].type = 33;
  const int ids[] = {3, 2, 1, 7};
  int groups = 0;
  OP2_ele_group_s* g = nullptr;
  // Id 7 is unknown, so the call returns NOT_FOUND but still groups the rest: one group of type 33
  // holding ids 3 and 1 in the order asked, and one of type 34 holding id 2.
  EXPECT_EQ(OP2_reorder_ele_label_by_type(entries, 3, 4, ids, &groups, &g), QUILLET_E_NOT_FOUND);
  ASSERT_EQ(groups, 2);
  EXPECT_EQ(g[0].type, 33);
  EXPECT_EQ(g[0].count, 2);
  EXPECT_EQ(g[0].ids[1], 1);
  EXPECT_EQ(g[1].ids[0], 2);
  // Groups and their id arrays are released through this call.
  OP2_free_ele_groups(g, groups);
}

TEST(Op2Writer, NewOutputFileCopiesModelBlocks) {
  vorsk::test::ScratchDir scratch;
  const std::string source_file = scratch.file("source.op2");
  ASSERT_EQ(vorsk::test::write_small_modal_file(source_file), 0);
  OP2_file_control_s* source = nullptr;
  ASSERT_EQ(OP2_open_output2_file(source_file.c_str(), 1, &source), 0);
  Control source_owned(source);
  const std::string out_file = scratch.file("out.op2");
  OP2_file_control_s* out = nullptr;
  ASSERT_EQ(OP2_open_output2_file(out_file.c_str(), 2, &out), 0);
  Control out_owned(out);
  ASSERT_EQ(OP2_write_file_header(out, "Vexa5.0"), 0);
  // Block 51 (GEOM1) and 41 are copied whole; 47 is absent from the source and 7 is not a valid
  // code.
  EXPECT_EQ(OP2_copy_data_block(source, out, 51), 0);
  EXPECT_EQ(OP2_copy_data_block(source, out, 41), 0);
  EXPECT_EQ(OP2_copy_data_block(source, out, 47), QUILLET_E_NO_RECORDS);
  EXPECT_EQ(OP2_copy_data_block(source, out, 7), QUILLET_E_ARGUMENT);
  // The output is closed before it is opened again for reading.
  out_owned.reset();
  OP2_file_control_s* in = nullptr;
  ASSERT_EQ(OP2_open_output2_file(out_file.c_str(), 1, &in), 0);
  Control in_owned(in);
  // The copied blocks alone give the reader the 12 grids and 7 elements.
  EXPECT_EQ(in->grid_geometry->count, 12);
  EXPECT_EQ(in->element_count, 7);
  // Appending: the index of the appended file.
  OP2_file_control_s* append = nullptr;
  ASSERT_EQ(OP2_open_output2_file(out_file.c_str(), 5, &append), 0);
  Control append_owned(append);
  // The index of an appended file is built on request.
  EXPECT_EQ(OP2_build_file_index(append), 0);
  // Appending needs an existing file; an absent path fails to open.
  EXPECT_EQ(OP2_open_output2_file(scratch.file("absent.op2").c_str(), 5, &append), QUILLET_E_OPEN);
}

}  // namespace
