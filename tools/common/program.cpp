#include "common/program.h"

#include "common/cli.h"
#include "common/convert.h"
#include "common/platform.h"

int program_run(const program_desc& program, int argc, const char* const* argv) {
  cli_result parsed = cli_parse(program, argc, argv);
  if (int status = cli_report(program, parsed); parsed.status != CLI_OK) return status;
  conversion c;
  if (int status = convert_prepare(program, parsed.settings, &c); status != 0) return status;
  int status = program.write(program, parsed.settings, c);
  module_free(c.module);
  return status;
}

int program_main(const program_desc& program, int argc, const char* const* argv) {
  platform_open_standard_descriptors();
  return program_run(program, argc, argv);
}
