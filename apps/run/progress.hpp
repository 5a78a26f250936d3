// The progress of a run: takes the library's progress callbacks and the
// run's own steps after the evaluation; gives a bar on a terminal (lines of
// tenths elsewhere), the last step the library named, and the cancel that
// an interrupt sets.
#pragma once

#include <atomic>
#include <string>

#include "vorsk/vorsk.h"

namespace vorsk::run {

// One step's progress on standard error, as every step of a run is shown:
// on a terminal a bar drawn again in place, elsewhere a line "progress  NN%
// <step>" at each tenth; nothing when quiet.
class ProgressLine {
 public:
  explicit ProgressLine(bool quiet);
  // `done` (0 to 1) of the step named `step`; `last` ends the step (the
  // bar's line ended; the line shown whatever its tenth).
  void show(double done, const std::string& step, bool last);
  // A new step: its first line shown whatever tenth it starts at.
  void restart() { last_tenth_ = -1; }
  // Ends a bar's line that a step left open (a step cut short).
  void close();

 private:
  bool quiet_;
  bool terminal_;
  bool open_ = false;  // a bar drawn and its line not ended
  int last_tenth_ = -1;
};

// Progress of the evaluation on the terminal, fed by the progress callbacks.
class ProgressBar {
 public:
  explicit ProgressBar(bool quiet);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  static std::atomic<int> cancel;  // set by the interrupt handler
  // The last step the library named ("Calculating Modal Response..."), or "".
  const std::string& stage() const { return stage_; }
  void reset();

 private:
  static int on_begin(int, void* data, void* user);
  static int on_update(int, void* data, void* user);
  static int on_end(int, void* data, void* user);
  void draw(const TQ_SOLVE_progress_callback_data_s& p, bool last);
  ProgressLine line_;
  std::string stage_;
};

// A step of the run's own once the evaluation is done ("Writing Plots...",
// "Putting Results in Place..."), shown as the library's steps are: at 0 %
// when it starts, then as it goes, and at 100 % when it ends.
class RunStep {
 public:
  RunStep(bool quiet, std::string name);
  ~RunStep();  // a step cut short (an error) ends the bar's line
  RunStep(const RunStep&) = delete;
  RunStep& operator=(const RunStep&) = delete;
  // `done` of the step, 0 to 1.
  void show(double done);
  void end();

 private:
  ProgressLine line_;
  std::string name_;
};
}  // namespace vorsk::run
