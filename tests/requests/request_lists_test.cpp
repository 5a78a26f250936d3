// Contour request lists and the output point range: the creators against a
// recording result inquiry, the range over even and listed abscissas, and the
// clean-ups of an error exit.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "force_records.hpp"
#include "requests_fixture.hpp"

namespace {

namespace st = vorsk::status;
using vorsk::test::set_float_option;
using vorsk::test::set_header3;
using vorsk::test::set_header4;
using vorsk::test::set_option;

using Inquiries = std::vector<std::pair<int, int>>;  // (quantity, component)

// Holds the (quantity, component) pairs that fake_inquire receives, in call order, and the
// component it should fail on; with the default -1, no call fails unless a component of -1 is
// asked for.
struct Inquiry {
  Inquiries calls;
  int failing_component = -1;
};
// A function-local static, because fake_inquire is installed as a plain function pointer and can
// reach no captured state; each test resets it by assigning {}.
Inquiry& inquiry() {
  static Inquiry i;
  return i;
}
// Logs the pair it is asked for, always reports one result, and returns kInvalid only when the
// component equals failing_component; the other pointer arguments are left untouched.
void fake_inquire(const int*, const int*, const int* quantity, const int* component, int* count, int*, int*,
                  int* status) {
  inquiry().calls.emplace_back(*quantity, *component);
  *count = 1;
  *status = *component == inquiry().failing_component ? st::kInvalid : st::kOk;
}

class RequestLists : public vorsk::test::RequestsTest {
 protected:
  // The base setup runs first, then the log is cleared and the seam is pointed at fake_inquire, so
  // every creator called in these tests reaches the logging function.
  void SetUp() override {
    RequestsTest::SetUp();
    inquiry() = {};
    vorsk::requests::recovery_seam().inquire = &fake_inquire;
    // A frequency event of 10 even steps over 0 .. 1 with three modes.
    Xanalmsk = 3;
    set_header3(2, 3);
    set_header3(28, 3);
    set_header3(52, 1);
    set_header3(54, 10);
    set_header4(1, 0.0f);
    set_header4(2, 1.0f);
  }
  // Matrix 100: the listed abscissa.
  void listed(const std::vector<float>& values) {
    // Stored as a real matrix with one column and one row per value; OutputPointRange calls DUHKIL
    // on number 100 before each case, so a listed abscissa from one case is not carried into the
    // next.
    make_real(100, static_cast<int>(values.size()), 1, values);
  }
};

// status starts at -1, so a call that never writes it fails the status check rather than passing
// as 0.
struct RangeResult {
  int status = -1, first = 0, last = 0, increment = 0, mode = 0;
};

// Wraps EVNRNGE with a start and end pair and a step, discarding step_out and used; with n = 10
// and step 0.1 over 0 .. 1 there are 11 points, which is why a full range ends at 11.
RangeResult range(int* memory, int spacing, int n, float start, float end, float step) {
  RangeResult r;
  const float start_end[2] = {start, end};
  float step_out = 0.0f, used[2] = {};
  const int context = 0, event = 0;
  EVNRNGE(&context, memory, &event, &spacing, &n, start_end, &step, &r.first, &r.last, &r.increment, &step_out, used,
          &r.mode, &r.status);
  return r;
}

// Each case's published array is Xirdpnt after the call; a range that takes every point publishes
// {-1, -1, 1}, as the cases with spans 0 .. 5 and 0 .. 1 show.
TEST_F(RequestLists, OutputPointRange) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    int spacing;
    int status, first, last, increment;
    std::array<int, 3> published;
    std::vector<int> locations;
  };
  // selected must outlive the call because Xpts_select_resp keeps a raw pointer into it; the
  // lambda moves the points in before taking data(). The cases check at most three of the eight
  // locations.
  std::vector<float> selected;
  std::vector<int> locations(8, 0);
  // Option 36 = 1 with field 45 as the count goes with listed points; span below sets 36 = 2, with
  // the range in float fields 31 and 32 and the increment in field 46.
  auto select = [&](std::vector<float> points) {
    selected = std::move(points);
    Xpts_select_resp = selected.data();
    Xpts_location = locations.data();
    set_option(36, 1);
    set_option(45, static_cast<int>(selected.size()));
  };
  auto span = [](float r0, float r1, int increment) {
    set_option(36, 2);
    set_float_option(31, r0);
    set_float_option(32, r1);
    set_option(46, increment);
  };
  // On the even grid, 0.1, 0.3004 and 0.5 land on points 2, 4 and 6, while 20 lies outside and is
  // dropped, giving points 1 .. 3. In the next case 0.3049 is too far from 0.3, so only 0.5 is
  // kept.
  const Case cases[] = {
      {"selected points on an even abscissa", [&] { select({0.1f, 0.3004f, 0.5f, 20.0f}); }, 1, 0, 1, 3, 1,
       {1, 3, 1}, {2, 4, 6}},
      {"a point beyond the tolerance is dropped", [&] { select({0.3049f, 0.5f}); }, 1, 0, 1, 1, 1, {1, 1, 1}, {6}},
      {"no selected point matches", [&] { select({20.0f}); }, 1, st::kInvalidFunctionPoint, 0, 0, 0, {0, 0, 0}, {}},
      {"no selected points", [&] { select({}); }, 1, st::kInvalidFunctionPoint, 0, 0, 0, {0, 0, 0}, {}},
      {"range clamped to the event", [&] { span(-5.0f, 0.25f, 1); }, 1, 0, 1, 3, 1, {1, 3, 1}, {}},
      {"range outside the event", [&] { span(2.0f, 3.0f, 1); }, 1, st::kInvalidFunctionPoint, 0, 0, 0, {0, 0, 0}, {}},
      {"reversed range", [&] { span(0.5f, 0.2f, 1); }, 1, st::kInvalidFunctionPoint, 0, 0, 0, {0, 0, 0}, {}},
      {"every point collapses", [&] { span(0.0f, 5.0f, 1); }, 1, 0, 1, 11, 1, {-1, -1, 1}, {}},
      {"every other point does not", [&] { span(0.0f, 1.0f, 2); }, 1, 0, 1, 11, 2, {1, 11, 2}, {}},
      {"time event: end from the output duration",
       [&] {
         // A time event whose header end is 0.5 still yields all 11 points, because field 7 of the
         // second header holds 1.0.
         Xanalmsk = 2;
         set_header4(2, 0.5f);
         set_header4(7, 1.0f);
         span(0.0f, 1.0f, 1);
       },
       1, 0, 1, 11, 1, {-1, -1, 1}, {}},
      {"selected points on a listed abscissa: increment 1 whatever field 46 holds",
       [&] {
         // Of 7, 3 and 2.5, only 7 and 2.5 are listed, so the result is two points at listed
         // positions 3 and 2; the 3 in field 46 does not change the increment.
         listed({1.0f, 2.5f, 7.0f, 10.0f});
         select({7.0f, 3.0f, 2.5f});
         set_option(46, 3);
       },
       0, 0, 1, 2, 1, {1, 2, 1}, {3, 2}},
      {"single point of a listed abscissa",
       [&] {
         // A zero-width span with float field 33 set to 7.0 picks listed point 3; the 8.0 in the
         // next case matches no listed value.
         listed({1.0f, 2.5f, 7.0f, 10.0f});
         span(0.0f, 0.0f, 1);
         set_float_option(33, 7.0f);
       },
       0, 0, 3, 3, 1, {3, 3, 1}, {}},
      {"single point not listed",
       [&] {
         listed({1.0f, 2.5f, 7.0f, 10.0f});
         span(0.0f, 0.0f, 1);
         set_float_option(33, 8.0f);
       },
       0, st::kInvalidFunctionPoint, 0, 0, 0, {0, 0, 0}, {}},
      {"fatigue: the caller's range, increment 1 for field 99 = 0", [&] { Xevalmsk = 3; }, 1, 0, 1, 11, 1,
       {-1, -1, 1}, {}},
  };
  // Everything the setups change is restored first: both option blocks, matrix 100, Xanalmsk,
  // Xevalmsk, header end 1.0, Xirdpnt and locations. The fatigue case changes only Xevalmsk.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    std::memset(Xiopfld2, 0, sizeof Xiopfld2);
    int number = 100, keep = 0, ignored = 0;
    DUHKIL(mem(), &number, &keep, &ignored);
    Xanalmsk = 3;
    Xevalmsk = 1;
    set_header4(2, 1.0f);
    Xirdpnt[0] = Xirdpnt[1] = Xirdpnt[2] = 0;
    std::fill(locations.begin(), locations.end(), 0);
    c.setup();
    const RangeResult r = range(mem(), c.spacing, 10, 0.0f, 1.0f, 0.1f);
    ASSERT_EQ(r.status, c.status);
    // For a failing case only the status is checked.
    if (c.status != 0) continue;
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.last, c.last);
    EXPECT_EQ(r.increment, c.increment);
    EXPECT_EQ(Xirdpnt[0], c.published[0]);
    EXPECT_EQ(Xirdpnt[1], c.published[1]);
    EXPECT_EQ(Xirdpnt[2], c.published[2]);
    for (size_t i = 0; i < c.locations.size(); ++i) EXPECT_EQ(locations[i], c.locations[i]) << i;
  }
}

// Each creator writes a count and ten entries from the option fields and asks the inquiry once per
// component it takes.
TEST_F(RequestLists, ListCreators) {
  using Creator = void (*)(const int*, int*, const int*, int*, int*, int*);
  struct Case {
    const char* what;
    Creator creator;
    int evaluation_type;
    std::vector<std::pair<int, int>> options;
    int failing_component;
    int status, count;
    std::array<int, 10> entries;
    Inquiries inquiries;
  };
  // Example: strength with field 11 = 5 and field 12 = -1 gives entries {5, 5}, a count of 2 and
  // two (14, 2) inquiries.
  const Case cases[] = {
      {"strength: nothing selected", &EVNCRES, 2, {}, -1, 0, 0, {}, {}},
      {"strength: a negative value repeats the last positive one", &EVNCRES, 2, {{11, 5}, {12, -1}}, -1, 0, 2,
       {5, 5}, {{14, 2}, {14, 2}}},
      {"peak: entries in fixed positions", &EVNCRSP, 31, {{240, 7}, {221, 1}, {223, 1}}, -1, 0, 2, {7, 0, 7},
       {{14, 1}, {14, 2}}},
      {"peak: a negative value with a valid component field", &EVNCRSP, 31, {{240, -1}, {221, 1}, {231, 4}}, -1, 0,
       1, {0}, {{14, 1}}},
      {"peak: a negative value with an invalid component field", &EVNCRSP, 31, {{240, -1}, {221, 1}, {231, 9}}, -1,
       st::kInvalid, 0, {}, {{14, 1}}},
      {"peak: von Mises is a valid stress component", &EVNCRSP, 31, {{240, -1}, {223, 1}, {232, 11}}, -1, 0, 1, {},
       {{14, 2}}},
      {"peak: a selected kind without a request value", &EVNCRSP, 31, {{221, 1}}, -1, 0, 0, {}, {{14, 1}}},
      {"crossing rates take their own value field", &EVNCRRS, 22, {{260, 9}, {261, 3}, {245, 1}}, -1, 0, 1,
       {0, 0, 0, 0, 3}, {{14, 5}}},
      {"RMS: a failing inquiry is passed on", &EVNCRRS, 21, {{260, 9}, {241, 1}, {245, 1}}, 5, st::kInvalid, 1, {9},
       {{14, 1}, {14, 5}}},
      {"fatigue type 5 creates nothing", &EVNCRFA, 5, {{94, 1}}, -1, 0, 0, {}, {}},
      {"fatigue type 4 needs field 97", &EVNCRFA, 4, {}, -1, st::kInvalid, 0, {}, {}},
      {"fatigue type 4", &EVNCRFA, 4, {{97, 2}}, -1, 0, 1, {0, 0, 0, 2}, {{14, 2}}},
      {"fatigue type 3", &EVNCRFA, 3, {{94, 1}, {96, 2}, {91, 4}, {98, 6}}, -1, 0, 4, {1, 0, 2, 0, 4, 0, 6},
       {{14, 2}, {14, 2}, {14, 2}}},
  };
  // Because the option block is cleared each time, only the listed options are in force in each
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(Xiopfld1, 0, sizeof Xiopfld1);
    for (const auto& [field, value] : c.options) set_option(field, value);
    Xevalmsk = c.evaluation_type;
    inquiry() = {};
    inquiry().failing_component = c.failing_component;
    Xirdpnt[0] = Xirdpnt[1] = Xirdpnt[2] = 0;
    int count = -1, status = -1;
    std::array<int, 10> entries;
    // The -7 fill shows that on success the creator writes all ten entries, since the expected
    // arrays hold 0 in every slot they do not name.
    entries.fill(-7);
    const int context = 0, event = 0;
    c.creator(&context, mem(), &event, &count, entries.data(), &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(count, c.count);
    if (c.status == 0) {
      EXPECT_EQ(entries, c.entries);
    }
    EXPECT_EQ(inquiry().calls, c.inquiries);
    // On success, each creator except EVNCRFA publishes {-1, -1, 1} in Xirdpnt.
    if (c.status == 0 && c.creator != &EVNCRFA) {
      EXPECT_EQ(Xirdpnt[0], -1);
      EXPECT_EQ(Xirdpnt[1], -1);
      EXPECT_EQ(Xirdpnt[2], 1);
    }
  }
}

// Response contours: point-flag blocks of the selected kinds and the shared
// output-point list, each kind's component codes validated.
TEST_F(RequestLists, ResponseContourPoints) {
  // The span 0.2 .. 0.6 on the 0 .. 1 grid of ten steps starts at point 3 and ends at point 7;
  // with increment 2 the shared list in block 9 is {3, 5, 7}. Integer option 33 puts three flags
  // in block 2.
  Xevalmsk = 1;
  set_option(36, 2);
  set_float_option(31, 0.2f);
  set_float_option(32, 0.6f);
  set_option(46, 2);
  set_option(33, 1);
  int counts[20] = {}, offsets[20] = {}, status = -1;
  const int context = 0, event = 0;
  EVNCRER(&context, mem(), &event, counts, offsets, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(inquiry().calls, (Inquiries{{14, 5}, {14, 1}}));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(counts[k], k == 2 ? 3 : 0) << k;
  ASSERT_EQ(counts[9], 3);
  EXPECT_EQ(words(offsets[9], 3), (std::vector<int>{3, 5, 7}));
  EXPECT_EQ(words(offsets[2], 3), (std::vector<int>{1, 1, 1}));

  // Clean-up: positive flags are cleared, others stay.
  reinterpret_cast<int*>(Xdstore + offsets[2])[1] = -1;
  evn_clear_request_flags(&context, &event, counts, offsets, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(words(offsets[2], 3), (std::vector<int>{0, -1, 0}));

  // Either code of strain energy failing fails the call.
  for (const int failing : {5, 1}) {
    // The log is reset for each code, and failing either 5 or 1 gives kInvalid.
    inquiry() = {};
    inquiry().failing_component = failing;
    EVNCRER(&context, mem(), &event, counts, offsets, &status);
    EXPECT_EQ(status, st::kInvalid) << failing;
  }
}

// Header field 52 = 0 with matrix 100 gives a listed abscissa; 10.0 and 2.5 sit at listed
// positions 4 and 2, which end up in locations, while the output list is {1, 2}. Integer option 31
// = 1 puts the points in block 0.
TEST_F(RequestLists, ResponseContourPointsOnListedAbscissa) {
  Xevalmsk = 1;
  set_header3(52, 0);
  listed({1.0f, 2.5f, 7.0f, 10.0f});
  std::vector<float> selected = {10.0f, 2.5f};
  std::vector<int> locations(2, 0);
  Xpts_select_resp = selected.data();
  Xpts_location = locations.data();
  set_option(36, 1);
  set_option(45, 2);
  set_option(31, 1);
  int counts[20] = {}, offsets[20] = {}, status = -1;
  const int context = 0, event = 0;
  EVNCRER(&context, mem(), &event, counts, offsets, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(words(offsets[9], 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(locations, (std::vector<int>{4, 2}));
}

// Each case checks only the count left and that the entries array is returned unchanged.
TEST_F(RequestLists, CountDown) {
  struct Case {
    int count;
    std::array<int, 10> entries;
    int left;
  };
  const Case cases[] = {{2, {5, 0, 3, 4}, 0}, {3, {0, 7, 0, 0, 0, 2}, 1}, {0, {1, 1}, 0}};
  for (const Case& c : cases) {
    int count = c.count, status = -1;
    std::array<int, 10> entries = c.entries;
    const int context = 0, event = 0;
    evn_count_down_requests(&context, &event, &count, entries.data(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, c.left);
    EXPECT_EQ(entries, c.entries);
  }
}

}  // namespace

// Kind-1 events of recovery variant 2 take 2 abscissa steps of 1/2, or 4 of
// 1/4 when one of their dynamic-force records holds -2 in its integer field
// 17, whatever the step count of the header; the output points of a range
// follow from that step.
TEST_F(RequestLists, ResponseContourPointsOfVariantTwoKindOneEvents) {
  // field17 gives one dynamic-force record per value, and published is the expected Xirdpnt.
  struct Case {
    const char* what;
    int variant;
    std::vector<int> field17;  // one dynamic-force record each
    float r0, r1;
    int status;
    std::vector<int> points;
    std::array<int, 3> published;
  };
  const Case cases[] = {
      // n = 2, step 0.5: 0.5 -> int(0.505 / 0.5) + 1 = 2, 1.0 -> int(1.005 / 0.5) + 1 = 3.
      {"no record marks the quarter steps", 2, {0, 5}, 0.5f, 1.0f, 0, {2, 3}, {2, 3, 1}},
      // n = 4, step 0.25: 0.5 -> int(0.5025 / 0.25) + 1 = 3, 1.0 -> 5.
      {"one record marks the quarter steps", 2, {0, -2}, 0.5f, 1.0f, 0, {3, 4, 5}, {3, 5, 1}},
      // n = 4: 0.25 -> 2, 0.75 -> 4.
      {"a middle range of quarter steps", 2, {-2}, 0.25f, 0.75f, 0, {2, 3, 4}, {2, 4, 1}},
      // n = 2: 0.25 -> int(0.255 / 0.5) + 1 = 1, so points 1 to 3, all of them: the range collapses.
      {"a quarter start on half steps", 2, {7}, 0.25f, 1.0f, 0, {1, 2, 3}, {-1, -1, 1}},
      // All five points of 0 .. 1 with n = 4.
      {"every quarter step", 2, {-2, 1}, 0.0f, 1.0f, 0, {1, 2, 3, 4, 5}, {-1, -1, 1}},
      {"variant 1 takes the header's step count", 1, {-2}, 0.0f, 1.0f, st::kInvalid, {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // records stays in scope for the whole iteration, so EVNCRER sees these records.
    const vorsk::test::ForceRecords records(c.field17);
    Xanalmsk = 1;
    Xevalmsk = 1;
    set_header3(2, 1);
    set_header3(3, c.variant);
    // Header field 25 carries the number of records built just above.
    set_header3(25, static_cast<int>(c.field17.size()));
    set_header3(28, 0);
    set_header3(54, 0);  // a step count of 0 fails any other kind-1 event
    set_option(36, 2);
    set_float_option(31, c.r0);
    set_float_option(32, c.r1);
    set_option(46, 1);
    // Integer option 31 = 1 puts the points in block 0, and the single inquiry expected is (11,
    // 1).
    set_option(31, 1);
    inquiry() = {};
    Xirdpnt[0] = Xirdpnt[1] = Xirdpnt[2] = 0;
    int counts[20] = {}, offsets[20] = {}, status = -1;
    const int context = 0, event = 0;
    EVNCRER(&context, mem(), &event, counts, offsets, &status);
    // Variant 1 fails with kInvalid because it uses the header's step count of 0.
    EXPECT_EQ(status, c.status);
    if (c.status != 0) continue;
    const int n = static_cast<int>(c.points.size());
    ASSERT_EQ(counts[9], n);
    EXPECT_EQ(counts[0], n);
    EXPECT_EQ(words(offsets[9], n), c.points);
    EXPECT_EQ((std::array<int, 3>{Xirdpnt[0], Xirdpnt[1], Xirdpnt[2]}), c.published);
    EXPECT_EQ(inquiry().calls, (Inquiries{{11, 1}}));
  }
}
