// Header records decoded one at a time (record_walk.h).
#include "keldump/record_walk.h"

#include <algorithm>
#include <cstring>

#include "support/byte_order.h"

namespace {

// The decoder reads a record from memory. Every field of a record has its
// place in header_record, and the decoder looks at most one byte past a
// record: the bytes of a stretch that holds this many from a record's start,
// or the rest of the area, decode it as the whole area would.
constexpr size_t LONGEST_RECORD_LOOK = sizeof(header_record) + 3;

}  // namespace

bool keldump_walk_start(keldump_record_walk* w) {
  w->length = w->decoder.header_length;
  return keldump_stretch_start(&w->stretch, w->decoder.header_offset);
}

keldump_walk_step keldump_walk_next(keldump_record_walk* w, const header_record** r, std::span<const uint8_t>* taken) {
  keldump_stretch& s = w->stretch;
  if (w->at >= w->length) return KELDUMP_WALK_END;
  if (!keldump_stretch_fill(&s, LONGEST_RECORD_LOOK)) return KELDUMP_WALK_READ_FAILED;
  // The decoder decodes the bytes at hand as if they were the whole area.
  std::span<const uint8_t> area = keldump_stretch_bytes(s);
  obj_use_header(&w->decoder, area.data());
  w->decoder.header_length = static_cast<int32_t>(area.size());
  *r = obj_next_record(&w->decoder);
  if (*r == nullptr) return KELDUMP_WALK_UNDECODABLE;
  // The record's bytes stay in the block until the next call fills it.
  *taken = area.first(static_cast<size_t>(w->decoder.header_position));
  s.begin += taken->size();
  w->at += w->decoder.header_position;
  return KELDUMP_WALK_RECORD;
}

std::vector<uint8_t> keldump_typed_bytes(const header_record& r, const obj_record_kind* kind) {
  std::vector<uint8_t> bytes{r.type, r.record_length};
  for (const obj_field& f : obj_record_fields(kind)) {
    if (f.width == 0) {
      const char* text = obj_field_text(&r, f);
      bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
      continue;
    }
    bytes.resize(bytes.size() + f.width);
    support_le_store(bytes.data() + bytes.size() - f.width, obj_field_get(&r, f), f.width);
  }
  return bytes;
}

bool keldump_typed_line_rebuilds(const header_record& r, std::span<const uint8_t> taken) {
  std::vector<uint8_t> typed = keldump_typed_bytes(r, obj_record_kind_of(r.type));
  return std::equal(typed.begin(), typed.end(), taken.begin(), taken.end());
}
