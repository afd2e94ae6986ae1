// What the programs leave behind: the whole image or the old file untouched,
// whatever goes wrong while writing, and the standard streams never mixed
// into the output. Real binaries, real files, real statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/program.h"
#include "convert_support.h"
#include "harness.h"
#include "kelbin/kelbin.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A module with a _main export, so that kelhex prints its longer report line.
std::string object_with_main(size_t code_length) {
  return describe("export symbol=_main symbol_segment=0 symbol_offset=0\n", pattern_bytes(code_length, 11), "\x01\x02");
}

// The output of a run with nothing unusual about it, to compare others with.
std::string normal_output(const program_case& p, const temp_dir& dir, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"in.o", "normal.out"});
  run_result r = run_program(p.path, p.words(args), {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bytes = read_file(dir.file("normal.out"));
  std::filesystem::remove(dir.file("normal.out"));
  return bytes;
}

// A folder with in.o and the output that a plain run of the program makes of it.
struct prepared_folder {
  temp_dir dir;
  std::string expected;
  explicit prepared_folder(const program_case& p, size_t code_length = 40) {
    make_object(object_with_main(code_length), dir.file("in.o"));
    expected = normal_output(p, dir);
  }
};

TEST(OutputFile, ClosedStandardStreamsNeverBecomeTheOutput) {
  SKIP_ON_WINDOWS("closed descriptors");
  for (const auto& p : PROGRAMS) {
    for (int fd : {0, 1, 2}) {
      SCOPED_TRACE(std::string(p.name) + ", descriptor " + std::to_string(fd) + " closed");
      prepared_folder folder(p);
      auto& [dir, expected] = folder;
      run_result r =
          run_program(p.path, p.words({"in.o", "out"}), {.working_directory = dir.path(), .closed_descriptors = {fd}});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(read_file(dir.file("out")), expected);
    }
  }
}

// A write that fails part way (here at a file-size limit, as on a full disk)
// leaves the old file as it was and nothing else in the folder.
TEST(OutputFile, AFailedWriteKeepsTheOldFile) {
  SKIP_ON_WINDOWS("needs a file-size limit");
  struct failure_case {
    const char* what;
    size_t code_length;
    std::vector<std::string> options;
    uint64_t limit;
  };
  const failure_case cases[] = {
      {"small image", 200, {}, 100},
      {"large image", 1 << 20, {}, 64 << 10},
      {"tail past the limit", 16, {"-b", "0x100000"}, 64 << 10},
  };
  const std::string old_image = "the image that was there\n";
  for (const auto& p : PROGRAMS) {
    for (const auto& c : cases) {
      if (!c.options.empty() && std::string(p.name) != "kelbin") continue;
      SCOPED_TRACE(std::string(p.name) + ": " + c.what);
      temp_dir dir;
      make_object(object_with_main(c.code_length), dir.file("in.o"));
      write_file(dir.file("out"), old_image);
      auto before = entries(dir.path());
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"in.o", "out"});
      run_result r = run_program(p.path, p.words(args), {.working_directory = dir.path(), .file_size_limit = c.limit});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.err, std::string(p.name) + ": error writing to out\n" + p.name + ": File too large\n");
      EXPECT_EQ(read_file(dir.file("out")), old_image);
      EXPECT_EQ(entries(dir.path()), before);
    }
  }
}

// The file-size limit's signal would end a run without a word: the programs
// ignore it, and the write that meets the limit fails and is reported.
TEST(OutputFile, TheFileSizeLimitEndsTheRunWithItsReason) {
  SKIP_ON_WINDOWS("needs a file-size limit and its signal");
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    temp_dir dir;
    make_object(object_with_main(1 << 20), dir.file("in.o"));
    write_file(dir.file("out"), "old");
    auto before = entries(dir.path());
    run_result r =
        run_program(p.path, p.words({"in.o", "out"}),
                    {.working_directory = dir.path(), .file_size_limit = 64 << 10, .killed_at_file_size = true});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(p.name) + ": error writing to out\n" + p.name + ": File too large\n");
    EXPECT_EQ(read_file(dir.file("out")), "old");
    EXPECT_EQ(entries(dir.path()), before);
  }
}

TEST(OutputFile, ModeBitsOfAnExistingFileAreKept) {
  SKIP_ON_WINDOWS("no POSIX mode bits");
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected] = folder;
    write_file(dir.file("out"), "old");
    ASSERT_EQ(chmod(dir.file("out").c_str(), 0751), 0);
    run_result r = run_program(p.path, p.words({"in.o", "out"}), {.working_directory = dir.path(), .umask = 077});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out")), expected);
    EXPECT_EQ(mode_of(dir.file("out")), 0751u);
  }
}

TEST(OutputFile, ANewFileGetsTheUsualModeLessTheUmask) {
  SKIP_ON_WINDOWS("no umask");
  for (int mask : {022, 027, 0}) {
    SCOPED_TRACE(mask);
    temp_dir dir;
    make_object(object_with_main(40), dir.file("in.o"));
    run_result r = run_program(KELBIN_PATH, {"in.o", "out"}, {.working_directory = dir.path(), .umask = mask});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(dir.file("out")), static_cast<mode_t>(0666 & ~mask));
  }
}

TEST(OutputFile, ASymbolicLinkIsWrittenThrough) {
  SKIP_ON_WINDOWS("symbolic links");
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected] = folder;
    std::filesystem::create_directory(dir.file("images"));
    write_file(dir.file("images/real"), "old");
    std::filesystem::create_symlink("images/real", dir.file("out"));
    run_result r = run_program(p.path, p.words({"in.o", "out"}), {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out")));
    EXPECT_EQ(read_file(dir.file("images/real")), expected);
    EXPECT_EQ(entries(dir.file("images")), std::set<std::string>{"real"});
  }
}

TEST(OutputFile, TheInputMayBeReplacedByItsImage) {
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected] = folder;
    run_result r = run_program(p.path, p.words({"in.o", "in.o"}), {.working_directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("in.o")), expected);
  }
}

TEST(OutputFile, DevicesAreWrittenInPlace) {
  SKIP_ON_WINDOWS("/dev/stdout");
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected] = folder;
    run_result full = run_program(p.path, p.words({"in.o", "/dev/full"}), {.working_directory = dir.path()});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              std::string(p.name) + ": error writing to /dev/full\n" + p.name + ": No space left on device\n");
    run_result null = run_program(p.path, p.words({"in.o", "/dev/null"}), {.working_directory = dir.path()});
    EXPECT_EQ(null.status, 0);
    EXPECT_EQ(null.err, "");
    // Standard output is a pipe here: it carries the image alone, and the
    // report lines go to standard error.
    run_result piped = run_program(p.path, p.words({"in.o", "/dev/stdout"}), {.working_directory = dir.path()});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, expected);
    EXPECT_EQ(piped.err, null.out);
  }
}

// Where no temporary can be created but the file itself is writable, it is
// written in place: no run that worked before starts failing.
TEST(OutputFile, AnUnwritableFolderFallsBackToWritingInPlace) {
  SKIP_ON_WINDOWS("POSIX permissions");
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p);
    auto& [dir, expected] = folder;
    write_file(dir.file("out"), "old");
    ASSERT_EQ(chmod(dir.file("out").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    run_result r =
        run_program(p.path, p.words({"in.o", "out"}), {.working_directory = dir.path(), .unprivileged = true});
    run_result fresh =
        run_program(p.path, p.words({"in.o", "new"}), {.working_directory = dir.path(), .unprivileged = true});
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out")), expected);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.err, std::string(p.name) + ": could not open output file new\n" + p.name + ": Permission denied\n");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"in.o", "in.o.kmo", "out"}));
  }
}

// Segments that no relocation patches are copied from the input file inside
// the kernel where it can, through a buffer where it cannot (a pipe): the
// bytes are the same either way, and the same as for patched segments.
TEST(OutputFile, CopiedAndPatchedSegmentsGiveTheSameImageOnEveryPath) {
  SKIP_ON_WINDOWS("/dev/stdout");
  const std::string code = pattern_bytes((3 << 20) + 5, 21);  // copied: no relocation patches the code
  const std::string data = pattern_bytes(70001, 22);          // patched at both ends
  const std::string records =
      "relocation patch_segment=1 patch_offset=0 patch_width=4 target_segment=0\n"
      "relocation patch_segment=1 patch_offset=69997 patch_width=4 target_segment=1\n";
  temp_dir dir;
  make_object(describe(records, code, data), dir.file("in.o"));
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    run_result to_file = run_program(p.path, p.words({"-o", "0x1000", "in.o", "out"}),
                                     {.timeout_seconds = 60, .working_directory = dir.path()});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    run_result to_pipe = run_program(p.path, p.words({"-o", "0x1000", "in.o", "/dev/stdout"}),
                                     {.timeout_seconds = 60, .working_directory = dir.path()});
    ASSERT_EQ(to_pipe.status, 0) << to_pipe.err;
    std::string image = read_file(dir.file("out"));
    EXPECT_TRUE(to_pipe.out == image);
    EXPECT_EQ(to_pipe.err, to_file.out);
    if (std::string(p.name) == "kelbin") {
      ASSERT_EQ(image.size(), code.size() + 11 + data.size());
      EXPECT_TRUE(image.compare(0, code.size(), code) == 0);
      // The data base (0x1000 + code length, aligned to 16), added at the data's end.
      uint32_t data_base = 0x1000 + static_cast<uint32_t>(code.size()) + 11;
      auto le32 = [](const std::string& b, size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
      };
      size_t data_at = code.size() + 11;
      EXPECT_EQ(le32(image, data_at), le32(data, 0) + 0x1000);
      EXPECT_EQ(le32(image, data_at + 69997), le32(data, 69997) + data_base);
      EXPECT_TRUE(image.compare(data_at + 4, 69993, data, 4, 69993) == 0);
    }
  }
}

// Written in place (no temporary can be had), an output that is the input
// itself must not be truncated before the segments still in it are read.
TEST(OutputFile, TheInputIsReadWholeBeforeItIsOverwrittenInPlace) {
  SKIP_ON_WINDOWS("POSIX permissions");
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    prepared_folder folder(p, 100000);
    auto& [dir, expected] = folder;
    ASSERT_EQ(chmod(dir.file("in.o").c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    run_result r =
        run_program(p.path, p.words({"in.o", "in.o"}), {.working_directory = dir.path(), .unprivileged = true});
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("in.o")) == expected);
  }
}

TEST(OutputFile, AnOutputThatCannotBeOpenedSaysWhy) {
  SKIP_ON_WINDOWS("POSIX permissions and system texts");
  for (const auto& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    temp_dir dir;
    make_object(object_with_main(40), dir.file("in.o"));
    std::filesystem::create_directory(dir.file("folder"));
    write_file(dir.file("readonly"), "old");
    ASSERT_EQ(chmod(dir.file("readonly").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string prog = p.name;
    struct open_case {
      const char* output;
      const char* reason;
    };
    for (const auto& c : {open_case{"folder", "Is a directory"}, open_case{"missing/out", "No such file or directory"},
                          open_case{"readonly", "Permission denied"}}) {
      run_result r =
          run_program(p.path, p.words({"in.o", c.output}), {.working_directory = dir.path(), .unprivileged = true});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, prog + ": could not open output file " + c.output + "\n" + prog + ": " + c.reason + "\n");
    }
    EXPECT_EQ(read_file(dir.file("readonly")), "old");
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  }
}

// A writer that hands over other bytes than its size said is at fault: the
// run fails as a failed write does, and the old file stays.
TEST(OutputFile, AWriterThatMissesItsOwnSizeFails) {
  temp_dir dir;
  make_object(object_with_main(40), dir.file("in.o"));
  write_file(dir.file("out"), "old");
  program_desc miscounting = KELBIN_PROGRAM;
  miscounting.size = [](const cli_settings&, const conversion&) -> uint64_t { return 1; };
  const std::string in = dir.file("in.o"), out = dir.file("out");
  const char* argv[] = {"kelbin", in.c_str(), out.c_str()};
  int status = 0;
  std::string err = captured_stderr([&] {
    testing::internal::CaptureStdout();
    status = program_run(miscounting, 3, argv);
    testing::internal::GetCapturedStdout();
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "kelbin: error writing to " + out + "\nkelbin: " + std::strerror(EIO) + "\n");
  EXPECT_EQ(read_file(dir.file("out")), "old");
}

}  // namespace
