/* sorpa: packed text and the fields of function-record headers.
 *
 * Packed text holds four characters in each 32-bit word, in memory order:
 * character 4k + i is byte i of word k. Packing pads with blanks.
 *
 * A function-record header is two blocks of 128 ints: the control block and
 * its companion block. Its integer, real and text fields are addressed by
 * field number; FIELDS.md gives the map of field numbers to block words. */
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

/* One four-character label to one packed word (blank-padded). */
void ccvstp(const char *text, int *word);

/* ---- header fields ------------------------------------------------------ */
enum {
  SORPA_OK = 0,
  SORPA_UNKNOWN_FIELD = 1, /* not a header field of this type */
  SORPA_NOT_STORED = 2,    /* a header field the blocks hold no room for */
  SORPA_BAD_ARGUMENT = 3   /* null block, text or length below 0 */
};

/* Integer field: value := the field's word (0 for a field without room). */
void agtfui(const int *field, const int *control, const int *companion, int *value, int *status);
/* Real field: value := the float held in the field's word (0 without room). */
void agtfur(const int *field, const int *control, const int *companion, float *value, int *status);
/* Text field: at most length characters of the field, up to its first NUL,
 * into text (length + 1 bytes), terminated. A field without room reads as
 * empty text. */
void agtfuc(const int *field, const int *control, const int *companion, char *text, const int *length,
            int *status);
/* Text field write: at most min(length, 80) characters of text (up to its
 * NUL), the rest of the field's 80 characters NUL. A field without room
 * fails with SORPA_NOT_STORED and writes nothing. */
void aptfuc(const int *field, int *control, int *companion, const char *text, const int *length,
            int *status);
/* Block word (1-based) and block (0 control, 1 companion) of a field;
 * 0 when the field has no room (or is unknown). For tests and tools. */
int sorpa_ask_field_word(int field, int *block);

#ifdef __cplusplus
}
#endif

#endif
