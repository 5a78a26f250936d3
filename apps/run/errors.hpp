// What a run fails with: a failure of the model, the library or the output
// (RunError) and the program's exit codes; and the text of a library
// message code.
#pragma once

#include <stdexcept>
#include <string>

namespace vorsk::run {

// A failure of the model, the library or the output: the message is what the
// user reads; exit_code what the program returns.
class RunError : public std::runtime_error {
 public:
  RunError(const std::string& what, int exit_code) : std::runtime_error(what), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

enum ExitCode {
  kOk = 0,
  kBadInput = 1,
  kEvaluationFailed = 2,
  kOutputFailed = 3,
  kOutputBusy = 4,    // another run holds the lock of the output name
  kBadCommandLine = 64,
  kCancelled = 130
};

// Text of a library message code ("code N" when the library has none).
std::string message_text(int code);

}  // namespace vorsk::run
