// The files of one run in its output folder, in one place: a lock on the
// output name, the inputs no output may be, each output written under a
// temporary name and renamed into place only when the run succeeds, and the
// evaluation's scratch files. A run that fails, is cancelled or is killed
// leaves the results of the earlier run as they were.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "event_file.hpp"

namespace vorsk::run {

class OutputFiles {
 public:
  // The files of output name `name` in `dir` (which exists); `event` names
  // the event file and the line of output.name in messages.
  OutputFiles(const Event& event, std::filesystem::path dir, std::string name);
  ~OutputFiles();  // removes every temporary and scratch file, releases the lock
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Takes the lock on the output name (<name>.lock beside the outputs); a run
  // holding it already is refused (RunError, exit 3). Temporary and scratch
  // files left by a killed run of this name are removed.
  void lock();

  // A file the run reads (named by its key): no output may be that file.
  void protect(const std::filesystem::path& input, const std::string& key);

  // An output of the run, `file` a name in the output folder: checked
  // against the inputs and the other outputs (InputError naming both), and
  // the temporary name it is written under returned.
  std::filesystem::path add(const std::string& file, const std::string& what);
  // Files the evaluation makes beside an output and removes (or leaves) itself.
  void scratch(const std::filesystem::path& file);

  // The final name of an output by its temporary name (the same name when it
  // is none of them).
  std::filesystem::path final_name(const std::filesystem::path& temporary) const;

  // Renames every output written into place (an output declared but not
  // written removes the earlier run's file of that name) and returns the
  // final names of those written.
  std::vector<std::filesystem::path> commit();

  // Whether a write of the run failed for want of space (a full file system,
  // or a file-size limit reached by one of the run's files), and the file.
  std::optional<std::filesystem::path> out_of_space() const;
  // The error of a failed write of `file`: "no space left writing <file>"
  // when out_of_space says so, else "cannot write <file>"; exit 3.
  [[noreturn]] void write_failed(const std::filesystem::path& file) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  struct Output {
    std::filesystem::path final, temporary;
    std::string what;
  };
  struct Input {
    std::filesystem::path file;
    std::string key;
    std::string identity;  // taken when the input is named
  };
  [[noreturn]] void refuse(const std::string& what) const;
  void remove_stale() const;
  // What names one file, as the outputs are compared (see outputs.cpp).
  std::string identity_of(const std::filesystem::path& file);

  const Event& event_;
  std::filesystem::path dir_;
  std::string name_;
  std::filesystem::path lock_file_;
  int lock_fd_ = -1;
  std::string lock_identity_;  // of the lock file once taken
  std::string resolved_dir_;   // the output folder resolved, once needed
  std::vector<Input> inputs_;
  std::vector<Output> outputs_;
  std::unordered_map<std::string, std::size_t> identities_;  // file identity -> its output
  std::vector<std::filesystem::path> scratch_;
  bool committed_ = false;
};

}  // namespace vorsk::run
