// Building the object from a parsed description. The file header and the
// header records come from the library's header builder, so every object
// kelmk makes also exercises the library's writer; kelmk adds what the
// builder leaves to its caller (segments, terminator) and then applies the
// deliberate faults a description asks for.
#include <cstring>

#include "kelmk/kelmk.h"
#include "objfile/reader.h"
#include "objfile/record_kinds.h"
#include "objfile/writer.h"
#include "support/byte_order.h"

namespace {

bool fail(kelmk_failure* failure, int line, std::string what) {
  failure->line = line;
  failure->what = std::move(what);
  return false;
}

void put_le(std::vector<uint8_t>* out, uint32_t value, int size) {
  out->resize(out->size() + static_cast<size_t>(size));
  le_store(out->data() + out->size() - static_cast<size_t>(size), value, size);
}

void patch_le32(std::vector<uint8_t>* out, size_t position, uint32_t value) {
  le_store(out->data() + position, value, 4);
}

// The builder takes at most CHAIN_BLOCK_DATA bytes per piece.
int write_bytes(header_builder* h, const uint8_t* bytes, size_t size) {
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
  return r.text.size() <= limit && r.text.find('\0') == std::string::npos;
}

// The record's content in the same layout the builder uses: fields in order,
// little-endian, the text with its NUL. Used where the builder cannot take
// the record: valued_symbol, which it refuses, and texts longer than its
// fields.
std::vector<uint8_t> record_content(const kelmk_record& r) {
  std::vector<uint8_t> out;
  for (const obj_field& f : obj_record_fields(obj_record_kind_of(r.type))) {
    if (f.width != 0) {
      put_le(&out, obj_field_get(&r.fields, f), f.width);
    } else {
      out.insert(out.end(), r.text.begin(), r.text.end());
      out.push_back(0);
    }
  }
  return out;
}

int add_by_pieces(header_builder* h, const kelmk_record& r, const std::vector<uint8_t>& content) {
  if (r.prefix) {
    uint8_t prefix[2] = {r.type, static_cast<uint8_t>(*r.record_length)};
    if (int rc = header_append(h, prefix, 2)) return rc;
  }
  return write_bytes(h, content.data(), content.size());
}

int add_through_builder(header_builder* h, const kelmk_record& r) {
  header_record record = r.fields;
  record.type = r.type;
  record.record_length = static_cast<uint8_t>(*r.record_length);
  if (const obj_field* f = obj_record_text_field(obj_record_kind_of(r.type)))
    std::memcpy(obj_field_text(&record, *f), r.text.c_str(), r.text.size() + 1);
  return header_add_record(h, &record);
}

int add_record(header_builder* h, const kelmk_record& r) {
  if (r.raw) return add_by_pieces(h, r, r.content);
  if (!obj_record_kind_of(r.type)->built || !builder_carries_text(r)) return add_by_pieces(h, r, record_content(r));
  return add_through_builder(h, r);
}

// File header and header records, the bytes header_write puts out, gathered
// in memory: no in-memory stream is available on every system.
void write_header(const header_builder* h, std::vector<uint8_t>* out) {
  uint8_t file_header[OBJ_FILE_HEADER_SIZE];
  header_file_header(h, file_header);
  out->insert(out->end(), file_header, file_header + OBJ_FILE_HEADER_SIZE);
  for (const chain_block* block = h->blocks; block; block = block->next)
    out->insert(out->end(), block->bytes, block->bytes + block->used);
}

void write_segment(const kelmk_segment& s, std::vector<uint8_t>* out) {
  put_le(out, s.type, 2);
  put_le(out, s.number, 2);
  put_le(out, s.reserved, 2);
  put_le(out, s.length ? *s.length : static_cast<uint32_t>(s.contents.size()), 4);
  out->insert(out->end(), s.contents.begin(), s.contents.end());
}

bool build_header(const kelmk_description& d, header_builder* h, std::vector<uint8_t>* out, kelmk_failure* failure) {
  for (const kelmk_record& r : d.records)
    if (add_record(h, r) != 0) return fail(failure, r.line, "cannot add the " + r.keyword + " record: out of memory");
  // The announced length is what is actually written, so that a wrong
  // length= fakes only the segment's own field.
  for (const kelmk_segment& s : d.segments) header_add_segment(h, static_cast<int32_t>(s.contents.size()));
  write_header(h, out);
  return true;
}

void apply_overrides(const kelmk_description& d, size_t object_start, std::vector<uint8_t>* out) {
  if (d.magic) std::memcpy(out->data() + object_start, d.magic->data(), 6);
  if (d.object_length) patch_le32(out, object_start + 6, *d.object_length);
  if (d.header_length) patch_le32(out, object_start + 10, *d.header_length);
}

}  // namespace

bool kelmk_build(const kelmk_description& d, std::vector<uint8_t>* object, kelmk_failure* failure) {
  object->assign(d.at, 0);
  header_builder* h = header_new();
  if (!h) return fail(failure, 0, "out of memory");
  bool ok = build_header(d, h, object, failure);
  header_free(h);
  if (!ok) return false;
  apply_overrides(d, d.at, object);
  for (const kelmk_segment& s : d.segments) write_segment(s, object);
  if (d.terminator)
    object->insert(object->end(), d.terminator->begin(), d.terminator->end());
  else
    object->insert(object->end(), OBJ_SEGMENT_HEADER_SIZE, 0);
  object->insert(object->end(), d.append.begin(), d.append.end());
  if (d.truncate) {
    if (*d.truncate > object->size())
      return fail(failure, d.truncate_line,
                  "truncate " + std::to_string(*d.truncate) + " is past the end of the " +
                      std::to_string(object->size()) + "-byte file");
    object->resize(static_cast<size_t>(*d.truncate));
  }
  return true;
}
