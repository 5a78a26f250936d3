// The EEF arrays in the permanent file: the event's header arrays (one column
// each, matrices 121-127) and its record tables (matrix pairs 211/212 to
// 271/272, one record per column).
#include <array>

#include "base/base.hpp"
#include "store/store.hpp"

using namespace vorsk::store;
namespace st = vorsk::status;

namespace {

// One header array: its matrix number, its data type and its row count; each array is a single
// column.
struct HeaderArray {
  int number;
  int type;
  int rows;
};

// The header arrays in their fixed order; 127 is created only.
constexpr std::array<HeaderArray, 7> kHeader = {{{121, kInteger, 50},
                                                 {122, kInteger, 205},
                                                 {123, kInteger, 100},
                                                 {124, kRealDouble, 50},
                                                 {125, kInteger, 41},
                                                 {126, kInteger, 41},
                                                 {127, kInteger, 20}}};

// Seven record tables, each made of an integer matrix and a double matrix; a record is one column
// of both, so a table holds kEefRecords records.
constexpr int kTables = 7;
// Rows of a table's integer matrix, and below it of its double matrix: the integers and reals of
// one record.
constexpr int kRecordInts = 20;
constexpr int kRecordReals = 10;

// Table t maps to its integer matrix 211 + 10(t-1), so t = 1 gives 211 and t = 7 gives 271;
// real_table gives 212 to 272. Callers keep t in 1..kTables.
int int_table(int table) { return 211 + 10 * (table - 1); }
int real_table(int table) { return 212 + 10 * (table - 1); }

// Reads or writes rows first_row .. first_row + count - 1 of column `index`.
// An EEF array that is not in the file is a failure: its values would be
// neither read nor kept.
int column(int* memory, int number, bool put, int index, int first_row, int count, int type, void* values) {
  // A write opens with write_attribute(number), which is 0 for the header arrays; a read opens
  // with attribute 1.
  Matrix m;
  if (const int code = m.open(memory, number, put ? write_attribute(number) : 1); code != 0) return code;
  if (!m.exists()) return st::kStoreFailure;
  // One column only (column count 1), `count` values starting at `first_row`.
  const int code = transfer(memory, m, put, first_row, count, index, 1, count, type, values);
  // The release runs even when the transfer failed; the transfer's code is returned ahead of the
  // release's.
  const int released = m.release();
  return code != 0 ? code : released;
}

// Removes 211, 212, 221, … 272 in that order and stops at the first failure, leaving later
// matrices in place. An absent matrix or a closed file counts as success in kill_matrix.
int delete_tables(int* memory) {
  for (int t = 1; t <= kTables; ++t) {
    for (int number : {int_table(t), real_table(t)}) {
      if (const int code = kill_matrix(memory, number, false); code != 0) return code;
    }
  }
  return st::kOk;
}

// Moves only arrays 121-126, each as its whole column from row 1; arrays[i] pairs with kHeader[i],
// so arrays[3] must point to doubles for 124.
int header_io(int* memory, bool put, void* const (&arrays)[6]) {
  for (int i = 0; i < 6; ++i) {
    const HeaderArray& h = kHeader[i];
    if (const int code = column(memory, h.number, put, 1, 1, h.rows, h.type, arrays[i]); code != 0) return code;
  }
  return st::kOk;
}

// Creates all seven arrays; create_matrix reuses one that already has the same attributes,
// contents included.
int create_header(int* memory, int* a1) {
  for (const HeaderArray& h : kHeader) {
    if (const int code = create_matrix(memory, h.number, h.type, kForm, h.rows, 1); code != 0) return code;
  }
  // Then sets rows 53-54 of 123 to 2 and 2, rows 1-2 of 124 to 0.0 and 1.0, and all 50 rows of 121
  // from a1. The first failure stops the rest.
  int modes[2] = {2, 2};
  double range[2] = {0.0, 1.0};
  int code = column(memory, 123, true, 1, 53, 2, kInteger, modes);
  if (code == 0) code = column(memory, 124, true, 1, 1, 2, kRealDouble, range);
  if (code == 0) code = column(memory, 121, true, 1, 1, kHeader[0].rows, kInteger, a1);
  return code;
}

// Deletes all seven arrays, 127 included, stopping at the first failure.
int delete_header(int* memory) {
  for (const HeaderArray& h : kHeader) {
    if (const int code = kill_matrix(memory, h.number, false); code != 0) return code;
  }
  return st::kOk;
}

}  // namespace

extern "C" {

// For a write, sub_option 1 writes the header only and 2 deletes the tables only. Any other value
// does both, tables first: for example, 0 deletes then writes.
void DUHEEFA(int* memory, const int* operation, const int* sub_option, int* /*unread1*/, int* /*unread2*/, int* a1,
             int* a2, int* a3, double* a4, int* a5, int* a6, int* /*unread3*/, int* /*unread4*/, int* /*unread5*/,
             int* /*unread6*/, int* status) {
  *status = st::kOk;
  // Same order as kHeader; a4 is the double array of 124.
  void* const arrays[6] = {a1, a2, a3, a4, a5, a6};
  int code = st::kOk;
  switch (*operation) {
    case kEefRead: code = header_io(memory, false, arrays); break;
    case kEefWrite:
      if (*sub_option != 1) code = delete_tables(memory);
      if (code == 0 && *sub_option != 2) code = header_io(memory, true, arrays);
      break;
    case kEefCreate: code = create_header(memory, a1); break;
    case kEefDelete: code = delete_header(memory); break;
    // An unknown operation is reported as this routine's own error and skips the callee report.
    default: fail_own("DUHEEFA", st::kEefTable, status); return;
  }
  fail_callee("DUHEEFA", code, status);
}

// Reads, writes, creates or deletes one record of one table. Create makes both matrices (20 and 10
// rows by kEefRecords columns) and then writes the record as a write does.
void DUHEEFL(int* memory, const int* operation, const int* table, int* /*unread1*/, int* /*unread2*/,
             const int* record, int* ints, double* reals, int* /*unread3*/, int* /*unread4*/, int* status) {
  *status = st::kOk;
  const int op = *operation;
  // Any operation outside kEefRead..kEefDelete is rejected before the table or the record is
  // looked at.
  if (op < kEefRead || op > kEefDelete) {
    fail_own("DUHEEFL", st::kEefTable, status);
    return;
  }
  // Delete takes neither table nor record: every table's matrices go.
  if (op == kEefDelete) {
    fail_callee("DUHEEFL", delete_tables(memory), status);
    return;
  }
  const int t = *table, k = *record;
  // A table holds records 1 .. kEefRecords; anything else would fall outside it.
  if (t < 1 || t > kTables || k < 1 || k > kEefRecords) {
    fail_own("DUHEEFL", st::kEefTable, status);
    return;
  }
  int code = st::kOk;
  if (op == kEefCreate) {
    code = create_matrix(memory, int_table(t), kInteger, kForm, kRecordInts, kEefRecords);
    if (code == 0) code = create_matrix(memory, real_table(t), kRealDouble, kForm, kRecordReals, kEefRecords);
  }
  // Create and write both store the caller's record; only a read fills ints and reals.
  const bool put = op != kEefRead;
  // Record k is column k. The integers are moved first, and a failure there leaves the reals
  // untouched.
  if (code == 0) code = column(memory, int_table(t), put, k, 1, kRecordInts, kInteger, ints);
  if (code == 0) code = column(memory, real_table(t), put, k, 1, kRecordReals, kRealDouble, reals);
  fail_callee("DUHEEFL", code, status);
}

}  // extern "C"
