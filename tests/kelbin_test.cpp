// kelbin and kelcom as users run them: real binaries, real files, exact
// standard output, standard error, exit status and image bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

// The explicit length is needed: the result holds exactly n null bytes and may be empty, as with
// zeros(0), where a plain literal would stop at its first null.
std::string zeros(size_t n) { return std::string(n, '\0'); }

// One successful conversion. The run gets the options followed by the two file names, and its
// report and image must then match the last two fields exactly.
struct flat_case {
  const char* what;
  const char* program;  // KELBIN_PATH or KELCOM_PATH
  // Come before the file names on the command line. An empty list tests the program's own
  // defaults, such as kelcom's origin of 0x100.
  std::vector<std::string> options;
  // Segment contents without padding; the gaps between and behind them must come from the
  // converter.
  std::string code, data;
  std::string expected_out;  // report lines, input named "in.o"
  // Starts with the byte at the origin, not at address 0, so an origin of 0x100 adds no leading
  // bytes of its own.
  std::string expected_image;
};

// The numbers passed to report_lines are origin, alignment, code base, data base and bss base.
// Each base after the code is the previous end rounded up to the alignment: code of 0x35 bytes at
// 0x100 ends at 0x135, so data starts at 0x140 after 11 zeros, and 0x10 data bytes put the bss at
// 0x150.
std::vector<flat_case> flat_cases() {
  // 0x35 is not a multiple of 16, so the default alignment has to insert a gap behind the code.
  const std::string code35 = pattern_bytes(0x35, 1);
  // Ends on a 16-byte boundary when it starts on one, so the data end and the bss base coincide.
  const std::string data10 = pattern_bytes(0x10, 2);
  // One byte over 16, so the data end and the bss base differ. At data base 0x40 the data ends at
  // 0x51 and the bss starts at 0x60; those 15 bytes are not written. With -b 0x100 the tail is
  // 0x100 - 0x60 = 0xA0 zeros, which makes the file 0xF1 bytes long.
  const std::string data11 = pattern_bytes(0x11, 3);
  // Edges worth keeping when rows change: -b 0 means no tail at all and is not rejected for lying
  // below the image, while -b equal to the bss base is accepted and adds nothing. An unaligned
  // origin is kept, and rounding applies to addresses rather than file offsets: 0x103 + 0x35 =
  // 0x138, so 8 zeros lead to 0x140.
  return {
      {"kelcom places code at 0x100 and pads to the aligned data",
       KELCOM_PATH,
       {},
       code35,
       data10,
       report_lines("in.o", 0x100, 16, 0x100, 0x140, 0x150),
       code35 + zeros(11) + data10},
      {"tail up to tail_end less the bss gap",
       KELBIN_PATH,
       {"-b", "0x100"},
       code35,
       data11,
       report_lines("in.o", 0, 16, 0, 0x40, 0x60),
       code35 + zeros(11) + data11 + zeros(0xA0)},
      {"alignment 1 packs data behind code",
       KELBIN_PATH,
       {"-p", "1"},
       code35,
       data11,
       report_lines("in.o", 0, 1, 0, 0x35, 0x46),
       code35 + data11},
      {"aligned code end needs no gap",
       KELBIN_PATH,
       {},
       code35.substr(0, 0x30),
       data11,
       report_lines("in.o", 0, 16, 0, 0x30, 0x50),
       code35.substr(0, 0x30) + data11},
      {"empty code at origin 0 starts with the data",
       KELBIN_PATH,
       {"-p", "0x200"},
       "",
       data11,
       report_lines("in.o", 0, 512, 0, 0, 0x200),
       data11},
      {"empty code at 0x100 with alignment 0x200",
       KELBIN_PATH,
       {"-o", "0x100", "-p", "0x200"},
       "",
       data11,
       report_lines("in.o", 0x100, 512, 0x100, 0x200, 0x400),
       zeros(0x100) + data11},
      {"empty code and data give an empty file", KELBIN_PATH, {}, "", "", report_lines("in.o", 0, 16, 0, 0, 0), ""},
      {"-b 0 writes no tail",
       KELBIN_PATH,
       {"-b", "0"},
       code35,
       data11,
       report_lines("in.o", 0, 16, 0, 0x40, 0x60),
       code35 + zeros(11) + data11},
      {"tail end at the bss base writes an empty tail",
       KELBIN_PATH,
       {"-b", "0x60"},
       code35,
       data11,
       report_lines("in.o", 0, 16, 0, 0x40, 0x60),
       code35 + zeros(11) + data11},
      {"aligned data end and -b 0x1000 give exactly 0x1000 bytes",
       KELBIN_PATH,
       {"-b", "0x1000"},
       code35,
       data10,
       report_lines("in.o", 0, 16, 0, 0x40, 0x50),
       code35 + zeros(11) + data10 + zeros(0x1000 - 0x50)},
      {"kelcom -o 0 converts at origin 0",
       KELCOM_PATH,
       {"-o", "0"},
       code35,
       data10,
       report_lines("in.o", 0, 16, 0, 0x40, 0x50),
       code35 + zeros(11) + data10},
      {"origin not a multiple of the alignment stays",
       KELBIN_PATH,
       {"-o", "0x103"},
       code35,
       data10,
       report_lines("in.o", 0x103, 16, 0x103, 0x140, 0x150),
       code35 + zeros(8) + data10},
      {"ROM image near the top of the address space",
       KELBIN_PATH,
       {"-o", "0xFFFF0000", "-p", "4"},
       code35,
       data11,
       report_lines("in.o", 0xFFFF0000, 4, 0xFFFF0000, 0xFFFF0038, 0xFFFF004C),
       code35 + zeros(3) + data11},
  };
}

TEST(Kelbin, WritesTheFlatImage) {
  for (const auto& c : flat_cases()) {
    SCOPED_TRACE(c.what);
    // A new directory for each row, so an output left by an earlier row can't satisfy a later one.
    temp_dir dir;
    make_object(describe("", c.code, c.data), dir.file("in.o"));
    std::vector<std::string> args = c.options;
    // The names are relative and resolve against the working directory given below. The report
    // repeats the input name as typed, so a full path here would break expected_out.
    args.insert(args.end(), {"in.o", "out.bin"});
    run_result r = run_program(c.program, args, {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.expected_out);
    // A successful run must be silent on standard error, which also rules out stray warnings.
    EXPECT_EQ(r.err, "");
    // Compares length as well as content, so a missing or surplus zero at the end fails the row.
    EXPECT_EQ(read_file(dir.file("out.bin")), c.expected_image);
  }
}

// Patches in both directions, code to data and data to code, to show that each target segment adds
// its own base and that the value already stored is kept as an addend.
TEST(Kelbin, AppliesRelocationsForThePlacement) {
  temp_dir dir;
  // Code word 0x0010 at offset 1 plus the data base 0x110; data dword 4 plus the code base 0x100.
  const std::string records =
      "relocation patch_segment=0 patch_offset=1 patch_width=2 target_segment=1\n"
      "relocation patch_segment=1 patch_offset=0 patch_width=4 target_segment=0\n";
  // The lengths are spelled out because both literals contain null bytes, at which a conversion
  // from a plain C string would stop.
  make_object(describe(records, std::string("\xBA\x10\x00\xC3", 4), std::string("\x04\x00\x00\x00", 4)),
              dir.file("in.o"));
  run_result r = run_program(KELCOM_PATH, {"in.o", "out.com"}, {.working_directory = dir.path()});
  // Stops here on failure, as there would be no image worth comparing, and prints the program's
  // own message.
  ASSERT_EQ(r.status, 0) << r.err;
  // The word becomes 0x10 + 0x110 = 0x120, stored low byte first as 20 01. The 4 code bytes end at
  // 0x104, so 12 zeros lead to the data base at 0x110.
  EXPECT_EQ(read_file(dir.file("out.com")),
            std::string("\xBA\x20\x01\xC3", 4) + zeros(12) + std::string("\x04\x01\x00\x00", 4));
}

// One run that must end with status 1. The args are the complete command line here, because some
// rows change the output name or put options in front.
struct failure_case {
  const char* what;
  std::vector<std::string> args;
  std::string description;  // written as in.o; empty: no input file
  // Shows how far the run got: empty when reading the object fails, the relocating line alone when
  // the layout doesn't fit, and the full report when the failure comes later.
  std::string expected_out;
  std::string expected_err;
  // Refers to out.bin in the working directory. It is false in every row, so a row expecting a
  // leftover output would be the first of its kind.
  bool output_created;
};

std::vector<failure_case> failure_cases() {
  // The smallest object with both segments filled: one code byte and one data byte.
  const std::string plain = describe("", "\x90", "\x01");
  // One byte of code rounds up to data base 0x10, and one byte of data from there to bss base
  // 0x20. Rows using other contents can share this report only if their lengths round to the same
  // bases.
  const std::string report = report_lines("in.o", 0, 16, 0, 0x10, 0x20);
  // The rows near 4 GiB each cross the limit at a different step. From 0xFFFFFFFF one code byte
  // still fits, but the data base becomes 0x100000000; two code bytes already pass the end. From
  // 0xFFFFFFF0 with empty code the data byte fits, but rounding its end, 0xFFFFFFF1, takes the bss
  // base to 0x100000000.
  return {
      {"missing input",
       {"in.o", "out.bin"},
       "",
       "",
       "kelbin:in.o: could not open file\nkelbin: No such file or directory\n",
       false},
      {"not an object",
       {"in.o", "out.bin"},
       "magic \"ELF\\0\\0\\0\"\n" + plain,
       "",
       "kelbin:in.o: invalid file format\n",
       false},
      {"old version",
       {"in.o", "out.bin"},
       "magic \"KELMO1\"\n" + plain,
       "",
       "kelbin:in.o: KELMO v1 not supported\n",
       false},
      {"a single segment",
       {"in.o", "out.bin"},
       "segment type=1 number=0\n  90\n",
       "",
       "kelbin:in.o: no such segment\n",
       false},
      {"output folder missing",
       {"in.o", "no/such/dir/out.bin"},
       plain,
       report,
       "kelbin: could not open output file no/such/dir/out.bin\nkelbin: No such file or directory\n",
       false},
      {"undecodable record behind a relocation",
       {"in.o", "out.bin"},
       describe("relocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=0\n"
                "raw type=9 record_length=0\n"
                "relocation patch_segment=1 patch_offset=0 patch_width=1 target_segment=0\n",
                "\x90", "\x01"),
       report,
       "kelbin:in.o: unknown extended header record\n",
       false},
      {"relocation record of the wrong length",
       {"in.o", "out.bin"},
       describe("relocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=0 record_length=9\n", "\x90",
                "\x01"),
       report,
       "kelbin:in.o: header record of known type but unknown length\n",
       false},
      {"segment relocation",
       {"in.o", "out.bin"},
       describe("segment_relocation patch_segment=0 patch_offset=0 patch_width=2 target_segment=1\n", "\x90", "\x01"),
       report,
       "in.o: segment relocation not supported by this loader\n",
       false},
      {"object cut short inside a segment header",
       {"in.o", "out.bin"},
       "segment type=1 number=0\n  90\ntruncate 20\n",
       "",
       "kelbin:in.o: error reading file\nkelbin: unexpected end of file\n",
       false},
      {"object cut short inside the code",
       {"in.o", "out.bin"},
       describe("", "\x90\x90\x90", "") + "truncate 0x20\n",
       "",
       "kelbin:in.o: error reading file\nkelbin: unexpected end of file\n",
       false},
      {"relocation against segment 3",
       {"in.o", "out.bin"},
       describe("relocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=3\n", "\x90", "\x01"),
       report,
       "kelbin:in.o: relocation record at header offset 0x0 has unknown target segment 3\n",
       false},
      {"relocation against segment 0xFFFF behind an export",
       {"in.o", "out.bin"},
       describe("export symbol=a\nrelocation patch_segment=0 patch_offset=0 patch_width=1 target_segment=0xFFFF\n",
                "\x90", "\x01"),
       report,
       "kelbin:in.o: relocation record at header offset 0xa has unknown target segment 65535\n",
       false},
      {"tail end inside the image",
       {"-b", "0x1F", "in.o", "out.bin"},
       plain,
       report,
       "kelbin: tail end 0x1f lies below the end of the image (0x20)\n",
       false},
      {"code ending at 4 GiB leaves no room for the data base",
       {"-o", "0xFFFFFFFF", "in.o", "out.bin"},
       plain,
       "relocating in.o: origin=ffffffff, align=16\n",
       "kelbin: in.o: the data base would be 0x100000000 "
       "(origin 0xffffffff, alignment 16, code length 0x1, data length 0x1)\n",
       false},
      {"code passing 4 GiB",
       {"-o", "0xFFFFFFFF", "in.o", "out.bin"},
       describe("", "\x90\x90", "\x01"),
       "relocating in.o: origin=ffffffff, align=16\n",
       "kelbin: in.o: the code would lie past address 0xFFFFFFFF "
       "(origin 0xffffffff, alignment 16, code length 0x2, data length 0x1)\n",
       false},
      {"bss base passing 4 GiB",
       {"-o", "0xFFFFFFF0", "in.o", "out.bin"},
       describe("", "", "\x01"),
       "relocating in.o: origin=fffffff0, align=16\n",
       "kelbin: in.o: the bss would lie past address 0xFFFFFFFF "
       "(origin 0xfffffff0, alignment 16, code length 0x0, data length 0x1)\n",
       false},
  };
}

TEST(Kelbin, ReportsFailuresBeforeTheOutputIsOpened) {
  for (const auto& c : failure_cases()) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    // An empty description leaves in.o absent, which is what the missing input row needs.
    if (!c.description.empty()) make_object(c.description, dir.file("in.o"));
    run_result r = run_program(KELBIN_PATH, c.args, {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.err, c.expected_err);
    EXPECT_EQ(file_exists(dir.file("out.bin")), c.output_created);
  }
}

// Writes to /dev/full fail with "no space left" on Linux. A short image may sit in a buffer until
// it is flushed or closed, while a long one fails during an earlier write, so several sizes are
// needed to cover both moments.
TEST(Kelbin, AFullDiskIsAFailureWhateverTheImageSize) {
  for (size_t code_length : {1u, 4096u, 200000u}) {
    SCOPED_TRACE(code_length);
    temp_dir dir;
    make_object(describe("", pattern_bytes(code_length, 7), "\x01"), dir.file("in.o"));
    // Without a tail, then with one reaching 4 MiB, far beyond the largest image here, so that the
    // failure is also met while zeros are being written.
    for (const char* tail : {"0", "0x400000"}) {
      run_result r = run_program(KELBIN_PATH, {"-b", tail, "in.o", "/dev/full"}, {.working_directory = dir.path()});
      EXPECT_EQ(r.status, 1);
      // The whole text is compared, so the error must be reported once, even if several writes
      // fail.
      EXPECT_EQ(r.err, "kelbin: error writing to /dev/full\nkelbin: No space left on device\n");
    }
  }
}

// The command line as users write it, now that it leads to a conversion.
TEST(Kelbin, CommandLinesConvertAsTheyRead) {
  struct line_case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string expected_out, expected_err;
    int status;
    const char* written;  // the output file the run must leave, or null
    // Address of the data byte, and its file offset too as the origin is 0. Rows leaving it out
    // get 16, the default alignment; -p 8 moves it to 8, whereas the earlier -p 4 would have given
    // 4.
    size_t data_offset = 16;
  };
  const std::string missing_text = "No such file or directory\n";
  // Exactly two words are taken as input and output, even if one looks like an option. With more
  // words, the first one not recognised as an option becomes the input and the next the output;
  // the rest draw one warning each, printed before the input is opened.
  const line_case cases[] = {
      {"a third file name is ignored, with a warning",
       KELBIN_PATH,
       {"in.o", "out.bin", "extra"},
       report_lines("in.o", 0, 16, 0, 0x10, 0x20),
       "kelbin: warning: ignoring extra after the output name\n",
       0,
       "out.bin"},
      {"two words never start the option scan",
       KELBIN_PATH,
       {"in.o", "-o"},
       report_lines("in.o", 0, 16, 0, 0x10, 0x20),
       "",
       0,
       "-o"},
      {"the last -p wins",
       KELBIN_PATH,
       {"-p", "4", "-p", "8", "in.o", "out.bin"},
       report_lines("in.o", 0, 8, 0, 0x8, 0x10),
       "",
       0,
       "out.bin",
       8},
      {"an unknown option is the input name",
       KELBIN_PATH,
       {"-x", "in.o", "out.bin"},
       "",
       "kelbin: warning: ignoring out.bin after the output name\nkelbin:-x: could not open file\nkelbin: " +
           missing_text,
       1,
       nullptr},
      {"an option glued to its value is the input name",
       KELBIN_PATH,
       {"-o0x100", "in.o", "out.bin"},
       "",
       "kelbin: warning: ignoring out.bin after the output name\nkelbin:-o0x100: could not open file\nkelbin: " +
           missing_text,
       1,
       nullptr},
      {"kelhex has no -b",
       KELHEX_PATH,
       {"-b", "16", "in.o", "out.hex"},
       "",
       "kelhex: warning: ignoring in.o after the output name\nkelhex: warning: ignoring out.hex after the output "
       "name\nkelhex:-b: could not open file\nkelhex: " +
           missing_text,
       1,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    // Made for the failing rows too, so their "could not open file" can only be about the
    // option-like word taken as input.
    make_object(describe("", "\x90", "\x01"), dir.file("in.o"));
    run_result r = run_program(c.program, c.args, {.working_directory = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.err, c.expected_err);
    if (c.written) {
      // One code byte, zeros up to the data base, one data byte.
      EXPECT_EQ(read_file(dir.file(c.written)), std::string("\x90") + zeros(c.data_offset - 1) + "\x01");
    } else {
      // Both names are checked because the failing rows cover kelbin and kelhex, whose command
      // lines ask for different ones.
      EXPECT_FALSE(file_exists(dir.file("out.bin")) || file_exists(dir.file("out.hex")));
    }
    // An ignored third name must not be created as a file either.
    EXPECT_FALSE(file_exists(dir.file("extra")));
  }
}

// Converts a complete sample program, where the other tests use tiny made-up segments.
TEST(Kelbin, ExamplesConvert) {
  temp_dir dir;
  make_object_from_fixture("../../examples/hello.kmo", dir.file("hello.o"));
  run_result r = run_program(KELCOM_PATH, {"hello.o", "hello.com"}, {.working_directory = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The 12 code bytes end at 0x10C, so the data base is 0x110, the address loaded into dx. The
  // message is 16 bytes long with its line end and the closing $, which puts the bss at 0x120.
  EXPECT_EQ(r.out, report_lines("hello.o", 0x100, 16, 0x100, 0x110, 0x120));
  // mov dx, 0x110 / mov ah, 9 / int 21h / mov ax, 4C00h / int 21h, then the message at 0x110.
  EXPECT_EQ(read_file(dir.file("hello.com")),
            std::string("\xBA\x10\x01\xB4\x09\xCD\x21\xB8\x00\x4C\xCD\x21", 12) + zeros(4) + "Hello, world!\r\n$");
}

}  // namespace
