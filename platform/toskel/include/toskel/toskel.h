/* toskel: the host's small numeric intrinsics. */
#ifndef TOSKEL_TOSKEL_H
#define TOSKEL_TOSKEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Absolute value of an integer; the most negative int answers INT_MAX. */
int fifiabs(int value);
/* Absolute value of a double. */
double fifdabs(double value);
/* The larger of two doubles. */
double fifdmax1(double a, double b);
/* The larger of two ints. */
int fifimax1(int a, int b);
/* Integer part of a double (truncation towards zero), as a double. */
double fifidint(double value);
/* |a| with the sign of b (b = 0 counts as positive). */
double fifdsign(double a, double b);
/* Copies a blank-padded text of length n (text assignment). */
void fiftxas(char *to, int to_length, const char *from, int from_length);

#ifdef __cplusplus
}
#endif

#endif
