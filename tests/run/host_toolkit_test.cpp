// The run host in this process: what the library keeps open for later
// evaluations is closed when a run ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_file.hpp"
#include "host.hpp"
#include "korba/korba.h"
#include "marnu/marnu.h"
#include "quillet/op2.hpp"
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

// ---- the modal response taken from one request by the next -----------------

// Runs an event file in this process; its outputs are named after the file.
void run_file(const std::filesystem::path& event) {
  vorsk::run::RunOptions options;
  options.out_dir = event.parent_path();
  options.quiet = true;
  const vorsk::run::Event read = vorsk::run::read_event_file(event);
  vorsk::run::OutputFiles outputs(read, options.out_dir, read.output_name);
  vorsk::run::run_event(read, options, outputs);
  outputs.commit();
}

// The abscissas and values of every record of a function file, in order.
using Values = std::pair<std::vector<double>, std::vector<double>>;
std::vector<Values> function_records(const std::filesystem::path& file) {
  std::vector<Values> out;
  int count = 0;
  if (!std::filesystem::exists(file)) return out;
  EXPECT_EQ(MRN_AFU_ask_record_count(file.c_str(), &count), 0) << file;
  for (int r = 1; r <= count; ++r) {
    double *x = nullptr, *y = nullptr;
    int n = 0, complex = 0;
    EXPECT_EQ(MRN_AFU_read_data(file.c_str(), r, -1, &x, &y, &n, &complex), 0) << file << " record " << r;
    if (x != nullptr && y != nullptr)
      out.emplace_back(std::vector<double>(x, x + n), std::vector<double>(y, y + (complex != 0 ? 2 * n : n)));
    SM_free(x);
    SM_free(y);
  }
  return out;
}

// The result blocks of an output OP2 file (contours, peaks, RMS values):
// their names and words as written, but for the title, subtitle and label of
// the identification record (the output's and the request's names).
std::vector<std::pair<std::string, std::vector<int32_t>>> result_blocks(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::vector<int32_t>>> out;
  if (!std::filesystem::exists(file)) return out;
  quillet::Container op2;
  EXPECT_EQ(op2.load(file.string()), 0) << op2.error_text();
  constexpr size_t kNumbers = 50;  // identification words before the texts
  for (const quillet::Table& t : op2.tables()) {
    if (t.name.rfind("O", 0) != 0) continue;
    std::vector<int32_t> words;
    for (size_t r = 0; r < t.records.size(); ++r) {
      const quillet::Words w = op2.words(t.records[r]);
      words.push_back(static_cast<int32_t>(w.size()));
      words.insert(words.end(), w.begin(), r == 1 ? w.begin() + static_cast<std::ptrdiff_t>(std::min(w.size(), kNumbers)) : w.end());
    }
    out.emplace_back(t.name, std::move(words));
  }
  return out;
}

// The requests of one run share the event, and each evaluation after the
// first takes the modal response the one before left in the store's file.
// The functions and contours of a run of several requests are those of each
// request run alone, byte for byte, for a frequency event and a random event
// by the mode-pair spectra (method 0) and by the unit responses (method 1).
TEST(RunHost, RequestsOfOneRunGiveWhatEachGivesAlone) {
  const std::string head = R"([model]
file = "beam.op2"

[event]
kind = "KIND"
start = 1.0
end = 400.0
intervals = 399
METHOD
[damping]
ratio = 0.02

[[force]]
grid = 21
component = 2
TABLE1
[[force]]
grid = 11
component = 3
TABLE2
)";
  auto request = [](const std::string& kind, const std::string& quantity, const std::string& selection) {
    return "[[request]]\nkind = \"" + kind + "\"\nquantity = \"" + quantity + "\"\n" + selection + "\n";
  };
  const std::string nodes = "grids = [5, 11, 21]\ncomponents = [1, 2, 3]\n";
  const std::string stresses = "elements = [101, 110]\ncomponents = [1]\n";
  struct Case {
    const char* name;
    std::string kind, method, table1, table2;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"frequency", "frequency", "", "phase = 30.0\n", "",
       {request("node_function", "displacement", nodes), request("contour", "acceleration", "grids = [5, 11, 21]\nat = [100.0, 200.0]\n"),
        request("element_function", "stress", stresses), request("node_function", "velocity", nodes)}},
      {"random method 0", "random", "random_method = 0\n", "table = [[0.0, 1.0], [400.0, 1.0]]\n",
       "table = [[0.0, 0.5], [400.0, 2.0]]\n",
       {request("node_function", "displacement", nodes), request("rms", "acceleration", nodes),
        request("element_function", "stress", stresses), request("node_function", "velocity", nodes)}},
      {"random method 1", "random", "random_method = 1\n", "table = [[0.0, 1.0], [400.0, 1.0]]\n",
       "table = [[0.0, 0.5], [400.0, 2.0]]\n",
       {request("node_function", "velocity", nodes), request("rms", "displacement", nodes),
        request("element_function", "stress", stresses)}},
  };
  vorsk::test::ScratchDir dir;
  InstalledToolkit installed(dir.path() / "installation");
  ASSERT_EQ(vorsk::run::write_sample_model(dir.file("beam.op2")), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = head;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"KIND", c.kind}, {"METHOD\n", c.method},
                                     {"TABLE1\n", c.table1}, {"TABLE2\n", c.table2}})
      text.replace(text.find(key), key.size(), value);
    std::string all = text;
    for (const std::string& r : c.requests) all += r;
    std::ofstream(dir.file("all.toml")) << all;
    ASSERT_NO_THROW(run_file(dir.file("all.toml")));
    std::vector<Values> alone_functions;
    std::vector<std::pair<std::string, std::vector<int32_t>>> alone_blocks;
    for (size_t k = 0; k < c.requests.size(); ++k) {
      const std::string name = "alone" + std::to_string(k);
      std::ofstream(dir.file(name + ".toml")) << text + c.requests[k];
      ASSERT_NO_THROW(run_file(dir.file(name + ".toml")));
      for (Values& v : function_records(dir.file(name + ".afu"))) alone_functions.push_back(std::move(v));
      for (auto& b : result_blocks(dir.file(name + ".op2"))) alone_blocks.push_back(std::move(b));
    }
    const std::vector<Values> functions = function_records(dir.file("all.afu"));
    ASSERT_GE(functions.size(), 10u);
    EXPECT_TRUE(functions == alone_functions);
    const auto blocks = result_blocks(dir.file("all.op2"));
    ASSERT_GE(blocks.size(), 1u);
    ASSERT_EQ(blocks.size(), alone_blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
      EXPECT_EQ(blocks[b].first, alone_blocks[b].first) << b;
      EXPECT_TRUE(blocks[b].second == alone_blocks[b].second) << blocks[b].first << " " << b;
    }
  }
}

}  // namespace
