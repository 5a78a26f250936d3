// Memory and string formatting of the host's system services.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korba/korba.h"

namespace {
// Incremented for blocks from SM_alloc and SM_calloc and decremented by SM_free. SM_realloc of an
// existing block leaves it as it is, since one block replaces another.
std::atomic<long> live_blocks{0};
std::atomic<long> failure_countdown{-1};  // allocations left before failing; < 0 off

void* counted(void* block) {
  if (block != nullptr) ++live_blocks;
  return block;
}
}  // namespace

extern "C" {

long SM_set_failure_after(long count) { return failure_countdown.exchange(count < 0 ? -1 : count); }

// A countdown of 2 lets two calls pass (2 to 1, then 1 to 0), and every later call returns 1
// because 0 is never decremented. A failed compare_exchange_weak reloads left, and the loop
// retries.
int SM_ask_allocation_fails(void) {
  long left = failure_countdown.load();
  while (left >= 0) {
    if (left == 0) return 1;
    if (failure_countdown.compare_exchange_weak(left, left - 1)) return 0;
  }
  return 0;
}

void* SM_alloc(size_t bytes) {
  if (SM_ask_allocation_fails()) return nullptr;
  // A request for zero bytes is rounded up to 1, so success is always non-null.
  return counted(std::malloc(bytes == 0 ? 1 : bytes));
}

void* SM_calloc(size_t count, size_t size) {
  if (SM_ask_allocation_fails()) return nullptr;
  return counted(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
}

void* SM_realloc(void* block, size_t bytes) {
  // A null block goes through SM_alloc, so the new block is counted.
  if (block == nullptr) return SM_alloc(bytes);
  if (SM_ask_allocation_fails()) return nullptr;
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void SM_free(void* block) {
  if (block == nullptr) return;
  --live_blocks;
  std::free(block);
}

void* SM_alloc_persistent(size_t bytes) { return SM_alloc(bytes); }
void* SM_realloc_persistent(void* block, size_t bytes) { return SM_realloc(block, bytes); }

char* SM_vsprintf(const char* format, va_list args) {
  if (format == nullptr) return nullptr;
  va_list copy;
  va_copy(copy, args);
  // Measured on a copy because formatting consumes the va_list; the real pass writes length + 1
  // bytes including the terminator.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return nullptr;
  auto* text = static_cast<char*>(SM_alloc(static_cast<size_t>(length) + 1));
  if (text == nullptr) return nullptr;
  std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
  return text;
}

char* SM_sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = SM_vsprintf(format, args);
  va_end(args);
  return text;
}

char* SM_string_copy(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(SM_alloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

int STR_snprintf(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return 0;
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  // Forces a terminator even where vsnprintf's result is not trusted.
  buffer[size - 1] = '\0';
  if (length < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // Truncation returns the length kept: "hello" into size 4 leaves "hel" and returns 3.
  return static_cast<size_t>(length) < size ? length : static_cast<int>(size - 1);
}

long SM_ask_live_blocks(void) { return live_blocks.load(); }

}  // extern "C"
