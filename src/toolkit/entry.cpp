// The toolkit access layer: lazy start (installation check, toolkit load,
// reader collection), files and readers, debug printers and the self-test.
#include <cstdarg>
#include <ctime>

#include "korba/korba.h"
#include "toolkit/toolkit.hpp"
#include "velta/velta.h"

namespace {

using KBX::CaeTq::ZmkReader;
using KBX::CaeTq::ZmkReaderCollection;

// The toolkit stays loaded for the life of the process once loaded.
void* g_module = nullptr;
// The three function tables that PENVIK_load_vsy_vdm_vis fills in TQ_ZMK_start. They stay
// zero-initialized until then, and vdm(), vis() and vsy() hand out references to them.
PENVIK_vtbl_vsy_t S_ZMK_vsy_vtbl{};
PENVIK_vtbl_vdm_t S_ZMK_vdm_vtbl{};
PENVIK_vtbl_vis_t S_ZMK_vis_vtbl{};
// Created on the first start, deleted by TQ_ZMK_terminate (never at exit:
// the toolkit may be gone by then).
ZmkReaderCollection* g_collection = nullptr;

// Source position that ERROR_raise reports when the module or its tables fail to load.
constexpr const char* kEntryFile = "tq_zmk_entry";
constexpr int kLoadFailureLine = 108;

}  // namespace

namespace vorsk::toolkit {

// These accessors return the tables whether or not the start has run, so a caller must have
// succeeded with TQ_ZMK_start before calling through them. collection() is null before the start
// and after TQ_ZMK_terminate.
const PENVIK_vtbl_vdm_t& vdm() { return S_ZMK_vdm_vtbl; }
const PENVIK_vtbl_vis_t& vis() { return S_ZMK_vis_vtbl; }
const PENVIK_vtbl_vsy_t& vsy() { return S_ZMK_vsy_vtbl; }
ZmkReaderCollection* collection() { return g_collection; }

}  // namespace vorsk::toolkit

extern "C" {

// Returns 0 only when PMRX_BASE_DIR is set, "pmstructures" merges onto it within the 4096-byte
// buffer, and the result is a directory. Any of these three failures shows the same one-line modal
// error dialog and returns 1.
int tq_zmk_check_installation(void) {
  const char* base = ENV_translate_variable("PMRX_BASE_DIR");
  char path[4096];
  if (base != nullptr && CFI_merge_filespec(base, "pmstructures", sizeof path, path) == 0 &&
      CFI_is_directory(path) == 1)
    return 0;
  const char* lines[] = {"Cannot find pmstructures directory in PMRX_BASE_DIR. Check proper installation"};
  mtErrorDialog("Installation Error", lines, 1, true, nullptr);
  return 1;
}

// The module is loaded once per process, while the collection is created on its own. A start after
// TQ_ZMK_terminate therefore makes a fresh empty collection without reloading anything. Returns 1
// only when the installation check fails.
int TQ_ZMK_start(void) {
  if (g_module == nullptr) {
    if (tq_zmk_check_installation() != 0) return 1;
    void* module = PENVIK_load("zmk");
    // A module without its tables is as unusable as no module.
    if (module == nullptr || PENVIK_load_vsy_vdm_vis(module, &S_ZMK_vsy_vtbl, &S_ZMK_vdm_vtbl, &S_ZMK_vis_vtbl) != 0)
      ERROR_raise(kEntryFile, kLoadFailureLine, 1, "Failed to dynamically load zmk module");
    // Once g_module is set, later starts skip the installation check and the load.
    g_module = module;
  }
  if (g_collection == nullptr) g_collection = new ZmkReaderCollection;
  return 0;
}

// Deleting the collection destroys every reader through its destructor. The module stays loaded.
// The next exported call starts again with an empty collection, so ids handed out earlier no
// longer name the same readers.
int TQ_ZMK_terminate(void) {
  delete g_collection;
  g_collection = nullptr;
  return 0;
}

// The checks run in order and give distinct codes: -1 no name, -2 no such file, 1 start failed,
// otherwise openFile's result (0, -1, or -2 when the toolkit fails). reader_id is set to -1 first,
// so it stays -1 on every failure.
int TQ_ZMK_open_file(const char* file, bool new_reader, int* reader_id) {
  if (reader_id != nullptr) *reader_id = -1;
  if (file == nullptr) return -1;
  if (CFI_ask_file_exist(file) != 0) return -2;
  if (const int status = TQ_ZMK_start(); status != 0) return status;
  return g_collection->openFile(vorsk::toolkit::kResultFileKind, file, new_reader, reader_id);
}

// Returns the number of readers open on the exact file name, or 0 when the start fails. The SM
// list of their ids goes to reader_ids, and the caller frees it with SM_free.
int TQ_ZMK_ask_number_file_readers(const char* file, int** reader_ids) {
  if (reader_ids != nullptr) *reader_ids = nullptr;
  if (TQ_ZMK_start() != 0) return 0;
  return g_collection->readerIdsOfFile(file, reader_ids);
}

// Formats into SM memory and writes one line to the system log. A failed format writes an empty
// line instead of nothing.
void TQ_ZMK_DEBUG_write_syslog(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  char* text = SM_vsprintf(format, args);
  va_end(args);
  ERROR_lprintf("%s\n", text != nullptr ? text : "");
  SM_free(text);
}

// Forwards the caller's own source position and arguments to ERROR_vnote unchanged.
void TQ_ZMK_DEBUG_NOTE(const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ERROR_vnote(file, line, format, args);
  va_end(args);
}

// Opens the listing window when it is not open, so each line has somewhere to go.
void TQ_ZMK_DEBUG_write_listing_line(const char* format, ...) {
  if (format == nullptr) return;
  if (LISTUI_ask_uf_lwin_open() == 0) BASE_LISTWIN_open_device();
  va_list args;
  va_start(args, format);
  char* text = SM_vsprintf(format, args);
  va_end(args);
  listUIprintf("%s\n", text != nullptr ? text : "");
  SM_free(text);
}

}  // extern "C"

// This C++ overload sits outside extern "C". It closes every reader of the exact file name and
// returns the same -1, -2 and start codes as TQ_ZMK_open_file. closeFile itself always returns 0.
int TQ_ZMK_close_file(const char* file) {
  if (file == nullptr) return -1;
  if (CFI_ask_file_exist(file) != 0) return -2;
  if (const int status = TQ_ZMK_start(); status != 0) return status;
  return g_collection->closeFile(file);
}

// An id that is out of range or already empty is a no-op that returns 0.
int TQ_ZMK_close_file(int reader_id) {
  if (const int status = TQ_ZMK_start(); status != 0) return status;
  return g_collection->closeReader(reader_id);
}

// open reports whether the id's slot holds a reader. It stays false when the start fails.
int TQ_ZMK_is_file_open(int reader_id, bool* open) {
  if (open != nullptr) *open = false;
  if (const int status = TQ_ZMK_start(); status != 0) return status;
  if (open != nullptr) *open = g_collection->readerById(reader_id) != nullptr;
  return 0;
}

// Unlike the id form, a start failure here gives -3. The loop stops at the first reader found. For
// example, readers in slots 2 and 5 give ids {2, 5}, and the first call already sets open to true.
int TQ_ZMK_is_file_open(const char* file, bool* open) {
  if (open == nullptr) return -1;
  *open = false;
  if (file == nullptr) return -1;
  if (CFI_ask_file_exist(file) != 0) return -2;
  if (TQ_ZMK_start() != 0) return -3;
  int* ids = nullptr;
  const int count = g_collection->readerIdsOfFile(file, &ids);
  int status = 0;
  for (int k = 0; k < count && !*open && status == 0; ++k) status = TQ_ZMK_is_file_open(ids[k], open);
  SM_free(ids);
  return status;
}

// Null when the start fails or the id's slot is empty.
ZmkReader* TQ_XMK_ask_file_reader(int reader_id) {
  if (TQ_ZMK_start() != 0) return nullptr;
  return g_collection->readerById(reader_id);
}

// Returns the reader in the lowest slot for the file, which is the same one openFile reuses.
ZmkReader* TQ_XMK_ask_file_reader(const char* file) {
  if (file == nullptr || CFI_ask_file_exist(file) != 0 || TQ_ZMK_start() != 0) return nullptr;
  int* ids = nullptr;
  ZmkReader* reader = g_collection->readerIdsOfFile(file, &ids) > 0 ? g_collection->readerById(ids[0]) : nullptr;
  SM_free(ids);
  return reader;
}

namespace {

// Writes the origin, then the matrix one row per line. Nothing is written when the system cannot
// be read.
void list_csys(int reader_id, int csys_id) {
  double origin[3];
  double matrix[3][3];
  if (TQ_ZMK_ask_csys_infor(reader_id, csys_id, origin, matrix) != 0) return;
  TQ_ZMK_DEBUG_write_listing_line("coords( %.4f, %.4f, %.4f)", origin[0], origin[1], origin[2]);
  TQ_ZMK_DEBUG_write_listing_line("Matrix( %.4f, %.4f, %.4f", matrix[0][0], matrix[0][1], matrix[0][2]);
  TQ_ZMK_DEBUG_write_listing_line("        %.4f, %.4f, %.4f", matrix[1][0], matrix[1][1], matrix[1][2]);
  TQ_ZMK_DEBUG_write_listing_line("        %.4f, %.4f, %.4f )", matrix[2][0], matrix[2][1], matrix[2][2]);
}

}  // namespace

// Self-test driven by registry values under TQ_ZMK_TEST_KEY; a zero or empty value skips its
// section. It opens the file (with a fresh reader when "New" is non-zero), lists what the queries
// return for the given element, face and node, optionally closes and unloads, then reports CPU and
// real time.
extern "C" void TQ_ZMK_TEST(void) {
  const char* key = TQ_ZMK_TEST_KEY;
  const std::string file = REG_ask_string(key, "Op2File", "");
  const int element_id = REG_ask_int(key, "ElementId", 0);
  const int face_id = REG_ask_int(key, "FaceId", 0);
  const int node_id = REG_ask_int(key, "NodeId", 0);
  const int unload = REG_ask_int(key, "Unload", 0);
  const int close = REG_ask_int(key, "Close", 0);
  const int fresh = REG_ask_int(key, "New", 0);
  int reader_id = -1;
  CLOCK_timer_t timer = CLOCK_create_timer();
  const std::clock_t cpu_start = std::clock();

  TQ_ZMK_DEBUG_write_listing_line("Open file %s", file.c_str());
  const int opened = TQ_ZMK_open_file(file.c_str(), fresh != 0, &reader_id);
  TQ_ZMK_DEBUG_write_listing_line("Reader ID: %d", reader_id);
  if (opened != 0) {
    TQ_ZMK_DEBUG_write_listing_line("Fail to open file %s", file.c_str());
    CLOCK_delete_timer(timer);
    return;
  }
  // The face query runs only when both an element and a face are given.
  if (element_id != 0 && face_id != 0) {
    int count = 0;
    int* nodes = nullptr;
    TQ_ZMK_get_node_list_of_element_face(reader_id, element_id, face_id, &count, &nodes);
    TQ_ZMK_DEBUG_write_listing_line("There are %d node on elemement face %d:%d", count, element_id, face_id);
    for (int k = 0; k < count; ++k) TQ_ZMK_DEBUG_write_listing_line("Node[%d] : %d", k, nodes[k]);
    SM_free(nodes);
  }
  if (node_id != 0) {
    int count = 0;
    int* elements = nullptr;
    TQ_ZMK_get_element_list_of_node(reader_id, node_id, &count, &elements);
    TQ_ZMK_DEBUG_write_listing_line("Node %d is on %d elements", node_id, count);
    for (int k = 0; k < count; ++k) TQ_ZMK_DEBUG_write_listing_line("Element[%d]: %d", k, elements[k]);
    SM_free(elements);
    // Kind 0 is the displacement system and 1 the material system, as TQ_ZMK_ask_nodal_csys_id
    // takes them. Only positive ids are listed, since TQ_ZMK_ask_csys_infor refuses ids below 1.
    for (int kind = 0; kind <= 1; ++kind) {
      int csys = -1;
      TQ_ZMK_ask_nodal_csys_id(reader_id, node_id, kind, &csys);
      TQ_ZMK_DEBUG_write_listing_line(kind == 0 ? "Node %d Displacement Csys ID: %d" : "Node %d material Csys ID: %d",
                                      node_id, csys);
      if (csys > 0) list_csys(reader_id, csys);
    }
  }
  if (element_id != 0) {
    int count = 0;
    int* nodes = nullptr;
    TQ_ZMK_get_node_list_of_element(reader_id, element_id, &count, &nodes);
    TQ_ZMK_DEBUG_write_listing_line("There are %d nodes on element %d", count, element_id);
    for (int k = 0; k < count; ++k) {
      float xyz[3] = {0.0f, 0.0f, 0.0f};
      TQ_ZMK_ask_node_coords(reader_id, nodes[k], xyz);
      TQ_ZMK_DEBUG_write_listing_line("Num[%d]: Node[%d], coords(%f, %f, %f)", k, nodes[k], xyz[0], xyz[1], xyz[2]);
    }
    SM_free(nodes);
    int csys = -1;
    TQ_ZMK_ask_element_material_csys_id(reader_id, element_id, &csys);
    TQ_ZMK_DEBUG_write_listing_line("Element %d Material Csys ID: %d", element_id, csys);
    if (csys > 0) list_csys(reader_id, csys);
  }
  // The close must come before the unload. Closing after TQ_ZMK_terminate would start a new, empty
  // collection instead.
  if (close != 0) TQ_ZMK_close_file(reader_id);
  if (unload != 0) TQ_ZMK_terminate();
  // std::clock measures process CPU time, while the CLOCK timer gives the real time elapsed.
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  TQ_ZMK_DEBUG_write_listing_line("CPU time: %8.3f seconds, Real time: %8.3f", cpu, CLOCK_read_timer(timer));
  CLOCK_delete_timer(timer);
}
