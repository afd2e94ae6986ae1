#include "kelbin/flat_image.h"

#include "common/output.h"

namespace {

// A segment no relocation touched is copied from the input file as it is.
bool write_segment(output_file* out, const conversion& c, const image_segment& segment) {
  if (segment.bytes != nullptr) return output_write(out, segment.bytes, segment.length);
  return output_copy(out, c.input_fd, segment.file_offset, segment.length);
}

}  // namespace

int flat_image_write(const program_desc& program, const cli_settings& settings, const conversion& c) {
  const char* name = settings.output_name;
  output_file out;
  if (int status = output_open(program, name, &out)) return status;
  bool written = write_segment(&out, c, c.code) && output_zeros(&out, c.place.gap_length) &&
                 write_segment(&out, c, c.data) && output_zeros(&out, c.tail_length);
  return output_close(program, name, &out, written);
}
