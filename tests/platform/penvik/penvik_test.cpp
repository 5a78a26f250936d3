// The toolkit loader and the OP2 toolkit module through its tables.
#include <gtest/gtest.h>

#include <vector>

#include "op2_fixture.hpp"
#include "penvik/penvik.h"
#include "test_host.hpp"

namespace {

// The three function tables are value-initialised, so any slot that PENVIK_load_vsy_vdm_vis leaves
// unset stays null.
struct Tables {
  PENVIK_vtbl_vsy_t vsy{};
  PENVIK_vtbl_vdm_t vdm{};
  PENVIK_vtbl_vis_t vis{};
};

TEST(PenvikLoader, LoadsOnlyModulesBesideIt) {
  // Empty names, names holding a path and unknown names all give null, and the loader only
  // succeeds for "zmk".
  for (const char* name : {"", "../zmk", "/tmp/zmk", "missing"}) EXPECT_EQ(PENVIK_load(name), nullptr) << name;
  EXPECT_EQ(PENVIK_load(nullptr), nullptr);
  void* module = PENVIK_load("zmk");
  ASSERT_NE(module, nullptr);
  Tables t;
  // Filling the tables answers 0 for a loaded module and 1 for a null one.
  EXPECT_EQ(PENVIK_load_vsy_vdm_vis(module, &t.vsy, &t.vdm, &t.vis), 0);
  EXPECT_NE(t.vis.mesh_node_elements, nullptr);
  EXPECT_EQ(PENVIK_load_vsy_vdm_vis(nullptr, &t.vsy, &t.vdm, &t.vis), 1);
}

TEST(PenvikToolkit, ListsAnswerTheirFullCountWithinTheCapacity) {
  vorsk::test::ScratchDir dir;
  const std::string file = dir.file("small.op2");
  ASSERT_EQ(vorsk::test::write_small_modal_file(file), 0);
  Tables t;
  ASSERT_EQ(PENVIK_load_vsy_vdm_vis(PENVIK_load("zmk"), &t.vsy, &t.vdm, &t.vis), 0);
  PENVIK_library_t* library = t.vdm.library_create();
  // A reader of type 14 is attached first: opening with type 10 fails because no attached reader
  // has that type, and even type 14 answers PENVIK_E_TYPE for this file.
  PENVIK_reader_t* other = t.vdm.reader_create(14);
  ASSERT_EQ(t.vdm.reader_attach(other, library), 0);
  EXPECT_EQ(t.vdm.library_open(library, "zmkSolve", file.c_str(), 10), PENVIK_E_TYPE);  // no reader of type 10
  PENVIK_reader_t* reader = t.vdm.reader_create(PENVIK_FILE_RESULT);
  ASSERT_EQ(t.vdm.reader_attach(reader, library), 0);
  EXPECT_EQ(t.vdm.library_open(library, "zmkSolve", file.c_str(), 14), PENVIK_E_TYPE);
  ASSERT_EQ(t.vdm.library_open(library, "zmkSolve", file.c_str(), PENVIK_FILE_RESULT), 0);
  PENVIK_model_t* model = t.vis.model_create();
  PENVIK_loader_t* loader = t.vdm.loader_create();
  ASSERT_EQ(t.vdm.loader_bind(loader, library), 0);
  ASSERT_EQ(t.vdm.loader_load(loader, model), 0);
  PENVIK_mesh_t* mesh = nullptr;
  ASSERT_EQ(t.vis.model_mesh(model, &mesh), 0);
  ASSERT_NE(mesh, nullptr);
  int count = 0;
  // Node queries on a mesh are refused with PENVIK_E_STATE until mesh_prepare has run.
  EXPECT_EQ(t.vis.mesh_node_elements(mesh, 1, 4, &count, nullptr), PENVIK_E_STATE);  // before mesh_prepare
  ASSERT_EQ(t.vis.mesh_prepare(mesh), 0);
  // Element 301 has 8 nodes: room for 3 still answers 8 and writes 3.
  int element = 0;
  // Element indices 1 to 7 are scanned for the one whose id attribute is 301.
  for (int k = 1; k <= 7; ++k) {
    int id = 0;
    ASSERT_EQ(t.vis.mesh_element_attribute(mesh, PENVIK_ATTR_ID, k, &id), 0);
    if (id == 301) element = k;
  }
  ASSERT_GT(element, 0);
  std::vector<int> room(4, -1);
  // The capacity passed is 3, so room[3] keeps its -1 while count still reports 8.
  ASSERT_EQ(t.vis.mesh_element_nodes(mesh, element, 3, &count, room.data()), 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(room[3], -1);
  // Element indices 0 and 99 lie outside 1..7, and node 77 is out of range too; all three answer
  // PENVIK_E_INDEX.
  EXPECT_EQ(t.vis.mesh_element_nodes(mesh, 0, 3, &count, room.data()), PENVIK_E_INDEX);
  EXPECT_EQ(t.vis.mesh_element_nodes(mesh, 99, 3, &count, room.data()), PENVIK_E_INDEX);
  EXPECT_EQ(t.vis.mesh_node_attribute(mesh, 77, 1, &count), PENVIK_E_INDEX);
  PENVIK_csys_set_t* set = nullptr;
  PENVIK_csys_t* csys = nullptr;
  ASSERT_EQ(t.vis.model_csys_set(model, &set), 0);
  EXPECT_EQ(t.vsy.csys_find(set, 0, &csys), 0);
  // csys_find answers 0 both times, and a null system is how it reports an id the file does not
  // define.
  EXPECT_EQ(csys, nullptr);  // basic is not a system of the file
  EXPECT_EQ(t.vsy.csys_find(set, 2, &csys), 0);
  EXPECT_NE(csys, nullptr);
  // Objects are destroyed in reverse order of use: loader, model, library, then both readers.
  t.vdm.loader_destroy(loader);
  t.vis.model_destroy(model);
  t.vdm.library_destroy(library);
  t.vdm.reader_destroy(reader);
  t.vdm.reader_destroy(other);
}

}  // namespace
