// vorsk-run run traced (ptrace), every thread stopped by the system (a
// seccomp filter) at the system calls a test notes: the calls it makes that
// name a file, each noted with the file, its path resolved; at a call the
// test chooses, the call made to fail without being made, or a signal sent
// to the program before it or once it returned.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "process_1.hpp"

namespace vorsk::run::test {

// A system call of the traced program that names a file.
struct Call {
  std::string name;            // "fsync", "fdatasync", "syncfs", "sync", "link", "rename", "unlink", "open", "read folder", "write"
  std::filesystem::path path;  // the file it names (a descriptor's file), resolved
  std::filesystem::path to;    // a link's or rename's new name
  long flags = 0;              // an open's flags
  int fd = -1;                 // a write's descriptor
};

// What the tracer does at a call: lets it be made, makes it fail with the
// errno `number` (the call not made), or sends the signal `number` before
// the call or once it returned. After a signal it lets every call be.
struct Act {
  enum class What { Go, Fail, SignalBefore, SignalAfter };
  What what = What::Go;
  int number = 0;
  static Act go() { return {}; }
  static Act fail(int error) { return {What::Fail, error}; }
  static Act before(int signal) { return {What::SignalBefore, signal}; }
  static Act after(int signal) { return {What::SignalAfter, signal}; }
};

// A traced run of vorsk-run: its exit status (128 + the signal that ended
// it; 125 where it cannot be traced so), the calls it made before the
// signal (those made to fail among them), the one at which it was sent and
// those after it, what it said, and whether the signal was sent.
struct Traced {
  int status = -1;
  std::vector<Call> calls;
  std::string output;
  pid_t pid = 0;      // the program's process id (as the test sees it)
  pid_t own_pid = 0;  // and as the program sees it (1 as process 1)
  bool signalled = false;
  std::optional<Call> at_signal;
  std::vector<Call> after_signal;
};

// The system calls that name a file: those that put files on disk, name,
// rename or remove them, open or read them, and write them.
inline const std::vector<long> kSyncs = {SYS_fsync, SYS_fdatasync, SYS_syncfs, SYS_sync};
inline const std::vector<long> kLinks = {
    SYS_linkat,
#ifdef SYS_link
    SYS_link,
#endif
};
inline const std::vector<long> kNames = {
    SYS_renameat, SYS_renameat2, SYS_unlinkat,
#ifdef SYS_rename
    SYS_rename,
#endif
#ifdef SYS_unlink
    SYS_unlink,
#endif
};
inline const std::vector<long> kOpens = {
    SYS_openat, SYS_getdents64,
#ifdef SYS_open
    SYS_open,
#endif
};
inline const std::vector<long> kWrites = {SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, SYS_pwritev2};

std::vector<long> calls_of(std::initializer_list<const std::vector<long>*> sets);

// Runs vorsk-run with `args` (TMPDIR `tmpdir`), stopped at the calls
// `noted` alone, asking `act` at each (of the process `pid`) what to do.
// What it says goes to a file beside `tmpdir` while it runs. With
// `as_process_1`, the program is process 1 of a process-id namespace of its
// own (as_process_1 of process_1.hpp).
Traced trace(const std::vector<std::string>& args, const std::filesystem::path& tmpdir, const std::vector<long>& noted,
             const std::function<Act(const Call&, pid_t pid)>& act = {}, bool as_process_1 = false);

// The tag in a name that a run of output name `name` makes in its folder
// (its journal, a temporary, a backup), or the tag of a journal's
// temporary; "" for any other name.
std::string tag_in(const std::filesystem::path& file, const std::string& name);

}  // namespace vorsk::run::test
