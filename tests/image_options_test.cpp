// The options that shape the image and the records (--gap-fill, --pad-to,
// --max-size, --record-length, --linear, --no-start, --skip-gap, --line-end,
// -q, --help, --version), as users run them: exact bytes, texts and
// statuses, and a table of refusals. The readers' round trip is
// read_back_test.cpp's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

#ifndef KEL_VERSION
#define KEL_VERSION "unknown"
#endif

const std::string NO_MAIN = "No _main symbol found, no start segment address record added\n";

TEST(ImageOptions, HelpAndVersionAloneAndInTheOptionScan) {
  temp_dir dir;
  const std::string kelbin_version = std::string("kelbin ") + KEL_VERSION + "\n";
  const std::string kelhex_version = std::string("kelhex ") + KEL_VERSION + "\n";
  struct help_case {
    const char* program;
    std::vector<std::string> args;
    std::string out;
  };
  const help_case cases[] = {
      {KELBIN_PATH, {"--help"}, expected_text("kelbin.txt")},
      {KELCOM_PATH, {"--help"}, expected_text("kelbin.txt")},
      {KELHEX_PATH, {"--help"}, expected_text("kelhex.txt")},
      {KELBIN_PATH, {"--version"}, kelbin_version},
      {KELCOM_PATH, {"--version"}, kelbin_version},
      {KELHEX_PATH, {"--version"}, kelhex_version},
      {KELVMEM_PATH, {"--help"}, expected_text("kelvmem.txt")},
      {KELCARRAY_PATH, {"--help"}, expected_text("kelcarray.txt")},
      {KELVMEM_PATH, {"--version"}, std::string("kelvmem ") + KEL_VERSION + "\n"},
      {KELCARRAY_PATH, {"--version"}, std::string("kelcarray ") + KEL_VERSION + "\n"},
      // Anywhere an option may stand; what follows is not read.
      {KELBIN_PATH, {"-o", "0x100", "--help", "-o", "zz", "in.o", "out.bin"}, expected_text("kelbin.txt")},
      {KELHEX_PATH, {"--linear", "--version", "missing.o", "out.hex"}, kelhex_version},
      {KELHEX_PATH, {"--pad-to=16", "--help", "in.o", "out.hex"}, expected_text("kelhex.txt")},
  };
  for (const help_case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    run_result r = run_in(dir, c.program, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

// A long option is one wherever it stands, the last two words included; a
// word that begins with "--" is always an option of the program, or refused.
TEST(ImageOptions, LongOptionsStandAnywhere) {
  temp_dir dir;
  make_object(describe("", "\xAA", "\xBB"), dir.file("in.o"));
  struct scan_case {
    const char* program;
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const scan_case cases[] = {
      {KELHEX_PATH, {"--pad-to", "0x10", "in.o"}, "kelhex: required parameter missing\n", "", 255},
      {KELHEX_PATH, {"--linear", "in.o"}, "kelhex: required parameter missing\n", "", 255},
      {KELBIN_PATH, {"--help", "in.o"}, expected_text("kelbin.txt"), "", 0},
      {KELBIN_PATH, {"in.o", "out.bin", "--version"}, std::string("kelbin ") + KEL_VERSION + "\n", "", 0},
      // Another program's option, a mistyped one: refused before anything
      // is opened.
      {KELBIN_PATH, {"--linear", "in.o", "out.bin"}, "", "kelbin: --linear is an option of kelhex\n", 1},
      {KELBIN_PATH,
       {"in.o", "out.bin", "--skip-gap"},
       "",
       "kelbin: --skip-gap is an option of kelhex, kelsrec and kelvmem\n",
       1},
      {KELHEX_PATH, {"--pad-to0x10", "in.o", "out.hex"}, "", "kelhex: unknown option --pad-to0x10\n", 1},
      {KELBIN_PATH, {"-q", "in.o", "--gapfill=0xFF", "out.bin"}, "", "kelbin: unknown option --gapfill\n", 1},
      {KELBIN_PATH,
       {"-q", "in.o", "out.bin", "--pad-to"},
       "",
       "kelbin: --pad-to needs a value, as the next word or behind =\n",
       1},
      {KELBIN_PATH, {"in.o", "out.bin", "--pad-to", "1.5M"}, "", "kelbin: --pad-to: 1.5M is not a number\n", 1},
      {KELBIN_PATH, {"-q"}, "kelbin: required parameter missing\n", "", 255},
      {KELHEX_PATH, {"--linear=1", "in.o", "out.hex"}, "", "kelhex: --linear takes no value\n", 1},
      // With a long option behind the names, a short one there would be
      // lost: refused, as a third name is.
      {KELHEX_PATH,
       {"in.o", "out.hex", "--linear", "-o", "0x08000000"},
       "",
       "kelhex: -o behind the file names is not read (-o, -p and -b stand in front of them)\n",
       1},
      {KELBIN_PATH,
       {"in.o", "out.bin", "--", "x"},
       "",
       "kelbin: x behind the file names is not read (a third name)\n",
       1},
  };
  for (const scan_case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    run_result r = run_in(dir, c.program, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_EQ(read_file(dir.file("in.o")).substr(0, 6), "KELMO2");
  // Between and behind the names, with its value as the next word or
  // behind '='; "--" makes the words behind it names.
  run_result between = run_in(dir, KELBIN_PATH, {"-q", "in.o", "--pad-to", "0x2000", "out.bin", "--gap-fill=0xFF"});
  EXPECT_EQ(between.status, 0) << between.err;
  EXPECT_EQ(between.err, "");
  const std::string padded = read_file(dir.file("out.bin"));
  EXPECT_EQ(padded.size(), 0x2000u);
  EXPECT_EQ(padded.back(), '\xFF');
  run_result named = run_in(dir, KELBIN_PATH, {"-q", "--", "in.o", "--out.bin"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(file_exists(dir.file("--out.bin")));
}

// Code AA, data BB behind an alignment gap of 7, a tail of 2 and padding:
// the gap and the padding take the fill byte, the tail stays zeros.
TEST(ImageOptions, FlatImageFillPaddingAndTail) {
  const std::string code_and_gap = std::string("\xAA") + std::string(7, '\xFF') + "\xBB";
  struct flat_case {
    const char* program;
    std::vector<std::string> options;
    std::string image;
    std::string out;
  };
  const flat_case cases[] = {
      {KELBIN_PATH,
       {"-p", "8", "-b", "0x12", "--gap-fill", "0xFF", "--pad-to", "0x14"},
       code_and_gap + std::string(2, '\0') + std::string(9, '\xFF'),
       report_lines("in.o", 0, 8, 0, 8, 0x10)},
      {KELBIN_PATH,
       {"-p", "8", "--gap-fill=255", "--pad-to=20"},
       code_and_gap + std::string(11, '\xFF'),
       report_lines("in.o", 0, 8, 0, 8, 0x10)},
      {KELBIN_PATH,
       {"-p", "8", "--pad-to", "5"},
       std::string("\xAA") + std::string(7, '\0') + "\xBB",
       report_lines("in.o", 0, 8, 0, 8, 0x10)},
      {KELCOM_PATH, {"-p", "1", "--pad-to", "0x104", "-q"}, std::string("\xAA\xBB") + std::string(2, '\0'), ""},
      {KELBIN_PATH, {"--quiet", "-p", "1", "--max-size", "2"}, "\xAA\xBB", ""},
      {KELBIN_PATH,
       {"-p", "8", "--gap-fill", "0x11", "--max-size=9"},
       std::string("\xAA") + std::string(7, '\x11') + "\xBB",
       report_lines("in.o", 0, 8, 0, 8, 0x10)},
  };
  for (const flat_case& c : cases) {
    std::string trace = c.program;
    for (const std::string& o : c.options) trace += " " + o;
    SCOPED_TRACE(trace);
    temp_dir dir;
    make_object(describe("", "\xAA", "\xBB"), dir.file("in.o"));
    run_result r = run_in(dir, c.program, with_files(c.options, "in.o", "out.bin"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(dir.file("out.bin")), c.image);
  }
}

TEST(ImageOptions, HexRecordsAsAsked) {
  struct hex_case {
    const char* what;
    std::vector<std::string> options;
    std::string records;
    std::string main_line;
    std::string hex;  // as read in text mode
  };
  const hex_case cases[] = {
      {"--no-start: no start record and no _main line",
       {"-p", "4", "--no-start"},
       MAIN_AT_0,
       "",
       ":020000020000FC\n:030000009090C31A\n:0100030000FC\n:020004001234B4\n:00000001FF\n"},
      {"--linear: 04 and 05 records at the origin",
       {"-o", "0x12345", "-p", "4", "--linear"},
       MAIN_AT_0,
       "_main symbol found at 00012345\n",
       ":020000040001F9\n:04000005000123458E\n:032345009090C3B2\n:0223480012344D\n:00000001FF\n"},
      {"--linear without _main",
       {"-o", "0x12345", "-p", "4", "--linear"},
       "",
       "No _main symbol found, no start linear address record added\n",
       ":020000040001F9\n:032345009090C3B2\n:0223480012344D\n:00000001FF\n"},
      {"--linear --no-start",
       {"-o", "0x12345", "-p", "4", "--no-start", "--linear"},
       MAIN_AT_0,
       "",
       ":020000040001F9\n:032345009090C3B2\n:0223480012344D\n:00000001FF\n"},
      {"--record-length 1, gap filled",
       {"-p", "4", "--record-length", "1", "--gap-fill", "0xEE"},
       "",
       NO_MAIN,
       ":020000020000FC\n:01000000906F\n:01000100906E\n:01000200C33A\n:01000300EE0E\n:0100040012E9\n"
       ":0100050034C6\n:00000001FF\n"},
      {"--skip-gap: the data's record keeps its address",
       {"-p", "16", "--skip-gap", "--record-length=2"},
       "",
       NO_MAIN,
       ":020000020000FC\n:020000009090DE\n:01000200C33A\n:020010001234A8\n:00000001FF\n"},
      {"--gap-fill: one run from the first address, padding included",
       {"-p", "4", "--pad-to", "0x18", "--gap-fill", "0xFF", "--record-length", "0x10"},
       "",
       NO_MAIN,
       ":020000020000FC\n:100000009090C3FF1234FFFFFFFFFFFFFFFFFFFFD2\n:08001000FFFFFFFFFFFFFFFFF0\n:00000001FF\n"},
      {"--pad-to without --gap-fill: the padding continues the data's run",
       {"-p", "4", "--pad-to", "0x0B", "--record-length", "4"},
       "",
       NO_MAIN,
       ":020000020000FC\n:030000009090C31A\n:0100030000FC\n:0400040012340000B2\n:03000800000000F5\n"
       ":00000001FF\n"},
      {"-q: nothing on standard output",
       {"-q", "-p", "4"},
       MAIN_AT_0,
       "",
       ":020000020000FC\n:0400000300000000F9\n:030000009090C31A\n:0100030000FC\n:020004001234B4\n:00000001FF\n"},
  };
  for (const hex_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    make_object(describe(c.records, "\x90\x90\xC3", "\x12\x34"), dir.file("in.o"));
    run_result r = run_in(dir, KELHEX_PATH, with_files(c.options, "in.o", "out.hex"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string out = r.out;
    bool quiet = c.options.front() == "-q";
    EXPECT_EQ(out, quiet ? "" : out.substr(0, out.find("bss:") + 15) + c.main_line);
    EXPECT_EQ(read_text_file(dir.file("out.hex")), c.hex);
  }
}

// A line end named is written as it is, on every system; the default stays
// the system's (see kelhex_test).
TEST(ImageOptions, LineEndsByName) {
  temp_dir dir;
  make_object(describe("", "\xAA", ""), dir.file("in.o"));
  const std::string lf = ":020000020000FC\n:01000000AA55\n:00000001FF\n";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  for (const auto& [options, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--line-end", "crlf"}, crlf}, {{"--line-end=lf"}, lf}, {{"--line-end=lf", "--line-end=crlf"}, crlf}}) {
    SCOPED_TRACE(options.back());
    std::vector<std::string> args = {"-p", "1"};
    args.insert(args.end(), options.begin(), options.end());
    run_result r = run_in(dir, KELHEX_PATH, with_files(args, "in.o", "out.hex"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out.hex")), expected);
  }
}

struct refusal {
  const char* program;
  std::vector<std::string> options;
  std::string err;  // behind the report lines, which go to standard output
  bool placed;      // the refusal comes after the placement report
};

// Every refusal leaves an existing output as it was and creates no new one.
TEST(ImageOptions, Refusals) {
  // Each long option's value is one whole number (or word) of what it
  // takes; a refusal names the option and what it takes.
  const refusal cases[] = {
      {KELBIN_PATH, {"--gap-fill", "256"}, "kelbin: --gap-fill: 256 is not a byte (0 to 255)\n", false},
      {KELBIN_PATH, {"--gap-fill", "-1"}, "kelbin: --gap-fill: -1 is not a byte (0 to 255)\n", false},
      {KELHEX_PATH, {"--gap-fill=0x1FF"}, "kelhex: --gap-fill: 0x1FF is not a byte (0 to 255)\n", false},
      {KELHEX_PATH, {"--gap-fill="}, "kelhex: --gap-fill: an empty value is not a number\n", false},
      {KELBIN_PATH, {"--gap-fill", "12abc"}, "kelbin: --gap-fill: 12abc is not a number\n", false},
      {KELBIN_PATH, {"--gap-fill=0x"}, "kelbin: --gap-fill: 0x is not a number\n", false},
      {KELBIN_PATH, {"--gap-fill=_"}, "kelbin: --gap-fill: _ is not a number\n", false},
      {KELHEX_PATH, {"--gap-fill", "0b"}, "kelhex: --gap-fill: 0b is not a number\n", false},
      {KELBIN_PATH, {"--pad-to", "-16"}, "kelbin: --pad-to: -16 is negative\n", false},
      {KELHEX_PATH,
       {"--pad-to=18446744073709551616"},
       "kelhex: --pad-to: 18446744073709551616 does not fit in 64 bits\n",
       false},
      {KELBIN_PATH, {"--pad-to", "0x10h"}, "kelbin: --pad-to: 0x10h is not a number\n", false},
      {KELBIN_PATH, {"--pad-to=0x2000 - 16"}, "kelbin: --pad-to: 0x2000 - 16 is not a number\n", false},
      {KELHEX_PATH, {"--pad-to=0x100,0x200"}, "kelhex: --pad-to: 0x100,0x200 is not a number\n", false},
      {KELHEX_PATH, {"--pad-to", "64K"}, "kelhex: --pad-to: 64K is not a number\n", false},
      {KELBIN_PATH, {"--pad-to", " 0x100"}, "kelbin: --pad-to:  0x100 is not a number\n", false},
      {KELBIN_PATH, {"--max-size", " -0"}, "kelbin: --max-size:  -0 is not a number\n", false},
      {KELHEX_PATH, {"--max-size=1$2"}, "kelhex: --max-size: 1$2 is not a number\n", false},
      {KELBIN_PATH, {"--max-size=1.5M"}, "kelbin: --max-size: 1.5M is not a number\n", false},
      {KELHEX_PATH, {"--record-length", "0"}, "kelhex: --record-length: 0 is not between 1 and 255\n", false},
      {KELHEX_PATH, {"--record-length", "256"}, "kelhex: --record-length: 256 is not between 1 and 255\n", false},
      {KELHEX_PATH, {"--record-length", "300"}, "kelhex: --record-length: 300 is not between 1 and 255\n", false},
      {KELHEX_PATH, {"--record-length=-16"}, "kelhex: --record-length: -16 is not between 1 and 255\n", false},
      {KELHEX_PATH, {"--record-length", "x"}, "kelhex: --record-length: x is not a number\n", false},
      {KELHEX_PATH, {"--record-length", "16 "}, "kelhex: --record-length: 16  is not a number\n", false},
      {KELHEX_PATH, {"--line-end", "cr"}, "kelhex: --line-end: cr is neither lf nor crlf\n", false},
      {KELHEX_PATH, {"--line-end", "dos"}, "kelhex: --line-end: dos is neither lf nor crlf\n", false},
      {KELHEX_PATH, {"--line-end=LF"}, "kelhex: --line-end: LF is neither lf nor crlf\n", false},
      {KELHEX_PATH, {"--line-end="}, "kelhex: --line-end: an empty value is neither lf nor crlf\n", false},
      // -o, -p and -b keep their reading and their message.
      {KELBIN_PATH, {"-b", "12abc"}, "kelbin: invalid parameter: 12abc\n", false},
      // An address below the first byte pads nothing: a size was meant.
      {KELHEX_PATH,
       {"-o", "0x8000", "--pad-to", "0x1000"},
       "kelhex: --pad-to 0x1000 lies below the image's first address 0x8000 (the origin); it takes an address, not a "
       "size\n",
       false},
      {KELBIN_PATH,
       {"-o", "0x100", "--pad-to", "0"},
       "kelbin: --pad-to 0x0 lies below the image's first address 0x100 (the origin); it takes an address, not a "
       "size\n",
       false},
      // kelbin's image has 32-bit addresses as the records do.
      {KELBIN_PATH,
       {"-o", "0xFFFFFF00", "--pad-to", "0x100000010"},
       "kelbin: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x10000000f)\n",
       true},
      {KELBIN_PATH,
       {"--pad-to", "0x7FFFFFFFFFFFFFFF"},
       "kelbin: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x7ffffffffffffffe)\n",
       true},
      {KELBIN_PATH,
       {"--pad-to", "0xFFFFFFFFFFFFFFFF"},
       "kelbin: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0xfffffffffffffffe)\n",
       true},
      {KELBIN_PATH,
       // The file leaves out the 5 bytes between the data and the bss base.
       {"-o", "0xFFFFFF00", "-b", "0x106"},
       "kelbin: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x100000000)\n",
       true},
      // The last value counts, but a refused one ends the scan at once.
      {KELHEX_PATH,
       {"--record-length", "0", "--record-length", "16"},
       "kelhex: --record-length: 0 is not between 1 and 255\n",
       false},
      {KELHEX_PATH,
       {"--skip-gap", "--gap-fill", "0"},
       "kelhex: --gap-fill cannot be used with --skip-gap, which leaves the gap out\n",
       false},
      {KELHEX_PATH,
       {"--gap-fill=0xFF", "--pad-to", "0x100", "--skip-gap"},
       "kelhex: --gap-fill cannot be used with --skip-gap, which leaves the gap out\n",
       false},
      {KELHEX_PATH,
       {"--linear", "--pad-to", "0x100000010"},
       "kelhex: in.o: with --linear the image would lie past address 0xFFFFFFFF (its last byte at 0x10000000f)\n",
       true},
      // Without --linear the records place the image at (origin >> 16) * 16,
      // here 0x10.
      {KELHEX_PATH,
       {"-o", "0x12345", "--pad-to", "0x100012336"},
       "kelhex: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x100000000)\n",
       true},
      {KELBIN_PATH,
       {"--max-size", "0x4A"},
       "kelbin: in.o: the image of 75 bytes (0x4b) is larger than --max-size 74 (0x4a)\n",
       true},
      {KELHEX_PATH,
       {"--max-size=0x100", "--pad-to=0x101"},
       "kelhex: in.o: the image of 257 bytes (0x101) is larger than --max-size 256 (0x100)\n",
       true},
      {KELBIN_PATH,
       {"-b", "0x80", "--max-size", "0x7A"},
       "kelbin: in.o: the image of 123 bytes (0x7b) is larger than --max-size 122 (0x7a)\n",
       true},
  };
  // Code of 0x35 bytes, gap of 0x0B, data of 0x0B: 0x4B bytes, bss at 0x50
  // (a tail to 0x80 adds 0x30).
  const std::string object_text = describe("", pattern_bytes(0x35, 5), pattern_bytes(0xB, 6));
  for (const refusal& c : cases) {
    std::string trace = c.program;
    for (const std::string& o : c.options) trace += " [" + o + "]";
    SCOPED_TRACE(trace);
    temp_dir dir;
    make_object(object_text, dir.file("in.o"));
    // A new output is not created.
    run_result r = run_in(dir, c.program, with_files(c.options, "in.o", "new.out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // The placement report and nothing else: the output was never opened.
    EXPECT_EQ(r.out.starts_with("relocating in.o: "), c.placed) << r.out;
    EXPECT_EQ(r.out.find("_main"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("new.out")));
    // An existing one keeps its bytes.
    write_file(dir.file("old.out"), "old bytes\n");
    r = run_in(dir, c.program, with_files(c.options, "in.o", "old.out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("old.out")), "old bytes\n");
  }
}

// Every address is 32 bits, in every converter: an image that ends exactly
// at 2^32 is written, one byte more is refused before the output opens.
TEST(ImageOptions, NoImagePastFourGibibytes) {
  struct program_run {
    const char* path;
    const char* name;
    std::vector<std::string> options;
    const char* qualifier;
  };
  const program_run programs[] = {
      {KELBIN_PATH, "kelbin", {}, ""},
      {KELCOM_PATH, "kelbin", {}, ""},
      {KELHEX_PATH, "kelhex", {"--linear"}, "with --linear "},
      {KELSREC_PATH, "kelsrec", {}, ""},
  };
  for (const program_run& p : programs) {
    SCOPED_TRACE(p.path);
    temp_dir dir;
    make_object(describe("", pattern_bytes(0x35, 9), pattern_bytes(0x11, 10)), dir.file("in.o"));
    std::vector<std::string> options = p.options;
    options.insert(options.end(), {"-o", "0xFFFFFF00", "--pad-to", "0x100000000"});
    run_result r = run_in(dir, p.path, with_files(options, "in.o", "out"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    options.back() = "0x100000001";
    r = run_in(dir, p.path, with_files(options, "in.o", "new.out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(p.name) + ": in.o: " + p.qualifier +
                         "the image would lie past address 0xFFFFFFFF (its last byte at 0x100000000)\n");
    EXPECT_FALSE(file_exists(dir.file("new.out")));
  }
}

}  // namespace
