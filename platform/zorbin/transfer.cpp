// Region transfer between matrices and caller arrays, whole-matrix copy and sum.
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "internal.hpp"

namespace zorbin {

namespace {

// One value of es bytes, copied as a unit.
template <std::size_t ES>
struct Value {
  std::byte b[ES];
};

// The part of the region inside one tile: rows [i0, i1), columns [j0, j1).
struct Piece {
  int i0, i1, j0, j1;
};

enum class Direction { kGet, kPut };

// Moves one piece between a tile (column-major, leading dimension tr, first
// element at matrix (ti0, tj0)) and the caller's array.
template <std::size_t ES>
void move_piece(Direction dir, std::byte* tile, int tr, int ti0, int tj0, const Piece& p,
                const Region& r, std::span<std::byte> user) {
  auto tile_at = [&](int i, int j) {
    return tile + (static_cast<std::size_t>(j - tj0) * static_cast<std::size_t>(tr) +
                   static_cast<std::size_t>(i - ti0)) *
                      ES;
  };
  if (!r.row_major) {
    const std::size_t run = static_cast<std::size_t>(p.i1 - p.i0) * ES;
    if (p.i1 - p.i0 == tr && r.ld == static_cast<std::size_t>(tr)) {
      // Whole tile columns into columns of the same length: one block.
      const std::size_t bytes = static_cast<std::size_t>(p.j1 - p.j0) * run;
      std::byte* u = user.subspan(r.at(p.i0, p.j0) * ES, bytes).data();
      if (dir == Direction::kGet)
        std::memcpy(u, tile_at(p.i0, p.j0), bytes);
      else
        std::memcpy(tile_at(p.i0, p.j0), u, bytes);
      return;
    }
    for (int j = p.j0; j < p.j1; ++j) {
      std::byte* u = user.subspan(r.at(p.i0, j) * ES, run).data();
      if (dir == Direction::kGet)
        std::memcpy(u, tile_at(p.i0, j), run);
      else
        std::memcpy(tile_at(p.i0, j), u, run);
    }
    return;
  }
  using V = Value<ES>;
  for (int i = p.i0; i < p.i1; ++i) {
    std::byte* u =
        user.subspan(r.at(i, p.j0) * ES, static_cast<std::size_t>(p.j1 - p.j0) * ES).data();
    for (int j = p.j0; j < p.j1; ++j, u += ES) {
      if (dir == Direction::kGet)
        std::memcpy(u, tile_at(i, j), sizeof(V));
      else
        std::memcpy(tile_at(i, j), u, sizeof(V));
    }
  }
}

void zero_piece(std::size_t es, const Piece& p, const Region& r, std::span<std::byte> user) {
  for (int j = p.j0; j < p.j1; ++j) {
    if (!r.row_major) {
      const std::size_t run = static_cast<std::size_t>(p.i1 - p.i0) * es;
      std::memset(user.subspan(r.at(p.i0, j) * es, run).data(), 0, run);
      continue;
    }
    for (int i = p.i0; i < p.i1; ++i) std::memset(user.subspan(r.at(i, j) * es, es).data(), 0, es);
  }
}

void move(std::size_t es, Direction dir, std::byte* tile, int tr, int ti0, int tj0, const Piece& p,
          const Region& r, std::span<std::byte> user) {
  switch (es) {
    case 4:
      return move_piece<4>(dir, tile, tr, ti0, tj0, p, r, user);
    case 8:
      return move_piece<8>(dir, tile, tr, ti0, tj0, p, r, user);
    default:
      return move_piece<16>(dir, tile, tr, ti0, tj0, p, r, user);
  }
}

// Reads a tile that is not cached straight from the file into the caller's
// column-major array: each column of the tile lands in its place, the
// tile's padding rows in a sink. False when the tile has too many pieces for
// one call.
bool read_direct(const Matrix& m, std::uint32_t slot, const Piece& p, const Region& r,
                 std::span<std::byte> user, std::byte* sink, int& status) {
  const std::size_t es = static_cast<std::size_t>(m.es());
  const std::size_t run = static_cast<std::size_t>(p.i1 - p.i0) * es;
  const std::size_t pad = static_cast<std::size_t>(m.tile_rows) * es - run;
  std::array<iovec, 1024> parts;
  int count = 0;
  auto add = [&](std::byte* at, std::size_t bytes) {
    if (bytes == 0) return true;
    if (count > 0 &&
        static_cast<std::byte*>(parts[count - 1].iov_base) + parts[count - 1].iov_len == at) {
      parts[count - 1].iov_len += bytes;
      return true;
    }
    if (count == static_cast<int>(parts.size())) return false;
    parts[count++] = {at, bytes};
    return true;
  };
  for (int j = p.j0; j < p.j1; ++j) {
    if (!add(user.subspan(r.at(p.i0, j) * es, run).data(), run)) return false;
    if (j + 1 < p.j1 && !add(sink, pad)) return false;
  }
  const std::size_t bytes = static_cast<std::size_t>(p.j1 - p.j0 - 1) * (run + pad) + run;
  status = m.file->read_tile_scattered(slot, parts.data(), count, bytes);
  return true;
}

// Adds the caller's values over one piece into a tile, for values of Components
// components of type T.
template <class T, std::size_t Components>
void add_piece(std::byte* tile, int tr, int ti0, int tj0, const Piece& p, const Region& r,
               std::span<const std::byte> user) {
  constexpr std::size_t es = sizeof(T) * Components;
  auto tile_at = [&](int i, int j) {
    return reinterpret_cast<T*>(tile + (static_cast<std::size_t>(j - tj0) *
                                            static_cast<std::size_t>(tr) +
                                        static_cast<std::size_t>(i - ti0)) *
                                           es);
  };
  const auto run = static_cast<std::size_t>(p.i1 - p.i0);
  const auto stride = r.row_major ? static_cast<std::size_t>(r.nc) * Components : Components;
  for (int j = p.j0; j < p.j1; ++j) {
    const T* x = reinterpret_cast<const T*>(
        user.subspan(r.at(p.i0, j) * es, ((run - 1) * stride / Components + 1) * es).data());
    T* y = tile_at(p.i0, j);
    if (!r.row_major) {
      for (std::size_t i = 0; i < run * Components; ++i) y[i] += x[i];
      continue;
    }
    for (std::size_t i = 0; i < run; ++i)
      for (std::size_t c = 0; c < Components; ++c) y[i * Components + c] += x[i * stride + c];
  }
}

void add_piece(int type, std::byte* tile, int tr, int ti0, int tj0, const Piece& p,
               const Region& r, std::span<const std::byte> user) {
  switch (type) {
    case 2:
      return add_piece<float, 1>(tile, tr, ti0, tj0, p, r, user);
    case 4:
      return add_piece<double, 1>(tile, tr, ti0, tj0, p, r, user);
    case 5:
      return add_piece<float, 2>(tile, tr, ti0, tj0, p, r, user);
    default:
      return add_piece<double, 2>(tile, tr, ti0, tj0, p, r, user);
  }
}

enum class Move { kGet, kPut, kAdd };

// Moves a region (inside the matrix) between the matrix and an array.
int move_region(Context& ctx, Matrix& mx, const Region& r, std::byte* array, Move how,
                bool* written) {
  Matrix* m = &mx;
  const auto es = static_cast<std::size_t>(m->es());
  std::span<std::byte> user(array, r.extent() * es);
  if (written != nullptr) *written = false;
  const Direction dir = how == Move::kGet ? Direction::kGet : Direction::kPut;

  const int tr = m->tile_rows, tc = m->tile_cols;
  for (int tj = r.c0 / tc; tj <= (r.c0 + r.nc - 1) / tc; ++tj) {
    for (int ti = r.r0 / tr; ti <= (r.r0 + r.nr - 1) / tr; ++ti) {
      const int ti0 = ti * tr, tj0 = tj * tc;
      // Where the tile's part of the matrix ends.
      const int ti1 =
          static_cast<int>(std::min<long long>(ti0 + static_cast<long long>(tr), m->rows));
      const int tj1 =
          static_cast<int>(std::min<long long>(tj0 + static_cast<long long>(tc), m->cols));
      const Piece p{std::max(r.r0, ti0), std::min(r.r0 + r.nr, ti1), std::max(r.c0, tj0),
                    std::min(r.c0 + r.nc, tj1)};
      const std::uint32_t t = m->tile_index(ti, tj);
      int rc = ZORBIN_OK;
      // The tile's whole part of the matrix is in the region.
      const bool whole = p.i0 == ti0 && p.j0 == tj0 && p.i1 == ti1 && p.j1 == tj1;
      if (dir == Direction::kGet && whole && m->slots[t] != 0 && !ctx.cache.cached(*m, t)) {
        // A read that takes a whole tile from the file streams: it passes the
        // cache by and leaves the cached tiles where they are.
        if (written != nullptr) *written = true;
        std::byte* buffer = ctx.cache.bypass();
        if (!r.row_major && read_direct(*m, m->slots[t], p, r, user, buffer, rc)) {
          if (rc != ZORBIN_OK) return rc;
          continue;
        }
        if (rc = m->file->read_tile(m->slots[t], buffer); rc != ZORBIN_OK) return rc;
        move(es, dir, buffer, tr, ti0, tj0, p, r, user);
        continue;
      }
      if (dir == Direction::kGet) {
        auto pin = ctx.cache.acquire(*m, t, TileCache::Access::kPeek, rc);
        if (rc != ZORBIN_OK) return rc;
        if (pin) {
          if (written != nullptr) *written = true;
          move(es, dir, const_cast<std::byte*>(pin.read()), tr, ti0, tj0, p, r, user);
        } else {
          zero_piece(es, p, r, user);
        }
        continue;
      }
      if (how == Move::kAdd && whole && ctx.cache.streams(*m, t)) {
        // A sum into a whole tile that is not cached, while the cache is
        // full, streams too: read, add and written back at once, from a
        // buffer still in the processor's caches.
        std::byte* buffer = ctx.cache.bypass();
        if (m->slots[t] == 0)
          std::memset(buffer, 0, kTileBytes);
        else if (rc = m->file->read_tile(m->slots[t], buffer); rc != ZORBIN_OK)
          return rc;
        add_piece(m->type, buffer, tr, ti0, tj0, p, r, user);
        if (rc = ctx.cache.write_through(*m, t); rc != ZORBIN_OK) return rc;
        continue;
      }
      // A write of the whole tile needs no read.
      auto pin = ctx.cache.acquire(*m, t,
                                   whole && how == Move::kPut ? TileCache::Access::kOverwrite
                                                              : TileCache::Access::kRead,
                                   rc);
      if (rc != ZORBIN_OK) return rc;
      if (how == Move::kAdd)
        add_piece(m->type, pin.write(), tr, ti0, tj0, p, r, user);
      else
        move(es, dir, pin.write(), tr, ti0, tj0, p, r, user);
    }
  }
  return ZORBIN_OK;
}

int transfer(const int* memory, int handle, int first_row, int rows, int first_col, int cols,
             std::byte* array, int leading, Direction dir) {
  Context* ctx = nullptr;
  Matrix* m = nullptr;
  if (int rc = resolve(memory, handle, ctx, m); rc != ZORBIN_OK) return rc;
  if (rows < 0 || cols < 0) return ZORBIN_BAD_REGION;
  if (rows == 0 || cols == 0) return ZORBIN_OK;
  if (first_row < 1 || first_col < 1 || static_cast<long long>(first_row) - 1 + rows > m->rows ||
      static_cast<long long>(first_col) - 1 + cols > m->cols)
    return ZORBIN_BAD_REGION;
  Region r{first_row - 1, rows, first_col - 1, cols, false, static_cast<std::size_t>(leading)};
  if (leading == 1 && rows > 1)
    r.row_major = true;
  else if (leading < rows)
    return ZORBIN_BAD_REGION;
  if (array == nullptr) return ZORBIN_BAD_ARGUMENT;
  return move_region(*ctx, *m, r, array, dir == Direction::kGet ? Move::kGet : Move::kPut,
                     nullptr);
}

// Checks that two handles name open matrices of one data type and shape.
int conforming(const int* memory, int first, int second, Context*& ctx, Matrix*& a, Matrix*& b) {
  if (int rc = resolve(memory, first, ctx, a); rc != ZORBIN_OK) return rc;
  if (int rc = resolve(memory, second, ctx, b); rc != ZORBIN_OK) return rc;
  if (a->type != b->type) return ZORBIN_TYPE_MISMATCH;
  if (a->rows != b->rows || a->cols != b->cols) return ZORBIN_SHAPE_MISMATCH;
  return ZORBIN_OK;
}

// target := source, tile by tile; the tiles are shared until either is written.
int copy_matrix(Context& ctx, Matrix& source, Matrix& target) {
  if (&source == &target) return ZORBIN_OK;
  for (std::uint32_t t = 0; t < source.slots.size(); ++t) {
    int rc = ZORBIN_OK;
    auto pin = ctx.cache.acquire(source, t, TileCache::Access::kPeek, rc);
    if (rc != ZORBIN_OK) return rc;
    if (!pin) {
      ctx.cache.clear_tile(target, t);
      continue;
    }
    if (rc = ctx.cache.share(target, t, pin); rc != ZORBIN_OK) return rc;
  }
  return ZORBIN_OK;
}

}  // namespace

int read_region(Context& ctx, Matrix& m, const Region& r, std::byte* array, bool& written) {
  return move_region(ctx, m, r, array, Move::kGet, &written);
}

int add_region(Context& ctx, Matrix& m, const Region& r, const std::byte* array) {
  // The array is only read on this path.
  return move_region(ctx, m, r, const_cast<std::byte*>(array), Move::kAdd, nullptr);
}

}  // namespace zorbin

using namespace zorbin;

extern "C" {

void hmgets(int* memory, const int* handle, const int* first_row, const int* rows,
            const int* first_column, const int* columns, void* array, const int* leading,
            int* status) try {
  Lock lock;
  *status = transfer(memory, *handle, *first_row, *rows, *first_column, *columns,
                     static_cast<std::byte*>(array), *leading, Direction::kGet);
} catch (...) {
  *status = ZORBIN_NO_MEMORY;
}

void hmputs(int* memory, const int* handle, const int* first_row, const int* rows,
            const int* first_column, const int* columns, const void* array, const int* leading,
            int* status) try {
  Lock lock;
  // The array is only read on this path.
  *status = transfer(memory, *handle, *first_row, *rows, *first_column, *columns,
                     static_cast<std::byte*>(const_cast<void*>(array)), *leading, Direction::kPut);
  Context* ctx = nullptr;
  Matrix* m = nullptr;
  if (resolve(memory, *handle, ctx, m) == ZORBIN_OK) m->stamp = next_stamp();
} catch (...) {
  *status = ZORBIN_NO_MEMORY;
}

void hlcopm(int* memory, const int* source, const int* target, const int* code, int* status) try {
  Lock lock;
  Context* ctx = nullptr;
  Matrix *s = nullptr, *t = nullptr;
  if (*code != 0 && *code != 11) {
    *status = ZORBIN_BAD_ARGUMENT;
    return;
  }
  *status = conforming(memory, *source, *target, ctx, s, t);
  if (*status == ZORBIN_OK) {
    t->stamp = next_stamp();
    *status = copy_matrix(*ctx, *s, *t);
  }
} catch (...) {
  *status = ZORBIN_NO_MEMORY;
}

void hladd(int* memory, const int* c, const int* a, const int* flag, int* status) try {
  Lock lock;
  Context* ctx = nullptr;
  Matrix *cm = nullptr, *am = nullptr;
  if (*flag != 0 && *flag != 1) {
    *status = ZORBIN_BAD_ARGUMENT;
    return;
  }
  if (*status = conforming(memory, *c, *a, ctx, cm, am); *status != ZORBIN_OK) return;
  cm->stamp = next_stamp();
  if (*flag == 0) {
    *status = copy_matrix(*ctx, *am, *cm);
    return;
  }
  if (am->type == 1) {
    *status = ZORBIN_BAD_TYPE;
    return;
  }
  const std::size_t values =
      static_cast<std::size_t>(am->tile_rows) * static_cast<std::size_t>(am->tile_cols);
  for (std::uint32_t t = 0; t < am->slots.size(); ++t) {
    int rc = ZORBIN_OK;
    auto ap = ctx->cache.acquire(*am, t, TileCache::Access::kPeek, rc);
    if (rc == ZORBIN_OK && ap) {
      auto cp = ctx->cache.acquire(*cm, t, TileCache::Access::kRead, rc);
      if (rc == ZORBIN_OK) {
        std::byte* y = cp.write();  // first: a shared tile is copied before it is read
        add_values(am->type, values, ap.read(), y);
      }
    }
    if (rc != ZORBIN_OK) {
      *status = rc;
      return;
    }
  }
  *status = ZORBIN_OK;
} catch (...) {
  *status = ZORBIN_NO_MEMORY;
}

}  // extern "C"
