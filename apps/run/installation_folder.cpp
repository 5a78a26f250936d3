// The installation folder of a run: takes PMRX_BASE_DIR and the temporary
// folder of the environment; gives the folder the library's toolkit looks
// for, made and marked for the run, and removes those that killed runs left.
#include "installation_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "files.hpp"
#include "progress.hpp"

namespace vorsk::run {
namespace {

constexpr const char* kMark = "made-by-vorsk-run";
// The mark is written under this name and renamed to kMark once whole.
constexpr const char* kMarkBeingWritten = "made-by-vorsk-run.new";
constexpr const char* kMarkText = "installation folder of a run of vorsk-run\n";

// The mark whole or not at all: written under another name, then renamed.
void write_mark(int folder) {
  const int mark = openat(folder, kMarkBeingWritten, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (mark < 0) return;
  const size_t size = std::strlen(kMarkText);
  const bool written = write(mark, kMarkText, size) == static_cast<ssize_t>(size);
  if (close(mark) == 0 && written) renameat(folder, kMarkBeingWritten, folder, kMark);
}

// Removes the mark a run began to write in a folder (held by `fd`): a file
// of that name holding the start of the mark's text, nothing else.
void remove_mark_being_written(int fd) {
  const std::string_view mark = kMarkText;
  const FileText f = read_file_text(fd, kMarkBeingWritten, mark.size());
  if (f.refused == FileText::Refused::none && mark.starts_with(f.text)) unlinkat(fd, kMarkBeingWritten, 0);
}

// Removes what a run put in its folder (held by `fd`), the mark last, and
// the folder; false when anything else is there (then the folder keeps its mark).
bool remove_made(const std::filesystem::path& folder, int fd) {
  std::error_code error;
  remove_mark_being_written(fd);
  std::filesystem::remove(folder / "pmstructures", error);  // only when empty
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().filename() != kMark) return false;
  if (error) return false;
  std::filesystem::remove(folder / kMark, error);
  return std::filesystem::remove(folder, error);  // only when empty
}

// Whether a folder (held by `fd`) holds the mark of the program.
bool is_marked(int fd) {
  const std::string_view mark = kMarkText;
  const FileText f = read_file_text(fd, kMark, mark.size());
  return f.refused == FileText::Refused::none && f.text == mark;
}

// Whether a name has the shape of the folders made: vorsk-run-<digits>-XXXXXX.
bool has_made_shape(const std::string& name) {
  const size_t dash = name.rfind('-');
  const auto alphanumeric = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  return name.size() == dash + 7 && dash > 10 &&
         name.find_first_not_of("0123456789", 10) == dash &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1, name.end(), alphanumeric);
}

// The installation folders of runs that ended without removing theirs;
// false when a cancel stopped it (the rest is left for the next run).
bool remove_left(const std::filesystem::path& temporary) {
  size_t left = 0;  // folders of such a name left as they are; the first, and why
  std::string example, example_why;
  const bool swept = sweep(temporary, ProgressBar::cancel, [&](const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    if (name.rfind("vorsk-run-", 0) != 0) return;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // A folder locked is a live run's. One of the shape made but unmarked
    // goes only when it holds nothing but an empty pmstructures and a mark
    // not yet whole.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      const char* why = nullptr;
      if (is_marked(fd)) {
        if (!remove_made(folder, fd))
          why = "is an installation folder a run left, but holds files the program did not put there";
      } else {
        if (has_made_shape(name)) {
          remove_mark_being_written(fd);
          std::filesystem::remove(folder / "pmstructures", ignored);  // only when empty
          std::filesystem::remove(folder, ignored);                   // only when empty
        }
        if (std::filesystem::exists(std::filesystem::symlink_status(folder, ignored)))
          why = "is named like an installation folder of a run but has no mark of the program";
      }
      if (why != nullptr && left++ == 0) {
        example = folder.string();
        example_why = why;
      }
    }
    close(fd);
  });
  if (!swept) return false;
  if (left == 1) warn(example + " " + example_why + ": left as it is");
  if (left > 1)
    warn(std::to_string(left) + " folders in " + temporary.string() +
         " are named like installation folders of runs but are not the program's to remove: left as "
         "they are; one of them, " + example + ", " + example_why);
  return true;
}

}  // namespace

InstallationFolder::InstallationFolder() {
  if (std::getenv("PMRX_BASE_DIR") != nullptr) return;
  // The variable temp_directory_path takes the folder from (none: the system's).
  const char* variable = nullptr;
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
    if (variable == nullptr && std::getenv(name) != nullptr) variable = name;
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  const std::string value = variable != nullptr ? std::getenv(variable) : "";
  std::string why;
  if (error) {
    why = variable != nullptr && value.empty()               ? "is empty"
          : error == std::errc::no_such_file_or_directory ? "does not exist"
          : error == std::errc::not_a_directory           ? "is not a folder"
                                                          : error.message();
  } else if (const int failed = make_in(temporary); failed != 0) {
    why = "cannot hold a new folder (" + std::string(std::strerror(failed)) + ")";
  }
  if (!cleared_ || why.empty()) return;
  const std::string named = variable == nullptr ? std::string(P_tmpdir)
                            : value.empty()     ? variable
                                                : std::string(variable) + " (" + value + ")";
  const std::filesystem::path system = P_tmpdir;
  if (variable != nullptr && (error || temporary != system)) {
    const int failed = make_in(system);
    if (!cleared_) return;
    if (failed == 0) {
      warn(named + " " + why + ": the installation folder of the run is made in " + system.string());
      return;
    }
    why += ", and " + system.string() + " cannot hold one either (" + std::strerror(failed) + ")";
  }
  refused_ = "no installation folder of the run can be made: " + named + " " + why;
}

InstallationFolder::~InstallationFolder() { release(); }

int InstallationFolder::make_in(const std::filesystem::path& temporary) {
  if (!remove_left(temporary)) {
    cleared_ = false;
    return 0;
  }
  for (int attempt = 0; attempt < 4 && held_ < 0; ++attempt) {
    std::string folder = (temporary / ("vorsk-run-" + std::to_string(getpid()) + "-XXXXXX")).string();
    if (mkdtemp(folder.data()) == nullptr) return errno;
    held_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held_ < 0) continue;
    // Where folders cannot be locked no run removes another's. One removed
    // (empty) by another run between its making and its lock: made again.
    if (!lock_named(held_, folder, true).named) {
      close(held_);
      held_ = -1;
      continue;
    }
    made_ = folder;
  }
  if (held_ < 0) return EAGAIN;
  std::error_code error;
  if (!std::filesystem::create_directory(made_ / "pmstructures", error)) {
    release();
    return error ? error.value() : EEXIST;
  }
  write_mark(held_);
  setenv("PMRX_BASE_DIR", made_.c_str(), 1);
  return 0;
}

void InstallationFolder::release() {
  if (!made_.empty()) remove_made(made_, held_);
  if (held_ >= 0) close(held_);
  made_.clear();
  held_ = -1;
}

}  // namespace vorsk::run
