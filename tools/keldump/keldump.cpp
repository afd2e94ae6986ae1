// keldump's command line (keldump.h).
#include "keldump/keldump.h"

#include <cstdio>

#include "common/cli.h"
#include "common/convert.h"
#include "common/program_desc.h"
#include "keldump/dump.h"
#include "keldump/json.h"
#include "keldump/placement.h"
#include "system/platform.h"

namespace {

// The seven spaces that open help_intro match the width of "usage: ", so the --json form lines up
// under the first.
const program_desc KELDUMP_PROGRAM = {
    .name = "keldump",
    .usage = "usage: keldump [-o origin] [-p alignment] object-file\n",
    .help_column = 17,
    .options = CLI_KELDUMP,
    .help_intro =
        "       keldump --json [-o origin] [-p alignment] object-file\n"
        "Prints a KELMO v2 object file as kelmk text on standard output;\n"
        "`keldump x.o | kelmk - y.o` rebuilds x.o byte for byte.\n"
        "\n",
    .help_end =
        "\n"
        "Exit status: 0 for a complete dump; 1 when the object is refused, part of\n"
        "its header cannot be decoded or memory runs out; 2 for a wrong command line.\n",
    .line = CLI_DUMP_LINE,
    .names = 1,
};

}  // namespace

int keldump_run(int argc, const char* const* argv) {
  cli_result parsed = cli_parse(KELDUMP_PROGRAM, argc, argv);
  // cli_report runs for every parse, but its status ends the run only when the parse was not
  // CLI_OK.
  if (int status = cli_report(KELDUMP_PROGRAM, parsed); parsed.status != CLI_OK) return status;
  const cli_settings& s = parsed.settings;
  const char* name = s.input_name;
  platform_out_of_memory_concerns(name);
  // The object is opened once, for the dump and the placement alike.
  conversion c;
  // Not tested here: a null stream goes on to keldump_json, which reports the failed open itself.
  FILE* stream = keldump_open_stream(name, &c);
  int status = 0;
  if (s.json) {
    keldump_place_request place{s.origin, s.align};
    status = keldump_json(stream, name, &c, s.placement ? &place : nullptr, stdout);
  } else {
    keldump_result result = keldump_dump_stream(stream, name, stdout, c.input);
    // A partly decoded object also gives 1, yet still gets its placement below, which can raise
    // status but never clear it.
    status = result == KELDUMP_DECODED ? 0 : 1;
    // A refused object has no dump to add the placement to.
    if (s.placement && result != KELDUMP_REFUSED && keldump_placement(&c, name, s.origin, s.align, stdout) != 0)
      status = 1;
  }
  // Comes after the placement, which still reads the module and symbols held in c.
  convert_release(&c);
  // fflush brings out errors still hidden in the buffer; ferror catches an earlier failed write
  // even when this flush succeeds.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "keldump: error writing to standard output\n");
    return 1;
  }
  return status;
}
