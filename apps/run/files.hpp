// What the outputs, the undo, the record of the results and the installation
// folder do with files, each written once: a file descriptor, what a file
// holds, a small file read without following a link, a file written and
// put on disk, a lock taken on a file its name still names, the identity of
// a file, and the sweep of what killed runs left in a folder.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal.hpp"

namespace vorsk::run {

// Says `what` on standard error as a warning of the program.
void warn(const std::string& what);

// The character at the start of a (non-empty) text as a terminal of UTF-8
// takes it: its length in bytes (1 for a byte of no UTF-8 sequence, which
// such a terminal shows as no character), and whether it is a control
// character: C0 (below 0x20), DEL, or C1 (U+0080 to U+009F).
struct Character {
  size_t length = 1;
  bool control = false;
};
Character first_character(std::string_view text);
// Whether `text` holds a control character (first_character).
bool has_control_character(std::string_view text);

// A name read from a file (a journal, a record) as a message shows it: each
// byte of a control character escaped (\n, \t, \r, else \xNN), and so is a
// backslash (\\), so that no name moves the cursor or colours the terminal,
// and the name shown is the name's bytes.
std::string shown_name(std::string_view name);

// A file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// What a regular file holds (its size and the hash of its bytes); nullopt
// for anything else (absent, a link, a folder, unreadable). `heed` is called
// before each block read (a cancel throws from it).
std::optional<Content> content_of(const std::filesystem::path& file, const std::function<void()>& heed = {});
// What a text written as a file holds.
Content content_of_text(std::string_view text);
// Whether the name holds a regular file of `content` (`heed` as content_of's).
bool holds(const std::filesystem::path& file, const Content& content, const std::function<void()>& heed = {});

// A small file read whole: its bytes, or why they are not read.
struct FileText {
  enum class Refused { none, link, unreadable, not_regular, too_large };
  std::string text;
  Refused refused = Refused::none;
  std::uint64_t size = 0;  // the file's size (of a file too large too)
  std::uint64_t links = 0;
};
// The bytes of the regular file open as `fd`, read from its start, when it
// holds at most `most` of them. A read interrupted by a signal is made
// again, unless `cancel` is set (then the file is unreadable).
FileText read_file_text(int fd, std::uint64_t most, const std::atomic<int>* cancel = nullptr);
// The same of the file `name` in the folder open as `folder` (AT_FDCWD: a
// path), opened without following a link and without waiting: a FIFO, a
// device or a link is none.
FileText read_file_text(int folder, const std::filesystem::path& name, std::uint64_t most,
                        const std::atomic<int>* cancel = nullptr);

// Reads the file `file` of entries ended by NUL bytes (a journal, the
// record of the results) in blocks, opened as read_file_text opens a file
// and refused as it refuses one (too_large: more than `most` bytes): `take`
// gets each entry (one longer than `longest` bytes by its start, cut) and
// last the tail, as split_entries gives them, until it returns false. The
// result holds no text. Memory: a block and `longest` bytes.
FileText read_entries(const std::filesystem::path& file, std::uint64_t most, size_t longest,
                      const std::atomic<int>* cancel,
                      const std::function<bool(std::string_view entry, EntryEnd end)>& take);
// Why a journal or the record of the results was not read, as read_entries
// refused it ("a symbolic link", ...; "" for none).
std::string why_unread(const FileText& f);

// Removes what the name holds (a leftover, a link: never what a link leads
// to), but a folder; false (errno set) where something stays there.
bool remove_name(const std::filesystem::path& file);
// A new file at the name, open to write: what the name held removed
// (remove_name), the file then created exclusively, so that nothing is ever
// written through a link a user put there; -1 (errno set) where it cannot.
int create_new(const std::filesystem::path& file, mode_t mode = 0644);
// Writes `text` to a new file (create_new), put on disk with `sync` (else by
// a later sync of the file system); false when it cannot.
bool write_whole(const std::filesystem::path& file, std::string_view text, bool sync);
// Puts a folder's names (a rename, a new file) on disk; false with errno
// when it cannot.
bool sync_folder(const std::filesystem::path& dir);
// Puts the bytes of every file written in the folder's file system on disk
// (one call for thousands of files, where a sync of each file costs one
// write of the file system's log each); false with errno when it cannot.
bool sync_file_system(const std::filesystem::path& dir);

// Calls `each(k)` for every k below `count`, on a few threads where there
// are many: where the file system discards the blocks it frees, each
// removal (or rename over a file) waits for the disk. `each` throws nothing
// and writes only what is its k's (a slot of its own); all calls are done
// on return.
void in_parallel(size_t count, const std::function<void(size_t k)>& each);
// Removes the files `files` (unlink: never a folder) in_parallel; gives the
// errno of each removal, 0 where it was removed.
std::vector<int> remove_files(const std::vector<std::filesystem::path>& files);

// An exclusive lock (flock) taken on the file open as `fd`, opened at
// `name`: `refused` the errno of flock (0: held), `named` whether `name`
// still names that file once the lock is asked for (a file its holder
// removed or replaced before letting it go is no lock: open the name again).
struct NamedLock {
  int refused = 0;
  bool named = false;
};
NamedLock lock_named(int fd, const std::filesystem::path& name, bool wait);

// The identity of an existing file: its device and inode.
std::string identity_of_stat(const struct stat& s);
// What names one file: its device and inode when it exists (hard links and
// symbolic links followed), else its resolved path; empty when neither can
// be told (such a name matches nothing).
std::string file_identity(const std::filesystem::path& file);
// Whether two names lead to one file, links followed (file_identity).
bool same_target(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether two names are two links of one file, no symbolic link followed.
bool hard_linked(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether the name holds anything (a link, a folder).
bool is_present(const std::filesystem::path& file);
// Whether the name holds something other than a folder.
bool is_file_not_folder(const std::filesystem::path& file);

// The sweep of what killed runs left in `folder`: its names, listed whole
// first (so that what `visit` removes does not disturb the listing), each
// given to `visit`; false when a cancel (`cancel` set) stopped it before a
// name (the rest is left for the next run).
bool sweep(const std::filesystem::path& folder, const std::atomic<int>& cancel,
           const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace vorsk::run
