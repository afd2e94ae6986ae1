// Command line shared by kelbin (also started as kelcom) and kelhex.
//
//   kelbin [-o origin] [-p alignment] [-b tail-end] input-file output-file
//   kelhex [-o origin] [-p alignment] input-file output-file
//
// Options are recognised only while more than two words remain; the first
// two words that are not taken as an option and its value are the file
// names, and any words behind them are ignored. cli_parse never prints and
// never ends the process, so that it can be tested and fuzzed directly;
// cli_report prints its warnings and turns a failed parse into the programs'
// messages and exit status.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/program.h"

struct cli_settings {
  uint32_t origin = 0;
  uint32_t align = 16;
  uint32_t tail_end = 0;
  const char* input_name = nullptr;
  const char* output_name = nullptr;
};

enum cli_status {
  CLI_OK,       // settings hold both names
  CLI_USAGE,    // no word after the program name
  CLI_MISSING,  // one word left where two names are due
  CLI_INVALID,  // bad_word is the value that was refused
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
  std::vector<cli_warning> warnings;  // in the order of the words
};

// Alignments the programs place with: 1 to 2^31 - 1.
bool cli_align_acceptable(uint32_t align);

cli_result cli_parse(const program_desc& program, int argc, const char* const* argv);

// Prints the warnings on standard error, then the message for a failed parse;
// returns the exit status (0 when the parse succeeded).
int cli_report(const program_desc& program, const cli_result& result);
