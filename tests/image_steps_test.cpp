// The steps on the image, as users run them: a checksum stored in it,
// bytes reversed in groups, one lane of a ROM pair. Each stored value is
// checked against an independent computation (python's zlib and binascii,
// a few lines of python for the others, srec_cat's own filters where they
// compute the same thing), lanes merge back to the whole image and equal
// srec_cat's -split, and every HEX and S-record output is read back by the
// independent readers to kelbin's image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/checksum.h"
#include "common/image.h"
#include "convert_support.h"
#include "harness.h"

namespace {

// Code 0x35 bytes, gap 0x0B, data 0x11 at 0x40: an image of 0x51 bytes; the
// bss starts at 0x60.
void make_input(const temp_dir& dir) {
  // The _main symbol at the code's first byte gives kelhex and kelsrec a start address to report
  // and record, which the read-back test needs to show that a lane drops it.
  make_object(describe("export symbol_segment=0 symbol_offset=0 symbol=\"_main\"\n", pattern_bytes(0x35, 41),
                       pattern_bytes(0x11, 42)),
              dir.file("in.o"));
}

// True only if all three programs are installed. The intelhex module is a python package and not a
// program, so the test that needs it looks for it separately.
bool have_readers() {
  for (const char* path : {"/usr/bin/python3", "/usr/bin/srec_cat", "/usr/bin/objcopy"})
    if (!file_exists(path)) return false;
  return true;
}

TEST(ImageSteps, ChecksumsGiveTheCataloguesCheckValues) {
  struct catalogue_case {
    checksum_kind kind;
    const char* name;
    uint32_t width;
    uint32_t check;  // of "123456789"
  };
  const catalogue_case cases[] = {
      {CHECKSUM_CRC32, "crc32", 4, 0xCBF43926u},
      {CHECKSUM_CRC32_MPEG2, "crc32-mpeg2", 4, 0x0376E6E7u},
      {CHECKSUM_CRC16_CCITT, "crc16-ccitt", 2, 0x29B1u},
      {CHECKSUM_CRC16_XMODEM, "crc16-xmodem", 2, 0x31C3u},
      {CHECKSUM_SUM8, "sum8", 1, 0x23u},  // 0x31 + ... + 0x39 = 0x1DD
  };
  const std::string check = "123456789";
  const std::string long_text = pattern_bytes(1000, 43);
  for (const catalogue_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checksum_by_name(c.name), c.kind);
    EXPECT_STREQ(checksum_name(c.kind), c.name);
    EXPECT_EQ(checksum_width(c.kind), c.width);
    checksum_state s = checksum_begin(c.kind);
    checksum_update(&s, reinterpret_cast<const uint8_t*>(check.data()), check.size());
    EXPECT_EQ(checksum_value(s), c.check);
    // Bytes that come in pieces of any length give the value of one piece.
    checksum_state whole = checksum_begin(c.kind);
    checksum_update(&whole, reinterpret_cast<const uint8_t*>(long_text.data()), long_text.size());
    for (size_t cut : {1u, 7u, 8u, 9u, 500u, 999u}) {
      checksum_state pieces = checksum_begin(c.kind);
      checksum_update(&pieces, reinterpret_cast<const uint8_t*>(long_text.data()), cut);
      checksum_update(&pieces, reinterpret_cast<const uint8_t*>(long_text.data()) + cut, long_text.size() - cut);
      EXPECT_EQ(checksum_value(pieces), checksum_value(whole)) << cut;
    }
    // A run of zeros gives the value of its bytes, after any bytes.
    const std::string zeros(70000, '\0');
    for (size_t n : {0u, 1u, 3u, 8u, 64u, 1000u, 65537u, 70000u}) {
      checksum_state walked = checksum_begin(c.kind), skipped = checksum_begin(c.kind);
      checksum_update(&walked, reinterpret_cast<const uint8_t*>(check.data()), check.size());
      checksum_update(&skipped, reinterpret_cast<const uint8_t*>(check.data()), check.size());
      checksum_update(&walked, reinterpret_cast<const uint8_t*>(zeros.data()), n);
      checksum_update_zeros(&skipped, n);
      EXPECT_EQ(checksum_value(skipped), checksum_value(walked)) << n;
    }
  }
  EXPECT_EQ(checksum_by_name("CRC32"), CHECKSUM_NONE);
}

// Every kind at every kind of place, in both byte orders: the value python
// computes over the bytes before it, the bytes around it as without it.
TEST(ImageSteps, StoredChecksumsAgreeWithPython) {
  SKIP_ON_WINDOWS("python3 is a Linux program here");
  if (!file_exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  struct place_case {
    const char* what;
    std::vector<std::string> options;
    uint64_t at;      // offset of the checksum in the file
    // 0 stands for a file that ends with the checksum, so that its length depends on the width of
    // the kind and is worked out in the loop.
    uint64_t length;  // of the file, checksum included
  };
  // Origin 0x8000: the options name addresses, the file has offsets.
  const place_case places[] = {
      {"default: behind the image", {}, 0x51, 0},
      {"in the padding, more padding behind", {"--pad-to", "0x8100", "--checksum-at", "0x8060"}, 0x60, 0x100},
      {"at the padding's end", {"--pad-to", "0x8100", "--checksum-at", "0x80FC"}, 0xFC, 0x100},
      {"in the filled gap", {"--gap-fill", "0xFF", "--checksum-at", "0x8036"}, 0x36, 0x51},
      {"past the image: padding up to it", {"--gap-fill", "0xA5", "--checksum-at", "0x8080"}, 0x80, 0},
  };
  const char* const kinds[] = {"crc32", "crc32-mpeg2", "crc16-ccitt", "crc16-xmodem", "sum8"};
  temp_dir dir;
  make_input(dir);
  // Counts the runs over both loops to alternate the byte order. As the number of kinds is odd,
  // each kind changes order from one place to the next: crc32 runs as 0, 5, 10, 15 and 20, so
  // little, big, little, big, little. With an even number of kinds each would keep a single order
  // throughout.
  int n = 0;
  for (const place_case& place : places) {
    for (const char* kind : kinds) {
      const char* order = n++ % 2 == 0 ? "little" : "big";
      SCOPED_TRACE(std::string(place.what) + ", " + kind + ", " + order);
      std::vector<std::string> options = {"-o", "0x8000", "--checksum", kind, "--checksum-endian", order};
      options.insert(options.end(), place.options.begin(), place.options.end());
      run_result r = run_in(dir, KELBIN_PATH, with_files(options, "in.o", "out.bin"));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The checksum line follows the placement report, of which only the length is used here to
      // skip it. The digits of the value are not compared, since python checks the bytes in the
      // file itself.
      const std::string stored_line = std::string(kind) + " 0x";
      EXPECT_EQ(r.out.substr(report_lines("in.o", 0x8000, 16, 0x8000, 0x8040, 0x8060).size(), stored_line.size()),
                stored_line);
      // The address is printed with at least eight upper-case digits: the default place gives
      // 0x8000 + 0x51, so " stored at 0x00008051". Even a 64-bit address of 16 digits fits the
      // buffer.
      char where[64];
      std::snprintf(where, sizeof where, " stored at 0x%08llX\n", static_cast<unsigned long long>(0x8000 + place.at));
      // Nothing may be printed after the checksum line.
      EXPECT_TRUE(r.out.ends_with(where)) << r.out;
      const std::string image = read_file(dir.file("out.bin"));
      const uint64_t width = checksum_width(checksum_by_name(kind));
      // Behind the image of 0x51 bytes a crc32 makes a file of 0x55 bytes and a sum8 one of 0x52.
      // Inside the padding or the gap the checksum does not change the length.
      EXPECT_EQ(image.size(), place.length != 0 ? place.length : place.at + width);
      // The script computes the value without any of the code under test, and its exit status
      // alone is taken as the verdict.
      run_result check = run_in(dir, "/usr/bin/python3",
                                {std::string(FIXTURE_DIR) + "/../image_checksum.py", kind, order, "out.bin",
                                 std::to_string(place.at), std::to_string(place.at)});
      EXPECT_EQ(check.status, 0) << check.err;
      // Without the checksum the other bytes are the same: the checksum's
      // take the place of fill bytes, or come behind the image.
      std::vector<std::string> plain = {"-o", "0x8000"};
      // Walks the options in pairs, so each entry of a place must be an option followed by its
      // value as a separate word. A flag without a value or the --option=value form would shift
      // the pairs.
      for (size_t i = 0; i < place.options.size(); i += 2)
        if (place.options[i] != "--checksum-at") plain.insert(plain.end(), {place.options[i], place.options[i + 1]});
      ASSERT_EQ(run_in(dir, KELBIN_PATH, with_files(plain, "in.o", "plain.bin")).status, 0);
      std::string expected = read_file(dir.file("plain.bin"));
      // Matters only where the file has to grow. Behind the image the checksum overwrites all the
      // added bytes, and in the filled gap nothing is added, so the 0xFF used there plays no part.
      // Only the place past the image keeps fill bytes: 0x51 to 0x7F must be 0xA5. The size test
      // comes first because the default place has no options to index.
      const char fill = place.options.size() > 1 && place.options[0] == "--gap-fill" ? static_cast<char>(0xA5) : 0;
      if (expected.size() < place.at + width) expected.resize(place.at + width, fill);
      // The checksum's own bytes are copied from the output, so that the comparison below judges
      // only the bytes around them; their value was python's to check.
      expected.replace(place.at, width, image.substr(place.at, width));
      EXPECT_TRUE(image == expected);
    }
  }
}

// srec_cat's own filters, where they compute the same thing, store the same
// bytes behind the image.
TEST(ImageSteps, SrecCatsFiltersAgree) {
  SKIP_ON_WINDOWS("srec_cat is a Linux program");
  if (!file_exists("/usr/bin/srec_cat")) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
  struct filter_case {
    const char* kind;
    std::vector<std::string> filter;
  };
  // Each filter stores at 0x51, the first offset behind the image, which is where kelbin puts a
  // checksum when no --checksum-at is given. The filters are the little-endian ones and kelbin
  // gets no --checksum-endian, so the multi-byte kinds also pin the default byte order.
  const filter_case cases[] = {
      {"crc32", {"-crc32-l-e", "0x51"}},
      {"crc16-xmodem", {"-crc16-l-e", "0x51", "-xmodem"}},
      {"sum8", {"-checksum-negative-l-e", "0x51", "1", "1"}},
  };
  temp_dir dir;
  make_input(dir);
  // The image without a checksum is srec_cat's input; it has to add the same bytes to it that
  // kelbin adds in its own run.
  ASSERT_EQ(run_in(dir, KELBIN_PATH, with_files({}, "in.o", "image.bin")).status, 0);
  for (const filter_case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(run_in(dir, KELBIN_PATH, with_files({"--checksum", c.kind}, "in.o", "out.bin")).status, 0);
    // srec_cat applies a filter to the input named before it, so the filter has to stand between
    // the input file and the -o.
    std::vector<std::string> args = {"image.bin", "-binary"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    args.insert(args.end(), {"-o", "theirs.bin", "-binary"});
    run_result r = run_in(dir, "/usr/bin/srec_cat", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("out.bin")) == read_file(dir.file("theirs.bin")));
  }
}

// Every refusal before the output opens: one line, status 1, no file.
TEST(ImageSteps, Refusals) {
  struct refusal_case {
    const char* program;
    std::vector<std::string> options;
    std::string err;
    bool placed;  // the placement report came before the refusal
  };
  const std::string kinds = "is not crc32, crc32-mpeg2, crc16-ccitt, crc16-xmodem or sum8\n";
  const refusal_case cases[] = {
      {KELBIN_PATH, {"--checksum", "md5"}, "kelbin: --checksum: md5 " + kinds, false},
      {KELHEX_PATH, {"--checksum="}, "kelhex: --checksum: an empty value " + kinds, false},
      {KELBIN_PATH, {"--checksum-at", "0x60"}, "kelbin: --checksum-at needs --checksum\n", false},
      {KELSREC_PATH, {"--checksum-endian", "big"}, "kelsrec: --checksum-endian needs --checksum\n", false},
      {KELBIN_PATH,
       {"--checksum", "crc32", "--checksum-endian", "middle"},
       "kelbin: --checksum-endian: middle is neither little nor big\n",
       false},
      {KELBIN_PATH,
       {"-o", "0x100", "--checksum", "crc32", "--checksum-at", "0x10"},
       "kelbin: --checksum-at 0x10 lies below the image's first address 0x100 (the origin)\n",
       false},
      {KELBIN_PATH,
       {"--checksum", "crc32", "--checksum-at", "0x10"},
       "kelbin: in.o: the checksum at 0x10 would lie on the code (0x0 to 0x34): it would overwrite the program\n",
       true},
      {KELHEX_PATH,
       {"--checksum", "crc16-xmodem", "--checksum-at", "0x3F"},
       "kelhex: in.o: the checksum at 0x3f would lie on the data (0x40 to 0x50): it would overwrite the program\n",
       true},
      {KELBIN_PATH,
       {"-b", "0x80", "--checksum", "sum8", "--checksum-at", "0x55"},
       "kelbin: in.o: the checksum at 0x55 would lie on the -b tail (0x51 to 0x70): the tail stands for the bss, which "
       "the program expects zeroed\n",
       true},
      {KELBIN_PATH,
       {"--checksum", "crc32", "--max-size", "0x54"},
       "kelbin: in.o: the image of 85 bytes (0x55) is larger than --max-size 84 (0x54)\n",
       true},
      {KELSREC_PATH,
       {"-o", "0xFFFFFF00", "--checksum", "crc32", "--checksum-at", "0xFFFFFFFE"},
       "kelsrec: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x100000001)\n",
       true},
      {KELBIN_PATH,
       {"-o", "0xFFFFFF00", "--checksum", "crc32", "--checksum-at", "0xFFFFFFFE"},
       "kelbin: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x100000001)\n",
       true},
      {KELHEX_PATH,
       {"--skip-gap", "--checksum", "crc32"},
       "kelhex: in.o: --skip-gap cannot be used with a checksum over the gap (0x35 to 0x3f), whose bytes on the device "
       "are not known\n",
       true},
      {KELHEX_PATH,
       {"--skip-gap", "--reverse-bytes", "2"},
       "kelhex: --skip-gap cannot be used with --reverse-bytes, which makes the image one run\n",
       false},
      {KELSREC_PATH,
       {"--skip-gap", "--interleave", "2", "--byte", "0"},
       "kelsrec: --skip-gap cannot be used with --interleave, which makes the image one run\n",
       false},
      // The checksum's last byte, not the padding's, ends the image.
      {KELBIN_PATH,
       {"--pad-to", "0xFFFFFFFFFFFFFFFF", "--checksum", "sum8"},
       "kelbin: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0xffffffffffffffff)\n",
       true},
      // Without --linear the records would start at 0xFFFF0, but the options
      // name addresses past 0xFFFFFFFF all the same.
      {KELHEX_PATH,
       {"-o", "0xFFFFFF00", "--pad-to", "0x100010000"},
       "kelhex: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x10000ffff)\n",
       true},
      {KELHEX_PATH,
       {"-o", "0xFFFFFF00", "--checksum", "crc32", "--checksum-at", "0x100000100"},
       "kelhex: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x100000103)\n",
       true},
      {KELBIN_PATH,
       {"-o", "0xFFFFFF00", "--pad-to", "0x100000010", "--interleave", "2", "--byte", "0"},
       "kelbin: in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x10000000f)\n",
       true},
      {KELBIN_PATH, {"--reverse-bytes", "3"}, "kelbin: --reverse-bytes: 3 is not 2, 4 or 8\n", false},
      {KELBIN_PATH,
       {"--reverse-bytes", "4"},
       "kelbin: in.o: the image of 81 bytes (0x51) is not a whole number of groups of --reverse-bytes 4 (pad it with "
       "--pad-to)\n",
       true},
      {KELBIN_PATH, {"--interleave", "2"}, "kelbin: --interleave needs --byte, the lane to write (0 to 1)\n", false},
      {KELHEX_PATH, {"--byte", "0"}, "kelhex: --byte needs --interleave\n", false},
      {KELBIN_PATH, {"--interleave-width", "2"}, "kelbin: --interleave-width needs --interleave\n", false},
      {KELBIN_PATH,
       {"--interleave", "2", "--byte", "1", "--interleave-width", "2"},
       "kelbin: --byte 1 with --interleave-width 2 reaches past a group of --interleave 2 bytes\n",
       false},
      {KELBIN_PATH, {"--interleave", "1", "--byte", "0"}, "kelbin: --interleave: 1 is not between 2 and 256\n", false},
      {KELHEX_PATH,
       {"-o", "0x101", "--interleave", "2", "--byte", "0"},
       "kelhex: in.o: the origin 0x101 is not a multiple of --interleave 2, so the lane has no address\n",
       true},
      {KELSREC_PATH,
       {"-o", "0x102", "--interleave", "4", "--byte", "0"},
       "kelsrec: in.o: the origin 0x102 is not a multiple of --interleave 4, so the lane has no address\n",
       true},
  };
  temp_dir dir;
  make_input(dir);
  for (const refusal_case& c : cases) {
    std::string trace = c.program;
    for (const std::string& o : c.options) trace += " [" + o + "]";
    SCOPED_TRACE(trace);
    run_result r = run_in(dir, c.program, with_files(c.options, "in.o", "new.out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.starts_with("relocating in.o: "), c.placed) << r.out;
    EXPECT_FALSE(file_exists(dir.file("new.out")));
  }
}

// A checksum whose last byte passes 0xFFFFFFFF is refused in every writer
// and of every kind, also where its address plus its width passes 2^64
// (those once wrapped to a small end and wrote fill without end); the last
// address that fits is taken.
TEST(ImageSteps, ChecksumsPastFourGibibytesAreRefused) {
  const char* const kinds[] = {"crc32", "crc32-mpeg2", "crc16-ccitt", "crc16-xmodem", "sum8"};
  temp_dir dir;
  make_input(dir);
  for (const program_case& p : PROGRAMS) {
    for (const char* kind : kinds) {
      const uint64_t width = checksum_width(checksum_by_name(kind));
      SCOPED_TRACE(std::string(p.name) + " " + kind);
      run_result r = run_in(dir, p.path,
                            p.words(with_files({"-q", "-o", "0xFFFFFF00", "--checksum", kind, "--checksum-at",
                                                std::to_string((uint64_t{1} << 32) - width)},
                                               "in.o", "fits.out")));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("past address"), std::string::npos) << r.err;
      std::vector<uint64_t> refused = {(uint64_t{1} << 32) - width + 1};
      for (uint64_t below = width + 1; below >= 1; --below) refused.push_back(UINT64_MAX - below + 1);
      for (uint64_t at : refused) {
        SCOPED_TRACE(at);
        run_result refusal =
            run_in(dir, p.path,
                   p.words(with_files({"--checksum", kind, "--checksum-at", std::to_string(at)}, "in.o", "new.out")));
        EXPECT_EQ(refusal.status, 1);
        EXPECT_FALSE(refusal.timed_out);
        // The last byte, at + width - 1, as the 65-bit number it may be.
        char last[24];
        if (at > UINT64_MAX - (width - 1)) {
          std::snprintf(last, sizeof last, "1%016llx", static_cast<unsigned long long>(at + width - 1));
        } else {
          std::snprintf(last, sizeof last, "%llx", static_cast<unsigned long long>(at + width - 1));
        }
        EXPECT_EQ(refusal.err, std::string(p.name) +
                                   ": in.o: the image would lie past address 0xFFFFFFFF (its last byte at 0x" + last +
                                   ")\n");
        EXPECT_TRUE(refusal.out.starts_with("relocating in.o: ")) << refusal.out;
        EXPECT_FALSE(file_exists(dir.file("new.out")));
      }
    }
  }
}

// A checksum that begins in the gap and ends behind it (in the padding, or
// where it extends the image) is stored across the border, in every writer,
// every kind, a lane and a reversed image: five code bytes and no data, the
// gap up to 0x10.
TEST(ImageSteps, ChecksumsAcrossTheGapsBorder) {
  SKIP_ON_WINDOWS("python3 and srec_cat are Linux programs here");
  if (!file_exists("/usr/bin/python3") || !file_exists("/usr/bin/srec_cat"))
    GTEST_SKIP() << "python3 or srec_cat (package srecord) is not installed";
  struct border_case {
    std::vector<std::string> options;
    uint64_t at;
    uint64_t length;  // of the image; 0: it ends with the checksum
    char fill;
  };
  const border_case cases[] = {
      {{"--checksum-at", "14"}, 14, 0, 0},
      {{"--checksum-at", "0xE", "--pad-to", "0x20"}, 14, 0x20, 0},
      {{"--checksum-at", "15", "--gap-fill", "0xFF"}, 15, 0, static_cast<char>(0xFF)},
      {{"--checksum-at", "13", "--gap-fill", "0xA5", "--pad-to", "0x18"}, 13, 0x18, static_cast<char>(0xA5)},
  };
  const char* const kinds[] = {"crc32", "crc32-mpeg2", "crc16-ccitt", "crc16-xmodem", "sum8"};
  temp_dir dir;
  make_object(describe("", std::string("\x01\x02\x03\x04\x05"), ""), dir.file("c.o"));
  int n = 0;
  for (const border_case& b : cases) {
    for (const char* kind : kinds) {
      const uint64_t width = checksum_width(checksum_by_name(kind));
      if (b.at + width <= 0x10) continue;  // wholly in the gap
      const char* order = n++ % 2 == 0 ? "little" : "big";
      std::vector<std::string> options = {"--checksum", kind, "--checksum-endian", order};
      options.insert(options.end(), b.options.begin(), b.options.end());
      std::string trace = kind;
      for (const std::string& o : options) trace += " " + o;
      SCOPED_TRACE(trace);
      run_result r = run_in(dir, KELBIN_PATH, with_files(options, "c.o", "out.bin"));
      ASSERT_EQ(r.status, 0) << r.err;
      char stored[64];
      std::snprintf(stored, sizeof stored, " stored at 0x%08llX\n", static_cast<unsigned long long>(b.at));
      EXPECT_TRUE(r.out.ends_with(stored)) << r.out;
      const std::string image = read_file(dir.file("out.bin"));
      const uint64_t length = b.length != 0 ? b.length : b.at + width;
      ASSERT_EQ(image.size(), length);
      run_result check = run_in(dir, "/usr/bin/python3",
                                {std::string(FIXTURE_DIR) + "/../image_checksum.py", kind, order, "out.bin",
                                 std::to_string(b.at), std::to_string(b.at)});
      EXPECT_EQ(check.status, 0) << check.err;
      std::string expected = std::string("\x01\x02\x03\x04\x05") + std::string(length - 5, b.fill);
      expected.replace(b.at, width, image.substr(b.at, width));
      EXPECT_TRUE(image == expected);
      // The text writers hold the same bytes, with the same report line.
      for (const char* program : {KELHEX_PATH, KELSREC_PATH}) {
        const std::string file = program == std::string(KELHEX_PATH) ? "out.hex" : "out.s";
        r = run_in(dir, program, with_files(options, "c.o", file));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(stored), std::string::npos) << r.out;
        EXPECT_TRUE(read_back(dir, "srec_cat", file, 0) == image) << program;
      }
      // One lane of the image is every second byte of it; the image
      // reversed in pairs is the same bytes pair by pair.
      std::vector<std::string> lane = options;
      lane.insert(lane.end(), {"--interleave", "2", "--byte", "1"});
      ASSERT_EQ(run_in(dir, KELBIN_PATH, with_files(lane, "c.o", "lane.bin")).status, 0);
      std::string odd;
      for (size_t i = 1; i < image.size(); i += 2) odd += image[i];
      EXPECT_TRUE(read_file(dir.file("lane.bin")) == odd);
      if (image.size() % 2 == 0) {
        std::vector<std::string> reversed = options;
        reversed.insert(reversed.end(), {"--reverse-bytes", "2"});
        ASSERT_EQ(run_in(dir, KELBIN_PATH, with_files(reversed, "c.o", "reversed.bin")).status, 0);
        std::string swapped = image;
        for (size_t i = 0; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        EXPECT_TRUE(read_file(dir.file("reversed.bin")) == swapped);
      }
    }
  }
}

// Lanes merged back byte by byte give the whole image, and each equals
// srec_cat's -split of it: of a filled image, and of one whose gap and
// padding are zeros (which reach the lane as a count of zeros).
TEST(ImageSteps, LanesMergeBackToTheImage) {
  struct lane_case {
    uint32_t lanes, width;
  };
  const lane_case cases[] = {{2, 1}, {4, 1}, {4, 2}, {3, 1}};
  const std::vector<std::string> images[] = {{"--gap-fill", "0xFF"}, {"--pad-to", "0x67"}};
  const bool split = !ON_WINDOWS && file_exists("/usr/bin/srec_cat");
  temp_dir dir;
  make_input(dir);
  for (const std::vector<std::string>& fill : images) {
    SCOPED_TRACE(fill[0]);
    ASSERT_EQ(run_in(dir, KELBIN_PATH, with_files(fill, "in.o", "image.bin")).status, 0);
    const std::string image = read_file(dir.file("image.bin"));
    for (const lane_case& c : cases) {
      SCOPED_TRACE(std::to_string(c.lanes) + " lanes of " + std::to_string(c.width));
      std::string merged(image.size(), '\1');
      for (uint32_t lane = 0; lane < c.lanes; lane += c.width) {
        std::vector<std::string> options = fill;
        options.insert(options.end(), {"--interleave", std::to_string(c.lanes), "--byte", std::to_string(lane),
                                       "--interleave-width", std::to_string(c.width)});
        run_result r = run_in(dir, KELBIN_PATH, with_files(options, "in.o", "lane.bin"));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = read_file(dir.file("lane.bin"));
        size_t next = 0;
        for (size_t i = 0; i < image.size(); ++i)
          if (i % c.lanes >= lane && i % c.lanes < lane + c.width) {
            ASSERT_LT(next, bytes.size());
            merged[i] = bytes[next++];
          }
        EXPECT_EQ(next, bytes.size());
        if (split) {
          run_result theirs = run_in(dir, "/usr/bin/srec_cat",
                                     {"image.bin", "-binary", "-split", std::to_string(c.lanes), std::to_string(lane),
                                      std::to_string(c.width), "-o", "theirs.bin", "-binary"});
          ASSERT_EQ(theirs.status, 0) << theirs.err;
          EXPECT_TRUE(read_file(dir.file("theirs.bin")) == bytes);
        }
      }
      EXPECT_TRUE(merged == image);
    }
  }
}

// Zeros stay a hole in kelbin's file through every step: the checksum
// follows them without walking them, and a reversed or laned run of zeros
// is zeros. The CRC over 4 GiB of padding is python's.
TEST(ImageSteps, ZerosStayHolesThroughEveryStep) {
  SKIP_ON_WINDOWS("holes and python3 are checked on Linux");
  const std::vector<std::string> steps[] = {
      {"--pad-to", "0xFFFFFFFC", "--checksum", "crc32"},
      {"--pad-to", "0x100000000", "--checksum", "crc16-ccitt", "--checksum-at", "0x80000000", "--reverse-bytes", "8"},
      {"--pad-to", "0x100000000", "--checksum", "sum8", "--checksum-at", "0x100", "--interleave", "4", "--byte", "1",
       "--interleave-width", "2"},
  };
  const uint64_t lengths[] = {0x100000000, 0x100000000, 0x80000000};
  temp_dir dir;
  make_input(dir);
  for (size_t i = 0; i < std::size(steps); ++i) {
    std::string trace;
    for (const std::string& o : steps[i]) trace += " " + o;
    SCOPED_TRACE(trace);
    run_result r = run_in(dir, KELBIN_PATH, with_files(steps[i], "in.o", "out.bin"));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("out.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), lengths[i]);
#ifndef _WIN32
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the zeros were written, not left as a hole";
#endif
    if (i == 0 && file_exists("/usr/bin/python3")) {
      run_result check = run_in(dir, "/usr/bin/python3",
                                {std::string(FIXTURE_DIR) + "/../image_checksum.py", "crc32", "little", "out.bin",
                                 "0xFFFFFFFC", "0xFFFFFFFC"});
      EXPECT_EQ(check.status, 0) << check.err;
    }
  }
}

// A write that failed ends the walk at once: 4 GiB of filled padding into a
// full device is not checksummed on to its end (the guard is far above the
// milliseconds the run takes, far below what walking on would take).
TEST(ImageSteps, AFailedWriteEndsTheWalk) {
  SKIP_ON_WINDOWS("no /dev/full");
  temp_dir dir;
  make_input(dir);
  for (const program_case& p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    // A 4 GiB image has no uint32_t length for kelcarray, which refuses it
    // before anything is written: the image ends 4 bytes short of it there.
    const char* pad_to = std::string(p.name) == "kelcarray" ? "0xFFFFFFF8" : "0xFFFFFFFC";
    run_result r = run_program(
        p.path, p.words({"-q", "--gap-fill", "0xFF", "--pad-to", pad_to, "--checksum", "crc32", "in.o", "/dev/full"}),
        {.timeout_seconds = 5, .working_directory = dir.path()});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(p.name) + ": error writing to /dev/full\n" + p.name + ": No space left on device\n");
  }
}

// The walk takes blocks of 1 to IMAGE_WALK_LONGEST_BLOCK bytes: a block out
// of that range is refused with a message, never walked without end.
TEST(ImageSteps, TheWalksBlockHasARange) {
  struct counting_sink {
    uint64_t seen = 0;
    void bytes(const uint8_t*, uint64_t n) { seen += n; }
    void zeros(uint64_t n) { seen += n; }
    void skip(uint64_t) {}
    void stretch() {}
    bool stopped() const { return false; }
  };
  conversion c;
  c.input_name = "in.o";
  image_run run;
  run.length = 0x30001;
  run.fill = 0xFF;
  c.image.runs.push_back(run);
  c.image.length = 0x30001;
  const program_desc program = {.name = "kelbin", .usage = "", .help_column = 0, .options = 0};
  for (uint64_t block : {uint64_t{1}, uint64_t{255}, IMAGE_WALK_LONGEST_BLOCK}) {
    counting_sink sink;
    EXPECT_TRUE(image_walk(program, c, block, &sink)) << block;
    EXPECT_EQ(sink.seen, 0x30001u) << block;
  }
  for (uint64_t block : {uint64_t{0}, IMAGE_WALK_LONGEST_BLOCK + 1, UINT64_MAX}) {
    counting_sink sink;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(image_walk(program, c, block, &sink));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelbin: in.o: the image cannot be walked in blocks of " +
                                                          std::to_string(block) + " bytes (1 to 65536)\n");
    EXPECT_EQ(sink.seen, 0u);
  }
  // The stages are shared: a walk from within a walk is refused, and the
  // outer one goes on.
  struct nesting_sink : counting_sink {
    const program_desc* program;
    const conversion* c;
    bool inner = true;
    void bytes(const uint8_t*, uint64_t n) {
      seen += n;
      counting_sink other;
      inner = inner && image_walk(*program, *c, 1, &other);
    }
  };
  nesting_sink nesting;
  nesting.program = &program;
  nesting.c = &c;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(image_walk(program, c, 1, &nesting));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(nesting.inner);
  EXPECT_EQ(nesting.seen, 0x30001u);
  EXPECT_TRUE(err.starts_with("kelbin: in.o: the image cannot be walked while another walk is under way\n")) << err;
  counting_sink after;
  EXPECT_TRUE(image_walk(program, c, 1, &after));
}

// Each group of N bytes reversed, after the checksum was stored: the
// checksum is that of the bytes as they were.
TEST(ImageSteps, ReverseBytesAfterTheChecksum) {
  temp_dir dir;
  make_input(dir);
  ASSERT_EQ(
      run_in(dir, KELBIN_PATH, with_files({"--pad-to", "0x5C", "--checksum", "crc32"}, "in.o", "plain.bin")).status, 0);
  const std::string plain = read_file(dir.file("plain.bin"));
  // 0x5C bytes of padded image and 4 of crc32 make 0x60, a multiple of 2, 4 and 8. Otherwise
  // kelbin would refuse the reversal, and std::reverse below would run past the end of the last
  // group.
  ASSERT_EQ(plain.size(), 0x60u);
  for (int group : {2, 4, 8}) {
    SCOPED_TRACE(group);
    run_result r =
        run_in(dir, KELBIN_PATH,
               with_files({"--pad-to", "0x5C", "--checksum", "crc32", "--reverse-bytes", std::to_string(group)}, "in.o",
                          "out.bin"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The checksum's bytes are reversed along with the rest. In groups of 4 they stay at 0x5C in
    // opposite order; in groups of 8 they move to 0x58.
    std::string expected = plain;
    for (size_t i = 0; i < expected.size(); i += group)
      std::reverse(expected.begin() + static_cast<long>(i), expected.begin() + static_cast<long>(i) + group);
    EXPECT_TRUE(read_file(dir.file("out.bin")) == expected);
  }
}

// kelhex and kelsrec write the image kelbin writes, steps and all: every
// output read back by the independent readers. A lane has no start
// address; a reversed or laned image is cut into records from its first
// address.
TEST(ImageSteps, ReadersGetKelbinsImageBack) {
  SKIP_ON_WINDOWS("the readers are Linux programs; .ci/run compares the outputs with the Linux programs' instead");
  if (!have_readers() || !file_exists("/usr/lib/python3/dist-packages/intelhex"))
    GTEST_SKIP() << "the readers are not installed (packages srecord, binutils, python3-intelhex)";
  struct reader_case {
    std::vector<std::string> options;
    // The address of the first byte in the records. Without lanes it is the origin; a lane has the
    // origin divided by the --interleave number, whatever the width: 0x10000 / 2 = 0x8000 and
    // 0x123400 / 4 = 0x48D00.
    uint64_t written_address;
  };
  // Each option is followed by its value as a separate word, as the loop below takes them in
  // pairs. In the second case the two-byte checksum at 0x805E ends exactly at the padding's end,
  // which leaves 0x60 bytes, a whole number of groups of 4.
  const reader_case cases[] = {
      {{"-o", "0x8000", "--gap-fill", "0xFF", "--checksum", "crc32"}, 0x8000},
      {{"-o", "0x8000", "--pad-to", "0x8060", "--checksum", "crc16-ccitt", "--checksum-at", "0x805E",
        "--checksum-endian", "big", "--reverse-bytes", "4", "--record-length", "8"},
       0x8000},
      {{"-o", "0x10000", "--checksum", "sum8", "--interleave", "2", "--byte", "1"}, 0x8000},
      {{"-o", "0x123400", "--interleave", "4", "--byte", "2", "--interleave-width", "2", "--record-length", "5"},
       0x48D00},
  };
  temp_dir dir;
  make_input(dir);
  for (const reader_case& c : cases) {
    std::string trace;
    for (const std::string& o : c.options) trace += " " + o;
    SCOPED_TRACE(trace);
    std::vector<std::string> image_options;
    // --record-length cuts the records and cannot change the image, so the kelbin run that makes
    // the reference goes without it.
    for (size_t i = 0; i < c.options.size(); i += 2)
      if (c.options[i] != "--record-length")
        image_options.insert(image_options.end(), {c.options[i], c.options[i + 1]});
    ASSERT_EQ(run_in(dir, KELBIN_PATH, with_files(image_options, "in.o", "out.bin")).status, 0);
    const std::string image = read_file(dir.file("out.bin"));
    // Also matches --interleave-width, which does no harm since that option is refused without
    // --interleave.
    const bool lane = trace.find("--interleave") != std::string::npos;
    // A copy, because --linear is for kelhex only and the kelsrec run below takes the options as
    // they stand. With --linear the records carry full 32-bit addresses, so the readers find the
    // bytes at the written address even for origins above 64 KiB.
    std::vector<std::string> hex_options = c.options;
    hex_options.push_back("--linear");
    run_result r = run_in(dir, KELHEX_PATH, with_files(hex_options, "in.o", "out.hex"));
    ASSERT_EQ(r.status, 0) << r.err;
    // For a lane the output must not mention _main at all, neither as found nor as missing.
    EXPECT_EQ(r.out.find("_main"), lane ? std::string::npos : r.out.find("_main symbol found"));
    const std::string text = read_file(dir.file("out.hex"));
    // This is how a start linear address record begins: four data bytes, address 0, type 05. A
    // lane must have none, since no processor starts in a part of the image.
    EXPECT_EQ(text.find("\n:04000005"), lane ? std::string::npos : text.find("\n:04000005"));
    for (const char* reader : {"srec_cat", "objcopy", "intelhex"})
      EXPECT_TRUE(read_back(dir, reader, "out.hex", c.written_address) == image) << reader;

    r = run_in(dir, KELSREC_PATH, with_files(c.options, "in.o", "out.s"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("_main"), lane ? std::string::npos : r.out.find("_main symbol found"));
    // intelhex reads only Intel HEX, so the S-records have two readers.
    for (const char* reader : {"srec_cat", "objcopy"})
      EXPECT_TRUE(read_back(dir, reader, "out.s", c.written_address) == image) << reader;
  }
}

}  // namespace
