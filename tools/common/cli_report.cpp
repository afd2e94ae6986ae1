// What the command line prints: its warnings, and for a parse that ends the
// run the message, the usage or the help, with the exit status (cli.h).
#include "common/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/cli_table.h"
#include "kel_version.h"

namespace {

void cli_print_warnings(const program_desc& program, const cli_result& result) {
  for (const cli_warning& w : result.warnings) {
    switch (w.kind) {
      case CLI_WIDER_THAN_64_BITS:
        std::fprintf(stderr, "%s: warning: numeric constant %s does not fit in 64 bits\n", program.name, w.word);
        break;
      case CLI_WIDER_THAN_32_BITS:
        std::fprintf(stderr, "%s: warning: %s does not fit in 32 bits; using 0x%x\n", program.name, w.word, w.value);
        break;
      case CLI_IGNORED_WORD:
        std::fprintf(stderr, "%s: warning: ignoring %s after the output name\n", program.name, w.word);
        break;
    }
  }
}

// A refused value: the converters' status 1, keldump's 2.
int cli_print_refusal(const program_desc& program, const cli_result& result) {
  if (result.bad_reason == nullptr) {
    std::fprintf(stderr, "%s: invalid parameter: %s\n", program.name, result.bad_word);
  } else if (*result.bad_word == '\0') {
    std::fprintf(stderr, "%s: %s: %s\n", program.name, result.bad_option, result.bad_reason);
  } else {
    std::fprintf(stderr, "%s: %s: %s %s\n", program.name, result.bad_option, result.bad_word, result.bad_reason);
  }
  return program.line == CLI_CONVERTER_LINE ? 1 : 2;
}

// A wrong line: the converters' usage on standard output with status 1; for
// keldump and kelmk on standard error with 2.
int cli_print_usage(const program_desc& program) {
  if (program.line == CLI_CONVERTER_LINE) {
    std::fputs(program.usage, stdout);
    return 1;
  }
  std::fputs(program.usage, stderr);
  return 2;
}

// --help and --version: the text is all the run gives, so one that does not
// reach standard output (a full disk) fails with the system's reason, as a
// failed write of an output file does (system/output.cpp). The buffer holds
// the text until the flush, which is where a failure shows. errno is cleared
// before the text is printed, so that the reason is the failed write's (the
// flush's, or one before it that left the flush nothing to write), never
// one left from earlier in the run.
int cli_stdout_written(const program_desc& program) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s: error writing to standard output\n", program.name);
  std::fprintf(stderr, "%s: %s\n", program.name, std::strerror(error));
  return 1;
}

}  // namespace

int cli_report(const program_desc& program, const cli_result& result) {
  cli_print_warnings(program, result);
  switch (result.status) {
    case CLI_OK: return 0;
    case CLI_USAGE: return cli_print_usage(program);
    case CLI_MISSING: std::printf("%s: required parameter missing\n", program.name); return -1;
    case CLI_INVALID: return cli_print_refusal(program, result);
    case CLI_HELP:
      errno = 0;
      cli_print_help(program);
      return cli_stdout_written(program);
    case CLI_VERSION:
      errno = 0;
      kel_print_version(program.name);
      return cli_stdout_written(program);
    // The rules between options (cli.cpp's table) tell their own refusal.
    case CLI_SKIP_GAP_WITH_FILL:
    case CLI_PAD_BELOW_ORIGIN:
    case CLI_CONFLICT: std::fprintf(stderr, "%s: %s\n", program.name, result.message.c_str()); return 1;
  }
  return 1;
}
