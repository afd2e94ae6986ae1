#include "kelhex/kelhex.h"

int main(int argc, char** argv) { return kelhex_run(argc, argv); }
