// The toolkit functions and coordinate-system services the host links against
// are exported from the shared library under their C names.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(ToolkitExports, CNamesAreVisible) {
  // RTLD_NOW resolves every undefined symbol at load time, so a library with an unresolved
  // dependency fails at this assertion rather than at some later call. RTLD_LOCAL keeps the
  // library's symbols out of the global namespace, but dlsym on this handle still finds them.
  void* library = dlopen(VORSK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Each name is looked up exactly as written, with no C++ mangling. A function exported only
  // under its mangled name makes dlsym return null, and the failure message carries that name.
  for (const char* name :
       {"TQ_ZMK_start", "TQ_ZMK_terminate", "TQ_ZMK_open_file", "TQ_ZMK_ask_number_file_readers",
        "TQ_ZMK_get_node_list_of_element_face", "TQ_ZMK_get_element_list_of_node", "TQ_ZMK_get_node_list_of_element",
        "TQ_ZMK_ask_node_coords", "TQ_ZMK_ask_nodal_csys_id", "TQ_ZMK_ask_csys_infor",
        "TQ_ZMK_ask_element_material_csys_id", "TQ_ZMK_DEBUG_write_syslog", "TQ_ZMK_DEBUG_NOTE",
        "TQ_ZMK_DEBUG_write_listing_line", "TQ_ZMK_TEST", "VORSK_UTILS_ConvertVexaElementTypeToNastran",
        "VORSK_UTILS_ask_work_to_abs_cstm", "VORSK_UTILS_ask_element_material_csys_id",
        "VORSK_UTILS_ask_3D_element_mat_to_bas_cstm", "VORSK_UTILS_get_element_list_of_node",
        "VORSK_UTILS_ask_mat_to_bas_cstm", "VORSK_UTILS_ask_mat_to_ele_cstm", "VORSK_UTILS_ask_mat_to_bas_cstm_1",
        "VORSK_UTILS_ask_mat_to_ele_cstm_1", "VORSK_UTILS_ask_mat_to_ele_cstm_if_mat_csys_defined",
        "VORSK_UTILS_ask_stress_mode_to_base_cstm", "VORSK_UTILS_cal_material_to_bas_cstm_for_MCID", "DUELINT",
        "DUNDINF"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  // The handle is released only after every lookup, because the addresses dlsym returned belong to
  // this mapping.
  dlclose(library);
}

}  // namespace
