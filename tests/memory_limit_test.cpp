// Allocation failures as users meet them: the programs run under a lowered
// address-space limit (set on the child by the harness) and must end with
// their out-of-memory messages, never a crash.
//
// Sanitizer builds reserve terabytes of shadow address space and cannot run
// under such a limit, and Windows has no such limit; these tests run in the
// POSIX release build only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

  // Intel HEX, S-records, memory files and C arrays have no holes: a 16 MiB
  // gap is written as text from one small block.
  for (const char* program : {KELHEX_PATH, KELSREC_PATH, KELVMEM_PATH, KELCARRAY_PATH}) {
    SCOPED_TRACE(program);
    run_result text = run_limited(dir, program, {"-p", "0x1000000", "in.o", "out.text"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_LT(text.max_rss_kb, 16 * 1024);
  }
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
// nodes, its name copies or the text keldump makes of it, and at last
// succeeds. Every step must end with one of the documented messages, never
// with an uncaught exception. The converters end a table without room for
// its nodes with the library's message and status 3; keldump, which
// documents no status 3, with its own out-of-memory message, behind the
// report line that the load follows.
TEST(MemoryLimit, SymbolTableRunsOutOfMemory) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  temp_dir dir;
  std::string records;
  const int exports = 60000;
  for (int i = 0; i < exports; ++i) records += "export symbol=s" + std::to_string(i) + "\n";
  make_object(describe(records, "\x90", "\x01"), dir.file("in.o"));

  struct scan_case {
    const char* name;
    const char* path;
    std::vector<std::string> args;
    std::vector<std::string> out_of_memory;  // the program's own messages
    uint64_t step;                           // of the limit: finer where a region is narrow
    // How the output of keldump ends where the load, which enters the
    // exports, runs out; null for a program that ends so with status 3.
    const char* load_report_end;
  };
  const scan_case cases[] = {
      {"kelhex", KELHEX_PATH, {"in.o", "out.hex"}, {"kelhex:in.o: out of memory\n"}, 64 << 10, nullptr},
      {"kelsrec", KELSREC_PATH, {"in.o", "out.s"}, {"kelsrec:in.o: out of memory\n"}, 64 << 10, nullptr},
      {"kelvmem", KELVMEM_PATH, {"in.o", "out.mem"}, {"kelvmem:in.o: out of memory\n"}, 64 << 10, nullptr},
      {"kelcarray", KELCARRAY_PATH, {"in.o", "out.c"}, {"kelcarray:in.o: out of memory\n"}, 64 << 10, nullptr},
      {"kelbin",
       KELBIN_PATH,
       {"in.o", "out.bin"},
       // The block that the segments are copied through cannot be had.
       {"kelbin:in.o: out of memory\n", "kelbin: error writing to out.bin\nkelbin: Cannot allocate memory\n"},
       256 << 10,
       nullptr},
      {"keldump",
       KELDUMP_PATH,
       {"-o", "0", "in.o"},
       {"keldump: in.o: out of memory\n"},
       256 << 10,
       "# as kelbin -o 0x0 -p 16 places it:\n# relocating in.o: origin=0, align=16\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_result unlimited = run_program(c.path, c.args, {.working_directory = dir.path()});
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;

    // Find the smallest limit at which the program starts at all, then step
    // upward through the region where the exports are entered.
    bool saw_symtab = false, saw_success = false;
    for (uint64_t limit = 4ull << 20; limit < (128ull << 20) && !saw_success; limit += c.step) {
      run_result r = run_limited(dir, c.path, c.args, limit);
      ASSERT_EQ(r.signal, 0) << "limit " << limit << ": " << r.err;
      if (r.status == 0) {
        saw_success = true;
        EXPECT_EQ(r.out, unlimited.out);
      } else if (r.status == 3) {
        saw_symtab = true;
        EXPECT_EQ(c.load_report_end, nullptr) << "limit " << limit << ": " << r.err;
        EXPECT_EQ(r.err, "symtab: out of memory\n");
      } else if (r.status == 1 && !r.err.empty()) {
        EXPECT_NE(std::find(c.out_of_memory.begin(), c.out_of_memory.end(), r.err), c.out_of_memory.end())
            << "limit " << limit << ": " << r.err;
        // Where the load runs out, the dump is out whole before it.
        if (c.load_report_end != nullptr && r.out.ends_with(c.load_report_end)) {
          saw_symtab = true;
          EXPECT_EQ(r.out.substr(0, r.out.size() - std::strlen(c.load_report_end)),
                    unlimited.out.substr(0, unlimited.out.find("# as kelbin")));
        }
      } else if (r.status == 1) {
        // keldump says in the dump why kelbin would refuse the object.
        size_t refusal = r.out.rfind("\n# kelbin refuses it: ");
        ASSERT_NE(refusal, std::string::npos) << "limit " << limit;
        EXPECT_TRUE(r.out.ends_with("out of memory\n")) << r.out.substr(refusal);
      } else {
        // Too little room for the program itself to start.
        EXPECT_EQ(r.out, "") << "limit " << limit << " status " << r.status << ": " << r.err;
      }
    }
    EXPECT_TRUE(saw_symtab);
    EXPECT_TRUE(saw_success);
  }
}

// keldump reads the object in blocks: a tail of 3 GiB and a header area
// larger than the address space it may use are dumped all the same.
TEST(MemoryLimit, KeldumpNeedsNoMoreMemoryForALargerObject) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  constexpr uint64_t DUMP_LIMIT = 64ull << 20;
  temp_dir dir;
  make_object(describe("", "\xC3", "\x01"), dir.file("tail.o"));
  std::filesystem::resize_file(dir.file("tail.o"), std::filesystem::file_size(dir.file("tail.o")) + (3ull << 30));
  run_result r =
      run_program(KELDUMP_PATH, {"tail.o"},
                  {.timeout_seconds = 120, .address_space_limit = DUMP_LIMIT, .working_directory = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string end = "# 3221225472 bytes behind the object\nappend zeros 3221225472\n";
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);

  make_object("header_bytes zeros 100000000\n" + describe("", "\xC3", "\x01"), dir.file("header.o"));
  r = run_program(KELDUMP_PATH, {"header.o"},
                  {.timeout_seconds = 120, .address_space_limit = DUMP_LIMIT, .working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "keldump:header.o: unknown extended header record\n");
  EXPECT_NE(r.out.find("\nheader_bytes zeros 100000000\nsegment type=1"), std::string::npos) << r.out.substr(0, 500);
}

// keldump --json keeps its document in a scratch file once it outgrows a
// block of memory, and a run of zeros as a run: a segment of 200 MB of
// zeros and one of 64 MiB of other bytes are printed under a limit far
// below either document.
TEST(MemoryLimit, KeldumpJsonNeedsNoMoreMemoryForALargerObject) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  constexpr uint64_t DUMP_LIMIT = 64ull << 20;
  temp_dir dir;
  make_object("segment type=1\n  zeros 200000000\n", dir.file("zeros.o"));
  make_object("segment type=1\n  zeros 67108864\n", dir.file("bytes.o"));
  {
    // The contents of bytes.o made bytes of every value, from the segment's
    // first byte (offset 24) on.
    std::fstream object(dir.file("bytes.o"), std::ios::in | std::ios::out | std::ios::binary);
    object.seekp(24);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 256);
    for (int i = 0; i < 64; ++i) object.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  for (const char* object : {"zeros.o", "bytes.o"}) {
    SCOPED_TRACE(object);
    std::string command = "exec \"$0\" --json \"$1\" > doc.json";
    run_result r =
        run_program("/bin/sh", {"-c", command, KELDUMP_PATH, object},
                    {.timeout_seconds = 120, .address_space_limit = DUMP_LIMIT, .working_directory = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    uint64_t length = std::string(object) == "zeros.o" ? 200000000 : 67108864;
    EXPECT_GT(std::filesystem::file_size(dir.file("doc.json")), length * 2);
    std::ifstream doc(dir.file("doc.json"), std::ios::binary);
    const std::string expected_end = "\"}\n  ]\n}\n";
    doc.seekg(-static_cast<std::streamoff>(expected_end.size()), std::ios::end);
    std::string end(expected_end.size(), '\0');
    doc.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(end, expected_end);
  }
}

// A pipe is read whole (by keldump, as far as the object reaches). One that
// holds no object is refused at its first bytes, not read on to 2 GiB.
TEST(MemoryLimit, PipesThatHoldNoObject) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  temp_dir dir;
  const std::pair<const char*, std::string> programs[] = {
      {"kelbin", std::string(KELBIN_PATH) + " /dev/stdin out"},
      {"kelhex", std::string(KELHEX_PATH) + " /dev/stdin out"},
      {"kelsrec", std::string(KELSREC_PATH) + " /dev/stdin out"},
      {"kelvmem", std::string(KELVMEM_PATH) + " /dev/stdin out"},
      {"kelcarray", std::string(KELCARRAY_PATH) + " /dev/stdin out"},
      {"keldump", std::string(KELDUMP_PATH) + " /dev/stdin"},
  };
  for (const auto& [name, command] : programs) {
    SCOPED_TRACE(name);
    run_result r = run_limited(dir, "/bin/sh", {"-c", "head -c 2300000000 /dev/zero | " + command});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(name) + ":/dev/stdin: invalid file format\n");
    EXPECT_FALSE(file_exists(dir.file("out")));
  }
}

// keldump holds a pipe only as far as the object reaches: what follows it
// is counted as it passes, and bytes that are no run wait for their lines
// in a scratch file. Behind the object, 400 MB of zeros and 16 MiB of other
// bytes dump as the file does, under a limit below either.
TEST(MemoryLimit, KeldumpHoldsOnlyTheObjectOfAPipe) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  constexpr uint64_t DUMP_LIMIT = 64ull << 20;
  temp_dir dir;
  make_object(describe("", "\xC3", "\x01"), dir.file("large.o"));
  uint64_t object_size = std::filesystem::file_size(dir.file("large.o"));
  std::filesystem::resize_file(dir.file("large.o"), object_size + 400000000);
  {
    std::ofstream tail(dir.file("large.o"), std::ios::binary | std::ios::app);
    std::string block = pattern_bytes(1 << 20, 5);
    for (int i = 0; i < 16; ++i) tail.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  run_options limited{.timeout_seconds = 120, .address_space_limit = DUMP_LIMIT, .working_directory = dir.path()};
  run_result file = run_program(KELDUMP_PATH, {"large.o"}, limited);
  ASSERT_EQ(file.status, 0) << file.err;
  run_result pipe = run_program("/bin/sh", {"-c", "cat large.o | \"$0\" /dev/stdin", KELDUMP_PATH}, limited);
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.err, "");
  // The first line names the object.
  std::string file_dump = file.out.substr(file.out.find('\n'));
  EXPECT_TRUE(pipe.out.substr(pipe.out.find('\n')) == file_dump) << pipe.out.substr(0, 2000);
  EXPECT_NE(file_dump.find("\n# 416777216 bytes behind the object\nappend zeros 400000000\n"), std::string::npos);
}

// 2.2 GB behind the object, past the 2 GiB that a pipe read whole could
// hold, then three bytes more: the text counts them all, and the document
// (which does not show them) still reads the pipe to its end, so that its
// writer finishes; each in little memory.
TEST(MemoryLimit, KeldumpCountsAPipePast2GiB) {
  SKIP_WITHOUT_ADDRESS_LIMIT();
  constexpr uint64_t DUMP_LIMIT = 64ull << 20;
  temp_dir dir;
  make_object(describe("", "\xC3", "\x01"), dir.file("x.o"));
  const std::string pipe = "{ cat x.o; head -c 2200000000 /dev/zero; printf end; echo written >&2; } | \"$0\" ";
  run_options limited{.timeout_seconds = 120, .address_space_limit = DUMP_LIMIT, .working_directory = dir.path()};

  run_result text = run_program("/bin/sh", {"-c", pipe + "/dev/stdin", KELDUMP_PATH}, limited);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_FALSE(text.timed_out);
  EXPECT_EQ(text.err, "written\n");
  const std::string end =
      "  01                                                # 0000\n"
      "# 2200000003 bytes behind the object\n"
      "append zeros 2200000000\n"
      "append 65 6E 64\n";
  EXPECT_TRUE(text.out.ends_with(end)) << text.out;
  EXPECT_LT(text.max_rss_kb, 16 * 1024);

  run_result json = run_program("/bin/sh", {"-c", pipe + "--json /dev/stdin", KELDUMP_PATH}, limited);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_FALSE(json.timed_out);
  EXPECT_EQ(json.err, "written\n");
  EXPECT_TRUE(json.out.ends_with("\"contents\": \"01\"}\n  ]\n}\n")) << json.out;
  EXPECT_LT(json.max_rss_kb, 16 * 1024);
}

// kelmk on a description of size bytes that start with `start` (a sparse
// file: NUL bytes behind it), named or on standard input, under the limit;
// the old object stays whatever happens. A gigabyte read through a pipe
// takes seconds more while other tests use the cores.
run_result kelmk_limited(const temp_dir& dir, const std::string& start, uint64_t size, bool as_standard_input) {
  write_file(dir.file("d.kmo"), start);
  std::filesystem::resize_file(dir.file("d.kmo"), size);
  write_file(dir.file("out.o"), "old");
  run_result r = run_program(KELMK_PATH, {as_standard_input ? "-" : "d.kmo", "out.o"},
                             {.timeout_seconds = 60,
                              .address_space_limit = LIMIT,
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
