// The files of one run in its output folder, in one place: a lock on the
// output name, the inputs no output may be, each output written under a
// temporary name and renamed into place only when the run succeeds, and the
// evaluation's scratch files. A run that fails, is cancelled or is killed
// leaves the results of the earlier run as they were.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "event_file.hpp"
#include "files.hpp"
#include "journal.hpp"
#include "results_record.hpp"
#include "undo.hpp"

namespace vorsk::run {

// Set (by the program's SIGXFSZ handler) when a write of the process went
// beyond the file-size limit: such a write fails, whatever its size.
inline std::atomic<int> file_size_limit_reached{0};

// The plots (and CSV files, with `csv`) of the function records 1 to
// `records` of output name `name`: each file's name and what it is.
std::vector<std::pair<std::string, std::string>> plots_and_csv_files(const std::string& name, int records, bool csv);

class OutputFiles {
 public:
  // The files of output name `name` in `dir` (which exists); `event` names
  // the event file and the line of output.name in messages.
  OutputFiles(const Event& event, std::filesystem::path dir, std::string name);
  ~OutputFiles();  // removes every temporary and scratch file, releases the lock
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Takes the lock on the output name (<name>.lock beside the outputs); a run
  // holding it already is refused (RunError, exit 4), and so is a lock name
  // that is a link or another file than a lock (exit 3). Then the run owns
  // every name of this output name: a commit a killed run left half done is
  // undone (the names of the result set alone, and said on standard error),
  // and every temporary, scratch and backup name of the output name is
  // removed, whatever process id it carries; the backups of a journal that
  // cannot be read stay, with it and a warning, and so do those the undo
  // could neither put back nor set aside, with their journal, until a run
  // puts them back or a commit supersedes them (a record of the results it
  // could not put back refuses the run, exit 3). A cancel stops it (exit
  // 130), saying what an undo it cut short had changed; the next run of the
  // name finishes that undo.
  // Last, each output named so far that the run surely writes, and each
  // foreseen, is checked against the file at its name (see add), and the
  // record's name too: every one in the way is named in one refusal.
  void lock();

  // Outputs the run will write (file name in the output folder, what it
  // is), named before they are written: once the lock is held (at once, or
  // when it is taken) every file at their names that the run may not
  // replace is named in one refusal (RunError, exit 3), as add says.
  void foresee(const std::vector<std::pair<std::string, std::string>>& files);

  // A file the run reads (named by its key): no output may be that file.
  void protect(const std::filesystem::path& input, const std::string& key);

  // An output of the run, `file` a name in the output folder: checked
  // against the inputs and the other outputs (InputError naming both), and
  // the temporary name it is written under returned. `surely` says that the
  // run writes it whatever the evaluation gives: once the lock is taken, a
  // file at its name is then checked at once (else only by the commit). An
  // output replaces only a result of the program that the record of the
  // name's results lists unchanged; any other regular file at its name (a
  // user's, one changed since the program wrote it) is refused (RunError,
  // exit 3) and left as it is. A result is known by its content: a copy of
  // the folder with its record is still the program's.
  std::filesystem::path add(const std::string& file, const std::string& what, bool surely = true);
  // Files the evaluation makes beside an output and removes (or leaves) itself.
  void scratch(const std::filesystem::path& file);

  // The final name of an output by its temporary name (the same name when it
  // is none of them).
  std::filesystem::path final_name(const std::filesystem::path& temporary) const;

  // Renames every output written into place and removes the rest of the
  // output name's earlier result set that the program put in place and
  // nobody changed since (an output declared but not written, another run's
  // records, CSV files and contour output; never a file the run reads), and
  // returns the final names of those written. What the program put in place
  // is what the record of the name's results (.<name>.results) lists, each
  // file with its content (size and hash; its inode and time a first look);
  // the record is rewritten for this run's results in the same step. Any
  // other file named like a result stays, in kept(); one at the name of an
  // output written refuses the commit whole, as add says. All or nothing:
  // every destination is checked first, the earlier files are linked to
  // backup names, listed in a journal put on disk before the first rename
  // (with the content of each file the commit puts in place, and an end),
  // until the last rename; a rename that fails puts them back (RunError,
  // exit 3; one that cannot be put back stays, as roll_back says), and the
  // next run of the name does so for a run killed in between, where the
  // files at the names are still those the killed run put there. The
  // journal and the backups are named by a tag (free_tag). Before the plan,
  // the undo of each journal an earlier run left that was read (listing what
  // its undo could not do) is finished, or the run stops there (exit 3);
  // before the first rename, those not read lose their earlier record's
  // backup (supersede): none is undone over this commit. Against a power cut, each step is on disk before the next: the
  // outputs' bytes, the record and the journal before the backups are made,
  // the backups before the first rename, the renames before the journal is
  // removed, and its removal before commit returns. A cancel before the first rename (at any
  // step; exit 130) undoes what the commit did. The backups are made and the
  // names put in place one after another, in the journal's order, on the
  // calling thread; only the backups' removal, once the commit is done, is
  // on a few threads where there are many. `progressed`, where given, is
  // told the part of the commit done (0 to 1) as it goes.
  std::vector<std::filesystem::path> commit(const std::function<void(double done)>& progressed = {});

  // A file named like a result of the name that the commit left as it is
  // (said in the summary as kept), and why.
  struct Kept {
    std::filesystem::path file;
    std::string why;
  };
  const std::vector<Kept>& kept() const { return kept_; }

  // Whether a write of the run failed for want of space (a full file system,
  // or a file-size limit reached by one of the run's files), and the file.
  std::optional<std::filesystem::path> out_of_space() const;
  // The error of a failed write of `file` (an output's temporary name: shown
  // by its final name), as cannot_write says it.
  [[noreturn]] void write_failed(const std::filesystem::path& file) const;

  const std::filesystem::path& dir() const { return dir_; }

  // What a message of this run says of the files: "no file was changed", or,
  // after the undo of a killed run's commit that changed any, what the undo
  // changed.
  std::string no_file_changed() const;
  // For a message after the lock that does not say it itself (no_file_changed
  // not called): what the undo of a killed run's commit changed, as
  // "; before that, ..."; "" when it changed nothing or a message said it.
  std::string undo_unsaid() const;

 private:
  struct Output {
    std::filesystem::path final, temporary;
    std::string what;
    bool surely = false;  // written whatever the evaluation gives
  };
  using Input = InputFile;
  // One name a commit changes, as its journal lists it.
  using Entry = JournalEntry;
  [[noreturn]] void refuse(const std::string& what) const;
  // "no space left writing <shown>" when out_of_space says so or the
  // file-size limit was reached, else "cannot write <shown>"; exit 3.
  [[noreturn]] void cannot_write(const std::filesystem::path& shown) const;
  // Refuses an output (InputError) that is a file the run reads, the lock
  // file, or `same` (another output of the same identity).
  void refuse_taken(const std::filesystem::path& final, const std::string& what, const std::string& identity,
                    const Output* same) const;
  // One commit as it goes, step by step (see commit).
  struct Commit {
    // Each name the commit changes: its journal entry, the output put there
    // (or the earlier file removed) and whether this run wrote it.
    std::vector<Entry> entries;
    std::vector<const Output*> steps;
    std::vector<bool> writes;
    std::vector<Output> earlier_only;  // the rest of the name's earlier result set, which the commit removes
    std::string tag;                   // of the journal and the backups (free_tag)
    std::filesystem::path journal;     // once written
    std::string superseded;            // what superseding the unread journals of earlier runs said
  };
  // The steps of commit, in its order.
  // Finishes the undo of each journal read that stays (the run stops where
  // it cannot: RunError, exit 3).
  void finish_staying_undos();
  // What a commit does, before it changes anything: each file's journal
  // entry, its output and whether this run wrote it (every destination
  // checked; the rest of the name's earlier result set, `earlier_only`,
  // where the record shows it as the program's; the new record written),
  // and the tag of the commit (free_tag). The folder is listed once, first;
  // each name is looked at once, and a cancel heeded before each file.
  void plan_commit(Commit& c, const std::function<void(double)>& progressed);
  // The journal written and on disk, with its name.
  void write_journal(Commit& c);
  // Each earlier file linked to its backup name.
  void back_up_earlier_files(const Commit& c) const;
  // The scratch files removed; every byte written, and the backups' names, on disk.
  void put_bytes_on_disk(const Commit& c) const;
  // The journals that cannot be read lose their earlier record's backup.
  void supersede_unread_journals(Commit& c);
  // Each name changed in turn: the outputs written renamed into place (their
  // final names returned), the earlier results not written again removed.
  std::vector<std::filesystem::path> put_in_place(const Commit& c, const std::function<void(double)>& progressed) const;
  // The names on disk, then the journal removed (the commit done), and that on disk.
  void remove_journal(const Commit& c);
  // The backups removed; those that cannot be are said.
  void remove_backups(const Commit& c) const;
  // What fails or is cancelled in those steps:
  // Puts back what the commit changed among its first `reached` steps, on
  // disk before the journal goes (finish_undo); says what stays (said: ""
  // for nothing), and how to put it back by hand, to end the message with.
  Finished put_back(const Commit& c, size_t reached) const;
  // Puts back the whole commit and throws its error (RunError, exit 3): `why`, then what stays.
  [[noreturn]] void undo(const Commit& c, const std::string& why) const;
  // A cancel before the first rename: the backups made so far go, and the
  // journal (exit 130).
  void heed_or_put_back(const Commit& c, size_t reached) const;
  // The tag of this run's commit, the run's (see journal.hpp), which none
  // of `taken`, the tags the names left in the folder carry, may be.
  std::string free_tag(const std::set<std::string, std::less<>>& taken) const;
  // Undoes the commits of killed runs (undo_killed_commits), then removes
  // the temporary, scratch and backup names of the output name. The folder
  // is listed once, before anything is changed; returns the results of the
  // name it held then, at their names or as backups an undo may put back
  // (those the record is read for). Where an undo could not put the record
  // of the results back, refuses the run (RunError, exit 3): no result could
  // be told from another file.
  std::unordered_set<std::string> remove_stale();
  // Why `file` is not a result of the program ("": it is): as
  // why_not_recorded, or a file a killed run put there whose undo is not
  // finished (its journal, which stays, lists its content).
  std::string why_not_ours(const std::filesystem::path& file, const Recorded& recorded,
                           const std::function<void()>& heed = {}, const struct stat* look = nullptr) const;
  // What names one file, as the outputs are compared (see outputs.cpp).
  std::string identity_of(const std::filesystem::path& file);
  // What check_destinations refuses ("cannot write <file> (<what>)") and why
  // ("the file at that name was ..."; "" where the first says it).
  using Refusal = std::pair<std::string, std::string>;
  // Why an output may not go to its name: a regular file there that is no
  // such result, or a folder (none: it may; a name that holds nothing
  // passes, and so does a link or a pipe, which the output replaces).
  // `heed` as content_of's.
  Refusal in_the_way(const Output& output, const Recorded& recorded, const std::function<void()>& heed = {}) const;
  // Refuses (RunError, exit 3) naming every one of `outputs` that may not go
  // to its name; returns when all may. `heed` is called before each output
  // and as content_of's.
  void check_destinations(const std::vector<const Output*>& outputs, const Recorded& recorded,
                          const std::function<void()>& heed = {}) const;
  // Throws the cancel of a commit (exit 130) when the run was cancelled:
  // called at each step of a commit before its first rename.
  void heed_cancel() const;

  const Event& event_;
  std::filesystem::path dir_;
  std::string name_;
  std::string tag_;  // the run's tag (journal.hpp), in every name it makes
  std::filesystem::path lock_file_;
  int lock_fd_ = -1;
  std::string lock_identity_;  // of the lock file once taken
  std::string resolved_dir_;   // the output folder resolved, once needed
  std::vector<Input> inputs_;
  std::vector<Output> outputs_;
  std::unordered_map<std::string, std::size_t> identities_;  // file identity -> its output
  std::vector<std::filesystem::path> scratch_;
  bool locked_ = false;   // the lock taken: outputs are checked as they are named
  Recorded recorded_;     // the record's results when the lock was taken
  std::vector<Output> foreseen_;  // outputs named before they are written
  std::string undone_;    // what this run's undo of a killed run's commit did
  std::vector<StayingJournal> older_;       // journals left after the undo, superseded by a commit
  std::vector<LeftBackup> older_backups_;   // the backups of their runs
  std::unordered_map<std::string, Content> left_by_killed_;  // files killed runs put there, not yet undone
  mutable bool undo_said_ = false;  // a message said undone_
  Output record_;  // the record of the results, once the commit writes it
  std::vector<Kept> kept_;
  bool committed_ = false;
};

// Makes the output folder when it is missing; RunError (exit 3) when it
// cannot be written.
void prepare_output_folder(const std::filesystem::path& dir);

}  // namespace vorsk::run
