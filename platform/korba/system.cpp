// Listing window, environment, files, registry and timers of the host's system services.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "korba/korba.h"

namespace {

// Holds only 0 or 1; the setter turns any nonzero value into 1.
int listing_open = 0;

std::map<std::string, std::string>& registry_strings() {
  static std::map<std::string, std::string> values;
  return values;
}
std::map<std::string, int>& registry_ints() {
  static std::map<std::string, int> values;
  return values;
}
// Key and name are joined by the unit-separator byte, so ("a", "bc") and ("ab", "c") stay
// distinct; null parts count as empty.
std::string registry_key(const char* key, const char* name) {
  return std::string(key != nullptr ? key : "") + '\x1f' + (name != nullptr ? name : "");
}

}  // namespace

struct CLOCK_timer_s {
  std::chrono::steady_clock::time_point start;
};

extern "C" {

int LISTUI_ask_uf_lwin_open(void) { return listing_open; }
void LISTUI_set_uf_lwin_open(int open) { listing_open = open != 0 ? 1 : 0; }

// Formats into an SM block, emits it on the listing channel and frees it. Returns the text length,
// or 0 for a null format or a failed allocation.
int listUIprintf(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  char* text = SM_vsprintf(format, args);
  va_end(args);
  if (text == nullptr) return 0;
  const int length = static_cast<int>(std::strlen(text));
  KORBA_emit(KORBA_CHANNEL_LISTING, text);
  SM_free(text);
  return length;
}

const char* ENV_translate_variable(const char* name) {
  if (name == nullptr) return nullptr;
  // The pointer comes from getenv and may be changed by later environment calls.
  return std::getenv(name);
}

// Adds '/' only when the directory is non-empty and does not already end in one. "tmp" and "a.txt"
// give "tmp/a.txt", 9 characters plus the terminator, so capacity must be at least 10; below that
// out becomes empty and 1 is returned.
int CFI_merge_filespec(const char* directory, const char* name, int capacity, char* out) {
  if (out == nullptr || capacity < 1) return 1;
  std::string joined = directory != nullptr ? directory : "";
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name != nullptr ? name : "";
  if (joined.size() + 1 > static_cast<size_t>(capacity)) {
    out[0] = '\0';
    return 1;
  }
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  return 0;
}

int CFI_is_directory(const char* path) {
  struct stat info {};
  return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int CFI_ask_file_exist(const char* path) {
  struct stat info {};
  // The sense is inverted: 0 means the path exists, and 1 means it does not, could not be checked,
  // or is null.
  return path != nullptr && ::stat(path, &info) == 0 ? 0 : 1;
}

int CFI_is_access_permitted(const char* path, int write_access) {
  if (path == nullptr) return 0;
  // Checked with access(), so for write access the answer reflects permissions and not whether a
  // write would succeed later.
  return ::access(path, write_access != 0 ? W_OK : R_OK) == 0 ? 1 : 0;
}

void REG_set_string(const char* key, const char* name, const char* value) {
  // A null value is stored as the empty string.
  registry_strings()[registry_key(key, name)] = value != nullptr ? value : "";
}
void REG_set_int(const char* key, const char* name, int value) {
  registry_ints()[registry_key(key, name)] = value;
}
const char* REG_ask_string(const char* key, const char* name, const char* default_value) {
  const auto found = registry_strings().find(registry_key(key, name));
  // The returned text lives in the map and stays valid until this key is set again or REG_clear
  // runs; otherwise the caller's default is handed back unchanged.
  return found != registry_strings().end() ? found->second.c_str() : default_value;
}
int REG_ask_int(const char* key, const char* name, int default_value) {
  const auto found = registry_ints().find(registry_key(key, name));
  return found != registry_ints().end() ? found->second : default_value;
}
void REG_clear(void) {
  registry_strings().clear();
  registry_ints().clear();
}

// The timer is heap-allocated, and its owner releases it with CLOCK_delete_timer. The steady clock
// is not moved by changes to wall time.
CLOCK_timer_t CLOCK_create_timer(void) { return new CLOCK_timer_s{std::chrono::steady_clock::now()}; }
double CLOCK_read_timer(CLOCK_timer_t timer) {
  if (timer == nullptr) return 0.0;
  // A null timer reads 0 seconds.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - timer->start).count();
}
void CLOCK_delete_timer(CLOCK_timer_t timer) { delete timer; }

}  // extern "C"
