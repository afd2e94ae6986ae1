// keldump --json as scripts use it: the document of every fixture and
// example read by python's json module and checked against the text dump of
// the same object (tests/keldump_json_check.py), one document pinned whole,
// the refusals that must leave standard output empty, and a jq query from
// the manual page.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert_support.h"
#include "harness.h"

namespace {

const std::string PYTHON = "/usr/bin/python3";
const std::string JQ = "/usr/bin/jq";

std::string check_script() { return std::string(FIXTURE_DIR) + "/../keldump_json_check.py"; }

std::vector<std::string> with_object(std::vector<std::string> args, const std::string& object) {
  args.push_back(object);
  return args;
}

// keldump's text and document of x.o in dir, under the same options. Where
// the text is complete, the document must say the same (the check script);
// where it is not, the document must not exist and its one message must
// name what the text names.
void expect_document_agrees(const temp_dir& dir, const std::vector<std::string>& options) {
  SCOPED_TRACE(testing::PrintToString(options));
  run_options here{.working_directory = dir.path(), .binary_output = true};
  run_result text = run_program(KELDUMP_PATH, with_object(options, "x.o"), here);
  std::vector<std::string> json_options = {"--json"};
  json_options.insert(json_options.end(), options.begin(), options.end());
  run_result doc = run_program(KELDUMP_PATH, with_object(json_options, "x.o"), here);
  EXPECT_EQ(doc.status, text.status);
  if (text.status != 0) {
    EXPECT_EQ(doc.out, "");
    // The reader's message where it refused the object or a record; kelbin's
    // reason where the placement was refused (the text's last comment).
    std::string refusal = "# kelbin refuses it: ";
    if (text.out.empty())
      EXPECT_EQ(doc.err, text.err);
    else if (text.out.find("# not decodable") != std::string::npos)
      EXPECT_EQ(doc.err, text.err.substr(0, text.err.find('\n') + 1));
    else
      EXPECT_EQ(doc.err.substr(doc.err.find("keldump: x.o: ")),
                "keldump: x.o: kelbin refuses it: " + text.out.substr(text.out.rfind(refusal) + refusal.size()));
    return;
  }
  EXPECT_EQ(doc.err, text.err);
  write_file(dir.file("text.kmo"), text.out);
  write_file(dir.file("doc.json"), doc.out);
  run_result check =
      run_program(PYTHON, {check_script(), "text.kmo", "doc.json", "x.o"}, {.working_directory = dir.path()});
  EXPECT_EQ(check.status, 0) << check.err << "document:\n" << doc.out.substr(0, 4000);
}

// Objects the fixtures do not show: texts with every kind of byte, a text
// cut at the reader's limit, runs that are and are not digit runs, no
// segments, sixty-four segments.
std::vector<std::string> extra_descriptions() {
  std::string segments64;
  for (int i = 0; i < 64; ++i)
    segments64 += "segment type=" + std::to_string(i + 1) + "\n  " + std::to_string(10 + i) + "\n";
  return {
      "export symbol=\"q\\\"b\\\\s#\\t\\r\\n\\x01\\x7F\\x80\\xFF\"\nlong_name string=\"\"\n"
      "valued_symbol number=65535 value=-1 second_number=7 symbol=\"v\"\nsegment type=1\n  90\nsegment type=2\n",
      "raw type=3 record_length=70 content=01 02 03 04 05 06 \"" + std::string(64, 'a') + "\"\nbss bss_size=1\n" +
          describe("", "\x90", "\x01"),
      "export record_length=0 symbol=x\nlong_name_alt record_length=255 string=y\n"
      "relocation patch_segment=0xFF patch_offset=-2147483648 patch_width=255 target_segment=0xFFFF\n"
      "segment type=1\n  00 01 zeros 31 02 zeros 32 fill 33 0xAB 03 fill 31 7 fill 40 0xFF\n",
      "",
      "object_length 99\nsegment type=0xFFFF number=0xFFFF reserved=1\n  zeros 100\n",
      segments64,
  };
}

TEST(KeldumpJson, AgreesWithTheTextOfEveryFixtureAndExample) {
  SKIP_ON_WINDOWS("the check is a python script of the build machine");
  if (!file_exists(PYTHON)) GTEST_SKIP() << PYTHON << " is not installed (package python3)";
  std::vector<std::string> descriptions;
  for (const std::string& path : fixture_and_example_descriptions()) descriptions.push_back(read_file(path));
  ASSERT_GE(descriptions.size(), 10u);
  for (const std::string& extra : extra_descriptions()) descriptions.push_back(extra);
  for (const std::string& description : descriptions) {
    SCOPED_TRACE(description.substr(0, 200));
    temp_dir dir;
    make_object(description, dir.file("x.o"));
    expect_document_agrees(dir, {});
    expect_document_agrees(dir, {"-o", "0x100", "-p", "32"});
  }
}

// The document pinned once: every part, a text with bytes that JSON must
// escape or carry as U+0080..U+00FF, a digit run, placement and exports.
TEST(KeldumpJson, WholeDocument) {
  temp_dir dir;
  make_object(
      "relocation patch_segment=0 patch_offset=1 patch_width=2 target_segment=1\n"
      "export symbol_segment=1 symbol_offset=-4 symbol=\"a\\\"\\\\\\n\\x01\\x7F\\xE9\"\n"
      "segment type=1 number=0\n  BA 00 00 C3 zeros 40 12\n"
      "segment type=2 number=1 reserved=2\n  \"ok\"\n",
      dir.file("x.o"));
  run_result r = run_program(KELDUMP_PATH, {"--json", "-o", "0x100", "x.o"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"file\": {\"name\": \"x.o\", \"magic\": \"KELMO2\", \"object_length\": 107, \"header_length\": 26},\n"
            "  \"records\": [\n"
            "    {\"kind\": \"relocation\", \"type\": 1, \"offset\": 14, \"record_length\": 8, \"patch_segment\": 0, "
            "\"patch_offset\": 1, \"patch_width\": 2, \"target_segment\": 1},\n"
            "    {\"kind\": \"export\", \"type\": 3, \"offset\": 24, \"record_length\": 14, \"attributes\": 0, "
            "\"symbol_segment\": 1, \"symbol_offset\": -4, \"symbol\": \"a\\\"\\\\\\n\\u0001\\u007f\xC3\xA9\"}\n"
            "  ],\n"
            "  \"segments\": [\n"
            "    {\"type\": 1, \"number\": 0, \"reserved\": 0, \"offset\": 50, \"length\": 45, \"contents\": "
            "\"ba0000c3" +
                std::string(80, '0') +
                "12\"},\n"
                "    {\"type\": 2, \"number\": 1, \"reserved\": 2, \"offset\": 105, \"length\": 2, \"contents\": "
                "\"6f6b\"}\n"
                "  ],\n"
                "  \"placement\": {\"origin\": 256, \"align\": 16, \"code\": 256, \"data\": 304, \"bss\": 320, "
                "\"gap\": 3},\n"
                "  \"exports\": [\n"
                "    {\"symbol\": \"a\\\"\\\\\\n\\u0001\\u007f\xC3\xA9\", \"segment\": 1, \"offset\": -4, "
                "\"address\": 300}\n"
                "  ]\n"
                "}\n");
}

// No records, no segments: empty arrays.
TEST(KeldumpJson, EmptyObject) {
  temp_dir dir;
  make_object("", dir.file("x.o"));
  run_result r = run_program(KELDUMP_PATH, {"--json", "x.o"}, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\n"
            "  \"file\": {\"name\": \"x.o\", \"magic\": \"KELMO2\", \"object_length\": 14, \"header_length\": 0},\n"
            "  \"records\": [],\n"
            "  \"segments\": []\n"
            "}\n");
}

// Whatever stops the document leaves standard output empty: one message
// and status 1.
struct json_refusal {
  const char* name;
  std::string description;  // empty: no file at all
  std::vector<std::string> options;
  std::string err;
};

void PrintTo(const json_refusal& c, std::ostream* os) { *os << c.name; }

class KeldumpJsonRefusal : public testing::TestWithParam<json_refusal> {};

TEST_P(KeldumpJsonRefusal, NothingOnStandardOutput) {
  const json_refusal& c = GetParam();
  temp_dir dir;
  if (!c.description.empty()) make_object(c.description, dir.file("x.o"));
  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("x.o");
  run_result r = run_program(KELDUMP_PATH, args, {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, KeldumpJsonRefusal,
    testing::Values(
        json_refusal{"missing_file", "", {}, "keldump:x.o: could not open file\nkeldump: No such file or directory\n"},
        json_refusal{"not_an_object", "magic \"KELMO3\"\n", {}, "keldump:x.o: invalid file format\n"},
        // Records before the one that fails are decoded, segments follow: none
        // of it is printed.
        json_refusal{"undecodable_header_area",
                     "bss bss_size=16\nbss record_length=5 bss_size=1\nsegment type=1\n  01\n",
                     {},
                     "keldump:x.o: header record of known type but unknown length\n"},
        json_refusal{"record_cut_off_by_the_end_of_the_area",
                     "bss bss_size=2\nheader_bytes 03\nsegment type=1\n",
                     {"-o", "0"},
                     "keldump:x.o: header record of known type but unknown length\n"},
        json_refusal{
            "one_segment", "segment type=1\n", {"-o", "0"}, "keldump: x.o: kelbin refuses it: no such segment\n"},
        json_refusal{"past_4_gib",
                     "segment type=1\n  90 90\nsegment type=2\n",
                     {"-o", "0xFFFFFFFF"},
                     "keldump: x.o: kelbin refuses it: the code would lie past address 0xFFFFFFFF\n"},
        json_refusal{"segment_relocation",
                     "segment_relocation\nsegment type=1\n  00 00\nsegment type=2\n",
                     {"-p", "1"},
                     "x.o: segment relocation not supported by this loader\n"
                     "keldump: x.o: kelbin refuses it: relocation stops\n"},
        json_refusal{"unknown_target_segment",
                     "relocation patch_segment=0 patch_offset=0 patch_width=2 target_segment=3\n"
                     "segment type=1\n  00 00\nsegment type=2\n",
                     {"-o", "0x100000100"},
                     "keldump: warning: 0x100000100 does not fit in 32 bits; using 0x100\n"
                     "keldump: x.o: kelbin refuses it: relocation record at header offset 0x0 has unknown target "
                     "segment 3\n"}),
    [](const testing::TestParamInfo<json_refusal>& info) { return std::string(info.param.name); });

// A document that cannot be written fails as the text does.
TEST(KeldumpJson, FullStandardOutput) {
  SKIP_ON_WINDOWS("no /dev/full");
  SKIP_UNDER_QEMU_USER("sh starts keldump, and only the emulator can run the target's programs");
  temp_dir dir;
  make_object_from_fixture("hello.kmo", dir.file("x.o"));
  run_result r = run_program("/bin/sh", {"-c", "exec \"$0\" --json x.o >/dev/full", KELDUMP_PATH},
                             {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "keldump: error writing to standard output\n");
}

// A document larger than the store keeps in memory goes to a scratch file
// in TMPDIR; where none can be made, that is the message, and nothing is
// printed. Runs of alike digits need no scratch file.
TEST(KeldumpJson, ScratchFileForALargeDocument) {
  SKIP_ON_WINDOWS("TMPDIR is set through sh");
  SKIP_UNDER_QEMU_USER("sh starts keldump, and only the emulator can run the target's programs");
  temp_dir dir;
  std::string code = pattern_bytes(700000, 7);
  make_object(describe("", code, "\x01"), dir.file("large.o"));
  make_object("segment type=1\n  zeros 3000000 fill 3000000 0xFF\n", dir.file("runs.o"));
  std::string missing = dir.file("missing");
  auto json_with_tmpdir = [&](const std::string& tmpdir, const std::string& object) {
    return run_program("/bin/sh", {"-c", "TMPDIR=\"$1\" exec \"$0\" --json \"$2\"", KELDUMP_PATH, tmpdir, object},
                       {.working_directory = dir.path()});
  };
  run_result r = json_with_tmpdir(missing, "large.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "keldump: " + missing + ": No such file or directory\n");

  r = json_with_tmpdir(dir.path(), "large.o");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string hex;
  for (unsigned char b : code) hex += std::string{"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
  EXPECT_NE(r.out.find("\"contents\": \"" + hex + "\"}"), std::string::npos);

  r = json_with_tmpdir(missing, "runs.o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"contents\": \"" + std::string(6000000, '0') + std::string(6000000, 'f') + "\"}"),
            std::string::npos);
}

// The query of the manual page's EXAMPLES, run by jq.
TEST(KeldumpJson, JqQueryFromTheManualPage) {
  SKIP_ON_WINDOWS("jq runs on the build machine");
  SKIP_UNDER_QEMU_USER("sh starts keldump, and only the emulator can run the target's programs");
  if (!file_exists(JQ)) GTEST_SKIP() << JQ << " is not installed (package jq)";
  temp_dir dir;
  make_object_from_fixture("module_sample.kmo", dir.file("x.o"));
  run_result r =
      run_program("/bin/sh",
                  {"-c", "\"$0\" --json -o 0x100 x.o | \"$1\" '.exports[] | select(.symbol == \"_main\") | .address'",
                   KELDUMP_PATH, JQ},
                  {.working_directory = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "256\n");
}

}  // namespace
