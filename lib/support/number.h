// Numeric option values and the support module's warning receiver.
//
//   bool bad;
//   int64_t v = read_number("0x100", &bad);   // v == 256, bad == false
//
// read_number accepts decimal, hexadecimal, octal and base-2 numbers, chosen by
// a prefix (0x, 0h, 0o, 0q, 0b, 0y, 0d, 0t, or $ for hex) or a suffix letter
// (h/x, o/q, b/y, d/t), with '_' allowed anywhere among the digits and one
// optional leading '-'. Leading white space is skipped; the number ends at the
// first character that is not a letter, digit, '$' or '_'.
//
// Malformed text sets *error and yields 0. A magnitude of 2^64 or more is not
// an error: it wraps modulo 2^64 and one warning goes to report_hook (severity
// 0x5040, format "numeric constant %s does not fit in 64 bits", the text as
// passed). With no hook installed the warning is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

using report_function = void (*)(uint32_t severity, const char* format, ...);

// Severity word of the overflow warning.
inline constexpr uint32_t REPORT_NUMBER_OVERFLOW = 0x5040;

// Empty at start; changed only by set_report_hook.
extern report_function report_hook;

void set_report_hook(report_function hook);

// Base named by a radix letter (b/y 2, o/q 8, d/t 10, h/x 16, either case),
// or 0. Only the low 8 bits of letter count.
int radix_letter(int letter);

// Always writes *error: false, or true for malformed text (result 0 then).
// The wrap warning goes to report_hook; number_parse tells the same without
// it.
int64_t read_number(const char* text, bool* error);

// Everything read_number learns of a text, in one result and without the
// hook: callers that must know of a wrap or of what follows the number need
// no global state to learn it.
struct number_result {
  int64_t value = 0;       // modulo 2^64, negated for a minus sign; 0 when malformed
  bool malformed = false;  // no valid number: read_number's error
  bool negative = false;   // a minus sign stood before the number
  bool wrapped = false;    // the magnitude reached 2^64 (never with malformed)
  size_t end = 0;          // characters read: white space, sign and the token
  size_t digits = 0;       // digits of the value, without '_' and the base's marks
};

number_result number_parse(const char* text);

// A text that is one number and nothing else, as a user types it into an
// option that takes a count, a byte or an address: no white space, at least
// one digit, nothing after it, and no "0x", "0b" or "0o" standing alone (a
// prefix whose digits are missing, not a zero). A sign and a wrap are the
// caller's to judge.
bool number_is_whole(const char* text, const number_result& r);
