// Header record kinds: the one description of what each record type holds.
//
// The reader's decoder, the builder's checks and field writing, kelmk's parser
// and builder, keldump and the tests' printers all walk this table instead of
// knowing the layouts themselves; a new record type is one new row.
//
//   const obj_record_kind* kind = obj_record_kind_of(r->type);  // null: no such record
//   for (const obj_field& f : obj_record_fields(kind)) {
//     if (f.width != 0) ... obj_field_get(r, f) ...            // 1, 2 or 4 bytes
//     else ... obj_field_text(r, f) ...                         // NUL-terminated text
//   }
//   uint8_t bytes[OBJ_RECORD_MAX_SIZE];                         // the record as the file holds it
//   size_t size = obj_record_encode(r, kind, obj_record_text(r, kind), bytes);
//
// A record is its prefix (uint8 type, uint8 record_length) and then its fields
// in table order, each number little-endian, a text with its NUL: the one
// place that says so is obj_record_encode, which the writer, kelmk and
// keldump share. The reader takes at most `limit` bytes of a text from the
// file, NUL included.
//
// Type 0 (raw, writer input only) has no row: its content is bytes, not
// fields. Types 9 and 11 to 255 have none either: reader and writer refuse
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "objfile/format.h"

struct obj_field {
  const char* name;  // as kelmk and keldump write it
  uint8_t width;     // bytes in the file: 1, 2 or 4; 0 for a text
  uint8_t limit;     // text: bytes the reader takes, NUL included; 0 for a number
  uint16_t offset;   // where header_record keeps it
};

inline constexpr int OBJ_MAX_RECORD_FIELDS = 4;

struct obj_record_kind {
  uint8_t type;
  const char* name;
  uint8_t field_count;
  obj_field fields[OBJ_MAX_RECORD_FIELDS];
  uint8_t fixed_length;  // the only record_length the reader accepts; 0: any
  bool built;            // header_add_record writes it; false: decoded only
};

// The kind of a record type, or null for a type that has none.
const obj_record_kind* obj_record_kind_of(uint8_t type);
// The kind of that name, or null.
const obj_record_kind* obj_record_kind_named(std::string_view name);

// Inline, as are the field accessors below: the decoder calls them for every
// field of every record.
inline std::span<const obj_field> obj_record_fields(const obj_record_kind* kind) {
  return {kind->fields, kind->field_count};
}

// The kind's text field, or null when it has none.
const obj_field* obj_record_text_field(const obj_record_kind* kind);
// The record_length that belongs to a record of this kind whose text (if
// any) has text_size bytes before its NUL.
int obj_record_content_size(const obj_record_kind* kind, size_t text_size);

// A number field's value, zero-extended from its width; setting keeps the
// low `width` bytes of the value.
inline uint32_t obj_field_get(const header_record* r, const obj_field& f) {
  const auto* at = reinterpret_cast<const unsigned char*>(r) + f.offset;
  switch (f.width) {
    case 1: return *at;
    case 2: {
      uint16_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
    default: {
      uint32_t value;
      std::memcpy(&value, at, sizeof value);
      return value;
    }
  }
}

inline void obj_field_set(header_record* r, const obj_field& f, uint32_t value) {
  auto* at = reinterpret_cast<unsigned char*>(r) + f.offset;
  switch (f.width) {
    case 1: *at = static_cast<uint8_t>(value & 0xFFu); break;
    case 2: {
      auto narrow = static_cast<uint16_t>(value & 0xFFFFu);
      std::memcpy(at, &narrow, sizeof narrow);
      break;
    }
    default: std::memcpy(at, &value, sizeof value); break;
  }
}

// A text field's characters (limit + 1 bytes of storage).
const char* obj_field_text(const header_record* r, const obj_field& f);
char* obj_field_text(header_record* r, const obj_field& f);

// Whether a number field holds a signed value: the 32-bit fields are int32
// (offsets, values, sizes), the shorter ones unsigned (segments, widths,
// numbers, attributes). Whatever prints a field prints it so.
inline bool obj_field_is_signed(const obj_field& f) { return f.width == 4; }

// A number field's value as it prints: sign-extended from a signed field,
// zero-extended from the others.
inline int64_t obj_field_value(const header_record* r, const obj_field& f) {
  uint32_t value = obj_field_get(r, f);
  return obj_field_is_signed(f) ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
}

// The record's own text: its text field up to the NUL, or the field's whole
// storage where a caller filled it without one (never read past); empty for
// a kind without a text.
std::string_view obj_record_text(const header_record* r, const obj_record_kind* kind);

// Bytes of a record of this kind in the file, prefix included, whose text
// (if any) has text_size bytes before its NUL.
size_t obj_record_size(const obj_record_kind* kind, size_t text_size);

// The longest encoding of a record whose text is obj_record_text's.
inline constexpr size_t OBJ_RECORD_MAX_SIZE = 2 + 4 * OBJ_MAX_RECORD_FIELDS + OBJ_STRING_LIMIT + 2;

// The record as the file holds it: the prefix (r->type and r->record_length
// as r has them), then the kind's fields in table order, each number
// little-endian in its width, the text with its NUL. `text` stands for the
// kind's text field, so that a text longer than header_record holds, or one
// with NULs of its own, is written as given (obj_record_text gives the
// record's own). Writes obj_record_size(kind, text.size()) bytes at out and
// returns that count.
size_t obj_record_encode(const header_record* r, const obj_record_kind* kind, std::string_view text, uint8_t* out);
