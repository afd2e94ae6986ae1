// keldump as users run it: the real program on objects made by kelmk, its
// text fed back to kelmk (through standard input, as in
// `keldump x.o | kelmk - y.o`) and the rebuilt object compared byte for byte.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert_support.h"
#include "harness.h"
#include "keldump/dump.h"
#include "module/symtab.h"

namespace {

struct round_trip {
  run_result dump;
  run_result rebuild;
  std::string original;
  std::string rebuilt;
};

// Dumps the object and, when a dump came out, rebuilds it from the dump.
// kelmk reads the dump as keldump wrote it (on Windows each line ending in
// CR LF), as it does in a pipe; t.dump.out is the text with POSIX line ends.
round_trip dump_and_rebuild(const temp_dir& dir, const std::string& object,
                            const std::vector<std::string>& options = {}) {
  round_trip t;
  std::vector<std::string> args = options;
  args.push_back(object);
  run_options as_written;
  as_written.binary_output = true;
  t.dump = run_program(KELDUMP_PATH, args, as_written);
  t.original = read_file(object);
  if (t.dump.out.empty()) return t;
  write_file(dir.file("dump.kmo"), t.dump.out);
  t.dump.out = read_text_file(dir.file("dump.kmo"));
  run_options from_dump;
  from_dump.input_path = dir.file("dump.kmo");
  t.rebuild = run_program(KELMK_PATH, {"-", dir.file("rebuilt.o")}, from_dump);
  t.rebuilt = read_file(dir.file("rebuilt.o"));
  return t;
}

// Every fixture and example is rebuilt exactly from its dump. The few that
// the reader refuses (an object that does not start at offset 0 of its file,
// a segment longer than the file) get the library's message instead; the
// few whose header has a record the decoder refuses still round-trip, with
// status 1.
TEST(KeldumpRoundTrip, EveryFixtureAndExample) {
  const std::set<std::string> refused = {"module_hostile_code_length", "reader_at_offset"};
  const std::set<std::string> raw_header = {"module_undecodable_record", "reader_bad_records", "reader_long_texts"};
  std::vector<std::string> all = fixture_and_example_descriptions();
  ASSERT_GE(all.size(), 10u);
  for (const std::string& description : all) {
    SCOPED_TRACE(description);
    temp_dir dir;
    std::string object = dir.file("x.o");
    ASSERT_EQ(run_program(KELMK_PATH, {description, object}).status, 0);
    round_trip t = dump_and_rebuild(dir, object);
    std::string name = std::filesystem::path(description).stem().string();
    if (refused.count(name)) {
      EXPECT_EQ(t.dump.status, 1);
      EXPECT_EQ(t.dump.out, "");
      EXPECT_EQ(t.dump.err, "keldump:" + object + ": invalid file format\n");
      continue;
    }
    EXPECT_EQ(t.dump.status, raw_header.count(name) ? 1 : 0);
    EXPECT_EQ(t.dump.err, raw_header.count(name) ? "keldump:" + object + ": unknown extended header record\n" : "");
    EXPECT_EQ(t.rebuild.status, 0) << t.rebuild.err;
    EXPECT_TRUE(t.rebuilt == t.original) << "dump:\n" << t.dump.out;
  }
}

// A line break in the file name stays inside the comments that name it.
TEST(KeldumpRoundTrip, FileNameWithALineBreak) {
  SKIP_ON_WINDOWS("a file name cannot hold a line break");
  temp_dir dir;
  std::string object = dir.file("two\nlines.o");
  make_object_from_fixture("hello.kmo", object);
  round_trip t = dump_and_rebuild(dir, object, {"-o", "0x100"});
  EXPECT_EQ(t.dump.status, 0);
  EXPECT_EQ(t.dump.out.rfind("# " + dir.file("two\\nlines.o") + ": KELMO v2 object, 2 segments\n", 0), 0u);
  EXPECT_NE(t.dump.out.find("# relocating " + dir.file("two\\nlines.o") + ": origin=100, align=16\n"),
            std::string::npos);
  EXPECT_EQ(t.rebuild.status, 0) << t.rebuild.err;
  EXPECT_TRUE(t.rebuilt == t.original) << "dump:\n" << t.dump.out;
}

// Objects that only a dump tool sees: each is made by kelmk, dumped, and
// rebuilt byte for byte.
struct rebuild_case {
  const char* name;
  std::string description;
  int status;
  std::string err;  // keldump's standard error
};

void PrintTo(const rebuild_case& c, std::ostream* os) { *os << c.name; }

std::string symbol_of(size_t length) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::vector<rebuild_case> rebuild_cases() {
  std::string segments64;
  for (int i = 0; i < 64; ++i)
    segments64 += "segment type=" + std::to_string(i + 1) + " number=" + std::to_string(i) + "\n  " +
                  std::to_string(10 + i) + "\n";
  return {
      {"object_length_larger", "object_length 99\nsegment type=1\n  90 C3\n", 0,
       "warning: eof_offset [109] and actual eof offset [36] don't match\n"},
      {"object_length_negative", "object_length -1\nsegment type=1\n  90\n", 0,
       "warning: eof_offset [9] and actual eof offset [35] don't match\n"},
      {"segment_length_swallows_the_next_header", "segment type=1 length=12\n  01 02\nsegment type=2\n", 0, ""},
      {"no_segments_no_records", "", 0, ""},
      {"sixty_four_segments", segments64, 0, ""},
      {"terminator_with_bytes_behind_its_type", "segment type=1\n  90\nterminator 00 00 FF FF FF FF 01 02 03 04\n", 0,
       ""},
      {"bytes_behind_the_object", "segment type=1\n  90\nappend \"trailing\" zeros 40 fill 3 0xEE\n", 0, ""},
      {"file_ends_inside_the_terminator",
       "segment type=1\n  90\nterminator 00 00 05 00 00 00 00 00 00 00\ntruncate 28\n", 0, ""},
      {"file_ends_behind_the_terminator_type", "truncate 16\n", 0, ""},
      {"runs_and_single_zeros", "segment type=1\n  00 01 zeros 31 02 zeros 32 fill 33 0xAB 03 fill 31 7\n", 0, ""},
      {"texts_with_every_kind_of_byte",
       "export symbol=\"q\\\"b\\\\s#\\t\\r\\n\\x01\\x7F\\xFF\"\nlong_name string=\"\"\nvalued_symbol number=65535 "
       "value=-1 "
       "second_number=7 symbol=\"v\"\n",
       0, ""},
      {"wrong_record_lengths_that_decode",
       "export record_length=0 symbol=x\nlong_name_alt record_length=255 string=y\n", 0, ""},
      {"fields_at_their_extremes",
       "relocation patch_segment=0xFF patch_offset=-2147483648 patch_width=255 target_segment=0xFFFF\n"
       "bss bss_size=0x7FFFFFFF\nnumbered_symbol_alt attributes=0x80 number=0x8000 symbol=\"\"\n",
       0, ""},
      // A symbol without its NUL at the reader's limit, behind it a record that
      // decodes: the reader goes on, and the dump shows the bytes as taken.
      {"symbol_cut_at_the_limit_then_a_record",
       "raw type=3 record_length=70 content=01 02 03 04 05 06 \"" + symbol_of(64) + "\"\nbss bss_size=1\n", 0, ""},
      // The reason of an undecodable header area is on standard error too.
      {"record_cut_off_by_the_end_of_the_area", "bss bss_size=2\nheader_bytes 03\nsegment type=1\n", 1,
       "keldump:x.o: header record of known type but unknown length\n"},
      {"raw_type_zero", "raw type=0 content=01\n", 1, "keldump:x.o: unknown extended header record\n"},
      {"segment_type_above_the_named", "segment type=0xFFFF number=0xFFFF reserved=1\n  zeros 100\n", 0, ""},
  };
}

class KeldumpRebuild : public testing::TestWithParam<rebuild_case> {};

TEST_P(KeldumpRebuild, RebuildsTheSameBytes) {
  const rebuild_case& c = GetParam();
  temp_dir dir;
  make_object(c.description, dir.file("x.o"));
  round_trip t = dump_and_rebuild(dir, dir.file("x.o"));
  EXPECT_EQ(t.dump.status, c.status);
  // Messages name the object as given; the table calls it x.o.
  std::string err = t.dump.err;
  if (auto at = err.find(dir.file("x.o")); at != std::string::npos) err.replace(at, dir.file("x.o").size(), "x.o");
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(t.rebuild.status, 0) << t.rebuild.err;
  EXPECT_TRUE(t.rebuilt == t.original) << "dump:\n" << t.dump.out;
}

INSTANTIATE_TEST_SUITE_P(Objects, KeldumpRebuild, testing::ValuesIn(rebuild_cases()),
                         [](const testing::TestParamInfo<rebuild_case>& info) { return std::string(info.param.name); });

// A pipe is held only as far as the object reaches; what follows comes as
// the pipe gives it. The dump through a pipe is the dump of the file, but
// for the name, and rebuilds the same bytes; so is the document. Bytes that
// are no run, past what a block of memory keeps, wait in a scratch file.
// The pipe gives what kelmk made first and the bytes added behind it a
// moment later, as a pipe may, so that keldump has the object before it
// reads on.
struct pipe_case {
  const char* name;
  std::string description;
  std::string behind;  // bytes added behind what kelmk made
  int status;
};

void PrintTo(const pipe_case& c, std::ostream* os) { *os << c.name; }

class KeldumpPipe : public testing::TestWithParam<pipe_case> {};

// Runs of every kind, across the blocks that a pipe gives and that are kept.
std::string runs_and_other_bytes() {
  std::string bytes = pattern_bytes(70000, 3) + std::string(100000, '\0') + std::string(63, '\xEE') + "x" +
                      std::string(64, '\xEE') + pattern_bytes(1500000, 4) + std::string(3000000, '\xFF');
  return bytes + "y" + std::string(65537, '\0');
}

TEST_P(KeldumpPipe, DumpsAsTheFile) {
  SKIP_ON_WINDOWS("the pipe is made by sh");
  SKIP_UNDER_QEMU_USER("sh starts keldump, and only the emulator can run the target's programs");
  const pipe_case& c = GetParam();
  temp_dir dir;
  make_object(c.description, dir.file("x.o"));
  std::string made = std::to_string(read_file(dir.file("x.o")).size());
  write_file(dir.file("x.o"), read_file(dir.file("x.o")) + c.behind);
  const std::string pipe = "{ head -c $1 x.o; sleep 0.1; tail -c +$(($1 + 1)) x.o; } | \"$0\" ";
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    run_options here{.working_directory = dir.path(), .binary_output = true};
    std::vector<std::string> args = {"x.o"};
    if (json) args.insert(args.begin(), "--json");
    run_result file = run_program(KELDUMP_PATH, args, here);
    run_result piped =
        run_program("/bin/sh", {"-c", pipe + (json ? "--json " : "") + "/dev/stdin", KELDUMP_PATH, made}, here);
    EXPECT_EQ(file.status, c.status) << file.err;
    EXPECT_EQ(piped.status, c.status) << piped.err;
    auto named_x = [](std::string text) {
      const std::string name = "/dev/stdin";
      for (size_t at = 0; (at = text.find(name, at)) != std::string::npos;) text.replace(at, name.size(), "x.o");
      return text;
    };
    EXPECT_EQ(named_x(piped.err), file.err);
    EXPECT_TRUE(named_x(piped.out) == file.out) << piped.out.substr(0, 3000);
    if (json || piped.out.empty()) continue;
    write_file(dir.file("dump.kmo"), piped.out);
    run_result rebuild = run_program(KELMK_PATH, {"dump.kmo", "rebuilt.o"}, {.working_directory = dir.path()});
    EXPECT_EQ(rebuild.status, 0) << rebuild.err;
    EXPECT_TRUE(read_file(dir.file("rebuilt.o")) == read_file(dir.file("x.o")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, KeldumpPipe,
    testing::Values(pipe_case{"nothing_behind", "export symbol=a\nsegment type=1\n  90\nsegment type=2\n", "", 0},
                    pipe_case{"bytes_behind", "segment type=1\n  90\n", "trailing" + std::string(40, '\0'), 0},
                    pipe_case{"runs_and_other_bytes_behind", "segment type=1\n  90\n", runs_and_other_bytes(), 0},
                    pipe_case{"terminator_with_bytes_behind_its_type",
                              "segment type=1\n  90\nterminator 00 00 FF FF FF FF 01 02 03 04\n", "\x05", 0},
                    pipe_case{"file_ends_inside_the_terminator", "segment type=1\n  90\ntruncate 30\n", "", 0},
                    pipe_case{"no_segments", "bss bss_size=1\n", std::string(40, '\x07'), 0},
                    pipe_case{"undecodable_header_area", "raw type=0 content=01\nsegment type=1\n", "zz", 1},
                    pipe_case{"not_an_object", "magic \"KELMO3\"\n", std::string(1000, '\0'), 1}),
    [](const testing::TestParamInfo<pipe_case>& info) { return std::string(info.param.name); });

// Where the scratch file for the bytes behind the object cannot be made,
// the message names its folder and nothing of them is printed.
TEST(KeldumpPipe, ScratchFileThatCannotBeMade) {
  SKIP_ON_WINDOWS("the pipe is made by sh");
  SKIP_UNDER_QEMU_USER("sh starts keldump, and only the emulator can run the target's programs");
  temp_dir dir;
  make_object("segment type=1\n  90\n", dir.file("x.o"));
  write_file(dir.file("x.o"), read_file(dir.file("x.o")) + pattern_bytes(1500000, 9));
  std::string missing = dir.file("missing");
  run_result r = run_program("/bin/sh", {"-c", "cat x.o | TMPDIR=\"$1\" \"$0\" /dev/stdin", KELDUMP_PATH, missing},
                             {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "keldump: " + missing + ": No such file or directory\n");
  EXPECT_TRUE(r.out.ends_with("  90                                                # 0000\n")) << r.out;
}

// The text itself, pinned once: header comments, one line per record with
// every field, segments with their type names, contents sixteen bytes to a
// line with offsets, long runs on lines of their own.
TEST(KeldumpText, ShowsEveryPartOfTheObject) {
  temp_dir dir;
  make_object(
      "relocation patch_segment=0 patch_offset=1 patch_width=2 target_segment=1\n"
      "export record_length=9 symbol_segment=1 symbol_offset=-4 symbol=\"a \\\"b\\\"\\n\"\n"
      "segment type=1 number=0\n  BA 00 00 C3 zeros 40 01 02\n"
      "segment type=3 number=7 reserved=2\n  \"0123456789abcdefX\"\n",
      dir.file("x.o"));
  run_result r = run_program(KELDUMP_PATH, {"x.o"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "# x.o: KELMO v2 object, 2 segments\n"
            "# object_length 122\n"
            "# header_length 25\n"
            "# header records: 25 bytes at file offset 14\n"
            "relocation patch_segment=0 patch_offset=1 patch_width=2 target_segment=1\n"
            "export record_length=9 attributes=0 symbol_segment=1 symbol_offset=-4 symbol=\"a \\\"b\\\"\\n\"\n"
            "segment type=1 number=0                             # text, 46 bytes at file offset 49\n"
            "  BA 00 00 C3                                       # 0000\n"
            "  zeros 40                                          # 0004\n"
            "  01 02                                             # 002c\n"
            "segment type=3 number=7 reserved=2                  # object comment, 17 bytes at file offset 105\n"
            "  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66   # 0000\n"
            "  58                                                # 0010\n");
}

// A header area the decoder refuses is shown raw from the failing record on,
// with its offset and the reason, and everything behind it is still dumped.
TEST(KeldumpText, UndecodableHeaderIsDumpedRawWithTheReason) {
  temp_dir dir;
  make_object("bss bss_size=16\nbss record_length=5 bss_size=1\nraw type=9\nsegment type=2 number=1\n  01\n",
              dir.file("x.o"));
  run_result r = run_program(KELDUMP_PATH, {"x.o"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "keldump:x.o: header record of known type but unknown length\n");
  EXPECT_EQ(r.out,
            "# x.o: KELMO v2 object, 1 segment\n"
            "# object_length 39\n"
            "# header_length 14\n"
            "# header records: 14 bytes at file offset 14\n"
            "bss bss_size=16\n"
            "# not decodable from file offset 20 (header byte 6): header record of known type but unknown length\n"
            "header_bytes 05 05 01 00 00 00 09 00\n"
            "segment type=2 number=1                             # data, 1 byte at file offset 38\n"
            "  01                                                # 0000\n");
}

// What the reader refuses gets its message with keldump's prefix, and no
// dump.
struct refusal_case {
  const char* name;
  std::string description;  // empty: no file at all
  std::string err;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class KeldumpRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(KeldumpRefusal, LibraryMessageAndStatus1) {
  const refusal_case& c = GetParam();
  temp_dir dir;
  if (!c.description.empty()) make_object(c.description, dir.file("x.o"));
  run_result r = run_program(KELDUMP_PATH, {"x.o"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, KeldumpRefusal,
    testing::Values(
        refusal_case{"missing_file", "", "keldump:x.o: could not open file\nkeldump: No such file or directory\n"},
        refusal_case{"old_version", "magic \"KELMO1\"\n", "keldump:x.o: KELMO v1 not supported\n"},
        refusal_case{"not_an_object", "magic \"KELMO3\"\n", "keldump:x.o: invalid file format\n"},
        refusal_case{"negative_header_length", "header_length -1\n", "keldump:x.o: invalid file format\n"},
        refusal_case{"negative_segment_length", "segment type=1 length=-1\n", "keldump:x.o: invalid file format\n"}),
    [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

// A file cut inside its segment table: the library's message for a short
// read names the system's text of the moment, so only the first line is
// compared exactly.
TEST(KeldumpRefusal, FileCutInsideTheSegmentTable) {
  temp_dir dir;
  make_object("segment type=1\n  01 02\ntruncate 20\n", dir.file("x.o"));
  run_result r = run_program(KELDUMP_PATH, {"x.o"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "keldump:x.o: error reading file\n");
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1, 9), "keldump: ");
}

// -o and -p add kelbin's report lines and the symbol table after relocation
// as comments; the dump stays rebuildable.
TEST(KeldumpPlacement, KelbinsPlacementAndSymbolTableAsComments) {
  temp_dir dir;
  make_object_from_fixture("module_sample.kmo", dir.file("x.o"));
  round_trip t = dump_and_rebuild(dir, dir.file("x.o"), {"-o", "100h", "-p", "0x20"});
  EXPECT_EQ(t.dump.status, 0);
  EXPECT_EQ(t.dump.err, "");
  std::string tail = t.dump.out.substr(t.dump.out.find("# as kelbin"));
  EXPECT_EQ(tail,
            "# as kelbin -o 0x100 -p 32 places it:\n"
            "# relocating " +
                dir.file("x.o") +
                ": origin=100, align=32\n"
                "# code: 00000100\n"
                "# data: 00000120\n"
                "# bss:  00000140\n"
                "# Symbol table is ...\n"
                "#  ... slot 63 ...\n"
                "# message                          data:00000120 (0)\n"
                "# _main                            code:00000100 (0)\n"
                "# ........... end of Symbol table.\n");
  EXPECT_TRUE(t.rebuilt == t.original);
}

// A relocation whose target segment (3) is none that kelbin places.
const std::string unknown_target_relocation =
    "relocation patch_segment=0 patch_offset=0 patch_width=2 target_segment=3\n";

struct placement_refusal {
  const char* name;
  std::string description;
  std::vector<std::string> options;
  std::string comment;  // the last line of the dump
  std::string err;
};

void PrintTo(const placement_refusal& c, std::ostream* os) { *os << c.name; }

class KeldumpPlacementRefusal : public testing::TestWithParam<placement_refusal> {};

TEST_P(KeldumpPlacementRefusal, ReasonAsCommentAndStatus1) {
  const placement_refusal& c = GetParam();
  temp_dir dir;
  make_object(c.description, dir.file("x.o"));
  std::vector<std::string> args = c.options;
  args.push_back("x.o");
  run_result r = run_program(KELDUMP_PATH, args, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  ASSERT_GE(r.out.size(), c.comment.size());
  EXPECT_EQ(r.out.substr(r.out.size() - c.comment.size()), c.comment);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, KeldumpPlacementRefusal,
    testing::Values(
        placement_refusal{"one_segment", "segment type=1\n", {"-o", "0"}, "# kelbin refuses it: no such segment\n", ""},
        placement_refusal{"past_4_gib",
                          "segment type=1\n  90 90\nsegment type=2\n",
                          {"-o", "0xFFFFFFFF"},
                          "# kelbin refuses it: the code would lie past address 0xFFFFFFFF\n",
                          ""},
        placement_refusal{"code_ending_at_4_gib",
                          "segment type=1\n  90\nsegment type=2\n",
                          {"-o", "0xFFFFFFFF"},
                          "# kelbin refuses it: the data base would be 0x100000000\n",
                          ""},
        placement_refusal{"segment_relocation",
                          "segment_relocation\nsegment type=1\n  00 00\nsegment type=2\n",
                          {"-p", "1"},
                          "# kelbin refuses it: relocation stops\n",
                          "x.o: segment relocation not supported by this loader\n"},
        placement_refusal{"unknown_target_segment",
                          "bss bss_size=4\n" + unknown_target_relocation + "segment type=1\n  00 00\nsegment type=2\n",
                          {"-o", "0"},
                          "# kelbin refuses it: relocation record at header offset 0x6 has unknown target segment 3\n",
                          ""}),
    [](const testing::TestParamInfo<placement_refusal>& info) { return std::string(info.param.name); });

// Where kelbin refuses an object for its relocation or warns of a value,
// keldump gives kelbin's words: the warnings under its own name on standard
// error, the reason behind "kelbin refuses it: ".
struct kelbin_words_case {
  const char* name;
  std::string description;
  std::vector<std::string> options;
  bool warned;   // kelbin warns of a value
  bool refused;  // kelbin refuses the object
};

void PrintTo(const kelbin_words_case& c, std::ostream* os) { *os << c.name; }

// The lines of a text, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end = 0; at < text.size(); at = end) {
    end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

class KeldumpKelbinWords : public testing::TestWithParam<kelbin_words_case> {};

TEST_P(KeldumpKelbinWords, AsKelbinSaysThem) {
  const kelbin_words_case& c = GetParam();
  temp_dir dir;
  make_object(c.description, dir.file("x.o"));
  std::vector<std::string> args = c.options;
  args.push_back("x.o");
  run_result dump = run_program(KELDUMP_PATH, args, {.working_directory = dir.path()});
  args.push_back("x.bin");
  run_result kelbin = run_program(KELBIN_PATH, args, {.working_directory = dir.path()});
  EXPECT_EQ(dump.status, kelbin.status);
  std::string warnings;
  std::string reason;
  for (const std::string& line : lines_of(kelbin.err)) {
    if (line.starts_with("kelbin: warning: "))
      warnings += "keldump" + line.substr(6);
    else if (line.starts_with("kelbin:x.o: "))
      reason = line.substr(12);
  }
  EXPECT_EQ(!warnings.empty(), c.warned) << kelbin.err;
  EXPECT_EQ(dump.err, warnings);
  // The placement that kelbin reports, with the value it uses, as comments.
  std::string report;
  for (const std::string& line : lines_of(kelbin.out)) report += "# " + line;
  ASSERT_FALSE(report.empty());
  EXPECT_NE(dump.out.find(report), std::string::npos) << dump.out;
  EXPECT_EQ(!reason.empty(), c.refused) << kelbin.err;
  if (c.refused) {
    EXPECT_TRUE(dump.out.ends_with("# kelbin refuses it: " + reason)) << dump.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, KeldumpKelbinWords,
    testing::Values(
        kelbin_words_case{
            "origin_wider_than_32_bits", "segment type=1\n  90\nsegment type=2\n", {"-o", "0x100000100"}, true, false},
        kelbin_words_case{"alignment_wider_than_32_bits",
                          "segment type=1\n  90\nsegment type=2\n",
                          {"-p", "0x100000020", "-o", "-1"},
                          true,
                          false},
        kelbin_words_case{"origin_wider_than_64_bits",
                          "segment type=1\n  90\nsegment type=2\n",
                          {"-o", "0x10000000000000100"},
                          true,
                          false},
        kelbin_words_case{"unknown_target_segment",
                          unknown_target_relocation + "segment type=1\n  00 00\nsegment type=2\n",
                          {"-o", "0x200000000"},
                          true,
                          true},
        kelbin_words_case{"unknown_target_behind_other_records",
                          "export symbol=a\nbss bss_size=4\n" + unknown_target_relocation +
                              "segment type=1\n  00 00\nsegment type=2\n",
                          {"-p", "4"},
                          false,
                          true}),
    [](const testing::TestParamInfo<kelbin_words_case>& info) { return std::string(info.param.name); });

// An alignment that only its low 32 bits make 0 is refused as kelbin refuses
// it, behind kelbin's warning.
TEST(KeldumpKelbinWords, AlignmentCutToZero) {
  temp_dir dir;
  run_result r = run_program(KELDUMP_PATH, {"-p", "0x100000000", "x.o"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "keldump: warning: 0x100000000 does not fit in 32 bits; using 0x0\n"
            "keldump: invalid parameter: 0x100000000\n");
}

struct command_case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

class KeldumpCommandLine : public testing::TestWithParam<command_case> {};

TEST_P(KeldumpCommandLine, StatusAndMessages) {
  const command_case& c = GetParam();
  temp_dir dir;
  run_result r = run_program(KELDUMP_PATH, c.args, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
}

const std::string usage = expected_text("keldump.usage");
const std::string help = expected_text("keldump.txt");
const std::string missing = "keldump:-o: could not open file\nkeldump: No such file or directory\n";

INSTANTIATE_TEST_SUITE_P(
    Words, KeldumpCommandLine,
    testing::Values(
        command_case{"help", {"--help"}, 0, help, ""},
        command_case{"help_after_an_option", {"-o", "1", "--help"}, 0, help, ""},
        command_case{"version", {"--version"}, 0, std::string("keldump ") + KEL_VERSION + "\n", ""},
        command_case{"nothing", {}, 2, "", usage}, command_case{"two_files", {"a.o", "b.o"}, 2, "", usage},
        command_case{"unknown_option", {"-x", "a.o"}, 2, "", usage},
        command_case{"option_without_file", {"-o", "0x100"}, 2, "", usage},
        command_case{"malformed_origin", {"-o", "12z", "a.o"}, 2, "", "keldump: invalid parameter: 12z\n"},
        command_case{"alignment_zero", {"-p", "0", "a.o"}, 2, "", "keldump: invalid parameter: 0\n"},
        command_case{"alignment_2_gib", {"-p", "0x80000000", "a.o"}, 2, "", "keldump: invalid parameter: 0x80000000\n"},
        // Each -p is judged as it is read, not only the last.
        command_case{
            "alignment_zero_then_sixteen", {"-p", "0", "-p", "16", "a.o"}, 2, "", "keldump: invalid parameter: 0\n"},
        // The last word is always the object's name.
        command_case{"lone_option_word_is_a_name", {"-o"}, 1, "", missing},
        // A long option wherever it stands: never the object's name.
        command_case{"lone_json_is_no_name", {"--json"}, 2, "", usage},
        command_case{"json_after_the_name",
                     {"a.o", "--json"},
                     1,
                     "",
                     "keldump:a.o: could not open file\nkeldump: No such file or directory\n"},
        command_case{"unknown_long_option", {"--jsn", "a.o"}, 1, "", "keldump: unknown option --jsn\n"},
        command_case{"json_with_a_malformed_origin",
                     {"--json", "-o", "12z", "a.o"},
                     2,
                     "",
                     "keldump: invalid parameter: 12z\n"}),
    [](const testing::TestParamInfo<command_case>& info) { return std::string(info.param.name); });

}  // namespace
