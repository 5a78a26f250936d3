// The fixed I/O files 1 and 2, hypermatrix files that the host opens and
// whose units it places in Xnfixio: create or reuse a matrix, open it, read
// and write sub-matrices, release or delete one matrix or the registered
// ones, close or delete the file. File 1 is the kept file: its matrices are
// opened to be kept, and neither they nor the file are deleted by a clean-up.
#include "base/base.hpp"
#include "store/store.hpp"
#include "zorbin/zorbin.h"

using namespace vorsk::store;
namespace st = vorsk::status;

namespace {

constexpr int kOne = 1;
constexpr int kRelease = 1;
constexpr int kDelete = 2;

bool valid_file(int k) { return k == 1 || k == 2; }

int unit_of_file(int k) { return Xnfixio[k - 1]; }

// Releases (mode 1) or releases and deletes (mode 2) matrix `number` of fixed
// file k. A file that is not open or a matrix it does not hold is left alone.
// A closed matrix with another mode gives 5310; an open one is left open.
int release_fixed(int* memory, int number, int k, int mode) {
  int unit = unit_of_file(k);
  if (unit == 0) return st::kOk;
  int handle = ask(memory, unit, number);
  if (handle < 0) return st::kOk;
  int code = 0;
  if (handle == 0) {
    if (mode == kRelease) return st::kOk;
    if (mode != kDelete) return st::kStoreFailure;
  } else {
    if (mode != kRelease && mode != kDelete) return st::kOk;
    hmrelm(memory, &handle, &code);
    if (code != 0 || mode == kRelease) return code != 0 ? st::kStoreFailure : st::kOk;
  }
  const MatrixName name = matrix_name(number);
  hmkilm(memory, name.words, &kOne, &unit, &code);
  return code != 0 ? st::kStoreFailure : st::kOk;
}

// k and mode of a clean-up or close: file 1 or 2, mode 1 or 2, and no mode 2
// for the kept file.
bool valid_clean_up(int k, int mode) {
  return valid_file(k) && (mode == kRelease || mode == kDelete) && !(k == 1 && mode == kDelete);
}

int clean_fixed(int* memory, int k, int mode) {
  for (int number : kOpenAllNumbers) {
    if (const int code = release_fixed(memory, number, k, mode); code != 0) return code;
  }
  return st::kOk;
}

int create_fixed(int* memory, int number, int k, int type, int form, int rows, int columns) {
  int unit = unit_of_file(k);
  {
    Matrix existing;
    const int keep = k == 1 ? 1 : 0;
    // A matrix whose attributes cannot be read is replaced like one that differs.
    if (existing.open(memory, number, keep, unit) == 0 && existing.exists()) {
      const Attributes& a = existing.attributes();
      if (a.type == type && a.form == form && a.rows == rows && a.columns == columns) {
        existing.forget();  // reused as it is, contents included, and left open
        return st::kOk;
      }
    }
  }
  // The status of the delete is not looked at: the create says what counts.
  release_fixed(memory, number, k, kDelete);
  const MatrixName name = matrix_name(number);
  int handle = 0, code = 0;
  hmnewm(memory, name.words, &kOne, &unit, &type, &form, &rows, &columns, &handle, &code);
  return code != 0 ? st::kStoreFailure : st::kOk;
}

}  // namespace

extern "C" {

void DUHFIXU(const int* k, int* unit) { *unit = valid_file(*k) ? unit_of_file(*k) : 0; }

void DUHCRE1(int* memory, const int* number, const int* k, const int* type, const int* form, const int* rows,
             const int* columns, int* status) {
  *status = st::kOk;
  const int code =
      valid_file(*k) ? create_fixed(memory, *number, *k, *type, *form, *rows, *columns) : st::kStoreFailure;
  fail_own("DUHCRE1", code, status);
}

void DUHOPM1(int* memory, const int* number, const int* k, int* status) {
  *status = st::kOk;
  if (*k == 0) return;
  if (!valid_file(*k)) {
    fail_own("DUHOPM1", st::kStoreFailure, status);
    return;
  }
  int unit = unit_of_file(*k);
  if (ask(memory, unit, *number) != 0) return;  // absent or already open
  const MatrixName name = matrix_name(*number);
  const int keep = 0;
  int type = 0, form = 0, rows = 0, columns = 0, handle = 0, code = 0;
  hmoldm(memory, name.words, &kOne, &unit, &keep, &type, &form, &rows, &columns, &handle, &code);
  if (code != 0) fail_own("DUHOPM1", st::kStoreFailure, status);
}

void DUHREM1(int* memory, const int* k, const int* number, const int* first_row, const int* rows,
             const int* first_column, const int* columns, const int* type, void* values, int* status) {
  *status = st::kOk;
  const int code = valid_file(*k) ? move_sub_matrix(memory, unit_of_file(*k), *number, false, 1, *first_row, *rows,
                                                    *first_column, *columns, *type, values)
                                  : st::kStoreFailure;
  fail_own("DUHREM1", code, status);
}

void DUHWRM1(int* memory, const int* k, const int* number, const int* first_row, const int* rows,
             const int* first_column, const int* columns, const int* type, const void* values, int* status) {
  *status = st::kOk;
  // The values are only read: the library and the conversion take them as input.
  const int code = valid_file(*k) ? move_sub_matrix(memory, unit_of_file(*k), *number, true, 0, *first_row, *rows,
                                                    *first_column, *columns, *type, const_cast<void*>(values))
                                  : st::kStoreFailure;
  // Traced under the name of the sub-matrix write it shares.
  fail_own("DUHWRSM", code, status);
}

void DUHCLM1(int* memory, const int* number, const int* k, const int* mode, int* status) {
  *status = st::kOk;
  const int code = valid_file(*k) ? release_fixed(memory, *number, *k, *mode) : st::kStoreFailure;
  fail_own("DUHCLM1", code, status);
}

void DUHCLN1(int* memory, const int* k, const int* mode, int* status) {
  *status = st::kOk;
  if (!valid_clean_up(*k, *mode)) {
    fail_own("DUHCLN1", st::kStoreFailure, status);
    return;
  }
  fail_callee("DUHCLN1", clean_fixed(memory, *k, *mode), status);
}

void DUHCLF1(int* memory, const int* k, const int* mode, int* status) {
  *status = st::kOk;
  if (!valid_clean_up(*k, *mode)) {
    fail_own("DUHCLF1", st::kStoreFailure, status);
    return;
  }
  if (const int code = clean_fixed(memory, *k, *mode); code != 0) {
    fail_callee("DUHCLF1", code, status);
    return;
  }
  int unit = unit_of_file(*k), code = 0;
  if (*mode == kRelease) {
    hmremf(memory, &unit, &code);
  } else {
    hmkilf(memory, &unit, &code);
    // A file that could not be deleted is still there under its unit.
    if (code == 0) Xnfixio[*k - 1] = 0;
  }
  if (code != 0) fail_own("DUHCLF1", st::kStoreFailure, status);
}

}  // extern "C"
