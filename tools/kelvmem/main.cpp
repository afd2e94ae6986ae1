/*
 * Runs program_main on kelvmem's table; its result becomes the exit status.
 */
#include "kelvmem/kelvmem.h"

int main(int argc, char** argv) { return program_main(KELVMEM_PROGRAM, argc, argv); }
