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
  int help_column;    // --help: where the options' help lines begin
  unsigned options;   // cli_option_group: the options beyond the common ones
  uint32_t default_origin;
  const char* alias;      // another name the program answers to (ASCII case ignored), or null
  uint32_t alias_origin;  // the default origin under that name
  bool text_output;       // the output is text (line ends as the system writes them)
  program_sizer size;
  program_checker check;  // null: nothing to check
  program_writer write;
};
