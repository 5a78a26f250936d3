// Several requests in one run of vorsk-run: each request gives exactly what
// it gives when it is the only request of its run (its function records, its
// contours in the OP2 file, its strength values in the summary), whatever the
// requests before it selected, for node and element requests in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "csv_rows.hpp"
#include "quillet/op2.hpp"
#include "run_program.hpp"
#include "test_host.hpp"

namespace {

using vorsk::run::test::Outcome;
using vorsk::run::test::read_csv;
using vorsk::run::test::Row;
using vorsk::run::test::run;
using vorsk::test::ScratchDir;

// One result block of the contour output: its table, the words of its
// identification record that say what it holds, and its data words.
struct Block {
  std::string table;
  std::vector<int32_t> ident, data;
};

// What a run gave, request by request in the order the run wrote them.
struct Results {
  std::vector<std::vector<Row>> records;  // <name>_<k>.csv, k = 1, 2, ...
  std::vector<Block> blocks;              // result tables of <name>.op2
  std::vector<std::string> summary;       // the summary's request lines, "request[k]" cut off
};

// Table and element type (ident words 1-3), the step value (5) and the
// words per entry (10); the rest names the run (title, subcase).
std::vector<int32_t> ident_words(quillet::Words ident) {
  std::vector<int32_t> kept;
  for (const size_t w : {0u, 1u, 2u, 4u, 9u})
    if (w < ident.size()) kept.push_back(ident[w]);
  return kept;
}

// Runs the requests as one event in `folder`; the requests' summary lines
// are kept with the request number shifted by `first` - 1.
Results run_requests(const std::filesystem::path& folder, const std::string& event,
                     const std::vector<std::string>& requests, int first, int& status, std::string& output) {
  std::filesystem::create_directories(folder);
  std::string text = event;
  for (const std::string& r : requests) text += "\n[[request]]\n" + r + "\n";
  std::ofstream((folder / "e.toml").string()) << text;
  const Outcome o = run((folder / "e.toml").string() + " --quiet --csv");
  status = o.status;
  output = o.output;
  Results results;
  for (int k = 1; std::filesystem::exists(folder / ("e_" + std::to_string(k) + ".csv")); ++k)
    results.records.push_back(read_csv((folder / ("e_" + std::to_string(k) + ".csv")).string()));
  if (std::filesystem::exists(folder / "e.op2")) {
    quillet::Container op2;
    EXPECT_EQ(op2.load((folder / "e.op2").string()), 0);
    for (const quillet::Table& t : op2.tables()) {
      if (t.records.size() < 3 || !(t.name.starts_with("OES") || t.name.starts_with("OEF") || t.name.starts_with("OUG")))
        continue;
      // Records alternate identification and data after the header record.
      for (size_t r = 1; r + 1 < t.records.size(); r += 2) {
        const quillet::Words ident = op2.words(t.records[r]), data = op2.words(t.records[r + 1]);
        results.blocks.push_back({t.name, ident_words(ident), std::vector<int32_t>(data.begin(), data.end())});
      }
    }
  }
  static const std::regex line(R"(^\s*request\[(\d+)\]\s+(.*)$)");
  std::istringstream lines(o.output);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line))
      results.summary.push_back("request[" + std::to_string(std::stoi(m[1]) + first - 1) + "] " + m[2].str());
  }
  return results;
}

void expect_same_record(const std::vector<Row>& together, const std::vector<Row>& alone) {
  ASSERT_EQ(together.size(), alone.size());
  double largest = 0.0;
  for (const Row& r : alone) largest = std::max(largest, std::abs(r.value()));
  ASSERT_GT(largest, 0.0) << "a record of zeros shows nothing";
  for (size_t i = 0; i < alone.size(); ++i) {
    ASSERT_NEAR(together[i].x, alone[i].x, 1e-6 * std::abs(alone[i].x) + 1e-9);
    ASSERT_NEAR(std::abs(together[i].value() - alone[i].value()), 0.0, 1e-5 * largest) << "at " << alone[i].x;
  }
}

// Words of a block: the same word, or the same value to rounding.
void expect_same_block(const Block& together, const Block& alone) {
  EXPECT_EQ(together.table, alone.table);
  EXPECT_EQ(together.ident, alone.ident);
  ASSERT_EQ(together.data.size(), alone.data.size());
  float largest = 0.0f;
  for (const int32_t w : alone.data)
    if (std::isfinite(quillet::as_float(w))) largest = std::max(largest, std::abs(quillet::as_float(w)));
  for (size_t i = 0; i < alone.data.size(); ++i) {
    if (together.data[i] == alone.data[i]) continue;
    EXPECT_NEAR(quillet::as_float(together.data[i]), quillet::as_float(alone.data[i]), 1e-5f * largest)
        << "word " << i;
  }
}

// A run of several requests and what the same requests give run one by one.
struct MixCase {
  const char* name;
  const char* event;
  std::vector<std::string> requests;
};
void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

std::string element_function(const std::string& elements, const std::string& quantity = "stress") {
  return "kind = \"element_function\"\nquantity = \"" + quantity + "\"\nelements = " + elements + "\ncomponents = [1]";
}
std::string node_function(const std::string& grids) {
  return "kind = \"node_function\"\nquantity = \"displacement\"\ngrids = " + grids + "\ncomponents = [2]";
}
std::string strength(const std::string& elements) {
  return "kind = \"strength\"\nquantity = \"stress\"\nelements = " + elements + "\nyield = 10.0\nultimate = 20.0";
}
std::string contour(const char* kind, const std::string& elements) {
  return std::string("kind = \"") + kind + "\"\nquantity = \"stress\"\nelements = " + elements;
}

// A unit force on the solid-shell-bar model, whose elements 6 and 7 are quads
// and 8 a triangle; few points: the requests' elements are what is tested.
constexpr const char* kFrequency = R"([event]
kind = "frequency"
start = 17.8
end = 157.2
intervals = 20
[damping]
ratio = 0.02
[[force]]
grid = 13
component = 2
)";
constexpr const char* kTime = R"([event]
kind = "time"
start = 0.0
end = 0.05
intervals = 50
[damping]
ratio = 0.02
[[force]]
grid = 13
component = 2
table = [[0.0, 0.0], [0.005, 1.0], [0.01, 0.0]]
)";
constexpr const char* kRandom = R"([event]
kind = "random"
start = 17.8
end = 157.2
intervals = 20
[damping]
ratio = 0.02
[[force]]
grid = 13
component = 2
)";

class RequestMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(RequestMix, EveryRequestOfTheRunGivesWhatItGivesAlone) {
  const MixCase& c = GetParam();
  const auto fixtures = vorsk::test::shared_fixtures();
  if (!fixtures) GTEST_SKIP() << vorsk::test::kFixturesAbsent;
  const std::string event =
      "[model]\nfile = \"" + (*fixtures / "nastran/mode_solid_shell_bar.op2").string() + "\"\n" + c.event;
  ScratchDir dir;
  int status = -1;
  std::string output;
  Results together = run_requests(dir.path() / "together", event, c.requests, 1, status, output);
  EXPECT_EQ(status, 0) << output;
  Results alone;
  for (size_t k = 0; k < c.requests.size(); ++k) {
    int alone_status = -1;
    std::string alone_output;
    const Results one = run_requests(dir.path() / ("alone" + std::to_string(k + 1)), event, {c.requests[k]},
                                     static_cast<int>(k) + 1, alone_status, alone_output);
    ASSERT_EQ(alone_status, 0) << c.requests[k] << "\n" << alone_output;
    alone.records.insert(alone.records.end(), one.records.begin(), one.records.end());
    alone.blocks.insert(alone.blocks.end(), one.blocks.begin(), one.blocks.end());
    alone.summary.insert(alone.summary.end(), one.summary.begin(), one.summary.end());
  }
  // Contours and strength values that are there to be compared.
  const auto asks = [&](const char* kind) {
    return std::any_of(c.requests.begin(), c.requests.end(),
                       [&](const std::string& r) { return r.find(kind) != std::string::npos; });
  };
  EXPECT_EQ(alone.blocks.empty(), !asks("\"peak\"") && !asks("\"rms\""));
  EXPECT_EQ(alone.summary.empty(), !asks("\"strength\"") && !asks("\"peak\"") && !asks("\"rms\""));
  if (status != 0) return;
  ASSERT_EQ(together.records.size(), alone.records.size()) << output;
  for (size_t r = 0; r < alone.records.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r + 1));
    expect_same_record(together.records[r], alone.records[r]);
  }
  ASSERT_EQ(together.blocks.size(), alone.blocks.size());
  for (size_t b = 0; b < alone.blocks.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b + 1));
    expect_same_block(together.blocks[b], alone.blocks[b]);
  }
  // The summary lists the contour fields before the strength values: the
  // lines of each request, whatever their order among the others.
  std::sort(together.summary.begin(), together.summary.end());
  std::sort(alone.summary.begin(), alone.summary.end());
  EXPECT_EQ(together.summary, alone.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RequestMix,
    ::testing::Values(
        MixCase{"FrequencyOneElementThenAnother", kFrequency, {element_function("[7]"), element_function("[6]")}},
        MixCase{"FrequencyOneElementThenTwo", kFrequency, {element_function("[6]"), element_function("[7, 8]")}},
        MixCase{"FrequencyNodesAndElementsMixed",
                kFrequency,
                {node_function("[13]"), element_function("[7]"), node_function("[14]"),
                 element_function("[13, 12]", "force"), contour("peak", "[7, 8]")}},
        MixCase{"FrequencyStrengthAndPeaks", kFrequency,
                {strength("[6]"), contour("peak", "[8, 7]"), strength("[7, 8]")}},
        MixCase{"TimeFunctionsStrengthAndPeaks",
                kTime,
                {element_function("[6]"), strength("[7, 8]"), element_function("[8]"), contour("peak", "[6, 7]"),
                 node_function("[13]")}},
        MixCase{"RandomFunctionsRmsAndStrength",
                kRandom,
                {element_function("[6]"), contour("rms", "[7, 8]"), strength("[8, 6]"),
                 element_function("[7, 8]"), node_function("[13]")}}),
    [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

}  // namespace
