// Replaces every plain form of operator new and delete of a test program so
// that its allocations go through one hook the program defines:
//   void* vorsk::test::replaced_allocate(std::size_t size) noexcept;
// (null: the allocation fails). Include this in one source file of the
// program only: replacement functions are defined once per program.
#pragma once

#include <cstdlib>
#include <new>

namespace vorsk::test {
void* replaced_allocate(std::size_t size) noexcept;
}  // namespace vorsk::test

void* operator new(std::size_t size) {
  if (void* p = vorsk::test::replaced_allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = vorsk::test::replaced_allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return vorsk::test::replaced_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return vorsk::test::replaced_allocate(size); }
// Each frees what the hook allocated (with malloc). Where a delete is inlined
// after a new, GCC takes the pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
