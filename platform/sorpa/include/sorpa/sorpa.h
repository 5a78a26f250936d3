/* sorpa: packed text and the fields of function-record headers.
 *
 * Packed text holds four characters in each 32-bit word, in memory order:
 * character 4k + i is byte i of word k. Packing pads with blanks. */
#ifndef SORPA_SORPA_H
#define SORPA_SORPA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Packed words to plain text: writes 4 * count characters and a terminating
 * NUL into text (which holds 4 * count + 1 bytes). Nothing for count < 1
 * but the NUL. */
void ccvpts(const int *words, int count, char *text);
/* Plain text to count packed words; characters past the text's end are
 * blanks. */
void ccvst2(const char *text, int count, int *words);

#ifdef __cplusplus
}
#endif

#endif
