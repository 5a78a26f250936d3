/*
 * Helpers the run tests use to start vorsk-run through the shell and look at what it leaves. run
 * and run_commands hand a command line to /bin/sh and turn its wait status into an exit code, or
 * -1 when the child did not exit normally; the other helpers read, write and edit files and
 * printed text. SampleFolder::SetUp has the program write the sample beam into the scratch folder,
 * so event files written beside it can name beam.op2.
 */
#include "run_program.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorsk::run::test {

Outcome run(const std::string& arguments, const std::string& before) {
  Outcome o;
  const std::string program = std::string(VORSK_RUN_PROGRAM) + " " + arguments;
  // The subshell keeps `before` (a ulimit, a cd) in force for the program alone, and 2>&1 puts its
  // standard error into the captured text.
  const std::string command = before.empty() ? program + " 2>&1" : "(" + before + program + ") 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  // A failed popen leaves status -1 and no output.
  if (pipe == nullptr) return o;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) o.output.append(buffer, n);
  const int raw = pclose(pipe);
  // A run ended by a signal reports -1, not the signal number.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> printed_commands(const std::string& output, const std::string& dir) {
  std::vector<std::string> lists;
  const std::string intro = " in the output folder " + dir + ":";
  std::istringstream in(output);
  bool within = false;  // within a message's commands
  for (std::string line; std::getline(in, line);) {
    // Only lines indented by two spaces belong to the open list; the first other line ends it and
    // may itself open the next one.
    if (within && line.starts_with("  ")) {
      lists.back() += line.substr(2) + "\n";
      continue;
    }
    within = line.ends_with(intro);
    if (within) lists.emplace_back();
  }
  return lists;
}

int run_commands(const std::string& commands, const std::string& dir) {
  std::string folder = "'";
  // Each quote in the folder becomes '\'' inside the single-quoted word, so a'b is passed as
  // 'a'\''b'.
  for (const char c : dir) folder += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string shell = "cd " + folder + "' && {\n" + commands + "} 2>/dev/null";
  const int raw = std::system(shell.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) lines.push_back(line);
  return lines;
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

void SampleFolder::SetUp() {
  const Outcome o = run("--write-sample " + dir_.path().string());
  ASSERT_EQ(o.status, 0) << o.output;
}

std::string SampleFolder::event(const std::string& name, const std::string& text) {
  const std::string path = dir_.file(name);
  write(path, text);
  return path;
}

std::optional<StrengthLine> strength_line(const std::string& output, const std::string& label) {
  const size_t found = output.find(label);
  if (found == std::string::npos) return std::nullopt;
  std::istringstream s(output.substr(found + label.size()));
  std::string word;
  StrengthLine line;
  // The words "largest", "at" and "element" are skipped: "  largest 3.2 at element 101, node 2"
  // gives 3.2, 101 and ", node 2".
  s >> word >> line.value >> word >> word >> line.element;
  std::getline(s, line.rest);
  return line;
}

}  // namespace vorsk::run::test
