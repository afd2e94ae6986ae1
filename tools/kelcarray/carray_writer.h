// The image as a C source file that C99 and C++17 compilers take without a
// warning:
//
//   /* Made by kelcarray: 18 bytes at 0x00001000. */
//   #include <stdint.h>
//
//   #ifdef __cplusplus
//   extern "C" {
//   #endif
//   extern const uint8_t app[18];
//   extern const uint32_t app_address;
//   extern const uint32_t app_length;
//   #ifdef __cplusplus
//   }
//   #endif
//
//   const uint8_t app[18] = {
//       0x01, 0x02, ... (16 bytes a line)
//   };
//   const uint32_t app_address = 0x00001000u;
//   const uint32_t app_length = 18u;
//
// The declarations give the definitions external linkage in C++ too (a
// namespace-scope const would be internal to its unit) and C linkage, so one
// declaration serves a program in either language. With --static the
// definitions are static and nothing is declared. The bytes are the flat
// image's, holes as the fill byte; an empty image is an array of one 0 byte
// with a length of 0 (C has no empty array).
#pragma once

#include <cstdint>

#include "common/cli.h"
#include "common/convert.h"
#include "system/output.h"

// The exact number of characters carray_image_write writes.
uint64_t carray_image_size(const cli_settings& settings, const conversion& c);

// 0, or 1 after the message: an image past 0xFFFFFFFF or of 4 GiB (its length
// is a uint32_t), a name that is no C identifier or is a keyword.
int carray_image_check(const program_desc& program, const cli_settings& settings, const conversion& c);

output_result carray_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                                 output_file* out);
