// Component codes of function requests.
#include "requests/requests.hpp"

extern "C" {

void evn_decode_component_code(int code, int* count, int* flags) {
  *count = 0;
  for (int i = 0; i < 6; ++i) flags[i] = 0;
  if (code < 1000000) return;
  int digits = code - 1000000;
  for (int i = 5; i >= 0; --i) {  // units last
    flags[i] = digits % 10;
    digits /= 10;
  }
  for (int i = 0; i < 6; ++i) {
    if (flags[i] > 0) ++*count;
  }
}

}  // extern "C"
