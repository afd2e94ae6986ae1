#include "kelbin/flat_image.h"

#include <cstdio>

#include "common/output.h"

namespace {

bool write_all(FILE* out, const void* bytes, uint64_t length) {
  return length == 0 || std::fwrite(bytes, 1, length, out) == length;
}

// Zeros in slices of one modest block, so that a tail of gigabytes needs no
// block of its own size.
bool write_zeros(FILE* out, uint64_t length) {
  // Not const: a const block of zeros would be stored in the program file.
  static unsigned char zeros[64 * 1024];
  while (length > 0) {
    uint64_t n = length < sizeof zeros ? length : sizeof zeros;
    if (std::fwrite(zeros, 1, n, out) != n) return false;
    length -= n;
  }
  return true;
}

}  // namespace

int flat_image_write(const cli_settings& settings, const conversion& c) {
  const char* name = settings.output_name;
  // The tail runs from the end of the data to tail_end bytes from the origin,
  // measured from the aligned bss base; a tail end inside the image would make
  // it negative.
  uint64_t image_end = uint64_t{c.place.bss_base} - settings.origin;
  uint64_t tail_length = 0;
  if (settings.tail_end != 0) {
    if (settings.tail_end < image_end) {
      std::fprintf(stderr, "kelbin: tail end 0x%x lies below the end of the image (0x%llx)\n",
                   settings.tail_end, static_cast<unsigned long long>(image_end));
      return 1;
    }
    tail_length = settings.tail_end - image_end;
  }

  output_file out;
  if (int status = output_open(CLI_KELBIN, name, "wb", settings.align, &out)) return status;
  const loaded_module& m = *c.module;
  bool written = write_all(out.stream, m.code, c.code_length) &&
                 write_all(out.stream, out.gap_block.get(), c.place.gap_length) &&
                 write_all(out.stream, m.data, c.data_length) && write_zeros(out.stream, tail_length);
  return output_close(CLI_KELBIN, name, &out, written);
}
