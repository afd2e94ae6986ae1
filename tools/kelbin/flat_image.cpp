#include "kelbin/flat_image.h"

#include <algorithm>

#include "common/image.h"
#include "common/segment_reader.h"
#include "system/output.h"

namespace {

// Relocated in blocks of this size as the segment streams through.
constexpr size_t BLOCK = 1 << 20;

// A segment's bytes read from the input in blocks and summed; false after
// the library's message when they cannot be read.
bool sum_read_blocks(const program_desc& program, const conversion& c, checksum_state* sum,
                     const image_segment& segment) {
  segment_reader reader = segment_reader_begin(segment);
  for (uint64_t done = 0; done < segment.length;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(segment.length - done, sizeof image_block));
    if (!segment_reader_next(program, c, &reader, image_block, n)) return false;
    checksum_update(sum, image_block, n);
    done += n;
  }
  return true;
}

// What the thread beside the copy sums.
struct sum_work {
  checksum_state* state;
  const uint8_t* bytes;
  size_t length;
};

void sum_work_run(void* argument) {
  auto* work = static_cast<sum_work*>(argument);
  checksum_update(work->state, work->bytes, work->length);
}

// From this size on a segment is summed on a thread beside the kernel's
// copy of it, which takes longer than the sum (a 12 MiB segment: about 5 ms
// against 1 ms); below, a thread costs more than it saves.
constexpr uint64_t SUMMED_BESIDE_FROM = 1 << 20;

// A segment that the kernel copies, summed (where sum is not null) from the
// mapped input while the kernel copies it, or read in blocks and summed
// first where the input cannot be mapped; a failure of either is reported,
// the input's with the library's message (a file shortened under the
// mapping among them).
output_result copy_and_sum(const program_desc& program, output_file* out, const conversion& c,
                           const image_segment& segment, checksum_state* sum) {
  uint64_t size = 0;
  const uint8_t* mapped = sum != nullptr ? platform_map_input(c.input, &size) : nullptr;
  const bool in_mapping =
      mapped != nullptr && segment.file_offset <= size && segment.length <= size - segment.file_offset;
  platform_beside* beside = nullptr;
  sum_work work{sum, in_mapping ? mapped + segment.file_offset : nullptr, segment.length};
  if (in_mapping && segment.length >= SUMMED_BESIDE_FROM) {
    beside = platform_beside_start(sum_work_run, &work);
  } else if (in_mapping) {
    sum_work_run(&work);
  }
  bool read = true;
  if (sum != nullptr && !in_mapping) read = sum_read_blocks(program, c, sum, segment);
  platform_copy_status copied =
      read ? output_copy(out, c.input, segment.file_offset, segment.length) : platform_copy_status{};
  platform_beside_wait(beside);
  if (!platform_unmap_input(c.input, mapped, size)) {
    if (read) convert_read_failed(program, c, PLATFORM_END_OF_FILE);
    return OUTPUT_READ_FAILED;
  }
  if (!read) return OUTPUT_READ_FAILED;
  if (copied.output != 0) return OUTPUT_WRITE_FAILED;
  if (copied.input == 0) return OUTPUT_WRITTEN;
  convert_read_failed(program, c, copied.input);
  return OUTPUT_READ_FAILED;
}

// A segment no relocation touches is copied from the input file as it is;
// its bytes are summed into sum where it is not null.
output_result write_segment(const program_desc& program, output_file* out, const conversion& c,
                            const image_segment& segment, checksum_state* sum) {
  if (segment.bytes != nullptr) {
    if (sum != nullptr) checksum_update(sum, segment.bytes, segment.length);
    return output_write(out, segment.bytes, segment.length) ? OUTPUT_WRITTEN : OUTPUT_WRITE_FAILED;
  }
  if (segment.patch_count == 0) return copy_and_sum(program, out, c, segment, sum);
  static uint8_t block[BLOCK];
  segment_reader reader = segment_reader_begin(segment);
  for (uint64_t done = 0; done < segment.length;) {
    size_t n = segment.length - done < BLOCK ? static_cast<size_t>(segment.length - done) : BLOCK;
    if (!segment_reader_next(program, c, &reader, block, n)) return OUTPUT_READ_FAILED;
    if (sum != nullptr) checksum_update(sum, block, n);
    if (!output_write(out, block, n)) return OUTPUT_WRITE_FAILED;
    done += n;
  }
  return OUTPUT_WRITTEN;
}

// The file as the walk hands it over: whole segments and fills where no
// step changes their bytes (segments copied inside the kernel, zeros left as
// holes, a checksum summed beside them), else blocks of bytes and zeros as
// a count, which stay a hole as well.
struct flat_sink {
  const program_desc& program;
  const conversion& c;
  output_file* out;
  bool failed = false;
  void bytes(const uint8_t* p, uint64_t n) {
    if (!failed && !output_write(out, p, static_cast<size_t>(n))) failed = true;
  }
  void zeros(uint64_t n) {
    if (!failed && !output_zeros(out, n)) failed = true;
  }
  void fill(uint8_t byte, uint64_t n) {
    if (!failed && !output_fill(out, byte, n)) failed = true;
  }
  bool segment(const image_segment& segment, checksum_state* sum) {
    switch (write_segment(program, out, c, segment, sum)) {
      case OUTPUT_WRITTEN: break;
      case OUTPUT_WRITE_FAILED: failed = true; break;
      case OUTPUT_READ_FAILED: return false;
    }
    return true;
  }
  void skip(uint64_t) {}
  void stretch() {}
  bool stopped() const { return failed; }
};

}  // namespace

uint64_t flat_image_size(const cli_settings&, const conversion& c) { return c.image.written_length; }

// The file's byte i stands at origin + i: a tail or padding that reaches
// past 0xFFFFFFFF would stand nowhere (and may ask for an image of
// exabytes, which the output would try to write).
int flat_image_check(const program_desc& program, const cli_settings& settings, const conversion& c) {
  return convert_check_address_space(program, settings.input_name, c.image.written_address, c.image.written_length, "");
}

// The runs one after the other: the file has no addresses.
output_result flat_image_write(const program_desc& program, const cli_settings&, const conversion& c,
                               output_file* out) {
  flat_sink sink{program, c, out};
  if (!image_walk(program, c, 1, &sink)) return OUTPUT_READ_FAILED;
  return sink.failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
}
