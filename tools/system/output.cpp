/*
 * Writes an output file through the platform layer and turns its statuses into success flags or
 * messages on stderr. After output_open, bytes, zeros, fills and copies may follow in any mix,
 * until output_close or output_discard finishes the file and clears the handle. handed_over grows
 * before each write is tried, so it counts failed bytes too.
 */
#include "system/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The nonzero block is static and shared: asking for another nonzero byte overwrites what an
// earlier caller still points at.
const uint8_t* output_fill_block(uint8_t byte) {
  if (byte == 0) return output_zero_block;
  static uint8_t block[sizeof output_zero_block];
  // No byte equals -1, so the first call fills the block.
  static int filled_with = -1;
  if (filled_with != byte) {
    std::memset(block, byte, sizeof block);
    filled_with = byte;
  }
  return block;
}

int output_open(const char* program, const char* name, bool text, output_file* out) {
  int error = platform_output_open(name, text, &out->file);
  if (error == 0) return 0;
  std::fprintf(stderr, "%s: could not open output file %s\n", program, name);
  std::fprintf(stderr, "%s: %s\n", program, std::strerror(error));
  return 1;
}

bool output_write(output_file* out, const void* bytes, size_t length) {
  out->handed_over += length;
  return platform_output_write(out->file, bytes, length) == 0;
}

namespace {

bool write_from_block(output_file* out, const uint8_t* block, uint64_t length) {
  while (length > 0) {
    uint64_t n = length < sizeof output_zero_block ? length : sizeof output_zero_block;
    if (platform_output_write(out->file, block, static_cast<size_t>(n)) != 0) return false;
    length -= n;
  }
  return true;
}

}  // namespace

bool output_zeros(output_file* out, uint64_t length) {
  out->handed_over += length;
  // Zeros are written out only where the platform declines to skip; a zero length succeeds without
  // asking it.
  if (length == 0 || platform_output_skip(out->file, length)) return true;
  return write_from_block(out, output_zero_block, length);
}

bool output_fill(output_file* out, uint8_t byte, uint64_t length) {
  if (byte == 0) return output_zeros(out, length);
  out->handed_over += length;
  // The block stays this byte's through the writes: nothing in them asks for
  // another byte's (output_fill_block).
  return write_from_block(out, output_fill_block(byte), length);
}

platform_copy_status output_copy(output_file* out, const platform_input* in, uint64_t offset, uint64_t length) {
  out->handed_over += length;
  return platform_output_copy(out->file, in, offset, length);
}

// Returns 1 whatever the platform answers, as its status is dropped here.
int output_discard(output_file* out) {
  platform_output_finish(out->file, false);
  out->file = nullptr;
  return 1;
}

int output_close(const char* program, const char* name, output_file* out, bool written) {
  platform_status status = platform_output_finish(out->file, written);
  out->file = nullptr;
  if (status == 0) return 0;
  std::fprintf(stderr, "%s: error writing to %s\n", program, name);
  std::fprintf(stderr, "%s: %s\n", program, std::strerror(status));
  return 1;
}
