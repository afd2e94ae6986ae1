#include "common/platform.h"
#include "keldump/keldump.h"

int main(int argc, char** argv) {
  platform_open_standard_descriptors();
  return keldump_run(argc, argv);
}
