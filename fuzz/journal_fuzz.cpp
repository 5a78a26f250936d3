// libFuzzer target: the reader of vorsk-run's journals and records of
// results. An input is "<output name>\0<text>" (an input without a NUL in
// its first 64 bytes is a text of output name "r"); the text is read as a
// journal and as a record, and as a file name. Every call must answer
// without crashing, recursing over a name's length or reserving what the
// text claims, and what it reads must be a name of the output name and
// written back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "journal.hpp"
#include "results_record.hpp"

using namespace vorsk::run;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view name = "r";
  if (const size_t end = input.substr(0, 64).find('\0'); end != std::string_view::npos && end > 0) {
    name = input.substr(0, end);
    input.remove_prefix(end + 1);
  }

  if (const auto journal = parse_journal(input, name)) {
    for (const JournalEntry& e : journal->entries)
      if (!is_committed_name(e.file, name)) std::abort();
    const auto again = parse_journal(journal_text(journal->entries), name);
    if (!again || again->entries != journal->entries) std::abort();
  }
  if (const auto files = parse_record(input, name)) {
    for (const WrittenFile& f : *files)
      if (!is_result_of(f.file, name)) std::abort();
    if (parse_record(record_text(*files), name) != files) std::abort();
  }
  // The text as a name in the output folder.
  const bool result = is_result_of(input, name);
  if (result && !is_committed_name(input, name)) std::abort();
  if (const std::string_view tag = journal_tag(input, name); !tag.empty()) {
    if (result || journal_name(name, tag) != input || pid_of_tag(tag).empty()) std::abort();
  }
  if (const auto stale = stale_name(input, name); stale && (stale->tag.empty() || stale->file.empty())) std::abort();
  if (const auto stale = stale_name(input, name); stale && stale->kind == "old" &&
                                                  backup_name(stale->file, stale->tag) != input)
    std::abort();
  return 0;
}
