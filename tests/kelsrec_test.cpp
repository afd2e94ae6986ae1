// kelsrec as users run it: the header, count and termination records byte
// for byte, every S-record file read back by two independent readers
// (srec_cat and objcopy) to the image kelbin writes, the refusals, and the
// command line's texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

#ifndef KEL_VERSION
#define KEL_VERSION "unknown"
#endif

const std::string MAIN_AT_0 = "export symbol_segment=0 symbol_offset=0 symbol=\"_main\"\n";

run_result run_in(const temp_dir& dir, const char* program, std::vector<std::string> options,
                  const std::string& input = "in.o", const std::string& output = "out.s") {
  options.insert(options.end(), {input, output});
  return run_program(program, options, {.timeout_seconds = 60, .working_directory = dir.path()});
}

std::vector<std::string> lines_of(const std::string& text, const std::string& line_end = "\n") {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(line_end, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + " (no line end)");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + line_end.size();
  }
  return lines;
}

std::string repeated(const std::string& text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

TEST(Kelsrec, WorkedExample) {
  temp_dir dir;
  make_object(describe("export symbol_segment=0 symbol_offset=1 symbol=\"_main\"\n", "\x90\x90\xC3", "\x12\x34"),
              dir.file("in.o"));
  run_result r = run_in(dir, KELSREC_PATH, {"-p", "4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, report_lines("in.o", 0, 4, 0, 4, 8) + "_main symbol found at 00000001\n");
  EXPECT_EQ(read_text_file(dir.file("out.s")),
            "S0070000696E2E6F84\n"  // "in.o"
            "S10600009090C316\n"    // code
            "S104000300F8\n"        // gap
            "S10500041234B0\n"      // data
            "S5030003F9\n"          // three data records
            "S9030001FB\n");        // _main
}

// The records around the data, by the image's addresses, _main and the
// options: the whole file where it is short, else its first line and its
// last two.
TEST(Kelsrec, HeaderCountAndTerminationRecords) {
  const std::string long_name(70, 'n');
  struct record_case {
    const char* what;
    std::vector<std::string> options;
    std::string records, code, data;
    std::string input;
    std::string main_line;  // the report's last line
    std::vector<std::string> head_and_tail;
  };
  const std::string no_main = "No _main symbol found, start address 0 in the termination record\n";
  const record_case cases[] = {
      {"no _main: address 0", {}, "", "\xAA", "", "in.o", no_main, {"S0070000696E2E6F84", "S5030002FA", "S9030000FC"}},
      {"_main above 16 bits: S2 and S8",
       {"-o", "0x123456", "-p", "1"},
       MAIN_AT_0,
       "\xAA",
       "",
       "in.o",
       "_main symbol found at 00123456\n",
       {"S0070000696E2E6F84", "S5030001FB", "S8041234565F"}},
      {"--address-length 4 on a small image: S3 and S7",
       {"--address-length", "4"},
       MAIN_AT_0,
       "\xAA",
       "",
       "in.o",
       "_main symbol found at 00000000\n",
       {"S0070000696E2E6F84", "S5030002FA", "S70500000000FA"}},
      {"--no-start: address 0 and no _main line",
       {"-o", "0x100", "--no-start"},
       MAIN_AT_0,
       "\xAA",
       "",
       "in.o",
       "",
       {"S0070000696E2E6F84", "S5030002FA", "S9030000FC"}},
      {"_main in the bss above 16 bits chooses S2 for a 16-bit image",
       {"-o", "0xFF00"},
       "bss bss_size=0x1000\nexport symbol_segment=2 symbol_offset=0x200 symbol=\"_main\"\n",
       "\x90",
       "\x12",
       "in.o",
       "_main symbol found at 00010120\n",
       {"S0070000696E2E6F84", "S5030003F9", "S804010120D9"}},
      {"the header holds the first 64 bytes of the base name",
       {},
       "",
       "\xAA",
       "",
       "sub/" + long_name,
       no_main,
       {std::string("S0430000").append(repeated("6E", 64)).append("3C"), "S5030002FA", "S9030000FC"}},
      {"an empty image: only _main's address (or 0) counts",
       {"-o", "0xFFFF0000"},
       "",
       "",
       "",
       "in.o",
       no_main,
       {"S0070000696E2E6F84", "S5030000FC", "S9030000FC"}},
      {"an empty image takes --address-length 2 at any origin",
       {"-o", "0xFFFF0000", "--address-length", "2"},
       "",
       "",
       "",
       "in.o",
       no_main,
       {"S0070000696E2E6F84", "S5030000FC", "S9030000FC"}},
      {"65,535 data records: S5",
       {"--record-length", "1", "-p", "1"},
       "",
       std::string(0xFFFE, '\x01'),
       "\x02",
       "in.o",
       no_main,
       {"S0070000696E2E6F84", "S503FFFFFE", "S9030000FC"}},
      {"65,536 data records: S6",
       {"--record-length", "1", "-p", "1"},
       "",
       std::string(0xFFFF, '\x01'),
       "\x02",
       "in.o",
       no_main,
       {"S0070000696E2E6F84", "S604010000FA", "S9030000FC"}},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::filesystem::create_directory(dir.file("sub"));
    make_object(describe(c.records, c.code, c.data), dir.file(c.input));
    run_result r = run_in(dir, KELSREC_PATH, c.options, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(r.out.find("bss:") + 15), c.main_line);
    std::vector<std::string> lines = lines_of(read_text_file(dir.file("out.s")));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{lines.front(), lines[lines.size() - 2], lines.back()}), c.head_and_tail);
  }
}

// Where the options and the image want the same of kelsrec as of kelhex,
// kelsrec says what kelhex says, under its own name, with the same status.
TEST(Kelsrec, CommandLineAndMessagesAsKelhex) {
  temp_dir dir;
  make_object(describe(MAIN_AT_0, "\xAA\xBB", "\xCC"), dir.file("in.o"));
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"in.o"},
      {"-o", "12abc", "in.o", "out"},
      {"-p", "0", "in.o", "out"},
      {"--gap-fill", "256", "in.o", "out"},
      {"--record-length=0", "in.o", "out"},
      {"--line-end", "cr", "in.o", "out"},
      {"--skip-gap", "--gap-fill", "1", "in.o", "out"},
      {"--max-size", "4", "-p", "16", "in.o", "out"},
      {"missing.o", "out"},
      {"in.o", "no-such-folder/out"},
      {"-q", "-o", "0x100000005", "in.o", "out", "extra"},
      {"--quiet", "--no-start", "--pad-to=0x20", "in.o", "out"},
  };
  for (const auto& words : command_lines) {
    std::string trace = "kelsrec";
    for (const std::string& w : words) trace += " " + w;
    SCOPED_TRACE(trace);
    run_result hex = run_program(KELHEX_PATH, words, {.working_directory = dir.path()});
    run_result srec = run_program(KELSREC_PATH, words, {.working_directory = dir.path()});
    auto renamed = [](std::string text) {
      for (size_t at = 0; (at = text.find("kelhex", at)) != std::string::npos; at += 7) text.replace(at, 6, "kelsrec");
      return text;
    };
    EXPECT_EQ(srec.status, hex.status);
    EXPECT_EQ(srec.out, renamed(hex.out));
    EXPECT_EQ(srec.err, renamed(hex.err));
  }
}

TEST(Kelsrec, HelpVersionAndUsage) {
  temp_dir dir;
  const std::string usage = "Usage: kelsrec [-o relocation-origin] [-p segment-alignment] input-file  output-file\n";
  const std::string help = read_file(std::string(FIXTURE_DIR) + "/help/kelsrec.txt");
  struct text_case {
    std::vector<std::string> words;
    int status;
    std::string out;
  };
  const text_case cases[] = {
      {{}, 1, usage},
      {{"--help"}, 0, help},
      {{"--address-length", "3", "--help", "in.o", "out"}, 0, help},
      {{"--version"}, 0, std::string("kelsrec ") + KEL_VERSION + "\n"},
  };
  for (const text_case& c : cases) {
    run_result r = run_program(KELSREC_PATH, c.words, {.working_directory = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(file_exists(dir.file("out")));
}

// What S-records cannot hold is refused before the output is opened: the
// message, status 1, and no file.
TEST(Kelsrec, Refusals) {
  struct refusal_case {
    std::vector<std::string> options;
    std::string records, code;
    std::string err;
  };
  const std::string bss_main = "bss bss_size=0x1000\nexport symbol_segment=2 symbol_offset=0x200 symbol=\"_main\"\n";
  const refusal_case cases[] = {
      {{"--address-length", "1"}, "", "\xAA", "kelsrec: --address-length: 1 is not 2, 3 or 4\n"},
      {{"--address-length=5"}, "", "\xAA", "kelsrec: --address-length: 5 is not 2, 3 or 4\n"},
      {{"--address-length", "S3"}, "", "\xAA", "kelsrec: --address-length: S3 is not a number\n"},
      {{"--record-length", "253"},
       "",
       "\xAA",
       "kelsrec: in.o: --record-length 253 is more than S1 records hold (at most 252 data bytes)\n"},
      {{"--address-length", "3", "--record-length", "252"},
       "",
       "\xAA",
       "kelsrec: in.o: --record-length 252 is more than S2 records hold (at most 251 data bytes)\n"},
      {{"-o", "0x12345678", "--record-length=251"},
       "",
       "\xAA",
       "kelsrec: in.o: --record-length 251 is more than S3 records hold (at most 250 data bytes)\n"},
      {{"-o", "0xFFFF", "-p", "1", "--address-length", "2"},
       "",
       "\xAA\xBB",
       "kelsrec: in.o: --address-length 2 cannot hold the address 0x10000 of the image's last byte\n"},
      {{"-o", "0xFFFF00", "--address-length", "3"},
       bss_main,
       "\xAA",
       "kelsrec: in.o: --address-length 3 cannot hold the address 0x1000110 of _main\n"},
      {{"--pad-to", "0x100000001"},
       "",
       "\xAA",
       "kelsrec: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x100000000)\n"},
  };
  for (const refusal_case& c : cases) {
    std::string trace;
    for (const std::string& o : c.options) trace += o + " ";
    SCOPED_TRACE(trace);
    temp_dir dir;
    make_object(describe(c.records, c.code, ""), dir.file("in.o"));
    run_result r = run_in(dir, KELSREC_PATH, c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir.file("out.s")));
  }
}

// --- read back by independent readers ----------------------------------------

struct srec_record {
  char type;
  uint64_t address;
  unsigned data_bytes;
};

// Every record's type, address and data length; checks each checksum.
std::vector<srec_record> records_of(const std::string& text, const std::string& line_end) {
  std::vector<srec_record> records;
  for (const std::string& line : lines_of(text, line_end)) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    if (line.size() < 4 || line[0] != 'S') {
      ADD_FAILURE() << "not a record: " << line;
      break;
    }
    std::vector<unsigned> bytes;
    for (size_t i = 2; i + 1 < line.size(); i += 2) bytes.push_back(std::stoul(line.substr(i, 2), nullptr, 16));
    unsigned sum = 0;
    for (unsigned b : bytes) sum += b;
    EXPECT_EQ(sum & 0xFF, 0xFFu) << "checksum of " << line;
    EXPECT_EQ(bytes.size(), bytes[0] + 1u) << line;
    unsigned address_bytes = line[1] == '2' || line[1] == '8' ? 3 : line[1] == '3' || line[1] == '7' ? 4 : 2;
    if (line[1] == '6') address_bytes = 3;
    uint64_t address = 0;
    for (unsigned i = 1; i <= address_bytes; ++i) address = address << 8 | bytes[i];
    records.push_back({line[1], address, bytes[0] - address_bytes - 1});
  }
  return records;
}

uint64_t number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

std::string option_value(const std::vector<std::string>& options, const std::string& name, const char* otherwise) {
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i] == name && i + 1 < options.size()) return options[i + 1];
    if (options[i].starts_with(name + "=")) return options[i].substr(name.size() + 1);
  }
  return otherwise;
}

// The records keep the rules: S0 first, data records of the one type the
// addresses ask for and at most the record length, ascending, the count
// record counting them, and the matching termination record.
void expect_record_rules(const std::vector<srec_record>& records, char data_type, unsigned record_length) {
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
  const srec_record& count = records[records.size() - 2];
  EXPECT_EQ(count.type, data_records > 0xFFFF ? '6' : '5');
  EXPECT_EQ(count.address, data_records);
  EXPECT_EQ(records.back().type, static_cast<char>('9' + '1' - data_type));
}

// The bytes a reader makes of out.s from `origin` on, holes as zeros.
std::string read_back(const temp_dir& dir, const std::string& reader, uint64_t origin) {
  const run_options options = {.timeout_seconds = 60, .working_directory = dir.path()};
  run_result r;
  if (reader == "srec_cat") {
    r = run_program("/usr/bin/srec_cat",
                    {"out.s", "-offset", std::string("-").append(std::to_string(origin)), "-o", "back.bin", "-binary"},
                    options);
  } else {
    // The binary begins at the lowest address a record fills: the code's
    // first byte in every case of the table.
    r = run_program("/usr/bin/objcopy", {"-I", "srec", "-O", "binary", "out.s", "back.bin"}, options);
  }
  EXPECT_EQ(r.status, 0) << reader << ": " << r.err;
  return read_file(dir.file("back.bin"));
}

// With --gap-fill the image is one run with no hole: whole records on
// whole-record addresses from its first one.
TEST(Kelsrec, AFilledImageIsCutFromItsFirstAddress) {
  temp_dir dir;
  make_object(describe("", pattern_bytes(0x35, 7), pattern_bytes(0x11, 8)), dir.file("in.o"));
  run_result r =
      run_in(dir, KELSREC_PATH, {"-o", "0x8000", "--gap-fill", "0xFF", "--pad-to", "0x8100", "--record-length", "32"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<uint64_t, unsigned>> data_records, expected;
  for (const srec_record& record : records_of(read_file(dir.file("out.s")), "\n"))
    if (record.type == '1') data_records.emplace_back(record.address, record.data_bytes);
  for (unsigned address = 0x8000; address < 0x8100; address += 32) expected.emplace_back(address, 32);
  EXPECT_EQ(data_records, expected);
}

TEST(Kelsrec, ReadersGetTheFlatImageBack) {
  SKIP_ON_WINDOWS("the readers are Linux programs; .ci/run compares the records with the Linux kelsrec's instead");
  for (const char* path : {"/usr/bin/srec_cat", "/usr/bin/objcopy"}) {
    if (!file_exists(path)) GTEST_SKIP() << path << " is not installed (packages srecord, binutils)";
  }
  struct reader_case {
    size_t code_length, data_length;
    const char* origin;
    const char* align;
    std::vector<std::string> image_options;  // kelbin too
    std::vector<std::string> srec_options;   // kelsrec alone
    char data_type;
  };
  const reader_case cases[] = {
      {0x35, 0x11, "0", "16", {"--gap-fill", "0xFF"}, {"--record-length", "1"}, '1'},
      {0x35, 0x11, "0x8000", "16", {"--gap-fill", "0xFF", "--pad-to", "0x8100"}, {"--record-length", "32"}, '1'},
      {0x35, 0x11, "0x8000", "16", {"--pad-to", "0x8100"}, {"--record-length", "32"}, '1'},
      {0x35,
       0x11,
       "0x100",
       "0x40",
       {"--pad-to=0x200", "--gap-fill=0xA5"},
       {"--no-start", "--line-end", "crlf", "--record-length", "252"},
       '1'},
      {0x35, 0x11, "0x123456", "16", {}, {"--record-length", "32"}, '2'},
      {0x35, 0x11, "0x12345678", "0x100", {}, {"--skip-gap", "--record-length", "250"}, '3'},
      {0x35, 0x11, "0xFFFFFF00", "16", {}, {"--address-length", "4"}, '3'},
      {0x8000, 0x8001, "0", "0x100", {"--pad-to", "0x10000"}, {"--record-length", "32", "--skip-gap"}, '2'},
      {0x8000, 0x8001, "0x100", "16", {}, {"--address-length", "4", "--record-length", "250"}, '3'},
      {0xFFF5, 0x25, "0x123456", "0x20000", {}, {"--address-length", "3", "--record-length", "251"}, '2'},
      {0x10003, 0x30009, "0x100", "64", {"--gap-fill", "0xC3"}, {"--address-length=3", "--line-end=lf"}, '2'},
      {0x110000, 0x10, "0", "0x1000", {}, {}, '2'},
      {0x110000, 0x10, "0x12345678", "16", {"--pad-to", "0x12500000"}, {"--record-length", "32", "--no-start"}, '3'},
  };
  for (const reader_case& c : cases) {
    std::string trace = std::to_string(c.code_length) + " + " + std::to_string(c.data_length) + " at " + c.origin;
    for (const std::string& o : c.image_options) trace += " " + o;
    for (const std::string& o : c.srec_options) trace += " " + o;
    SCOPED_TRACE(trace);
    temp_dir dir;
    make_object(describe(MAIN_AT_0, pattern_bytes(c.code_length, 31), pattern_bytes(c.data_length, 32)),
                dir.file("in.o"));
    std::vector<std::string> options = {"-o", c.origin, "-p", c.align};
    options.insert(options.end(), c.image_options.begin(), c.image_options.end());
    run_result bin = run_in(dir, KELBIN_PATH, options, "in.o", "out.bin");
    ASSERT_EQ(bin.status, 0) << bin.err;
    options.insert(options.end(), c.srec_options.begin(), c.srec_options.end());
    run_result srec = run_in(dir, KELSREC_PATH, options);
    ASSERT_EQ(srec.status, 0) << srec.err;
    EXPECT_EQ(srec.err, "");
    const std::string line_end = option_value(c.srec_options, "--line-end", "lf") == "crlf" ? "\r\n" : "\n";
    unsigned length = static_cast<unsigned>(number(option_value(c.srec_options, "--record-length", "16")));
    expect_record_rules(records_of(read_file(dir.file("out.s")), line_end), c.data_type, length);
    const std::string image = read_file(dir.file("out.bin"));
    for (const char* reader : {"srec_cat", "objcopy"}) {
      SCOPED_TRACE(reader);
      EXPECT_TRUE(read_back(dir, reader, number(c.origin)) == image);
    }
  }
}

}  // namespace
