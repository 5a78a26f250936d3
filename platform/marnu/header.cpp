// Header images, the table-function view, time stamps, complex data and the
// host-side reasons and loader.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "grafel/grafel.h"
#include "korba/korba.h"
#include "marnu/marnu.h"

extern "C" {

// Field numbers of the header's ints, in storage order: ints[i] holds field
// MRN_header_int_fields[i], so ints[3] holds field 5.
const int MRN_header_int_fields[MRN_HEADER_INTS] = {
    2,   3,   4,   5,   6,   51,  52,  53,  55,  56,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  701, 702,
    703, 704, 705, 751, 752, 753, 754, 755, 801, 802, 803, 804, 805, 851, 852, 853, 854, 855, 901, 902, 903, 904};
const int MRN_header_real_fields[MRN_HEADER_REALS] = {1001, 1002, 1003, 1009, 1010, 1011, 1012, 1015,
                                                      1016, 1017, 1018, 1019, 1020, 1021, 1022, 1024,
                                                      1025, 1030, 1031, 1032, 1033, 1034, 1035};
const int MRN_header_text_fields[MRN_HEADER_TEXTS] = {2001, 2002, 2003, 2004, 2005, 2011, 2012, 2018, 2019,
                                                      2025, 2026, 2032, 2039, 2040, 2045, 2046, 2050};

// Both reason ids are taken during static initialisation, so they are set before any library
// function can fire them.
int MRN_load_afu_file_reason = CALLBACK_add_reason("MRN_load_afu_file");
int MRN_plot_records_reason = CALLBACK_add_reason("MRN_plot_records");

void MRN_AFU_init_adf_header(MRN_adf_header_s* header) {
  if (header == nullptr) return;
  // Zeroing comes first so that reserved bytes, texts and every block word not set below start at
  // 0.
  std::memset(header, 0, sizeof *header);
  header->control[1] = MRN_HEADER_LAYOUT;
  header->companion[1] = MRN_HEADER_LAYOUT;
}

// The function-try-block turns any exception thrown inside into MRN_ERR_MEMORY.
int MRN_AFU_MANAGER_ask_afu_record(const char* name, int record, MRN_AFU_table_func_s** table) try {
  if (table == nullptr) return MRN_ERR_ARGUMENT;
  *table = nullptr;
  MRN_adf_header_s header;
  if (int st = MRN_AFU_read_header(name, record, -1, &header); st != MRN_OK) return st;
  // SM_calloc zeroes the table, so reserved1, reserved2 and the rest of axis_units start at 0.
  auto* t = static_cast<MRN_AFU_table_func_s*>(SM_calloc(1, sizeof(MRN_AFU_table_func_s)));
  if (t == nullptr) return MRN_ERR_MEMORY;
  if (int st = MRN_AFU_read_data(name, record, -1, &t->abscissas, &t->ordinates, &t->count, &t->is_complex);
      st != MRN_OK) {
    SM_free(t);
    return st;
  }
  const int* c = header.control;
  std::memcpy(t->control, header.control, sizeof t->control);
  std::memcpy(t->companion, header.companion, sizeof t->companion);
  std::memcpy(t->name, header.texts[2], sizeof t->name);
  t->record_number = record;
  // c counts from 0 and the control word numbers count from 1: c[12] is word 13, c[11] word 12,
  // c[4] word 5.
  t->spacing = c[12];
  t->data_form = c[11];
  t->function_kind = c[4];
  // quantity and unit of each axis: control words 15/16 and 61, 20/21 and 62, 25/26 and 63
  const int axes[3][3] = {{15, 16, 61}, {20, 21, 62}, {25, 26, 63}};
  for (int a = 0; a < 3; ++a) {
    // The -1 turns word numbers into indices. For the abscissa, c[14] and c[15] give the quantity
    // and c[60] the unit id. Slots 0-1 hold the abscissa, 2-3 the ordinate and 4-5 the reference
    // axis.
    t->axis_units[2 * a] = GRAFEL_UNIT_ask_afu_quantity(c[axes[a][0] - 1], c[axes[a][1] - 1]);
    t->axis_units[2 * a + 1] = c[axes[a][2] - 1];
  }
  *table = t;
  return MRN_OK;
} catch (...) {
  return MRN_ERR_MEMORY;
}

void MRN_free_table_func_data(MRN_AFU_table_func_s* table) {
  if (table == nullptr) return;
  SM_free(table->abscissas);
  SM_free(table->ordinates);
  // Nulled so that a second call passes null rather than already freed pointers. The table itself
  // stays with the caller.
  table->abscissas = nullptr;
  table->ordinates = nullptr;
}

void MRN_AFU_ask_clock_time(char* text, int capacity) {
  if (text == nullptr || capacity < 1) return;
  // The text of the second last asked for, kept: records written within one
  // second share it.
  thread_local std::time_t last = -1;
  thread_local char stamp[32] = {};
  thread_local size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    if (length == 0) stamp[0] = '\0';
    last = now;
  }
  // The buffer must hold the text and its terminator: the 19-character stamp needs a capacity of
  // at least 20, and anything less yields an empty string.
  if (length == 0 || length >= static_cast<size_t>(capacity)) {
    text[0] = '\0';
    return;
  }
  std::memcpy(text, stamp, length + 1);
}

int MRN_AFU_convert_unit_type(int quantity_word, int qualifier) {
  return GRAFEL_UNIT_ask_afu_quantity(quantity_word, qualifier);
}

int MRN_MATH_ask_complex_data(int form, int part, int n, const double* first, const double* second, double* out) {
  // With n == 0, null arrays are accepted and the call returns MRN_OK without writing anything.
  if (n < 0 || (n > 0 && (first == nullptr || second == nullptr || out == nullptr)) || (part != 0 && part != 1)) {
    return MRN_ERR_ARGUMENT;
  }
  constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
  for (int i = 0; i < n; ++i) {
    // form is checked inside the loop, so an unknown form with n == 0 still returns MRN_OK; with n
    // > 0 it fails at i = 0 before writing.
    if (form == 1) {
      out[i] = part == 0 ? first[i] : second[i];
    } else if (form == 2) {
      const double phase = second[i] * kRadiansPerDegree;
      // For example, magnitude 2 at phase 90 degrees gives real part 2cos(pi/2), about 0, and
      // imaginary part 2.
      out[i] = part == 0 ? first[i] * std::cos(phase) : first[i] * std::sin(phase);
    } else {
      return MRN_ERR_ARGUMENT;
    }
  }
  return MRN_OK;
}

}  // extern "C"

namespace {
// One loader for the whole process; it is null until the setter is called, and each later call
// replaces it.
MRN_lunadf_fn_t loader = nullptr;
}

extern "C" {
MRN_lunadf_fn_t MRN_ask_loaded_afu_file_lunadf_fn(void) { return loader; }
void MRN_set_loaded_afu_file_lunadf_fn(MRN_lunadf_fn_t fn) { loader = fn; }
}
