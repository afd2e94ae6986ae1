// Bytes a program keeps for itself until it knows what to do with them, in
// order, as pieces: bytes as they are, and runs of one value (a run of any
// length costs a piece). The pieces are held in memory until they outgrow a
// block, then in a scratch file of the process's own, which no other process
// can open: what is taken out is what was put in.
//
//   byte_store s;
//   byte_store_bytes(&s, bytes, n) && byte_store_run(&s, count, 0) && byte_store_finish(&s)
//   byte_store_stretch t;
//   while (... byte_store_take(&s, left, &t) ...) ... t.is_run ? t.value : t.bytes, t.count ...
//   on failure: s.error (an errno value), s.folder (the scratch file's)
//
// kelmk keeps the contents of the object it will write here, keldump the
// JSON document it prints only once it is complete, and the bytes a pipe
// gives behind the object until their count is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct byte_store {
  std::vector<uint8_t> bytes;   // bytes not yet made a piece
  std::vector<uint8_t> pieces;  // the pieces, while they fit in memory
  FILE* file = nullptr;         // the pieces, once they did not
  std::string folder;           // of the file, for messages
  uint64_t size = 0;            // bytes stored, runs counted in full
  int error = 0;                // errno value of a failed write or read
  size_t read_at = 0;           // of pieces, when read from memory
  uint64_t piece_left = 0;      // bytes of the current piece not yet taken
  bool piece_is_run = false;
  uint8_t run_value = 0;
  std::vector<uint8_t> block;  // bytes taken from the file

  byte_store() = default;
  byte_store(const byte_store&) = delete;
  byte_store& operator=(const byte_store&) = delete;
  ~byte_store();
};

bool byte_store_bytes(byte_store* s, const uint8_t* bytes, size_t size);
bool byte_store_run(byte_store* s, uint64_t count, uint8_t value);
// Ends the storing; what is stored can be taken out from the start.
bool byte_store_finish(byte_store* s);

// Stored bytes as they are taken out: count bytes of value, or count bytes
// at `bytes`, which stay valid until the next take.
struct byte_store_stretch {
  uint64_t count = 0;
  bool is_run = false;
  uint8_t value = 0;
  const uint8_t* bytes = nullptr;
};

// The next stored bytes, at most `most` (1 or more, and no more than are
// stored); false on a failed read (s->error).
bool byte_store_take(byte_store* s, uint64_t most, byte_store_stretch* out);
