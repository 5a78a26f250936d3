// The test programs' operator new honours the memory stand-in's failure
// switch (SM_fail_allocations_after), so that a test can make any allocation
// of the libraries fail, theirs in C++ as well as through SM_*.
#include "allocation_failures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "korba/korba.h"

namespace {

void* allocate(std::size_t bytes) {
  if (SM_allocation_fails()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* allocate_aligned(std::size_t bytes, std::align_val_t align) {
  if (SM_allocation_fails()) return nullptr;
  const auto a = static_cast<std::size_t>(align);
  return std::aligned_alloc(a, (bytes + a - 1) / a * a);
}

}  // namespace

void* operator new(std::size_t bytes) {
  if (void* p = allocate(bytes)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new(std::size_t bytes, std::align_val_t align) {
  if (void* p = allocate_aligned(bytes, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes, std::align_val_t align) { return operator new(bytes, align); }
void* operator new(std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(bytes, align);
}
void* operator new[](std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(bytes, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace vorsk::test {

std::vector<int> under_failing_allocations(const std::function<void()>& prepare,
                                           const std::function<int()>& call, int limit) {
  std::vector<int> statuses;
  for (int n = 0; n < limit; ++n) {
    prepare();
    int status = 0;
    bool threw = false;
    SM_fail_allocations_after(n);
    try {
      status = call();
    } catch (...) {
      threw = true;
    }
    const bool reached = SM_fail_allocations_after(-1) == 0;
    EXPECT_FALSE(threw) << "an exception escaped when allocation " << n << " failed";
    statuses.push_back(status);
    if (!reached) return statuses;
  }
  ADD_FAILURE() << "more than " << limit << " allocations";
  return statuses;
}

}  // namespace vorsk::test
