// The checking reading of a kelmk description: lines of tokens, a keyword
// first, read once. Everything is checked and everything the writing needs
// is made here (the header records, settings, segment fields, and the bytes
// of segment contents and append lines, kept in the description's stores),
// so that the writing never meets a question the text left open and never
// reads the text again.
#include <cstring>
#include <iterator>
#include <new>

#include "kelmk/kelmk.h"
#include "objfile/record_kinds.h"
#include "support/ascii.h"

namespace {

// One whitespace-separated token, as views into the line. A quoted part may
// follow a bare prefix (symbol="a b"); it is decoded into the parser's
// `decoded`, at text_at, and `text` views it once the held tokens are all
// decoded (see point_at_texts).
struct token {
  std::string_view bare;
  bool quoted = false;
  std::string_view text;
  size_t text_at = 0;
  std::string_view spelling;  // as written, for messages
};

struct field_rule {
  std::string_view name;
  int bits;  // 8, 16 or 32 for a number; 0 for a text
};

constexpr field_rule segment_fields[] = {{"type", 16}, {"number", 16}, {"reserved", 16}, {"length", 32}};
constexpr field_rule raw_fields[] = {{"type", 8}, {"record_length", 8}};

struct parser {
  kelmk_description* d = nullptr;
  kelmk_failure* failure = nullptr;
  uint64_t line = 0;
  bool in_segment = false;  // content lines go to the last segment
  uint64_t byte_total = 0;  // every byte the description asks for
  uint64_t magic_line = 0, at_line = 0, object_length_line = 0, header_length_line = 0, terminator_line = 0;
  // The line's tokens, at most TOKENS_AT_ONCE of them at a time, so that a
  // line of any length costs no more than the line. token_count counts them
  // all; rest_at is where the ones after `tokens` start.
  std::string_view text;
  std::vector<token> tokens;
  size_t token_count = 0;
  size_t rest_at = 0;
  size_t last_content_at = 0;  // the last token that starts with "content="
  std::string decoded;         // the quoted texts of `tokens`, decoded
  std::vector<uint8_t> content;
};

// Where the bytes of a byte list go: counted always, and kept in memory (up
// to a number, so that a list far too long for its place costs nothing) or
// stored for the writing.
struct byte_sink {
  std::vector<uint8_t>* kept = nullptr;
  size_t keep_at_most = SIZE_MAX;
  byte_store* store = nullptr;
  uint64_t count = 0;
};

// Messages quote at most this many characters of what the user wrote.
constexpr size_t QUOTE_LIMIT = 60;

// A piece of the description as a message shows it: control characters as
// \xHH (a NUL would end the message), at most QUOTE_LIMIT characters of it
// and "..." for the rest, cut where a UTF-8 character starts.
std::string shown(std::string_view text) {
  bool cut = text.size() > QUOTE_LIMIT;
  size_t size = cut ? QUOTE_LIMIT : text.size();
  while (cut && size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0u) == 0x80u) --size;
  std::string out;
  for (char c : text.substr(0, size)) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    out += support_hex_digits[u >> 4];
    out += support_hex_digits[u & 15u];
  }
  return cut ? out + "..." : out;
}

// shown, between single quotes.
std::string quote(std::string_view text) {
  std::string out(1, '\'');
  out += shown(text);
  out += '\'';
  return out;
}

bool fail(parser& p, std::string what) {
  p.failure->line = p.line;
  p.failure->what = std::move(what);
  return false;
}

// A store that cannot keep its bytes: the scratch file's folder is named,
// not a line.
bool store_failed(parser& p, const byte_store& store) {
  p.failure->line = 0;
  p.failure->what = std::strerror(store.error);
  p.failure->file = store.folder;
  return false;
}

bool sink_bytes(parser& p, byte_sink& sink, const uint8_t* bytes, size_t size) {
  sink.count += size;
  if (sink.kept) {
    size_t room = sink.keep_at_most - sink.kept->size();
    sink.kept->insert(sink.kept->end(), bytes, bytes + (size < room ? size : room));
  }
  return !sink.store || byte_store_bytes(sink.store, bytes, size) || store_failed(p, *sink.store);
}

bool sink_run(parser& p, byte_sink& sink, uint64_t count, uint8_t value) {
  sink.count += count;
  if (sink.kept) {
    uint64_t room = sink.keep_at_most - sink.kept->size();
    sink.kept->insert(sink.kept->end(), static_cast<size_t>(count < room ? count : room), value);
  }
  return !sink.store || byte_store_run(sink.store, count, value) || store_failed(p, *sink.store);
}

bool is_hex_digit(char c) { return support_is_hex_digit(static_cast<unsigned char>(c)); }

int hex_value(char c) { return support_digit_value(static_cast<unsigned char>(c)); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Characters that end a bare token: blanks, a quote, a comment.
struct token_ends {
  bool at[256] = {};
  constexpr token_ends() {
    for (char c : {' ', '\t', '\r', '\v', '\f', '"', '#'}) at[static_cast<unsigned char>(c)] = true;
  }
};
constexpr token_ends ends_token;

bool ends_bare_token(char c) { return ends_token.at[static_cast<unsigned char>(c)]; }

// The escape after a backslash at line[i]; advances i past it.
bool read_escape(parser& p, std::string_view line, size_t& i) {
  if (i >= line.size()) return fail(p, "unterminated quoted text");
  char c = line[i++];
  switch (c) {
    case 'n': p.decoded += '\n'; return true;
    case 'r': p.decoded += '\r'; return true;
    case 't': p.decoded += '\t'; return true;
    case '0': p.decoded += '\0'; return true;
    case '\\': p.decoded += '\\'; return true;
    case '"': p.decoded += '"'; return true;
    case 'x':
      if (i + 1 < line.size() && is_hex_digit(line[i]) && is_hex_digit(line[i + 1])) {
        p.decoded += static_cast<char>(hex_value(line[i]) * 16 + hex_value(line[i + 1]));
        i += 2;
        return true;
      }
      return fail(p, "\\x needs two hex digits");
    default: return fail(p, "unknown escape '\\" + shown(std::string_view(&c, 1)) + "'");
  }
}

bool read_quoted(parser& p, std::string_view line, size_t& i, token& t) {
  t.quoted = true;
  ++i;  // opening quote
  size_t first = p.decoded.size();
  while (true) {
    if (i >= line.size()) return fail(p, "unterminated quoted text");
    char c = line[i++];
    if (c == '"') break;
    if (c != '\\') {
      p.decoded += c;
    } else if (!read_escape(p, line, i)) {
      return false;
    }
  }
  t.text_at = first;
  t.text = std::string_view(p.decoded).substr(first);  // valid until decoded grows
  if (i < line.size() && !is_blank(line[i]) && line[i] != '#') return fail(p, "text after closing quote");
  return true;
}

// Tokens held at once: every statement is decided within them, and a byte
// list longer than that is read in pieces of this many.
constexpr size_t TOKENS_AT_ONCE = 64;

// The token that starts at line[i] (no blank there); advances i past it.
bool next_token(parser& p, std::string_view line, size_t& i, token* t) {
  size_t start = i;
  *t = token{};
  while (i < line.size() && !ends_bare_token(line[i])) ++i;
  t->bare = line.substr(start, i - start);
  if (i < line.size() && line[i] == '"' && !read_quoted(p, line, i, *t)) return false;
  t->spelling = line.substr(start, i - start);
  return true;
}

size_t skip_blanks(std::string_view line, size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

bool at_line_end(std::string_view line, size_t i) { return i >= line.size() || line[i] == '#'; }

// The held tokens' texts, viewed where they lie in `decoded` now that it no
// longer grows: a view taken while it grew could point at a block it left.
void point_at_texts(parser& p) {
  for (token& t : p.tokens)
    if (t.quoted) t.text = std::string_view(p.decoded).substr(t.text_at, t.text.size());
}

// Up to TOKENS_AT_ONCE tokens from line[from] on, into `tokens`; rest_at
// becomes where the ones after them start. tokenize checked these tokens
// already, so this fails only where that did.
bool hold_tokens(parser& p, size_t from) {
  p.tokens.clear();
  p.decoded.clear();
  size_t i = skip_blanks(p.text, from);
  token t;
  while (p.tokens.size() < TOKENS_AT_ONCE && !at_line_end(p.text, i)) {
    if (!next_token(p, p.text, i, &t)) return false;
    p.tokens.push_back(t);
    i = skip_blanks(p.text, i);
  }
  p.rest_at = i;
  point_at_texts(p);
  return true;
}

// Checks every token of the line and holds the first ones.
bool tokenize(parser& p, std::string_view line) {
  p.text = line;
  p.tokens.clear();
  p.decoded.clear();
  p.token_count = 0;
  p.last_content_at = 0;
  p.rest_at = line.size();
  size_t i = skip_blanks(line, 0);
  token t;
  while (!at_line_end(line, i)) {
    size_t held_text = p.decoded.size();
    if (!next_token(p, line, i, &t)) return false;
    if (t.bare.starts_with("content=")) p.last_content_at = p.token_count;
    if (p.tokens.size() < TOKENS_AT_ONCE) {
      p.tokens.push_back(t);
      if (p.tokens.size() == TOKENS_AT_ONCE) p.rest_at = skip_blanks(line, i);
    } else {
      p.decoded.resize(held_text);  // only the held tokens' texts are kept
    }
    ++p.token_count;
    i = skip_blanks(line, i);
  }
  point_at_texts(p);
  return true;
}

// Whether the line has tokens after the held ones.
bool more_tokens(const parser& p) { return !at_line_end(p.text, p.rest_at); }

// Decimal or 0x-hex, optionally negative. Values far beyond any field are
// refused here; the field's own range is checked by the caller.
//
// Not read_number: that one reads the programs' option values, which take
// suffixes, '$', '_' and other bases, stop at the first character outside a
// number and wrap at 2^64 with a warning. A description is checked whole
// instead: "10h", "0b101" or "1_0" is a mistake reported on its line, and a
// value far beyond any field is refused, never wrapped.
bool parse_number(parser& p, std::string_view text, int64_t* value) {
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
  if (i >= text.size()) return fail(p, quote(text) + " is not a number");
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    bool digit = base == 16 ? is_hex_digit(c) : (c >= '0' && c <= '9');
    if (!digit) return fail(p, quote(text) + " is not a number");
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(hex_value(c));
    if (magnitude > (uint64_t{1} << 40)) return fail(p, quote(text) + " is out of range");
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
  if (t.quoted) return fail(p, "expected a number, found '" + shown(t.spelling) + "'");
  return parse_number(p, t.bare, value);
}

bool count_token(parser& p, const token& t, const char* what, uint64_t limit, uint64_t* value) {
  int64_t n;
  if (!number_token(p, t, &n)) return false;
  if (n < 0 || static_cast<uint64_t>(n) > limit)
    return fail(p,
                std::string(what) + " " + shown(t.spelling) + " is out of range (0 to " + std::to_string(limit) + ")");
  *value = static_cast<uint64_t>(n);
  return true;
}

// Every byte the description asks for is counted before it is made.
bool reserve_bytes(parser& p, uint64_t count) {
  if (p.byte_total + count > KELMK_MAX_BYTES) return fail(p, "the object would be larger than 1 GiB");
  p.byte_total += count;
  return true;
}

bool not_a_byte(parser& p, const token& t) {
  return fail(p, quote(t.spelling) + " is not a byte (hex pairs, \"text\", zeros N or fill N B)");
}

// A run of hex pairs, decoded only where the bytes go somewhere.
bool add_hex_run(parser& p, const token& t, byte_sink& sink) {
  std::string_view s = t.bare;
  for (char c : s)
    if (!is_hex_digit(c)) return not_a_byte(p, t);
  if (s.size() % 2 != 0) return fail(p, "odd number of hex digits in '" + shown(s) + "'");
  if (!reserve_bytes(p, s.size() / 2)) return false;
  if (!sink.kept && !sink.store) {
    sink.count += s.size() / 2;
    return true;
  }
  uint8_t bytes[4096];
  size_t used = 0;
  for (size_t i = 0; i < s.size(); i += 2) {
    bytes[used++] = static_cast<uint8_t>(hex_value(s[i]) * 16 + hex_value(s[i + 1]));
    if (used == sizeof bytes || i + 2 == s.size()) {
      if (!sink_bytes(p, sink, bytes, used)) return false;
      used = 0;
    }
  }
  return true;
}

bool add_run(parser& p, byte_sink& sink, uint64_t count, uint8_t value) {
  return reserve_bytes(p, count) && sink_run(p, sink, count, value);
}

// The number of tokens of the byte-list item that starts with t.
size_t item_tokens(const token& t) {
  if (!t.quoted && t.bare == "zeros") return 2;
  if (!t.quoted && t.bare == "fill") return 3;
  return 1;
}

size_t position_of(const parser& p, const token& t) { return static_cast<size_t>(t.spelling.data() - p.text.data()); }

bool parse_item(parser& p, size_t i, byte_sink& sink) {
  const std::vector<token>& tokens = p.tokens;
  const token& t = tokens[i];
  if (t.quoted && t.bare.empty()) {
    if (!reserve_bytes(p, t.text.size())) return false;
    return sink_bytes(p, sink, reinterpret_cast<const uint8_t*>(t.text.data()), t.text.size());
  }
  if (!t.quoted && t.bare == "zeros") {
    if (i + 1 >= tokens.size()) return fail(p, "zeros needs a count");
    uint64_t count;
    return count_token(p, tokens[i + 1], "zeros", KELMK_MAX_BYTES, &count) && add_run(p, sink, count, 0);
  }
  if (!t.quoted && t.bare == "fill") {
    if (i + 2 >= tokens.size()) return fail(p, "fill needs a count and a byte value");
    uint64_t count;
    int64_t value;
    if (!count_token(p, tokens[i + 1], "fill", KELMK_MAX_BYTES, &count)) return false;
    if (!number_token(p, tokens[i + 2], &value)) return false;
    if (!fits_bits(value, 8)) return fail(p, "fill value " + shown(tokens[i + 2].spelling) + " does not fit in a byte");
    return add_run(p, sink, count, static_cast<uint8_t>(value));
  }
  if (!t.quoted) return add_hex_run(p, t, sink);
  return not_a_byte(p, t);
}

// Byte list: hex pairs, quoted texts, "zeros N" and "fill N B", in any mix,
// from held token i to the end of the line. An item cut off by the end of
// the held tokens is taken again with the ones after it.
bool parse_bytes(parser& p, size_t i, byte_sink& sink) {
  while (true) {
    bool more = more_tokens(p);
    for (; i < p.tokens.size(); i += item_tokens(p.tokens[i])) {
      if (more && i + item_tokens(p.tokens[i]) > p.tokens.size()) break;
      if (!parse_item(p, i, sink)) return false;
    }
    if (!more) return true;
    if (!hold_tokens(p, i < p.tokens.size() ? position_of(p, p.tokens[i]) : p.rest_at)) return false;
    i = 0;
  }
}

// A byte list kept in memory (record content, magic, terminator).
bool parse_kept_bytes(parser& p, size_t first, std::vector<uint8_t>* bytes, size_t keep_at_most, uint64_t* count) {
  bytes->clear();
  byte_sink sink{bytes, keep_at_most};
  if (!parse_bytes(p, first, sink)) return false;
  *count = sink.count;
  return true;
}

const field_rule* find_field(const field_rule* rules, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i)
    if (name == rules[i].name) return &rules[i];
  return nullptr;
}

// One name=value field, checked against the keyword's fields. Exactly one of
// `number` and `text` receives the value, by the field's kind.
struct field_value {
  const field_rule* rule = nullptr;
  int64_t number = 0;
  std::string_view text;
};

bool parse_field(parser& p, std::string_view keyword, const token& t, const field_rule* rules, size_t count,
                 field_value* out) {
  size_t equals = t.bare.find('=');
  if (equals == std::string_view::npos)
    return fail(p, "expected name=value after " + std::string(keyword) + ", found '" + shown(t.spelling) + "'");
  std::string_view name = t.bare.substr(0, equals);
  std::string_view value = t.bare.substr(equals + 1);
  out->rule = find_field(rules, count, name);
  if (!out->rule) return fail(p, std::string(keyword) + " has no field '" + shown(name) + "'");
  if (out->rule->bits == 0) {
    if (t.quoted && !value.empty())
      return fail(p, "text after '=' and before the quote in '" + shown(t.spelling) + "'");
    out->text = t.quoted ? t.text : value;
    return true;
  }
  if (t.quoted) return fail(p, std::string(name) + "= needs a number, found '" + shown(t.spelling) + "'");
  if (!parse_number(p, value, &out->number)) return false;
  if (!fits_bits(out->number, out->rule->bits))
    return fail(
        p, std::string(name) + "=" + shown(value) + " does not fit in " + std::to_string(out->rule->bits) + " bits");
  return true;
}

// Fields of a line from token `first` to `last`; each name at most once.
// At most OBJ_MAX_RECORD_FIELDS + 1 distinct fields exist.
bool parse_fields(parser& p, size_t first, size_t last, const field_rule* rules, size_t count, field_value* values,
                  size_t* value_count) {
  std::string_view keyword = p.tokens[0].bare;
  *value_count = 0;
  // Every field after the first few is a repeat or unknown: the line is
  // refused within the held tokens.
  if (last > p.tokens.size()) last = p.tokens.size();
  for (size_t i = first; i < last; ++i) {
    field_value v;
    if (!parse_field(p, keyword, p.tokens[i], rules, count, &v)) return false;
    for (size_t k = 0; k < *value_count; ++k)
      if (values[k].rule == v.rule) return fail(p, std::string(v.rule->name) + " given twice");
    values[(*value_count)++] = v;
  }
  return true;
}

constexpr size_t MAX_FIELDS = OBJ_MAX_RECORD_FIELDS + 1;

bool no_records_now(parser& p, std::string_view keyword) {
  if (p.terminator_line) return fail(p, std::string(keyword) + " after the terminator");
  if (!p.d->segments.empty()) return fail(p, "header records come before the first segment");
  return true;
}

bool record_added(parser& p, const kelmk_record& r) {
  if (kelmk_add_record(p.d->header.get(), r) == 0) return true;
  return fail(p, "cannot add the " + std::string(r.keyword) + " record: out of memory");
}

// The kind's fields as the parser checks them, record_length last.
struct kind_rules {
  field_rule rules[MAX_FIELDS];
  size_t count = 0;
};

kind_rules record_field_rules(const obj_record_kind* kind) {
  kind_rules r;
  for (const obj_field& f : obj_record_fields(kind)) r.rules[r.count++] = {f.name, f.width * 8};
  r.rules[r.count++] = {"record_length", 8};
  return r;
}

bool parse_typed_record(parser& p, const obj_record_kind* kind) {
  if (!no_records_now(p, kind->name)) return false;
  const kind_rules kind_fields = record_field_rules(kind);
  const field_rule* rules = kind_fields.rules;
  size_t rule_count = kind_fields.count;
  field_value values[MAX_FIELDS];
  size_t value_count;
  if (!parse_fields(p, 1, p.token_count, rules, rule_count, values, &value_count)) return false;
  kelmk_record r;
  r.keyword = kind->name;
  r.type = kind->type;
  r.fields.type = kind->type;
  for (const field_value& v : std::span(values, value_count)) {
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
    if (size > 255) return fail(p, "record content of " + std::to_string(size) + " bytes needs record_length=N");
    r.record_length = size;
  }
  return reserve_bytes(p, static_cast<uint64_t>(size) + 2) && record_added(p, r);
}

bool parse_raw_record(parser& p) {
  if (!no_records_now(p, "raw")) return false;
  std::vector<token>& tokens = p.tokens;
  size_t content_at = p.last_content_at > 0 ? p.last_content_at : p.token_count;
  field_value values[std::size(raw_fields)];
  size_t value_count;
  if (!parse_fields(p, 1, content_at, raw_fields, std::size(raw_fields), values, &value_count)) return false;
  kelmk_record r;
  r.keyword = "raw";
  r.raw = true;
  for (const field_value& v : std::span(values, value_count)) {
    auto byte = static_cast<uint8_t>(static_cast<uint64_t>(v.number) & 0xFFu);
    if (v.rule->name == "type")
      r.type = byte;
    else
      r.record_length = byte;
  }
  p.content.clear();
  if (p.last_content_at > 0 && content_at < tokens.size()) {
    // content= takes the rest of the line; its first item is glued to it.
    token& first = tokens[content_at];
    first.bare.remove_prefix(std::strlen("content="));
    size_t from = first.bare.empty() && !first.quoted ? content_at + 1 : content_at;
    uint64_t count;
    if (!parse_kept_bytes(p, from, &p.content, SIZE_MAX, &count)) return false;
  }
  r.content = p.content;
  if (r.record_length < 0) {
    if (r.content.size() > 255)
      return fail(p, "raw content of " + std::to_string(r.content.size()) + " bytes needs record_length=N");
    r.record_length = static_cast<int>(r.content.size());
  }
  return reserve_bytes(p, 2) && record_added(p, r);
}

// Bytes in the header-record area that need not form a record, such as a
// record cut off by the end of the area.
bool parse_header_bytes(parser& p) {
  if (!no_records_now(p, "header_bytes")) return false;
  kelmk_record r;
  r.keyword = "header_bytes";
  r.raw = true;
  r.prefix = false;
  uint64_t count;
  if (!parse_kept_bytes(p, 1, &p.content, SIZE_MAX, &count)) return false;
  r.content = p.content;
  return record_added(p, r);
}

bool parse_segment(parser& p) {
  if (p.terminator_line) return fail(p, "segment after the terminator");
  field_value values[std::size(segment_fields)];
  size_t value_count;
  if (!parse_fields(p, 1, p.token_count, segment_fields, std::size(segment_fields), values, &value_count)) return false;
  kelmk_segment s;
  s.line = p.line;
  bool type_given = false;
  for (const field_value& v : std::span(values, value_count)) {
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
  p.d->segments.push_back(s);
  p.in_segment = true;
  return true;
}

// A statement that may appear once; `seen` holds the line of the first.
bool once(parser& p, std::string_view keyword, uint64_t* seen) {
  if (*seen) return fail(p, std::string(keyword) + " already given on line " + std::to_string(*seen));
  *seen = p.line;
  return true;
}

bool one_argument(parser& p) {
  if (p.token_count != 2) return fail(p, std::string(p.tokens[0].bare) + " takes one number");
  return true;
}

bool parse_length_override(parser& p, uint64_t* seen, std::optional<uint32_t>* out) {
  const token& keyword = p.tokens[0];
  int64_t value;
  if (!once(p, keyword.bare, seen) || !one_argument(p) || !number_token(p, p.tokens[1], &value)) return false;
  if (!fits_bits(value, 32))
    return fail(p, std::string(keyword.bare) + " " + shown(p.tokens[1].spelling) + " does not fit in 32 bits");
  *out = static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  return true;
}

bool parse_fixed_bytes(parser& p, size_t size, std::optional<std::vector<uint8_t>>* out) {
  std::vector<uint8_t> bytes;
  uint64_t count;
  if (!parse_kept_bytes(p, 1, &bytes, size, &count)) return false;
  if (count != size)
    return fail(p, std::string(p.tokens[0].bare) + " needs exactly " + std::to_string(size) + " bytes, got " +
                       std::to_string(count));
  *out = std::move(bytes);
  return true;
}

// An append line: its bytes are stored for the writing, behind the
// terminator, in the order of the lines.
bool parse_append(parser& p) {
  byte_sink sink;
  sink.store = &p.d->appended;
  return parse_bytes(p, 1, sink);
}

bool parse_setting(parser& p, std::string_view keyword, bool* known) {
  kelmk_description& d = *p.d;
  *known = true;
  if (keyword == "at") {
    uint64_t at;
    if (!once(p, keyword, &p.at_line) || !one_argument(p) || !count_token(p, p.tokens[1], "at", KELMK_MAX_BYTES, &at) ||
        !reserve_bytes(p, at))
      return false;
    d.at = static_cast<uint32_t>(at);
    return true;
  }
  if (keyword == "magic") return once(p, keyword, &p.magic_line) && parse_fixed_bytes(p, 6, &d.magic);
  if (keyword == "object_length") return parse_length_override(p, &p.object_length_line, &d.object_length);
  if (keyword == "header_length") return parse_length_override(p, &p.header_length_line, &d.header_length);
  if (keyword == "terminator") {
    if (!once(p, keyword, &p.terminator_line)) return false;
    if (p.token_count == 1) {
      d.terminator = std::vector<uint8_t>(OBJ_SEGMENT_HEADER_SIZE, 0);
      return true;
    }
    return parse_fixed_bytes(p, OBJ_SEGMENT_HEADER_SIZE, &d.terminator);
  }
  if (keyword == "truncate") {
    uint64_t size;
    if (!once(p, keyword, &d.truncate_line) || !one_argument(p) ||
        !count_token(p, p.tokens[1], "truncate", KELMK_MAX_BYTES, &size))
      return false;
    d.truncate = size;
    return true;
  }
  *known = false;
  return false;
}

bool parse_statement(parser& p) {
  std::string_view keyword = p.tokens[0].bare;
  p.in_segment = false;  // any keyword line ends the contents of a segment
  if (keyword == "segment") return parse_segment(p);
  if (keyword == "raw") return parse_raw_record(p);
  if (keyword == "header_bytes") return parse_header_bytes(p);
  if (const obj_record_kind* kind = obj_record_kind_named(keyword)) return parse_typed_record(p, kind);
  if (keyword == "append") return parse_append(p);
  bool known;
  bool ok = parse_setting(p, keyword, &known);
  if (known) return ok;
  return fail(p, "unknown keyword '" + shown(p.tokens[0].spelling) + "'");
}

// Whether a bare token can start a byte list: hex digits, or a leading
// decimal digit (no keyword has one), so that "0x90" in a segment is refused
// as a byte rather than as a keyword.
bool may_start_bytes(std::string_view bare) {
  if (!bare.empty() && bare[0] >= '0' && bare[0] <= '9') return true;
  for (char c : bare)
    if (!is_hex_digit(c)) return false;
  return true;
}

// Content lines start with what only a byte list can start with.
bool is_content_line(const token& first) {
  if (first.quoted) return first.bare.empty();
  if (first.bare == "zeros" || first.bare == "fill") return true;
  return may_start_bytes(first.bare);
}

// Segments are stored in the order of their lines, and a content line
// belongs to the last of them: the contents store holds each segment's
// bytes behind those of the one before.
bool parse_content_line(parser& p) {
  if (!p.in_segment) return fail(p, "content line outside a segment");
  byte_sink sink;
  sink.store = &p.d->contents;
  if (!parse_bytes(p, 0, sink)) return false;
  p.d->segments.back().bytes += sink.count;
  return true;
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
bool first_token_may_be_read(parser& p, std::string_view start) {
  size_t i = skip_blanks(start, 0);
  size_t end = i;
  while (end < start.size() && start[end] != '\n' && !ends_bare_token(start[end])) ++end;
  std::string_view bare = start.substr(i, end - i);
  if (bare.size() <= QUOTE_LIMIT || may_start_bytes(bare)) return true;
  return fail(p, "unknown keyword '" + shown(bare) + "'");
}

bool parse_line(parser& p, std::string_view line) {
  if (!tokenize(p, line)) return false;
  if (p.tokens.empty()) return true;
  if (is_content_line(p.tokens[0])) return parse_content_line(p);
  if (p.tokens[0].quoted) return fail(p, "unknown keyword '" + shown(p.tokens[0].spelling) + "'");
  return parse_statement(p);
}

// The size of the file the description makes, truncate not applied.
uint64_t full_size(const kelmk_description& d) {
  uint64_t size = d.at + uint64_t{OBJ_FILE_HEADER_SIZE} + static_cast<uint64_t>(chain_length(d.header->blocks));
  for (const kelmk_segment& s : d.segments) size += OBJ_SEGMENT_HEADER_SIZE + s.bytes;
  size += OBJ_SEGMENT_HEADER_SIZE;  // the terminator, given or not
  return size + d.appended.size;
}

bool ends_well(parser& p) {
  kelmk_description& d = *p.d;
  // The announced length is what is actually written, so that a wrong
  // length= fakes only the segment's own field.
  for (const kelmk_segment& s : d.segments) header_add_segment(d.header.get(), static_cast<int32_t>(s.bytes));
  d.file_size = full_size(d);
  if (d.truncate && *d.truncate > d.file_size) {
    p.line = d.truncate_line;
    return fail(p, "truncate " + std::to_string(*d.truncate) + " is past the end of the " +
                       std::to_string(d.file_size) + "-byte file");
  }
  if (d.truncate) d.file_size = *d.truncate;
  if (!byte_store_finish(&d.contents)) return store_failed(p, d.contents);
  if (!byte_store_finish(&d.appended)) return store_failed(p, d.appended);
  return true;
}

bool read_lines(kelmk_text* text, kelmk_description* d, kelmk_failure* failure) {
  d->header.reset(header_new());
  if (!d->header) {
    failure->line = 0;
    failure->what = "out of memory";
    return false;
  }
  parser p;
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
