/*
 * Hands the command line to program_main, whose result becomes the exit status.
 */
#include "kelsrec/kelsrec.h"

int main(int argc, char** argv) { return program_main(KELSREC_PROGRAM, argc, argv); }
