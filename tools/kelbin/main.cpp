#include "kelbin/kelbin.h"

int main(int argc, char** argv) { return kelbin_run(argc, argv); }
