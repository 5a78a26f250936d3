/* libvorsk: the evaluation of one event and the modal-response (EEF) files. */
#ifndef VORSK_EVALUATION_H
#define VORSK_EVALUATION_H

#include "vorsk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Evaluates one event. Arguments 2, 10, 17, 30 and 33 must not be null.
 * Returns 0 or a message code. *inout (33) tells, on return, whether the
 * permanent hypermatrix file holds the event's complete modal response; the
 * cancel flag of the progress record is copied into field 295 of int_options
 * when the host cancelled, and field 300 receives output_mode. The element
 * information (13) is searched for the element_count elements of element_ids
 * among its first element_count entries (it holds at least as many); an
 * element they do not hold is read from modal_file1, so a table set up for
 * more elements (all the requests of a host) serves each of its evaluations. */
int TQ_EVN_Entry(int *memory, int memory_length, OP2_file_control_s *modal_file1,
                 OP2_file_control_s *modal_file2, OP2_file_control_s *modal_file3,
                 OP2_file_control_s *output_file, TQ_OP2_add_data_s *output_header,
                 GRAFEL_op2_unit_s *op2_units, int *connection_dof_info, int *static_load_info,
                 int *grid_point_list, OP2_element_index_s *element_index, OP2_ele_info_s *element_info,
                 OP2_grid_point_list_s *grid_list, OP2_node_datab_info_s *node_info, int grid_list_length,
                 int node_info_length, TQ_OP2_rec_pos_num_s *record_index, int normal_mode_count,
                 int kind2_mode_count, int kind3_mode_count, int *node_ids, int node_count,
                 int *element_ids, int element_count, TQ_material_s **materials, int *event_ints,
                 int *record_ints, float *event_floats, float *record_floats, int *int_options,
                 float *float_options, float *selected_points, int *inout, int evaluation_type,
                 int create_eef, int use_eef, char *eef_name, char *afu_output, ADF_file_rec_s *afu_input,
                 TQ_contour_result_s **contour_result, int output_mode);

/* Opens the EEF `name` in the matrix store (memory of *memory_length words)
 * and reads its event: header arrays 1 (41 ints), 2 (205), 3 (100), the 50
 * floats, 5 and 6 (41 each). Returns 0 (the EEF stays open: close it with
 * TQ_EVN_duhclos), 3802503 when the file does not exist, or a message code. */
int EEF_read_general_inform(int *memory, int *memory_length, int *header1, int *header2, int *header3,
                            float *floats, int *header5, int *header6, char *name);

/* Reads the record tables of the open EEF: 20 ints and 10 doubles per record,
 * as many records as the counts say (normal modes, dynamic forces, enforced
 * motions, constraint forces). Returns 0 or a message code. */
int EEF_read_mode_exct(int *memory, int *normal_mode_ints, int *force_ints, int *motion_ints,
                       int *constraint_ints, double *normal_mode_reals, double *force_reals,
                       double *motion_reals, double *constraint_reals, int *normal_mode_count,
                       int *force_count, int *motion_count, int *constraint_count);

/* Closes the EEF `name` opened by EEF_read_general_inform; returns 0 or a message code. */
int TQ_EVN_duhclos(char *name, int *memory, int *close_mode);

/* The last modal displacement and velocity of every normal mode of the time
 * event stored in EEF `name`, and the length of its output range. The two
 * arrays are allocated with SM_calloc and freed by the caller with SM_free;
 * on failure both are null. Returns 0, 3802503, 3802504 or a message code. */
int EEF_read_initial_condition(char *name, int *mode_count, float **displacements, float **velocities,
                               float *length);

#ifdef __cplusplus
}
#endif

#endif
