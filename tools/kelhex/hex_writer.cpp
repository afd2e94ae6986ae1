#include "kelhex/hex_writer.h"

#include <cstdio>
#include <memory>
#include <new>

#include "common/output.h"

namespace {

constexpr uint64_t WINDOW = 0x10000;
constexpr char DIGITS[] = "0123456789ABCDEF";

enum : uint8_t { REC_DATA = 0, REC_EOF = 1, REC_SEGMENT = 2, REC_START = 3, REC_LINEAR = 4 };

void flush(hex_stream* s) {
  if (s->used != 0 && !s->failed && !output_write(s->out, s->buffer, s->used)) s->failed = true;
  s->used = 0;
}

// One whole record: ':', count, address, type, bytes, checksum, line end.
void emit_record(hex_stream* s, uint16_t address, uint8_t type, const uint8_t* bytes, int count) {
  constexpr size_t LONGEST = 1 + 2 + 4 + 2 + 2 * 255 + 2 + 1;
  if (sizeof s->buffer - s->used < LONGEST) flush(s);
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

void emit_piece(hex_stream* s, const uint8_t* bytes, uint64_t length) {
  for (uint64_t done = 0; done < length; done += 16) {
    uint64_t left = length - done;
    emit_image_bytes(s, bytes + done, left < 16 ? static_cast<int>(left) : 16);
  }
}

// The gap's zero bytes, from one block in slices that keep the 16-byte grid.
void emit_zeros(hex_stream* s, uint64_t length) {
  // Not const: a const block of zeros would be stored in the program file.
  static uint8_t zeros[64 * 1024];
  while (length > 0) {
    uint64_t n = length < sizeof zeros ? length : sizeof zeros;
    emit_piece(s, zeros, n);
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
  for (uint64_t done = 0; done < segment.length;) {
    uint64_t n = segment.length - done < sizeof s->block ? segment.length - done : sizeof s->block;
    if (!convert_read_segment(program, c, segment, done, s->block, static_cast<size_t>(n))) return false;
    emit_piece(s, s->block, n);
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

int hex_image_write(const program_desc& program, const cli_settings& settings, const conversion& c) {
  const char* name = settings.output_name;
  // A reader places the image at V * 16, which is never above the origin, and
  // placement has kept the image's end within 32 bits of the origin: every
  // address a record implies fits 32 bits.

  std::unique_ptr<hex_stream> s(new (std::nothrow) hex_stream);
  if (!s) {
    std::fprintf(stderr, "%s: out of memory\n", program.name);
    return 1;
  }
  output_file out;
  if (int status = output_open(program, name, &out)) return status;
  s->out = &out;
  s->segment_value = settings.origin >> 16;
  s->window_end = WINDOW;
  emit_address_record(s.get(), REC_SEGMENT, static_cast<uint16_t>(s->segment_value));

  const loaded_module& m = *c.module;
  if (const symtab_entry* main_entry = symtab_find(m.symbols, "_main")) {
    std::printf("_main symbol found at %04x:%04x\n", static_cast<uint32_t>(main_entry->segment),
                main_entry->offset & 0xFFFF);
    emit_start_record(s.get(), *main_entry);
  } else {
    std::printf("No _main symbol found, no start segment address record added\n");
  }
  std::fflush(stdout);

  if (!emit_segment(program, s.get(), c, c.code)) return output_discard(&out);
  emit_zeros(s.get(), c.place.gap_length);
  if (!emit_segment(program, s.get(), c, c.data)) return output_discard(&out);
  emit_record(s.get(), 0, REC_EOF, nullptr, 0);
  flush(s.get());

  return output_close(program, name, &out, !s->failed);
}
