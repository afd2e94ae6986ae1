// KELMO v2 header builder and writer.
//
// Call order:
//   header_builder* h = header_new();
//   header_add_record(h, &rec);       // any mix of records ...
//   header_add_segment(h, length);    // ... and announced segments
//   header_write(out, h);             // file header + header records
//   // caller writes each announced segment header + contents, then the
//   // 10-byte terminator (type 0)
//   header_free(h);
//
// Record bytes accumulate in a chain of 4096-byte blocks; a piece never spans
// two blocks. record_length is written as the caller set it. The builder
// remembers its last block, so an append costs the same however long the
// header has grown (a million records would otherwise walk the chain a
// million times).
#pragma once

#include <cstdint>
#include <cstdio>

#include "objfile/format.h"

inline constexpr int CHAIN_BLOCK_DATA = 4088;

struct chain_block {
  int32_t used;
  uint8_t bytes[CHAIN_BLOCK_DATA];
  chain_block* next;
};

struct header_builder {
  chain_block* blocks;
  int32_t segment_count;
  int32_t segment_bytes;
  chain_block* last;  // the chain's last block, where the next piece goes
};

// Length codes of chain_write besides plain byte counts.
inline constexpr int CHAIN_LE16 = -2;
inline constexpr int CHAIN_LE32 = -4;

chain_block* chain_new_block();
// Appends at the end of the chain, walking to it from the block given; pass
// the last block to append in constant time. Returns 0, or OBJ_OUT_OF_MEMORY when a block cannot be had, or
// OBJ_BAD_FORMAT for a piece that can never fit a block.
int chain_write(chain_block* first, const void* source, int n);
int chain_length(const chain_block* first);
void chain_dump(const chain_block* first, FILE* out);
void chain_free(chain_block* first);

header_builder* header_new();
// Appends one piece (chain_write's lengths) to the builder's records.
int header_append(header_builder* h, const void* source, int n);
int header_add_record(header_builder* h, const header_record* r);
int header_add_segment(header_builder* h, int32_t length);
// The 14-byte file header that header_write puts first: magic, object length
// and header length for the builder's present state. For callers that
// assemble an object in memory rather than on a stream.
void header_file_header(const header_builder* h, uint8_t out[OBJ_FILE_HEADER_SIZE]);
int header_write(FILE* out, const header_builder* h);
void header_free(header_builder* h);
