// Response function evaluation on a scripted recovery: the recovery's
// arguments, functions it cannot serve, the element set-up and recovery-point
// selection, the modal routing, cancel and progress, with the records read
// back from the AFU file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "function_fixture.hpp"
#include "op2_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::set_header3;
using vorsk::test::set_header4;
using vorsk::test::set_option;

// The number of sample points in every function. Matrix 100 holds the x values 1 to kPoints.
constexpr int kPoints = 3;

// One scripted recovery call. For element calls, id is the first node id and element is the
// element id. The other fields stay 0 for node calls.
struct Call {
  int code, selector, id, element, point, result_class, option;
};

// The scripted recovery: matrix 999 of 6 rows and kPoints columns (row r of
// column p is 100 id + 10 r + p) or a random response of kPoints rows.
struct Script {
  // memory is where each scripted recovery writes matrix 999. statuses maps a key to the status
  // returned, and a key that is absent returns 0.
  int* memory = nullptr;
  std::map<int, int> statuses;  // by id (function id for elements)
  std::vector<Call> calls;
  std::vector<int> modal_ordinals;
};
// A function-local static, because the recovery callbacks are plain function pointers and cannot
// reach the fixture. SetUp replaces it before each test.
Script& script() {
  static Script s;
  return s;
}

// Creates matrix 999 and writes all rows and columns from v in one call. The write statuses are
// not checked.
void write_999(int* memory, int type, int rows, int columns, const std::vector<float>& v) {
  const int number = 999, form = 3, one = 1;
  int status = 0;
  DUHCRE(memory, &number, &type, &form, &rows, &columns, &status);
  DUHWRSM(memory, &number, &one, &rows, &one, &columns, &type, v.data(), &status);
}

// Selector 11 marks an element call. The key is then the first node id, and node_count is recorded
// as the point. Columns are written point by point, each with 6 rows. For key 12, row 1 of point 3
// is 1200 + 10 + 3 = 1213.
void deterministic(const int*, int* memory, const int*, const void*, const int* code, const int* selector,
                   const int* id, const int* node_count, const int* node_ids, const int* result_class,
                   const int* option, const int*, const int*, const int*, const double*, const int*, int* rows,
                   int* status) {
  const bool element = *selector == 11;
  const int key = element ? *node_ids : *id;
  script().calls.push_back({*code, *selector, key, element ? *id : 0, element ? *node_count : 0,
                            element ? *result_class : 0, *option});
  *status = script().statuses.count(key) ? script().statuses[key] : 0;
  if (*status != 0) return;
  std::vector<float> v;
  for (int p = 1; p <= kPoints; ++p) {
    for (int r = 1; r <= 6; ++r) v.push_back(static_cast<float>(100 * key + 10 * r + p));
  }
  write_999(memory, 2, 6, kPoints, v);
  *rows = 6;
}

// Keyed by node id. A successful call writes kPoints rows of one column, every value equal to the
// node id.
void random_recovery(const int*, int* memory, const int*, const int* code, const int* conversion, const int*,
                     const int* element_id, const int*, const int* node_id, const int* element_class, const int*,
                     const int*, const int* option, const int*, float*, float*, int* rows, int* status) {
  script().calls.push_back({*code, *conversion, *node_id, *element_id, 0, *element_class, *option});
  *status = script().statuses.count(*node_id) ? script().statuses[*node_id] : 0;
  if (*status != 0) return;
  write_999(memory, 2, kPoints, 1, std::vector<float>(kPoints, static_cast<float>(*node_id)));
  *rows = kPoints;
}

// Records the ordinal i and fails unless i equals j and mode is 1. It still writes kPoints pairs
// (i, 7.0) in either case.
void modal_psd(const int*, int* memory, const int*, const int* i, const void*, const int* j, const void*,
               const int* mode, const void*, const int*, float*, int* status) {
  script().modal_ordinals.push_back(*i);
  *status = (*i == *j && *mode == 1) ? 0 : st::kInvalid;
  std::vector<float> z;
  for (int k = 0; k < kPoints; ++k) z.insert(z.end(), {static_cast<float>(*i), 7.0f});
  write_999(memory, 5, kPoints, 1, z);
}

OP2_ele_info_s element(int id, int type, int dimension, std::vector<int> nodes) {
  return vorsk::test::element_entry(id, type, dimension, nodes);
}

class FunctionEvaluation : public vorsk::test::FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    // Clears all options, resets the script, installs the three scripted recoveries, and sets the
    // masks and options the evaluations read.
    for (int f = 1; f <= 300; ++f) set_option(f, 0);
    script() = Script{};
    script().memory = mem();
    auto& table = vorsk::requests::recovery_seam();
    table.deterministic = &deterministic;
    table.random = &random_recovery;
    table.modal_psd = &modal_psd;
    Xanalmsk = 3;
    set_header3(2, 3);
    set_header3(52, 1);
    Xevalmsk = 11;
    Xistat = 0;
    Xielmid = 0;
    set_option(61, -1);
    set_option(51, 1);
    set_option(53, 1);
    // Xeleinfo points into elements_, so TearDown nulls it before the vector is destroyed.
    elements_ = {element(501, 33, 2, {1, 2, 3, 4}), element(502, 34, 1, {7, 8})};
    Xeleinfo = elements_.data();
    Xnmevlem = static_cast<int>(elements_.size());
    std::vector<float> x;
    for (int k = 1; k <= kPoints; ++k) x.push_back(static_cast<float>(k));
    matrix(100, 2, kPoints, 1, x);
  }
  void TearDown() override {
    Xeleinfo = nullptr;
    Xnmevlem = 0;
    Xielmid = 0;
    Xevalmsk = 0;
    Xnvevdef = nullptr;
    TQ_SOLVE_callback_data.cancel = 0;
    FunctionTest::TearDown();
  }
  // count headers of quantity q (DUFHDCR) for ids, one block.
  int headers(int kind, int quantity, const std::vector<int>& ids, const std::vector<int>& components,
              int element = 0) {
    // Reserves 256 ints per header. Each header is passed to DUFHDCR both as itself and, at h +
    // 128, as its second part.
    const int offset = block(static_cast<int>(ids.size()) * 256);
    for (size_t i = 0; i < ids.size(); ++i) {
      int* h = header(offset, static_cast<int>(i));
      const int spacing = 1, points = kPoints, zero = 0, layer = 1;
      const float position[3] = {}, first = 1.0f, step = 1.0f;
      int f70 = 0, f71 = 0, status = 0;
      DUFHDCR(&kind, h, &quantity, &spacing, &ids[i], &components[i], position, &zero, &zero, &points, &first, &step,
              &f70, &f71, h, h + 128, &element, &layer, nullptr, &status);
      EXPECT_EQ(status, 0);
    }
    return offset;
  }
  // count is in-out: the evaluation lowers it when the recovery cannot serve a function.
  int evaluate(int type, int& count, int offset) {
    const int context = 0, event = 0;
    int status = -1;
    EVNEFUN(&context, mem(), &type, &event, &count, &offset, &status);
    return status;
  }
  int evaluate_random(int type, int method, int& count, int offset) {
    const int context = 0, event = 0;
    int status = -1;
    EVNEFUR(&context, mem(), &type, &event, &method, &count, &offset, &status);
    return status;
  }
  std::vector<OP2_ele_info_s> elements_;
};

// For each result type, the second recovery call must be for node 12 with the expected code.
// Records accumulate across cases, so the running total names the newest one.
TEST_F(FunctionEvaluation, NodeFunctionsPerResultType) {
  struct Case {
    int type, quantity, code;
  };
  int records = 0;
  for (const Case c : {Case{1, 1, 1}, Case{6, 2, 11}, Case{7, 3, 21}, Case{13, 101, 31}}) {
    SCOPED_TRACE(c.type);
    script().calls.clear();
    int count = 2;
    const int offset = headers(1, c.quantity, {11, 12}, {1, 1});
    ASSERT_EQ(evaluate(c.type, count, offset), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(script().calls.size(), 2u);
    EXPECT_EQ(script().calls[1].code, c.code);
    EXPECT_EQ(script().calls[1].selector, 0);
    EXPECT_EQ(script().calls[1].id, 12);
    records += 2;
    const auto r = record(records, false);
    // Node 12's row 1 gives 1200 + 10 + p for points 1 to 3.
    EXPECT_EQ(r.y, (std::vector<float>{1211, 1212, 1213}));  // row 1 (x) of node 12
  }
}

// Node 12 returning kNothingSolvedInternal drops that function. The count falls from 3 to 2, and
// record 2 holds node 13's 1311.
TEST_F(FunctionEvaluation, FunctionsTheRecoveryCannotServe) {
  script().statuses[12] = st::kNothingSolvedInternal;
  int count = 3;
  int offset = headers(1, 1, {11, 12, 13}, {1, 1, 1});
  ASSERT_EQ(evaluate(1, count, offset), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(record(2, false).y[0], 1311.0f);
  // None served: nothing written, the count reaches 0.
  script().statuses = {{11, st::kNothingSolvedInternal}};
  count = 1;
  offset = headers(1, 1, {11}, {1});
  ASSERT_EQ(evaluate(1, count, offset), 0);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(has_record(3));
  // Another failure stops the evaluation with the recovery's code.
  script().statuses = {{11, 3802509}};
  count = 2;
  offset = headers(1, 1, {11, 12}, {1, 1});
  EXPECT_EQ(evaluate(1, count, offset), 3802509);
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(has_record(3));
}

// With cancel set, the evaluation returns 0 without calling the recovery. It keeps the count,
// posts the message and sets Xistat to 1.
TEST_F(FunctionEvaluation, CancelAndProgress) {
  int count = 2;
  const int offset = headers(1, 1, {11, 12}, {1, 1});
  TQ_SOLVE_callback_data.cancel = 1;
  ASSERT_EQ(evaluate(1, count, offset), 0);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(script().calls.empty());
  EXPECT_EQ(std::string(TQ_SOLVE_callback_data.message), "Evaluating Displacement...");
  EXPECT_EQ(Xistat, 1);
  TQ_SOLVE_callback_data.cancel = 0;
  // A later result type keeps the message; a count of 0 does nothing.
  count = 0;
  ASSERT_EQ(evaluate(6, count, offset), 0);
  EXPECT_EQ(std::string(TQ_SOLVE_callback_data.message), "Evaluating Displacement...");
  // Result types outside the table.
  for (int type : {0, 12, 14, 21}) {
    count = 1;
    EXPECT_EQ(evaluate(type, count, offset), st::kInvalid) << type;
  }
}

// Option 64's 3 reaches each element call as its option. Option 100 picks recovery points: 0 calls
// points 1 to 3, 1 calls only point 1, and 2 calls points 2 and 3. The count stays 3 in every
// case.
TEST_F(FunctionEvaluation, ElementFunctionsAndRecoveryPointSelection) {
  Xielmid = 501;
  set_option(64, 3);
  struct Case {
    int field100;
    std::vector<int> evaluated;
  };
  int records = 0;
  for (const Case& c : {Case{0, {1, 2, 3}}, Case{1, {1}}, Case{2, {2, 3}}}) {
    SCOPED_TRACE(c.field100);
    set_option(100, c.field100);
    script().calls.clear();
    int count = 3;
    const int offset = headers(1, 11, {1, 2, 3}, {1, 1, 1}, 501);
    ASSERT_EQ(evaluate(3, count, offset), 0);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(script().calls.size(), c.evaluated.size());
    for (size_t k = 0; k < c.evaluated.size(); ++k) {
      EXPECT_EQ(script().calls[k].id, c.evaluated[k]);
      EXPECT_EQ(script().calls[k].code, 2);
      EXPECT_EQ(script().calls[k].selector, 11);
      EXPECT_EQ(script().calls[k].element, 501);
      EXPECT_EQ(script().calls[k].result_class, 2);
      EXPECT_EQ(script().calls[k].option, 3);
    }
    records += static_cast<int>(c.evaluated.size());
    EXPECT_TRUE(has_record(records));
    EXPECT_FALSE(has_record(records + 1));
  }
  // The published node list counts 3 entries with 3 last, and the element type is 2.
  EXPECT_EQ(Xelemndcount, 3);
  EXPECT_EQ(Xelemndlist[2], 3);
  EXPECT_EQ(Xelmtyp_FTN, 2);
  // An element function the recovery cannot serve lowers the count.
  set_option(100, 0);
  script().statuses[2] = st::kNothingSolvedInternal;
  int count = 3;
  int offset = headers(1, 11, {1, 2, 3}, {1, 1, 1}, 501);
  ASSERT_EQ(evaluate(3, count, offset), 0);
  EXPECT_EQ(count, 2);
  // More functions than the published list holds: refused before any recovery.
  script().calls.clear();
  std::vector<int> ids(41, 1), components(41, 1);
  count = 41;
  offset = headers(1, 11, ids, components, 501);
  EXPECT_EQ(evaluate(3, count, offset), st::kInvalid);
  EXPECT_TRUE(script().calls.empty());
}

// Id 101 with component 2 takes column 2 of matrix 103 (4, 0, 5, 0, 6, 0). Id 102 with component
// -1 reads matrix 106. Id 103 with component 0 is refused.
TEST_F(FunctionEvaluation, ModalFunctionsByModeIndex) {
  matrix(103, 5, kPoints, 2, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});
  matrix(106, 5, kPoints, 1, {7, 0, 8, 0, 9, 0});
  int count = 2;
  int offset = headers(12, -1, {101, 102}, {2, -1});
  ASSERT_EQ(evaluate(11, count, offset), 0);
  EXPECT_EQ(record(1, true).y, (std::vector<float>{4, 0, 5, 0, 6, 0}));
  EXPECT_EQ(record(2, true).y, (std::vector<float>{7, 0, 8, 0, 9, 0}));
  count = 1;
  offset = headers(12, -1, {103}, {0});
  EXPECT_EQ(evaluate(11, count, offset), st::kInvalid);
}

// The recovery receives option 61's -1 from SetUp. Record 2 holds node 12's value at each point,
// and header real 111 is positive.
TEST_F(FunctionEvaluation, RandomNodeFunctions) {
  Xanalmsk = 4;
  set_header3(2, 4);
  int count = 2;
  const int offset = headers(9, 1, {11, 12}, {1, 0});
  ASSERT_EQ(evaluate_random(1, 1, count, offset), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(script().calls.size(), 2u);
  EXPECT_EQ(script().calls[0].option, -1);
  const auto r = record(2, false);
  EXPECT_EQ(r.y, std::vector<float>(kPoints, 12.0f));
  EXPECT_GT(header_float(r.control, 111), 0.0f);
}

TEST_F(FunctionEvaluation, RandomModalFunctionsLookUpTheModeId) {
  Xanalmsk = 4;
  set_header3(2, 4);
  // Mode ids 101-103 in records 1-3, all active.
  std::vector<int> ints(60, 0), definition(428, 0);
  std::vector<double> reals(30, 0.0);
  // Each mode record spans 20 ints and 10 doubles. Ints 0 and 1 are set to 1, int 2 is the mode
  // id, and the first real is 1.0 to 3.0. Definition field 270 counts the 3 records.
  for (int k = 0; k < 3; ++k) {
    ints[static_cast<size_t>(k) * 20] = 1;
    ints[static_cast<size_t>(k) * 20 + 1] = 1;
    ints[static_cast<size_t>(k) * 20 + 2] = 101 + k;
    reals[static_cast<size_t>(k) * 10] = k + 1.0;
  }
  Xia_nomod = ints.data();
  Xra_nomod = reals.data();
  definition[246 + 23] = 3;
  Xnvevdef = definition.data();
  set_header3(24, 3);
  set_header3(28, 3);
  int count = 3;
  int offset = headers(9, -1, {103, 101, 102}, {-3, -1, -2});
  ASSERT_EQ(evaluate_random(11, 1, count, offset), 0);
  // Ids 103, 101 and 102 resolve to ordinals 3, 1 and 2, and record 1 holds ordinal 3 at every
  // point.
  EXPECT_EQ(script().modal_ordinals, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(record(1, false).y, std::vector<float>(kPoints, 3.0f));
  // An id no record holds; a count other than the mode set's.
  count = 3;
  // Id 104 matches no record, so the evaluation is refused. A count of 2 against the mode set of 3
  // is refused as well.
  offset = headers(9, -1, {104, 101, 102}, {-1, -1, -2});
  EXPECT_EQ(evaluate_random(11, 1, count, offset), st::kInvalid);
  count = 2;
  EXPECT_EQ(evaluate_random(11, 1, count, offset), st::kInvalid);
}

}  // namespace
