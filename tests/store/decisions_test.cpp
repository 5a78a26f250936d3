// Where the store does the sound thing instead of the literal one: bad
// input refused, failures reported, products accumulated.
#include <functional>

#include "store_fixture.hpp"

namespace {

using vorsk::test::StoreHarness;
namespace s = vorsk::store;
namespace st = vorsk::status;

// One table row. run acts on an open store and returns the status it ends with, status is the
// expected value, and check, when not null, inspects what run left behind.
struct Decision {
  const char* name;
  // Runs the case on an open store and returns the status it ends with.
  std::function<int(StoreHarness&)> run;
  int status;
  // Checks what the case left behind.
  std::function<void(StoreHarness&)> check;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Decision& c, std::ostream* os) { *os << c.name; }

// The fixture is also the harness, so run and check receive the test object itself.
class Decisions : public ::testing::TestWithParam<Decision>, public StoreHarness {};

TEST_P(Decisions, Hold) {
  const Decision& d = GetParam();
  // Each case opens the files first and stops unless that returns 0.
  ASSERT_EQ(open_files(), 0);
  EXPECT_EQ(d.run(*this), d.status);
  if (d.check) d.check(*this);
}

// Stores column as the n x 1 matrix 1011 and searches its column 1. position is updated in place
// from whatever the caller set, and the status is returned.
int search(StoreHarness& h, std::vector<float> column, float target, int& position) {
  h.make_real(1011, static_cast<int>(column.size()), 1, column);
  int number = 1011, direction = 2, index = 1, itarget = 0, type = s::kRealSingle, status = -1;
  DUHNVAL(h.mem(), &number, &direction, &index, &itarget, &target, nullptr, &type, &position, &status);
  return status;
}

// Only data_kind varies between the cases that use this. 0 and 13 are refused, 12 is accepted and
// leaves matrix 100 of type kRealDouble.
int opf1_with_data_kind(StoreHarness& h, int data_kind) {
  int mode = 0, method = 0, keep = 0, kind = 3, zero = 0, count = 4, status = -1;
  DUHOPF1(h.mem(), &mode, &method, Xhmscrn, Xhmscrf, &keep, &kind, &zero, &zero, &zero, &zero, &zero, &zero, &zero,
          &zero, &zero, &data_kind, &count, &status);
  return status;
}

// op 13 is the product A B^T. A second call adds to the first result, and the loop returns at the
// first non-zero status.
int product_twice(StoreHarness& h) {
  h.make_real(1011, 2, 1, {1, 2});
  h.make_real(1012, 2, 1, {3, 4});
  int a = 1011, b = 1012, c = 1013, op = 13, status = -1;
  for (int i = 0; i < 2; ++i) {
    DUHMATH(h.mem(), &a, &op, &b, &c, &status);
    // A failed first call is returned at once, so the second never runs on a bad state.
    if (status != 0) return status;
  }
  return status;
}

// The split point 6 lies past the last of the 5 points, so the call is refused and no result 1012
// is created.
int drift_past_the_end(StoreHarness& h) {
  Xihdfld3[26] = 1;
  h.make_real(1011, 5, 1, {1, 1, 1, 1, 1});
  int event = 1, option = 2, offset = 0, layout = 2, a = 1011, form = 1, x = 100, c = 1012, status = -1;
  const float dt = 1.0f;
  DUHMINTC_DRIFT(&event, h.mem(), &option, &offset, 0, &layout, &a, &form, &dt, 0, 6, nullptr, 1.0f, 1.0f, &x, &c,
                 &status);
  return status;
}

const Decision kDecisions[] = {
    {"ValueSearchTakesTheRelativeErrorInMagnitude",
     [](StoreHarness& h) {
       int position = -1;
       // None of -3, -2, -1 matches 5, so position keeps its starting -1.
       const int status = search(h, {-3.0f, -2.0f, -1.0f}, 5.0f, position);
       EXPECT_EQ(position, -1);
       return status;
     },
     st::kValueNotFound, nullptr},
    {"ValueSearchFindsNegativeValues",
     [](StoreHarness& h) {
       int position = -1;
       const int status = search(h, {-3.0f, -2.0f, -1.0f}, -2.0f, position);
       EXPECT_EQ(position, 2);
       return status;
     },
     0, nullptr},
    {"InitWithoutAUsableLengthFails",
     [](StoreHarness& h) {
       int status = -1;
       // Zero, negative and 10 are all refused as too short, and Xmemlen stays 0 afterwards.
       for (int length : {0, -5, 10}) {
         DUHINIT(h.mem(), &length, &status);
         EXPECT_EQ(status, st::kStoreTooShort);
       }
       return status;
     },
     st::kStoreTooShort,
     [](StoreHarness&) { EXPECT_EQ(Xmemlen, 0); }},
    {"ResizeReportsAFailedRecreation",
     [](StoreHarness& h) {
       h.make_real(101, 2, 2, {1, 2, 3, 4});
       // A row count of -1 makes the recreation of matrix 101 fail, and the failure is reported
       // instead of ignored.
       int rows = -1, status = -1;
       DUHRETY(h.mem(), &rows, &status);
       return status;
     },
     st::kStoreFailure, nullptr},
    {"DataKindZeroIsRefused",
     [](StoreHarness& h) {
       h.make_real(201, 1, 1, {1});
       return opf1_with_data_kind(h, 0);
     },
     st::kStoreFailure, [](StoreHarness& h) { EXPECT_TRUE(h.exists(201)); }},
    {"DataKindThirteenIsRefused", [](StoreHarness& h) { return opf1_with_data_kind(h, 13); }, st::kStoreFailure,
     nullptr},
    {"DataKindTwelveIsComplexDouble", [](StoreHarness& h) { return opf1_with_data_kind(h, 12); }, 0,
     [](StoreHarness& h) { EXPECT_EQ(h.info(100).type, s::kRealDouble); }},
    {"RecordPastTheTableIsRefused",
     [](StoreHarness& h) {
       // k one past kEefRecords is refused with kEefTable, and matrix 221 is not created.
       int op = s::kEefCreate, table = 2, k = s::kEefRecords + 1, unread[4] = {}, ints[20] = {}, status = -1;
       double reals[10] = {};
       DUHEEFL(h.mem(), &op, &table, &unread[0], &unread[1], &k, ints, reals, &unread[2], &unread[3], &status);
       return status;
     },
     st::kEefTable, [](StoreHarness& h) { EXPECT_FALSE(h.exists(221)); }},
    {"DriftSplitPastTheEndIsRefused", drift_past_the_end, st::kStoreFailure,
     [](StoreHarness& h) { EXPECT_FALSE(h.exists(1012)); }},
    {"ProductsAccumulateIntoTheResult", product_twice, 0,
     [](StoreHarness& h) {
       // Twice A B^T with A = (1, 2)^T and B = (3, 4)^T.
       EXPECT_EQ(h.read_all<float>(1013, s::kRealSingle), (std::vector<float>{6, 12, 8, 16}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Store, Decisions, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
