#include "kelhex/kelhex.h"

#include "common/cli.h"
#include "common/convert.h"
#include "kelhex/hex_writer.h"

int kelhex_run(int argc, const char* const* argv) {
  cli_result parsed = cli_parse(CLI_KELHEX, argc, argv);
  if (parsed.status != CLI_OK) return cli_report(CLI_KELHEX, parsed);
  conversion c;
  if (int status = convert_prepare(CLI_KELHEX, parsed.settings, &c); status != 0) return status;
  int status = hex_image_write(parsed.settings, c);
  module_free(c.module);
  return status;
}
