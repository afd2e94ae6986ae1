// A KELMO object loaded whole, and its relocation.
//
//   loaded_module* m = module_load("prog.o");   // null: see obj_errno
//   m->code_base = ...; m->data_base = ...; m->bss_base = ...;
//   if (module_relocate(m) != 0) ...            // patches code and data,
//                                               // enters exports in m->symbols
#pragma once

#include <cstdint>

#include "module/symtab.h"
#include "objfile/reader.h"

struct loaded_module {
  object_file file;
  uint8_t* code;        // file.segments[0].length bytes
  uint8_t* data;        // file.segments[1].length bytes
  uint8_t* bss;         // may be null when the bss size is 0
  uint32_t code_base;
  uint32_t data_base;
  uint32_t bss_base;
  symtab* symbols;
};

loaded_module* module_load(const char* name);
// 0 when the whole header was walked, 1 when the walk stopped on a failure.
int module_relocate(loaded_module* m);
