// The image's description (common/image.h): the runs of bytes it holds and
// the steps on their way out. A header of its own, so that the conversion
// (common/convert.h) can hold the one description of its run.
#pragma once

#include <cstdint>
#include <vector>

#include "common/checksum.h"

struct image_segment;
struct added_input;

enum image_source : uint8_t {
  IMAGE_SEGMENT,   // code or data, relocated; in memory or still in the input
  IMAGE_FILL,      // the fill byte (0 unless --gap-fill)
  IMAGE_ZEROS,     // zeros whatever the fill byte: the tail, which stands for the bss
  IMAGE_CHECKSUM,  // the checksum of every byte before it, or of its range
  IMAGE_ADDED,     // bytes of an added input: a file as it is, or decoded records
};

struct image_run {
  uint64_t address = 0;  // of its first byte
  uint64_t length = 0;
  image_source source = IMAGE_FILL;
  uint8_t fill = 0;                        // IMAGE_FILL: the byte
  const image_segment* segment = nullptr;  // IMAGE_SEGMENT
  const added_input* added = nullptr;      // IMAGE_ADDED
  // Where the run's first byte lies in its source: in the segment (only one
  // held in memory is ever cut), the added file, or its decoded bytes.
  uint64_t offset = 0;
  // The text formats cut records from the first byte of a run that starts
  // records; any other run continues the records of the run before it (the
  // padding continues the data, a checksum the run it lies in, and with
  // --gap-fill the image has no hole and is cut as one run from its first
  // address, as page-programming loaders expect).
  bool starts_records = true;
  bool skipped = false;  // no record covers it (--skip-gap); its addresses still count
};

// The object alone gives code, gap, data, tail and padding, each one run
// (empty ones too), at ascending addresses from the origin. Added inputs
// give runs of their own where they lie, cut what they overlap, and leave
// holes between them (fill runs, skipped in the text formats). A checksum
// takes the place of fill bytes and splits the runs it touches.
struct image_layout {
  std::vector<image_run> runs;  // by address, each starting where the one before ends
  uint64_t first_address = 0;   // the origin, or the lowest address an added input holds
  uint64_t length = 0;          // every run's bytes, skipped ones included
  // The steps.
  checksum_kind checksum = CHECKSUM_NONE;
  bool checksum_big_endian = false;
  // What the checksum covers: [checksum_from, checksum_to). Where that is
  // every byte before it, it is summed on the way out; otherwise its value
  // is computed before the output opens (image_sum_checksum_range).
  uint64_t checksum_from = 0;
  uint64_t checksum_to = 0;
  bool checksum_known = false;
  uint32_t checksum_value = 0;
  uint32_t reverse_bytes = 0;  // 0: none
  uint32_t lanes = 0;          // --interleave N; 0: the whole image
  uint32_t lane_byte = 0;
  uint32_t lane_width = 1;
  // What is written: the whole image, or the lane at first_address / N.
  uint64_t written_address = 0;
  uint64_t written_length = 0;
  // Reversed or cut into a lane, the image is one run of bytes: records are
  // cut from its first address.
  bool one_stretch() const { return reverse_bytes != 0 || lanes != 0; }
  bool has_steps() const { return checksum != CHECKSUM_NONE || one_stretch(); }
};
