// Untrusted objects through the real programs: every run must end within a
// generous time bound, with a clear message and a non-zero status or with a
// correct conversion, and without using more memory than a small multiple of
// its input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

// A peak size is the program's own only where it runs natively and without
// sanitizers: under qemu-user the emulator's memory is part of it.
#if !defined(KEL_INSTRUMENTED) && !defined(KEL_QEMU_USER)
#define KEL_PEAK_SIZE_IS_THE_PROGRAMS 1
#endif

#ifdef KEL_PEAK_SIZE_IS_THE_PROGRAMS
long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Peak resident size a program needs for nothing at all (its usage text).
long baseline_rss_kb() {
  static long kb = run_program(KELBIN_PATH, {}).max_rss_kb;
  return kb;
}
#endif

struct outcome {
  run_result run;
  std::string image;
};

outcome convert(const temp_dir& dir, const std::vector<std::string>& options,
                const std::string& program = KELBIN_PATH) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"in.o", "out.bin"});
  std::remove(dir.file("out.bin").c_str());
  outcome o{run_program(program, args, {.timeout_seconds = 10, .working_directory = dir.path()}), ""};
  o.image = read_file(dir.file("out.bin"));
  return o;
}

// A run ended as it should: in time, without a signal, and either with a
// message and a non-zero status or with status 0; memory within bounds.
void expect_orderly(const outcome& o, const temp_dir& dir) {
  EXPECT_FALSE(o.run.timed_out);
  EXPECT_EQ(o.run.signal, 0) << o.run.err;
  EXPECT_TRUE(o.run.status == 0 || !o.run.err.empty()) << "status " << o.run.status << " without a message";
#ifdef KEL_PEAK_SIZE_IS_THE_PROGRAMS
  long input_kb = (file_size(dir.file("in.o")) + 1023) / 1024;
  EXPECT_LE(o.run.max_rss_kb, 2 * baseline_rss_kb() + 8 * input_kb + 1024) << o.run.err;
#else
  (void)dir;
#endif
}

const std::string VALID_RECORDS =
    "bss bss_size=0x40\n"
    "export symbol_segment=0 symbol_offset=2 symbol=\"_main\"\n"
    "relocation patch_segment=0 patch_offset=1 patch_width=2 target_segment=1\n"
    "relocation patch_segment=1 patch_offset=0 patch_width=4 target_segment=2\n";

const std::string CODE("\xBA\x00\x00\xC3\x90", 5);
const std::string DATA("\x10\x00\x00\x00\x55", 5);

std::string valid_object() { return describe(VALID_RECORDS, CODE, DATA); }

TEST(Hostile, EveryTruncationEndsCleanlyOrConvertsCorrectly) {
  temp_dir dir;
  make_object(valid_object() + "append \"trailing\"\n", dir.file("whole.o"));
  const std::string whole = read_file(dir.file("whole.o"));
  write_file(dir.file("in.o"), whole);
  outcome reference = convert(dir, {});
  ASSERT_EQ(reference.run.status, 0) << reference.run.err;

  int converted = 0;
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    write_file(dir.file("in.o"), whole.substr(0, cut));
    outcome o = convert(dir, {});
    expect_orderly(o, dir);
    if (o.run.status == 0) {
      ++converted;
      EXPECT_EQ(o.run.out, reference.run.out);
      EXPECT_EQ(o.image, reference.image);
    } else {
      EXPECT_EQ(o.run.status, 1);
      EXPECT_TRUE(o.run.err.rfind("kelbin:in.o: ", 0) == 0) << o.run.err;
    }
  }
  // The reader never reads the terminator's last eight bytes or what follows the object.
  EXPECT_EQ(converted, 8 + static_cast<int>(std::string("trailing").size()));
}

struct hostile_case {
  const char* what;
  std::string description;
  std::vector<std::string> options;
  int status;             // expected exit status
  std::string err_start;  // expected start of standard error ("" for none)
};

std::string segments_text(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "segment type=1 number=" + std::to_string(i) + "\n  90\n";
  return text;
}

std::string symbol_of(size_t length) { return std::string(length, 'a'); }

std::vector<hostile_case> hostile_cases() {
  const std::string& code = CODE;
  const std::string& data = DATA;
  std::vector<hostile_case> cases;
  // Every length field at its extremes.
  for (const char* value : {"0x7FFFFFFF", "-1", "-0x80000000"}) {
    std::string v = value;
    cases.push_back({"object_length", "object_length " + v + "\n" + valid_object(), {}, 0, "warning: eof_offset"});
    cases.push_back({"header_length", "header_length " + v + "\n" + valid_object(), {}, 1, "kelbin:in.o: "});
    cases.push_back({"code length",
                     VALID_RECORDS + "segment type=1 number=0 length=" + v + "\n" + content_lines(code) +
                         "segment type=2 number=1\n" + content_lines(data),
                     {},
                     1,
                     "kelbin:in.o: "});
    cases.push_back({"data length",
                     VALID_RECORDS + "segment type=1 number=0\n" + content_lines(code) +
                         "segment type=2 number=1 length=" + v + "\n" + content_lines(data),
                     {},
                     1,
                     "kelbin:in.o: "});
    cases.push_back({"third segment length",
                     describe(VALID_RECORDS, code, data) + "segment type=3 number=2 length=" + v + "\n  00\n",
                     {},
                     1,
                     "kelbin:in.o: "});
  }
  cases.push_back({"64 segments", segments_text(64), {}, 0, ""});
  cases.push_back({"65 segments", segments_text(65), {}, 1, "kelbin:in.o: invalid file format\n"});
  cases.push_back({"1000 segments", segments_text(1000), {}, 1, "kelbin:in.o: invalid file format\n"});
  cases.push_back({"63-byte symbol", describe("export symbol=\"" + symbol_of(63) + "\"\n", code, data), {}, 0, ""});
  cases.push_back({"64-byte symbol",
                   describe("export symbol=\"" + symbol_of(64) + "\"\n", code, data),
                   {},
                   1,
                   "kelbin:in.o: unknown extended header record\n"});
  cases.push_back({"300-byte symbol",
                   describe("export record_length=255 symbol=\"" + symbol_of(300) + "\"\n", code, data),
                   {},
                   1,
                   "kelbin:in.o: "});
  // A relocation's place at the last offset that holds it, and one past.
  for (int width : {1, 2, 4}) {
    for (int past : {0, 1}) {
      std::string record = "relocation patch_segment=0 patch_offset=" + std::to_string(5 - width + past) +
                           " patch_width=" + std::to_string(width) + " target_segment=1\n";
      cases.push_back({past ? "relocation one past the end" : "relocation at the last offset",
                       describe(record, code, data),
                       {},
                       past,
                       past ? "in.o: relocation outside segment" : ""});
    }
  }
  cases.push_back({"relocation at a negative offset",
                   describe("relocation patch_segment=1 patch_offset=-1 patch_width=1 target_segment=0\n", code, data),
                   {},
                   1,
                   "in.o: relocation outside segment"});
  // Alignments and origins at the edges of the address space.
  cases.push_back({"alignment 1", valid_object(), {"-p", "1"}, 0, ""});
  cases.push_back({"alignment 2^31 - 1", describe("", "", data), {"-p", "0x7FFFFFFF"}, 0, ""});
  cases.push_back(
      {"alignment 2^31", valid_object(), {"-p", "0x80000000"}, 1, "kelbin: invalid parameter: 0x80000000\n"});
  cases.push_back({"origin just fits", valid_object(), {"-o", "0xFFFFFFE0", "-p", "4"}, 0, ""});
  cases.push_back({"origin passes 4 GiB", valid_object(), {"-o", "0xFFFFFFF0"}, 1, "kelbin: in.o: the "});
  cases.push_back({"origin at the last address", valid_object(), {"-o", "-1"}, 1, "kelbin: in.o: the code "});
  return cases;
}

void expect_cases_end_as_described(const std::vector<hostile_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + std::string(" ") + c.description.substr(0, 40));
    temp_dir dir;
    make_object(c.description, dir.file("in.o"));
    for (const char* program : {KELBIN_PATH, KELHEX_PATH, KELSREC_PATH}) {
      outcome o = convert(dir, c.options, program);
      expect_orderly(o, dir);
      EXPECT_EQ(o.run.status, c.status) << o.run.err;
      std::string err = o.run.err;
      if (program == KELHEX_PATH) {
        // kelhex's warning of segment records at a high origin has tests
        // of its own.
        uint32_t origin = 0;
        for (size_t i = 0; i + 1 < c.options.size(); ++i)
          if (c.options[i] == "-o") origin = static_cast<uint32_t>(std::strtoull(c.options[i + 1].c_str(), nullptr, 0));
        if (o.run.status == 0 && err.starts_with(segment_origin_warning(origin, false)))
          err.erase(0, segment_origin_warning(origin, false).size());
      }
      // The same messages, each program with its own name.
      for (const char* name : {"kelhex", "kelsrec"})
        for (size_t at; (at = err.find(name)) != std::string::npos;)
          err.replace(at, std::string(name).size(), "kelbin");
      EXPECT_EQ(err.substr(0, c.err_start.size()), c.err_start);
      if (c.err_start.empty()) {
        EXPECT_EQ(err, "");
      }
    }
  }
}

TEST(Hostile, ExtremeFieldsEndCleanly) { expect_cases_end_as_described(hostile_cases()); }

// The bss is reserved, never written: any size converts, at once and without
// touching its pages. A sanitizer's allocator touches every page it hands out,
// so that there a run takes time and memory in proportion to the bss.
TEST(Hostile, HugeBssIsReservedNotTouched) {
#ifdef KEL_SANITIZED
  GTEST_SKIP() << "needs a build without sanitizers: their allocator touches all of a 2 GiB bss";
#endif
  std::vector<hostile_case> cases;
  for (const char* size : {"0x7FFFFFFF", "-1", "-0x80000000"}) {
    cases.push_back({"bss size", describe("bss bss_size=" + std::string(size) + "\n", CODE, DATA), {}, 0, ""});
  }
  expect_cases_end_as_described(cases);
}

}  // namespace
