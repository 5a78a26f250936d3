// The record of the results: takes the results a commit puts in place, and
// the record found in the output folder; gives the record's text and file,
// what it lists, and whether a file at a result's name is that result.
#include "results_record.hpp"

#include <climits>

#include "files.hpp"

namespace vorsk::run {
namespace {

constexpr std::string_view kRecordHeader = "vorsk-run results 2\n";
constexpr std::string_view kFirstRecordHeader = "vorsk-run results 1\n";

}  // namespace

std::string record_text(const std::vector<WrittenFile>& files) {
  std::string text(kRecordHeader);
  for (const WrittenFile& f : files) {
    text += f.content ? content_text(*f.content) : std::to_string(f.size) + " -";
    text += ' ' + std::to_string(f.seconds) + ' ' + std::to_string(f.nanoseconds) + ' ' + std::to_string(f.inode) + ' ';
    text += f.file;
    text += '\0';
  }
  return text;
}

RecordReader::RecordReader(std::string_view name, std::function<bool(std::string_view)> kept)
    : name_(name), kept_(std::move(kept)) {}

bool RecordReader::take(std::string_view entry, EntryEnd end) {
  if (failed_) return false;
  failed_ = true;  // until the entry is read
  if (!started_) {
    first_version_ = take_prefix(entry, kFirstRecordHeader);
    if (!first_version_ && !take_prefix(entry, kRecordHeader)) return false;
    started_ = true;
  }
  if (end == EntryEnd::tail) {
    // Every entry ended by its NUL.
    if (!entry.empty()) return false;
    whole_ = true;
    failed_ = false;
    return true;
  }
  WrittenFile f;
  std::string_view hashed = entry;
  if (Content c; !first_version_ && read_content(hashed, c)) {
    f.size = c.size;
    f.content = c;
    entry = hashed;
  } else if (!read_number(entry, f.size) || (!first_version_ && !take_prefix(entry, " -"))) {
    return false;
  }
  if (!take_prefix(entry, " ") || !read_number(entry, f.seconds) || !take_prefix(entry, " ") ||
      !read_number(entry, f.nanoseconds) || !take_prefix(entry, " ") || !read_number(entry, f.inode) ||
      !take_prefix(entry, " "))
    return false;
  failed_ = false;
  // A name cut is longer than any result's.
  if (end == EntryEnd::nul && is_result_of(entry, name_) && (!kept_ || kept_(entry)) && listed_.emplace(entry).second) {
    f.file = entry;
    files_.push_back(std::move(f));
  }
  return true;
}

std::optional<std::vector<WrittenFile>> RecordReader::files() {
  if (failed_ || !whole_) return std::nullopt;
  return std::move(files_);
}

std::optional<std::vector<WrittenFile>> parse_record(std::string_view text, std::string_view name) {
  RecordReader reader(name);
  split_entries(text, [&](std::string_view entry, EntryEnd end) { return reader.take(entry, end); });
  return reader.files();
}

std::uint64_t largest_record(std::string_view name) {
  // "<size> <hash> <seconds> <nanoseconds> <inode> <name>_<record>.svg\0"
  // for the function output, the excitation functions, the contour output,
  // and a plot and a CSV file of each record a run can have.
  const std::uint64_t results = 3 + 2 * std::uint64_t{INT_MAX};
  const std::uint64_t longest =
      20 + 1 + 32 + 1 + 20 + 1 + 20 + 1 + 20 + 1 + name.size() + std::string_view("_2147483647.svg").size() + 1;
  return kRecordHeader.size() + results * longest;
}

WrittenFile written_file(std::string file, const std::optional<Content>& put, const struct stat& s) {
  return {std::move(file), put, s.st_mtim.tv_sec, s.st_mtim.tv_nsec, static_cast<std::uint64_t>(s.st_ino),
          static_cast<std::uint64_t>(s.st_size)};
}

std::optional<Content> write_record(const std::filesystem::path& temporary, const std::vector<WrittenFile>& files) {
  const std::string text = record_text(files);
  if (!write_whole(temporary, text, false)) return std::nullopt;
  return content_of_text(text);
}

namespace {

// The longest entry of a record kept whole by its reader: a result's name
// is at most NAME_MAX bytes long, its numbers 20 digits.
constexpr size_t kLongestRecordEntry = 1024;

// Reads the record `record` of `name` into `recorded`, keeping the results
// `kept` says.
void read_into(Recorded& recorded, const std::filesystem::path& record, std::string_view name,
               const std::function<bool(std::string_view)>& kept, const std::atomic<int>* cancel) {
  RecordReader reader(name, kept);
  const FileText read = read_entries(record, largest_record(name), kLongestRecordEntry, cancel,
                                     [&](std::string_view entry, EntryEnd end) { return reader.take(entry, end); });
  if (read.refused != FileText::Refused::none) {
    recorded.unreadable = "is " + why_unread(read);
    return;
  }
  std::optional<std::vector<WrittenFile>> files = reader.files();
  if (!files) {
    recorded.unreadable = "is not a record of this program";
    return;
  }
  for (WrittenFile& f : *files) {
    std::string listed = f.file;
    recorded.files.try_emplace(std::move(listed), std::move(f));
  }
}

}  // namespace

std::optional<std::vector<WrittenFile>> read_record_file(const std::filesystem::path& record, std::string_view name,
                                                         const std::function<bool(std::string_view file)>& kept,
                                                         const std::atomic<int>* cancel) {
  RecordReader reader(name, kept);
  const FileText read = read_entries(record, largest_record(name), kLongestRecordEntry, cancel,
                                     [&](std::string_view entry, EntryEnd end) { return reader.take(entry, end); });
  if (read.refused != FileText::Refused::none) return std::nullopt;
  return reader.files();
}

Recorded read_record(const std::filesystem::path& dir, std::string_view name, std::unordered_set<std::string> held,
                     const std::atomic<int>* cancel) {
  Recorded recorded;
  const std::filesystem::path record = dir / record_name(name);
  if (!is_present(record)) return recorded;
  // Only the results at whose names the folder holds a file are judged.
  recorded.looked_up = std::move(held);
  read_into(recorded, record, name, [&](std::string_view file) { return recorded.looked_up.count(std::string(file)) > 0; },
            cancel);
  return recorded;
}

std::string why_not_recorded(const std::filesystem::path& file, const Recorded& recorded, std::string_view name,
                             const std::function<void()>& heed, const struct stat* look) {
  const std::string filename = file.filename().string();
  auto listed = recorded.files.find(filename);
  if (listed == recorded.files.end() && recorded.unreadable.empty() && !recorded.looked_up.count(filename) &&
      (look != nullptr || is_present(file))) {
    // A file that came since the record was read: looked up in it now.
    Recorded one;
    read_into(one, file.parent_path() / record_name(name), name,
              [&](std::string_view listed_file) { return listed_file == filename; }, nullptr);
    recorded.looked_up.insert(filename);
    if (!one.files.empty()) recorded.files.insert(*one.files.begin());
    listed = recorded.files.find(filename);
  }
  if (listed == recorded.files.end()) {
    if (!recorded.unreadable.empty())
      return "not written by this program as far as it can tell: its record " + record_name(name) + " " +
             recorded.unreadable;
    return "not written by this program (its record " + record_name(name) + " does not list it)";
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

}  // namespace vorsk::run
