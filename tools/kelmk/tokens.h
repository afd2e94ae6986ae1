// The first layer of kelmk's checking reading: a line's tokens, numbers, and
// pieces of the description as messages quote them. Nothing here knows a
// keyword or a byte list (byte_list.h), nor a statement (description.cpp).
//
//   kelmk_line l;
//   std::string error;
//   if (!kelmk_tokenize(&l, line, &error)) ... error ...
//   for (const kelmk_token& t : l.tokens) ... kelmk_bare(l, t) ...
//
// A token is held as offsets: into the line for what was written, into the
// line's decoded texts for a quoted part. Either may move or grow while the
// tokens are read (the texts do, a token at a time), and a view is made only
// when one is asked for, so that none can point where its bytes no longer
// are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One whitespace-separated token. A quoted part may follow a bare prefix
// (symbol="a b"); it is decoded into the line's `decoded`.
struct kelmk_token {
  size_t at = 0;           // the bare prefix, in the line
  size_t length = 0;       // of the bare prefix
  size_t spelling_at = 0;  // the token as written, for messages and to read on from
  size_t spelling_length = 0;
  bool quoted = false;
  size_t text_at = 0;  // the quoted part, decoded, in `decoded`
  size_t text_length = 0;
};

// Tokens held at once: every statement is decided within them, and a byte
// list longer than that is read in pieces of this many.
inline constexpr size_t KELMK_TOKENS_AT_ONCE = 64;

// The tokens of one line, at most KELMK_TOKENS_AT_ONCE of them at a time, so
// that a line of any length costs no more than the line. token_count counts
// them all; rest_at is where the ones after `tokens` start.
struct kelmk_line {
  std::string_view text;
  std::vector<kelmk_token> tokens;
  size_t token_count = 0;
  size_t rest_at = 0;
  size_t last_content_at = 0;  // the last token that starts with "content="
  std::string decoded;         // the quoted texts of `tokens`, decoded
};

inline std::string_view kelmk_bare(const kelmk_line& l, const kelmk_token& t) { return l.text.substr(t.at, t.length); }
inline std::string_view kelmk_spelling(const kelmk_line& l, const kelmk_token& t) {
  return l.text.substr(t.spelling_at, t.spelling_length);
}
inline std::string_view kelmk_quoted_text(const kelmk_line& l, const kelmk_token& t) {
  return std::string_view(l.decoded).substr(t.text_at, t.text_length);
}

// Checks every token of the line and holds the first ones; false with the
// message in *error.
bool kelmk_tokenize(kelmk_line* l, std::string_view line, std::string* error);
// Holds up to KELMK_TOKENS_AT_ONCE tokens from text[from] on instead, and
// rest_at becomes where the ones after them start. kelmk_tokenize checked
// them already, so this fails only where that did.
bool kelmk_hold_tokens(kelmk_line* l, size_t from, std::string* error);
// Whether the line has tokens after the held ones.
bool kelmk_more_tokens(const kelmk_line& l);

// The bare start of the first token in a line's first bytes, which may run
// past the line's LF: kelmk judges a line by it before reading it whole.
std::string_view kelmk_first_bare(std::string_view start);

// Decimal or 0x-hex, optionally negative. Values far beyond any field are
// refused here; the field's own range is checked by the caller.
//
// Not read_number: that one reads the programs' option values, which take
// suffixes, '$', '_' and other bases, stop at the first character outside a
// number and wrap at 2^64 with a warning. A description is checked whole
// instead: "10h", "0b101" or "1_0" is a mistake reported on its line, and a
// value far beyond any field is refused, never wrapped.
bool kelmk_parse_number(std::string_view text, int64_t* value, std::string* error);
// A field of `bits` bits takes any value that fits it signed or unsigned,
// so that -1 spells all ones.
bool kelmk_fits_bits(int64_t value, int bits);
bool kelmk_is_hex_digit(char c);
int kelmk_hex_value(char c);

// Messages quote at most this many characters of what the user wrote.
inline constexpr size_t KELMK_QUOTE_LIMIT = 60;

// A piece of the description as a message shows it: control characters as
// \xHH (a NUL would end the message), at most KELMK_QUOTE_LIMIT characters of
// it and "..." for the rest, cut where a UTF-8 character starts.
std::string kelmk_shown(std::string_view text);
// kelmk_shown, between single quotes.
std::string kelmk_quote(std::string_view text);
