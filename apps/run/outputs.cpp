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
#include <regex>

#include "host.hpp"

namespace vorsk::run {
namespace {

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

// The temporary name of an output: hidden, with the process id, in the
// same folder (so that the rename into place replaces the file at once).
std::filesystem::path temporary_of(const std::filesystem::path& final) {
  std::string name = ".";
  name += final.filename().string();
  name += '.';
  name += std::to_string(getpid());
  name += ".tmp";
  return final.parent_path() / name;
}

bool process_alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

OutputFiles::OutputFiles(const Event& event, std::filesystem::path dir, std::string name)
    : event_(event), dir_(std::move(dir)), name_(std::move(name)) {}

OutputFiles::~OutputFiles() {
  std::error_code ignored;
  if (!committed_)
    for (const Output& o : outputs_) std::filesystem::remove(o.temporary, ignored);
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

std::filesystem::path OutputFiles::add(const std::string& file, const std::string& what) {
  const std::filesystem::path final = dir_ / file;
  // Each output's identity is taken once, and the inputs' and the lock
  // file's when they were named: a run of hundreds of plots compares every
  // new one with all before it.
  const std::string identity = identity_of(final);
  for (const Input& i : inputs_)
    if (!identity.empty() && identity == i.identity)
      refuse(final.string() + " (" + what + ") is the file " + i.file.string() + " the run reads (key '" + i.key +
             "'); give another output.name or output folder");
  if (const auto same = identity.empty() ? identities_.end() : identities_.find(identity); same != identities_.end()) {
    const Output& o = outputs_[same->second];
    refuse(final.string() + " (" + what + ") is the same file as " + o.final.string() + " (" + o.what +
           ") of this run");
  }
  if (!lock_file_.empty() && !identity.empty() && identity == lock_identity_)
    refuse(final.string() + " (" + what + ") is the lock file of this run");
  if (!identity.empty()) identities_.emplace(identity, outputs_.size());
  outputs_.push_back({final, temporary_of(final), what});
  return outputs_.back().temporary;
}

void OutputFiles::scratch(const std::filesystem::path& file) { scratch_.push_back(file); }

std::filesystem::path OutputFiles::final_name(const std::filesystem::path& temporary) const {
  for (const Output& o : outputs_)
    if (o.temporary == temporary) return o.final;
  return temporary;
}

void OutputFiles::lock() {
  lock_file_ = dir_ / (name_ + ".lock");
  for (const Input& i : inputs_)
    if (same_file(lock_file_, i.file))
      refuse(lock_file_.string() + " (the lock file of the run) is the file the run reads (key '" + i.key + "')");
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      const std::filesystem::path shown = lock_file_;
      lock_file_.clear();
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
    if (fstat(fd, &held) == 0 && stat(lock_file_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock_fd_ = fd;
      lock_identity_ = file_identity(lock_file_);
      const std::string pid = std::to_string(getpid()) + "\n";
      if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The process id is only shown to a refused run.
      }
      remove_stale();
      return;
    }
    close(fd);  // removed by the run that held it: take the new one
  }
  throw RunError("cannot take the lock file " + lock_file_.string(), kOutputFailed);
}

void OutputFiles::remove_stale() const {
  // Temporary and scratch names of this output name: .<file>.<pid>.tmp|sef|spf
  // with <file> one of the run's outputs, left by a run that was killed.
  std::string escaped;
  for (char c : name_) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  const std::regex pattern("\\." + escaped + "(\\.afu|\\.op2|\\.exc\\.afu|_[0-9]+\\.svg|_[0-9]+\\.csv)\\.([0-9]+)\\.(tmp|sef|spf)");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
    const std::string file = entry.path().filename().string();
    std::smatch m;
    if (!std::regex_match(file, m, pattern)) continue;
    if (process_alive(std::strtol(m[2].str().c_str(), nullptr, 10))) continue;
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

std::vector<std::filesystem::path> OutputFiles::commit() {
  std::vector<std::filesystem::path> written;
  for (const Output& o : outputs_) {
    std::error_code error;
    if (std::filesystem::exists(o.temporary, error)) {
      std::filesystem::rename(o.temporary, o.final, error);
      if (error) throw RunError("cannot put " + o.final.string() + " in place: " + error.message(), kOutputFailed);
      written.push_back(o.final);
    } else {
      // Not written by this run: the earlier run's file must not pass for its result.
      std::filesystem::remove(o.final, error);
    }
  }
  committed_ = true;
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
  const std::filesystem::path shown = final_name(*largest);
  // A file-size limit: the largest file of the run has reached it.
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

}  // namespace vorsk::run
