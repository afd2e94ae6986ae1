#include "kelbin/flat_image.h"

#include "common/output.h"

namespace {

// Relocated in blocks of this size as the segment streams through.
constexpr size_t BLOCK = 1 << 20;

// A segment no relocation touches is copied from the input file as it is.
bool write_segment(const program_desc& program, output_file* out, const conversion& c,
                   const image_segment& segment, bool* read_failed) {
  if (segment.bytes != nullptr) return output_write(out, segment.bytes, segment.length);
  if (segment.patch_count == 0) return output_copy(out, c.input_fd, segment.file_offset, segment.length);
  static uint8_t block[BLOCK];
  segment_reader reader = convert_segment_reader(segment);
  for (uint64_t done = 0; done < segment.length;) {
    size_t n = segment.length - done < BLOCK ? static_cast<size_t>(segment.length - done) : BLOCK;
    if (!convert_read_next(program, c, &reader, block, n)) {
      *read_failed = true;
      return false;
    }
    if (!output_write(out, block, n)) return false;
    done += n;
  }
  return true;
}

}  // namespace

int flat_image_write(const program_desc& program, const cli_settings& settings, const conversion& c) {
  const char* name = settings.output_name;
  output_file out;
  if (int status = output_open(program, name, &out)) return status;
  bool read_failed = false;
  bool written = write_segment(program, &out, c, c.code, &read_failed) && output_zeros(&out, c.place.gap_length) &&
                 write_segment(program, &out, c, c.data, &read_failed) && output_zeros(&out, c.tail_length);
  if (read_failed) return output_discard(&out);
  return output_close(program, name, &out, written);
}
