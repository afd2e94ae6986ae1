// Decoding of header records: from the header area the caller loaded or
// lent (obj_next_record), or from a window onto it for a caller that reads
// the area piece by piece (obj_decode_record). Both decode through one
// cursor that never passes the end of the bytes it was given.
#include <cstdint>

#include "objfile/reader.h"
#include "objfile/record_kinds.h"
#include "support/byte_order.h"

namespace {

// Decoding hands out this one record; callers copy what they keep.
header_record shared_record;

// Decoding fails as the rest of the reader does: the code in obj_errno.
void fail(int code) { obj_errno = code; }

// Reads fields from the header area without ever passing header_length.
struct record_cursor {
  const uint8_t* area;
  int32_t end;
  int32_t* position;
};

bool cursor_has(const record_cursor& c, int32_t count) { return c.end - *c.position >= count; }

bool take_u8(record_cursor& c, uint8_t* value) {
  if (!cursor_has(c, 1)) return false;
  *value = c.area[*c.position];
  *c.position += 1;
  return true;
}

// Copies up to `limit` bytes, stopping after a NUL; a text cut at the limit
// leaves the position on its next byte, where the next record is read. A text
// that meets the end of the area before its NUL is a cut-off record, also
// when that happens right at the limit.
bool take_text(record_cursor& c, char* field, int limit) {
  int copied = 0;
  while (copied < limit) {
    uint8_t byte = 0;
    if (!take_u8(c, &byte)) return false;
    field[copied++] = static_cast<char>(byte);
    if (byte == 0) return true;
  }
  field[copied] = '\0';
  return cursor_has(c, 1);
}

// The record's fields in the order its kind lists them.
bool decode_fields(record_cursor& c, const obj_record_kind* kind, header_record* r) {
  for (const obj_field& f : obj_record_fields(kind)) {
    if (f.width == 0) {
      if (!take_text(c, obj_field_text(r, f), f.limit)) return false;
      continue;
    }
    if (!cursor_has(c, f.width)) return false;
    obj_field_set(r, f, support_le_load(c.area + *c.position, f.width));
    *c.position += f.width;
  }
  return true;
}

enum class decoding {
  record,   // decoded into shared_record
  refused,  // a type without a kind, or a wrong fixed length (obj_errno)
  cut_off,  // the bytes end inside the record
};

// The record at the cursor's position into shared_record; *kind becomes its
// kind (null for a type without one).
decoding decode_record(record_cursor& c, const obj_record_kind** kind) {
  header_record* r = &shared_record;
  take_u8(c, &r->type);
  r->record_length = 0;
  *kind = obj_record_kind_of(r->type);
  if (!take_u8(c, &r->record_length)) return decoding::cut_off;
  if (!*kind) {
    fail(OBJ_BAD_RECORD_TYPE);
    return decoding::refused;
  }
  if ((*kind)->fixed_length != 0 && r->record_length != (*kind)->fixed_length) {
    fail(OBJ_BAD_RECORD_LENGTH);
    return decoding::refused;
  }
  return decode_fields(c, *kind, r) ? decoding::record : decoding::cut_off;
}

// A record cut off by the end of the area cannot be decoded. A lone type
// byte is refused as a type where it has no kind (the NUL left behind by an
// over-long last symbol reads as type 0), and as cut off where it has one.
void fail_cut_off(const obj_record_kind* kind) { fail(kind ? OBJ_BAD_RECORD_LENGTH : OBJ_BAD_RECORD_TYPE); }

}  // namespace

void obj_use_header(object_file* f, const uint8_t* area) {
  f->header_buffer = area;
  f->header_position = 0;
}

const header_record* obj_next_record(object_file* f) {
  if (!f->header_buffer) {
    fail(OBJ_NO_HEADER);
    return nullptr;
  }
  if (f->header_position >= f->header_length) return nullptr;

  record_cursor c{f->header_buffer, f->header_length, &f->header_position};
  const obj_record_kind* kind = nullptr;
  switch (decode_record(c, &kind)) {
    case decoding::record: return &shared_record;
    case decoding::refused: return nullptr;
    case decoding::cut_off: break;
  }
  // The rest of the area is part of the cut-off record: the decoding ends.
  f->header_position = f->header_length;
  fail_cut_off(kind);
  return nullptr;
}

obj_window_step obj_decode_record(const uint8_t* bytes, size_t size, bool area_ends, const header_record** record,
                                  size_t* taken) {
  *record = nullptr;
  *taken = 0;
  if (size == 0) return area_ends ? OBJ_WINDOW_END : OBJ_WINDOW_TOO_SHORT;
  // No record reaches further, so bytes beyond the lookahead decide nothing.
  if (size > OBJ_RECORD_LOOKAHEAD) {
    size = OBJ_RECORD_LOOKAHEAD;
    area_ends = false;
  }
  int32_t position = 0;
  record_cursor c{bytes, static_cast<int32_t>(size), &position};
  const obj_record_kind* kind = nullptr;
  switch (decode_record(c, &kind)) {
    case decoding::record:
      *record = &shared_record;
      *taken = static_cast<size_t>(position);
      return OBJ_WINDOW_RECORD;
    case decoding::refused: return OBJ_WINDOW_UNDECODABLE;
    case decoding::cut_off: break;
  }
  if (!area_ends) return OBJ_WINDOW_TOO_SHORT;
  fail_cut_off(kind);
  return OBJ_WINDOW_UNDECODABLE;
}

void obj_rewind_header(object_file* f) { f->header_position = 0; }
