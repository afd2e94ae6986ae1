/*
 * Installs the out-of-memory ending before kelmk_run, whose result becomes the exit status.
 */
#include "kelmk/kelmk.h"
#include "system/platform.h"

int main(int argc, char** argv) {
  platform_start_program();
  platform_end_when_out_of_memory("kelmk");
  return kelmk_run(argc, argv);
}
