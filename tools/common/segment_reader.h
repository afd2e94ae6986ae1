// A segment still in the input file, read from its start to its end in
// blocks of any size and relocated on the way: its places ascend without
// overlapping (a segment whose places do not is read whole instead), and a
// place that a block cuts is relocated whole and its rest handed out first
// with the next block.
//
//   segment_reader r = segment_reader_begin(c.code);
//   while (...) if (!segment_reader_next(program, c, &r, block, n)) ... reported ...
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/convert.h"

struct segment_reader {
  const image_segment* segment = nullptr;
  uint64_t position = 0;  // segment offset of the next byte handed out
  size_t next_patch = 0;
  uint8_t carry[4] = {};  // relocated bytes of a place that the last block cut
  size_t carried = 0;
};

segment_reader segment_reader_begin(const image_segment& segment);

// The next n bytes of the segment (n no more than what is left); false after
// the library's message ("error reading file") when they cannot be read.
bool segment_reader_next(const program_desc& program, const conversion& c, segment_reader* r, uint8_t* out, size_t n);
