#include "write_faults.hpp"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vorsk::test {

namespace {

#if defined(__x86_64__)
// The write system calls that change a file; the descriptor is the first argument.
bool is_file_write(const user_regs_struct& r) {
  switch (r.orig_rax) {
    case SYS_truncate:
      return true;
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_ftruncate:
      return static_cast<long>(r.rdi) > 2;  // not the standard streams
    default:
      return false;
  }
}

// Cuts a plain write to the whole sectors of its first half: a write within
// one sector happens whole or not at all. Other writes are left whole.
void tear(user_regs_struct& r) {
  if (r.orig_rax == SYS_write || r.orig_rax == SYS_pwrite64) r.rdx = r.rdx / 2 / 512 * 512;
}

constexpr bool kTraceable = true;
#else
struct user_regs_struct {};
bool is_file_write(const user_regs_struct&) { return false; }
void tear(user_regs_struct&) {}
constexpr bool kTraceable = false;
#endif

[[noreturn]] void child(const std::function<int()>& body, bool traced, std::uint64_t file_limit) {
  if (file_limit > 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{file_limit, file_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (traced) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(127);
    ::raise(SIGSTOP);
  }
  int rc = 125;
  try {
    rc = body();
  } catch (...) {
  }
  ::_exit(rc & 0xff);  // no exit handlers: the parent's leak check is not the child's
}

}  // namespace

bool can_break_writes() { return kTraceable; }

ChildRun run_child(const std::function<int()>& body, WriteFault fault, int at,
                   std::uint64_t file_limit) {
  ChildRun run;
  const bool traced = kTraceable;
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) child(body, traced, file_limit);

  int ws = 0;
  if (!traced) {
    ::waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) run.status = WEXITSTATUS(ws);
    return run;
  }
#if defined(__x86_64__)
  ::waitpid(pid, &ws, 0);  // the child's own stop
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  bool entry = true;  // the next system-call stop is an entry
  bool kill_at_exit = false, fail_at_exit = false;
  int signal = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    signal = 0;
    if (::waitpid(pid, &ws, 0) < 0) break;
    if (WIFEXITED(ws)) {
      run.status = WEXITSTATUS(ws);
      break;
    }
    if (WIFSIGNALED(ws)) break;
    if (!WIFSTOPPED(ws)) continue;
    if (WSTOPSIG(ws) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(ws);  // delivered on resuming
      continue;
    }
    user_regs_struct regs{};
    ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    if (entry) {
      entry = false;
      if (!is_file_write(regs)) continue;
      if (++run.writes != at || fault == WriteFault::kNone) continue;
      if (fault == WriteFault::kKill) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &ws, 0);
        run.killed = true;
        return run;
      }
      if (fault == WriteFault::kTear) {
        tear(regs);
        kill_at_exit = true;
      } else {
        regs.orig_rax = static_cast<unsigned long long>(-1);  // skipped
        fail_at_exit = true;
      }
      ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
    } else {
      entry = true;
      if (kill_at_exit) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &ws, 0);
        run.killed = true;
        return run;
      }
      if (fail_at_exit) {
        fail_at_exit = false;
        regs.rax = static_cast<unsigned long long>(-ENOSPC);
        ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
      }
    }
  }
#endif
  return run;
}

}  // namespace vorsk::test
