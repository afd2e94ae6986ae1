#include "common/cli.h"

const char* cli_prefix(cli_program program) { return program == CLI_KELHEX ? "kelhex" : "kelbin"; }

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

cli_result cli_parse(cli_program, int, const char* const*) {  // TODO
  cli_result r;
  r.status = CLI_USAGE;
  return r;
}

int cli_report(cli_program, const cli_result&) { return 1; }  // TODO
