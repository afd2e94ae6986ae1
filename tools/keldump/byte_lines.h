// Byte lists as keldump prints them in kelmk's text: hex pairs sixteen to a
// line, and a run of 32 or more equal bytes on a line of its own as
// "zeros N" or "fill N B". The bytes come from a stretch of a stream read
// through one block, so that a stretch of any length, gigabytes of zeros
// included, costs the block alone.
//
//   std::vector<uint8_t> block;
//   keldump_stretch s{stream, block, length};
//   if (!keldump_stretch_start(&s, offset) ||
//       !keldump_print_byte_lines(out, "  ", &s, true)) ... obj_errno tells why ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "keldump/stretch.h"

inline constexpr size_t KELDUMP_BYTES_PER_LINE = 16;
// Column where the offset comments of content lines begin.
inline constexpr size_t KELDUMP_COMMENT_COLUMN = 2 + KELDUMP_BYTES_PER_LINE * 3 + 2;

std::string keldump_hex_pair(uint8_t byte);
std::string keldump_hex_pairs(std::span<const uint8_t> bytes);

// Byte-list lines of the stretch, each `lead` and its items; with offsets,
// each line ends in a comment giving the offset of its first byte within the
// stretch. False when the stretch cannot be read (obj_errno).
bool keldump_print_byte_lines(FILE* out, const char* lead, keldump_stretch* s, bool offsets);
