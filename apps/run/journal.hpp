// The names of an output name's files, and the two files the program keeps
// about them in the output folder: the journal of a commit and the record of
// the results it wrote. Both are read as anything found on disk may be
// (crafted, truncated, huge): every name is matched by a plain scan bounded
// by its length, and nothing is sized by what a file claims.
// Self-contained (no other part of the program) so that it can be fuzzed alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorsk::run {

// Whether `file` is a name of the result set of output name `name`:
// <name>.afu, <name>.exc.afu, <name>.op2, <name>_<n>.svg, <name>_<n>.csv
// (n a number without leading zeros). A name longer than the system's
// longest file name is none. No output name ends in ".exc", so no two
// names share a result, nor a temporary, scratch or backup name.
bool is_result_of(std::string_view file, std::string_view name);

// The record of the results of output name `name`: .<name>.results.
std::string record_name(std::string_view name);

// Whether `file` is one of the files of output name `name` that a commit puts
// in place: a result or the record.
bool is_committed_name(std::string_view file, std::string_view name);

// The process id of a journal of output name `name` (.<name>.<pid>.commit);
// empty when `file` is none.
std::string_view journal_pid(std::string_view file, std::string_view name);

// A temporary, scratch or backup name of output name `name`:
// .<file>.<pid>.tmp|sef|spf|old with <file> a name a commit puts in place, or
// the temporary of a journal, .<name>.<pid>.commit.tmp.
struct StaleName {
  std::string_view pid;
  std::string_view kind;  // "tmp", "sef", "spf", "old" or "commit.tmp"
};
std::optional<StaleName> stale_name(std::string_view file, std::string_view name);

// What a file holds, as the program knows its own files: its size and a
// 128-bit hash of its bytes (XXH3). A copy of a file is the same content; a
// file whose bytes changed is another.
struct Content {
  std::uint64_t size = 0;
  std::uint64_t high = 0, low = 0;
  bool operator==(const Content&) const = default;
};

// One record of a journal: a name the commit changes, whether an earlier
// file was there (then kept under its backup name until the commit is
// done), and the content of the file the commit puts there (none: the
// commit empties the name, an earlier result it does not write again).
struct JournalEntry {
  bool earlier = false;
  std::optional<Content> put;
  std::string file;
  bool operator==(const JournalEntry&) const = default;
};
struct Journal {
  std::vector<JournalEntry> entries;  // the names of the output name (is_committed_name)
  std::vector<std::string> ignored;   // any other name the journal lists
};
// A journal's text: a first line "vorsk-run journal 2", then records
// "b<size> <hash> <file>\0" (the commit puts a file of that content in place
// of an earlier one it keeps), "n<size> <hash> <file>\0" (in place of none) or
// "r<file>\0" (it removes the earlier file, kept), <hash> 32 hexadecimal
// digits; last "e<count of the records>\0", which only a whole journal has.
// nullopt for a text that is none (empty, cut short, of another shape or
// version, or listing a name of the output name twice). `heed` is called
// before each record (a cancel throws from it).
std::optional<Journal> parse_journal(std::string_view text, std::string_view name,
                                     const std::function<void()>& heed = {});
// The text of a journal of `entries`.
std::string journal_text(const std::vector<JournalEntry>& entries);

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

}  // namespace vorsk::run
