/* zorbin: the out-of-core dense-matrix library (hypermatrix files).
 *
 * Matrices live in hypermatrix files on disk and pass through a tile cache
 * that the library owns. A context is bound to the caller's memory array by
 * hminmf; the array's length sets the cache budget (4 bytes per word) and
 * the array itself holds only the descriptors of open matrices: the handle
 * of an open matrix is the word offset of its descriptor, whose word +8 is
 * the data type, +10 the rows, +11 the columns and +12 the form.
 *
 * Every argument is passed by address and the status comes last (0 is
 * success). A matrix name is three int words. Data types: 1 integer word,
 * 2 real single, 4 real double, 5 complex single, 6 complex double.
 * File layout and codes: FORMAT.md beside the sources. */
#ifndef ZORBIN_ZORBIN_H
#define ZORBIN_ZORBIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ------------------------------------------------------ */
#define ZORBIN_OK 0
#define ZORBIN_NO_CONTEXT 1     /* memory not initialised, or too short */
#define ZORBIN_BAD_UNIT 2       /* unit not open in this context */
#define ZORBIN_MATRIX_EXISTS 3  /* a matrix of that name is in the file */
#define ZORBIN_MATRIX_ABSENT 4  /* no matrix of that name in the file */
#define ZORBIN_BAD_HANDLE 5     /* not the handle of an open matrix */
#define ZORBIN_BAD_REGION 6     /* region outside the matrix, bad leading dimension */
#define ZORBIN_BAD_TYPE 7       /* unknown data type, or integer arithmetic */
#define ZORBIN_SHAPE_MISMATCH 8 /* operand shapes do not conform */
#define ZORBIN_TYPE_MISMATCH 9  /* operands of different data types */
#define ZORBIN_READ_ERROR 10    /* a file read failed or came back short */
#define ZORBIN_WRITE_ERROR 11   /* a file write failed */
#define ZORBIN_NO_MEMORY 12     /* no free descriptor, matrix too large, memory exhausted */
#define ZORBIN_SINGULAR 13      /* zero or non-finite pivot */
#define ZORBIN_BAD_ARGUMENT 14  /* flag, code, dimension or name out of range */
#define ZORBIN_FILE_MISSING 35  /* file to open does not exist */
#define ZORBIN_FILE_OPEN 161    /* cannot create or open, foreign format, already open */
#define ZORBIN_FILE_CLOSE 162   /* cannot close or delete (also: does not exist) */

/* ---- context ----------------------------------------------------------- */
/* Binds a context to memory[0 .. length-1]. A live context of the same array
 * is closed first (files flushed and kept, handles invalid). The two
 * constants and the option word are accepted and not interpreted. */
void hminmf(int *memory, const int *length, const int *constant4, const int *constant50,
            const int *option, int *status);
/* Ends the context: a unit holding the named scratch file is closed and the
 * file deleted; every other open file is flushed and kept. */
void hmclos_filename(int *memory, const char *scratch_name, int *status);

/* ---- files ------------------------------------------------------------- */
/* Creates (truncating a leftover) and opens a file; unit out. The reserved
 * words are accepted and not interpreted. A file that cannot be written
 * (full disk: 11) is removed again. */
void hmnewf(int *memory, const int *reserved1, const char *name, const int *reserved2,
            const int *reserved3, int *unit, int *status);
/* Opens an existing file; unit out. */
void hmoldf(int *memory, const int *reserved, const char *name, int *unit, int *status);
/* Closes the unit's file (if the unit is open) and deletes the named file.
 * With a unit that is not open the name alone says which file goes. */
void hmkilf_filename(int *memory, const int *unit, const char *name, int *status);
/* Writes everything back and closes the unit's file, keeping it on disk. A
 * failed write answers 11 and leaves the file as it was last closed. */
void hmremf_filename(int *memory, const int *unit, const char *name, int *status);
/* The same two by unit only. */
void hmkilf(int *memory, const int *unit, int *status);
void hmremf(int *memory, const int *unit, int *status);

/* flag 1 (the default): closing waits until the file's data are on the
 * device, so that a closed file survives a power loss; flag 0 (scratch
 * files) leaves that to the system. */
void hmsync(int *memory, const int *unit, const int *flag, int *status);

/* ---- matrices ---------------------------------------------------------- */
/* handle out: -1 no such matrix (or unknown unit), 0 in the file but not
 * open, else the handle of the open matrix. */
void hminqm(int *memory, const int *name, const int *count, const int *unit, int *handle);
/* Creates and opens a matrix; its contents read as zero. */
void hmnewm(int *memory, const int *name, const int *count, const int *unit, const int *type,
            const int *form, const int *rows, const int *columns, int *handle, int *status);
/* Opens a matrix of the file (an open one answers its handle). The attribute
 * word is recorded in the file and has no effect: every write is kept. */
void hmoldm(int *memory, const int *name, const int *count, const int *unit, const int *attribute,
            int *type, int *form, int *rows, int *columns, int *handle, int *status);
/* Releases an open matrix; it stays in its file with its values. */
void hmrelm(int *memory, const int *handle, int *status);
/* Change stamp of a matrix: a number that every creation, opening from its
 * file and write of the matrix renews and that is never handed out twice in
 * a process; 0 when there is no such matrix. Equal stamps mean equal values. */
void hmstamp(int *memory, const int *name, const int *count, const int *unit, unsigned long long *stamp);
/* Deletes a matrix from its file (an open one is released first). */
void hmkilm(int *memory, const int *name, const int *count, const int *unit, int *status);

/* Reads or writes rows first_row .. first_row+rows-1 and columns
 * first_column .. first_column+columns-1 (counted from 1) in the matrix's
 * own data type. leading >= rows: column-major with that leading dimension;
 * leading == 1 with several rows: row-major (row after row). */
void hmgets(int *memory, const int *handle, const int *first_row, const int *rows,
            const int *first_column, const int *columns, void *array, const int *leading,
            int *status);
void hmputs(int *memory, const int *handle, const int *first_row, const int *rows,
            const int *first_column, const int *columns, const void *array, const int *leading,
            int *status);

/* Read-only access to an open matrix where the library holds its values:
 * pointer to element (first_row, first_column), column-major with leading
 * elements between columns, in the matrix's own data type, and the rows and
 * columns from there on that lie in the same piece of storage (at least one
 * each). Valid until the next call of the library on this memory array. */
void hmview(int *memory, const int *handle, const int *first_row, const int *first_column,
            const void **pointer, int *leading, int *rows, int *columns, int *status);

/* ---- algebra (operands of one data type) ------------------------------- */
/* flag 0: C := A; flag 1: C := C + A. */
void hladd(int *memory, const int *c, const int *a, const int *flag, int *status);
/* C := C + op(A) op(B) for flag 0 and 1; op is the plain transpose when the
 * transpose word is 1 (no conjugation). A new matrix reads as zero, so the
 * product into a new C is the product itself. */
void hlmult(int *memory, const int *a, const int *b, const int *c, const int *transpose_a,
            const int *transpose_b, const int *reserved, const int *flag, int *status);
/* target := source (code 0 or 11; same data type and shape). */
void hlcopm(int *memory, const int *source, const int *target, const int *code, int *status);

/* ---- dense solver (no memory array) ------------------------------------ */
/* Crout factorisation without pivoting of the n x n column-major double
 * matrix a (leading dimension ld for a, l and u): a = l u, l lower triangular,
 * u unit upper triangular. a is unchanged. */
void crudr(const double *a, double *l, double *u, const int *n, const int *ld, int *status);
/* l y = b and u x = y in place on the n x rhs column-major block b (leading
 * dimension n). The last word is accepted and not interpreted. */
void fwsdr(const double *l, double *b, const int *n, const int *rhs, const int *reserved,
           int *status);
void bwsdr(const double *u, double *b, const int *n, const int *rhs, const int *reserved,
           int *status);

#ifdef __cplusplus
}
#endif

#endif
