// The words every check of the run host uses in its messages.
#pragma once

#include <string>

namespace vorsk::run {

struct Event;

// A number as the messages show it: six significant digits, or `digits`.
std::string shown(double v, int digits = 6);

// Refuses key `key` of the event at `line` (InputError): the message names
// the file, the line, the key and why.
[[noreturn]] void bad(const Event& e, int line, const std::string& key, const std::string& what);

}  // namespace vorsk::run
