// What a new user meets first: the refusal of a missing model and of a value
// written with its unit or name, and the help.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "test_host.hpp"

namespace {

using vorsk::run::test::kTipForce;
using vorsk::run::test::Outcome;
using vorsk::run::test::replace;
using vorsk::run::test::run;
using vorsk::run::test::run_commands;
using vorsk::run::test::write;
using vorsk::test::ScratchDir;

// A missing model, named as the event file names it, with or without
// --out: the refusal names every place the run looked in, and the sample
// model's hint the folders where writing it makes the run find it. Each case
// then does as the hint says (the --out advice with `results` as the
// folder) and runs.
TEST(NewcomerMessages, AMissingModelNamesEveryPlaceLookedInAndTheHintIsRight) {
  ScratchDir dir;
  const std::string in_dir = "cd '" + dir.path().string() + "' && ";
  std::filesystem::create_directory(dir.path() / "events");
  const std::string absolute = (dir.path() / "elsewhere" / "beam.op2").string();
  struct Case {
    std::string model, out;   // model.file, --out ("" for none)
    std::string refusal;      // the refusal up to the hint
    std::string hint;         // after "writes: write it " ("" for no hint)
    std::string write_into;   // where the hint's folder is followed, relative to the scratch folder
  };
  const Case cases[] = {
      {"beam.op2", "", "the modal file events/beam.op2 does not exist;",
       "into events (beside the event file), or into another folder given to this run as --out <folder>",
       "results"},
      {"models/beam.op2", "", "the modal file events/models/beam.op2 does not exist;",
       "into events/models (models/ beside the event file), or into <folder>/models for a run given --out <folder>",
       "results/models"},
      {"models/beam.op2", "results",
       "the modal file events/models/beam.op2 does not exist, nor does results/models/beam.op2 (in the output "
       "folder);",
       "into events/models (models/ beside the event file) or into results/models (models/ in the output folder)\n",
       "results/models"},
      {absolute, "", "the modal file " + absolute + " does not exist;",
       "into " + (dir.path() / "elsewhere").string() + " (the folder model.file names)\n", "elsewhere"},
      {absolute, "results", "the modal file " + absolute + " does not exist;",
       "into " + (dir.path() / "elsewhere").string() + " (the folder model.file names)\n", "elsewhere"},
      {"plate.op2", "results",
       "the modal file events/plate.op2 does not exist, nor does results/plate.op2 (in the output folder)\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + (c.out.empty() ? "" : " --out " + c.out));
    std::filesystem::remove_all(dir.path() / "results");
    std::filesystem::remove_all(dir.path() / "elsewhere");
    write(dir.file("events/tip.toml"), replace(kTipForce, "file = \"beam.op2\"", "file = \"" + c.model + "\""));
    const std::string out = c.out.empty() ? "" : " --out " + c.out;
    const Outcome refused = run("events/tip.toml --quiet" + out, in_dir);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("events/tip.toml:2: key 'model.file': " + c.refusal), std::string::npos)
        << refused.output;
    if (c.hint.empty()) {
      EXPECT_EQ(refused.output.find("--write-sample"), std::string::npos) << refused.output;
      continue;
    }
    EXPECT_NE(refused.output.find("`vorsk-run --write-sample <folder>` writes: write it " + c.hint), std::string::npos)
        << refused.output;
    // As it says: the sample written there, the run (given --out results
    // where the hint's folder is the output folder's) finds it.
    ASSERT_EQ(run("--write-sample " + c.write_into, in_dir).status, 0);
    const bool through_out = c.write_into.rfind("results", 0) == 0;
    const Outcome done = run("events/tip.toml --quiet" + (through_out ? std::string(" --out results") : out), in_dir);
    EXPECT_EQ(done.status, 0) << done.output;
  }
}

// A number written with its unit, and a component by its letter: refused at
// the key with the unit the key takes (the event kind's, for a key that takes
// a frequency or a time) or the integers it takes, and what was written.
TEST(NewcomerMessages, AValueOfTheWrongTypeIsRefusedWithItsUnitOrBounds) {
  ScratchDir dir;
  const std::string time_event = replace(replace(kTipForce, "kind = \"frequency\"", "kind = \"time\""),
                                         "end = 400.0", "end = 0.1");
  const struct {
    const char* name;
    std::string text;
    std::string says;
  } cases[] = {
      {"a frequency in kHz", replace(kTipForce, "end = 400.0", "end = \"1 kHz\""),
       ":7: key 'event.end': expected a number in Hz (the unit is not written), not the string \"1 kHz\""},
      {"a time in ms", replace(time_event, "end = 0.1", "end = \"100 ms\""),
       ":7: key 'event.end': expected a number in s (the unit is not written), not the string \"100 ms\""},
      {"a phase in degrees", replace(kTipForce, "component = 2\n", "component = 2\nphase = \"90 deg\"\n"),
       "key 'force[1].phase': expected a number in deg (the unit is not written), not the string \"90 deg\""},
      {"a ratio", replace(kTipForce, "ratio = 0.02", "ratio = \"2 %\""),
       ":11: key 'damping.ratio': expected a number, not the string \"2 %\""},
      {"a component by its letter", replace(kTipForce, "component = 2\n", "component = \"y\"\n"),
       ":15: key 'force[1].component': expected an integer from 1 to 6, not the string \"y\""},
      {"a grid as a number with a fraction", replace(kTipForce, "grid = 21\n", "grid = 21.5\n"),
       ":14: key 'force[1].grid': expected an integer of at least 1, not 21.5"},
      {"intervals as true", replace(kTipForce, "intervals = 399", "intervals = true"),
       ":8: key 'event.intervals': expected an integer from 1 to 10000000, not true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir.file("e.toml"), c.text);
    const Outcome o = run(dir.file("e.toml") + " --quiet");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(c.says + "\n"), std::string::npos) << o.output;
  }
}

// The help names where the keys and the examples are, and gives every exit
// status docs/event-file.md's table gives.
TEST(NewcomerMessages, TheHelpNamesTheDocumentTheExamplesAndEveryExitStatus) {
  const Outcome help = run("--help");
  EXPECT_EQ(help.status, 0) << help.output;
  EXPECT_NE(help.output.find("docs/event-file.md"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("examples/"), std::string::npos) << help.output;

  std::ifstream docs(std::string(VORSK_SOURCE_DIR) + "/docs/event-file.md");
  std::set<std::string> documented;
  bool in_table = false;
  const std::regex row(R"(^\| (\d+) \|)");
  for (std::string line; std::getline(docs, line);) {
    if (line.rfind("## ", 0) == 0) in_table = line == "## Exit status";
    std::smatch m;
    if (in_table && std::regex_search(line, m, row)) documented.insert(m[1]);
  }
  ASSERT_GE(documented.size(), 7u) << "the exit status table of docs/event-file.md was not found";
  std::set<std::string> helped;
  const std::regex status_line(R"(\n  (\d+) +\S)");
  const size_t from = help.output.find("Exit status");
  ASSERT_NE(from, std::string::npos) << help.output;
  const std::string tail = help.output.substr(from);
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), status_line); it != std::sregex_iterator(); ++it)
    helped.insert((*it)[1]);
  EXPECT_EQ(helped, documented) << help.output;
}

// The lines of `file` that start with `start` (after `indent` spaces),
// between the line `from` and the line `to` ("": to the end).
std::vector<std::string> commands_in(const std::string& file, const std::string& indent, const std::string& start,
                                     const std::string& from = "", const std::string& to = "") {
  std::ifstream in(std::string(VORSK_SOURCE_DIR) + "/" + file);
  std::vector<std::string> found;
  bool inside = from.empty();
  for (std::string line; std::getline(in, line);) {
    if (!from.empty() && line == from) inside = true;
    if (!to.empty() && line == to) inside = false;
    if (inside && line.rfind(indent + start, 0) == 0) found.push_back(line.substr(indent.size()));
  }
  return found;
}

// The newcomer's commands as README gives them, in a copy of the clone's
// examples: the sample command's runs (tools/run-sample.sh), then README's
// runs of the other examples. Each ends 0, and the sample's results,
// its CSV files too, are still there after the examples ran.
TEST(NewcomerMessages, ReadmesRunsOfTheExamplesKeepTheSamplesResults) {
  ScratchDir dir;
  std::filesystem::copy(std::filesystem::path(VORSK_SOURCE_DIR) / "examples", dir.path() / "examples");
  const std::string program = "build/release/apps/run/vorsk-run";
  std::vector<std::string> commands = commands_in("tools/run-sample.sh", "", program);
  ASSERT_EQ(commands.size(), 2u) << "tools/run-sample.sh: the runs of " << program << " were not found";
  std::filesystem::create_directories(dir.path() / "build" / "sample");
  for (std::string& c : commands) c = replace(replace(c, "\"$out\"", "build/sample"), "\"$out\"", "build/sample");
  const std::vector<std::string> readme = commands_in("README.md", "    ", "", "## Run it", "### Your own modes");
  // The program as README names it, in whichever tree.
  const std::regex named(R"(build/[^/ ]+/apps/run/vorsk-run)");
  for (const std::string& line : readme)
    if (std::regex_search(line, named)) commands.push_back(line);
  ASSERT_GT(commands.size(), 2u) << "README.md: no run of the examples found";
  for (std::string c : commands) {
    SCOPED_TRACE(c);
    c = std::regex_replace(c, named, VORSK_RUN_PROGRAM);
    EXPECT_EQ(run_commands(c + " >/dev/null\n", dir.path().string()), 0);
  }
  const std::filesystem::path sample = dir.path() / "build" / "sample";
  for (const char* file : {"frequency_tip_force.afu", "frequency_tip_force_1.csv", "frequency_tip_force_1.svg"})
    EXPECT_TRUE(std::filesystem::exists(sample / file)) << file;
}

}  // namespace
