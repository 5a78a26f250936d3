// Runs a piece of code in a child process and breaks one of its file writes:
// the child is traced (every thread of it), its write system calls on files
// are counted, and the chosen one is cut off by a kill (before it, or halfway
// through it) or made to fail as on a full disk. Also: a child whose files
// may not grow past a size. For tests of what a file holds after a crash or a
// failed write.
#pragma once

#include <cstdint>
#include <functional>

namespace vorsk::test {

enum class WriteFault {
  kNone,  // the child runs to its end; the writes are only counted
  kKill,  // killed just before the chosen write
  kTear,  // the chosen write goes halfway (whole sectors), then the child is killed
  kFail,  // the chosen write fails with ENOSPC and the child goes on
};

struct ChildRun {
  int writes = 0;       // file writes the child started
  bool killed = false;  // ended by the fault
  int status = -1;      // the body's return value when it ended by itself
};

// Whether faults can be placed on this machine (the tracing needs x86-64 Linux).
bool can_break_writes();

// Runs body in a child; fault applies to its at-th file write (from 1).
// file_limit > 0 also limits the size of the files the child writes
// (RLIMIT_FSIZE, with SIGXFSZ ignored: writes past it fail with EFBIG).
ChildRun run_child(const std::function<int()>& body, WriteFault fault = WriteFault::kNone,
                   int at = 0, std::uint64_t file_limit = 0);

}  // namespace vorsk::test
