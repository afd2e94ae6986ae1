#include "common/segment_reader.h"

#include <cstring>

segment_reader segment_reader_begin(const image_segment& segment) {
  segment_reader r;
  r.segment = &segment;
  return r;
}

bool segment_reader_next(const program_desc& program, const conversion& c, segment_reader* r, uint8_t* out, size_t n) {
  const image_segment& segment = *r->segment;
  // Bytes of a place that the last block cut come first: they are relocated.
  size_t from_carry = n < r->carried ? n : r->carried;
  std::memcpy(out, r->carry, from_carry);
  std::memmove(r->carry, r->carry + from_carry, r->carried - from_carry);
  r->carried -= from_carry;
  uint64_t start = r->position;
  uint64_t end = start + n;
  if (n > from_carry) {
    platform_status read =
        platform_read_at(c.input, out + from_carry, n - from_carry, segment.file_offset + start + from_carry);
    if (read != 0) return convert_read_failed(program, c, read);
  }

  for (; r->next_patch < segment.patch_count && segment.patches[r->next_patch].offset < end; ++r->next_patch) {
    const module_patch& patch = segment.patches[r->next_patch];
    uint64_t patch_end = uint64_t{patch.offset} + patch.width;
    if (patch_end <= end) {
      module_apply_patch(*c.module, out + (patch.offset - start), patch);
      continue;
    }
    // The place runs past the block: relocate it whole, hand out the part
    // inside, keep the rest for the next block. The places never overlap,
    // so nothing is carried yet.
    uint8_t place[4];
    size_t inside = static_cast<size_t>(end - patch.offset);
    size_t outside = patch.width - inside;
    std::memcpy(place, out + (patch.offset - start), inside);
    platform_status read = platform_read_at(c.input, place + inside, outside, segment.file_offset + end);
    if (read != 0) return convert_read_failed(program, c, read);
    module_apply_patch(*c.module, place, patch);
    std::memcpy(out + (patch.offset - start), place, inside);
    std::memcpy(r->carry, place + inside, outside);
    r->carried = outside;
  }
  r->position = end;
  return true;
}
