#include "common/platform.h"
#include "keldump/keldump.h"

int main(int argc, char** argv) {
  platform_start_program();
  platform_end_when_out_of_memory("keldump");
  return keldump_run(argc, argv);
}
