// The record of the results: takes the results a commit puts in place, and
// the record found in the output folder; gives the record's text and file,
// what it lists, and whether a file at a result's name is that result.
#include "results_record.hpp"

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

std::optional<std::vector<WrittenFile>> parse_record(std::string_view text, std::string_view name) {
  const bool first = take_prefix(text, kFirstRecordHeader);
  if ((!first && !take_prefix(text, kRecordHeader)) || (!text.empty() && text.back() != '\0')) return std::nullopt;
  std::vector<WrittenFile> files;
  while (!text.empty()) {
    const size_t end = text.find('\0');
    std::string_view entry = text.substr(0, end);
    text.remove_prefix(end + 1);
    WrittenFile f;
    std::string_view hashed = entry;
    if (Content c; !first && read_content(hashed, c)) {
      f.size = c.size;
      f.content = c;
      entry = hashed;
    } else if (!read_number(entry, f.size) || (!first && !take_prefix(entry, " -"))) {
      return std::nullopt;
    }
    if (!take_prefix(entry, " ") || !read_number(entry, f.seconds) || !take_prefix(entry, " ") ||
        !read_number(entry, f.nanoseconds) || !take_prefix(entry, " ") || !read_number(entry, f.inode) ||
        !take_prefix(entry, " "))
      return std::nullopt;
    if (!is_result_of(entry, name)) continue;
    f.file = entry;
    files.push_back(std::move(f));
  }
  return files;
}

WrittenFile written_file(std::string file, const std::optional<Content>& put, const struct stat& s) {
  return {std::move(file), put, s.st_mtim.tv_sec, s.st_mtim.tv_nsec, static_cast<std::uint64_t>(s.st_ino),
          static_cast<std::uint64_t>(s.st_size)};
}

std::optional<Content> write_record(const std::filesystem::path& temporary, const std::vector<WrittenFile>& files) {
  const std::string text = record_text(files);
  if (!write_synced(temporary, text)) return std::nullopt;
  return content_of_text(text);
}

Recorded read_record(const std::filesystem::path& dir, std::string_view name, const std::atomic<int>* cancel) {
  Recorded recorded;
  const std::filesystem::path record = dir / record_name(name);
  if (!is_present(record)) return recorded;
  std::string why;
  const std::optional<std::string> text = read_journal(record, why, cancel);
  if (!text) {
    recorded.unreadable = "is " + why;
    return recorded;
  }
  std::optional<std::vector<WrittenFile>> files = parse_record(*text, name);
  if (!files) {
    recorded.unreadable = "is not a record of this program";
    return recorded;
  }
  for (WrittenFile& f : *files) {
    std::string listed = f.file;
    recorded.files.try_emplace(std::move(listed), std::move(f));  // the first listing of a name
  }
  return recorded;
}

std::string why_not_recorded(const std::filesystem::path& file, const Recorded& recorded, std::string_view name) {
  const auto listed = recorded.files.find(file.filename().string());
  if (listed == recorded.files.end()) {
    if (!recorded.unreadable.empty())
      return "not written by this program as far as it can tell: its record " + record_name(name) + " " +
             recorded.unreadable;
    return "not written by this program (its record " + record_name(name) + " does not list it)";
  }
  const WrittenFile& f = listed->second;
  struct stat s {};
  if (::lstat(file.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || static_cast<std::uint64_t>(s.st_size) != f.size)
    return "changed since this program wrote it";
  // The first look: the file the commit put in place, untouched since.
  if (s.st_mtim.tv_sec == f.seconds && s.st_mtim.tv_nsec == f.nanoseconds && static_cast<std::uint64_t>(s.st_ino) == f.inode)
    return "";
  // Else its bytes: a copy of the file is the same result.
  if (f.content && holds(file, *f.content)) return "";
  return "changed since this program wrote it";
}

}  // namespace vorsk::run
