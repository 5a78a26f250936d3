// The outputs: takes the event, the output folder and the output name;
// gives the lock on the name, each output's temporary name, and the commit
// that puts the outputs in place all together or leaves the earlier results
// whole; and the output folder's write probe.
#include "outputs.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <set>
#include <system_error>
#include <unordered_set>

#include "host.hpp"

namespace vorsk::run {
namespace {

// What the messages call the commit a killed run left half done.
constexpr std::string_view kUndoneCommit = "the commit of a run that ended while it put its results in place";

// The part of a commit's progress that its plan takes (each output looked
// at, its bytes hashed for the journal); the renames take the rest.
constexpr double kPlanned = 0.5;

// The temporary name of an output of the run of tag `tag` (temporary_name).
std::filesystem::path temporary_of(const std::filesystem::path& final, const std::string& tag) {
  return final.parent_path() / temporary_name(final.filename().string(), tag);
}

// 64 bits drawn at random; where the system gives none, the time and the
// process's own addresses, which a restart does not repeat.
std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  for (;;) {
    const ssize_t got = getrandom(&bits, sizeof bits, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(sizeof bits)) return bits;
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  timespec now{}, since_boot{};
  clock_gettime(CLOCK_REALTIME, &now);
  clock_gettime(CLOCK_BOOTTIME, &since_boot);
  bits = static_cast<std::uint64_t>(now.tv_sec) * 1000000007u + static_cast<std::uint64_t>(now.tv_nsec);
  bits ^= (static_cast<std::uint64_t>(since_boot.tv_nsec) << 32) ^ reinterpret_cast<std::uintptr_t>(&bits);
  return bits;
}

// A new tag (see journal.hpp): the process id and 64 bits drawn at random.
std::string new_tag() { return tag_of(static_cast<std::uint64_t>(getpid()), random_bits()); }

std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> plots_and_csv_files(const std::string& name, int records, bool csv) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int record = 1; record <= records; ++record) {
    const std::string base = name + "_" + std::to_string(record);
    files.emplace_back(base + ".svg", "the plot of record " + std::to_string(record));
    if (csv) files.emplace_back(base + ".csv", "the CSV of record " + std::to_string(record));
  }
  return files;
}

OutputFiles::OutputFiles(const Event& event, std::filesystem::path dir, std::string name)
    : event_(event), dir_(std::move(dir)), name_(std::move(name)), tag_(new_tag()) {}

OutputFiles::~OutputFiles() {
  std::error_code ignored;
  if (!committed_) {
    try {
      std::vector<std::filesystem::path> temporaries;
      temporaries.reserve(outputs_.size() + 1);
      for (const Output& o : outputs_) temporaries.push_back(o.temporary);
      if (!record_.temporary.empty()) temporaries.push_back(record_.temporary);
      remove_files(temporaries);
    } catch (const std::exception&) {
      for (const Output& o : outputs_) std::filesystem::remove(o.temporary, ignored);
      if (!record_.temporary.empty()) std::filesystem::remove(record_.temporary, ignored);
    }
  }
  for (const auto& f : scratch_) std::filesystem::remove(f, ignored);
  if (lock_fd_ >= 0) {
    // Removed while held, so that a run waiting on this file finds it gone.
    std::filesystem::remove(lock_file_, ignored);
    close(lock_fd_);
  }
}

void OutputFiles::refuse(const std::string& what) const {
  const int line = event_.line("output.name");
  if (line == 0) throw InputError(event_.file.string() + ": key 'output.name' (not given: the event file's name): " + what);
  throw InputError(event_.file.string() + ":" + std::to_string(line) + ": key 'output.name': " + what);
}

void OutputFiles::protect(const std::filesystem::path& input, const std::string& key) {
  inputs_.push_back({input, key, file_identity(input)});
}

std::string OutputFiles::identity_of(const std::filesystem::path& file) {
  // As file_identity; a name not yet in the output folder (nor a link) is
  // the folder's resolved path and the name, as the resolved path of the
  // name would be, the folder resolved once for all outputs.
  struct stat s {};
  if (::stat(file.c_str(), &s) == 0) return identity_of_stat(s);
  const std::filesystem::path name = file.filename();
  if (errno == ENOENT && file.parent_path() == dir_ && !name.empty() && name != "." && name != ".." &&
      ::lstat(file.c_str(), &s) != 0 && errno == ENOENT) {
    if (resolved_dir_.empty()) {
      std::error_code error;
      const auto resolved = std::filesystem::weakly_canonical(dir_, error);
      if (!error) resolved_dir_ = '/' + resolved.string();
    }
    if (!resolved_dir_.empty()) {
      std::string identity = resolved_dir_;
      if (identity.back() != '/') identity += '/';
      identity += name.string();
      return identity;
    }
  }
  return file_identity(file);
}

std::filesystem::path OutputFiles::add(const std::string& file, const std::string& what, bool surely) {
  const std::filesystem::path final = dir_ / file;
  // Each output's identity is taken once, and the inputs' and the lock
  // file's when they were named: a run of hundreds of plots compares every
  // new one with all before it.
  const std::string identity = identity_of(final);
  const auto same = identity.empty() ? identities_.end() : identities_.find(identity);
  refuse_taken(final, what, identity, same != identities_.end() ? &outputs_[same->second] : nullptr);
  if (!identity.empty()) identities_.emplace(identity, outputs_.size());
  outputs_.push_back({final, temporary_of(final, tag_), what, surely});
  if (locked_ && surely) check_destinations({&outputs_.back()}, recorded_);
  return outputs_.back().temporary;
}

void OutputFiles::refuse_taken(const std::filesystem::path& final, const std::string& what, const std::string& identity,
                               const Output* same) const {
  if (identity.empty()) return;
  for (const Input& i : inputs_)
    if (identity == i.identity)
      refuse(final.string() + " (" + what + ") is the file " + i.file.string() + " the run reads (key '" + i.key +
             "'); give another output.name or output folder");
  if (same != nullptr && same->final != final)
    refuse(final.string() + " (" + what + ") is the same file as " + same->final.string() + " (" + same->what +
           ") of this run");
  if (!lock_file_.empty() && identity == lock_identity_)
    refuse(final.string() + " (" + what + ") is the lock file of this run");
}

void OutputFiles::foresee(const std::vector<std::pair<std::string, std::string>>& files) {
  // Checked as add checks an output (the files the run reads, each other and
  // the outputs named so far), then against the files at their names.
  const size_t first = foreseen_.size();
  foreseen_.reserve(first + files.size());
  std::unordered_map<std::string, std::size_t> identities;
  for (const auto& [file, what] : files) {
    const std::filesystem::path final = dir_ / file;
    const std::string identity = identity_of(final);
    const Output* same = nullptr;
    if (const auto output = identities_.find(identity); output != identities_.end()) same = &outputs_[output->second];
    if (const auto other = identities.find(identity); other != identities.end()) same = &foreseen_[other->second];
    refuse_taken(final, what, identity, same);
    if (!identity.empty()) identities.emplace(identity, foreseen_.size());
    foreseen_.push_back({final, {}, what, true});
  }
  std::vector<const Output*> now;
  for (size_t k = first; k < foreseen_.size(); ++k) now.push_back(&foreseen_[k]);
  if (locked_) check_destinations(now, recorded_);
}

void OutputFiles::scratch(const std::filesystem::path& file) {
  // Made by the evaluation's library, which opens the name as it finds it.
  remove_name(file);
  scratch_.push_back(file);
}

std::filesystem::path OutputFiles::final_name(const std::filesystem::path& temporary) const {
  for (const Output& o : outputs_)
    if (o.temporary == temporary) return o.final;
  return temporary;
}

namespace {

// The largest lock file of this program: a process id and a newline.
constexpr std::uint64_t kLargestLock = 24;

// What a file held by `fd` says: a lock file of this program, of one name,
// holds nothing or a process id and a newline.
bool is_lock_text(int fd) {
  const FileText f = read_file_text(fd, kLargestLock);
  if (f.refused != FileText::Refused::none || f.links != 1) return false;
  for (size_t i = 0; i < f.text.size(); ++i)
    if (!(f.text[i] >= '0' && f.text[i] <= '9') && !(f.text[i] == '\n' && i == f.text.size() - 1)) return false;
  return true;
}

// The name of the program a process runs, as the system keeps it
// (/proc/<process>/comm; "" where it cannot be read).
std::string program_of(const std::string& process) {
  std::string name;
  std::getline(std::ifstream("/proc/" + process + "/comm"), name);
  return name;
}

// The run holding a lock, as a refusal names it by the process id its lock
// file holds (as that run counts its own: "" for none). Where no process of
// that id runs this program here, the holder counts processes apart, as
// one of another process-id namespace (another container's) does.
std::string lock_holder(long holder) {
  if (holder <= 0) return "";
  const std::string process = "process " + std::to_string(holder);
  if (program_of(std::to_string(holder)) == program_of("self")) return " (" + process + ")";
  return " (" + process + " as it counts itself: it may be a process of another container or process-id namespace)";
}

}  // namespace

void OutputFiles::lock() {
  lock_file_ = dir_ / (name_ + ".lock");
  for (const Input& i : inputs_)
    if (same_target(lock_file_, i.file))
      refuse(lock_file_.string() + " (the lock file of the run) is the file the run reads (key '" + i.key + "')");
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Never through a link, and never truncated before it is known to be a lock.
    const int fd = open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
      const int why = errno;
      const std::filesystem::path shown = lock_file_;
      lock_file_.clear();
      if (why == ELOOP)
        throw RunError("the lock file " + shown.string() + " is a symbolic link: remove it, or give another output.name or --out",
                       kOutputFailed);
      throw RunError("cannot create the lock file " + shown.string() + " in the output folder", kOutputFailed);
    }
    const NamedLock lock = lock_named(fd, lock_file_, false);
    if (lock.refused != 0) {
      const FileText text = read_file_text(fd, kLargestLock);
      close(fd);
      const long holder = std::strtol(text.text.c_str(), nullptr, 10);
      const std::filesystem::path shown = lock_file_;
      lock_file_.clear();
      throw RunError("another run is writing the results named '" + name_ + "' in " + dir_.string() +
                         lock_holder(holder) + ": it holds " + shown.string() +
                         "; wait for it to end, or give another output.name or --out",
                     kOutputBusy);
    }
    if (lock.named) {
      if (!is_lock_text(fd)) {
        close(fd);
        const std::filesystem::path shown = lock_file_;
        lock_file_.clear();
        throw RunError("the lock file " + shown.string() +
                           " is another file (not a lock of this program): move it away, or give another output.name or --out",
                       kOutputFailed);
      }
      lock_fd_ = fd;
      lock_identity_ = file_identity(lock_file_);
      const std::string pid = std::to_string(getpid()) + "\n";
      if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The process id is only shown to a refused run.
      }
      // The record read for the results the listing of remove_stale found.
      std::unordered_set<std::string> held = remove_stale();
      // The evaluation's libraries open the temporaries named so far as
      // they find them: nothing is left at their names (a link a user put
      // there is removed, never written through).
      for (const Output& o : outputs_) remove_name(o.temporary);
      // What is at the outputs' names now that no other run changes them
      // (and a killed run's commit is undone): every name the run surely
      // writes, and the record's, checked in one pass.
      recorded_ = read_record(dir_, name_, std::move(held), &ProgressBar::cancel);
      locked_ = true;
      std::vector<const Output*> sure;
      for (const Output& o : outputs_)
        if (o.surely) sure.push_back(&o);
      for (const Output& o : foreseen_) sure.push_back(&o);
      const Output record{dir_ / record_name(name_), {}, "the record of the results", true};
      sure.push_back(&record);
      check_destinations(sure, recorded_);
      return;
    }
    close(fd);  // removed by the run that held it: take the new one
  }
  throw RunError("cannot take the lock file " + lock_file_.string(), kOutputFailed);
}

std::unordered_set<std::string> OutputFiles::remove_stale() {
  // Every name of this output name but its outputs belongs to the run that
  // holds the lock: the journal of a commit a killed run left half done
  // (undone first, for the names a commit of the output name puts in place
  // alone), and .<file>.<pid>.tmp|sef|spf or .<file>.<tag>.old with <file>
  // one of those. A journal that cannot be read, or whose undo left backups
  // it could not put back, stays with the backups of its run
  // (.<file>.<tag>.old).
  // A cancel amid the undo of a journal says what that undo had changed
  // (the journals undone before it said so in their warnings); the journal
  // stays whole, and the next run undoes what is left of it.
  const auto heed_cancel = [](const std::string& changed) {
    if (ProgressBar::cancel.load() == 0) return;
    std::string what = "cancelled while the files of earlier runs were put in order";
    if (!changed.empty()) what += "; " + std::string(kUndoneCommit) + " was undone in part (" + changed + ")";
    throw RunError(what + "; the next run of the name finishes it", kCancelled);
  };
  std::vector<LeftJournal> journals;
  std::vector<std::filesystem::path> left;
  std::vector<LeftBackup> backups;
  // The results of the name: those at their names, and those an undo may
  // put back from their backups (the only names it brings).
  std::unordered_set<std::string> held;
  const bool swept = sweep(dir_, ProgressBar::cancel, [&](const std::filesystem::path& path) {
    std::string file = path.filename().string();
    if (const std::string tag(journal_tag(file, name_)); !tag.empty()) {
      journals.push_back({path, tag});
    } else if (const std::optional<StaleName> stale = stale_name(file, name_)) {
      if (stale->kind == "old") {
        backups.push_back({path, std::string(stale->tag), std::string(stale->file)});
        if (is_result_of(stale->file, name_)) held.emplace(stale->file);
      } else {
        left.push_back(path);
      }
    } else if (is_result_of(file, name_)) {
      held.insert(std::move(file));
    }
  });
  if (!swept) heed_cancel("");
  const Undone undone = undo_killed_commits(dir_, name_, journals, backups, inputs_, heed_cancel);
  undone_ = undone.changed;
  for (const LeftBackup& b : backups)
    if (!undone.staying.count(b.tag)) left.push_back(b.file);
  // What cannot be removed stays for the next run.
  std::erase_if(left, [](const std::filesystem::path& file) { return !is_file_not_folder(file); });
  remove_files(left);
  // The journals that stay, until this run's commit supersedes them; what
  // they list as put there by their runs is the program's until undone.
  older_ = undone.journals;
  for (const LeftBackup& b : backups)
    if (undone.staying.count(b.tag)) older_backups_.push_back(b);
  const std::string record = record_name(name_);
  for (const StayingJournal& j : older_)
    for (const JournalEntry& e : j.held) {
      if (e.file == record)
        throw RunError("the record of the results " + (dir_ / record).string() + " is not the earlier one: the undo of " +
                           std::string(kUndoneCommit) + " could not put that back (it is still " +
                           backup_name(record, j.journal.tag) + "), and without it no result of the program can be "
                           "told from another file; " + no_file_changed() + ". The next run of the name puts it back",
                       kOutputFailed);
      if (e.put) left_by_killed_.insert_or_assign(e.file, *e.put);
    }
  return held;
}

std::string OutputFiles::why_not_ours(const std::filesystem::path& file, const Recorded& recorded,
                                      const std::function<void()>& heed, const struct stat* look) const {
  std::string why = why_not_recorded(file, recorded, name_, heed, look);
  if (why.empty() || left_by_killed_.empty()) return why;
  const auto left = left_by_killed_.find(file.filename().string());
  if (left != left_by_killed_.end() && holds(file, left->second, heed)) return "";
  return why;
}

OutputFiles::Refusal OutputFiles::in_the_way(const Output& o, const Recorded& recorded,
                                             const std::function<void()>& heed) const {
  struct stat s {};
  if (::lstat(o.final.c_str(), &s) != 0) return {};
  if (S_ISDIR(s.st_mode)) return {"cannot put " + o.final.string() + " in place: a folder of that name is there", ""};
  // The record is the program's own, whatever it holds.
  if (!S_ISREG(s.st_mode) || o.final.filename() == record_name(name_)) return {};
  std::string why = why_not_ours(o.final, recorded, heed, &s);
  if (why.empty()) return {};
  return {"cannot write " + o.final.string() + " (" + o.what + ")", "the file at that name was " + why};
}

namespace {

// The most refusals named one by one: the rest are counted.
constexpr size_t kMostRefusalsNamed = 100;

// The refusals of check_destinations, one after another: a cause shared by
// several (a record that cannot be read, ...) is said once, of the first.
std::string said_once(const std::vector<std::pair<std::string, std::string>>& refusals) {
  std::string said;
  std::set<std::string_view> causes;
  for (size_t k = 0; k < refusals.size(); ++k) {
    if (k == kMostRefusalsNamed) {
      said += "; and " + std::to_string(refusals.size() - k) + " more";
      break;
    }
    const auto& [what, why] = refusals[k];
    said += (said.empty() ? "" : "; ") + what;
    if (!why.empty()) said += causes.insert(why).second ? ": " + why : ": likewise";
  }
  return said;
}

}  // namespace

void OutputFiles::check_destinations(const std::vector<const Output*>& outputs, const Recorded& recorded,
                                     const std::function<void()>& heed) const {
  std::vector<Refusal> refusals;
  std::unordered_set<std::string> seen;  // each name checked once
  seen.reserve(outputs.size());
  bool unlisted = false;  // a file the record does not list
  for (const Output* o : outputs) {
    if (heed) heed();
    if (!seen.insert(o->final.native()).second) continue;
    Refusal why = in_the_way(*o, recorded, heed);
    if (why.first.empty()) continue;
    unlisted = unlisted || (recorded.unreadable.empty() && !recorded.files.count(o->final.filename().string()) &&
                            why.first.starts_with("cannot write"));
    refusals.push_back(std::move(why));
  }
  if (refusals.empty()) return;
  const bool one = refusals.size() == 1;
  std::string what = said_once(refusals);
  what += one ? "; it is left as it is, and " : "; each is left as it is, and ";
  what += no_file_changed();
  what += one ? ". Move it away" : ". Move them away";
  what += ", or give the event another output.name (or --out)";
  if (unlisted)
    what += ". Results of an earlier build of this program, which kept no record of them, are such files: move "
            "them away once; later runs replace the results they write themselves";
  throw RunError(what, kOutputFailed);
}

std::string OutputFiles::no_file_changed() const {
  if (undone_.empty()) return "no file was changed";
  undo_said_ = true;
  return "no file was changed but by the undo of " + std::string(kUndoneCommit) + " (" + undone_ + ")";
}

std::string OutputFiles::undo_unsaid() const {
  if (undone_.empty() || undo_said_) return "";
  undo_said_ = true;
  return "; before that, " + std::string(kUndoneCommit) + " was undone (" + undone_ + ")";
}

void OutputFiles::heed_cancel() const {
  if (ProgressBar::cancel.load() == 0) return;
  throw RunError("cancelled; the earlier results are left as they were" + undo_unsaid(), kCancelled);
}

void OutputFiles::plan_commit(Commit& c, const std::function<void(double)>& progressed) {
  // Nothing is changed until the plan is made: a cancel stops it at once.
  const std::function<void()> heed = [this] { heed_cancel(); };
  heed();
  std::error_code error;
  // The folder as the commit finds it, in one listing (what comes after it
  // is left as it is): the results of the name it holds, and the tags of
  // the names left in it (an unread journal and the backups of its run,
  // ...), which this commit's tag is none of.
  std::vector<std::string> listed;
  std::set<std::string, std::less<>> taken;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
    heed();
    std::string file = entry.path().filename().string();
    if (const std::string_view left = journal_tag(file, name_); !left.empty()) taken.emplace(left);
    if (const std::optional<StaleName> stale = stale_name(file, name_);
        stale && stale->kind != "tmp" && stale->kind != "sef" && stale->kind != "spf")
      taken.emplace(stale->tag);
    if (is_result_of(file, name_)) listed.push_back(std::move(file));
  }
  if (error) throw RunError("cannot read the output folder " + dir_.string() + ": " + error.message(), kOutputFailed);
  c.tag = free_tag(taken);
  // The results the earlier commits of the name put in place, as they were
  // then: only a file the record lists, still as it lists it, is removed or
  // replaced.
  const std::filesystem::path record = dir_ / record_name(name_);
  const Recorded recorded =
      read_record(dir_, name_, std::unordered_set<std::string>(listed.begin(), listed.end()), &ProgressBar::cancel);
  // Why an earlier file named like a result of the name is kept ("": it is
  // one the program put in place, unchanged since, and goes).
  const auto why_kept = [&](const std::filesystem::path& file) { return why_not_ours(file, recorded, heed); };
  kept_.clear();
  // Each output's temporary name looked at once: whether the run wrote it,
  // and its size, time and inode for the new record.
  std::vector<std::optional<struct stat>> temporaries(outputs_.size());
  std::vector<const Output*> written;
  for (size_t k = 0; k < outputs_.size(); ++k) {
    heed();
    struct stat s {};
    if (::lstat(outputs_[k].temporary.c_str(), &s) != 0) continue;
    temporaries[k] = s;
    written.push_back(&outputs_[k]);
  }
  // Every destination checked before the first rename: a folder where an
  // output goes stops the commit, and so does a file there that is no
  // result of the program as the record lists it (a file may have come
  // while the run evaluated); a folder where an output not written goes is
  // not this run's to remove.
  check_destinations(written, recorded, heed);
  // The new record, of this run's results as they are now (a rename keeps a
  // file's size, time and inode), put in place with them.
  std::vector<WrittenFile> now;
  // The outputs' names, so that the rest of the folder is told from them at
  // one look a name.
  std::unordered_set<std::string> named;
  named.reserve(outputs_.size());
  for (size_t k = 0; k < outputs_.size(); ++k) {
    heed();
    if (progressed) progressed(kPlanned * static_cast<double>(k) / static_cast<double>(outputs_.size()));
    const Output& o = outputs_[k];
    std::string file = o.final.filename().string();
    named.insert(file);
    struct stat s {};
    const bool written = temporaries[k].has_value();
    const bool earlier = ::lstat(o.final.c_str(), &s) == 0;
    if (earlier && S_ISDIR(s.st_mode)) continue;
    if (!written && !earlier) continue;
    if (!written) {
      if (std::string why = why_not_ours(o.final, recorded, heed, &s); !why.empty()) {
        kept_.push_back({o.final, std::move(why)});
        continue;
      }
    }
    // The journal names the content of each file the commit puts in place.
    std::optional<Content> put;
    if (written && !(put = content_of(o.temporary, heed))) write_failed(o.temporary);
    if (written) now.push_back(written_file(file, put, *temporaries[k]));
    c.entries.push_back({earlier, put, std::move(file)});
    c.steps.push_back(&o);
    c.writes.push_back(written);
  }
  // The rest of the output name's earlier result set (another run's records,
  // CSV files or contour output) goes with the same commit, where the record
  // shows it as a result the program put in place: a successful run leaves,
  // of its own results, only this run's. Folders, files the run reads (a
  // model named like a contour output) and anything else named like a result
  // stay: the last said in the summary.
  for (const std::string& file : listed) {
    heed();
    const std::filesystem::path path = dir_ / file;
    if (named.count(file) != 0 || !is_file_not_folder(path)) continue;
    const std::string identity = file_identity(path);
    if (std::any_of(inputs_.begin(), inputs_.end(), [&](const Input& i) { return i.identity == identity; })) continue;
    if (std::string why = why_kept(path); !why.empty()) {
      kept_.push_back({path, std::move(why)});
      continue;
    }
    c.earlier_only.push_back({path, {}, {}});
  }
  std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.file < b.file; });
  for (const Output& o : c.earlier_only) {
    c.entries.push_back({true, std::nullopt, o.final.filename().string()});
    c.steps.push_back(&o);
    c.writes.push_back(false);
  }
  {
    heed();
    struct stat s {};
    const bool earlier = ::lstat(record.c_str(), &s) == 0;
    if (earlier && S_ISDIR(s.st_mode))
      throw RunError("cannot put " + record.string() + " in place: a folder of that name is there", kOutputFailed);
    record_ = {record, temporary_of(record, tag_), "the record of the results"};
    const std::optional<Content> put = write_record(record_.temporary, now);
    if (!put) cannot_write(record);
    c.entries.push_back({earlier, put, record.filename().string()});
    c.steps.push_back(&record_);
    c.writes.push_back(true);
  }
}

std::vector<std::filesystem::path> OutputFiles::commit(const std::function<void(double)>& progressed) {
  heed_cancel();
  finish_staying_undos();
  Commit c;
  plan_commit(c, progressed);
  write_journal(c);
  back_up_earlier_files(c);
  put_bytes_on_disk(c);
  supersede_unread_journals(c);
  std::vector<std::filesystem::path> written = put_in_place(c, progressed);
  remove_journal(c);
  remove_backups(c);
  return written;
}

void OutputFiles::finish_staying_undos() {
  // The undo of every journal read that stays is finished before anything
  // of this commit is planned or written: their earlier files are put back,
  // the files their runs put at names go, the journals go; the earlier set
  // is then this commit's earlier result set. So no journal
  // of this commit ever lists a killed run's file as an earlier result (its
  // undo would bring that back with nothing to show it as the program's),
  // and no older journal stands beside this commit's. Where it cannot be
  // finished, the run stops here, the journal standing for what is left.
  std::vector<StayingJournal> read;
  for (const StayingJournal& j : older_)
    if (j.read) read.push_back(j);
  if (read.empty()) return;
  const Superseded s = supersede(dir_, name_, read, older_backups_, inputs_);
  // What the undo said stays under a backup name and no longer does.
  for (const std::string& stale : s.no_longer)
    for (size_t at = undone_.find(stale); at != std::string::npos; at = undone_.find(stale, at))
      undone_.erase(at, stale.size());
  if (!s.failed.empty())
    throw RunError("cannot put the results named '" + name_ + "' in place: " + s.failed +
                       (s.said.empty() ? "" : "; " + s.said) + "; no result of this run was put in place" +
                       undo_unsaid(),
                   kOutputFailed);
  if (!s.said.empty()) warn(s.said);
  // Said again, with what the undo did, by a message that says the files changed.
  if (!s.changed.empty()) undone_ += (undone_.empty() ? "" : ", ") + s.changed;
  std::erase_if(older_, [](const StayingJournal& j) { return j.read; });
  left_by_killed_.clear();
}

void OutputFiles::write_journal(Commit& c) {
  // The journal lists the commit before anything changes; a run killed from
  // here on is undone by the next run of the name.
  heed_cancel();
  c.journal = dir_ / journal_name(name_, c.tag);
  std::filesystem::path journal_temporary = c.journal;
  journal_temporary += ".tmp";
  const std::string text = journal_text(c.entries);
  // On disk, with its name, before the first file is touched: after a
  // crash the next run finds the whole journal.
  std::error_code error;
  bool made = write_whole(journal_temporary, text, true);
  if (made) {
    std::filesystem::rename(journal_temporary, c.journal, error);
    made = !error && sync_folder(dir_);
  }
  if (!made) {
    std::filesystem::remove(journal_temporary, error);
    std::filesystem::remove(c.journal, error);
    cannot_write(c.journal);
  }
}

Finished OutputFiles::put_back(const Commit& c, size_t reached) const {
  const RolledBack back =
      roll_back(dir_, std::vector<Entry>(c.entries.begin(), c.entries.begin() + static_cast<std::ptrdiff_t>(reached)),
                c.tag, inputs_);
  Finished left = finish_undo(dir_, c.journal, back);
  if (!left.said.empty()) left.said = "; undone: " + back.done + left.said;
  return left;
}

void OutputFiles::undo(const Commit& c, const std::string& why) const {
  // The error names the folder's paths as shown_name shows them: the
  // commands come last, each on a line of its own.
  const Finished left = put_back(c, c.entries.size());
  throw RunError(shown_name(why) + left.said + (c.superseded.empty() ? "" : "; " + c.superseded) + left.commands,
                 kOutputFailed);
}

void OutputFiles::heed_or_put_back(const Commit& c, size_t reached) const {
  if (ProgressBar::cancel.load() == 0) return;
  if (const Finished left = put_back(c, reached); !left.said.empty())
    warn("the commit was cancelled" + left.said + left.commands);
  heed_cancel();
}

void OutputFiles::back_up_earlier_files(const Commit& c) const {
  // As second links, one after another in the journal's order (moved where
  // links cannot be made).
  for (size_t k = 0; k < c.steps.size(); ++k) {
    heed_or_put_back(c, k);
    if (!c.entries[k].earlier) continue;
    const std::filesystem::path backup = dir_ / backup_name(c.entries[k].file, c.tag);
    if (::link(c.steps[k]->final.c_str(), backup.c_str()) != 0 &&
        ::rename(c.steps[k]->final.c_str(), backup.c_str()) != 0)
      undo(c, "cannot keep " + c.steps[k]->final.string() + " while the outputs are put in place: " +
                  std::generic_category().message(errno));
  }
  heed_or_put_back(c, c.steps.size());
}

void OutputFiles::put_bytes_on_disk(const Commit& c) const {
  // The evaluation's scratch files first: none of their bytes need the disk.
  std::error_code error;
  for (const auto& f : scratch_) std::filesystem::remove(f, error);
  // The bytes of every output and of the record on disk before any is put in
  // place, and the backups' names with them: one sync of the folder's file
  // system for them all. Else after a power cut a result the record lists
  // could be empty, or an earlier file lost where its rename reached the
  // disk and its backup did not.
  if (!sync_file_system(dir_)) {
    const int why = errno;
    if (why == ENOSPC || why == EDQUOT) {
      put_back(c, c.entries.size());
      throw RunError("no space left writing the results in " + dir_.string(), kOutputFailed);
    }
    undo(c, "cannot put the results on disk in " + dir_.string() + ": " + std::generic_category().message(why));
  }
  heed_or_put_back(c, c.steps.size());
}

void OutputFiles::supersede_unread_journals(Commit& c) {
  // The journals that cannot be read lose the backup of their earlier
  // record before the first rename: later runs then know that a later commit
  // stands over the earlier files they keep.
  if (older_.empty()) return;
  const Superseded s = supersede(dir_, name_, older_, older_backups_, inputs_);
  c.superseded = s.said;
  if (!s.failed.empty()) undo(c, s.failed);
  older_.clear();
}

std::vector<std::filesystem::path> OutputFiles::put_in_place(const Commit& c,
                                                             const std::function<void(double)>& progressed) const {
  // One name after another, in the journal's order, on this thread: each
  // output renamed into place, each earlier result it does not write again
  // removed.
  std::vector<std::filesystem::path> written;
  std::error_code error;
  for (size_t k = 0; k < c.steps.size(); ++k) {
    if (progressed)
      progressed(kPlanned + (1.0 - kPlanned) * static_cast<double>(k) / static_cast<double>(c.steps.size()));
    const Output& o = *c.steps[k];
    if (c.writes[k]) {
      std::filesystem::rename(o.temporary, o.final, error);
      if (error) undo(c, "cannot put " + o.final.string() + " in place: " + error.message());
      if (&o != &record_) written.push_back(o.final);
    } else {
      // Not written by this run: the earlier run's file must not pass for its result.
      std::filesystem::remove(o.final, error);
      if (error) undo(c, "cannot remove " + o.final.string() + " (not written by this run): " + error.message());
    }
  }
  return written;
}

void OutputFiles::remove_journal(const Commit& c) {
  // Every name on disk before the journal goes: else a power cut could keep
  // its removal and lose a rename.
  if (!sync_folder(dir_))
    undo(c, "cannot put the output folder " + dir_.string() + " on disk: " + std::generic_category().message(errno));
  // The commit is done once its journal is gone.
  std::error_code error;
  if (!std::filesystem::remove(c.journal, error) || error)
    undo(c, "cannot remove the journal " + c.journal.string() + ": " + error.message());
  committed_ = true;
  // The journal's removal on disk before the run says it is done: else a
  // power cut could bring it back, and the next run would undo the commit.
  if (!sync_folder(dir_))
    warn("the output folder " + dir_.string() + " could not be put on disk (" + std::generic_category().message(errno) +
         "): the results are in place, but a power cut before the system writes them may bring back the earlier ones");
  if (!c.superseded.empty()) warn(c.superseded);
}

void OutputFiles::remove_backups(const Commit& c) const {
  // After the commit, unsynced: a power cut leaves them to the next run,
  // which removes them with no journal to name them. On a few threads where
  // there are many (remove_files). One that cannot be removed (an I/O error)
  // is said.
  std::vector<std::filesystem::path> backups;
  for (const Entry& e : c.entries)
    if (e.earlier) backups.push_back(dir_ / backup_name(e.file, c.tag));
  const std::vector<int> failed = remove_files(backups);
  std::string left;
  for (size_t k = 0; k < backups.size(); ++k)
    if (failed[k] != 0 && failed[k] != ENOENT)
      left += (left.empty() ? "" : ", ") + backups[k].filename().string() + " (" +
              std::generic_category().message(failed[k]) + ")";
  if (!left.empty())
    warn("the results are in place; of the earlier files this run kept while it put them there, these could not be "
         "removed, and the next run of the name removes them: " + left);
}

std::string OutputFiles::free_tag(const std::set<std::string, std::less<>>& taken) const {
  // 64 bits drawn at random: never met but by a fault of the system's.
  if (taken.count(tag_) > 0)
    throw RunError("cannot put the results named '" + name_ + "' in place: the output folder " + dir_.string() +
                       " holds files named by this run's tag " + tag_ + "; " + no_file_changed(),
                   kOutputFailed);
  return tag_;
}

std::optional<std::filesystem::path> OutputFiles::out_of_space() const {
  std::vector<std::filesystem::path> files;
  for (const Output& o : outputs_) files.push_back(o.temporary);
  files.insert(files.end(), scratch_.begin(), scratch_.end());
  const auto largest = std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return size_of(a) < size_of(b);
  });
  if (largest == files.end()) return std::nullopt;
  // A scratch file is shown as the output it is named after (its last three
  // letters aside).
  std::filesystem::path shown = final_name(*largest);
  const std::string stem = largest->string().substr(0, std::max<size_t>(largest->string().size(), 3) - 3);
  for (const Output& o : outputs_)
    if (o.temporary.string().size() >= 3 && o.temporary.string().substr(0, o.temporary.string().size() - 3) == stem)
      shown = o.final;
  // A write beyond the file-size limit, whatever its size and whichever file.
  if (file_size_limit_reached.load() != 0) return shown;
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uintmax_t cap = limit.rlim_cur;
    const std::uintmax_t margin = std::min<std::uintmax_t>(cap / 4, 1 << 16);
    if (size_of(*largest) + margin >= cap) return shown;
  }
  // A full file system (or quota): less than a megabyte left.
  struct statvfs space {};
  if (statvfs(dir_.c_str(), &space) == 0 &&
      static_cast<std::uintmax_t>(space.f_bavail) * space.f_frsize < (std::uintmax_t{1} << 20))
    return shown;
  return std::nullopt;
}

void OutputFiles::write_failed(const std::filesystem::path& file) const { cannot_write(final_name(file)); }

void OutputFiles::cannot_write(const std::filesystem::path& shown) const {
  if (out_of_space() || file_size_limit_reached.load() != 0)
    throw RunError("no space left writing " + shown.string(), kOutputFailed);
  throw RunError("cannot write " + shown.string(), kOutputFailed);
}

void prepare_output_folder(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // A file without a name, gone with its descriptor: a run killed at any
  // moment leaves nothing of it. Where the file system makes no such file,
  // the system's check of the folder's write permission, which makes nothing.
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  bool writable = fd >= 0;
  if (fd >= 0)
    close(fd);
  else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
    writable = faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (!writable) throw RunError("the output folder " + dir.string() + " cannot be written", kOutputFailed);
}

}  // namespace vorsk::run
