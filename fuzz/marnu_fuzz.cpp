// libFuzzer target: the function-file reader. Each input is written to a
// scratch file; its records are counted and read, one is appended and the
// file read again. Every call must answer with a status, never crash, read
// outside its buffers or reserve what a header claims.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korba/korba.h"
#include "marnu/marnu.h"

namespace {

const std::string& scratch_file() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/marnu-fuzz-" + std::to_string(::getpid()) + ".afu";
  }();
  return path;
}

void read_record(const char* name, int record) {
  MRN_adf_header_s header;
  MRN_AFU_read_header(name, record, -1, &header);
  double* x = nullptr;
  double* y = nullptr;
  int count = 0, complex_flag = 0;
  MRN_AFU_read_data(name, record, -1, &x, &y, &count, &complex_flag);
  SM_free(x);
  SM_free(y);
  x = y = nullptr;
  MRN_AFU_read_data_range(name, record, -1, 1, 2, &x, &y, &count, &complex_flag, &header);
  SM_free(x);
  SM_free(y);
  float xf[2], yf[4];
  MRN_AFU_read_data_range_floats(name, record, -1, 1, 2, xf, yf, 4, &count, &complex_flag, &header);
  MRN_AFU_table_func_s* table = nullptr;
  if (MRN_AFU_MANAGER_ask_afu_record(name, record, &table) == MRN_OK) {
    MRN_free_table_func_data(table);
    SM_free(table);
  }
}

void read_all(const char* name) {
  int count = 0, high = 0;
  MRN_AFU_ask_record_count(name, &count);
  if (MRN_AFU_get_records_high_index(name, -1, &high) != MRN_OK) return;
  for (int r = 1; r <= high && r <= 16; ++r) read_record(name, r);
  if (high > 16) read_record(name, high);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* name = scratch_file().c_str();
  // Creating the file first makes the library forget what it knew of the last input.
  if (MRN_AFU_create_empty_afu(name) != MRN_OK) return 0;
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  read_all(name);
  int high = 0;
  if (MRN_AFU_get_records_high_index(name, -1, &high) == MRN_OK && high < 0x7fffffff) {
    MRN_adf_header_s header;
    MRN_AFU_init_adf_header(&header);
    header.ints[3] = high + 1;
    const float x[3] = {1, 2, 4}, y[6] = {1, 2, 3, 4, 5, 6};
    MRN_AFU_add_record(name, -1, &header, x, y, 3, 0, 1);
    read_all(name);
  }
  ::unlink(name);
  return 0;
}
