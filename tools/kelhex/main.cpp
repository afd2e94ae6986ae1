/*
 * Hands the kelhex table to the shared program_main, whose result becomes the exit status.
 */
#include "kelhex/kelhex.h"

int main(int argc, char** argv) { return program_main(KELHEX_PROGRAM, argc, argv); }
