#include "kelbin/flat_image.h"

#include "common/segment_reader.h"
#include "system/output.h"

namespace {

// Relocated in blocks of this size as the segment streams through.
constexpr size_t BLOCK = 1 << 20;

// A segment no relocation touches is copied from the input file as it is.
output_result write_segment(const program_desc& program, output_file* out, const conversion& c,
                            const image_segment& segment) {
  if (segment.bytes != nullptr)
    return output_write(out, segment.bytes, segment.length) ? OUTPUT_WRITTEN : OUTPUT_WRITE_FAILED;
  if (segment.patch_count == 0) {
    platform_copy_status copied = output_copy(out, c.input, segment.file_offset, segment.length);
    if (copied.output != 0) return OUTPUT_WRITE_FAILED;
    if (copied.input == 0) return OUTPUT_WRITTEN;
    convert_read_failed(program, c, copied.input);
    return OUTPUT_READ_FAILED;
  }
  static uint8_t block[BLOCK];
  segment_reader reader = segment_reader_begin(segment);
  for (uint64_t done = 0; done < segment.length;) {
    size_t n = segment.length - done < BLOCK ? static_cast<size_t>(segment.length - done) : BLOCK;
    if (!segment_reader_next(program, c, &reader, block, n)) return OUTPUT_READ_FAILED;
    if (!output_write(out, block, n)) return OUTPUT_WRITE_FAILED;
    done += n;
  }
  return OUTPUT_WRITTEN;
}

}  // namespace

uint64_t flat_image_size(const cli_settings&, const conversion& c) { return convert_image_length(c); }

// The file's byte i stands at origin + i: a tail or padding that reaches
// past 0xFFFFFFFF would stand nowhere (and may ask for an image of
// exabytes, which the output would try to write).
int flat_image_check(const program_desc& program, const cli_settings& settings, const conversion& c) {
  return convert_check_address_space(program, settings.input_name, settings.origin, convert_image_length(c), "");
}

// The tail stays zeros whatever the fill byte: it stands for the bss, which
// a program expects zeroed.
output_result flat_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                               output_file* out) {
  output_result result = write_segment(program, out, c, c.code);
  if (result == OUTPUT_WRITTEN && !output_fill(out, settings.gap_fill, c.place.gap_length))
    result = OUTPUT_WRITE_FAILED;
  if (result == OUTPUT_WRITTEN) result = write_segment(program, out, c, c.data);
  if (result == OUTPUT_WRITTEN && !output_zeros(out, c.tail_length)) result = OUTPUT_WRITE_FAILED;
  if (result == OUTPUT_WRITTEN && !output_fill(out, settings.gap_fill, c.pad_length)) result = OUTPUT_WRITE_FAILED;
  return result;
}
