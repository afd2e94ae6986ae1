// The bytes the checking reading keeps for the writing. A piece is a
// header (count, kind, run value) and, for bytes, the bytes behind it.
// Pieces stay in memory while they are few, so that a small description
// needs no file; past that they go to a scratch file that only this process
// holds, so that a description of any size costs a block of memory.
#include <cerrno>
#include <cstring>

#include "kelmk/kelmk.h"

namespace {

// Bytes of a bytes piece at most: the block gathered before it is stored.
constexpr size_t PIECE_BYTES = size_t{64} << 10;
// Shorter runs are stored as bytes: a piece of their own costs more.
constexpr uint64_t RUN_AT_LEAST = 64;
// Pieces held in memory at most; more go to a scratch file.
constexpr size_t IN_MEMORY_AT_MOST = size_t{1} << 20;

struct piece_header {
  uint64_t count;
  uint8_t is_run;
  uint8_t value;
};
constexpr size_t HEADER_SIZE = 10;

bool failed(kelmk_store* s, int error) {
  if (s->error == 0) s->error = error != 0 ? error : EIO;
  return false;
}

bool move_to_file(kelmk_store* s) {
  if (platform_status error = platform_scratch_file(&s->folder, &s->file)) return failed(s, error);
  if (std::fwrite(s->pieces.data(), 1, s->pieces.size(), s->file) != s->pieces.size()) return failed(s, errno);
  std::vector<uint8_t>().swap(s->pieces);
  return true;
}

bool put(kelmk_store* s, const void* data, size_t size) {
  if (s->error != 0) return false;
  if (!s->file && s->pieces.size() + size > IN_MEMORY_AT_MOST && !move_to_file(s)) return false;
  if (!s->file) {
    auto* bytes = static_cast<const uint8_t*>(data);
    s->pieces.insert(s->pieces.end(), bytes, bytes + size);
    return true;
  }
  return std::fwrite(data, 1, size, s->file) == size || failed(s, errno);
}

bool put_piece(kelmk_store* s, const piece_header& h, const uint8_t* bytes) {
  uint8_t header[HEADER_SIZE];
  std::memcpy(header, &h.count, 8);
  header[8] = h.is_run;
  header[9] = h.value;
  return put(s, header, sizeof header) && (h.is_run || put(s, bytes, static_cast<size_t>(h.count)));
}

// The bytes gathered so far, as one piece.
bool put_gathered(kelmk_store* s) {
  if (s->bytes.empty()) return s->error == 0;
  bool ok = put_piece(s, {s->bytes.size(), 0, 0}, s->bytes.data());
  s->bytes.clear();
  return ok;
}

// The next `size` bytes of the stored pieces, from memory or the file.
bool take(kelmk_store* s, void* out, size_t size) {
  if (s->file) return std::fread(out, 1, size, s->file) == size || failed(s, std::ferror(s->file) ? errno : EIO);
  // The writing takes what the reading counted, so this never runs past the
  // end; were it to, it is a failed read, not a read past the block.
  if (size > s->pieces.size() - s->read_at) return failed(s, EIO);
  std::memcpy(out, s->pieces.data() + s->read_at, size);
  s->read_at += size;
  return true;
}

bool next_piece(kelmk_store* s) {
  uint8_t header[HEADER_SIZE];
  if (!take(s, header, sizeof header)) return false;
  std::memcpy(&s->piece_left, header, 8);
  s->piece_is_run = header[8] != 0;
  s->run_value = header[9];
  return true;
}

bool copy_bytes(kelmk_store* s, uint64_t count, kelmk_writer* w) {
  if (!s->file) {
    if (count > s->pieces.size() - s->read_at) return failed(s, EIO);
    const uint8_t* bytes = s->pieces.data() + s->read_at;
    s->read_at += static_cast<size_t>(count);
    return kelmk_write_bytes(w, bytes, static_cast<size_t>(count));
  }
  uint8_t block[16 << 10];
  while (count > 0) {
    size_t n = count < sizeof block ? static_cast<size_t>(count) : sizeof block;
    if (!take(s, block, n) || !kelmk_write_bytes(w, block, n)) return false;
    count -= n;
  }
  return true;
}

}  // namespace

kelmk_store::~kelmk_store() {
  if (file) std::fclose(file);
}

bool kelmk_store_bytes(kelmk_store* s, const uint8_t* bytes, size_t size) {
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

bool kelmk_store_run(kelmk_store* s, uint64_t count, uint8_t value) {
  if (count < RUN_AT_LEAST) {
    uint8_t run[RUN_AT_LEAST];
    std::memset(run, value, sizeof run);
    return kelmk_store_bytes(s, run, static_cast<size_t>(count));
  }
  s->size += count;
  return put_gathered(s) && put_piece(s, {count, 1, value}, nullptr);
}

bool kelmk_store_finish(kelmk_store* s) {
  if (!put_gathered(s)) return false;
  if (s->file && (std::fflush(s->file) != 0 || std::fseek(s->file, 0, SEEK_SET) != 0)) return failed(s, errno);
  s->read_at = 0;
  s->piece_left = 0;
  return true;
}

bool kelmk_store_copy(kelmk_store* s, uint64_t count, kelmk_writer* w) {
  while (count > 0) {
    if (s->piece_left == 0 && !next_piece(s)) return false;
    uint64_t n = count < s->piece_left ? count : s->piece_left;
    bool ok = s->piece_is_run ? kelmk_write_run(w, n, s->run_value) : copy_bytes(s, n, w);
    if (!ok) return false;
    s->piece_left -= n;
    count -= n;
  }
  return true;
}
