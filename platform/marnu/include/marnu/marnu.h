/* marnu: AFU function files.
 *
 * A function file holds numbered function records; each record is a header
 * image (MRN_adf_header_s) and its points. FORMAT.md gives the file layout.
 * Statuses: 0 success, else one of the MRN_ERR_ codes. The logical unit
 * arguments name a file the host has loaded (-1: none); this library opens
 * files by name and accepts any unit. */
#ifndef MARNU_MARNU_H
#define MARNU_MARNU_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  MRN_OK = 0,
  MRN_ERR_OPEN = 3001,          /* the file cannot be opened or created */
  MRN_ERR_FORMAT = 3002,        /* not a function file, or a damaged one */
  MRN_ERR_NO_RECORD = 3003,     /* no record of that number */
  MRN_ERR_WRITE = 3004,         /* writing failed */
  MRN_ERR_RECORD_NUMBER = 3005, /* a new record's number is not above the file's highest */
  MRN_ERR_ARGUMENT = 3006,      /* null or negative argument */
  MRN_ERR_RANGE = 3007,         /* points beyond the record's last */
  MRN_ERR_MEMORY = 3008,        /* memory exhausted */
  MRN_ERR_ROOM = 3009           /* the values do not fit the caller's array */
};

/* ---- header image ------------------------------------------------------ */
enum {
  MRN_HEADER_INTS = 44,
  MRN_HEADER_REALS = 23,
  MRN_HEADER_TEXTS = 17,
  MRN_TEXT_CHARS = 80,
  MRN_BLOCK_WORDS = 128,
  MRN_HEADER_LAYOUT = 1 /* second word of both blocks after initialisation */
};

/* Header of one function record (5532 bytes). ints, reals and texts hold the
 * record's fields in the order of MRN_header_int_fields, _real_fields and
 * _text_fields; control and companion are the record's two blocks. */
typedef struct MRN_adf_header_s {
  int ints[MRN_HEADER_INTS];                      /* byte 0; ints[3] = field 5, the record number */
  float reals[MRN_HEADER_REALS];                  /* byte 176 */
  unsigned char reserved[2880];                   /* byte 268 */
  char texts[MRN_HEADER_TEXTS][MRN_TEXT_CHARS];   /* byte 3148; texts[2] = field 2003, the name */
  int control[MRN_BLOCK_WORDS];                   /* byte 4508 */
  int companion[MRN_BLOCK_WORDS];                 /* byte 5020 */
} MRN_adf_header_s;

extern const int MRN_header_int_fields[MRN_HEADER_INTS];
extern const int MRN_header_real_fields[MRN_HEADER_REALS];
extern const int MRN_header_text_fields[MRN_HEADER_TEXTS];

/* Zeroes the header; the second word of both blocks := MRN_HEADER_LAYOUT. */
void MRN_AFU_init_adf_header(MRN_adf_header_s *header);

/* ---- files --------------------------------------------------------------- */
/* Creates an empty function file (replacing a file of that name). */
int MRN_AFU_create_empty_afu(const char *name);
/* Appends a record. Its number is header->ints[3] and must be above the
 * file's highest. spacing 1: evenly spaced, abscissas not read; 0: n
 * abscissas. Ordinates: n floats, 2n (re, im pairs) when is_complex. */
int MRN_AFU_add_record(const char *name, int unit, const MRN_adf_header_s *header, const float *abscissas,
                       const float *ordinates, int n, int spacing, int is_complex);
/* Highest record number of the file (0 for a file without records). */
int MRN_AFU_get_records_high_index(const char *name, int unit, int *high);
/* Number of records of the file. */
int MRN_AFU_ask_record_count(const char *name, int *count);
int MRN_AFU_read_header(const char *name, int record, int unit, MRN_adf_header_s *header);
/* The record's points as new arrays (SM_alloc; the caller frees them with
 * SM_free): count abscissas (computed from the first abscissa and step,
 * control words 97 and 98, for evenly spaced data) and count ordinates, or
 * 2 count (re, im) when is_complex. */
int MRN_AFU_read_data(const char *name, int record, int unit, double **abscissas, double **ordinates,
                      int *count, int *is_complex);
/* Points first .. first + n - 1 (counted from 0) of a record, as
 * MRN_AFU_read_data gives them but reading only those points: n abscissas
 * and n ordinates (2 n with is_complex). A null abscissas or ordinates
 * pointer skips that part; a non-null header receives the record's header
 * (one look-up for both). *count receives the record's number of points;
 * a range beyond it reads nothing and answers MRN_ERR_RANGE. */
int MRN_AFU_read_data_range(const char *name, int record, int unit, int first, int n, double **abscissas,
                            double **ordinates, int *count, int *is_complex, MRN_adf_header_s *header);
/* The same points as MRN_AFU_read_data_range, as the stored floats straight
 * into the caller's arrays, without allocating: n abscissas (an evenly spaced
 * record's computed in double and rounded to float) and n ordinates, 2 n
 * with is_complex. ordinate_room is the number of floats the ordinates'
 * array holds; ordinates that would not fit read nothing and answer
 * MRN_ERR_ROOM (*count and *is_complex set). A null array skips its part. */
int MRN_AFU_read_data_range_floats(const char *name, int record, int unit, int first, int n, float *abscissas,
                                   float *ordinates, size_t ordinate_room, int *count, int *is_complex,
                                   MRN_adf_header_s *header);

/* ---- table-function view ------------------------------------------------- */
/* A record as a table function. 32-bit words counted from 0. */
typedef struct MRN_AFU_table_func_s {
  int control[MRN_BLOCK_WORDS];   /* words 0-127 */
  int companion[MRN_BLOCK_WORDS]; /* words 128-255 */
  int record_number;              /* word 256 */
  int count;                      /* word 257 */
  int spacing;                    /* word 258 */
  int is_complex;                 /* word 259 */
  int data_form;                  /* word 260: control word 12 */
  int function_kind;              /* word 261: control word 5 */
  int reserved1[12];              /* words 262-273 */
  int axis_units[6];              /* words 274-279: quantity and unit id of the abscissa,
                                     the ordinate and the reference axis */
  int reserved2[2];               /* words 280-281 */
  char name[MRN_TEXT_CHARS];      /* words 282-301: field 2003 */
  double *abscissas;              /* count values */
  double *ordinates;              /* count values, 2 count when complex */
} MRN_AFU_table_func_s;

/* Reads record `record` of the file into a new table (SM_alloc). */
int MRN_AFU_MANAGER_ask_afu_record(const char *name, int record, MRN_AFU_table_func_s **table);
/* Releases the arrays of a table (not the table itself). Null is ignored. */
void MRN_free_table_func_data(MRN_AFU_table_func_s *table);

/* ---- helpers ------------------------------------------------------------- */
/* Time stamp "YYYY-MM-DD hh:mm:ss" (UTC) into text (capacity bytes). */
void MRN_AFU_ask_clock_time(char *text, int capacity);
/* Unit quantity code of a quantity word and its qualifier (the unit
 * service's numbering). */
int MRN_AFU_convert_unit_type(int quantity_word, int qualifier);
/* Complex parts from two arrays of n values: form 1 real/imaginary, form 2
 * magnitude/phase (phase in degrees); part 0 real parts, 1 imaginary parts. */
int MRN_MATH_ask_complex_data(int form, int part, int n, const double *first, const double *second,
                              double *out);

/* One excitation function of an evaluation (24 bytes, host-owned): the
 * function file's name first. */
typedef struct ADF_file_rec_s {
  const char *file;
  int unit;
  int kind;
  void *reserved;
} ADF_file_rec_s;

/* ---- host side ----------------------------------------------------------- */
/* Reasons fired when a function file was written (payload: file name,
 * logical unit, 3) and when plot records are handed over. Registered when
 * the library loads. */
extern int MRN_load_afu_file_reason;
extern int MRN_plot_records_reason;

/* The host's loader: logical unit of a loaded function file. */
typedef int (*MRN_lunadf_fn_t)(const char *name);
/* The loader the host set, or null. */
MRN_lunadf_fn_t MRN_ask_loaded_afu_file_lunadf_fn(void);
void MRN_set_loaded_afu_file_lunadf_fn(MRN_lunadf_fn_t loader);

#ifdef __cplusplus
}
#endif

#endif
