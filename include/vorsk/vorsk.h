/* libvorsk: the host-facing interface. */
#ifndef VORSK_VORSK_H
#define VORSK_VORSK_H

#include "vorsk/op2.h"
#include "vorsk/state.h"
#include "vorsk/types.h"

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

#ifdef __cplusplus
}
#endif

#endif
