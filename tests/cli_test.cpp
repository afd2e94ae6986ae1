#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cli.h"
#include "common/platform.h"
#include "harness.h"
#include "kelbin/kelbin.h"
#include "kelhex/kelhex.h"

namespace {

using cli_program = const program_desc*;
const cli_program CLI_KELBIN = &KELBIN_PROGRAM;
const cli_program CLI_KELHEX = &KELHEX_PROGRAM;

struct parse_case {
  cli_program program;
  std::vector<const char*> words;  // the program's own name first
  cli_status status;
  uint32_t origin = 0;
  uint32_t align = 16;
  uint32_t tail_end = 0;
  const char* input = nullptr;
  const char* output = nullptr;
  const char* bad_word = nullptr;  // compared as text
};

std::string describe(const std::vector<const char*>& words) {
  std::string text;
  for (const char* w : words) text += std::string(text.empty() ? "" : " ") + "[" + w + "]";
  return text;
}

void expect_optional_text(const char* actual, const char* expected, const char* what) {
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr) << what;
  } else {
    ASSERT_NE(actual, nullptr) << what;
    EXPECT_STREQ(actual, expected) << what;
  }
}

void expect_parse(const parse_case& c) {
  SCOPED_TRACE(describe(c.words));
  cli_result r = cli_parse(*c.program, static_cast<int>(c.words.size()), c.words.data());
  ASSERT_EQ(r.status, c.status);
  expect_optional_text(r.bad_word, c.bad_word, "bad_word");
  if (c.status != CLI_OK) return;
  EXPECT_EQ(r.settings.origin, c.origin);
  EXPECT_EQ(r.settings.align, c.align);
  EXPECT_EQ(r.settings.tail_end, c.tail_end);
  expect_optional_text(r.settings.input_name, c.input, "input name");
  expect_optional_text(r.settings.output_name, c.output, "output name");
}

void expect_parses(const std::vector<parse_case>& cases) {
  for (const parse_case& c : cases) expect_parse(c);
}

parse_case names(cli_program program, std::vector<const char*> words, const char* input, const char* output,
                 uint32_t origin = 0, uint32_t align = 16, uint32_t tail_end = 0) {
  return {program, std::move(words), CLI_OK, origin, align, tail_end, input, output, nullptr};
}

parse_case fails(cli_program program, std::vector<const char*> words, cli_status status,
                 const char* bad_word = nullptr) {
  return {program, std::move(words), status, 0, 16, 0, nullptr, nullptr, bad_word};
}

TEST(CliParse, WordCountAndFileNames) {
  expect_parses({
      fails(CLI_KELBIN, {"kelbin"}, CLI_USAGE),
      fails(CLI_KELHEX, {"kelhex"}, CLI_USAGE),
      fails(CLI_KELBIN, {"kelcom"}, CLI_USAGE),
      fails(CLI_KELBIN, {"kelbin", "in.o"}, CLI_MISSING),
      fails(CLI_KELHEX, {"kelhex", "in.o"}, CLI_MISSING),
      names(CLI_KELBIN, {"kelbin", "in.o", "out.bin"}, "in.o", "out.bin"),
      names(CLI_KELHEX, {"kelhex", "in.o", "out.hex"}, "in.o", "out.hex"),
      // Options leaving one word behind them leave no room for two names.
      fails(CLI_KELBIN, {"kelbin", "-o", "0x100", "in.o"}, CLI_MISSING),
      fails(CLI_KELBIN, {"kelbin", "-o", "1", "-p", "4", "in.o"}, CLI_MISSING),
      // An unknown word ends the option scan; what follows the two names is ignored.
      names(CLI_KELBIN, {"kelbin", "-x", "in.o", "out.bin"}, "-x", "in.o"),
      names(CLI_KELBIN, {"kelbin", "in.o", "out.bin", "extra"}, "in.o", "out.bin"),
      names(CLI_KELBIN, {"kelbin", "-o", "1", "a", "b", "c"}, "a", "b", 1),
      // Two words never start the option scan.
      names(CLI_KELBIN, {"kelbin", "in.o", "-o"}, "in.o", "-o"),
      names(CLI_KELBIN, {"kelbin", "-o", "0x100"}, "-o", "0x100"),
      // An option and its value are two words, matched whole and with case.
      names(CLI_KELBIN, {"kelbin", "-o0x100", "in.o", "out.bin"}, "-o0x100", "in.o"),
      names(CLI_KELBIN, {"kelbin", "-O", "5", "in.o", "out.bin"}, "-O", "5"),
      names(CLI_KELBIN, {"kelbin", "-o ", "5", "in.o", "out.bin"}, "-o ", "5"),
  });
}

TEST(CliParse, OptionValues) {
  expect_parses({
      names(CLI_KELBIN, {"kelbin", "-o", "0x100", "in.o", "out.bin"}, "in.o", "out.bin", 0x100),
      names(CLI_KELBIN, {"kelbin", "-p", "4", "in.o", "out.bin"}, "in.o", "out.bin", 0, 4),
      names(CLI_KELBIN, {"kelbin", "-b", "200h", "in.o", "out.bin"}, "in.o", "out.bin", 0, 16, 0x200),
      names(CLI_KELHEX, {"kelhex", "-o", "10h", "-p", "0b100", "in.o", "out.hex"}, "in.o", "out.hex", 16, 4),
      // The last occurrence wins.
      names(CLI_KELBIN, {"kelbin", "-p", "4", "-p", "8", "in.o", "out.bin"}, "in.o", "out.bin", 0, 8),
      names(CLI_KELBIN, {"kelbin", "-o", "1", "-o", "2", "in.o", "out.bin"}, "in.o", "out.bin", 2),
      names(CLI_KELBIN, {"kelbin", "-b", "1", "-b", "0", "in.o", "out.bin"}, "in.o", "out.bin"),
      // Only the low 32 bits are kept, also of a negative or wrapped value.
      names(CLI_KELBIN, {"kelbin", "-o", "0x123456789", "in.o", "out.bin"}, "in.o", "out.bin", 0x23456789),
      names(CLI_KELBIN, {"kelbin", "-o", "-1", "in.o", "out.bin"}, "in.o", "out.bin", 0xFFFFFFFF),
      names(CLI_KELBIN, {"kelbin", "-o", "18446744073709551619", "in.o", "out.bin"}, "in.o", "out.bin", 3),
      names(CLI_KELBIN, {"kelbin", "-p", "0x100000010", "in.o", "out.bin"}, "in.o", "out.bin", 0, 16),
      // -b is kelbin's alone: kelhex takes it for the input name.
      names(CLI_KELHEX, {"kelhex", "-b", "16", "in.o", "out.hex"}, "-b", "16"),
      names(CLI_KELHEX, {"kelhex", "-o", "1", "-b", "16", "in.o", "out.hex"}, "-b", "16", 1),
  });
}

TEST(CliParse, RefusedValues) {
  expect_parses({
      fails(CLI_KELBIN, {"kelbin", "-o", "12abc", "in.o", "out.bin"}, CLI_INVALID, "12abc"),
      fails(CLI_KELHEX, {"kelhex", "-o", "", "in.o", "out.hex"}, CLI_INVALID, ""),
      fails(CLI_KELBIN, {"kelbin", "-b", "$", "in.o", "out.bin"}, CLI_INVALID, "$"),
      // The value word may look like an option; it is still a value.
      fails(CLI_KELBIN, {"kelbin", "-o", "-p", "in.o", "out.bin"}, CLI_INVALID, "-p"),
      fails(CLI_KELBIN, {"kelbin", "-o", "1", "-p", "in.o", "out.bin"}, CLI_INVALID, "in.o"),
      // A malformed value ends the scan at once, before later words are looked at.
      fails(CLI_KELBIN, {"kelbin", "-o", "zz", "-p", "0", "in.o", "out.bin"}, CLI_INVALID, "zz"),
      fails(CLI_KELBIN, {"kelbin", "-o", "zz", "in.o"}, CLI_INVALID, "zz"),
  });
}

TEST(CliParse, AlignmentMustBeFromOneTo2To31Minus1) {
  expect_parses({
      names(CLI_KELBIN, {"kelbin", "-p", "1", "in.o", "out.bin"}, "in.o", "out.bin", 0, 1),
      names(CLI_KELBIN, {"kelbin", "-p", "0x7FFFFFFF", "in.o", "out.bin"}, "in.o", "out.bin", 0, 0x7FFFFFFF),
      fails(CLI_KELBIN, {"kelbin", "-p", "0", "in.o", "out.bin"}, CLI_INVALID, "0"),
      fails(CLI_KELHEX, {"kelhex", "-p", "0", "in.o", "out.hex"}, CLI_INVALID, "0"),
      fails(CLI_KELBIN, {"kelbin", "-p", "0x80000000", "in.o", "out.bin"}, CLI_INVALID, "0x80000000"),
      fails(CLI_KELHEX, {"kelhex", "-p", "0x80000000", "in.o", "out.hex"}, CLI_INVALID, "0x80000000"),
      fails(CLI_KELBIN, {"kelbin", "-p", "-1", "in.o", "out.bin"}, CLI_INVALID, "-1"),
      // Zero after taking the low 32 bits.
      fails(CLI_KELBIN, {"kelbin", "-p", "0x100000000", "in.o", "out.bin"}, CLI_INVALID, "0x100000000"),
      // Only the final alignment counts, and the refusal names the word that set it.
      names(CLI_KELBIN, {"kelbin", "-p", "0", "-p", "32", "in.o", "out.bin"}, "in.o", "out.bin", 0, 32),
      fails(CLI_KELBIN, {"kelbin", "-p", "32", "-p", "0x0", "in.o", "out.bin"}, CLI_INVALID, "0x0"),
      fails(CLI_KELBIN, {"kelbin", "-p", "0", "-p", "0x0", "in.o", "out.bin"}, CLI_INVALID, "0x0"),
      fails(CLI_KELBIN, {"kelbin", "-p", "0", "-o", "5", "in.o", "out.bin"}, CLI_INVALID, "0"),
      // A refused alignment is reported before a missing file name.
      fails(CLI_KELBIN, {"kelbin", "-p", "0", "in.o"}, CLI_INVALID, "0"),
  });
}

// Which names are kelcom is one table, run under each name, in
// cli_program_test.cpp; here, what the COM origin gives way to.
TEST(CliParse, KelcomOriginIsADefaultOfKelbinAlone) {
  expect_parses({
      names(CLI_KELBIN, {"kelcom", "in.o", "out.com"}, "in.o", "out.com", 0x100),
      // -o still overrides the name's default; kelhex never looks at its name.
      names(CLI_KELBIN, {"kelcom", "-o", "0", "in.o", "out.com"}, "in.o", "out.com", 0),
      names(CLI_KELBIN, {"kelcom", "-p", "4", "in.o", "out.com"}, "in.o", "out.com", 0x100, 4),
      names(CLI_KELHEX, {"kelcom", "in.o", "out.hex"}, "in.o", "out.hex", 0),
  });
}

TEST(CliParse, NamesAreTheCommandLineWordsThemselves) {
  const char* words[] = {"kelbin", "-p", "8", "in.o", "out.bin"};
  cli_result r = cli_parse(KELBIN_PROGRAM, 5, words);
  ASSERT_EQ(r.status, CLI_OK);
  EXPECT_EQ(r.settings.input_name, words[3]);
  EXPECT_EQ(r.settings.output_name, words[4]);
}

TEST(BaseName, PartBehindLastSlash) {
  struct base_case {
    const char* path;
    const char* base;
  };
  const base_case cases[] = {
      {"/a/b", "b"},
      {"b", "b"},
      {"a/", ""},
      {"/", ""},
      {"", ""},
      {"//x//y", "y"},
      {"tools\\kelcom", "tools\\kelcom"},
      {"c:kelcom", "c:kelcom"},
      {"/usr/bin/kelcom.exe", "kelcom.exe"},
  };
  for (const base_case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string_view path = c.path;
    std::string_view base = base_name(path);
    EXPECT_EQ(base, c.base);
    // A view into the same text, never a copy.
    EXPECT_EQ(base.data() + base.size(), path.data() + path.size());
  }
}

}  // namespace
