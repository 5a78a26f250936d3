/* libvorsk: coordinate-system services of elements and nodes.
 *
 * Matrices are 3 x 3 floats by rows; a system's matrix to basic holds its x,
 * y and z axes as rows in basic coordinates. The forms without a file control
 * or file name read the modal OP2 file #1 (Xpfcptr1). */
#ifndef VORSK_GEOMETRY_H
#define VORSK_GEOMETRY_H

#include "vorsk/op2.h"

/* Node record of an element's geometry (the OP2 library's). */
typedef struct OP2_node_info_s OP2_node_info_s;

#ifdef __cplusplus
extern "C" {
#endif

/* NASTRAN element type of a host element type, 0 when none. */
int VORSK_UTILS_ConvertVexaElementTypeToNastran(int host_type);
/* The working coordinate system of the work part (nine values by rows); the
 * output is left untouched when the host has none. */
void VORSK_UTILS_ask_work_to_abs_cstm(float matrix[9]);
int VORSK_UTILS_ask_element_material_csys_id(const char *result_file, int element_id, int *csys_id);
int VORSK_UTILS_ask_3D_element_mat_to_bas_cstm(OP2_file_control_s *control, int element_id, float matrix[9]);
/* Elements whose nodes include the node; the list is freed with SM_free. */
void VORSK_UTILS_get_element_list_of_node(OP2_file_control_s *control, int node_id, int *count, int **element_ids);
int VORSK_UTILS_ask_mat_to_bas_cstm(const char *result_file, int element_id, int element_type, float matrix[9]);
int VORSK_UTILS_ask_mat_to_ele_cstm(const char *result_file, int element_id, int element_type, float matrix[9]);
int VORSK_UTILS_ask_mat_to_bas_cstm_1(int element_id, int element_type, float matrix[9]);
/* corner_node_id: the node at which a shell's material system is wanted
 * (the corner correction of eight-node shells), any other value for none. */
int VORSK_UTILS_ask_mat_to_ele_cstm_1(int element_id, int corner_node_id, float matrix[9]);
int VORSK_UTILS_ask_mat_to_ele_cstm_if_mat_csys_defined(int element_id, int element_type, float matrix[9]);
/* Stress modes 1 and 2: element to basic; others: material to basic. */
int VORSK_UTILS_ask_stress_mode_to_base_cstm(int mode, int element_id, int element_type, float matrix[9]);
void VORSK_UTILS_cal_material_to_bas_cstm_for_MCID(const OP2_node_info_s *nodes, int node_count, int node_id,
                                                   float material_axes[][3], float element_axes[][3],
                                                   float matrix[9]);

#ifdef __cplusplus
}

/* Element to basic from node coordinates (NASTRAN order; flag 2 for the
 * parabolic form of types 39, 67 and 68); 0, 1, 4 or 2206. */
int VORSK_UTILS_ask_elem_to_bas_cstm(int nastran_type, int flag, int node_count, float *coordinates,
                                     float matrix[3][3]);
/* Element to basic of an element of an OP2 file; 0, or the read's or the
 * frame's status. */
int VORSK_UTILS_ask_elem_to_bas_cstm(OP2_file_control_s *control, int element_id, int element_type,
                                     float matrix[3][3]);
#endif

#endif
