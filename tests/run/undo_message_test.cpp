// What the messages of an undo that cannot finish say of the earlier files
// it leaves under their backup names.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "journal.hpp"
#include "killed_commit.hpp"
#include "run_program.hpp"

namespace {

using namespace vorsk::run::test;
namespace fs = std::filesystem;

using UndoMessage = KilledCommit;

// The count of `part` in `text`.
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// B killed just before it removed its journal; the next run of B cannot put
// A's r_1.svg back (an I/O error each time), when it takes the lock nor
// before its commit, which it then refuses (exit 3). Its warning and its
// refusal each name the backup that still holds that earlier file once.
TEST_F(UndoMessage, AnUndoThatCannotFinishNamesEachBackupLeftOnce) {
  Files a;
  const std::string killed = a_then_killed_b(a, [&](const Call& c, const std::string& tag) {
    return !tag.empty() && c.name == "unlink" && c.path.filename() == vorsk::run::journal_name(name_, tag);
  });
  ASSERT_FALSE(killed.empty());
  const std::string backup = vorsk::run::backup_name("r_1.svg", killed);
  const Traced t = run(false, [&](const Call& c, const std::string&) {
    return c.name == "rename" && c.path.filename() == backup ? Act::fail(EIO) : Act::go();
  });
  if (t.status == 125) GTEST_SKIP() << "the program cannot be traced here";
  EXPECT_EQ(t.status, 3) << t.output;
  EXPECT_TRUE(fs::exists(folder_ / backup));
  const std::vector<std::string> warning = lines_with(t.output, "warning: a run (process");
  const std::vector<std::string> refusal = lines_with(t.output, "cannot finish the undo of the journal");
  ASSERT_EQ(warning.size(), 1u) << t.output;
  ASSERT_EQ(refusal.size(), 1u) << t.output;
  EXPECT_EQ(count_of(warning[0], backup), 1u) << warning[0];
  EXPECT_EQ(count_of(refusal[0], backup), 1u) << refusal[0];
}

}  // namespace
