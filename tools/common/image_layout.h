// The image's description (common/image.h): the runs of bytes it holds and
// the steps on their way out. A header of its own, so that the conversion
// (common/convert.h) can hold the one description of its run.
#pragma once

#include <cstdint>

#include "common/checksum.h"

struct image_segment;

enum image_source : uint8_t {
  IMAGE_SEGMENT,   // code or data, relocated; in memory or still in the input
  IMAGE_FILL,      // the fill byte (0 unless --gap-fill)
  IMAGE_ZEROS,     // zeros whatever the fill byte: the tail, which stands for the bss
  IMAGE_CHECKSUM,  // the checksum of every byte before it
};

struct image_run {
  uint64_t address = 0;  // of its first byte
  uint64_t length = 0;
  image_source source = IMAGE_FILL;
  uint8_t fill = 0;                        // IMAGE_FILL: the byte
  const image_segment* segment = nullptr;  // IMAGE_SEGMENT
  // The text formats cut records from the first byte of a run that starts
  // records; any other run continues the records of the run before it (the
  // padding continues the data, a checksum the run it lies in, and with
  // --gap-fill the image has no hole and is cut as one run from its first
  // address, as page-programming loaders expect).
  bool starts_records = true;
  bool skipped = false;  // no record covers it (--skip-gap); its addresses still count
};

// Code, gap, data, tail and padding, each one run (empty ones too); a
// checksum takes the place of fill bytes and splits the run it begins in and
// the one it ends in, which adds at most two runs (image.cpp's add_run and
// place_checksum fill no more).
inline constexpr int IMAGE_BASE_RUNS = 5;
inline constexpr int IMAGE_RUNS = IMAGE_BASE_RUNS + 2;

struct image_layout {
  image_run runs[IMAGE_RUNS];
  int count = 0;
  uint64_t first_address = 0;  // the origin
  uint64_t length = 0;         // every run's bytes, skipped ones included
  // The steps.
  checksum_kind checksum = CHECKSUM_NONE;
  bool checksum_big_endian = false;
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
