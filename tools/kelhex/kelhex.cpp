#include "kelhex/kelhex.h"

#include "common/cli.h"

int kelhex_run(int argc, const char* const* argv) {
  cli_result parsed = cli_parse(CLI_KELHEX, argc, argv);
  if (parsed.status != CLI_OK) return cli_report(CLI_KELHEX, parsed);
  return 1;  // conversion not wired yet
}
