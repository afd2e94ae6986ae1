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
#include "support/byte_order.h"

// One place that relocation adds a base into.
struct module_patch {
  uint32_t offset;  // of the place within its segment
  uint8_t width;    // 1, 2 or 4 bytes, little-endian
  uint8_t target;   // the segment whose base is added: 0 code, 1 data, 2 bss
};

struct module_patch_list {
  module_patch* items;
  size_t count;
  size_t capacity;
  // Some place begins before the end of the one before it: the list must be
  // applied in record order to the whole segment, not block by block as the
  // segment streams past.
  bool out_of_order;
};

// Where the load's walk found that relocation stops, kept until relocation
// reports it.
enum module_stop_kind : uint8_t {
  MODULE_NO_STOP,
  MODULE_STOP_TARGET,              // a relocation's target segment is above 2
  MODULE_STOP_OUTSIDE,             // a place outside its segment
  MODULE_STOP_SEGMENT_RELOCATION,  // a segment relocation record
  MODULE_STOP_CODE,                // undecodable record or no memory: code
};

struct module_stop {
  module_stop_kind kind;
  int32_t record_offset;  // TARGET: the record's offset in the header area
  int32_t segment;        // TARGET: the target segment; OUTSIDE: the patched one
  int64_t offset;         // OUTSIDE: the place's offset
  int code;               // CODE: what obj_errno says
};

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
  uint8_t* header;  // the header area as the load read it; null when it was lent
  // Filled by module_load_header(_from) for module_relocate_deferred.
  module_patch_list patches[2];
  module_stop stop;
};

loaded_module* module_load(const char* name);

// module_load for callers that read the contents themselves: the same checks
// and the same failures, but code and data stay null (their place in the
// file is in file.segments), and the walk that adds up the bss also
// collects what module_relocate_deferred needs, so that the header records
// are decoded only once.
loaded_module* module_load_header(const char* name);

// What the caller of module_load_header_from lends the load.
struct module_load_aid {
  // Storage for the code's and the data's lists of places (empty lists,
  // items that free() releases, or null items), which the module takes over
  // whether the load succeeds or fails; a list that fills up grows by
  // realloc.
  module_patch_list reserved[2];
  // The whole file in memory, or null: the header records are then decoded
  // from there instead of from a copy. Used during the load only; the
  // module keeps no pointer into it.
  const uint8_t* file_bytes;
  uint64_t file_size;
};

// module_load_header from a stream the caller opened on the file (name only
// names it in messages). The load closes the stream, whether it succeeds or
// fails.
loaded_module* module_load_header_from(FILE* stream, const char* name, const module_load_aid& aid);

// module_relocate for a module loaded by module_load_header(_from): the load
// has already walked the header records once (to add up the bss), and that
// walk collected every place in m->patches[0] (code) and m->patches[1]
// (data), in record order, with its target segment instead of a base, and
// entered the exports without their base. This call gives the exports their
// bases and reports the stop the walk met, if any: the same result,
// messages, stops and exports as module_relocate, and no further decoding.
// Call it once, after setting the bases; no memory for the lists: 1 with
// obj_errno OBJ_OUT_OF_MEMORY.
int module_relocate_deferred(loaded_module* m);

// The base that relocation adds for a segment number: 0 code, 1 data, any
// other the bss (an export of another segment counts from the bss).
inline uint32_t module_target_base(const loaded_module& m, int segment) {
  return segment == 0 ? m.code_base : segment == 1 ? m.data_base : m.bss_base;
}

// Adds the base of the patch's target into the width bytes at place; the
// carry out of the place is dropped. Inline: streaming a segment calls it for
// every place.
// Each width is its own case, so that no compiler takes the store for one of
// more than four bytes.
inline void module_apply_patch(const loaded_module& m, uint8_t* place, const module_patch& patch) {
  uint32_t base = module_target_base(m, patch.target);
  switch (patch.width) {
    case 1: support_le_store(place, support_le_load(place, 1) + base, 1); break;
    case 2: support_le_store(place, support_le_load(place, 2) + base, 2); break;
    default: support_le_store(place, support_le_load(place, 4) + base, 4); break;
  }
}
// 0 when the whole header was walked, 1 when the walk stopped on a failure.
int module_relocate(loaded_module* m);

// For tests and tools that load many modules in one process (the converters
// keep their one module to the end). Releases the module, its buffers, its
// lists of places, its symbol table and the names the load or
// module_relocate copied into it; every entry of m->symbols must therefore
// have come from them. Null is ignored.
void module_free(loaded_module* m);
