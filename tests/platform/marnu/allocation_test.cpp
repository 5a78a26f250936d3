// Every entry point answers a status when memory runs out: any one of its
// allocations may fail, and no exception leaves the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "allocation_failures.hpp"
#include "korba/korba.h"
#include "marnu/marnu.h"
#include "test_host.hpp"

namespace {

namespace fs = std::filesystem;

// Runs each entry point under under_failing_allocations and checks the statuses it collects: there
// must be more than one, the last must be MRN_OK, and every earlier one must be MRN_OK or
// MRN_ERR_MEMORY.
TEST(MarnuAllocation, EveryEntryPointAnswersAStatusWhenMemoryRunsOut) {
  vorsk::test::ScratchDir dir;
  const std::string base = dir.file("base.afu"), path = dir.file("f.afu"), fresh = dir.file("n.afu");
  MRN_adf_header_s h;
  MRN_AFU_init_adf_header(&h);
  const std::vector<float> x = {1, 2, 3, 4}, y = {5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(MRN_AFU_create_empty_afu(base.c_str()), MRN_OK);
  // The last argument k - 1 makes record 1 real and record 2 complex, so record 2's 4 points take
  // all 8 values of y, which is why y is twice as long as x.
  for (int k = 1; k <= 2; ++k) {
    h.ints[3] = k;
    ASSERT_EQ(MRN_AFU_add_record(base.c_str(), -1, &h, x.data(), y.data(), 4, 0, k - 1), MRN_OK);
  }
  // Each run starts on a file whose index the library has not seen.
  auto prepare = [&] {
    ASSERT_EQ(MRN_AFU_create_empty_afu(path.c_str()), MRN_OK);
    fs::copy_file(base, path, fs::copy_options::overwrite_existing);
    // Removing the fresh file lets the create_empty_afu case create it anew on every run.
    fs::remove(fresh);
  };
  // The add_record case appends with 3 in ints[3], after records 1 and 2 of the base file.
  h.ints[3] = 3;
  double* xs = nullptr;
  double* ys = nullptr;
  int count = 0, flag = 0, high = 0;
  MRN_AFU_table_func_s* table = nullptr;
  MRN_adf_header_s back;
  struct Case {
    const char* entry;
    std::function<int()> call;
  };
  // Nothing in a call allocates but the entry point itself.
  const Case cases[] = {
      {"MRN_AFU_create_empty_afu", [&] { return MRN_AFU_create_empty_afu(fresh.c_str()); }},
      {"MRN_AFU_add_record", [&] { return MRN_AFU_add_record(path.c_str(), -1, &h, x.data(), y.data(), 4, 0, 0); }},
      {"MRN_AFU_get_records_high_index", [&] { return MRN_AFU_get_records_high_index(path.c_str(), -1, &high); }},
      {"MRN_AFU_ask_record_count", [&] { return MRN_AFU_ask_record_count(path.c_str(), &count); }},
      {"MRN_AFU_read_header", [&] { return MRN_AFU_read_header(path.c_str(), 2, -1, &back); }},
      {"MRN_AFU_read_data",
       [&] {
         // Whatever the status, the arrays are released here, so a run that succeeds leaves
         // nothing allocated behind.
         const int st = MRN_AFU_read_data(path.c_str(), 2, -1, &xs, &ys, &count, &flag);
         SM_free(xs);
         SM_free(ys);
         return st;
       }},
      {"MRN_AFU_read_data_range",
       [&] {
         const int st = MRN_AFU_read_data_range(path.c_str(), 2, -1, 1, 2, &xs, &ys, &count, &flag, &back);
         SM_free(xs);
         SM_free(ys);
         return st;
       }},
      {"MRN_AFU_read_data_range_floats",
       [&] {
         // Range 1..2 of complex record 2 gives 2 abscissas and 2 values per point, so xf takes 2
         // and yf takes 4, the capacity passed.
         float xf[2], yf[4];
         return MRN_AFU_read_data_range_floats(path.c_str(), 2, -1, 1, 2, xf, yf, 4, &count, &flag, &back);
       }},
      {"MRN_AFU_MANAGER_ask_afu_record",
       [&] {
         const int st = MRN_AFU_MANAGER_ask_afu_record(path.c_str(), 2, &table);
         if (table != nullptr) {
           MRN_free_table_func_data(table);
           SM_free(table);
         }
         return st;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto statuses = vorsk::test::under_failing_allocations(prepare, c.call);
    // More than one status means at least one run had an allocation fail, so the entry point does
    // allocate.
    ASSERT_GT(statuses.size(), 1u);
    EXPECT_EQ(statuses.back(), MRN_OK);
    for (std::size_t n = 0; n + 1 < statuses.size(); ++n)
      EXPECT_TRUE(statuses[n] == MRN_OK || statuses[n] == MRN_ERR_MEMORY) << "allocation " << n << ": " << statuses[n];
  }
}

}  // namespace
