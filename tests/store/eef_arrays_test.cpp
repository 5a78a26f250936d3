// EEF header arrays and record tables: layout, initial values and a round
// trip across closing and reopening the permanent file.
#include <algorithm>
#include <numeric>

#include "store_fixture.hpp"

namespace {

using vorsk::test::OpenStore;
namespace s = vorsk::store;
namespace st = vorsk::status;

// Sizes match the arrays DUHEEFA reads and fills: 50, 205 and 100 ints, 50 doubles, and two arrays
// of 41 ints, all zeroed at start.
struct Header {
  int a1[50] = {}, a2[205] = {}, a3[100] = {}, a5[41] = {}, a6[41] = {};
  double a4[50] = {};
};

class EefArrays : public OpenStore {
 protected:
  // operation picks create, read, write or delete. sub is the write option, and the unread
  // arguments go as zeros.
  int header(int operation, int sub, Header& h) {
    int unread[6] = {}, status = -1;
    DUHEEFA(mem(), &operation, &sub, &unread[0], &unread[1], h.a1, h.a2, h.a3, h.a4, h.a5, h.a6, &unread[2],
            &unread[3], &unread[4], &unread[5], &status);
    return status;
  }
  int record(int operation, int table, int k, int (&ints)[20], double (&reals)[10]) {
    int unread[4] = {}, status = -1;
    DUHEEFL(mem(), &operation, &table, &unread[0], &unread[1], &k, ints, reals, &unread[2], &unread[3], &status);
    return status;
  }
  // Closes file 1, starts the store again with the same Xmemlen and reopens file 1. Any read after
  // this must come from what the permanent file kept.
  int reopen() {
    if (const int status = close(1); status != 0) return status;
    int status = -1;
    DUHINIT(mem(), &Xmemlen, &status);
    return open_files(1);
  }
};

TEST_F(EefArrays, CreateWritesTheInitialValues) {
  Header h;
  std::iota(h.a1, h.a1 + 50, 100);
  ASSERT_EQ(header(s::kEefCreate, 0, h), 0);
  // Creating fills 123 with zeros except elements 52 and 53, which are 2. Matrix 124 starts 0, 1,
  // and 121 gets a1 as passed.
  const auto third = read_all<int>(123, s::kInteger);
  EXPECT_EQ(third[52], 2);
  EXPECT_EQ(third[53], 2);
  EXPECT_EQ(third[0], 0);
  const auto fourth = read_all<double>(124, s::kRealDouble);
  EXPECT_EQ(fourth[0], 0.0);
  EXPECT_EQ(fourth[1], 1.0);
  EXPECT_EQ(read_all<int>(121, s::kInteger), std::vector<int>(h.a1, h.a1 + 50));
  EXPECT_EQ(info(122).rows, 205);
  EXPECT_EQ(info(127).rows, 20);
  ASSERT_EQ(header(s::kEefDelete, 0, h), 0);
  // Deleting removes all seven matrices, 121 to 127.
  for (int number = 121; number <= 127; ++number) EXPECT_FALSE(exists(number)) << number;
}

TEST_F(EefArrays, HeaderAndRecordsSurviveCloseAndReopen) {
  Header h;
  std::iota(h.a1, h.a1 + 50, 1);
  std::iota(h.a2, h.a2 + 205, -100);
  std::iota(h.a3, h.a3 + 100, 7);
  std::iota(h.a4, h.a4 + 50, 0.125);
  std::iota(h.a5, h.a5 + 41, 1000);
  std::iota(h.a6, h.a6 + 41, 2000);
  ASSERT_EQ(header(s::kEefCreate, 0, h), 0);
  ASSERT_EQ(header(s::kEefWrite, 0, h), 0);
  int ints[20];
  double reals[10];
  // Tables 2, 3, 4 and 6, each at record 1, record 2 and the last record. The values encode table
  // and k, so ints[19] = table * 100000 + k + 19 shows which record came back.
  for (int table : {2, 3, 4, 6}) {
    for (int k : {1, 2, s::kEefRecords}) {
      std::iota(ints, ints + 20, table * 100000 + k);
      std::iota(reals, reals + 10, table + k * 0.5);
      ASSERT_EQ(record(s::kEefCreate, table, k, ints, reals), 0);
    }
  }
  ASSERT_EQ(reopen(), 0);

  Header back;
  ASSERT_EQ(header(s::kEefRead, 0, back), 0);
  EXPECT_TRUE(std::equal(h.a1, h.a1 + 50, back.a1));
  EXPECT_TRUE(std::equal(h.a2, h.a2 + 205, back.a2));
  EXPECT_TRUE(std::equal(h.a3, h.a3 + 100, back.a3));
  EXPECT_TRUE(std::equal(h.a4, h.a4 + 50, back.a4));
  EXPECT_TRUE(std::equal(h.a5, h.a5 + 41, back.a5));
  EXPECT_TRUE(std::equal(h.a6, h.a6 + 41, back.a6));
  for (int table : {2, 3, 4, 6}) {
    for (int k : {1, 2, s::kEefRecords}) {
      ASSERT_EQ(record(s::kEefRead, table, k, ints, reals), 0);
      EXPECT_EQ(ints[19], table * 100000 + k + 19);
      EXPECT_EQ(reals[9], table + k * 0.5 + 9);
    }
  }
}

TEST_F(EefArrays, WriteOptionsAndTableDeletion) {
  Header h;
  int ints[20] = {1};
  double reals[10] = {2.0};
  ASSERT_EQ(header(s::kEefCreate, 0, h), 0);
  ASSERT_EQ(record(s::kEefCreate, 1, 5, ints, reals), 0);
  ASSERT_EQ(record(s::kEefCreate, 7, 6, ints, reals), 0);
  h.a3[0] = 42;
  // Write option 2 deletes the record tables and skips the header, so a3[0] = 42 is not written.
  ASSERT_EQ(header(s::kEefWrite, 2, h), 0);  // tables deleted, nothing written
  EXPECT_FALSE(exists(211));
  EXPECT_FALSE(exists(272));
  EXPECT_EQ(read_all<int>(123, s::kInteger)[0], 0);
  ASSERT_EQ(record(s::kEefCreate, 1, 5, ints, reals), 0);
  // Option 1 writes the header and keeps the recreated table.
  ASSERT_EQ(header(s::kEefWrite, 1, h), 0);  // written, tables kept
  EXPECT_EQ(read_all<int>(123, s::kInteger)[0], 42);
  EXPECT_TRUE(exists(212));

  // A second record into the same table reuses it and keeps the first.
  ints[0] = 9;
  ASSERT_EQ(record(s::kEefCreate, 1, 6, ints, reals), 0);
  int back[20];
  double back_reals[10];
  ASSERT_EQ(record(s::kEefRead, 1, 5, back, back_reals), 0);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back_reals[0], 2.0);

  // Table 8, operation 9 and header operation 5 are all refused with kEefTable.
  EXPECT_EQ(record(s::kEefRead, 8, 1, back, back_reals), st::kEefTable);
  EXPECT_EQ(record(9, 1, 1, back, back_reals), st::kEefTable);
  EXPECT_EQ(header(5, 0, h), st::kEefTable);
  // Deletion with table 8 still removes both matrices of the table used above.
  ASSERT_EQ(record(s::kEefDelete, 8, 1, back, back_reals), 0);  // the table number is not looked at
  EXPECT_FALSE(exists(211));
  EXPECT_FALSE(exists(212));
}

TEST_F(EefArrays, MissingArraysAreAFailureNotStaleValues) {
  Header h;
  h.a1[0] = 99;
  // Reading before any create fails and leaves the caller's a1[0] = 99 untouched.
  EXPECT_EQ(header(s::kEefRead, 0, h), st::kStoreFailure);
  EXPECT_EQ(h.a1[0], 99);
  EXPECT_EQ(header(s::kEefWrite, 1, h), st::kStoreFailure);
  int ints[20];
  double reals[10];
  EXPECT_EQ(record(s::kEefRead, 3, 1, ints, reals), st::kStoreFailure);
  EXPECT_EQ(record(s::kEefWrite, 3, 1, ints, reals), st::kStoreFailure);
}

}  // namespace
