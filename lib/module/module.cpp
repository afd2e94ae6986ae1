// placeholder: stubs until the loader lands (h4 replaces this whole file)
#include "module/module.h"

loaded_module* module_load(const char*) {
  obj_errno = OBJ_OTHER_ERROR;
  return nullptr;
}

int module_relocate(loaded_module*) { return 1; }
