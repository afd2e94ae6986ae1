// kelcarray: one KELMO object (and any added inputs) to a C source file that
// holds the flat image as kelbin writes it, as an array of bytes with its
// address and length, for a program in C or C++ to embed.
#pragma once

#include "common/program.h"

extern const program_desc KELCARRAY_PROGRAM;
