// The parameter query and the parameter-provider hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base.hpp"
#include "test_host.hpp"

namespace {

struct Call {
  std::string section;
  std::string keyword;
  int id;
};
// Shared by recording_hook and the tests. It is cleared before each query whose calls are checked.
std::vector<Call> calls;
int hook_word = 77;

// Records each call and answers with &hook_word, so a test can tell whether the hook's pointer
// came back.
void* recording_hook(const char* section, const char* keyword, int id) {
  calls.push_back({section, keyword, id});
  return &hook_word;
}

int ask(int id) {
  // Pre-filled with -1, so an answer the query never writes shows as -1 and not as 0.
  int answer = -1;
  qqtave(&id, &answer);
  return answer;
}

TEST(ParameterQuery, KeywordIdsAtEverySectionEdge) {
  set_parameter_hook(recording_hook);
  // Ids fall into sections by hundreds: up to 100 is Zorbin, 101 to 200 Sparse, 201 to 300 Solver,
  // 301 to 400 Iterative and 501 to 600 VarAnalysis. An id with no keyword still reaches the hook
  // with an empty keyword.
  const Call expected[] = {
      {"Zorbin", "", 0},           {"Zorbin", "Tasks", 1},         {"Zorbin", "BandwidthOption", 10},
      {"Zorbin", "PercentMemory", 11}, {"Zorbin", "", 69},         {"Zorbin", "", 100},
      {"Sparse", "PercentMemory", 101}, {"Sparse", "NoResidual", 122}, {"Sparse", "MaxWarnings", 123},
      {"Sparse", "TotalLoad", 158}, {"Sparse", "", 159},           {"Sparse", "", 200},
      {"Solver", "MaxWarnings", 201}, {"Solver", "NoCopy", 226},   {"Solver", "FloatMat", 227},
      {"Solver", "", 237},          {"Solver", "", 300},           {"Iterative", "FloatMat", 301},
      {"Iterative", "Mode", 307},   {"Iterative", "DebugListing", 308}, {"Iterative", "", 311},
      {"Iterative", "", 400},       {"VarAnalysis", "DebugListing", 501}, {"VarAnalysis", "TotalLoad", 503},
      {"VarAnalysis", "", 504},     {"VarAnalysis", "", 600},
  };
  for (const Call& e : expected) {
    calls.clear();
    EXPECT_EQ(ask(e.id), 0) << e.id;
    ASSERT_EQ(calls.size(), 1u) << e.id;
    EXPECT_EQ(calls[0].section, e.section) << e.id;
    EXPECT_EQ(calls[0].keyword, e.keyword) << e.id;
    EXPECT_EQ(calls[0].id, e.id);
  }
  calls.clear();
  // The 401 to 500 range, ids above 600 and negative ids answer 0 without calling the hook.
  for (int id : {401, 403, 404, 406, 409, 500, 601, 700, -1}) EXPECT_EQ(ask(id), 0) << id;
  EXPECT_TRUE(calls.empty());
  // Removing the hook restores the default for later tests.
  set_parameter_hook(nullptr);
}

TEST(ParameterQuery, HookInstallAndRemove) {
  // With no hook installed, the query returns a pointer to a zero int rather than null.
  EXPECT_EQ(*static_cast<int*>(ask_parameter_hook("Zorbin", "Tasks", 1)), 0);
  set_parameter_hook(recording_hook);
  EXPECT_EQ(ask_parameter_hook("Zorbin", "Tasks", 1), &hook_word);
  // Although the hook answers with 77, qqtave still writes 0.
  EXPECT_EQ(ask(1), 0);  // the hook's answer is not used
  set_parameter_hook(nullptr);
  EXPECT_EQ(*static_cast<int*>(ask_parameter_hook("Zorbin", "Tasks", 1)), 0);
}

TEST(ParameterQuery, SolverSettingsFromOptionFields) {
  vorsk::test::HostCapture host;
  struct Case {
    int id;
    int field;
    int value;
    int answer;
    const char* assertion;  // message reported with checking on, or null
  };
  // Ids 402, 405, 407 and 408 are read from option fields 264, 265, 267 and 266. For 402, a
  // positive value gives 1 and zero gives 0. For 405, the value 1 gives 0 and any other value
  // gives 1. For 407, the value is passed through. Negative values for 402, 407 and 408 give 0.
  const Case cases[] = {
      {402, 264, 3, 1, nullptr},
      {402, 264, 0, 0, nullptr},
      {402, 264, -2, 0, "src/vorsk/no/ind/qqtave:601: input_value >= 0\nWV Integration Method invalid"},
      {405, 265, 1, 0, nullptr},
      {405, 265, 0, 1, nullptr},
      {405, 265, 2, 1, nullptr},
      {405, 265, -1, 1, nullptr},
      {407, 267, 4096, 4096, nullptr},
      {407, 267, 0, 0, nullptr},
      {407, 267, -8, 0, "src/vorsk/no/ind/qqtave:618: input_value >= 0\nWV Hypermatrix Buffer Size invalid"},
      {408, 266, 1, 1, nullptr},
      {408, 266, -1, 0, "src/vorsk/no/ind/qqtave:626: input_value >= 0\nWV Zero Mean Correction term invalid"},
  };
  for (int level : {0, 1}) {
    host.diagnostics(level, false);
    for (const Case& c : cases) {
      host.clear();
      vorsk::test::reset_state();
      // Fields are 1-based, so field 264 is Xiopfld1[263].
      Xiopfld1[c.field - 1] = c.value;
      EXPECT_EQ(ask(c.id), c.answer) << c.id << " " << c.value;
      const auto& reported = host.lines(KORBA_CHANNEL_ASSERTION);
      // The assertion text is reported only at level 1 or above. The answer is the same at both
      // levels.
      if (level > 0 && c.assertion != nullptr) {
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], c.assertion);
      } else {
        EXPECT_TRUE(reported.empty()) << c.id << " " << c.value;
      }
    }
  }
  vorsk::test::reset_state();
}

}  // namespace
