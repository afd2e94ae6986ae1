// Inputs added to the object's image as users run them: blobs, HEX and
// S-record files merged by every converter, read back by srec_cat, objcopy
// and python's intelhex against those tools' own merge of the same files;
// the overlap rules; the checksum's range against python's CRCs; --start;
// the report lines and the refusals, exact.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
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

// An Intel HEX data record at a 16-bit address, its checksum made here.
std::string hex_data_record(unsigned address, const std::string& bytes) {
  unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF);
  char text[16];
  std::snprintf(text, sizeof text, ":%02X%04X00", static_cast<unsigned>(bytes.size()), address);
  std::string line = text;
  for (char b : bytes) {
    std::snprintf(text, sizeof text, "%02X", static_cast<uint8_t>(b));
    line += text;
    sum += static_cast<uint8_t>(b);
  }
  std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + text;
}

// The application's image from 0x1000: code, the object's gap, data.
std::string app_image() {
  std::string image = APP_CODE;
  image.append(8, '\0');
  image.append(APP_DATA);
  return image;
}

struct overlap_case {
  std::vector<std::string> options;
  int status;
  std::string err;
  std::string image;  // from 0x1000; empty where the run is refused
};

std::vector<overlap_case> overlap_cases() {
  const std::string app = app_image();
  std::string replaced = app;
  replaced[4] = '\x99';
  std::string pair = app;
  pair.append(0x1020 - 0x1012, '\0');
  const std::string later_wins = std::string(pair).append("\x11\x22"),
                    earlier_wins = std::string(pair).append("\x11\x11");
  // -b 0x30: 0x10 zeros behind the data, as far past it as the bss base
  // lies past the origin's 0x20.
  const std::string tail = std::string(app).append(0x10, '\0');
  const std::string replace_hint = ": --overlap replace lets the later input win\n";
  return {
      {{"--add-binary", "eq.bin@0x1002"}, 0, "", app},
      {{"--add-binary", "ov.bin@0x1002"},
       1,
       "kelbin: app.o and ov.bin both hold 0x00001002 to 0x00001004 and differ at 0x00001004 (0x05 in app.o, 0x99 in "
       "ov.bin)" +
           replace_hint,
       ""},
      {{"--overlap", "replace", "--add-binary", "ov.bin@0x1002"}, 0, "", replaced},
      {{"--overlap=replace", "--add-binary", "a.bin@0x1020", "--add-binary", "b.bin@0x1021"}, 0, "", later_wins},
      {{"--overlap=replace", "--add-binary", "b.bin@0x1021", "--add-binary", "a.bin@0x1020"}, 0, "", earlier_wins},
      {{"--add-binary", "a.bin@0x1020", "--add-binary", "b.bin@0x1021"},
       1,
       "kelbin: a.bin and b.bin both hold 0x00001021 to 0x00001021 and differ at 0x00001021 (0x11 in a.bin, 0x22 in "
       "b.bin)" +
           replace_hint,
       ""},
      // Two records of one file.
      {{"--add-hex", "same.hex"}, 0, "", earlier_wins},
      {{"--add-hex", "differ.hex"},
       1,
       "kelbin: differ.hex:2: the record gives 0x22 at 0x00001021 where line 1 gave 0x11 (--overlap replace lets the "
       "later record win)\n",
       ""},
      {{"--overlap", "replace", "--add-hex", "differ.hex"}, 0, "", later_wins},
      // The tail stands for the bss: zeros, which an input may repeat.
      {{"-b", "0x30", "--add-binary", "zeros.bin@0x1014"}, 0, "", tail},
      {{"-b", "0x30", "--add-binary", "b.bin@0x1014"},
       1,
       "kelbin: app.o and b.bin both hold 0x00001014 to 0x00001014 and differ at 0x00001014 (0x00 in app.o, 0x22 in "
       "b.bin)" +
           replace_hint,
       ""},
  };
}

TEST(AddedInputs, OverlapRules) {
  merge_fixture f;
  write_file(f.file("eq.bin"), "\x03\x04");
  write_file(f.file("ov.bin"), "\x03\x04\x99");
  write_file(f.file("a.bin"), "\x11\x11");
  write_file(f.file("b.bin"), "\x22");
  write_file(f.file("zeros.bin"), std::string(2, '\0'));
  write_file(f.file("same.hex"),
             hex_data_record(0x1020, "\x11\x11") + hex_data_record(0x1021, "\x11") + ":00000001FF\n");
  write_file(f.file("differ.hex"),
             hex_data_record(0x1020, "\x11\x11") + hex_data_record(0x1021, "\x22") + ":00000001FF\n");
  for (const overlap_case& c : overlap_cases()) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> options = {"-q", "-o", "0x1000"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    std::remove(f.file("out.bin").c_str());
    run_result r = run_in(f.dir, KELBIN_PATH, with_files(options, "app.o", "out.bin"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    if (c.status == 0) {
      EXPECT_TRUE(read_file(f.file("out.bin")) == c.image);
    } else {
      EXPECT_FALSE(file_exists(f.file("out.bin")));
    }
  }
}

// The checksum over a range of its own, against python's CRCs: a header in
// front of the application over the application alone, the whole image
// before it, a range that ends before it, one behind it that ends before
// the image's end. The text formats hold the same bytes where --gap-fill
// fills the hole between the boot loader and the application.
TEST(AddedInputs, ChecksumRangesAgreeWithPython) {
  SKIP_ON_WINDOWS("python and srec_cat are Linux programs here");
  if (!readers_installed()) GTEST_SKIP() << "srecord is not installed";
  struct range_case {
    std::vector<std::string> options;
    uint64_t from, to, at;  // offsets in the image, which starts at 0xF00
  };
  const range_case cases[] = {
      {{"--checksum", "crc32", "--checksum-at", "0xFFC", "--checksum-from", "0x1000"}, 0x100, 0x112, 0xFC},
      {{"--checksum", "crc32"}, 0, 0x112, 0x112},
      {{"--checksum", "crc16-xmodem", "--checksum-from", "0x1000", "--checksum-to", "0x1008"}, 0x100, 0x108, 0x112},
      {{"--checksum", "sum8", "--checksum-at", "0xF10", "--checksum-from=0x1000", "--checksum-to=0x1010"},
       0x100,
       0x110,
       0x10},
      {{"--checksum", "crc32-mpeg2", "--checksum-endian", "big", "--checksum-at", "0xFFC", "--checksum-from", "0x1000",
        "--pad-to", "0x1100"},
       0x100,
       0x200,
       0xFC},
  };
  merge_fixture f;
  write_file(f.file("boot.bin"), "BOOT");
  for (const range_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> options = {"-o", "0x1000", "--add-binary", "boot.bin@0xF00"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    run_result bin = run_in(f.dir, KELBIN_PATH, with_files(options, "app.o", "out.bin"));
    ASSERT_EQ(bin.status, 0) << bin.err;
    const std::string kind = c.options[1];
    const std::string order = has_option(c.options, "--checksum-endian") ? "big" : "little";
    run_result check = run_in(f.dir, "/usr/bin/python3",
                              {std::string(FIXTURE_DIR) + "/../image_checksum.py", kind, order, "out.bin",
                               std::to_string(c.to), std::to_string(c.at), std::to_string(c.from)});
    EXPECT_EQ(check.status, 0) << check.err;
    const std::string image = read_file(f.file("out.bin"));
    options.insert(options.begin(), {"--gap-fill", "0"});
    for (const char* program : {KELHEX_PATH, KELSREC_PATH}) {
      const bool hex = program == std::string(KELHEX_PATH);
      const std::string file = hex ? "out.hex" : "out.s19";
      std::vector<std::string> text_options = options;
      if (hex) text_options.push_back("--linear");
      run_result text = run_in(f.dir, program, with_files(text_options, "app.o", file));
      ASSERT_EQ(text.status, 0) << text.err;
      EXPECT_TRUE(read_back(f.dir, "srec_cat", file, 0xF00) == image) << program;
    }
  }
}

// Refusals: one line naming what to change, status 1, no output.
TEST(AddedInputs, RefusalsNameWhatToChange) {
  struct refusal_case {
    const char* program;
    std::vector<std::string> options;
    std::string err;
  };
  const std::string hole =
      "0x00000F04 to 0x00000FFF, which no input holds and no record carries, so its bytes on the device are not known "
      "(--gap-fill fills it)\n";
  const refusal_case cases[] = {
      {KELBIN_PATH,
       {"--overlap", "replace"},
       "kelbin: --overlap needs an added input (--add-binary, --add-hex or --add-srec)\n"},
      {KELBIN_PATH,
       {"--overlap", "later", "--add-binary", "boot.bin@0"},
       "kelbin: --overlap: later is neither error nor replace\n"},
      {KELBIN_PATH, {"--checksum-from", "0x1000"}, "kelbin: --checksum-from needs --checksum\n"},
      {KELHEX_PATH, {"--checksum-to", "0x1000"}, "kelhex: --checksum-to needs --checksum\n"},
      {KELBIN_PATH, {"--add-binary", "boot.bin"}, "kelbin: --add-binary: boot.bin is not FILE@ADDRESS\n"},
      {KELBIN_PATH, {"--add-binary=boot.bin@"}, "kelbin: --add-binary: boot.bin@ has no address behind its @\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0x1g"},
       "kelbin: --add-binary: boot.bin@0x1g has no address behind its @ that is a whole number\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0x100000000"},
       "kelbin: --add-binary: boot.bin@0x100000000 places the file past address 0xFFFFFFFF\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0xFFFFFFFE"},
       "kelbin: boot.bin: its 4 bytes from 0xFFFFFFFE would lie past address 0xFFFFFFFF\n"},
      {KELBIN_PATH, {"--add-binary", "missing.bin@0"}, "kelbin: missing.bin: No such file or directory\n"},
      {KELSREC_PATH, {"--add-srec", "."}, "kelsrec: .: Is a directory\n"},
      {KELHEX_PATH, {"--add-hex="}, "kelhex: --add-hex: an empty value is no file name\n"},
      {KELHEX_PATH, {"--start", "0x1001"}, "kelhex: --start needs --linear\n"},
      {KELHEX_PATH,
       {"--linear", "--no-start", "--start", "1"},
       "kelhex: --start cannot be used with --no-start, which writes no start record\n"},
      {KELSREC_PATH,
       {"--start", "1", "--interleave", "2", "--byte", "0"},
       "kelsrec: --start cannot be used with --interleave, which writes no start record\n"},
      {KELSREC_PATH, {"--start", "0x100000000"}, "kelsrec: --start: 0x100000000 is not an address (0 to 0xFFFFFFFF)\n"},
      {KELSREC_PATH,
       {"--address-length", "2", "--start", "0x10000"},
       "kelsrec: app.o: --address-length 2 cannot hold the address 0x10000 of --start\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0xF00", "--pad-to", "0xE00"},
       "kelbin: --pad-to 0xe00 lies below the image's first address 0xf00; it takes an address, not a size\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0xF00", "--checksum", "sum8", "--checksum-at", "0xE00"},
       "kelbin: --checksum-at 0xe00 lies below the image's first address 0xf00\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0xF00", "--checksum", "crc32", "--checksum-at", "0xF02"},
       "kelbin: app.o: the checksum at 0xf02 would lie on the bytes of boot.bin (0xf00 to 0xf03): it would overwrite "
       "an "
       "added input\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0xF00", "--checksum", "crc32", "--checksum-from", "0x1000", "--checksum-to",
        "0x1000"},
       "kelbin: app.o: the checksum's range from 0x1000 up to 0x1000 is empty\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0xF00", "--checksum", "crc32", "--checksum-from", "0xE00"},
       "kelbin: app.o: the checksum's range from 0xe00 up to 0x1012 reaches outside the image (0xf00 to 0x1015)\n"},
      {KELBIN_PATH,
       {"--add-binary", "boot.bin@0xF00", "--checksum", "crc32", "--checksum-to", "0x1014"},
       "kelbin: app.o: the checksum's range from 0xf00 up to 0x1014 holds the checksum's own bytes at 0x1012\n"},
      {KELHEX_PATH,
       {"--linear", "--add-binary", "boot.bin@0xF00", "--checksum", "crc32", "--checksum-at", "0xFFC"},
       "kelhex: app.o: the checksum would lie in " + hole},
      {KELSREC_PATH,
       {"--add-binary", "boot.bin@0xF00", "--checksum", "crc32"},
       "kelsrec: app.o: the checksum's range would cover " + hole},
      {KELHEX_PATH,
       {"--skip-gap", "--checksum", "crc32", "--checksum-at", "0x100A", "--checksum-from", "0x1010"},
       "kelhex: app.o: the checksum would lie in 0x00001008 to 0x0000100F, which no input holds and no record "
       "carries, so its bytes on the device are not known (--skip-gap leaves it out)\n"},
      {KELSREC_PATH,
       {"--add-binary", "boot.bin@0xF00", "--reverse-bytes", "2"},
       "kelsrec: app.o: --reverse-bytes would cover " + hole},
      {KELHEX_PATH,
       {"--add-binary", "boot.bin@0xF00", "--interleave", "2", "--byte", "1"},
       "kelhex: app.o: --interleave would cover " + hole},
  };
  merge_fixture f;
  write_file(f.file("boot.bin"), "BOOT");
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> options = {"-q", "-o", "0x1000"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    run_result r = run_in(f.dir, c.program, with_files(options, "app.o", "out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(f.file("out")));
  }
}

// A range of its own may leave out the gap that --skip-gap leaves out.
TEST(AddedInputs, AChecksumRangeMayLeaveTheSkippedGapOut) {
  merge_fixture f;
  run_result r = run_in(f.dir, KELHEX_PATH,
                        {"--linear", "-o", "0x1000", "--skip-gap", "--checksum", "crc32", "--checksum-from", "0x1010",
                         "app.o", "out.hex"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("crc32 0x49822C98 stored at 0x00001012\n"), std::string::npos) << r.out;
  EXPECT_NE(read_text_file(f.file("out.hex")).find(":06101000AABB982C8249"), std::string::npos);
}

TEST(AddedInputs, StartAddressAndReportLines) {
  merge_fixture f;
  write_file(f.file("empty.bin"), "");
  run_result hex = run_in(f.dir, KELHEX_PATH,
                          {"--linear", "-o", "0x1000", "--start", "0x1001", "--add-hex", "boot.hex", "--add-binary",
                           "empty.bin@0x5000", "app.o", "out.hex"});
  ASSERT_EQ(hex.status, 0) << hex.err;
  std::string report = report_lines("app.o", 0x1000, 16, 0x1000, 0x1010, 0x1020);
  report.append(
      "start address 00001001 (--start)\n"
      "added boot.hex: 00000200 to 00000301, 248 bytes; its start address is not used\n"
      "added empty.bin: 0 bytes\n"
      "image: 00000200 to 00001011\n");
  EXPECT_EQ(hex.out, report);
  const std::string records = read_text_file(f.file("out.hex"));
  EXPECT_NE(records.find("\n:0400000500001001E6\n"), std::string::npos) << records;
  run_result srec = run_in(f.dir, KELSREC_PATH, {"-q", "-o", "0x1000", "--start", "0x1001", "app.o", "out.s19"});
  ASSERT_EQ(srec.status, 0) << srec.err;
  EXPECT_EQ(srec.out, "");
  EXPECT_TRUE(read_text_file(f.file("out.s19")).ends_with("\nS9031001EB\n"));
}

// An added file that is the output itself is read before the output
// replaces it: through a temporary, and in place where the file has a
// second link (which a temporary would cut off).
TEST(AddedInputs, AnAddedFileMayBeTheOutput) {
  merge_fixture f;
  std::string expected = app_image();
  expected.append(0x100 - expected.size(), '\0');
  expected.append("ABCDEFGH");
  for (const char* second_link : {"", "link.bin"}) {
    for (const char* program : {KELBIN_PATH, KELSREC_PATH}) {
      SCOPED_TRACE(std::string(program) + " " + second_link);
      write_file(f.file("same.bin"), "ABCDEFGH");
      std::remove(f.file("link.bin").c_str());
      std::error_code linked;
      if (*second_link != '\0') std::filesystem::create_hard_link(f.file("same.bin"), f.file(second_link), linked);
      if (linked) GTEST_SKIP() << "no second link: " << linked.message();
      run_result r = run_in(f.dir, program, {"-q", "--add-binary", "same.bin@0x100", "app.o", "same.bin"});
      ASSERT_EQ(r.status, 0) << r.err;
      if (program == std::string(KELBIN_PATH)) {
        EXPECT_TRUE(read_file(f.file("same.bin")) == expected);
      } else {
        // Read back through kelbin, as everywhere: the readers are Linux programs.
        ASSERT_EQ(run_in(f.dir, KELBIN_PATH, {"-q", "--add-srec", "same.bin", "app.o", "back.bin"}).status, 0);
        EXPECT_TRUE(read_file(f.file("back.bin")) == expected);
      }
    }
  }
  // A HEX file is decoded whole before the output opens.
  ASSERT_EQ(run_in(f.dir, KELHEX_PATH, {"-q", "--linear", "-o", "0x1000", "app.o", "same.hex"}).status, 0);
  run_result hex = run_in(f.dir, KELBIN_PATH, {"-q", "-o", "0x1000", "--add-hex", "same.hex", "app.o", "same.hex"});
  ASSERT_EQ(hex.status, 0) << hex.err;
  EXPECT_TRUE(read_file(f.file("same.hex")) == app_image());
}

// An S-record of S<type> with `address_bytes` of address, its count and
// checksum made here.
std::string s_record(int type, unsigned address_bytes, uint64_t address, const std::string& bytes) {
  char text[16];
  const unsigned count = address_bytes + static_cast<unsigned>(bytes.size()) + 1;
  std::snprintf(text, sizeof text, "S%d%02X", type, count);
  std::string line = text;
  unsigned sum = count;
  for (unsigned i = address_bytes; i-- > 0;) {
    const auto byte = static_cast<uint8_t>(address >> (8 * i));
    std::snprintf(text, sizeof text, "%02X", byte);
    line += text;
    sum += byte;
  }
  for (char b : bytes) {
    std::snprintf(text, sizeof text, "%02X", static_cast<uint8_t>(b));
    line += text;
    sum += static_cast<uint8_t>(b);
  }
  std::snprintf(text, sizeof text, "%02X\n", ~sum & 0xFF);
  return line + text;
}

// Malformed files, each refused before the output opens with the line and
// what is wrong, through the programs. The readers' own table of every case
// is record_read_test.cpp's.
TEST(AddedInputs, MalformedFilesAreRefusedWithTheirLine) {
  struct malformed_case {
    const char* option;
    std::string text;
    std::string err;  // behind "kelbin: "
  };
  const std::string end = ":00000001FF\n", s9 = "S9030000FC\n";
  const std::string sixteen(16, '\x11');
  const malformed_case cases[] = {
      {"--add-hex", "\n:0400000001020304F3\n" + end, "bad.hex:2: bad checksum 0xF3 (should be 0xF2)"},
      {"--add-hex", ":0500000001020304F2\n" + end, "bad.hex:1: the count 0x05 does not match the record's 4 bytes"},
      {"--add-hex", ":00000006FA\n" + end, "bad.hex:1: unknown record type 06"},
      {"--add-hex", "0400000001020304F2\n" + end, "bad.hex:1: not an Intel HEX record"},
      {"--add-hex", hex_data_record(0xFFF8, sixteen) + end,
       "bad.hex:1: the record's 16 bytes from 0x0000FFF8 run past the end of its 64 KiB window"},
      {"--add-hex", ":03000004000000F9\n" + end, "bad.hex:1: a type 04 record holds 2 data bytes, not 3"},
      {"--add-hex", hex_data_record(0, "\x11"), "bad.hex: ends without its end record (01): cut short"},
      {"--add-hex", end + "\r\n" + hex_data_record(0, "\x11"), "bad.hex:3: a record after the end record"},
      {"--add-srec", s_record(1, 2, 0, "\x11") + "S1050000AA\n" + s9,
       "bad.s19:2: the count 0x05 does not match the record's 3 bytes"},
      {"--add-srec", "S106000001020300\n" + s9, "bad.s19:1: bad checksum 0x00 (should be 0xF3)"},
      {"--add-srec", s_record(4, 2, 0, "") + s9, "bad.s19:1: unknown record type S4"},
      {"--add-srec", s_record(1, 2, 0xFFF8, sixteen) + s9,
       "bad.s19:1: the record's 16 bytes from 0x0000FFF8 run past 0xFFFF, the last address of an S1 record"},
      {"--add-srec", s_record(2, 3, 0xFFFFF8, sixteen) + s9,
       "bad.s19:1: the record's 16 bytes from 0x00FFFFF8 run past 0xFFFFFF, the last address of an S2 record"},
      {"--add-srec", s_record(1, 2, 0, "\x11") + s_record(5, 2, 2, "") + s9,
       "bad.s19:2: the S5 record counts 2 data records, but 1 stand before it"},
      {"--add-srec", s_record(1, 2, 0, "\x11"), "bad.s19: ends without its end record (S7, S8 or S9): cut short"},
      {"--add-srec", "", "bad.s19: ends without its end record (S7, S8 or S9): cut short"},
      {"--add-srec", "S1\n" + s9, "bad.s19:1: not an S-record"},
  };
  merge_fixture f;
  for (const malformed_case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string name = std::string(c.option) == "--add-hex" ? "bad.hex" : "bad.s19";
    write_file(f.file(name), c.text);
    run_result r = run_in(f.dir, KELBIN_PATH, {"-q", c.option, name, "app.o", "out.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelbin: " + c.err + "\n");
    EXPECT_FALSE(file_exists(f.file("out.bin")));
  }
  // Blank lines, lower-case digits and CR LF line ends are records as any.
  write_file(f.file("good.hex"), "\r\n:02001000aabb89\r\n\r\n:00000001ff\r\n");
  run_result good = run_in(f.dir, KELBIN_PATH, {"-q", "-o", "0x1000", "--add-hex", "good.hex", "app.o", "out.bin"});
  EXPECT_EQ(good.status, 0) << good.err;
}

}  // namespace
