#include "common/cli.h"

#include <cstdio>

#include "kel_version.h"
#include "support/ascii.h"
#include "support/number.h"
#include "system/platform.h"

namespace {

// Alignments from 2^31 on would turn negative where placement reads them as
// signed, and 0 has no multiples to round to.
constexpr uint32_t CLI_ALIGN_LIMIT = 0x80000000u;

// Only ASCII letters fold: the test must not depend on the host's locale.
bool cli_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (support_ascii_lower(a[i]) != support_ascii_lower(b[i])) return false;
  }
  return true;
}

bool cli_runs_under_alias(const program_desc& program, int argc, const char* const* argv) {
  return program.alias != nullptr && argc >= 1 && argv[0] != nullptr &&
         cli_equal_ignoring_case(platform_program_name(argv[0]), program.alias);
}

// Values from -2^31 to 2^32 - 1 mean the same in 32 bits, read as signed or
// unsigned; anything else loses its high bits.
bool cli_fits_32_bits(int64_t value) { return value >= INT32_MIN && value <= int64_t{UINT32_MAX}; }

enum cli_option_id {
  CLI_ORIGIN,
  CLI_ALIGN,
  CLI_TAIL_END,
  CLI_GAP_FILL,
  CLI_PAD_TO,
  CLI_MAX_SIZE,
  CLI_RECORD_LENGTH,
  CLI_ADDRESS_LENGTH,
  CLI_LINE_END,
  CLI_LINEAR,
  CLI_NO_START,
  CLI_SKIP_GAP,
  CLI_QUIET,
  CLI_CHECKSUM,
  CLI_CHECKSUM_AT,
  CLI_CHECKSUM_ENDIAN,
  CLI_REVERSE_BYTES,
  CLI_INTERLEAVE,
  CLI_LANE_BYTE,
  CLI_INTERLEAVE_WIDTH,
  CLI_HELP_OPTION,
  CLI_VERSION_OPTION,
};

enum cli_value_form {
  CLI_FLAG,       // no value
  CLI_NEXT_WORD,  // the value is the next word (-o 0x100)
  CLI_LONG,       // the next word, or behind '=' (--pad-to=0x8000)
};

// What a long option's number must be, and how a refusal says so.
struct cli_number_rule {
  uint64_t low;
  uint64_t high;
  const char* outside;  // the reason for a number outside [low, high]
};

constexpr cli_number_rule CLI_BYTE = {0, 0xFF, "is not a byte (0 to 255)"};
constexpr cli_number_rule CLI_ANY_NUMBER = {0, UINT64_MAX, "is negative"};
constexpr cli_number_rule CLI_RECORD_LENGTH_RULE = {1, 0xFF, "is not between 1 and 255"};
constexpr cli_number_rule CLI_ADDRESS_LENGTH_RULE = {2, 4, "is not 2, 3 or 4"};
constexpr cli_number_rule CLI_INTERLEAVE_RULE = {2, 256, "is not between 2 and 256"};
constexpr cli_number_rule CLI_LANE_BYTE_RULE = {0, 255, "is not between 0 and 255"};
constexpr cli_number_rule CLI_LANE_WIDTH_RULE = {1, 255, "is not between 1 and 255"};

// One row per option of the converters: what the scan recognises, what the
// value must be (the number rule the check enforces) and the help line that
// says so. Where programs say different things of one option, each has a
// row of its own, told apart by the group that only it has.
struct cli_option {
  std::string_view name;
  cli_option_id id;
  cli_value_form form;
  unsigned group;                         // 0: every program; else the cli_option_group it needs
  const char* shown = nullptr;            // how --help names it ("-o ORIGIN"); null: not shown
  const char* help = nullptr;             // its lines in --help, '\n' between them
  const cli_number_rule* rule = nullptr;  // the number it takes, where it takes one
};

constexpr const char* EVERY_LONG_NUMBER =
    "Long options take one whole number: 256, 0x100, 100h, $100, 0b1_0000_0000.\n";

constexpr cli_option CLI_OPTIONS[] = {
    {"-o", CLI_ORIGIN, CLI_NEXT_WORD, CLI_TAIL_OPTION, "-o ORIGIN",
     "address of the code's first byte (default 0; 0x100 as kelcom)"},
    {"-o", CLI_ORIGIN, CLI_NEXT_WORD, 0, "-o ORIGIN", "address of the code's first byte (default 0)"},
    {"-p", CLI_ALIGN, CLI_NEXT_WORD, 0, "-p ALIGNMENT", "alignment of the data and bss, 1 to 2147483647 (default 16)"},
    {"-b", CLI_TAIL_END, CLI_NEXT_WORD, CLI_TAIL_OPTION, "-b TAIL-END",
     "zero bytes behind the data up to TAIL-END bytes from the origin"},
    {"--gap-fill", CLI_GAP_FILL, CLI_LONG, CLI_RECORD_OPTIONS, "--gap-fill=BYTE",
     "fill the gap and the padding with BYTE, 0 to 255 (default 0)\n"
     "(the image is then cut into records as one run)",
     &CLI_BYTE},
    {"--gap-fill", CLI_GAP_FILL, CLI_LONG, 0, "--gap-fill=BYTE",
     "fill the gap and the padding with BYTE, 0 to 255 (default 0)", &CLI_BYTE},
    {"--pad-to", CLI_PAD_TO, CLI_LONG, 0, "--pad-to=ADDRESS",
     "fill bytes behind the image up to ADDRESS (an\naddress from the origin to 0x100000000, not a size)",
     &CLI_ANY_NUMBER},
    {"--max-size", CLI_MAX_SIZE, CLI_LONG, 0, "--max-size=BYTES", "fail when the image covers more than BYTES bytes",
     &CLI_ANY_NUMBER},
    {"--checksum", CLI_CHECKSUM, CLI_LONG, 0, "--checksum=KIND",
     "store a checksum of the bytes before it: crc32,\ncrc32-mpeg2, crc16-ccitt, crc16-xmodem or sum8"},
    {"--checksum-at", CLI_CHECKSUM_AT, CLI_LONG, 0, "--checksum-at=ADDRESS",
     "where it goes (default: behind the image)", &CLI_ANY_NUMBER},
    {"--checksum-endian", CLI_CHECKSUM_ENDIAN, CLI_LONG, 0, "--checksum-endian=E",
     "little or big: a CRC's byte order (default little)"},
    {"--reverse-bytes", CLI_REVERSE_BYTES, CLI_LONG, 0, "--reverse-bytes=N",
     "reverse each group of N bytes (2, 4 or 8)", &CLI_ANY_NUMBER},
    {"--interleave", CLI_INTERLEAVE, CLI_LONG, 0, "--interleave=N", "write bytes B to B+W-1 of each group of N (2 to",
     &CLI_INTERLEAVE_RULE},
    {"--byte", CLI_LANE_BYTE, CLI_LONG, 0, "--byte=B", "256): one lane, an image at origin / N", &CLI_LANE_BYTE_RULE},
    {"--interleave-width", CLI_INTERLEAVE_WIDTH, CLI_LONG, 0, "--interleave-width=W",
     "the lane's bytes per group (default 1)", &CLI_LANE_WIDTH_RULE},
    {"--record-length", CLI_RECORD_LENGTH, CLI_LONG, CLI_LINEAR_OPTION, "--record-length=N",
     "data bytes per record, 1 to 255 (default 16)", &CLI_RECORD_LENGTH_RULE},
    {"--record-length", CLI_RECORD_LENGTH, CLI_LONG, CLI_ADDRESS_LENGTH_OPTION, "--record-length=N",
     "data bytes per record, 1 to 252, 251 or 250 for S1, S2\nor S3 records (default 16)", &CLI_RECORD_LENGTH_RULE},
    {"--linear", CLI_LINEAR, CLI_FLAG, CLI_LINEAR_OPTION, "--linear",
     "the image at the origin, with extended linear addresses"},
    {"--address-length", CLI_ADDRESS_LENGTH, CLI_LONG, CLI_ADDRESS_LENGTH_OPTION, "--address-length=N",
     "address bytes per record: 2 (S1), 3 (S2) or 4 (S3)\n(default: the fewest that hold the image and _main)",
     &CLI_ADDRESS_LENGTH_RULE},
    {"--no-start", CLI_NO_START, CLI_FLAG, CLI_LINEAR_OPTION, "--no-start", "no start address record"},
    {"--no-start", CLI_NO_START, CLI_FLAG, CLI_ADDRESS_LENGTH_OPTION, "--no-start",
     "address 0 in the termination record, not _main's"},
    {"--skip-gap", CLI_SKIP_GAP, CLI_FLAG, CLI_RECORD_OPTIONS, "--skip-gap",
     "no records for the gap between code and data"},
    {"--line-end", CLI_LINE_END, CLI_LONG, CLI_RECORD_OPTIONS, "--line-end=lf|crlf",
     "the line end of every record (default: the system's)"},
    {"-q", CLI_QUIET, CLI_FLAG, CLI_RECORD_OPTIONS, "-q, --quiet", "print no placement and _main lines"},
    {"-q", CLI_QUIET, CLI_FLAG, 0, "-q, --quiet", "print no placement lines"},
    {"--quiet", CLI_QUIET, CLI_FLAG, 0},
    {"--help", CLI_HELP_OPTION, CLI_FLAG, 0, "--help", "print this text and exit"},
    {"--version", CLI_VERSION_OPTION, CLI_FLAG, 0, "--version", "print the version and exit"},
};

// The rows a program takes: the first row of each name whose group it has.
bool cli_takes(const program_desc& program, const cli_option& option) {
  if (option.group != 0 && (program.options & option.group) == 0) return false;
  for (const cli_option& earlier : CLI_OPTIONS) {
    if (&earlier == &option) return true;
    if (earlier.name == option.name && (earlier.group == 0 || (program.options & earlier.group) != 0)) return false;
  }
  return true;
}

// An option word as the scan found it.
struct cli_match {
  const cli_option* option = nullptr;  // null: not an option; the scan ends
  const char* value = nullptr;         // the value's text, for options that take one
  int words = 1;                       // words taken, the value's included
};

// Whole words only, case included: -o0x100 or -O are no options. A word
// that is neither a known option nor one with '=' and a value ends the scan.
cli_match cli_find_option(const program_desc& program, const char* word, const char* next_word) {
  std::string_view text = word;
  for (const cli_option& option : CLI_OPTIONS) {
    if (!cli_takes(program, option)) continue;
    if (text == option.name) {
      if (option.form == CLI_FLAG) return {&option, nullptr, 1};
      return {&option, next_word, 2};
    }
    if (option.form == CLI_LONG && text.size() > option.name.size() && text.starts_with(option.name) &&
        text[option.name.size()] == '=')
      return {&option, word + option.name.size() + 1, 1};
  }
  return {};
}

// The long options' numbers: the whole word one number, nothing before or
// after it (a user who writes 1.5M or "0x2000 - 16" must not get 1 or
// 0x2000), within the rule's range. Null with *value set, or the reason of
// the refusal.
const char* cli_whole_number(const char* word, const cli_number_rule& rule, uint64_t* value) {
  if (*word == '\0') return "an empty value is not a number";
  number_result r = number_parse(word);
  if (!number_is_whole(word, r)) return "is not a number";
  if (r.wrapped && !r.negative && rule.high == UINT64_MAX) return "does not fit in 64 bits";
  auto number = static_cast<uint64_t>(r.value);
  if (r.negative || r.wrapped || number < rule.low || number > rule.high) return rule.outside;
  *value = number;
  return nullptr;
}

// What a refusal of a value says: the programs' "invalid parameter" where
// reason is null (-o, -p, -b), else the option and its reason.
struct cli_refusal {
  bool refused = false;
  const char* reason = nullptr;
};

constexpr cli_refusal CLI_ACCEPTED = {};
constexpr cli_refusal CLI_INVALID_PARAMETER = {true, nullptr};

// Stores one option's value in the settings, or tells why it is refused.
cli_refusal cli_apply(const cli_option& option, const char* value, cli_result* result, const char** align_word) {
  cli_settings& settings = result->settings;
  uint64_t number = 0;
  auto value_32 = [&](uint32_t* field) {
    return cli_value_32(value, field, &result->warnings) ? CLI_ACCEPTED : CLI_INVALID_PARAMETER;
  };
  // A row with a number rule takes that number, read here once for all.
  if (option.rule != nullptr) {
    if (const char* reason = cli_whole_number(value, *option.rule, &number)) return {true, reason};
  }
  switch (option.id) {
    case CLI_ORIGIN: return value_32(&settings.origin);
    case CLI_ALIGN: *align_word = value; return value_32(&settings.align);
    case CLI_TAIL_END: return value_32(&settings.tail_end);
    case CLI_GAP_FILL:
      settings.gap_fill = static_cast<uint8_t>(number);
      settings.gap_fill_given = true;
      return CLI_ACCEPTED;
    case CLI_PAD_TO:
      settings.pad_to = number;
      settings.pad_to_given = true;
      return CLI_ACCEPTED;
    case CLI_MAX_SIZE: settings.max_size = number; return CLI_ACCEPTED;
    case CLI_RECORD_LENGTH: settings.record_length = static_cast<uint32_t>(number); return CLI_ACCEPTED;
    case CLI_ADDRESS_LENGTH: settings.address_length = static_cast<uint32_t>(number); return CLI_ACCEPTED;
    case CLI_LINE_END:
      if (std::string_view(value) == "lf")
        settings.line_end = CLI_LINE_END_LF;
      else if (std::string_view(value) == "crlf")
        settings.line_end = CLI_LINE_END_CRLF;
      else
        return {true, *value == '\0' ? "an empty value is neither lf nor crlf" : "is neither lf nor crlf"};
      return CLI_ACCEPTED;
    case CLI_CHECKSUM:
      settings.checksum = checksum_by_name(value);
      if (settings.checksum != CHECKSUM_NONE) return CLI_ACCEPTED;
      return {true, *value == '\0' ? "an empty value is not crc32, crc32-mpeg2, crc16-ccitt, crc16-xmodem or sum8"
                                   : "is not crc32, crc32-mpeg2, crc16-ccitt, crc16-xmodem or sum8"};
    case CLI_CHECKSUM_AT:
      settings.checksum_at = number;
      settings.checksum_at_given = true;
      return CLI_ACCEPTED;
    case CLI_CHECKSUM_ENDIAN:
      settings.checksum_endian_given = true;
      if (std::string_view(value) == "little")
        settings.checksum_big_endian = false;
      else if (std::string_view(value) == "big")
        settings.checksum_big_endian = true;
      else
        return {true, *value == '\0' ? "an empty value is neither little nor big" : "is neither little nor big"};
      return CLI_ACCEPTED;
    case CLI_REVERSE_BYTES:
      if (number != 2 && number != 4 && number != 8) return {true, "is not 2, 4 or 8"};
      settings.reverse_bytes = static_cast<uint32_t>(number);
      return CLI_ACCEPTED;
    case CLI_INTERLEAVE: settings.interleave = static_cast<uint32_t>(number); return CLI_ACCEPTED;
    case CLI_LANE_BYTE:
      settings.interleave_byte = static_cast<uint32_t>(number);
      settings.interleave_byte_given = true;
      return CLI_ACCEPTED;
    case CLI_INTERLEAVE_WIDTH:
      settings.interleave_width = static_cast<uint32_t>(number);
      settings.interleave_width_given = true;
      return CLI_ACCEPTED;
    case CLI_LINEAR: settings.linear = true; return CLI_ACCEPTED;
    case CLI_NO_START: settings.no_start = true; return CLI_ACCEPTED;
    case CLI_SKIP_GAP: settings.skip_gap = true; return CLI_ACCEPTED;
    case CLI_QUIET: settings.quiet = true; return CLI_ACCEPTED;
    case CLI_HELP_OPTION: result->status = CLI_HELP; return CLI_ACCEPTED;
    case CLI_VERSION_OPTION: result->status = CLI_VERSION; return CLI_ACCEPTED;
  }
  return CLI_INVALID_PARAMETER;
}

// Options that qualify or exclude others, judged once every option is
// read: the conflict's line, or empty.
std::string cli_conflict(const cli_settings& s) {
  if (s.checksum == CHECKSUM_NONE && s.checksum_at_given) return "--checksum-at needs --checksum";
  if (s.checksum == CHECKSUM_NONE && s.checksum_endian_given) return "--checksum-endian needs --checksum";
  if (s.interleave == 0 && s.interleave_byte_given) return "--byte needs --interleave";
  if (s.interleave == 0 && s.interleave_width_given) return "--interleave-width needs --interleave";
  if (s.interleave != 0 && !s.interleave_byte_given)
    return "--interleave needs --byte, the lane to write (0 to " + std::to_string(s.interleave - 1) + ")";
  if (s.interleave != 0 && s.interleave_byte + s.interleave_width > s.interleave)
    return "--byte " + std::to_string(s.interleave_byte) + " with --interleave-width " +
           std::to_string(s.interleave_width) + " reaches past a group of --interleave " +
           std::to_string(s.interleave) + " bytes";
  if (s.skip_gap && s.reverse_bytes != 0)
    return "--skip-gap cannot be used with --reverse-bytes, which makes the image one run";
  if (s.skip_gap && s.interleave != 0)
    return "--skip-gap cannot be used with --interleave, which makes the image one run";
  if (s.checksum_at_given && s.checksum_at < s.origin) {
    char text[160];
    std::snprintf(text, sizeof text, "--checksum-at 0x%llx lies below the image's first address 0x%x (the origin)",
                  static_cast<unsigned long long>(s.checksum_at), s.origin);
    return text;
  }
  return "";
}

// The usage text, then each row the program takes, its help beside it from
// the program's column on (on a line of its own where the name reaches
// it), continuation lines under it.
void cli_print_help(const program_desc& program) {
  std::fputs(program.usage, stdout);
  const int column = program.help_column;
  for (const cli_option& option : CLI_OPTIONS) {
    if (option.shown == nullptr || !cli_takes(program, option)) continue;
    std::string line = std::string("  ") + option.shown;
    if (static_cast<int>(line.size()) + 1 > column) {
      std::printf("%s\n", line.c_str());
      line.clear();
    }
    std::string_view help = option.help;
    for (bool first = true; !help.empty(); first = false) {
      size_t end = help.find('\n');
      std::string_view text = help.substr(0, end);
      if (!first || line.empty()) line.assign(static_cast<size_t>(column), ' ');
      line.resize(static_cast<size_t>(column), ' ');
      std::printf("%s%.*s\n", line.c_str(), static_cast<int>(text.size()), text.data());
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
  }
  std::fputs(EVERY_LONG_NUMBER, stdout);
}

// --help or --version as the only word: the scan, which needs three words,
// never sees it.
cli_status cli_lone_word(const char* word) {
  std::string_view text = word;
  if (text == "--help") return CLI_HELP;
  if (text == "--version") return CLI_VERSION;
  return CLI_OK;
}

}  // namespace

bool cli_align_acceptable(uint32_t align) { return align != 0 && align < CLI_ALIGN_LIMIT; }

bool cli_value_32(const char* word, uint32_t* value, std::vector<cli_warning>* warnings) {
  number_result r = number_parse(word);
  if (r.malformed) return false;
  int64_t number = r.value;
  *value = static_cast<uint32_t>(static_cast<uint64_t>(number));
  if (r.wrapped) warnings->push_back({CLI_WIDER_THAN_64_BITS, word});
  if (!cli_fits_32_bits(number)) warnings->push_back({CLI_WIDER_THAN_32_BITS, word, *value});
  return true;
}

cli_result cli_parse(const program_desc& program, int argc, const char* const* argv) {
  cli_result result;
  if (argc < 2) {
    result.status = CLI_USAGE;
    return result;
  }
  if (argc == 2 && (result.status = cli_lone_word(argv[1])) != CLI_OK) return result;
  cli_settings& settings = result.settings;
  settings.origin = cli_runs_under_alias(program, argc, argv) ? program.alias_origin : program.default_origin;

  // The value word of the -p that set the alignment, to name it if refused.
  const char* align_word = nullptr;
  int current = 1;
  int remaining = argc - 1;
  // The last two words are always the file names, whatever they look like.
  while (remaining > 2) {
    cli_match match = cli_find_option(program, argv[current], argv[current + 1]);
    if (match.option == nullptr) break;
    if (cli_refusal refusal = cli_apply(*match.option, match.value, &result, &align_word); refusal.refused) {
      result.status = CLI_INVALID;
      result.bad_word = match.value;
      result.bad_option = refusal.reason != nullptr ? match.option->name.data() : nullptr;
      result.bad_reason = refusal.reason;
      return result;
    }
    if (result.status != CLI_OK) return result;  // --help, --version
    current += match.words;
    remaining -= match.words;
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
  if (settings.skip_gap && settings.gap_fill_given) {
    result.status = CLI_SKIP_GAP_WITH_FILL;
    return result;
  }
  // An address below the first byte pads nothing: the user meant a size.
  if (settings.pad_to_given && settings.pad_to < settings.origin) {
    result.status = CLI_PAD_BELOW_ORIGIN;
    return result;
  }
  if (std::string conflict = cli_conflict(settings); !conflict.empty()) {
    result.status = CLI_CONFLICT;
    result.message = std::move(conflict);
    return result;
  }
  // A lane is half a program: it holds no start address.
  if (settings.interleave != 0) settings.no_start = true;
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
    case CLI_INVALID:
      if (result.bad_reason == nullptr) {
        std::fprintf(stderr, "%s: invalid parameter: %s\n", program.name, result.bad_word);
      } else if (*result.bad_word == '\0') {
        std::fprintf(stderr, "%s: %s: %s\n", program.name, result.bad_option, result.bad_reason);
      } else {
        std::fprintf(stderr, "%s: %s: %s %s\n", program.name, result.bad_option, result.bad_word, result.bad_reason);
      }
      return 1;
    case CLI_HELP: cli_print_help(program); return 0;
    case CLI_VERSION: kel_print_version(program.name); return 0;
    case CLI_SKIP_GAP_WITH_FILL:
      std::fprintf(stderr, "%s: --gap-fill cannot be used with --skip-gap, which leaves the gap out\n", program.name);
      return 1;
    case CLI_PAD_BELOW_ORIGIN:
      std::fprintf(stderr,
                   "%s: --pad-to 0x%llx lies below the image's first address 0x%x (the origin); it takes an address, "
                   "not a size\n",
                   program.name, static_cast<unsigned long long>(result.settings.pad_to), result.settings.origin);
      return 1;
    case CLI_CONFLICT: std::fprintf(stderr, "%s: %s\n", program.name, result.message.c_str()); return 1;
  }
  return 1;
}
