// What the run host does with files: takes names and open files; gives
// their content, their identity, small files read and written safely, locks
// and the sweep of a folder.
#include "files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include <xxhash.h>

namespace vorsk::run {
namespace {

// The hash state of a content, freed when it goes.
struct Hashing {
  // XXH3_createState gives null when it cannot allocate; the constructor resets only a state it
  // got, and content_of returns nullopt on null before hashing.
  XXH3_state_t* state = XXH3_createState();
  Hashing() {
    if (state != nullptr) XXH3_128bits_reset(state);
  }
  ~Hashing() { XXH3_freeState(state); }
  Hashing(const Hashing&) = delete;
  Hashing& operator=(const Hashing&) = delete;
  // The digest reads the running state without ending it; the size and the two halves go in the
  // same order as in content_of_text, so a text and a file of its bytes compare equal.
  Content content(std::uint64_t size) const {
    const XXH128_hash_t h = XXH3_128bits_digest(state);
    return {size, h.high64, h.low64};
  }
};

}  // namespace

void warn(const std::string& what) { std::fprintf(stderr, "vorsk-run: warning: %s\n", what.c_str()); }

// A negative descriptor stands for none, so a failed open is never closed.
Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

std::optional<Content> content_of(const std::filesystem::path& file, const std::function<void()>& heed) {
  // O_NOFOLLOW makes opening a symbolic link fail, and O_NONBLOCK keeps the open of a FIFO from
  // waiting for a writer; fstat then turns away anything that is not a regular file.
  const Descriptor fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat s {};
  if (!fd || fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
  Hashing hashing;
  if (hashing.state == nullptr) return std::nullopt;
  std::vector<char> block(std::size_t{1} << 16);
  std::uint64_t size = 0;
  for (;;) {
    // heed is called before every block, so a cancel it throws stops a long hash between two
    // reads; Descriptor and Hashing release on the unwind.
    if (heed) heed();
    const ssize_t n = read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    XXH3_128bits_update(hashing.state, block.data(), static_cast<size_t>(n));
    // The size counts the bytes actually read rather than st_size, so it always agrees with the
    // bytes hashed.
    size += static_cast<std::uint64_t>(n);
  }
  return hashing.content(size);
}

Content content_of_text(std::string_view text) {
  const XXH128_hash_t h = XXH3_128bits(text.data(), text.size());
  return {text.size(), h.high64, h.low64};
}

bool holds(const std::filesystem::path& file, const Content& content, const std::function<void()>& heed) {
  struct stat s {};
  // Cheap checks come first: lstat follows no link, and a size that differs from content.size
  // means no file is read at all.
  if (::lstat(file.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || static_cast<std::uint64_t>(s.st_size) != content.size)
    return false;
  // content_of opens again without following a link, so a name turned into a link after the lstat
  // gives nullopt, and so false.
  const std::optional<Content> now = content_of(file, heed);
  return now && *now == content;
}

namespace {

// What read_file_text tells of the file open as `fd` before it reads it:
// not_regular, too_large (more than `most` bytes), or none.
FileText status_of(int fd, std::uint64_t most) {
  FileText f;
  struct stat s {};
  if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    f.refused = FileText::Refused::not_regular;
    return f;
  }
  // The size comes from fstat before any read, and it is kept even when too_large so why_unread
  // can show it.
  f.size = static_cast<std::uint64_t>(s.st_size);
  f.links = static_cast<std::uint64_t>(s.st_nlink);
  if (f.size > most) f.refused = FileText::Refused::too_large;
  return f;
}

// Opens `name` in the folder open as `folder` to read it, without following
// a link and without waiting; where it cannot, `refused` says why.
int open_to_read(int folder, const std::filesystem::path& name, FileText::Refused& refused) {
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // With O_NOFOLLOW, ELOOP means the last component is a symbolic link; every other errno is
  // reported as unreadable.
  if (fd < 0) refused = errno == ELOOP ? FileText::Refused::link : FileText::Refused::unreadable;
  return fd;
}

}  // namespace

FileText read_file_text(int fd, std::uint64_t most, const std::atomic<int>* cancel) {
  FileText f = status_of(fd, most);
  if (f.refused != FileText::Refused::none) return f;
  // pread at an explicit offset does not depend on the descriptor's position, so the read starts
  // at the file's start whatever was read through fd before.
  f.text.resize(static_cast<size_t>(f.size));
  size_t got = 0;
  while (got < f.text.size()) {
    const ssize_t n = pread(fd, f.text.data() + got, f.text.size() - got, static_cast<off_t>(got));
    // An interrupted read is retried only while no cancel is set; with cancel set, EINTR falls
    // through to unreadable and the text is dropped.
    if (n < 0 && errno == EINTR && (cancel == nullptr || cancel->load() == 0)) continue;
    if (n < 0) {
      f.text.clear();
      f.refused = FileText::Refused::unreadable;
      return f;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that shrank after fstat ends the loop early, and this trims the unused bytes; bytes
  // beyond the size fstat gave are not read.
  f.text.resize(got);
  return f;
}

FileText read_file_text(int folder, const std::filesystem::path& name, std::uint64_t most,
                        const std::atomic<int>* cancel) {
  FileText f;
  const Descriptor fd(open_to_read(folder, name, f.refused));
  // On a failed open, f carries the refused reason that open_to_read set; otherwise the fd
  // overload builds the result afresh.
  if (!fd) return f;
  return read_file_text(fd.get(), most, cancel);
}

FileText read_entries(const std::filesystem::path& file, std::uint64_t most, size_t longest,
                      const std::atomic<int>* cancel,
                      const std::function<bool(std::string_view entry, EntryEnd end)>& take) {
  FileText f;
  const Descriptor fd(open_to_read(AT_FDCWD, file, f.refused));
  if (!fd) return f;
  // status_of replaces f, so the size and link count are filled in; the text stays empty.
  f = status_of(fd.get(), most);
  if (f.refused != FileText::Refused::none) return f;
  std::vector<char> block(std::size_t{1} << 16);
  std::string entry;          // the entry being read: its first `longest` bytes
  std::uint64_t length = 0;   // and its length
  for (;;) {
    const ssize_t n = read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR && (cancel == nullptr || cancel->load() == 0)) continue;
    if (n < 0) {
      f.refused = FileText::Refused::unreadable;
      return f;
    }
    if (n == 0) break;
    std::string_view rest(block.data(), static_cast<size_t>(n));
    // Each NUL ends one entry. For example, with longest 1, the block "ab\0cd" gives entry "a" of
    // length 2 (cut), then keeps "c" with length 2 pending for the next block.
    for (size_t end; !rest.empty();) {
      end = rest.find('\0');
      const std::string_view part = rest.substr(0, end);
      // Only the first `longest` bytes are kept, which bounds memory, while `length` counts them
      // all to tell a cut entry.
      if (entry.size() < longest) entry.append(part.substr(0, longest - entry.size()));
      length += part.size();
      // When the block holds no more NUL, the partial entry carries over into the next block.
      if (end == std::string_view::npos) break;
      // When take returns false, reading stops with refused none and the tail is not given.
      if (!take(entry, length > longest ? EntryEnd::cut : EntryEnd::nul)) return f;
      entry.clear();
      length = 0;
      rest.remove_prefix(end + 1);
    }
  }
  // The bytes after the last NUL, possibly none, are always given as the tail once the file ends;
  // the tail is marked tail even when it is longer than `longest`.
  take(entry, EntryEnd::tail);
  return f;
}

std::string why_unread(const FileText& f) {
  switch (f.refused) {
    case FileText::Refused::none:
      return "";
    case FileText::Refused::link:
      return "a symbolic link";
    case FileText::Refused::unreadable:
      return "a file that cannot be read";
    case FileText::Refused::not_regular:
      return "not a file (a FIFO, a device or a folder)";
    case FileText::Refused::too_large:
      return "larger than any journal or record this program writes (" + std::to_string(f.size) + " bytes)";
  }
  // This is reached only by a value outside the listed enumerators.
  return "";
}

// ENOENT counts as success, since nothing stays at the name.
bool remove_name(const std::filesystem::path& file) { return ::unlink(file.c_str()) == 0 || errno == ENOENT; }

int create_new(const std::filesystem::path& file, mode_t mode) {
  // The name is removed first, then opened with O_EXCL and O_NOFOLLOW: if anything reappears there
  // in between, the open fails with EEXIST instead of writing through it.
  if (!remove_name(file)) return -1;
  return open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool write_whole(const std::filesystem::path& file, std::string_view text, bool sync) {
  const Descriptor fd(create_new(file));
  if (!fd) return false;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return !sync || fsync(fd.get()) == 0 || errno == EINVAL;  // EINVAL: a file system that cannot sync
}

bool sync_folder(const std::filesystem::path& dir) {
  const Descriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && (fsync(fd.get()) == 0 || errno == EINVAL);  // EINVAL: a file system that cannot sync
}

bool sync_file_system(const std::filesystem::path& dir) {
  const Descriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  // syncfs flushes only the file system that holds dir; ENOSYS alone falls back to the global
  // sync, and any other error fails.
  if (syncfs(fd.get()) == 0) return true;
  if (errno != ENOSYS) return false;
  ::sync();  // where the call is not offered: every file system's
  return true;
}

void in_parallel(size_t count, const std::function<void(size_t k)>& each) {
  constexpr size_t kThreads = 4, kCallsAThread = 256;
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // fetch_add hands each k to exactly one thread, and every thread stops once next passes count.
    for (size_t k; (k = next.fetch_add(1)) < count;) each(k);
  };
  {
    std::vector<std::jthread> helpers;
    try {
      // Helpers are count/256 capped at 4, minus this thread. For example, count 1000 gives min(4,
      // 3) = 3, so 2 helpers plus this one; any count below 512 starts no helper.
      helpers.reserve(kThreads);
      while (helpers.size() + 1 < std::min(kThreads, count / kCallsAThread)) helpers.emplace_back(work);
    } catch (const std::exception&) {
      // A thread that cannot start: the calls are made by those started and this one.
    }
    // This thread also takes calls, so every k is done even when no helper started.
    work();
  }  // the helpers joined: what they wrote is seen from here on
}

std::vector<int> remove_files(const std::vector<std::filesystem::path>& files) {
  // Every slot starts at 0, and each call writes only its own slot, so the threads need no lock.
  std::vector<int> errors(files.size(), 0);
  in_parallel(files.size(), [&](size_t k) {
    if (::unlink(files[k].c_str()) != 0) errors[k] = errno;
  });
  return errors;
}

NamedLock lock_named(int fd, const std::filesystem::path& name, bool wait) {
  NamedLock lock;
  // The name is compared whether or not flock succeeded, so a caller sees both results.
  if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) lock.refused = errno;
  struct stat held {}, named {};
  // The device and inode of the open descriptor are compared with what the name now names (lstat,
  // no link followed); a removed or replaced name gives false.
  lock.named = fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
               held.st_ino == named.st_ino;
  return lock;
}

std::string identity_of_stat(const struct stat& s) {
  // For example, device 2049 and inode 17 give "2049:17".
  std::string identity = std::to_string(s.st_dev);
  identity += ':';
  identity += std::to_string(s.st_ino);
  return identity;
}

std::string file_identity(const std::filesystem::path& file) {
  struct stat s {};
  // stat follows links, so two names of one file match; for a name that does not exist, the weakly
  // canonical path is used instead.
  if (::stat(file.c_str(), &s) == 0) return identity_of_stat(s);
  std::string identity;
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(file, error);
  if (error) return identity;
  identity = '/';  // a path's identity starts with its separator, a file's with a digit
  identity += resolved.string();
  return identity;
}

bool same_target(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string ia = file_identity(a);
  // An empty identity means nothing could be told, and it never matches, not even another empty
  // one.
  return !ia.empty() && ia == file_identity(b);
}

bool hard_linked(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_present(const std::filesystem::path& file) {
  struct stat s {};
  return ::lstat(file.c_str(), &s) == 0;
}

bool is_file_not_folder(const std::filesystem::path& file) {
  struct stat s {};
  return ::lstat(file.c_str(), &s) == 0 && !S_ISDIR(s.st_mode);
}

bool sweep(const std::filesystem::path& folder, const std::atomic<int>& cancel,
           const std::function<void(const std::filesystem::path&)>& visit) {
  std::error_code error;
  std::vector<std::filesystem::path> names;
  // If the folder cannot be opened, the error-code constructor gives an empty range, so the sweep
  // visits nothing and returns true.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (cancel.load() != 0) return false;
    names.push_back(entry.path());
  }
  for (const auto& name : names) {
    if (cancel.load() != 0) return false;
    visit(name);
  }
  return true;
}

Character first_character(std::string_view text) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  // The text must not be empty, since byte(0) reads text[0]. An ASCII byte is one character, and
  // it is a control character below 0x20 or at DEL.
  if (lead < 0x80) return {1, lead < 0x20 || lead == 0x7f};
  // The length of the UTF-8 sequence `lead` begins (0: it begins none).
  const size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                        : lead >= 0xe0 && lead <= 0xef ? 3
                        : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                       : 0;
  // A sequence needs all of its bytes present and each continuation byte of the form 10xxxxxx. For
  // example, "\xc3\xa9" gives length 2 and no control.
  bool sequence = length > 0 && text.size() >= length;
  for (size_t k = 1; sequence && k < length; ++k) sequence = (byte(k) & 0xc0) == 0x80;
  // A byte that begins no sequence (0x80 to 0xc1, 0xf5 and above) or a cut-off sequence counts as
  // one byte, not a control.
  if (!sequence) return {1, false};
  // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f, so "\xc2\x85" gives {2, true}.
  return {length, lead == 0xc2 && byte(1) <= 0x9f};
}

bool has_control_character(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    // The scan steps by whole characters, so a continuation byte is never judged on its own.
    const Character c = first_character(text.substr(at));
    if (c.control) return true;
    at += c.length;
  }
  return false;
}

std::string shown_name(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const Character c = first_character(name.substr(at));
    const std::string_view bytes = name.substr(at, c.length);
    at += c.length;
    // The backslash is doubled so that an escape in the output cannot be mistaken for name bytes.
    if (bytes == "\\") shown += "\\\\";
    else if (!c.control) shown += bytes;
    else if (bytes == "\n") shown += "\\n";
    else if (bytes == "\t") shown += "\\t";
    else if (bytes == "\r") shown += "\\r";
    else
      for (const char ch : bytes) {
        // Every byte of a control character is escaped: the two-byte C1 character "\xc2\x85" shows
        // as the eight characters \xc2\x85.
        const auto byte = static_cast<unsigned char>(ch);
        shown += "\\x";
        shown += kDigits[byte >> 4];
        shown += kDigits[byte & 0xf];
      }
  }
  return shown;
}

}  // namespace vorsk::run
