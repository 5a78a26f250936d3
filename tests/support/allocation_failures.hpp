// Makes allocations fail, one after another, under a call: the memory
// stand-in's failure switch, honoured by SM_* and by the test programs'
// operator new.
#pragma once

#include <functional>
#include <vector>

namespace vorsk::test {

// Runs `call` with its n-th allocation failing (and every one after it), for
// n = 0, 1, 2, ... until it runs through without reaching the failure; each
// run starts with `prepare` (the switch off). Returns the status of each run
// in order, the last being the undisturbed one. An exception out of `call`
// fails the test.
std::vector<int> under_failing_allocations(const std::function<void()>& prepare,
                                           const std::function<int()>& call, int limit = 2000);

}  // namespace vorsk::test
