/*
 * Supplies the test host: HostCapture routes each line the library sends through KORBA into
 * per-channel lists while it lives, reset_state zeroes exported event fields and store counters,
 * ScratchDir makes and removes a per-run directory, and free_plot_records frees the function
 * writer's result.
 */
#include "test_host.hpp"

#include <unistd.h>

#include <cstring>
#include <random>

#include "grafel/grafel.h"
#include "korba/korba.h"
#include "vorsk/vorsk.h"

namespace vorsk::test {

HostCapture::HostCapture() { KORBA_set_sink(&HostCapture::sink, this); }

HostCapture::~HostCapture() {
  KORBA_set_sink(nullptr, nullptr);
  MACH__checking_level = 0;
  RDEBUG_set_flag("CAE_Ondarix", false);
}

// The channel indexes lines_ directly, so it must be below 6; sink relies on the same.
const std::vector<std::string>& HostCapture::lines(KORBA_channel_t channel) const { return lines_[channel]; }

void HostCapture::clear() {
  for (auto& channel : lines_) channel.clear();
}

void HostCapture::diagnostics(int checking_level, bool debug_flag) {
  MACH__checking_level = checking_level;
  RDEBUG_set_flag("CAE_Ondarix", debug_flag);
}

void HostCapture::sink(KORBA_channel_t channel, const char* text, void* user) {
  static_cast<HostCapture*>(user)->lines_[channel].emplace_back(text);
}

void reset_state() {
  std::memset(Xihdfld1, 0, sizeof Xihdfld1);
  std::memset(Xihdfld2, 0, sizeof Xihdfld2);
  std::memset(Xihdfld3, 0, sizeof Xihdfld3);
  std::memset(Xihdfld4, 0, sizeof Xihdfld4);
  std::memset(Xihdfld5, 0, sizeof Xihdfld5);
  std::memset(Xihdfld6, 0, sizeof Xihdfld6);
  std::memset(Xiopfld1, 0, sizeof Xiopfld1);
  std::memset(Xiopfld2, 0, sizeof Xiopfld2);
  Xnvevdef = nullptr;
  Xfvevdef = nullptr;
  Xcurevnt = 0;
  Xdstore = nullptr;
  Xdstore_size = 0;
  Xdifsto = Xmaxsto = Xcursto = 0;
}

std::optional<std::filesystem::path> shared_fixtures() {
  std::filesystem::path dir = std::filesystem::path(VORSK_SHARED_DIR) / "fixtures";
  if (std::filesystem::is_directory(dir)) return dir;
  return std::nullopt;
}

std::optional<std::string> nastran_file(const std::string& name) {
  auto dir = shared_fixtures();
  if (!dir) return std::nullopt;
  std::filesystem::path path = *dir / "nastran" / name;
  if (!std::filesystem::exists(path)) return std::nullopt;
  return path.string();
}

ScratchDir::ScratchDir() {
  std::random_device device;
  path_ = std::filesystem::temp_directory_path() /
          ("vorsk-test-" + std::to_string(::getpid()) + "-" + std::to_string(device()));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // Errors go to the code, so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void free_plot_records() {
  if (Xfunction_result == nullptr) return;
  // Frees each source's contents before the source, then the array and result; the null pointer
  // makes a second call do nothing.
  for (int i = 0; i < Xrecord_number; ++i) {
    GRAFEL_free_record_src(Xfunction_result->sources[i]);
    SM_free(Xfunction_result->sources[i]);
  }
  SM_free(Xfunction_result->sources);
  SM_free(Xfunction_result);
  Xfunction_result = nullptr;
}

}  // namespace vorsk::test
