// Response contours at selected output points on the scripted recovery: the
// layout of matrix 2005, columns kept aligned with the id list, the abscissa
// of the output points, the block copy and the progress with its cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korba/korba.h"
#include "model/model.hpp"
#include "op2_fixture.hpp"
#include "scripted_recovery.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::script;
using vorsk::test::set_header3;
using vorsk::test::set_header4;
using vorsk::test::set_option;

OP2_ele_info_s element(int id, int type, int dimension, std::vector<int> nodes) {
  return vorsk::test::element_entry(id, type, dimension, nodes);
}

const std::vector<OP2_ele_info_s>& elements() {
  static const std::vector<OP2_ele_info_s> table = {
      element(501, 67, 3, {1, 2, 3, 4, 5}), element(502, 33, 2, {1, 2, 3, 4}), element(503, 99, 0, {1, 2}),
      element(504, 34, 1, {7, 8}),
  };
  return table;
}

class ResponseContours : public vorsk::test::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    vorsk::test::use_scripted_recovery(mem());
    Xnmevlem = static_cast<int>(elements().size());
    Xeleinfo = const_cast<OP2_ele_info_s*>(elements().data());
    // A frequency event of 4 even steps over 10 .. 30, every output point.
    Xanalmsk = 3;
    set_header3(2, 3);
    set_header3(52, 1);
    set_header3(54, 4);
    set_header4(1, 10.0f);
    set_header4(2, 30.0f);
    set_option(36, 2);
    Xirdpnt[0] = Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
  }
  void TearDown() override {
    Xeleinfo = nullptr;
    Xnmevlem = 0;
    RequestsTest::TearDown();
  }
  // EVNERSP over N output points.
  int run(int kind, int n, const std::vector<int>& elements_given, const std::vector<int>& nodes) {
    script().columns = n;
    std::vector<int> flags(static_cast<size_t>(n), 1), numbers;
    for (int k = 1; k <= n; ++k) numbers.push_back(k);
    const int context = 0, event = 0, ne = static_cast<int>(elements_given.size());
    const int nn = static_cast<int>(nodes.size());
    int status = -1;
    EVNERSP(&context, mem(), &kind, &event, &n, flags.data(), numbers.data(), elements_given.data(), &ne,
            nodes.data(), &nn, &status);
    return status;
  }
};

TEST_F(ResponseContours, StressElementOfFiveResultPoints) {
  ASSERT_EQ(run(2, 2, {501}, {}), 0);
  ASSERT_EQ(script().written.size(), 1u);
  const auto& w = script().written[0];
  EXPECT_EQ(w.form, 1);
  EXPECT_EQ(w.kind, 2);
  EXPECT_EQ(w.ids, (std::vector<int>{501}));
  EXPECT_EQ(w.rows, 126 * 2);
  const int v = 6, n = 2;
  for (int p = 1; p <= 5; ++p)
    for (int k = 1; k <= n; ++k)
      for (int j = 1; j <= v; ++j)
        EXPECT_EQ(w.at((p - 1) * v * n + (k - 1) * v + j, 1), script().value(501, p, j, k)) << p << k << j;
  for (int r = 5 * v * n + 1; r <= w.rows; ++r) EXPECT_EQ(w.at(r, 1), 0.0f) << r;
  // One recovery per result point, with the element's result point and selector 11.
  ASSERT_EQ(script().calls.size(), 5u);
  for (int p = 1; p <= 5; ++p) {
    EXPECT_EQ(script().calls[static_cast<size_t>(p - 1)].point, p);
    EXPECT_EQ(script().calls[static_cast<size_t>(p - 1)].selector, 11);
  }
  EXPECT_EQ(Xielmid, 501);
  EXPECT_EQ(Xelemndcount, 5);
  EXPECT_EQ(Xelemndidx, 4);
  // The abscissa of every output point, and no scratch matrix left behind.
  EXPECT_EQ(w.abscissa, (std::vector<float>{10.0f, 15.0f}));
  EXPECT_FALSE(exists(2005));
  EXPECT_FALSE(exists(999));
}

// Items passed over get no column: an element of a class the kind does not
// take, an id not above 0, an element the lookup does not hold and one whose
// recovery gives nothing at its second point.
TEST_F(ResponseContours, ColumnsFollowTheStoredItems) {
  struct Case {
    const char* what;
    int kind;
    std::vector<int> elements, nodes;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"stress", 2, {503, 0, -4, 777, 501, 502, 504}, {}, {502, 504}},
      {"strain energy", 3, {777, 503, 502}, {}, {502}},
      {"displacement", 1, {}, {3, 2, 9}, {3, 9}},
      {"velocity", 7, {}, {2, 3}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorsk::test::use_scripted_recovery(mem());
    script().statuses[{501, 2}] = st::kNothingSolvedInternal;
    script().statuses[{2, 0}] = st::kNothingSolvedInternal;
    if (c.kind == 3) script().rows = 1;
    ASSERT_EQ(run(c.kind, 3, c.elements, c.nodes), 0);
    ASSERT_EQ(script().written.size(), 1u);
    const auto& w = script().written[0];
    EXPECT_EQ(w.ids, c.ids);
    // Row v + 1 holds value 1 of the second output point of the item's first point.
    const int v = script().rows;
    for (size_t col = 0; col < c.ids.size(); ++col) {
      const int id = c.ids[col];
      int point = 0;
      for (const auto& e : elements())
        if (e.id == id) point = e.corners[0];
      EXPECT_EQ(w.at(v + 1, static_cast<int>(col) + 1), script().value(id, point, 1, 2)) << id;
    }
  }
}

TEST_F(ResponseContours, NothingStoredAndNothingToDo) {
  script().statuses[{501, 0}] = st::kNothingSolvedInternal;
  EXPECT_EQ(run(2, 2, {501, 503}, {}), st::kNoNodesOrElements);
  EXPECT_TRUE(script().written.empty());
  EXPECT_FALSE(exists(2005));
  // No output point, an empty selection: nothing is created.
  script().calls.clear();
  EXPECT_EQ(run(2, 0, {501}, {}), 0);
  EXPECT_EQ(run(1, 2, {501}, {}), 0);
  EXPECT_TRUE(script().calls.empty());
  EXPECT_EQ(run(9, 2, {501}, {}), st::kInvalid);
  // A recovery failure is passed on.
  script().statuses[{501, 0}] = 77;
  EXPECT_EQ(run(2, 2, {501}, {}), 77);
  // So is a failing element lookup (no element table, no modal file), for
  // strain energy as for the other element kinds.
  Xeleinfo = nullptr;
  for (const int kind : {3, 2}) {
    const int status = run(kind, 2, {501}, {});
    EXPECT_NE(status, 0) << kind;
    EXPECT_NE(status, st::kNoNodesOrElements) << kind;
  }
}

TEST_F(ResponseContours, Abscissa) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    int n;
    int status;
    std::vector<float> abscissa;
  };
  std::vector<float> selected = {12.5f, 27.5f};
  const Case cases[] = {
      {"every point of an even abscissa", [] {}, 5, 0, {10, 15, 20, 25, 30}},
      {"a range", [] { Xirdpnt[0] = 2, Xirdpnt[1] = 4, Xirdpnt[2] = 2; }, 2, 0, {15, 25}},
      {"selected response points",
       [&] { set_option(36, 1), set_option(45, 2), Xpts_select_resp = selected.data(); }, 2, 0, {12.5f, 27.5f}},
      {"more points than were selected",
       [&] { set_option(36, 1), set_option(45, 1), Xpts_select_resp = selected.data(); }, 2,
       st::kInvalidFunctionPoint, {}},
      {"selected points missing", [] { set_option(36, 1); }, 2, st::kInvalidFunctionPoint, {}},
      {"a range of more points than the request", [] { Xirdpnt[0] = 1, Xirdpnt[1] = 4, Xirdpnt[2] = 1; }, 3,
       st::kInvalidFunctionPoint, {}},
      {"a step below 1", [] { Xirdpnt[0] = 1, Xirdpnt[1] = 4, Xirdpnt[2] = 0; }, 3, st::kInvalidFunctionPoint, {}},
      {"an unknown abscissa source", [] { set_option(36, 3); }, 2, st::kInvalid, {}},
      {"a listed abscissa takes its rows",
       [&] {
         set_header3(52, 0);
         set_header3(54, 0);
         make_real(100, 4, 1, {1.0f, 2.0f, 4.0f, 8.0f});
         Xirdpnt[0] = 2, Xirdpnt[1] = 4, Xirdpnt[2] = 1;
       },
       3, 0, {2, 4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorsk::test::use_scripted_recovery(mem());
    set_option(36, 2);
    Xirdpnt[0] = Xirdpnt[1] = -1;
    Xirdpnt[2] = 1;
    Xpts_select_resp = nullptr;
    c.setup();
    ASSERT_EQ(run(1, c.n, {}, {3}), c.status);
    if (c.status != 0) {
      EXPECT_TRUE(script().written.empty());
      continue;
    }
    ASSERT_EQ(script().written.size(), 1u);
    EXPECT_EQ(script().written[0].abscissa, c.abscissa);
  }
}

int cancel_at = 0, seen = 0;
int cancel_on(int, void* data, void*) {
  if (++seen == cancel_at) static_cast<TQ_SOLVE_progress_callback_data_s*>(data)->cancel = 1;
  return 0;
}

TEST_F(ResponseContours, CancelEndsTheKindWithoutWriting) {
  TQ_SOLVE_add_callback_reasons();
  CALLBACK_register(TQ_SOLVE_update_reason, cancel_on, nullptr);
  // The message fires the first callback, each entry one more before it is evaluated.
  for (const auto& [k, evaluated] : {std::pair{1, 0}, {2, 0}, {3, 1}, {4, 2}}) {
    SCOPED_TRACE(k);
    vorsk::test::use_scripted_recovery(mem());
    TQ_SOLVE_callback_data.cancel = 0;
    TQ_SOLVE_callback_data.step = 0;
    TQ_SOLVE_callback_data.total = 100;  // one callback per entry
    cancel_at = k;
    seen = 0;
    EXPECT_EQ(run(1, 2, {}, {3, 4, 5}), 0);
    EXPECT_TRUE(script().written.empty());
    EXPECT_EQ(static_cast<int>(script().calls.size()), evaluated);
    EXPECT_FALSE(exists(2005));
    EXPECT_STREQ(TQ_SOLVE_callback_data.message, "Evaluating Displacement...");
  }
  CALLBACK_unregister(TQ_SOLVE_update_reason, cancel_on, nullptr);
}

// The block copy: one write up to 4096 values; above, every slot must be a
// requested point.
TEST_F(ResponseContours, BlockCopyAroundTheWriteLimit) {
  struct Case {
    int n;
    int unrequested;  // slot with flag 0, or -1
    int status;
  };
  const Case cases[] = {{4096, -1, 0}, {4096, 7, 0}, {4097, -1, 0}, {4097, 7, st::kInvalid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    for (const int m : {999, 2005}) {
      int keep = 0, ignored = 0, number = m;
      DUHKIL(mem(), &number, &keep, &ignored);
    }
    std::vector<float> source;
    for (int k = 0; k < c.n; ++k) source.push_back(static_cast<float>(k));
    make_real(999, 1, c.n, source);
    ASSERT_EQ(create(2005, vorsk::store::kRealSingle, 2 * c.n, 1), 0);
    std::vector<int> flags(static_cast<size_t>(c.n), 1), numbers(static_cast<size_t>(c.n), 1);
    if (c.unrequested >= 0) flags[static_cast<size_t>(c.unrequested)] = 0;
    const int context = 0, source_number = 999, target = 2005, v = 1, point = 2, column = 1, item = 0;
    int status = -1;
    EVNSTER(&context, mem(), &source_number, &item, flags.data(), numbers.data(), &v, &c.n, &point, &column, &target,
            &status);
    ASSERT_EQ(status, c.status);
    if (c.status != 0) continue;
    const auto written = read_all<float>(2005, vorsk::store::kRealSingle);
    for (int k = 0; k < c.n; ++k) {
      ASSERT_EQ(written[static_cast<size_t>(k)], 0.0f);
      ASSERT_EQ(written[static_cast<size_t>(c.n + k)], static_cast<float>(k));
    }
  }
}

}  // namespace

namespace {

// The block copy reads its whole source: a missing source writes nothing, and
// one whose rows are not the point's values or whose columns are not the
// output points is refused.
TEST_F(ResponseContours, BlockCopyChecksItsSource) {
  struct Case {
    const char* what;
    int rows, columns;  // of matrix 999; 0 rows: no matrix
    int status;
  };
  const Case cases[] = {{"missing source", 0, 0, 0},
                        {"more rows than values per point", 2, 3, st::kInvalid},
                        {"other columns than output points", 1, 4, st::kInvalid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int m : {999, 2005}) {
      int keep = 0, ignored = 0, number = m;
      DUHKIL(mem(), &number, &keep, &ignored);
    }
    if (c.rows > 0) make_real(999, c.rows, c.columns, std::vector<float>(static_cast<size_t>(c.rows * c.columns), 5.0f));
    ASSERT_EQ(create(2005, vorsk::store::kRealSingle, 6, 1), 0);
    const std::vector<int> flags(3, 1), numbers(3, 1);
    const int context = 0, source = 999, target = 2005, v = 1, n = 3, point = 1, column = 1, item = 0;
    int status = -1;
    EVNSTER(&context, mem(), &source, &item, flags.data(), numbers.data(), &v, &n, &point, &column, &target, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_all<float>(2005, vorsk::store::kRealSingle), std::vector<float>(6, 0.0f));
  }
}

}  // namespace

namespace {

// Many items: the columns of matrix 2005 are gathered and written a run at a
// time; every column holds its item's values at every point and output
// point, zeros below, also across the runs and after items passed over.
TEST_F(ResponseContours, ManyItemsEveryValueInItsColumn) {
  struct Case {
    const char* what;
    int kind, n;
    std::vector<int> elements, nodes;
  };
  std::vector<int> nodes, element_ids;
  for (int i = 1; i <= 60; ++i) nodes.push_back(i);
  for (int i = 0; i < 25; ++i) element_ids.push_back(i % 6 == 3 ? 501 : i % 6 == 4 ? 504 : 502);
  const Case cases[] = {{"displacement", 1, 2000, {}, nodes}, {"stress", 2, 200, element_ids, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vorsk::test::use_scripted_recovery(mem());
    script().statuses[{17, 0}] = st::kNothingSolvedInternal;
    // After four points: the bar that follows takes the column with two.
    script().statuses[{501, 5}] = st::kNothingSolvedInternal;
    set_header3(54, c.n);
    ASSERT_EQ(run(c.kind, c.n, c.elements, c.nodes), 0);
    ASSERT_EQ(script().written.size(), 1u);
    const auto& w = script().written[0];
    const std::vector<int> expected_ids = [&] {
      std::vector<int> ids;
      for (const int id : c.kind == 1 ? c.nodes : c.elements)
        if (id != 17 && id != 501) ids.push_back(id);
      return ids;
    }();
    ASSERT_EQ(w.ids, expected_ids);
    const int v = 6;
    for (size_t col = 0; col < w.ids.size(); ++col) {
      const int id = w.ids[col], column = static_cast<int>(col) + 1;
      const OP2_ele_info_s* e = nullptr;
      for (const auto& entry : elements())
        if (entry.id == id) e = &entry;
      const int points = c.kind == 1 ? 1 : e->corner_count;
      for (int p = 1; p <= points; ++p) {
        const int point = c.kind == 1 ? 0 : e->corners[p - 1];
        for (int k = 1; k <= c.n; ++k)
          for (int j = 1; j <= v; ++j)
            ASSERT_EQ(w.at((p - 1) * v * c.n + (k - 1) * v + j, column), script().value(id, point, j, k))
                << id << " " << p << " " << k << " " << j;
      }
      for (int r = points * v * c.n + 1; r <= w.rows; ++r) ASSERT_EQ(w.at(r, column), 0.0f) << id << " " << r;
    }
  }
}

}  // namespace

namespace {

// The contour result in memory, step by step: counts, step values and the
// bytes of every node and element table.
std::vector<std::vector<unsigned char>> result_bytes(const TQ_contour_result_s* result) {
  std::vector<std::vector<unsigned char>> steps;
  for (int s = 0; s < result->count; ++s) {
    const TQ_contour_step_s& record = result->steps[s];
    std::vector<unsigned char> bytes;
    auto append = [&bytes](const void* from, size_t size) {
      const size_t at = bytes.size();
      bytes.resize(at + size);
      std::memcpy(bytes.data() + at, from, size);
    };
    append(&record, 3 * sizeof(int));  // step value, node and element counts
    for (int slot = 0; slot < TQ_CONTOUR_TABLES; ++slot) {
      bytes.push_back(record.tables[slot] != nullptr);
      if (record.tables[slot] == nullptr) continue;
      const int n = vorsk::model::contour_node_table(slot) ? record.node_count : record.element_count;
      append(record.tables[slot], static_cast<size_t>(n + 1) * vorsk::model::contour_entry_size(slot));
    }
    steps.push_back(std::move(bytes));
  }
  return steps;
}

// The header data the contour writer fills, set for the test's length.
struct OutputHeaderData {
  OutputHeaderData() {
    op2_add_data_create(&data);
    data->ident = static_cast<OP2_virtual_IDENT148_s*>(SM_alloc(sizeof(OP2_virtual_IDENT148_s)));
    OP2_init_virtual_IDENT148(data->ident);
    Xop2wtpm = data;
  }
  ~OutputHeaderData() {
    Xop2wtpm = nullptr;
    OP2_wrt_param_free(data);
  }
  OutputHeaderData(const OutputHeaderData&) = delete;
  OutputHeaderData& operator=(const OutputHeaderData&) = delete;
  TQ_OP2_add_data_s* data = nullptr;
};

// With contours in memory and the library's writer, the contour goes to the
// writer without the store: the result is the same, byte for byte, as the
// one written through the store, for node and element kinds, real and
// complex values, items passed over and ids not above 0, and whether the
// writer reads all steps at once or a step at a time.
TEST_F(ResponseContours, InMemoryHandOverMatchesTheStore) {
  struct Case {
    const char* what;
    int kind, data_type;
    std::vector<int> elements, nodes;
  };
  const Case cases[] = {
      {"displacement", 1, vorsk::store::kRealSingle, {}, {3, 2, 9, 4}},
      {"complex acceleration", 8, vorsk::store::kComplexSingle, {}, {5, 2, 3}},
      {"stress", 2, vorsk::store::kRealSingle, {503, 0, -4, 777, 501, 502, 504}, {}},
      {"complex strain", 4, vorsk::store::kComplexSingle, {502, 501, 504}, {}},
      {"strain energy", 3, vorsk::store::kRealSingle, {777, 503, 502, 501}, {}},
  };
  set_option(300, 1);
  const OutputHeaderData output;
  const size_t cache = vorsk::model::set_contour_cache_floats(size_t{1} << 21);
  for (const Case& c : cases) {
    for (const size_t floats : {size_t{1} << 21, size_t{1}}) {
      SCOPED_TRACE(std::string(c.what) + (floats == 1 ? ", a step at a time" : ""));
      vorsk::model::set_contour_cache_floats(floats);
      std::vector<std::vector<unsigned char>> results[2];
      for (const bool through_store : {true, false}) {
        vorsk::test::use_scripted_recovery(mem());
        vorsk::requests::recovery_seam().write = &op2_write_result_datablocks;
        script().statuses[{501, 2}] = st::kNothingSolvedInternal;
        script().statuses[{2, 0}] = st::kNothingSolvedInternal;
        script().data_type = c.data_type;
        if (c.kind == 3) script().rows = 1;
        Xndatyp = c.data_type;
        const size_t bound = vorsk::requests::set_contour_handover_bytes(through_store ? 0 : size_t{1} << 30);
        tq_contour_result_create(&Xcontour_result);
        const int status = run(c.kind, 3, c.elements, c.nodes);
        vorsk::requests::set_contour_handover_bytes(bound);
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(exists(2005));
        results[through_store ? 0 : 1] = result_bytes(Xcontour_result);
        TQ_contour_result_free(Xcontour_result);
        Xcontour_result = nullptr;
      }
      ASSERT_EQ(results[0].size(), 3u);
      EXPECT_GT(results[0][0].size(), 40u);
      EXPECT_EQ(results[0], results[1]);
    }
  }
  vorsk::model::set_contour_cache_floats(cache);
}

}  // namespace

namespace {

// A node contour in memory goes into the result only when complete: a
// cancel or a failed recovery leaves the result of the call before as it was.
TEST_F(ResponseContours, InMemoryNodeContourEndedEarlyLeavesTheResult) {
  set_option(300, 1);
  const OutputHeaderData output;
  tq_contour_result_create(&Xcontour_result);
  auto start = [this] {
    vorsk::test::use_scripted_recovery(mem());
    vorsk::requests::recovery_seam().write = &op2_write_result_datablocks;
  };
  start();
  ASSERT_EQ(run(1, 3, {}, {3, 4, 5}), 0);
  const auto before = result_bytes(Xcontour_result);
  ASSERT_EQ(before.size(), 3u);

  start();
  script().value = [](int, int, int, int) { return 7.0f; };
  script().statuses[{5, 0}] = 77;
  EXPECT_EQ(run(1, 3, {}, {3, 4, 5}), 77);
  EXPECT_EQ(result_bytes(Xcontour_result), before);

  TQ_SOLVE_add_callback_reasons();
  CALLBACK_register(TQ_SOLVE_update_reason, cancel_on, nullptr);
  start();
  script().value = [](int, int, int, int) { return 7.0f; };
  TQ_SOLVE_callback_data.cancel = 0;
  TQ_SOLVE_callback_data.step = 0;
  TQ_SOLVE_callback_data.total = 100;
  cancel_at = 4;
  seen = 0;
  EXPECT_EQ(run(1, 3, {}, {3, 4, 5}), 0);
  EXPECT_EQ(script().calls.size(), 2u);
  EXPECT_EQ(result_bytes(Xcontour_result), before);
  CALLBACK_unregister(TQ_SOLVE_update_reason, cancel_on, nullptr);

  TQ_contour_result_free(Xcontour_result);
  Xcontour_result = nullptr;
}

}  // namespace
