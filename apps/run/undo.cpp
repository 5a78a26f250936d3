// The undo: takes a commit's journal (read from a killed run's file, or the
// commit that failed) and the files the run reads; gives the earlier files
// back at their names, or set aside where the name holds another file, and
// says what it did.
#include "undo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <span>
#include <system_error>

#include "files.hpp"
#include "progress.hpp"
#include "results_record.hpp"

namespace vorsk::run {
namespace {

// The most names tried for an earlier file set aside: more than a folder
// holds of them.
constexpr long kMostAsideNames = 1L << 24;

// The bytes of a journal's record besides its name: "b<size> <hash> ".
constexpr size_t kLongestRecord = 1 + 20 + 1 + 32 + 1;

// The most commands a warning gives one by one, and the most items a list
// of a message names (the rest are counted).
constexpr size_t kMostCommandsShown = 20;

// A file name as a shell reads it: in single quotes. Every name in the
// commands the messages give is quoted by it alone. None holds a control
// character (output.name refuses them, and each name a command gives is one
// of the output name's), so that each command stays on its line.
std::string quoted(const std::string& name) {
  std::string text = "'";
  for (char c : name) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The end of a message that gives shell commands: the folder they run in,
// shown as shown_name shows a name, then `lines`, each on a line of its own
// (indented), the last thing the message says.
std::string commands_in(const std::filesystem::path& dir, const std::vector<std::string>& lines) {
  std::string text = " in the output folder " + shown_name(dir.string()) + ":";
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// A list a message gives: its first kMostCommandsShown items named, the rest
// counted, by kind where they have one ("<item>, <item> and <n> more (<n>
// <kind>, ...)").
class ShortList {
 public:
  void add(const std::string& item, const std::string& kind = "") {
    if (named_ < kMostCommandsShown) {
      named_text_ += (named_text_.empty() ? "" : ", ") + item;
      ++named_;
      return;
    }
    ++more_;
    if (kind.empty()) return;
    const auto k = std::find_if(kinds_.begin(), kinds_.end(), [&](const auto& c) { return c.first == kind; });
    if (k == kinds_.end())
      kinds_.emplace_back(kind, 1);
    else
      ++k->second;
  }
  std::string text() const {
    if (more_ == 0) return named_text_;
    std::string counted;
    for (const auto& [kind, count] : kinds_) counted += (counted.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
    return named_text_ + " and " + std::to_string(more_) + " more" + (counted.empty() ? "" : " (" + counted + ")");
  }
  size_t size() const { return named_ + more_; }

 private:
  std::string named_text_;
  size_t named_ = 0, more_ = 0;
  std::vector<std::pair<std::string, size_t>> kinds_;  // of the items counted, in the order first met
};

// Where an earlier file was kept aside: `name`, or where `failed` (why the
// file could be neither linked nor moved there) the first free name; `moved`
// where it was moved there (links cannot be made), not linked.
struct Aside {
  std::string name;
  std::string failed;
  bool moved = false;
};

// The `k`th name (from 1) an earlier file of `file` is kept aside under:
// <stem>.earlier-<tag>[-<k>]<extension>, <tag> the commit's.
std::string aside_name(const std::string& file, const std::string& tag, long k) {
  const size_t dot = file.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
  std::string aside = stem + ".earlier-" + tag;
  if (k > 1) {
    aside += '-';
    aside += std::to_string(k);
  }
  return aside + extension;
}

// Links the backup of an earlier file that cannot be put back to a name of
// its own beside it, <stem>.earlier-<tag>[-<k>]<extension>, which no run
// removes or replaces: the first such name that holds nothing, however many
// are taken. The backup stays (a second name of it), but where links cannot
// be made: then it is moved there.
Aside link_aside(const std::filesystem::path& dir, const std::string& file, const std::string& tag,
                 const std::filesystem::path& backup) {
  for (long k = 1; k <= kMostAsideNames; ++k) {
    const std::string aside = aside_name(file, tag, k);
    const std::filesystem::path at = dir / aside;
    // A second link never replaces a file; where links cannot be made, a
    // rename to a name that holds nothing.
    if (::link(backup.c_str(), at.c_str()) == 0) return {aside, "", false};
    if (errno == EEXIST || is_present(at)) {
      // Set there by an undo that ended before it removed the backup.
      if (hard_linked(at, backup)) return {aside, "", false};
      continue;
    }
    if (::rename(backup.c_str(), at.c_str()) == 0) return {aside, "", true};
    return {aside, std::generic_category().message(errno)};
  }
  return {"", "every name of that form is taken"};
}

// Sets the backup of an earlier file aside (link_aside), its backup name
// removed once it is linked.
Aside set_aside(const std::filesystem::path& dir, const std::string& file, const std::string& tag,
                const std::filesystem::path& backup) {
  const Aside aside = link_aside(dir, file, tag, backup);
  if (aside.failed.empty() && !aside.moved) ::unlink(backup.c_str());
  return aside;
}

// Commands that remove the results the record at its name lists that the
// earlier record `earlier` (a backup of it) does not, where that record is
// a later run's: each only while the file is still as the record lists it
// (its inode and size; its content is checked now), so that the earlier
// files put back leave the earlier set whole. None where the record at its
// name is the earlier one, or either cannot be read.
std::vector<std::string> later_only_removals(const std::filesystem::path& dir, const std::string& name,
                                             const std::filesystem::path& earlier) {
  const std::filesystem::path record = dir / record_name(name);
  if (!is_file_not_folder(record) || hard_linked(record, earlier)) return {};
  const auto later = read_record_file(
      record, name, [&](std::string_view file) { return is_present(dir / file); }, &ProgressBar::cancel);
  if (!later) return {};
  std::set<std::string, std::less<>> listed;
  for (const WrittenFile& w : *later) listed.insert(w.file);
  const auto before = read_record_file(
      earlier, name, [&](std::string_view file) { return listed.count(file) != 0; }, &ProgressBar::cancel);
  if (!before) return {};
  for (const WrittenFile& w : *before) listed.erase(w.file);
  std::vector<std::string> removals;
  for (const WrittenFile& w : *later) {
    if (!listed.count(w.file)) continue;
    const std::filesystem::path at = dir / w.file;
    struct stat s {};
    if (::lstat(at.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || static_cast<std::uint64_t>(s.st_ino) != w.inode ||
        static_cast<std::uint64_t>(s.st_size) != w.size || !w.content || !holds(at, *w.content))
      continue;
    removals.push_back("find " + quoted("./" + w.file) + " -prune -type f -inum " + std::to_string(w.inode) +
                       " -size " + std::to_string(w.size) + "c -exec rm -- {} + 2>/dev/null");
  }
  return removals;
}

}  // namespace

std::string still_backed_up(const std::filesystem::path& backup) {
  return ": its earlier file is still " + backup.filename().string();
}

namespace {

// Whether the name holds a folder (no symbolic link followed).
bool is_folder(const std::filesystem::path& file) { return is_present(file) && !is_file_not_folder(file); }

// Whether a name a journal lists is the record of the results
// (.<name>.results), not a result.
bool is_record_file(const std::string& file) {
  return file.size() > 9 && file.front() == '.' && file.ends_with(".results");
}

// The contents the earlier record of a commit lists (entries: what its
// journal lists, the record last): the record under its backup name until
// the undo comes to it, else at its name; none where the entries do not
// list the record or it cannot be read.
std::map<std::string, Content, std::less<>> earlier_contents(const std::filesystem::path& dir,
                                                              const std::vector<JournalEntry>& entries,
                                                              const std::string& tag) {
  std::map<std::string, Content, std::less<>> contents;
  const auto record =
      std::find_if(entries.begin(), entries.end(), [](const JournalEntry& e) { return is_record_file(e.file); });
  if (record == entries.end()) return contents;
  const std::string name = record->file.substr(1, record->file.size() - 9);
  std::filesystem::path earlier = dir / backup_name(record->file, tag);
  if (!is_file_not_folder(earlier)) earlier = dir / record->file;
  const auto listed = read_record_file(earlier, name, [](std::string_view) { return true; }, &ProgressBar::cancel);
  if (listed)
    for (const WrittenFile& w : *listed)
      if (w.content) contents.emplace(w.file, *w.content);
  return contents;
}

// What an undo undoes: the commit of a killed run, its files at their names
// (the earlier files put back), or one over which a later commit stands (its
// files stay, the earlier files are kept aside).
enum class Over { killed_run, later_commit };

// What the undo does at a name its journal lists.
enum class Act { none, drop_backup, put_back, set_aside, folder, remove, leave };

// The undo at one name: decided, then made (a rename or a removal), then
// said.
struct Step {
  Act act = Act::none;
  std::filesystem::path final, backup;
  std::string why;   // why the file at the name is left as it is
  std::string held;  // what the backup name holds, as Rollback::what_backup_holds says it
  bool reached = false, said = false;
  int error = 0;  // of the rename or removal
};

// The undo of the names a journal lists, a run of them at a time: the step
// at each name decided, the steps made together, then said in the
// entries' order.
class Rollback {
 public:
  Rollback(const std::filesystem::path& dir, const std::vector<JournalEntry>& entries, const std::string& tag,
           const std::vector<InputFile>& inputs, Over over)
      : dir_(dir), entries_(entries), tag_(tag), inputs_(inputs), over_(over) {}

  // The steps at the names of `run`, `heed` called before each with what
  // the undo did so far.
  std::vector<Step> decide(std::span<const JournalEntry> run, const std::function<void(const std::string&)>& heed) {
    std::vector<Step> steps;
    steps.reserve(run.size());
    for (const JournalEntry& e : run) {
      if (heed) heed(back_.done);
      steps.push_back(decide(e));
    }
    return steps;
  }

  // Makes the renames and removals of the steps not yet reached, in_parallel
  // (where the file system discards the blocks it frees, each waits for the
  // disk); with `heeded`, none once the run is cancelled.
  static void make(std::vector<Step>& steps, bool heeded) {
    in_parallel(steps.size(), [&](size_t i) {
      Step& step = steps[i];
      if (step.reached || (heeded && ProgressBar::cancel.load() != 0)) return;
      step.reached = true;
      if (step.act == Act::drop_backup) ::unlink(step.backup.c_str());
      if (step.act == Act::put_back && ::rename(step.backup.c_str(), step.final.c_str()) != 0) step.error = errno;
      if (step.act == Act::remove && ::unlink(step.final.c_str()) != 0) step.error = errno;
    });
  }

  // Says each step reached and not said yet, in the entries' order (setting
  // aside what cannot be put back as it says it); false where a step was not
  // reached (a cancel stopped it).
  bool say(std::span<const JournalEntry> run, std::vector<Step>& steps) {
    bool all = true;
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& step = steps[i];
      if (!step.reached) {
        all = false;
        continue;
      }
      if (step.said) continue;
      step.said = true;
      say(run[i], step);
    }
    return all;
  }

  const RolledBack& result() const { return back_; }

 private:
  // What the undo does at the name of `e`.
  Step decide(const JournalEntry& e) {
    Step step;
    step.final = dir_ / e.file;
    step.backup = dir_ / backup_name(e.file, tag_);
    const std::filesystem::path& final = step.final;
    const std::filesystem::path& backup = step.backup;
    // A folder at the backup name is no earlier file: the commit backs up
    // no folder.
    const bool folder = e.earlier && is_folder(backup);
    const bool backed_up = e.earlier && !folder && is_present(backup);
    // What is at the name: nothing, the file the commit put there, the
    // earlier file itself (the commit had not come to the name), or another.
    const bool present = is_present(final);
    if (backed_up && present && hard_linked(final, backup)) {
      step.act = Act::drop_backup;
      return step;
    }
    // A file this run reads stays at its name, whatever put it there.
    const auto read =
        std::find_if(inputs_.begin(), inputs_.end(), [&](const InputFile& i) { return same_target(final, i.file); });
    const bool reads = read != inputs_.end();
    if (reads)
      step.why = "a file this run reads, key '" + read->key + "'";
    else if (over_ == Over::killed_run)
      step.why = "not the file that run put there";
    else
      step.why = present ? "the later run's" : "none in the later run's results";
    if (over_ == Over::later_commit) {
      // The later commit's files stay; each earlier file backed up is kept
      // aside, and the earlier record, which lists files no longer at their
      // names, goes.
      if (backed_up) {
        step.act = is_record_file(e.file) ? Act::drop_backup : Act::set_aside;
        step.held = what_backup_holds(backup, e.file);
      } else if (folder) {
        step.act = Act::folder;
      }
      return step;
    }
    // A file the killed run put there: of the content its journal names,
    // and not still under its temporary name (then the commit had not come
    // to this name, and the file there is another of that content).
    const bool put_there = !reads && present && e.put &&
                           !is_present(dir_ / temporary_name(e.file, temporaries_tag(tag_))) && holds(final, *e.put);
    if (backed_up) {
      step.act = !reads && (!present || put_there) ? Act::put_back : Act::set_aside;
      // A symbolic link or a file of other names at the backup name is
      // said as what it is, never as the earlier file put back.
      step.held = what_backup_holds(backup, e.file);
    } else if (folder)
      step.act = Act::folder;
    else if (e.earlier)
      // No backup: the commit had not come to this name (or an undo put the
      // earlier file back), and what is there stays, whatever it holds.
      step.act = Act::none;
    else if (put_there)
      step.act = Act::remove;
    else if (present)
      step.act = Act::leave;
    return step;
  }

  // What a backup name holds, as the undo says it: "" for the earlier file,
  // as the commit keeps it (a file of one name, or of other names too that
  // holds what the earlier record lists); else a symbolic link, or a file of
  // other names too (a second name of another file), said as what it is.
  std::string what_backup_holds(const std::filesystem::path& backup, const std::string& file) {
    struct stat s {};
    if (::lstat(backup.c_str(), &s) != 0) return "";
    if (S_ISLNK(s.st_mode)) return "the symbolic link at " + backup.filename().string();
    if (s.st_nlink < 2 || is_record_file(file)) return "";
    if (!earlier_) earlier_ = earlier_contents(dir_, entries_, tag_);
    if (const auto listed = earlier_->find(file); listed != earlier_->end() && holds(backup, listed->second)) return "";
    return "the file at " + backup.filename().string() + " (a file of " + std::to_string(s.st_nlink) +
           " names, which no record shows as the earlier file)";
  }

  // Says what the step at the name of `e` did; what it left is held for the
  // next run (an earlier file that cannot be set aside is set aside here).
  void say(const JournalEntry& e, const Step& step) {
    const std::filesystem::path& backup = step.backup;
    switch (step.act) {
      case Act::put_back:
        if (step.error == 0) {
          if (step.held.empty())
            note(e.file + " put back", "put back");
          else
            note(step.held + " moved to " + e.file, "moved from backup names");
          return;
        }
        // Left under its backup name, with the journal, for the next run
        // to put back.
        note(e.file + " not put back (" + std::generic_category().message(step.error) + ")" + still_backed_up(backup),
             "not put back");
        back_.held.push_back(e);
        back_.backups.push_back({backup, tag_, e.file});
        return;
      case Act::set_aside: {
        const Aside aside = set_aside(dir_, e.file, tag_, backup);
        const std::string earlier_file = step.held.empty() ? "its earlier file" : step.held;
        if (aside.failed.empty()) {
          note(e.file + " left as it is (" + step.why + "), " + earlier_file + " kept as " + aside.name,
               "left as they are, what their backup names held kept aside");
          return;
        }
        note(e.file + " left as it is (" + step.why + "); " + earlier_file + " could not be kept aside (" +
                 aside.failed + ") and is still " + backup.filename().string(),
             "left as they are, what their backup names held still there");
        // Set aside by the next run: listed without the content the killed
        // run put there, which the file at the name is not.
        back_.held.push_back({true, std::nullopt, e.file});
        back_.backups.push_back({backup, tag_, aside.name.empty() ? e.file + ".earlier" : aside.name});
        return;
      }
      case Act::folder:
        note(e.file + " left as it is (" + backup.filename().string() +
                 " is a folder, which this program never keeps as an earlier file: left as it is too)",
             "left as they are (folders at their backup names)");
        return;
      case Act::remove:
        if (step.error == 0) {
          note(e.file + " removed", "removed");
        } else if (step.error != ENOENT) {
          // Kept in the journal, which shows the file as the program's until
          // it is gone.
          note(e.file + " not removed (" + std::generic_category().message(step.error) + ")", "not removed");
          back_.held.push_back(e);
        }
        return;
      case Act::leave:
        note(e.file + " left as it is (" + step.why + ")", "left as they are");
        return;
      case Act::none:
      case Act::drop_backup:
        return;
    }
  }

  // What it did, named file by file for the first few, the rest counted.
  void note(const std::string& what, const std::string& kind) {
    done_.add(what, kind);
    back_.done = done_.text();
  }

  const std::filesystem::path& dir_;
  const std::vector<JournalEntry>& entries_;
  const std::string& tag_;
  const std::vector<InputFile>& inputs_;
  const Over over_;
  RolledBack back_;
  ShortList done_;
  std::optional<std::map<std::string, Content, std::less<>>> earlier_;  // read once, where needed
};

}  // namespace

namespace {

// Undoes the names `undo` acts on (its entries), a run of them at a time:
// the steps decided, made together, then said in the entries' order.
RolledBack undo_steps(Rollback& undo, const std::vector<JournalEntry>& entries,
                      const std::function<void(const std::string& done)>& heed) {
  constexpr size_t kRun = 4096;
  for (size_t first = 0; first < entries.size(); first += kRun) {
    const std::span<const JournalEntry> run(entries.data() + first, std::min(kRun, entries.size() - first));
    std::vector<Step> steps = undo.decide(run, heed);
    Rollback::make(steps, static_cast<bool>(heed));
    // A cancel stops the steps (where `heed` is given): `heed` says what was
    // done (and throws); else the rest are made.
    while (!undo.say(run, steps)) {
      heed(undo.result().done);
      Rollback::make(steps, false);
    }
  }
  return undo.result();
}

// Whether a file `look` (its lstat) is the very file a record lists as
// `listed`: of its inode and size.
bool is_that_file(const struct stat& look, const WrittenFile& listed) {
  return static_cast<std::uint64_t>(look.st_ino) == listed.inode &&
         static_cast<std::uint64_t>(look.st_size) == listed.size;
}

// Whether the file `file` (its lstat `look`) is the one a record lists as
// `listed`: that very file, or a copy of its content.
bool is_listed(const std::filesystem::path& file, const struct stat& look, const WrittenFile& listed) {
  return is_that_file(look, listed) || (listed.content && holds(file, *listed.content));
}

// Whether the record at the name is the one the commit found: it lists each
// earlier file the commit backed up as that file, and no file at a name the
// commit found empty (which only a later commit can have put there). Where
// the record cannot be read, nothing tells of a later commit.
bool is_found_record(const std::filesystem::path& dir, const std::string& name, const std::vector<JournalEntry>& entries,
                     const std::string& tag) {
  std::set<std::string, std::less<>> names;
  for (const JournalEntry& e : entries) names.insert(e.file);
  const auto files = read_record_file(
      dir / record_name(name), name, [&](std::string_view file) { return names.count(file) != 0; },
      &ProgressBar::cancel);
  if (!files) return true;
  std::map<std::string, const WrittenFile*, std::less<>> listed;
  for (const WrittenFile& w : *files) listed.emplace(w.file, &w);
  for (const JournalEntry& e : entries) {
    const auto w = listed.find(e.file);
    struct stat s {};
    if (e.earlier) {
      const std::filesystem::path backup = dir / backup_name(e.file, tag);
      if (::lstat(backup.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || is_record_file(e.file)) continue;
      if (w == listed.end() || !is_listed(backup, s, *w->second)) return false;
    } else if (e.put && w != listed.end()) {
      const std::filesystem::path at = dir / e.file;
      if (::lstat(at.c_str(), &s) == 0 && S_ISREG(s.st_mode) && is_that_file(s, *w->second)) return false;
    }
  }
  return true;
}

// Whether a commit of output name `name` stands over the commit of tag `tag`
// whose journal lists `entries` (an earlier build of the program, which
// knows no journal of this form, commits so): the record at the name is
// neither the one that commit put there (the content its journal gives) nor
// the one it found (under its backup name, or where that commit had not
// backed it up yet or an undo put it back, at the name: is_found_record).
bool later_commit_stands(const std::filesystem::path& dir, const std::string& name,
                         const std::vector<JournalEntry>& entries, const std::string& tag) {
  const std::string record_file = record_name(name);
  const std::filesystem::path record = dir / record_file;
  if (!is_file_not_folder(record)) return false;
  const auto listed =
      std::find_if(entries.begin(), entries.end(), [&](const JournalEntry& e) { return e.file == record_file; });
  if (listed != entries.end()) {
    if (listed->put && holds(record, *listed->put)) return false;
    // The commit found no record: one came since.
    if (!listed->earlier) return true;
  }
  const std::filesystem::path earlier = dir / backup_name(record_file, tag);
  if (is_file_not_folder(earlier)) {
    if (hard_linked(record, earlier)) return false;
    const std::optional<Content> found = content_of(earlier);
    return !found || !holds(record, *found);
  }
  return !is_found_record(dir, name, entries, tag);
}

// The undo of the journal of tag `tag` of output name `name` (its entries):
// where a later commit stands (later_commit_stands), that commit's files
// stay and the earlier files the journal keeps are kept aside; else
// roll_back. `later` says which.
struct JournalUndo {
  RolledBack back;
  bool later = false;
};
JournalUndo undo_journal(const std::filesystem::path& dir, const std::string& name,
                         const std::vector<JournalEntry>& entries, const std::string& tag,
                         const std::vector<InputFile>& inputs,
                         const std::function<void(const std::string& done)>& heed) {
  if (!later_commit_stands(dir, name, entries, tag)) return {roll_back(dir, entries, tag, inputs, heed), false};
  Rollback undo(dir, entries, tag, inputs, Over::later_commit);
  return {undo_steps(undo, entries, heed), true};
}

}  // namespace

RolledBack roll_back(const std::filesystem::path& dir, const std::vector<JournalEntry>& entries, const std::string& tag,
                     const std::vector<InputFile>& inputs,
                     const std::function<void(const std::string& done)>& heed) {
  Rollback undo(dir, entries, tag, inputs, Over::killed_run);
  return undo_steps(undo, entries, heed);
}

Finished finish_undo(const std::filesystem::path& dir, const std::filesystem::path& journal, const RolledBack& back) {
  std::error_code error;
  const std::string named = journal.filename().string();
  if (back.held.empty()) {
    // What was put back on disk before the journal goes: else a power cut
    // could keep the journal's removal and lose the files put back.
    if (!sync_folder(dir))
      return {"; the output folder " + dir.string() + " could not be put on disk (" +
                  std::generic_category().message(errno) + "): its journal " + named +
                  " stays, with nothing left to undo, until a run of the name removes it (a run that puts its results "
                  "in place removes it first)",
              true, ""};
    if (std::filesystem::remove(journal, error) || !error) return {};
    // Undone again by the next run, which finds nothing left to do; a commit
    // of the name removes it before its first rename.
    return {"; its journal " + named + " could not be removed (" + error.message() +
                "): it stays, with nothing left to undo, until a run of the name removes it (a run that puts its "
                "results in place removes it first)",
            true, ""};
  }
  // The journal of what is left, whole on disk before it replaces the
  // journal undone; where it cannot be written, that one stays as it is (and
  // its undo is done again, to the same end).
  std::filesystem::path temporary = journal;
  temporary += ".tmp";
  if (write_whole(temporary, journal_text(back.held), true)) {
    std::filesystem::rename(temporary, journal, error);
    if (!error) sync_folder(dir);
  }
  std::filesystem::remove(temporary, error);
  // What is so now, never what a later run may do.
  const std::string said = "; the journal " + named +
                           " stays, listing what is left to undo, and so do the files it names, until a run of the "
                           "name finishes that undo (a run that puts its results in place does so first)";
  // By hand, only where that leaves the earlier set whole: a file left to
  // remove could be a later run's by then.
  const bool removals = std::any_of(back.held.begin(), back.held.end(), [](const JournalEntry& e) { return !e.earlier; });
  std::string commands;
  if (!removals && !back.backups.empty())
    commands = "; to put them back by hand before that," + how_to_put_back(dir, journal, back.backups, named);
  return {said, true, commands};
}

std::string how_to_put_back(const std::filesystem::path& dir, const std::filesystem::path& journal,
                            const std::vector<LeftBackup>& backups, const std::string& guard,
                            const std::vector<std::string>& removals) {
  std::vector<const LeftBackup*> sorted;
  for (const LeftBackup& b : backups) sorted.push_back(&b);
  std::sort(sorted.begin(), sorted.end(), [](const LeftBackup* a, const LeftBackup* b) { return a->file < b->file; });
  // One chain: the journal goes only once every file is where it goes, and
  // a step that fails leaves the rest as it is, the journal standing for it.
  std::vector<std::string> steps;
  for (size_t k = 0; k < sorted.size() && k < kMostCommandsShown; ++k) {
    // A backup that is the file at its name (the commit had not come to
    // it) is a second name of it: removed while it is.
    const std::string backup = quoted(sorted[k]->file.filename().string());
    const std::string& of = sorted[k]->of;
    struct stat s {};
    if (hard_linked(sorted[k]->file, dir / of))
      steps.push_back("{ ! [ " + backup + " -ef " + quoted(of) + " ] || rm -- " + backup + "; }");
    else if (::lstat((dir / of).c_str(), &s) != 0)
      // The name holds nothing: a link never replaces what comes there since.
      steps.push_back("ln -- " + backup + " " + quoted(of) + " && rm -- " + backup);
    else
      // Over the file at the name now (the killed run's) only while it is
      // that file: never over another that comes there since.
      steps.push_back("find " + quoted("./" + of) + " -prune -type f -inum " + std::to_string(s.st_ino) + " -size " +
                      std::to_string(s.st_size) + "c -exec mv -- " + backup + " {} + && [ ! -e " + backup + " ]");
  }
  // Past the backups given one by one, the journal stays: the rest are put
  // back by hand the same way, or by the next run of the name.
  const bool all = sorted.size() <= kMostCommandsShown;
  std::vector<std::string> last;  // after the chain: the removals, then the journal's
  if (all) {
    last = removals;
    last.push_back("rm -- " + quoted(journal.filename().string()));
  }
  const std::string in = guard.empty() ? "" : "  ";
  std::vector<std::string> lines;
  if (!guard.empty()) lines.push_back("if [ -e " + quoted(guard) + " ]; then");
  for (size_t k = 0; k < steps.size(); ++k)
    lines.push_back(in + steps[k] + (k + 1 < steps.size() || !last.empty() ? " &&" : ""));
  if (last.size() == 1) {
    lines.push_back(in + last.front());
  } else if (!last.empty()) {
    lines.push_back(in + "{");
    for (const std::string& step : last) lines.push_back(in + "  " + step);
    lines.push_back(in + "}");
  }
  if (!guard.empty()) lines.push_back("fi");
  const std::string more =
      all ? "" : " here the first " + std::to_string(kMostCommandsShown) + " of " + std::to_string(sorted.size()) +
                     " (the others the same way, then the journal " + journal.filename().string() + "),";
  return more + commands_in(dir, lines);
}

std::string how_to_keep_or_remove(const std::filesystem::path& dir, const std::filesystem::path& journal,
                                  const std::vector<LeftBackup>& backups, const std::string& tag) {
  std::vector<const LeftBackup*> sorted;
  for (const LeftBackup& b : backups) sorted.push_back(&b);
  std::sort(sorted.begin(), sorted.end(), [](const LeftBackup* a, const LeftBackup* b) { return a->file < b->file; });
  // Keeping them is one chain (the journal goes once every one is kept);
  // removing them, one command each.
  std::vector<std::string> keep, remove;
  std::set<std::string> taken;  // the names given so far
  for (size_t k = 0; k < sorted.size() && k < kMostCommandsShown; ++k) {
    const std::string backup = quoted(sorted[k]->file.filename().string());
    // A second name of the file at its name: removed either way, while it is.
    if (hard_linked(sorted[k]->file, dir / sorted[k]->of)) {
      const std::string second = "{ ! [ " + backup + " -ef " + quoted(sorted[k]->of) + " ] || rm -- " + backup + "; }";
      keep.push_back(second + " &&");
      remove.push_back(second);
      continue;
    }
    // The first name of the undo's form that holds nothing.
    std::string aside;
    for (long n = 1; n <= kMostAsideNames; ++n) {
      aside = aside_name(sorted[k]->of, tag, n);
      if (!is_present(dir / aside) && taken.insert(aside).second) break;
    }
    const std::string& named = aside;
    // A link never replaces a file that comes at that name since.
    keep.push_back("ln -- " + backup + " " + quoted(named) + " && rm -- " + backup + " &&");
    remove.push_back("rm -- " + backup);
  }
  // Past the backups given one by one, the journal stays: the rest are
  // kept or removed by hand the same way.
  const bool all = sorted.size() <= kMostCommandsShown;
  if (all) {
    const std::string journal_gone = "rm -- " + quoted(journal.filename().string());
    keep.push_back(journal_gone);
    remove.push_back(journal_gone);
  } else if (!keep.empty()) {
    keep.back().resize(keep.back().size() - 3);  // no " &&" after the last
  }
  std::vector<std::string> lines = keep;
  lines.push_back("# or, to remove them instead:");
  lines.insert(lines.end(), remove.begin(), remove.end());
  const std::string more =
      all ? "" : " here the first " + std::to_string(kMostCommandsShown) + " of " + std::to_string(sorted.size()) +
                     " (the others the same way, then the journal " + journal.filename().string() + "),";
  return " to keep them (or, after the comment, to remove them)," + more + commands_in(dir, lines);
}

Undone undo_killed_commits(const std::filesystem::path& dir, const std::string& name,
                           const std::vector<LeftJournal>& journals, const std::vector<LeftBackup>& backups,
                           const std::vector<InputFile>& inputs,
                           const std::function<void(const std::string& changed)>& heed) {
  Undone undone;
  // Before a journal's first file, its undo has changed nothing.
  const std::string nothing;
  const std::function<void()> heed_unchanged = [&] { heed(nothing); };
  for (const LeftJournal& left : journals) {
    heed_unchanged();
    const std::string& tag = left.tag;
    const std::string pid(pid_of_tag(tag));
    const std::filesystem::path& path = left.file;
    // Read whole before anything is undone; kept of it, the names the undo
    // acts on: those that hold a file, or whose earlier file is backed up.
    JournalReader reader(
        name,
        [&](std::string_view file) { return is_present(dir / file) || is_present(dir / backup_name(file, tag)); },
        heed_unchanged);
    const FileText read = read_entries(path, largest_journal(name), kShownIgnored + kLongestRecord, &ProgressBar::cancel,
                                       [&](std::string_view entry, EntryEnd end) { return reader.take(entry, end); });
    std::string why = read.refused != FileText::Refused::none ? why_unread(read)
                                                                : "empty, cut short, or not a journal of this program";
    const std::optional<Journal> journal = read.refused == FileText::Refused::none ? reader.journal() : std::nullopt;
    if (!journal) {
      undone.staying.insert(tag);
      undone.journals.push_back({left, false, {}});
      // A folder at a backup name is no earlier file: no command puts it
      // anywhere.
      std::vector<LeftBackup> kept;
      ShortList folders;
      for (const LeftBackup& b : backups) {
        if (b.tag != tag) continue;
        if (!is_folder(b.file))
          kept.push_back(b);
        else
          folders.add(shown_name(b.file.filename().string()));
      }
      // Every name before the commands shown as shown_name shows it.
      std::string what = "the journal " + shown_name(path.string()) + " of a run (process " + pid +
                         ") that ended while it put the results named '" + name + "' in place is " + why;
      if (folders.size() > 0)
        what += " (" + folders.text() + (folders.size() == 1 ? " is a folder" : " are folders") +
                " named like a backup of that run, which this program never makes: no earlier file, left as it is)";
      // A commit of the name since removed the backup of the earlier record
      // (supersede): a file at its name that is not the backup's is then a
      // later run's, never to be replaced by an earlier one (where the
      // earlier record is kept, that run had not come to it, or came no
      // further: its files are put back over).
      const std::string earlier_record_name = backup_name(record_name(name), tag);
      const bool earlier_record = is_file_not_folder(dir / earlier_record_name);
      const bool later = !earlier_record && std::any_of(kept.begin(), kept.end(), [&](const LeftBackup& b) {
        return !hard_linked(b.file, dir / b.of);
      });
      if (later)
        what += ": it and the earlier files that run kept (." + name + "*." + tag +
                ".old) are left as they are; the files at their names changed since (a later run's results): those "
                "kept are earlier versions, never to be put back over them; keep them under names of their own or "
                "remove them, then remove the journal;" + how_to_keep_or_remove(dir, path, kept, tag);
      else
        // While the earlier record is there: a later commit removes it.
        what += ": it and the earlier files that run kept (." + name + "*." + tag +
                ".old) are left as they are; put those back by hand, each over the file at its name, then remove the "
                "journal," +
                how_to_put_back(dir, path, kept, earlier_record ? earlier_record_name : "",
                                earlier_record ? later_only_removals(dir, name, dir / earlier_record_name)
                                               : std::vector<std::string>{});
      warn(what);
      continue;
    }
    std::string ignored;
    for (const std::string& f : journal->ignored) ignored += (ignored.empty() ? "" : ", ") + shown_name(f);
    if (journal->more_ignored > 0) ignored += " and " + std::to_string(journal->more_ignored) + " more";
    const JournalUndo undo = undo_journal(dir, name, journal->entries, tag, inputs, heed);
    const RolledBack& back = undo.back;
    const std::string& changed = back.done;
    if (!changed.empty()) undone.changed += (undone.changed.empty() ? "" : ", ") + changed;
    // What the undo could not do stays listed in the journal (finish_undo),
    // the earlier files under their backup names.
    if (!back.held.empty()) undone.staying.insert(tag);
    const Finished finished = finish_undo(dir, path, back);
    if (finished.stays) undone.journals.push_back({left, true, back.held});
    const std::string what =
        !undo.later ? "undone: " + (changed.empty() ? "nothing was changed yet" : changed)
        : changed.empty()
            ? "a later run's results stand at their names since, and are left as they are; that run kept no earlier file"
            : "a later run's results stand at their names since, and are left as they are; the earlier files that "
              "run kept are kept aside: " + changed;
    warn("a run (process " + pid + ") ended while it put the results named '" + name + "' in place; " + what +
         (ignored.empty() ? "" : "; names its journal lists that are not results of the name are left alone: " + ignored) +
         finished.said + finished.commands);
  }
  return undone;
}

Superseded supersede(const std::filesystem::path& dir, const std::string& name,
                     const std::vector<StayingJournal>& journals, const std::vector<LeftBackup>& backups,
                     const std::vector<InputFile>& inputs) {
  Superseded s;
  std::string said;
  const std::string record = record_name(name);
  const auto stop = [&](const std::string& why) {
    s.failed = why;
    if (!said.empty()) s.said = "before that, to put the results named '" + name + "' in place, " + said;
    return s;
  };
  // Journal by journal: a journal read has its undo done again, on disk,
  // then it goes; one not read loses the backup of its earlier record alone.
  for (const StayingJournal& j : journals) {
    const std::string pid(pid_of_tag(j.journal.tag));
    const std::string journal = j.journal.file.filename().string();
    if (!j.read) {
      // Its run's earlier files stay under their backup names, but the
      // earlier record, which lists files no longer at their names, goes:
      // so later runs know that a later commit stands over them.
      // (Without one, a commit since did so, or that run had renamed nothing.)
      const std::filesystem::path earlier_record = dir / backup_name(record, j.journal.tag);
      if (!is_file_not_folder(earlier_record)) continue;
      std::error_code error;
      if (!std::filesystem::remove(earlier_record, error) && error)
        return stop("cannot remove the earlier record " + earlier_record.filename().string() + " of the journal " +
                    journal + " of an earlier run (" + error.message() + ")");
      said += (said.empty() ? "" : "; ") + std::string("the earlier record ") + earlier_record.filename().string() +
              " kept by the run (process " + pid + ") of the journal " + journal +
              ", which cannot be read, was removed; that journal and the earlier files that run kept (." + name + "*." +
              j.journal.tag + ".old) are left as they are: earlier versions now, which the next run of the name says "
              "how to keep or remove";
      continue;
    }
    // Its undo done again, as the undo does it: each earlier file it keeps
    // put back from its backup where the name holds nothing or still the
    // file its run put there, each file its run put at a name and could not
    // remove removed; an earlier file whose name holds another file is kept
    // aside (it can never be put back); where a later commit stands, only
    // kept aside. So its run's earlier set is whole again (or kept aside)
    // before this commit's journal exists, and goes with this commit as any
    // earlier result set.
    const RolledBack back = undo_journal(dir, name, j.held, j.journal.tag, inputs, {}).back;
    const std::string done = back.done.empty() ? "nothing was changed" : back.done;
    // What the undo said is still under a backup name no longer is, or
    // `done` says it again.
    for (const JournalEntry& e : j.held)
      if (e.earlier) s.no_longer.push_back(still_backed_up(dir / backup_name(e.file, j.journal.tag)));
    if (!back.held.empty()) {
      // The journal of what is left replaces it (or it stays as it is, to
      // the same end): the next run of the name tries again.
      finish_undo(dir, j.journal.file, back);
      return stop("cannot finish the undo of the journal " + journal + " of an earlier run (process " + pid +
                  "): " + done + "; that journal stays, listing what is left to undo, and the next run of "
                  "the name tries again");
    }
    if (!back.done.empty()) s.changed += (s.changed.empty() ? "" : ", ") + back.done;
    // What was put back on disk before the journal goes.
    if (!sync_folder(dir))
      return stop("cannot put the output folder " + dir.string() + " on disk (" +
                  std::generic_category().message(errno) + ") after the undo of the journal " + journal +
                  " of an earlier run (process " + pid + ") was done again (" + done +
                  "); that journal stays, and the next run of the name does its undo again");
    std::error_code error;
    if (!std::filesystem::remove(j.journal.file, error) && error)
      return stop("cannot remove the journal " + j.journal.file.string() + " of an earlier run (process " + pid +
                  ") (" + error.message() + ") after its undo was done again (" + done +
                  "); it stays, and the next run of the name does its undo again");
    // Second names of the files at their names left by the undo (an I/O
    // error) go after it: said where one cannot, and then the next run of
    // the name removes it, as any backup with no journal.
    std::vector<std::filesystem::path> seconds;
    for (const LeftBackup& b : backups)
      if (b.tag == j.journal.tag && is_file_not_folder(b.file) && hard_linked(b.file, dir / b.of))
        seconds.push_back(b.file);
    const std::vector<int> failed = remove_files(seconds);
    std::string not_removed;
    for (size_t k = 0; k < seconds.size(); ++k)
      if (failed[k] != 0 && failed[k] != ENOENT)
        not_removed += (not_removed.empty() ? "" : ", ") + seconds[k].filename().string() + " (" +
                       std::generic_category().message(failed[k]) + ")";
    said += (said.empty() ? "" : "; ") + std::string("the undo of the journal ") + journal +
            " of an earlier run (process " + pid + ") was done again and the journal removed (" + done +
            "): the earlier results it left go with this run's commit as any earlier results";
    if (!not_removed.empty())
      said += "; of its backups, these could not be removed (no command puts them back, and the next run of the "
              "name removes them): " + not_removed;
  }
  // What was done on disk before the commit goes on.
  if (!said.empty() && !sync_folder(dir))
    s.failed =
        "cannot put the output folder " + dir.string() + " on disk (" + std::generic_category().message(errno) + ")";
  if (!said.empty())
    s.said = "to put the results named '" + name + "' in place, this run first finished what earlier runs left: " + said;
  return s;
}

}  // namespace vorsk::run
