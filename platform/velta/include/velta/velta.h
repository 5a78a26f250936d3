/* velta: the host's dialogs and listing device.
 *
 * Without a user interface every dialog is recorded: its text goes to the korba
 * sink on the dialog channel as "<Kind>: <title>: <line>" and the last dialog can
 * be asked back. */
#ifndef VELTA_VELTA_H
#define VELTA_VELTA_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VELTA_dialog_kind_e {
  VELTA_DIALOG_NONE = 0,
  VELTA_DIALOG_ERROR = 1,
  VELTA_DIALOG_WARNING = 2,
  VELTA_DIALOG_INFORMATION = 3
} VELTA_dialog_kind_t;

/* Shows a dialog with a title and line_count lines; buttons is a null-ended
 * list of button texts or null for none. Returns the button chosen (0). */
int mtErrorDialog(const char *title, const char *const *lines, int line_count,
                  bool wait, const char *const *buttons);
int mtWarningDialog(const char *title, const char *const *lines, int line_count,
                    bool wait, const char *const *buttons);
int mtInformationDialog(const char *title, const char *const *lines,
                        int line_count, bool wait, const char *const *buttons);

/* Opens the listing window (korba's listing channel). */
void BASE_LISTWIN_open_device(void);

/* Dialogs shown so far, and the last one (title and first line; null when
 * none was shown). */
int VELTA_ask_dialog_count(void);
VELTA_dialog_kind_t VELTA_ask_last_dialog(const char **title, const char **line);
void VELTA_reset(void);

#ifdef __cplusplus
}
#endif

#endif
