// The text of a library message code.
#include "errors.hpp"

#include "korba/korba.h"
#include "vorsk/vorsk.h"

namespace vorsk::run {

std::string message_text(int code) {
  VORSK_init_error_table();
  const char* text = ERROR_decode(code);
  return text != nullptr ? std::string(text) : "code " + std::to_string(code);
}
}  // namespace vorsk::run
