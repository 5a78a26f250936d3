// A journal of a killed run's commit and a later commit of the same name by
// an earlier build of the program, which knows no journal of this build's
// form: the next run never undoes the killed commit over the later one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_set>

#include "files.hpp"
#include "journal.hpp"
#include "killed_commit.hpp"
#include "results_record.hpp"
#include "run_program.hpp"

namespace {

using namespace vorsk::run::test;
namespace fs = std::filesystem;

// Runs killed at each step of B's commit once its journal has its name:
// before its k-th call that links, renames or removes a file or syncs the
// file system (the first, a backup made; the last, kLastCall, the journal's
// removal).
constexpr int kLastCall = 17;
class LaterCommit : public KilledCommit, public ::testing::WithParamInterface<int> {
 protected:
  // B run by an earlier build, which names its files by the process id
  // alone and takes the names of this build's form (the killed run's
  // journal, backups and temporaries) for none of its own, leaving them.
  // Where every file at a name it writes is one the record at the name lists
  // unchanged (or there is none), it puts its files in place (renamed there,
  // as its record lists them), removes the rest of the earlier set the
  // record lists unchanged and puts its record in place: true. Else it
  // refuses, changing nothing. Its set (as committed() gives it) in `set`.
  bool earlier_build_commits_b(Files& set) {
    // Its files, as every build writes them for B, made in a folder beside.
    const fs::path beside = folder_ / "beside";
    fs::create_directory(beside);
    const Outcome o = vorsk::run::test::run(event(false) + " --quiet --out " + beside.string());
    EXPECT_EQ(o.status, 0) << o.output;
    std::unordered_set<std::string> written, held;
    for (const auto& entry : fs::directory_iterator(beside))
      if (vorsk::run::is_committed_name(entry.path().filename().string(), name_))
        written.insert(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(folder_))
      if (vorsk::run::is_result_of(entry.path().filename().string(), name_))
        held.insert(entry.path().filename().string());
    const vorsk::run::Recorded recorded = vorsk::run::read_record(folder_, name_, held);
    const auto ours = [&](const std::string& file) {
      return vorsk::run::why_not_recorded(folder_ / file, recorded, name_).empty();
    };
    bool refused = false;
    for (const std::string& file : written)
      refused = refused || (held.count(file) && !ours(file));
    if (!refused) {
      for (const std::string& file : held)
        if (!written.count(file) && ours(file)) fs::remove(folder_ / file);
      for (const std::string& file : written) fs::rename(beside / file, folder_ / file);
      set = committed();
    }
    fs::remove_all(beside);
    return !refused;
  }
};

// The earlier build commits its set where the files at its names are those
// the record lists: before the killed run renamed a file, and once it put
// its record in place; between, its renamed files are in the way and the
// earlier build refuses. Where it committed, the next run of this build
// (which fails at its first write) leaves that set whole, keeps the earlier
// files the killed run kept aside (said) and removes its journal; where it
// refused, it undoes the killed commit (A's set whole). Runs of A and of B
// then each commit their set whole, refusing no file.
TEST_P(LaterCommit, AKilledCommitIsNeverUndoneOverALaterCommitOfAnEarlierBuild) {
  const int kill_at = GetParam();
  Files a;
  int calls = 0;
  bool removal_reached = false;
  const std::string killed = a_then_killed_b(a, [&](const Call& c, const std::string& tag) {
    if (tag.empty()) return false;
    const std::string journal = vorsk::run::journal_name(name_, tag);
    if (calls == 0 && !(c.name == "rename" && c.to.filename() == journal)) return false;
    if (calls++ < kill_at) return false;
    removal_reached = c.name == "unlink" && c.path.filename() == journal;
    return true;
  });
  ASSERT_FALSE(killed.empty());
  ASSERT_GT(calls, kill_at) << "the commit ended before that call";
  if (kill_at == kLastCall) {
    EXPECT_TRUE(removal_reached) << "the last point is not the journal's removal";
  }
  const fs::path journal = folder_ / vorsk::run::journal_name(name_, killed);
  ASSERT_TRUE(fs::exists(journal));

  Files later;
  const bool committed_later = earlier_build_commits_b(later);
  SCOPED_TRACE(committed_later ? "the earlier build committed" : "the earlier build refused");
  const Outcome next = vorsk::run::test::run(event(false) + " --quiet", "ulimit -f 0; ");
  EXPECT_EQ(next.status, 3) << next.output;
  EXPECT_FALSE(fs::exists(journal)) << next.output;
  for (const auto& [name, bytes] : results())
    EXPECT_NE(tag_in(folder_ / name, name_), killed) << name << " left\n" << next.output;
  if (committed_later) {
    EXPECT_TRUE(whole(later)) << next.output;
    EXPECT_NE(next.output.find("a later run's results stand at their names since, and are left as they are"),
              std::string::npos)
        << next.output;
    // Each earlier file kept aside is A's, and said.
    for (const auto& [name, bytes] : results())
      if (const size_t at = name.find(".earlier-" + killed); at != std::string::npos) {
        const std::string of = name.substr(0, at) + name.substr(at + 9 + killed.size());
        EXPECT_TRUE(a.count(of) && a.at(of) == without_stamps(bytes)) << name;
        EXPECT_NE(next.output.find("kept as " + name), std::string::npos) << next.output;
      }
  } else {
    EXPECT_TRUE(whole(a)) << next.output;
  }
  for (const bool event_a : {true, false}) {
    const Outcome o = vorsk::run::test::run(event(event_a) + " --quiet" + (event_a ? " --csv" : ""));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("changed since this program wrote it"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("not written by this program"), std::string::npos) << o.output;
    EXPECT_TRUE(whole(event_a || !committed_later ? (event_a ? a : committed()) : later));
  }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, LaterCommit, ::testing::Range(1, kLastCall + 1),
                         [](const ::testing::TestParamInfo<int>& p) { return "BeforeCall" + std::to_string(p.param); });

}  // namespace
