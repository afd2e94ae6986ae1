// The object read through one block (stretch.h).
#include "keldump/stretch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "objfile/reader.h"

namespace {

using byte_span = std::span<const uint8_t>;

// Bytes read from the stream at a time.
constexpr size_t BLOCK = 1 << 20;

// Up to `wanted` stored bytes into `to`, runs spelled out; fewer only where
// the store fails.
size_t take_stored(byte_store* store, uint8_t* to, size_t wanted) {
  size_t got = 0;
  byte_store_stretch taken;
  // The store may hand over less than asked for, so the loop goes on until the count is met or a
  // take fails.
  while (got < wanted && byte_store_take(store, wanted - got, &taken)) {
    auto count = static_cast<size_t>(taken.count);
    if (taken.is_run)
      std::memset(to + got, taken.value, count);
    else
      std::memcpy(to + got, taken.bytes, count);
    got += count;
  }
  return got;
}

}  // namespace

bool keldump_read_failed(FILE* stream) {
  // Without a stream error the file just ended, and a stale errno would give a wrong reason.
  if (!std::ferror(stream)) errno = 0;
  obj_errno = OBJ_READ_FAILED;
  return false;
}

bool keldump_stretch_start(keldump_stretch* s, int64_t offset) {
  s->block.resize(BLOCK);
  // A stretch with a store ignores the offset and never touches the stream.
  if (s->store != nullptr || std::fseek(s->stream, static_cast<long>(offset), SEEK_SET) == 0) return true;
  obj_errno = OBJ_READ_FAILED;
  return false;
}

bool keldump_stretch_fill(keldump_stretch* s, size_t want) {
  if (s->end - s->begin >= want || s->left == 0) return true;
  // Moving the untaken bytes to the front makes room behind them, and invalidates spans handed out
  // earlier. With begin 1000 and end 1024, 24 bytes move and the rest of the block is free.
  std::copy(s->block.begin() + static_cast<ptrdiff_t>(s->begin), s->block.begin() + static_cast<ptrdiff_t>(s->end),
            s->block.begin());
  s->end -= s->begin;
  s->begin = 0;
  size_t room = s->block.size() - s->end;
  // Fills all the free room, not just `want`, so that most later calls return at once.
  size_t wanted = s->left < room ? static_cast<size_t>(s->left) : room;
  size_t got = s->store != nullptr ? take_stored(s->store, s->block.data() + s->end, wanted)
                                   : std::fread(s->block.data() + s->end, 1, wanted, s->stream);
  s->end += got;
  s->left -= got;
  if (got == wanted) return true;
  if (s->store != nullptr) return false;
  // Here `left` was only an upper bound; setting it to 0 tells callers that nothing follows the
  // bytes in the block.
  if (s->to_end && !std::ferror(s->stream)) {
    s->left = 0;
    return true;
  }
  return keldump_read_failed(s->stream);
}

byte_span keldump_stretch_bytes(const keldump_stretch& s) {
  return byte_span(s.block).subspan(s.begin, s.end - s.begin);
}
