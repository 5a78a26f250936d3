#include "traced_run.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <sys/user.h>
#endif

#include <algorithm>
#include <climits>
#include <cstddef>
#include <system_error>
#include <utility>

#include "journal.hpp"
#include "process_1.hpp"
#include "run_program.hpp"

extern char** environ;

namespace vorsk::run::test {

namespace fs = std::filesystem;

namespace {

Call call(const char* name, fs::path path) {
  Call c;
  c.name = name;
  c.path = std::move(path);
  return c;
}

// The file a descriptor of thread `tid` holds ("" when it cannot be told).
fs::path descriptor_file(pid_t tid, long fd) {
  std::error_code error;
  const fs::path file = fs::read_symlink("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd), error);
  return error ? fs::path() : file;
}

// A string at `address` in the memory of thread `tid`.
std::string string_at(pid_t tid, unsigned long long address) {
  std::string text;
  const long page = sysconf(_SC_PAGESIZE);
  while (text.size() < PATH_MAX) {
    // Up to the end of the page: the next may not be mapped.
    char chunk[4096];
    const size_t room = static_cast<size_t>(page) - static_cast<size_t>(address % static_cast<unsigned long long>(page));
    const size_t wanted = std::min(sizeof chunk, room);
    iovec local{chunk, wanted}, remote{reinterpret_cast<void*>(address), wanted};
    const ssize_t n = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (n <= 0) break;
    const size_t end = std::find(chunk, chunk + n, '\0') - chunk;
    text.append(chunk, end);
    if (end < static_cast<size_t>(n)) break;
    address += static_cast<unsigned long long>(n);
  }
  return text;
}

// A path argument of thread `tid`, resolved against the folder `dirfd` names.
fs::path path_at(pid_t tid, long dirfd, unsigned long long address) {
  const fs::path path = string_at(tid, address);
  if (path.is_absolute()) return path.lexically_normal();
  std::error_code error;
  const fs::path base = dirfd == AT_FDCWD ? fs::read_symlink("/proc/" + std::to_string(tid) + "/cwd", error)
                                          : descriptor_file(tid, dirfd);
  return (base / path).lexically_normal();
}

// The call `nr` (arguments `a`) thread `tid` is about to make, where it names a file.
std::optional<Call> call_of(pid_t tid, long nr, const __uint64_t* a) {
  const auto fd_call = [&](const char* name) { return call(name, descriptor_file(tid, static_cast<long>(a[0]))); };
  const auto two = [&](const char* name, long from_dir, unsigned long long from, long to_dir, unsigned long long to) {
    Call c = call(name, path_at(tid, from_dir, from));
    c.to = path_at(tid, to_dir, to);
    return c;
  };
  switch (nr) {
    case SYS_fsync: return fd_call("fsync");
    case SYS_fdatasync: return fd_call("fdatasync");
    case SYS_syncfs: return fd_call("syncfs");
    case SYS_sync: return call("sync", {});
    case SYS_linkat: return two("link", static_cast<long>(a[0]), a[1], static_cast<long>(a[2]), a[3]);
    case SYS_renameat: return two("rename", static_cast<long>(a[0]), a[1], static_cast<long>(a[2]), a[3]);
    case SYS_renameat2: return two("rename", static_cast<long>(a[0]), a[1], static_cast<long>(a[2]), a[3]);
    case SYS_unlinkat: return call("unlink", path_at(tid, static_cast<long>(a[0]), a[1]));
    case SYS_openat: {
      Call c = call("open", path_at(tid, static_cast<long>(a[0]), a[1]));
      c.flags = static_cast<long>(a[2]);
      return c;
    }
    case SYS_getdents64: return fd_call("read folder");
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2: {
      Call c = fd_call("write");
      c.fd = static_cast<int>(a[0]);
      return c;
    }
#ifdef SYS_link
    case SYS_link: return two("link", AT_FDCWD, a[0], AT_FDCWD, a[1]);
#endif
#ifdef SYS_rename
    case SYS_rename: return two("rename", AT_FDCWD, a[0], AT_FDCWD, a[1]);
#endif
#ifdef SYS_unlink
    case SYS_unlink: return call("unlink", path_at(tid, AT_FDCWD, a[0]));
#endif
#ifdef SYS_open
    case SYS_open: {
      Call c = call("open", path_at(tid, AT_FDCWD, a[0]));
      c.flags = static_cast<long>(a[1]);
      return c;
    }
#endif
    default: return std::nullopt;
  }
}

// Makes the call thread `tid` is stopped at (by the filter) return -`error`
// without being made; false where that cannot be done here.
bool fail_call(pid_t tid, int error) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return false;
  regs.orig_rax = static_cast<unsigned long long>(-1);
  regs.rax = static_cast<unsigned long long>(-error);
  return ptrace(PTRACE_SETREGS, tid, nullptr, &regs) == 0;
#else
  (void)tid, (void)error;
  return false;
#endif
}

}  // namespace

std::vector<long> calls_of(std::initializer_list<const std::vector<long>*> sets) {
  std::vector<long> all;
  for (const auto* set : sets) all.insert(all.end(), set->begin(), set->end());
  return all;
}

std::string tag_in(const fs::path& file, const std::string& name) {
  const std::string f = file.filename().string();
  if (const std::string_view tag = journal_tag(f, name); !tag.empty()) return std::string(tag);
  if (const std::optional<StaleName> stale = stale_name(f, name)) return std::string(stale->tag);
  return "";
}

Traced trace(const std::vector<std::string>& args, const fs::path& tmpdir, const std::vector<long>& noted,
             const std::function<Act(const Call&, pid_t pid)>& act, bool as_process_1) {
  std::vector<std::string> words{VORSK_RUN_PROGRAM};
  if (as_process_1) words = vorsk::run::test::as_process_1(std::move(words));
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A sanitizer's leak check cannot run in a traced process: it is off there.
  std::vector<std::string> env;
  std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string variable = *e;
    if (variable.starts_with("ASAN_OPTIONS="))
      sanitizer = variable + ":detect_leaks=0";
    else if (!variable.starts_with("TMPDIR="))
      env.push_back(variable);
  }
  env.push_back(sanitizer);
  env.push_back("TMPDIR=" + tmpdir.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (long nr : noted) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  const fs::path said = tmpdir.parent_path() / (tmpdir.filename().string() + ".said");
  const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Traced t;
  const pid_t child = fork();
  if (child == 0) {
    // Traced before the filter applies: a call it stops with no tracer fails.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0 ||
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(125);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  // As process 1, the program is the process unshare starts: unshare's own
  // calls are let be.
  pid_t run = as_process_1 ? 0 : child;
  t.pid = child;
  bool& sent = t.signalled;
  bool untraceable = false;  // a call could not be made to fail here: the run is ended
  pid_t returning = 0;       // the thread whose call is to return before the signal
  int signal = 0;            // the signal sent once it returned
  for (bool started = false;;) {
    int raw = 0;
    const pid_t tid = waitpid(-1, &raw, __WALL);
    if (tid < 0) break;
    if (WIFEXITED(raw) || WIFSIGNALED(raw)) {
      // As process 1, the program's own status (unshare cannot end itself
      // by every signal that ended it).
      if (tid != (as_process_1 ? run : child)) continue;
      t.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      continue;
    }
    if (!WIFSTOPPED(raw)) continue;
    const int stop_signal = WSTOPSIG(raw);
    const int event = raw >> 16;
    int pass = 0;
    if (!started) {
      // Its own stop, before the filter and the program.
      started = true;
      ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL |
                 (as_process_1 ? PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK : 0));
    } else if (as_process_1 && tid == child && (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK)) {
      unsigned long forked = 0;
      ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &forked);
      run = static_cast<pid_t>(forked);
      t.pid = run;
    } else if (as_process_1 && tid == child && event == PTRACE_EVENT_SECCOMP) {
      // unshare's own call.
    } else if (tid == returning && stop_signal == (SIGTRAP | 0x80)) {
      // The call's entry (after the filter's stop), then its return.
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        ptrace(PTRACE_SYSCALL, tid, nullptr, 0);
        continue;
      }
      returning = 0;
      sent = true;
      kill(run, signal);
    } else if (event == PTRACE_EVENT_SECCOMP) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_SECCOMP) {
        if (t.own_pid == 0) t.own_pid = own_pid_of(run);
        if (std::optional<Call> c = call_of(tid, static_cast<long>(info.seccomp.nr), info.seccomp.args)) {
          const Act now = sent || untraceable || !act ? Act::go() : act(*c, run);
          if (sent) {
            t.after_signal.push_back(std::move(*c));
          } else if (now.what == Act::What::Go) {
            t.calls.push_back(std::move(*c));
          } else if (now.what == Act::What::Fail) {
            t.calls.push_back(std::move(*c));
            if (!fail_call(tid, now.number)) {
              untraceable = true;
              kill(run, SIGKILL);
            }
          } else if (now.what == Act::What::SignalBefore) {
            t.at_signal = std::move(*c);
            sent = true;
            kill(run, now.number);
          } else {
            // Stopped again once the call returns.
            t.at_signal = std::move(*c);
            returning = tid;
            signal = now.number;
            ptrace(PTRACE_SYSCALL, tid, nullptr, 0);
            continue;
          }
        }
      }
    } else if (event != 0 || (stop_signal == SIGSTOP && tid != child)) {
      // A new thread, its own first stop, or the exec.
    } else {
      pass = stop_signal;
    }
    ptrace(PTRACE_CONT, tid, nullptr, pass);
  }
  if (untraceable) t.status = 125;
  t.output = text_of(said.string());
  fs::remove(said);
  return t;
}

}  // namespace vorsk::run::test
