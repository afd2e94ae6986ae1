#include "common/platform.h"
#include "kelmk/kelmk.h"

int main(int argc, char** argv) {
  platform_open_standard_descriptors();
  return kelmk_run(argc, argv);
}
