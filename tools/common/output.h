// The beginning and end that both outputs share: open the output file, obtain
// the gap block of `align` zero bytes, and at the end make sure that
// everything reached the file.
//
//   output_file out;
//   if (int status = output_open(CLI_KELBIN, name, "wb", align, &out)) return status;
//   bool ok = ... writes to out.stream, each checked ...;
//   return output_close(CLI_KELBIN, name, &out, ok);
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/cli.h"

struct output_free {
  void operator()(void* p) const { std::free(p); }
};

struct output_file {
  FILE* stream = nullptr;
  std::unique_ptr<uint8_t, output_free> gap_block;
};

// 0, or 1 after "<prefix>: could not open output file <name>" or
// "<prefix>: out of memory" (the file then exists, empty).
int output_open(cli_program program, const char* name, const char* mode, uint32_t align, output_file* out);

// Flushes and closes; 0 when written is true and both succeed, otherwise 1
// after "<prefix>: error writing to <name>". The close can be the first
// place a full disk shows.
int output_close(cli_program program, const char* name, output_file* out, bool written);
