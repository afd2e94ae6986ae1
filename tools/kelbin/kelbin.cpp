#include "kelbin/kelbin.h"

#include "common/cli.h"

int kelbin_run(int argc, const char* const* argv) {
  cli_result parsed = cli_parse(CLI_KELBIN, argc, argv);
  if (parsed.status != CLI_OK) return cli_report(CLI_KELBIN, parsed);
  return 1;  // conversion not wired yet
}
