// The evaluation road: entry, evaluation driver, event processor, event-kind
// drivers and EEF files. Routines keep C linkage and take their arguments by
// address, status last.
#pragma once

#include "base/base.hpp"

extern "C" {

// ---- EEF ------------------------------------------------------------------------
void evn_write_eef(int* memory, const int* event, const int* scratch_block, const int* file_block,
                   const int* analysis_kind, int* status);

// ---- evaluation driver and event processor ---------------------------------------
int evn_entry(int* memory, int* memory_length, int* node_ids, int* element_ids, int* event_ints,
              int* record_ints, float* event_floats, float* record_floats, int* int_options,
              float* float_options, int* inout, int* evaluation_type, int* create_flag, int* use_flag,
              char** name1, char** name2, int output_mode);
void set_hm_file_names(int create_flag, int use_flag, const char* afu_name, const char* op2_name, char* name1,
                       char* name2);
void set_hm_file_names_eef(const int* create_flag, const int* use_flag, char** permanent, char** scratch);
void EVNPROC(int* memory, int* node_ids, int* element_ids, int* event, int* evaluation_type, int* inout,
             int* status, float* refresh_tolerance, int output_mode);

// Event-kind drivers: (node ids, element ids, memory, &event, &evaluation type,
// pointer to an int 0, in/out flag, &status).
void EVNPROT(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
             int* inout, int* status);
void EVNPROF(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
             int* inout, int* status);
void EVNPROR(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
             int* inout, int* status);
void EVNPROS(int* node_ids, int* element_ids, int* memory, int* event, int* evaluation_type, int* zero,
             int* inout, int* status);

}  // extern "C"
