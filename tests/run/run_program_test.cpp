// vorsk-run as a user runs it: event files in, exit status, messages and
// files out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <limits>
#include <map>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>

#ifdef VORSK_HAVE_PNG
#include <png.h>
#endif

#include "csv_rows.hpp"
#include "evaluation_host.hpp"
#include "event_file.hpp"
#include "run_program.hpp"
#include "sample_model.hpp"
#include "test_host.hpp"

namespace {

using vorsk::run::test::kTipForce;
using vorsk::run::test::Outcome;
using vorsk::run::test::read_csv;
using vorsk::run::test::replace;
using vorsk::run::test::Row;
using vorsk::run::test::run;
using vorsk::run::test::strength_line;
using vorsk::run::test::StrengthLine;
using vorsk::run::test::text_of;
using vorsk::run::test::write;

// A bad input: its event file, further arguments, the exit status and what
// the message says.
struct BadCase {
  const char* name;
  std::string text;
  std::string extra;
  int status;
  std::vector<std::string> said;
};

// The sample beam in a scratch folder, and event files beside it.
class SampleRun : public vorsk::run::test::SampleFolder {
 protected:
  // Each case runs as missing.toml: its status and message, and no result file.
  template <size_t N>
  void expect_refused(const BadCase (&cases)[N]) {
    for (const BadCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = event("missing.toml", c.text);
      const Outcome o = run(path + " --quiet " + c.extra);
      EXPECT_EQ(o.status, c.status) << o.output;
      for (const std::string& s : c.said) EXPECT_NE(o.output.find(s), std::string::npos) << "no '" << s << "' in: " << o.output;
      EXPECT_FALSE(std::filesystem::exists(dir_.file("missing.afu")));
    }
  }
};

const std::string kRandomEvent = replace(replace(kTipForce, "\"frequency\"", "\"random\""),
                                         "[[force]]\ngrid = 21\ncomponent = 2\n",
                                         "[[base]]\ngrid = 1\ncomponent = 2\ntable = [[1.0, 0.5], [200.0, -0.1], [400.0, 0.5]]\n");

// Each bad input gives its own clear message (file, line, key where there is
// one) and a non-zero exit status, and leaves no result file.
TEST_F(SampleRun, BadInputsAreRefusedWithAClearMessage) {
  const std::string& random_event = kRandomEvent;
  const BadCase cases[] = {
      {"missing modal file", replace(kTipForce, "beam.op2", "nothing.op2"), "", 1,
       {"missing.toml:2:", "model.file", "nothing.op2 does not exist"}},
      {"grid not in the model", replace(kTipForce, "grid = 21\n", "grid = 99\n"), "", 1,
       {"force[1].grid", "grid 99 is not in the model"}},
      {"requested grid not in the model", replace(kTipForce, "grids = [21]", "grids = [21, 77]"), "", 1,
       {"request[1].grids", "grid 77 is not in the model"}},
      {"typo in a key", replace(kTipForce, "ratio = 0.02", "raito = 0.02"), "", 1,
       {":11:", "damping.raito", "unknown key", "expected one of: ratio"}},
      {"wrong type", replace(kTipForce, "intervals = 399", "intervals = \"many\""), "", 1,
       {":8:", "event.intervals", "expected an integer"}},
      {"unknown analysis kind", replace(kTipForce, "\"frequency\"", "\"harmonic\""), "", 1,
       {"event.kind", "'harmonic' is not one of: frequency, random"}},
      {"negative PSD value", random_event, "", 1, {"base[1].table", "cannot be negative"}},
      {"RMS of a frequency event", replace(kTipForce, "kind = \"node_function\"", "kind = \"rms\""), "", 1,
       {"request[1].kind", "need a random event"}},
      {"base motion where the model has no connection mode",
       replace(kTipForce, "[[force]]\ngrid = 21\ncomponent = 2\n", "[[base]]\ngrid = 21\ncomponent = 2\n"), "", 1,
       {"base[1].component", "not a connection degree of freedom"}},
      {"element not in the model",
       replace(kTipForce, "kind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]",
               "kind = \"element_function\"\nquantity = \"stress\"\nelements = [999]"),
       "", 1, {"request[1].elements", "element 999 is not in the model"}},
      {"element results of a random base motion",
       replace(replace(random_event, "-0.1", "0.1"),
               "kind = \"node_function\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]",
               "kind = \"element_function\"\nquantity = \"stress\"\nelements = [101]\ncomponents = [1]"),
       "", 1, {"request[1].quantity", "node results only"}},
      {"unwritable output folder", kTipForce, "--out " + dir_.file("beam.op2") + "/results", 3,
       {"cannot be written"}},
      {"not TOML", "[model\nfile = 1", "", 1, {"missing.toml:1:"}},
      {"cross-spectrum in a frequency event",
       kTipForce + std::string("[[cross]]\nfirst = 1\nsecond = 2\ntable = [[0.0, 1.0, 0.0], [400.0, 1.0, 0.0]]\n"), "", 1,
       {"cross[1]", "need a random event"}},
      {"cross-spectrum member beyond the forces",
       replace(random_event, "-0.1", "0.1") + "[[cross]]\nfirst = 1\nsecond = 2\ntable = [[0.0, 1.0, 0.0], [400.0, 1.0, 0.0]]\n",
       "", 1, {"cross[1].second", "only 1 [[base]] table"}},
      {"cross-spectrum of a member with itself",
       replace(random_event, "-0.1", "0.1") + "[[cross]]\nfirst = 1\nsecond = 1\ntable = [[0.0, 1.0, 0.0], [400.0, 1.0, 0.0]]\n",
       "", 1, {"cross[1].second", "two different"}},
      {"cross-spectrum given as pairs",
       replace(random_event, "-0.1", "0.1") + "[[cross]]\nfirst = 1\nsecond = 2\ntable = [[0.0, 1.0], [400.0, 1.0]]\n",
       "", 1, {"cross[1].table", "[x, y1, y2] triples"}},
      {"cross-spectrum with a negative magnitude",
       replace(random_event, "-0.1", "0.1") +
           "[[cross]]\nfirst = 1\nsecond = 2\nform = \"magnitude_phase\"\ntable = [[0.0, 1.0, 0.0], [400.0, -1.0, 0.0]]\n",
       "", 1, {"cross[1].table", "magnitude cannot be negative"}},
      {"strength without an allowable",
       kTipForce + std::string("[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101]\n"), "", 1,
       {"request[2].yield", "needs yield, ultimate or both"}},
      {"strength key on another request", replace(kTipForce, "components = [2]", "components = [2]\nyield = 1.0"), "",
       1, {"request[1].yield", "only for strength requests"}},
      {"a stress point in a strength request",
       kTipForce + std::string("[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101]\n"
                               "yield = 1.0\npoint = 2\n"),
       "", 1, {"key 'request[2].point'", "every stress point of the element is taken"}},
      {"principal stress strength of a random event",
       replace(random_event, "-0.1", "0.1") +
           "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\nelements = [101]\nyield = 1.0\n"
           "measure = \"max_principal\"\n",
       "", 1, {"request[2].measure", "von_mises strength values only"}},
      {"cross-spectrum without a function", replace(random_event, "-0.1", "0.1") + "[[cross]]\nfirst = 1\nsecond = 2\n",
       "", 1, {"cross[1].table", "give table or file"}},
  };
  expect_refused(cases);
  EXPECT_NE(run(dir_.file("absent.toml")).output.find("absent.toml: the event file does not exist"), std::string::npos);
  const Outcome folder = run(dir_.path().string() + " --quiet");
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.output.find("is not a file"), std::string::npos) << folder.output;
  EXPECT_EQ(run("--quiet").status, 64);
  // Paths too long for the system, named by what gave them.
  const Outcome long_event = run(dir_.file(std::string(300, 'a') + ".toml"));
  EXPECT_EQ(long_event.status, 1);
  EXPECT_NE(long_event.output.find("the event file: a part of the path is 305 characters long"), std::string::npos)
      << long_event.output;
  const Outcome long_out = run(event("tip.toml", kTipForce) + " --out " + dir_.file(std::string(300, 'c')));
  EXPECT_EQ(long_out.status, 1);
  EXPECT_NE(long_out.output.find("--out: a part of the path"), std::string::npos) << long_out.output;
}

// An example run as a new user runs it, from the clone before the sample
// model is written: the refusal says where the sample model is looked for
// and how to write it there, and the run does as it says. Another missing
// model keeps the plain refusal.
TEST(RunProgram, AMissingSampleModelSaysHowToWriteIt) {
  vorsk::test::ScratchDir dir;
  const std::string in_dir = "cd '" + dir.path().string() + "' && ";
  std::filesystem::create_directory(dir.path() / "examples");
  const std::string example = text_of(std::string(VORSK_SOURCE_DIR) + "/examples/versine_drop.toml");
  ASSERT_NE(example.find("file = \"beam.op2\""), std::string::npos);
  write(dir.file("examples/versine_drop.toml"), example);

  const Outcome beside = run("examples/versine_drop.toml --quiet", in_dir);
  EXPECT_EQ(beside.status, 1) << beside.output;
  EXPECT_NE(beside.output.find(
                "examples/versine_drop.toml:3: key 'model.file': the modal file examples/beam.op2 does not exist; "
                "beam.op2 is the name of the sample beam model, which `vorsk-run --write-sample <folder>` writes: "
                "write it into examples (beside the event file), or into another folder given to this run as --out "
                "<folder>"),
            std::string::npos)
      << beside.output;

  // With --out it is looked for in the output folder too: both are named.
  const Outcome elsewhere = run("examples/versine_drop.toml --quiet --out results", in_dir);
  EXPECT_EQ(elsewhere.status, 1) << elsewhere.output;
  EXPECT_NE(elsewhere.output.find("write it into examples (beside the event file) or into results (in the output "
                                  "folder)\n"),
            std::string::npos)
      << elsewhere.output;

  // As it says: the sample written into the output folder, the event runs.
  ASSERT_EQ(run("--write-sample results", in_dir).status, 0);
  const Outcome done = run("examples/versine_drop.toml --quiet --out results", in_dir);
  EXPECT_EQ(done.status, 0) << done.output;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "results" / "versine_drop.afu"));

  const std::string others[] = {"plate.op2", "models/beam.op2.gz"};
  for (const std::string& other : others) {
    write(dir.file("examples/other.toml"), replace(example, "beam.op2", other));
    const Outcome o = run("examples/other.toml --quiet --out results", in_dir);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("the modal file examples/" + other + " does not exist, nor does results/" + other +
                            " (in the output folder)\n"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(o.output.find("--write-sample"), std::string::npos) << o.output;
  }
}

// Values the evaluation cannot hold, outputs that would replace an input, and
// host-checkable limits: each refused at its key before any file is touched.
TEST_F(SampleRun, BadValuesAndOutputsAreRefusedAtTheirKeys) {
  const std::string& random_event = kRandomEvent;
  const BadCase cases[] = {
      {"nan damping", replace(kTipForce, "ratio = 0.02", "ratio = nan"), "", 1, {":11:", "damping.ratio", "not nan"}},
      {"infinite scale", replace(kTipForce, "component = 2\n", "component = 2\nscale = inf\n"), "", 1,
       {":16:", "force[1].scale", "not inf"}},
      {"scale beyond single precision", replace(kTipForce, "component = 2\n", "component = 2\nscale = -1e39\n"), "", 1,
       {"force[1].scale", "beyond single precision"}},
      {"end beyond the largest frequency", replace(kTipForce, "end = 400.0", "end = 1e30"), "", 1,
       {":7:", "event.end", "largest frequency or time"}},
      {"nan start", replace(kTipForce, "start = 1.0", "start = nan"), "", 1, {":6:", "event.start", "not nan"}},
      // A list of components would be read by the library as a million passes.
      {"transfer function of several components",
       replace(replace(kTipForce, "kind = \"frequency\"", "kind = \"transfer_function\""), "components = [2]",
               "components = [2, 3]"),
       "", 1, {":21:", "request[1].components", "one component per request"}},
      {"nan in a table", replace(random_event, "-0.1", "nan"), "", 1, {"base[1].table", "not nan"}},
      {"nan in a contour point",
       replace(replace(kTipForce, "\ncomponents = [2]", ""), "kind = \"node_function\"", "kind = \"contour\"\nat = [10.0, nan]"), "", 1,
       {"request[1].at", "not nan"}},
      {"negative structural damping", replace(kTipForce, "ratio = 0.02", "ratio = 0.02\nstructural = -0.01"), "", 1,
       {":12:", "damping.structural", "feeds energy"}},
      {"empty mode range", replace(kTipForce, "[damping]", "[modes]\nfirst = 50\n[damping]"), "", 1,
       {":11:", "modes.first", "no mode of the model", "12 modes"}},
      {"contour point between the lines",
       replace(replace(kTipForce, "\ncomponents = [2]", ""), "kind = \"node_function\"", "kind = \"contour\"\nat = [10.5]"), "", 1,
       {"request[1].at", "10.5 is not a frequency of the event", "nearest are 10 and 11"}},
      {"contour point beyond the end",
       replace(replace(kTipForce, "\ncomponents = [2]", ""), "kind = \"node_function\"", "kind = \"contour\"\nat = [500.0]"), "", 1,
       {"request[1].at", "outside the event (1 to 400)"}},
      {"intervals beyond the work store",
       replace(kTipForce, "end = 400.0\nintervals = 399", "end = 1.0e7\nintervals = 10000000\nextra_points = 1000"), "", 1,
       {":8:", "event.intervals", "10000001 points", "need a work store of about", "MB the evaluation can take"}},
      // Outputs that would replace what the run reads, or go elsewhere.
      {"contour output onto the model",
       replace(kTipForce, "kind = \"node_function\"", "kind = \"peak\"") + "[output]\nname = \"beam\"\n", "", 1,
       {"output.name", "beam.op2 (the contour output)", "key 'model.file'"}},
      {"excitation file the run rewrites",
       replace(random_event, "table = [[1.0, 0.5], [200.0, -0.1], [400.0, 0.5]]", "file = \"missing.exc.afu\"") +
           "[[base]]\ngrid = 1\ncomponent = 3\ntable = [[1.0, 0.5], [400.0, 0.5]]\n",
       "", 1, {"output.name", "missing.exc.afu (the excitation functions)", "key 'base[1].file'"}},
      {"output name with a folder", kTipForce + std::string("[output]\nname = \"../escaped\"\n"), "", 1,
       {"output.name", "without a folder"}},
      {"empty output name", kTipForce + std::string("[output]\nname = \"\"\n"), "", 1, {"output.name", "not empty"}},
      // 104 letters of two bytes each: the limit is the file name's, in bytes.
      {"output name longer than a file name holds", kTipForce + std::string("[output]\nname = \"") + [] {
         std::string name;
         for (int i = 0; i < 104; ++i) name += "\xC3\xA9";
         return name;
       }() + "\"\n",
       "", 1, {"output.name", "the name is 208 bytes long (at most 207 bytes)"}},
      {"model path too long", replace(kTipForce, "beam.op2", std::string(300, 'b') + ".op2"), "", 1,
       {"model.file", "characters long"}},
      {"unknown option", kTipForce, "--frobnicate", 64, {"frobnicate"}},
  };
  expect_refused(cases);
}

// The files of a folder, each with its bytes.
std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files[entry.path().filename().string()] = text_of(entry.path());
  return files;
}

// A run that fails (a bad grid, a file-size limit) leaves the earlier run's
// results byte for byte and no temporary or scratch file beside them.
TEST_F(SampleRun, AFailedRunLeavesTheEarlierResultsWhole) {
  const std::string with_peak = kTipForce + std::string(
      "[[request]]\nkind = \"peak\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n");
  const std::string random =
      replace(replace(replace(with_peak, "\"frequency\"", "\"random\""), "component = 2\n",
                      "component = 2\ntable = [[0.0, 1.0], [400.0, 1.0]]\n"),
              "kind = \"peak\"", "kind = \"rms\"");
  const std::string path = event("tip.toml", random);
  ASSERT_EQ(run(path + " --quiet --csv").status, 0);
  const auto before = folder_files(dir_.path());
  for (const char* name : {"tip.afu", "tip.op2", "tip.exc.afu", "tip_1.svg", "tip_1.csv"})
    ASSERT_TRUE(before.count(name)) << name;
  struct Case {
    const char* name;
    std::string text, shell;
    int status;
    std::string said;
  } cases[] = {
      {"a grid not in the model", replace(random, "grid = 21\n", "grid = 99\n"), "", 1, "force[1].grid"},
      // Larger results than the file-size limit lets the run write.
      {"a file-size limit", replace(random, "intervals = 399", "intervals = 20000"), "ulimit -f 400; ", 3,
       "no space left writing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(path, c.text);
    const Outcome o = run(path + " --quiet --csv", c.shell);
    EXPECT_EQ(o.status, c.status) << o.output;
    EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
    auto after = folder_files(dir_.path());
    after["tip.toml"] = before.at("tip.toml");
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
    }
  }
}

// Two outputs of one run that are one file (a hard link between them in the
// output folder) are refused, and neither is written through the other.
TEST_F(SampleRun, TwoOutputsThatAreOneFileAreRefused) {
  const std::string path = event("tip.toml", kTipForce);
  ASSERT_EQ(run(path + " --quiet --csv").status, 0);
  const std::filesystem::path svg = dir_.path() / "tip_1.svg", csv = dir_.path() / "tip_1.csv";
  std::filesystem::remove(csv);
  std::filesystem::create_hard_link(svg, csv);
  const auto before = folder_files(dir_.path());
  const Outcome again = run(path + " --quiet --csv");
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_NE(again.output.find("is the same file as"), std::string::npos) << again.output;
  EXPECT_TRUE(folder_files(dir_.path()) == before);
}

// While one run holds the lock of an output name, a second one is refused
// and touches nothing; the lock file goes with the run that held it.
TEST_F(SampleRun, ALockOnTheOutputNameRefusesASecondRun) {
  const std::string path = event("tip.toml", kTipForce);
  const std::string lock = dir_.file("tip.lock");
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const Outcome refused = run(path + " --quiet");
  EXPECT_EQ(refused.status, 4) << refused.output;
  EXPECT_NE(refused.output.find("another run is writing the results named 'tip'"), std::string::npos) << refused.output;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("tip.afu")));
  close(fd);
  std::filesystem::remove(lock);
  // What a killed run left goes with the next run of the name, whatever
  // process id it carries (the test's own: process ids are reused).
  const std::string dead = std::to_string(std::numeric_limits<int>::max() - 1);
  const std::string live = std::to_string(getpid());
  for (const std::string& f : {".tip.afu." + dead + ".sef", ".tip.afu." + dead + ".tmp", ".tip_1.svg." + dead + ".tmp",
                               ".tip.afu." + live + ".tmp"})
    write(dir_.file(f), "left");
  const Outcome o = run(path + " --quiet");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(std::filesystem::exists(dir_.file("tip.afu")));
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_FALSE(std::filesystem::exists(dir_.file(".tip.afu." + dead + ".sef")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file(".tip.afu." + dead + ".tmp")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file(".tip_1.svg." + dead + ".tmp")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file(".tip.afu." + live + ".tmp")));
}

// SIGTERM ends a run as Ctrl-C does: status 130, the earlier results whole,
// no temporary, scratch or installation folder left.
TEST_F(SampleRun, SigtermCancelsTheRunAndRemovesItsFiles) {
  const std::string text = replace(replace(kTipForce, "\"frequency\"", "\"random\""), "component = 2\n",
                                   "component = 2\ntable = [[0.0, 1.0], [400.0, 1.0]]\n");
  const std::string path = event("tip.toml", text);
  ASSERT_EQ(run(path + " --quiet").status, 0);
  const auto before = folder_files(dir_.path());
  write(path, replace(text, "intervals = 399", "intervals = 20000"));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    execl(VORSK_RUN_PROGRAM, VORSK_RUN_PROGRAM, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  // The first progress line: the evaluation is under way.
  std::string seen;
  char c;
  while (seen.find("progress") == std::string::npos && read(pipe_fds[0], &c, 1) == 1) seen += c;
  kill(child, SIGTERM);
  while (read(pipe_fds[0], &c, 1) == 1) seen += c;
  close(pipe_fds[0]);
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFEXITED(raw)) << seen;
  EXPECT_EQ(WEXITSTATUS(raw), 130) << seen;
  auto after = folder_files(dir_.path());
  after["tip.toml"] = before.at("tip.toml");
  EXPECT_EQ(after, before);
  // Its installation folder (vorsk-run-<pid>-XXXXXX) is gone.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    EXPECT_NE(entry.path().filename().string().rfind("vorsk-run-" + std::to_string(child) + "-", 0), 0u) << entry.path();
}

// A random event's PSD scales with the square of the amplitude: scale 2
// doubles the RMS; the CSV header names the record.
TEST_F(SampleRun, RandomScaleMultipliesThePsdByItsSquare) {
  const std::string text = replace(replace(kTipForce, "\"frequency\"", "\"random\""), "component = 2\n",
                                   "component = 2\ntable = [[0.0, 1.0], [400.0, 1.0]]\n");
  double rms[2] = {};
  for (int k = 0; k < 2; ++k) {
    const Outcome o = run(event("white.toml", k == 0 ? text : replace(text, "component = 2\n", "component = 2\nscale = 2.0\n")) +
                          " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    const size_t at = o.output.find(", rms ");
    ASSERT_NE(at, std::string::npos) << o.output;
    rms[k] = std::stod(o.output.substr(at + 6));
  }
  EXPECT_NEAR(rms[1], 2.0 * rms[0], 1e-5 * rms[1]);

  // Two forces fully coherent (S12 = S11 = S22 = 1): both scaled by 2, the
  // cross-spectrum by the product of the scales, the RMS doubles again.
  const std::string pair = text + "[[force]]\ngrid = 11\ncomponent = 2\ntable = [[0.0, 1.0], [400.0, 1.0]]\n"
                                  "[[cross]]\nfirst = 1\nsecond = 2\ntable = [[0.0, 1.0, 0.0], [400.0, 1.0, 0.0]]\n";
  double coherent[2] = {};
  for (int k = 0; k < 2; ++k) {
    const std::string scaled =
        k == 0 ? pair
               : replace(replace(pair, "component = 2\ntable", "component = 2\nscale = 2.0\ntable"), "grid = 11\ncomponent = 2\n",
                         "grid = 11\ncomponent = 2\nscale = 2.0\n");
    const Outcome o = run(event("pair.toml", scaled) + " --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    const size_t at = o.output.find(", rms ");
    ASSERT_NE(at, std::string::npos) << o.output;
    coherent[k] = std::stod(o.output.substr(at + 6));
  }
  EXPECT_NEAR(coherent[1], 2.0 * coherent[0], 1e-5 * coherent[1]);
  std::ifstream csv(dir_.file("white_1.csv"));
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header.rfind("frequency (Hz),grid 21 displacement T2 (m^2/Hz)", 0), 0u) << header;
}

// The summary's RMS of a PSD record and the library's RMS contour at the same
// grid and direction are one value (one integration rule), on a coarse grid.
TEST_F(SampleRun, TheRmsOfARecordIsTheRmsContourOfItsPoint) {
  const std::string text = replace(replace(replace(kTipForce, "\"frequency\"", "\"random\""), "component = 2\n",
                                           "component = 2\ntable = [[0.0, 1.0], [400.0, 1.0]]\n"),
                                   "intervals = 399", "intervals = 40") +
                           "[[request]]\nkind = \"rms\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
  const Outcome o = run(event("coarse.toml", text) + " --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  const size_t rms_at = o.output.find(", rms ");
  const size_t contour_at = o.output.find("OUG1 displacement T2");
  ASSERT_NE(rms_at, std::string::npos) << o.output;
  ASSERT_NE(contour_at, std::string::npos) << o.output;
  std::istringstream line(o.output.substr(contour_at + 20));
  std::string word;
  double contour = 0.0;
  line >> word >> contour;
  const double rms = std::stod(o.output.substr(rms_at + 6));
  EXPECT_NEAR(rms, contour, 1e-5 * contour) << o.output;
}

// A given list of frequencies: the response at the listed frequencies is the
// even grid's at the frequencies both hold; the natural frequencies are added.
TEST_F(SampleRun, AListOfFrequenciesMatchesTheEvenGridAtSharedPoints) {
  const Outcome even = run(event("even.toml", kTipForce) + " --quiet --csv");
  ASSERT_EQ(even.status, 0) << even.output;
  const Outcome listed = run(event("listed.toml", replace(replace(replace(kTipForce, "start = 1.0\n", ""), "end = 400.0\n", ""),
                                                          "intervals = 399", "frequencies = [2.0, 7.0, 30.0, 120.0, 333.0]")) +
                             " --quiet --csv");
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::map<double, std::complex<double>> grid;
  for (const Row& r : read_csv(dir_.file("even_1.csv"))) grid[r.x] = r.value();
  int shared = 0, natural = 0;
  for (const Row& r : read_csv(dir_.file("listed_1.csv"))) {
    if (grid.count(r.x)) {
      EXPECT_NEAR(std::abs(r.value() - grid[r.x]), 0.0, 1e-6 * std::abs(grid[r.x])) << r.x;
      ++shared;
    }
    for (const auto& mode : vorsk::run::SampleBeam::modes())
      if (std::abs(r.x - mode.hz) < 1e-3 * mode.hz) ++natural;
  }
  EXPECT_EQ(shared, 10) << "the five listed frequencies and the five natural frequencies below 400 Hz";
  EXPECT_EQ(natural, 5);
}

TEST(RunProgram, BaseMotionOnAModelWithoutConnectionModesIsRefused) {
  // The three-mode model has no connection modes: a base motion cannot be
  // evaluated there, and is never answered with a zero response.
  vorsk::test::EvaluationHost host;
  ASSERT_EQ(quillet::write_modal_file(host.file("three.op2"), vorsk::test::three_mode_model()), 0);
  write(host.file("base.toml"), R"([model]
file = "three.op2"
[event]
kind = "frequency"
end = 30.0
[[base]]
grid = 1
component = 1
[[request]]
kind = "node_function"
quantity = "acceleration"
grids = [3]
)");
  const Outcome o = run(host.file("base.toml") + " --quiet");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("base[1].component"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("no connection modes"), std::string::npos) << o.output;

  // Nor does it hold element results of its modes: an element request names
  // the missing table instead of failing in the library.
  write(host.file("stress.toml"), R"([model]
file = "three.op2"
[event]
kind = "frequency"
end = 30.0
[[force]]
grid = 3
component = 1
[[request]]
kind = "element_function"
quantity = "stress"
elements = [11]
)");
  const Outcome stress = run(host.file("stress.toml") + " --quiet");
  EXPECT_EQ(stress.status, 1) << stress.output;
  EXPECT_NE(stress.output.find("stress.toml:11: key 'request[1].quantity'"), std::string::npos) << stress.output;
  EXPECT_NE(stress.output.find("no element stresses (table OES1X)"), std::string::npos) << stress.output;
}

// The tip displacement per newton of tip force: sum over the bending modes in
// the x-y plane of phi(L)^2 / (w_n^2 - w^2 + 2 i zeta w_n w), with the
// frequencies and shapes as the file holds them (single precision).
std::complex<double> tip_receptance(double hz, double zeta) {
  using vorsk::run::SampleBeam;
  std::complex<double> sum = 0.0;
  const double w = 2.0 * std::numbers::pi * hz;
  for (const auto& mode : SampleBeam::modes()) {
    if (mode.plane != 2) continue;
    const double phi = static_cast<float>(SampleBeam::shape(mode, SampleBeam::kLength, 0));
    const double wn = 2.0 * std::numbers::pi * static_cast<float>(mode.hz);
    sum += phi * phi / std::complex<double>(wn * wn - w * w, 2.0 * zeta * wn * w);
  }
  return sum;
}

TEST_F(SampleRun, TipForceGivesTheModalSuperpositionOfTheClosedForms) {
  const Outcome o = run(event("tip.toml", kTipForce) + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("peak"), std::string::npos) << o.output;
  int lines = 0;
  bool resonance = false;
  const double first = vorsk::run::SampleBeam::modes().front().hz;
  for (const Row& r : read_csv(dir_.file("tip_1.csv"))) {
    const std::complex<double> expected = tip_receptance(r.x, 0.02);
    EXPECT_NEAR(std::abs(r.value() - expected), 0.0, 1e-4 * std::abs(expected)) << r.x << " Hz";
    resonance = resonance || std::abs(r.x - first) < 1e-3 * first;
    ++lines;
  }
  EXPECT_GE(lines, 400) << o.output;
  EXPECT_TRUE(resonance) << "the first natural frequency is a line of the event";
  EXPECT_TRUE(std::filesystem::exists(dir_.file("tip_1.svg")));
}

// Absolute tip acceleration per unit base acceleration along y at the clamped
// root: 1 + sum over the x-y bending modes of phi(L) G w^2 / (w_n^2 - w^2 +
// 2 i zeta w_n w), with the participation G = sum over the grids of the
// lumped mass times phi (the model's connection mode is the unit translation).
std::complex<double> base_transmissibility(double hz, double zeta) {
  using vorsk::run::SampleBeam;
  std::complex<double> sum = 1.0;
  const double w = 2.0 * std::numbers::pi * hz;
  for (const auto& mode : SampleBeam::modes()) {
    if (mode.plane != 2) continue;
    double participation = 0.0;
    for (int g = 1; g <= SampleBeam::kGrids; ++g)
      participation += SampleBeam::grid_mass(g) * static_cast<float>(SampleBeam::shape(mode, SampleBeam::x_of_grid(g), 0));
    const double phi = static_cast<float>(SampleBeam::shape(mode, SampleBeam::kLength, 0));
    const double wn = 2.0 * std::numbers::pi * static_cast<float>(mode.hz);
    sum += phi * participation * w * w / std::complex<double>(wn * wn - w * w, 2.0 * zeta * wn * w);
  }
  return sum;
}

// A white base-acceleration PSD at the root: the tip's acceleration PSD is
// |H|^2 times the input at every line, the natural frequencies included.
TEST_F(SampleRun, RandomBaseAccelerationGivesTheModalTransmissibility) {
  const Outcome o = run(event("base.toml", R"([model]
file = "beam.op2"
[event]
kind = "random"
start = 20.0
end = 2000.0
intervals = 495
[damping]
ratio = 0.03
[[base]]
grid = 1
component = 2
table = [[20.0, 2.0], [2000.0, 2.0]]
[[request]]
kind = "node_function"
quantity = "acceleration"
grids = [21]
components = [2]
)") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  int lines = 0, resonances = 0;
  for (const Row& r : read_csv(dir_.file("base_1.csv"))) {
    const double hz = r.x, psd = r.re;
    const double expected = 2.0 * std::norm(base_transmissibility(hz, 0.03));
    EXPECT_NEAR(psd, expected, 1e-4 * expected) << hz << " Hz";
    for (const auto& mode : vorsk::run::SampleBeam::modes())
      if (mode.plane == 2 && std::abs(hz - mode.hz) < 1e-3 * mode.hz) ++resonances;
    ++lines;
  }
  EXPECT_GE(lines, 496);
  EXPECT_GE(resonances, 3) << "the natural frequencies in the range are lines of the event";
}

// A unit step of base acceleration at the root along z: the tip's absolute
// displacement is the root's own motion t^2 / 2 plus the modal sum of the
// damped step responses, -phi(L) G s(t) over the x-z bending modes with
// s(t) = (1 - e^(-zeta w t) (cos w_d t + zeta w / w_d sin w_d t)) / w^2.
TEST_F(SampleRun, StepBaseAccelerationGivesTheRootMotionPlusTheModalStepResponses) {
  using vorsk::run::SampleBeam;
  constexpr double kZeta = 0.02;
  const Outcome o = run(event("step.toml", R"([model]
file = "beam.op2"
[event]
kind = "time"
start = 0.0
end = 0.1
intervals = 2000
[damping]
ratio = 0.02
[[base]]
grid = 1
component = 3
table = [[0.0, 1.0], [0.1, 1.0]]
[[request]]
kind = "node_function"
quantity = "displacement"
grids = [21]
components = [3]
)") + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  int lines = 0;
  for (const Row& r : read_csv(dir_.file("step_1.csv"))) {
    const double t = r.x, value = r.re;
    double expected = t * t / 2.0;
    for (const auto& mode : SampleBeam::modes()) {
      if (mode.plane != 3) continue;
      double participation = 0.0;
      for (int g = 1; g <= SampleBeam::kGrids; ++g)
        participation += SampleBeam::grid_mass(g) * static_cast<float>(SampleBeam::shape(mode, SampleBeam::x_of_grid(g), 0));
      const double w = 2.0 * std::numbers::pi * static_cast<float>(mode.hz), wd = w * std::sqrt(1 - kZeta * kZeta);
      const double step = (1 - std::exp(-kZeta * w * t) * (std::cos(wd * t) + kZeta * w / wd * std::sin(wd * t))) / (w * w);
      expected -= static_cast<float>(SampleBeam::shape(mode, SampleBeam::kLength, 0)) * participation * step;
    }
    EXPECT_NEAR(value, expected, 1e-5 * 0.005) << t << " s";  // 0.005 m: the motion at the end
    ++lines;
  }
  EXPECT_EQ(lines, 2001);
}

// A flat shock spectrum A at the root along y: mode k peaks at
// q_k = G_k A / w_k^2, and the tip's peak along y combines phi_k(L) q_k over
// the x-y bending modes: the square root of the sum of squares, or the sum of
// the absolute values. The summary reads the peak from the output OP2 file.
TEST_F(SampleRun, ResponseSpectrumPeaksCombineTheModalPeaks) {
  using vorsk::run::SampleBeam;
  constexpr double kSpectrum = 100.0;  // m/s^2 at every frequency
  double squares = 0.0, absolute = 0.0;
  for (const auto& mode : SampleBeam::modes()) {
    if (mode.plane != 2) continue;
    double participation = 0.0;
    for (int g = 1; g <= SampleBeam::kGrids; ++g)
      participation += SampleBeam::grid_mass(g) * static_cast<float>(SampleBeam::shape(mode, SampleBeam::x_of_grid(g), 0));
    const double wn = 2.0 * std::numbers::pi * static_cast<float>(mode.hz);
    const double tip = static_cast<float>(SampleBeam::shape(mode, SampleBeam::kLength, 0)) * participation * kSpectrum / (wn * wn);
    squares += tip * tip;
    absolute += std::abs(tip);
  }
  for (const auto& [rule, expected] : {std::pair<std::string, double>{"srss", std::sqrt(squares)}, {"abs", absolute}}) {
    SCOPED_TRACE(rule);
    const Outcome o = run(event("shock.toml", R"([model]
file = "beam.op2"
[event]
kind = "response_spectrum"
start = 1.0
end = 2000.0
intervals = 100
combination = ")" + rule + R"("
[[base]]
grid = 1
component = 2
table = [[1.0, 100.0], [2000.0, 100.0]]
[[request]]
kind = "peak"
quantity = "displacement"
grids = [11, 21]
components = [2]
)") + " --quiet");
    ASSERT_EQ(o.status, 0) << o.output;
    const size_t at = o.output.find("OUG1 displacement T2");
    ASSERT_NE(at, std::string::npos) << o.output;
    std::istringstream line(o.output.substr(at + 20));
    std::string word, grid;
    double peak = 0.0;
    int id = 0;
    line >> word >> peak >> word >> grid >> id;
    EXPECT_EQ(id, 21) << o.output;
    EXPECT_NEAR(peak, expected, 1e-4 * expected) << o.output;
  }
}

// The bending stress at point C (+y, +z) at x along the beam per newton of
// tip force: sum over the x-y bending modes of the mode's stress there,
// -E W''(x) y_C as the file holds it, times the modal response
// phi(L) / (w_n^2 - w^2 + 2 i zeta w_n w).
std::complex<double> bending_stress_c(double x, double hz) {
  using vorsk::run::SampleBeam;
  std::complex<double> sum = 0.0;
  const double w = 2.0 * std::numbers::pi * hz;
  for (const auto& mode : SampleBeam::modes()) {
    if (mode.plane != 2) continue;
    const double moment = SampleBeam::kYoung * SampleBeam::inertia_xy() * SampleBeam::shape(mode, x, 2);
    const double stress = static_cast<float>(-moment * (SampleBeam::kWidthY / 2.0) / SampleBeam::inertia_xy());
    const double phi = static_cast<float>(SampleBeam::shape(mode, SampleBeam::kLength, 0));
    const double wn = 2.0 * std::numbers::pi * static_cast<float>(mode.hz);
    sum += stress * phi / std::complex<double>(wn * wn - w * w, 2.0 * 0.02 * wn * w);
  }
  return sum;
}

// The bending stress at point C (+y, +z) of the first bar, ends A and B, per
// newton of tip force: sum over the x-y bending modes of the mode's stress
// there, -E W''(x) y_C as the file holds it, times the modal response
// phi(L) / (w_n^2 - w^2 + 2 i zeta w_n w).
TEST_F(SampleRun, RootBendingStressIsTheSumOfModalStressesTimesTheModalResponse) {
  using vorsk::run::SampleBeam;
  const std::string text = replace(replace(kTipForce, "quantity = \"displacement\"\ngrids = [21]\ncomponents = [2]",
                                           "quantity = \"stress\"\nelements = [101]\ncomponents = [1]\npoint = 1"),
                                   "kind = \"node_function\"", "kind = \"element_function\"");
  const Outcome o = run(event("root.toml", text) + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  for (int end = 0; end < 2; ++end) {
    SCOPED_TRACE(end == 0 ? "end A" : "end B");
    const double x = SampleBeam::x_of_grid(1 + end);
    int lines = 0;
    for (const Row& r : read_csv(dir_.file("root_" + std::to_string(end + 1) + ".csv"))) {
      const std::complex<double> expected = bending_stress_c(x, r.x);
      EXPECT_NEAR(std::abs(r.value() - expected), 0.0, 1e-4 * std::abs(expected)) << r.x << " Hz";
      ++lines;
    }
    EXPECT_GE(lines, 400) << o.output;
  }
}

// Strength of the bars under the tip force: the largest value is the root
// bar's (101) peak bending stress over the lines (the closed form at the
// lines the run used), times 100 / (percent x allowable), for the yield and
// the ultimate check, per node and as the element's largest.
TEST_F(SampleRun, StrengthIsThePeakBendingStressOverThePermittedAllowable) {
  using vorsk::run::SampleBeam;
  const std::string functions = replace(replace(kTipForce, "quantity = \"displacement\"\ngrids = [21]\ncomponents = [2]",
                                                "quantity = \"stress\"\nelements = [101]\ncomponents = [1]\npoint = 1"),
                                        "kind = \"node_function\"", "kind = \"element_function\"");
  for (const char* location : {"node", "element"}) {
    SCOPED_TRACE(location);
    const std::string text = functions + "\n[[request]]\nkind = \"strength\"\nquantity = \"stress\"\n"
                             "elements = [120, 101, 110]\nyield = 2.5e8\nultimate = 4.0e8\npercent = 80\n"
                             "location = \"" + location + "\"\n";
    const Outcome o = run(event("strength.toml", text) + " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    // The lines of the run, from the stress function's CSV.
    double peak = 0.0;
    int lines = 0;
    for (const Row& r : read_csv(dir_.file("strength_1.csv"))) {
      peak = std::max(peak, std::abs(bending_stress_c(SampleBeam::x_of_grid(1), r.x)));
      ++lines;
    }
    ASSERT_GE(lines, 400);
    const std::pair<const char*, double> checks[] = {{"yield", 2.5e8}, {"ultimate", 4.0e8}};
    for (const auto& [check, allowable] : checks) {
      const std::optional<StrengthLine> line = strength_line(o.output, std::string("request[2] strength ") + check);
      ASSERT_TRUE(line) << o.output;
      EXPECT_EQ(line->element, 101) << o.output;
      const double expected = peak * 100.0 / (80.0 * allowable);
      EXPECT_NEAR(line->value, expected, 1e-4 * expected) << check;
    }
  }
}

// Under a white force PSD the strength value is the peak factor times the RMS
// bending stress of the root bar (end A, point C; the stress PSD integrated
// as a power law between lines, as the library integrates PSDs) over the
// permitted allowable.
TEST_F(SampleRun, RandomStrengthIsThePeakFactorTimesTheRmsStress) {
  const std::string text = R"([model]
file = "beam.op2"
[event]
kind = "random"
start = 1.0
end = 400.0
intervals = 399
[[force]]
grid = 21
component = 2
table = [[0.0, 1.0], [400.0, 1.0]]
[[request]]
kind = "element_function"
quantity = "stress"
elements = [101]
components = [1]
point = 1
[[request]]
kind = "strength"
quantity = "stress"
elements = [110, 101]
yield = 2.5e8
percent = 90
peak_factor = 2.5
)";
  const Outcome o = run(event("white.toml", text) + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::vector<Row> psd = read_csv(dir_.file("white_1.csv"));
  ASSERT_GE(psd.size(), 400u);
  const double area = vorsk::run::test::power_law_area(psd);
  const double expected = 2.5 * std::sqrt(area) * 100.0 / (90.0 * 2.5e8);
  const std::optional<StrengthLine> line = strength_line(o.output, "request[2] strength yield");
  ASSERT_TRUE(line) << o.output;
  EXPECT_EQ(line->element, 101) << o.output;
  EXPECT_NEAR(line->value, expected, 1e-4 * expected) << o.output;
}

// A drop of the clamped root along y: the strength of the bars for each
// measure is the largest over the event of the stress at their four stress
// points at both ends (the stress along the axis: von Mises its magnitude,
// the largest principal stress its positive part, the smallest its negative
// part), taken from the element's own point records of the same event.
TEST_F(SampleRun, BarStrengthTakesEveryStressPointAtBothEndsForEachMeasure) {
  const std::string drop = R"([model]
file = "beam.op2"
[event]
kind = "drop"
start = 0.0
end = 0.08
[drop]
type = "pulse"
speed = 2.5
duration = 0.004
step = 1e-4
grid = 1
component = 2
[damping]
ratio = 0.02
)";
  std::string points;
  for (int point = 1; point <= 4; ++point)
    points += "[[request]]\nkind = \"element_function\"\nquantity = \"stress\"\nelements = [101, 106, 113]\n"
              "components = [1]\npoint = " + std::to_string(point) + "\n";
  struct Case {
    const char* measure;
    double (*of)(double);  // the measure of a stress along the axis
  };
  const Case cases[] = {{"von_mises", [](double s) { return std::abs(s); }},
                        {"max_principal", [](double s) { return std::max(s, 0.0); }},
                        {"min_principal", [](double s) { return std::max(-s, 0.0); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.measure);
    const Outcome o = run(event("drop.toml", drop + points +
                                                 "[[request]]\nkind = \"strength\"\nquantity = \"stress\"\n"
                                                 "elements = [101, 106, 113]\nyield = 2e8\npercent = 80\nmeasure = \"" +
                                                 c.measure + "\"\n") +
                          " --quiet --csv");
    ASSERT_EQ(o.status, 0) << o.output;
    // Four points, three elements, two ends: 24 records.
    double largest = 0.0;
    int at = 0;
    for (int record = 1; record <= 24; ++record) {
      const std::string file = dir_.file("drop_" + std::to_string(record) + ".csv");
      std::smatch element;
      const std::string head = vorsk::run::test::first_line(file);
      ASSERT_TRUE(std::regex_search(head, element, std::regex("element (\\d+) grid"))) << head;
      for (const Row& r : read_csv(file))
        if (c.of(r.re) > largest) {
          largest = c.of(r.re);
          at = std::stoi(element[1]);
        }
    }
    ASSERT_GT(largest, 0.0);
    const double expected = largest * 100.0 / (80.0 * 2e8);
    const std::optional<StrengthLine> line = strength_line(o.output, "request[5] strength yield");
    ASSERT_TRUE(line) << o.output;
    EXPECT_NEAR(line->value, expected, 1e-5 * expected) << o.output;
    EXPECT_EQ(line->element, at) << o.output;
  }
}

#ifdef VORSK_HAVE_PNG
// A PNG file as RGBA rows.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  // The plot's line colour (#1f5fbf), with the antialiased edge left out.
  bool line(int x, int y) const {
    const unsigned char* p = &rgba[4 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x))];
    return p[0] < 90 && p[1] > 60 && p[1] < 140 && p[2] > 150;
  }
};
bool read_png(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGBA;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}
#endif

// The plot of the tip response, drawn as a picture, shows the resonances:
// the curve peaks at the columns of the frequencies where the CSV peaks, and
// its highest point is the first resonance.
TEST_F(SampleRun, PlotShowsTheResonancesWhereTheCsvPeaks) {
#ifndef VORSK_HAVE_PNG
  GTEST_SKIP() << "built without libpng: the plot is not looked at";
#else
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert is missing (librsvg2-bin, installed by tools/deps.sh): the plot is not looked at";
  const Outcome o = run(event("tip.toml", kTipForce) + " --quiet --csv");
  ASSERT_EQ(o.status, 0) << o.output;
  ASSERT_EQ(std::system(("rsvg-convert " + dir_.file("tip_1.svg") + " -o " + dir_.file("tip_1.png")).c_str()), 0);
  Picture picture;
  ASSERT_TRUE(read_png(dir_.file("tip_1.png"), picture));

  // Peaks of the magnitude in the CSV.
  std::vector<double> hz, magnitude;
  for (const Row& r : read_csv(dir_.file("tip_1.csv"))) {
    hz.push_back(r.x);
    magnitude.push_back(std::abs(r.value()));
  }
  ASSERT_GE(hz.size(), 3u);
  std::vector<double> peaks;
  for (size_t i = 1; i + 1 < hz.size(); ++i)
    if (magnitude[i] > magnitude[i - 1] && magnitude[i] > magnitude[i + 1]) peaks.push_back(hz[i]);
  ASSERT_EQ(peaks.size(), 3u) << "the x-y bending modes below 400 Hz";

  // The plot frame (the second rectangle) spans the decades of the abscissa.
  std::ifstream svg(dir_.file("tip_1.svg"));
  std::stringstream text;
  text << svg.rdbuf();
  const std::string svg_text = text.str();
  const std::regex frame("<rect x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\"");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(svg_text, found, frame)) << svg_text.substr(0, 400);
  const double left = std::stod(found[1]), top = std::stod(found[2]), width = std::stod(found[3]);
  const double height = std::stod(found[4]);
  ASSERT_EQ(picture.width, 640);
  const auto column = [&](double f) {
    const double lo = std::log10(hz.front()), hi = std::log10(hz.back());
    return static_cast<int>(std::lround(left + (std::log10(f) - lo) / (hi - lo) * width));
  };
  // Top-most line pixel of each column inside the frame (-1: none).
  std::vector<int> highest(static_cast<size_t>(picture.width), -1);
  for (int x = static_cast<int>(left) + 2; x < static_cast<int>(left + width) - 1; ++x)
    for (int y = static_cast<int>(top) + 1; y < static_cast<int>(top + height); ++y)
      if (picture.line(x, y)) {
        highest[static_cast<size_t>(x)] = y;
        break;
      }
  const auto top_near = [&](int x, int reach) {
    int best = -1;
    for (int c = std::max(x - reach, 0); c <= std::min(x + reach, picture.width - 1); ++c) {
      const int y = highest[static_cast<size_t>(c)];
      if (y >= 0 && (best < 0 || y < best)) best = y;
    }
    return best;
  };
  for (double f : peaks) {
    SCOPED_TRACE(f);
    const int x = column(f);
    const int peak = top_near(x, 2);
    ASSERT_GE(peak, 0) << "no curve at column " << x;
    // Clearly above the curve 15 columns to either side.
    for (int side : {-15, 15}) {
      const int y = highest[static_cast<size_t>(std::clamp(x + side, 0, picture.width - 1))];
      if (y >= 0) {
        EXPECT_LT(peak, y - 5) << "column " << x + side;
      }
    }
  }
  int first = picture.height;
  for (int y : highest)
    if (y >= 0) first = std::min(first, y);
  EXPECT_EQ(top_near(column(peaks.front()), 2), first) << "the highest point is the first resonance";
#endif
}

TEST(RunProgram, EveryKeyIsInTheReference) {
  std::ifstream doc(std::string(VORSK_SOURCE_DIR) + "/docs/event-file.md");
  ASSERT_TRUE(doc);
  std::stringstream text;
  text << doc.rdbuf();
  for (const auto& k : vorsk::run::kKeys) {
    const std::string table = std::string(k.table);
    const std::string row = "| " + (table.empty() ? "" : (table.back() == ']' ? "[[" + table.substr(0, table.size() - 2) + "]]" : "[" + table + "]")) + " | `" + k.key + "` |";
    EXPECT_NE(text.str().find(row), std::string::npos) << row;
  }
}

}  // namespace
