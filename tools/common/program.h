// The programs as data: what sets kelbin (also started as kelcom) and kelhex
// apart is one descriptor each, kept beside its writer; everything else is
// the one run that all of them share.
//
//   int main(int argc, char** argv) { return program_main(KELBIN_PROGRAM, argc, argv); }
//
// program_run reads the command line, loads, places and relocates the
// module, checks everything that can be checked (placement, tail), and only
// then opens the output and lets the writer fill it. It returns the exit
// status and releases what it allocated, so that a whole run can be repeated
// in one process (the fuzz target and the benchmark do).
#pragma once

#include <cstdint>

#include "common/output.h"

struct cli_settings;
struct conversion;
struct program_desc;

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
  const char* help;   // --help: printed behind the usage text
  unsigned options;   // cli_option_group: the options beyond the common ones
  uint32_t default_origin;
  const char* alias;      // another name the program answers to (ASCII case ignored), or null
  uint32_t alias_origin;  // the default origin under that name
  bool text_output;       // the output is text (line ends as the system writes them)
  program_sizer size;
  program_checker check;  // null: nothing to check
  program_writer write;
};

int program_run(const program_desc& program, int argc, const char* const* argv);

// program_run as a process entry: platform_start_program before anything
// else.
int program_main(const program_desc& program, int argc, const char* const* argv);
