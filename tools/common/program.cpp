#include "common/program.h"

#include "common/cli.h"
#include "common/convert.h"
#include "common/platform.h"

namespace {

int run(const program_desc& program, int argc, const char* const* argv, bool release) {
  cli_result parsed = cli_parse(program, argc, argv);
  if (int status = cli_report(program, parsed); parsed.status != CLI_OK) return status;
  conversion c;
  if (int status = convert_prepare(program, parsed.settings, &c); status != 0) return status;
  // An output that is the input itself: everything still in it is read, and
  // it is closed, before it is truncated or replaced.
  int status = 1;
  if (!platform_same_file(c.input_fd, parsed.settings.output_name) || convert_load_all(program, &c))
    status = program.write(program, parsed.settings, c);
  convert_release(&c, release);
  return status;
}

}  // namespace

int program_run(const program_desc& program, int argc, const char* const* argv) {
  return run(program, argc, argv, true);
}

int program_main(const program_desc& program, int argc, const char* const* argv) {
  platform_open_standard_descriptors();
  // The module and its symbol table are left to process exit, which
  // reclaims them at once instead of node by node.
  return run(program, argc, argv, false);
}
