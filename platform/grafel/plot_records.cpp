// Plot records: record sources and the array records they hold.
#include <cstddef>
#include <cstring>

#include "grafel/grafel.h"
#include "korba/korba.h"

// These asserts pin the sizes and byte offsets that the header's comments promise. Any change to
// field order or type in grafel.h then stops the build instead of silently shifting data that the
// host reads by offset.
static_assert(sizeof(GRAFEL_unit_info_s) == 120);
static_assert(offsetof(GRAFEL_unit_info_s, squared) == 40);
static_assert(sizeof(GRAFEL_arr_record_s) == 72);
static_assert(offsetof(GRAFEL_arr_record_s, name) == 40);
static_assert(offsetof(GRAFEL_arr_record_s, abscissa_unit) == 56);
static_assert(sizeof(GRAFEL_record_src_s) == 32);
static_assert(sizeof(GRAFEL_afu_units_s) == 104);

namespace {

// Releases the descriptor's text and then the descriptor block itself. It is used for the two unit
// descriptors that an array record owns.
void free_unit(GRAFEL_unit_info_s* info) {
  GRAFEL_UNIT_free_unit_info(info);
  SM_free(info);
}

}  // namespace

extern "C" {

void GRAFEL_init_record_src(GRAFEL_record_src_s* source) {
  if (source != nullptr) std::memset(source, 0, sizeof *source);
}

void GRAFEL_init_arr_record(GRAFEL_arr_record_s* record) {
  if (record != nullptr) std::memset(record, 0, sizeof *record);
}

void GRAFEL_free_record_src(GRAFEL_record_src_s* source) {
  if (source == nullptr) return;
  GRAFEL_arr_record_s* record = source->array;
  if (record != nullptr) {
    SM_free(record->abscissas);
    SM_free(record->ordinates);
    SM_free(record->imaginary);
    SM_free(record->name);
    free_unit(record->abscissa_unit);
    free_unit(record->ordinate_unit);
    SM_free(record);
  }
  // Zeroing leaves array null and kind 0, so a second call on the same source frees nothing again.
  GRAFEL_init_record_src(source);
}

}  // extern "C"
