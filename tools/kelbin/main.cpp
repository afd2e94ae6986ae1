/*
 * Runs the shared converter with kelbin's descriptor and returns its exit status.
 */
#include "kelbin/kelbin.h"

int main(int argc, char** argv) { return program_main(KELBIN_PROGRAM, argc, argv); }
