// The set-up and the reads on a small modal file written by the OP2 library:
// every record kind present, so all three openings and all twelve slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/status.hpp"
#include "modal_file.hpp"
#include "op2_fixture.hpp"

namespace {

using vorsk::test::ModalSetup;
using vorsk::test::SmallModal;

// Each test writes its own small modal file. TearDown clears the element globals that the bind and
// DUELINF calls set, so no test sees another's node list.
class SmallModalFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_.file("small.op2");
    ASSERT_EQ(vorsk::test::write_small_modal_file(path_), 0);
  }
  void TearDown() override {
    Xelmtyp_NAS = Xelemndcount = Xelemndidx = 0;
    std::fill(std::begin(Xelemndlist), std::end(Xelemndlist), 0);
  }

  // Returns the 0-based index of grid in setup.grid_list; the reads take this index as their point
  // argument. A grid that is missing records a failure and returns -1.
  int grid_position(const ModalSetup& setup, int grid) const {
    for (int i = 0; i < setup.grid_count; ++i) {
      if (setup.grid_list[i].grid_id == grid) return i;
    }
    ADD_FAILURE() << "grid " << grid << " not in the list";
    return -1;
  }

  // Every output is preset to -7, so a read that writes nothing can be told apart from one that
  // writes zeros.
  struct Read {
    int status = -7;
    int count = -7;
    std::array<float, 16> values;
    Read() { values.fill(-7.0f); }
  };
  // Always reads data type 2 and passes null for all optional outputs.
  static Read read(OP2_file_control_s* control, int record, int code, int mode, int point, int element) {
    Read r;
    const int data_type = 2;
    DURDOP2(control, &record, &code, &mode, &point, &element, &data_type, &r.count, r.values.data(), nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r.status);
    return r;
  }

  vorsk::test::ScratchDir scratch_;
  std::string path_;
};

TEST_F(SmallModalFile, ThreeOpeningsAndTwelveSlots) {
  ModalSetup setup;
  ASSERT_EQ(setup.open(path_), 0);
  // Elements 101, 201 and 202 are selected, and 401 is appended as the reference element.
  ASSERT_EQ(setup.run(path_, {101, 201, 202}, 401), 0);
  EXPECT_EQ(setup.modes, SmallModal::kModes);
  EXPECT_EQ(setup.kind1, 1);
  EXPECT_EQ(setup.kind2, 1);
  EXPECT_EQ(setup.kind3, 1);
  for (OP2_file_control_s* c : setup.control) ASSERT_NE(c, nullptr);
  EXPECT_NE(setup.control[1], setup.control[0]);
  EXPECT_NE(setup.control[2], setup.control[0]);
  EXPECT_NE(setup.control[2], setup.control[1]);
  // The later openings read the same file through the first one's index.
  EXPECT_EQ(OP2_ask_modes_count(setup.control[1], 5), 1);
  EXPECT_EQ(OP2_ask_modes_count(setup.control[2], 6), 1);

  // Slots 0 and 7 hold three records each; every other slot holds one. No slot may be left without
  // a position array.
  const int expected[TQ_OP2_SLOT_COUNT] = {3, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1};
  for (int slot = 0; slot < TQ_OP2_SLOT_COUNT; ++slot) {
    EXPECT_EQ(setup.index->counts[slot], expected[slot]) << "slot " << slot;
    EXPECT_NE(setup.index->positions[slot], nullptr) << "slot " << slot;
  }
  // Each slot holds the records of its own kind: the kinds sit in different tables.
  EXPECT_NE(setup.index->positions[TQ_OP2_SLOT_CT][0], setup.index->positions[TQ_OP2_SLOT_EA][0]);
  EXPECT_NE(setup.index->positions[TQ_OP2_SLOT_CTRF][0], setup.index->positions[TQ_OP2_SLOT_EARF][0]);

  ASSERT_NE(setup.connection_dofs, nullptr);
  EXPECT_EQ(setup.connection_dofs[0], SmallModal::kConnectionDof);
  ASSERT_NE(setup.loading_dofs, nullptr);
  EXPECT_EQ(setup.loading_dofs[0], SmallModal::kLoadingDof);

  // grid_ids[0] holds the count. Entries 1 to count mirror grid_list in the same order.
  ASSERT_EQ(setup.grid_ids[0], setup.grid_count);
  ASSERT_EQ(setup.grid_count, 12);
  for (int i = 0; i < setup.grid_count; ++i) EXPECT_EQ(setup.grid_ids[i + 1], setup.grid_list[i].grid_id);

  ASSERT_NE(setup.elements, nullptr);
  EXPECT_EQ(setup.elements[0].id, 101);
  EXPECT_EQ(setup.elements[0].type, 33);
  EXPECT_EQ(setup.elements[1].id, 201);
  EXPECT_EQ(setup.elements[2].id, 202);
  // The appended spring 401 takes its type 11 and nodes 5 and 6 from the file. The result reader's
  // element index still counts only the three selected elements.
  const OP2_ele_info_s& spring = setup.elements[3];
  EXPECT_EQ(spring.id, 401);
  EXPECT_EQ(spring.type, 11);
  EXPECT_EQ(spring.node_count, 2);
  EXPECT_EQ(std::vector<int>(spring.nodes, spring.nodes + 2), (std::vector<int>{5, 6}));
  EXPECT_EQ(spring.material_id, 0);
  EXPECT_EQ(setup.control[0]->result_reader->element_index.count, 3);

  // The evaluation finds the appended element only through the wider search.
  setup.bind(3);
  int id = 401, dimension = -5, count = -5, mode = 2, copy = 0, type = -5, order = -5, status = -5;
  DUELINF(nullptr, nullptr, &id, &dimension, nullptr, &count, &mode, nullptr, &copy, nullptr, &type, &order, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(type, -5);
  DUELIN1(nullptr, nullptr, &id, &dimension, nullptr, &count, &mode, nullptr, &copy, nullptr, &type, &order, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(type, 11);
  EXPECT_EQ(count, 2);
}

TEST_F(SmallModalFile, AppendedElementMissingFromTheFile) {
  ModalSetup setup;
  ASSERT_EQ(setup.open(path_), 0);
  // Reference id 77 is not in the file, so the appended entry keeps the id but has zero nodes,
  // type and material.
  ASSERT_EQ(setup.run(path_, {101, 201, 202}, 77), 0);
  const OP2_ele_info_s& extra = setup.elements[3];
  EXPECT_EQ(extra.id, 77);
  EXPECT_EQ(extra.node_count, 0);
  EXPECT_EQ(extra.type, 0);
  EXPECT_EQ(extra.material_id, 0);
  EXPECT_EQ(setup.elements[2].id, 202) << "the selected entries stay";
}

TEST_F(SmallModalFile, WithoutAReferenceElementTheWiderSearchStaysInTheTable) {
  ModalSetup setup;
  ASSERT_EQ(setup.open(path_), 0);
  // Reference 0 leaves the appended entry with id 0. DUELIN1 then cannot reach 401 either, because
  // it lies outside the selection.
  ASSERT_EQ(setup.run(path_, {101, 201, 202}, 0), 0);
  EXPECT_EQ(setup.elements[3].id, 0) << "a cleared entry follows the selection";
  setup.bind(3);
  int id = 401, dimension = -5, count = -5, mode = 2, copy = 0, type = -5, order = -5, status = -5;
  DUELIN1(nullptr, nullptr, &id, &dimension, nullptr, &count, &mode, nullptr, &copy, nullptr, &type, &order, &status);
  EXPECT_EQ(type, -5) << "an element outside the selection is not found";
}

TEST_F(SmallModalFile, AppendingAfterAFailedElementRead) {
  {
    // 999 is not in the file: the library still hands out defined entries.
    ModalSetup setup;
    ASSERT_EQ(setup.open(path_), 0);
    // The unknown id 999 gets an entry with zero nodes; 101 is still read with its 4 nodes, and
    // 401 is appended third.
    ASSERT_EQ(setup.run(path_, {999, 101}, 401), 0);
    ASSERT_NE(setup.elements, nullptr);
    EXPECT_EQ(setup.elements[0].id, 999);
    EXPECT_EQ(setup.elements[0].node_count, 0);
    EXPECT_EQ(setup.elements[1].id, 101) << "kept as the library left it";
    EXPECT_EQ(setup.elements[1].node_count, 4);
    EXPECT_EQ(setup.elements[2].id, 401);
  }
  {
    // No id list: the read hands out nothing; the grown array holds no undefined words.
    ModalSetup setup;
    ASSERT_EQ(setup.open(path_), 0);
    // With no id list and count 2, the first two entries are zero-filled and the appended 401
    // lands at index 2.
    ASSERT_EQ(setup.run(path_, nullptr, 2, 401), 0);
    ASSERT_NE(setup.elements, nullptr);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(setup.elements[i].id, 0) << i;
      EXPECT_EQ(setup.elements[i].node_count, 0) << i;
    }
    EXPECT_EQ(setup.elements[2].id, 401);
    EXPECT_EQ(setup.elements[2].type, 11);
  }
}

TEST_F(SmallModalFile, EverythingHandedOutIsFreedByItsOwner) {
  const long before = SM_ask_live_blocks();
  {
    ModalSetup setup;
    ASSERT_EQ(setup.open(path_), 0);
    // ModalSetup's destructor, run at the end of this scope, must bring the live-block count back
    // to where it started.
    ASSERT_EQ(setup.run(path_, {101, 201}, 401), 0);
  }
  EXPECT_EQ(SM_ask_live_blocks(), before);
}

TEST_F(SmallModalFile, NodalReadsOfEachOpening) {
  ModalSetup setup;
  ASSERT_EQ(setup.open(path_), 0);
  ASSERT_EQ(setup.run(path_), 0);
  struct Case {
    int file;  // 0-based control
    int kind;
    int number;  // mode, DOF code or load-set label of record 1 of the kind
    int record;
  };
  // Each case gives the control to use, the record kind, and the number the expected values are
  // derived from; for example kind 0, record 3 reads mode 3. Every case reads grid 11 and expects
  // six values equal to SmallModal::nodal(kind, number, 11, k).
  const Case cases[] = {{0, 0, 3, 3},
                        {1, 1, SmallModal::kConnectionDof, 1},
                        {1, 5, SmallModal::kConnectionDof, 1},
                        {0, 2, SmallModal::kLoadingDof, 1},
                        {2, 3, SmallModal::kLoadSet, 1},
                        {2, 6, SmallModal::kLoadSet, 1},
                        {0, 7, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    const int grid = 11;
    Read r = read(setup.control[c.file], c.record, c.kind, 1, grid_position(setup, grid), 0);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.count, 6);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.values[k], SmallModal::nodal(c.kind, c.number, grid, k)) << k;
  }
}

TEST_F(SmallModalFile, GridWithoutOutputGivesNoValues) {
  ModalSetup setup;
  ASSERT_EQ(setup.open(path_), 0);
  ASSERT_EQ(setup.run(path_), 0);
  // Mode 2 has no values for the model's last grid.
  const int absent_grid = vorsk::test::small_modal_model().grids.back().id;
  // For mode 2 at the last grid the status is 0 but the count is 0, and values[0] keeps the preset
  // -7. Mode 1 at the same grid returns six values.
  Read r = read(setup.control[0], 2, 0, 1, grid_position(setup, absent_grid), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.values[0], -7.0f);
  Read other_mode = read(setup.control[0], 1, 0, 1, grid_position(setup, absent_grid), 0);
  EXPECT_EQ(other_mode.count, 6);
}

TEST_F(SmallModalFile, SpringAndPlateForces) {
  ModalSetup setup;
  ASSERT_EQ(setup.open(path_), 0);
  ASSERT_EQ(setup.run(path_, {101, 401}), 0);
  setup.bind(2);
  const int code = 27, mode = 2;
  // DUELINF fills Xelemndlist with the element's node ids and sets the count, type and node index.
  // The code 27 read then takes the node id at node_index as its point and uses the element's
  // result position.
  auto element_at = [&](int id, int node_index) {
    int dimension = 0, count = 0, lookup = 2, copy = 1, type = 0, order = 0, status = 0;
    DUELINF(nullptr, nullptr, &id, &dimension, nullptr, &count, &lookup, Xelemndlist, &copy, nullptr, &type,
            &order, &status);
    EXPECT_EQ(status, 0);
    Xelemndcount = count;
    Xelmtyp_NAS = type;
    Xelemndidx = node_index;
    int position = -1;
    EXPECT_EQ(OP2_ask_result_element_position(setup.control[0], code, id, &position), 0);
    return read(setup.control[0], mode, code, 3, Xelemndlist[node_index], position);
  };
  auto w = [&](int id, int word) { return SmallModal::element(code, mode, id, word); };

  Read spring_first = element_at(401, 0);
  ASSERT_EQ(spring_first.status, 0);
  EXPECT_EQ(spring_first.count, 6);
  EXPECT_EQ(std::vector<float>(spring_first.values.begin(), spring_first.values.begin() + 6),
            (std::vector<float>{w(401, 1), 0, 0, 0, 0, 0}));
  Read spring_second = element_at(401, 1);
  EXPECT_EQ(spring_second.values[0], -w(401, 1));

  for (int node = 0; node < 4; ++node) {
    SCOPED_TRACE(node);
    Read plate = element_at(101, node);
    ASSERT_EQ(plate.status, 0);
    // Every plate node gets the same six values, with the last three words negated.
    EXPECT_EQ(std::vector<float>(plate.values.begin(), plate.values.begin() + 6),
              (std::vector<float>{w(101, 1), w(101, 2), w(101, 3), -w(101, 4), -w(101, 5), -w(101, 6)}));
  }
}

TEST_F(SmallModalFile, ElementLookupsReadTheFileWithoutATable) {
  ModalSetup setup;
  ASSERT_EQ(setup.open(path_), 0);
  ASSERT_EQ(setup.run(path_), 0);
  // bind(0) leaves Xeleinfo null, so DUELINF has no element table and reads the element from the
  // file.
  setup.bind(0);
  ASSERT_EQ(Xeleinfo, nullptr);
  std::array<int, 40> nodes;
  nodes.fill(-5);
  int id = 101, dimension = -5, count = -5, mode = 2, copy = 1, type = -5, order = -5, status = -5;
  DUELINF(nullptr, nullptr, &id, &dimension, nullptr, &count, &mode, nodes.data(), &copy, nullptr, &type, &order,
          &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(type, 33);
  EXPECT_EQ(dimension, 2);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(order, 1);
  // Only count words are written: nodes[4] keeps -5 after the four ids 1 to 4.
  EXPECT_EQ(std::vector<int>(nodes.begin(), nodes.begin() + 5), (std::vector<int>{1, 2, 3, 4, -5}));

  id = 999;  // not in the file: the library's status, outputs unchanged
  type = -5;
  DUELINF(nullptr, nullptr, &id, &dimension, nullptr, &count, &mode, nodes.data(), &copy, nullptr, &type, &order,
          &status);
  EXPECT_EQ(status, QUILLET_E_NOT_FOUND);
  EXPECT_EQ(type, -5);
}

TEST(ModalFileWithoutModes, CountsOnlyAndNothingElse) {
  vorsk::test::ScratchDir scratch;
  const std::string path = scratch.file("static.op2");
  quillet::ModalModel model = vorsk::test::small_modal_model();
  // Every nodal record is cleared except the kind-1 list, and the LAMA data is removed. So the
  // file holds no normal modes.
  for (auto& records : model.nodal) records.clear();
  model.nodal[1] = vorsk::test::small_modal_model().nodal[1];  // a kind-1 record, no normal modes
  model.lama.clear();
  ASSERT_EQ(quillet::write_modal_file(path, model), 0);
  ModalSetup setup;
  ASSERT_EQ(setup.open(path), 0);
  // The setup stops early: only the first control opens, grid_count stays -1, no element array
  // exists, and the index has no CT positions.
  EXPECT_EQ(setup.run(path, {101}, 401), vorsk::status::kOp2NoNormalModes);
  EXPECT_NE(setup.control[0], nullptr);
  EXPECT_EQ(setup.modes, 0);
  EXPECT_EQ(setup.kind1, 1);
  EXPECT_EQ(setup.kind2, 0);
  EXPECT_EQ(setup.control[1], nullptr) << "no second opening";
  EXPECT_EQ(setup.grid_count, -1);
  EXPECT_EQ(setup.elements, nullptr);
  ASSERT_NE(setup.index, nullptr);
  EXPECT_EQ(setup.index->positions[TQ_OP2_SLOT_CT], nullptr);
}

TEST_F(SmallModalFile, NodeListOfElements) {
  ModalSetup setup;
  ASSERT_EQ(setup.open(path_), 0);
  ASSERT_EQ(setup.run(path_, {101, 201, 401}), 0);
  const int ids[] = {101, 201};
  const int n = 2;
  int* nodes = nullptr;
  int count = 0;
  int status = -3;
  // The node list is the union of 101's and 201's nodes, with no repeats. It is sorted before
  // comparing because its order is not checked. On success the status is left as the caller set
  // it.
  DUGNLIS(setup.elements, nullptr, nullptr, ids, &n, &nodes, &count, &status);
  EXPECT_EQ(status, -3) << "left as the caller set it";
  ASSERT_NE(nodes, nullptr);
  std::vector<int> got(nodes, nodes + count);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 6}));
  SM_free(nodes);

  const int unknown[] = {101, 555};
  // Any unknown id in the list (555 here) makes the call return QUILLET_E_NOT_FOUND.
  DUGNLIS(setup.elements, nullptr, nullptr, unknown, &n, &nodes, &count, &status);
  EXPECT_EQ(status, QUILLET_E_NOT_FOUND);
  SM_free(nodes);
}

}  // namespace
