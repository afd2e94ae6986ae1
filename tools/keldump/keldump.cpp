// keldump's command line (keldump.h).
#include "keldump/keldump.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli.h"
#include "common/convert.h"
#include "common/program_desc.h"
#include "kel_version.h"
#include "keldump/dump.h"
#include "keldump/json.h"
#include "keldump/placement.h"
#include "system/platform.h"

namespace {

constexpr char usage_text[] = "usage: keldump [-o origin] [-p alignment] object-file\n";

// Behind the usage line, which a wrong command line shows alone.
constexpr char help_text[] =
    "       keldump --json [-o origin] [-p alignment] object-file\n"
    "Prints a KELMO v2 object file as kelmk text on standard output;\n"
    "`keldump x.o | kelmk - y.o` rebuilds x.o byte for byte.\n"
    "\n"
    "  -o origin      add, as comments, the placement kelbin would choose and the\n"
    "  -p alignment   symbol table after relocation (defaults as kelbin: 0 and 16;\n"
    "                 a value wider than 32 bits gets kelbin's warning)\n"
    "  --json         print the object as one JSON document instead, the keys\n"
    "                 named in keldump(1); with -o or -p also the placement and\n"
    "                 the exports; nothing on standard output when it fails\n"
    "  --help         print this text\n"
    "  --version      print the version\n"
    "\n"
    "Exit status: 0 for a complete dump; 1 when the object is refused, part of\n"
    "its header cannot be decoded or memory runs out; 2 for a wrong command line.\n";

struct keldump_settings {
  uint32_t origin = 0;
  uint32_t align = 16;
  bool placement = false;
  bool json = false;
  const char* name = nullptr;
};

// The value of -o or -p as the converters read it; false for a value they
// would refuse. A value wider than 32 bits gets the converters' warnings,
// in their words under keldump's name, and its low 32 bits are used.
bool option_value(std::string_view option, const char* word, keldump_settings* s) {
  uint32_t value = 0;
  std::vector<cli_warning> warnings;
  if (!cli_value_32(word, &value, &warnings)) return false;
  program_desc keldump_program{};
  keldump_program.name = "keldump";
  cli_result only_warnings;
  only_warnings.warnings = std::move(warnings);
  cli_report(keldump_program, only_warnings);
  if (option == "-p" && !cli_align_acceptable(value)) return false;
  (option == "-o" ? s->origin : s->align) = value;
  s->placement = true;
  return true;
}

// -1 when the run goes on with *s filled, else the exit status. Options are
// taken while more than the file name remains; --help and --version
// wherever an option may stand.
int parse_command_line(int argc, const char* const* argv, keldump_settings* s) {
  int i = 1;
  while (i < argc) {
    std::string_view word = argv[i];
    if (word == "--help") {
      std::printf("%s%s", usage_text, help_text);
      return 0;
    }
    if (word == "--version") {
      kel_print_version("keldump");
      return 0;
    }
    if (word == "--json" && argc - i >= 2) {
      s->json = true;
      ++i;
      continue;
    }
    if ((word != "-o" && word != "-p") || argc - i < 3) break;
    if (!option_value(word, argv[i + 1], s)) {
      std::fprintf(stderr, "keldump: invalid parameter: %s\n", argv[i + 1]);
      return 2;
    }
    i += 2;
  }
  if (argc - i != 1) {
    std::fputs(usage_text, stderr);
    return 2;
  }
  s->name = argv[i];
  return -1;
}

}  // namespace

int keldump_run(int argc, const char* const* argv) {
  keldump_settings s;
  if (int status = parse_command_line(argc, argv, &s); status >= 0) return status;
  platform_out_of_memory_concerns(s.name);
  // The object is opened once, for the dump and the placement alike.
  conversion c;
  FILE* stream = keldump_open_stream(s.name, &c);
  int status = 0;
  if (s.json) {
    keldump_place_request place{s.origin, s.align};
    status = keldump_json(stream, s.name, &c, s.placement ? &place : nullptr, stdout);
  } else {
    keldump_result result = keldump_dump_stream(stream, s.name, stdout, c.input);
    status = result == KELDUMP_DECODED ? 0 : 1;
    // A refused object has no dump to add the placement to.
    if (s.placement && result != KELDUMP_REFUSED && keldump_placement(&c, s.name, s.origin, s.align, stdout) != 0)
      status = 1;
  }
  convert_release(&c);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "keldump: error writing to standard output\n");
    return 1;
  }
  return status;
}
