// Inputs added to the object's image as users run them: blobs, HEX and
// S-record files merged by every converter, read back by srec_cat, objcopy
// and python's intelhex against those tools' own merge of the same files;
// the overlap rules; the checksum's range against python's CRCs; --start;
// the report lines and the refusals, exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

// The application: 8 bytes of code at 0x1000, its data at 0x1010 (the
// object's own gap between them), _main at its start.
const std::string APP_CODE = "\x01\x02\x03\x04\x05\x06\x07\x08";
const std::string APP_DATA = "\xAA\xBB";

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A folder with app.o, boot.hex (a boot loader's 6 bytes at 0x200 and a
// second stretch at 0x300, written by kelhex from an object), boot.s19 (the
// same by kelsrec), calib.bin (4 bytes) and big.bin (70000 bytes, more than
// one record window).
struct merge_fixture {
  temp_dir dir;
  merge_fixture() {
    make_object(describe(MAIN_AT_0, APP_CODE, APP_DATA), dir.file("app.o"));
    std::string boot_data(0xF0, '\0');
    boot_data.append("\xC0\xDE");
    make_object(describe(MAIN_AT_0, "\xB0\x01\xB1\x02\xEB\xFE", boot_data), dir.file("boot.o"));
    EXPECT_EQ(run_in(dir, KELHEX_PATH, {"-q", "--linear", "-o", "0x200", "--skip-gap", "boot.o", "boot.hex"}).status,
              0);
    EXPECT_EQ(run_in(dir, KELSREC_PATH, {"-q", "-o", "0x200", "--skip-gap", "boot.o", "boot.s19"}).status, 0);
    write_file(dir.file("calib.bin"), "CAL\x01");
    write_file(dir.file("big.bin"), pattern_bytes(70000, 5));
  }
  std::string file(const std::string& name) const { return dir.file(name); }
};

struct merge_case {
  const char* options;   // the added inputs and options, the same for every converter
  const char* srec_cat;  // srec_cat's inputs for the same merge, app.hex standing for the object
  uint64_t first;        // the image's first address
};

// Merges without overlap, below, between and above the application.
const merge_case MERGE_CASES[] = {
    {"--add-binary calib.bin@0x2000", "app.hex -intel calib.bin -binary -offset 0x2000", 0x1000},
    {"--add-hex boot.hex", "app.hex -intel boot.hex -intel", 0x200},
    {"--add-srec boot.s19 --add-binary calib.bin@0x100C", "app.hex -intel boot.s19 calib.bin -binary -offset 0x100C",
     0x200},
    {"--add-binary big.bin@0x3000 --add-hex boot.hex", "app.hex -intel big.bin -binary -offset 0x3000 boot.hex -intel",
     0x200},
    {"--add-binary calib.bin@0x0FFC --gap-fill 0", "app.hex -intel calib.bin -binary -offset 0x0FFC", 0x0FFC},
};

bool readers_installed() {
  for (const char* path : {"/usr/bin/srec_cat", "/usr/bin/objcopy", "/usr/lib/python3/dist-packages/intelhex"}) {
    if (!file_exists(path)) return false;
  }
  return true;
}

// srec_cat's own merge of the inputs, as a flat image from `first` on.
std::string srec_cat_merge(const temp_dir& dir, const std::string& inputs, uint64_t first) {
  std::vector<std::string> args = split_words(inputs);
  args.insert(args.end(), {"-o", "merged.bin", "-binary"});
  run_result r = run_in(dir, "/usr/bin/srec_cat", args);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir.file("merged.bin")).substr(first);
}

TEST(AddedInputs, EveryConverterMergesAsTheReadersDo) {
  SKIP_ON_WINDOWS("the readers are Linux programs; .ci/run compares the outputs with the Linux programs' instead");
  if (!readers_installed()) GTEST_SKIP() << "srecord, binutils or python3-intelhex is not installed";
  merge_fixture f;
  // The object for srec_cat: its code and data, without the gap that an
  // added input may fill.
  ASSERT_EQ(run_in(f.dir, KELHEX_PATH, {"-q", "--linear", "--skip-gap", "-o", "0x1000", "app.o", "app.hex"}).status, 0);
  for (const merge_case& c : MERGE_CASES) {
    SCOPED_TRACE(c.options);
    std::vector<std::string> options = {"-q", "-o", "0x1000"};
    for (const std::string& word : split_words(c.options)) options.push_back(word);
    run_result bin = run_in(f.dir, KELBIN_PATH, with_files(options, "app.o", "out.bin"));
    ASSERT_EQ(bin.status, 0) << bin.err;
    const std::string image = read_file(f.file("out.bin"));
    EXPECT_TRUE(image == srec_cat_merge(f.dir, c.srec_cat, c.first));
    options.push_back("--linear");
    run_result hex = run_in(f.dir, KELHEX_PATH, with_files(options, "app.o", "out.hex"));
    ASSERT_EQ(hex.status, 0) << hex.err;
    options.pop_back();
    run_result srec = run_in(f.dir, KELSREC_PATH, with_files(options, "app.o", "out.s19"));
    ASSERT_EQ(srec.status, 0) << srec.err;
    for (const char* reader : {"srec_cat", "objcopy", "intelhex"}) {
      SCOPED_TRACE(reader);
      EXPECT_TRUE(read_back(f.dir, reader, "out.hex", c.first) == image);
      if (std::string(reader) != "intelhex") {
        EXPECT_TRUE(read_back(f.dir, reader, "out.s19", c.first) == image);
      }
    }
    // What kelhex and kelsrec wrote, added to the object once more, is
    // kelbin's image again: every byte equal where they overlap.
    for (const char* added : {"--add-hex=out.hex", "--add-srec=out.s19"}) {
      run_result again = run_in(f.dir, KELBIN_PATH, {"-q", "-o", "0x1000", added, "app.o", "again.bin"});
      ASSERT_EQ(again.status, 0) << again.err;
      EXPECT_TRUE(read_file(f.file("again.bin")) == image) << added;
    }
  }
}

// python's intelhex merges HEX files and blobs too, refusing overlaps as
// the converters do by default (the boot loader's start address left out,
// as the converters leave it).
TEST(AddedInputs, IntelhexMergesTheSameBytes) {
  SKIP_ON_WINDOWS("python's intelhex is a Linux package here");
  if (!readers_installed()) GTEST_SKIP() << "python3-intelhex is not installed";
  merge_fixture f;
  ASSERT_EQ(run_in(f.dir, KELHEX_PATH, {"-q", "--linear", "-o", "0x1000", "app.o", "app.hex"}).status, 0);
  run_result hex = run_in(f.dir, KELHEX_PATH,
                          {"-q", "--linear", "-o", "0x1000", "--add-hex", "boot.hex", "--add-binary", "big.bin@0x3000",
                           "app.o", "out.hex"});
  ASSERT_EQ(hex.status, 0) << hex.err;
  run_result merged =
      run_in(f.dir, "/usr/bin/python3",
             {"-c",
              "from intelhex import IntelHex\nm = IntelHex('app.hex')\nboot = IntelHex('boot.hex')\n"
              "boot.start_addr = None\nm.merge(boot, overlap='error')\n"
              "b = IntelHex()\nb.loadbin('big.bin', offset=0x3000)\nm.merge(b, overlap='error')\nm.padding = 0\n"
              "open('merged.bin', 'wb').write(m.tobinstr(start=0x200))\n"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_TRUE(read_back(f.dir, "intelhex", "out.hex", 0x200) == read_file(f.file("merged.bin")));
}

TEST(AddedInputs, RecordsOnlyForBytesAnInputHolds) {
  merge_fixture f;
  run_result hex =
      run_in(f.dir, KELHEX_PATH, {"--linear", "-o", "0x1000", "--add-binary", "calib.bin@0x2000", "app.o", "out.hex"});
  EXPECT_EQ(hex.status, 0);
  EXPECT_EQ(hex.err, "");
  std::string report = report_lines("app.o", 0x1000, 16, 0x1000, 0x1010, 0x1020);
  report.append(
      "_main symbol found at 00001000\n"
      "added calib.bin: 00002000 to 00002003, 4 bytes\n"
      "image: 00001000 to 00002003\n");
  EXPECT_EQ(hex.out, report);
  EXPECT_EQ(read_text_file(f.file("out.hex")),
            ":020000040000FA\n"
            ":0400000500001000E7\n"
            ":081000000102030405060708C4\n"
            ":081008000000000000000000E0\n"
            ":02101000AABB79\n"
            ":0420000043414C010B\n"
            ":00000001FF\n");
  // With --gap-fill the image is one run, cut from its first address.
  run_result filled =
      run_in(f.dir, KELSREC_PATH,
             {"-q", "-o", "0x1000", "--gap-fill", "0xFF", "--add-binary", "calib.bin@0x1014", "app.o", "out.s19"});
  EXPECT_EQ(filled.status, 0) << filled.err;
  EXPECT_EQ(read_text_file(f.file("out.s19")),
            "S00800006170702E6F19\n"
            "S11310000102030405060708FFFFFFFFFFFFFFFFC0\n"
            "S10B1010AABBFFFF43414C01A0\n"
            "S5030002FA\n"
            "S9031000EC\n");
}

}  // namespace
