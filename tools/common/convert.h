// The steps all programs share between the command line and the output:
// load the object, report the placement on standard output, place code, data
// and bss, check the tail, and relocate.
//
//   conversion c;
//   if (int status = convert_prepare(program, settings, &c)) return status;
//   ... write c.module's code, c.place.gap_length zero bytes, data, c.tail_length zeros ...
//   module_free(c.module);
//
// Every failure is reported here, with the program's prefix, before any
// output file is opened; a failed preparation leaves nothing allocated.
#pragma once

#include <cstdint>

#include "common/cli.h"
#include "common/placement.h"
#include "module/module.h"

struct conversion {
  loaded_module* module = nullptr;
  placement place;
  uint32_t code_length = 0;
  uint32_t data_length = 0;
  uint64_t tail_length = 0;   // zero bytes behind the data, when a tail end is set
};

// 0 with *out filled, or the exit status the run ends with.
int convert_prepare(const program_desc& program, const cli_settings& settings, conversion* out);
