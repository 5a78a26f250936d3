/*
 * Runs a program as process 1 of its own process-id namespace through unshare, and finds it
 * afterwards. A test calls why_not_process_1 first, wraps its command with as_process_1, then
 * finds the program under unshare with started_by and reads its inner id with own_pid_of.
 */
#include "process_1.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace vorsk::run::test {

namespace fs = std::filesystem;

std::vector<std::string> as_process_1(std::vector<std::string> words) {
  words.insert(words.begin(), {"unshare", "-pf", "--mount-proc"});
  return words;
}

std::string why_not_process_1() {
  // The static keeps the probe's answer, so unshare is tried once per test process.
  static const std::string why = [] {
    const int status = std::system("unshare -pf --mount-proc true >/dev/null 2>&1");
    if (status != 0)
      return std::string("vorsk-run cannot be run as process 1 here: `unshare -pf --mount-proc` is missing or not "
                         "permitted (it needs root)");
    return std::string();
  }();
  return why;
}

pid_t started_by(pid_t unshare, const std::string& program) {
  const fs::path children = "/proc/" + std::to_string(unshare) + "/task/" + std::to_string(unshare) + "/children";
  std::error_code error;
  const fs::path wanted = fs::canonical(program, error);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream list(children);
    pid_t child = 0;
    // The child runs unshare's code (mounting /proc) until it executes the program.
    if (list >> child && fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == wanted) return child;
    if (!fs::exists("/proc/" + std::to_string(unshare))) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

pid_t own_pid_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("NSpid:")) {
      std::istringstream ids(line.substr(6));
      pid_t id = 0;
      // NSpid lists a process's ids from the outermost namespace inward, so the last one is its id
      // in the innermost namespace.
      for (pid_t next; ids >> next;) id = next;
      return id;
    }
  return 0;
}

}  // namespace vorsk::run::test
