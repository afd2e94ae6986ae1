#include "common/program.h"

#include "common/cli.h"
#include "common/convert.h"
#include "common/output.h"
#include "common/platform.h"

namespace {

// Opens the output, has the writer fill it and completes or gives it up.
int write_output(const program_desc& program, const cli_settings& settings, conversion* c) {
  const char* name = settings.output_name;
  output_file out;
  if (int status = output_open(program, name, &out)) return status;
  // An output that is the input itself: everything still in it is read, and
  // it is closed, before the output is emptied or replaced.
  if (platform_output_is_input(out.file, c->input) && !convert_load_all(program, c)) return output_discard(&out);
  switch (program.write(program, settings, *c, &out)) {
    case OUTPUT_WRITTEN: return output_close(program, name, &out, true);
    case OUTPUT_WRITE_FAILED: return output_close(program, name, &out, false);
    case OUTPUT_READ_FAILED: break;
  }
  return output_discard(&out);
}

int run(const program_desc& program, int argc, const char* const* argv, bool release) {
  cli_result parsed = cli_parse(program, argc, argv);
  if (int status = cli_report(program, parsed); parsed.status != CLI_OK) return status;
  conversion c;
  if (int status = convert_prepare(program, parsed.settings, &c); status != 0) return status;
  int status = write_output(program, parsed.settings, &c);
  convert_release(&c, release);
  return status;
}

}  // namespace

int program_run(const program_desc& program, int argc, const char* const* argv) {
  return run(program, argc, argv, true);
}

int program_main(const program_desc& program, int argc, const char* const* argv) {
  platform_start_program();
  // The module and its symbol table are left to process exit, which
  // reclaims them at once instead of node by node.
  return run(program, argc, argv, false);
}
