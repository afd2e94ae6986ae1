// The steps both programs share between the command line and the output:
// load the object, report the placement on standard output, place code, data
// and bss, and relocate.
//
//   conversion c;
//   if (int status = convert_prepare(CLI_KELBIN, settings, &c)) return status;
//   ... write c.module's code, c.place.gap_length zero bytes, data ...
//   module_free(c.module);
//
// Every failure is reported here, with the program's prefix, before any
// output file is opened; a failed preparation leaves nothing allocated. The
// programs release the module when the output is done, so that the whole run
// can be repeated inside one process (the whole-program fuzzer does).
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
};

// 0 with *out filled, or the exit status the run ends with.
int convert_prepare(cli_program program, const cli_settings& settings, conversion* out);
