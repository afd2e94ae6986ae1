// A stretch of the object read through one block, so that a stretch of any
// length (gigabytes of zeros included) costs the block alone: what keldump's
// dump, record walk and JSON read the object by.
//
//   std::vector<uint8_t> block;
//   keldump_stretch s{stream, block, length};
//   if (!keldump_stretch_start(&s, offset)) ... obj_errno tells why ...
//   while (keldump_stretch_fill(&s, want) && s.begin != s.end) {
//     ... keldump_stretch_bytes(s) ...; s.begin += taken;
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "system/byte_store.h"

// [begin, end) of the stretch read and not yet taken, `left` bytes still in
// the stream. A stretch that runs
// to the end of the file (to_end) ends where the stream does; any other that
// ends early is a failed read (obj_errno, errno 0 for the file's end). A
// stretch with a store is read from the store, from its start, instead of
// from the stream: bytes a pipe gave that no stream holds.
struct keldump_stretch {
  FILE* stream;
  std::vector<uint8_t>& block;
  uint64_t left;
  bool to_end = false;
  size_t begin = 0;
  size_t end = 0;
  byte_store* store = nullptr;
};

// Positions the stream at the stretch's start; false (obj_errno) when it
// cannot be.
bool keldump_stretch_start(keldump_stretch* s, int64_t offset);
// Makes at least `want` bytes available, or all that the stretch has left;
// false where the stream (obj_errno) or the store (its error) fails.
bool keldump_stretch_fill(keldump_stretch* s, size_t want);
std::span<const uint8_t> keldump_stretch_bytes(const keldump_stretch& s);

// Notes a read of the stream that failed or came up short (obj_errno, and
// errno 0 where the file simply ended); returns false.
bool keldump_read_failed(FILE* stream);
