// The strength evaluators' walk over elements and nodes, on a scripted
// recovery and a capturing writer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../store/store_fixture.hpp"
#include "korba/korba.h"
#include "model/model.hpp"
#include "requests/requests.hpp"
#include "vorsk/state.h"

namespace {

namespace s = vorsk::store;
namespace st = vorsk::status;
using vorsk::requests::StrengthEvaluator;
using vorsk::requests::StrengthNode;

// Dimension 1 gives type 34 and any other dimension gives 33; nodes and corners get the same list.
// The tests expect dimension-1 elements (301) to be recovered with the reduced-tensor measure 111.
OP2_ele_info_s element(int id, int dimension, std::vector<int> nodes) {
  OP2_ele_info_s e{};
  e.id = id;
  e.type = dimension == 1 ? 34 : 33;
  e.dimension = dimension;
  e.node_count = e.corner_count = static_cast<int>(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) e.nodes[i] = e.corners[i] = nodes[i];
  return e;
}

// Two quads sharing nodes 2 and 3, element 201 with dimension 4, and beam 301. The table is
// static, so the pointer placed in Xeleinfo stays valid for the whole run.
const std::vector<OP2_ele_info_s>& elements() {
  static const std::vector<OP2_ele_info_s> table = {
      element(101, 2, {1, 2, 3, 4}), element(102, 2, {2, 3, 5, 6}), element(201, 4, {5, 6, 7}),
      element(301, 1, {7, 8}),
  };
  return table;
}

// Values of one node: yield and ultimate strength values (n each) or a code.
struct NodeScript {
  std::vector<float> yield, ultimate;
  int code = 0;
};

// Counts each progress report and sets the cancel flag on the progress data, so the evaluator
// stops at its first report.
int count_cancel(int, void* data, void* user) {
  ++*static_cast<int*>(user);
  static_cast<TQ_SOLVE_progress_callback_data_s*>(data)->cancel = 1;
  return 0;
}

class StrengthContours : public vorsk::test::OpenStore {
 protected:
  // Option 11 turns on the yield check and 27 = 3 selects per-node values, the same roles the
  // end-to-end test gives fields 11 and 27. Float fields 11 to 13 give p = 100 percent, yield 250
  // and ultimate 400.
  void SetUp() override {
    OpenStore::SetUp();
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    std::memset(Xiopfld2, 0, sizeof Xiopfld2);
    Xevalmsk = 2;
    Xnmevlem = static_cast<int>(elements().size());
    Xeleinfo = const_cast<OP2_ele_info_s*>(elements().data());
    option(11, 1);
    option(27, 3);
    option(26, 1);
    vorsk::set_float_field(Xiopfld2, 11, 100.0f);
    vorsk::set_float_field(Xiopfld2, 12, 250.0f);
    vorsk::set_float_field(Xiopfld2, 13, 400.0f);
    TQ_SOLVE_callback_data.total = 0;
    TQ_SOLVE_callback_data.cancel = 0;
    units_ = {1, 15, 8};
    Xop2flut = &units_;
  }
  // Kept as a member so that the pointer published in Xop2flut stays valid; tests reassign it to
  // change the unit systems.
  GRAFEL_op2_unit_s units_{};
  // Clears every global that points at test-owned data, so a later test sees no dangling table,
  // materials or units.
  void TearDown() override {
    Xeleinfo = nullptr;
    XpMaterialData = nullptr;
    Xop2flut = nullptr;
    TQ_SOLVE_callback_data.cancel = 0;
  }
  static void option(int k, int v) { tq_set_option_field(1, k, &v); }

  // Node values by (element, node id); a node without a script gets 0.5.
  std::map<std::pair<int, int>, NodeScript> script;
  std::vector<StrengthNode> calls;
  struct Written {
    std::vector<float> steps;
    std::vector<int> ids;
    std::vector<float> matrix;
    int rows = 0;
  };
  std::vector<Written> written;

  void put(int number, const std::vector<float>& v) { make_real(number, static_cast<int>(v.size()), 1, v); }

  // recover_node writes 1004 only while option 11 is on and 1005 only while option 12 is on, each
  // as a one-column real matrix of the node's values. The write callback copies 2005 before the
  // evaluator removes it.
  int run(std::vector<int> ids, int nreq = 1, bool accepts_nodes = true) {
    StrengthEvaluator ev;
    ev.name = "EVNTEST";
    ev.beam_measures = true;
    ev.accepts_node_selection = accepts_nodes;
    ev.work_matrices = {999, 1004, 1005};
    ev.node_matrices = {999, 1004, 1005};
    ev.recover_node = [this](const StrengthNode& node) {
      calls.push_back(node);
      auto it = script.find({node.element_id, node.node_id});
      // An unscripted node answers yield 0.5 and ultimate 0.25.
      NodeScript ns = it != script.end() ? it->second : NodeScript{{0.5f}, {0.25f}, 0};
      if (ns.code != 0) return ns.code;
      if (Xiopfld1[10] != 0) put(1004, ns.yield);
      if (Xiopfld1[11] != 0) put(1005, ns.ultimate);
      return 0;
    };
    ev.write = [this](int*, const float* steps, int step_count, int stored, const int* stored_ids) {
      Written w;
      w.steps.assign(steps, steps + step_count);
      w.ids.assign(stored_ids, stored_ids + stored);
      w.matrix = read_all<float>(2005, s::kRealSingle);
      w.rows = info(2005).rows;
      written.push_back(w);
      return 0;
    };
    // The status starts at -1, so a run that never sets it fails every expectation.
    int context = 0, event = 1, status = -1;
    std::vector<int> list(10, 0);
    list[0] = 1;
    list[1] = 2;
    vorsk::requests::evaluate_strength(ev, &context, mem(), &event, &nreq, list.data(), ids.data(),
                                       static_cast<int>(ids.size()), &status);
    // 2005 must not survive the evaluation, whether or not anything was written.
    EXPECT_FALSE(exists(2005));
    return status;
  }
  // Value of row (from 1) of column j (from 1) of the written matrix.
  float at(int row, int j) const {
    // Column-major indexing: with 42 rows, at(3, 2) reads index 44.
    const Written& w = written.at(0);
    return w.matrix.at(static_cast<size_t>((j - 1) * w.rows + row - 1));
  }
};

// With options 11 and 12 on, nreq 2 matches the two checks, giving steps 1 and 2. For k = 1 the
// yield rows pick max(0.1, 0.15) = 0.15 and the ultimate rows pick max(0.012, 0.01) = 0.012.
TEST_F(StrengthContours, BothChecksPerNode) {
  option(12, 1);
  for (int k = 0; k < 4; ++k)
    script[{101, k + 1}] = {{0.1f * k, 0.1f * k + 0.05f}, {0.01f * k + 0.002f, 0.01f * k}, 0};
  ASSERT_EQ(run({101}, 2), 0);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].steps, std::vector<float>({1.0f, 2.0f}));
  EXPECT_EQ(written[0].ids, std::vector<int>({101}));
  EXPECT_EQ(written[0].rows, 2 * 21);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    // The larger of the node's two stress points, per check.
    EXPECT_FLOAT_EQ(at(2 * k + 1, 1), 0.1f * k + 0.05f);
    EXPECT_FLOAT_EQ(at(2 * k + 2, 1), 0.01f * k + 0.002f);
  }
  EXPECT_EQ(calls.size(), 4u);
  // The third call is node 3 of element 101, and Xielmid is left at the last element walked.
  EXPECT_EQ(calls[2].node_id, 3);
  EXPECT_EQ(calls[2].node_count, 4);
  EXPECT_EQ(Xielmid, 101);
}

// With option 27 = 2 every row of an element holds the same maximum. Element 102 gets 0.9 from the
// second value of node 3, and the values are compared exactly because they are copied, not
// computed.
TEST_F(StrengthContours, ElementMaximumOverEveryNodeAndValue) {
  option(27, 2);
  // Any larger value replaces the running maximum, however small the values
  // (they scale with the load); a node's second value counts as much as its
  // first.
  script[{101, 1}] = {{2e-10f}, {}, 0};
  script[{101, 2}] = {{2.5e-10f}, {}, 0};
  script[{101, 3}] = {{1e-10f}, {}, 0};
  script[{101, 4}] = {{1e-11f}, {}, 0};
  script[{102, 2}] = {{0.1f}, {}, 0};
  script[{102, 3}] = {{0.2f, 0.9f}, {}, 0};
  script[{102, 5}] = {{0.3f}, {}, 0};
  script[{102, 6}] = {{0.4f}, {}, 0};
  ASSERT_EQ(run({101, 102}), 0);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(at(k, 1), 2.5e-10f) << k;
    EXPECT_EQ(at(k, 2), 0.9f) << k;
  }
}

// Id 0, element 201 and element 102, whose recovery fails at node 3, all leave no column, and none
// of them is listed. The 0.75 in row 2 is node 8, the second node of 301.
TEST_F(StrengthContours, SkippedElementsLeaveNoGaps) {
  // 0: no element; 201: kind word 4; 102: nothing recovered at its second node.
  script[{102, 3}] = {{}, {}, st::kNothingSolvedInternal};
  script[{301, 8}] = {{0.75f}, {}, 0};
  vorsk::test::HostCapture host;
  ASSERT_EQ(run({0, 201, 102, 301}), 0);
  EXPECT_EQ(written.at(0).ids, std::vector<int>({301}));
  EXPECT_EQ(at(2, 1), 0.75f);
  EXPECT_TRUE(host.lines(KORBA_CHANNEL_LISTING).empty());
  // Beam elements get the reduced-tensor measures.
  EXPECT_EQ(calls.back().measure, 111);
  // The first call belongs to 102, the first element actually recovered.
  EXPECT_EQ(calls.front().measure, 1);
}

// Option 23 (the material switch) with only null materials ignores all three elements before any
// recovery, and lists them in one line with the count 3.
TEST_F(StrengthContours, IgnoredElementsAreListed) {
  option(23, 1);
  option(12, 1);
  option(22, 1);
  std::vector<TQ_material_s*> none(3, nullptr);
  XpMaterialData = none.data();
  vorsk::test::HostCapture host;
  EXPECT_EQ(run({101, 102, 301}, 2), st::kNoValidElements);
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(calls.empty());
  const auto& lines = host.lines(KORBA_CHANNEL_LISTING);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Elements ignored for Strength Evaluation due to invalid material property : 3"),
            std::string::npos);
}

// The weak yield of 5e-5 Pa is 5e-11 MPa, below the 1e-10 floor, so element 101 is ignored; 250e6
// Pa is 250 MPa, which matches field 12 after the run.
TEST_F(StrengthContours, MaterialAllowablesPerElement) {
  option(23, 1);
  units_ = {2, 18, 8};  // results in MPa, materials in Pa
  TQ_material_s weak{5e-5, 0.0}, steel{250e6, 400e6};
  std::vector<TQ_material_s*> materials = {&weak, &steel, nullptr};
  XpMaterialData = materials.data();
  script[{102, 2}] = {{0.5f}, {}, 0};
  // The last element's strength status 5305 ignores it as well.
  materials[2] = &steel;
  script[{301, 7}] = {{}, {}, st::kInvalidAllowable};
  vorsk::test::HostCapture host;
  ASSERT_EQ(run({101, 102, 301}), 0);
  EXPECT_EQ(written.at(0).ids, std::vector<int>({102}));
  EXPECT_FLOAT_EQ(vorsk::float_field(Xiopfld2, 12), 250.0f);
  ASSERT_EQ(host.lines(KORBA_CHANNEL_LISTING).size(), 1u);
  EXPECT_NE(host.lines(KORBA_CHANNEL_LISTING)[0].find(": 2"), std::string::npos);

  // Results in a system without a stress unit: material values cannot be
  // brought over, and are not taken as they stand.
  units_ = {77, 77, 77};
  calls.clear();
  // An unknown unit system refuses the run before any node is recovered.
  EXPECT_EQ(run({102}), st::kNoValidMaterial);
  EXPECT_TRUE(calls.empty());
}

// Each case reruns SetUp to restore the options, and every case must end before any recovery. With
// nreq 0 the result is 0 and nothing is done. Option 12 on with nreq 1 means two checks for one
// request, which gives kInvalid.
TEST_F(StrengthContours, SetUpRefusals) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> options;
    float yield_allowable;
    int nreq;
    bool accepts_nodes;
    int status;
  };
  const Case cases[] = {
      {"material switch without materials", {{23, 1}}, 250.0f, 1, true, st::kNoValidMaterial},
      {"allowable below 1e-10", {}, 5e-11f, 1, true, st::kNoValidMaterial},
      {"checks on differ from the requests", {{12, 1}}, 250.0f, 1, true, st::kInvalid},
      {"location 4", {{27, 4}}, 250.0f, 1, true, st::kNoValidElements},
      {"location 4, random or spectrum", {{27, 4}}, 250.0f, 1, false, st::kInvalid},
      {"location 5", {{27, 5}}, 250.0f, 1, true, st::kInvalid},
      {"no request", {}, 250.0f, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    calls.clear();
    written.clear();
    for (auto [k, v] : c.options) option(k, v);
    vorsk::set_float_field(Xiopfld2, 12, c.yield_allowable);
    EXPECT_EQ(run({101}, c.nreq, c.accepts_nodes), c.status);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(written.empty());
  }
}

// kInvalid at node 2 of 101 ends the walk right away: there are two calls and no write.
TEST_F(StrengthContours, StrengthFailureIsPassedOn) {
  script[{101, 2}] = {{}, {}, st::kInvalid};
  EXPECT_EQ(run({101, 102}), st::kInvalid);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(calls.size(), 2u);  // no later node or element
}

// The cancel comes at the first progress report, before any node is recovered, yet the status
// stays 0 and nothing is written.
TEST_F(StrengthContours, CancelInTheFirstInterval) {
  TQ_SOLVE_add_callback_reasons();
  int fired = 0;
  CALLBACK_register(TQ_SOLVE_update_reason, count_cancel, &fired);
  const int status = run({101, 102});
  CALLBACK_unregister(TQ_SOLVE_update_reason, count_cancel, &fired);
  EXPECT_EQ(status, 0);
  EXPECT_GE(fired, 1);
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(calls.empty());
}

}  // namespace

namespace {

// Option 82 = 2 is refused by the spectrum entry before any element is looked at, so Xielmid stays
// at the 0 set here.
TEST_F(StrengthContours, SpectrumCoordinateChoiceCheckedFirst) {
  Xielmid = 0;
  option(82, 2);
  int context = 0, event = 1, nreq = 1, status = -1, count = 1;
  int list[10] = {1};
  const int ids[1] = {101};
  EVNESPK(&context, mem(), &event, &nreq, list, ids, &count, &status);
  EXPECT_EQ(status, st::kInvalid);
  EXPECT_EQ(Xielmid, 0);  // no element was looked at
  // Random events refuse a method field 259 other than 0 the same way.
  option(82, 0);
  option(259, 1);
  EVNESRR(&context, mem(), &event, &nreq, list, ids, &count, &status);
  EXPECT_EQ(status, st::kInvalid);
  EXPECT_EQ(Xielmid, 0);
}

}  // namespace
