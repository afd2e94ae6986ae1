#include "kelhex/hex_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/output.h"
#include "common/segment_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint64_t WINDOW = 0x10000;
constexpr char DIGITS[] = "0123456789ABCDEF";

// The two upper-case digits of every byte value, built at compile time so
// the program has no start-up work for it.
struct digit_pairs {
  char pair[256][2];
};
constexpr digit_pairs make_digit_pairs() {
  digit_pairs t{};
  for (int b = 0; b < 256; ++b) {
    t.pair[b][0] = DIGITS[b >> 4];
    t.pair[b][1] = DIGITS[b & 0xF];
  }
  return t;
}
constexpr digit_pairs PAIRS = make_digit_pairs();

// Records collect here and go out in writes of this size: large enough that
// the writes cost little, small enough that its page faults cost little on a
// 1 MiB image. Static, so that a run never fails for want of it, and its
// pages are touched only as far as records fill it. So is the block that
// image bytes still in the input file are read into.
constexpr size_t BUFFER_SIZE = 256 * 1024;
char record_buffer[BUFFER_SIZE];
uint8_t image_block[64 * 1024];

// ':10', address, '00', 16 bytes, checksum, line end.
constexpr size_t FULL_RECORD = 1 + 2 + 4 + 2 + 2 * 16 + 2 + 1;
// ':', count, address, type, checksum, line end: a record less its bytes.
constexpr uint64_t RECORD_FRAME = 1 + 2 + 4 + 2 + 2 + 1;

enum : uint8_t { REC_DATA = 0, REC_EOF = 1, REC_SEGMENT = 2, REC_START = 3, REC_LINEAR = 4 };

// --- where records go: the 64 KiB rule ---------------------------------------

// A record's 16-bit address counts within an address window of 64 KiB that
// an extended address record opens. Windows k = 0, 1, ... of image offsets
// take the segment value V + 0x1000 * k while that fits 16 bits; from then on
// the windows are those of the linear address V * 16 + offset. No record
// crosses the end of its window.
struct hex_cursor {
  uint32_t segment_value = 0;    // V, the first record's value
  uint64_t offset = 0;           // image offset of the next byte
  uint64_t window_end = WINDOW;  // the first window opens with the first record
};

bool in_linear_window(uint32_t segment_value, uint64_t offset) {
  return segment_value + 0x1000 * (offset / WINDOW) > 0xFFFF;
}

uint16_t record_address(uint32_t segment_value, uint64_t offset) {
  uint64_t address = in_linear_window(segment_value, offset) ? uint64_t{segment_value} * 16 + offset : offset;
  return static_cast<uint16_t>(address % WINDOW);
}

// Opens the window that holds the cursor's offset through sink's address
// records and notes where it ends. The first window of linear addresses is
// preceded by a segment record of 0, which clears the segment.
template <typename Sink>
void open_window(hex_cursor* c, Sink* sink) {
  uint64_t k = c->offset / WINDOW;
  if (!in_linear_window(c->segment_value, c->offset)) {
    sink->address_record(REC_SEGMENT, static_cast<uint16_t>(c->segment_value + 0x1000 * k));
    c->window_end = (k + 1) * WINDOW;
    return;
  }
  if (c->offset == k * WINDOW && !in_linear_window(c->segment_value, c->offset - WINDOW))
    sink->address_record(REC_SEGMENT, 0);
  uint64_t base = uint64_t{c->segment_value} * 16;
  uint64_t address = base + c->offset;
  sink->address_record(REC_LINEAR, static_cast<uint16_t>(address >> 16));
  c->window_end = (address / WINDOW + 1) * WINDOW - base;
}

// A piece of the image (code, gap, data, or a block of one) as data records:
// 16 bytes each from the piece's first byte, cut where a window ends. The
// sink gets runs that stay in one window: whole records where they start on
// the piece's grid, else one record up to the next grid line.
template <typename Sink>
void walk_piece(hex_cursor* c, const uint8_t* bytes, uint64_t length, Sink* sink) {
  for (uint64_t done = 0; done < length;) {
    if (c->offset == c->window_end) open_window(c, sink);
    uint64_t room = std::min(length - done, c->window_end - c->offset);
    uint64_t n = done % 16 == 0 && room >= 16 ? room / 16 * 16 : std::min(room, 16 - done % 16);
    sink->data_records(record_address(c->segment_value, c->offset), bytes != nullptr ? bytes + done : nullptr, n);
    c->offset += n;
    done += n;
  }
}

// --- the size, before anything is written -----------------------------------

struct size_sink {
  uint64_t size = 0;
  void address_record(uint8_t, uint16_t) { size += RECORD_FRAME + 4; }
  void data_records(uint16_t, const uint8_t*, uint64_t n) { size += (n + 15) / 16 * RECORD_FRAME + 2 * n; }
};

// --- the text ------------------------------------------------------------------

struct hex_stream {
  output_file* out = nullptr;
  bool failed = false;  // a write went short
  size_t used = 0;      // characters of record_buffer filled
  hex_cursor cursor;

  void flush() {
    if (used != 0 && !failed && !output_write(out, record_buffer, used)) failed = true;
    used = 0;
  }

  // One whole record: ':', count, address, type, bytes, checksum, line end.
  void record(uint16_t address, uint8_t type, const uint8_t* bytes, int count) {
    constexpr size_t LONGEST = 1 + 2 + 4 + 2 + 2 * 255 + 2 + 1;
    if (BUFFER_SIZE - used < LONGEST) flush();
    char* p = record_buffer + used;
    uint8_t sum = 0;
    auto put = [&](uint8_t byte) {
      *p++ = DIGITS[byte >> 4];
      *p++ = DIGITS[byte & 0xF];
      sum = static_cast<uint8_t>(sum + byte);
    };
    *p++ = ':';
    put(static_cast<uint8_t>(count));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address & 0xFF));
    put(type);
    for (int i = 0; i < count; ++i) put(bytes[i]);
    put(static_cast<uint8_t>(-sum));
    *p++ = '\n';
    used = static_cast<size_t>(p - record_buffer);
  }

  void address_record(uint8_t type, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    record(0, type, bytes, 2);
  }

  void data_records(uint16_t address, const uint8_t* bytes, uint64_t n) {
    if (n % 16 != 0) {
      record(address, REC_DATA, bytes, static_cast<int>(n));
      return;
    }
    full_records(address, bytes, n / 16);
  }

  // count data records of 16 bytes each at consecutive addresses, formatted
  // many at a time from the table of digit pairs: nearly all of a large image.
  void full_records(uint16_t address, const uint8_t* bytes, uint64_t count) {
    while (count > 0) {
      if (BUFFER_SIZE - used < FULL_RECORD) flush();
      uint64_t batch = std::min<uint64_t>((BUFFER_SIZE - used) / FULL_RECORD, count);
      char* p = record_buffer + used;
      for (uint64_t r = 0; r < batch; ++r) {
        uint8_t high = static_cast<uint8_t>(address >> 8), low = static_cast<uint8_t>(address & 0xFF);
        unsigned sum = 0x10u + high + low;
        *p++ = ':';
        *p++ = '1';
        *p++ = '0';
        p = put_pair(p, high);
        p = put_pair(p, low);
        *p++ = '0';
        *p++ = '0';
        p = put_16_pairs(p, bytes, &sum);
        p = put_pair(p, static_cast<uint8_t>(-sum));
        *p++ = '\n';
        bytes += 16;
        address = static_cast<uint16_t>(address + 16);
      }
      used = static_cast<size_t>(p - record_buffer);
      count -= batch;
    }
  }

  static char* put_pair(char* p, uint8_t byte) {
    std::memcpy(p, PAIRS.pair[byte], 2);
    return p + 2;
  }

#if defined(__SSE2__)
  // The digits of 16 bytes at once: each byte's two nibbles side by side,
  // '0' added, and 'A' - '0' - 10 more where a nibble is above 9. The sum
  // comes from the same 16 bytes. Every x86-64 processor has SSE2.
  static char* put_16_pairs(char* p, const uint8_t* bytes, unsigned* sum) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    const __m128i low = _mm_and_si128(v, nibble);
    auto digits = [](__m128i n) {
      __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8('A' - '0' - 10));
      return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letter);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), digits(_mm_unpackhi_epi8(high, low)));
    const __m128i halves = _mm_sad_epu8(v, _mm_setzero_si128());
    *sum += static_cast<unsigned>(_mm_cvtsi128_si32(halves)) + static_cast<unsigned>(_mm_extract_epi16(halves, 4));
    return p + 32;
  }
#else
  static char* put_16_pairs(char* p, const uint8_t* bytes, unsigned* sum) {
    for (int i = 0; i < 16; ++i) {
      *sum += bytes[i];
      p = put_pair(p, bytes[i]);
    }
    return p;
  }
#endif
};

// The gap's zero bytes, from one block in slices that keep the 16-byte grid.
void emit_zeros(hex_stream* s, uint64_t length) {
  while (length > 0) {
    uint64_t n = length < sizeof output_zero_block ? length : sizeof output_zero_block;
    walk_piece(&s->cursor, output_zero_block, n, s);
    length -= n;
  }
}

// A segment still in the input file is read in blocks; their length is a
// multiple of 16, so the records are cut as from one piece.
bool emit_segment(const program_desc& program, hex_stream* s, const conversion& c, const image_segment& segment) {
  if (segment.bytes != nullptr) {
    walk_piece(&s->cursor, segment.bytes, segment.length, s);
    return true;
  }
  segment_reader reader = segment_reader_begin(segment);
  for (uint64_t done = 0; done < segment.length;) {
    uint64_t n = std::min<uint64_t>(segment.length - done, sizeof image_block);
    if (!segment_reader_next(program, c, &reader, image_block, static_cast<size_t>(n))) return false;
    walk_piece(&s->cursor, image_block, n, s);
    done += n;
  }
  return true;
}

const symtab_entry* main_entry_of(const conversion& c) { return symtab_find(c.module->symbols, "_main"); }

void emit_start_record(hex_stream* s, const symtab_entry& main_entry) {
  uint32_t segment = static_cast<uint32_t>(main_entry.segment) & 0xFFFF;
  uint32_t offset = main_entry.offset & 0xFFFF;
  const uint8_t bytes[4] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment),
                            static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
  s->record(0, REC_START, bytes, 4);
}

}  // namespace

uint64_t hex_image_size(const cli_settings& settings, const conversion& c) {
  hex_cursor cursor;
  cursor.segment_value = settings.origin >> 16;
  size_sink sink;
  sink.address_record(REC_SEGMENT, 0);
  if (main_entry_of(c) != nullptr) sink.size += RECORD_FRAME + 8;
  walk_piece(&cursor, nullptr, c.code.length, &sink);
  walk_piece(&cursor, nullptr, c.place.gap_length, &sink);
  walk_piece(&cursor, nullptr, c.data.length, &sink);
  return sink.size + RECORD_FRAME;  // the end-of-file record
}

output_result hex_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                              output_file* out) {
  // A reader places the image at V * 16, which is never above the origin, and
  // placement has kept the image's end within 32 bits of the origin: every
  // address a record implies fits 32 bits.
  hex_stream stream;
  hex_stream* s = &stream;
  s->out = out;
  s->cursor.segment_value = settings.origin >> 16;
  s->address_record(REC_SEGMENT, static_cast<uint16_t>(s->cursor.segment_value));

  if (const symtab_entry* main_entry = main_entry_of(c)) {
    std::fprintf(c.report, "_main symbol found at %04x:%04x\n", static_cast<uint32_t>(main_entry->segment),
                 main_entry->offset & 0xFFFF);
    emit_start_record(s, *main_entry);
  } else {
    std::fprintf(c.report, "No _main symbol found, no start segment address record added\n");
  }
  std::fflush(c.report);

  if (!emit_segment(program, s, c, c.code)) return OUTPUT_READ_FAILED;
  emit_zeros(s, c.place.gap_length);
  if (!emit_segment(program, s, c, c.data)) return OUTPUT_READ_FAILED;
  s->record(0, REC_EOF, nullptr, 0);
  s->flush();
  return s->failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
}
