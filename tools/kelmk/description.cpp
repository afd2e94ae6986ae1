// The checking reading of a kelmk description: lines of tokens (tokens.h), a
// keyword first, read once; its statements, on the byte lists of byte_list.h
// and the name=value fields of fields.h, dispatched by a keyword table.
// Everything is checked and everything the writing needs is made here (the
// header records, settings, segment fields, and the bytes of segment
// contents and append lines, kept in the description's stores), so that the
// writing never meets a question the text left open and never reads the
// text again.
#include <cstring>
#include <iterator>
#include <new>

#include "kelmk/byte_list.h"
#include "kelmk/fields.h"
#include "kelmk/kelmk.h"
#include "kelmk/tokens.h"
#include "objfile/record_kinds.h"

namespace {

constexpr kelmk_field_rule segment_fields[] = {{"type", 16}, {"number", 16}, {"reserved", 16}, {"length", 32}};
constexpr kelmk_field_rule raw_fields[] = {{"type", 8}, {"record_length", 8}};

bool no_records_now(kelmk_parser& p, std::string_view keyword) {
  if (p.terminator_line) return kelmk_fail(p, std::string(keyword) + " after the terminator");
  if (!p.d->segments.empty()) return kelmk_fail(p, "header records come before the first segment");
  return true;
}

bool record_added(kelmk_parser& p, const kelmk_record& r) {
  if (kelmk_add_record(p.d->header.get(), r) == 0) return true;
  return kelmk_fail(p, "cannot add the " + std::string(r.keyword) + " record: out of memory");
}

// The kind's fields as the parser checks them, record_length last.
struct kind_rules {
  kelmk_field_rule rules[KELMK_MAX_FIELDS];
  size_t count = 0;
};

kind_rules record_field_rules(const obj_record_kind* kind) {
  kind_rules r;
  for (const obj_field& f : obj_record_fields(kind)) r.rules[r.count++] = {f.name, f.width * 8};
  r.rules[r.count++] = {"record_length", 8};
  return r;
}

bool parse_typed_record(kelmk_parser& p, const obj_record_kind* kind) {
  if (!no_records_now(p, kind->name)) return false;
  const kind_rules kind_fields = record_field_rules(kind);
  const kelmk_field_rule* rules = kind_fields.rules;
  size_t rule_count = kind_fields.count;
  kelmk_field_value values[KELMK_MAX_FIELDS];
  size_t value_count;
  if (!kelmk_parse_fields(p, 1, p.tokens.token_count, rules, rule_count, values, &value_count)) return false;
  kelmk_record r;
  r.keyword = kind->name;
  r.type = kind->type;
  r.fields.type = kind->type;
  for (const kelmk_field_value& v : std::span(values, value_count)) {
    // The record's own fields come first in rules, in the kind's order.
    size_t index = static_cast<size_t>(v.rule - rules);
    if (index == rule_count - 1)
      r.record_length = static_cast<int>(static_cast<uint64_t>(v.number) & 0xFFu);
    else if (v.rule->bits == 0)
      r.text = v.text;
    else
      obj_field_set(&r.fields, kind->fields[index], static_cast<uint32_t>(static_cast<uint64_t>(v.number)));
  }
  int size = obj_record_content_size(kind, r.text.size());
  if (r.record_length < 0) {
    if (size > 255) return kelmk_fail(p, "record content of " + std::to_string(size) + " bytes needs record_length=N");
    r.record_length = size;
  }
  return kelmk_reserve_bytes(p, static_cast<uint64_t>(size) + 2) && record_added(p, r);
}

bool parse_raw_record(kelmk_parser& p) {
  if (!no_records_now(p, "raw")) return false;
  std::vector<kelmk_token>& tokens = p.tokens.tokens;
  size_t content_at = p.tokens.last_content_at > 0 ? p.tokens.last_content_at : p.tokens.token_count;
  kelmk_field_value values[std::size(raw_fields)];
  size_t value_count;
  if (!kelmk_parse_fields(p, 1, content_at, raw_fields, std::size(raw_fields), values, &value_count)) return false;
  kelmk_record r;
  r.keyword = "raw";
  r.raw = true;
  for (const kelmk_field_value& v : std::span(values, value_count)) {
    auto byte = static_cast<uint8_t>(static_cast<uint64_t>(v.number) & 0xFFu);
    if (v.rule->name == "type")
      r.type = byte;
    else
      r.record_length = byte;
  }
  p.content.clear();
  if (p.tokens.last_content_at > 0 && content_at < tokens.size()) {
    // content= takes the rest of the line; its first item is glued to it.
    kelmk_token& first = tokens[content_at];
    first.at += std::strlen("content=");
    first.length -= std::strlen("content=");
    size_t from = first.length == 0 && !first.quoted ? content_at + 1 : content_at;
    uint64_t count;
    if (!kelmk_parse_kept_bytes(p, from, &p.content, SIZE_MAX, &count)) return false;
  }
  r.content = p.content;
  if (r.record_length < 0) {
    if (r.content.size() > 255)
      return kelmk_fail(p, "raw content of " + std::to_string(r.content.size()) + " bytes needs record_length=N");
    r.record_length = static_cast<int>(r.content.size());
  }
  return kelmk_reserve_bytes(p, 2) && record_added(p, r);
}

// Bytes in the header-record area that need not form a record, such as a
// record cut off by the end of the area.
bool parse_header_bytes(kelmk_parser& p) {
  if (!no_records_now(p, "header_bytes")) return false;
  kelmk_record r;
  r.keyword = "header_bytes";
  r.raw = true;
  r.prefix = false;
  uint64_t count;
  if (!kelmk_parse_kept_bytes(p, 1, &p.content, SIZE_MAX, &count)) return false;
  r.content = p.content;
  return record_added(p, r);
}

bool parse_segment(kelmk_parser& p) {
  if (p.terminator_line) return kelmk_fail(p, "segment after the terminator");
  kelmk_field_value values[std::size(segment_fields)];
  size_t value_count;
  if (!kelmk_parse_fields(p, 1, p.tokens.token_count, segment_fields, std::size(segment_fields), values, &value_count))
    return false;
  kelmk_segment s;
  s.line = p.line;
  bool type_given = false;
  for (const kelmk_field_value& v : std::span(values, value_count)) {
    auto u = static_cast<uint64_t>(v.number);
    std::string_view name = v.rule->name;
    if (name == "type") {
      s.type = static_cast<uint16_t>(u & 0xFFFFu);
      type_given = true;
    }
    if (name == "number") s.number = static_cast<uint16_t>(u & 0xFFFFu);
    if (name == "reserved") s.reserved = static_cast<uint16_t>(u & 0xFFFFu);
    if (name == "length") s.length = static_cast<uint32_t>(u & 0xFFFFFFFFu);
  }
  // A segment of type 0 ends the segment area for a reader, so it is never
  // made by leaving the type out.
  if (!type_given) return kelmk_fail(p, "segment needs type=N");
  if (!kelmk_reserve_bytes(p, OBJ_SEGMENT_HEADER_SIZE)) return false;
  p.d->segments.push_back(s);
  p.in_segment = true;
  return true;
}

// A statement that may appear once; `seen` holds the line of the first.
bool once(kelmk_parser& p, std::string_view keyword, uint64_t* seen) {
  if (*seen) return kelmk_fail(p, std::string(keyword) + " already given on line " + std::to_string(*seen));
  *seen = p.line;
  return true;
}

bool one_argument(kelmk_parser& p) {
  if (p.tokens.token_count != 2) return kelmk_fail(p, std::string(kelmk_bare(p, 0)) + " takes one number");
  return true;
}

bool parse_length_override(kelmk_parser& p, uint64_t* seen, std::optional<uint32_t>* out) {
  std::string_view keyword = kelmk_bare(p, 0);
  int64_t value;
  if (!once(p, keyword, seen) || !one_argument(p) || !kelmk_number_token(p, 1, &value)) return false;
  if (!kelmk_fits_bits(value, 32))
    return kelmk_fail(p, std::string(keyword) + " " + kelmk_shown(kelmk_spelling(p, 1)) + " does not fit in 32 bits");
  *out = static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  return true;
}

bool parse_fixed_bytes(kelmk_parser& p, size_t size, std::optional<std::vector<uint8_t>>* out) {
  std::vector<uint8_t> bytes;
  uint64_t count;
  if (!kelmk_parse_kept_bytes(p, 1, &bytes, size, &count)) return false;
  if (count != size)
    return kelmk_fail(p, std::string(kelmk_bare(p, 0)) + " needs exactly " + std::to_string(size) + " bytes, got " +
                             std::to_string(count));
  *out = std::move(bytes);
  return true;
}

// An append line: its bytes are stored for the writing, behind the
// terminator, in the order of the lines.
bool parse_append(kelmk_parser& p) {
  kelmk_byte_sink sink;
  sink.store = &p.d->appended;
  return kelmk_parse_bytes(p, 1, sink);
}

// Segments are stored in the order of their lines, and a content line
// belongs to the last of them: the contents store holds each segment's
// bytes behind those of the one before.
bool parse_content_line(kelmk_parser& p) {
  if (!p.in_segment) return kelmk_fail(p, "content line outside a segment");
  kelmk_byte_sink sink;
  sink.store = &p.d->contents;
  if (!kelmk_parse_bytes(p, 0, sink)) return false;
  p.d->segments.back().bytes += sink.count;
  return true;
}

bool parse_at(kelmk_parser& p) {
  uint64_t at;
  if (!once(p, "at", &p.at_line) || !one_argument(p) || !kelmk_count_token(p, 1, "at", KELMK_MAX_BYTES, &at) ||
      !kelmk_reserve_bytes(p, at))
    return false;
  p.d->at = static_cast<uint32_t>(at);
  return true;
}

bool parse_magic(kelmk_parser& p) { return once(p, "magic", &p.magic_line) && parse_fixed_bytes(p, 6, &p.d->magic); }

bool parse_object_length(kelmk_parser& p) {
  return parse_length_override(p, &p.object_length_line, &p.d->object_length);
}

bool parse_header_length(kelmk_parser& p) {
  return parse_length_override(p, &p.header_length_line, &p.d->header_length);
}

// Alone, ten zeros.
bool parse_terminator(kelmk_parser& p) {
  if (!once(p, "terminator", &p.terminator_line)) return false;
  if (p.tokens.token_count == 1) {
    p.d->terminator = std::vector<uint8_t>(OBJ_SEGMENT_HEADER_SIZE, 0);
    return true;
  }
  return parse_fixed_bytes(p, OBJ_SEGMENT_HEADER_SIZE, &p.d->terminator);
}

bool parse_truncate(kelmk_parser& p) {
  uint64_t size;
  if (!once(p, "truncate", &p.d->truncate_line) || !one_argument(p) ||
      !kelmk_count_token(p, 1, "truncate", KELMK_MAX_BYTES, &size))
    return false;
  p.d->truncate = size;
  return true;
}

// The statements by their keyword; the header records' keywords are the
// record kinds' names (obj_record_kind_named), which none of these is.
struct statement {
  std::string_view keyword;
  bool (*parse)(kelmk_parser& p);
};

constexpr statement STATEMENTS[] = {
    {"segment", parse_segment},
    {"raw", parse_raw_record},
    {"header_bytes", parse_header_bytes},
    {"append", parse_append},
    {"at", parse_at},
    {"magic", parse_magic},
    {"object_length", parse_object_length},
    {"header_length", parse_header_length},
    {"terminator", parse_terminator},
    {"truncate", parse_truncate},
};

bool parse_statement(kelmk_parser& p) {
  std::string_view keyword = kelmk_bare(p, 0);
  p.in_segment = false;  // any keyword line ends the contents of a segment
  for (const statement& s : STATEMENTS)
    if (keyword == s.keyword) return s.parse(p);
  if (const obj_record_kind* kind = obj_record_kind_named(keyword)) return parse_typed_record(p, kind);
  return kelmk_fail(p, "unknown keyword '" + kelmk_shown(kelmk_spelling(p, 0)) + "'");
}

// Bytes of a line's start looked at before the line is read whole. The peek
// gives these same bytes from memory and from a stream read in blocks of any
// size, so that the judgement never depends on how the text is read.
constexpr size_t LINE_START = 4096;

// A first token that runs past what a message quotes and cannot start a
// byte list is no keyword, whatever follows: it is refused from the line's
// first bytes, so that a "word" of any length costs neither its memory nor
// the time to read it. The message is the one the whole token would give
// (it quotes only what is looked at here); only a fault in a quoted text
// further on the line, which would be named first when the line is read
// whole, is not seen.
bool first_token_may_be_read(kelmk_parser& p, std::string_view start) {
  std::string_view bare = kelmk_first_bare(start);
  if (bare.size() <= KELMK_QUOTE_LIMIT || kelmk_may_start_bytes(bare)) return true;
  return kelmk_fail(p, "unknown keyword '" + kelmk_shown(bare) + "'");
}

bool parse_line(kelmk_parser& p, std::string_view line) {
  std::string error;
  if (!kelmk_tokenize(&p.tokens, line, &error)) return kelmk_fail(p, std::move(error));
  if (p.tokens.tokens.empty()) return true;
  if (kelmk_is_content_line(p)) return parse_content_line(p);
  if (p.tokens.tokens[0].quoted) return kelmk_fail(p, "unknown keyword '" + kelmk_shown(kelmk_spelling(p, 0)) + "'");
  return parse_statement(p);
}

// The size of the file the description makes, truncate not applied.
uint64_t full_size(const kelmk_description& d) {
  uint64_t size = d.at + uint64_t{OBJ_FILE_HEADER_SIZE} + static_cast<uint64_t>(chain_length(d.header->blocks));
  for (const kelmk_segment& s : d.segments) size += OBJ_SEGMENT_HEADER_SIZE + s.bytes;
  size += OBJ_SEGMENT_HEADER_SIZE;  // the terminator, given or not
  return size + d.appended.size;
}

bool ends_well(kelmk_parser& p) {
  kelmk_description& d = *p.d;
  // The announced length is what is actually written, so that a wrong
  // length= fakes only the segment's own field.
  for (const kelmk_segment& s : d.segments) header_add_segment(d.header.get(), static_cast<int32_t>(s.bytes));
  d.file_size = full_size(d);
  if (d.truncate && *d.truncate > d.file_size) {
    p.line = d.truncate_line;
    return kelmk_fail(p, "truncate " + std::to_string(*d.truncate) + " is past the end of the " +
                             std::to_string(d.file_size) + "-byte file");
  }
  if (d.truncate) d.file_size = *d.truncate;
  if (!byte_store_finish(&d.contents)) return kelmk_store_failed(p, d.contents);
  if (!byte_store_finish(&d.appended)) return kelmk_store_failed(p, d.appended);
  return true;
}

bool read_lines(kelmk_text* text, kelmk_description* d, kelmk_failure* failure) {
  d->header.reset(header_new());
  if (!d->header) {
    failure->line = 0;
    failure->what = "out of memory";
    return false;
  }
  kelmk_parser p;
  p.d = d;
  p.failure = failure;
  std::string_view start, line;
  while (kelmk_text_peek(text, LINE_START, &start)) {
    ++p.line;
    if (!first_token_may_be_read(p, start)) return false;
    if (!kelmk_text_line(text, &line)) break;  // a failed read
    if (!parse_line(p, line)) return false;
  }
  if (text->error != 0) {
    failure->line = 0;
    failure->what = std::strerror(text->error);
    return false;
  }
  return ends_well(p);
}

}  // namespace

bool kelmk_read(kelmk_text* text, kelmk_description* d, kelmk_failure* failure) {
  try {
    return read_lines(text, d, failure);
  } catch (const std::bad_alloc&) {
    // A line, a token or a kept byte list larger than the memory there is.
    *failure = kelmk_failure{0, "out of memory", {}};
    return false;
  }
}
