// The undo of a killed run's commit when one of its steps fails (an I/O
// error at one call: a rename that puts an earlier file back, the removal of
// a file the killed run put there, the removal of its journal), and journals
// that are not read or name a folder as a backup. After each, followed by
// ordinary runs, a cancel and the commands the warnings print, run as
// printed: every run that exits 0 (or is cancelled) leaves one run's whole
// set of results with the record matching it, no later commit is undone, and
// what the program says is true. The program runs traced (ptrace, stopped by
// a seccomp filter at the calls that rename, link or remove a file, and at a
// sync of the file system): a call is made to fail, or a signal is sent
// before it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files.hpp"
#include "journal.hpp"
#include "killed_commit.hpp"
#include "run_program.hpp"
#include "test_host.hpp"
#include "traced_run.hpp"

namespace {

using namespace vorsk::run::test;
using vorsk::test::ScratchDir;
namespace fs = std::filesystem;

// The calls the program is stopped at: those that rename, link or remove a
// file, and a sync of the file system.
std::vector<long> undo_calls() {
  std::vector<long> noted = calls_of({&kLinks, &kNames});
  noted.push_back(SYS_syncfs);
  return noted;
}

// The last part of a name a call is given.
std::string last(const fs::path& name) { return name.filename().string(); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every name of a folder and its bytes.
using Files = std::map<std::string, std::string>;

// The sample beam's tip under a force given by a table (ab_event), named "r"
// or `name`.
std::string r_event(bool a, const std::string& name = "r") { return ab_event(a, name); }

class UndoFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::canonical(dir_.path());
    const vorsk::run::test::Outcome o = vorsk::run::test::run("--write-sample " + folder_.string());
    ASSERT_EQ(o.status, 0) << o.output;
  }
  // Runs event A or B (A with --csv), stopped at the calls `noted`, as
  // process 1 where the test says so; `act` is given each call with the
  // run's tag, as the names it made so far show it ("" before the first):
  // a tag none of the names in the folder before it carried. The tag stays
  // in last_tag_.
  Traced run(bool a, const std::function<Act(const Call&, const std::string& tag)>& act = {},
             const std::vector<long>& noted = undo_calls()) {
    std::ofstream(folder_ / "r.toml") << r_event(a, name_);
    std::vector<std::string> args{(folder_ / "r.toml").string(), "--quiet"};
    if (a) args.push_back("--csv");
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(folder_)) before.insert(tag_in(entry.path(), name_));
    last_tag_.clear();
    return trace(
        args, tmp_.path(), noted,
        [&](const Call& c, pid_t) {
          for (const fs::path& named : {c.path, c.to})
            if (const std::string tag = tag_in(named, name_); last_tag_.empty() && !before.count(tag))
              last_tag_ = tag;
          return act ? act(c, last_tag_) : Act::go();
        },
        as_process_1_);
  }
  // The folder but the model and the event.
  Files results() const {
    Files files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != "beam.op2" && name != "r.toml") files[name] = entry.is_directory() ? "<folder>" : text_of(entry.path());
    }
    return files;
  }
  // The names a commit of "r" puts in place, and their bytes (a record by
  // the names it lists).
  Files committed() const {
    Files set;
    const std::string record = vorsk::run::record_name(name_);
    for (const auto& [name, bytes] : results())
      if (vorsk::run::is_committed_name(name, name_)) {
        std::string kept;
        if (name == record)
          for (const auto& [listed, content] : record_entries(bytes)) kept += listed + '\n';
        set[name] = name == record ? kept : without_stamps(bytes);
      }
    return set;
  }
  // Whether the folder holds the whole set `set` (as committed() gives it),
  // with the record matching each file, and nothing else but earlier files
  // kept aside, the lock and the names in `also`.
  ::testing::AssertionResult whole(const Files& set, const std::set<std::string>& also = {}) const {
    if (committed() != set) {
      std::string names;
      for (const auto& [name, bytes] : committed()) names += name + " ";
      return ::testing::AssertionFailure() << "not the set expected: " << names;
    }
    for (const auto& [name, content] : record_entries(text_of(folder_ / vorsk::run::record_name(name_)))) {
      const std::optional<vorsk::run::Content> now = vorsk::run::content_of(folder_ / name);
      if (!now || vorsk::run::content_text(*now) != content)
        return ::testing::AssertionFailure() << "the record does not match " << name;
    }
    for (const auto& [name, bytes] : results())
      if (!vorsk::run::is_committed_name(name, name_) && name != name_ + ".lock" && !has(name, ".earlier-") &&
          !also.count(name))
        return ::testing::AssertionFailure() << name << " left";
    return ::testing::AssertionSuccess();
  }
  // Runs the commands `said` prints, as printed, in the folder.
  void run_printed(const std::string& said) {
    for (const std::string& commands : printed_commands(said, folder_.string()))
      (void)run_commands(commands, folder_.string());
  }
  // From a folder without results: A's results committed (their set in
  // `a`), then a run of B killed where `kill` says, its set at the names
  // then in `b`; the killed run's process id.
  std::string a_then_killed_b(Files& a, Files& b, const std::function<bool(const Call&, const std::string& tag)>& kill) {
    for (const auto& [name, bytes] : results()) fs::remove_all(folder_ / name);
    EXPECT_EQ(run(true).status, 0);
    a = committed();
    const Traced killed = run(false, [&](const Call& c, const std::string& tag) {
      return kill(c, tag) ? Act::before(SIGKILL) : Act::go();
    });
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    b = committed();
    return last_tag_;
  }
  // B killed just before it removes its journal (every result in place).
  std::string killed_before_journal_removal(Files& a, Files& b) {
    return a_then_killed_b(a, b, [&](const Call& c, const std::string& tag) {
      return c.name == "unlink" && last(c.path) == vorsk::run::journal_name(name_, tag);
    });
  }
  // The same, the journal then emptied (not read); its tag.
  std::string killed_then_journal_emptied(Files& a, Files& b) {
    const std::string killed = killed_before_journal_removal(a, b);
    if (!killed.empty()) std::ofstream(folder_ / vorsk::run::journal_name(name_, killed), std::ios::binary) << "";
    return killed;
  }
  ScratchDir dir_, tmp_;
  fs::path folder_;
  std::string last_tag_;      // the tag of the last run
  bool as_process_1_ = false;  // every run as process 1
  std::string name_ = "r";  // the output name of A and B
};

// The cases of the undo's matrices run with distinct process ids, and with
// every run as process 1 (a container's entry point).
class UndoFailureAsProcess1 : public UndoFailure, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    as_process_1_ = GetParam();
    if (as_process_1_ && !why_not_process_1().empty()) GTEST_SKIP() << why_not_process_1();
    UndoFailure::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Runs, UndoFailureAsProcess1, ::testing::Bool(), runs_case_name);

// A case of one of the undo's fault matrices: a point of it (a Point:
// its fault, its step), run with distinct process ids or with every run as
// process 1. Each point is a case of its own, so that the matrix's points
// run side by side and none waits for the whole matrix.
template <class Point>
class UndoFailureAt : public UndoFailure, public ::testing::WithParamInterface<Point> {
 protected:
  void SetUp() override {
    as_process_1_ = this->GetParam().as_process_1;
    if (as_process_1_ && !why_not_process_1().empty()) GTEST_SKIP() << why_not_process_1();
    UndoFailure::SetUp();
  }
};

// The points `points` (each of one way) both ways.
template <class Point>
std::vector<Point> both_ways(const std::vector<Point>& points) {
  std::vector<Point> all;
  for (const bool as_process_1 : {false, true})
    for (Point p : points) {
      p.as_process_1 = as_process_1;
      all.push_back(p);
    }
  return all;
}

// The name of a case: the way it runs and its point.
template <class Point>
std::string point_case_name(const ::testing::TestParamInfo<Point>& p) {
  return runs_way(p.param.as_process_1) + "_" + p.param.name();
}

// A cancel of a run of B before its own commit (at its journal's name):
// what it says of the results is true of the folder.
void expect_cancel_true(const Traced& t, const Files& before, const Files& after) {
  EXPECT_EQ(t.status, 130) << t.output;
  EXPECT_NE(t.output.find("cancelled; the earlier results are left as they were"), std::string::npos) << t.output;
  if (t.output.find("before that") == std::string::npos) {
    EXPECT_TRUE(after == before) << "the cancelled run changed the results";
  }
}

// The calls of the undo of B's commit in the next run of B: renames of
// backups of the killed run (its tag `killed`), removals of its files and
// journal, before this run's own names.
bool undo_call(const Call& c, const std::string& killed) {
  if (c.name == "syncfs") return false;
  return tag_in(c.path, "r") == killed || tag_in(c.to, "r") == killed ||
         (c.name == "unlink" && vorsk::run::is_result_of(last(c.path), "r"));
}

// The undo of B's commit puts six earlier files back and removes B's new
// plot and the journal: eight calls, one case of the matrix below each.
constexpr int kUndoCalls = 8;

// B's commit killed just before it removed its journal, undone in the next
// run of B without a fault: that run commits B whole, the undo in
// kUndoCalls calls.
TEST_P(UndoFailureAsProcess1, TheUndoOfAKilledCommitTakesItsCallsAndCommitsTheNextRunWhole) {
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  ASSERT_EQ(b.size(), 5u);  // r.exc.afu, r.afu, r_1.svg, r_2.svg, the record
  ASSERT_EQ(a.size(), 6u);  // r.exc.afu, r.afu, r.op2, r_1.svg, r_1.csv, the record
  int calls = 0;
  const Traced t = run(false, [&](const Call& c, const std::string& own) {
    if (own.empty() && undo_call(c, killed)) ++calls;
    return Act::go();
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  ASSERT_EQ(t.status, 0) << t.output;
  ASSERT_TRUE(whole(b));
  EXPECT_EQ(calls, kUndoCalls);
}

// A point of the matrix below: the undo's call at which the I/O error
// comes, and whether the commands the run prints are run.
struct UndoStep {
  bool as_process_1 = false;
  int nth = 1;
  bool by_hand = false;
  std::string name() const { return "Call" + std::to_string(nth) + (by_hand ? "_PrintedCommandsRun" : ""); }
};
void PrintTo(const UndoStep& p, std::ostream* os) { *os << runs_way(p.as_process_1) << " " << p.name(); }
std::vector<UndoStep> undo_steps() {
  std::vector<UndoStep> steps;
  for (int nth = 1; nth <= kUndoCalls; ++nth)
    for (const bool by_hand : {false, true}) steps.push_back({false, nth, by_hand});
  return both_ways(steps);
}
using UndoStepFailure = UndoFailureAt<UndoStep>;
INSTANTIATE_TEST_SUITE_P(Runs, UndoStepFailure, ::testing::ValuesIn(undo_steps()), point_case_name<UndoStep>);

// An I/O error at each call of the undo of B's commit (killed just before
// it removed its journal), in the next run of B: the run says what it could
// not do (a file not removed, not put back, the journal not removed), never
// that the killed run's files are not the program's; it commits B whole,
// first doing the undo again (the earlier files put back, or kept aside
// where a file not the program's holds the name, said) and removing the
// journal, so that no later run undoes anything over B (a record
// it cannot put back refuses the run, saying so, and the next run finishes
// the undo). The commands it prints, run as printed, a cancel, and ordinary
// runs of B and of A after it each leave one whole set.
TEST_P(UndoStepFailure, AnIOErrorAtAnyStepOfTheUndoLosesNoCommitAndSaysWhatIsLeft) {
  const int nth = GetParam().nth;
  const bool by_hand = GetParam().by_hand;
  std::string failed;
  SCOPED_TRACE("an I/O error at the undo's call " + std::to_string(nth) + (by_hand ? ", the printed commands run" : ""));
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  int seen = 0;
  const Traced t = run(false, [&](const Call& c, const std::string& own) {
    if (!own.empty() || !undo_call(c, killed) || ++seen != nth) return Act::go();
    failed = c.name + " " + last(c.path);
    return Act::fail(EIO);
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  SCOPED_TRACE(failed);
  // Said, naming the file, and nothing false of the killed run's files.
  EXPECT_NE(t.output.find("(Input/output error)"), std::string::npos) << t.output;
  const std::string file = failed.substr(failed.find(' ') + 1);
  const std::string shown = file.ends_with(".old") ? file.substr(1, file.rfind('.', file.size() - 5) - 1) : file;
  EXPECT_NE(t.output.find(shown), std::string::npos) << t.output;
  EXPECT_EQ(t.output.find("changed since this program wrote it"), std::string::npos) << t.output;
  EXPECT_EQ(t.output.find("not written by this program"), std::string::npos) << t.output;
  const bool committed_b = t.status == 0;
  if (committed_b) {
    EXPECT_TRUE(whole(b));
    // An earlier file kept aside holds what A wrote, and is said.
    for (const auto& [name, bytes] : results())
      if (has(name, ".earlier-")) {
        EXPECT_NE(t.output.find(name), std::string::npos) << name << "\n" << t.output;
        const std::string of = std::regex_replace(name, std::regex("\\.earlier-[0-9a-z-]+"), "");
        EXPECT_TRUE(a.count(of) && without_stamps(bytes) == a.at(of)) << name;
      }
  } else {
    // Only the record not put back stops the run: A's files cannot be
    // told without it.
    EXPECT_EQ(t.status, 3) << t.output;
    EXPECT_EQ(file, "..r.results." + killed + ".old") << t.output;
    EXPECT_NE(t.output.find("The next run of the name puts it back"), std::string::npos) << t.output;
  }
  if (by_hand) {
    run_printed(t.output);
    EXPECT_TRUE(committed_b ? whole(b) : whole(a)) << "after the printed commands";
  }
  // A cancel before the next run's own commit.
  const Files before = results();
  const Traced cancelled = run(false, [](const Call& c, const std::string& tag) {
    return c.name == "rename" && last(c.to) == vorsk::run::journal_name("r", tag) ? Act::before(SIGINT) : Act::go();
  });
  expect_cancel_true(cancelled, before, results());
  EXPECT_TRUE(committed_b ? whole(b) : (whole(a) || whole(b))) << "after the cancel";
  // Ordinary runs of B and A: nothing is left to undo.
  const Traced again = run(false);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(again.output.find("ended while it put the results"), std::string::npos) << again.output;
  EXPECT_TRUE(whole(b));
  const Traced earlier = run(true);
  EXPECT_EQ(earlier.status, 0) << earlier.output;
  EXPECT_TRUE(whole(a));
}

// The undo of B's commit (killed just before it removed its journal) left
// something (an I/O error: A's r_1.svg not put back, or B's r_2.svg not
// removed), and the run that then commits fails or is killed at a later
// step: in its own commit (a rename into place, before its journal's
// removal) or while it makes its backups. The older undo is finished before
// that commit begins (B's files removed, A's earlier files put back, the
// journal gone), so no undo of that commit brings back a killed run's file
// with nothing to show it as the program's, and no older journal is undone
// after a newer one: every later run commits its set whole, and nothing says
// a file of the program is not its own.
// What the undo of B's commit leaves undone (an I/O error at a call of
// it), and what the run then meets at a later step (each a case below).
struct UndoFault {
  const char* what;
  const char* name;
  std::function<bool(const Call&, const std::string& killed)> at;
};
const UndoFault kUnfinishedUndo[] = {
    {"A's r_1.svg not put back", "R1SvgNotPutBack",
     [](const Call& c, const std::string& killed) {
       return c.name == "rename" && last(c.path) == vorsk::run::backup_name("r_1.svg", killed);
     }},
    {"B's r_2.svg not removed", "R2SvgNotRemoved",
     [](const Call& c, const std::string&) { return c.name == "unlink" && last(c.path) == "r_2.svg"; }},
};
struct LaterFault {
  const char* what;
  const char* name;
  std::function<Act(const Call&, const std::string& tag)> act;
};
const LaterFault kLaterFaults[] = {
    {"an I/O error at its rename of r.afu into place", "IOErrorAtItsRename",
     [](const Call& c, const std::string& tag) {
       return c.name == "rename" && last(c.path) == vorsk::run::temporary_name("r.afu", tag) ? Act::fail(EIO)
                                                                                            : Act::go();
     }},
    {"killed before it removes its journal", "KilledBeforeItsJournalsRemoval",
     [](const Call& c, const std::string& tag) {
       return c.name == "unlink" && last(c.path) == vorsk::run::journal_name("r", tag) ? Act::before(SIGKILL)
                                                                                     : Act::go();
     }},
    {"killed while it makes its backups", "KilledAtItsBackups",
     [](const Call& c, const std::string& tag) {
       return c.name == "link" && last(c.to) == vorsk::run::backup_name(".r.results", tag) ? Act::before(SIGKILL)
                                                                                        : Act::go();
     }},
};
struct UnfinishedUndo {
  bool as_process_1 = false;
  size_t fault = 0, then = 0;  // of kUnfinishedUndo, of kLaterFaults
  bool a_runs = false;         // the run is of A (else of B)
  std::string name() const {
    return std::string(kUnfinishedUndo[fault].name) + "_" + kLaterFaults[then].name + (a_runs ? "_RunOfA" : "_RunOfB");
  }
};
void PrintTo(const UnfinishedUndo& p, std::ostream* os) { *os << runs_way(p.as_process_1) << " " << p.name(); }
std::vector<UnfinishedUndo> unfinished_undos() {
  std::vector<UnfinishedUndo> points;
  for (size_t fault = 0; fault < std::size(kUnfinishedUndo); ++fault)
    for (size_t then = 0; then < std::size(kLaterFaults); ++then)
      for (const bool a_runs : {false, true}) points.push_back({false, fault, then, a_runs});
  return both_ways(points);
}
using UnfinishedUndoFailure = UndoFailureAt<UnfinishedUndo>;
INSTANTIATE_TEST_SUITE_P(Runs, UnfinishedUndoFailure, ::testing::ValuesIn(unfinished_undos()),
                         point_case_name<UnfinishedUndo>);

TEST_P(UnfinishedUndoFailure, AFailureAfterAnUnfinishedUndoLeavesNoFileOfTheProgramUnowned) {
  const UndoFault& fault = kUnfinishedUndo[GetParam().fault];
  const LaterFault& then = kLaterFaults[GetParam().then];
  const bool a_runs = GetParam().a_runs;
  SCOPED_TRACE(std::string(fault.what) + ", then " + then.what + " (a run of " + (a_runs ? "A" : "B") + ")");
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  bool undo_failed = false;
  const Traced t = run(a_runs, [&](const Call& c, const std::string& tag) {
    if (!undo_failed && fault.at(c, killed)) {
      undo_failed = true;
      return Act::fail(EIO);
    }
    return then.act(c, tag);
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_TRUE(undo_failed);
  EXPECT_TRUE(t.status == 3 || t.status == 128 + SIGKILL) << t.output;
  // No results were put in place: nothing says they were.
  EXPECT_EQ(t.output.find("were put in place"), std::string::npos) << t.output;
  // No run has an earlier r_2.svg: none is ever put back.
  for (const bool event_a : {false, true, false}) {
    const Traced next = run(event_a);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(next.output.find("changed since this program wrote it"), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("not written by this program"), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("r_2.svg put back"), std::string::npos) << next.output;
    EXPECT_TRUE(whole(event_a ? a : b));
  }
  // An earlier file kept aside holds what A wrote.
  for (const auto& [name, bytes] : results())
    if (has(name, ".earlier-")) {
      const std::string of = std::regex_replace(name, std::regex("\\.earlier-[0-9a-z-]+"), "");
      EXPECT_TRUE(a.count(of) && without_stamps(bytes) == a.at(of)) << name;
    }
}

// The undo of B's commit cannot put A's r_1.svg back, and the run cannot
// finish it before its own commit: the put-back fails again, or the journal
// cannot be removed after it. The run stops before its commit (exit 3), the
// journal standing for what is left, and what its error says is true: an
// earlier file it says is still under its backup name is there. Every later
// run commits its set whole.
TEST_F(UndoFailure, AnUndoThatCannotBeFinishedBeforeACommitStopsItAndSaysWhatIsTrue) {
  const struct {
    const char* what;
    std::function<bool(const Call&, const std::string& killed)> at;
  } faults[] = {
      {"the put-back fails again",
       [](const Call& c, const std::string& killed) {
         return c.name == "rename" && last(c.path) == vorsk::run::backup_name("r_1.svg", killed);
       }},
      {"the journal not removed",
       [](const Call& c, const std::string& killed) {
         return c.name == "unlink" && last(c.path) == vorsk::run::journal_name("r", killed);
       }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    Files a, b;
    const std::string killed = killed_before_journal_removal(a, b);
    bool put_back_failed = false;
    std::set<std::string> failed;  // each fault once
    const Traced t = run(false, [&](const Call& c, const std::string&) {
      if (!put_back_failed && c.name == "rename" && last(c.path) == vorsk::run::backup_name("r_1.svg", killed)) {
        put_back_failed = true;
        return Act::fail(EIO);
      }
      if (fault.at(c, killed) && failed.insert(c.name).second) return Act::fail(EIO);
      return Act::go();
    });
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    EXPECT_EQ(t.status, 3) << t.output;
    EXPECT_EQ(t.output.find("were put in place"), std::string::npos) << t.output;
    const std::vector<std::string> refusal = lines_with(t.output, "cannot put the results named");
    ASSERT_EQ(refusal.size(), 1u) << t.output;
    static const std::regex still("is still ([^ ,;:()]+)");
    for (std::sregex_iterator m(refusal[0].begin(), refusal[0].end(), still), end; m != end; ++m)
      EXPECT_TRUE(fs::exists(folder_ / (*m)[1].str())) << m->str() << "\n" << t.output;
    for (const bool event_a : {false, true, false}) {
      const Traced next = run(event_a);
      EXPECT_EQ(next.status, 0) << next.output;
      EXPECT_EQ(next.output.find("changed since this program wrote it"), std::string::npos) << next.output;
      EXPECT_EQ(next.output.find("not written by this program"), std::string::npos) << next.output;
      EXPECT_TRUE(whole(event_a ? a : b));
    }
  }
}

// The undo of B's commit cannot put A's r_1.svg back; the next run finishes
// that undo before its commit (A's r_1.svg put back over B's), and a file of
// the user's comes at r_2.svg meanwhile: the run refuses it (exit 3) and
// says every file it changed, those of the finished undo too.
TEST_F(UndoFailure, ARefusalAfterAFinishedUndoSaysWhatTheUndoChanged) {
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  bool put_back_failed = false;
  const Traced t = run(false, [&](const Call& c, const std::string&) {
    if (!put_back_failed && c.name == "rename" && last(c.path) == vorsk::run::backup_name("r_1.svg", killed)) {
      put_back_failed = true;
      return Act::fail(EIO);
    }
    if (c.name == "rename" && last(c.path) == vorsk::run::backup_name("r_1.svg", killed))
      std::ofstream(folder_ / "r_2.svg") << "a user's file";
    return Act::go();
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_EQ(t.status, 3) << t.output;
  const std::vector<std::string> refusal = lines_with(t.output, "cannot write " + (folder_ / "r_2.svg").string());
  ASSERT_EQ(refusal.size(), 1u) << t.output;
  EXPECT_TRUE(has(refusal[0], "r_2.svg removed") && has(refusal[0], "r_1.svg put back") &&
              !has(refusal[0], "is still"))
      << refusal[0];
  EXPECT_EQ(text_of(folder_ / "r_2.svg"), "a user's file");
  fs::remove(folder_ / "r_2.svg");
  for (const bool event_a : {false, true, false}) {
    const Traced next = run(event_a);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_TRUE(whole(event_a ? a : b));
  }
}

// The undo of B's commit puts every earlier file back, but the output
// folder cannot be put on disk before its journal would go: the journal
// stays (a power cut could else keep its removal and lose what was put
// back), and that is said; the run's commit removes it first, and every
// later run commits its set whole.
TEST_F(UndoFailure, AFolderNotOnDiskAfterTheUndoKeepsItsJournalAndIsSaid) {
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  bool failed = false;
  std::vector<long> noted = undo_calls();
  noted.insert(noted.end(), kSyncs.begin(), kSyncs.end());
  const Traced t = run(
      false,
      [&](const Call& c, const std::string&) {
        // The first sync of the folder after the undo's renames.
        if (failed || c.name != "fsync" || c.path != folder_ || !fs::exists(folder_ / ".r.results") ||
            !fs::exists(folder_ / "r.op2"))
          return Act::go();
        failed = true;
        return Act::fail(EIO);
      },
      noted);
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_TRUE(failed);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_NE(t.output.find("could not be put on disk (Input/output error): its journal .r." + killed + ".commit stays"),
            std::string::npos)
      << t.output;
  EXPECT_TRUE(whole(b));
  for (const bool event_a : {false, true, false}) {
    const Traced next = run(event_a);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(next.output.find("ended while it put"), std::string::npos) << next.output;
    EXPECT_TRUE(whole(event_a ? a : b));
  }
}

// The undo of B's commit cannot put A's r.exc.afu back and prints how to
// put it back by hand; the same run then finishes that undo (the put-back
// done again) and commits B. The printed commands, run as printed after
// that commit, change nothing (they act only while the journal stands,
// which the run removed).
TEST_F(UndoFailure, ThePutBackCommandsActOnlyWhileTheJournalStands) {
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  const std::string backup = vorsk::run::backup_name("r.exc.afu", killed);
  bool failed = false;
  const Traced t = run(false, [&](const Call& c, const std::string&) {
    // The put-back, then each removal of the backup.
    if (last(c.path) != backup || !(c.name == "unlink" || (c.name == "rename" && !failed))) return Act::go();
    failed = true;
    return Act::fail(EIO);
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_TRUE(whole(b, {backup}));
  run_printed(t.output);
  EXPECT_TRUE(whole(b, {backup})) << "after the printed commands";
  const Traced next = run(false);
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_TRUE(whole(b));
  EXPECT_EQ(run(true).status, 0);
  EXPECT_TRUE(whole(a));
}

// B killed before its sync or just before it removes its journal, the
// journal then unreadable (emptied, or of another build): the next run
// commits B, and keeps aside as earlier files those of A that were no longer
// at their names (said). The commands the warnings print, of that run and of
// the next (which says that nothing is left to put back), run as printed,
// leave B whole; so does every run after.
TEST_F(UndoFailure, TheCommandsAWarningPrintsNeverMixTwoRunsResults) {
  const struct {
    const char* step;
    std::function<bool(const Call&, const std::string& tag)> at;
  } steps[] = {
      {"before its sync", [](const Call& c, const std::string&) { return c.name == "syncfs"; }},
      {"before it removes its journal",
       [](const Call& c, const std::string& tag) {
         return c.name == "unlink" && last(c.path) == vorsk::run::journal_name("r", tag);
       }},
  };
  const struct {
    const char* what;
    std::string text;
  } journals[] = {{"emptied", ""}, {"of another build", std::string("vorsk-run journal 3\nbr.afu\0e1\0", 28)}};
  // B's results as a run of B that is not killed commits them.
  ASSERT_EQ(run(false).status, 0);
  const Files b = committed();
  for (const auto& step : steps)
    for (const auto& j : journals) {
      SCOPED_TRACE(std::string("B killed ") + step.step + ", its journal " + j.what);
      Files a, at_kill;
      const std::string killed = a_then_killed_b(a, at_kill, step.at);
      const std::string journal = ".r." + killed + ".commit";
      ASSERT_TRUE(fs::exists(folder_ / journal));
      std::ofstream(folder_ / journal, std::ios::binary) << j.text;
      const Traced t = run(false);
      if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
      EXPECT_EQ(t.status, 0) << t.output;
      // The kept files stay under their backup names.
      std::set<std::string> kept{journal};
      for (const auto& [name, bytes] : results())
        if (name.ends_with("." + killed + ".old")) kept.insert(name);
      EXPECT_TRUE(whole(b, kept));
      const Traced next = run(false);
      EXPECT_EQ(next.status, 0) << next.output;
      EXPECT_NE(next.output.find("warning: the journal " + (folder_ / journal).string()), std::string::npos) << next.output;
      // No command moves a kept file to a result's name.
      static const std::regex moved("(?:mv|ln) -- '[^']*' '([^']*)'");
      for (std::sregex_iterator m(next.output.begin(), next.output.end(), moved), end; m != end; ++m)
        EXPECT_FALSE(vorsk::run::is_committed_name((*m)[1].str(), "r")) << m->str();
      EXPECT_TRUE(whole(b, kept));
      run_printed(t.output);
      EXPECT_TRUE(whole(b, kept)) << "after the commands of the run that committed B";
      run_printed(next.output);
      EXPECT_TRUE(whole(b)) << "after the commands of the run after";
      // Those kept hold what A wrote.
      for (const auto& [name, bytes] : results())
        if (has(name, ".earlier-")) {
          const std::string of = std::regex_replace(name, std::regex("\\.earlier-[0-9a-z-]+"), "");
          EXPECT_TRUE(a.count(of) && without_stamps(bytes) == a.at(of)) << name;
        }
      const Traced after = run(false);
      EXPECT_EQ(after.status, 0) << after.output;
      EXPECT_EQ(after.output.find("warning"), std::string::npos) << after.output;
      EXPECT_TRUE(whole(b));
      EXPECT_EQ(run(true).status, 0);
      EXPECT_TRUE(whole(a));
    }
}

// B killed just before it removes its journal, the journal then unreadable
// (emptied, or of another build), and the next run of B cancelled before its
// own commit: the commands its warning prints, run as printed, put A's
// files and record back and remove B's r_2.svg (a file B put where A had
// none, which B's record lists and A's does not, only while it is still
// that file), leaving A whole; every later run commits its set whole.
TEST_F(UndoFailure, ThePrintedCommandsOfAnUnreadableJournalLeaveTheEarlierSetWhole) {
  const struct {
    const char* what;
    std::string text;
  } journals[] = {{"emptied", ""}, {"of another build", std::string("vorsk-run journal 3\nbr.afu\0e1\0", 28)}};
  for (const auto& j : journals)
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string("the journal ") + j.what + (replaced ? ", r_2.svg replaced by hand" : ""));
      Files a, b;
      const std::string killed = killed_before_journal_removal(a, b);
      std::ofstream(folder_ / (".r." + killed + ".commit"), std::ios::binary) << j.text;
      const Traced t = run(false, [](const Call& c, const std::string& tag) {
        return c.name == "rename" && last(c.to) == vorsk::run::journal_name("r", tag) ? Act::before(SIGINT) : Act::go();
      });
      if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
      EXPECT_EQ(t.status, 130) << t.output;
      if (replaced) {
        fs::remove(folder_ / "r_2.svg");
        std::ofstream(folder_ / "r_2.svg") << "a user's file";
      }
      run_printed(t.output);
      if (replaced) {
        EXPECT_EQ(text_of(folder_ / "r_2.svg"), "a user's file");
        fs::remove(folder_ / "r_2.svg");
      }
      EXPECT_TRUE(whole(a)) << "after the printed commands\n" << t.output;
      for (const bool event_a : {false, true, false}) {
        const Traced next = run(event_a);
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_TRUE(whole(event_a ? a : b));
      }
    }
}

// A folder at a backup name (a crafted journal's) is no earlier file: the
// undo of a journal naming it says so once and removes the journal, and no
// command moves the folder; the warning of a journal that cannot be read says
// the same of it. The folder is left as it is.
TEST_F(UndoFailure, AFolderAtABackupNameIsSaidOnceAndNoCommandMovesIt) {
  ASSERT_EQ(run(true).status, 0);
  const Files a = committed();
  const std::optional<vorsk::run::Content> afu = vorsk::run::content_of(folder_ / "r.afu");
  ASSERT_TRUE(afu);
  {
    SCOPED_TRACE("a journal that is read");
    const std::string journal = ".r.4000001.commit", folder = ".r.afu.4000001.old";
    std::ofstream(folder_ / journal, std::ios::binary) << vorsk::run::journal_text({{true, afu, "r.afu"}});
    fs::create_directories(folder_ / folder / "inside");
    const Traced t = run(true);
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(lines_with(t.output, folder + " is a folder").size(), 1u) << t.output;
    EXPECT_EQ(t.output.find("mv -- '" + folder), std::string::npos) << t.output;
    EXPECT_EQ(t.output.find("ln -- '" + folder), std::string::npos) << t.output;
    EXPECT_FALSE(fs::exists(folder_ / journal));
    EXPECT_TRUE(fs::is_directory(folder_ / folder / "inside"));
    EXPECT_TRUE(whole(a, {folder}));
    const Traced next = run(true);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(next.output.find("4000001"), std::string::npos) << next.output;
    fs::remove_all(folder_ / folder);
  }
  {
    SCOPED_TRACE("a journal that cannot be read");
    const std::string journal = ".r.4000002.commit", folder = ".r.afu.4000002.old";
    std::ofstream(folder_ / journal) << "";
    fs::create_directories(folder_ / folder / "inside");
    for (int k = 0; k < 2; ++k) {
      const Traced t = run(true);
      EXPECT_EQ(t.status, 0) << t.output;
      EXPECT_EQ(lines_with(t.output, folder + " is a folder").size(), 1u) << t.output;
      EXPECT_EQ(t.output.find("mv -- '" + folder), std::string::npos) << t.output;
      EXPECT_EQ(t.output.find("ln -- '" + folder), std::string::npos) << t.output;
    EXPECT_EQ(t.output.find("ln -- '" + folder), std::string::npos) << t.output;
      EXPECT_TRUE(fs::is_directory(folder_ / folder / "inside"));
      EXPECT_TRUE(whole(a, {folder, journal}));
    }
  }
}

}  // namespace

// The undo of B's commit cannot put A's r.afu back, and the next run (B's
// event) does that undo again before its own journal exists. A kill, an I/O
// error or a full disk at each call from the failed put-back to that
// journal: a run that exits 0 leaves B's whole set; one that stops with no
// journal left leaves one run's whole set, the record matching (no
// committed result lost, no earlier file only under a name of its own);
// and every later run commits its set whole, with no file refused.
// The undo's put-back of A's r.afu (B killed just before it removed its journal).
bool puts_back_r_afu(const Call& c, const std::string& killed) {
  return c.name == "rename" && last(c.path) == vorsk::run::backup_name("r.afu", killed);
}

// The calls of that run from the failed put-back to its journal's rename
// into place, the journal's too: one case of the matrix below each.
constexpr size_t kCallsToTheJournal = 18;

// The put-back fails, and the run finishes that undo before its journal
// exists: it commits B whole, its journal kCallsToTheJournal calls after
// the failed put-back.
TEST_P(UndoFailureAsProcess1, AnUndoFinishedBeforeTheJournalOfTheRunCommitsItWhole) {
  size_t calls = 0;
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  bool failed = false, journal = false;
  const Traced t = run(false, [&](const Call& c, const std::string& tag) {
    if (!failed && puts_back_r_afu(c, killed)) {
      failed = true;
      return Act::fail(EIO);
    }
    if (failed && !journal) {
      ++calls;
      journal = c.name == "rename" && last(c.to) == vorsk::run::journal_name("r", tag);
    }
    return Act::go();
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  ASSERT_TRUE(journal) << t.output;
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_TRUE(whole(b));
  EXPECT_EQ(calls, kCallsToTheJournal);
}

// A point of the matrix below: the fault, and the call after the failed
// put-back at which it comes.
struct FaultBeforeTheJournal {
  bool as_process_1 = false;
  const char* what = "";
  Act act;
  size_t n = 1;
  std::string name() const {
    return std::string(act.what == Act::What::SignalBefore ? "Kill" : act.number == EIO ? "EIO" : "ENOSPC") + "_Call" +
           std::to_string(n);
  }
};
void PrintTo(const FaultBeforeTheJournal& p, std::ostream* os) { *os << runs_way(p.as_process_1) << " " << p.name(); }
std::vector<FaultBeforeTheJournal> faults_before_the_journal() {
  const struct {
    const char* what;
    Act act;
  } faults[] = {{"a kill", Act::before(SIGKILL)}, {"EIO", Act::fail(EIO)}, {"ENOSPC", Act::fail(ENOSPC)}};
  std::vector<FaultBeforeTheJournal> points;
  for (const bool as_process_1 : {false, true})
    for (const auto& fault : faults)
      for (size_t n = 1; n <= kCallsToTheJournal; ++n) {
        // As process 1, a kill and an I/O error (a full disk fails the same
        // calls the same way): the names of the two runs are told apart at each.
        if (as_process_1 && fault.act.number == ENOSPC) continue;
        points.push_back({as_process_1, fault.what, fault.act, n});
      }
  return points;
}
using FaultBeforeTheJournalOfARun = UndoFailureAt<FaultBeforeTheJournal>;
INSTANTIATE_TEST_SUITE_P(Runs, FaultBeforeTheJournalOfARun, ::testing::ValuesIn(faults_before_the_journal()),
                         point_case_name<FaultBeforeTheJournal>);

TEST_P(FaultBeforeTheJournalOfARun, AFaultBeforeTheJournalOfARunFinishingAnOlderUndoLeavesOneRunsWholeSet) {
  const FaultBeforeTheJournal& fault = GetParam();
  const size_t n = fault.n;
  SCOPED_TRACE(std::string(fault.what) + " at call " + std::to_string(n));
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  bool failed = false;
  size_t seen = 0;
  const Traced t = run(false, [&](const Call& c, const std::string&) {
    if (!failed && puts_back_r_afu(c, killed)) {
      failed = true;
      return Act::fail(EIO);
    }
    return failed && ++seen == n ? fault.act : Act::go();
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  bool journal = false;
  std::set<std::string> own;  // what the run left of its own: its temporary files
  for (const auto& [name, bytes] : results()) {
    journal = journal || name.ends_with(".commit");
    if (!last_tag_.empty() && tag_in(name, "r") == last_tag_) own.insert(name);
  }
  if (t.status == 0) {
    EXPECT_TRUE(whole(b)) << t.output;
  }
  if (!journal) {
    EXPECT_TRUE(whole(a, own) || whole(b, own)) << t.output;
  }
  for (const bool event_a : {false, true, false}) {
    const Traced next = run(event_a);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(next.output.find("not written by this program"), std::string::npos) << next.output;
    EXPECT_EQ(next.output.find("changed since this program wrote it"), std::string::npos) << next.output;
    EXPECT_TRUE(whole(event_a ? a : b));
  }
}

// The undo of B's commit cannot put A's r.op2 back (a name B does not
// write, so nothing is there) and prints how to put it back by hand; the
// run is killed before its commit. A file of the user's comes at r.op2, and the printed
// commands, run as printed, never replace it: A's r.op2 stays under its
// backup name with the journal, and the next run keeps it aside.
TEST_F(UndoFailure, ThePrintedPutBackNeverReplacesAFileThatCameAtTheName) {
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  const std::string backup = vorsk::run::backup_name("r.op2", killed);
  const std::string journal = ".r." + killed + ".commit";
  bool failed = false;
  const Traced t = run(false, [&](const Call& c, const std::string&) {
    if (!failed && c.name == "rename" && last(c.path) == backup) {
      failed = true;
      return Act::fail(EIO);
    }
    // Before the commit puts it back.
    if (failed && c.name == "rename" && last(c.path) == backup) return Act::before(SIGKILL);
    return Act::go();
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  ASSERT_EQ(t.status, 128 + SIGKILL) << t.output;
  ASSERT_TRUE(has(t.output, "put them back by hand")) << t.output;
  std::ofstream(folder_ / "r.op2") << "a user's file";
  run_printed(t.output);
  EXPECT_EQ(text_of(folder_ / "r.op2"), "a user's file");
  EXPECT_TRUE(fs::exists(folder_ / journal));
  EXPECT_EQ(without_stamps(text_of(folder_ / backup)), a.at("r.op2"));
  const Traced next = run(false);
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(text_of(folder_ / "r.op2"), "a user's file");
  // B's set, and beside it the user's file, which the record does not list.
  Files now = committed();
  now.erase("r.op2");
  EXPECT_TRUE(now == b) << next.output;
  EXPECT_FALSE(has(text_of(folder_ / ".r.results"), "r.op2"));
  bool kept = false;
  for (const auto& [name, bytes] : results())
    kept = kept || (has(name, "r.earlier-") && name.ends_with(".op2") && without_stamps(bytes) == a.at("r.op2"));
  EXPECT_TRUE(kept);
}

// After A's results, B's commit succeeds but cannot remove the backup it
// kept of A's r.afu (an I/O error): the run exits 0 and says so, naming the
// backup; the next run removes it.
TEST_F(UndoFailure, ABackupACommitCannotRemoveIsSaid) {
  for (const auto& [name, bytes] : results()) fs::remove_all(folder_ / name);
  ASSERT_EQ(run(true).status, 0);
  std::string backup;
  const Traced t = run(false, [&](const Call& c, const std::string& tag) {
    if (c.name == "unlink" && last(c.path) == vorsk::run::backup_name("r.afu", tag)) {
      backup = last(c.path);
      return Act::fail(EIO);
    }
    return Act::go();
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_EQ(t.status, 0) << t.output;
  ASSERT_FALSE(backup.empty()) << t.output;
  const Files b = committed();
  EXPECT_TRUE(whole(b, {backup}));
  EXPECT_TRUE(has(t.output, "could not be removed, and the next run of the name removes them: " + backup +
                                " (Input/output error)"))
      << t.output;
  EXPECT_EQ(run(false).status, 0);
  EXPECT_TRUE(whole(b));
}

namespace {

// B killed just before it removes its journal; the next run of B meets an
// I/O error at the undo's rename of A's r_1.svg (or r.afu) back, and
// finishes that undo itself before its commit, where its own temporary of
// that name is there by then: it takes none of its own files for the killed
// run's, commits B whole, and every later run commits its set whole, with no
// file of the program refused. With every run as process 1 the two runs'
// names differ all the same.
TEST_P(UndoFailureAsProcess1, TheFinishOfAnUndoNeverTakesTheRunsOwnTemporaryForTheKilledRuns) {
  for (const std::string file : {"r_1.svg", "r.afu"}) {
    SCOPED_TRACE("A's " + file + " not put back");
    Files a, b;
    const std::string killed = killed_before_journal_removal(a, b);
    bool failed = false;
    const Traced t = run(false, [&](const Call& c, const std::string&) {
      if (failed || c.name != "rename" || last(c.path) != vorsk::run::backup_name(file, killed)) return Act::go();
      failed = true;
      return Act::fail(EIO);
    });
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    EXPECT_TRUE(failed);
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(t.output.find("changed since this program wrote it"), std::string::npos) << t.output;
    EXPECT_TRUE(whole(b));
    for (const auto& [name, bytes] : results()) EXPECT_FALSE(has(name, ".earlier-")) << name << "\n" << t.output;
    for (const bool event_a : {true, false}) {
      const Traced next = run(event_a);
      EXPECT_EQ(next.status, 0) << next.output;
      EXPECT_TRUE(whole(event_a ? a : b));
    }
  }
}

// The commands a run prints to put back an earlier file by hand are
// guarded by the killed run's journal: A commits; B is killed before it
// removes its journal; B2 meets an I/O error at the undo's rename of A's
// r.op2 back, prints how to put it back by hand, then finishes that undo
// itself and commits B (the commands are stale then); A3 commits A; B4 is
// killed in its commit; the user runs B2's commands as printed. With every
// run as process 1, B4's journal never passes B2's guard: the run after
// (B5) commits B whole, and every run after commits its set whole. B4 is
// killed at each rename and removal of its commit, and before its journal's
// removal.
// B4's steps: the renames and removals of its commit once its journal is
// there, its journal's removal among them. One case below each, and one
// past the last, where B4 runs to its end.
constexpr int kB4Steps = 8;
struct B4Step {
  bool as_process_1 = false;
  int nth = 1;
  std::string name() const { return nth > kB4Steps ? std::string("RunToItsEnd") : "KilledAtStep" + std::to_string(nth); }
};
void PrintTo(const B4Step& p, std::ostream* os) { *os << runs_way(p.as_process_1) << " " << p.name(); }
std::vector<B4Step> b4_steps() {
  std::vector<B4Step> steps;
  for (int nth = 1; nth <= kB4Steps + 1; ++nth) steps.push_back({false, nth});
  return both_ways(steps);
}
using StalePrintedCommands = UndoFailureAt<B4Step>;
INSTANTIATE_TEST_SUITE_P(Runs, StalePrintedCommands, ::testing::ValuesIn(b4_steps()), point_case_name<B4Step>);

TEST_P(StalePrintedCommands, StalePrintedCommandsNeverActOnALaterRunsCommit) {
  // B4's steps that change a name of the folder, once its journal is there.
  const auto step = [](const Call& c, const std::string& tag) {
    if (tag.empty()) return false;
    if (c.name == "rename") return vorsk::run::is_committed_name(last(c.to), "r");
    return c.name == "unlink" && (vorsk::run::is_result_of(last(c.path), "r") ||
                                  last(c.path) == vorsk::run::journal_name("r", tag));
  };
  const int nth = GetParam().nth;
  SCOPED_TRACE("B4 killed at its step " + std::to_string(nth));
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  bool failed = false;
  const Traced b2 = run(false, [&](const Call& c, const std::string&) {
    if (failed || c.name != "rename" || last(c.path) != vorsk::run::backup_name("r.op2", killed)) return Act::go();
    failed = true;
    return Act::fail(EIO);
  });
  if (b2.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  ASSERT_EQ(b2.status, 0) << b2.output;
  ASSERT_TRUE(has(b2.output, "put them back by hand")) << b2.output;
  ASSERT_EQ(run(true).status, 0);
  int seen = 0;
  const Traced b4 = run(false, [&](const Call& c, const std::string& tag) {
    return step(c, tag) && ++seen == nth ? Act::before(SIGKILL) : Act::go();
  });
  if (nth > kB4Steps) {
    // Every step was a kill point.
    EXPECT_EQ(b4.status, 0) << "B4 takes more than " << kB4Steps << " steps: " << b4.output;
    return;
  }
  ASSERT_EQ(b4.status, 128 + SIGKILL) << b4.output;
  run_printed(b2.output);
  const Traced b5 = run(false);
  EXPECT_EQ(b5.status, 0) << b5.output;
  EXPECT_TRUE(whole(b)) << b5.output;
  EXPECT_EQ(b5.output.find("changed since this program wrote it"), std::string::npos) << b5.output;
  const Traced a6 = run(true);
  EXPECT_EQ(a6.status, 0) << a6.output;
  EXPECT_TRUE(whole(a));
}

// A user's file notes.txt with a second name (a hard link, or a symbolic
// link to it) at a name the program writes: the temporary of an output (one
// its libraries write, a plot, a CSV file), the record's temporary, the
// journal's temporary. The link is there when the program first names that
// file (or, for the journal's temporary of an undo that cannot finish, which
// the name of a killed run's journal tells, before the run): the program
// writes a new file, never through the link; notes.txt stays as it was, and
// the run commits its set whole.
TEST_F(UndoFailure, NoFileIsWrittenThroughALinkAtANameTheProgramWrites) {
  const std::string notes = "a user's notes\n";
  const auto plant = [&](const fs::path& at, bool hard) {
    std::ofstream(folder_ / "notes.txt") << notes;
    std::error_code error;
    if (hard)
      fs::create_hard_link(folder_ / "notes.txt", at, error);
    else
      fs::create_symlink(folder_ / "notes.txt", at, error);
    EXPECT_FALSE(error) << at << ": " << error.message();
  };
  // The names of A's run, by what the name is a temporary of.
  const struct {
    const char* what;
    std::function<bool(const std::optional<vorsk::run::StaleName>&)> is;
  } names[] = {
      {"the function output's temporary", [](const auto& n) { return n && n->kind == "tmp" && n->file == "r.afu"; }},
      {"the excitation functions' temporary",
       [](const auto& n) { return n && n->kind == "tmp" && n->file == "r.exc.afu"; }},
      {"the contour output's temporary", [](const auto& n) { return n && n->kind == "tmp" && n->file == "r.op2"; }},
      {"a plot's temporary", [](const auto& n) { return n && n->kind == "tmp" && n->file == "r_1.svg"; }},
      {"a CSV file's temporary", [](const auto& n) { return n && n->kind == "tmp" && n->file == "r_1.csv"; }},
      {"the record's temporary", [](const auto& n) { return n && n->kind == "tmp" && n->file == ".r.results"; }},
      {"the journal's temporary", [](const auto& n) { return n && n->kind == "commit.tmp"; }},
  };
  ASSERT_EQ(run(false).status, 0);
  const Files b = committed();
  for (const auto& name : names)
    for (const bool hard : {true, false}) {
      SCOPED_TRACE(std::string(hard ? "a hard link" : "a symbolic link") + " at " + name.what);
      bool planted = false;
      const Traced t = run(
          true,
          [&](const Call& c, const std::string&) {
            if (!planted && c.path.parent_path() == folder_ && name.is(vorsk::run::stale_name(last(c.path), "r"))) {
              planted = true;
              plant(c.path, hard);
            }
            return Act::go();
          },
          calls_of({&kOpens, &kLinks, &kNames}));
      if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
      EXPECT_TRUE(planted);
      EXPECT_EQ(text_of(folder_ / "notes.txt"), notes);
      EXPECT_EQ(t.status, 0) << t.output;
      fs::remove(folder_ / "notes.txt");
      const Files a = committed();
      EXPECT_TRUE(whole(a)) << t.output;
      ASSERT_EQ(run(false).status, 0);
      EXPECT_TRUE(whole(b));
    }
  {
    SCOPED_TRACE("the journal's temporary of an undo that cannot finish");
    for (const bool hard : {true, false}) {
      SCOPED_TRACE(hard ? "a hard link" : "a symbolic link");
      Files a, killed_b;
      const std::string killed = killed_before_journal_removal(a, killed_b);
      plant(folder_ / (vorsk::run::journal_name("r", killed) + ".tmp"), hard);
      bool failed = false;
      const Traced t = run(false, [&](const Call& c, const std::string&) {
        if (failed || c.name != "rename" || last(c.path) != vorsk::run::backup_name("r_1.svg", killed))
          return Act::go();
        failed = true;
        return Act::fail(EIO);
      });
      EXPECT_TRUE(failed);
      EXPECT_EQ(text_of(folder_ / "notes.txt"), notes);
      EXPECT_EQ(t.status, 0) << t.output;
      EXPECT_TRUE(whole(b, {"notes.txt"})) << t.output;
      fs::remove(folder_ / "notes.txt");
      ASSERT_EQ(run(false).status, 0);
      EXPECT_TRUE(whole(b));
    }
  }
}

}  // namespace

namespace {

// Output names a shell reads as more than a name: quotes, spaces, a command
// substitution, backticks, a leading dash, a semicolon. Each is a plain file
// name, which output.name takes.
const char* const kHostileNames[] = {"it's \"r\"", "$(touch PWNED)", "`touch PWNED`", "-r; touch PWNED",
                                     "a b'$(touch PWNED)'"};

// Whether the call renames or removes a backup name of output name `name`
// of the file `file`, of a tag other than `not_tag`.
bool own_backup(const Call& c, const std::string& name, const std::string& file, const std::string& not_tag) {
  const std::string from = last(c.path);
  const std::optional<vorsk::run::StaleName> stale = vorsk::run::stale_name(from, name);
  return stale && stale->kind == "old" && stale->file == file && stale->tag != not_tag;
}

}  // namespace

// The commands the messages print, for every hostile output name, run as
// printed in the output folder: each message ends with its commands, on
// lines of their own; they run nothing but themselves (no file PWNED), and
// leave a whole set. A name with a line break is refused at output.name.
class PrintedCommands : public UndoFailure {
 protected:
  // Runs every list of commands `said` prints, as printed; each must end
  // its message and, where `act`, do all it says (exit 0).
  void run_as_printed(const std::string& said, bool act) {
    const std::vector<std::string> lists = printed_commands(said, folder_.string());
    ASSERT_FALSE(lists.empty()) << said;
    for (const std::string& commands : lists) {
      const int status = run_commands(commands, folder_.string());
      if (act) {
        EXPECT_EQ(status, 0) << commands;
      }
    }
    EXPECT_FALSE(fs::exists(folder_ / "PWNED")) << said;
    EXPECT_FALSE(fs::exists("PWNED")) << said;
  }
};

// The undo of B's commit cannot put A's <name>.op2 back (an I/O error) and
// prints how to put it back by hand; the run is killed before its commit
// finishes that undo. The commands, run as printed, put A's set back whole.
TEST_F(PrintedCommands, OfAnUndoThatCannotFinish) {
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    name_ = name;
    Files a, b;
    const std::string killed = killed_before_journal_removal(a, b);
    ASSERT_FALSE(killed.empty());
    const std::string backup = vorsk::run::backup_name(name_ + ".op2", killed);
    int renames = 0;
    const Traced t = run(false, [&](const Call& c, const std::string&) {
      if (c.name != "rename" || last(c.path) != backup) return Act::go();
      return ++renames == 1 ? Act::fail(EIO) : Act::before(SIGKILL);
    });
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    ASSERT_EQ(t.status, 128 + SIGKILL) << t.output;
    run_as_printed(t.output, true);
    // Beside A's set, the killed run's temporary files, which the next run removes.
    std::set<std::string> temporaries;
    for (const auto& [file, bytes] : results())
      if (const auto stale = vorsk::run::stale_name(file, name_); stale && stale->kind != "old") temporaries.insert(file);
    EXPECT_TRUE(whole(a, temporaries)) << t.output;
  }
}

// B killed before it removes its journal, the journal then emptied (not
// read): a run cancelled before its own commit prints how to put A's files
// back (and remove B's own plot); run as printed, they leave A whole.
TEST_F(PrintedCommands, OfAJournalNotRead) {
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    name_ = name;
    Files a, b;
    const std::string killed = killed_then_journal_emptied(a, b);
    ASSERT_FALSE(killed.empty());
    const Traced t = run(false, [&](const Call& c, const std::string&) {
      return c.name == "rename" && !vorsk::run::journal_tag(last(c.to), name_).empty() ? Act::before(SIGINT)
                                                                                      : Act::go();
    });
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    ASSERT_EQ(t.status, 130) << t.output;
    run_as_printed(t.output, true);
    EXPECT_TRUE(whole(a)) << t.output;
  }
}

// B killed before it removes its journal, the journal then emptied (not
// read). A run of B supersedes it, then fails: an I/O error at its last
// rename (the record's) puts none of its results in place, and another keeps
// its undo from putting the earlier <name>.exc.afu back. Its error says what superseding did, then how to put
// that file back by hand, last. Run as printed, the commands leave B whole
// (beside the unread journal and its backups); the next run of B says how
// to keep or remove those, and its commands, run as printed (both ways),
// leave B whole and nothing else.
TEST_F(PrintedCommands, OfAFailedCommitThatSupersededAJournalNotRead) {
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    name_ = name;
    Files a, b;
    const std::string killed = killed_then_journal_emptied(a, b);
    ASSERT_FALSE(killed.empty());
    bool into_place = false, put_back = false;
    const Traced t = run(false, [&](const Call& c, const std::string&) {
      if (!into_place && c.name == "rename" && last(c.to) == vorsk::run::record_name(name_)) {
        into_place = true;
        return Act::fail(EIO);
      }
      if (into_place && !put_back && c.name == "rename" && own_backup(c, name_, name_ + ".exc.afu", killed)) {
        put_back = true;
        return Act::fail(EIO);
      }
      return Act::go();
    });
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    ASSERT_EQ(t.status, 3) << t.output;
    ASSERT_TRUE(put_back) << t.output;
    // The error: what superseding did, before the commands that end it.
    const size_t error = t.output.rfind("\nvorsk-run: cannot put ");
    ASSERT_NE(error, std::string::npos) << t.output;
    const size_t superseded = t.output.find("this run first finished what earlier runs left", error);
    const size_t commands = t.output.find(" in the output folder " + folder_.string() + ":\n", error);
    EXPECT_LT(superseded, commands) << t.output;
    ASSERT_NE(commands, std::string::npos) << t.output;
    const std::vector<std::string> lists = printed_commands(t.output, folder_.string());
    ASSERT_FALSE(lists.empty()) << t.output;
    EXPECT_TRUE(t.output.ends_with("\n  fi\n")) << t.output;
    run_as_printed(t.output, false);
    std::set<std::string> kept;
    for (const auto& [file, bytes] : results())
      if (const auto stale = vorsk::run::stale_name(file, name_); (stale && stale->tag == killed) ||
                                                                  vorsk::run::journal_tag(file, name_) == killed)
        kept.insert(file);
    EXPECT_TRUE(whole(b, kept)) << t.output;
    const Traced next = run(false);
    EXPECT_EQ(next.status, 0) << next.output;
    run_as_printed(next.output, false);
    EXPECT_TRUE(whole(b)) << next.output;
    const Traced after = run(false);
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.output.find("warning"), std::string::npos) << after.output;
  }
}

// A name with a line break (here with a command substitution after it) is
// refused at output.name, before any file is written; a leading dash,
// quotes, spaces, backticks and "$(...)" are plain names, as above.
TEST_F(PrintedCommands, ANameWithAControlCharacterIsRefusedAtItsKey) {
  for (const char* name : {"a\nb'$(touch PWNED)'", "tab\there", "bell\a"}) {
    SCOPED_TRACE(name);
    name_ = name;
    const Files before = results();
    const Traced t = run(true);
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    EXPECT_EQ(t.status, 1) << t.output;
    EXPECT_NE(t.output.find("key 'output.name': the name holds a control character"), std::string::npos) << t.output;
    EXPECT_TRUE(results() == before);
    EXPECT_FALSE(fs::exists(folder_ / "PWNED"));
  }
}

// The undo of B's commit cannot put A's r.op2 back (an I/O error); the same
// run then finishes that undo before its commit, putting it back. What each
// message says is what happened: no earlier file is said to be kept under a
// name that does not hold it.
TEST_F(UndoFailure, AnUndoThatCannotFinishSaysOnlyWhatHappened) {
  Files a, b;
  const std::string killed = killed_before_journal_removal(a, b);
  ASSERT_FALSE(killed.empty());
  const std::string backup = vorsk::run::backup_name("r.op2", killed);
  bool failed = false;
  const Traced t = run(false, [&](const Call& c, const std::string&) {
    if (failed || c.name != "rename" || last(c.path) != backup) return Act::go();
    failed = true;
    return Act::fail(EIO);
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_TRUE(whole(b));
  EXPECT_NE(t.output.find("r.op2 not put back (Input/output error)"), std::string::npos) << t.output;
  EXPECT_NE(t.output.find("this run first finished what earlier runs left"), std::string::npos) << t.output;
  // Every name said to hold an earlier file kept aside holds one.
  static const std::regex aside("[^ ,;:()\n]*\\.earlier-[^ ,;:()\n]*");
  for (std::sregex_iterator m(t.output.begin(), t.output.end(), aside), end; m != end; ++m)
    EXPECT_TRUE(fs::exists(folder_ / m->str())) << m->str() << "\n" << t.output;
}

// A symbolic link, or a second name of a user's file, at the backup name of
// A's r.op2 (B killed before it removed its journal, r.op2 removed): the
// undo moves it to r.op2 and says so, never that r.op2 was put back; the
// user's file is as it was.
TEST_F(UndoFailure, ALinkAtABackupNameIsSaidAsWhatItIs) {
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "a symbolic link" : "a hard link");
    Files a, b;
    const std::string killed = killed_before_journal_removal(a, b);
    ASSERT_FALSE(killed.empty());
    const std::string backup = vorsk::run::backup_name("r.op2", killed);
    ASSERT_TRUE(fs::exists(folder_ / backup));
    ASSERT_FALSE(fs::exists(folder_ / "r.op2"));
    std::ofstream(folder_ / "notes.txt") << "the user's notes\n";
    fs::remove(folder_ / backup);
    if (symbolic)
      fs::create_symlink("notes.txt", folder_ / backup);
    else
      fs::create_hard_link(folder_ / "notes.txt", folder_ / backup);
    const Traced t = run(false);
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(t.output.find("r.op2 put back"), std::string::npos) << t.output;
    const std::string said = symbolic ? "the symbolic link at " + backup + " moved to r.op2"
                                      : "the file at " + backup +
                                            " (a file of 2 names, which no record shows as the earlier file) moved to r.op2";
    EXPECT_NE(t.output.find(said), std::string::npos) << t.output;
    EXPECT_EQ(text_of(folder_ / "notes.txt"), "the user's notes\n");
    fs::remove(folder_ / "notes.txt");
  }
}
