#include "keldump/keldump.h"

int main(int argc, char** argv) { return keldump_run(argc, argv); }
