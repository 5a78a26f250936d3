// The library's toolkit looks for its installation folder (PMRX_BASE_DIR with
// a pmstructures folder); without one set by the user, a private one is made
// for the run (a new vorsk-run-<pid>-XXXXXX in the temporary folder, locked
// while the run lasts, marked as the program's by the file made-by-vorsk-run
// in it) and removed after it. Those of killed runs, locked by none, go: the
// empty pmstructures, the mark and the folder, nothing else; so does a folder
// of that shape holding nothing but an empty pmstructures and a mark not yet
// whole (a run killed while it made its folder). Any other folder of such a
// name, or one holding more, is not the program's: it is left, with one
// warning for all of them. A temporary folder that cannot hold the folder
// (TMPDIR a file, missing or empty) gives way to the system's, with a warning;
// where neither can, the run is refused before it evaluates.
#pragma once

#include <filesystem>
#include <string>

namespace vorsk::run {

// The run's installation folder, from its making to its removal.
class InstallationFolder {
 public:
  // Clears the leftovers and makes the run's folder, named in PMRX_BASE_DIR
  // (nothing when PMRX_BASE_DIR is set already).
  InstallationFolder();
  // Removes the folder made, unless something else was put in it.
  ~InstallationFolder();
  InstallationFolder(const InstallationFolder&) = delete;
  InstallationFolder& operator=(const InstallationFolder&) = delete;

  // false: a cancel stopped the clearing of the leftovers (then no folder is made).
  bool cleared() const { return cleared_; }
  // Why no folder could be made ("": one was, or none is needed).
  const std::string& refused() const { return refused_; }

 private:
  // Clears the leftovers in `temporary` and makes the run's folder there,
  // named in PMRX_BASE_DIR: 0, or the errno of what failed (0 too when a
  // cancel stopped the clearing: then no folder is made).
  int make_in(const std::filesystem::path& temporary);
  // Removes the folder made, and lets it go.
  void release();

  std::filesystem::path made_;
  int held_ = -1;
  bool cleared_ = true;
  std::string refused_;
};

}  // namespace vorsk::run
