// Result requests: creation, evaluation and storage of results.
#pragma once

extern "C" {

// Component code 1dddddd: its six digits become six flags; count := the
// number of flags > 0. Codes below 1 000 000 give no flags.
void evn_decode_component_code(int code, int* count, int* flags);

}  // extern "C"
