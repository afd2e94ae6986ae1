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
#include <cstring>

#include "common/cli.h"
#include "common/convert.h"
#include "common/segment_reader.h"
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

// Where a segment still in the input file is read into, in blocks.
inline uint8_t record_image_block[64 * 1024];

// The longest block of at most `size` bytes that holds whole records.
inline uint64_t record_block_length(uint32_t record_length, uint64_t size) {
  return size / record_length * record_length;
}

// The image's pieces as the text writers cut them into records: code, gap,
// data and padding, in that order. Records are cut from the first byte of
// each run, and a piece that does not start a run continues the run before
// it: the padding continues the data, and with --gap-fill the image is one
// run with no hole, cut from its first address as a page-programming loader
// expects. A skipped piece (the gap with --skip-gap) gets no records.
struct record_piece {
  const image_segment* segment;  // null: fill bytes
  uint64_t length;
  bool starts_run;
  bool skipped;
};

inline constexpr int RECORD_PIECES = 4;

inline void record_pieces_of(const cli_settings& settings, const conversion& c, record_piece out[RECORD_PIECES]) {
  const bool one_run = settings.gap_fill_given;
  out[0] = {&c.code, c.code.length, true, false};
  out[1] = {nullptr, c.place.gap_length, !one_run, settings.skip_gap};
  out[2] = {&c.data, c.data.length, !one_run, false};
  out[3] = {nullptr, c.pad_length, false, false};
}

// The lengths of the runs, in order; a skipped piece gives a run of its own
// with skipped set. Sizing walks these, writing walks the pieces: both cut
// the same records.
struct record_runs {
  record_piece run[RECORD_PIECES];
  int count = 0;
};

inline record_runs record_runs_of(const cli_settings& settings, const conversion& c) {
  record_piece pieces[RECORD_PIECES];
  record_pieces_of(settings, c, pieces);
  record_runs runs;
  bool after_skip = false;
  for (const record_piece& p : pieces) {
    if (runs.count == 0 || p.starts_run || p.skipped || after_skip) {
      runs.run[runs.count++] = {nullptr, p.length, true, p.skipped};
    } else {
      runs.run[runs.count - 1].length += p.length;
    }
    after_skip = p.skipped;
  }
  return runs;
}

// Hands the image to sink in order, run by run (sink->skip for a skipped
// one). Within a run every block that sink->bytes gets but the last holds
// whole records, so that records cut from the first byte of each block are
// those cut from the first byte of the run; the bytes where one piece meets
// the next are joined in a small carry. False when the input could not be
// read (reported).
template <typename Sink>
bool record_walk_image(const program_desc& program, const cli_settings& settings, const conversion& c,
                       uint32_t record_length, Sink* sink) {
  uint8_t carry[256];
  uint32_t carried = 0;
  auto hand = [&](const uint8_t* bytes, uint64_t n) {
    if (carried != 0) {
      uint64_t take = std::min<uint64_t>(n, record_length - carried);
      std::memcpy(carry + carried, bytes, static_cast<size_t>(take));
      carried += static_cast<uint32_t>(take);
      bytes += take;
      n -= take;
      if (carried < record_length) return;
      sink->bytes(carry, record_length);
      carried = 0;
    }
    uint64_t whole = record_block_length(record_length, n);
    if (whole != 0) sink->bytes(bytes, whole);
    carried = static_cast<uint32_t>(n - whole);
    std::memcpy(carry, bytes + whole, carried);
  };
  auto end_run = [&] {
    if (carried != 0) sink->bytes(carry, carried);
    carried = 0;
  };
  auto fill = [&](uint64_t length) {
    // Asked for once per piece: nothing the sink does asks for another
    // byte's block, which would fill this one anew (output_fill_block).
    const uint8_t* block = output_fill_block(settings.gap_fill);
    const uint64_t most = record_block_length(record_length, sizeof output_zero_block);
    for (uint64_t done = 0; done < length;) {
      uint64_t n = std::min(length - done, most);
      hand(block, n);
      done += n;
    }
  };
  auto segment = [&](const image_segment& s) {
    if (s.bytes != nullptr) {
      hand(s.bytes, s.length);
      return true;
    }
    segment_reader reader = segment_reader_begin(s);
    const uint64_t most = record_block_length(record_length, sizeof record_image_block);
    for (uint64_t done = 0; done < s.length;) {
      uint64_t n = std::min<uint64_t>(s.length - done, most);
      if (!segment_reader_next(program, c, &reader, record_image_block, static_cast<size_t>(n))) return false;
      hand(record_image_block, n);
      done += n;
    }
    return true;
  };
  record_piece pieces[RECORD_PIECES];
  record_pieces_of(settings, c, pieces);
  bool after_skip = false;
  for (const record_piece& p : pieces) {
    if (p.starts_run || p.skipped || after_skip) end_run();
    after_skip = p.skipped;
    if (p.skipped) {
      sink->skip(p.length);
    } else if (p.segment == nullptr) {
      fill(p.length);
    } else if (!segment(*p.segment)) {
      return false;
    }
  }
  end_run();
  return true;
}
