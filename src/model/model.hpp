// Model access: modal OP2 reads, node and element data.
#pragma once

#include "vorsk/types.h"

extern "C" {

// Node list of a set of elements; the list is allocated by the OP2 library
// and freed by the caller with SM_free.
void DUGNLIS(OP2_ele_info_s* table, int* unused1, int* unused2, const int* element_ids, int* count,
             int** node_list, int* node_count, int* status);

}  // extern "C"
