// The flat image: the relocated code, gap_length fill bytes (zero unless
// --gap-fill), the relocated data, when a tail end is set zero bytes up to
// it, and fill bytes up to the --pad-to address. The file's first byte is the
// byte the target sees at the origin; there is no header.
//
// The run ends with status 0 only when the whole image is in place; a failed
// write leaves a regular output file as it was.
#pragma once

#include "common/cli.h"
#include "common/convert.h"
#include "system/output.h"

// Code, gap, data, tail and padding: the exact number of bytes
// flat_image_write writes.
uint64_t flat_image_size(const cli_settings& settings, const conversion& c);

// 0, or 1 after the message where the image would reach past 0xFFFFFFFF.
int flat_image_check(const program_desc& program, const cli_settings& settings, const conversion& c);

output_result flat_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                               output_file* out);
