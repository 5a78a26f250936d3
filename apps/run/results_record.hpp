// The record of the results of an output name (.<name>.results beside them):
// the results the last commit of the name put in place, each with its
// content, which tells a result of the program, unchanged since, from any
// other file at its name. Its format, its writing, its reading (as anything
// found on disk may be: crafted, truncated, huge) and the judging of a file
// by it.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "journal.hpp"

namespace vorsk::run {

// A result as the record keeps it: its content when the commit put it in
// place, and where and when it was (a first look that needs no reading: a
// file still of that inode, time and size is taken as unchanged).
struct WrittenFile {
  std::string file;
  std::optional<Content> content;  // none in a record of the first version
  std::int64_t seconds = 0;        // modification time
  std::int64_t nanoseconds = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  bool operator==(const WrittenFile&) const = default;
};
// The record's text: a first line "vorsk-run results 2", then for each file
// "<size> <hash> <seconds> <nanoseconds> <inode> <file>\0" (a file without
// content: "<size> - <seconds> ...").
std::string record_text(const std::vector<WrittenFile>& files);
// The files a record's text lists that are results of `name` (a name
// listed again counts once, as first listed); nullopt for a text that is no
// record (then it lists nothing). A record of the first
// version ("vorsk-run results 1", entries "<size> <seconds> <nanoseconds>
// <inode> <file>\0") lists its files without their content.
std::optional<std::vector<WrittenFile>> parse_record(std::string_view text, std::string_view name);
// The most bytes of a record this program writes for output name `name`:
// every result a run can have, each of the longest form.
std::uint64_t largest_record(std::string_view name);

// A record read entry by entry, as parse_record reads its text: from a file
// of any size, in memory bounded by what it keeps. `kept` tells which
// results it keeps (every one where it is empty); the first listing of a
// name counts.
class RecordReader {
 public:
  explicit RecordReader(std::string_view name, std::function<bool(std::string_view file)> kept = {});
  // Takes the next entry; false once the text is known to be no record.
  bool take(std::string_view entry, EntryEnd end);
  // The results kept, once the tail was taken; nullopt for a text that is
  // no record.
  std::optional<std::vector<WrittenFile>> files();

 private:
  std::string name_;
  std::function<bool(std::string_view)> kept_;
  std::vector<WrittenFile> files_;
  std::unordered_set<std::string> listed_;
  bool started_ = false, first_version_ = false, whole_ = false, failed_ = false;
};

// A result put in place as the record lists it: `file` its name, `put` its
// content, `s` the status of the file (a rename keeps its size, time and
// inode).
WrittenFile written_file(std::string file, const std::optional<Content>& put, const struct stat& s);
// Writes the record of `files` to `temporary`, put on disk by a later sync
// of the file system (the commit's): the content of the record, nullopt
// when it cannot be written.
std::optional<Content> write_record(const std::filesystem::path& temporary, const std::vector<WrittenFile>& files);

// The results the record of output name `name` in `dir` lists, by file name
// (nothing when it cannot be read, and then why): those of `held`, the
// results of the name at whose names a listing of the folder the caller
// made found a file (a record may list far more than the folder holds; a
// file that comes at a result's name later is looked up in the record when
// it is judged). The folder is not listed again here.
struct Recorded {
  // The results kept, and the names looked up in the record (grown as
  // files come).
  mutable std::unordered_map<std::string, WrittenFile> files;
  mutable std::unordered_set<std::string> looked_up;
  std::string unreadable;  // "": read, or there is none
};
Recorded read_record(const std::filesystem::path& dir, std::string_view name, std::unordered_set<std::string> held,
                     const std::atomic<int>* cancel = nullptr);
// The results a record file of `name` lists (the record, or a backup of it),
// each kept where `kept` says; nullopt for a file that cannot be read or is
// no record.
std::optional<std::vector<WrittenFile>> read_record_file(const std::filesystem::path& record, std::string_view name,
                                                         const std::function<bool(std::string_view file)>& kept,
                                                         const std::atomic<int>* cancel = nullptr);

// Why the existing file `file` is not one of the `recorded` results of
// output name `name` as listed ("": it is, unchanged since the program put
// it in place). `heed` as content_of's; `look` the file's lstat when it was
// taken already.
std::string why_not_recorded(const std::filesystem::path& file, const Recorded& recorded, std::string_view name,
                             const std::function<void()>& heed = {}, const struct stat* look = nullptr);

}  // namespace vorsk::run
