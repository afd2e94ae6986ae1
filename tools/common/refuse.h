// The converters' one form of a refusal, a header of its own so that every
// layer of the run (the added inputs too, which the conversion holds) prints
// through it.
#pragma once

// A refusal of the run, on standard error as "PROGRAM: INPUT: reason" (the
// format gives the reason, without its line end). The object library's
// messages and the command line's keep their own forms.
void convert_refuse(const char* program, const char* input, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
