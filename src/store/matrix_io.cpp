// Reading and writing numbered matrices by row, by column, whole or as a
// sub-matrix, converting between single and double precision on the way.
#include <climits>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "korba/korba.h"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

namespace vorsk::store {

namespace {

// Slot of a data type among the four pointers of a typed array argument.
int slot_of(int type) {
  // Integer, complex double and any unknown type all fall to slot 3, so a pointer is placed in the
  // slot of each of the two types being converted.
  switch (type) {
    case kRealSingle: return 0;
    case kRealDouble: return 1;
    case kComplexSingle: return 2;
    default: return 3;
  }
}

// Only a precision change within the same kind converts: real single and real double, or complex
// single and complex double. Integer never converts, and a real/complex mismatch fails in
// transfer.
bool convertible(int from, int to) {
  return (from == kRealSingle && to == kRealDouble) || (from == kRealDouble && to == kRealSingle) ||
         (from == kComplexSingle && to == kComplexDouble) || (from == kComplexDouble && to == kComplexSingle);
}

// A temporary buffer in a matrix's own type: a block of the work-storage
// stack inside an evaluation, host memory outside one.
class ConversionBuffer {
 public:
  // Requests are raised to at least one word. Above INT_MAX no block is taken, so data() stays
  // null and transfer reports the work store exhausted.
  explicit ConversionBuffer(long words) {
    if (words < 1) words = 1;
    if (words > INT_MAX) return;
    if (Xdstore_size >= 1) {
      if (Xdstore == nullptr) return;
      const int count = 1;
      int size = static_cast<int>(words);
      int code = 0;
      DSTALLO(&count, &size, &offset_, &code);
      if (code == 0) data_ = Xdstore + offset_;
      // Recording stack success lets the destructor return only a block DSTALLO actually handed
      // out; every other case goes to SM_free.
      from_stack_ = code == 0;
    } else {
      // Outside an evaluation the size is counted in 32-bit words, here taken as sizeof(float)
      // bytes each.
      data_ = SM_alloc(static_cast<size_t>(words) * sizeof(float));
    }
  }
  ConversionBuffer(const ConversionBuffer&) = delete;
  ConversionBuffer& operator=(const ConversionBuffer&) = delete;
  ~ConversionBuffer() {
    if (from_stack_) {
      DSTREL(&offset_);
    } else {
      SM_free(data_);
    }
  }
  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  int offset_ = 0;
  bool from_stack_ = false;
};

// First row and column are one-based; leading is the distance between columns in the caller's
// array.
struct Region {
  int first_row = 1;
  int rows = 0;
  int first_column = 1;
  int columns = 0;
  int leading = 1;
};

// The common steps of the four routines: look the matrix up, open it when
// needed, work out the region, move the values and release what was opened.
template <class RegionOf>
int move_values(int* memory, int number, bool put, bool absent_fails, int attribute, int caller_type,
                void* values, RegionOf region_of, int unit = -1) {
  Matrix m;
  if (const int code = m.open(memory, number, attribute, unit); code != 0) return code;
  // An absent matrix is success with nothing moved for DUHREAD and DUHWRIT, but a failure for the
  // sub-matrix routines, which pass absent_fails true.
  if (!m.exists()) return absent_fails ? status::kStoreFailure : status::kOk;
  Region r;
  if (!region_of(m.attributes(), r)) return status::kStoreFailure;
  const int code =
      transfer(memory, m, put, r.first_row, r.rows, r.first_column, r.columns, r.leading, caller_type, values);
  const int released = m.release();
  // A transfer failure takes precedence over a release failure, so the first error is the one
  // reported.
  return code != 0 ? code : released;
}

// Region of DUHREAD and DUHWRIT; count is set for the whole-matrix modes.
auto mode_region(int mode, int index, int start, int* count) {
  // count is captured by pointer so modes 3 and 4 can return the number of values moved.
  return [=](const Attributes& a, Region& r) {
    switch (mode) {
      case 1: r = {index, 1, start, *count, 1}; return true;
      // Example: index 3, start 5, count 4 gives rows 5 to 8 of column 3, with leading 4.
      case 2: r = {start, *count, index, 1, *count > 1 ? *count : 1}; return true;
      case 3:
        // A 3 x 2 matrix read by columns gives leading 3 and count 6.
        r = {1, a.rows, 1, a.columns, a.rows > 1 ? a.rows : 1};
        *count = a.rows * a.columns;
        return true;
      case 4:
        // This differs from mode 3 only in using leading 1; the header describes it as the whole
        // matrix by rows.
        r = {1, a.rows, 1, a.columns, 1};
        *count = a.rows * a.columns;
        return true;
      // An unknown mode fails before anything is moved and leaves count untouched.
      default: return false;
    }
  };
}

auto sub_region(int first_row, int rows, int first_column, int columns) {
  return [=](const Attributes&, Region& r) {
    // The caller's array is a packed column-major block, so leading is the row count, with a
    // minimum of 1.
    r = {first_row, rows, first_column, columns, rows > 1 ? rows : 1};
    return true;
  };
}

}  // namespace

int move_sub_matrix(int* memory, int unit, int number, bool put, int attribute, int first_row, int rows,
                    int first_column, int columns, int caller_type, void* values) {
  return move_values(memory, number, put, true, attribute, caller_type, values,
                     sub_region(first_row, rows, first_column, columns), unit);
}

int transfer(int* memory, const Matrix& matrix, bool put, int first_row, int rows, int first_column, int columns,
             int leading, int caller_type, void* values) {
  const int type = matrix.attributes().type;
  int handle = matrix.handle();
  int code = 0;
  // Every library failure is mapped to kStoreFailure; the library's own code is not passed on.
  auto library = [&](void* array) {
    if (put) {
      hmputs(memory, &handle, &first_row, &rows, &first_column, &columns, array, &leading, &code);
    } else {
      hmgets(memory, &handle, &first_row, &rows, &first_column, &columns, array, &leading, &code);
    }
    return code != 0 ? status::kStoreFailure : status::kOk;
  };
  // When the types match, the values go straight between the library and the caller's array, with
  // no buffer.
  if (caller_type == type) return library(values);
  if (!convertible(type, caller_type)) return status::kStoreFailure;
  // Negative sizes are rejected before they are multiplied, and the count is formed in long to
  // avoid int overflow.
  if (rows < 0 || columns < 0) return status::kStoreFailure;
  const long count = static_cast<long>(rows) * columns;
  // The buffer holds the region in the matrix's own type. For example, a 10 x 4 region gives count
  // 40, multiplied by words_per_value(type).
  ConversionBuffer buffer(count * words_per_value(type));
  if (buffer.data() == nullptr) return status::kWorkStoreExhausted;
  // The other two slots stay null; DUACONV is handed both type codes to say which slots to use.
  void* slots[4] = {};
  slots[slot_of(type)] = buffer.data();
  slots[slot_of(caller_type)] = values;
  const int n = static_cast<int>(count);
  int flag = 0;
  if (put) {
    // On a write, the caller's values are converted into the buffer before the library writes
    // them. A conversion failure stops the write, so the matrix is left unchanged.
    DUACONV(slots[0], slots[1], slots[2], slots[3], &caller_type, &type, &n, &flag);
    return flag != 0 ? status::kStoreFailure : library(buffer.data());
  }
  // On a read, the order is reversed: the library fills the buffer, and then the buffer is
  // converted into the caller's type.
  if (const int failed = library(buffer.data()); failed != 0) return failed;
  DUACONV(slots[0], slots[1], slots[2], slots[3], &type, &caller_type, &n, &flag);
  return flag != 0 ? status::kStoreFailure : status::kOk;
}

int view(int* memory, const Matrix& matrix, int first_row, int first_column, View& out) {
  // The output is reset first, so any failure leaves an empty view.
  out = View{};
  int handle = matrix.handle(), code = 0;
  const void* values = nullptr;
  int leading = 0, rows = 0, columns = 0;
  hmview(memory, &handle, &first_row, &first_column, &values, &leading, &rows, &columns, &code);
  // A null pointer from the library counts as a failure even when its code is 0.
  if (code != 0 || values == nullptr) return status::kStoreFailure;
  out = {values, leading, rows, columns};
  return status::kOk;
}

}  // namespace vorsk::store

using namespace vorsk::store;

extern "C" {

void DUHREAD(int* memory, const int* number, const int* mode, const int* index, const int* start, int* count,
             const int* type, void* values, int* status) {
  *status = 0;
  // A read opens a closed matrix with attribute 1 and uses the file of its number.
  const int code = move_values(memory, *number, false, false, 1, *type, values,
                               mode_region(*mode, *index, *start, count));
  fail_own("DUHREAD", code, status);
}

void DUHWRIT(int* memory, const int* number, const int* mode, const int* index, const int* start, int* count,
             const int* type, const void* values, int* status) {
  *status = 0;
  // The values are only read: the library and the conversion take them as input.
  const int code = move_values(memory, *number, true, false, write_attribute(*number), *type,
                               const_cast<void*>(values), mode_region(*mode, *index, *start, count));
  fail_own("DUHWRIT", code, status);
}

void DUHRESM(int* memory, const int* number, const int* first_row, const int* rows, const int* first_column,
             const int* columns, const int* type, void* values, int* status) {
  *status = 0;
  // DUHRESM passes unit -1, so the matrix is looked up in the file its number selects.
  const int code = move_sub_matrix(memory, -1, *number, false, 1, *first_row, *rows, *first_column, *columns,
                                   *type, values);
  fail_own("DUHRESM", code, status);
}

void DUHWRSM(int* memory, const int* number, const int* first_row, const int* rows, const int* first_column,
             const int* columns, const int* type, const void* values, int* status) {
  *status = 0;
  // Unlike DUHWRIT, the sub-matrix write opens a closed matrix with attribute 0.
  const int code = move_sub_matrix(memory, -1, *number, true, 0, *first_row, *rows, *first_column, *columns,
                                   *type, const_cast<void*>(values));
  fail_own("DUHWRSM", code, status);
}

}  // extern "C"
