// Function files: creating, appending and reading numbered records.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korba/korba.h"
#include "marnu/marnu.h"

static_assert(std::endian::native == std::endian::little, "function files are little-endian");
static_assert(sizeof(MRN_adf_header_s) == 5532);
static_assert(offsetof(MRN_adf_header_s, texts) == 3148);
static_assert(offsetof(MRN_adf_header_s, control) == 4508);

namespace {

constexpr char kMagic[8] = {'M', 'R', 'N', 'A', 'F', 'U', '\0', '\x1a'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kRecordTag = 0x31434552;  // "REC1"
constexpr long kFileHeaderBytes = 32;
constexpr long kRecordPrefixBytes = 24;
constexpr uint32_t kExplicitAbscissas = 1;
constexpr uint32_t kComplex = 2;

struct FileHeader {
  char magic[8];
  uint32_t version;
  uint32_t count;
  int32_t high;
  uint32_t header_bytes;
  uint64_t reserved;
};
static_assert(sizeof(FileHeader) == kFileHeaderBytes);

struct RecordPrefix {
  uint32_t tag;
  int32_t number;
  uint32_t points;
  uint32_t flags;
  uint64_t payload;  // bytes after the prefix: header image and points
};
static_assert(sizeof(RecordPrefix) == kRecordPrefixBytes);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open(const char* name, const char* mode) { return File(std::fopen(name, mode)); }

uint64_t payload_bytes(uint32_t points, uint32_t flags) {
  const uint64_t n = points;
  uint64_t values = (flags & kComplex) != 0 ? 2 * n : n;
  if ((flags & kExplicitAbscissas) != 0) values += n;
  return sizeof(MRN_adf_header_s) + values * sizeof(float);
}

// Size and modification time of an open file.
struct Stamp {
  uintmax_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool same_time(const Stamp& other) const { return seconds == other.seconds && nanoseconds == other.nanoseconds; }
};

bool stamp_of(std::FILE* f, Stamp* stamp) {
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) return false;
  stamp->size = static_cast<uintmax_t>(st.st_size);
  stamp->seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp->nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return true;
}

// Where each record starts, kept per file while the file's size and time are
// the ones seen last, so that reads and appends do not rescan the file.
struct Index {
  uintmax_t size = 0;  // of the file
  uintmax_t end = 0;   // of the counted records; an uncommitted tail may follow
  Stamp written{};
  int32_t high = 0;
  std::vector<std::pair<int32_t, long>> records;  // number, offset of its prefix (ascending numbers)
};

std::mutex index_mutex;
std::map<std::string, Index>& indexes() {
  static std::map<std::string, Index> cache;
  return cache;
}

bool read_exact(std::FILE* f, void* out, size_t bytes) { return std::fread(out, 1, bytes, f) == bytes; }
bool write_exact(std::FILE* f, const void* data, size_t bytes) { return std::fwrite(data, 1, bytes, f) == bytes; }

// Moves `bytes` at `offset` of an open file by `call` (pread or pwrite)
// straight to or from the system, past the stream's buffer and position:
// each piece of a record in one call from or into where it lies.
template <class Byte, class Call>
bool whole_at(std::FILE* f, Byte* at, size_t bytes, uintmax_t offset, Call call) {
  const int fd = ::fileno(f);
  while (bytes > 0) {
    const ssize_t moved = call(fd, at, bytes, static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    at += moved;
    bytes -= static_cast<size_t>(moved);
    offset += static_cast<uintmax_t>(moved);
  }
  return true;
}

bool write_at(std::FILE* f, const void* data, size_t bytes, uintmax_t offset) {
  return whole_at(f, static_cast<const unsigned char*>(data), bytes, offset, ::pwrite);
}

bool read_at(std::FILE* f, void* out, size_t bytes, uintmax_t offset) {
  return whole_at(f, static_cast<unsigned char*>(out), bytes, offset, ::pread);
}

int read_file_header(std::FILE* f, FileHeader* h) {
  if (std::fseek(f, 0, SEEK_SET) != 0 || !read_exact(f, h, sizeof *h)) return MRN_ERR_FORMAT;
  if (std::memcmp(h->magic, kMagic, sizeof kMagic) != 0 || h->version != kVersion ||
      h->header_bytes != sizeof(MRN_adf_header_s)) {
    return MRN_ERR_FORMAT;
  }
  return MRN_OK;
}

// Scans the record prefixes of an open file into index. The records that
// count are those the file header's count and highest number name, checked
// against the records walked: the two words are written together after each
// record, so a write of them cut in half leaves one naming the record before
// and one the record just written, which is whole; the file then holds that
// record too.
int scan(std::FILE* f, uintmax_t size, Index* index) {
  FileHeader h{};
  if (int st = read_file_header(f, &h); st != MRN_OK) return st;
  // Every record takes at least its prefix and header image.
  constexpr uintmax_t kLeastRecord = kRecordPrefixBytes + sizeof(MRN_adf_header_s);
  if (size < kFileHeaderBytes || h.count > (size - kFileHeaderBytes) / kLeastRecord) return MRN_ERR_FORMAT;
  Index fresh;
  fresh.size = size;
  fresh.records.reserve(h.count);
  // The counted records and one more, as far as they lie whole in the file.
  std::vector<long> ends;
  ends.reserve(h.count);
  long offset = kFileHeaderBytes;
  for (uint64_t i = 0; i <= h.count; ++i) {
    RecordPrefix p{};
    if (std::fseek(f, offset, SEEK_SET) != 0 || !read_exact(f, &p, sizeof p) || p.tag != kRecordTag ||
        p.payload != payload_bytes(p.points, p.flags) ||
        static_cast<uintmax_t>(offset) + kRecordPrefixBytes + p.payload > size ||
        (!fresh.records.empty() && p.number <= fresh.records.back().first)) {
      break;
    }
    fresh.records.emplace_back(p.number, offset);
    offset += kRecordPrefixBytes + static_cast<long>(p.payload);
    ends.push_back(offset);
  }
  // A count beyond the records present, or a highest number that none of
  // them has, is damage; so is a pair that names records more than one apart.
  const size_t walked = fresh.records.size();
  if (h.count > walked) return MRN_ERR_FORMAT;
  size_t named = 0;  // the records up to the one of the highest number
  if (h.high != 0) {
    auto it = std::find_if(fresh.records.begin(), fresh.records.end(),
                           [&](const auto& entry) { return entry.first == h.high; });
    if (it == fresh.records.end()) return MRN_ERR_FORMAT;
    named = static_cast<size_t>(it - fresh.records.begin()) + 1;
  }
  const size_t count = std::max<size_t>(h.count, named);
  if (count - std::min<size_t>(h.count, named) > 1) return MRN_ERR_FORMAT;
  // Bytes past the counted records are a record whose append did not finish:
  // not part of the file, and written over by the next append.
  fresh.records.resize(count);
  fresh.end = count == 0 ? static_cast<uintmax_t>(kFileHeaderBytes) : static_cast<uintmax_t>(ends[count - 1]);
  fresh.high = count == 0 ? 0 : fresh.records.back().first;
  *index = std::move(fresh);
  return MRN_OK;
}

// The index of an open file, rescanned when the file changed size. Caller holds index_mutex.
int index_of(const char* name, std::FILE* f, Index** out) {
  Stamp written;
  if (!stamp_of(f, &written)) return MRN_ERR_OPEN;
  const uintmax_t size = written.size;
  Index& index = indexes()[name];
  if (index.size != size || !index.written.same_time(written)) {
    if (int st = scan(f, size, &index); st != MRN_OK) {
      indexes().erase(name);
      return st;
    }
    index.written = written;
  }
  *out = &index;
  return MRN_OK;
}

// Opens the file and finds the record's prefix; the file is left at its header
// image, and a non-null `at` receives the prefix's offset.
int find_record(const char* name, int record, File* file, RecordPrefix* prefix, long* at = nullptr) {
  if (name == nullptr) return MRN_ERR_ARGUMENT;
  *file = open(name, "rb");
  if (!*file) return MRN_ERR_OPEN;
  Index* index = nullptr;
  long offset = 0;
  uintmax_t size = 0;
  {
    std::lock_guard lock(index_mutex);
    if (int st = index_of(name, file->get(), &index); st != MRN_OK) return st;
    auto it = std::lower_bound(index->records.begin(), index->records.end(), record,
                               [](const auto& entry, int number) { return entry.first < number; });
    if (it == index->records.end() || it->first != record) return MRN_ERR_NO_RECORD;
    offset = it->second;
    size = index->size;
  }
  // The prefix is checked again: the file may have changed since the index
  // was made without its size or time showing it.
  if (std::fseek(file->get(), offset, SEEK_SET) != 0 || !read_exact(file->get(), prefix, sizeof *prefix) ||
      prefix->tag != kRecordTag || prefix->number != record ||
      prefix->payload != payload_bytes(prefix->points, prefix->flags) ||
      static_cast<uintmax_t>(offset) + kRecordPrefixBytes + prefix->payload > size) {
    std::lock_guard lock(index_mutex);
    indexes().erase(name);
    return MRN_ERR_FORMAT;
  }
  if (at != nullptr) *at = offset;
  return MRN_OK;
}

template <typename T>
T* allocate(size_t count) {
  return static_cast<T*>(SM_calloc(count > 0 ? count : 1, sizeof(T)));
}

}  // namespace

namespace {

// Opens the file, brings its record index up to date and hands it to `use`.
template <typename Use>
int with_index(const char* name, Use use) {
  File f = open(name, "rb");
  if (!f) return MRN_ERR_OPEN;
  std::lock_guard lock(index_mutex);
  Index* index = nullptr;
  if (int st = index_of(name, f.get(), &index); st != MRN_OK) return st;
  use(*index);
  return MRN_OK;
}

}  // namespace

namespace {

// Where the points [first, first + n) of a record lie: the record found,
// its header image read at its place (when the caller wants it, or the
// abscissas of evenly spaced data need it), the count and kind set, the
// range checked against the record.
struct RangeOfPoints {
  File file;
  RecordPrefix prefix{};
  MRN_adf_header_s own{};
  MRN_adf_header_s* image = nullptr;
  long data_start = 0;
  bool explicit_x = false;
  size_t points = 0;
  int per_value = 1;
  size_t values = 0;
};

int locate_range(const char* name, int record, int first, int n, MRN_adf_header_s* header, bool abscissas,
                 int* count, int* is_complex, RangeOfPoints& r) {
  long prefix_at = 0;
  if (int st = find_record(name, record, &r.file, &r.prefix, &prefix_at); st != MRN_OK) return st;
  const long header_at = prefix_at + kRecordPrefixBytes;
  r.data_start = header_at + static_cast<long>(sizeof(MRN_adf_header_s));
  r.image = header != nullptr ? header : &r.own;
  r.explicit_x = (r.prefix.flags & kExplicitAbscissas) != 0;
  if ((header != nullptr || (!r.explicit_x && abscissas)) &&
      !read_at(r.file.get(), r.image, sizeof *r.image, static_cast<uintmax_t>(header_at))) {
    return MRN_ERR_FORMAT;
  }
  *count = static_cast<int>(r.prefix.points);
  const bool complex_data = (r.prefix.flags & kComplex) != 0;
  *is_complex = complex_data ? 1 : 0;
  if (static_cast<uint64_t>(first) + static_cast<uint64_t>(n) > r.prefix.points) return MRN_ERR_RANGE;
  r.points = static_cast<size_t>(n);
  r.per_value = complex_data ? 2 : 1;
  r.values = r.points * static_cast<size_t>(r.per_value);
  return MRN_OK;
}

}  // namespace

extern "C" {

int MRN_AFU_create_empty_afu(const char* name) try {
  if (name == nullptr) return MRN_ERR_ARGUMENT;
  File f = open(name, "wb");
  if (!f) return MRN_ERR_OPEN;
  FileHeader h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.header_bytes = sizeof(MRN_adf_header_s);
  const bool written = write_exact(f.get(), &h, sizeof h) && std::fflush(f.get()) == 0;
  const bool closed = std::fclose(f.release()) == 0;
  std::lock_guard lock(index_mutex);
  indexes().erase(name);
  if (!written || !closed) {
    // A file that is not a function file (a full disk leaves it empty or cut
    // short) is not left behind.
    std::remove(name);
    return MRN_ERR_WRITE;
  }
  return MRN_OK;
} catch (...) {
  return MRN_ERR_MEMORY;
}

int MRN_AFU_add_record(const char* name, int /*unit*/, const MRN_adf_header_s* header, const float* abscissas,
                       const float* ordinates, int n, int spacing, int is_complex) try {
  if (name == nullptr || header == nullptr || n < 0 || (n > 0 && ordinates == nullptr) ||
      (spacing != 1 && n > 0 && abscissas == nullptr)) {
    return MRN_ERR_ARGUMENT;
  }
  File f = open(name, "r+b");
  if (!f) return MRN_ERR_OPEN;
  std::lock_guard lock(index_mutex);
  Index* index = nullptr;
  if (int st = index_of(name, f.get(), &index); st != MRN_OK) return st;
  const int32_t number = header->ints[3];
  if (number < 1 || number <= index->high) return MRN_ERR_RECORD_NUMBER;

  RecordPrefix p{};
  p.tag = kRecordTag;
  p.number = number;
  p.points = static_cast<uint32_t>(n);
  p.flags = (spacing != 1 ? kExplicitAbscissas : 0u) | (is_complex != 0 ? kComplex : 0u);
  p.payload = payload_bytes(p.points, p.flags);
  const size_t count = static_cast<size_t>(n);
  const long offset = static_cast<long>(index->end);
  bool ok = true;
  if (index->size != index->end) {
    // The uncommitted tail goes first, so that a longer one leaves nothing behind.
    f.reset();
    std::error_code ec;
    std::filesystem::resize_file(name, index->end, ec);
    f = open(name, "r+b");
    ok = !ec && f;
  }
  // The record: its prefix, header image, abscissas and values, each written
  // from where it lies.
  uintmax_t at = static_cast<uintmax_t>(offset);
  auto piece = [&](const void* data, size_t bytes) {
    ok = ok && write_at(f.get(), data, bytes, at);
    at += bytes;
  };
  piece(&p, sizeof p);
  piece(header, sizeof *header);
  if ((p.flags & kExplicitAbscissas) != 0) piece(abscissas, count * sizeof(float));
  piece(ordinates, count * (is_complex != 0 ? 2 : 1) * sizeof(float));
  // The file header's count and highest number go last: a record cut short
  // by a failed write is not counted. They are the index's, which agrees with
  // the file header (checked when the file was scanned, kept since).
  if (ok) {
    const int32_t counted[2] = {static_cast<int32_t>(index->records.size() + 1), number};
    static_assert(offsetof(FileHeader, high) == offsetof(FileHeader, count) + sizeof(uint32_t));
    ok = write_at(f.get(), counted, sizeof counted, offsetof(FileHeader, count));
  }
  if (!ok) {
    f.reset();
    std::error_code ec;
    std::filesystem::resize_file(name, static_cast<uintmax_t>(offset), ec);
    indexes().erase(name);
    return MRN_ERR_WRITE;
  }
  Stamp written;
  const bool stamped = stamp_of(f.get(), &written);
  f.reset();
  index->records.emplace_back(number, offset);
  index->high = number;
  index->size = static_cast<uintmax_t>(offset) + kRecordPrefixBytes + p.payload;
  index->end = index->size;
  index->written = written;
  // The record is committed; the index is kept only when the file is as it says.
  if (!stamped || written.size != index->size) indexes().erase(name);
  return MRN_OK;
} catch (...) {
  return MRN_ERR_MEMORY;
}

int MRN_AFU_get_records_high_index(const char* name, int /*unit*/, int* high) try {
  if (name == nullptr || high == nullptr) return MRN_ERR_ARGUMENT;
  return with_index(name, [&](const Index& index) { *high = index.high; });
} catch (...) {
  return MRN_ERR_MEMORY;
}

int MRN_AFU_ask_record_count(const char* name, int* count) try {
  if (name == nullptr || count == nullptr) return MRN_ERR_ARGUMENT;
  return with_index(name, [&](const Index& index) { *count = static_cast<int>(index.records.size()); });
} catch (...) {
  return MRN_ERR_MEMORY;
}

int MRN_AFU_read_header(const char* name, int record, int /*unit*/, MRN_adf_header_s* header) try {
  if (header == nullptr) return MRN_ERR_ARGUMENT;
  File f;
  RecordPrefix p{};
  if (int st = find_record(name, record, &f, &p); st != MRN_OK) return st;
  return read_exact(f.get(), header, sizeof *header) ? MRN_OK : MRN_ERR_FORMAT;
} catch (...) {
  return MRN_ERR_MEMORY;
}

int MRN_AFU_read_data(const char* name, int record, int /*unit*/, double** abscissas, double** ordinates, int* count,
                      int* is_complex) try {
  if (abscissas == nullptr || ordinates == nullptr || count == nullptr || is_complex == nullptr) {
    return MRN_ERR_ARGUMENT;
  }
  *abscissas = nullptr;
  *ordinates = nullptr;
  *count = 0;
  *is_complex = 0;
  File f;
  RecordPrefix p{};
  if (int st = find_record(name, record, &f, &p); st != MRN_OK) return st;
  MRN_adf_header_s header;
  if (!read_exact(f.get(), &header, sizeof header)) return MRN_ERR_FORMAT;
  const size_t n = p.points;
  const bool complex_data = (p.flags & kComplex) != 0;
  const size_t values = complex_data ? 2 * n : n;
  std::vector<float> x(n);
  std::vector<float> y(values);
  if ((p.flags & kExplicitAbscissas) != 0 && !read_exact(f.get(), x.data(), n * sizeof(float))) {
    return MRN_ERR_FORMAT;
  }
  if (!read_exact(f.get(), y.data(), values * sizeof(float))) return MRN_ERR_FORMAT;
  double* xs = allocate<double>(n);
  double* ys = allocate<double>(values);
  if (xs == nullptr || ys == nullptr) {
    SM_free(xs);
    SM_free(ys);
    return MRN_ERR_MEMORY;
  }
  if ((p.flags & kExplicitAbscissas) != 0) {
    for (size_t i = 0; i < n; ++i) xs[i] = x[i];
  } else {
    float first = 0.0f;
    float step = 0.0f;
    std::memcpy(&first, &header.control[96], sizeof first);
    std::memcpy(&step, &header.control[97], sizeof step);
    for (size_t i = 0; i < n; ++i) xs[i] = static_cast<double>(i) * step + first;
  }
  for (size_t i = 0; i < values; ++i) ys[i] = y[i];
  *abscissas = xs;
  *ordinates = ys;
  *count = static_cast<int>(n);
  *is_complex = complex_data ? 1 : 0;
  return MRN_OK;
} catch (...) {
  return MRN_ERR_MEMORY;
}

int MRN_AFU_read_data_range(const char* name, int record, int /*unit*/, int first, int n, double** abscissas,
                            double** ordinates, int* count, int* is_complex, MRN_adf_header_s* header) try {
  if (count == nullptr || is_complex == nullptr || first < 0 || n < 0) return MRN_ERR_ARGUMENT;
  if (abscissas != nullptr) *abscissas = nullptr;
  if (ordinates != nullptr) *ordinates = nullptr;
  *count = 0;
  *is_complex = 0;
  RangeOfPoints r;
  if (int st = locate_range(name, record, first, n, header, abscissas != nullptr, count, is_complex, r); st != MRN_OK)
    return st;
  // Every word of the buffers is read before it is used.
  std::unique_ptr<float[]> buffer(new float[r.values > 0 ? r.values : 1]);
  if (abscissas != nullptr) {
    double* xs = static_cast<double*>(SM_alloc((r.points > 0 ? r.points : 1) * sizeof(double)));
    if (xs == nullptr) return MRN_ERR_MEMORY;
    if (r.explicit_x) {
      if (std::fseek(r.file.get(), r.data_start + 4L * first, SEEK_SET) != 0 ||
          !read_exact(r.file.get(), buffer.get(), r.points * sizeof(float))) {
        SM_free(xs);
        return MRN_ERR_FORMAT;
      }
      for (size_t i = 0; i < r.points; ++i) xs[i] = buffer[i];
    } else {
      float x0 = 0.0f;
      float step = 0.0f;
      std::memcpy(&x0, &r.image->control[96], sizeof x0);
      std::memcpy(&step, &r.image->control[97], sizeof step);
      for (size_t i = 0; i < r.points; ++i) xs[i] = static_cast<double>(static_cast<size_t>(first) + i) * step + x0;
    }
    *abscissas = xs;
  }
  if (ordinates != nullptr) {
    const long at =
        r.data_start + (r.explicit_x ? 4L * static_cast<long>(r.prefix.points) : 0L) + 4L * r.per_value * first;
    if (std::fseek(r.file.get(), at, SEEK_SET) != 0 ||
        !read_exact(r.file.get(), buffer.get(), r.values * sizeof(float))) {
      if (abscissas != nullptr) {
        SM_free(*abscissas);
        *abscissas = nullptr;
      }
      return MRN_ERR_FORMAT;
    }
    double* ys = static_cast<double*>(SM_alloc((r.values > 0 ? r.values : 1) * sizeof(double)));
    if (ys == nullptr) {
      if (abscissas != nullptr) {
        SM_free(*abscissas);
        *abscissas = nullptr;
      }
      return MRN_ERR_MEMORY;
    }
    for (size_t i = 0; i < r.values; ++i) ys[i] = buffer[i];
    *ordinates = ys;
  }
  return MRN_OK;
} catch (...) {
  return MRN_ERR_MEMORY;
}

int MRN_AFU_read_data_range_floats(const char* name, int record, int /*unit*/, int first, int n, float* abscissas,
                                   float* ordinates, size_t ordinate_room, int* count, int* is_complex,
                                   MRN_adf_header_s* header) try {
  if (count == nullptr || is_complex == nullptr || first < 0 || n < 0) return MRN_ERR_ARGUMENT;
  *count = 0;
  *is_complex = 0;
  RangeOfPoints r;
  if (int st = locate_range(name, record, first, n, header, abscissas != nullptr, count, is_complex, r); st != MRN_OK)
    return st;
  if (ordinates != nullptr && r.values > ordinate_room) return MRN_ERR_ROOM;
  if (abscissas != nullptr) {
    if (r.explicit_x) {
      if (!read_at(r.file.get(), abscissas, r.points * sizeof(float),
                   static_cast<uintmax_t>(r.data_start + 4L * first))) {
        return MRN_ERR_FORMAT;
      }
    } else {
      float x0 = 0.0f;
      float step = 0.0f;
      std::memcpy(&x0, &r.image->control[96], sizeof x0);
      std::memcpy(&step, &r.image->control[97], sizeof step);
      for (size_t i = 0; i < r.points; ++i) {
        abscissas[i] = static_cast<float>(static_cast<double>(static_cast<size_t>(first) + i) * step + x0);
      }
    }
  }
  if (ordinates != nullptr) {
    const long at =
        r.data_start + (r.explicit_x ? 4L * static_cast<long>(r.prefix.points) : 0L) + 4L * r.per_value * first;
    if (!read_at(r.file.get(), ordinates, r.values * sizeof(float), static_cast<uintmax_t>(at))) {
      return MRN_ERR_FORMAT;
    }
  }
  return MRN_OK;
} catch (...) {
  return MRN_ERR_MEMORY;
}

}  // extern "C"
