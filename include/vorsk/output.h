/* libvorsk: the output OP2 file of contour and peak results, and the
 * in-memory contour result the host reads when results stay in memory. */
#ifndef VORSK_OUTPUT_H
#define VORSK_OUTPUT_H

#include "vorsk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The OP2 library's 148-word identification record of a result block. */
typedef struct OP2_virtual_IDENT148_s OP2_virtual_IDENT148_s;

/* Output header data: the identification record every result block starts
 * from, and a 7-word array handed to every block write. */
struct TQ_OP2_add_data_s {
  OP2_virtual_IDENT148_s *ident;
  int *block_words;
};

/* Entry arrays of a step record, in storage order. */
enum {
  TQ_CONTOUR_DISPLACEMENT = 0,
  TQ_CONTOUR_VELOCITY = 1,
  TQ_CONTOUR_ACCELERATION = 2,
  TQ_CONTOUR_STRESS = 3,
  TQ_CONTOUR_STRAIN = 4,
  TQ_CONTOUR_FORCE = 5,
  TQ_CONTOUR_SHELL_RESULTANT = 6,
  TQ_CONTOUR_STRAIN_ENERGY = 7,
  TQ_CONTOUR_STRENGTH = 8,
  TQ_CONTOUR_DISPLACEMENT_COMPLEX = 9,
  TQ_CONTOUR_VELOCITY_COMPLEX = 10,
  TQ_CONTOUR_ACCELERATION_COMPLEX = 11,
  TQ_CONTOUR_STRESS_COMPLEX = 12,
  TQ_CONTOUR_STRAIN_COMPLEX = 13,
  TQ_CONTOUR_FORCE_COMPLEX = 14,
  TQ_CONTOUR_SHELL_RESULTANT_COMPLEX = 15,
  TQ_CONTOUR_TABLES = 16
};

/* Node entry (displacement, velocity, acceleration; node of an element force). */
typedef struct TQ_contour_node_s {
  int id;
  int zero;
  float values[8];
} TQ_contour_node_s;
typedef struct TQ_contour_node_complex_s {
  int id;
  int zero;
  float values[16]; /* real, imaginary pairs */
} TQ_contour_node_complex_s;

/* Element entry (stress and strain as xx, yy, zz, xy, xz, yz, von Mises;
 * shell resultant; strain energy and strength in values[0]). */
typedef struct TQ_contour_element_s {
  int id;
  float values[8];
} TQ_contour_element_s;
typedef struct TQ_contour_element_complex_s {
  int id;
  float values[16];
} TQ_contour_element_complex_s;

/* Element force entry: the element and its nodes (TQ_contour_node_s, or
 * TQ_contour_node_complex_s in the complex table). */
typedef struct TQ_contour_force_s {
  int id;
  int node_count;
  void *nodes;
} TQ_contour_force_s;

/* One output step. */
typedef struct TQ_contour_step_s {
  int step_value;    /* the step's time or frequency, float bits */
  int node_count;    /* entries of the node tables */
  int element_count; /* entries of the element tables */
  int padding;
  void *tables[TQ_CONTOUR_TABLES]; /* null until written */
} TQ_contour_step_s;

struct TQ_contour_result_s {
  int count; /* steps */
  TQ_contour_step_s *steps;
};

/* Creates the output OP2 file `name` (or opens it for appending when it
 * exists; with option field 300 = 1 touches no file) and the header data.
 * ints and floats: the integer and float option arrays (field k = element
 * k - 1). evaluation_type as Xevalmsk; selector: the random-contour result
 * (0, 2, 4, 6, 8). Returns 0, or 3802518 for a missing name or a file that
 * cannot be created, opened or indexed. */
int OP2_writer_general_infor_sol(const char *name, OP2_file_control_s *source, OP2_file_control_s **output,
                                 TQ_OP2_add_data_s **data, const char *title, const char *label,
                                 const int *ints, const float *floats, int evaluation_type, int selector);

/* Frees the header data (null is ignored). */
void OP2_wrt_param_free(TQ_OP2_add_data_s *data);

/* Frees an in-memory contour result with every entry array (null is ignored). */
void TQ_contour_result_free(TQ_contour_result_s *result);

#ifdef __cplusplus
}
#endif

#endif
