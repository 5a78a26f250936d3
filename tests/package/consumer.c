/* Calls one entry point of the installed library and checks its status: an
 * EEF that does not exist is reported as such. */
#include <stdio.h>

#include "vorsk/vorsk.h"

int main(void) {
  static int memory[1 << 16];
  int length = (int)(sizeof memory / sizeof memory[0]);
  int header1[41], header2[205], header3[100], header5[41], header6[41];
  float floats[50];
  char name[] = "no-such-event.eef";
  LIBVORSK_init_pmufun();
  const int status = EEF_read_general_inform(memory, &length, header1, header2, header3, floats, header5, header6, name);
  if (status != 3802503) {
    fprintf(stderr, "EEF_read_general_inform answered %d, expected 3802503\n", status);
    return 1;
  }
  printf("libvorsk linked: a missing EEF answers %d\n", status);
  return 0;
}
