// KELMO v2 object reader: open and table the segments, load areas into the
// caller's buffers. The header records are decoded in header_decoding.cpp.
#include "objfile/reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/byte_order.h"

const char obj_magic[7] = "KELMO2";
int obj_errno = 0;

namespace {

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

// The magic at the stream's position: 0, or why the open refuses the file.
int check_magic(FILE* stream) {
  // Zeroed, so a short file compares as whatever it delivered.
  char magic[7] = {};
  size_t magic_read = std::fread(magic, 1, 6, stream);
  (void)magic_read;
  if (std::strcmp(magic, obj_magic) == 0) return 0;
  return std::strcmp(magic, OBJ_OLD_MAGIC) == 0 ? OBJ_OLD_VERSION : OBJ_BAD_FORMAT;
}

// The two lengths behind the magic, where the header area starts, and
// where the object is expected to end (the whole value in *eof_offset).
// `start` is where the object starts in the stream. 0 or the failure's code.
int read_lengths(object_file* f, long start, int64_t* eof_offset) {
  FILE* stream = f->stream;
  uint32_t object_length = 0;
  uint32_t header_length = 0;
  if (!read_le32(stream, &object_length) || !read_le32(stream, &header_length)) return short_read(stream);
  f->header_length = static_cast<int32_t>(header_length);

  if (start < 0 || !stream_position(stream, &f->header_offset)) return OBJ_BAD_FORMAT;
  // Only the end-of-file warning uses it: the whole value is compared, and
  // the field keeps its low 32 bits.
  *eof_offset = int64_t{f->header_offset} + static_cast<int32_t>(object_length) - 4;
  f->eof_offset = static_cast<int32_t>(static_cast<uint32_t>(*eof_offset));
  return 0;
}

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

  int code = check_magic(stream);
  if (code != 0) return fail_open(f, code);
  int64_t eof_offset = 0;
  code = read_lengths(f, start, &eof_offset);
  if (code != 0) return fail_open(f, code);

  if (!skip_forward(stream, f->header_offset, f->header_length)) return fail_open(f, OBJ_BAD_FORMAT);
  code = read_segment_table(f);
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
