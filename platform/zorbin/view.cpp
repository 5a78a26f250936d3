// Read-only access to the values of an open matrix where the cache holds them.
#include <algorithm>

#include "internal.hpp"

namespace zorbin {

namespace {

// What a tile that was never written reads as.
alignas(64) const std::byte kZeroTile[kTileBytes] = {};

int view(const int* memory, int handle, int first_row, int first_col, const void*& pointer,
         int& leading, int& rows, int& cols) {
  Context* ctx = nullptr;
  Matrix* m = nullptr;
  if (int rc = resolve(memory, handle, ctx, m); rc != ZORBIN_OK) return rc;
  if (first_row < 1 || first_col < 1 || first_row > m->rows || first_col > m->cols)
    return ZORBIN_BAD_REGION;
  const int i = first_row - 1, j = first_col - 1;
  const int ti = i / m->tile_rows, tj = j / m->tile_cols;
  const int ti0 = ti * m->tile_rows, tj0 = tj * m->tile_cols;
  int rc = ZORBIN_OK;
  // The pin goes when this returns; the tile stays in the cache until another
  // call makes room.
  auto pin = ctx->cache.acquire(*m, m->tile_index(ti, tj), TileCache::Access::kPeek, rc);
  if (rc != ZORBIN_OK) return rc;
  const std::byte* tile = pin ? pin.read() : kZeroTile;
  const auto offset = (static_cast<std::size_t>(j - tj0) * static_cast<std::size_t>(m->tile_rows) +
                       static_cast<std::size_t>(i - ti0)) *
                      static_cast<std::size_t>(m->es());
  pointer = tile + offset;
  leading = m->tile_rows;
  rows = static_cast<int>(std::min<long long>(ti0 + static_cast<long long>(m->tile_rows), m->rows) - i);
  cols = static_cast<int>(std::min<long long>(tj0 + static_cast<long long>(m->tile_cols), m->cols) - j);
  return ZORBIN_OK;
}

}  // namespace

}  // namespace zorbin

using namespace zorbin;

extern "C" {

void hmview(int* memory, const int* handle, const int* first_row, const int* first_column,
            const void** pointer, int* leading, int* rows, int* columns, int* status) try {
  Lock lock;
  *pointer = nullptr;
  *leading = *rows = *columns = 0;
  *status = view(memory, *handle, *first_row, *first_column, *pointer, *leading, *rows, *columns);
} catch (...) {
  *status = ZORBIN_NO_MEMORY;
}

}  // extern "C"
