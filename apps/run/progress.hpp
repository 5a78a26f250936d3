// The progress of an evaluation: takes the library's progress callbacks;
// gives a bar on a terminal (lines of tenths elsewhere), the last step the
// library named, and the cancel that an interrupt sets.
#pragma once

#include <atomic>
#include <string>

#include "vorsk/vorsk.h"

namespace vorsk::run {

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
  bool quiet_;
  bool terminal_;
  int last_tenth_ = -1;
  std::string stage_;
};
}  // namespace vorsk::run
