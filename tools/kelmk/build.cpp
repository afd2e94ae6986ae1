// The writing: the object from a description that the checking reading
// made. The file header is the header builder's (header_file_header) and the
// header records are the bytes the builder gathered (its blocks, walked in
// order), so every object kelmk makes also exercises the library's writer
// side; kelmk adds what the builder leaves to its caller (segments,
// terminator) and the deliberate faults a description asks for. The object
// goes out in order, once; only the header is ever held whole, and the
// segment contents and appended bytes come from the description's stores.
#include <cerrno>
#include <cstring>
#include <new>

#include "kelmk/kelmk.h"
#include "objfile/reader.h"
#include "objfile/record_kinds.h"
#include "support/byte_order.h"

namespace {

// Writes are gathered into blocks of this size.
constexpr size_t WRITE_BLOCK = size_t{256} << 10;
// Shorter runs of zeros are written: a hole costs system calls of its own.
constexpr uint64_t HOLE_AT_LEAST = uint64_t{64} << 10;

// The builder takes at most CHAIN_BLOCK_DATA bytes per piece.
int write_pieces(header_builder* h, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    size_t piece = size < CHAIN_BLOCK_DATA ? size : CHAIN_BLOCK_DATA;
    if (int rc = header_append(h, bytes, static_cast<int>(piece))) return rc;
    bytes += piece;
    size -= piece;
  }
  return 0;
}

// Whether the library's record structure can carry the text (records
// without one have an empty text): it holds a NUL-terminated text of
// limited size.
bool builder_carries_text(const kelmk_record& r) {
  const obj_field* text = obj_record_text_field(obj_record_kind_of(r.type));
  size_t limit = text ? text->limit : 0;
  return r.text.size() <= limit && r.text.find('\0') == std::string_view::npos;
}

// The record as the library's structure holds it, its text aside.
header_record record_fields(const kelmk_record& r) {
  header_record record = r.fields;
  record.type = r.type;
  record.record_length = static_cast<uint8_t>(r.record_length);
  return record;
}

// The bytes the builder would make, through the library's encoding, for the
// records it cannot take: valued_symbol, which it refuses, and texts longer
// than its fields.
int add_encoded(header_builder* h, const kelmk_record& r) {
  const obj_record_kind* kind = obj_record_kind_of(r.type);
  header_record record = record_fields(r);
  std::vector<uint8_t> bytes(obj_record_size(kind, r.text.size()));
  obj_record_encode(&record, kind, r.text, bytes.data());
  return write_pieces(h, bytes.data(), bytes.size());
}

// A raw record's prefix as given, or none for header_bytes, and its content.
int add_raw(header_builder* h, const kelmk_record& r) {
  if (r.prefix) {
    uint8_t prefix[2] = {r.type, static_cast<uint8_t>(r.record_length)};
    if (int rc = header_append(h, prefix, 2)) return rc;
  }
  return write_pieces(h, r.content.data(), r.content.size());
}

int add_through_builder(header_builder* h, const kelmk_record& r) {
  header_record record = record_fields(r);
  if (const obj_field* f = obj_record_text_field(obj_record_kind_of(r.type))) {
    char* text = obj_field_text(&record, *f);
    r.text.copy(text, r.text.size());
    text[r.text.size()] = '\0';
  }
  return header_add_record(h, &record);
}

bool flush_to(kelmk_writer* w, const uint8_t* bytes, size_t size) {
  if (size == 0) return true;
  if (w->memory) {
    w->memory->insert(w->memory->end(), bytes, bytes + size);
    return true;
  }
  if (w->file) {
    w->error = platform_output_write(w->file, bytes, size);
    return w->error == 0;
  }
  if (std::fwrite(bytes, 1, size, w->stream) == size) return true;
  w->error = errno != 0 ? errno : EIO;
  return false;
}

// The part of size bytes at the writer's position that lies before its end.
uint64_t before_end(const kelmk_writer* w, uint64_t size) {
  uint64_t room = w->end > w->position ? w->end - w->position : 0;
  return size < room ? size : room;
}

void file_header(const kelmk_description& d, uint8_t out[OBJ_FILE_HEADER_SIZE]) {
  header_file_header(d.header.get(), out);
  if (d.magic) std::memcpy(out, d.magic->data(), 6);
  if (d.object_length) support_le_store(out + OBJ_OBJECT_LENGTH_AT, *d.object_length, 4);
  if (d.header_length) support_le_store(out + OBJ_HEADER_LENGTH_AT, *d.header_length, 4);
}

bool write_header(const kelmk_description& d, kelmk_writer* w) {
  uint8_t header[OBJ_FILE_HEADER_SIZE];
  file_header(d, header);
  if (!kelmk_write_run(w, d.at, 0) || !kelmk_write_bytes(w, header, sizeof header)) return false;
  for (const chain_block* block = d.header->blocks; block; block = block->next)
    if (!kelmk_write_bytes(w, block->bytes, static_cast<size_t>(block->used))) return false;
  return true;
}

// The next `count` stored bytes into the writer; false on a failed read
// (s->error) or write (w->error).
bool copy_stored(byte_store* s, uint64_t count, kelmk_writer* w) {
  byte_store_stretch taken;
  for (; count > 0; count -= taken.count) {
    if (!byte_store_take(s, count, &taken)) return false;
    bool ok = taken.is_run ? kelmk_write_run(w, taken.count, taken.value)
                           : kelmk_write_bytes(w, taken.bytes, static_cast<size_t>(taken.count));
    if (!ok) return false;
  }
  return true;
}

bool write_segment(const kelmk_segment& s, byte_store* contents, kelmk_writer* w) {
  uint8_t header[OBJ_SEGMENT_HEADER_SIZE];
  support_le_store(header, s.type, 2);
  support_le_store(header + 2, s.number, 2);
  support_le_store(header + 4, s.reserved, 2);
  support_le_store(header + 6, s.length ? *s.length : static_cast<uint32_t>(s.bytes), 4);
  return kelmk_write_bytes(w, header, sizeof header) && copy_stored(contents, s.bytes, w);
}

bool write_all(kelmk_description* d, kelmk_writer* w) {
  w->end = d->file_size;
  w->buffer.reserve(WRITE_BLOCK);
  if (!write_header(*d, w)) return false;
  // The segments take their bytes from the one store in their order, as
  // the reading stored them.
  for (const kelmk_segment& s : d->segments)
    if (!write_segment(s, &d->contents, w)) return false;
  static const uint8_t no_terminator[OBJ_SEGMENT_HEADER_SIZE] = {};
  const uint8_t* terminator = d->terminator ? d->terminator->data() : no_terminator;
  return kelmk_write_bytes(w, terminator, OBJ_SEGMENT_HEADER_SIZE) && copy_stored(&d->appended, d->appended.size, w) &&
         kelmk_writer_flush(w);
}

// A store that failed names its scratch file's folder; a failed write is the
// writer's (w->error), for the caller to name.
void name_store_failure(const byte_store& s, kelmk_failure* failure) {
  *failure = kelmk_failure{0, std::strerror(s.error), s.folder};
}

}  // namespace

int kelmk_add_record(header_builder* h, const kelmk_record& r) {
  if (r.raw) return add_raw(h, r);
  if (!obj_record_kind_of(r.type)->built || !builder_carries_text(r)) return add_encoded(h, r);
  return add_through_builder(h, r);
}

bool kelmk_writer_flush(kelmk_writer* w) {
  bool ok = flush_to(w, w->buffer.data(), w->buffer.size());
  w->buffer.clear();
  return ok;
}

bool kelmk_write_bytes(kelmk_writer* w, const uint8_t* bytes, size_t size) {
  auto n = static_cast<size_t>(before_end(w, size));
  w->position += size;
  if (w->buffer.size() + n <= WRITE_BLOCK) {
    w->buffer.insert(w->buffer.end(), bytes, bytes + n);
    return true;
  }
  return kelmk_writer_flush(w) && flush_to(w, bytes, n);
}

bool kelmk_write_run(kelmk_writer* w, uint64_t count, uint8_t value) {
  uint64_t n = before_end(w, count);
  w->position += count;
  if (value == 0 && n >= HOLE_AT_LEAST && w->file) {
    if (!kelmk_writer_flush(w)) return false;
    if (platform_output_skip(w->file, n)) return true;
  }
  if (w->memory && w->buffer.empty()) {
    w->memory->insert(w->memory->end(), static_cast<size_t>(n), value);
    return true;
  }
  while (n > 0) {
    if (w->buffer.size() == WRITE_BLOCK && !kelmk_writer_flush(w)) return false;
    uint64_t room = WRITE_BLOCK - w->buffer.size();
    auto piece = static_cast<size_t>(n < room ? n : room);
    w->buffer.insert(w->buffer.end(), piece, value);
    n -= piece;
  }
  return true;
}

bool kelmk_write(kelmk_description* d, kelmk_writer* w, kelmk_failure* failure) {
  try {
    if (write_all(d, w)) return true;
  } catch (const std::bad_alloc&) {
    *failure = kelmk_failure{0, "out of memory", {}};
    return false;
  }
  if (d->contents.error != 0) name_store_failure(d->contents, failure);
  if (d->appended.error != 0) name_store_failure(d->appended, failure);
  return false;
}

bool kelmk_make(std::string_view description, std::vector<uint8_t>* object, kelmk_failure* failure) {
  kelmk_text text;
  kelmk_text_from_memory(&text, description);
  kelmk_description d;
  if (!kelmk_read(&text, &d, failure)) return false;
  object->clear();
  kelmk_writer w;
  w.memory = object;
  return kelmk_write(&d, &w, failure);
}
