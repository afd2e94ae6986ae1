#include "kelsrec/srec_writer.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/record_text.h"
#include "module/symtab.h"
#include "system/platform.h"

namespace {

// The header's data: the input's base name, cut to what loaders show.
constexpr size_t HEADER_NAME_LIMIT = 64;
// The count byte covers address, data and checksum.
constexpr uint32_t COUNT_LIMIT = 255;
constexpr uint64_t S5_COUNT_LIMIT = 0xFFFF;
constexpr uint64_t S6_COUNT_LIMIT = 0xFFFFFF;

// The fewest address bytes of a data record that hold address.
uint32_t address_bytes_for(uint64_t address) {
  if (address <= 0xFFFF) return 2;
  if (address <= 0xFFFFFF) return 3;
  return 4;
}

// The address of the written image's last byte; it holds at least one.
uint64_t last_image_address(const conversion& c) { return c.image.written_address + c.image.written_length - 1; }

// What the options and the image make of the records.
struct srec_layout {
  uint32_t address_length = 2;  // bytes of every data and termination record's address
  uint32_t record_length = 16;  // data bytes of a whole record
  bool crlf = false;            // "\r\n" written as it is, else "\n"
  char data_type() const { return static_cast<char>('0' + address_length - 1); }          // S1, S2, S3
  char termination_type() const { return static_cast<char>('0' + 11 - address_length); }  // S9, S8, S7
};

srec_layout layout_of(const cli_settings& settings, const conversion& c) {
  srec_layout l;
  l.address_length = settings.address_length;
  if (l.address_length == 0) {
    // The termination record holds _main's address (or 0) and the data
    // records the image's; an empty image has only the first.
    uint64_t highest = c.image.written_length != 0 ? last_image_address(c) : 0;
    if (const record_start start = record_start_of(settings, c); start.present())
      highest = std::max<uint64_t>(highest, start.address);
    l.address_length = address_bytes_for(highest);
  }
  l.record_length = settings.record_length;
  l.crlf = record_crlf(settings);
  return l;
}

// The count record's address bytes, or 0 where no count record is written.
uint32_t count_address_bytes(uint64_t records) {
  if (records <= S5_COUNT_LIMIT) return 2;
  if (records <= S6_COUNT_LIMIT) return 3;
  return 0;
}

std::string_view header_name(const cli_settings& settings) {
  std::string_view name = platform_base_name(settings.input_name);
  return name.substr(0, std::min(name.size(), HEADER_NAME_LIMIT));
}

// A record's characters, line end included.
constexpr uint64_t srec_record_size(uint64_t address_bytes, uint64_t data_bytes, bool crlf) {
  return 1 + 1 + 2 + 2 * address_bytes + 2 * data_bytes + 2 + (crlf ? 2 : 1);
}

// One record: 'S', type, count (of the address, data and checksum bytes),
// address, data, checksum (the ones' complement of the low byte of the sum
// of the count, address and data bytes) and line end. The one statement of
// the record's layout: the single records and the batches of whole data
// records both format through it. LENGTH and ADDRESS_BYTES are the data and
// address bytes where they are known at compile time (the batches' loops
// then unroll), 0 to take n and address_bytes.
template <uint32_t LENGTH, uint32_t ADDRESS_BYTES>
inline char* srec_record(char* p, char type, uint64_t address, uint32_t address_bytes, const uint8_t* bytes, uint32_t n,
                         bool crlf) {
  const uint32_t length = LENGTH != 0 ? LENGTH : n;
  const uint32_t width = ADDRESS_BYTES != 0 ? ADDRESS_BYTES : address_bytes;
  const auto count = static_cast<uint8_t>(width + length + 1);
  unsigned sum = count;
  *p++ = 'S';
  *p++ = type;
  p = record_put_pair(p, count);
  for (uint32_t i = width; i-- > 0;) {
    auto byte = static_cast<uint8_t>(address >> (8 * i));
    sum += byte;
    p = record_put_pair(p, byte);
  }
  p = record_put_pairs(p, bytes, length, &sum);
  p = record_put_pair(p, static_cast<uint8_t>(~sum));
  return record_put_line_end(p, crlf);
}

// The data records of a stretch of n bytes from address on: whole records
// from its first byte, then one with the rest. The sink gets the whole ones
// in one call (the fast path) and the last alone; bytes is null where only
// the records are counted.
template <typename Sink>
void cut_records(const srec_layout& l, uint64_t address, const uint8_t* bytes, uint64_t n, Sink* sink) {
  const uint64_t full = n / l.record_length;
  if (full != 0) sink->whole_records(address, bytes, full);
  if (uint64_t rest = n - full * l.record_length; rest != 0) {
    uint64_t done = full * l.record_length;
    sink->record(address + done, bytes != nullptr ? bytes + done : nullptr, static_cast<uint32_t>(rest));
  }
}

// The size, before anything is written: the records the walk would cut,
// counted.
struct size_sink {
  srec_layout layout;
  uint64_t size = 0;
  uint64_t data_records = 0;
  void whole_records(uint64_t, const uint8_t*, uint64_t count) {
    size += count * srec_record_size(layout.address_length, layout.record_length, layout.crlf);
    data_records += count;
  }
  void record(uint64_t, const uint8_t*, uint32_t n) {
    size += srec_record_size(layout.address_length, n, layout.crlf);
    ++data_records;
  }
};

struct srec_stream {
  record_output text;
  srec_layout layout;
  uint64_t address = 0;  // the next image byte's
  uint64_t data_records = 0;

  // One whole record of type S<type>.
  void record(char type, uint64_t at, uint32_t address_bytes, const uint8_t* bytes, uint32_t n) {
    char* p = text.room(srec_record_size(4, COUNT_LIMIT, true));
    text.used_up_to(srec_record<0, 0>(p, type, at, address_bytes, bytes, n, layout.crlf));
  }
  void record(uint64_t at, const uint8_t* bytes, uint32_t n) {
    record(layout.data_type(), at, layout.address_length, bytes, n);
    ++data_records;
  }

  // The walk over the image hands its stretches here.
  void bytes(const uint8_t* piece, uint64_t n) {
    cut_records(layout, address, piece, n, this);
    address += n;
  }
  void skip(uint64_t n) { address += n; }

  // count whole data records at consecutive addresses: nearly all of a
  // large image. The default records (16 bytes, "\n") are formatted with
  // their lengths known at compile time, the others with the same code
  // reading them from the layout.
  void whole_records(uint64_t at, const uint8_t* bytes, uint64_t count) {
    if (layout.record_length != 16 || layout.crlf) return whole_records_of<0, 0>(at, bytes, count);
    if (layout.address_length == 2) return whole_records_of<16, 2>(at, bytes, count);
    if (layout.address_length == 3) return whole_records_of<16, 3>(at, bytes, count);
    whole_records_of<16, 4>(at, bytes, count);
  }

  // Many records at a time into the buffer. What the loop reads is in
  // locals: its stores go through char*, which may change any member as far
  // as the compiler knows, so a member would be read again after every
  // character.
  template <uint32_t LENGTH, uint32_t ADDRESS_BYTES>
  void whole_records_of(uint64_t at, const uint8_t* bytes, uint64_t count) {
    const uint32_t whole = LENGTH != 0 ? LENGTH : layout.record_length;
    const uint32_t address_bytes = ADDRESS_BYTES != 0 ? ADDRESS_BYTES : layout.address_length;
    const bool crlf = LENGTH == 0 && layout.crlf;
    const char type = layout.data_type();
    const size_t record_size = srec_record_size(address_bytes, whole, crlf);
    data_records += count;
    while (count > 0) {
      char* p = text.room(record_size);
      uint64_t batch = std::min<uint64_t>(text.room_left() / record_size, count);
      for (uint64_t r = 0; r < batch; ++r) {
        p = srec_record<LENGTH, ADDRESS_BYTES>(p, type, at, address_bytes, bytes, whole, crlf);
        bytes += whole;
        at += whole;
      }
      text.used_up_to(p);
      count -= batch;
    }
  }
};

void report_main(const cli_settings& settings, const conversion& c, const symtab_entry* main_entry) {
  if (settings.no_start) return;
  if (settings.start_given) {
    convert_report(c, "start address %08x (--start)\n", settings.start);
  } else if (main_entry == nullptr) {
    convert_report(c, "No _main symbol found, start address 0 in the termination record\n");
  } else {
    convert_report(c, "_main symbol found at %08x\n", main_entry->offset);
  }
  convert_flush_report(c);
}

// 0, or 1 after the message naming the address that the records' address
// bytes cannot hold.
int check_address(const program_desc& program, const cli_settings& settings, uint64_t address, const char* what) {
  if (address_bytes_for(address) <= settings.address_length) return 0;
  convert_refuse(program.name, settings.input_name, "--address-length %u cannot hold the address 0x%llx of %s",
                 settings.address_length, static_cast<unsigned long long>(address), what);
  return 1;
}

}  // namespace

uint64_t srec_image_size(const cli_settings& settings, const conversion& c) {
  size_sink sink;
  sink.layout = layout_of(settings, c);
  struct counted {
    size_sink* sink;
    void piece(uint64_t n) { cut_records(sink->layout, 0, nullptr, n, sink); }
    void skip(uint64_t) {}
  };
  counted pieces{&sink};
  record_count_image(c.image, &pieces);
  uint64_t size = srec_record_size(2, header_name(settings).size(), sink.layout.crlf) + sink.size;
  if (uint32_t count_bytes = count_address_bytes(sink.data_records))
    size += srec_record_size(count_bytes, 0, sink.layout.crlf);
  return size + srec_record_size(sink.layout.address_length, 0, sink.layout.crlf);
}

int srec_image_check(const program_desc& program, const cli_settings& settings, const conversion& c) {
  if (int status = record_check_written(program, settings, c)) return status;
  if (settings.address_length != 0) {
    // An empty image has no last byte for the records to hold.
    if (c.image.written_length != 0 && check_address(program, settings, last_image_address(c), "the image's last byte"))
      return 1;
    const record_start start = record_start_of(settings, c);
    if (start.present() && check_address(program, settings, start.address, start.given ? "--start" : "_main")) return 1;
  }
  const srec_layout l = layout_of(settings, c);
  const uint32_t most = COUNT_LIMIT - l.address_length - 1;
  if (l.record_length > most) {
    convert_refuse(program.name, settings.input_name,
                   "--record-length %u is more than S%c records hold (at most %u data bytes)", l.record_length,
                   l.data_type(), most);
    return 1;
  }
  return 0;
}

output_result srec_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                               output_file* out) {
  // srec_image_check has kept every address within the records' address
  // bytes and every record within its count byte.
  // The run's only record_output: all of them share one buffer.
  srec_stream stream;
  srec_stream* s = &stream;
  s->text.out = out;
  s->layout = layout_of(settings, c);
  s->address = c.image.written_address;

  const record_start start = record_start_of(settings, c);
  report_main(settings, c, start.main_entry);

  std::string_view name = header_name(settings);
  s->record('0', 0, 2, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()));
  if (!record_walk_image(program, c, s->layout.record_length, s)) return OUTPUT_READ_FAILED;
  if (uint32_t count_bytes = count_address_bytes(s->data_records))
    s->record(count_bytes == 2 ? '5' : '6', s->data_records, count_bytes, nullptr, 0);
  s->record(s->layout.termination_type(), start.address, s->layout.address_length, nullptr, 0);
  s->text.flush();
  return s->text.failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
}
