// The names and the journal: takes the names and the texts found in an
// output folder; gives which of them are an output name's files, and the
// journal of a commit read or written.
#include "journal.hpp"

#include <climits>
#include <charconv>

namespace vorsk::run {
namespace {

constexpr std::string_view kJournalHeader = "vorsk-run journal 2\n";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

bool take_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

// The count of digits at the end of `text`.
size_t digits_at_end(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && is_digit(text[text.size() - 1 - digits])) ++digits;
  return digits;
}

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// The length of the tag of this build's form at the end of `text`
// (<pid>-r<16 hexadecimal digits>; 0 for none).
size_t random_tag_at_end(std::string_view text) {
  const size_t random = kTagRandomDigits + 2;
  if (text.size() <= random) return 0;
  const std::string_view end = text.substr(text.size() - random);
  if (!end.starts_with("-r")) return 0;
  for (char c : end.substr(2))
    if (!is_hex_digit(c)) return 0;
  const size_t pid = digits_at_end(text.substr(0, text.size() - random));
  return pid == 0 ? 0 : pid + random;
}

// Takes ".<digits>" off the end of `text` (with `tagged`, a tag:
// ".<digits>", ".<digits>-<digits>" or ".<digits>-r<16 hexadecimal
// digits>"): what follows the dot, empty when there is none.
std::string_view take_number_suffix(std::string_view& text, bool tagged = false) {
  size_t length = tagged ? random_tag_at_end(text) : 0;
  if (length == 0) length = digits_at_end(text);
  if (length == 0) return {};
  if (tagged && length < text.size() && text[text.size() - 1 - length] == '-') {
    const size_t pid = digits_at_end(text.substr(0, text.size() - 1 - length));
    if (pid > 0) length += 1 + pid;
  }
  if (length + 1 > text.size() || text[text.size() - 1 - length] != '.') return {};
  const std::string_view number = text.substr(text.size() - length);
  text.remove_suffix(length + 1);
  return number;
}

template <typename T>
bool read_decimal(std::string_view& text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

// A number of 16 hexadecimal digits.
bool read_hex(std::string_view& text, std::uint64_t& value) {
  if (text.size() < 16) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + 16, value, 16);
  if (error != std::errc() || end != text.data() + 16) return false;
  text.remove_prefix(16);
  return true;
}

std::string hex_of(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (size_t i = 16; i-- > 0; value >>= 4) text[i] = kDigits[value & 15];
  return text;
}

}  // namespace

bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool read_number(std::string_view& text, std::uint64_t& value) { return read_decimal(text, value); }
bool read_number(std::string_view& text, std::int64_t& value) { return read_decimal(text, value); }

std::string content_text(const Content& c) { return std::to_string(c.size) + ' ' + hex_of(c.high) + hex_of(c.low); }

bool read_content(std::string_view& text, Content& c) {
  return read_number(text, c.size) && take_prefix(text, " ") && read_hex(text, c.high) && read_hex(text, c.low);
}

bool is_result_of(std::string_view file, std::string_view name) {
  if (file.size() > static_cast<size_t>(NAME_MAX) || name.empty() || !take_prefix(file, name)) return false;
  if (file == ".afu" || file == ".exc.afu" || file == ".op2") return true;
  if (!take_prefix(file, "_") || !(take_suffix(file, ".svg") || take_suffix(file, ".csv"))) return false;
  return all_digits(file) && file.front() != '0';
}

std::string record_name(std::string_view name) {
  std::string file = ".";
  file += name;
  file += ".results";
  return file;
}

bool is_committed_name(std::string_view file, std::string_view name) {
  return is_result_of(file, name) || (file.size() <= static_cast<size_t>(NAME_MAX) && file == record_name(name));
}

std::string_view pid_of_tag(std::string_view tag) { return tag.substr(0, tag.find('-')); }

bool is_random_tag(std::string_view tag) { return random_tag_at_end(tag) == tag.size() && !tag.empty(); }

std::string_view temporaries_tag(std::string_view tag) { return is_random_tag(tag) ? tag : pid_of_tag(tag); }

std::string_view journal_tag(std::string_view file, std::string_view name) {
  if (file.size() > static_cast<size_t>(NAME_MAX) || name.empty() || !take_prefix(file, ".") ||
      !take_prefix(file, name) || !take_suffix(file, ".commit"))
    return {};
  const std::string_view tag = take_number_suffix(file, true);
  return file.empty() ? tag : std::string_view();
}

std::optional<StaleName> stale_name(std::string_view file, std::string_view name) {
  if (file.size() > static_cast<size_t>(NAME_MAX) || name.empty() || !take_prefix(file, ".")) return std::nullopt;
  // The temporary of a journal.
  if (std::string_view rest = file; take_suffix(rest, ".commit.tmp")) {
    const std::string_view tag = take_number_suffix(rest, true);
    if (!tag.empty() && rest == name) return StaleName{tag, "commit.tmp", rest};
  }
  for (const std::string_view kind : {"tmp", "sef", "spf", "old"}) {
    std::string_view rest = file;
    if (!take_suffix(rest, kind) || !take_suffix(rest, ".")) continue;
    const std::string_view tag = take_number_suffix(rest, true);
    if (!tag.empty() && is_committed_name(rest, name)) return StaleName{tag, kind, rest};
  }
  return std::nullopt;
}

namespace {
// ".<file>.<tag>.<suffix>": a hidden name beside `file` of one run.
std::string hidden_name(std::string_view file, std::string_view tag, std::string_view suffix) {
  std::string name = ".";
  name += file;
  name += '.';
  name += tag;
  name += '.';
  name += suffix;
  return name;
}
}  // namespace

std::string temporary_name(std::string_view file, std::string_view tag) { return hidden_name(file, tag, "tmp"); }

std::string backup_name(std::string_view file, std::string_view tag) { return hidden_name(file, tag, "old"); }

std::string journal_name(std::string_view name, std::string_view tag) { return hidden_name(name, tag, "commit"); }

void split_entries(std::string_view text, const std::function<bool(std::string_view, EntryEnd)>& take) {
  for (size_t end; (end = text.find('\0')) != std::string_view::npos; text.remove_prefix(end + 1))
    if (!take(text.substr(0, end), EntryEnd::nul)) return;
  take(text, EntryEnd::tail);
}

JournalReader::JournalReader(std::string_view name, std::function<bool(std::string_view)> kept,
                             std::function<void()> heed)
    : name_(name), kept_(std::move(kept)), heed_(std::move(heed)) {}

bool JournalReader::take(std::string_view record, EntryEnd end) {
  if (failed_) return false;
  failed_ = true;  // until the entry is read
  if (!started_) {
    // The first line, and at least one record ended by its NUL.
    if (!take_prefix(record, kJournalHeader) || (end == EntryEnd::tail && record.empty())) return false;
    started_ = true;
  }
  if (end == EntryEnd::tail) {
    // Nothing after the end's NUL.
    if (!record.empty() || !ended_) return false;
    whole_ = true;
    failed_ = false;
    return true;
  }
  if (heed_) heed_();
  if (ended_ || record.empty()) return false;
  const char kind = record.front();
  record.remove_prefix(1);
  if (kind == 'e') {
    // The end: the count of the records before it, and nothing after.
    std::uint64_t count = 0;
    if (end != EntryEnd::nul || !read_number(record, count) || !record.empty() || count != records_) return false;
    ended_ = true;
    failed_ = false;
    return true;
  }
  JournalEntry entry;
  entry.earlier = kind != 'n';
  if (kind == 'b' || kind == 'n') {
    Content c;
    if (!read_content(record, c) || !take_prefix(record, " ")) return false;
    entry.put = c;
  } else if (kind != 'r') {
    return false;
  }
  if (record.empty()) return false;
  ++records_;
  if (end == EntryEnd::nul && is_committed_name(record, name_)) {
    if (!kept_ || kept_(record)) {
      // A commit lists each name once: a name listed again is no journal
      // of it (nor a reason to look at the file twice).
      if (!listed_.emplace(record).second) return false;
      entry.file = record;
      journal_.entries.push_back(std::move(entry));
    }
  } else if (shown_ < kShownIgnored) {
    // A name cut is shown by its start.
    std::string shown(record.substr(0, kShownIgnored - shown_));
    if (end == EntryEnd::cut || shown.size() < record.size()) shown += "...";
    shown_ += shown.size();
    journal_.ignored.push_back(std::move(shown));
  } else {
    ++journal_.more_ignored;
  }
  failed_ = false;
  return true;
}

std::optional<Journal> JournalReader::journal() {
  if (failed_ || !whole_) return std::nullopt;
  return std::move(journal_);
}

std::optional<Journal> parse_journal(std::string_view text, std::string_view name, const std::function<void()>& heed) {
  JournalReader reader(name, {}, heed);
  split_entries(text, [&](std::string_view entry, EntryEnd end) { return reader.take(entry, end); });
  return reader.journal();
}

std::uint64_t largest_journal(std::string_view name) {
  // The longest record, "b<size> <hash> <name>_<record>.svg\0", for every
  // result (the function output, the excitation functions, the contour
  // output, and a plot and a CSV file of each record a run can have) and the
  // record of the results; the first line and the end.
  const std::uint64_t names = 3 + 2 * std::uint64_t{INT_MAX} + 1;
  const std::uint64_t longest = 1 + 20 + 1 + 32 + 1 + name.size() + std::string_view("_2147483647.svg").size() + 1;
  return kJournalHeader.size() + names * longest + 1 + 20 + 1;
}

std::string journal_text(const std::vector<JournalEntry>& entries) {
  std::string text(kJournalHeader);
  for (const JournalEntry& e : entries) {
    if (e.put) {
      text += e.earlier ? 'b' : 'n';
      text += content_text(*e.put);
      text += ' ';
    } else {
      text += 'r';
    }
    text += e.file;
    text += '\0';
  }
  text += 'e';
  text += std::to_string(entries.size());
  text += '\0';
  return text;
}

}  // namespace vorsk::run
