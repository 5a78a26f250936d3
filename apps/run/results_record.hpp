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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
// The files a record's text lists that are results of `name`; nullopt for a
// text that is no record (then it lists nothing). A record of the first
// version ("vorsk-run results 1", entries "<size> <seconds> <nanoseconds>
// <inode> <file>\0") lists its files without their content.
std::optional<std::vector<WrittenFile>> parse_record(std::string_view text, std::string_view name);

// A result put in place as the record lists it: `file` its name, `put` its
// content, `s` the status of the file (a rename keeps its size, time and
// inode).
WrittenFile written_file(std::string file, const std::optional<Content>& put, const struct stat& s);
// Writes the record of `files` to `temporary` and puts it on disk: the
// content of the record, nullopt when it cannot be written.
std::optional<Content> write_record(const std::filesystem::path& temporary, const std::vector<WrittenFile>& files);

// The results the record of output name `name` in `dir` lists, by file name
// (nothing when it cannot be read, and then why).
struct Recorded {
  std::unordered_map<std::string, WrittenFile> files;
  std::string unreadable;  // "": read, or there is none
};
Recorded read_record(const std::filesystem::path& dir, std::string_view name, const std::atomic<int>* cancel = nullptr);

// Why the existing file `file` is not one of the `recorded` results of
// output name `name` as listed ("": it is, unchanged since the program put
// it in place).
std::string why_not_recorded(const std::filesystem::path& file, const Recorded& recorded, std::string_view name);

}  // namespace vorsk::run
