// Function requests: the headers of node, element, transfer-function and
// modal functions, their abscissa, component passes, labels and failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "force_records.hpp"
#include "function_fixture.hpp"
#include "op2_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::set_float_option;
using vorsk::test::set_header3;
using vorsk::test::set_header4;
using vorsk::test::set_option;

// Fixture for the node, element and transfer-function creators. SetUp clears option fields 1 to
// 300 and sets up a frequency event of two nodes, 11 and 12. TearDown zeroes the event counts and
// the pass cursors, because these globals outlive each test.
class FunctionRequests : public vorsk::test::FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    // Clears every option field so each test sets only the fields it relies on.
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
    // A frequency event: 100 even steps over 10 .. 110.
    Xanalmsk = 3;
    set_header3(2, 3);
    set_header3(52, 1);
    set_header3(54, 100);
    set_header4(1, 10.0f);
    set_header4(2, 110.0f);
    // Xifuneva and Xifunelm are the node and element pass cursors. The creators advance them
    // between calls, as ComponentPasses shows, so each test starts them at 0.
    Xifuneva = 0;
    Xifunelm = 0;
    // The event node count matches nodes_, so the creator walks both 11 and 12.
    Xnmevlnd = static_cast<int>(nodes_.size());
    // list_ holds the offset of a 64-word block, passed by pointer to the creators.
    list_ = block(64);
  }
  void TearDown() override {
    Xnmevlnd = 0;
    Xnmevlem = 0;
    Xifuneva = 0;
    Xifunelm = 0;
    FunctionTest::TearDown();
  }
  // Runs EVNCRNF over nodes_ with context and event 0, filling counts_ and offsets_ by slot.
  // Status starts at -1 so that a call which never sets it cannot pass as 0.
  int node_functions() {
    const int context = 0, event = 0;
    int status = -1;
    EVNCRNF(nodes_.data(), &context, mem(), &event, counts_, offsets_, &list_, &node_count_, &status);
    return status;
  }
  std::vector<int> nodes_ = {11, 12};
  // counts_[k] is the number of headers made in slot k. offsets_[k] is where they start, read back
  // with header(offset, i). Tests check slots 0 to 14.
  int counts_[20] = {};
  int offsets_[20] = {};
  int list_ = 0;
  int node_count_ = 0;
};

TEST_F(FunctionRequests, ComponentPasses) {
  set_option(51, 1);
  struct Case {
    int code;
    std::vector<int> components, passes;
  };
  // Each case lists the component of the first header on successive calls and the pass cursor
  // after each call. Code 103 walks components 1, 2, 3 and back to 1. Code 5 gives component 5
  // with the cursor left at 0.
  const Case cases[] = {{1000101, {4, 6, 4}, {1, 2, 1}}, {103, {1, 2, 3, 1}, {1, 2, 3, 1}}, {5, {5, 5}, {0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    set_option(67, c.code);
    // Restarts the pass cursor so each case begins at its first component.
    Xifuneva = 0;
    for (size_t k = 0; k < c.components.size(); ++k) {
      ASSERT_EQ(node_functions(), 0);
      ASSERT_EQ(counts_[0], 2);
      EXPECT_EQ(info(header(offsets_[0], 0), 7), c.components[k]);
      // Info word 6 of the second header is 12, so headers follow the order of nodes_.
      EXPECT_EQ(info(header(offsets_[0], 1), 6), 12);
      EXPECT_EQ(Xifuneva, c.passes[k]);
    }
  }
  // A later pass keeps the node count of the first.
  set_option(67, 102);
  Xifuneva = 0;
  ASSERT_EQ(node_functions(), 0);
  // Between passes the event node count drops to 1, yet the second pass still makes two headers.
  Xnmevlnd = 1;
  ASSERT_EQ(node_functions(), 0);
  EXPECT_EQ(counts_[0], 2);
}

TEST_F(FunctionRequests, AbscissaOfTheEvent) {
  set_option(51, 1);
  set_option(67, 1);
  struct Case {
    int analysis, spacing, steps;
    float start, end, duration;
    int points;
    float first, third;
  };
  // Word 13 is the point count, float 97 the first abscissa and float 98 the step. For 100 steps
  // over 10 .. 110: step (110 - 10) / 100 = 1 and 101 points. For kind 2 the duration sets the
  // count: 0.5 / 0.001 gives 501 points, 10.04 steps give 11 points and 10.6 give 12.
  const Case cases[] = {
      {3, 1, 100, 10, 110, 0, 101, 10, 1},      {3, 1, 0, 10, 110, 0, 1, 10, 0},
      {2, 1, 1000, 0, 1, 0.5f, 501, 0, 0.001f}, {2, 1, 100, 0, 1, 0.1004f, 11, 0, 0.01f},
      {2, 1, 100, 0, 1, 0.106f, 12, 0, 0.01f},  {4, 0, 0, 0, 0, 0, 1, 42, 42},
  };
  // The kind-4, spacing-0 case expects 42 in both floats, the one value of this matrix 100.
  matrix(100, 2, 1, 1, {42.0f});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.analysis << " steps " << c.steps << " duration " << c.duration);
    Xanalmsk = c.analysis;
    set_header3(2, c.analysis);
    set_header3(52, c.spacing);
    set_header3(54, c.steps);
    set_header4(1, c.start);
    set_header4(2, c.end);
    set_header4(7, c.duration);
    ASSERT_EQ(node_functions(), 0);
    const int* h = header(offsets_[0], 0);
    EXPECT_EQ(h[13], c.points);
    EXPECT_FLOAT_EQ(header_float(h, 97), c.first);
    EXPECT_NEAR(header_float(h, 98), c.third, 1e-6f);
  }
}

// Kind-1 events of recovery variant 2: 2 steps of 1/2, or 4 of 1/4 when a
// dynamic-force record holds -2 in its integer field 17, from the event's
// start whatever its end, duration and step count (0, which fails any other
// kind-1 event).
TEST_F(FunctionRequests, AbscissaOfVariantTwoKindOneEvents) {
  set_option(51, 1);
  set_option(67, 1);
  struct Case {
    std::vector<int> field17;  // one dynamic-force record each
    int points;
    float step;
  };
  const Case cases[] = {
      {{}, 3, 0.5f}, {{0, 5}, 3, 0.5f}, {{2}, 3, 0.5f}, {{0, -2}, 5, 0.25f}, {{-2, 0, 0}, 5, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field17.size() << " records");
    // ForceRecords makes one dynamic-force record per entry, with integer field 17 from the
    // vector. Header field 25 is set to their count below.
    const vorsk::test::ForceRecords records(c.field17);
    Xanalmsk = 1;
    set_header3(2, 1);
    set_header3(3, 2);
    set_header3(25, static_cast<int>(c.field17.size()));
    set_header3(52, 1);
    set_header3(54, 0);
    // Start 2: four steps of 1/4 give 5 points and two steps of 1/2 give 3, whatever the end of 6.
    set_header4(1, 2.0f);
    set_header4(2, 6.0f);
    set_header4(7, 0.0f);
    ASSERT_EQ(node_functions(), 0);
    const int* h = header(offsets_[0], 0);
    EXPECT_EQ(h[13], c.points);
    EXPECT_FLOAT_EQ(header_float(h, 97), 2.0f);
    EXPECT_FLOAT_EQ(header_float(h, 98), c.step);
  }
  // Header field 3 is not reset by SetUp, so it is returned to 0 here for later tests.
  set_header3(3, 0);
}

TEST_F(FunctionRequests, RefusedRequestsCreateNothing) {
  set_option(51, 1);
  set_option(67, 1);
  struct Case {
    const char* what;
    int analysis, spacing, steps;
    float duration;
    std::vector<int> fields;  // option fields set to 1 besides 51
  };
  const Case cases[] = {
      {"negative duration", 2, 1, 10, -5.0f, {}},
      {"spacing flag above 1", 3, 2, 10, 0, {}},
      {"component source at field 53", 3, 1, 10, 0, {53}},
      {"no time steps", 2, 1, 0, 1.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Xanalmsk = c.analysis;
    set_header3(2, c.analysis);
    set_header3(52, c.spacing);
    set_header3(54, c.steps);
    set_header4(1, 0.0f);
    set_header4(2, 1.0f);
    set_header4(7, c.duration);
    // Field 51 stays on only when the case names no other field, so the field-53 case selects
    // through 53 alone.
    set_option(51, c.fields.empty() ? 1 : 0);
    for (int f : c.fields) set_option(f, 1);
    // Seeding 99 shows that a refusal clears the count rather than leaving it alone.
    counts_[0] = 99;
    EXPECT_EQ(node_functions(), st::kInvalid);
    EXPECT_EQ(counts_[0], 0);
    for (int f : c.fields) set_option(f, 0);
  }
  // Fields 53 and 56: field 67 decides.
  Xanalmsk = 3;
  set_header3(2, 3);
  set_header3(52, 1);
  set_option(53, 1);
  set_option(56, 1);
  set_option(67, 2);
  // With 53 and 56 both on, the headers land in slot 5 and take component 2 from field 67.
  ASSERT_EQ(node_functions(), 0);
  EXPECT_EQ(counts_[5], 2);
  EXPECT_EQ(info(header(offsets_[5], 0), 7), 2);
}

TEST_F(FunctionRequests, ReferencePairsOfCrossSpectraAndRelativeResults) {
  set_option(51, 1);
  set_option(67, 1);
  struct Case {
    int csd, f282, f5;
    float a, b, c;
    int header_reference, label_id, label_component;
  };
  // With field 291 set, the reference id in word 8 comes from field 280 (77). With it clear, it
  // comes from field 5 (17), or is 0 when field 5 is 0. The label component varies with floats 171
  // to 173 and field 282.
  const Case cases[] = {
      {1, 0, 0, 0, 0, 2, 77, 77, 3},  {1, 0, 0, 1, 1, 0, 77, 77, 10}, {1, 0, 0, 1e-11f, 3, 0, 77, 77, 2},
      {1, 2, 0, 0, 0, 0, 77, 77, 2},  {0, 0, 17, 0, 0, 0, 17, 17, 10}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  std::vector<std::string> labels;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "csd " << c.csd << " 282 " << c.f282 << " 5 " << c.f5);
    set_option(291, c.csd);
    set_option(280, 77);
    set_option(282, c.f282);
    set_option(5, c.f5);
    set_float_option(171, c.a);
    set_float_option(172, c.b);
    set_float_option(173, c.c);
    ASSERT_EQ(node_functions(), 0);
    // Header 1 belongs to node 12, the pair named in the expected label.
    int* h = header(offsets_[0], 1);
    EXPECT_EQ(h[8], c.header_reference);
    // The label the pair (node 12, component 1) and the expected reference give.
    std::vector<int> expected(256, 0);
    const int context = 0, quantity = 1, node = 12, component = 1, zero = 0;
    int status = 0;
    afu_set_label_pair(&context, &quantity, &node, &component, &c.label_id, &c.label_component, expected.data(),
                       expected.data() + 128, &zero, &zero, &zero, &zero, &status);
    EXPECT_EQ(label(h), label(expected.data()));
    labels.push_back(label(h));
  }
  // The reference component shows in the label.
  EXPECT_NE(labels[0], labels[1]);
  EXPECT_NE(labels[0], labels[2]);
  EXPECT_NE(labels[4], labels[5]);
}

TEST_F(FunctionRequests, FunctionLabels) {
  std::vector<int> h(256, 0);
  struct Case {
    int id, component, layer;
    std::string label;
  };
  // The label starts with the id; id 0 gives an empty label. Some component and layer pairs add a
  // suffix, while others, such as 57 with 7 and 4, leave the bare id.
  for (const Case& c : {Case{57, 11, 1, "57VONMTOP"}, Case{57, 7, 4, "57"}, Case{0, 11, 1, ""},
                        Case{8, 17, 12, "8LEG3TOR"}, Case{8, 21, 0, "8"}}) {
    int status = -1;
    evn_function_label(c.id, c.component, c.layer, h.data(), h.data() + 128, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(label(h.data()), c.label);
  }
}

TEST_F(FunctionRequests, RelativeTransferFunctionLabels) {
  set_option(275, 1);
  set_option(272, 1);
  set_option(273, 5);
  set_option(274, 1);
  set_option(5, 17);
  set_header3(52, 0);
  // With spacing flag 0 the abscissa comes from matrix 100, so the headers get its 3 points.
  matrix(100, 2, 3, 1, {1, 2, 3});
  std::vector<int> elements;
  // positions gets its own 64-word block, apart from list_.
  const int context = 0, event = 0, type = 91, positions = block(64);
  int element_count = 0, saved = 0, status = -1;
  EVNCRNFRF(nodes_.data(), elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions,
            &element_count, &saved, &type, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(counts_[0], 2);
  int* h = header(offsets_[0], 0);
  EXPECT_EQ(h[13], 3);
  const std::string text = label(h);
  EXPECT_GE(text.size(), 6u);
  // The 17 in the suffix is the value of field 5.
  EXPECT_EQ(text.substr(text.size() - 6), "_17REL");
  // Field 275 of 8 fails; of 0 with no element creates nothing.
  set_option(275, 8);
  EVNCRNFRF(nodes_.data(), elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions,
            &element_count, &saved, &type, &status);
  EXPECT_EQ(status, st::kInvalid);
  set_option(275, 0);
  // The element list is empty and element_count is 0, so field 275 of 0 leaves every slot 0 to 14
  // empty.
  EVNCRNTR(nodes_.data(), elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions,
           &element_count, &saved, &type, &status);
  EXPECT_EQ(status, 0);
  for (int k = 0; k < 15; ++k) EXPECT_EQ(counts_[k], 0);
}

TEST_F(FunctionRequests, PerModeTransferFunctionsCountTheModes) {
  set_option(275, 3);
  set_option(272, 2);
  set_float_option(153, 1.0f);
  // Header field 24 holds 20 modes, which gives 21 points. The step of 1.0 comes from float field
  // 153.
  set_header3(24, 20);
  int location = 0;
  float frequency = 25.0f;
  // These globals point at locals of this test and are set back to null at its end so they never
  // dangle.
  Xpts_location = &location;
  Xpts_select_resp = &frequency;
  std::vector<int> elements;
  const int context = 0, event = 0, type = 92, positions = block(64);
  int element_count = 0, saved = 0, status = -1;
  EVNCRNFRF(nodes_.data(), elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions,
            &element_count, &saved, &type, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(counts_[6], 2);
  const int* h = header(offsets_[6], 1);
  EXPECT_EQ(h[13], 21);
  EXPECT_FLOAT_EQ(header_float(h, 98), 1.0f);
  set_header3(24, 0);
  Xpts_location = nullptr;
  Xpts_select_resp = nullptr;
}

TEST_F(FunctionRequests, ElementWalkWithoutElementsEnds) {
  set_option(53, 1);
  set_option(66, 1);
  Xnmevlem = 0;
  std::vector<int> elements;
  const int context = 0, event = 0, positions = block(64);
  int element_count = 0, saved = 0, status = -1;
  // Seeding 7 shows that a walk over no event elements clears the element slot and still returns
  // 0.
  counts_[2] = 7;
  EVNCREF(elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions, &element_count, &saved,
          &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(counts_[2], 0);
}

// The third argument is what the comments call the element's class.
OP2_ele_info_s element(int id, int type, int dimension, std::vector<int> nodes) {
  return vorsk::test::element_entry(id, type, dimension, nodes);
}

TEST_F(FunctionRequests, ElementWalkSkipsElementsWithoutHeaders) {
  // Element 502 is a beam of class 1 with two nodes, 501 a shell of class 2 with four. They are
  // walked in the order 502, then 501.
  std::vector<OP2_ele_info_s> table = {element(501, 33, 2, {1, 2, 3, 4}), element(502, 34, 1, {7, 8})};
  Xeleinfo = table.data();
  Xnmevlem = 2;
  const std::vector<int> elements = {502, 501};
  set_option(53, 1);
  set_option(66, 1);
  set_option(64, 3);
  const int context = 0, event = 0, positions = block(64);
  int element_count = 0, saved = 0, status = -1;
  // The beam (class 1) gets no stress header without field 83: the call moves on to the shell.
  EVNCREF(elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions, &element_count, &saved,
          &status);
  ASSERT_EQ(status, 0);
  // The element cursor ends at 2, past the headerless beam and the shell.
  EXPECT_EQ(Xifunelm, 2);
  EXPECT_EQ(element_count, 2);
  ASSERT_EQ(counts_[2], 4);
  for (int i = 0; i < 4; ++i) {
    // Info word 6 holds the shell's node ids 1 to 4 in order; word 7 holds component 1.
    EXPECT_EQ(info(header(offsets_[2], i), 6), i + 1);
    EXPECT_EQ(info(header(offsets_[2], i), 7), 1);
  }
  // Field 83 gives the beam its stress headers at its two points.
  set_option(83, 2);
  // Resetting the cursor restarts the walk at 502, which now stops at the beam with its two
  // points.
  Xifunelm = 0;
  EVNCREF(elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions, &element_count, &saved,
          &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Xifunelm, 1);
  EXPECT_EQ(counts_[2], 2);
  // An output system other than 0 and -1 is refused.
  set_option(82, 1);
  EVNCREF(elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions, &element_count, &saved,
          &status);
  EXPECT_EQ(status, st::kInvalid);
  EXPECT_EQ(counts_[2], 0);
  // The table is local, so the global pointer is cleared before it goes.
  Xeleinfo = nullptr;
}

TEST_F(FunctionRequests, MoreNodesThanAHeaderBlockCanCount) {
  // 2^23 + 1 nodes need more header words than a block's size can say: 3081,
  // whatever the store holds, before any header is made.
  constexpr int kNodes = (1 << 23) + 1;
  // Node ids 1 .. 2^23 + 1, one per event node.
  std::vector<int> many(kNodes);
  for (int i = 0; i < kNodes; ++i) many[static_cast<size_t>(i)] = i + 1;
  // The store is sized past the node count, yet the creator still fails with 3081 and counts
  // nothing.
  std::vector<float> store(static_cast<size_t>(kNodes) + 8192);
  Xdstore = store.data();
  Xdstore_size = static_cast<int>(store.size());
  DSTINIT(&Xdstore_size);
  list_ = block(kNodes);
  Xnmevlnd = kNodes;
  set_option(51, 1);
  set_option(67, 1);
  const int context = 0, event = 0;
  int status = -1;
  EVNCRNF(many.data(), &context, mem(), &event, counts_, offsets_, &list_, &node_count_, &status);
  EXPECT_EQ(status, st::kWorkStoreExhausted);
  EXPECT_EQ(counts_[0], 0);
  // Xdstore points into the local vector, so the fixture's own work store is put back before the
  // vector is destroyed.
  use_work_store(kWorkWords);
}

// Cross-spectral element functions: the reference pair of each label comes
// from the reference element (field 281), found one entry past the selection.
// Stress takes by its class: 1 the first position id and layer -p for p =
// field 283 up to 4, else the second position and 4 - p; 2 no id and layer
// field 284; -2 no function; others neither. Element force always takes the
// class-1 rule (layer 0), beam element force for a class-1 reference; beam
// force and shell resultant otherwise keep field 280, as no quantity before
// them in the call changed it. Each quantity has its own reference component.
TEST_F(FunctionRequests, CrossSpectralElementReferences) {
  struct Case {
    const char* what;
    int element;                 // the selected element
    int reference;               // its class decides
    std::vector<int> quantities;  // selecting fields: 53 stress, 55 element force, 59 beam force, 60 shell resultant
    int f283;
    // per quantity: (slot, quantity code, component field, R, reference component, L, own layer)
    std::vector<std::array<int, 7>> expected;
  };
  // Selected: shell 501 (class 2), bar 504 (class 1), element 505 (class -2).
  // References: bar 13 (class 1, nodes 21, 22), shell 14 (class 2), element
  // 15 (class -2), solid 16 (class 3, nodes 61 ...).
  const Case cases[] = {
      {"stress, class-1 reference, p = 2", 501, 13, {53}, 2, {{3, 11, 66, 21, 4, -2, 1}}},
      {"stress, class-1 reference, p = 7", 501, 13, {53}, 7, {{3, 11, 66, 22, 4, -3, 1}}},
      {"stress, class-2 reference", 501, 14, {53}, 2, {{3, 11, 66, 0, 4, 3, 1}}},
      {"stress, class-3 reference", 501, 16, {53}, 2, {{3, 11, 66, 0, 4, 0, 1}}},
      {"stress, class -2 reference: no function", 501, 15, {53}, 2, {}},
      {"element force takes the class-1 rule of any reference", 505, 16, {55}, 6, {{5, 21, 67, 62, 2, 0, 0}}},
      {"beam force, class-1 reference", 504, 13, {59}, 3, {{9, 23, 65, 21, 5, 0, 0}}},
      {"beam force, class-2 reference: field 280", 504, 14, {59}, 3, {{9, 23, 65, 77, 5, 0, 0}}},
      {"shell resultant alone: field 280", 501, 13, {60}, 2, {{10, 14, 81, 77, 3, 0, 0}}},
      {"shell resultant, class-2 reference: field 280", 501, 14, {60}, 2, {{10, 14, 81, 77, 3, 0, 0}}},
  };
  // Two entries: the selected element first, then its reference one entry past it.
  std::vector<OP2_ele_info_s> table(2);
  const auto entry = [](int id) {
    switch (id) {
      case 501: return element(501, 33, 2, {1, 2, 3, 4});
      case 504: return element(504, 34, 1, {7, 8});
      case 505: return element(505, 102, -2, {7, 8});
      case 13: return element(13, 34, 1, {21, 22});
      case 14: return element(14, 33, 2, {31, 32, 33, 34});
      case 15: return element(15, 102, -2, {41, 42});
      // Any other id gives solid 16, the only remaining reference.
      default: return element(16, 67, 3, {61, 62, 63, 64, 65, 66, 67, 68});
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
    table = {entry(c.element), entry(c.reference)};
    Xeleinfo = table.data();
    // One event element, so the walk visits only the selection while the reference stays readable
    // in the table.
    Xnmevlem = 1;
    Xifuneva = 0;
    Xifunelm = 0;
    set_option(291, 1);
    set_option(280, 77);
    set_option(281, c.reference);
    set_option(282, 2);
    // Reference components per quantity: stress 4 from field 288, element force 2 from 282, beam
    // force 5 from 289, shell resultant 3 from 287.
    set_option(287, 3);
    set_option(288, 4);
    set_option(289, 5);
    set_option(283, c.f283);
    set_option(284, 3);
    set_option(64, 1);
    // These are the component fields named in the expected tuples: 66 stress, 67 element force, 65
    // beam force, 81 shell resultant.
    for (const int field : {65, 66, 67, 81}) set_option(field, 1);
    for (const int field : c.quantities) set_option(field, 1);
    const std::vector<int> elements = {c.element};
    const int context = 0, event = 0, positions = block(64);
    int element_count = 0, saved = 0, status = -1;
    EVNCREF(elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions, &element_count, &saved,
            &status);
    // Cleared before the assertion below can return early, so the pointer never survives past the
    // table's use.
    Xeleinfo = nullptr;
    ASSERT_EQ(status, 0);
    int made = 0;
    // Sums slots 1 to 10, those a quantity can write to.
    for (int slot = 1; slot <= 10; ++slot) made += counts_[slot - 1];
    if (c.expected.empty()) {
      EXPECT_EQ(made, 0);
      continue;
    }
    for (const auto& [slot, quantity, field, r, reference_component, layer, own_layer] : c.expected) {
      SCOPED_TRACE(slot);
      const OP2_ele_info_s selected = entry(c.element);
      // One header per node of the selected element: 4 for 501, 2 for 504 and 505.
      ASSERT_EQ(counts_[slot - 1], selected.node_count);
      // The label of the element's first position with the expected reference.
      std::vector<int> want(256, 0);
      // Example: for class-1 reference 13 with p = 2, R is its first node 21 and L is -2. With p =
      // 7, R is the second node 22 and L is 4 - 7 = -3.
      const int id = selected.nodes[0], component = 1;
      int code = 0;
      afu_set_label_pair(&context, &quantity, &id, &component, &r, &reference_component, want.data(),
                         want.data() + 128, &c.element, &own_layer, &c.reference, &layer, &code);
      ASSERT_EQ(code, 0);
      EXPECT_EQ(label(header(offsets_[slot - 1], 0)), label(want.data())) << "component field " << field;
    }
  }
  Xnmevlem = 0;
}

class ModalFunctionRequests : public FunctionRequests {
 protected:
  // Each mode gets 20 ints (active flag, set, id 101 + k) and 10 doubles (frequency first). Word
  // 246 + 23 of the 428-word definition and header field 24 both hold the mode count. The members
  // keep the arrays alive while the globals point into them.
  void records(const std::vector<int>& active, const std::vector<int>& sets, const std::vector<float>& hz) {
    const size_t n = active.size();
    ints_.assign(n * 20, 0);
    reals_.assign(n * 10, 0.0);
    for (size_t k = 0; k < n; ++k) {
      ints_[k * 20] = active[k];
      ints_[k * 20 + 1] = sets[k];
      ints_[k * 20 + 2] = 101 + static_cast<int>(k);
      reals_[k * 10] = hz[k];
    }
    Xia_nomod = ints_.data();
    Xra_nomod = reals_.data();
    definition_.assign(428, 0);
    definition_[246 + 23] = static_cast<int>(n);
    Xnvevdef = definition_.data();
    set_header3(24, static_cast<int>(n));
  }
  int modal_functions() {
    const int context = 0, event = 0;
    int status = -1;
    EVNCRMF(&context, mem(), &event, counts_, offsets_, &status);
    return status;
  }
  void TearDown() override {
    Xnvevdef = nullptr;
    FunctionRequests::TearDown();
  }
  std::vector<int> ints_, definition_;
  std::vector<double> reals_;
};

TEST_F(ModalFunctionRequests, ActiveModesInRangeNumberedBySet) {
  // Mode 102 is inactive and skipped. Set 1 modes count -1, -2 and set 2 modes count 1, 2, giving
  // ids 101, 103, 104, 105 with numbers -1, 1, -2, 2.
  records({1, 0, 1, 1, 1}, {1, 1, 2, 1, 2}, {1, 2, 3, 4, 5});
  ASSERT_EQ(modal_functions(), 0);
  ASSERT_EQ(counts_[0], 4);
  const std::vector<int> ids = {101, 103, 104, 105}, numbers = {-1, 1, -2, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(info(header(offsets_[0], i), 6), ids[static_cast<size_t>(i)]);
    EXPECT_EQ(info(header(offsets_[0], i), 7), numbers[static_cast<size_t>(i)]);
  }
  // Above the last record's frequency, negative, of another set.
  records({1, 1, 1, 1}, {1, 3, 1, 1}, {9, 1, -1, 5});
  ASSERT_EQ(modal_functions(), 0);
  ASSERT_EQ(counts_[0], 2);
  EXPECT_EQ(info(header(offsets_[0], 0), 7), 0);
  EXPECT_EQ(info(header(offsets_[0], 1), 7), -1);
  // No record, no active mode: nothing, no failure.
  records({}, {}, {});
  EXPECT_EQ(modal_functions(), 0);
  EXPECT_EQ(counts_[0], 0);
  records({0, 0}, {1, 1}, {1, 2});
  EXPECT_EQ(modal_functions(), 0);
  EXPECT_EQ(counts_[0], 0);
  // Analysis kind 1 has no modal functions.
  Xanalmsk = 1;
  set_header3(2, 1);
  EXPECT_EQ(modal_functions(), st::kInvalid);
}


TEST_F(ModalFunctionRequests, WorkStoreTooSmallForTheHeaders) {
  // Each creator with a work store that holds its headers exactly, then one
  // word short: 3081, no function counted, and the node and element creators
  // give back what they took.
  std::vector<OP2_ele_info_s> table = {element(501, 33, 2, {1, 2, 3, 4})};
  const std::vector<int> elements = {501};
  constexpr int kReserve = 5000;  // the work store keeps these words for later routines
  // Words of one header block, the unit of each creator's need.
  constexpr int kHeader = vorsk::requests::kHeaderBlockWords;
  struct Case {
    const char* what;
    int need;  // words of the creator's blocks
    bool releases;
    std::function<int()> create;
  };
  const int context = 0, event = 0;
  int positions = 0, element_count = 0, saved = 0;
  // The modal creator also takes two 6-word blocks and is not expected to give back what it took.
  const Case cases[] = {
      {"node functions: displacement and velocity of two nodes", 2 * 2 * kHeader, true,
       [&] {
         set_option(51, 1);
         set_option(56, 1);
         set_option(67, 1);
         return node_functions();
       }},
      {"element functions: stress at the four corners of a shell", 4 * kHeader, true,
       [&] {
         Xeleinfo = table.data();
         Xnmevlem = 1;
         Xifunelm = 0;
         set_option(53, 1);
         set_option(66, 1);
         set_option(64, 3);
         int status = -1;
         EVNCREF(elements.data(), &context, mem(), &event, counts_, offsets_, &list_, &positions, &element_count,
                 &saved, &status);
         return status;
       }},
      {"modal functions: four of five modes", 6 + 6 + 4 * kHeader, false,
       [&] {
         records({1, 0, 1, 1, 1}, {1, 1, 2, 1, 2}, {1, 2, 3, 4, 5});
         return modal_functions();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One word short first, then exact, for each creator.
    for (const int shortage : {1, 0}) {
      SCOPED_TRACE(shortage);
      // The store holds the reserve, the 64-word list_ and positions blocks, and the creator's
      // need less the shortage.
      use_work_store(kReserve + 64 + 64 + c.need - shortage);
      list_ = block(64);
      positions = block(64);
      int before = 0, after = 0;
      // Equal marks before and after a failure show the creator gave back every word it took.
      DSTMARK(&before);
      for (int k = 0; k < 15; ++k) counts_[k] = 0;
      const int status = c.create();
      DSTMARK(&after);
      int counted = 0;
      for (int k = 0; k < 15; ++k) counted += counts_[k];
      if (shortage > 0) {
        EXPECT_EQ(status, st::kWorkStoreExhausted);
        EXPECT_EQ(counted, 0);
        if (c.releases) {
          EXPECT_EQ(after, before);
        }
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_GT(counted, 0);
      }
    }
    // Each lambda sets its own option fields, so all are cleared before the next case.
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
  }
  // The element lambda pointed Xeleinfo at the local table, so it is cleared before the table is
  // destroyed.
  Xeleinfo = nullptr;
}

}  // namespace
