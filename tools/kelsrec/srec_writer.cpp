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

// The start record names _main unless --no-start leaves it out.
const symtab_entry* main_entry_of(const cli_settings& settings, const conversion& c) {
  return settings.no_start ? nullptr : symtab_find(c.module->symbols, "_main");
}

// The fewest address bytes of a data record that hold address.
uint32_t address_bytes_for(uint64_t address) {
  if (address <= 0xFFFF) return 2;
  if (address <= 0xFFFFFF) return 3;
  return 4;
}

// The address of the image's last byte; the image holds at least one.
uint64_t last_image_address(const cli_settings& settings, const conversion& c) {
  return settings.origin + convert_image_length(c) - 1;
}

// What the options and the image make of the records.
struct srec_layout {
  uint32_t address_length = 2;  // bytes of every data and termination record's address
  uint32_t record_length = 16;  // data bytes of a whole record
  bool crlf = false;            // "\r\n" written as it is, else "\n"
  uint64_t line_end_size() const { return crlf ? 2 : 1; }
  char data_type() const { return static_cast<char>('0' + address_length - 1); }          // S1, S2, S3
  char termination_type() const { return static_cast<char>('0' + 11 - address_length); }  // S9, S8, S7
  // 'S', type, count, address, checksum, line end: a record less its data.
  uint64_t frame(uint32_t address_bytes) const { return 1 + 1 + 2 + 2 * uint64_t{address_bytes} + 2 + line_end_size(); }
};

srec_layout layout_of(const cli_settings& settings, const conversion& c) {
  srec_layout l;
  l.address_length = settings.address_length;
  if (l.address_length == 0) {
    // The termination record holds _main's address (or 0) and the data
    // records the image's; an empty image has only the first.
    uint64_t highest = convert_image_length(c) != 0 ? last_image_address(settings, c) : 0;
    if (const symtab_entry* main_entry = main_entry_of(settings, c))
      highest = std::max<uint64_t>(highest, main_entry->offset);
    l.address_length = address_bytes_for(highest);
  }
  l.record_length = settings.record_length;
  l.crlf = settings.line_end == CLI_LINE_END_CRLF;
  return l;
}

uint64_t records_for(uint64_t length, uint32_t record_length) { return (length + record_length - 1) / record_length; }

// Data records of the whole image, each run cut from its first byte.
uint64_t data_record_count(const cli_settings& settings, const conversion& c, uint32_t record_length) {
  const record_runs runs = record_runs_of(settings, c);
  uint64_t records = 0;
  for (int i = 0; i < runs.count; ++i)
    if (!runs.run[i].skipped) records += records_for(runs.run[i].length, record_length);
  return records;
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

struct srec_stream {
  record_output text;
  srec_layout layout;
  uint64_t address = 0;  // the next image byte's
  uint64_t data_records = 0;

  char* put_line_end(char* p) const {
    if (layout.crlf) *p++ = '\r';
    *p++ = '\n';
    return p;
  }

  static char* put_address(char* p, uint64_t address, uint32_t address_bytes, unsigned* sum) {
    for (uint32_t i = address_bytes; i-- > 0;) {
      auto byte = static_cast<uint8_t>(address >> (8 * i));
      *sum += byte;
      p = record_put_pair(p, byte);
    }
    return p;
  }

  // One whole record of type S<type>.
  void record(char type, uint64_t at, uint32_t address_bytes, const uint8_t* bytes, uint32_t n) {
    constexpr size_t LONGEST = 1 + 1 + 2 * COUNT_LIMIT + 2 + 2;
    char* p = text.room(LONGEST);
    auto count = static_cast<uint8_t>(address_bytes + n + 1);
    unsigned sum = count;
    *p++ = 'S';
    *p++ = type;
    p = record_put_pair(p, count);
    p = put_address(p, at, address_bytes, &sum);
    p = record_put_pairs(p, bytes, n, &sum);
    p = record_put_pair(p, static_cast<uint8_t>(~sum));
    text.used_up_to(put_line_end(p));
  }

  // The walk over the image hands its pieces here: whole records from the
  // piece's first byte, then one with the rest.
  void bytes(const uint8_t* piece, uint64_t n) {
    const uint32_t whole = layout.record_length;
    uint64_t full = n / whole;
    full_records(piece, full);
    if (uint64_t rest = n - full * whole; rest != 0) {
      record(layout.data_type(), address, layout.address_length, piece + full * whole, static_cast<uint32_t>(rest));
      address += rest;
      ++data_records;
    }
  }
  void skip(uint64_t n) { address += n; }

  // count whole data records at consecutive addresses: nearly all of a
  // large image. The default records (16 bytes, "\n") are formatted with
  // their lengths known at compile time, the others with the same code
  // reading them from the layout.
  void full_records(const uint8_t* bytes, uint64_t count) {
    if (layout.record_length != 16 || layout.crlf) return full_records_of<0, 0>(bytes, count);
    if (layout.address_length == 2) return full_records_of<16, 2>(bytes, count);
    if (layout.address_length == 3) return full_records_of<16, 3>(bytes, count);
    full_records_of<16, 4>(bytes, count);
  }

  // Many records at a time into the buffer. LENGTH and ADDRESS_BYTES are
  // the record's data and address bytes, 0 to take them (and the line end)
  // from the layout. What the loop reads is in locals: its stores go
  // through char*, which may change any member as far as the compiler
  // knows, so a member would be read again after every character.
  template <uint32_t LENGTH, uint32_t ADDRESS_BYTES>
  void full_records_of(const uint8_t* bytes, uint64_t count) {
    const uint32_t whole = LENGTH != 0 ? LENGTH : layout.record_length;
    const uint32_t address_bytes = ADDRESS_BYTES != 0 ? ADDRESS_BYTES : layout.address_length;
    const bool crlf = LENGTH == 0 && layout.crlf;
    const char type = layout.data_type();
    const auto count_byte = static_cast<uint8_t>(address_bytes + whole + 1);
    const size_t record_size = layout.frame(address_bytes) + 2 * size_t{whole};
    uint64_t at = address;
    data_records += count;
    address += count * whole;
    while (count > 0) {
      char* p = text.room(record_size);
      uint64_t batch = std::min<uint64_t>(text.room_left() / record_size, count);
      for (uint64_t r = 0; r < batch; ++r) {
        unsigned sum = count_byte;
        *p++ = 'S';
        *p++ = type;
        p = record_put_pair(p, count_byte);
        p = put_address(p, at, address_bytes, &sum);
        p = record_put_pairs(p, bytes, whole, &sum);
        p = record_put_pair(p, static_cast<uint8_t>(~sum));
        if (crlf) *p++ = '\r';
        *p++ = '\n';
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
  if (main_entry == nullptr) {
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
  std::fprintf(stderr, "%s: %s: --address-length %u cannot hold the address 0x%llx of %s\n", program.name,
               settings.input_name, settings.address_length, static_cast<unsigned long long>(address), what);
  return 1;
}

}  // namespace

uint64_t srec_image_size(const cli_settings& settings, const conversion& c) {
  const srec_layout l = layout_of(settings, c);
  const uint64_t records = data_record_count(settings, c, l.record_length);
  const uint64_t bytes = convert_image_length(c) - (settings.skip_gap ? c.place.gap_length : 0);
  uint64_t size = l.frame(2) + 2 * header_name(settings).size();
  size += records * l.frame(l.address_length) + 2 * bytes;
  if (uint32_t count_bytes = count_address_bytes(records)) size += l.frame(count_bytes);
  return size + l.frame(l.address_length);
}

int srec_image_check(const program_desc& program, const cli_settings& settings, const conversion& c) {
  if (int status =
          convert_check_address_space(program, settings.input_name, settings.origin, convert_image_length(c), ""))
    return status;
  if (settings.address_length != 0) {
    // An empty image has no last byte for the records to hold.
    if (convert_image_length(c) != 0 &&
        check_address(program, settings, last_image_address(settings, c), "the image's last byte"))
      return 1;
    const symtab_entry* main_entry = main_entry_of(settings, c);
    if (main_entry != nullptr && check_address(program, settings, main_entry->offset, "_main")) return 1;
  }
  const srec_layout l = layout_of(settings, c);
  const uint32_t most = COUNT_LIMIT - l.address_length - 1;
  if (l.record_length > most) {
    std::fprintf(stderr, "%s: %s: --record-length %u is more than S%c records hold (at most %u data bytes)\n",
                 program.name, settings.input_name, l.record_length, l.data_type(), most);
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
  s->address = settings.origin;

  const symtab_entry* main_entry = main_entry_of(settings, c);
  report_main(settings, c, main_entry);

  std::string_view name = header_name(settings);
  s->record('0', 0, 2, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()));
  if (!record_walk_image(program, settings, c, s->layout.record_length, s)) return OUTPUT_READ_FAILED;
  if (uint32_t count_bytes = count_address_bytes(s->data_records))
    s->record(count_bytes == 2 ? '5' : '6', s->data_records, count_bytes, nullptr, 0);
  s->record(s->layout.termination_type(), main_entry != nullptr ? main_entry->offset : 0, s->layout.address_length,
            nullptr, 0);
  s->text.flush();
  return s->text.failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
}
