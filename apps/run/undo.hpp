// The undo of a commit that did not finish: the earlier files its journal
// lists put back from their backup names, the files it put in place
// removed, and the journals killed runs left read and undone, each said in
// a warning.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "journal.hpp"

namespace vorsk::run {

// A file the run reads (named by its key): no output may be that file, and
// the undo never changes it.
struct InputFile {
  std::filesystem::path file;
  std::string key;
  std::string identity;  // taken when the input is named
};

// A backup a commit left, .<file>.<tag>.old: the earlier file of <file>,
// to be moved to `of` (<file>, or the name it is set aside under).
struct LeftBackup {
  std::filesystem::path file;
  std::string tag;
  std::string of;
};

// Puts the earlier files of a commit of tag `tag` back in `dir`: an
// output that had one gets it from its backup, one that had none is
// removed; only where the name holds nothing or the file the commit put
// there (its content), or the earlier file itself, and never at a file of
// `inputs`. Any other file at the name is left as it is, and the earlier
// file it would have replaced is set aside under a name of its own
// (<stem>.earlier-<tag>[-<k>]<ext>), which no run removes
// or replaces.
// An earlier file it can neither put back nor set aside (a full disk, an I/O
// error) stays under its backup name, and a file the commit put there that
// it cannot remove stays at its name: each is said, and kept in `held` with
// what the journal gives of it (so that the next run finishes its undo, and
// a file the commit put there is still known as the program's). A folder at
// a backup name is no earlier file (the program keeps none): the name is
// left as it is, and that is said. A symbolic link or a file of other names
// at a backup name is moved or set aside as an earlier file is, and said as
// what it is (never as an earlier file put back). `heed` is called before each file with
// what the undo did so far (as `done` says it; a cancel throws from it, and
// the undo can be done again: what it did is not done twice).
struct RolledBack {
  // What it did: "<file> put back, <file> removed, <file> left as it is ...",
  // the first 20 named, the rest counted ("... and <n> more (<n> put back,
  // <n> removed)"); "" for nothing.
  std::string done;
  std::vector<JournalEntry> held;   // the entries left to undo: an earlier file under its backup name, a file not removed
  std::vector<LeftBackup> backups;  // those backups, each with the name to move it to
};
RolledBack roll_back(const std::filesystem::path& dir, const std::vector<JournalEntry>& entries, const std::string& tag,
                     const std::vector<InputFile>& inputs,
                     const std::function<void(const std::string& done)>& heed = {});

// A journal a killed run left: its file and the tag in its name.
struct LeftJournal {
  std::filesystem::path file;
  std::string tag;
};
// How to put `backups` back by hand and then remove `journal`, as shell
// commands to end a message with (" in the output folder <dir>:", then the
// commands, each on a line of its own: "ln -- '<backup>' '<file>' && rm --
// '<backup>' &&", ..., "rm -- '<journal>'"; a backup that is a second name
// of the file at its name is removed while it is one); with a `guard` (a
// name in `dir`), only while it is there: "if [ -e '<guard>' ]; then", ...,
// "fi"; `removals`, commands that remove files the earlier set does not
// hold, come after the backups'. Past 20 backups, the first 20, said so
// before the commands, and the journal stays.
std::string how_to_put_back(const std::filesystem::path& dir, const std::filesystem::path& journal,
                            const std::vector<LeftBackup>& backups, const std::string& guard = "",
                            const std::vector<std::string>& removals = {});
// How to keep `backups` (earlier versions of files a later run put at their
// names, of the run of tag `tag`) under names of their own
// (<stem>.earlier-<tag>[-<k>]<extension>), or to remove them, and then to
// remove `journal`, as shell commands to end a message with, as
// how_to_put_back gives them: those that keep them, a comment, then those
// that remove them; a backup that is a second name of the file at its name
// is removed either way, while it is one.
std::string how_to_keep_or_remove(const std::filesystem::path& dir, const std::filesystem::path& journal,
                                  const std::vector<LeftBackup>& backups, const std::string& tag);

// The end of an undo by `back` of the commit whose journal is `journal`:
// the journal removed where nothing is left to undo; else it stays, listing
// what is left alone, so that the next run of the name tries again and no
// run takes its backups for leftovers (until a commit of the name supersedes
// it). What to say of it ("": the journal is gone): what is left, or that the
// journal could not be removed; and how to put the backups back by hand where
// that leaves the earlier set whole (no file left to remove), as commands
// that end the message.
struct Finished {
  std::string said;
  bool stays = false;     // the journal stays
  std::string commands;   // "; to put them back by hand before that, in the output folder <dir>:\n  ..."; "" for none
};
Finished finish_undo(const std::filesystem::path& dir, const std::filesystem::path& journal, const RolledBack& back);

// A journal that stays after the undo of the journals killed runs left: not
// read, listing what its undo left (held), or undone but not removed.
struct StayingJournal {
  LeftJournal journal;
  bool read = false;
  std::vector<JournalEntry> held;  // of a journal read: what is left to undo
};

// What the undo of the journals killed runs left did.
struct Undone {
  std::string changed;            // what the undos changed ("": nothing), as roll_back says it
  std::set<std::string> staying;  // tags of the journals that stay (not read, or with backups left): their backups stay
  std::vector<StayingJournal> journals;  // every journal that stays, for a later commit to supersede
};
// Reads each of `journals` of output name `name` in `dir` and undoes its
// commit (roll_back, finish_undo), saying so in a warning; but where a later
// commit of the name stands over it (the record at the name is neither the
// one that commit put there nor the one it found: an earlier build, which
// knows no journal of this form, commits so), that commit's files stay, the
// earlier files the journal keeps are kept aside as roll_back keeps them
// (said), and the journal goes. A journal that
// cannot be read is left, with its run's `backups`, and a warning that says
// so and how to put them back. `heed` is called before each record and
// file with what the undo of the journal being undone changed so far ("":
// nothing yet), as roll_back says it; a cancel throws from it (the journals
// undone before that one said what they changed in their warnings).
Undone undo_killed_commits(const std::filesystem::path& dir, const std::string& name,
                           const std::vector<LeftJournal>& journals, const std::vector<LeftBackup>& backups,
                           const std::vector<InputFile>& inputs,
                           const std::function<void(const std::string& changed)>& heed);

// How the undo says that the earlier file of a name is still under its
// backup name `backup`.
std::string still_backed_up(const std::filesystem::path& backup);

// What a commit of output name `name` in `dir` does with the journals that
// stay (`journals`, with the backups of their runs, `backups`), so that none
// is undone over its results: a journal read has its undo done again before
// the commit is planned, as undo_killed_commits does it (each earlier file put back
// from its backup where its name holds nothing or still the file its run
// put there, else kept aside; each file its run put there, still of that
// content, removed; a file this run reads, one of `inputs`, left as it is),
// on disk before the journal goes, then the second names of files at their
// names go (one that cannot is said); its run's earlier set then goes with
// the commit as any earlier result set. A journal not read stays, and loses
// the backup of its earlier record before the commit's first rename (with
// no backup left to put back). Where a step fails, the journal stays,
// listing what is left, and `failed` says why.
struct Superseded {
  std::string said;     // what it did, for a warning ("": nothing to say)
  std::string changed;  // what it changed of the journals read, as roll_back says it ("": nothing)
  // Why it could not finish ("": done); then the journal it failed at
  // stays, and `said` says what was done before.
  std::string failed;
  // What earlier messages said is still under a backup name (as
  // still_backed_up says it), for the messages of this run to say once: put
  // back or kept aside since, or said again by `failed`.
  std::vector<std::string> no_longer;
};
Superseded supersede(const std::filesystem::path& dir, const std::string& name,
                     const std::vector<StayingJournal>& journals, const std::vector<LeftBackup>& backups,
                     const std::vector<InputFile>& inputs);

}  // namespace vorsk::run
