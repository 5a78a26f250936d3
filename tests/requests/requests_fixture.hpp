// A matrix store, a work store and the module-wide state of one evaluation,
// with the recovery seam restored after every test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../store/store_fixture.hpp"
#include "base/base.hpp"
#include "requests/requests.hpp"

namespace vorsk::test {

inline void set_option(int k, int v) { tq_set_option_field(1, k, &v); }
inline void set_float_option(int k, float v) { set_float_field(Xiopfld2, k, v); }
inline void set_header3(int k, int v) { Xihdfld3[k - 1] = v; }
inline void set_header4(int k, float v) { set_float_field(Xihdfld4, k, v); }

class RequestsTest : public ::testing::Test, public StoreHarness {
 protected:
  void SetUp() override {
    ASSERT_EQ(open_files(), 0);
    Xanalmsk = 0;
    Xevalmsk = 0;
    Xndatyp = store::kRealSingle;
    Xirdpnt[0] = Xirdpnt[1] = Xirdpnt[2] = 0;
    Xpts_select_resp = nullptr;
    Xpts_location = nullptr;
    TQ_SOLVE_init_progress_callback_data(&TQ_SOLVE_callback_data);
  }
  void TearDown() override {
    requests::reset_recovery_seam();
    Xpts_select_resp = nullptr;
    Xpts_location = nullptr;
    TQ_SOLVE_free_progress_callback_data(&TQ_SOLVE_callback_data);
  }
  // Work-store words of a block handed out by a creator.
  std::vector<int> words(int offset, int count) const {
    const int* p = reinterpret_cast<const int*>(Xdstore + offset);
    return {p, p + count};
  }
};

}  // namespace vorsk::test
