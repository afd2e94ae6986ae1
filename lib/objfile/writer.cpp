#include "objfile/writer.h"

#include <cstdlib>
#include <cstring>

#include "objfile/reader.h"

namespace {

// Stores a failure where the whole library keeps it and hands it back.
int fail(int code) {
  obj_errno = code;
  return code;
}

// Size in bytes of the piece that a chain_write length stands for; 0 for an
// empty piece, -1 for a length outside the interface.
int piece_size(int n) {
  if (n >= 0) return n;
  if (n == CHAIN_LE16) return 2;
  if (n == CHAIN_LE32) return 4;
  return -1;
}

// The two value codes are encoded by shifting so the bytes come out
// little-endian whatever the host's byte order.
void encode_piece(uint8_t* target, const void* source, int n) {
  if (n == CHAIN_LE16) {
    uint16_t value;
    std::memcpy(&value, source, sizeof value);
    target[0] = static_cast<uint8_t>(value & 0xFFu);
    target[1] = static_cast<uint8_t>(value >> 8);
  } else if (n == CHAIN_LE32) {
    uint32_t value;
    std::memcpy(&value, source, sizeof value);
    for (int i = 0; i < 4; ++i) target[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFFu);
  } else {
    std::memcpy(target, source, static_cast<size_t>(n));
  }
}

chain_block* last_block(chain_block* block) {
  while (block->next) block = block->next;
  return block;
}

int write_byte(chain_block* chain, uint8_t value) { return chain_write(chain, &value, 1); }

int write_le16(chain_block* chain, uint16_t value) { return chain_write(chain, &value, CHAIN_LE16); }

int write_le32(chain_block* chain, int32_t value) { return chain_write(chain, &value, CHAIN_LE32); }

// A text goes out whole with its NUL. The copy bounds the read by the field,
// so a caller's text that lacks its NUL is ended at the field's end instead
// of being read past it.
int write_text(chain_block* chain, const char* text, size_t field_size) {
  char terminated[OBJ_STRING_LIMIT + 2];
  size_t length = strnlen(text, field_size);
  std::memcpy(terminated, text, length);
  terminated[length] = '\0';
  return chain_write(chain, terminated, static_cast<int>(length) + 1);
}

int write_relocation(chain_block* chain, const header_record* r) {
  if (int rc = write_byte(chain, r->patch_segment)) return rc;
  if (int rc = write_le32(chain, r->patch_offset)) return rc;
  if (int rc = write_byte(chain, r->patch_width)) return rc;
  return write_le16(chain, r->target_segment);
}

int write_numbered_symbol(chain_block* chain, const header_record* r) {
  if (int rc = write_byte(chain, r->attributes)) return rc;
  if (int rc = write_le16(chain, r->number)) return rc;
  return write_text(chain, r->symbol, sizeof r->symbol);
}

int write_export(chain_block* chain, const header_record* r) {
  if (int rc = write_byte(chain, r->attributes)) return rc;
  if (int rc = write_byte(chain, r->symbol_segment)) return rc;
  if (int rc = write_le32(chain, r->symbol_offset)) return rc;
  return write_text(chain, r->symbol, sizeof r->symbol);
}

int write_record_content(chain_block* chain, const header_record* r) {
  switch (r->type) {
    case OBJ_REC_RAW:
      return chain_write(chain, r->content, r->record_length);
    case OBJ_REC_RELOCATION:
    case OBJ_REC_SEGMENT_RELOCATION:
      return write_relocation(chain, r);
    case OBJ_REC_NUMBERED_SYMBOL:
    case OBJ_REC_NUMBERED_SYMBOL_ALT:
      return write_numbered_symbol(chain, r);
    case OBJ_REC_EXPORT:
      return write_export(chain, r);
    case OBJ_REC_LONG_NAME:
    case OBJ_REC_LONG_NAME_ALT:
      return write_text(chain, r->string, sizeof r->string);
    case OBJ_REC_BSS:
      return write_le32(chain, r->bss_size);
    default:
      return fail(OBJ_BAD_RECORD_TYPE);
  }
}

// The file's length fields are 32 bits; the sums are taken in 64 bits and
// brought back modulo 2^32, which is what the field holds.
int32_t to_field(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

chain_block* chain_new_block() {
  auto* block = static_cast<chain_block*>(std::malloc(sizeof(chain_block)));
  if (!block) return nullptr;
  block->used = 0;
  block->next = nullptr;
  return block;
}

int chain_write(chain_block* first, const void* source, int n) {
  int size = piece_size(n);
  if (size < 0 || size > CHAIN_BLOCK_DATA) return fail(OBJ_BAD_FORMAT);
  if (size == 0) return 0;
  chain_block* block = last_block(first);
  if (block->used + size > CHAIN_BLOCK_DATA) {
    chain_block* fresh = chain_new_block();
    if (!fresh) return fail(OBJ_OUT_OF_MEMORY);
    block->next = fresh;
    block = fresh;
  }
  encode_piece(block->bytes + block->used, source, n);
  block->used += size;
  return 0;
}

int chain_length(const chain_block* first) {
  int64_t total = 0;
  for (const chain_block* block = first; block; block = block->next) total += block->used;
  return to_field(total);
}

void chain_dump(const chain_block* first, FILE* out) {
  for (const chain_block* block = first; block; block = block->next)
    std::fwrite(block->bytes, 1, static_cast<size_t>(block->used), out);
}

void chain_free(chain_block* first) {
  while (first) {
    chain_block* next = first->next;
    std::free(first);
    first = next;
  }
}

header_builder* header_new() {
  auto* h = static_cast<header_builder*>(std::malloc(sizeof(header_builder)));
  chain_block* first = chain_new_block();
  if (!h || !first) {
    std::free(h);
    chain_free(first);
    fail(OBJ_OUT_OF_MEMORY);
    return nullptr;
  }
  h->blocks = first;
  h->segment_count = 0;
  h->segment_bytes = 0;
  return h;
}

int header_add_record(header_builder* h, const header_record* r) {
  if (int rc = write_byte(h->blocks, r->type)) return rc;
  if (int rc = write_byte(h->blocks, r->record_length)) return rc;
  // The prefix stays in the chain even for a refused type: a header written
  // afterwards shows the reader exactly what was asked for.
  if (r->type > OBJ_REC_LONG_NAME_ALT) return fail(OBJ_BAD_RECORD_TYPE);
  return write_record_content(h->blocks, r);
}

int header_add_segment(header_builder* h, int32_t length) {
  h->segment_count = to_field(int64_t{h->segment_count} + 1);
  h->segment_bytes = to_field(int64_t{h->segment_bytes} + length);
  return 0;
}

void header_file_header(const header_builder* h, uint8_t out[OBJ_FILE_HEADER_SIZE]) {
  int32_t header_length = chain_length(h->blocks);
  int32_t object_length = to_field(int64_t{header_length} + h->segment_bytes +
                                   int64_t{OBJ_SEGMENT_HEADER_SIZE} * h->segment_count +
                                   OBJ_FILE_HEADER_SIZE);
  uint32_t object_field = le32_to_host(static_cast<uint32_t>(object_length));
  uint32_t header_field = le32_to_host(static_cast<uint32_t>(header_length));
  std::memcpy(out, obj_magic, 6);
  std::memcpy(out + 6, &object_field, 4);
  std::memcpy(out + 10, &header_field, 4);
}

int header_write(FILE* out, const header_builder* h) {
  uint8_t file_header[OBJ_FILE_HEADER_SIZE];
  header_file_header(h, file_header);
  std::fwrite(file_header, 1, sizeof file_header, out);
  chain_dump(h->blocks, out);
  return 0;
}

void header_free(header_builder* h) {
  if (!h) return;
  chain_free(h->blocks);
  std::free(h);
}
