// The per-record reads run in the innermost loops of participation and
// recovery: once a record has been read (its first read indexes its grids)
// they allocate nothing.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "modal_file.hpp"
#include "op2_fixture.hpp"
#include "replaced_new.hpp"

namespace {
// counting is armed only around the measured pass, and allocations counts calls while armed. Both
// are atomic, so allocations from any thread update them without a data race.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Counts every allocation of the program while armed.
void* vorsk::test::replaced_allocate(std::size_t size) noexcept {
  if (counting) ++allocations;
  // A zero-byte request is rounded up to 1 because malloc(0) may return a null pointer.
  return std::malloc(size == 0 ? 1 : size);
}

namespace {

using vorsk::test::ModalSetup;

TEST(ReadAllocations, NodalElementAndGridPointForceReads) {
  vorsk::test::ScratchDir scratch;
  const std::string path = scratch.file("small.op2");
  ASSERT_EQ(vorsk::test::write_small_modal_file(path), 0);
  ModalSetup setup;
  ASSERT_EQ(setup.open(path), 0);
  ASSERT_EQ(setup.run(path, {101}), 0);
  setup.bind(1);
  int info_count = 0;
  int* info = nullptr;
  // Loads the grid point force list into the globals that the reads use. The info array it hands
  // out is freed at once.
  ASSERT_EQ(OP2_read_grid_point_force_list(setup.control[0], &Xgpf_point_list, &Xlen_gpf, &info, &info_count), 0);
  SM_free(info);
  int position = -1;
  ASSERT_EQ(OP2_ask_result_element_position(setup.control[0], 27, 101, &position), 0);
  // Sets up the element node globals (4 nodes, ids 1 to 4, type 33), which reads with element
  // codes depend on.
  Xelemndcount = 4;
  for (int i = 0; i < 4; ++i) Xelemndlist[i] = i + 1;
  Xelmtyp_NAS = 33;

  std::array<float, 16> values{};
  long before = 0;
  int total = 0;
  // The first pass runs uncounted because a record's first read indexes its grids and may
  // allocate. Only the repeated reads of the second pass must allocate nothing.
  for (const bool counted_pass : {false, true}) {
    if (counted_pass) {
      before = SM_ask_live_blocks();
      allocations = 0;
      counting = true;
      total = 0;
    }
    for (int record = 1; record <= vorsk::test::SmallModal::kModes; ++record) {
      struct Read {
        int code, mode, point, element;
      };
      // Each record gets four reads: nodal point 0, nodal point 3, code 27 at the element's result
      // position, and code 12 for element 101.
      const Read reads[] = {{0, 1, 0, 0}, {0, 1, 3, 0}, {27, 3, 2, position}, {12, 4, 2, 101}};
      for (const Read& r : reads) {
        for (int data_type : {2, 5}) {
          int count = 0, status = 0;
          Xelemndidx = 1;
          DURDOP2(setup.control[0], &record, &r.code, &r.mode, &r.point, &r.element, &data_type, &count,
                  values.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
          EXPECT_EQ(status, 0);
          total += count;
        }
      }
    }
  }
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(SM_ask_live_blocks(), before);
  // The count is taken from the counted pass only: 3 records × 4 reads × 2 data types × 6 values =
  // 144.
  EXPECT_EQ(total, 3 * 4 * 2 * 6);
  // Resets the globals this test set, so later tests start clear.
  SM_free(Xgpf_point_list);
  Xgpf_point_list = nullptr;
  Xlen_gpf = 0;
  Xelemndcount = Xelemndidx = Xelmtyp_NAS = 0;
}

}  // namespace
