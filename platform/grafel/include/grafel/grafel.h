/* grafel: the host's unit service and plot records.
 *
 * Units are integer unit ids, physical quantities integer quantity codes; the
 * unit database (UNITS.md) gives every unit its quantity and its relation to
 * the SI unit of that quantity. A unit descriptor (GRAFEL_unit_info_s) names a
 * quantity and a unit; two descriptors convert into each other through a
 * scale and an offset. Plot records (record sources holding array records)
 * carry a function's points and units to the host's plot view. */
#ifndef GRAFEL_GRAFEL_H
#define GRAFEL_GRAFEL_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- units ------------------------------------------------------------- */

/* The unit system of OP2 results: three unit ids. */
typedef struct GRAFEL_op2_unit_s {
  int length_unit;
  int mass_unit;
  int temperature_unit;
} GRAFEL_op2_unit_s;

/* A unit descriptor (120 bytes). Callers set quantity and unit after
 * GRAFEL_UNIT_init_unit_info; squared (byte 40) marks data whose values are
 * squares of the unit (power spectral densities): they convert with the
 * square of the amplitude scale and without offset. text is owned by the
 * descriptor and released by GRAFEL_UNIT_free_unit_info. */
typedef struct GRAFEL_unit_info_s {
  int quantity;           /* byte 0 */
  int unit;               /* byte 4 */
  int reserved1[6];       /* bytes 8-31 */
  char *text;             /* byte 32: unit text of a function file, or null */
  unsigned char squared;  /* byte 40 */
  unsigned char reserved2[7];
  double reserved3[9];    /* bytes 48-119 */
} GRAFEL_unit_info_s;

/* Sets every byte to zero (no text, not squared). */
void GRAFEL_UNIT_init_unit_info(GRAFEL_unit_info_s *info);
/* Releases what the descriptor owns (its text) and zeroes it; the descriptor
 * itself stays the caller's. Null is ignored. */
void GRAFEL_UNIT_free_unit_info(GRAFEL_unit_info_s *info);

/* True when both units are in the database with the same quantity, each
 * descriptor's quantity is 0 or that quantity, and both agree on squared. */
bool GRAFEL_UNIT_is_matched(const GRAFEL_unit_info_s *from, const GRAFEL_unit_info_s *to);
/* factor[0] := scale, factor[1] := offset such that a value v in `from` is
 * scale * v + offset in `to`. Unmatched descriptors leave factor as it is
 * and return 1; 0 otherwise. */
int GRAFEL_UNIT_ask_converter(const GRAFEL_unit_info_s *from, const GRAFEL_unit_info_s *to,
                              double factor[2]);

/* Database queries: 0 for an unknown unit id. */
int GRAFEL_UNIT_ask_quantity(int unit);
/* Scale and offset to SI (v_SI = scale * v + offset); 0 found, 1 unknown. */
int GRAFEL_UNIT_ask_si_factor(int unit, double *scale, double *offset);
/* Short name of a unit ("mm", "lbf"); null for an unknown id. */
const char *GRAFEL_UNIT_ask_name(int unit);

/* Quantity code of a function file's quantity word and its qualifier
 * (qualifier 1 or 3: the rotational counterpart); 0 when the word has none. */
int GRAFEL_UNIT_ask_afu_quantity(int quantity_word, int qualifier);

/* The units of a function record as the record's control block gives them
 * (104 bytes): 18 unit words, then the abscissa and ordinate unit texts. */
typedef struct GRAFEL_afu_units_s {
  int words[18]; /* control words 15, 61, 16, 17, 18, 19, 20, 62, 21, 22, 23,
                    24, 25, 63, 26, 27, 28, 29 */
  char *abscissa_text;
  char *abscissa_spare;
  char *ordinate_text;
  char *ordinate_spare;
} GRAFEL_afu_units_s;

/* Fills the abscissa and ordinate descriptors of a function of the given
 * kind (kind 9: squared ordinates) from its unit words; the texts are
 * copied. Returns 0, or 1 when an argument is null. */
int GRAFEL_UNIT_load_afu_units(int function_kind, const GRAFEL_afu_units_s *units,
                               GRAFEL_unit_info_s *abscissa, GRAFEL_unit_info_s *ordinate);

/* ---- plot records ------------------------------------------------------ */

/* Array record (72 bytes): one function's points. */
typedef struct GRAFEL_arr_record_s {
  int count;                       /* byte 0: number of points */
  int reserved1;
  double *abscissas;               /* byte 8 */
  double *ordinates;               /* byte 16: values or real parts */
  double *imaginary;               /* byte 24: imaginary parts or phases */
  int complex_form;                /* byte 32: 0 real/imaginary, 1 magnitude/phase */
  int reserved2;
  char *name;                      /* byte 40 */
  int function_kind;               /* byte 48 */
  int abscissa_form;               /* byte 52: 0 evenly spaced, 1 explicit */
  GRAFEL_unit_info_s *abscissa_unit; /* byte 56 */
  GRAFEL_unit_info_s *ordinate_unit; /* byte 64 */
} GRAFEL_arr_record_s;

enum { GRAFEL_RECORD_SRC_ARRAY = 3 };

/* Record source (32 bytes): kind 3 holds an array record. */
typedef struct GRAFEL_record_src_s {
  int kind;                        /* byte 0 */
  int reserved1;
  GRAFEL_arr_record_s *array;      /* byte 8 */
  void *reserved2[2];
} GRAFEL_record_src_s;

void GRAFEL_init_record_src(GRAFEL_record_src_s *source);
void GRAFEL_init_arr_record(GRAFEL_arr_record_s *record);
/* Releases what the source holds: its array record with the arrays, the
 * name and the two unit descriptors (all allocated with SM_alloc). The
 * source itself stays the caller's. Null is ignored. */
void GRAFEL_free_record_src(GRAFEL_record_src_s *source);

#ifdef __cplusplus
}
#endif

#endif
