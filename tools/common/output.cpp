/*
 * Passes an output's bytes to the platform layer and turns the results into messages on stderr and
 * statuses of 0 or 1. output_open comes first, the writes, zeros and copies then append at the
 * file's current position, and a single output_close or output_discard ends the sequence, since
 * both finish the file.
 */
#include "common/output.h"

#include <cstdio>
#include <cstring>

namespace {

// Written in slices, so that no single request exceeds what one write call
// may transfer on any system.
constexpr uint64_t WRITE_SLICE = 1u << 30;

}  // namespace

int output_open(const program_desc& program, const char* name, output_file* out) {
  int error = platform_output_open(name, program.text_output, &out->file);
  if (error == 0) return 0;
  std::fprintf(stderr, "%s: could not open output file %s\n", program.name, name);
  std::fprintf(stderr, "%s: %s\n", program.name, std::strerror(error));
  return 1;
}

bool output_write(output_file* out, const void* bytes, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    uint64_t n = length < WRITE_SLICE ? length : WRITE_SLICE;
    if (!platform_output_write(&out->file, p, static_cast<size_t>(n))) return false;
    p += n;
    length -= n;
  }
  return true;
}

bool output_zeros(output_file* out, uint64_t length) {
  // A skip only moves the file position, and it fails where the output cannot seek; the loop below
  // then writes real zeros. A hole at the very end counts only once platform_output_finish sets
  // the size.
  if (length == 0 || platform_output_skip(&out->file, length)) return true;
  // Not const: a const block of zeros would be stored in the program file.
  static uint8_t zeros[64 * 1024];
  while (length > 0) {
    uint64_t n = length < sizeof zeros ? length : sizeof zeros;
    if (!platform_output_write(&out->file, zeros, static_cast<size_t>(n))) return false;
    length -= n;
  }
  return true;
}

bool output_copy(output_file* out, int in_fd, uint64_t offset, uint64_t length) {
  return platform_output_copy(&out->file, in_fd, offset, length);
}

int output_discard(output_file* out) {
  platform_output_finish(&out->file, false);
  return 1;
}

int output_close(const program_desc& program, const char* name, output_file* out, bool written) {
  // Needed even when written is false, because finishing also closes the descriptor and removes a
  // temporary.
  if (platform_output_finish(&out->file, written)) return 0;
  std::fprintf(stderr, "%s: error writing to %s\n", program.name, name);
  return 1;
}
