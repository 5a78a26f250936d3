// The words of the messages: the number format and the refusal of a key.
#include "messages.hpp"

#include <cstdio>

#include "event_file.hpp"

namespace vorsk::run {

[[noreturn]] void bad(const Event& e, int line, const std::string& key, const std::string& what) {
  throw InputError(e.file.string() + ":" + std::to_string(line) + ": key '" + key + "': " + what);
}

std::string shown(double v, int digits) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

}  // namespace vorsk::run
