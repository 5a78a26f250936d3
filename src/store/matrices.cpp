// Numbered matrices: names, files, descriptors, and the single-matrix
// operations create, query, delete and promote to complex.
#include <climits>

#include "base/base.hpp"
#include "kernels/kernels.hpp"
#include "sorpa/sorpa.h"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

namespace vorsk::store {

namespace {

constexpr int kOne = 1;  // name word count and reserved words of the library

// Header arrays 121-127 are opened for writing with attribute 0 even in a kept permanent file.
bool is_header_array(int number) { return number >= 121 && number <= 127; }

}  // namespace

// Words per value are 1 for integer and single real, 2 for double real and single complex, and 4
// for double complex. An unknown type gives 0.
int words_per_value(int type) {
  switch (type) {
    case kInteger:
    case kRealSingle: return 1;
    case kRealDouble:
    case kComplexSingle: return 2;
    case kComplexDouble: return 4;
    default: return 0;
  }
}

// The fixed text converted by ccvst2 fills the leading words and the matrix number is the third,
// so matrix 123 has words[2] = 123.
MatrixName matrix_name(int number) {
  MatrixName name{};
  ccvst2("DURM  ", 3, name.words);
  name.words[2] = number;
  return name;
}

// Numbers below kFirstScratchNumber live in the permanent file, the rest in the scratch file. The
// result is 0 while that file is not open.
int unit_of(int number) { return number < kFirstScratchNumber ? Xnfixdu[0] : Xnfixdu[1]; }

// Gives 0 when the matrix's file is not open, without calling the library.
unsigned long long stamp_of(int* memory, int number) {
  int unit = unit_of(number);
  if (unit == 0) return 0;
  const MatrixName name = matrix_name(number);
  unsigned long long stamp = 0;
  hmstamp(memory, name.words, &kOne, &unit, &stamp);
  return stamp;
}

// The handle starts at -1. Callers read a negative result as absent, 0 as present but closed, and
// a positive one as the open matrix's handle.
int ask(int* memory, int unit, int number) {
  const MatrixName name = matrix_name(number);
  int handle = -1;
  hminqm(memory, name.words, &kOne, &unit, &handle);
  return handle;
}

// Reads the attributes from the memory array at handle offsets 8, 12, 10 and 11. Type is reduced
// mod 256 and form mod 128, as Matrix::open does with hmoldm's results, so both paths compare
// alike.
Attributes descriptor(const int* memory, int handle) {
  return {memory[handle + 8] % 256, memory[handle + 12] % 128, memory[handle + 10], memory[handle + 11]};
}

// Gives 1 only for a permanent-file matrix, other than a header array, while Xpermevn is 1;
// read_attribute drops the header exception.
int write_attribute(int number) {
  return number < kFirstScratchNumber && Xpermevn == 1 && !is_header_array(number) ? 1 : 0;
}

int read_attribute(int number) { return number < kFirstScratchNumber && Xpermevn == 1 ? 1 : 0; }

// Reports only a nonzero code and returns it unchanged, so callers can pass it on.
int fail(const char* routine, int kind, int code, int* status) {
  if (code != 0) report_routine_error(routine, &kind, &code, status);
  return code;
}

// ---- Matrix -----------------------------------------------------------------

Matrix::~Matrix() { release(); }

// Any matrix held before is released first. An absent matrix returns 0 with nothing open, so
// callers check exists(). An already open one is borrowed, not owned, so release leaves it open. A
// closed one is opened here with `attribute` and closed by release or the destructor.
int Matrix::open(int* memory, int number, int attribute, int unit) {
  release();
  memory_ = memory;
  if (unit < 0) unit = unit_of(number);
  const int h = ask(memory, unit, number);
  if (h < 0) return status::kOk;
  if (h > 0) {
    handle_ = h;
    attributes_ = descriptor(memory, h);
    return status::kOk;
  }
  const MatrixName name = matrix_name(number);
  Attributes a;
  int handle = 0, code = 0;
  hmoldm(memory, name.words, &kOne, &unit, &attribute, &a.type, &a.form, &a.rows, &a.columns, &handle, &code);
  if (code != 0) return status::kStoreFailure;
  // Same reductions as descriptor, so attributes compare the same whether the matrix was open or
  // not.
  a.type %= 256;
  a.form %= 128;
  handle_ = handle;
  opened_here_ = true;
  attributes_ = a;
  return status::kOk;
}

// Closes only a matrix this object opened; forget runs even when hmrelm fails.
int Matrix::release() {
  if (!opened_here_) return status::kOk;
  int code = 0;
  hmrelm(memory_, &handle_, &code);
  forget();
  return code != 0 ? status::kStoreFailure : status::kOk;
}

// ---- WorkBlocks ---------------------------------------------------------------

WorkBlocks::WorkBlocks() { DSTMARK(&mark_); }

// The mark taken in the constructor is released here, so every block from take lives only as long
// as this object.
WorkBlocks::~WorkBlocks() { DSTREL(&mark_); }

// Gives null with no work store, above INT_MAX words, or on a failed allocation; a request below 1
// word takes 1.
float* WorkBlocks::take(long words) {
  if (Xdstore == nullptr || words > INT_MAX) return nullptr;
  const int count = 1;
  int size = words < 1 ? 1 : static_cast<int>(words);
  int offset = 0, code = 0;
  DSTALLO(&count, &size, &offset, &code);
  if (code != 0) return nullptr;
  return Xdstore + offset;
}

// ---- internal forms ---------------------------------------------------------------

int matrix_info(int* memory, int number, bool& exists, Attributes& attributes) {
  // exists stays false when the open fails or the matrix is absent, and attributes are then
  // untouched. For a present matrix the release's code is returned.
  Matrix m;
  exists = false;
  if (const int code = m.open(memory, number, read_attribute(number)); code != 0) return code;
  if (!m.exists()) return status::kOk;
  exists = true;
  attributes = m.attributes();
  return m.release();
}

// With no file open, nothing is done. An open matrix is released first, then deleted unless keep;
// a closed one is deleted unless keep. For example, keep on an open matrix only releases it.
int kill_matrix(int* memory, int number, bool keep) {
  int unit = unit_of(number);
  if (unit == 0) return status::kOk;
  int h = ask(memory, unit, number);
  int code = 0;
  if (h > 0) {
    hmrelm(memory, &h, &code);
    if (code != 0) return status::kStoreFailure;
  }
  if (h >= 0 && !keep) {
    const MatrixName name = matrix_name(number);
    hmkilm(memory, name.words, &kOne, &unit, &code);
    if (code != 0) return status::kStoreFailure;
  }
  return status::kOk;
}

int create_matrix(int* memory, int number, int type, int form, int rows, int columns) {
  int unit = unit_of(number);
  {
    // Scoped so that `existing` is released by its destructor before kill_matrix deletes the
    // matrix.
    Matrix existing;
    // A matrix whose attributes cannot be read is replaced like one that differs.
    if (existing.open(memory, number, write_attribute(number)) == 0 && existing.exists()) {
      const Attributes& a = existing.attributes();
      if (a.type == type && a.form == form && a.rows == rows && a.columns == columns) {
        existing.forget();  // reused as it is, contents included, and left open
        return status::kOk;
      }
    }
  }
  // An absent matrix passes the kill, so a first create goes straight to hmnewm.
  if (const int code = kill_matrix(memory, number, false); code != 0) return code;
  const MatrixName name = matrix_name(number);
  int handle = 0, code = 0;
  hmnewm(memory, name.words, &kOne, &unit, &type, &form, &rows, &columns, &handle, &code);
  return code != 0 ? status::kStoreFailure : status::kOk;
}

}  // namespace vorsk::store

using namespace vorsk::store;
namespace st = vorsk::status;

extern "C" {

void DUHCRE(int* memory, const int* number, const int* type, const int* form, const int* rows, const int* columns,
            int* status) {
  *status = st::kOk;
  fail_own("DUHCRE", create_matrix(memory, *number, *type, *form, *rows, *columns), status);
}

void DUHINFO(int* memory, const int* number, int* exists, int* type, int* form, int* rows, int* columns,
             int* status) {
  *status = st::kOk;
  bool present = false;
  Attributes a;
  // When absent, type and form are not written, while rows and columns become 0.
  const int code = matrix_info(memory, *number, present, a);
  *exists = present ? 1 : 0;
  if (present) {
    *type = a.type;
    *form = a.form;
    *rows = a.rows;
    *columns = a.columns;
  } else {
    *rows = 0;
    *columns = 0;
  }
  fail_own("DUHINFO", code, status);
}

void DUHINF1(int* memory, const int* file, const int* number, int* exists, int* type, int* form, int* rows,
             int* columns, int* status) {
  *status = st::kOk;
  *exists = 0;
  *rows = 0;
  *columns = 0;
  // File 0 is the permanent file, 1 and 2 the fixed I/O files.
  if (*file < 0 || *file > 2) {
    fail_own("DUHINF1", st::kStoreFailure, status);
    return;
  }
  // Outputs were zeroed above, so a failed open or an absent matrix reports exists = 0.
  const int unit = *file == 0 ? Xnfixdu[0] : Xnfixio[*file - 1];
  Matrix m;
  int code = m.open(memory, *number, 0, unit);
  if (code == 0 && m.exists()) {
    *exists = 1;
    *type = m.attributes().type;
    *form = m.attributes().form;
    *rows = m.attributes().rows;
    *columns = m.attributes().columns;
    code = m.release();
  }
  fail_own("DUHINF1", code, status);
}

void DUHKIL(int* memory, const int* number, const int* keep, int* status) {
  *status = st::kOk;
  fail_own("DUHKIL", kill_matrix(memory, *number, *keep != 0), status);
}

void DUHCLM(int* memory, const int* number, int* status) {
  *status = st::kOk;
  // An absent matrix is an error; a closed one needs nothing.
  int handle = ask(memory, *number);
  if (handle < 0) {
    fail_own("DUHCLM", st::kStoreFailure, status);
    return;
  }
  // A release that fails leaves the matrix as it was: nothing to report.
  int code = 0;
  if (handle > 0) hmrelm(memory, &handle, &code);
}

void DUHCOP(int* memory, const int* source, const int* target, int* status) {
  *status = st::kOk;
  constexpr const char* kName = "DUHCOP";
  // An absent source is no error: nothing is copied and the status stays 0.
  if (ask(memory, *source) < 0) return;
  Matrix from;
  if (from.open(memory, *source, read_attribute(*source)) != 0 || !from.exists()) {
    fail_own(kName, st::kStoreFailure, status);
    return;
  }
  const Attributes a = from.attributes();
  int source_handle = from.handle();
  int target_handle = ask(memory, *target);
  int code = 0;
  const int plain_copy = 0;
  // A negative handle means the target does not exist yet.
  if (target_handle < 0) {
    // A new target with the source's attributes, left open.
    int unit = unit_of(*target);
    const vorsk::store::MatrixName name = matrix_name(*target);
    hmnewm(memory, name.words, &kOne, &unit, &a.type, &a.form, &a.rows, &a.columns, &target_handle, &code);
    if (code == 0) hlcopm(memory, &source_handle, &target_handle, &plain_copy, &code);
  } else {
    bool present = false;
    Attributes t;
    if (matrix_info(memory, *target, present, t) != 0 || !present) {
      fail_own(kName, st::kStoreFailure, status);
      return;
    }
    // Form is not compared; type, rows and columns must match.
    if (t.type != a.type || t.rows != a.rows || t.columns != a.columns) {
      // A target of another shape takes nothing; an open one is released.
      if (target_handle = ask(memory, *target); target_handle > 0) hmrelm(memory, &target_handle, &code);
      fail_own(kName, st::kStoreFailure, status);
      return;
    }
    // The target of the source's shape takes its values and stays open, as a
    // new one does.
    Matrix to;
    if (to.open(memory, *target, write_attribute(*target)) != 0 || !to.exists()) {
      fail_own(kName, st::kStoreFailure, status);
      return;
    }
    target_handle = to.handle();
    // forget keeps the target open past `to`'s destructor, as a newly created target stays open.
    to.forget();
    hlcopm(memory, &source_handle, &target_handle, &plain_copy, &code);
  }
  const int released = from.release();
  if (code != 0 || released != 0) fail_own(kName, st::kStoreFailure, status);
}

// Converts `first` from single real to single complex when `second` has that complex type and the
// same form. Equal types do nothing, and any other pair fails.
void DUHDATY(int* memory, const int* first, const int* second, int* status) {
  *status = st::kOk;
  constexpr const char* kName = "DUHDATY";
  WorkBlocks blocks;
  Matrix a, b;
  if (int code = a.open(memory, *first, read_attribute(*first)); code != 0) {
    fail_own(kName, code, status);
    return;
  }
  if (int code = b.open(memory, *second, read_attribute(*second)); code != 0) {
    fail_own(kName, code, status);
    return;
  }
  if (!a.exists() || !b.exists() || a.attributes().form != b.attributes().form) {
    fail_own(kName, st::kStoreFailure, status);
    return;
  }
  const Attributes from = a.attributes();
  const int to_type = b.attributes().type;
  if (from.type == to_type) return;
  if (from.type != kRealSingle || to_type != kComplexSingle) {
    fail_own(kName, st::kStoreFailure, status);
    return;
  }
  // Counted in long: for example, 100 rows by 3 columns take 300 floats for reals and 600 for
  // pairs.
  const long values = static_cast<long>(from.rows) * from.columns;
  float* reals = blocks.take(values);
  float* pairs = blocks.take(2 * values);
  if (reals == nullptr || pairs == nullptr) {
    fail_own(kName, st::kWorkStoreExhausted, status);
    return;
  }
  // Read the real values, re-create the matrix as complex and write them back
  // with zero imaginary parts, column by column as stored.
  const bool opened_here = a.opened_here();
  int code = 0;
  const int one = 1;
  // At least 1, so a zero-row matrix still passes a valid leading dimension.
  const int leading = from.rows > 0 ? from.rows : 1;
  int handle = a.handle();
  hmgets(memory, &handle, &one, &from.rows, &one, &from.columns, reals, &leading, &code);
  if (code != 0) {
    fail_own(kName, st::kStoreFailure, status);
    return;
  }
  // kill_matrix releases and deletes this handle itself; without forget the destructor would
  // release it again.
  a.forget();
  if (code = kill_matrix(memory, *first, false); code != 0) {
    fail_own(kName, code, status);
    return;
  }
  const vorsk::store::MatrixName name = matrix_name(*first);
  int unit = unit_of(*first);
  const int complex_type = kComplexSingle;
  hmnewm(memory, name.words, &one, &unit, &complex_type, &from.form, &from.rows, &from.columns, &handle, &code);
  if (code != 0) {
    fail_own(kName, st::kStoreFailure, status);
    return;
  }
  // Value i goes to pairs[2i] with a zero beside it: reals {1.5, 2} become {1.5, 0, 2, 0}.
  for (long i = 0; i < values; ++i) {
    pairs[2 * i] = reals[i];
    pairs[2 * i + 1] = 0.0f;
  }
  hmputs(memory, &handle, &one, &from.rows, &one, &from.columns, pairs, &leading, &code);
  int released = 0;
  // The release's code goes to `released` so it cannot hide the write's code.
  if (opened_here) hmrelm(memory, &handle, &released);
  if (code != 0 || released != 0) fail_own(kName, st::kStoreFailure, status);
}

}  // extern "C"
