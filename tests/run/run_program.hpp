// vorsk-run started by the tests as a user starts it: its exit status and
// what it said, event files beside the sample beam in a scratch folder, and
// the files it leaves.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_host.hpp"

namespace vorsk::run::test {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs vorsk-run with `arguments` (words of the shell), after the shell
// commands `before` where there are any (a limit to run under); the status
// is -1 where the program did not exit.
Outcome run(const std::string& arguments, const std::string& before = "");

void write(const std::string& path, const std::string& text);

// The whole of a file, byte for byte ("" where there is none).
std::string text_of(const std::string& path);

// The commands the messages in `output` give to run in the output folder
// `dir`, each message's as printed: its lines after the one that ends " in
// the output folder <dir>:", as long as they are indented (two spaces, taken
// off), one string of lines each.
std::vector<std::string> printed_commands(const std::string& output, const std::string& dir);

// Runs `commands` as printed, with /bin/sh, in the folder `dir`; the
// shell's exit status.
int run_commands(const std::string& commands, const std::string& dir);

// The first line of a file (a CSV file's header).
std::string first_line(const std::string& path);

// The lines of `text` that hold `part`.
std::vector<std::string> lines_with(const std::string& text, const std::string& part);

// `text` with its first `from` replaced by `to` (as it is where there is none).
std::string replace(std::string text, const std::string& from, const std::string& to);

// The value and element of a strength line of the summary ("<label>  largest
// <value> at element <id><rest>"), and the rest of its line; nullopt when the
// summary has no such line.
struct StrengthLine {
  double value = 0.0;
  int element = 0;
  std::string rest;
};
std::optional<StrengthLine> strength_line(const std::string& output, const std::string& label);

// A unit force along y at the tip of the sample beam, the tip's displacement
// along y, 1 to 400 Hz at 399 intervals.
inline constexpr const char* kTipForce = R"([model]
file = "beam.op2"

[event]
kind = "frequency"
start = 1.0
end = 400.0
intervals = 399

[damping]
ratio = 0.02

[[force]]
grid = 21
component = 2

[[request]]
kind = "node_function"
quantity = "displacement"
grids = [21]
components = [2]
)";

// The sample beam (a cantilever clamped at grid 1, its tip grid 21) in a
// scratch folder, and event files beside it.
class SampleFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  // Writes the event file `name` in the folder; its path.
  std::string event(const std::string& name, const std::string& text);
  vorsk::test::ScratchDir dir_;
};

}  // namespace vorsk::run::test
