// Inside the hypermatrix library: files, tile cache, contexts.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorbin/zorbin.h"

namespace zorbin {

inline constexpr std::size_t kTileBytes = 64 * 1024;    // one tile on disk and in the cache
inline constexpr std::uint64_t kMaxTiles = 1ull << 26;  // per matrix (4 TiB)

int element_bytes(int type);  // 0 for an unknown data type

using Name = std::array<int, 3>;

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int close();  // 0 or errno

 private:
  int fd_ = -1;
};

// kTileBytes of memory for a tile (throws std::bad_alloc), and its return.
std::byte* take_tile_memory();
void give_tile_memory(std::byte* p) noexcept;
struct TileMemoryReturn {
  void operator()(std::byte* p) const noexcept { give_tile_memory(p); }
};

// A tile's bytes (not initialised), shared between matrices after a copy
// until one of them writes.
struct TileData {
  TileData() : bytes(take_tile_memory()) {}
  std::unique_ptr<std::byte[], TileMemoryReturn> bytes;
};

class HFile;

// A fresh change stamp: never handed out twice in a process.
std::uint64_t next_stamp();

// A matrix of a file: its attributes, tile shape and the file slot of each tile.
struct Matrix {
  Name name{};
  int type = 0;
  int form = 0;
  int attribute = 0;
  int rows = 0;
  int cols = 0;
  int tile_rows = 1;  // tile extent; tiles are column-major inside
  int tile_cols = 1;
  std::vector<std::uint32_t> slots;  // per tile (column-major order of tiles); 0 = never written
  HFile* file = nullptr;
  std::uint32_t uid = 0;  // cache key, unique within the context
  int handle = 0;         // 0 while not open
  std::uint64_t stamp = next_stamp();  // renewed by every write

  int tiles_down() const { return static_cast<int>((rows + (tile_rows - 1LL)) / tile_rows); }
  int tiles_across() const { return static_cast<int>((cols + (tile_cols - 1LL)) / tile_cols); }
  std::uint32_t tile_index(int tile_row, int tile_col) const {
    return static_cast<std::uint32_t>(tile_col) * static_cast<std::uint32_t>(tiles_down()) +
           static_cast<std::uint32_t>(tile_row);
  }
  int es() const { return element_bytes(type); }
};

// Fewest rows of a tile that holds a whole row of a tall, narrow matrix.
inline constexpr int kNarrowTileRows = 16;

// Chooses the tile shape of a new matrix: about as many tiles down as across,
// each within kTileBytes. Returns false when the matrix needs too many tiles.
bool plan_tiles(Matrix& m);

// One hypermatrix file: header slots, directory of matrices, tile slots, free
// list. The file is copy-on-write: the state its current header names (the
// committed state) is never written over; tiles that change go to free slots
// and the old ones are freed only once a new directory and header are in place.
class HFile {
 public:
  // Status codes as in zorbin.h.
  static int create(const std::string& path, std::unique_ptr<HFile>& out);
  static int open(const std::string& path, std::unique_ptr<HFile>& out);

  int read_tile(std::uint32_t slot, std::byte* into) const;
  // Reads the first bytes of a tile scattered over the buffers.
  int read_tile_scattered(std::uint32_t slot, const struct iovec* parts, int count,
                          std::size_t bytes) const;
  // Writes a tile. A tile without a slot, or whose slot the committed state
  // holds, gets a free slot first.
  int write_tile(std::uint32_t& slot, const std::byte* from);
  void free_slot(std::uint32_t slot);
  // Commits: writes the directory to free space, then the header slot that
  // does not hold the current header. The file then holds every matrix.
  int write_directory();
  int close();  // after write_directory

  // Whether anything changed since the directory was last written.
  bool modified() const { return modified_; }
  void touch() { modified_ = true; }
  bool same_file(dev_t dev, ino_t ino) const { return dev_ == dev && ino_ == ino; }
  const std::string& path() const { return path_; }
  std::uint64_t slot_count() const { return slot_count_; }
  // Whether a commit waits until the data are on the device (the default).
  void set_sync(bool sync) { sync_ = sync; }

  std::map<Name, std::unique_ptr<Matrix>> matrices;

 private:
  int read_directory();
  int read_header(std::uint64_t file_bytes, std::uint64_t& slots, std::uint64_t& dir_offset,
                  std::uint64_t& dir_bytes, std::uint64_t& dir_sum);
  std::uint32_t allocate_slot();
  bool committed(std::uint32_t slot) const {
    return slot < committed_.size() && committed_[slot];
  }

  Fd fd_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::uint32_t slot_count_ = 0;  // slots in use or free, the committed directory's included
  std::set<std::uint32_t> free_;  // slots neither state uses
  std::set<std::uint32_t> pending_free_;  // committed tiles that no longer belong to any matrix
  std::vector<bool> committed_;           // per slot: a tile of the committed state
  std::uint32_t protected_high_ = 0;      // highest slot of a committed tile (or of a failed commit)
  std::uint64_t dir_offset_ = 0;          // the committed directory
  std::uint64_t dir_bytes_ = 0;
  std::uint64_t generation_ = 0;          // of the current header
  std::uint64_t current_slot_ = 0;        // the header slot holding it; a new file's first goes to slot 1
  bool sync_ = true;
  bool modified_ = false;
};

// Write-back LRU cache of tiles, bounded by a byte budget (pinned tiles may
// push it over for as long as they are pinned).
class TileCache {
 public:
  enum class Access {
    kPeek,       // null when the tile was never written and is not cached (reads as zero)
    kRead,       // a zero tile is materialised
    kOverwrite,  // the caller writes the whole tile: no read from disk
  };

  struct Entry {
    std::shared_ptr<TileData> data;
    Matrix* matrix = nullptr;
    std::uint32_t tile = 0;
    bool dirty = false;
    int pins = 0;
    std::list<std::uint64_t>::iterator lru;
  };

  // Pins one tile while it lives.
  class Pin {
   public:
    Pin() = default;
    Pin(TileCache* cache, Entry* entry) : cache_(cache), entry_(entry) {}
    Pin(Pin&& other) noexcept : cache_(other.cache_), entry_(other.entry_) {
      other.entry_ = nullptr;
    }
    Pin& operator=(Pin&& other) noexcept;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() { reset(); }
    void reset();
    explicit operator bool() const { return entry_ != nullptr; }
    const std::byte* read() const { return entry_->data->bytes.get(); }
    std::byte* write();  // copies a shared tile first and marks it dirty

   private:
    friend class TileCache;
    TileCache* cache_ = nullptr;
    Entry* entry_ = nullptr;
  };

  explicit TileCache(std::size_t budget) : budget_(budget) {}
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  // status: 0, or the code of a failed read or write-back.
  Pin acquire(Matrix& m, std::uint32_t tile, Access access, int& status);
  // Makes the target tile share the source's bytes (dirty).
  int share(Matrix& target, std::uint32_t tile, const Pin& source);
  // Makes a tile read as zero again: drops it and frees its slot.
  void clear_tile(Matrix& m, std::uint32_t tile);
  // Writes back the dirty tiles of a matrix; with drop, removes them from the cache.
  int flush(Matrix& m, bool drop);
  // Removes the tiles of a matrix without writing them.
  void discard(Matrix& m);
  std::size_t budget() const { return budget_; }
  bool cached(const Matrix& m, std::uint32_t tile) const {
    return entries_.count(key(m, tile)) != 0;
  }
  // A buffer of one tile for reads that pass the cache by.
  std::byte* bypass() { return bypass_->bytes.get(); }
  // Whether a change of the whole tile should pass the cache by: the tile is
  // not cached and taking it in would evict another.
  bool streams(const Matrix& m, std::uint32_t tile) const {
    return used_ + kTileBytes > budget_ && !cached(m, tile);
  }
  // Writes the bypass buffer as the tile (which is not cached). Should the
  // write fail, the tile is kept in the cache, dirty, as a failed write-back
  // would be, so that nothing is lost and a later flush writes it again.
  int write_through(Matrix& m, std::uint32_t tile);

 private:
  static std::uint64_t key(const Matrix& m, std::uint32_t tile) {
    return (static_cast<std::uint64_t>(m.uid) << 32) | tile;
  }
  Entry* insert(Matrix& m, std::uint32_t tile, std::shared_ptr<TileData> data, int& status);
  Entry* link(Matrix& m, std::uint32_t tile, std::shared_ptr<TileData> data);  // no eviction
  std::shared_ptr<TileData> fresh();  // a buffer from the spares, or a new one
  int write_back(Entry& e);
  void erase(std::uint64_t k);
  int make_room();

  std::size_t budget_;
  std::size_t used_ = 0;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::list<std::uint64_t> lru_;                  // front: most recently used
  std::vector<std::shared_ptr<TileData>> spare_;  // buffers of evicted tiles, reused
  std::unique_ptr<TileData> bypass_ = std::make_unique<TileData>();
};

// The library state bound to one memory array.
struct Context {
  Context(int* memory, int length);
  ~Context();

  int* memory;
  int length;
  TileCache cache;
  std::map<int, std::unique_ptr<HFile>> units;
  int next_unit = 1;
  std::uint32_t next_uid = 1;
  std::vector<Matrix*> slots;   // descriptor slots of the memory array
  std::size_t slot_cursor = 0;  // handed out round-robin so that a stale handle stays stale long

  // Open matrix of a handle, or null.
  Matrix* matrix(int handle) const;
  int open_matrix(Matrix& m);    // assigns a descriptor slot and fills it
  void close_matrix(Matrix& m);  // clears the descriptor
  HFile* unit(int u) const;
  int close_unit(int u, bool keep);  // flush and close, or drop and delete
};

inline constexpr int kHeaderWords = 16;  // words of the memory array before the first descriptor
inline constexpr int kSlotWords = 16;
inline constexpr int kMaxSlots = 16384;
inline constexpr int kMinLength = kHeaderWords + 4 * kSlotWords;

// The context of a memory array, or null. Callers hold the library lock.
Context* find_context(const int* memory);
// The context and the open matrix of a handle; a status code when either is missing.
int resolve(const int* memory, int handle, Context*& ctx, Matrix*& m);

// Serialises every entry point.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// A region of a matrix (0-based first row and column) and the layout of an
// array over it: column-major with leading dimension ld, or row after row
// (row_major; the array is then the region's transpose, column-major).
struct Region {
  int r0, nr, c0, nc;
  bool row_major;
  std::size_t ld;                       // column-major: elements between columns
  std::size_t at(int i, int j) const {  // element offset of matrix (i, j)
    const auto di = static_cast<std::size_t>(i - r0);
    const auto dj = static_cast<std::size_t>(j - c0);
    return row_major ? di * static_cast<std::size_t>(nc) + dj : di + dj * ld;
  }
  std::size_t extent() const {  // elements the array spans
    return row_major ? static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc)
                     : (static_cast<std::size_t>(nc) - 1) * ld + static_cast<std::size_t>(nr);
  }
};

// array := a region of a matrix (tiles never written read as zero). Whole
// tiles that are not cached are read past the cache. written: whether any
// tile of the region holds data.
int read_region(Context& ctx, Matrix& m, const Region& r, std::byte* array, bool& written);
// The region of the matrix += array.
int add_region(Context& ctx, Matrix& m, const Region& r, const std::byte* array);

// Dense products: C := op(A) op(B), or C += op(A) op(B) with accumulate;
// column-major, leading dimensions given; type 2, 4, 5 or 6.
void gemm(int type, bool accumulate, bool ta, bool tb, int m, int n, int k, const std::byte* a,
          int lda, const std::byte* b, int ldb, std::byte* c, int ldc);
// y += x over count values of a data type (2, 4, 5 or 6).
void add_values(int type, std::size_t count, const std::byte* x, std::byte* y);

}  // namespace zorbin
