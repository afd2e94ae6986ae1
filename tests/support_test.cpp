/*
 * Tests reading numbers from text: read_number with its error flag and warning hook, number_parse
 * with one result struct, and radix_letter for the base letters. The ReadNumber fixture installs
 * record_report as the hook and removes it afterwards; the hook appends to the shared
 * recorded_reports. Small helpers build the table rows, and expect_cases clears that record before
 * a read, so what it finds belongs to the row at hand.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "support/number.h"

namespace {

// What the reporting hook received, one entry per call.
struct report_call {
  uint32_t severity;
  const char* format;
  // Kept as the bare pointer, since expect_cases compares its address with the text passed in.
  const char* argument;
};

std::vector<report_call> recorded_reports;

// Reads exactly one variadic argument, a C string, to match the single %s of the overflow message;
// va_arg with another type would be undefined.
void record_report(uint32_t severity, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const char* argument = va_arg(arguments, const char*);
  va_end(arguments);
  recorded_reports.push_back({severity, format, argument});
}

class ReadNumber : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded_reports.clear();
    set_report_hook(record_report);
  }
  void TearDown() override { set_report_hook(nullptr); }
};

struct number_case {
  std::string text;
  uint64_t bits;  // the result as an unsigned bit pattern
  bool error;
  bool warning;
};

constexpr uint64_t ALL_ONES = ~uint64_t{0};

number_case value(std::string text, uint64_t bits) { return {std::move(text), bits, false, false}; }
number_case malformed(std::string text) { return {std::move(text), 0, true, false}; }
number_case wrapped(std::string text, uint64_t bits) { return {std::move(text), bits, false, true}; }

// Checks result, flag and the hook's calls for every case; the flag starts
// set so that a read that forgets to clear it is caught.
void expect_cases(const std::vector<number_case>& cases) {
  for (const number_case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    recorded_reports.clear();
    // Starts as the opposite of what is expected, so malformed rows prove that the flag gets set
    // just as good rows prove that it gets cleared.
    bool error = !c.error;
    int64_t result = read_number(c.text.c_str(), &error);
    EXPECT_EQ(static_cast<uint64_t>(result), c.bits);
    EXPECT_EQ(error, c.error);
    if (!c.warning) {
      EXPECT_TRUE(recorded_reports.empty());
      continue;
    }
    ASSERT_EQ(recorded_reports.size(), 1u);
    EXPECT_EQ(recorded_reports[0].severity, 0x5040u);
    EXPECT_STREQ(recorded_reports[0].format, "numeric constant %s does not fit in 64 bits");
    // The text as passed, not a copy of the token.
    EXPECT_EQ(recorded_reports[0].argument, c.text.c_str());
  }
}

// Unsigned subtraction wraps modulo 2^64: negated(10) is 2^64 - 10, the bit pattern of -10.
uint64_t negated(uint64_t magnitude) { return uint64_t{0} - magnitude; }

// After white space and an optional minus, the token takes in letters, digits, '_' and '$' and
// stops at characters such as '.', '+' or a blank. So 12.5 reads as 12, 1$2 is one malformed
// token, and "+5" and "- 5" fail because their token is empty.
TEST_F(ReadNumber, TokenBoundariesAndSign) {
  expect_cases({
      malformed(""),
      malformed("-"),
      malformed(" \t\n\v\f\r"),
      malformed("$"),
      malformed("+5"),
      malformed("--5"),
      malformed("- 5"),
      value("   -10", negated(10)),
      value("\t\n\v\f\r 7", 7),
      value("12 abc", 12),
      value("12.5", 12),
      value("0x1F+1", 31),
      value("5\xC3\xA9", 5),  // bytes above 0x7F end the token
      malformed("\xA0"
                "5"),  // and are no white space
      malformed("12abc"),
      malformed("1e3"),
      malformed("1$2"),
      malformed("h"),
      value("_", 0),
      value("0x_", 0),
      value("1_000", 1000),
      value("__1__0__", 10),
      value("0", 0),
      value("-0", 0),
  });
}

// A prefix or a suffix may name the base; without one it is 10, which makes 1F malformed. In 0b1h
// the h asks for 16 and wins over 0b, so b is a digit and 0xB1 gives 177. In 0x10h the prefix has
// already named 16, and the h is left over as no digit.
TEST_F(ReadNumber, PrefixesAndSuffixes) {
  expect_cases({
      value("10h", 16),
      value("$10", 16),
      value("$a", 10),
      value("0x", 0),
      malformed("0x10h"),
      malformed("$1Fh"),
      value("0X1f", 31),
      value("1FH", 31),
      value("0x1F", 31),
      value("777Q", 511),
      value("0q777", 511),
      value("0o777", 511),
      value("101Y", 5),
      value("0y101", 5),
      value("0B101", 5),
      value("101b", 5),
      value("99T", 99),
      value("0t99", 99),
      value("0d99", 99),
      value("0b", 0),
      value("0d", 0),
      value("0o", 0),
      value("0q", 0),
      value("0t", 0),
      value("0y", 0),
      // The larger base wins; the other announcement is read as digits.
      value("0x1b", 27),
      value("0b1h", 177),
      value("0h10d", 269),
      value("$10b", 267),
      malformed("1F"),
      malformed("0b102"),
      malformed("0o8"),
      malformed("19q"),
      malformed("0xg"),
  });
}

// The limit is on the magnitude, whatever the sign: 2^64 - 1 with a minus is accepted too and
// comes out as 1. In octal the limit has 22 digits, a 1 for the top bit and 21 sevens for the
// other 63.
TEST_F(ReadNumber, LargestMagnitudeInEachBaseReadsWithoutWarning) {
  expect_cases({
      value("18446744073709551615", ALL_ONES),
      value("0xFFFF_FFFF_FFFF_FFFF", ALL_ONES),
      value("1777777777777777777777q", ALL_ONES),
      value("0o1777777777777777777777", ALL_ONES),
      value(std::string(64, '1') + "b", ALL_ONES),
      value("0y" + std::string(64, '1'), ALL_ONES),
      // Leading zeros do not count towards the limit.
      value("000000000000000000000018446744073709551615", ALL_ONES),
      value("0x0000000000000000FFFFFFFFFFFFFFFF", ALL_ONES),
      // At the base-10 limit a digit below the last-digit limit still fits.
      value("18446744073709551610", ALL_ONES - 5),
      value("-9223372036854775808", uint64_t{1} << 63),
      value("-1", ALL_ONES),
      value("-0x1", ALL_ONES),
      value("-18446744073709551615", 1),
  });
}

// The result keeps the low 64 bits: 18446744073709551619 is 2^64 + 3 and gives 3. With a minus,
// 2^64 + 1 wraps to 1 and turns into -1, all ones. Wrapping is a warning and not an error, so the
// flag stays clear.
TEST_F(ReadNumber, SmallestMagnitudeBeyond64BitsWarnsAndWraps) {
  expect_cases({
      wrapped("18446744073709551616", 0),
      wrapped("0x1" + std::string(16, '0'), 0),
      wrapped("2000000000000000000000q", 0),
      wrapped("0q2000000000000000000000", 0),
      wrapped("1" + std::string(64, '0') + "b", 0),
      wrapped("0b1" + std::string(64, '0'), 0),
      wrapped("18446744073709551619", 3),
      wrapped("184467440737095516150", ALL_ONES - 9),
      wrapped("-18446744073709551617", ALL_ONES),
      // The hook sees the whole text: blanks, sign and what follows the token.
      wrapped("  -18446744073709551616 rest", 0),
  });
}

// The digits overflow before the bad character is reached, so the warning has to wait until the
// whole token has been checked.
TEST_F(ReadNumber, MalformedTokenNeverWarns) {
  expect_cases({
      malformed("99999999999999999999z"),
      malformed("0x1" + std::string(16, '0') + "g"),
      malformed("18446744073709551616$"),
  });
}

TEST_F(ReadNumber, OverflowWithoutHookIsSilent) {
  // Undoes the fixture's SetUp: with nobody to tell, the wrap must still give 3 and a clear flag,
  // and print nothing.
  set_report_hook(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool error = true;
  int64_t result = read_number("18446744073709551619", &error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result, 3);
  EXPECT_FALSE(error);
  EXPECT_TRUE(recorded_reports.empty());
}

// number_parse tells in one result what read_number tells through its flag
// and its hook, with no hook called; number_is_whole takes a text that is
// one number and nothing else.
TEST_F(ReadNumber, ParseGivesEverythingInOneResultAndWholeTakesOneNumber) {
  struct parse_case {
    const char* text;
    int64_t value;
    bool malformed, negative, wrapped;
    size_t end, digits;
    bool whole;
  };
  // end counts from the start of the text, blanks and sign included, while digits skips
  // underscores and the base letter: 1_0000_0000b has end 12 and digits 9. A malformed token still
  // reports where it ends, with value and digits 0. A wrapped number counts as whole, so wrapped
  // has to be looked at separately.
  const parse_case cases[] = {
      {"0x100", 0x100, false, false, false, 5, 3, true},
      {"100h", 0x100, false, false, false, 4, 3, true},
      {"1_0000_0000b", 0x100, false, false, false, 12, 9, true},
      {"$ff", 0xFF, false, false, false, 3, 2, true},
      {"0", 0, false, false, false, 1, 1, true},
      {"0h", 0, false, false, false, 2, 1, true},
      {"-16", -16, false, true, false, 3, 2, true},
      {"18446744073709551616", 0, false, false, true, 20, 20, true},
      {" 0x100", 0x100, false, false, false, 6, 3, false},
      {"0x2000 - 16", 0x2000, false, false, false, 6, 4, false},
      {"0x100,0x200", 0x100, false, false, false, 5, 3, false},
      {"1.5M", 1, false, false, false, 1, 1, false},
      {"0x", 0, false, false, false, 2, 1, false},
      {"0B", 0, false, false, false, 2, 1, false},
      {"-0o", 0, false, true, false, 3, 1, false},
      {"_", 0, false, false, false, 1, 0, false},
      {"$_", 0, false, false, false, 2, 0, false},
      {"64K", 0, true, false, false, 3, 0, false},
      {"", 0, true, false, false, 0, 0, false},
      {"0x10h", 0, true, false, false, 5, 0, false},
  };
  set_report_hook(record_report);
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.text);
    number_result r = number_parse(c.text);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.malformed, c.malformed);
    EXPECT_EQ(r.negative, c.negative);
    EXPECT_EQ(r.wrapped, c.wrapped);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.digits, c.digits);
    EXPECT_EQ(number_is_whole(c.text, r), c.whole);
  }
  // One row wraps, so an empty record shows that number_parse tells of it through its result
  // alone.
  EXPECT_TRUE(recorded_reports.empty());
}

TEST(RadixLetter, NamesBasesInEitherCase) {
  struct letter_case {
    int letter;
    int base;
  };
  // A result of 0 means that the letter names no base. 0x100 + 'h' has 'h' as its low byte and
  // gives 16, while -1 has 0xFF there and gives 0.
  const letter_case cases[] = {
      {'B', 2},
      {'b', 2},
      {'Y', 2},
      {'y', 2},
      {'O', 8},
      {'o', 8},
      {'Q', 8},
      {'q', 8},
      {'D', 10},
      {'d', 10},
      {'T', 10},
      {'t', 10},
      {'H', 16},
      {'h', 16},
      {'X', 16},
      {'x', 16},
      {'a', 0},
      {'z', 0},
      {'0', 0},
      {'$', 0},
      {'_', 0},
      {0, 0},
      {0xFF, 0},
      // Only the low 8 bits count.
      {0x100 + 'h', 16},
      {-256 + 'q', 8},
      {0x100, 0},
      {-1, 0},
  };
  for (const letter_case& c : cases) {
    SCOPED_TRACE("letter " + std::to_string(c.letter));
    EXPECT_EQ(radix_letter(c.letter), c.base);
  }
}

}  // namespace
