// The output name as the program takes it: a name with a control character
// of either set (C0 and DEL, or C1) is refused at output.name, whether the
// event gives it or it is the event file's own name, and no message prints
// it raw; and the run that holds the lock on a name, as a refused run names
// it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_1.hpp"
#include "run_program.hpp"
#include "test_host.hpp"
#include "traced_run.hpp"

namespace {

using namespace vorsk::run::test;
namespace fs = std::filesystem;

// The sample beam with an event of the tip force (no output.name: the event
// file's own name is the output name), in a folder of its own.
class OutputName : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::canonical(dir_.path());
    const Outcome o = run("--write-sample " + folder_.string());
    ASSERT_EQ(o.status, 0) << o.output;
  }
  // Writes the event file `file` (a name in the folder), with output.name
  // `name` (a TOML string as written) where it is given; its path, quoted
  // for the shell.
  std::string event(const std::string& file, const std::string& name = "") const {
    std::ofstream(folder_ / file) << kTipForce << (name.empty() ? "" : "[output]\nname = \"" + name + "\"\n");
    return "'" + (folder_ / file).string() + "'";
  }
  // Every name in the folder.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(folder_)) all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }
  vorsk::test::ScratchDir dir_, tmp_;
  fs::path folder_;
};

// What a message must never print raw: the C1 controls NEXT LINE and
// CONTROL SEQUENCE INTRODUCER.
bool holds_c1(const std::string& text) {
  return text.find("\xc2\x85") != std::string::npos || text.find("\xc2\x9b") != std::string::npos;
}

// A name with a C1 control character, given at output.name (as a TOML
// escape) or as the event file's own name, is refused at output.name before
// any file is made; the refusal shows the event file's name with the
// control escaped, byte by byte. A name with other characters beyond ASCII
// (whose UTF-8 bytes lie in that range too) is taken.
TEST_F(OutputName, AC1ControlCharacterIsRefusedWhereverTheNameComesFrom) {
  const struct {
    const char* what;
    std::string file, name;  // the event file's name, output.name as written ("": not given)
    std::string shown;       // the event file's name as the refusal shows it
  } cases[] = {
      {"NEXT LINE at output.name", "given.toml", "a\\u0085b", "given.toml"},
      {"CONTROL SEQUENCE INTRODUCER at output.name", "given.toml", "a\\u009b7mX", "given.toml"},
      {"NEXT LINE in the event file's name", "a\xc2\x85" "b.toml", "", "a\\xc2\\x85b.toml"},
      {"CONTROL SEQUENCE INTRODUCER in the event file's name", "a\xc2\x9b" "7mX.toml", "", "a\\xc2\\x9b7mX.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = event(c.file, c.name);
    const std::vector<std::string> before = names();
    const Outcome o = run(path + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    const std::string key = c.name.empty() ? "key 'output.name' (not given: the event file's name)" : "key 'output.name'";
    EXPECT_NE(o.output.find(key + ": the name holds a control character"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(c.shown), std::string::npos) << o.output;
    EXPECT_FALSE(holds_c1(o.output)) << o.output;
    EXPECT_EQ(names(), before);
    fs::remove(folder_ / c.file);
  }
  // U+0100 (0xc4 0x80) and U+00E9 (0xc3 0xa9): no control.
  for (const std::string name : {"\xc4\x80" "b", "r\xc3\xa9sum\xc3\xa9"}) {
    const Outcome o = run(event(name + ".toml") + " --quiet");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(fs::exists(folder_ / (name + ".afu"))) << name;
  }
}

// The run that holds the lock of a name is named by the process id its lock
// file holds, as that run counts it. A run of this system is named so; one
// in a process-id namespace of its own (here process 1 of it, as a
// container's entry point) may be a process of another container, which
// the refusal says.
class LockHolder : public OutputName, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !why_not_process_1().empty()) GTEST_SKIP() << why_not_process_1();
    OutputName::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Runs, LockHolder, ::testing::Bool(), runs_case_name);

TEST_P(LockHolder, ARefusedRunNamesTheRunThatHoldsTheLock) {
  const std::string path = event("tip.toml");
  const fs::path lock = folder_ / "tip.lock";
  // The second run, while the first holds the lock: once it opens the
  // output folder after the lock file (to list what killed runs left).
  bool locked = false;
  std::optional<Outcome> refused;
  pid_t holder = 0;
  const Traced t = trace({(folder_ / "tip.toml").string(), "--quiet"}, tmp_.path(), kOpens,
                         [&](const Call& c, pid_t pid) {
                           if (c.name == "open" && c.path == lock) locked = true;
                           if (locked && !refused && c.name == "open" && c.path == folder_) {
                             holder = pid;
                             refused = run(path + " --quiet");
                           }
                           return Act::go();
                         },
                         GetParam());
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_EQ(t.status, 0) << t.output;
  ASSERT_TRUE(refused) << "the holder never listed the folder";
  EXPECT_EQ(refused->status, 4) << refused->output;
  const std::string busy = "another run is writing the results named 'tip' in " + folder_.string();
  const std::string elsewhere = "as it counts itself: it may be a process of another container or process-id namespace";
  if (GetParam()) {
    EXPECT_EQ(t.own_pid, 1);
    EXPECT_NE(refused->output.find(busy + " (process 1 " + elsewhere + "): it holds"), std::string::npos)
        << refused->output;
  } else {
    EXPECT_NE(refused->output.find(busy + " (process " + std::to_string(holder) + "): it holds"), std::string::npos)
        << refused->output;
  }
}

}  // namespace
