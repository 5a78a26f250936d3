// Two runs of one output name in a folder of the sample beam, the second
// killed in its commit: run A (its set of results committed), then run B
// traced and killed at a call of its commit, as the undo's tests set them up.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_host.hpp"
#include "traced_run.hpp"

namespace vorsk::run::test {

// Every name of a folder and its bytes ("<folder>" for a folder).
using Files = std::map<std::string, std::string>;

// The sample beam's tip under a force given by a table, output name `name`:
// run A with the tip's displacement along y as a function and its peak as a
// contour output (with --csv: r.exc.afu, r.afu, r.op2, r_1.svg, r_1.csv),
// run B of twice the force with the displacement along x and y and no
// contour (r.exc.afu, r.afu, r_1.svg, r_2.svg).
std::string ab_event(bool a, const std::string& name);

// A string as an event file writes it: in double quotes, escaped.
std::string toml_string(const std::string& text);

// The bytes of a function file without the times it stamps its records with.
std::string without_stamps(const std::string& bytes);

// The names and contents ("<size> <hash>") the record of the results lists.
std::map<std::string, std::string> record_entries(const std::string& record);

// The calls the program is stopped at: those that rename, link or remove a
// file, and a sync of the file system.
std::vector<long> commit_calls();

class KilledCommit : public ::testing::Test {
 protected:
  void SetUp() override;
  // The event file of A or B (its path), output name name_.
  std::string event(bool a) const;
  // Runs A (with --csv) or B, stopped at the calls `noted`; `act` is given
  // each call with the run's tag as the names it made so far show it ("":
  // before the first).
  Traced run(bool a, const std::function<Act(const Call&, const std::string& tag)>& act = {},
             const std::vector<long>& noted = commit_calls());
  // The folder but the model and the event files.
  Files results() const;
  // The names a commit of name_ puts in place and their bytes: a function
  // file without the times it is stamped with, the record as the names it
  // lists.
  Files committed() const;
  // Whether the folder holds the set `set` (as committed() gives it) whole:
  // the record matching each file, and nothing else but earlier files kept
  // aside and the lock.
  ::testing::AssertionResult whole(const Files& set) const;
  // From a folder without results: A committed (its set in `a`), then B
  // killed before the call `kill` picks; the killed run's tag.
  std::string a_then_killed_b(Files& a, const std::function<bool(const Call&, const std::string& tag)>& kill);

  vorsk::test::ScratchDir dir_, tmp_;
  std::filesystem::path folder_;
  std::string name_ = "r";
};

}  // namespace vorsk::run::test
