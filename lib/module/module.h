// A KELMO object loaded whole, and its relocation.
//
//   loaded_module* m = module_load("prog.o");   // null: see obj_errno
//   m->code_base = ...; m->data_base = ...; m->bss_base = ...;
//   if (module_relocate(m) != 0) ...            // patches code and data,
//                                               // enters exports in m->symbols
//
// module_load opens the file, loads the header-record area and the first two
// entries of the segment table (taken as code and data whatever their type
// or number), closes the stream, and reserves a bss of the size that the bss
// records add up to. The module owns its buffers, the loaded header, the
// symbol table and a copy of the file name (file.name points at it after the
// close, so messages can still name the file). Zero-length code or data gives
// an empty buffer. The initial bases are the addresses of the buffers, cut to
// their low 32 bits on hosts with wider addresses; callers set all three
// before relocating.
//
// Failure of module_load: null, nothing left allocated or open, obj_errno
// telling why (6 out of memory, 1/2/3/7 from the open, 10 fewer than two
// segments, 3 a header or segment that runs past the end of the file -- found
// before anything of that size is allocated -- or a short read, 4 a failed
// positioning). A header record that cannot be decoded ends the bss count
// early but the load still succeeds, with the decoder's code in obj_errno.
//
// module_relocate walks the header records once from the first: relocation
// records add the base of their target segment into the code or data,
// exports enter m->symbols with their relocated address (under a heap copy of
// the name). Each call adds the bases again. It returns 0 when the walk
// reached the end of the header, and 1 when it stopped early:
//   - a relocation whose target segment is above 2 (no message; the record's
//     offset in the header area and its target segment are left in
//     bad_target_offset and bad_target_segment for the caller to report);
//   - a relocation of width 1, 2 or 4 in the code or data whose place does
//     not lie wholly inside the segment ("<file>: relocation outside segment
//     <n> at offset <offset>" on standard error; nothing is written);
//   - a segment relocation record ("<file>: segment relocation not supported
//     by this loader" on standard error);
//   - a record that cannot be decoded (no message; obj_errno keeps the
//     decoder's code for the caller to report);
//   - no memory for the copy of an export's name (no message; obj_errno is
//     set to OBJ_OUT_OF_MEMORY for the caller to report).
// Records before the stop have taken effect, those after it have not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/symtab.h"
#include "objfile/reader.h"

struct loaded_module {
  object_file file;
  uint8_t* code;  // file.segments[0].length bytes
  uint8_t* data;  // file.segments[1].length bytes
  uint8_t* bss;   // may be null when the bss size is 0
  uint32_t code_base;
  uint32_t data_base;
  uint32_t bss_base;
  symtab* symbols;
  // Set by module_relocate: the header offset of the relocation record it
  // stopped at for a target segment above 2, and that segment; -1 otherwise.
  int32_t bad_target_offset;
  int32_t bad_target_segment;
};

loaded_module* module_load(const char* name);

// module_load for callers that read the contents themselves: the same checks
// and the same failures, but code and data stay null (their place in the
// file is in file.segments).
loaded_module* module_load_header(const char* name);

// module_load_header from a stream the caller opened on the file (name only
// names it in messages). The load closes the stream, whether it succeeds or
// fails.
loaded_module* module_load_header_from(FILE* stream, const char* name);

// One place that relocation adds a base into.
struct module_patch {
  uint32_t offset;  // of the place within its segment
  uint32_t base;    // the value added
  uint8_t width;    // 1, 2 or 4 bytes, little-endian
};

struct module_patch_list {
  module_patch* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

// module_relocate for a module whose code and data stay in the file: the
// same walk, checks, messages, stops and exports, but every place is
// appended, in record order, to patches[0] (code) or patches[1] (data)
// instead of being added into a buffer. No memory for the lists: 1 with
// obj_errno OBJ_OUT_OF_MEMORY.
int module_relocate_deferred(loaded_module* m, module_patch_list patches[2]);

// Adds the patch's base into the width bytes at place; the carry out of the
// place is dropped.
void module_apply_patch(uint8_t* place, const module_patch& patch);

void module_patch_list_free(module_patch_list* list);
// 0 when the whole header was walked, 1 when the walk stopped on a failure.
int module_relocate(loaded_module* m);

// For tests and tools that load many modules in one process (the converters
// keep their one module to the end). Releases the module, its buffers, its
// symbol table and the names module_relocate copied into it; every entry of
// m->symbols must therefore have come from module_relocate. Null is ignored.
void module_free(loaded_module* m);
