// The installation folder of a run, apart from the program: made, marked,
// locked and named in PMRX_BASE_DIR when the user set none, and removed with
// nothing but what the run put there; the folders of killed runs cleared and
// every other folder of such a name left, with one warning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host.hpp"
#include "test_host.hpp"

namespace {

namespace fs = std::filesystem;
using vorsk::run::ProgressBar;

constexpr const char* kMarkText = "installation folder of a run of vorsk-run\n";

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Whether another open of `folder` can take its lock (then no run holds it).
bool lockable(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return taken;
}

// Each test starts with PMRX_BASE_DIR unset, TMPDIR a scratch folder and no
// cancel; the constructor sets PMRX_BASE_DIR, so both variables are put back
// after it (later tests run the program, which takes whatever is set).
class InstallationFolder : public ::testing::Test {
 protected:
  InstallationFolder() {
    for (size_t i = 0; i < 2; ++i)
      if (const char* value = std::getenv(kVariables[i])) saved_[i] = value;
    unsetenv("PMRX_BASE_DIR");
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  ~InstallationFolder() override {
    ProgressBar::cancel.store(0);
    for (size_t i = 0; i < 2; ++i) {
      if (saved_[i])
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kVariables[i]);
    }
  }
  // The folder PMRX_BASE_DIR names ("": none).
  static std::string base() {
    const char* value = std::getenv("PMRX_BASE_DIR");
    return value != nullptr ? value : "";
  }
  // What a run left in TMPDIR: its folder with an empty pmstructures, and
  // its mark when `mark` is given.
  fs::path left_folder(const std::string& name, const char* mark) const {
    const fs::path folder = tmp_.path() / name;
    fs::create_directories(folder / "pmstructures");
    if (mark != nullptr) write_file(folder / "made-by-vorsk-run", mark);
    return folder;
  }

  vorsk::test::ScratchDir tmp_;

 private:
  static constexpr const char* kVariables[2] = {"PMRX_BASE_DIR", "TMPDIR"};
  std::optional<std::string> saved_[2];
};

// The run's folder is vorsk-run-<pid>-XXXXXX in TMPDIR, holding an empty
// pmstructures and the whole mark, locked while the object lives. It goes
// with the object unless something else was put in it: then it stays,
// marked, with what was put there.
TEST_F(InstallationFolder, IsMadeMarkedAndLockedAndGoesWithTheRunUnlessItHoldsMore) {
  const struct {
    const char* name;
    const char* put;  // a file put in the folder while the run lasts (nullptr: none)
  } cases[] = {
      {"as made", nullptr},
      {"a file put in pmstructures", "pmstructures/notes.txt"},
      {"a file put beside the mark", "notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("PMRX_BASE_DIR");
    fs::path made;
    {
      const vorsk::run::InstallationFolder installation;
      EXPECT_TRUE(installation.cleared());
      EXPECT_EQ(installation.refused(), "");
      made = base();
      ASSERT_FALSE(made.empty());
      EXPECT_EQ(made.parent_path(), tmp_.path());
      EXPECT_TRUE(std::regex_match(made.filename().string(),
                                   std::regex("vorsk-run-" + std::to_string(getpid()) + "-[A-Za-z0-9]{6}")))
          << made;
      EXPECT_EQ(names_in(made), (std::set<std::string>{"made-by-vorsk-run", "pmstructures"}));
      EXPECT_TRUE(fs::is_directory(made / "pmstructures"));
      EXPECT_TRUE(fs::is_empty(made / "pmstructures"));
      EXPECT_EQ(text_of(made / "made-by-vorsk-run"), kMarkText);
      EXPECT_FALSE(lockable(made));
      if (c.put != nullptr) write_file(made / c.put, "mine\n");
    }
    if (c.put == nullptr) {
      EXPECT_TRUE(fs::is_empty(tmp_.path()));
    } else {
      EXPECT_EQ(text_of(made / c.put), "mine\n");
      EXPECT_EQ(text_of(made / "made-by-vorsk-run"), kMarkText);
      fs::remove_all(made);
    }
  }
}

// Of the folders named vorsk-run-* in TMPDIR, those a run left as it made
// them (or while it made them) go; a live run's (locked), one holding
// anything else and one without the mark stay, with one warning that counts
// those locked by none.
TEST_F(InstallationFolder, ClearsWhatKilledRunsLeftAndLeavesEverythingElse) {
  const struct {
    const char* name;
    const char* mark;        // text of made-by-vorsk-run (nullptr: none)
    const char* mark_begun;  // text of made-by-vorsk-run.new (nullptr: none)
    const char* user_file;   // a file in pmstructures (nullptr: none)
    bool locked;             // held by a live run
    bool kept;
  } cases[] = {
      // Killed after it marked its folder, while it wrote the mark, before.
      {"vorsk-run-12345-Ab3dE9", kMarkText, nullptr, nullptr, false, false},
      {"vorsk-run-12346-Qw3rT6", nullptr, "installation folder", nullptr, false, false},
      {"vorsk-run-12347-Zx9yW8", nullptr, nullptr, nullptr, false, false},
      // A run's, but something else was put in it.
      {"vorsk-run-12348-xYz123", kMarkText, nullptr, "notes.txt", false, true},
      // A live run's.
      {"vorsk-run-12349-Mn0pQ1", kMarkText, nullptr, nullptr, true, true},
      // Not marked by the program, whatever the shape of the name.
      {"vorsk-run-12350-Rs2tU3", "a user's text\n", nullptr, nullptr, false, true},
      {"vorsk-run-12351-Vw4xY5", nullptr, "a user's text\n", nullptr, false, true},
      {"vorsk-run-2024", nullptr, nullptr, nullptr, false, true},
  };
  std::vector<int> locks;
  size_t kept_unlocked = 0;
  for (const auto& c : cases) {
    const fs::path folder = left_folder(c.name, c.mark);
    if (c.mark_begun != nullptr) write_file(folder / "made-by-vorsk-run.new", c.mark_begun);
    if (c.user_file != nullptr) write_file(folder / "pmstructures" / c.user_file, "mine\n");
    if (c.locked) {
      locks.push_back(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
    }
    kept_unlocked += c.kept && !c.locked;
  }

  testing::internal::CaptureStderr();
  std::string made;
  {
    const vorsk::run::InstallationFolder installation;
    made = base();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  for (int fd : locks) close(fd);

  EXPECT_FALSE(made.empty());
  EXPECT_FALSE(fs::exists(made));
  std::set<std::string> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = tmp_.path() / c.name;
    EXPECT_EQ(fs::exists(folder), c.kept);
    if (!c.kept) continue;
    kept.insert(c.name);
    if (c.mark != nullptr) {
      EXPECT_EQ(text_of(folder / "made-by-vorsk-run"), c.mark);
    }
    if (c.mark_begun != nullptr) {
      EXPECT_EQ(text_of(folder / "made-by-vorsk-run.new"), c.mark_begun);
    }
    if (c.user_file != nullptr) {
      EXPECT_EQ(text_of(folder / "pmstructures" / c.user_file), "mine\n");
    }
  }
  EXPECT_EQ(names_in(tmp_.path()), kept);
  const std::string warning = "vorsk-run: warning: " + std::to_string(kept_unlocked) + " folders in " +
                              tmp_.path().string() +
                              " are named like installation folders of runs but are not the program's to remove";
  EXPECT_EQ(said.rfind(warning, 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  int named = 0;  // the one folder the warning names
  for (const auto& c : cases)
    named += c.kept && !c.locked && said.find("; one of them, " + (tmp_.path() / c.name).string() + ", ") != std::string::npos;
  EXPECT_EQ(named, 1) << said;
}

// PMRX_BASE_DIR set by the user, or a cancel before the leftovers are
// cleared: no folder is made and none is removed.
TEST_F(InstallationFolder, ChangesNothingForAUsersFolderOrACancel) {
  const struct {
    const char* name;
    bool users_folder;  // PMRX_BASE_DIR set by the user
    bool cancel;
    bool cleared;
  } cases[] = {
      {"PMRX_BASE_DIR set by the user", true, false, true},
      {"a cancel", false, true, false},
  };
  const fs::path left = left_folder("vorsk-run-12345-Ab3dE9", kMarkText);
  const std::string users = (tmp_.path() / "mine").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.users_folder)
      setenv("PMRX_BASE_DIR", users.c_str(), 1);
    else
      unsetenv("PMRX_BASE_DIR");
    ProgressBar::cancel.store(c.cancel ? 1 : 0);
    {
      const vorsk::run::InstallationFolder installation;
      EXPECT_EQ(installation.cleared(), c.cleared);
      EXPECT_EQ(installation.refused(), "");
      EXPECT_EQ(base(), c.users_folder ? users : "");
      EXPECT_EQ(names_in(tmp_.path()), std::set<std::string>{left.filename().string()});
    }
    EXPECT_EQ(names_in(tmp_.path()), std::set<std::string>{left.filename().string()});
    EXPECT_EQ(text_of(left / "made-by-vorsk-run"), kMarkText);
    ProgressBar::cancel.store(0);
  }
}

}  // namespace
