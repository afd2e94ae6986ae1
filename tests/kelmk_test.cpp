// kelmk as its users run it: a description file in, an object file out,
// compared byte for byte with objects worked out by hand.
#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

// Hex pairs, blanks ignored, so that expectations can be grouped by field.
std::string hex(const char* text) {
  std::string out;
  std::string digits;
  for (const char* c = text; *c; ++c)
    if (*c != ' ') digits += *c;
  // Pairs are taken after the blanks are gone, so "0E0 00000" gives the same bytes as "0E 00 00
  // 00". An unpaired last digit adds no byte, and a pair that starts with neither a digit nor a
  // sign makes std::stoi throw.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// The description with each LF made CR LF.
std::string with_cr_lf(const std::string& text) {
  std::string out;
  // Both arms must be std::string for the conditional to have one type. Only real LF bytes change:
  // a backslash and n inside quoted text are two other characters and stay as they are.
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

struct kelmk_run {
  run_result result;
  std::string object;
  // Tells an object of no bytes, as truncate 0 makes, from no object at all; object is empty in
  // both cases.
  bool object_written = false;
};

// Runs kelmk in a scratch folder on bad.kmo / out.o, so messages name the
// description as a user would see it.
kelmk_run run_kelmk(const std::string& description) {
  temp_dir dir;
  write_file(dir.file("desc.kmo"), description);
  run_options options;
  // With the scratch folder as working directory the bare names desc.kmo and out.o are enough, and
  // messages start with the fixed text "kelmk: desc.kmo:" that the refusal tests compare.
  options.working_directory = dir.path();
  kelmk_run run;
  run.result = run_program(KELMK_PATH, {"desc.kmo", "out.o"}, options);
  run.object_written = file_exists(dir.file("out.o"));
  // The bytes are copied out here because the folder is local to this function and its path is not
  // handed to the caller.
  if (run.object_written) run.object = read_file(dir.file("out.o"));
  return run;
}

struct build_case {
  // Becomes part of the GoogleTest name, so it has to be unique in the table and free of blanks
  // and dashes.
  const char* name;
  const char* description;
  const char* expected;  // hex
};

// The 14 bytes in front of the records: 6 of magic, then the object length and the header length,
// 4 bytes each with the low byte first. Here they say 14 and 0, an object with no records and no
// segments. Being a macro, it joins the string literals next to it at compile time.
#define HEADER_14_0 "4B454C4D4F32 0E000000 00000000"
// The ten zero bytes that close an object. The object length does not count them, which is why an
// empty description gives 24 bytes but a length of 0E.
#define TERMINATOR "0000 0000 0000 00000000"

// Lengths in the header follow the bytes really laid down. In records_and_two_segments the records
// take 10 + 14 = 24 (18 hex) bytes and the segments 10 + 4 and 10 + 3, so the object length is 14
// + 24 + 27 = 65 (41 hex). A record's length byte counts its content without the type and length
// bytes. Overriding a record or segment length changes that field alone: with length=100 and one
// byte of content the object length is still 14 + 10 + 1 = 25 (19 hex).
const build_case build_cases[] = {
    {"empty_description", "", HEADER_14_0 TERMINATOR},
    {"records_and_two_segments",
     "relocation patch_segment=0 patch_offset=1 patch_width=2 target_segment=1\n"
     "export symbol_segment=0 symbol_offset=0x10 symbol=\"_main\"   # entry\n"
     "segment type=1 number=0\n"
     "  B8 00 00 C3\n"
     "segment type=2 number=1 reserved=0x0203\n"
     "  \"ok\" 00\n",
     "4B454C4D4F32 41000000 18000000"
     "01 08 00 01000000 02 0100"
     "03 0C 00 00 10000000 5F6D61696E00"
     "0100 0000 0000 04000000 B80000C3"
     "0200 0100 0302 03000000 6F6B00" TERMINATOR},
    {"at", "at 3\n", "000000" HEADER_14_0 TERMINATOR},
    {"magic_text", "magic \"KELMO1\"\n", "4B454C4D4F31 0E000000 00000000" TERMINATOR},
    {"magic_bytes", "magic 00 01 02 03 04 05\n", "000102030405 0E000000 00000000" TERMINATOR},
    {"length_overrides", "object_length 200\nheader_length -1\n", "4B454C4D4F32 C8000000 FFFFFFFF" TERMINATOR},
    {"overrides_after_at", "at 1\nobject_length 0x01020304\n", "00 4B454C4D4F32 04030201 00000000" TERMINATOR},
    {"record_length_override", "bss bss_size=1 record_length=8\n",
     "4B454C4D4F32 14000000 06000000 05 08 01000000" TERMINATOR},
    {"segment_length_override", "segment type=1 length=100\n  90\n",
     "4B454C4D4F32 19000000 00000000 0100 0000 0000 64000000 90" TERMINATOR},
    {"segment_length_minus_one", "segment type=1 length=-1\n",
     "4B454C4D4F32 18000000 00000000 0100 0000 0000 FFFFFFFF" TERMINATOR},
    {"truncate", "truncate 20\n", "4B454C4D4F32 0E000000 00000000 0000 0000 0000"},
    {"truncate_to_nothing", "truncate 0\n", ""},
    {"append", "append DE AD \"!\"\n", HEADER_14_0 TERMINATOR "DEAD21"},
    {"terminator_bytes", "terminator 00 00 11 22 33 44 55 66 77 88\n", HEADER_14_0 "0000 1122 3344 55667788"},
    {"raw_any_type", "raw type=9 record_length=5 content=01 02\n",
     "4B454C4D4F32 12000000 04000000 09 05 01 02" TERMINATOR},
    {"raw_default_length_quoted_content", "raw content=\"ab\"\n",
     "4B454C4D4F32 12000000 04000000 00 02 6162" TERMINATOR},
    {"raw_empty", "raw\n", "4B454C4D4F32 10000000 02000000 00 00" TERMINATOR},
    {"header_bytes_between_records", "bss bss_size=2\nheader_bytes 01 \"x\"\nraw type=3\nheader_bytes 05\n",
     "4B454C4D4F32 19000000 0B000000 05 04 02000000 01 78 03 00 05" TERMINATOR},
    {"valued_symbol", "valued_symbol number=1 value=-2 second_number=0x0304 symbol=v\n",
     "4B454C4D4F32 1A000000 0C000000 0A 0A 0100 FEFFFFFF 0403 7600" TERMINATOR},
    {"numbered_and_long_names",
     "numbered_symbol attributes=1 number=2 symbol=\"a\"\n"
     "numbered_symbol_alt number=0xFFFF\n"
     "long_name string=\"n m\"\n"
     "long_name_alt\n"
     "segment_relocation patch_segment=0xC0 patch_offset=-1 patch_width=4 target_segment=2\n",
     "4B454C4D4F32 2E000000 20000000"
     "02 05 01 0200 6100"
     "07 04 00 FFFF 00"
     "04 04 6E206D00"
     "08 01 00"
     "06 08 C0 FFFFFFFF 04 0200" TERMINATOR},
    {"byte_list_forms",
     "segment type=7 number=3\n"
     "  0102 \"a\\x41\\n\\0\\\\\\\"\" zeros 2\n"
     "  fill 3 0xAA fill 1 -1 zeros 0\n",
     "4B454C4D4F32 26000000 00000000 0700 0300 0000 0E000000"
     "0102 6141 0A00 5C22 0000 AAAAAA FF" TERMINATOR},
    {"append_before_the_segments_goes_behind_them", "append 01\nsegment type=1\n  90\nappend 02\n",
     "4B454C4D4F32 19000000 00000000 0100 0000 0000 01000000 90" TERMINATOR "01 02"},
    {"truncate_inside_zeros", "segment type=1\n  zeros 100000 90\ntruncate 30\n",
     "4B454C4D4F32 B9860100 00000000 0100 0000 0000 A1860100 000000000000"},
    {"explicit_type_zero_segment", "segment type=0\n  01\nsegment type=1\n",
     "4B454C4D4F32 23000000 00000000 0000 0000 0000 01000000 01 0100 0000 0000 00000000" TERMINATOR},
};

// GoogleTest finds this overload through the type's namespace, so it must stay beside build_case.
// Without it a failing case would be shown as the raw bytes of three pointers.
void PrintTo(const build_case& c, std::ostream* os) { *os << c.name; }

class KelmkBuilds : public testing::TestWithParam<build_case> {};

// Lines may also end in CR LF, as text written on Windows does (keldump's
// dumps there), on every system: the same description gives the same bytes.
TEST_P(KelmkBuilds, ObjectHasTheHandComputedBytes) {
  const build_case& c = GetParam();
  for (const std::string& description : {std::string(c.description), with_cr_lf(c.description)}) {
    // Puts the description into the failure text with its line ends escaped, which shows whether
    // the LF or the CR LF run failed.
    SCOPED_TRACE(testing::PrintToString(description));
    kelmk_run run = run_kelmk(description);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, "");
    // Both sides are compared in printed form, so a difference in binary data, NUL bytes included,
    // reads as escaped text.
    EXPECT_EQ(testing::PrintToString(run.object), testing::PrintToString(hex(c.expected)));
  }
}

// The lambda names each test after its table row, so one row can be picked with a filter; by
// default the tests would be numbered.
INSTANTIATE_TEST_SUITE_P(Descriptions, KelmkBuilds, testing::ValuesIn(build_cases),
                         [](const testing::TestParamInfo<build_case>& info) { return info.param.name; });

TEST(Kelmk, SymbolLongerThanTheReaderTakesIsWrittenWhole) {
  std::string symbol(70, 's');
  kelmk_run run = run_kelmk("export symbol=" + symbol + "\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // The length byte is 6 bytes of fixed fields + 70 of symbol + 1 closing NUL = 77 (4D hex). With
  // the two bytes in front the record takes 79 (4F), and the object 14 + 79 = 93 (5D).
  std::string record = hex("03 4D 00 00 00000000") + symbol + std::string(1, '\0');
  EXPECT_EQ(run.object, hex("4B454C4D4F32 5D000000 4F000000") + record + hex(TERMINATOR));
}

TEST(Kelmk, LargeContentsAreWrittenInFull) {
  kelmk_run run = run_kelmk("segment type=1\n  zeros 2000000 fill 1 0x5A\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  ASSERT_EQ(run.object.size(), 14u + 10u + 2000001u + 10u);
  // 2000001 is 1E8481 hex, stored low byte first as 81841E00.
  EXPECT_EQ(run.object.substr(14, 10), hex("0100 0000 0000 81841E00"));
  // Contents start at 24, behind the 14-byte header and the 10-byte segment header. The first byte
  // that is not zero must be the 5A, exactly 2000000 further on, so a lost or an extra zero moves
  // it.
  EXPECT_EQ(run.object.find_first_not_of('\0', 24), 24u + 2000000u);
}

TEST(Kelmk, DashWritesTheObjectToStandardOutput) {
  temp_dir dir;
  write_file(dir.file("d.kmo"), "bss bss_size=16\n");
  run_options bytes_out;
  bytes_out.binary_output = true;
  run_result r = run_program(KELMK_PATH, {dir.file("d.kmo"), "-"}, bytes_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, hex("4B454C4D4F32 14000000 06000000 05 04 10000000" TERMINATOR));
  // A 0A byte stays one byte: standard output carries the object unchanged
  // (on Windows it is switched out of text mode).
  write_file(dir.file("d.kmo"), "bss bss_size=10\nappend 0D0A 0A\n");
  // Puts 0A bytes both into a number, as 10 is 0A000000, and into appended data, once behind 0D
  // and once alone. Text mode would turn each of them into two bytes.
  r = run_program(KELMK_PATH, {dir.file("d.kmo"), "-"}, bytes_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, hex("4B454C4D4F32 14000000 06000000 05 04 0A000000" TERMINATOR "0D0A 0A"));
}

// One description that kelmk must turn down. The message starts with the number of the line at
// fault, because the test puts it straight behind the colon of "desc.kmo:".
struct refusal_case {
  const char* name;
  const char* description;
  const char* message;  // after "kelmk: desc.kmo:"
};

const refusal_case refusal_cases[] = {
    {"unknown_keyword", "segmnt type=1\n", "1: unknown keyword 'segmnt'"},
    {"unknown_field", "# comment\n\nexport sym=\"x\"\n", "3: export has no field 'sym'"},
    {"field_too_wide", "relocation patch_width=256\n", "1: patch_width=256 does not fit in 8 bits"},
    {"field_too_negative", "bss bss_size=-0x80000001\n", "1: bss_size=-0x80000001 does not fit in 32 bits"},
    {"field_given_twice", "bss bss_size=4 bss_size=5\n", "1: bss_size given twice"},
    {"not_a_number", "bss bss_size=ten\n", "1: 'ten' is not a number"},
    {"not_a_field", "bss 4\n", "1: expected name=value after bss, found '4'"},
    {"text_for_a_number", "bss bss_size=\"4\"\n", "1: bss_size= needs a number, found 'bss_size=\"4\"'"},
    {"content_outside_segment", "90 90\n", "1: content line outside a segment"},
    {"content_after_keyword_line", "segment type=1\nappend 01\n  90\n", "3: content line outside a segment"},
    {"odd_hex", "segment type=1\n  90 9\n", "2: odd number of hex digits in '9'"},
    {"bad_byte", "append 01 zz\n", "1: 'zz' is not a byte (hex pairs, \"text\", zeros N or fill N B)"},
    {"number_as_content", "segment type=1\n  0x90\n",
     "2: '0x90' is not a byte (hex pairs, \"text\", zeros N or fill N B)"},
    {"zeros_without_count", "append zeros\n", "1: zeros needs a count"},
    {"negative_zeros", "append zeros -1\n", "1: zeros -1 is out of range (0 to 1073741824)"},
    {"fill_value_too_wide", "append fill 2 0x100\n", "1: fill value 0x100 does not fit in a byte"},
    {"too_large", "at 0x40000000\nappend 01\n", "2: the object would be larger than 1 GiB"},
    {"unterminated_text", "export symbol=\"_main\n", "1: unterminated quoted text"},
    {"unknown_escape", "append \"\\q\"\n", "1: unknown escape '\\q'"},
    {"short_hex_escape", "append \"\\x4\"\n", "1: \\x needs two hex digits"},
    {"text_after_quote", "append \"a\"b\n", "1: text after closing quote"},
    {"segment_without_type", "segment number=0\n", "1: segment needs type=N"},
    {"record_after_segment", "segment type=1\nbss bss_size=4\n", "2: header records come before the first segment"},
    {"header_bytes_after_segment", "segment type=1\nheader_bytes 00\n",
     "2: header records come before the first segment"},
    {"segment_after_terminator", "terminator\nsegment type=1\n", "2: segment after the terminator"},
    {"setting_twice", "at 1\nat 2\n", "2: at already given on line 1"},
    {"setting_without_value", "object_length\n", "1: object_length takes one number"},
    {"length_too_wide", "header_length 0x100000000\n", "1: header_length 0x100000000 does not fit in 32 bits"},
    {"short_magic", "magic \"KELMO\"\n", "1: magic needs exactly 6 bytes, got 5"},
    {"short_terminator", "terminator 00\n", "1: terminator needs exactly 10 bytes, got 1"},
    {"long_raw_without_length", "raw type=3 content=zeros 256\n", "1: raw content of 256 bytes needs record_length=N"},
    {"truncate_past_end", "append 01\ntruncate 100\n", "2: truncate 100 is past the end of the 25-byte file"},
};

// Same purpose as the overload for build_case: a failure names the row instead of dumping
// pointers.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class KelmkRefuses : public testing::TestWithParam<refusal_case> {};

// With CR LF line ends the same line is named.
TEST_P(KelmkRefuses, NamesTheLineAndWritesNothing) {
  const refusal_case& c = GetParam();
  for (const std::string& description : {std::string(c.description), with_cr_lf(c.description)}) {
    SCOPED_TRACE(testing::PrintToString(description));
    kelmk_run run = run_kelmk(description);
    // Status 1 stands for a description or file that kelmk could not use; a wrong number of words
    // on the command line gives 2.
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, std::string("kelmk: desc.kmo:") + c.message + "\n");
    EXPECT_EQ(run.result.out, "");
    // A refused description must not leave an object behind, not even an empty one, since a build
    // could take that for a good result.
    EXPECT_FALSE(run.object_written);
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptions, KelmkRefuses, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

TEST(Kelmk, RecordTooLongForItsLengthByteNeedsAnExplicitOne) {
  std::string symbol(249, 'a');  // 6 + 249 + 1 = 256 content bytes
  kelmk_run run = run_kelmk("bss\nexport symbol=" + symbol + "\n");
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, "kelmk: desc.kmo:2: record content of 256 bytes needs record_length=N\n");
  EXPECT_FALSE(run.object_written);

  // An explicit length lifts the refusal. The byte then holds the given 255 although 256 content
  // bytes follow: the override is written as it stands and not checked against the content.
  run = run_kelmk("export record_length=0xFF symbol=" + symbol + "\n");
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.object.substr(14, 2), hex("03 FF"));
}

TEST(Kelmk, WrongCommandLineGivesTheUsageLine) {
  // No word, one word and three words: too few and too many. The first element spells out its type
  // because the list's element type is deduced from it; the bare braces behind it could not give
  // one.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"one.kmo"}, {"a", "b", "c"}}) {
    run_result r = run_program(KELMK_PATH, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, expected_text("kelmk.usage"));
    EXPECT_EQ(r.out, "");
  }
}

// --help and --version as the only word, as every program answers them,
// and wherever they stand: a word that begins with "--" is never a name.
TEST(Kelmk, HelpAndVersionAlone) {
  run_result r = run_program(KELMK_PATH, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_text("kelmk.txt"));
  EXPECT_EQ(r.err, "");
  r = run_program(KELMK_PATH, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("kelmk ") + KEL_VERSION + "\n");
  temp_dir dir;
  run_options options;
  options.working_directory = dir.path();
  // A second word does not turn --help into a description name: the help text still comes out,
  // with status 0.
  r = run_program(KELMK_PATH, {"--help", "out.o"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_text("kelmk.txt"));
  // The scratch folder holds no in.kmo, yet the message is about the option, so a bad option is
  // reported ahead of a missing file.
  r = run_program(KELMK_PATH, {"in.kmo", "out.o", "--mistyped"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelmk: unknown option --mistyped\n");
  // "--" ends the options: a description may have any name.
  write_file(dir.file("--help"), "segment type=1\n  00\n");
  // Behind "--" the word --help is opened as the file written just above. The working directory
  // matters, because a name with a folder in front would not begin with "--".
  r = run_program(KELMK_PATH, {"--", "--help", "out.o"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("out.o")));
}

TEST(Kelmk, MissingDescriptionIsReportedWithTheSystemText) {
  temp_dir dir;
  run_options options;
  options.working_directory = dir.path();
  run_result r = run_program(KELMK_PATH, {"missing.kmo", "out.o"}, options);
  EXPECT_EQ(r.status, 1);
  // The part behind the name is the system's text for a file that does not exist, and the name is
  // the word as given on the command line.
  EXPECT_EQ(r.err, "kelmk: missing.kmo: No such file or directory\n");
  EXPECT_FALSE(file_exists(dir.file("out.o")));
}

TEST(Kelmk, UnwritableObjectIsReported) {
  temp_dir dir;
  // An empty description is valid, so the output path is the one thing left that can fail.
  write_file(dir.file("d.kmo"), "");
  run_options options;
  options.working_directory = dir.path();
  run_result r = run_program(KELMK_PATH, {"d.kmo", "no-such-folder/out.o"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelmk: no-such-folder/out.o: No such file or directory\n");
}

// Runs of zeros are holes where the object is a regular file; they read
// back as zeros, and standard output gets the same bytes written out.
TEST(Kelmk, ZerosAreHolesThatReadBackAsZeros) {
  temp_dir dir;
  write_file(dir.file("d.kmo"), "segment type=1\n  5A zeros 3000000 A5\nappend zeros 200000\n");
  ASSERT_EQ(run_program(KELMK_PATH, {dir.file("d.kmo"), dir.file("out.o")}).status, 0);
  std::string object = read_file(dir.file("out.o"));
  // Header 14 + segment header 10, contents 1 + 3000000 + 1, terminator 10, and the 200000
  // appended zeros.
  ASSERT_EQ(object.size(), 24u + 3000002u + 10u + 200000u);
  EXPECT_EQ(object.substr(14, 11), hex("0100 0000 0000 C2C62D00 5A"));
  // The 5A is at offset 24, so the zeros start at 25 and the A5 must end them 3000000 bytes later.
  EXPECT_EQ(object.find_first_not_of('\0', 25), 25u + 3000000u);
  // Everything behind the A5 is zero: the terminator, then the appended run. The file therefore
  // ends in zeros, and its full size, checked above, shows that a hole at the end still counts.
  EXPECT_EQ(object.find_first_not_of('\0', 25 + 3000001), std::string::npos);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(dir.file("out.o").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes. The object is over 3.2 MB long, so using less than 1 MiB
  // of disk means that the zeros were skipped and not stored. This needs a file system that
  // supports holes.
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the zeros take disk space";
#endif
  run_options bytes_out;
  bytes_out.binary_output = true;
  run_result r = run_program(KELMK_PATH, {dir.file("d.kmo"), "-"}, bytes_out);
  EXPECT_EQ(r.status, 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over 3 MB.
  EXPECT_TRUE(r.out == object);
}

// A description is read in blocks: lines longer than any block, and lines
// that cross from one block into the next, are read whole.
TEST(Kelmk, LinesLongerThanAnyBufferAreReadWhole) {
  std::string content;
  std::string hex_line = "  ";
  // The shift binds tighter than the comparison, so this runs 3 * 2^20 times and makes one line of
  // over 6 MiB.
  for (int i = 0; i < 3 << 20; ++i) {
    // As 7 is odd, the low byte of i * 7 takes all 256 values before it repeats, so content that
    // is lost or shifted shows up. For i = 37 the product is 259 (103 hex): the byte is 03 and the
    // digits are 0 and 3.
    content += static_cast<char>(i * 7);
    static const char digits[] = "0123456789ABCDEF";
    hex_line += digits[(i * 7 >> 4) & 15];
    hex_line += digits[i * 7 & 15];
  }
  std::string symbol(2 << 20, 's');
  // The explicit record_length is needed because the symbol alone is 2 MiB, far beyond what a
  // length byte can hold. The 5 MiB comment between the two long lines must vanish without a
  // trace.
  std::string description = "export record_length=0xFF symbol=" + symbol + "\n# " + std::string(5 << 20, 'c') +
                            "\nsegment type=1\n" + hex_line + "\n";
  // Short lines behind the long ones check that reading goes back to many lines per block without
  // losing its place.
  for (int i = 0; i < 200000; ++i) description += "  AB\n";
  kelmk_run run = run_kelmk(description);
  ASSERT_EQ(run.result.status, 0) << run.result.err.substr(0, 200);
  // Type and length bytes, 6 bytes of fixed fields, the symbol and its closing NUL.
  size_t record_size = 2 + 6 + symbol.size() + 1;
  size_t contents_size = content.size() + 200000;
  ASSERT_EQ(run.object.size(), 14 + record_size + 10 + contents_size + 10);
  EXPECT_EQ(run.object.substr(14, 8), hex("03 FF 00 00 00000000"));
  EXPECT_TRUE(run.object.substr(22, symbol.size()) == symbol);
  EXPECT_TRUE(run.object.substr(14 + record_size + 10, content.size()) == content);
  // The AB bytes run up to the terminator, whose first zero lies 10 bytes before the end.
  EXPECT_EQ(run.object.find_first_not_of('\xAB', 14 + record_size + 10 + content.size()), run.object.size() - 10);
}

// A byte list of any number of items is read in pieces; items of two and
// three tokens fall across every piece boundary.
TEST(Kelmk, ByteListsOfManyItemsAreReadWhole) {
  std::string items, bytes;
  for (int i = 0; i < 20000; ++i) {
    // One round of four items has 1 + 2 + 3 + 1 = 7 tokens and gives 1 + 3 + 2 + 1 = 7 bytes, so
    // 5000 rounds make 35000 of each. If pieces hold a power of two tokens, seven shares no factor
    // with that, and successive cuts fall at different places in the round.
    switch (i % 4) {
      case 0:
        items += " AB";
        bytes += '\xAB';
        break;
      case 1:
        items += " zeros 3";
        bytes += std::string(3, '\0');
        break;
      case 2:
        items += " fill 2 0x11";
        bytes += "\x11\x11";
        break;
      default:
        items += " \"q\"";
        bytes += 'q';
        break;
    }
  }
  // The same list goes through the three places that take one: a raw record's content, a segment's
  // content line and append. The comment at the end checks that a long list still stops at the #.
  kelmk_run run = run_kelmk("raw type=9 record_length=1 content=" + items + "\nsegment type=1\n " + items + "\nappend" +
                            items + " # the end\n");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  size_t header = 2 + bytes.size();
  ASSERT_EQ(run.object.size(), 14 + header + 10 + bytes.size() + 10 + bytes.size());
  // The 01 is the length given in the description; the 35000 bytes that follow are written all the
  // same.
  EXPECT_TRUE(run.object.substr(14, 2) == hex("09 01"));
  EXPECT_TRUE(run.object.substr(16, bytes.size()) == bytes);
  EXPECT_TRUE(run.object.substr(14 + header + 10, bytes.size()) == bytes);
  EXPECT_TRUE(run.object.substr(run.object.size() - bytes.size()) == bytes);
}

// A message quotes at most 60 characters of what the description says, and
// shows control characters (a NUL among them) as \xHH.
TEST(Kelmk, MessagesQuoteAtMostSixtyCharactersOfAToken) {
  const std::string sixty(60, 'k');
  // The strings are std::string because some are built at run time and one holds a NUL. That one
  // is made with an explicit length, as a plain literal would end at the NUL. The first two rows
  // mark the limit: exactly 60 characters are quoted as they are, and a longer token is cut to 60
  // with dots behind it.
  struct message_case {
    std::string description;
    std::string message;
  } cases[] = {
      {sixty + std::string(10 << 20, 'k') + "\n", "1: unknown keyword '" + sixty + "...'"},
      {sixty + "\n", "1: unknown keyword '" + sixty + "'"},
      {std::string("seg\0ment\x01 type=1\n", 18), "1: unknown keyword 'seg\\x00ment\\x01'"},
      {"bss " + sixty + "x=1\n", "1: bss has no field '" + sixty + "...'"},
      {"append \"\\\x7F\"\n", "1: unknown escape '\\\\x7F'"},
  };
  for (const message_case& c : cases) {
    kelmk_run run = run_kelmk(c.description);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, "kelmk: desc.kmo:" + c.message + "\n");
    EXPECT_FALSE(run.object_written);
  }
}

// The description is read whole before the object is written; where the
// output is the description's own file (one name, or a second link, which
// is written in place), the object is still the one the description gave.
TEST(Kelmk, ADescriptionCanBeReplacedByItsObject) {
  temp_dir dir;
  std::string description = read_file(std::string(EXAMPLE_DIR) + "/hello.kmo");
  // The expected object is made under another name first, while the description is still
  // untouched.
  make_object(description, dir.file("expected.o"));
  std::string expected = read_file(dir.file("expected.o"));
  write_file(dir.file("one.kmo"), description);
  EXPECT_EQ(run_program(KELMK_PATH, {dir.file("one.kmo"), dir.file("one.kmo")}).status, 0);
  EXPECT_TRUE(read_file(dir.file("one.kmo")) == expected);
#ifndef _WIN32
  write_file(dir.file("two.kmo"), description);
  ASSERT_EQ(link(dir.file("two.kmo").c_str(), dir.file("link.kmo").c_str()), 0);
  EXPECT_EQ(run_program(KELMK_PATH, {dir.file("two.kmo"), dir.file("link.kmo")}).status, 0);
  // Both names lead to one file, so the object written to link.kmo must show up under two.kmo. Had
  // a new file been put in place of link.kmo, two.kmo would still hold the description.
  EXPECT_TRUE(read_file(dir.file("two.kmo")) == expected);
#endif
}

#ifndef _WIN32
// Writes `head`, then comment lines up to `size` bytes in all, then `tail`
// into a FIFO, as a program piping its output would; false when no reader
// came or the reader left early.
bool feed_fifo(const std::string& fifo, const std::string& head, uint64_t size, const std::string& tail) {
  int fd = -1;
  // Opening without blocking and trying again for about 10 seconds (1000 times 10 ms) means that a
  // reader that fails to start ends in false and not in a thread that hangs.
  for (int i = 0; i < 1000 && fd < 0; ++i) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until the reader opens it
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Clearing O_NONBLOCK makes later writes wait while the pipe is full; otherwise they would fail
  // as soon as the reader fell behind.
  if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0) return false;
  std::string lines;
  while (lines.size() < (1 << 20)) lines += "# " + std::string(1021, 'c') + "\n";
  // write may take fewer bytes than asked, so the rest is offered again until all are gone. An
  // error, such as a reader that has closed its end, gives false.
  auto put = [fd](const char* bytes, size_t n) {
    for (size_t done = 0; done < n;) {
      ssize_t w = write(fd, bytes + done, n - done);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  };
  bool ok = put(head.data(), head.size());
  for (uint64_t left = size - head.size() - tail.size(); ok && left > 0;) {
    // The block holds 1024 lines of 1024 bytes. With the test's size, 2199999969 comment bytes
    // remain after head and tail: 2098 full blocks and 87521 bytes. That last part is 85 whole
    // lines and one of 481 bytes, its LF included, so the tail starts on a line of its own.
    size_t n = left < lines.size() ? static_cast<size_t>(left) : lines.size();
    // Whole lines, and a last one cut short by its LF.
    ok = put(lines.data(), n - 1) && put("\n", 1);
    left -= n;
  }
  ok = ok && put(tail.data(), tail.size());
  // Closing the last write end is what gives the reader its end of file.
  close(fd);
  return ok;
}
#endif

// A description of any size through a pipe makes its whole object: one of
// more than 2 GiB, whose last content line lies behind 2.2 GB of comments,
// read from a FIFO as standard input (/dev/stdin) and as its own name.
TEST(Kelmk, ADescriptionOfAnySizeThroughAPipeMakesItsWholeObject) {
  SKIP_ON_WINDOWS("needs a FIFO");
  SKIP_UNDER_QEMU_USER("2.2 GB through the emulator takes minutes");
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);  // a reader that leaves early fails the write, not the test
  temp_dir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // More than 2147483647, the largest signed 32-bit number, so an offset or count kept in one
  // would overflow before the last content line.
  const uint64_t size = 2200000000;
  for (bool as_standard_input : {true, false}) {
    SCOPED_TRACE(as_standard_input ? "/dev/stdin" : "the FIFO's name");
    bool fed = false;
    // The feeder needs its own thread: the pipe holds little, so writing and kelmk's reading have
    // to go on side by side.
    std::thread feeder([&] { fed = feed_fifo(fifo, "segment type=1\n  C3\n", size, "  90 91 92\n"); });
    run_options options{.timeout_seconds = 120, .working_directory = dir.path()};
    if (as_standard_input) options.input_path = fifo;
    run_result r = run_program(KELMK_PATH, {as_standard_input ? "/dev/stdin" : "fifo", "out.o"}, options);
    // fed is written by the thread and may be read only after the join. The join ends even if
    // kelmk did not open the FIFO, as feed_fifo gives up by itself.
    feeder.join();
    EXPECT_TRUE(fed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // C3 comes from the head and 90 91 92 from the tail, four bytes in one segment, so the object
    // length is 14 + 10 + 4 = 28 (1C hex).
    EXPECT_EQ(read_file(dir.file("out.o")),
              hex("4B454C4D4F32 1C000000 00000000 0100 0000 0000 04000000 C3909192" TERMINATOR));
  }
#endif
}

// The bytes of a large description's contents are kept in a scratch file in
// $TMPDIR; where none can be made there, that folder is named and the old
// object stays. A small description needs none.
TEST(Kelmk, AScratchFileThatCannotBeMadeIsNamed) {
  SKIP_ON_WINDOWS("the temporary folder is the system's there, not $TMPDIR");
#ifndef _WIN32
  temp_dir dir;
  std::string hex_line = "  ";
  for (int i = 0; i < 64; ++i) hex_line += "A5";
  std::string large = "segment type=1\n";
  // 40000 lines of 64 bytes each make 2560000 bytes of content that are spelled out in the
  // description.
  for (int i = 0; i < 40000; ++i) large += hex_line + "\n";
  write_file(dir.file("large.kmo"), large);
  // Small means the description, not the object: 100000000 zeros take a few words to describe and
  // must not call for a scratch file.
  write_file(dir.file("small.kmo"), "segment type=1\n  zeros 100000000 C3\n");
  write_file(dir.file("out.o"), "old");
  const char* tmpdir = std::getenv("TMPDIR");
  // A copy is kept because setenv may make the pointer from getenv invalid.
  std::string kept = tmpdir ? tmpdir : "";
  setenv("TMPDIR", dir.file("none").c_str(), 1);
  run_result large_run = run_program(KELMK_PATH, {dir.file("large.kmo"), dir.file("out.o")});
  // Read before the next run, which writes to the same out.o.
  std::string large_object = read_file(dir.file("out.o"));
  run_result small_run = run_program(KELMK_PATH, {dir.file("small.kmo"), dir.file("out.o")});
  // An unset TMPDIR is not the same as an empty one, so it is removed again and not set to "".
  // This is done ahead of the checks so that later tests in this process find the environment as
  // it was.
  if (tmpdir)
    setenv("TMPDIR", kept.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(large_run.status, 1);
  EXPECT_EQ(large_run.err, "kelmk: " + dir.file("none") + ": No such file or directory\n");
  EXPECT_EQ(large_object, "old");
  EXPECT_EQ(small_run.status, 0) << small_run.err;
  EXPECT_EQ(read_file(dir.file("out.o")).size(), 14u + 10u + 100000001u + 10u);
#endif
}

// The description read from a file, from standard input and written to
// standard output gives one object.
TEST(Kelmk, EveryWayInAndOutGivesTheSameObject) {
  temp_dir dir;
  run_options bytes_out;
  bytes_out.binary_output = true;
  for (const char* folder : {FIXTURE_DIR, EXAMPLE_DIR}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".kmo") continue;
      SCOPED_TRACE(entry.path().string());
      std::string description = entry.path().string();
      // A description that does not build has no object to compare and is passed over; that the
      // shared fixtures do build is checked by EveryFixtureBuilds.
      if (run_program(KELMK_PATH, {description, dir.file("file.o")}).status != 0) continue;
      run_options from_stdin = bytes_out;
      from_stdin.input_path = description;
      // As the first word "-" means standard input, and as the second, in the run below, standard
      // output.
      EXPECT_EQ(run_program(KELMK_PATH, {"-", dir.file("stdin.o")}, from_stdin).status, 0);
      run_result to_stdout = run_program(KELMK_PATH, {description, "-"}, bytes_out);
      std::string object = read_file(dir.file("file.o"));
      EXPECT_TRUE(read_file(dir.file("stdin.o")) == object);
      EXPECT_TRUE(to_stdout.out == object);
    }
  }
}

// Every shared fixture must stay a valid description.
TEST(Kelmk, EveryFixtureBuilds) {
  temp_dir dir;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FIXTURE_DIR)) {
    if (entry.path().extension() != ".kmo") continue;
    ++count;
    run_result r = run_program(KELMK_PATH, {entry.path().string(), dir.file("out.o")});
    EXPECT_EQ(r.status, 0) << entry.path().filename() << ": " << r.err;
  }
  // Without this the test would also pass on a folder with no descriptions in it, as the loop
  // would then check nothing.
  EXPECT_GT(count, 0);
}

}  // namespace
