#include "common/image.h"

#include <algorithm>
#include <cstdio>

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

// The checksum's bytes take the place of the fill bytes they lie on
// (image_plan_steps has kept them off code, data and tail). They may begin
// in one fill run and end in another (the gap and the padding behind empty
// data): each run they touch keeps its bytes before and behind them, the
// checksum continues the records of the run it begins in, and the runs
// behind it continue the checksum's. Empty runs inside it have no bytes left
// to stand for.
void place_checksum(image_layout* layout, uint64_t at, uint32_t width) {
  const uint64_t end = at + width;  // image_plan_steps has kept it within 32 bits
  image_run runs[IMAGE_RUNS];
  int count = 0;
  bool placed = false;
  for (int i = 0; i < layout->count; ++i) {
    const image_run& run = layout->runs[i];
    const uint64_t run_end = run.address + run.length;
    if (run_end <= at || run.address >= end) {
      runs[count++] = run;
      continue;
    }
    if (run.length == 0) continue;  // an empty run strictly inside the checksum
    if (run.address < at) {
      image_run before = run;
      before.length = at - run.address;
      runs[count++] = before;
    }
    if (!placed) {
      image_run checksum = run;
      checksum.address = at;
      checksum.length = width;
      checksum.source = IMAGE_CHECKSUM;
      checksum.starts_records = run.starts_records && run.address == at;
      runs[count++] = checksum;
      placed = true;
    }
    if (run_end > end) {
      image_run after = run;
      after.address = end;
      after.length = run_end - end;
      after.starts_records = false;
      runs[count++] = after;
    }
  }
  std::copy(runs, runs + count, layout->runs);
  layout->count = count;
}

// One line naming the address and what lies there.
bool refuse_checksum_over(const program_desc& program, const char* input, uint64_t at, const char* what, uint64_t first,
                          uint64_t length, const char* reason) {
  std::fprintf(stderr, "%s: %s: the checksum at 0x%llx would lie on %s (0x%llx to 0x%llx): %s\n", program.name, input,
               static_cast<unsigned long long>(at), what, static_cast<unsigned long long>(first),
               static_cast<unsigned long long>(first + length - 1), reason);
  return false;
}

// Whether width bytes from at touch length bytes from first; at may lie
// anywhere up to 2^64 - 1, where at + width has no 64-bit value.
bool overlaps(uint64_t at, uint64_t width, uint64_t first, uint64_t length) {
  return length != 0 && at < first + length && (at >= first || first - at < width);
}

// The address space ends at 2^32: a checksum whose last byte lies past
// 0xFFFFFFFF is refused, as an image that would reach there is, with the
// image's last byte (the padding may reach further than the checksum).
// From 2^64 - width up the checksum's last byte has no 64-bit value: it is
// told as the 65-bit number it is.
bool checksum_within_address_space(const program_desc& program, const cli_settings& settings,
                                   const image_layout& layout, uint64_t at, uint64_t width) {
  constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;
  if (at <= ADDRESS_SPACE - width) return true;
  char last[24];
  if (at > UINT64_MAX - (width - 1)) {
    std::snprintf(last, sizeof last, "1%016llx", static_cast<unsigned long long>(at + (width - 1)));
  } else {
    uint64_t last_byte = at + (width - 1);
    if (layout.length != 0) last_byte = std::max<uint64_t>(last_byte, layout.first_address + layout.length - 1);
    std::snprintf(last, sizeof last, "%llx", static_cast<unsigned long long>(last_byte));
  }
  std::fprintf(stderr, "%s: %s: %sthe image would lie past address 0xFFFFFFFF (its last byte at 0x%s)\n", program.name,
               settings.input_name, settings.linear ? "with --linear " : "", last);
  return false;
}

// Where the checksum goes, checked against what the image holds there; it
// then takes its place among the runs (past the end it extends the padding,
// the last run, as if --pad-to had reached its address).
bool plan_checksum(const program_desc& program, const cli_settings& settings, const conversion& c,
                   image_layout* layout) {
  const char* input = settings.input_name;
  const uint64_t origin = settings.origin;
  const uint64_t width = checksum_width(settings.checksum);
  const uint64_t end = layout->first_address + layout->length;
  const uint64_t at = settings.checksum_at_given ? settings.checksum_at : end;
  const uint64_t gap_start = origin + c.code.length;
  const uint64_t data_end = uint64_t{c.place.data_base} + c.data.length;
  const char* overwrite = "it would overwrite the program";
  if (overlaps(at, width, origin, c.code.length))
    return refuse_checksum_over(program, input, at, "the code", origin, c.code.length, overwrite);
  if (overlaps(at, width, c.place.data_base, c.data.length))
    return refuse_checksum_over(program, input, at, "the data", c.place.data_base, c.data.length, overwrite);
  if (overlaps(at, width, data_end, c.tail_length))
    return refuse_checksum_over(program, input, at, "the -b tail", data_end, c.tail_length,
                                "the tail stands for the bss, which the program expects zeroed");
  // The gap's bytes on the device are not known where no record writes them.
  if (settings.skip_gap && c.place.gap_length != 0 && at >= gap_start) {
    std::fprintf(stderr,
                 "%s: %s: --skip-gap cannot be used with a checksum over the gap (0x%llx to 0x%llx), whose bytes on "
                 "the device are not known\n",
                 program.name, input, static_cast<unsigned long long>(gap_start),
                 static_cast<unsigned long long>(gap_start + c.place.gap_length - 1));
    return false;
  }
  if (!checksum_within_address_space(program, settings, *layout, at, width)) return false;
  if (at + width > end) {
    layout->runs[layout->count - 1].length += at + width - end;
    layout->length += at + width - end;
  }
  layout->checksum = settings.checksum;
  place_checksum(layout, at, static_cast<uint32_t>(width));
  return true;
}

// The runs from the placed module and the options (all but the checksum,
// which plan_checksum places), and the steps. The padding reaches from the
// end of the tail up to the --pad-to address; an image that reaches it
// already gets none.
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
  const uint64_t end = layout.first_address + layout.length;
  add_run(&layout, fill_run(settings.pad_to > end ? settings.pad_to - end : 0, settings.gap_fill, false, false));
  layout.checksum_big_endian = settings.checksum_big_endian;
  layout.reverse_bytes = settings.reverse_bytes;
  layout.lanes = settings.interleave;
  layout.lane_byte = settings.interleave_byte;
  layout.lane_width = settings.interleave_width;
  return layout;
}

}  // namespace

bool image_plan_steps(const program_desc& program, const cli_settings& settings, conversion* c) {
  c->image = image_describe(settings, *c);
  if (settings.checksum != CHECKSUM_NONE && !plan_checksum(program, settings, *c, &c->image)) return false;
  const uint64_t length = c->image.length;
  if (settings.reverse_bytes != 0 && length % settings.reverse_bytes != 0) {
    std::fprintf(stderr,
                 "%s: %s: the image of %llu bytes (0x%llx) is not a whole number of groups of --reverse-bytes %u "
                 "(pad it with --pad-to)\n",
                 program.name, settings.input_name, static_cast<unsigned long long>(length),
                 static_cast<unsigned long long>(length), settings.reverse_bytes);
    return false;
  }
  c->image.written_address = settings.origin;
  c->image.written_length = length;
  if (settings.interleave != 0) {
    // The lane's addresses come from the whole image's, which must be
    // addresses themselves.
    if (convert_check_address_space(program, settings.input_name, settings.origin, length, "")) return false;
    const uint64_t n = settings.interleave;
    const uint64_t rest = length % n;
    c->image.written_address = settings.origin / n;
    c->image.written_length = length / n * settings.interleave_width;
    if (rest > settings.interleave_byte)
      c->image.written_length += std::min<uint64_t>(settings.interleave_width, rest - settings.interleave_byte);
  }
  return true;
}
