// Hypermatrix files: header, directory, tile slots and their free list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>

#include "internal.hpp"

namespace zorbin {

static_assert(std::endian::native == std::endian::little, "files are written little-endian");

namespace {

constexpr char kMagic[8] = {'Z', 'O', 'R', 'B', 'I', 'N', 'H', 'M'};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint64_t kHeaderBytes = 4096;  // both header slots
constexpr std::uint64_t kHeaderSlotBytes = 2048;
constexpr std::size_t kHeaderUsed = 64;
// Bounds on what a header may claim, checked before anything is allocated.
constexpr std::uint64_t kMaxFileSlots = 1ull << 28;           // 16 TiB of tiles
constexpr std::uint64_t kMaxDirectoryBytes = 512ull << 20;  // 128 Mi slot numbers

constexpr std::uint64_t kFnvBasis = 1469598103934665603ull;

// FNV-1a 64 of the bytes, going on from h (a sum of the bytes before them).
std::uint64_t fnv1a(std::span<const std::byte> bytes, std::uint64_t h = kFnvBasis) {
  for (std::byte b : bytes) {
    h ^= static_cast<std::uint64_t>(b);
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t slot_offset(std::uint64_t slot) { return kHeaderBytes + (slot - 1) * kTileBytes; }
// The slot whose bytes hold the offset (beyond the header).
std::uint64_t slot_at(std::uint64_t offset) { return (offset - kHeaderBytes) / kTileBytes + 1; }

// Whole-buffer positional I/O; false on an error or a short transfer.
bool read_at(int fd, std::byte* into, std::size_t bytes, std::uint64_t offset) {
  while (bytes > 0) {
    ssize_t got = ::pread(fd, into, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    bytes -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// A directory read word by word through a buffer of at most 1 MiB, summed as
// it comes in: memory goes only to what the file really holds, so a claim of
// a huge directory over a hole of the file (sparse, all zeros) is refused at
// its first words instead of being read whole first.
class DirectoryReader {
 public:
  static constexpr std::uint64_t kChunkWords = 1u << 18;
  DirectoryReader(int fd, std::uint64_t offset, std::uint64_t bytes)
      : fd_(fd), offset_(offset), unread_(bytes / 4), left_(bytes / 4),
        buffer_(static_cast<std::size_t>(std::min(unread_, kChunkWords))) {}

  bool next(std::uint32_t& w) {
    if (at_ == filled_ && !refill()) return false;
    w = buffer_[at_++];
    --left_;
    return true;
  }
  // Words not taken yet.
  std::uint64_t left() const { return left_; }
  // The sum of the whole directory once every word has been taken.
  std::uint64_t sum() const { return sum_; }

 private:
  bool refill() {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(unread_, buffer_.size()));
    if (n == 0) return false;
    auto bytes = std::as_writable_bytes(std::span(buffer_).first(n));
    if (!read_at(fd_, bytes.data(), bytes.size(), offset_)) return false;
    offset_ += bytes.size();
    unread_ -= n;
    sum_ = fnv1a(bytes, sum_);
    filled_ = n;
    at_ = 0;
    return true;
  }

  int fd_;
  std::uint64_t offset_, unread_, left_;
  std::vector<std::uint32_t> buffer_;
  std::size_t filled_ = 0, at_ = 0;
  std::uint64_t sum_ = kFnvBasis;
};

bool write_at(int fd, const std::byte* from, std::size_t bytes, std::uint64_t offset) {
  while (bytes > 0) {
    ssize_t put = ::pwrite(fd, from, bytes, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    from += put;
    bytes -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

template <class T>
void put(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof value);
}
template <class T>
T get(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Splits extent into that many pieces, evenly; returns the piece size.
int even_split(int extent, long pieces) { return static_cast<int>((extent + pieces - 1) / pieces); }

}  // namespace

int element_bytes(int type) {
  switch (type) {
    case 1:
    case 2:
      return 4;
    case 4:
    case 5:
      return 8;
    case 6:
      return 16;
    default:
      return 0;
  }
}

bool plan_tiles(Matrix& m) {
  m.tile_rows = m.tile_cols = 1;
  m.slots.clear();
  if (m.rows == 0 || m.cols == 0) return true;
  const double capacity = static_cast<double>(kTileBytes / static_cast<std::size_t>(m.es()));
  const int per_tile = static_cast<int>(capacity);
  // A tall, narrow matrix keeps its whole width in each tile: a block of its
  // rows is then one tile, a contiguous panel a product can use as it lies.
  if (const int whole_width_rows = per_tile / m.cols;
      whole_width_rows >= kNarrowTileRows && m.rows >= 2L * m.cols) {
    m.tile_cols = m.cols;
    m.tile_rows = std::min(m.rows, whole_width_rows);
    if (static_cast<std::uint64_t>(m.tiles_down()) > kMaxTiles) return false;
    m.slots.assign(static_cast<std::size_t>(m.tiles_down()), 0);
    return true;
  }
  // Tiles shaped like the matrix: a row of tiles and a column of tiles hold
  // about the same bytes, so streaming by rows or by columns both reuse tiles.
  const double ideal_rows = std::sqrt(capacity * m.rows / m.cols);
  long down = std::lround(m.rows / ideal_rows);
  down = std::clamp<long>(down, 1, m.rows);
  down = std::max<long>(down, (m.rows - 1L + per_tile) / per_tile);
  m.tile_rows = even_split(m.rows, down);
  if (down > 1) {
    // A power of two rows per tile matches the row blocks callers stream by,
    // unless it leaves much of the last row of tiles empty.
    const int pow2 = 1 << std::clamp(static_cast<int>(std::lround(std::log2(ideal_rows))), 0, 30);
    const long covered = (m.rows - 1L + pow2) / pow2 * static_cast<long>(pow2);
    if (pow2 <= per_tile && pow2 < m.rows && 4 * covered <= 5L * m.rows) m.tile_rows = pow2;
  }
  const int max_cols = std::max(1, per_tile / m.tile_rows);
  const long across = (m.cols - 1L + max_cols) / max_cols;
  m.tile_cols = even_split(m.cols, across);
  const std::uint64_t tiles =
      static_cast<std::uint64_t>(m.tiles_down()) * static_cast<std::uint64_t>(m.tiles_across());
  if (tiles > kMaxTiles) return false;
  m.slots.assign(tiles, 0);
  return true;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() { close(); }

int Fd::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

int HFile::create(const std::string& path, std::unique_ptr<HFile>& out) {
  auto file = std::unique_ptr<HFile>(new HFile);
  file->path_ = path;
  file->fd_ = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file->fd_.get() < 0) return ZORBIN_FILE_OPEN;
  // Valid and empty at once, so that the file is readable even if never
  // closed; a file that cannot be written is not left behind.
  struct stat st {};
  int rc = ZORBIN_FILE_OPEN;
  try {
    if (::fstat(file->fd_.get(), &st) == 0) rc = file->write_directory();
  } catch (...) {
    rc = ZORBIN_NO_MEMORY;
  }
  if (rc != ZORBIN_OK) {
    file->fd_.close();
    ::unlink(path.c_str());
    return rc;
  }
  file->dev_ = st.st_dev;
  file->ino_ = st.st_ino;
  out = std::move(file);
  return ZORBIN_OK;
}

int HFile::open(const std::string& path, std::unique_ptr<HFile>& out) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ZORBIN_FILE_MISSING : ZORBIN_FILE_OPEN;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ZORBIN_FILE_OPEN;
  auto file = std::unique_ptr<HFile>(new HFile);
  file->fd_ = std::move(fd);
  file->path_ = path;
  file->dev_ = st.st_dev;
  file->ino_ = st.st_ino;
  int rc = file->read_directory();
  if (rc != 0) return rc;
  out = std::move(file);
  return ZORBIN_OK;
}

int HFile::read_header(std::uint64_t file_bytes, std::uint64_t& slots, std::uint64_t& dir_offset,
                       std::uint64_t& dir_bytes, std::uint64_t& dir_sum) {
  // The valid header slot of the later generation is the current one; a
  // slot torn by a crash fails its checksum and the other one holds.
  // Generations count modulo 2^64, so the later one is the one ahead of the
  // other by less than half the range: 0 follows 2^64 - 1.
  auto later = [](std::uint64_t a, std::uint64_t b) { return a - b != 0 && a - b < (1ull << 63); };
  bool found = false;
  for (std::uint64_t k = 0; k < 2; ++k) {
    std::array<std::byte, kHeaderUsed> h{};
    if (!read_at(fd_.get(), h.data(), h.size(), k * kHeaderSlotBytes)) return ZORBIN_FILE_OPEN;
    if (std::memcmp(h.data(), kMagic, sizeof kMagic) != 0 ||
        get<std::uint32_t>(&h[8]) != kVersion || get<std::uint32_t>(&h[12]) != kTileBytes ||
        get<std::uint64_t>(&h[56]) != fnv1a(std::span(h).first(56)))
      continue;
    const auto generation = get<std::uint64_t>(&h[16]);
    if (found && !later(generation, generation_)) continue;
    found = true;
    generation_ = generation;
    current_slot_ = k;
    slots = get<std::uint64_t>(&h[24]);
    dir_offset = get<std::uint64_t>(&h[32]);
    dir_bytes = get<std::uint64_t>(&h[40]);
    dir_sum = get<std::uint64_t>(&h[48]);
  }
  if (!found) return ZORBIN_FILE_OPEN;
  // The directory follows the tile slots and lies inside the file.
  if (slots > kMaxFileSlots || dir_offset < slot_offset(slots + 1) || dir_offset % 4 != 0 ||
      dir_bytes % 4 != 0 || dir_bytes < 8 || dir_bytes > kMaxDirectoryBytes ||
      dir_offset > file_bytes || dir_bytes > file_bytes - dir_offset)
    return ZORBIN_FILE_OPEN;
  return ZORBIN_OK;
}

int HFile::read_directory() {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return ZORBIN_FILE_OPEN;
  const auto file_bytes = static_cast<std::uint64_t>(st.st_size);
  if (file_bytes < kHeaderBytes) return ZORBIN_FILE_OPEN;
  std::uint64_t slots = 0, dir_offset = 0, dir_bytes = 0, dir_sum = 0;
  if (int rc = read_header(file_bytes, slots, dir_offset, dir_bytes, dir_sum); rc != ZORBIN_OK)
    return rc;
  // The directory is checked as it is read; its sum once it has all been read.
  DirectoryReader words(fd_.get(), dir_offset, dir_bytes);

  // Every slot is used by one tile or free, never both.
  std::vector<bool> taken(slots + 1, false);
  auto take = [&](std::uint32_t s) {
    if (s == 0 || s > slots || taken[s]) return false;
    taken[s] = true;
    return true;
  };
  auto next = [&](std::uint32_t& w) { return words.next(w); };
  std::uint32_t count = 0;
  if (!next(count)) return ZORBIN_FILE_OPEN;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto m = std::make_unique<Matrix>();
    std::array<std::uint32_t, 11> f{};
    for (auto& w : f)
      if (!next(w)) return ZORBIN_FILE_OPEN;
    m->name = {static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2])};
    m->type = static_cast<int>(f[3]);
    m->form = static_cast<int>(f[4]);
    m->attribute = static_cast<int>(f[5]);
    m->rows = static_cast<int>(f[6]);
    m->cols = static_cast<int>(f[7]);
    m->tile_rows = static_cast<int>(f[8]);
    m->tile_cols = static_cast<int>(f[9]);
    if (element_bytes(m->type) == 0 || m->rows < 0 || m->cols < 0 || m->tile_rows < 1 ||
        m->tile_cols < 1 ||
        static_cast<std::uint64_t>(m->tile_rows) * static_cast<std::uint64_t>(m->tile_cols) *
                static_cast<std::uint64_t>(m->es()) >
            kTileBytes)
      return ZORBIN_FILE_OPEN;
    const std::uint64_t tiles =
        static_cast<std::uint64_t>(m->tiles_down()) * static_cast<std::uint64_t>(m->tiles_across());
    if (f[10] != tiles || tiles > words.left()) return ZORBIN_FILE_OPEN;
    for (std::uint64_t k = 0; k < tiles; ++k) {
      std::uint32_t s = 0;
      if (!next(s) || (s != 0 && !take(s))) return ZORBIN_FILE_OPEN;
      m->slots.push_back(s);
    }
    m->file = this;
    if (!matrices.emplace(m->name, std::move(m)).second) return ZORBIN_FILE_OPEN;
  }
  std::uint32_t free_count = 0;
  if (!next(free_count) || free_count != words.left()) return ZORBIN_FILE_OPEN;
  committed_ = taken;  // the tiles; the free slots are marked next
  for (std::uint32_t i = 0; i < free_count; ++i) {
    std::uint32_t s = 0;
    if (!next(s) || !take(s)) return ZORBIN_FILE_OPEN;
  }
  if (words.sum() != dir_sum) return ZORBIN_FILE_OPEN;
  // Free: the listed slots, any that belongs to nobody (a tile written after
  // the last commit of a crashed run) and those up to the directory's, whose
  // own slots stay reserved until the next commit replaces it.
  const auto dir_first = static_cast<std::uint32_t>(slot_at(dir_offset));
  for (std::uint32_t s = 1; s < dir_first; ++s)
    if (s > slots || !committed_[s]) free_.insert(s);
  slot_count_ = static_cast<std::uint32_t>(slot_at(dir_offset + dir_bytes - 1));
  for (std::uint32_t s = 1; s <= slots; ++s)
    if (committed_[s]) protected_high_ = s;
  dir_offset_ = dir_offset;
  dir_bytes_ = dir_bytes;
  return ZORBIN_OK;
}

int HFile::write_directory() {
  // The new state's tiles; every slot up to the highest of either state is
  // in use or free, and the new directory goes past them all, so it never
  // covers a tile or the directory that the current header names.
  std::uint32_t tiles_high = 0;
  std::vector<bool> used(std::size_t{slot_count_} + 1, false);
  std::vector<std::uint32_t> words;
  words.push_back(static_cast<std::uint32_t>(matrices.size()));
  for (const auto& [name, m] : matrices) {
    for (int w : m->name) words.push_back(static_cast<std::uint32_t>(w));
    for (int w : {m->type, m->form, m->attribute, m->rows, m->cols, m->tile_rows, m->tile_cols})
      words.push_back(static_cast<std::uint32_t>(w));
    words.push_back(static_cast<std::uint32_t>(m->slots.size()));
    words.insert(words.end(), m->slots.begin(), m->slots.end());
    for (std::uint32_t s : m->slots) {
      if (s == 0) continue;
      used[s] = true;
      tiles_high = std::max(tiles_high, s);
    }
  }
  const std::uint32_t high = std::max(tiles_high, protected_high_);
  std::vector<std::uint32_t> free_after;
  for (std::uint32_t s = 1; s <= high; ++s)
    if (!used[s]) free_after.push_back(s);
  words.push_back(static_cast<std::uint32_t>(free_after.size()));
  words.insert(words.end(), free_after.begin(), free_after.end());
  const auto bytes = std::as_bytes(std::span(words));
  if (bytes.size() > kMaxDirectoryBytes) return ZORBIN_NO_MEMORY;

  const std::uint64_t generation = generation_ + 1;
  std::uint64_t dir_offset = slot_offset(std::uint64_t{high} + 1);
  if (dir_bytes_ > 0 && dir_offset < dir_offset_ + dir_bytes_ &&
      dir_offset_ < dir_offset + bytes.size())
    dir_offset = dir_offset_ + dir_bytes_;  // right after the committed one
  const auto dir_last = static_cast<std::uint32_t>(slot_at(dir_offset + bytes.size() - 1));
  std::array<std::byte, kHeaderUsed> header{};
  std::memcpy(header.data(), kMagic, sizeof kMagic);
  put<std::uint32_t>(&header[8], kVersion);
  put<std::uint32_t>(&header[12], static_cast<std::uint32_t>(kTileBytes));
  put<std::uint64_t>(&header[16], generation);
  put<std::uint64_t>(&header[24], high);
  put<std::uint64_t>(&header[32], dir_offset);
  put<std::uint64_t>(&header[40], bytes.size());
  put<std::uint64_t>(&header[48], fnv1a(bytes));
  put<std::uint64_t>(&header[56], fnv1a(std::span(header).first(56)));
  // Tiles and directory first, the header slot that does not hold the
  // current header last (each on the device before the next when syncing):
  // until that slot is complete the current one names the previous state,
  // which nothing here has touched.
  const std::uint64_t slot = 1 - current_slot_;
  if (!write_at(fd_.get(), bytes.data(), bytes.size(), dir_offset) ||
      (sync_ && ::fsync(fd_.get()) != 0) ||
      !write_at(fd_.get(), header.data(), header.size(), slot * kHeaderSlotBytes) ||
      (sync_ && ::fsync(fd_.get()) != 0)) {
    // The new header may have reached the file all the same: from now on
    // both states are kept, the tiles and directory of either are not
    // written over until a later commit succeeds.
    committed_.resize(std::max(committed_.size(), used.size()));
    for (std::size_t s = 0; s < used.size(); ++s)
      if (used[s]) committed_[s] = true;
    free_.erase(free_.upper_bound(high), free_.end());
    slot_count_ = std::max(slot_count_, dir_last);
    protected_high_ = std::max(protected_high_, dir_last);
    return ZORBIN_WRITE_ERROR;
  }

  // Switched: the old directory and the tiles that were replaced are free.
  generation_ = generation;
  current_slot_ = slot;
  dir_offset_ = dir_offset;
  dir_bytes_ = bytes.size();
  slot_count_ = dir_last;
  protected_high_ = tiles_high;
  committed_ = std::move(used);
  committed_.resize(std::size_t{high} + 1);
  free_.clear();
  free_.insert(free_after.begin(), free_after.end());
  for (std::uint32_t s = high + 1; s < slot_at(dir_offset); ++s) free_.insert(s);
  pending_free_.clear();
  // Whatever lies past the new directory is free space; a failure to cut it
  // off costs only disk.
  (void)::ftruncate(fd_.get(), static_cast<off_t>(dir_offset + bytes.size()));
  modified_ = false;
  return ZORBIN_OK;
}

int HFile::close() { return fd_.close() == 0 ? ZORBIN_OK : ZORBIN_FILE_CLOSE; }

int HFile::read_tile(std::uint32_t slot, std::byte* into) const {
  return read_at(fd_.get(), into, kTileBytes, slot_offset(slot)) ? ZORBIN_OK : ZORBIN_READ_ERROR;
}

int HFile::read_tile_scattered(std::uint32_t slot, const struct iovec* parts, int count,
                               std::size_t bytes) const {
  ssize_t got;
  do {
    got = ::preadv(fd_.get(), parts, count, static_cast<off_t>(slot_offset(slot)));
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(bytes) ? ZORBIN_OK : ZORBIN_READ_ERROR;
}

std::uint32_t HFile::allocate_slot() {
  if (!free_.empty()) {
    std::uint32_t s = *free_.begin();
    free_.erase(free_.begin());
    return s;
  }
  return ++slot_count_;
}

int HFile::write_tile(std::uint32_t& slot, const std::byte* from) {
  modified_ = true;
  if (committed(slot)) {
    // The committed state keeps its tile until the next commit.
    pending_free_.insert(slot);
    slot = 0;
  }
  if (slot == 0) {
    if (free_.empty() && slot_count_ >= kMaxFileSlots) return ZORBIN_WRITE_ERROR;
    slot = allocate_slot();
  }
  return write_at(fd_.get(), from, kTileBytes, slot_offset(slot)) ? ZORBIN_OK : ZORBIN_WRITE_ERROR;
}

void HFile::free_slot(std::uint32_t slot) {
  if (slot == 0) return;
  if (committed(slot))
    pending_free_.insert(slot);
  else
    free_.insert(slot);
  modified_ = true;
}

}  // namespace zorbin
