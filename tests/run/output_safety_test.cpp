// The files of vorsk-run's output folder under faults: leftovers of killed
// runs, a commit that cannot finish, runs killed at any moment, hostile event
// and lock files, limits of the system. After each, an output name's files
// are the earlier run's or wholly the new run's, and nothing else is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "journal.hpp"
#include "outputs.hpp"
#include "process_1.hpp"
#include "run_program.hpp"
#include "test_host.hpp"

extern char** environ;

namespace {

using vorsk::run::Content;
using vorsk::run::content_of;
using vorsk::run::journal_text;
using vorsk::run::JournalEntry;
using vorsk::run::test::Outcome;
using vorsk::run::test::runs_case_name;
using vorsk::run::test::why_not_process_1;
using vorsk::run::test::replace;
using vorsk::run::test::kTipForce;
using vorsk::run::test::lines_with;
using vorsk::run::test::printed_commands;
using vorsk::run::test::run_commands;
using vorsk::run::test::text_of;
using vorsk::test::ScratchDir;
namespace fs = std::filesystem;

// How vorsk-run is started: its arguments, and what the test changes about
// its process.
struct Launch {
  std::vector<std::string> args;
  std::string tmpdir;          // TMPDIR of the run ("": as the test's)
  long long file_size = -1;    // RLIMIT_FSIZE in bytes (-1: as the test's)
  long long stack = -1;        // RLIMIT_STACK in bytes (-1: as the test's)
  int out = -1;                // standard output and error (-1: a pipe the caller reads)
  int only_stdout = -1;        // standard output alone, when set (then standard error goes to `out`)
  int cpu = -1;                // the one processor it runs on, at the lowest priority (-1: as the test)
  int seconds = -1;            // killed (SIGALRM, status 142) after this long (-1: never)
  bool traced = false;         // traced by the test from its start (exit 125 where it cannot be)
  bool as_process_1 = false;   // process 1 of a process-id namespace of its own (not with `traced`)
};

// Starts vorsk-run (as process 1: unshare, which starts it and ends with its
// status); the child makes only async-signal-safe calls before exec.
pid_t start(const Launch& l) {
  std::vector<std::string> args{VORSK_RUN_PROGRAM};
  if (l.as_process_1) args = vorsk::run::test::as_process_1(std::move(args));
  args.insert(args.end(), l.args.begin(), l.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (l.tmpdir.empty() || std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  if (!l.tmpdir.empty()) env.push_back("TMPDIR=" + l.tmpdir);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child != 0) return child;
  if (l.file_size >= 0) {
    const rlimit limit{static_cast<rlim_t>(l.file_size), static_cast<rlim_t>(l.file_size)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (l.stack >= 0) {
    const rlimit limit{static_cast<rlim_t>(l.stack), static_cast<rlim_t>(l.stack)};
    if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
  }
  if (l.cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(l.cpu, &one);
    // Where either is refused, the run goes on as it is (the moment comes later).
    sched_setaffinity(0, sizeof one, &one);
    setpriority(PRIO_PROCESS, 0, 19);
  }
  if (l.seconds >= 0) alarm(static_cast<unsigned>(l.seconds));
  if (l.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
  dup2(l.out, STDERR_FILENO);
  dup2(l.only_stdout >= 0 ? l.only_stdout : l.out, STDOUT_FILENO);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

// The process of the program that start(l) started as `started`, to send
// it a signal (-1 where it cannot be told).
pid_t program_of(const Launch& l, pid_t started) {
  return l.as_process_1 ? vorsk::run::test::started_by(started, VORSK_RUN_PROGRAM) : started;
}

// The exit status, or 128 + the signal that ended the process.
int wait_for(pid_t child) {
  int raw = 0;
  if (waitpid(child, &raw, 0) != child) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// What `child` printed to `out` (read to its end and closed), and its status.
Outcome finish(pid_t child, int out) {
  Outcome o;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out, buffer, sizeof buffer)) > 0) o.output.append(buffer, static_cast<size_t>(n));
  close(out);
  o.status = wait_for(child);
  return o;
}

Outcome run(Launch l) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  l.out = fds[1];
  const pid_t child = start(l);
  close(fds[1]);
  return finish(child, fds[0]);
}

// Runs vorsk-run as run does, stopped at its start until `before` has been
// given its process id (to make names that carry it); status 125 where it
// cannot be stopped so.
Outcome run_known(Launch l, const std::function<void(pid_t)>& before) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  l.out = fds[1];
  l.traced = true;
  const pid_t child = start(l);
  close(fds[1]);
  int raw = 0;
  if (waitpid(child, &raw, 0) == child && WIFSTOPPED(raw)) {
    before(child);
    ptrace(PTRACE_DETACH, child, nullptr, 0);
  }
  return finish(child, fds[0]);
}

void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

#if defined(__x86_64__)
// The name of argument `k` of the system call a traced process is
// entering, from its memory.
std::string name_argument(pid_t child, const __ptrace_syscall_info& call, int k) {
  const int memory = open(("/proc/" + std::to_string(child) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return "";
  char text[PATH_MAX] = {};
  const ssize_t n = pread(memory, text, sizeof text - 1, static_cast<off_t>(call.entry.args[k]));
  close(memory);
  return n > 0 ? std::string(text) : "";
}

// The name a link or a rename moves (the first it is given); "" for
// another system call.
std::string moved_name(pid_t child, const __ptrace_syscall_info& call) {
  const auto nr = call.entry.nr;
  if (nr == SYS_link || nr == SYS_rename) return name_argument(child, call, 0);
  if (nr == SYS_linkat || nr == SYS_renameat || nr == SYS_renameat2) return name_argument(child, call, 1);
  return "";
}

#endif

// Starts vorsk-run traced and makes each link or rename that moves a backup
// (a name ending in ".old") fail as on a full disk (ENOSPC, the call not
// made), from the `nth` on; counts those calls in `calls`. Once it says
// anything (after the undo, which is said in a warning), the run goes on
// untraced. Its exit status (125 where it cannot be traced so); what it
// says goes to `log`.
int with_full_disk(Launch l, const fs::path& log, int nth, int& calls) {
  calls = 0;
#if defined(__x86_64__)
  l.traced = true;
  l.out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t child = start(l);
  close(l.out);
  bool failing = false;  // the call stopped at is made to fail
  for (bool started = false;;) {
    int raw = 0;
    if (waitpid(child, &raw, 0) != child) return -1;
    if (!WIFSTOPPED(raw)) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    const int stop = WSTOPSIG(raw);
    int pass = 0;
    if (!started) {
      if (ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) return 125;
      started = true;
    } else if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info call{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) <= 0) return 125;
      user_regs_struct regs{};
      if (call.op == PTRACE_SYSCALL_INFO_ENTRY && (call.entry.nr == SYS_write || call.entry.nr == SYS_writev) &&
          (call.entry.args[0] == 1 || call.entry.args[0] == 2)) {
        ptrace(PTRACE_DETACH, child, nullptr, 0);
        return wait_for(child);
      }
      if (call.op == PTRACE_SYSCALL_INFO_ENTRY && moved_name(child, call).ends_with(".old") && ++calls >= nth) {
        // No such call: the kernel skips it.
        ptrace(PTRACE_GETREGS, child, nullptr, &regs);
        regs.orig_rax = static_cast<unsigned long long>(-1);
        ptrace(PTRACE_SETREGS, child, nullptr, &regs);
        failing = true;
      } else if (call.op == PTRACE_SYSCALL_INFO_EXIT && failing) {
        ptrace(PTRACE_GETREGS, child, nullptr, &regs);
        regs.rax = static_cast<unsigned long long>(-ENOSPC);
        ptrace(PTRACE_SETREGS, child, nullptr, &regs);
        failing = false;
      }
    } else {
      pass = stop;
    }
    ptrace(PTRACE_SYSCALL, child, nullptr, pass);
  }
#else
  (void)l, (void)log, (void)nth;
  return 125;
#endif
}

// Every name in a folder (hidden ones too) and its bytes; a folder as "<folder>".
using Files = std::map<std::string, std::string>;
Files folder_files(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = entry.is_directory() ? "<folder>" : text_of(entry.path());
  return files;
}

// The names the record of an output name's results lists: after its first
// line, entries "<size> <hash> <seconds> <nanoseconds> <inode> <file>\0".
std::vector<std::string> record_names(const std::string& record) {
  std::vector<std::string> names;
  std::istringstream entries(record.substr(std::min(record.size(), record.find('\n') + 1)));
  for (std::string entry; std::getline(entries, entry, '\0');) {
    size_t start = 0;
    for (int field = 0; field < 5 && start != std::string::npos; ++field) {
      const size_t space = entry.find(' ', start);
      start = space == std::string::npos ? space : space + 1;
    }
    names.push_back(start == std::string::npos ? "<bad entry>" : entry.substr(start));
  }
  return names;
}

// A function file stamps each record with the time it was written; the
// record of the results holds the times and inodes of the files (its names
// are compared).
Files without_times(Files files) {
  static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  for (auto& [name, bytes] : files) {
    if (name.starts_with(".") && name.ends_with(".results")) {
      std::string names;
      for (const std::string& n : record_names(bytes)) names += n + '\n';
      bytes = names;
    } else {
      bytes = std::regex_replace(bytes, stamp, "<time>");
    }
  }
  return files;
}

// The sample beam's events: a force at the tip, of each kind, with the tip's
// displacement as a function and its peak (a random event's RMS) as a contour.
std::string event(const std::string& kind, const std::string& grids, const std::string& components, int intervals) {
  const bool time = kind == "time";
  std::string text = "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"" + kind + "\"\n";
  text += time ? "start = 0.0\nend = 0.1\n" : "start = 1.0\nend = 400.0\n";
  text += "intervals = " + std::to_string(intervals) + "\n[damping]\nratio = 0.02\n";
  text += time ? "[[base]]\ngrid = 1\ncomponent = 3\ntable = [[0.0, 1.0], [0.1, 1.0]]\n" : "[[force]]\ngrid = 21\ncomponent = 2\n";
  if (kind == "random") text += "table = [[0.0, 1.0], [400.0, 1.0]]\n";
  text += "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = " + grids +
          "\ncomponents = " + components + "\n";
  if (!time)
    text += "[[request]]\nkind = \"" + std::string(kind == "random" ? "rms" : "peak") +
            "\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n";
  text += "[output]\nname = \"tip\"\n";
  return text;
}

const std::string kAllGrids = "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]";

// The sample beam in a scratch folder; runs get a temporary folder of their own.
class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    Launch l;
    l.args = {"--write-sample", dir_.path().string()};
    const Outcome o = run(l);
    ASSERT_EQ(o.status, 0) << o.output;
  }
  std::string put(const std::string& name, const std::string& text) {
    write_file(dir_.path() / name, text);
    return dir_.file(name);
  }
  Outcome vorsk(std::vector<std::string> args, Launch l = {}) {
    l.args = std::move(args);
    l.tmpdir = tmp_.path().string();
    l.as_process_1 = as_process_1_;
    return run(l);
  }
  // The folder without the files the runs read.
  Files results() const {
    Files files = folder_files(dir_.path());
    for (const auto& [name, bytes] : inputs_) files.erase(name);
    files.erase("beam.op2");
    return files;
  }
  // Keeps the results as they are in the folder `kept` (the same files, by
  // second links), to be put back by restore as the record of the results
  // lists them.
  void keep(const fs::path& kept) const {
    fs::create_directories(kept);
    for (const auto& [name, bytes] : results()) fs::create_hard_link(dir_.path() / name, kept / name);
  }
  void restore(const fs::path& kept) {
    for (const auto& [name, bytes] : results()) fs::remove_all(dir_.path() / name);
    for (const auto& entry : fs::directory_iterator(kept))
      fs::create_hard_link(entry.path(), dir_.path() / entry.path().filename());
  }
  std::string input(const std::string& name, const std::string& text) {
    inputs_[name] = text;
    return put(name, text);
  }
  ScratchDir dir_, tmp_;
  std::map<std::string, std::string> inputs_;
  bool as_process_1_ = false;  // every run of vorsk() as process 1
};

// Temporary, scratch and backup names carry a process id; process ids are
// reused (a container's runs start from the same ones), so the run that
// holds the lock of a name removes every such name of it before it writes,
// the test's own process id included: else the library appends to a killed
// run's function file. The installation folders of runs that ended without
// removing theirs (in TMPDIR, marked as the program's) go too; the
// installation folder of a live run (locked) stays, and so does whatever only
// looks like a leftover: folders of that name the program did not mark (a
// user's, a run's of an earlier build), a marked one holding more than a run
// puts there, and a file in the output folder named like a write probe. One
// warning says how many folders were left, and names one.
TEST_F(OutputSafety, LeftoversOfKilledRunsAreRemovedWhateverTheirProcessId) {
  const std::string first = input("first.toml", event("frequency", "[21]", "[2]", 100));
  const std::string second = input("second.toml", event("frequency", "[20]", "[2]", 100));
  ASSERT_EQ(vorsk({first, "--quiet"}).status, 0);
  const Files earlier = results();
  const std::string own = std::to_string(getpid());
  // A killed run of the first event with this process id left its files.
  for (const std::string file : {"tip.afu", "tip.op2", "tip_1.svg"})
    write_file(dir_.path() / ("." + file + "." + own + ".tmp"), earlier.at(file));
  write_file(dir_.path() / (".tip.afu." + own + ".sef"), "store");
  write_file(dir_.path() / (".tip.afu." + own + ".old"), "kept");
  write_file(dir_.path() / ".vorsk-run-1999", "a user's file\n");
  // What a killed run leaves in TMPDIR: its folder, marked, and pmstructures.
  const auto killed_run_folder = [&](const std::string& name) {
    fs::create_directories(tmp_.path() / name / "pmstructures");
    write_file(tmp_.path() / name / "made-by-vorsk-run", "installation folder of a run of vorsk-run\n");
  };
  killed_run_folder("vorsk-run-12345-Ab3dE9");
  killed_run_folder("vorsk-run-12346-xYz123");
  // Killed before it marked its folder.
  fs::create_directories(tmp_.path() / "vorsk-run-12347-Qw3rT6" / "pmstructures");
  write_file(tmp_.path() / "vorsk-run-12346-xYz123" / "pmstructures" / "notes.txt", "mine\n");
  fs::create_directories(tmp_.path() / "vorsk-run-2024" / "data");
  write_file(tmp_.path() / "vorsk-run-2024" / "data" / "chapter1.txt", "It was a dark and stormy night.\n");
  fs::create_directories(tmp_.path() / "vorsk-run-7");
  fs::create_directories(tmp_.path() / ("vorsk-run-" + own) / "pmstructures");
  const int live = open((tmp_.path() / ("vorsk-run-" + own)).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  const Outcome o = vorsk({second, "--quiet"});
  EXPECT_EQ(o.status, 0) << o.output;
  Files after = results();
  EXPECT_EQ(after[".vorsk-run-1999"], "a user's file\n");
  after.erase(".vorsk-run-1999");
  EXPECT_EQ(after.size(), earlier.size());
  for (const auto& [name, bytes] : after) EXPECT_TRUE(name.front() != '.' || name == ".tip.results") << name << " left";
  EXPECT_EQ(text_of(tmp_.path() / "vorsk-run-2024" / "data" / "chapter1.txt"), "It was a dark and stormy night.\n");
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "vorsk-run-7"));
  EXPECT_EQ(text_of(tmp_.path() / "vorsk-run-12346-xYz123" / "pmstructures" / "notes.txt"), "mine\n");
  const std::vector<std::string> warnings = lines_with(o.output, "warning: ");
  ASSERT_EQ(warnings.size(), 1u) << o.output;
  EXPECT_NE(warnings[0].find("warning: 3 folders in " + tmp_.path().string()), std::string::npos) << warnings[0];
  int named = 0;
  for (const char* left : {"vorsk-run-2024,", "vorsk-run-7,", "vorsk-run-12346-xYz123,"})
    named += warnings[0].find((tmp_.path() / left).string()) != std::string::npos;
  EXPECT_EQ(named, 1) << warnings[0];
  // One record, the second event's: grid 20's peak is not grid 21's.
  const Outcome reference = vorsk({second, "--quiet", "--out", (dir_.path() / "reference").string()});
  ASSERT_EQ(reference.status, 0) << reference.output;
  EXPECT_EQ(without_times({{"afu", after.at("tip.afu")}}), without_times({{"afu", text_of(dir_.path() / "reference" / "tip.afu")}}));
  EXPECT_EQ(after.at("tip.op2"), text_of(dir_.path() / "reference" / "tip.op2"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "vorsk-run-12345-Ab3dE9"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "vorsk-run-12347-Qw3rT6"));
  EXPECT_TRUE(fs::exists(tmp_.path() / ("vorsk-run-" + own)));
  close(live);
}

// The changes in a folder (names made, written or renamed into it, or those
// of `mask`; only those of the name `only` where it is given, a '*' in it
// standing for any part of the name), counted as
// they come; with `made` set, the making of the first folder named so in it
// is the first change, and the changes in that folder the next ones.
class Changes {
 public:
  explicit Changes(const fs::path& folder, std::string made = "", uint32_t mask = kChanges, std::string only = "")
      : folder_(folder), made_(std::move(made)), only_(std::move(only)), watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    top_ = inotify_add_watch(watch_, folder.c_str(), made_.empty() ? mask : IN_CREATE);
    if (made_.empty()) inner_ = top_;
  }
  ~Changes() { close(watch_); }
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;
  bool watching() const { return watch_ >= 0 && top_ >= 0; }
  int count() {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->wd == inner_ && (e->mask & IN_IGNORED) == 0) {
          if (only_.empty() || (e->len > 0 && named(e->name))) ++count_;
        } else if (inner_ < 0 && (e->mask & IN_ISDIR) != 0 && std::string(e->name).rfind(made_, 0) == 0) {
          inner_ = inotify_add_watch(watch_, (folder_ / e->name).c_str(), kChanges);
          ++count_;
        }
      }
    }
    return count_;
  }

 private:
  static constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;
  bool named(const std::string& name) const {
    const size_t star = only_.find('*');
    if (star == std::string::npos) return name == only_;
    const std::string before = only_.substr(0, star), after = only_.substr(star + 1);
    return name.size() >= before.size() + after.size() && name.starts_with(before) && name.ends_with(after);
  }
  fs::path folder_;
  std::string made_, only_;
  int watch_, top_ = -1, inner_ = -1, count_ = 0;
};

// Starts vorsk-run traced (stopped after each system call of its first
// thread) and sends it `signal` right after the call that makes the `nth` of
// `changes`; then lets it go on untraced. Its exit status (128 + the signal
// that ended it), 125 where it cannot be traced.
int signal_at_change(Launch l, Changes& changes, int nth, int signal) {
  l.traced = true;
  if (l.out < 0) l.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t child = start(l);
  close(l.out);
  for (bool started = false;;) {
    int raw = 0;
    if (waitpid(child, &raw, 0) != child) return -1;
    if (!WIFSTOPPED(raw)) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // The first stop is at the start of the program; the others after a
    // system call, or before a signal the program gets.
    const int stop = WSTOPSIG(raw);
    int pass = 0;
    if (!started) {
      ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
      started = true;
    } else if (stop != (SIGTRAP | 0x80)) {
      pass = stop;
    }
    if (changes.count() >= nth) {
      kill(child, signal);
      ptrace(PTRACE_DETACH, child, nullptr, pass);
      return wait_for(child);
    }
    ptrace(PTRACE_SYSCALL, child, nullptr, pass);
  }
}

// A run killed as soon as it makes anything in the output folder (its write
// probe, or what it makes next where the probe has no name) leaves nothing
// there that the next run does not remove.
TEST_F(OutputSafety, ARunKilledAtItsWriteProbeLeavesNothing) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    Launch l;
    l.args = {path, "--quiet"};
    l.tmpdir = tmp_.path().string();
    Changes changes(dir_.path());
    ASSERT_TRUE(changes.watching());
    ASSERT_EQ(signal_at_change(l, changes, 1, SIGKILL), 128 + SIGKILL);
    const Outcome o = vorsk({path, "--quiet"});
    ASSERT_EQ(o.status, 0) << o.output;
    // The one hidden file a run keeps is the record of its results.
    for (const auto& [name, bytes] : results())
      if (name != ".tip.results") {
        EXPECT_NE(name.front(), '.') << name << " left";
      }
  }
}

// A run killed at each step of the making of its installation folder (the
// folder, its pmstructures, its mark) leaves a folder that the next run
// removes, without a word.
TEST_F(OutputSafety, ARunKilledWhileItMakesItsInstallationFolderLeavesNothing) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  for (int nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE("killed at change " + std::to_string(nth));
    Launch l;
    l.args = {path, "--quiet"};
    l.tmpdir = tmp_.path().string();
    Changes changes(tmp_.path(), "vorsk-run-");
    ASSERT_TRUE(changes.watching());
    EXPECT_EQ(signal_at_change(l, changes, nth, SIGKILL), 128 + SIGKILL);
    const Outcome o = vorsk({path, "--quiet"});
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("warning"), std::string::npos) << o.output;
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
    for (const auto& entry : fs::directory_iterator(tmp_.path())) fs::remove_all(entry.path());
  }
}

// A SIGTERM while the installation folders of killed runs are removed ends
// the run there (exit 130, saying so); the next run removes the rest.
TEST_F(OutputSafety, ACancelStopsTheRemovalOfLeftoverInstallationFolders) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  const int folders = 1000;
  for (int i = 0; i < folders; ++i) {
    const fs::path left = tmp_.path() / ("vorsk-run-" + std::to_string(1000000 + i) + "-Ab3dE9");
    fs::create_directories(left / "pmstructures");
    write_file(left / "made-by-vorsk-run", "installation folder of a run of vorsk-run\n");
  }
  const auto left = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) n += entry.path().filename().string().ends_with("-Ab3dE9");
    return n;
  };
  // The signal comes as soon as the first folder is gone.
  ScratchDir logs;
  Launch l;
  l.args = {path, "--quiet"};
  l.tmpdir = tmp_.path().string();
  l.out = open((logs.path() / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  l.seconds = 120;
  Changes changes(tmp_.path(), "", IN_DELETE);
  ASSERT_TRUE(changes.watching());
  const int status = signal_at_change(l, changes, 1, SIGTERM);
  const std::string said = text_of(logs.path() / "log");
  EXPECT_EQ(status, 130) << said;
  EXPECT_NE(said.find("cancelled while the installation folders of earlier runs were removed"), std::string::npos) << said;
  EXPECT_GT(left(), folders / 2);
  const Outcome o = vorsk({path, "--quiet"});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// Thousands of folders named like installation folders of runs that the
// program did not make are left as they are, with one warning: how many, and
// one of them.
TEST_F(OutputSafety, ManyLookAlikeInstallationFoldersGiveOneWarning) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  for (int i = 0; i < 2000; ++i) fs::create_directory(tmp_.path() / ("vorsk-run-" + std::to_string(i)));
  const Outcome o = vorsk({path, "--quiet"});
  EXPECT_EQ(o.status, 0) << o.output.substr(0, 400);
  const std::vector<std::string> warnings = lines_with(o.output, "warning");
  ASSERT_EQ(warnings.size(), 1u) << o.output.substr(0, 400);
  EXPECT_NE(warnings[0].find("warning: 2000 folders in " + tmp_.path().string()), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find((tmp_.path() / "vorsk-run-").string()), std::string::npos) << warnings[0];
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 2000);
}

// A TMPDIR that cannot hold the run's installation folder (a file, a missing
// folder, empty) gives way to the system's temporary folder, with one warning
// that names both; the run succeeds with no error line.
TEST_F(OutputSafety, AnUnusableTmpdirGivesWayToTheSystemsTemporaryFolder) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  const std::string file = input("notes.txt", "my notes\n");
  const struct {
    const char* name;
    std::string tmpdir;
    std::string said;
  } cases[] = {
      {"a file", file, "TMPDIR (" + file + ") is not a folder"},
      {"a missing folder", dir_.file("absent"), "TMPDIR (" + dir_.file("absent") + ") does not exist"},
      {"empty", "", "TMPDIR is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.path() / "tip.afu");
    const Outcome o = vorsk::run::test::run(path + " --quiet", "TMPDIR='" + c.tmpdir + "' ");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("Error"), std::string::npos) << o.output;
    const std::vector<std::string> said = lines_with(o.output, "TMPDIR");
    ASSERT_EQ(said.size(), 1u) << o.output;
    EXPECT_EQ(said[0], "vorsk-run: warning: " + c.said + ": the installation folder of the run is made in " P_tmpdir) << o.output;
    EXPECT_TRUE(fs::exists(dir_.path() / "tip.afu"));
    EXPECT_FALSE(fs::exists(dir_.path() / "absent"));
    EXPECT_EQ(text_of(file), "my notes\n");
  }
}

// A successful run leaves, of its output name, its own results alone: the
// rest of the earlier run's result set (its contour output, CSV files and
// plots of records this run has not) goes in the same commit. Names that are
// not results of the name, and folders, stay.
TEST_F(OutputSafety, ASuccessfulRunLeavesOnlyItsOwnResults) {
  const std::string three = input("three.toml", event("frequency", "[21]", "[1, 2, 3]", 60));
  ASSERT_EQ(vorsk({three, "--quiet", "--csv"}).status, 0);
  ASSERT_TRUE(results().count("tip.op2") && results().count("tip_3.csv"));
  const Files users = {{"tip_notes.txt", "notes\n"}, {"tip2024.csv", "1,2\n"}, {"tip_1.svg.txt", "x\n"}, {"tip_01.svg", "y\n"}};
  for (const auto& [name, bytes] : users) write_file(dir_.path() / name, bytes);
  fs::create_directories(dir_.path() / "tip_9.svg");
  // One record (the tip along y, under twice the force), no contour, no CSV.
  const std::string one = input("one.toml", replace(replace(kTipForce, "component = 2\n", "component = 2\nscale = 2.0\n"),
                                                    "[[request]]", "[output]\nname = \"tip\"\n[[request]]"));
  const Outcome o = vorsk({one, "--quiet"});
  ASSERT_EQ(o.status, 0) << o.output;
  Files after = results();
  for (const auto& [name, bytes] : users) {
    EXPECT_EQ(after[name], bytes) << name;
    after.erase(name);
  }
  EXPECT_EQ(after["tip_9.svg"], "<folder>");
  after.erase("tip_9.svg");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".tip.results", "tip.afu", "tip_1.svg"}));
  // The plot is the new run's: the reference run of the same event alone.
  ASSERT_EQ(vorsk({one, "--quiet", "--out", dir_.file("reference")}).status, 0);
  EXPECT_EQ(after["tip_1.svg"], text_of(dir_.path() / "reference" / "tip_1.svg"));
  // The model is no earlier result: a run named after it without contours keeps it.
  const std::string model = text_of(dir_.path() / "beam.op2");
  const Outcome beam = vorsk({input("beam.toml", kTipForce), "--quiet"});
  ASSERT_EQ(beam.status, 0) << beam.output;
  EXPECT_EQ(text_of(dir_.path() / "beam.op2"), model);
}

// Only a result the program put in place, unchanged since, goes with a later
// run of its name: a file named like a result that the program did not write
// (the sample's model once the event reads a revised one, a user's
// measurements, a read-only file of another program) or that was changed
// since stays, and the summary says which and why.
TEST_F(OutputSafety, FilesNamedLikeResultsStayUnlessTheProgramWroteThemUnchanged) {
  const auto said_kept = [&](const Outcome& o, const std::string& file, const std::string& name, const std::string& why) {
    const std::string line = "kept     " + dir_.file(file) + ": named like a result of '" + name + "' but " + why;
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  };
  // The sample's model read by an event named after it, then a revised model.
  const std::string model = text_of(dir_.path() / "beam.op2");
  const std::string beam = input("beam.toml", kTipForce);
  ASSERT_EQ(vorsk({beam, "--quiet"}).status, 0);
  input("beam_v2.op2", model);
  input("beam.toml", replace(kTipForce, "beam.op2", "beam_v2.op2"));
  const Outcome revised = vorsk({beam, "--quiet"});
  ASSERT_EQ(revised.status, 0) << revised.output;
  EXPECT_EQ(text_of(dir_.path() / "beam.op2"), model);
  said_kept(revised, "beam.op2", "beam", "not written by this program");

  // Three records with CSV files and a contour output; then one of the CSV
  // files is changed in place, and the user puts files of their own beside.
  const std::string three = input("three.toml", event("frequency", "[21]", "[1, 2, 3]", 60));
  ASSERT_EQ(vorsk({three, "--quiet", "--csv"}).status, 0);
  std::ofstream(dir_.path() / "tip_2.csv", std::ios::app) << "1000,1\n";
  const std::string changed = text_of(dir_.path() / "tip_2.csv");
  const Files users = {{"tip_2024.csv", "measured\n"}, {"tip_7.svg", "<svg/>\n"}};
  for (const auto& [name, bytes] : users) write_file(dir_.path() / name, bytes);
  // One record, no contour, no CSV.
  const std::string one = input("one.toml", replace(kTipForce, "[[request]]", "[output]\nname = \"tip\"\n[[request]]"));
  const Outcome o = vorsk({one, "--quiet"});
  ASSERT_EQ(o.status, 0) << o.output;
  for (const auto& [name, bytes] : users) {
    EXPECT_EQ(text_of(dir_.path() / name), bytes) << name;
    said_kept(o, name, "tip", "not written by this program");
  }
  EXPECT_EQ(text_of(dir_.path() / "tip_2.csv"), changed);
  said_kept(o, "tip_2.csv", "tip", "changed since this program wrote it");
  for (const char* gone : {"tip.op2", "tip_1.csv", "tip_3.csv", "tip_2.svg", "tip_3.svg"})
    EXPECT_FALSE(fs::exists(dir_.path() / gone)) << gone;
  size_t kept = 0;
  for (size_t at = o.output.find("\nkept "); at != std::string::npos; at = o.output.find("\nkept ", at + 1)) ++kept;
  EXPECT_EQ(kept, users.size() + 1) << o.output;

  // A read-only OP2 file of another program and measurements named like
  // the run's results, which the run writes none of.
  write_file(dir_.path() / "tip.op2", model);
  fs::permissions(dir_.path() / "tip.op2", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write_file(dir_.path() / "tip_1.csv", "measured\n");
  const Outcome again = vorsk({one, "--quiet"});
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(text_of(dir_.path() / "tip.op2"), model);
  EXPECT_EQ(text_of(dir_.path() / "tip_1.csv"), "measured\n");
  said_kept(again, "tip.op2", "tip", "not written by this program");
  said_kept(again, "tip_1.csv", "tip", "not written by this program");
}

// An output replaces only a result that the program wrote and nobody changed
// since (the record of the results lists it as it is). Any other regular
// file at an output's name is refused with status 3, naming it and why, and
// nothing in the folder changes. A name the run writes whatever the
// evaluation gives is checked before anything is evaluated or written (so
// that a file-size limit of 0, which any write meets, is not met); a plot's
// or CSV file's once its record is known, before any file is put in place.
TEST_F(OutputSafety, AnOutputReplacesOnlyAResultTheProgramWroteUnchanged) {
  const std::string model = text_of(dir_.path() / "beam.op2");
  input("beam_v2.op2", model);
  const std::string beam = dir_.file("beam.toml");
  const std::string tip = input("tip.toml", event("frequency", "[21]", "[1, 2, 3]", 60));
  const std::string not_written = "the file at that name was not written by this program";
  const std::string changed = "the file at that name was changed since this program wrote it";
  const struct {
    const char* name;
    std::function<void()> make;  // the files in the folder
    std::string event;
    const char* file;  // in the way
    std::string why;
    bool early;
  } cases[] = {
      // The sample's model, read by an event named after it, then by its
      // revised model: the contour output is beam.op2.
      {"the sample's model",
       [&] {
         input("beam.toml", replace(kTipForce, "beam.op2", "beam_v2.op2") +
                                "[[request]]\nkind = \"peak\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n");
       },
       beam, "beam.op2", not_written, true},
      {"a user's measurements named like the CSV file of record 1",
       [&] {
         input("beam.toml", kTipForce);
         write_file(dir_.path() / "beam_1.csv", "measured\n");
       },
       beam, "beam_1.csv", not_written, false},
      {"a contour output changed since (a byte of it, not its size)",
       [&] {
         ASSERT_EQ(vorsk({tip, "--quiet", "--csv"}).status, 0);
         std::string bytes = text_of(dir_.path() / "tip.op2");
         bytes.back() = static_cast<char>(bytes.back() ^ 1);
         fs::remove(dir_.path() / "tip.op2");
         write_file(dir_.path() / "tip.op2", bytes);
       },
       tip, "tip.op2", changed, true},
      {"a CSV file changed since",
       [&] {
         ASSERT_EQ(vorsk({tip, "--quiet", "--csv"}).status, 0);
         std::ofstream(dir_.path() / "tip_2.csv", std::ios::app) << "1000,1\n";
       },
       tip, "tip_2.csv", changed, false},
      // Results of a build of the program that kept no record of them.
      {"results without a record",
       [&] {
         ASSERT_EQ(vorsk({tip, "--quiet", "--csv"}).status, 0);
         fs::remove(dir_.path() / ".tip.results");
       },
       tip, "tip.afu", not_written + " (its record .tip.results does not list it)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : results()) fs::remove_all(dir_.path() / name);
    c.make();
    const Files before = folder_files(dir_.path());
    const Outcome o = vorsk({c.event, "--quiet", "--csv"});
    EXPECT_EQ(o.status, 3) << o.output;
    const std::string said = "cannot write " + dir_.file(c.file);
    EXPECT_NE(o.output.find(said), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(c.why), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(" away, or give the event another output.name"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("earlier build") != std::string::npos, c.why.starts_with(not_written)) << o.output;
    EXPECT_TRUE(folder_files(dir_.path()) == before);
    if (!c.early) continue;
    Launch l;
    l.file_size = 0;
    const Outcome limited = vorsk({c.event, "--quiet", "--csv"}, l);
    EXPECT_EQ(limited.status, 3) << limited.output;
    EXPECT_NE(limited.output.find(said), std::string::npos) << limited.output;
    EXPECT_TRUE(folder_files(dir_.path()) == before);
  }

  // A rerun over the program's own results, unchanged, replaces them (here
  // those of twice the force, and of fewer records).
  for (const auto& [name, bytes] : results()) fs::remove_all(dir_.path() / name);
  ASSERT_EQ(vorsk({tip, "--quiet", "--csv"}).status, 0);
  const std::string twice = input("tip.toml", replace(event("frequency", "[21]", "[1, 2]", 60), "component = 2\n",
                                                      "component = 2\nscale = 2.0\n"));
  const Outcome rerun = vorsk({twice, "--quiet", "--csv"});
  ASSERT_EQ(rerun.status, 0) << rerun.output;
  EXPECT_EQ(rerun.output.find("kept "), std::string::npos) << rerun.output;
  ASSERT_EQ(vorsk({twice, "--quiet", "--csv", "--out", dir_.file("reference")}).status, 0);
  for (const char* file : {"tip.op2", "tip_1.csv", "tip_2.svg"})
    EXPECT_EQ(text_of(dir_.path() / file), text_of(dir_.path() / "reference" / file)) << file;
  EXPECT_FALSE(fs::exists(dir_.path() / "tip_3.csv"));
}

// No two output names share a file, a temporary or a backup name: a name
// ending in ".exc" (whose function output is the excitation functions of the
// name without it) is refused, given or taken from the event file's name.
TEST_F(OutputSafety, NoOutputNameClaimsAnothersFiles) {
  const std::string text = event("frequency", "[21]", "[2]", 60);
  const struct {
    const char* file;
    std::string text;
    const char* said;
  } cases[] = {
      {"given.toml", replace(text, "name = \"tip\"", "name = \"r.exc\""), "given.toml:24: key 'output.name': the name ends in '.exc'"},
      {"upper.toml", replace(text, "name = \"tip\"", "name = \"r.EXC\""), "upper.toml:24: key 'output.name': the name ends in '.exc'"},
      {"r.exc.toml", replace(text, "[output]\nname = \"tip\"\n", ""), "r.exc.toml: key 'output.name' (not given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    input(c.file, c.text);
    const Outcome o = vorsk({dir_.file(c.file), "--quiet"});
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
    EXPECT_TRUE(results().empty());
  }
}

// A journal in the output folder undoes the names of the output name's
// result set alone, and the run says what it undid: other names it lists
// (a user's files, a link, the event file) are left as they are.
TEST_F(OutputSafety, AJournalUndoesOnlyTheResultsOfItsName) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  ASSERT_EQ(vorsk({path, "--quiet"}).status, 0);
  // A run (process 4000000) killed after it put tip.afu and tip_7.svg in
  // place, the earlier tip.afu kept under its backup name.
  fs::rename(dir_.path() / "tip.afu", dir_.path() / ".tip.afu.4000000.old");
  write_file(dir_.path() / "tip.afu", "the killed run's\n");
  write_file(dir_.path() / "tip_7.svg", "the killed run's\n");
  const Files users = {{"tip_notes.txt", "notes\n"}, {"tip2024.csv", "1,2\n"}, {".tip.toml.4000000.old", "not the event\n"}};
  for (const auto& [name, bytes] : users) input(name, bytes);
  fs::create_symlink("tip_notes.txt", dir_.path() / "tip_link");
  // The journal names each file with its content (the other names even
  // with the content of the file there).
  std::vector<JournalEntry> entries;
  for (const char* record : {"btip.afu", "ntip_7.svg", "ntip_notes.txt", "ntip2024.csv", "ntip_link", "btip.toml"}) {
    const std::string file = record + 1;
    entries.push_back({record[0] == 'b', content_of(dir_.path() / file).value_or(Content{}), file});
  }
  write_file(dir_.path() / ".tip.4000000.commit", journal_text(entries));

  const Outcome undone = vorsk({path, "--quiet"});
  EXPECT_EQ(undone.status, 0) << undone.output;
  EXPECT_NE(undone.output.find("process 4000000) ended while it put the results named 'tip' in place; undone: "
                               "tip.afu put back, tip_7.svg removed; names its journal lists that are not results of "
                               "the name are left alone: tip_notes.txt, tip2024.csv, tip_link, tip.toml"),
            std::string::npos)
      << undone.output;
  for (const auto& [name, bytes] : users) EXPECT_EQ(text_of(dir_.path() / name), bytes) << name;
  EXPECT_EQ(text_of(dir_.path() / "tip.toml"), inputs_.at("tip.toml"));
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "tip_link"));
  EXPECT_FALSE(fs::exists(dir_.path() / ".tip.4000000.commit"));
  EXPECT_FALSE(fs::exists(dir_.path() / "tip_7.svg"));

  // One record of a name far longer than a file name can be (a plot's
  // name with 30 000 digits) is no result: the run undoes nothing, says so
  // and goes on, and so does the next.
  const std::string long_name = "tip_" + std::string(30000, '7') + ".svg";
  write_file(dir_.path() / ".tip.4000001.commit", journal_text({{false, Content{}, long_name}}));
  const Outcome crafted = vorsk({path, "--quiet"});
  EXPECT_EQ(crafted.status, 0) << crafted.output.substr(0, 400);
  EXPECT_NE(crafted.output.find("undone: nothing was changed yet; names its journal lists that are not results of the "
                                "name are left alone: " + long_name),
            std::string::npos)
      << crafted.output.substr(0, 400);
  EXPECT_FALSE(fs::exists(dir_.path() / ".tip.4000001.commit"));
  EXPECT_EQ(vorsk({path, "--quiet"}).status, 0);
}

// Every message after the undo of a killed run's commit says what the undo
// changed, once: a cancel right after it (before the evaluation), a failure
// after it (no space), a refusal of a user's file in the way.
TEST_F(OutputSafety, MessagesAfterAnUndoSayWhatItChanged) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  ASSERT_EQ(vorsk({path, "--quiet"}).status, 0);
  const std::string earlier = text_of(dir_.path() / "tip.afu");
  const fs::path journal = dir_.path() / ".tip.4000000.commit";
  const std::string undone = "the commit of a run that ended while it put its results in place";
  const std::string changed = "(tip.afu put back, tip_7.svg removed)";
  const struct {
    const char* name;
    int status;
    std::string said;  // the line of the message
  } cases[] = {
      {"cancelled once the undo removed the journal", 130,
       "vorsk-run: cancelled before the evaluation; no file was changed but by the undo of " + undone + " " + changed},
      {"no space to write", 3, "; before that, " + undone + " was undone " + changed},
      {"a user's file at a plot's name", 3, "no file was changed but by the undo of " + undone + " " + changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A run (process 4000000) killed after it put tip.afu and tip_7.svg in
    // place, the earlier tip.afu kept under its backup name.
    fs::rename(dir_.path() / "tip.afu", dir_.path() / ".tip.afu.4000000.old");
    write_file(dir_.path() / "tip.afu", "the killed run's\n");
    write_file(dir_.path() / "tip_7.svg", "the killed run's\n");
    const std::vector<JournalEntry> entries = {{true, content_of(dir_.path() / "tip.afu").value(), "tip.afu"},
                                               {false, content_of(dir_.path() / "tip_7.svg").value(), "tip_7.svg"}};
    write_file(journal, journal_text(entries));
    const std::string theirs = c.status == 3 && c.said.starts_with("no file") ? "measured\n" : "";
    if (!theirs.empty()) write_file(dir_.path() / "tip_1.svg", theirs);
    ScratchDir logs;
    Launch l;
    l.args = {path, "--quiet"};
    l.tmpdir = tmp_.path().string();
    l.seconds = 60;
    if (c.said.starts_with("; before")) l.file_size = 0;
    int status = 0;
    std::string said;
    if (c.status == 130) {
      // Ctrl-C as soon as the undo removes the journal.
      l.out = open((logs.path() / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      Changes removed(dir_.path(), "", IN_DELETE, journal.filename().string());
      ASSERT_TRUE(removed.watching());
      status = signal_at_change(l, removed, 1, SIGINT);
      said = text_of(logs.path() / "log");
    } else {
      const Outcome o = run(l);
      status = o.status;
      said = o.output;
    }
    EXPECT_EQ(status, c.status) << said;
    // The undo's warning, and one message that says it again.
    EXPECT_NE(said.find("undone: tip.afu put back, tip_7.svg removed"), std::string::npos) << said;
    std::vector<std::string> errors = lines_with(said, "vorsk-run: ");
    std::erase_if(errors, [](const std::string& line) { return line.starts_with("vorsk-run: warning: "); });
    ASSERT_EQ(errors.size(), 1u) << said;
    EXPECT_NE(errors[0].find(c.said), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find(changed), errors[0].rfind(changed)) << errors[0];
    // Never "no file was changed" alone.
    for (size_t at = errors[0].find("no file was changed"); at != std::string::npos;
         at = errors[0].find("no file was changed", at + 1))
      EXPECT_EQ(errors[0].compare(at, 39, "no file was changed but by the undo of "), 0) << errors[0];
    EXPECT_EQ(text_of(dir_.path() / "tip.afu"), earlier);
    EXPECT_FALSE(fs::exists(dir_.path() / "tip_7.svg"));
    EXPECT_FALSE(fs::exists(journal));
    if (!theirs.empty()) {
      EXPECT_EQ(text_of(dir_.path() / "tip_1.svg"), theirs);
      fs::remove(dir_.path() / "tip_1.svg");
    }
  }
  // Nothing undone: the messages say no more than before.
  Launch full;
  full.file_size = 0;
  const Outcome o = vorsk({path, "--quiet"}, full);
  EXPECT_EQ(o.status, 3) << o.output;
  EXPECT_EQ(o.output.find("before that"), std::string::npos) << o.output;
}

// The undo of a killed commit of 10 080 results (5 040 earlier plots kept
// under backup names, where the killed run had removed them, and 5 040 CSV
// files it put where there were none): its warning names the first few of
// what it did and says how many more, of each kind, on a line of a few
// hundred bytes; every file is where the warning says.
TEST_F(OutputSafety, TheUndoOfManyResultsNamesAFewAndSaysHowMany) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  const std::string put = "the killed run's\n";
  std::vector<JournalEntry> entries;
  for (int k = 1001; k <= 6040; ++k) {
    const std::string plot = "tip_" + std::to_string(k) + ".svg";
    write_file(dir_.path() / ("." + plot + ".4000009.old"), "earlier " + std::to_string(k) + "\n");
    entries.push_back({true, vorsk::run::content_of_text(put), plot});
  }
  for (int k = 1001; k <= 6040; ++k) {
    const std::string csv = "tip_" + std::to_string(k) + ".csv";
    write_file(dir_.path() / csv, put);
    entries.push_back({false, vorsk::run::content_of_text(put), csv});
  }
  write_file(dir_.path() / ".tip.4000009.commit", journal_text(entries));
  const Outcome o = vorsk({path, "--quiet"});
  EXPECT_EQ(o.status, 0) << o.output.substr(0, 2000);
  const std::vector<std::string> warning = lines_with(o.output, "(process 4000009) ended while it put");
  ASSERT_EQ(warning.size(), 1u) << o.output.substr(0, 2000);
  std::string named;
  for (int k = 1001; k <= 1020; ++k) named += (named.empty() ? "" : ", ") + ("tip_" + std::to_string(k) + ".svg put back");
  EXPECT_NE(warning[0].find("undone: " + named + " and 10060 more (5020 put back, 5040 removed)"), std::string::npos)
      << warning[0].substr(0, 2000);
  EXPECT_LT(warning[0].size(), 1000u);
  for (int k = 1001; k <= 6040; ++k) {
    EXPECT_EQ(text_of(dir_.path() / ("tip_" + std::to_string(k) + ".svg")), "earlier " + std::to_string(k) + "\n") << k;
    EXPECT_FALSE(fs::exists(dir_.path() / ("tip_" + std::to_string(k) + ".csv"))) << k;
  }
}

// A journal that cannot be read, whose run kept 25 earlier plots the
// results at their names stand over: the warning gives the commands that
// keep or remove the first 20 and says so, the journal staying; run as
// printed, they keep those 20 under names of their own. The next run's
// warning gives the last 5 and the journal's removal: run as printed, every
// earlier plot is kept, and nothing of that run is left.
TEST_F(OutputSafety, ThePrintedCommandsPastTwentyBackupsLeaveTheJournalForTheRest) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  for (int k = 101; k <= 125; ++k)
    write_file(dir_.path() / (".tip_" + std::to_string(k) + ".svg.4000010.old"), "earlier " + std::to_string(k) + "\n");
  const fs::path journal = dir_.path() / ".tip.4000010.commit";
  write_file(journal, "");
  // The earlier plots kept under names of their own (tip_<k>.earlier-<...>.svg).
  const auto kept_aside = [&] {
    static const std::regex aside("tip_([0-9]+)\\.earlier-[^.]+\\.svg");
    int kept = 0;
    for (const auto& [name, bytes] : results())
      if (std::smatch m; std::regex_match(name, m, aside) && bytes == "earlier " + m[1].str() + "\n") ++kept;
    return kept;
  };
  for (const int left : {25, 5}) {
    SCOPED_TRACE(std::to_string(left) + " left");
    const Outcome o = vorsk({path, "--quiet"});
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("the first 20 of") != std::string::npos, left > 20) << o.output;
    const std::vector<std::string> commands = printed_commands(o.output, dir_.path().string());
    ASSERT_EQ(commands.size(), 1u) << o.output;
    EXPECT_EQ(commands[0].find("rm -- '.tip.4000010.commit'") != std::string::npos, left <= 20) << commands[0];
    run_commands(commands[0], dir_.path().string());
    EXPECT_EQ(kept_aside(), 25 - (left > 20 ? left - 20 : 0)) << o.output;
    EXPECT_EQ(fs::exists(journal), left > 20);
  }
  for (int k = 101; k <= 125; ++k) EXPECT_FALSE(fs::exists(dir_.path() / (".tip_" + std::to_string(k) + ".svg.4000010.old")));
  const Outcome o = vorsk({path, "--quiet"});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(o.output.find("warning"), std::string::npos) << o.output;
}

// A name a journal lists that is no result of the name is shown in the
// undo's warning as its bytes are, but each control character escaped: no
// name forges a line of the program or colours the terminal. Every byte a
// name may hold, one name each.
TEST_F(OutputSafety, NamesReadFromAJournalAreShownWithControlCharactersEscaped) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  std::vector<JournalEntry> entries;
  std::string shown;
  const auto add = [&](const std::string& name, const std::string& expected) {
    entries.push_back({false, Content{}, name});
    shown += (shown.empty() ? "" : ", ") + expected;
  };
  add("notes\nvorsk-run: all results written", "notes\\nvorsk-run: all results written");
  add("tip\x1b[31m_1.svg", "tip\\x1b[31m_1.svg");
  for (int byte = 1; byte < 256; ++byte) {
    const char ch = static_cast<char>(byte);
    std::string expected(1, ch);
    if (ch == '\n') expected = "\\n";
    else if (ch == '\t') expected = "\\t";
    else if (ch == '\r') expected = "\\r";
    else if (ch == '\\') expected = "\\\\";
    else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      expected = hex;
    }
    std::string name = "n";
    name += ch;
    name += 'm';
    std::string escaped = "n";
    escaped += expected;
    escaped += 'm';
    add(name, escaped);
  }
  write_file(dir_.path() / ".tip.4000003.commit", journal_text(entries));
  const Outcome o = vorsk({path, "--quiet"});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("names its journal lists that are not results of the name are left alone: " + shown + "\n"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("\nvorsk-run: all results written"), std::string::npos) << o.output;
  for (int byte = 1; byte < 0x20; ++byte)
    if (byte != '\n') {
      EXPECT_EQ(o.output.find(static_cast<char>(byte)), std::string::npos) << byte;
    }
  EXPECT_EQ(o.output.find('\x7f'), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.path() / ".tip.4000003.commit"));
}

// A journal that is no regular file of a journal's size (a FIFO, a link to a
// device, a file larger than any journal the program writes), empty or unreadable is not read, nor
// waited on: the run says so and leaves it and the earlier files its run kept
// (here the only copy of the earlier function output) as they are. Nor does
// it replace the killed run's tip.afu, which the record of the results does
// not show as the program's: exit 3.
TEST_F(OutputSafety, AJournalThatCannotBeReadLeavesTheKeptFiles) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  ASSERT_EQ(vorsk({path, "--quiet"}).status, 0);
  const std::string earlier = text_of(dir_.path() / "tip.afu");
  const struct {
    const char* name;
    void (*make)(const fs::path& journal);
    const char* said;
  } cases[] = {
      {"a FIFO", [](const fs::path& j) { ASSERT_EQ(mkfifo(j.c_str(), 0644), 0); }, "is not a file"},
      {"a link to /dev/zero", [](const fs::path& j) { fs::create_symlink("/dev/zero", j); }, "is a symbolic link"},
      {"a file too large",
       [](const fs::path& j) {
         write_file(j, "");
         fs::resize_file(j, vorsk::run::largest_journal("tip") + 1);
       },
       "is larger than"},
      // A crash before its text was on disk.
      {"an empty file", [](const fs::path& j) { write_file(j, ""); }, "is empty"},
      {"a file of other text", [](const fs::path& j) { write_file(j, "tip.afu\n"); }, "is empty, cut short, or not a journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A run (process 4000001) killed after it put its tip.afu in place.
    const fs::path journal = dir_.path() / ".tip.4000001.commit", kept = dir_.path() / ".tip.afu.4000001.old";
    write_file(kept, earlier);
    write_file(dir_.path() / "tip.afu", "the killed run's\n");
    c.make(journal);
    Launch l;
    l.seconds = 60;
    const Outcome o = vorsk({path, "--quiet"}, l);
    EXPECT_EQ(o.status, 3) << o.output;
    EXPECT_NE(o.output.find("warning: the journal " + journal.string()), std::string::npos) << o.output;
    EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("cannot write " + dir_.file("tip.afu")), std::string::npos) << o.output;
    EXPECT_EQ(text_of(kept), earlier);
    EXPECT_EQ(text_of(dir_.path() / "tip.afu"), "the killed run's\n");
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));
    fs::remove(journal);
    fs::remove(kept);
  }
  // A SIGTERM ends the clean-up too: here the undo of a journal as large as
  // one is read (1.5 million records), which the next run finishes.
  const fs::path journal = dir_.path() / ".tip.4000002.commit";
  std::vector<JournalEntry> records(1500000, JournalEntry{true, std::nullopt, "tip_1.svg"});
  write_file(journal, journal_text(records));
  // The SIGTERM comes as soon as the run opens the journal, whatever the
  // speed of the machine.
  ScratchDir logs;
  Launch l;
  l.args = {path, "--quiet"};
  l.tmpdir = tmp_.path().string();
  l.out = open((logs.path() / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  l.seconds = 60;
  Changes opened(dir_.path(), "", IN_OPEN, journal.filename().string());
  ASSERT_TRUE(opened.watching());
  const int status = signal_at_change(l, opened, 1, SIGTERM);
  const std::string said = text_of(logs.path() / "log");
  EXPECT_EQ(status, 130) << said;
  EXPECT_NE(said.find("cancelled while the files of earlier runs were put in order"), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(journal));
}

// The commit's fault matrices run with distinct process ids, and with every
// run as process 1 (a container's entry point), where the names of two runs
// are told apart by their tags alone.
class OutputSafetyAsProcess1 : public OutputSafety, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    as_process_1_ = GetParam();
    if (as_process_1_ && !why_not_process_1().empty()) GTEST_SKIP() << why_not_process_1();
    OutputSafety::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Runs, OutputSafetyAsProcess1, ::testing::Bool(), runs_case_name);

// A destination that cannot take its output (a folder at a plot's name)
// stops the commit before anything is renamed: exit 3, every earlier file
// byte for byte as it was, nothing of the run left.
TEST_P(OutputSafetyAsProcess1, ACommitThatCannotFinishChangesNothing) {
  const std::string first = input("first.toml", event("random", "[21]", "[2]", 100));
  ASSERT_EQ(vorsk({first, "--quiet", "--csv"}).status, 0);
  const std::string second = input("second.toml", event("random", "[21, 20]", "[2]", 100));
  for (const char* in_the_way : {"tip_2.svg", "tip_2.csv", "tip_1.svg"}) {
    SCOPED_TRACE(in_the_way);
    fs::remove(dir_.path() / in_the_way);
    fs::create_directories(dir_.path() / in_the_way / "something");
    const Files before = results();
    const Outcome o = vorsk({second, "--quiet", "--csv"});
    EXPECT_EQ(o.status, 3) << o.output;
    EXPECT_NE(o.output.find("cannot put " + dir_.file(in_the_way) + " in place"), std::string::npos) << o.output;
    EXPECT_TRUE(results() == before);
    fs::remove_all(dir_.path() / in_the_way);
  }
}

// Each event kind of the test below a case of its own, run both ways.
class KilledRuns : public OutputSafety, public ::testing::WithParamInterface<std::tuple<bool, int>> {
 protected:
  void SetUp() override {
    as_process_1_ = std::get<0>(GetParam());
    if (as_process_1_ && !why_not_process_1().empty()) GTEST_SKIP() << why_not_process_1();
    OutputSafety::SetUp();
  }
};
const char* const kKilledKinds[] = {"frequency", "random", "time"};
INSTANTIATE_TEST_SUITE_P(Runs, KilledRuns, ::testing::Combine(::testing::Bool(), ::testing::Range(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& p) {
                           return vorsk::run::test::runs_way(std::get<0>(p.param)) + "_" +
                                  kKilledKinds[std::get<1>(p.param)];
                         });

// Runs of a frequency, a random and a time event are killed at spread
// moments, during the plots and between the renames of the commit
// (SIGKILL, SIGTERM, and SIGPIPE through a standard output whose reader went
// away). Once the next run of the name has taken the lock (and failed at
// its first write), the name's files are byte for byte the earlier run's or
// wholly the killed run's, with nothing else beside them and no
// installation folder left.
TEST_P(KilledRuns, RunsKilledAtAnyMomentLeaveOneWholeSetOfResults) {
  ScratchDir logs;
  const std::string earlier_event = input("first.toml", event("frequency", "[21]", "[2]", 60));
  ASSERT_EQ(vorsk({earlier_event, "--quiet", "--csv"}).status, 0);
  const Files earlier = results();
  const fs::path kept = logs.path() / "earlier";
  keep(kept);
  struct Moment {
    int signal;
    double fraction = -1.0;  // of the run's time
    int renames = -1;        // outputs put in place
  };
  // Four moments a kind (each kind a case), spread over the kinds: 12 runs
  // killed in all.
  const std::vector<Moment> moments[] = {
      {{SIGKILL, 0.2}, {SIGKILL, -1, 1}, {SIGTERM, -1, 2}, {SIGPIPE, 0.1}},
      {{SIGKILL, 0.5}, {SIGKILL, -1, 12}, {SIGTERM, 0.4}, {SIGPIPE, 0.5}},
      {{SIGKILL, 0.8}, {SIGKILL, -1, 60}, {SIGTERM, 0.7}, {SIGPIPE, 0.9}},
  };
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &all)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  int mixed = 0;
  {
    const int k = std::get<1>(GetParam());
    const std::string kind = kKilledKinds[k];
    const std::string killed_event = input("second.toml", event(kind, kAllGrids, "[1, 2, 3]", 40));
    restore(kept);
    const auto begin = std::chrono::steady_clock::now();
    const Outcome whole = vorsk({killed_event, "--quiet", "--csv"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(whole.status, 0) << whole.output;
    const Files complete = without_times(results());
    ASSERT_GT(complete.size(), 40u);
    for (const Moment& m : moments[k]) {
      SCOPED_TRACE(kind + " signal " + std::to_string(m.signal) + " at " +
                   (m.renames >= 0 ? std::to_string(m.renames) + " renames" : std::to_string(m.fraction) + " of the run"));
      restore(kept);
      const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, dir_.path().c_str(), IN_MOVED_TO), 0);
      const int log = open((logs.path() / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      int out[2] = {-1, -1};
      ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
      Launch l;
      l.args = {killed_event, "--quiet", "--csv"};
      l.tmpdir = tmp_.path().string();
      l.out = log;
      l.as_process_1 = as_process_1_;
      // Killed between renames, the run shares one processor with the test,
      // below it: the test acts as soon as the moment comes, the run waits.
      if (m.renames >= 0) l.cpu = cpu;
      if (m.signal == SIGPIPE) l.only_stdout = out[1];
      if (m.renames >= 0) sched_setaffinity(0, sizeof one, &one);
      const pid_t child = start(l), program = program_of(l, child);
      close(out[1]);
      close(log);
      ASSERT_GT(program, 0) << "the program did not start";
      if (as_process_1_) {
        EXPECT_EQ(vorsk::run::test::own_pid_of(program), 1);
      }
      // The moment: a share of the run's time, or the n-th output renamed
      // into place (its name in the folder, not hidden).
      if (m.renames >= 0) {
        int seen = 0;
        alignas(inotify_event) char events[4096];
        while (seen < m.renames) {
          pollfd p{watch, POLLIN, 0};
          if (poll(&p, 1, 2000) <= 0) break;
          const ssize_t n = read(watch, events, sizeof events);
          for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->len > 0 && e->name[0] != '.') ++seen;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          }
        }
      } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(m.fraction * seconds));
      }
      if (m.signal == SIGPIPE)
        close(out[0]);
      else
        kill(program, m.signal);
      sched_setaffinity(0, sizeof all, &all);
      close(watch);
      const int status = wait_for(child);
      if (m.signal != SIGPIPE) close(out[0]);
      const std::string said = text_of(logs.path() / "log");
      const Files interrupted = without_times(results());
      if (std::any_of(interrupted.begin(), interrupted.end(),
                      [](const auto& file) { return !vorsk::run::journal_tag(file.first, "tip").empty(); }))
        ++mixed;

      // The next run of the name takes the lock and fails at its first write.
      Launch next;
      next.file_size = 0;
      const Outcome o = vorsk({killed_event, "--quiet", "--csv"}, next);
      EXPECT_EQ(o.status, 3) << o.output;
      const Files after = without_times(results());
      const bool is_earlier = after == without_times(earlier), is_complete = after == complete;
      EXPECT_TRUE(is_earlier || is_complete) << "status " << status << ": " << said;
      if (!is_earlier && !is_complete)
        for (const auto& [name, bytes] : after)
          if (!complete.count(name) || complete.at(name) != bytes) ADD_FAILURE() << name << " is neither run's";
      if (m.signal == SIGPIPE) {
        // Nobody reads the summary: the run goes on and puts its results in place.
        EXPECT_EQ(status, 0) << said;
        EXPECT_TRUE(is_complete);
      }
      EXPECT_TRUE(fs::is_empty(tmp_.path())) << "an installation folder left";
    }
  }
  RecordProperty("interrupted_commits", mixed);
}

// The record of a name's results and the journal of its commit are read
// whatever their size, as large as the program writes them: here the record
// of 60 985 results of an output name of 207 bytes (17 MB), and the journal
// of a run of 35 000 records killed once it linked each earlier result to its
// backup name (18 MB). The next run of the name undoes that commit and puts
// its own results in place of the earlier ones.
TEST_F(OutputSafety, ARecordAndAJournalOfAnySizeTheProgramWritesAreRead) {
  const std::string name(207, 'n');
  std::string text = "[model]\nfile = \"beam.op2\"\n[event]\nkind = \"frequency\"\nstart = 1.0\nend = 400.0\n"
                     "intervals = 20\n[damping]\nratio = 0.02\n[[force]]\ngrid = 21\ncomponent = 2\n";
  for (int request = 0; request < 242; ++request)
    text += "[[request]]\nkind = \"node_function\"\nquantity = \"displacement\"\ngrids = " + kAllGrids +
            "\ncomponents = [1, 2, 3, 4, 5, 6]\n";
  const std::string big = input("big.toml", text + "[output]\nname = \"" + name + "\"\n");
  const Outcome first = vorsk({big, "--quiet", "--csv"});
  ASSERT_EQ(first.status, 0) << first.output.substr(0, 400);
  const std::string record = "." + name + ".results";
  ASSERT_GT(fs::file_size(dir_.path() / record), 16u << 20);
  std::vector<std::string> earlier;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (const std::string file = entry.path().filename().string(); file.starts_with(name)) earlier.push_back(file);
  ASSERT_EQ(earlier.size(), 60985u);
  earlier.push_back(record);

  // The killed run's journal: each earlier file (the record too) in place
  // of which it puts its own, backed up; then the plots and CSV files of its
  // records 30 493 to 35 000, which had none.
  const std::string pid = "4000007";
  std::vector<JournalEntry> entries;
  for (const std::string& file : earlier) {
    fs::create_hard_link(dir_.path() / file, dir_.path() / ("." + file + "." + pid + ".old"));
    entries.push_back({true, Content{1000, 1, 2}, file});
  }
  for (int k = 30493; k <= 35000; ++k)
    for (const char* extension : {".svg", ".csv"})
      entries.push_back({false, Content{1000, 1, 2}, name + "_" + std::to_string(k) + extension});
  const fs::path journal = dir_.path() / ("." + name + "." + pid + ".commit");
  write_file(journal, journal_text(entries));
  ASSERT_GT(fs::file_size(journal), 16u << 20);

  // One record of the name, with its CSV file.
  const std::string one = input("one.toml", kTipForce + std::string("[output]\nname = \"") + name + "\"\n");
  const Outcome o = vorsk({one, "--quiet", "--csv"});
  EXPECT_EQ(o.status, 0) << o.output.substr(0, 1000);
  EXPECT_NE(o.output.find("(process " + pid + ") ended while it put the results named '" + name +
                          "' in place; undone: nothing was changed yet"),
            std::string::npos)
      << o.output.substr(0, 1000);
  EXPECT_EQ(o.output.find("larger than"), std::string::npos) << o.output.substr(0, 1000);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path())) left.insert(entry.path().filename().string());
  for (const auto& [input, bytes] : inputs_) left.erase(input);
  left.erase("beam.op2");
  EXPECT_EQ(left, (std::set<std::string>{name + ".afu", name + "_1.svg", name + "_1.csv", record}));
}

// A summary nobody reads (standard output a pipe whose reader went away, as
// with `| head -3`) neither kills the run nor keeps its results out of place.
TEST_F(OutputSafety, ASummaryNobodyReadsLeavesTheResultsInPlace) {
  const std::string path = input("tip.toml", event("frequency", kAllGrids, "[1, 2, 3]", 60));
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  close(out[0]);
  int errors[2];
  ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
  Launch l;
  l.args = {path, "--quiet"};
  l.tmpdir = tmp_.path().string();
  l.only_stdout = out[1];
  l.out = errors[1];
  const pid_t child = start(l);
  close(out[1]);
  close(errors[1]);
  std::string said;
  char buffer[4096];
  ssize_t n;
  while ((n = read(errors[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
  close(errors[0]);
  EXPECT_EQ(wait_for(child), 0) << said;
  const Files files = results();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  EXPECT_EQ(files.size(), 3u + 63u) << "the function and contour files, the record and 63 plots; left: " << names.front();
  EXPECT_TRUE(files.count("tip.afu") && files.count("tip.op2") && files.count("tip_63.svg"));
}

// An event file whose keys or tables nest tens of thousands deep is refused
// (file and line named) before the parser recurses into it.
TEST_F(OutputSafety, DeeplyNestedEventFilesAreRefused) {
  const auto dotted = [](int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key += ".a";
    return key;
  };
  const std::string model = "[model]\nfile = \"beam.op2\"\n# a comment. with. dots\n";
  const struct {
    const char* name;
    std::string text;
    int line = 4;
  } cases[] = {
      {"a dotted key", model + dotted(50000) + " = 1\n"},
      {"a table header", model + "[" + dotted(50000) + "]\n"},
      {"an array table header", model + "[[" + dotted(50000) + "]]\n"},
      // The parser skips a byte-order mark: the check too.
      {"a table header after a byte-order mark", "\xEF\xBB\xBF[" + dotted(50000) + "]\n" + model, 1},
      {"a dotted key in an inline table", model + "x = { " + dotted(50000) + " = 1 }\n"},
      {"a quoted dotted key", model + "\"a\"." + dotted(300) + ".'b' = 1\n"},
      {"nested arrays", model + "x = " + std::string(50000, '[') + std::string(50000, ']') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = put("deep.toml", c.text);
    const Outcome o = vorsk({path, "--quiet"});
    EXPECT_EQ(o.status, 1) << o.output.substr(0, 400);
    EXPECT_NE(o.output.find("deep.toml:" + std::to_string(c.line) + ": keys, table headers, arrays and inline tables nested"),
              std::string::npos)
        << o.output.substr(0, 400);
  }
  // Two marks: the parser skips the first alone, and so does the check; the
  // second is the parser's error, before the header.
  const Outcome two = vorsk({put("deep.toml", "\xEF\xBB\xBF\xEF\xBB\xBF[" + dotted(50000) + "]\n" + model), "--quiet"});
  EXPECT_EQ(two.status, 1) << two.output.substr(0, 400);
  EXPECT_NE(two.output.find("deep.toml:1: "), std::string::npos) << two.output.substr(0, 400);
  // Dots in strings, comments and numbers are no key's parts.
  const std::string dots(1000, '.');
  const std::string path = put("dots.toml", event("frequency", "[21]", "[2]", 60) + "# " + dots + "\n");
  write_file(path, replace(text_of(path), "ratio = 0.02", "ratio = 0.02 # " + dots));
  write_file(path, replace(text_of(path), "name = \"tip\"", "name = \"tip" + std::string(100, '.') + "\""));
  const Outcome o = vorsk({path, "--quiet"});
  EXPECT_EQ(o.status, 0) << o.output;
}

// The lock name is opened without following a link, and a file there that
// is not a lock of the program is neither truncated nor removed: exit 3.
TEST_F(OutputSafety, TheLockFileIsNeverAnotherFile) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  const fs::path notes = dir_.path() / "notes.txt", lock = dir_.path() / "tip.lock";
  input("notes.txt", "my notes\n");
  const struct {
    const char* name;
    void (*make)(const fs::path& notes, const fs::path& lock);
    const char* said;
  } cases[] = {
      {"a symbolic link", [](const fs::path&, const fs::path& l) { fs::create_symlink("notes.txt", l); }, "is a symbolic link"},
      {"a dangling symbolic link", [](const fs::path&, const fs::path& l) { fs::create_symlink("absent.txt", l); },
       "is a symbolic link"},
      {"a hard link", [](const fs::path& n, const fs::path& l) { fs::create_hard_link(n, l); }, "is another file"},
      {"a file of the user", [](const fs::path&, const fs::path& l) { write_file(l, "1 2 3\n"); }, "is another file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(notes, lock);
    const Files before = folder_files(dir_.path());
    const Outcome o = vorsk({path, "--quiet"});
    EXPECT_EQ(o.status, 3) << o.output;
    EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
    EXPECT_TRUE(folder_files(dir_.path()) == before);
    EXPECT_FALSE(fs::exists(dir_.path() / "absent.txt"));
    fs::remove(lock);
  }
}

// Output paths the evaluation cannot hold (it names its store files after
// the function file within 1 024 characters) are refused at output.name
// before anything is made; one that it can hold leaves nothing outside the
// output folder.
TEST_F(OutputSafety, OutputPathsAreBoundedByTheEvaluationsNames) {
  const std::string path = input("tip.toml", event("frequency", "[21]", "[2]", 60));
  // ".tip.exc.afu.4194304-r0123456789abcdef.tmp": the longest name of a
  // run's file.
  const size_t longest_name = 42;
  for (const size_t length : {size_t{1024}, size_t{1025}, size_t{1031}}) {
    SCOPED_TRACE(length);
    // Folders of 200 characters under the scratch folder, then the last one.
    const size_t want = length - longest_name - 1;
    fs::path top = dir_.path() / "x";
    top += std::to_string(length);
    fs::path out = top;
    while (out.native().size() + 203 <= want) out /= std::string(200, 'd');
    out /= std::string(want - out.native().size() - 1, 'd');
    ASSERT_EQ((out / ".tip.exc.afu.4194304-r0123456789abcdef.tmp").native().size(), length);
    const Outcome o = vorsk({path, "--quiet", "--out", out.string()});
    if (length <= 1024) {
      EXPECT_EQ(o.status, 0) << o.output;
      EXPECT_TRUE(fs::exists(out / "tip.afu"));
    } else {
      EXPECT_EQ(o.status, 1) << o.output;
      EXPECT_NE(o.output.find("tip.toml:24: key 'output.name'"), std::string::npos) << o.output;
      EXPECT_NE(o.output.find("bytes long (at most 1024 bytes)"), std::string::npos) << o.output;
      EXPECT_FALSE(fs::exists(top));
    }
    // Nothing of the run beside the output folder.
    for (fs::path folder = out.parent_path(); folder != dir_.path(); folder = folder.parent_path()) {
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
    for (const auto& [name, bytes] : results()) EXPECT_EQ(bytes, "<folder>") << name;
    fs::remove_all(top);
  }
}

// An event refused by its checks makes no output folder.
TEST_F(OutputSafety, TheOutputFolderIsMadeOnlyToBeWritten) {
  const std::string path = input("tip.toml", replace(event("frequency", "[21]", "[2]", 60), "grid = 21\n", "grid = 99\n"));
  const Outcome o = vorsk({path, "--quiet", "--out", dir_.file("results/run1")});
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_FALSE(fs::exists(dir_.path() / "results"));
}

// Plot threads that cannot start (here none can: each would take a stack as
// large as the limit) leave the plots to the threads that did, or to the
// run's own: the same plots as a run with threads.
TEST_F(OutputSafety, PlotsAreWrittenWhenNoThreadCanStart) {
  const std::string path = input("tip.toml", event("frequency", kAllGrids, "[2, 3]", 60));
  ASSERT_EQ(vorsk({path, "--quiet", "--out", dir_.file("threads")}).status, 0);
  Launch l;
  l.stack = 1LL << 46;  // 64 TiB a thread
  const Outcome o = vorsk({path, "--quiet"}, l);
  ASSERT_EQ(o.status, 0) << o.output;
  const Files plots = folder_files(dir_.path() / "threads");
  ASSERT_EQ(plots.size(), 3u + 42u);  // the function and contour files, the record, the plots
  for (const auto& [name, bytes] : plots) {
    if (name.ends_with(".svg")) {
      EXPECT_EQ(text_of(dir_.path() / name), bytes) << name;
    }
  }
}

// A write refused by a file-size limit ends the run with status 3, "no space
// left writing" an output, whatever the limit and whichever write met it
// (the store's large writes are refused whole); the earlier results stay.
TEST_F(OutputSafety, AFileSizeLimitIsNoSpaceLeft) {
  const std::string path = input("tip.toml", event("random", "[21]", "[2]", 399));
  ASSERT_EQ(vorsk({path, "--quiet"}).status, 0);
  const Files before = results();
  for (const long long kib : {1, 8, 24, 40}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    Launch l;
    l.file_size = kib << 10;
    const Outcome o = vorsk({path, "--quiet"}, l);
    EXPECT_EQ(o.status, 3) << o.output;
    EXPECT_NE(o.output.find("no space left writing " + dir_.file("tip.")), std::string::npos) << o.output;
    EXPECT_TRUE(results() == before);
  }
}

// The sample beam's force at the tip (twice it with `scale`), with the tip's
// displacement along x and y as functions and, with `contours`, its peak as a
// contour output, named "r".
std::string r_event(bool contours, const std::string& scale = "1.0", const std::string& grids = "[21]") {
  std::string text = replace(event("frequency", grids, "[1, 2]", 60), "name = \"tip\"", "name = \"r\"");
  text = replace(text, "component = 2\n", "component = 2\nscale = " + scale + "\n");
  if (!contours)
    text = replace(text, "[[request]]\nkind = \"peak\"\nquantity = \"displacement\"\ngrids = [21]\ncomponents = [2]\n", "");
  return text;
}

// The tag of the journal a killed run left for the name "r" ("" for none).
std::string killed_tag(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".r.") && name.ends_with(".commit")) return name.substr(3, name.size() - 10);
  }
  return "";
}

class CommitSteps : public OutputSafety {
 protected:
  // Runs the event `path` (with --csv) and kills it right after the system
  // call that makes the change `mask` of `file` in the folder; the killed
  // run's tag, from the journal it left.
  std::string kill_at(const std::string& path, uint32_t mask, const std::string& file) {
    Launch l;
    l.args = {path, "--quiet", "--csv"};
    l.tmpdir = tmp_.path().string();
    Changes changes(dir_.path(), "", mask, file);
    EXPECT_TRUE(changes.watching());
    EXPECT_EQ(signal_at_change(l, changes, 1, SIGKILL), 128 + SIGKILL) << "at " << file;
    const std::string pid = killed_tag(dir_.path());
    EXPECT_FALSE(pid.empty()) << "no journal left at " << file;
    return pid;
  }
  void clear() {
    for (const auto& [name, bytes] : results()) fs::remove_all(dir_.path() / name);
  }
  std::string at(const std::string& file) const { return text_of(dir_.path() / file); }
  // From an empty folder: the results of the event `path` as r_event(true)
  // gives it, a run of twice its force killed once its results are in place
  // (the killed run's tag), and the user's note added to r_1.svg;
  // `earlier` receives the first run's r_1.svg.
  std::string annotated_after_kill(const std::string& path, std::string& earlier) {
    clear();
    input("r.toml", r_event(true));
    EXPECT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
    earlier = at("r_1.svg");
    input("r.toml", r_event(true, "2.0"));
    const std::string pid = kill_at(path, IN_MOVED_TO, ".r.results");
    std::ofstream(dir_.path() / "r_1.svg", std::ios::app) << "<!-- mine -->\n";
    return pid;
  }
};

// The undo of a killed commit puts back or removes only what the killed run
// put there: a file the user saved or changed at a name since stays, and
// the earlier result it would have replaced is kept under a name the
// warning gives. Each run is killed at a named step of its commit.
TEST_F(CommitSteps, TheUndoOfAKilledCommitChangesOnlyWhatTheKilledRunPutThere) {
  const std::string path = dir_.file("r.toml");
  const auto said = [](const Outcome& o, const std::string& part) {
    EXPECT_NE(o.output.find(part), std::string::npos) << part << "\n" << o.output;
  };
  {
    SCOPED_TRACE("killed after its renames; the user annotates two plots");
    input("r.toml", r_event(true));
    ASSERT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
    const Files earlier = results();
    input("r.toml", r_event(true, "2.0"));
    const std::string pid = kill_at(path, IN_MOVED_TO, ".r.results");
    for (const char* plot : {"r_1.svg", "r_2.svg"}) std::ofstream(dir_.path() / plot, std::ios::app) << "<!-- mine -->\n";
    const std::string mine1 = at("r_1.svg"), mine2 = at("r_2.svg");
    const Outcome o = vorsk({path, "--quiet", "--csv"});
    EXPECT_EQ(o.status, 3) << o.output;
    said(o, "r.afu put back");
    said(o, "r_1.svg left as it is (not the file that run put there), its earlier file kept as r_1.earlier-" + pid + ".svg");
    said(o, "r_2.svg left as it is (not the file that run put there), its earlier file kept as r_2.earlier-" + pid + ".svg");
    // One refusal names both, and says what the undo changed.
    const std::vector<std::string> errors = lines_with(o.output, "vorsk-run: cannot write");
    ASSERT_EQ(errors.size(), 1u) << o.output;
    for (const char* plot : {"r_1.svg", "r_2.svg"})
      EXPECT_NE(errors[0].find("cannot write " + dir_.file(plot) + " (the plot of record"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("no file was changed but by the undo of the commit of a run"), std::string::npos) << errors[0];
    EXPECT_EQ(at("r_1.svg"), mine1);
    EXPECT_EQ(at("r_2.svg"), mine2);
    EXPECT_EQ(at("r_1.earlier-" + pid + ".svg"), earlier.at("r_1.svg"));
    EXPECT_EQ(at("r_2.earlier-" + pid + ".svg"), earlier.at("r_2.svg"));
    for (const char* file : {"r.afu", "r.op2", "r_1.csv", "r_2.csv", ".r.results"})
      EXPECT_EQ(at(file), earlier.at(file)) << file;
  }
  {
    SCOPED_TRACE("killed after it removed the earlier contour output; the user saves a model there");
    clear();
    input("r.toml", r_event(true));
    ASSERT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
    const std::string contours = at("r.op2");
    input("r.toml", r_event(false));
    const std::string pid = kill_at(path, IN_DELETE, "r.op2");
    const std::string model = text_of(dir_.path() / "beam.op2");
    write_file(dir_.path() / "r.op2", model);
    for (int run = 0; run < 2; ++run) {
      const Outcome o = vorsk({path, "--quiet", "--csv"});
      EXPECT_EQ(o.status, 0) << o.output;
      if (run == 0) said(o, "r.op2 left as it is (not the file that run put there), its earlier file kept as r.earlier-" + pid + ".op2");
      // Changed since the record the undo put back lists it; then that run's record does not list it.
      said(o, "kept     " + dir_.file("r.op2") + ": named like a result of 'r' but " +
                  (run == 0 ? "changed since this program wrote it" : "not written by this program"));
      EXPECT_EQ(at("r.op2"), model);
      EXPECT_EQ(at("r.earlier-" + pid + ".op2"), contours);
    }
  }
  {
    SCOPED_TRACE("killed after its first rename; the user saves measurements at a CSV file's name");
    clear();
    input("r.toml", r_event(true));
    kill_at(path, IN_MOVED_TO, "r.afu");
    write_file(dir_.path() / "r_1.csv", "measured\n");
    const Outcome o = vorsk({path, "--quiet", "--csv"});
    EXPECT_EQ(o.status, 3) << o.output;
    said(o, "undone: r.afu removed, r_1.csv left as it is (not the file that run put there)");
    said(o, "cannot write " + dir_.file("r_1.csv") + " (the CSV of record 1): the file at that name was not written by this program");
    said(o, "no file was changed but by the undo of the commit of a run that ended while it put its results in place "
            "(r.afu removed, r_1.csv left as it is");
    EXPECT_EQ(at("r_1.csv"), "measured\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "r.afu"));
  }
  {
    SCOPED_TRACE("an undo killed after it kept an earlier file aside, before it removed that file's backup name");
    std::string earlier;
    const std::string pid = annotated_after_kill(path, earlier);
    const std::string aside = "r_1.earlier-" + pid + ".svg";
    fs::create_hard_link(dir_.path() / (".r_1.svg." + pid + ".old"), dir_.path() / aside);
    const Outcome o = vorsk({path, "--quiet", "--csv"});
    said(o, "r_1.svg left as it is (not the file that run put there), its earlier file kept as " + aside);
    EXPECT_EQ(at(aside), earlier);
    EXPECT_FALSE(fs::exists(dir_.path() / ("r_1.earlier-" + pid + "-2.svg")));
    EXPECT_FALSE(fs::exists(dir_.path() / (".r_1.svg." + pid + ".old")));
  }
  {
    SCOPED_TRACE("killed once its journal is in place, before it kept any earlier file; the same event again");
    // Its results have the bytes of the earlier ones: those are still the
    // earlier results, which the undo leaves, though the run that fails
    // after it (no file can be written) writes nothing.
    clear();
    input("r.toml", r_event(true));
    ASSERT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
    const Files earlier = results();
    kill_at(path, IN_MOVED_TO, ".r.*.commit");
    Launch l;
    l.file_size = 0;
    const Outcome o = vorsk({path, "--quiet", "--csv"}, l);
    EXPECT_EQ(o.status, 3) << o.output;
    said(o, "undone: nothing was changed yet");
    EXPECT_TRUE(results() == earlier);
  }
  {
    SCOPED_TRACE("killed after its first rename; a copy of the result it was to write is saved at a CSV file's name");
    // The same bytes, but not put there by the run: its own is still under
    // its temporary name.
    clear();
    input("r.toml", r_event(true));
    ASSERT_EQ(vorsk({path, "--quiet", "--csv", "--out", dir_.file("reference")}).status, 0);
    kill_at(path, IN_MOVED_TO, "r.afu");
    const std::string copy = text_of(dir_.path() / "reference" / "r_1.csv");
    fs::remove_all(dir_.path() / "reference");
    write_file(dir_.path() / "r_1.csv", copy);
    const Outcome o = vorsk({path, "--quiet", "--csv"});
    EXPECT_EQ(o.status, 3) << o.output;
    said(o, "undone: r.afu removed, r_1.csv left as it is (not the file that run put there)");
    EXPECT_EQ(at("r_1.csv"), copy);
  }
  {
    SCOPED_TRACE("journals that name a user's file");
    clear();
    write_file(dir_.path() / "r_7.csv", "measured\n");
    input("r.toml", r_event(true));
    // A journal of the earlier form, without contents or an end, and one
    // whose record of r_7.csv names other content.
    const std::string journals[] = {std::string("nr_7.csv") + '\0',
                                    journal_text({{false, Content{9, 1, 2}, "r_7.csv"}})};
    for (const std::string& journal : journals) {
      write_file(dir_.path() / ".r.4000005.commit", journal);
      const Outcome o = vorsk({path, "--quiet"});
      EXPECT_EQ(o.status, 0) << o.output;
      EXPECT_EQ(at("r_7.csv"), "measured\n");
      fs::remove(dir_.path() / ".r.4000005.commit");
    }
  }
}

// A journal is whole only with its end: one cut after its first record, inside
// a record or before its end, or empty, is read as none, and so is one that
// lists a name twice. The run warns and leaves every earlier file the killed
// run kept as it is, to be put back by hand; nothing is put back or removed
// on the strength of part of a journal.
TEST_F(CommitSteps, AJournalWithoutItsEndUndoesNothing) {
  const std::string path = dir_.file("r.toml");
  const struct {
    const char* name;
    std::string (*damage)(const std::string& journal);
  } cases[] = {
      {"cut after its first record", [](const std::string& j) { return j.substr(0, j.find('\0') + 1); }},
      {"cut inside its second record", [](const std::string& j) { return j.substr(0, j.find('\0', j.find('\0') + 1) - 3); }},
      {"cut before its end", [](const std::string& j) { return j.substr(0, j.rfind('\0', j.size() - 2) + 1); }},
      {"empty", [](const std::string&) { return std::string(); }},
      // Whole, its end counting the records, but its first name listed again.
      {"a name listed twice",
       [](const std::string& j) {
         const size_t first = j.find('\n') + 1, second = j.find('\0') + 1, end = j.rfind('\0', j.size() - 2) + 1;
         const size_t records = std::stoul(j.substr(end + 1, j.size() - end - 2));
         return j.substr(0, second) + j.substr(first, second - first) + j.substr(second, end - second) + "e" +
                std::to_string(records + 1) + '\0';
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    input("r.toml", r_event(true));
    ASSERT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
    const Files earlier = results();
    input("r.toml", r_event(true, "2.0"));
    const std::string pid = kill_at(path, IN_MOVED_TO, ".r.results");
    const fs::path journal = dir_.path() / (".r." + pid + ".commit");
    const std::string whole = text_of(journal);
    write_file(journal, c.damage(whole));
    const Outcome o = vorsk({path, "--quiet", "--csv"});
    EXPECT_NE(o.output.find("warning: the journal " + journal.string() + " of a run (process " +
                            std::string(vorsk::run::pid_of_tag(pid))),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("put those back by hand"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("undone:"), std::string::npos) << o.output;
    // Every earlier file the killed run kept is there as it was.
    size_t backups = 0;
    for (const auto& [name, bytes] : earlier) {
      if (name == ".r.results") continue;
      const fs::path backup = dir_.path() / ("." + name + "." + pid + ".old");
      EXPECT_TRUE(fs::exists(backup)) << backup;
      if (fs::exists(backup)) {
        EXPECT_EQ(text_of(backup), bytes) << name;
      }
      ++backups;
    }
    EXPECT_EQ(backups, 6u);
    EXPECT_TRUE(fs::exists(journal));
  }
}

// The undo never changes a file the run reads, though a killed run put it
// there or a journal names it with its content: the run reads the file the
// event names and leaves it, and the earlier file is kept aside. And an
// earlier file is kept aside whatever names beside it are taken, so that no
// later run takes it for a leftover.
TEST_F(CommitSteps, TheUndoLeavesTheFilesTheRunReadsAndKeepsEveryEarlierFileAside) {
  const std::string path = dir_.file("r.toml");
  const auto said = [](const Outcome& o, const std::string& part) {
    EXPECT_NE(o.output.find(part), std::string::npos) << part << "\n" << o.output;
  };
  // The force at the tip as a table of `value` (written to r.exc.afu), at
  // the event's points alone.
  const auto tabled = [](const std::string& value) {
    return replace(replace(r_event(false), "component = 2\nscale = 1.0\n",
                           "component = 2\ntable = [[1.0, " + value + "], [400.0, " + value + "]]\n"),
                   "intervals = 60\n", "intervals = 60\nspectral_lines = false\n");
  };
  {
    SCOPED_TRACE("killed once its excitation functions are in place; the next event reads them");
    input("r.toml", tabled("1.0"));
    ASSERT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
    const std::string earlier = at("r.exc.afu");
    input("r.toml", tabled("2.0"));
    const std::string pid = kill_at(path, IN_MOVED_TO, "r.exc.afu");
    const std::string put = at("r.exc.afu");
    ASSERT_NE(put, earlier);
    // The same force from that file (the run writes no excitation functions
    // of its own).
    const auto reading = [&](const std::string& file) {
      return replace(tabled("1.0"), "table = [[1.0, 1.0], [400.0, 1.0]]\n", "file = \"" + file + "\"\n");
    };
    input("copy.afu", put);
    input("reference.toml", reading("copy.afu"));
    ASSERT_EQ(vorsk({dir_.file("reference.toml"), "--quiet", "--csv", "--out", dir_.file("reference")}).status, 0);
    input("r.toml", reading("r.exc.afu"));
    const Outcome o = vorsk({path, "--quiet", "--csv"});
    EXPECT_EQ(o.status, 0) << o.output;
    said(o, "r.exc.afu left as it is (a file this run reads, key 'force[1].file'), its earlier file kept as r.exc.earlier-" +
                pid + ".afu");
    EXPECT_TRUE(at("r.exc.afu") == put);  // (binary files: not printed)
    EXPECT_TRUE(at("r.exc.earlier-" + pid + ".afu") == earlier);
    EXPECT_EQ(at("r_2.csv"), text_of(dir_.path() / "reference" / "r_2.csv"));
    fs::remove_all(dir_.path() / "reference");
    fs::remove(dir_.path() / "copy.afu");
    fs::remove(dir_.path() / "reference.toml");
  }
  {
    SCOPED_TRACE("journals that name the modal file with its content");
    clear();
    const std::string model = text_of(dir_.path() / "beam.op2");
    write_file(dir_.path() / "r.op2", model);
    input("r.toml", replace(r_event(false), "file = \"beam.op2\"", "file = \"r.op2\""));
    const Content content = *content_of(dir_.path() / "r.op2");
    const fs::path backup = dir_.path() / ".r.op2.4000005.old";
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(earlier ? "in place of an earlier file" : "in place of none");
      write_file(dir_.path() / ".r.4000005.commit", journal_text({{earlier, content, "r.op2"}}));
      if (earlier) write_file(backup, "not a model\n");
      const Outcome o = vorsk({path, "--quiet"});
      EXPECT_EQ(o.status, 0) << o.output;
      said(o, "r.op2 left as it is (a file this run reads, key 'model.file')" +
                  std::string(earlier ? ", its earlier file kept as r.earlier-4000005.op2" : ""));
      EXPECT_TRUE(at("r.op2") == model);
      EXPECT_FALSE(fs::exists(backup));
      if (earlier) {
        EXPECT_EQ(at("r.earlier-4000005.op2"), "not a model\n");
      }
    }
  }
  {
    SCOPED_TRACE("every name an earlier file would be kept under taken to the hundredth");
    std::string earlier;
    const std::string pid = annotated_after_kill(path, earlier);
    for (int k = 1; k <= 100; ++k) {
      std::string taken = "r_1.earlier-" + pid;
      if (k > 1) taken += '-' + std::to_string(k);
      write_file(dir_.path() / (taken + ".svg"), "taken\n");
    }
    const std::string aside = "r_1.earlier-" + pid + "-101.svg";
    for (int run = 0; run < 2; ++run) {
      const Outcome o = vorsk({path, "--quiet", "--csv"});
      EXPECT_EQ(o.status, 3) << o.output;
      if (run == 0) said(o, "r_1.svg left as it is (not the file that run put there), its earlier file kept as " + aside);
      EXPECT_EQ(at(aside), earlier);
    }
  }
}

// A copy of a results folder with its record is still the program's: after
// cp -a, cp -r, a tar round trip, rsync -a, a move to another file system or
// a touch of every file, the same event run again in the copy replaces its
// results. A file whose bytes changed (its size kept) is still refused.
TEST_F(CommitSteps, ACopiedResultsFolderIsStillTheProgramsOwn) {
  input("r.toml", r_event(true));
  ASSERT_EQ(vorsk({dir_.file("r.toml"), "--quiet", "--csv"}).status, 0);
  input("twice.toml", r_event(true, "2.0"));
  ASSERT_EQ(vorsk({dir_.file("twice.toml"), "--quiet", "--csv", "--out", dir_.file("reference")}).status, 0);
  fs::rename(dir_.path() / "reference", tmp_.path() / "reference");
  const fs::path reference = tmp_.path() / "reference";
  ScratchDir copies;
  const std::string src = dir_.path().string();
  // Another file system: a memory one, where the scratch folders are not.
  struct stat here {}, memory {};
  const bool other_file_system =
      ::stat(src.c_str(), &here) == 0 && ::stat("/dev/shm", &memory) == 0 && here.st_dev != memory.st_dev;
  const std::string moved = "/dev/shm/vorsk-copy-" + std::to_string(getpid());
  const bool rsync = std::system("command -v rsync >/dev/null 2>&1") == 0;
  const struct {
    const char* name;
    std::string command;  // makes the copy at "$to" from "$from"
    bool runs;
  } cases[] = {
      {"cp -a", "cp -a \"$from\"/. \"$to\"", true},
      {"cp -r", "cp -r \"$from\"/. \"$to\"", true},
      {"tar", "tar -C \"$from\" -cf - . | tar -C \"$to\" -xf -", true},
      {"rsync -a", "rsync -a \"$from\"/ \"$to\"/", rsync},
      {"a move to another file system",
       "cp -a \"$from\" \"$to.stage\" && rm -rf \"$to\" && mv \"$to.stage\" " + moved + " && ln -s " + moved + " \"$to\"",
       other_file_system},
      {"a touch of every file", "cp -a \"$from\"/. \"$to\" && touch \"$to\"/* \"$to\"/.r.results", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.runs) {
      std::printf("[ SKIPPED  ] %s: not on this machine\n", c.name);
      continue;
    }
    const fs::path to = copies.path() / std::to_string(&c - cases);
    fs::create_directories(to);
    const std::string command = "from='" + src + "' to='" + to.string() + "'; " + c.command;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const fs::path folder = fs::canonical(to);
    write_file(folder / "r.toml", r_event(true, "2.0"));
    const Outcome o = vorsk({(folder / "r.toml").string(), "--quiet", "--csv"});
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("kept "), std::string::npos) << o.output;
    for (const char* file : {"r_1.csv", "r_2.csv", "r.op2", "r_2.svg"})
      EXPECT_EQ(text_of(folder / file), text_of(reference / file)) << file;
  }
  fs::remove_all(moved);
  // A byte of a CSV file changed in a copy, its size kept.
  const fs::path to = copies.path() / "changed";
  fs::create_directories(to);
  ASSERT_EQ(std::system(("cp -a '" + src + "'/. '" + to.string() + "'").c_str()), 0);
  std::string bytes = text_of(to / "r_2.csv");
  bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == '1' ? '2' : '1';
  write_file(to / "r_2.csv", bytes);
  const Outcome o = vorsk({(to / "r.toml").string(), "--quiet", "--csv"});
  EXPECT_EQ(o.status, 3) << o.output;
  EXPECT_NE(o.output.find("cannot write " + (to / "r_2.csv").string() + " (the CSV of record 2): the file at that name "
                          "was changed since this program wrote it"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(text_of(to / "r_2.csv"), bytes);
}

// Every file in the way of the outputs is found before anything is evaluated
// and named in one refusal: a user's function output, CSV files and a plot
// of records the run has, folders at a CSV file's and at the record's name;
// and results copied without their record. A record that cannot be read is
// named as the cause.
TEST_F(CommitSteps, EveryFileInTheWayIsNamedInOneRefusalBeforeTheEvaluation) {
  const std::string path = dir_.file("r.toml");
  input("r.toml", r_event(true, "1.0", "[21, 11, 1]"));  // six records
  const auto refusal = [&](const Outcome& o) {
    const std::vector<std::string> errors = lines_with(o.output, "vorsk-run: ");
    EXPECT_EQ(errors.size(), 1u) << o.output;
    return errors.empty() ? std::string() : errors.front();
  };
  for (const char* file : {"r.afu", "r_2.csv", "r_5.svg", "r_6.csv"}) write_file(dir_.path() / file, "mine\n");
  fs::create_directories(dir_.path() / "r_4.csv");
  fs::create_directories(dir_.path() / ".r.results");
  const Files before = folder_files(dir_.path());
  // Any write fails: the refusal comes before the run writes or evaluates.
  Launch l;
  l.file_size = 0;
  const Outcome o = vorsk({path, "--quiet", "--csv"}, l);
  EXPECT_EQ(o.status, 3) << o.output;
  const std::string line = refusal(o);
  for (const char* file : {"r.afu", "r_2.csv", "r_5.svg", "r_6.csv"})
    EXPECT_NE(line.find("cannot write " + dir_.file(file) + " ("), std::string::npos) << file << ": " << line;
  for (const char* folder : {"r_4.csv", ".r.results"})
    EXPECT_NE(line.find("cannot put " + dir_.file(folder) + " in place: a folder of that name is there"), std::string::npos)
        << folder << ": " << line;
  EXPECT_NE(line.find("each is left as it is, and no file was changed. Move them away"), std::string::npos) << line;
  EXPECT_TRUE(folder_files(dir_.path()) == before);

  // Results copied without their record (a copy of the visible files): every
  // one of the 14 named at once.
  clear();
  ASSERT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
  fs::remove(dir_.path() / ".r.results");
  const Outcome copied = vorsk({path, "--quiet", "--csv"}, l);
  EXPECT_EQ(copied.status, 3) << copied.output;
  const std::string all = refusal(copied);
  size_t named = 0;
  for (size_t at = all.find("cannot write "); at != std::string::npos; at = all.find("cannot write ", at + 1)) ++named;
  EXPECT_EQ(named, 14u) << all;

  // A record that cannot be read, named as the cause.
  write_file(dir_.path() / ".r.results", "not a record\n");
  const Outcome unread = vorsk({path, "--quiet", "--csv"}, l);
  EXPECT_EQ(unread.status, 3) << unread.output;
  EXPECT_NE(refusal(unread).find("the file at that name was not written by this program as far as it can tell: its "
                                 "record .r.results is not a record of this program"),
            std::string::npos)
      << unread.output;
}

// A record that is none (other text, as long as the record of tens of
// thousands of results; a record whose entries turn to other text) or is
// larger than any record the program writes is still refused: every file in
// the way is named, and the record named once as the cause.
TEST_F(CommitSteps, ARecordThatCannotBeReadIsNamedOnceAsTheCause) {
  const std::string path = dir_.file("r.toml");
  input("r.toml", r_event(true, "1.0", "[21, 11, 1]"));  // six records
  ASSERT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
  const fs::path record = dir_.path() / ".r.results";
  const std::string whole = at(".r.results");
  // The results, the record aside (it may be larger than a disk).
  const auto others = [&] {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path() != record) files[entry.path().filename().string()] = text_of(entry.path());
    return files;
  };
  const struct {
    const char* name;
    std::function<void()> make;
    std::string cause;
  } cases[] = {
      {"other text of 20 MB", [&] { write_file(record, std::string(20 << 20, 'x')); }, "is not a record of this program"},
      {"a record whose entries turn to other text",
       [&] { write_file(record, whole + std::string(20 << 20, '\0')); }, "is not a record of this program"},
      {"larger than any record the program writes",
       [&] {
         write_file(record, whole);
         fs::resize_file(record, vorsk::run::largest_record("r") + 1);
       },
       "is larger than any journal or record this program writes (" +
           std::to_string(vorsk::run::largest_record("r") + 1) + " bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const Files before = others();
    Launch l;
    l.file_size = 0;
    const Outcome o = vorsk({path, "--quiet", "--csv"}, l);
    EXPECT_EQ(o.status, 3) << o.output.substr(0, 2000);
    const std::vector<std::string> errors = lines_with(o.output, "vorsk-run: ");
    ASSERT_EQ(errors.size(), 1u) << o.output.substr(0, 2000);
    const auto count = [&](const std::string& part) {
      size_t n = 0;
      for (size_t at = errors[0].find(part); at != std::string::npos; at = errors[0].find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("cannot write "), 14u) << errors[0];
    EXPECT_EQ(count("its record .r.results "), 1u) << errors[0];
    EXPECT_EQ(count(c.cause), 1u) << errors[0];
    EXPECT_TRUE(others() == before);
  }
}

// A journal that is not read (here emptied) keeps its run's backups, under
// names that carry its process id. Process ids repeat (a container whose
// entry point is the program runs as process 1 each time): a later run of
// the same process id takes other names for its own commit, so that a
// folder holding a whole set of results is replaced as ever, on every run.
// The warning says how to put the kept files back: done as it says, the
// earlier results are back. Each killed run stops at a named step of its
// commit.
TEST_F(CommitSteps, ABackupNameLeftByAnUnreadJournalNeverBlocksACommit) {
  const std::string path = dir_.file("r.toml");
  // The names of the unread journal and its backups given the process id of
  // the run about to start: that of the killed run repeated.
  std::string tag;
  const auto repeat = [&](pid_t pid) {
    const std::string now = std::to_string(pid);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name == ".r." + tag + ".commit")
        fs::rename(entry.path(), dir_.path() / (".r." + now + ".commit"));
      else if (name.ends_with("." + tag + ".old"))
        fs::rename(entry.path(), dir_.path() / (name.substr(0, name.size() - tag.size() - 4) + now + ".old"));
    }
    tag = now;
  };
  const struct {
    const char* step;
    uint32_t mask;
    const char* file;
    bool whole;  // the folder holds a whole set of results after it
  } steps[] = {
      {"its journal in place", IN_MOVED_TO, ".r.*.commit", true},
      {"its first backup", IN_CREATE, ".r.afu.*.old", true},
      {"its last backup (the record's)", IN_CREATE, "..r.results.*.old", true},
      {"its first rename", IN_MOVED_TO, "r.afu", false},
      {"a rename amid the others", IN_MOVED_TO, "r_2.csv", false},
      {"its last rename", IN_MOVED_TO, ".r.results", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string("killed after ") + step.step);
    // The earlier results, a run of twice the force killed at the step, and
    // its journal emptied.
    const auto kill_and_empty = [&] {
      clear();
      input("r.toml", r_event(true));
      EXPECT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
      const Files earlier = results();
      input("r.toml", r_event(true, "2.0"));
      tag = kill_at(path, step.mask, step.file);
      write_file(dir_.path() / (".r." + tag + ".commit"), "");
      return earlier;
    };
    Launch l;
    l.args = {path, "--quiet", "--csv"};
    l.tmpdir = tmp_.path().string();
    {
      const Files earlier = kill_and_empty();
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + " of the same process id");
        const Outcome o = run_known(l, repeat);
        ASSERT_NE(o.status, 125) << "cannot be traced";
        EXPECT_NE(o.output.find("warning: the journal " + dir_.file(".r." + tag + ".commit")), std::string::npos)
            << o.output;
        EXPECT_EQ(o.output.find("is there, kept by an earlier run"), std::string::npos) << o.output;
        if (step.whole) {
          EXPECT_EQ(o.status, 0) << o.output;
        } else {
          EXPECT_EQ(o.status, 3) << o.output;
          EXPECT_NE(o.output.find("vorsk-run: cannot write "), std::string::npos) << o.output;
        }
        // Every backup of the unread journal still holds its earlier file.
        for (const auto& [name, bytes] : earlier)
          if (const fs::path backup = dir_.path() / ("." + name + "." + tag + ".old"); fs::exists(backup)) {
            EXPECT_EQ(text_of(backup), bytes) << backup;
          }
      }
    }
    {
      SCOPED_TRACE("the kept files put back as the warning says");
      const Files earlier = kill_and_empty();
      Launch failing = l;
      failing.file_size = 0;
      const Outcome o = run_known(failing, repeat);
      EXPECT_EQ(o.status, 3) << o.output;
      const std::vector<std::string> said = lines_with(o.output, "put those back by hand");
      ASSERT_EQ(said.size(), 1u) << o.output;
      const std::vector<std::string> commands = printed_commands(o.output, dir_.path().string());
      ASSERT_EQ(commands.size(), 1u) << o.output;
      // Run as printed, in the folder.
      EXPECT_EQ(run_commands(commands[0], dir_.path().string()), 0) << o.output;
      std::vector<std::string> names;
      for (const auto& [name, bytes] : results()) names.push_back(name);
      EXPECT_TRUE(without_times(results()) == without_times(earlier)) << ::testing::PrintToString(names);
    }
  }
}

// An earlier result whose backup the undo can neither put back nor keep
// aside (a full disk: every link and rename of a backup fails, from the
// first to the last the undo makes) is never lost: it stays under its
// backup name, the warning names it and says what to do, and so does every
// run while the disk is full; the first run after puts it back, or keeps it
// aside where the user saved a file of their own at its name.
TEST_F(CommitSteps, AnEarlierResultTheUndoCannotPutBackIsKeptUntilItIs) {
  const std::string path = dir_.file("r.toml");
  ScratchDir logs;
  const fs::path log = logs.path() / "log";
  Launch l;
  l.args = {path, "--quiet", "--csv"};
  l.tmpdir = tmp_.path().string();
  int calls = 0;  // the links and renames of backups the undo makes, counted at the first full disk
  for (int nth = 1; nth == 1 || nth <= calls; ++nth) {
    SCOPED_TRACE("the disk full from the undo's link or rename " + std::to_string(nth));
    // The earlier results, a run killed once its own were in place, and the
    // user's note in r_1.svg.
    std::string earlier_plot;
    const std::string pid = annotated_after_kill(path, earlier_plot);
    const std::string mine = at("r_1.svg");
    input("r.toml", r_event(true));
    Files earlier;
    for (const auto& [name, bytes] : results())
      if (name.ends_with(".old")) earlier[name] = bytes;
    ASSERT_EQ(earlier.count(".r_1.svg." + pid + ".old"), 1u);
    ASSERT_EQ(earlier.at(".r_1.svg." + pid + ".old"), earlier_plot);
    // Each earlier file, found under some name of the folder.
    const auto none_lost = [&] {
      std::multiset<std::string> held;
      for (const auto& [name, bytes] : results()) held.insert(bytes);
      for (const auto& [backup, bytes] : earlier) EXPECT_TRUE(held.count(bytes) > 0) << backup << " lost";
    };
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1) + " on the full disk");
      int made = 0;
      const int status = with_full_disk(l, log, run == 0 ? nth : 1, made);
      if (status == 125) GTEST_SKIP() << "the program cannot be traced here";
      if (nth == 1 && run == 0) calls = made;
      const std::string said = text_of(log);
      EXPECT_EQ(status, 3) << said;
      none_lost();
      // Every backup left is named, with the command that puts it where it goes.
      for (const auto& [name, bytes] : results())
        if (name.ends_with(".old")) {
          EXPECT_NE(said.find("is still " + name), std::string::npos) << name << "\n" << said;
          EXPECT_TRUE(said.find("ln -- '" + name + "' '") != std::string::npos ||
                      said.find("-exec mv -- '" + name + "' {} +") != std::string::npos)
              << name << "\n" << said;
        }
    }
    const Outcome o = vorsk(l.args);
    EXPECT_EQ(o.status, 3) << o.output;
    none_lost();
    EXPECT_EQ(at("r_1.svg"), mine);
    EXPECT_EQ(at("r_1.earlier-" + pid + ".svg"), earlier_plot);
    for (const auto& [name, bytes] : results()) EXPECT_FALSE(name.ends_with(".old") || name.ends_with(".commit")) << name;
  }
  EXPECT_GE(calls, 7);  // six files put back, one kept aside
}

// A cancel (Ctrl-C) at each step of the undo of a killed run's commit ends
// the run there (exit 130) and says what that undo had changed, as the
// folder shows it: the earlier files put back and the killed run's files
// removed so far, with those left as they are, in the order of its journal;
// before its first change it says nothing of it. The journal stays whole,
// and the next run finishes the undo: it changes only what was left, and no
// earlier result is lost.
TEST_F(CommitSteps, ACancelAmidTheUndoSaysWhatItHadChanged) {
  const std::string path = dir_.file("r.toml");
  input("r.toml", r_event(true));
  ASSERT_EQ(vorsk({path, "--quiet", "--csv"}).status, 0);
  const Files earlier = results();
  // A run of twice the force on two grids (records 1 to 4) killed once its
  // results are in place, and the user's measurements at the name of its
  // last CSV file.
  input("r.toml", r_event(true, "2.0", "[20, 21]"));
  const std::string pid = kill_at(path, IN_MOVED_TO, ".r.results");
  ASSERT_FALSE(pid.empty());
  write_file(dir_.path() / "r_4.csv", "measured\n");
  const Files killed = results();
  const fs::path journal = dir_.path() / (".r." + pid + ".commit");
  const std::string journal_bytes = text_of(journal);
  const std::optional<vorsk::run::Journal> listed = vorsk::run::parse_journal(journal_bytes, "r");
  ASSERT_TRUE(listed);
  const std::vector<JournalEntry>& entries = listed->entries;
  ASSERT_EQ(entries.size(), 11u);  // 4 plots and CSV files, the function and contour outputs, the record
  // What the undo says of each name, by what it holds in the killed run's folder.
  const auto note = [&](const JournalEntry& e) {
    if (e.file == "r_4.csv") return e.file + " left as it is (not the file that run put there)";
    return e.file + (e.earlier ? " put back" : " removed");
  };
  // Kept as they are (second links) but the killed run's lock file, which
  // a second link makes another file than a lock.
  fs::remove(dir_.path() / "r.lock");
  ScratchDir logs;
  const fs::path kept = logs.path() / "killed";
  keep(kept);
  // The next runs are of the earlier event.
  input("r.toml", r_event(true));
  const std::string undone = "the commit of a run that ended while it put its results in place";
  const std::string warned = "vorsk-run: warning: a run (process " + std::string(vorsk::run::pid_of_tag(pid)) +
                             ") ended while it put the results named 'r' in place; undone: ";
  const size_t changes = entries.size() - 1;  // every name but the user's file is put back or removed
  for (size_t nth = 0; nth <= changes; ++nth) {
    SCOPED_TRACE(nth == 0 ? std::string("cancelled once the journal is opened")
                          : "cancelled after the undo's change " + std::to_string(nth));
    restore(kept);
    Launch l;
    l.args = {path, "--quiet", "--csv"};
    l.tmpdir = tmp_.path().string();
    l.out = open((logs.path() / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    l.seconds = 60;
    int status = 0;
    if (nth == 0) {
      Changes opened(dir_.path(), "", IN_OPEN, journal.filename().string());
      ASSERT_TRUE(opened.watching());
      status = signal_at_change(l, opened, 1, SIGINT);
    } else {
      // A rename or removal of a name: one step of the undo each.
      Changes changed(dir_.path(), "", IN_MOVED_TO | IN_DELETE);
      ASSERT_TRUE(changed.watching());
      status = signal_at_change(l, changed, static_cast<int>(nth), SIGINT);
    }
    const std::string said = text_of(logs.path() / "log");
    EXPECT_EQ(status, 130) << said;
    // Which names the undo changed, as the folder shows them: each earlier
    // file at its name or under its backup name, never lost.
    std::vector<bool> done(entries.size(), false);
    size_t reached = 0;  // the entries the undo came to: up to the last it changed
    for (size_t k = 0; k < entries.size(); ++k) {
      const JournalEntry& e = entries[k];
      SCOPED_TRACE(e.file);
      const fs::path backup = dir_.path() / ("." + e.file + "." + pid + ".old");
      if (e.file == "r_4.csv") {
        EXPECT_EQ(at(e.file), "measured\n");
        continue;
      }
      if (e.earlier) {
        done[k] = !fs::exists(backup);
        EXPECT_TRUE(at(e.file) == (done[k] ? earlier.at(e.file) : killed.at(e.file)));
        if (!done[k]) {
          EXPECT_TRUE(text_of(backup) == earlier.at(e.file));
        }
      } else {
        done[k] = !fs::exists(dir_.path() / e.file);
        if (!done[k]) {
          EXPECT_TRUE(at(e.file) == killed.at(e.file));
        }
      }
      if (done[k]) reached = k + 1;
    }
    // The undo goes in the journal's order and stops right after the change
    // the cancel came at.
    EXPECT_EQ(static_cast<size_t>(std::count(done.begin(), done.end(), true)), nth);
    for (size_t k = 0; k < reached; ++k)
      if (entries[k].file != "r_4.csv") {
        EXPECT_TRUE(done[k]) << entries[k].file;
      }
    std::string so_far, rest;
    for (size_t k = 0; k < entries.size(); ++k) {
      if (k < reached) so_far += (so_far.empty() ? "" : ", ") + note(entries[k]);
      // The next run says again what it leaves as it is, while the journal stays.
      if (!done[k] && reached < entries.size()) rest += (rest.empty() ? "" : ", ") + note(entries[k]);
    }
    std::vector<std::string> errors = lines_with(said, "vorsk-run: ");
    std::erase_if(errors, [](const std::string& line) { return line.starts_with("vorsk-run: warning: "); });
    ASSERT_EQ(errors.size(), 1u) << said;
    if (reached == entries.size()) {
      // Done before the cancel was heeded: the journal is gone, and the
      // message is that of a cancel after the undo.
      EXPECT_EQ(errors[0], "vorsk-run: cancelled before the evaluation; no file was changed but by the undo of " +
                               undone + " (" + so_far + ")");
      EXPECT_EQ(lines_with(said, warned), std::vector<std::string>{warned + so_far}) << said;
      EXPECT_FALSE(fs::exists(journal));
    } else {
      EXPECT_EQ(errors[0], "vorsk-run: cancelled while the files of earlier runs were put in order" +
                               (so_far.empty() ? "" : "; " + undone + " was undone in part (" + so_far + ")") +
                               "; the next run of the name finishes it");
      EXPECT_TRUE(lines_with(said, warned).empty()) << said;
      EXPECT_TRUE(text_of(journal) == journal_bytes);
    }

    const Outcome next = vorsk(l.args);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(lines_with(next.output, warned),
              rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{warned + rest})
        << next.output;
    // The earlier event's results, as the earlier run wrote them, and the
    // user's file: nothing of the killed run is left.
    Files expected = without_times(earlier);
    expected["r_4.csv"] = "measured\n";
    std::vector<std::string> names;
    for (const auto& [name, bytes] : results()) names.push_back(name);
    EXPECT_TRUE(without_times(results()) == expected) << ::testing::PrintToString(names);
  }
}

}  // namespace
