// Model access: modal OP2 reads, node and element data, units and function
// records.
#pragma once

#include <span>

#include "grafel/grafel.h"
#include "marnu/marnu.h"
#include "vorsk/types.h"
#include "vorsk/units.h"

extern "C" {

// Node list of a set of elements; the list is allocated by the OP2 library
// and freed by the caller with SM_free.
void DUGNLIS(OP2_ele_info_s* table, int* unused1, int* unused2, const int* element_ids, int* count,
             int** node_list, int* node_count, int* status);

// ---- function-file records ---------------------------------------------
// File of excitation record k of the table that the quantity code selects.
void EVN_EXCT_AFUNAME(const int* context, const int* quantity, const int* event, const int* k,
                      const char** reference, int* status);
// Points first .. first + n - 1 of a function (part 1 abscissas, 2
// ordinates) in the given unit system; type > 4 asks complex pairs.
void afu_read_excitation_function(const int* record, const int* first, const int* n, const int* type,
                                  float* values, const int* part, int* status, const GRAFEL_op2_unit_s* units,
                                  const char* file);
int afu_get_record_data(const int* record, const int* first, const int* n, const int* type, float* values,
                        const int* part, int* unused, const char* file);
int afu_get_record_header(const int* record, int* control, int* companion, int* unused1, int* unused2,
                          const char* file);
int afu_convert_units(const int* quantity_word, const int* qualifier, const int* from, const int* to,
                      const int* n, float* values);
int afu_convert_typed_units(const int* kind, const int* form, const int* quantity_word, const int* qualifier,
                            const int* from, const int* to, const int* n, float* values);
void afu_set_unit_info(GRAFEL_unit_info_s* info, const int* type, const int* unit, const int* kind);
int afu_write_function_record(int* unused1, const int* mode, int* control, int* companion, const float* values,
                              int* unused2, int* unused3, const char* file);
int afu_fill_adf_header(const int* control, const int* companion, MRN_adf_header_s* header);
int afu_record_label(const int* control, const int* companion, const char* suffix, char** label);
int afu_build_plot_record(const MRN_adf_header_s* header, const float* values, int* unused,
                          GRAFEL_arr_record_s* record);

// ---- function-record headers and labels ---------------------------------
void DUFHDCR(const int* kind, int* scratch, const int* quantity, const int* spacing, const int* word6,
             const int* component, const float* position, const int* reference_node, const int* reference_direction,
             const int* points, const float* first, const float* step, int* unused1, int* unused2, int* control,
             int* companion, const int* reference_element, const int* recovery, const GRAFEL_op2_unit_s* units,
             int* status);
// Label of a component (host memory, SM_free), or null.
char* tq_component_label(const int* context, const int* quantity, const int* id, const int* component,
                         const int* element_part, const int* recovery);
void afu_set_label_pair(const int* context, const int* quantity, const int* id1, const int* component1,
                        const int* id2, const int* component2, int* control, int* companion, const int* element1,
                        const int* recovery1, const int* element2, const int* recovery2, int* status);
void DUFINF1(const int* control, const int* what, int* result, int* status);

}  // extern "C"

namespace vorsk::model {

// Rows of the known-unit table.
struct KnownUnit {
  int quantity;
  int unit;
  double scale;
  double offset;
  int length_system;
  int mass_system;
  int temperature_system;
  int time_unit;
};
std::span<const KnownUnit> known_unit_table();

// Converts every stride-th value in place (scale and offset in double):
// 1 when converted, 0 when the units do not match or the conversion is the identity.
int convert_values(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, std::span<float> values,
                   size_t stride);
int convert_values(const GRAFEL_unit_info_s* from, const GRAFEL_unit_info_s* to, std::span<double> values,
                   size_t stride);

// Logical unit of a function file that the host has loaded, -1 when none.
int loaded_file_unit(const char* file);

}  // namespace vorsk::model
