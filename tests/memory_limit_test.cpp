// Allocation failures as users meet them: the programs run under a lowered
// address-space limit (set on the child by the harness) and must end with
// their out-of-memory messages, never a crash.
//
// Sanitizer builds reserve terabytes of shadow address space and cannot run
// under such a limit, and Windows has no such limit; these tests run in the
// POSIX release build only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "convert_support.h"
#include "harness.h"

namespace {

#if defined(KEL_INSTRUMENTED)
#define SKIP_WITHOUT_ADDRESS_LIMIT() GTEST_SKIP() << "needs a build without sanitizers"
#elif defined(_WIN32)
#define SKIP_WITHOUT_ADDRESS_LIMIT() GTEST_SKIP() << "not on Windows: needs an address-space limit"
#elif defined(KEL_QEMU_USER)
#define SKIP_WITHOUT_ADDRESS_LIMIT() \
  GTEST_SKIP() << "not under qemu-user: the limit and the peak size would be the emulator's"
#else
#define SKIP_WITHOUT_ADDRESS_LIMIT() (void)0
#endif

constexpr uint64_t LIMIT = 256ull << 20;

run_result run_limited(const temp_dir& dir, const char* program, const std::vector<std::string>& args,
                       uint64_t limit = LIMIT) {
  return run_program(program, args, {.address_space_limit = limit, .working_directory = dir.path()});
}

// Gaps cost what zeros cost: no block of the alignment's size is ever
// allocated, and a flat image leaves them as a hole in the file.
TEST(MemoryLimit, GapsNeedNoMemory) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  temp_dir dir;
  make_object(describe("", "\x90", "\x01"), dir.file("in.o"));
  run_result bin = run_limited(dir, KELBIN_PATH, {"-p", "0x7FFFFFFF", "in.o", "out.bin"});
  EXPECT_EQ(bin.status, 0) << bin.err;
  EXPECT_EQ(bin.err, "");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x80000000);
#ifndef _WIN32
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the gap was written, not left as a hole";
#endif
  std::ifstream image(dir.file("out.bin"), std::ios::binary);
  char first = 0, last = 0;
  image.get(first);
  image.seekg(-2, std::ios::end);
  char gap_end = 1;
  image.get(gap_end);
  image.get(last);
  EXPECT_EQ(first, '\x90');
  EXPECT_EQ(gap_end, '\0');
  EXPECT_EQ(last, '\x01');

  // Intel HEX has no holes: a 16 MiB gap is written as records from one
  // small block.
  run_result hex = run_limited(dir, KELHEX_PATH, {"-p", "0x1000000", "in.o", "out.hex"});
  EXPECT_EQ(hex.status, 0) << hex.err;
  EXPECT_LT(hex.max_rss_kb, 16 * 1024);
}

TEST(MemoryLimit, BssTooLargeFailsTheLoad) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  temp_dir dir;
  make_object(describe("bss bss_size=0x7FFFFFFF\n", "\x90", "\x01"), dir.file("in.o"));
  run_result r = run_limited(dir, KELBIN_PATH, {"in.o", "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kelbin:in.o: out of memory\n");
  EXPECT_FALSE(file_exists(dir.file("out.bin")));
}

// Many exports: as the limit rises, the run fails at the symbol table's
// nodes or its name copies, and at last succeeds. Every step must end with
// one of the documented messages.
TEST(MemoryLimit, SymbolTableRunsOutOfMemory) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  temp_dir dir;
  std::string records;
  const int exports = 60000;
  for (int i = 0; i < exports; ++i) records += "export symbol=s" + std::to_string(i) + "\n";
  make_object(describe(records, "\x90", "\x01"), dir.file("in.o"));

  run_result unlimited = run_program(KELHEX_PATH, {"in.o", "out.hex"}, {.working_directory = dir.path()});
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;

  // Find the smallest limit at which the program starts at all, then step
  // upward through the region where the exports are entered.
  bool saw_symtab = false, saw_success = false;
  for (uint64_t limit = 4ull << 20; limit < (128ull << 20) && !saw_success; limit += 64 << 10) {
    run_result r = run_limited(dir, KELHEX_PATH, {"in.o", "out.hex"}, limit);
    ASSERT_EQ(r.signal, 0) << "limit " << limit << ": " << r.err;
    if (r.status == 0) {
      saw_success = true;
      EXPECT_EQ(r.out, unlimited.out);
    } else if (r.status == 3) {
      saw_symtab = true;
      EXPECT_EQ(r.err, "symtab: out of memory\n");
    } else if (r.status == 1) {
      EXPECT_EQ(r.err, "kelhex:in.o: out of memory\n") << "limit " << limit;
    } else {
      // Too little room for the program itself to start.
      EXPECT_EQ(r.out, "") << "limit " << limit << " status " << r.status << ": " << r.err;
    }
  }
  EXPECT_TRUE(saw_symtab);
  EXPECT_TRUE(saw_success);
}

// kelmk on a description of size bytes that start with `start` (a sparse
// file: NUL bytes behind it), named or on standard input, under the limit;
// the old object stays whatever happens.
run_result kelmk_limited(const temp_dir& dir, const std::string& start, uint64_t size, bool as_standard_input) {
  write_file(dir.file("d.kmo"), start);
  std::filesystem::resize_file(dir.file("d.kmo"), size);
  write_file(dir.file("out.o"), "old");
  run_result r = run_program(KELMK_PATH, {as_standard_input ? "-" : "d.kmo", "out.o"},
                             {.address_space_limit = LIMIT,
                              .input_path = as_standard_input ? dir.file("d.kmo") : "",
                              .working_directory = dir.path()});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(read_file(dir.file("out.o")), "old");
  return r;
}

// A description that is a "word" of 3 GB of NUL bytes is refused from its
// first bytes, in little memory.
TEST(MemoryLimit, KelmkRefusesAHugeWordFromItsFirstBytes) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  temp_dir dir;
  std::string word;
  for (int i = 0; i < 60; ++i) word += "\\x00";
  for (bool as_standard_input : {false, true}) {
    SCOPED_TRACE(as_standard_input ? "standard input" : "a file");
    run_result r = kelmk_limited(dir, "", 3000000000, as_standard_input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string("kelmk: ") + (as_standard_input ? "-" : "d.kmo") + ":1: unknown keyword '" + word + "...'\n");
    EXPECT_LT(r.max_rss_kb, 16 * 1024);
  }
}

// What kelmk must hold and cannot is "out of memory", status 1, never an
// abort: a byte list on one line of 1 GB of NUL bytes, which is held whole
// to be read.
TEST(MemoryLimit, KelmkSaysOutOfMemory) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  temp_dir dir;
  for (bool as_standard_input : {false, true}) {
    SCOPED_TRACE(as_standard_input ? "standard input" : "a file");
    run_result r = kelmk_limited(dir, "append ", 1000000000, as_standard_input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("kelmk: ") + (as_standard_input ? "-" : "d.kmo") + ": out of memory\n");
  }
}

}  // namespace
