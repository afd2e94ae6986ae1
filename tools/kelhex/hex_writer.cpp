#include "kelhex/hex_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/record_text.h"
#include "support/ascii.h"
#include "system/output.h"

namespace {

constexpr uint64_t WINDOW = 0x10000;

enum : uint8_t { REC_DATA = 0, REC_EOF = 1, REC_SEGMENT = 2, REC_START = 3, REC_LINEAR = 4, REC_START_LINEAR = 5 };

// --- where records go: the 64 KiB rule ---------------------------------------

// What the options make of the records.
struct hex_layout {
  uint32_t record_length = 16;  // data bytes of a whole record
  bool linear = false;          // --linear: every window linear, image byte i at origin + i
  uint32_t segment_value = 0;   // V, the first record's value without --linear
  uint64_t linear_base = 0;     // the address of image byte 0 in linear windows: V * 16, or the origin
  bool crlf = false;            // "\r\n" written as it is, else "\n"
};

// The records hold the image as written: at the origin, or a lane at
// origin / N.
hex_layout layout_of(const cli_settings& settings, const conversion& c) {
  const auto origin = static_cast<uint32_t>(c.image.written_address);
  hex_layout l;
  l.record_length = settings.record_length;
  l.linear = settings.linear;
  l.segment_value = origin >> 16;
  l.linear_base = settings.linear ? origin : uint64_t{l.segment_value} * 16;
  l.crlf = record_crlf(settings);
  return l;
}

// A record's 16-bit address counts within an address window of 64 KiB that
// an extended address record opens. Without --linear, windows k = 0, 1, ...
// of image offsets take the segment value V + 0x1000 * k while that fits 16
// bits; from then on, and with --linear throughout, the windows are those of
// the linear address base + offset. No record crosses the end of its window.
struct hex_cursor {
  hex_layout layout;
  uint64_t offset = 0;         // image offset of the next byte
  uint64_t window_end = 0;     // image offset where the open window ends
  bool linear_opened = false;  // a linear window was opened
};

bool in_segment_window(const hex_layout& l, uint64_t offset) {
  return !l.linear && l.segment_value + 0x1000 * (offset / WINDOW) <= 0xFFFF;
}

uint16_t record_address(const hex_layout& l, uint64_t offset) {
  uint64_t address = in_segment_window(l, offset) ? offset : l.linear_base + offset;
  return static_cast<uint16_t>(address % WINDOW);
}

// Opens the window that holds the cursor's offset through sink's address
// records and notes where it ends. The first window of linear addresses
// behind segment windows is preceded by a segment record of 0, which clears
// the segment.
template <typename Sink>
void open_window(hex_cursor* c, Sink* sink) {
  const hex_layout& l = c->layout;
  uint64_t k = c->offset / WINDOW;
  if (in_segment_window(l, c->offset)) {
    sink->address_record(REC_SEGMENT, static_cast<uint16_t>(l.segment_value + 0x1000 * k));
    c->window_end = (k + 1) * WINDOW;
    return;
  }
  if (!c->linear_opened) sink->address_record(REC_SEGMENT, 0);
  c->linear_opened = true;
  uint64_t address = l.linear_base + c->offset;
  sink->address_record(REC_LINEAR, static_cast<uint16_t>(address >> 16));
  c->window_end = (address / WINDOW + 1) * WINDOW - l.linear_base;
}

// The first record: the segment V, or with --linear the upper half of the
// origin; it opens the first window.
template <typename Sink>
void open_first_window(hex_cursor* c, Sink* sink) {
  const hex_layout& l = c->layout;
  if (!l.linear) {
    sink->address_record(REC_SEGMENT, static_cast<uint16_t>(l.segment_value));
    c->window_end = WINDOW;
    return;
  }
  sink->address_record(REC_LINEAR, static_cast<uint16_t>(l.linear_base >> 16));
  c->linear_opened = true;
  c->window_end = (l.linear_base / WINDOW + 1) * WINDOW - l.linear_base;
}

// Bytes of a piece of the image (code, gap, data, padding) as data records:
// record_length bytes each from the piece's first byte, cut where a window
// ends. The sink gets runs that stay in one window: whole records where they
// start on the piece's grid, else one record up to the next grid line. A
// piece may come in blocks whose lengths are multiples of the record length
// (block_length gives them): the records are then cut as from one piece.
template <typename Sink>
void walk_piece(hex_cursor* c, const uint8_t* bytes, uint64_t length, Sink* sink) {
  const uint64_t whole = c->layout.record_length;
  for (uint64_t done = 0; done < length;) {
    if (c->offset >= c->window_end) open_window(c, sink);
    uint64_t room = std::min(length - done, c->window_end - c->offset);
    uint64_t n = done % whole == 0 && room >= whole ? room / whole * whole : std::min(room, whole - done % whole);
    sink->data_records(record_address(c->layout, c->offset), bytes != nullptr ? bytes + done : nullptr, n);
    c->offset += n;
    done += n;
  }
}

// A piece no record covers (--skip-gap): the next record's address lies
// behind it, in a window opened when one is needed.
void skip_piece(hex_cursor* c, uint64_t length) { c->offset += length; }

// --- the text -----------------------------------------------------------------

// One record: ':', count, address, type, the bytes, checksum (the two's
// complement of the low byte of the sum of every byte before it) and line
// end. The one statement of the record's layout: the single records and the
// batches of whole data records both format through it. LENGTH is the count
// where it is known at compile time (the batches' loops then unroll), 0 to
// take count.
template <uint32_t LENGTH>
inline char* hex_record(char* p, uint16_t address, uint8_t type, const uint8_t* bytes, uint32_t count, bool crlf) {
  const uint32_t n = LENGTH != 0 ? LENGTH : count;
  const auto high = static_cast<uint8_t>(address >> 8), low = static_cast<uint8_t>(address & 0xFF);
  unsigned sum = n + high + low + type;
  *p++ = ':';
  p = record_put_pair(p, static_cast<uint8_t>(n));
  p = record_put_pair(p, high);
  p = record_put_pair(p, low);
  p = record_put_pair(p, type);
  p = record_put_pairs(p, bytes, n, &sum);
  p = record_put_pair(p, static_cast<uint8_t>(-sum));
  return record_put_line_end(p, crlf);
}

// A record's characters, line end included.
constexpr uint64_t hex_record_size(uint64_t data_bytes, bool crlf) {
  return 1 + 2 + 4 + 2 + 2 * data_bytes + 2 + (crlf ? 2 : 1);
}

// The size, before anything is written: the records the walk would cut,
// counted.
struct size_sink {
  uint64_t size = 0;
  uint64_t whole = 16;
  bool crlf = false;
  void address_record(uint8_t, uint16_t) { size += hex_record_size(2, crlf); }
  void data_records(uint16_t, const uint8_t*, uint64_t n) {
    size += n / whole * hex_record_size(whole, crlf);
    if (n % whole != 0) size += hex_record_size(n % whole, crlf);
  }
};

struct hex_stream {
  record_output text;
  hex_cursor cursor;

  void record(uint16_t address, uint8_t type, const uint8_t* bytes, uint32_t count) {
    char* p = text.room(hex_record_size(255, true));
    text.used_up_to(hex_record<0>(p, address, type, bytes, count, cursor.layout.crlf));
  }

  void address_record(uint8_t type, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    record(0, type, bytes, 2);
  }

  void data_records(uint16_t address, const uint8_t* bytes, uint64_t n) {
    const uint32_t whole = cursor.layout.record_length;
    if (n % whole != 0) {
      record(address, REC_DATA, bytes, static_cast<uint32_t>(n));
    } else if (whole == 16 && !cursor.layout.crlf) {
      full_records<16>(address, bytes, n / 16);  // the default records, the common case
    } else {
      full_records<0>(address, bytes, n / whole);
    }
  }

  // count whole data records at consecutive addresses, many at a time into
  // the buffer: nearly all of a large image. FIXED is the record length
  // known at compile time, with "\n" line ends; 0 takes both from the
  // layout.
  template <uint32_t FIXED>
  void full_records(uint16_t address, const uint8_t* bytes, uint64_t count) {
    const uint32_t whole = FIXED != 0 ? FIXED : cursor.layout.record_length;
    const bool crlf = FIXED == 0 && cursor.layout.crlf;
    const size_t record_size = hex_record_size(whole, crlf);
    while (count > 0) {
      char* p = text.room(record_size);
      uint64_t batch = std::min<uint64_t>(text.room_left() / record_size, count);
      for (uint64_t r = 0; r < batch; ++r) {
        p = hex_record<FIXED>(p, address, REC_DATA, bytes, whole, crlf);
        bytes += whole;
        address = static_cast<uint16_t>(address + whole);
      }
      text.used_up_to(p);
      count -= batch;
    }
  }

  // The walk over the image hands its stretches here.
  void bytes(const uint8_t* piece, uint64_t n) { walk_piece(&cursor, piece, n, this); }
  void skip(uint64_t n) { skip_piece(&cursor, n); }
};

// 03: the export's segment number and the low 16 bits of its address; 05
// (--linear, which --start needs): the whole address.
void emit_start_record(hex_stream* s, const record_start& start) {
  uint32_t high = start.main_entry != nullptr ? static_cast<uint32_t>(start.main_entry->segment) & 0xFFFF : 0;
  uint32_t low = start.address & 0xFFFF;
  uint8_t type = REC_START;
  if (s->cursor.layout.linear) {
    high = start.address >> 16;
    type = REC_START_LINEAR;
  }
  const uint8_t bytes[4] = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high), static_cast<uint8_t>(low >> 8),
                            static_cast<uint8_t>(low)};
  s->record(0, type, bytes, 4);
}

void report_main(const cli_settings& settings, const conversion& c, const symtab_entry* main_entry) {
  if (settings.no_start) return;
  if (settings.start_given) {
    convert_report(c, "start address %08x (--start)\n", settings.start);
  } else if (main_entry == nullptr) {
    convert_report(c, "No _main symbol found, no start %s address record added\n",
                   settings.linear ? "linear" : "segment");
  } else if (settings.linear) {
    convert_report(c, "_main symbol found at %08x\n", main_entry->offset);
  } else {
    convert_report(c, "_main symbol found at %04x:%04x\n", static_cast<uint32_t>(main_entry->segment),
                   main_entry->offset & 0xFFFF);
  }
  convert_flush_report(c);
}

}  // namespace

uint64_t hex_image_size(const cli_settings& settings, const conversion& c) {
  hex_cursor cursor;
  cursor.layout = layout_of(settings, c);
  size_sink sink;
  sink.whole = cursor.layout.record_length;
  sink.crlf = cursor.layout.crlf;
  open_first_window(&cursor, &sink);
  if (record_start_of(settings, c).present()) sink.size += hex_record_size(4, sink.crlf);
  struct counted {
    hex_cursor* cursor;
    size_sink* sink;
    void piece(uint64_t n) { walk_piece(cursor, nullptr, n, sink); }
    void skip(uint64_t n) { skip_piece(cursor, n); }
  };
  counted pieces{&cursor, &sink};
  record_count_image(c.image, &pieces);
  return sink.size + hex_record_size(0, sink.crlf);  // the end-of-file record
}

int hex_image_check(const program_desc& program, const cli_settings& settings, const conversion& c) {
  // Extended linear address records carry 16 bits above the record's 16.
  if (int status = record_check_lane(program, settings, c)) return status;
  const hex_layout layout = layout_of(settings, c);
  if (int status = convert_check_address_space(program, settings.input_name, layout.linear_base, c.image.written_length,
                                               settings.linear ? "with --linear " : ""))
    return status;
  // The records may hold an image whose padding lies past 0xFFFFFFFF where
  // the placement put it (they start at (origin >> 16) * 16, below the
  // origin); the padding's address is refused there as in every writer.
  if (!settings.linear &&
      convert_check_address_space(program, settings.input_name, c.image.first_address, c.image.length, ""))
    return 1;
  // Segment records count from (origin >> 16) * 16, not from the origin: a
  // loader puts such an image somewhere else than the placement says.
  if (!settings.linear && c.image.written_address >= WINDOW)
    std::fprintf(stderr,
                 "%s: warning: the records place the image at 0x%08llx, not at %s 0x%08x (--linear places it "
                 "there)\n",
                 program.name, static_cast<unsigned long long>(layout.linear_base),
                 c.image.first_address == settings.origin ? "the origin" : "its first address",
                 static_cast<uint32_t>(c.image.written_address));
  return 0;
}

output_result hex_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                              output_file* out) {
  // hex_image_check has kept every address a record implies within 32 bits.
  // The run's only record_output: all of them share one buffer.
  hex_stream stream;
  hex_stream* s = &stream;
  s->text.out = out;
  s->cursor.layout = layout_of(settings, c);
  open_first_window(&s->cursor, s);

  const record_start start = record_start_of(settings, c);
  report_main(settings, c, start.main_entry);
  if (start.present()) emit_start_record(s, start);

  if (!record_walk_image(program, c, s->cursor.layout.record_length, s)) return OUTPUT_READ_FAILED;
  s->record(0, REC_EOF, nullptr, 0);
  s->text.flush();
  return s->text.failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
}
