/* Records that the host and libvorsk pass between them. Records owned by the
 * host libraries (OP2 files, units, function files, materials) are named here
 * only; their layouts belong to those libraries. */
#ifndef VORSK_TYPES_H
#define VORSK_TYPES_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Host library records. */
typedef struct OP2_file_control_s OP2_file_control_s;
typedef struct OP2_element_index_s OP2_element_index_s;
typedef struct OP2_ele_info_s OP2_ele_info_s;
typedef struct OP2_grid_point_list_s OP2_grid_point_list_s;
typedef struct OP2_node_datab_info_s OP2_node_datab_info_s;
typedef struct OP2_gpf_list_s OP2_gpf_list_s;
typedef struct GRAFEL_op2_unit_s GRAFEL_op2_unit_s;
typedef struct ADF_file_rec_s ADF_file_rec_s;

/* A material record of the host, as far as the library reads it: the yield
 * and the ultimate stress come first, in the unit system of length unit 1,
 * mass unit 15 and temperature unit 8. The host's record may go on. */
typedef struct TQ_material_s {
  double yield_stress;
  double ultimate_stress;
} TQ_material_s;

/* Records of libvorsk, each laid out by the code that makes it. */
typedef struct TQ_OP2_rec_pos_num_s TQ_OP2_rec_pos_num_s;
typedef struct TQ_OP2_add_data_s TQ_OP2_add_data_s;
typedef struct TQ_contour_result_s TQ_contour_result_s;
typedef struct TQ_function_result_s TQ_function_result_s;

/* Progress of an evaluation, shared with the host through the progress
 * callbacks. The three texts are owned by the record. */
typedef struct TQ_SOLVE_progress_callback_data_s {
  char *title;   /* heading of the progress display */
  char *label;   /* short label */
  char *message; /* current message */
  int step;      /* steps done so far */
  int total;     /* estimated number of steps */
  int cancel;    /* set by the host; > 0 asks the library to stop */
} TQ_SOLVE_progress_callback_data_s;

#ifdef __cplusplus
}
#endif

#endif
