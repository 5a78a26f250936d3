// The names of an output name's files, and the journal of a commit that the
// program keeps about them in the output folder (the record of the results
// is results_record.hpp's). A journal is read as anything found on disk may
// be (crafted, truncated, huge): every name is matched by a plain scan
// bounded by its length, and nothing is sized by what a file claims.
// Self-contained (no other part of the program) so that it can be fuzzed alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

// A run names every file it makes in the output folder (its temporaries,
// its journal, its backups, an earlier file it keeps aside) by its tag,
// <pid>-r<16 hexadecimal digits>: its process id and 64 bits drawn at random
// when it starts, so that no two runs of a folder share one, where process
// ids repeat too (in a container every run is process 1). Earlier builds
// named journals and backups by the process id or <pid>-<k>, temporaries by
// the process id alone: those names are still read.
// The hexadecimal digits of a tag's random part.
inline constexpr size_t kTagRandomDigits = 16;
// The largest process id the system gives (its limit): 7 digits.
inline constexpr std::uint64_t kLargestPid = 4194304;
// The tag of process `pid` whose random part is `bits`.
inline std::string tag_of(std::uint64_t pid, std::uint64_t bits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string random(kTagRandomDigits, '0');
  for (size_t i = kTagRandomDigits; i-- > 0; bits >>= 4) random[i] = kDigits[bits & 15];
  return std::to_string(pid) + "-r" + random;
}
// The process id of a tag.
std::string_view pid_of_tag(std::string_view tag);
// Whether `tag` is a tag of this build's form (<pid>-r<16 hexadecimal digits>).
bool is_random_tag(std::string_view tag);
// The tag the temporaries of the run of tag `tag` carry: the tag itself,
// but the process id of an earlier build's tag.
std::string_view temporaries_tag(std::string_view tag);

// The tag of a journal of output name `name` (.<name>.<tag>.commit); empty
// when `file` is none.
std::string_view journal_tag(std::string_view file, std::string_view name);

// A temporary, scratch or backup name of output name `name`:
// .<file>.<tag>.tmp|sef|spf|old with <file> a name a commit puts in place,
// or the temporary of a journal, .<name>.<tag>.commit.tmp.
struct StaleName {
  std::string_view tag;   // of an earlier build's temporary, the process id
  std::string_view kind;  // "tmp", "sef", "spf", "old" or "commit.tmp"
  std::string_view file;  // <file> (of a journal's temporary: the output name)
};
std::optional<StaleName> stale_name(std::string_view file, std::string_view name);

// The temporary name of `file` (a name in the output folder) in the run of
// tag `tag`: .<file>.<tag>.tmp, hidden, beside it (so that the rename into
// place replaces the file at once).
std::string temporary_name(std::string_view file, std::string_view tag);
// The backup name an earlier file is linked to while the commit of tag
// `tag` puts the outputs in place: .<file>.<tag>.old.
std::string backup_name(std::string_view file, std::string_view tag);
// The journal of the commit of tag `tag` of output name `name`:
// .<name>.<tag>.commit, written whole under .<name>.<tag>.commit.tmp first.
std::string journal_name(std::string_view name, std::string_view tag);

// What a file holds, as the program knows its own files: its size and a
// 128-bit hash of its bytes (XXH3). A copy of a file is the same content; a
// file whose bytes changed is another.
struct Content {
  std::uint64_t size = 0;
  std::uint64_t high = 0, low = 0;
  bool operator==(const Content&) const = default;
};

// The text of a content as journals and records write it, "<size> <hash>"
// (<hash> 32 hexadecimal digits); read_content takes one off the front of
// `text` (false: there is none).
std::string content_text(const Content& c);
bool read_content(std::string_view& text, Content& c);
// The fields of the entries of journals and records: `prefix` taken off the
// front of `text`, a decimal number read off it (false: there is none).
bool take_prefix(std::string_view& text, std::string_view prefix);
bool read_number(std::string_view& text, std::uint64_t& value);
bool read_number(std::string_view& text, std::int64_t& value);

// One record of a journal: a name the commit changes, whether an earlier
// file was there (then under its backup name too until the commit is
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
  std::vector<std::string> ignored;   // any other name the journal lists, the first kShownIgnored bytes of them
  std::uint64_t more_ignored = 0;     // and how many more
};
// The bytes of the names a journal lists that are no names of its output
// name, kept to be shown (a name longer is shown by its start).
constexpr size_t kShownIgnored = size_t{1} << 16;
// A journal's text: a first line "vorsk-run journal 2", then records
// "b<size> <hash> <file>\0" (the commit puts a file of that content in place
// of an earlier one it backs up), "n<size> <hash> <file>\0" (in place of none) or
// "r<file>\0" (it removes the earlier file, backed up), <hash> 32 hexadecimal
// digits; last "e<count of the records>\0", which only a whole journal has.
// nullopt for a text that is none (empty, cut short, of another shape or
// version, or listing a name of the output name twice). `heed` is called
// before each record (a cancel throws from it).
std::optional<Journal> parse_journal(std::string_view text, std::string_view name,
                                     const std::function<void()>& heed = {});
// The most bytes of a journal this program writes for output name `name`:
// one record for each name a commit can change (every result a run can
// have, and the record), each of the longest form.
std::uint64_t largest_journal(std::string_view name);

// How an entry of a journal or of a record (entries ended by a NUL byte)
// comes to its reader: whole, cut (longer than the reader keeps: its start
// alone) or the tail after the last NUL (last; empty in a whole text).
enum class EntryEnd { nul, cut, tail };
// Gives each entry of `text` to `take`, as a file read in blocks gives them
// (none cut), then its tail; stops where `take` returns false.
void split_entries(std::string_view text, const std::function<bool(std::string_view, EntryEnd)>& take);

// A journal read entry by entry, as parse_journal reads its text: from a
// file of any size, in memory bounded by what it keeps. `kept` tells which
// names of the output name it keeps (every one where it is empty): a name
// it does not keep (one the folder holds neither at its name nor as a
// backup) is read, checked and left. A name kept twice makes it no journal.
class JournalReader {
 public:
  JournalReader(std::string_view name, std::function<bool(std::string_view file)> kept = {},
                std::function<void()> heed = {});
  // Takes the next entry; false once the text is known to be no journal.
  bool take(std::string_view entry, EntryEnd end);
  // The journal, once its tail was taken; nullopt for none.
  std::optional<Journal> journal();

 private:
  std::string name_;
  std::function<bool(std::string_view)> kept_;
  std::function<void()> heed_;
  Journal journal_;
  std::unordered_set<std::string> listed_;
  std::uint64_t records_ = 0;
  size_t shown_ = 0;  // bytes of the ignored names kept
  bool started_ = false, ended_ = false, whole_ = false, failed_ = false;
};
// The text of a journal of `entries`.
std::string journal_text(const std::vector<JournalEntry>& entries);

}  // namespace vorsk::run
