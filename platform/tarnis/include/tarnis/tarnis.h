/* tarnis: the host's session context and its work part. */
#ifndef TARNIS_TARNIS_H
#define TARNIS_TARNIS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Tag of a part; 0 means no part. */
typedef int TARNIS_part_t;

/* Unit kinds of a part. */
enum {
  TARNIS_UNITS_METRIC = 0, /* millimetre, newton, tonne, second */
  TARNIS_UNITS_INCH = 1    /* inch, pound-force, second */
};

/* Tag of the work part of the session, 0 when there is none. */
TARNIS_part_t CONTEXT_ask_work_part(void);

/* Unit kind of a part into *units. Returns 0, or 1 for a tag that is not a
   part of the session (then *units is left unchanged). */
int PART_ask_units(TARNIS_part_t part, int *units);

/* ---- session set-up (the host's side; tests use it) ---------------------- */
/* Makes `part` (> 0) the work part with the given unit kind; part 0 removes
   the work part. */
void TARNIS_set_work_part(TARNIS_part_t part, int units);
/* Back to the start-up state: no work part. */
void TARNIS_reset(void);

#ifdef __cplusplus
}
#endif

#endif
