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

// Puts the earlier files of a commit of tag `tag` back in `dir`: an
// output that had one gets it from its backup, one that had none is
// removed; only where the name holds nothing or the file the commit put
// there (its content), or the earlier file itself, and never at a file of
// `inputs`. Any other file at the name is left as it is, and the earlier
// file it would have replaced is set aside under a name of its own
// (<stem>.earlier-<pid>[-<k>]<ext>, <pid> the tag's), which no run removes
// or replaces.
// Returns what it did ("<file> put back, <file> removed, <file> left as it
// is ..."; "" for nothing). `heed` is called before each file (a cancel
// throws from it; the undo can be done again).
std::string roll_back(const std::filesystem::path& dir, const std::vector<JournalEntry>& entries, const std::string& tag,
                      const std::vector<InputFile>& inputs, const std::function<void()>& heed = {});

// A journal a killed run left: its file and the tag in its name.
struct LeftJournal {
  std::filesystem::path file;
  std::string tag;
};
// A backup a commit left, .<of>.<tag>.old: the earlier file of `of`.
struct LeftBackup {
  std::filesystem::path file;
  std::string tag;
  std::string of;
};
// How to put `backups` back by hand and then remove `journal`, as shell
// commands ("in <dir>, mv -- '<backup>' '<file>'; ...; rm -- '<journal>'";
// a backup that is a second name of the file at its name is removed).
std::string how_to_put_back(const std::filesystem::path& dir, const std::filesystem::path& journal,
                            const std::vector<LeftBackup>& backups);
// What the undo of the journals killed runs left did.
struct Undone {
  std::string changed;                       // what the undos changed ("": nothing), as roll_back says it
  std::set<std::string> unread;              // tags of the journals not read: their backups stay
  std::set<std::filesystem::path> held;      // backups an undo could neither put back nor set aside
  std::vector<std::filesystem::path> done;   // the journals undone, to be removed
};
// Reads each of `journals` of output name `name` in `dir` and undoes its
// commit (roll_back), saying so in a warning; a journal that cannot be read
// is left, with its run's `backups`, and a warning that says so and how to
// put them back. `heed` is called before each record and file (a cancel
// throws from it).
Undone undo_killed_commits(const std::filesystem::path& dir, const std::string& name,
                           const std::vector<LeftJournal>& journals, const std::vector<LeftBackup>& backups,
                           const std::vector<InputFile>& inputs, const std::function<void()>& heed);

}  // namespace vorsk::run
