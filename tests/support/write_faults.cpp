#include "write_faults.hpp"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace vorsk::test {

namespace {

#if defined(__x86_64__)
// Whether descriptor fd of thread tid is a file (not a pipe, socket or the
// like, which the sanitizers' runtime writes to).
bool is_file(pid_t tid, long fd) {
  char link[64];
  char target[16] = {};
  std::snprintf(link, sizeof link, "/proc/%d/fd/%ld", static_cast<int>(tid), fd);
  return ::readlink(link, target, sizeof target) > 0 && target[0] == '/';
}

// The write system calls that change a file; the descriptor is the first argument.
bool is_file_write(pid_t tid, const user_regs_struct& r) {
  switch (r.orig_rax) {
    case SYS_truncate:
      return true;
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_ftruncate:
      return static_cast<long>(r.rdi) > 2 && is_file(tid, static_cast<long>(r.rdi));  // not the standard streams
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
bool is_file_write(pid_t, const user_regs_struct&) { return false; }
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
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE));
  // The child's threads are traced too; each has its own system-call stops.
  struct Thread {
    bool entry = true;     // the next system-call stop is an entry
    bool starting = false;  // its first stop (a SIGSTOP) is still to come
    bool kill_at_exit = false;
    bool fail_at_exit = false;
  };
  std::map<pid_t, Thread> threads{{pid, Thread{}}};
  auto kill_child = [&] {
    ::kill(pid, SIGKILL);
    for (;;) {
      const pid_t tid = ::waitpid(-1, &ws, __WALL);
      if (tid < 0 || (tid == pid && (WIFEXITED(ws) || WIFSIGNALED(ws)))) break;
    }
    run.killed = true;
  };
  ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  for (;;) {
    const pid_t tid = ::waitpid(-1, &ws, __WALL);
    if (tid < 0) break;
    if (WIFEXITED(ws) || WIFSIGNALED(ws)) {
      if (tid == pid) {
        if (WIFEXITED(ws)) run.status = WEXITSTATUS(ws);
        break;
      }
      threads.erase(tid);
      continue;
    }
    if (!WIFSTOPPED(ws)) continue;
    const auto [at_thread, fresh] = threads.try_emplace(tid);
    Thread& thread = at_thread->second;
    int signal = 0;
    if ((ws >> 16) == PTRACE_EVENT_CLONE) {
      unsigned long born = 0;
      ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &born);
      const auto [at_born, added] = threads.try_emplace(static_cast<pid_t>(born));
      if (added) at_born->second.starting = true;
    } else if (WSTOPSIG(ws) == SIGSTOP && (fresh || thread.starting)) {
      thread.starting = false;  // a new thread's first stop
    } else if (WSTOPSIG(ws) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(ws);  // delivered on resuming
    } else {
      user_regs_struct regs{};
      ::ptrace(PTRACE_GETREGS, tid, nullptr, &regs);
      if (thread.entry) {
        thread.entry = false;
        if (is_file_write(tid, regs) && ++run.writes == at && fault != WriteFault::kNone) {
          if (fault == WriteFault::kKill) {
            kill_child();
            return run;
          }
          if (fault == WriteFault::kTear) {
            tear(regs);
            thread.kill_at_exit = true;
          } else {
            regs.orig_rax = static_cast<unsigned long long>(-1);  // skipped
            thread.fail_at_exit = true;
          }
          ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
        }
      } else {
        thread.entry = true;
        if (thread.kill_at_exit) {
          kill_child();
          return run;
        }
        if (thread.fail_at_exit) {
          thread.fail_at_exit = false;
          regs.rax = static_cast<unsigned long long>(-ENOSPC);
          ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
        }
      }
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
#endif
  return run;
}

}  // namespace vorsk::test
