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

/* ---- working coordinate system of the work part -------------------------- */
/* Tag of an entity (system, matrix); 0 means none. */
typedef int TARNIS_entity_t;

/* The work part's working coordinate system, 0 when the part has none (or
   `part` is not the work part). */
TARNIS_entity_t ES_find_wcs_in_part(TARNIS_part_t part);
/* The matrix of a system, 0 when the entity has none. */
TARNIS_entity_t ES_ask_matrix_tag_of_entity(TARNIS_entity_t entity);
/* Origin of a system in absolute coordinates; 0, or 1 for an unknown tag. */
int ES_ask_csys_origin(TARNIS_entity_t csys, double origin[3]);
/* The nine values of a matrix, by rows (rows: the system's x, y, z axes in
   absolute coordinates); 0, or 1 for an unknown tag. */
int ES_ask_data_of_matrix(TARNIS_entity_t matrix, double data[9]);

/* ---- session set-up (the host's side; tests use it) ---------------------- */
/* Makes `part` (> 0) the work part with the given unit kind; part 0 removes
   the work part. */
void TARNIS_set_work_part(TARNIS_part_t part, int units);
/* Gives the work part a working coordinate system (origin and the matrix by
   rows); null arguments remove it. Without a work part none is answered. */
void TARNIS_set_work_csys(const double origin[3], const double matrix[9]);
/* Back to the start-up state: no work part. */
void TARNIS_reset(void);

#ifdef __cplusplus
}
#endif

#endif
