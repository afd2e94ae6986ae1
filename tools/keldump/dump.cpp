// The object as kelmk text. Everything comes from the reader: the file
// header and segment table from the open, the header records from the
// decoder, the contents from obj_load_segment. Only what the reader never
// interprets (the terminator behind its type, and bytes behind the object)
// is read from the stream directly, so that the text rebuilds every byte.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "keldump/keldump.h"
#include "objfile/reader.h"
#include "objfile/record_kinds.h"
#include "support/byte_order.h"

namespace {

using byte_span = std::span<const uint8_t>;

constexpr size_t BYTES_PER_LINE = 16;
// Shorter runs of one byte value stay hex pairs; from this length on they
// are written as "zeros N" or "fill N B" on a line of their own.
constexpr size_t LONG_RUN = 32;
// Column where the offset comments of content lines begin.
constexpr size_t COMMENT_COLUMN = 2 + BYTES_PER_LINE * 3 + 2;

struct dump {
  FILE* out;
  object_file file;
  keldump_result result = KELDUMP_DECODED;
  int header_error = OBJ_NO_ERROR;  // why the header area stopped decoding
};

std::string hex_pair(uint8_t byte) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[byte >> 4], digits[byte & 0xF]};
}

std::string hex_pairs(byte_span bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += hex_pair(byte);
  }
  return text;
}

// kelmk's quoted text: printable ASCII as it is, everything else escaped.
std::string quoted(std::string_view text) {
  std::string q = "\"";
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\')
      q += std::string("\\") + c;
    else if (c == '\n')
      q += "\\n";
    else if (c == '\r')
      q += "\\r";
    else if (c == '\t')
      q += "\\t";
    else if (byte < 0x20 || byte >= 0x7F)
      q += "\\x" + hex_pair(byte);
    else
      q += c;
  }
  return q + "\"";
}

// How many bytes from `at` on repeat bytes[at], counted up to `limit`.
size_t run_length(byte_span bytes, size_t at, size_t limit) {
  size_t end = at;
  while (end < bytes.size() && end - at < limit && bytes[end] == bytes[at]) ++end;
  return end - at;
}

std::string run_item(uint8_t value, size_t count) {
  if (value == 0) return "zeros " + std::to_string(count);
  return "fill " + std::to_string(count) + " 0x" + hex_pair(value);
}

// The byte list items of one line from `at` on, and where the line ends: a
// long run alone, or up to BYTES_PER_LINE hex pairs ending before a long run.
std::string next_line_items(byte_span bytes, size_t* at) {
  size_t start = *at;
  if (run_length(bytes, start, LONG_RUN) == LONG_RUN) {
    size_t count = run_length(bytes, start, bytes.size());
    *at = start + count;
    return run_item(bytes[start], count);
  }
  size_t end = start + 1;
  while (end < bytes.size() && end - start < BYTES_PER_LINE && run_length(bytes, end, LONG_RUN) < LONG_RUN) ++end;
  *at = end;
  return hex_pairs(bytes.subspan(start, end - start));
}

// Byte-list lines, each `lead` and its items; with offsets, each line ends in
// a comment giving the offset of its first byte within `bytes`.
void print_byte_lines(FILE* out, const char* lead, byte_span bytes, bool offsets) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t line_start = at;
    std::string line = lead + next_line_items(bytes, &at);
    if (offsets) {
      line.resize(std::max(line.size() + 2, COMMENT_COLUMN), ' ');
      char offset[24];
      std::snprintf(offset, sizeof offset, "# %04zx", line_start);
      line += offset;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}

// --- header records -----------------------------------------------------------

std::string field_value(const header_record& r, const obj_field& f) {
  if (f.width == 0) return quoted(obj_field_text(&r, f));
  uint32_t value = obj_field_get(&r, f);
  // 32-bit fields are int32 in the record; shorter ones are unsigned.
  if (f.width == 4) return std::to_string(static_cast<int32_t>(value));
  return std::to_string(value);
}

std::string record_fields(const header_record& r, const obj_record_kind* kind) {
  std::string text;
  for (const obj_field& f : obj_record_fields(kind)) text += std::string(" ") + f.name + "=" + field_value(r, f);
  return text;
}

// The bytes kelmk makes of the record as a typed line: prefix, numbers
// little-endian, the text with its NUL.
std::vector<uint8_t> typed_bytes(const header_record& r, const obj_record_kind* kind) {
  std::vector<uint8_t> bytes{r.type, r.record_length};
  for (const obj_field& f : obj_record_fields(kind)) {
    if (f.width == 0) {
      const char* text = obj_field_text(&r, f);
      bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
      continue;
    }
    bytes.resize(bytes.size() + f.width);
    le_store(bytes.data() + bytes.size() - f.width, obj_field_get(&r, f), f.width);
  }
  return bytes;
}

// A raw record's content as the fields' bytes and the text without its NUL,
// or as plain hex pairs where that would not give the bytes taken.
std::string raw_content(const header_record& r, const obj_record_kind* kind, byte_span taken) {
  std::vector<uint8_t> typed = typed_bytes(r, kind);
  byte_span content = taken.subspan(2);
  if (typed.back() != 0 || !std::equal(typed.begin(), typed.end() - 1, taken.begin(), taken.end()))
    return hex_pairs(content);
  std::string items;
  size_t at = 0;
  for (const obj_field& f : obj_record_fields(kind)) {
    if (!items.empty()) items += ' ';
    size_t size = f.width != 0 ? f.width : content.size() - at;
    items += f.width != 0 ? hex_pairs(content.subspan(at, size)) : quoted(obj_field_text(&r, f));
    at += size;
  }
  return items;
}

std::string plural(size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// One decoded record. A text cut at the reader's limit has no NUL in the
// file, so no typed line can rebuild it: its bytes go out as a raw record
// behind a comment with what the reader made of them.
void print_record(FILE* out, const header_record& r, byte_span taken) {
  const obj_record_kind* kind = obj_record_kind_of(r.type);
  std::vector<uint8_t> typed = typed_bytes(r, kind);
  if (std::equal(typed.begin(), typed.end(), taken.begin(), taken.end())) {
    // record_length is written only where it is not the content's size.
    std::string length;
    if (r.record_length != typed.size() - 2) length = " record_length=" + std::to_string(r.record_length);
    std::fprintf(out, "%s%s%s\n", kind->name, length.c_str(), record_fields(r, kind).c_str());
    return;
  }
  std::fprintf(out, "# %s whose text runs past the bytes the reader takes:%s\n", kind->name,
               record_fields(r, kind).c_str());
  std::fprintf(out, "raw type=%u record_length=%u content=%s\n", r.type, r.record_length,
               raw_content(r, kind, taken).c_str());
}

void print_records(dump& d, byte_span header) {
  object_file& f = d.file;
  std::fprintf(d.out, "# header records: %s at file offset %d\n",
               plural(static_cast<size_t>(f.header_length), "byte").c_str(), f.header_offset);
  while (f.header_position < f.header_length) {
    int32_t start = f.header_position;
    const header_record* r = obj_next_record(&f);
    if (!r) {
      std::fprintf(d.out, "# not decodable from file offset %d (header byte %d): %s\n", f.header_offset + start, start,
                   obj_error_message(obj_errno));
      print_byte_lines(d.out, "header_bytes ", header.subspan(static_cast<size_t>(start)), false);
      d.result = KELDUMP_RAW_HEADER;
      d.header_error = obj_errno;
      return;
    }
    print_record(d.out, *r, header.subspan(static_cast<size_t>(start), static_cast<size_t>(f.header_position - start)));
  }
}

// --- file header, segments, terminator ------------------------------------

// object_length by the size rule, modulo 2^32 as the field holds it.
uint32_t computed_object_length(const object_file& f) {
  uint32_t length = 4 + static_cast<uint32_t>(f.header_length) + OBJ_SEGMENT_HEADER_SIZE;
  for (int i = 0; i < f.segment_count; ++i)
    length += OBJ_SEGMENT_HEADER_SIZE + static_cast<uint32_t>(f.segments[i].length);
  return length;
}

// The open keeps the end it expects, header_offset + object_length - 4, in
// 32 bits; the object starts at 0, so object_length comes back from it.
uint32_t stored_object_length(const object_file& f) {
  return static_cast<uint32_t>(f.eof_offset) - static_cast<uint32_t>(f.header_offset) + 4u;
}

// The stored lengths are shown as comments where kelmk computes the same
// value, so that an edited dump still rebuilds a consistent object.
void print_file_header(const dump& d, const char* name) {
  const object_file& f = d.file;
  uint32_t stored = stored_object_length(f);
  uint32_t computed = computed_object_length(f);
  std::fprintf(d.out, "# %s: KELMO v2 object, %s\n", keldump_comment_text(name).c_str(),
               plural(static_cast<size_t>(f.segment_count), "segment").c_str());
  if (stored == computed)
    std::fprintf(d.out, "# object_length %u\n", stored);
  else
    std::fprintf(d.out, "object_length %u   # the size rule gives %u\n", stored, computed);
  std::fprintf(d.out, "# header_length %d\n", f.header_length);
}

bool print_segment(dump& d, int index) {
  const segment_entry& s = d.file.segments[index];
  std::vector<uint8_t> contents(static_cast<size_t>(s.length) + 1);
  if (obj_load_segment(&d.file, index, contents.data()) != 0) return false;
  contents.pop_back();
  std::string line = "segment type=" + std::to_string(s.type) + " number=" + std::to_string(s.number);
  if (s.reserved != 0) line += " reserved=" + std::to_string(s.reserved);
  line.resize(std::max(line.size() + 2, COMMENT_COLUMN), ' ');
  std::fprintf(d.out, "%s# %s, %s at file offset %d\n", line.c_str(), obj_segment_type_name(s.type),
               plural(static_cast<size_t>(s.length), "byte").c_str(), s.offset);
  print_byte_lines(d.out, "  ", contents, true);
  return true;
}

// Everything from the terminator's type to the end of the file.
bool read_rest(object_file& f, std::vector<uint8_t>* rest, int32_t* at) {
  *at = f.header_offset + f.header_length;
  if (f.segment_count > 0) *at = f.segments[f.segment_count - 1].offset + f.segments[f.segment_count - 1].length;
  if (std::fseek(f.stream, *at, SEEK_SET) != 0) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.stream)) > 0) rest->insert(rest->end(), buffer, buffer + n);
  return !std::ferror(f.stream);
}

// The reader reads only the terminator's type: its other eight bytes may
// hold anything or be missing, and bytes may follow it.
void print_end(FILE* out, byte_span rest, int32_t at) {
  uint8_t terminator[OBJ_SEGMENT_HEADER_SIZE] = {};
  size_t present = std::min(rest.size(), sizeof terminator);
  std::copy_n(rest.begin(), present, terminator);
  if (std::any_of(std::begin(terminator), std::end(terminator), [](uint8_t b) { return b != 0; }))
    std::fprintf(out, "terminator %s\n", hex_pairs(terminator).c_str());
  if (present < sizeof terminator) {
    std::fprintf(out, "truncate %zu   # the file ends %zu bytes into the terminator\n",
                 static_cast<size_t>(at) + present, present);
    return;
  }
  byte_span behind = rest.subspan(sizeof terminator);
  if (behind.empty()) return;
  std::fprintf(out, "# %zu bytes behind the object\n", behind.size());
  print_byte_lines(out, "append ", behind, false);
}

// The header area, the segments and what follows them; false when the
// reader fails to load something it opened.
bool print_object(dump& d, const char* name) {
  object_file& f = d.file;
  std::vector<uint8_t> header(static_cast<size_t>(f.header_length) + 1);
  if (obj_load_segment(&f, -1, header.data()) != 0) return false;
  print_file_header(d, name);
  print_records(d, byte_span(header).first(static_cast<size_t>(f.header_length)));
  for (int i = 0; i < f.segment_count; ++i)
    if (!print_segment(d, i)) return false;
  std::vector<uint8_t> rest;
  int32_t at = 0;
  if (!read_rest(f, &rest, &at)) {
    obj_errno = OBJ_READ_FAILED;
    return false;
  }
  print_end(d.out, rest, at);
  return true;
}

}  // namespace

std::string keldump_comment_text(std::string_view text) {
  std::string safe;
  for (char c : text) safe += c == '\n' ? std::string("\\n") : std::string(1, c);
  return safe;
}

keldump_result keldump_dump(const char* name, FILE* out) {
  return keldump_dump_stream(std::fopen(name, "rb"), name, out);
}

keldump_result keldump_dump_stream(FILE* stream, const char* name, FILE* out) {
  dump d{out, {}};
  if (stream == nullptr) obj_errno = OBJ_CANNOT_OPEN;
  if (stream == nullptr || obj_open_stream(&d.file, stream, nullptr, name) != 0) {
    obj_perror("keldump", name);
    return KELDUMP_REFUSED;
  }
  bool complete = print_object(d, name);
  if (!complete) {
    std::fflush(out);
    obj_perror("keldump", name);
  } else if (d.result == KELDUMP_RAW_HEADER) {
    // The dump names the reason in a comment; standard error names it too,
    // so that a script that keeps only the status and stderr learns it.
    std::fflush(out);
    obj_errno = d.header_error;
    obj_perror("keldump", name);
  }
  obj_close(&d.file);
  return complete ? d.result : KELDUMP_REFUSED;
}
