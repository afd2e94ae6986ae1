// The command line of every program: one table of options (cli_table.cpp) drives
// the scan, the checks of the values and --help.
//
//   kelbin [-o origin] [-p alignment] [-b tail-end] [--gap-fill=byte]
//          [--pad-to=address] [--max-size=bytes] [-q] input-file output-file
//   kelhex [-o origin] [-p alignment] [--gap-fill=byte] [--pad-to=address]
//          [--max-size=bytes] [--record-length=n] [--linear] [--no-start]
//          [--skip-gap] [--line-end=lf|crlf] [-q] input-file output-file
//   kelsrec as kelhex, with --address-length=2|3|4 in place of --linear
//   keldump [--json] [-o origin] [-p alignment] object-file
//   kelmk description.kmo object.o
//   any of them --help | --version
//
// The converters (kelbin, kelcom, kelhex, kelsrec) recognise options only
// while more than two words remain; the first two words that are not taken
// as an option and its value are the file names, and any words behind them
// are ignored. -o, -p and -b take their value as the next word; the long
// options as the next word or behind '=' in the same word. --help and
// --version end the scan where they stand, and also work as the only word.
// keldump and kelmk read their words as program_desc's line rule says.
// cli_parse never prints and never ends the process, so that it can be
// tested and fuzzed directly; cli_report prints its warnings and turns a
// failed parse into the programs' messages and exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/checksum.h"
#include "common/program_desc.h"

enum cli_line_end {
  CLI_LINE_END_SYSTEM,  // "\n" through a text stream: CR LF on Windows
  CLI_LINE_END_LF,
  CLI_LINE_END_CRLF,
};

// Which rows of the option table a program takes, named after the programs
// that take them.
enum cli_option_group : unsigned {
  CLI_CONVERTERS = 1,          // kelbin, kelhex, kelsrec, kelvmem, kelcarray: the image's options, -q
  CLI_KELBIN = 2,              // kelbin (and kelcom) alone: -b, and -o's help with kelcom's origin
  CLI_KELHEX_AND_KELSREC = 4,  // the record writers: --skip-gap, --line-end, their -q and --gap-fill help
  CLI_KELHEX = 8,              // kelhex alone: --linear, its --record-length, --no-start and --start
  CLI_KELSREC = 16,            // kelsrec alone: --address-length, its --record-length, --no-start and --start
  CLI_KELDUMP = 32,            // keldump: -o, -p, --json, --help and --version
  CLI_KELMK = 64,              // kelmk: its names, --help and --version
  CLI_KELVMEM = 128,           // kelvmem: words, base and lines, its --skip-gap and --line-end
  CLI_KELCARRAY = 256,         // kelcarray: --symbol and --static
};

// What the converters' --help ends with.
inline constexpr char CLI_LONG_NUMBERS_HELP[] =
    "Long options take one whole number: 256, 0x100, 100h, $100, 0b1_0000_0000.\n";

// An input added to the object's image (--add-binary, --add-hex,
// --add-srec), in command-line order.
enum cli_added_kind : uint8_t {
  CLI_ADDED_BINARY,  // the file's bytes as they are, from `address`
  CLI_ADDED_HEX,     // an Intel HEX file's data records at their addresses
  CLI_ADDED_SREC,    // an S-record file's data records at their addresses
};

struct cli_added_input {
  cli_added_kind kind = CLI_ADDED_BINARY;
  std::string name;      // the file
  uint64_t address = 0;  // CLI_ADDED_BINARY: where its first byte goes
};

struct cli_settings {
  uint32_t origin = 0;
  uint32_t align = 16;
  uint32_t tail_end = 0;
  uint8_t gap_fill = 0;
  bool gap_fill_given = false;
  uint64_t pad_to = 0;  // 0: no padding (every image reaches it)
  bool pad_to_given = false;
  uint64_t max_size = UINT64_MAX;  // no limit
  uint32_t record_length = 16;
  uint32_t address_length = 0;  // bytes of a record's address, 2 to 4; 0: the fewest that hold the image
  bool linear = false;
  bool no_start = false;
  bool skip_gap = false;
  bool quiet = false;
  cli_line_end line_end = CLI_LINE_END_SYSTEM;
  // Steps on the image, in this order: the checksum stored, the bytes
  // reversed in groups, one lane of N kept.
  checksum_kind checksum = CHECKSUM_NONE;
  bool checksum_at_given = false;
  uint64_t checksum_at = 0;  // where its bytes go; default the image's end
  bool checksum_endian_given = false;
  bool checksum_big_endian = false;
  uint32_t reverse_bytes = 0;  // 0: none; else 2, 4 or 8
  uint32_t interleave = 0;     // 0: the whole image; else N, 2 to 256
  bool interleave_byte_given = false;
  uint32_t interleave_byte = 0;  // B: the lane's first byte in each group
  bool interleave_width_given = false;
  uint32_t interleave_width = 1;  // W: the lane's bytes in each group
  // The range [checksum_from, checksum_to) the checksum covers, where given;
  // by default from the image's first byte to the checksum.
  bool checksum_from_given = false;
  uint64_t checksum_from = 0;
  bool checksum_to_given = false;
  uint64_t checksum_to = 0;
  // Inputs added to the object's image, and what two of them that give
  // different bytes at one address do: refuse the run, or the later wins.
  std::vector<cli_added_input> added;
  bool overlap_given = false;
  bool overlap_replace = false;
  // --start: the start record's address instead of _main's.
  bool start_given = false;
  uint32_t start = 0;
  // kelvmem: bytes per word and how they make its value, the address of
  // word 0, and words per line (0: 16 / width, at least 1).
  uint32_t word_width = 1;
  bool word_width_given = false;
  bool word_endian_given = false;
  bool word_big_endian = false;
  uint64_t base = 0;
  uint32_t words_per_line = 0;
  // kelcarray: the array's name (null: from the output's name), and static
  // definitions for a file that is #included.
  const char* symbol = nullptr;
  bool static_definitions = false;
  // keldump: --json, and whether -o or -p asked for the placement.
  bool json = false;
  bool placement = false;
  const char* input_name = nullptr;
  const char* output_name = nullptr;  // null where the program takes one name
};

enum cli_status {
  CLI_OK,                  // settings hold both names
  CLI_USAGE,               // no word after the program name; keldump and kelmk: any wrong line
  CLI_MISSING,             // one word left where two names are due
  CLI_INVALID,             // bad_word is the value that was refused
  CLI_HELP,                // --help: the help text, status 0
  CLI_VERSION,             // --version: the version line, status 0
  CLI_SKIP_GAP_WITH_FILL,  // --skip-gap leaves out the gap that --gap-fill would fill
  CLI_PAD_BELOW_ORIGIN,    // --pad-to below the origin: a size where an address is due
  CLI_CONFLICT,            // options that do not go together: message says which
};

enum cli_warning_kind {
  CLI_WIDER_THAN_64_BITS,  // the value wrapped modulo 2^64
  CLI_WIDER_THAN_32_BITS,  // only the low 32 bits are used
  CLI_IGNORED_WORD,        // a word behind the output name
};

struct cli_warning {
  cli_warning_kind kind;
  const char* word;
  uint32_t value = 0;  // the value used, for CLI_WIDER_THAN_32_BITS
};

struct cli_result {
  cli_status status = CLI_OK;
  cli_settings settings;
  const char* bad_word = nullptr;
  // The long option whose value was refused and why ("is not a number");
  // both null for -o, -p and -b, which say "invalid parameter".
  const char* bad_option = nullptr;
  const char* bad_reason = nullptr;
  std::string message;                // CLI_CONFLICT: the line, behind the program's name
  std::vector<cli_warning> warnings;  // in the order of the words
};

cli_result cli_parse(const program_desc& program, int argc, const char* const* argv);

// Prints the warnings on standard error, then the message for a failed parse;
// returns the exit status (0 when the parse succeeded).
int cli_report(const program_desc& program, const cli_result& result);
