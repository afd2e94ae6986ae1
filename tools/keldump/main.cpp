#include "keldump/keldump.h"
#include "module/symtab.h"
#include "system/platform.h"

int main(int argc, char** argv) {
  platform_start_program();
  platform_end_when_out_of_memory("keldump");
  // The symbol table that -o and -p print allocates without operator new; a
  // run that cannot have its memory ends the same way.
  symtab_set_out_of_memory_handler(platform_end_out_of_memory);
  return keldump_run(argc, argv);
}
