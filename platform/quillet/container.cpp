// The OP2 container: Fortran unformatted records, keys, tables.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "internal.hpp"
#include "quillet/op2.hpp"
#include "quillet/quillet.h"

namespace quillet {
namespace {

inline int32_t swap32(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }

// Strips spaces and NUL bytes from both ends of a fixed-width text field, so "  AB  " becomes
// "AB"; a field that is all blanks becomes empty.
std::string trim(std::string text) {
  auto blank = [](char c) { return c == ' ' || c == '\0'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t lead = 0;
  while (lead < text.size() && blank(text[lead])) ++lead;
  return text.substr(lead);
}

// Records of result tables larger than this are copied (when they must be)
// on first use, not while the file is parsed.
constexpr size_t kDeferWords = 1024;

// rfind(prefix, 0) == 0 is a prefix test, so this accepts names beginning with O, BO or RO, and an
// empty name never qualifies; only these tables may have their large records copied lazily.
bool result_table(const std::string& name) {
  return !name.empty() && (name[0] == 'O' || name.rfind("BO", 0) == 0 || name.rfind("RO", 0) == 0);
}

}  // namespace

// Lazy copy of one record whose words lie in several chunks or need byte swapping: first and count
// pick its entries in chunks_, size is its total word count, and ready stays null until words()
// fills words and publishes it.
struct Container::Deferred {
  std::atomic<const int32_t*> ready{nullptr};  // the copy, once made
  std::unique_ptr<int32_t[]> words;
  size_t first = 0, count = 0;  // range of chunks_
  size_t size = 0;
};

// Walks the Fortran records of the file. Every routine answers false at the
// first framing fault and leaves the status and a description behind.
class Container::Parser {
 public:
  // n_ is the length in whole words; parse_mapping rejects lengths that are not a multiple of 4
  // before building a Parser.
  explicit Parser(Container& c) : c_(c), w_(c.file_words()), n_(c.bytes_ / 4) {}

  // Returns word i in host order, swapping when the file is big-endian.
  int32_t at(size_t i) const { return c_.big_endian_ ? swap32(w_[i]) : w_[i]; }
  bool at_end() const { return pos_ >= n_; }
  size_t pos() const { return pos_; }
  void seek(size_t pos) { pos_ = pos; }
  // Falls back to QUILLET_E_FORMAT when no fault was recorded, so a failing caller never reports
  // 0.
  int status() const { return status_ != 0 ? status_ : QUILLET_E_FORMAT; }

  // Next Fortran record: [begin, begin + count) of the file's words.
  bool next(size_t& begin, size_t& count) {
    // A record needs at least its two markers, so fewer than 2 words left means the file ends
    // inside a record.
    if (pos_ + 2 > n_) return fail(QUILLET_E_TRUNCATED, "record marker past the end of the file");
    const int32_t bytes = at(pos_);
    if (bytes < 0 || bytes % 4 != 0) return fail(QUILLET_E_DAMAGED, "bad record length " + std::to_string(bytes));
    const size_t words = static_cast<size_t>(bytes) / 4;
    // Compared against the words that remain rather than pos_ + words + 2, so a huge length cannot
    // overflow; at word 10 of a 20-word file a 40-byte record needs 12 words, and only 10 remain,
    // so it is truncated.
    if (words + 2 > n_ - pos_)
      return fail(QUILLET_E_TRUNCATED, "record of " + std::to_string(bytes) + " bytes runs past the end of the file");
    // The closing marker must repeat the opening length, or the framing is damaged.
    if (at(pos_ + 1 + words) != bytes)
      return fail(QUILLET_E_DAMAGED, "closing marker " + std::to_string(at(pos_ + 1 + words)) +
                                         " differs from the record length " + std::to_string(bytes));
    begin = pos_ + 1;
    count = words;
    // Skips payload and both markers: a key record at word 0 leaves pos_ at 3.
    pos_ += words + 2;
    return true;
  }

  // A key: a record of one word.
  bool key(int32_t& value) {
    const size_t here = pos_;
    size_t begin, count;
    if (!next(begin, count)) return false;
    if (count != 1) {
      // Rewinds so the reported byte offset is that of the offending record, and a fault in the
      // first record still maps to QUILLET_E_FORMAT.
      pos_ = here;
      return fail(QUILLET_E_DAMAGED, "a key expected, found a record of " + std::to_string(count) + " words");
    }
    value = at(begin);
    return true;
  }

  // The data record announced by a positive key of 'words' words (of any
  // length when 'any_length').
  bool data(int32_t words, size_t& begin, size_t& count, bool any_length = false) {
    const size_t here = pos_;
    if (!next(begin, count)) return false;
    // any_length lets matrix strings through, since they carry a row word besides the values their
    // key counts.
    if (!any_length && count != static_cast<size_t>(words)) {
      pos_ = here;
      return fail(QUILLET_E_DAMAGED, "record of " + std::to_string(count) + " words where its key announced " +
                                         std::to_string(words));
    }
    return true;
  }
  bool data(int32_t words, size_t& begin) {
    size_t count;
    return data(words, begin, count);
  }

  // Fault at the current position; a fault in the first record means the
  // file is not an OP2 file at all.
  bool fail(int status, const std::string& what) {
    // A damaged first record means the file is not OP2 at all; a truncated one keeps its own
    // status.
    status_ = pos_ == 0 && status == QUILLET_E_DAMAGED ? QUILLET_E_FORMAT : status;
    c_.error_ = c_.path_ + ": " + what + " at byte " + std::to_string(pos_ * 4);
    return false;
  }

  // Text of file words as they lie in the file.
  std::string text(size_t begin, size_t count) const {
    // Bytes are taken unswapped, so characters read in file order whatever the byte order.
    return std::string(reinterpret_cast<const char*>(w_ + begin), count * 4);
  }

 private:
  Container& c_;
  const int32_t* w_;
  size_t n_;
  size_t pos_ = 0;
  int status_ = 0;
};

// Words handed out by words() are in host order, so a big-endian file's words are swapped back to
// restore their characters' file order.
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

Container::Container() = default;

// Only a mapped file is unmapped; a buffer given to parse lives in copy_.
Container::~Container() {
  if (mapped_ && base_ != nullptr) ::munmap(const_cast<void*>(base_), bytes_);
  if (fd_ >= 0) ::close(fd_);
}

// Maps the file read-only and private, and keeps the descriptor open for copy_words; every failure
// path closes the descriptor itself, and fd_ is set only once mapping succeeds.
int Container::load(const std::string& path) {
  path_ = path;
  error_.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = path + ": cannot be opened";
    return QUILLET_E_OPEN;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error_ = path + ": not a regular file";
    return QUILLET_E_OPEN;
  }
  bytes_ = static_cast<size_t>(info.st_size);
  // 12 bytes is the smallest possible content: one key record of marker, word and marker.
  if (bytes_ < 12) {
    ::close(fd);
    error_ = path + ": " + std::to_string(bytes_) + " bytes are too short for an OP2 file";
    return QUILLET_E_FORMAT;
  }
  void* p = ::mmap(nullptr, bytes_, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    error_ = path + ": cannot be mapped";
    return QUILLET_E_OPEN;
  }
  fd_ = fd;
  base_ = p;
  mapped_ = true;
  return parse_mapping();
}

int Container::parse(std::span<const char> bytes) {
  error_.clear();
  bytes_ = bytes.size();
  if (bytes_ < 12) {
    error_ = std::to_string(bytes_) + " bytes are too short for an OP2 file";
    return QUILLET_E_FORMAT;
  }
  // Copies into int32 storage rounded up to whole words, so word reads are aligned; a length that
  // is not a multiple of 4 is still rejected in parse_mapping.
  copy_ = std::make_unique<int32_t[]>((bytes_ + 3) / 4);
  std::memcpy(copy_.get(), bytes.data(), bytes_);
  base_ = copy_.get();
  return parse_mapping();
}

Words Container::words(const Record& record) const {
  // Index 0 means the record is not deferred; deferred indices are 1-based.
  if (record.deferred == 0 || record.deferred > deferred_count_) return record.words;
  Deferred& d = deferred_[record.deferred - 1];
  // Double-checked publication: the acquire load pairs with the release store below, so a thread
  // that sees the pointer also sees the filled words, and the copy is made once under the mutex.
  if (const int32_t* copied = d.ready.load(std::memory_order_acquire)) return Words(copied, d.size);
  std::lock_guard lock(deferred_mutex_);
  if (d.ready.load(std::memory_order_relaxed) == nullptr) {
    auto out = std::make_unique<int32_t[]>(d.size);
    size_t at = 0;
    // Concatenates the record's chunks in order, swapping each word for big-endian files.
    for (size_t c = d.first; c < d.first + d.count; ++c) {
      const auto [begin, count] = chunks_[c];
      const int32_t* from = file_words() + begin;
      if (big_endian_) {
        for (size_t i = 0; i < count; ++i) out[at + i] = swap32(from[i]);
      } else {
        std::memcpy(out.get() + at, from, count * 4);
      }
      at += count;
    }
    d.words = std::move(out);
    d.ready.store(d.words.get(), std::memory_order_release);
  }
  return Words(d.words.get(), d.size);
}

void Container::populate(Words words) const {
#ifdef MADV_POPULATE_READ
  // Only spans inside the mapping are prefaulted; copies and empty spans are ignored.
  if (!mapped_ || words.empty()) return;
  const auto base = reinterpret_cast<uintptr_t>(base_);
  auto begin = reinterpret_cast<uintptr_t>(words.data());
  const auto end = begin + words.size_bytes();
  if (begin < base || end > base + bytes_) return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned start, so begin is rounded down to its page.
  begin = begin / page * page;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);  // a hint: failure is harmless
#else
  (void)words;
#endif
}

void Container::release(Words words) const {
  if (!mapped_ || words.empty()) return;
  const auto base = reinterpret_cast<uintptr_t>(base_);
  auto begin = reinterpret_cast<uintptr_t>(words.data());
  auto end = begin + words.size_bytes();
  if (begin < base || end > base + bytes_) return;  // a copy, not the mapping
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds begin up and end down so only pages lying wholly inside the record are dropped: with
  // 4096-byte pages, bytes 100 to 9000 shrink to 4096 to 8192, one page. Later reads of a dropped
  // page fetch it from the file again.
  begin = (begin + page - 1) / page * page;
  end = end / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool Container::copy_words(Words record, size_t offset, std::span<int32_t> out) const {
  // The bound is written as out.size() > record.size() - offset after checking offset, so it
  // cannot overflow.
  if (!mapped_ || fd_ < 0 || offset > record.size() || out.size() > record.size() - offset) return false;
  const auto base = reinterpret_cast<uintptr_t>(base_);
  const auto at = reinterpret_cast<uintptr_t>(record.data() + offset);
  if (at < base || at + out.size_bytes() > base + bytes_) return false;  // a copy, not the mapping
  auto* to = reinterpret_cast<char*>(out.data());
  size_t done = 0;
  while (done < out.size_bytes()) {
    // Reads through the descriptor instead of the mapping; at - base is the file offset because
    // the mapping starts at offset 0. Short reads continue, EINTR retries, and an error or end of
    // file returns false.
    const ssize_t n = ::pread(fd_, to + done, out.size_bytes() - done, static_cast<off_t>(at - base + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int Container::parse_mapping() {
  tables_.clear();
  label_.clear();
  has_header_ = false;
  data_end_ = 0;
  if (bytes_ % 4 != 0) {
    error_ = path_ + ": length " + std::to_string(bytes_) + " is not a whole number of words";
    return QUILLET_E_TRUNCATED;
  }

  // Byte order and word size from the first marker: a key record is 4 bytes.
  const int32_t first = file_words()[0];
  if (first == 4) {
    big_endian_ = false;
  } else if (swap32(first) == 4) {
    big_endian_ = true;
  } else if (first == 8 || swap32(first) == 8) {
    error_ = path_ + ": 64-bit words";
    return QUILLET_E_WORD_SIZE;
  } else {
    error_ = path_ + ": the first word is not a record marker";
    return QUILLET_E_FORMAT;
  }

  Parser scan(*this);
  int32_t k = 0;
  size_t begin = 0, count = 0;
  struct DeferredSpec {
    size_t first, count, size;
  };
  std::vector<DeferredSpec> deferred;

  // File header: [3] date [7] tape code [2] label, optional records, [-1] [0].
  // A file written without a header starts at its first table's name.
  {
    int32_t first_key = 0;
    if (!scan.key(first_key)) return scan.status();
    // The first key is only peeked; both branches parse from word 0.
    scan.seek(0);
    if (first_key == 3) {
      if (!scan.key(k) || !scan.data(3, begin)) return scan.status();
      if (!scan.key(k) || k <= 0 || !scan.data(k, begin)) return scan.status();
      // The tape code record must begin with "NASTRAN FORT TAPE", or the file is refused.
      if (scan.text(begin, static_cast<size_t>(k)).rfind("NASTRAN FORT TAPE", 0) != 0) {
        error_ = path_ + ": no NASTRAN tape code in the file header";
        return QUILLET_E_FORMAT;
      }
      has_header_ = true;
      // Label and any further header records up to the end key 0.
      bool label_read = false;
      for (;;) {
        if (!scan.key(k)) return scan.status();
        if (k == 0) break;
        // Negative keys in the header, such as the -1 the writer puts before 0, are skipped.
        if (k < 0) continue;
        if (!scan.data(k, begin)) return scan.status();
        if (!label_read) {
          // Only the first positive-key record after the tape code becomes the label; later header
          // records are read past.
          label_ = trim(scan.text(begin, static_cast<size_t>(k)));
          label_read = true;
        }
      }
      // data_end_ first marks the end of the header, and later the end of the last table.
      data_end_ = static_cast<int64_t>(scan.pos()) * 4;
    }
  }

  // Data blocks.
  while (!scan.at_end()) {
    Table table;
    table.offset = static_cast<int64_t>(scan.pos()) * 4;
    if (!scan.key(k)) return scan.status();
    // A zero key leaves the table unused and goes on from the next word.
    if (k == 0) continue;  // a stray end key between blocks or at the end of the file
    if (k < 0) {
      scan.fail(QUILLET_E_DAMAGED, "a block name expected, found the record marker " + std::to_string(k));
      return scan.status();
    }
    if (!scan.data(k, begin)) return scan.status();
    // The name is read from at most 2 words, so at most 8 characters.
    table.name = trim(scan.text(begin, std::min<size_t>(2, static_cast<size_t>(k))));
    const bool defer = result_table(table.name);
    // Records after the name (newer writers add one) up to the marker -1.
    bool ended = false;
    for (;;) {
      if (!scan.key(k)) return scan.status();
      if (k < 0) break;
      // A 0 here ends the block before any trailer, leaving it with no records.
      if (k == 0) {
        ended = true;
        break;
      }
      if (!scan.data(k, begin)) return scan.status();
    }
    if (!ended) {
      // Trailer.
      if (!scan.key(k)) return scan.status();
      if (k > 0) {
        if (!scan.data(k, begin)) return scan.status();
        // Only the first 7 words of the trailer are kept; a shorter trailer leaves the rest as
        // they were.
        for (size_t i = 0; i < 7 && i < static_cast<size_t>(k); ++i) table.trailer[i] = scan.at(begin + i);
        // This key is normally the first record marker; if it is 0, the record loop does not run.
        if (!scan.key(k)) return scan.status();
      }
      // Records: marker -r, then chunks (the first starts with the record-type
      // word) up to the next marker; key 0 ends the block. A record of type
      // other than 0 is a matrix column: its strings are walked by their
      // Fortran markers (a string holds its first row besides the values its
      // key counts) and skipped. The library's own blocks carry their records
      // as columns of a real single-precision matrix (trailer word 5 is 1),
      // strings that continue one another from row 1: the strings' values are
      // the record's words.
      const bool carried = own_block(table.name) && table.trailer[4] == 1;
      // Each part is a pair of the first file word and the word count of one piece of the record.
      std::vector<std::pair<size_t, size_t>> parts;
      while (k < 0) {
        Record record;
        // pos_ is just past the 3-word marker record, so subtracting 12 bytes puts the offset at
        // that marker.
        record.offset = static_cast<int64_t>(scan.pos()) * 4 - 12;
        parts.clear();
        // intact starts true only for carried blocks, so a column in any other block always marks
        // the table as a matrix.
        bool have_type = false, intact = carried;
        size_t total = 0;
        for (;;) {
          if (!scan.key(k)) return scan.status();
          // A key of 0 or below ends the record: it is either the next record's marker or the
          // block's end, and the outer loop tests it.
          if (k <= 0) break;
          if (!scan.data(k, begin, count, have_type && record.type != 0)) return scan.status();
          if (!have_type) {
            record.type = scan.at(begin);
            have_type = true;
            // The type word is dropped from the payload: a chunk [0, a, b] gives type 0 and the
            // part (a, b).
            ++begin;
            --count;
            if (count == 0) continue;
          }
          if (record.type != 0) {
            // A string: its first row, then the values its key counts.
            intact = intact && count == static_cast<size_t>(k) + 1 &&
                     static_cast<size_t>(scan.at(begin)) == total + 1;
            if (intact) {
              parts.emplace_back(begin + 1, count - 1);
              total += count - 1;
            }
            continue;
          }
          if (count == 0) continue;
          parts.emplace_back(begin, count);
          total += count;
        }
        // A column that fails these checks keeps no words, and its record's size becomes 0.
        if (record.type != 0 && !intact) {
          table.matrix = true;
          parts.clear();
          total = 0;
        }
        record.size = total;
        // A single chunk in a little-endian file is used in place, with no copy.
        if (parts.size() == 1 && !big_endian_) {
          record.words = Words(file_words() + parts[0].first, parts[0].second);
        } else if (!parts.empty() && defer && total > kDeferWords) {
          deferred.push_back({chunks_.size(), parts.size(), total});
          chunks_.insert(chunks_.end(), parts.begin(), parts.end());
          record.deferred = static_cast<uint32_t>(deferred.size());
        } else if (!parts.empty()) {
          // Any other record is copied into host order, and owned_ keeps that copy alive.
          auto out = std::make_unique<int32_t[]>(total);
          size_t at = 0;
          for (const auto& [from, n] : parts) {
            for (size_t i = 0; i < n; ++i) out[at + i] = scan.at(from + i);
            at += n;
          }
          record.words = Words(out.get(), total);
          owned_.push_back(std::move(out));
        }
        table.records.push_back(record);
      }
    }
    table.end_offset = static_cast<int64_t>(scan.pos()) * 4;
    data_end_ = table.end_offset;
    tables_.push_back(std::move(table));
  }
  deferred_count_ = deferred.size();
  // The Deferred array is built once parsing succeeds, so its size never changes afterwards.
  deferred_ = std::make_unique<Deferred[]>(deferred_count_);
  for (size_t i = 0; i < deferred_count_; ++i) {
    deferred_[i].first = deferred[i].first;
    deferred_[i].count = deferred[i].count;
    deferred_[i].size = deferred[i].size;
  }
  return 0;
}

std::vector<char> Container::raw_block(const Table& table) const {
  std::vector<char> bytes;
  // Returns an empty vector when there is no data or the table's offsets are empty or reach past
  // the file.
  if (base_ == nullptr || table.end_offset <= table.offset || static_cast<size_t>(table.end_offset) > bytes_)
    return bytes;
  const char* from = static_cast<const char*>(base_);
  bytes.assign(from + table.offset, from + table.end_offset);
  return bytes;
}

// ---- writer ------------------------------------------------------------------

std::vector<int32_t> pack_text(std::string_view text, size_t words) {
  // Pads with spaces and cuts to words * 4 bytes: "AB" in 2 words becomes "AB" followed by six
  // spaces. The bytes are stored as they lie, so callers write them with text set.
  std::vector<int32_t> out(words);
  std::string padded(words * 4, ' ');
  std::memcpy(padded.data(), text.data(), std::min(text.size(), padded.size()));
  std::memcpy(out.data(), padded.data(), padded.size());
  return out;
}

Writer::~Writer() { close(); }

bool Writer::open(const std::string& path, bool append) {
  close();
  // "ab" appends to an existing file; "wb" truncates it.
  file_ = std::fopen(path.c_str(), append ? "ab" : "wb");
  ok_ = file_ != nullptr;
  return ok_;
}

bool Writer::close() {
  if (file_ == nullptr) return ok_;
  // The end key 0 is written only if no write has failed so far; the return value reports the
  // whole session.
  if (ok_) key(0);  // end of file
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

void Writer::fortran(const int32_t* words, size_t count, bool text, const int32_t* lead) {
  if (file_ == nullptr) {
    ok_ = false;
    return;
  }
  // The length covers the lead word, so a 5-word chunk with a row lead gets 24-byte markers.
  int32_t bytes = static_cast<int32_t>((count + (lead != nullptr ? 1 : 0)) * 4);
  if (big_) bytes = swap32(bytes);
  bool written = std::fwrite(&bytes, 4, 1, file_) == 1;
  if (lead != nullptr && written) {
    const int32_t w = big_ ? swap32(*lead) : *lead;
    written = std::fwrite(&w, 4, 1, file_) == 1;
  }
  // Text words are written unswapped so their characters keep their order; numbers are swapped one
  // by one when big_ is set.
  if (big_ && !text) {
    for (size_t i = 0; i < count && written; ++i) {
      const int32_t w = swap32(words[i]);
      written = std::fwrite(&w, 4, 1, file_) == 1;
    }
  } else if (count > 0) {
    written = written && std::fwrite(words, 4, count, file_) == count;
  }
  // ok_ only ever goes from true to false here, so one failed write marks the whole file.
  if (!written || std::fwrite(&bytes, 4, 1, file_) != 1) ok_ = false;
}

void Writer::key(int32_t value) { fortran(&value, 1); }

void Writer::header(std::string_view label) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  // Month, day and two-digit year, taken in UTC.
  const int32_t date[3] = {parts.tm_mon + 1, parts.tm_mday, parts.tm_year % 100};
  // Emits the layout parse_mapping expects: a 3-word date, a 7-word tape code with the required
  // prefix, the label as the first further record, then -1 and the end key 0.
  key(3);
  fortran(date, 3);
  const auto code = pack_text("NASTRAN FORT TAPE ID CODE - ", 7);
  key(7);
  fortran(code.data(), 7, true);
  const auto name = pack_text(label, 2);
  key(2);
  fortran(name.data(), 2, true);
  key(-1);
  key(0);
}

void Writer::begin_table(std::string_view name, const std::array<int32_t, 7>& trailer) {
  const auto packed = pack_text(name, 2);
  key(2);
  fortran(packed.data(), 2, true);
  key(-1);
  key(7);
  fortran(trailer.data(), 7);
  // Record markers count down from -2; the parser accepts any negative marker.
  counter_ = -2;
}

void Writer::record(Words words) { split_record(words, 0); }

void Writer::split_record(Words words, int32_t type) {
  // Writes the marker, then the type as its own one-word record, which the parser reads as the
  // type word of a chunk with no payload.
  key(counter_--);
  key(1);
  fortran(&type, 1);
  size_t done = 0;
  while (done < words.size()) {
    size_t count = words.size() - done;
    // A chunk_words_ of 0 writes the whole record as one chunk.
    if (chunk_words_ > 0) count = std::min(count, chunk_words_);
    // A column's Fortran records lead with the row of their first word.
    const int32_t first_row = static_cast<int32_t>(done + 1);
    key(static_cast<int32_t>(count));
    // For columns each chunk leads with its first row while the key counts only the values, so the
    // parser sees one extra word and continuing rows: 10 words in chunks of 4 lead with rows 1, 5
    // and 9.
    fortran(words.data() + done, count, false, type == 1 ? &first_row : nullptr);
    done += count;
  }
}

void Writer::matrix_column(const std::vector<std::pair<int32_t, std::vector<int32_t>>>& strings) {
  key(counter_--);
  const int32_t type = 1;
  key(1);
  fortran(&type, 1);
  for (const auto& [row, values] : strings) {
    // Each string is written as its row followed by its values, with the key counting the values
    // only; the rows are taken as given.
    std::vector<int32_t> words{row};
    words.insert(words.end(), values.begin(), values.end());
    key(static_cast<int32_t>(values.size()));
    fortran(words.data(), words.size());
  }
}

void Writer::column(Words words) { split_record(words, 1); }

void Writer::end_table() {
  // The closing marker is followed by a type-0 record with no chunks and the end key 0, which the
  // parser reads as one more record of no words.
  key(counter_);
  const int32_t type = 0;
  key(1);
  fortran(&type, 1);
  key(0);
}

void Writer::raw(const std::vector<char>& bytes) {
  // Appends bytes unchanged, such as a block taken from raw_block; a closed writer or a short
  // write clears ok_.
  if (file_ == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())) {
    ok_ = false;
  }
}

}  // namespace quillet
