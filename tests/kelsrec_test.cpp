// kelsrec as users run it: the header, count and termination records byte
// for byte, the refusals, and the command line's texts. The readers' round
// trip is read_back_test.cpp's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

#ifndef KEL_VERSION
// Lets the file compile where the build passes no version. The macro must expand to a string
// literal, because HelpVersionAndUsage joins it into the text it expects from --version.
#define KEL_VERSION "unknown"
#endif

// Splits at each line_end and drops it. A last piece without one is marked in its text, so a file
// whose final record is unterminated fails the comparison instead of passing as complete. Empty
// text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text, const std::string& line_end = "\n") {
  std::vector<std::string> lines;
  // The loop stops once start reaches the end, so a text that ends in line_end yields no empty
  // line after its last one.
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

// With -p 4 the three code bytes lie at 0 to 2, one gap byte fills address 3 and the data starts
// at 4. Code, gap and data each get a record of their own.
TEST(Kelsrec, WorkedExample) {
  temp_dir dir;
  make_object(describe("export symbol_segment=0 symbol_offset=1 symbol=\"_main\"\n", "\x90\x90\xC3", "\x12\x34"),
              dir.file("in.o"));
  run_result r = run_in(dir, KELSREC_PATH, with_files({"-p", "4"}, "in.o", "out.s"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, report_lines("in.o", 0, 4, 0, 4, 8) + "_main symbol found at 00000001\n");
  // In the code record the count 06 covers two address bytes, three data bytes and the checksum.
  // The checksum is the ones' complement of the low byte of the sum: 06+00+00+90+90+C3 = 1E9, and
  // the complement of E9 is 16.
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
  // Longer than the 64 bytes the header takes, so the cut shows. The count there is 0x43 = 67: two
  // address bytes, 64 of the name and the checksum.
  const std::string long_name(70, 'n');
  // One run and what it must leave behind. records, code and data go to describe(); input is a
  // path inside the temporary directory; head_and_tail is the first line, the one before the last
  // and the last.
  struct record_case {
    const char* what;
    std::vector<std::string> options;
    std::string records, code, data;
    std::string input;
    std::string main_line;  // the report's last line
    std::vector<std::string> head_and_tail;
  };
  const std::string no_main = "No _main symbol found, start address 0 in the termination record\n";
  // Without -p the parts are aligned to 16, so one code byte counts as two data records, the code
  // and its gap; with -p 1 it counts as one. In the bss case the data lies at 0xFF10 and the bss
  // at 0xFF20, so _main is 0xFF20 + 0x200 = 0x10120, past 16 bits though the image is not. The
  // last two cases put one byte in each record: 0xFFFE + 1 records still fit the 16-bit count of
  // S5, one more needs the 24-bit count of S6.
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
    // The long-name case writes its input below sub, which must exist first; the output stays in
    // the directory above.
    std::filesystem::create_directory(dir.file("sub"));
    make_object(describe(c.records, c.code, c.data), dir.file(c.input));
    run_result r = run_in(dir, KELSREC_PATH, with_files(c.options, c.input, "out.s"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Fifteen characters from "bss:" on are skipped, the rest of that line, and everything behind
    // them must be main_line. With --no-start nothing may follow, so the empty string is expected.
    EXPECT_EQ(r.out.substr(r.out.find("bss:") + 15), c.main_line);
    std::vector<std::string> lines = lines_of(read_text_file(dir.file("out.s")));
    // Must come before the next line: size() - 2 would wrap around on a shorter vector, and
    // front() needs an element.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{lines.front(), lines[lines.size() - 2], lines.back()}), c.head_and_tail);
  }
}

// Where the options and the image want the same of kelsrec as of kelhex,
// kelsrec says what kelhex says, under its own name, with the same status.
TEST(Kelsrec, CommandLineAndMessagesAsKelhex) {
  // All command lines share this directory, and kelhex runs before kelsrec on each, so both write
  // the same out.
  temp_dir dir;
  make_object(describe(MAIN_AT_0, "\xAA\xBB", "\xCC"), dir.file("in.o"));
  // Mostly refusals, from missing arguments to an unwritable output path; the last line is a quiet
  // run with --no-start and --pad-to.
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
    // Puts kelsrec's name into kelhex's text. The step of 7 is the length of the new name, so the
    // search goes on behind each replacement.
    auto renamed = [](std::string text) {
      for (size_t at = 0; (at = text.find("kelhex", at)) != std::string::npos; at += 7) text.replace(at, 6, "kelsrec");
      return text;
    };
    // The expected values come from the kelhex run, not from constants, so wording changed in both
    // programs alike needs no edit here.
    EXPECT_EQ(srec.status, hex.status);
    EXPECT_EQ(srec.out, renamed(hex.out));
    EXPECT_EQ(srec.err, renamed(hex.err));
  }
}

TEST(Kelsrec, HelpVersionAndUsage) {
  temp_dir dir;
  const std::string usage = expected_text("kelsrec.usage");
  const std::string help = expected_text("kelsrec.txt");
  struct text_case {
    std::vector<std::string> words;
    int status;
    std::string out;
  };
  // A call without arguments prints the usage on standard output with status 1. In the third case
  // --help wins over the other words: in.o does not exist in this directory, yet the status is 0.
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
  // Checked after all the cases, since one of them names out as its output.
  EXPECT_FALSE(file_exists(dir.file("out")));
}

// What S-records cannot hold is refused before the output is opened: the
// message, status 1, and no file.
TEST(Kelsrec, Refusals) {
  // The image is code alone, plus whatever records adds; the data passed to describe() is empty in
  // every case.
  struct refusal_case {
    std::vector<std::string> options;
    std::string records, code;
    std::string err;
  };
  // With the origin 0xFFFF00 the code byte and its alignment put the bss at 0xFFFF10, so _main is
  // 0xFFFF10 + 0x200 = 0x1000110, too large for three bytes although the image itself fits.
  const std::string bss_main = "bss bss_size=0x1000\nexport symbol_segment=2 symbol_offset=0x200 symbol=\"_main\"\n";
  // The length limits follow from the one-byte count, at most 255, which includes address and
  // checksum: 255 - 2 - 1 = 252 for S1, 251 for S2, 250 for S3. The origin 0x12345678 selects S3
  // without --address-length. Two bytes from 0xFFFF end at 0x10000, one past what two address
  // bytes reach.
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
    // A fresh directory for each case, so an out.s found below can only come from this run.
    temp_dir dir;
    make_object(describe(c.records, c.code, ""), dir.file("in.o"));
    run_result r = run_in(dir, KELSREC_PATH, with_files(c.options, "in.o", "out.s"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir.file("out.s")));
  }
}

}  // namespace
