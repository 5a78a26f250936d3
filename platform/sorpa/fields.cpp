// Header fields of function records: the map of field numbers to block words.
#include <algorithm>
#include <cstring>
#include <span>

#include "sorpa/sorpa.h"

namespace {

// Word count of each header block; it is used only by the static_assert at the end, which checks
// that the stored texts end exactly at the companion block's last word.
constexpr int kBlockWords = 128;
constexpr int kTextChars = 80;
// Each text field takes 80 characters packed four to a word, so it spans 20 block words.
constexpr int kTextWords = kTextChars / 4;

// Selects which range table place() consults. The integer ranges stay at or below 904, the real
// ranges lie in 1001 to 1035 and the text fields start at 2001, so no field number appears in more
// than one table.
enum class Type { kInt, kReal, kText };

// Where a field lives: block 0 (control) or 1 (companion), first word
// (1-based), 0 when the field is known but has no room in the blocks.
struct Place {
  bool known;
  int block;
  int word;
};

// Integer fields all live in the control block. Each range is shifted onto consecutive words, for
// example field 51 goes to word 5, field 75 to word 29, field 2 to word 30, field 701 to word 34,
// field 855 to word 53 and field 904 to word 63.
Place int_place(int field) {
  if (field == 5) return {true, 0, 1};
  if (field >= 2 && field <= 4) return {true, 0, field + 28};
  if (field == 6) return {true, 0, 33};
  if (field >= 51 && field <= 75) return {true, 0, field - 46};
  if (field >= 701 && field <= 705) return {true, 0, field - 667};
  if (field >= 751 && field <= 755) return {true, 0, field - 712};
  if (field >= 801 && field <= 805) return {true, 0, field - 757};
  if (field >= 851 && field <= 855) return {true, 0, field - 802};
  if (field >= 901 && field <= 904) return {true, 0, field - 841};
  return {false, 0, 0};
}

// Real fields are in the control block at words 97 to 126. Field 1001 maps to word 97 and field
// 1009 to word 100. Fields 1004 to 1008 are unknown.
Place real_place(int field) {
  if (field >= 1001 && field <= 1003) return {true, 0, field - 904};
  if (field >= 1009 && field <= 1035) return {true, 0, field - 909};
  return {false, 0, 0};
}

// Stored texts go in the companion block, one 20-word slot per position in kStored. For example
// 2001 maps to word 9, 2005 to word 69 and 2025 to word 109. Unstored texts are known, but their
// word is 0.
Place text_place(int field) {
  constexpr int kStored[] = {2001, 2002, 2003, 2005, 2018, 2025};
  constexpr int kUnstored[] = {2004, 2011, 2012, 2019, 2026, 2032, 2039, 2040, 2045, 2046, 2050};
  for (int i = 0; i < static_cast<int>(std::size(kStored)); ++i) {
    if (kStored[i] == field) return {true, 1, 9 + i * kTextWords};
  }
  if (std::find(std::begin(kUnstored), std::end(kUnstored), field) != std::end(kUnstored)) return {true, 1, 0};
  return {false, 0, 0};
}

Place place(int field, Type type) {
  switch (type) {
    case Type::kInt: return int_place(field);
    case Type::kReal: return real_place(field);
    case Type::kText: return text_place(field);
  }
  // Reached only for a Type value outside the three enumerators.
  return {false, 0, 0};
}

// Looks the field up; status := 0 or the failure. Null when it has no room.
template <typename Block>
Block* locate(const int* field, Type type, Block* control, Block* companion, int* status, Place* out) {
  // The null checks come before status is read as a field number. status itself is dereferenced
  // without a check, so every caller passes its own non-null pointer.
  if (field == nullptr || control == nullptr || companion == nullptr) {
    *status = SORPA_BAD_ARGUMENT;
    return nullptr;
  }
  *out = place(*field, type);
  if (!out->known) {
    *status = SORPA_UNKNOWN_FIELD;
    return nullptr;
  }
  *status = SORPA_OK;
  // A known field with word 0 gives null with status OK. The readers then answer 0 or empty text,
  // and aptfuc turns this into SORPA_NOT_STORED.
  if (out->word == 0) return nullptr;
  return out->block == 0 ? control : companion;
}

// Shared sink for callers that pass a null status, so the functions below can always test *st.
int discard_status = 0;

}  // namespace

extern "C" {

void agtfui(const int* field, const int* control, const int* companion, int* value, int* status) {
  int* st = status != nullptr ? status : &discard_status;
  Place p{};
  const int* block = locate(field, Type::kInt, control, companion, st, &p);
  // With a null value, the status is still reported but nothing is written.
  if (*st != SORPA_OK || value == nullptr) return;
  *value = block != nullptr ? block[p.word - 1] : 0;
}

void agtfur(const int* field, const int* control, const int* companion, float* value, int* status) {
  int* st = status != nullptr ? status : &discard_status;
  Place p{};
  const int* block = locate(field, Type::kReal, control, companion, st, &p);
  if (*st != SORPA_OK || value == nullptr) return;
  *value = 0.0f;
  // memcpy reads the word's bits as a float instead of casting the int pointer. A field without
  // room keeps the 0.0 set just above.
  if (block != nullptr) std::memcpy(value, block + p.word - 1, sizeof(float));
}

void agtfuc(const int* field, const int* control, const int* companion, char* text, const int* length,
            int* status) {
  int* st = status != nullptr ? status : &discard_status;
  // text is checked before locate because text[0] is written even when locate fails. This failure
  // reports BAD_ARGUMENT even for an unknown field.
  if (text == nullptr || length == nullptr || *length < 0) {
    *st = SORPA_BAD_ARGUMENT;
    return;
  }
  Place p{};
  const int* block = locate(field, Type::kText, control, companion, st, &p);
  text[0] = '\0';
  if (*st != SORPA_OK || block == nullptr) return;
  const auto* chars = reinterpret_cast<const char*>(block + p.word - 1);
  // For example, a length of 100 reads at most 80 characters, so text needs 81 bytes, and a length
  // of 0 gives empty text.
  const size_t limit = static_cast<size_t>(std::min(*length, kTextChars));
  // strnlen stops at the first NUL, so the NUL padding written by aptfuc is not copied.
  const size_t used = strnlen(chars, limit);
  std::memcpy(text, chars, used);
  text[used] = '\0';
}

void aptfuc(const int* field, int* control, int* companion, const char* text, const int* length, int* status) {
  int* st = status != nullptr ? status : &discard_status;
  if (length == nullptr || *length < 0) {
    *st = SORPA_BAD_ARGUMENT;
    return;
  }
  Place p{};
  int* block = locate(field, Type::kText, control, companion, st, &p);
  if (*st != SORPA_OK) return;
  if (block == nullptr) {
    *st = SORPA_NOT_STORED;
    return;
  }
  // The 20-word slot starting at the field's word. The last stored text, at word 109, ends at word
  // 128.
  std::span<int> words(block + p.word - 1, kTextWords);
  auto* chars = reinterpret_cast<char*>(words.data());
  // All 80 characters are cleared first, so a shorter text leaves NUL padding and a null text
  // empties the field.
  std::memset(chars, 0, kTextChars);
  if (text != nullptr) {
    const size_t used = strnlen(text, static_cast<size_t>(std::min(*length, kTextChars)));
    std::memcpy(chars, text, used);
  }
}

// Tries the integer, real and text tables in turn and answers the first that knows the field. For
// example, 2005 gives block 1 and word 69. An unstored text gives 0 with block 1, and an unknown
// field gives 0 with block untouched.
int sorpa_ask_field_word(int field, int* block) {
  for (Type type : {Type::kInt, Type::kReal, Type::kText}) {
    const Place p = place(field, type);
    if (p.known) {
      if (block != nullptr) *block = p.block;
      return p.word;
    }
  }
  return 0;
}

// Packs one four-character word through ccvst2 with a count of 1.
void ccvstp(const char* text, int* word) { ccvst2(text, 1, word); }

}  // extern "C"

// 9 + 6 * 20 - 1 = 128: six slots of 20 words that start at word 9.
static_assert(9 + 6 * kTextWords - 1 == kBlockWords, "the stored texts fill the companion block");
