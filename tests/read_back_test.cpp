// Every HEX and S-record file read back by the independent readers to the
// image kelbin writes: one table of images and options, each case run
// through kelbin, kelhex and kelsrec, the records checked against the rules
// their options set, and each output read by srec_cat and objcopy (and the
// HEX by python's intelhex too). And a filled image cut into records by
// both writers alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

const std::string NO_MAIN = "No _main symbol found, no start segment address record added\n";

// The HEX records keep the rules the options set: no data record longer
// than the record length or across a 64 KiB window, the address records of
// the mode, the start record where there is a _main and no --no-start.
void expect_hex_rules(const std::vector<text_record>& records, const std::vector<std::string>& hex_options,
                      bool with_main) {
  unsigned length = static_cast<unsigned>(number(option_value(hex_options, "--record-length", "16")));
  bool linear = has_option(hex_options, "--linear");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().type, linear ? 4 : 2);
  EXPECT_EQ(records.back().type, 1);
  int start_records = 0;
  for (const text_record& r : records) {
    if (r.type == 0) {
      EXPECT_LE(r.data_bytes, length);
      EXPECT_LE(r.address + r.data_bytes, 0x10000u);
    }
    if (r.type == 3 || r.type == 5) ++start_records;
    EXPECT_NE(r.type, linear ? 2 : 5);
    EXPECT_NE(r.type, linear ? 3 : 5);
  }
  EXPECT_EQ(start_records, with_main && !has_option(hex_options, "--no-start") ? 1 : 0);
}

// The S-records keep the rules: S0 first, data records of the one type the
// addresses ask for and at most the record length, ascending, the count
// record counting them, and the matching termination record.
void expect_srec_rules(const std::vector<text_record>& records, char data_type, unsigned record_length) {
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front().type, '0');
  uint64_t data_records = 0, next = 0;
  for (size_t i = 1; i + 2 < records.size(); ++i) {
    EXPECT_EQ(records[i].type, data_type);
    EXPECT_LE(records[i].data_bytes, record_length);
    EXPECT_GE(records[i].address, next);
    next = records[i].address + records[i].data_bytes;
    ++data_records;
  }
  const text_record& count = records[records.size() - 2];
  EXPECT_EQ(count.type, data_records > 0xFFFF ? '6' : '5');
  EXPECT_EQ(count.address, data_records);
  EXPECT_EQ(records.back().type, static_cast<char>('9' + '1' - data_type));
}

std::string words(std::string text, const std::vector<std::string>& options) {
  for (const std::string& o : options) text += " " + o;
  return text;
}

std::vector<std::string> split(const std::string& words) {
  std::vector<std::string> list;
  for (size_t start = 0; start < words.size();) {
    size_t end = std::min(words.find(' ', start), words.size());
    list.push_back(words.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

std::string line_end_of(const std::vector<std::string>& options) {
  return option_value(options, "--line-end", "lf") == "crlf" ? "\r\n" : "\n";
}

// A writer's run on the options of every program and its own.
run_result run_writer(const temp_dir& dir, const char* program, std::vector<std::string> options,
                      const std::vector<std::string>& own, const char* output) {
  options.insert(options.end(), own.begin(), own.end());
  return run_in(dir, program, with_files(options, "in.o", output));
}

struct reader_case {
  size_t code_length, data_length;
  const char* origin;
  const char* align;
  bool with_main;
  // Options as words between spaces.
  const char* image_options;  // every program
  const char* hex_options;    // kelhex alone
  const char* srec_options;   // kelsrec alone
  char srec_data_type;        // '1', '2' or '3'
};

// Pieces that start off the 16-byte grid make runs of whole records meet
// the 64 KiB windows part-way through a record; images over 1 MiB run out of
// segment values; origins past 16 MiB ask for 32-bit S-record addresses.
const reader_case READER_CASES[] = {
    {0x35, 0x11, "0", "16", false, "", "", "", '1'},
    {0x35, 0x11, "0", "16", true, "--gap-fill 0xFF", "--record-length 1", "--record-length 1", '1'},
    {0x35, 0x11, "0", "16", true, "--gap-fill 0xFF --pad-to 0x100", "--record-length 32", "", '1'},
    {0x35, 0x11, "0x8000", "16", true, "--gap-fill 0xFF --pad-to 0x8100", "--record-length 32", "--record-length 32",
     '1'},
    {0x35, 0x11, "0x8000", "16", true, "--pad-to 0x8100", "", "--record-length 32", '1'},
    {0x35, 0x11, "0x100", "0x40", true, "--pad-to=0x200 --gap-fill=0xA5", "--no-start --line-end crlf",
     "--no-start --line-end crlf --record-length 252", '1'},
    {0x35, 0x11, "0x12345", "16", true, "", "--linear --record-length 32", "--record-length 32", '2'},
    {0x35, 0x11, "0x123456", "16", true, "", "--linear", "--record-length 32", '2'},
    {0x35, 0x11, "0xFF000000", "0x100", true, "", "--linear --skip-gap --record-length=255",
     "--skip-gap --record-length 250", '3'},
    {0x35, 0x11, "0xFFFFFF00", "16", true, "", "--linear", "--address-length 4", '3'},
    {0x8000, 0x8000, "0x100", "1", false, "", "", "", '2'},
    {0x8000, 0x8001, "0", "16", false, "", "", "", '2'},
    {0x8000, 0x8001, "0", "0x100", true, "--pad-to 0x10000", "--record-length 32 --skip-gap",
     "--record-length 32 --skip-gap", '2'},
    {0x8000, 0x8001, "0x100", "16", true, "", "", "--address-length 4 --record-length 250", '3'},
    {0x8000, 0x8001, "0x12345", "16", true, "--gap-fill 1", "--linear --record-length 255", "", '2'},
    {0x30000, 0x1234, "0x12340", "0x100", false, "", "", "", '2'},
    {0xFFF5, 0x25, "0", "0x20000", false, "", "", "", '2'},
    {0xFFF5, 0x25, "0x100", "0x20000", true, "", "--skip-gap --record-length 32 --no-start", "--skip-gap --no-start",
     '2'},
    {0xFFF5, 0x25, "0x123456", "0x20000", true, "", "--linear", "--address-length 3 --record-length 251", '2'},
    {0x10007, 0x20005, "0", "1", false, "", "", "", '2'},
    {0x10007, 0x20005, "0xFF000000", "1", true, "--pad-to 0xFF040000", "--record-length 255", "", '3'},
    {0x10003, 0x30009, "0x100", "64", true, "--gap-fill 0xC3", "--record-length 32", "--address-length=3 --line-end=lf",
     '2'},
    {0x10003, 0x30009, "0xFFF00000", "1", false, "", "", "", '3'},
    {0x10003, 0x30009, "0xFFF00000", "64", true, "--gap-fill 0xC3", "--linear --record-length 16", "", '3'},
    {0x1F000, 0x100, "0xFFFE0000", "16", false, "", "", "", '3'},
    {0x1F000, 0x100, "0xFF000000", "16", true, "--gap-fill 0x5A", "--linear --line-end=crlf", "--line-end=crlf", '3'},
    {0x110000, 0x10, "0", "16", false, "", "", "", '2'},
    {0x110000, 0x10, "0", "0x1000", true, "", "--record-length=255 --linear --skip-gap --no-start", "", '2'},
    {0x110000, 0x10, "0x12345", "16", true, "--pad-to 0x240000", "--record-length 32", "--record-length 32", '2'},
    {0x110000, 0x10, "0x12345678", "16", true, "--pad-to 0x12500000", "--linear", "--record-length 32 --no-start", '3'},
};

TEST(ReadBack, ReadersGetTheFlatImageBack) {
  SKIP_ON_WINDOWS("the readers are Linux programs; .ci/run compares the outputs with the Linux programs' instead");
  for (const char* path : {"/usr/bin/srec_cat", "/usr/bin/objcopy", "/usr/lib/python3/dist-packages/intelhex"}) {
    if (!file_exists(path)) GTEST_SKIP() << path << " is not installed (packages srecord, binutils, python3-intelhex)";
  }
  for (const reader_case& c : READER_CASES) {
    const std::vector<std::string> image_options = split(c.image_options), hex_options = split(c.hex_options),
                                   srec_options = split(c.srec_options);
    SCOPED_TRACE(words(std::to_string(c.code_length) + " + " + std::to_string(c.data_length) + " at " + c.origin,
                       image_options));
    temp_dir dir;
    make_object(
        describe(c.with_main ? MAIN_AT_0 : "", pattern_bytes(c.code_length, 21), pattern_bytes(c.data_length, 22)),
        dir.file("in.o"));
    std::vector<std::string> options = {"-o", c.origin, "-p", c.align};
    options.insert(options.end(), image_options.begin(), image_options.end());
    run_result bin = run_in(dir, KELBIN_PATH, with_files(options, "in.o", "out.bin"));
    ASSERT_EQ(bin.status, 0) << bin.err;
    const std::string image = read_file(dir.file("out.bin"));
    const uint64_t origin = number(c.origin);
    {
      SCOPED_TRACE(words("kelhex", hex_options));
      run_result hex = run_writer(dir, KELHEX_PATH, options, hex_options, "out.hex");
      ASSERT_EQ(hex.status, 0) << hex.err;
      const bool linear = has_option(hex_options, "--linear");
      EXPECT_EQ(hex.err, segment_origin_warning(static_cast<uint32_t>(origin), linear));
      if (!c.with_main) {
        EXPECT_EQ(hex.out, bin.out + NO_MAIN);
      }
      expect_hex_rules(hex_records_of(read_file(dir.file("out.hex")), line_end_of(hex_options)), hex_options,
                       c.with_main);
      const uint64_t base = linear ? origin : (origin >> 16) * 16;
      for (const char* reader : {"srec_cat", "objcopy", "intelhex"}) {
        SCOPED_TRACE(reader);
        EXPECT_TRUE(read_back(dir, reader, "out.hex", base) == image);
      }
    }
    {
      SCOPED_TRACE(words("kelsrec", srec_options));
      run_result srec = run_writer(dir, KELSREC_PATH, options, srec_options, "out.s");
      ASSERT_EQ(srec.status, 0) << srec.err;
      EXPECT_EQ(srec.err, "");
      unsigned length = static_cast<unsigned>(number(option_value(srec_options, "--record-length", "16")));
      expect_srec_rules(srec_records_of(read_file(dir.file("out.s")), line_end_of(srec_options)), c.srec_data_type,
                        length);
      for (const char* reader : {"srec_cat", "objcopy"}) {
        SCOPED_TRACE(reader);
        EXPECT_TRUE(read_back(dir, reader, "out.s", origin) == image);
      }
    }
  }
}

// With --gap-fill the image has no hole: its records are cut as one run
// from its first address, whole records on whole-record addresses, as the
// loaders that program a page at a time expect.
TEST(ReadBack, AFilledImageIsCutFromItsFirstAddress) {
  struct cut_case {
    const char* program;
    const char* output;
    std::vector<text_record> (*records_of)(const std::string&, const std::string&);
    int data_type;
    uint64_t origin;
  };
  const cut_case cases[] = {
      {KELHEX_PATH, "out.hex", hex_records_of, 0, 0},
      {KELSREC_PATH, "out.s", srec_records_of, '1', 0x8000},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.program);
    temp_dir dir;
    make_object(describe("", pattern_bytes(0x35, 7), pattern_bytes(0x11, 8)), dir.file("in.o"));
    // LF named, so that the records read the same on every system.
    const std::vector<std::string> options = {"-o",
                                              std::to_string(c.origin),
                                              "--gap-fill",
                                              "0xFF",
                                              "--pad-to",
                                              std::to_string(c.origin + 0x100),
                                              "--record-length",
                                              "32",
                                              "--line-end",
                                              "lf"};
    run_result r = run_in(dir, c.program, with_files(options, "in.o", c.output));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<uint64_t, unsigned>> data_records, expected;
    for (const text_record& record : c.records_of(read_file(dir.file(c.output)), "\n"))
      if (record.type == c.data_type) data_records.emplace_back(record.address, record.data_bytes);
    for (uint64_t address = c.origin; address < c.origin + 0x100; address += 32) expected.emplace_back(address, 32);
    EXPECT_EQ(data_records, expected);
  }
}

}  // namespace
