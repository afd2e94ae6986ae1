#include "common/cli.h"

#include <cstdio>

#include "common/platform.h"
#include "support/number.h"

namespace {

// Default origin of a DOS COM program: the image is loaded behind the PSP.
constexpr uint32_t CLI_COM_ORIGIN = 0x100;

// Alignments from 2^31 on would turn negative where placement reads them as
// signed, and 0 has no multiples to round to.
constexpr uint32_t CLI_ALIGN_LIMIT = 0x80000000u;

char cli_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold: the test must not depend on the host's locale.
bool cli_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (cli_ascii_lower(a[i]) != cli_ascii_lower(b[i])) return false;
  }
  return true;
}

bool cli_runs_as_kelcom(int argc, const char* const* argv) {
  return argc >= 1 && argv[0] != nullptr && cli_equal_ignoring_case(platform_program_name(argv[0]), "kelcom");
}

// The setting an option word names, or none. Whole words only, case included.
uint32_t* cli_option_target(cli_program program, std::string_view word, cli_settings& settings) {
  if (word == "-o") return &settings.origin;
  if (word == "-p") return &settings.align;
  if (program == CLI_KELBIN && word == "-b") return &settings.tail_end;
  return nullptr;
}

bool cli_align_acceptable(uint32_t align) { return align != 0 && align < CLI_ALIGN_LIMIT; }

void cli_print_usage(cli_program program) {
  if (program == CLI_KELHEX) {
    std::puts("Usage: kelhex [-o relocation-origin] [-p segment-alignment] input-file  output-file");
    return;
  }
  std::puts("Usage: kelbin [-o relocation-origin] [-p segment-alignment] input-file  output-file");
  std::puts("       kelcom [-p segment-alignment] input-file output-file");
}

}  // namespace

const char* cli_prefix(cli_program program) { return program == CLI_KELHEX ? "kelhex" : "kelbin"; }

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

cli_result cli_parse(cli_program program, int argc, const char* const* argv) {
  cli_result result;
  if (argc < 2) {
    result.status = CLI_USAGE;
    return result;
  }
  cli_settings& settings = result.settings;
  if (program == CLI_KELBIN && cli_runs_as_kelcom(argc, argv)) settings.origin = CLI_COM_ORIGIN;

  // The value word of the -p that set the alignment, to name it if refused.
  const char* align_word = nullptr;
  int current = 1;
  int remaining = argc - 1;
  // The last two words are always the file names, whatever they look like.
  while (remaining > 2) {
    uint32_t* target = cli_option_target(program, argv[current], settings);
    if (target == nullptr) break;
    const char* value_word = argv[current + 1];
    bool error = false;
    int64_t value = read_number(value_word, &error);
    if (error) {
      result.status = CLI_INVALID;
      result.bad_word = value_word;
      return result;
    }
    *target = static_cast<uint32_t>(static_cast<uint64_t>(value));
    if (target == &settings.align) align_word = value_word;
    current += 2;
    remaining -= 2;
  }

  // The alignment is judged once the options are read, so that only the last
  // -p counts: "-p 0 -p 16" is accepted, like any value later overridden. A
  // refused alignment is an invalid value like a malformed one and is
  // reported before a missing file name, as a malformed value would be.
  if (!cli_align_acceptable(settings.align)) {
    result.status = CLI_INVALID;
    result.bad_word = align_word;
    return result;
  }
  if (remaining < 2) {
    result.status = CLI_MISSING;
    return result;
  }
  settings.input_name = argv[current];
  settings.output_name = argv[current + 1];
  return result;
}

int cli_report(cli_program program, const cli_result& result) {
  switch (result.status) {
    case CLI_OK:
      return 0;
    case CLI_USAGE:
      cli_print_usage(program);
      return 1;
    case CLI_MISSING:
      std::printf("%s: required parameter missing\n", cli_prefix(program));
      return -1;
    case CLI_INVALID:
      std::fprintf(stderr, "%s: invalid parameter: %s\n", cli_prefix(program), result.bad_word);
      return 1;
  }
  return 1;
}
