// Makes allocations fail one after another under a call (see failing_new.cpp
// for the operator new that follows the switch).
#include "allocation_failures.hpp"

#include <gtest/gtest.h>

#include "korba/korba.h"

namespace vorsk::test {

std::vector<int> under_failing_allocations(const std::function<void()>& prepare,
                                           const std::function<int()>& call, int limit) {
  std::vector<int> statuses;
  for (int n = 0; n < limit; ++n) {
    prepare();
    int status = 0;
    bool threw = false;
    SM_set_failure_after(n);
    try {
      status = call();
    } catch (...) {
      threw = true;
    }
    const bool reached = SM_set_failure_after(-1) == 0;
    EXPECT_FALSE(threw) << "an exception escaped when allocation " << n << " failed";
    statuses.push_back(status);
    if (!reached) return statuses;
  }
  ADD_FAILURE() << "more than " << limit << " allocations";
  return statuses;
}

}  // namespace vorsk::test
