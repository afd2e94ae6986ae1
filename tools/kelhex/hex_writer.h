// Intel HEX output of a placed and relocated module.
//
// Records, in order: an extended segment address record with origin >> 16; a
// start segment address record when the module exports "_main"; data records
// for the code, the alignment gap (zero bytes) and the data, cut into records
// of 16 bytes from each piece's first byte; the end-of-file record. Record
// addresses count from 0 at the image's first byte.
//
// The options change that: --record-length sets the 16; --gap-fill the
// gap's bytes; --pad-to adds a fourth piece of fill bytes; --skip-gap writes
// no record for the gap; --no-start no start record; --line-end the line
// end; --linear makes every window below a linear one whose base is the
// origin itself (image byte i at origin + i), opened by an extended linear
// address record, with a start linear address record (05) and no type 02 or
// 03 record.
//
// Images over 64 KiB: every further 64 KiB window k of image offsets is
// preceded by an extended segment address record of V + 0x1000 * k (V being
// the first record's value) while that fits 16 bits; from the first window
// where it would not, by an extended segment address record of 0 and then
// extended linear address records (type 04) carrying the upper 16 bits of
// V * 16 + offset, a new one at every 64 KiB boundary of that address. A data
// record that would straddle a window boundary is split there. A standard
// reader thus places image byte i at V * 16 + i.
//
// Records are built in memory and written in large blocks. Runs of whole
// records inside one window, which is nearly all of a large image, are
// formatted many at a time from a table of digit pairs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cli.h"
#include "common/convert.h"
#include "system/output.h"

// The exact number of characters hex_image_write writes (line ends as LF
// unless --line-end crlf), known before the output is opened.
uint64_t hex_image_size(const cli_settings& settings, const conversion& c);

// 0, or 1 after the message when a record would have to address a byte past
// 0xFFFFFFFF (padding can take an image there).
int hex_image_check(const program_desc& program, const cli_settings& settings, const conversion& c);

output_result hex_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                              output_file* out);
