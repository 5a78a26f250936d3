// Pending routines: each answers 5309 until the code that provides it exists.
// Every routine the library calls is built now; the record of the last one
// called stays for the tests that make sure none is reached.
#include "control/pending.hpp"

namespace {

const char* last_pending = nullptr;

}  // namespace

extern "C" {

const char* vorsk_last_pending_routine(void) { return last_pending; }
void vorsk_clear_pending_routine(void) { last_pending = nullptr; }

}  // extern "C"
