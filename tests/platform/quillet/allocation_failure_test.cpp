// Every entry point answers a status when memory runs out, at whatever
// allocation that happens, and leaves nothing behind: the memory stand-in's
// failure switch makes the n-th allocation fail (SM_ memory and operator new
// alike), for every n up to what the call needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "korba/korba.h"
#include "op2_fixture.hpp"
#include "quillet/quillet.h"
#include "quillet/result_index.h"
#include "replaced_new.hpp"
#include "test_host.hpp"

// operator new of this program fails where the switch says so.
void* vorsk::test::replaced_allocate(std::size_t size) noexcept {
  // Returns null wherever the allocation switch says this allocation fails. A zero size asks
  // malloc for 1 byte so that a successful allocation is not null.
  if (SM_ask_allocation_fails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

namespace {

struct Call {
  const char* name;
  // Runs the entry point on an open control (null for those that open one);
  // frees what it handed out; returns its status.
  std::function<int(OP2_file_control_s*, const std::string& path)> run;
  // When true, the test opens a control before arming the switch, so the open's own allocations
  // are never failed.
  bool needs_control = true;  // false: no control of the file is open during the call
};

// Frees up to two handed-out blocks and passes the status through, so each lambda returns only
// after releasing its output.
int freed(int status, void* a, void* b = nullptr) {
  SM_free(a);
  SM_free(b);
  return status;
}

TEST(AllocationFailure, EveryEntryPointAnswersAStatus) {
  vorsk::test::ScratchDir scratch;
  const std::string path = scratch.file("small.op2");
  ASSERT_EQ(vorsk::test::write_small_modal_file(path), 0);
  const std::string out = scratch.file("out.op2");

  const Call calls[] = {
      {"open for reading",
       [](OP2_file_control_s*, const std::string& p) {
         OP2_file_control_s* c = nullptr;
         const int s = OP2_open_output2_file(p.c_str(), 1, &c);
         OP2_close_output2_file(c);
         return s;
       },
       false},
      {"open for writing",
       [&](OP2_file_control_s*, const std::string&) {
         OP2_file_control_s* c = nullptr;
         // Mode 2 opens for writing. The header is written only after a successful open, and its
         // status becomes the call's status.
         const int s = OP2_open_output2_file(out.c_str(), 2, &c);
         if (s == 0) {
           const int h = OP2_write_file_header(c, "LABEL");
           OP2_close_output2_file(c);
           return h;
         }
         return s;
       }},
      {"copy of an open control",
       [](OP2_file_control_s*, const std::string& p) {
         OP2_file_control_s* c = OP2_ask_and_copy_pfcont(p.c_str(), true);
         OP2_close_output2_file(c);
         // The copy gives no status, so a null result is counted as a memory failure.
         return c != nullptr ? 0 : QUILLET_E_MEMORY;
       }},
      {"index build", [](OP2_file_control_s* c, const std::string&) { return OP2_build_file_index(c); }},
      {"record positions",
       [](OP2_file_control_s* c, const std::string&) {
         int64_t* positions = nullptr;
         int count = 0;
         const int status = OP2_search_mode_rec_in_file_index(c, 0, &positions, &count);
         return freed(status, positions);
       }},
      {"grid list",
       [](OP2_file_control_s* c, const std::string&) {
         OP2_grid_point_list_s* list = nullptr;
         OP2_node_datab_info_s* info = nullptr;
         int n = 0, m = 0;
         const int status = OP2_read_grid_point_list(c, &list, &n, &info, &m);
         return freed(status, list, info);
       }},
      {"DOF lists",
       [](OP2_file_control_s* c, const std::string&) {
         int *a = nullptr, *b = nullptr;
         int n = 0, m = 0;
         const int status = OP2_read_connection_and_loading_dof_info(c, &a, &n, &b, &m);
         return freed(status, a, b);
       }},
      {"element group",
       [](OP2_file_control_s* c, const std::string&) {
         const int ids[] = {101, 102};
         OP2_ele_info_s* e = nullptr;
         const int status = OP2_read_ele_group_info(c, 2, ids, &e);
         return freed(status, e);
       }},
      {"element index",
       [](OP2_file_control_s* c, const std::string&) {
         OP2_element_index_s index{};
         // The index is built from the control's element records, and only its entries array is
         // freed afterwards.
         const int status = OP2_check_alterant_element(&index, c->element_count, c->element_records);
         return freed(status, index.entries);
       }},
      {"nodes of elements",
       [](OP2_file_control_s* c, const std::string&) {
         const int ids[] = {101, 102};
         int n = 0;
         int* nodes = nullptr;
         const int status =
             OP2_get_all_nodes_from_elements(c->element_records, c->element_count, 2, ids, &n, &nodes);
         return freed(status, nodes);
       }},
      {"eigenvalues",
       [](OP2_file_control_s* c, const std::string&) {
         float* rows = nullptr;
         int n = 0;
         const int status = OP2_read_LAMA_set(c, &rows, &n);
         return freed(status, rows);
       }},
      {"effective masses",
       [](OP2_file_control_s* c, const std::string&) {
         double* v = nullptr;
         int m = 0, n = 0;
         const int status = OP2_read_normal_mode_times_effective_mass_mode(c, &v, &m, &n);
         return freed(status, v);
       }},
      {"load-set labels",
       [](OP2_file_control_s* c, const std::string&) {
         int* labels = nullptr;
         int n = 0;
         const int status = OP2_read_loadset_label(c, &labels, &n);
         return freed(status, labels);
       }},
      {"grid-point-force list",
       [](OP2_file_control_s* c, const std::string&) {
         OP2_gpf_list_s* list = nullptr;
         int* info = nullptr;
         int n = 0, m = 0;
         const int status = OP2_read_grid_point_force_list(c, &list, &n, &info, &m);
         return freed(status, list, info);
       }},
      {"element geometry",
       [](OP2_file_control_s* c, const std::string&) {
         int n = 0, k = 0, o = 0, t = 0, p = 0;
         int nodes[QUILLET_MAX_NODES], corners[QUILLET_MAX_NODES];
         float orientation = 0, offset = 0;
         OP2_node_info_s* info = nullptr;
         const int status = OP2_read_elem_geom_info(c, 101, &n, &k, &o, &t, &p, nodes, corners, &orientation, &offset,
                                              &info);
         return freed(status,
                      info);
       }},
      {"material",
       [](OP2_file_control_s* c, const std::string&) {
         int type = 0, words = 0;
         int* record = nullptr;
         const int status = OP2_read_material_property(c, 1, &type, &record, &words);
         return freed(status, record);
       }},
      {"nodal read",
       [](OP2_file_control_s* c, const std::string&) {
         float v[6];
         return OP2_read_nodal_results(c, 1, 0, 2, v);
       }},
      {"nodal vector",
       [](OP2_file_control_s* c, const std::string&) {
         // The static buffer holds 6 values for each of up to 64 grids. A larger model answers
         // QUILLET_E_ARGUMENT, which fails the final status check.
         static float v[6 * 64];
         if (c->grid_geometry->count > 64) return QUILLET_E_ARGUMENT;
         const int s = OP2_read_nodal_vector(c, 0, 2, v, c->grid_geometry->count);
         // A grid without a value is not an allocation failure, so QUILLET_E_NO_VALUE counts as
         // success here.
         return s == QUILLET_E_NO_VALUE ? 0 : s;
       }},
      {"element result index",
       [](OP2_file_control_s* c, const std::string&) {
         int position = 0;
         return OP2_ask_result_element_position(c, 27, 101, &position);
       }},
      {"element groups",
       [](OP2_file_control_s* c, const std::string&) {
         const int ids[] = {101, 102};
         int n = 0;
         OP2_ele_group_s* groups = nullptr;
         const int s = OP2_reorder_ele_label_by_type(c->element_records, c->element_count, 2, ids, &n, &groups);
         // The groups are freed using the count the call returned.
         OP2_free_ele_groups(groups, n);
         return s;
       }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    // The live block count before the runs must match the count after them, so no failure point
    // may leak.
    const long live = SM_ask_live_blocks();
    // The allocations of a successful call bound the failure points tried.
    long needed = 0;
    // n is the failure point handed to SM_set_failure_after, and it grows until a run ends with
    // allocations to spare. For a call needing 3, n from 0 to 3 runs without spare allocations, n
    // = 4 returns left = 1, and needed becomes 3.
    for (long n = 0;; ++n) {
      OP2_file_control_s* c = nullptr;
      if (call.needs_control) {
        ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0);
      }
      SM_set_failure_after(n);
      int status = -1;
      try {
        status = call.run(c, path);
      } catch (...) {
        // The switch is turned off before reporting, so the failure message's own allocations
        // cannot fail.
        SM_set_failure_after(-1);
        ADD_FAILURE() << "exception at allocation " << n;
      }
      const long left = SM_set_failure_after(-1);
      OP2_close_output2_file(c);
      // The n > 100000 bound ends the loop even if a call never leaves allocations to spare.
      if (left > 0 || n > 100000) {  // the call needed fewer than n allocations
        EXPECT_EQ(status, 0);
        needed = n - left;
        break;
      }
      EXPECT_TRUE(status == 0 || status == QUILLET_E_MEMORY) << "allocation " << n << ": " << status;
    }
    EXPECT_GT(needed, 0);
    EXPECT_EQ(SM_ask_live_blocks(), live);
  }
}

// A record whose first read ran out of memory is indexed again by the next.
TEST(AllocationFailure, AFailedFirstReadIsRetried) {
  vorsk::test::ScratchDir scratch;
  const std::string path = scratch.file("small.op2");
  ASSERT_EQ(vorsk::test::write_small_modal_file(path), 0);
  OP2_file_control_s* c = nullptr;
  ASSERT_EQ(OP2_open_output2_file(path.c_str(), 1, &c), 0);
  float v[6];
  // With failure after 0 allocations, the first read runs out of memory, and the read that follows
  // with the switch off must return the value.
  SM_set_failure_after(0);
  const int failed = OP2_read_nodal_results(c, 1, 0, 2, v);
  SM_set_failure_after(-1);
  EXPECT_EQ(failed, QUILLET_E_MEMORY);
  EXPECT_EQ(OP2_read_nodal_results(c, 1, 0, 2, v), 0);
  EXPECT_EQ(v[0], vorsk::test::SmallModal::nodal(0, 2, 2, 0));
  OP2_close_output2_file(c);
}

}  // namespace
