#include "keldump/keldump.h"
#include "system/platform.h"

int main(int argc, char** argv) {
  platform_start_program();
  platform_end_when_out_of_memory("keldump");
  return keldump_run(argc, argv);
}
