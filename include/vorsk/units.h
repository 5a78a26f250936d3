/* libvorsk: unit helpers and the function-record records handed to the host.
 *
 * A unit system argument is three ints {length, mass, temperature unit id},
 * such as a GRAFEL_op2_unit_s. The five event unit codes are length, time,
 * mass, force and temperature. */
#ifndef VORSK_UNITS_H
#define VORSK_UNITS_H

#include "vorsk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GRAFEL_unit_info_s GRAFEL_unit_info_s;
struct GRAFEL_record_src_s;

/* Unit id of a quantity in a system (the first unit of the known-unit table
 * that is the system's own); 0 when none. */
int TQ_ask_known_unit(int quantity, const int system[3]);
/* Unit id of event code `position` (0 length, 1 time, 2 mass, 3 force,
 * 4 temperature); unknown codes give the default unit; 0 for another position. */
int ask_zorbin_unit(int *codes, int position);
/* The five event codes of an OP2 unit system; returns 0. */
int set_zorbin_unit(GRAFEL_op2_unit_s *op2_units, int *codes);
/* 1 when the event's length or mass unit differs from the OP2 system's, else 0. */
int chk_zorbin_op2_unit(int *codes, GRAFEL_op2_unit_s *op2_units);
/* Excitation values from the event units to the OP2 units, in place. */
int TQ_excitation_unit_convert(int *analysis_kind, int *record_unit_kind, int *data_type, int *rotational,
                               int *codes, int *count, float *values, GRAFEL_op2_unit_s *op2_units);
/* One value from the OP2 units to the event units, in place. */
int TQ_modal_disp_unit_convert(int *record_unit_kind, int *data_type, int *rotational, float *value, int *codes,
                               GRAFEL_op2_unit_s *op2_units);
/* Yield and ultimate stress from Pa to the OP2 stress unit, in place. */
void TQ_yield_ultimate_stress_in_OP2_unit(float *yield, float *ultimate, GRAFEL_op2_unit_s *op2_units);
/* Values of one axis (0 abscissa, 1 ordinate, 2 reference) of a function
 * record into the SI unit of their quantity, in place; 0 or the read status. */
int TQ_convert_afu_data_to_si(const char *afu_file, int record, int axis, int count, double **values);
/* A generalized mass from the event units to the OP2 units (through single
 * precision); returns 0. */
int TQ_modal_mass_unit_transfer(GRAFEL_op2_unit_s *op2_units, int *codes, double *mass);

/* ---- records handed to the host -------------------------------------- */
/* Plot records of an evaluation (fired with the plot-records reason). */
struct TQ_function_result_s {
  int count;                             /* number of record sources */
  struct GRAFEL_record_src_s **sources;  /* byte 8 */
  unsigned char flags[2];                /* bytes 16, 17 */
};

/* Load notice of a written function file (fired with the load reason). */
typedef struct tq_afu_load_payload {
  const char *file;
  int unit; /* logical unit of the loaded file, -1 when none */
  int mode; /* 3 */
} tq_afu_load_payload;

#ifdef __cplusplus
}

/* Converts count values in place from one unit to another: 1 when converted,
 * 0 when the units do not match or the conversion is the identity. */
int op2_unit_transfer(GRAFEL_unit_info_s *from, GRAFEL_unit_info_s *to, int count, float **values);
int op2_unit_transfer(GRAFEL_unit_info_s *from, GRAFEL_unit_info_s *to, int count, double **values);
#endif

#endif
