#include "kelbin/kelbin.h"

#include "common/cli.h"
#include "common/convert.h"
#include "kelbin/flat_image.h"

int kelbin_run(int argc, const char* const* argv) {
  cli_result parsed = cli_parse(CLI_KELBIN, argc, argv);
  if (parsed.status != CLI_OK) return cli_report(CLI_KELBIN, parsed);
  conversion c;
  if (int status = convert_prepare(CLI_KELBIN, parsed.settings, &c); status != 0) return status;
  int status = flat_image_write(parsed.settings, c);
  module_free(c.module);
  return status;
}
