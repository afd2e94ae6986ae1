#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string KELBIN_USAGE =
    "Usage: kelbin [-o relocation-origin] [-p segment-alignment] input-file  output-file\n"
    "       kelcom [-p segment-alignment] input-file output-file\n";
const std::string KELHEX_USAGE =
    "Usage: kelhex [-o relocation-origin] [-p segment-alignment] input-file  output-file\n";

struct program_case {
  std::string path;
  std::string argv0;  // empty: the path itself
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

void expect_runs(const std::vector<program_case>& cases) {
  for (const program_case& c : cases) {
    std::string trace = c.path + " as [" + c.argv0 + "]";
    for (const std::string& a : c.args) trace += " [" + a + "]";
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
  EXPECT_FALSE(file_exists(output));
}

// kelbin keeps its own message prefix whatever name it was started under.
TEST(CliProgram, OtherNamesKeepKelbinMessages) {
  const std::vector<std::string> names = {"KELCOM", "/x/KelCom", "kelcom.exe", "tools\\kelcom"};
  std::vector<program_case> cases;
  for (const std::string& name : names) {
    cases.push_back({KELBIN_PATH, name, {}, KELBIN_USAGE, "", 1});
    cases.push_back({KELBIN_PATH, name, {"in.o"}, "kelbin: required parameter missing\n", "", 255});
    cases.push_back({KELBIN_PATH, name, {"-o", "zz", "in.o", "out"}, "", "kelbin: invalid parameter: zz\n", 1});
  }
  expect_runs(cases);
}

TEST(CliProgram, StartedThroughSymlinkNamedKelCom) {
  temp_dir dir;
  SKIP_ON_WINDOWS("symbolic links need privileges there; kelcom.exe is a copy");
  const std::string link = dir.file("KelCom");
  std::filesystem::create_symlink(KELBIN_PATH, link);
  expect_runs({
      {link, "", {}, KELBIN_USAGE, "", 1},
      {link, "", {"-p", "0", "in.o", "out"}, "", "kelbin: invalid parameter: 0\n", 1},
  });
}

}  // namespace
