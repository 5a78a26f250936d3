// The outputs: takes the event, the output folder and the output name;
// gives the lock on the name, each output's temporary name, and the commit
// that puts the outputs in place all together or leaves the earlier results
// whole; and the output folder's write probe.
#include "outputs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <xxhash.h>

#include "host.hpp"
#include "journal.hpp"

namespace vorsk::run {

void warn(const std::string& what) { std::fprintf(stderr, "vorsk-run: warning: %s\n", what.c_str()); }
namespace {

// A file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The hash state of a content, freed when it goes.
struct Hashing {
  XXH3_state_t* state = XXH3_createState();
  Hashing() {
    if (state != nullptr) XXH3_128bits_reset(state);
  }
  ~Hashing() { XXH3_freeState(state); }
  Hashing(const Hashing&) = delete;
  Hashing& operator=(const Hashing&) = delete;
  Content content(std::uint64_t size) const {
    const XXH128_hash_t h = XXH3_128bits_digest(state);
    return {size, h.high64, h.low64};
  }
};

Content content_of_text(std::string_view text) {
  const XXH128_hash_t h = XXH3_128bits(text.data(), text.size());
  return {text.size(), h.high64, h.low64};
}

// The identity of an existing file: its device and inode.
std::string identity_of_stat(const struct stat& s) {
  std::string identity = std::to_string(s.st_dev);
  identity += ':';
  identity += std::to_string(s.st_ino);
  return identity;
}

// What names one file: its device and inode when it exists (hard links and
// symbolic links included), else its resolved path; empty when neither can be
// told (such a name matches nothing).
std::string file_identity(const std::filesystem::path& file) {
  struct stat s {};
  if (::stat(file.c_str(), &s) == 0) return identity_of_stat(s);
  std::string identity;
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(file, error);
  if (error) return identity;
  identity = '/';  // a path's identity starts with its separator, a file's with a digit
  identity += resolved.string();
  return identity;
}

// Whether two names are one file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string ia = file_identity(a);
  return !ia.empty() && ia == file_identity(b);
}

// The temporary name of an output of the run of process `pid` (this one's
// by default): hidden, with the process id, in the same folder (so that the
// rename into place replaces the file at once).
std::filesystem::path temporary_of(const std::filesystem::path& final, const std::string& pid = std::to_string(getpid())) {
  std::string name = ".";
  name += final.filename().string();
  name += '.';
  name += pid;
  name += ".tmp";
  return final.parent_path() / name;
}

std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// Removes the files `files` (what cannot be removed stays), by a few
// threads where there are many: where the file system discards the blocks
// it frees, each removal waits for the disk.
void remove_files(const std::vector<std::filesystem::path>& files) {
  constexpr size_t kThreads = 4, kFilesAThread = 256;
  std::atomic<size_t> next{0};
  const auto remove_next = [&] {
    for (size_t k; (k = next.fetch_add(1)) < files.size();) ::unlink(files[k].c_str());
  };
  std::vector<std::jthread> helpers;
  try {
    helpers.reserve(kThreads);
    while (helpers.size() + 1 < std::min(kThreads, files.size() / kFilesAThread)) helpers.emplace_back(remove_next);
  } catch (const std::exception&) {
    // A thread that cannot start: the files go by those started and this one.
  }
  remove_next();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> record_files(const std::string& name, int records, bool csv) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int record = 1; record <= records; ++record) {
    const std::string base = name + "_" + std::to_string(record);
    files.emplace_back(base + ".svg", "the plot of record " + std::to_string(record));
    if (csv) files.emplace_back(base + ".csv", "the CSV of record " + std::to_string(record));
  }
  return files;
}

std::optional<Content> content_of(const std::filesystem::path& file, const std::function<void()>& heed) {
  const Descriptor fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat s {};
  if (!fd || fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
  Hashing hashing;
  if (hashing.state == nullptr) return std::nullopt;
  std::vector<char> block(std::size_t{1} << 16);
  std::uint64_t size = 0;
  for (;;) {
    if (heed) heed();
    const ssize_t n = read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    XXH3_128bits_update(hashing.state, block.data(), static_cast<size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  return hashing.content(size);
}

OutputFiles::OutputFiles(const Event& event, std::filesystem::path dir, std::string name)
    : event_(event), dir_(std::move(dir)), name_(std::move(name)) {}

OutputFiles::~OutputFiles() {
  std::error_code ignored;
  if (!committed_) {
    try {
      std::vector<std::filesystem::path> temporaries;
      temporaries.reserve(outputs_.size() + 1);
      for (const Output& o : outputs_) temporaries.push_back(o.temporary);
      if (!record_.temporary.empty()) temporaries.push_back(record_.temporary);
      remove_files(temporaries);
    } catch (const std::exception&) {
      for (const Output& o : outputs_) std::filesystem::remove(o.temporary, ignored);
      if (!record_.temporary.empty()) std::filesystem::remove(record_.temporary, ignored);
    }
  }
  for (const auto& f : scratch_) std::filesystem::remove(f, ignored);
  if (lock_fd_ >= 0) {
    // Removed while held, so that a run waiting on this file finds it gone.
    std::filesystem::remove(lock_file_, ignored);
    close(lock_fd_);
  }
}

void OutputFiles::refuse(const std::string& what) const {
  const int line = event_.line("output.name");
  if (line == 0) throw InputError(event_.file.string() + ": key 'output.name' (not given: the event file's name): " + what);
  throw InputError(event_.file.string() + ":" + std::to_string(line) + ": key 'output.name': " + what);
}

void OutputFiles::protect(const std::filesystem::path& input, const std::string& key) {
  inputs_.push_back({input, key, file_identity(input)});
}

std::string OutputFiles::identity_of(const std::filesystem::path& file) {
  // As file_identity; a name not yet in the output folder (nor a link) is
  // the folder's resolved path and the name, as the resolved path of the
  // name would be, the folder resolved once for all outputs.
  struct stat s {};
  if (::stat(file.c_str(), &s) == 0) return identity_of_stat(s);
  const std::filesystem::path name = file.filename();
  if (errno == ENOENT && file.parent_path() == dir_ && !name.empty() && name != "." && name != ".." &&
      ::lstat(file.c_str(), &s) != 0 && errno == ENOENT) {
    if (resolved_dir_.empty()) {
      std::error_code error;
      const auto resolved = std::filesystem::weakly_canonical(dir_, error);
      if (!error) resolved_dir_ = '/' + resolved.string();
    }
    if (!resolved_dir_.empty()) {
      std::string identity = resolved_dir_;
      if (identity.back() != '/') identity += '/';
      identity += name.string();
      return identity;
    }
  }
  return file_identity(file);
}

std::filesystem::path OutputFiles::add(const std::string& file, const std::string& what, bool surely) {
  const std::filesystem::path final = dir_ / file;
  // Each output's identity is taken once, and the inputs' and the lock
  // file's when they were named: a run of hundreds of plots compares every
  // new one with all before it.
  const std::string identity = identity_of(final);
  const auto same = identity.empty() ? identities_.end() : identities_.find(identity);
  refuse_taken(final, what, identity, same != identities_.end() ? &outputs_[same->second] : nullptr);
  if (!identity.empty()) identities_.emplace(identity, outputs_.size());
  outputs_.push_back({final, temporary_of(final), what, surely});
  if (locked_ && surely) check_destinations({&outputs_.back()}, recorded_);
  return outputs_.back().temporary;
}

void OutputFiles::refuse_taken(const std::filesystem::path& final, const std::string& what, const std::string& identity,
                               const Output* same) const {
  if (identity.empty()) return;
  for (const Input& i : inputs_)
    if (identity == i.identity)
      refuse(final.string() + " (" + what + ") is the file " + i.file.string() + " the run reads (key '" + i.key +
             "'); give another output.name or output folder");
  if (same != nullptr && same->final != final)
    refuse(final.string() + " (" + what + ") is the same file as " + same->final.string() + " (" + same->what +
           ") of this run");
  if (!lock_file_.empty() && identity == lock_identity_)
    refuse(final.string() + " (" + what + ") is the lock file of this run");
}

void OutputFiles::foresee(const std::vector<std::pair<std::string, std::string>>& files) {
  // Checked as add checks an output (the files the run reads, each other and
  // the outputs named so far), then against the files at their names.
  const size_t first = foreseen_.size();
  foreseen_.reserve(first + files.size());
  std::unordered_map<std::string, std::size_t> identities;
  for (const auto& [file, what] : files) {
    const std::filesystem::path final = dir_ / file;
    const std::string identity = identity_of(final);
    const Output* same = nullptr;
    if (const auto output = identities_.find(identity); output != identities_.end()) same = &outputs_[output->second];
    if (const auto other = identities.find(identity); other != identities.end()) same = &foreseen_[other->second];
    refuse_taken(final, what, identity, same);
    if (!identity.empty()) identities.emplace(identity, foreseen_.size());
    foreseen_.push_back({final, {}, what, true});
  }
  std::vector<const Output*> now;
  for (size_t k = first; k < foreseen_.size(); ++k) now.push_back(&foreseen_[k]);
  if (locked_) check_destinations(now, recorded_);
}

void OutputFiles::scratch(const std::filesystem::path& file) { scratch_.push_back(file); }

std::filesystem::path OutputFiles::final_name(const std::filesystem::path& temporary) const {
  for (const Output& o : outputs_)
    if (o.temporary == temporary) return o.final;
  return temporary;
}

namespace {

// The largest journal read: a commit lists each output once.
constexpr off_t kLargestJournal = off_t{16} << 20;

// The text of a journal (or of the record of the results): only a regular
// file of at most kLargestJournal bytes, opened without following a link and
// without waiting (a FIFO, a device or a link is no journal); nullopt with
// why it is none.
std::optional<std::string> read_journal(const std::filesystem::path& file, std::string& why) {
  const Descriptor fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    why = errno == ELOOP ? "a symbolic link" : "a file that cannot be read";
    return std::nullopt;
  }
  struct stat s {};
  if (fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode)) {
    why = "not a file (a FIFO, a device or a folder)";
    return std::nullopt;
  }
  if (s.st_size > kLargestJournal) {
    why = "larger than any journal or record this program writes (" + std::to_string(s.st_size) + " bytes)";
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(s.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR && ProgressBar::cancel.load() == 0) continue;
    if (n < 0) {
      why = "a file that cannot be read";
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

// Writes `text` to a new file, put on disk with `sync` (else by a later
// sync of the file system); false when it cannot.
bool write_whole(const std::filesystem::path& file, const std::string& text, bool sync) {
  const Descriptor fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return false;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return !sync || fsync(fd.get()) == 0 || errno == EINVAL;  // EINVAL: a file system that cannot sync
}

// Puts a folder's names (a rename, a new file) on disk; false with errno
// when it cannot.
bool sync_folder(const std::filesystem::path& dir) {
  const Descriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && (fsync(fd.get()) == 0 || errno == EINVAL);  // EINVAL: a file system that cannot sync
}

// Puts the bytes of every file written in the folder's file system on disk
// (one call for thousands of files, where a sync of each file costs one
// write of the file system's log each); false with errno when it cannot.
bool sync_file_system(const std::filesystem::path& dir) {
  const Descriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  if (syncfs(fd.get()) == 0) return true;
  if (errno != ENOSYS) return false;
  ::sync();  // where the call is not offered: every file system's
  return true;
}

// The journal of a commit: .<name>.<pid>.commit, written whole under
// .<name>.<pid>.commit.tmp first.
std::filesystem::path journal_of(const std::filesystem::path& dir, const std::string& name, const std::string& pid) {
  return dir / ("." + name + "." + pid + ".commit");
}

// The name the earlier file of an output is kept under during a commit.
std::filesystem::path backup_of(const std::filesystem::path& dir, const std::string& file, const std::string& pid) {
  return dir / ("." + file + "." + pid + ".old");
}

// Whether a name in the folder holds something other than a folder.
bool is_file_not_folder(const std::filesystem::path& file) {
  struct stat s {};
  return ::lstat(file.c_str(), &s) == 0 && !S_ISDIR(s.st_mode);
}

bool is_present(const std::filesystem::path& file) {
  struct stat s {};
  return ::lstat(file.c_str(), &s) == 0;
}

// What a file held by `fd` says: a lock file of this program holds nothing
// or a process id and a newline.
bool is_lock_text(int fd) {
  struct stat s {};
  if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_nlink != 1 || s.st_size > 24) return false;
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n < 0) return false;
  for (ssize_t i = 0; i < n; ++i)
    if (!(text[i] >= '0' && text[i] <= '9') && !(text[i] == '\n' && i == n - 1)) return false;
  return true;
}

}  // namespace

void OutputFiles::lock() {
  lock_file_ = dir_ / (name_ + ".lock");
  for (const Input& i : inputs_)
    if (same_file(lock_file_, i.file))
      refuse(lock_file_.string() + " (the lock file of the run) is the file the run reads (key '" + i.key + "')");
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Never through a link, and never truncated before it is known to be a lock.
    const int fd = open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
      const int why = errno;
      const std::filesystem::path shown = lock_file_;
      lock_file_.clear();
      if (why == ELOOP)
        throw RunError("the lock file " + shown.string() + " is a symbolic link: remove it, or give another output.name or --out",
                       kOutputFailed);
      throw RunError("cannot create the lock file " + shown.string() + " in the output folder", kOutputFailed);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      char text[32] = {};
      const ssize_t n = pread(fd, text, sizeof text - 1, 0);
      close(fd);
      const long holder = n > 0 ? std::strtol(text, nullptr, 10) : 0;
      const std::filesystem::path shown = lock_file_;
      lock_file_.clear();
      throw RunError("another run is writing the results named '" + name_ + "' in " + dir_.string() +
                         (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) + ": it holds " +
                         shown.string() + "; wait for it to end, or give another output.name or --out",
                     kOutputBusy);
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && lstat(lock_file_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      if (!is_lock_text(fd)) {
        close(fd);
        const std::filesystem::path shown = lock_file_;
        lock_file_.clear();
        throw RunError("the lock file " + shown.string() +
                           " is another file (not a lock of this program): move it away, or give another output.name or --out",
                       kOutputFailed);
      }
      lock_fd_ = fd;
      lock_identity_ = file_identity(lock_file_);
      const std::string pid = std::to_string(getpid()) + "\n";
      if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The process id is only shown to a refused run.
      }
      remove_stale();
      // What is at the outputs' names now that no other run changes them
      // (and a killed run's commit is undone): every name the run surely
      // writes, and the record's, checked in one pass.
      recorded_ = read_record();
      locked_ = true;
      std::vector<const Output*> sure;
      for (const Output& o : outputs_)
        if (o.surely) sure.push_back(&o);
      for (const Output& o : foreseen_) sure.push_back(&o);
      const Output record{dir_ / record_name(name_), {}, "the record of the results", true};
      sure.push_back(&record);
      check_destinations(sure, recorded_);
      return;
    }
    close(fd);  // removed by the run that held it: take the new one
  }
  throw RunError("cannot take the lock file " + lock_file_.string(), kOutputFailed);
}

namespace {

// Whether two names hold one file (two links of it).
bool same_inode(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the name holds a regular file of `content` (`heed` as content_of's).
bool holds(const std::filesystem::path& file, const Content& content, const std::function<void()>& heed = {}) {
  struct stat s {};
  if (::lstat(file.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || static_cast<std::uint64_t>(s.st_size) != content.size)
    return false;
  const std::optional<Content> now = content_of(file, heed);
  return now && *now == content;
}

// The most names tried for an earlier file kept aside: more than a folder
// holds of them.
constexpr long kMostKeptNames = 1L << 24;

// Keeps the backup of an earlier file that cannot be put back under a name
// of its own beside it, <stem>.earlier-<pid>[-<k>]<extension>, which no run
// removes or replaces: the first such name that holds nothing, however many
// are taken; the name, or "" when none could be made (the folder cannot be
// written).
std::string keep_earlier(const std::filesystem::path& dir, const std::string& file, const std::string& pid,
                         const std::filesystem::path& backup) {
  const size_t dot = file.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
  for (long k = 1; k <= kMostKeptNames; ++k) {
    const std::string kept = stem + ".earlier-" + pid + (k > 1 ? "-" + std::to_string(k) : "") + extension;
    const std::filesystem::path at = dir / kept;
    // A second link never replaces a file; where links cannot be made, a
    // rename to a name that holds nothing.
    if (::link(backup.c_str(), at.c_str()) == 0) {
      ::unlink(backup.c_str());
      return kept;
    }
    if (errno == EEXIST || is_present(at)) {
      // Kept there by an undo that ended before it removed the backup.
      if (same_inode(at, backup)) {
        ::unlink(backup.c_str());
        return kept;
      }
      continue;
    }
    if (::rename(backup.c_str(), at.c_str()) == 0) return kept;
    return "";
  }
  return "";
}

}  // namespace

std::string OutputFiles::roll_back(const std::vector<Entry>& entries, const std::string& pid,
                                   const std::function<void()>& heed) const {
  std::error_code error;
  std::string done;
  const auto note = [&](const std::string& what) { done += (done.empty() ? "" : ", ") + what; };
  for (const Entry& e : entries) {
    if (heed) heed();
    const std::filesystem::path final = dir_ / e.file;
    const std::filesystem::path backup = backup_of(dir_, e.file, pid);
    const bool kept = e.earlier && is_present(backup);
    // What is at the name: nothing, the file the commit put there, the
    // earlier file itself (the commit had not come to the name), or another.
    const bool present = is_present(final);
    if (kept && present && same_inode(final, backup)) {
      std::filesystem::remove(backup, error);
      continue;
    }
    // A file this run reads stays at its name, whatever put it there.
    const auto read = std::find_if(inputs_.begin(), inputs_.end(), [&](const Input& i) { return same_file(final, i.file); });
    const bool reads = read != inputs_.end();
    const std::string why = reads ? "a file this run reads, key '" + read->key + "'" : "not the file that run put there";
    // A file the killed run put there: of the content its journal names,
    // and not still under its temporary name (then the commit had not come
    // to this name, and the file there is another of that content).
    const bool put_there =
        !reads && present && e.put && !is_present(temporary_of(final, pid)) && holds(final, *e.put);
    if (kept) {
      if (!reads && (!present || put_there)) {
        std::filesystem::rename(backup, final, error);
        if (!error) note(e.file + " put back");
        continue;
      }
      const std::string aside = keep_earlier(dir_, e.file, pid, backup);
      note(e.file + " left as it is (" + why + ")" +
           (aside.empty() ? "; its earlier file is still " + backup.filename().string()
                          : ", its earlier file kept as " + aside));
    } else if (e.earlier) {
      // No backup: the commit had not come to this name (or an undo put the
      // earlier file back), and what is there stays, whatever it holds.
    } else if (put_there) {
      if (std::filesystem::remove(final, error)) note(e.file + " removed");
    } else if (present) {
      note(e.file + " left as it is (" + why + ")");
    }
  }
  return done;
}

void OutputFiles::remove_stale() {
  // Every name of this output name but its outputs belongs to the run that
  // holds the lock: the journal of a commit a killed run left half done
  // (undone first, for the names a commit of the output name puts in place
  // alone), and .<file>.<pid>.tmp|sef|spf|old with <file> one of those. A
  // journal that cannot be read leaves the files it kept (.<file>.<pid>.old).
  const auto heed_cancel = [] {
    if (ProgressBar::cancel.load() != 0)
      throw RunError("cancelled while the files of earlier runs were put in order; the next run of the name finishes it",
                     kCancelled);
  };
  std::error_code error;
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
    heed_cancel();
    names.push_back(entry.path());
  }
  std::set<std::string> kept;  // process ids whose backups stay
  std::set<std::filesystem::path> held;  // backups an undo left
  std::vector<std::pair<std::filesystem::path, std::string>> backups;  // and their process ids
  std::vector<std::filesystem::path> left;
  for (const auto& path : names) {
    heed_cancel();
    const std::string file = path.filename().string();
    if (const std::string pid(journal_pid(file, name_)); !pid.empty()) {
      std::string why = "empty, cut short, or not a journal of this program";
      const std::optional<std::string> text = read_journal(path, why);
      const std::optional<Journal> journal = text ? parse_journal(*text, name_, heed_cancel) : std::nullopt;
      if (!journal) {
        kept.insert(pid);
        warn("the journal " + path.string() + " of a run (process " + pid + ") that ended while it put the results named '" +
             name_ + "' in place is " + why + ": it and the earlier files that run kept (." + name_ + "*." + pid +
             ".old) are left as they are; put those back by hand, then remove the journal");
        continue;
      }
      std::string ignored;
      for (const std::string& f : journal->ignored) ignored += (ignored.empty() ? "" : ", ") + f;
      const std::string undone = roll_back(journal->entries, pid, heed_cancel);
      if (!undone.empty()) undone_ += (undone_.empty() ? "" : ", ") + undone;
      // An earlier file the undo could neither put back nor keep aside stays
      // under its backup name (the warning says so).
      for (const Entry& e : journal->entries)
        if (const auto backup = backup_of(dir_, e.file, pid); e.earlier && is_present(backup)) held.insert(backup);
      warn("a run (process " + pid + ") ended while it put the results named '" + name_ + "' in place; undone: " +
           (undone.empty() ? "nothing was changed yet" : undone) +
           (ignored.empty() ? "" : "; names its journal lists that are not results of the name are left alone: " + ignored));
      left.push_back(path);
    } else if (const std::optional<StaleName> stale = stale_name(file, name_)) {
      if (stale->kind == "old")
        backups.emplace_back(path, std::string(stale->pid));
      else
        left.push_back(path);
    }
  }
  for (const auto& [file, pid] : backups)
    if (!kept.count(pid) && !held.count(file)) left.push_back(file);
  for (const auto& file : left)
    if (is_file_not_folder(file)) std::filesystem::remove(file, error);
}

OutputFiles::Recorded OutputFiles::read_record() const {
  Recorded recorded;
  const std::filesystem::path record = dir_ / record_name(name_);
  if (!is_present(record)) return recorded;
  std::string why;
  const std::optional<std::string> text = read_journal(record, why);
  if (!text) {
    recorded.unreadable = "is " + why;
    return recorded;
  }
  std::optional<std::vector<WrittenFile>> files = parse_record(*text, name_);
  if (!files) {
    recorded.unreadable = "is not a record of this program";
    return recorded;
  }
  for (WrittenFile& f : *files) {
    std::string name = f.file;
    recorded.files.try_emplace(std::move(name), std::move(f));  // the first listing of a name
  }
  return recorded;
}

std::string OutputFiles::why_not_recorded(const std::filesystem::path& file, const Recorded& recorded,
                                          const std::function<void()>& heed, const struct stat* look) const {
  const auto listed = recorded.files.find(file.filename().string());
  if (listed == recorded.files.end()) {
    if (!recorded.unreadable.empty())
      return "not written by this program as far as it can tell: its record " + record_name(name_) + " " +
             recorded.unreadable;
    return "not written by this program (its record " + record_name(name_) + " does not list it)";
  }
  const WrittenFile& f = listed->second;
  struct stat s {};
  if (look != nullptr)
    s = *look;
  else if (::lstat(file.c_str(), &s) != 0)
    return "changed since this program wrote it";
  if (!S_ISREG(s.st_mode) || static_cast<std::uint64_t>(s.st_size) != f.size)
    return "changed since this program wrote it";
  // The first look: the file the commit put in place, untouched since.
  if (s.st_mtim.tv_sec == f.seconds && s.st_mtim.tv_nsec == f.nanoseconds && static_cast<std::uint64_t>(s.st_ino) == f.inode)
    return "";
  // Else its bytes: a copy of the file is the same result.
  if (f.content && holds(file, *f.content, heed)) return "";
  return "changed since this program wrote it";
}

std::string OutputFiles::in_the_way(const Output& o, const Recorded& recorded, const std::function<void()>& heed) const {
  struct stat s {};
  if (::lstat(o.final.c_str(), &s) != 0) return "";
  if (S_ISDIR(s.st_mode)) return "cannot put " + o.final.string() + " in place: a folder of that name is there";
  // The record is the program's own, whatever it holds.
  if (!S_ISREG(s.st_mode) || o.final.filename() == record_name(name_)) return "";
  const std::string why = why_not_recorded(o.final, recorded, heed, &s);
  if (why.empty()) return "";
  return "cannot write " + o.final.string() + " (" + o.what + "): the file at that name was " + why;
}

void OutputFiles::check_destinations(const std::vector<const Output*>& outputs, const Recorded& recorded,
                                     const std::function<void()>& heed) const {
  std::vector<std::string> refusals;
  std::unordered_set<std::string> seen;  // each name checked once
  seen.reserve(outputs.size());
  bool unlisted = false;  // a file the record does not list
  for (const Output* o : outputs) {
    if (heed) heed();
    if (!seen.insert(o->final.native()).second) continue;
    std::string why = in_the_way(*o, recorded, heed);
    if (why.empty()) continue;
    unlisted = unlisted || (recorded.unreadable.empty() && !recorded.files.count(o->final.filename().string()) &&
                            why.starts_with("cannot write"));
    refusals.push_back(std::move(why));
  }
  if (refusals.empty()) return;
  const bool one = refusals.size() == 1;
  std::string what;
  for (const std::string& r : refusals) what += (what.empty() ? "" : "; ") + r;
  what += one ? "; it is left as it is, and " : "; each is left as it is, and ";
  what += undone_.empty() ? "no file was changed"
                          : "no file was changed but by the undo of the commit of a run that ended while it put "
                            "its results in place (" + undone_ + ")";
  what += one ? ". Move it away" : ". Move them away";
  what += ", or give the event another output.name (or --out)";
  if (unlisted)
    what += ". Results of an earlier build of this program, which kept no record of them, are such files: move "
            "them away once; later runs replace the results they write themselves";
  throw RunError(what, kOutputFailed);
}

void OutputFiles::heed_cancel() const {
  if (ProgressBar::cancel.load() == 0) return;
  std::string what = "cancelled; the earlier results are left as they were";
  if (!undone_.empty())
    what += " but for the undo of the commit of a run that ended while it put its results in place (" + undone_ + ")";
  throw RunError(what, kCancelled);
}

void OutputFiles::plan_commit(std::vector<Entry>& entries, std::vector<const Output*>& steps, std::vector<bool>& writes,
                              std::vector<Output>& earlier_only) {
  // Nothing is changed until the plan is made: a cancel stops it at once.
  const std::function<void()> heed = [this] { heed_cancel(); };
  heed();
  std::error_code error;
  // The results the earlier commits of the name put in place, as they were
  // then: only a file the record lists, still as it lists it, is removed or
  // replaced.
  const std::filesystem::path record = dir_ / record_name(name_);
  const Recorded recorded = read_record();
  // Why an earlier file named like a result of the name is kept ("": it is
  // one the program put in place, unchanged since, and goes).
  const auto why_kept = [&](const std::filesystem::path& file) { return why_not_recorded(file, recorded, heed); };
  kept_.clear();
  // Each output's temporary name looked at once: whether the run wrote it,
  // and its size, time and inode for the new record.
  std::vector<std::optional<struct stat>> temporaries(outputs_.size());
  std::vector<const Output*> written;
  for (size_t k = 0; k < outputs_.size(); ++k) {
    heed();
    struct stat s {};
    if (::lstat(outputs_[k].temporary.c_str(), &s) != 0) continue;
    temporaries[k] = s;
    written.push_back(&outputs_[k]);
  }
  // Every destination checked before the first rename: a folder where an
  // output goes stops the commit, and so does a file there that is no
  // result of the program as the record lists it (a file may have come
  // while the run evaluated); a folder where an output not written goes is
  // not this run's to remove.
  check_destinations(written, recorded, heed);
  // The new record, of this run's results as they are now (a rename keeps a
  // file's size, time and inode), put in place with them.
  std::vector<WrittenFile> now;
  // The outputs' names, so that the rest of the folder is told from them at
  // one look a name.
  std::unordered_set<std::string> named;
  named.reserve(outputs_.size());
  for (size_t k = 0; k < outputs_.size(); ++k) {
    heed();
    const Output& o = outputs_[k];
    std::string file = o.final.filename().string();
    named.insert(file);
    struct stat s {};
    const bool written = temporaries[k].has_value();
    const bool earlier = ::lstat(o.final.c_str(), &s) == 0;
    if (earlier && S_ISDIR(s.st_mode)) continue;
    if (!written && !earlier) continue;
    if (!written) {
      if (std::string why = why_not_recorded(o.final, recorded, heed, &s); !why.empty()) {
        kept_.push_back({o.final, std::move(why)});
        continue;
      }
    }
    // The journal names the content of each file the commit puts in place.
    std::optional<Content> put;
    if (written && !(put = content_of(o.temporary, heed))) write_failed(o.temporary);
    if (written) {
      const struct stat& t = *temporaries[k];
      now.push_back({file, put, t.st_mtim.tv_sec, t.st_mtim.tv_nsec, static_cast<std::uint64_t>(t.st_ino),
                     static_cast<std::uint64_t>(t.st_size)});
    }
    entries.push_back({earlier, put, std::move(file)});
    steps.push_back(&o);
    writes.push_back(written);
  }
  // The rest of the output name's earlier result set (another run's records,
  // CSV files or contour output) goes with the same commit, where the record
  // shows it as a result the program put in place: a successful run leaves,
  // of its own results, only this run's. Folders, files the run reads (a
  // model named like a contour output) and anything else named like a result
  // stay: the last said in the summary.
  {
    for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
      heed();
      const std::string file = entry.path().filename().string();
      if (!is_result_of(file, name_) || named.count(file) != 0 || !is_file_not_folder(entry.path())) continue;
      const std::string identity = file_identity(entry.path());
      if (std::any_of(inputs_.begin(), inputs_.end(), [&](const Input& i) { return i.identity == identity; })) continue;
      if (std::string why = why_kept(dir_ / file); !why.empty()) {
        kept_.push_back({dir_ / file, std::move(why)});
        continue;
      }
      earlier_only.push_back({dir_ / file, {}, {}});
    }
    if (error) throw RunError("cannot read the output folder " + dir_.string() + ": " + error.message(), kOutputFailed);
  }
  std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.file < b.file; });
  for (const Output& o : earlier_only) {
    entries.push_back({true, std::nullopt, o.final.filename().string()});
    steps.push_back(&o);
    writes.push_back(false);
  }
  {
    heed();
    struct stat s {};
    const bool earlier = ::lstat(record.c_str(), &s) == 0;
    if (earlier && S_ISDIR(s.st_mode))
      throw RunError("cannot put " + record.string() + " in place: a folder of that name is there", kOutputFailed);
    record_ = {record, temporary_of(record), "the record of the results"};
    const std::string text = record_text(now);
    if (!write_whole(record_.temporary, text, false)) {
      if (out_of_space() || file_size_limit_reached.load() != 0)
        throw RunError("no space left writing " + record.string(), kOutputFailed);
      throw RunError("cannot write " + record.string(), kOutputFailed);
    }
    entries.push_back({earlier, content_of_text(text), record.filename().string()});
    steps.push_back(&record_);
    writes.push_back(true);
  }
}

std::vector<std::filesystem::path> OutputFiles::commit() {
  const std::string pid = std::to_string(getpid());
  std::vector<Entry> entries;
  std::vector<const Output*> steps;
  std::vector<bool> writes;
  std::vector<Output> earlier_only;  // the rest of the name's earlier result set, which the commit removes
  plan_commit(entries, steps, writes, earlier_only);
  std::error_code error;
  // A backup name of this process taken already: kept by an earlier run of
  // the same process id whose journal could not be read.
  for (const Entry& e : entries) {
    heed_cancel();
    if (const auto backup = backup_of(dir_, e.file, pid); e.earlier && is_present(backup))
      throw RunError("cannot keep " + (dir_ / e.file).string() + " while the outputs are put in place: " + backup.string() +
                         " is there, kept by an earlier run that ended while it put its results in place",
                     kOutputFailed);
  }
  // The journal lists the commit before anything changes; a run killed from
  // here on is undone by the next run of the name.
  const std::filesystem::path journal = journal_of(dir_, name_, pid);
  std::filesystem::path journal_temporary = journal;
  journal_temporary += ".tmp";
  {
    heed_cancel();
    const std::string text = journal_text(entries);
    // On disk, with its name, before the first file is touched: after a
    // crash the next run finds the whole journal.
    bool made = write_whole(journal_temporary, text, true);
    if (made) {
      std::filesystem::rename(journal_temporary, journal, error);
      made = !error && sync_folder(dir_);
    }
    if (!made) {
      std::filesystem::remove(journal_temporary, error);
      std::filesystem::remove(journal, error);
      const std::filesystem::path shown = journal;
      if (out_of_space())
        throw RunError("no space left writing " + shown.string(), kOutputFailed);
      throw RunError("cannot write " + shown.string(), kOutputFailed);
    }
  }
  // Puts back what the commit changed among its first `reached` steps, on
  // disk before the journal goes (else a power cut could keep the journal's
  // removal and lose what was put back).
  const auto put_back = [&](size_t reached) {
    roll_back(std::vector<Entry>(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(reached)), pid);
    sync_folder(dir_);
    std::error_code ignored;
    std::filesystem::remove(journal, ignored);
  };
  const auto undo = [&](const std::string& why) {
    put_back(entries.size());
    throw RunError(why, kOutputFailed);
  };
  // A cancel before the first rename: the backups made so far go, and the journal.
  const auto heed_or_put_back = [&](size_t reached) {
    if (ProgressBar::cancel.load() == 0) return;
    put_back(reached);
    heed_cancel();
  };
  // The earlier files kept (as second links; moved where links cannot be made).
  for (size_t k = 0; k < steps.size(); ++k) {
    heed_or_put_back(k);
    if (!entries[k].earlier) continue;
    const std::filesystem::path backup = backup_of(dir_, entries[k].file, pid);
    if (::link(steps[k]->final.c_str(), backup.c_str()) != 0 && ::rename(steps[k]->final.c_str(), backup.c_str()) != 0)
      undo("cannot keep " + steps[k]->final.string() + " while the outputs are put in place: " +
           std::generic_category().message(errno));
  }
  heed_or_put_back(steps.size());
  // The evaluation's scratch files first: none of their bytes need the disk.
  for (const auto& f : scratch_) std::filesystem::remove(f, error);
  // The bytes of every output and of the record on disk before any is put in
  // place, and the backups' names with them: one sync of the folder's file
  // system for them all. Else after a power cut a result the record lists
  // could be empty, or an earlier file lost where its rename reached the
  // disk and its backup did not.
  if (!sync_file_system(dir_)) {
    const int why = errno;
    if (why == ENOSPC || why == EDQUOT) {
      put_back(entries.size());
      throw RunError("no space left writing the results in " + dir_.string(), kOutputFailed);
    }
    undo("cannot put the results on disk in " + dir_.string() + ": " + std::generic_category().message(why));
  }
  heed_or_put_back(steps.size());
  std::vector<std::filesystem::path> written;
  for (size_t k = 0; k < steps.size(); ++k) {
    const Output& o = *steps[k];
    if (writes[k]) {
      std::filesystem::rename(o.temporary, o.final, error);
      if (error) undo("cannot put " + o.final.string() + " in place: " + error.message());
      if (&o != &record_) written.push_back(o.final);
    } else {
      // Not written by this run: the earlier run's file must not pass for its result.
      std::filesystem::remove(o.final, error);
      if (error) undo("cannot remove " + o.final.string() + " (not written by this run): " + error.message());
    }
  }
  // Every name on disk before the journal goes: else a power cut could keep
  // its removal and lose a rename.
  if (!sync_folder(dir_))
    undo("cannot put the output folder " + dir_.string() + " on disk: " + std::generic_category().message(errno));
  // The commit is done once its journal is gone.
  if (!std::filesystem::remove(journal, error) || error)
    undo("cannot remove the journal " + journal.string() + ": " + error.message());
  committed_ = true;
  // The journal's removal on disk before the run says it is done: else a
  // power cut could bring it back, and the next run would undo the commit.
  if (!sync_folder(dir_))
    warn("the output folder " + dir_.string() + " could not be put on disk (" + std::generic_category().message(errno) +
         "): the results are in place, but a power cut before the system writes them may bring back the earlier ones");
  // The backups go after it, unsynced: a power cut leaves them to the next
  // run, which removes them with no journal to name them.
  std::vector<std::filesystem::path> backups;
  for (const Entry& e : entries)
    if (e.earlier) backups.push_back(backup_of(dir_, e.file, pid));
  remove_files(backups);
  return written;
}

std::optional<std::filesystem::path> OutputFiles::out_of_space() const {
  std::vector<std::filesystem::path> files;
  for (const Output& o : outputs_) files.push_back(o.temporary);
  files.insert(files.end(), scratch_.begin(), scratch_.end());
  const auto largest = std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return size_of(a) < size_of(b);
  });
  if (largest == files.end()) return std::nullopt;
  // A scratch file is shown as the output it is named after (its last three
  // letters aside).
  std::filesystem::path shown = final_name(*largest);
  const std::string stem = largest->string().substr(0, std::max<size_t>(largest->string().size(), 3) - 3);
  for (const Output& o : outputs_)
    if (o.temporary.string().size() >= 3 && o.temporary.string().substr(0, o.temporary.string().size() - 3) == stem)
      shown = o.final;
  // A write beyond the file-size limit, whatever its size and whichever file.
  if (file_size_limit_reached.load() != 0) return shown;
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uintmax_t cap = limit.rlim_cur;
    const std::uintmax_t margin = std::min<std::uintmax_t>(cap / 4, 1 << 16);
    if (size_of(*largest) + margin >= cap) return shown;
  }
  // A full file system (or quota): less than a megabyte left.
  struct statvfs space {};
  if (statvfs(dir_.c_str(), &space) == 0 &&
      static_cast<std::uintmax_t>(space.f_bavail) * space.f_frsize < (std::uintmax_t{1} << 20))
    return shown;
  return std::nullopt;
}

void OutputFiles::write_failed(const std::filesystem::path& file) const {
  const std::filesystem::path shown = final_name(file);
  if (out_of_space()) throw RunError("no space left writing " + shown.string(), kOutputFailed);
  throw RunError("cannot write " + shown.string(), kOutputFailed);
}

void prepare_output_folder(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // A file without a name, gone with its descriptor: a run killed at any
  // moment leaves nothing of it. Where the file system makes no such file,
  // the system's check of the folder's write permission, which makes nothing.
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  bool writable = fd >= 0;
  if (fd >= 0)
    close(fd);
  else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
    writable = faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (!writable) throw RunError("the output folder " + dir.string() + " cannot be written", kOutputFailed);
}

}  // namespace vorsk::run
