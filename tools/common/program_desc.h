// What sets one program apart from the others: its descriptor, which the
// command line, the output and the run (common/program.h) all read. A header
// of its own, so that none of them has to include the run.
#pragma once

#include <cstdint>

struct cli_settings;
struct conversion;
struct output_file;
enum output_result : int;

struct program_desc;

// How a program reads its words (common/cli.h): where options may stand,
// and what a wrong command line prints and returns.
enum cli_line_rule : unsigned char {
  // kelbin, kelcom, kelhex, kelsrec: options while more than the two names
  // remain; no words prints the usage on standard output with status 1, one
  // name short "required parameter missing" with 255, a refused value 1.
  CLI_CONVERTER_LINE,
  // keldump: an option only where the names still follow it, --help and
  // --version wherever an option may stand; any other line prints the usage
  // on standard error, and it and a refused value return 2.
  CLI_DUMP_LINE,
  // kelmk: the names alone, or --help or --version alone; otherwise the
  // usage on standard error and 2.
  CLI_NAMES_LINE,
};

// The exact number of bytes the writer hands to the output, known before it
// is opened.
using program_sizer = uint64_t (*)(const cli_settings& settings, const conversion& c);
// Last refusals that depend on the output format, before the output is
// opened: 0, or the exit status after the message.
using program_checker = int (*)(const program_desc& program, const cli_settings& settings, const conversion& c);
// Fills the opened output with the image.
using program_writer = output_result (*)(const program_desc& program, const cli_settings& settings, const conversion& c,
                                         output_file* out);

struct program_desc {
  const char* name;   // fixed prefix of every message, whatever name the program runs under
  const char* usage;  // usage text, printed as it stands
  // --help's usage lines, which name the long options too (null: usage).
  const char* help_usage = nullptr;
  int help_column;   // --help: where the options' help lines begin
  unsigned options;  // cli_option_group: the table's rows it takes
  uint32_t default_origin = 0;
  const char* alias = nullptr;  // another name the program answers to (ASCII case ignored), or null
  uint32_t alias_origin = 0;    // the default origin under that name
  bool text_output = false;     // the output is text (line ends as the system writes them)
  // Bytes that no input holds between added inputs are left out (records
  // resume behind them) rather than written as the fill byte.
  bool holes_skipped = false;
  // The converters' steps (common/program.h); null in keldump and kelmk.
  program_sizer size = nullptr;
  program_checker check = nullptr;  // null: nothing to check
  program_writer write = nullptr;
  // --help: the usage, this, a line for each row the program takes, then
  // help_end (null: nothing).
  const char* help_intro = nullptr;
  const char* help_end = nullptr;
  cli_line_rule line = CLI_CONVERTER_LINE;
  int names = 2;  // the file names that end the command line
};
