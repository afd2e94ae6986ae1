// The steps all programs share between the command line and the output:
// load the object, report the placement on standard output, place code, data
// and bss, check the tail, and relocate.
//
//   conversion c;
//   if (int status = convert_prepare(program, settings, &c)) return status;
//   ... write c.code, c.place.gap_length zero bytes, c.data, c.tail_length zeros ...
//   convert_release(&c);
//
// Every failure of the object, the placement and the relocation is reported
// here, with the program's prefix, before any output file is opened; a
// failed preparation leaves nothing allocated or open.
//
// Only segments that a relocation patches are read into memory. The others
// stay in the input file, which stays open, and are copied from there (or
// read in blocks) while the output is written: their bytes need never pass
// through memory at all.
#pragma once

#include <cstdint>

#include "common/cli.h"
#include "common/placement.h"
#include "module/module.h"

// Code or data as the writers see it.
struct image_segment {
  const uint8_t* bytes = nullptr;   // relocated, in memory; null: in the input file
  uint32_t length = 0;
  uint64_t file_offset = 0;         // where it lies in the input file
};

struct conversion {
  loaded_module* module = nullptr;
  placement place;
  image_segment code;
  image_segment data;
  uint64_t tail_length = 0;   // zero bytes behind the data, when a tail end is set
  int input_fd = -1;          // the object file, open while the output is written
  const char* input_name = nullptr;
};

// 0 with *out filled, or the exit status the run ends with.
int convert_prepare(const program_desc& program, const cli_settings& settings, conversion* out);

// Reads into memory the segments still in the input file and closes it.
// Needed before an output that is the input itself is truncated or replaced;
// false after the library's message when they cannot be read.
bool convert_load_all(const program_desc& program, conversion* c);

// Reads length bytes of a segment that stays in the input file, from offset
// within it; false after the library's message ("error reading file").
bool convert_read_segment(const program_desc& program, const conversion& c, const image_segment& segment,
                          uint64_t offset, void* buffer, size_t length);

// Closes the input; with release, frees the module too. The programs leave
// that to process exit, which is faster; a run repeated in one process must
// release it.
void convert_release(conversion* c, bool release);
