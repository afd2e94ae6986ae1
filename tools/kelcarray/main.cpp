#include "kelcarray/kelcarray.h"

int main(int argc, char** argv) { return program_main(KELCARRAY_PROGRAM, argc, argv); }
