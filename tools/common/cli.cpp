#include "common/cli.h"

#include <cstdio>

#include "common/platform.h"
#include "support/number.h"

namespace {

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

bool cli_runs_under_alias(const program_desc& program, int argc, const char* const* argv) {
  return program.alias != nullptr && argc >= 1 && argv[0] != nullptr &&
         cli_equal_ignoring_case(platform_program_name(argv[0]), program.alias);
}

// The setting an option word names, or none. Whole words only, case included.
uint32_t* cli_option_target(const program_desc& program, std::string_view word, cli_settings& settings) {
  if (word == "-o") return &settings.origin;
  if (word == "-p") return &settings.align;
  if (program.takes_tail_end && word == "-b") return &settings.tail_end;
  return nullptr;
}

// read_number tells of a value that wrapped only through the report hook,
// which takes no context of its own.
bool cli_number_wrapped = false;

void cli_note_wrap(uint32_t, const char*, ...) { cli_number_wrapped = true; }

int64_t cli_read_value(const char* word, bool* error, bool* wrapped) {
  report_function saved = report_hook;
  cli_number_wrapped = false;
  set_report_hook(cli_note_wrap);
  int64_t value = read_number(word, error);
  set_report_hook(saved);
  *wrapped = cli_number_wrapped;
  return value;
}

// Values from -2^31 to 2^32 - 1 mean the same in 32 bits, read as signed or
// unsigned; anything else loses its high bits.
bool cli_fits_32_bits(int64_t value) { return value >= INT32_MIN && value <= int64_t{UINT32_MAX}; }

}  // namespace

bool cli_align_acceptable(uint32_t align) { return align != 0 && align < CLI_ALIGN_LIMIT; }

cli_result cli_parse(const program_desc& program, int argc, const char* const* argv) {
  cli_result result;
  if (argc < 2) {
    result.status = CLI_USAGE;
    return result;
  }
  cli_settings& settings = result.settings;
  settings.origin = cli_runs_under_alias(program, argc, argv) ? program.alias_origin : program.default_origin;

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
    bool wrapped = false;
    int64_t value = cli_read_value(value_word, &error, &wrapped);
    if (error) {
      result.status = CLI_INVALID;
      result.bad_word = value_word;
      return result;
    }
    *target = static_cast<uint32_t>(static_cast<uint64_t>(value));
    if (wrapped) result.warnings.push_back({CLI_WIDER_THAN_64_BITS, value_word});
    if (!cli_fits_32_bits(value)) result.warnings.push_back({CLI_WIDER_THAN_32_BITS, value_word, *target});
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
  for (int i = current + 2; i < argc; ++i) result.warnings.push_back({CLI_IGNORED_WORD, argv[i]});
  return result;
}

int cli_report(const program_desc& program, const cli_result& result) {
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
  switch (result.status) {
    case CLI_OK: return 0;
    case CLI_USAGE: std::fputs(program.usage, stdout); return 1;
    case CLI_MISSING: std::printf("%s: required parameter missing\n", program.name); return -1;
    case CLI_INVALID: std::fprintf(stderr, "%s: invalid parameter: %s\n", program.name, result.bad_word); return 1;
  }
  return 1;
}
