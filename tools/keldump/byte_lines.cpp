// Byte lists read in blocks (byte_lines.h).
#include "keldump/byte_lines.h"

#include <algorithm>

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
