// The write-back LRU tile cache of a context.
#include <algorithm>
#include <cstring>

#include "internal.hpp"

namespace zorbin {

// Drops this pin's own hold first, then takes over the other's entry. The other is emptied so that
// its later reset does not lower the pin count a second time.
TileCache::Pin& TileCache::Pin::operator=(Pin&& other) noexcept {
  if (this != &other) {
    reset();
    cache_ = other.cache_;
    entry_ = other.entry_;
    other.entry_ = nullptr;
  }
  return *this;
}

// Only the pin count changes here. An entry with pins above zero is skipped by make_room, so a pin
// that is never reset keeps its tile in the cache for good.
void TileCache::Pin::reset() {
  if (entry_ != nullptr) --entry_->pins;
  entry_ = nullptr;
}

// Copy on write. A buffer can be held by more than one entry after share(), and use_count() then
// exceeds 1. The bytes are copied into a buffer of this entry's own before any change, so the
// other holder keeps the old contents. The entry is marked dirty so that write_back stores it.
std::byte* TileCache::Pin::write() {
  auto& data = entry_->data;
  if (data.use_count() > 1) {
    auto own = cache_->fresh();
    std::memcpy(own->bytes.get(), data->bytes.get(), kTileBytes);
    data = std::move(own);
  }
  entry_->dirty = true;
  return data->bytes.get();
}

// The dirty flag is cleared only when the write succeeds, so a failed tile is tried again at the
// next eviction or flush. write_tile takes the slot by reference and may move the tile to another
// slot, updating the matrix's slot table.
int TileCache::write_back(Entry& e) {
  if (!e.dirty) return ZORBIN_OK;
  int rc = e.matrix->file->write_tile(e.matrix->slots[e.tile], e.data->bytes.get());
  if (rc == ZORBIN_OK) e.dirty = false;
  return rc;
}

namespace {
// Buffers kept for reuse: a few, and no more than an eighth of the budget.
std::size_t spares(std::size_t budget) {
  // A budget of 64 tiles gives 64/8+1 = 9 spare buffers, and a budget of 1024 tiles gives 129,
  // capped at 16. Even a budget below one tile keeps 1.
  return std::min<std::size_t>(16, budget / kTileBytes / 8 + 1);
}
}  // namespace

// A reused buffer still holds its old bytes, so every caller reads, copies or zeroes over the
// whole tile.
std::shared_ptr<TileData> TileCache::fresh() {
  if (spare_.empty()) return std::make_shared<TileData>();
  auto data = std::move(spare_.back());
  spare_.pop_back();
  return data;
}

void TileCache::erase(std::uint64_t k) {
  auto it = entries_.find(k);
  if (it == entries_.end()) return;
  // A buffer that another entry still shares is left to that entry. Only a buffer held solely by
  // this entry is recycled, and only while the spare list is short.
  if (it->second.data.use_count() == 1 && spare_.size() < spares(budget_))
    spare_.push_back(std::move(it->second.data));
  lru_.erase(it->second.lru);
  entries_.erase(it);
  used_ -= kTileBytes;
}

// Walks lru_ from its back, the least recently used end. A failed write-back stops the walk at
// once and leaves that tile cached and dirty.
int TileCache::make_room() {
  // Oldest unpinned tiles go first; pinned ones may keep the cache over budget.
  auto it = lru_.end();
  while (used_ + kTileBytes > budget_ && it != lru_.begin()) {
    --it;
    Entry& e = entries_.at(*it);
    if (e.pins > 0) continue;
    if (int rc = write_back(e); rc != ZORBIN_OK) return rc;
    const std::uint64_t k = *it;
    // Steps past the entry before erasing it, so the iterator stays valid. The next --it then
    // lands on the entry that stood before the erased one.
    it = std::next(it);
    erase(k);
  }
  return ZORBIN_OK;
}

TileCache::Entry* TileCache::insert(Matrix& m, std::uint32_t tile, std::shared_ptr<TileData> data,
                                    int& status) {
  // When room cannot be made, nothing is linked and the buffer is dropped with the returned null.
  status = make_room();
  if (status != ZORBIN_OK) return nullptr;
  return link(m, tile, std::move(data));
}

// Adds the entry at the most recently used end without checking the budget. Callers that need the
// budget go through insert.
TileCache::Entry* TileCache::link(Matrix& m, std::uint32_t tile, std::shared_ptr<TileData> data) {
  const std::uint64_t k = key(m, tile);
  lru_.push_front(k);
  Entry& e = entries_[k];
  e.data = std::move(data);
  e.matrix = &m;
  e.tile = tile;
  e.lru = lru_.begin();
  used_ += kTileBytes;
  return &e;
}

// A hit moves the entry to the front and pins it. On a miss, slot 0 means the tile was never
// written. kPeek then gets an empty pin with status OK, and kOverwrite skips the read because the
// caller fills the tile.
TileCache::Pin TileCache::acquire(Matrix& m, std::uint32_t tile, Access access, int& status) {
  status = ZORBIN_OK;
  if (auto it = entries_.find(key(m, tile)); it != entries_.end()) {
    Entry& e = it->second;
    lru_.splice(lru_.begin(), lru_, e.lru);
    ++e.pins;
    return Pin(this, &e);
  }
  const std::uint32_t slot = m.slots[tile];
  if (slot == 0 && access == Access::kPeek) return Pin();
  auto data = fresh();
  if (slot != 0 && access != Access::kOverwrite) {
    status = m.file->read_tile(slot, data->bytes.get());
    if (status != ZORBIN_OK) return Pin();
  } else {
    std::memset(data->bytes.get(), 0, kTileBytes);  // never written, or written whole by the caller
  }
  Entry* e = insert(m, tile, std::move(data), status);
  if (e == nullptr) return Pin();
  ++e->pins;
  return Pin(this, e);
}

// After this call the target tile and the source pin hold one buffer until either of them calls
// Pin::write. The target is marked dirty so that it gets its own slot when written back.
int TileCache::share(Matrix& target, std::uint32_t tile, const Pin& source) {
  const std::uint64_t k = key(target, tile);
  std::shared_ptr<TileData> data = source.entry_->data;
  if (auto it = entries_.find(k); it != entries_.end()) {
    it->second.data = std::move(data);
    it->second.dirty = true;
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return ZORBIN_OK;
  }
  int status = ZORBIN_OK;
  Entry* e = insert(target, tile, std::move(data), status);
  if (e != nullptr) e->dirty = true;
  return status;
}

// The bypass buffer goes straight to the file without entering the cache. It is cached, as a dirty
// entry, only when that write fails.
int TileCache::write_through(Matrix& m, std::uint32_t tile) {
  const int rc = m.file->write_tile(m.slots[tile], bypass_->bytes.get());
  if (rc == ZORBIN_OK) return rc;
  // Over the budget until the next tile comes in: evicting here would write
  // again to a file that has just failed.
  auto data = fresh();
  std::memcpy(data->bytes.get(), bypass_->bytes.get(), kTileBytes);
  link(m, tile, std::move(data))->dirty = true;
  return rc;
}

// Drops any cached copy without writing it and frees the file slot. With the slot set to 0, the
// next acquire treats the tile as never written and hands back zeros.
void TileCache::clear_tile(Matrix& m, std::uint32_t tile) {
  erase(key(m, tile));
  m.file->free_slot(m.slots[tile]);
  m.slots[tile] = 0;
}

// Goes on past failed writes and reports only the first error. With drop set, every entry of the
// matrix is erased, including any whose write failed.
int TileCache::flush(Matrix& m, bool drop) {
  int first = ZORBIN_OK;
  for (std::uint32_t t = 0; t < m.slots.size(); ++t) {
    auto it = entries_.find(key(m, t));
    if (it == entries_.end()) continue;
    int rc = write_back(it->second);
    if (rc != ZORBIN_OK && first == ZORBIN_OK) first = rc;
    if (drop) erase(it->first);
  }
  return first;
}

// Unwritten changes to the matrix's tiles are lost.
void TileCache::discard(Matrix& m) {
  for (std::uint32_t t = 0; t < m.slots.size(); ++t) erase(key(m, t));
}

}  // namespace zorbin
