// ASCII text, the same whatever the host's locale: the hex digits the
// programs write, the value of a digit they read, and case folding.
#pragma once

// Upper-case hex digits, as every text of the programs writes them.
inline constexpr char support_hex_digits[] = "0123456789ABCDEF";

// The value of a digit or letter in any base up to 36 ('a' and 'A' are 10);
// -1 for everything else.
inline int support_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// Whether c is a hex digit, in either case.
inline bool support_is_hex_digit(unsigned char c) {
  int value = support_digit_value(c);
  return value >= 0 && value < 16;
}

// c with an ASCII upper-case letter made lower case; anything else as it is.
inline char support_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
