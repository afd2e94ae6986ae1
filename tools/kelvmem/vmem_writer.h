// A Verilog memory file ($readmemh) of the image: the words of each stretch
// of bytes that the records would carry (holes as kelhex leaves them out,
// --skip-gap included), each stretch behind an "@" line with its first word's
// address, (address - base) / width, in eight upper-case hex digits; then
// --words-per-line words a line, one blank between them, two upper-case
// digits per byte, the word's most significant byte first (byte 0 of a
// little-endian word last).
//
//   @00000000
//   0302A0E3 0010A0E3
//   @00000010
//   EAFFFFFE
#pragma once

#include <cstdint>

#include "common/cli.h"
#include "common/convert.h"
#include "system/output.h"

// The exact number of characters vmem_image_write writes (line ends as LF
// unless --line-end crlf).
uint64_t vmem_image_size(const cli_settings& settings, const conversion& c);

// 0, or 1 after the message: an image past 0xFFFFFFFF or below --base, a
// base or a stretch that is no whole number of words where it starts or ends.
int vmem_image_check(const program_desc& program, const cli_settings& settings, const conversion& c);

output_result vmem_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                               output_file* out);
