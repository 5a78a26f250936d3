// The small test host: captures what the library writes to the host's log,
// listing window, dialogs and assertion service, and resets module-wide state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korba/korba.h"

namespace vorsk::test {

// Captures every line the host services receive while it lives; restores the
// default sink, the checking level and the debug flag when it goes.
class HostCapture {
 public:
  HostCapture();
  ~HostCapture();
  HostCapture(const HostCapture&) = delete;
  HostCapture& operator=(const HostCapture&) = delete;

  const std::vector<std::string>& lines(KORBA_channel_t channel) const;
  void clear();
  // Turns the library's diagnostics on or off (checking level and the debug flag).
  void diagnostics(int checking_level, bool debug_flag);

 private:
  static void sink(KORBA_channel_t channel, const char* text, void* user);
  std::vector<std::string> lines_[6];
};

// Clears the exported evaluation state that tests touch.
void reset_state();

// Frees the plot records the function writer made (Xfunction_result).
void free_plot_records();

// Directory of the shared fixtures, or nothing when ../shared is absent.
std::optional<std::filesystem::path> shared_fixtures();
// What a test that reads the NASTRAN fixtures says when it skips for want of them: one
// wording everywhere, so that the test command's summary counts them under one reason.
inline constexpr const char* kFixturesAbsent = "the NASTRAN fixtures (../shared/fixtures beside the clone) are absent";
// Path of a real NASTRAN file of the shared fixtures, or nothing.
std::optional<std::string> nastran_file(const std::string& name);

// A scratch directory removed with its content when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace vorsk::test
