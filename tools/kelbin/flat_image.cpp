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

// Bytes that the kernel copies from a file: a segment of the object, or an
// added binary file's.
struct copied_bytes {
  const platform_input* input;
  uint64_t offset;
  uint64_t length;
  const image_segment* segment;  // null: the added input's
  const added_input* added;
};

// An added file's bytes read in blocks and summed; false after the message.
bool sum_added_blocks(const program_desc& program, checksum_state* sum, const copied_bytes& from) {
  for (uint64_t done = 0; done < from.length;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(from.length - done, sizeof image_block));
    if (!added_read(program, *from.added, from.offset + done, image_block, n)) return false;
    checksum_update(sum, image_block, n);
    done += n;
  }
  return true;
}

// A failed read of the copied file, with the object library's message for
// the object, the added file's own for an added one.
void report_copy_read(const program_desc& program, const conversion& c, const copied_bytes& from,
                      platform_status status) {
  if (from.segment != nullptr) {
    convert_read_failed(program, c, status);
  } else {
    added_read_failed(program, *from.added, status);
  }
}

// Bytes that the kernel copies, summed (where sum is not null) from the
// mapped input while the kernel copies them, or read in blocks and summed
// first where the input cannot be mapped; a failure of either is reported,
// the input's with its file's message (a file shortened under the mapping
// among them).
output_result copy_and_sum(const program_desc& program, output_file* out, const conversion& c, const copied_bytes& from,
                           checksum_state* sum) {
  uint64_t size = 0;
  const uint8_t* mapped = sum != nullptr ? platform_map_input(from.input, &size) : nullptr;
  const bool in_mapping = mapped != nullptr && from.offset <= size && from.length <= size - from.offset;
  platform_beside* beside = nullptr;
  sum_work work{sum, in_mapping ? mapped + from.offset : nullptr, static_cast<size_t>(from.length)};
  if (in_mapping && from.length >= SUMMED_BESIDE_FROM) {
    beside = platform_beside_start(sum_work_run, &work);
  } else if (in_mapping) {
    sum_work_run(&work);
  }
  bool read = true;
  if (sum != nullptr && !in_mapping)
    read = from.segment != nullptr ? sum_read_blocks(program, c, sum, *from.segment)
                                   : sum_added_blocks(program, sum, from);
  platform_copy_status copied = read ? output_copy(out, from.input, from.offset, from.length) : platform_copy_status{};
  platform_beside_wait(beside);
  if (!platform_unmap_input(from.input, mapped, size)) {
    if (read) report_copy_read(program, c, from, PLATFORM_END_OF_FILE);
    return OUTPUT_READ_FAILED;
  }
  if (!read) return OUTPUT_READ_FAILED;
  if (copied.output != 0) return OUTPUT_WRITE_FAILED;
  if (copied.input == 0) return OUTPUT_WRITTEN;
  report_copy_read(program, c, from, copied.input);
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
  if (segment.patch_count == 0)
    return copy_and_sum(program, out, c, {c.input, segment.file_offset, segment.length, &segment, nullptr}, sum);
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
    return written(write_segment(program, out, c, segment, sum));
  }
  // An added binary file is copied as a segment without relocations is;
  // bytes held in memory (decoded records, or a file that the output
  // replaces) are written from there.
  bool added(const added_input& input, uint64_t offset, uint64_t length, checksum_state* sum) {
    if (input.input != nullptr)
      return written(copy_and_sum(program, out, c, {input.input, offset, length, nullptr, &input}, sum));
    for (uint64_t done = 0; done < length && !failed;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, sizeof image_block));
      if (!added_read(program, input, offset + done, image_block, n)) return false;
      if (sum != nullptr) checksum_update(sum, image_block, n);
      bytes(image_block, n);
      done += n;
    }
    return true;
  }
  bool written(output_result result) {
    if (result == OUTPUT_READ_FAILED) return false;
    if (result == OUTPUT_WRITE_FAILED) failed = true;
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
