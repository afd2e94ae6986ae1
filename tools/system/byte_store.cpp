// Bytes kept for later (byte_store.h). A piece is a header (count, kind,
// run value) and, for bytes, the bytes behind it. Pieces stay in memory
// while they are few, so that a small run needs no file; past that they go
// to a scratch file that only this process holds, so that any number of
// bytes costs a block of memory.
#include "system/byte_store.h"

#include <cerrno>
#include <cstring>

#include "system/platform.h"

namespace {

// Bytes of a bytes piece at most: the block gathered before it is stored.
constexpr size_t PIECE_BYTES = size_t{64} << 10;
// Shorter runs are stored as bytes: a piece of their own costs more.
constexpr uint64_t RUN_AT_LEAST = 64;
// Pieces held in memory at most; more go to a scratch file.
constexpr size_t IN_MEMORY_AT_MOST = size_t{1} << 20;
// Bytes read from the file at a time.
constexpr size_t FILE_BLOCK = size_t{16} << 10;

struct piece_header {
  uint64_t count;
  uint8_t is_run;
  uint8_t value;
};
constexpr size_t HEADER_SIZE = 10;

bool failed(byte_store* s, int error) {
  if (s->error == 0) s->error = error != 0 ? error : EIO;
  return false;
}

bool move_to_file(byte_store* s) {
  if (platform_status error = platform_scratch_file(&s->folder, &s->file)) return failed(s, error);
  if (std::fwrite(s->pieces.data(), 1, s->pieces.size(), s->file) != s->pieces.size()) return failed(s, errno);
  std::vector<uint8_t>().swap(s->pieces);
  return true;
}

bool put(byte_store* s, const void* data, size_t size) {
  if (s->error != 0) return false;
  if (!s->file && s->pieces.size() + size > IN_MEMORY_AT_MOST && !move_to_file(s)) return false;
  if (!s->file) {
    auto* bytes = static_cast<const uint8_t*>(data);
    s->pieces.insert(s->pieces.end(), bytes, bytes + size);
    return true;
  }
  return std::fwrite(data, 1, size, s->file) == size || failed(s, errno);
}

bool put_piece(byte_store* s, const piece_header& h, const uint8_t* bytes) {
  uint8_t header[HEADER_SIZE];
  std::memcpy(header, &h.count, 8);
  header[8] = h.is_run;
  header[9] = h.value;
  return put(s, header, sizeof header) && (h.is_run || put(s, bytes, static_cast<size_t>(h.count)));
}

// The bytes gathered so far, as one piece.
bool put_gathered(byte_store* s) {
  if (s->bytes.empty()) return s->error == 0;
  bool ok = put_piece(s, {s->bytes.size(), 0, 0}, s->bytes.data());
  s->bytes.clear();
  return ok;
}

// The next `size` bytes of the pieces in memory, in place. A caller takes
// no more than it stored, so this never runs past the end; were it to, it
// is a failed read, not a read past the block.
bool take_in_memory(byte_store* s, size_t size, const uint8_t** bytes) {
  if (size > s->pieces.size() - s->read_at) return failed(s, EIO);
  *bytes = s->pieces.data() + s->read_at;
  s->read_at += size;
  return true;
}

// The next `size` bytes of the stored pieces, from memory or the file.
bool take(byte_store* s, void* out, size_t size) {
  if (s->file) return std::fread(out, 1, size, s->file) == size || failed(s, std::ferror(s->file) ? errno : EIO);
  const uint8_t* bytes = nullptr;
  if (!take_in_memory(s, size, &bytes)) return false;
  std::memcpy(out, bytes, size);
  return true;
}

bool next_piece(byte_store* s) {
  uint8_t header[HEADER_SIZE];
  if (!take(s, header, sizeof header)) return false;
  std::memcpy(&s->piece_left, header, 8);
  s->piece_is_run = header[8] != 0;
  s->run_value = header[9];
  return true;
}

// count bytes of a bytes piece: in place in memory, or read from the file
// into the block (count is at most FILE_BLOCK then).
bool take_bytes(byte_store* s, size_t count, const uint8_t** bytes) {
  if (!s->file) return take_in_memory(s, count, bytes);
  s->block.resize(FILE_BLOCK);
  *bytes = s->block.data();
  return take(s, s->block.data(), count);
}

}  // namespace

byte_store::~byte_store() {
  if (file) std::fclose(file);
}

bool byte_store_bytes(byte_store* s, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    size_t room = PIECE_BYTES - s->bytes.size();
    size_t n = size < room ? size : room;
    s->bytes.insert(s->bytes.end(), bytes, bytes + n);
    s->size += n;
    bytes += n;
    size -= n;
    if (s->bytes.size() == PIECE_BYTES && !put_gathered(s)) return false;
  }
  return s->error == 0;
}

bool byte_store_run(byte_store* s, uint64_t count, uint8_t value) {
  if (count < RUN_AT_LEAST) {
    uint8_t run[RUN_AT_LEAST];
    std::memset(run, value, sizeof run);
    return byte_store_bytes(s, run, static_cast<size_t>(count));
  }
  s->size += count;
  return put_gathered(s) && put_piece(s, {count, 1, value}, nullptr);
}

bool byte_store_finish(byte_store* s) {
  if (!put_gathered(s)) return false;
  if (s->file && (std::fflush(s->file) != 0 || std::fseek(s->file, 0, SEEK_SET) != 0)) return failed(s, errno);
  s->read_at = 0;
  s->piece_left = 0;
  return true;
}

bool byte_store_take(byte_store* s, uint64_t most, byte_store_stretch* out) {
  if (s->piece_left == 0 && !next_piece(s)) return false;
  uint64_t count = most < s->piece_left ? most : s->piece_left;
  if (!s->piece_is_run && s->file && count > FILE_BLOCK) count = FILE_BLOCK;
  *out = {count, s->piece_is_run, s->run_value, nullptr};
  if (!out->is_run && !take_bytes(s, static_cast<size_t>(count), &out->bytes)) return false;
  s->piece_left -= count;
  return true;
}
