// kelhex as users run it: exact records, report lines and statuses, and
// relocation streamed or whole read back by srec_cat. The readers' round
// trip over images of every size is read_back_test.cpp's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

// Keeps what kelhex printed and returned beside the text of the file it wrote, so that one test
// can check the records together with the report and the status.
struct hex_run {
  run_result result;
  std::string hex;
};

// The options come first and the two file names are appended to the caller's own copy of the list.
// The names are relative and the program runs in `dir`, so the report says in.o with no folder in
// front. The caller owns `dir`, which lets a test run more than once in the same folder.
hex_run convert(const temp_dir& dir, const std::string& description, std::vector<std::string> options) {
  make_object(description, dir.file("in.o"));
  options.insert(options.end(), {"in.o", "out.hex"});
  hex_run run{run_program(KELHEX_PATH, options, {.working_directory = dir.path()}), ""};
  run.hex = read_text_file(dir.file("out.hex"));
  return run;
}

TEST(Kelhex, WorkedExample) {
  temp_dir dir;
  hex_run run =
      convert(dir, describe("export symbol_segment=0 symbol_offset=0 symbol=\"_main\"\n", "\x90\x90\xC3", "\x12\x34"),
              {"-p", "4"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.result.out, report_lines("in.o", 0, 4, 0, 4, 8) + "_main symbol found at 0000:0000\n");
  // The three code bytes end at 3 and -p 4 moves the data up to 4, so the byte between them gets a
  // record of its own, one 00 at address 0003. Each record ends in the two's complement of the sum
  // of its bytes: 03 + 90 + 90 + C3 is 1E6, and 100 - E6 gives 1A.
  EXPECT_EQ(run.hex,
            ":020000020000FC\n"
            ":0400000300000000F9\n"
            ":030000009090C31A\n"
            ":0100030000FC\n"
            ":020004001234B4\n"
            ":00000001FF\n");
}

// One row is one object and one run: `records`, `code` and `data` go to describe(), `options` to
// kelhex, and the other strings are compared in full.
struct record_case {
  const char* what;
  std::vector<std::string> options;
  std::string records, code, data;
  std::string expected_main_line;
  std::string expected_hex;
  // A row that leaves this out demands that nothing is written to standard error.
  std::string expected_err = "";
};

// The rows differ in where the data starts. With -p 1 it follows the code at once, so offset 1 in
// a data segment that begins at 1 puts _main at 0002. With -p 40 one code byte leaves a gap of 39
// bytes, from 0001 up to 0028, cut into 16 + 16 + 7.
std::vector<record_case> record_cases() {
  const std::string no_main = "No _main symbol found, no start segment address record added\n";
  const std::string byte16(16, '\x11');
  return {
      {"origin 0x10000 keeps data at address 0000",
       {"-o", "0x10000", "-p", "1"},
       "",
       "\xAA",
       "",
       no_main,
       ":020000020001FB\n:01000000AA55\n:00000001FF\n",
       segment_origin_warning(0x10000, false)},
      {"origin 0x100 moves _main, not the records",
       {"-o", "0x100", "-p", "1"},
       "export symbol_segment=0 symbol_offset=0 symbol=\"_main\"\n",
       "\xAA",
       "",
       "_main symbol found at 0000:0100\n",
       ":020000020000FC\n:0400000300000100F8\n:01000000AA55\n:00000001FF\n"},
      {"_main in the data segment",
       {"-p", "1"},
       "export symbol_segment=1 symbol_offset=1 symbol=\"_main\"\n",
       "\xAA",
       "\xBB\xCC",
       "_main symbol found at 0001:0002\n",
       ":020000020000FC\n:0400000300010002F6\n:01000000AA55\n:02000100BBCC76\n:00000001FF\n"},
      {"16 code bytes make one record",
       {},
       "",
       byte16,
       "",
       no_main,
       ":020000020000FC\n:1000000011111111111111111111111111111111E0\n:00000001FF\n"},
      {"empty code and data",
       {},
       "export symbol_segment=0 symbol_offset=0 symbol=\"_main\"\n",
       "",
       "",
       "_main symbol found at 0000:0000\n",
       ":020000020000FC\n:0400000300000000F9\n:00000001FF\n"},
      {"a gap longer than 16 bytes is cut like any piece",
       {"-p", "40"},
       "",
       "\xAA",
       "\xBB",
       no_main,
       ":020000020000FC\n:01000000AA55\n"
       ":1000010000000000000000000000000000000000EF\n"
       ":1000110000000000000000000000000000000000DF\n"
       ":0700210000000000000000D8\n"
       ":01002800BB1C\n:00000001FF\n"},
  };
}

TEST(Kelhex, WritesTheRecords) {
  for (const auto& c : record_cases()) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    hex_run run = convert(dir, describe(c.records, c.code, c.data), c.options);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, c.expected_err);
    std::string out = run.result.out;
    // From "bss:" to the end of its line the report has 15 characters, so what is left is the
    // _main line alone. A change to the width of that report line has to be followed here.
    EXPECT_EQ(out.substr(out.find("bss:") + 15), c.expected_main_line);
    EXPECT_EQ(run.hex, c.expected_hex);
  }
}

// Record addresses and lengths of every data record, in file order.
std::vector<std::pair<std::string, std::string>> data_record_heads(const std::string& hex) {
  std::vector<std::pair<std::string, std::string>> heads;
  size_t start = 0;
  while (start < hex.size()) {
    // Each record must end in LF, since the next one is taken to start right behind it.
    size_t end = hex.find('\n', start);
    std::string line = hex.substr(start, end - start);
    // Behind the colon come two digits of length, four of address and two of type. Type 00 is
    // data, so address, start and end records are passed over. ":0100030000FC" gives {"0003",
    // "01"}.
    if (line.substr(7, 2) == "00") heads.emplace_back(line.substr(3, 4), line.substr(1, 2));
    start = end + 1;
  }
  return heads;
}

// Segment records count from (origin >> 16) * 16: from 64 KiB up that is
// not where the placement put the image, and kelhex says so on standard
// error. The records, the report and the status stay those of a run without
// the warning.
TEST(Kelhex, SegmentRecordsAtAHighOriginWarn) {
  struct warning_case {
    std::vector<std::string> options;
    std::string err;
  };
  // 0xFFFF >> 16 is 0, so the first row is the highest origin without a warning and 0x10000 is the
  // lowest with one. For 0x08000000 the formula gives 0x0800 * 16 = 0x8000. That row spells the
  // message out, while the others take it from the helper. Every row needs at least two options,
  // as the trace reads the second.
  const warning_case cases[] = {
      {{"-o", "0xFFFF"}, ""},
      {{"-o", "0x10000"}, segment_origin_warning(0x10000, false)},
      {{"-o", "0x08000000"},
       "kelhex: warning: the records place the image at 0x00008000, not at the origin 0x08000000 (--linear places "
       "it there)\n"},
      {{"-q", "-o", "0x08000000"}, segment_origin_warning(0x08000000, false)},
      {{"-o", "0x08000000", "--linear"}, ""},
  };
  for (const warning_case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    temp_dir dir;
    hex_run run = convert(dir, describe("", "\xAA", ""), c.options);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, c.err);
    // -q has to stand first in its row: this check looks only there to decide whether a report is
    // expected. The warning is still expected under -q.
    EXPECT_EQ(run.result.out.starts_with("relocating in.o: origin="), c.options[0] != "-q") << run.result.out;
  }
  // The records at the high origin carry 0800 in the segment record and still count the data from
  // 0000.
  temp_dir dir;
  hex_run run = convert(dir, describe("", "\xAA", ""), {"-o", "0x08000000", "-p", "1"});
  EXPECT_EQ(run.hex, ":020000020800F4\n:01000000AA55\n:00000001FF\n");
}

TEST(Kelhex, PiecesAreCutFromTheirFirstByte) {
  temp_dir dir;
  hex_run run = convert(dir, describe("", pattern_bytes(0x35, 1), pattern_bytes(0x11, 2)), {});
  ASSERT_EQ(run.result.status, 0);
  // 0x35 code bytes are three full records and one of 5. The gap from 0035 to 0040 is 11 bytes and
  // the 0x11 data bytes are 16 + 1. No record is filled up with bytes of the piece behind it, so a
  // short record ends each piece.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"0000", "10"}, {"0010", "10"}, {"0020", "10"}, {"0030", "05"},  // code
      {"0035", "0B"},                                                  // gap
      {"0040", "10"}, {"0050", "01"},                                  // data
  };
  EXPECT_EQ(data_record_heads(run.hex), expected);
}

TEST(Kelhex, SixtyFourKibibytesNeedNoFurtherAddressRecord) {
  temp_dir dir;
  hex_run run = convert(dir, describe("", pattern_bytes(0x10000, 3), ""), {});
  ASSERT_EQ(run.result.status, 0);
  auto heads = data_record_heads(run.hex);
  // 0x10000 bytes in records of 16 make 0x1000 records, the last one at FFF0. The two other lines
  // are the segment record at the top and the end record; with no _main there is no start record.
  ASSERT_EQ(heads.size(), 0x1000u);
  EXPECT_EQ(heads.front().first, "0000");
  EXPECT_EQ(heads.back().first, "FFF0");
  EXPECT_EQ(std::count(run.hex.begin(), run.hex.end(), '\n'), 0x1000 + 2);
}

TEST(Kelhex, LargerImagesContinueInTheNextWindow) {
  temp_dir dir;
  // Code 0xFFF8 bytes: the record at FFF0 takes 8 bytes, then the data's
  // first record would straddle 0x10000 and is split there; the next one
  // keeps the data's own 16-byte grid.
  hex_run run = convert(dir, describe("", std::string(0xFFF8, '\x11'), std::string(0x20, '\x22')), {"-p", "1"});
  ASSERT_EQ(run.result.status, 0);
  const std::string tail = run.hex.substr(run.hex.find(":08FFF000"));
  // The 0x20 data bytes come out as 8 + 8 + 16. Segment 1000 stands for 0x1000 * 16 = 0x10000, so
  // addresses begin again at 0000 behind it.
  EXPECT_EQ(tail,
            ":08FFF000111111111111111181\n"
            ":08FFF8002222222222222222F1\n"
            ":020000021000EC\n"
            ":080000002222222222222222E8\n"
            ":1000080022222222222222222222222222222222C8\n"
            ":00000001FF\n");
}

// Relocation is applied as the segment streams through in blocks (1 MiB in
// kelbin, 64 KiB in kelhex) where the places ascend without overlapping, and
// in one whole buffer where they overlap or go back, since overlapping
// additions of different widths give different bytes in another order. Every
// width, at and across both block boundaries, must give the bytes of the
// additions done one by one in record order.
TEST(Kelhex, RelocationsGiveTheSameBytesStreamedOrWhole) {
  SKIP_ON_WINDOWS("srec_cat is a Linux program");
  if (!file_exists("/usr/bin/srec_cat")) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
  // The offset counts from the start of the code, and the width is the number of bytes the
  // addition may change.
  struct place {
    uint32_t offset;
    int width;
  };
  struct order_case {
    const char* what;
    std::vector<place> places;  // in record order
  };
  // The boundaries are at multiples of 65536 and at 1048576. Four bytes at 65534 end at 65537, two
  // at 131071 end at 131072, and four at 1048573 end at 1048576, so each of these has bytes on
  // both sides. The third row holds the places of the first one backwards.
  const order_case cases[] = {
      {"ascending, across both block boundaries (streamed)",
       {{10, 1}, {65534, 4}, {131071, 2}, {1048573, 4}, {1048577, 1}, {1048600, 2}}},
      {"overlapping places of every width (whole)",
       {{65534, 4}, {65535, 2}, {65533, 1}, {1048574, 4}, {1048575, 1}, {1048575, 2}}},
      {"the same places in descending order (whole)",
       {{1048600, 2}, {1048577, 1}, {1048573, 4}, {131071, 2}, {65534, 4}, {10, 1}}},
  };
  const uint32_t origin = 0x1234F6F7;  // low bytes near 0xFF: carries everywhere
  // 0xF0..0xFF bytes, so that the additions carry from byte to byte.
  std::string code = pattern_bytes((1 << 20) + 700, 31);
  for (char& b : code) b = static_cast<char>(0xF0 | (static_cast<uint8_t>(b) & 0x0F));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string records;
    std::string expected = code;
    for (const place& p : c.places) {
      records += "relocation patch_segment=0 patch_offset=" + std::to_string(p.offset) +
                 " patch_width=" + std::to_string(p.width) + " target_segment=0\n";
      // The expected bytes are read from `expected`, not from `code`, so an overlapping place sees
      // what the additions before it left. The value is little-endian, and the write back keeps
      // just `width` bytes: a one-byte F0 plus the origin's F7 is 1E7 and becomes E7, with no
      // carry into the next byte.
      uint32_t value = 0;
      for (int i = p.width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(expected[p.offset + i]);
      value += origin;
      for (int i = 0; i < p.width; ++i) expected[p.offset + i] = static_cast<char>(value >> (8 * i));
    }
    temp_dir dir;
    make_object(describe(records, code, "\x01"), dir.file("in.o"));
    uint32_t code_end = origin + static_cast<uint32_t>(code.size());
    // The data starts at a multiple of 16 counted in addresses, not in file offsets. Here the code
    // ends at 0x1244F9B3, so 13 zeros come before the 01. The outer % 16 gives no padding where
    // the end is already aligned.
    const std::string image = expected + std::string((16 - code_end % 16) % 16, '\0') + "\x01";
    std::string origin_word = std::to_string(origin);
    run_result bin = run_program(KELBIN_PATH, {"-o", origin_word, "in.o", "out.bin"},
                                 {.timeout_seconds = 60, .working_directory = dir.path()});
    ASSERT_EQ(bin.status, 0) << bin.err;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two images of more than a
    // megabyte.
    EXPECT_TRUE(read_file(dir.file("out.bin")) == image);
    run_result hex = run_program(KELHEX_PATH, {"-o", origin_word, "in.o", "out.hex"},
                                 {.timeout_seconds = 60, .working_directory = dir.path()});
    ASSERT_EQ(hex.status, 0) << hex.err;
    // The segment records place the image at 0x1234 * 16 = 0x12340, so the read back has to start
    // from there and not from the origin.
    EXPECT_TRUE(read_back(dir, "srec_cat", "out.hex", (origin >> 16) * 16) == image);
  }
}

TEST(Kelhex, ReportsFailures) {
  struct failure {
    const char* what;
    const char* output;
    std::string expected_err;
  };
  // The first output cannot be opened at all. /dev/full opens, but writes to it fail for want of
  // space, so the second row reaches the error path for writing.
  const failure cases[] = {
      {"output folder missing", "no/dir/out.hex",
       "kelhex: could not open output file no/dir/out.hex\nkelhex: No such file or directory\n"},
      {"full disk", "/dev/full", "kelhex: error writing to /dev/full\nkelhex: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    make_object(describe("", "\x90", "\x01"), dir.file("in.o"));
    run_result r = run_program(KELHEX_PATH, {"in.o", c.output}, {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.expected_err);
  }
  temp_dir dir;
  // A missing input must stop the run before it reports anything or creates the output file.
  run_result r = run_program(KELHEX_PATH, {"missing.o", "out.hex"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kelhex:missing.o: could not open file\nkelhex: No such file or directory\n");
  EXPECT_FALSE(file_exists(dir.file("out.hex")));
}

}  // namespace
