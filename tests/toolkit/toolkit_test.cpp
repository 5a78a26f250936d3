// The toolkit access layer over the small modal file: readers, queries and
// their edge cases, the installation check and the self-test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "toolkit/toolkit.hpp"
#include "toolkit_env.hpp"
#include "velta/velta.h"

namespace vorsk::test {
namespace {

using KBX::CaeTq::ZmkReaderCollection;

// Copies count ints from a list allocated by the toolkit and releases the original with SM_free.
// Each query result in these tests is then freed once, here. With a count of 0 the vector is
// empty, but the list is still handed to SM_free.
std::vector<int> take(int* list, int count) {
  std::vector<int> v(list, list + count);
  SM_free(list);
  return v;
}

// Null name and missing file answer before the layer starts: no dialog even
// without an installation.
TEST(ToolkitStart, OpenChecksComeBeforeTheStart) {
  HostCapture host;
  ::unsetenv("PMRX_BASE_DIR");
  // Resets the dialog record so that the zero count checked at the end refers only to the calls
  // below.
  VELTA_reset();
  int id = 5;
  // id is preset to 5 so the test can see that a rejected open still writes -1 to it.
  EXPECT_EQ(TQ_ZMK_open_file(nullptr, false, &id), -1);
  EXPECT_EQ(id, -1);
  id = 5;
  EXPECT_EQ(TQ_ZMK_open_file("/nonexistent/file.op2", false, &id), -2);
  EXPECT_EQ(id, -1);
  // PMRX_BASE_DIR is unset, so a start would have raised the installation dialog. A count of zero
  // shows that both rejections happened before the start.
  EXPECT_EQ(VELTA_ask_dialog_count(), 0);
}

TEST(ToolkitStart, InstallationCheck) {
  HostCapture host;
  ScratchDir dir;
  VELTA_reset();
  const char* title = nullptr;
  const char* line = nullptr;
  struct Case {
    const char* what;
    bool set, with_dir;
    int result;
  };
  // The three cases share one scratch directory and run in this order. pmstructures is created
  // only in the last case, so the first two still see it missing and expect 1.
  for (const Case c : {Case{"no PMRX_BASE_DIR", false, false, 1}, Case{"no pmstructures", true, false, 1},
                       Case{"installed", true, true, 0}}) {
    if (c.set) ::setenv("PMRX_BASE_DIR", dir.path().c_str(), 1);
    else ::unsetenv("PMRX_BASE_DIR");
    if (c.with_dir) std::filesystem::create_directory(dir.path() / "pmstructures");
    // The count is taken before each start so that each failing case is shown to add exactly one
    // dialog.
    const int dialogs = VELTA_ask_dialog_count();
    EXPECT_EQ(TQ_ZMK_start(), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(VELTA_ask_dialog_count(), dialogs + 1) << c.what;
      EXPECT_EQ(VELTA_ask_last_dialog(&title, &line), VELTA_DIALOG_ERROR);
      EXPECT_STREQ(title, "Installation Error");
      EXPECT_STREQ(line, "Cannot find pmstructures directory in PMRX_BASE_DIR. Check proper installation");
      // Every function that starts the layer answers the failure.
      bool open = true;
      // With the layer failing to start, a query by id returns 1 and clears open, while the same
      // query by name returns -3.
      EXPECT_EQ(TQ_ZMK_is_file_open(0, &open), 1);
      EXPECT_FALSE(open);
      EXPECT_EQ(TQ_ZMK_is_file_open(dir.path().c_str(), &open), -3);
      EXPECT_EQ(TQ_XMK_ask_file_reader(0), nullptr);
      // ids is preset to a non-null value that is never dereferenced, only compared, to show that
      // the failed query writes nullptr to it.
      int* ids = reinterpret_cast<int*>(8);
      EXPECT_EQ(TQ_ZMK_ask_number_file_readers("x", &ids), 0);
      EXPECT_EQ(ids, nullptr);
    }
  }
  // Once loaded, the toolkit stays: the check does not run again.
  ::unsetenv("PMRX_BASE_DIR");
  // The installed case loaded the toolkit, so this start returns 0 even though PMRX_BASE_DIR is
  // now gone.
  EXPECT_EQ(TQ_ZMK_start(), 0);
  // This test has no fixture, so it terminates the layer itself rather than relying on a TearDown.
  TQ_ZMK_terminate();
}

// The edge cases of the exported functions as one table of calls.
TEST_F(ToolkitTest, EdgeCases) {
  const int first = open_small();
  ASSERT_GE(first, 0);
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
  };
  // Each output is preset to a value the toolkit would not return, so a case can tell whether its
  // call overwrote it.
  int count = -7, csys = 7, second = -1;
  int* list = reinterpret_cast<int*>(8);
  bool open = true;
  // These are filled with 5 so that the loop after the cases can show that the failing system
  // queries write a zero origin and an identity matrix.
  double origin[3] = {5, 5, 5}, matrix[3][3] = {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};
  float xyz[3] = {7, 7, 7};
  // Some cases add 10 or 100 times a flag for a wrong output to the call's result, so one expected
  // value checks both. For example, "same file again" yields 0 only if the open returns 0 and
  // second equals first; a different id would give 10.
  const std::vector<Case> cases = {
      {"same file again", [&] { return TQ_ZMK_open_file(file_.c_str(), false, &second) + 10 * (second != first); }, 0},
      {"one reader of the file", [&] { return TQ_ZMK_ask_number_file_readers(file_.c_str(), nullptr); }, 1},
      {"closed id is not open", [&] { return TQ_ZMK_is_file_open(7, &open) + 10 * open; }, 0},
      {"element list without count", [&] { return TQ_ZMK_get_element_list_of_node(first, 1, nullptr, &list); }, -1},
      {"element list without list", [&] { return TQ_ZMK_get_element_list_of_node(first, 1, &count, nullptr); }, -1},
      {"node list of a reader id without reader",
       [&] { return TQ_ZMK_get_node_list_of_element(9, 101, &count, &list) + 10 * count + 100 * (list != nullptr); }, 0},
      {"system 0", [&] { return TQ_ZMK_ask_csys_infor(first, 0, origin, matrix); }, -1},
      {"system not in the file", [&] { return TQ_ZMK_ask_csys_infor(first, 77, origin, matrix); }, -2},
      {"system of a reader id without reader", [&] { return TQ_ZMK_ask_csys_infor(9, 1, origin, matrix); }, -2},
      {"nodal kind 2", [&] { return TQ_ZMK_ask_nodal_csys_id(first, 5, 2, &csys) + 10 * (csys != -1); }, -2},
      {"nodal system of an unknown node", [&] { return TQ_ZMK_ask_nodal_csys_id(first, 999, 0, &csys); }, -1},
      {"material system of an unknown element",
       [&] { return TQ_ZMK_ask_element_material_csys_id(first, 999, &csys) + 10 * (csys != -1); }, -1},
      {"coordinates of an unknown node", [&] { return TQ_ZMK_ask_node_coords(first, 999, xyz) + 10 * (xyz[0] != 7); }, -1},
      {"coordinates without a mesh", [&] { return TQ_ZMK_ask_node_coords(9, 1, xyz); }, -1},
      {"nodes of an unknown element", [&] { return TQ_ZMK_get_node_list_of_element(first, 999, &count, &list); }, -1},
      {"face of an element without faces",
       [&] { return TQ_ZMK_get_node_list_of_element_face(first, 201, 1, &count, &list); }, PENVIK_E_INDEX},
      {"face number out of range",
       [&] { return TQ_ZMK_get_node_list_of_element_face(first, 301, 7, &count, &list); }, PENVIK_E_INDEX},
  };
  // list is reset before each call, so the SM_free after it sees either null or a list that this
  // call returned, never one freed on an earlier pass.
  for (const Case& c : cases) {
    list = nullptr;
    EXPECT_EQ(c.call(), c.result) << c.what;
    SM_free(list);
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(origin[k], 0.0);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(matrix[k][j], k == j ? 1.0 : 0.0);
  }
  // A node used by no element: an empty list that can be freed.
  list = nullptr;
  // Node 8 belongs to no element. The call succeeds with a count of 0 and still returns an
  // allocated list.
  EXPECT_EQ(TQ_ZMK_get_element_list_of_node(first, 8, &count, &list), 0);
  EXPECT_EQ(count, 0);
  EXPECT_NE(list, nullptr);
  SM_free(list);
  // After terminate the old id has no reader (a new, empty collection).
  EXPECT_NE(TQ_XMK_ask_file_reader(first), nullptr);
  // terminate replaces the reader collection, so the old id no longer finds a reader and the file
  // has no readers left.
  EXPECT_EQ(TQ_ZMK_terminate(), 0);
  EXPECT_EQ(TQ_XMK_ask_file_reader(first), nullptr);
  EXPECT_EQ(TQ_ZMK_ask_number_file_readers(file_.c_str(), nullptr), 0);
}

TEST_F(ToolkitTest, ReadersOfFiles) {
  const int first = open_small();
  int second = -1;
  // Passing true asks for a new reader even though the file is already open, so a second id is
  // issued.
  EXPECT_EQ(TQ_ZMK_open_file(file_.c_str(), true, &second), 0);
  EXPECT_NE(second, first);
  int* ids = nullptr;
  ASSERT_EQ(TQ_ZMK_ask_number_file_readers(file_.c_str(), &ids), 2);
  // The ids come back in the order their readers were opened.
  EXPECT_EQ(take(ids, 2), (std::vector<int>{first, second}));
  // The same file under another spelling is another file.
  const std::string other = dir_.path().string() + "/./small.op2";
  int third = -1;
  EXPECT_EQ(TQ_ZMK_open_file(other.c_str(), false, &third), 0);
  EXPECT_NE(third, first);
  EXPECT_EQ(TQ_ZMK_ask_number_file_readers(other.c_str(), nullptr), 1);
  // A query by name returns the same reader as the query by the first id.
  EXPECT_EQ(TQ_XMK_ask_file_reader(file_.c_str()), TQ_XMK_ask_file_reader(first));
  bool open = false;
  EXPECT_EQ(TQ_ZMK_is_file_open(file_.c_str(), &open), 0);
  EXPECT_TRUE(open);
  // Closing by id frees the slot for the next reader; closing by name closes all of the name.
  EXPECT_EQ(TQ_ZMK_close_file(first), 0);
  int again = -1;
  EXPECT_EQ(TQ_ZMK_open_file(file_.c_str(), true, &again), 0);
  // The id freed by closing first is issued again to the next new reader.
  EXPECT_EQ(again, first);
  // Closing by name closes every reader of that name, here both again and second.
  EXPECT_EQ(TQ_ZMK_close_file(file_.c_str()), 0);
  EXPECT_EQ(TQ_ZMK_ask_number_file_readers(file_.c_str(), nullptr), 0);
  EXPECT_EQ(TQ_ZMK_is_file_open(file_.c_str(), &open), 0);
  EXPECT_FALSE(open);
  // A null name returns -1 and an unknown file returns -2. Ids out of range, -1 and 1000, return
  // 0.
  EXPECT_EQ(TQ_ZMK_close_file(nullptr), -1);
  EXPECT_EQ(TQ_ZMK_close_file("/nonexistent/x.op2"), -2);
  EXPECT_EQ(TQ_ZMK_close_file(-1), 0);
  EXPECT_EQ(TQ_ZMK_close_file(1000), 0);
}

TEST_F(ToolkitTest, CollectionSlots) {
  // The layer is started before a collection built directly, outside the layer's own collection,
  // opens files.
  ASSERT_EQ(TQ_ZMK_start(), 0);
  ZmkReaderCollection collection;
  std::vector<int> ids;
  // Eleven new readers of one file take ids 0 to 10. After them the capacity stands at 20.
  for (int k = 0; k < 11; ++k) {
    int id = -1;
    ASSERT_EQ(collection.openFile(vorsk::toolkit::kResultFileKind, file_.c_str(), true, &id), 0);
    ids.push_back(id);
  }
  EXPECT_EQ(ids.back(), 10);
  EXPECT_EQ(collection.capacity(), 20);
  // readerById answers null on both sides of the valid range, below 0 and at the capacity.
  EXPECT_EQ(collection.readerById(-1), nullptr);
  EXPECT_EQ(collection.readerById(collection.capacity()), nullptr);
  // With only slot 4 free, the next open takes id 4.
  EXPECT_EQ(collection.closeReader(4), 0);
  int id = -1;
  EXPECT_EQ(collection.openFile(vorsk::toolkit::kResultFileKind, file_.c_str(), true, &id), 0);
  EXPECT_EQ(id, 4);
  // A reader kind outside 1-5 and names of 1024 characters or more fail without a reader.
  EXPECT_EQ(collection.openFile(6, file_.c_str(), true, &id), -2);
  EXPECT_EQ(id, -1);
  std::filesystem::path deep = dir_.path();
  // Six levels of 200 characters give a path of more than 1200 characters while keeping each name
  // component short enough to create.
  for (int level = 0; level < 6; ++level) deep /= std::string(200, 'a');
  std::filesystem::create_directories(deep);
  const std::string long_name = (deep / "long.op2").string();
  std::filesystem::copy_file(file_, long_name);
  ASSERT_GE(long_name.size(), 1024u);
  {
    // The name is too long to open, so no reader is registered under it.
    EXPECT_EQ(collection.openFile(vorsk::toolkit::kResultFileKind, long_name.c_str(), false, &id), -2);
    EXPECT_EQ(collection.readerIdsOfFile(long_name.c_str(), nullptr), 0);
  }
  // Eleven readers remain: ids 0 to 10, with 4 closed and reopened.
  EXPECT_EQ(collection.readerIdsOfFile(file_.c_str(), nullptr), 11);
}

// A file the toolkit cannot load leaves no reader (and nothing of the toolkit) behind.
TEST_F(ToolkitTest, FilesWithoutMesh) {
  quillet::ModalModel empty;
  // A model with one entry in lama and no grids or elements.
  empty.lama.push_back({1, 1, 100, 10, 1.6f, 1, 100});
  const std::string no_mesh = dir_.file("no_mesh.op2");
  ASSERT_EQ(quillet::write_modal_file(no_mesh, empty), 0);
  const std::string text = dir_.file("text.op2");
  std::ofstream(text) << "not an OP2 file\n";
  // Live blocks are counted before the failing opens, so any memory they leave allocated shows up
  // in the comparison after the loop.
  const long live = SM_ask_live_blocks();
  for (const std::string& name : {no_mesh, text}) {
    // id is preset to 3 to show that a failed open writes -1 to it.
    int id = 3;
    EXPECT_EQ(TQ_ZMK_open_file(name.c_str(), false, &id), -2) << name;
    EXPECT_EQ(id, -1);
    EXPECT_EQ(TQ_ZMK_ask_number_file_readers(name.c_str(), nullptr), 0);
  }
  EXPECT_EQ(SM_ask_live_blocks(), live);
}

TEST_F(ToolkitTest, TopologyCoordinatesAndSystems) {
  const int id = open_small();
  int count = 0;
  int* list = nullptr;
  ASSERT_EQ(TQ_ZMK_get_node_list_of_element(id, 301, &count, &list), 0);
  // Element 301 lists eight nodes. Its face 2 is the second group of four, 9 to 12.
  EXPECT_EQ(take(list, count), (std::vector<int>{1, 2, 3, 4, 9, 10, 11, 12}));
  ASSERT_EQ(TQ_ZMK_get_node_list_of_element_face(id, 301, 2, &count, &list), 0);
  EXPECT_EQ(take(list, count), (std::vector<int>{9, 10, 11, 12}));
  ASSERT_EQ(TQ_ZMK_get_node_list_of_element_face(id, 101, 1, &count, &list), 0);
  EXPECT_EQ(take(list, count), (std::vector<int>{1, 2, 3, 4}));
  // Node 3 is shared by four elements of three kinds, 101 to 301.
  ASSERT_EQ(TQ_ZMK_get_element_list_of_node(id, 3, &count, &list), 0);
  EXPECT_EQ(take(list, count), (std::vector<int>{101, 102, 203, 301}));
  // Coordinates in basic: grid 6 given in the rotated system 1, grid 7 in the cylindrical system 2.
  struct Node {
    int id;
    float x, y, z;
    int cd;
  };
  // Each entry holds a grid id, its expected coordinates in the basic system, and the system id
  // expected from the kind 0 query. Kind 1 gives 0 for every node.
  for (const Node n : {Node{1, 0, 0, 0, 0}, Node{5, 2, 0, 0, 1}, Node{6, -1, 0, 0, 2}, Node{7, 0, 2, 0, 3},
                       Node{12, 0, 1, 1, 3}}) {
    float xyz[3];
    ASSERT_EQ(TQ_ZMK_ask_node_coords(id, n.id, xyz), 0) << n.id;
    EXPECT_NEAR(xyz[0], n.x, 1e-6f) << n.id;
    EXPECT_NEAR(xyz[1], n.y, 1e-6f) << n.id;
    EXPECT_NEAR(xyz[2], n.z, 1e-6f) << n.id;
    int cd = -1, material = -1;
    EXPECT_EQ(TQ_ZMK_ask_nodal_csys_id(id, n.id, 0, &cd), 0);
    EXPECT_EQ(cd, n.cd) << n.id;
    EXPECT_EQ(TQ_ZMK_ask_nodal_csys_id(id, n.id, 1, &material), 0);
    EXPECT_EQ(material, 0);
  }
  // Element material systems: -4 where the file holds an orientation.
  for (const auto& [element, expected] : {std::pair{101, -4}, std::pair{102, -4}, std::pair{201, 0},
                                          std::pair{301, -4}, std::pair{401, 0}}) {
    int csys = 9;
    EXPECT_EQ(TQ_ZMK_ask_element_material_csys_id(id, element, &csys), 0);
    EXPECT_EQ(csys, expected) << element;
  }
  double origin[3], matrix[3][3];
  ASSERT_EQ(TQ_ZMK_ask_csys_infor(id, 1, origin, matrix), 0);
  // System 1 is a 90-degree turn about z with its origin at x = 1.
  const double expected[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  EXPECT_NEAR(origin[0], 1.0, 1e-12);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(matrix[i][j], expected[i][j], 1e-12);
  ASSERT_EQ(TQ_ZMK_ask_csys_infor(id, 3, origin, matrix), 0);
  // System 3 has its origin at z = 1.
  EXPECT_NEAR(origin[2], 1.0, 1e-12);
}

// A node shared by more elements than the first room of a list query.
TEST_F(ToolkitTest, LongListsAreComplete) {
  quillet::ModalModel m;
  m.grids = {{1, 0, 0, 0, 0, 0}};
  m.properties = {{1, 4, 1, -1, 0.5f}};
  constexpr int kElements = 5000;
  // Each of the 5000 two-node elements joins grid 1 to its own grid 2+k. Grid 1 therefore lies in
  // every element, with ids running from 10 to 5009.
  for (int k = 0; k < kElements; ++k) {
    m.grids.push_back({2 + k, 0, 0, 1.0 + k, 0, 0});
    m.elements.push_back({10 + k, 1, 1, {1, 2 + k}});
  }
  const std::string name = dir_.file("fan.op2");
  ASSERT_EQ(quillet::write_modal_file(name, m), 0);
  int id = -1, count = 0;
  int* list = nullptr;
  ASSERT_EQ(TQ_ZMK_open_file(name.c_str(), false, &id), 0);
  ASSERT_EQ(TQ_ZMK_get_element_list_of_node(id, 1, &count, &list), 0);
  const std::vector<int> elements = take(list, count);
  // The full count proves the list grew past its first room. The first and last ids show that
  // nothing was cut from either end.
  ASSERT_EQ(count, kElements);
  EXPECT_EQ(elements.front(), 10);
  EXPECT_EQ(elements.back(), 10 + kElements - 1);
}

TEST_F(ToolkitTest, SelfTestListing) {
  // The self-test reads the file, element, face, node and close flag from these registry values
  // under its key.
  const char* key = TQ_ZMK_TEST_KEY;
  REG_set_string(key, "Op2File", file_.c_str());
  REG_set_int(key, "ElementId", 101);
  REG_set_int(key, "FaceId", 1);
  REG_set_int(key, "NodeId", 5);
  REG_set_int(key, "Close", 1);
  TQ_ZMK_TEST();
  std::vector<std::string> lines = host_.lines(KORBA_CHANNEL_LISTING);
  ASSERT_FALSE(lines.empty());
  for (std::string& l : lines)
    if (!l.empty() && l.back() == '\n') l.pop_back();
  // The CPU time differs from run to run, so only its prefix is checked, and then the line is
  // dropped from the comparison.
  ASSERT_TRUE(lines.back().starts_with("CPU time: ")) << lines.back();
  lines.pop_back();
  // The lines are compared character for character, so any change in the self-test's wording or
  // number format shows here. Node 5's system 1 is the same rotation checked in
  // TopologyCoordinatesAndSystems.
  const std::vector<std::string> expected = {
      "Open file " + file_,
      "Reader ID: 0",
      "There are 4 node on elemement face 101:1",
      "Node[0] : 1", "Node[1] : 2", "Node[2] : 3", "Node[3] : 4",
      "Node 5 is on 3 elements",
      "Element[0]: 102", "Element[1]: 202", "Element[2]: 401",
      "Node 5 Displacement Csys ID: 1",
      "coords( 1.0000, 0.0000, 0.0000)",
      "Matrix( 0.0000, 1.0000, -0.0000",
      "        -1.0000, 0.0000, 0.0000",
      "        0.0000, 0.0000, 1.0000 )",
      "Node 5 material Csys ID: 0",
      "There are 4 nodes on element 101",
      "Num[0]: Node[1], coords(0.000000, 0.000000, 0.000000)",
      "Num[1]: Node[2], coords(1.000000, 0.000000, 0.000000)",
      "Num[2]: Node[3], coords(1.000000, 1.000000, 0.000000)",
      "Num[3]: Node[4], coords(0.000000, 1.000000, 0.000000)",
      "Element 101 Material Csys ID: -4",
  };
  EXPECT_EQ(lines, expected);
  // Close was set: the reader is gone.
  EXPECT_EQ(TQ_ZMK_ask_number_file_readers(file_.c_str(), nullptr), 0);

  // Captured output is cleared so that the second run's line count starts from zero.
  host_.clear();
  REG_set_string(key, "Op2File", "/nonexistent/file.op2");
  TQ_ZMK_TEST();
  const auto& failed = host_.lines(KORBA_CHANNEL_LISTING);
  // A failed open produces three listing lines. The third begins with the 19 characters "Fail to
  // open file /".
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[2].substr(0, 19), "Fail to open file /");
}

TEST(ToolkitDebug, PrintersReachTheLogAndTheListing) {
  HostCapture host;
  TQ_ZMK_DEBUG_write_syslog("reader %d of %s", 3, "a.op2");
  // A null format writes nothing, which leaves exactly one log line.
  TQ_ZMK_DEBUG_write_syslog(nullptr);
  ASSERT_EQ(host.lines(KORBA_CHANNEL_LOG).size(), 1u);
  // Only the first 16 characters are compared, so whatever follows the formatted text does not
  // matter.
  EXPECT_EQ(host.lines(KORBA_CHANNEL_LOG)[0].substr(0, 16), "reader 3 of a.op");
  // The listing window is marked closed so the test can see that writing a listing line opens it.
  LISTUI_set_uf_lwin_open(0);
  TQ_ZMK_DEBUG_write_listing_line("%s=%d", "count", 4);
  EXPECT_EQ(LISTUI_ask_uf_lwin_open(), 1);  // opened for the line
  ASSERT_FALSE(host.lines(KORBA_CHANNEL_LISTING).empty());
  EXPECT_EQ(host.lines(KORBA_CHANNEL_LISTING).back().substr(0, 7), "count=4");
  // A note carries a file name and line number along with its formatted text.
  TQ_ZMK_DEBUG_NOTE("file.cpp", 12, "note %d", 5);
  EXPECT_FALSE(host.lines(KORBA_CHANNEL_NOTE).empty());
}

}  // namespace
}  // namespace vorsk::test
