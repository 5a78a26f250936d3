/* korba: the host's system services (memory, errors, callbacks, diagnostics,
 * listing window, environment, files, registry, timers).
 *
 * This is the stand-in used when libvorsk runs outside its host: every service
 * behaves as the library expects of the host, and output that would go to the
 * host's windows or log is handed to one sink that a host or a test can set. */
#ifndef KORBA_KORBA_H
#define KORBA_KORBA_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- memory ------------------------------------------------------------ */
void *SM_alloc(size_t bytes);
void *SM_calloc(size_t count, size_t size);
void *SM_realloc(void *block, size_t bytes);
void SM_free(void *block); /* null is ignored */
void *SM_alloc_persistent(size_t bytes);
void *SM_realloc_persistent(void *block, size_t bytes);
char *SM_sprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *SM_vsprintf(const char *format, va_list args);
char *SM_string_copy(const char *text); /* null for null */
/* Bounded formatting that always terminates; returns the length written. */
int STR_snprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* Number of blocks handed out by SM_* and not yet freed. */
long SM_ask_live_blocks(void);
/* Failure switch of the memory stand-in (for tests): once `count` more
 * allocations have succeeded, every later one fails: SM_alloc, SM_calloc and
 * SM_realloc return null. A negative count turns the switch off. A test
 * program that routes operator new through SM_ask_allocation_fails makes
 * new throw std::bad_alloc at the same point. Returns the count that was
 * left (-1: off). */
long SM_set_failure_after(long count);
/* Counts one allocation against the switch: 1 when it is to fail. */
int SM_ask_allocation_fails(void);

/* ---- error service ----------------------------------------------------- */
typedef struct ERROR_table_entry_s {
  int code;
  const char *text;
} ERROR_table_entry_t;

typedef const char *(*ERROR_decoder_fn_t)(int code, const void *table);

/* Registers a decoder for the codes first .. first + count - 1. */
int ERROR_register_decoder_fn(int first, int count, ERROR_decoder_fn_t decoder,
                              const void *table);
/* Text of a code through the registered decoders, or null. */
const char *ERROR_decode(int code);
/* Looks the code up in a table of ERROR_table_entry_t ended by code 0. */
const char *ERROR_decode_in_table(int code, const void *table);
/* Number of decoder registrations made so far. */
int ERROR_ask_decoder_count(void);

/* Raises a host error (throws KBX::Error::Exception); does not return. */
void ERROR_raise(const char *file, int line, int code, const char *format, ...)
    __attribute__((noreturn));
/* Reports an internal error (a message, the process goes on). */
void ERROR_internal(const char *file, int line, const char *format, ...);
/* Reports a failed assertion (the process goes on). */
void ERROR_assertion_failed(const char *file, int line, const char *format, ...);
/* One line to the host's log. */
void ERROR_lprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* A diagnostic note with its source position. */
void ERROR_vnote(const char *file, int line, const char *format, va_list args);

/* ---- output sink ------------------------------------------------------- */
typedef enum KORBA_channel_e {
  KORBA_CHANNEL_LOG = 0,       /* ERROR_lprintf */
  KORBA_CHANNEL_LISTING = 1,   /* listUIprintf */
  KORBA_CHANNEL_INTERNAL = 2,  /* ERROR_internal */
  KORBA_CHANNEL_ASSERTION = 3, /* ERROR_assertion_failed: "file:line: text" */
  KORBA_CHANNEL_NOTE = 4,      /* ERROR_vnote */
  KORBA_CHANNEL_DIALOG = 5     /* dialogs of the dialog library */
} KORBA_channel_t;

typedef void (*KORBA_sink_fn_t)(KORBA_channel_t channel, const char *text,
                                void *user);
/* Sets the sink for all channels; null restores the default (standard error). */
void KORBA_set_sink(KORBA_sink_fn_t sink, void *user);
/* Hands a text to the sink (for the other stand-ins). */
void KORBA_emit(KORBA_channel_t channel, const char *text);

/* ---- callbacks --------------------------------------------------------- */
typedef int (*CALLBACK_fn_t)(int reason, void *data, void *user);

/* Registers a reason by name; returns its number (the same name returns the
 * number it already has). Numbers start at 1. */
int CALLBACK_add_reason(const char *name);
const char *CALLBACK_ask_reason_name(int reason);
/* Registers a callback on a reason; returns 0, or 1 for an unknown reason. */
int CALLBACK_register(int reason, CALLBACK_fn_t callback, void *user);
/* Removes every registration of this callback and user on the reason. */
void CALLBACK_unregister(int reason, CALLBACK_fn_t callback, void *user);
/* Calls every callback of the reason in registration order; returns how many
 * were called. */
int CALLBACK_call_list(int reason, void *data);

/* ---- diagnostics ------------------------------------------------------- */
extern int MACH__checking_level;
/* 1 when the named debug flag is set, else 0. With declare true the flag
 * becomes known to the host (still unset). */
int RDEBUG_ask_flag(const char *name, bool declare);
void RDEBUG_set_flag(const char *name, bool value);
/* Translation of a message text (this host speaks the source language). */
const char *nat110(const char *text);

/* ---- listing window ---------------------------------------------------- */
int LISTUI_ask_uf_lwin_open(void);
void LISTUI_set_uf_lwin_open(int open);
int listUIprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* ---- environment, files, registry, timers ------------------------------ */
/* Value of an environment variable, or null. The text stays valid until the
 * variable is translated again. */
const char *ENV_translate_variable(const char *name);
/* Joins a directory and a name into out (capacity bytes); 0 or 1 when the
 * result does not fit. */
int CFI_merge_filespec(const char *directory, const char *name, int capacity,
                       char *out);
int CFI_is_directory(const char *path);  /* 1 directory, else 0 */
int CFI_ask_file_exist(const char *path); /* 0 when the file exists */
int CFI_is_access_permitted(const char *path, int write_access); /* 1 allowed */

/* The host's registry: values a host or a test sets; absent keys answer the
 * default. */
void REG_set_string(const char *key, const char *name, const char *value);
void REG_set_int(const char *key, const char *name, int value);
const char *REG_ask_string(const char *key, const char *name,
                           const char *default_value);
int REG_ask_int(const char *key, const char *name, int default_value);
void REG_clear(void);

typedef struct CLOCK_timer_s *CLOCK_timer_t;
CLOCK_timer_t CLOCK_create_timer(void);
double CLOCK_read_timer(CLOCK_timer_t timer); /* seconds since creation */
void CLOCK_delete_timer(CLOCK_timer_t timer);

#ifdef __cplusplus
}
#endif

#endif
