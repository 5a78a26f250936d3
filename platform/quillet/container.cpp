// The OP2 container: Fortran unformatted records, keys, tables.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "quillet/op2.hpp"
#include "quillet/quillet.h"

namespace quillet {
namespace {

// One spare file buffer kept between loads: freshly touched memory is slow on
// these machines, so a file read after another reuses its pages.
std::mutex g_spare_mutex;
WordBuffer g_spare;

// The buffer for a file of 'words' words: the spare when it is large enough.
void take_buffer(WordBuffer& buffer, size_t words) {
  {
    std::lock_guard lock(g_spare_mutex);
    if (g_spare.capacity() >= words && g_spare.capacity() > buffer.capacity()) std::swap(buffer, g_spare);
  }
  buffer.resize(words);
}

void give_back(WordBuffer& buffer) {
  std::lock_guard lock(g_spare_mutex);
  if (buffer.capacity() > g_spare.capacity()) std::swap(g_spare, buffer);
}

inline int32_t swap32(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }

// Walks the Fortran records of a word buffer. Every routine answers false at
// the first framing fault and leaves the status in status_.
class Scanner {
 public:
  Scanner(const int32_t* words, size_t count) : w_(words), n_(count) {}

  bool at_end() const { return pos_ >= n_; }
  size_t pos() const { return pos_; }
  int status() const { return status_; }

  // Next Fortran record: [begin, begin + count) of the buffer.
  bool next(size_t& begin, size_t& count) {
    if (pos_ + 2 > n_) return fail(QUILLET_E_TRUNCATED);
    const int32_t bytes = w_[pos_];
    if (bytes < 0 || bytes % 4 != 0) return fail(QUILLET_E_FORMAT);
    const size_t words = static_cast<size_t>(bytes) / 4;
    if (words + 2 > n_ - pos_) return fail(QUILLET_E_TRUNCATED);
    if (w_[pos_ + 1 + words] != bytes) return fail(QUILLET_E_FORMAT);
    begin = pos_ + 1;
    count = words;
    pos_ += words + 2;
    return true;
  }

  // A key: a record of one word.
  bool key(int32_t& value) {
    size_t begin, count;
    if (!next(begin, count)) return false;
    if (count != 1) return fail(QUILLET_E_FORMAT);
    value = w_[begin];
    return true;
  }

  // The data record announced by a positive key of 'words' words.
  bool data(int32_t words, size_t& begin) {
    size_t count;
    if (!next(begin, count)) return false;
    if (count != static_cast<size_t>(words)) return fail(QUILLET_E_FORMAT);
    return true;
  }

  bool fail(int status) {
    status_ = status;
    return false;
  }

 private:
  const int32_t* w_;
  size_t n_;
  size_t pos_ = 0;
  int status_ = 0;
};

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

std::string Container::text(Words words) const {
  std::string out;
  out.reserve(words.size() * 4);
  for (int32_t word : words) {
    const int32_t raw = big_endian_ ? swap32(word) : word;
    char chars[4];
    std::memcpy(chars, &raw, 4);
    out.append(chars, 4);
  }
  return out;
}

WordBuffer::~WordBuffer() { release(); }

WordBuffer::WordBuffer(WordBuffer&& other) noexcept
    : words_(std::exchange(other.words_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

WordBuffer& WordBuffer::operator=(WordBuffer&& other) noexcept {
  if (this != &other) {
    release();
    words_ = std::exchange(other.words_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void WordBuffer::release() {
  if (words_ != nullptr) ::munmap(words_, capacity_ * 4);
  words_ = nullptr;
  size_ = capacity_ = 0;
}

bool WordBuffer::resize(size_t words) {
  if (words <= capacity_) {
    size_ = words;
    return true;
  }
  release();
  const size_t page = 4096;
  const size_t bytes = (words * 4 + page - 1) / page * page;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  if (bytes >= (2u << 20)) ::madvise(p, bytes, MADV_HUGEPAGE);
  words_ = static_cast<int32_t*>(p);
  capacity_ = bytes / 4;
  size_ = words;
  return true;
}

Container::~Container() { give_back(buffer_); }

int Container::load(const std::string& path) {
  path_ = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QUILLET_E_OPEN;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return QUILLET_E_OPEN;
  }
  const size_t bytes = static_cast<size_t>(info.st_size);
  take_buffer(buffer_, (bytes + 3) / 4);
  if (buffer_.size() * 4 < bytes) {
    ::close(fd);
    return QUILLET_E_OPEN;
  }
  size_t done = 0;
  char* target = reinterpret_cast<char*>(buffer_.data());
  while (done < bytes) {
    const ssize_t got = ::read(fd, target + done, bytes - done);
    if (got <= 0) {
      ::close(fd);
      return QUILLET_E_OPEN;
    }
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return parse_buffer(bytes);
}

int Container::parse(std::span<const char> bytes) {
  take_buffer(buffer_, (bytes.size() + 3) / 4);
  if (buffer_.size() * 4 < bytes.size()) return QUILLET_E_OPEN;
  if (!bytes.empty()) std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  return parse_buffer(bytes.size());
}

int Container::parse_buffer(size_t byte_count) {
  tables_.clear();
  label_.clear();
  has_header_ = false;
  if (byte_count < 12 || byte_count > buffer_.size() * 4) return QUILLET_E_FORMAT;
  if (byte_count % 4 != 0) return QUILLET_E_TRUNCATED;
  const size_t n = byte_count / 4;

  // Byte order and word size from the first marker: a key record is 4 bytes.
  const int32_t first = buffer_[0];
  if (first == 4) {
    big_endian_ = false;
  } else if (swap32(first) == 4) {
    big_endian_ = true;
  } else if (first == 8 || swap32(first) == 8) {
    return QUILLET_E_WORD_SIZE;
  } else {
    return QUILLET_E_FORMAT;
  }
  if (big_endian_) {
    for (size_t i = 0; i < n; ++i) buffer_[i] = swap32(buffer_[i]);
  }

  Scanner scan(buffer_.data(), n);
  auto failed = [&]() { return scan.status() != 0 ? scan.status() : QUILLET_E_FORMAT; };
  int32_t k = 0;
  size_t begin = 0;

  // File header: [3] date [7] tape code [2] label, optional records, [-1] [0].
  // A file written without a header starts at its first table's name.
  {
    Scanner probe = scan;
    int32_t first_key = 0;
    if (!probe.key(first_key)) return failed();
    if (first_key == 3) {
      if (!scan.key(k) || !scan.data(3, begin)) return failed();
      if (!scan.key(k) || k <= 0 || !scan.data(k, begin)) return failed();
      const std::string code = text(Words(buffer_.data() + begin, static_cast<size_t>(k)));
      if (code.rfind("NASTRAN FORT TAPE", 0) != 0) return QUILLET_E_FORMAT;
      has_header_ = true;
      // Label and any further header records up to the end key 0.
      bool label_read = false;
      for (;;) {
        if (!scan.key(k)) return failed();
        if (k == 0) break;
        if (k < 0) continue;
        if (!scan.data(k, begin)) return failed();
        if (!label_read) {
          label_ = trim(text(Words(buffer_.data() + begin, static_cast<size_t>(k))));
          label_read = true;
        }
      }
    }
  }

  // Data blocks.
  while (!scan.at_end()) {
    Table table;
    table.offset = static_cast<int64_t>(scan.pos()) * 4;
    if (!scan.key(k)) return failed();
    if (k == 0) continue;  // a stray end key between blocks or at the end of the file
    if (k < 0) return QUILLET_E_FORMAT;
    if (!scan.data(k, begin)) return failed();
    table.name = trim(text(Words(buffer_.data() + begin, std::min<size_t>(2, static_cast<size_t>(k)))));
    // Records after the name (newer writers add one) up to the marker -1.
    bool ended = false;
    for (;;) {
      if (!scan.key(k)) return failed();
      if (k < 0) break;
      if (k == 0) {
        ended = true;
        break;
      }
      if (!scan.data(k, begin)) return failed();
    }
    if (!ended) {
      // Trailer.
      if (!scan.key(k)) return failed();
      if (k > 0) {
        if (!scan.data(k, begin)) return failed();
        for (size_t i = 0; i < 7 && i < static_cast<size_t>(k); ++i) table.trailer[i] = buffer_[begin + i];
        if (!scan.key(k)) return failed();
      }
      // Records: marker -r, then chunks (the first starts with the record-type
      // word) up to the next marker; key 0 ends the block.
      while (k < 0) {
        Record record;
        record.offset = static_cast<int64_t>(scan.pos()) * 4 - 12;
        size_t start = 0, end = 0;  // data words [start, end) once compacted
        bool have_type = false;
        for (;;) {
          if (!scan.key(k)) return failed();
          if (k <= 0) break;
          size_t chunk = 0;
          if (!scan.data(k, chunk)) return failed();
          size_t count = static_cast<size_t>(k);
          if (!have_type) {
            record.type = buffer_[chunk];
            have_type = true;
            ++chunk;
            --count;
            start = end = chunk;
          }
          if (count == 0) continue;
          if (end == start) {
            start = chunk;
            end = chunk + count;
          } else {
            // A record split over several Fortran records: close the gap.
            std::memmove(buffer_.data() + end, buffer_.data() + chunk, count * 4);
            end += count;
          }
        }
        if (have_type) record.words = Words(buffer_.data() + start, end - start);
        table.records.push_back(record);
      }
    }
    table.end_offset = static_cast<int64_t>(scan.pos()) * 4;
    tables_.push_back(std::move(table));
  }
  return 0;
}

std::vector<char> Container::raw_block(const Table& table) const {
  std::vector<char> bytes;
  if (path_.empty() || table.end_offset <= table.offset) return bytes;
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (file == nullptr) return bytes;
  bytes.resize(static_cast<size_t>(table.end_offset - table.offset));
  if (std::fseek(file, static_cast<long>(table.offset), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    bytes.clear();
  }
  std::fclose(file);
  return bytes;
}

// ---- writer ------------------------------------------------------------------

std::vector<int32_t> pack_text(std::string_view text, size_t words) {
  std::vector<int32_t> out(words);
  std::string padded(words * 4, ' ');
  std::memcpy(padded.data(), text.data(), std::min(text.size(), padded.size()));
  std::memcpy(out.data(), padded.data(), padded.size());
  return out;
}

Writer::~Writer() { close(); }

bool Writer::open(const std::string& path, bool append) {
  close();
  file_ = std::fopen(path.c_str(), append ? "ab" : "wb");
  ok_ = file_ != nullptr;
  return ok_;
}

bool Writer::close() {
  if (file_ == nullptr) return ok_;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

void Writer::fortran(const int32_t* words, size_t count) {
  if (file_ == nullptr) {
    ok_ = false;
    return;
  }
  const int32_t bytes = static_cast<int32_t>(count * 4);
  if (std::fwrite(&bytes, 4, 1, file_) != 1 || (count > 0 && std::fwrite(words, 4, count, file_) != count) ||
      std::fwrite(&bytes, 4, 1, file_) != 1) {
    ok_ = false;
  }
}

void Writer::key(int32_t value) { fortran(&value, 1); }

void Writer::header(std::string_view label) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  const int32_t date[3] = {parts.tm_mon + 1, parts.tm_mday, parts.tm_year % 100};
  key(3);
  fortran(date, 3);
  const auto code = pack_text("NASTRAN FORT TAPE ID CODE - ", 7);
  key(7);
  fortran(code.data(), 7);
  const auto name = pack_text(label, 2);
  key(2);
  fortran(name.data(), 2);
  key(-1);
  key(0);
}

void Writer::begin_table(std::string_view name, const std::array<int32_t, 7>& trailer) {
  const auto packed = pack_text(name, 2);
  key(2);
  fortran(packed.data(), 2);
  key(-1);
  key(7);
  fortran(trailer.data(), 7);
  counter_ = -2;
}

void Writer::record(Words words) {
  key(counter_--);
  const int32_t type = 0;
  key(1);
  fortran(&type, 1);
  size_t done = 0;
  while (done < words.size()) {
    size_t count = words.size() - done;
    if (chunk_words_ > 0) count = std::min(count, chunk_words_);
    key(static_cast<int32_t>(count));
    fortran(words.data() + done, count);
    done += count;
  }
}

void Writer::end_table() {
  key(counter_);
  const int32_t type = 0;
  key(1);
  fortran(&type, 1);
  key(0);
}

void Writer::raw(const std::vector<char>& bytes) {
  if (file_ == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())) {
    ok_ = false;
  }
}

}  // namespace quillet
