#include "kelmk/kelmk.h"
#include "system/platform.h"

int main(int argc, char** argv) {
  platform_start_program();
  return kelmk_run(argc, argv);
}
