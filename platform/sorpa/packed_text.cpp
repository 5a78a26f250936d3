// Packed text: four characters to a 32-bit word.
#include <cstring>

#include "sorpa/sorpa.h"

extern "C" {

void ccvpts(const int* words, int count, char* text) {
  if (text == nullptr) return;
  if (words == nullptr || count < 1) {
    text[0] = '\0';
    return;
  }
  // Bytes are copied in memory order, so text must hold 4 * count + 1 bytes.
  const size_t bytes = static_cast<size_t>(count) * 4;
  std::memcpy(text, words, bytes);
  text[bytes] = '\0';
}

void ccvst2(const char* text, int count, int* words) {
  // The words are left untouched when count is below 1.
  if (words == nullptr || count < 1) return;
  const size_t bytes = static_cast<size_t>(count) * 4;
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  const size_t used = length < bytes ? length : bytes;
  auto* out = reinterpret_cast<unsigned char*>(words);
  if (used > 0) std::memcpy(out, text, used);
  // For example, "AB" with count 2 gives A, B and six blanks, with no NUL. Longer text is cut at 4
  // * count bytes.
  std::memset(out + used, ' ', bytes - used);
}

}  // extern "C"
