// Command line shared by kelbin (also started as kelcom) and kelhex.
//
//   kelbin [-o origin] [-p alignment] [-b tail-end] input-file output-file
//   kelhex [-o origin] [-p alignment] input-file output-file
//
// Options are recognised only while more than two words remain; the last two
// words are always the file names. cli_parse never prints and never ends the
// process, so that it can be tested and fuzzed directly; cli_report turns a
// failed parse into the programs' messages and exit status.
#pragma once

#include <cstdint>
#include <string_view>

enum cli_program { CLI_KELBIN, CLI_KELHEX };

struct cli_settings {
  uint32_t origin = 0;
  uint32_t align = 16;
  uint32_t tail_end = 0;
  const char* input_name = nullptr;
  const char* output_name = nullptr;
};

enum cli_status {
  CLI_OK,        // settings hold both names
  CLI_USAGE,     // no word after the program name
  CLI_MISSING,   // one word left where two names are due
  CLI_INVALID,   // bad_word is the value that was refused
};

struct cli_result {
  cli_status status = CLI_OK;
  cli_settings settings;
  const char* bad_word = nullptr;
};

// Fixed message prefix: "kelbin" (also when run as kelcom) or "kelhex".
const char* cli_prefix(cli_program program);

// The part of path behind its last '/', as a view into the same text.
std::string_view base_name(std::string_view path);

// Alignments the programs place with: 1 to 2^31 - 1.
bool cli_align_acceptable(uint32_t align);

cli_result cli_parse(cli_program program, int argc, const char* const* argv);

// Prints the message for a failed parse and returns the exit status.
int cli_report(cli_program program, const cli_result& result);
