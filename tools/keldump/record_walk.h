// The header records of an opened object, decoded one at a time from a
// stretch of the file, each from a window onto the area (obj_decode_record),
// as the reader decodes them, so that an area of any size costs the block it
// is read through; and what keldump needs to know of each (the bytes a typed
// kelmk line makes of it).
//
//   keldump_record_walk w{{f.stream, block, header_length}, f.header_offset, f.header_length};
//   if (!keldump_walk_start(&w)) ... obj_errno ...
//   for (;;) {
//     int32_t at = w.at;                       // the record's offset in the area
//     switch (keldump_walk_next(&w, &r, &taken)) { ... }
//   }
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldump/stretch.h"
#include "objfile/reader.h"
#include "objfile/record_kinds.h"

struct keldump_record_walk {
  keldump_stretch stretch;  // the rest of the header area
  int32_t offset;           // of the area in the file
  int32_t length;           // of the area
  int32_t at = 0;           // the next record's offset within the area
};

enum keldump_walk_step {
  KELDUMP_WALK_RECORD,       // *r decoded from the bytes *taken (valid until the next call)
  KELDUMP_WALK_END,          // the area is decoded whole
  KELDUMP_WALK_UNDECODABLE,  // the record at w->at cannot be decoded (obj_errno); the stretch starts there
  KELDUMP_WALK_READ_FAILED,  // the area cannot be read (obj_errno)
};

// Positions the stretch at the header area; false (obj_errno) when it cannot
// be.
bool keldump_walk_start(keldump_record_walk* w);
keldump_walk_step keldump_walk_next(keldump_record_walk* w, const header_record** r, std::span<const uint8_t>* taken);

// The bytes kelmk makes of the record as a typed line: prefix, numbers
// little-endian, the text with its NUL.
std::vector<uint8_t> keldump_typed_bytes(const header_record& r, const obj_record_kind* kind);
// Whether a typed line rebuilds the bytes the reader took; not so for a text
// cut at the reader's limit, which has no NUL in the file.
bool keldump_typed_line_rebuilds(const header_record& r, std::span<const uint8_t> taken);
