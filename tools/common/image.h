// The image as every writer sees it: the runs of bytes it holds, at
// ascending addresses from the origin, each from one source. It is computed
// once from the placed module and the options; the flat writer writes the
// runs as they are, the text writers cut them into records (image_walk), and
// every output's size comes from the same runs. A feature of the image (what
// it holds, where) is a change here, never in a writer.
//
//   image_layout layout = image_describe(settings, c);
//   for (int i = 0; i < layout.count; ++i) ... layout.runs[i] ...
//
// The order is the one the programs have always written: code, the gap up to
// the aligned data (fill bytes), the data, kelbin's tail (zeros: it stands
// for the bss) and the padding up to --pad-to (fill bytes).
#pragma once

#include <cstdint>

#include "common/cli.h"
#include "common/convert.h"

enum image_source : uint8_t {
  IMAGE_SEGMENT,  // code or data, relocated; in memory or still in the input
  IMAGE_FILL,     // the fill byte (0 unless --gap-fill)
  IMAGE_ZEROS,    // zeros whatever the fill byte: the tail, which stands for the bss
};

struct image_run {
  uint64_t address = 0;  // of its first byte
  uint64_t length = 0;
  image_source source = IMAGE_FILL;
  uint8_t fill = 0;                        // IMAGE_FILL: the byte
  const image_segment* segment = nullptr;  // IMAGE_SEGMENT
  // The text formats cut records from the first byte of a run that starts
  // records; any other run continues the records of the run before it (the
  // padding continues the data, and with --gap-fill the image has no hole
  // and is cut as one run from its first address, as page-programming
  // loaders expect).
  bool starts_records = true;
  bool skipped = false;  // no record covers it (--skip-gap); its addresses still count
};

inline constexpr int IMAGE_RUNS = 5;

struct image_layout {
  image_run runs[IMAGE_RUNS];
  int count = 0;
  uint64_t first_address = 0;  // the origin
  uint64_t length = 0;         // every run's bytes, skipped ones included
};

image_layout image_describe(const cli_settings& settings, const conversion& c);

// The bytes the records carry: the image less its skipped runs.
uint64_t image_recorded_length(const image_layout& layout);
