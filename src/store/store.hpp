// The numbered-matrix store over the hypermatrix library: the permanent and
// scratch files and their life cycle, numbered matrices, reading and writing
// with type conversion, the EEF arrays, arithmetic, calculus and the
// derivative-order conversion of frequency matrices.
//
// Every routine takes its arguments by address (unless marked by value), the
// status last, and reports its failures under its own name.
#pragma once

#include <cstddef>

#include "kernels/kernels.hpp"

extern "C" {

// ---- files and life cycle ------------------------------------------------
void DUHINIT(int* memory, const int* length, int* status);
void DUHMINI(int* memory, const int* option);
void DUHOPINI(int* memory, const int* mode, const int* method, const int* name_block, const int* name_block2,
              int* keep, const int* kind, int* status);
void DUHOPF1(int* memory, const int* mode, const int* method, const int* name_block, const int* name_block2,
             int* keep, const int* kind, const int* c1, const int* cfrc, const int* cdis, const int* cvel,
             const int* cacc, const int* cmod, const int* cenf, const int* c10, const int* cextra,
             const int* data_kind, const int* count, int* status);
void DUHGEN(int* memory, const int* kind, const int* method, const int* c1, const int* cfrc, const int* cdis,
            const int* cvel, const int* cacc, const int* cmod, const int* cenf, const int* c10, const int* cextra,
            const int* type, const int* rows, int* status);
void DUHRETY(int* memory, const int* rows, int* status);
void DUHOPM(int* memory, const int* number, const int* open, int* status);
void DUHOPMF(int* memory, const int* open, int* status);
void DUHCLN(int* memory, int* status);
void DUHMCLF(int* memory);
void DUHMCLS(int* memory);
void DUHCLOS(int* memory, const int* mode, int* status);
// DUHOPF1 with method 0, reporting under its own name.
void DUHOPF(int* memory, const int* mode, const int* name_block, const int* name_block2, int* keep,
            const int* kind, const int* c1, const int* cfrc, const int* cdis, const int* cvel, const int* cacc,
            const int* cmod, const int* cenf, const int* c10, const int* cextra, const int* data_kind,
            const int* count, int* status);

// ---- numbered matrices -----------------------------------------------------
void DUHCRE(int* memory, const int* number, const int* type, const int* form, const int* rows, const int* columns,
            int* status);
void DUHINFO(int* memory, const int* number, int* exists, int* type, int* form, int* rows, int* columns,
             int* status);
void DUHINF1(int* memory, const int* file, const int* number, int* exists, int* type, int* form, int* rows,
             int* columns, int* status);
void DUHKIL(int* memory, const int* number, const int* keep, int* status);
// Releases an open matrix (never deletes it); an absent matrix gives 5310.
void DUHCLM(int* memory, const int* number, int* status);
// Copies the values of the source matrix into the target, which is created
// with the source's attributes when absent; an existing target must have the
// source's data type, rows and columns (else 5310). An absent source copies
// nothing.
void DUHCOP(int* memory, const int* source, const int* target, int* status);
void DUHDATY(int* memory, const int* first, const int* second, int* status);

// ---- reading and writing ----------------------------------------------------
// mode 1: part of row `index` from column `start`; 2: part of column `index`
// from row `start`; 3: whole matrix by columns; 4: whole matrix by rows.
void DUHREAD(int* memory, const int* number, const int* mode, const int* index, const int* start, int* count,
             const int* type, void* values, int* status);
void DUHWRIT(int* memory, const int* number, const int* mode, const int* index, const int* start, int* count,
             const int* type, const void* values, int* status);
void DUHRESM(int* memory, const int* number, const int* first_row, const int* rows, const int* first_column,
             const int* columns, const int* type, void* values, int* status);
void DUHWRSM(int* memory, const int* number, const int* first_row, const int* rows, const int* first_column,
             const int* columns, const int* type, const void* values, int* status);

// ---- the fixed I/O files 1 and 2 (units Xnfixio) --------------------------------
// k is the fixed file, 1 or 2; another k gives 5310 and touches nothing.
// Release mode: 1 release (the file keeps the matrix), 2 release and delete;
// file 1 keeps its matrices and itself (mode 2 is refused for it).
void DUHFIXU(const int* k, int* unit);
void DUHCRE1(int* memory, const int* number, const int* k, const int* type, const int* form, const int* rows,
             const int* columns, int* status);
// k = 0 does nothing.
void DUHOPM1(int* memory, const int* number, const int* k, int* status);
void DUHREM1(int* memory, const int* k, const int* number, const int* first_row, const int* rows,
             const int* first_column, const int* columns, const int* type, void* values, int* status);
void DUHWRM1(int* memory, const int* k, const int* number, const int* first_row, const int* rows,
             const int* first_column, const int* columns, const int* type, const void* values, int* status);
void DUHCLM1(int* memory, const int* number, const int* k, const int* mode, int* status);
void DUHCLN1(int* memory, const int* k, const int* mode, int* status);
void DUHCLF1(int* memory, const int* k, const int* mode, int* status);

// ---- PSD statistics of a curve held in two permanent matrices -------------------
// Abscissae: one column; the curve: row (mode 1) or column (mode 2) `index`
// of the value matrix. result type 4 also sets the double result.
void DUHPRMS(int* memory, const int* abscissa, const int* matrix, const int* mode, const int* index,
             const int* order, const int* curve, const int* result_type, float* result, double* result_double,
             int* status);
void DUHPLVX(int* memory, const int* abscissa, const int* matrix, const int* mode, const int* index,
             const int* option, const int* result_type, const float* level, float* result, double* result_double,
             int* status);

// ---- EEF arrays ---------------------------------------------------------------
// EEF header arrays (matrices 121-127).
void DUHEEFA(int* memory, const int* operation, const int* sub_option, int* unread1, int* unread2, int* a1,
             int* a2, int* a3, double* a4, int* a5, int* a6, int* unread3, int* unread4, int* unread5,
             int* unread6, int* status);
// EEF record tables (matrix pairs 211/212 ... 271/272).
void DUHEEFL(int* memory, const int* operation, const int* table, int* unread1, int* unread2, const int* record,
             int* ints, double* reals, int* unread3, int* unread4, int* status);

// ---- arithmetic, magnitude and value search ---------------------------------
void DUHMATH(int* memory, const int* a, const int* operation, const int* b, const int* c, int* status);
void DUHMDOT(int* memory, const float* scale, const int* a, const int* b, const int* c, int* status);
void DUHFMAG(int* memory, const int* unread, const int* a, const int* b, int* status);
void DUHNVAL(int* memory, const int* number, const int* direction, const int* index, const int* int_target,
             const float* real_target, const void* unread, const int* type, int* position, int* status);

// ---- calculus on function matrices --------------------------------------------
void DUHMDIF(int* memory, const int* domain, const int* order, const int* layout, const int* a, const int* form,
             const float* f0, const float* step, const int* x, const int* c, int* status);
void DUHMINT(int* memory, const int* domain, const int* order, const int* layout, const int* a, const int* form,
             const float* f0, const float* step, const int* x, const int* c, int* status);
void DUHMINTC(int* memory, const int* option, const int* offset, const int* layout, const int* a, const int* form,
              const void* unread, const float* dt, const int* x, const int* c, int* status);
void DUHMINTC_DRIFT(const int* event, int* memory, const int* option, const int* offset, int zero_flag,
                    const int* layout, const int* a, const int* form, const float* dt, int first, int split,
                    const void* unread, float c1, float c2, const int* x, const int* c, int* status);

// ---- derivative-order conversion ------------------------------------------------
void DUHORDF(int* memory, const int* x, const int* a, const int* c, const int* from, const int* to, int* status);
void DUHORDR(int* memory, const int* x, const int* a, const int* c, const int* from, const int* to, int* status);
void DUHMODR(int* memory, const int* x, const int* displacement, const int* velocity, const int* acceleration,
             const int* d, const int* v, const int* q, int* status);

// ---- provided by the event-record access (table quantity, record k) ----------
void EVNLOAD(const int* flag, const int* quantity, const int* event, const int* k, int* ints, float* reals,
             int* status);

}  // extern "C"

namespace vorsk::store {

// Operations of DUHEEFA and DUHEEFL.
inline constexpr int kEefRead = 1;
inline constexpr int kEefWrite = 2;
inline constexpr int kEefCreate = 3;
inline constexpr int kEefDelete = 4;

// Data type codes of numbered matrices: those of the kernels.
using vorsk::kernels::kComplexDouble;
using vorsk::kernels::kComplexSingle;
using vorsk::kernels::kInteger;
using vorsk::kernels::kRealDouble;
using vorsk::kernels::kRealSingle;

// Matrices opened for an event stored in an EEF, in their order: also the
// registered matrices of a fixed file.
inline constexpr int kOpenAllNumbers[] = {1,   100, 10,  201, 202, 101, 102, 203, 103, 104, 105, 302, 303,
                                          106, 107, 108, 110, 109, 310, 311, 312, 121, 122, 123, 124, 125,
                                          126, 127, 211, 212, 221, 222, 231, 232, 241, 242, 251, 252};

// Every matrix of the store has this form.
inline constexpr int kForm = 3;
// Numbers from here on live in the scratch file, the others in the permanent file.
inline constexpr int kFirstScratchNumber = 999;
// Capacity of an EEF record table (records 1 .. kEefRecords).
inline constexpr int kEefRecords = 10000;

// 32-bit words per value of a data type; 0 for an unknown type.
int words_per_value(int type);

// The three name words of matrix `number`: the packed text "DURM  ", word 3 the number.
struct MatrixName {
  int words[3];
};
MatrixName matrix_name(int number);

// Library unit of the file that holds `number` (0 when that file is not open).
int unit_of(int number);

// Change stamp of matrix `number`: renewed by every creation, opening from
// its file and write, never handed out twice; 0 when the matrix is absent.
// An unchanged stamp means unchanged values.
unsigned long long stamp_of(int* memory, int number);

// -1 absent, 0 in its file and not open, else the handle of the open matrix.
int ask(int* memory, int unit, int number);
inline int ask(int* memory, int number) { return ask(memory, unit_of(number), number); }

struct Attributes {
  int type = 0;
  int form = 0;
  int rows = 0;
  int columns = 0;
};

// The attributes in the descriptor of an open matrix.
Attributes descriptor(const int* memory, int handle);

// Attribute word for opening a matrix that is to be written (as DUHCRE opens it).
int write_attribute(int number);
// Attribute word for opening a matrix to query or read it.
int read_attribute(int number);

// A numbered matrix made available for one routine: opened when it was in its
// file and not open, and released again when the routine is done with it.
class Matrix {
 public:
  Matrix() = default;
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  ~Matrix();

  // Looks `number` up on its unit (or on `unit` when given) and opens it with
  // `attribute` when needed; returns 0, or 5310 when the library fails.
  int open(int* memory, int number, int attribute, int unit = -1);
  bool exists() const { return handle_ > 0; }
  int handle() const { return handle_; }
  const Attributes& attributes() const { return attributes_; }
  bool opened_here() const { return opened_here_; }
  // Releases the matrix when this object opened it; 0 or 5310.
  int release();
  // Forgets the matrix without releasing it (it was deleted or re-created).
  void forget() {
    handle_ = -1;
    opened_here_ = false;
  }

 private:
  int* memory_ = nullptr;
  int handle_ = -1;
  bool opened_here_ = false;
  Attributes attributes_;
};

// Blocks of the work-storage stack for one routine: the stack is marked when
// the object is made and released to the mark when it goes.
class WorkBlocks {
 public:
  WorkBlocks();
  WorkBlocks(const WorkBlocks&) = delete;
  WorkBlocks& operator=(const WorkBlocks&) = delete;
  ~WorkBlocks();
  // Takes a block of `words` 32-bit words (at least one); null when the
  // stack is exhausted.
  float* take(long words);

 private:
  int mark_ = 0;
};

// Reports `code` under `routine` and returns it (0 reports nothing).
int fail(const char* routine, int kind, int code, int* status);
inline int fail_own(const char* routine, int code, int* status) { return fail(routine, 3, code, status); }
inline int fail_callee(const char* routine, int code, int* status) { return fail(routine, 4, code, status); }

// Internal forms that return the code instead of reporting it.
int create_matrix(int* memory, int number, int type, int form, int rows, int columns);
int kill_matrix(int* memory, int number, bool keep);
int matrix_info(int* memory, int number, bool& exists, Attributes& attributes);
// C := C + A B transposed (C created with A's type and form when absent), as
// DUHMATH operation 13 computes it, without the copy of a complex B. A real
// single A with a complex single B is multiplied as it is (C complex single):
// B is read in place as the real matrix of its parts, A is not made complex.
int add_product_transposed(int* memory, int a, int b, int c);

// The sub-matrix read (put false) or write of DUHRESM and DUHWRSM on `unit`
// (-1: the file of the number), opening a closed matrix with `attribute`; an
// absent matrix gives 5310. Returns 0, 5310 or 3081.
int move_sub_matrix(int* memory, int unit, int number, bool put, int attribute, int first_row, int rows,
                    int first_column, int columns, int caller_type, void* values);

// Moves a region between a caller's array in `caller_type` and an open
// matrix in its own type: read (get) or write (put). Returns 0, 5310 or 3081.
int transfer(int* memory, const Matrix& matrix, bool put, int first_row, int rows, int first_column, int columns,
             int leading, int caller_type, void* values);

// Read-only access to an open matrix where the store holds its values: from
// (first_row, first_column) on, `rows` x `columns` values in the matrix's own
// data type, column-major with `leading` values between columns (at least one
// row and column). Valid until the next call of the store on this memory
// array. Returns 0, or 5310 for a region outside the matrix.
struct View {
  const void* values = nullptr;
  int leading = 0;
  int rows = 0;
  int columns = 0;
};
int view(int* memory, const Matrix& matrix, int first_row, int first_column, View& out);

}  // namespace vorsk::store
