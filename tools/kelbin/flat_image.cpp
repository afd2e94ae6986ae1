#include "kelbin/flat_image.h"

#include "common/image.h"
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

uint64_t flat_image_size(const cli_settings&, const conversion& c) { return c.image.written_length; }

// The file's byte i stands at origin + i: a tail or padding that reaches
// past 0xFFFFFFFF would stand nowhere (and may ask for an image of
// exabytes, which the output would try to write).
int flat_image_check(const program_desc& program, const cli_settings& settings, const conversion& c) {
  return convert_check_address_space(program, settings.input_name, c.image.written_address, c.image.written_length, "");
}

// Where a step must see every byte, the walk hands them over in blocks;
// zeros come as a count and stay a hole, as without a step.
struct flat_sink {
  output_file* out;
  bool failed = false;
  void bytes(const uint8_t* p, uint64_t n) {
    if (!failed && !output_write(out, p, static_cast<size_t>(n))) failed = true;
  }
  void zeros(uint64_t n) {
    if (!failed && !output_zeros(out, n)) failed = true;
  }
  void skip(uint64_t) {}
  void stretch() {}
  bool stopped() const { return failed; }
};

// The runs as they are, one after the other: the file has no addresses.
output_result flat_image_write(const program_desc& program, const cli_settings&, const conversion& c,
                               output_file* out) {
  const image_layout& layout = c.image;
  if (layout.has_steps()) {
    flat_sink sink{out};
    if (!image_walk(program, c, 1, &sink)) return OUTPUT_READ_FAILED;
    return sink.failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
  }
  for (int i = 0; i < layout.count; ++i) {
    const image_run& run = layout.runs[i];
    output_result result = OUTPUT_WRITTEN;
    switch (run.source) {
      case IMAGE_SEGMENT: result = write_segment(program, out, c, *run.segment); break;
      case IMAGE_FILL:
        if (!output_fill(out, run.fill, run.length)) result = OUTPUT_WRITE_FAILED;
        break;
      case IMAGE_ZEROS:
        if (!output_zeros(out, run.length)) result = OUTPUT_WRITE_FAILED;
        break;
      case IMAGE_CHECKSUM: break;  // only with a step, walked above
    }
    if (result != OUTPUT_WRITTEN) return result;
  }
  return OUTPUT_WRITTEN;
}
