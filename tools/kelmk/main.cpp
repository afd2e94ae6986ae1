#include "kelmk/kelmk.h"

int main(int argc, char** argv) { return kelmk_run(argc, argv); }
