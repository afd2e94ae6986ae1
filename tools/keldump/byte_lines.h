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

#include "system/byte_store.h"

inline constexpr size_t KELDUMP_BYTES_PER_LINE = 16;
// Column where the offset comments of content lines begin.
inline constexpr size_t KELDUMP_COMMENT_COLUMN = 2 + KELDUMP_BYTES_PER_LINE * 3 + 2;

std::string keldump_hex_pair(uint8_t byte);
std::string keldump_hex_pairs(std::span<const uint8_t> bytes);

// A stretch of the object read through one block: [begin, end) of it read
// and not yet printed, `left` bytes still in the stream. A stretch that runs
// to the end of the file (to_end) ends where the stream does; any other that
// ends early is a failed read (obj_errno, errno 0 for the file's end). A
// stretch with a store is read from the store, from its start, instead of
// from the stream: bytes a pipe gave that no stream holds.
struct keldump_stretch {
  FILE* stream;
  std::vector<uint8_t>& block;
  uint64_t left;
  bool to_end = false;
  size_t begin = 0;
  size_t end = 0;
  byte_store* store = nullptr;
};

// Positions the stream at the stretch's start; false (obj_errno) when it
// cannot be.
bool keldump_stretch_start(keldump_stretch* s, int64_t offset);
// Makes at least `want` bytes available, or all that the stretch has left;
// false where the stream (obj_errno) or the store (its error) fails.
bool keldump_stretch_fill(keldump_stretch* s, size_t want);
std::span<const uint8_t> keldump_stretch_bytes(const keldump_stretch& s);

// Notes a read of the stream that failed or came up short (obj_errno, and
// errno 0 where the file simply ended); returns false.
bool keldump_read_failed(FILE* stream);

// Byte-list lines of the stretch, each `lead` and its items; with offsets,
// each line ends in a comment giving the offset of its first byte within the
// stretch. False when the stretch cannot be read (obj_errno).
bool keldump_print_byte_lines(FILE* out, const char* lead, keldump_stretch* s, bool offsets);
