// What the converters that write text records (kelhex's Intel HEX, kelsrec's
// S-records) share: the upper-case digits of bytes, sixteen at a time where
// the processor can; a buffer that records collect in and that goes out in
// large writes; and the walk over the image's pieces in blocks of whole
// records.
//
//   record_output o{out};
//   char* p = o.room(LONGEST_RECORD);
//   p = record_put_pair(p, count); ...
//   o.used_up_to(p);
//   ...
//   o.flush();   // then o.failed tells whether a write went short
//
// The digit functions stay in this header: they are the inner loop of every
// large image, and the writers' loops must be able to inline them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/cli.h"
#include "common/convert.h"
#include "common/image.h"
#include "common/segment_reader.h"
#include "module/symtab.h"
#include "support/ascii.h"
#include "system/output.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The two upper-case digits of every byte value, built at compile time so
// the programs have no start-up work for it.
struct record_digit_pairs {
  char pair[256][2];
};
constexpr record_digit_pairs record_make_digit_pairs() {
  record_digit_pairs t{};
  for (int b = 0; b < 256; ++b) {
    t.pair[b][0] = support_hex_digits[b >> 4];
    t.pair[b][1] = support_hex_digits[b & 0xF];
  }
  return t;
}
inline constexpr record_digit_pairs RECORD_PAIRS = record_make_digit_pairs();

inline char* record_put_pair(char* p, uint8_t byte) {
  std::memcpy(p, RECORD_PAIRS.pair[byte], 2);
  return p + 2;
}

#if defined(__SSE2__)
// The digits of 16 bytes at once: each byte's two nibbles side by side,
// '0' added, and 'A' - '0' - 10 more where a nibble is above 9. The sum
// comes from the same 16 bytes. Every x86-64 processor has SSE2.
inline char* record_put_16_pairs(char* p, const uint8_t* bytes, unsigned* sum) {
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
inline char* record_put_16_pairs(char* p, const uint8_t* bytes, unsigned* sum) {
  for (int i = 0; i < 16; ++i) {
    *sum += bytes[i];
    p = record_put_pair(p, bytes[i]);
  }
  return p;
}
#endif

// The digits of n bytes; each byte is added to *sum (the records' checksums
// are sums of their bytes).
inline char* record_put_pairs(char* p, const uint8_t* bytes, uint32_t n, unsigned* sum) {
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) p = record_put_16_pairs(p, bytes + i, sum);
  for (; i < n; ++i) {
    *sum += bytes[i];
    p = record_put_pair(p, bytes[i]);
  }
  return p;
}

// Records collect in one static buffer (a run never fails for want of it,
// and its pages are touched only as far as records fill it) and go out in
// writes of its size: large enough that the writes cost little, small
// enough that its page faults cost little on a 1 MiB image. There is one
// buffer for every record_output, so only one may be in use at a time: each
// text writer makes one for its run, and a run has one writer.
inline constexpr size_t RECORD_BUFFER_SIZE = 256 * 1024;

struct record_output {
  output_file* out = nullptr;
  bool failed = false;  // a write went short; nothing more is written
  size_t used = 0;      // characters of the buffer filled

  // Where the next characters go, with at least n of room (n no more than
  // RECORD_BUFFER_SIZE).
  char* room(size_t n);
  // The characters up to end are filled.
  void used_up_to(const char* end);
  // The characters that still fit before the buffer must go out.
  size_t room_left() const { return RECORD_BUFFER_SIZE - used; }
  void flush();
};

// The longest block of at most `size` bytes that holds whole records.
inline uint64_t record_block_length(uint32_t record_length, uint64_t size) {
  return size / record_length * record_length;
}

// The start record names _main unless --no-start leaves it out.
inline const symtab_entry* record_main_entry(const cli_settings& settings, const conversion& c) {
  return settings.no_start ? nullptr : symtab_find(c.module->symbols, "_main");
}

// The start address a start record gives, where one is written: --start's,
// else _main's (null entry: neither).
struct record_start {
  bool given = false;  // --start
  uint32_t address = 0;
  const symtab_entry* main_entry = nullptr;
  bool present() const { return given || main_entry != nullptr; }
};

inline record_start record_start_of(const cli_settings& settings, const conversion& c) {
  record_start start;
  start.given = settings.start_given;
  if (start.given) {
    start.address = settings.start;
    return start;
  }
  start.main_entry = record_main_entry(settings, c);
  if (start.main_entry != nullptr) start.address = start.main_entry->offset;
  return start;
}

// "\r\n" where the line end is asked for as crlf, else "\n" (which a text
// stream writes as the system's line end).
inline bool record_crlf(const cli_settings& settings) { return settings.line_end == CLI_LINE_END_CRLF; }

inline char* record_put_line_end(char* p, bool crlf) {
  if (crlf) *p++ = '\r';
  *p++ = '\n';
  return p;
}

// A lane of --interleave N is an image at its first address / N (the
// origin's, unless an added input lies below it): one that is no multiple of
// N gives its bytes no address. 0, or 1 after the message.
inline int record_check_lane(const program_desc& program, const cli_settings& settings, const conversion& c) {
  const uint64_t first = c.image.first_address;
  if (settings.interleave == 0 || first % settings.interleave == 0) return 0;
  if (first == settings.origin) {
    convert_refuse(program.name, settings.input_name,
                   "the origin 0x%x is not a multiple of --interleave %u, so the lane has no address", settings.origin,
                   settings.interleave);
  } else {
    convert_refuse(program.name, settings.input_name,
                   "the image's first address 0x%llx is not a multiple of --interleave %u, so the lane has no address",
                   static_cast<unsigned long long>(first), settings.interleave);
  }
  return 1;
}

// The checks of a text writer whose addresses are those of the image as
// written (kelsrec, kelvmem, kelcarray): a lane that has an address, and no
// byte past 0xFFFFFFFF. 0, or 1 after the message.
inline int record_check_written(const program_desc& program, const cli_settings& settings, const conversion& c) {
  if (int status = record_check_lane(program, settings, c)) return status;
  return convert_check_address_space(program, settings.input_name, c.image.written_address, c.image.written_length, "");
}

// The records' size from the walk's counting mode (image_count): within a
// stretch the runs' bytes are counted as one piece, as the walk's joiner
// hands them to the writer in blocks of whole records; sink->piece(n) gets
// each stretch's bytes, sink->skip(n) a skipped run.
template <typename Sink>
void record_count_image(const image_layout& layout, Sink* sink) {
  struct counter {
    Sink* sink;
    uint64_t pending = 0;
    void bytes(const uint8_t*, uint64_t n) { pending += n; }
    void skip(uint64_t n) {
      stretch();
      sink->skip(n);
    }
    void stretch() {
      if (pending != 0) sink->piece(pending);
      pending = 0;
    }
  };
  counter count{sink};
  image_count(layout, &count);
}

// Hands the image's bytes (c.image) to sink in order (sink->skip for a
// skipped run). Within a stretch every block that sink->bytes gets but the
// last holds whole records, so that records cut from the first byte of each
// block are those cut from the first byte of the stretch; where one run
// meets the next, the bytes of the record they share are joined in a small
// carry.
// False when the input could not be read (reported).
template <typename Sink>
bool record_walk_image(const program_desc& program, const conversion& c, uint32_t record_length, Sink* sink) {
  struct joiner {
    Sink* sink;
    uint32_t record_length;
    uint8_t carry[256] = {};
    uint32_t carried = 0;
    void bytes(const uint8_t* p, uint64_t n) {
      if (carried != 0) {
        uint64_t take = std::min<uint64_t>(n, record_length - carried);
        std::memcpy(carry + carried, p, static_cast<size_t>(take));
        carried += static_cast<uint32_t>(take);
        p += take;
        n -= take;
        if (carried < record_length) return;
        sink->bytes(carry, record_length);
        carried = 0;
      }
      uint64_t whole = record_block_length(record_length, n);
      if (whole != 0) sink->bytes(p, whole);
      carried = static_cast<uint32_t>(n - whole);
      std::memcpy(carry, p + whole, carried);
    }
    // Records hold every byte: zeros are written as any bytes are.
    void zeros(uint64_t n) {
      for (uint64_t done = 0; done < n && !stopped();) {
        uint64_t piece = std::min<uint64_t>(n - done, sizeof output_zero_block);
        bytes(output_zero_block, piece);
        done += piece;
      }
    }
    void skip(uint64_t n) { sink->skip(n); }
    void stretch() {
      if (carried != 0) sink->bytes(carry, carried);
      carried = 0;
    }
    bool stopped() const { return sink->text.failed; }
  };
  joiner j{sink, record_length};
  return image_walk(program, c, record_length, &j);
}
