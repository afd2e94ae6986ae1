// KELMO v2 object reader: open and table the segments, load areas into the
// caller's buffers, decode header records from the loaded header area.
#include "objfile/reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "objfile/record_kinds.h"
#include "support/byte_order.h"

const char obj_magic[7] = "KELMO2";
int obj_errno = 0;

namespace {

// Decoding hands out this one record; callers copy what they keep.
header_record shared_record;

const char* const error_messages[] = {
    "no error occurred",
    "could not open file",
    "invalid file format",
    "error reading file",
    "unknown error",
    "header not read",
    "out of memory",
    "KELMO v1 not supported",
    "unknown extended header record",
    "header record of known type but unknown length",
    "no such segment",
};
constexpr int error_message_count = sizeof error_messages / sizeof error_messages[0];

int fail(int code) {
  obj_errno = code;
  return code;
}

// Every open failure closes the stream, whoever opened it. The close must
// not change the system error that the report will show.
int fail_open(object_file* f, int code) {
  int saved_errno = errno;
  std::fclose(f->stream);
  errno = saved_errno;
  return fail(code);
}

// A read that came up short at the end of the file sets no system error;
// clear any left by earlier calls, so that the report says the file ended
// instead of showing a stale or meaningless reason.
int short_read(FILE* stream) {
  if (!std::ferror(stream)) errno = 0;
  return OBJ_READ_FAILED;
}

bool fits_int32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// The object lives in int32 positions; a stream position beyond that (or a
// failed query) cannot be described by the table.
bool stream_position(FILE* stream, int32_t* position) {
  long here = std::ftell(stream);
  if (here < 0 || here > INT32_MAX) return false;
  *position = static_cast<int32_t>(here);
  return true;
}

bool read_le16(FILE* stream, uint16_t* value) {
  uint8_t bytes[2];
  if (std::fread(bytes, 1, sizeof bytes, stream) != sizeof bytes) return false;
  *value = support_le16_load(bytes);
  return true;
}

bool read_le32(FILE* stream, uint32_t* value) {
  uint8_t bytes[4];
  if (std::fread(bytes, 1, sizeof bytes, stream) != sizeof bytes) return false;
  *value = support_le32_load(bytes);
  return true;
}

// A negative length would move the stream backwards and could loop forever;
// an end beyond int32 could not be recorded. Both are malformed files.
bool skip_forward(FILE* stream, int32_t position, int32_t length) {
  if (length < 0 || !fits_int32(int64_t{position} + length)) return false;
  return std::fseek(stream, length, SEEK_CUR) == 0;
}

void ensure_little_endian_host() {
  uint32_t probe = obj_le32_to_host(0x01020304u);
  if (probe == 0x01020304u) return;
  std::fputs("*** this program requires a little endian machine\n", stderr);
  std::fprintf(stderr, "01020304h = %08xh\n", static_cast<unsigned>(probe));
  std::exit(3);
}

// Reads the segment headers up to the terminator into the table, skipping
// every content by positioning. Returns 0 or the failure code.
int read_segment_table(object_file* f) {
  uint16_t type = 0;
  if (!read_le16(f->stream, &type)) return short_read(f->stream);
  f->segment_count = 0;
  while (type != OBJ_SEG_NULL) {
    if (f->segment_count == OBJ_MAX_SEGMENTS) return OBJ_BAD_FORMAT;
    segment_entry* entry = &f->segments[f->segment_count];
    entry->type = type;
    uint32_t length = 0;
    if (!read_le16(f->stream, &entry->number) || !read_le16(f->stream, &entry->reserved) ||
        !read_le32(f->stream, &length))
      return short_read(f->stream);
    entry->length = static_cast<int32_t>(length);
    if (!stream_position(f->stream, &entry->offset)) return OBJ_BAD_FORMAT;
    if (!skip_forward(f->stream, entry->offset, entry->length)) return OBJ_BAD_FORMAT;
    f->segment_count += 1;
    if (!read_le16(f->stream, &type)) return short_read(f->stream);
  }
  return 0;
}

// Only warns: objects with a wrong object_length still load.
void check_end_position(const object_file* f, int64_t expected_end) {
  int32_t here = 0;
  if (!stream_position(f->stream, &here)) return;
  long actual_end = static_cast<long>(here) + 8;
  if (expected_end != actual_end)
    std::fprintf(stderr, "warning: eof_offset [%d] and actual eof offset [%ld] don't match\n", f->eof_offset,
                 actual_end);
}

// --- decoding from the caller's header buffer -------------------------------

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

const char* obj_error_message(int code) {
  if (code < 0 || code >= error_message_count) return error_messages[OBJ_OTHER_ERROR];
  return error_messages[code];
}

uint32_t obj_le32_to_host(uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  return support_le32_load(bytes);
}

uint16_t obj_le16_to_host(uint16_t value) {
  uint8_t bytes[2];
  std::memcpy(bytes, &value, sizeof bytes);
  return support_le16_load(bytes);
}

int obj_open(object_file* f, const char* name) {
  FILE* stream = std::fopen(name, "rb");
  if (!stream) return fail(OBJ_CANNOT_OPEN);
  return obj_open_stream(f, stream, nullptr, name);
}

int obj_open_stream(object_file* f, FILE* stream, int* refcount, const char* name) {
  ensure_little_endian_host();
  f->stream = stream;
  long start = std::ftell(stream);

  // Zeroed, so a short file compares as whatever it delivered.
  char magic[7] = {};
  size_t magic_read = std::fread(magic, 1, 6, stream);
  (void)magic_read;
  if (std::strcmp(magic, obj_magic) != 0)
    return fail_open(f, std::strcmp(magic, OBJ_OLD_MAGIC) == 0 ? OBJ_OLD_VERSION : OBJ_BAD_FORMAT);

  uint32_t object_length = 0;
  uint32_t header_length = 0;
  if (!read_le32(stream, &object_length) || !read_le32(stream, &header_length)) return fail_open(f, short_read(stream));
  f->header_length = static_cast<int32_t>(header_length);

  if (start < 0 || !stream_position(stream, &f->header_offset)) return fail_open(f, OBJ_BAD_FORMAT);
  // Only the end-of-file warning uses it: the whole value is compared, and
  // the field keeps its low 32 bits.
  int64_t eof_offset = int64_t{f->header_offset} + static_cast<int32_t>(object_length) - 4;
  f->eof_offset = static_cast<int32_t>(static_cast<uint32_t>(eof_offset));

  if (!skip_forward(stream, f->header_offset, f->header_length)) return fail_open(f, OBJ_BAD_FORMAT);
  int code = read_segment_table(f);
  if (code != 0) return fail_open(f, code);
  check_end_position(f, eof_offset);

  // Without the copy the object_file could not be closed safely later, so the
  // open fails like any other and closes the stream.
  char* name_copy = static_cast<char*>(std::malloc(std::strlen(name) + 1));
  if (!name_copy) return fail_open(f, OBJ_OUT_OF_MEMORY);
  std::strcpy(name_copy, name);

  std::fseek(stream, start, SEEK_SET);
  f->header_buffer = nullptr;
  f->header_position = 0;
  f->name = name_copy;
  f->refcount = refcount;
  if (refcount) *refcount += 1;
  return 0;
}

bool obj_could_open(const uint8_t* bytes, size_t size) {
  size_t magic_length = std::strlen(obj_magic);
  if (std::memcmp(bytes, obj_magic, size < magic_length ? size : magic_length) != 0) return false;
  if (size < OBJ_FILE_HEADER_SIZE) return true;
  // As the open skips the header area behind the file header.
  auto header_length = static_cast<int32_t>(support_le_load(bytes + OBJ_HEADER_LENGTH_AT, 4));
  return header_length >= 0 && fits_int32(int64_t{OBJ_FILE_HEADER_SIZE} + header_length);
}

int obj_close(object_file* f) {
  bool shared_still = false;
  if (f->refcount) {
    *f->refcount -= 1;
    shared_still = *f->refcount != 0;
  }
  if (!shared_still) {
    std::fclose(f->stream);
    f->stream = nullptr;
  }
  std::free(f->name);
  f->name = nullptr;
  return 0;
}

int obj_load_segment(object_file* f, int index, uint8_t* buffer) {
  int32_t start = 0;
  int32_t length = 0;
  if (index == -1) {
    obj_use_header(f, buffer);
    start = f->header_offset;
    length = f->header_length;
  } else {
    // Indices below -1 are treated like those past the table rather than
    // read outside it.
    if (index < 0 || index >= f->segment_count) return fail(OBJ_NO_SEGMENT);
    segment_entry* entry = &f->segments[index];
    entry->contents = buffer;
    start = entry->offset;
    length = entry->length;
  }
  if (std::fseek(f->stream, start, SEEK_SET) != 0) return fail(OBJ_OTHER_ERROR);
  if (length > 0 && std::fread(buffer, 1, static_cast<size_t>(length), f->stream) != static_cast<size_t>(length))
    return fail(short_read(f->stream));
  return 0;
}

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

int obj_find_segment(const object_file* f, int number) {
  for (int i = 0; i < f->segment_count; ++i)
    if (f->segments[i].number == number) return i;
  return -1;
}

const char* obj_segment_type_name(uint16_t type) {
  static const char* const named[] = {
      "NULL",           "text",           "data",           "object comment",
      "linked comment", "loader comment", "symbolic debug", "line number debug",
  };
  if (type < 8) return named[type];
  if (type < 32) return "reserved";
  if (type < 4096) return "reserved - Moscow";
  if (type < 32768) return "reserved - system dependant";
  if (type == OBJ_SEG_INVALID) return "invalid type code";
  return "reserved - other";
}

void obj_perror(const char* prefix, const char* name) {
  // The system text belongs to the call that failed, not to our own output.
  int saved_errno = errno;
  std::fprintf(stderr, "%s:%s: %s\n", prefix, name, obj_error_message(obj_errno));
  if (obj_errno == OBJ_CANNOT_OPEN || obj_errno == OBJ_READ_FAILED) {
    if (saved_errno == 0) {
      std::fprintf(stderr, "%s: unexpected end of file\n", prefix);
      return;
    }
    errno = saved_errno;
    std::perror(prefix);
  }
}
