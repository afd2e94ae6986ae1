#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cli.h"
#include "common/cli_table.h"
#include "harness.h"
#include "kelbin/kelbin.h"
#include "kelcarray/kelcarray.h"
#include "kelhex/kelhex.h"
#include "kelsrec/kelsrec.h"
#include "kelvmem/kelvmem.h"
#include "system/platform.h"

namespace {

using cli_program = const program_desc*;
// Rows hold these pointers and the tests dereference them unchecked, so a row must name one of
// them and not null.
const cli_program CLI_KELBIN = &KELBIN_PROGRAM;
const cli_program CLI_KELHEX = &KELHEX_PROGRAM;

// The member defaults are the settings expected when no option changes them: origin 0, alignment
// 16 and tail_end 0. names and fails fill the members by position, so a member added in the middle
// must be added there too.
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

// The brackets keep an empty word or a trailing space visible in a failure message: the words
// "kelbin", "-o " and "5" become [kelbin] [-o ] [5].
std::string describe(const std::vector<const char*>& words) {
  std::string text;
  for (const char* w : words) text += std::string(text.empty() ? "" : " ") + "[" + w + "]";
  return text;
}

// A null expectation demands a null pointer, which is not the same as an empty string: an empty
// option value must come back as an empty bad_word, while a successful parse must leave bad_word
// null.
void expect_optional_text(const char* actual, const char* expected, const char* what) {
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr) << what;
  } else {
    ASSERT_NE(actual, nullptr) << what;
    EXPECT_STREQ(actual, expected) << what;
  }
}

// The status comes first, and a mismatch leaves only this function, so the rows behind it still
// run. bad_word is checked on success as well, but the settings and names only after CLI_OK.
void expect_parse(const parse_case& c) {
  SCOPED_TRACE(describe(c.words));
  // The vector has no null pointer behind its last word, unlike the argv of main, so the count
  // alone bounds what the parser may read.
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

// The default arguments repeat the member defaults of parse_case, because each member is passed
// explicitly here; a changed default has to be changed in both places.
parse_case names(cli_program program, std::vector<const char*> words, const char* input, const char* output,
                 uint32_t origin = 0, uint32_t align = 16, uint32_t tail_end = 0) {
  return {program, std::move(words), CLI_OK, origin, align, tail_end, input, output, nullptr};
}

// The settings passed here are fillers that expect_parse does not compare. Leaving out bad_word is
// itself a demand: the status must then come without a refused word.
parse_case fails(cli_program program, std::vector<const char*> words, cli_status status,
                 const char* bad_word = nullptr) {
  return {program, std::move(words), status, 0, 16, 0, nullptr, nullptr, bad_word};
}

TEST(CliParse, WordCountAndFileNames) {
  // What counts is the number of words still left. In kelbin -o 0x100 in.o three words follow the
  // program name, so -o is read with its value and one word remains, which gives CLI_MISSING. In
  // kelbin -o 0x100 only two follow, so both are taken as file names.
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
  // 0x123456789 loses its leading 1 and becomes 0x23456789. 18446744073709551619 is 2^64 + 3, so
  // it has already wrapped to 3 before the low 32 bits are taken. In the last row kelhex has
  // stored origin 1 when -b stops the scan, and what was read before the stop stays in force.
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
  // A lone $ is a hex prefix with no digit behind it. After -o 1, the words -p in.o out.bin are
  // still three, so -p is read as an option and takes in.o as its value. The last row leaves only
  // one file name, yet the malformed value is reported and not the missing name.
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

// The long options: both forms, the last occurrence, flags taking one word,
// and the scan rule of -o.
TEST(CliParse, LongOptions) {
  struct long_case {
    cli_program program;
    std::vector<const char*> words;
    cli_settings expected;  // the names are in.o and out
  };
  cli_settings filled;
  filled.gap_fill = 0xFF;
  filled.gap_fill_given = true;
  filled.pad_to = 0x8000;
  filled.max_size = 0x8000;
  cli_settings records;
  records.record_length = 255;
  records.linear = records.no_start = records.skip_gap = records.quiet = true;
  records.line_end = CLI_LINE_END_CRLF;
  cli_settings last;
  last.record_length = 32;
  last.line_end = CLI_LINE_END_LF;
  cli_settings tail_and_max;
  tail_and_max.tail_end = 0x20;
  tail_and_max.max_size = 18446744073709551615u;
  const long_case cases[] = {
      {CLI_KELBIN, {"kelbin", "--gap-fill", "0xFF", "--pad-to", "8000h", "--max-size", "32768", "in.o", "out"}, filled},
      {CLI_KELBIN, {"kelbin", "--gap-fill=255", "--pad-to=0x8000", "--max-size=0x80_00", "in.o", "out"}, filled},
      {CLI_KELHEX,
       {"kelhex", "--record-length=0xFF", "--linear", "--no-start", "--skip-gap", "-q", "--line-end", "crlf", "in.o",
        "out"},
       records},
      {CLI_KELHEX,
       {"kelhex", "--quiet", "--skip-gap", "--no-start", "--linear", "--line-end=crlf", "--record-length", "255",
        "in.o", "out"},
       records},
      {CLI_KELHEX,
       {"kelhex", "--record-length", "1", "--line-end=crlf", "--record-length=32", "--line-end", "lf", "in.o", "out"},
       last},
      {CLI_KELBIN, {"kelbin", "-b", "0x20", "--max-size", "0xFFFF_FFFF_FFFF_FFFF", "in.o", "out"}, tail_and_max},
  };
  for (const long_case& c : cases) {
    SCOPED_TRACE(describe(c.words));
    cli_result r = cli_parse(*c.program, static_cast<int>(c.words.size()), c.words.data());
    ASSERT_EQ(r.status, CLI_OK);
    EXPECT_TRUE(r.warnings.empty());
    const cli_settings& s = r.settings;
    const cli_settings& e = c.expected;
    EXPECT_EQ(s.tail_end, e.tail_end);
    EXPECT_EQ(s.gap_fill, e.gap_fill);
    EXPECT_EQ(s.gap_fill_given, e.gap_fill_given);
    EXPECT_EQ(s.pad_to, e.pad_to);
    EXPECT_EQ(s.max_size, e.max_size);
    EXPECT_EQ(s.record_length, e.record_length);
    EXPECT_EQ(s.linear, e.linear);
    EXPECT_EQ(s.no_start, e.no_start);
    EXPECT_EQ(s.skip_gap, e.skip_gap);
    EXPECT_EQ(s.quiet, e.quiet);
    EXPECT_EQ(s.line_end, e.line_end);
    EXPECT_STREQ(s.input_name, "in.o");
    EXPECT_STREQ(s.output_name, "out");
  }
  expect_parses({
      // A long option wherever it stands; one of another program is
      // refused, never a name.
      {CLI_KELHEX, {"kelhex", "--linear", "in.o"}, CLI_MISSING},
      {CLI_KELBIN, {"kelbin", "--linear", "in.o", "out"}, CLI_CONFLICT},
      {CLI_KELBIN, {"kelbin", "--record-length", "16", "in.o", "out"}, CLI_CONFLICT},
      names(CLI_KELHEX, {"kelhex", "-q", "-b", "in.o", "out"}, "-b", "in.o"),
      // A value word may look like an option; it is still a value.
      fails(CLI_KELHEX, {"kelhex", "--pad-to", "--help", "in.o"}, CLI_INVALID, "--help"),
      fails(CLI_KELHEX, {"kelhex", "--pad-to", "1", "in.o"}, CLI_MISSING),
      fails(CLI_KELHEX, {"kelhex", "--linear", "--no-start", "in.o"}, CLI_MISSING),
      // "--" ends the options: every word behind it is a name.
      names(CLI_KELHEX, {"kelhex", "--linear", "--", "--no-start", "in.o"}, "--no-start", "in.o"),
      names(CLI_KELHEX, {"kelhex", "in.o", "--", "-o"}, "in.o", "-o"),
      fails(CLI_KELBIN, {"kelbin", "--help"}, CLI_HELP),
      fails(CLI_KELHEX, {"kelhex", "--version"}, CLI_VERSION),
      fails(CLI_KELHEX, {"kelhex", "-q", "--help", "-o", "zz", "in.o", "out"}, CLI_HELP),
      fails(CLI_KELBIN, {"kelbin", "--gap-fill", "0x100", "--help", "in.o", "out"}, CLI_INVALID, "0x100"),
      fails(CLI_KELHEX, {"kelhex", "--gap-fill=", "in.o", "out"}, CLI_INVALID, ""),
      fails(CLI_KELHEX, {"kelhex", "--pad-to", "-0x10", "in.o", "out"}, CLI_INVALID, "-0x10"),
      fails(CLI_KELHEX, {"kelhex", "--max-size", "0x1_0000_0000_0000_0000", "in.o", "out"}, CLI_INVALID,
            "0x1_0000_0000_0000_0000"),
      fails(CLI_KELHEX, {"kelhex", "--record-length", "256", "in.o", "out"}, CLI_INVALID, "256"),
      fails(CLI_KELHEX, {"kelhex", "--line-end", "CRLF", "in.o", "out"}, CLI_INVALID, "CRLF"),
      fails(CLI_KELHEX, {"kelhex", "--skip-gap", "--gap-fill", "0", "in.o", "out"}, CLI_SKIP_GAP_WITH_FILL),
      fails(CLI_KELHEX, {"kelhex", "--gap-fill", "0", "--skip-gap", "in.o", "out"}, CLI_SKIP_GAP_WITH_FILL),
      fails(CLI_KELHEX, {"kelhex", "--gap-fill", "0", "--skip-gap", "in.o"}, CLI_SKIP_GAP_WITH_FILL),
  });
}

// The range is judged after the scan, on the final value, whereas a malformed value is refused on
// the spot. So -p 0 -p 32 passes, and in -p 0 -o 5 the word 0 has to be remembered past the later
// option. -1 has the low 32 bits 0xFFFFFFFF and so lies above 0x7FFFFFFF.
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
  // An explicit -o 0 must give 0 and not fall back to 0x100, so a zero that was given has to be
  // told apart from no -o at all.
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
  // Comparing two const char* values compares addresses, not text. The settings point at the
  // caller's words, so those words must outlive them.
  EXPECT_EQ(r.settings.input_name, words[3]);
  EXPECT_EQ(r.settings.output_name, words[4]);
}

// Only '/' separates here, on each platform: a backslash, a colon and an .exe ending stay in the
// result. A path that ends in a slash has an empty base.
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
    // For "a/" the base is empty but must still sit at the very end of path for the address check
    // below to hold; a default-constructed view, whose data is null, would fail it.
    std::string_view base = base_name(path);
    EXPECT_EQ(base, c.base);
    // A view into the same text, never a copy.
    EXPECT_EQ(base.data() + base.size(), path.data() + path.size());
  }
}

}  // namespace

// The list that names the program of another program's option holds each
// converter's groups as its descriptor gives them.
TEST(CliTable, TheProgramListIsTheDescriptors) {
  for (const program_desc* program :
       {&KELBIN_PROGRAM, &KELHEX_PROGRAM, &KELSREC_PROGRAM, &KELVMEM_PROGRAM, &KELCARRAY_PROGRAM}) {
    SCOPED_TRACE(program->name);
    bool listed = false;
    for (const cli_program_groups& p : cli_program_list()) {
      if (std::string(p.name) != program->name) continue;
      listed = true;
      EXPECT_EQ(p.options, program->options);
    }
    EXPECT_TRUE(listed);
  }
}
