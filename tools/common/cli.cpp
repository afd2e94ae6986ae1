#include "common/cli.h"

#include <algorithm>
#include <cstdio>

#include "common/cli_table.h"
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
  for (const cli_option& option : cli_options()) {
    if (option.form == CLI_NAME || !cli_takes(program, option)) continue;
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
  if (!rule.only.empty() && std::find(rule.only.begin(), rule.only.end(), number) == rule.only.end())
    return rule.not_one_of;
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

bool cli_align_acceptable(uint32_t align) { return align != 0 && align < CLI_ALIGN_LIMIT; }

// A 32-bit value (-o, -p, -b) as every program reads it: false when the
// number parser refuses the word; otherwise the low 32 bits, with a warning
// appended where the value wrapped or is wider.
bool cli_value_32(const char* word, uint32_t* value, std::vector<cli_warning>* warnings) {
  number_result r = number_parse(word);
  if (r.malformed) return false;
  int64_t number = r.value;
  *value = static_cast<uint32_t>(static_cast<uint64_t>(number));
  if (r.wrapped) warnings->push_back({CLI_WIDER_THAN_64_BITS, word});
  if (!cli_fits_32_bits(number)) warnings->push_back({CLI_WIDER_THAN_32_BITS, word, *value});
  return true;
}

// The rows with a number rule, their number read and checked.
cli_refusal cli_store_number(cli_option_id id, uint64_t number, cli_settings* settings) {
  auto small = static_cast<uint32_t>(number);  // every rule but "any number" ends below 2^32
  switch (id) {
    case CLI_GAP_FILL:
      settings->gap_fill = static_cast<uint8_t>(number);
      settings->gap_fill_given = true;
      break;
    case CLI_PAD_TO:
      settings->pad_to = number;
      settings->pad_to_given = true;
      break;
    case CLI_MAX_SIZE: settings->max_size = number; break;
    case CLI_RECORD_LENGTH: settings->record_length = small; break;
    case CLI_ADDRESS_LENGTH: settings->address_length = small; break;
    case CLI_CHECKSUM_AT:
      settings->checksum_at = number;
      settings->checksum_at_given = true;
      break;
    case CLI_REVERSE_BYTES: settings->reverse_bytes = small; break;
    case CLI_INTERLEAVE: settings->interleave = small; break;
    case CLI_CHECKSUM_FROM:
      settings->checksum_from = number;
      settings->checksum_from_given = true;
      break;
    case CLI_CHECKSUM_TO:
      settings->checksum_to = number;
      settings->checksum_to_given = true;
      break;
    case CLI_START:
      settings->start = small;
      settings->start_given = true;
      break;
    case CLI_WORD_WIDTH:
      settings->word_width = small;
      settings->word_width_given = true;
      break;
    case CLI_BASE: settings->base = number; break;
    case CLI_WORDS_PER_LINE: settings->words_per_line = small; break;
    case CLI_LANE_BYTE:
      settings->interleave_byte = small;
      settings->interleave_byte_given = true;
      break;
    case CLI_INTERLEAVE_WIDTH:
      settings->interleave_width = small;
      settings->interleave_width_given = true;
      break;
    default: return CLI_INVALID_PARAMETER;
  }
  return CLI_ACCEPTED;
}

// The options without a value.
cli_refusal cli_store_flag(cli_option_id id, cli_result* result) {
  cli_settings& settings = result->settings;
  switch (id) {
    case CLI_LINEAR: settings.linear = true; break;
    case CLI_NO_START: settings.no_start = true; break;
    case CLI_SKIP_GAP: settings.skip_gap = true; break;
    case CLI_QUIET: settings.quiet = true; break;
    case CLI_JSON: settings.json = true; break;
    case CLI_STATIC: settings.static_definitions = true; break;
    case CLI_HELP_OPTION: result->status = CLI_HELP; break;
    case CLI_VERSION_OPTION: result->status = CLI_VERSION; break;
    default: return CLI_INVALID_PARAMETER;
  }
  return CLI_ACCEPTED;
}

// --add-binary FILE@ADDRESS: the address is the text behind the last '@'
// (a file's name may hold one), read as the other long options' numbers.
cli_refusal cli_store_added_binary(const char* word, cli_settings* settings) {
  static constexpr cli_number_rule ADDRESS = {0, UINT64_MAX, "is negative"};
  std::string_view value = word;
  const size_t at = value.rfind('@');
  if (value.empty()) return {true, "an empty value is not FILE@ADDRESS"};
  if (at == std::string_view::npos || at == 0) return {true, "is not FILE@ADDRESS"};
  uint64_t address = 0;
  if (word[at + 1] == '\0') return {true, "has no address behind its @"};
  if (cli_whole_number(word + at + 1, ADDRESS, &address) != nullptr)
    return {true, "has no address behind its @ that is a whole number"};
  if (address > 0xFFFFFFFF) return {true, "places the file past address 0xFFFFFFFF"};
  settings->added.push_back({CLI_ADDED_BINARY, std::string(value.substr(0, at)), address});
  return CLI_ACCEPTED;
}

// The options whose value is one of a choice's words (which the row's rule
// has checked: `index` is the word's place among them), or a file.
cli_refusal cli_store_word(cli_option_id id, std::string_view value, size_t index, cli_settings* settings) {
  const char* word = value.data();
  switch (id) {
    case CLI_ADD_BINARY: return cli_store_added_binary(word, settings);
    case CLI_ADD_HEX:
    case CLI_ADD_SREC:
      if (value.empty()) return {true, "an empty value is no file name"};
      settings->added.push_back({id == CLI_ADD_HEX ? CLI_ADDED_HEX : CLI_ADDED_SREC, std::string(value), 0});
      return CLI_ACCEPTED;
    case CLI_SYMBOL:
      if (value.empty()) return {true, "an empty value is no C identifier"};
      settings->symbol = word;
      return CLI_ACCEPTED;
    case CLI_LINE_END: settings->line_end = index == 0 ? CLI_LINE_END_LF : CLI_LINE_END_CRLF; return CLI_ACCEPTED;
    case CLI_CHECKSUM: settings->checksum = checksum_by_name(value); return CLI_ACCEPTED;
    case CLI_CHECKSUM_ENDIAN: settings->checksum_big_endian = index == 1; return CLI_ACCEPTED;
    case CLI_OVERLAP: settings->overlap_replace = index == 1; return CLI_ACCEPTED;
    case CLI_WORD_ENDIAN: settings->word_big_endian = index == 1; return CLI_ACCEPTED;
    default: return CLI_INVALID_PARAMETER;
  }
}

// A qualifier counts as given even where its value is refused, as it always
// has: the settings stay what the words said.
void cli_note_given(cli_option_id id, cli_settings* settings) {
  if (id == CLI_CHECKSUM_ENDIAN) settings->checksum_endian_given = true;
  if (id == CLI_OVERLAP) settings->overlap_given = true;
  if (id == CLI_WORD_ENDIAN) settings->word_endian_given = true;
}

// A choice's value: its place among the words, or the refusal.
cli_refusal cli_store_choice(const cli_option& option, std::string_view value, cli_settings* settings) {
  cli_note_given(option.id, settings);
  if (option.choice == nullptr) return cli_store_word(option.id, value, 0, settings);
  const std::span<const std::string_view> words = option.choice->words();
  const auto found = std::find(words.begin(), words.end(), value);
  if (found == words.end()) return {true, cli_choice_refusal(*option.choice, value.empty())};
  return cli_store_word(option.id, value, static_cast<size_t>(found - words.begin()), settings);
}

// -o, -p and -b: a 32-bit value, read as the converters always have. keldump
// judges its alignment as it reads it; the converters judge only the last
// -p, once every option is read (see cli_check_image_options).
cli_refusal cli_store_32(cli_option_id id, const char* value, cli_result* result, const char** align_word) {
  cli_settings& settings = result->settings;
  uint32_t number = 0;
  if (!cli_value_32(value, &number, &result->warnings)) return CLI_INVALID_PARAMETER;
  switch (id) {
    case CLI_ORIGIN: settings.origin = number; break;
    case CLI_ALIGN:
      *align_word = value;
      settings.align = number;
      break;
    case CLI_TAIL_END: settings.tail_end = number; break;
    case CLI_PLACE_ORIGIN:
    case CLI_PLACE_ALIGN:
      if (id == CLI_PLACE_ALIGN && !cli_align_acceptable(number)) return CLI_INVALID_PARAMETER;
      (id == CLI_PLACE_ORIGIN ? settings.origin : settings.align) = number;
      settings.placement = true;
      break;
    default: return CLI_INVALID_PARAMETER;
  }
  return CLI_ACCEPTED;
}

// Stores one option's value in the settings, or tells why it is refused.
cli_refusal cli_apply(const cli_option& option, const char* value, cli_result* result, const char** align_word) {
  if (option.rule != nullptr) {
    uint64_t number = 0;
    if (const char* reason = cli_whole_number(value, *option.rule, &number)) return {true, reason};
    return cli_store_number(option.id, number, &result->settings);
  }
  if (option.form == CLI_FLAG) return cli_store_flag(option.id, result);
  if (option.form == CLI_NEXT_WORD) return cli_store_32(option.id, value, result, align_word);
  return cli_store_choice(option, value, &result->settings);
}

// The rules between options, judged in this order once every option is
// read: a rule's refusal, or empty where it holds. The qualifiers alone, the
// options that exclude each other, and the values that only make sense
// against another option's.
struct cli_rule {
  cli_status status;
  std::string (*refusal)(const program_desc& program, const cli_settings& s);
};

// "QUALIFIER needs QUALIFIED" where the one is given without the other.
std::string cli_needs(bool alone, const char* text) { return alone ? text : ""; }

// An address below the first byte pads nothing or holds no checksum: the
// user meant a size. With an added input the image's first address is known
// only once the inputs are read (common/image.cpp judges it then).
std::string cli_below_origin(const char* option, uint64_t value, uint32_t origin, const char* behind) {
  char text[200];
  std::snprintf(text, sizeof text, "%s 0x%llx lies below the image's first address 0x%x (the origin)%s", option,
                static_cast<unsigned long long>(value), origin, behind);
  return text;
}

constexpr cli_rule CLI_RULES[] = {
    {CLI_SKIP_GAP_WITH_FILL,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.skip_gap && s.gap_fill_given,
                        "--gap-fill cannot be used with --skip-gap, which leaves the gap out");
     }},
    {CLI_PAD_BELOW_ORIGIN,
     [](const program_desc&, const cli_settings& s) {
       return s.pad_to_given && s.pad_to < s.origin && s.added.empty()
                  ? cli_below_origin("--pad-to", s.pad_to, s.origin, "; it takes an address, not a size")
                  : "";
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.checksum == CHECKSUM_NONE && s.checksum_at_given, "--checksum-at needs --checksum");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.checksum == CHECKSUM_NONE && s.checksum_from_given, "--checksum-from needs --checksum");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.checksum == CHECKSUM_NONE && s.checksum_to_given, "--checksum-to needs --checksum");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.overlap_given && s.added.empty(),
                        "--overlap needs an added input (--add-binary, --add-hex or --add-srec)");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.start_given && s.no_start,
                        "--start cannot be used with --no-start, which writes no start record");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.start_given && s.interleave != 0,
                        "--start cannot be used with --interleave, which writes no start record");
     }},
    // No byte order fits every memory: a wide word's must be chosen.
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return s.word_width > 1 && !s.word_endian_given
                  ? "--word-width " + std::to_string(s.word_width) +
                        " needs --word-endian little or big (how a word's bytes make its value)"
                  : "";
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.word_endian_given && s.word_width == 1, "--word-endian needs a --word-width of 2 or more");
     }},
    // A start segment record holds a segment and 16 bits, not an address.
    {CLI_CONFLICT,
     [](const program_desc& program, const cli_settings& s) {
       return cli_needs(s.start_given && (program.options & CLI_KELHEX) != 0 && !s.linear, "--start needs --linear");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.checksum == CHECKSUM_NONE && s.checksum_endian_given, "--checksum-endian needs --checksum");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.interleave == 0 && s.interleave_byte_given, "--byte needs --interleave");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.interleave == 0 && s.interleave_width_given, "--interleave-width needs --interleave");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return s.interleave != 0 && !s.interleave_byte_given
                  ? "--interleave needs --byte, the lane to write (0 to " + std::to_string(s.interleave - 1) + ")"
                  : "";
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return s.interleave != 0 && s.interleave_byte + s.interleave_width > s.interleave
                  ? "--byte " + std::to_string(s.interleave_byte) + " with --interleave-width " +
                        std::to_string(s.interleave_width) + " reaches past a group of --interleave " +
                        std::to_string(s.interleave) + " bytes"
                  : "";
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.skip_gap && s.reverse_bytes != 0,
                        "--skip-gap cannot be used with --reverse-bytes, which makes the image one run");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return cli_needs(s.skip_gap && s.interleave != 0,
                        "--skip-gap cannot be used with --interleave, which makes the image one run");
     }},
    {CLI_CONFLICT,
     [](const program_desc&, const cli_settings& s) {
       return s.checksum_at_given && s.checksum_at < s.origin && s.added.empty()
                  ? cli_below_origin("--checksum-at", s.checksum_at, s.origin, "")
                  : "";
     }},
};

// --help or --version as the only word: the scan, which needs more words
// (and kelmk has none), never sees it.
cli_status cli_lone_word(const program_desc& program, const char* word) {
  cli_match match = cli_find_option(program, word, nullptr);
  if (match.option == nullptr) return CLI_OK;
  if (match.option->id == CLI_HELP_OPTION) return CLI_HELP;
  if (match.option->id == CLI_VERSION_OPTION) return CLI_VERSION;
  return CLI_OK;
}

// Whether the word `remaining` words from the end may still start an option.
bool cli_scan_goes_on(const program_desc& program, int remaining) {
  switch (program.line) {
    // The last two words are always the file names, whatever they look like.
    case CLI_CONVERTER_LINE: return remaining > program.names;
    case CLI_DUMP_LINE: return remaining > 0;
    case CLI_NAMES_LINE: return false;
  }
  return false;
}

// keldump takes an option only where the names still follow it; --help and
// --version wherever an option may stand.
bool cli_may_stand(const program_desc& program, const cli_match& match, int remaining) {
  if (program.line != CLI_DUMP_LINE) return true;
  cli_option_id id = match.option->id;
  return id == CLI_HELP_OPTION || id == CLI_VERSION_OPTION || remaining - match.words >= program.names;
}

// Stores a found option's value, wherever the scan found it. False when the
// parse ends there: the value is refused (the result tells which and why),
// or the option is --help or --version.
bool cli_take_option(const cli_match& match, cli_result* result, const char** align_word) {
  if (cli_refusal refusal = cli_apply(*match.option, match.value, result, align_word); refusal.refused) {
    result->status = CLI_INVALID;
    result->bad_word = match.value;
    result->bad_option = refusal.reason != nullptr ? match.option->name.data() : nullptr;
    result->bad_reason = refusal.reason;
    return false;
  }
  return result->status == CLI_OK;
}

// Where the scan of the options stopped.
struct cli_scan {
  int current = 1;                   // the first word that is no option
  const char* align_word = nullptr;  // the value of the -p that set the alignment, to name it if refused
};

// Reads the options from the first word on. False when the parse ends
// there: a refused value, --help or --version.
bool cli_scan_options(const program_desc& program, int argc, const char* const* argv, cli_scan* scan,
                      cli_result* result) {
  while (cli_scan_goes_on(program, argc - scan->current)) {
    int remaining = argc - scan->current;
    const char* next_word = remaining > 1 ? argv[scan->current + 1] : nullptr;
    cli_match match = cli_find_option(program, argv[scan->current], next_word);
    if (match.option == nullptr || !cli_may_stand(program, match, remaining)) break;
    if (!cli_take_option(match, result, &scan->align_word)) return false;
    scan->current += match.words;
  }
  return true;
}

// The converters' judgements once every option is read. False with the
// status set when one refuses.
bool cli_check_image_options(const program_desc& program, const cli_scan& scan, cli_result* result) {
  cli_settings& settings = result->settings;
  // The alignment is judged once the options are read, so that only the last
  // -p counts: "-p 0 -p 16" is accepted, like any value later overridden. A
  // refused alignment is an invalid value like a malformed one and is
  // reported before a missing file name, as a malformed value would be.
  if (!cli_align_acceptable(settings.align)) {
    result->status = CLI_INVALID;
    result->bad_word = scan.align_word;
  } else {
    for (const cli_rule& rule : CLI_RULES) {
      if (std::string refusal = rule.refusal(program, settings); !refusal.empty()) {
        result->status = rule.status;
        result->message = std::move(refusal);
        break;
      }
    }
  }
  // A lane is half a program: it holds no start address.
  if (settings.interleave != 0) settings.no_start = true;
  return result->status == CLI_OK;
}

// The file names, in order. The converters warn of words behind them, as
// they always have; where the line has a word that begins with "--" behind
// the options the scan took, its writer meant options to stand anywhere,
// and a short option behind the names (which is read only in front of them)
// or a third name is refused instead of ignored. keldump and kelmk take
// exactly their names.
void cli_take_names(const program_desc& program, const std::vector<const char*>& names, bool long_words,
                    cli_result* result) {
  const int count = static_cast<int>(names.size());
  if (program.line == CLI_CONVERTER_LINE ? count < program.names : count != program.names) {
    result->status = program.line == CLI_CONVERTER_LINE ? CLI_MISSING : CLI_USAGE;
    return;
  }
  if (long_words && count > program.names) {
    result->status = CLI_CONFLICT;
    result->message = std::string(names[program.names]) + " behind the file names is not read (" +
                      (names[program.names][0] == '-' ? "-o, -p and -b stand in front of them" : "a third name") + ")";
    return;
  }
  result->settings.input_name = names[0];
  if (program.names > 1) result->settings.output_name = names[1];
  for (int i = program.names; i < count; ++i) result->warnings.push_back({CLI_IGNORED_WORD, names[i]});
}

// A word that begins with "--" and is none of the program's options: the
// refusal names the program (or programs) that take it, where one does.
void cli_refuse_unknown(const program_desc& program, std::string_view word, cli_result* result) {
  const std::string_view name = word.substr(0, word.find('='));
  result->status = CLI_CONFLICT;
  // One of its own options that takes no value, given one behind '='.
  for (const cli_option& option : cli_options()) {
    if (option.name == name && option.form == CLI_FLAG && cli_takes(program, option)) {
      result->message = std::string(name) + " takes no value";
      return;
    }
  }
  const std::string takers = cli_programs_taking(name);
  result->message =
      takers.empty() ? "unknown option " + std::string(name) : std::string(name) + " is an option of " + takers;
}

// The words behind the ones the scan took: a word that begins with "--" is
// one of the program's long options wherever it stands (its value the next
// word or behind '='), "--" alone makes every word behind it a name, and
// every other word is a name. False when the parse ends there: a refused
// value or word, --help, --version.
bool cli_scan_rest(const program_desc& program, int argc, const char* const* argv, const cli_scan& scan,
                   cli_result* result, std::vector<const char*>* names, bool* long_words) {
  bool options_ended = false;
  const char* align_word = scan.align_word;
  for (int i = scan.current; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (options_ended || !word.starts_with("--")) {
      names->push_back(argv[i]);
      continue;
    }
    *long_words = true;
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const char* next_word = i + 1 < argc ? argv[i + 1] : nullptr;
    cli_match match = cli_find_option(program, argv[i], next_word);
    if (match.option == nullptr) {
      cli_refuse_unknown(program, word, result);
      return false;
    }
    if (match.option->form == CLI_LONG && match.value == nullptr) {
      result->status = CLI_CONFLICT;
      result->message = std::string(match.option->name) + " needs a value, as the next word or behind =";
      return false;
    }
    if (!cli_take_option(match, result, &align_word)) return false;
    i += match.words - 1;
  }
  return true;
}

}  // namespace

cli_result cli_parse(const program_desc& program, int argc, const char* const* argv) {
  cli_result result;
  if (argc < 2) {
    result.status = CLI_USAGE;
    return result;
  }
  if (argc == 2 && (result.status = cli_lone_word(program, argv[1])) != CLI_OK) return result;
  result.settings.origin = cli_runs_under_alias(program, argc, argv) ? program.alias_origin : program.default_origin;
  cli_scan scan;
  if (!cli_scan_options(program, argc, argv, &scan, &result)) return result;
  std::vector<const char*> names;
  bool long_words = false;
  if (!cli_scan_rest(program, argc, argv, scan, &result, &names, &long_words)) return result;
  if (program.line == CLI_CONVERTER_LINE && !cli_check_image_options(program, scan, &result)) return result;
  cli_take_names(program, names, long_words, &result);
  return result;
}
