// The output file that both programs write: opened only when everything that
// can be checked has been, written in full or not at all.
//
//   output_file out;
//   if (int status = output_open(program, name, &out)) return status;
//   bool ok = output_write(&out, code, n) && output_zeros(&out, gap) && ...;
//   return output_close(program, name, &out, ok);
//
// A regular output file is replaced only when every write and the close
// succeeded; on any failure the file that was there stays as it was (see
// common/platform.h for the cases that are written in place).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform.h"
#include "common/program.h"

struct output_file {
  platform_output file;
};

// One block of zero bytes for every writer of zeros (gaps, tails). Not
// const: a const block of zeros would be stored in the program file.
inline uint8_t output_zero_block[64 * 1024];

// 0, or 1 after "<prefix>: could not open output file <name>" and a line with
// the system's reason.
int output_open(const program_desc& program, const char* name, output_file* out);

bool output_write(output_file* out, const void* bytes, size_t length);

// length zero bytes: a hole in a regular file, else written from one small
// block, so that gaps and tails of any size cost no memory.
bool output_zeros(output_file* out, uint64_t length);

// Bytes of the input file, from offset on.
bool output_copy(output_file* out, int in_fd, uint64_t offset, uint64_t length);

// Gives the output up after a failure that was reported elsewhere: a
// temporary is removed, an old file stays as it was. Returns 1.
int output_discard(output_file* out);

// 0 when written is true and the output is complete and in place, otherwise
// 1 after "<prefix>: error writing to <name>".
int output_close(const program_desc& program, const char* name, output_file* out, bool written);
