// Dialogs and listing device, recorded in place of a user interface.
#include <string>

#include "korba/korba.h"
#include "velta/velta.h"

namespace {

// Record of the latest dialog, keeping only its first line.
struct Shown {
  VELTA_dialog_kind_t kind = VELTA_DIALOG_NONE;
  std::string title;
  std::string line;
};

// Counts dialogs of all three kinds since the last VELTA_reset.
int dialog_count = 0;
Shown last;

// Builds "Label: title: line1: line2" plus a newline and emits it on the dialog channel. For
// example, Error, "Bad", {"x"} gives "Error: Bad: x". It always returns 0.
int show(VELTA_dialog_kind_t kind, const char* label, const char* title, const char* const* lines,
         int line_count) {
  ++dialog_count;
  last.kind = kind;
  last.title = title != nullptr ? title : "";
  last.line = (lines != nullptr && line_count > 0 && lines[0] != nullptr) ? lines[0] : "";
  std::string text = std::string(label) + ": " + last.title;
  for (int i = 0; lines != nullptr && i < line_count; ++i) {
    text += ": ";
    text += lines[i] != nullptr ? lines[i] : "";
  }
  text += '\n';
  KORBA_emit(KORBA_CHANNEL_DIALOG, text.c_str());
  return 0;
}

}  // namespace

extern "C" {

// The bool and the trailing array are ignored.
int mtErrorDialog(const char* title, const char* const* lines, int line_count, bool, const char* const*) {
  return show(VELTA_DIALOG_ERROR, "Error", title, lines, line_count);
}
int mtWarningDialog(const char* title, const char* const* lines, int line_count, bool, const char* const*) {
  return show(VELTA_DIALOG_WARNING, "Warning", title, lines, line_count);
}
int mtInformationDialog(const char* title, const char* const* lines, int line_count, bool,
                        const char* const*) {
  return show(VELTA_DIALOG_INFORMATION, "Information", title, lines, line_count);
}

// Opening the listing device only sets the flag through LISTUI_set_uf_lwin_open.
void BASE_LISTWIN_open_device(void) { LISTUI_set_uf_lwin_open(1); }

int VELTA_ask_dialog_count(void) { return dialog_count; }

VELTA_dialog_kind_t VELTA_ask_last_dialog(const char** title, const char** line) {
  // The pointers refer to last's strings, so they stay valid only until the next dialog or
  // VELTA_reset. They are null before any dialog is shown.
  if (title != nullptr) *title = last.kind == VELTA_DIALOG_NONE ? nullptr : last.title.c_str();
  if (line != nullptr) *line = last.kind == VELTA_DIALOG_NONE ? nullptr : last.line.c_str();
  return last.kind;
}

void VELTA_reset(void) {
  dialog_count = 0;
  last = Shown{};
}

}  // extern "C"
