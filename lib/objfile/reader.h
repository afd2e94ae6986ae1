// KELMO v2 object reader.
//
// Call order:
//   object_file f;
//   if (obj_open(&f, "prog.o") != 0) { obj_perror("kelbin", "prog.o"); ... }
//   obj_load_segment(&f, -1, header_buf);      // header_length bytes
//   obj_load_segment(&f, 0, code_buf);         // segments[0].length bytes
//   obj_close(&f);                             // decoding may go on after this
//   while (const header_record* r = obj_next_record(&f)) { ... }
//   obj_rewind_header(&f);                     // to decode again
//
// Every failure stores its code in obj_errno and returns it (or returns no
// record). Nothing in the library ever resets obj_errno. Buffers handed to the
// reader stay the caller's. There is one header_record for the whole process:
// each obj_next_record call overwrites it.
//
// A failed open closes the stream (also a shared one) and leaves the counter
// alone; the object_file must then not be closed or used. Besides the wrong
// magic and a failed skip, the open refuses with OBJ_BAD_FORMAT more than 64
// segments, a negative header or segment length, and any position beyond
// int32; without memory for the name copy it fails with OBJ_OUT_OF_MEMORY.
// A record that runs past header_length (a text that meets the end of the
// area before its NUL included) gives OBJ_BAD_RECORD_LENGTH and ends the
// decoding: nothing beyond header_length is ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "objfile/format.h"

enum obj_error {
  OBJ_NO_ERROR = 0,
  OBJ_CANNOT_OPEN = 1,
  OBJ_BAD_FORMAT = 2,
  OBJ_READ_FAILED = 3,
  OBJ_OTHER_ERROR = 4,
  OBJ_NO_HEADER = 5,
  OBJ_OUT_OF_MEMORY = 6,
  OBJ_OLD_VERSION = 7,
  OBJ_BAD_RECORD_TYPE = 8,
  OBJ_BAD_RECORD_LENGTH = 9,
  OBJ_NO_SEGMENT = 10,
};

extern int obj_errno;

// Message for a code 0..10 ("unknown error" for anything else).
const char* obj_error_message(int code);

struct segment_entry {
  uint16_t type;
  uint16_t number;
  uint16_t reserved;
  int32_t length;
  int32_t offset;     // absolute stream position of the first content byte
  uint8_t* contents;  // set by obj_load_segment; not owned
};

struct object_file {
  FILE* stream;
  int32_t header_length;
  int32_t header_offset;         // absolute position of the first header record
  const uint8_t* header_buffer;  // not owned; decoding only reads it
  int32_t header_position;       // offset of the next record to decode
  segment_entry segments[OBJ_MAX_SEGMENTS];
  int32_t segment_count;
  int32_t eof_offset;  // expected absolute end of the object
  char* name;          // owned copy; released by obj_close
  int* refcount;       // shared-stream counter, or null
};

int obj_open(object_file* f, const char* name);
int obj_open_stream(object_file* f, FILE* stream, int* refcount, const char* name);
// Whether a file that begins with these bytes can still be opened: false
// once they decide that the open refuses it (a wrong magic, a header length
// that no file can have), so that whoever reads a stream can stop there.
bool obj_could_open(const uint8_t* bytes, size_t size);
int obj_close(object_file* f);
int obj_load_segment(object_file* f, int index, uint8_t* buffer);
// Decodes the header from an area the caller already has in memory (a
// mapped file): as obj_load_segment(f, -1, ...) would after reading it there.
void obj_use_header(object_file* f, const uint8_t* area);
const header_record* obj_next_record(object_file* f);

// How far obj_next_record looks from a record's start: every field of a
// record has its place in header_record, the prefix two bytes more, and a
// text cut at its limit one byte past the record, to tell whether the area
// ends there. Bytes further on never change what it decodes.
inline constexpr size_t OBJ_RECORD_LOOKAHEAD = sizeof(header_record) + 3;

// What obj_decode_record made of a window onto a header area.
enum obj_window_step {
  OBJ_WINDOW_RECORD,       // *record, decoded from the first *taken bytes of the window
  OBJ_WINDOW_END,          // the window is empty and the area ends there
  OBJ_WINDOW_UNDECODABLE,  // the record there cannot be decoded (obj_errno, as obj_next_record sets it)
  OBJ_WINDOW_TOO_SHORT,    // the window ends inside the record and the area does not: more bytes decide
};

// Decodes the record at the start of a window onto a header area, for a
// caller that reads the area piece by piece instead of holding it: `size`
// bytes at `bytes`, `area_ends` telling whether the area ends behind them.
// The record comes out as obj_next_record decodes it from the whole area; a
// window of OBJ_RECORD_LOOKAHEAD bytes, or one that reaches the area's end,
// is never too short. *record is the one shared header_record.
obj_window_step obj_decode_record(const uint8_t* bytes, size_t size, bool area_ends, const header_record** record,
                                  size_t* taken);
void obj_rewind_header(object_file* f);
int obj_find_segment(const object_file* f, int number);
const char* obj_segment_type_name(uint16_t type);
// "<prefix>:<name>: <message of obj_errno>", and for codes 1 and 3 a second
// line with the system's reason ("<prefix>: unexpected end of file" when the
// file simply ended).
void obj_perror(const char* prefix, const char* name);
uint32_t obj_le32_to_host(uint32_t value);
uint16_t obj_le16_to_host(uint16_t value);
