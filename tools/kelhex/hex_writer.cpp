#include "kelhex/hex_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/output.h"
#include "common/segment_reader.h"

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

// The record buffer is static: a run never fails for want of it, and its
// pages are touched only as far as records fill it. So is the block that
// image bytes still in the input file are read into.
char record_buffer[HEX_BUFFER_SIZE];
uint8_t image_block[64 * 1024];

// ':10', address, '00', 16 bytes, checksum, line end.
constexpr size_t FULL_RECORD = 1 + 2 + 4 + 2 + 2 * 16 + 2 + 1;

enum : uint8_t { REC_DATA = 0, REC_EOF = 1, REC_SEGMENT = 2, REC_START = 3, REC_LINEAR = 4 };

void flush(hex_stream* s) {
  if (s->used != 0 && !s->failed && !output_write(s->out, s->buffer, s->used)) s->failed = true;
  s->used = 0;
}

// One whole record: ':', count, address, type, bytes, checksum, line end.
void emit_record(hex_stream* s, uint16_t address, uint8_t type, const uint8_t* bytes, int count) {
  constexpr size_t LONGEST = 1 + 2 + 4 + 2 + 2 * 255 + 2 + 1;
  if (HEX_BUFFER_SIZE - s->used < LONGEST) flush(s);
  char* p = s->buffer + s->used;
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
  s->used = static_cast<size_t>(p - s->buffer);
}

void emit_address_record(hex_stream* s, uint8_t type, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
  emit_record(s, 0, type, bytes, 2);
}

// Opens the address window that holds image offset s->offset.
void open_window(hex_stream* s) {
  if (!s->linear) {
    uint64_t k = s->offset / WINDOW;
    uint64_t segment = s->segment_value + 0x1000 * k;
    if (segment <= 0xFFFF) {
      emit_address_record(s, REC_SEGMENT, static_cast<uint16_t>(segment));
      s->window_end = (k + 1) * WINDOW;
      return;
    }
    // Segment values have run out: clear the segment and go on with linear
    // addresses.
    emit_address_record(s, REC_SEGMENT, 0);
    s->linear = true;
    s->linear_base = uint64_t{s->segment_value} * 16;
  }
  uint64_t address = s->linear_base + s->offset;
  emit_address_record(s, REC_LINEAR, static_cast<uint16_t>(address >> 16));
  s->window_end = (address / WINDOW + 1) * WINDOW - s->linear_base;
}

uint16_t record_address(const hex_stream* s) {
  uint64_t address = s->linear ? s->linear_base + s->offset : s->offset;
  return static_cast<uint16_t>(address % WINDOW);
}

// Writes count bytes at the running image offset, split where a window ends.
void emit_image_bytes(hex_stream* s, const uint8_t* bytes, int count) {
  while (count > 0) {
    if (s->offset == s->window_end) open_window(s);
    uint64_t room = s->window_end - s->offset;
    int n = room < static_cast<uint64_t>(count) ? static_cast<int>(room) : count;
    hex_data_record(s, record_address(s), n, bytes);
    bytes += n;
    count -= n;
  }
}

char* put_pair(char* p, uint8_t byte) {
  std::memcpy(p, PAIRS.pair[byte], 2);
  return p + 2;
}

// count data records of 16 bytes each at consecutive record addresses from
// address; the caller has made sure they all lie inside the current window.
void emit_full_records(hex_stream* s, uint16_t address, const uint8_t* bytes, uint64_t count) {
  while (count > 0) {
    if (HEX_BUFFER_SIZE - s->used < FULL_RECORD) flush(s);
    uint64_t room = (HEX_BUFFER_SIZE - s->used) / FULL_RECORD;
    uint64_t batch = room < count ? room : count;
    char* p = s->buffer + s->used;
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
      for (int i = 0; i < 16; ++i) {
        sum += bytes[i];
        p = put_pair(p, bytes[i]);
      }
      p = put_pair(p, static_cast<uint8_t>(-sum));
      *p++ = '\n';
      bytes += 16;
      address = static_cast<uint16_t>(address + 16);
    }
    s->used = static_cast<size_t>(p - s->buffer);
    s->offset += 16 * batch;
    count -= batch;
  }
}

// Records of 16 bytes from the piece's first byte, a shorter one for the
// rest. Whole records that stay inside the current window go through the
// batch formatter; a record that meets a window boundary, and the short
// last one, take the general path, which splits them exactly as before.
void emit_piece(hex_stream* s, const uint8_t* bytes, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    if (s->offset == s->window_end) open_window(s);
    uint64_t left = length - done;
    uint64_t whole = std::min(left, s->window_end - s->offset) / 16;
    if (whole > 0) {
      emit_full_records(s, record_address(s), bytes + done, whole);
      done += 16 * whole;
      continue;
    }
    emit_image_bytes(s, bytes + done, left < 16 ? static_cast<int>(left) : 16);
    done += left < 16 ? left : 16;
  }
}

// The gap's zero bytes, from one block in slices that keep the 16-byte grid.
void emit_zeros(hex_stream* s, uint64_t length) {
  while (length > 0) {
    uint64_t n = length < sizeof output_zero_block ? length : sizeof output_zero_block;
    emit_piece(s, output_zero_block, n);
    length -= n;
  }
}

// A segment still in the input file is read in blocks; their length is a
// multiple of 16, so the records are cut as from one piece.
bool emit_segment(const program_desc& program, hex_stream* s, const conversion& c, const image_segment& segment) {
  if (segment.bytes != nullptr) {
    emit_piece(s, segment.bytes, segment.length);
    return true;
  }
  segment_reader reader = segment_reader_begin(segment);
  for (uint64_t done = 0; done < segment.length;) {
    uint64_t n = segment.length - done < sizeof image_block ? segment.length - done : sizeof image_block;
    if (!segment_reader_next(program, c, &reader, image_block, static_cast<size_t>(n))) return false;
    emit_piece(s, image_block, n);
    done += n;
  }
  return true;
}

void emit_start_record(hex_stream* s, const symtab_entry& main_entry) {
  uint32_t segment = static_cast<uint32_t>(main_entry.segment) & 0xFFFF;
  uint32_t offset = main_entry.offset & 0xFFFF;
  const uint8_t bytes[4] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment),
                            static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
  emit_record(s, 0, REC_START, bytes, 4);
}

}  // namespace

uint32_t hex_data_record(hex_stream* s, uint32_t address, int count, const uint8_t* bytes) {
  emit_record(s, static_cast<uint16_t>(address), REC_DATA, bytes, count);
  s->offset += static_cast<uint64_t>(count);
  return address + static_cast<uint32_t>(count);
}

output_result hex_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                              output_file* out) {
  // A reader places the image at V * 16, which is never above the origin, and
  // placement has kept the image's end within 32 bits of the origin: every
  // address a record implies fits 32 bits.
  hex_stream stream;
  hex_stream* s = &stream;
  s->buffer = record_buffer;
  s->out = out;
  s->segment_value = settings.origin >> 16;
  s->window_end = WINDOW;
  emit_address_record(s, REC_SEGMENT, static_cast<uint16_t>(s->segment_value));

  const loaded_module& m = *c.module;
  if (const symtab_entry* main_entry = symtab_find(m.symbols, "_main")) {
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
  emit_record(s, 0, REC_EOF, nullptr, 0);
  flush(s);
  return s->failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
}
