#include "common/platform.h"
#include "keldump/keldump.h"

int main(int argc, char** argv) {
  platform_start_program();
  return keldump_run(argc, argv);
}
