// Memory of the cached tiles: runs of 32 tiles (2 MiB), aligned so that the
// system may back each run with one large page. A store that fills hundreds
// of megabytes of fresh tiles then takes one page fault per run, not one per
// 4 KiB page. A run goes back to the system when its last tile is given back.
// Under the address sanitizer every tile is an allocation of its own, so that
// a write past a tile is caught.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "internal.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZORBIN_TILES_ONE_BY_ONE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORBIN_TILES_ONE_BY_ONE 1
#endif
#endif

namespace zorbin {

#ifdef ZORBIN_TILES_ONE_BY_ONE

std::byte* take_tile_memory() { return new std::byte[kTileBytes]; }
void give_tile_memory(std::byte* p) noexcept { delete[] p; }

#else

namespace {

constexpr std::size_t kRunBytes = std::size_t{2} << 20;
constexpr int kRunTiles = static_cast<int>(kRunBytes / kTileBytes);
static_assert(kRunTiles == 32);

class Runs {
 public:
  std::byte* take() {
    std::lock_guard lock(mutex_);
    if (open_.empty()) open_.push_back(map_run());
    std::byte* base = open_.back();
    std::uint32_t& used = used_.at(base);
    const int slot = std::countr_one(used);
    used |= std::uint32_t{1} << slot;
    if (used == ~std::uint32_t{0}) open_.pop_back();
    return base + static_cast<std::size_t>(slot) * kTileBytes;
  }

  void give(std::byte* p) noexcept {
    if (p == nullptr) return;
    std::lock_guard lock(mutex_);
    auto* base = reinterpret_cast<std::byte*>(reinterpret_cast<std::uintptr_t>(p) & ~(kRunBytes - 1));
    const auto it = used_.find(base);
    if (it == used_.end()) return;
    const bool was_full = it->second == ~std::uint32_t{0};
    it->second &= ~(std::uint32_t{1} << ((p - base) / static_cast<std::ptrdiff_t>(kTileBytes)));
    if (it->second == 0) {
      if (const auto listed = std::find(open_.begin(), open_.end(), base); listed != open_.end()) open_.erase(listed);
      used_.erase(it);
      ::munmap(base, kRunBytes);
    } else if (was_full) {
      try {
        open_.push_back(base);
      } catch (...) {
        // Without room in the list the run's free tiles wait for its last one.
      }
    }
  }

 private:
  // A fresh run, aligned to its size: mapped twice as large, the ends cut off.
  std::byte* map_run() {
    open_.reserve(open_.size() + 1);
    void* p = ::mmap(nullptr, 2 * kRunBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* raw = static_cast<std::byte*>(p);
    auto* base = reinterpret_cast<std::byte*>((reinterpret_cast<std::uintptr_t>(raw) + kRunBytes - 1) &
                                              ~(kRunBytes - 1));
    if (base > raw) ::munmap(raw, static_cast<std::size_t>(base - raw));
    if (std::byte* end = base + kRunBytes; end < raw + 2 * kRunBytes)
      ::munmap(end, static_cast<std::size_t>(raw + 2 * kRunBytes - end));
    ::madvise(base, kRunBytes, MADV_HUGEPAGE);
    try {
      used_.emplace(base, 0u);
    } catch (...) {
      ::munmap(base, kRunBytes);
      throw;
    }
    return base;
  }

  std::mutex mutex_;
  std::unordered_map<std::byte*, std::uint32_t> used_;  // run -> its tiles in use, a bit each
  std::vector<std::byte*> open_;                          // runs with a free tile
};

Runs& runs() {
  static Runs* r = new Runs;  // outlives every tile, also those freed at exit
  return *r;
}

}  // namespace

std::byte* take_tile_memory() { return runs().take(); }
void give_tile_memory(std::byte* p) noexcept { runs().give(p); }

#endif

}  // namespace zorbin
