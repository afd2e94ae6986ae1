// A line's tokens, numbers and quoted pieces (tokens.h).
#include "kelmk/tokens.h"

#include "support/ascii.h"

namespace {

bool failed(std::string* error, std::string what) {
  *error = std::move(what);
  return false;
}

// CR is a blank, so a line ending in CR LF reads like one ending in LF. LF itself is not, which
// kelmk_first_bare relies on to stay within its line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Characters that end a bare token: blanks, a quote, a comment.
struct token_ends {
  bool at[256] = {};
  constexpr token_ends() {
    for (char c : {' ', '\t', '\r', '\v', '\f', '"', '#'}) at[static_cast<unsigned char>(c)] = true;
  }
};
constexpr token_ends ends_token;

// The cast keeps the index in 0 to 255 where char is signed and the byte is above 0x7F.
bool ends_bare_token(char c) { return ends_token.at[static_cast<unsigned char>(c)]; }

// The escape after a backslash at line[i], onto decoded; advances i past it.
bool read_escape(std::string_view line, size_t& i, std::string& decoded, std::string* error) {
  if (i >= line.size()) return failed(error, "unterminated quoted text");
  char c = line[i++];
  switch (c) {
    case 'n': decoded += '\n'; return true;
    case 'r': decoded += '\r'; return true;
    case 't': decoded += '\t'; return true;
    case '0': decoded += '\0'; return true;
    case '\\': decoded += '\\'; return true;
    case '"': decoded += '"'; return true;
    case 'x':
      // Exactly two digits are taken: \x41 gives 4 * 16 + 1 = 65, and a third digit would be
      // ordinary text.
      if (i + 1 < line.size() && kelmk_is_hex_digit(line[i]) && kelmk_is_hex_digit(line[i + 1])) {
        decoded += static_cast<char>(kelmk_hex_value(line[i]) * 16 + kelmk_hex_value(line[i + 1]));
        i += 2;
        return true;
      }
      return failed(error, "\\x needs two hex digits");
    default: return failed(error, "unknown escape '\\" + kelmk_shown(std::string_view(&c, 1)) + "'");
  }
}

bool read_quoted(std::string_view line, size_t& i, std::string& decoded, kelmk_token& t, std::string* error) {
  t.quoted = true;
  ++i;  // opening quote
  // An offset rather than a pointer, since decoded may move as it grows.
  t.text_at = decoded.size();
  while (true) {
    if (i >= line.size()) return failed(error, "unterminated quoted text");
    char c = line[i++];
    if (c == '"') break;
    if (c != '\\') {
      decoded += c;
    } else if (!read_escape(line, i, decoded, error)) {
      return false;
    }
  }
  t.text_length = decoded.size() - t.text_at;
  // "a"b is refused, while "a"#b ends the token and starts a comment.
  if (i < line.size() && !is_blank(line[i]) && line[i] != '#') return failed(error, "text after closing quote");
  return true;
}

// The token that starts at line[i] (no blank there); advances i past it.
bool next_token(std::string_view line, size_t& i, std::string& decoded, kelmk_token* t, std::string* error) {
  // A token is a bare part, a quoted part or both joined: for name="a b", at and length cover
  // name= and the spelling covers it all. As the caller has skipped blanks and ruled out '#', i
  // moves forward on success.
  size_t start = i;
  *t = kelmk_token{};
  while (i < line.size() && !ends_bare_token(line[i])) ++i;
  t->at = start;
  t->length = i - start;
  if (i < line.size() && line[i] == '"' && !read_quoted(line, i, decoded, *t, error)) return false;
  t->spelling_at = start;
  t->spelling_length = i - start;
  return true;
}

size_t skip_blanks(std::string_view line, size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

// A '#' outside quotes starts a comment even right behind a token, since it also ends a bare one.
bool at_line_end(std::string_view line, size_t i) { return i >= line.size() || line[i] == '#'; }

bool starts_with_content(std::string_view line, const kelmk_token& t) {
  return line.substr(t.at, t.length).starts_with("content=");
}

}  // namespace

// Replaces the held tokens with the next batch, starting at offset `from` of the text
// kelmk_tokenize set. The old tokens' offsets into decoded are void afterwards; token_count and
// last_content_at still describe the whole line.
bool kelmk_hold_tokens(kelmk_line* l, size_t from, std::string* error) {
  l->tokens.clear();
  l->decoded.clear();
  size_t i = skip_blanks(l->text, from);
  kelmk_token t;
  while (l->tokens.size() < KELMK_TOKENS_AT_ONCE && !at_line_end(l->text, i)) {
    if (!next_token(l->text, i, l->decoded, &t, error)) return false;
    l->tokens.push_back(t);
    i = skip_blanks(l->text, i);
  }
  l->rest_at = i;
  return true;
}

// Walks the whole line, so a mistake in a late token is found at once, but holds no more than
// KELMK_TOKENS_AT_ONCE tokens; token_count counts the others too. last_content_at stays 0 when no
// token starts with content=.
bool kelmk_tokenize(kelmk_line* l, std::string_view line, std::string* error) {
  l->text = line;
  l->tokens.clear();
  l->decoded.clear();
  l->token_count = 0;
  l->last_content_at = 0;
  l->rest_at = line.size();
  size_t i = skip_blanks(line, 0);
  kelmk_token t;
  while (!at_line_end(line, i)) {
    size_t held_text = l->decoded.size();
    if (!next_token(line, i, l->decoded, &t, error)) return false;
    if (starts_with_content(line, t)) l->last_content_at = l->token_count;
    if (l->tokens.size() < KELMK_TOKENS_AT_ONCE) {
      l->tokens.push_back(t);
      // Set once, at the first token not held, or at the line's end or comment when this token was
      // the last.
      if (l->tokens.size() == KELMK_TOKENS_AT_ONCE) l->rest_at = skip_blanks(line, i);
    } else {
      l->decoded.resize(held_text);  // only the held tokens' texts are kept
    }
    ++l->token_count;
    i = skip_blanks(line, i);
  }
  return true;
}

bool kelmk_more_tokens(const kelmk_line& l) { return !at_line_end(l.text, l.rest_at); }

// Takes text that may run past the line, as kelmk_text_peek gives it, and so stops at LF. The
// result is empty for a blank line, a comment or a leading quote.
std::string_view kelmk_first_bare(std::string_view start) {
  size_t i = skip_blanks(start, 0);
  size_t end = i;
  while (end < start.size() && start[end] != '\n' && !ends_bare_token(start[end])) ++end;
  return start.substr(i, end - i);
}

bool kelmk_parse_number(std::string_view text, int64_t* value, std::string* error) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int base = 10;
  // The sign comes before the prefix: -0x10 is -16. A lone 0x or - leaves no digits and is refused
  // below.
  if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return failed(error, kelmk_quote(text) + " is not a number");
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    bool digit = base == 16 ? kelmk_is_hex_digit(c) : (c >= '0' && c <= '9');
    if (!digit) return failed(error, kelmk_quote(text) + " is not a number");
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(kelmk_hex_value(c));
    // Checked at each digit, so magnitude is at most 2^40 before the next multiplication and
    // cannot wrap in 64 bits, however many digits follow.
    if (magnitude > (uint64_t{1} << 40)) return failed(error, kelmk_quote(text) + " is out of range");
  }
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// The range joins the signed and the unsigned one: 8 bits take -128 to 255. bits must be at least
// 1 for the shift, so text fields, with 0, must not get here.
bool kelmk_fits_bits(int64_t value, int bits) {
  int64_t low = -(int64_t{1} << (bits - 1));
  int64_t high = (int64_t{1} << bits) - 1;
  return value >= low && value <= high;
}

bool kelmk_is_hex_digit(char c) { return support_is_hex_digit(static_cast<unsigned char>(c)); }

int kelmk_hex_value(char c) { return support_digit_value(static_cast<unsigned char>(c)); }

// Makes text printable for a message: a tab becomes \x09, bytes from 0x80 up stay as they are. A
// cut steps back over UTF-8 continuation bytes, so that no character is split, and is marked with
// "...".
std::string kelmk_shown(std::string_view text) {
  bool cut = text.size() > KELMK_QUOTE_LIMIT;
  size_t size = cut ? KELMK_QUOTE_LIMIT : text.size();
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

std::string kelmk_quote(std::string_view text) {
  std::string out(1, '\'');
  out += kelmk_shown(text);
  out += '\'';
  return out;
}
