// The option table behind the command line (cli.h): one row per option
// of every program, which the scan, the checks of the values and --help all
// read. Internal to the command line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/program_desc.h"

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
  CLI_CHECKSUM_FROM,
  CLI_CHECKSUM_TO,
  CLI_ADD_BINARY,
  CLI_ADD_HEX,
  CLI_ADD_SREC,
  CLI_OVERLAP,
  CLI_START,
  CLI_WORD_WIDTH,
  CLI_WORD_ENDIAN,
  CLI_BASE,
  CLI_WORDS_PER_LINE,
  CLI_SYMBOL,
  CLI_STATIC,
  CLI_HELP_OPTION,
  CLI_VERSION_OPTION,
  CLI_PLACE_ORIGIN,  // keldump's -o and -p: the placement to print
  CLI_PLACE_ALIGN,
  CLI_JSON,
  CLI_FILE_NAME,  // a name the command line ends with, shown in --help
};

enum cli_value_form {
  CLI_FLAG,       // no value
  CLI_NEXT_WORD,  // the value is the next word (-o 0x100)
  CLI_LONG,       // the next word, or behind '=' (--pad-to=0x8000)
  CLI_NAME,       // no option: a file name, which the scan never takes for one
};

// What a long option's number must be, and how a refusal says so.
struct cli_number_rule {
  uint64_t low;
  uint64_t high;
  const char* outside;  // the reason for a number outside [low, high]
  // Where not empty, the only numbers in the range it takes, and the reason
  // for any other.
  std::span<const uint64_t> only = {};
  const char* not_one_of = nullptr;
};

// The words a long option's value may be. The refusal names them: "is
// neither lf nor crlf", "is not crc32, crc32-mpeg2, ... or sum8", and for an
// empty value "an empty value is ..." the same.
struct cli_choice_rule {
  std::span<const std::string_view> (*words)();
};

// One row per option of every program: what the scan recognises, what the
// value must be (the number rule the check enforces) and the help line that
// says so. Where programs say different things of one option, each has a
// row of its own, told apart by the group that only it has; a program takes
// the first row of each name in a group it has.
struct cli_option {
  std::string_view name;
  cli_option_id id;
  cli_value_form form;
  unsigned group;                           // cli_option_group: the programs that take it
  const char* shown = nullptr;              // how --help names it ("-o ORIGIN"); null: not shown
  const char* help = nullptr;               // its lines in --help, '\n' between them
  const cli_number_rule* rule = nullptr;    // the number it takes, where it takes one
  const cli_choice_rule* choice = nullptr;  // the words it takes, where it takes one of a few
};

// The refusal of a value that is none of a choice's words (empty: whether the
// value was empty), kept for the run.
const char* cli_choice_refusal(const cli_choice_rule& choice, bool empty);

// Every row, in the order --help shows them.
std::span<const cli_option> cli_options();

// The rows a program takes: the first row of each name in a group it has.
bool cli_takes(const program_desc& program, const cli_option& option);

// Every program's name and the groups of rows it takes, for a refusal of
// an option that is another program's.
struct cli_program_groups {
  const char* name;
  unsigned options;
};
std::span<const cli_program_groups> cli_program_list();

// The programs that take a long option of this name ("kelhex", "kelhex,
// kelsrec and kelvmem"); empty where none does.
std::string cli_programs_taking(std::string_view name);

// The usage text, the program's introduction, each row it takes with its
// help, then the program's closing text.
void cli_print_help(const program_desc& program);
