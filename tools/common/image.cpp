#include "common/image.h"

namespace {

void add_run(image_layout* layout, image_run run) {
  run.address = layout->first_address + layout->length;
  layout->length += run.length;
  layout->runs[layout->count++] = run;
}

image_run segment_run(const image_segment& segment, bool starts_records) {
  image_run run;
  run.length = segment.length;
  run.source = IMAGE_SEGMENT;
  run.segment = &segment;
  run.starts_records = starts_records;
  return run;
}

image_run fill_run(uint64_t length, uint8_t fill, bool starts_records, bool skipped) {
  image_run run;
  run.length = length;
  run.source = IMAGE_FILL;
  run.fill = fill;
  run.starts_records = starts_records;
  run.skipped = skipped;
  return run;
}

}  // namespace

image_layout image_describe(const cli_settings& settings, const conversion& c) {
  image_layout layout;
  layout.first_address = settings.origin;
  // With --gap-fill nothing in the image is a hole: one run of records.
  const bool one_run = settings.gap_fill_given;
  add_run(&layout, segment_run(c.code, true));
  add_run(&layout, fill_run(c.place.gap_length, settings.gap_fill, !one_run, settings.skip_gap));
  add_run(&layout, segment_run(c.data, !one_run));
  image_run tail;
  tail.length = c.tail_length;
  tail.source = IMAGE_ZEROS;
  tail.starts_records = false;
  add_run(&layout, tail);
  add_run(&layout, fill_run(c.pad_length, settings.gap_fill, false, false));
  return layout;
}

uint64_t image_recorded_length(const image_layout& layout) {
  uint64_t length = 0;
  for (int i = 0; i < layout.count; ++i)
    if (!layout.runs[i].skipped) length += layout.runs[i].length;
  return length;
}
