// Reading a kelmk description: lines of tokens, a keyword first, turned into
// a kelmk_description. Everything is checked here, so that building never
// meets a question the text left open.
#include <cstring>
#include <iterator>

#include "kelmk/kelmk.h"
#include "objfile/record_kinds.h"

namespace {

// One whitespace-separated token. A quoted part may follow a bare prefix
// (symbol="a b"); it is decoded into `text`.
struct token {
  std::string bare;
  bool quoted = false;
  std::string text;
  std::string spelling;  // as written, for messages
};

struct field_rule {
  const char* name;
  int bits;  // 8, 16 or 32 for a number; 0 for a text
};

constexpr field_rule segment_fields[] = {{"type", 16}, {"number", 16}, {"reserved", 16}, {"length", 32}};
constexpr field_rule raw_fields[] = {{"type", 8}, {"record_length", 8}};

struct parser {
  kelmk_description* d;
  kelmk_failure* failure;
  int line = 0;
  bool in_segment = false;  // content lines go to the last segment
  uint64_t byte_total = 0;  // every byte the description asks for
  int magic_line = 0, at_line = 0, object_length_line = 0, header_length_line = 0, terminator_line = 0;
};

bool fail(parser& p, std::string what) {
  p.failure->line = p.line;
  p.failure->what = std::move(what);
  return false;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The escape after a backslash at line[i]; advances i past it.
bool read_escape(parser& p, std::string_view line, size_t& i, std::string& text) {
  if (i >= line.size()) return fail(p, "unterminated quoted text");
  char c = line[i++];
  switch (c) {
    case 'n': text += '\n'; return true;
    case 'r': text += '\r'; return true;
    case 't': text += '\t'; return true;
    case '0': text += '\0'; return true;
    case '\\': text += '\\'; return true;
    case '"': text += '"'; return true;
    case 'x':
      if (i + 1 < line.size() && is_hex_digit(line[i]) && is_hex_digit(line[i + 1])) {
        text += static_cast<char>(hex_value(line[i]) * 16 + hex_value(line[i + 1]));
        i += 2;
        return true;
      }
      return fail(p, "\\x needs two hex digits");
    default: return fail(p, std::string("unknown escape '\\") + c + "'");
  }
}

bool read_quoted(parser& p, std::string_view line, size_t& i, token& t) {
  t.quoted = true;
  ++i;  // opening quote
  while (true) {
    if (i >= line.size()) return fail(p, "unterminated quoted text");
    char c = line[i++];
    if (c == '"') break;
    if (c == '\\') {
      if (!read_escape(p, line, i, t.text)) return false;
    } else {
      t.text += c;
    }
  }
  if (i < line.size() && !is_blank(line[i]) && line[i] != '#') return fail(p, "text after closing quote");
  return true;
}

bool tokenize(parser& p, std::string_view line, std::vector<token>* tokens) {
  size_t i = 0;
  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] == '#') return true;
    token t;
    size_t start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '"' && line[i] != '#') t.bare += line[i++];
    if (i < line.size() && line[i] == '"' && !read_quoted(p, line, i, t)) return false;
    t.spelling = std::string(line.substr(start, i - start));
    tokens->push_back(std::move(t));
  }
}

// Decimal or 0x-hex, optionally negative. Values far beyond any field are
// refused here; the field's own range is checked by the caller.
//
// Not read_number: that one reads the programs' option values, which take
// suffixes, '$', '_' and other bases, stop at the first character outside a
// number and wrap at 2^64 with a warning. A description is checked whole
// instead: "10h", "0b101" or "1_0" is a mistake reported on its line, and a
// value far beyond any field is refused, never wrapped.
bool parse_number(parser& p, const std::string& text, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int base = 10;
  if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return fail(p, "'" + text + "' is not a number");
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    bool digit = base == 16 ? is_hex_digit(c) : (c >= '0' && c <= '9');
    if (!digit) return fail(p, "'" + text + "' is not a number");
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(hex_value(c));
    if (magnitude > (uint64_t{1} << 40)) return fail(p, "'" + text + "' is out of range");
  }
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// A field of `bits` bits takes any value that fits it signed or unsigned,
// so that -1 spells all ones.
bool fits_bits(int64_t value, int bits) {
  int64_t low = -(int64_t{1} << (bits - 1));
  int64_t high = (int64_t{1} << bits) - 1;
  return value >= low && value <= high;
}

bool number_token(parser& p, const token& t, int64_t* value) {
  if (t.quoted) return fail(p, "expected a number, found '" + t.spelling + "'");
  return parse_number(p, t.bare, value);
}

bool count_token(parser& p, const token& t, const char* what, uint64_t limit, uint64_t* value) {
  int64_t n;
  if (!number_token(p, t, &n)) return false;
  if (n < 0 || static_cast<uint64_t>(n) > limit)
    return fail(p, std::string(what) + " " + t.spelling + " is out of range (0 to " + std::to_string(limit) + ")");
  *value = static_cast<uint64_t>(n);
  return true;
}

// Every byte the description asks for is counted before it is made.
bool reserve_bytes(parser& p, uint64_t count) {
  if (p.byte_total + count > KELMK_MAX_BYTES) return fail(p, "the object would be larger than 1 GiB");
  p.byte_total += count;
  return true;
}

bool add_bytes(parser& p, std::vector<uint8_t>* bytes, uint64_t count, uint8_t value) {
  if (!reserve_bytes(p, count)) return false;
  bytes->insert(bytes->end(), count, value);
  return true;
}

bool add_hex_run(parser& p, const token& t, std::vector<uint8_t>* bytes) {
  const std::string& s = t.bare;
  for (char c : s)
    if (!is_hex_digit(c))
      return fail(p, "'" + t.spelling + "' is not a byte (hex pairs, \"text\", zeros N or fill N B)");
  if (s.size() % 2 != 0) return fail(p, "odd number of hex digits in '" + s + "'");
  if (!reserve_bytes(p, s.size() / 2)) return false;
  for (size_t i = 0; i < s.size(); i += 2)
    bytes->push_back(static_cast<uint8_t>(hex_value(s[i]) * 16 + hex_value(s[i + 1])));
  return true;
}

// Byte list: hex pairs, quoted texts, "zeros N" and "fill N B", in any mix.
bool parse_bytes(parser& p, const std::vector<token>& tokens, size_t i, std::vector<uint8_t>* bytes) {
  while (i < tokens.size()) {
    const token& t = tokens[i];
    if (t.quoted && t.bare.empty()) {
      if (!reserve_bytes(p, t.text.size())) return false;
      bytes->insert(bytes->end(), t.text.begin(), t.text.end());
      i += 1;
    } else if (!t.quoted && t.bare == "zeros") {
      if (i + 1 >= tokens.size()) return fail(p, "zeros needs a count");
      uint64_t count;
      if (!count_token(p, tokens[i + 1], "zeros", KELMK_MAX_BYTES, &count)) return false;
      if (!add_bytes(p, bytes, count, 0)) return false;
      i += 2;
    } else if (!t.quoted && t.bare == "fill") {
      if (i + 2 >= tokens.size()) return fail(p, "fill needs a count and a byte value");
      uint64_t count;
      int64_t value;
      if (!count_token(p, tokens[i + 1], "fill", KELMK_MAX_BYTES, &count)) return false;
      if (!number_token(p, tokens[i + 2], &value)) return false;
      if (!fits_bits(value, 8)) return fail(p, "fill value " + tokens[i + 2].spelling + " does not fit in a byte");
      if (!add_bytes(p, bytes, count, static_cast<uint8_t>(value))) return false;
      i += 3;
    } else if (!t.quoted) {
      if (!add_hex_run(p, t, bytes)) return false;
      i += 1;
    } else {
      return fail(p, "'" + t.spelling + "' is not a byte (hex pairs, \"text\", zeros N or fill N B)");
    }
  }
  return true;
}

const field_rule* find_field(const field_rule* rules, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i)
    if (rules[i].name && name == rules[i].name) return &rules[i];
  return nullptr;
}

// One name=value field, checked against the keyword's fields. Exactly one of
// `number` and `text` receives the value, by the field's kind.
struct field_value {
  const field_rule* rule = nullptr;
  int64_t number = 0;
  std::string text;
};

bool parse_field(parser& p, const std::string& keyword, const token& t, const field_rule* rules, size_t count,
                 field_value* out) {
  size_t equals = t.bare.find('=');
  if (equals == std::string::npos)
    return fail(p, "expected name=value after " + keyword + ", found '" + t.spelling + "'");
  std::string name = t.bare.substr(0, equals);
  std::string value = t.bare.substr(equals + 1);
  out->rule = find_field(rules, count, name);
  if (!out->rule) return fail(p, keyword + " has no field '" + name + "'");
  if (out->rule->bits == 0) {
    if (t.quoted && !value.empty()) return fail(p, "text after '=' and before the quote in '" + t.spelling + "'");
    out->text = t.quoted ? t.text : value;
    return true;
  }
  if (t.quoted) return fail(p, name + "= needs a number, found '" + t.spelling + "'");
  if (!parse_number(p, value, &out->number)) return false;
  if (!fits_bits(out->number, out->rule->bits))
    return fail(p, name + "=" + value + " does not fit in " + std::to_string(out->rule->bits) + " bits");
  return true;
}

// Fields of a line from token `first` on; each name at most once.
bool parse_fields(parser& p, const std::vector<token>& tokens, size_t first, size_t last, const field_rule* rules,
                  size_t count, std::vector<field_value>* values) {
  const std::string& keyword = tokens[0].bare;
  for (size_t i = first; i < last; ++i) {
    field_value v;
    if (!parse_field(p, keyword, tokens[i], rules, count, &v)) return false;
    for (const field_value& seen : *values)
      if (seen.rule == v.rule) return fail(p, std::string(v.rule->name) + " given twice");
    values->push_back(std::move(v));
  }
  return true;
}

bool no_records_now(parser& p, const std::string& keyword) {
  if (p.terminator_line) return fail(p, keyword + " after the terminator");
  if (!p.d->segments.empty()) return fail(p, "header records come before the first segment");
  return true;
}

// The kind's fields as the parser checks them, record_length last.
size_t record_field_rules(const obj_record_kind* kind, field_rule* rules) {
  size_t count = 0;
  for (const obj_field& f : obj_record_fields(kind)) rules[count++] = {f.name, f.width * 8};
  rules[count++] = {"record_length", 8};
  return count;
}

bool parse_typed_record(parser& p, const obj_record_kind* kind, const std::vector<token>& tokens) {
  if (!no_records_now(p, kind->name)) return false;
  field_rule rules[OBJ_MAX_RECORD_FIELDS + 1];
  size_t rule_count = record_field_rules(kind, rules);
  std::vector<field_value> values;
  if (!parse_fields(p, tokens, 1, tokens.size(), rules, rule_count, &values)) return false;
  kelmk_record r;
  r.line = p.line;
  r.keyword = kind->name;
  r.type = kind->type;
  r.fields.type = kind->type;
  for (const field_value& v : values) {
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
  if (!r.record_length) {
    if (size > 255) return fail(p, "record content of " + std::to_string(size) + " bytes needs record_length=N");
    r.record_length = size;
  }
  if (!reserve_bytes(p, static_cast<uint64_t>(size) + 2)) return false;
  p.d->records.push_back(std::move(r));
  return true;
}

bool parse_raw_record(parser& p, const std::vector<token>& tokens) {
  if (!no_records_now(p, "raw")) return false;
  size_t content_at = tokens.size();
  for (size_t i = 1; i < tokens.size(); ++i)
    if (tokens[i].bare.rfind("content=", 0) == 0) content_at = i;
  std::vector<field_value> values;
  if (!parse_fields(p, tokens, 1, content_at, raw_fields, std::size(raw_fields), &values)) return false;
  kelmk_record r;
  r.line = p.line;
  r.keyword = "raw";
  r.raw = true;
  for (const field_value& v : values) {
    auto byte = static_cast<uint8_t>(static_cast<uint64_t>(v.number) & 0xFFu);
    if (std::string_view(v.rule->name) == "type")
      r.type = byte;
    else
      r.record_length = byte;
  }
  if (content_at < tokens.size()) {
    // content= takes the rest of the line; its first item is glued to it.
    std::vector<token> items(tokens.begin() + static_cast<std::ptrdiff_t>(content_at), tokens.end());
    items[0].bare.erase(0, std::strlen("content="));
    if (items[0].bare.empty() && !items[0].quoted) items.erase(items.begin());
    if (!parse_bytes(p, items, 0, &r.content)) return false;
  }
  if (!r.record_length) {
    if (r.content.size() > 255)
      return fail(p, "raw content of " + std::to_string(r.content.size()) + " bytes needs record_length=N");
    r.record_length = static_cast<int>(r.content.size());
  }
  if (!reserve_bytes(p, 2)) return false;
  p.d->records.push_back(std::move(r));
  return true;
}

// Bytes in the header-record area that need not form a record, such as a
// record cut off by the end of the area.
bool parse_header_bytes(parser& p, const std::vector<token>& tokens) {
  if (!no_records_now(p, "header_bytes")) return false;
  kelmk_record r;
  r.line = p.line;
  r.keyword = "header_bytes";
  r.raw = true;
  r.prefix = false;
  if (!parse_bytes(p, tokens, 1, &r.content)) return false;
  p.d->records.push_back(std::move(r));
  return true;
}

bool parse_segment(parser& p, const std::vector<token>& tokens) {
  if (p.terminator_line) return fail(p, "segment after the terminator");
  std::vector<field_value> values;
  if (!parse_fields(p, tokens, 1, tokens.size(), segment_fields, std::size(segment_fields), &values)) return false;
  kelmk_segment s;
  s.line = p.line;
  bool type_given = false;
  for (const field_value& v : values) {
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
  if (!type_given) return fail(p, "segment needs type=N");
  if (!reserve_bytes(p, OBJ_SEGMENT_HEADER_SIZE)) return false;
  p.d->segments.push_back(std::move(s));
  p.in_segment = true;
  return true;
}

// A statement that may appear once; `seen` holds the line of the first.
bool once(parser& p, const std::string& keyword, int* seen) {
  if (*seen) return fail(p, keyword + " already given on line " + std::to_string(*seen));
  *seen = p.line;
  return true;
}

bool one_argument(parser& p, const std::vector<token>& tokens) {
  if (tokens.size() != 2) return fail(p, tokens[0].bare + " takes one number");
  return true;
}

bool parse_length_override(parser& p, const std::vector<token>& tokens, int* seen, std::optional<uint32_t>* out) {
  int64_t value;
  if (!once(p, tokens[0].bare, seen) || !one_argument(p, tokens) || !number_token(p, tokens[1], &value)) return false;
  if (!fits_bits(value, 32)) return fail(p, tokens[0].bare + " " + tokens[1].spelling + " does not fit in 32 bits");
  *out = static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  return true;
}

bool parse_fixed_bytes(parser& p, const std::vector<token>& tokens, size_t size, std::vector<uint8_t>* bytes) {
  if (!parse_bytes(p, tokens, 1, bytes)) return false;
  if (bytes->size() != size)
    return fail(
        p, tokens[0].bare + " needs exactly " + std::to_string(size) + " bytes, got " + std::to_string(bytes->size()));
  return true;
}

bool parse_statement(parser& p, const std::vector<token>& tokens) {
  const std::string& keyword = tokens[0].bare;
  kelmk_description& d = *p.d;
  p.in_segment = false;  // any keyword line ends the contents of a segment
  if (keyword == "segment") return parse_segment(p, tokens);
  if (keyword == "raw") return parse_raw_record(p, tokens);
  if (keyword == "header_bytes") return parse_header_bytes(p, tokens);
  if (const obj_record_kind* kind = obj_record_kind_named(keyword)) return parse_typed_record(p, kind, tokens);
  if (keyword == "at") {
    uint64_t at;
    if (!once(p, keyword, &p.at_line) || !one_argument(p, tokens) ||
        !count_token(p, tokens[1], "at", KELMK_MAX_BYTES, &at) || !reserve_bytes(p, at))
      return false;
    d.at = static_cast<uint32_t>(at);
    return true;
  }
  if (keyword == "magic") {
    std::vector<uint8_t> magic;
    if (!once(p, keyword, &p.magic_line) || !parse_fixed_bytes(p, tokens, 6, &magic)) return false;
    d.magic = std::move(magic);
    return true;
  }
  if (keyword == "object_length") return parse_length_override(p, tokens, &p.object_length_line, &d.object_length);
  if (keyword == "header_length") return parse_length_override(p, tokens, &p.header_length_line, &d.header_length);
  if (keyword == "terminator") {
    std::vector<uint8_t> bytes;
    if (!once(p, keyword, &p.terminator_line)) return false;
    if (tokens.size() > 1 && !parse_fixed_bytes(p, tokens, OBJ_SEGMENT_HEADER_SIZE, &bytes)) return false;
    if (tokens.size() == 1) bytes.assign(OBJ_SEGMENT_HEADER_SIZE, 0);
    d.terminator = std::move(bytes);
    return true;
  }
  if (keyword == "append") return parse_bytes(p, tokens, 1, &d.append);
  if (keyword == "truncate") {
    uint64_t size;
    if (!once(p, keyword, &d.truncate_line) || !one_argument(p, tokens) ||
        !count_token(p, tokens[1], "truncate", KELMK_MAX_BYTES, &size))
      return false;
    d.truncate = size;
    return true;
  }
  return fail(p, "unknown keyword '" + tokens[0].spelling + "'");
}

// Content lines start with what only a byte list can start with. A leading
// decimal digit counts too (no keyword has one), so that "0x90" in a segment
// is refused as a byte rather than as a keyword.
bool is_content_line(const token& first) {
  if (first.quoted) return first.bare.empty();
  if (first.bare == "zeros" || first.bare == "fill") return true;
  if (!first.bare.empty() && first.bare[0] >= '0' && first.bare[0] <= '9') return true;
  for (char c : first.bare)
    if (!is_hex_digit(c)) return false;
  return true;
}

bool parse_line(parser& p, std::string_view line) {
  std::vector<token> tokens;
  if (!tokenize(p, line, &tokens)) return false;
  if (tokens.empty()) return true;
  if (is_content_line(tokens[0])) {
    if (!p.in_segment) return fail(p, "content line outside a segment");
    return parse_bytes(p, tokens, 0, &p.d->segments.back().contents);
  }
  if (tokens[0].quoted) return fail(p, "unknown keyword '" + tokens[0].spelling + "'");
  return parse_statement(p, tokens);
}

}  // namespace

bool kelmk_parse(std::string_view text, kelmk_description* d, kelmk_failure* failure) {
  parser p{d, failure};
  *d = kelmk_description{};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++p.line;
    if (!parse_line(p, text.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}
