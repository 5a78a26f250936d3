// The progress of a run once the evaluation is done: the plots (and CSV
// files) written and the results put in place, each a step of its own, shown
// as the evaluation's steps are, and not at all with --quiet.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using vorsk::run::test::kTipForce;
using vorsk::run::test::Outcome;
using vorsk::run::test::replace;
using vorsk::run::test::run;

// The tip force's event with six function records (two grids, three components).
const std::string kSixRecords = replace(kTipForce, "grids = [21]\ncomponents = [2]", "grids = [11, 21]\ncomponents = [1, 2, 3]");
// The same event asking for peaks alone: no function record, no plot.
const std::string kPeaksOnly = replace(kSixRecords, "kind = \"node_function\"", "kind = \"peak\"");

// A progress line: its percentage and its step.
struct ProgressLine {
  int percent = 0;
  std::string step;
};

// The progress lines of `output`, in order.
std::vector<ProgressLine> progress_lines(const std::string& output) {
  std::vector<ProgressLine> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("progress ")) continue;
    std::istringstream fields(line.substr(9));
    ProgressLine p;
    char percent_sign = 0;
    fields >> p.percent >> percent_sign;
    std::getline(fields >> std::ws, p.step);
    lines.push_back(p);
  }
  return lines;
}

struct StepsCase {
  const char* name;
  const std::string& event;
  const char* options;
  std::vector<std::string> steps;  // the run's own steps after the evaluation, in order
};

class WriteProgress : public vorsk::run::test::SampleFolder {};

// Each step after the evaluation goes from 0 % to 100 % without going back,
// after every line of the evaluation and before the next step; --quiet shows
// none of them.
TEST_F(WriteProgress, ThePlotsWrittenAndTheResultsPutInPlaceAreStepsOfTheirOwn) {
  const StepsCase cases[] = {
      {"plots", kSixRecords, "", {"Writing Plots...", "Putting Results in Place..."}},
      {"plots and CSV files", kSixRecords, "--csv", {"Writing Plots and CSV Files...", "Putting Results in Place..."}},
      {"no function record", kPeaksOnly, "", {"Putting Results in Place..."}},
      {"quiet", kSixRecords, "--quiet --csv", {}},
  };
  for (const StepsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = event("steps.toml", c.event);
    const Outcome o = run(path + " " + c.options);
    ASSERT_EQ(o.status, 0) << o.output;
    const std::vector<ProgressLine> lines = progress_lines(o.output);
    if (c.steps.empty()) {
      EXPECT_TRUE(lines.empty()) << o.output;
      continue;
    }
    // The evaluation's lines first, then each step's in turn.
    size_t at = 0;
    while (at < lines.size() && lines[at].step != c.steps.front()) ++at;
    ASSERT_GT(at, 0u) << "no evaluation progress before the run's own steps:\n" << o.output;
    for (const std::string& step : c.steps) {
      ASSERT_LT(at, lines.size()) << "no step '" << step << "' where it is due:\n" << o.output;
      EXPECT_EQ(lines[at].step, step) << o.output;
      EXPECT_EQ(lines[at].percent, 0) << step << "\n" << o.output;
      int last = 0;
      for (; at < lines.size() && lines[at].step == step; ++at) {
        EXPECT_GE(lines[at].percent, last) << step << "\n" << o.output;
        last = lines[at].percent;
      }
      EXPECT_EQ(last, 100) << step << "\n" << o.output;
    }
    EXPECT_EQ(at, lines.size()) << "a progress line after the last step:\n" << o.output;
  }
}

}  // namespace
