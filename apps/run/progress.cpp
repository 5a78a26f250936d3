// The progress of a run: takes the library's progress callbacks and the
// run's own steps; gives the bar, the last step named and the cancel.
#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "korba/korba.h"

namespace vorsk::run {

ProgressLine::ProgressLine(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0) {}

void ProgressLine::show(double done, const std::string& step, bool last) {
  if (quiet_) return;
  // Clamping keeps `filled` within 0 to 30, so `width - filled` is never negative.
  done = std::clamp(done, 0.0, 1.0);
  if (terminal_) {
    const int width = 30;
    // Rounds to the nearest cell. For example, done 0.5 gives 15.5, so 15 of the 30 cells are
    // filled.
    const int filled = static_cast<int>(done * width + 0.5);
    // "\r" redraws the bar in place. "%-40.40s" pads or cuts the step name to 40 characters, so a
    // shorter name fully overwrites a longer one.
    std::fprintf(stderr, "\r[%s%s] %3d%% %-40.40s", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(), static_cast<int>(done * 100 + 0.5),
                 step.c_str());
    // close() reads this flag to end a line that is still open.
    open_ = !last;
    if (last) std::fputc('\n', stderr);
    std::fflush(stderr);
  } else {
    // For example, done 0.37 gives tenth 3. A line prints only when the tenth changes or the step
    // ends.
    const int tenth = static_cast<int>(done * 10);
    if (tenth != last_tenth_ || last) {
      std::fprintf(stderr, "progress %3d%% %s\n", static_cast<int>(done * 100 + 0.5), step.c_str());
      last_tenth_ = tenth;
    }
  }
}

void ProgressLine::close() {
  if (!open_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  open_ = false;
}

// Shared by every bar and read on each update callback.
std::atomic<int> ProgressBar::cancel{0};

ProgressBar::ProgressBar(bool quiet) : line_(quiet) {
  TQ_SOLVE_add_callback_reasons();
  // Each handler gets `this` as user data. The destructor unregisters the same three pairs.
  CALLBACK_register(TQ_SOLVE_begin_reason, &ProgressBar::on_begin, this);
  CALLBACK_register(TQ_SOLVE_update_reason, &ProgressBar::on_update, this);
  CALLBACK_register(TQ_SOLVE_end_reason, &ProgressBar::on_end, this);
}

ProgressBar::~ProgressBar() {
  CALLBACK_unregister(TQ_SOLVE_begin_reason, &ProgressBar::on_begin, this);
  CALLBACK_unregister(TQ_SOLVE_update_reason, &ProgressBar::on_update, this);
  CALLBACK_unregister(TQ_SOLVE_end_reason, &ProgressBar::on_end, this);
}

void ProgressBar::draw(const TQ_SOLVE_progress_callback_data_s& p, bool last) {
  // A total of 0 is treated as 1, so there is no division by zero. The later clamp caps done at 1.
  const int total = std::max(p.total, 1);
  const double done = static_cast<double>(p.step) / total;
  const std::string message = p.message != nullptr ? p.message : (p.title != nullptr ? p.title : "");
  // Only a message changes the stage; a title alone leaves the last named stage in place.
  if (p.message != nullptr) stage_ = p.message;
  line_.show(done, message, last);
}

void ProgressBar::reset() {
  stage_.clear();
  line_.restart();
}

int ProgressBar::on_begin(int, void* data, void* user) {
  auto* self = static_cast<ProgressBar*>(user);
  // A new evaluation's first line prints whatever tenth the last one ended on.
  self->line_.restart();
  self->draw(*static_cast<TQ_SOLVE_progress_callback_data_s*>(data), false);
  return 0;
}

int ProgressBar::on_update(int, void* data, void* user) {
  auto* p = static_cast<TQ_SOLVE_progress_callback_data_s*>(data);
  if (cancel.load() != 0) p->cancel = 1;
  static_cast<ProgressBar*>(user)->draw(*p, false);
  return 0;
}

int ProgressBar::on_end(int, void* data, void* user) {
  auto* p = static_cast<TQ_SOLVE_progress_callback_data_s*>(data);
  TQ_SOLVE_progress_callback_data_s shown = *p;
  // Shows 100% unless cancelled. It edits a copy, so the library's data is unchanged.
  if (p->cancel == 0) shown.step = shown.total;
  static_cast<ProgressBar*>(user)->draw(shown, true);
  return 0;
}

RunStep::RunStep(bool quiet, std::string name) : line_(quiet), name_(std::move(name)) { line_.show(0.0, name_, false); }

// Ends the bar's line if end() was never called.
RunStep::~RunStep() { line_.close(); }

void RunStep::show(double done) { line_.show(done, name_, false); }

void RunStep::end() { line_.show(1.0, name_, true); }

}  // namespace vorsk::run
