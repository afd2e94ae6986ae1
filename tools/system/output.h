// The output file that the converters (kelbin, kelcom, kelhex, kelsrec)
// write: opened only when everything that can be checked has been, written
// in full or not at all where the system allows (see system/platform.h for
// the rules and the cases written in place). Messages begin with the
// program's name, which the caller gives.
//
//   output_file out;
//   if (int status = output_open(program, name, text, &out)) return status;
//   bool ok = output_write(&out, code, n) && output_fill(&out, fill, gap) && ...;
//   return output_close(program, name, &out, ok);
//
// The converters' run (common/program.h) opens and closes the output, or
// discards it after a failure reported elsewhere; their writers only fill
// it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/platform.h"

// What a writer made of the output it was handed.
enum output_result : int {
  OUTPUT_WRITTEN,       // every byte handed over
  OUTPUT_WRITE_FAILED,  // a write failed (the reason is kept for output_close)
  OUTPUT_READ_FAILED,   // the input could not be read; already reported
};

struct output_file {
  platform_output* file = nullptr;
  uint64_t handed_over = 0;  // bytes written or skipped so far
};

// One block of zero bytes for every writer of zeros (gaps, tails). Not
// const: a const block of zeros would be stored in the program file.
inline uint8_t output_zero_block[64 * 1024];

// A block of sizeof output_zero_block bytes, each of them `byte`: the zero
// block itself for 0, else the one block for every other byte, filled anew
// whenever another byte than the last is asked for. So a block stays valid
// only until the next call for another non-zero byte: a writer asks for one
// byte's block and uses it up before it asks again (every caller fills one
// run with one byte, and nothing in between asks for another).
const uint8_t* output_fill_block(uint8_t byte);

// 0, or 1 after "<program>: could not open output file <name>" and a line
// with the system's reason. text: line ends as the system writes them.
int output_open(const char* program, const char* name, bool text, output_file* out);

bool output_write(output_file* out, const void* bytes, size_t length);

// length zero bytes: a hole in a regular file, else written from one small
// block, so that gaps and tails of any size cost no memory.
bool output_zeros(output_file* out, uint64_t length);

// length bytes of value byte: output_zeros for 0, else written from one
// block.
bool output_fill(output_file* out, uint8_t byte, uint64_t length);

// Bytes of the input file, from offset on; a read failure is told apart
// from a failed write.
platform_copy_status output_copy(output_file* out, const platform_input* in, uint64_t offset, uint64_t length);

// Gives the output up after a failure that was reported elsewhere: a
// temporary is removed, an old file stays as it was. Returns 1.
int output_discard(output_file* out);

// 0 when written is true and the output is complete and in place, otherwise
// 1 after "<program>: error writing to <name>" and a line with the system's
// reason.
int output_close(const char* program, const char* name, output_file* out, bool written);
