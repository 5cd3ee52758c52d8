/*
 * Both functions return their failure value and leave their pointer arguments untouched.
 */
#include "codepage.h"

int codepageMap(int, int*) { return 0; }

int codepageConvert(int, const char*) { return -1; }
