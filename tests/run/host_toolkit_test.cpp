// The run host in this process: what the library keeps open for later
// evaluations is closed when a run ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "event_file.hpp"
#include "host.hpp"
#include "sample_model.hpp"
#include "test_host.hpp"
#include "vorsk/toolkit.h"

namespace {

// Sets PMRX_BASE_DIR to a folder with the toolkit's pmstructures folder for
// the test and puts the old value back (later tests run the program, which
// takes whatever is set).
class InstalledToolkit {
 public:
  explicit InstalledToolkit(const std::filesystem::path& base) {
    if (const char* old = std::getenv("PMRX_BASE_DIR")) old_ = old;
    std::filesystem::create_directories(base / "pmstructures");
    setenv("PMRX_BASE_DIR", base.c_str(), 1);
  }
  ~InstalledToolkit() {
    if (old_) {
      setenv("PMRX_BASE_DIR", old_->c_str(), 1);
    } else {
      unsetenv("PMRX_BASE_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// The peaks ask the toolkit for the grids' axes, which opens its reader of
// the model.
TEST(RunHost, ClosesTheToolkitsReaderOfTheModelWhenTheRunEnds) {
  vorsk::test::ScratchDir dir;
  InstalledToolkit installed(dir.path() / "installation");
  const std::string model = dir.file("beam.op2");
  ASSERT_EQ(vorsk::run::write_sample_model(model), 0);
  const std::string event = dir.file("tip.toml");
  std::ofstream(event) << R"([model]
file = "beam.op2"

[event]
kind = "frequency"
start = 10.0
end = 100.0
intervals = 9

[damping]
ratio = 0.02

[[force]]
grid = 21
component = 2

[[request]]
kind = "peak"
quantity = "displacement"
grids = [11, 21]
components = [2]
)";
  vorsk::run::RunOptions options;
  options.out_dir = dir.path();
  options.quiet = true;
  const vorsk::run::Event read = vorsk::run::read_event_file(event);
  vorsk::run::OutputFiles outputs(read, options.out_dir, read.output_name);
  const vorsk::run::RunResult result = vorsk::run::run_event(read, options, outputs);
  ASSERT_FALSE(result.op2.empty());
  bool open = true;
  ASSERT_EQ(TQ_ZMK_is_file_open(result.model.c_str(), &open), 0);
  EXPECT_FALSE(open);
  // Nothing holds the file mapped any more.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) EXPECT_EQ(line.find(result.model.filename().string()), std::string::npos) << line;
}

}  // namespace
