// vorsk-run's outputs as its system calls show them: the order in which the
// steps of the commit reach the disk, a cancel at each step before its first
// rename, and the modal file's reads before the outputs are locked. The
// program runs traced (ptrace), each call that names a file noted with the
// file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "journal.hpp"
#include "quillet/op2.hpp"
#include "run_program.hpp"
#include "test_host.hpp"
#include "traced_run.hpp"

namespace {

using namespace vorsk::run::test;
using vorsk::test::ScratchDir;
namespace fs = std::filesystem;

// The sample beam in a scratch folder (its path resolved, as the system
// names the program's files), and runs with a TMPDIR of their own.
class CommitOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::canonical(dir_.path());
    const vorsk::run::test::Outcome o = vorsk::run::test::run("--write-sample " + folder_.string());
    ASSERT_EQ(o.status, 0) << o.output;
  }
  std::string event(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name) << text;
    return (folder_ / name).string();
  }
  // Every name of the folder but the model and the event files, and its bytes.
  std::map<std::string, std::string> results() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != "beam.op2" && !name.ends_with(".toml")) files[name] = text_of(entry.path().string());
    }
    return files;
  }
  ScratchDir dir_, tmp_;
  fs::path folder_;
};

// The sample beam under a force at its tip (`scale` newtons), with
// `requests` requests of the displacement of `grids` along `components` as
// functions, and the tip's peak as a contour output.
const std::string kAllGrids = "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]";
std::string tip_event(int requests, const std::string& grids, const std::string& components, const std::string& scale,
                      int intervals) {
  std::ostringstream text;
  text << "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 400.0\nintervals = " << intervals
       << "\n[damping]\nratio = 0.02\n[[force]]\ngrid = 21\ncomponent = 2\nscale = " << scale << "\n";
  for (int r = 0; r < requests; ++r)
    text << "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = " << grids
         << "\ncomponents = " << components << "\n";
  text << "[[request]]\nkind = \"peak\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
  text << "[output]\nname = \"tip\"\n";
  return text.str();
}

// A run that replaces an earlier set of results (and removes the earlier
// records it does not write again) puts each step on disk before the next:
// each output's bytes before the rename that puts it in place, the journal
// with its name before the first backup, the backups before the first
// rename, every rename and removal before the journal goes, and the
// journal's removal before the run reports (its summary). A sync of the
// folder is an fsync of it or a sync of its file system.
TEST_F(CommitOrder, EachStepOfTheCommitIsOnDiskBeforeTheNext) {
  const std::string path = event("tip.toml", tip_event(1, "[21]", "[1, 2, 3]", "1.0", 40));
  ASSERT_EQ(vorsk::run::test::run(path + " --quiet --csv").status, 0);
  event("tip.toml", tip_event(1, "[21]", "[1, 2]", "2.0", 40));
  const Traced t = trace({path, "--quiet", "--csv"}, tmp_.path(), calls_of({&kSyncs, &kLinks, &kNames, &kOpens, &kWrites}));
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  ASSERT_EQ(t.status, 0) << t.output;
  ASSERT_NE(t.output.find("files\n"), std::string::npos) << t.output;
  // The run's tag: the folder held no name of a run before it.
  std::string pid;
  for (const Call& c : t.calls)
    if (pid.empty()) pid = tag_in(c.path, "tip").empty() ? tag_in(c.to, "tip") : tag_in(c.path, "tip");
  const fs::path journal = folder_ / vorsk::run::journal_name("tip", pid);
  const auto in_folder = [&](const fs::path& p) { return p.parent_path() == folder_; };
  const auto is_final = [&](const fs::path& p) {
    return in_folder(p) && vorsk::run::is_committed_name(p.filename().string(), "tip");
  };
  const auto is_temporary = [&](const fs::path& p) {
    return in_folder(p) && p.filename().string().starts_with(".") && p.filename().string().ends_with("." + pid + ".tmp");
  };
  std::optional<size_t> journal_named, journal_gone, reported;
  std::vector<size_t> backups, changes, folder_syncs;
  std::map<fs::path, size_t> last_write;
  for (size_t k = 0; k < t.calls.size(); ++k) {
    const Call& c = t.calls[k];
    if (c.name == "rename" && c.to == journal) journal_named = k;
    if (c.name == "unlink" && c.path == journal) journal_gone = k;
    if ((c.name == "link" || c.name == "rename") && is_final(c.path) && c.to.filename().string().ends_with("." + pid + ".old"))
      backups.push_back(k);
    // A result put in place, or an earlier one removed.
    if ((c.name == "rename" && is_temporary(c.path) && is_final(c.to)) || (c.name == "unlink" && is_final(c.path)))
      changes.push_back(k);
    if (((c.name == "fsync" || c.name == "fdatasync") && c.path == folder_) ||
        (c.name == "syncfs" && (c.path == folder_ || in_folder(c.path))) || c.name == "sync")
      folder_syncs.push_back(k);
    if (c.name == "write" && in_folder(c.path)) last_write[c.path] = k;
    if (c.name == "write" && c.fd == STDOUT_FILENO && journal_gone && !reported) reported = k;
  }
  ASSERT_TRUE(journal_named && journal_gone && reported) << "no journal made and removed, or no summary";
  ASSERT_FALSE(backups.empty());
  ASSERT_FALSE(changes.empty());
  // A folder sync strictly between two calls.
  const auto synced_between = [&](size_t after, size_t before) {
    return std::any_of(folder_syncs.begin(), folder_syncs.end(), [&](size_t s) { return s > after && s < before; });
  };
  // The bytes of a file on disk between its last write and `before`: a sync
  // of the file, or of its file system.
  const auto bytes_synced = [&](const fs::path& file, size_t before) {
    const size_t written = last_write.count(file) ? last_write.at(file) : 0;
    for (size_t s = written + 1; s < before; ++s) {
      const Call& c = t.calls[s];
      if (((c.name == "fsync" || c.name == "fdatasync") && c.path == file) ||
          (c.name == "syncfs" && (c.path == folder_ || in_folder(c.path))) || c.name == "sync")
        return true;
    }
    return false;
  };
  const size_t first_change = changes.front(), last_change = changes.back();
  EXPECT_LT(*journal_named, backups.front()) << "a backup made before the journal has its name";
  EXPECT_TRUE(bytes_synced(t.calls[*journal_named].path, *journal_named)) << "the journal named before its bytes are on disk";
  EXPECT_TRUE(synced_between(*journal_named, backups.front())) << "the journal's name not on disk before the first backup";
  EXPECT_LT(backups.back(), first_change);
  EXPECT_TRUE(synced_between(backups.back(), first_change)) << "the backups not on disk before the first rename";
  for (size_t k : changes) {
    const Call& c = t.calls[k];
    if (c.name == "rename") {
      EXPECT_TRUE(bytes_synced(c.path, k)) << c.to << " put in place before its bytes are on disk";
    }
  }
  EXPECT_LT(last_change, *journal_gone);
  EXPECT_TRUE(synced_between(last_change, *journal_gone)) << "the journal removed before the renames are on disk";
  EXPECT_TRUE(synced_between(*journal_gone, *reported)) << "the run reports before the journal's removal is on disk";
  // Every result the commit touched: the two records, their CSV files, the
  // function and contour outputs and the record of the results put in
  // place, the third record's plot and CSV removed.
  EXPECT_EQ(changes.size(), 9u);
}

// One step of the commit before its first rename, by the call the program
// makes there (`pid` its tag, as its names show it so far), and the signal
// sent at it (before the call, or once it returned with `after`).
struct Step {
  const char* what;
  int signal;
  std::function<bool(const Call&, const fs::path& folder, const std::string& pid)> at;
  bool after = false;
  bool names_matter = false;  // taken as process 1 too
};

// What a traced run, cancelled before the first rename of its commit, did
// in the output folder after the signal beyond the undo (a line a call;
// none: nothing). The undo removes what the run made (its temporaries,
// backups, journal and lock) and syncs the folder; the run may end what it
// was at when the signal came: the listing of the folder, the file it was
// writing, the journal's name. Any other step of the commit is told: a
// backup made (a link), a file put in place or moved, a file of the folder
// opened (the plan read further, or a file begun), one the run did not make
// removed or written, the folder listed anew, or its file system synced
// (the backups put on disk).
std::vector<std::string> steps_after_the_signal(const Traced& t, const fs::path& folder, const std::string& name,
                                                const std::string& pid) {
  const fs::path journal = folder / vorsk::run::journal_name(name, pid);
  const fs::path journal_temporary = folder / (journal.filename().string() + ".tmp");
  std::set<fs::path> made;
  const auto note = [&](const Call& c) {
    if (c.name == "open" && (c.flags & O_CREAT) != 0) made.insert(c.path);
    if (c.name == "link" || c.name == "rename") made.insert(c.to);
  };
  for (const Call& c : t.calls) note(c);
  if (t.at_signal) note(*t.at_signal);
  const auto in_folder = [&](const fs::path& p) { return p.parent_path() == folder; };
  // Whether a rename puts a backup of the run's back at its name.
  const auto puts_back = [&](const Call& c) {
    const std::string file = c.path.filename().string();
    const std::optional<vorsk::run::StaleName> backup = vorsk::run::stale_name(file, name);
    return in_folder(c.path) && backup && backup->kind == "old" && backup->tag == pid && c.to == folder / backup->file;
  };
  std::vector<std::string> told;
  bool folder_opened = false;
  for (const Call& c : t.after_signal) {
    std::string what;
    if (c.name == "link") {
      what = "a backup made";
    } else if (c.name == "rename" && !(c.path == journal_temporary && c.to == journal) && !puts_back(c)) {
      what = "a file moved";
    } else if ((c.name == "unlink" || c.name == "write") && in_folder(c.path) && made.count(c.path) == 0) {
      what = "a file the run did not make " + std::string(c.name == "write" ? "written" : "removed");
    } else if (c.name == "open" && in_folder(c.path)) {
      what = "a file of the folder opened";
    } else if (c.name == "read folder" && c.path == folder && folder_opened) {
      what = "the folder listed anew";
    } else if (c.name == "syncfs" || c.name == "sync") {
      what = "the file system synced";
    }
    if (c.name == "open" && c.path == folder) folder_opened = true;
    if (!what.empty())
      told.push_back(what + ": " + c.name + " " + c.path.string() + (c.to.empty() ? "" : " to " + c.to.string()));
    note(c);
  }
  return told;
}

// The steps of the commit at which a run is cancelled, each counting the
// calls it needs in `records_read`, `links` and `linked` (all 0 before a
// run).
std::vector<Step> cancel_steps(int& records_read, int& links, bool& linked) {
  // The plan starts where the folder is listed after the lock read the
  // record; it reads the record a second time after that listing.
  const auto planning = [&](const Call& c, const fs::path& folder) {
    if (c.name == "open" && c.path == folder / ".tip.results") ++records_read;
    return records_read >= 2;
  };
  return {
      {"the plan reads the record", SIGINT,
       [&](const Call& c, const fs::path& folder, const std::string&) {
         return c.name == "open" && c.path == folder / ".tip.results" && ++records_read == 2;
       }},
      {"the plan reads the outputs", SIGTERM,
       [planning](const Call& c, const fs::path& folder, const std::string& pid) {
         return planning(c, folder) && c.name == "open" && c.path == folder / (".tip_1000.svg." + pid + ".tmp");
       },
       false, true},
      {"the plan reads the folder", SIGINT,
       [&](const Call& c, const fs::path& folder, const std::string&) {
         if (c.name == "open" && c.path == folder / ".tip.results") ++records_read;
         return records_read >= 1 && c.name == "read folder" && c.path == folder;
       }},
      {"the record is written", SIGTERM,
       [&](const Call& c, const fs::path& folder, const std::string& pid) {
         return c.name == "open" && c.path == folder / ("..tip.results." + pid + ".tmp");
       },
       false, true},
      {"the journal is written", SIGINT,
       [&](const Call& c, const fs::path& folder, const std::string& pid) {
         return c.name == "open" && c.path == folder / (".tip." + pid + ".commit.tmp");
       },
       false, true},
      {"the backups are made", SIGTERM, [&](const Call& c, const fs::path&, const std::string&) {
         return c.name == "link" && ++links == 1000;
       },
       false, true},
      {"the backups are put on disk", SIGINT,
       [&](const Call& c, const fs::path&, const std::string&) {
         linked = linked || c.name == "link";
         return linked && (c.name == "fsync" || c.name == "fdatasync" || c.name == "syncfs" || c.name == "sync");
       },
       true, true},
  };
}

// A case of the cancel matrix: a step of cancel_steps(), run with distinct
// process ids or, where the run's names matter there, with every run as
// process 1 (a container's entry point), where the run's names are told
// from the earlier run's by their tags alone.
struct CancelPoint {
  bool as_process_1 = false;
  size_t step = 0;
  std::string name;
};
void PrintTo(const CancelPoint& p, std::ostream* os) { *os << p.name; }
std::vector<CancelPoint> cancel_points() {
  int records_read = 0, links = 0;
  bool linked = false;
  const std::vector<Step> steps = cancel_steps(records_read, links, linked);
  std::vector<CancelPoint> points;
  for (const bool as_process_1 : {false, true})
    for (size_t i = 0; i < steps.size(); ++i) {
      if (as_process_1 && !steps[i].names_matter) continue;
      std::string name = runs_way(as_process_1) + "_";
      bool word = false;
      for (const char c : std::string(steps[i].what)) {
        const bool alpha = std::isalpha(static_cast<unsigned char>(c)) != 0;
        if (alpha) name += word ? c : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        word = alpha;
      }
      points.push_back({as_process_1, i, name});
    }
  return points;
}
class CommitCancel : public CommitOrder, public ::testing::WithParamInterface<CancelPoint> {
 protected:
  void SetUp() override {
    if (GetParam().as_process_1 && !why_not_process_1().empty()) GTEST_SKIP() << why_not_process_1();
    CommitOrder::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Runs, CommitCancel, ::testing::ValuesIn(cancel_points()),
                         [](const ::testing::TestParamInfo<CancelPoint>& p) { return p.param.name; });

// A run cancelled (SIGINT or SIGTERM) at any step of the commit of a large
// set of results before its first rename takes no step of the commit after
// the signal but the undo's, and ends with status 130, saying so, the
// earlier results byte for byte as they were and nothing of its own left.
// Each run gets the signal at a call of its commit: before the call, or
// once the sync of the file system (which no signal stops) returned. As
// process 1, the steps at which the run has made the names that outlive a
// plot's temporary (the record's temporary, the journal, the backups) and
// the reading of the outputs (the temporaries).
TEST_P(CommitCancel, ACancelBeforeTheFirstRenameTakesNoStepButTheUndoAndChangesNothing) {
  const bool as_process_1 = GetParam().as_process_1;
  // 10 requests of 21 grids by 6 components, with their CSV files: 2 520 results.
  const std::string path = event("tip.toml", tip_event(10, kAllGrids, "[1, 2, 3, 4, 5, 6]", "1.0", 20));
  ASSERT_EQ(vorsk::run::test::run(path + " --quiet --csv").status, 0);
  const auto before = results();
  ASSERT_GT(before.size(), 2520u);
  event("tip.toml", tip_event(10, kAllGrids, "[1, 2, 3, 4, 5, 6]", "2.0", 20));
  int records_read = 0, links = 0;
  bool linked = false;
  const Step step = cancel_steps(records_read, links, linked)[GetParam().step];
  SCOPED_TRACE(step.what);
  // The run's tag, from the first name of its own (the folder holds none of another run's).
  std::string tag;
  const Traced t = trace({path, "--quiet", "--csv"}, tmp_.path(),
                         calls_of({&kSyncs, &kLinks, &kNames, &kOpens, &kWrites}),
                         [&](const Call& c, pid_t) {
                           if (tag.empty()) tag = tag_in(c.path, "tip").empty() ? tag_in(c.to, "tip") : tag_in(c.path, "tip");
                           if (!step.at(c, folder_, tag)) return Act::go();
                           return step.after ? Act::after(step.signal) : Act::before(step.signal);
                         },
                         as_process_1);
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  const std::string said = t.output.substr(t.output.size() - std::min<size_t>(t.output.size(), 600));
  ASSERT_TRUE(t.signalled) << "the step never came; status " << t.status << ": " << said;
  if (as_process_1) {
    EXPECT_EQ(t.own_pid, 1);
  }
  EXPECT_EQ(t.status, 130) << said;
  EXPECT_NE(t.output.find("cancelled"), std::string::npos) << said;
  EXPECT_NE(t.output.find("the earlier results are left as they were"), std::string::npos) << said;
  EXPECT_TRUE(results() == before) << "the folder changed";
  EXPECT_TRUE(fs::is_empty(tmp_.path())) << "an installation folder left";
  const std::vector<std::string> taken = steps_after_the_signal(t, folder_, "tip", tag);
  EXPECT_TRUE(taken.empty()) << taken.size() << " calls of the commit after the signal, the first: "
                             << (taken.empty() ? "" : taken.front());
}

// The listings of the folder `folder` among `calls`: each open of it whose
// descriptor is then read (a listing reads the folder in several calls; an
// open to put the folder on disk reads none).
int listings(const std::vector<Call>& calls, const fs::path& folder) {
  int count = 0;
  bool opened = false;
  for (const Call& c : calls) {
    if (c.path != folder) continue;
    if (c.name == "open") {
      opened = true;
    } else if (c.name == "read folder" && opened) {
      ++count;
      opened = false;
    }
  }
  return count;
}

// A run lists its output folder at most twice, however many other files it
// holds: once when it takes the lock (the leftovers of killed runs, the
// results the record is read for), once when it commits (the earlier result
// set, the tag of its journal). Each case starts in an output folder of its
// own holding 3 000 other files, which a listing reads in several calls: a
// first run, a run that replaces earlier results (and removes a record it
// does not write again), a run that finds the journal of a run killed just
// before it removed it (and undoes that commit), and one that finds a
// journal it cannot read, with a backup of its run.
TEST_F(CommitOrder, TheOutputFolderIsListedAtMostTwiceARun) {
  const std::string two = event("two.toml", tip_event(2, "[21]", "[1, 2]", "1.0", 40));
  const std::string one = event("one.toml", tip_event(1, "[21]", "[1]", "2.0", 40));
  const auto earlier_run = [&](const fs::path& out) {
    const vorsk::run::test::Outcome o = vorsk::run::test::run(two + " --quiet --csv --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.output;
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& out)> before;
    const char* said;  // what the traced run says ("": nothing in particular)
  };
  const std::vector<Case> cases = {
      {"a first run", [](const fs::path&) {}, ""},
      {"a run that replaces earlier results", earlier_run, ""},
      {"a run that finds the journal of a killed run",
       [&](const fs::path& out) {
         earlier_run(out);
         const Traced killed = trace({one, "--quiet", "--out", out.string()}, tmp_.path(), kNames,
                                     [&](const Call& c, pid_t) {
                                       const std::string file = c.path.filename().string();
                                       return c.name == "unlink" && c.path.parent_path() == out &&
                                                      file.starts_with(".tip.") && file.ends_with(".commit")
                                                  ? Act::before(SIGKILL)
                                                  : Act::go();
                                     });
         if (killed.status == 125) return;
         ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
       },
       "undone"},
      {"a run that finds a journal it cannot read",
       [&](const fs::path& out) {
         earlier_run(out);
         std::ofstream(out / ".tip.1.commit") << "not a journal";
         fs::copy_file(out / "tip.afu", out / ".tip.afu.1.old");
       },
       ".tip.1.commit"},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    const fs::path out = folder_ / ("out" + std::to_string(k));
    fs::create_directory(out);
    for (int f = 0; f < 3000; ++f) std::ofstream(out / ("other-" + std::to_string(f) + ".dat"));
    c.before(out);
    if (HasFatalFailure()) return;
    const Traced t = trace({one, "--quiet", "--out", out.string()}, tmp_.path(), kOpens);
    if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
    ASSERT_EQ(t.status, 0) << t.output;
    EXPECT_NE(t.output.find(c.said), std::string::npos) << t.output;
    EXPECT_LE(listings(t.calls, out), 2);
    // Listed at all (else the count above says nothing).
    EXPECT_GE(listings(t.calls, out), 1);
    EXPECT_TRUE(fs::exists(out / "tip_1.svg"));
    EXPECT_FALSE(fs::exists(out / "tip_2.svg"));
  }
}

// A modal model of `grids` grids on a line in `modes` modes (its grids' and
// modes' records alone), and an event of node functions of 100 of its grids.
void write_line_model(const fs::path& file, int grids, int modes) {
  quillet::ModalModel m;
  m.label = "LINE";
  for (int g = 1; g <= grids; ++g) m.grids.push_back({g, 0, 0, static_cast<double>(g) / grids, 0.0, 0.0});
  for (int k = 1; k <= modes; ++k) {
    const double hz = 8.0 + 19.0 * k;
    const float w = static_cast<float>(2.0 * std::numbers::pi * hz);
    m.lama.push_back({static_cast<float>(k), static_cast<float>(k), w * w, w, static_cast<float>(hz), 1.0f, w * w});
    quillet::ModalModel::NodalRecord r{k, w * w, {}, {}};
    for (int g = 1; g <= grids; ++g) {
      const float s = static_cast<float>(std::sin(k * std::numbers::pi * g / grids));
      r.grids.push_back(g);
      r.values.push_back({0.0f, s, 0.5f * s, 0.0f, 0.0f, 0.1f * s});
    }
    m.nodal[0].push_back(std::move(r));
  }
  ASSERT_EQ(quillet::write_modal_file(file.string(), m), 0);
}

// The bytes the process has read through its read calls so far (-1 where
// the system does not tell).
long long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return -1;
}

// The number of function records told before the evaluation (whose files
// are checked before anything is written) is told from the modal file's
// index: reading each requested grid's values in each mode would read a page
// a grid and mode (100 grids of a 20 000-grid model in 8 modes, 3.2 MB);
// when the run takes the lock on its outputs it has read less than a third
// of that in all. Its records are those told.
TEST_F(CommitOrder, TheRecordsToldBeforeTheEvaluationAreCountedWithoutReadingTheModes) {
  constexpr int kGrids = 20000, kModes = 8;
  write_line_model(folder_ / "line.op2", kGrids, kModes);
  std::string grids;
  for (int g = 1; g <= 100; ++g) grids += (g > 1 ? ", " : "") + std::to_string(g * (kGrids / 100));
  const std::string path = event(
      "line.toml", "[model]\nfile = \"line.op2\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 200.0\nintervals = 20\n"
                   "[damping]\nratio = 0.02\n[[force]]\ngrid = 100\ncomponent = 2\n[[request]]\nkind = \"node_function\"\n"
                   "quantity = \"displacement\"\ngrids = [" + grids + "]\ncomponents = [2]\n[output]\nname = \"line\"\n");
  // A file at the name of the last record told: refused before the evaluation.
  std::ofstream(folder_ / "line_100.svg") << "mine\n";
  long long before_lock = -1;
  const Traced t = trace({path, "--quiet"}, tmp_.path(), kOpens, [&](const Call& c, pid_t pid) {
    if (c.name == "open" && c.path == folder_ / "line.lock" && before_lock < 0) before_lock = bytes_read(pid);
    return Act::go();
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_EQ(t.status, 3) << t.output;
  EXPECT_NE(t.output.find("line_100.svg"), std::string::npos) << t.output;
  ASSERT_GE(before_lock, 0) << "the lock was not taken, or the system does not tell what a process read";
  EXPECT_LT(before_lock, 100LL * kModes * 4096 / 3);
  // Without the file in the way, the run writes the 100 records told.
  fs::remove(folder_ / "line_100.svg");
  const vorsk::run::test::Outcome o = vorsk::run::test::run(path + " --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(fs::exists(folder_ / "line_100.svg"));
  EXPECT_FALSE(fs::exists(folder_ / "line_101.svg"));
}

}  // namespace
