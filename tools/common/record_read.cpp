// Reading Intel HEX and S-records back (record_read.h). A line is taken from
// a bounded block, decoded into its bytes and checked on its own (digits,
// count, checksum, type), then against what the lines before it set (the
// base of Intel HEX addresses, the S5/S6 count, the end record); a data
// record's bytes are then laid into the pieces.
#include "common/record_read.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <map>
#include <string_view>

#include "system/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The longest line read: a longest record (Intel HEX 521 characters,
// S-record 514) with room for blanks behind it. A longer line is no record,
// and is never held whole.
constexpr size_t LONGEST_LINE = 600;
// The bytes that a longest line's digits give.
constexpr size_t LONGEST_RECORD = LONGEST_LINE / 2;
// A stream is read in blocks of this size.
constexpr size_t READ_BLOCK = size_t{64} << 10;
// The first address that no record can give.
constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;

using ull = unsigned long long;

// --- lines -------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view without_trailing_blanks(std::string_view line) {
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

// The text's lines in order: from memory whole, or from a stream through a
// block, which then also takes what a pipe gives past the bytes its input
// holds (read_on).
struct line_reader {
  const char* text = nullptr;  // the text in memory, or the block
  size_t start = 0;            // of the next line in text
  size_t end = 0;              // of what text holds
  bool source_done = false;    // nothing comes behind end
  std::unique_ptr<FILE, record_file_closer> stream;
  platform_input* read_on = nullptr;
  std::unique_ptr<char[]> block;
  uint64_t number = 0;  // of the line last given
  platform_status error = 0;
};

enum line_status { LINE_GIVEN, LINE_TOO_LONG, LINE_END, LINE_FAILED };

int errno_or_eio() { return errno != 0 ? errno : EIO; }

// Moves what is left of the block to its front and reads behind it; false
// on a failed read (r->error).
bool refill(line_reader* r) {
  char* block = r->block.get();
  size_t left = r->end - r->start;
  std::memmove(block, block + r->start, left);
  r->start = 0;
  r->end = left;
  errno = 0;
  size_t got = std::fread(block + left, 1, READ_BLOCK - left, r->stream.get());
  if (got == 0 && std::ferror(r->stream.get())) {
    r->error = errno_or_eio();
    return false;
  }
  if (got == 0 && r->read_on != nullptr) {
    r->error = platform_input_read_on(r->read_on, block + left, READ_BLOCK - left, &got);
    if (r->error != 0) return false;
  }
  r->end += got;
  r->source_done = got == 0;
  return true;
}

// A line too long for any record, passed over to its end without being
// held: given as an empty line when it is only blanks, else as too long.
line_status skip_long_line(line_reader* r, std::string_view* line) {
  bool blank = true;
  ++r->number;
  for (;;) {
    const char* from = r->text + r->start;
    size_t held = r->end - r->start;
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', held));
    size_t length = newline != nullptr ? static_cast<size_t>(newline - from) : held;
    blank = blank && std::all_of(from, from + length, is_blank);
    r->start += newline != nullptr ? length + 1 : length;
    if (newline != nullptr || r->source_done) break;
    if (!refill(r)) return LINE_FAILED;
  }
  *line = {};
  return blank ? LINE_GIVEN : LINE_TOO_LONG;
}

// The next line, without its '\n'.
line_status line_next(line_reader* r, std::string_view* line) {
  for (;;) {
    const char* from = r->text + r->start;
    size_t held = r->end - r->start;
    const void* newline = std::memchr(from, '\n', std::min(held, LONGEST_LINE + 1));
    if (newline != nullptr) {
      size_t length = static_cast<size_t>(static_cast<const char*>(newline) - from);
      *line = {from, length};
      r->start += length + 1;
      ++r->number;
      return LINE_GIVEN;
    }
    if (held > LONGEST_LINE) return skip_long_line(r, line);
    if (r->source_done) {
      if (held == 0) return LINE_END;
      *line = {from, held};
      r->start = r->end;
      ++r->number;
      return LINE_GIVEN;
    }
    if (!refill(r)) return LINE_FAILED;
  }
}

// Where the text comes from, so that it can be read again from its start.
struct text_source {
  const char* text = nullptr;
  size_t size = 0;
  platform_input* input = nullptr;  // record_read's file: a new stream each time
};

// The source's lines from its start; read_on: also what a pipe gives past
// the bytes its input holds, which can be read only once. False when no
// stream could be had (r->error).
bool lines_from_start(const text_source& source, bool read_on, line_reader* r) {
  if (source.input == nullptr) {
    r->text = source.text;
    r->end = source.size;
    r->source_done = true;
    return true;
  }
  FILE* stream = nullptr;
  r->error = platform_input_stream(source.input, &stream);
  if (r->error != 0) return false;
  r->stream.reset(stream);
  r->block = std::make_unique<char[]>(READ_BLOCK);
  r->text = r->block.get();
  r->read_on = read_on ? source.input : nullptr;
  return true;
}

// --- records -----------------------------------------------------------------

// Why a line was refused, as its message says it after "FILE:LINE: ".
struct line_failure {
  char text[200] = {};
};

bool failed(line_failure* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool failed(line_failure* why, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(why->text, sizeof why->text, format, arguments);
  va_end(arguments);
  return false;
}

bool not_a_record(record_format format, line_failure* why) {
  return failed(why, "%s", format == RECORD_INTEL_HEX ? "not an Intel HEX record" : "not an S-record");
}

struct hex_values {
  int8_t value[256];
};
constexpr hex_values make_hex_values() {
  hex_values t{};
  for (int c = 0; c < 256; ++c) t.value[c] = -1;
  for (int d = 0; d < 10; ++d) t.value['0' + d] = static_cast<int8_t>(d);
  for (int d = 0; d < 6; ++d) {
    t.value['A' + d] = static_cast<int8_t>(10 + d);
    t.value['a' + d] = static_cast<int8_t>(10 + d);
  }
  return t;
}
constexpr hex_values HEX_VALUES = make_hex_values();

#if defined(__SSE2__)
// 16 bytes from 32 hex digits of either case at once; false where one is no
// hex digit. A digit's value is c - '0' where that is 0 to 9, else
// (c | 0x20) - 'a' + 10 where that is 10 to 15; each 16-bit lane then holds
// a pair, its first digit in the low byte. Every x86-64 processor has SSE2,
// and nearly every character of a large file passes here.
//
// The sum of its last `counted` bytes is added to *sum, from the register:
// read back from memory right after the store, the bytes would wait for it.
inline bool decode_16_pairs(const char* digits, uint8_t* bytes, unsigned counted, unsigned* sum) {
  auto values = [](__m128i c, int* valid) {
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i is_digit =
        _mm_and_si128(_mm_cmpgt_epi8(digit, _mm_set1_epi8(-1)), _mm_cmplt_epi8(digit, _mm_set1_epi8(10)));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i is_letter =
        _mm_and_si128(_mm_cmpgt_epi8(letter, _mm_set1_epi8(-1)), _mm_cmplt_epi8(letter, _mm_set1_epi8(6)));
    *valid &= _mm_movemask_epi8(_mm_or_si128(is_digit, is_letter));
    const __m128i value =
        _mm_or_si128(_mm_and_si128(is_digit, digit), _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // The pair's byte: its first digit's value times 16 plus its second's.
    const __m128i high = _mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4);
    return _mm_or_si128(high, _mm_srli_epi16(value, 8));
  };
  int valid = 0xFFFF;
  const __m128i first = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits)), &valid);
  const __m128i second = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 16)), &valid);
  const __m128i packed = _mm_packus_epi16(first, second);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), packed);
  // 16 - counted zeros, then counted ones.
  static constexpr uint8_t LAST_BYTES[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LAST_BYTES + counted));
  const __m128i halves = _mm_sad_epu8(_mm_and_si128(packed, keep), _mm_setzero_si128());
  *sum += static_cast<unsigned>(_mm_cvtsi128_si32(halves)) + static_cast<unsigned>(_mm_extract_epi16(halves, 4));
  return valid == 0xFFFF;
}
#endif

// The bytes that pairs of hex digits give, and their sum; false where a
// character is no hex digit or the last digit has no partner.
bool decode_pairs(std::string_view digits, uint8_t* bytes, size_t* count, unsigned* sum) {
  if (digits.size() % 2 != 0) return false;
  *sum = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // The last 32 digits too, where fewer are left: they overlap the ones
  // before, which come out the same (a record's line of 16 data bytes has
  // 42 digits: two steps, and no digit one at a time).
  if (digits.size() >= 32) {
    for (; i + 32 <= digits.size(); i += 32) {
      if (!decode_16_pairs(digits.data() + i, bytes + i / 2, 16, sum)) return false;
    }
    const auto left = static_cast<unsigned>((digits.size() - i) / 2);
    if (left != 0 && !decode_16_pairs(digits.data() + digits.size() - 32, bytes + digits.size() / 2 - 16, left, sum))
      return false;
    i = digits.size();
  }
#endif
  for (; i < digits.size(); i += 2) {
    int high = HEX_VALUES.value[static_cast<unsigned char>(digits[i])];
    int low = HEX_VALUES.value[static_cast<unsigned char>(digits[i + 1])];
    if (high < 0 || low < 0) return false;
    bytes[i / 2] = static_cast<uint8_t>(high << 4 | low);
    *sum += bytes[i / 2];
  }
  *count = digits.size() / 2;
  return true;
}

// A record line as its format writes it.
struct record_line {
  unsigned type = 0;     // Intel HEX: 0x00 to 0x05; S-record: the digit behind the S
  uint64_t address = 0;  // the address field
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

bool hex_parse(std::string_view line, uint8_t* bytes, record_line* r, line_failure* why) {
  size_t n = 0;
  // count, address (2), type, checksum
  unsigned sum = 0;
  if (line.empty() || line[0] != ':' || !decode_pairs(line.substr(1), bytes, &n, &sum) || n < 5)
    return not_a_record(RECORD_INTEL_HEX, why);
  auto held = static_cast<unsigned>(n - 5);
  if (bytes[0] != held) return failed(why, "the count 0x%02X does not match the record's %u bytes", bytes[0], held);
  auto should = static_cast<uint8_t>(0x100 - ((sum - bytes[n - 1]) & 0xFF));
  if (bytes[n - 1] != should) return failed(why, "bad checksum 0x%02X (should be 0x%02X)", bytes[n - 1], should);
  unsigned type = bytes[3];
  if (type > 0x05) return failed(why, "unknown record type %02X", type);
  // What each type other than data holds: nothing (end), a base (02, 04), a start address (03, 05).
  static constexpr unsigned TYPED_LENGTH[] = {0, 0, 2, 4, 2, 4};
  if (type != 0x00 && held != TYPED_LENGTH[type])
    return failed(why, "a type %02X record holds %u data bytes, not %u", type, TYPED_LENGTH[type], held);
  *r = {type, uint64_t{bytes[1]} << 8 | bytes[2], bytes + 4, held};
  return true;
}

// The address bytes of each S-record type (S4 is no type).
constexpr unsigned S_ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

bool s_parse(std::string_view line, uint8_t* bytes, record_line* r, line_failure* why) {
  size_t n = 0;
  unsigned sum = 0;
  // count, checksum
  if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9' ||
      !decode_pairs(line.substr(2), bytes, &n, &sum) || n < 2)
    return not_a_record(RECORD_S_RECORD, why);
  auto after_count = static_cast<unsigned>(n - 1);
  if (bytes[0] != after_count)
    return failed(why, "the count 0x%02X does not match the record's %u bytes", bytes[0], after_count);
  auto should = static_cast<uint8_t>(~(sum - bytes[n - 1]) & 0xFF);
  if (bytes[n - 1] != should) return failed(why, "bad checksum 0x%02X (should be 0x%02X)", bytes[n - 1], should);
  auto type = static_cast<unsigned>(line[1] - '0');
  if (type == 4) return failed(why, "unknown record type S4");
  unsigned address_bytes = S_ADDRESS_BYTES[type];
  if (n - 2 < address_bytes) return not_a_record(RECORD_S_RECORD, why);
  uint64_t address = 0;
  for (unsigned i = 1; i <= address_bytes; ++i) address = address << 8 | bytes[i];
  auto length = static_cast<uint32_t>(n - 2 - address_bytes);
  // A count (S5, S6) and a start address (S7 to S9) are their address field alone.
  if (type >= 5 && length != 0) return failed(why, "a type S%u record holds 0 data bytes, not %u", type, length);
  *r = {type, address, bytes + 1 + address_bytes, length};
  return true;
}

// What the lines before set for the lines after.
struct decode_state {
  uint64_t base = 0;          // Intel HEX: of the last 02 or 04 record
  uint64_t data_records = 0;  // S-records: the S1, S2 and S3 so far
  bool ended = false;         // the end record was read
  bool start_record = false;
};

// A data record's bytes at their address.
struct record_data {
  uint64_t address = 0;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

bool hex_apply(decode_state* s, const record_line& r, record_data* data, line_failure* why) {
  uint64_t value = r.length >= 2 ? uint64_t{r.data[0]} << 8 | r.data[1] : 0;
  switch (r.type) {
    case 0x00: {
      uint64_t address = s->base + r.address;
      // The offset does not wrap round to the window's start, as a reader
      // that adds it in 16 bits would have it: such a file was cut wrong.
      if (r.address + r.length > 0x10000 || address + r.length > FOUR_GIB)
        return failed(why, "the record's %u bytes from 0x%08llX run past the end of its 64 KiB window", r.length,
                      static_cast<ull>(address));
      *data = {address, r.data, r.length};
      return true;
    }
    case 0x01: s->ended = true; return true;
    case 0x02: s->base = value * 16; return true;
    case 0x04: s->base = value << 16; return true;
    default: s->start_record = true; return true;  // 03, 05
  }
}

bool s_apply(decode_state* s, const record_line& r, record_data* data, line_failure* why) {
  static constexpr uint64_t LAST_ADDRESS[4] = {0, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
  switch (r.type) {
    case 1:
    case 2:
    case 3:
      ++s->data_records;
      if (r.address + r.length > LAST_ADDRESS[r.type] + 1)
        return failed(why, "the record's %u bytes from 0x%08llX run past 0x%llX, the last address of an S%u record",
                      r.length, static_cast<ull>(r.address), static_cast<ull>(LAST_ADDRESS[r.type]), r.type);
      *data = {r.address, r.data, r.length};
      return true;
    case 5:
    case 6:
      if (r.address != s->data_records)
        return failed(why, "the S%u record counts %llu data records, but %llu stand before it", r.type,
                      static_cast<ull>(r.address), static_cast<ull>(s->data_records));
      return true;
    case 7:
    case 8:
    case 9:
      s->ended = true;
      s->start_record = s->start_record || r.address != 0;
      return true;
    default: return true;  // S0, a header
  }
}

// One line in its file's order; *data is its data record's bytes, or none.
bool decode_line(record_format format, decode_state* s, std::string_view line, uint8_t* bytes, record_data* data,
                 line_failure* why) {
  *data = {};
  line = without_trailing_blanks(line);
  if (line.empty()) return true;
  if (s->ended) return failed(why, "a record after the end record");
  record_line r;
  if (format == RECORD_INTEL_HEX) return hex_parse(line, bytes, &r, why) && hex_apply(s, r, data, why);
  return s_parse(line, bytes, &r, why) && s_apply(s, r, data, why);
}

// --- the store ---------------------------------------------------------------

int seek_to(FILE* file, uint64_t at, int whence) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(at), whence);
#else
  return fseeko(file, static_cast<off_t>(at), whence);
#endif
}

// 0, or the errno value of a failure of the scratch file.
int store_move_to_file(record_store* s) {
  FILE* file = nullptr;
  if (platform_status error = platform_scratch_file(&s->folder, &file)) return error;
  s->file.reset(file);
  errno = 0;
  if (!s->memory.empty() && std::fwrite(s->memory.data(), 1, s->memory.size(), file) != s->memory.size())
    return errno_or_eio();
  std::vector<uint8_t>().swap(s->memory);
  return 0;
}

// The pending bytes for the file written to it; 0, or the errno value.
int store_write_pending(record_store* s) {
  if (s->pending.empty()) return 0;
  errno = 0;
  // A stream that was read must be positioned before it is written.
  if (s->read_since_write && seek_to(s->file.get(), 0, SEEK_END) != 0) return errno_or_eio();
  s->read_since_write = false;
  if (std::fwrite(s->pending.data(), 1, s->pending.size(), s->file.get()) != s->pending.size()) return errno_or_eio();
  s->pending.clear();
  return 0;
}

// Bytes gathered for the file before they are written.
constexpr size_t STORE_PENDING_AT_MOST = size_t{64} << 10;

int store_append(record_store* s, const uint8_t* bytes, size_t n, uint64_t in_memory_at_most) {
  if (!s->file && s->size + n > in_memory_at_most) {
    if (int error = store_move_to_file(s)) return error;
  }
  if (!s->file) {
    s->memory.insert(s->memory.end(), bytes, bytes + n);
    s->size += n;
    return 0;
  }
  if (s->pending.size() + n > STORE_PENDING_AT_MOST) {
    if (int error = store_write_pending(s)) return error;
  }
  s->pending.insert(s->pending.end(), bytes, bytes + n);
  s->size += n;
  return 0;
}

int store_read(const record_store& s, uint64_t at, uint8_t* buffer, size_t n) {
  if (!s.file) {
    std::memcpy(buffer, s.memory.data() + at, n);
    return 0;
  }
  errno = 0;
  if (seek_to(s.file.get(), at, SEEK_SET) != 0) return errno_or_eio();
  if (std::fread(buffer, 1, n, s.file.get()) == n) return 0;
  return std::ferror(s.file.get()) ? errno_or_eio() : EIO;
}

bool store_failed(const char* program, const char* name, const record_store& s, int error) {
  std::fprintf(stderr, "%s: %s: cannot keep the decoded bytes in %s: %s\n", program, name, s.folder.c_str(),
               std::strerror(error));
  return false;
}

// --- the pieces --------------------------------------------------------------

struct stored_span {
  uint64_t length = 0;
  uint64_t stored_at = 0;
};
// By address: a file's records come in any order.
using piece_map = std::map<uint64_t, stored_span>;

// The first piece that holds address or lies behind it.
piece_map::iterator first_overlapping(piece_map& pieces, uint64_t address) {
  auto it = pieces.upper_bound(address);
  if (it != pieces.begin()) {
    auto before = std::prev(it);
    if (before->first + before->second.length > address) return before;
  }
  return it;
}

struct decoder {
  const char* program = nullptr;
  const char* name = nullptr;
  record_format format = RECORD_INTEL_HEX;
  bool replace = false;
  text_source source;
  record_file* out = nullptr;
  piece_map pieces;
  // The piece the last bytes were stored in, which the next record most
  // often continues; pieces.end() where none is known.
  piece_map::iterator last;
  decode_state state;
  uint8_t bytes[LONGEST_RECORD] = {};
};

bool refuse_line(const decoder& d, uint64_t line, const line_failure& why) {
  std::fprintf(stderr, "%s: %s:%llu: %s\n", d.program, d.name, static_cast<ull>(line), why.text);
  return false;
}

bool read_failed(const char* program, const char* name, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", program, name, std::strerror(error));
  return false;
}

// Stores bytes as a piece at address, which no piece holds any of: the
// piece that ends at address grows when its bytes end where these begin.
bool add_piece(decoder* d, uint64_t address, const uint8_t* bytes, uint64_t length) {
  record_store& store = d->out->store;
  uint64_t at = store.size;
  if (int error = store_append(&store, bytes, static_cast<size_t>(length), d->out->store_in_memory_at_most))
    return store_failed(d->program, d->name, store, error);
  auto next = d->pieces.lower_bound(address);
  if (next != d->pieces.begin()) {
    auto before = std::prev(next);
    stored_span& s = before->second;
    if (before->first + s.length == address && s.stored_at + s.length == at) {
      s.length += length;
      d->last = before;
      return true;
    }
  }
  d->last = d->pieces.emplace_hint(next, address, stored_span{length, at});
  return true;
}

// The first address where the record gives another byte than a piece holds.
struct difference {
  bool found = false;
  uint64_t address = 0;
  uint8_t given = 0;
  uint8_t before = 0;
};

bool find_difference(decoder* d, const record_data& r, difference* diff) {
  record_store& store = d->out->store;
  uint64_t end = r.address + r.length;
  uint8_t held[LONGEST_RECORD];
  for (auto it = first_overlapping(d->pieces, r.address); it != d->pieces.end() && it->first < end; ++it) {
    uint64_t from = std::max(r.address, it->first);
    uint64_t to = std::min(end, it->first + it->second.length);
    auto n = static_cast<size_t>(to - from);
    if (int error = store_write_pending(&store)) return store_failed(d->program, d->name, store, error);
    if (int error = store_read(store, it->second.stored_at + (from - it->first), held, n))
      return store_failed(d->program, d->name, store, error);
    store.read_since_write = true;
    const uint8_t* given = r.bytes + (from - r.address);
    auto [mine, theirs] = std::mismatch(given, given + n, held);
    if (mine != given + n) {
      *diff = {true, from + static_cast<uint64_t>(mine - given), *mine, *theirs};
      return true;
    }
  }
  return true;
}

// The record's addresses that no piece holds yet, each run of them stored
// as a piece; the pieces hold the same bytes as the record everywhere else.
bool add_gaps(decoder* d, const record_data& r) {
  struct gap {
    uint64_t from, to;
  };
  gap gaps[LONGEST_RECORD / 2 + 1];
  size_t count = 0;
  uint64_t end = r.address + r.length;
  uint64_t covered_to = r.address;
  for (auto it = first_overlapping(d->pieces, r.address); it != d->pieces.end() && it->first < end; ++it) {
    if (it->first > covered_to) gaps[count++] = {covered_to, it->first};
    covered_to = std::max(covered_to, it->first + it->second.length);
  }
  if (covered_to < end) gaps[count++] = {covered_to, end};
  for (size_t i = 0; i < count; ++i) {
    if (!add_piece(d, gaps[i].from, r.bytes + (gaps[i].from - r.address), gaps[i].to - gaps[i].from)) return false;
  }
  return true;
}

// Takes [from, to) out of the pieces: a piece inside goes, a piece across
// an end keeps what lies outside.
void cut_out(piece_map* pieces, uint64_t from, uint64_t to) {
  auto it = first_overlapping(*pieces, from);
  while (it != pieces->end() && it->first < to) {
    uint64_t start = it->first;
    stored_span s = it->second;
    uint64_t end = start + s.length;
    it = pieces->erase(it);
    if (start < from) pieces->emplace(start, stored_span{from - start, s.stored_at});
    if (end > to) pieces->emplace(to, stored_span{end - to, s.stored_at + (to - start)});
  }
}

// The last line before `line` whose record gave `address`, found by reading
// the text again from its start; 0 where it is not there to read (what a
// pipe gave past the bytes its input holds).
uint64_t earlier_line(const decoder& d, uint64_t line, uint64_t address) {
  line_reader r;
  if (!lines_from_start(d.source, false, &r)) return 0;
  decode_state state;
  uint8_t bytes[LONGEST_RECORD];
  uint64_t found = 0;
  std::string_view text;
  while (line_next(&r, &text) == LINE_GIVEN && r.number < line) {
    record_data data;
    line_failure why;
    if (!decode_line(d.format, &state, text, bytes, &data, &why)) break;
    if (data.length != 0 && data.address <= address && address - data.address < data.length) found = r.number;
  }
  return found;
}

bool refuse_overlap(const decoder& d, uint64_t line, const difference& diff) {
  char earlier[40] = "an earlier line";
  if (uint64_t found = earlier_line(d, line, diff.address))
    std::snprintf(earlier, sizeof earlier, "line %llu", static_cast<ull>(found));
  std::fprintf(stderr,
               "%s: %s:%llu: the record gives 0x%02X at 0x%08llX where %s gave 0x%02X (--overlap replace lets the "
               "later record win)\n",
               d.program, d.name, static_cast<ull>(line), diff.given, static_cast<ull>(diff.address), earlier,
               diff.before);
  return false;
}

// A record that continues the piece the last one grew, its bytes next in
// the store and no piece behind it in the way: nearly every record of a
// large file. False where it does not (nothing done then).
bool continue_last(decoder* d, const record_data& r, bool* stored) {
  if (d->last == d->pieces.end()) return false;
  stored_span& s = d->last->second;
  record_store& store = d->out->store;
  if (d->last->first + s.length != r.address || s.stored_at + s.length != store.size) return false;
  auto next = std::next(d->last);
  if (next != d->pieces.end() && next->first < r.address + r.length) return false;
  int error = store_append(&store, r.bytes, static_cast<size_t>(r.length), d->out->store_in_memory_at_most);
  *stored = error == 0 || store_failed(d->program, d->name, store, error);
  s.length += r.length;
  return true;
}

bool add_record(decoder* d, const record_data& r, uint64_t line) {
  if (bool stored = false; continue_last(d, r, &stored)) return stored;
  uint64_t end = r.address + r.length;
  auto first = first_overlapping(d->pieces, r.address);
  if (first == d->pieces.end() || first->first >= end) return add_piece(d, r.address, r.bytes, r.length);
  difference diff;
  if (!find_difference(d, r, &diff)) return false;
  if (!diff.found) return add_gaps(d, r);
  if (!d->replace) return refuse_overlap(*d, line, diff);
  cut_out(&d->pieces, r.address, end);
  d->last = d->pieces.end();
  return add_piece(d, r.address, r.bytes, r.length);
}

bool decode(decoder* d, line_reader* r) {
  for (;;) {
    std::string_view line;
    line_status status = line_next(r, &line);
    if (status == LINE_END) break;
    if (status == LINE_FAILED) return read_failed(d->program, d->name, r->error);
    line_failure why;
    record_data data;
    if (status == LINE_TOO_LONG) {
      if (d->state.ended)
        failed(&why, "a record after the end record");
      else
        not_a_record(d->format, &why);
      return refuse_line(*d, r->number, why);
    }
    if (!decode_line(d->format, &d->state, line, d->bytes, &data, &why)) return refuse_line(*d, r->number, why);
    if (data.length != 0 && !add_record(d, data, r->number)) return false;
  }
  if (d->state.ended) return true;
  std::fprintf(stderr, "%s: %s: ends without its end record (%s): cut short\n", d->program, d->name,
               d->format == RECORD_INTEL_HEX ? "01" : "S7, S8 or S9");
  return false;
}

// The pieces as the caller sees them, every stored byte written out.
bool finish(decoder* d) {
  record_file* out = d->out;
  record_store& store = out->store;
  if (store.file) {
    if (int error = store_write_pending(&store)) return store_failed(d->program, d->name, store, error);
  }
  errno = 0;
  if (store.file && std::fflush(store.file.get()) != 0) return store_failed(d->program, d->name, store, errno_or_eio());
  std::vector<uint8_t>().swap(store.pending);
  out->pieces.reserve(d->pieces.size());
  for (const auto& [address, s] : d->pieces) {
    out->pieces.push_back({address, s.length, s.stored_at});
    out->bytes += s.length;
  }
  out->start_record = d->state.start_record;
  return true;
}

bool read_source(const char* program, const char* name, const text_source& source, record_format format, bool replace,
                 record_file* out) {
  record_file_release(out);
  out->name = name;
  decoder d;
  d.program = program;
  d.name = name;
  d.format = format;
  d.replace = replace;
  d.source = source;
  d.out = out;
  d.last = d.pieces.end();
  line_reader r;
  bool ok = lines_from_start(source, true, &r) ? decode(&d, &r) && finish(&d) : read_failed(program, name, r.error);
  if (!ok) record_file_release(out);
  return ok;
}

struct input_closer {
  void operator()(platform_input* in) const { platform_input_close(in); }
};

}  // namespace

bool record_read(const char* program, const char* name, record_format format, bool replace, record_file* out) {
  platform_input* opened = nullptr;
  if (platform_status error = platform_input_open(name, &opened)) {
    record_file_release(out);
    return read_failed(program, name, error);
  }
  std::unique_ptr<platform_input, input_closer> in(opened);
  return read_source(program, name, {nullptr, 0, in.get()}, format, replace, out);
}

bool record_read_text(const char* program, const char* name, const char* text, size_t size, record_format format,
                      bool replace, record_file* out) {
  return read_source(program, name, {text, size, nullptr}, format, replace, out);
}

bool record_file_read(const char* program, const record_file& file, uint64_t at, uint8_t* buffer, size_t n) {
  if (n == 0) return true;
  if (at > file.store.size || n > file.store.size - at) {
    std::fprintf(stderr, "%s: %s: asked for %llu decoded bytes from %llu, but %llu are kept\n", program,
                 file.name.c_str(), static_cast<ull>(n), static_cast<ull>(at), static_cast<ull>(file.store.size));
    return false;
  }
  if (int error = store_read(file.store, at, buffer, n))
    return store_failed(program, file.name.c_str(), file.store, error);
  return true;
}

void record_file_release(record_file* file) {
  uint64_t in_memory_at_most = file->store_in_memory_at_most;
  *file = record_file{};
  file->store_in_memory_at_most = in_memory_at_most;
}
