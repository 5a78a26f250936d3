// The event-kind drivers and the unit-input drivers over recording stand-ins
// of their stages and request routines: the order of the stages per kind,
// the in/out flag, the request passes, the status choice and the listing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/control.hpp"
#include "korba/korba.h"
#include "pending_fakes.hpp"
#include "evaluation_host.hpp"
#include "store/store.hpp"
#include "test_host.hpp"

namespace {

// Calls of the store's clean-up of the working matrices and of the close.
int clean_calls = 0;
int close_calls = 0;
// Node list of an element set, when a test gives one.
std::vector<int> element_set_nodes;
// DUGNLIS hands out element_set_nodes only while this is true; otherwise it forwards to the next
// definition of DUGNLIS.
bool element_set_given = false;

}  // namespace

// Counts each call, then forwards it to the next definition of the same symbol, found with dlsym
// and RTLD_NEXT, so the store's own clean-up still runs.
extern "C" void DUHCLN(int* memory, int* status) {
  ++clean_calls;
  using Fn = void (*)(int*, int*);
  // Resolved once, on the first call, and kept in the static for all later calls.
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "DUHCLN"));
  real(memory, status);
}

// Counts each close the same way and passes memory, mode and status through unchanged.
extern "C" void DUHCLOS(int* memory, const int* mode, int* status) {
  ++close_calls;
  using Fn = void (*)(int*, const int*, int*);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "DUHCLOS"));
  real(memory, mode, status);
}

// Reports the node list of an element set. With no list given by a test it defers to the next
// definition; otherwise it answers with element_set_nodes and ignores the table, element ids and
// count.
extern "C" void DUGNLIS(OP2_ele_info_s* table, int* unused1, int* unused2, const int* element_ids, const int* count,
                        int** node_list, int* node_count, int* status) {
  if (!element_set_given) {
    using Fn = void (*)(OP2_ele_info_s*, int*, int*, const int*, const int*, int**, int*, int*);
    static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "DUGNLIS"));
    return real(table, unused1, unused2, element_ids, count, node_list, node_count, status);
  }
  *node_count = static_cast<int>(element_set_nodes.size());
  *node_list = static_cast<int*>(SM_alloc(element_set_nodes.size() * sizeof(int) + sizeof(int)));
  std::copy(element_set_nodes.begin(), element_set_nodes.end(), *node_list);
}

namespace {

namespace st = vorsk::status;
using vorsk::test::FakeCall;
using vorsk::test::PendingFakes;
using Names = std::vector<std::string>;
using Driver = void (*)(int*, int*, int*, int*, int*, int*, int*, int*);

// Words of the float store given to DSTINIT in each SetUp; ExhaustedWorkStoreForTheFunctionBlock
// asks for a pass of this many nodes so that its block cannot fit.
constexpr int kStoreWords = 40000;

// Gives every test the same start: the call log is empty, every recorded routine answers 0, a
// fresh zeroed store of kStoreWords floats is installed, and the option, header and prefix arrays
// are cleared.
class Drivers : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes.reset();
    fakes.answer_all(0);
    // The vector is filled before its pointer and size are published and DSTINIT marks it empty;
    // store_top later checks against this state that every block was given back.
    store_.assign(kStoreWords, 0.0f);
    Xdstore = store_.data();
    Xdstore_size = kStoreWords;
    DSTINIT(&Xdstore_size);
    std::fill(std::begin(Xiopfld1), std::end(Xiopfld1), 0);
    std::fill(std::begin(Xihdfld3), std::end(Xihdfld3), 0);
    std::fill(std::begin(Xafu_prefix), std::end(Xafu_prefix), '\0');
    Xcrteef = 0;
    // Starts at 1 so that FailedEefWriteKeepsNothingAndRunsNoRequest can see the driver clear it.
    Xpermevn = 1;
    Xanalmsk = 0;
    TQ_SOLVE_callback_data.cancel = 0;
    // Both counters restart at 0 in each test, so the counts checked later belong to that test
    // only.
    clean_calls = close_calls = 0;
    element_set_given = false;
    nodes_.clear();
    elements_.clear();
    Xpts_select_resp = nullptr;
    Xpts_location = nullptr;
  }
  // Detaches the store and the point pointers before the fixture's vectors and arrays go away, so
  // nothing left in the globals points into them.
  void TearDown() override {
    fakes.reset();
    Xdstore = nullptr;
    Xdstore_size = 0;
    Xpts_select_resp = nullptr;
    Xpts_location = nullptr;
    TQ_SOLVE_callback_data.cancel = 0;
    element_set_given = false;
  }

  // Writes the kind to header field 2 and to Xanalmsk together, so within a case the two never
  // disagree.
  void event(int kind) {
    Xihdfld3[1] = kind;
    Xanalmsk = kind;
  }
  // Keeps the lists in the fixture because drive passes pointers into them; the counts Xnmevlnd
  // and Xnmevlem are set from their sizes.
  void select(std::vector<int> nodes, std::vector<int> elements) {
    nodes_ = std::move(nodes);
    elements_ = std::move(elements);
    Xnmevlnd = static_cast<int>(nodes_.size());
    Xnmevlem = static_cast<int>(elements_.size());
  }
  // Calls a driver with the selected lists (null when empty), event number 0, the given type, a
  // zero, the fixture's inout flag and a status that starts at -1, so a driver that never writes
  // its status shows as -1.
  int drive(Driver driver, int type) {
    int event_number = 0, zero = 0, status = -1;
    int* nodes = nodes_.empty() ? nullptr : nodes_.data();
    int* elements = elements_.empty() ? nullptr : elements_.data();
    driver(nodes, elements, memory_, &event_number, &type, &zero, &inout, &status);
    return status;
  }
  // The calls after the stages.
  Names requests() const {
    // Drops every stage routine from the log, leaving the request creators, evaluators and
    // clean-ups in the order they were called.
    return fakes.log_without({"EVNEXCF", "EVNEXCT", "EVNEXCR", "EVNEXCS", "EVNMPFC", "EVNMODF", "EVNMDRF",
                              "EVNMODT", "EVNMODR", "EVNMODU", "EVNDDAM", "EVNSYNS"});
  }
  // Asks DSTMARK for the current top of the store; a top of 0 after a drive means every block
  // taken during it was released.
  static int store_top() {
    int mark = -1;
    DSTMARK(&mark);
    return mark;
  }
  // Counts every call of one routine in the log, including any made after a failure.
  int count(const std::string& name) const {
    return static_cast<int>(std::count(fakes.log.begin(), fakes.log.end(), name));
  }

  // Process-wide recorder of calls and answers, which is why SetUp and TearDown both reset it.
  PendingFakes& fakes = PendingFakes::get();
  // The in/out flag the driver writes; in these tests 1 goes with the modal response being kept
  // and 0 with the working matrices being cleaned up.
  int inout = 0;
  // Memory words passed through to each driver; their contents are never checked.
  int memory_[8] = {};
  std::vector<float> store_;
  std::vector<int> nodes_, elements_;
};

// Pairs a driver with its name for traces and for the expected "Error occurs in" log line.
struct NamedDriver {
  Driver run;
  const char* name;
};
const NamedDriver kF{EVNPROF, "EVNPROF"}, kT{EVNPROT, "EVNPROT"}, kR{EVNPROR, "EVNPROR"}, kS{EVNPROS, "EVNPROS"};

// ---- stages ----------------------------------------------------------------------------

TEST_F(Drivers, StagesInTheirOrderPerKind) {
  // Header field 11 carries the method and header field 56 the value named field56; stages, status
  // and inout are what the driver must leave.
  struct Case {
    NamedDriver driver;
    int kind, method, field56, type;
    Names stages;
    int status, inout;
  };
  const Names f = {"EVNEXCF", "EVNMPFC", "EVNMODF", "EVNMDRF"};
  // EVNPROF with kind 3 runs the four frequency stages and keeps the modal response, with kind 4
  // it runs nothing and is invalid, and with type 14 it runs no stage and succeeds whatever the
  // kind. For EVNPROR, method 0 picks EVNMODR, 1 and 2 pick EVNMODU and 3 runs no modal stage. For
  // EVNPROS, field 56 at 101 swaps EVNSYNS for EVNDDAM and leaves inout at 0.
  const Case cases[] = {
      {kF, 3, 0, 0, 0, f, 0, 1},
      {kF, 4, 0, 0, 0, {}, st::kInvalid, 0},
      {kF, 3, 0, 0, 14, {}, 0, 1},
      {kF, 4, 0, 0, 14, {}, 0, 1},  // type 14 reads no kind
      {kT, 1, 0, 0, 0, {"EVNEXCT"}, 0, 1},
      {kT, 7, 0, 0, 0, {"EVNEXCT"}, 0, 1},
      {kT, 2, 0, 0, 0, {"EVNEXCT", "EVNMPFC", "EVNMODT"}, 0, 1},
      {kT, 3, 0, 0, 0, {}, st::kInvalid, 0},
      {kR, 4, 0, 0, 0, {"EVNEXCR", "EVNMPFC", "EVNMODR"}, 0, 1},
      {kR, 4, 1, 0, 0, {"EVNEXCR", "EVNMPFC", "EVNMODU"}, 0, 1},
      {kR, 4, 2, 0, 0, {"EVNEXCR", "EVNMPFC", "EVNMODU"}, 0, 1},
      {kR, 4, 3, 0, 0, {"EVNEXCR", "EVNMPFC"}, 0, 1},
      {kR, 3, 0, 0, 0, {}, st::kInvalid, 0},
      {kS, 5, 0, 0, 0, {"EVNEXCS", "EVNMPFC", "EVNSYNS"}, 0, 1},
      {kS, 5, 0, 101, 0, {"EVNEXCS", "EVNMPFC", "EVNDDAM"}, 0, 0},
      {kS, 4, 0, 0, 14, {}, st::kInvalid, 0},
  };
  vorsk::test::HostCapture host;
  // Host output is captured so that the log line of each failing case can be looked for.
  host.diagnostics(1, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.driver.name << " kind " << c.kind << " method " << c.method << " field 56 "
                                    << c.field56 << " type " << c.type);
    // Only the log and counters are cleared between cases; every answer stays 0 throughout this
    // test.
    fakes.log.clear();
    host.clear();
    clean_calls = 0;
    event(c.kind);
    Xihdfld3[10] = c.method;
    Xihdfld3[55] = c.field56;
    inout = 0;
    EXPECT_EQ(drive(c.driver.run, c.type), c.status);
    EXPECT_EQ(fakes.log, c.stages);
    EXPECT_EQ(inout, c.inout);
    // EVNPROS with a kind other than 5 is the only case expected to skip the clean-up although
    // inout stays 0; the other drivers clean up even when the kind is invalid.
    const bool nothing_runs = c.driver.run == EVNPROS && c.kind != 5;
    EXPECT_EQ(clean_calls, c.inout == 0 && !nothing_runs ? 1 : 0)
        << "the working matrices go unless the modal response is kept";
    // A failing driver must also have written "Error occurs in " with its name and a newline to
    // the log channel.
    if (c.status != 0) {
      const auto& log = host.lines(KORBA_CHANNEL_LOG);
      EXPECT_NE(std::find(log.begin(), log.end(), std::string("Error occurs in ") + c.driver.name + "\n"),
                log.end());
    }
  }
}

TEST_F(Drivers, FailingStageEndsTheDriverAndKillsTheWorkingMatrices) {
  struct Case {
    NamedDriver driver;
    int kind;
    const char* stage;
    int code, status;
  };
  // A store failure in a stage is passed through unchanged. An exhausted work store, or a bad
  // dimension from EVNMPFC, becomes the out-of-memory status of the driver: frequency for EVNPROF,
  // EVNPROR and EVNPROS, duration for EVNPROT.
  const Case cases[] = {
      {kF, 3, "EVNEXCF", st::kStoreFailure, st::kStoreFailure},
      {kF, 3, "EVNMDRF", st::kWorkStoreExhausted, st::kOutOfMemoryFrequency},
      {kT, 2, "EVNMODT", st::kWorkStoreExhausted, st::kOutOfMemoryDuration},
      {kT, 2, "EVNMPFC", st::kStoreBadDimension, st::kOutOfMemoryDuration},
      {kR, 4, "EVNMODR", st::kWorkStoreExhausted, st::kOutOfMemoryFrequency},
      {kS, 5, "EVNSYNS", st::kWorkStoreExhausted, st::kOutOfMemoryFrequency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    // A full reset is needed because the failing answer of the previous case would otherwise
    // persist.
    fakes.reset();
    fakes.answer_all(0);
    fakes.answer(c.stage, c.code);
    clean_calls = 0;
    event(c.kind);
    // Option field 31 turns on a displacement contour, so with type 1 requests would follow if the
    // stages passed.
    Xiopfld1[30] = 1;
    inout = 0;
    EXPECT_EQ(drive(c.driver.run, 1), c.status);
    EXPECT_EQ(fakes.log.back(), c.stage) << "nothing runs after the failing stage";
    EXPECT_EQ(inout, 0);
    EXPECT_EQ(clean_calls, 1);
  }
}

TEST_F(Drivers, CancelAfterTheModalResponseRunsNoRequest) {
  event(3);
  select({1}, {});
  Xiopfld1[30] = 1;
  // The host's cancel flag goes up inside the last frequency stage; the driver must then create no
  // request, yet it still keeps the modal response.
  fakes.act("EVNMDRF", [](FakeCall&) {
    TQ_SOLVE_callback_data.cancel = 1;
    return 0;
  });
  EXPECT_EQ(drive(EVNPROF, 1), 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(inout, 1);
}

TEST_F(Drivers, FailedEefWriteKeepsNothingAndRunsNoRequest) {
  // No store is open, so the EEF cannot be written.
  event(3);
  select({1}, {});
  // Option field 68 is the node pass size; one selected node with type 11 reaches the EEF write.
  Xiopfld1[67] = 5;
  Xcrteef = 1;
  EXPECT_EQ(drive(EVNPROF, 11), st::kEefOutput);
  EXPECT_EQ(inout, 0);
  // On the failed write the driver clears Xpermevn and closes the store once; the later check
  // expects no separate working-matrix clean-up.
  EXPECT_EQ(Xpermevn, 0);
  EXPECT_EQ(close_calls, 1);
  EXPECT_EQ(clean_calls, 0) << "the store is closed already";
  EXPECT_TRUE(requests().empty());
}

// ---- requests per evaluation type -----------------------------------------------------

TEST_F(Drivers, RequestsPerDriverAndType) {
  // field52 is header field 52 and defaults to 1; the cases that set it to 0 test the fatigue
  // types.
  struct Case {
    NamedDriver driver;
    int type;
    Names calls;
    int status;
    int field52 = 1;
  };
  // Type 1 runs EVNCRER and one EVNERSP per selected contour (two here), type 2 runs EVNCRES and
  // an evaluator that depends on the driver, and 11, 13 and 16 run node, modal and element
  // functions. Types a driver does not take, such as 21 on EVNPROF or 31 on EVNPROR, create
  // nothing and return 0. EVNPROR type 1 and type 3 end invalid after clearing or counting down.
  // With field 52 at 0, EVNPROF type 4 and EVNPROR type 3 fail at once, while EVNPROT type 4 still
  // creates.
  const Case cases[] = {
      {kF, 1, {"EVNCRER", "EVNERSP", "EVNERSP"}, 0},
      {kT, 1, {"EVNCRER", "EVNERSP", "EVNERSP"}, 0},
      {kR, 1, {"EVNCRER", "evn_clear_request_flags"}, st::kInvalid},
      {kS, 1, {}, 0},
      {kF, 2, {"EVNCRES", "EVNESTR"}, 0},
      {kT, 2, {"EVNCRES", "EVNESTR"}, 0},
      {kR, 2, {"EVNCRES", "EVNESRR"}, 0},
      {kS, 2, {"EVNCRES", "EVNESPK"}, 0},
      {kF, 3, {"EVNCRFA"}, 0},
      {kF, 4, {}, st::kInvalid, 0},
      {kT, 4, {"EVNCRFA"}, 0, 0},
      {kT, 5, {"EVNCRFA"}, 0},
      {kF, 5, {}, 0},
      {kR, 3, {}, st::kInvalid, 0},
      {kR, 3, {"EVNCRFA", "evn_count_down_requests"}, st::kInvalid},
      {kF, 11, {"EVNCRNF", "EVNEFUN"}, 0},
      {kR, 11, {"EVNCRNF", "EVNEFUR"}, 0},
      {kT, 16, {"EVNCREF", "EVNEFUN"}, 0},
      {kR, 16, {"EVNCREF", "EVNEFUR"}, 0},
      {kF, 13, {"EVNCRMF", "EVNEFUN"}, 0},
      {kR, 13, {"EVNCRMF", "EVNEFUR"}, 0},
      {kR, 21, {"EVNCRRS", "EVNERRS", "EVNERRS"}, 0},
      {kR, 22, {"EVNCRRS", "EVNERRS", "EVNERRS"}, 0},
      {kF, 21, {}, 0},
      {kF, 31, {"EVNCRSP", "EVNEVPK", "EVNEVPK"}, 0},
      {kT, 31, {"EVNCRSP", "EVNEVPK", "EVNEVPK"}, 0},
      {kS, 31, {"EVNCRSP", "EVNERPK", "EVNERPK"}, 0},
      {kR, 31, {}, 0},
  };
  // Event kinds accepted by EVNPROF, EVNPROT, EVNPROR and EVNPROS, in that order, picked by
  // comparing the driver pointer.
  const int kinds[] = {3, 2, 4, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.driver.name << " type " << c.type << " field 52 " << c.field52);
    fakes.reset();
    fakes.answer_all(0);
    // One request of a kind per creator; one element function.
    fakes.act("EVNCRNF", vorsk::test::creates(1, 1));
    // Marks one request in count slot 5 and steps the global element index, so the element
    // evaluator has one element to run on.
    fakes.act("EVNCREF", [](FakeCall& call) {
      call.counts[4] = 1;
      ++Xifunelm;
      *call.element_count = 1;
      return 0;
    });
    fakes.act("EVNCRMF", vorsk::test::creates(11, 2));
    // Setting entries 0 and 2 makes two requests, so the random-response evaluator, and likewise
    // the peak evaluators, run twice.
    fakes.act("EVNCRRS", [](FakeCall& call) {
      call.entries[0] = call.entries[2] = 1;
      return 0;
    });
    fakes.act("EVNCRSP", [](FakeCall& call) {
      call.entries[0] = call.entries[2] = 1;
      return 0;
    });
    const int kind = kinds[c.driver.run == EVNPROF ? 0 : c.driver.run == EVNPROT ? 1 : c.driver.run == EVNPROR ? 2 : 3];
    event(kind);
    Xihdfld3[51] = c.field52;
    select({1, 2}, {11});
    Xiopfld1[30] = Xiopfld1[31] = 1;   // displacement and stress contours
    Xiopfld1[220] = Xiopfld1[222] = 1;  // peak kinds 1 and 3
    Xiopfld1[240] = Xiopfld1[242] = 1;  // random kinds 1 and 3
    // Option field 67 holds the component code; code 5 gives a single pass, as
    // PassesOfNodeAndElementFunctions shows.
    Xiopfld1[66] = 5;
    Xiopfld1[67] = Xiopfld1[68] = 10;
    EXPECT_EQ(drive(c.driver.run, c.type), c.status);
    EXPECT_EQ(requests(), c.calls);
    EXPECT_EQ(store_top(), 0) << "every block is released";
  }
}

TEST_F(Drivers, FailingCreatorOrEvaluatorCleansUpItsRequests) {
  struct Case {
    NamedDriver driver;
    int kind, type;
    const char* failing;
    const char* cleanup;
  };
  // The clean-up follows the type: contour requests (type 1) clear their flags, types 2, 3, 21 and
  // 31 count their requests down, and function requests (11, 13, 16) are released.
  const Case cases[] = {
      {kF, 3, 1, "EVNCRER", "evn_clear_request_flags"},
      {kT, 2, 1, "EVNERSP", "evn_clear_request_flags"},
      {kF, 3, 2, "EVNESTR", "evn_count_down_requests"},
      {kR, 4, 2, "EVNCRES", "evn_count_down_requests"},
      {kT, 2, 3, "EVNCRFA", "evn_count_down_requests"},
      {kF, 3, 11, "EVNEFUN", "evn_release_requests"},
      {kR, 4, 11, "EVNCRNF", "evn_release_requests"},
      {kF, 3, 13, "EVNCRMF", "evn_release_requests"},
      {kT, 2, 16, "EVNEFUN", "evn_release_requests"},
      {kF, 3, 31, "EVNEVPK", "evn_count_down_requests"},
      {kR, 4, 21, "EVNERRS", "evn_count_down_requests"},
      {kS, 5, 31, "EVNERPK", "evn_count_down_requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    fakes.reset();
    fakes.answer_all(0);
    fakes.answer("evn_clear_request_flags", 1);  // a clean-up never replaces the failure's code
    fakes.answer("evn_count_down_requests", 1);
    fakes.answer("evn_release_requests", 1);
    fakes.act("EVNCRNF", vorsk::test::creates(1, 1));
    fakes.act("EVNCREF", [](FakeCall& call) {
      call.counts[0] = 1;
      ++Xifunelm;
      *call.element_count = 1;
      return 0;
    });
    fakes.act("EVNCRMF", vorsk::test::creates(11, 1));
    fakes.answer(c.failing, st::kStoreFailure);
    event(c.kind);
    Xihdfld3[51] = 1;
    select({1}, {11});
    Xiopfld1[30] = Xiopfld1[220] = Xiopfld1[240] = 1;
    Xiopfld1[67] = Xiopfld1[68] = 10;
    EXPECT_EQ(drive(c.driver.run, c.type), st::kStoreFailure);
    // The failing routine must be second to last and its clean-up last, so nothing else runs
    // between or after them.
    ASSERT_GE(fakes.log.size(), 2u);
    EXPECT_EQ(fakes.log[fakes.log.size() - 2], c.failing);
    EXPECT_EQ(fakes.log.back(), c.cleanup);
    EXPECT_EQ(store_top(), 0) << "every block is released";
  }
}

TEST_F(Drivers, ModalFunctionsNeedAModalResponse) {
  struct Case {
    NamedDriver driver;
    int kind;
    bool created;
  };
  // Type 13 needs a modal response: EVNPROT with kind 1 fails with kNoActiveModes before EVNCRMF,
  // while kinds 2, 3 and 4 on their drivers create once.
  const Case cases[] = {{kT, 1, false}, {kT, 2, true}, {kF, 3, true}, {kR, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.driver.name << " kind " << c.kind);
    // Answers and actions persist across these cases; only the log is cleared.
    fakes.log.clear();
    fakes.act("EVNCRMF", vorsk::test::creates(11, 1));
    event(c.kind);
    EXPECT_EQ(drive(c.driver.run, 13), c.created ? 0 : st::kNoActiveModes);
    EXPECT_EQ(count("EVNCRMF"), c.created ? 1 : 0);
  }
}

// ---- status choice and out of memory ----------------------------------------------------

TEST_F(Drivers, StatusChoiceAndOutOfMemoryHints) {
  struct Case {
    NamedDriver driver;
    int kind, type;
    const char* failing;  // answers 3081 (null: nothing fails)
    std::vector<int> nodes, elements;
    int peak_field;  // option field of the one selected peak or contour kind
    int status;
  };
  // With nothing failing, the status names the empty side: EVNPROF type 11 with one node and no
  // functions gives kNoValidNodes. Peak field 221 and random field 241 count as node kinds, 223,
  // 224 and 243 as element kinds, and EVNPROS with field 225 succeeds. With a routine answering
  // kWorkStoreExhausted, the status names nodes, elements or modes and frequency or duration from
  // driver and type; contours give a points code chosen by the selected field, fatigue keeps the
  // plain code, and a failing stage gives the plain frequency code.
  const Case cases[] = {
      // nothing evaluated
      {kF, 3, 11, nullptr, {1}, {}, 0, st::kNoValidNodes},
      {kF, 3, 16, nullptr, {}, {11}, 0, st::kNoValidElements},
      {kT, 2, 2, nullptr, {1}, {}, 0, st::kNoValidElements},
      {kF, 3, 31, nullptr, {}, {11}, 221, st::kNoValidNodes},
      {kF, 3, 31, nullptr, {1}, {}, 223, st::kNoValidElements},
      {kR, 4, 21, nullptr, {}, {11}, 241, st::kNoValidNodes},
      {kS, 5, 31, nullptr, {1}, {11}, 225, 0},
      // out of memory
      {kT, 2, 11, "EVNCRNF", {1}, {}, 0, st::kOutOfMemoryNodesDuration},
      {kF, 3, 11, "EVNCRNF", {1}, {}, 0, st::kOutOfMemoryNodesFrequency},
      {kR, 4, 11, "EVNEFUR", {1}, {}, 0, st::kOutOfMemoryNodesFrequency},
      {kF, 3, 16, "EVNCREF", {}, {11}, 0, st::kOutOfMemoryElementsFrequency},
      {kT, 2, 16, "EVNCREF", {}, {11}, 0, st::kOutOfMemoryElementsDuration},
      {kT, 2, 2, "EVNESTR", {}, {11}, 0, st::kOutOfMemoryElementsDuration},
      {kS, 5, 2, "EVNESPK", {}, {11}, 0, st::kOutOfMemoryElementsFrequency},
      {kF, 3, 13, "EVNCRMF", {}, {}, 0, st::kOutOfMemoryModesFrequency},
      {kT, 2, 13, "EVNCRMF", {}, {}, 0, st::kOutOfMemoryModesDuration},
      {kF, 3, 1, "EVNERSP", {1}, {}, 31, st::kOutOfMemoryNodesPoints},
      {kT, 2, 1, "EVNERSP", {1}, {11}, 32, st::kOutOfMemoryElementsPoints},
      {kT, 2, 1, "EVNCRER", {1}, {11}, 31, st::kOutOfMemoryNodesPoints},
      {kF, 3, 31, "EVNEVPK", {1}, {11}, 221, st::kOutOfMemoryNodesFrequency},
      {kT, 2, 31, "EVNEVPK", {1}, {11}, 224, st::kOutOfMemoryElementsDuration},
      {kR, 4, 22, "EVNERRS", {1}, {11}, 243, st::kOutOfMemoryElementsFrequency},
      {kF, 3, 3, "EVNCRFA", {1}, {}, 0, st::kWorkStoreExhausted},  // no hint for fatigue
      {kF, 3, 0, "EVNMODF", {1}, {}, 0, st::kOutOfMemoryFrequency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.driver.name << " type " << c.type << " "
                                    << (c.failing != nullptr ? c.failing : "-"));
    fakes.reset();
    fakes.answer_all(0);
    if (c.failing != nullptr) {
      // The creators create, so that the evaluators run.
      fakes.act("EVNCRNF", vorsk::test::creates(1, 1));
      fakes.act("EVNCREF", [](FakeCall& call) {
        call.counts[4] = 1;
        *call.element_count = ++Xifunelm;
        return 0;
      });
      fakes.act("EVNCRMF", vorsk::test::creates(11, 1));
      fakes.answer(c.failing, st::kWorkStoreExhausted);
    }
    event(c.kind);
    Xihdfld3[51] = 1;
    select(c.nodes, c.elements);
    // Every option field is cleared first, so only the one kind of the case is selected.
    std::fill(std::begin(Xiopfld1), std::end(Xiopfld1), 0);
    // Option field numbers count from 1, so field 221 is set at index 220.
    if (c.peak_field > 0) Xiopfld1[c.peak_field - 1] = 1;
    Xiopfld1[67] = Xiopfld1[68] = 10;
    EXPECT_EQ(drive(c.driver.run, c.type), c.status);
  }
}

TEST_F(Drivers, ExhaustedWorkStoreForTheFunctionBlock) {
  event(3);
  Xiopfld1[67] = kStoreWords;  // more nodes per pass than the store holds
  select(std::vector<int>(kStoreWords, 1), {});
  // A function block for a pass of 40000 nodes cannot come from a 40000-word store, so the driver
  // fails before EVNCRNF runs.
  EXPECT_EQ(drive(EVNPROF, 11), st::kOutOfMemoryNodesFrequency);
  EXPECT_EQ(count("EVNCRNF"), 0);
  // A pass size of 0 is rejected as invalid rather than looping over empty passes.
  Xiopfld1[67] = 0;
  EXPECT_EQ(drive(EVNPROF, 11), st::kInvalid) << "a pass of no nodes";
}

// ---- response contours (type 1) -------------------------------------------------------------

TEST_F(Drivers, ContoursOfTheNodesOfTheSelectedElements) {
  event(3);
  select({}, {11, 12});
  // DUGNLIS now answers with these three nodes, which become the node list of the contour request
  // for the two selected elements.
  element_set_given = true;
  element_set_nodes = {101, 102, 103};
  Xiopfld1[37] = 1;  // velocity only
  EXPECT_EQ(drive(EVNPROF, 1), 0);
  ASSERT_EQ(requests(), (Names{"EVNCRER", "EVNERSP"}));
  const FakeCall& call = fakes.calls.back();
  // Option field 38 selects the contour whose request carries kind 7.
  EXPECT_EQ(call.kind, 7);
  EXPECT_EQ(call.nodes, (std::vector<int>{101, 102, 103}));
  EXPECT_EQ(call.elements, (std::vector<int>{11, 12}));
}

TEST_F(Drivers, ContourKindsThatProduceNothingAreListed) {
  struct Case {
    std::vector<int> fields;  // selected kinds
    std::vector<int> nodes, elements;
    std::vector<int> answers;  // of EVNERSP, in the order of the selected kinds
    int status;
    Names lines;
  };
  // A kNoNodesOrElements answer lists "No valid ..." for that kind but fails the driver only when
  // every kind answers so. No kinds gives kNoValidNodesOrElements, and node or element kinds
  // without nodes or elements fail before any evaluation. A store failure stops the evaluation, is
  // listed as fatal and becomes the status.
  const Case cases[] = {
      {{}, {1}, {11}, {}, st::kNoValidNodesOrElements, {}},
      {{31, 38}, {}, {}, {}, st::kNoValidNodes, {}},
      {{31, 32}, {1}, {}, {}, st::kNoValidElements, {}},
      {{31, 39}, {1}, {}, {0, 0}, 0, {}},
      {{31, 39}, {1}, {}, {0, st::kNoNodesOrElements}, 0,
       {"No valid nodes found for Acceleration Evaluation."}},
      {{31, 39}, {1}, {}, {st::kNoNodesOrElements, st::kNoNodesOrElements}, st::kNoValidNodesOrElements,
       {"No valid nodes found for Displacement Evaluation.", "No valid nodes found for Acceleration Evaluation."}},
      {{31, 33, 37, 38}, {1}, {11}, {st::kNoNodesOrElements, 0, st::kStoreFailure}, st::kStoreFailure,
       {"No valid nodes found for Displacement Evaluation.", "No results output for Shell Resultant Evaluation.",
        "Fatal error occurs in Shell Resultant Evaluation."}},
      {{32, 34, 35}, {}, {11}, {st::kNoNodesOrElements, 0, st::kNoNodesOrElements}, 0,
       {"No valid elements found for Stress Evaluation.", "No valid elements found for Element Force Evaluation."}},
  };
  vorsk::test::HostCapture host;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kinds " << c.fields.size() << " status " << c.status);
    // Each case runs on EVNPROF with kind 3 and on EVNPROT with kind 2 and must give the same
    // status and lines on both.
    for (const NamedDriver& d : {kF, kT}) {
      fakes.reset();
      fakes.answer_all(0);
      size_t call = 0;
      const std::vector<int> answers = c.answers;
      // Returns the case's answers in turn and 0 once they run out; the counter restarts for each
      // driver.
      fakes.act("EVNERSP", [&call, answers](FakeCall&) { return call < answers.size() ? answers[call++] : 0; });
      host.clear();
      event(d.run == EVNPROF ? 3 : 2);
      select(c.nodes, c.elements);
      std::fill(std::begin(Xiopfld1), std::end(Xiopfld1), 0);
      for (const int f : c.fields) Xiopfld1[f - 1] = 1;
      EXPECT_EQ(drive(d.run, 1), c.status) << d.name;
      Names lines;
      // Each listing line ends in a newline, which is cut off before the comparison.
      for (const std::string& l : host.lines(KORBA_CHANNEL_LISTING)) lines.push_back(l.substr(0, l.size() - 1));
      EXPECT_EQ(lines, c.lines) << d.name;
      EXPECT_EQ(store_top(), 0) << "the node and element lists are released";
    }
  }
}

// ---- passes of node and element functions ---------------------------------------------------

// A creator that walks the component passes and the elements as the function
// creators do: the pass counter wraps after `passes`, and a first pass moves
// to the next element.
vorsk::test::FakeAction walking_creator(int passes, bool elements, int slot) {
  // Starting from Xifuneva 0 with passes 3 and three elements, successive calls give Xifuneva 1,
  // 2, 3, 1, 2, 3, 1 and Xifunelm 1, 1, 1, 2, 2, 2, 3; at an element index of 0 or past the last
  // element it restarts at 1 and reports Xnmevlem elements. With passes 0 the pass counter never
  // moves.
  return [=](FakeCall& call) {
    if (passes > 0) Xifuneva = Xifuneva + 1 > passes ? 1 : Xifuneva + 1;
    if (elements && Xifuneva < 2) {
      if (Xifunelm == 0 || Xifunelm >= Xnmevlem) {
        Xifunelm = 0;
        *call.element_count = Xnmevlem;
      }
      ++Xifunelm;
    }
    // slot is 1-based, so slot 1 marks counts[0].
    call.counts[slot - 1] = 1;
    return 0;
  };
}

TEST_F(Drivers, PassesOfNodeAndElementFunctions) {
  struct Case {
    int type;
    int code;                       // component code of the pass
    int stress_option, choice, every_element;  // option fields 101, 102, 103
    int passes;                     // component passes the creator walks
    int creator_calls;
    std::vector<int> element_ids;   // Xielmid at each evaluation (type 16)
  };
  // Component codes 103 and 1000101 give three and two passes, while 5 and 1000100 give one. With
  // the stress option on, choice 0 gives one pass, 1 two and 7 three. For type 16 each element
  // gets the passes of the code, so code 103 over three elements makes nine creator calls. Choice
  // 1 on elements stops after the first element, and every_element 1 gives one pass per element.
  const Case cases[] = {
      {11, 5, 0, 0, 0, 0, 1, {}},
      {11, 103, 0, 0, 0, 3, 3, {}},
      {11, 1000101, 0, 0, 0, 2, 2, {}},
      {11, 1000100, 0, 0, 0, 0, 1, {}},  // one component: one pass
      {11, 103, 1, 0, 0, 1, 1, {}},
      {11, 103, 1, 1, 0, 2, 2, {}},
      {11, 103, 1, 7, 0, 3, 3, {}},
      {16, 5, 0, 0, 0, 0, 3, {11, 12, 13}},
      {16, 103, 0, 0, 0, 3, 9, {11, 11, 11, 12, 12, 12, 13, 13, 13}},
      {16, 1000101, 0, 0, 0, 2, 6, {11, 11, 12, 12, 13, 13}},
      {16, 103, 1, 1, 0, 2, 2, {11, 11}},
      {16, 103, 1, 0, 1, 1, 3, {11, 12, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code << " options " << c.stress_option
                                    << "," << c.choice << "," << c.every_element);
    fakes.reset();
    fakes.answer_all(0);
    const bool elements = c.type == 16;
    // Stress requests mark slot 3, element functions slot 5 and node functions slot 1.
    const int slot = c.stress_option != 0 ? 3 : elements ? 5 : 1;
    fakes.act(elements ? "EVNCREF" : "EVNCRNF", walking_creator(c.passes, elements, slot));
    std::vector<int> seen;
    // Records the element id current at each evaluation, to check the order in which elements and
    // passes are walked.
    auto evaluator = [&seen](FakeCall&) {
      seen.push_back(Xielmid);
      return 0;
    };
    fakes.act("EVNEFUN", evaluator);
    fakes.act("evn_eval_stress_strain", evaluator);
    event(3);
    select({1, 2}, {11, 12, 13});
    std::fill(std::begin(Xiopfld1), std::end(Xiopfld1), 0);
    Xiopfld1[67] = Xiopfld1[68] = 10;
    Xiopfld1[100] = c.stress_option;
    Xiopfld1[101] = c.choice;
    Xiopfld1[102] = c.every_element;
    // The same code goes to option fields 65, 66, 67, 81 and 104, so any of them that the driver
    // reads for this type sees it.
    for (const int f : {65, 66, 67, 81, 104}) Xiopfld1[f - 1] = c.code;
    EXPECT_EQ(drive(EVNPROF, c.type), 0);
    EXPECT_EQ(count(elements ? "EVNCREF" : "EVNCRNF"), c.creator_calls);
    // Each creation must be followed by exactly one evaluation, by the stress evaluator when the
    // stress option is on.
    EXPECT_EQ(count(c.stress_option != 0 ? "evn_eval_stress_strain" : "EVNEFUN"), c.creator_calls);
    if (elements) {
      EXPECT_EQ(seen, c.element_ids);
    }
  }
}

TEST_F(Drivers, StalledCreatorEndsThePasses) {
  event(3);
  select({1}, {});
  Xiopfld1[66] = 105;  // five component passes that the creator never walks
  Xiopfld1[67] = 10;
  // Since this creator never moves the pass counter, the driver is expected to call it once and
  // return 0 instead of repeating the same pass.
  fakes.act("EVNCRNF", vorsk::test::creates(1, 1));
  EXPECT_EQ(drive(EVNPROF, 11), 0);
  EXPECT_EQ(count("EVNCRNF"), 1);
}

// ---- transfer functions and transmissibility --------------------------------------------------

class UnitInput : public Drivers {
 protected:
  void SetUp() override {
    Drivers::SetUp();
    event(3);
    select({1, 2}, {11});
    Xiopfld1[274] = 2;  // output quantity: a node quantity
    Xiopfld1[67] = Xiopfld1[68] = 10;
    Xiopfld1[44] = 3;
    std::strcpy(Xafu_prefix, "prefix");
    fakes.act("EVNMODF", [this](FakeCall& call) {
      // The label is read 21 characters in, past the six-character prefix, and the prefix itself
      // must be unchanged once the driver returns.
      labels.emplace_back(Xafu_prefix + 21);
      maxlun.push_back(Xmaxlun);
      selectors.push_back(call.selector);
      return 0;
    });
    fakes.act("EVNCRNFRF", vorsk::test::creates(6, 1));
    fakes.act("EVNCRNTR", vorsk::test::creates(6, 1));
  }
  // Three response frequencies give three input points; the location pair starts at -1 before the
  // driver writes to it.
  void points() {
    Xpts_select_resp = frequencies;
    Xpts_location = location;
  }
  float frequencies[3] = {5.0f, 10.0f, 20.0f};
  int location[2] = {-1, -1};
  std::vector<std::string> labels;
  std::vector<int> maxlun, selectors;
};

TEST_F(UnitInput, TransferFunctionsPerInputPoint) {
  points();
  // Starting at 1 shows that the unit-input driver resets inout to 0.
  inout = 1;
  EXPECT_EQ(drive(EVNPROF, 92), 0);
  const Names point = {"EVNMODF", "EVNMDRF", "EVNCRNFRF", "EVNEFUN"};
  // The excitation and participation stages run once, then each of the three points runs the modal
  // stage, the modal response, the creator and the evaluator.
  Names expected = {"EVNEXCFRF", "EVNMPFRF"};
  for (int p = 0; p < 3; ++p) expected.insert(expected.end(), point.begin(), point.end());
  EXPECT_EQ(fakes.log, expected);
  EXPECT_EQ(labels, (std::vector<std::string>{"Freq1,", "Freq2,", "Freq3,"}));
  // Xmaxlun is 27 while point labels are in use and 21 for a single input, as
  // SingleInputOnceWithoutLabel checks.
  EXPECT_EQ(maxlun, (std::vector<int>{27, 27, 27}));
  EXPECT_EQ(selectors, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(std::string(Xafu_prefix), "prefix");
  EXPECT_EQ(location[0], 2);
  EXPECT_EQ(inout, 0);
  EXPECT_GE(clean_calls, 1);
}

// Transmissibility repeats every stage, excitation and participation included, at each point and
// passes selector 2 where transfer functions pass 1.
TEST_F(UnitInput, TransmissibilityRunsEveryStagePerPoint) {
  points();
  EXPECT_EQ(drive(EVNPROF, 94), 0);
  const Names point = {"EVNEXCTR", "EVNMPTR", "EVNMODF", "EVNMDRF", "EVNCRNTR", "EVNEFUN"};
  Names expected;
  for (int p = 0; p < 3; ++p) expected.insert(expected.end(), point.begin(), point.end());
  EXPECT_EQ(fakes.log, expected);
  EXPECT_EQ(labels, (std::vector<std::string>{"Freq1,", "Freq2,", "Freq3,"}));
  EXPECT_EQ(selectors, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(inout, 0);
  EXPECT_GE(clean_calls, 3) << "the working matrices go after every point";
}

TEST_F(UnitInput, SingleInputOnceWithoutLabel) {
  // Types 91 and 93 run one input, with no point label, so the modal stage runs once and Xmaxlun
  // stays 21.
  for (const int type : {91, 93}) {
    SCOPED_TRACE(type);
    fakes.log.clear();
    labels.clear();
    maxlun.clear();
    EXPECT_EQ(drive(EVNPROF, type), 0);
    EXPECT_EQ(count("EVNMODF"), 1);
    EXPECT_EQ(maxlun, (std::vector<int>{21}));
    EXPECT_EQ(inout, 0);
  }
}

TEST_F(UnitInput, StatusesOfTheUnitInputDrivers) {
  struct Case {
    int type;
    bool points;
    int quantity, pass_size;  // option fields 275 and 68/69
    const char* failing;      // answers 3081
    bool creates;
    int kind;
    int status;
  };
  // Types 92 and 94 without points fail with kInvalidFunctionPoint before any stage. Quantity 4, a
  // pass size of 0 and kinds 6 and 1 are invalid. A creator that makes nothing gives kNoValidNodes
  // for quantity 2 and kNoValidElements for quantity 5, and each exhausted store maps to a
  // frequency code.
  const Case cases[] = {
      {92, false, 2, 10, nullptr, true, 3, st::kInvalidFunctionPoint},
      {94, false, 2, 10, nullptr, true, 3, st::kInvalidFunctionPoint},
      {91, false, 4, 0, nullptr, true, 3, st::kInvalid},
      {91, false, 2, 10, nullptr, false, 3, st::kNoValidNodes},
      {93, false, 5, 10, nullptr, false, 3, st::kNoValidElements},
      {91, false, 2, 10, nullptr, true, 6, st::kInvalid},
      {93, false, 2, 10, nullptr, true, 1, st::kInvalid},
      {91, false, 2, 10, "EVNMODF", true, 3, st::kOutOfMemoryFrequency},
      {93, false, 2, 10, "EVNEXCTR", true, 3, st::kOutOfMemoryFrequency},
      {91, false, 2, 10, "EVNCRNFRF", true, 3, st::kOutOfMemoryNodesFrequency},
      {94, true, 4, 10, "EVNEFUN", true, 3, st::kOutOfMemoryElementsFrequency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " quantity " << c.quantity << " "
                                    << (c.failing != nullptr ? c.failing : "-"));
    fakes.log.clear();
    if (!c.creates) {
      fakes.answer("EVNCRNFRF", 0);
      fakes.answer("EVNCRNTR", 0);
    } else {
      fakes.act("EVNCRNFRF", vorsk::test::creates(6, 1));
      fakes.act("EVNCRNTR", vorsk::test::creates(6, 1));
    }
    // Answers from an earlier case persist, so every routine that a case may fail is reset to 0
    // first.
    fakes.answer("EVNEFUN", 0);
    fakes.answer("EVNEXCTR", 0);
    fakes.answer("EVNMODF", 0);
    if (c.failing != nullptr) fakes.answer(c.failing, st::kWorkStoreExhausted);
    if (c.points) {
      points();
    } else {
      // Point selections from an earlier case are dropped unless this case asks for them.
      Xpts_select_resp = nullptr;
    }
    event(c.kind);
    Xiopfld1[274] = c.quantity;
    Xiopfld1[67] = Xiopfld1[68] = c.pass_size;
    inout = 1;
    clean_calls = 0;
    EXPECT_EQ(drive(EVNPROF, c.type), c.status);
    EXPECT_EQ(inout, 0);
    // Even a failing unit-input driver clears inout and cleans up the working matrices at least
    // once.
    EXPECT_GE(clean_calls, 1);
    if (c.status == st::kInvalidFunctionPoint) {
      EXPECT_TRUE(fakes.log.empty());
    }
  }
}

}  // namespace

// ---- through the evaluation entry -----------------------------------------------------------

namespace {

// Runs whole events through EvaluationHost, whose setup status must be 0 before each test; the
// stage and request routines are recorded as in Drivers, while the store and files belong to the
// host.
class DriversThroughTheEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.setup_status(), 0);
    fakes.reset();
    fakes.answer_all(0);
  }
  void TearDown() override { fakes.reset(); }

  // The excitation set-up opens the permanent and scratch files, as the real one does.
  void opening_excitation() {
    fakes.act("EVNEXCF", [](FakeCall& call) {
      const int mode = 0, method = 0, kind = 3;
      int keep = 0, status = 0;
      // The open's status becomes the stage's answer, so a failed open would fail the event at its
      // first stage.
      DUHOPINI(call.memory, &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &status);
      return status;
    });
  }

  PendingFakes& fakes = PendingFakes::get();
  vorsk::test::CallbackRecorder recorder;
  vorsk::test::EvaluationHost host;
};

TEST_F(DriversThroughTheEntry, FrequencyEventLeavesAnEefThatReadsBack) {
  opening_excitation();
  auto event = vorsk::test::three_mode_event(3);
  // Header field 54 is set to 7 so that it can be read back at index 53 of the EEF's third header,
  // next to kind 3 at index 1.
  event.header3(54) = 7;
  vorsk::test::EvaluationHost::Call call;
  call.create = 1;
  call.eef = host.file("frequency.eef");
  ASSERT_EQ(host.evaluate(event, call), 0);
  EXPECT_EQ(call.inout, 1);
  EXPECT_EQ(fakes.log, (Names{"EVNEXCF", "EVNMPFC", "EVNMODF", "EVNMDRF"}));
  ASSERT_TRUE(std::filesystem::exists(call.eef));

  // About a million ints of memory for reading the EEF back through EEF_read_general_inform.
  std::vector<int> memory(1 << 20, 0);
  int length = static_cast<int>(memory.size());
  int h1[41], h2[205], h3[100], h5[41], h6[41];
  float floats[50];
  std::string name = call.eef;
  ASSERT_EQ(EEF_read_general_inform(memory.data(), &length, h1, h2, h3, floats, h5, h6, name.data()), 0);
  EXPECT_EQ(h3[1], 3);
  EXPECT_EQ(h3[53], 7);
  int keep = 1;
  // The read EEF is closed again with keep set to 1.
  EXPECT_EQ(TQ_EVN_duhclos(name.data(), memory.data(), &keep), 0);
  Xmemadd = nullptr;
}

TEST_F(DriversThroughTheEntry, EefThatCannotBeWrittenIsNotLeft) {
  // Stages that open no store: the EEF write fails.
  auto event = vorsk::test::three_mode_event(3);
  vorsk::test::EvaluationHost::Call call;
  call.create = 1;
  call.evaluation_type = 11;
  call.node_ids = {1};
  call.eef = host.file("frequency.eef");
  // Option field 68 is the node pass size, so the single node reaches the EEF write, which fails.
  event.int_options[67] = 10;
  EXPECT_EQ(host.evaluate(event, call), st::kEefOutput);
  EXPECT_EQ(call.inout, 0);
  // A failed write leaves no EEF file, and no node function is created.
  EXPECT_FALSE(std::filesystem::exists(call.eef));
  EXPECT_EQ(std::count(fakes.log.begin(), fakes.log.end(), "EVNCRNF"), 0);
}

TEST_F(DriversThroughTheEntry, ExhaustedWorkStoreInAStage) {
  opening_excitation();
  // The exhausted store in EVNMODF becomes kOutOfMemoryFrequency, and nothing runs after the
  // failing stage.
  fakes.answer("EVNMODF", st::kWorkStoreExhausted);
  auto event = vorsk::test::three_mode_event(3);
  vorsk::test::EvaluationHost::Call call;
  call.evaluation_type = 11;
  call.afu = host.file("run1.afu");
  EXPECT_EQ(host.evaluate(event, call), st::kOutOfMemoryFrequency);
  EXPECT_EQ(call.inout, 0);
  EXPECT_EQ(fakes.log.back(), "EVNMODF");
}

}  // namespace

namespace {

TEST_F(Drivers, CancelDuringThePassesEndsThemWithoutAStatusChoice) {
  event(2);
  select({1}, {});
  // Component code 103 in option field 67 asks for three passes, which the walking creator
  // advances through.
  Xiopfld1[66] = 103;
  Xiopfld1[67] = 10;
  fakes.act("EVNCRNF", walking_creator(3, false, 1));
  // Reporting no functions would lead to a no-valid-nodes status if the passes ran to the end.
  fakes.act("EVNEFUN", [](FakeCall& call) {
    *call.function_count = 0;  // nothing produced, and the host cancels
    TQ_SOLVE_callback_data.cancel = 1;
    return 0;
  });
  // Status 0 and one creator call show that the cancel ends the passes before the second creation
  // and before any status is chosen; inout 1 keeps the modal response.
  EXPECT_EQ(drive(EVNPROT, 11), 0);
  EXPECT_EQ(count("EVNCRNF"), 1);
  EXPECT_EQ(inout, 1);
}

}  // namespace
