// Building the object from a parsed description. The file header and the
// header records come from the library's header builder, so every object
// kelmk makes also exercises the library's writer; kelmk adds what the
// builder leaves to its caller (segments, terminator) and then applies the
// deliberate faults a description asks for.
#include <cstring>

#include "kelmk/kelmk.h"
#include "objfile/reader.h"
#include "objfile/writer.h"

namespace {

bool fail(kelmk_failure* failure, int line, std::string what) {
  failure->line = line;
  failure->what = std::move(what);
  return false;
}

void put_le(std::vector<uint8_t>* out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFFu));
}

void patch_le32(std::vector<uint8_t>* out, size_t position, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[position + static_cast<size_t>(i)] = static_cast<uint8_t>((value >> (8 * i)) & 0xFFu);
}

// The builder takes at most CHAIN_BLOCK_DATA bytes per piece.
int write_bytes(chain_block* chain, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    size_t piece = size < CHAIN_BLOCK_DATA ? size : CHAIN_BLOCK_DATA;
    if (int rc = chain_write(chain, bytes, static_cast<int>(piece))) return rc;
    bytes += piece;
    size -= piece;
  }
  return 0;
}

// Whether the library's record structure can carry the text (records
// without one have an empty text): it holds a NUL-terminated text of
// limited size.
bool builder_carries_text(const kelmk_record& r) {
  size_t limit = (r.type == OBJ_REC_LONG_NAME || r.type == OBJ_REC_LONG_NAME_ALT) ? OBJ_STRING_LIMIT : OBJ_SYMBOL_LIMIT;
  return r.text.size() <= limit && r.text.find('\0') == std::string::npos;
}

// The record's content in the same layout the builder uses: fields in order,
// little-endian, the text with its NUL. Used where the builder cannot take
// the record: valued_symbol, which it refuses, and texts longer than its
// fields.
std::vector<uint8_t> record_content(const kelmk_record& r) {
  std::vector<uint8_t> out;
  const header_record& f = r.fields;
  switch (r.type) {
    case OBJ_REC_NUMBERED_SYMBOL:
    case OBJ_REC_NUMBERED_SYMBOL_ALT:
      put_le(&out, f.attributes, 1);
      put_le(&out, f.number, 2);
      break;
    case OBJ_REC_EXPORT:
      put_le(&out, f.attributes, 1);
      put_le(&out, f.symbol_segment, 1);
      put_le(&out, static_cast<uint32_t>(f.symbol_offset), 4);
      break;
    case OBJ_REC_VALUED_SYMBOL:
      put_le(&out, f.number, 2);
      put_le(&out, static_cast<uint32_t>(f.value), 4);
      put_le(&out, f.second_number, 2);
      break;
    default:
      break;
  }
  out.insert(out.end(), r.text.begin(), r.text.end());
  out.push_back(0);
  return out;
}

int add_by_pieces(header_builder* h, const kelmk_record& r, const std::vector<uint8_t>& content) {
  if (r.prefix) {
    uint8_t prefix[2] = {r.type, static_cast<uint8_t>(*r.record_length)};
    if (int rc = chain_write(h->blocks, prefix, 2)) return rc;
  }
  return write_bytes(h->blocks, content.data(), content.size());
}

int add_through_builder(header_builder* h, const kelmk_record& r) {
  header_record record = r.fields;
  record.type = r.type;
  record.record_length = static_cast<uint8_t>(*r.record_length);
  char* text = (r.type == OBJ_REC_LONG_NAME || r.type == OBJ_REC_LONG_NAME_ALT) ? record.string : record.symbol;
  std::memcpy(text, r.text.c_str(), r.text.size() + 1);
  return header_add_record(h, &record);
}

int add_record(header_builder* h, const kelmk_record& r) {
  if (r.raw) return add_by_pieces(h, r, r.content);
  if (r.type == OBJ_REC_VALUED_SYMBOL || !builder_carries_text(r))
    return add_by_pieces(h, r, record_content(r));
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
  put_le(out, s.length ? *s.length : s.contents.size(), 4);
  out->insert(out->end(), s.contents.begin(), s.contents.end());
}

bool build_header(const kelmk_description& d, header_builder* h, std::vector<uint8_t>* out,
                  kelmk_failure* failure) {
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
