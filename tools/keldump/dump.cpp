// The object as kelmk text. Everything comes from the reader: the file
// header and segment table from the open, the header records from the
// decoder, the contents as the segment table places them. Only what the
// reader never interprets (the terminator behind its type, and bytes behind
// the object) is read from the stream directly, so that the text rebuilds
// every byte.
//
// Nothing is held whole: the header area is decoded through a window of it,
// and contents are read in blocks, a long run of one byte counted as it
// passes, so that the dump of any object needs the same little memory. A
// pipe is held only as far as the object reaches; what follows it is read
// on from the pipe and kept (pipe_rest.h: a run as a run, other bytes in a
// scratch file once they are many) until its count, which the text gives
// first, is known.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/convert.h"
#include "keldump/byte_lines.h"
#include "keldump/dump.h"
#include "keldump/pipe_rest.h"
#include "keldump/record_walk.h"
#include "objfile/reader.h"
#include "objfile/record_kinds.h"
#include "support/byte_order.h"
#include "system/byte_store.h"
#include "system/platform.h"

namespace {

using byte_span = std::span<const uint8_t>;

struct dump {
  FILE* out;
  object_file file;
  platform_input* input = nullptr;  // where the stream holds only its start: what follows is read on
  keldump_result result = KELDUMP_DECODED;
  int header_error = OBJ_NO_ERROR;  // why the header area stopped decoding
  bool reported = false;            // a failure already has its message
  std::vector<uint8_t> block = {};  // the one block that contents are read through
};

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
      q += "\\x" + keldump_hex_pair(byte);
    else
      q += c;
  }
  return q + "\"";
}

// --- header records -----------------------------------------------------------

std::string field_value(const header_record& r, const obj_field& f) {
  if (f.width == 0) return quoted(obj_field_text(&r, f));
  return std::to_string(obj_field_value(&r, f));
}

std::string record_fields(const header_record& r, const obj_record_kind* kind) {
  std::string text;
  for (const obj_field& f : obj_record_fields(kind)) text += std::string(" ") + f.name + "=" + field_value(r, f);
  return text;
}

// A raw record's content as the fields' bytes and the text without its NUL,
// or as plain hex pairs where that would not give the bytes taken.
std::string raw_content(const header_record& r, const obj_record_kind* kind, byte_span taken) {
  std::vector<uint8_t> typed = keldump_typed_bytes(r, kind);
  byte_span content = taken.subspan(2);
  if (typed.back() != 0 || !std::equal(typed.begin(), typed.end() - 1, taken.begin(), taken.end()))
    return keldump_hex_pairs(content);
  std::string items;
  size_t at = 0;
  for (const obj_field& f : obj_record_fields(kind)) {
    if (!items.empty()) items += ' ';
    size_t size = f.width != 0 ? f.width : content.size() - at;
    items += f.width != 0 ? keldump_hex_pairs(content.subspan(at, size)) : quoted(obj_field_text(&r, f));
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
  std::vector<uint8_t> typed = keldump_typed_bytes(r, kind);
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

// False when the area cannot be read.
bool print_records(dump& d) {
  const object_file& f = d.file;
  std::fprintf(d.out, "# header records: %s at file offset %d\n",
               plural(static_cast<size_t>(f.header_length), "byte").c_str(), f.header_offset);
  keldump_record_walk w{{f.stream, d.block, static_cast<uint64_t>(f.header_length)}, f.header_offset, f.header_length};
  if (!keldump_walk_start(&w)) return false;
  for (;;) {
    const header_record* r = nullptr;
    byte_span taken;
    switch (keldump_walk_next(&w, &r, &taken)) {
      case KELDUMP_WALK_RECORD: print_record(d.out, *r, taken); break;
      case KELDUMP_WALK_END: return true;
      case KELDUMP_WALK_READ_FAILED: return false;
      case KELDUMP_WALK_UNDECODABLE:
        std::fprintf(d.out, "# not decodable from file offset %d (header byte %d): %s\n", f.header_offset + w.at, w.at,
                     obj_error_message(obj_errno));
        d.result = KELDUMP_RAW_HEADER;
        d.header_error = obj_errno;
        return keldump_print_byte_lines(d.out, "header_bytes ", &w.stretch, false);
    }
  }
}

// --- file header, segments, terminator ------------------------------------

uint32_t computed_object_length(const object_file& f) {
  uint64_t segment_bytes = 0;
  for (int i = 0; i < f.segment_count; ++i) segment_bytes += static_cast<uint32_t>(f.segments[i].length);
  return obj_object_length(static_cast<uint32_t>(f.header_length), segment_bytes,
                           static_cast<uint32_t>(f.segment_count));
}

// The stored lengths are shown as comments where kelmk computes the same
// value, so that an edited dump still rebuilds a consistent object.
void print_file_header(const dump& d, const char* name) {
  const object_file& f = d.file;
  uint32_t stored = keldump_stored_object_length(f);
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
  std::string line = "segment type=" + std::to_string(s.type) + " number=" + std::to_string(s.number);
  if (s.reserved != 0) line += " reserved=" + std::to_string(s.reserved);
  line.resize(std::max(line.size() + 2, KELDUMP_COMMENT_COLUMN), ' ');
  std::fprintf(d.out, "%s# %s, %s at file offset %d\n", line.c_str(), obj_segment_type_name(s.type),
               plural(static_cast<size_t>(s.length), "byte").c_str(), s.offset);
  keldump_stretch contents{d.file.stream, d.block, static_cast<uint64_t>(s.length)};
  return keldump_stretch_start(&contents, s.offset) && keldump_print_byte_lines(d.out, "  ", &contents, true);
}

// Where the terminator's type stands: behind the last segment, or behind the
// header area where there is none.
int64_t terminator_offset(const object_file& f) {
  if (f.segment_count == 0) return int64_t{f.header_offset} + f.header_length;
  const segment_entry& last = f.segments[f.segment_count - 1];
  return int64_t{last.offset} + last.length;
}

// How many bytes the file has from `at` to its end, counted in blocks: the
// count comes before the lines that show them.
bool count_rest(dump& d, int64_t at, uint64_t* count) {
  keldump_stretch s{d.file.stream, d.block, UINT64_MAX, true};
  *count = 0;
  if (!keldump_stretch_start(&s, at)) return false;
  do {
    s.begin = s.end;
    if (!keldump_stretch_fill(&s, 1)) return false;
    *count += s.end - s.begin;
  } while (s.begin != s.end);
  return true;
}

// The terminator and what follows it, `rest` bytes in all, from the stretch
// s holds them in.
bool print_end_lines(dump& d, int64_t at, uint64_t rest, keldump_stretch* stretch) {
  keldump_stretch& s = *stretch;
  uint8_t terminator[OBJ_SEGMENT_HEADER_SIZE] = {};
  size_t present = static_cast<size_t>(std::min<uint64_t>(rest, sizeof terminator));
  if (!keldump_stretch_start(&s, at) || !keldump_stretch_fill(&s, present)) return false;
  std::copy_n(keldump_stretch_bytes(s).begin(), present, terminator);
  s.begin += present;
  if (std::any_of(std::begin(terminator), std::end(terminator), [](uint8_t b) { return b != 0; }))
    std::fprintf(d.out, "terminator %s\n", keldump_hex_pairs(terminator).c_str());
  if (present < sizeof terminator) {
    std::fprintf(d.out, "truncate %llu   # the file ends %zu bytes into the terminator\n",
                 static_cast<unsigned long long>(at) + present, present);
    return true;
  }
  uint64_t behind = rest - sizeof terminator;
  if (behind == 0) return true;
  std::fprintf(d.out, "# %llu bytes behind the object\n", static_cast<unsigned long long>(behind));
  return keldump_print_byte_lines(d.out, "append ", &s, false);
}

// Everything from `at` to the end of a pipe of which the stream holds the
// start and `first` the bytes that came next: the stream's part, then what
// the pipe gives until it ends. False (obj_errno, or the store's error)
// when they cannot be read or kept.
bool keep_rest(dump& d, int64_t at, std::vector<uint8_t>& first, keldump_kept_bytes* k) {
  keldump_stretch s{d.file.stream, d.block, UINT64_MAX, true};
  if (!keldump_stretch_start(&s, at)) return false;
  do {
    s.begin = s.end;
    if (!keldump_stretch_fill(&s, 1) || !keldump_keep(k, keldump_stretch_bytes(s))) return false;
  } while (s.begin != s.end);
  do {
    if (!keldump_keep(k, first) || !keldump_read_on(d.input, &first)) return false;
  } while (!first.empty());
  return keldump_keep_end(k);
}

bool store_failed(dump& d, const byte_store& store) {
  if (store.error == 0) return false;
  keldump_store_failed(store);
  d.reported = true;
  return false;
}

// The reader reads only the terminator's type: its other eight bytes may
// hold anything or be missing, and bytes may follow it. Where the stream
// holds only the start of a pipe and more follows, every byte from the
// terminator on is kept first, so that their count stands before their
// lines as it does for a file.
bool print_end(dump& d) {
  int64_t at = terminator_offset(d.file);
  std::vector<uint8_t> first;
  if (d.input != nullptr && !keldump_read_on(d.input, &first)) return false;
  bool more = !first.empty();
  keldump_kept_bytes kept;
  uint64_t rest = 0;
  if (more) {
    if (!keep_rest(d, at, first, &kept)) return store_failed(d, kept.store);
    rest = kept.store.size;
  } else if (!count_rest(d, at, &rest)) {
    return false;
  }
  keldump_stretch s{d.file.stream, d.block, rest};
  if (more) s.store = &kept.store;
  return print_end_lines(d, at, rest, &s) || store_failed(d, kept.store);
}

// The header area, the segments and what follows them; false when the
// reader fails to read something it opened.
bool print_object(dump& d, const char* name) {
  print_file_header(d, name);
  if (!print_records(d)) return false;
  for (int i = 0; i < d.file.segment_count; ++i)
    if (!print_segment(d, i)) return false;
  return print_end(d);
}

// Where a segment header holds its length: behind type, number and reserved.
constexpr int SEGMENT_LENGTH_AT = 6;

// Whether the bytes a pipe has given so far are worth reading on: not once
// they can hold no object (as for the converters), nor once they hold the
// whole object, its terminator included, which is all that is read at
// positions; what follows is read on as the dump reaches it. A segment
// table that the reader refuses is read on as the converters read it.
bool object_wanted_further(const uint8_t* bytes, size_t size) {
  if (!obj_could_open(bytes, size)) return false;
  if (size < OBJ_FILE_HEADER_SIZE) return true;
  // obj_could_open has checked the header length.
  int64_t at = int64_t{OBJ_FILE_HEADER_SIZE} + static_cast<int32_t>(support_le32_load(bytes + OBJ_HEADER_LENGTH_AT));
  for (int segments = 0;; ++segments) {
    if (at + OBJ_SEGMENT_HEADER_SIZE > static_cast<int64_t>(size)) return true;
    if (support_le16_load(bytes + at) == OBJ_SEG_NULL) return false;
    if (segments == OBJ_MAX_SEGMENTS) return true;
    auto length = static_cast<int32_t>(support_le32_load(bytes + at + SEGMENT_LENGTH_AT));
    at += OBJ_SEGMENT_HEADER_SIZE;
    if (length < 0 || at + length > INT32_MAX) return true;
    at += length;
  }
}

}  // namespace

std::string keldump_comment_text(std::string_view text) {
  std::string safe;
  for (char c : text) safe += c == '\n' ? std::string("\\n") : std::string(1, c);
  return safe;
}

// The open keeps the end it expects, header_offset + object_length - 4, in
// 32 bits; the object starts at 0, so object_length comes back from it.
uint32_t keldump_stored_object_length(const object_file& f) {
  return static_cast<uint32_t>(f.eof_offset) - static_cast<uint32_t>(f.header_offset) + 4u;
}

keldump_result keldump_dump(const char* name, FILE* out) {
  return keldump_dump_stream(std::fopen(name, "rb"), name, out);
}

FILE* keldump_open_stream(const char* name, conversion* c) {
  if (platform_status error = platform_input_open(name, &c->input, object_wanted_further)) {
    errno = error;
    return nullptr;
  }
  return convert_open_stream(name, c);
}

bool keldump_read_to_end(platform_input* input) {
  std::vector<uint8_t> block;
  do {
    if (!keldump_read_on(input, &block)) return false;
  } while (!block.empty());
  return true;
}

bool keldump_store_failed(const byte_store& store) {
  std::fprintf(stderr, "keldump: %s: %s\n", store.folder.c_str(), std::strerror(store.error));
  return false;
}

bool keldump_open(FILE* stream, const char* name, object_file* file) {
  // A pipe is held as far as the object goes, which can be more than memory.
  if (stream == nullptr && errno == ENOMEM) {
    std::fprintf(stderr, "keldump: %s: out of memory\n", name);
    return false;
  }
  if (stream == nullptr) obj_errno = OBJ_CANNOT_OPEN;
  if (stream == nullptr || obj_open_stream(file, stream, nullptr, name) != 0) {
    obj_perror("keldump", name);
    return false;
  }
  return true;
}

keldump_result keldump_dump_stream(FILE* stream, const char* name, FILE* out, platform_input* input) {
  dump d{out, {}, input};
  if (!keldump_open(stream, name, &d.file)) return KELDUMP_REFUSED;
  bool complete = print_object(d, name);
  if (!complete) {
    std::fflush(out);
    // A store that failed has named its folder.
    if (!d.reported) obj_perror("keldump", name);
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
