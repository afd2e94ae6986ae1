// kelbin's writer: the image's runs (common/image.h: the code, the gap,
// the data, the tail, the padding and a stored checksum) one after the
// other, as they are (a checksum alone is summed beside them), or walked in
// blocks where a step (--reverse-bytes, --interleave) must see every byte;
// zeros stay holes either way. The file has no addresses and no header:
// its first byte is the first one the image writes (the origin's, or with
// --interleave the lane's first).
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
