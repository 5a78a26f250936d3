// libFuzzer target: the OP2 container and table readers. Each input is
// written to a scratch file, opened, and every read of the library is run
// over what it holds; a read must answer with a status, never crash or read
// outside its buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "korba/korba.h"
#include "quillet/quillet.h"

namespace {

// Built once per process on first call; the process id in the name keeps fuzz processes running
// side by side from sharing one file.
const std::string& scratch_file() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/quillet-fuzz-" + std::to_string(::getpid()) + ".op2";
  }();
  return path;
}

// Pointers start null so that whatever a failed read leaves is still what SM_free gets; loops are
// capped (4 records, 40 grids, elements and forces) so that one input cannot run for long.
void exercise(OP2_file_control_s* c) {
  OP2_grid_point_list_s* grids = nullptr;
  OP2_node_datab_info_s* info = nullptr;
  int grid_count = 0, info_count = 0;
  OP2_read_grid_point_list(c, &grids, &grid_count, &info, &info_count);
  SM_free(grids);
  SM_free(info);
  float* lama = nullptr;
  int count = 0;
  OP2_read_LAMA_set(c, &lama, &count);
  SM_free(lama);
  int trailer[7];
  OP2_read_datablock_trailer(c, 60, trailer);
  float v[64];
  for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 37, 38}) {
    const int records = OP2_ask_modes_count(c, kind);
    // Asks past both ends: with 1 record and 100 grids, r runs from 0 to 2 and g from -1 to 39.
    for (int r = 0; r <= records + 1 && r < 4; ++r)
      for (int g = -1; g <= grid_count && g < 40; ++g) OP2_read_nodal_results(c, g, kind, r, v);
    int64_t* positions = nullptr;
    OP2_search_mode_rec_in_file_index(c, kind, &positions, &count);
    SM_free(positions);
  }
  // element_count and element_records are read from the control as the open left it.
  for (int e = 0; e < c->element_count && e < 40; ++e) {
    const OP2_ele_info_s& el = c->element_records[e];
    for (int code : {17, 22, 27, 32, 40, 41, 42, 43})
      for (int r = 1; r <= 2; ++r)
        for (int n = 0; n < el.node_count; ++n) OP2_read_elemental_results(c, el.id, code, r, n, v, &count);
    bool relative = false;
    int mcsid = 0, kind = 0, type = 0;
    float m[9];
    OP2_read_ele_mat_cs(c, el.id, el.type, &relative, &mcsid, &kind, m);
    // Takes the mcsid that the previous call wrote, so the two calls must stay in this order.
    OP2_read_CSTM(c, mcsid, &type, m);
    OP2_node_info_s* nodes = nullptr;
    int a, b, d, t, p;
    int all[QUILLET_MAX_NODES], corners[QUILLET_MAX_NODES];
    float f1, f2;
    OP2_read_elem_geom_info(c, el.id, &a, &b, &d, &t, &p, all, corners, &f1, &f2, &nodes);
    SM_free(nodes);
    int* record = nullptr;
    OP2_read_material_property(c, el.material_id, &type, &record, &count);
    SM_free(record);
  }
  OP2_gpf_list_s* gpf = nullptr;
  int* gpf_info = nullptr;
  int gpf_count = 0, gpf_info_count = 0;
  OP2_read_grid_point_force_list(c, &gpf, &gpf_count, &gpf_info, &gpf_info_count);
  OP2_gpf_record_s rec;
  // Indexes run up to the gpf_count read just above, capped at 40, each with codes 12 to 16.
  for (int i = 0; i < gpf_count && i < 40; ++i)
    for (int code = 12; code <= 16; ++code) OP2_read_grid_point_force(c, i, code, 1, &rec);
  SM_free(gpf);
  SM_free(gpf_info);
}

}  // namespace

// Every input overwrites the same scratch file; if it cannot be opened for writing, the input is
// skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch_file();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  OP2_file_control_s* c = nullptr;
  // Only a status of 0 gives a control to read and close.
  if (OP2_open_output2_file(path.c_str(), 1, &c) == 0) {
    exercise(c);
    OP2_close_output2_file(c);
  }
  return 0;
}
