#include "common/platform.h"
#include "kelmk/kelmk.h"

int main(int argc, char** argv) {
  platform_start_program();
  return kelmk_run(argc, argv);
}
