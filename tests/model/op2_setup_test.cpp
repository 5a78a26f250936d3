// Set-up of the modal file: controls, record-position index, grid and element
// lists, on real NASTRAN files; and the modal properties.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "base/status.hpp"
#include "modal_file.hpp"
#include "op2_builder.hpp"
#include "test_host.hpp"

namespace {

using vorsk::test::ModalSetup;
using vorsk::test::nastran_file;

// Expected values for one fixture. Grid ids need not be contiguous: modes_elements.op2 has 42
// grids whose ids run from 1 to 102.
struct NormalModesFile {
  const char* name;
  int modes;
  int grids;
  int first_grid;  // first grid id of the list
  int last_grid;
  int reaction_records;  // per mode reaction forces (record kind 7)
};

// Normal-modes results only: one opening, only the normal-mode slot filled.
TEST(ModalSetup, NormalModesFiles) {
  const NormalModesFile files[] = {
      {"mode_solid_shell_bar.op2", 3, 25, 1, 25, 3},
      {"modes_elements.op2", 3, 42, 1, 102, 3},
      {"beam_modes_m1.op2", 10, 12, 1, 12, 0},
      {"beam_modes_m2.op2", 10, 12, 1, 12, 0},
      {"sdof_crod_2014.op2", 1, 2, 7, 8, 0},
      {"sol103_test_pcompg_2021.op2", 10, 6, 101, 106, 0},
      {"modes_elements_post4.op2", 3, 43, 1, 102, 0},
  };
  // Each file gets its own ModalSetup, so its destructor frees everything before the next file is
  // set up. A skip here ends the whole test, including the files that would have followed.
  for (const NormalModesFile& f : files) {
    SCOPED_TRACE(f.name);
    auto path = nastran_file(f.name);
    if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
    ModalSetup setup;
    ASSERT_EQ(setup.open(*path), 0);
    ASSERT_EQ(setup.run(*path), 0);
    ASSERT_NE(setup.control[0], nullptr);
    // Set-up opens its own control rather than handing back the host's.
    EXPECT_NE(setup.control[0], setup.host) << "control #1 is a copy";
    EXPECT_EQ(setup.modes, f.modes);
    // Normal-mode files fill only control 0, and all three kinds stay 0.
    EXPECT_EQ(setup.kind1, 0);
    EXPECT_EQ(setup.kind2, 0);
    EXPECT_EQ(setup.kind3, 0);
    EXPECT_EQ(setup.control[1], nullptr);
    EXPECT_EQ(setup.control[2], nullptr);

    ASSERT_NE(setup.index, nullptr);
    EXPECT_NE(setup.index->positions[TQ_OP2_SLOT_NM], nullptr);
    // The normal-mode slot holds one position per mode. The reaction slot is allocated only when
    // the file has reaction records.
    EXPECT_EQ(setup.index->counts[TQ_OP2_SLOT_NM], setup.modes);
    EXPECT_EQ(setup.index->counts[TQ_OP2_SLOT_NMRF], f.reaction_records);
    EXPECT_EQ(setup.index->positions[TQ_OP2_SLOT_NMRF] != nullptr, f.reaction_records > 0);
    // Slots from 1 upward, other than the reaction slot, must have neither positions nor a count.
    for (int slot = 1; slot < TQ_OP2_SLOT_COUNT; ++slot) {
      if (slot == TQ_OP2_SLOT_NMRF) continue;
      EXPECT_EQ(setup.index->positions[slot], nullptr) << "slot " << slot;
      EXPECT_EQ(setup.index->counts[slot], 0) << "slot " << slot;
    }
    // Positions are the records' places in the file: increasing.
    for (int i = 1; i < setup.index->counts[TQ_OP2_SLOT_NM]; ++i) {
      // Positions must strictly increase, so each mode's record lies after the previous mode's.
      EXPECT_LT(setup.index->positions[TQ_OP2_SLOT_NM][i - 1], setup.index->positions[TQ_OP2_SLOT_NM][i]);
    }

    ASSERT_EQ(setup.grid_count, f.grids);
    ASSERT_NE(setup.grid_ids, nullptr);
    // grid_ids is a counted array of count + 1 ints: element 0 holds the count, and elements 1 to
    // count hold the ids in the same order as grid_list.
    EXPECT_EQ(setup.grid_ids[0], setup.grid_count);
    for (int i = 0; i < setup.grid_count; ++i) {
      ASSERT_EQ(setup.grid_ids[i + 1], setup.grid_list[i].grid_id) << i;
    }
    EXPECT_EQ(setup.grid_ids[1], f.first_grid);
    EXPECT_EQ(setup.grid_ids[setup.grid_count], f.last_grid);
    // When no elements are selected, the element list is left unallocated.
    EXPECT_EQ(setup.elements, nullptr) << "no element asked for";
  }
}

TEST(ModalSetup, SelectedElementsAndTheReferenceElement) {
  auto path = nastran_file("mode_solid_shell_bar.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  ASSERT_EQ(setup.open(*path), 0);
  // A hexahedron, a quadrilateral and a rod; the bar is the reference element.
  ASSERT_EQ(setup.run(*path, {1, 6, 14}, 13), 0);
  ASSERT_NE(setup.elements, nullptr);
  const OP2_ele_info_s* e = setup.elements;
  EXPECT_EQ(e[0].id, 1);
  EXPECT_EQ(e[0].dimension, 3);
  EXPECT_EQ(e[0].node_count, 8);
  EXPECT_EQ(e[1].id, 6);
  EXPECT_EQ(e[1].type, 33);
  EXPECT_EQ(e[1].dimension, 2);
  // Node order is kept as stored; for quadrilateral 6 its first node is grid 4.
  EXPECT_EQ(std::vector<int>(e[1].nodes, e[1].nodes + 4), (std::vector<int>{4, 1, 14, 15}));
  EXPECT_EQ(e[2].id, 14);
  EXPECT_EQ(e[2].type, 1);
  EXPECT_EQ(e[2].dimension, 1);
  EXPECT_EQ(e[3].id, 13);
  EXPECT_EQ(e[3].type, 34);
  EXPECT_EQ(e[3].node_count, 2);
  EXPECT_EQ(e[3].material_id, 0) << "the appended entry leaves word 6 at 0";
  // The result reader indexes the selected elements, not the appended one.
  const OP2_element_index_s& index = setup.control[0]->result_reader->element_index;
  // Only the three selected elements are indexed for result reads. The appended reference element
  // is not.
  EXPECT_EQ(index.count, 3);
}

// Files whose eigenvectors cannot be paired with their frequencies or
// addressed by grid fail the set-up instead of mispairing.
TEST(ModalSetup, ModesThatDoNotMatchTheFileFailClearly) {
  using vorsk::test::Op2Builder;
  namespace st = vorsk::status;
  struct Case {
    const char* what;
    Op2Builder file;
    int status;
    int modes;
  };
  std::vector<Case> cases;
  // Op2Builder writes synthetic files. `modes` is the value expected to be reported even when
  // set-up fails. For example, three eigenvalues with vectors for only modes 1 and 2 fail with
  // kOp2ModesNotInLama and still report 2.
  cases.push_back({"matching", Op2Builder().grids({1, 2}).eigenvalues({1, 2}).vectors("OUGV1", {1, 2}, {1, 2}), 0, 2});
  // A relative table before OUGV1 does not stop the vectors from being paired; the set-up still
  // succeeds with 2 modes.
  cases.push_back({"relative table first",
                   Op2Builder().grids({1, 2}).eigenvalues({1, 2}).vectors("ROUGV1", {1, 2}, {1, 2}).vectors(
                       "OUGV1", {1, 2}, {1, 2}),
                   0, 2});
  cases.push_back({"fewer vectors than eigenvalues",
                   Op2Builder().grids({1, 2}).eigenvalues({1, 2, 3}).vectors("OUGV1", {1, 2}, {1, 2}),
                   st::kOp2ModesNotInLama, 2});
  cases.push_back({"other mode numbers",
                   Op2Builder().grids({1, 2}).eigenvalues({1, 2}).vectors("OUGV1", {1, 3}, {1, 2}),
                   st::kOp2ModesNotInLama, 2});
  // Without grid coordinates, whether there is no geometry at all or only a GPL id list, the
  // vectors cannot be addressed by grid.
  cases.push_back({"no geometry", Op2Builder().eigenvalues({1}).vectors("OUGV1", {1}, {1, 2}),
                   st::kOp2GridsUnknown, 1});
  cases.push_back({"a grid list without coordinates",
                   Op2Builder().table("GPL", {{1, 2}}).eigenvalues({1}).vectors("OUGV1", {1}, {1, 2}),
                   st::kOp2GridsUnknown, 1});
  // Buckling eigenvalues alone give kOp2NoNormalModes and 0 modes.
  cases.push_back({"buckling eigenvalues only",
                   Op2Builder().grids({1, 2}).eigenvalues({1}, "BLAMA").vectors("BOPHIG", {1}, {1, 2}, 81),
                   st::kOp2NoNormalModes, 0});
  vorsk::test::ScratchDir scratch;
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case writes its own file in the scratch directory, named after its description.
    const std::string path = scratch.file(std::string(k.what) + ".op2");
    ASSERT_EQ(k.file.write(path), 0);
    ModalSetup setup;
    ASSERT_EQ(setup.open(path), 0);
    EXPECT_EQ(setup.run(path), k.status);
    EXPECT_EQ(setup.modes, k.modes);
  }
}

// A file whose geometry is in GPDT only sets up with its grids where the
// deck puts them (grid 2 at x = 1, grid 70 at (1.5, 0, -2.6)), not at the origin.
TEST(ModalSetup, GridsOfAFileWithoutGeom1) {
  auto path = nastran_file("modes_elements_post4.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  ASSERT_EQ(setup.open(*path), 0);
  ASSERT_EQ(setup.run(*path), 0);
  // Coordinates are keyed by grid id from the node list. at() throws if a grid is missing, which
  // fails the test.
  std::map<int, std::array<float, 3>> at;
  for (int i = 0; i < setup.node_info_count; ++i)
    at[setup.node_info[i].grid_id] = {setup.node_info[i].x, setup.node_info[i].y, setup.node_info[i].z};
  EXPECT_EQ(at.at(2), (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(at.at(70), (std::array<float, 3>{1.5f, 0.0f, -2.6f}));
}

TEST(ModalSetup, ElementListLeftAsPassedWithoutElements) {
  auto path = nastran_file("sdof_crod_2014.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  ASSERT_EQ(setup.open(*path), 0);
  OP2_ele_info_s mine{};
  // Set-up must leave a caller's element pointer alone when no elements are selected. It is reset
  // to null before the destructor so SM_free is not called on a stack object.
  setup.elements = &mine;
  EXPECT_EQ(setup.run(*path), 0);
  EXPECT_EQ(setup.elements, &mine);
  setup.elements = nullptr;
}

TEST(ModalSetup, FileNotOpenedByTheHost) {
  auto path = nastran_file("sdof_crod_2014.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  int sentinel = 0;
  int* untouched = &sentinel;
  setup.grid_ids = untouched;
  // Without the host's open(), set-up fails with kOp2NoNormalModes, leaves no control and reports
  // 0 modes and kinds.
  EXPECT_EQ(setup.run(*path), vorsk::status::kOp2NoNormalModes);
  EXPECT_EQ(setup.control[0], nullptr);
  EXPECT_EQ(setup.modes, 0);
  EXPECT_EQ(setup.kind1, 0);
  ASSERT_NE(setup.index, nullptr) << "the index stays allocated and empty";
  for (int slot = 0; slot < TQ_OP2_SLOT_COUNT; ++slot) {
    EXPECT_EQ(setup.index->positions[slot], nullptr);
    EXPECT_EQ(setup.index->counts[slot], 0);
  }
  // The grid outputs keep their pre-call values, the sentinel pointer and -1. grid_ids is cleared
  // afterwards so the destructor does not free the stack int.
  EXPECT_EQ(setup.grid_ids, untouched) << "nothing else is written";
  EXPECT_EQ(setup.grid_count, -1);
  setup.grid_ids = nullptr;
}

TEST(ModalSetup, IndexFreedWithItsArrays) {
  // SM_ask_live_blocks counts live allocations. Freeing the index must release both attached
  // arrays and the index itself, bringing the count back to `before`.
  const long before = SM_ask_live_blocks();
  TQ_OP2_rec_pos_num_s* index = nullptr;
  ASSERT_EQ(op2_rec_pos_num_create(&index), 0);
  ASSERT_NE(index, nullptr);
  for (int slot = 0; slot < TQ_OP2_SLOT_COUNT; ++slot) {
    EXPECT_EQ(index->positions[slot], nullptr);
    EXPECT_EQ(index->counts[slot], 0);
  }
  index->positions[TQ_OP2_SLOT_CT] = static_cast<int64_t*>(SM_alloc(3 * sizeof(int64_t)));
  index->positions[TQ_OP2_SLOT_DARF] = static_cast<int64_t*>(SM_alloc(sizeof(int64_t)));
  OP2_rec_pos_num_free(&index);
  EXPECT_EQ(SM_ask_live_blocks(), before);
  TQ_OP2_rec_pos_num_s* none = nullptr;
  // Freeing a pointer that is already null, or passing a null address, is accepted.
  OP2_rec_pos_num_free(&none);
  OP2_rec_pos_num_free(nullptr);
}

TEST(ModalProperties, FrequenciesAndGeneralizedMasses) {
  auto path = nastran_file("beam_modes_m1.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  ASSERT_EQ(setup.open(*path), 0);
  ASSERT_EQ(setup.run(*path), 0);
  std::vector<float> masses(10, -1.0f), frequencies(10, -1.0f);
  const int n = 10;
  // Asks for all 10 modes. The frequencies come back in cycles and match the listing; the masses
  // are the file's own values.
  ASSERT_EQ(OP2_read_modal_prop_for_fortran(setup.control[0], &n, masses.data(), frequencies.data()), 0);
  // Frequencies as the solver's listing prints them; that listing comes from
  // another run of the model, so the masses are the file's (non-unit) values.
  const float printed_cycles[] = {4.566603E+02f, 4.566603E+02f, 2.674588E+03f, 2.674588E+03f, 3.554923E+03f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(frequencies[i], printed_cycles[i], 1e-6f * printed_cycles[i]) << i;
  EXPECT_NEAR(masses[0], 8.719168E-03f, 1e-8f);
  // Repeated roots share both frequency and mass: modes 1 and 2 here, and modes 3 and 4 in the
  // listing.
  EXPECT_EQ(masses[0], masses[1]) << "repeated root";
  EXPECT_NEAR(masses[2], 1.714052E-02f, 1e-8f);
  EXPECT_NEAR(frequencies[9], 1.111159E+04f, 0.1f);
}

TEST(ModalProperties, MoreModesThanTheFileHoldsFailsCleanly) {
  auto path = nastran_file("mode_solid_shell_bar.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  ASSERT_EQ(setup.open(*path), 0);
  ASSERT_EQ(setup.run(*path), 0);
  std::vector<float> masses(8, -1.0f), frequencies(8, -1.0f);
  const long before = SM_ask_live_blocks();
  const int too_many = 4;
  // Asking for 4 modes from a 3-mode file fails without writing any output and without leaving
  // allocations live.
  EXPECT_EQ(OP2_read_modal_prop_for_fortran(setup.control[0], &too_many, masses.data(), frequencies.data()),
            vorsk::status::kModalPropertiesUnreadable);
  EXPECT_EQ(masses[0], -1.0f);
  EXPECT_EQ(SM_ask_live_blocks(), before);
  EXPECT_EQ(OP2_read_modal_prop_for_fortran(nullptr, &too_many, masses.data(), frequencies.data()),
            vorsk::status::kModalPropertiesUnreadable);
  const int negative = -1;
  EXPECT_EQ(OP2_read_modal_prop_for_fortran(setup.control[0], &negative, masses.data(), frequencies.data()),
            vorsk::status::kModalPropertiesUnreadable);
  const int three = 3;
  // A count of 3 succeeds and writes only the first three entries, so masses[3] keeps its -1. This
  // file's masses are 1.
  ASSERT_EQ(OP2_read_modal_prop_for_fortran(setup.control[0], &three, masses.data(), frequencies.data()), 0);
  EXPECT_NEAR(frequencies[0], 7.126832E+01f, 1e-4f);
  EXPECT_NEAR(frequencies[2], 1.257872E+02f, 1e-4f);
  EXPECT_FLOAT_EQ(masses[1], 1.0f);
  EXPECT_EQ(masses[3], -1.0f);
}

TEST(ModalProperties, FileWithoutGeneralizedMasses) {
  // No eigenvalue table and modes not said to be mass-normalised.
  auto path = nastran_file("sol103_test_pcompg_2021.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  ASSERT_EQ(setup.open(*path), 0);
  ASSERT_EQ(setup.run(*path), 0);
  std::vector<float> masses(10, -1.0f), frequencies(10, -1.0f);
  // A file with neither an eigenvalue table nor mass-normalised modes fails, leaving the
  // frequencies unwritten.
  EXPECT_EQ(OP2_read_modal_prop_for_fortran(setup.control[0], &setup.modes, masses.data(), frequencies.data()),
            vorsk::status::kModalPropertiesUnreadable);
  EXPECT_EQ(frequencies[0], -1.0f);
}

TEST(ModalSetup, ModePresence) {
  auto path = nastran_file("mode_solid_shell_bar.op2");
  if (!path) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  ModalSetup setup;
  ASSERT_EQ(setup.open(*path), 0);
  ASSERT_EQ(setup.run(*path), 0);
  // Kind 0 is present in this file, kind 1 is not, and a null control reports the kind as absent.
  EXPECT_EQ(op2_check_modes_present(setup.control[0], 0), 0);
  EXPECT_EQ(op2_check_modes_present(setup.control[0], 1), vorsk::status::kOp2RecordKindAbsent);
  EXPECT_EQ(op2_check_modes_present(nullptr, 0), vorsk::status::kOp2RecordKindAbsent);
}

TEST(ModalSetup, HostEntryPointsAreExported) {
  // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the library's symbols out of
  // the global namespace. The host entry points must still be found through dlsym by name.
  void* library = dlopen(VORSK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"OP2_reader_sol", "OP2_rec_pos_num_free", "OP2_read_modal_prop_for_fortran",
                           "OP2_ele_info_for_fortran"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  dlclose(library);
}

}  // namespace
