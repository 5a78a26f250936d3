// penvik: finds and loads a toolkit module beside this library.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "penvik/penvik.h"

namespace {

// Directory of the shared object that holds this function ("" when unknown).
std::string own_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_directory), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

extern "C" {

void* PENVIK_load(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) return nullptr;
  const std::string path = own_directory() + "libpenvik_" + name + ".so";
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

int PENVIK_load_vsy_vdm_vis(void* module, PENVIK_vtbl_vsy_t* vsy, PENVIK_vtbl_vdm_t* vdm, PENVIK_vtbl_vis_t* vis) {
  if (module == nullptr || vsy == nullptr || vdm == nullptr || vis == nullptr) return 1;
  void* symbol = dlsym(module, PENVIK_TABLES_SYMBOL);
  if (symbol == nullptr) return 1;
  PENVIK_tables_fn_t fill;
  static_assert(sizeof fill == sizeof symbol);
  std::memcpy(&fill, &symbol, sizeof fill);
  return fill(vsy, vdm, vis) == 0 ? 0 : 1;
}

}  // extern "C"
