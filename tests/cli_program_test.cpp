/*
 * Runs the built programs as child processes and compares what they write to standard output and
 * standard error, and how they end, with exact expected text. Tables of complete results go
 * through expect_runs. Tests that need a working directory, a redirected output or only the first
 * report line call run_program themselves. The test of program names also calls cli_parse in
 * process, so that a wrong origin can be told apart from a wrong conversion.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/cli.h"
#include "convert_support.h"
#include "harness.h"
#include "kelbin/kelbin.h"

namespace {

// Initialized before main, so expected_text runs here outside any test. The kelcom rows compare
// against this same text.
const std::string KELBIN_USAGE = expected_text("kelbin.usage");
const std::string KELHEX_USAGE = expected_text("kelhex.usage");

struct program_case {
  std::string path;
  std::string argv0;  // empty: the path itself
  // The words behind the program's own name; an empty list is the case that prints the usage.
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// The checks are EXPECT, not ASSERT, so a mismatch in one row does not keep the later rows from
// running.
void expect_runs(const std::vector<program_case>& cases) {
  for (const program_case& c : cases) {
    std::string trace = c.path + " as [" + c.argv0 + "]";
    // Brackets keep an empty word visible: -b with an empty value shows as [-b] [].
    for (const std::string& a : c.args) trace += " [" + a + "]";
    // The trace lasts until the end of the loop body, so a failure names its own row only.
    SCOPED_TRACE(trace);
    run_result r = run_program(c.path, c.args, {}, c.argv0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(CliProgram, UsageWithoutArguments) {
  expect_runs({
      {KELBIN_PATH, "", {}, KELBIN_USAGE, "", 1},
      {KELCOM_PATH, "", {}, KELBIN_USAGE, "", 1},
      {KELHEX_PATH, "", {}, KELHEX_USAGE, "", 1},
  });
}

TEST(CliProgram, MissingFileNameOnStandardOutputWithStatus255) {
  const std::string kelbin_missing = "kelbin: required parameter missing\n";
  const std::string kelhex_missing = "kelhex: required parameter missing\n";
  // The rows with -o show that an option and its value do not count as names: behind -o 0x100 only
  // in.o is left, where two names are needed.
  expect_runs({
      {KELBIN_PATH, "", {"in.o"}, kelbin_missing, "", 255},
      {KELCOM_PATH, "", {"in.o"}, kelbin_missing, "", 255},
      {KELHEX_PATH, "", {"in.o"}, kelhex_missing, "", 255},
      {KELBIN_PATH, "", {"-o", "0x100", "in.o"}, kelbin_missing, "", 255},
      {KELHEX_PATH, "", {"-o", "0x100", "in.o"}, kelhex_missing, "", 255},
  });
}

// The input named does not exist: a run that got as far as opening it would
// report that instead of the parameter.
TEST(CliProgram, InvalidValueRefusedBeforeAnyFileIsOpened) {
  temp_dir dir;
  const std::string input = dir.file("missing.o");
  const std::string output = dir.file("out");
  // Two kinds of refusal meet here: words that are not numbers, such as 12abc or the empty word,
  // and alignments outside 1 to 0x7FFFFFFF. In the last row the final -p decides, so 8 is replaced
  // by 0x0 and the message quotes 0x0.
  expect_runs({
      {KELBIN_PATH, "", {"-o", "12abc", input, output}, "", "kelbin: invalid parameter: 12abc\n", 1},
      {KELCOM_PATH, "", {"-o", "0x10h", input, output}, "", "kelbin: invalid parameter: 0x10h\n", 1},
      {KELHEX_PATH, "", {"-o", "1$2", input, output}, "", "kelhex: invalid parameter: 1$2\n", 1},
      {KELBIN_PATH, "", {"-b", "", input, output}, "", "kelbin: invalid parameter: \n", 1},
      {KELBIN_PATH, "", {"-p", "0", input, output}, "", "kelbin: invalid parameter: 0\n", 1},
      {KELHEX_PATH, "", {"-p", "0", input, output}, "", "kelhex: invalid parameter: 0\n", 1},
      {KELBIN_PATH, "", {"-p", "0x80000000", input, output}, "", "kelbin: invalid parameter: 0x80000000\n", 1},
      {KELHEX_PATH, "", {"-p", "0x80000000", input, output}, "", "kelhex: invalid parameter: 0x80000000\n", 1},
      {KELBIN_PATH, "", {"-p", "8", "-p", "0x0", input, output}, "", "kelbin: invalid parameter: 0x0\n", 1},
  });
  // The rows share one output name, so a single check after the last run covers them.
  EXPECT_FALSE(file_exists(output));
}

// The name kelbin is started under: "kelcom" as the whole base name, in any
// case, sets the COM origin 0x100. On POSIX only '/' separates and the name
// is taken whole; on Windows '\\', '/' and ':' separate and one ".exe" in any
// case is dropped. Whatever the name, the messages keep kelbin's prefix.
TEST(CliProgram, TheNameStartedUnderSetsTheOriginNeverThePrefix) {
  struct name_case {
    const char* name;
    uint32_t posix_origin;
    uint32_t windows_origin;
  };
  // A row whose columns differ marks a platform rule: kelcom.exe is a different name on POSIX but
  // loses its suffix on Windows. Only one suffix goes, so kelcom.exe.exe becomes kelcom.exe and
  // still does not match.
  const name_case cases[] = {
      {"kelcom", 0x100, 0x100},
      {"KELCOM", 0x100, 0x100},
      {"/usr/local/bin/KelCom", 0x100, 0x100},
      {"./x/kELcOM", 0x100, 0x100},
      {"/usr/bin/KELCOM", 0x100, 0x100},
      {"kelcom/", 0, 0},
      {"/kelcom/kelbin", 0, 0},
      {"xkelcom", 0, 0},
      {"kelco", 0, 0},
      {"kelcom.exe", 0, 0x100},
      {"KELCOM.EXE", 0, 0x100},
      {"KelCom.eXe", 0, 0x100},
      {"tools\\kelcom", 0, 0x100},
      {"C:\\tools\\KELCOM.EXE", 0, 0x100},
      {"c:kelcom", 0, 0x100},
      {"D:/bin/kelcom.exe", 0, 0x100},
      {"/usr/bin/kelcom.exe", 0, 0x100},
      {"kelcom.exe.exe", 0, 0},
      {"kelcom.ex", 0, 0},
      {"kelcomexe", 0, 0},
      {"kelcom.com", 0, 0},
      {"kelcom.exe\\", 0, 0},
      {"c:\\kelcom\\kelbin.exe", 0, 0},
      {".exe", 0, 0},
      {"", 0, 0},
  };
  temp_dir dir;
  // Written once, since the conversions below only read it.
  make_object(describe("", "\x90", "\x01"), dir.file("in.o"));
  for (const name_case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.name + "]");
    const uint32_t origin = ON_WINDOWS ? c.windows_origin : c.posix_origin;
    const char* words[] = {c.name, "in.o", "out.bin"};
    cli_result parsed = cli_parse(KELBIN_PROGRAM, 3, words);
    // Stops the test, as the settings mean nothing after a failed parse.
    ASSERT_EQ(parsed.status, CLI_OK);
    EXPECT_EQ(parsed.settings.origin, origin);
    // The harness starts a program under its own path when given no name:
    // the empty name is checked through the parser alone.
    if (*c.name == '\0') continue;
    // Removes the output of the previous name; otherwise the comparison below could pass on a
    // stale file. On the first round there is nothing to remove, which is not an error.
    std::filesystem::remove(dir.file("out.bin"));
    run_result r = run_program(KELBIN_PATH, {"in.o", "out.bin"}, {.working_directory = dir.path()}, c.name);
    EXPECT_EQ(r.status, 0);
    // The single code byte ends at origin + 1, rounded up to origin + 0x10 for the data; the data
    // byte ends at origin + 0x11, rounded up to origin + 0x20. With origin 0x100 the three
    // addresses are 0x100, 0x110 and 0x120.
    EXPECT_EQ(r.out, report_lines("in.o", origin, 16, origin, origin + 0x10, origin + 0x20));
    EXPECT_EQ(r.err, "");
    // One code byte, zeros up to the data base, one data byte.
    EXPECT_EQ(read_file(dir.file("out.bin")), std::string("\x90") + std::string(15, '\0') + "\x01");
    // These runs get no working directory: they end before in.o would be opened.
    expect_runs({
        {KELBIN_PATH, c.name, {}, KELBIN_USAGE, "", 1},
        {KELBIN_PATH, c.name, {"in.o"}, "kelbin: required parameter missing\n", "", 255},
        {KELBIN_PATH, c.name, {"-o", "zz", "in.o", "out"}, "", "kelbin: invalid parameter: zz\n", 1},
    });
  }
}

TEST(CliProgram, StartedThroughSymlinkNamedKelCom) {
  temp_dir dir;
  SKIP_ON_WINDOWS("symbolic links need privileges there; kelcom.exe is a copy");
  const std::string link = dir.file("KelCom");
  std::filesystem::create_symlink(KELBIN_PATH, link);
  // With argv0 empty the program starts under the link's path, so it sees KelCom as its base name.
  // The refused -p 0 spares the test an object file.
  expect_runs({
      {link, "", {}, KELBIN_USAGE, "", 1},
      {link, "", {"-p", "0", "in.o", "out"}, "", "kelbin: invalid parameter: 0\n", 1},
  });
}

// --help and --version into a full standard output fail as a failed output
// file does: the write's failure and the system's reason, status 1. kelcom
// keeps kelbin's prefix.
TEST(CliProgram, HelpAndVersionThatCannotBeWrittenFail) {
  SKIP_ON_WINDOWS("no /dev/full");
  // Path and message prefix are paired because they differ for kelcom.
  const std::pair<const char*, const char*> programs[] = {
      {KELBIN_PATH, "kelbin"},   {KELCOM_PATH, "kelbin"},   {KELHEX_PATH, "kelhex"},
      {KELSREC_PATH, "kelsrec"}, {KELDUMP_PATH, "keldump"}, {KELMK_PATH, "kelmk"},
  };
  run_options full;
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the program learns of the
  // failure only when it writes or flushes.
  full.output_path = "/dev/full";
  for (const auto& [path, name] : programs) {
    for (const char* flag : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(path) + " " + flag);
      run_result r = run_program(path, {flag}, full);
      EXPECT_EQ(r.signal, 0);
      // Standard output went to the device, so nothing is captured.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                std::string(name) + ": error writing to standard output\n" + name + ": No space left on device\n");
      EXPECT_EQ(r.status, 1);
    }
  }
}

}  // namespace

namespace {

// Values that lose bits, and words that are not read, are converted as
// before but never in silence: one warning each, on standard error, before
// anything else is written.
TEST(CliProgram, SilentSurprisesGetAWarning) {
  struct warning_case {
    const char* path;
    std::vector<std::string> args;
    std::string first_out_line;  // the report line, or empty when the run fails
    std::string err;
    int status;
  };
  const std::string prefix = "kelbin: warning: ";
  // Values from -0x80000000 to 0xFFFFFFFF pass without a warning; -0x80000001 is the first below
  // and wraps to 0x7fffffff. The 64-bit and 32-bit checks are separate: 18446744073709551616 is
  // 2^64 and wraps to 0, which then fits, so there is one warning. 0x1_0000_0001_0000_0000 wraps
  // to 2^32, which again does not fit, so there are two.
  const warning_case cases[] = {
      {KELBIN_PATH,
       {"-o", "0x100000100"},
       "relocating in.o: origin=100, align=16",
       prefix + "0x100000100 does not fit in 32 bits; using 0x100\n",
       0},
      {KELBIN_PATH, {"-o", "-1", "-p", "1"}, "relocating in.o: origin=ffffffff, align=1", "", 0},
      {KELBIN_PATH, {"-o", "-0x80000000"}, "relocating in.o: origin=80000000, align=16", "", 0},
      {KELBIN_PATH, {"-o", "0xFFFFFFFF", "-p", "1"}, "relocating in.o: origin=ffffffff, align=1", "", 0},
      {KELBIN_PATH,
       {"-o", "-0x80000001"},
       "relocating in.o: origin=7fffffff, align=16",
       prefix + "-0x80000001 does not fit in 32 bits; using 0x7fffffff\n",
       0},
      {KELBIN_PATH,
       {"-p", "0x100000010", "-b", "1_0000_0000_0000h"},
       "relocating in.o: origin=0, align=16",
       prefix + "0x100000010 does not fit in 32 bits; using 0x10\n" + prefix +
           "1_0000_0000_0000h does not fit in 32 bits; using 0x0\n",
       0},
      {KELBIN_PATH,
       {"-o", "18446744073709551616"},
       "relocating in.o: origin=0, align=16",
       prefix + "numeric constant 18446744073709551616 does not fit in 64 bits\n",
       0},
      {KELBIN_PATH,
       {"-o", "0x1_0000_0001_0000_0000"},
       "relocating in.o: origin=0, align=16",
       prefix + "numeric constant 0x1_0000_0001_0000_0000 does not fit in 64 bits\n" + prefix +
           "0x1_0000_0001_0000_0000 does not fit in 32 bits; using 0x0\n",
       0},
      {KELBIN_PATH,
       {"-o", "0x100000000", "-p", "zz"},
       "",
       prefix + "0x100000000 does not fit in 32 bits; using 0x0\nkelbin: invalid parameter: zz\n",
       1},
      {KELBIN_PATH,
       {"-p", "0x100000000"},
       "",
       prefix + "0x100000000 does not fit in 32 bits; using 0x0\nkelbin: invalid parameter: 0x100000000\n",
       1},
      {KELHEX_PATH,
       {"-o", "0x1_0000_F000"},
       "relocating in.o: origin=f000, align=16",
       "kelhex: warning: 0x1_0000_F000 does not fit in 32 bits; using 0xf000\n",
       0},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += " [" + a + "]";
    SCOPED_TRACE(trace);
    temp_dir dir;
    // Both segments are empty, so with -p 1 even origin 0xffffffff leaves nothing to place beyond
    // 32 bits.
    make_object("segment type=1 number=0\nsegment type=2 number=1\n", dir.file("in.o"));
    std::vector<std::string> args = c.args;
    // The names must come last, since words behind the output name are not read as options.
    args.insert(args.end(), {"in.o", "out"});
    run_result r = run_program(c.path, args, {.working_directory = dir.path()});
    EXPECT_EQ(r.status, c.status);
    // Compared whole, which also fixes the order: warnings come before the error that ends a run,
    // and that error quotes the word as typed, not its truncated value.
    EXPECT_EQ(r.err, c.err);
    // Without a newline find returns npos and substr yields the whole text, so a run that prints
    // nothing matches the empty string.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_out_line);
  }
}

TEST(CliProgram, WordsBehindTheOutputNameAreIgnoredWithAWarning) {
  temp_dir dir;
  make_object("segment type=1 number=0\n  90\nsegment type=2 number=1\n", dir.file("in.o"));
  run_result r = run_program(KELHEX_PATH, {"in.o", "out.hex", "-o", "0xF0000"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "kelhex: warning: ignoring -o after the output name\n"
            "kelhex: warning: ignoring 0xF0000 after the output name\n");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "relocating in.o: origin=0, align=16");
  // The first Intel HEX record sets the segment base: two bytes, address 0, type 02, segment 0000.
  // Its checksum is FC, as 02 + 02 + FC is 0 modulo 256. An origin of 0xF0000 would need a nonzero
  // segment, so this shows that the trailing -o had no effect.
  EXPECT_EQ(read_file(dir.file("out.hex")).substr(0, 15), ":020000020000FC");
}

}  // namespace
