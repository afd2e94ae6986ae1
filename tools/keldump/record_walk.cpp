// Header records decoded one at a time (record_walk.h).
#include "keldump/record_walk.h"

#include <algorithm>

bool keldump_walk_start(keldump_record_walk* w) { return keldump_stretch_start(&w->stretch, w->offset); }

keldump_walk_step keldump_walk_next(keldump_record_walk* w, const header_record** r, std::span<const uint8_t>* taken) {
  keldump_stretch& s = w->stretch;
  if (w->at >= w->length) return KELDUMP_WALK_END;
  // The stretch's bytes are a window onto the area, which ends behind them
  // once the stretch has nothing left to read.
  for (size_t want = OBJ_RECORD_LOOKAHEAD;; want = keldump_stretch_bytes(s).size() + 1) {
    if (!keldump_stretch_fill(&s, want)) return KELDUMP_WALK_READ_FAILED;
    std::span<const uint8_t> window = keldump_stretch_bytes(s);
    size_t size = 0;
    switch (obj_decode_record(window.data(), window.size(), s.left == 0, r, &size)) {
      case OBJ_WINDOW_RECORD:
        // The record's bytes stay in the block until the next call fills it.
        *taken = window.first(size);
        s.begin += size;
        w->at += static_cast<int32_t>(size);
        return KELDUMP_WALK_RECORD;
      case OBJ_WINDOW_END: return KELDUMP_WALK_END;
      case OBJ_WINDOW_UNDECODABLE: return KELDUMP_WALK_UNDECODABLE;
      case OBJ_WINDOW_TOO_SHORT: break;
    }
  }
}

std::vector<uint8_t> keldump_typed_bytes(const header_record& r, const obj_record_kind* kind) {
  std::string_view text = obj_record_text(&r, kind);
  std::vector<uint8_t> bytes(obj_record_size(kind, text.size()));
  obj_record_encode(&r, kind, text, bytes.data());
  return bytes;
}

bool keldump_typed_line_rebuilds(const header_record& r, std::span<const uint8_t> taken) {
  std::vector<uint8_t> typed = keldump_typed_bytes(r, obj_record_kind_of(r.type));
  return std::equal(typed.begin(), typed.end(), taken.begin(), taken.end());
}
