/* quillet: the element index of an element-result code.
 *
 * The elements that the records of a result code (17-36, 40-43) hold, sorted
 * by element id; an element's position is its 0-based place in that order.
 * Both lookups are O(1) after the first call for a code of a file. */
#ifndef QUILLET_RESULT_INDEX_H
#define QUILLET_RESULT_INDEX_H

#include "quillet/quillet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of elements in the index of the code (0 when the file has no
 * records of it or the control is not a reading one). */
int OP2_ask_result_element_count(OP2_file_control_s *control, int code);
/* Element id at a position: 0, QUILLET_E_NO_RECORDS (no index for the code)
 * or QUILLET_E_ARGUMENT (position outside the index, null output). */
int OP2_ask_result_element_id(OP2_file_control_s *control, int code, int position,
                              int *element_id);
/* Position of an element: 0, QUILLET_E_NO_RECORDS (no index for the code)
 * or QUILLET_E_NOT_FOUND (the code's records do not hold the element). */
int OP2_ask_result_element_position(OP2_file_control_s *control, int code, int element_id,
                                    int *position);

#ifdef __cplusplus
}
#endif

#endif
