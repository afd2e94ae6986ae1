// Motorola S-record output of a placed and relocated module.
//
// Image byte i lies at address origin + i: S-records have no segments. The
// records, in order: an S0 header (address 0000) holding the input's base
// name, at most 64 bytes of it; data records of --record-length bytes (16
// unless given) cut from each piece's first byte (code, gap, data, padding,
// as kelhex cuts them), S1, S2 or S3 by the bytes of their address (2, 3,
// 4: the fewest that hold the image's last address and _main's, unless
// --address-length names them); a count record of the data records, S5, or
// S6 from 65,536 records on (none from 2^24 on, where no count record can
// hold the number; the record is optional); and the termination record
// that matches the data records (S9, S8, S7), holding _main's relocated
// address, or 0 without _main or with --no-start.
//
// Every record: 'S', its type, the count of the bytes that follow (address,
// data, checksum), the address, the data, and a checksum, the ones'
// complement of the low byte of the sum of those bytes; upper-case digits.
#pragma once

#include <cstdint>

#include "common/cli.h"
#include "common/convert.h"
#include "system/output.h"

// The exact number of characters srec_image_write writes (line ends as LF
// unless --line-end crlf), known before the output is opened.
uint64_t srec_image_size(const cli_settings& settings, const conversion& c);

// 0, or 1 after the message when the image or _main lies past what the
// records' addresses hold, or a record would be too long for its count.
int srec_image_check(const program_desc& program, const cli_settings& settings, const conversion& c);

output_result srec_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                               output_file* out);
