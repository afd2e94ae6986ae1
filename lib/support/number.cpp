#include "support/number.h"

#include <cstddef>
#include <cstring>

#include "support/ascii.h"

report_function report_hook = nullptr;

void set_report_hook(report_function hook) { report_hook = hook; }

namespace {

// Character classes are pure 7-bit ASCII on purpose: the C library's ctype
// functions follow the locale and would let bytes above 0x7F into a number.
bool number_is_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool number_is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool number_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool number_is_word(unsigned char c) { return number_is_letter(c) || number_is_digit(c) || c == '$' || c == '_'; }

// The base a token announces by its first one or two characters, and how many
// characters that announcement takes.
struct number_prefix {
  int base = 0;
  size_t length = 0;
};

number_prefix number_find_prefix(const char* token, size_t length) {
  if (length >= 3 && token[0] == '0') {
    int base = radix_letter(static_cast<unsigned char>(token[1]));
    if (base != 0) return {base, 2};
  }
  // A lone "$" is no prefix: there would be no digit behind it.
  if (length >= 2 && token[0] == '$') return {16, 1};
  return {};
}

// Beyond this magnitude one more digit reaches 2^64: 2^63 / (base / 2), with
// a last-digit limit for base 10, the only base that does not divide 2^64.
bool number_would_overflow(uint64_t magnitude, int base, int digit) {
  const uint64_t limit = (uint64_t{1} << 63) / static_cast<uint64_t>(base / 2);
  const int last_digit_limit = base == 10 ? 6 : 0;
  return magnitude > limit || (magnitude == limit && digit >= last_digit_limit);
}

// The digits of a token and the base they are read in, the base's mark
// (a prefix or a suffix letter) left out.
struct number_digits {
  int base = 10;
  const char* begin = nullptr;
  const char* end = nullptr;
};

number_digits number_find_digits(const char* token, size_t length) {
  // A one-character token is always a plain decimal digit: it cannot be both
  // an announcement of a base and a digit in it.
  number_prefix prefix = length >= 2 ? number_find_prefix(token, length) : number_prefix{};
  int suffix_base = length >= 2 ? radix_letter(static_cast<unsigned char>(token[length - 1])) : 0;

  number_digits digits{10, token, token + length};
  if (suffix_base < prefix.base) {
    digits.base = prefix.base;
    digits.begin += prefix.length;
  } else if (suffix_base > prefix.base) {
    digits.base = suffix_base;
    --digits.end;
  }
  // Equal bases (including none at all) leave the token whole in base 10, so
  // a token such as 0x10h fails on its letters instead of guessing.
  return digits;
}

// The digits' magnitude modulo 2^64, counting them in r->digits and noting
// a wrap in r->wrapped; false at a character that is no digit of the base,
// which leaves the caller to mark the whole token malformed.
bool number_read_digits(const number_digits& digits, number_result* r, uint64_t* magnitude) {
  for (const char* p = digits.begin; p != digits.end; ++p) {
    if (*p == '_') continue;
    // -1 for '$' and the like: refused as an out-of-range digit is.
    int digit = support_digit_value(static_cast<unsigned char>(*p));
    if (digit < 0 || digit >= digits.base) return false;
    if (number_would_overflow(*magnitude, digits.base, digit)) r->wrapped = true;
    *magnitude = *magnitude * static_cast<uint64_t>(digits.base) + static_cast<uint64_t>(digit);
    ++r->digits;
  }
  return true;
}

}  // namespace

int radix_letter(int letter) {
  switch (letter & 0xFF) {
    case 'B':
    case 'b':
    case 'Y':
    case 'y': return 2;
    case 'O':
    case 'o':
    case 'Q':
    case 'q': return 8;
    case 'D':
    case 'd':
    case 'T':
    case 't': return 10;
    case 'H':
    case 'h':
    case 'X':
    case 'x': return 16;
    default: return 0;
  }
}

number_result number_parse(const char* text) {
  number_result r;
  const char* cursor = text;
  while (number_is_space(static_cast<unsigned char>(*cursor))) ++cursor;

  if (*cursor == '-') {
    r.negative = true;
    ++cursor;
  }

  const char* token = cursor;
  size_t length = 0;
  while (number_is_word(static_cast<unsigned char>(token[length]))) ++length;
  r.end = static_cast<size_t>(token + length - text);
  if (length == 0) {
    r.malformed = true;
    return r;
  }

  uint64_t magnitude = 0;
  if (!number_read_digits(number_find_digits(token, length), &r, &magnitude)) {
    // A malformed token tells nothing of a wrap or of digits it had.
    r.malformed = true;
    r.wrapped = false;
    r.digits = 0;
    return r;
  }
  if (r.negative) magnitude = uint64_t{0} - magnitude;
  r.value = static_cast<int64_t>(magnitude);
  return r;
}

int64_t read_number(const char* text, bool* error) {
  number_result r = number_parse(text);
  *error = r.malformed;
  // Warn only once the whole token is known to be a number: a malformed
  // token is an error, never a wrapped value.
  if (r.wrapped && report_hook != nullptr) {
    report_hook(REPORT_NUMBER_OVERFLOW, "numeric constant %s does not fit in 64 bits", text);
  }
  return r.value;
}

bool number_is_whole(const char* text, const number_result& r) {
  if (r.malformed || r.digits == 0 || text[r.end] != '\0') return false;
  if (number_is_space(static_cast<unsigned char>(text[0]))) return false;
  const char* token = text + (r.negative ? 1 : 0);
  bool bare_prefix =
      r.end == static_cast<size_t>(token - text) + 2 && token[0] == '0' && std::strchr("xXbBoO", token[1]) != nullptr;
  return !bare_prefix;
}
