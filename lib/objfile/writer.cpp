#include "objfile/writer.h"

#include <cstdlib>
#include <cstring>

#include "objfile/reader.h"
#include "objfile/record_kinds.h"
#include "support/byte_order.h"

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
    support_le_store(target, value, 2);
  } else if (n == CHAIN_LE32) {
    uint32_t value;
    std::memcpy(&value, source, sizeof value);
    support_le_store(target, value, 4);
  } else {
    std::memcpy(target, source, static_cast<size_t>(n));
  }
}

chain_block* last_block(chain_block* block) {
  while (block->next) block = block->next;
  return block;
}

int write_byte(header_builder* h, uint8_t value) { return header_append(h, &value, 1); }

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
  h->last = first;
  return h;
}

int header_append(header_builder* h, const void* source, int n) {
  int rc = chain_write(h->last, source, n);
  // chain_write adds at most one block behind the one it was given.
  if (h->last->next) h->last = h->last->next;
  return rc;
}

int header_add_record(header_builder* h, const header_record* r) {
  const obj_record_kind* kind = obj_record_kind_of(r->type);
  if (kind && kind->built) {
    uint8_t bytes[OBJ_RECORD_MAX_SIZE];
    size_t size = obj_record_encode(r, kind, obj_record_text(r, kind), bytes);
    return header_append(h, bytes, static_cast<int>(size));
  }
  if (int rc = write_byte(h, r->type)) return rc;
  if (int rc = write_byte(h, r->record_length)) return rc;
  // The prefix stays in the chain even for a refused type: a header written
  // afterwards shows the reader exactly what was asked for.
  if (r->type == OBJ_REC_RAW) return header_append(h, r->content, r->record_length);
  return fail(OBJ_BAD_RECORD_TYPE);
}

int header_add_segment(header_builder* h, int32_t length) {
  h->segment_count = to_field(int64_t{h->segment_count} + 1);
  h->segment_bytes = to_field(int64_t{h->segment_bytes} + length);
  return 0;
}

void header_file_header(const header_builder* h, uint8_t out[OBJ_FILE_HEADER_SIZE]) {
  int32_t header_length = chain_length(h->blocks);
  uint32_t object_length =
      obj_object_length(static_cast<uint32_t>(header_length), static_cast<uint32_t>(h->segment_bytes),
                        static_cast<uint32_t>(h->segment_count));
  uint32_t object_field = obj_le32_to_host(object_length);
  uint32_t header_field = obj_le32_to_host(static_cast<uint32_t>(header_length));
  std::memcpy(out, obj_magic, 6);
  std::memcpy(out + OBJ_OBJECT_LENGTH_AT, &object_field, 4);
  std::memcpy(out + OBJ_HEADER_LENGTH_AT, &header_field, 4);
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
