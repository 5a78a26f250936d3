/*
 * Helpers and fixture steps for tests that kill the program while it commits results. SetUp writes
 * the sample into a scratch folder, event writes one of two event files naming the same output,
 * and run traces the program on one, handing each noted call to a callback with the tag of the
 * first new name touched. results and committed read the folder back, and whole checks that
 * against an expected set, the record against the files and for stray leftovers. a_then_killed_b
 * chains a full run of a with a run of b killed at a chosen call.
 */
#include "killed_commit.hpp"

#include <cstdio>
#include <signal.h>
#include <sys/syscall.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "files.hpp"
#include "journal.hpp"
#include "run_program.hpp"

namespace vorsk::run::test {

namespace fs = std::filesystem;

std::string without_stamps(const std::string& bytes) {
  // Stamps become <time> so that files of two runs compare equal whatever second each ran.
  static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(bytes, stamp, "<time>");
}

// The names and contents ("<size> <hash>") the record of the results lists.
std::map<std::string, std::string> record_entries(const std::string& record) {
  std::map<std::string, std::string> entries;
  // The first line is the header and is skipped; with no newline, find gives npos and npos + 1
  // wraps to 0, so the whole text is read as entries.
  std::istringstream in(record.substr(std::min(record.size(), record.find('\n') + 1)));
  for (std::string entry; std::getline(in, entry, '\0');) {
    std::vector<size_t> spaces;
    for (size_t at = entry.find(' '); at != std::string::npos && spaces.size() < 5; at = entry.find(' ', at + 1))
      spaces.push_back(at);
    // Every malformed entry goes under the one <bad entry> key, so only the last is kept, but any
    // still makes the map differ.
    if (spaces.size() < 5) {
      entries["<bad entry>"] = entry;
      continue;
    }
    // The name is everything after the fifth space, so it may hold spaces; the content is the
    // first two fields: "12 ab c d e out.csv" maps out.csv to "12 ab".
    entries[entry.substr(spaces[4] + 1)] = entry.substr(0, spaces[1]);
  }
  return entries;
}

std::string toml_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      quoted += escaped;
      continue;
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The events differ in force level, components and the peak request but share the output name, so
// b's commit replaces a's.
std::string ab_event(bool a, const std::string& name) {
  std::string text =
      "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 400.0\nintervals = 60\n"
      "[damping]\nratio = 0.02\n[[force]]\ngrid = 21\ncomponent = 2\ntable = [[0.0, " +
      std::string(a ? "1.0" : "2.0") + "], [400.0, " + (a ? "1.0" : "2.0") +
      "]]\n[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = " +
      (a ? "[2]" : "[1, 2]") + "\n";
  if (a) text += "[[request]]\nkind = \"peak\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
  return text + "[output]\nname = " + toml_string(name) + "\n";
}

std::vector<long> commit_calls() {
  std::vector<long> noted = calls_of({&kLinks, &kNames});
  // syncfs is added so the callback also sees the flush.
  noted.push_back(SYS_syncfs);
  return noted;
}

void KilledCommit::SetUp() {
  folder_ = fs::canonical(dir_.path());
  const Outcome o = vorsk::run::test::run("--write-sample " + folder_.string());
  ASSERT_EQ(o.status, 0) << o.output;
}

std::string KilledCommit::event(bool a) const {
  const fs::path path = folder_ / (a ? "a.toml" : "b.toml");
  std::ofstream(path) << ab_event(a, name_);
  return path.string();
}

Traced KilledCommit::run(bool a, const std::function<Act(const Call&, const std::string& tag)>& act,
                         const std::vector<long>& noted) {
  std::vector<std::string> args{event(a), "--quiet"};
  if (a) args.push_back("--csv");
  std::set<std::string> before;
  // Tags of names already present are skipped, so the tag is the first one this run brings.
  for (const auto& entry : fs::directory_iterator(folder_)) before.insert(tag_in(entry.path(), name_));
  std::string tag;
  return trace(args, tmp_.path(), noted, [&](const Call& c, pid_t) {
    for (const fs::path& named : {c.path, c.to})
      if (const std::string t = tag_in(named, name_); tag.empty() && !before.count(t)) tag = t;
    return act ? act(c, tag) : Act::go();
  });
}

Files KilledCommit::results() const {
  Files files;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    // The sample model and the event files are left out, so only what the program wrote is
    // compared.
    if (name != "beam.op2" && !name.ends_with(".toml"))
      files[name] = entry.is_directory() ? "<folder>" : text_of(entry.path().string());
  }
  return files;
}

Files KilledCommit::committed() const {
  Files set;
  const std::string record = vorsk::run::record_name(name_);
  for (const auto& [name, bytes] : results()) {
    if (!vorsk::run::is_committed_name(name, name_)) continue;
    if (name != record) {
      set[name] = without_stamps(bytes);
      continue;
    }
    // The record adds only its listed names, one per line in map order; sizes and hashes are
    // checked by whole instead.
    for (const auto& [listed, content] : record_entries(bytes)) set[name] += listed + '\n';
  }
  return set;
}

::testing::AssertionResult KilledCommit::whole(const Files& set) const {
  if (committed() != set) {
    std::string names;
    for (const auto& [name, bytes] : committed()) names += name + " ";
    return ::testing::AssertionFailure() << "not the set expected: " << names;
  }
  for (const auto& [name, content] : record_entries(text_of((folder_ / vorsk::run::record_name(name_)).string()))) {
    const std::optional<vorsk::run::Content> now = vorsk::run::content_of(folder_ / name);
    if (!now || vorsk::run::content_text(*now) != content)
      return ::testing::AssertionFailure() << "the record does not match " << name;
  }
  // The lock file and .earlier- copies may stay; anything else uncommitted fails.
  for (const auto& [name, bytes] : results())
    if (!vorsk::run::is_committed_name(name, name_) && name != name_ + ".lock" &&
        name.find(".earlier-") == std::string::npos)
      return ::testing::AssertionFailure() << name << " left";
  return ::testing::AssertionSuccess();
}

std::string KilledCommit::a_then_killed_b(Files& a, const std::function<bool(const Call&, const std::string& tag)>& kill) {
  // Earlier results are removed so a starts from an empty output.
  for (const auto& [name, bytes] : results()) fs::remove_all(folder_ / name);
  const Traced first = run(true);
  EXPECT_EQ(first.status, 0) << first.output;
  a = committed();
  std::string killed_tag;
  const Traced killed = run(false, [&](const Call& c, const std::string& tag) {
    // Overwritten on each call, so it holds the tag as of the last call the callback saw.
    killed_tag = tag;
    return kill(c, tag) ? Act::before(SIGKILL) : Act::go();
  });
  // A kill by SIGKILL (9) shows as status 137.
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.output;
  return killed_tag;
}

}  // namespace vorsk::run::test
