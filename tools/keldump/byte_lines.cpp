// Byte lists read in blocks (byte_lines.h).
#include "keldump/byte_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "objfile/reader.h"
#include "support/ascii.h"

namespace {

using byte_span = std::span<const uint8_t>;

// Shorter runs of one byte value stay hex pairs; from this length on they
// are written as "zeros N" or "fill N B" on a line of their own.
constexpr size_t LONG_RUN = 32;

// How many bytes from `at` on repeat bytes[at], counted up to `limit`.
size_t run_length(byte_span bytes, size_t at, size_t limit) {
  size_t end = at;
  while (end < bytes.size() && end - at < limit && bytes[end] == bytes[at]) ++end;
  return end - at;
}

std::string run_item(uint8_t value, uint64_t count) {
  if (value == 0) return "zeros " + std::to_string(count);
  return "fill " + std::to_string(count) + " 0x" + keldump_hex_pair(value);
}

// Bytes read from the stream at a time.
constexpr size_t BLOCK = 1 << 20;
// What a line looks at beyond its first byte: up to KELDUMP_BYTES_PER_LINE hex
// pairs, each checked for a long run starting there.
constexpr size_t LOOKAHEAD = KELDUMP_BYTES_PER_LINE + LONG_RUN;

// Takes the run of `value` that starts the stretch, however long, adding
// its length to *count.
bool take_run(keldump_stretch* s, uint8_t value, uint64_t* count) {
  for (;;) {
    byte_span bytes = keldump_stretch_bytes(*s);
    size_t n = static_cast<size_t>(std::find_if(bytes.begin(), bytes.end(), [value](uint8_t b) { return b != value; }) -
                                   bytes.begin());
    s->begin += n;
    *count += n;
    if (n < bytes.size()) return true;
    if (!keldump_stretch_fill(s, 1)) return false;
    if (s->begin == s->end) return true;
  }
}

// The byte list items of the next line, and how many bytes they stand for:
// a long run alone, or up to KELDUMP_BYTES_PER_LINE hex pairs ending before a long
// run.
bool take_line_items(keldump_stretch* s, std::string* items, uint64_t* count) {
  byte_span bytes = keldump_stretch_bytes(*s);
  *count = 0;
  if (run_length(bytes, 0, LONG_RUN) == LONG_RUN) {
    uint8_t value = bytes[0];
    if (!take_run(s, value, count)) return false;
    *items = run_item(value, *count);
    return true;
  }
  size_t end = 1;
  while (end < bytes.size() && end < KELDUMP_BYTES_PER_LINE && run_length(bytes, end, LONG_RUN) < LONG_RUN) ++end;
  *items = keldump_hex_pairs(bytes.first(end));
  s->begin += end;
  *count = end;
  return true;
}

// Up to `wanted` stored bytes into `to`, runs spelled out; fewer only where
// the store fails.
size_t take_stored(byte_store* store, uint8_t* to, size_t wanted) {
  size_t got = 0;
  byte_store_stretch taken;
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

std::string keldump_hex_pair(uint8_t byte) { return {support_hex_digits[byte >> 4], support_hex_digits[byte & 0xF]}; }

std::string keldump_hex_pairs(byte_span bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += keldump_hex_pair(byte);
  }
  return text;
}

bool keldump_read_failed(FILE* stream) {
  if (!std::ferror(stream)) errno = 0;
  obj_errno = OBJ_READ_FAILED;
  return false;
}

bool keldump_stretch_start(keldump_stretch* s, int64_t offset) {
  s->block.resize(BLOCK);
  if (s->store != nullptr || std::fseek(s->stream, static_cast<long>(offset), SEEK_SET) == 0) return true;
  obj_errno = OBJ_READ_FAILED;
  return false;
}

bool keldump_stretch_fill(keldump_stretch* s, size_t want) {
  if (s->end - s->begin >= want || s->left == 0) return true;
  std::copy(s->block.begin() + static_cast<ptrdiff_t>(s->begin), s->block.begin() + static_cast<ptrdiff_t>(s->end),
            s->block.begin());
  s->end -= s->begin;
  s->begin = 0;
  size_t room = s->block.size() - s->end;
  size_t wanted = s->left < room ? static_cast<size_t>(s->left) : room;
  size_t got = s->store != nullptr ? take_stored(s->store, s->block.data() + s->end, wanted)
                                   : std::fread(s->block.data() + s->end, 1, wanted, s->stream);
  s->end += got;
  s->left -= got;
  if (got == wanted) return true;
  if (s->store != nullptr) return false;
  if (s->to_end && !std::ferror(s->stream)) {
    s->left = 0;
    return true;
  }
  return keldump_read_failed(s->stream);
}

byte_span keldump_stretch_bytes(const keldump_stretch& s) {
  return byte_span(s.block).subspan(s.begin, s.end - s.begin);
}

bool keldump_print_byte_lines(FILE* out, const char* lead, keldump_stretch* s, bool offsets) {
  uint64_t at = 0;
  for (;;) {
    if (!keldump_stretch_fill(s, LOOKAHEAD)) return false;
    if (s->begin == s->end) return true;
    uint64_t line_start = at;
    std::string items;
    uint64_t count = 0;
    if (!take_line_items(s, &items, &count)) return false;
    at += count;
    std::string line = lead + items;
    if (offsets) {
      line.resize(std::max(line.size() + 2, KELDUMP_COMMENT_COLUMN), ' ');
      char offset[32];
      std::snprintf(offset, sizeof offset, "# %04llx", static_cast<unsigned long long>(line_start));
      line += offset;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}
