// The inputs added to the object's image (--add-binary, --add-hex,
// --add-srec): each read and checked once, in command-line order, before the
// output opens, and held while the image is written. A binary file stays in
// the file (kelbin copies it inside the kernel); a HEX or S-record file is
// decoded once into a store whose size grows with its stretches in memory and
// with its bytes only in a scratch file.
//
//   std::vector<std::unique_ptr<added_input>> added;
//   if (!added_read_all(program, settings, &added)) ...   // the message is printed
//   added_read(program, *added[0], at, buffer, n);        // bytes of one of its pieces
//   added_release_all(&added);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/cli.h"
#include "common/record_read.h"
#include "system/platform.h"

struct added_input {
  cli_added_kind kind = CLI_ADDED_BINARY;
  const char* name = nullptr;  // the file, as the command line gave it
  // CLI_ADDED_BINARY: the open file, and its bytes in memory where the output
  // is the file itself and must not be read while it is replaced.
  platform_input* input = nullptr;
  uint8_t* bytes = nullptr;
  // The stretches it holds, by address, their bytes and whether it gave a
  // start address (which is not used): a HEX or S-record file's as decoded,
  // whose offsets (stored_at) are the store's; a binary file's one stretch,
  // whose offset is the file's, and no store.
  record_file records;
};

using added_inputs = std::vector<std::unique_ptr<added_input>>;

// Reads every added input of the settings, in order; false after the message
// (everything read so far is released).
bool added_read_all(const program_desc& program, const cli_settings& settings, added_inputs* out);

// n of the input's bytes from `at` (a binary file's offset, or the store's)
// into buffer; false after the message naming the file.
bool added_read(const program_desc& program, const added_input& input, uint64_t at, uint8_t* buffer, size_t n);

// Reports that an added file could not be read (status as platform.h
// tells it: an errno value, or an end before the bytes asked for).
void added_read_failed(const program_desc& program, const added_input& input, platform_status status);

// Reads a binary input into memory and lets the file go: the output replaces
// it. False after the message.
bool added_hold_in_memory(const program_desc& program, added_input* input);

// The report lines: one per input (its first and last address, its bytes,
// and that a start address it gives is not used).
void added_report(FILE* report, const added_inputs& inputs);

void added_release_all(added_inputs* inputs);
