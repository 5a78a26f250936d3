// vorsk-run as process 1 of a process-id namespace of its own, as a
// container's entry point is: every run then has the same process id. The
// test starts `unshare -pf --mount-proc` (root only), which starts the
// program as that process 1 and waits for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorsk::run::test {

// The command words `words` (a program and its arguments) as run by
// unshare as process 1 (found through PATH: run it with execvpe).
std::vector<std::string> as_process_1(std::vector<std::string> words);

// Why this test cannot run vorsk-run as process 1 ("": it can): unshare
// missing, or a new process-id namespace not permitted (not root).
std::string why_not_process_1();

// The process (as the test sees it) that the process `unshare` started,
// once it runs the program `program`; waits up to 5 s for it (-1: it never
// came, or it ended). Signals go to it: unshare does not pass them on.
pid_t started_by(pid_t unshare, const std::string& program);

// The process id the process `pid` (as the test sees it) sees itself as:
// the last of its ids in the namespaces it is in (1 as process 1; 0 where
// the system does not tell).
pid_t own_pid_of(pid_t pid);

// The name of each way a test runs (true: every run as process 1), and of a
// case of a test run both ways.
inline std::string runs_way(bool as_process_1) { return as_process_1 ? "EveryRunProcess1" : "DistinctProcessIds"; }
inline std::string runs_case_name(const ::testing::TestParamInfo<bool>& p) { return runs_way(p.param); }

}  // namespace vorsk::run::test
