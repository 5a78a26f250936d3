/* libvorsk: the host-facing interface. */
#ifndef VORSK_VORSK_H
#define VORSK_VORSK_H

#include "vorsk/evaluation.h"
#include "vorsk/geometry.h"
#include "vorsk/op2.h"
#include "vorsk/output.h"
#include "vorsk/psd_area.h"
#include "vorsk/state.h"
#include "vorsk/toolkit.h"
#include "vorsk/types.h"
#include "vorsk/units.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- life cycle and messages ------------------------------------------- */
/* Library initialiser; the host calls it once after loading the library. */
void LIBVORSK_init_pmufun(void);
/* Registers the message table with the host's error service (once). */
void VORSK_init_error_table(void);
void VORSK_display_error(int code);
void VORSK_display_warning(int code);
void VORSK_display_information(int code);
bool VORSK_warning_message_judge(int code);

/* ---- progress ---------------------------------------------------------- */
void TQ_SOLVE_add_callback_reasons(void);
void TQ_SOLVE_init_progress_callback_data(TQ_SOLVE_progress_callback_data_s *data);
void TQ_SOLVE_free_progress_callback_data(TQ_SOLVE_progress_callback_data_s *data);

/* ---- stress function --------------------------------------------------- */
/* Equivalent (von Mises) value of one stress or strain tensor, six values in
   the order xx, xy, yy, xz, yz, zz. data_type 2: S holds six floats, r[0]
   receives the value; data_type 5: S holds six complex values (re, im pairs),
   r[0], r[1] receive the complex value. stress_flag 0 selects the strain form
   (engineering shears), any other value the stress form. Returns 0, or -1 for
   another data type (then r is not written). */
int duceff_sts_stn(int data_type, int stress_flag, float *S, float *r);

#ifdef __cplusplus
}
#endif

#endif
