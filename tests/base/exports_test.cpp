// Every name the host links against is exported from the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names of the state list in the public header.
std::vector<std::string> exported_variables() {
  // The header path comes from the build definition VORSK_SOURCE_DIR. If the file cannot be
  // opened, the list is empty, and the size check in the test catches that.
  std::ifstream header(std::string(VORSK_SOURCE_DIR) + "/include/vorsk/state.h");
  std::stringstream text;
  text << header.rdbuf();
  const std::string body = text.str();
  // Matches lines that start with a VORSK_STATE_ macro call and captures the identifier that is
  // its second argument. The multiline flag lets ^ match at every line start, not only at the
  // start of the text.
  const std::regex entry(R"(^VORSK_STATE_\w+\([^,]+,\s*(\w+))", std::regex::multiline);
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

TEST(Exports, EveryFunctionAndStateVariableIsVisible) {
  // RTLD_NOW resolves every symbol at load, so an unresolved reference fails here and not later.
  // RTLD_LOCAL keeps the library's names out of the global lookup that dlsym would otherwise share
  // with the test binary.
  void* library = dlopen(VORSK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  std::vector<std::string> names = exported_variables();
  // Guards against the regex matching only a few lines after a change to the header layout, which
  // would make the dlsym loop pass vacuously.
  EXPECT_GT(names.size(), 180u);
  for (const char* function :
       {"LIBVORSK_init_pmufun", "VORSK_init_error_table", "VORSK_display_error", "VORSK_display_warning",
        "VORSK_display_information", "VORSK_warning_message_judge", "TQ_SOLVE_add_callback_reasons",
        "TQ_SOLVE_init_progress_callback_data", "TQ_SOLVE_free_progress_callback_data", "report_routine_error",
        "vorsk_map_error_code", "tq_estimate_progress_steps", "tq_write_listing_line", "tq_debug_syslog", "DSTINIT",
        "DSTALLO", "DSTMARK", "DSTREL", "EVNINFO", "tq_set_option_field", "qqtave", "ask_parameter_hook",
        "set_parameter_hook", "TQ_EVN_Entry", "TQ_EVN_duhclos", "EEF_read_general_inform", "EEF_read_mode_exct",
        "EEF_read_initial_condition"}) {
    names.emplace_back(function);
  }
  // These names must come out of the header parse itself. A state variable that the regex misses
  // would otherwise go unchecked without any failure.
  for (const std::string& name : {std::string("Xdifsto"), std::string("Xmaxsto"), std::string("Xcursto"),
                                  std::string("Ximaxfn"), std::string("TQ_SOLVE_callback_data"),
                                  std::string("TQ_plot_function_reason"), std::string("Xrcposind_darf"),
                                  std::string("Xnumrec_nmrf"), std::string("Xerror"), std::string("Xcache"),
                                  std::string("Xchosky")}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " missing from the list";
  }
  // Every parsed state variable and every listed function must resolve to a non-null address in
  // the loaded library.
  for (const std::string& name : names) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  dlclose(library);
}

}  // namespace
