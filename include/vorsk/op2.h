/* libvorsk: the modal OP2 file set-up that the host runs before an evaluation,
 * and the small modal-file queries it may call on its own. */
#ifndef VORSK_OP2_H
#define VORSK_OP2_H

#include <stdint.h>

#include "vorsk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slots of the record-position index, in their storage order. */
enum {
  TQ_OP2_SLOT_NM = 0,   /* normal modes, record kind 0, file 1 */
  TQ_OP2_SLOT_EF = 1,   /* kind 5, file 2 */
  TQ_OP2_SLOT_DL = 2,   /* kind 6, file 3 */
  TQ_OP2_SLOT_AT = 3,   /* kind 2, file 1 */
  TQ_OP2_SLOT_DA = 4,   /* kind 3, file 3 */
  TQ_OP2_SLOT_EA = 5,   /* kind 4, file 2 */
  TQ_OP2_SLOT_CT = 6,   /* kind 1, file 2 */
  TQ_OP2_SLOT_NMRF = 7, /* kind 7, file 1 */
  TQ_OP2_SLOT_ATRF = 8, /* kind 9, file 1 */
  TQ_OP2_SLOT_CTRF = 9, /* kind 8, file 1 */
  TQ_OP2_SLOT_EARF = 10, /* kind 11, file 1 */
  TQ_OP2_SLOT_DARF = 11, /* kind 10, file 1 */
  TQ_OP2_SLOT_COUNT = 12
};

/* Record-position index: per slot the file positions of the records of one
 * kind (allocated by the OP2 library from the host's memory service) and
 * their number. A slot that was not searched holds null and 0. */
struct TQ_OP2_rec_pos_num_s {
  int64_t *positions[TQ_OP2_SLOT_COUNT];
  int32_t counts[TQ_OP2_SLOT_COUNT];
};

/* Sets up the modal OP2 file `name`, which the host has opened already:
 * copies its control (#1), counts the records of the kinds 0 to 3 (arguments
 * 8 to 11), opens the file again as #2 and #3 when records of kinds 1 and 3
 * are present, fills the record-position index and reads the grid point list,
 * the node data-block information, the degree-of-freedom lists and the
 * element information of the `element_count` elements of `element_ids` (plus
 * `extra_element` when it is above 0, appended as the last entry).
 * `element_info` is in/out: it stays as passed when no element is asked for.
 * Returns 0, 3800011 when the file holds no normal modes (only the counts and
 * the empty index are written then), 3800012 when the normal-mode records do
 * not match the file's eigenvalue table (LAMA) in count or mode numbers (as
 * 3800011), 3800013 when the file gives no grid list (no GEOM1, BGPDT, GPL or
 * EQEXIN: the vectors cannot be addressed; everything else is written) or
 * 3800005 when control #1 or its result reader is missing. Everything handed out belongs to the caller. */
int OP2_reader_sol(const char *name, const char *unused2, OP2_file_control_s **control1,
                   OP2_file_control_s **control2, OP2_file_control_s **control3,
                   int **connection_dof_info, int **loading_dof_info, int *normal_mode_count,
                   int *kind1_count, int *kind2_count, int *kind3_count, int *unused12,
                   int unused13, const int *element_ids, int element_count, int extra_element,
                   int **grid_ids, OP2_element_index_s **unused18,
                   OP2_ele_info_s **element_info, OP2_grid_point_list_s **grid_point_list,
                   OP2_node_datab_info_s **node_info, int *grid_point_list_length,
                   int *node_info_length, TQ_OP2_rec_pos_num_s **index);

/* Frees the twelve position arrays and the index record (null is ignored);
 * the caller's pointer is not reset. */
void OP2_rec_pos_num_free(TQ_OP2_rec_pos_num_s **index);

/* Generalized masses and frequencies (Hz) of the first *mode_count modes of
 * the file's eigenvalue table. Returns 0, or 3 (nothing written) when the
 * table cannot be read or holds fewer modes than asked for. */
int OP2_read_modal_prop_for_fortran(OP2_file_control_s *control, const int *mode_count,
                                    float *generalized_masses, float *frequencies);

/* Element information of one element, from `table` (n entries) or, when the
 * table is null, from the file. Writes the element type, the node count, the
 * order (2 when the element has more nodes than corners, else 1), with mode 2
 * the dimension code, and with copy_flag 1 the node list. An element absent
 * from the table gives 0 and changes nothing; a failed file read gives the
 * OP2 library's status. */
int OP2_ele_info_for_fortran(OP2_file_control_s *control, const OP2_ele_info_s *table, int n,
                             int element_id, int *dimension, int *element_type, int *node_count,
                             int mode, int *node_list, int copy_flag, int *order, int *unused12,
                             int *unused13, int *unused14);

#ifdef __cplusplus
}
#endif

#endif
